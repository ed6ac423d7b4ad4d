/*
 * Tests DimgBlt, the plain format-converting blit, together with its clipping helpers and the
 * order in which it checks formats and brackets its pixel access. The cell test builds the
 * expected buffer pixel by pixel with RefConvert, using Nearest to pick sources inside the clipped
 * rectangles. It then demands a byte-exact match over every format pair, scenario and orientation.
 * Separate tests check which source row and column each destination pixel takes, and the origins
 * and clipping of the same-size path. They also cover the rounding of _DimgClipScaled and
 * _DimgClip, and a SpyImage log of the calls DimgBlt makes on each image.
 */
#include "image/DimgBlt.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/image/DimgRef.h"
#include "tests/image/SpyImage.h"

namespace {

using zolt::DImage;
using dimgref::Bytes;
using dimgref::Clamp;
using dimgref::FirstDifference;
using dimgref::kBytes;
using dimgref::MakeImage;
using dimgref::Nearest;
using dimgref::Rgba;
using dimgref::Shift7;
using dimgref::SpyImage;

// ---------------------------------------------------------------------------
// Reference conversion: the shared one of the image tests, except that the
// YCbCr sides are worked out here from their factors rather than read from
// the program's tables, so that every cell also checks each table entry it
// meets.
// ---------------------------------------------------------------------------

// A YCbCr table entry: the product rounded half away from zero.
int Entry(int index, double factor)
{
    // std::lround takes halves away from zero. Entry(1, 0.5) is 1, Entry(-1, 0.5) is -1, and
    // Entry(-3, 1.402) = lround(-4.206) = -4.
    return int(std::lround(index * factor));
}

Rgba ReadYCbCr(const uint8_t* p)
{
    // Byte 1 is Cr and byte 2 is Cb, each centred on 128, so both offsets run from -128 to 127.
    int y = p[0], cr = p[1] - 128, cb = p[2] - 128;
    // Red and blue use plain factors. Green's two factors are 128 times larger, and their summed
    // entries go through Shift7. For {76, 255, 84}, red is 76 + Entry(127, 1.402) = 76 + 178 =
    // 254. Alpha is always opaque.
    return {Clamp(y + Entry(cr, 1.402)), Clamp(y + Shift7(Entry(cr, -91.40992) + Entry(cb, -44.04992))),
            Clamp(y + Entry(cb, 1.772)), 255};
}

void WriteYCbCr(Rgba c, uint8_t* p)
{
    // Each row of factors sums to 128 for Y and to 0 for Cr and Cb. For white, the Y entries 9759
    // + 19160 + 3721 give 32640 and the Cr entries 16320 - 13666 - 2654 give 0, which the
    // known-pixel case expects as (255, 128, 128).
    int r = c.r, g = c.g, b = c.b;
    p[0] = uint8_t(Clamp(Shift7(Entry(r, 38.272) + Entry(g, 75.136) + Entry(b, 14.592))));
    p[1] = uint8_t(Clamp(Shift7(Entry(r, 64) + Entry(g, -53.59232) + Entry(b, -10.40768)) + 128));
    p[2] = uint8_t(Clamp(Shift7(Entry(r, -21.59872) + Entry(g, -42.40128) + Entry(b, 64)) + 128));
}

// Takes over only when either side is format 7; any other pair goes to the shared reference.
void RefConvert(unsigned dstFormat, unsigned srcFormat, const uint8_t* src, uint8_t* dst)
{
    if (dstFormat != 7 && srcFormat != 7) {
        dimgref::Convert(dstFormat, srcFormat, src, dst);
        return;
    }
    // A Y,Cr,Cb source decodes here. Otherwise the shared reader widens the source to RGBA.
    const Rgba c = srcFormat == 7 ? ReadYCbCr(src) : dimgref::Read(srcFormat, src);
    if (dstFormat == 7)
        WriteYCbCr(c, dst);
    else
        dimgref::Write(dstFormat, c, dst);
}

class DimgBltTest : public ::testing::Test {
protected:
    // Called once before any test of this suite runs.
    static void SetUpTestSuite() { _DimgInitYCbCrTable(); }
};

// ---------------------------------------------------------------------------
// Pixel vectors
// ---------------------------------------------------------------------------

TEST_F(DimgBltTest, KnownPixels)
{
    // dst and src are format indices, in holds the source pixel's bytes, and want holds the
    // destination bytes expected; only kBytes of each are compared.
    struct Case {
        const char* name;
        unsigned dst, src;
        uint8_t in[4];
        uint8_t want[4];
    } cases[] = {
        {"1555 0x7FFF reads as (248, 248, 248, 0)", 0, 4, {0xFF, 0x7F}, {248, 248, 248, 0}},
        {"1555 0xFFFF reads as (248, 248, 248, 255)", 0, 4, {0xFF, 0xFF}, {248, 248, 248, 255}},
        {"4444 0xFFFF reads as 240 everywhere", 0, 5, {0xFF, 0xFF}, {240, 240, 240, 240}},
        {"565 0xFFFF reads as (248, 248, 248, 255)", 0, 6, {0xFF, 0xFF}, {248, 248, 248, 255}},
        {"565 0xFFDF reads the same", 0, 6, {0xDF, 0xFF}, {248, 248, 248, 255}},
        {"white written as 565 is 0xFFDF", 6, 0, {255, 255, 255, 255}, {0xDF, 0xFF}},
        {"grey 128 written as 565 is 0x8410", 6, 0, {128, 128, 128, 0}, {0x10, 0x84}},
        {"a 565 copy keeps 0xFFFF", 6, 6, {0xFF, 0xFF}, {0xFF, 0xFF}},
        {"alpha 127 clears the 1555 bit", 4, 0, {0, 0, 0, 127}, {0x00, 0x00}},
        {"alpha 128 sets the 1555 bit", 4, 0, {0, 0, 0, 128}, {0x00, 0x80}},
        {"4444 alpha is A >> 4", 5, 2, {0, 0, 0, 0x5A}, {0x00, 0x50}},
        {"4444 0xFFFF to 1555: bit set, 30 per field", 4, 5, {0xFF, 0xFF}, {0xDE, 0xFB}},
        {"1555 alpha set gives 4444 alpha 15", 5, 4, {0x00, 0x80}, {0x00, 0xF0}},
        {"1555 alpha clear gives 4444 alpha 0", 5, 4, {0xFF, 0x7F}, {0xFF, 0x0F}},
        {"a 1555 copy keeps every bit", 4, 4, {0x35, 0xA6}, {0x35, 0xA6}},
        {"no alpha into 1555 is opaque", 4, 1, {0, 0, 0}, {0x00, 0x80}},
        {"no alpha into 4444 is opaque", 5, 3, {0, 0, 0}, {0x00, 0xF0}},
        {"no alpha into RGBA is opaque", 0, 1, {1, 2, 3}, {1, 2, 3, 255}},
        {"565 into BGRA is opaque", 2, 6, {0x00, 0x00}, {0, 0, 0, 255}},
        {"RGBA to BGRA swaps", 2, 0, {1, 2, 3, 4}, {3, 2, 1, 4}},
        {"RGBA to BGR swaps and drops alpha", 3, 0, {1, 2, 3, 4}, {3, 2, 1}},
        {"pure red encodes", 7, 0, {255, 0, 0, 9}, {76, 255, 84}},
        {"pure blue encodes", 7, 3, {255, 0, 0}, {29, 107, 255}},
        {"white encodes", 7, 1, {255, 255, 255}, {255, 128, 128}},
        {"red decodes to 254", 1, 7, {76, 255, 84}, {254, 0, 0}},
        {"blue decodes to 254", 2, 7, {29, 107, 255}, {254, 0, 0, 255}},
        {"YCrCb to YCrCb re-encodes", 7, 7, {0x44, 0x20, 0x82}, {0x57, 0x41, 0x77}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DImage dst, src;
        ASSERT_TRUE(dst.Create(1, 1, DIMG_FORMAT(c.dst)));
        ASSERT_TRUE(src.Create(1, 1, DIMG_FORMAT(c.src)));
        // Only the source is filled. Every compared destination byte must come from the blit.
        std::memcpy(src.GetTop(), c.in, kBytes[c.src]);
        // One pixel to one pixel, with no stretching or clipping.
        DimgBlt(dst, src, 1, 1, 1, 1, 0, 0);
        EXPECT_EQ(0, std::memcmp(c.want, dst.GetTop(), kBytes[c.dst]));
        // The reference the cell test relies on agrees.
        uint8_t ref[4] = {};
        // The same hand-worked bytes must come out of RefConvert, so the reference the cell test
        // relies on is itself pinned to these values.
        RefConvert(c.dst, c.src, c.in, ref);
        EXPECT_EQ(0, std::memcmp(c.want, ref, kBytes[c.dst]));
    }
}

// ---------------------------------------------------------------------------
// All 64 cells, on both paths, with clipping and untouched surroundings
// ---------------------------------------------------------------------------

TEST_F(DimgBltTest, EveryCellMatchesTheReference)
{
    // The clip fields are what the test expects the blit to reach, both starting at each image's
    // (0, 0). For example, a 12 x 4 destination from 6 x 2 in a 6-wide image is cut to 6 x 4 and
    // the source to 3 x 2. When any requested size is 0, all four clipped sizes are 0 and the
    // destination must stay as it was.
    struct Scenario {
        const char* name;
        uint32_t dstImageWidth, dstImageHeight, srcImageWidth, srcImageHeight;
        uint32_t dstWidth, dstHeight, srcWidth, srcHeight;  // asked for
        uint32_t clipDstWidth, clipDstHeight, clipSrcWidth, clipSrcHeight;  // 0: nothing written
    } scenarios[] = {
        {"same size inside larger images", 7, 4, 6, 4, 5, 3, 5, 3, 5, 3, 5, 3},
        {"same size cut to the destination image", 4, 3, 6, 5, 6, 5, 6, 5, 4, 3, 4, 3},
        {"stretched inside larger images", 8, 3, 6, 4, 7, 2, 5, 3, 7, 2, 5, 3},
        {"destination cut, source cut in proportion", 6, 4, 6, 2, 12, 4, 6, 2, 6, 4, 3, 2},
        {"source cut, destination cut in proportion", 5, 2, 6, 2, 5, 2, 10, 2, 3, 2, 6, 2},
        {"destination width 0", 5, 3, 5, 3, 0, 3, 5, 3, 0, 0, 0, 0},
        {"source height 0", 5, 3, 5, 3, 5, 3, 5, 0, 0, 0, 0, 0},
        {"both widths 0", 5, 3, 5, 3, 0, 3, 0, 3, 0, 0, 0, 0},
    };
    // Each kind sets which of the two images is stored bottom-up; GetPixel hides the row order
    // from the reference.
    struct Kinds {
        const char* name;
        bool dstBottomUp, srcBottomUp;
    } kinds[] = {
        {"top-down from top-down", false, false},
        {"bottom-up from top-down", true, false},
        {"top-down from bottom-up", false, true},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        for (const Kinds& k : kinds) {
            SCOPED_TRACE(k.name);
            for (unsigned d = 0; d < 8; ++d) {
                for (unsigned f = 0; f < 8; ++f) {
                    SCOPED_TRACE("destination format " + std::to_string(d) + " from " + std::to_string(f));
                    // Slack of 0 to 3 bytes after each row.
                    auto dst = MakeImage(k.dstBottomUp, d, s.dstImageWidth, s.dstImageHeight, (d + f) % 4, d * 8 + f);
                    auto src = MakeImage(k.srcBottomUp, f, s.srcImageWidth, s.srcImageHeight, (d + f + 1) % 4, 99 + f);
                    // want starts as the destination's full buffer, padding and unwritten pixels
                    // included; only clipped cells are then rewritten.
                    std::vector<uint8_t> want = Bytes(*dst), srcBefore = Bytes(*src);
                    for (uint32_t y = 0; y < s.clipDstHeight; ++y) {
                        for (uint32_t x = 0; x < s.clipDstWidth; ++x) {
                            // Nearest maps each destination coordinate into the clipped source
                            // size, so a cut source still spreads over the cut destination.
                            const uint8_t* from = src->GetPixel(Nearest(x, s.clipSrcWidth, s.clipDstWidth),
                                                                Nearest(y, s.clipSrcHeight, s.clipDstHeight));
                            // The pixel's offset from the buffer start, taken from the real image,
                            // locates the same bytes in the copy for either row order.
                            RefConvert(d, f, from, want.data() + (dst->GetPixel(x, y) - dst->GetBuffer()));
                        }
                    }
                    // The two trailing arguments carry non-zero values that the reference ignores,
                    // so a plain blit must not depend on them.
                    DimgBlt(*dst, *src, s.dstWidth, s.dstHeight, s.srcWidth, s.srcHeight, 0x5A, 0xA5);
                    // -1 means no byte differs; otherwise it is the first differing offset.
                    EXPECT_EQ(-1, FirstDifference(want, Bytes(*dst))) << "destination byte";
                    EXPECT_EQ(-1, FirstDifference(srcBefore, Bytes(*src))) << "source byte";
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Stepping over rows and columns
// ---------------------------------------------------------------------------

TEST_F(DimgBltTest, StretchPicksRowsAndColumns)
{
    // Each character of columns and rows is a source index, and position i belongs to destination
    // column or row i across the whole destination image.
    struct Case {
        const char* name;
        uint32_t srcImageWidth, srcImageHeight, dstImageWidth, dstImageHeight;
        uint32_t dstWidth, dstHeight, srcWidth, srcHeight;
        const char* columns;  // source column of each destination column
        const char* rows;     // source row of each destination row
    } cases[] = {
        {"9 x 4 from 5 x 3", 5, 3, 9, 4, 9, 4, 5, 3, "011223344", "0112"},
        {"3 x 2 from 7 x 5", 7, 5, 3, 2, 3, 2, 7, 5, "025", "02"},
        {"12 wide into an 8-wide image from 6", 6, 1, 8, 1, 12, 1, 6, 1, "00112233", "0"},
        {"4 x 4 into 8 x 8 repeats 2 x 2 blocks", 4, 4, 8, 8, 8, 8, 4, 4, "00112233", "00112233"},
        {"8 x 8 rectangles between 4 x 4 images", 4, 4, 4, 4, 8, 8, 8, 8, "0123", "0123"},
        {"1 x 1 source fills 3 x 2", 1, 1, 3, 2, 3, 2, 1, 1, "000", "00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DImage src, dst;
        // Both images are RGBA8888, so the blit is a copy and source bytes arrive unchanged.
        ASSERT_TRUE(src.Create(c.srcImageWidth, c.srcImageHeight, DIMG_FORMAT_RGBA8888));
        ASSERT_TRUE(dst.Create(c.dstImageWidth, c.dstImageHeight, DIMG_FORMAT_RGBA8888));
        for (uint32_t y = 0; y < c.srcImageHeight; ++y)
            for (uint32_t x = 0; x < c.srcImageWidth; ++x) {
                uint8_t* p = src.GetPixel(x, y);
                // Byte 0 records the source column and byte 1 the source row as digit characters,
                // so reading them back spells out the indices picked.
                p[0] = uint8_t('0' + x), p[1] = uint8_t('0' + y), p[2] = p[3] = 0;
            }
        // Clipping happens first. In the 12-wide case the destination is cut to 8 and the source
        // to 4, keeping the scale of 2, which gives 00112233.
        DimgBlt(dst, src, c.dstWidth, c.dstHeight, c.srcWidth, c.srcHeight, 0, 0);
        std::string columns, rows;
        for (uint32_t x = 0; x < c.dstImageWidth; ++x)
            columns += char(dst.GetPixel(x, 0)[0]);
        for (uint32_t y = 0; y < c.dstImageHeight; ++y)
            rows += char(dst.GetPixel(0, y)[1]);
        EXPECT_EQ(c.columns, columns);
        EXPECT_EQ(c.rows, rows);
    }
}

// The same-size path honours the origins it is given, in each image's own
// pixel size, and clips the block against both images.
TEST_F(DimgBltTest, SameSizePathStartsAtTheGivenOrigins)
{
    DImage dst, src;
    ASSERT_TRUE(dst.Create(4, 3, DIMG_FORMAT_RGBA8888));
    ASSERT_TRUE(src.Create(5, 2, DIMG_FORMAT_RGB888));
    // 0xEE marks every byte of the destination, so any pixel the block never reaches stays
    // recognisable.
    std::memset(dst.GetBuffer(), 0xEE, 3 * dst.GetPitch());
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 5; ++x) {
            uint8_t* p = src.GetPixel(x, y);
            p[0] = uint8_t('0' + x), p[1] = uint8_t('0' + y), p[2] = 0;
        }
    // A 3 x 3 block from source (2, 0) to destination (2, 1): the destination
    // leaves room for 2 columns and 2 rows, the source for 3 columns and 2 rows.
    _DimgBltSame<DimgRulePlain<DIMG_FORMAT_RGBA8888, DIMG_FORMAT_RGB888>>(
        dst.GetTop(), dst, 2, 1, src.GetTop(), src, 2, 0, 3, 3, 0);
    // Each written pixel shows as its source column and row digits. Row 1 takes source columns 2
    // and 3 of row 0, giving 2030, and row 2 takes them from row 1.
    const char* want[3] = {"........", "....2030", "....2131"};
    for (uint32_t y = 0; y < 3; ++y) {
        std::string row;
        for (uint32_t x = 0; x < 4; ++x) {
            const uint8_t* p = dst.GetPixel(x, y);
            bool written = p[0] != 0xEE;
            row += written ? char(p[0]) : '.';
            row += written ? char(p[1]) : '.';
            if (written) {
                // The source's third byte is 0, and RGB888 has no alpha, so the destination comes
                // out opaque.
                EXPECT_EQ(0, p[2]);
                EXPECT_EQ(255, p[3]);
            }
        }
        EXPECT_EQ(want[y], row) << "row " << y;
    }
}

// ---------------------------------------------------------------------------
// Clipping
// ---------------------------------------------------------------------------

struct Rect {
    // Mirrors the width, height, x and y arguments the clip functions take by reference; the
    // operators below let gtest compare and print it.
    uint32_t width, height;
    int32_t x, y;
    bool operator==(const Rect& o) const
    {
        return width == o.width && height == o.height && x == o.x && y == o.y;
    }
};

std::ostream& operator<<(std::ostream& out, const Rect& r)
{
    return out << r.width << "x" << r.height << " at (" << r.x << ", " << r.y << ")";
}

// Cuts both rectangles to their images while keeping the scale between them. Negative origins move
// the other rectangle's origin on by the scaled amount.
TEST(DimgClipScaled, CutsToTheImagesKeepingTheScale)
{
    struct Case {
        const char* name;
        Rect dst;
        uint32_t dstImageWidth, dstImageHeight;
        Rect src;
        uint32_t srcImageWidth, srcImageHeight;
        Rect wantDst, wantSrc;
    } cases[] = {
        {"fitting rectangles stay", {4, 4, 0, 0}, 4, 4, {2, 2, 0, 0}, 2, 2, {4, 4, 0, 0}, {2, 2, 0, 0}},
        {"8 x 8 between 4 x 4 images", {8, 8, 0, 0}, 4, 4, {8, 8, 0, 0}, 4, 4, {4, 4, 0, 0}, {4, 4, 0, 0}},
        {"12 wide into 8 from 6: source halved", {12, 1, 0, 0}, 8, 1, {6, 1, 0, 0}, 6, 1,
         {8, 1, 0, 0}, {4, 1, 0, 0}},
        {"source 10 over 6 at scale 1/2", {5, 1, 0, 0}, 5, 1, {10, 1, 0, 0}, 6, 1, {3, 1, 0, 0}, {6, 1, 0, 0}},
        {"2.5 rounds to even 2", {4, 1, 0, 0}, 9, 1, {8, 1, 0, 0}, 5, 1, {2, 1, 0, 0}, {5, 1, 0, 0}},
        {"bottom edges alike", {1, 9, 0, 0}, 1, 6, {1, 3, 0, 0}, 1, 3, {1, 6, 0, 0}, {1, 2, 0, 0}},
        {"source width 0 changes nothing", {9, 9, 0, 0}, 4, 4, {0, 5, 0, 0}, 4, 4, {9, 9, 0, 0}, {0, 5, 0, 0}},
        {"negative destination x moves the source on", {8, 2, -2, 0}, 100, 100, {4, 2, 0, 0}, 100, 100,
         {6, 2, 0, 0}, {3, 2, 1, 0}},
        {"negative source x, 1.5 rounds to even 2", {3, 2, 0, 0}, 100, 100, {6, 2, -3, 0}, 100, 100,
         {1, 2, 2, 0}, {3, 2, 0, 0}},
        {"negative destination y past the height", {2, 2, 0, -5}, 100, 100, {2, 2, 0, 0}, 100, 100,
         {2, 0, 0, 0}, {2, 0, 0, 5}},
        // Every count comes from single-precision values: sizes converted to
        // float, the scale and each product or quotient rounded to float
        // before it is taken to the nearest integer. Kept wider (as x87
        // registers would), the cases below land on the other side of a tie
        // or of the saturation; both float builds run them.
        // Scale 2/3 is 0.66666669f; 1 / 0.66666669f = 1.49999996 rounds to 1.5f.
        {"right edge: 1 / (2/3) is the tie 1.5, to even 2", {2, 1, 0, 0}, 1, 1, {3, 1, 0, 0}, 3, 1,
         {1, 1, 0, 0}, {2, 1, 0, 0}},
        {"negative destination x: 1 / (2/3) to 2", {2, 1, -1, 0}, 100, 100, {3, 1, 0, 0}, 100, 100,
         {1, 1, 0, 0}, {1, 1, 2, 0}},
        // Scale 1/6 is 0.16666667f; 3 x 0.16666667f = 0.50000001 rounds to 0.5f.
        {"source edge: 3 x (1/6) is the tie 0.5, to even 0", {1, 1, 0, 0}, 100, 100, {6, 1, 0, 0}, 3, 1,
         {0, 1, 0, 0}, {3, 1, 0, 0}},
        {"bottom edge: 1 / (2/3) to 2", {1, 2, 0, 0}, 1, 1, {1, 3, 0, 0}, 1, 3, {1, 1, 0, 0}, {1, 2, 0, 0}},
        // 16777221 has no single-precision value: it counts as 16777220, and
        // 16777220 / 3 = 5592406.67 rounds to 5592406.5f, the tie to even
        // 5592406 (16777221 / 3 would be 5592407).
        {"a size past 2^24 is a single-precision value first", {50331648, 1, 0, 0}, 16777221, 1,
         {16777216, 1, 0, 0}, 16777216, 1, {16777221, 1, 0, 0}, {5592406, 1, 0, 0}},
        // Scale 4; 1073741823 counts as 2^30, so the source edge's count is
        // 2^32, which saturates (1073741823 x 4 = 4294967292 would not): the
        // destination keeps its width and the source follows it.
        {"a count of 2^32 saturates", {0xFFFFFFFC, 1, 0, 0}, 0xFFFFFFFF, 1, {0x40000000, 1, 0, 0},
         0x3FFFFFFF, 1, {0xFFFFFFFC, 1, 0, 0}, {0x40000000, 1, 0, 0}},
    };
    // The rectangles are copied so the test compares the functions' in-place results against fresh
    // expected values.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rect d = c.dst, s = c.src;
        _DimgClipScaled(d.width, d.height, d.x, d.y, c.dstImageWidth, c.dstImageHeight, s.width,
                        s.height, s.x, s.y, c.srcImageWidth, c.srcImageHeight);
        EXPECT_EQ(c.wantDst, d);
        EXPECT_EQ(c.wantSrc, s);
    }
}

// Cuts an unscaled block to both images. Moving one origin up to 0 moves the other by the same
// amount, and each right or bottom edge trims the shared size.
TEST(DimgClip, CutsOneBlockToBothImages)
{
    struct Case {
        const char* name;
        uint32_t width, height;
        int32_t dstX, dstY;
        uint32_t dstImageWidth, dstImageHeight;
        int32_t srcX, srcY;
        uint32_t srcImageWidth, srcImageHeight;
        uint32_t wantWidth, wantHeight;
        int32_t wantDstX, wantDstY, wantSrcX, wantSrcY;
    } cases[] = {
        {"fitting block stays", 3, 2, 0, 0, 3, 2, 0, 0, 3, 2, 3, 2, 0, 0, 0, 0},
        {"negative destination x", 5, 2, -2, 0, 9, 9, 1, 0, 9, 9, 3, 2, 0, 0, 3, 0},
        {"negative source y", 4, 4, 0, 1, 9, 9, 0, -1, 9, 9, 4, 3, 0, 2, 0, 0},
        {"offset larger than the block", 2, 2, -3, 0, 9, 9, 0, 0, 9, 9, 0, 2, 0, 0, 3, 0},
        {"destination right edge, then source", 10, 1, 0, 0, 6, 1, 3, 0, 8, 1, 5, 1, 0, 0, 3, 0},
        {"bottom edges", 1, 10, 0, 2, 1, 6, 0, 0, 1, 3, 1, 3, 0, 2, 0, 0},
        {"origin beyond the image", 4, 1, 7, 0, 5, 1, 0, 0, 9, 1, 0, 1, 7, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Sizes and origins are updated in place, so locals stand in for the case's constants.
        uint32_t w = c.width, h = c.height;
        int32_t dx = c.dstX, dy = c.dstY, sx = c.srcX, sy = c.srcY;
        _DimgClip(w, h, dx, dy, c.dstImageWidth, c.dstImageHeight, sx, sy, c.srcImageWidth,
                  c.srcImageHeight);
        EXPECT_EQ(c.wantWidth, w);
        EXPECT_EQ(c.wantHeight, h);
        EXPECT_EQ(c.wantDstX, dx);
        EXPECT_EQ(c.wantDstY, dy);
        EXPECT_EQ(c.wantSrcX, sx);
        EXPECT_EQ(c.wantSrcY, sy);
    }
}

// ---------------------------------------------------------------------------
// Format checks and the GetTop/Unlock bracket
// ---------------------------------------------------------------------------

TEST_F(DimgBltTest, ChecksFormatsThenBracketsThePixelWork)
{
    // wantLog is the exact sequence of calls DimgBlt makes on the two spies, each named by its
    // image.
    struct Case {
        const char* name;
        uint32_t dstFormat, srcFormat;
        const char* wantLog;
    } cases[] = {
        {"valid formats",
         0, 7, "dst.GetFormat src.GetFormat dst.GetTop src.GetTop src.Unlock dst.Unlock "},
        {"destination format 8: the source is not asked", 8, 0, "dst.GetFormat "},
        {"source format 8", 3, 8, "dst.GetFormat src.GetFormat "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string log;
        // Both spies append to one log string, so their calls interleave in the order DimgBlt
        // makes them.
        SpyImage dst("dst", &log, c.dstFormat), src("src", &log, c.srcFormat);
        std::vector<uint8_t> before = Bytes(dst);
        DimgBlt(dst, src, 2, 2, 2, 2, 0, 0);
        EXPECT_EQ(c.wantLog, log);
        // After a rejected format, the destination's bytes must be exactly as they were.
        if (c.dstFormat > 7 || c.srcFormat > 7) {
            EXPECT_EQ(before, Bytes(dst));
        }
    }
}

}  // namespace
