/*
 * Tests the fight cameras against independently computed matrices: default and fixed projections,
 * view placement, projection caching for full-width and half-width views, refusal of views that
 * cannot be built, and the script natives that read and set the engine's players. Each scripted
 * test compiles its camera script into camera.cnut in a scratch folder, which the fixture makes
 * the engine's system folder. It then runs init, start and refresh on the camera. Reported errors
 * are captured so a test can check that there were none, or check the last one.
 */
#include "fight/Camera.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "app/ScriptContext.h"
#include "base/LExceptGame.h"
#include "fight/KwEngine.h"
#include "fight/Player.h"
#include "tests/support/ReportCapture.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/ScriptCompile.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// p x m for a point (w = 1), divided by nothing.
void transform(const LMat& m, const float p[3], float out[4])
{
    // Treats p as a row vector times m, so row 3 carries the translation and w stays the unscaled
    // fourth column.
    for (int c = 0; c < 4; ++c)
        out[c] = p[0] * m.m[0][c] + p[1] * m.m[1][c] + p[2] * m.m[2][c] + m.m[3][c];
}

void expectSame(const LMat& a, const LMat& b)
{
    // Exact comparison, for matrices that should be copies rather than recomputed values.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(a.m[r][c], b.m[r][c]) << r << "," << c;
}

// What a right-handed projection of these values holds, computed apart
// from the camera in double precision.
void expectProjection(const LMat& m, double fov, double aspect, double nearZ, double farZ)
{
    // s is the cotangent of half the field of view; for fov pi/4 it is about 2.414, giving m[0][0]
    // about 1.811 at aspect 4/3.
    double s = 1.0 / std::tan(fov / 2.0);
    const double want[4][4] = {{s / aspect, 0, 0, 0},
                               {0, s, 0, 0},
                               {0, 0, farZ / (nearZ - farZ), -1},
                               {0, 0, nearZ * farZ / (nearZ - farZ), 0}};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(m.m[r][c], want[r][c], 1e-5 * (1.0 + std::fabs(want[r][c]))) << r << "," << c;
}

class CameraTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kw::Engine::attach(nullptr, &engine);
        // Interning the scratch path as the system folder is what lets the camera find the
        // camera.cnut that cameraScript writes.
        engine.currentSystemFolder = engine.scripts->internFolder(scratch.path().c_str());
    }
    // Clears the engine's scripts so a later test does not see this test's compiled camera.
    void TearDown() override { engine.scripts->clear(); }

    void cameraScript(const wchar_t* source)
    {
        // Each call overwrites the same file, so loops can recompile a different script per case.
        scratch.write(L"camera.cnut", qvtest::CompileScript(source, L"camera"));
    }

    // Declared first, so it is constructed before and destroyed after the engine, and captures
    // reports from the engine's whole life.
    qvtest::ReportCapture reports;
    qvtest::ScratchDir scratch{L"camera"};
    kw::Engine engine;
};

TEST_F(CameraTest, ScriptedCameraWithoutNativesLooksFromItsStartAtTheOrigin)
{
    // The work loop only suspends, so no native changes the defaults checked below.
    cameraScript(L"function init() {} function work() { for (;;) suspend(); }");
    kw::CameraPlayer camera;
    camera.init(&engine, 1);
    camera.start();
    camera.refresh();
    camera.refresh();

    EXPECT_FLOAT_EQ(camera.fov, 0.7853982f);
    EXPECT_FLOAT_EQ(camera.aspect, 4.0f / 3.0f);
    EXPECT_FLOAT_EQ(camera.nearZ, 0.1f);
    EXPECT_FLOAT_EQ(camera.farZ, 100.0f);
    expectProjection(camera.projection, kPi / 4, 4.0 / 3.0, 0.1, 100.0);

    // The eye sits at the view's origin, the origin straight ahead down -Z,
    // and a point above the origin is above it in the view.
    const float eye[3] = {1, 2, 5}, origin[3] = {0, 0, 0}, above[3] = {0, 1, 0};
    float e[4], o[4], a[4];
    transform(camera.view, eye, e);
    transform(camera.view, origin, o);
    transform(camera.view, above, a);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(e[i], 0.0f, 1e-5f) << i;
    EXPECT_NEAR(o[0], 0.0f, 1e-5f);
    EXPECT_NEAR(o[1], 0.0f, 1e-5f);
    EXPECT_NEAR(o[2], -std::sqrt(30.0f), 1e-5f);
    EXPECT_GT(a[1], 0.0f);
    EXPECT_NEAR(a[0], 0.0f, 1e-5f);
    EXPECT_TRUE(reports.errors().empty());
}

TEST_F(CameraTest, FixedCameraKeepsTheIdentityViewAndNearPlaneOne)
{
    kw::CameraNone camera;
    camera.init(&engine, 0);
    camera.refresh();
    LMat identity = {};
    for (int i = 0; i < 4; ++i)
        identity.m[i][i] = 1.0f;
    expectSame(camera.view, identity);
    // The fixed camera's near plane is 1, unlike the 0.1 of the scripted camera.
    EXPECT_EQ(camera.nearZ, 1.0f);
    EXPECT_EQ(camera.farZ, 100.0f);
    expectProjection(camera.projection, kPi / 4, 4.0 / 3.0, 1.0, 100.0);
}

TEST_F(CameraTest, HalfWidthViewsUseHalfTheAspectAndFullWidthTheStoredProjection)
{
    kw::CameraNone camera;
    camera.init(&engine, 0);
    struct Case {
        int32_t kind;
        double aspect;
    };
    // In turn, so that each request meets the other kind's cache.
    const Case cases[] = {{2, 2.0 / 3.0}, {1, 4.0 / 3.0}, {2, 2.0 / 3.0}, {2, 2.0 / 3.0}, {1, 4.0 / 3.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        LMat view, projection;
        camera.getMatrices(c.kind, view, projection);
        expectProjection(projection, kPi / 4, c.aspect, 1.0, 100.0);
        expectSame(view, camera.view);
        if (c.kind == 1)
            expectSame(projection, camera.projection);
    }
}

TEST_F(CameraTest, NewPerspectiveReachesBothViewKindsOfBothCameraKinds)
{
    cameraScript(L"function init() {}"
                 L"function work() { suspend(); cameraSetPerspective(60.0, 2.0, 0.5, 50.0); for (;;) suspend(); }");
    kw::CameraPlayer scripted;
    scripted.init(&engine, 0);
    scripted.start();
    kw::CameraNone fixed;
    fixed.init(&engine, 1);

    LMat view, projection;
    for (kw::Camera* camera : {static_cast<kw::Camera*>(&scripted), static_cast<kw::Camera*>(&fixed)}) {
        // Both kinds cached with the old values first.
        camera->getMatrices(1, view, projection);
        // Filling both caches first means the checks below fail if a new perspective leaves a
        // stale cached matrix.
        camera->getMatrices(2, view, projection);
    }
    scripted.refresh();
    scripted.refresh();
    // 60 degrees times 0.017453292 is about 1.0472 radians, i.e. pi/3; the script passes degrees
    // and the fixed camera takes radians.
    fixed.setPerspective(60.0f * 0.017453292f, 2.0f, 0.5f, 50.0f);

    for (kw::Camera* camera : {static_cast<kw::Camera*>(&scripted), static_cast<kw::Camera*>(&fixed)}) {
        SCOPED_TRACE(camera == &fixed ? "fixed" : "scripted");
        EXPECT_NEAR(camera->fov, kPi / 3, 1e-6);
        camera->getMatrices(2, view, projection);
        // The half-width view halves aspect 2 to 1.
        expectProjection(projection, kPi / 3, 1.0, 0.5, 50.0);
        camera->getMatrices(1, view, projection);
        expectProjection(projection, kPi / 3, 2.0, 0.5, 50.0);
    }
    EXPECT_TRUE(reports.errors().empty());
}

TEST_F(CameraTest, ViewsThatCannotBeBuiltKeepThePreviousView)
{
    struct Case {
        const char* name;
        const wchar_t* call;
        bool changes;
    };
    const Case cases[] = {
        {"from above", L"cameraSetView(Vec3(0, 10, 0.5), Vec3(0, 0, 0), Vec3(0, 1, 0));", true},
        {"eye on target", L"cameraSetView(Vec3(3, 3, 3), Vec3(3, 3, 3), Vec3(0, 1, 0));", false},
        {"up along the view", L"cameraSetView(Vec3(0, 10, 0), Vec3(0, 0, 0), Vec3(0, 1, 0));", false},
        {"zero up", L"cameraSetView(Vec3(0, 0, 4), Vec3(0, 0, 0), Vec3(0, 0, 0));", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring source = L"function init() {} function work() { ";
        source += c.call;
        // Reading the player id after the call shows the script ran past cameraSetView without
        // failing; it must equal the id given to init.
        source += L" id <- cameraGetPlayerId(); }";
        cameraScript(source.c_str());
        kw::CameraPlayer camera;
        camera.init(&engine, 1);
        camera.start();
        // Taken after start but before refresh, so it is the view the failed call must leave in
        // place.
        LMat before = camera.view;
        camera.refresh();
        EXPECT_EQ(camera.script->getRootTable().getInt(L"id"), 1);
        bool same = true;
        for (int r = 0; r < 4; ++r)
            for (int col = 0; col < 4; ++col) {
                // A refused view must also not leave NaN or infinity behind.
                EXPECT_TRUE(std::isfinite(camera.view.m[r][col]));
                same = same && camera.view.m[r][col] == before.m[r][col];
            }
        EXPECT_EQ(same, !c.changes);
    }
    EXPECT_TRUE(reports.errors().empty());
}

TEST_F(CameraTest, ViewNeedsVectors)
{
    // The first argument is a number, not a vector.
    cameraScript(L"function init() {} function work() { cameraSetView(1, Vec3(0, 0, 0), Vec3(0, 1, 0)); }");
    kw::CameraPlayer camera;
    camera.init(&engine, 0);
    camera.start();
    EXPECT_THROW(camera.refresh(), LExceptGame);
    EXPECT_FALSE(reports.errors().empty());
}

TEST_F(CameraTest, ProjectionPutsTheLookedAtPointInTheMiddle)
{
    kw::CameraNone camera;
    camera.init(&engine, 0);
    struct Case {
        const char* name;
        float eye[3], target[3];
    };
    const Case cases[] = {
        {"start of a scripted camera", {1, 2, 5}, {0, 0, 0}},
        {"off the origin", {-3, 4, -8}, {2, 1, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const float up[3] = {0, 1, 0};
        camera.setView(c.eye, c.target, up);
        float out[3];
        // Projected coordinates come out normalized, so the target at the screen centre gives x =
        // y = 0 and a depth strictly between 0 and 1.
        camera.project(c.target, out);
        EXPECT_NEAR(out[0], 0.0f, 1e-5f);
        EXPECT_NEAR(out[1], 0.0f, 1e-5f);
        EXPECT_GT(out[2], 0.0f);
        EXPECT_LT(out[2], 1.0f);
        // A point above the target shows above the middle.
        const float above[3] = {c.target[0], c.target[1] + 0.5f, c.target[2]};
        camera.project(above, out);
        EXPECT_GT(out[1], 0.0f);
        EXPECT_NEAR(out[0], 0.0f, 1e-5f);
    }
}

TEST_F(CameraTest, PlayerNativesReadTheEnginesPlayers)
{
    kw::Player first, second;
    // Positions are in engine units; the expectations below read 1024 units as 1.0, so -512
    // becomes -0.5 and 2048 becomes 2.0.
    first.position[0] = 1024;
    second.position[0] = -512;
    second.position[1] = 2048;
    second.position[2] = 3072;
    second.rotation = 1608;
    first.cylinder.radius = 512;
    first.cylinder.top = 2048;
    first.cylinder.bottom = -256;
    engine.players[0] = &first;
    engine.players[1] = &second;
    cameraScript(L"function init() {}"
                 L"function work() { local p = playerGetPos(1); pos <- [p.x, p.y, p.z];"
                 L" rot <- playerGetRot(1); move <- playerGetCollMove(0); }");
    {
        kw::CameraPlayer camera;
        camera.init(&engine, 0);
        camera.start();
        camera.refresh();
        ScriptObject root = camera.script->getRootTable();
        ScriptObject pos = root.get(L"pos");
        EXPECT_EQ(pos.getFloatAt(0), -0.5f);
        EXPECT_EQ(pos.getFloatAt(1), 2.0f);
        EXPECT_EQ(pos.getFloatAt(2), 3.0f);
        EXPECT_NEAR(root.getFloat(L"rot"), 90.0f, 0.05f);  // 1608 steps: a quarter turn
        ScriptObject move = root.get(L"move");
        EXPECT_EQ(move.getFloat(L"radius"), 0.5f);
        EXPECT_EQ(move.getFloat(L"top"), 2.0f);
        EXPECT_EQ(move.getFloat(L"bottom"), -0.25f);
        EXPECT_TRUE(reports.errors().empty());
    }

    // A fight of one player has no player 1.
    engine.players[1] = nullptr;
    {
        kw::CameraPlayer camera;
        camera.init(&engine, 0);
        camera.start();
        // With player 1 gone, playerGetPos(1) must fail and report the index it was given.
        EXPECT_THROW(camera.refresh(), LExceptGame);
        EXPECT_EQ(reports.lastError(), L"[] Script Error: player index out of range(1)");
    }
    // The players are locals, so the engine's pointers are cleared before they go out of scope.
    engine.players[0] = nullptr;
}

TEST_F(CameraTest, ParameterNativesClampRangedValues)
{
    kw::Player first, second;
    // Three parameters, so index 2 is the last valid one and index 3 is out of range.
    second.parameters.resize(3);
    engine.players[0] = &first;
    engine.players[1] = &second;
    struct Case {
        const char* name;
        int32_t min, max, value;
        int32_t stored;
    };
    const Case cases[] = {
        {"above a ranged maximum", 0, 100, 250, 100},
        {"below a ranged minimum", -10, 10, -11, -10},
        {"inside", 0, 100, 42, 42},
        {"unranged", 5, 5, 250, 250},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        second.parameters[2].define(c.min, c.max, 0);
        // Resetting to min each case keeps one case's stored value from leaking into the next.
        second.parameters[2].value = c.min;
        std::wstring source = L"function init() {} function work() { playerSetParameterValue(1, 2, " +
                              std::to_wstring(c.value) + L"); value <- playerGetParameterValue(1, 2); }";
        cameraScript(source.c_str());
        kw::CameraPlayer camera;
        camera.init(&engine, 0);
        camera.start();
        camera.refresh();
        EXPECT_EQ(second.parameters[2].value, c.stored);
        // The script reads back the clamped value, not the one it passed.
        EXPECT_EQ(camera.script->getRootTable().getInt(L"value"), c.stored);
    }
    EXPECT_TRUE(reports.errors().empty());

    cameraScript(L"function init() {} function work() { playerSetParameterValue(1, 3, 0); }");
    kw::CameraPlayer camera;
    camera.init(&engine, 0);
    camera.start();
    EXPECT_THROW(camera.refresh(), LExceptGame);
    EXPECT_EQ(reports.lastError(), L"[] Script Error: parameter index out of range(3)");
    // Clears both player pointers before the locals they point to go out of scope.
    engine.players[0] = engine.players[1] = nullptr;
}

}  // namespace
