// The game's main window ("ZURVO_MSW_WINDOW_CLASS") and its per-frame message
// pump. The window has no system menu or close box: windowed, it draws and
// tracks a close button in its own caption and moves itself when dragged, so
// the frame loop never enters the system's modal loops. Closing only sets a
// flag that the application reads and clears. Main thread only.
#pragma once

#include <cstdint>

struct ZurVideoSetting;
struct ZurInputSetting;
struct ZurMswInput;
struct ZurMswVideo;

enum ZurMswWindowFlags : uint32_t {
    ZUR_WINDOW_NO_VIDEO = 1,  // the caller makes its own device
    ZUR_WINDOW_NO_INPUT = 2,  // no keyboard or pad objects
};

// Read only during creation.
struct ZurMswWindowInfo {
    uint32_t flags;
    uint16_t icon;  // resource identifier in the program; 0: none
    const wchar_t* title;
    ZurVideoSetting* video;  // null or not valid: a windowed 320 x 240 client
    ZurInputSetting* input;  // null: no input objects
};

// Owned by the caller from zurMswWindowCreate to zurMswWindowDestroy. The
// close-button rectangle is in window coordinates (from the window's top-left
// corner, caption included).
struct ZurMswWindow {
    void* window;
    bool windowed;
    bool active;
    bool closeRequested;  // set by a close request; the application clears it
    bool dragging;
    int32_t dragX, dragY;  // last cursor position seen while dragging (screen)
    bool closePressed;
    int32_t closeLeft, closeTop, closeRight, closeBottom;
    void* theme;          // theme of the class "WINDOW", or null
    int32_t closeDrawn;   // -1 nothing yet, 0 disabled, 1 normal, 2 hot, 3 pressed
    bool activityDrawn;
    ZurMswVideo* video;
    ZurMswInput* keyboard;
    ZurMswInput* pads[4];
};

// Registers the class and loads the themed-drawing entry points from the
// system folder's uxtheme.dll; the exit step forgets and unloads them. The
// class stays registered.
void _zurMswWindowInit();
void _zurMswWindowExit();

// Null after reporting "ウインドウの作成に失敗しました。" when the window or
// its video device cannot be made.
ZurMswWindow* zurMswWindowCreate(const ZurMswWindowInfo* info);
void zurMswWindowDestroy(ZurMswWindow* window);
// Takes what is queued (a WM_QUIT is dropped), never waits; follows a drag
// and a held close button. A fatal report raised inside the window procedure
// is thrown from here once the system's dispatch has returned.
void zurMswWindowUpdate(ZurMswWindow* window);

// The four themed-drawing entry points, in the shapes of IsAppThemed,
// OpenThemeData, CloseThemeData and DrawThemeBackground (rects are RECTs).
struct ZurThemeApi {
    int(__stdcall* isAppThemed)();
    void*(__stdcall* openThemeData)(void* window, const wchar_t* classes);
    long(__stdcall* closeThemeData)(void* theme);
    long(__stdcall* drawThemeBackground)(void* theme, void* dc, int part, int state, const void* rect,
                                         const void* clip);
};
// Tests put recorders in their place (Wine's desktop is not themed); returns
// the previous set.
ZurThemeApi _zurMswSetThemeApi(const ZurThemeApi& api);

// The shape of DrawFrameControl (rect is a RECT); the classic close button is
// drawn through it. Tests put a recorder in its place; null puts the system's
// back. Returns the previous one.
typedef int(__stdcall* ZurFrameControlDraw)(void* dc, void* rect, unsigned type, unsigned state);
ZurFrameControlDraw _zurMswSetFrameControlDraw(ZurFrameControlDraw draw);

void _zurMswWindowLayout(ZurMswWindow* window);
// state: 0 disabled, 1 normal, 2 hot, 3 pressed; negative redraws the last.
void _zurMswWindowDrawClose(ZurMswWindow* window, int state);
bool _zurMswWindowHitClose(ZurMswWindow* window, int x, int y);
