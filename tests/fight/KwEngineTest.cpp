#include "fight/KwEngine.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/ScriptContext.h"
#include "app/System.h"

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

}  // namespace
