/*
 * Tests the natives of the fight's system script. Each test runs a compiled script under a real
 * engine and reads back what the script hands over through the global integers that put writes.
 * prepare compiles the script to sys/main, supplies the stage model and the sound-effect groups a
 * fight needs, and configures an engine. run hands that engine to the engine loop, which runs
 * until the script calls systemRequestExit or an error ends it. Other tests make the engine
 * current, call setupResources and update themselves, then remove it with dropCurrent.
 */
#include "fight/SystemNatives.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SystemFixture.h"
#include "app/BgmPlayer.h"
#include "app/ScriptContext.h"
#include "fight/BulletManager.h"
#include "fight/BulletMotion.h"
#include "fight/KwEngine.h"
#include "fight/Stage.h"
#include "graphics3d/L3DRenderer.h"
#include "platform/zurFile.h"
#include "platform/zurFrame.h"
#include "platform/zurReport.h"
#include "sound/DsndStream.h"
#include "tests/support/EndingError.h"
#include "tests/support/PngWriter.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/ToneWriter.h"

namespace fighttest {
namespace {

// A fight whose system script is "sys/main" of the test's folder.
class SystemNativesTest : public FightTest {
protected:
    // Returns an engine that is configured but not yet running. The caller owns it until it is
    // handed to the System as the next or current engine.
    kw::Engine* prepare(const wchar_t* source)
    {
        writeScript(L"sys/main", source);
        std::wstring sys = packPath(L"sys");
        // A fight needs its stage model and the sound-effect groups of its
        // system effects and its stage.
        copyFixture("objects/stage.vqo", L"stage/main.vqo");
        std::wstring stage = packPath(L"stage");
        writeFightGroups(L"se/");
        std::wstring se = packPath(L"se");
        // The record holds raw pointers into sys, se and stage. These pointers are valid only
        // until prepare returns.
        kw::PrepareRecord record;
        record.systemFolder = sys.c_str();
        record.seFolder = se.c_str();
        record.stageFolder = stage.c_str();
        auto* engine = new kw::Engine();
        kw::Engine::configure(&system, engine, record);
        return engine;
    }
    // Runs the engine under the engine loop until its script ends it.
    void run(const wchar_t* source)
    {
        // engineLoop starts from nextEngine. After a fatal report the loop leaves the engine
        // behind as current, so the error tests call dropCurrent after run.
        system.nextEngine = prepare(source);
        engineLoop(&system);
    }
    // Empty groups for the system effects and the stage "stage" (a group
    // that exists already keeps its rows).
    void writeFightGroups(const std::wstring& se)
    {
        // A group file is written only when it is missing or empty. This keeps a group that a test
        // wrote earlier with rows, such as systemCommon in the play-SE test.
        for (const wchar_t* name : {L"systemCommon", L"systemstage", L"stagestage"})
            if (qvtest::readNative(std::wstring(zurFileProgramDir()) + folder + se + name + L".prp").empty())
                write(se + name + L".prp", std::string());
    }
};

TEST_F(SystemNativesTest, ParametersClampGrowAndKeepTheirEntries)
{
    // Each count is first raised and then requested smaller. This shows that a smaller request
    // leaves the larger table in place.
    std::wstring source = std::wstring(kPut) +
        L"globalSetIntegerParameterCount(3);\n"           // still 20
        L"systemSetParameterCount(5);\n"
        L"systemSetParameterCount(3);\n"                  // still five
        L"systemSetParameterValue(0, 25);\n"
        L"systemSetParameterDefine(0, 10, 20, 0);\n"      // 25 -> 20
        L"systemSetParameterValue(1, 5);\n"
        L"systemSetParameterDefine(1, 10, 20, 0);\n"      // 5 -> 10
        L"systemSetParameterDefine(2, 4, 4, 0);\n"        // min = max: unclamped
        L"systemSetParameterValue(2, 250);\n"
        L"systemSetParameterDefine(3, 0, 100, 0);\n"
        L"systemSetParameterValue(3, 250);\n"             // 100
        L"systemSetParameterDefine(4, 0, 100, 0);\n"
        L"systemSetParameterValue(4, -5);\n"              // 0
        L"playerSetParameterCount(5);\n"
        L"playerSetParameterCount(3);\n"
        L"playerSetParameterDefine(4, 1, 2, 3, 4);\n"     // index 4 exists: five records
        L"for (local i = 0; i < 5; i++) put(systemGetParameterValue(i));\n"
        L"commonReload(7);\n"
        L"for (local i = 0; i < 5; i++) put(systemGetParameterValue(i));\n"
        L"put(globalGetIntegerParameterCount());\n"
        L"systemRequestExit();\n";
    run(source.c_str());
    ASSERT_TRUE(texts(ZUR_REPORT_ERROR).empty()) << utf8(lastError());
    // Trace of the values: parameter 0 is set to 25, then defined as [10, 20], and clamps to 20.
    // Parameter 1 goes from 5 up to 10. Parameter 2 has min equal to max, so its 250 is kept.
    // Parameters 3 and 4 clamp to 100 and 0. commonReload(7) leaves all five values unchanged, so
    // the second five repeat the first. The last value is the integer count, 20.
    const int32_t want[] = {20, 10, 250, 100, 0, 20, 10, 250, 100, 0, 20};
    for (uint32_t i = 0; i < sizeof want / sizeof want[0]; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(global(i), want[i]);
    }
    // The request for 3 integers did not shrink the table of 20 set by the prelude.
    EXPECT_EQ(system.integerCount(), 20u);
}

// The task flag a script sets reaches the frame's latch only at the next
// frame: in the frame of the call the game objects still run.
TEST_F(SystemNativesTest, TaskEnableTakesEffectFromTheNextFrame)
{
    std::wstring source = std::wstring(kPut) +
        L"function work() {\n"
        L"  put(systemIsTaskEnable() ? 1 : 0);\n"
        L"  systemSetTaskEnable(false);\n"
        L"  put(systemIsTaskEnable() ? 1 : 0);\n"
        L"  suspend();\n"
        L"  put(systemIsTaskEnable() ? 1 : 0);\n"
        L"  systemSetTaskEnable(true);\n"
        L"  suspend();\n"
        L"  put(systemIsTaskEnable() ? 1 : 0);\n"
        L"  systemRequestExit();\n"
        L"}\n";
    run(source.c_str());
    ASSERT_TRUE(texts(ZUR_REPORT_ERROR).empty()) << utf8(lastError());
    // The values are 1 before the call, still 1 after disabling within the same frame, 0 one frame
    // later, and 1 again one frame after enabling.
    EXPECT_EQ(global(0), 1);
    EXPECT_EQ(global(1), 1);
    EXPECT_EQ(global(2), 0);
    EXPECT_EQ(global(3), 1);
}

TEST_F(SystemNativesTest, ClearRuntimeResourcesRemovesFlyingAndWaitingBullets)
{
    // The script is empty. The engine here only hosts the stage and bullet manager built by hand
    // below.
    kw::Engine* engine = prepare(L"");
    kw::Stage stage;
    const int32_t box[6] = {-102400, 0, -102400, 102400, 102400, 102400};
    std::memcpy(stage.bulletBox, box, sizeof box);
    // The stage is a stack object lent to the engine. release at the end takes it back before the
    // engine is deleted, so the engine never deletes it.
    engine->stage.reset(&stage);
    kw::BulletManager manager;
    manager.init(engine);
    // The last argument, 3, is the pool that freeCount is checked against at the end.
    kw::BulletType* type = manager.defineType(0, L"", L"", 0, 0, 0, 0, 3);
    auto owned = std::make_unique<kw::BulletMotion>();
    owned->type = type;
    kw::BulletMotion* motion = manager.addMotion(std::move(owned));
    const int32_t at[3] = {0, 0, 0};
    const LQuat identity = {0, 0, 0, 1};
    ASSERT_TRUE(manager.queueSpawn(identity, motion, 0, at, 0, at, 1.0f));
    // update moves the first spawn into flight, while the second spawn stays queued. The clear
    // then has one flying bullet and one waiting bullet to remove.
    manager.update();
    ASSERT_TRUE(manager.queueSpawn(identity, motion, 0, at, 0, at, 1.0f));
    ASSERT_EQ(manager.active(0).size(), 1u);
    ASSERT_EQ(manager.queuedRequests(), 1u);

    writeScript(L"sys/clear", L"systemClearRuntimeResources();\n");
    // The engine's list owns its contexts and deletes them with the engine.
    ScriptContext& context = *new ScriptContext(*engine->scripts);
    // The context gets only the system natives, which is enough for the one-line clear script.
    defineSystemNatives(context);
    const wchar_t* folder = engine->scripts->internFolder(packPath(L"sys").c_str());
    ::Engine* host = engine;
    // Before the fight is set up there is nothing to clear.
    context.loadInFolder(L"clear", folder, host, host);
    ASSERT_TRUE(texts(ZUR_REPORT_ERROR).empty()) << utf8(lastError());

    // The manager is lent only for this call and released before the engine is deleted, because it
    // lives on the stack.
    engine->bullets.reset(&manager);
    context.loadInFolder(L"clear", folder, host, host);
    engine->bullets.release();
    ASSERT_TRUE(texts(ZUR_REPORT_ERROR).empty()) << utf8(lastError());
    EXPECT_EQ(manager.active(0).size(), 0u);
    EXPECT_EQ(manager.queuedRequests(), 0u);
    EXPECT_EQ(type->freeCount, 3u) << "every bullet went back to its pool";
    engine->stage.release();
    delete engine;
}

TEST_F(SystemNativesTest, TheSystemScriptCreatesSpritesOfItsFolder)
{
    // A 6 by 4 RGB image takes 6 × 4 × 3 = 72 bytes of pixels. The script finds it by its bare
    // name and reads back a width of 6.
    write(L"sys/pic.png", qvtest::EncodePng({6, 4, 2 /* RGB */}, Bytes(72, 0x40)));
    std::wstring source = std::wstring(kPut) +
        L"local img = spriteCreateImage(\"pic\");\n"
        L"put(spriteGetImageSize(img).width);\n"
        L"local ren = spriteCreateRenderer(320, 240, 1);\n"
        L"spriteCreateRect(ren, img, {});\n"
        L"put(spriteCreateFont(10) != null ? 1 : 0);\n"
        L"function work() {\n"
        L"  put(spriteGetImageSize(spriteCreateDynamicImage(8, 2)).height);\n"
        L"  systemRequestExit();\n"
        L"}\n";
    run(source.c_str());
    ASSERT_TRUE(texts(ZUR_REPORT_ERROR).empty()) << utf8(lastError());
    EXPECT_EQ(global(0), 6) << "the image of the system folder";
    EXPECT_EQ(global(1), 1);
    EXPECT_EQ(global(2), 2);
}

TEST_F(SystemNativesTest, IndicesOutsideTheirTablesAreScriptErrors)
{
    struct Case {
        const wchar_t* call;
        const wchar_t* message;
    };
    // The script sets 5 system parameters, 2 player parameters and 2 string parameters, plus 20
    // integers from the prelude. Each call then uses an index just outside its table.
    const Case cases[] = {
        {L"systemGetParameterValue(5)", L"[] Script Error: parameter index out of range(5)"},
        {L"systemSetParameterValue(-1, 0)", L"[] Script Error: parameter index out of range(-1)"},
        {L"systemSetParameterDefine(5, 0, 1, 0)", L"[] Script Error: parameter index out of range(5)"},
        {L"playerSetParameterDefine(2, 0, 0, 1, 0)", L"[] Script Error: player define index out of range(2)"},
        {L"globalGetIntegerParameterValue(20)", L"[] Script Error: integer parameter index out of range(20)"},
        {L"globalSetIntegerParameterFlag(-3, 1)", L"[] Script Error: integer parameter index out of range(-3)"},
        {L"globalGetStringParameterValue(2)", L"[] Script Error: string parameter index out of range(2)"},
        {L"globalSetStringParameterValue(2, \"x\")", L"[] Script Error: string parameter index out of range(2)"},
        {L"playerGetParameterValue(0, 0)", L"[] Script Error: player index out of range(0)"},
        {L"ctrlGetEvent(2, 0)", L"[] Script Error: player index out of range(2)"},
        {L"ctrlGetEvent(0, 16)", L"[] Script Error: button index out of range(16)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.call);
        std::wstring source = std::wstring(kPut) +
            L"systemSetParameterCount(5);\n"
            L"playerSetParameterCount(2);\n"
            L"globalSetStringParameterCount(2);\n" + c.call + L";\n"
            L"put(99);\n"
            L"systemRequestExit();\n";
        // EndingError returns the text of the error that ended the run. The check on global(0)
        // confirms that put(99), after the bad call, never ran.
        EXPECT_EQ(qvtest::EndingError([&] { run(source.c_str()); }), c.message);
        EXPECT_NE(global(0), 99) << "the script went on";
        // The loop leaves the failed engine as current, so it is deleted before the next case runs
        // on the same System.
        dropCurrent();
    }
}

// Counts and sizes that the scripts ask for and that are allocated from have
// limits far above any real game; past them (and below 0 where a negative
// count does not simply count as 0) the request is a script error and
// allocates nothing.
TEST_F(SystemNativesTest, CountsAndSizesPastTheirLimitsAreScriptErrors)
{
    struct Case {
        const wchar_t* call;
        const wchar_t* message;  // null: accepted
    };
    // Each limit is tried just past its edge and at a much larger value, and also at the edge
    // itself where that is accepted. Negative counts that are accepted behave like 0.
    const Case cases[] = {
        {L"systemSetParameterCount(65537)", L"[] Script Error: parameter count out of range(65537)"},
        {L"systemSetParameterCount(2147483647)", L"[] Script Error: parameter count out of range(2147483647)"},
        {L"systemSetParameterCount(65536)", nullptr},
        {L"systemSetParameterCount(-7)", nullptr},
        {L"playerSetParameterCount(65537)", L"[] Script Error: player parameter count out of range(65537)"},
        {L"playerSetParameterCount(65536)", nullptr},
        {L"systemSetScoretipDefineCount(1025)", L"[] Script Error: scoretip define count out of range(1025)"},
        {L"systemSetScoretipDefineCount(2000000000)",
         L"[] Script Error: scoretip define count out of range(2000000000)"},
        {L"systemSetScoretipDefineCount(1024)", nullptr},
        {L"systemSetScoretipDefineCount(1); systemDefineScoretip(0, { geometryName = \"tip\", count = 1025 })",
         L"[] Script Error: scoretip count out of range(1025)"},
        {L"systemSetScoretipDefineCount(1); systemDefineScoretip(0, { geometryName = \"tip\", count = -2 })",
         L"[] Script Error: scoretip count out of range(-2)"},
        {L"globalSetIntegerParameterCount(65537)", L"[] Script Error: integer parameter count out of range(65537)"},
        {L"globalSetIntegerParameterCount(-1)", nullptr},
        {L"globalSetStringParameterCount(4097)", L"[] Script Error: string parameter count out of range(4097)"},
        {L"globalSetStringParameterCount(1000000000)",
         L"[] Script Error: string parameter count out of range(1000000000)"},
        {L"spriteCreateRenderer(640, 480, 4097)", L"[] Script Error: renderer level count out of range(4097)"},
        {L"spriteCreateRenderer(640, 480, 2147483647)",
         L"[] Script Error: renderer level count out of range(2147483647)"},
        {L"spriteCreateRenderer(640, 480, -5)", nullptr},
        {L"spriteCreateDynamicImage(8193, 16)", L"[] Script Error: image width out of range(8193)"},
        {L"spriteCreateDynamicImage(16, 2147483647)", L"[] Script Error: image height out of range(2147483647)"},
        {L"spriteCreateFont(1025)", L"[] Script Error: font size out of range(1025)"},
        {L"spriteCreateFont(-12)", L"[] Script Error: font size out of range(-12)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << utf8(c.call));
        std::wstring source = std::wstring(kPut) + c.call + L";\n"
            L"put(99);\n"
            L"systemRequestExit();\n";
        // The System and its integers carry over between cases. Without this reset, a 99 left by
        // an accepted case would make the next error case fail its check. The table is empty
        // before the first run.
        if (system.integerCount())
            system.integers[0] = 0;
        // Clearing the reports means texts and lastError see only the reports of this case.
        reports.clear();
        if (c.message) {
            EXPECT_EQ(qvtest::EndingError([&] { run(source.c_str()); }), c.message);
            EXPECT_NE(global(0), 99) << "the script went on";
            dropCurrent();
        } else {
            run(source.c_str());
            EXPECT_TRUE(texts(ZUR_REPORT_ERROR).empty()) << utf8(lastError());
            EXPECT_EQ(global(0), 99);
        }
    }
}

TEST_F(SystemNativesTest, RandomDrawsComeFromTheEnginesGenerator)
{
    std::wstring source = std::wstring(kPut) +
        L"put(commonGetRandomRange(5, 2));\n"
        L"put(commonGetRandomRange(2, 5));\n"
        L"local v = commonGetRandomValue();\n"
        L"put(v >= 0.0 && v <= 1.0 ? 1 : 0);\n"
        L"systemRequestExit();\n";
    run(source.c_str());
    ASSERT_TRUE(texts(ZUR_REPORT_ERROR).empty());
    // The two draws use the bounds in both orders. Each must land in 2..5 inclusive, because the
    // order of the bounds does not matter.
    for (uint32_t i : {0u, 1u}) {
        EXPECT_GE(global(i), 2);
        EXPECT_LE(global(i), 5);
    }
    EXPECT_EQ(global(2), 1);
}

// The restart leaves period and rates and puts every time stamp at now.
TEST_F(SystemNativesTest, ResetFrameControllerRestartsCountsAtNow)
{
    // This test drives the engine by hand instead of through the loop. That way the frame
    // controller can be disturbed between setupResources and the first update.
    kw::Engine* engine = prepare(L"function work() { systemResetFrameController(); }\n");
    system.nextEngine = engine;
    system.currentEngine = engine;
    system.nextEngine = nullptr;
    engine->setupResources();
    ZurFrameController* c = engine->frame;
    ASSERT_NE(c, nullptr);
    disturbFrameController(*c);
    const ZurFrameController before = *c;
    // The test clock is set to 777000, which the restart's time stamps must equal. update runs
    // work, and work calls the reset.
    clockNow = 777000;
    engine->update();
    expectFrameControllerRestarted(*c, before, 777000);
    dropCurrent();
}

// bgmStop ends the music and leaves the one-shot sounds playing.
TEST_F(SystemNativesTest, BgmStopLeavesOneShotSoundsPlaying)
{
    qvtest::Tone tone;
    // These samples make the tones long enough that the jingle is still playing when the checks
    // run.
    tone.samples = 22050 * 4;
    write(L"sys/loop.ogg", qvtest::OggVorbisTone(tone));
    write(L"sys/jingle.ogg", qvtest::OggVorbisTone(tone));
    std::wstring sys = packPath(L"sys/");
    system.bgm->play(sys.c_str(), nullptr, L"loop", true);
    system.bgm->playSound(1, sys.c_str(), L"jingle");
    ASSERT_FALSE(system.bgm->music().IsEmpty());
    ASSERT_FALSE(system.bgm->slot(0).IsEmpty());
    // bgmStop sits at the script's top level, so it runs while setupResources loads the script.
    // That is why the checks follow setupResources directly.
    kw::Engine* engine = prepare(L"bgmStop();\n");
    system.currentEngine = engine;
    engine->setupResources();
    EXPECT_TRUE(system.bgm->music().IsEmpty());
    EXPECT_TRUE(system.bgm->playList().IsEmpty());
    ASSERT_FALSE(system.bgm->slot(0).IsEmpty());
    EXPECT_NE(system.bgm->slot(0)->GetFlags(), 0u) << "the one-shot stream still runs";
    dropCurrent();
}

// Collects the length passed to each music fade, in the order the calls happen.
std::vector<uint32_t> fades;
void recordFade(zolt::DsndStream*, uint32_t length)
{
    fades.push_back(length);
}

TEST_F(SystemNativesTest, FadeoutPassesAtLeastOneFrameUnlessZero)
{
    qvtest::Tone tone;
    tone.samples = 22050 * 4;
    write(L"sys/loop.ogg", qvtest::OggVorbisTone(tone));
    system.bgm->play(packPath(L"sys/").c_str(), nullptr, L"loop", true);
    ASSERT_FALSE(system.bgm->music().IsEmpty());
    fades.clear();
    // Installs the recorder and keeps the previous hook. The previous hook is put back right after
    // the script runs, so later code gets the real fade.
    auto previous = fightseam::SetMusicFade(recordFade);
    kw::Engine* engine = prepare(L"bgmFadeout(-3); bgmFadeout(0); bgmFadeout(30);\n");
    system.currentEngine = engine;
    engine->setupResources();
    fightseam::SetMusicFade(previous);
    // The fade of -3 is raised to one frame, 0 stays 0, and 30 passes unchanged.
    EXPECT_EQ(fades, (std::vector<uint32_t>{1, 0, 30}));
    dropCurrent();
}

TEST_F(SystemNativesTest, PlaySeOfRowMinusOneOrWithoutGroupPlaysNothing)
{
    // Row 0 of systemCommon names sound a. The file already has rows, so writeFightGroups keeps
    // it.
    write(L"se/systemCommon.prp", std::string("@se0 name=a\r\n"));
    write(L"se/a.wav", qvtest::PcmWaveTone(qvtest::Tone()));
    struct Case {
        const char* name;
        bool group;
        const wchar_t* call;
        bool plays;
    };
    const Case cases[] = {
        {"row 0", true, L"systemPlaySe(0);", true},
        {"row -1", true, L"systemPlaySe(-1);", false},
        {"no group", false, L"systemPlaySe(0);", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fight's system effects need "systemCommon", so the group is
        // dropped after the set-up and the script plays in its first step.
        kw::Engine* engine = prepare((std::wstring(L"function work() { ") + c.call + L" }").c_str());
        system.currentEngine = engine;
        engine->setupResources();
        ASSERT_NE(engine->systemSeGroup, nullptr);
        if (!c.group) {
            system.renderer->seManager->UnloadGroup(engine->systemSeGroup);
            engine->systemSeGroup = nullptr;
        }
        engine->update();
        // GetPlaying returns non-null only if the step started a sound effect.
        EXPECT_EQ(system.renderer->seManager->GetPlaying() != nullptr, c.plays);
        dropCurrent();
        // Each case starts again from a reset renderer, so the next case's check does not see a
        // sound left over from this one.
        system.resetRenderer();
    }
}

}  // namespace
}  // namespace fighttest
