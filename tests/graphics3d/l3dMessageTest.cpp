#include "graphics3d/l3dMessage.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/LExceptGame.h"
#include "base/DDebug.h"
#include "base/DFile.h"
#include "base/DRef.h"
#include "base/lfm.h"

namespace {

// Collects what the debug output writes into the log.
class LogRecorder : public zolt::DDataOverride
{
public:
    std::string text;

    int32_t Write(const void* buffer, int32_t bytes) override
    {
        text.append(static_cast<const char*>(buffer), static_cast<size_t>(bytes));
        return bytes;
    }
    int32_t Read(void*, int32_t) override { return -1; }
    bool Seek(int32_t, int) override { return true; }
    int32_t Tell() override { return static_cast<int32_t>(text.size()); }
    int32_t GetSize() override { return static_cast<int32_t>(text.size()); }
    bool SetEnd() override { return true; }
    bool Flush() override { return true; }
};

struct Box
{
    HWND__* owner;
    std::string text;
    std::string caption;
};

std::vector<Box> boxes;

void RecordBox(HWND__* owner, const char* text, const char* caption)
{
    boxes.push_back({owner, text, caption});
}

HWND__* const kOwner = reinterpret_cast<HWND__*>(0x1234);

// Routes the debug output into a recorder and every box into `boxes`; the
// facility is left in its start-up state afterwards.
class Messages : public ::testing::Test
{
protected:
    void SetUp() override
    {
        recorder_.Create(1);
        zolt::DRef<zolt::DDataOverride> source(recorder_);
        ASSERT_TRUE(zolt::g_debug.GetFile().OpenOverride("log", source));
        zolt::g_debug.SetEnabled(true);
        previousBox_ = l3dSetBoxFunction(RecordBox);
        boxes.clear();
        l3dOwnerWindow = kOwner;
    }

    void TearDown() override
    {
        l3dTerm();
        l3dSetBoxFunction(previousBox_);
        l3dReportMode = 1;
        l3dLogThreshold = 2;
        l3dOwnerWindow = nullptr;
        zolt::g_debug.SetEnabled(false);
        zolt::g_debug.GetFile().Close();
    }

    // The game's settings: reports are collected, only level 0 is logged.
    static void GameMode()
    {
        l3dReportMode = 2;
        l3dLogThreshold = 0;
    }

    std::string Log() const { return recorder_->text; }

    std::vector<std::string> ShownTexts()
    {
        std::vector<std::string> texts;
        for (const Box& box : boxes) {
            EXPECT_EQ(box.caption, "Code:QV");
            EXPECT_EQ(box.owner, kOwner);
            texts.push_back(box.text);
        }
        boxes.clear();
        return texts;
    }

private:
    zolt::DRef<LogRecorder> recorder_;
    L3dBoxFunction previousBox_ = nullptr;
};

using Texts = std::vector<std::string>;

TEST_F(Messages, ErrorIsLoggedCollectedAndThrows)
{
    GameMode();
    EXPECT_THROW(l3dError("[L3DTest::Load] %s (%d)", "bad.vqo", 7), LExceptGame);
    EXPECT_EQ(Log(), "[L3DTest::Load] bad.vqo (7)\r\n");
    EXPECT_TRUE(boxes.empty()) << "the game collects reports instead of showing them at once";

    l3dShowWarnings();
    EXPECT_EQ(ShownTexts(), Texts{"[L3DTest::Load] bad.vqo (7)"});
    l3dShowWarnings();
    EXPECT_EQ(ShownTexts(), Texts{}) << "showing empties the collection";
}

TEST_F(Messages, AbortThrowsWithoutAReport)
{
    GameMode();
    EXPECT_THROW(l3dAbort(), LExceptGame);
    l3dShowWarnings();
    EXPECT_EQ(Log(), "");
    EXPECT_EQ(ShownTexts(), Texts{});
}

TEST_F(Messages, LongOutputArrivesCut)
{
    l3dReportMode = 3;
    const std::string cut = std::string(2000, 'x') + std::string(71, 'y');
    l3dWarning("%s%s", std::string(2000, 'x').c_str(), std::string(1000, 'y').c_str());
    EXPECT_EQ(Log(), cut + "\r\n");
    EXPECT_EQ(ShownTexts(), Texts{cut});
    l3dShowWarnings();
    EXPECT_EQ(ShownTexts(), Texts{cut});
}

TEST_F(Messages, LinesAboveTheThresholdAreDropped)
{
    struct Case { unsigned threshold; unsigned level; bool logged; };
    const Case cases[] = {
        {0, 0, true}, {0, 1, false}, {0, 3, false},  // in the game
        {2, 2, true}, {2, 3, false},  // before the game configures the facility
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("threshold " + std::to_string(c.threshold) + ", level " + std::to_string(c.level));
        l3dLogThreshold = c.threshold;
        std::string before = Log();
        l3dMessage(c.level, "[L3DTest::Count] %u", c.level);
        EXPECT_EQ(Log(), before + (c.logged ? "[L3DTest::Count] " + std::to_string(c.level) + "\r\n" : ""));
    }
    l3dShowWarnings();
    EXPECT_EQ(ShownTexts(), Texts{}) << "log lines are not reports";

    l3dLog(nullptr, 0);
    EXPECT_TRUE(Log().size() >= 2 && Log().compare(Log().size() - 2, 2, "\r\n") == 0);
}

TEST_F(Messages, ReportModeDecidesBoxAndCollection)
{
    struct Case { uint32_t mode; bool shownAtOnce; bool collected; };
    const Case cases[] = {{0, false, false}, {1, true, false}, {2, false, true}, {3, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        l3dReportMode = c.mode;
        l3dLogThreshold = 0;
        std::string before = Log();
        l3dReport("[L3DTest::Mode] r");
        EXPECT_EQ(Log(), before + "[L3DTest::Mode] r\r\n") << "a report is always logged";
        EXPECT_EQ(ShownTexts(), c.shownAtOnce ? Texts{"[L3DTest::Mode] r"} : Texts{});
        l3dShowWarnings();
        EXPECT_EQ(ShownTexts(), c.collected ? Texts{"[L3DTest::Mode] r"} : Texts{});
    }
}

TEST_F(Messages, CollectionIsShownOldestFirst)
{
    GameMode();
    l3dWarning("[L3DTest::Order] %c", 'A');
    l3dWarning("[L3DTest::Order] %c", 'B');
    EXPECT_THROW(l3dError("[L3DTest::Order] %c", 'C'), LExceptGame);
    l3dShowWarnings();
    EXPECT_EQ(ShownTexts(), (Texts{"[L3DTest::Order] A", "[L3DTest::Order] B", "[L3DTest::Order] C"}));
}

TEST_F(Messages, ReportsStillWorkAfterTerm)
{
    GameMode();
    l3dWarning("[L3DTest::Term] before");
    l3dTerm();
    l3dShowWarnings();
    EXPECT_EQ(ShownTexts(), Texts{}) << "l3dTerm drops what was collected";

    EXPECT_THROW(l3dError("[L3DTest::Term] after"), LExceptGame);
    EXPECT_EQ(Log(), "[L3DTest::Term] before\r\n[L3DTest::Term] after\r\n");
    l3dShowWarnings();
    EXPECT_EQ(ShownTexts(), Texts{"[L3DTest::Term] after"});
}

TEST_F(Messages, PackMessagesNameThePathInThePack)
{
    GameMode();
    const uint32_t pack = lfmRegistPack("texpack");
    char path[264];
    const std::string where = lfmGetPackFileName(pack, path, "chara/a.vqt");
    EXPECT_NE(where.find("texpack"), std::string::npos);
    EXPECT_NE(where.find("a.vqt"), std::string::npos);

    l3dMessagePack("chara/a.vqt", 0, "[L3DTest::Pack] %s を読み込む", pack);
    l3dMessagePack("chara/a.vqt", 3, "[L3DTest::Pack] %s (dropped)", pack);
    EXPECT_THROW(l3dErrorPack("chara/a.vqt", "[L3DTest::Pack] %s が壊れている", pack), LExceptGame);
    EXPECT_EQ(Log(), "[L3DTest::Pack] " + where + " を読み込む\r\n[L3DTest::Pack] " + where + " が壊れている\r\n");
    l3dShowWarnings();
    EXPECT_EQ(ShownTexts(), Texts{"[L3DTest::Pack] " + where + " が壊れている"});

    // An invalid pack number is the registry's own fatal error.
    EXPECT_THROW(l3dErrorPack("a.vqt", "[L3DTest::Pack] %s", pack + 1), LExceptGame);
    l3dShowWarnings();
    EXPECT_EQ(ShownTexts(), Texts{"[lfmGetPackFileName] パック番号が異常(" + std::to_string(pack + 1) + ")"});
    lfmReleasePacks();
}

TEST_F(Messages, HeadlessBoxesGoToTheLog)
{
    l3dSetBoxFunction(l3dBoxToLog);
    l3dReport("[L3DTest::Headless] r");
    EXPECT_EQ(Log(), "[L3DTest::Headless] r\r\nCode:QV: [L3DTest::Headless] r\r\n");
}

}  // namespace
