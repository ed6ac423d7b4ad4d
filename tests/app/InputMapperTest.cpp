/*
 * Tests how the input mapper merges keyboard and pad objects into a matrix of player slots by
 * buttons. The objects are built over the fake DirectInput, and the mapper fills the matrix either
 * from its default layout or from a compiled mapping script mounted from an archive. SetUp swaps
 * the global DirectInput pointer for the fake and fills one input setting. TearDown destroys the
 * mapper, then the objects, then restores the pointer. Each test calls make with the pads to
 * attach, sets fake device state, calls update, and reads the rows back through button.
 */
#include "app/InputMapper.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/ScriptContext.h"
#include "base/LExceptGame.h"
#include "tests/support/VrchArchive.h"
#include "platform/zurArchive.h"
#include "platform/zurConfig.h"
#include "platform/zurDirectX.h"
#include "platform/zurFile.h"
#include "platform/zurInput.h"
#include "platform/zurReport.h"
#include "ScriptTestUtil.h"
#include "tests/support/FakeDirectInput.h"
#include "tests/support/ScriptCompile.h"

namespace qvtest {
namespace {

void* const WINDOW = reinterpret_cast<void*>(0x1234);  // the stand-ins never look at it
constexpr uint32_t SCAN_A = 0x1E;
// Pad button codes: 29 + b is pad button b; 2 the positive X direction.
constexpr uint32_t PAD_BUTTON0 = 29;
constexpr uint32_t X_POS = 2;
constexpr float HALF_WAY = 0.42857146f;  // an analog X of 500 in -1000 to 1000

GUID padGuid(uint32_t n)
{
    // Each pad index gets its own instance GUID. SetUp writes the same value into the fake device
    // and into the setting's padInstance, so the setting names the instance the fake reports.
    return GUID{0xfeed0100u + n, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
}

// The main window's input objects over the DirectInput stand-ins: the
// keyboard drives button 3 with the A key; pad n's buttons 0 to 2 are its
// buttons 0 to 2 and button 3 is the stick's positive X, read as analog.
class InputMapperTest : public ScriptTest {
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        // Saved so TearDown can put the global back. Tests that call TearDown and SetUp again in a
        // loop rely on each pair saving and restoring in turn.
        previousDirectInput_ = zurMswDirectInput;
        zurMswDirectInput = &directInput_;
        directInput_.keyboard = &keyboard_;
        setting_.keyLayout = 1;
        // Key 3 of layout 1 is the A scan code, which is why the A key drives button 3 of the
        // first row.
        setting_.keys[3] = SCAN_A;
        for (uint32_t n = 0; n < 4; ++n) {
            pads_[n].instance.guidInstance = padGuid(n);
            // Axis 0 spans -1000 to 1000, so setLong(0, 500) is a half-way deflection toward
            // positive X.
            pads_[n].ranges[0] = {-1000, 1000};
            GUID guid = padGuid(n);
            // The GUID is copied byte for byte into the setting's padInstance storage rather than
            // assigned.
            std::memcpy(setting_.padInstance[n], &guid, sizeof guid);
            setting_.padEnable[n] = 1;
            // Every pad gets a different layout number, 2 to 5.
            setting_.padLayout[n] = 2 + n;
            for (uint32_t b = 0; b < 3; ++b)
                setting_.padButtons[n][b] = PAD_BUTTON0 + b;
            setting_.padButtons[n][3] = X_POS;
            setting_.padFlags[n][3] = 1;
        }
    }
    void TearDown() override
    {
        // The mapper was handed pointers into inputs_, so it goes before the objects it reads are
        // destroyed.
        mapper_.reset();
        for (ZurMswInput*& input : inputs_) {
            zurMswInputDestroy(input);
            input = nullptr;
        }
        // Emptying the fake's pad list and the script list lets a following SetUp and make start
        // over, as PlayerSlotsFollowThePads does for each case.
        directInput_.pads.clear();
        list_.clear();
        zurMswDirectInput = previousDirectInput_;
        // Exit and init unmount every archive mountScripts added, so no script from one test is
        // found in the next.
        zurFileExit();
        zurFileInit();
        ScriptTest::TearDown();
    }

    // Attaches the pads named and makes the mapper over the objects.
    InputMapper& make(const std::vector<uint32_t>& pads, bool keyboard = true, bool network = false)
    {
        // The named pads are attached to the fake first. Pads not named stay absent, and their
        // inputs_ entries stay null.
        for (uint32_t n : pads)
            directInput_.pads.push_back(&pads_[n]);
        if (keyboard)
            inputs_[0] = zurMswKeyboardCreate(&setting_, WINDOW);
        for (uint32_t n : pads)
            inputs_[1 + n] = zurMswPadCreate(WINDOW, &setting_, n);
        // &inputs_[1] is passed as the pad array, so pad n is inputs_[1 + n]. Without a keyboard,
        // inputs_[0] is passed as null.
        mapper_.reset(new InputMapper(list_, inputs_[0], &inputs_[1], network));
        reports.clear();  // the objects report their creation
        return *mapper_;
    }
    std::vector<float> row(uint32_t slot)
    {
        std::vector<float> values;
        // Reads all kButtons values of one slot; the tests compare the result with 16-wide
        // vectors.
        for (uint32_t b = 0; b < InputMapper::kButtons; ++b)
            values.push_back(mapper_->button(slot, b));
        return values;
    }
    bool allZero()
    {
        // True only when every slot's row is all zeros, which also covers rows a test does not
        // look at one by one.
        for (uint32_t slot = 0; slot < InputMapper::kSlots; ++slot)
            if (row(slot) != std::vector<float>(InputMapper::kButtons, 0.0f))
                return false;
        return true;
    }
    // Mounts compiled mapping scripts as "input/<name>.cnut".
    void mountScripts(const std::vector<std::pair<std::wstring, std::wstring>>& scripts)
    {
        std::vector<std::pair<std::wstring, Bytes>> members;
        for (const auto& s : scripts) {
            // Each script is compiled under its own name. An empty result fails the assertion and
            // returns from the helper before anything is mounted.
            Bytes compiled = CompileScript(s.second.c_str(), s.first.c_str());
            ASSERT_FALSE(compiled.empty()) << "does not compile: " << testing::PrintToString(s.first);
            members.push_back({L"input/" + s.first + L".cnut", compiled});
        }
        // A counter gives each call its own archive file, so one test can mount twice, as the
        // out-of-range test does for its edge script.
        std::wstring file = L"input" + std::to_wstring(archives_++) + L".dat";
        std::wstring archive = scratch_.write(file, vrchArchive(members));
        ASSERT_EQ(zurArchiveMount(archive.c_str()), ZUR_OK);
    }

    FakeDirectInput directInput_;
    FakeInputDevice keyboard_{256};
    FakeInputDevice pads_[4] = {FakeInputDevice(80), FakeInputDevice(80), FakeInputDevice(80), FakeInputDevice(80)};
    ZurInputSetting setting_ = {};
    ZurMswInput* inputs_[5] = {};  // keyboard, pads 0 to 3
    ScriptContextList list_;
    std::unique_ptr<InputMapper> mapper_;
    ScratchDir scratch_{L"app-input"};
    int archives_ = 0;

private:
    IDirectInput8W* previousDirectInput_ = nullptr;
};

TEST_F(InputMapperTest, KeyboardAndFirstPadShareTheFirstRowAndTheStrongerWins)
{
    make({0, 1});
    struct Case {
        const char* name;
        bool key;
        LONG stick;
        float expected;
    };
    // Keyboard and pad 0 both feed slot 0 button 3, and the larger value is kept. Key plus a
    // half-way stick gives 1.0, the stick alone gives HALF_WAY, and neither gives 0.
    const Case cases[] = {
        {"key and half-way stick", true, 500, 1.0f},
        {"stick alone", false, 500, HALF_WAY},
        {"key alone", true, 0, 1.0f},
        {"neither", false, 0, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The high bit 0x80 marks a pressed key in a DirectInput keyboard state array.
        keyboard_.state[SCAN_A] = c.key ? 0x80 : 0;
        pads_[0].setLong(0, c.stick);
        mapper_->update();
        EXPECT_FLOAT_EQ(mapper_->button(0, 3), c.expected);
        // Pad 1 is attached but untouched, so its row stays zero in every case.
        EXPECT_EQ(row(1), std::vector<float>(16, 0.0f));
    }
}

TEST_F(InputMapperTest, EachPadFillsItsOwnRow)
{
    make({0, 1});
    // Buttons 0 and 2 of pad 1 reach slot 1's buttons 0 and 2 through the PAD_BUTTON0 + b codes in
    // SetUp.
    pads_[1].setButton(0, true);
    pads_[1].setButton(2, true);
    mapper_->update();
    std::vector<float> expected(16, 0.0f);
    expected[0] = expected[2] = 1.0f;
    EXPECT_EQ(row(1), expected);
    EXPECT_EQ(row(0), std::vector<float>(16, 0.0f));
    EXPECT_EQ(row(2), std::vector<float>(16, 0.0f));

    // Every frame starts from nothing.
    pads_[1].setButton(0, false);
    pads_[1].setButton(2, false);
    mapper_->update();
    EXPECT_TRUE(allZero());
}

TEST_F(InputMapperTest, PlayerSlotsFollowThePads)
{
    struct Case {
        const char* name;
        std::vector<uint32_t> pads;
        bool keyboard;
        bool network;
        bool slots[5];
    };
    // slots lists which of slots 0 to 4 get a source. Slot 0 gets one even with no device at all,
    // slot 4 gets one in none of the cases, and a network game leaves only slot 0.
    const Case cases[] = {
        {"pads 0 and 2", {0, 2}, true, false, {true, false, true, false, false}},
        {"no device at all", {}, false, false, {true, false, false, false, false}},
        {"all four pads", {0, 1, 2, 3}, false, false, {true, true, true, true, false}},
        {"network game takes pad 0 only", {0, 1}, true, true, {true, false, false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // make attaches pads and creates objects once per fixture, so each case rebuilds the
        // fixture first.
        TearDown();
        SetUp();
        InputMapper& mapper = make(c.pads, c.keyboard, c.network);
        for (uint32_t slot = 0; slot < 5; ++slot) {
            SCOPED_TRACE(slot);
            ZurInputSource source = {};
            EXPECT_EQ(mapper.getPlayerDevice(slot, &source), c.slots[slot]);
        }
    }
}

TEST_F(InputMapperTest, PlayerSourceReadsTheMatrixRow)
{
    make({0, 2});
    ZurInputSource source = {};
    // Slot 2 has a source because pad 2 is attached, even though pad 1 is not.
    ASSERT_TRUE(mapper_->getPlayerDevice(2, &source));
    pads_[2].setButton(1, true);
    pads_[2].setLong(0, 500);
    mapper_->update();
    // The source reads the mapper's row for slot 2 as filled by the update above.
    source.update(source.context);  // reads nothing of its own
    EXPECT_EQ(source.count(source.context), 16u);
    EXPECT_EQ(source.value(source.context, 1), 1.0f);
    EXPECT_FLOAT_EQ(source.value(source.context, 3), HALF_WAY);
    EXPECT_EQ(source.value(source.context, 15), 0.0f);
    // Flags read 0 for button 3 even though the pad setting marks that button as analog.
    EXPECT_EQ(source.flags(source.context, 3), 0u);
}

TEST_F(InputMapperTest, NetworkGameLeavesTheOtherPadsAlone)
{
    // The third argument makes it a network game. Pad 1's button is held but must not reach row 1.
    make({0, 1}, true, true);
    pads_[0].setButton(0, true);
    pads_[1].setButton(0, true);
    mapper_->update();
    EXPECT_EQ(mapper_->button(0, 0), 1.0f);
    EXPECT_EQ(row(1), std::vector<float>(16, 0.0f));
}

TEST_F(InputMapperTest, MappingScriptFillsTheMatrixItself)
{
    // In init, the script records what the device natives return in found. In work, each frame it
    // stores the keyboard's button 3 in found.key and copies device 2 button 0 to slot 0 button 5,
    // skipping frame 2, then suspends.
    mountScripts({{L"map",
                   L"frame <- 0;\n"
                   L"found <- {};\n"
                   L"function init() {\n"
                   L"  found.keyboard <- inputGetDeviceKeyboard();\n"
                   L"  found.pad0 <- inputGetDevicePad(0);\n"
                   L"  found.pad1 <- inputGetDevicePad(1);\n"
                   L"  found.pad2 <- inputGetDevicePad(2);\n"
                   L"  found.pad4 <- inputGetDevicePad(4);\n"
                   L"  found.padMinus <- inputGetDevicePad(-1);\n"
                   L"  found.keyboardButtons <- inputGetDeviceButtonCount(-1);\n"
                   L"  found.padButtons <- inputGetDeviceButtonCount(2);\n"
                   L"  found.keyboardType <- inputGetDeviceType(0);\n"
                   L"  found.padType <- inputGetDeviceType(2.5);\n"
                   L"}\n"
                   L"function work() {\n"
                   L"  while (true) {\n"
                   L"    frame++;\n"
                   L"    found.key <- inputGetDeviceButtonState(-1, 3);\n"
                   L"    if (frame != 2) inputSetButtonState(0, 5, inputGetDeviceButtonState(2, 0));\n"
                   L"    suspend();\n"
                   L"  }\n"
                   L"}\n"}});
    make({0, 1});
    // Loading runs init at once, so found is filled before the first update.
    mapper_->loadScript(L"input/map");
    ASSERT_NE(mapper_->script(), nullptr);
    // Held values must go before the script's machine does.
    auto found = [&](const wchar_t* key) { return mapper_->script()->getRootTable().get(L"found").getInt(key); };
    // Device 0 is the keyboard and device 1 + n is pad n. The unattached pad 2 and the indexes 4
    // and -1 all give -1.
    EXPECT_EQ(found(L"keyboard"), 0);
    EXPECT_EQ(found(L"pad0"), 1);
    EXPECT_EQ(found(L"pad1"), 2);
    EXPECT_EQ(found(L"pad2"), -1);
    EXPECT_EQ(found(L"pad4"), -1);
    EXPECT_EQ(found(L"padMinus"), -1);
    EXPECT_EQ(found(L"keyboardButtons"), 4);
    EXPECT_EQ(found(L"padButtons"), 4);
    // A device index of 2.5 is accepted and gives the same type as a pad device would.
    EXPECT_EQ(found(L"keyboardType"), 1);
    EXPECT_EQ(found(L"padType"), 3);

    // Pad 1 (device 2) button 0 goes to slot 0 button 5, and nothing else
    // is mapped: the pad's own row stays empty.
    pads_[1].setButton(0, true);
    // The A key is held too, but the script only reads it into found.key and maps it nowhere.
    keyboard_.state[SCAN_A] = 0x80;
    mapper_->update();
    std::vector<float> expected(16, 0.0f);
    expected[5] = 1.0f;
    EXPECT_EQ(row(0), expected);
    EXPECT_EQ(row(1), std::vector<float>(16, 0.0f));
    EXPECT_EQ(mapper_->script()->getRootTable().get(L"found").getFloat(L"key"), 1.0f);  // device -1: the keyboard

    mapper_->update();  // the frame the script sets nothing
    EXPECT_TRUE(allZero());
    // Frame 3 copies the button again; frame counts each update since the script was loaded.
    mapper_->update();
    EXPECT_EQ(mapper_->button(0, 5), 1.0f);
    EXPECT_EQ(mapper_->script()->getRootTable().getInt(L"frame"), 3);

    // The empty name brings the default mapping back.
    mapper_->loadScript(L"");
    EXPECT_EQ(mapper_->script(), nullptr);
    // Unloading also takes the script's context out of the shared list.
    EXPECT_EQ(list_.count(), 0u);
    mapper_->update();
    // The default mapping is back: the held A key fills slot 0 button 3, and pad 1's held button 0
    // fills slot 1 button 0.
    EXPECT_EQ(mapper_->button(0, 3), 1.0f);
    EXPECT_EQ(mapper_->button(1, 0), 1.0f);
    EXPECT_EQ(mapper_->button(0, 5), 0.0f);
    // None of the loads or updates in this test may report an error.
    EXPECT_TRUE(texts(ZUR_REPORT_ERROR).empty());
}

TEST_F(InputMapperTest, MissingMappingScriptLeavesEveryButtonReleased)
{
    make({0});
    // A name with no script behind it still leaves a script in place. It maps nothing, so the held
    // key and pad give all zeros each frame, and nothing is reported.
    mapper_->loadScript(L"input/nothing");
    EXPECT_NE(mapper_->script(), nullptr);
    pads_[0].setButton(0, true);
    keyboard_.state[SCAN_A] = 0x80;
    for (int frame = 0; frame < 3; ++frame) {
        mapper_->update();
        EXPECT_TRUE(allZero());
    }
    EXPECT_TRUE(reports.empty());
}

TEST_F(InputMapperTest, MappingNativesRefuseDevicesButtonsAndSlotsThatDoNotExist)
{
    struct Case {
        const wchar_t* name;
        const wchar_t* source;
        const wchar_t* error;
    };
    // Pads 0 and 1 exist (devices 1 and 2), pads 2 and 3 do not.
    const Case cases[] = {
        {L"deviceAbove", L"inputGetDeviceButtonCount(5);", L"[] Script Error: device out of range(5)"},
        {L"typeAbove", L"inputGetDeviceType(7);", L"[] Script Error: device out of range(7)"},
        {L"missingPad", L"inputGetDeviceButtonState(3, 0);", L"[] Script Error: no such device(3)"},
        {L"missingPadCount", L"inputGetDeviceButtonCount(4);", L"[] Script Error: no such device(4)"},
        {L"buttonAbove", L"inputGetDeviceButtonState(1, 16);", L"[] Script Error: button out of range(16)"},
        {L"buttonBelow", L"inputGetDeviceButtonState(0, -1);", L"[] Script Error: button out of range(-1)"},
        {L"slotAbove", L"inputSetButtonState(4, 0, 1.0);", L"[] Script Error: player slot out of range(4)"},
        {L"slotBelow", L"inputSetButtonState(-1, 0, 1.0);", L"[] Script Error: player slot out of range(-1)"},
        {L"setButtonAbove", L"inputSetButtonState(0, 16, 1.0);", L"[] Script Error: button out of range(16)"},
    };
    // Each case becomes its own script whose init makes one bad call, so loading it raises exactly
    // that error.
    std::vector<std::pair<std::wstring, std::wstring>> scripts;
    for (const Case& c : cases)
        scripts.push_back({c.name, std::wstring(L"function init() { ") + c.source + L" }"});
    // noKeyboard is mounted now, but it is only loaded after the fixture is rebuilt without a
    // keyboard, where device 0 does not exist.
    scripts.push_back({L"noKeyboard", L"function init() { inputGetDeviceButtonState(0, 0); }"});
    mountScripts(scripts);
    make({0, 1});
    // Devices above 4 are out of range, while 3 and 4 are in range but name the unattached pads 2
    // and 3. Buttons must be 0 to 15 and slots 0 to 3.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.name)));
        EXPECT_GAME_ERROR(mapper_->loadScript((std::wstring(L"input/") + c.name).c_str()), c.error);
    }
    // The last button and slot are fine.
    mountScripts({{L"edges", L"function init() { inputSetButtonState(3, 15, 1); inputGetDeviceButtonState(2, 15); }"}});
    // Drops the reports left by the failing loads, so the check below sees only this load.
    reports.clear();
    mapper_->loadScript(L"input/edges");
    EXPECT_TRUE(texts(ZUR_REPORT_ERROR).empty());

    TearDown();
    SetUp();
    mountScripts(scripts);
    // Only pad 0 is attached, and the keyboard is left out, so inputs_[0] is null.
    make({0}, false);
    EXPECT_GAME_ERROR(mapper_->loadScript(L"input/noKeyboard"), L"[] Script Error: no such device(0)");
}

}  // namespace
}  // namespace qvtest
