// The setup window: the class shared by every setup window, the main setup
// window with its tab frame and its start and cancel buttons, and the
// information page. The video and controller pages live with their settings
// (zurConfigVideo.cpp, zurConfigInput.cpp), the controller editing windows in
// zurConfigPad.cpp. Main thread only: a run owns the thread's message loop.
#include "platform/zurConfig.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include <windows.h>
#include <commctrl.h>
#include <uxtheme.h>

#include "platform/zurDirectX.h"
#include "platform/zurReport.h"

// The class name registered by _zurMswConfigInit and used by zurMswConfigRun for the setup window.
const wchar_t* const zurMswConfigClass = L"ZURVO_MSW_CONFIG_CLASS";

namespace {

// Height in pixels of a sample text in the stock GUI font, measured at init. It stays 0 if the
// measurement fails, and all layout sizes are multiples of it.
int unit;
// Optional entry points: each is null when its library or function is unavailable, and callers
// test it before calling.
ZurMemoryStatusExFunc memoryStatusEx;
HMODULE themeLibrary;
typedef HRESULT(WINAPI* EnableThemeDialogTextureFunc)(HWND window, DWORD flags);
EnableThemeDialogTextureFunc enableThemeDialogTexture;
ZurIsAppThemedFunc isAppThemed;

bool defaultQuestion(void* owner, const wchar_t* text, const wchar_t* caption, uint32_t style)
{
    // The low four bits of a message-box style choose its buttons. They are replaced by MB_YESNO,
    // and only IDYES yields true.
    return MessageBoxW(static_cast<HWND>(owner), text, caption, (style & ~0xFu) | MB_YESNO) == IDYES;
}

ZurQuestionFunc question = defaultQuestion;

// Returns null for a null library, so a failed load leaves every entry point taken from it null.
template <class Func>
Func entryPoint(HMODULE library, const char* name)
{
    return library ? reinterpret_cast<Func>(reinterpret_cast<void*>(GetProcAddress(library, name))) : nullptr;
}

HWND handleOf(void* window)
{
    return static_cast<HWND>(window);
}

ZurMswConfigState* stateOf(void* state)
{
    return static_cast<ZurMswConfigState*>(state);
}

// Every control of the three pages, for hiding them all on a tab change.
void hidePages(ZurMswConfigState* s)
{
    void* controls[] = {s->infoText,       s->videoAdapterLabel, s->videoAdapter, s->videoModeLabel,
                        s->videoMode,      s->videoCheck[0],     s->videoCheck[1], s->videoCheck[2],
                        s->keyboardLabel,  s->keyboardNote,      s->keyboardButton};
    for (void* control : controls)
        if (control)
            ShowWindow(handleOf(control), SW_HIDE);
    // Each of the four pad rows has a label, a name and a button.
    for (int n = 0; n < 4; ++n)
        for (void* control : {s->padLabel[n], s->padName[n], s->padButton[n]})
            if (control)
                ShowWindow(handleOf(control), SW_HIDE);
}

// Hides every page, then shows only the one matching the selected tab. Tab indices of pages that
// were not inserted stay -1 and never equal a valid selection. The info page rebuilds the report
// each time it is shown.
void showPage(ZurMswConfigState* s)
{
    hidePages(s);
    int selected = static_cast<int>(SendMessageW(handleOf(s->tab), TCM_GETCURSEL, 0, 0));
    if (selected < 0)
        return;
    if (selected == s->infoTab) {
        _zurMswPlatformReport(s, nullptr);
        SetWindowTextW(handleOf(s->infoText), s->report);
        ShowWindow(handleOf(s->infoText), SW_SHOW);
    } else if (selected == s->videoTab) {
        _zurMswConfigVideoShow(s);
    } else if (selected == s->inputTab) {
        _zurMswConfigInputShow(s);
    }
}

// Appends the tab at the end and returns its index, or -1 if insertion fails.
int insertTab(HWND tab, const wchar_t* text)
{
    TCITEMW item = {};
    item.mask = TCIF_TEXT;
    item.pszText = const_cast<wchar_t*>(text);
    int count = static_cast<int>(SendMessageW(tab, TCM_GETITEMCOUNT, 0, 0));
    return static_cast<int>(SendMessageW(tab, TCM_INSERTITEMW, count, reinterpret_cast<LPARAM>(&item)));
}

HWND makeButton(HWND parent, const wchar_t* text, int x, int y, int width, int height)
{
    HWND button = CreateWindowExW(0, L"BUTTON", text, WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, x, y, width, height,
                                  parent, nullptr, GetModuleHandleW(nullptr), nullptr);
    _zurMswSetGuiFont(button);
    return button;
}

void onCreate(HWND window, ZurMswConfigState* s)
{
    const ZurMswConfigInfo* info = s->info;
    s->window = window;
    RECT client;
    GetClientRect(window, &client);
    const int w = client.right, h = client.bottom, u = unit, m = unit / 2;
    // The height h - 3m - 2u leaves margins above the tab, between the tab and the buttons and
    // below the buttons, plus the 2u button height. With u 16 and a client 480 high, m is 8 and
    // the tab is 424 high.
    HWND tab = CreateWindowExW(0, WC_TABCONTROLW, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, m, m, w - 2 * m,
                               h - 3 * m - 2 * u, window, nullptr, GetModuleHandleW(nullptr), nullptr);
    s->tab = tab;
    if (tab) {
        _zurMswSetGuiFont(tab);
        s->infoTab = insertTab(tab, L"情報");
        if (info->video)
            s->videoTab = insertTab(tab, L"ビデオ");
        if (info->input)
            s->inputTab = insertTab(tab, L"コントローラ");
        // Both slots are pointer-sized: the state and the procedure may lie
        // anywhere in a 64-bit address space.
        SetWindowLongPtrW(tab, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(s));
        // Subclasses the tab so it sees WM_COMMAND and WM_CTLCOLORSTATIC from the page controls,
        // its children. The previous procedure is kept for forwarding.
        s->tabProc = SetWindowLongPtrW(tab, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(_zurMswConfigTabProc));
    }
    // Buttons are 54/8 units wide and right-aligned: cancel sits at the right margin, and start
    // sits one button and one margin to its left.
    const int b = 54 * u / 8;
    s->start = makeButton(window, L"ゲーム開始", w - 2 * (b + m), h - 2 * u - m, b, 2 * u);
    s->cancel = makeButton(window, L"キャンセル", w - b - m, h - 2 * u - m, b, 2 * u);

    RECT page = {0, 0, 0, 0};
    if (tab) {
        GetClientRect(tab, &page);
        // FALSE turns the tab's client rectangle into its display area below the tab row, where
        // the pages are placed.
        SendMessageW(tab, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&page));
        s->infoText = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"",
                                      WS_CHILD | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL,
                                      page.left + m, page.top + m, page.right - page.left - 2 * m,
                                      page.bottom - page.top - 2 * m, tab, nullptr, GetModuleHandleW(nullptr), nullptr);
        _zurMswSetGuiFont(s->infoText);
        const int rect[4] = {page.left, page.top, page.right, page.bottom};
        _zurMswConfigVideoTab(s, rect);
        _zurMswConfigInputTab(s, rect);
    }

    wchar_t ini[260];
    zurMswConfigGetIniPath(ini);
    // onStart writes this key as 1, so saved settings are read only after a start; before that the
    // defaults apply. Profile section names compare without case, so "config" finds "Config".
    if (GetPrivateProfileIntW(L"config", L"default", 0, ini)) {
        _videoLoadSetting(s, ini);
        _inputLoadSetting(s, ini);
    } else {
        _zurMswVideoDefault(s);
        _zurMswInputDefault(s);
    }
    // With the window hidden, a start click is posted. It is handled once the run's message loop
    // begins, after the settings above are loaded, so they are saved and the window closes without
    // ever appearing.
    if (!s->show)
        PostMessageW(window, WM_COMMAND, MAKEWPARAM(0, BN_CLICKED), reinterpret_cast<LPARAM>(s->start));
    // A synthetic selection change shows the page of the current tab through the same path a
    // user's click takes.
    NMHDR change = {tab, 0, static_cast<UINT>(TCN_SELCHANGE)};
    SendMessageW(window, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&change));
    if (s->show) {
        ShowWindow(window, SW_SHOW);
        UpdateWindow(window);
    }
}

// Marks the file as holding settings, saves video and input, logs the platform report under a
// header and records success before closing. Closing any other way leaves the result at its
// initial error.
void onStart(HWND window, ZurMswConfigState* s)
{
    wchar_t ini[260];
    zurMswConfigGetIniPath(ini);
    WritePrivateProfileStringW(L"Config", L"default", L"1", ini);
    _videoSaveSetting(s, ini);
    _inputSaveSetting(s, ini);
    _zurMswPlatformReport(s, L"Configuration Lists.\r\n");
    zurReportText(ZUR_REPORT_INFO, s->report);
    s->result = ZUR_OK;
    PostMessageW(window, WM_CLOSE, 0, 0);
}

// The page labels and boxes that draw on the tab's themed background.
bool isPageStatic(ZurMswConfigState* s, void* control)
{
    // Each of the first two lists is searched only up to its first null entry. Pad labels are
    // checked one by one.
    void* video[] = {s->videoAdapterLabel, s->videoModeLabel, s->videoCheck[0], s->videoCheck[1], s->videoCheck[2]};
    for (void* c : video) {
        if (!c)
            break;
        if (c == control)
            return true;
    }
    for (void* c : {s->keyboardLabel, s->keyboardNote}) {
        if (!c)
            break;
        if (c == control)
            return true;
    }
    for (void* c : s->padLabel)
        if (c && c == control)
            return true;
    return false;
}

}  // namespace

// ---- start and stop of the module ------------------------------------------------------------------

void _zurMswConfigInit()
{
    HDC dc = CreateCompatibleDC(nullptr);
    if (dc) {
        HGDIOBJ previous = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
        static const wchar_t sample[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!?#$%&()[]<>";
        SIZE size = {0, 0};
        // The unit is the line height of the stock GUI font, taken from a mixed sample of letters,
        // digits and signs.
        if (GetTextExtentPoint32W(dc, sample, static_cast<int>(wcslen(sample)), &size))
            unit = size.cy;
        SelectObject(dc, previous);
        DeleteDC(dc);
    }
    WNDCLASSW wc = {};
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = reinterpret_cast<WNDPROC>(_zurMswConfigProc);
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = zurMswConfigClass;
    RegisterClassW(&wc);  // a second start finds it registered already
    // kernel32 is in every process: asked for by handle, never loaded by name.
    memoryStatusEx = entryPoint<ZurMemoryStatusExFunc>(GetModuleHandleW(L"kernel32.dll"), "GlobalMemoryStatusEx");
    // uxtheme is optional. Without it, both theme entry points stay null and the theme calls are
    // skipped.
    themeLibrary = static_cast<HMODULE>(_zurMswLoadSystemLibrary(L"uxtheme.dll"));
    enableThemeDialogTexture = entryPoint<EnableThemeDialogTextureFunc>(themeLibrary, "EnableThemeDialogTexture");
    isAppThemed = entryPoint<ZurIsAppThemedFunc>(themeLibrary, "IsAppThemed");
}

void _zurMswConfigExit()
{
    // The pointers are cleared before the library is freed, since two of them point into it.
    // kernel32 was never loaded here, so it is not freed.
    memoryStatusEx = nullptr;
    enableThemeDialogTexture = nullptr;
    isAppThemed = nullptr;
    if (themeLibrary)
        FreeLibrary(themeLibrary);
    themeLibrary = nullptr;
}

ZurMemoryStatusExFunc _zurMswMemoryStatusEx()
{
    return memoryStatusEx;
}

ZurIsAppThemedFunc _zurMswConfigIsAppThemed()
{
    return isAppThemed;
}

int _zurMswConfigUnit()
{
    return unit;
}

void _zurMswSetGuiFont(void* control)
{
    if (control)
        SendMessageW(handleOf(control), WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), TRUE);
}

// Null restores the message-box default. The previous function is returned so the caller can put
// it back.
ZurQuestionFunc zurSetQuestion(ZurQuestionFunc func)
{
    ZurQuestionFunc previous = question;
    question = func ? func : defaultQuestion;
    return previous;
}

ZurQuestionFunc zurGetQuestion()
{
    return question;
}

// A question function that declines every question without showing anything.
bool zurQuestionNo(void*, const wchar_t*, const wchar_t*, uint32_t)
{
    return false;
}

// ---- the class procedure and the run ---------------------------------------------------------------

intptr_t __stdcall _zurMswConfigProc(HWND__* window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    // The record is stored in the window on WM_CREATE. Messages that come earlier, such as
    // WM_NCCREATE, find no record and go to DefWindowProcW. The record lives on zurMswConfigRun's
    // stack, which destroys the window before returning.
    auto* record = reinterpret_cast<ZurMswConfigCreate*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_CREATE) {
        record = static_cast<ZurMswConfigCreate*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(record));
        if (enableThemeDialogTexture)
            enableThemeDialogTexture(window, ETDT_ENABLE);
        if (record && record->info && record->info->icon) {
            // info->icon is a resource id in the executable; the same icon serves both sizes.
            HICON icon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(record->info->icon));
            if (icon) {
                SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
                SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
            }
        }
    }
    // WM_CREATE is forwarded as well after this setup, so the handler's own creation code runs.
    if (record && record->handler)
        return record->handler(window, message, wParam, lParam, record->state);
    return DefWindowProcW(window, message, wParam, lParam);
}

// Runs the setup window on the calling thread until it closes. It returns ZUR_OK after a start,
// ZUR_E_IO when closed otherwise, ZUR_E_CREATE when the state or window cannot be made, and
// ZUR_E_ARGUMENT for a null info. With show 0 it saves and closes without showing the window.
ZurResult zurMswConfigRun(const ZurMswConfigInfo* info, int show)
{
    if (!info)
        return ZUR_E_ARGUMENT;
    // calloc zeroes the state, so every control handle starts null, which the page and show
    // functions test.
    auto* s = static_cast<ZurMswConfigState*>(zurCheckAlloc(std::calloc(1, sizeof(ZurMswConfigState))));
    if (!s)
        return ZUR_E_CREATE;
    s->result = ZUR_E_IO;
    s->instance = GetModuleHandleW(nullptr);
    s->info = info;
    s->show = show;
    // -1 marks tabs that onCreate does not insert.
    s->infoTab = s->videoTab = s->inputTab = -1;
    ZurMswConfigCreate record = {info, _zurMswConfigMain, s};

    // The client area is 30 units square. The outer frame is derived from it and centred on the
    // area SM_CXFULLSCREEN and SM_CYFULLSCREEN report.
    RECT frame = {0, 0, 30 * unit, 30 * unit};
    AdjustWindowRect(&frame, WS_CAPTION | WS_SYSMENU, FALSE);
    const int width = frame.right - frame.left, height = frame.bottom - frame.top;
    HWND window = CreateWindowExW(0, zurMswConfigClass, info->title ? info->title : L"",
                                  WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU,
                                  (GetSystemMetrics(SM_CXFULLSCREEN) - width) / 2,
                                  (GetSystemMetrics(SM_CYFULLSCREEN) - height) / 2, width, height, nullptr, nullptr,
                                  static_cast<HINSTANCE>(s->instance), &record);
    ZurResult result = ZUR_E_CREATE;
    if (window) {
        MSG msg;
        // Runs until the WM_QUIT posted on WM_CLOSE. GetMessageW's -1 error also ends the loop.
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        // The window is destroyed only after the loop, because WM_CLOSE is not passed on to
        // DefWindowProcW.
        DestroyWindow(window);
        result = s->result;
    }
    // Already done on WM_CLOSE; again for a loop that ended another way.
    _zurMswConfigInputExit(s);
    std::free(s);
    return result;
}

intptr_t _zurMswConfigMain(HWND__* window, uint32_t message, uintptr_t wParam, intptr_t lParam, void* state)
{
    ZurMswConfigState* s = stateOf(state);
    switch (message) {
    case WM_CREATE:
        onCreate(window, s);
        return 0;
    case WM_NOTIFY: {
        auto* header = reinterpret_cast<const NMHDR*>(lParam);
        if (header && header->hwndFrom == s->tab && header->code == static_cast<UINT>(TCN_SELCHANGE)) {
            showPage(s);
            return 0;
        }
        break;
    }
    case WM_COMMAND:
        // Buttons report their own handle in lParam, which is how start and cancel are told apart.
        if (lParam && reinterpret_cast<void*>(lParam) == s->start) {
            onStart(window, s);
            return 0;
        }
        if (lParam && reinterpret_cast<void*>(lParam) == s->cancel) {
            PostMessageW(window, WM_CLOSE, 0, 0);
            return 0;
        }
        break;
    case WM_CLOSE:
        // Hiding first removes the window at once, while destruction waits until the message loop
        // has ended.
        ShowWindow(window, SW_HIDE);
        PostQuitMessage(0);
        _zurMswConfigInputExit(s);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

intptr_t __stdcall _zurMswConfigTabProc(HWND__* window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    auto* s = reinterpret_cast<ZurMswConfigState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!s)
        return DefWindowProcW(window, message, wParam, lParam);
    auto previous = reinterpret_cast<WNDPROC>(s->tabProc);
    if (message == WM_COMMAND) {
        void* control = reinterpret_cast<void*>(lParam);
        uint32_t code = HIWORD(wParam);
        // Video commands are tried first, then input ones. Anything neither consumes goes to the
        // tab's original procedure.
        if (_zurMswConfigVideoCommand(s, code, control) || _zurMswConfigInputCommand(s, control))
            return 0;
    } else if (message == WM_CTLCOLORSTATIC && isPageStatic(s, reinterpret_cast<void*>(lParam))) {
        SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
        // When themed, 0 is returned. Otherwise the null brush paints no background, so the tab's
        // background shows behind the text.
        if (isAppThemed && isAppThemed())
            return 0;
        return reinterpret_cast<intptr_t>(GetStockObject(NULL_BRUSH));
    }
    return CallWindowProcW(previous, window, message, wParam, lParam);
}
