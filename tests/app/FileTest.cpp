/*
 * Tests File's typed reads and writes in a scratch folder: written values come out big-endian and
 * read back unchanged, and each failing read or write reports one error naming its operation, then
 * throws. SetUp sends the library's error reports into a shared list and makes the fatal hook
 * throw LExceptGame, so a failure becomes an exception the test can expect; TearDown removes both
 * hooks.
 */
#include "app/File.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/LExceptGame.h"
#include "platform/zurCore.h"
#include "platform/zurFile.h"
#include "platform/zurReport.h"
#include "tests/support/ScratchDir.h"

namespace {

std::vector<std::wstring> errors;

class FileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        zurInit();
        // The list is global and shared by all tests, so each test starts it empty.
        errors.clear();
        zurSetReportCallback([](int kind, const wchar_t* text) {
            if (kind == ZUR_REPORT_ERROR)
                errors.push_back(text);
        });
        // Throwing here turns an error into LExceptGame that EXPECT_THROW can catch; other kinds
        // return 0.
        zurSetFatalHook([](int kind) -> int {
            if (kind == ZUR_REPORT_ERROR)
                throw LExceptGame();
            return 0;
        });
    }
    void TearDown() override
    {
        zurSetFatalHook(nullptr);
        zurSetReportCallback(nullptr);
    }
    qvtest::ScratchDir scratch{L"file"};
};

TEST_F(FileTest, TypedValuesAreBigEndianAndReadBack)
{
    std::wstring path = scratch.path() + L"typed.bin";
    File out;
    out.create(path.c_str(), ZUR_FILE_WRITE, ZUR_FILE_CREATE);
    out.writeU32(0x01020304u);
    out.writeU64(0x1112131415161718ull);
    out.writeF32(-2.5f);
    out.close();
    qvtest::Bytes bytes = scratch.read(L"typed.bin");
    // -2.5f has the single-precision bit pattern 0xC0200000, hence C0 20 00 00 after the two
    // integers.
    const qvtest::Bytes expected = {1, 2, 3, 4, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0xC0, 0x20, 0, 0};
    EXPECT_EQ(bytes, expected);

    File in;
    in.create(path.c_str(), ZUR_FILE_READ_DISK, 0);
    // 4 bytes of the U32, 8 of the U64 and 4 of the F32 give 16.
    EXPECT_EQ(in.bytesLeft(), 16u);
    EXPECT_EQ(in.readU32(), 0x01020304u);
    EXPECT_EQ(in.readU64(), 0x1112131415161718ull);
    EXPECT_EQ(in.bytesLeft(), 4u);
    // Exactly 4 bytes remain, so this check passes without reporting anything.
    EXPECT_TRUE(in.requireBytes(4, "File::readF32"));
    EXPECT_EQ(in.readF32(), -2.5f);
    EXPECT_TRUE(errors.empty());
}

TEST_F(FileTest, EachFailureNamesItsOperation)
{
    struct Case {
        const char* operation;
        bool atEnd;  // the 8 bytes are read first
        std::function<void(File&)> call;
    };
    const Case cases[] = {
        {"File::readU32", true, [](File& f) { f.readU32(); }},
        {"File::readU64", true, [](File& f) { f.readU64(); }},
        {"File::readF32", true, [](File& f) { f.readF32(); }},
        {"File::writeU32", false, [](File& f) { f.writeU32(1); }},
        {"File::writeU64", false, [](File& f) { f.writeU64(1); }},
        {"File::writeF32", false, [](File& f) { f.writeF32(1); }},
        {"File::readU64", false, [](File& f) { f.requireBytes(9, "File::readU64"); }},
    };
    // Reads at the end of an 8-byte file; writes into a file opened for reading.
    std::wstring path = scratch.write(L"short.bin", qvtest::Bytes(8, 0));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        errors.clear();
        File file;
        file.create(path.c_str(), ZUR_FILE_READ_DISK, 0);
        // Reads must fail with no bytes left, so the whole 8-byte file is consumed first; writes
        // fail at position 0 because the file is open only for reading.
        if (c.atEnd) {
            uint8_t skipped[8];
            file.read(skipped, 8);
        }
        EXPECT_THROW(c.call(file), LExceptGame);
        ASSERT_EQ(errors.size(), 1u);
        // The operation name is widened char by char, which holds for the ASCII names used here.
        EXPECT_EQ(errors[0], L"Error: [" + std::wstring(c.operation, c.operation + std::strlen(c.operation)) +
                                 L"] ファイル操作でエラーが発生しました。");
    }
}

}  // namespace
