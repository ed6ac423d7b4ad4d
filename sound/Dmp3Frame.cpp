// MPEG audio frame level: headers, frame sizes, Xing and VBRI blocks, and the
// entry points that open a stream and decode it frame by frame.
#include "sound/Dmp3.h"

#include <cstring>

namespace {

// kbit/s by [version 1 or 2/3][layer - 1][bitrate index].
const int16_t kBitrates[2][3][16] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}},
};
// Rows are version minus 1 (MPEG-1, MPEG-2, MPEG-2.5) and columns the rate index. For example,
// version 3 with rate index 2 gives 8000 Hz.
const int32_t kRates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};

// Reads four bytes as one big-endian word, with the first byte most significant.
uint32_t Be32(const unsigned char* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Row 0 serves MPEG-1, and row 1 is shared by MPEG-2 and MPEG-2.5. Indexes 0 and 15 give 0. For
// example, MPEG-1 Layer III with index 9 gives 128 × 1000 = 128000.
int32_t BitrateOf(const Dmp3Header& header, int index)
{
    return kBitrates[header.version == 1 ? 0 : 1][header.layer - 1][index] * 1000;
}

int32_t SamplesPerFrame(const Dmp3Header& header)
{
    if (header.layer == 1)
        return 384;
    if (header.layer == 2 || header.version == 1)
        return 1152;
    return 576;
}

// Records the code only when a state is given, and always returns 0 so callers can return its
// result directly.
int32_t Fail(Dmp3State* state, int32_t code)
{
    if (state)
        state->error = code;
    return 0;
}

}  // namespace

int32_t Dmp3Bitrate(const Dmp3Header& header) { return BitrateOf(header, header.bitrateIndex); }

// Needs version 1 to 3 and rate index below 3, which Dmp3ParseHeader guarantees when it succeeds.
int32_t Dmp3Rate(const Dmp3Header& header) { return kRates[header.version - 1][header.rateIndex]; }

int32_t Dmp3FrameBytes(const Dmp3Header& header, int32_t bitrate, int32_t rate, int32_t padding)
{
    if (header.layer == 1)
        return (12 * bitrate / rate + padding) * 4;
    if (header.layer == 2 || header.version == 1)
        return 144 * bitrate / rate + padding;
    return (144 * bitrate / rate) / 2 + padding;
}

// Reads four bytes at b. Every field is filled before the sync test, so a failed header still
// holds the raw fields with version 0.
int32_t Dmp3ParseHeader(Dmp3Header* header, const unsigned char* b, Dmp3State* state)
{
    header->version = 0;
    // The two layer bits 3, 2, 1 become layers 1, 2, 3. Bits 0 become 4, which is refused below.
    header->layer = 4 - (b[1] >> 1 & 3);
    // A clear protection bit means a 16-bit check word follows the header.
    header->crc = 1 - (b[1] & 1);
    header->bitrateIndex = b[2] >> 4;
    header->rateIndex = b[2] >> 2 & 3;
    header->padding = b[2] >> 1 & 1;
    header->privateBit = b[2] & 1;
    header->mode = b[3] >> 6;
    header->modeExtension = b[3] >> 4 & 3;
    header->copyright = b[3] >> 3 & 1;
    header->original = b[3] >> 2 & 1;
    header->emphasis = b[3] & 3;
    // Sync needs the first eleven bits set.
    if (b[0] != 0xFF || (b[1] & 0xE0) != 0xE0)
        return Fail(state, 3);
    // With bit 0x10 clear, the version is 3 whatever bit 0x08 holds.
    if (b[1] & 0x10)
        header->version = (b[1] & 0x08) ? 1 : 2;
    else
        header->version = 3;
    // Refuses a reserved rate, index 0 (free format), index 15 and layer bits 0, all with code 4.
    if (header->rateIndex >= 3 || header->bitrateIndex == 0 || header->bitrateIndex == 15 || header->layer == 4)
        return Fail(state, 4);
    return 1;
}

int32_t Dmp3ReadFrameInfo(Dmp3State* state, const unsigned char* bytes, Dmp3FrameInfo* info, int32_t store)
{
    // Zeroing leaves the counts and frame size at 0 when no tag is found.
    std::memset(info, 0, sizeof *info);
    Dmp3Header& header = info->header;
    if (!Dmp3ParseHeader(&header, bytes, state))
        return 0;
    const bool single = header.mode == 3;
    // The tag follows the side information. Encoders differ on a protected
    // frame: some leave room for the check word, some write the tag where an
    // unprotected frame holds it. A VBRI block may also stand at its own
    // fixed place, 32 bytes after the header.
    int32_t side = 0;
    // Side information is 17 or 32 bytes for MPEG-1 and 9 or 17 for the lower versions, single
    // channel first. For example, unprotected MPEG-1 stereo gives places 36, 38 and 36.
    if (header.layer == 3)
        side = header.version == 1 ? (single ? 17 : 32) : (single ? 9 : 17);
    const int32_t places[3] = {(header.crc ? 6 : 4) + side, (header.crc ? 4 : 6) + side, 36};
    const int32_t rate = Dmp3Rate(header);
    const int32_t bitrate = Dmp3Bitrate(header);
    bool variable = false;
    // A Xing tag is looked for only at the first two places and VBRI at all three. The first match
    // ends the scan.
    for (int32_t k = 0; k < 3; ++k) {
        const unsigned char* p = bytes + places[k];
        if (k < 2 && std::memcmp(p, "Xing", 4) == 0) {
            const uint32_t flags = Be32(p + 4);
            if (!(flags & 3))
                return Fail(state, 4);
            // A block without the frame count flag gives no count (0): the
            // word after the flags is then something else.
            info->frameCount = (flags & 1) ? int32_t(Be32(p + 8)) : 0;
            info->byteCount = int32_t(Be32(p + 12));
            variable = true;
            break;
        }
        if (std::memcmp(p, "VBRI", 4) == 0) {
            // In a VBRI block the byte count lies 10 bytes after the tag and the frame count 14
            // bytes after it.
            info->byteCount = int32_t(Be32(p + 10));
            info->frameCount = int32_t(Be32(p + 14));
            variable = true;
            break;
        }
    }
    const int32_t slot = header.layer == 1 ? 4 : 1;
    if (variable) {
        // With a tag the frame range spans bitrate indexes 1 to 14. For example, MPEG-1 Layer III
        // at 44100 gives 104 bytes smallest and 1044 + 1 = 1045 bytes largest.
        info->frameSize = Dmp3FrameBytes(header, bitrate, rate, header.padding);
        info->smallestFrame = Dmp3FrameBytes(header, BitrateOf(header, 1), rate, 0);
        info->largestFrame = Dmp3FrameBytes(header, BitrateOf(header, 14), rate, 0) + slot;
    } else {
        info->smallestFrame = Dmp3FrameBytes(header, bitrate, rate, 0);
        info->largestFrame = info->smallestFrame + slot;
    }
    // A null state means full rate and no conversion.
    const int32_t down = state ? state->downSampling : 0;
    const int32_t conversion = state ? state->conversion : 0;
    const int32_t samples = SamplesPerFrame(header) >> down;
    // Any channel conversion code yields one output channel. For example, 1152 samples × 2
    // channels × 2 bytes gives 4608 PCM bytes per frame.
    info->channels = (single || (conversion & 3)) ? 1 : 2;
    info->bits = (conversion & 8) ? 8 : 16;
    info->pcmBytesPerFrame = samples * info->channels * (info->bits / 8);
    // The state keeps the stream's full rate, which later frame sizes and the subband limit use.
    // The reported rate below is divided by the down-sampling.
    if (store && state) {
        state->rate = rate;
        state->pcmBytesPerFrame = info->pcmBytesPerFrame;
    }
    info->rate = rate >> down;
    info->bitrate = variable ? 0 : bitrate;
    return 1;
}

void Dmp3Init(Dmp3State* state)
{
    // The parameters are set before the table builders run, since those may read them.
    state->downSampling = 0;
    state->conversion = 0;
    state->bandwidth = 24000;
    Dmp3InitLayer12(state);
    Dmp3InitLayer3(state);
    Dmp3InitSynthesis(state);
}

int32_t Dmp3Open(Dmp3State* state, const unsigned char* input, int32_t bytes)
{
    // With fewer than 156 bytes the call fails with code 5 before any header is read.
    if (bytes < 156)
        return Fail(state, 5);
    Dmp3FrameInfo info;
    // Storing here writes state->rate and pcmBytesPerFrame even when a check below then refuses
    // the parameters.
    if (!Dmp3ReadFrameInfo(state, input, &info, 1))
        return 0;
    const Dmp3Header& header = info.header;
    // Parameter sets whose output is not settled: 8-bit two-channel Layer III
    // and channel conversions on two-channel Layers I and II.
    const bool single = header.mode == 3;
    if (!single && header.layer == 3 && (state->conversion & 8))
        return Fail(state, 4);
    if (!single && header.layer != 3 && (state->conversion & 3))
        return Fail(state, 4);
    if (state->downSampling < 0 || state->downSampling > 2)
        return Fail(state, 4);
    // Synthesis history is cleared so a new stream starts without leftover samples from an earlier
    // one.
    Dmp3ClearSynthesis(state);
    state->openVersion = header.version;
    state->openLayer = header.layer;
    state->openRateIndex = header.rateIndex;
    state->openSingle = single;
    // The set-up results are not checked. A refused Layer II set-up still opens the stream, and
    // its frames decode to silence through layer12Ready.
    if (header.layer == 3) {
        Dmp3SetupLayer3(state, header);
        state->decode = Dmp3DecodeLayer3;
    } else if (header.layer == 2) {
        Dmp3SetupLayer2(state, header);
        state->decode = Dmp3DecodeLayer2;
    } else {
        Dmp3SetupLayer1(state, header);
        state->decode = Dmp3DecodeLayer1;
    }
    return 1;
}

int32_t Dmp3DecodeFrame(Dmp3State* state, Dmp3FrameIo* io)
{
    // At least five bytes are needed, because the header read takes four.
    if (io->inputBytes <= 4)
        return Fail(state, 5);
    if (!state->decode)
        return Fail(state, 4);  // never opened
    if (!Dmp3ParseHeader(&io->header, io->input, state))
        return 0;
    const Dmp3Header& header = io->header;
    // Every frame keeps the first frame's format: the buffers and tables were
    // set up for it.
    if (header.version != state->openVersion || header.layer != state->openLayer ||
        header.rateIndex != state->openRateIndex || (header.mode == 3) != (state->openSingle != 0))
        return Fail(state, 4);
    io->bitrate = Dmp3Bitrate(header);
    // Uses the rate stored at open. That rate matches here, because the rate index must equal the
    // first frame's.
    state->frameSize = Dmp3FrameBytes(header, io->bitrate, state->rate, header.padding);
    if (io->inputBytes < state->frameSize)
        return Fail(state, 5);
    // The decoder's return value is dropped. The sizes reported are the frame's byte length and
    // the fixed PCM size set at open, so the caller advances its input by inputBytes.
    state->decode(state, io, io->input, io->output);
    io->inputBytes = state->frameSize;
    io->outputBytes = state->pcmBytesPerFrame;
    return 1;
}
