/*
 * Tests the report path. zurReport formats a wide printf-style text and passes it to the report
 * callback and the fatal hook. Admitted kinds are written to a UTF-8 log behind a byte order mark
 * with a bracketed kind tag, and errors and warnings show a box. The Log fixture swaps in
 * recording box and fatal functions and opens the log from a settings file in a scratch folder.
 * Other tests cover getting and setting the box function, the callback's arguments, release of the
 * report lock when a hook throws, and the default hook's exit as seen through a child program.
 */
#include "platform/zurReport.h"

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "platform/zurFile.h"
#include "PlatformTestUtil.h"

namespace {

struct Box {
    std::wstring text;
    std::wstring caption;
    uint32_t style;
};

std::vector<Box> boxes;
std::vector<int> fatalKinds;

void recordBox(void*, const wchar_t* text, const wchar_t* caption, uint32_t style)
{
    boxes.push_back({text, caption, style});
}

int recordFatal(int kind)
{
    fatalKinds.push_back(kind);
    return 0;
}

// Each test gets a scratch folder with a settings file and a log path in it;
// nothing is written outside the folder and no real box is shown.
class Log : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The comma operator starts the platform before the scratch folder is made.
        dir = (qvtest::startPlatform(), qvtest::makeScratch(L"platform"));
        boxes.clear();
        fatalKinds.clear();
        // Keeps the old box function so TearDown can put it back.
        previousBox = zurSetMessageBox(recordBox);
        zurSetFatalHook(recordFatal);
        logPath = dir + L"test.log";
    }

    void TearDown() override
    {
        // Closes the log and resets the level to MESSAGE, so each test starts from the default
        // filter.
        zurLogClose();
        zurLogSetLevel(ZUR_REPORT_MESSAGE);
        zurSetFatalHook(nullptr);
        zurSetMessageBox(previousBox);
        qvtest::removeScratch(dir);
    }

    void open(const std::string& debugSection)
    {
        std::wstring settings = dir + L"settings.ini";
        qvtest::writeNative(settings, "[debug]\r\n" + debugSection);
        // Writes the debug section into settings.ini and opens the log with it, writing to
        // test.log.
        zurLogOpen(qvtest::nativeOf(settings).c_str(), logPath.c_str());
    }

    std::string logged() const { return qvtest::readNative(logPath); }

    std::wstring dir;
    std::wstring logPath;
    ZurMessageBoxFunc previousBox = nullptr;
};

TEST_F(Log, PrefixesAndLevelFilter)
{
    open("fileFlush=1\r\n");
    const wchar_t* texts[] = {L"Error: [T] e", L"Warning: [T] w", L"Message: [T] m", L"Information: [T] i",
                              L"Debug: [T] d"};
    for (int kind = 0; kind <= 4; ++kind)
        zurReport(kind, L"%ls", texts[kind]);
    // At the default MESSAGE level only the error, warning and message lines reach the log. The
    // file begins with the UTF-8 byte order mark, and each line gets its kind's tag and CRLF.
    const std::string admitted = "\xEF\xBB\xBF[Err] Error: [T] e\r\n[Warn] Warning: [T] w\r\n[Mes] Message: [T] m\r\n";
    EXPECT_EQ(logged(), admitted);

    zurLogSetLevel(ZUR_REPORT_DEBUG);
    // %s takes a narrow string and %d an int, so the line reads "Information: [T] 3".
    zurReport(ZUR_REPORT_INFO, L"Information: [%s] %d", "T", 3);
    zurReport(ZUR_REPORT_DEBUG, L"Debug: [%s] x", "T");
    EXPECT_EQ(logged(), admitted + "[Info] Information: [T] 3\r\n[Debug] Debug: [T] x\r\n");

    // Boxes come only for the error and the warning. The fatal hook is called for every report,
    // even those the level filters out: kinds 0 to 4, then 3 and 4.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].caption, L"[Err] ");
    EXPECT_EQ(boxes[0].text, L"Error: [T] e");
    EXPECT_EQ(boxes[0].style, uint32_t(MB_OK));
    EXPECT_EQ(boxes[1].caption, L"[Warn] ");
    EXPECT_EQ(fatalKinds, (std::vector<int>{0, 1, 2, 3, 4, 3, 4}));
}

TEST_F(Log, LevelFromSettings)
{
    struct Case {
        const char* level;
        int expected;
    } cases[] = {
        {"debug", 4}, {"Information", 3}, {"ERROR", 0}, {"warning", 1}, {"verbose", 2}, {"", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        zurLogSetLevel(ZUR_REPORT_MESSAGE);
        open(std::string("file=0\r\nlevel=") + c.level + "\r\n");
        EXPECT_EQ(zurLogGetLevel(), c.expected);
        zurLogClose();
    }
}

TEST_F(Log, LoneLineFeedBecomesCrLf)
{
    open("fileFlush=1\r\n");
    zurReport(ZUR_REPORT_MESSAGE, L"a\nb");
    zurReport(ZUR_REPORT_MESSAGE, L"c\n\rd");
    // A lone \n becomes \r\n, and the pair \n\r is taken as one line break, not two.
    EXPECT_EQ(logged(), "\xEF\xBB\xBF[Mes] a\r\nb\r\n[Mes] c\r\nd\r\n");
}

TEST_F(Log, LongReportIsWrittenWhole)
{
    open("fileFlush=1\r\n");
    // 350 copies of a character taking three bytes in UTF-8 make 1050 bytes, all written in one
    // line.
    std::wstring text(350, L'\x3042');
    zurReport(ZUR_REPORT_MESSAGE, L"%ls", text.c_str());
    std::string expected = "\xEF\xBB\xBF[Mes] ";
    for (int i = 0; i < 350; ++i)
        expected += "\xE3\x81\x82";
    EXPECT_EQ(logged(), expected + "\r\n");
}

TEST_F(Log, WithoutFlushTheLineWaitsForTheBuffer)
{
    open("");
    zurReport(ZUR_REPORT_MESSAGE, L"held");
    // Without fileFlush the line stays in the buffer, and the file reads empty until zurLogClose
    // writes it out.
    EXPECT_EQ(logged(), "");
    zurLogClose();
    EXPECT_EQ(logged(), "\xEF\xBB\xBF[Mes] held\r\n");
}

TEST_F(Log, FileOffStillShowsBoxes)
{
    open("file=0\r\nfileFlush=1\r\n");
    EXPECT_EQ(zurLogGetFile(), nullptr);
    zurReport(ZUR_REPORT_ERROR, L"Error: [T] boom");
    // With file=0 no log file is created at all.
    EXPECT_EQ(zurFileExists(logPath.c_str()), ZUR_E_NOT_FOUND);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, L"[Err] ");
    EXPECT_EQ(fatalKinds, std::vector<int>{0});
}

TEST_F(Log, TextThatDoesNotFitIsReportedEmpty)
{
    open("fileFlush=1\r\n");
    std::string big(1100, 'x');
    zurReport(ZUR_REPORT_WARNING, L"%s", big.c_str());
    // 1100 characters do not fit, so the line is logged with an empty text after its tag, and the
    // fatal hook still sees the warning.
    EXPECT_EQ(logged(), "\xEF\xBB\xBF[Warn] \r\n");
    EXPECT_EQ(fatalKinds, std::vector<int>{1});
}

TEST(MessageBoxFunction, ReadingLeavesItInPlace)
{
    ZurMessageBoxFunc previous = zurSetMessageBox(recordBox);
    // Reading twice returns the same function, so getting does not replace it; setting returns the
    // one before.
    EXPECT_EQ(zurGetMessageBox(), &recordBox);
    EXPECT_EQ(zurGetMessageBox(), &recordBox);
    EXPECT_EQ(zurSetMessageBox(zurMessageBoxNone), &recordBox);
    EXPECT_EQ(zurGetMessageBox(), &zurMessageBoxNone);
    zurSetMessageBox(previous);
}

TEST(ReportCallback, ReceivesKindAndFormattedText)
{
    qvtest::startPlatform();
    static std::vector<std::pair<int, std::wstring>> seen;
    seen.clear();
    zurSetFatalHook(recordFatal);
    zurSetReportCallback([](int kind, const wchar_t* text) { seen.emplace_back(kind, text); });
    // %s is given a narrow string and %ls a wide one; both end up in the wide text.
    zurReport(ZUR_REPORT_INFO, L"Information: [%s] %ls %u", "Mod::fn", L"w", 5u);
    zurSetReportCallback(nullptr);
    zurSetFatalHook(nullptr);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, ZUR_REPORT_INFO);
    EXPECT_EQ(seen[0].second, L"Information: [Mod::fn] w 5");
}

TEST(ReportCallback, AbortThrownFromInsideTheCallbackLetsTheLockGo)
{
    qvtest::startPlatform();
    // The application's hook throws for errors; the logger's own out-of-memory
    // report is made from inside the callback, with the report lock held.
    zurSetFatalHook([](int kind) -> int {
        if (kind == ZUR_REPORT_ERROR)
            throw kind;
        return 0;
    });
    zurSetReportCallback([](int kind, const wchar_t*) {
        if (kind == ZUR_REPORT_MESSAGE)
            zurCheckAlloc(nullptr);
    });
    // The int thrown by the hook escapes zurReport; the thread below then shows that the report
    // lock was let go on the way out.
    EXPECT_THROW(zurReport(ZUR_REPORT_MESSAGE, L"Message: [T] m"), int);
    zurSetReportCallback(nullptr);
    zurSetFatalHook(nullptr);
    // Another thread (a sound stream's debug output, say) can still report.
    ZurResult other = 0;
    std::thread reporter([&] {
        // Tries the lock from a separate thread, so a lock still held by this one would show up as
        // a failed try.
        other = zurLockTry(&zurReportLock);
        if (other == ZUR_OK)
            zurLockRelease(&zurReportLock);
    });
    reporter.join();
    EXPECT_EQ(other, ZUR_OK);
}

// The default fatal hook ends the process: a helper program beside this one
// (programs/ReportProbe.cpp) makes one report, and its exit code tells how
// it ended.
DWORD runChild(const char* mode)
{
    wchar_t module[MAX_PATH + 1];
    GetModuleFileNameW(nullptr, module, MAX_PATH + 1);
    std::wstring folder = module;
    folder.resize(folder.find_last_of(L"\\/") + 1);
    // Quotes the full path of the helper in this program's folder and passes the mode as its one
    // argument, widening the narrow mode byte by byte.
    std::wstring command = L"\"" + folder + L"report_probe.exe\" " + std::wstring(mode, mode + std::strlen(mode));
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    BOOL created = CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                  &process);
    // 0xFFFFFFFF marks a child that could not start. 0xFFFFFFFE remains when the child did not end
    // within 60 s and was terminated.
    if (!created)
        return 0xFFFFFFFFu;
    DWORD code = 0xFFFFFFFEu;
    if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0)
        GetExitCodeProcess(process.hProcess, &code);
    else
        TerminateProcess(process.hProcess, 99);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

TEST(FatalHook, DefaultEndsProcessOnError)
{
    struct Case {
        const char* mode;
        DWORD exitCode;
    } cases[] = {
        {"error", 1},    // the hook ends the process
        {"warning", 3},  // the hook returns; the child ends itself
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        EXPECT_EQ(runChild(c.mode), c.exitCode);
    }
}

}  // namespace
