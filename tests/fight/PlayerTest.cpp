// A fighter's frame on the real 3D library: facing, movement cylinder,
// body spheres and collision centre after the animation step, hidden
// fighters, and the start rotation.
#include "fight/Player.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "app/ScriptContext.h"
#include "fight/BulletManager.h"
#include "fight/Stage.h"
#include "tests/fight/FightFixture.h"
#include "tests/support/ScriptCompile.h"

namespace {

class PlayerFrame : public fighttest::RendererTest {
protected:
    void TearDown() override
    {
        player.unload();
        RendererTest::TearDown();
    }

    // Set up at `start` facing 0, showing the model's default entry.
    void Start(const char* stem, const int32_t start[3])
    {
        player.setup(0, nullptr, 0, L"", nullptr, start);
        kw::Geometry* g = AddModel(player, stem);
        player.setAnimation(g->defaultEntry);
    }

    void Frame()
    {
        player.step();
        player.postMove();
    }

    kw::Player player;
};

TEST_F(PlayerFrame, StartRotationWraps)
{
    struct Case {
        int32_t given, stored;
    };
    const Case cases[] = {{6434, 6434}, {-1, 6433}, {6435, 1}, {3217, 3217}, {0, 0}, {-6434, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        kw::Player p;
        const int32_t origin[3] = {0, 0, 0};
        p.setup(c.given, nullptr, 1, L"", nullptr, origin);
        EXPECT_EQ(p.rotation, c.stored);
        EXPECT_EQ(p.rotationTrack, c.stored);
        EXPECT_EQ(p.index, 1u);
        EXPECT_EQ(p.flags, uint32_t(kw::Object::kActive | kw::Object::kAnnounceRemoval));
        // The same quaternion as turning to that rotation later.
        kw::Player q;
        q.setRot(c.given);
        EXPECT_EQ(p.orientation.y, q.orientation.y);
        EXPECT_EQ(p.orientation.w, q.orientation.w);
    }
}

TEST_F(PlayerFrame, CylinderFromTheTypeZeroSpheres)
{
    const int32_t start[3] = {100, 200, 300};
    Start("fighter", start);
    Frame();
    // Largest radius 0.5; highest top 2 + 0.25; lowest bottom 0.25 - 0.375.
    EXPECT_EQ(player.cylinder.radius, 512);
    EXPECT_EQ(player.cylinder.radiusSquared, 512 * 512);
    EXPECT_EQ(player.cylinder.top, 2304);
    EXPECT_EQ(player.cylinder.bottom, -128);
    EXPECT_EQ(player.cylinder.centre[0], 100);
    EXPECT_EQ(player.cylinder.centre[1], 200);
    EXPECT_EQ(player.cylinder.centre[2], 300);
}

TEST_F(PlayerFrame, CylinderIsTriedEveryFrameUntilTheModelHasOne)
{
    const int32_t start[3] = {0, 0, 0};
    Start("plain", start);
    Frame();
    Frame();
    EXPECT_EQ(player.cylinder.radius, 0);
    kw::Geometry* fighter = AddModel(player, "fighter");
    player.setAnimation(fighter->defaultEntry);
    Frame();
    EXPECT_EQ(player.cylinder.radius, 512);
    // Once found it stays, whatever the model shown.
    player.setAnimation(player.geometries[0]->defaultEntry);
    Frame();
    EXPECT_EQ(player.cylinder.radius, 512);
    EXPECT_EQ(player.cylinder.top, 2304);
}

TEST_F(PlayerFrame, BodySpheresFollowThisFramesMove)
{
    const int32_t start[3] = {0, 0, 0};
    Start("fighter", start);
    player.moveFlags = kw::Object::kMoveWorld;
    player.setMove(1024, 0, 2048);
    Frame();
    EXPECT_EQ(player.position[0], 1024);
    EXPECT_EQ(player.position[2], 2048);
    ASSERT_EQ(player.bodySet.count, 2u);
    const kw::Sphere expected[2] = {{1024, 1024, 2048, 512}, {1024, 2048, 2048, 512}};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(player.bodySet.spheres[i].x, expected[i].x);
        EXPECT_EQ(player.bodySet.spheres[i].y, expected[i].y);
        EXPECT_EQ(player.bodySet.spheres[i].z, expected[i].z);
        EXPECT_EQ(player.bodySet.spheres[i].radius, expected[i].radius);
    }
    // The bounding sphere of both: centre between them, reaching both.
    EXPECT_EQ(player.bodySet.bound.x, 1024);
    EXPECT_EQ(player.bodySet.bound.y, 1536);
    EXPECT_EQ(player.bodySet.bound.z, 2048);
    EXPECT_EQ(player.bodySet.bound.radius, 1024);
    EXPECT_EQ(player.collisionCentre[0], 1024);
    EXPECT_EQ(player.collisionCentre[1], 1536);
    EXPECT_EQ(player.collisionCentre[2], 2048);
    // No attack is current, so the attack set is not gathered.
    EXPECT_EQ(player.attackSet.count, 0u);
}

TEST_F(PlayerFrame, WithoutBodySpheresTheCentreIsTheCylindersMiddle)
{
    const int32_t start[3] = {100, 200, 300};
    Start("extent-only", start);
    player.moveFlags = kw::Object::kMoveWorld;
    player.setMove(10, 20, 30);
    Frame();
    EXPECT_EQ(player.bodySet.count, 0u);
    EXPECT_EQ(player.bodySet.bound.radius, 0);
    // Top -511, bottom -1536: the middle -2047 / 2 rounds toward zero.
    EXPECT_EQ(player.cylinder.top, -511);
    EXPECT_EQ(player.cylinder.bottom, -1536);
    // The cylinder's centre is the position at the start of the frame.
    EXPECT_EQ(player.collisionCentre[0], 100);
    EXPECT_EQ(player.collisionCentre[1], 200 - 1023);
    EXPECT_EQ(player.collisionCentre[2], 300);
    EXPECT_EQ(player.position[1], 220);
}

TEST_F(PlayerFrame, HiddenFightersMoveButAreNotDrawn)
{
    const int32_t start[3] = {0, 0, 0};
    Start("fighter", start);
    player.flags |= kw::Object::kHidden;
    player.moveFlags = kw::Object::kMoveWorld;
    player.setMove(0, 0, 512);
    Frame();
    EXPECT_EQ(player.position[2], 512);
    EXPECT_EQ(player.bodySet.count, 2u);
    renderer_.lightDirection[0] = 0.25f;
    const float light[3] = {1, 0, 0}, colour[4] = {1, 1, 1, 1};
    player.draw(light, colour, colour);
    EXPECT_EQ(renderer_.lightDirection[0], 0.25f);
}

// --- with the engine -------------------------------------------------------------------------

// Remembers the ids of the objects that left play.
class WatchingPlayer : public kw::Player {
public:
    void onObjectRemoved(uintptr_t removed) override { seen.push_back(removed); }
    std::vector<uintptr_t> seen;
};

class PlayerSetup : public fighttest::EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        Write(L"chr/ken/body.vqo", fighttest::ObjectBytes("fighter"));
        engine_.stageFolder = Folder(L"stage/st1/");
    }
    void TearDown() override
    {
        for (auto& p : players)
            p.unload();
        EngineTest::TearDown();
    }

    WatchingPlayer players[2];
};

TEST_F(PlayerSetup, LoadRunsTheScriptWithParametersFromTheDefines)
{
    Write(L"chr/ken/main.cnut", qvtest::CompileScript(L"order <- [\"body\"];"
                                                      L"function init() { order.append(\"init\"); }"));
    engine_.playerParameterDefines = {{5, 0, 3, 0}, {-7, 0, 0, 1}, {2, 10, 20, 4}};
    const int32_t start[3] = {1, 2, 3};
    players[0].setup(0, &engine_, 0, Folder(L"chr/ken/"), nullptr, start);
    ASSERT_NE(players[0].script, nullptr);
    EXPECT_EQ(players[0].script->getRootTable().getRequired(L"order").size(), 2);
    ASSERT_EQ(players[0].parameters.size(), 3u);
    EXPECT_EQ(players[0].parameters[0].value, 3);   // clamped into 0 to 3
    EXPECT_EQ(players[0].parameters[1].value, -7);  // min equal to max: not clamped
    EXPECT_EQ(players[0].parameters[2].value, 10);
    EXPECT_EQ(players[0].parameters[2].flag, 4);
    EXPECT_EQ(players[0].collisionCentre[2], 3);
}

TEST_F(PlayerSetup, GeometriesLoadFromThePlayersFolder)
{
    const int32_t start[3] = {0, 0, 0};
    players[0].setup(0, &engine_, 0, Folder(L"chr/ken/"), nullptr, start);
    kw::Geometry* body = players[0].loadGeometry(L"body");
    ASSERT_NE(body, nullptr);
    ASSERT_FALSE(body->model.instance.IsEmpty());
    EXPECT_EQ(body->animations.size(), 3u);
    kw::Geometry* copy = players[0].copyGeometry(body);
    EXPECT_EQ(copy->model.data.Get(), body->model.data.Get());
    EXPECT_NE(copy->model.instance.Get(), body->model.instance.Get());
    EXPECT_EQ(copy->animations.size(), 3u);
    players[0].setAnimation(copy->defaultEntry);
    players[0].step();
    players[0].postMove();
    EXPECT_EQ(players[0].cylinder.radius, 512);
    EXPECT_EQ(players[0].bodySet.count, 2u);

    // A missing model ends the game.
    reports_->clear();
    EXPECT_THROW(players[0].loadGeometry(L"absent"), LExceptGame);
    ASSERT_FALSE(reports_->errors().empty());
    EXPECT_NE(reports_->errors().front().find(L"isn't exist."), std::wstring::npos);
    EXPECT_EQ(players[0].geometries.size(), 2u);
}

TEST_F(PlayerSetup, LeavingPlayTellsBothPlayers)
{
    const int32_t start[3] = {0, 0, 0};
    for (uint32_t i = 0; i < 2; ++i) {
        engine_.players[i] = &players[i];
        players[i].setup(0, &engine_, i, Folder(L"chr/ken/"), nullptr, start);
    }
    const uintptr_t first = players[0].id;
    EXPECT_EQ(first, reinterpret_cast<uintptr_t>(&players[0]));
    players[0].deactivate();
    EXPECT_EQ(players[0].id, 0u);
    EXPECT_EQ(players[0].seen, std::vector<uintptr_t>{first});
    EXPECT_EQ(players[1].seen, std::vector<uintptr_t>{first});

    // Only an object that announces its removal tells the others.
    players[0].activate();
    players[0].deactivate();
    EXPECT_EQ(players[1].seen.size(), 1u);

    // Unloading deactivates.
    const uintptr_t second = players[1].id;
    players[1].unload();
    EXPECT_EQ(players[0].seen, (std::vector<uintptr_t>{first, second}));
    EXPECT_EQ(players[1].id, 0u);
    engine_.players[1] = nullptr;
}

// Loading a player first empties the bullet manager of what the scripts left:
// every bullet in flight or queued, of both players, then the types and
// motions of the player being loaded.
class PlayerLoadBullets : public fighttest::FightersTest {
protected:
    void SetUp() override
    {
        FightersTest::SetUp();
        engine_.stageFolder = Folder(L"stage/st1/");
        engine_.taskLatch = 1;
        const int32_t wide[6] = {-102400, -102400, -102400, 102400, 102400, 102400};
        std::memcpy(stage.bulletBox, wide, sizeof wide);
        engine_.stage.reset(&stage);
        engine_.bullets.reset(&manager);
        manager.init(&engine_);
    }
    void TearDown() override
    {
        manager.clear();
        UnloadPlayers();
        engine_.bullets.release();
        engine_.stage.release();
        FightersTest::TearDown();
    }
    int64_t RootHandle(uint32_t player, const wchar_t* key)
    {
        return players[player].script->getRootTable().get(key).handle()._unVal.nInteger;
    }

    kw::Stage stage;
    kw::BulletManager manager;
};

// Player 0 defines and fires in its body and in "init"; player 1 fires in its
// body only. The active lists after the first frame's update show what the
// later set-ups dropped.
TEST_F(PlayerLoadBullets, SetUpDropsQueuedBulletsAndThePlayersOwnDefinitions)
{
    const wchar_t* const firing =
        L"t <- bulletDefineType({count = 4});\n"
        L"m <- bulletDefineMotion({type = t, events = [{frame = 0, move = \"0.5\"}]});\n"
        L"bulletAdd(m, {});\n"
        L"function init() { bulletAdd(m, {}); }\n";
    const int32_t start[3] = {0, 0, 0};
    struct Case {
        const char* name;
        const wchar_t* second;  // player 1's script
        size_t active0, active1;
    };
    const Case cases[] = {
        {"quiet second player", L"", 0, 0},
        {"second player fires too", firing, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUpPlayer(0, firing, nullptr, start);
        ASSERT_EQ(manager.queuedRequests(), 2u);
        const int64_t type0 = RootHandle(0, L"t");
        SetUpPlayer(1, c.second, nullptr, start);
        // Player 0's definitions stay: only the loading player's go.
        EXPECT_NE(manager.typeOf(type0), nullptr);
        EXPECT_NE(manager.motionOf(RootHandle(0, L"m")), nullptr);
        manager.update();
        EXPECT_EQ(manager.active(0).size(), c.active0);
        EXPECT_EQ(manager.active(1).size(), c.active1);

        // Loading player 0 again drops its own types and motions.
        SetUpPlayer(0, L"", nullptr, start);
        EXPECT_EQ(manager.typeOf(type0), nullptr);
        EXPECT_TRUE(manager.active(0).empty());
        EXPECT_TRUE(manager.active(1).empty());
        EXPECT_EQ(manager.queuedRequests(), 0u);
        UnloadPlayers();
    }
}

}  // namespace
