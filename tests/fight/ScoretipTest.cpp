/*
 * Tests the scoretip manager, which keeps two pools of flying markers per definition, one for each
 * player. A tip launches, waits and then homes on a target, and on arrival it adds the
 * definition's notify list to the owning player's parameters. The first fixture builds definitions
 * by hand and calls step with explicit targets and parameter tables, so each phase and edge case
 * can be driven frame by frame. The second fixture drives the system-script natives over a whole
 * System. It loads a real model and counts indexed draws through a patched Direct3D device slot.
 * The cases cover capacity, phase timing, the arrival rule, slot compaction, reading definition
 * tables, error reports, seed determinism, launch velocity and drawing.
 */
#include "fight/Scoretip.h"

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <windows.h>
#include <d3d9.h>

#include "SystemFixture.h"
#include "app/ScriptContext.h"
#include "base/LExceptGame.h"
#include "fight/KwEngine.h"
#include "fight/Player.h"
#include "fight/SystemNatives.h"
#include "graphics3d/L3DRenderer.h"
#include "platform/zurReport.h"
#include "tests/support/ReportCapture.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/ScriptCompile.h"
#include "tests/support/SlotPatch.h"

namespace {

// Default targets 1000 units away on x for each player, far enough that no tip arrives while a
// test steps the manager.
const float kFar[2][3] = {{1000, 0, 0}, {-1000, 0, 0}};

class ScoretipTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The engine is attached with no System here; the natives fixture below attaches a real
        // one.
        kw::Engine::attach(nullptr, &engine);
        // A fixed seed makes the random launch directions repeat from run to run.
        engine.setRandomSeed(1234);
        // Scripts compiled into the scratch folder are found through this interned folder.
        engine.currentSystemFolder = engine.scripts->internFolder(scratch.path().c_str());
        // Spawning reads only whether a player is there; these stand in for
        // the two players of a fight.
        engine.players[0] = reinterpret_cast<kw::Player*>(&standIn[0]);
        engine.players[1] = reinterpret_cast<kw::Player*>(&standIn[1]);
        // Eight parameters per player keep index 5, the one the notify list below uses, in range.
        parameters[0].resize(8);
        parameters[1].resize(8);
    }
    void TearDown() override
    {
        // The players are cleared before the script contexts and interned scripts are released.
        engine.players[0] = engine.players[1] = nullptr;
        contexts.clear();
        engine.scripts->clear();
    }

    // One model-less definition: capacity slots per pool.
    kw::ScoretipDefine& define(uint32_t capacity, int32_t launchSpan, float launchSpeed, int32_t waitSpan,
                               float homingSpeed)
    {
        // The case loops below call this once per case and expect each call to start from empty
        // pools.
        manager.setDefineCount(1);
        kw::ScoretipDefine& d = manager.defines[0];
        d.capacity = capacity;
        d.pool[0].resize(capacity);
        d.pool[1].resize(capacity);
        // An arrival adds 10 to parameter 5 of the owning player, and the {-1, 0} entry ends the
        // list.
        d.notifyList = {{5, 10}, {-1, 0}};
        d.launchSpan = launchSpan;
        d.launchSpeed = launchSpeed;
        // Launch heights run from launchYMin over launchYRange, here 0.5 to 1.5.
        d.launchYMin = 0.5f;
        d.launchYRange = 1.0f;
        d.waitSpan = waitSpan;
        d.homingSpeed = homingSpeed;
        return d;
    }

    void step(const float targets[2][3] = kFar)
    {
        // Arrivals write into these per-player vectors, which stand in for the players' own
        // parameters.
        std::vector<kw::Parameter>* tables[2] = {&parameters[0], &parameters[1]};
        manager.step(targets, tables);
    }

    // The root table of a script run from source (body only).
    ScriptObject table(const wchar_t* source, const wchar_t* name)
    {
        // The source is compiled into t.cnut in the scratch folder, and loadFile is given the path
        // without its extension.
        scratch.write(L"t.cnut", qvtest::CompileScript(source));
        // Each context is kept until TearDown so the returned ScriptObject stays valid.
        contexts.push_back(std::make_unique<ScriptContext>(*engine.scripts));
        contexts.back()->loadFile((scratch.path() + L"t").c_str(), nullptr, nullptr, false);
        return contexts.back()->getRootTable().get(name);
    }

    qvtest::ReportCapture reports;
    qvtest::ScratchDir scratch{L"scoretip"};
    kw::Engine engine;
    kw::ScoretipManager manager{&engine};
    std::vector<kw::Parameter> parameters[2];
    // Only the addresses of these ints are used, as non-null player pointers.
    int standIn[2] = {};
    std::vector<std::unique_ptr<ScriptContext>> contexts;
};

// Spawn positions are integers; the later test stores collision centres as float centres times
// 1024 in the same kind of field.
const int32_t kOrigin[3] = {0, 0, 0};

TEST_F(ScoretipTest, FullPoolDropsFurtherSpawns)
{
    // With capacity 3, the fourth spawn finds no free slot and is dropped without a report.
    kw::ScoretipDefine& d = define(3, 10, 0.1f, 10, 0.5f);
    for (int i = 0; i < 4; ++i)
        manager.spawn(0, 1, kOrigin);
    EXPECT_EQ(d.liveCount[1], 3u);
    EXPECT_EQ(d.liveCount[0], 0u);
}

// The launch phase moves a tip for span frames, and a span of 0 still moves it once. After that
// the tip sits in the wait phase, since waitSpan 100 outlasts the 30 frames.
TEST_F(ScoretipTest, LaunchLastsItsSpanAndAtLeastOneFrame)
{
    struct Case {
        int32_t span;
        int moving;
    };
    const Case cases[] = {{10, 10}, {1, 1}, {0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.span);
        kw::ScoretipDefine& d = define(1, c.span, 0.25f, 100, 0.5f);
        manager.spawn(0, 0, kOrigin);
        int moved = 0;
        for (int frame = 0; frame < 30; ++frame) {
            // The position is copied first, because `after` points into the live slot that step
            // changes.
            float before[3] = {d.pool[0][0].position[0], d.pool[0][0].position[1], d.pool[0][0].position[2]};
            step();
            const float* after = d.pool[0][0].position;
            if (after[0] != before[0] || after[1] != before[1] || after[2] != before[2])
                ++moved;
        }
        EXPECT_EQ(moved, c.moving);
        EXPECT_EQ(d.pool[0][0].step, kw::Scoretip::kWait);
    }
}

TEST_F(ScoretipTest, HomingArrivesWhenTheSpeedCoversTheSquaredDistance)
{
    struct Case {
        float distance;
        bool arrives;
        float left;  // distance after the frame
    };
    // 0.6 * 0.6 = 0.36 is within 0.5 although 0.6 is not.
    const Case cases[] = {{0.6f, true, 0.0f}, {0.8f, false, 0.3f}, {2.0f, false, 1.5f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.distance);
        // Launch and wait are one frame each and launch speed is 0, but the tip is forced into
        // homing below anyway.
        kw::ScoretipDefine& d = define(1, 1, 0.0f, 1, 0.5f);
        // Cleared per case, since an earlier arriving case added 10 here.
        parameters[0][5].value = 0;
        manager.spawn(0, 0, kOrigin);
        kw::Scoretip& tip = d.pool[0][0];
        tip.step = kw::Scoretip::kHoming;
        tip.position[0] = tip.position[1] = tip.position[2] = 0.0f;
        const float targets[2][3] = {{0, 0, c.distance}, {0, 0, 0}};
        // Case 0.8: 0.64 is over 0.5, so the tip moves 0.5 and 0.3 is left. Case 2.0: 4.0 is over
        // 0.5, so 1.5 is left.
        step(targets);
        EXPECT_EQ(d.liveCount[0], c.arrives ? 0u : 1u);
        EXPECT_EQ(parameters[0][5].value, c.arrives ? 10 : 0);
        if (!c.arrives) {
            EXPECT_NEAR(c.distance - tip.position[2], c.left, 1e-6f);
        }
    }
}

// When slot 0 arrives, the last live tip (slot 2) is moved into slot 0 and the live count drops
// from 3 to 2. The moved tip is still stepped in the same frame.
TEST_F(ScoretipTest, ArrivalMovesTheLastFlyingIntoTheSlotAndStepsIt)
{
    kw::ScoretipDefine& d = define(3, 1, 0.0f, 50, 0.5f);
    for (int i = 0; i < 3; ++i)
        manager.spawn(0, 0, kOrigin);
    // Slot 0 is about to arrive; the others wait, told apart by position.
    const float target[3] = {0, 0, 0};
    for (int k = 0; k < 3; ++k) {
        // All start at frame 0, so a frame of 1 afterwards shows a slot was stepped; x positions
        // 0, 10 and 20 tell the slots apart.
        d.pool[0][k].step = k == 0 ? kw::Scoretip::kHoming : kw::Scoretip::kWait;
        d.pool[0][k].frame = 0;
        d.pool[0][k].position[0] = 10.0f * k;
    }
    // 0.1 from the target gives 0.01 squared, which is within homing speed 0.5, so slot 0 arrives.
    d.pool[0][0].position[0] = 0.1f;
    const float targets[2][3] = {{target[0], target[1], target[2]}, {0, 0, 0}};
    step(targets);
    ASSERT_EQ(d.liveCount[0], 2u);
    EXPECT_EQ(d.pool[0][0].position[0], 20.0f);
    EXPECT_EQ(d.pool[0][0].frame, 1) << "the moved one is stepped in the same frame";
    EXPECT_EQ(d.pool[0][1].position[0], 10.0f);
    EXPECT_EQ(d.pool[0][1].frame, 1);
    EXPECT_EQ(parameters[0][5].value, 10);
}

// The delta is clamped into [min, max] when a range is defined: 95 + 10 becomes 100, and -20 + 10
// becomes 0. With min and max both 0 nothing is clamped, so 95 + 10 stays 105.
TEST_F(ScoretipTest, ArrivalAddsTheNotifyListClampedWhenRanged)
{
    struct Case {
        const char* name;
        int32_t min, max, value;
        int32_t want;
    };
    const Case cases[] = {{"ranged", 0, 100, 95, 100}, {"unranged", 0, 0, 95, 105}, {"below", 0, 100, -20, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Homing speed 100 covers any distance here, so the tip arrives within the three steps
        // below.
        kw::ScoretipDefine& d = define(1, 1, 0.0f, 1, 100.0f);
        parameters[1][5].define(c.min, c.max, 0);
        parameters[1][5].value = c.value;
        manager.spawn(0, 1, kOrigin);
        const float home[2][3] = {{0, 0, 1}, {0, 0, 1}};
        for (int i = 0; i < 3 && d.liveCount[1]; ++i)
            step(home);
        EXPECT_EQ(d.liveCount[1], 0u);
        EXPECT_EQ(parameters[1][5].value, c.want);
        // Only the owning player, here player 1, is paid.
        EXPECT_EQ(parameters[0][5].value, 0);
    }
}

// define reads notifyPlayers as index/delta pairs up to an index of -1. From step0 it reads the
// launch span, speed and y bounds, from step1 the wait span and from step2 the homing speed; count
// gives the capacity. Missing keys read as 0, and a missing notify list reads as the terminator
// alone.
TEST_F(ScoretipTest, DefinitionReadsItsTable)
{
    // The pairs are (1, 3) and then (-1, 0), which ends the list, so the (2, 4) after it is never
    // read.
    ScriptObject t = table(L"def <- { geometryName = \"tip\", count = 0, notifyPlayers = [1, 3, -1, 0, 2, 4],"
                           L" step0 = { span = 7, speed = 0.25, yMin = 0.5, yMax = 2.0 },"
                           L" step1 = { span = 4 }, step2 = { speed = 0.75 } };"
                           L"bare <- { geometryName = \"tip\", count = 0 };",
                           L"def");
    manager.setDefineCount(2);
    manager.define(1, t);
    const kw::ScoretipDefine& d = manager.defines[1];
    ASSERT_EQ(d.notifyList.size(), 2u);
    EXPECT_EQ(d.notifyList[0].index, 1);
    EXPECT_EQ(d.notifyList[0].delta, 3);
    EXPECT_EQ(d.notifyList[1].index, -1);
    EXPECT_EQ(d.launchSpan, 7);
    EXPECT_EQ(d.launchSpeed, 0.25f);
    EXPECT_EQ(d.launchYMin, 0.5f);
    // The range is yMax minus yMin: 2.0 - 0.5 = 1.5.
    EXPECT_EQ(d.launchYRange, 1.5f);
    EXPECT_EQ(d.waitSpan, 4);
    EXPECT_EQ(d.homingSpeed, 0.75f);
    EXPECT_EQ(d.capacity, 0u);

    manager.define(0, contexts.back()->getRootTable().get(L"bare"));
    const kw::ScoretipDefine& bare = manager.defines[0];
    ASSERT_EQ(bare.notifyList.size(), 1u);
    EXPECT_EQ(bare.notifyList[0].index, -1);
    EXPECT_EQ(bare.launchSpan, 0);
    EXPECT_EQ(bare.homingSpeed, 0.0f);
    // A definition without slots never spawns.
    manager.spawn(0, 0, kOrigin);
    EXPECT_EQ(bare.liveCount[0], 0u);
    EXPECT_TRUE(reports.errors().empty());
}

// A negative count or an index outside the table reports the message and throws LExceptGame.
// Definition 0 stays as it was: its waitSpan stays 5 and never takes the span 9 of the "negative"
// table.
TEST_F(ScoretipTest, BadCountsAndIndicesOfDefinitionsAreScriptErrors)
{
    struct Case {
        const char* name;
        int32_t index;
        const wchar_t* key;
        const wchar_t* message;
    };
    const Case cases[] = {
        {"negative count", 0, L"negative", L"[] Script Error: scoretip count out of range(-1)"},
        {"index past the table", 2, L"fine", L"[] Script Error: scoretip define index out of range(2)"},
        {"negative index", -1, L"fine", L"[] Script Error: scoretip define index out of range(-1)"},
    };
    ScriptObject root = table(L"negative <- { geometryName = \"tip\", count = -1, step1 = { span = 9 } };"
                              L"fine <- { geometryName = \"tip\", count = 0 };",
                              L"fine");
    // The whole root table is kept so that each case can look up its own key.
    root = contexts.back()->getRootTable();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        manager.setDefineCount(2);
        manager.defines[0].waitSpan = 5;
        reports.clear();
        EXPECT_THROW(manager.define(c.index, root.get(c.key)), LExceptGame);
        EXPECT_EQ(reports.lastError(), c.message);
        EXPECT_EQ(manager.defines[0].waitSpan, 5) << "the old definition stands";
    }
}

// Spawns are dropped without a report when the definition index is outside the table, the player
// is not 0 or 1, or that player is absent.
TEST_F(ScoretipTest, SpawnsWithoutDefinitionOrPlayerAreDropped)
{
    kw::ScoretipDefine& d = define(2, 1, 0.0f, 1, 0.5f);
    manager.spawn(1, 0, kOrigin);   // an erase list older than the table
    manager.spawn(-1, 0, kOrigin);
    manager.spawn(0, 2, kOrigin);   // no such player
    manager.spawn(0, -1, kOrigin);
    engine.players[1] = nullptr;    // a fight of one player
    manager.spawn(0, 1, kOrigin);
    EXPECT_EQ(d.liveCount[0], 0u);
    EXPECT_EQ(d.liveCount[1], 0u);
    // The one player's scoretips still fly and arrive.
    manager.spawn(0, 0, kOrigin);
    // A null table for the missing player is accepted. With launch speed 0, the tip stays on its
    // target at the origin and arrives within five steps.
    std::vector<kw::Parameter>* tables[2] = {&parameters[0], nullptr};
    const float targets[2][3] = {{0, 0, 0}, {0, 0, 0}};
    for (int i = 0; i < 5; ++i)
        manager.step(targets, tables);
    EXPECT_EQ(d.liveCount[0], 0u);
    EXPECT_EQ(parameters[0][5].value, 10);
    EXPECT_TRUE(reports.errors().empty());
}

// The same seed must give exactly the same positions frame by frame, and another seed must change
// them.
TEST_F(ScoretipTest, OneSeedGivesOneFlight)
{
    auto flight = [this](uint32_t seed) {
        engine.setRandomSeed(seed);
        kw::ScoretipDefine& d = define(4, 6, 0.3f, 3, 0.2f);
        const int32_t from[3] = {1024, 2048, -512};
        std::vector<float> path;
        for (int frame = 0; frame < 20; ++frame) {
            // Spawns alternate between the players on frames 0 to 3, two tips per pool.
            if (frame < 4)
                manager.spawn(0, frame & 1, from);
            const float targets[2][3] = {{2, 1, 0}, {-2, 1, 0}};
            step(targets);
            for (int j = 0; j < 2; ++j)
                for (uint32_t k = 0; k < d.liveCount[j]; ++k)
                    for (int i = 0; i < 3; ++i) {
                        EXPECT_TRUE(std::isfinite(d.pool[j][k].position[i]));
                        path.push_back(d.pool[j][k].position[i]);
                    }
        }
        return path;
    };
    std::vector<float> first = flight(77);
    std::vector<float> again = flight(77);
    std::vector<float> other = flight(78);
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(first, again);
    EXPECT_NE(first, other);
}

TEST_F(ScoretipTest, LaunchVelocityHasTheLaunchSpeed)
{
    // Capacity 8 puts the i-th spawn into slot i, so each new velocity can be read straight from
    // that slot.
    kw::ScoretipDefine& d = define(8, 1, 0.75f, 1, 0.5f);
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        manager.spawn(0, 0, kOrigin);
        const float* v = d.pool[0][i].velocity;
        // Whatever the random direction, the velocity's length is the launch speed 0.75.
        EXPECT_NEAR(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]), 0.75f, 1e-5f);
        EXPECT_GT(v[1], 0.0f) << "yMin 0.5 points every launch upwards";
        EXPECT_LE(std::fabs(v[0]), 0.75f);
    }
}

// Euclidean distance between two 3-vectors.
float distance(const float a[3], const float b[3])
{
    float d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

// update aims each pool at its player's collision centre and pays that player's parameters. The
// distance must shrink on each homing frame after the first. Later, with player 1 removed, player
// 1's tip must stay where it is while player 0's tip still arrives.
TEST_F(ScoretipTest, UpdateFliesToEachExistingPlayersCollisionCentre)
{
    kw::Player real[2];
    const float centre[2][3] = {{2, 1, 0}, {-2, 1, 0}};
    for (int j = 0; j < 2; ++j) {
        real[j].parameters.resize(8);
        for (int i = 0; i < 3; ++i)
            real[j].collisionCentre[i] = int32_t(centre[j][i] * 1024);
        engine.players[j] = &real[j];
    }
    kw::ScoretipDefine& d = define(2, 2, 0.2f, 2, 0.3f);
    // 3072 / 1024 puts the spawn 3 units up.
    const int32_t from[3] = {0, 3072, 0};
    manager.spawn(0, 0, from);
    manager.spawn(0, 1, from);

    // The 1e9 start is above any real distance, so it is still 1e9 only if no homing frame was
    // ever seen.
    float last[2] = {1e9f, 1e9f};  // distance home while homing
    int frames = 0;
    for (; frames < 100 && (d.liveCount[0] || d.liveCount[1]); ++frames) {
        manager.update();
        for (int j = 0; j < 2; ++j) {
            if (!d.liveCount[j])
                continue;
            const kw::Scoretip& tip = d.pool[j][0];
            // The first homing frame is skipped; comparisons start from the second.
            if (tip.step != kw::Scoretip::kHoming || tip.frame == 0)
                continue;
            float now = distance(tip.position, centre[j]);
            EXPECT_LT(now, last[j]) << "pool " << j << " heads home";
            last[j] = now;
        }
    }
    EXPECT_LT(frames, 100);
    for (int j = 0; j < 2; ++j) {
        SCOPED_TRACE(j);
        EXPECT_EQ(real[j].parameters[5].value, 10);
        EXPECT_LT(last[j], 1e9f) << "it homed before arriving";
    }

    // A fight of one player: player 1's flying scoretip waits untouched while
    // player 0's arrives.
    manager.spawn(0, 1, from);
    manager.spawn(0, 0, from);
    // Player 1 is removed only after its tip has spawned, so that tip is live but has no target.
    engine.players[1] = nullptr;
    const float held[3] = {d.pool[1][0].position[0], d.pool[1][0].position[1], d.pool[1][0].position[2]};
    for (int frame = 0; frame < 100 && d.liveCount[0]; ++frame)
        manager.update();
    EXPECT_EQ(d.liveCount[0], 0u);
    EXPECT_EQ(real[0].parameters[5].value, 20);
    EXPECT_EQ(d.liveCount[1], 1u);
    // Its height is unchanged, so the tip did not move.
    EXPECT_EQ(d.pool[1][0].position[1], held[1]);
    // Still 10 from the first half; the waiting tip pays nothing.
    EXPECT_EQ(real[1].parameters[5].value, 10);
    EXPECT_TRUE(reports.errors().empty());
}

// The system script's scoretip natives over a fight put together by hand on
// the whole System, with the fighter model as the scoretip.
class ScoretipNativesTest : public fighttest::FightTest {
protected:
    void SetUp() override
    {
        FightTest::SetUp();
        // A fresh kw::Engine for each test, attached to the fixture's real System.
        engine.reset(new kw::Engine());
        kw::Engine::attach(&system, engine.get());
        engine->setRandomSeed(99);
        // The system folder is the pack's "sys", where the model and effect data are copied below.
        engine->currentSystemFolder = engine->scripts->internFolder(packPath(L"sys").c_str());
        for (int j = 0; j < 2; ++j) {
            players[j].parameters.resize(4);
            // A collision centre 1 unit up (1024 / 1024) is each player's homing target.
            players[j].collisionCentre[1] = 1024;
            engine->players[j] = &players[j];
        }
        // geometryName "tip" in the definitions below resolves to this copied model.
        copyFixture("fighter.vqo", L"sys/tip.vqo");
        copyFixture("effdata.dat", L"sys/effdata.dat");
    }
    void TearDown() override
    {
        script.reset();
        if (engine) {
            engine->players[0] = engine->players[1] = nullptr;
            engine->scoretips.reset();
            engine.reset();
        }
        FightTest::TearDown();
    }

    // Runs `body` as the body of the system script "main".
    void runSystem(const std::wstring& body)
    {
        // The empty init function is appended after the body.
        writeScript(L"sys/main", (body + L"\nfunction init() {}").c_str());
        script.reset();
        script.reset(new ScriptContext(*engine->scripts));
        // The system natives are registered before loading so the body can call them.
        defineSystemNatives(*script);
        ::Engine* host = engine.get();
        script->loadInFolder(L"main", engine->currentSystemFolder, host, host);
    }
    // Some cases run without it, to check how the natives behave with no manager.
    void withManager() { engine->scoretips = std::make_unique<kw::ScoretipManager>(engine.get()); }

    std::unique_ptr<kw::Engine> engine;
    kw::Player players[2];
    std::unique_ptr<ScriptContext> script;
};

// Definition 1 gets two slots per pool and adds 7 to parameter 3 on arrival; definition 0 is never
// defined and keeps capacity 0.
const wchar_t kTwoKinds[] =
    L"systemSetScoretipDefineCount(2);\n"
    L"systemDefineScoretip(1, { geometryName = \"tip\", count = 2, notifyPlayers = [3, 7],"
    L" step0 = { span = 2, speed = 0.25, yMin = 0.5, yMax = 1.0 }, step1 = { span = 1 }, step2 = { speed = 0.5 } });";

TEST_F(ScoretipNativesTest, SystemScriptDefinesKindsWhoseTipsFlyHome)
{
    withManager();
    runSystem(kTwoKinds);
    ASSERT_TRUE(texts(ZUR_REPORT_ERROR).empty()) << fighttest::utf8(lastError());
    kw::ScoretipManager& manager = *engine->scoretips;
    ASSERT_EQ(manager.defineCount(), 2u);
    EXPECT_EQ(manager.defines[0].capacity, 0u);
    const kw::ScoretipDefine& d = manager.defines[1];
    EXPECT_EQ(d.capacity, 2u);
    // Four slots, each its own instance of one loaded model.
    std::vector<const L3DObjectInstance*> instances;
    for (int j = 0; j < 2; ++j) {
        ASSERT_EQ(d.pool[j].size(), 2u);
        for (const kw::Scoretip& tip : d.pool[j]) {
            ASSERT_FALSE(tip.model.instance.IsEmpty());
            // All slots share the model data of the first slot.
            EXPECT_EQ(tip.model.data.Get(), d.pool[0][0].model.data.Get());
            for (const L3DObjectInstance* other : instances)
                EXPECT_NE(other, tip.model.instance.Get());
            instances.push_back(tip.model.instance.Get());
        }
    }

    const int32_t from[3] = {1024, 0, 0};
    manager.spawn(1, 0, from);
    manager.spawn(1, 1, from);
    manager.spawn(0, 1, from);  // a kind without slots
    // Up to 200 frames are allowed for both tips to launch, wait and arrive.
    for (int frame = 0; frame < 200 && (d.liveCount[0] || d.liveCount[1]); ++frame)
        manager.update();
    EXPECT_EQ(d.liveCount[0], 0u);
    EXPECT_EQ(d.liveCount[1], 0u);
    EXPECT_EQ(players[0].parameters[3].value, 7);
    EXPECT_EQ(players[1].parameters[3].value, 7);
    EXPECT_TRUE(texts(ZUR_REPORT_ERROR).empty());
}

constexpr float kInfinity = std::numeric_limits<float>::infinity();

// Counts the DrawIndexedPrimitive calls made through the patched device slot.
int indexedDraws = 0;
using DrawIndexed = HRESULT(STDMETHODCALLTYPE*)(IDirect3DDevice9*, D3DPRIMITIVETYPE, INT, UINT, UINT, UINT, UINT);
// The device's own function, taken from the patch and called from the counter.
DrawIndexed realDrawIndexed;

HRESULT STDMETHODCALLTYPE CountDrawIndexed(IDirect3DDevice9* device, D3DPRIMITIVETYPE type, INT base, UINT minIndex,
                                           UINT vertices, UINT start, UINT count)
{
    ++indexedDraws;
    return realDrawIndexed(device, type, base, minIndex, vertices, start, count);
}

// draw sets the renderer's light direction to the unit light vector: (3, 0, 4) has length 5, which
// gives (0.6, 0, 0.8). A zero or infinite vector leaves the previous direction in place. Each
// flying tip costs the same number of indexed draws.
TEST_F(ScoretipNativesTest, DrawingShowsTheFlyingTipsUnderTheStageLight)
{
    withManager();
    runSystem(kTwoKinds);
    kw::ScoretipManager& manager = *engine->scoretips;
    L3DRenderer& renderer = *system.renderer;
    const float colour[4] = {1, 1, 1, 0}, ambient[4] = {0.2f, 0.2f, 0.2f, 1};
    const int32_t from[3] = {0, 0, 0};
    // The patch replaces the device's DrawIndexedPrimitive slot with the counter for the rest of
    // the test.
    qvtest::SlotPatch patch(system.device.device, qvtest::kD3DDeviceDrawIndexedPrimitive,
                            reinterpret_cast<void*>(&CountDrawIndexed));
    realDrawIndexed = reinterpret_cast<DrawIndexed>(patch.saved());

    struct Case {
        const char* name;
        int spawns[2];  // new ones for player 0 and player 1
        float light[3];
        float direction[3];
        int flying;
    };
    // Each case adds to the flights of the one before.
    const Case cases[] = {
        {"none flying", {0, 0}, {3, 0, 4}, {0.6f, 0, 0.8f}, 0},
        {"one", {1, 0}, {0, 0, 0}, {0.6f, 0, 0.8f}, 1},
        {"both pools", {0, 2}, {0, -2, 0}, {0, -1, 0}, 3},
        // No direction can be made of an infinite vector.
        {"infinite", {0, 0}, {kInfinity, 1, 0}, {0, -1, 0}, 3},
    };
    // The draws per tip are learned from the first case with tips in flight and then required in
    // later cases; for example, 3 tips must make 3 times as many.
    int perTip = -1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int j = 0; j < 2; ++j)
            for (int n = 0; n < c.spawns[j]; ++n)
                manager.spawn(1, j, from);
        indexedDraws = 0;
        manager.draw(c.light, colour, ambient);
        for (int k = 0; k < 3; ++k)
            EXPECT_FLOAT_EQ(renderer.lightDirection[k], c.direction[k]) << k;
        if (c.flying == 0) {
            EXPECT_EQ(indexedDraws, 0);
        } else {
            if (perTip < 0)
                perTip = indexedDraws / c.flying;
            EXPECT_GT(perTip, 0);
            EXPECT_EQ(indexedDraws, perTip * c.flying);
        }
    }
    EXPECT_TRUE(texts(ZUR_REPORT_ERROR).empty());
}

// systemSetScoretipDefineCount takes a float count as its whole part (2.7 gives 2), and a negative
// count leaves 0 definitions. systemDefineScoretip reports an index outside the table and a
// negative tip count. With no manager, both natives pass without error.
TEST_F(ScoretipNativesTest, CountsAndIndicesOfTheNatives)
{
    struct Case {
        const char* name;
        bool manager;
        const wchar_t* body;
        uint32_t defines;       // afterwards
        const wchar_t* error;   // or null
    };
    const Case cases[] = {
        {"negative count", true, L"systemSetScoretipDefineCount(3); systemSetScoretipDefineCount(-4);", 0, nullptr},
        {"count as float", true, L"systemSetScoretipDefineCount(2.7);", 2, nullptr},
        {"define past the table", true,
         L"systemSetScoretipDefineCount(2); systemDefineScoretip(2, { geometryName = \"tip\", count = 1 });", 2,
         L"[] Script Error: scoretip define index out of range(2)"},
        {"negative tip count", true,
         L"systemSetScoretipDefineCount(1); systemDefineScoretip(0, { geometryName = \"tip\", count = -1 });", 1,
         L"[] Script Error: scoretip count out of range(-1)"},
        {"no manager", false, L"systemSetScoretipDefineCount(2); systemDefineScoretip(0, { count = 1 });", 0,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine->scoretips.reset();
        if (c.manager)
            withManager();
        fighttest::reports.clear();
        if (c.error) {
            EXPECT_THROW(runSystem(c.body), LExceptGame);
            EXPECT_EQ(lastError(), c.error);
        } else {
            runSystem(c.body);
            EXPECT_TRUE(texts(ZUR_REPORT_ERROR).empty()) << fighttest::utf8(lastError());
        }
        // Without a manager there are no definitions, which is taken as 0.
        EXPECT_EQ(engine->scoretips ? engine->scoretips->defineCount() : 0u, c.defines);
    }
}

}  // namespace
