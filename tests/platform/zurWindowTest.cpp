/*
 * Drives the platform main window through real Win32 messages. It covers size, style and centring
 * taken from the video setting, optional input and video objects, close requests and the message
 * pump. It also covers the custom close button's hit test, press handling and themed or classic
 * drawing, window dragging, and keyboard reading in the foreground. SetUp swaps the theme calls
 * for recorders of themed draws, and one test wraps the classic frame-control draw so its
 * arguments are recorded while it still draws. Tests read and set fields of the ZurMswWindow
 * record directly and call zurMswWindowUpdate to pump messages and advance cursor-driven state.
 */
#include "platform/zurWindow.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "PlatformTestUtil.h"
#include "platform/zurConfig.h"
#include "platform/zurInput.h"
#include "platform/zurReport.h"
#include "tests/support/WindowDriver.h"

namespace {

// Class name that OwnMainWindowExists matches to find the main window.
const wchar_t* const WINDOW_CLASS = L"ZURVO_MSW_WINDOW_CLASS";

// Whether this process still has a top-level window of the main window's
// class. Other programs under the same Wine server share the window list,
// so a plain FindWindow could see their windows.
bool OwnMainWindowExists()
{
    struct Search {
        DWORD process;
        bool found;
    } search{GetCurrentProcessId(), false};
    // The callback returns FALSE once a match is found, which ends the enumeration early.
    EnumWindows(
        [](HWND hwnd, LPARAM param) -> BOOL {
            auto* s = reinterpret_cast<Search*>(param);
            DWORD owner = 0;
            GetWindowThreadProcessId(hwnd, &owner);
            wchar_t name[64];
            // A window of another process is ignored even when its class name matches.
            if (owner == s->process && GetClassNameW(hwnd, name, 64) && lstrcmpW(name, WINDOW_CLASS) == 0)
                s->found = true;
            return !s->found;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}
// Sent as the SC_DEFAULT system command in the close-request cases.
constexpr WPARAM SC_DEFAULT_COMMAND = 0xF160;

// ---- themed-drawing recorders ----------------------------------------------------------------

BOOL themed = FALSE;
// When set, recordDraw throws out of the window procedure, to test an exception crossing
// zurMswWindowUpdate.
bool throwOnDraw = false;
std::vector<std::pair<int, int>> draws;  // part and state id
int opens = 0;
// A fixed non-null marker handed out as the theme handle. recordDraw keeps only calls made with
// it.
void* const THEME = reinterpret_cast<void*>(0x7E3E);

// Returns the themed switch set by the test, so WM_THEMECHANGED picks themed or classic drawing.
int __stdcall recordIsAppThemed()
{
    return themed;
}
void* __stdcall recordOpenTheme(void*, const wchar_t* classes)
{
    ++opens;
    // Only the WINDOW class list receives the marker, so a themed draw is recorded only if the
    // window opened the theme for that class.
    return std::wstring(classes) == L"WINDOW" ? THEME : nullptr;
}
long __stdcall recordCloseTheme(void*)
{
    return 0;
}
long __stdcall recordDraw(void* theme, void*, int part, int state, const void*, const void*)
{
    if (throwOnDraw)
        throw std::runtime_error("abort inside the window procedure");
    if (theme == THEME)
        draws.emplace_back(part, state);
    return 0;
}

// ---- classic-drawing recorder ------------------------------------------------------------------

struct FrameControl {
    HWND window;  // of the device context
    RECT rect;
    unsigned type, state;
};
std::vector<FrameControl> frameControls;
// The drawing function saved when the recorder is installed. recordFrameControl forwards to it, so
// the button is still really drawn.
ZurFrameControlDraw systemFrameControl;

int __stdcall recordFrameControl(void* dc, void* rect, unsigned type, unsigned state)
{
    // The window is taken from the device context to check that the drawing goes to the main
    // window's DC.
    frameControls.push_back({WindowFromDC(static_cast<HDC>(dc)), *static_cast<RECT*>(rect), type, state});
    return systemFrameControl(dc, rect, type, state);
}

class ZurWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        themed = FALSE;
        throwOnDraw = false;
        draws.clear();
        opens = 0;
        // _zurMswSetThemeApi returns the previous table, which TearDown puts back.
        previousTheme_ = _zurMswSetThemeApi({recordIsAppThemed, recordOpenTheme, recordCloseTheme, recordDraw});
    }
    void TearDown() override
    {
        zurMswWindowDestroy(window_);
        _zurMswSetThemeApi(previousTheme_);
        // Cleared after every test because ClassicCloseButtonDrawsAFrameControl installs a
        // recorder.
        _zurMswSetFrameControlDraw(nullptr);
    }
    // The default flags keep the Direct3D device out. The video setting still decides size and
    // mode, and tests pass 0 to get a device.
    ZurMswWindow* make(ZurVideoSetting* video, uint32_t flags = ZUR_WINDOW_NO_VIDEO, ZurInputSetting* input = nullptr)
    {
        ZurMswWindowInfo info = {flags, 0, L"window test", video, input};
        window_ = zurMswWindowCreate(&info);
        return window_;
    }
    // The native handle is kept in the record's window field as an untyped pointer.
    HWND hwnd() const { return static_cast<HWND>(window_->window); }
    // SendMessageW runs the window procedure before it returns, so effects can be checked right
    // after.
    LRESULT send(UINT message, WPARAM wParam = 0, LPARAM lParam = 0)
    {
        return SendMessageW(hwnd(), message, wParam, lParam);
    }
    // A point of the window (window coordinates) in screen coordinates.
    POINT screen(int x, int y) const
    {
        RECT r;
        GetWindowRect(hwnd(), &r);
        return {r.left + x, r.top + y};
    }

    qvtest::MswSession session_{L"window"};
    ZurMswWindow* window_ = nullptr;
    ZurThemeApi previousTheme_;
};

ZurVideoSetting setting(uint32_t flags, int colorIndex, int width, int height)
{
    return ZurVideoSetting{flags, 0, colorIndex, width, height, 0};
}

TEST_F(ZurWindow, SizeAndModeFollowTheSetting)
{
    struct Case {
        const char* name;
        bool hasSetting;
        ZurVideoSetting video;
        bool windowed;
        int width, height;
    };
    // Without a valid setting the window is windowed with a 320x240 client. With a valid setting,
    // colour index 0 gives a full-screen popup and 2 a captioned window of the given size.
    const Case cases[] = {
        {"no setting", false, {}, true, 320, 240},
        {"not valid", true, setting(0, 2, 800, 600), true, 320, 240},
        {"windowed 800x600", true, setting(ZUR_VIDEO_VALID, 2, 800, 600), true, 800, 600},
        {"full screen 800x600", true, setting(ZUR_VIDEO_VALID, 0, 800, 600), false, 800, 600},
    };
    // Cases are copied so that make can take a non-const pointer to the video setting.
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(make(c.hasSetting ? &c.video : nullptr), nullptr);
        EXPECT_EQ(window_->windowed, c.windowed);
        RECT client, outer;
        GetClientRect(hwnd(), &client);
        GetWindowRect(hwnd(), &outer);
        EXPECT_EQ(client.right, c.width);
        EXPECT_EQ(client.bottom, c.height);
        int w = outer.right - outer.left, h = outer.bottom - outer.top;
        // The outer rectangle is centred with integer division. For example, if SM_CXFULLSCREEN is
        // 1024 and the outer width is 806, left is (1024 - 806) / 2 = 109.
        EXPECT_EQ(outer.left, (GetSystemMetrics(SM_CXFULLSCREEN) - w) / 2);
        EXPECT_EQ(outer.top, (GetSystemMetrics(SM_CYFULLSCREEN) - h) / 2);
        LONG_PTR style = GetWindowLongPtrW(hwnd(), GWL_STYLE);
        LONG_PTR exStyle = GetWindowLongPtrW(hwnd(), GWL_EXSTYLE);
        EXPECT_EQ((style & WS_POPUP) != 0, !c.windowed);
        EXPECT_EQ((style & WS_CAPTION) == WS_CAPTION, c.windowed);
        // The style has no system menu, no sizing border and no minimise or maximise box, in
        // either mode.
        EXPECT_EQ(style & (WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX), 0);
        EXPECT_EQ((exStyle & WS_EX_TOPMOST) != 0, !c.windowed);
        EXPECT_TRUE(IsWindowVisible(hwnd()));
        // The record sits in the pointer-sized user data.
        EXPECT_EQ(GetWindowLongPtrW(hwnd(), GWLP_USERDATA), reinterpret_cast<LONG_PTR>(window_));
        zurMswWindowDestroy(window_);
        window_ = nullptr;
    }
    // After every destroy, no main window of this process is left.
    EXPECT_FALSE(OwnMainWindowExists());
}

TEST_F(ZurWindow, InputObjectsUnlessTheFlagSaysNo)
{
    ZurInputSetting input = {};
    input.keys[0] = 0x2C;
    // With ZUR_WINDOW_NO_INPUT, the keyboard and every pad stay null even though a key setting is
    // given.
    ASSERT_NE(make(nullptr, ZUR_WINDOW_NO_VIDEO | ZUR_WINDOW_NO_INPUT, &input), nullptr);
    EXPECT_EQ(window_->keyboard, nullptr);
    for (ZurMswInput* pad : window_->pads)
        EXPECT_EQ(pad, nullptr);
    // The window works without them.
    send(WM_CLOSE);
    // Close handling must work without any input object.
    zurMswWindowUpdate(window_);
    EXPECT_TRUE(window_->closeRequested);
    zurMswWindowDestroy(window_);
    window_ = nullptr;

    ASSERT_NE(make(nullptr, ZUR_WINDOW_NO_VIDEO, &input), nullptr);
    EXPECT_NE(window_->keyboard, nullptr);
}

TEST_F(ZurWindow, VideoDeviceWhenTheFlagAllows)
{
    ZurVideoSetting video = setting(ZUR_VIDEO_VALID | ZUR_VIDEO_NO_FLIP, 2, 320, 240);
    {
        qvtest::ReportCapture reports(qvtest::ReportCapture::Errors::Record);
        // Flags 0 allow the video device, so the info reports come from zurMswVideoCreate.
        ASSERT_NE(make(&video, 0), nullptr);
        EXPECT_NE(window_->video, nullptr);
        std::vector<std::wstring> infos = reports.texts(ZUR_REPORT_INFO);
        ASSERT_FALSE(infos.empty());
        EXPECT_EQ(infos.front(), L"Direct3Dデバイスを作成しました。");
        EXPECT_TRUE(reports.has(L"Flip: Immidiate"));
        EXPECT_TRUE(reports.has(L"Res: 320x240 (Windowed)"));
    }
    zurMswWindowDestroy(window_);
    window_ = nullptr;
    {
        // Without Direct3D the whole window creation fails. It logs its own info line after the
        // video warning and leaves no window behind.
        qvtest::FakeDirect3DScope none(nullptr);
        qvtest::ReportCapture reports(qvtest::ReportCapture::Errors::Record);
        EXPECT_EQ(make(&video, 0), nullptr);
        EXPECT_EQ(reports.texts(ZUR_REPORT_WARNING),
                  std::vector<std::wstring>{L"Warning: [zurMswVideoCreate] 有効なDirect3D9が見つかりません"});
        EXPECT_EQ(reports.texts(ZUR_REPORT_INFO), std::vector<std::wstring>{L"ウインドウの作成に失敗しました。"});
        EXPECT_FALSE(OwnMainWindowExists());
    }
}

TEST_F(ZurWindow, CloseRequestsOnlySetTheFlag)
{
    struct Case {
        const char* name;
        UINT message;
        WPARAM wParam;
        bool closes;
    };
    // Only WM_CLOSE, SC_CLOSE and SC_DEFAULT set closeRequested. The other commands are swallowed
    // and must leave the window existing, shown, and neither minimised nor maximised.
    const Case cases[] = {
        {"WM_CLOSE", WM_CLOSE, 0, true},
        {"Alt+F4", WM_SYSCOMMAND, SC_CLOSE, true},
        {"SC_DEFAULT", WM_SYSCOMMAND, SC_DEFAULT_COMMAND, true},
        {"keyboard menu", WM_SYSCOMMAND, SC_KEYMENU, false},
        {"screen saver", WM_SYSCOMMAND, SC_SCREENSAVE, false},
        {"monitor power", WM_SYSCOMMAND, SC_MONITORPOWER, false},
        {"minimise", WM_SYSCOMMAND, SC_MINIMIZE, false},
        {"maximise", WM_SYSCOMMAND, SC_MAXIMIZE, false},
    };
    ZurVideoSetting video = setting(ZUR_VIDEO_VALID, 2, 640, 480);
    ASSERT_NE(make(&video), nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window_->closeRequested = false;
        // Each command returns 0, meaning the procedure handled it itself.
        EXPECT_EQ(send(c.message, c.wParam), 0);
        // The flag is read after an update, which also processes anything the message left queued.
        zurMswWindowUpdate(window_);
        EXPECT_EQ(window_->closeRequested, c.closes);
        EXPECT_TRUE(IsWindow(hwnd()));
        EXPECT_TRUE(IsWindowVisible(hwnd()));
        EXPECT_FALSE(IsIconic(hwnd()));
        EXPECT_FALSE(IsZoomed(hwnd()));
    }
}

TEST_F(ZurWindow, PumpDropsQuitAndNeverWaits)
{
    ASSERT_NE(make(nullptr), nullptr);
    // The quit message posted before WM_CLOSE is consumed along with it, leaving the queue empty.
    PostQuitMessage(3);
    PostMessageW(hwnd(), WM_CLOSE, 0, 0);
    zurMswWindowUpdate(window_);
    MSG message;
    EXPECT_FALSE(PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_TRUE(window_->closeRequested);
    zurMswWindowUpdate(window_);  // an empty queue returns at once
}

// Screen rectangle of the close button by the layout rule, classic or themed.
RECT closeRect(ZurMswWindow* w, bool isThemed)
{
    RECT r;
    GetWindowRect(static_cast<HWND>(w->window), &r);
    int width = r.right - r.left;
    int frameX = GetSystemMetrics(SM_CXDLGFRAME), frameY = GetSystemMetrics(SM_CYDLGFRAME);
    int edgeX = GetSystemMetrics(SM_CXEDGE), edgeY = GetSystemMetrics(SM_CYEDGE);
    int buttonX = GetSystemMetrics(SM_CXSIZE), buttonY = GetSystemMetrics(SM_CYSIZE);
    RECT out;
    // Classic layout: the button is SM_CXSIZE minus one edge wide, next to the dialog frame.
    // Themed layout: it starts one edge further right and is two edges narrower. For example, with
    // width 646, button 18, frame 3 and edge 2, classic spans 625 to 641 and themed 627 to 641.
    // The height is SM_CYSIZE minus two edges, starting at frame plus edge.
    out.top = frameY + edgeY;
    out.bottom = out.top - 2 * edgeY + buttonY;
    out.left = isThemed ? width - buttonX - frameX + edgeX : width - buttonX - frameX;
    out.right = isThemed ? out.left - 2 * edgeX + buttonX : out.left - edgeX + buttonX;
    // Window-relative values are moved into screen coordinates, which WM_NCHITTEST takes.
    OffsetRect(&out, r.left, r.top);
    return out;
}

TEST_F(ZurWindow, HitTestFindsTheCloseButton)
{
    ZurVideoSetting video = setting(ZUR_VIDEO_VALID, 2, 640, 480);
    ASSERT_NE(make(&video), nullptr);
    for (BOOL isThemed : {FALSE, TRUE}) {
        SCOPED_TRACE(isThemed ? "themed" : "classic");
        themed = isThemed;
        // WM_THEMECHANGED makes the window ask recordIsAppThemed again and open or drop its theme.
        send(WM_THEMECHANGED);
        EXPECT_EQ(window_->theme != nullptr, bool(isThemed));
        RECT r = closeRect(window_, isThemed);
        struct Case {
            int x, y;
            bool inside;
        };
        // The cases are both inner corners, one pixel past each edge (right and bottom are
        // exclusive), and a point far below in the client area.
        const Case cases[] = {
            {r.left, r.top, true},       {r.right - 1, r.bottom - 1, true}, {r.left - 1, r.top, false},
            {r.right, r.top, false},     {r.left, r.top - 1, false},        {r.left, r.bottom, false},
            {r.left + 10, r.top + 200, false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
            LRESULT hit = send(WM_NCHITTEST, 0, MAKELPARAM(c.x, c.y));
            EXPECT_EQ(hit == HTCLOSE, c.inside);
        }
    }
}

TEST_F(ZurWindow, CloseButtonClosesOnlyWhenReleasedOverIt)
{
    ZurVideoSetting video = setting(ZUR_VIDEO_VALID, 2, 640, 480);
    ASSERT_NE(make(&video), nullptr);
    // Sent to settle the classic layout, since themed is FALSE after SetUp.
    send(WM_THEMECHANGED);
    RECT r = closeRect(window_, false);
    POINT inside = {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    POINT outside = {r.left - 40, r.top + 100};
    struct Case {
        const char* name;
        POINT release;
        UINT ending;
        bool closes;
    };
    const Case cases[] = {
        {"released outside", outside, WM_LBUTTONUP, false},
        {"released over it", inside, WM_LBUTTONUP, true},
        {"cancelled over it", inside, WM_CANCELMODE, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window_->closeRequested = false;
        // A press on the button returns 1, sets closePressed and captures the mouse, so a release
        // is seen even outside the window.
        EXPECT_EQ(send(WM_NCLBUTTONDOWN, HTCLOSE, MAKELPARAM(inside.x, inside.y)), 1);
        EXPECT_TRUE(window_->closePressed);
        EXPECT_EQ(GetCapture(), hwnd());
        ASSERT_TRUE(SetCursorPos(c.release.x, c.release.y));
        zurMswWindowUpdate(window_);
        // closeDrawn is the state the last update drew: 3 while the held cursor is over the
        // button, and 1 once it has left.
        EXPECT_EQ(window_->closeDrawn, c.release.x == inside.x ? 3 : 1);
        // A release and WM_CANCELMODE both end the press and release the capture. Only a release
        // over the button requests a close.
        send(c.ending);
        EXPECT_FALSE(window_->closePressed);
        EXPECT_EQ(GetCapture(), nullptr);
        zurMswWindowUpdate(window_);
        zurMswWindowUpdate(window_);
        EXPECT_EQ(window_->closeRequested, c.closes);
    }
}

TEST_F(ZurWindow, DragFollowsTheCursor)
{
    ZurVideoSetting video = setting(ZUR_VIDEO_VALID, 2, 320, 240);
    ASSERT_NE(make(&video), nullptr);
    RECT before;
    GetWindowRect(hwnd(), &before);
    // SC_MOVE starts a drag anchored at the cursor. Later updates move the window by the total
    // cursor offset from that anchor, here (225 - 200, 180 - 150) = (25, 30), not by the sum of
    // the steps.
    ASSERT_TRUE(SetCursorPos(200, 150));
    EXPECT_EQ(send(WM_SYSCOMMAND, SC_MOVE), 0);
    EXPECT_TRUE(window_->dragging);
    ASSERT_TRUE(SetCursorPos(230, 170));
    zurMswWindowUpdate(window_);
    ASSERT_TRUE(SetCursorPos(225, 180));
    zurMswWindowUpdate(window_);
    RECT after;
    GetWindowRect(hwnd(), &after);
    EXPECT_EQ(after.left - before.left, 25);
    EXPECT_EQ(after.top - before.top, 30);
    // Dragging moves the window without resizing it.
    EXPECT_EQ(after.right - after.left, before.right - before.left);
    // After WM_CANCELMODE, cursor movement no longer moves the window.
    send(WM_CANCELMODE);
    EXPECT_FALSE(window_->dragging);
    ASSERT_TRUE(SetCursorPos(100, 100));
    zurMswWindowUpdate(window_);
    RECT still;
    GetWindowRect(hwnd(), &still);
    EXPECT_EQ(still.left, after.left);
    EXPECT_EQ(still.top, after.top);
}

TEST_F(ZurWindow, ThemedCloseButtonStates)
{
    themed = TRUE;
    ZurVideoSetting video = setting(ZUR_VIDEO_VALID, 2, 320, 240);
    ASSERT_NE(make(&video), nullptr);
    ASSERT_EQ(window_->theme, THEME);
    struct Case {
        bool active;
        int state;
        int id;  // -1: nothing drawn
    };
    // The cases run in order and each depends on the one before. id is the themed state drawn with
    // part 18. For an active window, states 1 to 3 give ids 1 to 3 and state 0 gives 4. For an
    // inactive window, states 0 to 3 give 4 to 7. Repeating the last state with the same activity
    // draws nothing, a change of activity redraws, and -1 redraws the last state, here 3.
    const Case cases[] = {
        {true, 2, 2},  {true, 2, -1},  {true, 3, 3},  {true, 1, 1},  {true, 0, 4},
        {false, 0, 4}, {false, 1, 5}, {false, 2, 6}, {false, 3, 7}, {false, 3, -1}, {true, -1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "active " << c.active << " state " << c.state);
        draws.clear();
        window_->active = c.active;
        _zurMswWindowDrawClose(window_, c.state);
        if (c.id < 0)
            EXPECT_TRUE(draws.empty());
        else
            EXPECT_EQ(draws, (std::vector<std::pair<int, int>>{{18, c.id}}));
    }
    // Classic desktops draw with DrawFrameControl: no themed call.
    themed = FALSE;
    send(WM_THEMECHANGED);
    EXPECT_EQ(window_->theme, nullptr);
    draws.clear();
    _zurMswWindowDrawClose(window_, 2);
    EXPECT_TRUE(draws.empty());
}

TEST_F(ZurWindow, ClassicCloseButtonDrawsAFrameControl)
{
    ZurVideoSetting video = setting(ZUR_VIDEO_VALID, 2, 320, 240);
    ASSERT_NE(make(&video), nullptr);
    ASSERT_EQ(window_->theme, nullptr);
    // The recorder forwards every call to the function returned here.
    systemFrameControl = _zurMswSetFrameControlDraw(recordFrameControl);
    RECT r = closeRect(window_, false);
    RECT origin;
    GetWindowRect(hwnd(), &origin);
    RECT inWindow = r;
    // The frame control is drawn in window coordinates, so the expected rectangle is the screen
    // rectangle moved back by the window origin.
    OffsetRect(&inWindow, -origin.left, -origin.top);
    POINT inside = {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    POINT outside = {r.left - 40, r.top + 100};
    draws.clear();
    EXPECT_EQ(send(WM_NCLBUTTONDOWN, HTCLOSE, MAKELPARAM(inside.x, inside.y)), 1);
    struct Case {
        const char* name;
        POINT cursor;
        unsigned state;
    };
    // While the press is held, the button is drawn pushed whenever the cursor is over it and plain
    // when it is outside.
    const Case cases[] = {
        {"held over it", inside, DFCS_CAPTIONCLOSE | DFCS_PUSHED},
        {"held outside", outside, DFCS_CAPTIONCLOSE},
        {"held over it again", inside, DFCS_CAPTIONCLOSE | DFCS_PUSHED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        frameControls.clear();
        ASSERT_TRUE(SetCursorPos(c.cursor.x, c.cursor.y));
        zurMswWindowUpdate(window_);
        ASSERT_FALSE(frameControls.empty());
        for (const FrameControl& f : frameControls) {
            EXPECT_EQ(f.window, hwnd());
            EXPECT_TRUE(EqualRect(&f.rect, &inWindow))
                << f.rect.left << "," << f.rect.top << "," << f.rect.right << "," << f.rect.bottom;
            EXPECT_EQ(f.type, unsigned(DFC_CAPTION));
        }
        EXPECT_EQ(frameControls.back().state, c.state);
    }
    frameControls.clear();
    send(WM_NCMOUSEMOVE, HTCLOSE, MAKELPARAM(inside.x, inside.y));  // a press held: no hot redraw
    EXPECT_TRUE(frameControls.empty());
    // The release ends the press, so the next move over the button draws exactly one hot frame.
    send(WM_LBUTTONUP);
    send(WM_NCMOUSEMOVE, HTCLOSE, MAKELPARAM(inside.x, inside.y));
    ASSERT_EQ(frameControls.size(), 1u);
    EXPECT_EQ(frameControls.back().state, unsigned(DFCS_CAPTIONCLOSE | DFCS_HOT));
    EXPECT_TRUE(draws.empty());  // never the themed path
}

TEST_F(ZurWindow, AbortInsideTheProcedureWaitsForTheDispatchToReturn)
{
    // Themed, so that the activation redraw goes through recordDraw, which throws.
    themed = TRUE;
    ZurVideoSetting video = setting(ZUR_VIDEO_VALID, 2, 320, 240);
    ASSERT_NE(make(&video), nullptr);
    throwOnDraw = true;
    PostMessageW(hwnd(), WM_NCACTIVATE, TRUE, 0);
    // The exception must pass out of zurMswWindowUpdate, and the next update must run normally
    // once throwing is switched off.
    EXPECT_THROW(zurMswWindowUpdate(window_), std::runtime_error);
    throwOnDraw = false;
    zurMswWindowUpdate(window_);  // nothing left over
}

// Updates the keyboard object and reads its first configured key. In the checks below, 1.0 means
// pressed and 0.0 released.
float keyValue(ZurMswWindow* w)
{
    zurMswInputUpdate(w->keyboard);
    return zurMswInputGetValue(w->keyboard, 0);
}

TEST_F(ZurWindow, KeyboardReadsKeysWhileInTheForeground)
{
    ZurInputSetting input = {};
    input.keys[0] = 0x2C;  // Z
    ZurVideoSetting video = setting(ZUR_VIDEO_VALID, 2, 320, 240);
    // ZUR_WINDOW_NO_VIDEO keeps the device out while the input objects are still made.
    ASSERT_NE(make(&video, ZUR_WINDOW_NO_VIDEO, &input), nullptr);
    ASSERT_NE(window_->keyboard, nullptr);
    SetForegroundWindow(hwnd());
    // The update lets activation messages be processed before the foreground is checked.
    zurMswWindowUpdate(window_);
    ASSERT_EQ(GetForegroundWindow(), hwnd());
    EXPECT_EQ(keyValue(window_), 0.0f);
    // A false second argument presses the key and true releases it, as the values read after each
    // call show.
    qvtest::sendScanCode(0x2C, false);
    zurMswWindowUpdate(window_);
    EXPECT_EQ(keyValue(window_), 1.0f);
    qvtest::sendScanCode(0x2C, true);
    zurMswWindowUpdate(window_);
    EXPECT_EQ(keyValue(window_), 0.0f);

    qvtest::sendScanCode(0x2C, false);
    zurMswWindowUpdate(window_);
    EXPECT_EQ(keyValue(window_), 1.0f);
    HWND other = CreateWindowExW(0, L"STATIC", L"other", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr,
                                 nullptr, nullptr);
    // After losing the foreground, the held key reads as released even though no key-up has been
    // sent.
    SetForegroundWindow(other);
    zurMswWindowUpdate(window_);
    EXPECT_EQ(keyValue(window_), 0.0f);
    // The key is released afterwards so that it does not stay down for later tests.
    qvtest::sendScanCode(0x2C, true);
    DestroyWindow(other);
}

}  // namespace
