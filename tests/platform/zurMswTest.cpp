/*
 * Tests the platform start and stop (zurMswInit, zurMswExit), mostly inside MswSession objects
 * built from a name and a settings text. The debug section of that text picks the log level,
 * whether a log file is opened and whether it is written through. Exit takes back the logger
 * callback, the log file, the DirectX objects and the video state. Further tests check that a
 * second init or exit changes nothing, that DLLs are loaded with the system-folder search flag
 * through a replaceable loader, and that a folder blocked by a file is reported through the fatal
 * hook.
 */
#include "platform/zurMsw.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "PlatformTestUtil.h"
#include "platform/zurFile.h"
#include "platform/zurReport.h"
#include "platform/zurVideo.h"

namespace {

bool exists(const std::wstring& native)
{
    return GetFileAttributesW(native.c_str()) != INVALID_FILE_ATTRIBUTES;
}

TEST(ZurMsw, SettingsChooseLevelAndLog)
{
    struct Case {
        const char* settings;
        int level;
        bool log;
    };
    // Each case starts from level 2 (set in the loop), so a value that matches no level name
    // leaves 2. That covers "verbose", "debugs", a level outside [debug] and full-width WARNING.
    // The log file is on unless file=0.
    const Case cases[] = {
        {"[debug]\r\nlevel=DeBuG\r\n", 4, true},
        {"[debug]\r\nlevel=error\r\nfile=1\r\n", 0, true},
        {"[debug]\r\nlevel=Information\r\nfile=0\r\nfileFlush=1\r\n", 3, false},
        // Full-width letters fold among themselves, not into ASCII (the
        // literal is UTF-8 whatever the narrow charset).
        {u8"[debug]\r\nlevel=ＷＡＲＮＩＮＧ\r\n", 2, true},
        {"[debug]\r\nlevel=verbose\r\n", 2, true},
        {"[debug]\r\nlevel=debugs\r\n", 2, true},
        {"[other]\r\nlevel=debug\r\n", 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        zurLogSetLevel(2);
        qvtest::MswSession session(L"msw", c.settings);
        EXPECT_EQ(zurLogGetLevel(), c.level);
        EXPECT_TRUE(exists(session.localFolder()));
        EXPECT_TRUE(exists(session.roamingFolder()));
        EXPECT_EQ(zurLogGetFile() != nullptr, c.log);
        EXPECT_EQ(exists(qvtest::nativeOf(session.logPath())), c.log);
        // Builds the expected log name from the running program: for C:\bin\tests.exe, the text
        // after the last separator is tests.exe and the part before its last dot is tests, giving
        // //<localappdata>/tests.log.
        wchar_t module[MAX_PATH];
        GetModuleFileNameW(nullptr, module, MAX_PATH);
        std::wstring name = module;
        name = name.substr(name.find_last_of(L"\\/") + 1);
        name = name.substr(0, name.rfind(L'.'));
        EXPECT_EQ(session.logPath(), L"//<localappdata>/" + name + L".log");
    }
    // Puts the level back to 2, whatever the cases left.
    zurLogSetLevel(2);
}

TEST(ZurMsw, FlushIsReadOnlyWithTheLog)
{
    struct Case {
        const char* settings;
        bool log;
        bool flush;
    };
    // fileFlush counts only when the log is on: it defaults to off, and with file=0 it reads false
    // even when set to 1.
    const Case cases[] = {
        {"[debug]\r\nfile=1\r\nfileFlush=1\r\n", true, true},
        {"[debug]\r\nfileFlush=1\r\n", true, true},
        {"[debug]\r\nfile=1\r\n", true, false},
        {"[debug]\r\nfile=1\r\nfileFlush=0\r\n", true, false},
        {"[debug]\r\nfile=0\r\nfileFlush=1\r\n", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        qvtest::MswSession session(L"msw-flush", c.settings);
        ASSERT_EQ(zurLogGetFile() != nullptr, c.log);
        EXPECT_EQ(zurLogGetFlush(), c.flush);
        // Written through, a line is on the disk before the log is closed.
        zurReportText(ZUR_REPORT_MESSAGE, L"flush probe");
        // With no log there is no file to read, so the probe line is expected absent.
        std::string onDisk = c.log ? qvtest::readNative(session.logPath()) : std::string();
        EXPECT_EQ(onDisk.find("[Mes] flush probe\r\n") != std::string::npos, c.flush);
        zurMswExit();
        // Exit clears the flush setting as well as closing the log.
        EXPECT_FALSE(zurLogGetFlush());
    }
}

TEST(ZurMsw, SecondStartAndStopDoNothing)
{
    qvtest::MswSession session(L"msw-twice");
    ASSERT_TRUE(zurMswStarted());
    ZurFile* log = zurLogGetFile();
    ASSERT_NE(log, nullptr);
    {
        qvtest::ReportCapture reports(qvtest::ReportCapture::Errors::Record);  // in place of the logger
        zurMswInit();
        zurReportText(ZUR_REPORT_INFO, L"still here");
        EXPECT_TRUE(reports.has(L"still here"));
        EXPECT_EQ(zurLogGetFile(), log);
    }
    zurMswInit();  // after the capture the default callback is in place; nothing changes it back
    zurMswExit();
    EXPECT_FALSE(zurMswStarted());
    // A second exit after the platform stopped leaves it stopped.
    zurMswExit();
    EXPECT_FALSE(zurMswStarted());
}

TEST(ZurMsw, ExitUndoesTheStart)
{
    zurSetReportCallback(nullptr);
    // Clearing the callback first makes this the default one, kept to compare with after exit.
    ZurReportCallback standard = zurGetReportCallback();
    qvtest::MswSession session(L"msw-exit");
    ASSERT_NE(zurLogGetFile(), nullptr);
    EXPECT_EQ(zurGetReportCallback(), zurLogCallback);
    EXPECT_NE(zurMswDirect3D, nullptr);
    EXPECT_NE(zurMswDirectInput, nullptr);
    EXPECT_TRUE(_zurMswVideoStarted());
    zurMswSetMessageOwner(GetDesktopWindow());
    zurMswExit();
    EXPECT_EQ(zurGetReportCallback(), standard);
    EXPECT_EQ(zurLogGetFile(), nullptr);
    EXPECT_EQ(zurMswDirect3D, nullptr);
    EXPECT_EQ(zurMswDirectInput, nullptr);
    EXPECT_FALSE(_zurMswVideoStarted());
    WNDCLASSW wc;
    // The window class stays registered after exit.
    EXPECT_TRUE(GetClassInfoW(GetModuleHandleW(nullptr), L"ZURVO_MSW_WINDOW_CLASS", &wc));
    // The logger is gone: a warning reaches the default callback, not the log.
    std::string before = qvtest::readNative(session.logPath());
    zurReportText(ZUR_REPORT_WARNING, L"Warning: after the end");
    EXPECT_EQ(qvtest::readNative(session.logPath()), before);
}

std::vector<std::pair<std::wstring, uint32_t>> loads;

// Records the name and flags before passing both on to LoadLibraryExW, so the test sees every load
// in the order made.
void* recordLoad(const wchar_t* name, void* file, uint32_t flags)
{
    loads.emplace_back(name, flags);
    return LoadLibraryExW(name, static_cast<HANDLE>(file), flags);
}

TEST(ZurMsw, LibrariesComeFromTheSystemFolder)
{
    loads.clear();
    ZurLibraryLoader previous = _zurMswSetLibraryLoader(recordLoad);
    {
        // The session starts and stops the platform inside this block, so every load happens while
        // recordLoad is installed.
        qvtest::MswSession session(L"msw-libs");
    }
    _zurMswSetLibraryLoader(previous);
    std::vector<std::wstring> names;
    for (const auto& load : loads) {
        names.push_back(load.first);
        EXPECT_EQ(load.second, uint32_t(LOAD_LIBRARY_SEARCH_SYSTEM32)) << std::string(load.first.begin(), load.first.end());
    }
    // uxtheme once for the setup windows, once for the main window.
    EXPECT_EQ(names, (std::vector<std::wstring>{L"d3d9.dll", L"dinput8.dll", L"uxtheme.dll", L"uxtheme.dll"}));
}

std::vector<int> fatalKinds;

// Returning 0 lets the report return instead of ending the process, so the test goes on after the
// fatal error.
int recordFatal(int kind)
{
    fatalKinds.push_back(kind);
    return 0;
}

TEST(ZurMsw, FolderThatCannotBeMadeIsFatal)
{
    fatalKinds.clear();
    zurSetFatalHook(recordFatal);
    {
        qvtest::MswSession session(L"msw-blocked", std::string(), false);
        // A file where the application folder belongs.
        std::wstring folder = session.localFolder();
        // Trailing separators are stripped so CreateFileW makes a file with the folder's own name
        // rather than a path inside it.
        while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/'))
            folder.pop_back();
        HANDLE file = CreateFileW(folder.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        CloseHandle(file);
        qvtest::ReportCapture reports(qvtest::ReportCapture::Errors::Record);
        zurMswInit();
        // Exactly one fatal call, of the error kind.
        EXPECT_EQ(fatalKinds, std::vector<int>{ZUR_REPORT_ERROR});
        EXPECT_TRUE(reports.has(L"Error: Can't initialized."));
        EXPECT_TRUE(exists(session.roamingFolder()));  // the other folder is still made
        zurMswExit();
        DeleteFileW(folder.c_str());
    }
    zurSetFatalHook(nullptr);
}

}  // namespace
