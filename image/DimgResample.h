// Resizing and mip reduction between any two pixel formats. Equal sizes are a
// plain DimgBlt conversion; other sizes are filtered per axis through a
// temporary R,G,B,A image (linear where an axis grows or stays, area average
// where it shrinks), and exact halvings of a mip chain are 2:1 box averages
// with colour weighted by alpha. Arguments as DimgBlt's (DimgBlt.h).
#pragma once

#include <cstdint>

#include "image/DImage.h"

// Converts the source rectangle into the destination's format and size. The
// alpha and reserved bytes do not change the result. A failed allocation of
// the temporary image throws std::bad_alloc with the destination untouched.
void DimgResize(zolt::DImage& dst, const zolt::DImage& src, uint32_t dstWidth, uint32_t dstHeight,
                uint32_t srcWidth, uint32_t srcHeight, uint8_t alpha, uint8_t reserved);

// Makes the next mip level: a destination half the source on both axes (sizes
// rounded down), or half along the one axis of images one pixel wide or high,
// is box-averaged; any other ratio is resampled as DimgResize does.
void DimgReduce(zolt::DImage& dst, const zolt::DImage& src, uint32_t dstWidth, uint32_t dstHeight,
                uint32_t srcWidth, uint32_t srcHeight, uint8_t alpha, uint8_t reserved);
