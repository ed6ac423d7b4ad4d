// Benchmark, run by hand or by `make bench`: loads a 2048 x 2048 RGBA PNG as a
// mipmapped texture through the renderer's texture lookup and times it
// against libpng decoding the same bytes alone. Prints both (best of five)
// and their ratio; the goal is a ratio of at most 1.3.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <windows.h>
#include <png.h>

#include "base/DFile.h"
#include "base/l3dMessage.h"
#include "base/lfm.h"
#include "graphics3d/L3DDevice.h"
#include "graphics3d/L3DRenderer.h"
#include "image/DImage.h"
#include "image/DimgLoad.h"
#include "tests/support/MemorySource.h"

namespace {

using Bytes = std::vector<uint8_t>;
// Side of the square test picture in pixels; at 4 bytes per pixel a row is 8192 bytes and the
// picture 16 MB.
constexpr uint32_t kEdge = 2048;
constexpr int kRuns = 5;

Bytes MakePng()
{
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // The write callback appends each chunk libpng emits to `out`, reached through the io pointer;
    // memory needs no flush, so the flush callback is empty.
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, size_t length) {
            auto* bytes = static_cast<Bytes*>(png_get_io_ptr(p));
            bytes->insert(bytes->end(), data, data + length);
        },
        [](png_structp) {});
    // Non-interlaced 8-bit RGBA lets rows be written one at a time, top first, from one reused row
    // buffer.
    png_set_IHDR(png, info, kEdge, kEdge, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<uint8_t> row(kEdge * 4);
    for (uint32_t y = 0; y < kEdge; ++y) {
        for (uint32_t x = 0; x < kEdge; ++x) {
            // Every channel varies and alpha runs from 128 to 255: at x = 3, y = 5 the pixel is 3,
            // 5, 18 with alpha 128 + 15 = 143, and x = 300 stores 44 as the byte wraps.
            row[x * 4 + 0] = uint8_t(x);
            row[x * 4 + 1] = uint8_t(y);
            row[x * 4 + 2] = uint8_t((x ^ y) * 3);
            row[x * 4 + 3] = uint8_t(128 + ((x * y) & 127));
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Cursor for the read callback: `at` is the offset of the next unread byte in `bytes`.
struct Reader
{
    const Bytes* bytes;
    size_t at;
};

// libpng alone: the whole picture into RGBA rows.
void DecodeAlone(const Bytes& file, std::vector<uint8_t>& pixels)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Reader reader = {&file, 0};
    png_set_read_fn(png, &reader, [](png_structp p, png_bytep data, size_t length) {
        auto* r = static_cast<Reader*>(png_get_io_ptr(p));
        std::memcpy(data, r->bytes->data() + r->at, length);
        r->at += length;
    });
    png_read_info(png, info);
    // Row pointers 8192 bytes apart into the caller's buffer, which must already hold 2048 x 2048
    // x 4 bytes; no transforms are set, so rows arrive as the stored 8-bit RGBA.
    std::vector<png_bytep> rows(kEdge);
    for (uint32_t y = 0; y < kEdge; ++y)
        rows[y] = pixels.data() + size_t(y) * kEdge * 4;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
}

// Pack override that knows only "big.png" and opens it over the bytes in `png`, so the renderer's
// name lookup reads the generated picture from memory.
class OnePack : public LFmOverride
{
public:
    Bytes png;
    bool IsDataExist(const char* name) override { return std::strcmp(name, "big.png") == 0; }
    bool OpenData(zolt::DFile& file, const char* name, uint32_t) override
    {
        return std::strcmp(name, "big.png") == 0 && !qvtest::OpenMemory(file, png, name).IsEmpty();
    }
};

double Now()
{
    LARGE_INTEGER t, f;
    QueryPerformanceCounter(&t);
    QueryPerformanceFrequency(&f);
    return double(t.QuadPart) / double(f.QuadPart);
}

}  // namespace

int main()
{
    l3dSetBoxFunction(l3dBoxToLog);
    const Bytes png = MakePng();

    std::vector<uint8_t> pixels(size_t(kEdge) * kEdge * 4);
    // Starts far above any real time so the first run always sets the minimum.
    double alone = 1e30;
    for (int i = 0; i < kRuns; ++i) {
        const double start = Now();
        // The pixel buffer is allocated once outside the loop, so only decoding is timed.
        DecodeAlone(png, pixels);
        alone = std::min(alone, Now() - start);
    }

    // The device needs a window; without WS_VISIBLE this 64 x 48 popup is never shown.
    WNDCLASSW wc = {};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"texture_bench";
    RegisterClassW(&wc);
    HWND window = CreateWindowW(L"texture_bench", L"bench", WS_POPUP, 0, 0, 64, 48, nullptr, nullptr, wc.hInstance,
                                nullptr);
    l3dInit(nullptr);
    L3DDevice device;
    device.Create(window, 0, 0, 0, 0, L3DDevice::kPreferWindow | L3DDevice::kWantMipmap);
    zolt::DRef<OnePack> pack;
    pack.Create(1);
    // The bytes are copied into the override before it is registered, so the first lookup already
    // finds them.
    pack->png = png;
    lfmRegistOverride(zolt::DRef<LFmOverride>(pack));
    lfmRegistPack("");

    zolt::DFile archive;
    if (!archive.Open(zolt::DFile::kRead, "Z:" QV_BINARY_DIR "/bin/sys/renderer.csa")) {
        std::fprintf(stderr, "no renderer.csa in the build\n");
        return 1;
    }
    L3DRenderer renderer;
    renderer.Create(zolt::DRef<L3DDevice>(&device), {}, archive);
    double loaded = 1e30;
    uint32_t levels = 0;
    for (int i = 0; i < kRuns; ++i) {
        const double start = Now();
        zolt::DRef<L3DTexture> texture = renderer.GetTexture(0, "big", true);
        loaded = std::min(loaded, Now() - start);
        // `levels` keeps the mip count of the last texture for the report.
        levels = texture->levels;
    }
    // Where the time goes: the image reader, the image with its alpha, and
    // the upload with its mip levels.
    double read = 1e30, image = 1e30, upload = 1e30;
    for (int i = 0; i < kRuns; ++i) {
        double start = Now();
        {
            zolt::DFile file;
            lfmOpenPackData(0, file, "big.png");
            zolt::DImage picture;
            DimgLoad(file, picture);
        }
        read = std::min(read, Now() - start);
        start = Now();
        zolt::DImage picture;
        bool alpha = false;
        // The upload below uses the picture and alpha flag this step filled.
        l3dLoadTextureImage(0, picture, alpha, "big");
        image = std::min(image, Now() - start);
        start = Now();
        device.CreateTextureFromImage("", picture, alpha, true);
        upload = std::min(upload, Now() - start);
    }
    std::printf("  image reader: %.1f ms, image with alpha: %.1f ms, upload with levels: %.1f ms\n", read * 1000,
                image * 1000, upload * 1000);
    std::printf("libpng decode alone: %.1f ms\n", alone * 1000);
    std::printf("texture with %u levels: %.1f ms\n", levels, loaded * 1000);
    // 65 ms against 50 ms alone gives 1.30, just at the goal; above 1.0 the renderer is slower
    // than libpng.
    std::printf("ratio: %.2f (goal: at most 1.3)\n", loaded / alone);
    // The renderer, made on the device, is released before it.
    renderer.Release();
    device.Release();
    l3dReleaseAdapterTable();
    l3dReleaseDirect3D();
    lfmReleasePacks();
    DestroyWindow(window);
    return 0;
}
