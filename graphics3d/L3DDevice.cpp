/*
 * Loads Direct3D 9, keeps a table of the usable adapters, answers format questions about them, and
 * creates, resets, and releases an L3DDevice. l3dInit must run first, because every format query
 * and Create read g_d3d and g_adapters. Adapter numbers count table records, and each record's
 * caps.AdapterOrdinal gives the Direct3D ordinal. Create picks back buffer and depth formats for
 * fullscreen and window modes, sets capsFlags, creates the device in the preferred mode and then
 * the other, and logs a report. CheckReset decides through a replaceable cooperative test whether
 * to reset into the wanted mode, and Release strips the Direct3D objects from registered shaders
 * and buffers before releasing the device.
 */
#include "graphics3d/L3DDevice.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "base/DString.h"
#include "base/l3dMessage.h"
#include "image/DImage.h"
#include "graphics3d/L3DZSort.h"
#include "image/DimgLoad.h"
#include "platform/zurSystemLibrary.h"

namespace {

// Holds one reference. l3dInit sets or replaces it, and l3dReleaseDirect3D clears it.
IDirect3D9* g_d3d = nullptr;
// Released at teardown; one still held at exit is released by an exit handler
// registered on first use, which runs while the count-block pool still exists
// (this reference's own destructor would run after it is gone).
zolt::DRef<L3D_ADAPTERTABLE> g_adapters;
// Becomes true once atexit accepts ReleaseTableAtExit, so the handler is registered at most once.
// If registration fails, the next l3dInit tries again.
bool g_exitHandler = false;

void ReleaseTableAtExit()
{
    g_adapters.Reset();
}

// CheckReset always calls the test through g_cooperativeTest, which SetCooperativeTest can
// replace.
HRESULT DeviceCooperativeTest(IDirect3DDevice9* device)
{
    return device->TestCooperativeLevel();
}
l3dseam::CooperativeTest g_cooperativeTest = DeviceCooperativeTest;

// Searches go in this order.
const L3D_FORMATINFO kFormats[] = {
    {D3DFMT_R5G6B5, 16, 0, 0, 1, "R5G6B5"},
    {D3DFMT_X1R5G5B5, 16, 0, 0, 1, "X1R5G5B5"},
    {D3DFMT_A1R5G5B5, 16, 0, 0, 0, "A1R5G5B5"},
    {D3DFMT_X4R4G4B4, 16, 0, 0, 1, "X4R4G4B4"},
    {D3DFMT_A4R4G4B4, 16, 0, 0, 0, "A4R4G4B4"},
    {D3DFMT_X8R8G8B8, 32, 0, 0, 1, "X8R8G8B8"},
    {D3DFMT_A8R8G8B8, 32, 0, 0, 0, "A8R8G8B8"},
    {D3DFMT_X8B8G8R8, 32, 0, 0, 1, "X8B8G8R8"},
    {D3DFMT_A8B8G8R8, 32, 0, 0, 0, "A8B8G8R8"},
    {D3DFMT_R8G8B8, 24, 0, 0, 1, "R8G8B8"},
    {D3DFMT_DXT1, 0, 0, 0, 0, "DXT1"},
    {D3DFMT_DXT3, 0, 0, 0, 0, "DXT3"},
    {D3DFMT_D15S1, 0, 15, 1, 0, "D15S1"},
    {D3DFMT_D16, 0, 16, 0, 0, "D16"},
    {D3DFMT_D24X8, 0, 24, 0, 0, "D24X8"},
    {D3DFMT_D24X4S4, 0, 24, 4, 0, "D24X4S4"},
    {D3DFMT_D24S8, 0, 24, 8, 0, "D24S8"},
    {D3DFMT_D32, 0, 32, 0, 0, "D32"},
    {0, 0, 0, 0, 0, ""},
};

// Returns null when l3dInit has not built the table or when index is not below count. Index counts
// usable adapters only, so it can differ from the Direct3D ordinal.
const L3D_ADAPTERINFO* AdapterRecord(uint32_t index)
{
    if (g_adapters.IsEmpty() || index >= g_adapters->count)
        return nullptr;
    return &g_adapters->records[index];
}

// An adapter is kept only if its HAL caps have hardware rasterization, transformed-vertex drawing,
// z-write masking, all three cull modes, textures of at least 1024 on each side, and at least one
// texture stage.
bool Usable(const D3DCAPS9& caps)
{
    const DWORD dev = D3DDEVCAPS_HWRASTERIZATION | D3DDEVCAPS_DRAWPRIMTLVERTEX;
    const DWORD misc = D3DPMISCCAPS_MASKZ | D3DPMISCCAPS_CULLNONE | D3DPMISCCAPS_CULLCW | D3DPMISCCAPS_CULLCCW;
    return (caps.DevCaps & dev) == dev && (caps.PrimitiveMiscCaps & misc) == misc && caps.MaxTextureWidth >= 1024 &&
           caps.MaxTextureHeight >= 1024 && caps.MaxSimultaneousTextures >= 1;
}

// A zero-size or minimized client area, or a failed GetClientRect that leaves the rectangle
// zeroed, gives 1x1. This keeps back buffer and viewport sizes from ever being 0.
void ClientSize(HWND window, UINT& width, UINT& height)
{
    RECT rect = {};
    GetClientRect(window, &rect);
    width = rect.right - rect.left > 0 ? UINT(rect.right - rect.left) : 1;
    height = rect.bottom - rect.top > 0 ? UINT(rect.bottom - rect.top) : 1;
}

const char* EnableText(uint32_t flags, uint32_t bit)
{
    return (flags & bit) ? "enable" : "disable";
}

// Description and driver name of an identifier, each cut to 255 characters.
struct AdapterNames
{
    // %.255s reads at most 255 characters of each field, so both arrays end in a terminator even
    // for longer names.
    char description[256];
    char driver[256];
    explicit AdapterNames(const D3DADAPTER_IDENTIFIER9& id)
    {
        std::snprintf(description, sizeof description, "%.255s", id.Description);
        std::snprintf(driver, sizeof driver, "%.255s", id.Driver);
    }
};

// Mixed vertex processing is tried only when capsFlags marks vertex shaders, and software
// processing is tried after it fails. d.device is nulled after each failure, so false always
// leaves it null.
bool CreateDeviceIn(L3DDevice& d, D3DPRESENT_PARAMETERS& params)
{
    const UINT ordinal = d.caps.AdapterOrdinal;
    if (d.capsFlags & L3DDevice::kCapsVertexShader) {
        if (SUCCEEDED(g_d3d->CreateDevice(ordinal, D3DDEVTYPE_HAL, d.window,
                                          D3DCREATE_MIXED_VERTEXPROCESSING | D3DCREATE_MULTITHREADED, &params,
                                          &d.device)))
            return true;
        d.device = nullptr;
    }
    if (SUCCEEDED(g_d3d->CreateDevice(ordinal, D3DDEVTYPE_HAL, d.window,
                                      D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED, &params,
                                      &d.device)))
        return true;
    d.device = nullptr;
    return false;
}

// adapterIndex must name a table record. Create calls this only after the device exists.
void WriteReport(const L3DDevice& d, uint32_t fullscreenDepth, uint32_t desktopDepth)
{
    const L3D_ADAPTERINFO& record = *AdapterRecord(d.adapterIndex);
    const AdapterNames names(record.identifier);
    // DriverVersion packs four 16-bit parts, high word of HighPart first, and they are printed as
    // a.b.c.d.
    const LARGE_INTEGER version = record.identifier.DriverVersion;
    char piece[1024];
    zolt::DString report;
    std::snprintf(piece, sizeof piece, "[L3DDevice::Create] Using a D3D Adapter is %s(%s v%d.%d.%d.%d).\r\n",
                  names.description, names.driver, int(HIWORD(version.HighPart)), int(LOWORD(version.HighPart)),
                  int(HIWORD(version.LowPart)), int(LOWORD(version.LowPart)));
    report.Append(piece);
    if (d.capsFlags & L3DDevice::kCapsFullscreen) {
        const D3DPRESENT_PARAMETERS& p = d.fullscreenParams;
        std::snprintf(piece, sizeof piece, "\tFullscreen:\r\n\t\tBackbuffer: %dx%dx%d(%s)\r\n\t\tDepth: %s\r\n",
                      int(p.BackBufferWidth), int(p.BackBufferHeight), int(fullscreenDepth),
                      _l3dGetFormatName(p.BackBufferFormat), _l3dGetFormatName(p.AutoDepthStencilFormat));
        report.Append(piece);
    } else {
        report.Append("\tCan't use in fullscreen mode.\r\n");
    }
    if (d.capsFlags & L3DDevice::kCapsWindow) {
        const D3DPRESENT_PARAMETERS& p = d.windowParams;
        std::snprintf(piece, sizeof piece, "\tWindow:\r\n\t\tBackbuffer: %dx%dx%d(%s)\r\n\t\tDepth: %s\r\n",
                      int(p.BackBufferWidth), int(p.BackBufferHeight), int(desktopDepth),
                      _l3dGetFormatName(p.BackBufferFormat), _l3dGetFormatName(p.AutoDepthStencilFormat));
        report.Append(piece);
    } else {
        report.Append("\tCan't use in window mode.\r\n");
    }
    std::snprintf(piece, sizeof piece,
                  "\tStencil: %s\r\n\tTexture Compress: %s\r\n\tVertex Shader: %s\r\n\tVertex Shader Const: %d\r\n"
                  "\tVertex Shader Matrix: %d\r\n\tPixel Shader: %s\r\n\tTexture mipmap: %s\r\n",
                  EnableText(d.capsFlags, L3DDevice::kCapsStencil), EnableText(d.capsFlags, L3DDevice::kCapsCompress),
                  EnableText(d.capsFlags, L3DDevice::kCapsVertexShader), int(d.caps.MaxVertexShaderConst), 256,
                  EnableText(d.capsFlags, L3DDevice::kCapsPixelShader), EnableText(d.capsFlags, L3DDevice::kCapsMipmap));
    report.Append(piece);
    l3dLog(report.Get(), 0);
}

// Every object loses its Direct3D object and its device link and leaves the
// list. The first node is taken out directly, so an object whose link was
// already cleared cannot keep the loop going.
template <class T, class D3DObject>
void ReleaseList(zolt::DList<T>& list, D3DObject* T::*member)
{
    while (list.GetCount() != 0) {
        T* object = list.Get(list.GetFirst()).Get();
        if (object->*member)
            (object->*member)->Release();
        object->*member = nullptr;
        // With device cleared, the object's destructor skips its _Remove call on this device,
        // whose list no longer holds it.
        object->device = nullptr;
        list.Remove(list.GetFirst());
    }
}

}  // namespace

// Returns the test in use so a caller can put it back. Passing null restores
// DeviceCooperativeTest.
l3dseam::CooperativeTest l3dseam::SetCooperativeTest(CooperativeTest test)
{
    CooperativeTest previous = g_cooperativeTest;
    g_cooperativeTest = test ? test : DeviceCooperativeTest;
    return previous;
}

// --- adapters -----------------------------------------------------------------

namespace {

// Direct3D 9 is loaded by name from the system folder (the same way as the
// platform layer loads it), never imported, so a program built on this
// library starts on a machine without it and can say what is missing. The library stays loaded for the life of the process.
IDirect3D9* CreateDirect3D()
{
    typedef IDirect3D9*(WINAPI * CreateFunc)(UINT);
    // A function-local static is initialised once, so the library is looked up on the first call
    // only. A failed load stays null and is not retried.
    static HMODULE library = zurLoadSystemLibraryWith(zurLoadLibraryExW, L"d3d9.dll");
    if (!library)
        return nullptr;
    // The export is cast through void* to the function type. Null results when the export is
    // missing.
    auto create = reinterpret_cast<CreateFunc>(reinterpret_cast<void*>(GetProcAddress(library, "Direct3DCreate9")));
    return create ? create(D3D_SDK_VERSION) : nullptr;
}

}  // namespace

// A passed object is AddRef'd and used as it is, and only without one is Direct3D created here.
// The previous g_d3d is released only after a new object is in hand.
void l3dInit(IDirect3D9* d3d)
{
    IDirect3D9* object = d3d;
    if (object)
        object->AddRef();
    else if (!(object = CreateDirect3D()))
        l3dError("[l3dInit] Direct3Dを使用できません");
    if (g_d3d)
        g_d3d->Release();
    g_d3d = object;

    if (!g_exitHandler)
        g_exitHandler = std::atexit(ReleaseTableAtExit) == 0;
    // The table is rebuilt on every call. Records are sized to the adapter count, but an adapter
    // that fails keeps its zeroed slot for the next one. For example, with three adapters and the
    // second unusable, records[0] is adapter 0, records[1] is adapter 2, and count is 2.
    g_adapters.Reset();
    g_adapters.Create(1);
    L3D_ADAPTERTABLE& table = *g_adapters;
    const UINT n = g_d3d->GetAdapterCount();
    table.records.Create(n);
    for (UINT a = 0; a < n; ++a) {
        L3D_ADAPTERINFO& r = table.records[table.count];
        std::memset(&r, 0, sizeof r);
        if (SUCCEEDED(g_d3d->GetDeviceCaps(a, D3DDEVTYPE_HAL, &r.caps)) && Usable(r.caps) &&
            SUCCEEDED(g_d3d->GetAdapterIdentifier(a, 0, &r.identifier)))
            ++table.count;
    }
    if (table.count == 0)
        l3dError("[l3dInit] 利用可能なDirect3D対応デバイスがありません");
}

IDirect3D9* l3dGetDirect3D()
{
    return g_d3d;
}

const L3D_ADAPTERTABLE* l3dGetAdapterTable()
{
    return g_adapters.Get();
}

void l3dReleaseAdapterTable()
{
    g_adapters.Reset();
}

void l3dReleaseDirect3D()
{
    if (g_d3d)
        g_d3d->Release();
    g_d3d = nullptr;
}

// Frees warnings and the radix sort only. Direct3D and the adapter table have their own release
// functions.
void l3dTerm()
{
    l3dReleaseWarnings();
    _l3dReleaseRadixSort();
}

const L3D_FORMATINFO* _l3dGetFormatTable()
{
    return kFormats;
}

// Loops stop at the row with an empty name, the last of kFormats. A format not listed gives
// "unknown".
const char* _l3dGetFormatName(D3DFORMAT format)
{
    for (const L3D_FORMATINFO* row = kFormats; row->name[0]; ++row)
        if (row->format == uint32_t(format))
            return row->name;
    return "unknown";
}

// Depth and compressed rows have colorBits 0, so 16, 24, or 32 match color formats only.
bool _l3dFormatHasBits(D3DFORMAT format, uint32_t bits)
{
    for (const L3D_FORMATINFO* row = kFormats; row->name[0]; ++row)
        if (row->format == uint32_t(format) && row->colorBits == bits)
            return true;
    return false;
}

// Window mode needs a HAL device that accepts the current desktop format as a windowed back
// buffer.
bool _l3dIsWindowModeUsable(const L3D_ADAPTERINFO& record)
{
    const UINT a = record.caps.AdapterOrdinal;
    D3DDISPLAYMODE mode;
    return SUCCEEDED(g_d3d->GetAdapterDisplayMode(a, &mode)) &&
           SUCCEEDED(g_d3d->CheckDeviceType(a, D3DDEVTYPE_HAL, mode.Format, mode.Format, TRUE));
}

bool _l3dFindDisplayFormat(uint32_t adapter, uint32_t bits, uint32_t width, uint32_t height, D3DFORMAT* format)
{
    const L3D_ADAPTERINFO* record = AdapterRecord(adapter);
    if (!record)
        return false;
    const UINT a = record->caps.AdapterOrdinal;
    // bits 0 asks for window mode: the desktop format is returned, and width and height are
    // ignored.
    if (bits == 0) {
        D3DDISPLAYMODE mode;
        if (!_l3dIsWindowModeUsable(*record) || FAILED(g_d3d->GetAdapterDisplayMode(a, &mode)))
            return false;
        *format = mode.Format;
        return true;
    }
    // Otherwise the first displayable row of that bit depth, in table order, wins if the adapter
    // lists a mode of exactly width x height and a fullscreen HAL device takes it. For 16 bits the
    // order is R5G6B5, X1R5G5B5, X4R4G4B4, and the alpha formats are skipped.
    for (const L3D_FORMATINFO* row = kFormats; row->name[0]; ++row) {
        if (!row->displayable || row->colorBits != bits)
            continue;
        const D3DFORMAT f = D3DFORMAT(row->format);
        const UINT modes = g_d3d->GetAdapterModeCount(a, f);
        for (UINT j = 0; j < modes; ++j) {
            D3DDISPLAYMODE mode;
            if (SUCCEEDED(g_d3d->EnumAdapterModes(a, f, j, &mode)) && mode.Width == width && mode.Height == height &&
                SUCCEEDED(g_d3d->CheckDeviceType(a, D3DDEVTYPE_HAL, f, f, FALSE))) {
                *format = f;
                return true;
            }
        }
    }
    return false;
}

// Only rows with at least 24 depth bits qualify: D24X8, D24X4S4, D24S8, then D32. Each must work
// as a depth-stencil surface with the display format and match it as a render target.
bool _l3dFindDepthFormat(uint32_t adapter, uint32_t bits, uint32_t width, uint32_t height, D3DFORMAT* format)
{
    D3DFORMAT display;
    if (!_l3dFindDisplayFormat(adapter, bits, width, height, &display))
        return false;
    const UINT a = AdapterRecord(adapter)->caps.AdapterOrdinal;
    for (const L3D_FORMATINFO* row = kFormats; row->name[0]; ++row) {
        const D3DFORMAT f = D3DFORMAT(row->format);
        if (row->depthBits >= 24 &&
            SUCCEEDED(g_d3d->CheckDeviceFormat(a, D3DDEVTYPE_HAL, display, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, f)) &&
            SUCCEEDED(g_d3d->CheckDepthStencilMatch(a, D3DDEVTYPE_HAL, display, display, f))) {
            *format = f;
            return true;
        }
    }
    return false;
}

// DXT1 and DXT3 must both be accepted as textures with that display format.
bool _l3dCanCompressTexture(uint32_t adapter, uint32_t bits, uint32_t width, uint32_t height)
{
    D3DFORMAT display;
    if (!_l3dFindDisplayFormat(adapter, bits, width, height, &display))
        return false;
    const UINT a = AdapterRecord(adapter)->caps.AdapterOrdinal;
    return SUCCEEDED(g_d3d->CheckDeviceFormat(a, D3DDEVTYPE_HAL, display, 0, D3DRTYPE_TEXTURE, D3DFMT_DXT1)) &&
           SUCCEEDED(g_d3d->CheckDeviceFormat(a, D3DDEVTYPE_HAL, display, 0, D3DRTYPE_TEXTURE, D3DFMT_DXT3));
}

// --- device ---------------------------------------------------------------------

L3DDevice::L3DDevice() = default;

L3DDevice::~L3DDevice()
{
    Release();
}

void L3DDevice::Create(HWND window, uint32_t adapter, uint32_t bits, uint32_t width, uint32_t height, uint32_t flags)
{
    // Create on a live device is an error, so Release comes first.
    if (device)
        l3dError("[L3DDevice::Create] すでに作成されている");
    const L3D_ADAPTERINFO* record = AdapterRecord(adapter);
    if (!record)
        l3dError("[L3DDevice::Create] 指定されたアダプタ番号(%d)は存在しない", int(adapter));

    // All state is reset before the searches, so a Create after Release does not inherit old flags
    // or parameters.
    adapterIndex = adapter;
    this->window = window;
    windowed = false;
    notReady = false;
    fullscreenParams = {};
    windowParams = {};
    capsFlags = 0;
    colorDepth = 0;
    caps = record->caps;
    const UINT ordinal = caps.AdapterOrdinal;

    // desktopDepth is the first of 16, 24, and 32 matching the desktop format. It stays 0 when the
    // query fails or the format is unlisted, and then window mode is ruled out below.
    uint32_t desktopDepth = 0;
    D3DDISPLAYMODE desktop;
    if (SUCCEEDED(g_d3d->GetAdapterDisplayMode(ordinal, &desktop))) {
        for (uint32_t depth : {16u, 24u, 32u})
            if (_l3dFormatHasBits(desktop.Format, depth)) {
                desktopDepth = depth;
                break;
            }
    }

    uint32_t fullscreenDepth = 0;
    // Fullscreen is considered only with a nonzero size. With bits 0 the desktop depth goes first,
    // then 16, 32, 24, and a 0 entry is skipped. For example, a 32-bit desktop tries 32, 16, 32,
    // 24.
    if (width != 0 && height != 0) {
        fullscreenParams.BackBufferWidth = width;
        fullscreenParams.BackBufferHeight = height;
        D3DFORMAT format;
        if (bits != 0) {
            if (_l3dFindDisplayFormat(adapter, bits, width, height, &format))
                fullscreenDepth = bits;
        } else {
            for (uint32_t depth : {desktopDepth, 16u, 32u, 24u})
                if (depth != 0 && _l3dFindDisplayFormat(adapter, depth, width, height, &format)) {
                    fullscreenDepth = depth;
                    break;
                }
        }
        if (fullscreenDepth != 0) {
            fullscreenParams.BackBufferFormat = format;
            capsFlags |= kCapsFullscreen;
            fullscreenParams.EnableAutoDepthStencil = TRUE;
            // Fullscreen is withdrawn again when no depth format of at least 24 bits fits.
            if (!_l3dFindDepthFormat(adapter, fullscreenDepth, width, height, &fullscreenParams.AutoDepthStencilFormat))
                capsFlags &= ~kCapsFullscreen;
        }
    }
    // These are set even when fullscreen is unusable, since CheckReset copies fullscreenParams.
    fullscreenParams.MultiSampleType = D3DMULTISAMPLE_NONE;
    fullscreenParams.SwapEffect = D3DSWAPEFFECT_DISCARD;
    fullscreenParams.Windowed = FALSE;
    fullscreenParams.FullScreen_RefreshRateInHz = 0;
    fullscreenParams.PresentationInterval = D3DPRESENT_INTERVAL_DEFAULT;

    // The window back buffer follows the client area and the desktop format. It presents
    // immediately, while fullscreen keeps the default interval.
    if (_l3dIsWindowModeUsable(*record) && desktopDepth != 0) {
        ClientSize(window, windowParams.BackBufferWidth, windowParams.BackBufferHeight);
        if (_l3dFindDisplayFormat(adapter, 0, 0, 0, &windowParams.BackBufferFormat)) {
            capsFlags |= kCapsWindow;
            windowParams.EnableAutoDepthStencil = TRUE;
            if (!_l3dFindDepthFormat(adapter, 0, 0, 0, &windowParams.AutoDepthStencilFormat))
                capsFlags &= ~kCapsWindow;
        }
        windowParams.MultiSampleType = D3DMULTISAMPLE_NONE;
        windowParams.SwapEffect = D3DSWAPEFFECT_DISCARD;
        windowParams.Windowed = TRUE;
        windowParams.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    }

    const bool fullscreenOk = capsFlags & kCapsFullscreen;
    const bool windowOk = capsFlags & kCapsWindow;
    if (!fullscreenOk && !windowOk) {
        const AdapterNames names(record->identifier);
        l3dError("[L3DDevice::Create] D3D機能が利用できませんでした(%s/%s)", names.description, names.driver);
    }
    // With both modes usable, the larger depth wins. For example, fullscreen 16 with desktop 32
    // gives 32.
    if (fullscreenOk && windowOk)
        colorDepth = fullscreenDepth > desktopDepth ? fullscreenDepth : desktopDepth;
    else
        colorDepth = fullscreenOk ? fullscreenDepth : desktopDepth;

    // Compression needs DXT support in every usable mode. With only fullscreen usable, only
    // fullscreen is checked.
    if (flags & kWantCompress) {
        bool compress = true;
        if (fullscreenOk)
            compress = _l3dCanCompressTexture(adapter, fullscreenDepth, width, height);
        if (windowOk)
            compress = compress && _l3dCanCompressTexture(adapter, 0, 0, 0);
        if (compress)
            capsFlags |= kCapsCompress;
    }
    if ((flags & kWantMipmap) && (caps.TextureCaps & D3DPTEXTURECAPS_MIPMAP))
        capsFlags |= kCapsMipmap;
    // These are set before device creation so CreateDeviceIn tries mixed processing. The vertex
    // shader flag is dropped after creation if software processing was used.
    if (caps.VertexShaderVersion >= D3DVS_VERSION(1, 1))
        capsFlags |= kCapsVertexShader;
    if (caps.PixelShaderVersion >= D3DPS_VERSION(1, 1))
        capsFlags |= kCapsPixelShader;

    // Startup is windowed when that is preferred or fullscreen is impossible. After a failure the
    // other usable mode is tried, and returning to the starting mode is an error. So with only one
    // mode usable, a single failure errors, and with both usable, two failures error.
    const bool startWindowed = windowOk && ((flags & kPreferWindow) || !fullscreenOk);
    bool inWindow = startWindowed;
    while (!CreateDeviceIn(*this, inWindow ? windowParams : fullscreenParams)) {
        if (inWindow && fullscreenOk)
            inWindow = false;
        else if (!inWindow && windowOk)
            inWindow = true;
        if (inWindow == startWindowed)
            l3dError("[L3DDevice::Create] D3Dデバイスが作成できません");
    }
    windowed = inWindow;

    // These need the created device, so they run only after the loop succeeds.
    _CreateTextureManager();
    _InitState();

    if (capsFlags & kCapsVertexShader) {
        D3DDEVICE_CREATION_PARAMETERS created;
        if (SUCCEEDED(device->GetCreationParameters(&created)) &&
            (created.BehaviorFlags & D3DCREATE_SOFTWARE_VERTEXPROCESSING))
            capsFlags &= ~kCapsVertexShader;
    }
    WriteReport(*this, fullscreenDepth, desktopDepth);
}

// Returns true when the device can render in the wanted mode. Every false path sets notReady.
bool L3DDevice::CheckReset(bool windowWanted)
{
    if (!device) {
        notReady = true;
        return false;
    }
    notReady = false;
    UINT width = 1, height = 1;
    D3DDISPLAYMODE desktop = {};
    // For a window, the current client size and desktop format are both compared with and reset
    // to. Fullscreen uses the stored fullscreenParams.
    if (windowWanted) {
        ClientSize(window, width, height);
        if (FAILED(g_d3d->GetAdapterDisplayMode(caps.AdapterOrdinal, &desktop))) {
            notReady = true;
            return false;
        }
    }
    const HRESULT r = g_cooperativeTest(device);
    // Whether the device as it runs now is what is wanted: then only a device
    // waiting for its reset is reset; otherwise a working device is reset too.
    bool current;
    if (windowWanted)
        current = windowed && windowParams.BackBufferWidth == width && windowParams.BackBufferHeight == height &&
                  windowParams.BackBufferFormat == desktop.Format;
    else
        current = !windowed;
    // A device that works and matches is left alone. A device waiting for reset, or a working one
    // in the wrong mode or size, is reset. Any other result, such as a lost device, returns false
    // so the caller can retry later.
    if (current && SUCCEEDED(r))
        return true;
    if (!(r == D3DERR_DEVICENOTRESET || (!current && SUCCEEDED(r)))) {
        notReady = true;
        return false;
    }

    // No texture, shader, stream, or index buffer stays bound across Reset, and managed resources
    // are evicted.
    _UnbindAll();
    bool reset = false;
    // A window request without kCapsWindow falls to the fullscreen branch, so it can end in
    // fullscreen.
    if (windowWanted && (capsFlags & kCapsWindow)) {
        D3DPRESENT_PARAMETERS params = windowParams;
        params.BackBufferWidth = width;
        params.BackBufferHeight = height;
        params.BackBufferFormat = desktop.Format;
        if (SUCCEEDED(device->Reset(&params))) {
            windowed = true;
            // windowParams changes only on success, so the next comparison sees the new size and
            // format.
            windowParams = params;
            reset = true;
        }
    } else if (capsFlags & kCapsFullscreen) {
        D3DPRESENT_PARAMETERS params = fullscreenParams;  // Reset may write into it
        if (SUCCEEDED(device->Reset(&params))) {
            windowed = false;
            reset = true;
        }
    }
    if (!reset) {
        notReady = true;
        return false;
    }
    // The state is rebound from scratch on the reset device.
    _UnbindAll();
    _ResetState();
    return true;
}

// Each stage's texture is cleared and then flushed. Cached stream, index, and shader pointers are
// cleared, and the device is called only for those that were set.
void L3DDevice::_UnbindAll()
{
    for (int stage = 0; stage < int(kStages); ++stage)
        SetStateTexture(stage, nullptr);
    FlushState();
    if (boundVShader) {
        boundVShader = nullptr;
        device->SetVertexShader(nullptr);
    }
    if (boundStream) {
        boundStream = nullptr;
        device->SetStreamSource(0, nullptr, 0, 0);
    }
    if (boundIndices) {
        boundIndices = nullptr;
        device->SetIndices(nullptr);
    }
    device->SetVertexDeclaration(nullptr);
    device->EvictManagedResources();
}

void L3DDevice::SetViewport()
{
    // The viewport covers the client area, clamped to at least 1x1, with depth range 0 to 1.
    D3DVIEWPORT9 viewport = {0, 0, 1, 1, 0.0f, 1.0f};
    UINT width, height;
    ClientSize(window, width, height);
    viewport.Width = width;
    viewport.Height = height;
    device->SetViewport(&viewport);
}

// The back buffer is copied into a system-memory surface, then locked and written as a bitmap.
// Returns false without a device or on any failed step.
bool L3DDevice::SaveBackBuffer(zolt::DFile& file)
{
    if (!device)
        return false;
    IDirect3DSurface9* back = nullptr;
    IDirect3DSurface9* copy = nullptr;
    bool written = false;
    D3DSURFACE_DESC desc;
    if (SUCCEEDED(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back)) && SUCCEEDED(back->GetDesc(&desc)) &&
        SUCCEEDED(device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy,
                                                      nullptr)) &&
        SUCCEEDED(device->GetRenderTargetData(back, copy))) {
        D3DLOCKED_RECT locked;
        if (SUCCEEDED(copy->LockRect(&locked, nullptr, 0))) {
            int format = -1;
            // Direct3D names these formats from the high bit down, so in memory their bytes run in
            // reverse. A8R8G8B8, for example, is stored B, G, R, A. X4R4G4B4 and other unlisted
            // formats write nothing.
            switch (desc.Format) {
            case D3DFMT_R8G8B8: format = DIMG_FORMAT_BGR888; break;
            case D3DFMT_A8R8G8B8:
            case D3DFMT_X8R8G8B8: format = DIMG_FORMAT_BGRA8888; break;
            case D3DFMT_R5G6B5: format = DIMG_FORMAT_RGB565; break;
            case D3DFMT_X1R5G5B5:
            case D3DFMT_A1R5G5B5: format = DIMG_FORMAT_ARGB1555; break;
            case D3DFMT_A4R4G4B4: format = DIMG_FORMAT_ARGB4444; break;
            case D3DFMT_A8B8G8R8:
            case D3DFMT_X8B8G8R8: format = DIMG_FORMAT_RGBA8888; break;
            default: break;
            }
            zolt::DImageHolder holder;
            if (format >= 0 && locked.Pitch > 0 &&
                holder.Attach(static_cast<uint8_t*>(locked.pBits), desc.Width, desc.Height, uint32_t(locked.Pitch),
                              DIMG_FORMAT(format)))
                written = DimgWriteBitmap(file, holder);
            // Unlocked whether or not the write succeeded. Both surfaces are released on every
            // path, since null ones are skipped.
            copy->UnlockRect();
        }
    }
    if (copy)
        copy->Release();
    if (back)
        back->Release();
    return written;
}

// Does nothing without a device, so the destructor after an explicit Release is harmless. Shaders,
// index buffers, vertex buffers, and textures lose their Direct3D objects before the device itself
// is released.
void L3DDevice::Release()
{
    if (!device)
        return;
    // Uncounted list references: an object others still hold stays an empty shell.
    ReleaseList(vshaders, &L3DVShader::shader);
    ReleaseList(ibuffers, &L3DIBuffer::buffer);
    ReleaseList(vbuffers, &L3DVBuffer::buffer);
    _ReleaseTextures();
    device->Release();
    device = nullptr;
}
