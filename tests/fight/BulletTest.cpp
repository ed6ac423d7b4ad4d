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
#include "fight/Stage.h"
#include "platform/zurReport.h"
#include "tests/support/AllocationWatch.h"

namespace {

constexpr float kDegree = 0.017453292f;
const LQuat kIdentity = {0, 0, 0, 1};

std::vector<std::wstring> errors;

void recordReport(int kind, const wchar_t* text)
{
    if (kind == 0)
        errors.push_back(text);
}

int noFatal(int)
{
    return 0;
}

float angleOf(const LQuat& a, const LQuat& b)
{
    float d = std::fabs(a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w);
    return 2.0f * std::acos(d > 1.0f ? 1.0f : d);
}

// An engine with a stage (bullet box +-100 world units, floor at y 0), the
// manager and players placed by the test; bullets without a model.
class BulletFlightTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        errors.clear();
        zurSetReportCallback(recordReport);
        zurSetFatalHook(noFatal);
        engine.setRandomSeed(1234);
        const int32_t box[6] = {-102400, 0, -102400, 102400, 102400, 102400};
        std::memcpy(stage.bulletBox, box, sizeof box);
        engine.stage = &stage;
        engine.bullets = &manager;
        manager.init(&engine);
    }
    void TearDown() override
    {
        manager.clear();
        engine.bullets = nullptr;
        engine.stage = nullptr;
        for (auto& p : engine.players)
            p = nullptr;
        zurSetFatalHook(nullptr);
        zurSetReportCallback(nullptr);
    }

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
    EXPECT_FALSE(fire(m));
    EXPECT_EQ(manager.active(0).size(), 0u);
    manager.update();
    EXPECT_EQ(manager.active(0).size(), 3u);
    EXPECT_FALSE(manager.canAdd(m));

    manager.clear();
    EXPECT_TRUE(manager.canAdd(m));
    EXPECT_EQ(manager.active(0).size(), 0u);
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
    e.genSet = L"0 2";
    kw::BulletBind bind;
    bind.motion = child;
    e.binds = {bind};
    kw::BulletMotion* parent = motion(type(1), {e});
    ASSERT_TRUE(fire(parent));
    manager.update();
    ASSERT_EQ(manager.active(0).size(), 3u);
    const kw::Bullet* first = manager.active(0)[0];
    EXPECT_EQ(first->position[2], 1024);
    EXPECT_EQ(first->lastMove[2], 1024);
    // The children start where the parent was after its move and move too.
    EXPECT_EQ(manager.active(0)[1]->position[2], 1024 + 512);
    EXPECT_EQ(manager.active(0)[2]->position[2], 1024 + 512);
}

TEST_F(BulletFlightTest, TimeoutEndsTheNormalStateAtThatAge)
{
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
        for (int frame = 0; frame < 15; ++frame) {
            size_t before = manager.active(0).size();
            manager.update();
            for (size_t i = before; i < manager.active(0).size(); ++i) {
                if (manager.active(0)[i]->motion != still)
                    continue;  // the parent itself
                frames.push_back(frame - 3);
                binds.push_back(manager.active(0)[i]->position[0] / 1024 - 1);
            }
        }
        EXPECT_EQ(frames, c.frames);
        EXPECT_EQ(binds, (std::vector<int>{0, 1, 2, 0, 1}));
    }
}

TEST_F(BulletFlightTest, LockonTurnsStepByStepUpToItsLimit)
{
    kw::Player* aim = addPlayer(1, 1024 * 1000, 0, 0);  // far to the right
    struct Case {
        const char* name;
        const wchar_t* lockon;
        uintptr_t target;
        std::vector<float> degrees;
    };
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
    kw::Player* aim = addPlayer(1, 0, 0, 0);
    kw::MotionEvent e = event(0);
    e.lockon = L"30 xz";
    kw::BulletMotion* m = motion(type(1), {e});
    ASSERT_TRUE(fire(m, 0, 0, 0, kIdentity, aim->id));
    manager.update();
    const kw::Bullet* b = manager.active(0)[0];
    EXPECT_EQ(b->baseOrientation.w, 1.0f);
    // Straight above: the xz reduction has no length.
    aim->collisionCentre[1] = 4096;
    manager.update();
    EXPECT_EQ(b->baseOrientation.w, 1.0f);
    EXPECT_TRUE(errors.empty());
}

TEST_F(BulletFlightTest, GenCollWithExitSpawnsOnTheFloorAndEnds)
{
    kw::BulletMotion* still = motion(type(4), {});
    kw::MotionEvent e = event(0);
    e.move = L"0.3";
    e.genColl = L"y exit";
    kw::BulletBind bind;
    bind.motion = still;
    e.binds = {bind, bind};
    kw::BulletMotion* falling = motion(type(1), {e});
    // Forward turned onto -Y: a quarter turn about +X.
    const float x[3] = {1, 0, 0};
    LQuat down = kw::quatAxisAngle(x, 90.0f * kDegree);
    ASSERT_TRUE(fire(falling, 0, 1024, 0, down));
    std::vector<int32_t> heights;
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
    ASSERT_TRUE(manager.queueSpawn(kIdentity, m, 2, offset, 0, none, 1.0f));
    manager.update();
    const kw::Bullet* b = manager.active(0)[0];
    EXPECT_EQ(b->position[0], 2048);
    EXPECT_EQ(b->position[2], 1024 + 4096);
    // A quarter turn of the rotation track (pi/2 x 1024 = 1608.5).
    owner->rotationTrack = 1608;
    manager.update();
    EXPECT_NEAR(b->position[0], 2048 + 4096, 2);
    EXPECT_NEAR(b->position[2], 1024, 2);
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
    while (updates < 10 && (updates == 0 || !manager.active(0).empty())) {
        manager.update();
        manager.collideBox(stage.bulletBox);
        ++updates;
    }
    // 30 world units a frame: out of the box (100) after the fourth move,
    // gone at the next step.
    EXPECT_EQ(updates, 5);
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
    EXPECT_EQ(bullets[0]->pending, 0u);
    EXPECT_EQ(bullets[1]->pending, uint32_t(kw::Bullet::kPendingOutside));
    EXPECT_EQ(bullets[2]->pending, 0u);
}

TEST_F(BulletFlightTest, TheReportListsTheNearestOpposingBulletsFirst)
{
    addPlayer(0, 0, 0, 0);
    kw::BulletMotion* m = motion(type(5, 1), {});
    auto fireAt = [&](std::vector<int32_t> zs) {
        for (int32_t z : zs)
            ASSERT_TRUE(fire(m, 0, 0, z * 1024));
        manager.update();
        for (kw::Bullet* b : manager.active(1))
            b->spheres.bound.radius = 512;  // bullets without a model have none
    };
    auto distances = [&]() {
        std::vector<float> out;
        uint32_t n = manager.report(0);
        for (uint32_t i = 0; i < n; ++i)
            out.push_back(manager.reportEntries(0)[i].distanceSquared);
        return out;
    };
    fireAt({3, 2});
    EXPECT_EQ(distances(), (std::vector<float>{4, 9}));
    fireAt({5, 4, 1});
    EXPECT_EQ(distances(), (std::vector<float>{1, 4, 9, 16}));
    // Player 1 (absent here) has no report.
    EXPECT_EQ(manager.report(1), 0u);
}

// A volley: random rotations, genRand and genPat children.
std::vector<float> volley(uint32_t seed)
{
    kw::Engine engine;
    kw::Stage stage;
    kw::BulletManager manager;
    engine.setRandomSeed(seed);
    const int32_t box[6] = {-102400, -102400, -102400, 102400, 102400, 102400};
    std::memcpy(stage.bulletBox, box, sizeof box);
    engine.stage = &stage;
    engine.bullets = &manager;
    manager.init(&engine);
    kw::BulletType* childType = manager.defineType(0, L"", L"", 0, 0, 0, 0, 200);
    auto childMotion = std::make_unique<kw::BulletMotion>();
    childMotion->type = childType;
    childMotion->timeout = 12;
    kw::MotionEvent c;
    c.move = L"0.2";
    const wchar_t* drot[] = {L"0 1 0 0 1 0 0 20"};
    c.frameRotation = drot;
    c.frameRotationCount = 1;
    kw::appendEventCommands(c, childMotion->commands);
    kw::BulletMotion* child = manager.addMotion(std::move(childMotion));

    auto parentMotion = std::make_unique<kw::BulletMotion>();
    parentMotion->type = manager.defineType(0, L"", L"", 0, 0, 0, 0, 3);
    kw::MotionEvent p;
    p.move = L"0.5";
    const wchar_t* rot[] = {L"-1 -1 -1 0 1 1 1 360"};
    p.rotation = rot;
    p.rotationCount = 1;
    p.genRand = L"2 4";
    p.genPat = L"5 2 r3";
    kw::BulletBind a, b;
    a.motion = b.motion = child;
    b.offset[1] = 512;
    const float up[3] = {0, 1, 0};
    b.rotation = kw::bindRotation(up, 45.0f);
    p.binds = {a, b};
    kw::appendEventCommands(p, parentMotion->commands);
    kw::BulletMotion* parent = manager.addMotion(std::move(parentMotion));

    std::vector<float> trace;
    for (int frame = 0; frame < 30; ++frame) {
        if (frame % 7 == 0) {
            const int32_t at[3] = {0, 0, 0}, none[3] = {0, 0, 0};
            manager.queueSpawn(kIdentity, parent, 0, at, 0, none, 1.0f);
        }
        manager.update();
        manager.collideBox(stage.bulletBox);
        for (const kw::Bullet* bullet : manager.active(0)) {
            for (int i = 0; i < 3; ++i)
                trace.push_back(float(bullet->position[i]));
            trace.insert(trace.end(), {bullet->orientation.x, bullet->orientation.y, bullet->orientation.z,
                                       bullet->orientation.w, float(bullet->state)});
        }
        trace.push_back(-1.0f);
    }
    manager.clear();
    engine.bullets = nullptr;
    engine.stage = nullptr;
    return trace;
}

TEST(BulletVolleyTest, TheSameSeedGivesTheSameFrames)
{
    std::vector<float> first = volley(77);
    std::vector<float> second = volley(77);
    ASSERT_GT(first.size(), 300u);
    EXPECT_EQ(std::memcmp(first.data(), second.data(), first.size() * sizeof(float)), 0);
    EXPECT_EQ(first.size(), second.size());
    for (float v : first)
        ASSERT_TRUE(std::isfinite(v));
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
    manager.update();  // warm-up of anything lazily built
    qvtest::AllocationWatch watch;
    fire(parent);
    for (int frame = 0; frame < 20; ++frame) {
        manager.update();
        manager.collideBox(stage.bulletBox);
    }
    EXPECT_EQ(watch.Largest(), 0u);
}

}  // namespace
