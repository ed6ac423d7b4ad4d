// Shared set-up of the fight tests that need the 3D library: a small window,
// a device through the support library's Direct3D stand-in over the real
// one, a renderer from the build's shader archive, reports recorded (an
// error throws LExceptGame as in the game), and the object files that the
// build wrote from tests/fight/objects/. The game's float control word is in
// force for the whole test. FightersTest adds two fighters whose scripts
// the test writes.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <windows.h>
#include <d3d9.h>

#include <gtest/gtest.h>

#include "app/Engine.h"
#include "app/ScriptContext.h"
#include "app/System.h"
#include "base/DFile.h"
#include "base/DRef.h"
#include "base/LExceptGame.h"
#include "base/l3dMessage.h"
#include "base/lfm.h"
#include "fight/KwEngine.h"
#include "fight/Object.h"
#include "fight/Player.h"
#include "graphics3d/L3DDevice.h"
#include "graphics3d/L3DObjectData.h"
#include "graphics3d/L3DObjectInstance.h"
#include "graphics3d/L3DRenderer.h"
#include "tests/support/BackBuffer.h"
#include "tests/support/FakeDirect3D.h"
#include "tests/support/FloatControl.h"
#include "tests/support/MemorySource.h"
#include "tests/support/ReadFile.h"
#include "tests/support/ReportCapture.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/ScriptCompile.h"
#include "tests/support/SystemSetup.h"

namespace fighttest {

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
        reports_.emplace();  // errors are also shown on the test's error stream
        reports_->echoErrors();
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
        reports_.reset();
    }

    // A model loaded from the build's object file, with its own instance.
    ModelHolder Model(const std::string& stem)
    {
        ModelHolder model;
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
    DWORD Pixel(int x, int y) { return qvtest::BackBufferPixel(device_.device, x, y); }
    // The text of the last error report.
    std::wstring LastError() const { return reports_->lastError(); }

    qvtest::SavedFloatControl savedFloat_;
    std::optional<qvtest::ReportCapture> reports_;
    qvtest::FakeDirect3D fake_{Direct3DCreate9(D3D_SDK_VERSION)};
    HWND window_ = nullptr;
    L3DDevice device_;
    L3DRenderer renderer_;
    L3dBoxFunction previousL3dBox_ = nullptr;
};

// A fighting engine over the renderer above: the system holds the renderer
// (without a sound device, so no sound-effect group is loaded), the default
// pack reads the disk through the game's pack override, and the files of
// the stage and player folders are written into a scratch folder.
class EngineTest : public RendererTest {
protected:
    void SetUp() override
    {
        RendererTest::SetUp();
        qvtest::RegisterGamePacks();
        system_.renderer = zolt::DRef<L3DRenderer>(&renderer_);  // not owned
        ::Engine::attach(&system_, &engine_);
        engine_.currentSeFolder = engine_.scripts->internFolder(L"se/");
    }
    void TearDown() override
    {
        lfmReleasePacks();
        qvtest::removeScratch(root_);
        RendererTest::TearDown();
    }

    // Writes a file under the test's folder.
    void Write(const std::wstring& name, const qvtest::Bytes& bytes)
    {
        qvtest::writeNative(root_ + name, std::string(bytes.begin(), bytes.end()));
    }
    // The interned folder of a path under the test's folder.
    const wchar_t* Folder(const std::wstring& name) { return engine_.scripts->internFolder((root_ + name).c_str()); }

    // Pack names are relative to the program folder, so the files go there.
    std::wstring root_ = L"qv-fight-" + std::to_wstring(GetCurrentProcessId()) + L"/";
    System system_;
    kw::Engine engine_;
};

// Two fighters over the engine above: player i in the folder chr/p<i>/ with
// the fighter model as "body" and its script "main" compiled from source.
// Both are unloaded when the test ends.
class FightersTest : public EngineTest {
protected:
    void TearDown() override
    {
        UnloadPlayers();
        EngineTest::TearDown();
    }

    // Sets player i up at the start position (its script's body and "init"
    // run now); the controller, owned by the player from here, may be null.
    // A script that ends the game throws LExceptGame through.
    void SetUpPlayer(uint32_t i, const std::wstring& source, Controller* controller, const int32_t start[3])
    {
        const std::wstring folder = L"chr/p" + std::to_wstring(i) + L"/";
        Write(folder + L"body.vqo", ObjectBytes("fighter"));
        Write(folder + L"main.cnut", qvtest::CompileScript(source.c_str()));
        players[i].unload();
        engine_.players[i] = &players[i];
        players[i].setup(0, &engine_, i, Folder(folder), controller, start);
    }
    void UnloadPlayers()
    {
        for (uint32_t i = 0; i < 2; ++i) {
            players[i].unload();
            engine_.players[i] = nullptr;
        }
    }

    kw::Player players[2];
};

}  // namespace fighttest
