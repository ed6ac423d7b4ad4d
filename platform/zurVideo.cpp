/*
 * Builds a Direct3D 9 device for a window from a ZurVideoSetting and tears it down again.
 * zurMswVideoCreate fills the present parameters and asks the platform helpers for a back-buffer,
 * depth and two texture formats. It then notes DXT support, creates the device, binds its render
 * target, depth surface and viewport, and writes a description to the report. A failing step
 * reports a warning through fail, which frees the partial record, so the caller gets either a
 * usable record or null. _zurMswVideoInit and _zurMswVideoExit only set up and free the three
 * record pools, guarded by started.
 */
#include "platform/zurVideo.h"

#include <cstdlib>

#include <windows.h>
#include <d3d9.h>

#include "platform/zurConfig.h"
#include "platform/zurCore.h"
#include "platform/zurDirectX.h"
#include "platform/zurReport.h"

// Flags of the device record.
enum : uint32_t {
    // VIDEO_DXT1 and VIDEO_DXT5 are set only when compression is requested and the device takes
    // that DXT format. VIDEO_COMPATIBLE is set when the setting asks for it or when no pixel
    // shader is reported.
    VIDEO_DXT1 = 1,
    VIDEO_DXT5 = 2,
    VIDEO_COMPATIBLE = 4,
};

// Owns the device and one reference each to its render target and depth surface;
// zurMswVideoDestroy releases them, surfaces first.
struct ZurMswVideo {
    HWND window;
    IDirect3DDevice9* device;
    uint32_t flags;
    D3DPRESENT_PARAMETERS present;
    D3DCAPS9 caps;
    uint32_t colorTextureFormat;
    uint32_t alphaTextureFormat;
    IDirect3DSurface9* renderTarget;
    IDirect3DSurface9* depthSurface;
};

namespace {

// Fills the %s of every warning text passed to fail.
const char* const createTag = "zurMswVideoCreate";

// Records of the resource sets a device may own; the game never makes one.
struct TextureRecord {
    void* texture;
    wchar_t name[64];
};
struct WipeRecord {
    void* texture;
    wchar_t name[64];
};
struct FontRecord {
    void* context;
    void* bitmap;
};

bool started;
ZurPool texturePool;
ZurPool wipePool;
ZurPool fontPool;

// Returns null so that each check in zurMswVideoCreate can end with return fail(...). The record
// may be only partly built, which destroy allows for.
ZurMswVideo* fail(ZurMswVideo* video, const wchar_t* format)
{
    zurReport(ZUR_REPORT_WARNING, format, createTag);
    zurMswVideoDestroy(video);
    return nullptr;
}

const wchar_t* yesNo(bool value)
{
    return value ? L"Yes" : L"No";
}

const wchar_t* enable(bool value)
{
    return value ? L"Enable" : L"Disable";
}

// True when a texture of `format` can be made on the adapter, with the back-buffer format given as
// the adapter format.
bool formatUsable(uint32_t adapter, uint32_t backBuffer, D3DFORMAT format)
{
    return SUCCEEDED(zurMswDirect3D->CheckDeviceFormat(adapter, D3DDEVTYPE_HAL, static_cast<D3DFORMAT>(backBuffer), 0,
                                                       D3DRTYPE_TEXTURE, format));
}

// Run by zurMswVideoCreate once the device exists; each Get adds a reference held until destroy.
// Setting the same surfaces back, with a viewport over the whole back buffer and depth 0 to 1,
// leaves the device in a known state.
bool initDevice(ZurMswVideo* video)
{
    IDirect3DDevice9* device = video->device;
    device->EvictManagedResources();
    if (FAILED(device->GetRenderTarget(0, &video->renderTarget)) ||
        FAILED(device->GetDepthStencilSurface(&video->depthSurface)))
        return false;
    D3DVIEWPORT9 viewport = {0, 0, video->present.BackBufferWidth, video->present.BackBufferHeight, 0.0f, 1.0f};
    return SUCCEEDED(device->SetRenderTarget(0, video->renderTarget)) &&
           SUCCEEDED(device->SetDepthStencilSurface(video->depthSurface)) &&
           SUCCEEDED(device->SetViewport(&viewport));
}

void describe(ZurMswVideo* video, uint32_t adapter, bool vertexShader, bool pixelShader)
{
    D3DADAPTER_IDENTIFIER9 id = {};
    zurMswDirect3D->GetAdapterIdentifier(adapter, 0, &id);
    const D3DPRESENT_PARAMETERS& p = video->present;
    // The driver version is four 16-bit parts: HighPart 0x00060014 prints as 6.20, followed by the
    // two parts of LowPart.
    uint32_t high = static_cast<uint32_t>(id.DriverVersion.HighPart);
    uint32_t low = id.DriverVersion.LowPart;
    zurReportText(ZUR_REPORT_INFO, L"Direct3Dデバイスを作成しました。");
    zurReport(ZUR_REPORT_INFO, L"Driver: \"%s\" \"%s\" \"%s\" (%d.%d.%d.%d)", id.Driver, id.Description, id.DeviceName,
              int(high >> 16), int(high & 0xFFFF), int(low >> 16), int(low & 0xFFFF));
    zurReport(ZUR_REPORT_INFO, L"Render format: %ls", _zurMswVideoFormatName(p.BackBufferFormat));
    zurReport(ZUR_REPORT_INFO, L"Depth format: %ls", _zurMswVideoFormatName(p.AutoDepthStencilFormat));
    zurReport(ZUR_REPORT_INFO, L"Res: %ux%u (%ls)", p.BackBufferWidth, p.BackBufferHeight,
              p.Windowed ? L"Windowed" : L"Fullscreen");
    zurReport(ZUR_REPORT_INFO, L"Color Texture format: %ls", _zurMswVideoFormatName(video->colorTextureFormat));
    zurReport(ZUR_REPORT_INFO, L"Alpha Texture format: %ls", _zurMswVideoFormatName(video->alphaTextureFormat));
    zurReport(ZUR_REPORT_INFO, L"Max texture size: %ux%u", unsigned(video->caps.MaxTextureWidth),
              unsigned(video->caps.MaxTextureHeight));
    zurReport(ZUR_REPORT_INFO, L"Square texture: %ls", yesNo(video->caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY));
    zurReport(ZUR_REPORT_INFO, L"Power texture: %ls", yesNo(video->caps.TextureCaps & D3DPTEXTURECAPS_POW2));
    zurReport(ZUR_REPORT_INFO, L"Texture compress: DXT1(%ls) DXT5(%ls)", enable(video->flags & VIDEO_DXT1),
              enable(video->flags & VIDEO_DXT5));
    zurReport(ZUR_REPORT_INFO, L"Video memory: %u bytes", unsigned(video->device->GetAvailableTextureMem()));
    zurReport(ZUR_REPORT_INFO, L"Flip: %ls",
              p.PresentationInterval == D3DPRESENT_INTERVAL_IMMEDIATE ? L"Immidiate" : L"Default");
    zurReport(ZUR_REPORT_INFO, L"Vertex Shader: %ls", vertexShader ? L"Hardware" : L"Software");
    zurReport(ZUR_REPORT_INFO, L"Pixel Shader: %ls", pixelShader ? L"Hardware" : L"None");
    zurReport(ZUR_REPORT_INFO, L"Compatible: %ls", yesNo(video->flags & VIDEO_COMPATIBLE));
}

}  // namespace

// Runs once until _zurMswVideoExit; a second call does nothing.
void _zurMswVideoInit()
{
    if (started)
        return;
    zurPoolInit(&texturePool, 64, sizeof(TextureRecord));
    zurPoolInit(&wipePool, 16, sizeof(WipeRecord));
    zurPoolInit(&fontPool, 16, sizeof(FontRecord));
    started = true;
}

void _zurMswVideoExit()
{
    if (!started)
        return;
    zurPoolDestroy(&fontPool);
    zurPoolDestroy(&wipePool);
    zurPoolDestroy(&texturePool);
    started = false;
}

bool _zurMswVideoStarted()
{
    return started;
}

ZurMswVideo* zurMswVideoCreate(void* window, const ZurVideoSetting* setting)
{
    // calloc leaves every pointer null and every present parameter not set below at zero, so fail
    // and destroy can run at any step.
    auto* video = static_cast<ZurMswVideo*>(zurCheckAlloc(std::calloc(1, sizeof(ZurMswVideo))));
    if (!video)
        return nullptr;
    video->window = static_cast<HWND>(window);
    if (!setting || !(setting->flags & ZUR_VIDEO_VALID))
        return fail(video, L"Warning: [%s] 有効なビデオ作成情報が指定されていません");
    if (!zurMswDirect3D)
        return fail(video, L"Warning: [%s] 有効なDirect3D9が見つかりません");
    const uint32_t adapter = setting->adapter;
    D3DPRESENT_PARAMETERS& p = video->present;
    // Colour index 2 selects windowed mode, which takes its size from the client area rather than
    // from the setting.
    p.Windowed = setting->colorIndex == 2;
    if (p.Windowed) {
        RECT client = {};
        GetClientRect(video->window, &client);
        // Sizes below 1 are raised to 1, so the back buffer is never zero-sized: a client right
        // edge of 0 gives width 1.
        p.BackBufferWidth = client.right > 1 ? UINT(client.right) : 1;
        p.BackBufferHeight = client.bottom > 1 ? UINT(client.bottom) : 1;
    } else {
        p.BackBufferWidth = UINT(setting->width);
        p.BackBufferHeight = UINT(setting->height);
    }
    // The format helpers return 0 when nothing fits, and each 0 ends creation.
    p.BackBufferFormat = static_cast<D3DFORMAT>(_zurMswBackBufferFormat(setting->colorIndex, adapter));
    if (!p.BackBufferFormat)
        return fail(video, L"Warning: [%s] 有効なレンダリングフォーマットが見つかりません");
    p.AutoDepthStencilFormat = static_cast<D3DFORMAT>(_zurMswDepthFormat(adapter, p.BackBufferFormat));
    if (!p.AutoDepthStencilFormat)
        return fail(video, L"Warning: [%s] 有効な深度フォーマットが見つかりません");
    p.BackBufferCount = 1;
    p.SwapEffect = D3DSWAPEFFECT_DISCARD;
    p.EnableAutoDepthStencil = TRUE;
    p.hDeviceWindow = video->window;
    p.PresentationInterval =
        (setting->flags & ZUR_VIDEO_NO_FLIP) ? D3DPRESENT_INTERVAL_IMMEDIATE : D3DPRESENT_INTERVAL_DEFAULT;
    if (FAILED(zurMswDirect3D->GetDeviceCaps(adapter, D3DDEVTYPE_HAL, &video->caps)))
        return fail(video, L"Warning: [%s] デバイス性能の取得に失敗しました");
    bool vertexShader = _zurMswHasVertexShader(adapter);
    bool pixelShader = _zurMswHasPixelShader(adapter);
    if ((setting->flags & ZUR_VIDEO_COMPATIBLE) || !pixelShader)
        video->flags |= VIDEO_COMPATIBLE;
    video->colorTextureFormat = _zurMswColorTextureFormat(adapter, p.BackBufferFormat);
    if (!video->colorTextureFormat)
        return fail(video, L"Warning: [%s] 有効なアルファなしテクスチャフォーマットが見つかりません");
    video->alphaTextureFormat = _zurMswAlphaTextureFormat(adapter, p.BackBufferFormat);
    if (!video->alphaTextureFormat)
        return fail(video, L"Warning: [%s] 有効なアルファありテクスチャフォーマットが見つかりません");
    // DXT is tried only when asked for and when textures need not be square; each of the two
    // formats is checked on its own.
    if ((setting->flags & ZUR_VIDEO_COMPRESS) && !(video->caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY)) {
        if (formatUsable(adapter, p.BackBufferFormat, D3DFMT_DXT1))
            video->flags |= VIDEO_DXT1;
        if (formatUsable(adapter, p.BackBufferFormat, D3DFMT_DXT5))
            video->flags |= VIDEO_DXT5;
    }
    // A hardware vertex shader allows a pure device with hardware vertex processing; otherwise
    // vertices are processed in software.
    DWORD behaviour = vertexShader ? D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE
                                   : D3DCREATE_SOFTWARE_VERTEXPROCESSING;
    if (FAILED(zurMswDirect3D->CreateDevice(adapter, D3DDEVTYPE_HAL, video->window, behaviour, &p, &video->device))) {
        // Cleared so that destroy releases no device after a failed creation.
        video->device = nullptr;
        return fail(video, L"Warning: [%s] デバイスの作成に失敗しました");
    }
    if (!initDevice(video))
        return fail(video, L"Warning: [%s] デバイスの初期化に失敗しました");
    describe(video, adapter, vertexShader, pixelShader);
    return video;
}

// Takes null. Releases the surfaces before the device that made them, then frees the record.
void zurMswVideoDestroy(ZurMswVideo* video)
{
    if (!video)
        return;
    if (video->depthSurface)
        video->depthSurface->Release();
    if (video->renderTarget)
        video->renderTarget->Release();
    if (video->device)
        video->device->Release();
    std::free(video);
}

// Null for a null record.
IDirect3DDevice9* zurMswVideoDevice(ZurMswVideo* video)
{
    return video ? video->device : nullptr;
}
