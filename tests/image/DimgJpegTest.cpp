/*
 * Checks the JPEG reader on memory files encoded from a spec. Colour and grey must decode to
 * RGB888 within 6 of the expected samples, data cut short must still load, and sizes the data
 * cannot fill must be refused before the picture is made. Damaged cuts and header fields must end
 * in either a refusal or a sane size. FrameHeader and Segment walk the marker segments by their
 * big-endian lengths to find the fields to damage. Later tests cover refused inputs, a failed
 * allocation, dispatch through DimgLoad, and a reader that fails after the picture has been made.
 */
#include "image/DimgLoad.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>

#include <gtest/gtest.h>

#include "tests/image/ImageFiles.h"
#include "tests/support/JpegWriter.h"
#include "tests/support/Damage.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/MemorySource.h"

namespace {

// A comment segment's marker; BrokenJpeg searches for it to find where the comment's bytes start.
const uint8_t kComment[2] = {0xFF, JPEG_COM};

using qvtest::Bytes;
using qvtest::EncodeJpeg;
using qvtest::Flat;
using qvtest::JpegSpec;
using qvtest::Progressive;
using qvtest::Sample;
using qvtest::LogRecorder;
using qvtest::OpenMemory;
using testing_image::NoMemoryImage;
using zolt::DImage;

TEST(DimgLoadJpeg, Decodes)
{
    struct Case {
        const char* name;
        JpegSpec spec;
        // The pitch is the row bytes rounded up to a multiple of 4: 17 x 3 = 51 becomes 52, 6 x 3
        // = 18 becomes 20, and 8 x 3 = 24 stays.
        uint32_t wantPitch;
    } cases[] = {
        {"colour 17 x 9", {17, 9, 3, JCS_RGB}, 52},
        {"grey: equal red, green and blue", {6, 5, 1, JCS_GRAYSCALE}, 20},
        {"a comment larger than one read block is skipped by seeking", {8, 8, 3, JCS_RGB, 10000}, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogRecorder debug;
        zolt::DFile f;
        OpenMemory(f, EncodeJpeg(c.spec));
        // The position is moved off the start before reading, and the decode must still succeed.
        f.Seek(3, zolt::DFile::kBegin);
        DImage image;
        ASSERT_TRUE(_DimgLoadJpeg(image, f));
        EXPECT_EQ(image.GetFormat(), DIMG_FORMAT_RGB888);
        ASSERT_EQ(image.GetWidth(), uint32_t(c.spec.width));
        ASSERT_EQ(image.GetHeight(), uint32_t(c.spec.height));
        EXPECT_EQ(image.GetPitch(), c.wantPitch);
        for (int y = 0; y < c.spec.height; ++y)
            for (int x = 0; x < c.spec.width; ++x)
                for (int ch = 0; ch < 3; ++ch)
                    ASSERT_NEAR(image.GetPixel(x, y)[ch], Sample(x, y, c.spec.components == 1 ? 0 : ch), 6)
                        << x << "," << y << " channel " << ch;
        EXPECT_EQ(debug.Text(), "") << "libjpeg prints nothing";
    }
}

TEST(DimgLoadJpeg, CutEntropyDataStillLoads)
{
    for (bool progressive : {false, true}) {
        SCOPED_TRACE(progressive ? "progressive" : "baseline");
        JpegSpec spec{64, 64, 3, JCS_RGB};
        spec.progressive = progressive;
        Bytes jpeg = EncodeJpeg(spec);
        // Keeps the first half, so the entropy-coded data stops partway.
        jpeg.resize(jpeg.size() / 2);
        zolt::DFile f;
        OpenMemory(f, jpeg);
        f.SetThrow(true);  // a read at the end must not end the decoding
        DImage image;
        ASSERT_TRUE(_DimgLoadJpeg(image, f));
        EXPECT_EQ(image.GetWidth(), 64u);
        EXPECT_EQ(image.GetHeight(), 64u);
        // Pixels are checked only for the baseline file, whose early rows come before the cut.
        if (!progressive) {
            EXPECT_NEAR(image.GetPixel(1, 1)[0], Sample(1, 1, 0), 6) << "rows before the cut are decoded";
        }
        // The reader leaves the file's throw setting as it found it.
        EXPECT_TRUE(f.GetThrow());
    }
}

// Offset of the frame header (baseline or progressive start-of-frame marker).
size_t FrameHeader(const Bytes& jpeg)
{
    // Starts after the 2-byte start-of-image marker. A segment is 0xFF, a marker byte, and a
    // big-endian length that counts itself but not the marker, so a length of 0x0010 moves 18
    // bytes on.
    size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
        if (jpeg[at + 1] == 0xC0 || jpeg[at + 1] == 0xC2)
            return at;
        at += 2 + size_t(jpeg[at + 2] << 8 | jpeg[at + 3]);
    }
    ADD_FAILURE() << "no frame header";
    // After the failure, 0 points later offsets at the start of the file.
    return 0;
}

// The file with the size in its frame header changed.
Bytes WithSize(Bytes jpeg, uint32_t width, uint32_t height)
{
    const size_t frame = FrameHeader(jpeg);
    // After the marker, the frame header holds its length at +2, precision at +4, height at +5 and
    // +6, and width at +7 and +8, all big-endian.
    jpeg[frame + 5] = uint8_t(height >> 8), jpeg[frame + 6] = uint8_t(height);
    jpeg[frame + 7] = uint8_t(width >> 8), jpeg[frame + 8] = uint8_t(width);
    return jpeg;
}

TEST(DimgLoadJpeg, SizeTheDataCannotDescribeIsRefusedBeforeAllocating)
{
    // 16384 is the widest size expected to load; the next case, 16385, is refused.
    const JpegSpec grey{16384, 8, 1, JCS_GRAYSCALE};
    const JpegSpec small{16, 16, 3, JCS_RGB};
    struct Case {
        const char* name;
        Bytes bytes;
        uint32_t wantWidth, wantHeight;  // 0: refused
    } cases[] = {
        {"16384 wide", EncodeJpeg(grey), 16384, 8},
        {"16385 wide", EncodeJpeg({16385, 8, 1, JCS_GRAYSCALE}), 0, 0},
        {"progressive, 16385 high", EncodeJpeg(Progressive({8, 16385, 1, JCS_GRAYSCALE})), 0, 0},
        {"2000 x 2000 claimed by the data of 16 x 16", WithSize(EncodeJpeg(small), 2000, 2000), 0, 0},
        {"progressive, 2000 x 2000 claimed by the data of 16 x 16",
         WithSize(EncodeJpeg(Progressive(small)), 2000, 2000), 0, 0},
        // The densest real data: a flat picture with fitted tables spends
        // 2 bits on each block (baseline) or a little more (progressive).
        {"flat grey", EncodeJpeg(Flat({1024, 1024, 1, JCS_GRAYSCALE})), 1024, 1024},
        {"progressive flat grey", EncodeJpeg(Flat(Progressive({1024, 1024, 1, JCS_GRAYSCALE}))), 1024, 1024},
        {"flat colour", EncodeJpeg(Flat({1024, 512, 3, JCS_RGB})), 1024, 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zolt::DFile f;
        OpenMemory(f, c.bytes);
        // Records how often the picture was created, so a refusal can be shown to come before any
        // allocation.
        testing_image::RecordingImage image;
        EXPECT_EQ(_DimgLoadJpeg(image, f), c.wantWidth != 0) << c.bytes.size() << " bytes";
        if (c.wantWidth) {
            EXPECT_EQ(image.GetWidth(), c.wantWidth);
            EXPECT_EQ(image.GetHeight(), c.wantHeight);
        } else {
            EXPECT_EQ(image.creates, 0) << "refused before the picture is made";
        }
    }
}

// Offset of the first segment with the given marker, or 0.
size_t Segment(const Bytes& jpeg, uint8_t marker)
{
    // 0 can serve as "not found" because offset 0 holds the start-of-image marker, never a
    // segment.
    size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
        if (jpeg[at + 1] == marker)
            return at;
        // After the start of scan the bytes are coded data and not segments, so the walk stops
        // there.
        if (jpeg[at + 1] == 0xDA)
            break;  // entropy-coded data follows
        at += 2 + size_t(jpeg[at + 2] << 8 | jpeg[at + 3]);
    }
    return 0;
}

// Small whole files for the damaged-input sweeps: baseline and progressive
// colour, and baseline grey.
std::vector<Bytes> SweepFixtures()
{
    return {EncodeJpeg({16, 16, 3, JCS_RGB}), EncodeJpeg(Progressive({16, 16, 3, JCS_RGB})),
            EncodeJpeg({8, 8, 1, JCS_GRAYSCALE})};
}

// At most 1024 pixels per byte of a progressive file, 3 bytes each with up
// to 3 bytes of row padding: never more than 6 x 1024 image bytes per byte.
constexpr uint64_t kMostPerByte = 6 * 1024;

TEST(DimgLoadJpeg, CutsLoadTheirSizeOrAreRefused)
{
    for (const Bytes& jpeg : SweepFixtures()) {
        SCOPED_TRACE(std::to_string(jpeg.size()) + " bytes");
        const size_t frame = FrameHeader(jpeg);
        // Height comes before width in the frame header, each as two big-endian bytes.
        const uint32_t height = uint32_t(jpeg[frame + 5] << 8 | jpeg[frame + 6]);
        const uint32_t width = uint32_t(jpeg[frame + 7] << 8 | jpeg[frame + 8]);
        const qvtest::GuardedBytes whole(jpeg);
        // The whole file must load within the per-byte limit before its cuts are tried.
        ASSERT_TRUE(testing_image::LoadGuarded(_DimgLoadJpeg, whole.data(), whole.size(), kMostPerByte).loaded);
        size_t loaded = 0;
        qvtest::SweepCuts(jpeg, [&](const uint8_t* data, size_t size) {
            const testing_image::LoadOutcome got = testing_image::LoadGuarded(_DimgLoadJpeg, data, size, kMostPerByte);
            if (got.loaded) {  // data that ends early gives the whole picture
                ++loaded;
                EXPECT_EQ(got.width, width);
                EXPECT_EQ(got.height, height);
            }
        });
        // At least one cut must load, which shows that a short file is not refused as a whole.
        EXPECT_GT(loaded, 0u) << "cuts inside the image data load";
    }
}

TEST(DimgLoadJpeg, DamagedHeaderFieldsAreRefusedOrReadSanely)
{
    for (const Bytes& jpeg : SweepFixtures()) {
        SCOPED_TRACE(std::to_string(jpeg.size()) + " bytes");
        const size_t frame = FrameHeader(jpeg), scan = Segment(jpeg, 0xDA);
        const size_t tables = Segment(jpeg, 0xDB), codes = Segment(jpeg, 0xC4);
        // A missing segment would return 0 and aim the damaged fields at the start of the file.
        ASSERT_NE(scan, 0u);
        ASSERT_NE(tables, 0u);
        ASSERT_NE(codes, 0u);
        const std::vector<qvtest::Field> fields = {
            {"frame length", frame + 2, 2, true},
            {"sample precision", frame + 4, 1},
            {"height", frame + 5, 2, true},
            {"width", frame + 7, 2, true},
            {"component count", frame + 9, 1},
            {"first component's sampling", frame + 11, 1},
            {"first component's table", frame + 12, 1},
            {"quantisation table length", tables + 2, 2, true},
            {"quantisation table number", tables + 4, 1},
            {"Huffman table length", codes + 2, 2, true},
            {"Huffman table class and number", codes + 4, 1},
            {"Huffman code count of length 1", codes + 5, 1},
            {"scan length", scan + 2, 2, true},
            {"scan component count", scan + 4, 1},
            {"scan's first component", scan + 5, 1},
            {"scan's first tables", scan + 6, 1},
            {"spectral start", scan + 5 + 2 * size_t(jpeg[scan + 4]), 1},
            {"spectral end", scan + 6 + 2 * size_t(jpeg[scan + 4]), 1},
            {"successive approximation", scan + 7 + 2 * size_t(jpeg[scan + 4]), 1},
        };
        qvtest::SweepFields(jpeg, fields, [](const uint8_t* data, size_t size) {
            const testing_image::LoadOutcome got = testing_image::LoadGuarded(_DimgLoadJpeg, data, size, kMostPerByte);
            if (got.loaded) {
                // Any damaged size that loads stays within the 16384 limit that the size test
                // enforces.
                EXPECT_LE(got.width, 16384u);
                EXPECT_LE(got.height, 16384u);
            }
        });
    }
}

TEST(DimgLoadJpeg, Refused)
{
    // Start of image, then an APP1 segment claiming 0xFFF0 bytes in a short file.
    const Bytes skipPastEnd = {0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xF0, 1, 2, 3};
    struct Case {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"CMYK has no conversion to RGB", EncodeJpeg({4, 4, 4, JCS_CMYK})},
        {"empty file", {}},
        {"not a JPEG", {'B', 'M', 1, 2, 3}},
        {"a segment reaching past the end", skipPastEnd},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogRecorder debug;
        zolt::DFile f;
        OpenMemory(f, c.bytes);
        DImage image;
        EXPECT_FALSE(_DimgLoadJpeg(image, f));
        // Refusals write nothing to the debug log.
        EXPECT_EQ(debug.Text(), "");
    }
}

TEST(DimgLoadJpeg, NoMemoryForThePictureIsAFailedRead)
{
    zolt::DFile f;
    OpenMemory(f, EncodeJpeg({8, 8, 3, JCS_RGB}));
    NoMemoryImage image;
    bool loaded = true;
    // The picture's allocation fails; the reader must report false rather than throw.
    EXPECT_NO_THROW(loaded = _DimgLoadJpeg(image, f));
    EXPECT_FALSE(loaded);
}

TEST(DimgLoad, JpegAfterPng)
{
    zolt::DFile f;
    OpenMemory(f, EncodeJpeg({3, 2, 3, JCS_RGB}));
    DImage image;
    // DimgLoad must reach the JPEG reader and give the same RGB888 picture.
    ASSERT_TRUE(DimgLoad(f, image));
    EXPECT_EQ(image.GetFormat(), DIMG_FORMAT_RGB888);
    EXPECT_EQ(image.GetWidth(), 3u);
}

// A JPEG whose rows all decode but which ends in a second start-of-image
// marker where its end marker belongs: libjpeg gives up only after the reader
// has made the picture. With a "QVSP" picture at byte 128 (inside the comment
// that follows the JFIF header) the stand-in plug-in decodes the same file.
Bytes BrokenJpeg(bool withPlugInPicture)
{
    // A 300-byte comment gives room for the plug-in picture at byte 128.
    Bytes jpeg = EncodeJpeg({8, 8, 3, JCS_RGB, 300});
    const Bytes picture = testing_image::PlugInPicture();
    const size_t comment = size_t(std::search(jpeg.begin(), jpeg.end(), kComment, kComment + 2) - jpeg.begin());
    // The comment's payload starts 4 bytes after its marker (2 marker bytes and 2 length bytes)
    // and must cover bytes 128 through 128 plus the picture's size.
    EXPECT_LE(comment + 4, 128u);
    EXPECT_GE(comment + 4 + 300, 128 + picture.size());
    if (withPlugInPicture)
        std::copy(picture.begin(), picture.end(), jpeg.begin() + 128);
    EXPECT_EQ(jpeg[jpeg.size() - 1], JPEG_EOI);
    // Turns the closing FF D9 into FF D8, a second start-of-image.
    jpeg[jpeg.size() - 1] = 0xD8;
    return jpeg;
}

using DimgLoadAfterJpeg = testing_image::WithSusiePlugins;

TEST_F(DimgLoadAfterJpeg, AFailedReaderLeavesTheImageEmpty)
{
    testing_image::ExpectLoadAfterFailedReader(_DimgLoadJpeg, BrokenJpeg, "broken.jpg");
}

}  // namespace
