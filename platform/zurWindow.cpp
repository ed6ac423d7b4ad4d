/*
 * Creates and runs the main window through a registered class whose procedure finds each
 * ZurMswWindow in the window's user data, stored at WM_NCCREATE from beingCreated under
 * createLock. handle keeps the window out of the system's modal loops. A caption drag becomes
 * capture plus a per-frame move in zurMswWindowUpdate. The close box is laid out, drawn and
 * hit-tested by the three _zurMswWindow functions, and a close only sets closeRequested.
 * Exceptions raised inside the window procedure are held and rethrown by raiseHeld after the
 * system's call returns, in both creation and the pump. _zurMswWindowInit must run before
 * zurMswWindowCreate, since it registers the class and fills the theme entry points.
 */
#include "platform/zurWindow.h"

#include <cstdlib>
#include <exception>

#include <windows.h>

#include "platform/zurConfig.h"
#include "platform/zurCore.h"
#include "platform/zurDirectX.h"
#include "platform/zurInput.h"
#include "platform/zurReport.h"
#include "platform/zurVideo.h"

namespace {

const wchar_t* const className = L"ZURVO_MSW_WINDOW_CLASS";
constexpr int closeButtonPart = 18;  // WP_CLOSEBUTTON of the class "WINDOW"
constexpr WPARAM defaultCommand = 0xF160;  // SC_DEFAULT

// The default frameControlDraw, in the ZurFrameControlDraw shape; passing null to
// _zurMswSetFrameControlDraw puts it back.
int __stdcall systemFrameControl(void* dc, void* rect, unsigned type, unsigned state)
{
    return DrawFrameControl(static_cast<HDC>(dc), static_cast<RECT*>(rect), type, state);
}

// Stays zeroed until _zurMswWindowInit loads uxtheme; each entry is checked before a call, so any
// missing one falls back to the classic drawing.
ZurThemeApi themeApi;
ZurFrameControlDraw frameControlDraw = systemFrameControl;
HMODULE themeLibrary;
ZurLock createLock;
// Set only for the span of CreateWindowExW; windowProc gives it to the first WM_NCCREATE of a
// window that has no user data yet.
ZurMswWindow* beingCreated;

// A fatal report inside the window procedure throws the application's abort
// exception; it must not unwind through the system's dispatch, so it is held
// here and thrown again once the system has returned to us.
std::exception_ptr held;

// Clears held before rethrowing, so later calls do not throw the same exception again.
void raiseHeld()
{
    if (held) {
        std::exception_ptr pending = held;
        held = nullptr;
        std::rethrow_exception(pending);
    }
}

HWND handleOf(ZurMswWindow* w)
{
    return static_cast<HWND>(w->window);
}

POINT cursor()
{
    POINT p = {0, 0};
    GetCursorPos(&p);
    return p;
}

// Forces a redraw: closeDrawn -2 never equals a state, so _zurMswWindowDrawClose cannot skip it.
// Example: with closeDrawn 2 (hot), state is 2, the field becomes -2, and DrawClose draws hot and
// stores 2 again. If nothing was drawn yet (-1), the normal state 1 is drawn.
void forcedDrawClose(ZurMswWindow* w)
{
    if (w->closeDrawn < 0)
        w->closeDrawn = 1;
    int state = w->closeDrawn;
    w->closeDrawn = -2;  // differs from every state: no shortcut
    _zurMswWindowDrawClose(w, state);
}

// Ends a caption drag and a close-button press, releasing capture for each. Only a button release
// over the close rectangle posts WM_CLOSE; WM_CANCELMODE just drops the press.
void stopTracking(ZurMswWindow* w, bool released)
{
    if (w->dragging) {
        w->dragging = false;
        ReleaseCapture();
    }
    if (w->closePressed) {
        w->closePressed = false;
        ReleaseCapture();
        POINT p = cursor();
        if (released && _zurMswWindowHitClose(w, p.x, p.y))
            PostMessageW(handleOf(w), WM_CLOSE, 0, 0);
    }
}

LRESULT handle(ZurMswWindow* w, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    // The HWND is already stored at WM_NCCREATE, so the layout can read the window rectangle.
    case WM_CREATE:
        _zurMswWindowLayout(w);
        return 0;
    // The close rectangle depends on the window width and on whether a theme is open.
    case WM_SIZE:
    case WM_THEMECHANGED:
        _zurMswWindowLayout(w);
        break;
    case WM_ACTIVATE:
        w->active = LOWORD(wParam) != 0;
        if (w->windowed)
            forcedDrawClose(w);
        break;
    case WM_SETTEXT:
    case WM_NCPAINT:
    case WM_NCACTIVATE:
    // The default procedure repaints the caption over the self-drawn close button, so the button
    // is drawn again afterwards, even when its state is unchanged.
    case 0x00AE: {  // the caption's own redraw (NCUAHDRAWCAPTION)
        LRESULT result = DefWindowProcW(hwnd, message, wParam, lParam);
        if (w->windowed)
            forcedDrawClose(w);
        return result;
    }
    case WM_PAINT:
        // Validating without painting stops further WM_PAINT messages; nothing is drawn in the
        // client area here.
        ValidateRect(hwnd, nullptr);
        return 0;
    case WM_CLOSE:
        w->closeRequested = true;
        return 0;
    case WM_CANCELMODE:
    case WM_LBUTTONUP:
        stopTracking(w, message == WM_LBUTTONUP);
        return 0;
    case WM_NCHITTEST:
        // lParam holds signed screen coordinates, so the short casts keep negative positions.
        // Answering HTCLOSE makes the mouse messages that follow carry HTCLOSE.
        if (w->windowed && _zurMswWindowHitClose(w, static_cast<short>(LOWORD(lParam)),
                                                 static_cast<short>(HIWORD(lParam))))
            return HTCLOSE;
        break;
    case WM_NCMOUSEMOVE:
        // While the button is pressed, zurMswWindowUpdate draws it instead: pressed over the
        // button, normal elsewhere.
        if (!w->closePressed)
            _zurMswWindowDrawClose(w, wParam == HTCLOSE ? 2 : 1);
        break;
    case WM_NCLBUTTONDOWN:
        // Returning here keeps the default procedure from starting its own close tracking. Capture
        // lets WM_LBUTTONUP arrive even when the mouse is released off the window.
        if (wParam == HTCLOSE) {
            w->closePressed = true;
            SetCapture(hwnd);
            return 1;
        }
        break;
    case WM_SYSCOMMAND:
        // The low four bits of a system command are masked off before the comparison.
        switch (wParam & 0xFFF0) {
        // Replaces the system's modal move loop: the window captures the mouse and records the
        // cursor, and the pump moves the window each frame.
        case SC_MOVE: {
            w->dragging = true;
            SetCapture(hwnd);
            POINT p = cursor();
            w->dragX = p.x;
            w->dragY = p.y;
            return 0;
        }
        case SC_CLOSE:
        case SC_RESTORE:
            break;  // Alt+F4 comes back as WM_CLOSE
        // Posted as WM_CLOSE, so it only sets closeRequested.
        case defaultCommand:
            PostMessageW(hwnd, WM_CLOSE, 0, 0);
            return 0;
        default:
            return 0;  // size, minimise, keyboard menu, screen saver, monitor power, ...
        }
        break;
    default:
        break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!hwnd)
        return DefWindowProcW(hwnd, message, wParam, lParam);
    // Pointer-sized user data: a 32-bit slot would cut a 64-bit address.
    auto* w = reinterpret_cast<ZurMswWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // Messages sent before WM_NCCREATE find no user data and get default handling.
    if (!w) {
        if (message == WM_NCCREATE && beingCreated) {
            beingCreated->window = hwnd;
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(beingCreated));
        }
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
    // No exception crosses the system's dispatch. Only the first is kept until raiseHeld; later
    // ones are dropped.
    try {
        return handle(w, hwnd, message, wParam, lParam);
    } catch (...) {
        if (!held)
            held = std::current_exception();
        return 0;
    }
}

void closeTheme(ZurMswWindow* w)
{
    if (w->theme && themeApi.closeThemeData)
        themeApi.closeThemeData(w->theme);
    w->theme = nullptr;
}

// Everything made so far, in reverse.
void destroy(ZurMswWindow* w)
{
    // Inputs and video are made with the window handle, so they go before the window, which is
    // hidden before its theme is closed.
    for (ZurMswInput*& pad : w->pads) {
        zurMswInputDestroy(pad);
        pad = nullptr;
    }
    zurMswInputDestroy(w->keyboard);
    w->keyboard = nullptr;
    if (w->video)
        zurMswVideoDestroy(w->video);
    w->video = nullptr;
    if (w->window) {
        HWND hwnd = handleOf(w);
        ShowWindow(hwnd, SW_HIDE);
        closeTheme(w);
        DestroyWindow(hwnd);
        w->window = nullptr;
    }
    std::free(w);
}

}  // namespace

// ---- class and entry points -------------------------------------------------------------------------

void _zurMswWindowInit()
{
    // The lock is reset on each start.
    createLock = ZurLock{};
    WNDCLASSW wc = {};
    wc.lpfnWndProc = windowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
    wc.lpszClassName = className;
    RegisterClassW(&wc);  // a second start finds it registered already
    themeApi = ZurThemeApi{};
    // If the library does not load, all four entries stay null and drawing uses the classic frame
    // control.
    themeLibrary = static_cast<HMODULE>(_zurMswLoadSystemLibrary(L"uxtheme.dll"));
    if (themeLibrary) {
        themeApi.isAppThemed = reinterpret_cast<decltype(themeApi.isAppThemed)>(
            reinterpret_cast<void*>(GetProcAddress(themeLibrary, "IsAppThemed")));
        themeApi.openThemeData = reinterpret_cast<decltype(themeApi.openThemeData)>(
            reinterpret_cast<void*>(GetProcAddress(themeLibrary, "OpenThemeData")));
        themeApi.closeThemeData = reinterpret_cast<decltype(themeApi.closeThemeData)>(
            reinterpret_cast<void*>(GetProcAddress(themeLibrary, "CloseThemeData")));
        themeApi.drawThemeBackground = reinterpret_cast<decltype(themeApi.drawThemeBackground)>(
            reinterpret_cast<void*>(GetProcAddress(themeLibrary, "DrawThemeBackground")));
    }
}

void _zurMswWindowExit()
{
    // The pointers are forgotten before the library is freed, so no call can reach the unloaded
    // code.
    themeApi = ZurThemeApi{};
    if (themeLibrary)
        FreeLibrary(themeLibrary);
    themeLibrary = nullptr;
}

ZurThemeApi _zurMswSetThemeApi(const ZurThemeApi& api)
{
    ZurThemeApi previous = themeApi;
    themeApi = api;
    return previous;
}

ZurFrameControlDraw _zurMswSetFrameControlDraw(ZurFrameControlDraw draw)
{
    ZurFrameControlDraw previous = frameControlDraw;
    // Null restores the system drawing.
    frameControlDraw = draw ? draw : systemFrameControl;
    return previous;
}

// ---- creation and destruction ------------------------------------------------------------------

ZurMswWindow* zurMswWindowCreate(const ZurMswWindowInfo* info)
{
    // calloc zeroes every field: null handles and pointers, false flags and an empty close
    // rectangle.
    auto* w = static_cast<ZurMswWindow*>(zurCheckAlloc(std::calloc(1, sizeof(ZurMswWindow))));
    if (!w)
        return nullptr;
    w->closeDrawn = -1;
    const ZurVideoSetting* video = info->video;
    // Without a valid setting the client is 320 x 240 and windowed. A valid setting gives its own
    // size, and the window is windowed only when colorIndex is 2.
    int width = 320, height = 240;
    w->windowed = true;
    if (video && (video->flags & ZUR_VIDEO_VALID)) {
        width = video->width;
        height = video->height;
        w->windowed = video->colorIndex == 2;
    }
    DWORD style = w->windowed ? WS_CAPTION | WS_CLIPSIBLINGS | WS_CLIPCHILDREN : WS_POPUP;
    RECT rect = {0, 0, width, height};
    // Grows the client size by the caption and borders of the style. The outer size is then
    // centred: (SM_CXFULLSCREEN - outerWidth) / 2.
    AdjustWindowRect(&rect, style, FALSE);
    int outerWidth = rect.right - rect.left, outerHeight = rect.bottom - rect.top;
    {
        // WM_NCCREATE and WM_CREATE are sent during CreateWindowExW, so the lock keeps
        // beingCreated pointing at this window alone.
        ZurLockHold hold(&createLock);
        beingCreated = w;
        CreateWindowExW(0, className, info->title ? info->title : L"", style,
                        (GetSystemMetrics(SM_CXFULLSCREEN) - outerWidth) / 2,
                        (GetSystemMetrics(SM_CYFULLSCREEN) - outerHeight) / 2, outerWidth, outerHeight, nullptr,
                        nullptr, GetModuleHandleW(nullptr), nullptr);
        beingCreated = nullptr;
    }
    try {
        // The layout run from WM_CREATE may have thrown; rethrowing inside the try lets the catch
        // destroy the window.
        raiseHeld();
        bool ok = w->window != nullptr;
        if (ok && info->icon) {
            HICON icon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(info->icon));
            SendMessageW(handleOf(w), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
            SendMessageW(handleOf(w), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
        }
        if (ok && video && !(info->flags & ZUR_WINDOW_NO_VIDEO)) {
            w->video = zurMswVideoCreate(w->window, video);
            ok = w->video != nullptr;
        }
        if (!ok) {
            zurReportText(ZUR_REPORT_INFO, L"ウインドウの作成に失敗しました。");
            destroy(w);
            // Destroying the window dispatches messages whose exceptions are held, so they are
            // rethrown here.
            raiseHeld();
            return nullptr;
        }
        if (info->input && !(info->flags & ZUR_WINDOW_NO_INPUT)) {
            w->keyboard = zurMswKeyboardCreate(info->input, w->window);
            for (uint32_t pad = 0; pad < 4; ++pad)
                w->pads[pad] = zurMswPadCreate(w->window, info->input, pad);
        }
        if (w->windowed) {
            ShowWindow(handleOf(w), SW_SHOWDEFAULT);
            UpdateWindow(handleOf(w));
        } else {
            SetWindowPos(handleOf(w), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
        }
        // Showing the window dispatches messages too.
        raiseHeld();
    } catch (...) {
        // The application's fatal hook threw: nothing of the window may outlive it.
        if (w->window || w->video || w->keyboard)
            destroy(w);
        // Drops any exception held during destroy, so the next update does not throw it.
        held = nullptr;
        throw;
    }
    return w;
}

void zurMswWindowDestroy(ZurMswWindow* window)
{
    if (window)
        destroy(window);
}

// ---- the pump ------------------------------------------------------------------------------------

void zurMswWindowUpdate(ZurMswWindow* w)
{
    MSG message;
    // A PM_NOREMOVE peek comes first, so GetMessageW never waits. GetMessageW returns 0 for
    // WM_QUIT, which is then not dispatched. raiseHeld after each message stops the pump at the
    // first fatal report.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE)) {
        if (GetMessageW(&message, nullptr, 0, 0) != 0)
            DispatchMessageW(&message);
        raiseHeld();
    }
    raiseHeld();
    POINT p = cursor();
    if (w->dragging) {
        // Moves the window by the cursor's change since the last frame. Example: dragX 100 and
        // cursor x 105 move the window 5 pixels right.
        int dx = p.x - w->dragX, dy = p.y - w->dragY;
        w->dragX = p.x;
        w->dragY = p.y;
        RECT rect;
        GetWindowRect(handleOf(w), &rect);
        SetWindowPos(handleOf(w), nullptr, rect.left + dx, rect.top + dy, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOCOPYBITS);
        raiseHeld();
    }
    if (w->closePressed)
        _zurMswWindowDrawClose(w, _zurMswWindowHitClose(w, p.x, p.y) ? 3 : 1);
}

// ---- the close button ---------------------------------------------------------------------------

void _zurMswWindowLayout(ZurMswWindow* w)
{
    // The theme is reopened at each layout because WM_THEMECHANGED can turn theming on or off.
    closeTheme(w);
    if (themeApi.isAppThemed && themeApi.isAppThemed() && themeApi.openThemeData)
        w->theme = themeApi.openThemeData(w->window, L"WINDOW");
    int frameX = GetSystemMetrics(SM_CXDLGFRAME), frameY = GetSystemMetrics(SM_CYDLGFRAME);
    int edgeX = GetSystemMetrics(SM_CXEDGE), edgeY = GetSystemMetrics(SM_CYEDGE);
    int buttonX = GetSystemMetrics(SM_CXSIZE), buttonY = GetSystemMetrics(SM_CYSIZE);
    RECT rect = {};
    GetWindowRect(handleOf(w), &rect);
    int width = rect.right - rect.left;
    // Window coordinates, anchored to the right edge. Example: frameY 3, edgeY 2 and buttonY 18
    // give top 5 and bottom 19.
    w->closeTop = frameY + edgeY;
    w->closeBottom = w->closeTop - 2 * edgeY + buttonY;
    if (w->theme) {
        // Example with width 400, buttonX 18, frameX 3 and edgeX 2: themed gives 381 to 395, and
        // classic gives 379 to 395.
        w->closeLeft = width - buttonX - frameX + edgeX;
        w->closeRight = w->closeLeft - 2 * edgeX + buttonX;
    } else {
        w->closeLeft = width - buttonX - frameX;
        w->closeRight = w->closeLeft - edgeX + buttonX;
    }
}

void _zurMswWindowDrawClose(ZurMswWindow* w, int state)
{
    if (!w->windowed)
        return;
    // A negative state redraws the last one, or normal if none. The same state with unchanged
    // activity draws nothing.
    if (state < 0)
        state = w->closeDrawn < 0 ? 1 : w->closeDrawn;
    else if (state == w->closeDrawn && w->active == w->activityDrawn)
        return;
    w->closeDrawn = state;
    w->activityDrawn = w->active;
    HDC dc = GetWindowDC(handleOf(w));
    RECT rect = {w->closeLeft, w->closeTop, w->closeRight, w->closeBottom};
    if (w->theme && themeApi.drawThemeBackground) {
        // Disabled maps to id 4. Other states keep their number, plus 4 when the window is
        // inactive; for example, hot and inactive give 6.
        int id = state == 0 ? 4 : state + (w->active ? 0 : 4);
        themeApi.drawThemeBackground(w->theme, dc, closeButtonPart, id, &rect, nullptr);
    } else {
        // Only hot and pressed add a flag; disabled and normal draw the plain button.
        UINT flags = DFCS_CAPTIONCLOSE | (state == 2 ? DFCS_HOT : state == 3 ? DFCS_PUSHED : 0);
        frameControlDraw(dc, &rect, DFC_CAPTION, flags);
    }
    ReleaseDC(handleOf(w), dc);
}

// Converts screen coordinates to window coordinates; the right and bottom edges are exclusive. A
// popup window never hits.
bool _zurMswWindowHitClose(ZurMswWindow* w, int x, int y)
{
    if (!w->windowed)
        return false;
    RECT rect = {};
    GetWindowRect(handleOf(w), &rect);
    x -= rect.left;
    y -= rect.top;
    return w->closeLeft <= x && x < w->closeRight && w->closeTop <= y && y < w->closeBottom;
}
