#include "image/DimgBlt.h"

#include <cmath>

namespace {

// A count derived from a scale: the single-precision value taken to the
// nearest integer, halves to even. A scale of 0 (an empty rectangle with an
// offset to undo) gives infinities or NaN; they saturate so that the
// subtraction that follows cuts to 0 instead of wrapping.
uint32_t Near(float q)
{
    if (!(q >= 0.0f))
        return 0;
    if (q >= 4294967295.0f)
        return 0xFFFFFFFFu;
    return static_cast<uint32_t>(std::llrint(q));
}

// a - b, or 0 when b is larger.
uint32_t Sat(uint32_t a, uint32_t b)
{
    return a >= b ? a - b : 0;
}

// Room left in an image of `extent` from `offset`; 0 when negative.
uint32_t Room(uint32_t extent, int32_t offset)
{
    int32_t n = static_cast<int32_t>(extent - static_cast<uint32_t>(offset));
    return n < 0 ? 0 : static_cast<uint32_t>(n);
}

// A rectangle reaching past its image's end on one axis.
bool Overhangs(int32_t offset, uint32_t size, uint32_t extent)
{
    return static_cast<uint32_t>(offset) + size > extent;
}

// The scaled clip of one axis at the start: negative offsets move to 0.
// `scale` is destination size / source size.
void ClipStart(uint32_t& dstSize, int32_t& dstPos, uint32_t& srcSize, int32_t& srcPos, float scale)
{
    if (dstPos < 0) {
        uint32_t cut = 0u - static_cast<uint32_t>(dstPos);
        float q = float(cut) / scale;
        uint32_t k = Near(q);
        dstSize = Sat(dstSize, cut);
        dstPos = 0;
        srcSize = Sat(srcSize, k);
        srcPos += static_cast<int32_t>(k);
    }
    if (srcPos < 0) {
        uint32_t cut = 0u - static_cast<uint32_t>(srcPos);
        float q = float(cut) * scale;
        uint32_t k = Near(q);
        srcSize = Sat(srcSize, cut);
        srcPos = 0;
        dstSize = Sat(dstSize, k);
        dstPos += static_cast<int32_t>(k);
    }
}

// The scaled clip of one axis at the end: a rectangle reaching past its image
// is cut to it and the other one in proportion, unless that one is shorter
// already, in which case the cut one follows it.
void ClipEnd(uint32_t& dstSize, int32_t dstPos, uint32_t dstExtent, uint32_t& srcSize,
             int32_t srcPos, uint32_t srcExtent, float scale)
{
    if (Overhangs(dstPos, dstSize, dstExtent)) {
        dstSize = Room(dstExtent, dstPos);
        float q = float(dstSize) / scale;
        uint32_t k = Near(q);
        if (srcSize >= k) {
            srcSize = k;
        } else {
            q = float(srcSize) * scale;
            dstSize = Near(q);
        }
    }
    if (Overhangs(srcPos, srcSize, srcExtent)) {
        srcSize = Room(srcExtent, srcPos);
        float q = float(srcSize) * scale;
        uint32_t k = Near(q);
        if (dstSize >= k) {
            dstSize = k;
        } else {
            q = float(dstSize) / scale;
            srcSize = Near(q);
        }
    }
}

template <unsigned D, unsigned S>
struct PlainPair {
    static void Run(uint8_t* dstTop, const zolt::DImage& dst, uint32_t dstWidth, uint32_t dstHeight,
                    const uint8_t* srcTop, const zolt::DImage& src, uint32_t srcWidth,
                    uint32_t srcHeight, uint8_t alpha)
    {
        _DimgBltPair<DimgRulePlain<D, S>>(dstTop, dst, dstWidth, dstHeight, srcTop, src, srcWidth,
                                          srcHeight, alpha);
    }
};

}  // namespace

void _DimgClipScaled(uint32_t& dstWidth, uint32_t& dstHeight, int32_t& dstX, int32_t& dstY,
                     uint32_t dstImageWidth, uint32_t dstImageHeight, uint32_t& srcWidth,
                     uint32_t& srcHeight, int32_t& srcX, int32_t& srcY, uint32_t srcImageWidth,
                     uint32_t srcImageHeight)
{
    if (!srcWidth || !srcHeight)
        return;
    // Stored in float variables so that the x87 build rounds them exactly as
    // the SSE2 build does.
    float scaleX = float(dstWidth) / float(srcWidth);
    float scaleY = float(dstHeight) / float(srcHeight);
    ClipStart(dstWidth, dstX, srcWidth, srcX, scaleX);
    ClipStart(dstHeight, dstY, srcHeight, srcY, scaleY);
    ClipEnd(dstWidth, dstX, dstImageWidth, srcWidth, srcX, srcImageWidth, scaleX);
    ClipEnd(dstHeight, dstY, dstImageHeight, srcHeight, srcY, srcImageHeight, scaleY);
}

void _DimgClip(uint32_t& width, uint32_t& height, int32_t& dstX, int32_t& dstY,
               uint32_t dstImageWidth, uint32_t dstImageHeight, int32_t& srcX, int32_t& srcY,
               uint32_t srcImageWidth, uint32_t srcImageHeight)
{
    if (dstX < 0) {
        width = Sat(width, 0u - static_cast<uint32_t>(dstX));
        srcX -= dstX;
        dstX = 0;
    }
    if (srcX < 0) {
        width = Sat(width, 0u - static_cast<uint32_t>(srcX));
        dstX -= srcX;
        srcX = 0;
    }
    if (dstY < 0) {
        height = Sat(height, 0u - static_cast<uint32_t>(dstY));
        srcY -= dstY;
        dstY = 0;
    }
    if (srcY < 0) {
        height = Sat(height, 0u - static_cast<uint32_t>(srcY));
        dstY -= srcY;
        srcY = 0;
    }
    if (Overhangs(dstX, width, dstImageWidth))
        width = Room(dstImageWidth, dstX);
    if (Overhangs(dstY, height, dstImageHeight))
        height = Room(dstImageHeight, dstY);
    if (Overhangs(srcX, width, srcImageWidth))
        width = Room(srcImageWidth, srcX);
    if (Overhangs(srcY, height, srcImageHeight))
        height = Room(srcImageHeight, srcY);
}

void DimgBlt(zolt::DImage& dst, const zolt::DImage& src, uint32_t dstWidth, uint32_t dstHeight,
             uint32_t srcWidth, uint32_t srcHeight, uint8_t alpha, uint8_t /*reserved*/)
{
    _DimgDispatch<PlainPair>(dst, src, dstWidth, dstHeight, srcWidth, srcHeight, alpha);
}
