/*
 * Tests the controller setup of the configuration program at two levels. The table tests build a
 * setup record by hand and call the assignment, compaction and count-bounding functions directly,
 * then check which code each layout row receives. The window tests start the real setup window on
 * a SetupStand with a fake keyboard and fake pads. They queue steps on a WindowDriver that clicks,
 * waits and reads controls, and run them all inside runShown. Only after that do they compare what
 * the steps recorded and what the stand's input setting holds. Steps run later than they are
 * queued, so everything a step touches must outlive runShown.
 */
#include "platform/zurConfigPad.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "PlatformTestUtil.h"
#include "tests/support/WindowDriver.h"

namespace {

using qvtest::FakeInputDevice;
using qvtest::runShown;
using qvtest::SetupStand;
using qvtest::WindowDriver;

const wchar_t* const CLASS_NAME = L"ZURVO_MSW_CONFIG_CLASS";
const wchar_t* const TITLE = L"Quorvane setup";

// ---- assignment tables, without windows ------------------------------------------------------

struct Element {
    int sticks;  // axes, each two stick rows
    // Each hat fills four hat rows in controllerWith.
    int hats;
    // Buttons fill buttonAvailable from index 0 upward.
    int buttons;
};

// Marks the first 2*sticks axis rows, 4*hats hat rows and `buttons` buttons as available, and sets
// total to their sum. For example, {1, 1, 8} gives axis rows 0-1, hat rows 0-3, buttons 0-7 and
// total 14. Every other entry stays zero from the value-initialisation.
ZurMswPadDevice controllerWith(const Element& e)
{
    ZurMswPadDevice pad = {};
    for (int r = 0; r < 2 * e.sticks; ++r)
        pad.axisAvailable[r] = 1;
    for (int r = 0; r < 4 * e.hats; ++r)
        pad.hatAvailable[r] = 1;
    for (int b = 0; b < e.buttons; ++b)
        pad.buttonAvailable[b] = 1;
    pad.total = uint32_t(2 * e.sticks + 4 * e.hats + e.buttons);
    return pad;
}

// The layout, input setting, info, state and controller setup point at one another, so the fixture
// must not be copied once use() has wired them.
class ZurConfigPadTables : public ::testing::Test {
protected:
    // Rewires the chain for a new layout. The layout points into buttons_, so buttons_ is stored
    // first and the layout is rebuilt after it. The setup is reset on each call so that codes from
    // an earlier case do not leak. It targets the second pad (device 1) of two, with layout 0.
    void use(const std::vector<ZurKeyLayoutButton>& buttons)
    {
        buttons_ = buttons;
        layout_ = {L"L", buttons_.data(), uint32_t(buttons_.size())};
        info_.input = &input_;
        info_.layouts = &layout_;
        info_.layoutCount = 1;
        info_.padCount = 2;
        state_.info = &info_;
        setup_ = ZurMswControllerSetup{};
        setup_.state = &state_;
        setup_.device = 1;
        setup_.layout = 0;
    }
    // Reads the working codes of pad 1 for as many rows as the layout has; rows past that are not
    // compared.
    std::vector<uint32_t> codes() const
    {
        return std::vector<uint32_t>(setup_.work.padButtons[1], setup_.work.padButtons[1] + buttons_.size());
    }

    // Owns the button records that layout_ points into; reassigning it invalidates the old
    // pointer, which use() refreshes.
    std::vector<ZurKeyLayoutButton> buttons_;
    ZurKeyLayout layout_ = {};
    ZurInputSetting input_ = {};
    ZurMswConfigInfo info_ = {};
    ZurMswConfigState state_ = {};
    ZurMswControllerSetup setup_ = {};
};

TEST_F(ZurConfigPadTables, DirectionsTakeTheStickAndActionsTheButtons)
{
    // Four required directions (kind 2) and two required actions (kind 0).
    use({{L"u", 2, 0}, {L"d", 2, 0}, {L"l", 2, 0}, {L"r", 2, 0}, {L"a", 0, 0}, {L"b", 0, 0}});
    ZurMswPadDevice pad = controllerWith({1, 1, 8});
    // Adds axis rows 2 and 3 to the rows 0 and 1 that controllerWith set, so the four directions
    // get stick codes 1 to 4. The two actions get the first two button codes, 29 and 30.
    pad.axisAvailable[2] = pad.axisAvailable[3] = 1;  // X and Y: one stick
    _zurMswControllerAssign(&setup_, &pad);
    EXPECT_EQ(codes(), (std::vector<uint32_t>{1, 2, 3, 4, 29, 30}));
}

TEST_F(ZurConfigPadTables, FourPassesTakeTheirPoolsInOrder)
{
    struct Case {
        const char* name;
        std::vector<ZurKeyLayoutButton> buttons;
        Element controller;
        std::vector<uint32_t> codes;
    };
    // Traces. In "every pass" the controller offers stick codes 1 and 2, hat codes from 13, and
    // button codes 29 and 30. Dir takes 1, act takes 29, o-dir takes the leftover stick code 2,
    // and o-act takes 30. With no stick, the directions take hats 13 and 14, a1 takes the only
    // button 29, and a2 falls back to hat 15. With only a stick, dir takes 1 and act takes the
    // remaining 2, which leaves o-act at 0.
    const Case cases[] = {
        // Required directions first, then required actions, then optional
        // directions, then the rest.
        {"every pass", {{L"o-dir", 3, 0}, {L"act", 0, 0}, {L"dir", 2, 0}, {L"o-act", 1, 0}}, {1, 1, 2}, {2, 29, 1, 30}},
        {"no stick: hats for directions, then buttons, then hats",
         {{L"d1", 2, 0}, {L"d2", 2, 0}, {L"a1", 0, 0}, {L"a2", 0, 0}},
         {0, 1, 1},
         {13, 14, 29, 15}},
        {"only a stick: actions take what is left, the optional one nothing",
         {{L"act", 0, 0}, {L"dir", 2, 0}, {L"o-act", 1, 0}},
         {1, 0, 0},
         {2, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // use() resets the setup, so each case starts from empty work rows.
        use(c.buttons);
        ZurMswPadDevice pad = controllerWith(c.controller);
        _zurMswControllerAssign(&setup_, &pad);
        EXPECT_EQ(codes(), c.codes);
    }
}

TEST_F(ZurConfigPadTables, CompactionFillsRequiredRowsFromOptionalOnes)
{
    struct Case {
        const char* name;
        std::vector<uint32_t> before;
        uint32_t excluded;
        std::vector<uint32_t> after;
    };
    // Rows a and b are required; c and d are optional (kind 1). In the first case, the last
    // optional code 32 moves to the last empty required row, row 1, and then 31 moves to row 0.
    // With row 3 excluded, its 32 stays put, so 31 fills row 1 instead. In these cases
    // ZUR_MSW_CAPTURE_CONTROLLER as the excluded index leaves every row movable.
    const Case cases[] = {
        {"last optional to last empty required, repeated", {0, 0, 31, 32}, ZUR_MSW_CAPTURE_CONTROLLER, {31, 32, 0, 0}},
        {"the excluded row keeps its code", {0, 0, 31, 32}, 3, {0, 31, 0, 32}},
        {"nothing empty", {5, 6, 7, 0}, ZUR_MSW_CAPTURE_CONTROLLER, {5, 6, 7, 0}},
        {"no optional code", {0, 6, 0, 0}, ZUR_MSW_CAPTURE_CONTROLLER, {0, 6, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        use({{L"a", 0, 0}, {L"b", 0, 0}, {L"c", 1, 0}, {L"d", 1, 0}});
        // Flags mark rows c and d; the memcmp below shows that compaction moves codes only, never
        // flag words.
        const uint32_t flags[4] = {0, 0, 1, 1};
        for (uint32_t j = 0; j < 4; ++j) {
            setup_.work.padButtons[1][j] = c.before[j];
            setup_.work.padFlags[1][j] = flags[j];
        }
        _zurMswControllerCompact(&setup_, c.excluded);
        EXPECT_EQ(codes(), c.after);
        EXPECT_EQ(std::memcmp(setup_.work.padFlags[1], flags, sizeof(flags)), 0);  // flags never move
    }
}

TEST_F(ZurConfigPadTables, OversizedDescriptionsAreBoundedByTheRecords)
{
    // Forty rows, more than the sixteen a layout is bounded to.
    std::vector<ZurKeyLayoutButton> many(40, ZurKeyLayoutButton{L"b", 0, 0});
    use(many);
    layout_.buttonCount = 40;
    info_.layoutCount = 9;  // only one layout record exists, but never more than 4 are indexed
    info_.padCount = 9;
    // Each count is clamped, whatever the description claims: layouts to 4, buttons per layout to
    // 16, and pads to 4.
    EXPECT_EQ(_zurMswLayoutsOf(&info_), 4u);
    EXPECT_EQ(_zurMswButtonsOf(layout_), 16u);
    EXPECT_EQ(_zurMswPadsOf(&info_), 4u);
    // Back to the one real layout record before assigning, so only layout 0 is indexed.
    info_.layoutCount = 1;
    // More buttons than rows, so assignment must stop at the sixteenth row rather than run into
    // the next pad's record.
    ZurMswPadDevice pad = controllerWith({6, 4, 32});
    _zurMswControllerAssign(&setup_, &pad);
    EXPECT_EQ(setup_.work.padButtons[1][15], 44u);  // buttons 29.. for 16 rows
    EXPECT_EQ(setup_.work.padButtons[2][0], 0u);    // the next pad's record is untouched
}

// ---- the windows, driven -------------------------------------------------------------------------

std::string settingsWithPadOne()
{
    // Settings in CRLF INI form: a video setting, keyboard type 0, and pad 0 bound to an instance
    // with type 0. The window tests show that instance's device name as Fake Pad One.
    return "[Config]\r\ndefault=1\r\nvideoGuid=12345678_def09abc_4030201_8070605\r\nvideoNo=0\r\n"
           "videoColor=0\r\nvideoWidth=1280\r\nvideoHeight=960\r\n"
           "inputKeyType=0\r\ninputPad0Instance=badf00d_22221111_44443333_66665555\r\ninputPad0Type=0\r\n";
}

// Finds the top-level window titled TITLE among the windows the driver knows, or returns nullptr
// when none is open.
HWND mainWindow(const WindowDriver& driver)
{
    for (HWND window : driver.windows())
        if (WindowDriver::textOf(window) == TITLE)
            return window;
    return nullptr;
}

// The n-th visible read-only text (EDIT) of the innermost window.
std::wstring editText(const WindowDriver& driver, int nth)
{
    HWND top = driver.innermost();
    HWND edit = top ? WindowDriver::controlOfClass(top, L"EDIT", nth) : nullptr;
    return edit ? WindowDriver::textOf(edit) : L"<none>";
}

// Steps that wait until the device has been read `count` more times.
void waitReads(WindowDriver& driver, FakeInputDevice& device, int count)
{
    // The mark is shared so that it outlives this function, because both steps run later inside
    // runShown. The first step records the read count. The second holds the queue until the device
    // has been read `count` more times. The device must live until the run ends.
    auto mark = std::make_shared<int>(0);
    driver.then([&device, mark] {
        *mark = device.reads;
        return true;
    });
    driver.then([&device, mark, count] { return device.reads >= *mark + count; });
}

TEST(ZurConfigPadWindow, ControllerPageAndKeyboardCapture)
{
    SetupStand stand(L"cfgkeys", settingsWithPadOne());
    std::vector<std::wstring> names, rows, keys, held, taken;
    // These start opposite to the expected results, so a step that never runs fails the test.
    bool ownerEnabledInside = true, ownerBackActive = false;
    std::wstring activeAtEnd;
    HWND captureWindow = nullptr, capturedWindowBinding = nullptr;
    WindowDriver driver(CLASS_NAME);
    // Builds a step rather than a result: the controls are read when the step runs, from whichever
    // window is innermost at that moment.
    auto snapshot = [&](std::vector<std::wstring>* out, const wchar_t* cls, int count) {
        return [&driver, out, cls, count] {
            out->clear();
            for (int i = 0; i < count; ++i)
                out->push_back(WindowDriver::textOf(WindowDriver::controlOfClass(driver.innermost(), cls, i)));
            return true;
        };
    };
    // The controller tab's first two EDITs show the devices of pad 1 and pad 2.
    driver.waitFor(TITLE).selectTab(L"コントローラ").then(snapshot(&names, L"EDIT", 2));
    // The keyboard dialog is modal, so the main window must be disabled while it is open.
    driver.click(L"設定", 0).waitFor(L"キーボードの設定").then([&] {
        ownerEnabledInside = IsWindowEnabled(mainWindow(driver)) != 0;
        return true;
    });
    // Buttons: OK, キャンセル, then the six rows.
    driver.then(snapshot(&rows, L"BUTTON", 8)).then(snapshot(&keys, L"EDIT", 6));
    // A key held while the capture window opens is not taken; pressed again it is.
    driver.then([&] {
        // Pressed before the capture window opens, so its first reads already see the key down.
        stand.keyboard.setKey(0x1E, true);
        return true;
    });
    driver.click(L"上*").waitFor(L"ボタンの設定").then([&] {
        // The keyboard's cooperative level must end up bound to this capture window.
        captureWindow = driver.innermost();
        capturedWindowBinding = stand.keyboard.cooperationWindow;
        return true;
    });
    // Two reads with the key still held; the row must keep showing its old key, Up.
    waitReads(driver, stand.keyboard, 2);
    driver.then(snapshot(&held, L"EDIT", 1)).then([&] {
        stand.keyboard.setKey(0x1E, false);
        return true;
    });
    // One read with the key up, then one with it down again; only this fresh press is taken, shown
    // as A.
    waitReads(driver, stand.keyboard, 1);
    driver.then([&] {
        stand.keyboard.setKey(0x1E, true);
        return true;
    });
    waitReads(driver, stand.keyboard, 1);
    driver.then(snapshot(&taken, L"EDIT", 1)).click(L"OK").waitFor(L"キーボードの設定");
    // A key another row holds swaps the two rows.
    driver.then([&] {
        // Released so the next capture does not take it again.
        stand.keyboard.setKey(0x1E, false);
        return true;
    });
    // Row 左* (index 2) captures 0xD0, the key row 1 already holds, so the two rows trade keys:
    // keys[2] becomes 0xD0 and keys[1] gets 0xCB.
    driver.click(L"左*").waitFor(L"ボタンの設定");
    waitReads(driver, stand.keyboard, 1);
    driver.then([&] {
        stand.keyboard.setKey(0xD0, true);
        return true;
    });
    waitReads(driver, stand.keyboard, 1);
    driver.click(L"OK").waitFor(L"キーボードの設定").click(L"OK").waitFor(TITLE).then([&] {
        // Activation reaches the owner through the window system, so it may
        // come a few ticks after the nested window is gone. Another program
        // taking the foreground meanwhile would take it too: this test runs
        // with no other beside it.
        HWND active = GetActiveWindow();
        activeAtEnd = active ? WindowDriver::textOf(active) : L"<none>";
        ownerBackActive = active == mainWindow(driver);
        // A false result keeps this step waiting, so the step polls until the owner is active
        // again.
        return ownerBackActive;
    });
    // Leaving the main window with キャンセル makes runShown return ZUR_E_IO; the key checks below
    // still read stand.input.
    driver.click(L"キャンセル");
    EXPECT_EQ(runShown(stand, driver), ZUR_E_IO);

    EXPECT_EQ(names, (std::vector<std::wstring>{L"Fake Pad One", L"なし"}));
    EXPECT_FALSE(ownerEnabledInside);
    EXPECT_TRUE(ownerBackActive) << "active: " << testing::PrintToString(activeAtEnd);
    EXPECT_EQ(rows, (std::vector<std::wstring>{L"OK", L"キャンセル", L"上*", L"下*", L"左*", L"右*", L"攻撃*", L"防御"}));
    EXPECT_EQ(keys, (std::vector<std::wstring>{L"Up", L"Down", L"Left", L"Right", L"Z", L"X"}));
    EXPECT_EQ(capturedWindowBinding, captureWindow);
    EXPECT_EQ(held, std::vector<std::wstring>{L"Up"});
    EXPECT_EQ(taken, std::vector<std::wstring>{L"A"});
    EXPECT_EQ(stand.input.keys[0], 0x1Eu);
    EXPECT_EQ(stand.input.keys[1], 0xCBu);  // row 2's old key
    EXPECT_EQ(stand.input.keys[2], 0xD0u);
    // No cooperative-level request was refused, and the keyboard ends non-exclusive and
    // foreground-only.
    EXPECT_EQ(stand.keyboard.refusedCooperation, 0);
    EXPECT_EQ(stand.keyboard.cooperation, DWORD(DISCL_NONEXCLUSIVE | DISCL_FOREGROUND));
}

TEST(ZurConfigPadWindow, PadCapturesTakeSticksHatsAndButtons)
{
    struct Capture {
        const wchar_t* row;
        std::function<void(FakeInputDevice&)> act;
        const wchar_t* shown;  // in the capture window
        // row_index is the layout row that was clicked, and code is the value that row must hold
        // afterwards.
        uint32_t row_index, code;
        bool asks;  // the analog question
    };
    // Codes traced from the expectations: X at -900 gives stick code 1 and Y at +900 gives code 4.
    // Hat 0 at 18000 gives hat code 14, and button index 3 gives 29 + 3 = 32. Only the stick
    // captures raise the analog question.
    const std::vector<Capture> captures = {
        {L"上*", [](FakeInputDevice& p) { p.setAxis(GUID_XAxis, -900); }, L"方向ボタン1", 0, 1, true},
        {L"下*", [](FakeInputDevice& p) { p.setAxis(GUID_YAxis, 900); }, L"方向ボタン4", 1, 4, true},
        {L"左*", [](FakeInputDevice& p) { p.setHat(0, 18000); }, L"視点ボタン2", 2, 14, false},
        {L"攻撃*", [](FakeInputDevice& p) { p.setButton(3, true); }, L"ボタン4", 4, 32, false},
    };
    for (bool yes : {true, false}) {
        SCOPED_TRACE(yes ? "answered Yes" : "answered No");
        SetupStand stand(L"cfgpad", settingsWithPadOne());
        // The fake message box answers every question with this value; the check on questions
        // below reads the asked text.
        SetupStand::answer = yes;
        std::vector<std::wstring> shown;
        WindowDriver driver(CLASS_NAME);
        driver.waitFor(TITLE).selectTab(L"コントローラ").click(L"設定", 1).waitFor(L"コントローラ1の設定");
        // The answer matters only to the analog rows: No is tried on the first.
        const size_t count = yes ? captures.size() : 1;
        for (size_t i = 0; i < count; ++i) {
            const Capture& c = captures[i];
            driver.click(c.row).waitFor(L"ボタンの設定");
            // The capture window reads the pad at rest once before the input changes, then once
            // more after, to see the change.
            waitReads(driver, stand.padOne, 1);
            driver.then([&stand, &c] {
                c.act(stand.padOne);
                return true;
            });
            waitReads(driver, stand.padOne, 1);
            driver.then([&driver, &shown] {
                shown.push_back(editText(driver, 0));
                return true;
            });
            driver.click(L"OK").waitFor(L"コントローラ1の設定").then([&stand] {
                stand.padOne.setAxis(GUID_XAxis, 0);  // back to rest
                stand.padOne.setAxis(GUID_YAxis, 0);
                // 0xFFFFFFFF is DirectInput's centred point-of-view value.
                stand.padOne.setHat(0, 0xFFFFFFFF);
                // Zeroes every byte from offset 48, where the DIJOYSTATE button array starts,
                // which releases all buttons.
                std::fill(stand.padOne.state.begin() + 48, stand.padOne.state.end(), 0);
                return true;
            });
        }
        driver.click(L"OK").waitFor(TITLE).click(L"キャンセル");
        runShown(stand, driver);

        // ASSERT stops the check before shown is indexed out of range if a capture step never ran.
        ASSERT_EQ(shown.size(), count);
        int asked = 0;
        for (size_t i = 0; i < count; ++i) {
            const Capture& c = captures[i];
            SCOPED_TRACE(i);
            EXPECT_EQ(shown[i], c.shown);
            EXPECT_EQ(stand.input.padButtons[0][c.row_index], c.code);
            // The analog flag is set only for a stick capture answered Yes.
            EXPECT_EQ(stand.input.padFlags[0][c.row_index], c.asks && yes ? 1u : 0u);
            asked += c.asks;
        }
        // One question per analog capture, and none for the hat or the button.
        ASSERT_EQ(SetupStand::questions.size(), size_t(asked));
        EXPECT_EQ(SetupStand::questions[0].substr(0, 28), L"ボタンの種類選択|選んだボタンはアナログ対応ですか？\r\n");
        EXPECT_EQ(stand.padOne.refusedCooperation, 0);
        // Pads are taken exclusive and foreground-only, unlike the keyboard.
        EXPECT_EQ(stand.padOne.cooperation, DWORD(DISCL_EXCLUSIVE | DISCL_FOREGROUND));
    }
}

TEST(ZurConfigPadWindow, EveryWayOutOfTheCaptureGivesTheDeviceBack)
{
    struct Case {
        const char* name;
        std::function<void(WindowDriver&)> leave;
    };
    const Case cases[] = {
        {"OK", [](WindowDriver& d) { d.click(L"OK"); }},
        {"キャンセル", [](WindowDriver& d) { d.click(L"キャンセル"); }},
        {"close box", [](WindowDriver& d) { d.closeBox(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetupStand stand(L"cfgback", settingsWithPadOne());
        HWND capture = nullptr, bound = nullptr, main = nullptr;
        int readsAfter = -1;
        WindowDriver driver(CLASS_NAME);
        driver.waitFor(TITLE).selectTab(L"コントローラ").click(L"設定", 1).waitFor(L"コントローラ1の設定");
        // The capture window opens on a device left acquired by an earlier
        // read; it must let go of it before it can take it over.
        driver.then([&] {
            stand.padOne.Acquire();
            return true;
        });
        // Recorded to check that the capture window took over the pad's cooperative level.
        driver.click(L"右*").waitFor(L"ボタンの設定").then([&] {
            capture = driver.innermost();
            bound = stand.padOne.cooperationWindow;
            return true;
        });
        // Two reads prove the capture timer is polling before the window is left.
        waitReads(driver, stand.padOne, 2);
        c.leave(driver);
        driver.waitFor(L"コントローラ1の設定");
        driver.then([&] {
            // Reads counted from here must stay at zero across the idle steps below.
            readsAfter = stand.padOne.reads;
            main = mainWindow(driver);
            return true;
        });
        // Half a second without a capture window: its timer must be gone.
        for (int i = 0; i < 50; ++i)
            driver.then([] { return true; });
        driver.then([&] {
            // Turns the starting count into the number of reads made while idle.
            readsAfter = stand.padOne.reads - readsAfter;
            return true;
        });
        driver.click(L"キャンセル").waitFor(TITLE).click(L"キャンセル");
        runShown(stand, driver);
        EXPECT_EQ(bound, capture);
        // After leaving, the pad is bound back to the main window with the same exclusive,
        // foreground level.
        EXPECT_EQ(stand.padOne.cooperationWindow, main);
        EXPECT_EQ(stand.padOne.cooperation, DWORD(DISCL_EXCLUSIVE | DISCL_FOREGROUND));
        EXPECT_EQ(stand.padOne.refusedCooperation, 0);
        EXPECT_EQ(readsAfter, 0);
    }
}

TEST(ZurConfigPadWindow, ChoosingAControllerFillsTheButtonsAndTakesItFromTheOtherPad)
{
    SetupStand stand(L"cfgchoose", settingsWithPadOne());
    std::wstring before, tooFew, label, rows;
    bool okWithTooFew = true;
    std::vector<std::wstring> assigned;
    WindowDriver driver(CLASS_NAME);
    // The third 設定 opens pad 2, which the loaded setting leaves without a device.
    driver.waitFor(TITLE).selectTab(L"コントローラ").click(L"設定", 2).waitFor(L"コントローラ2の設定");
    driver.then([&] {
        rows = editText(driver, 1);
        return true;
    });
    // The chooser takes the pad that presses a button.
    driver.click(L"設定").waitFor(L"コントローラの設定").then([&] {
        before = editText(driver, 0);
        return true;
    });
    waitReads(driver, stand.tinyPad, 1);
    driver.then([&] {
        // Tiny Pad has too few buttons for the layout: the chooser shows it, but OK stays disabled
        // and the short label appears.
        stand.tinyPad.setButton(0, true);
        return true;
    });
    waitReads(driver, stand.tinyPad, 1);
    driver.then([&] {
        tooFew = editText(driver, 0);
        HWND top = driver.innermost();
        okWithTooFew = IsWindowEnabled(WindowDriver::control(top, L"OK")) != 0;
        label = WindowDriver::control(top, L"現在設定されているコントローラ(ボタンが足りません)") ? L"short" : L"";
        // Pad One then presses a button and replaces Tiny Pad in the chooser.
        stand.padOne.setButton(1, true);
        return true;
    });
    waitReads(driver, stand.padOne, 1);
    driver.click(L"OK").waitFor(L"コントローラ2の設定").then([&] {
        // Device name, four direction rows and two button rows, filled in by the assignment when
        // the device is chosen.
        for (int i = 0; i < 7; ++i)
            assigned.push_back(editText(driver, i));
        return true;
    });
    driver.click(L"OK").waitFor(TITLE).click(L"キャンセル");
    runShown(stand, driver);

    EXPECT_EQ(rows, L"なし");
    EXPECT_EQ(before, L"なし");
    EXPECT_EQ(tooFew, L"Tiny Pad");
    EXPECT_FALSE(okWithTooFew);
    EXPECT_EQ(label, L"short");
    EXPECT_EQ(assigned, (std::vector<std::wstring>{L"Fake Pad One", L"方向1", L"方向2", L"方向3", L"方向4",
                                                   L"ボタン1", L"ボタン2"}));
    // Choosing the device for pad 2 turns it off for pad 1, which held it.
    EXPECT_EQ(stand.input.padEnable[0], 0u);  // pad 1 used it
    EXPECT_EQ(stand.input.padEnable[1], 1u);
    EXPECT_EQ(std::memcmp(stand.input.padInstance[1], &SetupStand::padOneGuid, 16), 0);
    EXPECT_EQ(stand.input.padLayout[1], 0u);
}

TEST(ZurConfigPadWindow, PadsTurnedOffByDeclineOrLayoutChange)
{
    struct Case {
        const char* name;
        std::function<void(WindowDriver&)> steps;
        uint32_t layout;
    };
    // Both paths leave pad 1 disabled. Declining keeps layout 0, while picking 簡易 in the first
    // combo sets layout 1, whose first row is 決定*.
    const Case cases[] = {
        {"コントローラを使わない",
         [](WindowDriver& d) {
             // Declines a controller in the chooser, leaving pad 1 with none.
             d.click(L"設定").waitFor(L"コントローラの設定").click(L"コントローラを使わない").click(L"OK");
             d.waitFor(L"コントローラ1の設定");
         },
         0},
        {"another layout", [](WindowDriver& d) { d.choose(0, L"簡易"); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Adds a stored code 29 with flag 1 on pad 0's first row, so the layout change has
        // something to clear.
        SetupStand stand(L"cfgoff", settingsWithPadOne() + "inputPad0Button0=29\r\ninputPad0Button0Flag=1\r\n");
        std::vector<std::wstring> shown;
        bool rowEnabled = true;
        WindowDriver driver(CLASS_NAME);
        driver.waitFor(TITLE).selectTab(L"コントローラ").click(L"設定", 1).waitFor(L"コントローラ1の設定");
        c.steps(driver);
        driver.then([&] {
            shown = {editText(driver, 0), editText(driver, 1)};
            // The first row's button of the current layout must be disabled while the pad has no
            // device.
            HWND row = WindowDriver::control(driver.innermost(), c.layout ? L"決定*" : L"上*");
            rowEnabled = row && IsWindowEnabled(row);
            return true;
        });
        driver.click(L"OK").waitFor(TITLE).then([&] {
            // The main window's first EDIT must read なし after OK as well.
            shown.push_back(editText(driver, 0));
            return true;
        });
        driver.click(L"キャンセル");
        runShown(stand, driver);
        EXPECT_EQ(shown, (std::vector<std::wstring>{L"なし", L"なし", L"なし"}));
        EXPECT_FALSE(rowEnabled);
        EXPECT_EQ(stand.input.padEnable[0], 0u);
        EXPECT_EQ(stand.input.padLayout[0], c.layout);
        // The stored code is checked only for the layout change, which clears it.
        if (c.layout) {
            EXPECT_EQ(stand.input.padButtons[0][0], 0u);
        }
    }
}

TEST(ZurConfigPadWindow, CancelDiscardsConfirmedCapturesAndOkClearsRowsPastTheLayout)
{
    for (bool ok : {false, true}) {
        SCOPED_TRACE(ok ? "OK" : "キャンセル");
        SetupStand stand(L"cfgcancel", settingsWithPadOne());
        WindowDriver driver(CLASS_NAME);
        driver.waitFor(TITLE).selectTab(L"コントローラ").click(L"設定", 1).waitFor(L"コントローラ1の設定");
        driver.then([&] {
            // The working copy past the layout's six buttons (the loaded setting
            // never has such rows; a damaged copy might).
            auto* record =
                reinterpret_cast<ZurMswConfigCreate*>(GetWindowLongPtrW(driver.innermost(), GWLP_USERDATA));
            auto* setup = static_cast<ZurMswControllerSetup*>(record->state);
            setup->work.padButtons[0][12] = 9;
            setup->work.padFlags[0][12] = 1;
            return true;
        });
        driver.click(L"攻撃*").waitFor(L"ボタンの設定");
        waitReads(driver, stand.padOne, 1);
        driver.then([&] {
            // Button index 7 gives row 攻撃* (index 4) the code 29 + 7 = 36.
            stand.padOne.setButton(7, true);
            return true;
        });
        waitReads(driver, stand.padOne, 1);
        // Confirms the capture, then leaves the pad dialog with OK or キャンセル depending on the case.
        driver.click(L"OK").waitFor(L"コントローラ1の設定").click(ok ? L"OK" : L"キャンセル").waitFor(TITLE);
        driver.click(L"キャンセル");
        runShown(stand, driver);
        // キャンセル drops the confirmed capture, so the row keeps its loaded 0.
        EXPECT_EQ(stand.input.padButtons[0][4], ok ? 36u : 0u);
        // OK clears the code past the layout and keeps its flag word.
        EXPECT_EQ(stand.input.padButtons[0][12], 0u);
        // The flag word at row 12 reaches stand.input only through OK.
        EXPECT_EQ(stand.input.padFlags[0][12], ok ? 1u : 0u);
    }
}

}  // namespace
