/*
 * Answers the fake Direct3D queries from the tables in each FakeAdapter. Every query first looks
 * the adapter up by index through at(). An unknown index gets D3DERR_INVALIDCALL, or
 * D3DERR_NOTAVAILABLE for CheckDepthStencilMatch and GetDeviceCaps. A known index is answered from
 * that adapter's format sets, mode sizes and caps. FakeDirect3DScope swaps the global
 * zurMswDirect3D pointer for as long as the scope object lives.
 */
#include "FakeDirect3D.h"

#include <cstring>

#include "platform/zurDirectX.h"

namespace qvtest {

// Caps of a capable card: pre-transformed vertex drawing, hardware rasterization, 4096-pixel
// textures and shader version 2.0. Every field not set here stays zero. A test can edit its
// adapter's copy in FakeAdapter::caps.
D3DCAPS9 FakeAdapter::fullCaps()
{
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

HRESULT FakeDirect3D::GetAdapterIdentifier(UINT a, DWORD, D3DADAPTER_IDENTIFIER9* out)
{
    const FakeAdapter* adapter = at(a);
    if (!adapter)
        return D3DERR_INVALIDCALL;
    // The whole struct is zeroed first, so unset fields read as zero. Copying one byte less than
    // the field leaves the final zero in place, which ends even a long description.
    std::memset(out, 0, sizeof(*out));
    out->DeviceIdentifier = adapter->id;
    std::strncpy(out->Description, adapter->description, sizeof(out->Description) - 1);
    return D3D_OK;
}

UINT FakeDirect3D::GetAdapterModeCount(UINT a, D3DFORMAT f)
{
    const FakeAdapter* adapter = at(a);
    // Modes exist only for formats in the adapter's fullScreen set, and each such format offers
    // every entry of sizes. With the defaults, X8R8G8B8 gives 5 and A8R8G8B8 gives 0.
    if (!adapter || !adapter->fullScreen.count(f))
        return 0;
    return static_cast<UINT>(adapter->sizes.size());
}

HRESULT FakeDirect3D::EnumAdapterModes(UINT a, D3DFORMAT f, UINT n, D3DDISPLAYMODE* out)
{
    // An unknown adapter has a count of 0, so every n is refused; this keeps adapters[a] in range
    // below. With defaults, n = 2 on X8R8G8B8 gives 1024 x 768 at 60.
    if (n >= GetAdapterModeCount(a, f))
        return D3DERR_INVALIDCALL;
    out->Width = adapters[a].sizes[n].first;
    out->Height = adapters[a].sizes[n].second;
    out->RefreshRate = 60;
    out->Format = f;
    return D3D_OK;
}

HRESULT FakeDirect3D::GetAdapterDisplayMode(UINT a, D3DDISPLAYMODE* out)
{
    // The desktop is always 1024 x 768 at 60 Hz; only its format comes from the adapter.
    const FakeAdapter* adapter = at(a);
    if (!adapter)
        return D3DERR_INVALIDCALL;
    *out = {1024, 768, 60, adapter->desktop};
    return D3D_OK;
}

HRESULT FakeDirect3D::CheckDeviceType(UINT a, D3DDEVTYPE, D3DFORMAT display, D3DFORMAT, BOOL windowed)
{
    const FakeAdapter* adapter = at(a);
    if (!adapter)
        return D3DERR_INVALIDCALL;
    // Only the display format is checked, against the windowed or full-screen set; the back-buffer
    // format is ignored.
    const auto& formats = windowed ? adapter->windowed : adapter->fullScreen;
    return formats.count(display) ? D3D_OK : D3DERR_NOTAVAILABLE;
}

HRESULT FakeDirect3D::CheckDeviceFormat(UINT a, D3DDEVTYPE, D3DFORMAT, DWORD usage, D3DRESOURCETYPE, D3DFORMAT f)
{
    const FakeAdapter* adapter = at(a);
    if (!adapter)
        return D3DERR_INVALIDCALL;
    // Depth-stencil usage is checked against depths and any other usage against textures; the
    // resource type and adapter format are ignored.
    const auto& formats = usage & D3DUSAGE_DEPTHSTENCIL ? adapter->depths : adapter->textures;
    return formats.count(f) ? D3D_OK : D3DERR_NOTAVAILABLE;
}

HRESULT FakeDirect3D::CheckDepthStencilMatch(UINT a, D3DDEVTYPE, D3DFORMAT, D3DFORMAT, D3DFORMAT f)
{
    const FakeAdapter* adapter = at(a);
    // An unknown adapter gives not-available here, not an invalid call.
    return adapter && adapter->depths.count(f) ? D3D_OK : D3DERR_NOTAVAILABLE;
}

HRESULT FakeDirect3D::GetDeviceCaps(UINT a, D3DDEVTYPE, D3DCAPS9* out)
{
    const FakeAdapter* adapter = at(a);
    // capsFail lets a test make a known adapter's caps query fail.
    if (!adapter || adapter->capsFail)
        return D3DERR_NOTAVAILABLE;
    *out = adapter->caps;
    return D3D_OK;
}

// The previous pointer is saved before the swap and restored by the destructor. Nested scopes
// therefore unwind correctly only when destroyed in reverse order.
FakeDirect3DScope::FakeDirect3DScope(IDirect3D9* fake) : saved_(zurMswDirect3D)
{
    zurMswDirect3D = fake;
}

FakeDirect3DScope::~FakeDirect3DScope()
{
    zurMswDirect3D = saved_;
}

}  // namespace qvtest
