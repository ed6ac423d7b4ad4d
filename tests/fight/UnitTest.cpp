#include "fight/Unit.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "platform/zurRandom.h"
#include "tests/support/AngleSteps.h"
#include "tests/support/GameFloatTest.h"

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

// The steps the wrap stands for, one by one, each rounded to single
// precision in either float build.
float stepwiseWrap(float angle)
{
    return qvtest::AngleStepsResult(angle, 6.2831855f, 0.0f, 6.2831855f);
}

using qvtest::FloatBits;

using WrapRadians = qvtest::GameFloatTest;

// Wherever the steps end, the wrap gives their result to the bit, including
// angles whose steps round (a float spacing above the turn's last bit) and
// the edges of those spacings.
TEST_F(WrapRadians, EqualsTheStepsWhereverTheyEnd)
{
    struct Case {
        const char* name;
        float angle;
    };
    const Case cases[] = {
        {"zero", 0.0f},
        {"negative zero", -0.0f},
        {"a turn stays", 6.2831855f},
        {"just over a turn", std::nextafter(6.2831855f, 10.0f)},
        {"minus a turn", -6.2831855f},
        {"tiny negative", -1.0e-30f},
        {"below 8", std::nextafter(8.0f, 0.0f)},
        {"8", 8.0f},
        {"two turns and a bit", 12.6f},
        {"1000", 1000.0f},
        {"-1000", -1000.0f},
        {"12345.678", 12345.678f},
        {"1e5", 1.0e5f},
        {"-98765.4", -98765.4f},
        {"3e6", 3.0e6f},
        {"1e7 and a half", 10000000.5f},
        {"-2.5e7", -2.5e7f},
        {"below 2^26", std::nextafter(67108864.0f, 0.0f)},
        {"2^26", 67108864.0f},
        {"above 2^26", std::nextafter(67108864.0f, 1e9f)},
        {"-1e8", -1.0e8f},
        {"below 2^27", std::nextafter(134217728.0f, 0.0f)},
        // The first step from 2^27 lands in the binade below, whose spacing
        // of 8 takes steps of 8 from there on.
        {"2^27", 134217728.0f},
        {"-2^27", -134217728.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const float want = stepwiseWrap(c.angle);
        EXPECT_EQ(FloatBits(kw::wrapRadians(c.angle)), FloatBits(want)) << kw::wrapRadians(c.angle) << " " << want;
    }
    // A sweep over four decades of both signs.
    uint32_t state = 12345;
    for (int i = 0; i < 3000; ++i) {
        state = state * 1664525u + 1013904223u;
        const float unit = static_cast<float>(state >> 8) * (1.0f / 16777216.0f);
        const float scale = std::pow(10.0f, static_cast<float>(i % 5));
        const float angle = (state & 1 ? -1.0f : 1.0f) * unit * scale * 20.0f;
        SCOPED_TRACE(angle);
        ASSERT_EQ(FloatBits(kw::wrapRadians(angle)), FloatBits(stepwiseWrap(angle)));
    }
}

// The edges of every binade where a step of the turn rounds: the wrap gives
// the steps' result wherever they end, and only where a step leaves the
// angle unchanged does it fall back to the remainder.
TEST_F(WrapRadians, EqualsTheStepsAtTheEdgesOfEveryBinade)
{
    const float turn = 6.2831855f;
    for (float angle : qvtest::BinadeEdges(turn)) {
        SCOPED_TRACE(angle);
        float want = 0.0f;
        if (!qvtest::PlainAngleSteps(angle, turn, 0.0f, turn, &want))
            want = stepwiseWrap(std::fmod(angle, turn));
        ASSERT_EQ(FloatBits(kw::wrapRadians(angle)), FloatBits(want)) << kw::wrapRadians(angle) << " " << want;
    }
    EXPECT_EQ(kw::wrapRadians(134217728.0f), 3.7225785f);
    EXPECT_EQ(kw::wrapRadians(-134217728.0f), 2.5606070f);
}

// Angles the steps never bring into range still get one, at once: 0 for
// infinities and NaN, what is left over whole turns for finite ones too large
// for a step to change them.
TEST_F(WrapRadians, AnglesTheStepsNeverEndHaveADefinedResult)
{
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(FloatBits(kw::wrapRadians(inf)), FloatBits(0.0f));
    EXPECT_EQ(FloatBits(kw::wrapRadians(-inf)), FloatBits(0.0f));
    EXPECT_EQ(FloatBits(kw::wrapRadians(std::numeric_limits<float>::quiet_NaN())), FloatBits(0.0f));
    const float hugeAngles[] = {std::nextafter(134217728.0f, 1e9f), std::nextafter(-134217728.0f, -1e9f),
                                1.0e9f, -3.0e12f, 1.0e30f,
                                std::numeric_limits<float>::max(), -std::numeric_limits<float>::max()};
    for (float angle : hugeAngles) {
        SCOPED_TRACE(angle);
        const float wrapped = kw::wrapRadians(angle);
        EXPECT_GE(wrapped, 0.0f);
        EXPECT_LE(wrapped, 6.2831855f);
        EXPECT_EQ(FloatBits(wrapped), FloatBits(stepwiseWrap(std::fmod(angle, 6.2831855f))));
    }
}

}  // namespace
