/*
 * Checks the alpha-inverting operations against a reference built with dimgref's Read and Write.
 * For each of eight formats, the expected bytes set each pixel's alpha to 255 minus the source
 * alpha and keep the destination's colour; the operation then runs and the whole buffers are
 * compared. It covers in-place runs on top-down and bottom-up images, known single-pixel values,
 * and a separate source whose block is cut to fit both images.
 */
#include "image/DimgInvertAlpha.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/image/DimgRef.h"

namespace {

using namespace dimgref;

using InvertFunc = void (*)(uint8_t*, const zolt::DImage&, const uint8_t*, const zolt::DImage&,
                            uint32_t, uint32_t, uint8_t);

// The operation the texture code picks for each format.
const InvertFunc kInvertFor[8] = {DimgInvertAlpha32,   DimgInvertAlpha24, DimgInvertAlpha32,
                                  DimgInvertAlpha24,   DimgInvertAlpha1555, DimgInvertAlpha4444,
                                  DimgInvertAlpha565,  DimgInvertAlpha24};

// Alpha read as a byte, 255 minus it, stored back; colour kept. Formats
// without alpha are left as they are.
void ExpectInverted(unsigned format, const uint8_t* src, uint8_t* dst)
{
    if (!HasAlpha(format))
        return;
    // Colour is taken from the destination and alpha from the source, so the same helper serves a
    // source that is another image.
    Rgba colour = Read(format, dst);
    colour.a = 255 - Read(format, src).a;
    Write(format, colour, dst);
}

TEST(DimgInvertAlpha, InPlaceOverWholeImages)
{
    for (unsigned format = 0; format < 8; ++format)
        for (bool bottomUp : {false, true}) {
            SCOPED_TRACE("format " + std::to_string(format) + (bottomUp ? " bottom-up" : ""));
            auto image = MakeImage(bottomUp, format, 3, 4, 2, format * 7 + bottomUp);
            std::vector<uint8_t> original = Bytes(*image), want = original;
            for (uint32_t y = 0; y < 4; ++y)
                for (uint32_t x = 0; x < 3; ++x)
                    ExpectInverted(format, At(want, *image, x, y), At(want, *image, x, y));
            uint8_t* top = image->GetTop();
            // The last argument is 0x55 here and 0 in the second call, and both calls are expected
            // to invert.
            kInvertFor[format](top, *image, top, *image, 3, 4, 0x55);
            EXPECT_EQ(-1, FirstDifference(want, Bytes(*image)));
            kInvertFor[format](top, *image, top, *image, 3, 4, 0);
            // Twice restores because 255 - (255 - a) = a. The 1-bit and 4-bit fields map back the
            // same way, for example nibble 7 to 8 and back to 7.
            EXPECT_EQ(-1, FirstDifference(original, Bytes(*image))) << "twice restores";
        }
}

TEST(DimgInvertAlpha, KnownAlphas)
{
    struct Case {
        const char* name;
        unsigned format;
        uint8_t in[4], want[4];
    } cases[] = {
        {"alpha 0 becomes 255", 0, {1, 2, 3, 0}, {1, 2, 3, 255}},
        {"alpha 255 becomes 0", 2, {1, 2, 3, 255}, {1, 2, 3, 0}},
        {"alpha 128 becomes 127", 0, {1, 2, 3, 128}, {1, 2, 3, 127}},
        {"bit 15 clear becomes set", 4, {0x34, 0x12}, {0x34, 0x92}},
        {"bit 15 set becomes clear", 4, {0xFF, 0xFF}, {0xFF, 0x7F}},
        {"nibble 0 becomes 15", 5, {0x34, 0x02}, {0x34, 0xF2}},
        {"nibble 15 becomes 0", 5, {0x34, 0xF2}, {0x34, 0x02}},
        {"nibble 7 becomes 8", 5, {0x34, 0x72}, {0x34, 0x82}},
        {"565 unchanged", 6, {0x34, 0x72}, {0x34, 0x72}},
        {"Y,Cr,Cb unchanged", 7, {1, 2, 3}, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DImage image;
        ASSERT_TRUE(image.Create(1, 1, DIMG_FORMAT(c.format)));
        // Only the format's pixel size is copied in and compared, so the unused bytes of a case
        // are ignored.
        std::memcpy(image.GetTop(), c.in, kBytes[c.format]);
        // A single pixel, with the same image as both source and destination.
        kInvertFor[c.format](image.GetTop(), image, image.GetTop(), image, 1, 1, 0);
        EXPECT_EQ(0, std::memcmp(image.GetTop(), c.want, kBytes[c.format]));
    }
}

// Another image as source: its alpha, the destination's colour, and a block
// cut to fit both images.
TEST(DimgInvertAlpha, FromAnotherImageCutToBoth)
{
    for (unsigned format : {0u, 4u, 5u}) {
        SCOPED_TRACE("format " + std::to_string(format));
        auto dst = MakeImage(true, format, 3, 2, 1, 11 + format);
        auto src = MakeImage(false, format, 2, 3, 3, 23 + format);
        std::vector<uint8_t> want = Bytes(*dst), srcBytes = Bytes(*src);
        // Only the overlap of the 3 x 2 destination and the 2 x 3 source is expected to change.
        for (uint32_t y = 0; y < 2; ++y)
            for (uint32_t x = 0; x < 2; ++x)
                ExpectInverted(format, At(srcBytes, *src, x, y), At(want, *dst, x, y));
        // A width and height of 5 exceed both images; the expectation above holds only if the
        // block is cut to 2 by 2.
        kInvertFor[format](dst->GetTop(), *dst, src->GetTop(), *src, 5, 5, 0);
        EXPECT_EQ(-1, FirstDifference(want, Bytes(*dst)));
        // The source is read and never written.
        EXPECT_EQ(srcBytes, Bytes(*src));
    }
}

}  // namespace
