#pragma once
// A Direct3D 9 object whose adapters answer from tables, so probes, adapter
// tables, mode searches and video settings can be tested on adapters the
// machine does not have. Made over a real object, it starts with one adapter
// that copies what the real adapter 0 answers, and devices are made on that
// adapter; made without one, it has no adapter until the test adds some and
// makes no device. The test owns the object: Release never deletes it.
#include <set>
#include <utility>
#include <vector>

#include <windows.h>
#include <d3d9.h>

namespace qvtest {

struct FakeAdapter {
    D3DADAPTER_IDENTIFIER9 identifier = Identifier("Fake adapter");
    D3DDISPLAYMODE desktop = {1024, 768, 60, D3DFMT_X8R8G8B8};
    // Full-screen display modes; a format is usable full screen when a mode
    // is listed in it.
    std::vector<D3DDISPLAYMODE> modes = ModesIn({D3DFMT_A2R10G10B10, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5});
    std::set<D3DFORMAT> windowed = {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5};  // display formats
    std::set<D3DFORMAT> textures = {D3DFMT_A8R8G8B8, D3DFMT_R5G6B5, D3DFMT_A4R4G4B4, D3DFMT_DXT1};
    std::set<D3DFORMAT> depths = {D3DFMT_D24S8, D3DFMT_D16};
    // Display formats with which the compressed texture formats are refused.
    std::set<D3DFORMAT> noDxtOn;
    D3DCAPS9 caps = FullCaps();  // AdapterOrdinal is answered from the position
    bool capsFail = false;

    // Everything the probes and the video settings ask for.
    static D3DCAPS9 FullCaps();
    static D3DADAPTER_IDENTIFIER9 Identifier(const char* description, const GUID& id = GUID());
    // 1280x960, 1280x1024, 1024x768, 800x600 and 640x480.
    static std::vector<std::pair<UINT, UINT>> StandardSizes();
    // Every size in every format, at 60 Hz.
    static std::vector<D3DDISPLAYMODE> ModesIn(const std::set<D3DFORMAT>& formats,
                                               const std::vector<std::pair<UINT, UINT>>& sizes = StandardSizes());
    // What adapter 0 of `real` answers, for the formats a game may ask about.
    static FakeAdapter CopyOf(IDirect3D9* real);
};

class FakeDirect3D : public IDirect3D9 {
public:
    FakeDirect3D() = default;
    // Takes over one reference of `real` (which may be null: then Ready() is
    // false and there is no adapter).
    explicit FakeDirect3D(IDirect3D9* real);
    virtual ~FakeDirect3D();
    FakeDirect3D(const FakeDirect3D&) = delete;
    FakeDirect3D& operator=(const FakeDirect3D&) = delete;

    // Made over a real object, so devices can be made.
    bool Ready() const { return real_ != nullptr; }

    std::vector<FakeAdapter> adapters;
    // Device creation: each call's behaviour flags, and refusals to play.
    std::vector<DWORD> createCalls;
    bool failCreate = false;      // no device at all
    bool failFullscreen = false;  // no full-screen device
    bool failMixed = false;       // mixed vertex processing makes no device
    LONG refs = 1;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++refs); }
    ULONG STDMETHODCALLTYPE Release() override { return ULONG(--refs); }
    HRESULT STDMETHODCALLTYPE RegisterSoftwareDevice(void* init) override;
    UINT STDMETHODCALLTYPE GetAdapterCount() override { return UINT(adapters.size()); }
    HRESULT STDMETHODCALLTYPE GetAdapterIdentifier(UINT a, DWORD, D3DADAPTER_IDENTIFIER9* out) override;
    UINT STDMETHODCALLTYPE GetAdapterModeCount(UINT a, D3DFORMAT f) override;
    HRESULT STDMETHODCALLTYPE EnumAdapterModes(UINT a, D3DFORMAT f, UINT n, D3DDISPLAYMODE* out) override;
    HRESULT STDMETHODCALLTYPE GetAdapterDisplayMode(UINT a, D3DDISPLAYMODE* out) override;
    HRESULT STDMETHODCALLTYPE CheckDeviceType(UINT a, D3DDEVTYPE, D3DFORMAT display, D3DFORMAT, BOOL windowed) override;
    HRESULT STDMETHODCALLTYPE CheckDeviceFormat(UINT a, D3DDEVTYPE, D3DFORMAT, DWORD usage, D3DRESOURCETYPE,
                                                D3DFORMAT f) override;
    HRESULT STDMETHODCALLTYPE CheckDeviceMultiSampleType(UINT a, D3DDEVTYPE type, D3DFORMAT f, BOOL windowed,
                                                         D3DMULTISAMPLE_TYPE samples, DWORD* quality) override;
    HRESULT STDMETHODCALLTYPE CheckDepthStencilMatch(UINT a, D3DDEVTYPE, D3DFORMAT, D3DFORMAT, D3DFORMAT f) override;
    HRESULT STDMETHODCALLTYPE CheckDeviceFormatConversion(UINT a, D3DDEVTYPE type, D3DFORMAT from,
                                                          D3DFORMAT to) override;
    HRESULT STDMETHODCALLTYPE GetDeviceCaps(UINT a, D3DDEVTYPE, D3DCAPS9* out) override;
    HMONITOR STDMETHODCALLTYPE GetAdapterMonitor(UINT a) override;
    HRESULT STDMETHODCALLTYPE CreateDevice(UINT a, D3DDEVTYPE type, HWND window, DWORD behaviour,
                                           D3DPRESENT_PARAMETERS* params, IDirect3DDevice9** device) override;

private:
    const FakeAdapter* At(UINT a) const { return a < adapters.size() ? &adapters[a] : nullptr; }

    IDirect3D9* real_ = nullptr;
};

}  // namespace qvtest
