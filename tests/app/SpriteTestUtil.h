// Shared set-up of the sprite tests: a real 640x480 window with a windowed
// device, the renderer from the build's shader archive, a configuration of
// that size and a sprite manager over it; frames are drawn over a cleared
// background and read back from the back buffer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <windows.h>
#include <d3d9.h>

#include "app/AppMain.h"
#include "app/Config.h"
#include "app/SpriteManager.h"
#include "app/SpriteRenderer.h"
#include "app/System.h"
#include "base/LExceptGame.h"
#include "base/lfm.h"
#include "graphics3d/L3DDevice.h"
#include "graphics3d/L3DRenderer.h"
#include "platform/zurFile.h"
#include "ScriptTestUtil.h"
#include "tests/support/BackBuffer.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/SystemSetup.h"

namespace qvtest {

constexpr int kScreenWidth = 640;
constexpr int kScreenHeight = 480;

struct Rgb {
    int r, g, b;
};

inline Rgb rgbOf(uint32_t pixel)
{
    return Rgb{int(pixel >> 16 & 0xFF), int(pixel >> 8 & 0xFF), int(pixel & 0xFF)};
}

inline bool sameColour(const Rgb& a, const Rgb& b, int tolerance = 1)
{
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

class SpriteTest : public ScriptTest {
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        WNDCLASSW wc = {};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"sprite_test";
        RegisterClassW(&wc);
        window = CreateWindowW(L"sprite_test", L"sprite test", WS_POPUP, 0, 0, kScreenWidth, kScreenHeight, nullptr,
                               nullptr, wc.hInstance, nullptr);
        ASSERT_NE(window, nullptr);
        SystemSetup::Parts parts;
        parts.window = window;
        setup.make(system, parts, &log);
        if (HasFatalFailure())
            return;
        config.video.width = kScreenWidth;
        config.video.height = kScreenHeight;
        config.resourceScale = 1;
        system.config = &config;
        manager.init(&system);
    }
    void TearDown() override
    {
        manager.release();
        setup.release(system);
        if (window)
            DestroyWindow(window);
        ScriptTest::TearDown();
    }

    // Clears to the background and draws the manager's renderers.
    void frame(D3DCOLOR background)
    {
        IDirect3DDevice9* d = system.device.device;
        d->Clear(0, nullptr, D3DCLEAR_TARGET, background, 1.0f, 0);
        d->BeginScene();
        manager.draw();
        d->EndScene();
    }

    // The back buffer as 0x00RRGGBB, rows top first.
    std::vector<uint32_t> readBack() { return qvtest::ReadBackBuffer(system.device.device, width, height); }

    // A dynamic image filled texel by texel with ARGB colours.
    template <class Fill>
    SpriteImage* filledImage(int32_t w, int32_t h, Fill fill)
    {
        SpriteImage* image = manager.createDynamicImage(w, h);
        L3DTexture* t = image->texture.Get();
        uint32_t pitch = 0;
        auto* bits = static_cast<uint8_t*>(t->Lock(t->width, t->height, &pitch));
        for (uint32_t y = 0; y < t->height; ++y)
            for (uint32_t x = 0; x < t->width; ++x)
                reinterpret_cast<uint32_t*>(bits + size_t(y) * pitch)[x] = fill(int(x), int(y));
        t->texture->UnlockRect(0);
        return image;
    }
    SpriteImage* solidImage(uint32_t argb)
    {
        return filledImage(8, 8, [argb](int, int) { return argb; });
    }

    LogRecorder log;
    Config config;
    System system;
    SpriteManager manager;
    SystemSetup setup;
    HWND window = nullptr;
    int width = 0;
    int height = 0;
};

}  // namespace qvtest
