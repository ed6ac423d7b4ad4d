/*
 * Answers the IDirect3D9 queries from FakeAdapter tables kept in `adapters`, and reports
 * D3DERR_INVALIDCALL or D3DERR_NOTAVAILABLE for an ordinal past the table. CopyOf fills one table
 * by asking a real object's adapter 0 about fixed format lists. Multisampling, format conversion,
 * monitors, software devices and device creation are passed on to the real object, always as
 * adapter 0, and are refused when there is none. CreateDevice also records each call's behaviour
 * flags and applies the test's refusal switches first.
 */
#include "tests/support/FakeDirect3D.h"

#include <cstring>

namespace qvtest {

namespace {

// The formats a copy asks the real adapter about.
const D3DFORMAT kDisplayFormats[] = {D3DFMT_A2R10G10B10, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_X8B8G8R8,
                                     D3DFMT_R8G8B8,      D3DFMT_R5G6B5,   D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5,
                                     D3DFMT_X4R4G4B4,    D3DFMT_P8};
const D3DFORMAT kTextureFormats[] = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_A8B8G8R8, D3DFMT_X8B8G8R8,
                                     D3DFMT_A2R10G10B10, D3DFMT_R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5,
                                     D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4, D3DFMT_X4R4G4B4, D3DFMT_A8, D3DFMT_L8,
                                     D3DFMT_A8L8, D3DFMT_P8, D3DFMT_DXT1, D3DFMT_DXT2, D3DFMT_DXT3, D3DFMT_DXT4,
                                     D3DFMT_DXT5};
// Only depth formats that pass both the depth-stencil format check and the match against the
// desktop format are kept.
const D3DFORMAT kDepthFormats[] = {D3DFMT_D32, D3DFMT_D24S8, D3DFMT_D24X8, D3DFMT_D24X4S4, D3DFMT_D24FS8,
                                   D3DFMT_D16, D3DFMT_D15S1, D3DFMT_D16_LOCKABLE, D3DFMT_D32F_LOCKABLE};

}  // namespace

// ---- adapters -------------------------------------------------------------------------------

D3DCAPS9 FakeAdapter::FullCaps()
{
    // Zero-initialised, so every capability not set below is reported as absent.
    D3DCAPS9 caps = {};
    caps.DevCaps = D3DDEVCAPS_DRAWPRIMTLVERTEX | D3DDEVCAPS_HWRASTERIZATION;
    caps.PrimitiveMiscCaps = D3DPMISCCAPS_MASKZ | D3DPMISCCAPS_CULLNONE | D3DPMISCCAPS_CULLCW | D3DPMISCCAPS_CULLCCW;
    caps.MaxTextureWidth = 4096;
    caps.MaxTextureHeight = 4096;
    caps.VertexShaderVersion = D3DVS_VERSION(2, 0);
    caps.PixelShaderVersion = D3DPS_VERSION(2, 0);
    caps.MaxStreams = 16;
    caps.MaxTextureBlendStages = 8;
    return caps;
}

D3DADAPTER_IDENTIFIER9 FakeAdapter::Identifier(const char* description, const GUID& id)
{
    D3DADAPTER_IDENTIFIER9 identifier = {};
    // The zeroed structure keeps its last byte as the terminator even when the description is cut.
    std::strncpy(identifier.Description, description, sizeof(identifier.Description) - 1);
    identifier.DeviceIdentifier = id;
    return identifier;
}

std::vector<std::pair<UINT, UINT>> FakeAdapter::StandardSizes()
{
    return {{1280, 960}, {1280, 1024}, {1024, 768}, {800, 600}, {640, 480}};
}

std::vector<D3DDISPLAYMODE> FakeAdapter::ModesIn(const std::set<D3DFORMAT>& formats,
                                                 const std::vector<std::pair<UINT, UINT>>& sizes)
{
    // Each format in set order is paired with every size, so three formats and five sizes give
    // fifteen modes.
    std::vector<D3DDISPLAYMODE> modes;
    for (D3DFORMAT f : formats)
        for (const auto& size : sizes)
            modes.push_back(D3DDISPLAYMODE{size.first, size.second, 60, f});
    return modes;
}

FakeAdapter FakeAdapter::CopyOf(IDirect3D9* real)
{
    FakeAdapter copy;
    real->GetAdapterIdentifier(0, 0, &copy.identifier);
    real->GetAdapterDisplayMode(0, &copy.desktop);
    copy.capsFail = FAILED(real->GetDeviceCaps(0, D3DDEVTYPE_HAL, &copy.caps));
    // The defaults from the member initialisers are dropped, so only what the real adapter accepts
    // is listed.
    copy.modes.clear();
    copy.windowed.clear();
    copy.textures.clear();
    copy.depths.clear();
    const D3DFORMAT desktop = copy.desktop.Format;
    for (D3DFORMAT f : kDisplayFormats) {
        // Windowed support is recorded even for formats that cannot run full screen, which are
        // then skipped.
        if (SUCCEEDED(real->CheckDeviceType(0, D3DDEVTYPE_HAL, f, f, TRUE)))
            copy.windowed.insert(f);
        if (FAILED(real->CheckDeviceType(0, D3DDEVTYPE_HAL, f, f, FALSE)))
            continue;
        // Full-screen modes are copied only for formats the real adapter accepts full screen, and
        // a mode is kept only when its enumeration succeeds.
        const UINT count = real->GetAdapterModeCount(0, f);
        for (UINT n = 0; n < count; ++n) {
            D3DDISPLAYMODE mode;
            if (SUCCEEDED(real->EnumAdapterModes(0, f, n, &mode)))
                copy.modes.push_back(mode);
        }
    }
    // Texture formats are checked against the desktop format only.
    for (D3DFORMAT f : kTextureFormats)
        if (SUCCEEDED(real->CheckDeviceFormat(0, D3DDEVTYPE_HAL, desktop, 0, D3DRTYPE_TEXTURE, f)))
            copy.textures.insert(f);
    for (D3DFORMAT f : kDepthFormats)
        if (SUCCEEDED(real->CheckDeviceFormat(0, D3DDEVTYPE_HAL, desktop, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, f)) &&
            SUCCEEDED(real->CheckDepthStencilMatch(0, D3DDEVTYPE_HAL, desktop, desktop, f)))
            copy.depths.insert(f);
    return copy;
}

// ---- the object -------------------------------------------------------------------------------

FakeDirect3D::FakeDirect3D(IDirect3D9* real) : real_(real)
{
    // A null object leaves `adapters` empty, so every adapter query fails until the test adds one.
    if (real_)
        adapters.push_back(FakeAdapter::CopyOf(real_));
}

FakeDirect3D::~FakeDirect3D()
{
    // Gives back the one reference taken over in the constructor.
    if (real_)
        real_->Release();
}

HRESULT FakeDirect3D::QueryInterface(REFIID, void** out)
{
    *out = nullptr;
    return E_NOINTERFACE;
}

HRESULT FakeDirect3D::RegisterSoftwareDevice(void* init)
{
    return real_ ? real_->RegisterSoftwareDevice(init) : E_NOTIMPL;
}

HRESULT FakeDirect3D::GetAdapterIdentifier(UINT a, DWORD, D3DADAPTER_IDENTIFIER9* out)
{
    const FakeAdapter* adapter = At(a);
    if (!adapter)
        return D3DERR_INVALIDCALL;
    *out = adapter->identifier;
    return D3D_OK;
}

UINT FakeDirect3D::GetAdapterModeCount(UINT a, D3DFORMAT f)
{
    const FakeAdapter* adapter = At(a);
    UINT count = 0;
    if (adapter)
        for (const D3DDISPLAYMODE& mode : adapter->modes)
            count += mode.Format == f;
    return count;
}

HRESULT FakeDirect3D::EnumAdapterModes(UINT a, D3DFORMAT f, UINT n, D3DDISPLAYMODE* out)
{
    const FakeAdapter* adapter = At(a);
    if (adapter)
        for (const D3DDISPLAYMODE& mode : adapter->modes)
            if (mode.Format == f && n-- == 0) {
                *out = mode;
                return D3D_OK;
            }
    return D3DERR_INVALIDCALL;
}

HRESULT FakeDirect3D::GetAdapterDisplayMode(UINT a, D3DDISPLAYMODE* out)
{
    const FakeAdapter* adapter = At(a);
    if (!adapter)
        return D3DERR_INVALIDCALL;
    *out = adapter->desktop;
    return D3D_OK;
}

HRESULT FakeDirect3D::CheckDeviceType(UINT a, D3DDEVTYPE, D3DFORMAT display, D3DFORMAT, BOOL windowed)
{
    const FakeAdapter* adapter = At(a);
    if (!adapter)
        return D3DERR_INVALIDCALL;
    if (windowed)
        return adapter->windowed.count(display) ? D3D_OK : D3DERR_NOTAVAILABLE;
    // Full screen counts as available exactly when a mode is listed in the display format. The
    // back-buffer format is not checked.
    return GetAdapterModeCount(a, display) ? D3D_OK : D3DERR_NOTAVAILABLE;
}

HRESULT FakeDirect3D::CheckDeviceFormat(UINT a, D3DDEVTYPE, D3DFORMAT display, DWORD usage, D3DRESOURCETYPE,
                                        D3DFORMAT f)
{
    const FakeAdapter* adapter = At(a);
    if (!adapter)
        return D3DERR_INVALIDCALL;
    // DXT1 and DXT5 are refused on the display formats in `noDxtOn` before the tables are
    // consulted.
    if ((f == D3DFMT_DXT1 || f == D3DFMT_DXT5) && adapter->noDxtOn.count(display))
        return D3DERR_NOTAVAILABLE;
    // Depth-stencil usage looks in `depths`, and any other usage looks in `textures`; the resource
    // type is not consulted.
    const std::set<D3DFORMAT>& formats = usage & D3DUSAGE_DEPTHSTENCIL ? adapter->depths : adapter->textures;
    return formats.count(f) ? D3D_OK : D3DERR_NOTAVAILABLE;
}

HRESULT FakeDirect3D::CheckDeviceMultiSampleType(UINT a, D3DDEVTYPE type, D3DFORMAT f, BOOL windowed,
                                                 D3DMULTISAMPLE_TYPE samples, DWORD* quality)
{
    if (!At(a) || !real_)
        return D3DERR_NOTAVAILABLE;
    return real_->CheckDeviceMultiSampleType(0, type, f, windowed, samples, quality);
}

HRESULT FakeDirect3D::CheckDepthStencilMatch(UINT a, D3DDEVTYPE, D3DFORMAT, D3DFORMAT, D3DFORMAT f)
{
    const FakeAdapter* adapter = At(a);
    // Only the depth format is checked, whatever the display and render-target formats are.
    return adapter && adapter->depths.count(f) ? D3D_OK : D3DERR_NOTAVAILABLE;
}

HRESULT FakeDirect3D::CheckDeviceFormatConversion(UINT a, D3DDEVTYPE type, D3DFORMAT from, D3DFORMAT to)
{
    if (!At(a) || !real_)
        return D3DERR_NOTAVAILABLE;
    return real_->CheckDeviceFormatConversion(0, type, from, to);
}

HRESULT FakeDirect3D::GetDeviceCaps(UINT a, D3DDEVTYPE, D3DCAPS9* out)
{
    const FakeAdapter* adapter = At(a);
    if (!adapter)
        return D3DERR_INVALIDCALL;
    if (adapter->capsFail)
        return D3DERR_NOTAVAILABLE;
    *out = adapter->caps;
    // The ordinal comes from the adapter's position, so copied caps report the adapter they are
    // asked through.
    out->AdapterOrdinal = a;
    return D3D_OK;
}

HMONITOR FakeDirect3D::GetAdapterMonitor(UINT a)
{
    // Every listed adapter reports the real adapter 0's monitor.
    return At(a) && real_ ? real_->GetAdapterMonitor(0) : nullptr;
}

HRESULT FakeDirect3D::CreateDevice(UINT a, D3DDEVTYPE type, HWND window, DWORD behaviour,
                                   D3DPRESENT_PARAMETERS* params, IDirect3DDevice9** device)
{
    // The flags are recorded before any check, so refused attempts show up in `createCalls` too.
    createCalls.push_back(behaviour);
    // `params` is read only when `failFullscreen` is set, so full-screen refusal depends on the
    // Windowed flag of the request.
    if (!At(a) || !real_ || failCreate || (failFullscreen && !params->Windowed) ||
        (failMixed && (behaviour & D3DCREATE_MIXED_VERTEXPROCESSING)))
        return D3DERR_NOTAVAILABLE;
    return real_->CreateDevice(0, type, window, behaviour, params, device);
}

}  // namespace qvtest
