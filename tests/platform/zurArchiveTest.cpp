#include "platform/zurArchive.h"

#include <cstdio>
#include <string>
#include <vector>

#include <windows.h>

#include <gtest/gtest.h>

#include "platform/zurFile.h"
#include "tests/support/Damage.h"
#include "tests/support/Utf8.h"

namespace {

// Internal path of a generated fixture (see extra.cmake).
std::wstring Fixture(const char* name)
{
    return qvtest::wideOfUtf8(std::string("//Z:") + QV_BINARY_DIR + "/fixtures/platform/" + name);
}

// The whole member or file, or "<absent>".
std::string ReadWhole(const std::wstring& path)
{
    ZurFile* file = zurFileOpen(ZUR_FILE_READ, path.c_str(), 0);
    if (!file)
        return "<absent>";
    std::string text;
    char chunk[300];
    uint32_t got = 0;
    while (zurFileRead(file, chunk, sizeof(chunk), &got) == ZUR_OK && got > 0)
        text.append(chunk, got);
    zurFileClose(file);
    return text;
}

std::string NativeBytes(const std::wstring& internalPath)
{
    wchar_t native[1024];
    zurPathToNativeAbsolute(native, 1024, internalPath.c_str());
    std::string bytes;
    if (FILE* f = _wfopen(native, L"rb")) {
        char chunk[4096];
        for (size_t n; (n = std::fread(chunk, 1, sizeof(chunk), f)) > 0;)
            bytes.append(chunk, n);
        std::fclose(f);
    }
    return bytes;
}

// The native path of this process's scratch archive in the temporary folder.
std::wstring ScratchNative()
{
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    return std::wstring(temp) + L"qv-archive-" + std::to_wstring(GetCurrentProcessId()) + L".dat";
}

// Writes the scratch archive; returns its internal path.
std::wstring WriteScratch(const std::string& bytes)
{
    std::wstring native = ScratchNative();
    if (FILE* f = _wfopen(native.c_str(), L"wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    wchar_t internal[1024];
    zurPathToInternal(internal, 1024, native.c_str());
    return internal;
}

// Stores a big-endian word at `offset` of a scrambled archive.
void PatchU32(std::string& bytes, size_t offset, uint32_t value)
{
    for (size_t i = 0; i < 4; ++i)
        bytes[offset + i] = char(uint8_t(value >> (24 - 8 * i)) ^ uint8_t(offset + i));
}

class Archive : public ::testing::Test {
protected:
    // A fresh file layer for every test: no archive mounted.
    void SetUp() override
    {
        zurInit();
        zurFileExit();
        zurFileInit();
    }
    void TearDown() override
    {
        zurFileExit();
        zurFileInit();
        DeleteFileW(ScratchNative().c_str());
    }
};

TEST_F(Archive, NamesMatchWithoutRegardToCase)
{
    ASSERT_EQ(zurArchiveMount(Fixture("sys.dat").c_str()), ZUR_OK);
    for (const wchar_t* name : {L"Sys/Base.cnut", L"SYS/BASE.CNUT", L"sys/base.cnut"}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(name)));
        EXPECT_EQ(ReadWhole(name), "compiled base script");
        EXPECT_EQ(zurFileExists(name), ZUR_OK);
    }
    // Full-width capitals fold to their small forms as well.
    for (const wchar_t* name : {L"ｆｕｌｌ/ａ.txt", L"ＦＵＬＬ/Ａ.TXT"}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(name)));
        EXPECT_EQ(ReadWhole(name), "full width");
    }
    EXPECT_EQ(ReadWhole(L"sys/base.cnut/"), "<absent>");
    EXPECT_EQ(zurFileExists(L"sys/base.cnut/"), ZUR_E_NOT_FOUND);
    EXPECT_EQ(zurFileExists(L"sys/base"), ZUR_E_NOT_FOUND);
    // The first of two members with one name is the one found.
    EXPECT_EQ(ReadWhole(L"dup.txt"), "first of two");
}

TEST_F(Archive, FirstMountedArchiveWinsOverLaterOnesAndTheDisk)
{
    const std::wstring shared = L"../fixtures/platform/loose.txt";
    EXPECT_EQ(ReadWhole(shared), "from the disk");
    struct Case {
        const char* name;
        const char* first;
        const char* second;
        const char* expected;
    } cases[] = {
        {"sys then sys0", "sys.dat", "sys0.dat", "from the first archive"},
        {"sys0 then sys", "sys0.dat", "sys.dat", "from the second archive"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zurFileExit();
        zurFileInit();
        ASSERT_EQ(zurArchiveMount(Fixture(c.first).c_str()), ZUR_OK);
        ASSERT_EQ(zurArchiveMount(Fixture(c.second).c_str()), ZUR_OK);
        EXPECT_EQ(ReadWhole(shared), c.expected);
        EXPECT_EQ(ReadWhole(L"ONLY0.TXT"), "only in the second");
        EXPECT_EQ(ReadWhole(L"sys/base.cnut"), "compiled base script");
    }
    // Mode 1 reads the disk only.
    ZurFile* disk = zurFileOpen(ZUR_FILE_READ_DISK, shared.c_str(), 0);
    ASSERT_NE(disk, nullptr);
    zurFileClose(disk);
}

TEST_F(Archive, ExitUnmountsEveryArchive)
{
    ASSERT_EQ(zurArchiveMount(Fixture("sys.dat").c_str()), ZUR_OK);
    zurFileExit();
    zurFileInit();
    EXPECT_EQ(zurFileExists(L"sys/base.cnut"), ZUR_E_NOT_FOUND);
    EXPECT_EQ(ReadWhole(L"../fixtures/platform/loose.txt"), "from the disk");
}

TEST_F(Archive, EmptyArchiveMountsAndHoldsNothing)
{
    ASSERT_EQ(zurArchiveMount(Fixture("empty.dat").c_str()), ZUR_OK);
    EXPECT_EQ(ReadWhole(L"../fixtures/platform/loose.txt"), "from the disk");
    ASSERT_EQ(zurArchiveMount(Fixture("sys.dat").c_str()), ZUR_OK);
    EXPECT_EQ(ReadWhole(L"sys/base.cnut"), "compiled base script");
}

TEST_F(Archive, MemberAtAnOddOffsetDescrambles)
{
    // odd.bin starts at 0x1FE: its first keys are FE, FF, 00.
    const std::string raw = NativeBytes(Fixture("odd.dat"));
    ASSERT_GT(raw.size(), 0x200u);
    ASSERT_EQ(std::string({char(raw[0x1FE] ^ 0xFE), char(raw[0x1FF] ^ 0xFF), char(raw[0x200] ^ 0x00)}), "cro")
        << "the fixture must put the member at 0x1FE";
    ASSERT_EQ(zurArchiveMount(Fixture("odd.dat").c_str()), ZUR_OK);
    EXPECT_EQ(ReadWhole(L"odd.bin"), "crossing the 0x200 boundary");
    ZurFile* file = zurFileOpen(ZUR_FILE_READ, L"odd.bin", 0);
    ASSERT_NE(file, nullptr);
    char piece[4] = {};
    uint32_t got = 0;
    ASSERT_EQ(zurFileSeek(file, 9, 0), ZUR_OK);
    ASSERT_EQ(zurFileRead(file, piece, 3, &got), ZUR_OK);
    EXPECT_EQ(std::string(piece, got), "the");
    zurFileClose(file);
}

TEST_F(Archive, ArchiveInsideAMountedArchiveMounts)
{
    ASSERT_EQ(zurArchiveMount(Fixture("outer.dat").c_str()), ZUR_OK);
    ASSERT_EQ(zurArchiveMount(L"PACK/INNER.DAT"), ZUR_OK);
    EXPECT_EQ(ReadWhole(L"inner/deep.txt"), "deep inside");
    EXPECT_EQ(zurFileExists(L"Inner/Deep.txt"), ZUR_OK);
}

TEST_F(Archive, NestedMemberNeverReadsPastItsArchive)
{
    // outer.dat: a 20-byte header, the entries "x" (14 bytes), "Pack/Inner.dat"
    // (40) and "After.txt" (30), then "odd", so the inner archive starts at
    // 107; the size of its one member, "Inner/Deep.txt", ends at inner offset
    // 60. Claiming more than the inner archive holds must not reach into the
    // outer archive's next member.
    std::string bytes = NativeBytes(Fixture("outer.dat"));
    const size_t sizeLow = 107 + 56;
    uint32_t stored = 0;
    for (size_t i = 0; i < 4; ++i)
        stored = stored << 8 | uint8_t(bytes[sizeLow + i] ^ uint8_t(sizeLow + i));
    ASSERT_EQ(stored, 11u) << "the fixture's layout changed";
    PatchU32(bytes, sizeLow, 11 + 20);
    ASSERT_EQ(zurArchiveMount(WriteScratch(bytes).c_str()), ZUR_OK);
    ASSERT_EQ(zurArchiveMount(L"pack/inner.dat"), ZUR_OK);
    EXPECT_EQ(ReadWhole(L"inner/deep.txt"), "deep inside");
    EXPECT_EQ(ReadWhole(L"after.txt"), "outer bytes");
}

TEST_F(Archive, RefusedArchivesMountNothing)
{
    EXPECT_EQ(zurArchiveMount(Fixture("missing.dat").c_str()), ZUR_E_NOT_FOUND);
    EXPECT_EQ(zurArchiveMount(Fixture("bad-magic.dat").c_str()), ZUR_E_IO);
    EXPECT_EQ(zurArchiveMount(Fixture("bad-second.dat").c_str()), ZUR_E_IO);
    EXPECT_EQ(zurFileExists(L"a.txt"), ZUR_E_NOT_FOUND);
}

TEST_F(Archive, DamagedDirectoriesAreRefusedBeforeAllocating)
{
    const std::string whole = NativeBytes(Fixture("sys.dat"));
    ASSERT_FALSE(whole.empty());
    const size_t dataBytes = 77;  // the members' bytes at the end of sys.dat
    const size_t directoryEnd = whole.size() - dataBytes;
    for (size_t cut = 0; cut < directoryEnd; ++cut) {
        SCOPED_TRACE(cut);
        std::wstring path = WriteScratch(whole.substr(0, cut));
        EXPECT_EQ(zurArchiveMount(path.c_str()), ZUR_E_IO);
    }
    EXPECT_EQ(zurFileExists(L"sys/base.cnut"), ZUR_E_NOT_FOUND);

    struct Case {
        const char* name;
        size_t offset;
        uint32_t value;
    } cases[] = {
        {"member count of 4 billion", 16, 0xFFFFFFFF},
        {"member count one above the directory's room", 16, 0x40000000},
        {"name length of 2 billion", 20, 0x7FFFFFFF},
        {"name length just past the file", 20, uint32_t(whole.size())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = whole;
        PatchU32(bytes, c.offset, c.value);
        std::wstring path = WriteScratch(bytes);
        EXPECT_EQ(zurArchiveMount(path.c_str()), ZUR_E_IO);
        EXPECT_EQ(zurFileExists(L"sys/base.cnut"), ZUR_E_NOT_FOUND);
    }
}

TEST_F(Archive, MembersCutShortByTheFileEndReadWhatIsThere)
{
    const std::string whole = NativeBytes(Fixture("sys.dat"));
    // The last two members are "first of two" and "second of two": cutting 18
    // bytes leaves "first o" of the one that lookups find.
    std::wstring path = WriteScratch(whole.substr(0, whole.size() - 18));
    ASSERT_EQ(zurArchiveMount(path.c_str()), ZUR_OK);
    EXPECT_EQ(ReadWhole(L"sys/base.cnut"), "compiled base script");
    EXPECT_EQ(ReadWhole(L"dup.txt"), "first o");
    ZurFile* file = zurFileOpen(ZUR_FILE_READ, L"../fixtures/platform/loose.txt", 0);
    ASSERT_NE(file, nullptr);
    int64_t size = 0;
    zurFileGetSize(file, &size);
    EXPECT_EQ(size, 22);
    zurFileClose(file);
}

// The members of sys.dat in directory order, with the names that find them
// (the second of the two "dup" members is never found).
struct Member {
    const wchar_t* name;
    std::string text;
};
const Member kSysMembers[] = {
    {L"sys/base.cnut", "compiled base script"},
    {L"ｆｕｌｌ/ａ.txt", "full width"},
    {L"../fixtures/platform/loose.txt", "from the first archive"},
    {L"dup.txt", "first of two"},
    {nullptr, "second of two"},
};

TEST_F(Archive, CutAtAnyLengthIsRefusedOrReadsWhatIsThere)
{
    // Sizes are not checked against the file: a cut in the members' bytes
    // mounts, and each member reads the part of it that is left.
    const std::string whole = NativeBytes(Fixture("sys.dat"));
    size_t dataStart = whole.size();
    for (const Member& m : kSysMembers)
        dataStart -= m.text.size();
    for (size_t cut = 0; cut < whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        zurFileExit();
        zurFileInit();
        const ZurResult mounted = zurArchiveMount(WriteScratch(whole.substr(0, cut)).c_str());
        if (cut < dataStart) {
            EXPECT_EQ(mounted, ZUR_E_IO);
            continue;
        }
        ASSERT_EQ(mounted, ZUR_OK);
        size_t at = dataStart;
        for (const Member& m : kSysMembers) {
            const size_t left = cut > at ? cut - at : 0;
            if (m.name) {
                EXPECT_EQ(ReadWhole(m.name), m.text.substr(0, left));
            }
            at += m.text.size();
        }
    }
}

TEST_F(Archive, DamagedCountsAndSizesAreRefusedOrReadSanely)
{
    // Fields are damaged in the descrambled layout (big-endian), then the
    // archive is scrambled again. A mounted archive must give every member
    // no more than the file holds.
    const std::string scrambled = NativeBytes(Fixture("sys.dat"));
    ASSERT_FALSE(scrambled.empty());
    std::string plain = scrambled;
    for (size_t i = 0; i < plain.size(); ++i)
        plain[i] = char(uint8_t(plain[i]) ^ uint8_t(i));
    // Directory: header of 20 bytes, then {length, UTF-16 name, 64-bit size}.
    const size_t firstSize = 20 + 4 + 2 * 13;  // after "Sys/Base.cnut"
    const size_t secondLength = firstSize + 8;
    const size_t secondSize = secondLength + 4 + 2 * 10;  // after "Ｆｕｌｌ/Ａ.txt"
    const std::vector<qvtest::Field> fields = {
        {"member count", 16, 4, true},
        {"first name length", 20, 4, true},
        {"first size, high word", firstSize, 4, true},
        {"first size, low word", firstSize + 4, 4, true},
        {"second name length", secondLength, 4, true},
        {"second size, low word", secondSize + 4, 4, true},
    };
    auto field = [&plain](size_t at) {
        uint32_t v = 0;
        for (size_t i = 0; i < 4; ++i)
            v = v << 8 | uint8_t(plain[at + i]);
        return v;
    };
    ASSERT_EQ(field(16), 5u) << "the fixture's layout changed";
    ASSERT_EQ(field(20), 13u);
    ASSERT_EQ(field(firstSize + 4), 20u);
    ASSERT_EQ(field(secondLength), 10u);
    ASSERT_EQ(field(secondSize + 4), 10u);
    const qvtest::Bytes plainBytes(plain.begin(), plain.end());
    for (const qvtest::Variant& v : qvtest::FieldDamageOf(plainBytes, fields)) {
        SCOPED_TRACE(v.name);
        std::string bytes(v.bytes.begin(), v.bytes.end());
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = char(uint8_t(bytes[i]) ^ uint8_t(i));
        zurFileExit();
        zurFileInit();
        const ZurResult mounted = zurArchiveMount(WriteScratch(bytes).c_str());
        if (mounted != ZUR_OK) {
            EXPECT_EQ(mounted, ZUR_E_IO);
            continue;
        }
        for (const Member& m : kSysMembers) {
            if (m.name) {
                EXPECT_LE(ReadWhole(m.name).size(), bytes.size());
            }
        }
    }
}

}  // namespace
