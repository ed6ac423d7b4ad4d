// Blits that treat colour and alpha apart: colour only (destination alpha
// kept), colour with one constant alpha, and alpha from the source's green
// (destination colour kept). They take DimgBlt's arguments, clip and stretch
// exactly like it, and differ only in the pixel rule each cell runs.
#pragma once

#include <cstdint>
#include <type_traits>

#include "image/DImage.h"
#include "image/DimgConv.h"

// Copies the source's colour into the destination and keeps the destination's
// alpha bits; a destination without alpha gets exactly what DimgBlt writes.
// The alpha and reserved bytes have no effect.
void DimgBltColor(zolt::DImage& dst, const zolt::DImage& src, uint32_t dstWidth,
                  uint32_t dstHeight, uint32_t srcWidth, uint32_t srcHeight, uint8_t alpha,
                  uint8_t reserved);

// Copies the source's colour and gives every written pixel the alpha byte
// (its top bit for 1555, its top nibble for 4444); the source's own alpha
// plays no part. A destination without alpha gets exactly what DimgBlt writes.
void DimgBltSetAlpha(zolt::DImage& dst, const zolt::DImage& src, uint32_t dstWidth,
                     uint32_t dstHeight, uint32_t srcWidth, uint32_t srcHeight, uint8_t alpha,
                     uint8_t reserved);

// Writes the source's green (read into 8 bits like any channel) as the
// destination's alpha and keeps its colour bits; a destination without alpha
// is not written at all. The alpha and reserved bytes have no effect.
void DimgBltGreenToAlpha(zolt::DImage& dst, const zolt::DImage& src, uint32_t dstWidth,
                         uint32_t dstHeight, uint32_t srcWidth, uint32_t srcHeight,
                         uint8_t alpha, uint8_t reserved);

// ---------------------------------------------------------------------------
// Pixel rules (see DimgConv.h). Every rule goes through the channels of
// DimgPixel, which reproduce a destination's alpha bits exactly when read and
// written back, so "kept" is a read of the old pixel's alpha.
// ---------------------------------------------------------------------------

constexpr bool DimgHasAlpha(unsigned format)
{
    return format == DIMG_FORMAT_RGBA8888 || format == DIMG_FORMAT_BGRA8888 ||
           format == DIMG_FORMAT_ARGB1555 || format == DIMG_FORMAT_ARGB4444;
}

template <unsigned D, unsigned S>
struct DimgRuleColorKeepAlpha {
    static constexpr unsigned kDstBytes = DimgPixel<D>::kBytes;
    static constexpr unsigned kSrcBytes = DimgPixel<S>::kBytes;
    static void Pixel(const uint8_t* src, uint8_t* dst, uint8_t)
    {
        DimgRgba c = DimgPixel<S>::Read(src);
        c.a = DimgPixel<D>::Read(dst).a;
        DimgPixel<D>::Write(dst, c);
    }
};

template <unsigned D, unsigned S>
struct DimgRuleColorWithAlpha {
    static constexpr unsigned kDstBytes = DimgPixel<D>::kBytes;
    static constexpr unsigned kSrcBytes = DimgPixel<S>::kBytes;
    static void Pixel(const uint8_t* src, uint8_t* dst, uint8_t alpha)
    {
        DimgRgba c = DimgPixel<S>::Read(src);
        c.a = alpha;
        DimgPixel<D>::Write(dst, c);
    }
};

// Destinations without alpha take the plain conversion, so these cells run
// the very routines of DimgBlt (and a 565 copy keeps its sixth green bit).
template <unsigned D, unsigned S>
using DimgRuleColor = std::conditional_t<DimgHasAlpha(D), DimgRuleColorKeepAlpha<D, S>,
                                         DimgRulePlain<D, S>>;
template <unsigned D, unsigned S>
using DimgRuleSetAlpha = std::conditional_t<DimgHasAlpha(D), DimgRuleColorWithAlpha<D, S>,
                                            DimgRulePlain<D, S>>;

// Only for destinations with alpha; the others are never written.
template <unsigned D, unsigned S>
struct DimgRuleGreenToAlpha {
    static_assert(DimgHasAlpha(D), "green-to-alpha writes only into an alpha field");
    static constexpr unsigned kDstBytes = DimgPixel<D>::kBytes;
    static constexpr unsigned kSrcBytes = DimgPixel<S>::kBytes;
    static void Pixel(const uint8_t* src, uint8_t* dst, uint8_t)
    {
        DimgRgba c = DimgPixel<D>::Read(dst);
        c.a = DimgPixel<S>::Read(src).g;
        DimgPixel<D>::Write(dst, c);
    }
};

// ---------------------------------------------------------------------------
// Single-pixel converters from and to Y,Cr,Cb under the names the texture
// code knows them by. The first four keep what follows the colour (the alpha
// byte of a 32-bit pixel, bit 15 or bits 12-15 of a word); the Alpha forms
// write the alpha byte there instead.
// ---------------------------------------------------------------------------

inline void _DimgYCrCbToRgbPixel(const uint8_t* src, uint8_t* dst) { DimgRulePlain<1, 7>::Pixel(src, dst, 0); }
inline void _DimgYCrCbToBgrPixel(const uint8_t* src, uint8_t* dst) { DimgRulePlain<3, 7>::Pixel(src, dst, 0); }
inline void _DimgYCrCbTo1555Pixel(const uint8_t* src, uint8_t* dst) { DimgRuleColor<4, 7>::Pixel(src, dst, 0); }
inline void _DimgYCrCbTo4444Pixel(const uint8_t* src, uint8_t* dst) { DimgRuleColor<5, 7>::Pixel(src, dst, 0); }
inline void _Dimg565ToYCrCbPixel(const uint8_t* src, uint8_t* dst) { DimgRulePlain<7, 6>::Pixel(src, dst, 0); }
inline void _Dimg1555ToYCrCbPixel(const uint8_t* src, uint8_t* dst) { DimgRulePlain<7, 4>::Pixel(src, dst, 0); }
inline void _DimgYCrCbRoundTripPixel(const uint8_t* src, uint8_t* dst) { DimgRulePlain<7, 7>::Pixel(src, dst, 0); }

inline void _DimgYCrCbToRgbaPixel(const uint8_t* src, uint8_t alpha, uint8_t* dst) { DimgRuleSetAlpha<0, 7>::Pixel(src, dst, alpha); }
inline void _DimgYCrCbToBgraPixel(const uint8_t* src, uint8_t alpha, uint8_t* dst) { DimgRuleSetAlpha<2, 7>::Pixel(src, dst, alpha); }
inline void _DimgYCrCbTo1555AlphaPixel(const uint8_t* src, uint8_t alpha, uint8_t* dst) { DimgRuleSetAlpha<4, 7>::Pixel(src, dst, alpha); }
inline void _DimgYCrCbTo4444AlphaPixel(const uint8_t* src, uint8_t alpha, uint8_t* dst) { DimgRuleSetAlpha<5, 7>::Pixel(src, dst, alpha); }
