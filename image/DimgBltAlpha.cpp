/*
 * Supplies the three colour-and-alpha blits by handing DimgBlt's dispatcher driver templates. Each
 * driver runs the shared pair driver, with its scaled clip and same-size or stretched walk, over
 * its own pixel rule. RulePair turns a rule template into such a driver. The green-to-alpha driver
 * is swapped for an empty one wherever the destination has no alpha.
 */
#include "image/DimgBltAlpha.h"

#include "image/DimgBlt.h"

namespace {

// Adapts a two-parameter rule template into the driver shape _DimgDispatch expects, with a static
// Run.
template <template <unsigned, unsigned> class Rule>
struct RulePair {
    template <unsigned D, unsigned S>
    struct Driver {
        static void Run(uint8_t* dstTop, const zolt::DImage& dst, uint32_t dstWidth,
                        uint32_t dstHeight, const uint8_t* srcTop, const zolt::DImage& src,
                        uint32_t srcWidth, uint32_t srcHeight, uint8_t alpha)
        {
            _DimgBltPair<Rule<D, S>>(dstTop, dst, dstWidth, dstHeight, srcTop, src, srcWidth,
                                     srcHeight, alpha);
        }
    };
};

template <unsigned D, unsigned S>
using ColorPair = RulePair<DimgRuleColor>::Driver<D, S>;
template <unsigned D, unsigned S>
using SetAlphaPair = RulePair<DimgRuleSetAlpha>::Driver<D, S>;

// A destination without alpha has nothing green-to-alpha could write, so its
// cells skip the walk altogether.
template <unsigned D, unsigned S, bool = DimgHasAlpha(D)>
struct GreenToAlphaPair : RulePair<DimgRuleGreenToAlpha>::Driver<D, S> {};
// The empty Run means these cells only take and release the two images through _DimgCell.
// DimgRuleGreenToAlpha, whose static_assert would fail here, is never instantiated for them.
template <unsigned D, unsigned S>
struct GreenToAlphaPair<D, S, false> {
    static void Run(uint8_t*, const zolt::DImage&, uint32_t, uint32_t, const uint8_t*,
                    const zolt::DImage&, uint32_t, uint32_t, uint8_t)
    {
    }
};

// Gives the driver exactly two template parameters, hiding the defaulted third one.
template <unsigned D, unsigned S>
using GreenToAlphaDriver = GreenToAlphaPair<D, S>;

}  // namespace

void DimgBltColor(zolt::DImage& dst, const zolt::DImage& src, uint32_t dstWidth,
                  uint32_t dstHeight, uint32_t srcWidth, uint32_t srcHeight, uint8_t alpha,
                  uint8_t /*reserved*/)
{
    _DimgDispatch<ColorPair>(dst, src, dstWidth, dstHeight, srcWidth, srcHeight, alpha);
}

void DimgBltSetAlpha(zolt::DImage& dst, const zolt::DImage& src, uint32_t dstWidth,
                     uint32_t dstHeight, uint32_t srcWidth, uint32_t srcHeight, uint8_t alpha,
                     uint8_t /*reserved*/)
{
    _DimgDispatch<SetAlphaPair>(dst, src, dstWidth, dstHeight, srcWidth, srcHeight, alpha);
}

void DimgBltGreenToAlpha(zolt::DImage& dst, const zolt::DImage& src, uint32_t dstWidth,
                         uint32_t dstHeight, uint32_t srcWidth, uint32_t srcHeight,
                         uint8_t alpha, uint8_t /*reserved*/)
{
    _DimgDispatch<GreenToAlphaDriver>(dst, src, dstWidth, dstHeight, srcWidth, srcHeight, alpha);
}
