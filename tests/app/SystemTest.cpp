/*
 * Tests the System class in four parts. The first part loads and writes its parameter file, which
 * holds big-endian counts, integers and 16-bit texts; writes go through a ".new" side file, and
 * damaged input must be rejected before any large allocation. The second part maps a video adapter
 * number to the 3D library's adapter table. The third part runs a full start-up over fake Direct3D
 * and DirectInput devices, and the fourth runs network games over a connected loopback socket pair
 * with a lounge pipe. Fixtures stack: each SetUp calls its base first, and each TearDown undoes
 * its own state before calling its base's.
 */
#include "app/System.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/Net.h"
#include "base/LExceptGame.h"
#include "base/l3dMessage.h"
#include "graphics3d/L3DDevice.h"
#include "tests/support/VrchArchive.h"
#include "platform/zurFile.h"
#include "platform/zurReport.h"
#include "ScriptTestUtil.h"
#include "tests/support/AllocationWatch.h"
#include "tests/support/ByteBuilder.h"
#include "tests/support/FakeDirect3D.h"
#include "tests/support/FakeDirectInput.h"
#include "app/AppMain.h"
#include "app/BgmPlayer.h"
#include "app/Config.h"
#include "app/InputMapper.h"
#include "tests/support/SystemSetup.h"
#include "app/NetConfig.h"
#include "base/lfm.h"
#include "platform/zurButton.h"
#include "platform/zurConfig.h"
#include "platform/zurDirectX.h"
#include "platform/zurFrame.h"
#include "platform/zurSocket.h"
#include "platform/zurWindow.h"
#include "tests/support/PortLock.h"

namespace qvtest {
namespace {

// Big-endian parameter file bytes: the integers, then the texts.
std::string parameterFile(const std::vector<int32_t>& integers, const std::vector<std::wstring>& texts)
{
    std::string out;
    // Writes v most significant byte first, so 0x01020304 becomes the bytes 01 02 03 04.
    auto u32 = [&](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<char>(v >> shift));
    };
    // The integer count comes first, so a file with no integers and no texts is two zero counts, 8
    // bytes in all.
    u32(static_cast<uint32_t>(integers.size()));
    for (int32_t v : integers)
        u32(static_cast<uint32_t>(v));
    u32(static_cast<uint32_t>(texts.size()));
    for (const std::wstring& t : texts) {
        // A text's length counts characters, not bytes, and each character takes two bytes, high
        // byte first. For example, L"ab" becomes 00 00 00 02 00 61 00 62.
        u32(static_cast<uint32_t>(t.size()));
        for (wchar_t c : t) {
            out.push_back(static_cast<char>(c >> 8));
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

// Copies the public integers vector, so comparisons see the whole array the System holds.
std::vector<int32_t> integersOf(const System& s)
{
    return s.integers;
}

// Reads the texts back one at a time through stringCount and stringParameter.
std::vector<std::wstring> textsOf(const System& s)
{
    std::vector<std::wstring> out;
    for (uint32_t i = 0; i < s.stringCount(); ++i)
        out.push_back(s.stringParameter(i));
    return out;
}

class ParameterFileTest : public ScriptTest {
protected:
    void TearDown() override
    {
        // Drops any write-fault hook a failing test left installed, so that later tests write
        // normally.
        systemseam::SetWriteFault(nullptr);
        ScriptTest::TearDown();
    }
    // Replaces the test's parameter file with exactly these bytes and returns its path.
    std::wstring file(const std::string& bytes)
    {
        writeNative(path, bytes);
        return path;
    }

    ScratchDir dir{L"prm"};
    // Members are built in declaration order, so dir exists before its path is used here.
    std::wstring path = dir.path() + L"game.prm";
    System system;
};

TEST_F(ParameterFileTest, LoadsAndWritesBackTheSameBytes)
{
    struct Case {
        const char* name;
        std::vector<int32_t> integers;
        std::vector<std::wstring> texts;
    };
    // The cases cover both int32 extremes, an empty text between others and a non-ASCII text,
    // which needs the full 16 bits of each character.
    const Case cases[] = {
        {"nothing: 8 bytes", {}, {}},
        {"integers and texts", {1, -2, 0x7FFFFFFF, INT32_MIN}, {L"first", L"", L"ゲーム"}},
        {"an empty text is length 0", {}, {L""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        System loaded;
        std::string bytes = parameterFile(c.integers, c.texts);
        loaded.loadParameterFile(file(bytes).c_str());
        EXPECT_EQ(integersOf(loaded), c.integers);
        EXPECT_EQ(textsOf(loaded), c.texts);
        // Puts a short unrelated file in place first, so the check below shows the write replaced
        // the file completely.
        writeNative(path, "old");
        loaded.writeParameterFile(path.c_str());
        EXPECT_EQ(readNative(path), bytes);
        // The side file the write goes through must be expected to read as empty once the write is
        // done.
        EXPECT_EQ(readNative(path + L".new"), "") << "the new file was left beside";
    }
    // Pins the empty layout: 4 bytes for the integer count plus 4 for the text count.
    EXPECT_EQ(parameterFile({}, {}).size(), 8u);
}

TEST_F(ParameterFileTest, TextEndsAtItsFirstNullCharacter)
{
    // The explicit length 5 is needed; built from the pointer alone, the wstring would stop at the
    // null and never test the loader.
    system.loadParameterFile(file(parameterFile({}, {std::wstring(L"ab\0cd", 5), L"x"})).c_str());
    EXPECT_EQ(textsOf(system), (std::vector<std::wstring>{L"ab", L"x"}));
    // Writing back gives the shortened text a length of 2, so the file differs from the one that
    // was loaded.
    system.writeParameterFile(path.c_str());
    EXPECT_EQ(readNative(path), parameterFile({}, {L"ab", L"x"}));
}

TEST_F(ParameterFileTest, CountsOnlyGrow)
{
    system.setIntegerParameterCount(3);
    for (uint32_t i = 0; i < 3; ++i)
        system.integers[i] = int32_t(i) + 7;
    // Growing from 3 to 5 keeps 7, 8 and 9 and fills the two new entries with zero.
    system.setIntegerParameterCount(5);
    EXPECT_EQ(integersOf(system), (std::vector<int32_t>{7, 8, 9, 0, 0}));
    // Asking for fewer entries is ignored, so the count stays 5.
    system.setIntegerParameterCount(2);
    EXPECT_EQ(system.integerCount(), 5u);

    system.setStringParameterCount(1);
    system.setStringParameter(0, L"kept");
    system.setStringParameterCount(3);
    system.setStringParameterCount(0);
    EXPECT_EQ(textsOf(system), (std::vector<std::wstring>{L"kept", L"", L""}));
}

// An absent file is not an error: loading leaves no integers and adds exactly one message report.
TEST_F(ParameterFileTest, MissingFileIsOnlyAMessage)
{
    system.loadParameterFile(path.c_str());
    EXPECT_EQ(system.integerCount(), 0u);
    EXPECT_EQ(texts(ZUR_REPORT_MESSAGE),
              std::vector<std::wstring>{L"Message: [System::init] parameter file \"" + path + L"\" isn't exist"});
}

TEST_F(ParameterFileTest, DamagedFilesAreFatalBeforeAnythingIsMade)
{
    std::string good = parameterFile({5, 6}, {L"abc"});
    struct Case {
        const char* name;
        std::string bytes;
        const wchar_t* step;
    };
    // Each case names the read step expected to fail. "cut in the integers" keeps 9 bytes: the
    // count, the 5 and one byte of the 6. "count beyond" claims 0x40000000 integers in a 12-byte
    // file. "no text count" stops after the count and two integers, at byte 12. "text length of
    // 2^31" sets the first text's length, at offset 8, to 0x80000000.
    const Case cases[] = {
        {"empty", "", L"File::readU32"},
        {"cut in the integers", good.substr(0, 9), L"File::readI32"},
        {"count beyond a 12-byte file", parameterFile({0}, {}).replace(0, 4, std::string("\x40\0\0\0", 4)),
         L"File::readI32"},
        {"no text count", good.substr(0, 12), L"File::readU32"},
        {"text count beyond the file", parameterFile({}, {}).replace(4, 4, std::string("\x10\0\0\0", 4)),
         L"File::readString"},
        {"text length beyond the file", good.substr(0, good.size() - 1), L"File::readString"},
        {"text length of 2^31", parameterFile({}, {L"a"}).replace(8, 4, std::string("\x80\0\0\0", 4)),
         L"File::readString"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the reports so lastError shows this case's error and not the previous one's.
        reports.clear();
        System loaded;
        file(c.bytes);
        {
            // The watch covers only the load, so it measures what the loader allocated from the
            // counts it read.
            AllocationWatch watch;
            EXPECT_THROW(loaded.loadParameterFile(path.c_str()), LExceptGame);
            EXPECT_LT(watch.Largest(), 4096u) << "allocated for a count the file cannot hold";
        }
        EXPECT_EQ(lastError(), std::wstring(L"Error: [") + c.step + L"] ファイル操作でエラーが発生しました。");
        // Not initialised: the exit step leaves the damaged file alone.
        loaded.saveParameterFile();
        // The damaged file must still hold its original bytes after the exit step.
        EXPECT_EQ(readNative(path), c.bytes);
    }
}

const char* failingStep = nullptr;
// Used as the write-fault hook: true only for the step named in failingStep. failingStep must be
// set before the hook is installed, because strcmp needs two valid strings.
bool failAt(const char* step)
{
    return std::strcmp(step, failingStep) == 0;
}

TEST_F(ParameterFileTest, FailedSaveKeepsThePreviousFile)
{
    system.setIntegerParameterCount(2);
    system.setStringParameterCount(1);
    system.setStringParameter(0, L"new");
    // Makes each write step fail in turn, from the first write through to the final replace.
    const char* steps[] = {"File::writeU32", "File::writeI32", "File::writeString", "File::flush", "File::replace"};
    for (const char* step : steps) {
        SCOPED_TRACE(step);
        std::string previous = parameterFile({1}, {L"old"});
        // Puts a known previous file in place for each step, so a partial write would show as a
        // difference.
        writeNative(path, previous);
        failingStep = step;
        systemseam::SetWriteFault(failAt);
        EXPECT_THROW(system.writeParameterFile(path.c_str()), LExceptGame);
        // Removes the hook before checking, so the final write after the loop succeeds.
        systemseam::SetWriteFault(nullptr);
        EXPECT_EQ(lastError(), std::wstring(L"Error: [") + std::wstring(step, step + std::strlen(step)) +
                                   L"] ファイル操作でエラーが発生しました。");
        EXPECT_EQ(readNative(path), previous);
        EXPECT_EQ(readNative(path + L".new"), "") << "the new file was left beside";
    }
    system.writeParameterFile(path.c_str());
    // Both integers were never set and read as zero, and the one text is "new".
    EXPECT_EQ(readNative(path), parameterFile({0, 0}, {L"new"}));
}

TEST_F(ParameterFileTest, LivesInTheLocalApplicationDataFolder)
{
    // With no app folder set, the path falls back to the local application data folder.
    zurFileSetAppDir(nullptr);
    // Holds a path of up to 260 characters plus its terminator.
    wchar_t where[261];
    System::parameterFilePath(where);
    std::wstring name(where);
    // The 17 characters are "//", the 14-character "<localappdata>" and the closing "/".
    EXPECT_EQ(name.substr(0, 17), L"//<localappdata>/");
    EXPECT_EQ(name.substr(name.size() - 4), L".prm");
}

// ---- adapters --------------------------------------------------------------------------------------

class AdapterTest : public ScriptTest {
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        // Sends the 3D library's message boxes to the log instead of showing them, and keeps the
        // previous function so TearDown can restore it.
        previousBox = l3dSetBoxFunction(l3dBoxToLog);
    }
    void TearDown() override
    {
        // Restores the box function and releases the adapter table, then Direct3D, then the
        // library, undoing SetUp and l3dInit.
        l3dSetBoxFunction(previousBox);
        l3dReleaseAdapterTable();
        l3dReleaseDirect3D();
        l3dTerm();
        ScriptTest::TearDown();
    }
    FakeDirect3D fake{Direct3DCreate9(D3D_SDK_VERSION)};
    L3dBoxFunction previousBox = nullptr;
};

// Physical adapters are 0 (caps fail, so left out of the table), 1 and 2. Ordinals 1 and 2 map to
// table entries 0 and 1 even though their GUIDs match. Ordinal 0 has no entry, ordinal 3 does not
// exist, and both throw.
TEST_F(AdapterTest, IdenticalCardsMapInOrderPastUnusableOnes)
{
    const GUID same = {0x11, 0x22, 0x33, {1, 2, 3, 4, 5, 6, 7, 8}};
    // Differs from same only in its first field, so the unusable adapter cannot be confused with
    // the cards.
    const GUID other = {0x99, 0x22, 0x33, {1, 2, 3, 4, 5, 6, 7, 8}};
    ASSERT_TRUE(fake.Ready());
    FakeAdapter card = fake.adapters[0];
    card.identifier = FakeAdapter::Identifier("card", same);
    FakeAdapter unusable = card;
    unusable.identifier = FakeAdapter::Identifier("unusable", other);
    unusable.capsFail = true;
    fake.adapters = {unusable, card, card};
    l3dInit(&fake);
    ASSERT_EQ(l3dGetAdapterTable()->count, 2u);

    EXPECT_EQ(System::findAdapter(1), 0u);
    EXPECT_EQ(System::findAdapter(2), 1u);
    for (uint32_t ordinal : {0u, 3u}) {
        SCOPED_TRACE(ordinal);
        EXPECT_THROW(System::findAdapter(ordinal), LExceptGame);
        EXPECT_EQ(lastError(), L"Error: [System::init] 内部エラー(MSW->QV 3D変換 0)");
    }
}

// ---- init ----------------------------------------------------------------------------------------

GUID padGuid(uint32_t n)
{
    // Gives each pad number its own GUID by varying only the first field.
    return GUID{0xfeed0200u + n, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
}

// The whole start of the System over stand-ins: two identical cards, a
// keyboard and the pads the test attaches, settings and parameter file in a
// folder of the test's own.
class SystemInitTest : public AdapterTest {
protected:
    void SetUp() override
    {
        AdapterTest::SetUp();
        _zurMswWindowInit();
        // The folder name includes the process id, so concurrent test processes do not share
        // settings or parameter files.
        appDir = L"qv-system-" + std::to_wstring(GetCurrentProcessId());
        zurFileSetAppDir(appDir.c_str());
        RegisterGamePacks();
        // Replaces the global DirectInput with the fake. TearDown puts the saved one back.
        previousDirectInput = zurMswDirectInput;
        zurMswDirectInput = &directInput;
        directInput.keyboard = &keyboard;
        // Binds each of the four input slots to pad GUID n, enables it and sets its first button
        // to 29, so a slot gets a device only when its pad is attached.
        for (uint32_t n = 0; n < 4; ++n) {
            pads[n].instance.guidInstance = padGuid(n);
            GUID guid = padGuid(n);
            std::memcpy(input.padInstance[n], &guid, sizeof guid);
            input.padEnable[n] = 1;
            input.padButtons[n][0] = 29;
        }
        video.flags = 1;
        video.colorIndex = 2;
        video.width = 640;
        video.height = 480;
    }
    void TearDown() override
    {
        // Destroys the System while the fake DirectInput and the packs still exist, because it may
        // hold devices from both.
        system.reset();
        zurMswDirectInput = previousDirectInput;
        lfmReleasePacks();
        wchar_t settings[261];
        zurPathAppDataFile(settings, L"ini");
        std::wstring folder(settings);
        // Deletes the whole folder holding the settings file, which is everything up to the last
        // '/' in its path.
        removeScratch(folder.substr(0, folder.rfind(L'/') + 1));
        zurFileSetAppDir(nullptr);
        AdapterTest::TearDown();
    }
    // Writes the settings file at the path the System reads its ini from.
    void settings(const std::string& text)
    {
        wchar_t path[261];
        zurPathAppDataFile(path, L"ini");
        writeNative(path, text);
    }
    void start()
    {
        // Each call builds a fresh System, so a test can start several times in a row.
        system.reset(new System());
        system->initWith(L"system test", &video, &input);
    }

    std::wstring appDir;
    std::unique_ptr<System> system;
    ZurVideoSetting video = {};
    ZurInputSetting input = {};
    FakeDirectInput directInput;
    FakeInputDevice keyboard{256};
    FakeInputDevice pads[4] = {FakeInputDevice(80), FakeInputDevice(80), FakeInputDevice(80), FakeInputDevice(80)};
    IDirectInput8W* previousDirectInput = nullptr;
};

// Two identical cards with adapter 1 must give the second card. Only pads 0 and 2 are attached, so
// only slots 0 and 2 get a device. The settings mute the music, and because there is no parameter
// file, the last message says so.
TEST_F(SystemInitTest, SecondOfTwoIdenticalCardsPadsAndMutedMusic)
{
    const GUID same = {0x11, 0x22, 0x33, {1, 2, 3, 4, 5, 6, 7, 8}};
    ASSERT_TRUE(fake.Ready());
    FakeAdapter card = fake.adapters[0];
    card.identifier = FakeAdapter::Identifier("card", same);
    fake.adapters = {card, card};
    l3dInit(&fake);
    video.adapter = 1;
    directInput.pads = {&pads[0], &pads[2]};
    settings("[debug]\r\nbgmMute=TRUE\r\n");

    start();
    EXPECT_TRUE(system->flags & System::kInitialised);
    EXPECT_EQ(system->device.adapterIndex, 1u);
    ASSERT_NE(system->window, nullptr);
    EXPECT_TRUE(system->device.windowed);
    for (uint32_t slot = 0; slot < System::kSlots; ++slot) {
        SCOPED_TRACE(slot);
        bool wanted = slot == 0 || slot == 2;
        ASSERT_EQ(system->slots[slot] != nullptr, wanted);
        if (wanted) {
            EXPECT_EQ(system->slots[slot]->doubleWindow, 20u);
            EXPECT_EQ(system->slots[slot]->quickLimit, 10u);
        }
    }
    ASSERT_NE(system->bgm, nullptr);
    EXPECT_TRUE(system->bgm->muted());
    ASSERT_FALSE(system->renderer.IsEmpty());
    EXPECT_EQ(system->volumes[0], 1.0f);
    ASSERT_FALSE(texts(ZUR_REPORT_MESSAGE).empty());
    EXPECT_NE(texts(ZUR_REPORT_MESSAGE).back().find(L"isn't exist"), std::wstring::npos);
}

TEST_F(SystemInitTest, MusicPlaysUnlessTheSettingsSayTrue)
{
    // Only "tRuE" should mute: muting matches true in any letter case, while the empty value,
    // "false" and "1" leave the music playing.
    const char* values[] = {"", "false", "1", "tRuE"};
    l3dInit(&fake);
    for (const char* value : values) {
        SCOPED_TRACE(value);
        settings(std::string("[debug]\r\nbgmMute=") + value + "\r\n");
        start();
        ASSERT_NE(system->bgm, nullptr);
        EXPECT_EQ(system->bgm->muted(), std::strcmp(value, "tRuE") == 0);
        // Destroys this case's System before the next start.
        system.reset();
    }
}

// The added adapter fails its caps check, so ordinal 1 has no table entry. start throws, yet
// system is already set, so the flag check can still read it.
TEST_F(SystemInitTest, AnAdapterWithoutATableEntryIsFatal)
{
    FakeAdapter unusable = fake.adapters[0];
    unusable.identifier = FakeAdapter::Identifier("unusable", GUID{0x77, 0, 0, {0}});
    unusable.capsFail = true;
    fake.adapters.push_back(unusable);
    l3dInit(&fake);
    video.adapter = 1;
    EXPECT_THROW(start(), LExceptGame);
    EXPECT_EQ(lastError(), L"Error: [System::init] 内部エラー(MSW->QV 3D変換 0)");
    EXPECT_FALSE(system->flags & System::kInitialised);
}

// ---- network game --------------------------------------------------------------------------------

// The lounge's pipe: records written to one end, the game's Config reading
// the other as a lounge start names it.
struct Lounge {
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    Config config;
    Lounge()
    {
        // Both ends of the pipe are passed to Config as decimal handle numbers, read end first, as
        // a lounge would pass them on the command line.
        CreatePipe(&read, &write, nullptr, 4096);
        std::wstring line = L"--lounge " + std::to_wstring(reinterpret_cast<uintptr_t>(read)) + L" " +
                            std::to_wstring(reinterpret_cast<uintptr_t>(write));
        config.readCommandLine(line.c_str());
    }
    ~Lounge()
    {
        CloseHandle(read);
        CloseHandle(write);
    }
    void send(uint32_t type)
    {
        // A record of the fixed lounge size, with its type in the first 4 bytes in native byte
        // order and every other byte set to 0x5A.
        std::vector<uint8_t> record(Config::kLoungeRecordSize, 0x5A);
        std::memcpy(record.data(), &type, 4);
        DWORD written = 0;
        WriteFile(write, record.data(), DWORD(record.size()), &written, nullptr);
    }
};

// Each call of this clock is 100 s later than the last: a transfer that
// waits gives up after a few attempts instead of blocking the test.
uint32_t hurriedNow = 0;
uint32_t hurriedClock()
{
    // The counter is global and only grows, so it keeps rising across test cases.
    return hurriedNow += 100000;
}

// A System of a network game over a connected loopback pair, as the
// connection set-up leaves it: the host's side or the joiner's.
class SystemNetTest : public SystemInitTest {
protected:
    void SetUp() override
    {
        SystemInitTest::SetUp();
        // Checks a free port was found before any socket is opened.
        ASSERT_NE(port.number(), 0) << "no free port";
        zurSocketInit();
        ASSERT_TRUE(pair.connect());
        l3dInit(&fake);
        // All four pads are attached, so any missing slot in a network game comes from the mode,
        // not from the input.
        directInput.pads = {&pads[0], &pads[1], &pads[2], &pads[3]};
    }
    void TearDown() override
    {
        // Restores the real clock before the System is destroyed.
        zurTimerSetClock(nullptr);
        system.reset();
        pair.close();
        zurSocketExit();
        SystemInitTest::TearDown();
    }
    void startAs(int32_t mode, uint32_t latency = 17)
    {
        // Builds the state the connection set-up would leave: the mode, the socket of the chosen
        // side, the latency and zero for the rest.
        NetConfigState state = {mode, mode == kNetHost ? pair.host : pair.joiner, latency, 0.0f, 0.0f, 0};
        system.reset(new System());
        system->initWith(L"system test", &video, &input, &state);
        // Switches to the lounge's Config only after initWith, so update reads quit records from
        // the test's pipe.
        system->config = &lounge.config;
    }

    OwnNetPort port;
    LoopbackPair pair;
    Lounge lounge;
};

TEST_F(SystemNetTest, NetworkGamesPlayTheLockstepsTwoPads)
{
    struct Case {
        int32_t mode;
        int32_t syncId;  // -1: no lockstep object
        bool slots[System::kSlots];
    };
    // A local game has no lockstep object and fills all four slots. Host and joiner get lockstep
    // ids 0 and 1 and fill only slots 0 and 1.
    const Case cases[] = {
        {kNetLocal, -1, {true, true, true, true}},
        {kNetHost, 0, {true, true, false, false}},
        {kNetJoin, 1, {true, true, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        startAs(c.mode);
        ASSERT_TRUE(system->flags & System::kInitialised);
        ASSERT_EQ(system->net != nullptr, c.syncId >= 0);
        ZurInputSource source;
        // A network game plays pad 0 only: the other machine's player is
        // the second.
        EXPECT_EQ(system->inputMapper->getPlayerDevice(1, &source), c.syncId < 0);
        if (system->net) {
            EXPECT_EQ(system->net->getSyncId(), c.syncId);
            EXPECT_EQ(system->net->getDelay(), 2);  // 17 ms at 60 fps
        }
        for (uint32_t slot = 0; slot < System::kSlots; ++slot) {
            SCOPED_TRACE(slot);
            ASSERT_EQ(system->slots[slot] != nullptr, c.slots[slot]);
            if (!system->slots[slot])
                continue;
            EXPECT_EQ(system->slots[slot]->doubleWindow, 20u);
            EXPECT_EQ(system->slots[slot]->quickLimit, 10u);
            if (system->net) {
                ZurInputSource pad;
                ASSERT_TRUE(system->net->getPad(&pad, slot));
                // In a network game each slot reads its input from the lockstep's pad for that
                // slot, not from a device directly.
                EXPECT_EQ(system->slots[slot]->source.context, pad.context);
                EXPECT_EQ(pad.value(pad.context, 0), 0.0f) << "nothing is pressed before start";
            }
        }
        system.reset();
    }
}

TEST_F(SystemNetTest, OnlyALoungeQuitRecordEndsANetworkGame)
{
    startAs(kNetJoin);
    // A joiner ignores the window's close request. Lounge records of types 1 and 7 do not end the
    // game either; only type 0 does.
    system->window->closeRequested = true;
    system->update();
    EXPECT_FALSE(system->flags & System::kQuit) << "the window's close request is not read";
    lounge.send(1);
    lounge.send(7);
    system->update();
    EXPECT_FALSE(system->flags & System::kQuit);
    lounge.send(0);
    system->update();
    EXPECT_TRUE(system->flags & System::kQuit);

    // A local game ends on the close request.
    startAs(kNetLocal);
    system->window->closeRequested = true;
    system->update();
    EXPECT_TRUE(system->flags & System::kQuit);
}

TEST_F(SystemNetTest, ALoungeQuitEndsATransferThatWaitsForThePeer)
{
    struct Case {
        const char* name;
        std::function<void(System&)> wait;
        int32_t error;  // of the connection set-up; 0: not asked
    };
    const Case cases[] = {
        // The joiner greets, then waits for the host's answer.
        {"lockstep greeting", [](System& s) { s.net->hello(); }, 0},
        {"lockstep seed", [](System& s) { s.net->exchangeSeed(); }, 0},
        {"connection set-up", [](System& s) {
             if (!netPumpMessages(&s, 0))
                 throw LExceptGame();
         }, 1},
    };
    // The hurried clock makes every timed wait give up after a few attempts, so a missed quit
    // shows as a stall error instead of a hang.
    zurTimerSetClock(hurriedClock);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startAs(kNetJoin);
        // The quit record is already in the pipe before the wait begins, so the wait must notice
        // it while polling.
        lounge.send(0);
        EXPECT_THROW(c.wait(*system), LExceptGame);
        EXPECT_TRUE(system->flags & System::kQuit) << "ended by the lounge, not by a stall";
        if (c.error) {
            EXPECT_EQ(netConfigState().error, c.error);
        }
        system.reset();
        // Bytes of this case must not reach the next.
        pair.close();
        ASSERT_TRUE(pair.connect());
    }
}

}  // namespace
}  // namespace qvtest
