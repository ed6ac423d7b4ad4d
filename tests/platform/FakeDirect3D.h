// A Direct3D 9 object that answers from tables, so probes and video settings
// can be tested on adapters the test machine does not have. Put in place of
// zurMswDirect3D for the length of a test (FakeDirect3DScope).
#pragma once

#include <set>
#include <vector>

#include <windows.h>
#include <d3d9.h>

namespace qvtest {

// One fake adapter, reached by its index in FakeDirect3D::adapters. Each set lists the formats
// that the matching check accepts, and tests edit the fields before the code under test queries
// them.
struct FakeAdapter {
    GUID id = {};
    // Only the pointer is held, so the text must outlive every GetAdapterIdentifier call.
    const char* description = "Fake adapter";
    D3DFORMAT desktop = D3DFMT_X8R8G8B8;
    // Also decides which formats list display modes, besides the full-screen device-type check.
    std::set<D3DFORMAT> fullScreen = {D3DFMT_A2R10G10B10, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5};
    // Display formats that CheckDeviceType accepts when windowed is true.
    std::set<D3DFORMAT> windowed = {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5};
    // Accepted by CheckDeviceFormat for any usage without the depth-stencil bit.
    std::set<D3DFORMAT> textures = {D3DFMT_A8R8G8B8, D3DFMT_R5G6B5, D3DFMT_A4R4G4B4, D3DFMT_DXT1};
    // Accepted both by CheckDeviceFormat with depth-stencil usage and by CheckDepthStencilMatch.
    std::set<D3DFORMAT> depths = {D3DFMT_D24S8, D3DFMT_D16};
    // Display modes by format; every listed format offers these sizes.
    std::vector<std::pair<UINT, UINT>> sizes = {{1280, 960}, {1280, 1024}, {1024, 768}, {800, 600}, {640, 480}};
    // A copy per adapter, filled from fullCaps, so one adapter's caps can change without affecting
    // others.
    D3DCAPS9 caps = fullCaps();
    // When true, GetDeviceCaps fails with not-available even though the adapter exists.
    bool capsFail = false;

    static D3DCAPS9 fullCaps();
};

// AddRef and Release always return 1 and never free anything, so the object's owner controls its
// lifetime, not the code under test. Interface queries, multisample and conversion checks, and
// device creation always fail.
class FakeDirect3D : public IDirect3D9 {
public:
    // The index in this vector is the adapter number the queries take; the adapter count is its
    // size.
    std::vector<FakeAdapter> adapters;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE RegisterSoftwareDevice(void*) override { return E_NOTIMPL; }
    UINT STDMETHODCALLTYPE GetAdapterCount() override { return static_cast<UINT>(adapters.size()); }
    HRESULT STDMETHODCALLTYPE GetAdapterIdentifier(UINT a, DWORD, D3DADAPTER_IDENTIFIER9* out) override;
    UINT STDMETHODCALLTYPE GetAdapterModeCount(UINT a, D3DFORMAT f) override;
    HRESULT STDMETHODCALLTYPE EnumAdapterModes(UINT a, D3DFORMAT f, UINT n, D3DDISPLAYMODE* out) override;
    HRESULT STDMETHODCALLTYPE GetAdapterDisplayMode(UINT a, D3DDISPLAYMODE* out) override;
    HRESULT STDMETHODCALLTYPE CheckDeviceType(UINT a, D3DDEVTYPE, D3DFORMAT display, D3DFORMAT, BOOL windowed) override;
    HRESULT STDMETHODCALLTYPE CheckDeviceFormat(UINT a, D3DDEVTYPE, D3DFORMAT, DWORD usage, D3DRESOURCETYPE,
                                                D3DFORMAT f) override;
    HRESULT STDMETHODCALLTYPE CheckDeviceMultiSampleType(UINT, D3DDEVTYPE, D3DFORMAT, BOOL, D3DMULTISAMPLE_TYPE,
                                                         DWORD*) override
    {
        return E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE CheckDepthStencilMatch(UINT a, D3DDEVTYPE, D3DFORMAT, D3DFORMAT, D3DFORMAT f) override;
    HRESULT STDMETHODCALLTYPE CheckDeviceFormatConversion(UINT, D3DDEVTYPE, D3DFORMAT, D3DFORMAT) override
    {
        return E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE GetDeviceCaps(UINT a, D3DDEVTYPE, D3DCAPS9* out) override;
    HMONITOR STDMETHODCALLTYPE GetAdapterMonitor(UINT) override { return nullptr; }
    // No device can ever be made, so only the probing code paths can be exercised.
    HRESULT STDMETHODCALLTYPE CreateDevice(UINT, D3DDEVTYPE, HWND, DWORD, D3DPRESENT_PARAMETERS*,
                                           IDirect3DDevice9**) override
    {
        return E_FAIL;
    }

private:
    // Returns null for an index past the end; the callers map that null to an error code.
    const FakeAdapter* at(UINT a) const { return a < adapters.size() ? &adapters[a] : nullptr; }
};

// Swaps zurMswDirect3D for the fake and puts the old object back.
class FakeDirect3DScope {
public:
    explicit FakeDirect3DScope(IDirect3D9* fake);
    ~FakeDirect3DScope();

private:
    // The global's value at construction, written back by the destructor.
    IDirect3D9* saved_;
};

}  // namespace qvtest
