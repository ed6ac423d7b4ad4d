/*
 * Tests texture creation on L3DDevice: how formats are picked from colour depth, how sizes are
 * adjusted, the name table, locking, and loading textures from images and from container files
 * held in packs. MemoryPack is registered as the file override, so every pack read comes from its
 * in-memory map; Png and Bitmap build the image bytes stored there. The Textures fixture registers
 * two packs, one with an empty prefix and one with prefix "b", and releases them after the
 * device's teardown. Each test creates its device through Create with its own flags, and loops
 * that change flags release the device between cases. Results are checked through read-only locks
 * (Texel) or through back-buffer pixels after DrawQuad.
 */
#include "graphics3d/L3DTexture.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <png.h>

#include <gtest/gtest.h>

#include "base/DFile.h"
#include "base/lfm.h"
#include "image/DImage.h"
#include "image/DimgLoad.h"
#include "tests/graphics3d/L3DDeviceFixture.h"
#include "tests/support/ByteBuilder.h"
#include "tests/support/Damage.h"
#include "tests/support/JqmContainer.h"
#include "tests/support/MemorySource.h"
#include "tests/support/ReadFile.h"
#include "tests/support/ViewSource.h"

namespace {

using qvtest::Bytes;
using zolt::DRef;

// Pack files in memory. The registry asks for bare names and opens "pack/name"
// paths; a file stored under a path answers the bare name too.
class MemoryPack : public LFmOverride
{
public:
    // Keys are pack paths with forward slashes, such as "b/wall.png".
    std::map<std::string, Bytes> files;
    // Every name OpenData was asked for, recorded before the lookup, so a test can prove that a
    // name never reached the file layer.
    std::vector<std::string> opened;

    // Matches either the full key or the part after its last slash, so "wall.png" is found for
    // "b/wall.png" whatever the pack.
    bool IsDataExist(const char* name) override
    {
        for (const auto& file : files)
            if (file.first == name || Bare(file.first) == name)
                return true;
        return false;
    }
    // Backslashes become slashes before an exact key lookup, so "b\wall.png" finds "b/wall.png".
    // It fails when the key is absent or the memory source comes back empty; the third argument is
    // ignored.
    bool OpenData(zolt::DFile& file, const char* name, uint32_t) override
    {
        opened.push_back(name);
        std::string path(name);
        for (char& c : path)
            if (c == '\\')
                c = '/';
        auto found = files.find(path);
        return found != files.end() && !qvtest::OpenMemory(file, found->second, name).IsEmpty();
    }

private:
    static std::string Bare(const std::string& path)
    {
        // Gives the part after the last slash, or the whole path when there is none: "b/wall.png"
        // becomes "wall.png".
        const size_t slash = path.rfind('/');
        return slash == std::string::npos ? path : path.substr(slash + 1);
    }
};

// Pixels as 0xAARRGGBB, row after row.
struct Picture
{
    uint32_t width;
    uint32_t height;
    // Holds width * height entries; pixel (x, y) is at y * width + x.
    std::vector<uint32_t> pixels;
};

Picture Solid(uint32_t width, uint32_t height, uint32_t argb)
{
    // Widens to size_t before multiplying, so large sizes do not overflow 32 bits.
    return {width, height, std::vector<uint32_t>(size_t(width) * height, argb)};
}

// An 8-bit RGBA PNG file.
Bytes Png(const Picture& picture)
{
    Bytes out;
    // Default libpng error handling, with no error callbacks.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // Every write appends to out; the flush callback does nothing, since there is nothing to flush
    // in memory.
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, size_t length) {
            auto* bytes = static_cast<Bytes*>(png_get_io_ptr(p));
            bytes->insert(bytes->end(), data, data + length);
        },
        [](png_structp) {});
    // Eight bits per channel, RGBA order, no interlacing, so rows can be written one after
    // another.
    png_set_IHDR(png, info, picture.width, picture.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<uint8_t> row(picture.width * 4);
    for (uint32_t y = 0; y < picture.height; ++y) {
        for (uint32_t x = 0; x < picture.width; ++x) {
            const uint32_t p = picture.pixels[y * picture.width + x];
            // Splits 0xAARRGGBB into bytes R, G, B, A: 0x10204080 is written as 20 40 80 10.
            row[x * 4 + 0] = uint8_t(p >> 16);
            row[x * 4 + 1] = uint8_t(p >> 8);
            row[x * 4 + 2] = uint8_t(p);
            row[x * 4 + 3] = uint8_t(p >> 24);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// A 24-bit bitmap file through the image library's own writer.
Bytes Bitmap(const Picture& picture)
{
    zolt::DImage image;
    // Each 0xAARRGGBB value is copied as four bytes into a BGRA8888 pixel, which on the
    // little-endian targets of Direct3D 9 lays out as B, G, R, A.
    image.Create(picture.width, picture.height, DIMG_FORMAT_BGRA8888);
    for (uint32_t y = 0; y < picture.height; ++y)
        for (uint32_t x = 0; x < picture.width; ++x)
            std::memcpy(image.GetPixel(int32_t(x), int32_t(y)), &picture.pixels[y * picture.width + x], 4);
    zolt::DFile file;
    // Starts an empty memory file; the writer's output collects in source->bytes.
    DRef<qvtest::MemorySource> source = qvtest::OpenMemory(file, {}, "bitmap");
    DimgWriteBitmap(file, image);
    return source->bytes;
}

class Textures : public devtest::DeviceTest
{
protected:
    // The override must be registered before the packs, so opens through pack0_ (empty prefix) and
    // pack1_ (prefix "b") reach MemoryPack.
    void SetUp() override
    {
        DeviceTest::SetUp();
        pack_.Create(1);
        lfmRegistOverride(DRef<LFmOverride>(pack_));
        pack0_ = lfmRegistPack("");
        pack1_ = lfmRegistPack("b");
    }
    void TearDown() override
    {
        // The device goes first, then the packs it may have loaded from.
        DeviceTest::TearDown();
        lfmReleasePacks();
    }

    // Always asks for a window, adding the test's flags such as kWantMipmap or kWantCompress.
    void Create(uint32_t flags) { CreateWindowed(L3DDevice::kPreferWindow | flags); }

    // Level 0 of a plain texture as 0xAARRGGBB, read through a read-only lock.
    uint32_t Texel(L3DTexture& texture, uint32_t x, uint32_t y)
    {
        D3DLOCKED_RECT rect = {};
        uint32_t value = 0xDEADBEEF;
        // Reads four bytes at (x, y) of level 0, stepping rows by Pitch because rows may be
        // padded. It returns 0xDEADBEEF when the lock fails.
        if (SUCCEEDED(texture.texture->LockRect(0, &rect, nullptr, D3DLOCK_READONLY))) {
            const uint8_t* row = static_cast<const uint8_t*>(rect.pBits) + y * rect.Pitch;
            std::memcpy(&value, row + x * 4, 4);
            texture.texture->UnlockRect(0);
        }
        return value;
    }

    // Draws the texture over the whole 64 x 48 back buffer, unlit.
    void DrawQuad(IDirect3DBaseTexture9* texture)
    {
        // Pre-transformed vertices with one texture coordinate. The -0.5 offsets line texel
        // centres up with pixel centres, so a point-sampled texture maps exactly onto the 64 x 48
        // target.
        struct V
        {
            float x, y, z, rhw, u, v;
        };
        const V quad[4] = {{-0.5f, -0.5f, 0, 1, 0, 0},
                           {63.5f, -0.5f, 0, 1, 1, 0},
                           {-0.5f, 47.5f, 0, 1, 0, 1},
                           {63.5f, 47.5f, 0, 1, 1, 1}};
        // States go straight to the device, bypassing the cache, so nothing here depends on cached
        // state.
        IDirect3DDevice9* d = device_.device;
        d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        d->BeginScene();
        d->SetVertexShader(nullptr);
        d->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
        d->SetRenderState(D3DRS_LIGHTING, FALSE);
        d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        d->SetRenderState(D3DRS_ZENABLE, FALSE);
        d->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        d->SetRenderState(D3DRS_FOGENABLE, FALSE);
        d->SetTexture(0, texture);
        d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
        d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
        d->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
        d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V));
        d->EndScene();
        // Unbinds the texture so the device keeps no reference after drawing.
        d->SetTexture(0, nullptr);
    }

    std::string PackPath(uint32_t pack, const char* name)
    {
        char buffer[zolt::DpathBufferSize];
        // The path the pack registry builds for a name; the error-message tests need it to form
        // their expected text.
        return lfmGetPackFileName(pack, buffer, name);
    }

    DRef<MemoryPack> pack_;
    uint32_t pack0_ = 0;
    uint32_t pack1_ = 0;
};

// --- formats and size rules ---------------------------------------------------

TEST_F(Textures, FormatsFollowColourDepthAndAreLoggedOnce)
{
    // The format header must appear exactly once in the log, followed by the names of
    // textureFormats[0] and [2].
    Create(0);
    const std::string head = "[L3DDevice::_CreateTextureManager]\r\n\tColor texture format: ";
    const std::string log = Log();
    const size_t at = log.find(head);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find(head, at + 1), std::string::npos);
    const std::string expected = head + _l3dGetFormatName(D3DFORMAT(device_.textureFormats[0])) +
                                 "\r\n\tAlpha texture format: " +
                                 _l3dGetFormatName(D3DFORMAT(device_.textureFormats[2])) + "\r\n";
    EXPECT_EQ(log.compare(at, expected.size(), expected), 0) << log;

    // textureFormats holds four slots: the colour D3D format and its pixel-format number, then the
    // alpha D3D format and its pixel-format number.
    struct Case
    {
        uint32_t depth;
        std::set<D3DFORMAT> textures;
        D3DFORMAT color;
        uint32_t colorPixels;
        D3DFORMAT alpha;
        uint32_t alphaPixels;
        const char* fatal;
    };
    // For example, at depth 16 the choice is R5G6B5 for colour and A4R4G4B4 for alpha, while at
    // depth 32 it is A8R8G8B8 for both. An adapter offering only DXT1, or only R5G6B5, fails on
    // the colour or the alpha search respectively.
    const Case cases[] = {
        {16, {D3DFMT_A8R8G8B8, D3DFMT_R5G6B5, D3DFMT_A4R4G4B4}, D3DFMT_R5G6B5, 6, D3DFMT_A4R4G4B4, 5, nullptr},
        {32, {D3DFMT_A8R8G8B8, D3DFMT_R5G6B5, D3DFMT_A4R4G4B4}, D3DFMT_A8R8G8B8, 2, D3DFMT_A8R8G8B8, 2, nullptr},
        {32, {D3DFMT_X8B8G8R8, D3DFMT_A4R4G4B4}, D3DFMT_X8B8G8R8, 0, D3DFMT_A4R4G4B4, 5, nullptr},
        {16, {D3DFMT_X1R5G5B5, D3DFMT_A8B8G8R8}, D3DFMT_X1R5G5B5, 4, D3DFMT_A8B8G8R8, 0, nullptr},
        {24, {D3DFMT_R8G8B8, D3DFMT_A8R8G8B8}, D3DFMT_R8G8B8, 3, D3DFMT_A8R8G8B8, 2, nullptr},
        {32, {D3DFMT_DXT1}, D3DFMT_UNKNOWN, 0, D3DFMT_UNKNOWN, 0,
         "[L3DDevice::_CreateTexture] カラーテクスチャフォーマットが見つかりません"},
        {16, {D3DFMT_R5G6B5}, D3DFMT_UNKNOWN, 0, D3DFMT_UNKNOWN, 0,
         "[L3DDevice::_CreateTexture] アルファテクスチャフォーマットが見つかりません"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.depth);
        // Replaces the fake adapter's format list and calls _CreateTextureManager directly, so no
        // device has to be recreated.
        fake_.adapters[0].textures = c.textures;
        device_.colorDepth = c.depth;
        if (c.fatal) {
            EXPECT_EQ(Fatal([&] { device_._CreateTextureManager(); }), c.fatal);
            continue;
        }
        device_._CreateTextureManager();
        EXPECT_EQ(device_.textureFormats[0], uint32_t(c.color));
        EXPECT_EQ(device_.textureFormats[1], c.colorPixels);
        EXPECT_EQ(device_.textureFormats[2], uint32_t(c.alpha));
        EXPECT_EQ(device_.textureFormats[3], c.alphaPixels);
    }
}

TEST_F(Textures, SizeRulesNeverWrapOrLoop)
{
    // _AdjustTextureSize changes w and h in place and must clamp instead of wrapping. With POW2,
    // 300 x 200 becomes 512 x 256 and 0 becomes 1; 0xFFFFFFFF clamps to the 4096 maximum instead
    // of overflowing while rounding up.
    Create(0);
    struct Case
    {
        DWORD textureCaps;
        uint32_t maxWidth, maxHeight;
        uint32_t width, height;
        uint32_t wantWidth, wantHeight;
    };
    const DWORD pow2 = D3DPTEXTURECAPS_POW2, square = D3DPTEXTURECAPS_SQUAREONLY;
    // With SQUAREONLY the larger side wins (300 x 300). With POW2 as well and maxima of 1024 x
    // 256, both sides end at 256.
    const Case cases[] = {
        {0, 4096, 4096, 300, 200, 300, 200},
        {pow2, 4096, 4096, 300, 200, 512, 256},
        {pow2, 4096, 4096, 0, 1, 1, 1},
        {pow2, 4096, 2048, 0xFFFFFFFFu, 0x80000001u, 4096, 2048},
        {0, 4096, 4096, 0xFFFFFFFFu, 5000, 4096, 4096},
        {square, 4096, 4096, 300, 200, 300, 300},
        {pow2 | square, 1024, 256, 300, 200, 256, 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        device_.caps.TextureCaps = c.textureCaps;
        device_.caps.MaxTextureWidth = c.maxWidth;
        device_.caps.MaxTextureHeight = c.maxHeight;
        uint32_t w = c.width, h = c.height;
        device_._AdjustTextureSize(w, h);
        EXPECT_EQ(w, c.wantWidth);
        EXPECT_EQ(h, c.wantHeight);
    }
}

// --- the table ----------------------------------------------------------------------

TEST_F(Textures, TableFindsByNameIgnoringCaseAndForgetsDroppedTextures)
{
    Create(0);
    // The fourth argument marks an alpha texture, the fifth asks for mip levels. Temp textures are
    // unnamed but still enter the table, so the count below is 4.
    DRef<L3DTexture> wall = device_.CreateTexture("0/wall", 8, 8, false, false);
    DRef<L3DTexture> floor = device_.CreateTexture("0/floor", 8, 8, true, false);
    DRef<L3DTexture> first = device_.CreateTempTexture(4, 4);
    DRef<L3DTexture> second = device_.CreateTempTexture(4, 4);
    EXPECT_NE(first.Get(), second.Get());
    EXPECT_EQ(device_.textureTable.GetCount(), 4u);
    // Lookup ignores case, and empty or null names find nothing.
    EXPECT_EQ(device_.FindTexture("0/WALL").Get(), wall.Get());
    EXPECT_EQ(device_.FindTexture("0/floor").Get(), floor.Get());
    EXPECT_TRUE(device_.FindTexture("").IsEmpty());
    EXPECT_TRUE(device_.FindTexture(nullptr).IsEmpty());
    EXPECT_TRUE(first->alpha);
    EXPECT_EQ(first->levels, 1u);
    // Temp textures are alpha textures and use the alpha pixel format; the plain "wall" uses the
    // colour pixel format.
    EXPECT_EQ(first->format, device_.textureFormats[3]);
    EXPECT_EQ(wall->format, device_.textureFormats[1]);

    // A name that differs only in case counts as a duplicate, and the table is left unchanged.
    EXPECT_EQ(Fatal([&] { device_.CreateTexture("0/Wall", 8, 8, false, false); }),
              "[L3DDevice::_CreateTexture] テクスチャ\"0/Wall\"はすでに存在しています。");
    EXPECT_EQ(device_.textureTable.GetCount(), 4u);

    // A found reference counts: the texture lives until the last one goes.
    DRef<L3DTexture> again = device_.FindTexture("0/wall");
    wall.Reset();
    EXPECT_FALSE(device_.FindTexture("0/wall").IsEmpty());
    again.Reset();
    EXPECT_TRUE(device_.FindTexture("0/wall").IsEmpty());
    // The table drops the entry once the last reference is gone.
    EXPECT_EQ(device_.textureTable.GetCount(), 3u);

    // The device's release leaves held textures as empty shells.
    device_.Release();
    EXPECT_EQ(device_.textureTable.GetCount(), 0u);
    // The texture object survives, but its D3D texture and device pointers are cleared.
    EXPECT_EQ(floor->texture, nullptr);
    EXPECT_EQ(floor->device, nullptr);
}

TEST_F(Textures, MipLevelsNeedTheMipmapCapability)
{
    // A texture gets more than one level only when the device was created with kWantMipmap and the
    // call asks for mips.
    struct Case
    {
        uint32_t flags;
        bool mip;
        bool many;
    };
    const Case cases[] = {
        {L3DDevice::kWantMipmap, true, true},
        {L3DDevice::kWantMipmap, false, false},
        {0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        Create(c.flags);
        DRef<L3DTexture> t = device_.CreateTexture("t", 64, 64, false, c.mip);
        EXPECT_EQ(t->levels > 1, c.many);
        // levels must agree with what D3D actually created.
        EXPECT_EQ(t->levels, t->texture->GetLevelCount());
        if (c.many) {
            // Lock refuses textures with several levels.
            EXPECT_EQ(Fatal([&] { t->Lock(64, 64, nullptr); }), "[L3DTexture::Lock] テクスチャをロックできません");
        }
        // The reference goes before the device release, and the release lets the next case create
        // a fresh device.
        t.Reset();
        device_.Release();
    }
}

TEST_F(Textures, TempTextureTexelsWrittenThroughLockDrawAsWritten)
{
    Create(0);
    // Requires BGRA8888, so a uint32 0xAARRGGBB copies straight into a texel.
    ASSERT_EQ(device_.textureFormats[3], uint32_t(DIMG_FORMAT_BGRA8888));
    DRef<L3DTexture> t = device_.CreateTempTexture(2, 2);
    uint32_t pitch = 0;
    auto* texels = static_cast<uint8_t*>(t->Lock(t->width, t->height, &pitch));
    ASSERT_NE(texels, nullptr);
    const uint32_t colours[4] = {0xFF20C040, 0xFF20C040, 0xFFE01080, 0xFFE01080};
    for (uint32_t y = 0; y < 2; ++y)
        std::memcpy(texels + y * pitch, colours + y * 2, 8);
    // Unlocks level 0 directly, matching the lock that Lock took.
    t->texture->UnlockRect(0);
    DrawQuad(t->texture);
    // Pixel reads back RGB only; (10, 5) lies in the top half of the quad and (50, 40) in the
    // bottom half.
    EXPECT_EQ(Pixel(10, 5), 0x20C040u);
    EXPECT_EQ(Pixel(50, 40), 0xE01080u);
}

// --- image textures ----------------------------------------------------------------

TEST_F(Textures, ColourImageTakesItsAlphaFromTheGreenOfItsAlphaImage)
{
    // The pack prefix "b" means these files live under pack1_.
    Create(0);
    pack_->files["b/wall.png"] = Png(Solid(4, 4, 0x10204080));
    pack_->files["b/wall_a.bmp"] = Bitmap(Solid(4, 4, 0xFF00AA00));
    pack_->files["b/bare.bmp"] = Bitmap(Solid(4, 4, 0x00304050));
    DRef<L3DTexture> wall = device_.CreateTexturePack("1/wall", pack1_, "wall", false);
    EXPECT_TRUE(wall->alpha);
    EXPECT_EQ(wall->format, device_.textureFormats[3]);
    // The colour image supplies RGB (0x204080), and the green of wall_a.bmp (0xAA) becomes alpha,
    // which replaces the PNG's own 0x10.
    EXPECT_EQ(Texel(*wall, 3, 3), 0xAA204080u);

    zolt::DImage image;
    bool alpha = true;
    // Without a "_a" partner the alpha flag is cleared, and every pixel comes out opaque even
    // though Solid gave it alpha 0.
    l3dLoadTextureImage(pack1_, image, alpha, "bare");
    EXPECT_FALSE(alpha);
    EXPECT_EQ(image.GetFormat(), DIMG_FORMAT_BGRA8888);
    // Index 3 of a BGRA pixel is alpha.
    EXPECT_EQ(image.GetPixel(1, 1)[3], 255);
    DRef<L3DTexture> bare = device_.CreateTexturePack("1/bare", pack1_, "bare", false);
    EXPECT_FALSE(bare->alpha);
    EXPECT_EQ(bare->format, device_.textureFormats[1]);
    EXPECT_EQ(Texel(*bare, 0, 0) & 0xFFFFFF, 0x304050u);
}

TEST_F(Textures, BrokenImagePairsStopWithTheirName)
{
    Create(0);
    // odd has a 4 x 2 alpha image against a 4 x 4 colour image, junk is not an image at all, and
    // bad_a.bmp is cut off after its first bytes.
    pack_->files["b/odd.bmp"] = Bitmap(Solid(4, 4, 0xFF102030));
    pack_->files["b/odd_a.bmp"] = Bitmap(Solid(4, 2, 0xFF102030));
    pack_->files["b/junk.png"] = Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
    pack_->files["b/bad.bmp"] = Bitmap(Solid(4, 4, 0xFF102030));
    pack_->files["b/bad_a.bmp"] = Bytes{'B', 'M', 0, 0};
    struct Case
    {
        const char* name;
        std::string message;
    };
    const Case cases[] = {
        {"odd", "[l3dLoadTextureImage] カラー画像とアルファ画像のサイズが違う(" + PackPath(pack1_, "odd") + ")"},
        {"junk", "[l3dLoadTextureImage] カラー画像(" + PackPath(pack1_, "junk") + ")を読み込めません"},
        {"bad", "[l3dLoadTextureImage] アルファ画像(" + PackPath(pack1_, "bad_a") + ")を読み込めません"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Fatal([&] { device_.CreateTexturePack("1/x", pack1_, c.name, false); }), c.message);
        // A failed load leaves no entry in the table.
        EXPECT_EQ(device_.textureTable.GetCount(), 0u);
    }
}

TEST_F(Textures, PowerOfTwoAdapterStretchesTheImage)
{
    // POW2 has to be on the fake adapter before Create so that the device's caps include it.
    fake_.adapters[0].caps.TextureCaps |= D3DPTEXTURECAPS_POW2;
    Create(0);
    Picture picture = Solid(300, 200, 0xFF0000FF);
    for (uint32_t y = 0; y < 200; ++y)
        for (uint32_t x = 150; x < 300; ++x)
            picture.pixels[y * 300 + x] = 0xFFFF0000;
    pack_->files["wide.png"] = Png(picture);
    // The file sits at the root of pack0_, which has the empty prefix.
    DRef<L3DTexture> t = device_.CreateTexturePack("0/wide", pack0_, "wide", false);
    EXPECT_EQ(t->width, 512u);
    EXPECT_EQ(t->height, 256u);
    EXPECT_EQ(Texel(*t, 0, 0) & 0xFFFFFF, 0x0000FFu);
    EXPECT_EQ(Texel(*t, 511, 255) & 0xFFFFFF, 0xFF0000u);
    // The 300 x 200 image, blue on the left and red from x = 150, is stretched to 512 x 256. Texel
    // x = 200 maps to about source x 117, which is blue; texel x = 300 maps to about 176, which is
    // red.
    EXPECT_EQ(Texel(*t, 200, 128) & 0xFFFFFF, 0x0000FFu);
    EXPECT_EQ(Texel(*t, 300, 128) & 0xFFFFFF, 0xFF0000u);
}

TEST_F(Textures, MipChainOfAnImageFillsEveryLevel)
{
    Create(L3DDevice::kWantMipmap);
    pack_->files["grey.png"] = Png(Solid(16, 16, 0xFF808080));
    DRef<L3DTexture> t = device_.CreateTexturePack("0/grey", pack0_, "grey", true);
    // A 16 x 16 image gives five levels: 16, 8, 4, 2 and 1.
    ASSERT_EQ(t->levels, 5u);
    for (uint32_t i = 0; i < t->levels; ++i) {
        SCOPED_TRACE(i);
        D3DLOCKED_RECT rect = {};
        ASSERT_TRUE(SUCCEEDED(t->texture->LockRect(i, &rect, nullptr, D3DLOCK_READONLY)));
        uint32_t value;
        std::memcpy(&value, rect.pBits, 4);
        t->texture->UnlockRect(i);
        // Averaging a uniform grey keeps it grey, so every level's first texel must still be
        // 0x808080.
        EXPECT_EQ(value & 0xFFFFFF, 0x808080u);
    }
}

TEST_F(Textures, NamesThatLeaveThePackAreNotFound)
{
    Create(0);
    pack_->files["wall.png"] = Png(Solid(4, 4, 0xFF808080));
    // Parent references, drive prefixes, rooted paths, environment variables and an escape through
    // a subfolder are all rejected before any open. The report is the plain "could not open"
    // message carrying the name.
    for (const char* name : {"../wall", "..\\wall", "C:wall", "/wall", "\\wall", "%TEMP%\\wall", "a/../../wall"}) {
        SCOPED_TRACE(name);
        // Cleared per case, so the emptiness check below covers only this name.
        pack_->opened.clear();
        const std::string report = Fatal([&] { device_.CreateTexturePack("0/x", pack0_, name, false); });
        EXPECT_EQ(report, std::string("ファイル \"") + name + "\" を開けませんでした。");
        EXPECT_TRUE(pack_->opened.empty());
    }
}

// --- texture files ------------------------------------------------------------------

// A texture file written by the build's fixture step.
Bytes Fixture(const char* name)
{
    // Reads a fixture file from the build's binary directory; callers assert that the result is
    // non-empty.
    return qvtest::readFile(std::string("Z:") + QV_BINARY_DIR + "/fixtures/graphics3d/textures/" + name + ".vqt");
}

// The stored bytes of one container entry (the directory as the container
// writer lays it out).
Bytes EntryOf(const Bytes& file, const std::string& name)
{
    // Little-endian 32-bit read at a byte offset.
    auto u32 = [&](size_t at) {
        return uint32_t(file[at]) | uint32_t(file[at + 1]) << 8 | uint32_t(file[at + 2]) << 16 |
               uint32_t(file[at + 3]) << 24;
    };
    // The entry count is at 4 and the directory starts at 8. Each entry holds a name length, the
    // name, then offset and size, which is 12 + length bytes. "spec" spans 8 to 23 and the next
    // entry starts at 24.
    size_t at = 8;
    for (uint32_t i = 0, count = u32(4); i < count; ++i) {
        const uint32_t length = u32(at);
        const std::string entry(file.begin() + at + 4, file.begin() + at + 4 + length);
        const uint32_t offset = u32(at + 4 + length), size = u32(at + 8 + length);
        if (entry == name)
            return Bytes(file.begin() + offset, file.begin() + offset + size);
        at += 12 + length;
    }
    // No entry with that name gives an empty result.
    return {};
}

TEST_F(Textures, CompressedFileLoadsEveryLevelAsStored)
{
    // A 256 x 256 compressed fixture with seven levels, 256 down to 4.
    Create(L3DDevice::kWantCompress | L3DDevice::kWantMipmap);
    ASSERT_TRUE(device_.capsFlags & L3DDevice::kCapsCompress);
    const Bytes file = Fixture("txcc256");
    ASSERT_FALSE(file.empty());
    pack_->files["floor.vqt"] = file;
    DRef<L3DTexture> t = device_.CreateTexturePack("0/floor", pack0_, "floor", true);
    EXPECT_EQ(t->kind, uint32_t(L3DTexture::kKindCompressed));
    EXPECT_EQ(t->format, 1u);
    EXPECT_FALSE(t->alpha);
    EXPECT_EQ(t->width, 256u);
    ASSERT_EQ(t->levels, 7u);
    EXPECT_EQ(Fatal([&] { t->Lock(256, 256, nullptr); }), "[L3DTexture::Lock] テクスチャをロックできません");

    const Bytes stored = EntryOf(file, "compress");
    // DXT1 stores 8 bytes per 4 x 4 block, which is width * height / 2 bytes per level: 256 * 256
    // / 2 = 32768, down to 4 * 4 / 2 = 8.
    const uint32_t sizes[7] = {32768, 8192, 2048, 512, 128, 32, 8};
    size_t offset = 0;
    for (uint32_t i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        D3DSURFACE_DESC desc;
        t->texture->GetLevelDesc(i, &desc);
        EXPECT_EQ(desc.Format, D3DFMT_DXT1);
        EXPECT_EQ(desc.Width * desc.Height / 2, sizes[i]);
        D3DLOCKED_RECT rect = {};
        ASSERT_TRUE(SUCCEEDED(t->texture->LockRect(i, &rect, nullptr, D3DLOCK_READONLY)));
        // One row of blocks is width / 4 blocks of 8 bytes. Rows are compared in order against the
        // stored bytes, so the entry must hold the levels back to back with no padding.
        const uint32_t rowBytes = desc.Width / 4 * 8;
        for (uint32_t row = 0; row < desc.Height / 4; ++row) {
            ASSERT_LE(offset + rowBytes, stored.size());
            EXPECT_EQ(std::memcmp(static_cast<const uint8_t*>(rect.pBits) + row * rect.Pitch, &stored[offset],
                                  rowBytes),
                      0);
            offset += rowBytes;
        }
        t->texture->UnlockRect(i);
    }
    // All of the stored bytes were used, with nothing left over.
    EXPECT_EQ(offset, stored.size());
    DrawQuad(t->texture);
    EXPECT_EQ(Pixel(32, 24), 0x00FF00u);
}

TEST_F(Textures, AlphaFileIsDxt3OrItsInvertedRawImage)
{
    struct Case
    {
        uint32_t flags;
        bool compressed;
    };
    // The same fixture is loaded once with compression available and once without, to check the
    // uncompressed fallback.
    for (const Case& c : {Case{L3DDevice::kWantCompress, true}, Case{0, false}}) {
        SCOPED_TRACE(c.compressed);
        Create(c.flags);
        ASSERT_EQ(bool(device_.capsFlags & L3DDevice::kCapsCompress), c.compressed);
        pack_->files["glass.vqt"] = Fixture("txca64");
        DRef<L3DTexture> t = device_.CreateTexturePack("0/glass", pack0_, "glass", false);
        EXPECT_TRUE(t->alpha);
        EXPECT_EQ(t->levels, 1u);
        D3DSURFACE_DESC desc;
        t->texture->GetLevelDesc(0, &desc);
        if (c.compressed) {
            EXPECT_EQ(desc.Format, D3DFMT_DXT3);
            EXPECT_EQ(t->format, 0u);
            EXPECT_EQ(t->width, 64u);
        } else {
            // Without compression the raw entry is used instead: it is 8 wide and takes the alpha
            // formats.
            EXPECT_EQ(uint32_t(desc.Format), device_.textureFormats[2]);
            EXPECT_EQ(t->format, device_.textureFormats[3]);
            EXPECT_EQ(t->width, 8u);
            ASSERT_EQ(t->format, uint32_t(DIMG_FORMAT_BGRA8888));
            // The image reader delivers alpha inverted; the raw entry's
            // inversion gives the file's own alpha back.
            EXPECT_EQ(Texel(*t, 5, 5), 0x300000FFu);
        }
        t.Reset();
        device_.Release();
    }
}

TEST_F(Textures, DamagedTextureFilesStopWithTheirMessage)
{
    struct Case
    {
        const char* fixture;
        uint32_t flags;
        bool pow2;
        std::string message;
    };
    // Each case loads its fixture as "x.vqt" and must stop with its own message. The "| compress"
    // suffix names the entry inside the file.
    const std::string format = "の形式が異常。";
    const Case cases[] = {
        {"nospec", L3DDevice::kWantCompress, false, "[l3dGetTextureData] テクスチャファイル\"x.vqt\"" + format},
        {"badmagic", L3DDevice::kWantCompress, false, "[l3dGetTextureData] テクスチャファイル\"x.vqt\"" + format},
        {"badmagic", 0, false, "[l3dGetTextureData] テクスチャファイル\"x.vqt\"" + format},
        {"rawonly", L3DDevice::kWantCompress, false, "[l3dGetTextureData] テクスチャファイル\"x.vqt\"" + format},
        {"shortlevel", 0, false, "[l3dGetTextureData] テクスチャファイル\"x.vqt\"" + format},
        {"rawbroken", 0, false, "[L3DDevice::CreateTexturePack] テクスチャファイル\"x.vqt\"" + format},
        {"shortspec", L3DDevice::kWantCompress, false, "ファイル \"x.vqt\" を読み込めませんでした。"},
        {"shortlevel", L3DDevice::kWantCompress | L3DDevice::kWantMipmap, false, "ファイル \"x.vqt | compress\" を読み込めませんでした。"},
        {"edge200", L3DDevice::kWantCompress, true,
         "[L3DDevice::CreateTextureDXTn] テクスチャファイル\"x.vqt | compress\"を読み込めませんでした。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        // Only edge200 needs POW2; the end of the loop clears it again so later cases see the
        // plain adapter.
        if (c.pow2)
            fake_.adapters[0].caps.TextureCaps |= D3DPTEXTURECAPS_POW2;
        Create(c.flags);
        pack_->files["x.vqt"] = Fixture(c.fixture);
        ASSERT_FALSE(pack_->files["x.vqt"].empty());
        EXPECT_EQ(Fatal([&] { device_.CreateTexturePack("0/x", pack0_, "x", true); }), c.message);
        // None of the failures may leave a table entry.
        EXPECT_EQ(device_.textureTable.GetCount(), 0u);
        device_.Release();
        fake_.adapters[0].caps.TextureCaps &= ~D3DPTEXTURECAPS_POW2;
    }
}

TEST_F(Textures, DamagedTextureFilesNeverReadPastTheirBytes)
{
    Create(L3DDevice::kWantCompress | L3DDevice::kWantMipmap);
    // The spec entry is the four-byte tag followed by an edge of 16.
    qvtest::ByteBuilder spec;
    spec.Raw("TXCA", 4).U32(16);
    Bytes levels;
    // The levels are 256, 64 and 16 bytes, one byte per texel for edges 16, 8 and 4. i * 7 keeps
    // the bytes distinct.
    for (uint32_t size : {256u, 64u, 16u})
        for (uint32_t i = 0; i < size; ++i)
            levels.push_back(uint8_t(i * 7));
    const Bytes whole = qvtest::JqmContainer({{"spec", spec.Get()}, {"compress", levels}});
    // Parses a byte range through a view file and, if that works, creates a texture from it. Game
    // exceptions are swallowed; warnings are shown and message boxes cleared so each variant
    // starts clean.
    auto read = [&](const uint8_t* data, size_t size) {
        zolt::DFile file;
        qvtest::OpenView(file, data, size, "sweep.vqt");
        zolt::DFile entry;
        uint32_t edge = 0;
        bool alpha = false;
        try {
            if (l3dGetTextureData(file, entry, edge, alpha, true))
                device_.CreateTextureDXTn("", entry, edge, alpha, true);
        } catch (const LExceptGame&) {
        }
        l3dShowWarnings();
        boxes_->Clear();
    };
    // Feeds read variants of whole, then does the same for the listed directory and spec fields
    // below.
    qvtest::SweepCuts(whole, read);
    // Directory: "spec" {length 8, name 12, offset 16, size 20}, "compress"
    // {length 24, name 28, offset 36, size 40}; spec data from 44.
    qvtest::SweepFields(whole,
                        {{"spec offset", 16, 4},
                         {"spec size", 20, 4},
                         {"compress offset", 36, 4},
                         {"compress size", 40, 4},
                         {"edge", 48, 4}},
                        read);
    // No variant may leave a texture in the table.
    EXPECT_EQ(device_.textureTable.GetCount(), 0u);
}

}  // namespace
