/*
 * Tests simple::Engine, the scene engine. At setup it runs a folder's "main" script, and on each
 * update it calls the script's work function. The script's natives prepare the next engine, either
 * another scene or a kw fight configured from a table, and also drive controllers, audio, sprites,
 * sound-effect groups and the frame controller. The fixture holds button 0 of a pad in input slot
 * 0. scene() builds and attaches an engine for a folder, and start() also makes it current and
 * sets its resources up, which runs "main". The tests check scene chaining through engineLoop,
 * fight configuration, replacement of a pending engine, the natives, and range errors.
 */
#include "fight/SimpleEngine.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SystemFixture.h"
#include "app/BgmPlayer.h"
#include "app/ScriptContext.h"
#include "fight/Controller.h"
#include "fight/GlobalNatives.h"
#include "fight/KwEngine.h"
#include "graphics3d/L3DRenderer.h"
#include "platform/zurButton.h"
#include "platform/zurFrame.h"
#include "platform/zurReport.h"
#include "tests/support/EndingError.h"
#include "tests/support/PngWriter.h"
#include "tests/support/ToneWriter.h"

namespace fighttest {
namespace {

// A pad whose button 0 is held from the first update on.
float padValue(void*, uint32_t button)
{
    return button == 0 ? 1.0f : 0.0f;
}

// A pad with 16 buttons, no flags and an update that does nothing; padValue supplies the only
// state that changes what is read.
ZurInputSource heldPad()
{
    ZurInputSource source = {};
    source.update = [](void*) {};
    source.count = [](void*) -> uint32_t { return 16; };
    source.flags = [](void*, uint32_t) -> uint32_t { return 0; };
    source.value = padValue;
    return source;
}

// An engine that only notes its deletion.
class MarkerEngine : public Engine {
public:
    // The flag is set on destruction, so a test can see whether the engine was deleted.
    explicit MarkerEngine(bool* deleted) : deleted_(deleted) {}
    ~MarkerEngine() override { *deleted_ = true; }

private:
    bool* deleted_;
};

class SimpleEngineTest : public FightTest {
protected:
    void SetUp() override
    {
        FightTest::SetUp();
        ZurInputSource source = heldPad();
        // Slot 0 reads the held pad; the other slots are left as the base fixture sets them.
        system.slots[0] = zurButtonTrackerCreate(&source, System::kDoublePressFrames, System::kQuickPressFrames);
    }
    // A scene of the folder (relative to the test's folder), attached as
    // the running engine, with "main" compiled from the source.
    simple::Engine* scene(const std::wstring& dir, const std::wstring& source)
    {
        writeScript(dir + L"/main", source.c_str());
        auto* engine = new simple::Engine();
        Engine::attach(&system, engine);
        // The scene's folder is interned from the pack path of dir.
        engine->folder = engine->scripts->internFolder(packPath(dir).c_str());
        return engine;
    }
    // Sets the scene up (its "main" body runs) as the running engine.
    simple::Engine* start(const std::wstring& dir, const std::wstring& source)
    {
        simple::Engine* engine = scene(dir, source);
        system.currentEngine = engine;
        engine->setupResources();
        return engine;
    }
};

TEST_F(SimpleEngineTest, AScenePreparesTheNextSceneAndEnds)
{
    writeScript(L"title/main", (std::wstring(kPut) + L"put(42); engineRequestExit();\n").c_str());
    // "Title" finds the script written under title/main; the fight test below likewise shows names
    // coming out lowercased.
    std::wstring start = std::wstring(kPut) + L"globalPrepareNextSimpleEngine({dir=\"" + packPath(L"Title") +
                         L"\"});\nput(7);\nengineRequestExit();\n";
    // engineLoop starts from nextEngine, so the start scene runs first and prepares the title
    // scene.
    system.nextEngine = scene(L"start", start);
    engineLoop(&system);
    ASSERT_TRUE(texts(ZUR_REPORT_ERROR).empty()) << utf8(lastError());
    EXPECT_EQ(global(0), 42) << "the title scene ran after the start scene";
    EXPECT_EQ(system.nextEngine, nullptr);
    EXPECT_EQ(system.currentEngine, nullptr);
}

// Folder names come out lowercased with a trailing slash. brainLevel 2.7 becomes 2, and only the
// first two players and draw targets are used.
TEST_F(SimpleEngineTest, ThePrepareTableConfiguresTheFight)
{
    std::wstring source =
        L"globalPrepareNextKwEngine({system=\"Sys\", se=\"SE\", stage=\"stage/st1\", players=[\"A\", \"B\", \"C\"],\n"
        L"  controllers=[{device=true}, {device=true, brain=\"Br\", brainLevel=2.7}],\n"
        L"  drawTargets=[false, true, true], inputHistorySave=\"Save.rep\", inputHistoryReplay=\"Load.rep\",\n"
        L"  drawSave=\"Shots\", drawSaveSpan=3});\n";
    system.slots[1] = nullptr;
    // This leaves no device in slot 0 and the held pad in slot 1.
    std::swap(system.slots[0], system.slots[1]);  // no device in slot 0, one in slot 1
    start(L"start", source);
    ASSERT_TRUE(texts(ZUR_REPORT_ERROR).empty()) << utf8(lastError());
    auto* fight = dynamic_cast<kw::Engine*>(system.nextEngine);
    ASSERT_NE(fight, nullptr);
    EXPECT_EQ(fight->system, &system);
    EXPECT_EQ(std::wstring(fight->systemFolder), L"sys/");
    EXPECT_EQ(std::wstring(fight->seFolder), L"se/");
    EXPECT_EQ(std::wstring(fight->stageFolder), L"stage/st1/");
    EXPECT_EQ(std::wstring(fight->playerFolders[0]), L"a/");
    EXPECT_EQ(std::wstring(fight->playerFolders[1]), L"b/");
    EXPECT_EQ(fight->controllers[0].inputSlot, nullptr) << "slot 0 holds no device";
    EXPECT_EQ(fight->controllers[1].inputSlot, &system.slots[1]);
    ASSERT_NE(fight->controllers[1].brainFolder, nullptr);
    EXPECT_EQ(std::wstring(fight->controllers[1].brainFolder), L"br/");
    EXPECT_EQ(fight->controllers[1].brainLevel, 2);
    EXPECT_FALSE(fight->drawTargets[0]);
    EXPECT_TRUE(fight->drawTargets[1]);
    EXPECT_EQ(std::wstring(fight->replaySavePath), L"save.rep");
    EXPECT_EQ(std::wstring(fight->replayLoadPath), L"load.rep");
    EXPECT_EQ(std::wstring(fight->screenshotFolder), L"shots/");
    EXPECT_EQ(fight->screenshotFrames, 3);
    dropCurrent();
}

// With only one player, the second draw target is turned off even though the table asks for it.
TEST_F(SimpleEngineTest, OnePlayerLosesTheSecondDrawTarget)
{
    start(L"start", L"globalPrepareNextKwEngine({players=[\"A\"], drawTargets=[true, true]});\n");
    auto* fight = dynamic_cast<kw::Engine*>(system.nextEngine);
    ASSERT_NE(fight, nullptr);
    EXPECT_EQ(fight->playerFolders[1], nullptr);
    EXPECT_TRUE(fight->drawTargets[0]);
    EXPECT_FALSE(fight->drawTargets[1]);
    dropCurrent();
}

TEST_F(SimpleEngineTest, AReplacedNextEngineIsDeleted)
{
    bool deleted = false;
    system.nextEngine = new MarkerEngine(&deleted);
    // The first prepare replaces the MarkerEngine, and the second replaces the simple engine the
    // first one made.
    start(L"start", L"globalPrepareNextSimpleEngine({dir=\"x\"}); globalPrepareNextKwEngine({});\n");
    EXPECT_TRUE(deleted);
    EXPECT_NE(dynamic_cast<kw::Engine*>(system.nextEngine), nullptr);
    dropCurrent();
}

TEST_F(SimpleEngineTest, EngineNativesOfTheScene)
{
    qvtest::Tone tone;
    tone.samples = 22050 * 4;
    write(L"start/loop.ogg", qvtest::OggVorbisTone(tone));
    write(L"start/jingle.ogg", qvtest::OggVorbisTone(tone));
    // The folder's default list: row se0, named a, plays a.wav.
    write(L"start/seList.prp", std::string("@se0 name=a\r\n"));
    write(L"start/a.wav", qvtest::PcmWaveTone(qvtest::Tone()));
    std::wstring source = std::wstring(kPut) +
        L"engineSetFps(0);\n"
        L"put(ctrlIsExist(-5) ? 1 : 0);\n"
        L"put(ctrlIsExist(1) ? 1 : 0);\n"
        L"put(ctrlGetEvent(1, 0) ? 1 : 0);\n"
        L"put(ctrlGetStatus(1, 0) ? 1 : 0);\n"
        L"put(globalGetNetSyncId());\n"
        L"put(globalIsNetSync() ? 1 : 0);\n"
        L"enginePlaySe(-1);\n"
        L"bgmPlay(\"\", \"loop\", true);\n"
        L"bgmPlaySound(1, \"jingle\");\n"
        L"function work() {\n"
        L"  put(ctrlGetStatus(0, 0) ? 1 : 0);\n"
        L"  put(ctrlGetEvent(0, 0) ? 1 : 0);\n"
        L"  bgmStop();\n"
        L"}\n";
    simple::Engine* engine = start(L"start", source);
    ASSERT_TRUE(texts(ZUR_REPORT_ERROR).empty()) << utf8(lastError());
    // A rate of 0 is stored as a base rate of 1.
    EXPECT_EQ(engine->frame->baseRate, 1u);
    EXPECT_EQ(global(0), 1) << "ctrlIsExist(-5) asks slot 0";
    EXPECT_EQ(global(1), 0);
    EXPECT_EQ(global(2), 0) << "no device in slot 1";
    EXPECT_EQ(global(3), 0);
    // The net sync id reads -1 outside a net game.
    EXPECT_EQ(global(4), -1);
    EXPECT_EQ(global(5), 0);
    ASSERT_NE(engine->seGroup, nullptr);
    EXPECT_EQ(system.renderer->seManager->GetPlaying(), nullptr) << "row -1 plays nothing";
    ASSERT_FALSE(system.bgm->music().IsEmpty());
    engine->update();  // the held button of slot 0 is read
    // On the first update, the held button 0 of slot 0 reads both as pressed and as a press event.
    EXPECT_EQ(global(6), 1);
    EXPECT_EQ(global(7), 1);
    EXPECT_TRUE(system.bgm->music().IsEmpty());
    ASSERT_FALSE(system.bgm->slot(0).IsEmpty());
    // bgmStop clears the music but leaves the sound started by bgmPlaySound.
    EXPECT_NE(system.bgm->slot(0)->GetFlags(), 0u) << "bgmStop leaves the one-shot playing";
    dropCurrent();
}

TEST_F(SimpleEngineTest, SceneScriptsCreateSpritesInTheirManager)
{
    // 4 by 2 pixels with 3 bytes each makes 24 bytes of grey.
    write(L"start/pic.png", qvtest::EncodePng({4, 2, 2 /* RGB */}, Bytes(24, 0x80)));
    std::wstring source = std::wstring(kPut) +
        L"local img = spriteCreateImage(\"pic\");\n"
        L"local size = spriteGetImageSize(img);\n"
        L"put(size.width);\n"
        L"put(size.height);\n"
        L"local dyn = spriteCreateDynamicImage(16, 8);\n"
        L"put(spriteGetImageSize(dyn).width);\n"
        L"local font = spriteCreateFont(12);\n"
        L"put(font != null ? 1 : 0);\n"
        L"local ren = spriteCreateRenderer(640, 480, 2);\n"
        L"put(spriteGetRendererSize(ren).height);\n"
        L"local rect = spriteCreateRect(ren, img, {level = 1});\n"
        L"put(spriteGetRectLevel(rect));\n"
        L"function work() {\n"
        L"  put(spriteGetImageSize(spriteCreateDynamicImage(2, 2)).height);\n"
        L"}\n";
    simple::Engine* engine = start(L"start", source);
    ASSERT_TRUE(texts(ZUR_REPORT_ERROR).empty()) << utf8(lastError());
    ASSERT_NE(engine->spriteManager, nullptr);
    EXPECT_EQ(global(0), 4) << "the image of the scene's own folder";
    EXPECT_EQ(global(1), 2);
    EXPECT_EQ(global(2), 16);
    EXPECT_EQ(global(3), 1);
    EXPECT_EQ(global(4), 480);
    EXPECT_EQ(global(5), 1);
    engine->update();  // from the scene's running thread as well
    ASSERT_TRUE(texts(ZUR_REPORT_ERROR).empty()) << utf8(lastError());
    EXPECT_EQ(global(6), 2);
    engine->draw();
    dropCurrent();
}

TEST_F(SimpleEngineTest, SoundEffectGroupsOfTheScene)
{
    write(L"start/seList.prp", std::string("@se0 name=a\r\n"));
    write(L"start/other.prp", std::string("@se0 name=a\r\n"));
    write(L"start/a.wav", qvtest::PcmWaveTone(qvtest::Tone()));
    struct Case {
        const char* name;
        const wchar_t* calls;
        bool group;
        bool plays;
    };
    const Case cases[] = {
        {"the folder's list plays", L"enginePlaySe(0);", true, true},
        {"row -1", L"enginePlaySe(-1);", true, false},
        {"an empty name leaves no group", L"engineSwitchSeGroup(\"\"); enginePlaySe(0);", false, false},
        {"another group", L"engineSwitchSeGroup(\"other\"); enginePlaySe(0);", true, true},
        {"an absent group", L"engineSwitchSeGroup(\"absent\"); enginePlaySe(0);", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        simple::Engine* engine = start(L"start", c.calls);
        // An empty or absent group name leaves the engine with no group, and then enginePlaySe(0)
        // plays nothing.
        EXPECT_EQ(engine->seGroup != nullptr, c.group);
        EXPECT_EQ(system.renderer->seManager->GetPlaying() != nullptr, c.plays);
        EXPECT_TRUE(texts(ZUR_REPORT_ERROR).empty());
        dropCurrent();
        // The renderer is reset so the playing sound of one case does not carry into the next.
        system.resetRenderer();
    }
}

// The scene's restart native shares the system script's body: period and
// rates stay, counts clear and every time stamp is now.
TEST_F(SimpleEngineTest, ResetFrameControllerRestartsCountsAtNow)
{
    simple::Engine* engine = start(L"start", L"function work() { engineResetFrameController(); }\n");
    ZurFrameController* c = engine->frame;
    ASSERT_NE(c, nullptr);
    // The controller is disturbed first, so the restart visibly clears counts and stamps.
    disturbFrameController(*c);
    const ZurFrameController before = *c;
    // The fake clock that the restart stamps as now.
    clockNow = 888000;
    engine->update();
    expectFrameControllerRestarted(*c, before, 888000);
    dropCurrent();
}

// Volume types 0 to 2, controllers below 4 and buttons below the pad's 16 are accepted. Anything
// else ends the script with the message and writes no volume.
TEST_F(SimpleEngineTest, VolumeTypesAndControllerIndicesAreChecked)
{
    struct Case {
        const wchar_t* call;
        const wchar_t* message;
    };
    const Case cases[] = {
        {L"engineSetAudioVolume(3, 0.5)", L"[] Script Error: volume type index out of range(3)"},
        {L"engineSetAudioVolume(-1, 0.5)", L"[] Script Error: volume type index out of range(-1)"},
        {L"ctrlIsExist(4)", L"[] Script Error: controller index out of range(4)"},
        {L"ctrlGetEvent(-1, 0)", L"[] Script Error: controller index out of range(-1)"},
        {L"ctrlGetStatus(0, 16)", L"[] Script Error: button index out of range(16)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.call);
        float volumes[3] = {system.volumes[0], system.volumes[1], system.volumes[2]};
        EXPECT_EQ(qvtest::EndingError([&] { start(L"start", c.call); }), c.message);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(system.volumes[i], volumes[i]) << "nothing written";
        dropCurrent();
    }
    simple::Engine* engine = start(L"start", L"engineSetAudioVolume(2, 0.25);");
    EXPECT_EQ(system.volumes[2], 0.25f);
    // A valid volume type writes both the system's volume and the sound-effect manager's volume
    // for that type.
    EXPECT_EQ(system.renderer->seManager->GetTypeVolume(2), 0.25f);
    (void)engine;
    dropCurrent();
}

}  // namespace
}  // namespace fighttest
