/*
 * Tests the pack layer: registering packs by name, an override answering for the default pack,
 * extension search, readers that undo a scramble keyed by file position, and a pointer reader that
 * rebases stored addresses into a caller's block. Fatal reports are caught as strings through
 * FatalReport or Attempt, so tests compare the exact text. The Lfm fixture releases all packs
 * around each test; LfmContainer also installs its own application so relative pack names resolve
 * under the program folder. LfmDamagedContainer writes a container to disk and goes as far as it
 * lets: register, open, read.
 */
#include "base/lfm.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <windows.h>

#include <gtest/gtest.h>

#include "base/DApplication.h"
#include "tests/support/BoxRecorder.h"
#include "tests/support/ByteBuilder.h"
#include "tests/support/Damage.h"
#include "tests/support/JqmContainer.h"
#include "tests/support/MemorySource.h"

using qvtest::ByteBuilder;
using qvtest::Bytes;
using qvtest::FatalReport;
using qvtest::OpenMemory;
using qvtest::PackScramble;
using qvtest::ReadRest;
using zolt::DFile;
using zolt::DRef;

namespace {

// "" when `call` returned, else the fatal report that ended it.
std::string Attempt(const std::function<void()>& call)
{
    std::string report;
    // EndsWithReport fills `report` and returns true only when the call ended in a fatal report,
    // so a call that returned gives the empty string callers compare against.
    return qvtest::EndsWithReport(call, &report) ? report : "";
}

// Answers from a fixed set of names and records every question.
class FakeOverride : public LFmOverride {
public:
    // Each name is recorded before the lookup, so `asked` keeps every question in call order, the
    // failed ones included; the match is exact and case-sensitive.
    bool IsDataExist(const char* name) override
    {
        asked.push_back(name);
        for (const std::string& n : existing)
            if (n == name)
                return true;
        return false;
    }
    // Records the name and flags on every call; with `opens` false it leaves `file` untouched and
    // returns false, which the library turns into its open-failure report, otherwise the file
    // reads the two bytes "ok" under the asked name.
    bool OpenData(DFile& file, const char* name, uint32_t flags) override
    {
        opened.push_back(name);
        openFlags = flags;
        if (!opens)
            return false;
        OpenMemory(file, Bytes{'o', 'k'}, name);
        return true;
    }

    // Names the fake answers true for; tests replace the whole list between steps.
    std::vector<std::string> existing;
    // Every name passed to IsDataExist, in order, so a test sees which extensions were tried and
    // where the search stopped.
    std::vector<std::string> asked;
    std::vector<std::string> opened;
    // Flags of the latest OpenData call only.
    uint32_t openFlags = 0;
    // When false, OpenData fails so a test can reach the report for a file that cannot be opened.
    bool opens = true;
};

class Lfm : public ::testing::Test {
protected:
    // Packs are released on both sides of each test so the first name registered gets pack number
    // 0, which the tests rely on.
    void SetUp() override { lfmReleasePacks(); }
    void TearDown() override { lfmReleasePacks(); }

    // Creates, registers and hands back the fake so the test can set its answers and read what it
    // recorded; a second call while one is installed is fatal.
    FakeOverride* InstallOverride()
    {
        DRef<FakeOverride> fake;
        fake.Create(1);
        lfmRegistOverride(fake);
        return fake.Get();
    }

private:
    qvtest::BoxRecorder m_boxes;
};

// The same name twice gives the same number, and "Other" and "OTHER" share number 1, so names
// match without regard to case; two distinct packs make the count 2.
TEST_F(Lfm, RegistersPacksOnceByName)
{
    EXPECT_EQ(lfmRegistPack(""), 0u);
    EXPECT_EQ(lfmRegistPack(""), 0u);
    EXPECT_EQ(lfmRegistPack("Other"), 1u);
    EXPECT_EQ(lfmRegistPack("OTHER"), 1u);
    EXPECT_EQ(lfmGetPackCount(), 2u);
}

TEST_F(Lfm, OverrideAnswersForTheDefaultPack)
{
    uint32_t pack = lfmRegistPack("");
    FakeOverride* fake = InstallOverride();
    fake->existing = {"sys/renderer.csa"};
    EXPECT_TRUE(lfmIsPackDataExist(pack, "sys/renderer.csa"));
    EXPECT_FALSE(lfmIsPackDataExist(pack, "sys/missing"));

    DFile file;
    lfmOpenPackData(pack, file, "sys/renderer.csa");
    EXPECT_EQ(fake->opened, std::vector<std::string>{"sys/renderer.csa"});
    // The pack layer asks for kRead alone, seen through the flags the fake recorded.
    EXPECT_EQ(fake->openFlags, uint32_t(DFile::kRead));
    EXPECT_EQ(ReadRest(file), "ok");

    fake->opens = false;
    DFile missing;
    // With the fake refusing, the open ends in a report naming the file as asked.
    EXPECT_EQ(FatalReport([&] { lfmOpenPackData(pack, missing, "sys/gone"); }),
              "ファイル \"sys/gone\" を開けませんでした。");
}

// The bare name is asked first, then each extension of the colon-separated list in order until one
// exists: with floor.vqi and floor.png present, floor.png is never asked.
TEST_F(Lfm, FindPackDataExtTriesTheListInOrder)
{
    uint32_t pack = lfmRegistPack("");
    FakeOverride* fake = InstallOverride();
    char found[264];

    fake->existing = {"floor.vqi", "floor.png"};
    EXPECT_TRUE(lfmFindPackDataExt(found, pack, "floor", "vqt:vqi:png"));
    EXPECT_STREQ(found, "floor.vqi");
    EXPECT_EQ(fake->asked, (std::vector<std::string>{"floor", "floor.vqt", "floor.vqi"}));

    fake->asked.clear();
    fake->existing = {};
    EXPECT_FALSE(lfmFindPackDataExt(found, pack, "floor", "vqt:vqi:png"));
    // When nothing matches, every candidate was asked and `found` is left holding the bare name.
    EXPECT_STREQ(found, "floor");
    EXPECT_EQ(fake->asked, (std::vector<std::string>{"floor", "floor.vqt", "floor.vqi", "floor.png"}));

    // A bare name that exists wins before any extension is tried.
    fake->existing = {"floor"};
    EXPECT_TRUE(lfmFindPackDataExt(found, pack, "floor", "vqt"));
    EXPECT_STREQ(found, "floor");
}

TEST_F(Lfm, RegistrationFaultsAreFatal)
{
    lfmRegistPack("");
    InstallOverride();
    // A second override while one is installed is fatal.
    EXPECT_EQ(FatalReport([&] { InstallOverride(); }), "[lfmRegistOverride] すでにoverrideされている");
    // Removing the override lets another one in.
    lfmRegistOverride(DRef<LFmOverride>());
    InstallOverride();
}

TEST_F(Lfm, PackNumberOutOfRangeIsFatal)
{
    lfmRegistPack("");
    InstallOverride();
    DFile file;
    char buffer[264];
    // Only pack 0 exists, so 1 is already out of range; each report carries the function's name
    // and the number given.
    EXPECT_EQ(FatalReport([&] { lfmOpenPackData(1, file, "a"); }), "[lfmOpenPackData] パック番号が異常(1)");
    EXPECT_EQ(FatalReport([&] { lfmIsPackDataExist(1, "a"); }), "[lfmIsPackDataExist] パック番号が異常(1)");
    EXPECT_EQ(FatalReport([&] { lfmGetPackFileName(7, buffer, "a"); }), "[lfmGetPackFileName] パック番号が異常(7)");
}

// --- readers -------------------------------------------------------------------------

TEST_F(Lfm, ReadersUseTheLowByteOfThePositionAsKey)
{
    // 0x12345678 stored at 0x1FE, XORed with the keys FE FF 00 01.
    Bytes bytes(0x1FE, 0);
    // Each byte is XORed with the low byte of its own position, so the key wraps to 00 at 0x200 in
    // the middle of the word.
    for (unsigned char b : {0x78 ^ 0xFE, 0x56 ^ 0xFF, 0x34 ^ 0x00, 0x12 ^ 0x01})
        bytes.push_back(b);
    // The byte at 0x202 takes key 02.
    bytes.push_back(0x9A ^ 0x02);
    DFile file;
    OpenMemory(file, bytes);
    // After a seek the key comes from the new position, not from how many bytes were read before.
    ASSERT_TRUE(file.Seek(0x1FE, DFile::kBegin));
    EXPECT_EQ(lfmReadU32(file), 0x12345678u);
    EXPECT_EQ(lfmReadU8(file), 0x9A);
    // All five bytes are used up, so one more byte is a read failure naming the file.
    EXPECT_EQ(FatalReport([&] { lfmReadU8(file); }), "ファイル \"memory\" を読み込めませんでした。");
}

TEST_F(Lfm, ReadStringTakesItsLengthFromTheFile)
{
    ByteBuilder bytes;
    // Lengths 3, 0 and 1000 in turn; the file ends right after the third length, so it asks for
    // 1000 bytes with none left.
    bytes.U32(3).Text("abc").U32(0).U32(1000);  // the last one more than the file holds
    DFile file;
    OpenMemory(file, PackScramble(bytes));
    zolt::DString text;
    lfmReadString(file, text);
    EXPECT_STREQ(text.Get(), "abc");
    lfmReadString(file, text);
    EXPECT_STREQ(text.Get(), "");
    // A zero length gives an empty text of length 0, and reading goes on to the next field.
    EXPECT_EQ(text.GetLength(), 0u);
    EXPECT_EQ(FatalReport([&] { lfmReadString(file, text); }), "ファイル \"memory\" を読み込めませんでした。");
}

// Three little-endian words {address, base, count}, pack-scrambled from position 0.
Bytes PointerRecord(uint32_t address, uint32_t base, uint32_t count)
{
    return PackScramble(ByteBuilder().U32(address).U32(base).U32(count));
}

TEST_F(Lfm, ReadPointerRebasesIntoTheBlock)
{
    unsigned char block[64];
    // The pointer is block + (address - base) and the count is copied; address 0 means null and
    // forces the count to 0. For the last element 0x103C - 0x1000 = 60, and one 4-byte element
    // ends at 64, the block's size; a run of 0 elements may start right at 64.
    struct Case {
        const char* name;
        uint32_t address, base, count;
        ptrdiff_t offset;  // expected offset in the block, -1 for null
        uint32_t expectedCount;
    } cases[] = {
        {"address 0 is null whatever the count", 0, 0x1000, 99, -1, 0},
        {"start of the block", 0x1000, 0x1000, 4, 0, 4},
        {"last element", 0x1000 + 60, 0x1000, 1, 60, 1},
        {"empty run at the very end", 0x1000 + 64, 0x1000, 0, 64, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DFile file;
        OpenMemory(file, PointerRecord(c.address, c.base, c.count));
        // Both fields start non-null and nonzero so each case shows the reader overwrote them.
        LfmPointer out{block, 12345};
        lfmReadPointer(file, out, block, sizeof(block), 4);
        EXPECT_EQ(out.pointer, c.offset < 0 ? nullptr : block + c.offset);
        EXPECT_EQ(out.count, c.expectedCount);
    }
}

TEST_F(Lfm, ReadPointerOutsideTheBlockIsFatal)
{
    unsigned char block[64];
    // Worked cases: 0x0FFC lies 4 below the base; 65 is past the 64-byte block; 60 + 2 * 4 = 68
    // passes 64; 0x40000001 * 4 is 0x100000004, which wraps to 4 in 32 bits; 1 - 0xFFFFFFFF wraps
    // to 2 in 32 bits. Each must be refused even where 32-bit wrapping would make it look in
    // range.
    struct Case {
        const char* name;
        uint32_t address, base, count;
    } cases[] = {
        {"address below the base", 0x0FFC, 0x1000, 1},
        {"start past the end", 0x1000 + 65, 0x1000, 0},
        {"run past the end", 0x1000 + 60, 0x1000, 2},
        {"count overflowing 32 bits", 0x1000, 0x1000, 0x40000001},
        {"base above every address", 1, 0xFFFFFFFF, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DFile file;
        OpenMemory(file, PointerRecord(c.address, c.base, c.count), "model.vqo");
        LfmPointer out{nullptr, 0};
        EXPECT_EQ(FatalReport([&] { lfmReadPointer(file, out, block, sizeof(block), 4); }),
                  "[lfmReadPointer] ファイル \"model.vqo\" が壊れています。");
        // A refused pointer leaves `out` as it was.
        EXPECT_EQ(out.pointer, nullptr);
    }
}

// --- damaged input ---------------------------------------------------------------------

// A small block as the object reader meets it, in plain bytes (scramble it
// for the readers): a word, a float, a byte, a text, six raw bytes, a
// reference into a 16-byte block of 4-byte elements, and a last byte.
struct RecordField {
    const char* name;
    // Byte offset of the field in the plain record, before scrambling.
    size_t at;
};
// Offsets follow PlainRecord: word 0-3, float 4-7, byte 8, text length 9-12, "floor" 13-17, raw
// bytes 18-23, address 24, base 28, count 32, last byte 36, 37 bytes in all.
const RecordField kTextLength{"text length", 9};
const RecordField kAddress{"stored address", 24};
const RecordField kBase{"stored base", 28};
const RecordField kCount{"count", 32};

Bytes PlainRecord()
{
    ByteBuilder b;
    b.U32(3).F32(1.5f).U8(7);
    b.U32(5).Text("floor");
    b.Raw("\x01\x02\x03\x04\x05\x06", 6);
    // 0x1008 - 0x1000 = 8, and 2 elements of 4 bytes end at 16, exactly the end of Record::block.
    b.U32(0x1008).U32(0x1000).U32(2);
    b.U8(0xEE);
    return b.Get();
}

std::vector<qvtest::Field> RecordFields()
{
    std::vector<qvtest::Field> fields;
    // Each field is handed to the sweep as 4 bytes wide, the size of the words they hold.
    for (const RecordField& f : {kTextLength, kAddress, kBase, kCount})
        fields.push_back({f.name, f.at, 4});
    return fields;
}

struct Record {
    uint32_t version = 0;
    float scale = 0;
    uint8_t flags = 0;
    zolt::DString text;
    unsigned char data[6] = {};
    // The block the stored reference points into; with 4-byte elements it holds four.
    unsigned char block[16] = {};
    // Starts null with count 0 so an unread or refused pointer can be told from a rebased one.
    LfmPointer names{nullptr, 0};
    uint8_t end = 0;
};

// Reads the record through the pack readers; gives "" when it was read whole,
// else the fatal report that ended it.
std::string ReadRecord(DFile& file, Record& r)
{
    // Reads in the order PlainRecord writes; fields read before a failure keep their values, so
    // the text can still be checked after a refusal.
    return Attempt([&] {
        r.version = lfmReadU32(file);
        r.scale = lfmReadFloat(file);
        r.flags = lfmReadU8(file);
        lfmReadString(file, r.text);
        lfmReadData(r.data, sizeof(r.data), file);
        lfmReadPointer(file, r.names, r.block, sizeof(r.block), 4);
        r.end = lfmReadU8(file);
    });
}

// The expected report texts are built from the file's own name so one check fits every file opened
// here.
std::string ReadFailed(const DFile& file)
{
    return std::string("ファイル \"") + file.GetName() + "\" を読み込めませんでした。";
}

std::string PointerBroken(const DFile& file)
{
    return std::string("[lfmReadPointer] ファイル \"") + file.GetName() + "\" が壊れています。";
}

// A damaged record is read whole with values that stay inside what the file
// and the block hold, or it ends in one of the readers' own fatal reports.
// Either way the text never took more room than the file could fill.
void ExpectRefusedOrSane(DFile& file, size_t fileBytes)
{
    Record r;
    const std::string report = ReadRecord(file, r);
    // Checked before the outcome so it holds for refused records too, with 32 bytes of slack above
    // the file size.
    EXPECT_LE(r.text.GetCapacity(), fileBytes + 32) << "room for a text the file cannot hold";
    if (!report.empty()) {
        // A refusal must be one of the readers' own two reports, never some other fatal.
        EXPECT_TRUE(report == ReadFailed(file) || report == PointerBroken(file)) << report;
        return;
    }
    EXPECT_LE(r.text.GetLength(), fileBytes);
    if (r.names.pointer) {
        const unsigned char* p = static_cast<const unsigned char*>(r.names.pointer);
        EXPECT_GE(p, r.block);
        // Worked in 64 bits so count * 4 cannot wrap; with offset 8 and count 2, 8 + 8 = 16 fits
        // the 16-byte block.
        EXPECT_LE(uint64_t(p - r.block) + uint64_t(r.names.count) * 4, sizeof(r.block));
    } else {
        // Address 0 gives null, and then the count must be 0 too.
        EXPECT_EQ(r.names.count, 0u);
    }
}

TEST_F(Lfm, ReadersReadTheWholeRecord)
{
    DFile file;
    OpenMemory(file, PackScramble(PlainRecord()), "record.vqo");
    Record r;
    ASSERT_EQ(ReadRecord(file, r), "");
    EXPECT_EQ(r.version, 3u);
    EXPECT_EQ(r.scale, 1.5f);
    EXPECT_EQ(r.flags, 7);
    EXPECT_STREQ(r.text.Get(), "floor");
    EXPECT_EQ(Bytes(r.data, r.data + 6), (Bytes{1, 2, 3, 4, 5, 6}));
    // 0x1008 - 0x1000 puts the run 8 bytes into the block.
    EXPECT_EQ(r.names.pointer, r.block + 8);
    EXPECT_EQ(r.names.count, 2u);
    EXPECT_EQ(r.end, 0xEE);
}

// The readers reach a variant only through a file object over a copy of it;
// what the sweeps watch is the outcome and the room a text takes.
TEST_F(Lfm, RecordCutAtAnyLengthIsAReadFailure)
{
    // Every length handed over is expected to end in the read failure, since the record is read to
    // its last byte; each copy is scrambled from position 0 like the whole record.
    qvtest::SweepCuts(PlainRecord(), [&](const uint8_t* data, size_t size) {
        DFile file;
        OpenMemory(file, PackScramble(Bytes(data, data + size)), "record.vqo");
        Record r;
        EXPECT_EQ(ReadRecord(file, r), ReadFailed(file));
        EXPECT_LE(r.text.GetCapacity(), size + 32);
    });
}

TEST_F(Lfm, RecordWithDamagedFieldsIsRefusedOrReadSanely)
{
    // Only the length, address, base and count words are damaged; the outcome may go either way,
    // so only the shared checks apply.
    qvtest::SweepFields(PlainRecord(), RecordFields(), [&](const uint8_t* data, size_t size) {
        DFile file;
        OpenMemory(file, PackScramble(Bytes(data, data + size)), "record.vqo");
        ExpectRefusedOrSane(file, size);
    });
}

TEST_F(Lfm, DamageWithAKnownOutcome)
{
    // Worked cases on the 37-byte record: the text starts at 13, leaving 24 bytes, so 25 is one
    // too many; 0x100C is 12 bytes in and two elements end at 20 > 16; base 0x1009 lies above
    // address 0x1008; count 3 ends at 8 + 12 = 20; 0x40000002 * 4 wraps to 8 in 32 bits, where 8 +
    // 8 would look like it fits.
    struct Case {
        const char* name;
        RecordField field;
        uint32_t value;
        bool pointerBroken;  // else a read failure
    } cases[] = {
        {"text longer than the file", kTextLength, 0xFFFFFFFF, false},
        {"text of the largest signed length", kTextLength, 0x7FFFFFFF, false},
        {"text one byte longer than the rest of the file", kTextLength, 37 - 13 + 1, false},  // it starts at 13 of 37
        {"reference ahead of the block", kAddress, 0x0FFF, true},
        {"run of two ending one element past the block", kAddress, 0x100C, true},
        {"base above the address", kBase, 0x1009, true},
        {"count one too many", kCount, 3, true},
        {"count overflowing 32 bits with the element size", kCount, 0x40000002, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes plain = PlainRecord();
        // The damage goes into the plain bytes before scrambling, so every other byte still
        // unscrambles under its positional key.
        qvtest::Poke32(plain, c.field.at, c.value);
        DFile file;
        OpenMemory(file, PackScramble(plain), "record.vqo");
        Record r;
        EXPECT_EQ(ReadRecord(file, r), c.pointerBroken ? PointerBroken(file) : ReadFailed(file));
        EXPECT_LE(r.text.GetCapacity(), plain.size() + 32);
    }
}

// --- the container route, with a container written by the fixture generator ---------

class LfmContainer : public Lfm {
protected:
    void SetUp() override
    {
        Lfm::SetUp();
        // The application is initialized over this program's own module before it replaces the
        // global one.
        ASSERT_TRUE(m_application.Init(GetModuleHandleW(nullptr), 0, nullptr));
        // The previous global is kept so TearDown can put it back.
        m_previousApplication = zolt::g_application;
        zolt::g_application = &m_application;
        // The program folder is bin/; the fixture lies in fixtures/base/.
        ASSERT_EQ(lfmRegistPack(""), 0u);
        m_pack = lfmRegistPack("../fixtures/base/packed");
    }
    void TearDown() override
    {
        zolt::g_application = m_previousApplication;
        Lfm::TearDown();
    }

    uint32_t m_pack = 0;

private:
    zolt::DApplication m_application;
    zolt::DApplication* m_previousApplication = nullptr;
};

TEST_F(LfmContainer, ReadsGeneratedPackData)
{
    std::string expected;
    for (int i = 0; i < 30; ++i)
        expected += "0123456789";
    ASSERT_TRUE(lfmIsPackDataExist(m_pack, "model/floor.txt"));
    EXPECT_FALSE(lfmIsPackDataExist(m_pack, "model/ceiling.txt"));

    DFile file;
    // The upper-case name still opens model/floor.txt, so entry names match without regard to
    // case.
    lfmOpenPackData(m_pack, file, "MODEL/FLOOR.TXT");
    std::string text(expected.size(), '\0');
    // lfmReadData undoes the scramble as it reads, giving back the 300 plain characters.
    lfmReadData(&text[0], int32_t(text.size()), file);
    EXPECT_EQ(text, expected);
    // A reader that seeks stays in step with the keys.
    ASSERT_TRUE(file.Seek(257, DFile::kBegin));
    char piece[8];
    // Eight bytes from position 257 must equal the same slice of the plain text.
    lfmReadData(piece, 8, file);
    EXPECT_EQ(std::string(piece, 8), expected.substr(257, 8));

    char name[264];
    // The name is the pack path joined to the entry name with a slash.
    EXPECT_STREQ(lfmGetPackFileName(m_pack, name, "model/floor.txt"), "../fixtures/base/packed/model/floor.txt");

    DFile missing;
    // An entry absent from a registered pack is fatal, naming both the pack and the entry.
    EXPECT_EQ(FatalReport([&] { lfmOpenPackData(m_pack, missing, "gone.txt"); }),
              "[lfmOpenPackData] 指定パック\"../fixtures/base/packed\"にファイル\"gone.txt\"は存在しません");
}

TEST_F(LfmContainer, LooseFilesOfTheDefaultPackLieUnderTheProgramFolder)
{
    // Names given to pack 0 are looked up as loose files relative to the program folder.
    EXPECT_TRUE(lfmIsPackDataExist(0, "../fixtures/base/packed.jqm"));
    EXPECT_FALSE(lfmIsPackDataExist(0, "../fixtures/base/absent.jqm"));
    DFile file;
    lfmOpenPackData(0, file, "../fixtures/base/packed.jqm");
    char magic[4];
    ASSERT_EQ(file.Read(magic, 4), 4);
    EXPECT_EQ(std::string(magic, 4), "JQM ");
    DFile missing;
    std::string folder = zolt::g_application->GetFolder().Get();
    EXPECT_EQ(FatalReport([&] { lfmOpenPackData(0, missing, "absent.bin"); }),
              "ファイル \"" + folder + "absent.bin\" を開けませんでした。");
}

TEST_F(LfmContainer, DamagedPackFileIsFatal)
{
    std::string folder = zolt::g_application->GetFolder().Get();
    std::string path = folder + "../fixtures/base/damaged.jqm";
    // A four-byte file whose magic differs from "JQM " in its last byte.
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("JQM!", f);
    std::fclose(f);
    // Registration refuses it with the full path of the container file.
    EXPECT_EQ(FatalReport([&] { lfmRegistPack("../fixtures/base/damaged"); }),
              "[lfmRegistPack] パックファイル\"" + path + "\"が異常です");
    std::remove(path.c_str());
}

// A pack whose container is damaged: registering it, opening the record and
// reading it each either work or end in their own fatal report.
class LfmDamagedContainer : public LfmContainer {
protected:
    void TearDown() override
    {
        // Packs are released first, and the file is removed before LfmContainer::TearDown restores
        // the previous application, because Path() reads the folder through g_application.
        lfmReleasePacks();
        std::remove(Path().c_str());
        LfmContainer::TearDown();
    }

    // Per process: the two float builds run side by side.
    std::string Name() const { return "../fixtures/base/damaged" + std::to_string(GetCurrentProcessId()); }
    // The container file that registering Name() opens, as the report expected in Load shows.
    std::string Path() const { return std::string(zolt::g_application->GetFolder().Get()) + Name() + ".jqm"; }

    static Bytes Whole()
    {
        // Two entries so the record is not the first in the directory; its bytes are scrambled
        // from their own position 0.
        return qvtest::JqmContainer({{"other", "xyz"}, {"record", PackScramble(PlainRecord())}});
    }

    // Writes the container and goes as far as it lets: register, open, read.
    // `registered` and `opened` tell how far it got.
    void Load(const uint8_t* data, size_t size, bool& registered, bool& opened)
    {
        // Cleared first so any early return, a failed ASSERT included, reports no progress.
        registered = opened = false;
        // With all packs released the container registered below becomes pack 0, which is why the
        // entry is opened from pack 0.
        lfmReleasePacks();
        FILE* f = std::fopen(Path().c_str(), "wb");
        ASSERT_NE(f, nullptr);
        // A short write stops Load only, through the ASSERT's return.
        ASSERT_EQ(std::fwrite(data, 1, size, f), size);
        std::fclose(f);
        std::string report = Attempt([&] { lfmRegistPack(Name().c_str()); });
        if (!report.empty()) {
            // A refused registration must be the pack layer's own report with this path.
            EXPECT_EQ(report, "[lfmRegistPack] パックファイル\"" + Path() + "\"が異常です");
            return;
        }
        registered = true;
        DFile file;
        report = Attempt([&] { lfmOpenPackData(0, file, "record"); });
        if (!report.empty()) {
            // A damaged directory may hide the entry; that ends in the not-found report naming the
            // pack.
            EXPECT_EQ(report, "[lfmOpenPackData] 指定パック\"" + Name() + "\"にファイル\"record\"は存在しません");
            return;
        }
        opened = true;
        // The entry's own size bounds what the text may take.
        ExpectRefusedOrSane(file, size_t(file.GetSize()));
    }
};

TEST_F(LfmDamagedContainer, WholeContainerReadsTheRecord)
{
    const Bytes whole = Whole();
    bool registered, opened;
    Load(whole.data(), whole.size(), registered, opened);
    EXPECT_TRUE(opened);
    DFile file;
    // The entry is opened again after Load so the record can be read and checked in full.
    lfmOpenPackData(0, file, "record");
    Record r;
    EXPECT_EQ(ReadRecord(file, r), "");
    EXPECT_STREQ(r.text.Get(), "floor");
}

TEST_F(LfmDamagedContainer, CutAtAnyLengthRefusesThePack)
{
    qvtest::SweepCuts(Whole(), [&](const uint8_t* data, size_t size) {
        bool registered, opened;
        Load(data, size, registered, opened);
        // The record's data runs to the last byte of the container, so a shorter file cannot hold
        // it and registration is expected to fail.
        EXPECT_FALSE(registered) << "the record reaches the end of the container";
    });
}

TEST_F(LfmDamagedContainer, DamagedDirectoryIsRefusedOrReadSanely)
{
    // Directory: magic, count, then {length, name, offset, size} per entry.
    const std::vector<qvtest::Field> fields = {
        {"entry count", 4, 4},
        {"first name length", 8, 4},
        {"first offset", 17, 4},
        {"first size", 21, 4},
        {"second name length", 25, 4},
        {"second offset", 35, 4},
        {"second size", 39, 4},
    };
    // Offsets trace the layout: the name "other" (5 bytes) at 12-16 puts the first offset at 17
    // and size at 21; the second length sits at 25, "record" at 29-34, its offset at 35 and size
    // at 39. Load holds every check.
    qvtest::SweepFields(Whole(), fields, [&](const uint8_t* data, size_t size) {
        bool registered, opened;
        Load(data, size, registered, opened);
    });
}

}  // namespace
