// Start-up benchmark (run by hand or by `make bench-startup`; not a test).
// Launch to exit of the game whose first scene ends after its first frame,
// the setup window answered as soon as it shows, against a program that only
// opens a window and a windowed Direct3D 9 device, presents once and exits.
// Both are started from here, in one Wine session, so what Wine needs to
// start any process is in both times and drops out of the difference: the
// game's own start-up (goal: under 1 s). The sample game is timed the same
// way, from launch to its title's first frame and the exit its test plan
// asks for there.
//
// Wine's X11 driver waits up to 2 s for the window manager to confirm every
// hiding of a top-level window (ShowWindow, DestroyWindow) that it manages.
// Under a virtual X server without a window manager nothing confirms, so each
// hidden window costs the whole 2 s: the game hides two (setup and main
// window), the present program one. That is the test machine's, not the
// program's, so the runs take Wine's setting that leaves windows to Wine
// (no window manager control), set only for this benchmark's own copies of
// the programs (names that nothing else starts) and removed afterwards.
// "managed" as the second argument keeps Wine's default.
//   bench_startup.exe [runs] [managed]   (best of `runs`, 5 unless given)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <windows.h>

#include "platform/zurCore.h"
#include "platform/zurFile.h"
#include "tests/support/GameFolder.h"

namespace {

using qvtest::wideOfUtf8;

const wchar_t kAppDefaults[] = L"Software\\Wine\\AppDefaults\\";

// Wine's per-program setting: windows of `exe` (file name) are not handed
// to a window manager.
void leaveWindowsToWine(const std::wstring& exe)
{
    HKEY key = nullptr;
    std::wstring path = kAppDefaults + exe + L"\\X11 Driver";
    if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) ==
        ERROR_SUCCESS) {
        RegSetValueExW(key, L"Managed", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"N"), 2 * sizeof(wchar_t));
        RegCloseKey(key);
    }
}

void forgetSetting(const std::wstring& exe)
{
    RegDeleteTreeW(HKEY_CURRENT_USER, (kAppDefaults + exe).c_str());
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
    PROCESS_INFORMATION process = {};
    double start = now();
    if (!qvtest::startProgram(exe, L"", folder, false, &process))
        return -1;
    bool answered = !answer;
    while (WaitForSingleObject(process.hProcess, answered ? 60000 : 1) == WAIT_TIMEOUT) {
        if (answered || now() - start > 60) {
            TerminateProcess(process.hProcess, 99);
            WaitForSingleObject(process.hProcess, INFINITE);
            break;
        }
        if (HWND button = qvtest::findButtonOf(process.dwProcessId, L"ゲーム開始")) {
            PostMessageW(button, BM_CLICK, 0, 0);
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
    const bool managed = argc > 2 && std::strcmp(argv[2], "managed") == 0;
    // Built name, and the name of this benchmark's copy.
    const char* const programs[][2] = {{"game_sse2", "qvbench_game_sse2"}, {"game_x87", "qvbench_game_x87"}};
    const char* const present[2] = {"present_once", "qvbench_present_once"};
    // The platform's path layer names the scratch and application folders.
    zurInit();
    // "sys/base" names an application folder of this run, "sys/config" the
    // title and a key layout, "start/main" a scene that ends in its first
    // frame.
    qvtest::GameFolder game(L"bench-startup");
    for (const char* const* program : programs) {
        game.copyProgram(program[0], program[1]);
        game.writeSettings(program[1]);
    }
    game.copyProgram(present[0], present[1]);
    game.writeScene("function work() { engineRequestExit(); }");
    if (!game.failure().empty()) {
        std::fprintf(stderr, "bench_startup: %s\n", game.failure().c_str());
        return 2;
    }
    std::vector<std::wstring> copies = {wideOfUtf8(present[1]) + L".exe"};
    for (const char* const* program : programs)
        copies.push_back(wideOfUtf8(program[1]) + L".exe");
    if (!managed)
        for (const std::wstring& exe : copies)
            leaveWindowsToWine(exe);

    // One run of each first: the files are in the cache for all measured ones.
    timedRun(game.exe(present[1]), L"", false);
    double baseline = best(game.exe(present[1]), L"", false, runs);
    std::printf("runs: best of %d, %s\n", runs,
                managed ? "windows managed (Wine waits for a window manager at every hiding)"
                        : "windows left to Wine (no wait for a window manager)");
    std::printf("window + Direct3D 9 device + present: %.3f s\n", baseline);
    std::fflush(stdout);
    int code = baseline < 0 ? 1 : 0;
    for (const char* const* program : programs) {
        std::wstring exe = game.exe(program[1]);
        timedRun(exe, game.native(), true);
        double time = best(exe, game.native(), true, runs);
        if (time < 0 || baseline < 0) {
            std::printf("%s: failed\n", program[0]);
            code = 1;
            continue;
        }
        std::printf("%s launch to exit: %.3f s, own start-up %.3f s (goal < 1 s), ratio %.2f\n", program[0], time,
                    time - baseline, time / baseline);
        std::fflush(stdout);
    }

    // The sample game: launch, its title's first frame (sprites, glyph font,
    // music), then "quit" from the test plan, and exit.
    qvtest::GameFolder sample(L"bench-startup-sample");
    for (const char* const* program : programs) {
        sample.copyProgram(program[0], program[1]);
        sample.writeSettings(program[1]);
    }
    sample.writeSample("return {plan = [\"quit\"], titleFrames = 1};");
    if (!sample.failure().empty()) {
        std::printf("sample game: %s\n", sample.failure().c_str());
        code = 1;
    } else {
        for (const char* const* program : programs) {
            std::wstring exe = sample.exe(program[1]);
            timedRun(exe, sample.native(), true);
            double time = best(exe, sample.native(), true, runs);
            if (time < 0 || baseline < 0) {
                std::printf("%s with the sample game: failed\n", program[0]);
                code = 1;
                continue;
            }
            std::printf("%s with the sample game, launch to the title's first frame and exit: %.3f s, own %.3f s"
                        " (goal < 1 s)\n",
                        program[0], time, time - baseline);
            std::fflush(stdout);
        }
    }
    if (!managed)
        for (const std::wstring& exe : copies)
            forgetSetting(exe);
    return code;
}
