/*
 * Drives bullets frame by frame through a BulletManager and checks the results. The flight tests
 * cover pool reservation, spawning, movement, timeouts, child generation, lockon turns, tracking,
 * the bullet box and the distance report. The collision tests cover player hits and erosion
 * between opposing bullets, including scoretip output. Tests build types and motions through the
 * helpers, queue spawns with fire(), then call update(), collideBox(), collidePlayer() or cancel()
 * in the order a frame would. Model-less bullets get spheres placed by hand after each update. A
 * seeded volley checks that runs repeat exactly, and allocation watches check that the flying
 * frames do not allocate.
 */
#include "fight/Bullet.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fight/BulletManager.h"
#include "fight/KwEngine.h"
#include "fight/Player.h"
#include "fight/Scoretip.h"
#include "fight/Stage.h"
#include "fight/Unit.h"
#include "platform/zurReport.h"
#include "tests/support/AllocationWatch.h"
#include "tests/support/ReportCapture.h"

namespace {

// Radians per degree, for cases written in degrees.
constexpr float kDegree = 0.017453292f;
const LQuat kIdentity = {0, 0, 0, 1};

float angleOf(const LQuat& a, const LQuat& b)
{
    // The absolute dot product treats q and -q as the same rotation. Clamping to 1 keeps acos from
    // returning NaN when rounding pushes d just above 1.
    float d = std::fabs(a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w);
    return 2.0f * std::acos(d > 1.0f ? 1.0f : d);
}

// An engine with a stage (bullet box +-100 world units, floor at y 0), the
// manager and players placed by the test; bullets without a model.
class BulletFlightTest : public ::testing::Test {
protected:
    // GoOn lets errors be counted instead of ending the run.
    qvtest::ReportCapture reports{qvtest::ReportCapture::Errors::GoOn};

    void SetUp() override
    {
        engine.setRandomSeed(1234);
        // The lower y bound is 0, so the stage floor is at height 0.
        const int32_t box[6] = {-102400, 0, -102400, 102400, 102400, 102400};
        std::memcpy(stage.bulletBox, box, sizeof box);
        // The engine holds the test's own stage and manager. TearDown releases them instead of
        // letting the engine free them.
        engine.stage.reset(&stage);
        engine.bullets.reset(&manager);
        manager.init(&engine);
    }
    void TearDown() override
    {
        manager.clear();
        engine.bullets.release();
        engine.stage.release();
        // The players die with the test object, so the engine's slots are emptied first.
        for (auto& p : engine.players)
            p = nullptr;
    }

    // Lockon aims at collisionCentre, which AnAimPointOnTheBulletGivesNoTurn moves on its own, so
    // it starts at the player's position.
    kw::Player* addPlayer(uint32_t index, int32_t x, int32_t y, int32_t z)
    {
        players[index] = std::make_unique<kw::Player>();
        kw::Player* p = players[index].get();
        const int32_t at[3] = {x, y, z};
        p->init(&engine, L"", kw::Object::kPlayer, at, kIdentity);
        p->activate();
        p->index = index;
        std::memcpy(p->collisionCentre, at, sizeof at);
        engine.players[index] = p;
        return p;
    }

    kw::BulletType* type(int32_t count, uint32_t owner = 0)
    {
        // Empty names and zero levels and costs: no erosion and no victim cost unless a test sets
        // them.
        return manager.defineType(owner, L"", L"", 0, 0, 0, 0, count);
    }

    kw::BulletMotion* motion(kw::BulletType* t, std::vector<kw::MotionEvent> events, int32_t timeout = 0,
                             uint32_t flags = 0)
    {
        auto m = std::make_unique<kw::BulletMotion>();
        m->type = t;
        m->timeout = timeout;
        m->flags = flags;
        for (const kw::MotionEvent& e : events)
            EXPECT_TRUE(kw::appendEventCommands(e, m->commands));
        // The manager takes ownership and hands back the pointer for firing.
        return manager.addMotion(std::move(m));
    }

    static kw::MotionEvent event(int32_t frame)
    {
        kw::MotionEvent e;
        e.frame = frame;
        return e;
    }

    bool fire(kw::BulletMotion* m, int32_t x = 0, int32_t y = 0, int32_t z = 0, const LQuat& rotation = kIdentity,
              uintptr_t target = 0)
    {
        const int32_t at[3] = {x, y, z};
        const int32_t none[3] = {0, 0, 0};
        // Queues a spawn with no offset and a lockon bias of 1. It returns false when the type's
        // pool is already spoken for.
        return manager.queueSpawn(rotation, m, 0, at, target, none, 1.0f);
    }

    kw::Engine engine;
    kw::Stage stage;
    kw::BulletManager manager;
    std::unique_ptr<kw::Player> players[2];
};

TEST_F(BulletFlightTest, RequestsTakeUpThePoolBeforeTheySpawn)
{
    kw::BulletMotion* m = motion(type(3), {});
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(manager.canAdd(m));
        EXPECT_TRUE(fire(m));
    }
    EXPECT_FALSE(manager.canAdd(m));
    // The fourth request is refused although nothing has spawned yet: queued requests hold their
    // pool slots.
    EXPECT_FALSE(fire(m));
    EXPECT_EQ(manager.active(0).size(), 0u);
    manager.update();
    EXPECT_EQ(manager.active(0).size(), 3u);
    EXPECT_FALSE(manager.canAdd(m));

    manager.clear();
    EXPECT_TRUE(manager.canAdd(m));
    EXPECT_EQ(manager.active(0).size(), 0u);
    // Clearing returns every slot, queued or active, to the free count.
    EXPECT_EQ(m->type->freeCount, 3u);

    // A type without a pool never adds.
    kw::BulletMotion* empty = motion(type(0), {});
    EXPECT_FALSE(manager.canAdd(empty));
    EXPECT_FALSE(fire(empty));
}

TEST_F(BulletFlightTest, ABulletMovesInItsSpawnFrameAndItsFirstChildrenSpawnWithIt)
{
    kw::BulletMotion* child = motion(type(4), {[] {
                                         kw::MotionEvent e = event(0);
                                         e.move = L"0.5";
                                         return e;
                                     }()});
    kw::MotionEvent e = event(0);
    e.move = L"1";
    // Interval 0 and count 2 put both children into the spawn frame.
    e.genSet = L"0 2";
    kw::BulletBind bind;
    bind.motion = child;
    e.binds = {bind};
    kw::BulletMotion* parent = motion(type(1), {e});
    ASSERT_TRUE(fire(parent));
    manager.update();
    // Active order is the parent first, then its children in the order they spawned.
    ASSERT_EQ(manager.active(0).size(), 3u);
    const kw::Bullet* first = manager.active(0)[0];
    // One move of 1 world unit is 1024 engine units, made in the spawn frame itself.
    EXPECT_EQ(first->position[2], 1024);
    EXPECT_EQ(first->lastMove[2], 1024);
    // The children start where the parent was after its move and move too.
    EXPECT_EQ(manager.active(0)[1]->position[2], 1024 + 512);
    EXPECT_EQ(manager.active(0)[2]->position[2], 1024 + 512);
}

TEST_F(BulletFlightTest, TimeoutEndsTheNormalStateAtThatAge)
{
    // Timeout 10 frames.
    kw::BulletMotion* m = motion(type(1), {}, 10);
    ASSERT_TRUE(fire(m));
    int updates = 0;
    do {
        manager.update();
        ++updates;
    } while (!manager.active(0).empty() && updates < 50);
    // The spawn step is age 0; the step at age 10 is the eleventh.
    EXPECT_EQ(updates, 11);
}

TEST_F(BulletFlightTest, GenSetTakesItsBindsInTurnEveryIntervalFrames)
{
    struct Case {
        const char* name;
        const wchar_t* text;
        std::vector<int> frames;
    };
    const Case cases[] = {
        {"interval 2", L"2 5", {0, 2, 4, 6, 8}},
        {"interval 1", L"1 5", {0, 1, 2, 3, 4}},
        {"interval 0", L"0 5", {0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        manager.clear();
        // A motion with no events never moves, so a child stays at its bind offset.
        kw::BulletMotion* still = motion(type(8), {});
        kw::MotionEvent e = event(3);
        e.genSet = c.text;
        for (int i = 0; i < 3; ++i) {
            kw::BulletBind bind;
            bind.motion = still;
            bind.offset[0] = 1024 * (i + 1);  // tells the binds apart
            e.binds.push_back(bind);
        }
        kw::BulletMotion* parent = motion(type(1), {e});
        ASSERT_TRUE(fire(parent));
        std::vector<int> frames, binds;
        // 15 frames cover the event frame 3 plus four intervals of 2, ending at frame 11.
        for (int frame = 0; frame < 15; ++frame) {
            size_t before = manager.active(0).size();
            manager.update();
            for (size_t i = before; i < manager.active(0).size(); ++i) {
                if (manager.active(0)[i]->motion != still)
                    continue;  // the parent itself
                // Frames are counted from the event's frame 3.
                frames.push_back(frame - 3);
                // x / 1024 - 1 recovers the bind index from its offset.
                binds.push_back(manager.active(0)[i]->position[0] / 1024 - 1);
            }
        }
        EXPECT_EQ(frames, c.frames);
        // With count 5 and three binds, the binds repeat from the first.
        EXPECT_EQ(binds, (std::vector<int>{0, 1, 2, 0, 1}));
    }
}

TEST_F(BulletFlightTest, LockonTurnsStepByStepUpToItsLimit)
{
    // 1000 units along +X, a quarter turn away from forward +Z.
    kw::Player* aim = addPlayer(1, 1024 * 1000, 0, 0);  // far to the right
    struct Case {
        const char* name;
        const wchar_t* lockon;
        uintptr_t target;
        std::vector<float> degrees;
    };
    // "5 20 5" turns 10, 15, 20, 20, 20 degrees: growing by the step and capped at the limit. The
    // sum of 85 stays under the 90 to the target, so no turn is shortened by reaching it. A move
    // of 0.001 keeps the bullet at the origin.
    const Case cases[] = {
        {"growing turn", L"5 20 5", aim->id, {10, 15, 20, 20, 20}},
        {"turn 0 step 0 switches off", L"0 0 0", aim->id, {0, 0, 0, 0, 0}},
        {"no target", L"5 20 5", 0, {0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        manager.clear();
        kw::MotionEvent e = event(0);
        e.move = L"0.001";
        e.lockon = c.lockon;
        kw::BulletMotion* m = motion(type(1), {e});
        ASSERT_TRUE(fire(m, 0, 0, 0, kIdentity, c.target));
        std::vector<float> turns;
        LQuat previous = kIdentity;
        for (size_t frame = 0; frame < c.degrees.size(); ++frame) {
            manager.update();
            const kw::Bullet* b = manager.active(0)[0];
            // The turn of one frame is the angle between consecutive base orientations.
            turns.push_back(angleOf(previous, b->baseOrientation) / kDegree);
            previous = b->baseOrientation;
        }
        for (size_t i = 0; i < turns.size(); ++i)
            EXPECT_NEAR(turns[i], c.degrees[i], 0.01f) << i;
        const kw::Bullet* b = manager.active(0)[0];
        EXPECT_TRUE(std::isfinite(b->baseOrientation.w));
    }
}

TEST_F(BulletFlightTest, AnAimPointOnTheBulletGivesNoTurn)
{
    // A target at the bullet's own position leaves no direction to turn toward.
    kw::Player* aim = addPlayer(1, 0, 0, 0);
    kw::MotionEvent e = event(0);
    e.lockon = L"30 xz";
    kw::BulletMotion* m = motion(type(1), {e});
    ASSERT_TRUE(fire(m, 0, 0, 0, kIdentity, aim->id));
    manager.update();
    const kw::Bullet* b = manager.active(0)[0];
    // w staying exactly 1 shows no turn was applied at all.
    EXPECT_EQ(b->baseOrientation.w, 1.0f);
    // Straight above: the xz reduction has no length.
    aim->collisionCentre[1] = 4096;
    manager.update();
    EXPECT_EQ(b->baseOrientation.w, 1.0f);
    EXPECT_TRUE(reports.errors().empty());
}

TEST_F(BulletFlightTest, GenCollWithExitSpawnsOnTheFloorAndEnds)
{
    kw::BulletMotion* still = motion(type(4), {});
    kw::MotionEvent e = event(0);
    e.move = L"0.3";
    e.genColl = L"y exit";
    kw::BulletBind bind;
    bind.motion = still;
    // Two binds give the two children that replace the parent on the floor.
    e.binds = {bind, bind};
    kw::BulletMotion* falling = motion(type(1), {e});
    // Forward turned onto -Y: a quarter turn about +X.
    const float x[3] = {1, 0, 0};
    // A quarter turn about +X turns forward (+Z) onto -Y.
    LQuat down = kw::quatAxisAngle(x, 90.0f * kDegree);
    ASSERT_TRUE(fire(falling, 0, 1024, 0, down));
    std::vector<int32_t> heights;
    // The loop ends once the children have replaced the parent, so active(0)[0] is the parent
    // whenever a height is recorded.
    for (int frame = 0; frame < 6 && manager.active(0).size() < 2; ++frame) {
        manager.update();
        heights.push_back(manager.active(0)[0]->position[1]);
    }
    // 1024, 1024 - 307 each frame, stopped at 0 in the fourth frame, where
    // the parent ends and both children spawn on the floor.
    ASSERT_EQ(manager.active(0).size(), 2u);
    EXPECT_EQ(heights.size(), 4u);
    for (const kw::Bullet* b : manager.active(0)) {
        EXPECT_EQ(b->motion, still);
        EXPECT_EQ(b->position[1], 0);
    }
}

TEST_F(BulletFlightTest, ATrackingBulletKeepsItsOffsetAndTurnsWithThePlayer)
{
    kw::Player* owner = addPlayer(0, 2048, 0, 1024);
    kw::BulletMotion* m = motion(type(1), {});
    const int32_t offset[3] = {0, 0, 4096};
    const int32_t none[3] = {0, 0, 0};
    // A third argument of 2 places the bullet relative to player 0: owner (2048, 0, 1024) plus
    // offset (0, 0, 4096).
    ASSERT_TRUE(manager.queueSpawn(kIdentity, m, 2, offset, 0, none, 1.0f));
    manager.update();
    const kw::Bullet* b = manager.active(0)[0];
    EXPECT_EQ(b->position[0], 2048);
    EXPECT_EQ(b->position[2], 1024 + 4096);
    // A quarter turn of the rotation track (pi/2 x 1024 = 1608.5).
    owner->rotationTrack = 1608;
    manager.update();
    // The quarter turn carries the offset (0, 0, 4096) onto (4096, 0, 0). A tolerance of 2 covers
    // 1608 falling short of 1608.5.
    EXPECT_NEAR(b->position[0], 2048 + 4096, 2);
    EXPECT_NEAR(b->position[2], 1024, 2);
    // A further frame shows the position keeps following the player and does not drift.
    manager.update();
    EXPECT_NEAR(b->position[0], 2048 + 4096, 2);
}

TEST_F(BulletFlightTest, AModelLessBulletLeavesPlayAtItsFirstStateChange)
{
    kw::BulletMotion* m = motion(type(1), {[] {
                                     kw::MotionEvent e = event(0);
                                     e.move = L"30";
                                     return e;
                                 }()});
    ASSERT_TRUE(fire(m, 0, 1024, 0));
    int updates = 0;
    // The first update must run even though active(0) is empty until the spawn.
    while (updates < 10 && (updates == 0 || !manager.active(0).empty())) {
        manager.update();
        // collideBox flags bullets out of the box, and the next update ends them.
        manager.collideBox(stage.bulletBox);
        ++updates;
    }
    // 30 world units a frame: out of the box (100) after the fourth move,
    // gone at the next step.
    EXPECT_EQ(updates, 5);
    // The ended bullet's slot returns to the pool.
    EXPECT_EQ(m->type->freeCount, 1u);
}

TEST_F(BulletFlightTest, TheBulletBoxHoldsASphereThatPokesOut)
{
    kw::BulletMotion* m = motion(type(3), {});
    ASSERT_TRUE(fire(m));
    ASSERT_TRUE(fire(m));
    ASSERT_TRUE(fire(m));
    manager.update();
    const auto& bullets = manager.active(0);
    // Spheres placed by hand: centre outside by 1, radius 2 (inside); centre
    // outside by 3, radius 2 (outside); wholly inside.
    bullets[0]->spheres.bound = {102400 + 1, 0, 0, 2};
    bullets[1]->spheres.bound = {0, -3, 0, 2};
    bullets[2]->spheres.bound = {0, 1024, 0, 2};
    manager.collideBox(stage.bulletBox);
    // A centre 1 past the box with radius 2 still reaches inside, so this bullet is kept. The
    // sphere at y -3 with radius 2 lies wholly below the floor.
    EXPECT_EQ(bullets[0]->pending, 0u);
    EXPECT_EQ(bullets[1]->pending, uint32_t(kw::Bullet::kPendingOutside));
    EXPECT_EQ(bullets[2]->pending, 0u);
}

TEST_F(BulletFlightTest, TheReportListsTheNearestOpposingBulletsFirst)
{
    addPlayer(0, 0, 0, 0);
    // Bullets of player 1, pool of 5, reported for player 0 at the origin.
    kw::BulletMotion* m = motion(type(5, 1), {});
    auto fireAt = [&](std::vector<int32_t> zs) {
        for (int32_t z : zs)
            ASSERT_TRUE(fire(m, 0, 0, z * 1024));
        manager.update();
        // The radius is set after each update because the update clears it.
        for (kw::Bullet* b : manager.active(1))
            b->spheres.bound.radius = 512;  // bullets without a model have none
    };
    auto distances = [&]() {
        std::vector<float> out;
        // report(0) fills player 0's entries, nearest first, and returns how many there are.
        uint32_t n = manager.report(0);
        for (uint32_t i = 0; i < n; ++i)
            out.push_back(manager.reportEntries(0)[i].distanceSquared);
        return out;
    };
    fireAt({3, 2});
    // Squared distances in world units: bullets at z 2 and 3 give 4 and 9.
    EXPECT_EQ(distances(), (std::vector<float>{4, 9}));
    fireAt({5, 4, 1});
    // Five bullets are flying, but only four are listed. The one at z 5, at a squared distance of
    // 25, is not.
    EXPECT_EQ(distances(), (std::vector<float>{1, 4, 9, 16}));
    // Player 1 (absent here) has no report.
    EXPECT_EQ(manager.report(1), 0u);
}

// A volley: random rotations, genRand and genPat children.
std::vector<float> volley(uint32_t seed)
{
    // A separate engine and manager per call, so both runs of a seed start from the same state.
    kw::Engine engine;
    kw::Stage stage;
    kw::BulletManager manager;
    engine.setRandomSeed(seed);
    const int32_t box[6] = {-102400, -102400, -102400, 102400, 102400, 102400};
    std::memcpy(stage.bulletBox, box, sizeof box);
    engine.stage.reset(&stage);
    engine.bullets.reset(&manager);
    manager.init(&engine);
    kw::BulletType* childType = manager.defineType(0, L"", L"", 0, 0, 0, 0, 200);
    auto childMotion = std::make_unique<kw::BulletMotion>();
    childMotion->type = childType;
    childMotion->timeout = 12;
    kw::MotionEvent c;
    c.move = L"0.2";
    // The children's per-frame rotation is a random text, so their paths depend on the seed.
    const wchar_t* drot[] = {L"0 1 0 0 1 0 0 20"};
    c.frameRotation = drot;
    c.frameRotationCount = 1;
    kw::appendEventCommands(c, childMotion->commands);
    kw::BulletMotion* child = manager.addMotion(std::move(childMotion));

    auto parentMotion = std::make_unique<kw::BulletMotion>();
    parentMotion->type = manager.defineType(0, L"", L"", 0, 0, 0, 0, 3);
    kw::MotionEvent p;
    p.move = L"0.5";
    // A random starting rotation about an axis drawn from a box, with an angle up to 360.
    const wchar_t* rot[] = {L"-1 -1 -1 0 1 1 1 360"};
    p.rotation = rot;
    p.rotationCount = 1;
    p.genRand = L"2 4";
    // genRand "2 4" and genPat "5 2 r3" (r3 has 8 directions) both draw on the two binds.
    p.genPat = L"5 2 r3";
    kw::BulletBind a, b;
    a.motion = b.motion = child;
    // Bind b starts half a unit up and turned 45 degrees about +Y, which tells its children apart
    // from a's.
    b.offset[1] = 512;
    const float up[3] = {0, 1, 0};
    b.rotation = kw::bindRotation(up, 45.0f);
    p.binds = {a, b};
    kw::appendEventCommands(p, parentMotion->commands);
    kw::BulletMotion* parent = manager.addMotion(std::move(parentMotion));

    std::vector<float> trace;
    for (int frame = 0; frame < 30; ++frame) {
        // A parent is queued at frames 0, 7, 14, 21 and 28.
        if (frame % 7 == 0) {
            const int32_t at[3] = {0, 0, 0}, none[3] = {0, 0, 0};
            manager.queueSpawn(kIdentity, parent, 0, at, 0, none, 1.0f);
        }
        manager.update();
        manager.collideBox(stage.bulletBox);
        for (const kw::Bullet* bullet : manager.active(0)) {
            for (int i = 0; i < 3; ++i)
                trace.push_back(float(bullet->position[i]));
            // Each bullet adds 8 floats: position, orientation and state. -1 closes each frame.
            trace.insert(trace.end(), {bullet->orientation.x, bullet->orientation.y, bullet->orientation.z,
                                       bullet->orientation.w, float(bullet->state)});
        }
        trace.push_back(-1.0f);
    }
    manager.clear();
    engine.bullets.release();
    engine.stage.release();
    return trace;
}

TEST(BulletVolleyTest, TheSameSeedGivesTheSameFrames)
{
    std::vector<float> first = volley(77);
    std::vector<float> second = volley(77);
    ASSERT_GT(first.size(), 300u);
    // The traces must match bit for bit, not just within a tolerance.
    EXPECT_EQ(std::memcmp(first.data(), second.data(), first.size() * sizeof(float)), 0);
    EXPECT_EQ(first.size(), second.size());
    for (float v : first)
        ASSERT_TRUE(std::isfinite(v));
    // A different seed must change the trace, so the seed really drives the draws.
    std::vector<float> other = volley(78);
    EXPECT_NE(first, other);
}

TEST_F(BulletFlightTest, NothingIsAllocatedWhileBulletsFly)
{
    kw::BulletMotion* child = motion(type(64), {}, 5);
    kw::MotionEvent e = event(0);
    e.move = L"0.1";
    const wchar_t* drot[] = {L"0 1 0 0 1 0 0 20"};
    e.frameRotation = drot;
    e.frameRotationCount = 1;
    e.genPat = L"1 3 r4";
    kw::BulletBind bind;
    bind.motion = child;
    e.binds = {bind};
    kw::BulletMotion* parent = motion(type(2), {e});
    // One update before the watch starts, so anything built on first use is not counted.
    manager.update();  // warm-up of anything lazily built
    qvtest::AllocationWatch watch;
    fire(parent);
    for (int frame = 0; frame < 20; ++frame) {
        manager.update();
        manager.collideBox(stage.bulletBox);
    }
    // Largest() of 0 means no allocation of any size happened while watched.
    EXPECT_EQ(watch.Largest(), 0u);
}

// Bullets of both players with spheres placed by hand (bullets without a
// model have none; each step clears them): one sphere of radius 512 at the
// bullet's position, or `away` to keep it out of reach.
class BulletCollisionTest : public BulletFlightTest {
protected:
    void SetUp() override
    {
        BulletFlightTest::SetUp();
        // Scoretips go to this test-owned manager. TearDown releases it again.
        engine.scoretips.reset(&tips);
        // One model-less scoretip kind with room for ten per player.
        tips.setDefineCount(1);
        tips.defines[0].capacity = 10;
        tips.defines[0].pool[0].resize(10);
        tips.defines[0].pool[1].resize(10);
        tips.defines[0].notifyList = {{-1, 0}};
        for (uint32_t i = 0; i < 2; ++i) {
            kw::Player* p = addPlayer(i, 0, 0, 0);
            p->parameters.resize(2);
            // Parameter 0 is defined over 0 to 100 and starts full, so damage shows as a drop from
            // 100.
            p->parameters[0].define(0, 100, 0);
            p->parameters[0].value = 100;
        }
    }
    void TearDown() override
    {
        tips.clear();
        engine.scoretips.release();
        BulletFlightTest::TearDown();
    }

    static void place(kw::Bullet* b, bool away = false)
    {
        kw::SphereSet& set = b->spheres;
        // away lifts the sphere 50 world units, far beyond the reach of two radii of 512.
        const kw::Sphere s = {b->position[0], b->position[1] + (away ? 1024 * 50 : 0), b->position[2], 512};
        // Room for one sphere is reserved before element 0 is written.
        set.spheres.Reserve(1);
        set.spheres[0] = s;
        set.count = 1;
        set.bound = s;
    }

    // A type of the owner with the levels and costs and an erase list of
    // `scoretips` of kind 0; one motion of it, standing still.
    kw::BulletMotion* kind(uint32_t owner, int32_t victimLevel, int32_t victimCost, int32_t erosionLevel,
                           int32_t erosionCost, int32_t scoretips, int32_t count = 4)
    {
        kw::BulletType* t = manager.defineType(owner, L"", L"", victimLevel, victimCost, erosionLevel, erosionCost,
                                               count);
        t->notifyList = {{-1, 0}};
        t->eraseList = {{0, scoretips}, {-1, 0}};
        return motion(t, {});
    }

    // Fires one bullet of the motion at (x, 0, z) world units and lets it
    // spawn; the new bullet. Every bullet's sphere is placed again after
    // the frame.
    kw::Bullet* spawnAt(kw::BulletMotion* m, int32_t x, int32_t z = 0)
    {
        const uint32_t owner = m->type->owner;
        size_t before = manager.active(owner).size();
        EXPECT_TRUE(fire(m, x * 1024, 0, z * 1024));
        manager.update();
        EXPECT_EQ(manager.active(owner).size(), before + 1);
        for (uint32_t p = 0; p < 2; ++p)
            for (kw::Bullet* b : manager.active(p))
                place(b);
        return manager.active(owner).back();
    }

    // Kind 0 scoretips currently flying for the player.
    uint32_t flying(uint32_t player) const { return tips.defines[0].liveCount[player]; }

    kw::ScoretipManager tips{&engine};
};

TEST_F(BulletCollisionTest, ABulletHitsAPlayerOnce)
{
    struct Case {
        const char* name;
        uint32_t owner;
        uint32_t flags;
        bool motionList;
        int32_t bodyRadius;
        int32_t want0, want1;
    };
    // The type's list takes 10 from parameter 0. A motion list replaces the type's list.
    // No-collision flags, a zero body radius and the owner's own player all prevent the hit.
    const Case cases[] = {
        {"the type's list, once", 0, 0, false, 512, 90, 0},
        {"the motion's list first", 0, 0, true, 512, 100, 5},
        {"a motion without collision", 0, kw::kMotionNoCollision, false, 512, 100, 0},
        {"a victim without body spheres", 0, 0, false, 0, 100, 0},
        {"its own player", 1, 0, false, 512, 100, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        manager.clear();
        kw::Player* victim = players[1].get();
        victim->parameters[0].value = 100;
        victim->parameters[1].value = 0;
        victim->damageFlag = 0;
        // The body sphere sits at z 3072, which the bullet reaches after its spawn-frame move from
        // 2048.
        victim->bodySet.bound = {0, 0, 3072, c.bodyRadius};
        victim->bodySet.spheres.Reserve(1);
        victim->bodySet.spheres[0] = victim->bodySet.bound;
        victim->bodySet.count = 1;
        kw::BulletType* t = type(2, c.owner);
        t->notifyList = {{0, -10}, {-1, 0}};
        kw::MotionEvent e = event(0);
        e.move = L"1";
        kw::BulletMotion* m = motion(t, {e}, 0, c.flags);
        if (c.motionList)
            m->notifyList = {{1, 5}, {-1, 0}};
        ASSERT_TRUE(fire(m, 0, 0, 2048));
        // Three frames of touching: the first hit ends the normal state.
        for (int frame = 0; frame < 3; ++frame) {
            manager.update();
            for (kw::Bullet* b : manager.active(c.owner))
                place(b);
            manager.collidePlayer(victim);
        }
        EXPECT_EQ(victim->parameters[0].value, c.want0);
        EXPECT_EQ(victim->parameters[1].value, c.want1);
        // A hit is any change to either parameter.
        const bool hit = c.want0 != 100 || c.want1 != 0;
        EXPECT_EQ(victim->damageFlag, hit ? 1 : 0);
        // Struck by a bullet flying +z: the damage looks back along -z.
        if (hit) {
            EXPECT_EQ(victim->damageRotation, kw::toUnit(3.1415927f));
        }
        // Without a "hit" animation the bullet is gone after the hit.
        EXPECT_EQ(manager.active(c.owner).size(), hit ? 0u : 1u);
    }
}

TEST_F(BulletCollisionTest, HigherErosionLevelsEraseLowerVictimLevels)
{
    struct Case {
        const char* name;
        int32_t erosionLevel, erosionCost;
        std::vector<int32_t> victimLevels;
        std::vector<bool> erased;
    };
    // A victim is erased only when the eroder's level is higher than the victim's and its cost is
    // non-zero.
    const Case cases[] = {
        {"level 2 against 0, 1 and 2", 2, 5, {0, 1, 2}, {true, true, false}},
        {"level 1 against 0 and 1", 1, 5, {1, 0}, {false, true}},
        // Without a cost there is no erosion group.
        {"cost 0", 3, 0, {0}, {false}},
        {"level 0", 0, 5, {0}, {false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        manager.clear();
        tips.clear();
        // The eroder belongs to player 0 and leaves one scoretip. Its victim level of 9 keeps it
        // out of reach of the victims' erosion level of 0.
        kw::Bullet* eroder = spawnAt(kind(0, 9, 1, c.erosionLevel, c.erosionCost, 1), 0);
        std::vector<kw::Bullet*> victims;
        for (int32_t level : c.victimLevels)
            victims.push_back(spawnAt(kind(1, level, 1, 0, 0, 2), 0));
        // cancel() runs erosion between the overlapping opposing bullets.
        manager.cancel();
        uint32_t erasedCount = 0;
        for (size_t i = 0; i < victims.size(); ++i) {
            EXPECT_EQ(victims[i]->pending, c.erased[i] ? uint32_t(kw::Bullet::kPendingErased) : 0u) << i;
            erasedCount += c.erased[i] ? 1 : 0;
        }
        EXPECT_EQ(eroder->pending, 0u);
        // Two scoretips per erased victim, flying to the eroder's player.
        EXPECT_EQ(flying(0), 2 * erasedCount);
        EXPECT_EQ(flying(1), 0u);
    }
}

TEST_F(BulletCollisionTest, ErosionCostsSpendTheBudgetUntilTheEroderGoesToo)
{
    struct Case {
        const char* name;
        int32_t erosionCost;
        std::vector<int32_t> budgets;
        bool eroderErased;
    };
    // The budget starts at the erosion cost and pays each victim's cost of 1. Reaching 0 erases
    // the eroder too, while INT32_MAX is never reduced.
    const Case cases[] = {
        {"cost 3 against three of cost 1", 3, {2, 1, 0}, true},
        {"the largest cost is never spent", 2147483647, {2147483647, 2147483647, 2147483647}, false},
        {"cost 1 against the first", 1, {0, 0, 0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        manager.clear();
        tips.clear();
        kw::Bullet* eroder = spawnAt(kind(0, 0, 1, 1, c.erosionCost, 1), 0);
        EXPECT_EQ(eroder->erosionBudget, c.erosionCost);
        kw::BulletMotion* victim = kind(1, 0, 1, 0, 0, 0);
        std::vector<kw::Bullet*> victims = {spawnAt(victim, 0), spawnAt(victim, 0), spawnAt(victim, 0)};
        // One victim in reach per pass.
        std::vector<int32_t> budgets;
        for (size_t pass = 0; pass < victims.size(); ++pass) {
            for (size_t i = 0; i < victims.size(); ++i)
                place(victims[i], i != pass);
            manager.cancel();
            budgets.push_back(eroder->erosionBudget);
        }
        EXPECT_EQ(budgets, c.budgets);
        for (kw::Bullet* v : victims)
            EXPECT_EQ(v->pending, uint32_t(kw::Bullet::kPendingErased));
        EXPECT_EQ(eroder->pending, c.eroderErased ? uint32_t(kw::Bullet::kPendingErased) : 0u);
        // An erased eroder leaves its scoretip for the victims' player, once
        // for every pass that found its budget spent.
        EXPECT_EQ(flying(1), c.eroderErased ? (c.erosionCost == 1 ? 3u : 1u) : 0u);
    }
}

TEST_F(BulletCollisionTest, AVictimOfTwoErodersLeavesItsScoretipsTwiceWhereItIs)
{
    // Player 1's eroders: level 4, cost 100, no scoretips of their own.
    kw::BulletMotion* eroders = kind(1, 0, 1, 4, 100, 0);
    kw::Bullet* first = spawnAt(eroders, 3, 5);
    kw::Bullet* second = spawnAt(eroders, 3, 5);
    kw::Bullet* victim = spawnAt(kind(0, 1, 1, 0, 0, 2), 3, 5);
    // The motion's erase list comes before the type's.
    victim->motion->eraseList = {{0, 3}, {-1, 0}};
    manager.cancel();
    EXPECT_EQ(victim->pending, uint32_t(kw::Bullet::kPendingErased));
    // Each eroder pays the victim's cost of 1 once.
    EXPECT_EQ(first->erosionBudget, 99);
    EXPECT_EQ(second->erosionBudget, 99);
    // Two erosions, each leaving the 3 scoretips of the motion's list.
    ASSERT_EQ(flying(1), 6u);
    for (uint32_t k = 0; k < 6; ++k) {
        const kw::Scoretip& tip = tips.defines[0].pool[1][k];
        // Scoretips start at the victim's position, in world units, as floats.
        EXPECT_EQ(tip.position[0], 3.0f);
        EXPECT_EQ(tip.position[2], 5.0f);
    }
    // The next step ends it; model-less, it leaves play at once, and later
    // passes do not find it.
    manager.update();
    EXPECT_EQ(manager.active(0).size(), 0u);
    for (kw::Bullet* b : manager.active(1))
        place(b);
    manager.cancel();
    EXPECT_EQ(flying(1), 6u);

    // Without a scoretip manager the bullet is erased all the same.
    engine.scoretips.release();
    kw::Bullet* lone = spawnAt(kind(0, 1, 1, 0, 0, 2), 3, 5);
    manager.cancel();
    EXPECT_EQ(lone->pending, uint32_t(kw::Bullet::kPendingErased));
    // The scoretip manager is handed back so TearDown can release it.
    engine.scoretips.reset(&tips);
}

TEST_F(BulletCollisionTest, AnEraseListNamingAGoneKindSpawnsNothing)
{
    kw::Bullet* eroder = spawnAt(kind(1, 0, 1, 4, 100, 0), 0);
    kw::BulletMotion* m = kind(0, 1, 1, 0, 0, 0);
    // Kinds 1 and -5 name no define. A count of INT32_MAX is bounded by the capacity.
    m->type->eraseList = {{1, 2}, {-5, 1}, {0, 2147483647}, {-1, 0}};
    kw::Bullet* victim = spawnAt(m, 0);
    manager.cancel();
    EXPECT_EQ(victim->pending, uint32_t(kw::Bullet::kPendingErased));
    EXPECT_EQ(eroder->pending, 0u);
    // Kinds 1 and -5 do not exist; kind 0 stops at its capacity.
    EXPECT_EQ(flying(1), 10u);
}

TEST_F(BulletCollisionTest, NothingIsAllocatedWhileBulletsCollideAndCancel)
{
    kw::Player* victim = players[1].get();
    victim->bodySet.spheres.Reserve(1);
    victim->bodySet.bound = {0, 0, 0, 512};
    victim->bodySet.spheres[0] = victim->bodySet.bound;
    victim->bodySet.count = 1;
    // A budget of 3 lets eroders run out and be erased during the frames.
    kw::BulletMotion* eroders = kind(1, 0, 1, 4, 3, 1);
    kw::BulletMotion* victims = kind(0, 1, 1, 0, 0, 2);
    // Each victim hit takes 1 from player 1's parameter 0.
    victims->type->notifyList = {{0, -1}, {-1, 0}};
    auto frames = [&](int count) {
        for (int frame = 0; frame < count; ++frame) {
            fire(eroders);
            fire(victims);
            fire(victims);
            manager.update();
            for (uint32_t p = 0; p < 2; ++p)
                for (kw::Bullet* b : manager.active(p))
                    place(b);
            manager.collidePlayer(victim);
            manager.cancel();
        }
    };
    frames(4);  // every pooled bullet has had its spheres once
    const uint32_t before = flying(0) + flying(1);
    qvtest::AllocationWatch watch;
    frames(8);
    EXPECT_EQ(watch.Largest(), 0u);
    // More scoretips flew during the watched frames, so scoretips came from pooled storage without
    // allocating.
    EXPECT_GT(flying(0) + flying(1), before);
    EXPECT_LT(victim->parameters[0].value, 100);
}

}  // namespace
