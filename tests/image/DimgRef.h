// Reference pixel reads and writes for the image tests, written from the
// format tables, plus image helpers. The YCbCr tables are the program's own
// (their values are checked by the conversion tests); the formulas over them
// are written out here.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "image/DImage.h"
#include "image/DimgConv.h"

namespace dimgref {

using zolt::DImage;

const uint32_t kBytes[8] = {4, 3, 4, 3, 2, 2, 2, 3};

inline bool HasAlpha(unsigned format)
{
    return format == 0 || format == 2 || format == 4 || format == 5;
}

struct Rgba {
    unsigned r, g, b, a;
};

inline unsigned Clamp(int v)
{
    return v < 0 ? 0 : v > 255 ? 255 : unsigned(v);
}

// Arithmetic shift right by 7, written as a floor so it does not lean on the
// compiler's shift of negative numbers.
inline int Shift7(int sum)
{
    return sum >= 0 ? sum / 128 : -((-sum + 127) / 128);
}

inline Rgba Read(unsigned format, const uint8_t* p)
{
    unsigned v = p[0] | p[1] << 8;
    switch (format) {
    case 0: return {p[0], p[1], p[2], p[3]};
    case 1: return {p[0], p[1], p[2], 255};
    case 2: return {p[2], p[1], p[0], p[3]};
    case 3: return {p[2], p[1], p[0], 255};
    case 4: return {(v >> 7) & 0xF8, (v >> 2) & 0xF8, (v << 3) & 0xF8, v & 0x8000 ? 255u : 0u};
    case 5: return {(v >> 4) & 0xF0, v & 0xF0, (v << 4) & 0xF0, (v >> 8) & 0xF0};
    case 6: return {(v >> 8) & 0xF8, (v >> 3) & 0xF8, (v << 3) & 0xF8, 255};
    default:
        return {Clamp(p[0] + RCr[p[1]]), Clamp(p[0] + Shift7(GCr[p[1]] + GCb[p[2]])),
                Clamp(p[0] + BCb[p[2]]), 255};
    }
}

inline void Write(unsigned format, Rgba c, uint8_t* p)
{
    unsigned word = 0;
    switch (format) {
    case 0: p[0] = uint8_t(c.r), p[1] = uint8_t(c.g), p[2] = uint8_t(c.b), p[3] = uint8_t(c.a); return;
    case 1: p[0] = uint8_t(c.r), p[1] = uint8_t(c.g), p[2] = uint8_t(c.b); return;
    case 2: p[0] = uint8_t(c.b), p[1] = uint8_t(c.g), p[2] = uint8_t(c.r), p[3] = uint8_t(c.a); return;
    case 3: p[0] = uint8_t(c.b), p[1] = uint8_t(c.g), p[2] = uint8_t(c.r); return;
    case 4: word = (c.a >> 7) << 15 | (c.r >> 3) << 10 | (c.g >> 3) << 5 | c.b >> 3; break;
    case 5: word = (c.a >> 4) << 12 | (c.r >> 4) << 8 | (c.g >> 4) << 4 | c.b >> 4; break;
    case 6: word = (c.r >> 3) << 11 | (c.g >> 3) << 6 | c.b >> 3; break;
    default:
        p[0] = uint8_t(Clamp(Shift7(YR[c.r] + YG[c.g] + YB[c.b])));
        p[1] = uint8_t(Clamp(Shift7(CrR[c.r] + CrG[c.g] + CrB[c.b]) + 128));
        p[2] = uint8_t(Clamp(Shift7(CbR[c.r] + CbG[c.g] + CbB[c.b]) + 128));
        return;
    }
    p[0] = uint8_t(word);
    p[1] = uint8_t(word >> 8);
}

// What DimgBlt writes: the same-format pairs 0 to 6 copy their bytes.
inline void Convert(unsigned dstFormat, unsigned srcFormat, const uint8_t* src, uint8_t* dst)
{
    if (dstFormat == srcFormat && dstFormat != 7)
        std::memcpy(dst, src, kBytes[dstFormat]);
    else
        Write(dstFormat, Read(srcFormat, src), dst);
}

// Nearest-neighbour source index for destination index j:
// ceil(j x S / D - 1/2), at most S - 1.
inline uint32_t Nearest(uint32_t j, uint32_t srcCount, uint32_t dstCount)
{
    int64_t num = 2 * int64_t(j) * srcCount - dstCount, den = 2 * int64_t(dstCount);
    int64_t i = num <= 0 ? 0 : (num + den - 1) / den;
    return uint32_t(std::min<int64_t>(i, srcCount - 1));
}

// An image filled with pseudo-random bytes, the pitch `slack` bytes wider
// than its pixels so that writes past a row's end show.
inline std::unique_ptr<DImage> MakeImage(bool bottomUp, unsigned format, uint32_t width,
                                         uint32_t height, uint32_t slack, uint32_t seed)
{
    std::unique_ptr<DImage> image;
    if (bottomUp)
        image.reset(new zolt::DImageReverse);
    else
        image.reset(new DImage);
    EXPECT_TRUE(image->Create(width, height, width * kBytes[format] + slack, DIMG_FORMAT(format)));
    uint8_t* p = image->GetBuffer();
    for (uint32_t i = 0; i < height * image->GetPitch(); ++i) {
        seed = seed * 1103515245u + 12345u;
        p[i] = uint8_t(seed >> 16);
    }
    return image;
}

inline std::vector<uint8_t> Bytes(const DImage& image)
{
    const uint8_t* p = image.GetBuffer();
    return std::vector<uint8_t>(p, p + size_t(image.GetHeight()) * image.GetPitch());
}

// Offset of the first byte where the two differ, or -1.
inline long FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] != b[i])
            return long(i);
    return a.size() == b.size() ? -1 : long(std::min(a.size(), b.size()));
}

// Pixel (x, y) of a buffer copy laid out like `image` (row 0 on top).
inline uint8_t* At(std::vector<uint8_t>& bytes, const DImage& image, uint32_t x, uint32_t y)
{
    uint32_t row = image.GetTop() == image.GetBuffer() ? y : image.GetHeight() - 1 - y;
    return bytes.data() + size_t(row) * image.GetPitch() + x * kBytes[image.GetFormat()];
}

}  // namespace dimgref
