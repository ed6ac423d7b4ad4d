// The fixed-point movement of fight objects, driven from C++: velocity steps,
// result bits, the turn into world axes and the player's facing. Run in both
// float builds under the game's control word.
#include "fight/Object.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "app/Engine.h"
#include "fight/Player.h"
#include "tests/support/FloatControl.h"

namespace {

class Movement : public ::testing::Test {
protected:
    // Called again at the start of every case, so each case gets the game's float control word and
    // a freshly initialised player at the origin.
    void SetUp() override
    {
        engineSetFloatControl();
        const int32_t origin[3] = {0, 0, 0};
        object.init(nullptr, L"", kw::Object::kPlayer, origin, {0, 0, 0, 1});
    }

    // One frame as the engine runs it, without clamping.
    void frame()
    {
        // Between them the two calls move the position by the velocity held at the start of the
        // frame and step the velocity toward its goal.
        object.toWorldMove();
        object.applyMovement();
    }

    qvtest::SavedFloatControl saved;
    kw::Object object;
};

TEST_F(Movement, VelocityApproachesTheGoal)
{
    struct Case {
        const char* name;
        int32_t velocity, goal, accel, rate;
        std::vector<int32_t> after;  // velocity after each frame
    };
    // Acceleration adds accel each frame and stops at the goal, and never pulls back a velocity
    // when accel points away from the goal. A rate below 1024 keeps rate/1024 of the distance to
    // the goal, truncated toward zero: with rate 256, 100 toward 40 gives 40 + 60 * 256 / 1024 =
    // 55, then 40 + 3 = 43, then 40 + 0 = 40.
    const Case cases[] = {
        {"acceleration stops at the goal", 0, 100, 30, 1024, {30, 60, 90, 100, 100}},
        {"velocity past the goal stays", 10, 5, 2, 1024, {10, 10, 10}},
        {"negative acceleration toward a lower goal", 0, -50, -20, 1024, {-20, -40, -50, -50}},
        {"negative acceleration with the goal above stays", -5, 10, -3, 1024, {-5, -5}},
        {"bias halves the distance", 1000, 0, 0, 512, {500, 250, 125, 62, 31, 15, 7, 3, 1, 0, 0}},
        {"bias truncates toward zero from below", -1000, 0, 0, 512, {-500, -250, -125, -62, -31, -15, -7, -3, -1, 0}},
        {"bias toward a goal that is not zero", 100, 40, 0, 256, {55, 43, 40, 40}},
        {"rate 1024 is no bias", 300, 0, 0, 1024, {300, 300}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case runs on every axis with kMoveWorld set, so the facing cannot turn the velocity
        // into another axis.
        for (int a = 0; a < 3; ++a) {
            SCOPED_TRACE(a);
            SetUp();
            object.moveFlags = kw::Object::kMoveWorld;
            object.velocity[a] = c.velocity;
            object.goal[a] = c.goal;
            object.accel[a] = c.accel;
            object.biasRate[a] = c.rate;
            // previous holds the velocity before the frame, which is what the position advances
            // by: in the first case the position is 0 after frame one and 30 after frame two.
            int32_t expectedPosition = 0, previous = c.velocity;
            for (int32_t v : c.after) {
                frame();
                expectedPosition += previous;  // the position moves by the velocity of the frame
                EXPECT_EQ(object.velocity[a], v);
                EXPECT_EQ(object.position[a], expectedPosition);
                previous = v;
            }
        }
    }
}

TEST_F(Movement, ResultBitsTellHowTheEngineShortenedTheMove)
{
    struct Case {
        const char* name;
        int32_t desired, applied;
        uint32_t bits;  // of the x group
    };
    // Each axis has three bits: 0x1 when the applied move differs from the desired one, 0x2 when
    // it is also nearer zero than desired >> 1 or points the other way, and 0x4 when it stops at
    // zero.
    const Case cases[] = {
        {"7 to 3: shortened, not under half (7 >> 1 = 3)", 7, 3, 0x1},
        {"7 to 2: under half", 7, 2, 0x3},
        {"-7 to -3: under half (-7 >> 1 = -4)", -7, -3, 0x3},
        {"-7 to -4: shortened only", -7, -4, 0x1},
        {"5 to 0: stopped", 5, 0, 0x7},
        {"0 to 0: nothing", 0, 0, 0x0},
        {"unchanged move", 9, 9, 0x0},
        {"lengthened", 3, 8, 0x1},
        {"reversed", 6, -2, 0x3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int a = 0; a < 3; ++a) {
            SCOPED_TRACE(a);
            SetUp();
            // All axes are zeroed first so that only the tested axis can set bits; its expected
            // group is shifted by three bits per axis.
            for (int k = 0; k < 3; ++k)
                object.desiredMove[k] = object.appliedMove[k] = 0;
            object.desiredMove[a] = c.desired;
            object.appliedMove[a] = c.applied;
            object.applyMovement();
            EXPECT_EQ(object.moveResult, c.bits << (3 * a));
            EXPECT_EQ(object.position[a], c.applied);  // the applied move is what moves
        }
    }
}

TEST_F(Movement, AllThreeGroupsAtOnce)
{
    const int32_t desired[3] = {5, 7, -7}, applied[3] = {0, 3, -3};
    for (int a = 0; a < 3; ++a) {
        object.desiredMove[a] = desired[a];
        object.appliedMove[a] = applied[a];
    }
    object.applyMovement();
    // The groups for x, y and z sit at bits 0, 3 and 6: stopped 0x7, shortened 0x1 << 3 = 0x8 and
    // under half 0x3 << 6 = 0xC0, together 0xCF.
    EXPECT_EQ(object.moveResult, 0x7u | (0x1u << 3) | (0x3u << 6));
}

TEST_F(Movement, FacingTurnsTheLocalVelocity)
{
    struct Case {
        const char* name;
        int32_t rotation;
        uint32_t moveFlags;
        int32_t velocity[3];
        int32_t world[3];
    };
    // A full turn is 6434 units, so 3217 is half a turn and 1608 a quarter; a quarter turn takes
    // +z to +x, and only x and z are turned.
    const Case cases[] = {
        {"facing 0 keeps forward", 0, 0, {0, 0, 1024}, {0, 0, 1024}},
        {"facing 3217 turns forward around", 3217, 0, {0, 0, 1024}, {0, 0, -1024}},
        {"facing 1608 turns forward to +x", 1608, 0, {0, 0, 1024}, {1024, 0, 0}},
        {"side step facing 3217", 3217, 0, {512, 0, 0}, {-512, 0, 0}},
        {"up is never turned", 1000, 0, {0, 300, 0}, {0, 300, 0}},
        {"world flag ignores the facing", 3217, kw::Object::kMoveWorld, {0, 0, 1024}, {0, 0, 1024}},
        {"world flag, any direction", 1608, kw::Object::kMoveWorld, {7, -3, 11}, {7, -3, 11}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kw::Player player;
        const int32_t origin[3] = {0, 0, 0};
        player.init(nullptr, L"", kw::Object::kPlayer, origin, {0, 0, 0, 1});
        player.setRot(c.rotation);
        player.moveFlags = c.moveFlags;
        for (int a = 0; a < 3; ++a)
            player.velocity[a] = player.goal[a] = c.velocity[a];
        player.toWorldMove();
        for (int a = 0; a < 3; ++a) {
            EXPECT_EQ(player.desiredMove[a], c.world[a]) << a;
            // toWorldMove writes the turned move as both the desired and the applied move.
            EXPECT_EQ(player.appliedMove[a], c.world[a]) << a;
        }
        player.applyMovement();
        for (int a = 0; a < 3; ++a)
            EXPECT_EQ(player.position[a], c.world[a]) << a;
    }
}

TEST_F(Movement, DegreesAndWrapping)
{
    struct Case {
        const char* name;
        float degrees;
        int32_t stored;  // after setRot
    };
    // angleFromDegrees scales by 6434 / 360: -90 gives -1608, which the player wraps to -1608 +
    // 6434 = 4826.
    const Case cases[] = {
        {"a full turn is 6434", 360.0f, 6434},
        {"-90 wraps", -90.0f, 4826},
        {"180", 180.0f, 3217},
        {"0", 0.0f, 0},
        {"540 wraps once", 540.0f, 3217},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kw::Player player;
        player.setRot(kw::angleFromDegrees(c.degrees));
        EXPECT_EQ(player.rotation, c.stored);
    }
    EXPECT_EQ(kw::angleFromDegrees(540.0f), 9651);  // stored as given, wrapped by the player
    // A positive multiple of a full turn wraps to 6434 rather than 0; 6435 becomes 1 and -1
    // becomes 6433.
    EXPECT_EQ(kw::wrapRotation(6434), 6434);
    EXPECT_EQ(kw::wrapRotation(6435), 1);
    EXPECT_EQ(kw::wrapRotation(-1), 6433);
    EXPECT_EQ(kw::wrapRotation(2 * 6434), 6434);
}

TEST_F(Movement, SetMoveResetsTheVelocityModel)
{
    // Non-default accel and bias are set first, so the checks show that setMove overwrites them.
    object.accel[0] = 5;
    object.biasRate[2] = 100;
    object.setMove(10, -20, 30);
    const int32_t v[3] = {10, -20, 30};
    for (int a = 0; a < 3; ++a) {
        EXPECT_EQ(object.velocity[a], v[a]);
        EXPECT_EQ(object.goal[a], v[a]);
        EXPECT_EQ(object.accel[a], 0);
        // 1024 is the rate that applies no bias, as the velocity test's last case shows.
        EXPECT_EQ(object.biasRate[a], 1024);
    }
}

}  // namespace
