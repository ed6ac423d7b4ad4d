// Alpha inversion, one operation per alpha layout: alpha becomes 255 - alpha
// (bit 15 flips, a nibble n becomes 15 - n) and colour bits stay. The caller
// picks the operation by the image's format; none of them checks it.
#pragma once

#include <cstdint>

#include "image/DImage.h"

// Each writes into the destination the inverse of the source's alpha over a
// block of width x height pixels at (0, 0) of both images, cut to fit both,
// keeping the destination's colour. Source and destination may be the same
// image with the same row-0 address (in place). The alpha byte is not read.
void DimgInvertAlpha32(uint8_t* dstTop, const zolt::DImage& dst, const uint8_t* srcTop,
                       const zolt::DImage& src, uint32_t width, uint32_t height, uint8_t alpha);
void DimgInvertAlpha1555(uint8_t* dstTop, const zolt::DImage& dst, const uint8_t* srcTop,
                         const zolt::DImage& src, uint32_t width, uint32_t height, uint8_t alpha);
void DimgInvertAlpha4444(uint8_t* dstTop, const zolt::DImage& dst, const uint8_t* srcTop,
                         const zolt::DImage& src, uint32_t width, uint32_t height, uint8_t alpha);
// Formats without alpha: nothing is written.
void DimgInvertAlpha565(uint8_t* dstTop, const zolt::DImage& dst, const uint8_t* srcTop,
                        const zolt::DImage& src, uint32_t width, uint32_t height, uint8_t alpha);
void DimgInvertAlpha24(uint8_t* dstTop, const zolt::DImage& dst, const uint8_t* srcTop,
                       const zolt::DImage& src, uint32_t width, uint32_t height, uint8_t alpha);
