/*
 * Tests the pack file override and its helpers. Covered are converting wide pack paths to locale
 * bytes, finding and opening files through mounted archives or on disk, and refusing names that
 * leave the program folder. Also covered are writing and seeking through the data source, bridging
 * writes into the game log, and reading big-endian values with File. The fixture sends l3d message
 * boxes to the log and restores the previous box function in TearDown, after unmounting every
 * archive.
 */
#include "app/LFmZurvo.h"

#include <algorithm>
#include <clocale>
#include <cstring>
#include <string>

#include <windows.h>

#include "app/File.h"
#include "base/LExceptGame.h"
#include "base/l3dMessage.h"
#include "tests/support/VrchArchive.h"
#include "platform/zurArchive.h"
#include "platform/zurFile.h"
#include "platform/zurReport.h"
#include "ScriptTestUtil.h"

namespace qvtest {
namespace {

TEST(PackPath, ANameThatDoesNotFitWholeBecomesEmpty)
{
    // Pack paths are converted with the program's Japanese code page, in
    // which a kana takes two bytes.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    // Stops the test if the Japanese locale is not available, and does so before anything is
    // converted.
    ASSERT_NE(std::setlocale(LC_ALL, "japanese"), nullptr);
    struct Case {
        size_t ascii;  // 'a's before one kana
        bool fits;     // within 128 bytes with the terminator
    };
    // A kana takes two bytes: 125 'a's need 125 + 2 + 1 = 128 bytes and fit, while 126 need 129
    // and do not.
    for (const Case& c : {Case{125, true}, Case{126, false}, Case{127, false}, Case{200, false}}) {
        SCOPED_TRACE(c.ascii);
        const std::wstring name = std::wstring(c.ascii, L'a') + L"\u3042";
        char out[128];
        // Filling with 'X' lets strnlen catch a buffer left without a terminator.
        std::memset(out, 'X', sizeof out);
        EXPECT_EQ(packPathToBytes(out, sizeof out, name.c_str()), c.fits);
        ASSERT_LT(strnlen(out, sizeof out), sizeof out) << "no terminator";
        // A name that does not fit comes back as the empty string, not as a cut prefix.
        EXPECT_EQ(std::strlen(out), c.fits ? c.ascii + 2 : 0);
    }
    // Restores the locale saved above so later tests keep their own.
    std::setlocale(LC_ALL, previous.c_str());
}

class PackZurvoTest : public ScriptTest {
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        // l3dSetBoxFunction returns the function it replaces, which TearDown puts back.
        previousBox = l3dSetBoxFunction(l3dBoxToLog);
    }
    void TearDown() override
    {
        // Unmounts every archive.
        zurFileExit();
        zurFileInit();
        l3dSetBoxFunction(previousBox);
        ScriptTest::TearDown();
    }
    // Opens the name for reading through the override; the file is readable only on success.
    std::string readAll(const char* name)
    {
        zolt::DFile file;
        // The marker text tells a refused name apart from an empty file.
        if (!override.OpenData(file, name, zolt::DFile::kRead))
            return "<not opened>";
        std::string text(static_cast<size_t>(file.GetSize()), '\0');
        // A negative Read result is clamped to zero, so the text ends up empty instead of being
        // resized from a negative count.
        text.resize(std::max(0, file.Read(&text[0], static_cast<int32_t>(text.size()))));
        return text;
    }

    LFmZurvo override;
    ScratchDir scratch{L"app"};
    L3dBoxFunction previousBox = nullptr;
};

TEST_F(PackZurvoTest, FindsArchiveMembersAndDiskFilesByEitherSeparator)
{
    std::wstring archive = scratch.write(L"res.dat", vrchArchive({{L"sys/renderer.csa", bytesOf("shaders")}}));
    ASSERT_EQ(zurArchiveMount(archive.c_str()), ZUR_OK);

    EXPECT_TRUE(override.IsDataExist("sys\\renderer.csa"));
    // Either separator and any letter case find the same member.
    EXPECT_TRUE(override.IsDataExist("SYS/Renderer.csa"));
    EXPECT_FALSE(override.IsDataExist("sys/missing.csa"));
    EXPECT_EQ(readAll("sys\\renderer.csa"), "shaders");
    EXPECT_EQ(readAll("sys/missing.csa"), "<not opened>");
}

TEST_F(PackZurvoTest, RefusesNamesThatLeaveTheProgramFolder)
{
    std::wstring outside = scratch.write(L"secret.txt", bytesOf("outside"));
    char absolute[300];
    // The absolute case uses the scratch file's real path, converted to locale bytes.
    std::wcstombs(absolute, outside.c_str(), sizeof absolute);
    const char* names[] = {
        absolute,                     // an absolute internal path
        "../secret.txt",              // climbs out of the program folder
        "a/../../secret.txt",         // climbs out further down
        "//<tmp>/secret.txt",         // a path token
        "C:/windows/win.ini",         // a drive
        "",                           // nothing at all
    };
    // No name may be found or opened, including the absolute one, which names a file that exists.
    for (const char* name : names) {
        EXPECT_FALSE(override.IsDataExist(name)) << name;
        EXPECT_EQ(readAll(name), "<not opened>") << name;
    }
}

TEST_F(PackZurvoTest, UnsupportedDispositionsAreFatal)
{
    zolt::DFile file;
    // In write mode, open-always alone and create alone each throw; the next test uses both
    // together.
    EXPECT_THROW(override.OpenData(file, "shot.bmp", zolt::DFile::kWrite | zolt::DFile::kOpenAlways), LExceptGame);
    EXPECT_THROW(override.OpenData(file, "shot.bmp", zolt::DFile::kWrite | zolt::DFile::kCreate), LExceptGame);
    // The failed calls leave the file closed.
    EXPECT_FALSE(file.IsOpen());
}

TEST_F(PackZurvoTest, CreateAndTruncateWritesThroughTheDataSource)
{
    // Names are relative to the program folder; a scratch folder beside the
    // test program keeps the two float builds apart.
    std::string name = "qv-app-shot-" + std::to_string(GetCurrentProcessId()) + ".bin";
    const uint32_t flags = zolt::DFile::kWrite | zolt::DFile::kOpenAlways | zolt::DFile::kCreate;
    // The second, shorter text must replace the first one entirely, so opening with these flags
    // truncates the file.
    for (const char* text : {"a longer first text", "short"}) {
        zolt::DFile file;
        ASSERT_TRUE(override.OpenData(file, name.c_str(), flags));
        EXPECT_EQ(file.Write(text, static_cast<int32_t>(std::strlen(text))), static_cast<int32_t>(std::strlen(text)));
        EXPECT_EQ(file.Tell(), static_cast<int32_t>(std::strlen(text)));
        file.Close();
        EXPECT_EQ(readAll(name.c_str()), text);
    }
    std::wstring wide(name.begin(), name.end());
    wchar_t native[1024];
    // The name is relative, so it is made a native absolute path to delete the file the test
    // created.
    zurPathToNativeAbsolute(native, 1024, wide.c_str());
    DeleteFileW(native);
}

TEST_F(PackZurvoTest, DataSourceSeeksFromStartCurrentAndEnd)
{
    std::wstring path = scratch.write(L"digits.txt", bytesOf("0123456789"));
    struct Case {
        int32_t offset;
        int origin;
        char expected;
    };
    // Each case starts after reading eight bytes.
    const Case cases[] = {
        {-4, zolt::DFile::kCurrent, '4'},
        {-4, 3, '4'},  // unknown origins count from the current position
        {2, zolt::DFile::kBegin, '2'},
        {-3, zolt::DFile::kEnd, '7'},
    };
    // Each case opens a fresh source, so the position is 8 again. 8 - 4 reads '4', begin + 2 reads
    // '2', and 10 - 3 from the end reads '7'.
    for (const Case& c : cases) {
        DDataZurvo source;
        source.handle = zurFileOpen(ZUR_FILE_READ, path.c_str(), 0);
        ASSERT_NE(source.handle, nullptr);
        char buffer[8];
        ASSERT_EQ(source.Read(buffer, 8), 8);
        EXPECT_TRUE(source.Seek(c.offset, c.origin));
        char got = 0;
        EXPECT_EQ(source.Read(&got, 1), 1);
        EXPECT_EQ(got, c.expected) << c.offset << " from " << c.origin;
        EXPECT_EQ(source.GetSize(), 10);
    }
}

TEST_F(PackZurvoTest, LogBridgeKeepsTheFirst768BytesOfAWrite)
{
    std::wstring log = scratch.path() + L"game.log";
    // The settings path does not exist, but the log still opens at the given file.
    zurLogOpen(L"Z:\\nonexistent\\settings.ini", log.c_str());
    ASSERT_NE(zurLogGetFile(), nullptr);
    std::string text(1000, '#');
    DDataZurvoLog bridge;
    // Write reports the full 1000 bytes even though fewer are logged.
    EXPECT_EQ(bridge.Write(text.data(), 1000), 1000);
    EXPECT_EQ(bridge.Write("+\n", 2), 2);
    zurLogClose();
    zurSetReportCallback(nullptr);

    Bytes written = scratch.read(L"game.log");
    std::string content(written.begin(), written.end());
    // The log starts with a UTF-8 byte-order mark and keeps 768 of the 1000 '#'. The second
    // write's line end is written as CR LF.
    EXPECT_EQ(content, "\xEF\xBB\xBF" + std::string(768, '#') + "+\r\n");

    // Without a log file nothing is written and nothing fails.
    EXPECT_EQ(bridge.Write(text.data(), 1000), 1000);
    // Reading from the bridge gives 0 bytes.
    EXPECT_EQ(bridge.Read(&text[0], 10), 0);
}

TEST_F(PackZurvoTest, LogBridgeReplacesWhatTheLocaleCannotConvert)
{
    // The locale is Japanese (code page 932), as the platform sets it.
    struct Case {
        const char* name;
        std::string write;
        std::string logged;  // UTF-8, after the byte-order mark
    };
    // U+FFFD, the Unicode replacement character, in UTF-8.
    const std::string replacement = "\xEF\xBF\xBD";
    // The last two cases sit at the 768-byte cut. A two-byte character split by the cut is dropped
    // whole, while a bad byte just before it is still replaced.
    const Case cases[] = {
        {"plain and double-byte text", "a\x82\xA0" "b\n", "a\xE3\x81\x82" "b\r\n"},
        {"a byte no character starts with", "before \xFF after\n", "before " + replacement + " after\r\n"},
        {"a lead byte without its second byte", "x\x81 y\n", "x" + replacement + " y\r\n"},
        {"a pair the code page does not map", "p\x85\x40q\n", "p" + replacement + "@q\r\n"},
        {"a lead byte at the end", "end\x81", "end" + replacement},
        {"half a character at the cut", std::string(767, '#') + "\x82\xA0tail", std::string(767, '#')},
        {"a bad byte just before the cut", std::string(767, '#') + "\xFFtail", std::string(767, '#') + replacement},
    };
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case writes its own log file, so its output can be compared alone.
        std::wstring name = L"bridge" + std::to_wstring(++serial) + L".log";
        zurLogOpen(L"Z:\\nonexistent\\settings.ini", (scratch.path() + name).c_str());
        ASSERT_NE(zurLogGetFile(), nullptr);
        DDataZurvoLog bridge;
        EXPECT_EQ(bridge.Write(c.write.data(), static_cast<int32_t>(c.write.size())),
                  static_cast<int32_t>(c.write.size()));
        zurLogClose();
        Bytes written = scratch.read(name);
        EXPECT_EQ(std::string(written.begin(), written.end()), "\xEF\xBB\xBF" + c.logged);
    }
    zurSetReportCallback(nullptr);
}

TEST_F(PackZurvoTest, FileReadsBigEndianAndReportsShortReads)
{
    // Five bytes: readU32 takes the first four as big-endian, leaving one byte, too few for either
    // read that follows.
    std::wstring path = scratch.write(L"ver", Bytes{0x00, 0x01, 0x02, 0x03, 0xAA});
    File file;
    file.create(path.c_str(), ZUR_FILE_READ, 0);
    EXPECT_EQ(file.readU32(), 0x00010203u);
    unsigned char two[2];
    EXPECT_GAME_ERROR(file.read(two, 2), L"Error: [File::read] ファイル操作でエラーが発生しました。");
    EXPECT_GAME_ERROR(file.readU32(), L"Error: [File::readU32] ファイル操作でエラーが発生しました。");
    file.close();

    std::wstring missing = scratch.path() + L"missing";
    // A file that cannot be opened raises an error naming the full path.
    EXPECT_GAME_ERROR(file.create(missing.c_str(), ZUR_FILE_READ, 0),
                      L"Error: [File::create] \"" + missing + L"\"を開けません。");
}

}  // namespace
}  // namespace qvtest
