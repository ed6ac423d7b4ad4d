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
#include <d3d9.h>

#include "app/AppMain.h"
#include "FileTestUtil.h"
#include "platform/zurFile.h"
#include "ScriptTestUtil.h"
#include "tests/support/ReadFile.h"
#include "tests/support/ScriptCompile.h"

namespace qvtest {
namespace {

const char* const kPrograms[] = {"game_sse2", "game_x87"};

std::string utf8(const std::wstring& text)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n - 1 : 0, '\0');
    if (n > 1)
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &out[0], n, nullptr, nullptr);
    return out;
}

std::wstring wide(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

Bytes sourceFile(const char* name)
{
    return readFile(std::string("Z:") + QV_SOURCE_DIR + "/tests/app/fixtures/game/" + name);
}

Bytes compiled(const std::string& source, const wchar_t* name)
{
    std::wstring text;
    int n = MultiByteToWideChar(CP_UTF8, 0, source.data(), int(source.size()), nullptr, 0);
    text.resize(n);
    MultiByteToWideChar(CP_UTF8, 0, source.data(), int(source.size()), &text[0], n);
    Bytes out = CompileScript(text.c_str(), name);
    EXPECT_FALSE(out.empty()) << "does not compile";
    return out;
}

// The real adapter 0 as the settings file names it.
std::wstring adapterKey()
{
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    D3DADAPTER_IDENTIFIER9 id = {};
    if (d3d) {
        d3d->GetAdapterIdentifier(0, 0, &id);
        d3d->Release();
    }
    uint32_t words[4];
    std::memcpy(words, &id.DeviceIdentifier, sizeof words);
    wchar_t text[40];
    std::swprintf(text, 40, L"%x_%x_%x_%x", words[0], words[1], words[2], words[3]);
    return text;
}

struct Found {
    HWND window = nullptr;
    const wchar_t* text = nullptr;
    DWORD process = 0;
};

BOOL CALLBACK findButtonIn(HWND child, LPARAM param)
{
    Found& f = *reinterpret_cast<Found*>(param);
    wchar_t cls[32], text[64];
    GetClassNameW(child, cls, 32);
    GetWindowTextW(child, text, 64);
    if (_wcsicmp(cls, L"BUTTON") == 0 && wcscmp(text, f.text) == 0) {
        f.window = child;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK findButton(HWND top, LPARAM param)
{
    Found& f = *reinterpret_cast<Found*>(param);
    DWORD owner = 0;
    GetWindowThreadProcessId(top, &owner);
    if (owner == f.process && IsWindowVisible(top))
        EnumChildWindows(top, findButtonIn, param);
    return f.window ? FALSE : TRUE;
}

BOOL CALLBACK findMainWindow(HWND top, LPARAM param)
{
    Found& f = *reinterpret_cast<Found*>(param);
    DWORD owner = 0;
    GetWindowThreadProcessId(top, &owner);
    wchar_t cls[64];
    GetClassNameW(top, cls, 64);
    if (owner == f.process && wcscmp(cls, L"ZURVO_MSW_WINDOW_CLASS") == 0) {
        f.window = top;
        return FALSE;
    }
    return TRUE;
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
        appDir = L"qv-game-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++runs);
        folder = nativeOf(dir.path());
        for (const char* program : kPrograms) {
            std::wstring from = wide(std::string("Z:") + QV_BINARY_DIR + "/bin/" + program + ".exe");
            ASSERT_TRUE(CopyFileW(from.c_str(), (folder + wide(program) + L".exe").c_str(), FALSE)) << program;
        }
        Bytes baseSource = sourceFile("base.nut");
        std::string base(baseSource.begin(), baseSource.end());
        appDir = L"qv-app-" + appDir;
        base.replace(base.find("@APPDIR@"), 8, utf8(appDir));
        Bytes config = sourceFile("config.nut");
        Bytes main = sourceFile("main.nut");
        system = vrchArchive({{L"sys/base.cnut", compiled(base, L"sys/base")},
                              {L"sys/config.cnut", compiled(std::string(config.begin(), config.end()), L"sys/config")}});
        res = vrchArchive({{L"start/main.cnut", compiled(std::string(main.begin(), main.end()), L"start/main")},
                           {L"sys/renderer.csa", readFile(std::string("Z:") + QV_BINARY_DIR + "/bin/sys/renderer.csa")}});
        dir.write(L"system.dat", system);
        dir.write(L"res.dat", res);
        dir.write(L"ver", Bytes{0, 0, 1, 2});
    }
    void TearDown() override
    {
        // The application folder that "sys/base" named, with all in it.
        std::wstring appFolder = inAppData(L"");
        if (!appDir.empty() && appFolder.find(appDir) != std::wstring::npos)
            removeScratch(appFolder);
        ScriptTest::TearDown();
    }

    // The settings file of the program: a 640 x 480 window on the real
    // adapter, log level "debug".
    void settings(const char* program)
    {
        std::string text = "[Config]\r\ndefault=1\r\nvideoGuid=" + utf8(adapterKey()) +
                           "\r\nvideoNo=0\r\nvideoColor=2\r\nvideoWidth=640\r\nvideoHeight=480\r\n"
                           "[debug]\r\nlevel=debug\r\n";
        writeNative(inAppData(wide(program) + L".ini"), text);
    }
    std::string log(const char* program) { return readNative(inAppData(wide(program) + L".log")); }
    // The native path of a file in the folder that "sys/base" names. The
    // sub-folder is set only meanwhile: it also applies to "<tmp>", where
    // the scratch folder lies.
    std::wstring inAppData(const std::wstring& name)
    {
        zurFileSetAppDir(appDir.c_str());
        std::wstring path = nativeOf(L"//<localappdata>/" + name);
        zurFileSetAppDir(nullptr);
        for (wchar_t& c : path)
            if (c == L'\\')
                c = L'/';
        return L"//" + path;
    }

    // Runs the program headless; presses the setup window's button `answer`
    // when it shows, and calls `onMain` once with the main window.
    RunResult run(const char* program, const wchar_t* answer, std::function<void(HWND)> onMain = nullptr)
    {
        RunResult result;
        SetEnvironmentVariableW(kHeadlessVariable, L"1");
        std::wstring exe = folder + wide(program) + L".exe";
        std::wstring commandLine = L"\"" + exe + L"\"";
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process = {};
        BOOL made = CreateProcessW(exe.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                                   folder.c_str(), &startup, &process);
        SetEnvironmentVariableW(kHeadlessVariable, nullptr);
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
                Found button;
                button.text = answer;
                button.process = process.dwProcessId;
                EnumWindows(findButton, reinterpret_cast<LPARAM>(&button));
                if (button.window) {
                    result.setupShown = answered = true;
                    PostMessageW(button.window, BM_CLICK, 0, 0);
                }
            }
            if (!mainSeen) {
                Found main;
                main.process = process.dwProcessId;
                EnumWindows(findMainWindow, reinterpret_cast<LPARAM>(&main));
                if (main.window) {
                    result.mainWindowShown = mainSeen = true;
                    readFloatControl(process.hThread, result);
                    if (onMain)
                        onMain(main.window);
                }
            }
        }
        GetExitCodeProcess(process.hProcess, &result.exitCode);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        return result;
    }

    static int runs;
    ScratchDir dir{L"game"};
    std::wstring folder;
    std::wstring appDir;
    Bytes system, res;
};

int GameProgramTest::runs = 0;

bool has(const std::string& text, const std::wstring& part)
{
    return text.find(utf8(part)) != std::string::npos;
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
        EXPECT_FALSE(readNative(inAppData(wide(program) + L".prm")).empty());
    }
}

TEST_F(GameProgramTest, ClosingTheMainWindowEndsWithOne)
{
    // A scene that never ends by itself.
    Bytes endless = compiled("function work() { while (true) suspend(); }", L"start/main");
    dir.write(L"res.dat", vrchArchive({{L"start/main.cnut", endless},
                                       {L"sys/renderer.csa",
                                        readFile(std::string("Z:") + QV_BINARY_DIR + "/bin/sys/renderer.csa")}}));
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

}  // namespace
}  // namespace qvtest
