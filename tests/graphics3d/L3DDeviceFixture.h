#pragma once
// Shared by the device tests: a small window and a fixture that collects the
// library's log and fatal reports; the Direct3D object is the support
// library's stand-in over the real one, to shape what the adapters report.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <windows.h>
#include <d3d9.h>

#include <gtest/gtest.h>

#include "base/DDebug.h"
#include "base/DFile.h"
#include "base/DRef.h"
#include "base/LExceptGame.h"
#include "base/l3dMessage.h"
#include "graphics3d/L3DDevice.h"
#include "graphics3d/L3DRenderer.h"
#include "tests/graphics3d/G3DTestUtil.h"
#include "tests/support/BackBuffer.h"
#include "tests/support/BoxRecorder.h"
#include "tests/support/FakeDirect3D.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/MemorySource.h"

namespace devtest {

class TestWindow
{
public:
    TestWindow(int width, int height)
    {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"l3ddevice_test";
        RegisterClassW(&wc);
        handle = CreateWindowW(L"l3ddevice_test", L"test", WS_POPUP, 0, 0, width, height, nullptr, nullptr,
                               wc.hInstance, nullptr);
    }
    ~TestWindow()
    {
        if (handle)
            DestroyWindow(handle);
    }
    void Resize(int width, int height) { SetWindowPos(handle, nullptr, 0, 0, width, height, SWP_NOZORDER | SWP_NOMOVE); }

    HWND handle = nullptr;
};

// Reports are collected as in the game and the log is recorded; the fake
// object is handed to l3dInit by each test as it needs.
class DeviceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fake_.Ready());
        ASSERT_NE(window_.handle, nullptr);
        log_ = std::make_unique<qvtest::LogRecorder>();
        boxes_.emplace(qvtest::BoxRecorder::Reports::Collected);
    }

    void TearDown() override
    {
        device_.Release();
        l3dseam::SetCooperativeTest(nullptr);
        l3dReleaseAdapterTable();
        l3dReleaseDirect3D();
        l3dTerm();
        boxes_.reset();
        log_.reset();
    }

    // Runs an action that must be fatal and returns the one report it made.
    std::string Fatal(const std::function<void()>& action) { return qvtest::FatalCollected(action); }

    // A windowed device on the test window through the fake object.
    void CreateWindowed(uint32_t flags = L3DDevice::kPreferWindow)
    {
        l3dInit(&fake_);
        device_.Create(window_.handle, 0, 0, 0, 0, flags);
    }

    // Makes `renderer` on the device from the build's shader archive, read as
    // "sys/renderer.csa".
    void CreateRenderer(L3DRenderer& renderer, const zolt::DRef<zolt::DsndManager>& sound = {})
    {
        zolt::DFile archive;
        const qvtest::Bytes bytes = g3dtest::RendererArchive();
        qvtest::OpenMemory(archive, bytes, "sys/renderer.csa");
        renderer.Create(zolt::DRef<L3DDevice>(&device_), sound, archive);
    }

    std::string Log() const { return log_->Text(); }

    // Colour of one back-buffer pixel as 0xRRGGBB.
    DWORD Pixel(int x, int y) { return qvtest::BackBufferPixel(device_.device, x, y); }

    qvtest::FakeDirect3D fake_{Direct3DCreate9(D3D_SDK_VERSION)};
    TestWindow window_{64, 48};
    L3DDevice device_;
    std::unique_ptr<qvtest::LogRecorder> log_;
    std::optional<qvtest::BoxRecorder> boxes_;
};

}  // namespace devtest
