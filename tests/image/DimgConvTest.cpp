/*
 * Checks the image conversion helpers: the YCbCr lookup tables, conversion of RGB channels to Y,
 * Cr and Cb bytes and back, the direct 16-bit repacks against a round trip through channels, and
 * the nearest-column row stretch. Each table-driven test loops over a case array under
 * SCOPED_TRACE, so a failure names its case. The stretch test uses a one-byte rule that copies the
 * source byte, so the destination spells out its source columns as digits.
 */
#include "image/DimgConv.h"

#include <algorithm>
#include <cstdint>

#include <gtest/gtest.h>

namespace {

class DimgYCbCr : public ::testing::Test {
protected:
    // Every test in this suite reads the tables filled here, so the fill has to happen first; it
    // runs once for the whole suite.
    static void SetUpTestSuite() { ASSERT_TRUE(_DimgInitYCbCrTable()); }
};

TEST_F(DimgYCbCr, TablesHoldTheCheckValues)
{
    struct Case {
        const char* name;
        const int32_t* table;
        int index;
        int32_t want;
    } cases[] = {
        {"YR[255]", YR, 255, 9759},   {"YG[255]", YG, 255, 19160}, {"YB[255]", YB, 255, 3721},
        {"RCr[0]", RCr, 0, -179},     {"RCr[255]", RCr, 255, 178}, {"GCr[0]", GCr, 0, 11700},
        {"GCb[0]", GCb, 0, 5638},     {"BCb[0]", BCb, 0, -227},    {"BCb[255]", BCb, 255, 225},
        // The only products on a half: -221.5 and 221.5.
        {"BCb[3]", BCb, 3, -222},     {"BCb[253]", BCb, 253, 222},
        {"CrR[255]", CrR, 255, 16320}, {"CrG[1]", CrG, 1, -54},   {"CbB[128]", CbB, 128, 8192},
        {"RCr[128]", RCr, 128, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.want, c.table[c.index]);
    }
}

TEST_F(DimgYCbCr, ChannelsConvertToAndBack)
{
    struct Case {
        const char* name;
        uint8_t r, g, b;     // encoded from
        uint8_t y, cr, cb;   // expected encoding
        uint8_t r2, g2, b2;  // expected decoding of it
    } cases[] = {
        {"white", 255, 255, 255, 255, 128, 128, 255, 255, 255},
        {"black", 0, 0, 0, 0, 128, 128, 0, 0, 0},
        {"grey 128", 128, 128, 128, 128, 128, 128, 128, 128, 128},
        {"pure red", 255, 0, 0, 76, 255, 84, 254, 0, 0},
        {"pure blue", 0, 0, 255, 29, 107, 255, 0, 0, 254},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.y, _DimgYFromRgb(c.r, c.g, c.b));
        EXPECT_EQ(c.cr, _DimgCrFromRgb(c.r, c.g, c.b));
        EXPECT_EQ(c.cb, _DimgCbFromRgb(c.r, c.g, c.b));
        // Stored in Y, Cr, Cb order, the order the pointer-taking decoders read.
        const uint8_t pixel[3] = {c.y, c.cr, c.cb};
        // Pure red decodes to 254, not 255, so a round trip is not exact; each case gives its own
        // decoded bytes.
        EXPECT_EQ(c.r2, _DimgRFromYCr(pixel));
        // The green decoder takes Cr, Cb, Y as separate values, an order unlike the encoders' R,
        // G, B.
        EXPECT_EQ(c.g2, _DimgGFromYCrCb(c.cr, c.cb, c.y));
        EXPECT_EQ(c.b2, _DimgBFromYCb(pixel));
    }
}

TEST_F(DimgYCbCr, YCrCbToYCrCbReencodes)
{
    const uint8_t src[3] = {0x44, 0x20, 0x82};
    uint8_t dst[3] = {};
    // The destination format comes first in the template arguments, as in the repack cases below.
    // With the same YCrCb format on both sides the pixel still passes through channels, so 0x44,
    // 0x20, 0x82 comes out as 0x57, 0x41, 0x77 and is not copied.
    _DimgConvPixel<DIMG_FORMAT_YCRCB888, DIMG_FORMAT_YCRCB888>(src, dst);
    EXPECT_EQ(0x57, dst[0]);
    EXPECT_EQ(0x41, dst[1]);
    EXPECT_EQ(0x77, dst[2]);
}

// The direct repacks must agree with reading and writing through the
// channels for every 16-bit word.
TEST(DimgRepack, AgreesWithChannelConversionForEveryWord)
{
    using Conv = void (*)(const uint8_t*, uint8_t*);
    struct Case {
        const char* name;
        Conv direct, channels;
    } cases[] = {
        {"4444 to 1555", _DimgConv4444To1555, _DimgConvPixel<DIMG_FORMAT_ARGB1555, DIMG_FORMAT_ARGB4444>},
        {"1555 to 4444", _DimgConv1555To4444, _DimgConvPixel<DIMG_FORMAT_ARGB4444, DIMG_FORMAT_ARGB1555>},
        {"565 to 4444", _DimgConv565To4444, _DimgConvPixel<DIMG_FORMAT_ARGB4444, DIMG_FORMAT_RGB565>},
        {"4444 to 565", _DimgConv4444To565, _DimgConvPixel<DIMG_FORMAT_RGB565, DIMG_FORMAT_ARGB4444>},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (uint32_t v = 0; v < 0x10000; ++v) {
            // Each of the 65536 words, stored low byte first.
            const uint8_t src[2] = {uint8_t(v), uint8_t(v >> 8)};
            uint8_t a[2], b[2];
            c.direct(src, a);
            c.channels(src, b);
            // ASSERT ends the test at the first mismatch, so one wrong repack reports one word and
            // not thousands.
            ASSERT_EQ(b[0] | b[1] << 8, a[0] | a[1] << 8) << "word " << std::hex << v;
        }
    }
}

// A rule that records which source pixel each destination pixel took.
struct IndexRule {
    static constexpr unsigned kDstBytes = 1;
    static constexpr unsigned kSrcBytes = 1;
    // Copies the source byte; the trailing argument is ignored.
    static void Pixel(const uint8_t* src, uint8_t* dst, uint8_t) { *dst = *src; }
};

TEST(DimgConvRowStretch, StepsToTheNearestColumnHalvesDown)
{
    struct Case {
        const char* name;
        uint32_t srcWidth, dstWidth;
        const char* want;  // source column per destination column
    } cases[] = {
        {"4 to 2 takes the even columns", 4, 2, "02"},
        {"4 to 3", 4, 3, "013"},
        {"5 to 3", 5, 3, "023"},
        {"2 to 5 never passes the last column", 2, 5, "00111"},
        {"3 to 4", 3, 4, "0112"},
        {"3 to 2 rounds 1.5 down", 3, 2, "01"},
        {"any width to 1 takes column 0", 7, 1, "0"},
        {"1 to 4 repeats the one pixel", 1, 4, "0000"},
        {"equal widths copy", 5, 5, "01234"},
        {"9 from 5", 5, 9, "011223344"},
    };
    // Each byte names its own column, so the output reads as the list of source columns.
    const uint8_t src[16] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char dst[17] = {};
        std::fill(dst, dst + 16, '#');
        // Arguments are destination, source, destination width, source width. Picks are spaced
        // source width over destination width apart: for 4 to 3 that is 0, 1.33 and 2.67, which
        // give 0, 1 and 3. For 3 to 2 the picks are 0 and 1.5, and the half goes down to 1.
        _DimgConvRowStretch<IndexRule>(reinterpret_cast<uint8_t*>(dst), src, c.dstWidth, c.srcWidth, 0);
        // The fill is still there one past the row, so exactly dstWidth bytes were written.
        EXPECT_EQ('#', dst[c.dstWidth]);
        dst[c.dstWidth] = '\0';
        EXPECT_STREQ(c.want, dst);
    }
    char untouched[2] = {'#', '#'};
    // A destination width of zero must write nothing.
    _DimgConvRowStretch<IndexRule>(reinterpret_cast<uint8_t*>(untouched), src, 0, 3, 0);
    EXPECT_EQ('#', untouched[0]);
}

}  // namespace
