/*
 * Tests how bullet definition texts become motion commands and how those commands turn into
 * rotations and fire directions. The case tables give worked inputs: move, lockon, rotation and
 * generation texts with the command fields each must yield. They also cover the order in which an
 * event's commands appear and which texts are rejected as script errors. The rotation tests draw
 * from a seeded generator and turn the forward vector by the quaternion rows, so every check
 * reduces to plain vectors and angles.
 */
#include "fight/BulletMotion.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/zurRandom.h"
#include "platform/zurReport.h"
#include "tests/support/ReportCapture.h"

namespace {

// Radians per degree. The cases are written in degrees and multiplied by this before being
// compared with the radian fields of a command.
constexpr float kDegree = 0.017453292f;

class BulletMotionTest : public ::testing::Test {
protected:
    // Collects reported errors for reports.errors(). GoOn lets the code under test keep running
    // after an error, so a rejected text shows up as a false return plus one captured message.
    qvtest::ReportCapture reports{qvtest::ReportCapture::Errors::GoOn};

    // A default bind. An event yields its generation commands only when it has at least one bind,
    // so the tests push these just to make those texts count.
    static kw::BulletBind bind()
    {
        return kw::BulletBind();
    }
};

TEST_F(BulletMotionTest, DefinitionTextsBecomeCommands)
{
    struct Case {
        const char* name;
        const wchar_t* move;
        const wchar_t* lockon;
        uint32_t kind;
        int32_t speed, goal, accel;
        float turnDegrees, limitDegrees, stepDegrees;
        uint32_t words;
    };
    // Move texts are world units at 1024 per unit: "0.5" gives 512, and "0 2 0.1" gives speed 0,
    // goal 2048 and accel 102 (0.1 x 1024 = 102.4, cut to an integer). In "30 -5" the limit does
    // not start with a digit, so it takes the turn of 30. A missing limit also takes the turn.
    // Lockon words match in any case, and unknown words such as "other" are skipped.
    const Case cases[] = {
        {"one speed", L"0.5", L"", kw::kCommandMove, 512, 512, 0, 0, 0, 0, 0},
        {"speed goal accel", L"0 2 0.1", L"", kw::kCommandMove, 0, 2048, 102, 0, 0, 0, 0},
        {"speed and goal", L" 1\t-1 ", L"", kw::kCommandMove, 1024, -1024, 0, 0, 0, 0, 0},
        {"limit not a digit", L"", L"30 -5", kw::kCommandLockon, 0, 0, 0, 30, 30, 0, 0},
        {"words", L"", L"10 continue xz", kw::kCommandLockon, 0, 0, 0, 10, 10, 0,
         kw::kLockonWordContinue | kw::kLockonWordXz},
        {"all three and rotx", L"", L"5 20 5 ROTX other", kw::kCommandLockon, 0, 0, 0, 5, 20, 5,
         kw::kLockonWordRotx},
        {"turn only", L"", L"45", kw::kCommandLockon, 0, 0, 0, 45, 45, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kw::MotionEvent event;
        // A non-zero frame checks that the event's frame is copied onto the command.
        event.frame = 3;
        event.move = c.move;
        event.lockon = c.lockon;
        std::vector<kw::MotionCommand> commands;
        // A single move or lockon text gives exactly one command.
        ASSERT_TRUE(kw::appendEventCommands(event, commands));
        ASSERT_EQ(commands.size(), 1u);
        const kw::MotionCommand& command = commands[0];
        EXPECT_EQ(command.frame, 3u);
        EXPECT_EQ(command.kind, c.kind);
        // Only the fields of the command's own kind are compared.
        if (c.kind == kw::kCommandMove) {
            EXPECT_EQ(command.speed, c.speed);
            EXPECT_EQ(command.speedGoal, c.goal);
            EXPECT_EQ(command.speedAccel, c.accel);
        } else {
            EXPECT_FLOAT_EQ(command.turn, c.turnDegrees * kDegree);
            EXPECT_FLOAT_EQ(command.turnLimit, c.limitDegrees * kDegree);
            EXPECT_FLOAT_EQ(command.turnStep, c.stepDegrees * kDegree);
            EXPECT_EQ(command.lockonWords, c.words);
        }
    }
    EXPECT_TRUE(reports.errors().empty());
}

TEST_F(BulletMotionTest, EventsKeepTheLanguageOrderAndNeedBindsToGenerate)
{
    // Axis (0, 1, 0) and 45 degrees, used both as the rotation and as the per-frame rotation.
    const wchar_t* rot[] = {L"0 1 0 45"};
    kw::MotionEvent event;
    event.move = L"1";
    event.lockon = L"10";
    event.rotation = rot;
    event.rotationCount = 1;
    event.frameRotation = rot;
    event.frameRotationCount = 1;
    event.rotYTop = true;
    event.genRand = L"0 1";
    event.genSet = L"2 5";
    event.genPat = L"0 1 r5";
    event.genColl = L"y exit";

    // Without binds the generation texts give nothing, and the first five commands come out in
    // kind order 0 to 4, whatever order the fields were set in.
    std::vector<kw::MotionCommand> without;
    ASSERT_TRUE(kw::appendEventCommands(event, without));
    std::vector<uint32_t> kinds;
    for (const kw::MotionCommand& command : without)
        kinds.push_back(command.kind);
    EXPECT_EQ(kinds, (std::vector<uint32_t>{0, 1, 2, 3, 4}));

    // Two binds make the four generation texts count, adding kinds 5 to 8 after the others.
    event.binds.push_back(bind());
    event.binds.push_back(bind());
    std::vector<kw::MotionCommand> with;
    ASSERT_TRUE(kw::appendEventCommands(event, with));
    kinds.clear();
    for (const kw::MotionCommand& command : with)
        kinds.push_back(command.kind);
    EXPECT_EQ(kinds, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    // "2 5" reads as interval 2 and count 5, and "r5" becomes pattern index 4. "y exit" gives the
    // Y axis code with exit set.
    EXPECT_EQ(with[6].interval, 2);
    EXPECT_EQ(with[6].count, 5);
    EXPECT_EQ(with[7].pattern, 4u);
    EXPECT_EQ(with[8].axisCode, kw::kCollideY);
    EXPECT_TRUE(with[8].exit);
    // Every generation command carries its own copy of all the event's binds.
    for (size_t i = 5; i < with.size(); ++i)
        EXPECT_EQ(with[i].binds.size(), 2u);

    // A negative frame gives nothing at all.
    event.frame = -1;
    std::vector<kw::MotionCommand> none;
    // The skipped event still counts as success, so the return stays true.
    ASSERT_TRUE(kw::appendEventCommands(event, none));
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE(reports.errors().empty());
}

TEST_F(BulletMotionTest, GenerationTextsOutsideTheLanguageAreScriptErrors)
{
    struct Case {
        const char* name;
        const wchar_t* genPat;
        const wchar_t* genColl;
        const wchar_t* genSet;
        bool accepted;
        uint32_t value;  // the pattern index or axis code when accepted
    };
    // Pattern names are "r" or "R" plus 1 to 5, giving indices 0 to 4, so "r6" is past
    // kDirectionPatterns. The collide text needs an axis word first and may carry other words
    // after it. A negative genSet count is refused.
    const Case cases[] = {
        {"pattern r1", L"0 1 r1", L"", L"", true, 0},
        {"pattern R3", L"0 1 R3", L"", L"", true, 2},
        {"no pattern", L"0 1", L"", L"", false, 0},
        {"pattern r6", L"0 1 r6", L"", L"", false, 0},
        {"axis xz", L"", L"xz", L"", true, kw::kCollideXz},
        {"axis z with words", L"", L"z other exit", L"", true, kw::kCollideZ},
        {"axis w", L"", L"w exit", L"", false, 0},
        {"no axis", L"", L" ", L"", false, 0},
        {"negative count", L"", L"", L"1 -2", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared each case so the error count belongs to this case alone.
        reports.clear();
        kw::MotionEvent event;
        event.move = L"1";
        event.genPat = c.genPat;
        event.genColl = c.genColl;
        event.genSet = c.genSet;
        event.binds.push_back(bind());
        std::vector<kw::MotionCommand> commands;
        EXPECT_EQ(kw::appendEventCommands(event, commands), c.accepted);
        // A refused text appends nothing at all, not even the move command that would precede it,
        // and reports exactly one script error.
        if (!c.accepted) {
            EXPECT_TRUE(commands.empty());
            ASSERT_EQ(reports.errors().size(), 1u);
            EXPECT_EQ(reports.errors()[0].rfind(L"[] Script Error: ", 0), 0u) << reports.errors()[0];
            continue;
        }
        ASSERT_EQ(commands.size(), 2u);
        // Commands are move then the generation command, and the compared field depends on which
        // kind that second command is.
        EXPECT_EQ(commands[1].kind == kw::kCommandGenPat ? commands[1].pattern : commands[1].axisCode, c.value);
        EXPECT_TRUE(reports.errors().empty());
    }
}

// Applies q to v (row vector times R(q)).
void turn(const LQuat& q, const float v[3], float out[3])
{
    // The three rows of the quaternion's rotation matrix. out = v x R, so rows are weighted by v's
    // components.
    float rows[3][3];
    for (uint32_t r = 0; r < 3; ++r)
        kw::quatRow(q, r, rows[r]);
    for (int i = 0; i < 3; ++i)
        out[i] = v[0] * rows[0][i] + v[1] * rows[1][i] + v[2] * rows[2][i];
}

TEST_F(BulletMotionTest, RotationTexts)
{
    // One text with a second axis and angle: a random rotation about +Y of
    // 0 to 90 degrees.
    const wchar_t* random[] = {L"0 1 0 0 0 1 0 90"};
    kw::MotionCommand command;
    // An eight-number text fills both the minimum and the range fields, so drawRotation has
    // something to draw.
    kw::readRotationTexts(random, 1, command);
    // Seed 7 makes the 200 draws repeat from run to run. The generator is released with std::free.
    ZurRandom* generator = zurRandomCreate(7);
    float smallest = 10.0f, largest = -1.0f;
    for (int i = 0; i < 200; ++i) {
        LQuat q = kw::drawRotation(command, generator);
        float axisLength = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z);
        // The rotation angle of a quaternion, 2 atan2(|xyz|, w), is 0 for the identity.
        float angle = 2.0f * std::atan2(axisLength, q.w);
        EXPECT_FLOAT_EQ(q.x, 0.0f);
        EXPECT_FLOAT_EQ(q.z, 0.0f);
        EXPECT_GE(q.y, 0.0f);
        smallest = std::fmin(smallest, angle);
        largest = std::fmax(largest, angle);
    }
    // Over 200 draws the angle stays in [0, 90) degrees but comes above 80, so the range is used
    // and not just its start.
    EXPECT_GE(smallest, 0.0f);
    EXPECT_LT(largest, 90.0f * kDegree);
    EXPECT_GT(largest, 80.0f * kDegree);
    std::free(generator);

    struct Case {
        const char* name;
        std::vector<const wchar_t*> texts;
        float axis[3];
        float degrees;
    };
    // Several texts compose into one fixed rotation. Axes of length 2 are normalised, and 30 + 30
    // about x gives 60. 90 then -450 about z is a whole turn, kept as a zero axis with 360
    // degrees. Zero axes give a zero axis and angle 0. Every range stays 0.
    const Case cases[] = {
        {"two quarter turns", {L"0 1 0 90", L"0 1 0 90"}, {0, 1, 0}, 180},
        {"a whole turn", {L"0 0 2 90", L"0 0 1 -450"}, {0, 0, 0}, 360},
        {"zero axis", {L"0 0 0 90", L"0 0 0 30"}, {0, 0, 0}, 0},
        {"fixed about x", {L"1 0 0 30", L"2 0 0 30"}, {1, 0, 0}, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kw::MotionCommand fixed;
        kw::readRotationTexts(c.texts.data(), static_cast<uint32_t>(c.texts.size()), fixed);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(fixed.axisMin[i], c.axis[i], 1e-5);
            EXPECT_EQ(fixed.axisRange[i], 0.0f);
        }
        // 2e-3 radians allows for rounding after composing several turns.
        EXPECT_NEAR(fixed.angleMin, c.degrees * kDegree, 2e-3);
        EXPECT_EQ(fixed.angleRange, 0.0f);
    }
}

TEST_F(BulletMotionTest, RandomRotationsWithAZeroAxisAreTheIdentity)
{
    kw::MotionCommand command;
    // A non-zero angle about a zero axis checks that the axis alone decides.
    command.angleMin = 1.0f;  // the axis stays zero
    ZurRandom* generator = zurRandomCreate(3);
    LQuat q = kw::drawRotation(command, generator);
    EXPECT_EQ(q.x, 0.0f);
    EXPECT_EQ(q.y, 0.0f);
    EXPECT_EQ(q.z, 0.0f);
    EXPECT_EQ(q.w, 1.0f);
    std::free(generator);

    const float zero[3] = {0, 0, 0};
    // A zero axis gives the identity. (0, 2, 0) is normalised to +Y, and 90 degrees has half-angle
    // 45, so y and w are both sqrt(0.5).
    LQuat b = kw::bindRotation(zero, 90.0f);
    EXPECT_EQ(b.w, 1.0f);
    const float up[3] = {0, 2, 0};
    b = kw::bindRotation(up, 90.0f);
    EXPECT_NEAR(b.y, std::sqrt(0.5f), 1e-6);
    EXPECT_NEAR(b.w, std::sqrt(0.5f), 1e-6);
}

TEST_F(BulletMotionTest, DirectionPatternsTurnForwardOntoTheirDirections)
{
    // Direction counts of r1 to r5, in pattern index order.
    const uint32_t counts[kw::kDirectionPatterns] = {4, 6, 8, 20, 12};
    for (uint32_t p = 0; p < kw::kDirectionPatterns; ++p) {
        SCOPED_TRACE(p);
        ASSERT_EQ(kw::directionCount(p), counts[p]);
        // Sized for the largest pattern, r4, with 20 directions.
        LQuat quats[20];
        kw::buildDirectionPattern(p, quats);
        for (uint32_t i = 0; i < counts[p]; ++i) {
            const float forward[3] = {0, 0, 1};
            float d[3];
            // Each quaternion turns forward (0, 0, 1) onto its direction, which must stay unit
            // length.
            turn(quats[i], forward, d);
            float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            EXPECT_NEAR(length, 1.0f, 1e-5);
            // Every direction of r2 lies on an axis, and its sign pattern is known.
            if (p == 1) {
                // Direction i of r2 must match axes[i], so the order of the pattern is part of the
                // check, not just the set.
                const float axes[6][3] = {{0, -1, 0}, {-1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, -1}, {0, 0, 1}};
                for (int k = 0; k < 3; ++k)
                    EXPECT_NEAR(d[k], axes[i][k], 1e-5);
            }
        }
    }
    // r1's fourth direction is (0, 0.609476, 0) normalised: straight up.
    LQuat r1[4];
    kw::buildDirectionPattern(0, r1);
    const float forward[3] = {0, 0, 1};
    float up[3];
    turn(r1[3], forward, up);
    EXPECT_NEAR(up[0], 0.0f, 1e-5);
    EXPECT_NEAR(up[1], 1.0f, 1e-5);
    EXPECT_NEAR(up[2], 0.0f, 1e-5);
}

}  // namespace
