/*
 * Tests how a raw 32-bit generator output is mapped to an integer range and to a float in [0, 1),
 * with the x87 unit at single precision as in the game. It also checks that each generator form
 * draws exactly one output, matching the form that takes the output.
 */
#include "graphics3d/l3dRandom.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "base/DRandom.h"
#include "tests/support/FloatControl.h"

namespace {

// The x87 unit set to 24-bit precision, as the game runs it, for the
// lifetime of the object.
class X87Single {
public:
    // Clearing bits 8 and 9 of the control word, its precision-control field, selects 24-bit
    // mantissas.
    X87Single() { qvtest::SetX87Word(uint16_t(qvtest::X87Word() & ~0x0300)); }

private:
    qvtest::SavedFloatControl saved_;
};

TEST(l3dRandom, RangeSplitsTheOutputsIntoEqualThirds)
{
    X87Single single;
    struct Case {
        uint32_t output;
        int32_t a, b;
        int32_t want;
    };
    // The outputs split 2^32 into thirds: 1431655765 is the last one giving 0 and 2863311530 the
    // last giving 1. Over the full int32 range, 0x80000000 lands on 0.
    const Case cases[] = {
        {0, 0, 2, 0},
        {1431655765u, 0, 2, 0},
        {1431655766u, 0, 2, 1},
        {2863311530u, 0, 2, 1},
        {2863311531u, 0, 2, 2},
        {0xFFFFFFFFu, 0, 2, 2},
        {0xFFFFFFFFu, 2, 0, 2},  // bounds in either order
        {0, 5, 5, 5},
        {0xFFFFFFFFu, 5, 5, 5},
        {0xFFFFFFFFu, -3, -1, -1},
        {0, INT32_MIN, INT32_MAX, INT32_MIN},
        {0xFFFFFFFFu, INT32_MIN, INT32_MAX, INT32_MAX},
        {0x80000000u, INT32_MIN, INT32_MAX, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.output) + " in " + std::to_string(c.a) + ".." + std::to_string(c.b));
        EXPECT_EQ(l3dRandomRangeOf(c.output, c.a, c.b), c.want);
    }
}

TEST(l3dRandom, UnitStaysBelowOne)
{
    X87Single single;
    EXPECT_EQ(l3dRandomUnitOf(0), 0.0f);
    EXPECT_LT(l3dRandomUnitOf(0xFFFFFFFFu), 1.0f);
    // 0x80000000 maps to exactly 0.5, so the value is the output divided by 2^32.
    EXPECT_EQ(l3dRandomUnitOf(0x80000000u), 0.5f);
    // 0xFFFFFFFF must round down to 1 - 2^-24, not up to 1.
    EXPECT_EQ(l3dRandomUnitOf(0xFFFFFFFFu), 1.0f - 1.0f / 16777216.0f);  // the largest float below 1
}

TEST(l3dRandom, GeneratorFormsDrawOneOutputEach)
{
    X87Single single;
    zolt::DRandom reference, drawn;
    reference.Seed(77);
    drawn.Seed(77);
    // Both generators start from seed 77 and stay in step only if each call draws exactly one
    // output; even rounds check the range form and odd rounds the unit form.
    for (int i = 0; i < 1000; ++i) {
        const uint32_t output = reference.Draw();
        if (i % 2 == 0)
            ASSERT_EQ(l3dRandomRange(drawn, 0, 9), l3dRandomRangeOf(output, 0, 9));
        else
            ASSERT_EQ(l3dRandomUnit(drawn), l3dRandomUnitOf(output));
    }
}

}  // namespace
