/*
 * Stands in for DirectInput 8: FakeDirectInput hands out and lists FakeInputDevice objects the
 * test owns, and each device answers from its public fields. A device must be acquired before
 * GetDeviceState returns data, and the read size must match both the state buffer and the size
 * given to SetDataFormat. SetCooperativeLevel is refused while the device is acquired. The test
 * can make individual calls fail through the result fields, and can check `reads` and
 * `refusedCooperation` afterwards.
 */
#include "tests/support/FakeDirectInput.h"

#include <cstring>
#include <cwchar>


namespace qvtest {

FakeInputDevice::FakeInputDevice(DWORD stateSize) : state(stateSize, 0)
{
    instance.dwSize = sizeof(instance);
    instance.dwDevType = DI8DEVTYPE_GAMEPAD;
    // 80 bytes is the size of DIJOYSTATE, so only a state of that size gets its four hat fields
    // set to 0xFFFFFFFF.
    if (stateSize == 80)
        for (int hat = 0; hat < 4; ++hat)
            setHat(hat, 0xFFFFFFFF);
}

namespace {

// State offsets of the six axes of the standard joystick format.
int axisOffset(const GUID& axis)
{
    const GUID* axes[] = {&GUID_XAxis, &GUID_YAxis, &GUID_ZAxis, &GUID_RxAxis, &GUID_RyAxis, &GUID_RzAxis};
    for (int a = 0; a < 6; ++a)
        if (IsEqualGUID(axis, *axes[a]))
            return 4 * a;
    return -1;
}

}  // namespace

void FakeInputDevice::makePad(const std::vector<GUID>& axes, int hats, int buttons, LONG low, LONG high)
{
    // Objects are listed as the axes in the given order, then the hats, then the buttons, and
    // EnumObjects reports them in that order.
    objects.clear();
    for (const GUID& axis : axes) {
        objects.push_back(axis);
        int offset = axisOffset(axis);
        if (offset >= 0) {
            ranges[DWORD(offset)] = {low, high};
            // Each standard axis starts centred: a range of 0 to 65535 gives 32767.
            setLong(size_t(offset), low + (high - low) / 2);
        }
    }
    for (int h = 0; h < hats; ++h)
        objects.push_back(GUID_POV);
    for (int b = 0; b < buttons; ++b)
        objects.push_back(GUID_Button);
}

void FakeInputDevice::setAxis(const GUID& axis, LONG value)
{
    int offset = axisOffset(axis);
    if (offset >= 0)
        setLong(size_t(offset), value);
}

void FakeInputDevice::setLong(size_t offset, LONG value)
{
    std::memcpy(&state[offset], &value, sizeof(value));
}

HRESULT FakeInputDevice::GetCapabilities(LPDIDEVCAPS caps)
{
    if (FAILED(capsResult))
        return capsResult;
    // On success only the attached flag is filled in; the other capability fields are left as the
    // caller passed them.
    caps->dwFlags = DIDC_ATTACHED;
    return DI_OK;
}

HRESULT FakeInputDevice::EnumObjects(LPDIENUMDEVICEOBJECTSCALLBACKW callback, LPVOID ref, DWORD)
{
    for (const GUID& type : objects) {
        // Each object carries only its size and type GUID.
        DIDEVICEOBJECTINSTANCEW object = {};
        object.dwSize = sizeof(object);
        object.guidType = type;
        if (callback(&object, ref) == DIENUM_STOP)
            break;
    }
    return DI_OK;
}

HRESULT FakeInputDevice::GetProperty(REFGUID property, LPDIPROPHEADER header)
{
    if (&property == &DIPROP_KEYNAME && header->dwHow == DIPH_BYOFFSET) {
        auto name = keyNames.find(header->dwObj);
        if (name == keyNames.end())
            return DIERR_OBJECTNOTFOUND;
        auto* out = reinterpret_cast<DIPROPSTRING*>(header);
        // The copy is bounded and then terminated, so a long key name is cut to MAX_PATH - 1
        // characters.
        wcsncpy(out->wsz, name->second.c_str(), MAX_PATH - 1);
        out->wsz[MAX_PATH - 1] = 0;
        return DI_OK;
    }
    // Apart from key names, only ranges looked up by offset are answered.
    if (&property != &DIPROP_RANGE || header->dwHow != DIPH_BYOFFSET)
        return DIERR_UNSUPPORTED;
    auto it = ranges.find(header->dwObj);
    if (it == ranges.end())
        return DIERR_OBJECTNOTFOUND;
    auto* range = reinterpret_cast<DIPROPRANGE*>(header);
    range->lMin = it->second.first;
    range->lMax = it->second.second;
    return DI_OK;
}

HRESULT FakeInputDevice::Acquire()
{
    if (FAILED(acquireResult))
        return acquireResult;
    // A second Acquire succeeds with S_FALSE, as an already-acquired device does.
    HRESULT result = acquired ? S_FALSE : DI_OK;
    acquired = true;
    return result;
}

HRESULT FakeInputDevice::Unacquire()
{
    acquired = false;
    return DI_OK;
}

HRESULT FakeInputDevice::GetDeviceState(DWORD size, LPVOID data)
{
    // Not being acquired is reported before any forced failure, and size is checked last.
    if (!acquired)
        return DIERR_NOTACQUIRED;
    if (FAILED(stateResult))
        return stateResult;
    // `dataSize` is 0 until SetDataFormat succeeds, so every read fails before that call.
    if (size != state.size() || size != dataSize)
        return DIERR_INVALIDPARAM;
    std::memcpy(data, state.data(), size);
    // Only successful reads are counted.
    ++reads;
    return DI_OK;
}

HRESULT FakeInputDevice::SetDataFormat(LPCDIDATAFORMAT format)
{
    if (FAILED(formatResult))
        return formatResult;
    // Only the data size is kept from the format; the object layout is not checked.
    dataSize = format->dwDataSize;
    return DI_OK;
}

HRESULT FakeInputDevice::SetCooperativeLevel(HWND window, DWORD flags)
{
    if (acquired) {
        // The refusal is counted, and the earlier level and window stay in place.
        ++refusedCooperation;
        return DIERR_ACQUIRED;
    }
    cooperation = flags;
    cooperationWindow = window;
    return DI_OK;
}

HRESULT FakeInputDevice::GetDeviceInfo(LPDIDEVICEINSTANCEW info)
{
    *info = instance;
    return DI_OK;
}

HRESULT FakeDirectInput::CreateDevice(REFGUID guid, LPDIRECTINPUTDEVICE8W* out, LPUNKNOWN)
{
    FakeInputDevice* found = nullptr;
    if (IsEqualGUID(guid, GUID_SysKeyboard))
        found = keyboard;
    // Pads are checked after the keyboard, so a pad with the same GUID wins, and the last matching
    // pad wins over earlier ones.
    for (FakeInputDevice* pad : pads)
        if (IsEqualGUID(guid, pad->instance.guidInstance))
            found = pad;
    if (!found)
        return DIERR_DEVICENOTREG;
    // The caller receives its own reference.
    found->AddRef();
    *out = found;
    return DI_OK;
}

HRESULT FakeDirectInput::EnumDevices(DWORD, LPDIENUMDEVICESCALLBACKW callback, LPVOID ref, DWORD)
{
    // Only pads are listed, never the keyboard, and the type and flag filters are ignored.
    for (FakeInputDevice* pad : pads)
        if (callback(&pad->instance, ref) == DIENUM_STOP)
            break;
    return DI_OK;
}

}  // namespace qvtest
