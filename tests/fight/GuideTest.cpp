/*
 * Tests the script natives that guide scripts call, on a kw::Engine that is wired by hand to the
 * fixture's own players and cameras instead of being set up from files. SetUp attaches the engine,
 * interns the folders, gives each player eight parameters and puts the fixture's players and
 * cameras into the engine's slots. TearDown takes the players and cameras back out before the
 * engine is destroyed, so the engine's slots never delete fixture members. Each test writes a
 * guide script whose work body runs once, makes and sets up a guide as the engine would, steps it,
 * and reads the results from the script's root table.
 */
#include "fight/Guide.h"

#include <cmath>
#include <cwchar>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "SystemFixture.h"
#include "app/Net.h"
#include "app/ScriptContext.h"
#include "app/SpriteManager.h"
#include "fight/Camera.h"
#include "fight/Controller.h"
#include "fight/KwEngine.h"
#include "fight/Player.h"
#include "platform/zurFrame.h"
#include "platform/zurReport.h"
#include "tests/support/EndingError.h"
#include "tests/support/PngWriter.h"

namespace fighttest {
namespace {

// A lockstep whose delay the test chooses.
class DelayNet : public Net {
public:
    // Fixes the lockstep delay, so systemIsNetSync and systemGetNetSyncDelay can be checked
    // against a known value once it sits in system.net.
    explicit DelayNet(int32_t delay) : delay_(delay) {}
    int32_t getDelay() override { return delay_; }

private:
    int32_t delay_;
};

// A fight put together by hand over the whole System: the system folder
// "sys/", the stage folder "stage/", two players of folders "chr/a/" and
// "chr/b/" with eight parameters each, and a fixed camera per player. The
// guides are made by the test as the engine makes them.
class GuideTest : public FightTest {
protected:
    void SetUp() override
    {
        FightTest::SetUp();
        engine.reset(new kw::Engine());
        kw::Engine::attach(&system, engine.get());
        // The folders are interned through the engine's script list, which is used only after
        // attach; interned folders are compared by pointer later, for example a player's name
        // against players[i].folder.
        ScriptContextList* list = engine->scripts;
        engine->currentSystemFolder = list->internFolder(packPath(L"sys").c_str());
        engine->stageFolder = list->internFolder(packPath(L"stage").c_str());
        const wchar_t* folders[2] = {L"chr/a", L"chr/b"};
        for (int i = 0; i < 2; ++i) {
            players[i].folder = list->internFolder(packPath(folders[i]).c_str());
            // Eight parameters make index 8 the first out-of-range parameter index in the error
            // cases.
            players[i].parameters.resize(8);
            engine->players[i] = &players[i];
            cameras[i].init(engine.get(), i);
            // The camera slot points at a fixture member, so TearDown and lendCamera must release
            // it rather than reset it.
            engine->cameras[i].reset(&cameras[i]);
        }
    }
    void TearDown() override
    {
        // Guides are cleared first, while the engine they were made with still exists.
        guides.clear();
        if (engine) {
            for (uint32_t i = 0; i < kw::Engine::kPlayers; ++i) {
                engine->players[i] = nullptr;
                engine->cameras[i].release();
            }
            // A test may point frame at a local ZurFrameController, so it is cleared before the
            // engine goes.
            engine->frame = nullptr;
            engine.reset();
        }
        // system.net may hold a DelayNet on a test's stack; releasing it keeps the System from
        // deleting it.
        system.net.release();
        FightTest::TearDown();
    }

    // The guide scripts "guidePlayer" and "guideSystem": "work" runs `body`
    // once.
    void guideScript(const std::wstring& body)
    {
        // init does nothing and work runs the body once and returns, so a single step leaves every
        // assignment in the root table.
        std::wstring source = L"function init() {} function work() {\n" + body + L"\n}";
        // Both guide scripts are written because the guide's target decides which one it loads:
        // the system target takes guideSystem, view targets guidePlayer.
        writeScript(L"sys/guidePlayer", source.c_str());
        writeScript(L"sys/guideSystem", source.c_str());
    }
    // A guide made and set up as the engine does, kept until the test ends.
    kw::Guide& makeGuide(int32_t target)
    {
        // The vector owns each guide until TearDown; setup is what loads the script and its sprite
        // manager.
        guides.push_back(std::make_unique<kw::Guide>(engine.get(), target));
        guides.back()->setup();
        return *guides.back();
    }
    // A guide that has run its script's "work" once; its root table.
    ScriptObject run(const std::wstring& body, int32_t target = 0)
    {
        guideScript(body);
        kw::Guide& guide = makeGuide(target);
        EXPECT_NE(guide.script, nullptr);
        EXPECT_NO_THROW(guide.step()) << utf8(lastError());
        return guide.script->getRootTable();
    }
    // Player i's camera slot shows `camera`, one of the fixture's, or none.
    void lendCamera(uint32_t i, kw::Camera* camera)
    {
        // Releasing first keeps the previously lent fixture camera from being deleted by the slot.
        engine->cameras[i].release();
        engine->cameras[i].reset(camera);
    }
    void views(uint32_t count, uint32_t first, uint32_t second)
    {
        // A view target of 2 stands for no player, as with the system guide.
        engine->viewCount = count;
        engine->viewTargets[0] = first;
        engine->viewTargets[1] = second;
    }

    std::unique_ptr<kw::Engine> engine;
    kw::Player players[2];
    kw::CameraNone cameras[2];
    std::vector<std::unique_ptr<kw::Guide>> guides;
};

TEST_F(GuideTest, GuidesSeeTheirTargetAndTheFightsViews)
{
    struct Case {
        const char* name;
        uint32_t count, first, second;  // the engine's views
        int32_t target;                  // the guide's
    };
    const Case cases[] = {
        {"two views, guide of view 1", 2, 0, 1, 1},
        {"one view of player 1", 1, 1, 2, 1},
        {"no view, system guide", 0, 2, 2, 2},
    };
    // guideGetDrawType returns the view count, and guideGetDrawTarget(1.9) reads view 1, so a
    // float index is cut towards zero before the range check.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        views(c.count, c.first, c.second);
        ScriptObject root = run(L"target <- guideGetTarget(); type <- guideGetDrawType();"
                                L" view0 <- guideGetDrawTarget(0); view1 <- guideGetDrawTarget(1.9);",
                                c.target);
        EXPECT_EQ(root.getInt(L"target"), c.target);
        EXPECT_EQ(root.getInt(L"type"), int32_t(c.count));
        EXPECT_EQ(root.getInt(L"view0"), int32_t(c.first));
        EXPECT_EQ(root.getInt(L"view1"), int32_t(c.second)) << "a float view index is truncated";
    }
    // The system script's normal draw type draws one view but leaves the count.
    views(2, 0, 1);
    // With drawTypeNormal set, only one view is drawn, yet the count the guides see stays 2.
    engine->drawTypeNormal = 1;
    EXPECT_EQ(run(L"type <- guideGetDrawType();").getInt(L"type"), 2);
    EXPECT_TRUE(texts(ZUR_REPORT_ERROR).empty());
}

TEST_F(GuideTest, ScreenPositionGoesThroughThePlayersCameraAtFullWidth)
{
    // Camera 0 keeps its identity view (looking down -Z from the origin) with
    // fov 45 degrees, aspect 4/3 and planes 1 and 100; camera 1 looks from
    // (1, 2, 5) at (2, 1, 3). Two half-width views are drawn, and camera 0
    // has made its half-width projection, which the guides do not use.
    const float eye[3] = {1, 2, 5}, target[3] = {2, 1, 3}, up[3] = {0, 1, 0};
    // Camera 1's view makes its looked-at point (2, 1, 3) project to the screen centre, x = y = 0.
    cameras[1].setView(eye, target, up);
    views(2, 0, 1);
    LMat view, projection;
    // The expected x uses aspect 4/3, not the half-width 2/3, so a result that matches shows the
    // guides project at full width.
    cameras[0].getMatrices(kw::Camera::kKindHalf, view, projection);

    // (1, 0, -2) through the identity view: x = cot(pi / 8) / (4/3) / 2,
    // z = (2 * 100 / 99 - 100 / 99) / 2.
    const double s = 1.0 / std::tan(3.14159265358979323846 / 8.0);
    struct Case {
        const char* name;
        const wchar_t* call;
        double x, y, z;  // z < 0: only 0 < z < 1 is checked
    };
    const Case cases[] = {
        {"ahead and right", L"guideGetScreenPos(0, Vec3(1, 0, -2))", s * 0.75 / 2.0, 0.0, 100.0 / 99.0 / 2.0},
        {"straight ahead", L"guideGetScreenPos(0, Vec3(0, 0, -50))", 0.0, 0.0, -1.0},
        {"looked-at point", L"guideGetScreenPos(1, Vec3(2, 1, 3))", 0.0, 0.0, -1.0},
        {"player index truncated", L"guideGetScreenPos(1.5, Vec3(2, 1, 3))", 0.0, 0.0, -1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptObject root = run(std::wstring(L"local p = ") + c.call + L"; pos <- [p.x, p.y, p.z];");
        ScriptObject pos = root.get(L"pos");
        ASSERT_FALSE(pos.isNull());
        EXPECT_NEAR(pos.getFloatAt(0), c.x, 1e-5);
        EXPECT_NEAR(pos.getFloatAt(1), c.y, 1e-5);
        // For points with no exact expected depth, only 0 < z < 1 is checked, which means the
        // point lies between the near and far planes.
        if (c.z >= 0.0) {
            EXPECT_NEAR(pos.getFloatAt(2), c.z, 1e-5);
        } else {
            EXPECT_GT(pos.getFloatAt(2), 0.0f);
            EXPECT_LT(pos.getFloatAt(2), 1.0f);
        }
    }
    EXPECT_TRUE(texts(ZUR_REPORT_ERROR).empty());
}

TEST_F(GuideTest, ParameterRateAndRangeOfTheDefines)
{
    struct Case {
        const char* name;
        int32_t min, max, value;
        float rate;
    };
    const Case cases[] = {
        {"a quarter", 0, 200, 50, 0.25f},
        {"unranged", 0, 0, 50, 0.0f},
        {"unranged off zero", 7, 7, 7, 0.0f},
        {"negative minimum", -100, 100, 0, 0.5f},
        {"at the maximum", 10, 30, 30, 1.0f},
    };
    // Three defines make index 2 valid; define 2's range reads back as -3 and 40 whatever the
    // players' own parameters hold.
    engine->setPlayerParameterDefineCount(3);
    engine->playerParameterDefines[2] = kw::ParameterDefine{5, -3, 40, 0};
    // The cases fit rate = (value - min) / (max - min): 50 in 0..200 gives 0.25, 0 in -100..100
    // gives 0.5, 30 in 10..30 gives 1. An empty range (min equal to max) gives 0 instead of a
    // division by zero.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kw::Parameter& p = players[1].parameters[4];
        p.define(c.min, c.max, 0);
        p.value = c.value;
        ScriptObject root = run(L"rate <- playerGetParameterRate(1, 4); value <- playerGetParameterValue(1, 4);"
                                L" range <- playerGetParameterRange(2);");
        EXPECT_FLOAT_EQ(root.getFloat(L"rate"), c.rate);
        EXPECT_EQ(root.getInt(L"value"), c.value);
        // The define record, whatever the players' parameters hold.
        ScriptObject range = root.get(L"range");
        EXPECT_EQ(range.getInt(L"min"), -3);
        EXPECT_EQ(range.getInt(L"max"), 40);
    }
    EXPECT_TRUE(texts(ZUR_REPORT_ERROR).empty());
}

TEST_F(GuideTest, PlayersControllersAndNetworkAsTheFightHasThem)
{
    // A collision centre of 512, 2048, -3072 comes back as 0.5, 2 and -3, so playerGetDamageTarget
    // divides by 1024.
    players[1].collisionCentre[0] = 512;
    players[1].collisionCentre[1] = 2048;
    players[1].collisionCentre[2] = -3072;
    ZurButtonTracker* noTracker = nullptr;
    std::unique_ptr<Controller> device(new ControllerInput(0, &noTracker));
    std::unique_ptr<Controller> none(new ControllerNone(0));
    // Player 1's controller is a ControllerNone with event 3 set by hand. Events 3 and 4 of player
    // 1 then read true and false, while player 0's input device has no tracker and reads false.
    none->event[3] = true;
    players[0].controller = device.get();
    players[1].controller = none.get();
    ZurFrameController frame = {};
    // systemGetCurrentFps returns the frame controller's count of frames in the last second.
    frame.lastSecondFrames = 57;
    engine->frame = &frame;

    const std::wstring body =
        L"name <- playerGetName(1); local d = playerGetDamageTarget(1); damage <- [d.x, d.y, d.z];"
        L" device <- [ctrlIsDevice(0), ctrlIsDevice(1)];"
        L" event <- [ctrlGetEvent(1, 3), ctrlGetEvent(1, 4), ctrlGetEvent(0, 3)];"
        L" fps <- systemGetCurrentFps(); net <- systemIsNetSync(); delay <- systemGetNetSyncDelay();";
    ScriptObject root = run(body);
    EXPECT_EQ(std::wstring(root.getString(L"name")), std::wstring(players[1].folder));
    ScriptObject damage = root.get(L"damage");
    EXPECT_EQ(damage.getFloatAt(0), 0.5f);
    EXPECT_EQ(damage.getFloatAt(1), 2.0f);
    EXPECT_EQ(damage.getFloatAt(2), -3.0f);
    ScriptObject kinds = root.get(L"device");
    EXPECT_TRUE(kinds.getBoolAt(0));
    EXPECT_FALSE(kinds.getBoolAt(1));
    ScriptObject events = root.get(L"event");
    EXPECT_TRUE(events.getBoolAt(0));
    EXPECT_FALSE(events.getBoolAt(1));
    EXPECT_FALSE(events.getBoolAt(2));
    EXPECT_EQ(root.getInt(L"fps"), 57);
    EXPECT_FALSE(root.getBool(L"net"));
    EXPECT_EQ(root.getInt(L"delay"), -1) << "a local game has no lockstep";

    // The net is local and released before the test ends; without one the delay reads -1.
    DelayNet net(4);
    system.net.reset(&net);
    root = run(body);
    EXPECT_TRUE(root.getBool(L"net"));
    EXPECT_EQ(root.getInt(L"delay"), 4);
    system.net.release();
    // The controllers are local unique_ptrs, so the players' pointers to them are cleared before
    // they are destroyed.
    players[0].controller = players[1].controller = nullptr;
    EXPECT_TRUE(texts(ZUR_REPORT_ERROR).empty());
}

TEST_F(GuideTest, SpritesAreMadeInTheGuidesOwnManagerFromEachFolder)
{
    // One picture per folder, told apart by size.
    write(L"sys/face.png", qvtest::EncodePng({4, 2, 6 /* RGBA */}, Bytes(4 * 2 * 4, 0x80)));
    // Each folder's picture has a different width (4, 8, 16 pixels), so an image's width shows
    // which folder it was loaded from; colour type 6 is RGBA, four bytes per pixel.
    write(L"stage/face.png", qvtest::EncodePng({8, 2, 6}, Bytes(8 * 2 * 4, 0x80)));
    write(L"chr/b/face.png", qvtest::EncodePng({16, 2, 6}, Bytes(16 * 2 * 4, 0x80)));
    guideScript(L"system <- spriteCreateSystemImage(\"face\"); stage <- spriteCreateStageImage(\"face\");"
                L" player <- spriteCreatePlayerImage(1, \"face\"); dynamic <- spriteCreateDynamicImage(32, 8);"
                L" font <- spriteCreateFont(12); renderer <- spriteCreateRenderer(64, 32, 2);");
    // The other guide is made first and never stepped, to show that one guide's sprites do not go
    // into another guide's manager.
    kw::Guide& other = makeGuide(1);
    kw::Guide& guide = makeGuide(0);
    ASSERT_NO_THROW(guide.step()) << utf8(lastError());
    {
        // The root table goes before the script does.
        ScriptObject root = guide.script->getRootTable();

        struct Case {
            const wchar_t* key;
            int32_t width;
        };
        const Case images[] = {{L"system", 4}, {L"stage", 8}, {L"player", 16}, {L"dynamic", 32}};
        for (const Case& c : images) {
            SCOPED_TRACE(std::string(c.key, c.key + std::wcslen(c.key)));
            // spriteHandleFind returns the object only when the handle is of the given kind, so a
            // null result also catches a wrong kind.
            auto* image = static_cast<SpriteImage*>(spriteHandleFind(root.getUserPointer(c.key), kSpriteImage));
            ASSERT_NE(image, nullptr);
            EXPECT_EQ(image->manager, guide.sprites.get());
            EXPECT_EQ(image->width, c.width);
        }
        auto* font = static_cast<SpriteFont*>(spriteHandleFind(root.getUserPointer(L"font"), kSpriteFont));
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(font->manager, guide.sprites.get());
        EXPECT_NE(spriteHandleFind(root.getUserPointer(L"renderer"), kSpriteRenderer), nullptr);
        EXPECT_EQ(other.sprites->images.count, 0u) << "another guide's manager stays empty";
        EXPECT_TRUE(texts(ZUR_REPORT_ERROR).empty());
    }

    // Setting up again replaces the manager with everything in it.
    uint32_t handles = spriteHandleCount();
    guide.setup();
    EXPECT_EQ(spriteHandleCount(), handles - 6);
}

TEST_F(GuideTest, WithoutGuidePlayerTheViewGuidesStayIdle)
{
    // Only guideSystem exists; it counts its steps and suspends, so each step resumes it once.
    writeScript(L"sys/guideSystem", L"steps <- 0; function init() {} function work() { for (;;) { steps++; suspend(); } }");
    views(2, 0, 1);
    kw::Guide& systemGuide = makeGuide(kw::Guide::kSystemTarget);
    kw::Guide& first = makeGuide(0);
    kw::Guide& second = makeGuide(1);
    // Steps and draws are interleaved as in the engine's frames, and none of them may report an
    // error.
    for (int frame = 0; frame < 3; ++frame) {
        first.step();
        second.step();
        systemGuide.step();
        first.draw();
        second.draw();
        systemGuide.draw();
    }
    EXPECT_EQ(systemGuide.script->getRootTable().getInt(L"steps"), 3);
    for (kw::Guide* g : {&first, &second}) {
        // The view guides still have a script object, but with no guidePlayer file nothing defines
        // steps in it.
        ASSERT_NE(g->script, nullptr);
        EXPECT_TRUE(g->script->getRootTable().get(L"steps").isNull());
    }
    EXPECT_TRUE(texts(ZUR_REPORT_ERROR).empty());
}

TEST_F(GuideTest, IndicesOutsideTheFightAreScriptErrors)
{
    struct Case {
        const wchar_t* call;
        const wchar_t* message;
        bool onePlayer;  // player 1 and its camera missing
    };
    const Case cases[] = {
        {L"guideGetDrawTarget(2)", L"[] Script Error: view index out of range(2)", false},
        {L"guideGetDrawTarget(-1)", L"[] Script Error: view index out of range(-1)", false},
        {L"guideGetScreenPos(2, Vec3(0, 0, 0))", L"[] Script Error: player index out of range(2)", false},
        {L"guideGetScreenPos(1, Vec3(0, 0, 0))", L"[] Script Error: player index out of range(1)", true},
        {L"guideGetScreenPos(0, Vec3(0, 0, 0))", L"[] Script Error: no camera for player(0)", false},
        {L"playerGetName(-1)", L"[] Script Error: player index out of range(-1)", false},
        {L"playerGetParameterValue(1, 0)", L"[] Script Error: player index out of range(1)", true},
        {L"playerGetParameterValue(0, 8)", L"[] Script Error: parameter index out of range(8)", false},
        {L"playerGetParameterRate(0, -1)", L"[] Script Error: parameter index out of range(-1)", false},
        {L"playerGetParameterRange(1)", L"[] Script Error: player define index out of range(1)", false},
        {L"playerGetDamageTarget(3)", L"[] Script Error: player index out of range(3)", false},
        {L"spriteCreatePlayerImage(2, \"face\")", L"[] Script Error: player index out of range(2)", false},
        {L"ctrlIsDevice(1)", L"[] Script Error: player index out of range(1)", true},
        {L"ctrlGetEvent(0, 16)", L"[] Script Error: button index out of range(16)", false},
        {L"ctrlGetEvent(0, -1)", L"[] Script Error: button index out of range(-1)", false},
    };
    // One define makes define index 1 the first out of range.
    engine->setPlayerParameterDefineCount(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.call);
        // onePlayer removes player 1 together with its camera, so player-1 calls fail on the
        // player index, not the camera.
        engine->players[1] = c.onePlayer ? nullptr : &players[1];
        lendCamera(1, c.onePlayer ? nullptr : &cameras[1]);
        // The camera case: a player with no camera.
        bool noCamera = std::wstring(c.message).find(L"camera") != std::wstring::npos;
        lendCamera(0, noCamera ? nullptr : &cameras[0]);
        guideScript(std::wstring(c.call) + L"; after <- 1;");
        kw::Guide& guide = makeGuide(0);
        // EndingError gives the message of the error that ends the step, and after staying null
        // shows the script stopped at the failing call.
        EXPECT_EQ(qvtest::EndingError([&] { guide.step(); }), c.message);
        EXPECT_TRUE(guide.script->getRootTable().get(L"after").isNull()) << "the script went on";
    }
}

}  // namespace
}  // namespace fighttest
