/*
 * Tests the message facility. Formatted lines go to a log filtered by a level threshold, and
 * reports are shown in a box at once or kept for a later l3dShowWarnings, as the bits of
 * l3dReportMode select. Errors also throw LExceptGame. The Messages fixture points every box at
 * kOwner and records the log and the boxes, and DefaultBox swaps the wide Windows box for a
 * recorder. BoundedThread lets the thread tests fail on a deadlock instead of hanging.
 */
#include "base/l3dMessage.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <windows.h>

#include "base/LExceptGame.h"
#include "base/lfm.h"
#include "graphics3d/L3DDevice.h"
#include "tests/support/BoxRecorder.h"
#include "tests/support/LogRecorder.h"

namespace {

// A made-up handle that is never dereferenced: the tests only compare it with the owner each
// recorded box receives.
HWND__* const kOwner = reinterpret_cast<HWND__*>(0x1234);

// Routes the debug output into a recorder and every box into `boxes_`; the
// facility is left in its start-up state afterwards.
class Messages : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Every box checked below expects this owner, so it is set before any test body reports.
        l3dOwnerWindow = kOwner;
    }

    void TearDown() override
    {
        // Dropping anything still collected comes first, so the next test starts with an empty
        // collection; mode 1 and threshold 2 are the start-up settings the other cases assume.
        l3dTerm();
        l3dReportMode = 1;
        l3dLogThreshold = 2;
        l3dOwnerWindow = nullptr;
    }

    // The game's settings: reports are collected, only level 0 is logged.
    static void GameMode()
    {
        // Mode 2 only collects (bit 1) and never shows at once (bit 0), so a box appears only
        // through l3dShowWarnings.
        l3dReportMode = 2;
        l3dLogThreshold = 0;
    }

    std::string Log() const { return log_.Text(); }

    qvtest::LogRecorder log_;

    // Returns the boxes recorded since the last call, checks each one's caption and owner, then
    // clears the recorder so the next call sees only new boxes.
    std::vector<std::string> ShownTexts()
    {
        std::vector<std::string> texts;
        for (const qvtest::Box& box : boxes_.Boxes()) {
            EXPECT_EQ(box.caption, "Code:QV");
            EXPECT_EQ(box.owner, kOwner);
            texts.push_back(box.text);
        }
        boxes_.Clear();
        return texts;
    }

    // Declared last: the log recorder is made and destroyed without it.
    qvtest::BoxRecorder boxes_{qvtest::BoxRecorder::Reports::AsSet};
};

using Texts = std::vector<std::string>;

TEST_F(Messages, ErrorIsLoggedCollectedAndThrows)
{
    GameMode();
    // One call does three things: the formatted text is logged with CR LF appended, the same text
    // without it is collected, and the exception is thrown.
    EXPECT_THROW(l3dError("[L3DTest::Load] %s (%d)", "bad.vqo", 7), LExceptGame);
    EXPECT_EQ(Log(), "[L3DTest::Load] bad.vqo (7)\r\n");
    EXPECT_TRUE(boxes_.Empty()) << "the game collects reports instead of showing them at once";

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

// Mode 3 both shows the report at once and collects it, so the cut text is expected twice, once
// from each path.
TEST_F(Messages, LongOutputArrivesCut)
{
    l3dReportMode = 3;
    // A 3000-character text arrives as its first 2071 characters: all 2000 x's and 71 y's. The log
    // then adds CR LF after the cut.
    const std::string cut = std::string(2000, 'x') + std::string(71, 'y');
    l3dWarning("%s%s", std::string(2000, 'x').c_str(), std::string(1000, 'y').c_str());
    EXPECT_EQ(Log(), cut + "\r\n");
    EXPECT_EQ(ShownTexts(), Texts{cut});
    l3dShowWarnings();
    EXPECT_EQ(ShownTexts(), Texts{cut});
}

TEST_F(Messages, LinesAboveTheThresholdAreDropped)
{
    // A line is logged only when its level is at most the threshold: at threshold 0, level 0
    // passes and 1 and 3 do not; at threshold 2, level 2 passes and 3 does not.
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

    // A null text with zero length must not fail; the check only asks that the log still ends in
    // CR LF.
    l3dLog(nullptr, 0);
    EXPECT_TRUE(Log().size() >= 2 && Log().compare(Log().size() - 2, 2, "\r\n") == 0);
}

TEST_F(Messages, ReportModeDecidesBoxAndCollection)
{
    struct Case { uint32_t mode; bool shownAtOnce; bool collected; };
    // Bit 0 of the mode shows a report at once and bit 1 collects it, so mode 0 only logs it and
    // mode 3 gives two boxes.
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

// The error is collected along with the warnings, and the collection is shown in arrival order.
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
    // l3dTerm empties the collection but leaves the facility usable, and the log it wrote before
    // is kept.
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
    // The test only checks that the pack path names both the pack and the file; its exact form is
    // left to lfmGetPackFileName.
    const uint32_t pack = lfmRegistPack("texpack");
    char path[264];
    const std::string where = lfmGetPackFileName(pack, path, "chara/a.vqt");
    EXPECT_NE(where.find("texpack"), std::string::npos);
    EXPECT_NE(where.find("a.vqt"), std::string::npos);

    // The pack variants fill the single %s with the pack path of the file. The level-3 call is
    // dropped because the threshold is 0.
    l3dMessagePack("chara/a.vqt", 0, "[L3DTest::Pack] %s を読み込む", pack);
    l3dMessagePack("chara/a.vqt", 3, "[L3DTest::Pack] %s (dropped)", pack);
    EXPECT_THROW(l3dErrorPack("chara/a.vqt", "[L3DTest::Pack] %s が壊れている", pack), LExceptGame);
    EXPECT_EQ(Log(), "[L3DTest::Pack] " + where + " を読み込む\r\n[L3DTest::Pack] " + where + " が壊れている\r\n");
    l3dShowWarnings();
    EXPECT_EQ(ShownTexts(), Texts{"[L3DTest::Pack] " + where + " が壊れている"});

    // An invalid pack number is the registry's own fatal error.
    EXPECT_THROW(l3dErrorPack("a.vqt", "[L3DTest::Pack] %s", pack + 1), LExceptGame);
    // A bad pack number fails inside lfmGetPackFileName itself, so the box shows the registry's
    // error and the caller's format is never used.
    l3dShowWarnings();
    EXPECT_EQ(ShownTexts(), Texts{"[lfmGetPackFileName] パック番号が異常(" + std::to_string(pack + 1) + ")"});
    // Released so the registered pack does not carry over into later tests.
    lfmReleasePacks();
}

TEST_F(Messages, HeadlessBoxesGoToTheLog)
{
    // l3dBoxToLog turns the box into a log line "caption: text", which follows the report's own
    // log line.
    l3dSetBoxFunction(l3dBoxToLog);
    l3dReport("[L3DTest::Headless] r");
    EXPECT_EQ(Log(), "[L3DTest::Headless] r\r\nCode:QV: [L3DTest::Headless] r\r\n");
}

// --- the default box ---------------------------------------------------------------------

struct WideBoxShown
{
    HWND__* owner;
    std::wstring text;
    std::wstring caption;
    unsigned type;
};

// Kept global because the wide-box seam takes a plain function, which has no object to hold the
// list.
std::vector<WideBoxShown> wideBoxes;

// Answers as if the user pressed OK.
int RecordWideBox(HWND__* owner, const wchar_t* text, const wchar_t* caption, unsigned type)
{
    wideBoxes.push_back({owner, text, caption, type});
    return IDOK;
}

// The default box with the Windows box replaced by a recorder.
class DefaultBox : public Messages
{
protected:
    void SetUp() override
    {
        Messages::SetUp();
        // Null selects the default box in place of the recorder the fixture installed, so the
        // wide-box seam is what receives each box.
        l3dSetBoxFunction(nullptr);
        // The seam returns the previous box function, which TearDown puts back before the base
        // fixture restores its own state.
        previousWide_ = l3dseam::SetWideBox(RecordWideBox);
        wideBoxes.clear();
    }

    void TearDown() override
    {
        l3dseam::SetWideBox(previousWide_);
        Messages::TearDown();
    }

private:
    l3dseam::WideBox previousWide_ = nullptr;
};

// Texts are Shift-JIS (the narrow literals here are compiled as such): the
// box shows them decoded from code page 932, whatever the system's, by the
// wide Windows box.
TEST_F(DefaultBox, ShiftJisTextsReachTheWideBoxDecoded)
{
    struct Case {
        const char* name;
        std::function<void()> report;
        std::wstring shown;
    };
    const Case cases[] = {
        {"a Japanese error", [] { l3dError("対戦相手への接続に失敗しました"); },
         L"対戦相手への接続に失敗しました"},
        {"a warning naming a Japanese file",
         [] { l3dWarning("[L3DTest::Load] テクスチャファイルが見つからない(%s)", "表示/能力.png"); },
         L"[L3DTest::Load] テクスチャファイルが見つからない(表示/能力.png)"},
        {"half-width katakana and ASCII", [] { l3dReport("ｺｰﾄﾞ QV-1 \\ ~"); }, L"ｺｰﾄﾞ QV-1 \\ ~"},
        {"a collected report shown later",
         [] {
             // Only collected here, so the single box comes from the showing; the loop puts mode 1
             // back before each case.
             l3dReportMode = 2;
             l3dReport("ソ連の十字架");
             l3dShowWarnings();
         },
         L"ソ連の十字架"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wideBoxes.clear();
        // Mode 1 shows each report at once, so every case must give exactly one box; the error
        // case throws after its box.
        l3dReportMode = 1;
        try {
            c.report();
        } catch (const LExceptGame&) {
        }
        ASSERT_EQ(wideBoxes.size(), 1u);
        EXPECT_EQ(wideBoxes[0].text, c.shown);
        EXPECT_EQ(wideBoxes[0].caption, L"Code:QV");
        EXPECT_EQ(wideBoxes[0].owner, kOwner);
        // The default box is a warning with an OK button.
        EXPECT_EQ(wideBoxes[0].type, unsigned(MB_ICONWARNING | MB_OK));
    }
}

// --- other threads ---------------------------------------------------------------------

// A thread that the test waits for only so long: a deadlock fails the test
// instead of hanging the run. A thread still stuck at the end is left behind
// (its state is shared, so nothing it touches goes away under it).
class BoundedThread
{
public:
    // The promise is shared with the thread, so set_value stays valid even after a detached thread
    // outlives this object.
    explicit BoundedThread(std::function<void()> body)
    {
        auto done = std::make_shared<std::promise<void>>();
        finished_ = done->get_future();
        thread_ = std::thread([body = std::move(body), done] {
            body();
            done->set_value();
        });
    }

    // Detaching a thread that never finished stops std::thread's destructor from terminating the
    // process.
    ~BoundedThread()
    {
        if (thread_.joinable())
            thread_.detach();
    }

    // True when the thread ended in time (generous: only a deadlock misses it).
    bool Finished()
    {
        // Joins only after the promise is ready, so join cannot block for long.
        if (finished_.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
            return false;
        thread_.join();
        return true;
    }

private:
    std::thread thread_;
    std::future<void> finished_;
};

// One thread reports 3000 warnings while this one calls l3dTerm repeatedly; both the collection
// and the box path must survive the race.
TEST_F(Messages, TermWhileAnotherThreadReports)
{
    struct Case { const char* name; uint32_t mode; };
    const Case cases[] = {{"collected", 2}, {"shown at once and collected", 3}};
    // Static because the box function must be a capture-less lambda, which converts to a plain
    // function pointer.
    static std::atomic<int> boxCount;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log_.Clear();
        l3dReportMode = c.mode;
        l3dLogThreshold = 0;
        boxCount = 0;
        // The previous function, the fixture's recorder, is restored once the race is over.
        const L3dBoxFunction recording = l3dSetBoxFunction([](HWND__*, const char*, const char*) { ++boxCount; });
        constexpr int kReports = 3000;
        std::atomic<bool> started{false};
        std::atomic<bool> done{false};
        BoundedThread reporter([&] {
            started = true;
            for (int n = 0; n < kReports; ++n)
                l3dWarning("[L3DTest::Race] %d", n);
            done = true;
        });
        // l3dTerm runs over and over for as long as the reports go on.
        while (!started)
            std::this_thread::yield();
        // The round limit ends the loop even if done is never set; reporter.Finished() then
        // reports the failure.
        for (int rounds = 0; !done && rounds < 10000000; ++rounds)
            l3dTerm();
        ASSERT_TRUE(reporter.Finished()) << "a report deadlocked against l3dTerm";
        // Only mode 3 shows each warning at once, so 3000 boxes; whatever mode 2 collected was
        // dropped by l3dTerm and never shown.
        EXPECT_EQ(boxCount, c.mode & 1 ? kReports : 0);

        // The facility is whole afterwards.
        l3dSetBoxFunction(recording);
        // Drops what the race left collected, so only the one new warning is shown.
        l3dTerm();
        l3dWarning("[L3DTest::Race] after");
        l3dShowWarnings();
        // Shown at once (mode 3), then again from the collection.
        const Texts after{"[L3DTest::Race] after"};
        EXPECT_EQ(ShownTexts(), (c.mode & 1 ? Texts{after[0], after[0]} : after));
        // The last racing line is directly followed by the new one: every report was logged, and
        // l3dTerm wrote nothing to the log.
        EXPECT_NE(Log().find("[L3DTest::Race] 2999\r\n[L3DTest::Race] after\r\n"), std::string::npos);
    }
}

// Boxes seen by BoxThatReports, from any thread.
std::mutex boxMutex;
// Written from several threads, always under boxMutex.
std::vector<std::string> threadBoxes;
// What the first box does while it is open.
std::function<void()> whileBoxIsOpen;

// Takes the action under the lock and runs it after releasing it. The inner report's box calls
// back in here on the same thread and can take the lock again without deadlocking.
void BoxThatReports(HWND__*, const char* text, const char*)
{
    std::function<void()> action;
    {
        std::lock_guard<std::mutex> lock(boxMutex);
        threadBoxes.push_back(text);
        action.swap(whileBoxIsOpen);  // only the first box acts
    }
    if (action)
        action();
}

// Checks that the facility does not hold its lock while a box is open: a report made from inside
// the box must get through.
TEST_F(Messages, BoxIsShownWithoutTheLock)
{
    struct Case {
        const char* name;
        uint32_t mode;
        bool otherThread;  // the report comes from another thread the box waits for
        bool collectedBox;  // the box is one that l3dShowWarnings shows
    };
    const Case cases[] = {
        {"the box reports on its own thread", 1, false, false},
        {"another thread reports while the box is open", 1, true, false},
        {"another thread reports, box and collection", 3, true, false},
        {"another thread reports while a collected box is open", 2, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        l3dReportMode = c.mode;
        l3dLogThreshold = 0;
        // Empties the collection so each case counts only its own reports.
        l3dTerm();
        threadBoxes.clear();
        bool inner = false;
        whileBoxIsOpen = [&] {
            if (!c.otherThread) {
                l3dWarning("[L3DTest::Box] %s", "inner");
                inner = true;
                return;
            }
            // If the facility held its lock while the box was open, this thread would block until
            // the 30-second bound ran out, and inner would be false.
            BoundedThread other([] { l3dWarning("[L3DTest::Box] %s", "inner"); });
            inner = other.Finished();
        };
        l3dSetBoxFunction(BoxThatReports);
        if (c.collectedBox) {
            l3dReport("[L3DTest::Box] outer");
            l3dShowWarnings();
        } else {
            l3dReport("[L3DTest::Box] outer");
        }
        // Cleared so the boxes shown later do not run the action again.
        whileBoxIsOpen = nullptr;
        ASSERT_TRUE(inner) << "the report made while the box was open did not get through";

        const std::string before = Log();
        // The outer report is logged before the inner one, whichever thread makes it.
        EXPECT_NE(before.find("[L3DTest::Box] outer\r\n[L3DTest::Box] inner\r\n"), std::string::npos);
        // Shown at once: the inner box opens inside the outer one. Collected:
        // the inner report waits for the next showing.
        if (c.mode & 1) {
            EXPECT_EQ(threadBoxes, (Texts{"[L3DTest::Box] outer", "[L3DTest::Box] inner"}));
        } else {
            EXPECT_EQ(threadBoxes, Texts{"[L3DTest::Box] outer"});
        }
        threadBoxes.clear();
        l3dShowWarnings();
        // In the collected-box case the outer report was shown and removed at the first showing,
        // so only the inner one, collected during it, remains; in mode 3 both wait here.
        if (c.mode & 2) {
            EXPECT_EQ(threadBoxes, c.collectedBox ? Texts{"[L3DTest::Box] inner"}
                                                  : (Texts{"[L3DTest::Box] outer", "[L3DTest::Box] inner"}));
        } else {
            EXPECT_EQ(threadBoxes, Texts{});
        }
        // Cleared so the next case's log search cannot match this case's lines.
        log_.Clear();
    }
}

}  // namespace
