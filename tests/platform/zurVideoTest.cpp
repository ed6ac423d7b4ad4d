/*
 * Tests creation of the Direct3D 9 video object on a plain STATIC window. A valid setting must
 * yield a device and a fixed, ordered list of info reports. Each failing step must yield null with
 * exactly one warning and no info. Direct3D is replaced by a qvtest::FakeDirect3D installed
 * through a FakeDirect3DScope, and a ReportCapture collects reports for the lifetime of each case.
 * The fixture owns the window and the video object that make last stored, and TearDown destroys
 * both.
 */
#include "platform/zurVideo.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>
#include <d3d9.h>

#include "PlatformTestUtil.h"
#include "platform/zurConfig.h"
#include "tests/support/FakeDirect3D.h"

namespace {

class ZurVideo : public ::testing::Test {
protected:
    void SetUp() override
    {
        qvtest::startPlatform();
        window_ = CreateWindowExW(0, L"STATIC", L"video", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 200, 150, nullptr,
                                  nullptr, nullptr, nullptr);
        ASSERT_NE(window_, nullptr);
    }
    void TearDown() override
    {
        // Tests that destroy the video object themselves set video_ back to null, so it is not
        // destroyed a second time here.
        zurMswVideoDestroy(video_);
        DestroyWindow(window_);
    }
    // The result is stored in video_ so that TearDown releases it even when an assertion ends the
    // test early.
    ZurMswVideo* make(const ZurVideoSetting* setting)
    {
        video_ = zurMswVideoCreate(window_, setting);
        return video_;
    }

    HWND window_ = nullptr;
    ZurMswVideo* video_ = nullptr;
};

TEST_F(ZurVideo, ValidSettingMakesADeviceAndDescribesIt)
{
    struct Case {
        uint32_t flags;
        const wchar_t* flip;
    };
    // ZUR_VIDEO_NO_FLIP and ZUR_VIDEO_COMPATIBLE each change the Flip line, and COMPATIBLE also
    // turns the last line into Compatible: Yes.
    const Case cases[] = {{ZUR_VIDEO_VALID | ZUR_VIDEO_NO_FLIP, L"Flip: Immidiate"},
                          {ZUR_VIDEO_VALID | ZUR_VIDEO_COMPATIBLE, L"Flip: Default"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << c.flags);
        // This fake is built around the real Direct3DCreate9 object, unlike the one in the failure
        // test, so a device can be made.
        qvtest::FakeDirect3D d3d(Direct3DCreate9(D3D_SDK_VERSION));
        ASSERT_TRUE(d3d.Ready());
        d3d.adapters[0].identifier.DriverVersion.QuadPart = 0x0006000E00010002LL;
        qvtest::FakeDirect3DScope scope(&d3d);
        qvtest::ReportCapture reports(qvtest::ReportCapture::Errors::Record);
        // The Res line is expected to carry the window's client size rather than the 640 by 480
        // given here.
        ZurVideoSetting setting = {c.flags, 0, 2, 640, 480, 0};
        ASSERT_NE(make(&setting), nullptr);
        EXPECT_NE(zurMswVideoDevice(video_), nullptr);
        EXPECT_TRUE(reports.texts(ZUR_REPORT_WARNING).empty());
        std::vector<std::wstring> infos = reports.texts(ZUR_REPORT_INFO);
        RECT client;
        GetClientRect(window_, &client);
        const std::wstring size = std::to_wstring(client.right) + L"x" + std::to_wstring(client.bottom);
        const std::vector<std::wstring> expected = {
            L"Direct3Dデバイスを作成しました。", L"Driver: ", L"Render format: ", L"Depth format: ",
            L"Res: " + size + L" (Windowed)", L"Color Texture format: ", L"Alpha Texture format: ",
            L"Max texture size: ", L"Square texture: ", L"Power texture: ", L"Texture compress: DXT1(",
            L"Video memory: ", c.flip, L"Vertex Shader: ", L"Pixel Shader: ",
            c.flags & ZUR_VIDEO_COMPATIBLE ? L"Compatible: Yes" : L"Compatible: "};
        ASSERT_EQ(infos.size(), expected.size());
        // Only prefixes are compared because the rest of each line depends on the adapter. The
        // Driver and Res lines are then checked by substring and in full.
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(infos[i].substr(0, expected[i].size()), expected[i]) << infos[i];
        EXPECT_NE(infos[1].find(L"(6.14.1.2)"), std::wstring::npos) << infos[1];
        EXPECT_EQ(infos[4], L"Res: " + size + L" (Windowed)");
        zurMswVideoDestroy(video_);
        video_ = nullptr;
    }
}

TEST_F(ZurVideo, EachFailingStepWarnsAndGivesNull)
{
    // Each kind of damage breaks one part of the fake adapter. The expected warnings fix the order
    // of checks: setting, Direct3D, render format, depth format, capabilities, texture format and
    // device.
    enum Damage { NONE, NO_DISPLAY_FORMAT, NO_DEPTH, CAPS_FAIL, NO_TEXTURES, NO_DEVICE };
    struct Case {
        const char* name;
        bool direct3D;
        bool hasSetting;
        uint32_t flags;
        Damage damage;
        const wchar_t* warning;
    };
    const Case cases[] = {
        {"no setting", true, false, ZUR_VIDEO_VALID, NONE, L"Warning: [zurMswVideoCreate] 有効なビデオ作成情報が指定されていません"},
        {"not valid", true, true, 0, NONE, L"Warning: [zurMswVideoCreate] 有効なビデオ作成情報が指定されていません"},
        {"no Direct3D", false, true, ZUR_VIDEO_VALID, NONE, L"Warning: [zurMswVideoCreate] 有効なDirect3D9が見つかりません"},
        {"no display format", true, true, ZUR_VIDEO_VALID, NO_DISPLAY_FORMAT,
         L"Warning: [zurMswVideoCreate] 有効なレンダリングフォーマットが見つかりません"},
        {"no depth format", true, true, ZUR_VIDEO_VALID, NO_DEPTH,
         L"Warning: [zurMswVideoCreate] 有効な深度フォーマットが見つかりません"},
        {"no capabilities", true, true, ZUR_VIDEO_VALID, CAPS_FAIL,
         L"Warning: [zurMswVideoCreate] デバイス性能の取得に失敗しました"},
        {"no texture format", true, true, ZUR_VIDEO_VALID, NO_TEXTURES,
         L"Warning: [zurMswVideoCreate] 有効なアルファなしテクスチャフォーマットが見つかりません"},
        {"no device", true, true, ZUR_VIDEO_VALID, NO_DEVICE,
         L"Warning: [zurMswVideoCreate] デバイスの作成に失敗しました"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvtest::FakeDirect3D d3d;  // no real object behind it: it makes no device
        d3d.adapters.emplace_back();
        qvtest::FakeAdapter& adapter = d3d.adapters[0];
        if (c.damage == NO_DISPLAY_FORMAT)
            adapter.windowed.clear();
        if (c.damage == NO_DEPTH)
            adapter.depths.clear();
        if (c.damage == CAPS_FAIL)
            adapter.capsFail = true;
        if (c.damage == NO_TEXTURES)
            adapter.textures.clear();
        // With a null scope no Direct3D is available, which gives the Direct3D9 warning.
        qvtest::FakeDirect3DScope scope(c.direct3D ? &d3d : nullptr);
        qvtest::ReportCapture reports(qvtest::ReportCapture::Errors::Record);
        ZurVideoSetting setting = {c.flags, 0, 2, 640, 480, 0};
        // A missing setting and a setting without ZUR_VIDEO_VALID give the same warning.
        EXPECT_EQ(make(c.hasSetting ? &setting : nullptr), nullptr);
        // Exactly one warning and no info line: creation stops at the first broken step and
        // reports nothing about a partial device.
        EXPECT_EQ(reports.texts(ZUR_REPORT_WARNING), std::vector<std::wstring>{c.warning});
        EXPECT_TRUE(reports.texts(ZUR_REPORT_INFO).empty());
    }
}

TEST_F(ZurVideo, PoolsStartAndStopOnce)
{
    // The current state is saved and restored at the end, so later tests find the pools as the
    // platform start left them.
    bool was = _zurMswVideoStarted();
    _zurMswVideoInit();
    _zurMswVideoInit();
    EXPECT_TRUE(_zurMswVideoStarted());
    _zurMswVideoExit();
    _zurMswVideoExit();
    EXPECT_FALSE(_zurMswVideoStarted());
    if (was)
        _zurMswVideoInit();
}

}  // namespace
