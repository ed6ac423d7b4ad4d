#pragma once
// Shared by the device tests: a small window, a Direct3D object that stands in
// front of the real one to shape what the adapters report, and a fixture that
// collects the library's log and fatal reports.
#include <set>
#include <string>
#include <vector>

#include <windows.h>
#include <d3d9.h>

#include <gtest/gtest.h>

#include "app/LExceptGame.h"
#include "base/DDebug.h"
#include "base/DFile.h"
#include "base/DRef.h"
#include "graphics3d/L3DDevice.h"
#include "graphics3d/l3dMessage.h"

namespace devtest {

class TestWindow
{
public:
    TestWindow(int width, int height)
    {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"l3ddevice_test";
        RegisterClassW(&wc);
        handle = CreateWindowW(L"l3ddevice_test", L"test", WS_POPUP, 0, 0, width, height, nullptr, nullptr,
                               wc.hInstance, nullptr);
    }
    ~TestWindow()
    {
        if (handle)
            DestroyWindow(handle);
    }
    void Resize(int width, int height) { SetWindowPos(handle, nullptr, 0, 0, width, height, SWP_NOZORDER | SWP_NOMOVE); }

    HWND handle = nullptr;
};

// Every virtual adapter is the real adapter 0 with its caps changed as asked;
// display modes, the desktop format, depth formats and device creation can be
// shaped too. Anything not shaped goes to the real object.
class FakeD3D : public IDirect3D9
{
public:
    struct Adapter {
        bool hwRaster = true;
        UINT maxTextureWidth = 4096;
        UINT maxTextureHeight = 4096;
        DWORD vertexShaderVersion = D3DVS_VERSION(2, 0);
    };

    std::vector<Adapter> adapters{Adapter{}};
    D3DFORMAT desktopFormat = D3DFMT_UNKNOWN;  // unknown: the real one
    std::vector<D3DDISPLAYMODE> modes;  // non-empty: the only fullscreen modes
    std::set<D3DFORMAT> depthFormats;  // non-empty: the only depth formats
    bool failMixed = false;  // mixed vertex processing cannot make a device
    bool failCreate = false;  // no device at all
    bool failFullscreen = false;  // no fullscreen device
    bool noDxt3 = false;  // DXT3 textures cannot be made
    LONG refs = 1;

    FakeD3D() : real_(Direct3DCreate9(D3D_SDK_VERSION)) {}
    virtual ~FakeD3D()
    {
        if (real_)
            real_->Release();
    }
    bool Ready() const { return real_ != nullptr; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++refs); }
    ULONG STDMETHODCALLTYPE Release() override { return ULONG(--refs); }  // the test owns the object
    HRESULT STDMETHODCALLTYPE RegisterSoftwareDevice(void* init) override { return real_->RegisterSoftwareDevice(init); }
    UINT STDMETHODCALLTYPE GetAdapterCount() override { return UINT(adapters.size()); }
    HRESULT STDMETHODCALLTYPE GetAdapterIdentifier(UINT, DWORD flags, D3DADAPTER_IDENTIFIER9* id) override
    {
        return real_->GetAdapterIdentifier(0, flags, id);
    }
    UINT STDMETHODCALLTYPE GetAdapterModeCount(UINT, D3DFORMAT format) override
    {
        if (modes.empty())
            return real_->GetAdapterModeCount(0, format);
        UINT n = 0;
        for (const D3DDISPLAYMODE& m : modes)
            n += m.Format == format;
        return n;
    }
    HRESULT STDMETHODCALLTYPE EnumAdapterModes(UINT, D3DFORMAT format, UINT index, D3DDISPLAYMODE* mode) override
    {
        if (modes.empty())
            return real_->EnumAdapterModes(0, format, index, mode);
        for (const D3DDISPLAYMODE& m : modes)
            if (m.Format == format && index-- == 0) {
                *mode = m;
                return D3D_OK;
            }
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE GetAdapterDisplayMode(UINT, D3DDISPLAYMODE* mode) override
    {
        HRESULT r = real_->GetAdapterDisplayMode(0, mode);
        if (SUCCEEDED(r) && desktopFormat != D3DFMT_UNKNOWN)
            mode->Format = desktopFormat;
        return r;
    }
    HRESULT STDMETHODCALLTYPE CheckDeviceType(UINT, D3DDEVTYPE type, D3DFORMAT display, D3DFORMAT back,
                                              BOOL windowed) override
    {
        if (!windowed && !modes.empty()) {
            for (const D3DDISPLAYMODE& m : modes)
                if (m.Format == display && display == back)
                    return D3D_OK;
            return D3DERR_NOTAVAILABLE;
        }
        return real_->CheckDeviceType(0, type, Real(display), Real(back), windowed);
    }
    HRESULT STDMETHODCALLTYPE CheckDeviceFormat(UINT, D3DDEVTYPE type, D3DFORMAT display, DWORD usage,
                                                D3DRESOURCETYPE rtype, D3DFORMAT format) override
    {
        if (noDxt3 && format == D3DFMT_DXT3)
            return D3DERR_NOTAVAILABLE;
        if ((usage & D3DUSAGE_DEPTHSTENCIL) && !depthFormats.empty())
            return depthFormats.count(format) ? D3D_OK : D3DERR_NOTAVAILABLE;
        return real_->CheckDeviceFormat(0, type, Real(display), usage, rtype, format);
    }
    HRESULT STDMETHODCALLTYPE CheckDeviceMultiSampleType(UINT, D3DDEVTYPE type, D3DFORMAT format, BOOL windowed,
                                                         D3DMULTISAMPLE_TYPE ms, DWORD* quality) override
    {
        return real_->CheckDeviceMultiSampleType(0, type, format, windowed, ms, quality);
    }
    HRESULT STDMETHODCALLTYPE CheckDepthStencilMatch(UINT, D3DDEVTYPE type, D3DFORMAT display, D3DFORMAT target,
                                                     D3DFORMAT depth) override
    {
        if (!depthFormats.empty())
            return depthFormats.count(depth) ? D3D_OK : D3DERR_NOTAVAILABLE;
        return real_->CheckDepthStencilMatch(0, type, Real(display), Real(target), depth);
    }
    HRESULT STDMETHODCALLTYPE CheckDeviceFormatConversion(UINT, D3DDEVTYPE type, D3DFORMAT from, D3DFORMAT to) override
    {
        return real_->CheckDeviceFormatConversion(0, type, from, to);
    }
    HRESULT STDMETHODCALLTYPE GetDeviceCaps(UINT a, D3DDEVTYPE type, D3DCAPS9* caps) override
    {
        HRESULT r = real_->GetDeviceCaps(0, type, caps);
        if (FAILED(r) || a >= adapters.size())
            return FAILED(r) ? r : D3DERR_INVALIDCALL;
        const Adapter& shape = adapters[a];
        caps->AdapterOrdinal = a;
        if (!shape.hwRaster)
            caps->DevCaps &= ~DWORD(D3DDEVCAPS_HWRASTERIZATION);
        caps->MaxTextureWidth = shape.maxTextureWidth;
        caps->MaxTextureHeight = shape.maxTextureHeight;
        caps->VertexShaderVersion = shape.vertexShaderVersion;
        return r;
    }
    HMONITOR STDMETHODCALLTYPE GetAdapterMonitor(UINT) override { return real_->GetAdapterMonitor(0); }
    HRESULT STDMETHODCALLTYPE CreateDevice(UINT, D3DDEVTYPE type, HWND window, DWORD behaviour,
                                           D3DPRESENT_PARAMETERS* params, IDirect3DDevice9** device) override
    {
        createCalls.push_back(behaviour);
        if (failCreate || (failFullscreen && !params->Windowed) || (failMixed && (behaviour & D3DCREATE_MIXED_VERTEXPROCESSING)))
            return D3DERR_NOTAVAILABLE;
        return real_->CreateDevice(0, type, window, behaviour, params, device);
    }

    std::vector<DWORD> createCalls;

private:
    // A shaped desktop or mode format is answered for by the real desktop's.
    D3DFORMAT Real(D3DFORMAT format)
    {
        D3DDISPLAYMODE mode;
        if ((format == desktopFormat || !modes.empty()) && SUCCEEDED(real_->GetAdapterDisplayMode(0, &mode)))
            return mode.Format;
        return format;
    }

    IDirect3D9* real_;
};

// Collects what the debug output writes into the log.
class LogRecorder : public zolt::DDataOverride
{
public:
    std::string text;
    int32_t Write(const void* buffer, int32_t bytes) override
    {
        text.append(static_cast<const char*>(buffer), size_t(bytes));
        return bytes;
    }
    int32_t Read(void*, int32_t) override { return -1; }
    bool Seek(int32_t, int) override { return true; }
    int32_t Tell() override { return int32_t(text.size()); }
    int32_t GetSize() override { return int32_t(text.size()); }
    bool SetEnd() override { return true; }
    bool Flush() override { return true; }
};

inline std::vector<std::string>& Shown()
{
    static std::vector<std::string> shown;
    return shown;
}

inline void RecordBox(HWND__*, const char* text, const char*)
{
    Shown().push_back(text);
}

// Reports are collected as in the game and the log is recorded; the fake
// object is handed to l3dInit by each test as it needs.
class DeviceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fake_.Ready());
        ASSERT_NE(window_.handle, nullptr);
        recorder_.Create(1);
        zolt::DRef<zolt::DDataOverride> source(recorder_);
        ASSERT_TRUE(zolt::g_debug.GetFile().OpenOverride("log", source));
        zolt::g_debug.SetEnabled(true);
        previousBox_ = l3dSetBoxFunction(RecordBox);
        l3dReportMode = 2;
        l3dLogThreshold = 0;
        Shown().clear();
    }

    void TearDown() override
    {
        device_.Release();
        l3dseam::SetCooperativeTest(nullptr);
        l3dReleaseAdapterTable();
        l3dReleaseDirect3D();
        l3dTerm();
        l3dSetBoxFunction(previousBox_);
        l3dReportMode = 1;
        l3dLogThreshold = 2;
        zolt::g_debug.SetEnabled(false);
        zolt::g_debug.GetFile().Close();
    }

    // Runs an action that must be fatal and returns the one report it made.
    template <class Action>
    std::string Fatal(Action action)
    {
        bool thrown = false;
        try {
            action();
        } catch (const LExceptGame&) {
            thrown = true;
        }
        EXPECT_TRUE(thrown);
        l3dShowWarnings();
        std::string text = Shown().size() == 1 ? Shown()[0] : "reports: " + std::to_string(Shown().size());
        Shown().clear();
        return text;
    }

    // A windowed device on the test window through the fake object.
    void CreateWindowed(uint32_t flags = L3DDevice::kPreferWindow)
    {
        l3dInit(&fake_);
        device_.Create(window_.handle, 0, 0, 0, 0, flags);
    }

    std::string Log() const { return recorder_->text; }

    // Colour of one back-buffer pixel as 0xRRGGBB.
    DWORD Pixel(int x, int y)
    {
        IDirect3DSurface9* back = nullptr;
        IDirect3DSurface9* copy = nullptr;
        DWORD value = 0xDEADBEEF;
        D3DSURFACE_DESC desc;
        if (SUCCEEDED(device_.device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back)) &&
            SUCCEEDED(back->GetDesc(&desc)) &&
            SUCCEEDED(device_.device->CreateOffscreenPlainSurface(desc.Width, desc.Height, D3DFMT_X8R8G8B8,
                                                                   D3DPOOL_SYSTEMMEM, &copy, nullptr)) &&
            SUCCEEDED(device_.device->GetRenderTargetData(back, copy))) {
            D3DLOCKED_RECT lr;
            if (SUCCEEDED(copy->LockRect(&lr, nullptr, D3DLOCK_READONLY))) {
                value = static_cast<const DWORD*>(lr.pBits)[y * (lr.Pitch / 4) + x] & 0xFFFFFF;
                copy->UnlockRect();
            }
        }
        if (copy)
            copy->Release();
        if (back)
            back->Release();
        return value;
    }

    FakeD3D fake_;
    TestWindow window_{64, 48};
    L3DDevice device_;
    zolt::DRef<LogRecorder> recorder_;
    L3dBoxFunction previousBox_ = nullptr;
};

}  // namespace devtest
