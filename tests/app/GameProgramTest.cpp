// The whole program, both float builds, run as a separate process in a
// scratch folder with generated data: the setup window is found and
// answered, and the exit code and the log are what the user would see.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <windows.h>

#include "app/AppMain.h"
#include "ScriptTestUtil.h"
#include "tests/support/GameFolder.h"
#include "tests/support/LoungePipe.h"
#include "tests/support/PortLock.h"
#include "tests/support/ReadFile.h"
#include "tests/support/VrchArchive.h"

namespace qvtest {
namespace {

const char* const kPrograms[] = {"game_sse2", "game_x87"};

Bytes sourceFile(const char* name)
{
    return readFile(std::string("Z:") + QV_SOURCE_DIR + "/tests/app/fixtures/game/" + name);
}

// What one run of a program showed.
struct RunResult {
    DWORD exitCode = 0xFFFFFFFF;
    bool setupShown = false;
    bool mainWindowShown = false;
    // The main thread's control words, read from outside while the main
    // window exists (the start-up has set them by then).
    bool floatsRead = false;
    uint16_t x87 = 0;
    uint32_t mxcsr = 0;
};

// Reads the floating-point control words of a thread of another process,
// stopped for the moment of the reading.
bool readFloatControl(HANDLE thread, RunResult& result)
{
    if (SuspendThread(thread) == static_cast<DWORD>(-1))
        return false;
    CONTEXT context = {};
    context.ContextFlags = CONTEXT_FLOATING_POINT;
    bool read = GetThreadContext(thread, &context) != 0;
    ResumeThread(thread);
    if (read) {
        result.floatsRead = true;
        result.x87 = context.FltSave.ControlWord;
        result.mxcsr = context.MxCsr;
    }
    return read;
}

// Precision 24 bits and rounding to nearest in the x87 unit; rounding to
// nearest and denormal results flushed in the SSE unit.
void expectGameFloatControl(const RunResult& r)
{
    ASSERT_TRUE(r.floatsRead) << "the main thread's context could not be read";
    EXPECT_EQ(r.x87 & 0x0F00u, 0x0000u) << std::hex << r.x87;
    EXPECT_EQ(r.mxcsr & 0xE000u, 0x8000u) << std::hex << r.mxcsr;
}

class GameProgramTest : public ScriptTest {
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        for (const char* program : kPrograms)
            ASSERT_TRUE(game.copyProgram(program, program)) << game.failure();
        Bytes main = sourceFile("main.nut");
        ASSERT_TRUE(game.writeScene(std::string(main.begin(), main.end()))) << game.failure();
        ASSERT_EQ(game.failure(), "");
    }

    // The settings file of the program: a 640 x 480 window on the real
    // adapter, log level "debug".
    void settings(const char* program) { game.writeSettings(program, "[debug]\r\nlevel=debug\r\n"); }
    std::string log(const char* program) { return game.log(program); }
    std::wstring inAppData(const std::wstring& name) { return game.inAppData(name); }

    // Runs the program headless; presses the setup window's button `answer`
    // when it shows, and calls `onMain` once with the main window.
    RunResult run(const char* program, const wchar_t* answer, std::function<void(HWND)> onMain = nullptr)
    {
        RunResult result;
        PROCESS_INFORMATION process = {};
        bool made = startProgram(game.exe(program), L"", game.native(), false, &process);
        EXPECT_TRUE(made) << GetLastError();
        if (!made)
            return result;
        bool answered = false, mainSeen = false;
        for (int waited = 0; WaitForSingleObject(process.hProcess, 50) == WAIT_TIMEOUT; waited += 50) {
            if (waited > 120000) {
                ADD_FAILURE() << program << " did not end";
                TerminateProcess(process.hProcess, 99);
                break;
            }
            if (!answered) {
                if (HWND button = findButtonOf(process.dwProcessId, answer)) {
                    result.setupShown = answered = true;
                    PostMessageW(button, BM_CLICK, 0, 0);
                }
            }
            if (!mainSeen) {
                if (HWND main = findWindowOf(process.dwProcessId, L"ZURVO_MSW_WINDOW_CLASS")) {
                    result.mainWindowShown = mainSeen = true;
                    readFloatControl(process.hThread, result);
                    if (onMain)
                        onMain(main);
                }
            }
        }
        GetExitCodeProcess(process.hProcess, &result.exitCode);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        return result;
    }

    GameFolder game{L"game"};
    ScratchDir& dir = game.dir;
};



bool has(const std::string& text, const std::wstring& part)
{
    return text.find(utf8Of(part)) != std::string::npos;
}

TEST_F(GameProgramTest, CancelledSetupEndsWithOneAndNoMainWindow)
{
    for (const char* program : kPrograms) {
        SCOPED_TRACE(program);
        settings(program);
        RunResult r = run(program, L"キャンセル");
        EXPECT_TRUE(r.setupShown);
        EXPECT_EQ(r.exitCode, 1u);
        EXPECT_FALSE(r.mainWindowShown);
        std::string text = log(program);
        EXPECT_TRUE(has(text, L"[Info] Information: [appInit] This is logger of netsync")) << text;
        EXPECT_FALSE(has(text, L"load resource \"res.dat\"")) << text;
        EXPECT_FALSE(has(text, L"[Debug] ")) << text;
    }
}

TEST_F(GameProgramTest, FirstSceneRunsToItsEndAndTheExitCodeIsZero)
{
    for (const char* program : kPrograms) {
        SCOPED_TRACE(program);
        settings(program);
        RunResult r = run(program, L"ゲーム開始");
        ASSERT_TRUE(r.setupShown) << "no setup window to answer";
        EXPECT_TRUE(r.mainWindowShown);
        EXPECT_EQ(r.exitCode, 0u);
        std::string text = log(program);
        EXPECT_TRUE(has(text, L"[Info] Information: [appInit] This is logger of netsync")) << text;
        EXPECT_TRUE(has(text, L"Configuration Lists.")) << text;
        EXPECT_TRUE(has(text, L"[Mes] Message: [_loadResource] load resource \"res.dat\"")) << text;
        EXPECT_FALSE(has(text, L"[Debug] ")) << text;
        expectGameFloatControl(r);
        // Settings, log and parameter file lie in the folder "sys/base" named.
        EXPECT_FALSE(readNative(inAppData(std::wstring(program, program + std::strlen(program)) + L".prm")).empty());
    }
}

TEST_F(GameProgramTest, ClosingTheMainWindowEndsWithOne)
{
    // A scene that never ends by itself.
    ASSERT_TRUE(game.writeScene("function work() { while (true) suspend(); }")) << game.failure();
    for (const char* program : kPrograms) {
        SCOPED_TRACE(program);
        settings(program);
        RunResult r = run(program, L"ゲーム開始", [](HWND main) { PostMessageW(main, WM_CLOSE, 0, 0); });
        ASSERT_TRUE(r.setupShown) << "no setup window to answer";
        EXPECT_TRUE(r.mainWindowShown);
        EXPECT_EQ(r.exitCode, 1u) << log(program);
        expectGameFloatControl(r);
    }
}

TEST_F(GameProgramTest, ResourceArchiveThatDoesNotMountEndsWithOneAndNoBox)
{
    dir.write(L"res.dat", bytesOf("not an archive"));
    ASSERT_EQ(dir.read(L"res.dat").size(), 14u);
    for (const char* program : kPrograms) {
        SCOPED_TRACE(program);
        settings(program);
        RunResult r = run(program, L"ゲーム開始");
        ASSERT_TRUE(r.setupShown) << "no setup window to answer";
        EXPECT_EQ(r.exitCode, 1u);
        EXPECT_FALSE(r.mainWindowShown);
        EXPECT_TRUE(has(log(program), L"Error: [_loadResource] リソースファイル\"res.dat\"を開けませんでした。"))
            << log(program);
    }
}

// ---- network games started by the lounge ---------------------------------------------------------

// A scene of a network game: the lockstep's sync id, which controller slots
// exist, a number from the synchronised generator and the frames played go
// into integer parameters, which the parameter file keeps after the exit.
const char kNetScene[] = R"(
globalSetIntegerParameterCount(4);
function work() {
    globalSetIntegerParameterValue(0, globalGetNetSyncId());
    local slots = 0;
    for (local i = 0; i < 4; i++)
        if (ctrlIsExist(i))
            slots = slots | (1 << i);
    globalSetIntegerParameterValue(1, slots);
    globalSetIntegerParameterValue(2, engineGetRandomRange(0, 1000000));
    local frames = 0;
    while (frames < @FRAMES@) {
        frames++;
        globalSetIntegerParameterValue(3, frames);
        suspend();
    }
    engineRequestExit();
}
)";

std::string netScene(int frames)
{
    std::string text = kNetScene;
    text.replace(text.find("@FRAMES@"), 8, frames < 0 ? std::string("frames + 1") : std::to_string(frames));
    return text;
}

// The integer parameters of a parameter file (big-endian count and values).
std::vector<int32_t> integerParameters(const std::string& file)
{
    std::vector<int32_t> values;
    auto word = [&file](size_t at) {
        return int32_t(uint32_t(uint8_t(file[at])) << 24 | uint32_t(uint8_t(file[at + 1])) << 16 |
                       uint32_t(uint8_t(file[at + 2])) << 8 | uint32_t(uint8_t(file[at + 3])));
    };
    if (file.size() < 4)
        return values;
    uint32_t n = uint32_t(word(0));
    for (uint32_t i = 0; i < n && 8 + 4 * size_t(i) <= file.size(); ++i)
        values.push_back(word(4 + 4 * size_t(i)));
    return values;
}

// One program of a network game, started by the "lounge" with its pipe.
struct LoungeGame {
    LoungePipe pipe;
    PROCESS_INFORMATION process = {};

    LoungeGame(GameFolder& game, const char* program, const std::vector<uint8_t>& record) : pipe(record)
    {
        std::wstring commandLine =
            L"--lounge " + std::to_wstring(pipe.readNumber()) + L" " + std::to_wstring(pipe.writeNumber());
        EXPECT_TRUE(startProgram(game.exe(program), commandLine, game.native(), true, &process)) << GetLastError();
    }
    ~LoungeGame()
    {
        if (process.hProcess) {
            TerminateProcess(process.hProcess, 99);
            finish(10000);
        }
    }
    // The exit code; 99 when it did not end within the limit and was ended.
    DWORD finish(DWORD limitMs = 120000)
    {
        if (!process.hProcess)
            return 98;
        DWORD code = 99;
        if (WaitForSingleObject(process.hProcess, limitMs) == WAIT_OBJECT_0)
            GetExitCodeProcess(process.hProcess, &code);
        else
            TerminateProcess(process.hProcess, 99);
        WaitForSingleObject(process.hProcess, 10000);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        process = {};
        return code;
    }
    // Waits for a window of the process to show up.
    bool waitFor(const std::function<HWND(DWORD)>& find, DWORD limitMs = 120000) const
    {
        for (DWORD start = GetTickCount(); !find(process.dwProcessId); Sleep(20))
            if (GetTickCount() - start >= limitMs || WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0)
                return false;
        return true;
    }
    bool waitUntilListening() const
    {
        return waitFor([](DWORD id) { return findDialogTextOf(id, 1006, L"対戦相手が接続してくるのを待っています"); });
    }
    bool waitForMainWindow() const
    {
        return waitFor([](DWORD id) { return findWindowOf(id, L"ZURVO_MSW_WINDOW_CLASS"); });
    }
};

class NetGameProgramTest : public GameProgramTest {
protected:
    void SetUp() override
    {
        GameProgramTest::SetUp();
        ASSERT_NE(port.number(), 0) << "no free port";
        for (const char* program : kPrograms)
            game.writeSettings(program);
    }
    std::vector<int32_t> parameters(const char* program)
    {
        return integerParameters(readNative(inAppData(std::wstring(program, program + std::strlen(program)) + L".prm")));
    }

    OwnNetPort port;
};

TEST_F(NetGameProgramTest, HostAndJoinerPlayInLockstepAndBothEndWithZero)
{
    const int frames = 90;
    ASSERT_TRUE(game.writeScene(netScene(frames))) << game.failure();
    // The two float builds play together: the SSE2 program hosts.
    LoungeGame host(game, "game_sse2", loungeRecord(1));
    ASSERT_TRUE(host.waitUntilListening()) << log("game_sse2");
    LoungeGame joiner(game, "game_x87", loungeRecord(2, "127.0.0.1"));
    EXPECT_EQ(joiner.finish(), 0u) << log("game_x87");
    EXPECT_EQ(host.finish(), 0u) << log("game_sse2");

    for (const char* program : kPrograms) {
        SCOPED_TRACE(program);
        std::string text = log(program);
        EXPECT_TRUE(has(text, L"Message: [netConfig] net latency: ")) << text;
        EXPECT_FALSE(has(text, L"Error: ")) << text;
    }
    std::vector<int32_t> hosted = parameters("game_sse2"), joined = parameters("game_x87");
    ASSERT_EQ(hosted.size(), 4u);
    ASSERT_EQ(joined.size(), 4u);
    EXPECT_EQ(hosted[0], 0) << "the host's sync id";
    EXPECT_EQ(joined[0], 1) << "the joiner's sync id";
    EXPECT_EQ(hosted[1], 3) << "net pads in slots 0 and 1 only";
    EXPECT_EQ(joined[1], 3);
    EXPECT_EQ(hosted[2], joined[2]) << "both generators were seeded alike";
    EXPECT_EQ(hosted[3], frames);
    EXPECT_EQ(joined[3], frames);
}

TEST_F(NetGameProgramTest, OneProgramEndingEndsTheOtherWithTheNetworkError)
{
    struct Case {
        const char* name;
        bool quitHost;  // else the joiner's process is ended from outside
    };
    const Case cases[] = {
        {"the lounge tells the host to quit", true},
        {"the joiner's process is ended", false},
    };
    ASSERT_TRUE(game.writeScene(netScene(-1))) << game.failure();  // a scene that never ends by itself
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoungeGame host(game, "game_x87", loungeRecord(1));
        ASSERT_TRUE(host.waitUntilListening()) << log("game_x87");
        LoungeGame joiner(game, "game_sse2", loungeRecord(2, "127.0.0.1"));
        // A main window is made only once its program is through the
        // connection set-up; from then on the lockstep runs, and the
        // outcome is the same at any of its frames.
        ASSERT_TRUE(host.waitForMainWindow()) << log("game_x87");
        ASSERT_TRUE(joiner.waitForMainWindow()) << log("game_sse2");
        if (c.quitHost) {
            ASSERT_TRUE(host.pipe.send(loungeRecord(0)));
            EXPECT_EQ(host.finish(), 1u) << log("game_x87");
            EXPECT_EQ(joiner.finish(), 1u) << log("game_sse2");
        } else {
            TerminateProcess(joiner.process.hProcess, 7);
            EXPECT_EQ(joiner.finish(), 7u);
            EXPECT_EQ(host.finish(), 1u) << log("game_x87");
        }
        // The host was past the connection set-up (a process ended from
        // outside leaves its log unwritten).
        EXPECT_TRUE(has(log("game_x87"), L"Message: [netConfig] net latency: "));
    }
}

}  // namespace
}  // namespace qvtest
