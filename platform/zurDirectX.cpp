/*
 * Loads Direct3D 9 and DirectInput 8 at run time, keeps their top-level interfaces in two globals,
 * and answers questions about the hardware device of a chosen adapter. _zurMswDirectXLoad must run
 * before any query, because until the Direct3D object exists every query returns 0 or false.
 * Format queries try candidates in a fixed order of preference and return the first one the device
 * accepts, with 0 meaning none. _zurMswDirectXFree releases both interfaces and unloads both
 * libraries.
 */
#include "platform/zurDirectX.h"

#include <initializer_list>

#define DIRECTINPUT_VERSION 0x0800
#include <windows.h>
#include <d3d9.h>
#include <dinput.h>

#include "platform/zurSystemLibrary.h"

IDirect3D9* zurMswDirect3D;
IDirectInput8W* zurMswDirectInput;

namespace {

HMODULE direct3DLibrary;
HMODULE directInputLibrary;

// Every system library load here goes through this pointer. _zurMswSetLibraryLoader swaps it, with
// null restoring the default, and returns the previous loader so it can be put back.
ZurLibraryLoader libraryLoader = zurLoadLibraryExW;

HMODULE loadSystemLibrary(const wchar_t* name)
{
    return zurLoadSystemLibraryWith(libraryLoader, name);
}

typedef IDirect3D9*(WINAPI* Direct3DCreate9Func)(UINT);
typedef HRESULT(WINAPI* DirectInput8CreateFunc)(HINSTANCE, DWORD, REFIID, void**, IUnknown*);

bool deviceTypeOk(uint32_t adapter, D3DFORMAT format, BOOL windowed)
{
    return SUCCEEDED(zurMswDirect3D->CheckDeviceType(adapter, D3DDEVTYPE_HAL, format, format, windowed));
}

bool textureOk(uint32_t adapter, uint32_t backBufferFormat, D3DFORMAT format)
{
    return SUCCEEDED(zurMswDirect3D->CheckDeviceFormat(adapter, D3DDEVTYPE_HAL, static_cast<D3DFORMAT>(backBufferFormat),
                                                       0, D3DRTYPE_TEXTURE, format));
}

uint32_t formatIf(bool ok, D3DFORMAT format)
{
    return ok ? static_cast<uint32_t>(format) : 0;
}

bool capsOf(uint32_t adapter, D3DCAPS9* caps)
{
    return zurMswDirect3D && SUCCEEDED(zurMswDirect3D->GetDeviceCaps(adapter, D3DDEVTYPE_HAL, caps));
}

}  // namespace

// ---- loading -------------------------------------------------------------------------------

void _zurMswDirectXLoad()
{
    // Each global is cleared before its library is tried, so a missing DLL or entry point leaves
    // it null, and each of the two libraries loads independently of the other.
    zurMswDirect3D = nullptr;
    direct3DLibrary = loadSystemLibrary(L"d3d9.dll");
    if (direct3DLibrary) {
        auto create = reinterpret_cast<Direct3DCreate9Func>(
            reinterpret_cast<void*>(GetProcAddress(direct3DLibrary, "Direct3DCreate9")));
        if (create)
            zurMswDirect3D = create(D3D_SDK_VERSION);
    }
    zurMswDirectInput = nullptr;
    directInputLibrary = loadSystemLibrary(L"dinput8.dll");
    if (directInputLibrary) {
        auto create = reinterpret_cast<DirectInput8CreateFunc>(
            reinterpret_cast<void*>(GetProcAddress(directInputLibrary, "DirectInput8Create")));
        // The version argument matches the DIRECTINPUT_VERSION defined above; on failure the out
        // pointer is reset to null so a half-written value is not kept.
        if (create &&
            FAILED(create(GetModuleHandleW(nullptr), 0x0800, IID_IDirectInput8W,
                          reinterpret_cast<void**>(&zurMswDirectInput), nullptr)))
            zurMswDirectInput = nullptr;
    }
}

ZurLibraryLoader _zurMswSetLibraryLoader(ZurLibraryLoader loader)
{
    ZurLibraryLoader previous = libraryLoader;
    libraryLoader = loader ? loader : zurLoadLibraryExW;
    return previous;
}

void* _zurMswLoadSystemLibrary(const wchar_t* name)
{
    return loadSystemLibrary(name);
}

// Each interface is released before its library is unloaded, because the object's code lives in
// that DLL; every pointer is nulled, so a second call does nothing.
void _zurMswDirectXFree()
{
    if (zurMswDirectInput)
        zurMswDirectInput->Release();
    zurMswDirectInput = nullptr;
    if (directInputLibrary)
        FreeLibrary(directInputLibrary);
    directInputLibrary = nullptr;
    if (zurMswDirect3D)
        zurMswDirect3D->Release();
    zurMswDirect3D = nullptr;
    if (direct3DLibrary)
        FreeLibrary(direct3DLibrary);
    direct3DLibrary = nullptr;
}

// ---- formats -------------------------------------------------------------------------------

uint32_t _zurMswBackBufferFormat(int colorIndex, uint32_t adapter)
{
    if (!zurMswDirect3D)
        return 0;
    // Index 0 prefers 10 bits per channel and falls back to X8R8G8B8; index 1 prefers R5G6B5 over
    // X1R5G5B5; both are checked for full-screen use. Index 2 takes the current desktop format and
    // checks it for windowed use. Any other index, or no acceptable format, gives 0.
    switch (colorIndex) {
    case 0:
        if (deviceTypeOk(adapter, D3DFMT_A2R10G10B10, FALSE))
            return D3DFMT_A2R10G10B10;
        return formatIf(deviceTypeOk(adapter, D3DFMT_X8R8G8B8, FALSE), D3DFMT_X8R8G8B8);
    case 1:
        if (deviceTypeOk(adapter, D3DFMT_R5G6B5, FALSE))
            return D3DFMT_R5G6B5;
        return formatIf(deviceTypeOk(adapter, D3DFMT_X1R5G5B5, FALSE), D3DFMT_X1R5G5B5);
    case 2: {
        D3DDISPLAYMODE mode;
        if (FAILED(zurMswDirect3D->GetAdapterDisplayMode(adapter, &mode)))
            return 0;
        return formatIf(deviceTypeOk(adapter, mode.Format, TRUE), mode.Format);
    }
    default:
        return 0;
    }
}

int _zurMswFormatIs16Bit(uint32_t format)
{
    // Only the three 32-bit back-buffer formats count as not 16-bit; any other value, including 0
    // or an unknown format, returns 1.
    return format == D3DFMT_A8R8G8B8 || format == D3DFMT_X8R8G8B8 || format == D3DFMT_A2R10G10B10 ? 0 : 1;
}

uint32_t _zurMswColorTextureFormat(uint32_t adapter, uint32_t backBufferFormat)
{
    if (!zurMswDirect3D || backBufferFormat == 0)
        return 0;
    // A 32-bit back buffer accepts only A8R8G8B8 for colour textures, while a 16-bit one tries
    // R5G6B5, then A1R5G5B5, then A4R4G4B4.
    if (!_zurMswFormatIs16Bit(backBufferFormat))
        return formatIf(textureOk(adapter, backBufferFormat, D3DFMT_A8R8G8B8), D3DFMT_A8R8G8B8);
    for (D3DFORMAT f : {D3DFMT_R5G6B5, D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4})
        if (textureOk(adapter, backBufferFormat, f))
            return f;
    return 0;
}

uint32_t _zurMswAlphaTextureFormat(uint32_t adapter, uint32_t backBufferFormat)
{
    if (!zurMswDirect3D || backBufferFormat == 0)
        return 0;
    // Alpha textures get a single candidate that matches the back buffer's depth.
    D3DFORMAT f = _zurMswFormatIs16Bit(backBufferFormat) ? D3DFMT_A4R4G4B4 : D3DFMT_A8R8G8B8;
    return formatIf(textureOk(adapter, backBufferFormat, f), f);
}

bool _zurMswHasDxt(uint32_t adapter, uint32_t backBufferFormat)
{
    // Support for either DXT1 or DXT5 is enough.
    return zurMswDirect3D && (textureOk(adapter, backBufferFormat, D3DFMT_DXT1) ||
                              textureOk(adapter, backBufferFormat, D3DFMT_DXT5));
}

bool _zurMswHasVertexShader(uint32_t adapter)
{
    D3DCAPS9 caps;
    // Requires vertex shader model 2.0 and at least 16 streams; a failed caps query or a missing
    // Direct3D object gives false.
    return capsOf(adapter, &caps) && caps.VertexShaderVersion >= D3DVS_VERSION(2, 0) && caps.MaxStreams >= 16;
}

bool _zurMswHasPixelShader(uint32_t adapter)
{
    D3DCAPS9 caps;
    // Requires pixel shader model 2.0 and at least 8 texture blend stages.
    return capsOf(adapter, &caps) && caps.PixelShaderVersion >= D3DPS_VERSION(2, 0) &&
           caps.MaxTextureBlendStages >= 8;
}

uint32_t _zurMswDepthFormat(uint32_t adapter, uint32_t backBufferFormat)
{
    if (!zurMswDirect3D || backBufferFormat == 0)
        return 0;
    auto back = static_cast<D3DFORMAT>(backBufferFormat);
    // Tries the deepest formats first; each must work as a depth-stencil surface and also match
    // the back buffer used as the render target.
    for (D3DFORMAT f : {D3DFMT_D32, D3DFMT_D24S8, D3DFMT_D24X4S4, D3DFMT_D24X8, D3DFMT_D16})
        if (SUCCEEDED(zurMswDirect3D->CheckDeviceFormat(adapter, D3DDEVTYPE_HAL, back, D3DUSAGE_DEPTHSTENCIL,
                                                        D3DRTYPE_SURFACE, f)) &&
            SUCCEEDED(zurMswDirect3D->CheckDepthStencilMatch(adapter, D3DDEVTYPE_HAL, back, back, f)))
            return f;
    return 0;
}

const wchar_t* _zurMswVideoFormatName(uint32_t format)
{
    static const struct {
        uint32_t format;
        const wchar_t* name;
    } names[] = {
        {D3DFMT_A8R8G8B8, L"A8R8G8B8"}, {D3DFMT_X8R8G8B8, L"X8R8G8B8"}, {D3DFMT_R5G6B5, L"R5G6B5"},
        {D3DFMT_X1R5G5B5, L"X1R5G5B5"}, {D3DFMT_A1R5G5B5, L"A1R5G5B5"}, {D3DFMT_A4R4G4B4, L"A4R4G4B4"},
        {D3DFMT_A2R10G10B10, L"A2R10G10B10"}, {D3DFMT_D32, L"D32"}, {D3DFMT_D24S8, L"D24S8"},
        {D3DFMT_D24X8, L"D24X8"}, {D3DFMT_D24X4S4, L"D24X4S4"}, {D3DFMT_D16, L"D16"},
        {static_cast<uint32_t>(D3DFMT_DXT1), L"DXT1"}, {static_cast<uint32_t>(D3DFMT_DXT5), L"DXT5"},
    };
    // Linear search; a format not in the table, such as 0, yields L"UNKNOWN".
    for (const auto& n : names)
        if (n.format == format)
            return n.name;
    return L"UNKNOWN";
}
