/*
 * Tests the device layer: the reference l3dInit holds on the Direct3D object, its adapter table
 * and which adapters it leaves out, the format name and bit helpers, and the display and depth
 * format searches. It covers L3DDevice::Create in window and fullscreen setups, with its fallbacks
 * from mixed to software vertex processing and from fullscreen to window, its log report and its
 * fatal failures. It also covers CheckReset under each cooperative-level result, read through an
 * injected test function, and after a window resize, plus saving the back buffer as a bitmap. Each
 * test shapes fake_'s adapters and fail flags before l3dInit or Create reads them.
 */
#include "graphics3d/L3DDevice.h"

#include <cstdio>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "base/DFile.h"
#include "image/DImage.h"
#include "image/DimgLoad.h"
#include "tests/graphics3d/L3DDeviceFixture.h"

namespace {

using devtest::DeviceTest;
using qvtest::FakeAdapter;

D3DDISPLAYMODE Mode(UINT width, UINT height, D3DFORMAT format)
{
    // The refresh rate is fixed at 60; only size and format vary between the modes the tests list.
    return D3DDISPLAYMODE{width, height, 60, format};
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// --- adapter table ---------------------------------------------------------------

TEST_F(DeviceTest, InitHoldsOneReferenceOfTheGivenObject)
{
    // fake_.refs counts references: the fixture holds one and l3dInit takes exactly one more,
    // which the two release calls give back.
    l3dInit(&fake_);
    EXPECT_EQ(fake_.refs, 2);
    EXPECT_EQ(l3dGetDirect3D(), &fake_);
    l3dReleaseAdapterTable();
    l3dReleaseDirect3D();
    EXPECT_EQ(fake_.refs, 1);
    // Once the table is released, l3dGetAdapterTable returns null.
    EXPECT_EQ(l3dGetAdapterTable(), nullptr);
}

// Without an object the library makes its own from d3d9.dll, which it loads
// by name: the programs do not import it.
TEST_F(DeviceTest, InitWithoutAnObjectMakesItsOwn)
{
    l3dInit(nullptr);
    EXPECT_NE(l3dGetDirect3D(), nullptr);
    const L3D_ADAPTERTABLE* table = l3dGetAdapterTable();
    ASSERT_NE(table, nullptr);
    EXPECT_GE(table->count, 1u);
    l3dReleaseAdapterTable();
    l3dReleaseDirect3D();
    EXPECT_EQ(l3dGetDirect3D(), nullptr);
}

TEST_F(DeviceTest, UnusableAdaptersAreLeftOutAndLaterOnesMoveUp)
{
    // Each copy breaks one requirement: no hardware rasterization, a max texture width of 512, or
    // a max texture height of 1023. Only ordinals 1 and 4 stay, in their original order.
    const FakeAdapter usable = fake_.adapters[0];
    FakeAdapter noRaster = usable, narrow = usable, low = usable;
    noRaster.caps.DevCaps &= ~DWORD(D3DDEVCAPS_HWRASTERIZATION);
    narrow.caps.MaxTextureWidth = 512;
    low.caps.MaxTextureHeight = 1023;
    fake_.adapters = {noRaster, usable, narrow, low, usable};
    l3dInit(&fake_);
    const L3D_ADAPTERTABLE* table = l3dGetAdapterTable();
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->count, 2u);
    EXPECT_EQ(table->records[0].caps.AdapterOrdinal, 1u);
    EXPECT_EQ(table->records[1].caps.AdapterOrdinal, 4u);
    // Each record carries the adapter identifier, so its description is filled in.
    EXPECT_NE(table->records[0].identifier.Description[0], '\0');
}

TEST_F(DeviceTest, NoUsableAdapterIsFatal)
{
    // With the only adapter unusable, the table would be empty, which makes l3dInit fatal.
    fake_.adapters[0].caps.DevCaps &= ~DWORD(D3DDEVCAPS_HWRASTERIZATION);
    EXPECT_EQ(Fatal([&] { l3dInit(&fake_); }), "[l3dInit] 利用可能なDirect3D対応デバイスがありません");
}

TEST_F(DeviceTest, FormatNamesAndBits)
{
    EXPECT_STREQ(_l3dGetFormatName(D3DFMT_X8R8G8B8), "X8R8G8B8");
    EXPECT_STREQ(_l3dGetFormatName(D3DFMT_D24S8), "D24S8");
    EXPECT_STREQ(_l3dGetFormatName(D3DFMT_DXT3), "DXT3");
    // A format missing from the name table is reported as "unknown"; the P8 case expects palette
    // formats not to count as 8 bits.
    EXPECT_STREQ(_l3dGetFormatName(D3DFMT_A2R10G10B10), "unknown");
    EXPECT_TRUE(_l3dFormatHasBits(D3DFMT_X4R4G4B4, 16));
    EXPECT_TRUE(_l3dFormatHasBits(D3DFMT_R8G8B8, 24));
    EXPECT_FALSE(_l3dFormatHasBits(D3DFMT_X8R8G8B8, 16));
    EXPECT_FALSE(_l3dFormatHasBits(D3DFMT_P8, 8));
}

// --- mode search -----------------------------------------------------------------

TEST_F(DeviceTest, FullscreenFormatFollowsTheTableOrderForTheBits)
{
    // The search matches the size exactly, so at 640x480 the only 16-bit mode is X1R5G5B5, while
    // 800x600 has only R5G6B5.
    fake_.adapters[0].modes = {Mode(640, 480, D3DFMT_X1R5G5B5), Mode(800, 600, D3DFMT_R5G6B5),
                               Mode(640, 480, D3DFMT_X8B8G8R8)};
    l3dInit(&fake_);
    struct Case {
        const char* name;
        uint32_t bits, width, height;
        bool found;
        D3DFORMAT format;
    } cases[] = {
        {"16 bits finds the second 16-bit row", 16, 640, 480, true, D3DFMT_X1R5G5B5},
        {"the size must match exactly", 16, 640, 481, false, D3DFMT_UNKNOWN},
        {"other size, first 16-bit row", 16, 800, 600, true, D3DFMT_R5G6B5},
        {"32 bits", 32, 640, 480, true, D3DFMT_X8B8G8R8},
        {"no 24-bit mode", 24, 640, 480, false, D3DFMT_UNKNOWN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        D3DFORMAT format = D3DFMT_UNKNOWN;
        EXPECT_EQ(_l3dFindDisplayFormat(0, c.bits, c.width, c.height, &format), c.found);
        if (c.found) {
            EXPECT_EQ(format, c.format);
        }
    }
    D3DFORMAT format;
    // The table has one adapter, so index 1 is past its end and the search fails.
    EXPECT_FALSE(_l3dFindDisplayFormat(1, 16, 640, 480, &format)) << "adapter index past the table";
}

TEST_F(DeviceTest, DepthFormatNeedsAtLeast24Bits)
{
    l3dInit(&fake_);
    // The depth list is changed after l3dInit, so the search asks the adapter at call time; D24S8
    // is expected although D32 is also offered.
    fake_.adapters[0].depths = {D3DFMT_D16, D3DFMT_D15S1, D3DFMT_D24S8, D3DFMT_D32};
    D3DFORMAT depth = D3DFMT_UNKNOWN;
    ASSERT_TRUE(_l3dFindDepthFormat(0, 0, 0, 0, &depth));
    EXPECT_EQ(depth, D3DFMT_D24S8);
    fake_.adapters[0].depths = {D3DFMT_D16, D3DFMT_D15S1};
    // D16 and D15S1 both have fewer than 24 depth bits, so nothing is found.
    EXPECT_FALSE(_l3dFindDepthFormat(0, 0, 0, 0, &depth));
}

// --- creation ----------------------------------------------------------------------

TEST_F(DeviceTest, WindowedDeviceAndItsReport)
{
    CreateWindowed(L3DDevice::kPreferWindow | L3DDevice::kWantMipmap);
    ASSERT_NE(device_.device, nullptr);
    EXPECT_TRUE(device_.windowed);
    EXPECT_FALSE(device_.notReady);
    // Among these three flags only kCapsWindow is set: Create was given a width and height of 0,
    // which leaves no fullscreen mode, and stencil is off.
    EXPECT_EQ(device_.capsFlags & (L3DDevice::kCapsFullscreen | L3DDevice::kCapsWindow | L3DDevice::kCapsStencil),
              uint32_t(L3DDevice::kCapsWindow));
    EXPECT_TRUE(device_.capsFlags & L3DDevice::kCapsMipmap);
    EXPECT_TRUE(device_.capsFlags & L3DDevice::kCapsVertexShader);
    // The window back buffer takes the test window's 64x48 client size.
    EXPECT_EQ(device_.windowParams.BackBufferWidth, 64u);
    EXPECT_EQ(device_.windowParams.BackBufferHeight, 48u);
    EXPECT_EQ(device_.windowParams.PresentationInterval, UINT(D3DPRESENT_INTERVAL_IMMEDIATE));
    EXPECT_EQ(device_.colorDepth, 32u);
    EXPECT_EQ(fake_.createCalls.size(), 1u);
    // Mixed vertex processing is tried first and succeeds here, so there is a single create call.
    EXPECT_TRUE(fake_.createCalls[0] & D3DCREATE_MIXED_VERTEXPROCESSING);

    const std::string log = Log();
    EXPECT_TRUE(Contains(log, "[L3DDevice::Create] Using a D3D Adapter is ")) << log;
    EXPECT_TRUE(Contains(log, "\tCan't use in fullscreen mode.\r\n")) << log;
    char window[128];
    // The report's window block is rebuilt from the device's chosen formats, using the same tab
    // and CRLF layout as the log.
    std::snprintf(window, sizeof window, "\tWindow:\r\n\t\tBackbuffer: 64x48x32(%s)\r\n\t\tDepth: %s\r\n",
                  _l3dGetFormatName(device_.windowParams.BackBufferFormat),
                  _l3dGetFormatName(device_.windowParams.AutoDepthStencilFormat));
    EXPECT_TRUE(Contains(log, window)) << log;
    EXPECT_TRUE(Contains(log, "\tStencil: disable\r\n\tTexture Compress: disable\r\n\tVertex Shader: enable\r\n"))
        << log;
    EXPECT_TRUE(Contains(log, "\tVertex Shader Matrix: 256\r\n")) << log;
    EXPECT_TRUE(Contains(log, "\tTexture mipmap: enable\r\n")) << log;
}

TEST_F(DeviceTest, FullscreenModeIsUsableOnlyForAMatchingMode)
{
    // The only mode is 16-bit at 640x480, so every other request finds no fullscreen format.
    fake_.adapters[0].modes = {Mode(640, 480, D3DFMT_R5G6B5)};
    struct Case {
        const char* name;
        uint32_t bits, width, height;
        bool fullscreen;
    } cases[] = {
        {"16 bits at a listed size", 16, 640, 480, true},
        {"32 bits has no mode and no other depth is tried", 32, 640, 480, false},
        {"bits 0 tries the desktop depth, then 16", 0, 640, 480, true},
        {"width 0", 16, 0, 480, false},
        {"height 0", 16, 640, 0, false},
    };
    l3dInit(&fake_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        L3DDevice device;
        // kPreferWindow keeps every device windowed, while kCapsFullscreen shows whether a
        // fullscreen mode was found for the request.
        device.Create(window_.handle, 0, c.bits, c.width, c.height, L3DDevice::kPreferWindow);
        ASSERT_NE(device.device, nullptr);
        EXPECT_TRUE(device.windowed) << "window mode is preferred";
        EXPECT_EQ(bool(device.capsFlags & L3DDevice::kCapsFullscreen), c.fullscreen);
        if (c.fullscreen) {
            EXPECT_EQ(device.fullscreenParams.BackBufferFormat, D3DFMT_R5G6B5);
            EXPECT_EQ(device.fullscreenParams.BackBufferWidth, 640u);
            EXPECT_TRUE(device.fullscreenParams.EnableAutoDepthStencil);
            EXPECT_EQ(device.colorDepth, 32u) << "the larger of fullscreen and desktop depth";
            EXPECT_TRUE(Contains(Log(), "\tFullscreen:\r\n\t\tBackbuffer: 640x480x16(R5G6B5)\r\n")) << Log();
        }
        // fullscreenParams always gets Windowed false and a discard swap, even when no fullscreen
        // mode is usable.
        EXPECT_FALSE(device.fullscreenParams.Windowed);
        EXPECT_EQ(device.fullscreenParams.SwapEffect, D3DSWAPEFFECT_DISCARD);
    }
}

TEST_F(DeviceTest, SoftwareDeviceWhenMixedProcessingFails)
{
    // The first create call, with mixed processing, fails, so a second one is made with software
    // processing, and the vertex shader cap is cleared.
    fake_.failMixed = true;
    CreateWindowed();
    ASSERT_NE(device_.device, nullptr);
    ASSERT_EQ(fake_.createCalls.size(), 2u);
    EXPECT_TRUE(fake_.createCalls[1] & D3DCREATE_SOFTWARE_VERTEXPROCESSING);
    EXPECT_FALSE(device_.capsFlags & L3DDevice::kCapsVertexShader);
    EXPECT_TRUE(Contains(Log(), "\tVertex Shader: disable\r\n")) << Log();
}

TEST_F(DeviceTest, OldVertexShaderVersionMakesASoftwareDevice)
{
    // A vertex shader version of 1.0 makes the first and only create call use software processing;
    // mixed is never tried.
    fake_.adapters[0].caps.VertexShaderVersion = D3DVS_VERSION(1, 0);
    CreateWindowed();
    ASSERT_EQ(fake_.createCalls.size(), 1u);
    EXPECT_TRUE(fake_.createCalls[0] & D3DCREATE_SOFTWARE_VERTEXPROCESSING);
    EXPECT_FALSE(device_.capsFlags & L3DDevice::kCapsVertexShader);
}

TEST_F(DeviceTest, FullscreenStartFallsBackToWindowMode)
{
    fake_.adapters[0].modes = {Mode(640, 480, D3DFMT_R5G6B5)};
    // Flags 0 do not prefer the window, so fullscreen is tried first; with failFullscreen both
    // fullscreen attempts fail and the window attempt with mixed processing succeeds.
    fake_.failFullscreen = true;
    l3dInit(&fake_);
    device_.Create(window_.handle, 0, 16, 640, 480, 0);
    ASSERT_NE(device_.device, nullptr);
    EXPECT_TRUE(device_.windowed);
    ASSERT_EQ(fake_.createCalls.size(), 3u) << "fullscreen mixed, fullscreen software, window mixed";
    EXPECT_TRUE(fake_.createCalls[1] & D3DCREATE_SOFTWARE_VERTEXPROCESSING);
    EXPECT_TRUE(fake_.createCalls[2] & D3DCREATE_MIXED_VERTEXPROCESSING);
    EXPECT_EQ(device_.colorDepth, 32u);
}

TEST_F(DeviceTest, CompressedTexturesOnlyWhenAskedAndUsable)
{
    // The original texture set is kept so each case starts from it.
    const std::set<D3DFORMAT> textures = fake_.adapters[0].textures;
    l3dInit(&fake_);
    // Compression needs DXT support from the Direct3D behind fake_, so the test is skipped without
    // it.
    if (!_l3dCanCompressTexture(0, 0, 0, 0))
        GTEST_SKIP() << "this Direct3D has no DXT textures";
    struct Case {
        const char* name;
        uint32_t flags;
        bool noDxt3;
        bool compress;
    } cases[] = {
        {"asked and usable", L3DDevice::kPreferWindow | L3DDevice::kWantCompress, false, true},
        {"not asked", L3DDevice::kPreferWindow, false, false},
        {"DXT1 alone is not enough", L3DDevice::kPreferWindow | L3DDevice::kWantCompress, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake_.adapters[0].textures = textures;
        if (c.noDxt3)
            fake_.adapters[0].textures.erase(D3DFMT_DXT3);
        // The log is cleared so that only this device's report is searched.
        log_->Clear();
        L3DDevice device;
        device.Create(window_.handle, 0, 0, 0, 0, c.flags);
        EXPECT_EQ(bool(device.capsFlags & L3DDevice::kCapsCompress), c.compress);
        EXPECT_TRUE(Contains(Log(), c.compress ? "\tTexture Compress: enable\r\n" : "\tTexture Compress: disable\r\n"));
    }
}

TEST_F(DeviceTest, CreationFailures)
{
    l3dInit(&fake_);
    EXPECT_EQ(Fatal([&] { device_.Create(window_.handle, 1, 0, 0, 0, 1); }),
              "[L3DDevice::Create] 指定されたアダプタ番号(1)は存在しない");

    const FakeAdapter usable = fake_.adapters[0];
    // P8 is also added to the windowed formats, so the failure comes from the bit depth and not
    // from the window format.
    fake_.adapters[0].desktop.Format = D3DFMT_P8;  // a palette desktop has no 16-, 24- or 32-bit row
    fake_.adapters[0].windowed.insert(D3DFMT_P8);
    const std::string unusable = Fatal([&] { device_.Create(window_.handle, 0, 0, 0, 0, 1); });
    EXPECT_EQ(unusable.rfind("[L3DDevice::Create] D3D機能が利用できませんでした(", 0), 0u) << unusable;

    fake_.adapters[0] = usable;
    // With only D16 there is no depth format of at least 24 bits, which gives the same fatal
    // report.
    fake_.adapters[0].depths = {D3DFMT_D16};
    EXPECT_EQ(Fatal([&] { device_.Create(window_.handle, 0, 0, 0, 0, 1); }).rfind(
                  "[L3DDevice::Create] D3D機能が利用できませんでした(", 0),
              0u);

    fake_.adapters[0].depths = usable.depths;
    // With failCreate every create call fails, and the device must stay null afterwards.
    fake_.failCreate = true;
    EXPECT_EQ(Fatal([&] { device_.Create(window_.handle, 0, 0, 0, 0, 1); }),
              "[L3DDevice::Create] D3Dデバイスが作成できません");
    EXPECT_EQ(device_.device, nullptr);

    fake_.failCreate = false;
    // A successful Create followed by a second Create on the same device is fatal.
    device_.Create(window_.handle, 0, 0, 0, 0, 1);
    EXPECT_EQ(Fatal([&] { device_.Create(window_.handle, 0, 0, 0, 0, 1); }),
              "[L3DDevice::Create] すでに作成されている");
}

// --- per-frame test and reset -----------------------------------------------------------

HRESULT g_cooperative = D3D_OK;
// Lets each test choose what the cooperative-level check returns; DeviceReset installs it and the
// fixture's TearDown removes it.
HRESULT InjectedCooperative(IDirect3DDevice9*)
{
    return g_cooperative;
}

class DeviceReset : public DeviceTest
{
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        g_cooperative = D3D_OK;
        l3dseam::SetCooperativeTest(InjectedCooperative);
        CreateWindowed();
        ASSERT_NE(device_.device, nullptr);
        // A mark that only a reset takes away: a reset sends every default again.
        device_.SetStateRender(D3DRS_FOGENABLE, TRUE);
        device_.FlushState();
    }

    bool WasReset()
    {
        DWORD fog = 0;
        device_.device->GetRenderState(D3DRS_FOGENABLE, &fog);
        // Both must hold: the cache's device value for fog and the real render state must be back
        // to 0, which only the defaults that a reset sends again can cause.
        return device_.renderStates[D3DRS_FOGENABLE].device == 0 && fog == 0;
    }
};

TEST_F(DeviceReset, WorkingDeviceOfTheWantedShapeIsLeftAlone)
{
    // A device that is working, windowed as wanted and unchanged in size is not reset, and it
    // stays ready.
    EXPECT_TRUE(device_.CheckReset(true));
    EXPECT_FALSE(device_.notReady);
    EXPECT_FALSE(WasReset());
}

TEST_F(DeviceReset, LossAndRestore)
{
    struct Case {
        const char* name;
        HRESULT cooperative;
        bool windowWanted;
        bool result;
        bool reset;
    } cases[] = {
        {"lost, cannot be reset yet", D3DERR_DEVICELOST, true, false, false},
        {"driver failure", D3DERR_DRIVERINTERNALERROR, true, false, false},
        {"waiting for its reset", D3DERR_DEVICENOTRESET, true, true, true},
        // Fullscreen wanted from a windowed device: a reset is due, but this
        // device has no fullscreen mode.
        {"fullscreen wanted, none usable", D3D_OK, false, false, false},
        {"fullscreen wanted while lost", D3DERR_DEVICELOST, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fog is marked again before every case so that WasReset reflects only that case.
        device_.SetStateRender(D3DRS_FOGENABLE, TRUE);
        device_.FlushState();
        g_cooperative = c.cooperative;
        // Passing false asks for fullscreen, which would need a reset, but this device found no
        // fullscreen mode, so CheckReset reports false without resetting.
        EXPECT_EQ(device_.CheckReset(c.windowWanted), c.result);
        EXPECT_EQ(device_.notReady, !c.result);
        EXPECT_EQ(WasReset(), c.reset);
        EXPECT_TRUE(device_.windowed);
    }
    g_cooperative = D3D_OK;
    // Once the check returns D3D_OK again, the next call succeeds and clears notReady.
    EXPECT_TRUE(device_.CheckReset(true)) << "the next frame tries again";
    EXPECT_FALSE(device_.notReady);
}

TEST_F(DeviceReset, ResizedWindowResetsToTheNewClientSize)
{
    // The new client size differs from the back buffer, so CheckReset resets the device to 80x40.
    window_.Resize(80, 40);
    EXPECT_TRUE(device_.CheckReset(true));
    EXPECT_TRUE(WasReset());
    EXPECT_EQ(device_.windowParams.BackBufferWidth, 80u);
    EXPECT_EQ(device_.windowParams.BackBufferHeight, 40u);
    IDirect3DSurface9* back = nullptr;
    ASSERT_EQ(device_.device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    D3DSURFACE_DESC desc;
    back->GetDesc(&desc);
    back->Release();
    EXPECT_EQ(desc.Width, 80u);
    EXPECT_EQ(desc.Height, 40u);

    // SetViewport takes the size of the reset back buffer and a MaxZ of 1.
    device_.SetViewport();
    D3DVIEWPORT9 viewport = {};
    device_.device->GetViewport(&viewport);
    EXPECT_EQ(viewport.Width, 80u);
    EXPECT_EQ(viewport.Height, 40u);
    EXPECT_EQ(viewport.MaxZ, 1.0f);
}

TEST_F(DeviceReset, ResetUnbindsAndSendsTheDefaults)
{
    // After the reset, cull mode reads back as the default D3DCULL_CW although the device was set
    // to CCW directly, so a reset sends every default whatever the cache holds.
    device_.device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);  // behind the cache's back
    // The reset must clear the bound index buffer pointer.
    device_.boundIndices = reinterpret_cast<IDirect3DIndexBuffer9*>(1);
    g_cooperative = D3DERR_DEVICENOTRESET;
    ASSERT_TRUE(device_.CheckReset(true));
    DWORD cull = 0;
    device_.device->GetRenderState(D3DRS_CULLMODE, &cull);
    EXPECT_EQ(cull, DWORD(D3DCULL_CW));
    EXPECT_EQ(device_.boundIndices, nullptr);
}

TEST_F(DeviceTest, CheckResetWithoutDevice)
{
    // Without a device CheckReset fails and marks the device as not ready.
    EXPECT_FALSE(device_.CheckReset(true));
    EXPECT_TRUE(device_.notReady);
}

// --- screenshot -------------------------------------------------------------------------------

TEST_F(DeviceTest, BackBufferSavesAsABitmap)
{
    CreateWindowed();
    // The whole back buffer gets one colour, then pixel (0, 0) alone gets another.
    ASSERT_EQ(device_.device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(0x12, 0x80, 0xE0), 1.0f, 0), D3D_OK);
    D3DRECT corner = {0, 0, 1, 1};
    device_.device->Clear(1, &corner, D3DCLEAR_TARGET, D3DCOLOR_XRGB(0xFF, 0x00, 0x40), 1.0f, 0);

    // The file is opened through the "Z:" path, and std::remove gets the same path without its
    // first two characters.
    const std::string path =
        std::string("Z:") + QV_BINARY_DIR + "/l3ddevice_shot" + std::to_string(GetCurrentProcessId()) + ".bmp";
    {
        // The inner scope closes the written file before it is opened again for reading.
        zolt::DFile file;
        ASSERT_TRUE(file.Open(zolt::DFile::kWrite | zolt::DFile::kCreate | zolt::DFile::kOpenAlways, path.c_str()));
        EXPECT_TRUE(device_.SaveBackBuffer(file));
    }
    zolt::DFile file;
    ASSERT_TRUE(file.Open(zolt::DFile::kRead, path.c_str()));
    zolt::DImage image;
    ASSERT_TRUE(DimgLoad(file, image));
    file.Close();
    std::remove(path.substr(2).c_str());
    ASSERT_EQ(image.GetWidth(), 64u);
    ASSERT_EQ(image.GetHeight(), 48u);
    // In the loaded RGBA8888 image, byte 0 is red and byte 2 is blue.
    ASSERT_EQ(image.GetFormat(), DIMG_FORMAT_RGBA8888);
    const uint8_t* top = image.GetPixel(0, 0);
    EXPECT_EQ(top[0], 0xFF);
    EXPECT_EQ(top[2], 0x40);
    const uint8_t* p = image.GetPixel(63, 47);
    EXPECT_EQ(p[0], 0x12);
    EXPECT_EQ(p[1], 0x80);
    EXPECT_EQ(p[2], 0xE0);
    image.Unlock();
}

TEST_F(DeviceTest, ReleaseTwiceAndSaveWithoutDevice)
{
    CreateWindowed();
    device_.Release();
    EXPECT_EQ(device_.device, nullptr);
    // A second Release on a released device must not fail, and without a device SaveBackBuffer
    // returns false.
    device_.Release();
    zolt::DFile file;
    EXPECT_FALSE(device_.SaveBackBuffer(file));
}

}  // namespace
