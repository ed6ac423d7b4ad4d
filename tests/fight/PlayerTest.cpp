// A fighter's frame on the real 3D library: facing, movement cylinder,
// body spheres and collision centre after the animation step, hidden
// fighters, and the start rotation.
#include "fight/Player.h"

#include <gtest/gtest.h>

#include "tests/fight/FightFixture.h"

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

}  // namespace
