/*
 * Tests the input part of the configuration layer: listing DirectInput devices into a
 * ZurMswConfigState, loading and saving key and pad assignments in the "Config" section of an ini
 * file, and the message boxes shown when a stored setting can't be kept. Each test gets a fake
 * DirectInput holding a keyboard and one pad with a known instance GUID, a description with two
 * key layouts and two pad rows, and a message box that only records. Listing has to come before
 * loading, since loading matches stored pads against what listing found. _zurMswConfigInputExit in
 * TearDown releases what listing opened.
 */
#include "platform/zurConfig.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/zurReport.h"
#include "PlatformTestUtil.h"
#include "tests/support/FakeDirectInput.h"
#include "tests/support/Utf8.h"
#include "tests/support/WindowDriver.h"

namespace {

using qvtest::FakeDirectInput;
using qvtest::FakeDirectInputScope;
using qvtest::FakeInputDevice;
using qvtest::WindowDriver;

// Each button's third field is its default scan code: a first run takes 0xC8, 0xD0, 0x2C, 0x2D and
// 0x2E from layout A.
const ZurKeyLayoutButton BUTTONS_A[] = {{L"up", 2, 0xC8}, {L"down", 2, 0xD0}, {L"a", 0, 0x2C}, {L"b", 0, 0x2D},
                                        {L"c", 1, 0x2E}};
const ZurKeyLayoutButton BUTTONS_B[] = {{L"x", 0, 0x10}, {L"y", 0, 0x11}};
const ZurKeyLayout LAYOUTS[] = {{L"A", BUTTONS_A, 5}, {L"B", BUTTONS_B, 2}};

const GUID PAD_GUID = {0x0badf00d, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};
// The GUID's 16 bytes read as four little-endian 32-bit words, printed in hex without leading
// zeros; for example, Data2 0x1111 and Data3 0x2222 give 22221111.
const wchar_t* const PAD_TEXT = L"badf00d_22221111_44443333_66665555";

// Global because recordBox is a plain function pointer with no context; SetUp clears both.
std::vector<std::wstring> boxes;
std::vector<uint32_t> boxStyles;

// Also checks that every box has no owner window and carries the controller caption.
void recordBox(void* owner, const wchar_t* text, const wchar_t* caption, uint32_t style)
{
    EXPECT_EQ(owner, nullptr);
    EXPECT_STREQ(caption, L"Controller setting");
    boxes.push_back(text);
    boxStyles.push_back(style);
}

class ZurConfigInput : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The comma operator starts the platform before the scratch folder is made.
        dir_ = (qvtest::startPlatform(), qvtest::makeScratch(L"platform"));
        ini_ = qvtest::nativeOf(dir_ + L"input.ini");
        info_.input = &setting_;
        info_.layouts = LAYOUTS;
        info_.layoutCount = 2;
        info_.padCount = 2;
        state_.info = &info_;
        boxes.clear();
        boxStyles.clear();
        previousBox_ = zurSetMessageBox(recordBox);
        pad_.instance.guidInstance = PAD_GUID;
        wcscpy(pad_.instance.tszProductName, L"Fake Pad");
        dinput_.keyboard = &keyboard_;
        dinput_.pads.push_back(&pad_);
    }
    void TearDown() override
    {
        _zurMswConfigInputExit(&state_);
        zurSetMessageBox(previousBox_);
        qvtest::removeScratch(dir_);
    }
    std::wstring key(const wchar_t* name) { return qvtest::readSetting(ini_, name); }
    void setKey(const wchar_t* name, const wchar_t* value) { qvtest::writeSetting(ini_, name, value); }
    void list() { _zurMswInputListDevices(&state_, reinterpret_cast<void*>(0x1234)); }
    // Reads input.ini into setting_; list() has to have run first so that stored pads can be
    // matched.
    void load() { _inputLoadSetting(&state_, ini_.c_str()); }

    std::wstring dir_, ini_;
    ZurInputSetting setting_ = {};
    ZurMswConfigInfo info_ = {};
    ZurMswConfigState state_ = {};
    ZurMessageBoxFunc previousBox_ = nullptr;
    // Declared before dinput_, which points at them. scope_ comes last, so it is built after
    // dinput_ and, being destroyed first, puts the old DirectInput back before the fakes go.
    FakeInputDevice keyboard_{256};
    FakeInputDevice pad_{80};
    FakeDirectInput dinput_;
    FakeDirectInputScope scope_{&dinput_};
};

TEST_F(ZurConfigInput, FirstRunTakesTheDefaultKeysOfTheFirstLayout)
{
    // Filling with 0xEE exposes any field the load leaves unset.
    std::memset(&setting_, 0xEE, sizeof(setting_));
    list();
    load();
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(setting_.keyLayout, 0u);
    const uint32_t keys[16] = {0xC8, 0xD0, 0x2C, 0x2D, 0x2E};
    EXPECT_EQ(std::memcmp(setting_.keys, keys, sizeof(keys)), 0);
    // All four pad slots are checked, past the description's pad count of 2.
    for (int n = 0; n < 4; ++n) {
        EXPECT_EQ(setting_.padEnable[n], 0u);
        EXPECT_EQ(setting_.padLayout[n], 0u);
        EXPECT_EQ(setting_.padButtons[n][15], 0u);
        EXPECT_EQ(_zurMswInputFindPad(n, &setting_, &state_), nullptr);
    }
}

TEST_F(ZurConfigInput, StoredKeysAreCheckedAgainstTheLayouts)
{
    struct Case {
        const char* name;
        const wchar_t* type;
        const wchar_t* key0;
        uint32_t layout, k0, k1, k2;
    };
    // The cases share one file and one setting_. Layout 7 is refused, so all keys fall back to
    // layout A's defaults and inputKey0=5 is dropped. Layout 1 keeps 5 and takes 0x11 from B. 300
    // and -1 are not keyboard scan codes, so key 0 falls back to B's default 0x10.
    const Case cases[] = {
        {"layout beyond the count", L"7", L"5", 0, 0xC8, 0xD0, 0x2C},
        {"second layout", L"1", L"5", 1, 5, 0x11, 0x2C},  // keys past its 2 buttons keep the first layout's
        {"scan code too large", L"1", L"300", 1, 0x10, 0x11, 0x2C},
        {"negative scan code", L"1", L"-1", 1, 0x10, 0x11, 0x2C},
    };
    list();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setKey(L"inputKeyType", c.type);
        setKey(L"inputKey0", c.key0);
        load();
        EXPECT_EQ(setting_.keyLayout, c.layout);
        EXPECT_EQ(setting_.keys[0], c.k0);
        EXPECT_EQ(setting_.keys[1], c.k1);
        EXPECT_EQ(setting_.keys[2], c.k2);
    }
    EXPECT_TRUE(boxes.empty());
}

TEST_F(ZurConfigInput, AnAttachedPadRoundTrips)
{
    list();
    _zurMswInputDefault(&state_);
    setting_.keyLayout = 1;
    setting_.keys[0] = 0x39;
    setting_.padEnable[1] = 1;
    std::memcpy(setting_.padInstance[1], &PAD_GUID, sizeof(GUID));
    setting_.padLayout[1] = 1;
    setting_.padButtons[1][0] = 2;
    setting_.padFlags[1][0] = 1;
    setting_.padButtons[1][1] = 60;
    // Keys are written in decimal (0x39 becomes 57), and a disabled pad writes an empty instance.
    _inputSaveSetting(&state_, ini_.c_str());
    EXPECT_EQ(key(L"inputKeyType"), L"1");
    EXPECT_EQ(key(L"inputKey0"), L"57");
    EXPECT_EQ(key(L"inputKey15"), L"0");
    EXPECT_EQ(key(L"inputPad0Instance"), L"");
    EXPECT_EQ(key(L"inputPad1Instance"), PAD_TEXT);
    EXPECT_EQ(key(L"inputPad1Type"), L"1");
    EXPECT_EQ(key(L"inputPad1Button0Flag"), L"1");
    EXPECT_EQ(key(L"inputPad1Button15"), L"0");
    EXPECT_EQ(key(L"inputPad2Instance"), L"<none>");  // beyond the pad count

    // Reloading into a zeroed setting must give the saved one back byte for byte.
    ZurInputSetting saved = setting_;
    std::memset(&setting_, 0, sizeof(setting_));
    load();
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(std::memcmp(&setting_, &saved, sizeof(saved)), 0);
    ZurMswPadDevice* found = _zurMswInputFindPad(1, &setting_, &state_);
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found->productName, L"Fake Pad");
}

TEST_F(ZurConfigInput, OutOfRangePadCodesAreUnassignedAndTheirFlagsUnread)
{
    list();
    // Pad codes run from 0 to 60: 29 stays with its flag, while 61 and -4 become 0 and leave their
    // flags at 0.
    setKey(L"inputPad0Instance", PAD_TEXT);
    setKey(L"inputPad0Type", L"0");
    setKey(L"inputPad0Button0", L"29");
    setKey(L"inputPad0Button0Flag", L"1");
    setKey(L"inputPad0Button2", L"61");
    setKey(L"inputPad0Button2Flag", L"1");
    setKey(L"inputPad0Button3", L"-4");
    setKey(L"inputPad0Button5", L"30");  // beyond layout A's five buttons
    load();
    EXPECT_EQ(setting_.padEnable[0], 1u);
    EXPECT_EQ(setting_.padButtons[0][0], 29u);
    EXPECT_EQ(setting_.padFlags[0][0], 1u);
    EXPECT_EQ(setting_.padButtons[0][2], 0u);
    EXPECT_EQ(setting_.padFlags[0][2], 0u);
    EXPECT_EQ(setting_.padButtons[0][3], 0u);
    EXPECT_EQ(setting_.padButtons[0][5], 0u);
}

TEST_F(ZurConfigInput, AMissingPadIsLeftOffWithOneBox)
{
    list();
    setKey(L"inputPad0Instance", L"1_2_3_4");  // not attached
    setKey(L"inputPad0Type", L"0");
    setKey(L"inputPad1Instance", PAD_TEXT);
    setKey(L"inputPad1Type", L"2");  // no such layout any more
    // Pad 0 is not attached and pad 1's layout 2 is past the count of 2; both are turned off, yet
    // only one box is shown.
    load();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], L"前回使用したコントローラが見つかりませんでした。");
    EXPECT_EQ(setting_.padEnable[0], 0u);
    EXPECT_EQ(setting_.padEnable[1], 0u);
    _inputSaveSetting(&state_, ini_.c_str());
    EXPECT_EQ(key(L"inputPad0Instance"), L"");
    EXPECT_EQ(key(L"inputPad0Type"), L"0");  // the other keys keep their old text
}

TEST_F(ZurConfigInput, WithoutDirectInputTheDefaultsStayAndABoxSaysSo)
{
    // Nested inside the fixture's scope_, this scope puts the fake back at the end of the test,
    // before TearDown runs.
    FakeDirectInputScope none(nullptr);
    list();
    EXPECT_EQ(state_.keyboard, nullptr);
    setKey(L"inputKeyType", L"1");
    // Listing found no keyboard, so the load shows the DirectInput box and keeps the defaults
    // despite inputKeyType=1.
    load();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], L"使用可能なDirectInput8が見つかりません。\r\n最新のDirectXをインストールしてください。");
    EXPECT_EQ(setting_.keyLayout, 0u);
    EXPECT_EQ(setting_.keys[0], 0xC8u);
}

// Both boxes carry the information icon and go through the installed
// function, which stays in place.
TEST_F(ZurConfigInput, BoxesCarryTheInformationIcon)
{
    struct Case {
        const char* name;
        bool withDirectInput;
        const wchar_t* text;
    };
    const Case cases[] = {
        {"no DirectInput", false, L"使用可能なDirectInput8が見つかりません。\r\n最新のDirectXをインストールしてください。"},
        {"a pad missing", true, L"前回使用したコントローラが見つかりませんでした。"},
    };
    setKey(L"inputPad0Instance", L"1_2_3_4");  // not attached
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        boxStyles.clear();
        FakeDirectInputScope directInput(c.withDirectInput ? &dinput_ : nullptr);
        list();
        load();
        // Releasing the devices each round lets the next listing start from an empty state.
        _zurMswConfigInputExit(&state_);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0], c.text);
        EXPECT_EQ(boxStyles[0], uint32_t(MB_OK | MB_ICONINFORMATION));
        EXPECT_EQ(zurGetMessageBox(), &recordBox);
    }
}

// Shown by the real message box, each box's text draws in the box's own
// font as letters, none as the box of a character the font lacks.
TEST_F(ZurConfigInput, BoxTextsDrawAsLettersNotBoxes)
{
    // Null brings back the real message box, whose dialog class #32770 is what the driver watches
    // for.
    zurSetMessageBox(nullptr);
    setKey(L"inputPad0Instance", L"1_2_3_4");  // not attached
    for (bool withDirectInput : {false, true}) {
        SCOPED_TRACE(withDirectInput ? "a pad missing" : "no DirectInput");
        std::vector<std::wstring> texts;
        WindowDriver driver(L"#32770");
        driver
            .then([&] {
                HWND box = driver.innermost();
                // Returning false signals that the box is not up yet.
                if (!box)
                    return false;
                for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
                    wchar_t name[16] = {};
                    GetClassNameW(child, name, 16);
                    const std::wstring text = WindowDriver::textOf(child);
                    // Only Static children with text are checked, which skips the OK button.
                    if (lstrcmpiW(name, L"Static") != 0 || text.empty())
                        continue;
                    texts.push_back(text);
                    auto font = reinterpret_cast<HFONT>(SendMessageW(child, WM_GETFONT, 0, 0));
                    EXPECT_EQ(qvtest::utf8Of(qvtest::boxedCharacters(font, text)), "") << qvtest::utf8Of(text);
                }
                return true;
            })
            .click(L"OK");
        // The driver is started before the load, which stays inside the modal box until the OK
        // click closes it.
        FakeDirectInputScope directInput(withDirectInput ? &dinput_ : nullptr);
        driver.start();
        list();
        load();
        driver.stop();
        _zurMswConfigInputExit(&state_);
        EXPECT_EQ(driver.failure(), "");
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_NE(texts[0].find(L"見つかりません"), std::wstring::npos) << qvtest::utf8Of(texts[0]);
    }
}

// Every cut of a stored setting and every key set to a bad value ends with
// layouts that exist, scan codes of a keyboard, pad codes of the table, and
// only attached pads on; at most one box.
TEST_F(ZurConfigInput, DamagedSettingsFileEndsWithASaneSetting)
{
    const std::string whole =
        "[Config]\r\n"
        "inputKeyType=0\r\n"
        "inputKey0=200\r\n"
        "inputKey1=208\r\n"
        "inputKey2=44\r\n"
        "inputKey3=45\r\n"
        "inputKey4=46\r\n"
        "inputPad0Instance=badf00d_22221111_44443333_66665555\r\n"
        "inputPad0Type=0\r\n"
        "inputPad0Button0=1\r\n"
        "inputPad0Button0Flag=1\r\n"
        "inputPad0Button1=2\r\n"
        "inputPad0Button1Flag=0\r\n"
        "inputPad0Button2=29\r\n"
        "inputPad0Button2Flag=0\r\n"
        "inputPad0Button4=13\r\n"
        "inputPad0Button4Flag=1\r\n";
    list();
    // Each run starts from 0xEE, so any field left unset fails the range checks: 0xEEEEEEEE
    // exceeds 255, 60 and 1.
    auto load = [&](const std::wstring& iniPath) {
        std::memset(&setting_, 0xEE, sizeof(setting_));
        boxes.clear();
        _inputLoadSetting(&state_, iniPath.c_str());
        EXPECT_LE(boxes.size(), 1u);
        EXPECT_LT(setting_.keyLayout, info_.layoutCount);
        for (uint32_t j = 0; j < 16; ++j)
            EXPECT_LE(setting_.keys[j], 255u) << "key " << j;
        for (uint32_t n = 0; n < 4; ++n) {
            SCOPED_TRACE(testing::Message() << "pad " << n);
            EXPECT_LE(setting_.padEnable[n], 1u);
            EXPECT_LT(setting_.padLayout[n], info_.layoutCount);
            if (setting_.padEnable[n]) {
                EXPECT_NE(_zurMswInputFindPad(n, &setting_, &state_), nullptr);
            }
            for (uint32_t j = 0; j < 16; ++j) {
                // 60 is the highest pad code; 0 means unassigned and must carry no flag.
                EXPECT_LE(setting_.padButtons[n][j], 60u) << "button " << j;
                if (setting_.padButtons[n][j] == 0) {
                    EXPECT_EQ(setting_.padFlags[n][j], 0u) << "button " << j;
                }
            }
        }
    };
    // The whole file is the stored setting.
    qvtest::sweepSettings(dir_, {{"whole", qvtest::Bytes(whole.begin(), whole.end())}}, load);
    // After the sweep of the whole file, setting_ holds that file's values.
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(setting_.keys[0], 200u);
    EXPECT_EQ(setting_.padEnable[0], 1u);
    EXPECT_EQ(setting_.padButtons[0][2], 29u);
    EXPECT_EQ(setting_.padFlags[0][4], 1u);
    qvtest::sweepSettings(dir_, qvtest::settingsDamageOf(whole), load);
}

TEST_F(ZurConfigInput, ListingMarksTheElementsOfEachController)
{
    // Two X axes, two hats, a slider and three buttons.
    pad_.objects = {GUID_XAxis, GUID_YAxis, GUID_XAxis, GUID_POV, GUID_POV, GUID_Slider,
                    GUID_Button, GUID_Button, GUID_Button};
    pad_.ranges[0] = {0, 1000};
    pad_.ranges[4] = {-1001, 1001};
    FakeInputDevice broken(80);
    broken.instance.guidInstance = {9, 9, 9, {9}};
    broken.capsResult = DIERR_INPUTLOST;
    dinput_.pads.push_back(&broken);
    list();
    EXPECT_EQ(broken.refs, 1);  // opened, found unreadable and released
    EXPECT_EQ(state_.pads.count, 1u);
    EXPECT_NE(state_.keyboard, nullptr);
    ZurMswPadDevice* pad = static_cast<ZurMswPadDevice*>(zurListFirst(&state_.pads));
    ASSERT_NE(pad, nullptr);
    // 15 elements: four axes (both X axes, Y and the slider), eight hat entries (four for each of
    // the two hats) and three buttons.
    EXPECT_EQ(pad->total, 4u + 8u + 3u);
    const uint8_t axes[12] = {1, 1, 1, 1};
    EXPECT_EQ(std::memcmp(pad->axisAvailable, axes, 12), 0);
    const uint8_t hats[16] = {1, 1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(std::memcmp(pad->hatAvailable, hats, 16), 0);
    EXPECT_EQ(pad->buttonAvailable[2], 1);
    EXPECT_EQ(pad->buttonAvailable[3], 0);
    // 250 and 750 are the quarter points of the 0 to 1000 range set above.
    EXPECT_EQ(pad->axisLow[1], 250);
    EXPECT_EQ(pad->axisHigh[1], 750);
    EXPECT_EQ(pad->axisLow[2], -501);
    EXPECT_EQ(pad->axisHigh[3], 501);
    // Listing holds one reference to the pad beyond the fake's own; exit releases it and empties
    // the pad list.
    EXPECT_EQ(pad_.refs, 2);
    _zurMswConfigInputExit(&state_);
    EXPECT_EQ(pad_.refs, 1);
    EXPECT_EQ(keyboard_.refs, 1);
    EXPECT_EQ(state_.pads.count, 0u);
}

}  // namespace
