// The controller setting window and the button capture window. The capture
// window takes the devices over from the setup window for its life and watches
// them every 100 ms; only what is newly pressed is taken, so a key already
// held when the window opens does not count.
#include "platform/zurConfigPad.h"

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <initializer_list>

#define DIRECTINPUT_VERSION 0x0800
#include <windows.h>
#include <dinput.h>

#include "platform/zurInput.h"
#include "platform/zurReport.h"

namespace {

// The size of every name buffer in this file.
constexpr uint32_t nameCapacity = 260;

// Null when the window's current layout is out of range, which includes a description with no
// layout table.
const ZurKeyLayout* layoutOf(const ZurMswControllerSetup* setup)
{
    const ZurMswConfigInfo* info = setup->state->info;
    return setup->layout < _zurMswLayoutsOf(info) ? &info->layouts[setup->layout] : nullptr;
}

uint32_t buttonsShown(const ZurMswControllerSetup* setup)
{
    const ZurKeyLayout* layout = layoutOf(setup);
    return layout ? _zurMswButtonsOf(*layout) : 0;
}

uint32_t flagsOf(const ZurMswControllerSetup* setup, uint32_t row)
{
    const ZurKeyLayout* layout = layoutOf(setup);
    // 0 for rows past the layout's count, so those rows count as neither optional nor analog.
    return layout && row < _zurMswButtonsOf(*layout) ? layout->buttons[row].flags : 0;
}

bool isPad(const ZurMswControllerSetup* setup)
{
    // Devices 0 to 3 are pad slots; any other value is the keyboard.
    return setup->device < 4;
}

HWND makeControl(HWND parent, const wchar_t* cls, const wchar_t* text, DWORD style, DWORD exStyle, int x, int y,
                 int width, int height)
{
    HWND control = CreateWindowExW(exStyle, cls, text, WS_CHILD | style, x, y, width, height, parent, nullptr,
                                   GetModuleHandleW(nullptr), nullptr);
    _zurMswSetGuiFont(control);
    return control;
}

// A modal window over `owner`: the owner is disabled while the window's own
// loop runs, and enabled and active again afterwards.
void runModal(HWND window, HWND owner)
{
    // While disabled, the owner takes no input, which makes the window modal.
    if (owner)
        EnableWindow(owner, FALSE);
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);
    MSG msg;
    // The loop ends at the WM_QUIT posted by the handlers' WM_CLOSE. A GetMessageW error (-1) also
    // ends it.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    // The owner is enabled again before the window is hidden and destroyed, and is then made
    // active.
    if (owner)
        EnableWindow(owner, TRUE);
    ShowWindow(window, SW_HIDE);
    DestroyWindow(window);
    if (owner)
        SetActiveWindow(owner);
}

// A window of the setup class with the given client size, centred in the work area.
HWND createCentred(const wchar_t* caption, int clientWidth, int clientHeight, HWND owner, ZurMswConfigCreate* record)
{
    RECT frame = {0, 0, clientWidth, clientHeight};
    // Turns the wanted client size into the frame size for a captioned window with a system menu
    // and no menu bar.
    AdjustWindowRect(&frame, WS_CAPTION | WS_SYSMENU, FALSE);
    const int width = frame.right - frame.left, height = frame.bottom - frame.top;
    // The full screen is the fallback rectangle if the work area cannot be read.
    RECT work = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    // The record becomes the creation parameter, through which the class procedure finds the
    // handler and its state.
    return CreateWindowExW(0, zurMswConfigClass, caption, WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN,
                           work.left + (work.right - work.left - width) / 2,
                           work.top + (work.bottom - work.top - height) / 2, width, height, owner, nullptr,
                           GetModuleHandleW(nullptr), record);
}

// ---- reading elements ---------------------------------------------------------------------------------

LONG longAt(const uint8_t* state, uint32_t offset)
{
    LONG value;
    // Copying the bytes reads a LONG at any byte offset without an unaligned access.
    std::memcpy(&value, state + offset, sizeof(value));
    return value;
}

// The last element of the pad that went newly active between two states,
// as a button code (0: none). Sticks, then hats, then buttons: later
// findings override earlier ones.
uint32_t newlyPressed(const ZurMswPadDevice* pad, const uint8_t* before, const uint8_t* now)
{
    uint32_t code = 0;
    for (uint32_t r = 0; r < 12; ++r) {
        if (!pad->axisAvailable[r])
            continue;
        // The value of axis a sits at byte 4a and is shared by both of its rows.
        LONG was = longAt(before, (r / 2) * 4), is = longAt(now, (r / 2) * 4);
        // Only a crossing counts. Example: with axisLow[0] = 16383, X going from 32767 to 0 gives
        // code 1; staying at 0 on the next tick gives nothing.
        if (r % 2 == 0 ? (is <= pad->axisLow[r] && was > pad->axisLow[r])
                       : (is >= pad->axisHigh[r] && was < pad->axisHigh[r]))
            code = r + 1;
    }
    for (uint32_t r = 0; r < 16; ++r) {
        if (!pad->hatAvailable[r])
            continue;
        // Hat h's value is at byte 32 + 4h. A low word of 0xFFFF is the centre.
        auto was = static_cast<uint32_t>(longAt(before, 32 + 4 * (r / 4)));
        auto is = static_cast<uint32_t>(longAt(now, 32 + 4 * (r / 4)));
        // Taken only on the tick the hat leaves the centre, and _zurMswHatPressed decides whether
        // direction r % 4 is the one held. A move from one direction straight to another is not
        // taken.
        if ((was & 0xFFFF) == 0xFFFF && (is & 0xFFFF) != 0xFFFF && _zurMswHatPressed(is, r % 4))
            code = 13 + r;
    }
    for (uint32_t b = 0; b < 32; ++b)
        if (pad->buttonAvailable[b] && (now[48 + b] & 0x80) && !(before[48 + b] & 0x80))
            code = 29 + b;
    // When several elements fire in one tick, a button wins over a hat and a hat over a stick;
    // within one kind, the highest row wins.
    return code;
}

// Whether a controller was touched for the controller choice: a stick past
// a threshold, a hat leaving the centre (any direction) or a button going down.
bool touched(const ZurMswPadDevice* pad, const uint8_t* before, const uint8_t* now)
{
    for (uint32_t r = 0; r < 12; ++r) {
        if (!pad->axisAvailable[r])
            continue;
        LONG was = longAt(before, (r / 2) * 4), is = longAt(now, (r / 2) * 4);
        // The same crossing test as newlyPressed, but the first finding is enough.
        if (r % 2 == 0 ? (is <= pad->axisLow[r] && was > pad->axisLow[r])
                       : (is >= pad->axisHigh[r] && was < pad->axisHigh[r]))
            return true;
    }
    for (uint32_t h = 0; h < 4; ++h) {
        if (!pad->hatAvailable[4 * h])
            continue;
        auto was = static_cast<uint32_t>(longAt(before, 32 + 4 * h));
        auto is = static_cast<uint32_t>(longAt(now, 32 + 4 * h));
        // Any direction counts, so _zurMswHatPressed is not asked.
        if ((was & 0xFFFF) == 0xFFFF && (is & 0xFFFF) != 0xFFFF)
            return true;
    }
    for (uint32_t b = 0; b < 32; ++b)
        if (pad->buttonAvailable[b] && (now[48 + b] & 0x80) && !(before[48 + b] & 0x80))
            return true;
    return false;
}

void captureName(wchar_t* out, uint32_t code)
{
    // Numbers restart in each group. Example: code 5 gives 方向ボタン5, 13 gives 視点ボタン1 and 29 gives
    // ボタン1; 0 or anything above 60 gives なし.
    if (code >= 1 && code <= 12)
        std::swprintf(out, nameCapacity, L"方向ボタン%u", code);
    else if (code >= 13 && code <= 28)
        std::swprintf(out, nameCapacity, L"視点ボタン%u", code - 12);
    else if (code >= 29 && code <= 60)
        std::swprintf(out, nameCapacity, L"ボタン%u", code - 28);
    else
        std::wcscpy(out, L"なし");
}

// ---- device hand-over --------------------------------------------------------------------------------

// A device changes its cooperative window only while it is not acquired.
void bindDevice(IDirectInputDevice8W* device, HWND window, DWORD level)
{
    if (!device)
        return;
    device->Unacquire();
    device->SetCooperativeLevel(window, level);
}

const DWORD KEYBOARD_LEVEL = DISCL_NONEXCLUSIVE | DISCL_FOREGROUND;
// Pads are taken exclusively and the keyboard non-exclusively, both only while their window is in
// the foreground.
const DWORD PAD_LEVEL = DISCL_EXCLUSIVE | DISCL_FOREGROUND;

template <class Each>
void forEachPad(ZurMswConfigState* state, Each each)
{
    // Pads that were never listed give nothing to visit.
    if (!state->pads.release)
        return;
    for (void* e = zurListFirst(&state->pads); e; e = zurListNext(&state->pads, e))
        each(static_cast<ZurMswPadDevice*>(e));
}

void takeDevices(ZurMswButtonSetup* c)
{
    ZurMswConfigState* state = c->setup->state;
    HWND window = c->window;
    // The controller choice rebinds every pad. A keyboard row rebinds the keyboard. A pad row
    // rebinds only that slot's device.
    if (c->target == ZUR_MSW_CAPTURE_CONTROLLER) {
        forEachPad(state, [&](ZurMswPadDevice* pad) {
            bindDevice(pad->device, window, PAD_LEVEL);
            // The baseline is zeroed before the read, so a failed read compares later states
            // against all zeros.
            std::memset(pad->state, 0, sizeof(pad->state));
            _zurMswReadDevice(pad->device, pad->state, sizeof(pad->state));
        });
    } else if (!isPad(c->setup)) {
        bindDevice(state->keyboard, window, KEYBOARD_LEVEL);
        std::memset(c->keyState, 0, sizeof(c->keyState));
        if (state->keyboard)
            _zurMswReadDevice(state->keyboard, c->keyState, sizeof(c->keyState));
    } else if (c->padDevice) {
        bindDevice(c->padDevice->device, window, PAD_LEVEL);
        std::memset(c->padState, 0, sizeof(c->padState));
        _zurMswReadDevice(c->padDevice->device, c->padState, sizeof(c->padState));
    }
    SetTimer(window, ZUR_MSW_CAPTURE_TIMER, ZUR_MSW_CAPTURE_PERIOD, nullptr);
    // Tells giveDevicesBack that there is something to undo.
    c->holding = true;
}

// Every way out of the capture window ends here: the timer stops and every
// device goes back to the setup window with the level it had there.
void giveDevicesBack(ZurMswButtonSetup* c)
{
    // This runs once per capture, although WM_CLOSE, WM_DESTROY and _zurMswButtonSetupRun all call
    // it.
    if (!c->holding)
        return;
    c->holding = false;
    KillTimer(c->window, ZUR_MSW_CAPTURE_TIMER);
    ZurMswConfigState* state = c->setup->state;
    // Devices go back to the main setup window, not to the controller setting window.
    HWND owner = static_cast<HWND>(state->window);
    if (c->target == ZUR_MSW_CAPTURE_CONTROLLER)
        forEachPad(state, [&](ZurMswPadDevice* pad) { bindDevice(pad->device, owner, PAD_LEVEL); });
    else if (!isPad(c->setup))
        bindDevice(state->keyboard, owner, KEYBOARD_LEVEL);
    else if (c->padDevice)
        bindDevice(c->padDevice->device, owner, PAD_LEVEL);
}

// ---- the controller setting window's handlers --------------------------------------------------------

void controllerCreate(HWND window, ZurMswControllerSetup* s)
{
    const ZurMswConfigInfo* info = s->state->info;
    s->window = window;
    RECT client;
    GetClientRect(window, &client);
    // Buttons here are 54u/8 wide, wider than on the controller page.
    const int u = _zurMswConfigUnit(), m = u / 2, b = 54 * u / 8, text = 14 * u / 8;
    const int w = client.right, h = client.bottom;
    // Column pitch: row button b, gap 2u/8, text box 8u, margin m. When u = 16 that is 108 + 4 +
    // 128 + 8 = 248.
    const int p = 54 * u / 8 + 2 * u / 8 + 8 * u + m;
    // OK and Cancel sit side by side at the bottom right, each b wide with a margin after it.
    s->ok = makeControl(window, L"BUTTON", L"OK", WS_VISIBLE | BS_PUSHBUTTON, 0, w - 2 * (m + b), h - m - 2 * u, b,
                        2 * u);
    s->cancel = makeControl(window, L"BUTTON", L"キャンセル", WS_VISIBLE | BS_PUSHBUTTON, 0, w - m - b, h - m - 2 * u,
                            b, 2 * u);
    int y = m;
    // The list appears only when there is a choice; with one layout or none the layout is fixed.
    if (_zurMswLayoutsOf(info) >= 2) {
        s->layoutLabel = makeControl(window, L"STATIC", L"入力方法の種類", WS_VISIBLE, 0, m, y, w - 2 * m, u);
        y += u;
        s->layoutList = makeControl(window, L"COMBOBOX", L"", WS_VISIBLE | WS_VSCROLL | CBS_DROPDOWNLIST, 0, m, y,
                                    p + b, 98 * u / 8);
        for (uint32_t l = 0; l < _zurMswLayoutsOf(info); ++l)
            _zurMswComboAdd(s->layoutList, info->layouts[l].name ? info->layouts[l].name : L"", l);
        y += 2 * u + m;
    }
    if (isPad(s)) {
        s->deviceLabel = makeControl(window, L"STATIC", L"使用するコントローラ", WS_VISIBLE, 0, m, y, w - 2 * m, u);
        y += u;
        s->deviceName = makeControl(window, L"EDIT", L"", WS_VISIBLE | ES_READONLY | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE,
                                    m, y + (2 * u - text) / 2, w - 3 * m - b, text);
        s->deviceButton =
            makeControl(window, L"BUTTON", L"設定", WS_VISIBLE | BS_PUSHBUTTON, 0, w - m - b, y, b, 2 * u);
        y += 2 * u + m;
    } else {
        s->deviceLabel = makeControl(window, L"STATIC", L"キーボードはコントローラ1として機能します。", WS_VISIBLE, 0,
                                     m, y, w - 2 * m, u);
        y += u + m;
    }
    s->buttonsLabel =
        makeControl(window, L"STATIC", L"使用するボタン\r\n(*印は必須ボタンです)", WS_VISIBLE, 0, m, y, w - 2 * m, 2 * u);
    y += 2 * u + m;
    for (int r = 0; r < 16; ++r) {
        const int x = m + (r / 8) * p, top = y + (r % 8) * (2 * u + m);
        // Created hidden; _zurMswControllerSetLayout shows only the rows the layout has.
        s->rowButton[r] = makeControl(window, L"BUTTON", L"", BS_PUSHBUTTON, 0, x, top, b, 2 * u);
        s->rowText[r] = makeControl(window, L"EDIT", L"", ES_READONLY | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE,
                                    x + b + 2 * u / 8, top + (2 * u - text) / 2, 8 * u, text);
    }
    // Forcing the same layout resets no entries. It still counts the required buttons, labels the
    // rows and shows them.
    s->layout = isPad(s) ? s->work.padLayout[s->device] : s->work.keyLayout;
    _zurMswControllerSetLayout(s->layout, s, true);
    _zurMswControllerRefresh(s);
}

void controllerOk(ZurMswControllerSetup* s)
{
    const uint32_t c = buttonsShown(s);
    // Rows past the layout are cleared, so codes from an earlier layout are not stored.
    for (uint32_t j = c; j < 16; ++j) {
        if (isPad(s))
            s->work.padButtons[s->device][j] = 0;
        else
            s->work.keys[j] = 0;
    }
    *s->state->info->input = s->work;
    PostMessageW(s->window, WM_CLOSE, 0, 0);
}

// ---- the capture window's handlers -------------------------------------------------------------------

void captureCreate(HWND window, ZurMswButtonSetup* c)
{
    ZurMswControllerSetup* s = c->setup;
    c->window = window;
    RECT client;
    GetClientRect(window, &client);
    const int u = _zurMswConfigUnit(), m = u / 2, b = 54 * u / 8, text = 14 * u / 8;
    const int w = client.right, h = client.bottom;
    c->ok = makeControl(window, L"BUTTON", L"OK", WS_VISIBLE | BS_PUSHBUTTON, 0, w - 2 * (m + b), h - m - 2 * u, b,
                        2 * u);
    c->cancel = makeControl(window, L"BUTTON", L"キャンセル", WS_VISIBLE | BS_PUSHBUTTON, 0, w - m - b, h - m - 2 * u,
                            b, 2 * u);
    const ZurKeyLayout* layout = layoutOf(s);
    const wchar_t* name = L"";
    // The name stays empty for the controller choice or an unnamed button.
    if (layout && c->target < _zurMswButtonsOf(*layout) && layout->buttons[c->target].name)
        name = layout->buttons[c->target].name;
    wchar_t prompt[512];
    const wchar_t* label;
    const wchar_t* decline = nullptr;
    // The prompt has four forms: controller choice, keyboard key, optional pad button and required
    // pad button. Only the controller choice and optional pad buttons get a decline button.
    if (c->target == ZUR_MSW_CAPTURE_CONTROLLER) {
        std::swprintf(prompt, 512,
                      L"コントローラ%uとして使用するコントローラのボタンを押してください。\r\n"
                      L"コントローラ%uを使用しない場合、「コントローラを使わない」を押してください。\r\n"
                      L"(ボタン数が足りないコントローラなどは使用できません)\r\n",
                      s->device + 1, s->device + 1);
        label = L"現在設定されているコントローラ";
        decline = L"コントローラを使わない";
    } else if (!isPad(s)) {
        std::swprintf(prompt, 512, L"「%ls」として使用するキーボードのキーを押してください。\r\n", name);
        label = L"現在設定されているキー";
    } else if (flagsOf(s, c->target) & ZUR_KEY_OPTIONAL) {
        std::swprintf(prompt, 512,
                      L"「%ls」として使用するコントローラのボタンを押してください。\r\n"
                      L"「%ls」を使用しない場合、「このボタンを使わない」を押してください。\r\n",
                      name, name);
        label = L"現在設定されているボタン";
        decline = L"このボタンを使わない";
    } else {
        std::swprintf(prompt, 512, L"「%ls」として使用するコントローラのボタンを押してください。\r\n", name);
        label = L"現在設定されているボタン";
    }
    int y = m;
    c->prompt = makeControl(window, L"STATIC", prompt, WS_VISIBLE, 0, m, y, w - 2 * m, 5 * u);
    y += 5 * u + m;
    c->label = makeControl(window, L"STATIC", label, WS_VISIBLE, 0, m, y, w - 2 * m, u);
    y += u;
    c->current = makeControl(window, L"EDIT", L"", WS_VISIBLE | ES_READONLY | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, m, y,
                             w - 2 * m, text);
    y += text + m;
    if (decline)
        c->decline = makeControl(window, L"BUTTON", decline, WS_VISIBLE | BS_PUSHBUTTON, 0, w - m - 86 * u / 8, y,
                                 86 * u / 8, 2 * u);
    // The current value is shown before the devices are taken over and the timer starts.
    _zurMswCaptureRefresh(c);
    takeDevices(c);
}

}  // namespace

// ---- the controller setting window -----------------------------------------------------------------

void _zurMswControllerSetupRun(uint32_t device, ZurMswConfigState* state)
{
    const ZurMswConfigInfo* info = state->info;
    // Only the keyboard or a pad slot inside the description's count gets a window; anything else
    // returns at once.
    if (!info->input || (device != ZUR_MSW_KEYBOARD_DEVICE && device >= _zurMswPadsOf(info)))
        return;
    auto* s = new ZurMswControllerSetup();
    s->state = state;
    s->device = device;
    // The window works on a copy. Only OK writes it back, so Cancel or closing the window discards
    // every change.
    s->work = *info->input;
    wchar_t caption[64];
    if (device == ZUR_MSW_KEYBOARD_DEVICE)
        std::wcscpy(caption, L"キーボードの設定");
    else
        std::swprintf(caption, 64, L"コントローラ%uの設定", device + 1);
    const int u = _zurMswConfigUnit(), m = u / 2;
    const int p = 54 * u / 8 + 2 * u / 8 + 8 * u + m;
    ZurMswConfigCreate record = {info, _zurMswControllerSetupProc, s};
    HWND owner = static_cast<HWND>(state->window);
    // The client width fits the two row columns plus a margin: 2p + m.
    HWND window = createCentred(caption, 2 * p + m, 24 * u + 12 * m + 14 * u / 8, owner, &record);
    if (window)
        runModal(window, owner);
    // runModal has already destroyed the window, so no handler reaches s after it is deleted.
    delete s;
}

intptr_t _zurMswControllerSetupProc(HWND__* window, uint32_t message, uintptr_t wParam, intptr_t lParam, void* setup)
{
    auto* s = static_cast<ZurMswControllerSetup*>(setup);
    switch (message) {
    case WM_CREATE:
        controllerCreate(window, s);
        return 0;
    case WM_COMMAND: {
        HWND control = reinterpret_cast<HWND>(lParam);
        const uint32_t code = HIWORD(wParam);
        // Commands without a control handle go to the default procedure.
        if (!control)
            break;
        if (control == s->layoutList) {
            if (code == CBN_SELCHANGE) {
                // A missing selection (-1) leaves the layout unchanged.
                intptr_t layout = _zurMswComboGetData(s->layoutList);
                if (layout >= 0)
                    _zurMswControllerSetLayout(static_cast<uint32_t>(layout), s, false);
                // Refreshing even when the layout is unchanged selects the current layout in the
                // list again.
                _zurMswControllerRefresh(s);
            }
            return 0;
        }
        if (code != BN_CLICKED)
            break;
        if (control == s->ok) {
            controllerOk(s);
            return 0;
        }
        if (control == s->cancel) {
            PostMessageW(window, WM_CLOSE, 0, 0);
            return 0;
        }
        // Only a pad slot's window has a device button.
        if (control == s->deviceButton && isPad(s)) {
            _zurMswButtonSetupRun(s, ZUR_MSW_CAPTURE_CONTROLLER);
            _zurMswControllerRefresh(s);
            return 0;
        }
        for (uint32_t r = 0; r < 16; ++r)
            if (control == s->rowButton[r]) {
                // Rows past the layout's count are ignored.
                if (r < buttonsShown(s))
                    _zurMswButtonSetupRun(s, r);
                _zurMswControllerRefresh(s);
                return 0;
            }
        break;
    }
    case WM_CLOSE:
        // Ends runModal's loop, which then destroys the window.
        PostQuitMessage(0);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

void _zurMswControllerSetLayout(uint32_t layout, ZurMswControllerSetup* setup, bool forced)
{
    const ZurMswConfigInfo* info = setup->state->info;
    const uint32_t count = _zurMswLayoutsOf(info);
    // Clamps the layout. Example: with 3 layouts, 7 becomes 2; with 0 or 1 layout, anything
    // becomes 0.
    if (count <= 1)
        layout = 0;
    else if (layout >= count)
        layout = count - 1;
    // Without force, picking the current layout again keeps the assignments as they are.
    if (!forced && layout == setup->layout)
        return;
    // Counts the non-optional buttons. A controller needs at least this many elements to be
    // accepted.
    setup->required = 0;
    const ZurKeyLayout* shown = layout < count ? &info->layouts[layout] : nullptr;
    const uint32_t buttons = shown ? _zurMswButtonsOf(*shown) : 0;
    for (uint32_t j = 0; j < buttons; ++j)
        if (!(shown->buttons[j].flags & ZUR_KEY_OPTIONAL))
            ++setup->required;
    // A real change resets this device's entries to the new layout's defaults. For a pad this also
    // clears the enable bit, so the controller must be chosen again.
    if (layout != setup->layout) {
        if (isPad(setup))
            _zurMswInputDefaultPad(setup->device, layout, &setup->work, info);
        else
            _zurMswInputDefaultKeys(&setup->work, layout, info);
    }
    setup->layout = layout;
    for (uint32_t j = 0; j < 16; ++j) {
        if (!setup->rowButton[j])
            continue;
        if (j < buttons) {
            wchar_t text[nameCapacity];
            const wchar_t* name = shown->buttons[j].name ? shown->buttons[j].name : L"";
            // Required rows get a trailing "*", which buttonsLabel explains.
            std::swprintf(text, nameCapacity, (shown->buttons[j].flags & ZUR_KEY_OPTIONAL) ? L"%ls" : L"%ls*", name);
            SetWindowTextW(setup->rowButton[j], text);
        }
        ShowWindow(setup->rowButton[j], j < buttons ? SW_SHOW : SW_HIDE);
        ShowWindow(setup->rowText[j], j < buttons ? SW_SHOW : SW_HIDE);
    }
}

void _zurMswControllerRefresh(ZurMswControllerSetup* setup)
{
    ZurMswConfigState* state = setup->state;
    if (setup->layoutList)
        _zurMswComboSelectData(setup->layoutList, setup->layout);
    const uint32_t buttons = buttonsShown(setup);
    wchar_t name[nameCapacity];
    auto allOff = [&]() {
        for (uint32_t j = 0; j < 16; ++j) {
            EnableWindow(setup->rowButton[j], FALSE);
            SetWindowTextW(setup->rowText[j], L"なし");
        }
    };
    if (isPad(setup)) {
        const uint32_t n = setup->device;
        // Looked up in the work copy, so a controller chosen in this window shows before OK.
        ZurMswPadDevice* pad = _zurMswInputFindPad(n, &setup->work, state);
        if (!pad) {
            SetWindowTextW(setup->deviceName, L"なし");
            allOff();
            return;
        }
        SetWindowTextW(setup->deviceName, pad->productName);
        for (uint32_t j = 0; j < buttons; ++j) {
            const bool required = !(flagsOf(setup, j) & ZUR_KEY_OPTIONAL);
            // Optional rows are enabled only when the pad has more elements than there are
            // required rows. Example: with 6 required rows, a pad with total 8 enables them and a
            // pad with total 6 does not.
            EnableWindow(setup->rowButton[j], required || pad->total > setup->required);
            _zurMswAssignmentName(name, nameCapacity, setup->work.padButtons[n][j], setup->work.padFlags[n][j]);
            SetWindowTextW(setup->rowText[j], name);
        }
        return;
    }
    // Without a keyboard device, keys can be neither captured nor named.
    if (!state->keyboard) {
        allOff();
        return;
    }
    for (uint32_t j = 0; j < buttons; ++j) {
        EnableWindow(setup->rowButton[j], TRUE);
        _zurMswKeyName(name, nameCapacity, state->keyboard, setup->work.keys[j]);
        SetWindowTextW(setup->rowText[j], name);
    }
}

// ---- the capture window -----------------------------------------------------------------------------

void _zurMswButtonSetupRun(ZurMswControllerSetup* setup, uint32_t target)
{
    // The target must be a row index or the controller-choice constant, and the controller choice
    // exists only for pads.
    if (target > ZUR_MSW_CAPTURE_CONTROLLER || (target == ZUR_MSW_CAPTURE_CONTROLLER && !isPad(setup)))
        return;
    auto* c = new ZurMswButtonSetup();
    c->setup = setup;
    c->target = target;
    ZurMswConfigState* state = setup->state;
    if (isPad(setup)) {
        const uint32_t n = setup->device;
        c->padDevice = _zurMswInputFindPad(n, &setup->work, state);
        if (target == ZUR_MSW_CAPTURE_CONTROLLER) {
            // The current controller starts as the choice. Clearing padDevice makes takeDevices
            // bind every pad instead of one.
            c->chosen = c->padDevice;
            c->padDevice = nullptr;
        } else {
            // Starts from the current assignment, so it is still shown when nothing is pressed.
            c->code = setup->work.padButtons[n][target];
            c->flags = setup->work.padFlags[n][target];
        }
    } else {
        c->key = setup->work.keys[target];
    }
    const int u = _zurMswConfigUnit(), m = u / 2;
    ZurMswConfigCreate record = {state->info, _zurMswButtonSetupProc, c};
    HWND window = createCentred(target == ZUR_MSW_CAPTURE_CONTROLLER ? L"コントローラの設定" : L"ボタンの設定",
                                30 * u + 2 * m, 15 * u + 2 * m, setup->window, &record);
    if (window)
        runModal(window, setup->window);
    giveDevicesBack(c);  // a window that never saw WM_CLOSE
    delete c;
}

intptr_t _zurMswButtonSetupProc(HWND__* window, uint32_t message, uintptr_t wParam, intptr_t lParam, void* capture)
{
    auto* c = static_cast<ZurMswButtonSetup*>(capture);
    switch (message) {
    case WM_CREATE:
        captureCreate(window, c);
        return 0;
    case WM_TIMER:
        if (wParam == ZUR_MSW_CAPTURE_TIMER) {
            // The display is updated only on a tick that found something.
            if (_zurMswCaptureTick(c))
                _zurMswCaptureRefresh(c);
            return 0;
        }
        break;
    case WM_COMMAND: {
        HWND control = reinterpret_cast<HWND>(lParam);
        if (!control || HIWORD(wParam) != BN_CLICKED)
            break;
        if (control == c->decline) {
            // Declining clears the choice; OK then stores none.
            c->chosen = nullptr;
            c->code = 0;
            c->flags = 0;
            _zurMswCaptureRefresh(c);
        } else if (control == c->cancel) {
            // Closes without _zurMswCaptureConfirm, so the work copy is unchanged.
            PostMessageW(window, WM_CLOSE, 0, 0);
        } else if (control == c->ok) {
            _zurMswCaptureConfirm(c);
            PostMessageW(window, WM_CLOSE, 0, 0);
        } else {
            break;
        }
        return 0;
    }
    case WM_CLOSE:
        // Devices go back before the loop ends, so the setup window has them again when control
        // returns.
        giveDevicesBack(c);
        PostQuitMessage(0);
        return 0;
    case WM_DESTROY:
        // Covers a window destroyed without WM_CLOSE first.
        giveDevicesBack(c);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

void _zurMswCaptureRefresh(ZurMswButtonSetup* c)
{
    ZurMswControllerSetup* s = c->setup;
    wchar_t name[nameCapacity];
    if (c->target == ZUR_MSW_CAPTURE_CONTROLLER) {
        // Having no controller counts as enough, because a slot may be left unused. A chosen one
        // needs total ≥ required.
        const bool enough = !c->chosen || c->chosen->total >= s->required;
        SetWindowTextW(c->current, c->chosen ? c->chosen->productName : L"なし");
        EnableWindow(c->ok, enough);
        SetWindowTextW(c->label, enough ? L"現在設定されているコントローラ"
                                        : L"現在設定されているコントローラ(ボタンが足りません)");
        return;
    }
    if (isPad(s))
        captureName(name, c->code);
    else
        _zurMswKeyName(name, nameCapacity, s->state->keyboard, c->key);
    SetWindowTextW(c->current, name);
}

bool _zurMswCaptureTick(ZurMswButtonSetup* c)
{
    ZurMswControllerSetup* s = c->setup;
    ZurMswConfigState* state = s->state;
    if (c->target == ZUR_MSW_CAPTURE_CONTROLLER) {
        ZurMswPadDevice* found = nullptr;
        // Every pad is read on each tick and its baseline updated. When several pads are touched,
        // the last one in the list wins.
        forEachPad(state, [&](ZurMswPadDevice* pad) {
            uint8_t now[80];
            // A pad whose read fails is skipped and keeps its previous baseline.
            if (!_zurMswReadDevice(pad->device, now, sizeof(now)))
                return;
            if (touched(pad, pad->state, now))
                found = pad;
            std::memcpy(pad->state, now, sizeof(now));
        });
        if (found)
            c->chosen = found;
        return found != nullptr;
    }
    if (!isPad(s)) {
        uint8_t now[256];
        if (!state->keyboard || !_zurMswReadDevice(state->keyboard, now, sizeof(now)))
            return false;
        int key = -1;
        // The highest newly pressed scan code wins.
        for (int k = 0; k < 256; ++k)
            if ((now[k] & 0x80) && !(c->keyState[k] & 0x80))
                key = k;
        std::memcpy(c->keyState, now, sizeof(now));
        if (key < 0)
            return false;
        c->key = static_cast<uint32_t>(key);
        return true;
    }
    uint8_t now[80];
    if (!c->padDevice || !_zurMswReadDevice(c->padDevice->device, now, sizeof(now)))
        return false;
    uint32_t code = newlyPressed(c->padDevice, c->padState, now);
    std::memcpy(c->padState, now, sizeof(now));
    if (!code)
        return false;
    c->code = code;
    // The analog flag is dropped here; _zurMswCaptureConfirm asks again on OK.
    c->flags = 0;
    return true;
}

void _zurMswCaptureConfirm(ZurMswButtonSetup* c)
{
    ZurMswControllerSetup* s = c->setup;
    const ZurMswConfigInfo* info = s->state->info;
    ZurInputSetting& work = s->work;
    const uint32_t buttons = buttonsShown(s);
    const uint32_t t = c->target;
    if (t == ZUR_MSW_CAPTURE_CONTROLLER) {
        if (!isPad(s))
            return;
        const uint32_t n = s->device;
        // Declining, or a controller with too few elements, disables the slot. Its instance and
        // codes are left in the work copy.
        if (!c->chosen || c->chosen->total < s->required) {
            work.padEnable[n] &= ~1u;
            return;
        }
        // One controller cannot serve two slots, so any other slot holding it is disabled.
        for (uint32_t other = 0; other < _zurMswPadsOf(info); ++other)
            if (other != n && (work.padEnable[other] & 1) &&
                std::memcmp(work.padInstance[other], c->chosen->instance, sizeof(c->chosen->instance)) == 0)
                work.padEnable[other] &= ~1u;
        work.padEnable[n] |= 1;
        std::memcpy(work.padInstance[n], c->chosen->instance, sizeof(c->chosen->instance));
        // The slot's layout is the one this window currently shows.
        work.padLayout[n] = s->layout;
        std::memset(work.padButtons[n], 0, sizeof(work.padButtons[n]));
        std::memset(work.padFlags[n], 0, sizeof(work.padFlags[n]));
        if (layoutOf(s)) {
            // Fresh codes are drawn from the controller's elements, then empty required rows are
            // filled from optional ones.
            _zurMswControllerAssign(s, c->chosen);
            _zurMswControllerCompact(s, ZUR_MSW_CAPTURE_CONTROLLER);
        }
        return;
    }
    // Rows past the layout's count are ignored.
    if (t >= buttons)
        return;
    if (!isPad(s)) {
        // A key already used by another row is swapped. Example: keys[0] = 30, keys[1] = 31, and
        // row 0 captures 31, giving keys[1] = 30 and keys[0] = 31.
        for (uint32_t j = 0; j < buttons; ++j)
            if (j != t && work.keys[j] == c->key)
                work.keys[j] = work.keys[t];
        work.keys[t] = c->key;
        return;
    }
    const uint32_t n = s->device;
    if (c->code) {
        c->flags = 0;
        // The question is asked only for analog rows that got a stick code (1 to 12). Yes sets
        // flag bit 0.
        if ((flagsOf(s, t) & ZUR_KEY_ANALOG) && c->code <= 12 &&
            zurGetQuestion()(c->window,
                             L"選んだボタンはアナログ対応ですか？\r\n\r\n"
                             L"(アナログ非対応のコントローラで「アナログ対応」を選択した場合、\r\n"
                             L" 移動が常にダッシュになってしまうなどの不具合が発生するので注意してください)",
                             L"ボタンの種類選択", MB_YESNO | MB_ICONQUESTION))
            c->flags |= 1;
        // As with keys, another row holding the same code takes the target's previous code.
        for (uint32_t j = 0; j < buttons; ++j)
            if (j != t && work.padButtons[n][j] == c->code)
                work.padButtons[n][j] = work.padButtons[n][t];
    }
    work.padButtons[n][t] = c->code;
    work.padFlags[n][t] = c->flags;
    // The target row is excluded, so the code just placed stays where it was put.
    _zurMswControllerCompact(s, t);
}

// ---- assignment tables -------------------------------------------------------------------------------

namespace {

// One kind of element of a controller: its availability copied, each entry
// taken at most once, lowest first.
struct Pool {
    // A copy of the controller's availability; entries are cleared as they are handed out.
    uint8_t free[32];
    uint32_t size;
    uint32_t base;  // the code of entry 0

    uint32_t take()
    {
        for (uint32_t i = 0; i < size; ++i)
            if (free[i]) {
                free[i] = 0;
                return base + i;
            }
        // 0 when the pool is used up, so the next pool in the pass's order is tried.
        return 0;
    }
};

}  // namespace

void _zurMswControllerAssign(ZurMswControllerSetup* setup, const ZurMswPadDevice* pad)
{
    const ZurKeyLayout* layout = layoutOf(setup);
    if (!layout || !isPad(setup) || !pad)
        return;
    // The pools hand out stick codes 1 to 12, hat codes 13 to 28 and button codes 29 to 60.
    Pool sticks = {{}, 12, 1}, hats = {{}, 16, 13}, buttons = {{}, 32, 29};
    std::memcpy(sticks.free, pad->axisAvailable, 12);
    std::memcpy(hats.free, pad->hatAvailable, 16);
    std::memcpy(buttons.free, pad->buttonAvailable, 32);
    struct Pass {
        uint32_t mask, value;  // which buttons take part: flags & mask == value
        Pool* order[3];
    };
    // In order: required directions prefer sticks, required others prefer buttons, then optional
    // directions, then every row that is still empty.
    const Pass passes[4] = {
        {ZUR_KEY_OPTIONAL | ZUR_KEY_DIRECTION, ZUR_KEY_DIRECTION, {&sticks, &hats, &buttons}},
        {ZUR_KEY_OPTIONAL, 0, {&buttons, &hats, &sticks}},
        {ZUR_KEY_DIRECTION, ZUR_KEY_DIRECTION, {&sticks, &hats, &buttons}},
        {0, 0, {&buttons, &hats, &sticks}},
    };
    // Expects the slot's codes zeroed first, as _zurMswCaptureConfirm does; a row that already has
    // a code is never changed.
    uint32_t* codes = setup->work.padButtons[setup->device];
    for (const Pass& pass : passes)
        for (uint32_t j = 0; j < _zurMswButtonsOf(*layout); ++j) {
            if ((layout->buttons[j].flags & pass.mask) != pass.value)
                continue;
            for (Pool* pool : pass.order)
                if (!codes[j])
                    codes[j] = pool->take();
        }
}

void _zurMswControllerCompact(ZurMswControllerSetup* setup, uint32_t excluded)
{
    const ZurKeyLayout* layout = layoutOf(setup);
    if (!layout || !isPad(setup))
        return;
    uint32_t* codes = setup->work.padButtons[setup->device];
    const uint32_t buttons = _zurMswButtonsOf(*layout);
    for (;;) {
        int empty = -1, spare = -1;
        for (uint32_t j = 0; j < buttons; ++j) {
            const bool optional = (layout->buttons[j].flags & ZUR_KEY_OPTIONAL) != 0;
            // Finds the last empty required row and the last optional row holding a code, other
            // than the excluded one.
            if (!optional && !codes[j])
                empty = static_cast<int>(j);
            if (optional && j != excluded && codes[j])
                spare = static_cast<int>(j);
        }
        if (empty < 0 || spare < 0)
            return;
        // Example: required row 2 empty and optional row 5 holding 40 give row 2 = 40 and row 5 =
        // 0. The loop ends because each move empties one more optional row.
        codes[empty] = codes[spare];
        codes[spare] = 0;
    }
}
