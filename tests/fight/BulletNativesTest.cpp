/*
 * Runs compiled scripts that call the bullet natives, then checks the types, motions and bullets
 * they leave in the manager. The test class wires an engine, stage, manager and player 0 together
 * and has each run() load a fresh script context. Tests either inspect definitions through the
 * handles the script stores in its root table, or call manager.update() to spawn the queued
 * bullets. Script errors end the game, so run() returning false together with the captured message
 * shows a refused definition or call.
 */
#include "fight/BulletNatives.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/ScriptContext.h"
#include "base/LExceptGame.h"
#include "fight/BulletManager.h"
#include "fight/KwEngine.h"
#include "fight/Player.h"
#include "fight/Stage.h"
#include "platform/zurCore.h"
#include "platform/zurReport.h"
#include "tests/support/ReportCapture.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/ScriptCompile.h"

namespace {

// A player script context of player 0 (facing +X, at (1, 0, 2)) with the
// bullet natives, in an engine with a manager and a stage.
class BulletNativesTest : public ::testing::Test {
protected:
    // EndTheGame makes a reported error end the game, which run() sees as an LExceptGame.
    qvtest::ReportCapture reports{qvtest::ReportCapture::Errors::EndTheGame};

    void SetUp() override
    {
        // A fixed seed keeps any random draw the same between runs.
        engine.setRandomSeed(5);
        // Plus or minus 102400 is 100 world units each way at 1024 per unit.
        const int32_t box[6] = {-102400, -102400, -102400, 102400, 102400, 102400};
        std::memcpy(stage.bulletBox, box, sizeof box);
        // The stage and manager are the test's own members. TearDown takes them back with
        // release() so the engine's holders never free them.
        engine.stage.reset(&stage);
        engine.bullets.reset(&manager);
        manager.init(&engine);
        const int32_t at[3] = {1024, 0, 2048};
        // 1608 is about pi/2 x 1024, a quarter turn that faces the player along +X.
        player.init(&engine, L"", kw::Object::kPlayer, at, kw::rotationQuaternion(1608));
        player.activate();
        player.index = 0;
        player.rotationTrack = 1608;
        // Player slot 0 is the only filled slot, so only target 0 names a player.
        engine.players[0] = &player;
    }
    void TearDown() override
    {
        // Bullets are cleared before the script context that defined them is deleted.
        manager.clear();
        delete context;
        list.clear();
        engine.players[0] = nullptr;
        engine.bullets.release();
        engine.stage.release();
    }

    // Runs the source as the player's script; false when it ended the game.
    bool run(const std::wstring& source)
    {
        // Each source is compiled to main.cnut in the scratch directory and loaded as "main".
        scratch.write(L"main.cnut", qvtest::CompileScript(source.c_str()));
        // Each run replaces the context, so root-table names start fresh. The manager keeps
        // earlier definitions until it is cleared.
        delete context;
        context = new ScriptContext(list);
        defineBulletNatives(*context);
        try {
            // Loading runs the script. An LExceptGame raised during loading means a reported error
            // ended the game.
            context->load((scratch.path() + L"main").c_str(), static_cast<::Engine*>(&engine), &player);
        } catch (const LExceptGame&) {
            return false;
        }
        return true;
    }

    int32_t rootInt(const wchar_t* key) { return context->getRootTable().getInt(key); }
    bool rootBool(const wchar_t* key) { return context->getRootTable().getBool(key); }
    // The motion whose handle the script keeps under `key`.
    kw::BulletMotion* rootMotion(const wchar_t* key)
    {
        // The script holds a handle as an integer, which the manager maps back to the live motion
        // or null.
        return manager.motionOf(context->getRootTable().get(key).handle()._unVal.nInteger);
    }

    kw::Engine engine;
    kw::Stage stage;
    kw::BulletManager manager;
    kw::Player player;
    ScriptContextList list;
    ScriptContext* context = nullptr;
    qvtest::ScratchDir scratch{L"bullets"};
};

// A type with a pool of 2 and a motion that moves 0.5 units at frame 0. Most tests append their
// own lines after it.
const wchar_t* const kDefine =
    L"t <- bulletDefineType({count = 2});\n"
    L"m <- bulletDefineMotion({type = t, events = [{frame = 0, move = \"0.5\"}]});\n";

TEST_F(BulletNativesTest, AnEmptyTableFiresFromTheCallerWithoutTarget)
{
    // An empty options table takes every default: fire from the caller, no target, bias 1.
    ASSERT_TRUE(run(std::wstring(kDefine) + L"ok <- bulletAdd(m, {});\n"));
    EXPECT_TRUE(rootBool(L"ok"));
    // bulletAdd only queues the bullet. It appears in active(0) after the next update.
    manager.update();
    ASSERT_EQ(manager.active(0).size(), 1u);
    const kw::Bullet* b = manager.active(0)[0];
    // Target 0 means no target.
    EXPECT_EQ(b->target, 0u);
    EXPECT_EQ(b->lockonBias, 1.0f);
    // Facing +X: half a world unit along +X from (1, 0, 2).
    EXPECT_NEAR(b->position[0], 1024 + 512, 1);
    EXPECT_NEAR(b->position[2], 2048, 1);
    EXPECT_TRUE(reports.errors().empty());
}

TEST_F(BulletNativesTest, CanAddCountsRequestsOfThisFrame)
{
    // The pool holds 2. bulletCanAdd counts requests already queued this frame, so it turns false
    // after two adds, and the third bulletAdd returns false.
    ASSERT_TRUE(run(std::wstring(kDefine) +
                    L"a <- bulletCanAdd(m); bulletAdd(m, {}); b <- bulletCanAdd(m);\n"
                    L"bulletAdd(m, {}); c <- bulletCanAdd(m); d <- bulletAdd(m, {});\n"));
    EXPECT_TRUE(rootBool(L"a"));
    EXPECT_TRUE(rootBool(L"b"));
    EXPECT_FALSE(rootBool(L"c"));
    EXPECT_FALSE(rootBool(L"d"));
    manager.update();
    EXPECT_EQ(manager.active(0).size(), 2u);
    // Clearing frees the pool, so adding is allowed again.
    manager.clear();
    EXPECT_TRUE(manager.canAdd(rootMotion(L"m")));
}

TEST_F(BulletNativesTest, TargetsOnlyNameExistingPlayers)
{
    struct Case {
        const wchar_t* target;
        bool targeted;
    };
    // Only player 0 exists. Indices 1 and 2 name empty slots and -1 names none, so those bullets
    // still fire, just without a target.
    const Case cases[] = {{L"0", true}, {L"1", false}, {L"2", false}, {L"-1", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        manager.clear();
        // Cleared first so active(0) holds only this case's bullet.
        ASSERT_TRUE(run(std::wstring(kDefine) + L"bulletAdd(m, {target = " + c.target + L"});\n"));
        manager.update();
        ASSERT_EQ(manager.active(0).size(), 1u);
        EXPECT_EQ(manager.active(0)[0]->target, c.targeted ? player.id : 0u);
    }
}

TEST_F(BulletNativesTest, RotAxisTurnsAboutTheCallersUpAxis)
{
    ASSERT_TRUE(run(std::wstring(kDefine) +
                    L"bulletAdd(m, {rotAxis = Vec3(0, 1, 0), rotAngle = 90, lockonBias = 0.5});\n"));
    manager.update();
    const kw::Bullet* b = manager.active(0)[0];
    // The caller faces +X (its angle 1608 is a quarter turn to 1/1024); a
    // further quarter turn about +Y faces -Z.
    float forward[3];
    // Row 2 of the orientation is the bullet's forward axis.
    kw::quatRow(b->orientation, 2, forward);
    // x has a looser tolerance because 1608 falls short of pi/2 x 1024 = 1608.5.
    EXPECT_NEAR(forward[0], 0.0f, 1e-3);
    EXPECT_NEAR(forward[1], 0.0f, 1e-6);
    EXPECT_NEAR(forward[2], -1.0f, 1e-5);
    EXPECT_EQ(b->lockonBias, 0.5f);
}

TEST_F(BulletNativesTest, DefinitionsReadEventsAndBinds)
{
    // Covers a negative event frame, a rots pair, genRand without binds, and a seven-element binds
    // list.
    ASSERT_TRUE(run(std::wstring(kDefine) +
                    L"n <- bulletDefineMotion({type = t, timeout = 7, events = [\n"
                    L"  {frame = -3, lockon = \"10 continue xz\"},\n"
                    L"  {frame = 2, rots = [\"0 1 0 90\", \"0 1 0 90\"], genRand = \"1 2\"},\n"
                    L"  {frame = 4, genSet = \"0 1\", binds = [m, Vec3(1, 0, 0), Vec3(0, 1, 0), 90, null, m, null]}\n"
                    L"]});\n"));
    kw::BulletMotion* n = rootMotion(L"n");
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->timeout, 7);
    ASSERT_EQ(n->commands.size(), 3u);
    EXPECT_EQ(n->commands[0].kind, uint32_t(kw::kCommandLockon));
    // The event of frame -3 gives a command at frame 0.
    EXPECT_EQ(n->commands[0].frame, 0u);
    EXPECT_EQ(n->commands[1].kind, uint32_t(kw::kCommandRot));
    // Two 90-degree turns about +Y compose to pi.
    EXPECT_NEAR(n->commands[1].angleMin, 3.1415927f, 1e-3);
    // "genRand" without binds gives nothing; seven bind elements give one bind.
    EXPECT_EQ(n->commands[2].kind, uint32_t(kw::kCommandGenSet));
    ASSERT_EQ(n->commands[2].binds.size(), 1u);
    const kw::BulletBind& bind = n->commands[2].binds[0];
    // Offset Vec3(1, 0, 0) is stored in engine units as 1024. The bind's 90 degrees about +Y give
    // rotation.y = sqrt(0.5).
    EXPECT_EQ(bind.offset[0], 1024);
    EXPECT_NEAR(bind.rotation.y, std::sqrt(0.5f), 1e-6);
    EXPECT_TRUE(reports.errors().empty());
}

// Angles that whole turns never bring into [0, 2pi] by steps (infinite, NaN,
// or too large for a step to change them) neither hold up a definition nor
// the frame: a fixed rotation of "rots" or "drots" and the random rotation of
// "rot" and "drot" come out finite.
TEST_F(BulletNativesTest, AnglesBeyondAnyTurnStillDefineAndFly)
{
    struct Case {
        const char* name;
        const wchar_t* event;
    };
    // Each case puts infinite, NaN or huge angles into rots, drots, rot or drot.
    const Case cases[] = {
        {"rots infinite", L"rots = [\"0 1 0 inf\", \"1 0 0 90\"]"},
        {"drots far", L"drots = [\"0 1 0 1e30\", \"0 0 1 -1e12\"]"},
        {"rots NaN", L"rots = [\"0 1 0 nan\", \"0 1 0 -inf\"]"},
        {"rot infinite", L"rot = \"0 1 0 -inf\""},
        {"drot far", L"drot = \"0 1 0 8e9\""},
        {"rot range far", L"rot = \"0 1 0 1e9 1 0 0 3e38\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reports.clear();
        manager.clear();
        // Defines the motion and fires it in the same script.
        ASSERT_TRUE(run(std::wstring(kDefine) + L"n <- bulletDefineMotion({type = t, events = [{frame = 0, " +
                        c.event + L"}]});\n" + L"ok <- bulletAdd(n, {});\n"));
        const kw::BulletMotion* n = rootMotion(L"n");
        ASSERT_NE(n, nullptr);
        ASSERT_EQ(n->commands.size(), 1u);
        // The definition must already hold a finite axis before anything flies.
        EXPECT_TRUE(std::isfinite(n->commands[0].axisMin[0]) && std::isfinite(n->commands[0].axisMin[1]) &&
                    std::isfinite(n->commands[0].axisMin[2]));
        // Three updates let the per-frame rotation apply more than once after the spawn.
        for (int frame = 0; frame < 3; ++frame)
            manager.update();
        ASSERT_EQ(manager.active(0).size(), 1u);
        const LQuat q = manager.active(0)[0]->orientation;
        EXPECT_TRUE(std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w))
            << q.x << " " << q.y << " " << q.z << " " << q.w;
        EXPECT_TRUE(reports.errors().empty());
    }
}

TEST_F(BulletNativesTest, HandlesThatAreNotLiveAreScriptErrors)
{
    struct Case {
        const char* name;
        const wchar_t* source;
    };
    // 12345 and m + 8 are not live handles, and t is a type where a motion is expected. A count of
    // -1 and pattern r9 are out of range. Each must end the game with a script error.
    const Case cases[] = {
        {"motion type", L"bulletDefineMotion({type = 12345});"},
        {"bind motion", L"bulletDefineMotion({type = t, events = [{binds = [t, null, null, 0, null], "
                        L"genSet = \"0 1\"}]});"},
        {"can add", L"bulletCanAdd(t);"},
        {"add", L"bulletAdd(m + 8, {});"},
        {"negative count", L"bulletDefineType({count = -1});"},
        {"pattern", L"bulletDefineMotion({type = t, events = [{binds = [m, null, null, 0, null], "
                    L"genPat = \"0 1 r9\"}]});"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reports.clear();
        // false: the error ended the game while the script ran.
        EXPECT_FALSE(run(std::wstring(kDefine) + c.source));
        ASSERT_FALSE(reports.errors().empty());
        EXPECT_EQ(reports.errors()[0].rfind(L"[] Script Error: ", 0), 0u) << reports.errors()[0];
    }
}

// A type's pool is made in advance, so its "count" is bounded: outside 0 to
// 4096 the definition is a script error and makes no bullet.
TEST_F(BulletNativesTest, PoolCountsOutsideTheirLimitAreScriptErrors)
{
    struct Case {
        const wchar_t* count;
        const wchar_t* message;  // null: accepted
    };
    const Case cases[] = {
        {L"-1", L"[] Script Error: bullet count out of range(-1)"},
        {L"-2147483647", L"[] Script Error: bullet count out of range(-2147483647)"},
        {L"4097", L"[] Script Error: bullet count out of range(4097)"},
        {L"2147483647", L"[] Script Error: bullet count out of range(2147483647)"},
        {L"0", nullptr},
        {L"4096", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count);
        reports.clear();
        // The script defines only the type, so the count check is all that can fail.
        const bool ran = run(std::wstring(L"t <- bulletDefineType({count = ") + c.count + L"});\n");
        if (c.message) {
            EXPECT_FALSE(ran);
            ASSERT_FALSE(reports.errors().empty());
            // The whole message is compared, including the rejected value in parentheses.
            EXPECT_EQ(reports.errors()[0], c.message);
        } else {
            EXPECT_TRUE(ran);
            EXPECT_TRUE(reports.errors().empty());
            // Both ends, 0 and 4096, give a live type.
            EXPECT_NE(manager.typeOf(context->getRootTable().get(L"t").handle()._unVal.nInteger), nullptr);
        }
    }
}

TEST_F(BulletNativesTest, DefinitionsCarryTheirNotifyAndEraseLists)
{
    using Pairs = std::vector<std::pair<int32_t, int32_t>>;
    // Flattens a list into (index, delta) pairs so whole lists compare at once.
    auto pairs = [](const kw::NotifyList& list) {
        Pairs out;
        for (const kw::NotifyPair& p : list)
            out.push_back({p.index, p.delta});
        return out;
    };
    // Four parameters make indices 0 to 3 valid for notifyPlayers. Index 4 is refused below.
    player.parameters.resize(4);
    // Lists are read in pairs, and a trailing odd element is dropped. A negative erase count is
    // stored as 0. An index of -1 ends the list. null gives the motion no list.
    ASSERT_TRUE(run(L"t <- bulletDefineType({count = 1, notifyPlayers = [3, -10, 5],\n"
                    L"                       eraseScoretips = [0, -2, 1, 4]});\n"
                    L"u <- bulletDefineType({count = 1});\n"
                    L"m <- bulletDefineMotion({type = t});\n"
                    L"n <- bulletDefineMotion({type = u, notifyPlayers = [1, 2, -1, 0, 2, 2], eraseScoretips = null});\n"));
    const kw::BulletType* t = manager.typeOf(kw::scriptHandleValue(context->getRootTable().get(L"t")));
    const kw::BulletType* u = manager.typeOf(kw::scriptHandleValue(context->getRootTable().get(L"u")));
    ASSERT_NE(t, nullptr);
    ASSERT_NE(u, nullptr);
    const Pairs end = {{-1, 0}};
    // Each kept list ends with the pair (-1, 0).
    EXPECT_EQ(pairs(t->notifyList), (Pairs{{3, -10}, {-1, 0}}));
    EXPECT_EQ(pairs(t->eraseList), (Pairs{{0, 0}, {1, 4}, {-1, 0}}));
    // A type always has both lists; a motion has none of its own unless given.
    EXPECT_EQ(pairs(u->notifyList), end);
    EXPECT_EQ(pairs(u->eraseList), end);
    EXPECT_TRUE(rootMotion(L"m")->notifyList.empty());
    EXPECT_TRUE(rootMotion(L"m")->eraseList.empty());
    // Reading stops at the -1 entry, so the later pair (2, 2) is not kept.
    EXPECT_EQ(pairs(rootMotion(L"n")->notifyList), (Pairs{{1, 2}, {-1, 0}}));
    EXPECT_TRUE(rootMotion(L"n")->eraseList.empty());
    EXPECT_TRUE(reports.errors().empty());

    struct Case {
        const char* name;
        const wchar_t* source;
        const wchar_t* message;
    };
    // Each message is checked in full: an index past the four parameters, a non-array value, and a
    // negative scoretip kind.
    const Case cases[] = {
        {"type notify index past the table", L"bulletDefineType({count = 1, notifyPlayers = [4, 1]});",
         L"[] Script Error: parameter index out of range(4)"},
        {"motion notify without a size", L"bulletDefineMotion({type = t, notifyPlayers = 5});",
         L"[] Script Error: can't get object size"},
        {"negative scoretip kind", L"bulletDefineMotion({type = t, eraseScoretips = [-3, 1]});",
         L"[] Script Error: scoretip define index out of range(-3)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reports.clear();
        // These scripts define t but not m, which the cases do not need.
        EXPECT_FALSE(run(std::wstring(L"t <- bulletDefineType({count = 1});\n") + c.source));
        ASSERT_FALSE(reports.errors().empty());
        EXPECT_EQ(reports.errors()[0], c.message);
    }
}

}  // namespace
