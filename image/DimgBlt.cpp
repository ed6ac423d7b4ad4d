#include "image/DimgBlt.h"

#include <cmath>

namespace {

// The x87 build keeps floating-point values in registers with a 64-bit
// mantissa until they are stored: a size converted to float, a scale, a
// product or quotient would stay wider there than in the SSE2 build, and a
// count could land on the other side of a tie. Each single-precision value of
// the clipping therefore passes through memory. A product or quotient of two
// floats rounded once from the wider register equals the one rounded
// directly, so both builds clip alike.
float Single(float v)
{
    volatile float stored = v;
    return stored;
}

float Single(uint32_t n)
{
    return Single(float(n));
}

// A count derived from a scale: the single-precision value taken to the
// nearest integer, halves to even. A scale of 0 (an empty rectangle with an
// offset to undo) gives infinities or NaN; they saturate so that the
// subtraction that follows cuts to 0 instead of wrapping.
uint32_t Near(float value)
{
    const float q = Single(value);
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

// A count of one rectangle in units of the other: times the scale (the
// destination size / source size) from source to destination, divided by it
// the other way.
float Across(uint32_t count, float scale, bool fromSource)
{
    return Single(fromSource ? Single(count) * scale : Single(count) / scale);
}

// The scaled clip of one rectangle at the start of one axis: a negative
// offset moves to 0, and the other rectangle loses and moves on by that much
// in its own units.
void CutStart(uint32_t& size, int32_t& pos, uint32_t& otherSize, int32_t& otherPos, float scale,
              bool isSource)
{
    if (pos >= 0)
        return;
    uint32_t cut = 0u - static_cast<uint32_t>(pos);
    uint32_t k = Near(Across(cut, scale, isSource));
    size = Sat(size, cut);
    pos = 0;
    otherSize = Sat(otherSize, k);
    otherPos += static_cast<int32_t>(k);
}

// The scaled clip of one rectangle at the end of one axis: reaching past its
// image it is cut to it and the other one in proportion, unless that one is
// shorter already, in which case the cut one follows it.
void CutEnd(uint32_t& size, int32_t pos, uint32_t extent, uint32_t& otherSize, float scale,
            bool isSource)
{
    if (!Overhangs(pos, size, extent))
        return;
    size = Room(extent, pos);
    uint32_t k = Near(Across(size, scale, isSource));
    if (otherSize >= k)
        otherSize = k;
    else
        size = Near(Across(otherSize, scale, !isSource));
}

// The same-size clip at the start of one axis: a negative offset moves to 0
// and the other origin moves on by as much.
void CutStart(uint32_t& size, int32_t& pos, int32_t& otherPos)
{
    if (pos >= 0)
        return;
    size = Sat(size, 0u - static_cast<uint32_t>(pos));
    otherPos -= pos;
    pos = 0;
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
    const float scaleX = Single(Single(dstWidth) / Single(srcWidth));
    const float scaleY = Single(Single(dstHeight) / Single(srcHeight));
    CutStart(dstWidth, dstX, srcWidth, srcX, scaleX, false);
    CutStart(srcWidth, srcX, dstWidth, dstX, scaleX, true);
    CutStart(dstHeight, dstY, srcHeight, srcY, scaleY, false);
    CutStart(srcHeight, srcY, dstHeight, dstY, scaleY, true);
    CutEnd(dstWidth, dstX, dstImageWidth, srcWidth, scaleX, false);
    CutEnd(srcWidth, srcX, srcImageWidth, dstWidth, scaleX, true);
    CutEnd(dstHeight, dstY, dstImageHeight, srcHeight, scaleY, false);
    CutEnd(srcHeight, srcY, srcImageHeight, dstHeight, scaleY, true);
}

void _DimgClip(uint32_t& width, uint32_t& height, int32_t& dstX, int32_t& dstY,
               uint32_t dstImageWidth, uint32_t dstImageHeight, int32_t& srcX, int32_t& srcY,
               uint32_t srcImageWidth, uint32_t srcImageHeight)
{
    CutStart(width, dstX, srcX);
    CutStart(width, srcX, dstX);
    CutStart(height, dstY, srcY);
    CutStart(height, srcY, dstY);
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
