#pragma once
// Tones as sound files built in memory: PCM WAVE bytes, and Ogg Vorbis bytes
// encoded with vorbisenc. Channel 0 and channel 1 play different tones, so
// channel order and sample positions show in decoded output. The encoder is
// deterministic: the same tone gives the same bytes on every run.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace qvtest {

using Bytes = std::vector<uint8_t>;

struct Tone {
    int rate = 22050;                       // samples per second
    int channels = 1;                       // 1 or 2
    int samples = 22050;                    // per channel
    float frequency[2] = {440.0f, 660.0f};  // Hz, per channel
    float amplitude[2] = {0.5f, 0.25f};     // of full scale, per channel
};

// Sample i of `channel`, from -1 to 1.
float ToneSample(const Tone& tone, int channel, int i);

// A RIFF WAVE file of a "fmt " chunk (16 bytes, PCM) and a "data" chunk of
// 8-bit (unsigned) or 16-bit (signed) samples, channels interleaved.
Bytes PcmWaveTone(const Tone& tone, int bits = 16);

// Ogg Vorbis at the given VBR quality (-0.1 to 1). `editSetup`, when set, may
// change the setup header packet before it is paged, so a damaged setup still
// sits in pages with valid checksums.
using PacketEdit = std::function<void(Bytes& packet)>;
Bytes OggVorbisTone(const Tone& tone, float quality = 0.4f, const PacketEdit& editSetup = nullptr);

// One Ogg page: where it starts, its header (27 bytes and the lacing table)
// and its body.
struct OggPage {
    size_t at;
    size_t headerBytes;
    size_t bodyBytes;
};

// The pages of a stream in order; stops at the first byte that starts no whole page.
std::vector<OggPage> OggPagesOf(const Bytes& ogg);

// Recomputes the checksum of the page that starts at `at`, as its bytes now
// stand (a test may have changed its lacing table too); false when no whole
// page starts there.
bool FixOggChecksum(Bytes& ogg, size_t at);

}  // namespace qvtest
