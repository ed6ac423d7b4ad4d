// MPEG audio Layer III: side information, the bit reservoir, scale factors,
// Huffman values, requantisation, stereo processing, alias reduction and the
// hybrid filter bank, ending in the synthesis of each granule.
#include "sound/Dmp3.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// The SSE2 build (SSE arithmetic for floats) sums four transform rows at a
// time; the x87 build keeps the one-row-at-a-time path.
#if defined(__SSE2__) && defined(__SSE2_MATH__)
#define QV_DMP3_SSE 1
#include <emmintrin.h>
#endif

namespace {

#ifdef QV_DMP3_SSE
inline __m128 Reversed(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); }
#endif

constexpr double kPi = 3.14159265358979323846;

// Scale factor band boundaries: [rate table][band].
const int16_t kLongEnds[7][23] = {
    {0, 4, 8, 12, 16, 20, 24, 30, 36, 44, 52, 62, 74, 90, 110, 134, 162, 196, 238, 288, 342, 418, 576},  // 44100
    {0, 4, 8, 12, 16, 20, 24, 30, 36, 42, 50, 60, 72, 88, 106, 128, 156, 190, 230, 276, 330, 384, 576},  // 48000
    {0, 4, 8, 12, 16, 20, 24, 30, 36, 44, 54, 66, 82, 102, 126, 156, 194, 240, 296, 364, 448, 550, 576},  // 32000
    {0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},  // 22050
    {0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 114, 136, 162, 194, 232, 278, 332, 394, 464, 540, 576},  // 24000
    {0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},  // 16000
    {0, 12, 24, 36, 48, 60, 72, 88, 108, 132, 160, 192, 232, 280, 336, 400, 476, 566, 568, 570, 572, 574, 576},  // 8000
};
const int16_t kShortEnds[7][14] = {
    {0, 4, 8, 12, 16, 22, 30, 40, 52, 66, 84, 106, 136, 192},
    {0, 4, 8, 12, 16, 22, 28, 38, 50, 64, 80, 100, 126, 192},
    {0, 4, 8, 12, 16, 22, 30, 42, 58, 78, 104, 138, 180, 192},
    {0, 4, 8, 12, 18, 24, 32, 42, 56, 74, 100, 132, 174, 192},
    {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 136, 180, 192},
    {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 134, 174, 192},
    {0, 8, 16, 24, 36, 52, 72, 96, 124, 160, 162, 164, 166, 192},
};
const uint8_t kPretab[22] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 3, 2, 0};
const uint8_t kSlen1[16] = {0, 0, 0, 0, 3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4};
const uint8_t kSlen2[16] = {0, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 2, 3};
// Versions 2 and 3: scale factors per length group, [block number][long, short, mixed][group].
const uint8_t kBandCounts[6][3][4] = {
    {{6, 5, 5, 5}, {9, 9, 9, 9}, {6, 9, 9, 9}},       {{6, 5, 7, 3}, {9, 9, 12, 6}, {6, 9, 12, 6}},
    {{11, 10, 0, 0}, {18, 18, 0, 0}, {15, 18, 0, 0}}, {{7, 7, 7, 0}, {12, 12, 12, 0}, {6, 15, 12, 0}},
    {{6, 6, 6, 3}, {12, 9, 9, 6}, {6, 12, 9, 6}},     {{8, 8, 5, 0}, {15, 12, 9, 0}, {6, 18, 9, 0}},
};
const float kAliasC[8] = {-0.6f, -0.535f, -0.33f, -0.185f, -0.095f, -0.041f, -0.0142f, -0.0037f};

int RateTable(const Dmp3Header& header)
{
    if (header.version == 1)
        return header.rateIndex;
    if (header.version == 2)
        return 3 + header.rateIndex;
    return header.rateIndex == 2 ? 6 : 5;  // 11025 and 12000 Hz take the 16000 Hz bands
}

// --- side information ---------------------------------------------------------

void ReadGranuleChannel(Dmp3State* s, Dmp3Bits* b, Dmp3GranuleChannel* g, bool version1, bool midSide)
{
    g->part23Length = int32_t(b->Get(12));
    g->bigValues = int32_t(b->Get(9));
    g->globalGain = int32_t(b->Get(8));
    if (midSide)
        g->globalGain -= 2;  // folds the 1/sqrt(2) of the mid/side matrix in
    g->scalefacCompress = int32_t(b->Get(version1 ? 4 : 9));
    g->windowSwitching = int32_t(b->Get(1));
    if (g->windowSwitching) {
        g->blockType = int32_t(b->Get(2));
        g->mixedBlock = int32_t(b->Get(1));
        g->tableSelect[0] = int32_t(b->Get(5));
        g->tableSelect[1] = int32_t(b->Get(5));
        g->tableSelect[2] = 0;
        for (int w = 0; w < 3; ++w)
            g->subblockGain[w] = int32_t(b->Get(3));
        if (version1 || g->blockType != 2) {
            g->region0Count = 7;
            g->region1Count = 13;
        } else {
            g->region0Count = 5;
            g->region1Count = 15;
        }
    } else {
        g->blockType = 0;
        g->mixedBlock = 0;
        for (int r = 0; r < 3; ++r)
            g->tableSelect[r] = int32_t(b->Get(5));
        for (int w = 0; w < 3; ++w)
            g->subblockGain[w] = 0;
        g->region0Count = int32_t(b->Get(4));
        g->region1Count = int32_t(b->Get(3));
    }
    g->preflag = version1 ? int32_t(b->Get(1)) : 0;
    g->scalefacScale = int32_t(b->Get(1));
    g->count1Table = int32_t(b->Get(1));
    (void)s;
}

// --- scale factors ------------------------------------------------------------

void ReadScalefactors1(Dmp3State* s, Dmp3Bits* b, int gr, int ch)
{
    const Dmp3GranuleChannel& g = s->granule[gr][ch];
    const int slen1 = kSlen1[g.scalefacCompress & 15];
    const int slen2 = kSlen2[g.scalefacCompress & 15];
    uint8_t* sfl = s->scalefactorsLong[gr][ch];
    uint8_t(*sfs)[13] = s->scalefactorsShort[gr][ch];
    std::memset(sfl, 0, 22);
    std::memset(sfs, 0, 3 * 13);
    if (g.windowSwitching && g.blockType == 2) {
        int band = 0;
        if (g.mixedBlock) {
            for (; band < 8; ++band)
                sfl[band] = uint8_t(slen1 ? b->Get(slen1) : 0);
            band = 3;
        }
        for (; band < 12; ++band) {
            const int slen = band < 6 ? slen1 : slen2;
            for (int w = 0; w < 3; ++w)
                sfs[w][band] = uint8_t(slen ? b->Get(slen) : 0);
        }
        return;
    }
    static const int kGroupEnd[4] = {6, 11, 16, 21};
    int band = 0;
    for (int group = 0; group < 4; ++group) {
        const int slen = group < 2 ? slen1 : slen2;
        const bool reuse = gr == 1 && s->scfsi[ch][group];
        for (; band < kGroupEnd[group]; ++band)
            sfl[band] = reuse ? s->scalefactorsLong[0][ch][band] : uint8_t(slen ? b->Get(slen) : 0);
    }
}

void ReadScalefactors2(Dmp3State* s, Dmp3Bits* b, int ch, bool intensityRight)
{
    Dmp3GranuleChannel& g = s->granule[0][ch];
    int slen[4] = {};
    int block = 0;
    int sfc = g.scalefacCompress;
    if (!intensityRight) {
        if (sfc < 400) {
            slen[0] = (sfc >> 4) / 5;
            slen[1] = (sfc >> 4) % 5;
            slen[2] = (sfc & 15) >> 2;
            slen[3] = sfc & 3;
            block = 0;
        } else if (sfc < 500) {
            sfc -= 400;
            slen[0] = (sfc >> 2) / 5;
            slen[1] = (sfc >> 2) % 5;
            slen[2] = sfc & 3;
            block = 1;
        } else {
            sfc -= 500;
            slen[0] = sfc / 3;
            slen[1] = sfc % 3;
            block = 2;
            g.preflag = 1;
        }
    } else {
        s->intensityScale = sfc & 1;
        int isc = sfc >> 1;
        if (isc < 180) {
            slen[0] = isc / 36;
            slen[1] = (isc % 36) / 6;
            slen[2] = (isc % 36) % 6;
            block = 3;
        } else if (isc < 244) {
            isc -= 180;
            slen[0] = (isc & 63) >> 4;
            slen[1] = (isc & 15) >> 2;
            slen[2] = isc & 3;
            block = 4;
        } else {
            isc -= 244;
            slen[0] = isc / 3;
            slen[1] = isc % 3;
            block = 5;
        }
    }
    const int kind = (g.windowSwitching && g.blockType == 2) ? (g.mixedBlock ? 2 : 1) : 0;
    uint8_t values[40] = {};
    uint8_t lengths[40] = {};
    int n = 0;
    for (int group = 0; group < 4; ++group)
        for (int k = 0; k < kBandCounts[block][kind][group]; ++k, ++n) {
            values[n] = uint8_t(slen[group] ? b->Get(slen[group]) : 0);
            lengths[n] = uint8_t(slen[group]);
        }
    uint8_t* sfl = s->scalefactorsLong[0][ch];
    uint8_t(*sfs)[13] = s->scalefactorsShort[0][ch];
    std::memset(sfl, 0, 22);
    std::memset(sfs, 0, 3 * 13);
    std::memset(s->rightLengths, 0, sizeof s->rightLengths);
    std::memset(s->rightLengthsShort, 0, sizeof s->rightLengthsShort);
    int i = 0;
    if (kind == 0) {
        for (int band = 0; band < 21 && i < n; ++band, ++i) {
            sfl[band] = values[i];
            s->rightLengths[band] = lengths[i];
        }
        return;
    }
    int band = 0;
    if (kind == 2) {
        for (; band < 6; ++band, ++i) {
            sfl[band] = values[i];
            s->rightLengths[band] = lengths[i];
        }
        band = 3;
    }
    for (; band < 12 && i + 2 < n; ++band) {
        s->rightLengthsShort[band] = lengths[i];
        for (int w = 0; w < 3; ++w, ++i)
            sfs[w][band] = values[i];
    }
}

// --- Huffman values -----------------------------------------------------------

// Decodes one channel's values into huffman[ch]; returns the sample count.
int32_t ReadHuffman(Dmp3State* s, Dmp3Bits* b, const Dmp3GranuleChannel& g, int ch, uint32_t endBit)
{
    int32_t* is = s->huffman[ch];
    const int limit = s->bandLimit;
    const int bigEnd = std::min(2 * g.bigValues, limit);
    const int r0 = g.region0Count + 1;
    const int r1 = g.region0Count + g.region1Count + 2;
    const int region1 = std::min<int>(r0 <= 22 ? s->longBandEnds[r0] : 576, bigEnd);
    const int region2 = std::min<int>(r1 <= 22 ? s->longBandEnds[r1] : 576, bigEnd);
    Dmp3HuffmanRegions regions;
    for (int r = 0; r < 3; ++r)
        regions.tables[r] = g.tableSelect[r];
    regions.region1 = region1;
    regions.region2 = region2;
    regions.bigEnd = bigEnd;
    regions.tableB = g.count1Table;
    regions.limit = limit;
    regions.endBit = endBit;
    int32_t count = Dmp3HuffmanValues(b, regions, is);
    if (count < 0) {
        // The values ran past their bits: the granule is damaged for this channel.
        std::memset(is, 0, sizeof s->huffman[ch]);
        return 0;
    }
    const bool shortBlock = g.windowSwitching && g.blockType == 2;
    count = std::min<int32_t>(count, shortBlock ? s->shortLimit : s->longLimit);
    for (int i = count; i < 576 + 8; ++i)
        is[i] = 0;
    return count;
}

// --- requantisation -----------------------------------------------------------

inline float Requantise(const Dmp3State* s, int32_t v, float factor)
{
    // Zero takes the table's 0, which a positive factor keeps +0.
    const uint32_t entry = uint32_t(v + 32);
    if (entry < 64)
        return s->powerTable[entry] * factor;
    const float a = float(v < 0 ? -v : v);
    return factor * float(v) * std::cbrt(a);
}

void RequantiseChannel(Dmp3State* s, int gr, int ch)
{
    const int32_t count = s->sampleCount[gr][ch];
    const Dmp3GranuleChannel& g = s->granule[gr][ch];
    const int32_t* is = s->huffman[ch];
    float* xr = s->spectrum[ch];
    std::memset(xr, 0, sizeof s->spectrum[ch]);
    const float x0 = s->globalGainFactors[std::max(0, std::min(261, g.globalGain + 6))];
    const int scale = g.scalefacScale & 1;
    const uint8_t* sfl = s->scalefactorsLong[gr][ch];
    const bool shortBlock = g.windowSwitching && g.blockType == 2;
    const int longBands = shortBlock ? (g.mixedBlock ? s->mixedLongBands : 0) : 22;
    s->highestLong[ch] = -1;
    for (int w = 0; w < 3; ++w)
        s->highestShort[ch][w] = -1;
    for (int band = 0; band < longBands; ++band) {
        const int from = s->longBandEnds[band];
        const int to = std::min<int>(s->longBandEnds[band + 1], count);
        if (from >= count)
            break;
        const int pre = g.preflag ? kPretab[band] : 0;
        const float factor = x0 * s->scalefacFactors[scale][pre][sfl[band] & 31];
        int32_t any = 0;
        for (int i = from; i < to; ++i) {
            any |= is[i];
            xr[i] = Requantise(s, is[i], factor);
        }
        if (any)
            s->highestLong[ch] = band;
    }
    if (!shortBlock)
        return;
    const uint8_t(*sfs)[13] = s->scalefactorsShort[gr][ch];
    for (int band = g.mixedBlock ? 3 : 0; band < 13; ++band) {
        const int start = s->shortBandEnds[band];
        const int width = s->shortBandWidths[band];
        if (start >= count)
            break;
        // Reordering moves values of a band up to its end: the count follows.
        s->sampleCount[gr][ch] = std::max(s->sampleCount[gr][ch], s->shortBandEnds[band + 1]);
        for (int w = 0; w < 3; ++w) {
            const float factor = x0 * s->subblockFactors[g.subblockGain[w] & 7] * s->scalefacFactors[scale][0][sfs[w][band] & 31];
            int32_t any = 0;
            for (int i = 0; i < width; ++i) {
                const int from = start + w * width + i;
                if (from >= count)
                    break;
                any |= is[from];
                xr[start + 3 * i + w] = Requantise(s, is[from], factor);
            }
            if (any)
                s->highestShort[ch][w] = band;
        }
    }
}

// --- stereo -------------------------------------------------------------------

// Highest spectral index of the right channel's non-zero bands (exclusive).
int32_t RightExtent(const Dmp3State* s, bool shortBlock)
{
    if (!shortBlock)
        return s->longBandEnds[s->highestLong[1] + 1];
    int top = -1;
    for (int w = 0; w < 3; ++w)
        top = std::max(top, s->highestShort[1][w]);
    if (top < 0)
        return s->longBandEnds[s->highestLong[1] + 1];
    return s->shortBandEnds[top + 1];
}

void Intensity(Dmp3State* s, int gr, bool midSide, bool version1)
{
    const Dmp3GranuleChannel& g = s->granule[gr][1];
    float* l = s->spectrum[0];
    float* r = s->spectrum[1];
    const int32_t leftCount = s->sampleCount[gr][0];
    const int ms = midSide ? 1 : 0;
    // The last band (long band 21, short band 12) has no scale factor: it
    // takes the position, and in versions 2 and 3 the length, of the band
    // below it.
    auto ratio = [&](int band, bool shortBand, int w) -> const float* {
        band = std::min(band, shortBand ? 11 : 20);
        int p = shortBand ? s->scalefactorsShort[gr][1][w][band] : s->scalefactorsLong[gr][1][band];
        if (version1)
            return s->intensity1[ms][std::min(p, 7)];
        const int length = shortBand ? s->rightLengthsShort[band] : s->rightLengths[band];
        if (p >= (1 << length) - 1)
            p = 32;  // not intensity coded
        return s->intensity2[s->intensityScale][ms][std::min(p, 32)];
    };
    auto longBands = [&](int end) {
        for (int band = s->highestLong[1] + 1; band < end; ++band) {
            const float* k = ratio(band, false, 0);
            const int to = std::min<int>(s->longBandEnds[band + 1], leftCount);
            for (int i = s->longBandEnds[band]; i < to; ++i) {
                const float v = l[i];
                l[i] = v * k[0];
                r[i] = v * k[1];
            }
        }
    };
    const bool shortBlock = g.windowSwitching && g.blockType == 2;
    if (!shortBlock) {
        longBands(22);
        return;
    }
    // A mixed block whose right channel is zero in every short band is
    // intensity coded in its long bands too, above the highest non-zero one.
    if (g.mixedBlock && std::max({s->highestShort[1][0], s->highestShort[1][1], s->highestShort[1][2]}) < 0)
        longBands(s->mixedLongBands);
    for (int w = 0; w < 3; ++w) {
        const int first = std::max(s->highestShort[1][w] + 1, g.mixedBlock ? 3 : 0);
        for (int band = first; band < 13; ++band) {
            const float* k = ratio(band, true, w);
            for (int i = 0; i < s->shortBandWidths[band]; ++i) {
                const int at = s->shortBandEnds[band] + 3 * i + w;
                if (at >= leftCount)
                    break;
                const float v = l[at];
                l[at] = v * k[0];
                r[at] = v * k[1];
            }
        }
    }
}

void Stereo(Dmp3State* s, int gr, bool midSide, bool intensity, bool version1)
{
    int32_t& leftCount = s->sampleCount[gr][0];
    int32_t& rightCount = s->sampleCount[gr][1];
    const int32_t both = std::max(leftCount, rightCount);
    if (midSide) {
        const Dmp3GranuleChannel& g = s->granule[gr][1];
        const bool shortBlock = g.windowSwitching && g.blockType == 2;
        const int32_t to = intensity ? std::min(both, RightExtent(s, shortBlock)) : both;
        float* l = s->spectrum[0];
        float* r = s->spectrum[1];
        for (int i = 0; i < to; ++i) {
            const float m = l[i];
            const float d = r[i];
            l[i] = m + d;
            r[i] = m - d;
        }
    }
    if (intensity)
        Intensity(s, gr, midSide, version1);
    if (midSide || intensity) {
        leftCount = both;
        rightCount = both;
    }
}

// --- alias reduction and the hybrid filter bank -------------------------------

void AliasReduce(Dmp3State* s, int gr, int ch)
{
    const Dmp3GranuleChannel& g = s->granule[gr][ch];
    const bool shortBlock = g.windowSwitching && g.blockType == 2;
    if (shortBlock && !g.mixedBlock)
        return;
    int32_t& count = s->sampleCount[gr][ch];
    const int boundaries = shortBlock ? 1 : std::min(31, (count + 7) / 18);
    float* x = s->spectrum[ch];
#ifdef QV_DMP3_SSE
    // Butterflies 0-3 and 4-7 of each boundary as vectors, the values below
    // the boundary read and written in reverse.
    const __m128 cs0 = _mm_loadu_ps(s->aliasCs);
    const __m128 cs1 = _mm_loadu_ps(s->aliasCs + 4);
    const __m128 ca0 = _mm_loadu_ps(s->aliasCa);
    const __m128 ca1 = _mm_loadu_ps(s->aliasCa + 4);
    for (int k = 0; k < boundaries; ++k) {
        float* p = x + 18 * k;
        const __m128 a0 = Reversed(_mm_loadu_ps(p + 14));
        const __m128 a1 = Reversed(_mm_loadu_ps(p + 10));
        const __m128 b0 = _mm_loadu_ps(p + 18);
        const __m128 b1 = _mm_loadu_ps(p + 22);
        _mm_storeu_ps(p + 14, Reversed(a0 * cs0 - b0 * ca0));
        _mm_storeu_ps(p + 10, Reversed(a1 * cs1 - b1 * ca1));
        _mm_storeu_ps(p + 18, b0 * cs0 + a0 * ca0);
        _mm_storeu_ps(p + 22, b1 * cs1 + a1 * ca1);
    }
#else
    for (int k = 0; k < boundaries; ++k) {
        for (int i = 0; i < 8; ++i) {
            const int lo = 18 * k + 17 - i;
            const int hi = 18 * k + 18 + i;
            const float a = x[lo];
            const float b = x[hi];
            x[lo] = a * s->aliasCs[i] - b * s->aliasCa[i];
            x[hi] = b * s->aliasCs[i] + a * s->aliasCa[i];
        }
    }
#endif
    count = std::max(count, 18 * boundaries + 8);
}

void LongImdct(const Dmp3State* s, const float* x, const float* window, float* overlap, float* out)
{
    // The cosine rows are symmetric: y[17 - i] = -y[i] and y[35 - i] = y[18 + i]
    // for i below 9, so half the rows are summed.
    float y[36];
#ifdef QV_DMP3_SSE
    // Each lane sums its row in the order of the plain path below.
    float rows[20];
    {
        __m128 s0 = _mm_setzero_ps();
        __m128 s1 = s0, s2 = s0, s3 = s0, s4 = s0;
#pragma GCC unroll 18
        for (int k = 0; k < 18; ++k) {
            const __m128 v = _mm_set1_ps(x[k]);
            const float* lanes = s->imdctLongLanes[k];
            s0 = s0 + v * _mm_loadu_ps(lanes);
            s1 = s1 + v * _mm_loadu_ps(lanes + 4);
            s2 = s2 + v * _mm_loadu_ps(lanes + 8);
            s3 = s3 + v * _mm_loadu_ps(lanes + 12);
            s4 = s4 + v * _mm_loadu_ps(lanes + 16);
        }
        _mm_storeu_ps(rows, s0);
        _mm_storeu_ps(rows + 4, s1);
        _mm_storeu_ps(rows + 8, s2);
        _mm_storeu_ps(rows + 12, s3);
        _mm_storeu_ps(rows + 16, s4);
    }
    for (int i = 0; i < 9; ++i) {
        const float a = rows[i];
        const float b = rows[9 + i];
#else
    for (int i = 0; i < 9; ++i) {
        float a = 0.0f;
        float b = 0.0f;
        for (int k = 0; k < 18; ++k) {
            a += x[k] * s->imdctLong[i][k];
            b += x[k] * s->imdctLong[18 + i][k];
        }
#endif
        y[i] = a * window[i];
        y[17 - i] = -a * window[17 - i];
        y[18 + i] = b * window[18 + i];
        y[35 - i] = b * window[35 - i];
    }
    for (int t = 0; t < 18; ++t) {
        out[32 * t] = y[t] + overlap[t];
        overlap[t] = y[t + 18];
    }
}

void ShortImdct(const Dmp3State* s, const float* x, float* overlap, float* out)
{
    float z[36] = {};
    const float* window = s->imdctWindow[2];
    for (int w = 0; w < 3; ++w) {
        for (int i = 0; i < 12; ++i) {
            float sum = 0.0f;
            for (int k = 0; k < 6; ++k)
                sum += x[3 * k + w] * s->imdctShort[i][k];
            z[6 + 6 * w + i] += sum * window[i];
        }
    }
    for (int t = 0; t < 18; ++t) {
        out[32 * t] = z[t] + overlap[t];
        overlap[t] = z[t + 18];
    }
}

// One channel's granule into out (18 slots x 32 subbands).
void Transform(Dmp3State* s, int gr, int ch, float* out)
{
    const Dmp3GranuleChannel& g = s->granule[gr][ch];
    const bool shortBlock = g.windowSwitching && g.blockType == 2;
    const int32_t count = std::min(s->sampleCount[gr][ch], s->bandLimit);
    int32_t longCount = count;
    if (shortBlock)
        longCount = g.mixedBlock ? std::min<int32_t>(count, s->longBandEnds[s->mixedLongBands]) : 0;
    const int longSubbands = (longCount + 17) / 18;
    const int allSubbands = (count + 17) / 18;
    const int type = shortBlock ? 0 : g.blockType & 3;
    const float* x = s->spectrum[ch];
    float* overlap = s->overlap[ch];
    int sb = 0;
    for (; sb < longSubbands; ++sb)
        LongImdct(s, x + 18 * sb, s->imdctWindow[type], overlap + 18 * sb, out + sb);
    for (; sb < allSubbands; ++sb)
        ShortImdct(s, x + 18 * sb, overlap + 18 * sb, out + sb);
    const int previous = (s->previousCount[ch] + 17) / 18;
    for (; sb < previous && sb < s->bandLimitSubbands; ++sb) {
        for (int t = 0; t < 18; ++t) {
            out[32 * t + sb] = overlap[18 * sb + t];
            overlap[18 * sb + t] = 0.0f;
        }
    }
    s->previousCount[ch] = 18 * sb;
    for (; sb < s->bandLimitSubbands; ++sb)
        for (int t = 0; t < 18; ++t)
            out[32 * t + sb] = 0.0f;
    for (int b = 1; b < 32; b += 2)
        for (int t = 1; t < 18; t += 2)
            out[32 * t + b] = -out[32 * t + b];
}

void Output(Dmp3State* s, int gr, unsigned char* pcm)
{
    switch (s->transform3) {
    case 0:
        Transform(s, gr, 0, s->output3);
        s->synth3(s, s->output3, pcm, 0);
        Transform(s, gr, 1, s->output3);
        s->synth3(s, s->output3, pcm, 1);
        break;
    case 1:
        Transform(s, gr, 0, s->output3);
        Transform(s, gr, 1, s->mixArea);
        for (int i = 0; i < 18 * 32; ++i)
            s->output3[i] += s->mixArea[i];
        s->synth3(s, s->output3, pcm, 0);
        break;
    case 3:
        Transform(s, gr, 1, s->output3);
        s->synth3(s, s->output3, pcm, 0);
        break;
    default:  // single channel, or the left one only
        Transform(s, gr, 0, s->output3);
        s->synth3(s, s->output3, pcm, 0);
        break;
    }
}

}  // namespace

void Dmp3InitLayer3(Dmp3State* s)
{
    for (int i = 0; i < 262; ++i)
        s->globalGainFactors[i] = float(std::pow(2.0, (i - 156) / 4.0));
    for (int scale = 0; scale < 2; ++scale)
        for (int pre = 0; pre < 4; ++pre)
            for (int sf = 0; sf < 32; ++sf)
                s->scalefacFactors[scale][pre][sf] = float(std::pow(2.0, -0.5 * (1 + scale) * (sf + pre)));
    for (int v = -32; v < 32; ++v)
        s->powerTable[v + 32] = float(v * std::cbrt(double(v < 0 ? -v : v)));
    for (int g = 0; g < 8; ++g)
        s->subblockFactors[g] = float(std::pow(2.0, -2.0 * g));
    for (int i = 0; i < 8; ++i) {
        const double c = kAliasC[i];
        s->aliasCs[i] = float(1.0 / std::sqrt(1.0 + c * c));
        s->aliasCa[i] = float(c / std::sqrt(1.0 + c * c));
    }
    const double root2 = std::sqrt(2.0);
    for (int ms = 0; ms < 2; ++ms) {
        const double f = ms ? root2 : 1.0;
        for (int p = 0; p < 7; ++p) {
            const double t = p * kPi / 12;
            s->intensity1[ms][p][0] = float(f * std::sin(t) / (std::sin(t) + std::cos(t)));
            s->intensity1[ms][p][1] = float(f * std::cos(t) / (std::sin(t) + std::cos(t)));
        }
        s->intensity1[ms][7][0] = 1.0f;
        s->intensity1[ms][7][1] = ms ? 1.0f : 0.0f;
    }
    for (int scale = 0; scale < 2; ++scale) {
        const double io = std::pow(2.0, -(scale + 1) / 4.0);
        for (int ms = 0; ms < 2; ++ms) {
            const double f = ms ? root2 : 1.0;
            for (int p = 0; p < 32; ++p) {
                float* k = s->intensity2[scale][ms][p];
                if (p == 0) {
                    k[0] = k[1] = float(f);
                } else if (p & 1) {
                    k[0] = float(f * std::pow(io, (p + 1) / 2));
                    k[1] = float(f);
                } else {
                    k[0] = float(f);
                    k[1] = float(f * std::pow(io, p / 2));
                }
            }
            s->intensity2[scale][ms][32][0] = 1.0f;
            s->intensity2[scale][ms][32][1] = ms ? 1.0f : 0.0f;
        }
    }
    for (int i = 0; i < 36; ++i)
        for (int k = 0; k < 18; ++k)
            s->imdctLong[i][k] = float(std::cos(kPi / 72 * (2 * i + 1 + 18) * (2 * k + 1)));
    for (int k = 0; k < 18; ++k)
        for (int lane = 0; lane < 20; ++lane)
            s->imdctLongLanes[k][lane] = lane < 9 ? s->imdctLong[lane][k] : lane < 18 ? s->imdctLong[9 + lane][k] : 0.0f;
    for (int i = 0; i < 12; ++i)
        for (int k = 0; k < 6; ++k)
            s->imdctShort[i][k] = float(std::cos(kPi / 24 * (2 * i + 1 + 6) * (2 * k + 1)));
    for (int i = 0; i < 36; ++i) {
        s->imdctWindow[0][i] = float(std::sin((i + 0.5) * kPi / 36));
        float w1;
        if (i < 18)
            w1 = float(std::sin((i + 0.5) * kPi / 36));
        else if (i < 24)
            w1 = 1.0f;
        else if (i < 30)
            w1 = float(std::sin((i - 18 + 0.5) * kPi / 12));
        else
            w1 = 0.0f;
        s->imdctWindow[1][i] = w1;
        float w3;
        if (i < 6)
            w3 = 0.0f;
        else if (i < 12)
            w3 = float(std::sin((i - 6 + 0.5) * kPi / 12));
        else if (i < 18)
            w3 = 1.0f;
        else
            w3 = float(std::sin((i + 0.5) * kPi / 36));
        s->imdctWindow[3][i] = w3;
        s->imdctWindow[2][i] = i < 12 ? float(std::sin((i + 0.5) * kPi / 12)) : 0.0f;
    }
}

int32_t Dmp3SetupLayer3(Dmp3State* s, const Dmp3Header& header)
{
    s->mainStart = 0;
    s->mainEnd = 0;
    s->mixedLongBands = header.version == 1 ? 8 : 6;
    const int32_t rate = s->rate;
    const int32_t d = s->downSampling;
    int32_t subbands = (64 * s->bandwidth + rate / 2) / rate;
    subbands = std::max(0, std::min(subbands, 32 >> d));
    const int32_t spectral = 18 * subbands;
    const int table = RateTable(header);
    for (int i = 0; i < 23; ++i)
        s->longBandEnds[i] = kLongEnds[table][i];
    for (int i = 0; i < 14; ++i)
        s->shortBandEnds[i] = 3 * kShortEnds[table][i];
    for (int i = 0; i < 13; ++i)
        s->shortBandWidths[i] = kShortEnds[table][i + 1] - kShortEnds[table][i];
    // Every version codes all 576 lines, the last band (long band 21, short
    // band 12 of each window) included, though it has no scale factor.
    const int32_t longLimit = s->longBandEnds[22];
    const int32_t shortLimit = s->shortBandEnds[13];
    s->bandLimit = std::min(longLimit, spectral);
    s->longLimit = std::min(longLimit, s->bandLimit);
    s->shortLimit = std::min(shortLimit, s->bandLimit);
    s->bandLimitSubbands = (s->bandLimit + 17) / 18;
    const bool single = header.mode == 3;
    s->channels3 = single ? 1 : 2;
    s->synth3 = kDmp3Synth3[(s->conversion >> 3) & 1][d][s->conversion == 0 && !single ? 1 : 0];
    s->transform3 = single ? 4 : (s->conversion & 3);
    std::memset(s->output3, 0, sizeof s->output3);
    std::memset(s->mixArea, 0, sizeof s->mixArea);
    std::memset(s->spectrum, 0, sizeof s->spectrum);
    std::memset(s->overlap, 0, sizeof s->overlap);
    std::memset(s->huffman, 0, sizeof s->huffman);
    std::memset(s->previousCount, 0, sizeof s->previousCount);
    return 1;
}

int32_t Dmp3DecodeLayer3(Dmp3State* s, Dmp3FrameIo* io, const unsigned char* frame, unsigned char* pcm)
{
    const Dmp3Header& h = io->header;
    const bool version1 = h.version == 1;
    const bool midSide = h.mode == 1 && (h.modeExtension & 2);
    const bool intensity = h.mode == 1 && (h.modeExtension & 1);
    const int channels = s->channels3;
    const int32_t headerBytes = h.crc ? 6 : 4;
    const int32_t sideBytes = version1 ? (channels == 1 ? 17 : 32) : (channels == 1 ? 9 : 17);
    const int32_t frameSize = s->frameSize;
    const int32_t pcmBytes = s->pcmBytesPerFrame;
    if (frameSize < headerBytes + sideBytes) {
        std::memset(pcm, 0, size_t(pcmBytes));
        return 0;
    }
    Dmp3Bits side;
    side.Start(frame + headerBytes, uint32_t(sideBytes));
    s->mainDataBegin = int32_t(side.Get(version1 ? 9 : 8));
    s->privateBits = int32_t(side.Get(version1 ? (channels == 1 ? 5 : 3) : (channels == 1 ? 1 : 2)));
    const int granules = version1 ? 2 : 1;
    if (version1)
        for (int ch = 0; ch < channels; ++ch)
            for (int band = 0; band < 4; ++band)
                s->scfsi[ch][band] = int32_t(side.Get(1));
    for (int gr = 0; gr < granules; ++gr)
        for (int ch = 0; ch < channels; ++ch)
            ReadGranuleChannel(s, &side, &s->granule[gr][ch], version1, midSide);

    // Bit reservoir: keep what later frames may refer back to, then append.
    const int32_t mdb = s->mainDataBegin;
    if (s->mainEnd > 6692) {
        const int32_t keep = std::min(mdb, s->mainEnd);
        std::memmove(s->mainData, s->mainData + s->mainEnd - keep, size_t(keep));
        s->mainEnd = keep;
    }
    const int32_t start = s->mainEnd - mdb;
    const int32_t mainBytes = std::min(frameSize - headerBytes - sideBytes, 8192 - s->mainEnd);
    std::memcpy(s->mainData + s->mainEnd, frame + headerBytes + sideBytes, size_t(mainBytes));
    s->mainEnd += mainBytes;
    s->mainStart = start;
    if (start < 0) {
        // The frame refers back to data this stream never held: one frame of silence.
        std::memset(pcm, 0, size_t(pcmBytes));
        return 0;
    }

    Dmp3Bits bits;
    bits.Start(s->mainData, uint32_t(s->mainEnd));
    uint32_t bitPosition = uint32_t(start) * 8;
    const int granuleBytes = pcmBytes / granules;
    for (int gr = 0; gr < granules; ++gr) {
        for (int ch = 0; ch < channels; ++ch) {
            const Dmp3GranuleChannel& g = s->granule[gr][ch];
            bits.position = bitPosition;
            bitPosition += uint32_t(g.part23Length);
            if (version1)
                ReadScalefactors1(s, &bits, gr, ch);
            else
                ReadScalefactors2(s, &bits, ch, intensity && ch == 1);
            s->sampleCount[gr][ch] = ReadHuffman(s, &bits, g, ch, bitPosition);
        }
        for (int ch = 0; ch < channels; ++ch)
            RequantiseChannel(s, gr, ch);
        if (channels == 2)
            Stereo(s, gr, midSide, intensity, version1);
        for (int ch = 0; ch < channels; ++ch)
            AliasReduce(s, gr, ch);
        Output(s, gr, pcm + gr * granuleBytes);
    }
    return 1;
}
