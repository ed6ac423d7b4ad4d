// Controller settings: keyboard keys and up to four pads in terms of the
// caller's key layouts. Pads are kept by their DirectInput instance GUID and
// only accepted while such a device is attached.
#include "platform/zurConfig.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <initializer_list>

#define DIRECTINPUT_VERSION 0x0800
#include <windows.h>
#include <dinput.h>

#include "platform/zurDirectX.h"
#include "platform/zurInput.h"
#include "platform/zurReport.h"
#include "platform/zurConfigPad.h"

namespace {

// Title of every message box this file shows.
const wchar_t* const BOX_CAPTION = L"Controller setting";

// The layout's button count clamped to 16; every loop over keys or pad buttons uses it, so indexes
// stay inside the 16-entry arrays.
uint32_t buttonsOf(const ZurKeyLayout& layout)
{
    return _zurMswButtonsOf(layout);
}

// The description's pad count clamped to 4, the size of every per-pad array.
uint32_t padsOf(const ZurMswConfigInfo* info)
{
    return _zurMswPadsOf(info);
}

// The message box goes through the platform's replaceable function, so a
// headless run never blocks on it. It has no owner: the setup window's pages
// are still being made when the settings load.
void showBox(const wchar_t* text)
{
    zurGetMessageBox()(nullptr, text, BOX_CAPTION, MB_OK | MB_ICONINFORMATION);
}

// Reads an unsigned value from section "Config"; GetPrivateProfileIntW gives the fallback when the
// key is absent. Callers pass an out-of-range fallback where a missing key must count as invalid.
uint32_t readUint(const wchar_t* key, uint32_t fallback, const wchar_t* iniPath)
{
    return GetPrivateProfileIntW(L"Config", key, static_cast<INT>(fallback), iniPath);
}

void writeUint(const wchar_t* key, uint32_t value, const wchar_t* iniPath)
{
    wchar_t text[16];
    // Sixteen characters hold any 32-bit value in decimal (at most 10 digits).
    std::swprintf(text, 16, L"%u", value);
    WritePrivateProfileStringW(L"Config", key, text, iniPath);
}

// EnumDevices carries a single reference pointer, so the setup state and the window each pad is
// opened on travel together in this record.
struct ListContext {
    ZurMswConfigState* state;
    void* window;
};

// Stick rows: two per axis in the order X, Y, Z, X, Y and Z rotation.
int axisOf(const GUID& type)
{
    // Returns the axis index 0 to 5, whose stick rows are 2a and 2a + 1, or -1 for anything that
    // is not one of these six axes.
    const GUID* axes[] = {&GUID_XAxis, &GUID_YAxis, &GUID_ZAxis, &GUID_RxAxis, &GUID_RyAxis, &GUID_RzAxis};
    for (int a = 0; a < 6; ++a)
        if (IsEqualGUID(type, *axes[a]))
            return a;
    return -1;
}

// Called once per device object. It marks the stick rows, hat rows and button slots the controller
// has, and counts each newly marked entry in total.
BOOL CALLBACK _zurMswEnumObjectProc(LPCDIDEVICEOBJECTINSTANCEW object, LPVOID ref)
{
    auto* pad = static_cast<ZurMswPadDevice*>(ref);
    int axis = axisOf(object->guidType);
    if (axis >= 0) {
        // One axis object covers both of its rows: the even row is the low side (code 2a + 1) and
        // the odd row the high side. A repeated axis adds nothing, because its rows are already
        // marked.
        for (int row = 2 * axis; row < 2 * axis + 2; ++row)
            if (!pad->axisAvailable[row]) {
                pad->axisAvailable[row] = 1;
                ++pad->total;
            }
    } else if (IsEqualGUID(object->guidType, GUID_POV)) {
        // Each POV object takes the next hat whose four direction rows are still unmarked; a fifth
        // POV and any later one are ignored.
        for (int hat = 0; hat < 4; ++hat) {
            if (pad->hatAvailable[4 * hat])
                continue;
            std::memset(pad->hatAvailable + 4 * hat, 1, 4);
            pad->total += 4;
            break;
        }
    } else if (IsEqualGUID(object->guidType, GUID_Button)) {
        // Each button object takes the lowest free slot; objects past the 32nd are ignored.
        for (int b = 0; b < 32; ++b) {
            if (pad->buttonAvailable[b])
                continue;
            pad->buttonAvailable[b] = 1;
            ++pad->total;
            break;
        }
    }
    return DIENUM_CONTINUE;
}

// The capture window takes a stick row as pressed past a quarter of its travel.
void readThresholds(ZurMswPadDevice* pad)
{
    // The device is left unacquired after this.
    pad->device->Unacquire();
    for (uint32_t row = 0; row < 12; ++row) {
        if (!pad->axisAvailable[row])
            continue;
        DIPROPRANGE range = {};
        range.diph.dwSize = sizeof(range);
        range.diph.dwHeaderSize = sizeof(range.diph);
        // Looked up by offset: axis a's value sits at byte 4a of the 80-byte device state, the
        // same place newlyPressed and touched read it.
        range.diph.dwObj = (row / 2) * 4;
        range.diph.dwHow = DIPH_BYOFFSET;
        if (FAILED(pad->device->GetProperty(DIPROP_RANGE, &range.diph)))
            continue;
        // Example: a range of 0 to 65535 gives quarter 16383, low 16383 and high 49152.
        LONG quarter = (range.lMax - range.lMin) / 4;
        pad->axisLow[row] = range.lMin + quarter;
        pad->axisHigh[row] = range.lMax - quarter;
    }
}

BOOL CALLBACK _zurMswEnumDeviceProc(LPCDIDEVICEINSTANCEW instance, LPVOID ref)
{
    auto* context = static_cast<ListContext*>(ref);
    uint32_t words[4];
    // The GUID's 16 bytes are copied as four words, the form ZurInputSetting and the settings file
    // keep.
    std::memcpy(words, &instance->guidInstance, sizeof(words));
    IDirectInputDevice8W* device = _zurMswCreatePad(words, context->window);
    // A controller that cannot be opened is skipped; DIENUM_CONTINUE keeps the enumeration going
    // over the rest.
    if (!device)
        return DIENUM_CONTINUE;
    DIDEVCAPS caps = {};
    caps.dwSize = sizeof(caps);
    // Zero-filled, so the availability tables, thresholds and total all start empty.
    auto* pad = static_cast<ZurMswPadDevice*>(std::calloc(1, sizeof(ZurMswPadDevice)));
    if (FAILED(device->GetCapabilities(&caps)) || !zurCheckAlloc(pad)) {
        device->Release();
        std::free(pad);
        return DIENUM_CONTINUE;
    }
    std::memcpy(pad->instance, words, sizeof(words));
    // At most 259 characters are copied, and calloc's zero at index 259 keeps the name terminated
    // even when the product name is longer.
    std::wcsncpy(pad->productName, instance->tszProductName, 259);
    pad->device = device;
    if (FAILED(device->EnumObjects(_zurMswEnumObjectProc, pad, DIDFT_ALL))) {
        device->Release();
        std::free(pad);
        return DIENUM_CONTINUE;
    }
    // The thresholds are read after the object walk, because readThresholds only visits rows
    // marked in axisAvailable.
    zurListPushBack(&context->state->pads, pad);
    readThresholds(pad);
    return DIENUM_CONTINUE;
}

// The release callback given to zurListInit for each listed record.
void releasePad(void*, void* elem)
{
    auto* pad = static_cast<ZurMswPadDevice*>(elem);
    if (pad->device)
        pad->device->Release();
    std::free(pad);
}

// Reads pad n from the file; false when it is stored but cannot be used.
bool loadPad(ZurMswConfigState* state, uint32_t n, const wchar_t* iniPath)
{
    const ZurMswConfigInfo* info = state->info;
    ZurInputSetting* setting = info->input;
    wchar_t key[40], text[129];
    std::swprintf(key, 40, L"inputPad%uInstance", n);
    GetPrivateProfileStringW(L"Config", key, L"", text, 129, iniPath);
    // No stored instance means the slot is unused. That is not an error, and the defaults set by
    // _inputLoadSetting stay.
    if (!text[0])
        return true;
    uint32_t words[4] = {};
    // Words that do not parse keep their 0.
    std::swscanf(text, L"%x_%x_%x_%x", &words[0], &words[1], &words[2], &words[3]);
    // A stored controller that is not attached makes the caller show the not-found notice; the
    // slot stays disabled.
    if (!_zurMswInputFindDevice(state, words))
        return false;
    std::swprintf(key, 40, L"inputPad%uType", n);
    // The fallback is one past the last layout, so a missing type key makes the stored pad
    // unusable.
    uint32_t layout = readUint(key, _zurMswLayoutsOf(info), iniPath);
    if (layout >= _zurMswLayoutsOf(info))
        return false;
    setting->padEnable[n] |= 1;
    std::memcpy(setting->padInstance[n], words, sizeof(words));
    setting->padLayout[n] = layout;
    for (uint32_t j = 0; j < buttonsOf(info->layouts[layout]); ++j) {
        std::swprintf(key, 40, L"inputPad%uButton%u", n, j);
        uint32_t code = readUint(key, 0, iniPath);
        // Codes outside 1 to 60 are stored as none. A flag is read only for an assigned button;
        // the others keep their default 0.
        setting->padButtons[n][j] = code >= 1 && code <= 60 ? code : 0;
        if (!setting->padButtons[n][j])
            continue;
        std::swprintf(key, 40, L"inputPad%uButton%uFlag", n, j);
        setting->padFlags[n][j] = readUint(key, 0, iniPath);
    }
    return true;
}

}  // namespace

// ---- bounds ---------------------------------------------------------------------------------------

// Layout, button and pad counts come from the game's configuration script;
// the records never hold more than 4 layouts, 16 buttons or 4 pads.
uint32_t _zurMswLayoutsOf(const ZurMswConfigInfo* info)
{
    // Without a layout table the count is 0, whatever layoutCount says, so nothing indexes a null
    // table.
    if (!info->layouts)
        return 0;
    // Example: a layoutCount of 7 gives 4.
    return info->layoutCount < 4 ? info->layoutCount : 4;
}

uint32_t _zurMswButtonsOf(const ZurKeyLayout& layout)
{
    if (!layout.buttons)
        return 0;
    return layout.buttonCount < 16 ? layout.buttonCount : 16;
}

uint32_t _zurMswPadsOf(const ZurMswConfigInfo* info)
{
    // No table pointer is involved here, so only the count is clamped.
    return info->padCount < 4 ? info->padCount : 4;
}

// ---- defaults ------------------------------------------------------------------------------------

void _zurMswInputDefaultKeys(ZurInputSetting* setting, uint32_t layout, const ZurMswConfigInfo* info)
{
    // Cleared first, so an invalid layout leaves layout 0 with no keys rather than the previous
    // keys.
    setting->keyLayout = 0;
    std::memset(setting->keys, 0, sizeof(setting->keys));
    if (layout >= _zurMswLayoutsOf(info))
        return;
    setting->keyLayout = layout;
    // Copies each button's default scan code; entries past the layout's count stay 0.
    for (uint32_t j = 0; j < buttonsOf(info->layouts[layout]); ++j)
        setting->keys[j] = info->layouts[layout].buttons[j].defaultKey;
}

void _zurMswInputDefaultPad(uint32_t pad, uint32_t layout, ZurInputSetting* setting, const ZurMswConfigInfo* info)
{
    if (pad >= 4)
        return;
    // Clears the whole enable word. The instance is kept, but the slot stays unused until it is
    // enabled again.
    setting->padEnable[pad] = 0;
    // An invalid layout falls back to layout 0.
    setting->padLayout[pad] = layout < _zurMswLayoutsOf(info) ? layout : 0;
    std::memset(setting->padButtons[pad], 0, sizeof(setting->padButtons[pad]));
    std::memset(setting->padFlags[pad], 0, sizeof(setting->padFlags[pad]));
}

void _zurMswInputDefault(ZurMswConfigState* state)
{
    ZurInputSetting* setting = state->info->input;
    // A description without a controller page has nothing to reset.
    if (!setting)
        return;
    _zurMswInputDefaultKeys(setting, 0, state->info);
    for (uint32_t n = 0; n < 4; ++n)
        _zurMswInputDefaultPad(n, 0, setting, state->info);
}

// ---- the settings file ---------------------------------------------------------------------------

void _inputLoadSetting(ZurMswConfigState* state, const wchar_t* iniPath)
{
    const ZurMswConfigInfo* info = state->info;
    ZurInputSetting* setting = info->input;
    if (!setting)
        return;
    // Defaults come first, so any key that is missing or bad in the file leaves its default in
    // place.
    _zurMswInputDefault(state);
    // Without DirectInput no pad can be matched, so the user is told and every default, keyboard
    // keys included, is kept.
    if (!zurMswDirectInput) {
        showBox(L"使用可能なDirectInput8が見つかりません。\r\n最新のDirectXをインストールしてください。");
        return;
    }
    // The out-of-range fallback means a missing inputKeyType keeps the default keys.
    uint32_t layout = readUint(L"inputKeyType", _zurMswLayoutsOf(info), iniPath);
    if (layout < _zurMswLayoutsOf(info)) {
        setting->keyLayout = layout;
        const ZurKeyLayout& keys = info->layouts[layout];
        for (uint32_t j = 0; j < buttonsOf(keys); ++j) {
            wchar_t key[16];
            std::swprintf(key, 16, L"inputKey%u", j);
            uint32_t code = readUint(key, keys.buttons[j].defaultKey, iniPath);
            // A stored code above 255 cannot be a keyboard scan code, so the button's default key
            // is used instead.
            setting->keys[j] = code > 255 ? keys.buttons[j].defaultKey : code;
        }
    }
    bool missing = false;
    // Every pad is read before one notice is shown, however many stored controllers are missing.
    for (uint32_t n = 0; n < padsOf(info); ++n)
        if (!loadPad(state, n, iniPath))
            missing = true;
    if (missing)
        showBox(L"前回使用したコントローラが見つかりませんでした。");
}

void _inputSaveSetting(ZurMswConfigState* state, const wchar_t* iniPath)
{
    const ZurInputSetting* setting = state->info->input;
    if (!setting)
        return;
    wchar_t key[40];
    // All 16 keys are written, with zeros past the layout's count.
    writeUint(L"inputKeyType", setting->keyLayout, iniPath);
    for (uint32_t j = 0; j < 16; ++j) {
        std::swprintf(key, 40, L"inputKey%u", j);
        writeUint(key, setting->keys[j], iniPath);
    }
    for (uint32_t n = 0; n < padsOf(state->info); ++n) {
        std::swprintf(key, 40, L"inputPad%uInstance", n);
        // The instance is blanked first, so a disabled pad reads back as unused. Its type and
        // button keys are left as they were.
        WritePrivateProfileStringW(L"Config", key, L"", iniPath);
        if (!(setting->padEnable[n] & 1))
            continue;
        const uint32_t* w = setting->padInstance[n];
        wchar_t text[40];
        // Written in the same form that loadPad's swscanf parses.
        std::swprintf(text, 40, L"%x_%x_%x_%x", w[0], w[1], w[2], w[3]);
        WritePrivateProfileStringW(L"Config", key, text, iniPath);
        std::swprintf(key, 40, L"inputPad%uType", n);
        writeUint(key, setting->padLayout[n], iniPath);
        for (uint32_t j = 0; j < 16; ++j) {
            std::swprintf(key, 40, L"inputPad%uButton%u", n, j);
            writeUint(key, setting->padButtons[n][j], iniPath);
            std::swprintf(key, 40, L"inputPad%uButton%uFlag", n, j);
            writeUint(key, setting->padFlags[n][j], iniPath);
        }
    }
}

// ---- attached controllers ------------------------------------------------------------------------

void _zurMswInputListDevices(ZurMswConfigState* state, void* window)
{
    state->keyboard = _zurMswCreateKeyboard(window);
    // The list is set up before the DirectInput check. Its release callback marks it as listed for
    // _zurMswInputFindDevice and _zurMswConfigInputExit, even when it stays empty.
    zurListInit(&state->pads, offsetof(ZurMswPadDevice, link), releasePad, nullptr);
    if (!zurMswDirectInput)
        return;
    ListContext context = {state, window};
    zurMswDirectInput->EnumDevices(DI8DEVCLASS_GAMECTRL, _zurMswEnumDeviceProc, &context, DIEDFL_ATTACHEDONLY);
}

void _zurMswConfigInputExit(ZurMswConfigState* state)
{
    // A list that was never set up has nothing to clear.
    if (state->pads.release)
        zurListClear(&state->pads);
    if (state->keyboard)
        state->keyboard->Release();
    state->keyboard = nullptr;
}

ZurMswPadDevice* _zurMswInputFindDevice(ZurMswConfigState* state, const uint32_t instance[4])
{
    if (!state->pads.release)  // never listed
        return nullptr;
    for (void* e = zurListFirst(&state->pads); e; e = zurListNext(&state->pads, e)) {
        auto* pad = static_cast<ZurMswPadDevice*>(e);
        // All 16 bytes of the instance must match.
        if (std::memcmp(pad->instance, instance, sizeof(pad->instance)) == 0)
            return pad;
    }
    return nullptr;
}

ZurMswPadDevice* _zurMswInputFindPad(uint32_t pad, const ZurInputSetting* setting, ZurMswConfigState* state)
{
    // A disabled slot gives null even when its stored instance matches an attached device.
    if (pad >= 4 || !(setting->padEnable[pad] & 1))
        return nullptr;
    return _zurMswInputFindDevice(state, setting->padInstance[pad]);
}

// ---- the controller page ---------------------------------------------------------------------------

namespace {

HWND pageControl(ZurMswConfigState* state, const wchar_t* cls, const wchar_t* text, DWORD style, DWORD exStyle, int x,
                 int y, int width, int height)
{
    // Created without WS_VISIBLE as children of the tab control; _zurMswConfigInputShow makes them
    // visible.
    HWND control = CreateWindowExW(exStyle, cls, text, WS_CHILD | style, x, y, width, height,
                                   static_cast<HWND>(state->tab), nullptr, GetModuleHandleW(nullptr), nullptr);
    _zurMswSetGuiFont(control);
    return control;
}

}  // namespace

void _zurMswConfigInputTab(ZurMswConfigState* state, const int page[4])
{
    const ZurMswConfigInfo* info = state->info;
    if (!info->input)
        return;
    // The keyboard and pads are opened with the main setup window as their window. The pad names
    // on this page and _inputLoadSetting look devices up in this list.
    _zurMswInputListDevices(state, state->window);
    // Example with u = 16: m = 8, b = 76 and text = 28.
    const int u = _zurMswConfigUnit(), m = u / 2, b = 38 * u / 8, text = 14 * u / 8;
    const int x = page[0] + m, width = page[2] - page[0] - 2 * m;
    int y = page[1] + m;
    // Placed u/2 lower so that its one line of text is centred against the 2u-high button.
    state->keyboardLabel = pageControl(state, L"STATIC", L"キーボード", SS_LEFT, 0, x, y + u / 2, width - b - m, u);
    state->keyboardButton = pageControl(state, L"BUTTON", L"設定", BS_PUSHBUTTON, 0, x + width - b, y, b, 2 * u);
    y += 2 * u;
    state->keyboardNote =
        pageControl(state, L"STATIC", L"（コントローラ1として機能します）", SS_LEFT, 0, x, y, width, u);
    y += u + m;
    for (uint32_t n = 0; n < _zurMswPadsOf(info); ++n) {
        wchar_t label[32];
        std::swprintf(label, 32, L"コントローラ%u", n + 1);
        state->padLabel[n] = pageControl(state, L"STATIC", label, SS_LEFT, 0, x, y, width, u);
        y += u;
        // The edit box is centred against the button: (2u − text) / 2, which is 2 pixels when u =
        // 16.
        state->padName[n] = pageControl(state, L"EDIT", L"", ES_READONLY | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, x,
                                        y + (2 * u - text) / 2, width - b - m, text);
        state->padButton[n] = pageControl(state, L"BUTTON", L"設定", BS_PUSHBUTTON, 0, x + width - b, y, b, 2 * u);
        // Each pad row takes a u-high label, a 2u-high button line and a margin: 56 pixels when u
        // = 16.
        y += 2 * u + m;
    }
}

void _zurMswConfigInputShow(ZurMswConfigState* state)
{
    const ZurMswConfigInfo* info = state->info;
    // A null keyboardButton means the page's controls were never made.
    if (!info->input || !state->keyboardButton)
        return;
    for (void* control : {state->keyboardLabel, state->keyboardNote, state->keyboardButton})
        ShowWindow(static_cast<HWND>(control), SW_SHOW);
    for (uint32_t n = 0; n < _zurMswPadsOf(info); ++n) {
        for (void* control : {state->padLabel[n], state->padName[n], state->padButton[n]})
            ShowWindow(static_cast<HWND>(control), SW_SHOW);
        ZurMswPadDevice* pad = _zurMswInputFindPad(n, info->input, state);
        // Shows "なし" when the slot is disabled or its device is not attached.
        SetWindowTextW(static_cast<HWND>(state->padName[n]), pad ? pad->productName : L"なし");
    }
}

bool _zurMswConfigInputCommand(ZurMswConfigState* state, void* control)
{
    const ZurMswConfigInfo* info = state->info;
    if (!info->input || !control)
        return false;
    // 5 means the control is none of the page's buttons, 4 the keyboard and 0 to 3 a pad row.
    uint32_t device = 5;
    if (control == state->keyboardButton)
        device = 4;
    for (uint32_t n = 0; n < _zurMswPadsOf(info); ++n)
        if (control == state->padButton[n])
            device = n;
    if (device <= 4) {
        // Runs modally; the names are shown again afterwards because the window may have changed
        // which controller a slot uses.
        _zurMswControllerSetupRun(device, state);
        _zurMswConfigInputShow(state);
    }
    // Always false, so the caller's own command handling still runs.
    return false;
}
