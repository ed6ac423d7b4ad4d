#pragma once
// One run of a whole game program as a separate process, headless (message
// boxes to the log only): the setup window is answered with one of its
// buttons, and the caller sees the main window while the program runs.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <windows.h>

namespace qvtest {

struct GameRun {
    DWORD exitCode = 0xFFFFFFFF;
    bool setupShown = false;
    bool mainWindowShown = false;
    bool timedOut = false;
};

// Starts `exe` (native path) with `arguments` after its quoted path, in
// `folder`, with the headless switch set; presses the setup window's button
// whose text is `answer` when it shows; calls `whileRunning` with the main
// window (or null before it exists) about every 50 ms until the program ends.
// A program still running after `limitMs` is ended with exit code 99 and
// timedOut set; whatever it started and left running is ended too.
GameRun RunGame(const std::wstring& exe, const std::wstring& folder, const wchar_t* answer,
                const std::function<void(HWND)>& whileRunning = nullptr, const std::wstring& arguments = L"",
                int limitMs = 120000);

// The client area of a window as the screen shows it, rows top first,
// pixels 0x00RRGGBB; empty when it cannot be read. The window is put above
// all others that are not, so later captures show it whole.
std::vector<uint32_t> CaptureClient(HWND window, int& width, int& height);

}  // namespace qvtest
