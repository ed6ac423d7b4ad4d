/*
 * Runs the standard script natives in a fresh Squirrel machine and checks what they return. Each
 * check evaluates a one-line script through eval, which stores the value in the root slot r and
 * reads it back. evalFloat also records a failure when that slot does not hold a float. Cases
 * cover angle wrapping, square root, reciprocal, degree-based trigonometry, the absolute-value
 * native, the debug-time and error natives, and a string passed where a float is expected. The
 * machine comes from openVm, so the base TearDown closes it after each test.
 */
#include "app/ScriptStd.h"

#include <cmath>
#include <cwchar>
#include <string>

#include <gtest/gtest.h>

#include "ScriptTestUtil.h"
#include "base/LExceptGame.h"
#include "tests/support/AngleSteps.h"

using qvtest::ScriptTest;

namespace {

class ScriptStdTest : public ScriptTest {
protected:
    void SetUp() override
    {
        // The base SetUp runs first so a new report capture is in place before the machine is
        // opened and used.
        ScriptTest::SetUp();
        vm = openVm();
        // The natives become root-table globals, so the evaluated scripts call them by bare name.
        scriptBindStandardNatives(root(vm));
    }

    ScriptObject eval(const wchar_t* expression)
    {
        // Wraps the expression in a root-slot assignment so its value outlives the run; for
        // example "mathSqrt(16)" runs as "r <- mathSqrt(16)".
        run(vm, (L"r <- " + std::wstring(expression)).c_str());
        return root(vm).get(L"r");
    }

    float evalFloat(const wchar_t* expression)
    {
        ScriptObject r = eval(expression);
        // A wrong type is recorded as a failure but does not stop the test, so the number read
        // below may then be meaningless.
        EXPECT_EQ(r.type(), OT_FLOAT);
        return root(vm).getFloat(L"r");
    }

    HSQUIRRELVM vm = nullptr;
};

TEST_F(ScriptStdTest, MathResults)
{
    struct Case {
        const wchar_t* expression;
        float expected;
        float tolerance;
    };
    // A tolerance of 0 demands an exact result. The wrap cases fix which end a whole turn lands
    // on: 720 and 360 give 360 while -360 and 0 give 0, and in the 180 range 540 gives 180 while
    // -180 stays -180. Inverse functions answer in degrees, for example mathAtan2(1, 0) is 90 and
    // mathAtan2(0, 0) is exactly 0.
    const Case cases[] = {
        {L"mathRoundAngle360(720)", 360, 0},
        {L"mathRoundAngle360(-30)", 330, 0},
        {L"mathRoundAngle360(360)", 360, 0},
        {L"mathRoundAngle360(-360)", 0, 0},
        {L"mathRoundAngle360(0)", 0, 0},
        {L"mathRoundAngle180(190)", -170, 0},
        {L"mathRoundAngle180(-190)", 170, 0},
        {L"mathRoundAngle180(540)", 180, 0},
        {L"mathRoundAngle180(-180)", -180, 0},
        {L"mathSqrt(16)", 4, 0},
        {L"mathRcp(4)", 0.25f, 0},
        {L"mathSin(30)", 0.5f, 1e-6f},
        {L"mathCos(60)", 0.5f, 1e-6f},
        {L"mathTan(45)", 1, 1e-6f},
        {L"mathAsin(0.5)", 30, 1e-4f},
        {L"mathAcos(0.5)", 60, 1e-4f},
        {L"mathAtan(1)", 45, 1e-4f},
        {L"mathAtan2(1, 0)", 90, 1e-4f},
        {L"mathAtan2(0, -1)", 180, 1e-4f},
        {L"mathAtan2(0, 0)", 0, 0},
    };
    for (const Case& c : cases) {
        // SCOPED_TRACE takes a narrow string, so each wide character of the expression is narrowed
        // one by one; this is enough for these all-ASCII expressions.
        SCOPED_TRACE(testing::Message() << std::string(c.expression, c.expression + wcslen(c.expression)));
        EXPECT_NEAR(evalFloat(c.expression), c.expected, c.tolerance);
    }
    // Each evalFloat call runs the script again, hence two calls per check. The reciprocal keeps
    // the sign of zero: +inf for 0 and -inf for -0.0.
    EXPECT_TRUE(std::isinf(evalFloat(L"mathRcp(0)")) && evalFloat(L"mathRcp(0)") > 0);
    EXPECT_TRUE(std::isinf(evalFloat(L"mathRcp(-0.0)")) && evalFloat(L"mathRcp(-0.0)") < 0);
    // Input outside the domain gives NaN rather than a script error.
    EXPECT_TRUE(std::isnan(evalFloat(L"mathAsin(2)")));
    EXPECT_TRUE(std::isnan(evalFloat(L"mathSqrt(-1)")));
}

TEST_F(ScriptStdTest, RoundAngleEndsForHugeAndInfiniteAngles)
{
    // A huge finite angle still comes back inside [0, 360].
    float huge = evalFloat(L"mathRoundAngle360(1.0e30)");
    EXPECT_TRUE(huge >= 0 && huge <= 360);
    // 1e30 squared is beyond the float range, so the native receives an infinite angle, and the
    // result must be NaN.
    EXPECT_TRUE(std::isnan(evalFloat(L"mathRoundAngle180(1.0e30 * 1.0e30)")));
}

// Where the steps of 360 end, the natives give their result, also for angles
// so large that a step rounds (from 2^27 a step of 360 moves by a multiple of
// the float spacing, not by 360) and for 2^33, whose steps go on in the
// binade below it.
TEST_F(ScriptStdTest, RoundAngleEqualsTheStepsWhereverTheyEnd)
{
    // The list holds ordinary angles and the neighbours 67108856 and 67108872, which lie on either
    // side of 2^26 = 67108864. It also holds values past 2^27, where a step of 360 is no longer
    // exact, and plus and minus 2^33.
    const float angles[] = {0.0f,   725.5f, -1000.25f, 1.0e6f + 0.5f, -3.0e7f, 67108856.0f,   67108872.0f,
                            1.0e8f, 2.0e8f, -2.0e8f,   3.0e8f,        1.0e9f,  -2.5e9f,       8589934592.0f,
                            -8589934592.0f};
    for (float x : angles) {
        wchar_t text[64];
        // With %.9g the script literal reads back as the same float; for example 1.0e6f + 0.5f
        // prints as 1000000.5.
        std::swprintf(text, 64, L"%.9g", static_cast<double>(x));
        SCOPED_TRACE(testing::Message() << x);
        const float r360 = evalFloat((L"mathRoundAngle360(" + std::wstring(text) + L")").c_str());
        const float r180 = evalFloat((L"mathRoundAngle180(" + std::wstring(text) + L")").c_str());
        // Both natives must match the stepping reference bit for bit, with no tolerance. The
        // reference is called with a step of 360 and the range ends of each native.
        EXPECT_EQ(r360, qvtest::AngleStepsResult(x, 360.0f, 0.0f, 360.0f));
        EXPECT_EQ(r180, qvtest::AngleStepsResult(x, 360.0f, -180.0f, 180.0f));
    }
    // Fixed numbers for plus and minus 2^33 pin down the reference as well as the natives: 296 in
    // the 360 range and 64 in the 180 range.
    EXPECT_EQ(evalFloat(L"mathRoundAngle360(8589934592.0)"), 296.0f);
    EXPECT_EQ(evalFloat(L"mathRoundAngle180(-8589934592.0)"), 64.0f);
}

TEST_F(ScriptStdTest, GetAbsolute)
{
    // An integer argument keeps its integer type, so -5 comes back as integer 5.
    ScriptObject r = eval(L"mathGetAbsolute(-5)");
    EXPECT_EQ(r.type(), OT_INTEGER);
    EXPECT_EQ(root(vm).getInt(L"r"), 5);
    EXPECT_FLOAT_EQ(evalFloat(L"mathGetAbsolute(-2.5)"), 2.5f);
    // -0.0 comes back with its sign bit cleared.
    EXPECT_FALSE(std::signbit(evalFloat(L"mathGetAbsolute(-0.0)")));
    // A string, null or a table is neither integer nor float, and each gives integer 0 instead of
    // an error.
    for (const wchar_t* other : {L"mathGetAbsolute(\"abc\")", L"mathGetAbsolute(null)", L"mathGetAbsolute({})"}) {
        r = eval(other);
        EXPECT_EQ(r.type(), OT_INTEGER);
        EXPECT_EQ(root(vm).getInt(L"r"), 0);
    }
}

TEST_F(ScriptStdTest, SysNatives)
{
    // Only the sum is checked: two calls must add up to integer 0 in this set-up.
    EXPECT_EQ(eval(L"sysGetDebugTime() + sysGetDebugTime()").type(), OT_INTEGER);
    EXPECT_EQ(root(vm).getInt(L"r"), 0);
    // sysError turns the script's message into a game error whose text also carries the native's
    // qualified name.
    EXPECT_GAME_ERROR(run(vm, L"sysError(\"stop\"); reached <- true"),
                      L"Error: [`anonymous-namespace'::sysError] [] stop");
}

TEST_F(ScriptStdTest, StringWhereFloatIsExpected)
{
    // The message names stack slot 2, which is the first argument after this.
    EXPECT_GAME_ERROR(run(vm, L"mathSin(\"x\")"), L"[] Script Error: get float from stack(2)");
}

}  // namespace
