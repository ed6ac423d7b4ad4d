// The Windows entry point, run for real: EntryTest starts the GUI program
// programs/EntryProbe.cpp with chosen command lines and reads its report.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <windows.h>

#include <gtest/gtest.h>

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

// Starts the probe with `arguments` after its quoted path (or with a null
// command line) and waits for it.
ProbeRun StartProbe(const char* arguments, const char* exitCode = nullptr, bool failInit = false)
{
    ProbeRun run;
    std::string report = ReportPath();
    DeleteFileA(report.c_str());
    SetEnvironmentVariableA("QV_ENTRY_REPORT", report.c_str());
    SetEnvironmentVariableA("QV_ENTRY_EXIT", exitCode);
    SetEnvironmentVariableA("QV_ENTRY_FAIL_INIT", failInit ? "1" : nullptr);

    std::string exe = kBinDir + "entry_probe.exe";
    std::string line = "\"" + exe + "\"" + (arguments ? std::string(" ") + arguments : "");
    std::vector<char> commandLine(line.begin(), line.end());
    commandLine.push_back('\0');
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(exe.c_str(), arguments ? commandLine.data() : nullptr, nullptr, nullptr, FALSE, 0,
                        nullptr, nullptr, &startup, &process)) {
        ADD_FAILURE() << "cannot start " << exe << ": " << GetLastError();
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

}  // namespace
