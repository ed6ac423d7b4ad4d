/*
 * Stands in for DirectInput 8 in tests: FakeDirectInput hands the code under test a keyboard and a
 * list of pads, and each FakeInputDevice serves the byte buffer `state` that the test fills
 * through setKey, setAxis, setHat and setButton. The public HRESULT fields let a test make
 * Acquire, GetDeviceState, SetDataFormat or GetCapabilities fail. Counters such as reads,
 * refusedCooperation and refs record what the code under test did. Both objects live as long as
 * the test keeps them, because Release on either only returns a count and frees nothing. The
 * effect, action-map and several other methods return E_NOTIMPL.
 */
#pragma once
// DirectInput stand-ins: a device that serves a state the test sets, and a
// DirectInput object that hands out the keyboard and the attached pads it is
// given. The test owns both: Release never deletes.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

// Must be defined before dinput.h is included, so that the header declares the version-8
// interfaces these classes derive from.
#define DIRECTINPUT_VERSION 0x0800
#include <windows.h>
#include <dinput.h>

namespace qvtest {

class FakeInputDevice : public IDirectInputDevice8W {
public:
    explicit FakeInputDevice(DWORD stateSize);

    // The bytes GetDeviceState serves. The setters treat a keyboard as one byte per scan code and
    // a pad as the 80-byte DIJOYSTATE layout: six axes and two sliders as LONGs, then four hats
    // from byte 32, then 32 buttons from byte 48.
    std::vector<uint8_t> state;
    // Each of these four results is what the matching method returns, so setting one to a DIERR
    // code makes that call fail.
    HRESULT acquireResult = DI_OK;
    HRESULT stateResult = DI_OK;
    HRESULT formatResult = DI_OK;
    HRESULT capsResult = DI_OK;
    std::map<DWORD, std::pair<LONG, LONG>> ranges;  // by state offset
    std::map<DWORD, std::wstring> keyNames;         // DIPROP_KEYNAME, by scan code
    DIDEVICEINSTANCEW instance = {};
    std::vector<GUID> objects;  // object types for EnumObjects
    // Starts at 1 for the reference the creator holds; Release only counts down, so reaching zero
    // frees nothing.
    LONG refs = 1;
    DWORD dataSize = 0;         // from SetDataFormat
    DWORD cooperation = 0;
    HWND cooperationWindow = nullptr;
    // Like DirectInput, the cooperative level cannot change while the device
    // is acquired; the refusals are counted.
    int refusedCooperation = 0;
    // Poll reads this flag: DI_NOEFFECT while acquired, DIERR_NOTACQUIRED otherwise.
    bool acquired = false;
    int reads = 0;  // successful GetDeviceState calls

    // A pad with the given axes (types such as GUID_XAxis, each ranging
    // from `low` to `high` and centred), `hats` hats centred and `buttons`
    // buttons up; the objects are listed axes, then hats, then buttons.
    void makePad(const std::vector<GUID>& axes, int hats, int buttons, LONG low = -1000, LONG high = 1000);
    // Axis value by the axis type's place in the 80-byte state.
    void setAxis(const GUID& axis, LONG value);
    // scanCode indexes `state` directly, so it must be below the state's size (256 for a
    // keyboard). 0x80 is the high bit that DirectInput uses for a pressed key.
    void setKey(int scanCode, bool down) { state[scanCode] = down ? 0x80 : 0; }

    void setLong(size_t offset, LONG value);
    // Hats are 4-byte values from byte 32 of the pad state; hat 1, for example, lands at bytes 36
    // to 39. DirectInput reports a centred hat as 0xFFFFFFFF.
    void setHat(int hat, DWORD value) { setLong(32 + 4 * hat, static_cast<LONG>(value)); }
    // Buttons are single bytes from byte 48, so button 3 is byte 51, and only buttons 0 to 31 fit
    // in the 80 bytes.
    void setButton(int n, bool down) { state[48 + n] = down ? 0x80 : 0; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    // Never deletes, even at zero, so the test can still inspect the device after the code under
    // test has released it.
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    HRESULT STDMETHODCALLTYPE GetCapabilities(LPDIDEVCAPS caps) override;
    HRESULT STDMETHODCALLTYPE EnumObjects(LPDIENUMDEVICEOBJECTSCALLBACKW callback, LPVOID ref, DWORD) override;
    HRESULT STDMETHODCALLTYPE GetProperty(REFGUID property, LPDIPROPHEADER header) override;
    HRESULT STDMETHODCALLTYPE SetProperty(REFGUID, LPCDIPROPHEADER) override { return DI_OK; }
    HRESULT STDMETHODCALLTYPE Acquire() override;
    HRESULT STDMETHODCALLTYPE Unacquire() override;
    HRESULT STDMETHODCALLTYPE GetDeviceState(DWORD size, LPVOID data) override;
    HRESULT STDMETHODCALLTYPE GetDeviceData(DWORD, LPDIDEVICEOBJECTDATA, LPDWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetDataFormat(LPCDIDATAFORMAT format) override;
    HRESULT STDMETHODCALLTYPE SetEventNotification(HANDLE) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetCooperativeLevel(HWND, DWORD flags) override;
    HRESULT STDMETHODCALLTYPE GetObjectInfo(LPDIDEVICEOBJECTINSTANCEW, DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDeviceInfo(LPDIDEVICEINSTANCEW info) override;
    HRESULT STDMETHODCALLTYPE RunControlPanel(HWND, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Initialize(HINSTANCE, DWORD, REFGUID) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateEffect(REFGUID, LPCDIEFFECT, LPDIRECTINPUTEFFECT*, LPUNKNOWN) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE EnumEffects(LPDIENUMEFFECTSCALLBACKW, LPVOID, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetEffectInfo(LPDIEFFECTINFOW, REFGUID) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetForceFeedbackState(LPDWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SendForceFeedbackCommand(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumCreatedEffectObjects(LPDIENUMCREATEDEFFECTOBJECTSCALLBACK, LPVOID, DWORD) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Escape(LPDIEFFESCAPE) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Poll() override { return acquired ? DI_NOEFFECT : DIERR_NOTACQUIRED; }
    HRESULT STDMETHODCALLTYPE SendDeviceData(DWORD, LPCDIDEVICEOBJECTDATA, LPDWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumEffectsInFile(LPCWSTR, LPDIENUMEFFECTSINFILECALLBACK, LPVOID, DWORD) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE WriteEffectToFile(LPCWSTR, DWORD, LPDIFILEEFFECT, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE BuildActionMap(LPDIACTIONFORMATW, LPCWSTR, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetActionMap(LPDIACTIONFORMATW, LPCWSTR, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetImageInfo(LPDIDEVICEIMAGEINFOHEADERW) override { return E_NOTIMPL; }
};

// Hands out only the devices the test placed in `keyboard` and `pads`. It keeps no reference count
// of its own.
class FakeDirectInput : public IDirectInput8W {
public:
    FakeInputDevice* keyboard = nullptr;
    // The test keeps ownership of these pointers; each pad's instance.guidInstance is its
    // identity.
    std::vector<FakeInputDevice*> pads;  // attached, by instance.guidInstance

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    // AddRef and Release both return a constant 1, so the code under test can never free this
    // object.
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateDevice(REFGUID guid, LPDIRECTINPUTDEVICE8W* out, LPUNKNOWN) override;
    HRESULT STDMETHODCALLTYPE EnumDevices(DWORD type, LPDIENUMDEVICESCALLBACKW callback, LPVOID ref,
                                          DWORD flags) override;
    HRESULT STDMETHODCALLTYPE GetDeviceStatus(REFGUID) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RunControlPanel(HWND, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Initialize(HINSTANCE, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE FindDevice(REFGUID, LPCWSTR, LPGUID) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumDevicesBySemantics(LPCWSTR, LPDIACTIONFORMATW, LPDIENUMDEVICESBYSEMANTICSCBW,
                                                     LPVOID, DWORD) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE ConfigureDevices(LPDICONFIGUREDEVICESCALLBACK, LPDICONFIGUREDEVICESPARAMSW, DWORD,
                                               LPVOID) override
    {
        return E_NOTIMPL;
    }
};

}  // namespace qvtest
