/*
 * Tests the BMP reader _DimgLoadBitmap, the bitmap writer DimgWriteBitmap and the error reporting
 * of DimgLoad on files built byte by byte. BitmapHeaders makes the 14-byte file header and an info
 * header of any biSize; each test appends palette, masks and rows and opens the result from memory
 * or as a disk file. The layout tests compare decoded RGBA8888 pixels, while the refusal, cut and
 * damaged-field sweeps require a bad file to fail and leave the image empty, with kMostPerByte
 * passed to the guarded loaders as the bound on picture bytes per file byte.
 */
#include "image/DimgLoad.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/DExcept.h"
#include "tests/image/ImageFiles.h"
#include "tests/support/ByteBuilder.h"
#include "tests/support/Damage.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/MemorySource.h"

namespace {

using qvtest::ByteBuilder;
using qvtest::Bytes;
using qvtest::LogRecorder;
using qvtest::OpenMemory;
using testing_image::NoMemoryImage;
using zolt::DImage;

// The defaults describe a 2 x 2 24-bit uncompressed file with the 40-byte info header; `infoSize`
// is written as biSize.
struct BitmapSpec {
    int32_t width = 2;
    int32_t height = 2;
    uint16_t bitCount = 24;
    uint32_t compression = 0;
    uint32_t clrUsed = 0;
    uint32_t infoSize = 40;
};

// The 54 header bytes; the caller appends palette, masks and rows.
Bytes BitmapHeaders(const BitmapSpec& s)
{
    ByteBuilder b;
    // 0x4D42 written low byte first is 'B', 'M'; bfSize and the reserved words are 0.
    b.U16(0x4D42).U32(0).U32(0);
    b.U32(0);  // the reader never looks at bfOffBits
    // biWidth and biHeight go in as raw 32-bit patterns, so negative values keep their sign bits;
    // biPlanes is 1.
    b.U32(s.infoSize).U32(uint32_t(s.width)).U32(uint32_t(s.height)).U16(1).U16(s.bitCount);
    b.U32(s.compression);
    b.U32(0).U32(0).U32(0);  // size of image, pixels per metre
    b.U32(s.clrUsed).U32(0);
    Bytes bytes = b;
    // With infoSize 52 the result is 66 bytes, the last 12 of them 0xEE past the written fields.
    bytes.resize(14 + s.infoSize, 0xEE);  // a longer info header is skipped
    return bytes;
}

// Pixel (x, y) of a format 0 image as 0xRRGGBBAA.
uint32_t Rgba(DImage& image, int x, int y)
{
    // RGBA8888 stores R, G, B, A in that order, so p[0] becomes the top byte.
    const uint8_t* p = image.GetPixel(x, y);
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

struct LoadCase {
    const char* name;
    BitmapSpec spec;
    Bytes body;  // palette, masks and rows as the file holds them
    std::vector<uint32_t> want;  // image rows top first, 0xRRGGBBAA
};

TEST(DimgLoadBitmap, Layouts)
{
    // An 8-bit palette of n entries: entry i is blue i, green 0x10 + i, red 0x20 + i.
    auto palette = [](int n) {
        Bytes b;
        for (int i = 0; i < n; ++i)
            b.insert(b.end(), {uint8_t(i), uint8_t(0x10 + i), uint8_t(0x20 + i), 0x99});
        return b;
    };
    auto join = [](Bytes a, const Bytes& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // Two 8-bit rows of 2 indices each, padded to 4 bytes; bottom row first.
    const Bytes rows8 = {3, 2, 0, 0, 1, 0, 0, 0};
    // File row {1, 0} is image row 0, so pixel (0, 0) is entry 1: red 0x21, green 0x11, blue 0x01,
    // read as 0x211101FF.
    const std::vector<uint32_t> want8 = {0x211101FF, 0x201000FF, 0x231303FF, 0x221202FF};

    // Sixteen palette entries take 64 bytes and the rows follow at once; a count of 0 or above 256
    // reads 256 entries. Compression 3 puts 12 mask bytes before the pixels; they are skipped, so
    // the bytes 7, 8, 9, 10 read as blue 7, green 8, red 9, alpha 10.
    LoadCase cases[] = {
        {"8-bit, 0 colours used reads 256 entries", {2, 2, 8, 0, 0}, join(palette(256), rows8), want8},
        {"8-bit, 300 colours used still reads 256", {2, 2, 8, 0, 300}, join(palette(256), rows8), want8},
        {"8-bit, 16 colours: rows start after 64 bytes", {2, 2, 8, 0, 16}, join(palette(16), rows8), want8},
        {"8-bit index beyond a 2-entry palette reads opaque black",
         {2, 1, 8, 0, 2}, join(palette(2), {1, 7, 0, 0}), {0x211101FF, 0x000000FF}},
        {"24-bit, 1 pixel wide rows are padded to 4",
         {1, 2, 24, 0, 0}, {1, 2, 3, 0, 4, 5, 6, 0}, {0x060504FF, 0x030201FF}},
        {"24-bit top-down: the first file row is image row 0",
         {1, -2, 24, 0, 0}, {1, 2, 3, 0, 4, 5, 6, 0}, {0x030201FF, 0x060504FF}},
        {"32-bit plain: alpha is the fourth byte, 0 stays 0",
         {2, 1, 32, 0, 0}, {1, 2, 3, 0, 4, 5, 6, 0x80}, {0x03020100, 0x06050480}},
        {"32-bit with masks: masks are skipped, order stays B G R A",
         {1, 1, 32, 3, 0}, {0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0, 7, 8, 9, 10}, {0x0908070A}},
        {"a longer info header moves the data", {1, 1, 24, 0, 0, 52}, {7, 8, 9, 0}, {0x090807FF}},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        zolt::DFile f;
        OpenMemory(f, join(BitmapHeaders(c.spec), c.body));
        f.Seek(5, zolt::DFile::kBegin);  // the reader starts at offset 0 by itself
        DImage image;
        ASSERT_TRUE(_DimgLoadBitmap(image, f));
        ASSERT_EQ(image.GetFormat(), DIMG_FORMAT_RGBA8888);
        uint32_t width = uint32_t(c.spec.width);
        ASSERT_EQ(image.GetWidth(), width);
        // The image height is the expected pixel count over the width.
        ASSERT_EQ(image.GetHeight(), c.want.size() / width);
        for (size_t i = 0; i < c.want.size(); ++i)
            EXPECT_EQ(Rgba(image, int(i % width), int(i / width)), c.want[i]) << "pixel " << i;
    }
}

// A whole 1 x 1 24-bit file whose biSize field says `size`.
Bytes WithInfoSize(uint32_t size)
{
    Bytes bytes = BitmapHeaders({1, 1, 24, 0, 0});
    bytes.insert(bytes.end(), {1, 2, 3, 0});
    // Only biSize changes; the pixels stay right after the 54 header bytes.
    qvtest::Poke32(bytes, 14, size);
    return bytes;
}

TEST(DimgLoadBitmap, RefusedFiles)
{
    struct Case {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"run-length 8-bit", BitmapHeaders({2, 2, 8, 1, 0})},
        {"run-length 4-bit", BitmapHeaders({2, 2, 4, 2, 0})},
        {"1 bit per pixel", BitmapHeaders({2, 2, 1, 0, 0})},
        {"4 bits per pixel", BitmapHeaders({2, 2, 4, 0, 0})},
        {"16 bits per pixel", BitmapHeaders({2, 2, 16, 0, 0})},
        {"negative width", BitmapHeaders({-2, 2, 24, 0, 0})},
        {"height of -2^31", BitmapHeaders({1, INT32_MIN, 24, 0, 0})},
        {"huge size in a small file", BitmapHeaders({30000, 30000, 32, 0, 0})},
        {"info size past 2^31", BitmapHeaders({1, 1, 24, 0, 0, 40})},
        {"53 bytes", BitmapHeaders({1, 1, 24, 0, 0})},
        {"empty", {}},
        {"not BM", {'M', 'B', 0, 0}},
        {"masks cut short", BitmapHeaders({1, 1, 32, 3, 0})},
        // An info header shorter than its own 40 bytes would put the pixels
        // inside it.
        {"info size 0", WithInfoSize(0)},
        {"info size 12, the old core header", WithInfoSize(12)},
        {"info size 39", WithInfoSize(39)},
    };
    // These patches reach cases by index, so they depend on the order of the list above: case 9
    // loses its last byte to become 53 bytes, and case 8 gets a new biSize.
    cases[9].bytes.pop_back();
    cases[8].bytes[14] = 0xF0;  // biSize 0x7FFFFFxx: 14 + biSize overflows 32 bits
    cases[8].bytes[17] = 0x7F;
    cases[8].bytes[16] = 0xFF;
    cases[8].bytes[15] = 0xFF;
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        zolt::DFile f;
        OpenMemory(f, c.bytes);
        DImage image;
        EXPECT_FALSE(_DimgLoadBitmap(image, f));
        EXPECT_EQ(image.GetWidth(), 0u) << "no image is left behind";
    }
}

TEST(DimgLoadBitmap, CutLastRowLeavesTheImageEmpty)
{
    Bytes bytes = BitmapHeaders({2, 2, 24, 0, 0});
    // Each 24-bit row of 2 pixels is 6 bytes padded to 8, so 16 bytes are needed and only 15
    // follow the headers.
    bytes.resize(bytes.size() + 8 + 7);  // the second row lacks one byte
    for (bool throwing : {false, true}) {
        SCOPED_TRACE(throwing ? "file throws" : "file quiet");
        zolt::DFile f;
        OpenMemory(f, bytes);
        f.SetThrow(throwing);
        DImage image;
        EXPECT_FALSE(_DimgLoadBitmap(image, f));
        EXPECT_EQ(image.GetWidth(), 0u);
        EXPECT_EQ(image.GetBuffer(), nullptr);
        EXPECT_EQ(f.GetThrow(), throwing) << "the caller's flag is restored";
    }
}

// Small whole files of each depth for the damaged-input sweeps.
std::vector<Bytes> SweepFixtures()
{
    auto file = [](const BitmapSpec& spec, const Bytes& body) {
        Bytes bytes = BitmapHeaders(spec);
        bytes.insert(bytes.end(), body.begin(), body.end());
        return bytes;
    };
    // Each fixture is complete: the 8-bit 3 x 2 file is 54 + 16 palette + 2 x 4 row bytes = 78,
    // the 24-bit 2 x 2 file 54 + 16 = 70, and the masked 32-bit 2 x 1 file 54 + 12 + 8 = 74.
    return {
        // 3 x 2, 8-bit with a palette of 4 entries.
        file({3, 2, 8, 0, 4}, {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0,  //
                               0, 1, 2, 0, 3, 2, 1, 0}),
        // 2 x 2, 24-bit, top-down.
        file({2, -2, 24, 0, 0}, {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0}),
        // 2 x 1, 32-bit with colour masks.
        file({2, 1, 32, 3, 0}, {0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}),
    };
}

// An 8-bit pixel gives 4 image bytes: no file describes more per byte.
constexpr uint64_t kMostPerByte = 4;

TEST(DimgLoadBitmap, EveryCutIsRefused)
{
    for (const Bytes& whole : SweepFixtures()) {
        SCOPED_TRACE(std::to_string(whole.size()) + " bytes");
        const qvtest::GuardedBytes guarded(whole);
        // The undamaged file must load under the same guard, so every refusal below comes from the
        // cut.
        ASSERT_TRUE(testing_image::LoadGuarded(_DimgLoadBitmap, guarded.data(), guarded.size(), kMostPerByte).loaded);
        qvtest::SweepCuts(whole, [](const uint8_t* data, size_t size) {
            EXPECT_FALSE(testing_image::LoadGuarded(_DimgLoadBitmap, data, size, kMostPerByte).loaded);
        });
    }
}

TEST(DimgLoadBitmap, DamagedHeaderFieldsAreRefusedOrReadSanely)
{
    // Name, offset and width in bytes of each header field the sweep damages.
    const std::vector<qvtest::Field> fields = {
        {"bfType", 0, 2},      {"biSize", 14, 4},     {"biWidth", 18, 4},
        {"biHeight", 22, 4},   {"biPlanes", 26, 2},   {"biBitCount", 28, 2},
        {"biCompression", 30, 4}, {"biClrUsed", 46, 4},
    };
    for (const Bytes& whole : SweepFixtures()) {
        SCOPED_TRACE(std::to_string(whole.size()) + " bytes");
        qvtest::SweepFields(whole, fields, [](const uint8_t* data, size_t size) {
            const testing_image::LoadOutcome got =
                testing_image::LoadGuarded(_DimgLoadBitmap, data, size, kMostPerByte);
            if (got.loaded) {  // the picture the headers describe
                // The first 26 bytes reach biWidth at 18 and biHeight at 22; a loaded picture must
                // be exactly the size those fields state, with a top-down height counted as
                // positive.
                const int32_t height = int32_t(qvtest::Peek32(Bytes(data, data + 26), 22));
                EXPECT_EQ(got.width, qvtest::Peek32(Bytes(data, data + 26), 18));
                EXPECT_EQ(got.height, uint32_t(height < 0 ? -height : height));
            }
        });
    }
}

// A loose disk file (or a window of one without a length) can be positioned
// past its end, so a biSize that points the data beyond the file seeks fine;
// nothing is left there and the size check must refuse before allocating.
TEST(DimgLoadBitmap, DataPastTheEndOfADiskFileIsRefusedBeforeAllocating)
{
    struct Case {
        const char* name;
        BitmapSpec spec;
        size_t bodyBytes;  // what follows the headers in the file
    };
    const Case cases[] = {
        {"24-bit, data 16 MB past the end", {4096, 4096, 24, 0, 0, 0x01000000}, 0},
        {"24-bit top-down, data one byte past the end", {4096, -4096, 24, 0, 0, 41}, 0},
        {"8-bit, palette and rows past the end", {4096, 4096, 8, 0, 16, 0x00100000}, 0},
        {"32-bit without masks, data 64 KB past the end", {2048, 2048, 32, 0, 0, 0x10000}, 0},
        {"24-bit, data past the end of a short body", {4096, 4096, 24, 0, 0, 200}, 64},
    };
    for (const Case& c : cases) {
        // The file is built with biSize 40 so it holds no filler, then only the biSize bytes of
        // the real spec are copied in, which puts the data offset 14 + biSize past the end; in the
        // first case that is 14 + 0x01000000 in a 54-byte file, while the rows would need 4096 x
        // 4096 x 3 bytes, 48 MB.
        Bytes bytes = BitmapHeaders({c.spec.width, c.spec.height, c.spec.bitCount, c.spec.compression,
                                     c.spec.clrUsed, 40});
        Bytes head = BitmapHeaders(c.spec);
        std::copy(head.begin() + 14, head.begin() + 18, bytes.begin() + 14);  // biSize alone
        bytes.resize(bytes.size() + c.bodyBytes, 0x11);
        // -1 opens the file loose; 0 and 100 open windows of it at those offsets.
        for (int32_t windowAt : {-1, 0, 100}) {
            SCOPED_TRACE(std::string(c.name) + (windowAt < 0 ? ", loose" : ", window at ") +
                         (windowAt < 0 ? "" : std::to_string(windowAt)));
            EXPECT_FALSE(testing_image::LoadGuardedFromDisk(_DimgLoadBitmap, bytes, kMostPerByte, windowAt).loaded);
        }
    }
}

TEST(DimgLoadBitmap, DamagedHeaderFieldsOfDiskFilesAreRefusedOrReadSanely)
{
    const std::vector<qvtest::Field> fields = {
        {"biSize", 14, 4}, {"biWidth", 18, 4}, {"biHeight", 22, 4}, {"biBitCount", 28, 2}, {"biClrUsed", 46, 4},
    };
    for (const Bytes& whole : SweepFixtures()) {
        SCOPED_TRACE(std::to_string(whole.size()) + " bytes");
        // FieldDamageOf gives named variants of the file with one field changed, each then read
        // back from disk.
        for (const qvtest::Variant& v : qvtest::FieldDamageOf(whole, fields)) {
            SCOPED_TRACE(v.name);
            const testing_image::LoadOutcome got =
                testing_image::LoadGuardedFromDisk(_DimgLoadBitmap, v.bytes, kMostPerByte);
            if (got.loaded) {
                const int32_t height = int32_t(qvtest::Peek32(v.bytes, 22));
                EXPECT_EQ(got.width, qvtest::Peek32(v.bytes, 18));
                EXPECT_EQ(got.height, uint32_t(height < 0 ? -height : height));
            }
        }
    }
}

// The whole chain on such a file: every reader refuses it, none asks for the
// picture's memory, and the one debug line names the file.
TEST(DimgLoad, BitmapDataPastTheEndOfADiskFileIsALoadError)
{
    Bytes bytes = BitmapHeaders({4096, 4096, 24, 0, 0, 40});
    bytes[14 + 2] = 0x40;  // biSize 0x00400028: the data starts 4 MB past the end
    const testing_image::LooseFile loose(bytes);
    zolt::DFile file;
    ASSERT_TRUE(file.Open(zolt::DFile::kRead, loose.path().c_str()));
    testing_image::RecordingImage image;
    LogRecorder debug;
    EXPECT_FALSE(DimgLoad(file, image));
    // The largest request may not exceed 4 bytes per file byte, 216 for these 54 bytes.
    EXPECT_LE(image.largest, kMostPerByte * bytes.size());
    EXPECT_EQ(image.GetBuffer(), nullptr);
    EXPECT_TRUE(debug.Has("\": Load Error\r\n")) << debug.Text();
}

TEST(DimgLoad, NoMemoryForThePictureIsALoadError)
{
    Bytes bytes = BitmapHeaders({2, 2, 24, 0, 0});
    bytes.resize(bytes.size() + 16);
    LogRecorder debug;
    zolt::DFile f;
    // The name given to the memory file is the one the debug line quotes.
    OpenMemory(f, bytes, "big.bmp");
    NoMemoryImage image;
    bool loaded = true;
    EXPECT_NO_THROW(loaded = DimgLoad(f, image));
    EXPECT_FALSE(loaded);
    EXPECT_EQ(debug.Text(), "[DimgLoad] \"big.bmp\": Load Error\r\n");
}

TEST(DimgWriteBitmap, OnePixelIs58Bytes)
{
    DImage image;
    ASSERT_TRUE(image.Create(1, 1, DIMG_FORMAT_RGBA8888));
    uint8_t* p = image.GetPixel(0, 0);
    // The file stores 24-bit blue, green, red, so alpha 0x44 is dropped and the row is 0x33, 0x22,
    // 0x11 plus one pad byte: 54 + 4 = 58 bytes.
    p[0] = 0x11, p[1] = 0x22, p[2] = 0x33, p[3] = 0x44;
    zolt::DFile f;
    const auto fSource = OpenMemory(f, Bytes());
    ASSERT_TRUE(DimgWriteBitmap(f, image));
    const Bytes& b = fSource->bytes;
    ASSERT_EQ(b.size(), 58u);
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[1], 'M');
    EXPECT_EQ(qvtest::Peek32(b, 2), 58u) << "bfSize";
    EXPECT_EQ(qvtest::Peek32(b, 10), 54u) << "bfOffBits";
    EXPECT_EQ(qvtest::Peek32(b, 14), 40u);
    EXPECT_EQ(qvtest::Peek32(b, 18), 1u);
    EXPECT_EQ(qvtest::Peek32(b, 22), 1u) << "positive height: bottom-up";
    EXPECT_EQ(b[26] | b[27] << 8, 1);
    EXPECT_EQ(b[28] | b[29] << 8, 24);
    // Offsets 30 to 50 hold compression, image size, both resolutions and both colour counts, all
    // written as 0.
    for (size_t at = 30; at < 54; at += 4)
        EXPECT_EQ(qvtest::Peek32(b, at), 0u) << "offset " << at;
    EXPECT_EQ(Bytes(b.begin() + 54, b.end()), (Bytes{0x33, 0x22, 0x11, 0}));
    EXPECT_FALSE(f.GetThrow());
}

TEST(DimgWriteBitmap, RowsBottomFirstAndReadBack)
{
    DImage image;
    ASSERT_TRUE(image.Create(3, 2, DIMG_FORMAT_RGBA8888));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            uint8_t* p = image.GetPixel(x, y);
            p[0] = uint8_t(10 * y + x), p[1] = 0x80, p[2] = uint8_t(200 + x), p[3] = 0;
        }
    zolt::DFile f;
    const auto fSource = OpenMemory(f, Bytes());
    ASSERT_TRUE(DimgWriteBitmap(f, image));
    const Bytes& b = fSource->bytes;
    // Three 24-bit pixels are 9 bytes, padded to 12, for two rows: 54 + 24 = 78.
    ASSERT_EQ(b.size(), 54u + 2 * 12);
    EXPECT_EQ(Bytes(b.begin() + 54, b.begin() + 66),
              (Bytes{200, 0x80, 10, 201, 0x80, 11, 202, 0x80, 12, 0, 0, 0}))
        << "the first file row is image row 1";

    zolt::DFile back;
    OpenMemory(back, b);
    DImage read;
    // Reading back gives alpha 0xFF everywhere, as 24-bit files carry none.
    ASSERT_TRUE(DimgLoad(back, read));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(Rgba(read, x, y), uint32_t(10 * y + x) << 24 | 0x80u << 16 | uint32_t(200 + x) << 8 | 0xFF);
}

TEST(DimgWriteBitmap, EmptyImageKeepsTheHeaders)
{
    DImage empty;
    {
        LogRecorder debug;
        zolt::DFile f;
        const auto fSource = OpenMemory(f, Bytes(), "shot.bmp");
        // An empty image fails only after the headers are out, so the caller is left with a
        // 54-byte file whose size fields are unset.
        EXPECT_FALSE(DimgWriteBitmap(f, empty));
        EXPECT_EQ(debug.Text(), "[DimgWriteBitmap] \"shot.bmp\": Write Error\r\n");
        ASSERT_EQ(fSource->bytes.size(), 54u);
        EXPECT_EQ(qvtest::Peek32(fSource->bytes, 2), 0u) << "bfSize never filled in";
        EXPECT_EQ(qvtest::Peek32(fSource->bytes, 10), 0u);
        EXPECT_FALSE(f.GetThrow());
    }
    zolt::DFile f;
    OpenMemory(f, Bytes());
    // With throwing on, the same failure arrives as DExceptFile and the flag stays set.
    f.SetThrow(true);
    EXPECT_THROW(DimgWriteBitmap(f, empty), zolt::DExceptFile) << "a throwing caller gets the exception";
    EXPECT_TRUE(f.GetThrow());
}

}  // namespace

namespace {

TEST(DimgLoad, UnknownFileGivesOneLineAndNoThrow)
{
    LogRecorder debug;
    zolt::DFile f;
    OpenMemory(f, Bytes{'n', 'o', 'n', 'e'}, "odd.dat");
    // Even with throwing turned on, DimgLoad reports the unknown file by its one line and false,
    // and leaves the flag as it was set.
    f.SetThrow(true);
    DImage image;
    EXPECT_FALSE(DimgLoad(f, image));
    EXPECT_EQ(debug.Text(), "[DimgLoad] \"odd.dat\": Load Error\r\n");
    EXPECT_TRUE(f.GetThrow());
    EXPECT_EQ(image.GetWidth(), 0u);
}

}  // namespace
