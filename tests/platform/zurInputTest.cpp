/*
 * Tests the keyboard and pad input objects against a FakeDirectInput installed for each test.
 * SetUp gives it a keyboard and one pad, enables pad slot 1 with that pad's instance GUID, and
 * collects info reports. Each test then fills the button codes and flags, creates the object, sets
 * raw device state and reads it back through read(). Each read updates the object once and samples
 * its first 16 values, so a test changes the device state before every read. TearDown destroys
 * whatever input_ holds, so a test that destroys the object early sets input_ to null.
 */
#include "platform/zurInput.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/zurConfig.h"
#include "platform/zurDirectX.h"
#include "platform/zurReport.h"
#include "PlatformTestUtil.h"
#include "tests/support/FakeDirectInput.h"

namespace {

using qvtest::FakeDirectInput;
using qvtest::FakeDirectInputScope;
using qvtest::FakeInputDevice;

const GUID PAD_GUID = {0xfeed0001, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
void* const WINDOW = reinterpret_cast<void*>(0x1234);  // the stand-ins never look at it

// Cleared in every SetUp, so the report counts a test asserts start from zero.
std::vector<std::wstring> infos;

// Button codes: 1 + 2a is the negative and 2 + 2a the positive direction of
// axis a; 13 + 4h + d direction d (up, down, left, right) of hat h; 29 + b button b.
enum : uint32_t { X_NEG = 1, X_POS = 2, Y_NEG = 3, Y_POS = 4, HAT_UP = 13, HAT_DOWN, HAT_LEFT, HAT_RIGHT, BUTTON0 = 29 };

class ZurInput : public ::testing::Test {
protected:
    void SetUp() override
    {
        qvtest::startPlatform();
        infos.clear();
        // Only info-kind reports are kept, so the creation success and failure lines are not mixed
        // with warnings or errors.
        zurSetReportCallback([](int kind, const wchar_t* text) {
            if (kind == ZUR_REPORT_INFO)
                infos.push_back(text);
        });
        dinput_.keyboard = &keyboard_;
        pad_.instance.guidInstance = PAD_GUID;
        dinput_.pads.push_back(&pad_);
        // Slot 1 is the only enabled pad, which is why the tests create pad 1 and creating slot 0
        // is refused.
        setting_.padEnable[1] = 1;
        // Copies the same GUID bytes the pad device reports, tying slot 1 to that device.
        std::memcpy(setting_.padInstance[1], &PAD_GUID, sizeof(GUID));
    }
    void TearDown() override
    {
        zurMswInputDestroy(input_);
        zurSetReportCallback(nullptr);
    }
    // Writes codes and flags into slot 1 by index; later entries keep the zero of the
    // value-initialised setting, which the tests treat as unassigned. The object is also kept in
    // input_ so TearDown destroys it.
    ZurMswInput* makePad(const std::vector<uint32_t>& codes, const std::vector<uint32_t>& flags = {})
    {
        for (size_t j = 0; j < codes.size(); ++j)
            setting_.padButtons[1][j] = codes[j];
        for (size_t j = 0; j < flags.size(); ++j)
            setting_.padFlags[1][j] = flags[j];
        input_ = zurMswPadCreate(WINDOW, &setting_, 1);
        return input_;
    }
    // Sixteen covers every index the tests assign; indices past the button count read 0, as the
    // button test shows.
    std::vector<float> read()
    {
        zurMswInputUpdate(input_);
        std::vector<float> values;
        for (uint32_t n = 0; n < 16; ++n)
            values.push_back(zurMswInputGetValue(input_, n));
        return values;
    }

    // These sizes are the data sizes the created objects set on the devices, as the keyboard and
    // stick tests assert.
    FakeInputDevice keyboard_{256};
    FakeInputDevice pad_{80};
    FakeDirectInput dinput_;
    // Declared after dinput_, so the scope is built after the object it installs and destroyed
    // before it.
    FakeDirectInputScope scope_{&dinput_};
    ZurInputSetting setting_ = {};
    ZurMswInput* input_ = nullptr;
};

TEST_F(ZurInput, KeyboardReadsItsScanCodes)
{
    setting_.keyLayout = 2;
    setting_.keys[0] = 0x1E;
    setting_.keys[1] = 0x2C;
    setting_.keys[3] = 0x1E;  // one key may drive two buttons
    setting_.keys[4] = 300;   // beyond the state: reads released instead of reading past it
    input_ = zurMswKeyboardCreate(&setting_, WINDOW);
    ASSERT_NE(input_, nullptr);
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0], L"キーボードの作成に成功しました。");
    EXPECT_EQ(keyboard_.dataSize, 256u);
    EXPECT_EQ(keyboard_.cooperation, static_cast<DWORD>(DISCL_NONEXCLUSIVE | DISCL_FOREGROUND));
    // The count is the index of the last assigned key plus one: keys 0 to 4 give 5, with key 2
    // left at zero reading 0.
    EXPECT_EQ(zurMswInputGetButtonCount(input_), 5u);
    EXPECT_EQ(zurMswInputGetLayout(input_), 2u);

    keyboard_.state[0x1E] = 0x80;
    keyboard_.state[0x2C] = 0x7F;  // only bit 7 means down
    std::vector<float> v = read();
    EXPECT_EQ(v[0], 1.0f);
    EXPECT_EQ(v[1], 0.0f);
    EXPECT_EQ(v[2], 0.0f);
    EXPECT_EQ(v[3], 1.0f);
    EXPECT_EQ(v[4], 0.0f);
    EXPECT_EQ(zurMswInputGetButtonFlag(input_, 0), 0u);

    zurMswInputDestroy(input_);
    input_ = nullptr;
    EXPECT_EQ(keyboard_.refs, 1);  // the object let its device go
}

TEST_F(ZurInput, NothingIsMadeWithoutWhatItNeeds)
{
    EXPECT_EQ(zurMswKeyboardCreate(nullptr, WINDOW), nullptr);
    EXPECT_EQ(zurMswKeyboardCreate(&setting_, nullptr), nullptr);
    EXPECT_EQ(zurMswPadCreate(WINDOW, &setting_, 0), nullptr);  // pad 0 not enabled
    EXPECT_EQ(zurMswPadCreate(WINDOW, &setting_, 4), nullptr);
    EXPECT_EQ(zurMswPadCreate(nullptr, &setting_, 1), nullptr);
    {
        // With no DirectInput object installed, both creators fail without any info report, as
        // checked after the block.
        FakeDirectInputScope none(nullptr);
        EXPECT_EQ(zurMswKeyboardCreate(&setting_, WINDOW), nullptr);
        EXPECT_EQ(zurMswPadCreate(WINDOW, &setting_, 1), nullptr);
    }
    EXPECT_TRUE(infos.empty());
}

TEST_F(ZurInput, DevicesThatCannotBeMadeAreReported)
{
    dinput_.keyboard = nullptr;
    EXPECT_EQ(zurMswKeyboardCreate(&setting_, WINDOW), nullptr);
    // A rejected data format makes pad creation fail after the device was opened, hence the
    // reference check.
    pad_.formatResult = DIERR_INVALIDPARAM;
    EXPECT_EQ(zurMswPadCreate(WINDOW, &setting_, 1), nullptr);
    EXPECT_EQ(pad_.refs, 1);  // released again
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_EQ(infos[0], L"キーボードの作成に失敗しました。");
    EXPECT_EQ(infos[1], L"2番目の入力デバイスの作成に失敗しました。");
}

TEST_F(ZurInput, StickDirectionsHaveADeadZoneAndAFullEnd)
{
    pad_.ranges[0] = {-1000, 1000};
    // Axis 4 (Y) gets a range too, but its button stays 0 because only axis 0 moves.
    pad_.ranges[4] = {-1000, 1000};
    // Buttons 0-1 analog X, 2-3 digital X, 4 analog Y positive.
    ASSERT_NE(makePad({X_NEG, X_POS, X_NEG, X_POS, Y_POS}, {1, 1, 0, 0, 1}), nullptr);
    EXPECT_EQ(pad_.cooperation, static_cast<DWORD>(DISCL_EXCLUSIVE | DISCL_FOREGROUND));
    EXPECT_EQ(pad_.dataSize, 80u);
    struct Case {
        LONG x;
        float neg, pos, digitalNeg, digitalPos;
    };
    // The values follow a dead zone of 200 and full deflection at 900 on the ±1000 range: 500
    // gives (500 − 200) / 700 = 3/7 ≈ 0.4286 and 600 gives 4/7 ≈ 0.5714. ±200 still reads 0, and
    // 900 or beyond reads 1. The digital copies read 1 at 600 but 0 at 500, and the negative side
    // mirrors the positive.
    const Case cases[] = {
        {0, 0, 0, 0, 0},           {200, 0, 0, 0, 0},        {-200, 0, 0, 0, 0},
        {500, 0, 0.42857146f, 0, 0}, {-500, 0.42857146f, 0, 0, 0}, {600, 0, 0.5714286f, 0, 1},
        {900, 0, 1, 0, 1},         {1000, 0, 1, 0, 1},       {-1000, 1, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        pad_.setLong(0, c.x);
        std::vector<float> v = read();
        EXPECT_FLOAT_EQ(v[0], c.neg);
        EXPECT_FLOAT_EQ(v[1], c.pos);
        EXPECT_EQ(v[2], c.digitalNeg);
        EXPECT_EQ(v[3], c.digitalPos);
        EXPECT_EQ(v[4], 0.0f);
    }
    pad_.setLong(0, 900);
    EXPECT_EQ(read()[1], 1.0f);  // exactly full, not just close
}

TEST_F(ZurInput, AxisWithoutARangeReadsItsSign)
{
    // No range is set on axis 4 here, so any nonzero value reads as full deflection in its
    // direction and zero reads released.
    ASSERT_NE(makePad({Y_NEG, Y_POS}, {1, 1}), nullptr);
    pad_.setLong(4, 5);
    EXPECT_EQ(read()[0], 0.0f);
    EXPECT_EQ(read()[1], 1.0f);
    pad_.setLong(4, -5);
    EXPECT_EQ(read()[0], 1.0f);
    EXPECT_EQ(read()[1], 0.0f);
    pad_.setLong(4, 0);
    std::vector<float> v = read();
    EXPECT_EQ(v[0], 0.0f);
    EXPECT_EQ(v[1], 0.0f);
}

TEST_F(ZurInput, HatDiagonalsPressTwoDirections)
{
    // Hat codes step by 4 per hat, so adding 4 moves a direction to hat 1: HAT_UP + 4 = 17.
    const uint32_t HAT1 = 4;  // the second hat
    ASSERT_NE(makePad({HAT_UP, HAT_DOWN, HAT_LEFT, HAT_RIGHT, HAT_UP + HAT1, HAT_RIGHT + HAT1}), nullptr);
    struct Case {
        DWORD value;
        std::vector<float> expected;
    };
    // Hat values are hundredths of a degree clockwise from up: 4500 presses up and right, and
    // 22500 presses down and left. The up-right diagonal still holds at 6800, but 6801 reads right
    // only. Both 0xFFFF and 0xFFFFFFFF read as centred.
    const Case cases[] = {
        {0, {1, 0, 0, 0}},         {4500, {1, 0, 0, 1}}, {9000, {0, 0, 0, 1}},   {18000, {0, 1, 0, 0}},
        {22500, {0, 1, 1, 0}},     {31500, {1, 0, 1, 0}}, {0xFFFF, {0, 0, 0, 0}}, {0xFFFFFFFF, {0, 0, 0, 0}},
        {6800, {1, 0, 0, 1}},      {6801, {0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        pad_.setHat(0, c.value);
        std::vector<float> v = read();
        EXPECT_EQ(std::vector<float>(v.begin(), v.begin() + 4), c.expected);
        EXPECT_EQ(v[4], 0.0f);  // the second hat stays centred
    }
    pad_.setHat(1, 9000);
    EXPECT_EQ(read()[5], 1.0f);
}

TEST_F(ZurInput, ButtonsCountUpToTheLastAssignedOne)
{
    // The count is 6 because the last nonzero code sits at index 5. Code 61 lies past button 31
    // (29 + 31 = 60), so index 4 reads 0 even with all 32 buttons down, and its flag reads 0.
    // Index 0 maps button 3 and index 5 button 31.
    ASSERT_NE(makePad({BUTTON0 + 3, 0, 0, 0, 61, BUTTON0 + 31}, {0, 0, 0, 0, 1, 1}), nullptr);
    EXPECT_EQ(zurMswInputGetButtonCount(input_), 6u);
    EXPECT_EQ(zurMswInputGetButtonFlag(input_, 5), 1u);
    EXPECT_EQ(zurMswInputGetButtonFlag(input_, 4), 0u);  // unassigned code: no flag either
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0], L"2番目の入力デバイスの作成に成功しました。");
    for (int b = 0; b < 32; ++b)
        pad_.setButton(b, true);
    std::vector<float> v = read();
    EXPECT_EQ(v, std::vector<float>({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(ZurInput, AFailedReadReadsReleasedUntilTheDeviceComesBack)
{
    ASSERT_NE(makePad({BUTTON0}), nullptr);
    pad_.setButton(0, true);
    EXPECT_EQ(read()[0], 1.0f);
    // After Unacquire the next update must acquire again. While that fails the button reads 0, and
    // it reads 1 again once acquisition succeeds with the button still held.
    pad_.Unacquire();
    pad_.acquireResult = DIERR_OTHERAPPHASPRIO;  // the game went to the background
    EXPECT_EQ(read()[0], 0.0f);
    pad_.acquireResult = DI_OK;
    EXPECT_EQ(read()[0], 1.0f);
    // A failed state read also reads released.
    pad_.stateResult = DIERR_INPUTLOST;
    EXPECT_EQ(read()[0], 0.0f);
}

TEST(ZurInputDevices, TheSystemKeyboardOpensOnARealWindow)
{
    qvtest::startPlatform();
    zurSetReportCallback([](int, const wchar_t*) {});
    // This test runs without the fixture's scope, so it loads the DirectX libraries itself and
    // frees them at the end.
    _zurMswDirectXLoad();
    // A hidden popup window is enough for the keyboard to take as its window.
    HWND window = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 8, 8, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    ZurInputSetting setting = {};
    setting.keys[0] = 0x1E;
    ZurMswInput* input = zurMswKeyboardCreate(&setting, window);
    ASSERT_NE(input, nullptr);
    zurMswInputUpdate(input);  // not in the foreground: reads released, never fails
    EXPECT_EQ(zurMswInputGetValue(input, 0), 0.0f);
    zurMswInputDestroy(input);
    DestroyWindow(window);
    _zurMswDirectXFree();
    zurSetReportCallback(nullptr);
}

}  // namespace
