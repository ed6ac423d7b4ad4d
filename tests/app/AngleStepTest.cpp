#include "app/AngleStep.h"

#include <gtest/gtest.h>

#include "tests/support/AngleSteps.h"
#include "tests/support/GameFloatTest.h"

namespace {

using qvtest::FloatBits;

using AngleStep = qvtest::GameFloatTest;

// At the edges of every binade where a step rounds, the wrap ends exactly
// where the steps end and gives their result to the bit. At an exact power
// of two the first step lands in the binade below, where the spacing is half
// as wide, and the steps go on from there.
TEST_F(AngleStep, EndsWhereTheStepsEndWithTheirResult)
{
    struct Range {
        const char* name;
        float turn;
        float bottom;
        float top;
    };
    const Range ranges[] = {
        {"degrees 0 to 360", 360.0f, 0.0f, 360.0f},
        {"degrees -180 to 180", 360.0f, -180.0f, 180.0f},
        {"radians 0 to a turn", 6.2831855f, 0.0f, 6.2831855f},
    };
    for (const Range& r : ranges) {
        SCOPED_TRACE(r.name);
        int ends = 0;
        for (float x : qvtest::BinadeEdges(r.turn)) {
            SCOPED_TRACE(testing::Message() << "x = " << x);
            float want = 0.0f;
            const bool stepsEnd = qvtest::PlainAngleSteps(x, r.turn, r.bottom, r.top, &want);
            float got = -1.0f;
            ASSERT_EQ(angleStepInto(x, r.turn, r.bottom, r.top, &got), stepsEnd);
            if (!stepsEnd)
                continue;
            ++ends;
            EXPECT_EQ(FloatBits(got), FloatBits(want)) << got << " " << want;
            EXPECT_EQ(FloatBits(angleWrap(x, r.turn, r.bottom, r.top, 0.0f)), FloatBits(want));
        }
        EXPECT_GT(ends, 0);
    }
}

// The powers of two the review found, with the results of the steps.
TEST_F(AngleStep, PowersOfTwoTheStepsLeaveThroughTheBinadeBelow)
{
    struct Case {
        float x;
        float turn;
        float bottom;
        float top;
        float want;
    };
    const float twoTo33 = 8589934592.0f;
    const float twoTo27 = 134217728.0f;
    const float turn = 6.2831855f;
    const Case cases[] = {
        {twoTo33, 360.0f, 0.0f, 360.0f, 296.0f},
        {-twoTo33, 360.0f, 0.0f, 360.0f, 64.0f},
        {twoTo33, 360.0f, -180.0f, 180.0f, -64.0f},
        {-twoTo33, 360.0f, -180.0f, 180.0f, 64.0f},
        {twoTo27, turn, 0.0f, turn, 3.7225785f},
        {-twoTo27, turn, 0.0f, turn, 2.5606070f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << " by " << c.turn);
        float got = 0.0f;
        ASSERT_TRUE(angleStepInto(c.x, c.turn, c.bottom, c.top, &got));
        EXPECT_EQ(got, c.want);
    }
}

}  // namespace
