#include "fight/KwEngine.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>
#include <d3d9.h>

#include <gtest/gtest.h>

#include "SystemFixture.h"
#include "app/Config.h"
#include "app/Engine.h"
#include "app/ScriptContext.h"
#include "app/System.h"
#include "base/LExceptGame.h"
#include "fight/Camera.h"
#include "fight/Controller.h"
#include "fight/ControllerBrain.h"
#include "fight/Guide.h"
#include "fight/Player.h"
#include "fight/SimpleEngine.h"
#include "fight/Stage.h"
#include "graphics3d/L3DEffectManager.h"
#include "graphics3d/L3DRenderer.h"
#include "platform/zurFile.h"
#include "platform/zurReport.h"
#include "platform/zurWindow.h"
#include "tests/support/BitmapPixels.h"
#include "tests/support/ByteBuilder.h"
#include "tests/support/FloatControl.h"
#include "tests/support/ScratchDir.h"

namespace {

struct Entry {
    std::wstring path;
    uint16_t type;
};

// Walks a group list as its reader does: entries until an empty path. The
// closing NUL must lie inside the buffer.
std::vector<Entry> entriesOf(const std::vector<wchar_t>& buffer)
{
    std::vector<Entry> entries;
    size_t at = 0;
    while (at < buffer.size() && buffer[at] != L'\0') {
        std::wstring path(&buffer[at]);
        at += path.size() + 1;
        EXPECT_LT(at, buffer.size()) << "an entry without its type";
        if (at >= buffer.size())
            break;
        entries.push_back({path, static_cast<uint16_t>(buffer[at])});
        ++at;
    }
    EXPECT_LT(at, buffer.size()) << "no closing NUL";
    return entries;
}

std::vector<Entry> compose(const wchar_t* seFolder, uint32_t capacity, const wchar_t* stage, const wchar_t* player,
                           bool withStage)
{
    kw::Engine engine;
    engine.currentSeFolder = seFolder;
    std::vector<wchar_t> buffer(capacity + 8, L'#');
    kw::Engine::composeSeList(buffer.data(), capacity, &engine, stage, player, withStage);
    // Nothing beyond the capacity is touched.
    for (size_t i = capacity; i < buffer.size(); ++i)
        EXPECT_EQ(buffer[i], L'#') << i;
    buffer.resize(capacity);
    return entriesOf(buffer);
}

void expectEntries(const std::vector<Entry>& got, const std::vector<Entry>& want)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].path, want[i].path);
        EXPECT_EQ(got[i].type, want[i].type);
    }
}

TEST(KwEngineTest, GroupListsNameTheSystemPlayerAndStageGroups)
{
    struct Case {
        const char* name;
        const wchar_t* se;
        const wchar_t* player;
        bool withStage;
        std::vector<Entry> want;
    };
    const Case cases[] = {
        {"player with stage",
         L"se/",
         L"chr/ken/",
         true,
         {{L"se/systemCommon", 1},
          {L"se/systemst1", 1},
          {L"se/playerkenCommon", 1},
          {L"se/playerkenst1", 1},
          {L"se/playerkenVoice", 2},
          {L"se/stagest1", 1}}},
        {"system effects", L"se/", nullptr, false, {{L"se/systemCommon", 1}, {L"se/systemst1", 1}}},
        {"empty folder",
         L"/",
         nullptr,
         true,
         {{L"/systemCommon", 1}, {L"/systemst1", 1}, {L"/stagest1", 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectEntries(compose(c.se, 512, L"stage/st1/", c.player, c.withStage), c.want);
    }
}

// A list that does not fit keeps whole entries only and always ends.
TEST(KwEngineTest, EntriesThatDoNotFitWholeAreLeftOut)
{
    // "se/systemCommon" takes 15 + 2 characters, "se/systemst1" 12 + 2, and
    // the list's end one more.
    struct Case {
        uint32_t capacity;
        std::vector<std::wstring> paths;
    };
    const Case cases[] = {
        {1, {}},
        {14, {}},
        {15, {L"se/systemst1"}},
        {18, {L"se/systemCommon"}},
        {31, {L"se/systemCommon"}},
        {32, {L"se/systemCommon", L"se/systemst1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.capacity);
        std::vector<Entry> got = compose(L"se/", c.capacity, L"stage/st1/", nullptr, false);
        ASSERT_EQ(got.size(), c.paths.size());
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(got[i].path, c.paths[i]);
    }
    // A later entry that does not fit does not stop a shorter one after it.
    std::wstring longName = L"chr/" + std::wstring(100, L'p') + L"/";
    std::vector<Entry> got = compose(L"se/", 120, L"stage/st1/", longName.c_str(), true);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2].path, L"se/stagest1");
}

TEST(KwEngineTest, ANewEngineIsEmpty)
{
    kw::Engine engine;
    EXPECT_EQ(engine.quiescenceOwner, 2u);
    EXPECT_EQ(engine.requestedQuiescenceOwner, 2u);
    EXPECT_EQ(engine.quiescenceFrames, 0);
    EXPECT_EQ(engine.requestedQuiescenceFrames, 0);
    EXPECT_TRUE(engine.systemParameters.empty());
    EXPECT_TRUE(engine.playerParameterDefines.empty());
    EXPECT_EQ(engine.systemScript, nullptr);
    EXPECT_EQ(engine.stage, nullptr);
    EXPECT_EQ(engine.players[0], nullptr);
    EXPECT_EQ(engine.systemFolder, nullptr);
}

TEST(KwEngineTest, ConfigureInternsTheRecordAndDropsViewsOfMissingPlayers)
{
    struct Case {
        const char* name;
        const wchar_t* players[2];
        bool drawTargets[2];
        bool wantTargets[2];
        bool secondPlayer;
    };
    const Case cases[] = {
        {"two players", {L"A", L"B"}, {false, true}, {false, true}, true},
        {"one player", {L"A", nullptr}, {true, true}, {true, false}, false},
        {"a gap ends the players", {nullptr, L"B"}, {true, true}, {false, false}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        System system;
        ZurButtonTracker* const* slot = &system.slots[1];
        kw::PrepareRecord record;
        record.systemFolder = L"Sys";
        record.seFolder = L"";
        record.stageFolder = L"Stage/ST1";
        record.playerFolders[0] = c.players[0];
        record.playerFolders[1] = c.players[1];
        record.controllers[0].inputSlot = slot;
        record.controllers[1].brainFolder = L"Br";
        record.controllers[1].brainLevel = 2;
        record.drawTargets[0] = c.drawTargets[0];
        record.drawTargets[1] = c.drawTargets[1];
        record.replaySave = L"Save.rep";
        record.replayLoad = L"";
        record.screenshotPrefix = L"";
        record.screenshotSpan = 5;
        kw::Engine engine;
        kw::Engine::configure(&system, &engine, record);
        EXPECT_EQ(engine.system, &system);
        ASSERT_NE(engine.scripts, nullptr);
        EXPECT_EQ(std::wstring(engine.systemFolder), L"sys/");
        EXPECT_EQ(std::wstring(engine.seFolder), L"/");
        EXPECT_EQ(std::wstring(engine.stageFolder), L"stage/st1/");
        if (c.players[0])
            EXPECT_EQ(std::wstring(engine.playerFolders[0]), L"a/");
        else
            EXPECT_EQ(engine.playerFolders[0], nullptr);
        if (c.secondPlayer)
            EXPECT_EQ(std::wstring(engine.playerFolders[1]), L"b/");
        else
            EXPECT_EQ(engine.playerFolders[1], nullptr);
        EXPECT_EQ(engine.controllers[0].inputSlot, slot);
        EXPECT_EQ(engine.controllers[0].brainFolder, nullptr);
        EXPECT_EQ(std::wstring(engine.controllers[1].brainFolder), L"br/");
        EXPECT_EQ(engine.controllers[1].brainLevel, 2);
        EXPECT_EQ(engine.drawTargets[0], c.wantTargets[0]);
        EXPECT_EQ(engine.drawTargets[1], c.wantTargets[1]);
        EXPECT_EQ(std::wstring(engine.replaySavePath), L"save.rep");
        EXPECT_EQ(engine.replayLoadPath, nullptr);
        EXPECT_EQ(engine.screenshotFolder, nullptr);
        EXPECT_EQ(engine.screenshotFrames, 0);
        // Folders are interned: equal folders are one pointer.
        EXPECT_EQ(engine.scripts->internFolder(L"STAGE/st1/"), engine.stageFolder);
    }
}


// --- push-apart and clamping -------------------------------------------------------------------

// A player standing at `at` with this frame's applied movement and a
// cylinder of radius 512 from its feet to 2048 above them.
void place(kw::Player& p, const int32_t at[3], const int32_t move[3])
{
    for (int a = 0; a < 3; ++a) {
        p.position[a] = at[a];
        p.appliedMove[a] = move[a];
        p.cylinder.centre[a] = at[a];
    }
    p.cylinder.radius = 512;
    p.cylinder.radiusSquared = 512 * 512;
    p.cylinder.top = 2048;
    p.cylinder.bottom = 0;
}

TEST(KwEnginePushApart, ContactPointsAndMovements)
{
    struct Case {
        const char* name;
        int32_t at0[3], move0[3], at1[3], move1[3];
        bool contact;
        int32_t p0[2], p1[2];  // contact points {x, z}, nudged
        int32_t want0[3], want1[3];
    };
    const Case cases[] = {
        {"standing at the same x and z", {100, 0, 100}, {0, 0, 0}, {100, 0, 100}, {0, 0, 0},
         true, {100, 85}, {100, 115}, {0, 0, -23}, {0, 0, 22}},
        {"walking into a standing player", {0, 0, 0}, {0, 0, 1100}, {0, 0, 2048}, {0, 0, 0},
         true, {0, 1009}, {0, 2063}, {0, 0, 1001}, {0, 0, 60}},
        {"the vertical movement is kept", {0, 0, 0}, {0, 300, 1100}, {0, 0, 2048}, {0, -7, 0},
         true, {0, 1009}, {0, 2063}, {0, 300, 1001}, {0, -7, 60}},
        {"diagonal", {0, 0, 0}, {1000, 0, 1000}, {1500, 0, 1500}, {0, 0, 0},
         true, {765, 765}, {1511, 1511}, {759, 0, 759}, {128, 0, 128}},
        {"passing apart", {0, 0, 0}, {0, 0, 100}, {0, 0, 4096}, {0, 0, 100},
         false, {}, {}, {0, 0, 100}, {0, 0, 100}},
        {"ranges overlapping by one unit", {0, 0, 0}, {0, 0, 0}, {0, 2047, 0}, {0, 0, 0},
         true, {0, -15}, {0, 15}, {0, 0, -23}, {0, 0, 22}},
        {"ranges that only touch", {0, 0, 0}, {0, 0, 0}, {0, 2048, 0}, {0, 0, 0},
         true, {0, -15}, {0, 15}, {0, 0, 0}, {0, 0, 0}},
        // The ranges are those of the targets, not of the positions.
        {"overlapping after the move only", {0, 0, 0}, {0, 0, 0}, {0, 2100, 0}, {0, -53, 0},
         true, {0, -15}, {0, 15}, {0, 0, -23}, {0, -53, 22}},
        {"touching after the move only", {0, 0, 0}, {0, 0, 0}, {0, 2100, 0}, {0, -52, 0},
         true, {0, -15}, {0, 15}, {0, 0, 0}, {0, -52, 0}},
        // Moving apart fast: the circles touched at t = -0.01 exactly.
        {"contact time -0.01", {0, 0, 1026}, {0, 0, 205000}, {0, 0, 0}, {0, 0, 0},
         true, {0, -1039}, {0, 15}, {0, 0, -2073}, {0, 0, 103547}},
        {"contact time -0.011", {0, 0, 1026}, {0, 0, 186363}, {0, 0, 0}, {0, 0, 0},
         false, {}, {}, {0, 0, 186363}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kw::Player first, second;
        place(first, c.at0, c.move0);
        place(second, c.at1, c.move1);
        // The contact test alone, on x and z.
        const int32_t a0[2] = {c.at0[0], c.at0[2]}, a1[2] = {c.at1[0], c.at1[2]};
        const int32_t b0[2] = {c.at0[0] + c.move0[0], c.at0[2] + c.move0[2]};
        const int32_t b1[2] = {c.at1[0] + c.move1[0], c.at1[2] + c.move1[2]};
        int32_t p0[2] = {-1, -1}, p1[2] = {-1, -1};
        EXPECT_EQ(kw::Engine::pushApart(a0, b0, 512, a1, b1, 512, p0, p1), c.contact);
        if (c.contact) {
            EXPECT_EQ(p0[0], c.p0[0]);
            EXPECT_EQ(p0[1], c.p0[1]);
            EXPECT_EQ(p1[0], c.p1[0]);
            EXPECT_EQ(p1[1], c.p1[1]);
        }
        kw::Engine::pushApartPlayers(first, second);
        for (int a = 0; a < 3; ++a) {
            SCOPED_TRACE(a);
            EXPECT_EQ(first.appliedMove[a], c.want0[a]);
            EXPECT_EQ(second.appliedMove[a], c.want1[a]);
        }
    }
}

TEST(KwEnginePushApart, PlayersAreTestedInTheirOrder)
{
    // The same pair with the roles exchanged mirrors the result.
    kw::Player first, second;
    const int32_t at0[3] = {0, 0, 2048}, still[3] = {0, 0, 0}, at1[3] = {0, 0, 0}, move1[3] = {0, 0, 1100};
    place(first, at0, still);
    place(second, at1, move1);
    kw::Engine::pushApartPlayers(first, second);
    EXPECT_EQ(first.appliedMove[2], 60);
    EXPECT_EQ(second.appliedMove[2], 1001);
}

TEST(KwEngineClamp, ShortensOnlyTowardsTheBoxInTheDirectionOfMotion)
{
    // Box -5120 to 5120 across, 0 to 4096 high; cylinder radius 512, top
    // 2048 above the centre, bottom at it.
    const int32_t box[6] = {-5120, 0, -5120, 5120, 4096, 5120};
    struct Case {
        const char* name;
        int32_t centre[3];
        int32_t move[3];
        int32_t want[3];
    };
    const Case cases[] = {
        {"inside", {0, 0, 0}, {100, 100, -100}, {100, 100, -100}},
        {"each axis on its own", {0, 0, 0}, {5000, 3000, -5000}, {4608, 2048, -4608}},
        {"x down", {0, 0, 0}, {-5000, 0, 0}, {-4608, 0, 0}},
        {"z up", {0, 0, 0}, {0, 0, 5000}, {0, 0, 4608}},
        {"y down", {0, 10, 0}, {0, -50, 0}, {0, -10, 0}},
        {"reaching the wall exactly", {0, 0, 0}, {4608, 2048, -4608}, {4608, 2048, -4608}},
        {"one past the wall", {0, 0, 0}, {4609, 2049, -4609}, {4608, 2048, -4608}},
        {"outside and still", {6000, 5000, -6000}, {0, 0, 0}, {0, 0, 0}},
        {"outside, moving inwards", {6000, 5000, -6000}, {-10, -10, 10}, {-10, -10, 10}},
        {"outside, moving further out", {6000, 5000, -6000}, {10, 10, -10}, {-1392, -2952, 1392}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kw::MoveCylinder cylinder = {{c.centre[0], c.centre[1], c.centre[2]}, 512, 512 * 512, 2048, 0};
        int32_t move[3] = {c.move[0], c.move[1], c.move[2]};
        kw::clampMoveToBox(cylinder, box, move);
        for (int a = 0; a < 3; ++a) {
            SCOPED_TRACE(a);
            EXPECT_EQ(move[a], c.want[a]);
        }
    }
}

TEST(KwEngineReplay, PathsStayInTheirFolders)
{
    struct Case {
        const wchar_t* path;
        bool allowed;
    };
    const Case cases[] = {
        {L"save.rep", true},
        {L"replay/save.rep", true},
        {L"//<localappdata>/save.rep", true},
        {L"//<UserAppData>/replay/save.rep", true},
        {L"../save.rep", false},
        {L"replay/../../save.rep", false},
        {L"replay\\..\\..\\save.rep", false},
        {L"c:/save.rep", false},
        {L"//c:/save.rep", false},
        {L"//server/share/save.rep", false},
        {L"/save.rep", false},
        {L"\\save.rep", false},
        {L"//<localappdata>/../save.rep", false},
        {L"//<localappdata>/", false},
        {L"//<tmp>/save.rep", false},
        {L"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path, c.path + std::wcslen(c.path)));
        EXPECT_EQ(kw::replayPathAllowed(c.path), c.allowed);
    }
}

}  // namespace

// --- whole fights ------------------------------------------------------------------------------

namespace fighttest {
namespace {

// Every script of the fight counts its steps in one system parameter, so a
// test sees which of them ran in a frame.
enum Counter : uint32_t {
    kSystemSteps = 0,
    kStageSteps = 1,
    kPlayerSteps = 2,   // + player
    kCameraSteps = 4,   // both cameras
    kViewGuideSteps = 5,
    kRequestFrames = 6,  // + player: the frames a player asks for
    kAsk = 8,            // + player: 1 asks once, 2 at every step
    kOwner = 10,         // + player: systemIsQuiesceneceOwner at its last step
    kSystemGuideSteps = 12,
    kExitAtStep = 13,    // the system script ends the fight at that step
    kCounters = 14,
};

std::wstring counting(uint32_t counter)
{
    return L"function work() { while (true) { systemSetParameterValue(" + std::to_wstring(counter) + L", " +
           L"systemGetParameterValue(" + std::to_wstring(counter) + L") + 1); suspend(); } }\n";
}

std::wstring playerScript(uint32_t i)
{
    const std::wstring n = std::to_wstring(i);
    return L"function work() { while (true) {\n"
           L"  systemSetParameterValue(" + std::to_wstring(kPlayerSteps + i) + L", systemGetParameterValue(" +
           std::to_wstring(kPlayerSteps + i) + L") + 1);\n"
           L"  local ask = systemGetParameterValue(" + std::to_wstring(kAsk + i) + L");\n"
           L"  if (ask != 0) {\n"
           L"    systemRequestQuiescenceMode(systemGetParameterValue(" + std::to_wstring(kRequestFrames + i) +
           L"));\n"
           L"    if (ask == 1) systemSetParameterValue(" + std::to_wstring(kAsk + i) + L", 0);\n"
           L"  }\n"
           L"  systemSetParameterValue(" + std::to_wstring(kOwner + i) +
           L", systemIsQuiesceneceOwner() ? 1 : 0);\n"
           L"  suspend();\n"
           L"} }\n";
}

// A fight in the test's folder: system folder "sys" (main, camera and both
// guide scripts), stage "stage" (the fixture model and a script), players
// "p0" and "p1" with their scripts, no sound-effect groups.
class KwEngineFight : public FightTest {
protected:
    void SetUp() override
    {
        FightTest::SetUp();
        config.gameVersion = kVersion;
        system.config = &config;
        copyFixture("objects/stage.vqo", L"stage/main.vqo");
        // The groups of the system effects and the stage, without rows.
        for (const wchar_t* name : {L"systemCommon", L"systemstage", L"stagestage"})
            write(std::wstring(L"se/") + name + L".prp", std::string());
        const std::wstring main = L"systemSetParameterCount(" + std::to_wstring(kCounters) + L");\n" +
                                  L"function work() { while (true) {\n"
                                  L"  local n = systemGetParameterValue(0) + 1;\n"
                                  L"  systemSetParameterValue(0, n);\n"
                                  L"  if (n == systemGetParameterValue(" + std::to_wstring(kExitAtStep) +
                                  L")) systemRequestExit();\n"
                                  L"  suspend();\n"
                                  L"} }\n";
        writeScript(L"sys/main", main.c_str());
        writeScript(L"sys/camera", counting(kCameraSteps).c_str());
        writeScript(L"sys/guidePlayer", counting(kViewGuideSteps).c_str());
        writeScript(L"sys/guideSystem", counting(kSystemGuideSteps).c_str());
        writeScript(L"stage/main", counting(kStageSteps).c_str());
        writeScript(L"p0/main", playerScript(0).c_str());
        writeScript(L"p1/main", playerScript(1).c_str());
        sys = packPath(L"sys");
        se = packPath(L"se");
        stagePath = packPath(L"stage");
        players[0] = packPath(L"p0");
        players[1] = packPath(L"p1");
    }
    void TearDown() override
    {
        delete engine;
        engine = nullptr;
        system.config = nullptr;
        FightTest::TearDown();
    }

    // Two players without devices, both drawn.
    kw::PrepareRecord record() const
    {
        kw::PrepareRecord r;
        r.systemFolder = sys.c_str();
        r.seFolder = se.c_str();
        r.stageFolder = stagePath.c_str();
        r.playerFolders[0] = players[0].c_str();
        r.playerFolders[1] = players[1].c_str();
        r.drawTargets[0] = r.drawTargets[1] = true;
        return r;
    }

    // Configures and sets up a new fight; the player scripts get the
    // time-stop natives.
    void start(const kw::PrepareRecord& r)
    {
        delete engine;
        engine = new kw::Engine();
        kw::Engine::configure(&system, engine, r);
        try {
            engine->setupResources();
        } catch (const LExceptGame&) {
            // Shown for the failure an unexpected fatal end causes.
            for (const Report& report : reports)
                std::fprintf(stderr, "report %d: %s\n", report.kind, utf8(report.text).c_str());
            throw;
        }
        for (kw::Player* player : engine->players)
            if (player && player->script)
                kw::defineQuiescenceNatives(*player->script);
        engine->taskLatch = 1;
    }

    int32_t counter(uint32_t i) const { return engine->systemParameters.at(i).value; }
    void setCounter(uint32_t i, int32_t v) { engine->systemParameters.at(i).value = v; }
    // Both players walk 10 units along z every frame.
    void walk()
    {
        for (kw::Player* player : engine->players) {
            player->moveFlags = kw::Object::kMoveWorld;
            player->setMove(0, 0, 10);
        }
    }
    std::wstring nativePath(const std::wstring& name) const
    {
        return std::wstring(zurFileProgramDir()) + folder + name;
    }
    std::string readBack(const std::wstring& name) const { return qvtest::readNative(nativePath(name)); }

    static constexpr uint32_t kVersion = 0x01020304;
    Config config;
    kw::Engine* engine = nullptr;
    std::wstring sys, se, stagePath, players[2];
};

// What ran in one frame: the counters' increases and who moved.
struct FrameRun {
    int system, stage, player0, player1, cameras, viewGuides, systemGuide;
    bool moved0, moved1;
    bool operator==(const FrameRun& o) const
    {
        return system == o.system && stage == o.stage && player0 == o.player0 && player1 == o.player1 &&
               cameras == o.cameras && viewGuides == o.viewGuides && systemGuide == o.systemGuide &&
               moved0 == o.moved0 && moved1 == o.moved1;
    }
};

std::ostream& operator<<(std::ostream& out, const FrameRun& r)
{
    return out << "{system " << r.system << ", stage " << r.stage << ", players " << r.player0 << "/" << r.player1
               << ", cameras " << r.cameras << ", view guides " << r.viewGuides << ", system guide "
               << r.systemGuide << ", moved " << r.moved0 << "/" << r.moved1 << "}";
}

const FrameRun kNormal = {1, 1, 1, 1, 2, 2, 1, true, true};
const FrameRun kStopped0 = {1, 0, 1, 0, 2, 2, 1, true, false};
const FrameRun kStopped1 = {1, 0, 0, 1, 2, 2, 1, false, true};
const FrameRun kLatchOff = {1, 0, 0, 0, 0, 0, 0, false, false};

class KwEngineFrames : public KwEngineFight {
protected:
    FrameRun frame()
    {
        const int32_t before[] = {counter(kSystemSteps), counter(kStageSteps), counter(kPlayerSteps),
                                  counter(kPlayerSteps + 1), counter(kCameraSteps), counter(kViewGuideSteps),
                                  counter(kSystemGuideSteps)};
        const int32_t z0 = engine->players[0]->position[2], z1 = engine->players[1]->position[2];
        engine->update();
        return {counter(kSystemSteps) - before[0], counter(kStageSteps) - before[1],
                counter(kPlayerSteps) - before[2], counter(kPlayerSteps + 1) - before[3],
                counter(kCameraSteps) - before[4], counter(kViewGuideSteps) - before[5],
                counter(kSystemGuideSteps) - before[6], engine->players[0]->position[2] != z0,
                engine->players[1]->position[2] != z1};
    }
};

TEST_F(KwEngineFrames, TimeStopRequests)
{
    struct Case {
        const char* name;
        int32_t ask[2];     // what each player asks for in the first frame (0: nothing)
        bool asks[2];
        std::vector<FrameRun> then;  // the frames after the first
        uint32_t owner;              // while the stop runs
    };
    const Case cases[] = {
        {"no request", {0, 0}, {false, false}, {kNormal, kNormal}, 2},
        {"zero frames", {0, 0}, {true, false}, {kNormal, kNormal}, 2},
        {"negative frames", {-4, 0}, {true, false}, {kNormal, kNormal}, 2},
        {"one frame", {1, 0}, {true, false}, {kStopped0, kNormal, kNormal}, 0},
        {"three frames for player 1", {0, 3}, {false, true}, {kStopped1, kStopped1, kStopped1, kNormal}, 1},
        {"both ask: player 1's call is the later one", {5, 2}, {true, true}, {kStopped1, kStopped1, kNormal}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(record());
        walk();
        for (uint32_t i = 0; i < 2; ++i) {
            setCounter(kRequestFrames + i, c.ask[i]);
            setCounter(kAsk + i, c.asks[i] ? 1 : 0);
        }
        EXPECT_EQ(frame(), kNormal);
        for (size_t f = 0; f < c.then.size(); ++f) {
            SCOPED_TRACE(f);
            const FrameRun run = frame();
            EXPECT_EQ(run, c.then[f]);
            // Only the owner is told so, in the frames it acts alone.
            const bool stopped = !(run == kNormal);
            EXPECT_EQ(counter(kOwner + 0), stopped && c.owner == 0 ? 1 : 0);
            EXPECT_EQ(counter(kOwner + 1), stopped && c.owner == 1 ? 1 : 0);
        }
        EXPECT_EQ(engine->quiescenceOwner, 2u);
        EXPECT_EQ(engine->requestedQuiescenceOwner, 2u);
        ASSERT_TRUE(texts(ZUR_REPORT_ERROR).empty()) << utf8(lastError());
    }
}

TEST_F(KwEngineFrames, RequestsDuringAStopAreDropped)
{
    start(record());
    walk();
    // Player 0 asks at every step it makes: the asks of the stop go nowhere.
    setCounter(kRequestFrames, 2);
    setCounter(kAsk, 2);
    const std::vector<FrameRun> want = {kNormal, kStopped0, kStopped0, kNormal, kStopped0, kStopped0, kNormal};
    for (size_t f = 0; f < want.size(); ++f) {
        SCOPED_TRACE(f);
        EXPECT_EQ(frame(), want[f]);
    }
}

TEST_F(KwEngineFrames, AStopFreezesAndHidesEveryLiveEffect)
{
    copyFixture("effdata.dat", L"sys/effect/effdata.dat");
    start(record());
    walk();
    L3DEffectManager& effects = *system.renderer->effectManager;
    L3D_EFFECT_DATA* data = effects.GetData(system.renderer->systemNnid);
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(data->rootCount, 1u) << "the system effects of the system folder";
    const float at[3] = {0, 0, 0}, scale[3] = {1, 1, 1};
    for (int n = 0; n < 2; ++n)
        effects.Play(data, 0, 0, -1, at, LQuat{0, 0, 0, 1}, scale, nullptr, nullptr, nullptr, nullptr);
    setCounter(kRequestFrames + 1, 5);
    setCounter(kAsk + 1, 1);
    frame();
    int live = 0;
    for (L3D_EFFECT_WORKROOT* root = effects.firstRoot; root; root = root->next, ++live) {
        EXPECT_EQ(root->holdFlags, 0u);
    }
    EXPECT_EQ(live, 2);
    EXPECT_EQ(frame(), kStopped1);
    for (L3D_EFFECT_WORKROOT* root = effects.firstRoot; root; root = root->next) {
        EXPECT_EQ(root->holdFlags, 3u);
        EXPECT_EQ(root->holdCounter, 5u);
    }
}

TEST_F(KwEngineFrames, WithTheLatchOffOnlyTheSystemScriptAndTheControllersRun)
{
    kw::PrepareRecord r = record();
    const std::wstring save = packPath(L"save.rep");
    r.replaySave = save.c_str();
    r.controllers[1].brainFolder = L"brain";
    start(r);
    walk();
    // A request made before the latch goes off waits for it to come back.
    setCounter(kRequestFrames, 1);
    setCounter(kAsk, 1);
    EXPECT_EQ(frame(), kNormal);
    engine->taskLatch = 0;
    for (int f = 0; f < 3; ++f) {
        SCOPED_TRACE(f);
        EXPECT_EQ(frame(), kLatchOff);
        for (kw::Player* player : engine->players)
            EXPECT_EQ(player->controller->recordedFrames(), uint64_t(f + 2));
    }
    EXPECT_EQ(engine->requestedQuiescenceOwner, 0u);
    engine->taskLatch = 1;
    EXPECT_EQ(frame(), kStopped0);
    EXPECT_EQ(frame(), kNormal);
    // The stopped player's controller records nothing while it stands.
    EXPECT_EQ(engine->players[0]->controller->recordedFrames(), 6u);
    EXPECT_EQ(engine->players[1]->controller->recordedFrames(), 5u);
}


// --- the frame under the engine loop --------------------------------------------------------------

std::vector<uint16_t> framePrecision;
void recordPrecision(L3DRenderer*)
{
    framePrecision.push_back(qvtest::X87Word());
}

// The x87 unit rounds every result to single precision in the fight's
// frames, in both builds: the precision is written into the control word
// directly (the run time's _controlfp leaves it alone on 64-bit Windows).
TEST_F(KwEngineFight, EveryFrameRunsWithSinglePrecision)
{
    qvtest::SavedFloatControl saved;
    qvtest::SetX87Word(0x037F);  // 64-bit precision, as the process starts
    framePrecision.clear();
    auto previous = engineseam::SetTaskObserver(recordPrecision);
    // The engine loop sets the fight up: the player scripts get no time-stop
    // natives here.
    writeScript(L"p0/main", counting(kPlayerSteps).c_str());
    writeScript(L"p1/main", counting(kPlayerSteps + 1).c_str());
    writeScript(L"sys/main", L"systemSetParameterCount(14);\n"
                             L"function work() { suspend(); suspend(); systemRequestExit(); }\n");
    auto* fight = new kw::Engine();
    kw::Engine::configure(&system, fight, record());
    system.nextEngine = fight;
    try {
        engineLoop(&system);
    } catch (const LExceptGame&) {
        std::string text = log.Text();
        ADD_FAILURE() << "the fight ended: " << utf8(lastError()) << "\n" << text.substr(text.size() > 600 ? text.size() - 600 : 0);
    }
    engineseam::SetTaskObserver(previous);
    ASSERT_TRUE(texts(ZUR_REPORT_ERROR).empty()) << utf8(lastError());
    ASSERT_EQ(framePrecision.size(), 3u);
    for (uint16_t word : framePrecision) {
        EXPECT_EQ(word & 0x0300, 0) << std::hex << word;  // precision control: 24 bits
        EXPECT_EQ(word & 0x0C00, 0) << std::hex << word;  // rounding: to nearest
    }
}


// --- drawing ----------------------------------------------------------------------------------------

// The box of the pixels that differ from the background, within columns
// [from, to).
struct Box {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
    bool empty() const { return right < 0; }
    int width() const { return right - left + 1; }
    int height() const { return bottom - top + 1; }
};

Box drawnBox(const std::vector<uint32_t>& pixels, int width, int height, int from, int to, uint32_t background)
{
    Box box;
    for (int y = 0; y < height; ++y)
        for (int x = from; x < to; ++x)
            if ((pixels[size_t(y) * width + x] & 0xFFFFFF) != background) {
                box.left = std::min(box.left, x);
                box.right = std::max(box.right, x);
                box.top = std::min(box.top, y);
                box.bottom = std::max(box.bottom, y);
            }
    return box;
}

size_t countOf(const std::vector<uint32_t>& pixels, uint32_t colour)
{
    return size_t(
        std::count_if(pixels.begin(), pixels.end(), [colour](uint32_t p) { return (p & 0xFFFFFF) == colour; }));
}

constexpr uint32_t kBlue = 0x0000FF;

// The engine loop clears only the depth buffer before the fight draws. The
// sound and effect tasks' observer runs between the update and the drawing:
// it paints the back buffer blue, so whatever else a picture shows is what
// the fight drew in that frame.
void paintBlue(L3DRenderer* renderer)
{
    if (renderer && !renderer->device.IsEmpty() && renderer->device->device)
        renderer->device->device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(0, 0, 255), 1.0f, 0);
}

// The fight as the game runs it: a start scene hands the prepare table to
// globalPrepareNextKwEngine, the engine loop runs the fight it names, and
// the fight writes its own screenshots ("drawSave", "drawSaveSpan") until
// its system script ends it.
class KwEngineDraw : public KwEngineFight {
protected:
    void TearDown() override
    {
        for (const std::wstring& dir : userFolders_)
            qvtest::removeScratch(dir);
        KwEngineFight::TearDown();
    }

    // The prefix "drawSave" names and the folder it stands for: "shots" in
    // the test's folder under the program folder, or a folder named after
    // the test's folder under a user folder root ("//<localappdata>/").
    std::wstring shotFolder(const std::wstring& root)
    {
        std::wstring prefix;
        if (root.empty()) {
            prefix = folder + L"shots";
            shots_ = std::wstring(zurFileProgramDir()) + prefix + L"/";
        } else {
            prefix = root + folder.substr(0, folder.size() - 1) + L"-shots";
            shots_ = prefix + L"/";
            userFolders_.push_back(shots_);
        }
        zurDirCreate(shots_.c_str());
        return prefix;
    }

    // Runs the fight of the fixture's folders, both players drawn, with
    // the pictures' folder and span in its prepare table.
    void runFight(const std::wstring& root, int32_t span)
    {
        const std::wstring table =
            L"globalPrepareNextKwEngine({system=\"" + sys + L"\", se=\"" + se + L"\", stage=\"" + stagePath +
            L"\", players=[\"" + players[0] + L"\", \"" + players[1] + L"\"], drawTargets=[true, true],\n"
            L"  drawSave=\"" + shotFolder(root) + L"\", drawSaveSpan=" + std::to_wstring(span) + L"});\n"
            L"engineRequestExit();\n";
        writeScript(L"start/main", table.c_str());
        auto* scene = new simple::Engine();
        ::Engine::attach(&system, scene);
        scene->folder = scene->scripts->internFolder(packPath(L"start").c_str());
        system.nextEngine = scene;
        const engineseam::TaskObserver previous = engineseam::SetTaskObserver(paintBlue);
        try {
            engineLoop(&system);
        } catch (const LExceptGame&) {
            ADD_FAILURE() << "the fight ended: " << utf8(lastError());
        }
        engineseam::SetTaskObserver(previous);
    }

    // Picture n of the run; empty when there is none.
    std::vector<uint32_t> picture(uint32_t n, int& width, int& height) const
    {
        return qvtest::BitmapPixels(qvtest::readNative(shots_ + std::to_wstring(n) + L".bmp"), width, height);
    }

    RECT client() const
    {
        RECT r;
        GetClientRect(static_cast<HWND>(system.window->window), &r);
        return r;
    }

private:
    std::wstring shots_;  // the last run's pictures' folder
    std::vector<std::wstring> userFolders_;
};

// The system script of a fight that is drawn with two views up to frame
// `normalFrom`, with the normal draw type from then on, and ends in frame
// `last`.
std::wstring drawTypeScript(int32_t normalFrom, int32_t last)
{
    return L"systemSetParameterCount(" + std::to_wstring(kCounters) + L");\n"
           L"function work() {\n"
           L"  for (local f = 0; ; ++f) {\n"
           L"    if (f == " + std::to_wstring(normalFrom) + L") systemSetDrawTypeNormal(true);\n"
           L"    if (f == " + std::to_wstring(last) + L") systemRequestExit();\n"
           L"    suspend();\n"
           L"  }\n"
           L"}\n";
}

TEST_F(KwEngineDraw, TwoViewsSideBySideAtHalfWidth)
{
    struct Case {
        const char* name;
        const wchar_t* root;
        int32_t span;
    };
    const Case cases[] = {
        {"every frame, in the program folder", L"", 0},
        {"every third frame, in the player's data folder", L"//<localappdata>/", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Picture 0 is frame `span`, drawn with two views; picture 1 is frame
        // 2 * span + 1, drawn with the normal draw type; the fight ends there.
        writeScript(L"sys/main", drawTypeScript(c.span + 1, 2 * c.span + 1).c_str());
        runFight(c.root, c.span);
        ASSERT_TRUE(texts(ZUR_REPORT_ERROR).empty()) << utf8(lastError());
        const RECT r = client();
        int w = 0, h = 0;
        const std::vector<uint32_t> split = picture(0, w, h);
        ASSERT_FALSE(split.empty()) << "no picture 0";
        EXPECT_EQ(w, r.right - r.left);
        EXPECT_EQ(h, r.bottom - r.top);
        const Box left = drawnBox(split, w, h, 0, w / 2, kBlue);
        const Box right = drawnBox(split, w, h, w / 2, w, kBlue);
        ASSERT_FALSE(left.empty()) << "the stage in view 0";
        ASSERT_FALSE(right.empty()) << "the stage in view 1";
        // The same camera view, one half-width viewport to the right.
        EXPECT_EQ(right.left - left.left, w / 2);
        EXPECT_EQ(right.right - left.right, w / 2);
        EXPECT_EQ(right.top, left.top);
        EXPECT_EQ(right.bottom, left.bottom);

        // The normal draw type: view 0 alone over the whole width. The half
        // views' projections have half the aspect, so the stage keeps its
        // shape.
        int w1 = 0, h1 = 0;
        const std::vector<uint32_t> whole = picture(1, w1, h1);
        ASSERT_FALSE(whole.empty()) << "no picture 1";
        ASSERT_EQ(w1, w);
        ASSERT_EQ(h1, h);
        const Box full = drawnBox(whole, w, h, 0, w, kBlue);
        ASSERT_FALSE(full.empty());
        EXPECT_NEAR(full.width(), left.width(), 2);
        EXPECT_NEAR(full.height(), left.height(), 2);
        EXPECT_NEAR((full.left + full.right) / 2 - w / 2, (left.left + left.right) / 2 - w / 4, 2);
        EXPECT_TRUE(picture(2, w1, h1).empty()) << "a picture after the fight's last frame";
    }
}

// Player 1 asks for a stop of two frames in frame 0: the stop runs in frames
// 1 and 2 and is over when frame 2 is drawn (a stop's last frame ends it
// before the drawing, so a stop of one frame is never seen).
TEST_F(KwEngineDraw, ATimeStopShowsNoStageOnBlack)
{
    const std::wstring main = L"systemSetParameterCount(" + std::to_wstring(kCounters) + L");\n" +
                              L"systemSetParameterValue(" + std::to_wstring(kRequestFrames + 1) + L", 2);\n" +
                              L"systemSetParameterValue(" + std::to_wstring(kAsk + 1) + L", 1);\n" +
                              L"function work() { suspend(); suspend(); systemRequestExit(); }\n";
    writeScript(L"sys/main", main.c_str());
    runFight(L"", 0);
    ASSERT_TRUE(texts(ZUR_REPORT_ERROR).empty()) << utf8(lastError());
    struct Case {
        uint32_t frame;
        bool stopped;
    };
    for (const Case& c : {Case{0, false}, Case{1, true}, Case{2, false}}) {
        SCOPED_TRACE(c.frame);
        int w = 0, h = 0;
        const std::vector<uint32_t> pixels = picture(c.frame, w, h);
        ASSERT_FALSE(pixels.empty());
        if (c.stopped) {
            // Both views cleared to black; the fighters have no models.
            EXPECT_TRUE(drawnBox(pixels, w, h, 0, w, 0x000000).empty()) << "black behind fighters without models";
        } else {
            EXPECT_FALSE(drawnBox(pixels, w, h, 0, w / 2, kBlue).empty()) << "the stage in view 0";
            EXPECT_FALSE(drawnBox(pixels, w, h, w / 2, w, kBlue).empty()) << "the stage in view 1";
            EXPECT_GT(countOf(pixels, kBlue), 0u) << "the stage over the blue back buffer";
        }
    }
}

// --- set-up and teardown ------------------------------------------------------------------------

TEST_F(KwEngineFight, ViewsCamerasAndGuidesFollowTheDrawTargets)
{
    struct Case {
        const char* name;
        bool twoPlayers;
        bool draw[2];
        uint32_t viewCount;
        uint32_t targets[2];
    };
    const Case cases[] = {
        {"second only", true, {false, true}, 1, {1, 2}},
        {"both", true, {true, true}, 2, {0, 1}},
        {"first only", true, {true, false}, 1, {0, 2}},
        {"none", true, {false, false}, 0, {2, 2}},
        {"one player", false, {true, true}, 1, {0, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kw::PrepareRecord r = record();
        if (!c.twoPlayers)
            r.playerFolders[1] = nullptr;
        r.drawTargets[0] = c.draw[0];
        r.drawTargets[1] = c.draw[1];
        start(r);
        ASSERT_TRUE(texts(ZUR_REPORT_ERROR).empty()) << utf8(lastError());
        EXPECT_EQ(engine->viewCount, c.viewCount);
        EXPECT_EQ(engine->viewTargets[0], c.targets[0]);
        EXPECT_EQ(engine->viewTargets[1], c.targets[1]);
        ASSERT_NE(engine->systemGuide, nullptr);
        EXPECT_EQ(engine->systemGuide->target, 2);
        for (uint32_t l = 0; l < 2; ++l) {
            SCOPED_TRACE(l);
            if (c.targets[l] == 2) {
                EXPECT_EQ(engine->viewGuides[l], nullptr);
                continue;
            }
            ASSERT_NE(engine->viewGuides[l], nullptr);
            EXPECT_EQ(engine->viewGuides[l]->target, int32_t(c.targets[l]));
        }
        const uint32_t present = c.twoPlayers ? 2 : 1;
        for (uint32_t i = 0; i < 2; ++i) {
            SCOPED_TRACE(i);
            if (i >= present) {
                EXPECT_EQ(engine->players[i], nullptr);
                EXPECT_EQ(engine->cameras[i], nullptr);
                continue;
            }
            ASSERT_NE(engine->players[i], nullptr);
            EXPECT_EQ(engine->players[i]->index, i);
            ASSERT_NE(engine->players[i]->controller, nullptr);
            EXPECT_EQ(engine->players[i]->controller->getKind(), ControllerKind::None);
            ASSERT_NE(engine->cameras[i], nullptr);
            EXPECT_EQ(engine->cameras[i]->player, int32_t(i));
            const bool scripted = dynamic_cast<kw::CameraPlayer*>(engine->cameras[i].get()) != nullptr;
            EXPECT_EQ(scripted, c.draw[i]);
        }
        // The frames run with what exists.
        for (int f = 0; f < 3; ++f)
            engine->update();
        EXPECT_EQ(counter(kPlayerSteps), 3);
        EXPECT_EQ(counter(kPlayerSteps + 1), c.twoPlayers ? 3 : 0);
        EXPECT_EQ(counter(kCameraSteps), 3 * int32_t(c.viewCount));
        EXPECT_EQ(counter(kViewGuideSteps), 3 * int32_t(c.viewCount));
        EXPECT_EQ(counter(kSystemGuideSteps), 3);
    }
}

TEST_F(KwEngineFight, PlayersStartWhereTheStageSaysAndControllersFollowTheTable)
{
    writeScript(L"stage/main", L"stageSetPlayerStartPos(0, 1.0, 0.0, 2.0); stageSetPlayerStartPos(1, -1.0, 0.0, -2.0);");
    kw::PrepareRecord r = record();
    r.controllers[0].inputSlot = &system.slots[0];
    r.controllers[1].brainFolder = L"brain";
    r.controllers[1].brainLevel = 3;
    start(r);
    ASSERT_TRUE(texts(ZUR_REPORT_ERROR).empty()) << utf8(lastError());
    EXPECT_EQ(engine->players[0]->position[0], 1024);
    EXPECT_EQ(engine->players[0]->position[2], 2048);
    EXPECT_EQ(engine->players[1]->position[2], -2048);
    EXPECT_EQ(engine->players[0]->controller->getKind(), ControllerKind::Input);
    ASSERT_EQ(engine->players[1]->controller->getKind(), ControllerKind::Brain);
    auto* brain = static_cast<kw::ControllerBrain*>(engine->players[1]->controller);
    EXPECT_EQ(brain->level, 3);
    EXPECT_EQ(brain->player, 1u);
    // No replay is saved: nothing records.
    EXPECT_EQ(engine->players[0]->controller->recordedFrames(), 0u);
}

// A replay file of kind-1 sections, one per mask list.
qvtest::Bytes replayBytes(uint32_t version, uint32_t seed, const std::vector<std::vector<uint64_t>>& sections)
{
    qvtest::ByteBuilder b;
    b.U32BE(version).U32BE(seed);
    for (const auto& masks : sections) {
        b.U32BE(1).U32BE(uint32_t(masks.size()));
        for (uint64_t m : masks)
            b.U32BE(uint32_t(m >> 32)).U32BE(uint32_t(m));
    }
    return b.Get();
}

TEST_F(KwEngineFight, AReplayDrivesEveryPlayerWhateverTheTableSays)
{
    write(L"load.rep", replayBytes(kVersion, 4242, {{0x10001, 0x10000}, {0x2, 0x0}}));
    kw::PrepareRecord r = record();
    const std::wstring load = packPath(L"load.rep");
    r.replayLoad = load.c_str();
    r.controllers[0].inputSlot = &system.slots[0];
    r.controllers[1].brainFolder = L"brain";
    start(r);
    ASSERT_TRUE(texts(ZUR_REPORT_ERROR).empty()) << utf8(lastError());
    EXPECT_EQ(engine->randomSeed, 4242u);
    EXPECT_EQ(engine->replayLoadFile, nullptr) << "closed once the players exist";
    for (kw::Player* player : engine->players) {
        ASSERT_EQ(player->controller->getKind(), ControllerKind::Replay);
        EXPECT_EQ(player->controller->recordedFrames(), 0u);
    }
    engine->update();
    EXPECT_TRUE(engine->players[0]->controller->event[0]);
    EXPECT_TRUE(engine->players[0]->controller->status[0]);
    EXPECT_TRUE(engine->players[1]->controller->event[1]);
    engine->update();
    EXPECT_FALSE(engine->players[0]->controller->event[0]);
    EXPECT_TRUE(engine->players[0]->controller->status[0]);
    EXPECT_FALSE(engine->players[1]->controller->event[1]);
    // One frame more than recorded.
    EXPECT_GAME_ERROR(engine->update(), L"Error: [ControllerReplay::refresh] リプレイ異常");
}

TEST_F(KwEngineFight, AReplayOfAnotherVersionIsFatal)
{
    write(L"load.rep", replayBytes(kVersion + 1, 4242, {{0}, {0}}));
    kw::PrepareRecord r = record();
    const std::wstring load = packPath(L"load.rep");
    r.replayLoad = load.c_str();
    EXPECT_GAME_ERROR(start(r), L"Error: [kw::Engine::setupResources] リプレイデータのバージョンが異なります");
}

TEST_F(KwEngineFight, WithBothPathsTheReplayIsNotReadAndEveryControllerRecords)
{
    kw::PrepareRecord r = record();
    const std::wstring save = packPath(L"save.rep"), load = packPath(L"missing.rep");
    r.replaySave = save.c_str();
    r.replayLoad = load.c_str();
    r.controllers[1].brainFolder = L"brain";
    start(r);
    ASSERT_TRUE(texts(ZUR_REPORT_ERROR).empty()) << utf8(lastError());
    EXPECT_EQ(engine->players[0]->controller->getKind(), ControllerKind::None);
    EXPECT_EQ(engine->players[1]->controller->getKind(), ControllerKind::Brain);
    engine->update();
    engine->update();
    for (kw::Player* player : engine->players)
        EXPECT_EQ(player->controller->recordedFrames(), 2u);
}

uint32_t be32(const std::string& bytes, size_t at)
{
    return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
           uint32_t(uint8_t(bytes[at + 2])) << 8 | uint32_t(uint8_t(bytes[at + 3]));
}

// The file the engine writes a replay into before it renames it.
std::wstring replayTemp(const std::wstring& target)
{
    return target + L"." + std::to_wstring(GetCurrentProcessId()) + L".new";
}

TEST_F(KwEngineFight, TheSavedReplayIsWrittenInTheQuitFrame)
{
    write(L"save.rep", std::string("an earlier replay"));
    // Another copy of the game saving the same replay at the same time.
    const std::wstring other = L"save.rep." + std::to_wstring(GetCurrentProcessId() + 1) + L".new";
    write(other, std::string("another copy's replay"));
    struct Case {
        const char* name;
        bool twoPlayers;
    };
    for (const Case& c : {Case{"two players", true}, Case{"one player", false}}) {
        SCOPED_TRACE(c.name);
        kw::PrepareRecord r = record();
        const std::wstring save = packPath(L"save.rep");
        r.replaySave = save.c_str();
        if (!c.twoPlayers)
            r.playerFolders[1] = nullptr;
        const std::string earlier = readBack(L"save.rep");
        start(r);
        setCounter(kExitAtStep, 3);
        for (int f = 0; f < 2; ++f) {
            engine->update();
            EXPECT_FALSE(engine->quit);
            EXPECT_EQ(readBack(L"save.rep"), earlier) << "the header goes to a file of its own";
        }
        // The system script ends the fight in its third step; that frame's
        // buttons are in the file.
        engine->players[0]->controller->event[3] = true;
        engine->update();
        EXPECT_TRUE(engine->quit);
        EXPECT_EQ(engine->replaySaveFile, nullptr);
        const std::string bytes = readBack(L"save.rep");
        const size_t sections = c.twoPlayers ? 2 : 1;
        ASSERT_EQ(bytes.size(), 8 + sections * (8 + 3 * 8));
        EXPECT_EQ(be32(bytes, 0), kVersion);
        EXPECT_EQ(be32(bytes, 4), engine->randomSeed);
        for (size_t s = 0; s < sections; ++s) {
            SCOPED_TRACE(s);
            const size_t at = 8 + s * (8 + 3 * 8);
            EXPECT_EQ(be32(bytes, at), 1u);
            EXPECT_EQ(be32(bytes, at + 4), 3u);
            // The mask of the last frame: player 0's event 3, set by hand.
            EXPECT_EQ(be32(bytes, at + 8 + 2 * 8 + 4), s == 0 ? 0x8u : 0u);
        }
        EXPECT_TRUE(readBack(replayTemp(L"save.rep")).empty()) << "no file is left beside it";
        EXPECT_EQ(readBack(other), "another copy's replay");
        // Further frames write nothing more.
        engine->update();
        EXPECT_EQ(readBack(L"save.rep"), bytes);
    }
}

// Starts a fight that saves its replay over an earlier one.
class KwEngineSaving : public KwEngineFight {
protected:
    void startOverAnEarlierReplay()
    {
        write(L"save.rep", std::string("an earlier replay"));
        save = packPath(L"save.rep");
        kw::PrepareRecord r = record();
        r.replaySave = save.c_str();
        start(r);
    }

    std::wstring save;
};

TEST_F(KwEngineSaving, AReplayWhoseTargetIsHeldOpenIsWrittenOnceItIsFree)
{
    startOverAnEarlierReplay();
    setCounter(kExitAtStep, 3);
    engine->update();
    engine->update();
    // Another program reads the earlier replay and lets it go a little
    // after the fight has ended.
    wchar_t target[MAX_PATH + 1];
    ASSERT_LE(zurPathToNativeAbsolute(target, MAX_PATH + 1, nativePath(L"save.rep").c_str()), uint32_t(MAX_PATH));
    HANDLE held =
        CreateFileW(target, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::thread reader([held] {
        Sleep(200);
        CloseHandle(held);
    });
    EXPECT_NO_THROW(engine->update()) << utf8(lastError());
    reader.join();
    EXPECT_TRUE(engine->quit);
    EXPECT_TRUE(texts(ZUR_REPORT_ERROR).empty()) << utf8(lastError());
    const std::string bytes = readBack(L"save.rep");
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_EQ(be32(bytes, 0), kVersion);
    EXPECT_TRUE(readBack(replayTemp(L"save.rep")).empty());
}

TEST_F(KwEngineSaving, AFightThatEndsBadlyLeavesTheEarlierReplay)
{
    startOverAnEarlierReplay();
    engine->update();
    EXPECT_EQ(readBack(L"save.rep"), "an earlier replay");
    // The game ends without the fight's quit flag (a fatal error, the window
    // closed): the engine is deleted in the middle of the fight.
    delete engine;
    engine = nullptr;
    EXPECT_EQ(readBack(L"save.rep"), "an earlier replay");
    EXPECT_TRUE(readBack(replayTemp(L"save.rep")).empty());
}

TEST_F(KwEngineFight, ReplayPathsOutsideTheirFoldersAreNotOpened)
{
    struct Case {
        const wchar_t* save;
        const wchar_t* load;
        const wchar_t* error;
    };
    const Case cases[] = {
        {L"../Evil.rep", nullptr, L"Error: [File::create] \"../evil.rep\"を開けません。"},
        {L"//server/share/x.rep", nullptr, L"Error: [File::create] \"//server/share/x.rep\"を開けません。"},
        {nullptr, L"c:/x.rep", L"Error: [File::create] \"c:/x.rep\"を開けません。"},
        {nullptr, L"//<localappdata>/../x.rep", L"Error: [File::create] \"//<localappdata>/../x.rep\"を開けません。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(utf8(c.error));
        kw::PrepareRecord r = record();
        r.replaySave = c.save;
        r.replayLoad = c.load;
        EXPECT_GAME_ERROR(start(r), c.error);
        delete engine;
        engine = nullptr;
    }
}

}  // namespace
}  // namespace fighttest
