/*
 * Checks DimgResize and DimgReduce against reference results built from DimgRef's pixel reads and
 * writes. FilterLine models one axis of the resample. ReferenceResample runs it along every row
 * and then down every column to get the bytes a destination should end up with, and BoxReference
 * models the 2:1 average that DimgReduce uses. Most tests fill images with seeded noise, compute
 * the expected bytes from a copy, run the operation, compare whole buffers including row padding,
 * and confirm the source is unchanged. Other tests pin known values, clipping, empty rectangles,
 * which ratios DimgReduce resamples instead, and the order in which each operation queries and
 * brackets its images.
 */
#include "image/DimgResample.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/DimgBlt.h"
#include "image/DimgBltAlpha.h"
#include "tests/image/DimgRef.h"
#include "tests/image/SpyImage.h"

namespace {

using namespace dimgref;

// ---------------------------------------------------------------------------
// Reference filter, from the rules: positions accumulate in single
// precision; a growing or equal axis interpolates between the two samples
// around the position (16-bit fraction, floored), a shrinking one sums each
// span with its partial end samples floored and divides by trunc(256 x step).
// ---------------------------------------------------------------------------

struct Px {
    // Red, green, blue and alpha as signed ints, so interpolation differences between neighbouring
    // samples can go negative.
    int c[4];
};

// Rounds a value to single precision, so the reference accumulates positions the way a float
// accumulator would.
float Single(float v)
{
    // Storing through a volatile float forces the value out at float width, so a compiler cannot
    // carry it at a wider precision.
    volatile float s = v;
    return s;
}

// One axis of the resample, from in.size() samples to nOut samples; every call here passes two
// non-zero lengths.
std::vector<Px> FilterLine(const std::vector<Px>& in, uint32_t nOut)
{
    uint32_t nIn = uint32_t(in.size());
    // The ratio is taken in double and rounded to float once, then added to p once per output; 10
    // to 8 gives 1.25 and 2 to 4 gives 0.5.
    float step = Single(float(double(nIn) / nOut));
    std::vector<Px> out(nOut);
    float p = 0.0f;
    // Equal lengths also take this branch: step is 1.0, so every fraction is 0 and each sample is
    // copied.
    if (nOut >= nIn) {
        for (uint32_t k = 0; k < nOut; ++k, p = Single(p + step)) {
            uint32_t i = uint32_t(p);
            // The 16-bit fraction is truncated, so a position of 0.5 gives f = 32768.
            int64_t f = int64_t(Single(p - float(i)) * 65536.0f);
            // Past the last sample, the neighbour is the sample itself, so the tail of a growing
            // line repeats the last input.
            uint32_t j = i + 1 < nIn ? i + 1 : i;
            for (int ch = 0; ch < 4; ++ch) {
                int64_t diff = int64_t(in[j].c[ch] - in[i].c[ch]) * f;
                // std::floor rounds negative steps down, not toward zero: alpha from 255 to 0 at f
                // = 32768 gives 255 + floor(-127.5) = 127.
                out[k].c[ch] = in[i].c[ch] + int(std::floor(double(diff) / 65536.0));
            }
        }
        return out;
    }
    // One entry more than the outputs, so output k can read where its span ends from entry k + 1.
    std::vector<uint32_t> start(nOut + 1), cover(nOut + 1);
    for (uint32_t k = 0; k < nOut; ++k, p = Single(p + step)) {
        start[k] = uint32_t(p);
        // cover is the 8-bit fraction of a span's start that belongs to the previous output; 10 to
        // 8 gives 0, 64, 128, 192, 0, and so on.
        cover[k] = uint32_t(Single(p - float(start[k])) * 256.0f);
    }
    // The last span ends on the last sample and takes all of it.
    start[nOut] = nIn - 1, cover[nOut] = 256;
    // The truncated divisor is 320 for a step of 1.25 and 768 for 3. The span sums are divided by
    // it, not by the sample count.
    uint32_t divisor = uint32_t(step * 256.0f);
    for (uint32_t k = 0; k < nOut; ++k)
        for (int ch = 0; ch < 4; ++ch) {
            uint32_t a = start[k], b = start[k + 1];
            // Unsigned arithmetic: the first sample loses the covered part of its weight and is
            // floored, e.g. 27 × 192 / 256 = 20.
            uint32_t sum = in[a].c[ch] * (256 - cover[k]) / 256;
            for (uint32_t j = a + 1; j < b; ++j)
                sum += in[j].c[ch];
            sum += in[b].c[ch] * cover[k + 1] / 256;
            // Uniform 255 at 10 to 8: the first span sums 255 + 255 × 64 / 256 = 318, and 256 ×
            // 318 / 320 = 254.4 floors to 254.
            out[k].c[ch] = int(256 * sum / divisor);
        }
    return out;
}

// Widens a read colour for the filter.
Px ToPx(Rgba c)
{
    return {{int(c.r), int(c.g), int(c.b), int(c.a)}};
}

// Narrows a filtered value back for Write; the filtered values are not clamped first.
Rgba ToRgba(Px p)
{
    return {unsigned(p.c[0]), unsigned(p.c[1]), unsigned(p.c[2]), unsigned(p.c[3])};
}

// The destination bytes the resample of (d, s) should leave.
std::vector<uint8_t> ReferenceResample(const DImage& dst, const DImage& src)
{
    // The rectangles are the two images' own full sizes.
    uint32_t dw = dst.GetWidth(), dh = dst.GetHeight(), sw = src.GetWidth(), sh = src.GetHeight();
    // want starts as a copy of the destination, so bytes outside the pixels keep their noise and
    // the comparison shows any write into the pitch slack.
    std::vector<uint8_t> srcBytes = Bytes(src), want = Bytes(dst);
    std::vector<std::vector<Px>> rows;
    // Each source row is first filtered to the destination width; At takes row order into account,
    // so bottom-up images are read top row first.
    for (uint32_t y = 0; y < sh; ++y) {
        std::vector<Px> line;
        for (uint32_t x = 0; x < sw; ++x)
            line.push_back(ToPx(Read(src.GetFormat(), At(srcBytes, src, x, y))));
        rows.push_back(FilterLine(line, dw));
    }
    // Each column of the widened rows is then filtered to the destination height and written in
    // the destination's format.
    for (uint32_t x = 0; x < dw; ++x) {
        std::vector<Px> column;
        for (uint32_t y = 0; y < sh; ++y)
            column.push_back(rows[y][x]);
        column = FilterLine(column, dh);
        for (uint32_t y = 0; y < dh; ++y)
            Write(dst.GetFormat(), ToRgba(column[y]), At(want, dst, x, y));
    }
    return want;
}

// ---------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------

// A one-line RGBA8888 image: width n and height 1, or width 1 and height n.
std::unique_ptr<DImage> Line(bool vertical, const std::vector<Rgba>& samples)
{
    // The line is built top-down with no pitch slack and seed 0, and every pixel is then
    // overwritten.
    uint32_t n = uint32_t(samples.size());
    auto image = MakeImage(false, 0, vertical ? 1 : n, vertical ? n : 1, 0, 0);
    for (uint32_t i = 0; i < n; ++i)
        Write(0, samples[i], image->GetPixel(vertical ? 0 : i, vertical ? i : 0));
    return image;
}

// Every pixel in row-major order, decoded from the image's own format.
std::vector<Rgba> Pixels(const DImage& image)
{
    std::vector<Rgba> out;
    for (uint32_t y = 0; y < image.GetHeight(); ++y)
        for (uint32_t x = 0; x < image.GetWidth(); ++x)
            out.push_back(Read(image.GetFormat(), image.GetPixel(x, y)));
    return out;
}

// Renders pixels as "(r,g,b,a)" groups, so a failed EXPECT_EQ prints both lines readably.
std::string Show(const std::vector<Rgba>& pixels)
{
    std::string s;
    for (const Rgba& p : pixels)
        s += "(" + std::to_string(p.r) + "," + std::to_string(p.g) + "," + std::to_string(p.b) +
             "," + std::to_string(p.a) + ")";
    return s;
}

// Alpha gets the same value as the colour channels, so the cases below filter alpha as well.
Rgba Grey(unsigned v)
{
    return {v, v, v, v};
}

class DimgResampleTest : public ::testing::Test {
protected:
    // Runs once before the suite, so the program's YCbCr table set-up has run before any format 7
    // pixel is read or written.
    static void SetUpTestSuite() { _DimgInitYCbCrTable(); }
};

// ---------------------------------------------------------------------------
// The filter on single lines, both axes
// ---------------------------------------------------------------------------

TEST_F(DimgResampleTest, LinesByKnownValues)
{
    // Output 0 of 10 -> 8 is floor(256 x (c0 + floor(c1 x 64 / 256)) / 320)
    // with spans (0,0) (1,64) (2,128) (3,192) (5,0) (6,64) (7,128) (8,192) (9,256).
    auto ten = [](unsigned k) { return 20 * k + 7; };
    // Works out output k by hand from its span: start sample a with cover ca, end sample b with
    // cover cb. For output 0, 7 + floor(27 × 64 / 256) = 13, and 256 × 13 / 320 floors to 10.
    auto span = [&](unsigned a, unsigned ca, unsigned b, unsigned cb) {
        unsigned sum = ten(a) * (256 - ca) / 256;
        for (unsigned j = a + 1; j < b; ++j)
            sum += ten(j);
        return Grey(256 * (sum + ten(b) * cb / 256) / 320);
    };
    std::vector<Rgba> tenLine, tenWant;
    for (unsigned k = 0; k < 10; ++k)
        tenLine.push_back(Grey(ten(k)));
    // Span starts for 10 to 8 at a step of 1.25; the ninth entry is the closing end on sample 9
    // with cover 256.
    const unsigned spans[9][2] = {{0, 0},   {1, 64}, {2, 128}, {3, 192}, {5, 0},
                                  {6, 64},  {7, 128}, {8, 192}, {9, 256}};
    for (unsigned k = 0; k < 8; ++k)
        tenWant.push_back(span(spans[k][0], spans[k][1], spans[k + 1][0], spans[k + 1][1]));

    // Each case is one line in and the line expected out, all in RGBA8888.
    struct Case {
        const char* name;
        std::vector<Rgba> in;
        std::vector<Rgba> want;
    } cases[] = {
        {"2 -> 4 interpolates from sample 0, floors, repeats the last",
         {{10, 200, 0, 255}, {21, 100, 255, 0}},
         {{10, 200, 0, 255}, {15, 150, 127, 127}, {21, 100, 255, 0}, {21, 100, 255, 0}}},
        {"1 -> 3 repeats", {{1, 2, 3, 4}}, {{1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}}},
        {"3 -> 3 copies", {Grey(9), Grey(200), Grey(31)}, {Grey(9), Grey(200), Grey(31)}},
        {"10 -> 8 by its spans", tenLine, tenWant},
        {"uniform 255, 10 -> 8 gives 254 throughout",
         std::vector<Rgba>(10, Grey(255)), std::vector<Rgba>(8, Grey(254))},
        {"6 -> 2 is the floor of the plain averages",
         {Grey(1), Grey(2), Grey(4), Grey(10), Grey(20), Grey(41)}, {Grey(2), Grey(23)}},
        {"9 -> 3 likewise",
         {Grey(0), Grey(0), Grey(2), Grey(255), Grey(255), Grey(254), Grey(7), Grey(8), Grey(8)},
         {Grey(0), Grey(254), Grey(7)}},
        {"3 -> 1 averages the whole line", {Grey(1), Grey(2), Grey(4)}, {Grey(2)}},
        {"colour is not weighted by alpha", {{200, 0, 0, 0}, {0, 0, 0, 255}}, {{100, 0, 0, 127}}},
    };
    for (const Case& c : cases)
        for (bool vertical : {false, true}) {
            // Every case runs twice, so the horizontal and the vertical pass are both checked.
            SCOPED_TRACE(std::string(c.name) + (vertical ? ", down a column" : ", along a row"));
            auto src = Line(vertical, c.in);
            uint32_t n = uint32_t(c.want.size());
            // Vertical destinations are bottom-up, and the seed fills them with noise, so any
            // pixel left unwritten fails the comparison.
            auto dst = MakeImage(vertical, 0, vertical ? 1 : n, vertical ? n : 1, 0, 3);
            DimgResize(*dst, *src, dst->GetWidth(), dst->GetHeight(), src->GetWidth(),
                       src->GetHeight(), 0, 0);
            EXPECT_EQ(Show(c.want), Show(Pixels(*dst)));
        }
}

// Reading 16-bit and Y,Cr,Cb sources into the filter, and writing 565.
TEST_F(DimgResampleTest, FormatsAroundTheFilter)
{
    // in holds the raw bytes of one source pixel, and want the raw bytes expected in each
    // destination pixel.
    struct Case {
        const char* name;
        unsigned dstFormat, srcFormat;
        uint8_t in[3];
        uint8_t want[4];
    } cases[] = {
        {"1555 0xFFFF", 0, 4, {0xFF, 0xFF}, {248, 248, 248, 255}},
        {"4444 0xFFFF", 0, 5, {0xFF, 0xFF}, {240, 240, 240, 240}},
        {"565 all green", 0, 6, {0xE0, 0x07}, {0, 248, 0, 255}},
        {"565 bit 5 alone", 0, 6, {0x20, 0x00}, {0, 0, 0, 255}},
        {"565 written from green 255", 6, 1, {0, 255, 0}, {0xC0, 0x07}},
        {"black Y,Cr,Cb", 0, 7, {0, 128, 128}, {0, 0, 0, 255}},
        {"black into Y,Cr,Cb", 7, 1, {0, 0, 0}, {0, 128, 128}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DImage src, dst;
        // Each source is a single pixel widened to two, so both outputs are the converted source
        // pixel: the second position, 0.5, interpolates the pixel with itself.
        src.Create(1, 1, DIMG_FORMAT(c.srcFormat));
        dst.Create(2, 1, DIMG_FORMAT(c.dstFormat));
        // Only the format's byte count is copied from in, so two-byte formats ignore the third
        // byte.
        std::memcpy(src.GetTop(), c.in, kBytes[c.srcFormat]);
        DimgResize(dst, src, 2, 1, 1, 1, 0, 0);
        for (uint32_t x = 0; x < 2; ++x)
            EXPECT_EQ(0, std::memcmp(dst.GetPixel(x, 0), c.want, kBytes[c.dstFormat]));
    }

    // An opaque source without alpha averaged at a ratio of 1.25 comes out
    // not quite opaque where alpha is kept.
    auto opaque = MakeImage(false, 1, 10, 1, 0, 5);
    // Format 1 reads with alpha 255, and 10 to 8 of a uniform 255 gives 254, as in the case above.
    DImage out;
    out.Create(8, 1, DIMG_FORMAT_BGRA8888);
    DimgResize(out, *opaque, 8, 1, 10, 1, 0, 0);
    for (uint32_t x = 0; x < 8; ++x)
        EXPECT_EQ(254, out.GetPixel(x, 0)[3]) << "column " << x;
}

// ---------------------------------------------------------------------------
// DimgResize over every format pair
// ---------------------------------------------------------------------------

TEST_F(DimgResampleTest, ResizeEveryPairMatchesTheReference)
{
    // These mix growing, shrinking and equal axes within one call, e.g. 5 to 3 across with 3 to 7
    // down.
    struct Size {
        uint32_t dw, dh, sw, sh;
    } sizes[] = {{3, 7, 5, 3}, {7, 2, 4, 5}, {4, 3, 4, 6}, {1, 2, 3, 1}};
    // Each image gets a fresh seed, so no two buffers start alike.
    uint32_t seed = 100;
    for (unsigned d = 0; d < 8; ++d)
        for (unsigned s = 0; s < 8; ++s)
            for (const Size& z : sizes) {
                SCOPED_TRACE(std::to_string(d) + " from " + std::to_string(s) + ", " +
                             std::to_string(z.dw) + "x" + std::to_string(z.dh) + " from " +
                             std::to_string(z.sw) + "x" + std::to_string(z.sh));
                // The destination and the source always have opposite row orders.
                bool flip = (d ^ s) & 1;
                // Slacks of 2 and 3 bytes put padding after every row, and the comparison covers
                // it.
                auto dst = MakeImage(flip, d, z.dw, z.dh, 2, ++seed);
                auto src = MakeImage(!flip, s, z.sw, z.sh, 3, ++seed);
                // The reference is taken before the call, from the source and from the destination
                // as it stood.
                std::vector<uint8_t> want = ReferenceResample(*dst, *src), srcBytes = Bytes(*src);
                // The last two arguments change with the seed, and the expected bytes do not
                // depend on them.
                DimgResize(*dst, *src, z.dw, z.dh, z.sw, z.sh, uint8_t(seed), uint8_t(seed * 3));
                ASSERT_EQ(-1, FirstDifference(want, Bytes(*dst)));
                ASSERT_EQ(srcBytes, Bytes(*src));
            }
}

// Equal sizes are DimgBlt's conversion, pixel for pixel, for every pair.
TEST_F(DimgResampleTest, EqualSizesConvertLikeDimgBlt)
{
    using Op = void (*)(zolt::DImage&, const zolt::DImage&, uint32_t, uint32_t, uint32_t,
                        uint32_t, uint8_t, uint8_t);
    // Both operations are checked, since equal sizes reach DimgReduce too.
    for (Op op : {Op(DimgResize), Op(DimgReduce)})
        for (unsigned d = 0; d < 8; ++d)
            for (unsigned s = 0; s < 8; ++s) {
                SCOPED_TRACE(std::to_string(d) + " from " + std::to_string(s));
                // Source row order follows bit 0 of s and destination row order bit 1 of d, so all
                // four pairings occur.
                auto src = MakeImage(s & 1, s, 3, 2, 1, 7 * d + s);
                // Both destinations start from seed 99, so their padding matches too, and the two
                // results can be compared as whole buffers.
                auto viaBlt = MakeImage(d & 2, d, 3, 2, 2, 99);
                auto viaOp = MakeImage(d & 2, d, 3, 2, 2, 99);
                DimgBlt(*viaBlt, *src, 3, 2, 3, 2, 0, 0);
                // The trailing arguments differ from DimgBlt's 0 and 0, so the result must not
                // depend on them here.
                op(*viaOp, *src, 3, 2, 3, 2, 0xFF, 0xFF);
                ASSERT_EQ(Bytes(*viaBlt), Bytes(*viaOp));
            }
}

// A destination rectangle wider than its image is cut to it, and the source
// rectangle in the same ratio: 128 of 100 on a 64-wide image takes source
// columns 0 to 49.
TEST_F(DimgResampleTest, ResizeClipsBothRectanglesInProportion)
{
    // cut holds the first 50 source columns of each row, copied byte for byte.
    auto src = MakeImage(false, 0, 100, 2, 0, 8);
    auto cut = MakeImage(false, 0, 50, 2, 0, 0);
    for (uint32_t y = 0; y < 2; ++y)
        std::memcpy(cut->GetPixel(0, y), src->GetPixel(0, y), 50 * 4);
    auto dst = MakeImage(false, 0, 64, 2, 0, 9);
    auto want = MakeImage(false, 0, 64, 2, 0, 9);
    // 128 of 100 is cut to the image's 64 columns, and the source to 100 × 64 / 128 = 50.
    DimgResize(*dst, *src, 128, 2, 100, 2, 0, 0);
    DimgResize(*want, *cut, 64, 2, 50, 2, 0, 0);
    EXPECT_EQ(Bytes(*want), Bytes(*dst));
}

// Any zero width or height, on either side, must leave the destination untouched.
TEST_F(DimgResampleTest, EmptyRectanglesWriteNothing)
{
    struct Case {
        const char* name;
        uint32_t dw, dh, sw, sh;
    } cases[] = {
        {"both widths 0", 0, 2, 0, 2},
        {"both heights 0", 3, 0, 3, 0},
        {"empty source, other destination size", 3, 2, 0, 2},
        {"empty destination, other source size", 0, 2, 3, 2},
    };
    using Op = void (*)(zolt::DImage&, const zolt::DImage&, uint32_t, uint32_t, uint32_t,
                        uint32_t, uint8_t, uint8_t);
    for (Op op : {Op(DimgResize), Op(DimgReduce)})
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // Both images are 3 × 2, so the non-zero dimensions in each case would fit.
            auto src = MakeImage(false, 0, 3, 2, 0, 1);
            auto dst = MakeImage(false, 0, 3, 2, 0, 2);
            std::vector<uint8_t> before = Bytes(*dst);
            op(*dst, *src, c.dw, c.dh, c.sw, c.sh, 0, 0);
            EXPECT_EQ(before, Bytes(*dst));
        }
}

// ---------------------------------------------------------------------------
// DimgReduce
// ---------------------------------------------------------------------------

// The 2:1 average from the rules: colour weighted by alpha for sources with
// alpha, plain for the others.
Rgba BoxReference(unsigned srcFormat, const std::vector<Rgba>& c)
{
    // n is the block's pixel count: 4, 2 or 1.
    unsigned n = unsigned(c.size()), r = 0, g = 0, b = 0, a = 0;
    // Formats without alpha average their colour plainly, truncated, and come out opaque.
    if (!HasAlpha(srcFormat)) {
        for (const Rgba& p : c)
            r += p.r, g += p.g, b += p.b;
        return {r / n, g / n, b / n, 255};
    }
    for (const Rgba& p : c)
        r += p.r * p.a, g += p.g * p.a, b += p.b * p.a, a += p.a;
    // A block with no alpha at all comes out as transparent black, not as a division by zero.
    if (a == 0)
        return {0, 0, 0, 0};
    // Colour is weighted by alpha: 255 × 1 / 3 gives 85 for alphas 1 and 2, and the alpha is the
    // truncated mean, 3 / 2 = 1.
    return {r / a, g / a, b / a, a / n};
}

// Every format pair halved by the 2 × 2 box, with odd source sizes whose last column or row goes
// unused.
TEST_F(DimgResampleTest, ReduceHalvesEveryPairByTheBox)
{
    struct Size {
        uint32_t dw, dh, sw, sh;
    } sizes[] = {{3, 2, 7, 5}, {4, 1, 9, 1}, {1, 3, 1, 7}, {1, 1, 2, 2}, {2, 1, 4, 3}};
    uint32_t seed = 500;
    for (unsigned d = 0; d < 8; ++d)
        for (unsigned s = 0; s < 8; ++s)
            for (const Size& z : sizes) {
                SCOPED_TRACE(std::to_string(d) + " from " + std::to_string(s) + ", " +
                             std::to_string(z.dw) + "x" + std::to_string(z.dh) + " from " +
                             std::to_string(z.sw) + "x" + std::to_string(z.sh));
                // Row orders are again opposite.
                bool flip = (d + s) & 1;
                auto dst = MakeImage(flip, d, z.dw, z.dh, 3, ++seed);
                auto src = MakeImage(!flip, s, z.sw, z.sh, 1, ++seed);
                // The expected bytes begin as the destination copy, and every destination pixel is
                // rewritten into it.
                std::vector<uint8_t> want = Bytes(*dst), srcBytes = Bytes(*src);
                // column and row mark an axis that is 1 on both sides, which the box does not
                // halve.
                bool column = z.dw == 1 && z.sw == 1, row = z.dh == 1 && z.sh == 1;
                for (uint32_t y = 0; y < z.dh; ++y)
                    for (uint32_t x = 0; x < z.dw; ++x) {
                        std::vector<Rgba> block;
                        for (uint32_t by = 0; by < (row ? 1u : 2u); ++by)
                            for (uint32_t bx = 0; bx < (column ? 1u : 2u); ++bx) {
                                // Each block is source pixels (2x, 2y) to (2x + 1, 2y + 1), kept
                                // at 0 on an axis that is not halved.
                                uint32_t sx = column ? 0 : 2 * x + bx, sy = row ? 0 : 2 * y + by;
                                block.push_back(Read(s, At(srcBytes, *src, sx, sy)));
                            }
                        // The block's average goes through the destination format's Write, so 1555
                        // alpha becomes one bit (mean of at least 128) and 4444 alpha a nibble.
                        Write(d, BoxReference(s, block), At(want, *dst, x, y));
                    }
                DimgReduce(*dst, *src, z.dw, z.dh, z.sw, z.sh, uint8_t(seed), uint8_t(seed * 5));
                ASSERT_EQ(-1, FirstDifference(want, Bytes(*dst)));
                ASSERT_EQ(srcBytes, Bytes(*src));
            }
}

// Single destination pixels whose expected bytes are worked out by hand.
TEST_F(DimgResampleTest, ReduceKnownBlocks)
{
    struct Case {
        const char* name;
        unsigned dstFormat, srcFormat;
        uint32_t sw, sh;
        // in lists raw source pixels in row-major order, and want the raw bytes of the one output
        // pixel.
        std::vector<std::vector<uint8_t>> in;
        std::vector<uint8_t> want;
    } cases[] = {
        {"transparent pixels lend no colour", 0, 0, 2, 2,
         {{200, 0, 0, 255}, {0, 200, 0, 0}, {0, 0, 200, 0}, {0, 0, 0, 0}}, {200, 0, 0, 63}},
        {"all transparent into RGB888 is black", 1, 0, 2, 2,
         {{9, 9, 9, 0}, {9, 9, 9, 0}, {9, 9, 9, 0}, {9, 9, 9, 0}}, {0, 0, 0}},
        {"all transparent into Y,Cr,Cb", 7, 2, 2, 2,
         {{9, 9, 9, 0}, {9, 9, 9, 0}, {9, 9, 9, 0}, {9, 9, 9, 0}}, {0, 128, 128}},
        {"column weighted by alphas 1 and 2", 0, 0, 1, 2,
         {{255, 0, 0, 1}, {0, 0, 0, 2}}, {85, 0, 0, 1}},
        {"plain pair 1, 2 truncates", 1, 1, 2, 1, {{1, 1, 1}, {2, 2, 2}}, {1, 1, 1}},
        {"plain pair 255, 254", 1, 1, 2, 1, {{255, 0, 0}, {254, 0, 0}}, {254, 0, 0}},
        {"1555: two of four opaque clears bit 15", 4, 4, 2, 2,
         {{0, 0x80}, {0, 0x80}, {0, 0}, {0, 0}}, {0, 0}},
        {"1555: three of four opaque sets it", 4, 4, 2, 2,
         {{0, 0x80}, {0, 0x80}, {0, 0x80}, {0, 0}}, {0, 0x80}},
        {"1555: one of a pair opaque clears it", 4, 4, 2, 1, {{0, 0x80}, {0, 0}}, {0, 0}},
        {"4444 alphas 15, 15, 0, 0 give nibble 7", 5, 5, 2, 2,
         {{0, 0xF0}, {0, 0xF0}, {0, 0}, {0, 0}}, {0, 0x70}},
        {"565 into 565 clears bit 5", 6, 6, 2, 2,
         {{0xFF, 0xFF}, {0xFF, 0xFF}, {0xFF, 0xFF}, {0xFF, 0xFF}}, {0xDF, 0xFF}},
    };
    // Alphas 255, 255, 0, 0 in 1555 average 127, under 128, so bit 15 clears; three opaque give
    // 191, which sets it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DImage src, dst;
        src.Create(c.sw, c.sh, DIMG_FORMAT(c.srcFormat));
        dst.Create(1, 1, DIMG_FORMAT(c.dstFormat));
        for (uint32_t i = 0; i < c.in.size(); ++i)
            std::memcpy(src.GetPixel(i % c.sw, i / c.sw), c.in[i].data(), c.in[i].size());
        DimgReduce(dst, src, 1, 1, c.sw, c.sh, 0, 0);
        EXPECT_EQ(0, std::memcmp(dst.GetTop(), c.want.data(), c.want.size()));
    }
}

// Ratios other than a halving are resampled exactly as DimgResize does.
TEST_F(DimgResampleTest, ReduceHandsOtherRatiosToTheResample)
{
    // None of these is a halving on the axes that count: 4 to 3, 8 to 2, halved across only, or
    // growing.
    struct Size {
        uint32_t dw, dh, sw, sh;
    } sizes[] = {{3, 3, 4, 4}, {2, 2, 8, 8}, {2, 2, 4, 2}, {2, 1, 2, 2}, {1, 2, 2, 2},
                 {3, 1, 8, 1}, {1, 3, 1, 8}, {2, 2, 1, 4}, {1, 1, 1, 4}, {5, 4, 2, 2}};
    for (const Size& z : sizes) {
        SCOPED_TRACE(std::to_string(z.dw) + "x" + std::to_string(z.dh) + " from " +
                     std::to_string(z.sw) + "x" + std::to_string(z.sh));
        // The source is 4444 and bottom-up, and the seed depends on the size.
        auto src = MakeImage(true, 5, z.sw, z.sh, 0, z.sw * 16 + z.sh);
        auto reduced = MakeImage(false, 2, z.dw, z.dh, 4, 1);
        auto resized = MakeImage(false, 2, z.dw, z.dh, 4, 1);
        DimgReduce(*reduced, *src, z.dw, z.dh, z.sw, z.sh, 0, 0);
        DimgResize(*resized, *src, z.dw, z.dh, z.sw, z.sh, 0, 0);
        EXPECT_EQ(Bytes(*resized), Bytes(*reduced));
        // A fresh destination from the same seed gives the reference the same starting bytes as
        // the two results.
        EXPECT_EQ(ReferenceResample(*MakeImage(false, 2, z.dw, z.dh, 4, 1), *src), Bytes(*reduced));
    }
}

// A mip chain of a 16 x 4 texture, each level from the one before.
TEST_F(DimgResampleTest, MipChainOfBoxAverages)
{
    // Every level is 1555, so each step checks one-bit alpha averaging.
    auto level = MakeImage(false, 4, 16, 4, 0, 77);
    const uint32_t sizes[][2] = {{8, 2}, {4, 1}, {2, 1}, {1, 1}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]));
        auto next = MakeImage(false, 4, size[0], size[1], 0, 0);
        std::vector<uint8_t> want = Bytes(*next);
        // Blocks are 1 tall only when the previous level is already 1 tall: 4 × 1 to 2 × 1 and 2 ×
        // 1 to 1 × 1. 8 × 2 to 4 × 1 still averages 2 × 2.
        bool row = size[1] == 1 && level->GetHeight() == 1;
        for (uint32_t y = 0; y < size[1]; ++y)
            for (uint32_t x = 0; x < size[0]; ++x) {
                std::vector<Rgba> block;
                for (uint32_t by = 0; by < (row ? 1u : 2u); ++by)
                    for (uint32_t bx = 0; bx < 2; ++bx)
                        block.push_back(Read(4, level->GetPixel(2 * x + bx, 2 * y + by)));
                Write(4, BoxReference(4, block), At(want, *next, x, y));
            }
        // Each level is reduced from the actual result of the level before, so any error would
        // carry down the chain.
        DimgReduce(*next, *level, size[0], size[1], level->GetWidth(), level->GetHeight(), 0, 0);
        ASSERT_EQ(want, Bytes(*next));
        // The new level becomes the source of the next step.
        level = std::move(next);
    }
}

// Every operation of the family asks the destination's format first, ends
// at a format above 7 before touching either image, and brackets its work
// with GetTop (destination first) and Unlock (source first).
TEST_F(DimgResampleTest, FormatsCheckedThenWorkBracketed)
{
    using Op = void (*)(zolt::DImage&, const zolt::DImage&, uint32_t, uint32_t, uint32_t,
                        uint32_t, uint8_t, uint8_t);
    // wantLog is the exact call sequence SpyImage should record, each call followed by a space.
    struct Case {
        const char* name;
        uint32_t dstFormat, srcFormat;
        const char* wantLog;
    } cases[] = {
        {"valid formats", 2, 7,
         "dst.GetFormat src.GetFormat dst.GetTop src.GetTop src.Unlock dst.Unlock "},
        {"destination format 9: the source is not asked", 9, 2, "dst.GetFormat "},
        {"source format 8", 3, 8, "dst.GetFormat src.GetFormat "},
    };
    // The alpha and colour blits are checked too; they share the same check-and-bracket order.
    for (Op op : {Op(DimgResize), Op(DimgReduce), Op(DimgBltColor), Op(DimgBltSetAlpha),
                  Op(DimgBltGreenToAlpha)})
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            std::string log;
            // Formats 8 and 9 are outside the 0 to 7 range that DimgRef's tables cover.
            SpyImage dst("dst", &log, c.dstFormat), src("src", &log, c.srcFormat);
            std::vector<uint8_t> before = Bytes(dst);
            op(dst, src, 1, 1, 2, 2, 0, 0);
            EXPECT_EQ(c.wantLog, log);
            // An operation that stopped at a bad format must not have changed the destination.
            if (c.dstFormat > 7 || c.srcFormat > 7) {
                EXPECT_EQ(before, Bytes(dst));
            }
        }
}

// Reducing by nearly equal sizes accumulates the last span's start onto the
// last sample itself; that sample must count once, and no output may carry
// past 255.
TEST_F(DimgResampleTest, NearlyEqualReductionStaysInRange)
{
    // Both axes, at a mid value and at the ceiling where carrying past 255 would show.
    for (bool vertical : {false, true})
        for (unsigned value : {100u, 255u}) {
            SCOPED_TRACE(std::to_string(value) + (vertical ? ", down a column" : ", along a row"));
            // 435 samples to 434 make the step only just over 1, and the accumulated positions
            // come close to the last sample.
            auto src = Line(vertical, std::vector<Rgba>(435, Grey(value)));
            auto dst = MakeImage(false, 0, vertical ? 1 : 434, vertical ? 434 : 1, 0, 0);
            DimgResize(*dst, *src, dst->GetWidth(), dst->GetHeight(), src->GetWidth(),
                       src->GetHeight(), 0, 0);
            std::vector<Rgba> out = Pixels(*dst);
            for (size_t k = 0; k < out.size(); ++k) {
                // No output may exceed the uniform input, or fall more than 2 below it.
                EXPECT_LE(out[k].r, value) << "output " << k;
                EXPECT_GE(out[k].r + 2, value) << "output " << k;
            }
        }
}

}  // namespace
