/*
 * Tests Config, which handles the start-up: it parses the lounge command line, reads the game
 * version from "ver" beside the program, runs the "sys/config" script that describes the setup
 * window, checks for Direct3D, a usable chip and DirectInput, and reads fixed-size records from
 * the lounge pipe. ConfigTest swaps the setup run for recordSetup, which copies what it is handed
 * into the global `seen` and returns `setupAnswer`. It also points the platform's Direct3D and
 * DirectInput pointers at FakeDirect3D and FakeDirectInput objects; a few tests put the platform's
 * own setup run back. SetUp makes a scratch folder the program folder, so each test writes its own
 * "ver". TearDown restores every swapped pointer before removing the per-user application folder.
 * LoungePipeTest passes the two handles of a real anonymous pipe on the command line.
 */
#include "app/Config.h"

#include <cstring>
#include <string>
#include <vector>

#include <windows.h>

#include "base/LExceptGame.h"
#include "tests/support/VrchArchive.h"
#include "platform/zurArchive.h"
#include "platform/zurDirectX.h"
#include "platform/zurFile.h"
#include "platform/zurReport.h"
#include "ScriptTestUtil.h"
#include "tests/support/FakeDirect3D.h"
#include "tests/support/FakeDirectInput.h"
#include "tests/support/ScriptCompile.h"
#include "tests/support/WindowDriver.h"

namespace qvtest {
namespace {

// What the setup window was handed, copied while it ran.
struct SetupSeen {
    // Holds one button of a layout; key holds the button's defaultKey.
    struct Button {
        std::wstring name;
        uint32_t flags;
        uint32_t key;
    };
    struct Layout {
        std::wstring name;
        std::vector<Button> buttons;
    };
    // Counts setup runs. Tests expect 0 to show that init stopped before the window would have
    // come up.
    int calls = 0;
    // Stays -1 until the setup runs, so a run with show 0 can be told apart from no run at all.
    int show = -1;
    uint16_t icon = 0;
    std::wstring title;
    std::wstring information;
    std::vector<ZurDisplayMode> modes;
    uint32_t minTextureSize = 0;
    bool hasVideo = false;
    bool hasInput = false;
    std::vector<Layout> layouts;
    uint32_t padCount = 0;
};

// These are globals because recordSetup is a plain function pointer with no context. SetUp resets
// all three for each test.
SetupSeen seen;
ZurResult setupAnswer = ZUR_OK;
bool storedSettingsUsable = true;  // the stand-in marks the video setting valid

// Stands in for the setup window: records the description, takes "stored
// settings" that name a usable adapter, and answers as the user would.
ZurResult recordSetup(const ZurMswConfigInfo* info, int show)
{
    ++seen.calls;
    seen.show = show;
    seen.icon = info->icon;
    seen.title = info->title;
    seen.information = info->information;
    // Copies the range [modes, modes + modeCount); a count of zero gives an empty vector.
    seen.modes.assign(info->modes, info->modes + info->modeCount);
    seen.minTextureSize = info->minTextureSize;
    seen.hasVideo = info->video != nullptr;
    seen.hasInput = info->input != nullptr;
    seen.layouts.clear();
    for (uint32_t l = 0; l < info->layoutCount; ++l) {
        // Copies the name and the buttons of each layout into owned strings, so nothing points
        // into the description after the call.
        SetupSeen::Layout layout{info->layouts[l].name, {}};
        for (uint32_t b = 0; b < info->layouts[l].buttonCount; ++b) {
            const ZurKeyLayoutButton& button = info->layouts[l].buttons[b];
            layout.buttons.push_back({button.name, button.flags, button.defaultKey});
        }
        seen.layouts.push_back(layout);
    }
    seen.padCount = info->padCount;
    // Without ZUR_VIDEO_VALID, init reports that no usable graphics chip was found; the chip case
    // of StartNeedsDirect3DAUsableChipAndDirectInput clears this flag to get there.
    if (storedSettingsUsable && info->video)
        info->video->flags |= ZUR_VIDEO_VALID;
    return setupAnswer;
}

class ConfigTest : public ScriptTest {
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        seen = SetupSeen();
        setupAnswer = ZUR_OK;
        storedSettingsUsable = true;
        // The previous run is kept so that TearDown can restore it.
        previousRun_ = configseam::SetSetupRun(recordSetup);
        useProgramFolder();
        zurFileSetAppDir(appDir_.c_str());
        // 2048 is above the minimum texture size of 1024 that the setup description carries.
        // UnattendedSetupRefusesAChipWithSmallTextures drops it to 512, which lies below.
        adapter_.caps.MaxTextureWidth = adapter_.caps.MaxTextureHeight = 2048;
        direct3d_.adapters.push_back(adapter_);
        // Both platform pointers are saved here and restored first in TearDown.
        previousDirect3D_ = zurMswDirect3D;
        previousDirectInput_ = zurMswDirectInput;
        zurMswDirect3D = &direct3d_;
        zurMswDirectInput = &directInput_;
    }
    void TearDown() override
    {
        zurMswDirect3D = previousDirect3D_;
        zurMswDirectInput = previousDirectInput_;
        configseam::SetSetupRun(previousRun_);
        // The code under test may have changed or cleared the folder name;
        // without it the token names the whole per-user folder.
        zurFileSetAppDir(appDir_.c_str());
        // The scratch is removed while the folder name is set again, so that only this test's
        // folder is removed.
        removeScratch(L"//<localappdata>/");
        // The folder name is cleared only after the removal.
        zurFileSetAppDir(nullptr);
        // Unmounts every archive and gives the program its own folder back.
        zurFileExit();
        zurFileInit();
        ScriptTest::TearDown();
    }

    // The start reads "ver" from the program folder: here a scratch folder,
    // never the folder of the test program, whose "ver" the build wrote. It
    // is named without its "<tmp>" token, which the application folder name
    // would move.
    void useProgramFolder()
    {
        // The internal name is worked out once and reused whenever restartFiles sets the folder
        // again.
        if (programDir_.empty()) {
            const std::wstring native = nativeOf(program_.path());
            // The first call, with no buffer, gives the length; the +1 leaves room for the
            // terminator that the second call writes.
            std::vector<wchar_t> internal(zurPathToInternal(nullptr, 0, native.c_str()) + 1);
            zurPathToInternal(internal.data(), uint32_t(internal.size()), native.c_str());
            programDir_ = internal.data();
        }
        // This must follow every zurFileInit, because init gives the program its own folder back.
        _zurFileSetProgramDir(programDir_.c_str());
    }
    // Unmounts every archive; the program folder stays the scratch one.
    void restartFiles()
    {
        // Dropping the mounts lets the next mountConfigScript mount a fresh system.dat without the
        // script mounted before it.
        zurFileExit();
        zurFileInit();
        useProgramFolder();
    }
    std::wstring verPath() const { return std::wstring(zurFileProgramDir()) + L"ver"; }
    void writeVer(const std::string& bytes) { writeNative(verPath(), bytes); }
    void mountConfigScript(const wchar_t* source)
    {
        // The script is compiled under the name "sys/config" and stored as "sys/config.cnut",
        // where init looks for it.
        Bytes compiled = CompileScript(source, L"sys/config");
        ASSERT_FALSE(compiled.empty());
        std::wstring archive = scratch_.write(L"system.dat", vrchArchive({{L"sys/config.cnut", compiled}}));
        ASSERT_EQ(zurArchiveMount(archive.c_str()), ZUR_OK);
    }

    ScratchDir scratch_{L"app-config"};
    ScratchDir program_{L"app-config-program"};
    std::wstring programDir_;
    FakeAdapter adapter_;
    FakeDirect3D direct3d_;
    FakeDirectInput directInput_;

private:
    configseam::SetupRun previousRun_ = nullptr;
    // The process id in the name keeps parallel test runs out of each other's application folder.
    const std::wstring appDir_ = L"qv-app-config-" + std::to_wstring(GetCurrentProcessId());
    IDirect3D9* previousDirect3D_ = nullptr;
    IDirectInput8W* previousDirectInput_ = nullptr;
};

TEST_F(ConfigTest, StartsWithNothingKnown)
{
    Config config;
    EXPECT_FALSE(config.loungeGame);
    EXPECT_EQ(config.loungePipe, 0u);
    EXPECT_EQ(config.loungePipe2, 0u);
    // All bits set marks a version not read yet, since 0 could be a real version.
    EXPECT_EQ(config.gameVersion, 0xFFFFFFFFu);
    EXPECT_EQ(config.title[0], L'\0');
    EXPECT_EQ(config.video.flags, 0u);
    EXPECT_EQ(config.input.keyLayout, 0u);
    EXPECT_EQ(config.resourceScale, 1);
}

TEST_F(ConfigTest, CommandLineNamesALoungeGameAndItsPipes)
{
    struct Case {
        const char* name;
        const wchar_t* text;
        bool goesOn;
        bool lounge;
        uint32_t pipe, pipe2;
    };
    // Numbers follow C prefix rules: 0x1A4 and 0644 both give 420. goesOn is false when a handle
    // is missing or zero. Handles wider than 32 bits keep their low bits, so 0x100000005 gives 5.
    // An '=' with the value after it is skipped, whether the sign is ASCII or full-width.
    const Case cases[] = {
        {"hexadecimal and decimal", L"--lounge 0x1A4 420", true, true, 420, 420},
        {"octal", L"--lounge 0644 12", true, true, 420, 12},
        {"one handle only", L"--lounge 12", false, true, 12, 0},
        {"no handle", L"--lounge", false, true, 0, 0},
        {"a zero handle", L"--lounge 0 5", false, true, 0, 5},
        // The system passes the program path first, so the first token is it.
        {"program path first", L"\"C:\\Games\\game_sse2.exe\" --lounge 1 2", true, false, 0, 1},
        {"another spelling", L"--LOUNGE 1 2", true, false, 1, 2},
        {"blanks around", L"   --lounge\t 7   8  ", true, true, 7, 8},
        {"'=' takes a value that is dropped", L"--lounge=x 5 = 99 7", true, true, 5, 7},
        {"full-width equals", L"--lounge 3 \xFF1D 99 4", true, true, 3, 4},
        {"handles keep their low 32 bits", L"--lounge 0x100000005 6", true, true, 5, 6},
        {"nothing at all", L"", true, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Config config;
        // The return value says whether the start can go on.
        EXPECT_EQ(config.readCommandLine(c.text), c.goesOn);
        EXPECT_EQ(config.loungeGame, c.lounge);
        EXPECT_EQ(config.loungePipe, c.pipe);
        EXPECT_EQ(config.loungePipe2, c.pipe2);
    }
}

TEST_F(ConfigTest, LoungeStartWithoutBothHandlesStopsBeforeAnythingIsRead)
{
    // No "ver" exists: reading it would be an error report.
    Config config;
    // A result of 1 ends the start quietly. The lounge check comes before "ver" is read, so no
    // report appears even though the file is missing.
    EXPECT_EQ(config.init(L"--lounge 12"), 1);
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(seen.calls, 0);
}

TEST_F(ConfigTest, VersionComesFromTheFileBesideTheProgram)
{
    // The version is read big-endian: the bytes 00 00 01 02 give 0x0102, which is 258.
    writeVer(std::string("\0\0\x01\x02", 4));
    // The script sees the version that was read, so the header reads "version 258".
    mountConfigScript(L"confSetLogHeader(\"version \" + globalGetGameVersion());");
    Config config;
    EXPECT_EQ(config.init(L"--lounge 5 6"), 0);
    EXPECT_EQ(config.gameVersion, 258u);
    EXPECT_EQ(texts(ZUR_REPORT_MESSAGE), std::vector<std::wstring>{L"Message: [Config::init] game version is \"258\""});
    EXPECT_EQ(seen.information, L"version 258");
}

TEST_F(ConfigTest, AMissingOrShortVersionFileEndsTheGame)
{
    struct Case {
        const char* name;
        bool onDisk;
        std::string bytes;
        bool inArchive;
        const wchar_t* error;
    };
    // Three bytes are one short of a 32-bit read. A copy of "ver" that exists only in a mounted
    // archive is not found either, so the file must lie on disk beside the program.
    const Case cases[] = {
        {"missing", false, "", false, L"Error: [File::create] \"ver\"を開けません。"},
        {"three bytes", true, std::string("\0\x01\x02", 3), false,
         L"Error: [File::readU32] ファイル操作でエラーが発生しました。"},
        {"only in an archive", false, "", true, L"Error: [File::create] \"ver\"を開けません。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reports.clear();
        // Each case deletes the file first, so the case before it leaves nothing behind.
        DeleteFileW(nativeOf(verPath()).c_str());
        if (c.onDisk)
            writeVer(c.bytes);
        if (c.inArchive) {
            std::wstring archive = scratch_.write(L"ver.dat", vrchArchive({{L"ver", bytesOf(std::string("\0\0\0\1", 4))}}));
            ASSERT_EQ(zurArchiveMount(archive.c_str()), ZUR_OK);
            // This confirms the archive copy is visible to the file layer, so the failure shows
            // that init reads only the file on disk.
            ASSERT_EQ(zurFileExists(L"ver"), ZUR_OK);
        }
        Config config;
        EXPECT_GAME_ERROR(config.init(L"--lounge 5 6"), c.error);
        EXPECT_EQ(seen.calls, 0);
    }
}

TEST_F(ConfigTest, ConfigurationScriptDescribesTheSetup)
{
    writeVer(std::string("\0\0\0\x07", 4));
    // The title and the button names are cut to 15 characters and layout names to 31. Number
    // arguments are truncated, so 0.9 selects layout 0 and 5.7 becomes flags 5.
    mountConfigScript(
        L"confSetGameTitle(\"ABCDEFGHIJKLMNOPQRST\");\n"
        L"confSetLogHeader(\"header\");\n"
        L"confSetInputType(0, \"Standard\");\n"
        L"confAddInputButton(0, \"Up\", 2, 200);\n"
        L"confAddInputButton(0.9, \"PunchPunchPunchPunch\", 5.7, 30);\n"  // floats are truncated
        L"confSetInputType(2, \"Arcade layout with a long name here\");\n"
        L"confAddInputButton(2, \"Start\", 1, 28);\n"
        L"confSetInputPadCount(2);\n");
    Config config;
    // A command line without "--lounge" is an ordinary start.
    ASSERT_EQ(config.init(L"\"C:\\game.exe\""), 0);
    EXPECT_EQ(seen.show, 1);  // an ordinary start shows the window
    // The 20 letters of the title are cut to the first 15.
    EXPECT_EQ(std::wstring(config.title), L"ABCDEFGHIJKLMNO");
    EXPECT_EQ(seen.title, L"ABCDEFGHIJKLMNO");
    EXPECT_EQ(seen.information, L"header");
    // Layouts 0 and 2 are named, so layout 1 goes along with an empty name.
    ASSERT_EQ(seen.layouts.size(), 3u);
    EXPECT_EQ(seen.layouts[0].name, L"Standard");
    ASSERT_EQ(seen.layouts[0].buttons.size(), 2u);
    EXPECT_EQ(seen.layouts[0].buttons[0].name, L"Up");
    EXPECT_EQ(seen.layouts[0].buttons[0].flags, 2u);
    EXPECT_EQ(seen.layouts[0].buttons[0].key, 200u);
    EXPECT_EQ(seen.layouts[0].buttons[1].name, L"PunchPunchPunch");
    EXPECT_EQ(seen.layouts[0].buttons[1].flags, 5u);
    EXPECT_EQ(seen.layouts[0].buttons[1].key, 30u);
    EXPECT_EQ(seen.layouts[1].name, L"");
    EXPECT_TRUE(seen.layouts[1].buttons.empty());
    // Cut to 31 characters; the trailing blank is kept.
    EXPECT_EQ(seen.layouts[2].name, L"Arcade layout with a long name ");
    ASSERT_EQ(seen.layouts[2].buttons.size(), 1u);
    EXPECT_EQ(seen.layouts[2].buttons[0].name, L"Start");
    EXPECT_EQ(seen.padCount, 2u);
}

TEST_F(ConfigTest, SetupDescriptionCarriesTheFixedParts)
{
    writeVer(std::string("\0\0\0\x07", 4));
    Config config;
    ASSERT_EQ(config.init(L"--lounge 5 6"), 0);
    EXPECT_EQ(seen.icon, 105);
    EXPECT_EQ(seen.minTextureSize, 1024u);
    EXPECT_TRUE(seen.hasVideo);
    EXPECT_TRUE(seen.hasInput);
    // There are three colour indices. Indices 0 and 1 have five sizes and index 2 lacks 1280x1024,
    // which makes 14 modes. The two smallest sizes carry flag 1.
    const ZurDisplayMode expected[] = {
        {0, 1280, 960, 0}, {0, 1280, 1024, 0}, {0, 1024, 768, 0}, {0, 800, 600, 1}, {0, 640, 480, 1},
        {1, 1280, 960, 0}, {1, 1280, 1024, 0}, {1, 1024, 768, 0}, {1, 800, 600, 1}, {1, 640, 480, 1},
        {2, 1280, 960, 0}, {2, 1024, 768, 0},  {2, 800, 600, 1},  {2, 640, 480, 1},
    };
    ASSERT_EQ(seen.modes.size(), 14u);
    for (size_t i = 0; i < seen.modes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen.modes[i].colorIndex, expected[i].colorIndex);
        EXPECT_EQ(seen.modes[i].width, expected[i].width);
        EXPECT_EQ(seen.modes[i].height, expected[i].height);
        EXPECT_EQ(seen.modes[i].flag, expected[i].flag);
    }
    // Without "sys/config" the start goes on: no title, no layouts, no pads,
    // and nothing reported but the version.
    EXPECT_EQ(seen.title, L"");
    EXPECT_EQ(seen.information, L"");
    EXPECT_TRUE(seen.layouts.empty());
    EXPECT_EQ(seen.padCount, 0u);
    // The one report is the game version message.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].kind, ZUR_REPORT_MESSAGE);
}

TEST_F(ConfigTest, ConfigurationNativesRefuseWhatTheSetupCannotHold)
{
    writeVer(std::string("\0\0\0\x07", 4));
    struct Case {
        const wchar_t* source;
        const wchar_t* error;
    };
    // Layout indices must lie in 0 to 3, each layout holds at most 16 buttons (the loop adds a
    // 17th), and the pad count must lie in 0 to 4.
    const Case cases[] = {
        {L"confSetInputType(4, \"x\");", L"[] Script Error: layout index out of range(4)"},
        {L"confSetInputType(-1, \"x\");", L"[] Script Error: layout index out of range(-1)"},
        {L"confAddInputButton(4, \"x\", 0, 0);", L"[] Script Error: layout index out of range(4)"},
        {L"for (local i = 0; i < 17; i++) confAddInputButton(1, \"b\" + i, 0, i);",
         L"[] Script Error: too many buttons in layout(1)"},
        {L"confSetInputPadCount(5);", L"[] Script Error: pad count out of range(5)"},
        {L"confSetInputPadCount(-1);", L"[] Script Error: pad count out of range(-1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.source)));
        // Unmounts the previous case's script before the new one is mounted.
        restartFiles();
        mountConfigScript(c.source);
        Config config;
        EXPECT_GAME_ERROR(config.init(L"--lounge 5 6"), c.error);
        // Each refusal ends init before the setup is run.
        EXPECT_EQ(seen.calls, 0);
    }
    // Sixteen buttons and four pads fit.
    restartFiles();
    // The upper limits exactly: layout 3, sixteen buttons and four pads are accepted.
    mountConfigScript(
        L"confSetInputType(3, \"full\");\n"
        L"for (local i = 0; i < 16; i++) confAddInputButton(3, \"b\" + i, 0, i);\n"
        L"confSetInputPadCount(4);\n");
    Config config;
    ASSERT_EQ(config.init(L"--lounge 5 6"), 0);
    ASSERT_EQ(seen.layouts.size(), 4u);
    EXPECT_EQ(seen.layouts[3].buttons.size(), 16u);
    EXPECT_EQ(seen.layouts[3].buttons[15].name, L"b15");
    EXPECT_EQ(seen.padCount, 4u);
}

TEST_F(ConfigTest, SetupAnswerDecidesTheStart)
{
    writeVer(std::string("\0\0\0\x07", 4));
    struct Case {
        const char* name;
        const wchar_t* commandLine;
        ZurResult answer;
        int show;
        int32_t result;
    };
    // A lounge start runs the setup with show 0 and an ordinary start with show 1. Any answer
    // other than ZUR_OK returns 1 without an error report.
    const Case cases[] = {
        {"lounge start, unattended", L"--lounge 5 6", ZUR_OK, 0, 0},
        {"ordinary start", L"game.exe", ZUR_OK, 1, 0},
        {"window cancelled", L"game.exe", ZUR_E_IO, 1, 1},
        {"window not creatable", L"game.exe", ZUR_E_CREATE, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reports.clear();
        setupAnswer = c.answer;
        Config config;
        EXPECT_EQ(config.init(c.commandLine), c.result);
        EXPECT_EQ(seen.show, c.show);
        EXPECT_EQ(texts(ZUR_REPORT_ERROR).size(), 0u);
    }
}

TEST_F(ConfigTest, StartNeedsDirect3DAUsableChipAndDirectInput)
{
    writeVer(std::string("\0\0\0\x07", 4));
    struct Case {
        const char* name;
        bool direct3d, usable, directInput;
        const wchar_t* error;
    };
    // Checked in this order: the first missing piece is the one reported.
    const Case cases[] = {
        {"no Direct3D", false, false, false, L"Error: [Config::init] Direct3D9がインストールされていません。"},
        {"no usable chip", true, false, false, L"Error: [Config::init] 有効なグラフィックチップが見つかりません。"},
        {"no DirectInput", true, true, false, L"Error: [Config::init] DirectInput8がインストールされていません。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A null pointer stands for a component that is not installed.
        zurMswDirect3D = c.direct3d ? &direct3d_ : nullptr;
        zurMswDirectInput = c.directInput ? &directInput_ : nullptr;
        // Clearing this keeps ZUR_VIDEO_VALID off, which gives the chip error.
        storedSettingsUsable = c.usable;
        Config config;
        EXPECT_GAME_ERROR(config.init(L"--lounge 5 6"), c.error);
    }
}

TEST_F(ConfigTest, UnattendedSetupRefusesAChipWithSmallTextures)
{
    // The platform's own setup run, on an adapter whose largest texture is
    // 512 pixels: no mode of it is usable.
    configseam::SetSetupRun(nullptr);
    _zurMswConfigInit();
    // 512 lies below the minimum texture size of 1024, so no mode of the adapter is usable.
    direct3d_.adapters[0].caps.MaxTextureWidth = direct3d_.adapters[0].caps.MaxTextureHeight = 512;
    writeVer(std::string("\0\0\0\x07", 4));
    Config config;
    EXPECT_GAME_ERROR(config.init(L"--lounge 5 6"), L"Error: [Config::init] 有効なグラフィックチップが見つかりません。");
    _zurMswConfigExit();
}

// The platform's own setup window, run by the start-up configuration.
TEST_F(ConfigTest, RealSetupWindowDecidesTheStart)
{
    struct Case {
        const char* name;
        const wchar_t* commandLine;
        bool directInput;
        int32_t result;           // -1: the start ends with `error`
        const wchar_t* box;       // the start of the one box shown, or null
        const wchar_t* error;
    };
    const Case cases[] = {
        {"lounge start, never shown", L"--lounge 5 6", true, 0, nullptr, nullptr},
        {"ordinary start, cancelled", L"game.exe", true, 1, nullptr, nullptr},
        {"no DirectInput", L"--lounge 5 6", false, -1, L"使用可能なDirectInput8が見つかりません。",
         L"Error: [Config::init] DirectInput8がインストールされていません。"},
    };
    writeVer(std::string("\0\0\0\x07", 4));
    // The settings file lies in the application folder; the lounge start
    // writes it, so the last case finds stored settings to load.
    zurDirCreate(L"//<localappdata>/");
    configseam::SetSetupRun(nullptr);
    _zurMswConfigInit();
    // static so that the captureless lambda can reach it, which lets the lambda convert to the
    // function pointer that zurSetMessageBox takes.
    static std::vector<std::wstring> boxes;
    ZurMessageBoxFunc previousBox =
        zurSetMessageBox([](void*, const wchar_t* text, const wchar_t*, uint32_t) { boxes.push_back(text); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        reports.clear();
        zurMswDirectInput = c.directInput ? &directInput_ : nullptr;
        // Each case gets its own driver for the setup window class. It records whether a window
        // came up, then clicks its cancel button.
        WindowDriver driver(L"ZURVO_MSW_CONFIG_CLASS");
        int shown = 0;
        driver
            .then([&] {
                shown = driver.innermost() != nullptr;
                return shown != 0;
            })
            .click(L"キャンセル");
        // The driver runs alongside init and is stopped once init has returned, so no driver
        // outlives its case.
        driver.start();
        Config config;
        if (c.result < 0) {
            EXPECT_GAME_ERROR(config.init(c.commandLine), c.error);
        } else {
            EXPECT_EQ(config.init(c.commandLine), c.result);
            EXPECT_EQ(texts(ZUR_REPORT_ERROR).size(), 0u);
        }
        driver.stop();
        // Only the ordinary start shows the window (and the driver cancels it).
        EXPECT_EQ(shown, c.commandLine[0] != L'-');
        ASSERT_EQ(boxes.size(), c.box ? 1u : 0u);
        if (c.box) {
            // rfind with position 0 matches only at the start, so this checks that the box text
            // begins with the expected text.
            EXPECT_EQ(boxes[0].rfind(c.box, 0), 0u);
        }
    }
    zurSetMessageBox(previousBox);
    _zurMswConfigExit();
}

// ---- lounge records -------------------------------------------------------------------------

class LoungePipeTest : public ScriptTest {
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        // The 4096-byte buffer holds more than the one record plus ten bytes that any test sends.
        ASSERT_TRUE(CreatePipe(&read_, &write_, nullptr, 4096));
        // The handles travel as decimal numbers, the way a lounge would pass them.
        std::wstring line = L"--lounge " + std::to_wstring(reinterpret_cast<uintptr_t>(read_)) + L" " +
                            std::to_wstring(reinterpret_cast<uintptr_t>(write_));
        ASSERT_TRUE(config_.readCommandLine(line.c_str()));
    }
    void TearDown() override
    {
        // AFailingPipeEndsTheGame closes the writing end itself and sets it to null.
        if (write_)
            CloseHandle(write_);
        CloseHandle(read_);
        ScriptTest::TearDown();
    }
    void send(const Bytes& bytes)
    {
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(write_, bytes.data(), DWORD(bytes.size()), &written, nullptr));
        ASSERT_EQ(written, bytes.size());
    }

    Config config_;
    HANDLE read_ = nullptr;
    HANDLE write_ = nullptr;
};

Bytes recordBytes(size_t from, size_t to)
{
    Bytes b;
    for (size_t i = from; i < to; ++i)
        b.push_back(uint8_t(i * 7 + 1));
    return b;
}

TEST_F(LoungePipeTest, OnlyWholeRecordsAreTaken)
{
    // The extra byte after the record shows that a read writes no more than kLoungeRecordSize
    // bytes.
    uint8_t record[Config::kLoungeRecordSize + 1] = {};
    record[Config::kLoungeRecordSize] = 0xAB;  // beyond the record: never written
    EXPECT_FALSE(config_.readLoungeData(record));
    // 271 bytes are one short of the 272-byte record.
    send(recordBytes(0, 271));
    EXPECT_FALSE(config_.readLoungeData(record));
    EXPECT_FALSE(config_.readLoungeData(record));  // nothing was consumed
    // Eleven more bytes arrive: the first completes the record, and ten are left over.
    send(recordBytes(271, 272 + 10));
    ASSERT_TRUE(config_.readLoungeData(record));
    EXPECT_EQ(Bytes(record, record + Config::kLoungeRecordSize), recordBytes(0, 272));
    EXPECT_EQ(record[Config::kLoungeRecordSize], 0xAB);
    EXPECT_FALSE(config_.readLoungeData(record));  // ten bytes of the next one wait
    EXPECT_TRUE(reports.empty());
}

TEST_F(LoungePipeTest, NoLoungeGameReadsNothing)
{
    send(recordBytes(0, 272));
    Config ordinary;
    uint8_t record[Config::kLoungeRecordSize] = {};
    // A Config without a lounge game never touches the pipe, so the record is still there for
    // config_.
    EXPECT_FALSE(ordinary.readLoungeData(record));
    EXPECT_TRUE(config_.readLoungeData(record));  // still there for the lounge reader
}

TEST_F(LoungePipeTest, AFailingPipeEndsTheGame)
{
    // With the writing end gone and nothing left, the pipe is broken.
    CloseHandle(write_);
    write_ = nullptr;
    uint8_t record[Config::kLoungeRecordSize] = {};
    EXPECT_GAME_ERROR(config_.readLoungeData(record), L"Error: [Config::readLoungeData] ラウンジとの通信エラー");
}

TEST_F(LoungePipeTest, AHandleThatIsNoPipeIsNeverRead)
{
    // A file the process has open, holding more than a record.
    ScratchDir scratch(L"app-lounge");
    std::wstring path = scratch.write(L"other.bin", recordBytes(0, 600));
    HANDLE file = CreateFileW(nativeOf(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    Config config;
    std::wstring line = L"--lounge " + std::to_wstring(reinterpret_cast<uintptr_t>(file)) + L" 1";
    ASSERT_TRUE(config.readCommandLine(line.c_str()));
    uint8_t record[Config::kLoungeRecordSize] = {};
    EXPECT_GAME_ERROR(config.readLoungeData(record), L"Error: [Config::readLoungeData] ラウンジとの通信エラー");
    // The file pointer is still at 0, which shows the handle was rejected before any read.
    EXPECT_EQ(SetFilePointer(file, 0, nullptr, FILE_CURRENT), 0u);  // not a byte was read
    CloseHandle(file);
}

}  // namespace
}  // namespace qvtest
