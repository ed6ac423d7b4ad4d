// Setup description, the video and input settings records and their load and
// save through the settings file (Windows profile functions, section "Config").
// The settings file is "//<localappdata>/" + program name + ".ini".
#pragma once

#include <cstdint>

#include "platform/zurCore.h"

struct IDirectInputDevice8W;
struct HWND__;  // a window handle

// ---- video -------------------------------------------------------------------------------------

// colorIndex: 0 full screen 32-bit, 1 full screen 16-bit, 2 windowed with the
// desktop's format. The flag travels with the mode; this layer ignores it.
struct ZurDisplayMode {
    int32_t colorIndex;
    int32_t width;
    int32_t height;
    uint32_t flag;
};

enum ZurVideoFlags : uint32_t {
    ZUR_VIDEO_VALID = 1,
    ZUR_VIDEO_COMPRESS = 2,
    ZUR_VIDEO_NO_FLIP = 4,
    ZUR_VIDEO_COMPATIBLE = 8,
};

struct ZurVideoSetting {
    uint32_t flags;
    uint32_t adapter;  // Direct3D 9 adapter ordinal
    int32_t colorIndex;
    int32_t width;
    int32_t height;
    uint32_t modeFlag;
};

// ---- input -------------------------------------------------------------------------------------

enum ZurKeyLayoutFlags : uint32_t {
    ZUR_KEY_OPTIONAL = 1,
    ZUR_KEY_DIRECTION = 2,
    ZUR_KEY_ANALOG = 4,
};

struct ZurKeyLayoutButton {
    const wchar_t* name;
    uint32_t flags;
    uint32_t defaultKey;  // keyboard scan code
};

struct ZurKeyLayout {
    const wchar_t* name;
    const ZurKeyLayoutButton* buttons;
    uint32_t buttonCount;  // 0 to 16
};

// 169 words. Pad button codes: 0 none, 1 to 12 stick directions, 13 to 28 hat
// directions, 29 to 60 pad buttons 0 to 31. Flag bit 0: analog. An instance
// GUID is kept as its 16 bytes read as four little-endian words.
struct ZurInputSetting {
    uint32_t keyLayout;
    uint32_t keys[16];
    uint32_t padEnable[4];  // bit 0: the pad is used
    uint32_t padInstance[4][4];
    uint32_t padLayout[4];
    uint32_t padButtons[4][16];
    uint32_t padFlags[4][16];
};

// ---- the setup description and state -----------------------------------------------------------

struct ZurMswConfigInfo {
    uint16_t icon;
    const wchar_t* title;
    const wchar_t* information;
    ZurVideoSetting* video;  // null: no video page
    const ZurDisplayMode* modes;
    uint32_t modeCount;
    uint32_t minTextureSize;  // 0 skips the texture-size test
    ZurInputSetting* input;   // null: no controller page
    const ZurKeyLayout* layouts;
    uint32_t layoutCount;
    uint32_t padCount;  // 0 to 4
};

// One attached game controller, listed once per setup run.
struct ZurMswPadDevice {
    ZurListNode link;
    uint32_t instance[4];  // instance GUID as four little-endian words
    wchar_t productName[260];
    IDirectInputDevice8W* device;
    uint32_t total;  // usable elements
    uint8_t axisAvailable[12];
    int32_t axisLow[12];
    int32_t axisHigh[12];
    uint8_t hatAvailable[16];
    uint8_t buttonAvailable[32];
    uint8_t state[80];  // last device state read by the capture window
};

// Bounds of the records: a description from the game's configuration
// script is clamped to them before any layout, button or pad is indexed.
uint32_t _zurMswLayoutsOf(const ZurMswConfigInfo* info);
uint32_t _zurMswButtonsOf(const ZurKeyLayout& layout);
uint32_t _zurMswPadsOf(const ZurMswConfigInfo* info);

// A setup window's handler: window, message, wParam, lParam, handler state.
typedef intptr_t (*ZurMswConfigHandler)(HWND__* window, uint32_t message, uintptr_t wParam, intptr_t lParam,
                                        void* state);

// Handed to every setup window as its creation parameter and kept in the
// window's pointer-sized user data for the window's life.
struct ZurMswConfigCreate {
    const ZurMswConfigInfo* info;
    ZurMswConfigHandler handler;
    void* state;
};

// One setup run's state (lives on the run's stack). Window handles are kept
// as void* so that this header needs no Windows headers.
struct ZurMswConfigState {
    ZurResult result;
    void* instance;
    const ZurMswConfigInfo* info;
    int show;
    IDirectInputDevice8W* keyboard;  // the setup window's own keyboard device
    ZurList pads;                    // ZurMswPadDevice records
    void* window;
    void* tab;
    intptr_t tabProc;  // the tab control's own window procedure
    void* start;
    void* cancel;
    int infoTab;  // -1: no such tab
    void* infoText;
    wchar_t report[4096];  // the environment report, built on demand
    int videoTab;
    // Labels "使用するビデオカード" and "使用する解像度", the adapter and
    // resolution lists, the three option boxes.
    void* videoAdapterLabel;
    void* videoAdapter;
    void* videoModeLabel;
    void* videoMode;
    void* videoCheck[3];  // compress, no flip, compatible
    int inputTab;
    void* keyboardLabel;
    void* keyboardNote;
    void* keyboardButton;
    void* padLabel[4];
    void* padName[4];
    void* padButton[4];
};

// The layout unit u: the height of a line of text in the default GUI font,
// measured by _zurMswConfigInit (0 before). m = u / 2 is the margin.
int _zurMswConfigUnit();
// Sends WM_SETFONT with the stock default GUI font, redraw on.
void _zurMswSetGuiFont(void* control);
// The class procedure of every setup window, the main setup window's
// handler and the procedure put in front of the tab control.
intptr_t __stdcall _zurMswConfigProc(HWND__* window, uint32_t message, uintptr_t wParam, intptr_t lParam);
intptr_t _zurMswConfigMain(HWND__* window, uint32_t message, uintptr_t wParam, intptr_t lParam, void* state);
intptr_t __stdcall _zurMswConfigTabProc(HWND__* window, uint32_t message, uintptr_t wParam, intptr_t lParam);
// The setup windows' class.
extern const wchar_t* const zurMswConfigClass;
// uxtheme's IsAppThemed, null when the system has no themes.
typedef int(__stdcall* ZurIsAppThemedFunc)();
ZurIsAppThemedFunc _zurMswConfigIsAppThemed();

// Asks a Yes/No question (MessageBoxW's MB_YESNO with the given icon
// flags); true for Yes. The setup windows ask through the installed one.
typedef bool (*ZurQuestionFunc)(void* owner, const wchar_t* text, const wchar_t* caption, uint32_t style);
// Null installs the default, a modal MessageBoxW. Returns the previous one.
ZurQuestionFunc zurSetQuestion(ZurQuestionFunc func);
ZurQuestionFunc zurGetQuestion();
// For headless runs: shows nothing and answers No.
bool zurQuestionNo(void* owner, const wchar_t* text, const wchar_t* caption, uint32_t style);

// Start and stop of the setup window's module, run by zurMswInit and
// zurMswExit: the layout unit, the window class (it stays registered) and
// the optional helpers. kernel32's entry points are taken through
// GetModuleHandleW (never a load by name), uxtheme.dll from the system
// folder only; the stop forgets the helpers and unloads uxtheme.
void _zurMswConfigInit();
void _zurMswConfigExit();
// kernel32's GlobalMemoryStatusEx, null before _zurMswConfigInit or when the
// system lacks it.
typedef int(__stdcall* ZurMemoryStatusExFunc)(void* status);
ZurMemoryStatusExFunc _zurMswMemoryStatusEx();

// What the OS line of the environment report is made from: the version
// record of GetVersionExW and the processor architecture of the system.
struct ZurOsVersion {
    uint32_t major;
    uint32_t minor;
    uint32_t build;
    uint32_t platform;  // 1: the 95 family, 2: the NT family
    wchar_t servicePack[128];
    uint16_t servicePackMajor;
    uint16_t servicePackMinor;
    uint16_t suiteMask;
    uint8_t productType;
    uint16_t architecture;  // 0 x86, 6 IA64, 9 x64
};
// The running system's record (the extended fields read 0 when only the
// basic record can be had).
void _zurMswOsVersion(ZurOsVersion* out);
// "Windows7 Service Pack 1, 64bit" and the like (out holds 256 characters).
void _zurMswOsName(wchar_t* out, const ZurOsVersion* version);

// The setup keyboard's name of a scan code ("unknown" when it cannot be
// read or there is no keyboard), and the name of a pad assignment ("方向%u",
// "視点%u", "ボタン%u" or "なし", "(アナログ)" added for flag bit 0).
void _zurMswKeyName(wchar_t* out, uint32_t capacity, IDirectInputDevice8W* keyboard, uint32_t key);
void _zurMswAssignmentName(wchar_t* out, uint32_t capacity, uint32_t code, uint32_t flags);

// Builds the environment report (platform, video and controller sections)
// into state->report, after `header` (may be null) and the description's
// information text.
void _zurMswPlatformReport(ZurMswConfigState* state, const wchar_t* header);

// The settings file's native path (260 characters).
void zurMswConfigGetIniPath(wchar_t* out);

// Runs the setup window over the description: 1 when the game is to start,
// 0x8000000b (ZUR_E_IO) when the window was closed without starting,
// 0x80000004 (ZUR_E_CREATE) when it cannot be created. With `show` 0 the
// window is never shown and the stored settings are taken at once.
ZurResult zurMswConfigRun(const ZurMswConfigInfo* info, int show);

// The n-th (from 0) mode of the description's list that the adapter supports.
bool _zurMswModeIsUsable(ZurDisplayMode* out, const ZurMswConfigInfo* info, uint32_t adapter, uint32_t n);
// 32 for colour index 0, 16 for 1, 0 for anything else.
int _zurMswColorBits(int colorIndex);
void _zurMswVideoDefault(ZurMswConfigState* state);
void _videoLoadSetting(ZurMswConfigState* state, const wchar_t* iniPath);
void _videoSaveSetting(ZurMswConfigState* state, const wchar_t* iniPath);

// The video page. The page rectangle is in the tab control's client
// coordinates (left, top, right, bottom).
void _zurMswConfigVideoTab(ZurMswConfigState* state, const int page[4]);
void _zurMswConfigVideoShow(ZurMswConfigState* state);
// True when the command was the page's.
bool _zurMswConfigVideoCommand(ZurMswConfigState* state, uint32_t code, void* control);
// Drop-down list helpers: the new item's index; the selection's item data
// (-1 without a selection); selects the first item with that data, if any.
int _zurMswComboAdd(void* list, const wchar_t* text, intptr_t data);
intptr_t _zurMswComboGetData(void* list);
void _zurMswComboSelectData(void* list, intptr_t data);

// ---- controllers -------------------------------------------------------------------------------

void _zurMswInputDefaultKeys(ZurInputSetting* setting, uint32_t layout, const ZurMswConfigInfo* info);
void _zurMswInputDefaultPad(uint32_t pad, uint32_t layout, ZurInputSetting* setting, const ZurMswConfigInfo* info);
void _zurMswInputDefault(ZurMswConfigState* state);
// Needs the attached controllers listed first (_zurMswInputListDevices):
// stored pads are only accepted when they are attached.
void _inputLoadSetting(ZurMswConfigState* state, const wchar_t* iniPath);
void _inputSaveSetting(ZurMswConfigState* state, const wchar_t* iniPath);
// Opens the setup keyboard and lists the attached game controllers, each
// opened on `window`; a controller that cannot be opened or read is skipped.
void _zurMswInputListDevices(ZurMswConfigState* state, void* window);
// Releases the devices and the list.
void _zurMswConfigInputExit(ZurMswConfigState* state);
ZurMswPadDevice* _zurMswInputFindDevice(ZurMswConfigState* state, const uint32_t instance[4]);
// Pad n's record when it is enabled and attached, else null.
ZurMswPadDevice* _zurMswInputFindPad(uint32_t pad, const ZurInputSetting* setting, ZurMswConfigState* state);
// The controller page: lists the devices (above) and makes the controls.
void _zurMswConfigInputTab(ZurMswConfigState* state, const int page[4]);
void _zurMswConfigInputShow(ZurMswConfigState* state);
// Opens the controller setting window for the keyboard or a pad row; never
// takes the command.
bool _zurMswConfigInputCommand(ZurMswConfigState* state, void* control);
