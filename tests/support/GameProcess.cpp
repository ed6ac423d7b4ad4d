#include "tests/support/GameProcess.h"

#include <cwchar>

namespace qvtest {
namespace {

const wchar_t kHeadless[] = L"QUORVANE_HEADLESS";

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
    if (_wcsicmp(cls, L"BUTTON") == 0 && std::wcscmp(text, f.text) == 0) {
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

// The game's main window has the platform layer's own class.
BOOL CALLBACK findMainWindow(HWND top, LPARAM param)
{
    Found& f = *reinterpret_cast<Found*>(param);
    DWORD owner = 0;
    GetWindowThreadProcessId(top, &owner);
    wchar_t cls[64];
    GetClassNameW(top, cls, 64);
    if (owner == f.process && std::wcscmp(cls, L"ZURVO_MSW_WINDOW_CLASS") == 0) {
        f.window = top;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

GameRun RunGame(const std::wstring& exe, const std::wstring& folder, const wchar_t* answer,
                const std::function<void(HWND)>& whileRunning, const std::wstring& arguments, int limitMs)
{
    GameRun result;
    SetEnvironmentVariableW(kHeadless, L"1");
    std::wstring commandLine = L"\"" + exe + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    BOOL made = CreateProcessW(exe.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                               &startup, &process);
    SetEnvironmentVariableW(kHeadless, nullptr);
    if (!made)
        return result;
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
            Found button;
            button.text = answer;
            button.process = process.dwProcessId;
            EnumWindows(findButton, reinterpret_cast<LPARAM>(&button));
            if (button.window) {
                result.setupShown = answered = true;
                PostMessageW(button.window, BM_CLICK, 0, 0);
            }
        }
        if (!main) {
            Found found;
            found.process = process.dwProcessId;
            EnumWindows(findMainWindow, reinterpret_cast<LPARAM>(&found));
            main = found.window;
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
    // drew it.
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
