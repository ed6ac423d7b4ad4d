/*
 * Tests DFile as a whole file and as windows that OpenRange opens over a parent. Each test runs
 * once over a disk file and once over a memory source. The data is a 1000-byte pattern whose bytes
 * follow from their offsets, so each read shows where it landed. A window keeps its own offset,
 * length and position inside the parent and clamps seeks to its bounds. It shares the parent's
 * data, which stays open until the last object using it closes. The other tests cover failed opens
 * and the throw flag, Shift-JIS names and overrides without a name.
 */
#include "base/DFile.h"

#include <string>
#include <vector>

#include <windows.h>

#include <gtest/gtest.h>

#include "base/DString.h"
#include "tests/support/MemorySource.h"

namespace {

using qvtest::MemorySource;
using zolt::DFile;

// Long enough for the windows below, the farthest of which starts at 990.
constexpr int kFileBytes = 1000;

unsigned char PatternByte(int offset)
{
    // Offset 100 gives 703, which is kept as 703 - 512 = 191. Because 7 is odd, any 256
    // consecutive offsets give 256 different bytes.
    return static_cast<unsigned char>(offset * 7 + 3);
}

std::vector<unsigned char> Pattern()
{
    std::vector<unsigned char> bytes(kFileBytes);
    for (int i = 0; i < kFileBytes; ++i)
        bytes[i] = PatternByte(i);
    return bytes;
}

// Every test runs against both kinds of underlying data: a disk file and a
// data source in memory.
enum class Backend { kDisk, kSource };

class DFileTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        // The process id keeps this file apart from other runs of the suite. The folder is the
        // build folder, reached through drive Z:.
        path = "Z:" QV_BINARY_DIR "/dfile_test_" + std::to_string(GetCurrentProcessId()) + ".bin";
        std::vector<unsigned char> bytes = Pattern();
        if (GetParam() == Backend::kDisk) {
            DFile writer;
            // A separate object writes the pattern and closes it, and the file is then reopened
            // for reading and writing. The tested object therefore starts at offset 0 over all
            // 1000 bytes.
            ASSERT_TRUE(writer.Open(DFile::kWrite | DFile::kOpenAlways | DFile::kCreate, path.c_str()));
            ASSERT_EQ(writer.Write(bytes.data(), kFileBytes), kFileBytes);
            ASSERT_TRUE(writer.Close());
            ASSERT_TRUE(file.Open(DFile::kRead | DFile::kWrite, path.c_str()));
        } else {
            source.Create(1);
            // The memory source holds the same pattern, so both backends must give the same
            // answers.
            source->bytes = bytes;
            ASSERT_TRUE(file.OpenOverride(path.c_str(), zolt::DRef<zolt::DDataOverride>(source)));
        }
    }

    void TearDown() override
    {
        file.Close();
        // Deletion comes after Close. For the memory backend no file of this name was made, and
        // the unchecked result lets that pass.
        DeleteFileA(path.c_str());
    }

    // True while some window still holds the disk file open.
    bool DiskFileInUse() const
    {
        // Share mode 0 fails while any other handle is open on the file. A missing file also
        // fails, so it too reads as in use.
        HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return true;
        CloseHandle(h);
        return false;
    }

    std::string path;
    zolt::DRef<MemorySource> source;
    DFile file;
};

TEST_P(DFileTest, BoundedWindowReadsOnlyItsBytes)
{
    DFile window;
    ASSERT_TRUE(window.OpenRange(100, 50, file));
    EXPECT_EQ(window.GetSize(), 50);
    unsigned char buffer[80] = {};
    // The window holds offsets 100 to 149 of the parent, so a request for 80 bytes returns only
    // 50.
    ASSERT_EQ(window.Read(buffer, 80), 50);
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(buffer[i], PatternByte(100 + i)) << "byte " << i;
    EXPECT_EQ(window.Tell(), 50);
    EXPECT_EQ(window.Read(buffer, 1), -1) << "the end of a bounded window is a failure";

    EXPECT_FALSE(window.SetThrow(true));
    EXPECT_THROW(window.Read(buffer, 1), zolt::DExceptFile);
    EXPECT_TRUE(window.Seek(10, DFile::kBegin)) << "the object stays usable after a throw";
    EXPECT_EQ(window.Read(buffer, 1), 1);
    EXPECT_EQ(buffer[0], PatternByte(110));

    ASSERT_TRUE(window.Close());
    EXPECT_EQ(window.GetSize(), -1) << "a closed object keeps no window";
    EXPECT_EQ(window.Read(buffer, 1), -1);
}

TEST_P(DFileTest, UnboundedWindowEndsWithZeroBytes)
{
    DFile window;
    // Length -1 runs to the parent's end: 1000 - 990 = 10 bytes.
    ASSERT_TRUE(window.OpenRange(990, -1, file));
    EXPECT_EQ(window.GetSize(), 10);
    unsigned char buffer[20];
    EXPECT_EQ(window.Read(buffer, 20), 10);
    // At the end of an open-ended window a read returns 0, not the -1 that a bounded window gives.
    EXPECT_EQ(window.Read(buffer, 20), 0);
}

TEST_P(DFileTest, SeeksStayInsideTheWindow)
{
    DFile window;
    ASSERT_TRUE(window.OpenRange(100, 50, file));
    struct Step {
        int32_t offset;
        int origin;
        bool ok;
        int32_t position;
    };
    // The steps run in order, each one from where the last left the position. From 3, -5 from the
    // current position would be -2, so it stays at 0. From 20, 31 would reach 51, so it stays at
    // 50. A failed seek still moves the position to the nearer bound.
    const Step steps[] = {
        {60, DFile::kBegin, false, 50},  // past the end: clamped to the end
        {-10, DFile::kEnd, true, 40},
        {3, DFile::kBegin, true, 3},
        {-5, DFile::kCurrent, false, 0},  // before the start: clamped to the start
        {20, DFile::kCurrent, true, 20},
        {31, DFile::kCurrent, false, 50},
        {1, DFile::kEnd, false, 50},
        {-51, DFile::kEnd, false, 0},
        {-1, DFile::kBegin, false, 0},
        {0, DFile::kEnd, true, 50},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::to_string(s.offset) + " from " + std::to_string(s.origin));
        EXPECT_EQ(window.Seek(s.offset, s.origin), s.ok);
        EXPECT_EQ(window.Tell(), s.position);
    }
    unsigned char byte = 0;
    ASSERT_TRUE(window.Seek(-1, DFile::kEnd));
    ASSERT_EQ(window.Read(&byte, 1), 1);
    EXPECT_EQ(byte, PatternByte(149));

    window.SetThrow(true);
    EXPECT_THROW(window.Seek(51, DFile::kBegin), zolt::DExceptFile);
    EXPECT_EQ(window.Tell(), 50);
}

TEST_P(DFileTest, OpenEndedWindowSeeksFromTheEndOfTheData)
{
    DFile window;
    ASSERT_TRUE(window.OpenRange(100, -1, file));
    EXPECT_TRUE(window.Seek(-10, DFile::kEnd));
    // The window starts at 100 and runs to 1000, so it holds 900 bytes. -10 from the end is 890. 5
    // past the end stays at 900. -950 would be -50, so it stays at 0.
    EXPECT_EQ(window.Tell(), 890);
    EXPECT_FALSE(window.Seek(5, DFile::kEnd));
    EXPECT_EQ(window.Tell(), 900);
    EXPECT_FALSE(window.Seek(-950, DFile::kEnd)) << "the target lies before the window";
    EXPECT_EQ(window.Tell(), 0);
}

TEST_P(DFileTest, TwoWindowsOnOneHandleReadTheirOwnBytes)
{
    DFile first, second;
    ASSERT_TRUE(first.OpenRange(0, 100, file));
    ASSERT_TRUE(second.OpenRange(500, 100, file));
    // Closing the parent leaves both windows working on the shared data. The alternating reads
    // show that each window keeps its own position.
    ASSERT_TRUE(file.Close());
    for (int i = 0; i < 5; ++i) {
        unsigned char a = 0, b = 0;
        ASSERT_EQ(first.Read(&a, 1), 1);
        ASSERT_EQ(second.Read(&b, 1), 1);
        EXPECT_EQ(a, PatternByte(i));
        EXPECT_EQ(b, PatternByte(500 + i));
    }
    ASSERT_TRUE(first.Close());
    // Only a disk file can be probed for an open handle.
    if (GetParam() == Backend::kDisk) {
        EXPECT_TRUE(DiskFileInUse()) << "the second window still holds the handle";
    }
    unsigned char b = 0;
    ASSERT_EQ(second.Read(&b, 1), 1);
    EXPECT_EQ(b, PatternByte(505));
    ASSERT_TRUE(second.Close());
    if (GetParam() == Backend::kDisk) {
        EXPECT_FALSE(DiskFileInUse()) << "the last window closes the handle";
    }
    EXPECT_FALSE(second.Close()) << "closing a closed object fails";
}

TEST_P(DFileTest, WindowsNeverReachPastTheirParent)
{
    DFile window;
    ASSERT_TRUE(window.OpenRange(100, 50, file));
    struct Case {
        const char* name;
        int32_t offset;
        int32_t length;
        bool ok;
        int32_t size;
    };
    // Offsets and lengths are relative to the 50-byte window. 40 + 20 is cut to the 10 bytes left,
    // 10 to the end gives 40, and offset 50 gives an empty window.
    const Case cases[] = {
        {"inside", 10, 20, true, 20},
        {"length cut to the parent", 40, 20, true, 10},
        {"to the end", 10, -1, true, 40},
        {"empty at the end", 50, -1, true, 0},
        {"offset past the end", 51, 1, false, -1},
        {"offset far past the end", 0x7FFFFFF0, -1, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DFile inner;
        EXPECT_EQ(inner.OpenRange(c.offset, c.length, window), c.ok);
        if (c.ok) {
            EXPECT_EQ(inner.GetSize(), c.size);
        }
    }
    DFile beyondFile;
    EXPECT_FALSE(beyondFile.OpenRange(kFileBytes + 1, -1, file)) << "an open-ended parent ends with its data";

    ASSERT_TRUE(window.Seek(20, DFile::kBegin));
    DFile here;
    // With the parent at position 20 and length -1, the new window covers the parent's bytes 20 to
    // 49, which are file offsets 120 to 149.
    ASSERT_TRUE(here.OpenRange(-1, -1, window));
    unsigned char byte = 0;
    ASSERT_EQ(here.Read(&byte, 1), 1);
    EXPECT_EQ(byte, PatternByte(120)) << "offset -1 starts at the parent's position";
    EXPECT_EQ(here.GetSize(), 30);
    EXPECT_FALSE(here.OpenRange(0, 1, window)) << "an open object cannot be opened again";
    // Reopen, unlike OpenRange, accepts an object that is already open and points it at the whole
    // file.
    ASSERT_TRUE(here.Reopen(file));
    EXPECT_EQ(here.GetSize(), kFileBytes);
}

TEST_P(DFileTest, WritesStayInsideTheWindow)
{
    DFile window;
    ASSERT_TRUE(window.OpenRange(200, 4, file));
    const unsigned char data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The 4-byte window takes only the first 4 of the 8 bytes. Once it is full, a further write
    // fails with -1.
    EXPECT_EQ(window.Write(data, 8), 4);
    EXPECT_EQ(window.Write(data, 1), -1);
    ASSERT_TRUE(window.Flush());
    unsigned char back[6] = {};
    // Reading 199 to 204 through the parent checks both neighbours. Bytes 199 and 204 keep the
    // pattern, so nothing spilled outside offsets 200 to 203.
    ASSERT_TRUE(file.Seek(199, DFile::kBegin));
    ASSERT_EQ(file.Read(back, 6), 6);
    EXPECT_EQ(back[0], PatternByte(199));
    EXPECT_EQ(back[1], 1);
    EXPECT_EQ(back[4], 4);
    EXPECT_EQ(back[5], PatternByte(204));
}

TEST_P(DFileTest, NamesAreCut)
{
    std::string longName(300, 'n');
    file.SetName(longName.c_str());
    EXPECT_EQ(std::string(file.GetName()), std::string(263, 'n'));
    DFile window;
    ASSERT_TRUE(window.OpenRange(0, 1, file));
    EXPECT_EQ(std::string(window.GetName()), std::string(263, 'n')) << "windows copy the name";
}

INSTANTIATE_TEST_SUITE_P(Backends, DFileTest, ::testing::Values(Backend::kDisk, Backend::kSource),
                         [](const ::testing::TestParamInfo<Backend>& info) {
                             return info.param == Backend::kDisk ? std::string("Disk") : std::string("Source");
                         });

TEST(DFileOpenTest, FailuresReportAndThrowOnlyWithTheFlag)
{
    DFile file;
    EXPECT_FALSE(file.Open(DFile::kRead, "Z:" QV_BINARY_DIR "/no such file"));
    // A failed open leaves the object closed: its size is -1, reads return -1 and Close returns
    // false.
    EXPECT_EQ(file.GetSize(), -1);
    unsigned char byte;
    EXPECT_EQ(file.Read(&byte, 1), -1);
    EXPECT_FALSE(file.Close());
    file.SetThrow(true);
    EXPECT_THROW(file.Open(DFile::kRead, "Z:" QV_BINARY_DIR "/no such file"), zolt::DExceptFile);
    EXPECT_FALSE(file.Close()) << "closing a closed object never throws";

    zolt::DExceptFile error;
    // A default DExceptFile reports its class name, and a DExcept message is cut to 255
    // characters.
    EXPECT_STREQ(error.GetText(), "DExceptFile");
    zolt::DExcept longMessage(std::string(300, 'm').c_str());
    EXPECT_EQ(std::string(longMessage.GetText()), std::string(255, 'm'));
}

// Names are Shift-JIS (the narrow literals here are compiled as such) and
// reach Windows decoded from code page 932, whatever the system's code page:
// a Japanese name opens the file of that name. Several of these characters
// end in the byte of '\\'.
TEST(DFileOpenTest, JapaneseNamesOpenTheFilesOfThoseNames)
{
    wchar_t temp[MAX_PATH + 1] = {};
    ASSERT_NE(GetTempPathW(MAX_PATH + 1, temp), 0u);
    // The folder's own name holds Japanese characters, so the whole narrow path goes through the
    // conversion, not just the file name. The process id keeps runs apart.
    const std::wstring folder = std::wstring(temp) + L"qv-名前-" + std::to_wstring(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    const std::string narrowFolder = zolt::DstrFromWide(folder.c_str());
    struct Case {
        const char* name;      // Shift-JIS
        const wchar_t* wide;  // the same name
    };
    // The third name uses half-width katakana, which are single bytes in Shift-JIS, unlike the
    // double-byte first two names.
    const Case cases[] = {
        {"対戦相手.bin", L"対戦相手.bin"},
        {"表示能力ソ十.dat", L"表示能力ソ十.dat"},
        {"ﾊﾝｶｸ.txt", L"ﾊﾝｶｸ.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring widePath = folder + L"\\" + c.wide;
        const std::string narrowPath = narrowFolder + "\\" + c.name;

        // Made under its wide name, opened by the narrow one.
        HANDLE made = CreateFileW(widePath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(made, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        WriteFile(made, "abc", 3, &written, nullptr);
        CloseHandle(made);
        EXPECT_TRUE(zolt::DpathIsFile(narrowPath.c_str()));
        DFile reader;
        ASSERT_TRUE(reader.Open(DFile::kRead, narrowPath.c_str()));
        char bytes[4] = {};
        EXPECT_EQ(reader.Read(bytes, 4), 3);
        EXPECT_STREQ(bytes, "abc");
        reader.Close();
        ASSERT_TRUE(DeleteFileW(widePath.c_str()));

        // Made by the narrow name, found under the wide one.
        DFile writer;
        ASSERT_TRUE(writer.Open(DFile::kWrite | DFile::kOpenAlways | DFile::kCreate, narrowPath.c_str()));
        EXPECT_EQ(writer.Write("xy", 2), 2);
        writer.Close();
        EXPECT_NE(GetFileAttributesW(widePath.c_str()), INVALID_FILE_ATTRIBUTES);
        DeleteFileW(widePath.c_str());
    }
    RemoveDirectoryW(folder.c_str());
}

TEST(DFileOpenTest, OverrideWithoutNameIsCalledOverride)
{
    zolt::DRef<MemorySource> source;
    DFile file;
    // The source reference holds no object yet, so the open fails.
    EXPECT_FALSE(file.OpenOverride("x", zolt::DRef<zolt::DDataOverride>(source))) << "an empty source";
    source.Create(1);
    ASSERT_TRUE(file.OpenOverride(nullptr, zolt::DRef<zolt::DDataOverride>(source)));
    EXPECT_STREQ(file.GetName(), "(override)");
    EXPECT_EQ(source.GetCount(), 2) << "the file shares the source";
    file.Close();
    EXPECT_EQ(source.GetCount(), 1);
}

}  // namespace
