// The computer opponent: button flags from the values a compiled brain
// script sets, brains that set nothing, the task latch, the read-only
// natives with their index checks, the bullet report, the order of two
// brains in one frame and the brain's own random numbers.
#include "fight/ControllerBrain.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fight/BulletManager.h"
#include "fight/BulletMotion.h"
#include "fight/Player.h"
#include "fight/Stage.h"
#include "fight/Unit.h"
#include "platform/zurRandom.h"
#include "tests/fight/FightFixture.h"
#include "tests/support/EndingError.h"
#include "tests/support/ScriptCompile.h"

namespace {

// The identity rotation given to queueSpawn; the bullet report test expects each bullet's forward
// vector to come back with z equal to 1.
const LQuat kIdentity = {0, 0, 0, 1};

// The engine with a stage and a bullet manager; brains in brain/<name>/ and
// the fighters of the harness. The task latch is on unless a test turns it
// off.
class Brain : public fighttest::FightersTest {
protected:
    void SetUp() override
    {
        // The base fixture runs first; the stage and bullet manager set up below go onto its
        // engine_.
        FightersTest::SetUp();
        engine_.stageFolder = Folder(L"stage/st1/");
        // One parameter define, so a player has exactly one parameter and index 1 is out of range
        // in IndicesOutOfRangeEndTheGame.
        engine_.playerParameterDefines = {{0, 0, 0, 0}};
        engine_.taskLatch = 1;
        // The move box in engine units; NativesSeePlayersAndStageInWorldUnits reads it back as
        // -10..10, -2..4 and -20..20, so 1024 engine units make one world unit.
        const int32_t box[6] = {-10240, -2048, -20480, 10240, 4096, 20480};
        std::memcpy(stage.moveBox, box, sizeof box);
        // The bullet box is far wider than the move box, enough for the report test's bullets at
        // up to 5 * 1024 along Z.
        const int32_t wide[6] = {-102400, -102400, -102400, 102400, 102400, 102400};
        std::memcpy(stage.bulletBox, wide, sizeof wide);
        // The engine's pointers are given the fixture's own members, so TearDown must release them
        // rather than let the engine delete them.
        engine_.stage.reset(&stage);
        engine_.bullets.reset(&manager);
        // Initialised only after the engine holds it, with the engine passed in.
        manager.init(&engine_);
    }
    void TearDown() override
    {
        // Bullets, players and brains go while the stage and manager are still attached to the
        // engine; the two release calls then hand those members back before the base teardown.
        manager.clear();
        UnloadPlayers();
        brains.clear();
        engine_.bullets.release();
        engine_.stage.release();
        FightersTest::TearDown();
    }

    // A brain of `name` (its "main" written from the source unless null) for
    // the player index, started.
    kw::ControllerBrain* NewBrain(const std::wstring& name, const wchar_t* source, uint32_t player = 0,
                                  int32_t level = 0, uint32_t recordKind = 0)
    {
        // Each name gets its own folder, which is why the looping tests number their brains (b0,
        // b1, ...).
        const std::wstring folder = L"brain/" + name + L"/";
        if (source)
            Write(folder + L"main.cnut", qvtest::CompileScript(source));
        // The constructor takes the record kind, engine, folder, level and player in that order;
        // the fixture's vector owns the brain until TearDown.
        brains.push_back(std::make_unique<kw::ControllerBrain>(recordKind, &engine_, Folder(folder), level, player));
        brains.back()->start();
        return brains.back().get();
    }

    // The refresh; false when it ended the game.
    static bool Refresh(kw::ControllerBrain* brain)
    {
        // EndsGame runs the refresh and reports whether it ended the game; the result is inverted
        // so that a normal refresh reads as true.
        return !qvtest::EndsGame([brain] { brain->refresh(); });
    }

    // Makes a string such as "101" from per-frame flags, so whole runs can be compared with a
    // case's text.
    static std::string Flags(const std::vector<bool>& flags)
    {
        std::string out;
        for (bool f : flags)
            out += f ? '1' : '0';
        return out;
    }

    kw::Stage stage;
    kw::BulletManager manager;
    std::vector<std::unique_ptr<kw::ControllerBrain>> brains;
};

TEST_F(Brain, FlagsFollowTheValuesOfThisAndThePreviousFrame)
{
    struct Case {
        std::vector<float> values;  // button 3, frame by frame
        const char* event;
        const char* held;
        const char* intr;
    };
    // From the table: a button is held from 0.5 up (0.49 is not) and has an event on the frame it
    // becomes held, with the first frame counted as following a 0. Intr is set only on a one-frame
    // jump: 0.005 to 1 and 0 to 0.995 set it, but 0.01 to 1 and 0 to 0.99 do not.
    const Case cases[] = {
        {{0.7f, 0.7f}, "10", "11", "00"},
        {{0.0f, 1.0f}, "01", "01", "01"},
        {{1.0f}, "1", "1", "1"},
        {{1.0f, 1.0f}, "10", "11", "10"},
        {{1.0f, 0.0f, 1.0f}, "101", "101", "101"},
        {{0.5f, 0.49f, 0.5f}, "101", "101", "000"},
        {{0.005f, 1.0f}, "01", "01", "01"},
        {{0.01f, 1.0f}, "01", "01", "00"},
        {{0.0f, 0.99f}, "01", "01", "00"},
        {{0.0f, 0.995f}, "01", "01", "01"},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::wstring list;
        for (float v : c.values)
            list += std::to_wstring(v) + L", ";
        SCOPED_TRACE(testing::Message() << list);
        // The script keeps its frame counter in the root table and suspends after each value, so
        // each refresh consumes exactly one entry of the list.
        const std::wstring source = L"values <- [" + list +
                                    L"]; frame <- 0;\n"
                                    L"function work() { for (;;) { ctrlSetValue(3, values[frame]); ++frame; suspend(); } }";
        kw::ControllerBrain* brain = NewBrain(L"b" + std::to_wstring(n++), source.c_str());
        std::vector<bool> event, held, intr;
        for (float v : c.values) {
            ASSERT_TRUE(Refresh(brain));
            EXPECT_EQ(brain->value[3], v);
            event.push_back(brain->event[3]);
            held.push_back(brain->status[3]);
            intr.push_back(brain->intr[3]);
            // Only button 3 is ever set, so every other button's flags must stay clear on every
            // frame.
            for (uint32_t i = 0; i < kControllerButtons; ++i) {
                if (i != 3) {
                    EXPECT_FALSE(brain->event[i] || brain->status[i] || brain->intr[i]) << i;
                }
            }
        }
        EXPECT_EQ(Flags(event), c.event);
        EXPECT_EQ(Flags(held), c.held);
        EXPECT_EQ(Flags(intr), c.intr);
    }
}

TEST_F(Brain, ABrainThatSetsNothingReleasesEveryButton)
{
    struct Case {
        const wchar_t* name;
        const wchar_t* source;  // null: no "main"
    };
    const Case cases[] = {
        {L"idle", L"function work() { for (;;) suspend(); }"},
        // Values set outside "work" are cleared before each step.
        {L"early", L"ctrlSetValue(1, 1.0); function init() { ctrlSetValue(2, 1.0); }"},
        {L"absent", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name);
        kw::ControllerBrain* brain = NewBrain(c.name, c.source);
        for (int frame = 0; frame < 3; ++frame) {
            // Whatever the flags held before, the refresh decides them.
            for (uint32_t i = 0; i < kControllerButtons; ++i) {
                // Every flag is set to true and every value to 1 before the refresh, so a refresh
                // that left the flags untouched would fail the checks below.
                brain->event[i] = brain->status[i] = brain->intr[i] = true;
                brain->value[i] = 1.0f;
            }
            ASSERT_TRUE(Refresh(brain));
            for (uint32_t i = 0; i < kControllerButtons; ++i) {
                EXPECT_FALSE(brain->event[i] || brain->status[i] || brain->intr[i]) << frame << " " << i;
                EXPECT_EQ(brain->value[i], 0.0f) << frame << " " << i;
            }
        }
    }
    // None of the three cases, including the brain with no "main", reports an error.
    EXPECT_TRUE(reports_->errors().empty());
}

TEST_F(Brain, WithTheTaskLatchOffTheFlagsStayAndAreRecordedAgain)
{
    kw::ControllerBrain* brain =
        NewBrain(L"b", L"steps <- 0; function work() { for (;;) { ++steps; ctrlSetValue(0, 1.0); suspend(); } }", 0,
                 0, kRecordButtons);
    // The latch is on here, so the script steps once and presses button 0.
    ASSERT_TRUE(Refresh(brain));
    EXPECT_TRUE(brain->event[0]);
    // With the latch off, the next two refreshes do not step the script (steps stays 1), yet the
    // flags from the first frame remain and each refresh still records a frame, giving three in
    // all.
    engine_.taskLatch = 0;
    ASSERT_TRUE(Refresh(brain));
    ASSERT_TRUE(Refresh(brain));
    EXPECT_TRUE(brain->event[0]);
    EXPECT_TRUE(brain->intr[0]);
    EXPECT_EQ(brain->script->getRootTable().getInt(L"steps"), 1);
    EXPECT_EQ(brain->recordedFrames(), 3u);
    engine_.taskLatch = 1;
    // With the latch on again, the script steps and sets 1.0 again. Because the previous recorded
    // value was already 1.0, there is no new event, but the button still counts as held.
    ASSERT_TRUE(Refresh(brain));
    EXPECT_FALSE(brain->event[0]);  // still held from the first frame
    EXPECT_TRUE(brain->status[0]);
    EXPECT_EQ(brain->recordedFrames(), 4u);
}

TEST_F(Brain, NativesSeePlayersAndStageInWorldUnits)
{
    const int32_t start0[3] = {1024, 0, -2048};
    SetUpPlayer(0,
                L"local g = playerLoadGeometry(\"body\");"
                L"playerSetCurrentAnimation(playerGetAnimationDefault(g));"
                L"playerSetRot(90); playerSetParameterValue(0, 33);",
                new ControllerNone(0), start0);
    // The step and postMove give player 0 the movement cylinder that playerGetCollMove reads
    // below.
    players[0].step();  // the movement cylinder of the model
    players[0].postMove();
    // The brain belongs to player 1 at level 7 and reads player 0. brainGetLevel and
    // brainGetPlayerId must report those constructor arguments.
    kw::ControllerBrain* brain = NewBrain(L"b",
                                          L"function work() {\n"
                                          L"  ::level <- brainGetLevel(); ::id <- brainGetPlayerId();\n"
                                          L"  ::name <- playerGetName(0); ::value <- playerGetParameterValue(0, 0);\n"
                                          L"  ::coll <- playerGetCollMove(0); ::pos <- playerGetPos(0);\n"
                                          L"  ::rot <- playerGetRot(0); ::target <- playerGetDamageTarget(0);\n"
                                          L"  ::box <- stageGetCollMove();\n"
                                          L"}\n",
                                          1, 7);
    ASSERT_TRUE(Refresh(brain));
    const ScriptObject root = brain->script->getRootTable();
    EXPECT_EQ(root.getInt(L"level"), 7);
    EXPECT_EQ(root.getInt(L"id"), 1);
    EXPECT_EQ(std::wstring(root.getString(L"name")), std::wstring(players[0].folder));
    // The name is the player's folder path, whose last seven characters are "chr/p0/".
    EXPECT_EQ(std::wstring(root.getString(L"name")).substr(std::wstring(players[0].folder).size() - 7), L"chr/p0/");
    EXPECT_EQ(root.getInt(L"value"), 33);
    const ScriptObject coll = root.get(L"coll");
    EXPECT_EQ(coll.getFloat(L"radius"), 0.5f);
    EXPECT_EQ(coll.getFloat(L"top"), 2.25f);
    EXPECT_EQ(coll.getFloat(L"bottom"), -0.125f);
    const float* pos = root.get(L"pos").getVec3();
    ASSERT_NE(pos, nullptr);
    // start0 = {1024, 0, -2048} in engine units reads back as (1, 0, -2) world units.
    EXPECT_EQ(pos[0], 1.0f);
    EXPECT_EQ(pos[1], 0.0f);
    EXPECT_EQ(pos[2], -2.0f);
    // The rotation comes back as 1608 times 0.05595291 rather than exactly 90, so it is compared
    // with EXPECT_FLOAT_EQ.
    EXPECT_FLOAT_EQ(root.getFloat(L"rot"), 1608 * 0.05595291f);
    const float* target = root.get(L"target").getVec3();
    ASSERT_NE(target, nullptr);
    for (int a = 0; a < 3; ++a)
        EXPECT_EQ(target[a], kw::fromUnit(players[0].collisionCentre[a])) << a;
    const ScriptObject box = root.get(L"box");
    const wchar_t* keys[6] = {L"minX", L"minY", L"minZ", L"maxX", L"maxY", L"maxZ"};
    const float expected[6] = {-10, -2, -20, 10, 4, 20};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(box.getFloat(keys[i]), expected[i]) << i;
    EXPECT_TRUE(reports_->errors().empty());
}

TEST_F(Brain, IndicesOutOfRangeEndTheGame)
{
    const int32_t origin[3] = {0, 0, 0};
    // Only player 0 exists, so player index 1 is already out of range, as are 2, 3 and -1.
    SetUpPlayer(0, L"", new ControllerNone(0), origin);
    struct Case {
        const wchar_t* call;
        const wchar_t* message;
    };
    // Buttons run 0 to 15, so 16 and -1 fail. Parameter index 1 fails because SetUp defines only
    // one parameter.
    const Case cases[] = {
        {L"ctrlSetValue(16, 1.0)", L"[] Script Error: button index out of range(16)"},
        {L"ctrlSetValue(-1, 1.0)", L"[] Script Error: button index out of range(-1)"},
        {L"playerGetName(2)", L"[] Script Error: player index out of range(2)"},
        {L"playerGetName(1)", L"[] Script Error: player index out of range(1)"},  // absent
        {L"playerGetParameterValue(0, 1)", L"[] Script Error: parameter index out of range(1)"},
        {L"playerGetParameterValue(-1, 0)", L"[] Script Error: player index out of range(-1)"},
        {L"playerGetCollMove(1)", L"[] Script Error: player index out of range(1)"},
        {L"playerGetPos(3)", L"[] Script Error: player index out of range(3)"},
        {L"playerGetRot(1)", L"[] Script Error: player index out of range(1)"},
        {L"playerGetDamageTarget(1)", L"[] Script Error: player index out of range(1)"},
        {L"bulletGetReport(1)", L"[] Script Error: player index out of range(1)"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.call);
        const std::wstring source =
            std::wstring(L"reached <- false; function work() { ") + c.call + L"; ::reached <- true; }";
        kw::ControllerBrain* brain = NewBrain(L"b" + std::to_wstring(n++), source.c_str());
        // Each bad call must end the game with exactly this message.
        EXPECT_EQ(qvtest::EndingError([brain] { brain->refresh(); }), c.message);
        // The error stops work before the next statement, so reached stays false.
        EXPECT_FALSE(brain->script->getRootTable().getBool(L"reached"));
    }
}

// A replay runs no brain, so whatever a brain did to the fight would be
// missing from it. Every native of the fighting engine's scripts that writes
// the fight ends the game from a brain, before it changes anything: the
// common writer with its own error, the writers of the other scripts because
// a brain does not have them.
TEST_F(Brain, NativesThatWriteTheFightEndTheGame)
{
    const int32_t origin[3] = {0, 0, 0};
    SetUpPlayer(0, L"", new ControllerNone(0), origin);
    // Two system parameters, the first set to 7. After each case, the checks confirm that the
    // count, this value, quit and taskEnable are unchanged.
    engine_.setSystemParameterCount(2);
    engine_.systemParameters[0].value = 7;
    struct Case {
        const wchar_t* call;
        const wchar_t* message;  // null: any script error
    };
    const Case cases[] = {
        {L"systemSetParameterValue(0, 5)",
         L"[] Script Error: systemSetParameterValue writes the fight(read-only script)"},
        {L"systemSetParameterValue(9, 5)",
         L"[] Script Error: systemSetParameterValue writes the fight(read-only script)"},
        {L"systemSetParameterCount(4)", nullptr},
        {L"systemSetParameterDefine(0, 0, 1, 0)", nullptr},
        {L"playerSetParameterValue(0, 0, 3)", nullptr},
        {L"playerSetParameterCount(4)", nullptr},
        {L"playerMove(Vec3(1, 0, 0))", nullptr},
        {L"bulletAdd(0, {})", nullptr},
        {L"systemClearRuntimeResources()", nullptr},
        {L"systemSetTaskEnable(false)", nullptr},
        {L"systemRequestExit()", nullptr},
        {L"globalSetIntegerParameterValue(0, 1)", nullptr},
        {L"systemDefineScoretip(0, {})", nullptr},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.call);
        const std::wstring source =
            std::wstring(L"reached <- false; function work() { ") + c.call + L"; ::reached <- true; }";
        kw::ControllerBrain* brain = NewBrain(L"w" + std::to_wstring(n++), source.c_str());
        const std::wstring error = qvtest::EndingError([brain] { brain->refresh(); });
        // Cases without a message accept any ending error, because those natives are not available
        // to a brain and the error text is not fixed here.
        if (c.message)
            EXPECT_EQ(error, c.message);
        else
            EXPECT_FALSE(error.empty()) << "the call did not end the game";
        EXPECT_FALSE(brain->script->getRootTable().getBool(L"reached"));
        EXPECT_EQ(engine_.systemParameters.size(), 2u);
        EXPECT_EQ(engine_.systemParameters[0].value, 7);
        EXPECT_EQ(engine_.quit, 0);
        EXPECT_EQ(engine_.taskEnable, 1);
    }
    // Reading stays open.
    kw::ControllerBrain* reader =
        NewBrain(L"r", L"function work() { ::seen <- systemGetParameterValue(0); }");
    ASSERT_TRUE(Refresh(reader));
    EXPECT_EQ(reader->script->getRootTable().getInt(L"seen"), 7);
}

TEST_F(Brain, TheBulletReportListsTheNearestOpposingBulletsFirst)
{
    const int32_t origin[3] = {0, 0, 0};
    SetUpPlayer(0, L"", new ControllerNone(0), origin);
    kw::ControllerBrain* brain = NewBrain(L"b", L"function work() { for (;;) { ::report <- bulletGetReport(0); suspend(); } }");
    // With no bullets, the report has a count of 0 and empty data.
    ASSERT_TRUE(Refresh(brain));
    {
        const ScriptObject report = brain->script->getRootTable().get(L"report");
        EXPECT_EQ(report.getInt(L"count"), 0);
        EXPECT_EQ(report.get(L"data").size(), 0);
    }

    // Player 1's bullets straight ahead at 3, 2, 5, 4 and 1 world units.
    kw::BulletType* type = manager.defineType(1, L"", L"", 0, 0, 0, 0, 5);
    auto motion = std::make_unique<kw::BulletMotion>();
    motion->type = type;
    kw::BulletMotion* m = manager.addMotion(std::move(motion));
    for (int32_t z : {3, 2, 5, 4, 1}) {
        const int32_t at[3] = {0, 0, z * 1024};
        const int32_t none[3] = {0, 0, 0};
        // Each spawn is queued at z * 1024 engine units (z world units) and does not appear until
        // manager.update() runs.
        ASSERT_TRUE(manager.queueSpawn(kIdentity, m, 0, at, 0, none, 1.0f));
    }
    manager.update();
    for (kw::Bullet* b : manager.active(1))
        b->spheres.bound.radius = 512;  // bullets without a model have none
    ASSERT_TRUE(Refresh(brain));
    const ScriptObject report = brain->script->getRootTable().get(L"report");
    // Five bullets exist but only four are reported: those at 1 to 4, nearest first, so the one at
    // 5 is left out.
    ASSERT_EQ(report.getInt(L"count"), 4);
    const ScriptObject data = report.get(L"data");
    // Four entries per bullet: position, forward vector, a float and a value equal to the distance
    // from player 0 at the origin.
    ASSERT_EQ(data.size(), 16);
    for (int32_t k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        // Entry k is the bullet at k + 1 world units, so both its position z and its fourth value
        // equal k + 1.
        const float* position = data.getAt(4 * k).getVec3();
        const float* forward = data.getAt(4 * k + 1).getVec3();
        ASSERT_NE(position, nullptr);
        ASSERT_NE(forward, nullptr);
        EXPECT_EQ(position[2], float(k + 1));
        EXPECT_EQ(forward[2], 1.0f);
        EXPECT_EQ(data.getFloatAt(4 * k + 2), 0.0f);  // a motion without moves
        EXPECT_EQ(data.getFloatAt(4 * k + 3), float(k + 1));
    }
}

TEST_F(Brain, EachBrainHasItsOwnContextAndPlayerZerosRunsFirst)
{
    // Player 0 counts its frames in its parameter; each brain keeps its own
    // count and notes what it sees of player 0's parameter.
    const wchar_t* brainSource =
        L"steps <- 0; seen <- [];\n"
        L"function work() { for (;;) { ++steps; seen.append(playerGetParameterValue(0, 0)); suspend(); } }";
    const wchar_t* playerSource =
        L"function work() { for (local f = 1;; ++f) { playerSetParameterValue(0, f); suspend(); } }";
    // Both brains read the same folder, but each must get its own script context.
    kw::ControllerBrain* brain0 = new kw::ControllerBrain(0, &engine_, Folder(L"brain/same/"), 0, 0);
    kw::ControllerBrain* brain1 = new kw::ControllerBrain(0, &engine_, Folder(L"brain/same/"), 0, 1);
    Write(L"brain/same/main.cnut", qvtest::CompileScript(brainSource));
    const int32_t origin[3] = {0, 0, 0};
    // Each brain is player 0's or player 1's controller, passed to SetUpPlayer and started
    // afterwards.
    SetUpPlayer(0, playerSource, brain0, origin);
    SetUpPlayer(1, playerSource, brain1, origin);
    brain0->start();
    brain1->start();
    for (int frame = 0; frame < 3; ++frame) {
        // Player 0 steps before player 1 in each frame, and each player's step refreshes its
        // brain.
        for (kw::Player& p : players) {
            p.step();
            p.postMove();
        }
    }
    EXPECT_NE(brain0->script, brain1->script);
    const ScriptObject seen0 = brain0->script->getRootTable().get(L"seen");
    const ScriptObject seen1 = brain1->script->getRootTable().get(L"seen");
    EXPECT_EQ(brain0->script->getRootTable().getInt(L"steps"), 3);
    EXPECT_EQ(brain1->script->getRootTable().getInt(L"steps"), 3);
    ASSERT_EQ(seen0.size(), 3);
    ASSERT_EQ(seen1.size(), 3);
    for (int32_t i = 0; i < 3; ++i) {
        // Brain 0 runs before player 0's script sets this frame's count, so it sees i. Brain 1
        // runs after that, so it sees i + 1.
        EXPECT_EQ(seen0.getIntAt(i), i) << i;      // before player 0's script
        EXPECT_EQ(seen1.getIntAt(i), i + 1) << i;  // after it
    }
}

}  // namespace

TEST_F(Brain, ItsRandomNumbersComeFromItsOwnGeneratorSeededByTheFight)
{
    // Each frame the brain draws one number of each kind and keeps them.
    const wchar_t* source =
        L"drawn <- [];\n"
        L"function work() { for (;;) {\n"
        L"    drawn.append(commonGetRandomRange(0, 999)); drawn.append(commonGetRandomValue()); suspend(); } }";
    // Eight refreshes, each drawing one integer and one float, give 16 numbers.
    auto draws = [&](const std::wstring& name, uint32_t player) {
        kw::ControllerBrain* brain = NewBrain(name, source, player);
        for (int frame = 0; frame < 8; ++frame)
            EXPECT_TRUE(Refresh(brain));
        const ScriptObject drawn = brain->script->getRootTable().get(L"drawn");
        std::vector<float> out;
        for (int32_t i = 0; i < drawn.size(); i += 2) {
            out.push_back(float(drawn.getIntAt(i)));
            out.push_back(drawn.getFloatAt(i + 1));
        }
        return out;
    };
    engine_.setRandomSeed(4242);
    const std::vector<float> first = draws(L"a", 0);
    ASSERT_EQ(first.size(), 16u);
    // The draws are not all equal, so they are not a constant.
    EXPECT_NE(std::count(first.begin(), first.end(), first[0]), 16) << "the numbers vary";

    // The fight's generator drew nothing: a replay, which runs no brain,
    // draws the same numbers for the fight.
    ZurRandom* fresh = zurRandomCreate(4242);
    // After the brain's draws, the engine's generator is still in step with a fresh one on the
    // same seed, so the brain's draws did not advance it.
    EXPECT_EQ(zurRandomNext(engine_.random), zurRandomNext(fresh));
    std::free(fresh);

    // The same seed and player give the same opponent; the other player's
    // brain and another seed draw otherwise.
    engine_.setRandomSeed(4242);
    EXPECT_EQ(draws(L"b", 0), first);
    EXPECT_NE(draws(L"c", 1), first);
    engine_.setRandomSeed(4243);
    EXPECT_NE(draws(L"d", 0), first);
}
