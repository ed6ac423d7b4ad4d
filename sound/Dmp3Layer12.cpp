// MPEG audio Layers I and II: allocations, scale factors and samples of one
// frame into the subband sample buffer, then the synthesis of its slots.
// Scale factor and dequantisation are folded into one multiplier per entry
// and part; entries above the decoded-subband limit stay zero.
#include "sound/Dmp3.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Stereo bound in channel-subband entries, by mode x 4 + mode extension.
const uint8_t kBound[16] = {64, 64, 64, 64, 8, 16, 24, 32, 64, 64, 64, 64, 32, 32, 32, 32};

// Layer II allocation tables: subbands per group (field widths 4, 4, 3, 2)
// and the class of each allocation code per group. 0-3: Tables 3-B.2a-d of
// MPEG-1, 4: Table B.1 of the lower sampling rates.
struct AllocationTable {
    // Subbands in each of four groups, whose allocation fields are 4, 4, 3 and 2 bits wide.
    uint8_t groups[4];
    // Maps each allocation code of a group to a class: 0 means no samples, and 1 to 17 index
    // kSteps and kClassBits.
    uint8_t classes[4][16];
};
const uint8_t kWidths[4] = {4, 4, 3, 2};
// For example, table 0 covers 3 + 8 + 12 + 4 = 27 subbands and table 4 covers 30. Tables 2 and 3
// use only groups 0 and 2.
const AllocationTable kTables[5] = {
    {{3, 8, 12, 4},
     {{0, 1, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17},
      {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 17},
      {0, 1, 2, 3, 4, 5, 6, 17},
      {0, 1, 2, 17}}},
    {{3, 8, 12, 7},
     {{0, 1, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17},
      {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 17},
      {0, 1, 2, 3, 4, 5, 6, 17},
      {0, 1, 2, 17}}},
    {{2, 0, 6, 0}, {{0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, {}, {0, 1, 2, 4, 5, 6, 7, 8}, {}}},
    {{2, 0, 10, 0}, {{0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, {}, {0, 1, 2, 4, 5, 6, 7, 8}, {}}},
    {{4, 0, 7, 19}, {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {}, {0, 1, 2, 4, 5, 6, 7, 8}, {0, 1, 2, 4}}},
};

// MPEG-1 table choice by [single channel][rate index][bitrate index]; -1: not allowed.
const int8_t kChoice[2][3][16] = {
    {{1, -1, -1, -1, 2, -1, 2, 0, 0, 0, 1, 1, 1, 1, 1, -1},
     {0, -1, -1, -1, 2, -1, 2, 0, 0, 0, 0, 0, 0, 0, 0, -1},
     {1, -1, -1, -1, 3, -1, 3, 0, 0, 0, 1, 1, 1, 1, 1, -1}},
    {{1, 2, 2, 0, 0, 0, 1, 1, 1, 1, 1, -1, -1, -1, -1, -1},
     {0, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, -1, -1, -1, -1, -1},
     {1, 3, 3, 0, 0, 0, 1, 1, 1, 1, 1, -1, -1, -1, -1, -1}},
};

// Class 1 to 17: steps 3, 5, 7, 9, 15, 31, ..., 65535.
const int32_t kSteps[18] = {0, 3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767, 65535};
// Bits of one sample (ungrouped) or of one group of three (classes 1, 2, 4).
const uint8_t kClassBits[18] = {0, 5, 7, 3, 10, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Subbands decoded per channel: those below the bandwidth limit, all of the
// output's subbands (32 at full rate) at most.
int32_t SubbandLimit(const Dmp3State* s, int32_t perChannel)
{
    // Rounds 64 × bandwidth / rate to the nearest subband. For example, rate 44100 with bandwidth
    // 24000 gives (22050 + 1536000) / 44100 = 35, which the cap cuts to 32, or to 16 at half rate.
    int32_t limit = (s->rate / 2 + 64 * s->bandwidth) / s->rate;
    int32_t cap = 32 >> s->downSampling;
    return std::max(0, std::min({limit, cap, perChannel}));
}

void SelectSynthesis(Dmp3State* s, bool single)
{
    // Single channel, else the entry after it moved on by the conversion code.
    const int variant = single ? 0 : std::min(1 + (s->conversion & 3), 1);
    s->synth12 = kDmp3Synth12[(s->conversion >> 3) & 1][s->downSampling][variant];
}

// Synthesises all slots of 64 entries each (12 for Layer I, 36 for Layer II) and always reports
// success.
int32_t Finish(Dmp3State* s, int32_t slots, unsigned char* pcm)
{
    s->synth12(s, s->sampleArea, pcm, slots);
    return 1;
}

}  // namespace

void Dmp3InitLayer12(Dmp3State* s)
{
    for (int k = 1; k < 16; ++k)
        s->layer1Factors[k] = float(2.0 / ((1 << (k + 1)) - 1));
    for (int c = 1; c < 18; ++c)
        s->layer2Factors[c] = float(2.0 / kSteps[c]);
    // Scale factor index i gives 65536 × 2^(-i/3), so index 3 gives 32768.
    for (int i = 0; i < 64; ++i)
        s->scaleTable[i] = float(65536.0 * std::pow(2.0, -i / 3.0));
    for (int k = 0; k < 32; ++k)
        for (int j = 0, v = k; j < 3; ++j, v /= 3)
            s->group3[k][j] = int8_t(v % 3 - 1);
    for (int k = 0; k < 128; ++k)
        for (int j = 0, v = k; j < 3; ++j, v /= 5)
            s->group5[k][j] = int8_t(v % 5 - 2);
    for (int k = 0; k < 1024; ++k)
        for (int j = 0, v = k; j < 3; ++j, v /= 9)
            s->group9[k][j] = int8_t(v % 9 - 4);
}

int32_t Dmp3SetupLayer1(Dmp3State* s, const Dmp3Header& header)
{
    const bool single = header.mode == 3;
    s->channels12 = single ? 1 : 2;
    s->entriesPerSlot = single ? 32 : 64;
    // The limit counts interleaved channel entries. For example, stereo with 32 subbands gives 64.
    s->subbandLimit = SubbandLimit(s, 32) * s->channels12;
    SelectSynthesis(s, single);
    // Entries at or above the limit are never written while decoding, so zeroing once here keeps
    // them silent in every frame.
    std::memset(s->samples12, 0, sizeof s->samples12);
    s->layer12Ready = 1;
    return 1;
}

int32_t Dmp3SetupLayer2(Dmp3State* s, const Dmp3Header& header)
{
    const bool single = header.mode == 3;
    s->channels12 = single ? 1 : 2;
    SelectSynthesis(s, single);
    std::memset(s->samples12, 0, sizeof s->samples12);
    const int table = header.version == 1 ? kChoice[single][header.rateIndex][header.bitrateIndex] : 4;
    // The flag is cleared before the table choice, so a refused stream is marked not ready and
    // keeps its earlier layer2Table.
    s->layer12Ready = 0;
    if (table < 0)
        return 0;  // a combination the standard does not allow: its frames stay silent
    s->layer2Table = table;
    int subbands = 0;
    for (int g = 0; g < 4; ++g)
        subbands += kTables[table].groups[g];
    // For example, table 0 in stereo gives 27 × 2 = 54 entries per slot.
    s->entriesPerSlot = subbands * s->channels12;
    s->subbandLimit = SubbandLimit(s, subbands) * s->channels12;
    s->layer12Ready = 1;
    return 1;
}

int32_t Dmp3DecodeLayer1(Dmp3State* s, Dmp3FrameIo* io, const unsigned char* frame, unsigned char* pcm)
{
    const Dmp3Header& h = io->header;
    const int32_t headerBytes = h.crc ? 6 : 4;
    Dmp3Bits b;
    // Reads are bounded by the frame after the header and check word, and past that end they give
    // zero bits. frameSize is set by Dmp3DecodeFrame before this runs.
    b.Start(frame + headerBytes, uint32_t(std::max(0, s->frameSize - headerBytes)));
    const int channels = s->channels12;
    const int bound = channels == 2 ? kBound[h.mode * 4 + h.modeExtension] : 32;
    // Entries interleave the channels per subband, so odd entries are the second channel. The
    // bound is counted in entries.
    for (int e = 0; e < 32 * channels; ++e) {
        if (channels == 2 && e >= bound && (e & 1))
            s->allocation[e] = s->allocation[e - 1];  // one field serves both channels
        else
            s->allocation[e] = uint8_t(b.Get(4));
    }
    float* m = s->layer1Multipliers;
    // Scale factors are read only for entries with an allocation, in entry order, and each one's
    // multiplier goes into part 0.
    for (int e = 0; e < 32 * channels; ++e)
        if (s->allocation[e])
            m[3 * e] = s->scaleTable[b.Get(6)] * s->layer1Factors[s->allocation[e]];
    float* out = s->sampleArea;
    const int limit = s->subbandLimit;
    for (int slot = 0; slot < 12; ++slot) {
        float* row = out + 64 * slot;
        int32_t code = 0;
        for (int e = 0; e < 32 * channels; ++e) {
            const int a = s->allocation[e];
            float value = 0.0f;
            if (a) {
                const bool shared = channels == 2 && e >= bound && (e & 1);
                // A shared entry keeps the code just read for its even partner but applies its own
                // channel's multiplier.
                if (!shared)
                    code = int32_t(b.Get(a + 1));
                // For example, allocation 2 reads 3 bits, and code 5 gives (5 − 3) × multiplier.
                value = float(code - ((1 << a) - 1)) * m[3 * e];
            }
            // Entries at or above the limit are still read, to keep the bit position, but are
            // dropped.
            if (e < limit)
                row[e] = value;
        }
    }
    return Finish(s, 12, pcm);
}

int32_t Dmp3DecodeLayer2(Dmp3State* s, Dmp3FrameIo* io, const unsigned char* frame, unsigned char* pcm)
{
    // Synthesis still runs on the samples zeroed at set-up, so the frame yields silence of the
    // full length.
    if (!s->layer12Ready)
        return Finish(s, 36, pcm);  // samples stay zero
    const Dmp3Header& h = io->header;
    const int32_t headerBytes = h.crc ? 6 : 4;
    Dmp3Bits b;
    b.Start(frame + headerBytes, uint32_t(std::max(0, s->frameSize - headerBytes)));
    const AllocationTable& table = kTables[s->layer2Table];
    const int channels = s->channels12;
    const int entries = s->entriesPerSlot;
    const int bound = channels == 2 ? kBound[h.mode * 4 + h.modeExtension] : 64;
    {
        int e = 0;
        // Allocation fields are read in group order with each group's width. Above the bound, the
        // second channel reuses the first channel's class.
        for (int g = 0; g < 4; ++g)
            for (int k = 0; k < table.groups[g]; ++k)
                for (int c = 0; c < channels; ++c, ++e) {
                    if (channels == 2 && e >= bound && c == 1)
                        s->allocation[e] = s->allocation[e - 1];
                    else
                        s->allocation[e] = table.classes[g][b.Get(kWidths[g])];
                }
    }
    uint8_t select[64];
    // All 2-bit selector fields come before any scale factor.
    for (int e = 0; e < entries; ++e)
        select[e] = s->allocation[e] ? uint8_t(b.Get(2)) : 0;
    for (int e = 0; e < entries; ++e) {
        const int c = s->allocation[e];
        if (!c)
            continue;
        int index[3];
        // Selector 0 reads three factors, 1 shares the first between parts 0 and 1, 2 uses one
        // factor for all parts, and 3 shares the second between parts 1 and 2.
        switch (select[e]) {
        case 0:
            index[0] = int(b.Get(6));
            index[1] = int(b.Get(6));
            index[2] = int(b.Get(6));
            break;
        case 1:
            index[0] = index[1] = int(b.Get(6));
            index[2] = int(b.Get(6));
            break;
        case 2:
            index[0] = index[1] = index[2] = int(b.Get(6));
            break;
        default:
            index[0] = int(b.Get(6));
            index[1] = index[2] = int(b.Get(6));
            break;
        }
        for (int part = 0; part < 3; ++part)
            s->multipliers[e][part] = s->scaleTable[index[part]] * s->layer2Factors[c];
    }
    float* out = s->sampleArea;
    const int limit = s->subbandLimit;
    // Each of the 12 granules holds three samples per entry written to three rows of 64. Granules
    // 0 to 3 use part 0, 4 to 7 part 1, and 8 to 11 part 2.
    for (int granule = 0; granule < 12; ++granule) {
        const int part = granule / 4;
        float* rows = out + 64 * 3 * granule;
        // v survives from entry to entry, so a shared odd entry reuses its even partner's values.
        int32_t v[3] = {};
        for (int e = 0; e < entries; ++e) {
            const int c = s->allocation[e];
            float values[3] = {0.0f, 0.0f, 0.0f};
            if (c) {
                const bool shared = channels == 2 && e >= bound && (e & 1);
                if (!shared) {
                    // Classes 1, 2 and 4 pack three samples into one code of 5, 7 or 10 bits. The
                    // masks keep the index inside each table.
                    if (c == 1 || c == 2 || c == 4) {
                        const uint32_t code = b.Get(kClassBits[c]);
                        const int8_t* g = c == 1 ? s->group3[code & 31] : c == 2 ? s->group5[code & 127] : s->group9[code & 1023];
                        v[0] = g[0];
                        v[1] = g[1];
                        v[2] = g[2];
                    } else {
                        const int n = kClassBits[c];
                        // For example, class 5 reads 4 bits with half 7, so code 10 gives 3.
                        const int32_t half = (1 << (n - 1)) - 1;
                        for (int k = 0; k < 3; ++k)
                            v[k] = int32_t(b.Get(n)) - half;
                    }
                }
                const float m = s->multipliers[e][part];
                for (int k = 0; k < 3; ++k)
                    values[k] = float(v[k]) * m;
            }
            // As in Layer I, entries at or above the limit are read but not stored.
            if (e < limit)
                for (int k = 0; k < 3; ++k)
                    rows[64 * k + e] = values[k];
        }
    }
    return Finish(s, 36, pcm);
}
