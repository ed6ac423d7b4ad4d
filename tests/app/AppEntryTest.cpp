// The Windows entry point, run for real: EntryTest starts the GUI program
// programs/EntryProbe.cpp with chosen command lines and reads its report.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <windows.h>

#include <gtest/gtest.h>

#include "tests/support/LookAlikeFolders.h"
#include "tests/support/Utf8.h"

namespace {

const std::string kBinDir = std::string("Z:") + QV_BINARY_DIR + "/bin/";

struct ProbeRun {
    DWORD exitCode = 0xFFFFFFFF;
    std::vector<std::string> lines;  // the probe's report

    bool Has(const std::string& line) const
    {
        for (const std::string& l : lines)
            if (l == line)
                return true;
        return false;
    }
    std::vector<std::string> Arguments() const
    {
        std::vector<std::string> args;
        for (const std::string& l : lines)
            if (l.compare(0, 4, "arg[") == 0)
                args.push_back(l.substr(4, l.size() - 5));
        return args;
    }
};

// Per process: test runs of other checkouts share the Wine prefix and so
// its temporary folder.
std::string ReportPath()
{
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    return std::string(temp) + "entry_probe_report" + std::to_string(GetCurrentProcessId()) + ".txt";
}

// Starts the probe (`exe`, or the built one) with `arguments` after its
// quoted path (or with a null command line) and waits for it.
ProbeRun StartProbe(const char* arguments, const char* exitCode = nullptr, bool failInit = false,
                    std::wstring exe = std::wstring())
{
    ProbeRun run;
    std::string report = ReportPath();
    DeleteFileA(report.c_str());
    SetEnvironmentVariableA("QV_ENTRY_REPORT", report.c_str());
    SetEnvironmentVariableA("QV_ENTRY_EXIT", exitCode);
    SetEnvironmentVariableA("QV_ENTRY_FAIL_INIT", failInit ? "1" : nullptr);

    if (exe.empty())
        exe = qvtest::wideOfUtf8(kBinDir + "entry_probe.exe");
    std::wstring line(1, L'"');
    line.append(exe).push_back(L'"');
    if (arguments)
        line.append(1, L' ').append(qvtest::wideOfUtf8(arguments));
    std::vector<wchar_t> commandLine(line.begin(), line.end());
    commandLine.push_back(L'\0');
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(exe.c_str(), arguments ? commandLine.data() : nullptr, nullptr, nullptr, FALSE, 0,
                        nullptr, nullptr, &startup, &process)) {
        ADD_FAILURE() << "cannot start the probe: " << GetLastError();
        return run;
    }
    EXPECT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
    GetExitCodeProcess(process.hProcess, &run.exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);

    {
        std::ifstream in(report);
        for (std::string l; std::getline(in, l);)
            run.lines.push_back(l);
    }
    DeleteFileA(report.c_str());
    return run;
}

TEST(EntryPoint, SplitsTheCommandLine)
{
    using Args = std::vector<std::string>;
    struct Case {
        const char* name;
        const char* arguments;  // after the program path; null: no command line at all
        Args expected;
    } cases[] = {
        {"null command line", nullptr, {}},
        {"empty", "", {}},
        {"blanks and tabs only", " \t  ", {}},
        {"plain words", "a  b\tc", {"a", "b", "c"}},
        {"quoted part joins what follows", "a \"b c\"d \"\"e", {"a", "b cd", "\"e"}},
        {"doubled quote alone", "\"\"", {"\""}},
        {"doubled quote inside a word", "x\"\"y", {"x\"y"}},
        {"doubled quote inside a quoted part", "\"x\"\"y\"", {"x\"y"}},
        {"unmatched quote runs to the end", "\"a b", {"a b"}},
        {"lounge handles", "--lounge 0x1F 017", {"--lounge", "0x1F", "017"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeRun run = StartProbe(c.arguments);
        EXPECT_EQ(run.exitCode, 0u);
        EXPECT_TRUE(run.Has("appmain"));
        EXPECT_EQ(run.Arguments(), c.expected);
        EXPECT_TRUE(run.Has("argc " + std::to_string(c.expected.size())));
    }
}

TEST(EntryPoint, SetsUpTheProcess)
{
    ProbeRun run = StartProbe("x");
    EXPECT_TRUE(run.Has("instance 1"));
    EXPECT_TRUE(run.Has("name[entry_probe]"));
    EXPECT_TRUE(run.Has("folder[" + kBinDir + "]"));
    EXPECT_TRUE(run.Has("maker[Norrow Kiln]"));
    EXPECT_TRUE(run.Has("sin-count 5120"));
    EXPECT_TRUE(run.Has("ycbcr-built 1"));
    double cosError = 1;
    for (const std::string& l : run.lines)
        if (l.compare(0, 10, "cos-error ") == 0)
            cosError = std::stod(l.substr(10));
    EXPECT_LT(cosError, 1e-6);
}

TEST(EntryPoint, AppMainResultIsTheExitCode)
{
    for (const char* code : {"0", "1", "42"}) {
        SCOPED_TRACE(code);
        ProbeRun run = StartProbe("", code);
        EXPECT_EQ(run.exitCode, DWORD(std::stoul(code)));
        EXPECT_TRUE(run.Has("appmain"));
    }
}

TEST(EntryPoint, FailedSetUpSkipsAppMainWithExitCodeZero)
{
    ProbeRun run = StartProbe("a b", "42", true);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_FALSE(run.Has("appmain"));
    EXPECT_TRUE(run.Has("pool-used 0"));
}

TEST(EntryPoint, ExitIsOrderly)
{
    // The probe leaves a pack, an override and an open debug file behind.
    ProbeRun run = StartProbe("a", "7");
    EXPECT_EQ(run.exitCode, 7u);
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines.back(), "pool-used 0");
}

// A program in a folder whose name Shift-JIS cannot hold ("\u00e9", "\u00fc"):
// its folder still leads back to it, and the plug-in beside it is found
// (not one beside a program in the folder of look-alike letters).
TEST(EntryPoint, FolderOutsideShiftJis)
{
    qvtest::LookAlikeFolders folders(L"entry");
    ASSERT_TRUE(folders.made());
    const std::wstring probe = qvtest::wideOfUtf8(kBinDir + "entry_probe.exe");
    const std::wstring plugin = qvtest::wideOfUtf8(std::string("Z:") + QV_BINARY_DIR + "/fixtures/image/susie/good.spi");
    const std::wstring exe = folders.accented() + L"entry_probe.exe";
    ASSERT_TRUE(CopyFileW(probe.c_str(), exe.c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(plugin.c_str(), (folders.accented() + L"entry_probe_plugin.spi").c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(probe.c_str(), (folders.lookAlike() + L"entry_probe.exe").c_str(), FALSE));

    ProbeRun run = StartProbe("x", nullptr, false, exe);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_TRUE(run.Has("folder-holds-program 1"));
    EXPECT_TRUE(run.Has("plugin-loaded 1"));
    for (const std::string& l : run.lines) {
        if (l.compare(0, 7, "folder[") == 0) {
            EXPECT_EQ(l.find("Jose Muller"), std::string::npos) << l;
        }
    }
}

}  // namespace
