// Blits between any two of the eight pixel formats, with clipping and
// nearest-neighbour stretching. The format pair is settled once per call;
// every cell runs the row converters built for its pair.
//
// Argument order of the whole family (DimgBlt, DimgBltColor, DimgBltSetAlpha,
// DimgBltGreenToAlpha, DimgResize, DimgReduce): destination image, source
// image, destination width, destination height, source width, source height,
// alpha byte, reserved byte. Both rectangles start at pixel (0, 0).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "image/DImage.h"
#include "image/DimgConv.h"

// Copies the source rectangle into the destination rectangle, converting
// every pixel to the destination's format and stretching when the sizes
// differ. Rectangles reaching past their images are cut, keeping the scale.
// A format above 7 on either side does nothing. The alpha and reserved bytes
// do not change the result.
void DimgBlt(zolt::DImage& dst, const zolt::DImage& src, uint32_t dstWidth, uint32_t dstHeight,
             uint32_t srcWidth, uint32_t srcHeight, uint8_t alpha, uint8_t reserved);

// ---------------------------------------------------------------------------
// Clipping, shared with the resampler and the alpha inversion
// ---------------------------------------------------------------------------

// Cuts two rectangles of different sizes to their images, cutting the other
// rectangle in proportion (single-precision scale, counts rounded to nearest,
// halves to even). Changes nothing when the source width or height is 0.
void _DimgClipScaled(uint32_t& dstWidth, uint32_t& dstHeight, int32_t& dstX, int32_t& dstY,
                     uint32_t dstImageWidth, uint32_t dstImageHeight, uint32_t& srcWidth,
                     uint32_t& srcHeight, int32_t& srcX, int32_t& srcY, uint32_t srcImageWidth,
                     uint32_t srcImageHeight);

// Cuts one block of width x height, placed at both origins, to fit both
// images. Negative origins move to 0, advancing the other side's origin.
// This is the one same-size clip; there is no separate _DimgClipSameSize.
void _DimgClip(uint32_t& width, uint32_t& height, int32_t& dstX, int32_t& dstY,
               uint32_t dstImageWidth, uint32_t dstImageHeight, int32_t& srcX, int32_t& srcY,
               uint32_t srcImageWidth, uint32_t srcImageHeight);

// ---------------------------------------------------------------------------
// The parts of a blit, over a pixel rule (see DimgConv.h)
// ---------------------------------------------------------------------------

// Same-size path: clips the block, positions both starts and converts it.
template <class Rule>
void _DimgBltSame(uint8_t* dstTop, const zolt::DImage& dst, int32_t dstX, int32_t dstY,
                  const uint8_t* srcTop, const zolt::DImage& src, int32_t srcX, int32_t srcY,
                  uint32_t width, uint32_t height, uint8_t alpha)
{
    _DimgClip(width, height, dstX, dstY, dst.GetWidth(), dst.GetHeight(), srcX, srcY,
              src.GetWidth(), src.GetHeight());
    uint8_t* d = dst.AdvanceLine(dstTop, dstY) + ptrdiff_t(dstX) * Rule::kDstBytes;
    const uint8_t* s = src.AdvanceLine(srcTop, srcY) + ptrdiff_t(srcX) * Rule::kSrcBytes;
    _DimgConvRows<Rule>(height, d, dst, s, src, width, alpha);
}

// Stretched path from both start addresses: rows are picked by the same
// stepping as the columns of a row. Any size of 0 writes nothing.
template <class Rule>
void _DimgBltStretch(uint8_t* dstStart, const zolt::DImage& dst, uint32_t dstWidth,
                     uint32_t dstHeight, const uint8_t* srcStart, const zolt::DImage& src,
                     uint32_t srcWidth, uint32_t srcHeight, uint8_t alpha)
{
    if (!dstWidth || !dstHeight || !srcWidth || !srcHeight)
        return;
    DimgStepper row(dstHeight, srcHeight);
    for (uint32_t y = 0; y < dstHeight; ++y, row.Step())
        _DimgConvRowStretch<Rule>(dst.AdvanceLine(dstStart, int32_t(y)),
                                  src.AdvanceLine(srcStart, int32_t(row.Index())), dstWidth,
                                  srcWidth, alpha);
}

// Pair driver: both rectangles at (0, 0), scaled clip, then the same-size
// path when the clipped sizes agree, else the stretched path.
template <class Rule>
void _DimgBltPair(uint8_t* dstTop, const zolt::DImage& dst, uint32_t dstWidth, uint32_t dstHeight,
                  const uint8_t* srcTop, const zolt::DImage& src, uint32_t srcWidth,
                  uint32_t srcHeight, uint8_t alpha)
{
    int32_t dstX = 0, dstY = 0, srcX = 0, srcY = 0;
    _DimgClipScaled(dstWidth, dstHeight, dstX, dstY, dst.GetWidth(), dst.GetHeight(), srcWidth,
                    srcHeight, srcX, srcY, src.GetWidth(), src.GetHeight());
    if (dstWidth == srcWidth && dstHeight == srcHeight) {
        _DimgBltSame<Rule>(dstTop, dst, dstX, dstY, srcTop, src, srcX, srcY, srcWidth, srcHeight,
                           alpha);
        return;
    }
    uint8_t* d = dst.AdvanceLine(dstTop, dstY) + ptrdiff_t(dstX) * Rule::kDstBytes;
    const uint8_t* s = src.AdvanceLine(srcTop, srcY) + ptrdiff_t(srcX) * Rule::kSrcBytes;
    _DimgBltStretch<Rule>(d, dst, dstWidth, dstHeight, s, src, srcWidth, srcHeight, alpha);
}

// ---------------------------------------------------------------------------
// The 8 x 8 format matrix
// ---------------------------------------------------------------------------

// A driver is a template over (destination format, source format) with
//   static void Run(uint8_t* dstTop, const zolt::DImage& dst, uint32_t dstWidth,
//                   uint32_t dstHeight, const uint8_t* srcTop, const zolt::DImage& src,
//                   uint32_t srcWidth, uint32_t srcHeight, uint8_t alpha);
// A blit's driver is _DimgBltPair over its rule; see DimgBlt.cpp.
using DimgCellFunc = void (*)(zolt::DImage&, const zolt::DImage&, uint32_t, uint32_t, uint32_t,
                              uint32_t, uint8_t);

// One cell: the driver bracketed by GetTop of destination and source and
// Unlock of source and destination.
template <template <unsigned, unsigned> class Driver, unsigned D, unsigned S>
void _DimgCell(zolt::DImage& dst, const zolt::DImage& src, uint32_t dstWidth, uint32_t dstHeight,
               uint32_t srcWidth, uint32_t srcHeight, uint8_t alpha)
{
    uint8_t* dstTop = dst.GetTop();
    const uint8_t* srcTop = src.GetTop();
    Driver<D, S>::Run(dstTop, dst, dstWidth, dstHeight, srcTop, src, srcWidth, srcHeight, alpha);
    src.Unlock();
    dst.Unlock();
}

template <template <unsigned, unsigned> class Driver, size_t... I>
constexpr std::array<DimgCellFunc, 64> _DimgCellTable(std::index_sequence<I...>)
{
    return {{&_DimgCell<Driver, I / 8, I % 8>...}};
}

// Asks the destination for its format, then the source; a format above 7
// ends the call before any other image operation.
template <template <unsigned, unsigned> class Driver>
void _DimgDispatch(zolt::DImage& dst, const zolt::DImage& src, uint32_t dstWidth,
                   uint32_t dstHeight, uint32_t srcWidth, uint32_t srcHeight, uint8_t alpha)
{
    static constexpr std::array<DimgCellFunc, 64> cells =
        _DimgCellTable<Driver>(std::make_index_sequence<64>());
    uint32_t d = dst.GetFormat();
    if (d > 7)
        return;
    uint32_t s = src.GetFormat();
    if (s > 7)
        return;
    cells[d * 8 + s](dst, src, dstWidth, dstHeight, srcWidth, srcHeight, alpha);
}
