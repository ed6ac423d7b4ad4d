// Host build of the MPEG audio decoder core, for the sanitizers: decodes
// fixtures, and decodes damaged copies of them from a fixed seed, with no
// platform code. Usage:
//   Dmp3HostCheck decode <in.mp3> <out.raw>   16-bit PCM of every frame
//   Dmp3HostCheck mutate <seed> <rounds> <file>...
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sound/Dmp3.h"

namespace {

// Returns the file's whole contents, read in 64 KiB blocks, or an empty vector when the file
// cannot be opened.
std::vector<unsigned char> Load(const char* name)
{
    std::vector<unsigned char> bytes;
    FILE* f = std::fopen(name, "rb");
    if (!f)
        return bytes;
    unsigned char block[65536];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0)
        bytes.insert(bytes.end(), block, block + n);
    std::fclose(f);
    return bytes;
}

// Decodes every frame from the first sync; returns the PCM.
std::vector<unsigned char> DecodeAll(const std::vector<unsigned char>& file)
{
    std::vector<unsigned char> pcm;
    size_t start = 0;
    // Skips ahead to the first MPEG frame sync: a 0xFF byte followed by a byte whose top three
    // bits are set. If none is found, start stops one byte short of the end.
    while (start + 1 < file.size() && !(file[start] == 0xFF && (file[start + 1] & 0xE0) == 0xE0))
        ++start;
    if (file.size() - start < 156)
        return pcm;
    // The state is placed in a byte buffer and zeroed. Its internal pointers are then aimed at its
    // own arrays before Dmp3Init runs.
    std::vector<unsigned char> block(sizeof(Dmp3State));
    Dmp3State* state = reinterpret_cast<Dmp3State*>(block.data());
    std::memset(static_cast<void*>(state), 0, sizeof *state);
    state->sampleArea = state->samples12;
    state->layer1Multipliers = &state->multipliers[0][0];
    Dmp3Init(state);
    Dmp3FrameInfo info;
    // The first frame's header supplies the rate and the PCM size per frame. The rate is set as
    // the bandwidth before Dmp3Open is called.
    if (!Dmp3ReadFrameInfo(state, file.data() + start, &info, 0))
        return pcm;
    state->bandwidth = info.rate;
    if (!Dmp3Open(state, file.data() + start, int32_t(file.size() - start)))
        return pcm;
    std::vector<unsigned char> frame(size_t(info.pcmBytesPerFrame));
    size_t at = start;
    while (at < file.size()) {
        Dmp3FrameIo io = {};
        io.input = file.data() + at;
        io.inputBytes = int32_t(file.size() - at);
        io.output = frame.data();
        // On return, the decoder leaves in io.inputBytes the number of bytes it consumed, and that
        // count advances the read position. The first failed frame ends decoding and keeps the PCM
        // decoded so far.
        if (!Dmp3DecodeFrame(state, &io))
            break;
        pcm.insert(pcm.end(), frame.begin(), frame.end());
        at += size_t(io.inputBytes);
    }
    return pcm;
}

uint32_t g_seed = 1;
uint32_t Next()
{
    // A linear congruential step modulo 2^32. Only the top 24 bits are returned, because the low
    // bits of such a generator repeat with short periods.
    g_seed = g_seed * 1664525u + 1013904223u;
    return g_seed >> 8;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "decode") == 0) {
        std::vector<unsigned char> pcm = DecodeAll(Load(argv[2]));
        FILE* f = std::fopen(argv[3], "wb");
        if (!f)
            return 1;
        std::fwrite(pcm.data(), 1, pcm.size(), f);
        std::fclose(f);
        // The exit status is 1 when no PCM was decoded, even though the output file has still been
        // written.
        return pcm.empty() ? 1 : 0;
    }
    if (argc >= 5 && std::strcmp(argv[1], "mutate") == 0) {
        g_seed = uint32_t(std::strtoul(argv[2], nullptr, 10));
        const int rounds = std::atoi(argv[3]);
        for (int i = 4; i < argc; ++i) {
            const std::vector<unsigned char> original = Load(argv[i]);
            if (original.empty()) {
                std::fprintf(stderr, "cannot read %s\n", argv[i]);
                return 1;
            }
            for (int round = 0; round < rounds; ++round) {
                std::vector<unsigned char> copy = original;
                // Each round applies between 1 and 16 changes to a fresh copy of the original.
                const int changes = 1 + int(Next() % 16);
                for (int k = 0; k < changes; ++k) {
                    const size_t at = Next() % copy.size();
                    switch (Next() % 3) {
                    // A change flips one bit, overwrites one byte, or truncates the file at a
                    // random point. Truncation keeps at least one byte, so later changes still
                    // have a position to use, and they draw positions from the shorter size.
                    case 0: copy[at] ^= uint8_t(1u << (Next() % 8)); break;
                    case 1: copy[at] = uint8_t(Next()); break;
                    default: copy.resize(at > 0 ? at : 1); break;
                    }
                }
                // The decoded PCM is discarded; a round only checks that decoding the damaged copy
                // finishes.
                DecodeAll(copy);
            }
        }
        std::printf("mutation run done\n");
        return 0;
    }
    std::fprintf(stderr, "usage: Dmp3HostCheck decode <in> <out> | mutate <seed> <rounds> <file>...\n");
    return 2;
}
