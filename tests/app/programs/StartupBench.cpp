// Start-up benchmark (run by hand or by `make bench-startup`; not a test).
// Launch to exit of the game whose first scene ends after its first frame,
// the setup window answered as soon as it shows, against a program that only
// opens a window and a windowed Direct3D 9 device, presents once and exits.
// Both are started from here, in one Wine session, so what Wine needs to
// start any process is in both times and drops out of the difference: the
// game's own start-up (goal: under 1 s).
//   bench_startup.exe [runs]   (best of `runs`, 5 unless given)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <windows.h>
#include <d3d9.h>

#include "app/AppMain.h"
#include "platform/zurCore.h"
#include "platform/zurFile.h"
#include "tests/app/FileTestUtil.h"
#include "tests/support/ReadFile.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/ScriptCompile.h"

using qvtest::Bytes;

namespace {

std::wstring wide(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

std::string utf8(const std::wstring& text)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n - 1 : 0, '\0');
    if (n > 1)
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &out[0], n, nullptr, nullptr);
    return out;
}

Bytes compiled(const std::string& source, const wchar_t* name)
{
    std::wstring text(source.size(), L'\0');
    text.resize(MultiByteToWideChar(CP_UTF8, 0, source.data(), int(source.size()), &text[0], int(text.size())));
    Bytes out = qvtest::CompileScript(text.c_str(), name);
    if (out.empty()) {
        std::fprintf(stderr, "bench_startup: %ls does not compile\n", name);
        std::exit(2);
    }
    return out;
}

std::string fixture(const char* name)
{
    Bytes bytes = qvtest::readFile(std::string("Z:") + QV_SOURCE_DIR + "/tests/app/fixtures/game/" + name);
    return std::string(bytes.begin(), bytes.end());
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

struct Search {
    DWORD process;
    HWND button;
};

BOOL CALLBACK findStartIn(HWND child, LPARAM param)
{
    auto* s = reinterpret_cast<Search*>(param);
    wchar_t cls[32], text[32];
    GetClassNameW(child, cls, 32);
    GetWindowTextW(child, text, 32);
    if (_wcsicmp(cls, L"BUTTON") == 0 && std::wcscmp(text, L"ゲーム開始") == 0) {
        s->button = child;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK findStart(HWND top, LPARAM param)
{
    auto* s = reinterpret_cast<Search*>(param);
    DWORD owner = 0;
    GetWindowThreadProcessId(top, &owner);
    if (owner == s->process && IsWindowVisible(top))
        EnumChildWindows(top, findStartIn, param);
    return s->button ? FALSE : TRUE;
}

double now()
{
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return double(t.QuadPart) / double(frequency.QuadPart);
}

// Seconds from the start of the process to its end; the setup window's start
// button is pressed as soon as it shows when `answer` is set. Negative when
// the run failed (a nonzero exit code or no end within a minute).
double timedRun(const std::wstring& exe, const std::wstring& folder, bool answer)
{
    std::wstring commandLine = L"\"" + exe + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    double start = now();
    if (!CreateProcessW(exe.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                        folder.empty() ? nullptr : folder.c_str(), &startup, &process))
        return -1;
    bool answered = !answer;
    while (WaitForSingleObject(process.hProcess, answered ? 60000 : 1) == WAIT_TIMEOUT) {
        if (answered || now() - start > 60) {
            TerminateProcess(process.hProcess, 99);
            WaitForSingleObject(process.hProcess, INFINITE);
            break;
        }
        Search search = {process.dwProcessId, nullptr};
        EnumWindows(findStart, reinterpret_cast<LPARAM>(&search));
        if (search.button) {
            PostMessageW(search.button, BM_CLICK, 0, 0);
            answered = true;
        }
    }
    double seconds = now() - start;
    std::fprintf(stderr, "bench_startup: %ls %.3f s\n", exe.c_str(), seconds);
    DWORD code = 99;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    if (code != 0) {
        std::fprintf(stderr, "bench_startup: %ls ended with %lu\n", exe.c_str(), static_cast<unsigned long>(code));
        return -1;
    }
    return seconds;
}

double best(const std::wstring& exe, const std::wstring& folder, bool answer, int runs)
{
    double fastest = -1;
    for (int i = 0; i < runs; ++i) {
        double t = timedRun(exe, folder, answer);
        if (t < 0)
            return -1;
        if (fastest < 0 || t < fastest)
            fastest = t;
    }
    return fastest;
}

}  // namespace

int main(int argc, char** argv)
{
    int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    if (runs < 1)
        runs = 1;
    const char* const programs[] = {"game_sse2", "game_x87"};
    // The platform's path layer names the scratch and application folders.
    zurInit();
    qvtest::ScratchDir dir(L"bench-startup");
    const std::wstring folder = qvtest::nativeOf(dir.path());
    const std::wstring bin = wide(std::string("Z:") + QV_BINARY_DIR + "/bin/");
    for (const char* program : programs)
        if (!CopyFileW((bin + wide(program) + L".exe").c_str(), (folder + wide(program) + L".exe").c_str(), FALSE)) {
            std::fprintf(stderr, "bench_startup: %s.exe is not built\n", program);
            return 2;
        }

    // The game's data: "sys/base" names an application folder of this run,
    // "sys/config" the title and a key layout, "start/main" a scene that
    // ends in its first frame.
    const std::wstring appDir = L"qv-bench-startup-" + std::to_wstring(GetCurrentProcessId());
    std::string base = fixture("base.nut");
    base.replace(base.find("@APPDIR@"), 8, utf8(appDir));
    Bytes renderer = qvtest::readFile(std::string("Z:") + QV_BINARY_DIR + "/bin/sys/renderer.csa");
    dir.write(L"system.dat", qvtest::vrchArchive({{L"sys/base.cnut", compiled(base, L"sys/base")},
                                                  {L"sys/config.cnut", compiled(fixture("config.nut"), L"sys/config")}}));
    dir.write(L"res.dat", qvtest::vrchArchive({{L"start/main.cnut",
                                               compiled("function work() { engineRequestExit(); }", L"start/main")},
                                              {L"sys/renderer.csa", renderer}}));
    dir.write(L"ver", Bytes{0, 0, 1, 2});
    zurFileSetAppDir(appDir.c_str());
    const std::wstring appFolder = L"//<localappdata>/";
    for (const char* program : programs)
        qvtest::writeNative(appFolder + wide(program) + L".ini",
                            "[Config]\r\ndefault=1\r\nvideoGuid=" + utf8(adapterKey()) +
                                "\r\nvideoNo=0\r\nvideoColor=2\r\nvideoWidth=640\r\nvideoHeight=480\r\n");
    zurFileSetAppDir(nullptr);
    SetEnvironmentVariableW(kHeadlessVariable, L"1");

    // One run of each first: the files are in the cache for all measured ones.
    timedRun(bin + L"present_once.exe", L"", false);
    double baseline = best(bin + L"present_once.exe", L"", false, runs);
    std::printf("runs: best of %d\n", runs);
    std::printf("window + Direct3D 9 device + present: %.3f s\n", baseline);
    std::fflush(stdout);
    int code = baseline < 0 ? 1 : 0;
    for (const char* program : programs) {
        std::wstring exe = folder + wide(program) + L".exe";
        timedRun(exe, folder, true);
        double game = best(exe, folder, true, runs);
        if (game < 0 || baseline < 0) {
            std::printf("%s: failed\n", program);
            code = 1;
            continue;
        }
        std::printf("%s launch to exit: %.3f s, own start-up %.3f s (goal < 1 s), ratio %.2f\n", program, game,
                    game - baseline, game / baseline);
        std::fflush(stdout);
    }
    std::fflush(stdout);
    // The application folder with settings, log and parameter file.
    zurFileSetAppDir(appDir.c_str());
    qvtest::removeScratch(appFolder);
    zurFileSetAppDir(nullptr);
    return code;
}
