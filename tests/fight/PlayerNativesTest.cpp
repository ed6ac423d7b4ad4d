// The natives of a fighter's script, called from compiled player scripts on
// the real 3D library: parameters, the controller flags, hiding, effect
// options, movement and facing, the other player, handles of geometries and
// animations, and the index checks that end the game.
#include "fight/PlayerNatives.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "fight/Controller.h"
#include "fight/KwEngine.h"
#include "fight/Unit.h"
#include "fight/Player.h"
#include "tests/fight/FightFixture.h"
#include "tests/support/EndingError.h"

namespace {

// A controller whose refresh reads nothing: every flag released, as an
// input device with no button down gives them.
class IdleController : public Controller {
public:
    IdleController() : Controller(0) {}
    // Clears every button slot of all four arrays and counts the call, so a frame's refresh can be
    // counted and told apart from the script's own writes.
    void refresh() override
    {
        ++refreshes;
        for (uint32_t i = 0; i < kControllerButtons; ++i) {
            event[i] = status[i] = intr[i] = false;
            value[i] = 0.0f;
        }
    }
    // Calls to refresh so far; after a load and two frames it is 2, one per frame.
    int refreshes = 0;
};

// The fighters of the harness, started at (i, 0, 2) world units, each
// with parameter defines {20 in [0, 50]} and {7, unranged}.
class PlayerNatives : public fighttest::FightersTest {
protected:
    void SetUp() override
    {
        FightersTest::SetUp();
        engine_.stageFolder = Folder(L"stage/st1/");
        // The defines must be in place before any player is set up, since each load builds that
        // player's parameter table from them; indices 0 and 1 are then the only valid parameter
        // indices.
        engine_.playerParameterDefines = {{20, 0, 50, 0}, {7, 0, 0, 3}};
    }

    // Sets player i up with the script (its body and "init" run now);
    // false when the script ended the game.
    bool Load(uint32_t i, const std::wstring& source, Controller* controller = nullptr)
    {
        // Cleared first so the reports hold only what this load produced.
        reports_->clear();
        // EndsGame being true means the load ended the game, so Load answers false then.
        return !qvtest::EndsGame([&] { SetUpPlayer(i, source, controller); });
    }
    // The same, throwing LExceptGame through; an idle controller unless one
    // is given.
    void SetUpPlayer(uint32_t i, const std::wstring& source, Controller* controller = nullptr)
    {
        // Fixed-point start at 1024 per world unit: player 1 starts at (1024, 0, 2048), which is
        // (1, 0, 2) in world units.
        const int32_t start[3] = {1024 * int32_t(i), 0, 2048};
        FightersTest::SetUpPlayer(i, source, controller ? controller : new IdleController, start);
    }

    // One frame of player i as the engine runs it; false when it ended the game.
    bool Frame(uint32_t i)
    {
        // step and then postMove, the order the engine uses for a frame; a game ended in either
        // makes Frame answer false.
        return !qvtest::EndsGame([&] {
            players[i].step();
            players[i].postMove();
        });
    }

    // Top-level `x <- v` assignments of a loaded script land in this table, which is how the cases
    // read what a script saw.
    ScriptObject Root(uint32_t i) { return players[i].script->getRootTable(); }
};

TEST_F(PlayerNatives, ParametersFollowTheirRanges)
{
    struct Case {
        const wchar_t* source;
        uint32_t index;
        int32_t value, min, max;
        bool ranged;
        int32_t flag;
    };
    // Range(0, 5, 5) keeps 20 but makes parameter 0 unranged, so 100 is then stored as given;
    // Range(1, 10, 30) clamps 7 up to 10; Init goes back to the define's value, which for
    // parameter 1 under [0, 5] comes out as 5; 2.9 is truncated to 2.
    const Case cases[] = {
        // Parameter 0 starts at 20 in [0, 50]; parameter 1 at 7, unranged, flag 3.
        {L"playerSetParameterValue(0, 100);", 0, 50, 0, 50, true, 0},
        {L"playerSetParameterValue(0, -3);", 0, 0, 0, 50, true, 0},
        {L"playerSetParameterValue(1, 100);", 1, 100, 0, 0, false, 3},
        {L"playerSetParameterRange(0, 5, 5);", 0, 20, 5, 5, false, 0},
        {L"playerSetParameterRange(0, 5, 5); playerSetParameterValue(0, 100);", 0, 100, 5, 5, false, 0},
        {L"playerSetParameterRange(1, 10, 30);", 1, 10, 10, 30, true, 3},
        {L"playerSetParameterValue(0, 3); playerInitParameterValue(0);", 0, 20, 0, 50, true, 0},
        {L"playerSetParameterRange(1, 0, 5); playerInitParameterValue(1);", 1, 5, 0, 5, true, 3},
        {L"playerSetParameterFlag(1, -9);", 1, 7, 0, 0, false, -9},
        {L"playerSetParameterValue(0, 2.9);", 0, 2, 0, 50, true, 0},
    };
    // Each case loads player 0 afresh, so no case sees another's writes; the appended read checks
    // that the script sees the same value as the table.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.source);
        ASSERT_TRUE(Load(0, std::wstring(c.source) + L"seen <- playerGetParameterValue(" +
                                std::to_wstring(c.index) + L");"));
        const kw::Parameter& p = players[0].parameters[c.index];
        EXPECT_EQ(p.value, c.value);
        EXPECT_EQ(p.min, c.min);
        EXPECT_EQ(p.max, c.max);
        // ranged() is false whenever min equals max, as after Range(0, 5, 5).
        EXPECT_EQ(p.ranged(), c.ranged);
        EXPECT_EQ(p.flag, c.flag);
        EXPECT_EQ(Root(0).getInt(L"seen"), c.value);
    }
}

TEST_F(PlayerNatives, IndicesOutOfRangeEndTheGame)
{
    struct Case {
        const wchar_t* call;
        const wchar_t* message;
    };
    // Only parameters 0 and 1 exist and only player 0 is loaded, so parameter index 2 and player
    // index 1 are out of range; buttons from 16 up fail, while 15, called below, is accepted.
    const Case cases[] = {
        {L"playerGetParameterValue(2)", L"[] Script Error: parameter index out of range(2)"},
        {L"playerSetParameterValue(-1, 0)", L"[] Script Error: parameter index out of range(-1)"},
        {L"playerInitParameterValue(2)", L"[] Script Error: parameter index out of range(2)"},
        {L"playerSetParameterRange(9, 0, 1)", L"[] Script Error: parameter index out of range(9)"},
        {L"playerSetParameterFlag(2, 0)", L"[] Script Error: parameter index out of range(2)"},
        {L"ctrlGetEvent(16)", L"[] Script Error: button index out of range(16)"},
        {L"ctrlGetStatus(-1)", L"[] Script Error: button index out of range(-1)"},
        {L"ctrlGetIntr(100)", L"[] Script Error: button index out of range(100)"},
        {L"ctrlSetEvent(16, true)", L"[] Script Error: button index out of range(16)"},
        {L"ctrlSetStatus(-2, true)", L"[] Script Error: button index out of range(-2)"},
        {L"ctrlSetIntr(17, false)", L"[] Script Error: button index out of range(17)"},
        {L"otherGetParameterValue(2, 0)", L"[] Script Error: player index out of range(2)"},
        {L"otherGetParameterValue(1, 0)", L"[] Script Error: player index out of range(1)"},  // absent
        {L"otherGetParameterValue(0, 2)", L"[] Script Error: parameter index out of range(2)"},
        {L"otherGetDamageTarget(-1)", L"[] Script Error: player index out of range(-1)"},
        {L"otherGetDamageTarget(1)", L"[] Script Error: player index out of range(1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.call);
        // The same call in range runs.
        const std::wstring source = std::wstring(L"reached <- false; ") + c.call + L"; reached <- true;";
        // The whole message, index included, is compared, not just its start.
        EXPECT_EQ(qvtest::EndingError([&] { SetUpPlayer(0, source); }), c.message);
        EXPECT_FALSE(Root(0).getBool(L"reached"));
    }
    // The in-range forms of the same natives run; otherGetParameterValue(0, 0) reads player 0's
    // own parameter 0, which is 20.
    ASSERT_TRUE(Load(0, L"a <- playerGetParameterValue(1); b <- otherGetParameterValue(0, 0); ctrlGetEvent(15);"));
    EXPECT_EQ(Root(0).getInt(L"a"), 7);
    EXPECT_EQ(Root(0).getInt(L"b"), 20);
}

TEST_F(PlayerNatives, AnEventSetByTheScriptLastsUntilTheNextRefresh)
{
    auto* controller = new IdleController;
    // work reads event 3 before and after setting it, then suspends; the next frame resumes it
    // only after the controller's refresh.
    ASSERT_TRUE(Load(0,
                     L"seen <- [];\n"
                     L"function work() {\n"
                     L"  seen.append(ctrlGetEvent(3));\n"
                     L"  ctrlSetEvent(3, true); ctrlSetStatus(4, true); ctrlSetIntr(5, true);\n"
                     L"  seen.append(ctrlGetEvent(3)); seen.append(ctrlGetStatus(4)); seen.append(ctrlGetIntr(5));\n"
                     L"  suspend();\n"
                     L"  seen.append(ctrlGetEvent(3));\n"
                     L"  for (;;) suspend();\n"
                     L"}\n",
                     controller));
    // Frame 1: the refresh clears the flags, then work sets them and suspends.
    ASSERT_TRUE(Frame(0));
    // The rest of the frame: the flags stay as the script set them.
    EXPECT_TRUE(controller->event[3]);
    EXPECT_TRUE(controller->status[4]);
    EXPECT_TRUE(controller->intr[5]);
    ASSERT_TRUE(Frame(0));
    // Frame 2's refresh clears event 3 before work resumes, so the fifth read is false.
    EXPECT_FALSE(controller->event[3]);
    const ScriptObject seen = Root(0).get(L"seen");
    ASSERT_EQ(seen.size(), 5);
    const bool expected[] = {false, true, true, true, false};
    for (int32_t i = 0; i < 5; ++i)
        EXPECT_EQ(seen.getBoolAt(i), expected[i]) << i;
    // Two frames give two refreshes, so loading the script refreshed nothing.
    EXPECT_EQ(controller->refreshes, 2);
}

TEST_F(PlayerNatives, ClearingTheControllerReleasesEverything)
{
    auto* controller = new IdleController;
    ASSERT_TRUE(Load(0, L"function work() { ctrlClear(); }", controller));
    for (uint32_t i = 0; i < kControllerButtons; ++i) {
        // All flags are set after the load and before the step, so only ctrlClear inside work can
        // release them.
        controller->event[i] = controller->status[i] = controller->intr[i] = true;
        controller->value[i] = 1.0f;
    }
    // Stepping the script alone skips the controller's refresh, which would clear the flags too.
    players[0].script->step();  // the script alone, without a refresh
    for (uint32_t i = 0; i < kControllerButtons; ++i) {
        EXPECT_FALSE(controller->event[i] || controller->status[i] || controller->intr[i]) << i;
        EXPECT_EQ(controller->value[i], 0.0f) << i;
    }
}

TEST_F(PlayerNatives, AHiddenFighterStillMovesAndKeepsItsBody)
{
    ASSERT_TRUE(Load(0,
                     L"local g = playerLoadGeometry(\"body\");\n"
                     L"playerSetCurrentAnimation(playerGetAnimationDefault(g));\n"
                     L"playerSetDraw(false); hidden <- !playerIsDraw();\n"
                     L"playerSetMoveFlags(1); playerMove(Vec3(0, 0, 0.5));\n"));
    EXPECT_TRUE(Root(0).getBool(L"hidden"));
    EXPECT_TRUE(players[0].flags & kw::Object::kHidden);
    ASSERT_TRUE(Frame(0));
    // 0.5 world units is 512 in fixed units, added to the start z of 2048 during the frame even
    // though the fighter is hidden.
    EXPECT_EQ(players[0].position[2], 2048 + 512);
    EXPECT_EQ(players[0].bodySet.count, 2u);  // what a hit is tested against

    // A fresh load, where setting draw false and then true leaves the hidden flag cleared.
    ASSERT_TRUE(Load(0, L"playerSetDraw(false); playerSetDraw(true); shown <- playerIsDraw();"));
    EXPECT_TRUE(Root(0).getBool(L"shown"));
    EXPECT_FALSE(players[0].flags & kw::Object::kHidden);
}

TEST_F(PlayerNatives, EffectOptionsAndTheirDefaults)
{
    // The sine and cosine of 45 degrees, half of a 90-degree turn, so a 90-degree turn about y is
    // (0, h, 0, h).
    const float h = std::sqrt(0.5f);
    struct Case {
        const wchar_t* options;
        bool system;
        int32_t life;
        int32_t position[3];
        LQuat rotation;
        float scale[3];
    };
    // Empty or null options give the defaults. A life of null keeps -1, and a system of 1, which
    // is not a boolean, keeps false. Positions are scaled by 1024 per unit, and the axis (0, 2, 0)
    // acts as (0, 1, 0). In "rots" the 45-degree turn about the zero axis does nothing, and two
    // 90-degree turns about x make 180 degrees, (1, 0, 0, 0).
    const Case cases[] = {
        {L"{}", false, -1, {0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}},
        {L"null", false, -1, {0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}},
        {L"{life = null, system = 1}", false, -1, {0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}},
        {L"{system = true, life = 30, pos = Vec3(1, -2, 0.5), scale = Vec3(2, 3, 4)}", true, 30, {1024, -2048, 512},
         {0, 0, 0, 1}, {2, 3, 4}},
        // A zero axis turns nothing.
        {L"{rot = \"0 0 0 90\"}", false, -1, {0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}},
        {L"{rot = \"0 2 0 90\"}", false, -1, {0, 0, 0}, {0, h, 0, h}, {1, 1, 1}},
        // -90 degrees wraps to 270: the half angle is past a quarter turn.
        {L"{rot = \"0 1 0 -90\"}", false, -1, {0, 0, 0}, {0, h, 0, -h}, {1, 1, 1}},
        {L"{rots = [\"1 0 0 90\", \"0 0 0 45\", \"1 0 0 90\"]}", false, -1, {0, 0, 0}, {1, 0, 0, 0}, {1, 1, 1}},
        // "rot" wins over "rots".
        {L"{rot = \"0 0 1 0\", rots = [\"1 0 0 90\"]}", false, -1, {0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.options);
        // playerShowEffect must accept each options value; readEffectOptions then decodes the same
        // script value for the checks.
        ASSERT_TRUE(Load(0, std::wstring(L"options <- ") + c.options + L"; playerShowEffect(3, options);"));
        const kw::EffectOptions o = kw::readEffectOptions(Root(0).get(L"options"));
        EXPECT_EQ(o.system, c.system);
        EXPECT_EQ(o.life, c.life);
        for (int a = 0; a < 3; ++a) {
            EXPECT_EQ(o.position[a], c.position[a]) << a;
            EXPECT_EQ(o.scale[a], c.scale[a]) << a;
        }
        // Compared within 1e-6 because the quaternion comes from float trigonometry.
        EXPECT_NEAR(o.rotation.x, c.rotation.x, 1e-6);
        EXPECT_NEAR(o.rotation.y, c.rotation.y, 1e-6);
        EXPECT_NEAR(o.rotation.z, c.rotation.z, 1e-6);
        EXPECT_NEAR(o.rotation.w, c.rotation.w, 1e-6);
    }
}

TEST_F(PlayerNatives, MovementAndFacing)
{
    struct Case {
        const wchar_t* source;
        int32_t velocity[3], goal[3], accel[3], rate[3];
    };
    // Forward is z, side is x and up is y in these cases. Move sets velocity and goal alike, with
    // no acceleration and a bias rate of 1024. An Accel form gives (velocity, goal, acceleration)
    // on one axis and a Bias form gives (velocity, goal, rate). Each Stop zeroes its axes; for
    // example SideAccel(1, 0, -0.5) gives x velocity 1024, goal 0 and acceleration -512.
    const Case cases[] = {
        {L"playerMove(Vec3(1, 2, -0.5));", {1024, 2048, -512}, {1024, 2048, -512}, {0, 0, 0}, {1024, 1024, 1024}},
        {L"playerMoveAccel(Vec3(1, 0, 0), Vec3(2, 0, 0), Vec3(0.25, 0, 0));", {1024, 0, 0}, {2048, 0, 0},
         {256, 0, 0}, {1024, 1024, 1024}},
        {L"playerMoveBias(Vec3(0, 0, 1), Vec3(0, 0, 0), Vec3(0.5, 0.5, 0.5));", {0, 0, 1024}, {0, 0, 0}, {0, 0, 0},
         {512, 512, 512}},
        {L"playerMove(Vec3(1, 1, 1)); playerMoveStop();", {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {1024, 1024, 1024}},
        {L"playerMoveForward(1); playerMoveSide(-1); playerMoveUp(0.5);", {-1024, 512, 1024}, {-1024, 512, 1024},
         {0, 0, 0}, {1024, 1024, 1024}},
        {L"playerMoveForwardAccel(0, 2, 0.25); playerMoveSideAccel(1, 0, -0.5); playerMoveUpAccel(3, 4, 1);",
         {1024, 3072, 0}, {0, 4096, 2048}, {-512, 1024, 256}, {1024, 1024, 1024}},
        {L"playerMoveForwardBias(1, 0, 0.5); playerMoveSideBias(2, 1, 0.25); playerMoveUpBias(0, 0, 1);",
         {2048, 0, 1024}, {1024, 0, 0}, {0, 0, 0}, {256, 1024, 512}},
        {L"playerMove(Vec3(1, 1, 1)); playerMoveSideStop(); playerMoveUpStop();", {0, 0, 1024}, {0, 0, 1024},
         {0, 0, 0}, {1024, 1024, 1024}},
        {L"playerMove(Vec3(1, 1, 1)); playerMoveForwardStop();", {1024, 1024, 0}, {1024, 1024, 0}, {0, 0, 0},
         {1024, 1024, 1024}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.source);
        ASSERT_TRUE(Load(0, c.source));
        for (int a = 0; a < 3; ++a) {
            EXPECT_EQ(players[0].velocity[a], c.velocity[a]) << a;
            EXPECT_EQ(players[0].goal[a], c.goal[a]) << a;
            EXPECT_EQ(players[0].accel[a], c.accel[a]) << a;
            EXPECT_EQ(players[0].biasRate[a], c.rate[a]) << a;
        }
    }

    // Scripts give angles in degrees, stored as 6434 steps per turn. -90 wraps to 270, and 270/360
    // of 6434 is 4825.5, stored as 4826; 360 is stored as 6434, not 0.
    ASSERT_TRUE(Load(0,
                     L"playerSetRot(-90); rot <- playerGetRot(); playerSetRotTrack(360); track <- playerGetRotTrack();\n"
                     L"playerSetMoveFlags(5); playerSetMoveResult(0x1ff); result <- playerGetMoveResult();\n"
                     L"id <- playerGetId(); pos <- playerGetPos(); damaged <- playerIsDamageExist();\n"));
    EXPECT_EQ(players[0].rotation, 4826);
    EXPECT_EQ(players[0].rotationTrack, 6434);
    // The getters scale back by 0.05595291, about 360/6434, so a read gives nearly the degrees
    // set, not exactly 270.
    EXPECT_FLOAT_EQ(Root(0).getFloat(L"rot"), 4826 * 0.05595291f);
    EXPECT_FLOAT_EQ(Root(0).getFloat(L"track"), 6434 * 0.05595291f);
    EXPECT_EQ(players[0].moveFlags, 5u);
    // The move result written is read back whole, all nine bits of 0x1ff.
    EXPECT_EQ(Root(0).getInt(L"result"), 0x1ff);
    EXPECT_EQ(Root(0).getInt(L"id"), 0);
    EXPECT_FALSE(Root(0).getBool(L"damaged"));
    const float* pos = Root(0).get(L"pos").getVec3();
    ASSERT_NE(pos, nullptr);
    EXPECT_EQ(pos[0], 0.0f);
    // The position reads in world units: the start (0, 0, 2048) reads as (0, 0, 2).
    EXPECT_EQ(pos[2], 2.0f);
}

TEST_F(PlayerNatives, TheOtherPlayersParameterAndDamageTarget)
{
    // Parameter 1 is unranged, so -40 is stored as given.
    ASSERT_TRUE(Load(0, L"playerSetParameterValue(1, -40);"));
    // Player 1 reads player 0's value through the other-player native, and reads its own through
    // the same native with its own index 1.
    ASSERT_TRUE(Load(1, L"v <- otherGetParameterValue(0, 1); t <- otherGetDamageTarget(0);"
                        L"id <- playerGetId(); mine <- otherGetParameterValue(1, 1);"));
    EXPECT_EQ(Root(1).getInt(L"v"), -40);
    EXPECT_EQ(Root(1).getInt(L"mine"), 7);
    EXPECT_EQ(Root(1).getInt(L"id"), 1);
    const float* t = Root(1).get(L"t").getVec3();
    ASSERT_NE(t, nullptr);
    // Before a frame the collision centre is the start position.
    EXPECT_EQ(t[0], 0.0f);
    EXPECT_EQ(t[1], 0.0f);
    EXPECT_EQ(t[2], 2.0f);
}

// Engine state decides the answers: the owner is set to 1 before the load so the owner query is
// true for player 1, and it is reset to kNoPlayer afterwards.
TEST_F(PlayerNatives, TheTimeStopNativesComeLast)
{
    ASSERT_TRUE(Load(0, L""));
    engine_.quiescenceOwner = 1;
    ASSERT_TRUE(Load(1, L"systemRequestQuiescenceMode(4); owner <- systemIsQuiesceneceOwner();"));
    // The request records which player asked and the frame count it gave.
    EXPECT_EQ(engine_.requestedQuiescenceOwner, 1u);
    EXPECT_EQ(engine_.requestedQuiescenceFrames, 4);
    EXPECT_TRUE(Root(1).getBool(L"owner"));
    engine_.quiescenceOwner = kw::kNoPlayer;
}

TEST_F(PlayerNatives, OwnGeometriesAndAnimationsAreUserPointers)
{
    // Animation names match without regard to case, and an unknown name falls back to the
    // geometry's default; playerAddCurrentAnimation leaves the current animation as it was.
    ASSERT_TRUE(Load(0,
                     L"g <- playerLoadGeometry(\"body\");\n"
                     L"none <- playerGetCurrentAnimation();\n"
                     L"walk <- playerGetAnimation(g, \"WALK\");\n"
                     L"fallback <- playerGetAnimation(g, \"absent\");\n"
                     L"playerSetCurrentAnimation(walk);\n"
                     L"same <- playerGetCurrentAnimation() == walk;\n"
                     L"last <- playerGetAnimationLastFrame(walk); loop <- playerGetAnimationLoopFrame(walk);\n"
                     L"defaultIsFallback <- playerGetAnimationDefault(g) == fallback;\n"
                     L"playerAddCurrentAnimation(fallback);\n"
                     L"stillWalk <- playerGetCurrentAnimation() == walk;\n"));
    const ScriptObject root = Root(0);
    // Before any animation is set, the current one reads as null.
    EXPECT_TRUE(root.get(L"none").isNull());
    EXPECT_EQ(root.get(L"g").type(), OT_USERPOINTER);
    EXPECT_EQ(root.get(L"walk").type(), OT_USERPOINTER);
    EXPECT_TRUE(root.getBool(L"same"));
    EXPECT_EQ(root.getInt(L"last"), 30);
    EXPECT_EQ(root.getInt(L"loop"), 30);  // min(last, loop + 1)
    EXPECT_TRUE(root.getBool(L"defaultIsFallback"));
    EXPECT_TRUE(root.getBool(L"stillWalk"));
    ASSERT_NE(players[0].currentAnimation, nullptr);
    // Asked for as "WALK", the animation's own name is "walk".
    EXPECT_STREQ(players[0].currentAnimation->name(), "walk");
}

// Hands player 0's entries to player 1's script as the values player 0's
// script holds, then lets player 1 use them.
TEST_F(PlayerNatives, HandlesOfAnotherPlayerAreRefused)
{
    struct Case {
        const wchar_t* call;
        const wchar_t* what;  // geometry or animation
        bool geometry;        // which of player 0's values is passed
    };
    const Case cases[] = {
        {L"playerGetAnimation(theirs, \"walk\")", L"geometry", true},
        {L"playerGetAnimationDefault(theirs)", L"geometry", true},
        {L"playerSetCurrentAnimation(theirs)", L"animation", false},
        {L"playerAddCurrentAnimation(theirs)", L"animation", false},
        {L"playerGetAnimationLastFrame(theirs)", L"animation", false},
        {L"playerGetAnimationLoopFrame(theirs)", L"animation", false},
        // A geometry is not an animation.
        {L"playerSetCurrentAnimation(theirs)", L"animation", true},
    };
    ASSERT_TRUE(Load(0, L"g <- playerLoadGeometry(\"body\"); a <- playerGetAnimationDefault(g);"));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.call << (c.geometry ? " geometry" : " animation"));
        // The foreign call sits in work, so it runs at the next frame, after "theirs" is planted.
        // Player 1 also has a geometry of its own, so the refusal is about ownership and not an
        // empty list.
        ASSERT_TRUE(Load(1, std::wstring(L"mine <- playerLoadGeometry(\"body\"); reached <- false;\n"
                                         L"function work() { ") +
                                c.call + L"; reached <- true; }"));
        const ScriptObject theirs = Root(0).get(c.geometry ? L"g" : L"a");
        ASSERT_EQ(theirs.type(), OT_USERPOINTER);
        // Player 0's raw pointer is pushed on player 1's VM, stored under "theirs" and popped,
        // leaving player 1's stack as it was.
        HSQUIRRELVM vm = players[1].script->vm().vm;
        sq_pushuserpointer(vm, theirs.handle()._unVal.pUserPointer);
        Root(1).setObject(L"theirs", ScriptObject::fromStackTop(vm));
        sq_pop(vm, 1);
        // The refused call must leave player 1's current animation untouched.
        const kw::Animation* before = players[1].currentAnimation;
        EXPECT_FALSE(Frame(1));
        EXPECT_FALSE(Root(1).getBool(L"reached"));
        // The message puts "an" before "animation" and "a" before "geometry", chosen here by the
        // first letter.
        EXPECT_NE(LastError().find(std::wstring(L"Script Error: not a") + (c.what[0] == L'a' ? L"n " : L" ") +
                                   c.what + L" of the player("),
                  std::wstring::npos)
            << LastError();
        EXPECT_EQ(players[1].currentAnimation, before);
    }
}

TEST_F(PlayerNatives, HandlesOfAnUnloadedGeometryAreRefused)
{
    ASSERT_TRUE(Load(0, L"g <- playerLoadGeometry(\"body\"); a <- playerGetAnimationDefault(g);\n"
                        L"function work() { playerSetCurrentAnimation(a); }"));
    // Reloading the script clears the geometries; the old values stay dead
    // even when a new geometry is loaded in their place.
    void* stale = Root(0).get(L"a").handle()._unVal.pUserPointer;
    // load() runs the script from scratch, so "a" now holds a fresh animation, over which the old
    // pointer is put back.
    players[0].load();
    HSQUIRRELVM vm = players[0].script->vm().vm;
    sq_pushuserpointer(vm, stale);
    // Overwriting "a" with the old pointer makes work use a handle from before the reload.
    Root(0).setObject(L"a", ScriptObject::fromStackTop(vm));
    sq_pop(vm, 1);
    // work passes the dead handle to playerSetCurrentAnimation, which ends the game.
    EXPECT_FALSE(Frame(0));
    EXPECT_NE(LastError().find(L"not an animation of the player("), std::wstring::npos);
}

}  // namespace
