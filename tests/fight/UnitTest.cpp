#include "fight/Unit.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "platform/zurRandom.h"

namespace {

TEST(UnitTest, FloatsBecomeGameUnitsRoundedHalfAwayFromZero)
{
    struct Case {
        float x;
        int32_t units;
    };
    const Case cases[] = {
        {0.00048828125f, 1},   // exactly half a unit
        {-0.00048828125f, -1},
        {0.0004f, 0},
        {-0.0004f, 0},
        {1.0f, 1024},
        {-2.5f, -2560},
        {0.0f, 0},
        // 8191.9995 x 1024 = 8388607.5 is exact in single precision; its
        // half step rounds to the even 8388608 before the truncation.
        {8191.99951171875f, 8388608},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(kw::toUnit(c.x), c.units);
    }
    int32_t three[3];
    kw::toUnit3(0.5f, -0.00048828125f, 2.0f, three);
    EXPECT_EQ(three[0], 512);
    EXPECT_EQ(three[1], -1);
    EXPECT_EQ(three[2], 2048);
    int32_t two[2];
    kw::toUnit2(-1.0f, 0.0004f, two);
    EXPECT_EQ(two[0], -1024);
    EXPECT_EQ(two[1], 0);
    EXPECT_EQ(kw::fromUnit(1536), 1.5f);
}

TEST(UnitTest, AnglesWrapIntoZeroToTheFullTurnInclusive)
{
    struct Case {
        int32_t angle;
        int32_t wrapped;
    };
    const Case cases[] = {
        {6434, 6434}, {6435, 1}, {-1, 6433}, {12868, 6434}, {0, 0},
        {-6434, 0},   {12869, 1}, {-6435, 6433}, {3000, 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle);
        EXPECT_EQ(kw::wrapAngle(c.angle), c.wrapped);
    }
}

TEST(UnitTest, RandomUnitOfOneOutput)
{
    struct Case {
        uint32_t u;
        float value;
    };
    const Case cases[] = {
        {0u, 0.0f},
        {0x80000000u, 0.5f},
        {4294967296u - 129u, 0.99999994f},  // the largest float below 1
        {4294967296u - 128u, 1.0f},
        {4294967295u, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.u);
        EXPECT_EQ(kw::randomUnitOf(c.u), c.value);
    }
    EXPECT_LT(kw::randomUnitOf(4294967296u - 129u), 1.0f);
}

TEST(UnitTest, RandomRangeOfOneOutputIgnoresTheOrder)
{
    struct Case {
        int32_t a, b;
        uint32_t u;
        int32_t value;
    };
    const Case cases[] = {
        {0, 9, 4294967295u, 9},
        {0, 9, 0u, 0},
        {5, 2, 0u, 2},
        {5, 2, 4294967295u, 5},
        {7, 7, 4294967295u, 7},
        {-3, 3, 0x80000000u, 0},
        // The widest span: every output is its own offset.
        {INT32_MIN, INT32_MAX, 12345u, INT32_MIN + 12345},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.a << ", " << c.b << ", " << c.u);
        EXPECT_EQ(kw::randomRangeOf(c.a, c.b, c.u), c.value);
        EXPECT_EQ(kw::randomRangeOf(c.b, c.a, c.u), c.value);
    }
}

// Both helpers take exactly one output of the generator per call, whatever
// their arguments: a copy of the generator stepped once stays in step.
TEST(UnitTest, EachDrawConsumesExactlyOneOutput)
{
    ZurRandom* random = zurRandomCreate(20261214u);
    ASSERT_NE(random, nullptr);
    ZurRandom copy;
    std::memcpy(&copy, random, sizeof copy);
    struct Draw {
        int32_t a, b;  // a > b: a unit draw
    };
    const Draw draws[] = {{5, 2}, {2, 5}, {3, 3}, {1, 0}, {0, 9}, {INT32_MIN, INT32_MAX}};
    for (const Draw& d : draws) {
        SCOPED_TRACE(::testing::Message() << d.a << ", " << d.b);
        uint32_t u = zurRandomNext(&copy);
        if (d.a == 1 && d.b == 0)
            EXPECT_EQ(kw::randomUnit(random), kw::randomUnitOf(u));
        else
            EXPECT_EQ(kw::randomRange(d.a, d.b, random), kw::randomRangeOf(d.a, d.b, u));
    }
    EXPECT_EQ(zurRandomNext(random), zurRandomNext(&copy));
    std::free(random);
}

TEST(UnitTest, ReversedBoundsDrawTheSameValueFromTheSameState)
{
    ZurRandom* one = zurRandomCreate(77u);
    ZurRandom* two = zurRandomCreate(77u);
    for (int i = 0; i < 64; ++i) {
        int32_t v = kw::randomRange(5, 2, one);
        EXPECT_EQ(v, kw::randomRange(2, 5, two));
        EXPECT_GE(v, 2);
        EXPECT_LE(v, 5);
    }
    std::free(one);
    std::free(two);
}

}  // namespace
