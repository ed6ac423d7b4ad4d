#include "app/System.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "app/LExceptGame.h"
#include "FileTestUtil.h"
#include "graphics3d/l3dMessage.h"
#include "platform/zurFile.h"
#include "platform/zurReport.h"
#include "ScriptTestUtil.h"
#include "tests/support/AllocationWatch.h"
#include "tests/support/ByteBuilder.h"
#include "tests/support/FakeDirect3D.h"

namespace qvtest {
namespace {

// Big-endian parameter file bytes: the integers, then the texts.
std::string parameterFile(const std::vector<int32_t>& integers, const std::vector<std::wstring>& texts)
{
    std::string out;
    auto u32 = [&](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<char>(v >> shift));
    };
    u32(static_cast<uint32_t>(integers.size()));
    for (int32_t v : integers)
        u32(static_cast<uint32_t>(v));
    u32(static_cast<uint32_t>(texts.size()));
    for (const std::wstring& t : texts) {
        u32(static_cast<uint32_t>(t.size()));
        for (wchar_t c : t) {
            out.push_back(static_cast<char>(c >> 8));
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

std::vector<int32_t> integersOf(const System& s)
{
    return std::vector<int32_t>(s.integers, s.integers + s.integerCount);
}

std::vector<std::wstring> textsOf(const System& s)
{
    std::vector<std::wstring> out;
    for (uint32_t i = 0; i < s.stringCount; ++i)
        out.push_back(s.stringParameter(i));
    return out;
}

class ParameterFileTest : public ScriptTest {
protected:
    void TearDown() override
    {
        systemseam::SetWriteFault(nullptr);
        ScriptTest::TearDown();
    }
    std::wstring file(const std::string& bytes)
    {
        writeNative(path, bytes);
        return path;
    }

    ScratchDir dir{L"prm"};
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
        writeNative(path, "old");
        loaded.writeParameterFile(path.c_str());
        EXPECT_EQ(readNative(path), bytes);
        EXPECT_EQ(readNative(path + L".new"), "") << "the new file was left beside";
    }
    EXPECT_EQ(parameterFile({}, {}).size(), 8u);
}

TEST_F(ParameterFileTest, TextEndsAtItsFirstNullCharacter)
{
    system.loadParameterFile(file(parameterFile({}, {std::wstring(L"ab\0cd", 5), L"x"})).c_str());
    EXPECT_EQ(textsOf(system), (std::vector<std::wstring>{L"ab", L"x"}));
    system.writeParameterFile(path.c_str());
    EXPECT_EQ(readNative(path), parameterFile({}, {L"ab", L"x"}));
}

TEST_F(ParameterFileTest, CountsOnlyGrow)
{
    system.setIntegerParameterCount(3);
    for (uint32_t i = 0; i < 3; ++i)
        system.integers[i] = int32_t(i) + 7;
    system.setIntegerParameterCount(5);
    EXPECT_EQ(integersOf(system), (std::vector<int32_t>{7, 8, 9, 0, 0}));
    system.setIntegerParameterCount(2);
    EXPECT_EQ(system.integerCount, 5u);

    system.setStringParameterCount(1);
    system.setStringParameter(0, L"kept");
    system.setStringParameterCount(3);
    system.setStringParameterCount(0);
    EXPECT_EQ(textsOf(system), (std::vector<std::wstring>{L"kept", L"", L""}));
}

TEST_F(ParameterFileTest, MissingFileIsOnlyAMessage)
{
    system.loadParameterFile(path.c_str());
    EXPECT_EQ(system.integerCount, 0u);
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
        reports.clear();
        System loaded;
        file(c.bytes);
        {
            AllocationWatch watch;
            EXPECT_THROW(loaded.loadParameterFile(path.c_str()), LExceptGame);
            EXPECT_LT(watch.Largest(), 4096u) << "allocated for a count the file cannot hold";
        }
        EXPECT_EQ(lastError(), std::wstring(L"Error: [") + c.step + L"] ファイル操作でエラーが発生しました。");
        // Not initialised: the exit step leaves the damaged file alone.
        loaded.saveParameterFile();
        EXPECT_EQ(readNative(path), c.bytes);
    }
}

const char* failingStep = nullptr;
bool failAt(const char* step)
{
    return std::strcmp(step, failingStep) == 0;
}

TEST_F(ParameterFileTest, FailedSaveKeepsThePreviousFile)
{
    system.setIntegerParameterCount(2);
    system.setStringParameterCount(1);
    system.setStringParameter(0, L"new");
    const char* steps[] = {"File::writeU32", "File::writeI32", "File::writeString", "File::flush", "File::replace"};
    for (const char* step : steps) {
        SCOPED_TRACE(step);
        std::string previous = parameterFile({1}, {L"old"});
        writeNative(path, previous);
        failingStep = step;
        systemseam::SetWriteFault(failAt);
        EXPECT_THROW(system.writeParameterFile(path.c_str()), LExceptGame);
        systemseam::SetWriteFault(nullptr);
        EXPECT_EQ(lastError(), std::wstring(L"Error: [") + std::wstring(step, step + std::strlen(step)) +
                                   L"] ファイル操作でエラーが発生しました。");
        EXPECT_EQ(readNative(path), previous);
        EXPECT_EQ(readNative(path + L".new"), "") << "the new file was left beside";
    }
    system.writeParameterFile(path.c_str());
    EXPECT_EQ(readNative(path), parameterFile({0, 0}, {L"new"}));
}

TEST_F(ParameterFileTest, LivesInTheLocalApplicationDataFolder)
{
    zurFileSetAppDir(nullptr);
    wchar_t where[261];
    System::parameterFilePath(where);
    std::wstring name(where);
    EXPECT_EQ(name.substr(0, 17), L"//<localappdata>/");
    EXPECT_EQ(name.substr(name.size() - 4), L".prm");
}

// ---- adapters --------------------------------------------------------------------------------------

class AdapterTest : public ScriptTest {
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        previousBox = l3dSetBoxFunction(l3dBoxToLog);
    }
    void TearDown() override
    {
        l3dSetBoxFunction(previousBox);
        l3dReleaseAdapterTable();
        l3dReleaseDirect3D();
        l3dTerm();
        ScriptTest::TearDown();
    }
    FakeDirect3D fake{Direct3DCreate9(D3D_SDK_VERSION)};
    L3dBoxFunction previousBox = nullptr;
};

TEST_F(AdapterTest, IdenticalCardsMapInOrderPastUnusableOnes)
{
    const GUID same = {0x11, 0x22, 0x33, {1, 2, 3, 4, 5, 6, 7, 8}};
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

}  // namespace
}  // namespace qvtest
