/*
 * Builds the per-frame button matrix of player slots from the keyboard and pads, or hands that
 * work to an input-mapping script. Devices and matrix rows are both wrapped as ZurInputSource
 * function tables, so slots read a row the same way the mapper reads a device. Natives bound into
 * the script read devices by number (0 the keyboard, 1 to 4 the pads) and write matrix cells; they
 * find the mapper through the script context's foreign host. update clears the matrix every frame
 * before filling it, so values set in earlier frames never carry over.
 */
#include "app/InputMapper.h"

#include <cstring>

#include "app/ScriptBind.h"
#include "app/ScriptContext.h"
#include "platform/zurInput.h"
#include "platform/zurReport.h"

namespace {

// These four forward a source's calls to the platform input object held as the context.
void inputUpdate(void* context)
{
    zurMswInputUpdate(static_cast<ZurMswInput*>(context));
}
uint32_t inputCount(void* context)
{
    return zurMswInputGetButtonCount(static_cast<ZurMswInput*>(context));
}
uint32_t inputFlags(void* context, uint32_t n)
{
    return zurMswInputGetButtonFlag(static_cast<ZurMswInput*>(context), n);
}
float inputValue(void* context, uint32_t n)
{
    return zurMswInputGetValue(static_cast<ZurMswInput*>(context), n);
}

// A source over an input object; an empty one (null context) when there is none.
ZurInputSource sourceOf(ZurMswInput* input)
{
    if (!input)
        return ZurInputSource();
    return ZurInputSource{input, inputUpdate, inputCount, inputFlags, inputValue};
}

// A matrix row as a source: the row is its context and it has nothing to read.
void rowUpdate(void*) {}
uint32_t rowCount(void*)
{
    // Every row reports the full 16 buttons, with no flags.
    return InputMapper::kButtons;
}
uint32_t rowFlags(void*, uint32_t)
{
    return 0;
}
float rowValue(void* context, uint32_t n)
{
    // The context is the matrix row itself, so values are read live, not copied.
    return static_cast<const float*>(context)[n];
}

}  // namespace

// The natives of an input-mapping script. Device numbers, buttons and slots
// outside what exists are script errors in the argument readers' style.
struct InputMapperNatives {
    static InputMapper& mapperOf(HSQUIRRELVM vm)
    {
        // The foreign host is cast back to an InputMapper, so it must be the object passed to
        // load.
        return *static_cast<InputMapper*>(ScriptContext::fromVm(vm)->foreign().host);
    }

    static ZurInputSource* deviceOf(HSQUIRRELVM vm, int32_t number)
    {
        // Negative numbers pass this check and reach the keyboard; 4 is the last pad.
        if (number > int32_t(InputMapper::kSlots)) {
            zurReport(ZUR_REPORT_ERROR, L"[%ls] Script Error: device out of range(%d)", L"", number);
            return nullptr;
        }
        ZurInputSource* source = mapperOf(vm).device(number);
        // An absent device has a null context and is reported instead of used.
        if (!source->context) {
            zurReport(ZUR_REPORT_ERROR, L"[%ls] Script Error: no such device(%d)", L"", number);
            return nullptr;
        }
        return source;
    }

    static bool buttonInRange(int32_t button)
    {
        if (button >= 0 && button < int32_t(InputMapper::kButtons))
            return true;
        zurReport(ZUR_REPORT_ERROR, L"[%ls] Script Error: button out of range(%d)", L"", button);
        return false;
    }

    // 0 is the keyboard's device number; -1 means there is no keyboard.
    static int32_t getDeviceKeyboard(HSQUIRRELVM vm) { return mapperOf(vm).keyboard_.context ? 0 : -1; }

    static int32_t getDevicePad(HSQUIRRELVM vm, int32_t pad)
    {
        if (pad < 0 || pad >= int32_t(InputMapper::kSlots) || !mapperOf(vm).pads_[pad].context)
            return -1;
        // Pad index 0 to 3 becomes device number 1 to 4.
        return pad + 1;
    }

    static int32_t getDeviceButtonCount(HSQUIRRELVM vm, int32_t device)
    {
        ZurInputSource* source = deviceOf(vm, device);
        // 0 when the device is missing.
        return source ? static_cast<int32_t>(source->count(source->context)) : 0;
    }

    static float getDeviceButtonState(HSQUIRRELVM vm, int32_t device, int32_t button)
    {
        ZurInputSource* source = deviceOf(vm, device);
        if (!source || !buttonInRange(button))
            return 0.0f;
        return source->value(source->context, static_cast<uint32_t>(button));
    }

    static int32_t getDeviceType(HSQUIRRELVM vm, int32_t device)
    {
        if (!deviceOf(vm, device))
            return 0;
        InputMapper& mapper = mapperOf(vm);
        // Device 0 reads the keyboard layout; device n reads the layout of pad n - 1.
        return static_cast<int32_t>(device < 1 ? mapper.keyboardType_ : mapper.padTypes_[device - 1]);
    }

    static void setButtonState(HSQUIRRELVM vm, int32_t slot, int32_t button, float value)
    {
        if (slot < 0 || slot >= int32_t(InputMapper::kSlots)) {
            zurReport(ZUR_REPORT_ERROR, L"[%ls] Script Error: player slot out of range(%d)", L"", slot);
            return;
        }
        if (!buttonInRange(button))
            return;
        // Row is the slot, column is the button; the value stays until update clears the matrix
        // next frame.
        mapperOf(vm).matrix_[slot][button] = value;
    }

    static void bind(const ScriptObject& root)
    {
        root.bindNative(L"inputGetDeviceKeyboard", &getDeviceKeyboard);
        root.bindNative(L"inputGetDevicePad", &getDevicePad);
        root.bindNative(L"inputGetDeviceButtonCount", &getDeviceButtonCount);
        root.bindNative(L"inputGetDeviceButtonState", &getDeviceButtonState);
        root.bindNative(L"inputGetDeviceType", &getDeviceType);
        root.bindNative(L"inputSetButtonState", &setButtonState);
    }
};

InputMapper::InputMapper(ScriptContextList& scripts, ZurMswInput* keyboard, ZurMswInput* const pads[4],
                         bool networkGame)
    : scripts_(scripts)
{
    // Layout types are read only for devices that exist; the others stay 0.
    keyboard_ = sourceOf(keyboard);
    if (keyboard)
        keyboardType_ = zurMswInputGetLayout(keyboard);
    // In a network game only the first pad plays; the other machine has the
    // second player.
    uint32_t padCount = networkGame ? 1 : kSlots;
    // A null pads array leaves every pad source empty.
    for (uint32_t n = 0; pads && n < padCount; ++n) {
        pads_[n] = sourceOf(pads[n]);
        if (pads[n])
            padTypes_[n] = zurMswInputGetLayout(pads[n]);
    }
}

InputMapper::~InputMapper()
{
    delete script_;
}

bool InputMapper::getPlayerDevice(uint32_t slot, ZurInputSource* out)
{
    // Slot 0 is allowed even without pad 0, since the keyboard also feeds row 0.
    if (slot >= kSlots || (slot > 0 && !pads_[slot].context))
        return false;
    *out = ZurInputSource{matrix_[slot], rowUpdate, rowCount, rowFlags, rowValue};
    return true;
}

void InputMapper::update()
{
    // Cleared first, so the script or the default mapping starts from zero every frame.
    std::memset(matrix_, 0, sizeof matrix_);
    if (script_) {
        // In script mode devices are polled but nothing is copied; the script's step fills the
        // matrix through setButtonState.
        for (ZurInputSource& pad : pads_)
            if (pad.context)
                pad.update(pad.context);
        if (keyboard_.context)
            keyboard_.update(keyboard_.context);
        script_->step();
        return;
    }
    for (uint32_t p = 0; p < kSlots; ++p) {
        ZurInputSource& pad = pads_[p];
        if (!pad.context)
            continue;
        pad.update(pad.context);
        uint32_t count = pad.count(pad.context);
        // Buttons beyond 16 are ignored, and a device with fewer leaves the rest at 0.
        for (uint32_t b = 0; b < count && b < kButtons; ++b)
            matrix_[p][b] = pad.value(pad.context, b);
    }
    // The keyboard shares the first player's row: the stronger press wins.
    if (keyboard_.context) {
        keyboard_.update(keyboard_.context);
        uint32_t count = keyboard_.count(keyboard_.context);
        for (uint32_t b = 0; b < count && b < kButtons; ++b) {
            float value = keyboard_.value(keyboard_.context, b);
            // Worked: pad 0 at 0.3 with the key at 1.0 leaves 1.0; the key at 0 leaves 0.3.
            if (value > matrix_[0][b])
                matrix_[0][b] = value;
        }
    }
}

void InputMapper::loadScript(const wchar_t* name)
{
    // The old script is deleted before anything else, so a null or empty name leaves none.
    delete script_;
    script_ = nullptr;
    if (!name || !*name)
        return;
    script_ = new ScriptContext(scripts_);
    // Binding comes before load so the root table already holds the natives when the script is
    // loaded.
    InputMapperNatives::bind(script_->getRootTable());
    script_->load(name, this, this);
}

ZurInputSource* InputMapper::device(int32_t number)
{
    // Numbers below 1 all map to the keyboard; callers keep numbers at most 4.
    return number < 1 ? &keyboard_ : &pads_[number - 1];
}
