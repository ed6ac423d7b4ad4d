#include "tests/support/GameProcess.h"

#include "tests/support/GameFolder.h"

namespace qvtest {

GameRun RunGame(const std::wstring& exe, const std::wstring& folder, const wchar_t* answer,
                const std::function<void(HWND)>& whileRunning, const std::wstring& arguments, int limitMs)
{
    GameRun result;
    std::wstring commandLine = L"\"" + exe + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
    // Everything the run starts (the lounge starts two game copies) is in
    // the job, and closing it ends what is still running: no program of a
    // run outlives it, whatever became of the one the run waits for.
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
    PROCESS_INFORMATION process = {};
    if (!startProgram(exe, commandLine, folder, false, &process, job)) {
        if (job)
            CloseHandle(job);
        return result;
    }
    bool answered = false;
    HWND main = nullptr;
    for (int waited = 0; WaitForSingleObject(process.hProcess, 50) == WAIT_TIMEOUT; waited += 50) {
        if (waited > limitMs) {
            result.timedOut = true;
            TerminateProcess(process.hProcess, 99);
            WaitForSingleObject(process.hProcess, 5000);
            break;
        }
        if (!answered) {
            if (HWND button = findButtonOf(process.dwProcessId, answer)) {
                result.setupShown = answered = true;
                PostMessageW(button, BM_CLICK, 0, 0);
            }
        }
        if (!main) {
            // The game's main window has the platform layer's own class.
            main = findWindowOf(process.dwProcessId, L"ZURVO_MSW_WINDOW_CLASS");
            if (main)
                result.mainWindowShown = true;
        }
        if (main && !IsWindow(main))
            main = nullptr;
        if (whileRunning)
            whileRunning(main);
    }
    GetExitCodeProcess(process.hProcess, &result.exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    if (job) {
        TerminateJobObject(job, 99);
        CloseHandle(job);
    }
    return result;
}

std::vector<uint32_t> CaptureClient(HWND window, int& width, int& height)
{
    std::vector<uint32_t> pixels;
    RECT client = {};
    if (!window || !GetClientRect(window, &client))
        return pixels;
    width = client.right - client.left;
    height = client.bottom - client.top;
    if (width <= 0 || height <= 0)
        return pixels;
    // The screen's copy of the client area: what the user sees, whatever
    // drew it. Other test programs open windows on the same screen, so the
    // window is kept above them (its next frame shows in full).
    SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    POINT origin = {0, 0};
    ClientToScreen(window, &origin);
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        if (BitBlt(memory, 0, 0, width, height, screen, origin.x, origin.y, SRCCOPY)) {
            GdiFlush();
            const uint32_t* p = static_cast<const uint32_t*>(bits);
            pixels.assign(p, p + size_t(width) * size_t(height));
            for (uint32_t& v : pixels)
                v &= 0x00FFFFFF;
        }
        SelectObject(memory, old);
        DeleteObject(bitmap);
    }
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return pixels;
}

}  // namespace qvtest
