/*
 * Three pixel rules each write the inverted alpha of a source pixel into a destination pixel, and
 * each operation hands its rule to _DimgBltSame with both images at (0, 0) to run over the rows.
 * The destination's colour bits stay, and the alpha byte passed along is ignored.
 */
#include "image/DimgInvertAlpha.h"

#include "image/DimgBlt.h"
#include "image/DimgConv.h"

namespace {

// Pixel rules over the blit's row loops. Each reads the source pixel before
// it writes, so an in-place call sees the old alpha.
struct Invert32 {
    static constexpr unsigned kDstBytes = 4, kSrcBytes = 4;
    static void Pixel(const uint8_t* src, uint8_t* dst, uint8_t)
    {
        // Bytes 0 to 2 of the destination are not written; alpha 200 becomes 55.
        dst[3] = uint8_t(255 - src[3]);
    }
};

struct Invert1555 {
    static constexpr unsigned kDstBytes = 2, kSrcBytes = 2;
    static void Pixel(const uint8_t* src, uint8_t* dst, uint8_t)
    {
        // Complementing the whole word and keeping only bit 15 flips the source's alpha bit:
        // 0x8000 gives 0, and 0x7FFF gives 0x8000.
        uint32_t flipped = ~DimgLoadWord(src) & 0x8000;
        DimgStoreWord(dst, (DimgLoadWord(dst) & 0x7FFF) | flipped);
    }
};

struct Invert4444 {
    static constexpr unsigned kDstBytes = 2, kSrcBytes = 2;
    static void Pixel(const uint8_t* src, uint8_t* dst, uint8_t)
    {
        // The word has 16 bits, so shifting right by 12 leaves only the alpha nibble: 0x3ABC gives
        // 15 - 3 = 12, stored as 0xC000.
        uint32_t inverse = (15 - (DimgLoadWord(src) >> 12)) << 12;
        DimgStoreWord(dst, (DimgLoadWord(dst) & 0x0FFF) | inverse);
    }
};

}  // namespace

void DimgInvertAlpha32(uint8_t* dstTop, const zolt::DImage& dst, const uint8_t* srcTop,
                       const zolt::DImage& src, uint32_t width, uint32_t height, uint8_t alpha)
{
    _DimgBltSame<Invert32>(dstTop, dst, 0, 0, srcTop, src, 0, 0, width, height, alpha);
}

void DimgInvertAlpha1555(uint8_t* dstTop, const zolt::DImage& dst, const uint8_t* srcTop,
                         const zolt::DImage& src, uint32_t width, uint32_t height, uint8_t alpha)
{
    _DimgBltSame<Invert1555>(dstTop, dst, 0, 0, srcTop, src, 0, 0, width, height, alpha);
}

void DimgInvertAlpha4444(uint8_t* dstTop, const zolt::DImage& dst, const uint8_t* srcTop,
                         const zolt::DImage& src, uint32_t width, uint32_t height, uint8_t alpha)
{
    _DimgBltSame<Invert4444>(dstTop, dst, 0, 0, srcTop, src, 0, 0, width, height, alpha);
}

void DimgInvertAlpha565(uint8_t*, const zolt::DImage&, const uint8_t*, const zolt::DImage&,
                        uint32_t, uint32_t, uint8_t)
{
}

void DimgInvertAlpha24(uint8_t*, const zolt::DImage&, const uint8_t*, const zolt::DImage&,
                       uint32_t, uint32_t, uint8_t)
{
}
