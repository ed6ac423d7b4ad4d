// Pixel formats and pixel conversion. A pixel is read into R, G, B, A bytes by
// its source format and written by its destination format; the same-format
// pairs 0 to 6 copy bytes instead, and Y,Cr,Cb to Y,Cr,Cb re-encodes.
#pragma once

#include <cstdint>
#include <cstring>

#include "image/DImage.h"

// ---------------------------------------------------------------------------
// YCbCr tables and channel routines
// ---------------------------------------------------------------------------

// Full-range YCbCr factors scaled by 128, filled once at start-up by
// _DimgInitYCbCrTable and read-only afterwards. Every conversion to or from
// DIMG_FORMAT_YCRCB888 needs them. These table and routine names are the only
// ones: the resampler and the other blits use them too (there is no
// _DimgRgbToY or _DimgYCrCbToR family).
extern int32_t YR[256], YG[256], YB[256];     // i x 38.272, 75.136, 14.592
extern int32_t CrR[256], CrG[256], CrB[256];  // i x 64, -53.59232, -10.40768
extern int32_t CbR[256], CbG[256], CbB[256];  // i x -21.59872, -42.40128, 64
extern int32_t RCr[256], GCr[256];            // (i - 128) x 1.402, -91.40992
extern int32_t GCb[256], BCb[256];            // (i - 128) x -44.04992, 1.772

// Fills the thirteen tables; always returns true.
bool _DimgInitYCbCrTable();

inline uint8_t DimgClampByte(int32_t v)
{
    return v < 0 ? 0 : v > 255 ? 255 : static_cast<uint8_t>(v);
}

// The table sums are signed; their shifts are arithmetic (towards minus infinity).
inline uint8_t _DimgYFromRgb(uint8_t r, uint8_t g, uint8_t b)
{
    return DimgClampByte((YR[r] + YG[g] + YB[b]) >> 7);
}
inline uint8_t _DimgCrFromRgb(uint8_t r, uint8_t g, uint8_t b)
{
    return DimgClampByte(((CrR[r] + CrG[g] + CrB[b]) >> 7) + 128);
}
inline uint8_t _DimgCbFromRgb(uint8_t r, uint8_t g, uint8_t b)
{
    return DimgClampByte(((CbR[r] + CbG[g] + CbB[b]) >> 7) + 128);
}
inline uint8_t _DimgGFromYCrCb(uint8_t cr, uint8_t cb, uint8_t y)
{
    return DimgClampByte(y + ((GCr[cr] + GCb[cb]) >> 7));
}
// These two take a Y,Cr,Cb pixel.
inline uint8_t _DimgRFromYCr(const uint8_t* pixel)
{
    return DimgClampByte(pixel[0] + RCr[pixel[1]]);
}
inline uint8_t _DimgBFromYCb(const uint8_t* pixel)
{
    return DimgClampByte(pixel[0] + BCb[pixel[2]]);
}

// ---------------------------------------------------------------------------
// Reading and writing one pixel of each format
// ---------------------------------------------------------------------------

struct DimgRgba {
    uint8_t r, g, b, a;
};

// 16-bit pixels are little-endian words; they are assembled bytewise because
// an attached pitch need not keep them word-aligned.
inline uint32_t DimgLoadWord(const uint8_t* p)
{
    return p[0] | static_cast<uint32_t>(p[1]) << 8;
}
inline void DimgStoreWord(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// DimgPixel<F>: kBytes, Read (pixel to channels) and Write (channels to
// pixel) of format F. Fields widen by shifting alone (31 reads as 248, 15 as
// 240) and narrow by truncation; 565 green goes through bits 6-10 only, so
// bit 5 is ignored on reading and written as 0. Formats without alpha read as
// alpha 255 and drop alpha on writing.
template <unsigned F>
struct DimgPixel;

// The formats of whole bytes: R at byte kRed, G at byte 1, B at byte kBlue
// and, with kAlpha, A at byte 3.
template <unsigned kRed, unsigned kBlue, bool kAlpha>
struct DimgBytePixel {
    static constexpr unsigned kBytes = kAlpha ? 4 : 3;
    static DimgRgba Read(const uint8_t* p)
    {
        if constexpr (kAlpha)
            return {p[kRed], p[1], p[kBlue], p[3]};
        else
            return {p[kRed], p[1], p[kBlue], 255};
    }
    static void Write(uint8_t* p, DimgRgba c)
    {
        p[kRed] = c.r, p[1] = c.g, p[kBlue] = c.b;
        if constexpr (kAlpha)
            p[3] = c.a;
    }
};

template <>
struct DimgPixel<DIMG_FORMAT_RGBA8888> : DimgBytePixel<0, 2, true> {};
template <>
struct DimgPixel<DIMG_FORMAT_RGB888> : DimgBytePixel<0, 2, false> {};
template <>
struct DimgPixel<DIMG_FORMAT_BGRA8888> : DimgBytePixel<2, 0, true> {};
template <>
struct DimgPixel<DIMG_FORMAT_BGR888> : DimgBytePixel<2, 0, false> {};

template <>
struct DimgPixel<DIMG_FORMAT_ARGB1555> {
    static constexpr unsigned kBytes = 2;
    static DimgRgba Read(const uint8_t* p)
    {
        uint32_t v = DimgLoadWord(p);
        return {uint8_t((v >> 10 & 31) << 3), uint8_t((v >> 5 & 31) << 3), uint8_t((v & 31) << 3),
                uint8_t(v & 0x8000 ? 255 : 0)};
    }
    static void Write(uint8_t* p, DimgRgba c)
    {
        DimgStoreWord(p, (c.a >> 7) << 15 | (c.r >> 3) << 10 | (c.g >> 3) << 5 | c.b >> 3);
    }
};

template <>
struct DimgPixel<DIMG_FORMAT_ARGB4444> {
    static constexpr unsigned kBytes = 2;
    static DimgRgba Read(const uint8_t* p)
    {
        uint32_t v = DimgLoadWord(p);
        return {uint8_t((v >> 8 & 15) << 4), uint8_t((v >> 4 & 15) << 4), uint8_t((v & 15) << 4),
                uint8_t((v >> 12) << 4)};
    }
    static void Write(uint8_t* p, DimgRgba c)
    {
        DimgStoreWord(p, (c.a >> 4) << 12 | (c.r >> 4) << 8 | (c.g >> 4) << 4 | c.b >> 4);
    }
};

template <>
struct DimgPixel<DIMG_FORMAT_RGB565> {
    static constexpr unsigned kBytes = 2;
    static DimgRgba Read(const uint8_t* p)
    {
        uint32_t v = DimgLoadWord(p);
        return {uint8_t((v >> 11) << 3), uint8_t((v >> 6 & 31) << 3), uint8_t((v & 31) << 3), 255};
    }
    static void Write(uint8_t* p, DimgRgba c)
    {
        DimgStoreWord(p, (c.r >> 3) << 11 | (c.g >> 3) << 6 | c.b >> 3);
    }
};

template <>
struct DimgPixel<DIMG_FORMAT_YCRCB888> {
    static constexpr unsigned kBytes = 3;
    static DimgRgba Read(const uint8_t* p)
    {
        return {_DimgRFromYCr(p), _DimgGFromYCrCb(p[1], p[2], p[0]), _DimgBFromYCb(p), 255};
    }
    static void Write(uint8_t* p, DimgRgba c)
    {
        p[0] = _DimgYFromRgb(c.r, c.g, c.b);
        p[1] = _DimgCrFromRgb(c.r, c.g, c.b);
        p[2] = _DimgCbFromRgb(c.r, c.g, c.b);
    }
};

// ---------------------------------------------------------------------------
// Single-pixel converters
// ---------------------------------------------------------------------------

// Destination format D from source format S, writing exactly D's bytes.
// Same-format pairs copy the bytes, so a 565 copy keeps its sixth green bit
// and 1555 and 4444 copies keep alpha exactly; Y,Cr,Cb to Y,Cr,Cb is not a
// copy but goes through R, G, B and may change the pixel.
template <unsigned D, unsigned S>
inline void _DimgConvPixel(const uint8_t* src, uint8_t* dst)
{
    if constexpr (D == S && D != DIMG_FORMAT_YCRCB888)
        std::memcpy(dst, src, DimgPixel<D>::kBytes);
    else
        DimgPixel<D>::Write(dst, DimgPixel<S>::Read(src));
}

// The resampler's names for a few of them, from bytes R, G, B, A.
inline void _DimgRgbaToBgraPixel(const uint8_t* src, uint8_t* dst) { _DimgConvPixel<2, 0>(src, dst); }
inline void _DimgRgbaTo1555Pixel(const uint8_t* src, uint8_t* dst) { _DimgConvPixel<4, 0>(src, dst); }
inline void _DimgRgbaTo4444Pixel(const uint8_t* src, uint8_t* dst) { _DimgConvPixel<5, 0>(src, dst); }
inline void _DimgRgbaTo565Pixel(const uint8_t* src, uint8_t* dst) { _DimgConvPixel<6, 0>(src, dst); }
inline void _DimgRgbaToYCrCbPixel(const uint8_t* src, uint8_t* dst) { _DimgConvPixel<7, 0>(src, dst); }

// Direct 16-bit repacks; each gives what reading and writing through the
// channels gives.
inline void _DimgConv4444To1555(const uint8_t* src, uint8_t* dst)
{
    uint32_t v = DimgLoadWord(src);
    DimgStoreWord(dst, (v & 0x8000) | (v & 0xF00) << 3 | (v & 0xF0) << 2 | (v & 0xF) << 1);
}
inline void _DimgConv1555To4444(const uint8_t* src, uint8_t* dst)
{
    uint32_t v = DimgLoadWord(src);
    DimgStoreWord(dst, (v & 0x8000 ? 0xF000 : 0) | (v >> 3 & 0xF00) | (v >> 2 & 0xF0) | (v >> 1 & 0xF));
}
inline void _DimgConv565To4444(const uint8_t* src, uint8_t* dst)
{
    uint32_t v = DimgLoadWord(src);
    DimgStoreWord(dst, 0xF000 | (v >> 4 & 0xF00) | (v >> 3 & 0xF0) | (v >> 1 & 0xF));
}
inline void _DimgConv4444To565(const uint8_t* src, uint8_t* dst)
{
    uint32_t v = DimgLoadWord(src);
    DimgStoreWord(dst, (v & 0xF00) << 4 | (v & 0xF0) << 3 | (v & 0xF) << 1);
}

// ---------------------------------------------------------------------------
// Row converters
// ---------------------------------------------------------------------------

// A pixel rule is a type with kDstBytes, kSrcBytes and
//   static void Pixel(const uint8_t* src, uint8_t* dst, uint8_t alpha);
// The row converters below serve every blit through its rule; DimgRulePlain
// is the plain conversion, which ignores the alpha byte.
template <unsigned D, unsigned S>
struct DimgRulePlain {
    static constexpr unsigned kDstBytes = DimgPixel<D>::kBytes;
    static constexpr unsigned kSrcBytes = DimgPixel<S>::kBytes;
    // Every pixel is a byte copy (see _DimgConvPixel), so a row is one.
    static constexpr bool kRowCopy = D == S && D != DIMG_FORMAT_YCRCB888;
    static void Pixel(const uint8_t* src, uint8_t* dst, uint8_t) { _DimgConvPixel<D, S>(src, dst); }
};

// True for a rule whose rows are plain byte copies (a kRowCopy member that
// is true); other rules go pixel by pixel.
template <class Rule, class = void>
struct DimgRowCopies {
    static constexpr bool value = false;
};
template <class Rule>
struct DimgRowCopies<Rule, decltype(void(Rule::kRowCopy))> {
    static constexpr bool value = Rule::kRowCopy;
};

// Converts rows x width pixels, row by row and left to right, stepping both
// sides with their own image's NextLine (so bottom-up images walk upwards).
// Nothing past a row's last pixel is touched.
template <class Rule>
void _DimgConvRows(uint32_t rows, uint8_t* dst, const zolt::DImage& dstImage, const uint8_t* src,
                   const zolt::DImage& srcImage, uint32_t width, uint8_t alpha)
{
    for (uint32_t y = 0; y < rows; ++y) {
        if constexpr (DimgRowCopies<Rule>::value) {
            // memmove: a blit of an image onto itself gives the same pointers.
            std::memmove(dst, src, size_t(width) * Rule::kDstBytes);
        } else {
            uint8_t* d = dst;
            const uint8_t* s = src;
            for (uint32_t x = 0; x < width; ++x, d += Rule::kDstBytes, s += Rule::kSrcBytes)
                Rule::Pixel(s, d, alpha);
        }
        dst = dstImage.NextLine(dst);
        src = srcImage.NextLine(src);
    }
}

// Nearest-neighbour stepping by an integer error term, shared by the columns
// of a row and the rows of a stretched blit: call Step once per destination
// index, after using the current source index. Destination index j takes
// source index ceil(j x S / D - 1/2), at most S - 1.
class DimgStepper {
public:
    DimgStepper(uint32_t dstCount, uint32_t srcCount)
        : m_error(2 * int64_t(srcCount) - dstCount), m_dst2(2 * int64_t(dstCount)),
          m_src2(2 * int64_t(srcCount)), m_last(srcCount - 1)
    {
    }
    uint32_t Index() const { return m_index; }
    void Step()
    {
        while (m_error > 0) {
            if (m_index < m_last)
                ++m_index;
            m_error -= m_dst2;
        }
        m_error += m_src2;
    }

private:
    int64_t m_error, m_dst2, m_src2;
    uint32_t m_last, m_index = 0;
};

// One destination row of dstWidth pixels sampled from a row of srcWidth
// pixels. The caller guarantees srcWidth >= 1 when dstWidth > 0.
template <class Rule>
void _DimgConvRowStretch(uint8_t* dst, const uint8_t* src, uint32_t dstWidth, uint32_t srcWidth,
                         uint8_t alpha)
{
    DimgStepper column(dstWidth, srcWidth);
    for (uint32_t x = 0; x < dstWidth; ++x, dst += Rule::kDstBytes, column.Step())
        Rule::Pixel(src + column.Index() * Rule::kSrcBytes, dst, alpha);
}
