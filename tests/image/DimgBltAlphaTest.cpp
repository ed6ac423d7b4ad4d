/*
 * Checks the three alpha-aware blits (colour, set alpha, green to alpha) against a per-pixel
 * reference. Expect builds each expected destination pixel from two inputs: the source pixel that
 * Nearest picks and the destination pixel as it was. It does this with the dimgref Read, Write and
 * Convert helpers. The tests then compare whole buffers, row padding included, with what the blit
 * left. Hand-worked single pixels pin the edge cases, and two further tests cover Y,Cr,Cb
 * re-encoding and the standalone Y,Cr,Cb pixel converters.
 */
#include "image/DimgBltAlpha.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/DimgBlt.h"
#include "tests/image/DimgRef.h"

namespace {

using namespace dimgref;

// The enumerators index both kOpNames and kOps, so all three lists must keep the same order.
enum Op { kColor, kSetAlpha, kGreen };
const char* const kOpNames[] = {"colour", "set alpha", "green to alpha"};

using BltFunc = void (*)(zolt::DImage&, const zolt::DImage&, uint32_t, uint32_t, uint32_t,
                         uint32_t, uint8_t, uint8_t);
const BltFunc kOps[] = {DimgBltColor, DimgBltSetAlpha, DimgBltGreenToAlpha};

// One destination pixel by the operation's rule, from the source pixel the
// stepping picked and the destination pixel as it was.
void Expect(Op op, unsigned dstFormat, unsigned srcFormat, const uint8_t* src, uint8_t* dst,
            uint8_t alpha)
{
    // A destination without alpha has no channel to receive one. Colour and set alpha fall back to
    // a plain format conversion, and green to alpha leaves the pixel exactly as it was.
    if (!HasAlpha(dstFormat)) {
        if (op != kGreen)
            Convert(dstFormat, srcFormat, src, dst);
        return;
    }
    // Both pixels are widened to 8-bit RGBA so the rule can take channels from each before writing
    // back in the destination format.
    Rgba from = Read(srcFormat, src), old = Read(dstFormat, dst);
    switch (op) {
    case kColor: Write(dstFormat, {from.r, from.g, from.b, old.a}, dst); break;
    case kSetAlpha: Write(dstFormat, {from.r, from.g, from.b, alpha}, dst); break;
    // Only the source's green is used; it becomes the alpha. The source's red, blue and alpha are
    // ignored, and the destination keeps its old colour.
    case kGreen: Write(dstFormat, {old.r, old.g, old.b, from.g}, dst); break;
    }
}

class DimgBltAlphaTest : public ::testing::Test {
protected:
    // Called once before any test of this suite runs, ahead of every blit below.
    static void SetUpTestSuite() { _DimgInitYCbCrTable(); }
};

// Every operation, every format pair, the same-size and the stretched path,
// top-down and bottom-up images with padded rows: the whole destination
// buffer, padding included, must equal the reference.
TEST_F(DimgBltAlphaTest, EveryCellMatchesTheReference)
{
    // The first entry is the same-size path. The others stretch both ways, shrink both ways, fill
    // from a single source pixel, and change only the height.
    struct Size {
        uint32_t dw, dh, sw, sh;
    } sizes[] = {{3, 2, 3, 2}, {5, 4, 3, 2}, {3, 2, 5, 3}, {3, 2, 1, 1}, {4, 3, 4, 5}};
    // Raised before each image is made, so every destination and source gets different fill and
    // alpha varies from cell to cell.
    uint32_t seed = 1;
    for (int op = 0; op < 3; ++op)
        for (unsigned d = 0; d < 8; ++d)
            for (unsigned s = 0; s < 8; ++s)
                for (const Size& z : sizes) {
                    // Flipping on the parity of the format pair gives each pair one orientation,
                    // with the source always opposite the destination, so both mixes are covered.
                    bool flip = (d + s) & 1;
                    // Truncated to 8 bits. The first cell uses seed 1, giving 37; the next uses
                    // seed 3, giving 111.
                    uint8_t alpha = uint8_t(seed * 37);
                    SCOPED_TRACE(std::string(kOpNames[op]) + " " + std::to_string(d) + " from " +
                                 std::to_string(s) + " size " + std::to_string(z.dw) + "x" +
                                 std::to_string(z.dh) + " from " + std::to_string(z.sw) + "x" +
                                 std::to_string(z.sh) + " alpha " + std::to_string(alpha));
                    // Rows get 3 bytes of slack in the destination and 1 in the source, so any
                    // write past a row's last pixel shows up in the buffer comparison.
                    auto dst = MakeImage(flip, d, z.dw, z.dh, 3, ++seed);
                    auto src = MakeImage(!flip, s, z.sw, z.sh, 1, ++seed);
                    // want starts as a copy of the whole destination buffer. Expect then rewrites
                    // only pixel cells, so the padding must come back unchanged.
                    std::vector<uint8_t> want = Bytes(*dst), srcBytes = Bytes(*src);
                    // Each destination cell takes the source cell at the nearest proportional
                    // position. For 5 x 4 from 3 x 2, that is Nearest(x, 3, 5) and Nearest(y, 2,
                    // 4).
                    for (uint32_t y = 0; y < z.dh; ++y)
                        for (uint32_t x = 0; x < z.dw; ++x)
                            Expect(Op(op), d, s,
                                   At(srcBytes, *src, Nearest(x, z.sw, z.dw), Nearest(y, z.sh, z.dh)),
                                   At(want, *dst, x, y), alpha);
                    // The last argument gets the complement of alpha. The reference never reads
                    // it, so the expected bytes cannot depend on it.
                    kOps[op](*dst, *src, z.dw, z.dh, z.sw, z.sh, alpha, uint8_t(~alpha));
                    // -1 means no byte of the buffer differs; anything else is the offset that
                    // does.
                    ASSERT_EQ(-1, FirstDifference(want, Bytes(*dst)));
                    // A blit must not write to its source.
                    ASSERT_EQ(srcBytes, Bytes(*src));
                }
}

// Single pixels whose results are worked out by hand.
TEST_F(DimgBltAlphaTest, KnownPixels)
{
    // dst and src are format indices. in holds the source pixel's bytes and old holds the
    // destination's bytes before the blit. want is what the destination must hold afterwards; only
    // the first kBytes of each format are used.
    struct Case {
        const char* name;
        Op op;
        unsigned dst, src;
        uint8_t alpha;
        uint8_t in[4];
        uint8_t old[4];
        uint8_t want[4];
    } cases[] = {
        {"colour: RGB888 into RGBA8888 keeps alpha 0x80", kColor, 0, 1, 0,
         {10, 20, 30}, {1, 2, 3, 0x80}, {10, 20, 30, 0x80}},
        {"colour: BGR888 into BGRA8888 keeps alpha 0x80", kColor, 2, 3, 0,
         {10, 20, 30}, {1, 2, 3, 0x80}, {10, 20, 30, 0x80}},
        {"colour: transparent RGBA8888 into 1555 keeps bit 15", kColor, 4, 0, 0,
         {255, 0, 128, 0}, {0x00, 0x80}, {0x10, 0xFC}},
        {"colour: into 4444 keeps nibble 10", kColor, 5, 1, 0,
         {86, 52, 18}, {0xFF, 0xAF}, {0x31, 0xA5}},
        {"colour: 565 into 565 keeps bit 5", kColor, 6, 6, 0,
         {0xFF, 0xFF}, {0, 0}, {0xFF, 0xFF}},
        {"colour: white into 565 clears bit 5", kColor, 6, 1, 0,
         {255, 255, 255}, {0, 0}, {0xDF, 0xFF}},
        {"colour: 565 0xFFFF reads as 248", kColor, 1, 6, 0,
         {0xFF, 0xFF}, {0, 0, 0}, {248, 248, 248}},
        {"set alpha: 127 leaves bit 15 clear", kSetAlpha, 4, 4, 127,
         {0xFF, 0xFF}, {0, 0}, {0xFF, 0x7F}},
        {"set alpha: 128 sets bit 15", kSetAlpha, 4, 1, 128,
         {0, 0, 0}, {0, 0}, {0x00, 0x80}},
        {"set alpha: 0x9C gives nibble 9", kSetAlpha, 5, 5, 0x9C,
         {0x34, 0xF2}, {0, 0}, {0x34, 0x92}},
        {"set alpha: 0x5A gives nibble 5", kSetAlpha, 5, 0, 0x5A,
         {0, 0, 0, 0}, {0, 0}, {0x00, 0x50}},
        {"set alpha: transparent source made opaque", kSetAlpha, 2, 0, 255,
         {1, 2, 3, 0}, {9, 9, 9, 9}, {3, 2, 1, 255}},
        {"set alpha: 565 bit 5 alone is no green", kSetAlpha, 0, 6, 7,
         {0x20, 0x00}, {9, 9, 9, 9}, {0, 0, 0, 7}},
        {"set alpha: 1555 0x7FFF gives 248", kSetAlpha, 0, 4, 1,
         {0xFF, 0x7F}, {9, 9, 9, 9}, {248, 248, 248, 1}},
        {"set alpha: 4444 0x0FFF gives 240", kSetAlpha, 0, 5, 1,
         {0xFF, 0x0F}, {9, 9, 9, 9}, {240, 240, 240, 1}},
        {"green: grey 0x80 into BGRA8888", kGreen, 2, 1, 0,
         {0x80, 0x80, 0x80}, {1, 2, 3, 4}, {1, 2, 3, 0x80}},
        {"green: only the source's green counts", kGreen, 0, 0, 0,
         {0xFF, 0x12, 0xFF, 0xFF}, {1, 2, 3, 4}, {1, 2, 3, 0x12}},
        {"green: 0x7F clears bit 15", kGreen, 4, 3, 0,
         {0, 0x7F, 0}, {0xFF, 0xFF}, {0xFF, 0x7F}},
        {"green: 0x80 sets bit 15", kGreen, 4, 3, 0,
         {0, 0x80, 0}, {0x34, 0x12}, {0x34, 0x92}},
        {"green: 565 all green gives nibble 15", kGreen, 5, 6, 0,
         {0xE0, 0x07}, {0x21, 0x03}, {0x21, 0xF3}},
        {"green: 565 bit 5 alone gives nibble 0", kGreen, 5, 6, 0,
         {0x20, 0x00}, {0x21, 0xF3}, {0x21, 0x03}},
        {"green: 1555 full green reads as 248", kGreen, 0, 4, 0,
         {0xE0, 0x03}, {1, 2, 3, 4}, {1, 2, 3, 248}},
        {"green: 1555 full green sets bit 15", kGreen, 4, 4, 0,
         {0xE0, 0x03}, {0x00, 0x00}, {0x00, 0x80}},
        {"green: RGB888 destination untouched", kGreen, 1, 1, 0,
         {1, 2, 3}, {7, 8, 9}, {7, 8, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DImage dst, src;
        ASSERT_TRUE(dst.Create(1, 1, DIMG_FORMAT(c.dst)));
        ASSERT_TRUE(src.Create(1, 1, DIMG_FORMAT(c.src)));
        // kBytes gives each format's pixel size, so a 2-byte format reads only in[0] and in[1].
        std::memcpy(src.GetTop(), c.in, kBytes[c.src]);
        std::memcpy(dst.GetTop(), c.old, kBytes[c.dst]);
        // One pixel to one pixel, which exercises the per-pixel rule without any stepping.
        kOps[c.op](dst, src, 1, 1, 1, 1, c.alpha, 0);
        EXPECT_EQ(0, std::memcmp(dst.GetTop(), c.want, kBytes[c.dst]));
    }
}

// Y,Cr,Cb into Y,Cr,Cb re-encodes through R, G, B instead of copying.
TEST_F(DimgBltAlphaTest, YCrCbIntoYCrCbReencodes)
{
    // Reading this pixel as RGB and writing it back does not return the same bytes, as the assert
    // on the next lines confirms. A plain byte copy would therefore fail the comparison.
    const uint8_t in[3] = {16, 240, 16};
    uint8_t want[3];
    Write(7, Read(7, in), want);
    ASSERT_NE(0, std::memcmp(in, want, 3));
    // Y,Cr,Cb has no alpha, so both operations reduce to a conversion. Green to alpha would leave
    // the destination untouched and is left out.
    for (BltFunc op : {DimgBltColor, DimgBltSetAlpha}) {
        DImage dst, src;
        dst.Create(1, 1, DIMG_FORMAT_YCRCB888);
        src.Create(1, 1, DIMG_FORMAT_YCRCB888);
        std::memcpy(src.GetTop(), in, 3);
        op(dst, src, 1, 1, 1, 1, 0, 0);
        EXPECT_EQ(0, std::memcmp(dst.GetTop(), want, 3));
    }
}

// The named Y,Cr,Cb pixel converters write what the blits write.
TEST_F(DimgBltAlphaTest, YCrCbPixelConverters)
{
    const uint8_t ycc[3] = {120, 90, 200};
    Rgba c = Read(7, ycc);
    // Both buffers start as 0xAA, so any byte a converter skips must match the untouched byte in
    // want.
    uint8_t out[4] = {0xAA, 0xAA, 0xAA, 0xAA}, want[4] = {0xAA, 0xAA, 0xAA, 0xAA};

    _DimgYCrCbToRgbPixel(ycc, out);
    Write(1, c, want);
    EXPECT_EQ(0, std::memcmp(out, want, 4)) << "RGB, fourth byte kept";
    _DimgYCrCbToBgraPixel(ycc, 0x5C, out);
    Write(2, {c.r, c.g, c.b, 0x5C}, want);
    EXPECT_EQ(0, std::memcmp(out, want, 4)) << "BGRA with the alpha byte";

    // Little-endian 0xF000: the 4444 alpha nibble is 15 and the colour bits are 0. The converter
    // must keep the nibble, which Write reproduces from alpha 0xF0.
    uint8_t word[2] = {0x00, 0xF0}, wantWord[2];
    _DimgYCrCbTo4444Pixel(ycc, word);
    Write(5, {c.r, c.g, c.b, 0xF0}, wantWord);
    EXPECT_EQ(0, std::memcmp(word, wantWord, 2)) << "4444, nibble kept";
    // 0x10 is below 128, so the 1555 alpha bit stays clear, the same result as writing alpha 0.
    _DimgYCrCbTo1555AlphaPixel(ycc, 0x10, word);
    Write(4, {c.r, c.g, c.b, 0}, wantWord);
    EXPECT_EQ(0, std::memcmp(word, wantWord, 2)) << "1555 with alpha 0x10";

    const uint8_t rgb565[2] = {0x34, 0xA7};
    uint8_t yccOut[3], yccWant[3];
    // The expected bytes go through RGB: 565 is read to 8-bit channels, then encoded as Y,Cr,Cb.
    _Dimg565ToYCrCbPixel(rgb565, yccOut);
    Write(7, Read(6, rgb565), yccWant);
    EXPECT_EQ(0, std::memcmp(yccOut, yccWant, 3)) << "565 to Y,Cr,Cb";
}

}  // namespace
