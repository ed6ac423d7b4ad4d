// Shared set-up of the fight tests that need the 3D library: a small window,
// a device through the support library's Direct3D stand-in over the real
// one, a renderer from the build's shader archive, reports recorded (an
// error throws LExceptGame as in the game), and the object files that the
// build wrote from tests/fight/objects/. The game's float control word is in
// force for the whole test.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <windows.h>
#include <d3d9.h>

#include <gtest/gtest.h>

#include "app/Engine.h"
#include "app/LExceptGame.h"
#include "base/DFile.h"
#include "base/DRef.h"
#include "fight/Object.h"
#include "graphics3d/L3DDevice.h"
#include "graphics3d/L3DObjectData.h"
#include "graphics3d/L3DObjectInstance.h"
#include "graphics3d/L3DRenderer.h"
#include "graphics3d/l3dMessage.h"
#include "platform/zurCore.h"
#include "platform/zurReport.h"
#include "tests/support/FakeDirect3D.h"
#include "tests/support/FloatControl.h"
#include "tests/support/MemorySource.h"
#include "tests/support/ReadFile.h"

namespace fighttest {

inline std::vector<std::wstring>& Errors()
{
    static std::vector<std::wstring> errors;
    return errors;
}

inline void RecordReport(int kind, const wchar_t* text)
{
    if (kind == ZUR_REPORT_ERROR)
        Errors().push_back(text);
}

inline int ThrowOnError(int kind)
{
    if (kind == ZUR_REPORT_ERROR)
        throw LExceptGame();
    return 0;
}

inline void NoBox(void*, const wchar_t*, const wchar_t*, uint32_t) {}
// The 3D library's reports, shown on the test's error stream.
inline void NoL3dBox(HWND__*, const char* text, const char*)
{
    std::fprintf(stderr, "3D library: %s\n", text);
}

// Bytes of an object file the build wrote.
inline qvtest::Bytes ObjectBytes(const std::string& stem)
{
    return qvtest::readFile(std::string("Z:" QV_BINARY_DIR "/fixtures/fight/objects/") + stem + ".vqo");
}

class RendererTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        engineSetFloatControl();
        zurInit();
        Errors().clear();
        zurSetReportCallback(RecordReport);
        zurSetFatalHook(ThrowOnError);
        previousBox_ = zurSetMessageBox(NoBox);
        previousL3dBox_ = l3dSetBoxFunction(NoL3dBox);
        l3dReportMode = 1;

        WNDCLASSW wc = {};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"fight_test";
        RegisterClassW(&wc);
        window_ = CreateWindowW(L"fight_test", L"test", WS_POPUP, 0, 0, 64, 48, nullptr, nullptr, wc.hInstance,
                                nullptr);
        ASSERT_TRUE(fake_.Ready());
        ASSERT_NE(window_, nullptr);
        l3dInit(&fake_);
        device_.Create(window_, 0, 0, 0, 0, L3DDevice::kPreferWindow);
        zolt::DFile archive;
        const qvtest::Bytes bytes = qvtest::readFile(std::string("Z:" QV_BINARY_DIR "/bin/sys/renderer.csa"));
        ASSERT_FALSE(bytes.empty());
        qvtest::OpenMemory(archive, bytes, "sys/renderer.csa");
        renderer_.Create(zolt::DRef<L3DDevice>(&device_), {}, archive);
    }

    void TearDown() override
    {
        renderer_.Release();
        device_.Release();
        l3dReleaseAdapterTable();
        l3dReleaseDirect3D();
        l3dTerm();
        if (window_)
            DestroyWindow(window_);
        l3dReportMode = 1;
        l3dSetBoxFunction(previousL3dBox_);
        zurSetMessageBox(previousBox_);
        zurSetFatalHook(nullptr);
        zurSetReportCallback(nullptr);
    }

    // A model loaded from the build's object file, with its own instance.
    kw::GeometryModel Model(const std::string& stem)
    {
        kw::GeometryModel model;
        zolt::DFile file;
        const qvtest::Bytes bytes = ObjectBytes(stem);
        EXPECT_FALSE(bytes.empty()) << stem;
        qvtest::OpenMemory(file, bytes, (stem + ".vqo").c_str());
        model.data.Create(1);
        model.data->Load(file);
        L3D_OBJINST_TEXCALLBACK callback = {0, nullptr, nullptr};
        model.instance = renderer_.CreateObjectInstance(model.data, callback);
        return model;
    }

    // A geometry of that model added to the object.
    kw::Geometry* AddModel(kw::Object& object, const std::string& stem)
    {
        auto geometry = std::make_unique<kw::Geometry>();
        geometry->model = Model(stem);
        return object.addGeometry(std::move(geometry));
    }

    // Colour of one back-buffer pixel as 0xRRGGBB.
    DWORD Pixel(int x, int y)
    {
        IDirect3DSurface9* back = nullptr;
        IDirect3DSurface9* copy = nullptr;
        DWORD value = 0xDEADBEEF;
        D3DSURFACE_DESC desc;
        if (SUCCEEDED(device_.device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back)) &&
            SUCCEEDED(back->GetDesc(&desc)) &&
            SUCCEEDED(device_.device->CreateOffscreenPlainSurface(desc.Width, desc.Height, D3DFMT_X8R8G8B8,
                                                                   D3DPOOL_SYSTEMMEM, &copy, nullptr)) &&
            SUCCEEDED(device_.device->GetRenderTargetData(back, copy))) {
            D3DLOCKED_RECT lr;
            if (SUCCEEDED(copy->LockRect(&lr, nullptr, D3DLOCK_READONLY))) {
                value = static_cast<const DWORD*>(lr.pBits)[y * (lr.Pitch / 4) + x] & 0xFFFFFF;
                copy->UnlockRect();
            }
        }
        if (copy)
            copy->Release();
        if (back)
            back->Release();
        return value;
    }

    qvtest::SavedFloatControl savedFloat_;
    qvtest::FakeDirect3D fake_{Direct3DCreate9(D3D_SDK_VERSION)};
    HWND window_ = nullptr;
    L3DDevice device_;
    L3DRenderer renderer_;
    ZurMessageBoxFunc previousBox_ = nullptr;
    L3dBoxFunction previousL3dBox_ = nullptr;
};

}  // namespace fighttest
