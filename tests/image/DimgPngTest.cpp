#include "image/DimgLoad.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <png.h>
#include <zlib.h>

#include <gtest/gtest.h>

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
using zolt::DImage;

struct PngSpec {
    int width, height, depth, colour;
    Bytes rows;  // packed as the PNG stores them, row after row
    Bytes palette = {};  // R, G, B triples
    Bytes transparency = {};  // tRNS: alpha per palette entry, or one 16-bit key
    bool interlaced = false;
    int level = 0;  // zlib compression level: 0 keeps streams big and predictable
};

void WriteToBytes(png_structp png, png_bytep data, size_t length)
{
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void NoFlush(png_structp) {}

Bytes EncodePng(const PngSpec& s)
{
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, WriteToBytes, NoFlush);
    png_set_compression_level(png, s.level);
    png_set_IHDR(png, info, s.width, s.height, s.depth, s.colour,
                 s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette;
    for (size_t i = 0; i + 2 < s.palette.size(); i += 3)
        palette.push_back({s.palette[i], s.palette[i + 1], s.palette[i + 2]});
    if (!palette.empty())
        png_set_PLTE(png, info, palette.data(), int(palette.size()));
    png_color_16 key = {};
    if (!s.transparency.empty()) {
        if (s.colour == PNG_COLOR_TYPE_PALETTE) {
            png_set_tRNS(png, info, s.transparency.data(), int(s.transparency.size()), nullptr);
        } else {
            key.gray = png_uint_16(s.transparency[0] << 8 | s.transparency[1]);
            png_set_tRNS(png, info, nullptr, 0, &key);
        }
    }
    png_write_info(png, info);
    const size_t rowBytes = s.rows.size() / size_t(s.height);
    std::vector<png_bytep> rows;
    for (int y = 0; y < s.height; ++y)
        rows.push_back(const_cast<png_bytep>(s.rows.data() + y * rowBytes));
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// The image's pixels, rows concatenated without padding.
Bytes Pixels(DImage& image)
{
    Bytes out;
    const size_t rowBytes = size_t(image.GetWidth()) * image.GetByteCount();
    for (uint32_t y = 0; y < image.GetHeight(); ++y)
        out.insert(out.end(), image.GetPixel(0, int(y)), image.GetPixel(0, int(y)) + rowBytes);
    return out;
}

// A PNG stream as a YKI file: the 8-byte header instead of the signature.
Bytes AsYki(const Bytes& png, bool scrambled)
{
    Bytes out = scrambled ? Bytes{'Y', 'K', 'I', 0xCC, 0xBB, 0xAA, 0x99, 0x88}
                          : Bytes{'Y', 'K', 'I', 0x88, 0x99, 0xAA, 0xBB, 0xCC};
    for (size_t i = 8; i < png.size(); ++i)
        out.push_back(scrambled ? uint8_t(png[i] ^ (i & 0xFF)) : png[i]);
    return out;
}

// A 9 x 9 picture with varied bytes, so that every interlace pass matters.
PngSpec Noise(int colour, int channels)
{
    PngSpec s{9, 9, 8, colour, {}, {}, {}};
    for (int i = 0; i < 9 * 9 * channels; ++i)
        s.rows.push_back(uint8_t(i * 37 + (i >> 3)));
    return s;
}

TEST(DimgLoadYKI, Decodes)
{
    struct Case {
        const char* name;
        PngSpec spec;
        DIMG_FORMAT wantFormat;
        Bytes want;
    } cases[] = {
        {"RGB 8-bit: bytes unchanged", {2, 1, 8, PNG_COLOR_TYPE_RGB, {1, 2, 3, 250, 251, 252}},
         DIMG_FORMAT_RGB888, {1, 2, 3, 250, 251, 252}},
        {"RGBA: alpha inverted", {2, 1, 8, PNG_COLOR_TYPE_RGBA, {1, 2, 3, 255, 4, 5, 6, 0}},
         DIMG_FORMAT_RGBA8888, {1, 2, 3, 0, 4, 5, 6, 255}},
        {"palette with tRNS: entries without a value are opaque",
         {3, 1, 8, PNG_COLOR_TYPE_PALETTE, {0, 1, 2}, {10, 11, 12, 20, 21, 22, 30, 31, 32}, {0, 0x80}},
         DIMG_FORMAT_RGBA8888, {10, 11, 12, 255, 20, 21, 22, 0x7F, 30, 31, 32, 0}},
        {"palette 4-bit without tRNS", {3, 1, 4, PNG_COLOR_TYPE_PALETTE, {0x10, 0x20}, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
         DIMG_FORMAT_RGB888, {4, 5, 6, 1, 2, 3, 7, 8, 9}},
        {"16-bit grey: the high byte", {2, 1, 16, PNG_COLOR_TYPE_GRAY, {0x12, 0xAB, 0xFE, 0x01}},
         DIMG_FORMAT_RGB888, {0x12, 0x12, 0x12, 0xFE, 0xFE, 0xFE}},
        {"1-bit grey: 0 and 255, first pixel in the high bit", {3, 1, 1, PNG_COLOR_TYPE_GRAY, {0xA0}},
         DIMG_FORMAT_RGB888, {255, 255, 255, 0, 0, 0, 255, 255, 255}},
        {"grey with alpha", {1, 1, 8, PNG_COLOR_TYPE_GRAY_ALPHA, {0x40, 0x30}},
         DIMG_FORMAT_RGBA8888, {0x40, 0x40, 0x40, 0xCF}},
        {"grey with a tRNS key", {2, 1, 8, PNG_COLOR_TYPE_GRAY, {7, 8}, {}, {0, 8}},
         DIMG_FORMAT_RGBA8888, {7, 7, 7, 0, 8, 8, 8, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zolt::DFile f;
        OpenMemory(f, EncodePng(c.spec));
        DImage image;
        ASSERT_TRUE(_DimgLoadYKI(image, f));
        EXPECT_EQ(image.GetFormat(), c.wantFormat);
        EXPECT_EQ(image.GetWidth(), uint32_t(c.spec.width));
        EXPECT_EQ(image.GetHeight(), uint32_t(c.spec.height));
        EXPECT_EQ(Pixels(image), c.want);
    }
}

TEST(DimgLoadYKI, InterlacedAndYkiGiveTheSamePicture)
{
    struct Case {
        const char* name;
        PngSpec spec;
    } cases[] = {
        {"RGBA", Noise(PNG_COLOR_TYPE_RGBA, 4)},
        {"RGB", Noise(PNG_COLOR_TYPE_RGB, 3)},
        {"1-bit grey", {64, 40, 1, PNG_COLOR_TYPE_GRAY, Bytes(320, 0)}},
    };
    for (int i = 0; i < 320; ++i)
        cases[2].spec.rows[i] = uint8_t(i * 53 + 1);
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes png = EncodePng(c.spec);
        zolt::DFile plain;
        OpenMemory(plain, png);
        DImage want;
        ASSERT_TRUE(_DimgLoadYKI(want, plain));
        ASSERT_GT(png.size(), 264u) << "scrambling keys must wrap";

        c.spec.interlaced = true;
        struct Variant {
            const char* name;
            Bytes bytes;
        } variants[] = {
            {"interlaced", EncodePng(c.spec)},
            {"plain YKI", AsYki(png, false)},
            {"scrambled YKI", AsYki(png, true)},
        };
        for (const Variant& v : variants) {
            SCOPED_TRACE(v.name);
            zolt::DFile f;
            OpenMemory(f, v.bytes);
            DImage image;
            ASSERT_TRUE(_DimgLoadYKI(image, f));
            EXPECT_EQ(image.GetFormat(), want.GetFormat());
            EXPECT_EQ(Pixels(image), Pixels(want));
        }
    }
}

// Texture files hand the reader a window inside their container: offsets,
// the scrambling keys among them, count from the window's start.
TEST(DimgLoadYKI, ScrambledInsideAWindow)
{
    const Bytes png = EncodePng(Noise(PNG_COLOR_TYPE_RGBA, 4));
    zolt::DFile plain;
    OpenMemory(plain, png);
    DImage want;
    ASSERT_TRUE(_DimgLoadYKI(want, plain));

    const Bytes yki = AsYki(png, true);
    Bytes outer(5, 0xAB);
    outer.insert(outer.end(), yki.begin(), yki.end());
    outer.insert(outer.end(), 7, 0xCD);
    zolt::DFile container;
    OpenMemory(container, outer);
    zolt::DFile window;
    ASSERT_TRUE(window.OpenRange(5, int32_t(yki.size()), container));
    DImage image;
    ASSERT_TRUE(_DimgLoadYKI(image, window));
    EXPECT_EQ(Pixels(image), Pixels(want));
}

TEST(DimgLoadYKI, NotPngOrYkiIsQuiet)
{
    const Bytes png = EncodePng({1, 1, 8, PNG_COLOR_TYPE_RGB, {1, 2, 3}});
    Bytes mixed = AsYki(png, false);
    std::memcpy(mixed.data() + 4, "\xBB\xAA\x99\x88", 4);  // the scrambled kind's second word
    struct Case {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"plain YKI word with the scrambled second word", mixed},
        {"YKI word alone", {'Y', 'K', 'I', 0x88}},
        {"three bytes", {137, 80, 78}},
        {"a bitmap", {'B', 'M', 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogRecorder debug;
        zolt::DFile f;
        OpenMemory(f, c.bytes);
        DImage image;
        EXPECT_FALSE(_DimgLoadYKI(image, f));
        EXPECT_EQ(debug.Text(), "");
        EXPECT_EQ(image.GetBuffer(), nullptr);
    }
}

// Offset of the chunk of the given type in a PNG stream.
size_t FindChunk(const Bytes& png, const char* type)
{
    for (size_t at = 8; at + 8 <= png.size();) {
        const size_t length = size_t(png[at]) << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
        if (std::memcmp(&png[at + 4], type, 4) == 0)
            return at;
        at += 12 + length;
    }
    return png.size();
}

// The CRC of a PNG chunk.
uint32_t Crc(const uint8_t* p, size_t n)
{
    uint32_t c = 0xFFFFFFFF;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k)
            c = c & 1 ? 0xEDB88320 ^ (c >> 1) : c >> 1;
    }
    return ~c;
}

// A whole chunk: length, type, data and the CRC over type and data.
Bytes Chunk(const char* type, const Bytes& data)
{
    ByteBuilder b;
    b.U32BE(uint32_t(data.size())).Code(type).Raw(data);
    b.U32BE(Crc(b.Get().data() + 4, data.size() + 4));
    return b;
}

Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The stream with `chunk` inserted at offset `at`.
Bytes Insert(const Bytes& png, size_t at, const Bytes& chunk)
{
    Bytes out = png;
    out.insert(out.begin() + long(at), chunk.begin(), chunk.end());
    return out;
}

TEST(DimgLoadYKI, DamagedStreamsFailWithOneLine)
{
    const Bytes png = EncodePng(Noise(PNG_COLOR_TYPE_RGB, 3));
    Bytes badCrc = png;
    badCrc[FindChunk(png, "IDAT") + 20] ^= 0x55;
    Bytes cut(png.begin(), png.begin() + FindChunk(png, "IDAT") + 40);
    // More image data after a text chunk that follows the image: libpng only
    // warns, but about the image data itself.
    const Bytes trailing = Insert(png, FindChunk(png, "IEND"),
                                  Chunk("tEXt", {'a', 0, 'b'}) + Chunk("IDAT", {1, 2, 3}));

    struct Case {
        const char* name;
        Bytes bytes;
        const char* wantLine;  // null: any one "[Error] " line
    } cases[] = {
        {"image data damaged", badCrc, nullptr},
        {"cut inside the image data", cut, "[Error] can't read data\r\n"},
        {"a warning about image data after the image", trailing, nullptr},
        {"cut scrambled YKI", AsYki(cut, true), "[Error] can't read data\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogRecorder debug;
        zolt::DFile f;
        OpenMemory(f, c.bytes);
        f.SetThrow(true);
        DImage image;
        EXPECT_FALSE(_DimgLoadYKI(image, f));
        const std::string text = debug.Text();
        if (c.wantLine) {
            EXPECT_EQ(text, c.wantLine);
        } else {  // libpng's own wording
            EXPECT_EQ(text.rfind("[Error] ", 0), 0u) << text;
            EXPECT_EQ(text.find("\r\n"), text.size() - 2) << "one line: " << text;
        }
        EXPECT_TRUE(f.GetThrow());
        EXPECT_EQ(image.GetBuffer(), nullptr) << "no half-decoded picture is left behind";
    }
}

// A colour profile of the header alone (132 bytes, no tags) for an RGB
// picture, whose illuminant is not the D50 white that libpng expects.
Bytes ProfileWithoutD50()
{
    ByteBuilder b;
    b.U32BE(132).U32BE(0).U32BE(0x02100000).Code("mntr").Code("RGB ").Code("XYZ ");
    b.Fill(12).Code("acsp").Fill(64 - 40).U32BE(0);  // rendering intent 0
    b.Fill(12);                                       // illuminant: 0, 0, 0
    b.Fill(128 - 80).U32BE(0);                        // no tags
    return b;
}

// A zlib stream of stored blocks: as long as the data, as libpng wants a
// profile chunk to be.
Bytes Stored(const Bytes& raw)
{
    uLongf size = compressBound(uLong(raw.size()));
    Bytes out(size);
    EXPECT_EQ(compress2(out.data(), &size, raw.data(), uLong(raw.size()), 0), Z_OK);
    out.resize(size);
    return out;
}

TEST(DimgLoadYKI, AncillaryChunksLibpngWarnsAboutDoNotRefuseThePicture)
{
    const Bytes png = EncodePng(Noise(PNG_COLOR_TYPE_RGB, 3));
    zolt::DFile plain;
    OpenMemory(plain, png);
    DImage want;
    ASSERT_TRUE(_DimgLoadYKI(want, plain));

    const size_t afterHeader = FindChunk(png, "IHDR") + 25;
    const size_t end = FindChunk(png, "IEND");
    const Bytes gamma1 = Chunk("gAMA", {0, 1, 0x86, 0xA0});  // 100000: gamma 1.0
    Bytes badText = Chunk("tEXt", {'a', 0, 'b'});
    badText.back() ^= 0x01;
    Bytes badPrivate = Chunk("qvPr", {1, 2, 3, 4});
    badPrivate.back() ^= 0x80;
    struct Case {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"sRGB after a gamma that does not match it", Insert(png, afterHeader, gamma1 + Chunk("sRGB", {0}))},
        {"a colour profile libpng dislikes",
         Insert(png, afterHeader, Chunk("iCCP", Bytes{'x', 0, 0} + Stored(ProfileWithoutD50())))},
        {"a text chunk with a bad CRC after the image data", Insert(png, end, badText)},
        {"a private chunk with a bad CRC before the image data", Insert(png, afterHeader, badPrivate)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int kind = 0; kind < 3; ++kind) {
            SCOPED_TRACE(kind == 0 ? "PNG" : kind == 1 ? "plain YKI" : "scrambled YKI");
            LogRecorder debug;
            zolt::DFile f;
            OpenMemory(f, kind == 0 ? c.bytes : AsYki(c.bytes, kind == 2));
            DImage image;
            const bool loaded = _DimgLoadYKI(image, f);
            EXPECT_TRUE(loaded) << debug.Text();
            if (!loaded)
                continue;
            EXPECT_EQ(image.GetFormat(), want.GetFormat());
            EXPECT_EQ(Pixels(image), Pixels(want));
            EXPECT_EQ(debug.Text(), "");
        }
    }
}

TEST(DimgLoadYKI, SizeTheDataCannotHoldIsRefusedBeforeAllocating)
{
    // A 1 x 1 picture whose header claims 8000 x 8000: 256 MB of pixels from
    // a stream of a few bytes.
    Bytes png = EncodePng({1, 1, 8, PNG_COLOR_TYPE_RGBA, {1, 2, 3, 4}});
    const size_t ihdr = FindChunk(png, "IHDR");
    for (size_t at : {ihdr + 8, ihdr + 12}) {
        png[at] = 0, png[at + 1] = 0, png[at + 2] = 8000 >> 8, png[at + 3] = 8000 & 0xFF;
    }
    const uint32_t crc = Crc(&png[ihdr + 4], 17);
    for (int i = 0; i < 4; ++i)
        png[ihdr + 21 + i] = uint8_t(crc >> (24 - 8 * i));
    LogRecorder debug;
    zolt::DFile f;
    OpenMemory(f, png);
    DImage image;
    EXPECT_FALSE(_DimgLoadYKI(image, f));
    EXPECT_EQ(image.GetBuffer(), nullptr);
    EXPECT_EQ(debug.Text(), "[Error] image larger than its data\r\n");

    // Data deflated as far as it goes is still enough for its picture.
    PngSpec flat{1000, 1000, 8, PNG_COLOR_TYPE_RGBA, Bytes(4000000, 0)};
    flat.level = 9;
    zolt::DFile packed;
    const auto packedSource = OpenMemory(packed, EncodePng(flat));
    ASSERT_LT(packedSource->bytes.size(), 5000u);
    DImage flatImage;
    ASSERT_TRUE(_DimgLoadYKI(flatImage, packed));
    EXPECT_EQ(flatImage.GetWidth(), 1000u);
}

// Small whole streams for the damaged-input sweeps: RGBA, a 4-bit palette
// with transparency, and an interlaced 1-bit grey picture.
std::vector<Bytes> SweepFixtures()
{
    PngSpec rgba{3, 2, 8, PNG_COLOR_TYPE_RGBA, Bytes(24, 0)};
    for (size_t i = 0; i < rgba.rows.size(); ++i)
        rgba.rows[i] = uint8_t(i * 29);
    rgba.level = 9;
    PngSpec palette{5, 3, 4, PNG_COLOR_TYPE_PALETTE, {0x01, 0x23, 0x40, 0x12, 0x30, 0x10, 0x32, 0x10, 0x00},
                    {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {0x80, 0}};
    PngSpec grey{9, 9, 1, PNG_COLOR_TYPE_GRAY, Bytes(18, 0)};
    for (size_t i = 0; i < grey.rows.size(); ++i)
        grey.rows[i] = uint8_t(i * 53 + 7);
    grey.interlaced = true;
    return {EncodePng(rgba), EncodePng(palette), EncodePng(grey)};
}

// Deflate gives at most 1032 bytes for one; a 1-bit pixel with transparency
// becomes 4 image bytes, 32 for each decoded byte.
constexpr uint64_t kMostPerByte = 1032 * 32;

const char* KindName(int kind)
{
    return kind == 0 ? "PNG" : kind == 1 ? "plain YKI" : "scrambled YKI";
}

Bytes AsKind(const Bytes& png, int kind)
{
    return kind == 0 ? png : AsYki(png, kind == 2);
}

TEST(DimgLoadYKI, EveryCutIsRefused)
{
    LogRecorder debug;  // libpng's messages, one per cut
    for (const Bytes& png : SweepFixtures()) {
        for (int kind = 0; kind < 3; ++kind) {
            SCOPED_TRACE(std::string(KindName(kind)) + " of " + std::to_string(png.size()) + " bytes");
            const qvtest::GuardedBytes whole(AsKind(png, kind));
            ASSERT_TRUE(testing_image::LoadGuarded(_DimgLoadYKI, whole.data(), whole.size(), kMostPerByte).loaded);
            qvtest::SweepCuts(AsKind(png, kind), [](const uint8_t* data, size_t size) {
                EXPECT_FALSE(testing_image::LoadGuarded(_DimgLoadYKI, data, size, kMostPerByte).loaded);
            });
        }
    }
}

TEST(DimgLoadYKI, DamagedHeaderFieldsAreRefusedOrReadSanely)
{
    // The header chunk's fields, and the length of the chunk after it.
    // Offsets are the same in PNG and YKI files: 8 bytes before IHDR.
    const std::vector<qvtest::Field> fields = {
        {"IHDR length", 8, 4, true}, {"width", 16, 4, true},      {"height", 20, 4, true},
        {"bit depth", 24, 1},        {"colour type", 25, 1},      {"compression", 26, 1},
        {"filter", 27, 1},           {"interlace", 28, 1},        {"next chunk length", 33, 4, true},
    };
    LogRecorder debug;
    for (const Bytes& png : SweepFixtures()) {
        SCOPED_TRACE(std::to_string(png.size()) + " bytes");
        ASSERT_EQ(FindChunk(png, "IHDR"), 8u);
        for (const qvtest::Variant& v : qvtest::FieldDamageOf(png, fields)) {
            SCOPED_TRACE(v.name);
            // The header's CRC made right again, so that libpng reads the
            // damaged values instead of stopping at the checksum.
            Bytes damaged = v.bytes;
            qvtest::Poke32(damaged, 29, 0);
            const uint32_t crc = Crc(&damaged[12], 17);
            for (int i = 0; i < 4; ++i)
                damaged[29 + size_t(i)] = uint8_t(crc >> (24 - 8 * i));
            for (int kind = 0; kind < 3; ++kind) {
                SCOPED_TRACE(KindName(kind));
                const qvtest::GuardedBytes guarded(AsKind(damaged, kind));
                const testing_image::LoadOutcome got =
                    testing_image::LoadGuarded(_DimgLoadYKI, guarded.data(), guarded.size(), kMostPerByte);
                if (got.loaded) {  // the picture the header describes
                    EXPECT_EQ(got.width, uint32_t(damaged[16] << 24 | damaged[17] << 16 | damaged[18] << 8 | damaged[19]));
                    EXPECT_EQ(got.height, uint32_t(damaged[20] << 24 | damaged[21] << 16 | damaged[22] << 8 | damaged[23]));
                }
            }
        }
    }
}

TEST(DimgLoad, PngAfterBitmap)
{
    zolt::DFile f;
    OpenMemory(f, AsYki(EncodePng({1, 1, 8, PNG_COLOR_TYPE_RGB, {9, 8, 7}}), true));
    DImage image;
    ASSERT_TRUE(DimgLoad(f, image));
    EXPECT_EQ(Pixels(image), (Bytes{9, 8, 7}));
}

// A PNG stream that breaks in its image data, after the reader has made the
// picture. With a "QVSP" picture at byte 128 (inside a private ancillary chunk
// right after the header) the stand-in plug-in decodes the same file.
Bytes BrokenPng(bool withPlugInPicture)
{
    const Bytes png = EncodePng(Noise(PNG_COLOR_TYPE_RGB, 3));
    const size_t at = FindChunk(png, "IHDR") + 25;
    Bytes data(128 - (at + 8), 'x');
    if (withPlugInPicture) {
        const Bytes picture = testing_image::PlugInPicture();
        data.insert(data.end(), picture.begin(), picture.end());
    }
    Bytes broken = Insert(png, at, Chunk("qvSP", data));
    broken[FindChunk(broken, "IDAT") + 20] ^= 0x55;
    return broken;
}

using DimgLoadAfterPng = testing_image::WithSusiePlugins;

TEST_F(DimgLoadAfterPng, AFailedReaderLeavesTheImageEmpty)
{
    testing_image::ExpectLoadAfterFailedReader(_DimgLoadYKI, BrokenPng, "broken.png");
}

}  // namespace
