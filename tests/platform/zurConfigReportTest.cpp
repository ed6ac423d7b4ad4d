/*
 * Tests the text the configuration program reports about the machine and its settings. The OS-name
 * test feeds hand-built version records to _zurMswOsName and compares the names. The fixture wires
 * an info record into a fresh config state and fakes one Direct3D adapter. Its report() builds the
 * whole report with _zurMswPlatformReport, and from() cuts out one section so that each test
 * checks only its own part. The platform section comes first; video and controller sections appear
 * only when info_ carries those settings.
 */
#include <cstring>
#include <cwctype>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "PlatformTestUtil.h"
#include "platform/zurConfig.h"
#include "tests/support/FakeDirect3D.h"
#include "tests/support/FakeDirectInput.h"

namespace {

using qvtest::FakeDirectInput;
using qvtest::FakeInputDevice;

// Builds a version record with every other field zeroed; build defaults to 7601, so only the OSR2
// cases pass one.
ZurOsVersion version(uint32_t platform, uint32_t major, uint32_t minor, const wchar_t* servicePack,
                     uint16_t architecture, uint32_t build = 7601)
{
    ZurOsVersion v = {};
    v.platform = platform;
    v.major = major;
    v.minor = minor;
    v.build = build;
    wcscpy(v.servicePack, servicePack);
    v.architecture = architecture;
    return v;
}

TEST(ZurOsName, FromTheVersionRecord)
{
    struct Case {
        ZurOsVersion version;
        const wchar_t* name;
    };
    // Architecture 9 reads 64bit, 0 reads 32bit, 6 reads IA64 and 5 reads unknown-arch. The
    // service-pack text is matched as given: L" B" with a leading space is unknown, while L"B"
    // picks OSR2 or OSR2.1 from the build's low word, 1111 or 1112.
    const Case cases[] = {
        {version(2, 6, 1, L"Service Pack 1", 9), L"Windows7 Service Pack 1, 64bit"},
        {version(2, 6, 2, L"", 9), L"unknown, 64bit"},
        {version(2, 5, 1, L"Service Pack 3", 0), L"WindowsXP Service Pack 3, 32bit"},
        {version(2, 5, 2, L"Service Pack 2", 9), L"WindowsXP(x64) Service Pack 2, 64bit"},
        {version(2, 6, 0, L"", 6), L"WindowsVista , IA64"},
        {version(2, 4, 0, L"Service Pack 6", 5), L"WindowsNT4.0 Service Pack 6, unknown-arch"},
        {version(1, 4, 0, L"", 0), L"Windows95, 32bit"},
        {version(1, 4, 0, L"a", 0), L"Windows95 OSR1, 32bit"},
        {version(1, 4, 0, L" B", 0), L"unknown, 32bit"},
        {version(1, 4, 0, L"B", 0, 0x04000457), L"Windows95 OSR2, 32bit"},  // low word 1111
        {version(1, 4, 0, L"B", 0, 1112), L"Windows95 OSR2.1, 32bit"},
        {version(1, 4, 0, L"C", 0), L"Windows95 OSR2.5, 32bit"},
        {version(1, 4, 10, L"", 0), L"Windows98, 32bit"},
        {version(1, 4, 10, L"A", 0), L"Windows98 SE, 32bit"},
        {version(1, 4, 10, L"B", 0), L"unknown, 32bit"},
        {version(1, 4, 90, L"", 0), L"WindowsME, 32bit"},
        {version(1, 4, 20, L"", 0), L"unknown, 32bit"},
        {version(1, 5, 0, L"", 0), L"unknown, 32bit"},
        {version(3, 6, 1, L"", 9), L"unknown, 64bit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.version.platform << " " << c.version.major << "." << c.version.minor);
        // An empty service pack still leaves the space before the comma, as the Vista case shows.
        wchar_t name[256];
        _zurMswOsName(name, &c.version);
        EXPECT_EQ(std::wstring(name), c.name);
    }
}

const ZurKeyLayoutButton BUTTONS[] = {{L"Up", 2, 0xC8}, {L"Punch", 0, 0x2C}};
const ZurKeyLayout LAYOUTS[] = {{L"Standard", BUTTONS, 2}};
const GUID PAD_GUID = {0x0badf00d, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};

class ZurConfigReport : public ::testing::Test {
protected:
    void SetUp() override
    {
        qvtest::startPlatform();
        _zurMswConfigInit();
        state_->info = &info_;
        info_.information = L"Info text.\r\n";
        adapter_.identifier.DriverVersion.QuadPart = 0x0006000E00010002LL;
        // The adapter is stored in the fake Direct3D; the video test installs it case by case.
        d3d_.adapters.push_back(adapter_);
    }

    // Rebuilds the whole report on each call and returns a copy, so one test can report several
    // times after changing the setting.
    std::wstring report(const wchar_t* header = nullptr)
    {
        _zurMswPlatformReport(state_.get(), header);
        return state_->report;
    }
    // The part of the report from `title`'s section on.
    std::wstring from(const std::wstring& whole, const wchar_t* title)
    {
        // Sections start with a dashed line; an absent section gives an empty string, so the
        // comparison fails plainly.
        size_t at = whole.find(std::wstring(L"-----\r\n") + title);
        return at == std::wstring::npos ? std::wstring() : whole.substr(at);
    }

    ZurMswConfigInfo info_ = {};
    std::unique_ptr<ZurMswConfigState> state_ = std::make_unique<ZurMswConfigState>();
    qvtest::FakeAdapter adapter_;
    qvtest::FakeDirect3D d3d_;
};

TEST_F(ZurConfigReport, PlatformSectionDescribesThisMachine)
{
    std::wstring whole = report(L"Configuration Lists.\r\n");
    // The header, then the information text, then the platform section, in that order at the very
    // start.
    EXPECT_EQ(whole.rfind(L"Configuration Lists.\r\nInfo text.\r\n-----\r\nPlatform\r\n  OS: ", 0), 0u);
    unsigned long long freeBytes = 0, totalBytes = 0;
    size_t memory = whole.find(L"  Memory: Free ");
    ASSERT_NE(memory, std::wstring::npos);
    // Both numbers must parse, both must be non-zero, and free must not exceed total.
    ASSERT_EQ(swscanf(whole.c_str() + memory, L"  Memory: Free %llu, Total %llu", &freeBytes, &totalBytes), 2);
    EXPECT_GT(freeBytes, 0u);
    EXPECT_GT(totalBytes, 0u);
    EXPECT_LE(freeBytes, totalBytes);
    size_t vendor = whole.find(L"  Processor: Vendor(");
    ASSERT_NE(vendor, std::wstring::npos);
    // Twenty characters of prefix, then a twelve-character vendor name that must be printable and
    // be followed by ") Features".
    std::wstring name = whole.substr(vendor + 20, 12);
    for (wchar_t c : name)
        EXPECT_TRUE(std::iswprint(c)) << int(c);
    EXPECT_EQ(whole.substr(vendor + 32, 10), L") Features");
    EXPECT_NE(whole.find(L"  Processor Count: " + std::to_wstring(zurProcessorCount()) + L"\r\n"), std::wstring::npos);
    // Requires the machine to report SSE2, with the features line closing the section.
    EXPECT_NE(whole.find(L"  Processor Features: SSE2\r\n\r\n"), std::wstring::npos);
    EXPECT_NE(whole.find(L"  OS: "), std::wstring::npos);
    EXPECT_NE(whole.find(L"bit\r\n  RawVer: "), std::wstring::npos);
    // No video and no input setting: the platform section ends the report.
    EXPECT_EQ(whole.substr(whole.size() - 4), L"\r\n\r\n");
    EXPECT_EQ(whole.find(L"Video Setting"), std::wstring::npos);
}

TEST_F(ZurConfigReport, VideoSectionFollowsTheSetting)
{
    struct Case {
        const char* name;
        bool direct3D;
        ZurVideoSetting setting;
        const wchar_t* start;  // how the video section begins
    };
    // The third value, 2, is reported as colour 0(Windowed), and 0 as 32(Fullscreen). An invalid
    // setting, or no Direct3D, replaces the details with one line.
    const Case cases[] = {
        {"windowed", true, {ZUR_VIDEO_VALID | ZUR_VIDEO_NO_FLIP, 0, 2, 640, 480, 0},
         L"-----\r\nVideo Setting\r\n  Adaptor: Fake adapter(6.14.1.2)\r\n  Color: 0(Windowed)\r\n"
         L"  Res: 640 x 480\r\n  Compress: No("},
        {"full screen", true, {ZUR_VIDEO_VALID | ZUR_VIDEO_COMPRESS, 0, 0, 800, 600, 0},
         L"-----\r\nVideo Setting\r\n  Adaptor: Fake adapter(6.14.1.2)\r\n  Color: 32(Fullscreen)\r\n"
         L"  Res: 800 x 600\r\n  Compress: Yes("},
        {"not valid", true, {0, 0, 2, 640, 480, 0},
         L"-----\r\nVideo Setting\r\n  有効なグラフィックチップが見つかりません。\r\n\r\n"},
        {"no Direct3D", false, {ZUR_VIDEO_VALID, 0, 2, 640, 480, 0},
         L"-----\r\nVideo Setting\r\n  Direct3D9が見つかりません。\r\n\r\n"},
    };
    // Case is taken by value, so info_.video points at this iteration's copy of the setting.
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        info_.video = &c.setting;
        // A null scope makes Direct3D unavailable for this case.
        qvtest::FakeDirect3DScope scope(c.direct3D ? &d3d_ : nullptr);
        std::wstring video = from(report(), L"Video Setting");
        EXPECT_EQ(video.substr(0, std::wcslen(c.start)), c.start);
        // The NoFlip and Compatible lines appear only for a valid setting with Direct3D present.
        if (c.setting.flags & ZUR_VIDEO_VALID && c.direct3D) {
            EXPECT_NE(video.find(c.setting.flags & ZUR_VIDEO_NO_FLIP ? L"  NoFlip: Yes\r\n" : L"  NoFlip: No\r\n"),
                      std::wstring::npos);
            EXPECT_NE(video.find(L"  Compatible: No\r\n\r\n"), std::wstring::npos);
        }
        // Without an input setting the video section ends the report.
        EXPECT_EQ(video.substr(video.size() - 4), L"\r\n\r\n");
        EXPECT_EQ(video.find(L"Controller Setting"), std::wstring::npos);
    }
}

TEST_F(ZurConfigReport, ControllerSectionNamesKeysAndAssignments)
{
    // Keyboard rows 0xC8 and 0x2C. Pad index 1 is enabled on PAD_GUID, with code 31 flagged analog
    // and code 14, shown as ボタン3(アナログ) and 視点2.
    ZurInputSetting setting = {};
    setting.keys[0] = 0xC8;
    setting.keys[1] = 0x2C;
    setting.padEnable[1] = 1;
    std::memcpy(setting.padInstance[1], &PAD_GUID, sizeof(GUID));
    setting.padButtons[1][0] = 31;
    setting.padFlags[1][0] = 1;
    setting.padButtons[1][1] = 14;
    info_.input = &setting;
    info_.layouts = LAYOUTS;
    info_.layoutCount = 1;
    // Three pads: index 0 is not enabled and reads "Invalid."; index 2 has layout 5, beyond the
    // single layout, and reads "Type: Invalid".
    info_.padCount = 3;
    setting.padEnable[2] = 1;
    setting.padLayout[2] = 5;  // no such layout

    FakeInputDevice keyboard(256);
    // Only 0x2C has a name, so the Up key 0xC8 reads unknown.
    keyboard.keyNames[0x2C] = L"Z";
    FakeInputDevice pad(80);
    pad.instance.guidInstance = PAD_GUID;
    wcscpy(pad.instance.tszProductName, L"Fake Pad");
    FakeDirectInput dinput;
    dinput.keyboard = &keyboard;
    dinput.pads.push_back(&pad);
    qvtest::FakeDirectInputScope scope(&dinput);
    // Lists devices into state_, so the report can name keyboard keys and match the pad by its
    // instance.
    _zurMswInputListDevices(state_.get(), reinterpret_cast<void*>(0x1234));

    const std::wstring pads =
        L"  Controller1: \r\n    Invalid.\r\n"
        L"  Controller2: \r\n    Type: Standard\r\n    Device: Fake Pad\r\n    Up: ボタン3(アナログ)\r\n"
        L"    Punch: 視点2\r\n"
        L"  Controller3: \r\n    Type: Invalid\r\n\r\n";
    EXPECT_EQ(from(report(), L"Controller Setting"),
              L"-----\r\nController Setting\r\n  Keyboard: \r\n    Type: Standard\r\n    Up: unknown\r\n"
              L"    Punch: Z\r\n" + pads);
    // Without the setup keyboard every key is "unknown"; a layout out of range is invalid.
    IDirectInputDevice8W* saved = state_->keyboard;
    state_->keyboard = nullptr;
    EXPECT_EQ(from(report(), L"Controller Setting"),
              L"-----\r\nController Setting\r\n  Keyboard: \r\n    Type: Standard\r\n    Up: unknown\r\n"
              L"    Punch: unknown\r\n" + pads);
    // keyLayout 1 is past the single layout, so the keyboard block shrinks to "Type: Invalid".
    setting.keyLayout = 1;
    EXPECT_EQ(from(report(), L"Controller Setting"),
              L"-----\r\nController Setting\r\n  Keyboard: \r\n    Type: Invalid\r\n" + pads);
    // Restores the listed keyboard before _zurMswConfigInputExit, so that call sees the state as
    // it was listed.
    state_->keyboard = saved;
    _zurMswConfigInputExit(state_.get());
}

}  // namespace
