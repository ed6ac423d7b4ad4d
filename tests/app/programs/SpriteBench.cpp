// Benchmark, run by `make bench-sprites`: 2,000 enabled rects of one image
// on one renderer, every one moved every frame, drawn through
// SpriteManager::draw, against the same vertices sent straight to the device
// with DrawIndexedPrimitiveUP in batches of 31 rects, in the same run on the
// same device and states. Prints the time per frame of each (best of three
// runs of 100 frames, Present included) and their ratio.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <windows.h>
#include <d3d9.h>

#include "app/AppMain.h"
#include "app/Config.h"
#include "app/LFmZurvo.h"
#include "app/SpriteManager.h"
#include "app/SpriteRenderer.h"
#include "app/System.h"
#include "base/l3dMessage.h"
#include "base/lfm.h"
#include "graphics3d/L3DDevice.h"
#include "graphics3d/L3DRenderer.h"
#include "platform/zurCore.h"
#include "platform/zurReport.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kRects = 2000;
constexpr int kFrames = 100;
constexpr int kRuns = 3;
// One batch of 31 rects uses 124 vertices and 186 indices.
constexpr int kBatch = 31;

// Returns seconds, reading the counter's frequency on every call.
double now()
{
    LARGE_INTEGER t, f;
    QueryPerformanceCounter(&t);
    QueryPerformanceFrequency(&f);
    return double(t.QuadPart) / double(f.QuadPart);
}

// Where rect k is in frame n: a slow circle around a point of a grid.
void placeOf(int k, int n, int32_t& x, int32_t& y)
{
    // The grid offsets 13 and 7 spread the rects, and the cosine and sine move each rect on a
    // radius of 8. For k=0, n=0: x = 20+0+8 = 28 and y = 20+0+0 = 20.
    const float angle = float(n) * 0.05f + float(k);
    x = 20 + (k * 13) % (kWidth - 40) + int32_t(8.0f * std::cos(angle));
    y = 20 + (k * 7) % (kHeight - 40) + int32_t(8.0f * std::sin(angle));
}

[[noreturn]] void stop(int kind)
{
    std::fprintf(stderr, "bench_sprites: fatal report (kind %d)\n", kind);
    std::exit(2);
}

}  // namespace

int main()
{
    zurInit();
    // Ends the program with exit code 2 on error reports only; every other kind returns 0.
    zurSetFatalHook([](int kind) -> int {
        if (kind == ZUR_REPORT_ERROR)
            stop(kind);
        return 0;
    });
    l3dSetBoxFunction(l3dBoxToLog);
    lfmReleasePacks();
    // Starts from no packs, registers the default pack and adds an LFmZurvo override before the 3D
    // library starts.
    g_defaultPack = lfmRegistPack("");
    zolt::DRef<LFmZurvo> packOverride;
    packOverride.Create(1);
    lfmRegistOverride(zolt::DRef<LFmOverride>(packOverride));
    l3dInit(nullptr);
    WNDCLASSW wc = {};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"sprite_bench";
    RegisterClassW(&wc);
    HWND window = CreateWindowW(L"sprite_bench", L"sprite bench", WS_POPUP | WS_VISIBLE, 0, 0, kWidth, kHeight,
                                nullptr, nullptr, wc.hInstance, nullptr);

    Config config;
    config.video.width = kWidth;
    config.video.height = kHeight;
    System* system = new System();
    system->config = &config;
    system->device.Create(window, 0, 0, 0, 0, L3DDevice::kPreferWindow);
    system->resetRenderer();
    // The raw device, used by the direct path and for clearing and presenting.
    IDirect3DDevice9* d = system->device.device;

    SpriteManager manager;
    manager.init(system);
    SpriteImage* image = manager.createDynamicImage(16, 16);
    {
        L3DTexture* t = image->texture.Get();
        uint32_t pitch = 0;
        auto* bits = static_cast<uint8_t*>(t->Lock(t->width, t->height, &pitch));
        // Fills the 16x16 texture with a gradient: alpha 0xC0, red x*16 and green y*16. For
        // example, pixel (15,15) is 0xC0F0F000.
        for (uint32_t y = 0; y < t->height; ++y)
            for (uint32_t x = 0; x < t->width; ++x)
                reinterpret_cast<uint32_t*>(bits + y * pitch)[x] = 0xC0000000u | (x * 16) << 16 | (y * 16) << 8;
        t->texture->UnlockRect(0);
    }
    SpriteRenderer* renderer = manager.createRenderer(kWidth, kHeight, 1);
    std::vector<SpriteRect*> rects;
    for (int k = 0; k < kRects; ++k) {
        SpriteRect* r = renderer->createRect(image);
        r->drawWidth = r->drawHeight = r->mapWidth = r->mapHeight = 16;
        r->pivotX = r->pivotY = 8;
        rects.push_back(r);
    }

    // The sprite layer: move every rect, then draw the manager.
    auto spriteFrame = [&](int n) {
        for (int k = 0; k < kRects; ++k) {
            SpriteRect* r = rects[size_t(k)];
            placeOf(k, n, r->drawX, r->drawY);
            // Moving a rect is not enough; this flag makes the manager rebuild its vertices.
            r->flags |= SpriteRect::kRebuildPositions;
        }
        d->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(0, 0, 0), 1.0f, 0);
        d->BeginScene();
        manager.draw();
        d->EndScene();
        d->Present(nullptr, nullptr, nullptr, nullptr);
    };

    // The same vertices written by hand and sent in batches of 31 rects,
    // after the same states (the manager draws nothing here: its renderer is
    // disabled by hiding every rect).
    std::vector<L3D_RENDERER_VERTEX> vertices(size_t(kBatch) * 4);
    std::vector<uint16_t> indices(size_t(kBatch) * 6);
    for (int q = 0; q < kBatch; ++q) {
        const uint16_t b = uint16_t(q * 4);
        // Two triangles per quad share the middle edge. For q=1, b=4 gives 4,5,6 and 6,5,7. The
        // largest index, 123, fits in 16 bits.
        const uint16_t quad[6] = {b, uint16_t(b + 1), uint16_t(b + 2), uint16_t(b + 2), uint16_t(b + 1),
                                  uint16_t(b + 3)};
        std::memcpy(&indices[size_t(q) * 6], quad, sizeof quad);
    }
    // Colour and the zeroed fields are set once; each frame rewrites only position and texture
    // coordinates.
    for (L3D_RENDERER_VERTEX& v : vertices) {
        std::memset(&v, 0, sizeof v);
        v.color = 0xFFFFFFFFu;
    }
    auto directFrame = [&](int n) {
        d->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(0, 0, 0), 1.0f, 0);
        d->BeginScene();
        manager.draw();  // states, shader and projection; no rect is enabled
        system->device.SetStateTexture(0, image->texture->texture);
        system->device.FlushState();
        int inBatch = 0;
        for (int k = 0; k < kRects; ++k) {
            int32_t x, y;
            placeOf(k, n, x, y);
            // Subtracts the pivot of 8 and then half a pixel. For k=0, n=0, x=28 gives a left edge
            // of 19.5.
            const float left = float(x - 8) - 0.5f, top = float(y - 8) - 0.5f;
            L3D_RENDERER_VERTEX* v = &vertices[size_t(inBatch) * 4];
            // Corners are top-left, bottom-left, top-right and bottom-right, matching the index
            // pattern.
            const float xs[4] = {left, left, left + 16, left + 16};
            const float ys[4] = {top, top + 16, top, top + 16};
            const float us[4] = {0, 0, 1, 1};
            const float vs[4] = {0, 1, 0, 1};
            for (int c = 0; c < 4; ++c) {
                v[c].x = xs[c];
                v[c].y = ys[c];
                v[c].u = us[c];
                v[c].v = vs[c];
            }
            // Draws when a batch is full or at the last rect. 2000 rects are 64 full batches of 31
            // plus one of 16, so there are 65 draws per frame.
            if (++inBatch == kBatch || k == kRects - 1) {
                d->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, UINT(inBatch * 4), UINT(inBatch * 2),
                                          indices.data(), D3DFMT_INDEX16, vertices.data(), L3DDevice::kVertexBytes);
                inBatch = 0;
            }
        }
        d->EndScene();
        d->Present(nullptr, nullptr, nullptr, nullptr);
    };

    // before() sets the rects' enabled state, and frame 0 warms up outside the timing. Each run
    // times 100 frames, and the smallest time per frame of three runs is kept.
    auto best = [&](auto&& frame, auto&& before) {
        double bestTime = 1e30;
        for (int run = 0; run < kRuns; ++run) {
            before();
            frame(0);  // warm-up
            const double start = now();
            for (int n = 1; n <= kFrames; ++n)
                frame(n);
            const double t = (now() - start) / kFrames;
            std::fprintf(stderr, "run %d: %.3f ms per frame\n", run, t * 1000.0);
            if (t < bestTime)
                bestTime = t;
        }
        return bestTime;
    };
    auto enable = [&](bool on) {
        for (SpriteRect* r : rects) {
            if (on)
                r->flags |= SpriteRect::kEnabled;
            else
                r->flags &= ~uint32_t(SpriteRect::kEnabled);
        }
    };
    // Unbuffered, so results appear at once even if the program is ended early.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    const double sprites = best(spriteFrame, [&] { enable(true); });
    // Disabling every rect leaves manager.draw setting states without drawing, so the direct path
    // pays the same state cost.
    const double direct = best(directFrame, [&] { enable(false); });
    std::printf("%d rects, %d frames, best of %d\n", kRects, kFrames, kRuns);
    std::printf("SpriteManager::draw:        %.3f ms per frame\n", sprites * 1000.0);
    std::printf("DrawIndexedPrimitiveUP x31: %.3f ms per frame\n", direct * 1000.0);
    std::printf("ratio sprites / direct:     %.2f\n", sprites / direct);

    // Releases the sprites before the System that owns the device, then the packs and the 3D
    // library, and destroys the window last.
    manager.release();
    delete system;
    lfmReleasePacks();
    l3dReleaseAdapterTable();
    l3dReleaseDirect3D();
    l3dTerm();
    DestroyWindow(window);
    return 0;
}
