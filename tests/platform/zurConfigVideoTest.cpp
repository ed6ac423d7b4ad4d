/*
 * Tests the video part of the setup code against a fake Direct3D that is installed for the life of
 * each FakeDirect3DScope. The tests cover which MODES entries an adapter can show, which adapter
 * and mode the default picks, and how a video setting is written to an ini file and read back. The
 * fixture points info_ at video_ and MODES, and points state_ at info_, so each call under test
 * reads the mode list and writes its result into video_. Warnings reported by the code are
 * collected in warnings, and each test works in its own scratch folder.
 */
#include "platform/zurConfig.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/zurReport.h"
#include "PlatformTestUtil.h"
#include "tests/support/FakeDirect3D.h"

namespace {

using qvtest::FakeAdapter;
using qvtest::FakeDirect3D;
using qvtest::FakeDirect3DScope;

// The application's mode list: full screen 32 and 16 bits, then windowed.
const ZurDisplayMode MODES[] = {
    {0, 1280, 960, 0}, {0, 1280, 1024, 0}, {0, 1024, 768, 0}, {0, 800, 600, 1}, {0, 640, 480, 1},
    {1, 1280, 960, 0}, {1, 1280, 1024, 0}, {1, 1024, 768, 0}, {1, 800, 600, 1}, {1, 640, 480, 1},
    {2, 1280, 960, 0}, {2, 1024, 768, 0}, {2, 800, 600, 1},  {2, 640, 480, 1},
};

// These identifiers let a saved setting name a card. Two adapters given CARD_A test finding the
// second of an identical pair.
const GUID CARD_A = {0x12345678, 0x9abc, 0xdef0, {1, 2, 3, 4, 5, 6, 7, 8}};
const GUID CARD_B = {0x0000abcd, 0x0001, 0x0002, {0, 0, 0, 0, 0, 0, 0, 9}};

// Filled by the report callback set in SetUp. That lambda captures nothing, so the list has to
// live at namespace level, and it is cleared before each test.
std::vector<std::wstring> warnings;

class ZurConfigVideo : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The comma operator starts the platform before the scratch folder is made, and only the
        // folder path lands in dir_.
        dir_ = (qvtest::startPlatform(), qvtest::makeScratch(L"platform"));
        ini_ = qvtest::nativeOf(dir_ + L"video.ini");
        info_.video = &video_;
        info_.modes = MODES;
        // Gives 14 entries: five at 32 bits, five at 16 bits and four windowed.
        info_.modeCount = sizeof(MODES) / sizeof(MODES[0]);
        state_.info = &info_;
        warnings.clear();
        zurSetReportCallback([](int kind, const wchar_t* text) {
            if (kind == ZUR_REPORT_WARNING)
                warnings.push_back(text);
        });
    }
    void TearDown() override
    {
        zurSetReportCallback(nullptr);
        qvtest::removeScratch(dir_);
    }
    std::wstring key(const wchar_t* name) { return qvtest::readSetting(ini_, name); }
    void setKey(const wchar_t* name, const wchar_t* value) { qvtest::writeSetting(ini_, name, value); }
    // Each call asks for the usable mode at position modes.size(), and the loop stops at the first
    // false. The result keeps MODES order, and it is empty for an adapter that offers nothing or
    // does not exist.
    std::vector<ZurDisplayMode> usable(uint32_t adapter)
    {
        std::vector<ZurDisplayMode> modes;
        ZurDisplayMode mode;
        while (_zurMswModeIsUsable(&mode, &info_, adapter, static_cast<uint32_t>(modes.size())))
            modes.push_back(mode);
        return modes;
    }

    std::wstring dir_, ini_;
    ZurVideoSetting video_ = {};
    ZurMswConfigInfo info_ = {};
    ZurMswConfigState state_ = {};
};

TEST_F(ZurConfigVideo, DefaultOnAFullAdapterIsTheFirstMode)
{
    FakeDirect3D d3d;
    d3d.adapters.resize(1);
    FakeDirect3DScope scope(&d3d);
    // With one unrestricted adapter every MODES entry is usable. The default is therefore adapter
    // 0 with the first entry, 32-bit 1280x960, and flags holds just the value 1.
    _zurMswVideoDefault(&state_);
    EXPECT_EQ(video_.flags, 1u);
    EXPECT_EQ(video_.adapter, 0u);
    EXPECT_EQ(video_.colorIndex, 0);
    EXPECT_EQ(video_.width, 1280);
    EXPECT_EQ(video_.height, 960);
    EXPECT_EQ(usable(0).size(), 14u);
}

TEST_F(ZurConfigVideo, UsableModesSkipWhatTheAdapterLacks)
{
    FakeDirect3D d3d;
    d3d.adapters.resize(1);
    // No 16-bit full screen.
    d3d.adapters[0].modes = FakeAdapter::ModesIn({D3DFMT_X8R8G8B8}, {{800, 600}, {1280, 960}});
    FakeDirect3DScope scope(&d3d);
    std::vector<ZurDisplayMode> modes = usable(0);
    // 1280x960 and 800x600 full screen; windowed needs no display mode.
    ASSERT_EQ(modes.size(), 6u);
    // Order follows MODES: 32-bit 1280x960 passes, 1280x1024 and 1024x768 are missing, and 800x600
    // passes. No 16-bit entry passes, so position 2 is the first windowed entry, with colour index
    // 2.
    EXPECT_EQ(modes[0].width, 1280);
    EXPECT_EQ(modes[1].width, 800);
    EXPECT_EQ(modes[1].flag, 1u);
    EXPECT_EQ(modes[2].colorIndex, 2);
    EXPECT_TRUE(usable(1).empty());  // no such adapter
}

TEST_F(ZurConfigVideo, AdaptersWithoutEnoughCapsOfferNoMode)
{
    struct Case {
        const char* name;
        void (*spoil)(FakeAdapter&);
    };
    const Case cases[] = {
        {"texture smaller than the minimum", [](FakeAdapter& a) { a.caps.MaxTextureHeight = 512; }},
        {"no hardware rasterization", [](FakeAdapter& a) { a.caps.DevCaps = D3DDEVCAPS_DRAWPRIMTLVERTEX; }},
        {"no clockwise culling", [](FakeAdapter& a) { a.caps.PrimitiveMiscCaps &= ~D3DPMISCCAPS_CULLCW; }},
        {"caps unreadable", [](FakeAdapter& a) { a.capsFail = true; }},
        {"no alpha texture", [](FakeAdapter& a) { a.textures = {D3DFMT_R5G6B5}; }},
    };
    // Each case spoils adapter 0 in one way and leaves adapter 1 whole. The 1024 minimum is what
    // makes the 512-texel case fail.
    info_.minTextureSize = 1024;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDirect3D d3d;
        d3d.adapters.resize(2);
        c.spoil(d3d.adapters[0]);
        FakeDirect3DScope scope(&d3d);
        EXPECT_TRUE(usable(0).empty());
        // With adapter 0 offering nothing, the default moves on to adapter 1 and still sets flags
        // to 1.
        _zurMswVideoDefault(&state_);
        EXPECT_EQ(video_.flags, 1u);
        EXPECT_EQ(video_.adapter, 1u);
    }
}

TEST_F(ZurConfigVideo, SecondOfTwoIdenticalCardsIsFoundAgainBehindANewOne)
{
    FakeDirect3D d3d;
    d3d.adapters.resize(3);
    d3d.adapters[0].identifier.DeviceIdentifier = CARD_B;
    d3d.adapters[1].identifier.DeviceIdentifier = CARD_A;
    d3d.adapters[2].identifier.DeviceIdentifier = CARD_A;
    FakeDirect3DScope scope(&d3d);
    // Fields in order are flags, adapter, colour index, width, height and mode flag. Adapter 2 is
    // the second of the two CARD_A cards, so it is saved under CARD_A's identifier with videoNo 1,
    // its position among the cards sharing that identifier.
    video_ = {ZUR_VIDEO_VALID | ZUR_VIDEO_NO_FLIP, 2, 1, 1024, 768, 0};
    _videoSaveSetting(&state_, ini_.c_str());
    EXPECT_EQ(key(L"videoGuid"), L"12345678_def09abc_4030201_8070605");
    EXPECT_EQ(key(L"videoNo"), L"1");
    EXPECT_EQ(key(L"videoColor"), L"1");
    EXPECT_EQ(key(L"videoWidth"), L"1024");
    EXPECT_EQ(key(L"videoNoFlip"), L"1");
    EXPECT_EQ(key(L"videoCompress"), L"0");

    // The new card at the front shifts the saved card to index 3. Loading still finds it, by
    // identifier and videoNo rather than by index, and reports nothing.
    d3d.adapters.insert(d3d.adapters.begin(), FakeAdapter());  // another card in front
    video_ = {};
    _videoLoadSetting(&state_, ini_.c_str());
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(video_.flags, static_cast<uint32_t>(ZUR_VIDEO_VALID | ZUR_VIDEO_NO_FLIP));
    EXPECT_EQ(video_.adapter, 3u);
    EXPECT_EQ(video_.colorIndex, 1);
    EXPECT_EQ(video_.width, 1024);
    EXPECT_EQ(video_.height, 768);
}

TEST_F(ZurConfigVideo, SettingsThatNoLongerFitFallBackToTheDefault)
{
    struct Case {
        const char* name;
        const wchar_t* key;
        const wchar_t* value;  // null removes the key
    };
    const Case cases[] = {
        {"width missing", L"videoWidth", nullptr},
        {"mode not offered", L"videoHeight", L"961"},
        {"card gone", L"videoGuid", L"1_2_3_4"},
        {"second card of its kind gone", L"videoNo", L"1"},
        {"identifier garbled", L"videoGuid", L"zz"},
    };
    FakeDirect3D d3d;
    d3d.adapters.resize(2);
    // A garbled text reads as the all-zero identifier: no card has it.
    d3d.adapters[0].identifier.DeviceIdentifier = CARD_B;
    d3d.adapters[1].identifier.DeviceIdentifier = CARD_A;
    FakeDirect3DScope scope(&d3d);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a good save: windowed 800x600 with compression on adapter 1, the
        // only CARD_A card. A height of 961 matches no MODES entry, and videoNo 1 asks for a
        // second CARD_A that is not there.
        video_ = {ZUR_VIDEO_VALID | ZUR_VIDEO_COMPRESS, 1, 2, 800, 600, 1};
        _videoSaveSetting(&state_, ini_.c_str());
        setKey(c.key, c.value);
        warnings.clear();
        _videoLoadSetting(&state_, ini_.c_str());
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].find(L"[_videoLoadSetting] 有効なビデオの設定が見つかりません。"), std::wstring::npos);
        // Every case ends with exactly one warning and the default, adapter 0 at 1280 wide. The
        // compression bit is not carried over, so flags is back to 1.
        EXPECT_EQ(video_.flags, 1u);
        EXPECT_EQ(video_.adapter, 0u);
        EXPECT_EQ(video_.width, 1280);
    }
}

TEST_F(ZurConfigVideo, NoSettingsFileGivesTheDefaultWithAWarning)
{
    FakeDirect3D d3d;
    d3d.adapters.resize(1);
    FakeDirect3DScope scope(&d3d);
    // No file exists in the fresh scratch folder, so the load warns once and falls back to the
    // default.
    _videoLoadSetting(&state_, ini_.c_str());
    EXPECT_EQ(warnings.size(), 1u);
    EXPECT_EQ(video_.flags, 1u);
}

TEST_F(ZurConfigVideo, WithoutDirect3DTheSettingStaysInvalid)
{
    // A null scope leaves no Direct3D to find. Loading clears the valid bit it was handed, and the
    // default cannot set it either.
    FakeDirect3DScope scope(nullptr);
    video_.flags = ZUR_VIDEO_VALID;
    _videoLoadSetting(&state_, ini_.c_str());
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find(L"使用可能なDirect3D9が見つかりません。"), std::wstring::npos);
    EXPECT_EQ(video_.flags, 0u);
    _zurMswVideoDefault(&state_);
    EXPECT_EQ(video_.flags, 0u);
}

TEST_F(ZurConfigVideo, SavingAnInvalidSettingClearsOnlyTheIdentifier)
{
    FakeDirect3D d3d;
    d3d.adapters.resize(1);
    FakeDirect3DScope scope(&d3d);
    video_ = {ZUR_VIDEO_VALID, 0, 0, 640, 480, 1};
    _videoSaveSetting(&state_, ini_.c_str());
    // The second save, with flags 0, empties only videoGuid. videoWidth still holds 640 from the
    // first save.
    video_.flags = 0;
    _videoSaveSetting(&state_, ini_.c_str());
    EXPECT_EQ(key(L"videoGuid"), L"");
    EXPECT_EQ(key(L"videoWidth"), L"640");
}

// Every cut of a stored setting and every key set to a bad value ends with a
// usable mode of an adapter that is there: the stored one or the default.
TEST_F(ZurConfigVideo, DamagedSettingsFileEndsWithAUsableMode)
{
    FakeDirect3D d3d;
    d3d.adapters.resize(3);
    d3d.adapters[0].identifier.DeviceIdentifier = CARD_B;
    d3d.adapters[1].identifier.DeviceIdentifier = CARD_A;
    d3d.adapters[2].identifier.DeviceIdentifier = CARD_A;
    FakeDirect3DScope scope(&d3d);
    const std::string whole =
        "[Config]\r\n"
        "videoGuid=12345678_def09abc_4030201_8070605\r\n"
        "videoNo=1\r\n"
        "videoColor=1\r\n"
        "videoWidth=1024\r\n"
        "videoHeight=768\r\n"
        "videoCompress=1\r\n"
        "videoNoFlip=0\r\n"
        "videoCompatible=1\r\n";
    auto load = [&](const std::wstring& iniPath) {
        // The 0xEE fill makes any field the load leaves unwritten fail the checks below. Only the
        // low four flag bits may be set, the valid bit must be set, and colour, size and mode flag
        // must match a usable mode of the chosen adapter.
        std::memset(&video_, 0xEE, sizeof(video_));
        warnings.clear();
        _videoLoadSetting(&state_, iniPath.c_str());
        EXPECT_LE(warnings.size(), 1u);
        EXPECT_EQ(video_.flags & ~0xFu, 0u);
        ASSERT_TRUE(video_.flags & ZUR_VIDEO_VALID);
        ASSERT_LT(video_.adapter, 3u);
        bool usableMode = false;
        for (const ZurDisplayMode& mode : usable(video_.adapter))
            usableMode |= mode.colorIndex == video_.colorIndex && mode.width == video_.width &&
                          mode.height == video_.height && mode.flag == video_.modeFlag;
        EXPECT_TRUE(usableMode) << video_.colorIndex << " " << video_.width << "x" << video_.height;
    };
    // The whole file is the stored setting.
    qvtest::sweepSettings(dir_, {{"whole", qvtest::Bytes(whole.begin(), whole.end())}}, load);
    EXPECT_TRUE(warnings.empty());
    // The whole file names the second CARD_A card (videoNo=1), which is index 2. Its compress and
    // compatible keys add those bits, and videoNoFlip=0 leaves no-flip off.
    EXPECT_EQ(video_.adapter, 2u);
    EXPECT_EQ(video_.flags, uint32_t(ZUR_VIDEO_VALID | ZUR_VIDEO_COMPRESS | ZUR_VIDEO_COMPATIBLE));
    EXPECT_EQ(video_.width, 1024);
    qvtest::sweepSettings(dir_, qvtest::settingsDamageOf(whole), load);
}

TEST(ZurConfigPaths, SettingsFileIsNamedAfterTheProgram)
{
    qvtest::startPlatform();
    wchar_t path[260];
    zurMswConfigGetIniPath(path);
    std::wstring text = path;
    ASSERT_GT(text.size(), 4u);
    // The settings file path must end in .ini and contain the test program's name, tests_platform.
    EXPECT_EQ(text.substr(text.size() - 4), L".ini");
    EXPECT_NE(text.find(L"tests_platform"), std::wstring::npos);
    // Colour indexes 0 and 1 give 32 and 16 bits, and the windowed index 2 gives 0.
    EXPECT_EQ(_zurMswColorBits(0), 32);
    EXPECT_EQ(_zurMswColorBits(1), 16);
    EXPECT_EQ(_zurMswColorBits(2), 0);
}

}  // namespace
