/*
 * Turns DirectInput keyboard and joystick state into up to 16 button values from 0 to 1 per input
 * object. A create function copies the setting's codes into the object. For the keyboard these are
 * raw scan codes; for a pad they are decoded records of a button, an axis direction or a hat
 * direction, plus the axis ranges read once from the device. zurMswInputUpdate clears the values,
 * reads the whole device state and fills each slot, and the getters report that last update. Each
 * object made here holds only one of the two devices.
 */
#include "platform/zurInput.h"

#include <cstdlib>
#include <cstring>

#define DIRECTINPUT_VERSION 0x0800
#include <windows.h>
#include <dinput.h>

#include "platform/zurConfig.h"
#include "platform/zurDirectX.h"
#include "platform/zurReport.h"

// The kind of a pad record. KIND_NONE comes from calloc and from unknown codes, and always reads
// 0.
enum ButtonKind : uint32_t { KIND_NONE = 0, KIND_BUTTON = 1, KIND_AXIS = 2, KIND_HAT = 3 };

// One decoded pad slot. index counts within its kind: a button number, an axis-direction row from
// 0 to 11, or a hat row from 0 to 15. Bit 0 of flag keeps the value analog.
struct ZurMswButtonRecord {
    uint32_t kind;
    uint32_t index;
    uint32_t flag;
};

struct ZurMswAxisRange {
    float centre;
    float halfRange;
};

// values holds each slot's result from the last update, and count is one past the last configured
// slot. ranges has one entry per axis-direction row, so both rows of an axis hold the same range.
struct ZurMswInput {
    uint32_t layout;
    uint32_t count;
    float values[16];
    IDirectInputDevice8W* keyboard;
    uint32_t keys[16];
    IDirectInputDevice8W* pad;
    ZurMswAxisRange ranges[12];
    ZurMswButtonRecord buttons[16];
};

namespace {

const uint32_t KEYBOARD_STATE = 256;
// These sizes are passed to GetDeviceState and match the data formats c_dfDIKeyboard and
// c_dfDIJoystick that the devices are set to.
const uint32_t PAD_STATE = sizeof(DIJOYSTATE);
static_assert(sizeof(DIJOYSTATE) == 80, "the joystick state is 80 bytes");

// Axis-direction rows: two per axis, negative first; the axes are the first
// six longs of the joystick state.
uint32_t axisOffset(uint32_t row)
{
    // Gives the byte offset of the axis long. Row 5 is the positive direction of the third axis,
    // at offset 8.
    return (row / 2) * 4;
}
bool axisPositive(uint32_t row)
{
    return row % 2 == 1;
}

}  // namespace

// Hat sectors in hundredths of a degree, clockwise from up, bounds included;
// each is 13500 wide so that a diagonal presses two neighbours.
bool _zurMswHatPressed(uint32_t value, uint32_t direction)
{
    // A centred hat reads released in every direction. A diagonal of 4500 falls in up (at most
    // 6800) and in right (2300 to 15800), so both read pressed.
    if ((value & 0xFFFF) == 0xFFFF)
        return false;
    switch (direction) {
    // Up's sector wraps past 36000, covering 29300 and above plus 0 to 6800.
    case 0: return value >= 29300 || value <= 6800;
    case 1: return value >= 11300 && value <= 24800;
    case 2: return value >= 20300 && value <= 33800;
    default: return value >= 2300 && value <= 15800;
    }
}

namespace {

bool hatPressed(DWORD value, uint32_t direction)
{
    return _zurMswHatPressed(value, direction);
}

uint32_t countOf(const uint32_t* codes)
{
    // The count is one past the last non-zero code, so gaps inside count. Codes 5, 0, 7 followed
    // by zeros give 3, and the 0 slot reads released.
    uint32_t count = 0;
    for (uint32_t j = 0; j < 16; ++j)
        if (codes[j])
            count = j + 1;
    return count;
}

ZurMswButtonRecord recordFor(uint32_t code, uint32_t flag)
{
    // Setting codes map as follows: 1 to 12 are axis-direction rows, 13 to 28 are hat rows (hat
    // n/4, direction n%4), and 29 to 60 are buttons 0 to 31, so code 30 is button 1. Any other
    // code, 0 included, gives an empty record with flag 0.
    if (code >= 29 && code <= 60)
        return {KIND_BUTTON, code - 29, flag};
    if (code >= 1 && code <= 12)
        return {KIND_AXIS, code - 1, flag};
    if (code >= 13 && code <= 28)
        return {KIND_HAT, code - 13, flag};
    return {KIND_NONE, 0, 0};
}

// The first fifth of the travel is a dead zone, the last tenth reads full and
// the rest is linear. Written so that a NaN (an axis without a readable range
// at its centre) lands on the dead zone.
float axisValue(const ZurMswAxisRange& range, LONG raw, bool positive)
{
    // f runs from -1 to 1 across the reported range. For a positive row, f 0.55 gives (0.55 - 0.2)
    // * 1.4285715 = 0.5, f 0.1 or any negative f clamps to 0.2 and gives 0, and f 0.95 gives 1. A
    // NaN fails both comparisons and takes the 0.2 branch.
    float f = (static_cast<float>(raw) - range.centre) / range.halfRange;
    if (positive) {
        float c = f > 0.9f ? 0.9f : (f > 0.2f ? f : 0.2f);
        return (c - 0.2f) * 1.4285715f;
    }
    float c = f < -0.9f ? -0.9f : (f < -0.2f ? f : -0.2f);
    // The negative row mirrors this, and the negative factor makes the result positive, so f -0.55
    // gives 0.5.
    return (c + 0.2f) * -1.4285715f;
}

float padValue(const ZurMswInput* input, const ZurMswButtonRecord& b, const DIJOYSTATE& state)
{
    switch (b.kind) {
    case KIND_BUTTON:
        // Bit 7 of the button byte is the pressed bit.
        return (state.rgbButtons[b.index] & 0x80) ? 1.0f : 0.0f;
    case KIND_AXIS: {
        LONG raw;
        // The axis longs are read by byte offset, so the row alone picks lX through lRz.
        std::memcpy(&raw, reinterpret_cast<const uint8_t*>(&state) + axisOffset(b.index), sizeof(raw));
        return axisValue(input->ranges[b.index], raw, axisPositive(b.index));
    }
    case KIND_HAT:
        // There are four hats with four directions each, so row 6 is hat 1, left.
        return hatPressed(state.rgdwPOV[b.index / 4], b.index % 4) ? 1.0f : 0.0f;
    default:
        return 0.0f;
    }
}

void readRanges(ZurMswInput* input)
{
    // The device is left unacquired here, and the next _zurMswReadDevice acquires it again.
    input->pad->Unacquire();
    for (uint32_t row = 0; row < 12; ++row) {
        DIPROPRANGE range = {};
        range.diph.dwSize = sizeof(range);
        range.diph.dwHeaderSize = sizeof(range.diph);
        range.diph.dwObj = axisOffset(row);
        range.diph.dwHow = DIPH_BYOFFSET;
        // A row whose range cannot be read keeps the zeroed range from newInput.
        if (FAILED(input->pad->GetProperty(DIPROP_RANGE, &range.diph)))
            continue;
        // lMin 0 and lMax 65535 give centre 32767.5 and half range 32767.5; lMin -1000 and lMax
        // 1000 give 0 and 1000.
        float centre = static_cast<float>(range.lMin + range.lMax) * 0.5f;
        input->ranges[row] = {centre, static_cast<float>(range.lMax) - centre};
    }
}

IDirectInputDevice8W* createDevice(REFGUID guid, const DIDATAFORMAT* format, void* window, DWORD cooperation)
{
    if (!zurMswDirectInput)
        return nullptr;
    IDirectInputDevice8W* device = nullptr;
    // If creation fails there is nothing to release. If setup fails, the half-made device is
    // released below, so every failure returns null with no device held.
    if (FAILED(zurMswDirectInput->CreateDevice(guid, &device, nullptr)) || !device)
        return nullptr;
    if (FAILED(device->SetDataFormat(format)) ||
        FAILED(device->SetCooperativeLevel(static_cast<HWND>(window), cooperation))) {
        device->Release();
        return nullptr;
    }
    return device;
}

ZurMswInput* newInput()
{
    // calloc leaves null devices, zero counts, values and ranges, and empty records. A failed
    // allocation is reported as an error through zurCheckAlloc, and null comes back if the fatal
    // hook returns.
    return static_cast<ZurMswInput*>(zurCheckAlloc(std::calloc(1, sizeof(ZurMswInput))));
}

}  // namespace

// ---- devices -------------------------------------------------------------------------------------

IDirectInputDevice8W* _zurMswCreateKeyboard(void* window)
{
    return createDevice(GUID_SysKeyboard, &c_dfDIKeyboard, window, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND);
}

IDirectInputDevice8W* _zurMswCreatePad(const uint32_t instance[4], void* window)
{
    GUID guid;
    // The setting stores the device instance GUID as four 32-bit words, which are copied byte for
    // byte.
    std::memcpy(&guid, instance, sizeof(guid));
    return createDevice(guid, &c_dfDIJoystick, window, DISCL_EXCLUSIVE | DISCL_FOREGROUND);
}

bool _zurMswReadDevice(IDirectInputDevice8W* device, void* buffer, uint32_t size)
{
    // Short-circuits, so a failed Acquire skips Poll and the state read, and the update leaves
    // every value at 0.
    return device->Acquire() >= 0 && device->Poll() >= 0 && device->GetDeviceState(size, buffer) >= 0;
}

// ---- objects -------------------------------------------------------------------------------------

ZurMswInput* zurMswKeyboardCreate(const ZurInputSetting* setting, void* window)
{
    if (!window || !setting || !zurMswDirectInput)
        return nullptr;
    ZurMswInput* input = newInput();
    if (!input)
        return nullptr;
    input->layout = setting->keyLayout;
    input->count = countOf(setting->keys);
    input->keyboard = _zurMswCreateKeyboard(window);
    if (!input->keyboard) {
        zurReportText(ZUR_REPORT_INFO, L"キーボードの作成に失敗しました。");
        std::free(input);
        return nullptr;
    }
    // Only the counted codes are copied; the rest stay zero from calloc. The pad records also stay
    // empty, so the flag getter returns 0 for every keyboard slot.
    std::memcpy(input->keys, setting->keys, input->count * sizeof(uint32_t));
    zurReportText(ZUR_REPORT_INFO, L"キーボードの作成に成功しました。");
    return input;
}

ZurMswInput* zurMswPadCreate(void* window, const ZurInputSetting* setting, uint32_t pad)
{
    // Bit 0 of padEnable[pad] turns a pad on. pad must be 0 to 3 to index the setting's arrays.
    if (!window || !setting || pad >= 4 || !zurMswDirectInput || !(setting->padEnable[pad] & 1))
        return nullptr;
    ZurMswInput* input = newInput();
    if (!input)
        return nullptr;
    input->layout = setting->padLayout[pad];
    input->count = countOf(setting->padButtons[pad]);
    input->pad = _zurMswCreatePad(setting->padInstance[pad], window);
    if (!input->pad) {
        zurReport(ZUR_REPORT_INFO, L"%d番目の入力デバイスの作成に失敗しました。", static_cast<int>(pad + 1));
        std::free(input);
        return nullptr;
    }
    for (uint32_t j = 0; j < input->count; ++j)
        input->buttons[j] = recordFor(setting->padButtons[pad][j], setting->padFlags[pad][j]);
    // Ranges are read once per object, after the records are built.
    readRanges(input);
    zurReport(ZUR_REPORT_INFO, L"%d番目の入力デバイスの作成に成功しました。", static_cast<int>(pad + 1));
    return input;
}

void zurMswInputDestroy(ZurMswInput* input)
{
    if (!input)
        return;
    if (input->keyboard)
        input->keyboard->Release();
    if (input->pad)
        input->pad->Release();
    std::free(input);
}

void zurMswInputUpdate(ZurMswInput* input)
{
    // Cleared first so that a failed read leaves every slot released.
    for (float& v : input->values)
        v = 0.0f;
    if (input->keyboard) {
        uint8_t state[KEYBOARD_STATE];
        if (_zurMswReadDevice(input->keyboard, state, KEYBOARD_STATE))
            for (uint32_t j = 0; j < input->count; ++j)
                // A scan code beyond the state (a setting not checked on load) reads released.
                if (input->keys[j] < KEYBOARD_STATE && (state[input->keys[j]] & 0x80))
                    input->values[j] = 1.0f;
    }
    if (input->pad) {
        DIJOYSTATE state;
        if (_zurMswReadDevice(input->pad, &state, PAD_STATE)) {
            for (uint32_t j = 0; j < input->count; ++j) {
                const ZurMswButtonRecord& b = input->buttons[j];
                float v = padValue(input, b, state);
                // Without the analog bit, the value becomes 0 or 1 at a threshold of 0.5: an axis
                // at 0.6 reads 1 and an axis at 0.5 reads 0.
                if (!(b.flag & 1))
                    v = v > 0.5f ? 1.0f : 0.0f;
                // Keeps the larger value, so a slot never drops below what was already set in this
                // update.
                if (v > input->values[j])
                    input->values[j] = v;
            }
        }
    }
}

// These getters index without checks; an n from count to 15 reads zeroed slots.
uint32_t zurMswInputGetButtonCount(ZurMswInput* input)
{
    return input->count;
}

uint32_t zurMswInputGetButtonFlag(ZurMswInput* input, uint32_t n)
{
    return input->buttons[n].flag;
}

float zurMswInputGetValue(ZurMswInput* input, uint32_t n)
{
    return input->values[n];
}

uint32_t zurMswInputGetLayout(ZurMswInput* input)
{
    return input->layout;
}
