#include "image/DimgResample.h"

#include <algorithm>
#include <new>
#include <vector>

#include "base/DRef.h"
#include "image/DimgBlt.h"
#include "image/DimgBltAlpha.h"
#include "image/DimgConv.h"

namespace {

using zolt::DImage;

// ---------------------------------------------------------------------------
// Positions along an axis
// ---------------------------------------------------------------------------

// Positions accumulate in single precision and the span boundaries follow
// from that accumulation, so every step is forced through a float in memory:
// the x87 build would otherwise carry extra bits in its registers and move
// the boundaries.
float Single(float v)
{
    volatile float stored = v;
    return stored;
}

// The quotient of the two counts rounded once to single precision (the
// double quotient is exact enough that rounding it again cannot differ).
float Step(uint32_t from, uint32_t to)
{
    return Single(float(double(from) / double(to)));
}

// Linear stretch of nIn samples to at least as many: output k lies at
// position k x step (accumulated), between samples i and j = i + 1 with a
// 16-bit fraction f; the last sample repeats at the far edge.
class LinearWalk {
public:
    LinearWalk(uint32_t nIn, uint32_t nOut) : m_step(Step(nIn, nOut)), m_last(nIn - 1) {}

    // The taps at the current position; then the position moves on.
    void Next(uint32_t& i, uint32_t& j, uint32_t& f)
    {
        i = uint32_t(m_pos);
        f = uint32_t(Single(m_pos - float(i)) * 65536.0f);
        // A long stretch may round its last positions past the last sample.
        if (i > m_last)
            i = m_last;
        j = i < m_last ? i + 1 : i;
        m_pos = Single(m_pos + m_step);
    }

private:
    float m_pos = 0.0f;
    float m_step;
    uint32_t m_last;
};

// c_i + floor((c_j - c_i) x f / 65536) per channel; the shift of the signed
// product is arithmetic, so it rounds towards minus infinity.
uint8_t Lerp(uint8_t ci, uint8_t cj, uint32_t f)
{
    return uint8_t(int32_t(ci) + ((int32_t(cj) - int32_t(ci)) * int32_t(f) >> 16));
}

DimgRgba Lerp(DimgRgba a, DimgRgba b, uint32_t f)
{
    return {Lerp(a.r, b.r, f), Lerp(a.g, b.g, f), Lerp(a.b, b.b, f), Lerp(a.a, b.a, f)};
}

// Area average of nIn samples to nOut < nIn: entry k gives the sample under
// the start of output k and the part of it (in 1/256) that lies before; entry
// nOut closes the last span at the end of the last sample. The divisor is
// the width of one span in 1/256 of a sample.
class SpanTable {
public:
    SpanTable(uint32_t nIn, uint32_t nOut)
    {
        float step = Step(nIn, nOut);
        m_divisor = uint32_t(step * 256.0f);
        m_start.Create(nOut + 1);
        m_cover.Create(nOut + 1);
        float pos = 0.0f;
        for (uint32_t k = 0; k < nOut; ++k) {
            uint32_t s = uint32_t(pos);
            m_start.Get()[k] = std::min(s, nIn - 1);
            m_cover.Get()[k] = uint32_t(Single(pos - float(s)) * 256.0f);
            pos = Single(pos + step);
        }
        m_start.Get()[nOut] = nIn - 1;
        m_cover.Get()[nOut] = 256;
    }

    uint32_t Start(uint32_t k) const { return m_start.Get()[k]; }
    uint32_t Cover(uint32_t k) const { return m_cover.Get()[k]; }
    uint32_t Divisor() const { return m_divisor; }

private:
    zolt::DRef<uint32_t> m_start, m_cover;
    uint32_t m_divisor;
};

// Channel sums of one span; partial samples are floored as they are added.
struct SpanSum {
    uint32_t r = 0, g = 0, b = 0, a = 0;

    void AddPart(DimgRgba c, uint32_t weight)
    {
        r += c.r * weight >> 8, g += c.g * weight >> 8, b += c.b * weight >> 8,
            a += c.a * weight >> 8;
    }
    void Add(DimgRgba c) { r += c.r, g += c.g, b += c.b, a += c.a; }

    // Float accumulation can leave a span a little wider than the divisor
    // (most of all the last one), which would carry past 255 into the next
    // byte; such a sum is held at 255.
    static uint8_t Mean(uint32_t sum, uint32_t divisor)
    {
        return uint8_t(std::min<uint64_t>(255, uint64_t(sum) * 256 / divisor));
    }
    DimgRgba Mean(uint32_t divisor) const
    {
        return {Mean(r, divisor), Mean(g, divisor), Mean(b, divisor), Mean(a, divisor)};
    }
};

// The span of output k, whose samples `at(j)` are read in increasing order
// of j from its start to its end. When float accumulation put the start of
// the last span on the last sample itself, that sample counts once.
template <class Sampler>
DimgRgba AverageSpan(const SpanTable& spans, uint32_t k, Sampler& at)
{
    uint32_t a = spans.Start(k), b = spans.Start(k + 1);
    SpanSum sum;
    sum.AddPart(at(a), 256 - spans.Cover(k));
    for (uint32_t j = a + 1; j < b; ++j)
        sum.Add(at(j));
    if (b > a)
        sum.AddPart(at(b), spans.Cover(k + 1));
    return sum.Mean(spans.Divisor());
}

// ---------------------------------------------------------------------------
// The two passes
// ---------------------------------------------------------------------------

// Every source row brought to the temporary image's width, read by format S.
template <unsigned S>
void HorizontalPass(const uint8_t* src, const DImage& srcImage, uint32_t srcWidth,
                    uint32_t rows, DImage& tmp)
{
    constexpr unsigned kBytes = DimgPixel<S>::kBytes;
    uint32_t width = tmp.GetWidth();
    uint8_t* out = tmp.GetBuffer();
    if (width < srcWidth) {
        SpanTable spans(srcWidth, width);
        for (uint32_t y = 0; y < rows; ++y) {
            auto at = [src](uint32_t j) { return DimgPixel<S>::Read(src + j * kBytes); };
            for (uint32_t k = 0; k < width; ++k)
                DimgPixel<0>::Write(out + 4 * k, AverageSpan(spans, k, at));
            src = srcImage.NextLine(src);
            out = tmp.NextLine(out);
        }
        return;
    }
    for (uint32_t y = 0; y < rows; ++y) {
        LinearWalk walk(srcWidth, width);
        for (uint32_t k = 0; k < width; ++k) {
            uint32_t i, j, f;
            walk.Next(i, j, f);
            DimgPixel<0>::Write(out + 4 * k, Lerp(DimgPixel<S>::Read(src + i * kBytes),
                                                  DimgPixel<S>::Read(src + j * kBytes), f));
        }
        src = srcImage.NextLine(src);
        out = tmp.NextLine(out);
    }
}

// Every column of the temporary image brought to the destination height,
// written by format D.
template <unsigned D>
void VerticalPass(DImage& tmp, uint32_t rows, uint8_t* dst, const DImage& dstImage,
                  uint32_t dstHeight)
{
    constexpr unsigned kBytes = DimgPixel<D>::kBytes;
    uint32_t width = tmp.GetWidth();
    uint8_t* base = tmp.GetBuffer();
    if (dstHeight < rows) {
        // Row by row: each output row sums its span's rows into one running
        // sum per channel, with the same floored partial rows as a column
        // walk would add, so the result is the same byte for byte.
        SpanTable spans(rows, dstHeight);
        std::vector<uint32_t> sums(size_t(width) * 4);
        auto addPart = [&](const uint8_t* row, uint32_t weight) {
            for (size_t i = 0; i < sums.size(); ++i)
                sums[i] += row[i] * weight >> 8;
        };
        auto add = [&](const uint8_t* row) {
            for (size_t i = 0; i < sums.size(); ++i)
                sums[i] += row[i];
        };
        const uint32_t divisor = spans.Divisor();
        for (uint32_t k = 0; k < dstHeight; ++k) {
            const uint32_t a = spans.Start(k), b = spans.Start(k + 1);
            std::fill(sums.begin(), sums.end(), 0u);
            const uint8_t* row = tmp.GetAddress(base, 0, int32_t(a));
            addPart(row, 256 - spans.Cover(k));
            for (uint32_t j = a + 1; j < b; ++j) {
                row = tmp.NextLine(row);
                add(row);
            }
            if (b > a)
                addPart(tmp.NextLine(row), spans.Cover(k + 1));
            for (uint32_t x = 0; x < width; ++x) {
                const uint32_t* c = &sums[size_t(x) * 4];
                const DimgRgba mean = {SpanSum::Mean(c[0], divisor), SpanSum::Mean(c[1], divisor),
                                       SpanSum::Mean(c[2], divisor), SpanSum::Mean(c[3], divisor)};
                DimgPixel<D>::Write(dst + x * kBytes, mean);
            }
            dst = dstImage.NextLine(dst);
        }
        return;
    }
    LinearWalk walk(rows, dstHeight);
    for (uint32_t y = 0; y < dstHeight; ++y) {
        uint32_t i, j, f;
        walk.Next(i, j, f);
        const uint8_t* upper = tmp.GetAddress(base, 0, int32_t(i));
        const uint8_t* lower = tmp.GetAddress(base, 0, int32_t(j));
        for (uint32_t x = 0; x < width; ++x)
            DimgPixel<D>::Write(dst + x * kBytes, Lerp(DimgPixel<0>::Read(upper + 4 * x),
                                                       DimgPixel<0>::Read(lower + 4 * x), f));
        dst = dstImage.NextLine(dst);
    }
}

// Separable resample of the pair: the rows to the destination width into a
// temporary R,G,B,A image, then its columns to the destination height. Both
// pointers are at the rectangles' first pixels. The alpha byte is not read.
template <unsigned D, unsigned S>
void Resample(uint8_t* dst, const DImage& dstImage, uint32_t dstWidth, uint32_t dstHeight,
              const uint8_t* src, const DImage& srcImage, uint32_t srcWidth, uint32_t srcHeight,
              uint8_t /*alpha*/)
{
    // An empty side has nothing to read or nothing to write.
    if (!dstWidth || !dstHeight || !srcWidth || !srcHeight)
        return;
    DImage tmp;
    // A temporary too large to describe is an allocation that cannot succeed.
    if (!tmp.Create(dstWidth, srcHeight, 0, DIMG_FORMAT_RGBA8888))
        throw std::bad_alloc();
    HorizontalPass<S>(src, srcImage, srcWidth, srcHeight, tmp);
    VerticalPass<D>(tmp, srcHeight, dst, dstImage, dstHeight);
}

// ---------------------------------------------------------------------------
// 2:1 box reduction
// ---------------------------------------------------------------------------

// Mean of n samples of format S. With alpha, colour is weighted by it, so a
// transparent sample lends no colour and an all-transparent block is 0.
template <unsigned S, unsigned N>
DimgRgba BoxMean(const DimgRgba (&c)[N])
{
    uint32_t r = 0, g = 0, b = 0, a = 0;
    if constexpr (DimgHasAlpha(S)) {
        for (const DimgRgba& p : c)
            r += p.r * p.a, g += p.g * p.a, b += p.b * p.a, a += p.a;
        if (a == 0)
            return {0, 0, 0, 0};
        return {uint8_t(r / a), uint8_t(g / a), uint8_t(b / a), uint8_t(a / N)};
    } else {
        for (const DimgRgba& p : c)
            r += p.r, g += p.g, b += p.b;
        return {uint8_t(r / N), uint8_t(g / N), uint8_t(b / N), 255};
    }
}

// floor(n / a) for the weighted box means of four 8-bit samples: n at most
// 255 x 1020 (below 2^18) and a from 1 to 1020, as (n x m) >> 32 with
// m = ceil(2^32 / a). m x a exceeds 2^32 by less than a (below 2^10), so the
// product overshoots n / a x 2^32 by less than n x 2^10 / a, under 2^32 / a:
// the quotient stays exact, without a division per channel.
class BoxDivider {
public:
    constexpr BoxDivider() : m_inverse()
    {
        for (uint32_t a = 1; a <= kMost; ++a)
            m_inverse[a] = ((uint64_t(1) << 32) + a - 1) / a;
    }
    uint32_t Divide(uint32_t n, uint32_t a) const { return uint32_t((n * m_inverse[a]) >> 32); }

private:
    static constexpr uint32_t kMost = 4 * 255;
    uint64_t m_inverse[kMost + 1];
};

constexpr BoxDivider kBoxDivider;

// Averages blocks of 2 x 2 (or pairs, in images one pixel wide or high) when
// the destination is half the source, rounded down; hands any other ratio to
// the resample of the pair. An odd last row or column is never read.
template <unsigned D, unsigned S>
void ReduceHalf(uint8_t* dst, const DImage& dstImage, uint32_t dstWidth, uint32_t dstHeight,
                const uint8_t* src, const DImage& srcImage, uint32_t srcWidth,
                uint32_t srcHeight, uint8_t alpha)
{
    constexpr unsigned kD = DimgPixel<D>::kBytes, kS = DimgPixel<S>::kBytes;
    auto read = [](const uint8_t* row, uint32_t x) { return DimgPixel<S>::Read(row + x * kS); };
    if (dstWidth == 1 && srcWidth == 1) {
        if (dstHeight != srcHeight / 2)
            return Resample<D, S>(dst, dstImage, dstWidth, dstHeight, src, srcImage, srcWidth,
                                  srcHeight, alpha);
        for (uint32_t y = 0; y < dstHeight; ++y) {
            const uint8_t* second = srcImage.NextLine(src);
            DimgRgba pair[2] = {read(src, 0), read(second, 0)};
            DimgPixel<D>::Write(dst, BoxMean<S>(pair));
            src = srcImage.NextLine(second);
            dst = dstImage.NextLine(dst);
        }
        return;
    }
    if (dstHeight == 1 && srcHeight == 1) {
        if (dstWidth != srcWidth / 2)
            return Resample<D, S>(dst, dstImage, dstWidth, dstHeight, src, srcImage, srcWidth,
                                  srcHeight, alpha);
        for (uint32_t x = 0; x < dstWidth; ++x) {
            DimgRgba pair[2] = {read(src, 2 * x), read(src, 2 * x + 1)};
            DimgPixel<D>::Write(dst + x * kD, BoxMean<S>(pair));
        }
        return;
    }
    if (dstHeight != srcHeight / 2 || dstWidth != srcWidth / 2)
        return Resample<D, S>(dst, dstImage, dstWidth, dstHeight, src, srcImage, srcWidth,
                              srcHeight, alpha);
    if constexpr (D == S && (S == DIMG_FORMAT_RGBA8888 || S == DIMG_FORMAT_BGRA8888)) {
        // The mip levels of a texture: bytes 0 to 2 are colour and byte 3
        // alpha in both layouts, so the box mean runs on the bytes as they
        // lie, with BoxMean's formula.
        for (uint32_t y = 0; y < dstHeight; ++y) {
            const uint8_t* second = srcImage.NextLine(src);
            for (uint32_t x = 0; x < dstWidth; ++x) {
                const uint8_t* p = src + 8 * x;
                const uint8_t* q = second + 8 * x;
                uint8_t* out = dst + 4 * x;
                const uint32_t a0 = p[3], a1 = p[7], a2 = q[3], a3 = q[7];
                const uint32_t a = a0 + a1 + a2 + a3;
                if (a == 0) {
                    out[0] = out[1] = out[2] = out[3] = 0;
                    continue;
                }
                for (int c = 0; c < 3; ++c)
                    out[c] = uint8_t(kBoxDivider.Divide(
                        p[c] * a0 + p[4 + c] * a1 + q[c] * a2 + q[4 + c] * a3, a));
                out[3] = uint8_t(a / 4);
            }
            src = srcImage.NextLine(second);
            dst = dstImage.NextLine(dst);
        }
        return;
    }
    for (uint32_t y = 0; y < dstHeight; ++y) {
        const uint8_t* second = srcImage.NextLine(src);
        for (uint32_t x = 0; x < dstWidth; ++x) {
            DimgRgba box[4] = {read(src, 2 * x), read(src, 2 * x + 1), read(second, 2 * x),
                               read(second, 2 * x + 1)};
            DimgPixel<D>::Write(dst + x * kD, BoxMean<S>(box));
        }
        src = srcImage.NextLine(second);
        dst = dstImage.NextLine(dst);
    }
}

// ---------------------------------------------------------------------------
// Pair drivers
// ---------------------------------------------------------------------------

using ScaledFunc = void (*)(uint8_t*, const DImage&, uint32_t, uint32_t, const uint8_t*,
                            const DImage&, uint32_t, uint32_t, uint8_t);

// Both rectangles at (0, 0), the scaled clip, then DimgBlt's same-size
// conversion of the pair when the clipped sizes agree on both axes, else the
// scaled routine from the clipped origins.
template <unsigned D, unsigned S, ScaledFunc Scaled>
void RunPair(uint8_t* dstTop, const DImage& dst, uint32_t dstWidth, uint32_t dstHeight,
             const uint8_t* srcTop, const DImage& src, uint32_t srcWidth, uint32_t srcHeight,
             uint8_t alpha)
{
    int32_t dstX = 0, dstY = 0, srcX = 0, srcY = 0;
    _DimgClipScaled(dstWidth, dstHeight, dstX, dstY, dst.GetWidth(), dst.GetHeight(), srcWidth,
                    srcHeight, srcX, srcY, src.GetWidth(), src.GetHeight());
    if (dstWidth == srcWidth && dstHeight == srcHeight) {
        _DimgBltSame<DimgRulePlain<D, S>>(dstTop, dst, dstX, dstY, srcTop, src, srcX, srcY,
                                          srcWidth, srcHeight, alpha);
        return;
    }
    uint8_t* d = dst.AdvanceLine(dstTop, dstY) + ptrdiff_t(dstX) * DimgPixel<D>::kBytes;
    const uint8_t* s = src.AdvanceLine(srcTop, srcY) + ptrdiff_t(srcX) * DimgPixel<S>::kBytes;
    Scaled(d, dst, dstWidth, dstHeight, s, src, srcWidth, srcHeight, alpha);
}

template <unsigned D, unsigned S>
struct ResizePair {
    static void Run(uint8_t* dstTop, const DImage& dst, uint32_t dstWidth, uint32_t dstHeight,
                    const uint8_t* srcTop, const DImage& src, uint32_t srcWidth,
                    uint32_t srcHeight, uint8_t alpha)
    {
        RunPair<D, S, &Resample<D, S>>(dstTop, dst, dstWidth, dstHeight, srcTop, src, srcWidth,
                                       srcHeight, alpha);
    }
};

template <unsigned D, unsigned S>
struct ReducePair {
    static void Run(uint8_t* dstTop, const DImage& dst, uint32_t dstWidth, uint32_t dstHeight,
                    const uint8_t* srcTop, const DImage& src, uint32_t srcWidth,
                    uint32_t srcHeight, uint8_t alpha)
    {
        RunPair<D, S, &ReduceHalf<D, S>>(dstTop, dst, dstWidth, dstHeight, srcTop, src, srcWidth,
                                         srcHeight, alpha);
    }
};

}  // namespace

void DimgResize(zolt::DImage& dst, const zolt::DImage& src, uint32_t dstWidth, uint32_t dstHeight,
                uint32_t srcWidth, uint32_t srcHeight, uint8_t alpha, uint8_t /*reserved*/)
{
    _DimgDispatch<ResizePair>(dst, src, dstWidth, dstHeight, srcWidth, srcHeight, alpha);
}

void DimgReduce(zolt::DImage& dst, const zolt::DImage& src, uint32_t dstWidth, uint32_t dstHeight,
                uint32_t srcWidth, uint32_t srcHeight, uint8_t alpha, uint8_t /*reserved*/)
{
    _DimgDispatch<ReducePair>(dst, src, dstWidth, dstHeight, srcWidth, srcHeight, alpha);
}
