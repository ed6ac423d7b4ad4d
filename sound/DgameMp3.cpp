// MPEG audio files as sound sources: locating the frames, the stream format
// and size from the first frame, and frame-by-frame decoding.
#include "sound/DWave.h"

#include <algorithm>
#include <cstring>

namespace zolt {

DgameMp3::~DgameMp3()
{
    ClearFormat();
    m_state.Reset();
}

void DgameMp3::ClearFormat()
{
    m_format = WAVEFORMATEX{};
    m_pcmSize = 0;
    m_largestFrame = 0;
    m_pcmBytesPerFrame = 0;
    m_flags = 0;
}

namespace {

// Reads n bytes at an offset of the file; false unless all of them come.
bool ReadAt(DFile& file, int32_t offset, unsigned char* bytes, int32_t n)
{
    return file.Seek(offset, DFile::kBegin) && file.Read(bytes, n) == n;
}

// A frame header that the decoder would take up after `first`: valid, and of
// the first frame's version, layer, sampling rate and channel layout.
bool Continues(const Dmp3Header& first, const unsigned char* bytes, Dmp3Header* header)
{
    return Dmp3ParseHeader(header, bytes, nullptr) && header->version == first.version &&
           header->layer == first.layer && header->rateIndex == first.rateIndex &&
           (header->mode == 3) == (first.mode == 3);
}

int32_t FrameBytes(const Dmp3Header& header)
{
    return Dmp3FrameBytes(header, Dmp3Bitrate(header), Dmp3Rate(header), header.padding);
}

// A sync at `at` that starts a real frame: a valid header whose frame is
// followed by a header of the same stream or ends at `end`. Used where the
// bytes before the frames cannot be trusted to hold no sync pattern.
bool FrameConfirmed(DFile& file, int32_t at, int32_t end)
{
    unsigned char bytes[4];
    Dmp3Header first;
    if (!ReadAt(file, at, bytes, 4) || !Dmp3ParseHeader(&first, bytes, nullptr))
        return false;
    const int64_t next = int64_t(at) + FrameBytes(first);
    if (next == end)
        return true;
    Dmp3Header header;
    return next + 4 <= end && ReadAt(file, int32_t(next), bytes, 4) && Continues(first, bytes, &header);
}

// The end of the ID3v2 blocks that begin at `at` (several may follow one
// another): `at` itself when there is none. A block whose declared size is
// not a syncsafe number or runs past `end` sets *damaged and ends after its
// 10-byte header: its real end is not known.
int32_t SkipId3v2(DFile& file, int32_t at, int32_t end, bool* damaged)
{
    *damaged = false;
    unsigned char h[10];
    while (int64_t(at) + 10 <= end && ReadAt(file, at, h, 10) && std::memcmp(h, "ID3", 3) == 0 && h[3] != 0xFF &&
           h[4] != 0xFF) {
        if ((h[6] | h[7] | h[8] | h[9]) & 0x80) {
            *damaged = true;
            return at + 10;
        }
        const int64_t size = int64_t(h[6]) << 21 | int64_t(h[7]) << 14 | int64_t(h[8]) << 7 | h[9];
        const int64_t after = int64_t(at) + 10 + size + ((h[5] & 0x10) ? 10 : 0);  // footer present
        if (after > end) {
            *damaged = true;
            return at + 10;
        }
        at = int32_t(after);
    }
    return at;
}

}  // namespace

bool DgameMp3::Locate(DFile& source, DFile& window)
{
    // A view of the caller's file that reports failures as results, whatever
    // the caller's throw flag says.
    DFile file;
    if (!file.OpenRange(0, -1, source))
        return false;
    file.SetThrow(false);
    const int32_t size = file.GetSize();
    if (size < 0)
        return false;
    int32_t tag = 0;
    if (size >= 128) {
        unsigned char bytes[3];
        if (!file.Seek(size - 128, DFile::kBegin) || file.Read(bytes, 3) != 3)
            return false;
        if (std::memcmp(bytes, "TAG", 3) == 0)
            tag = 128;
    }
    const int32_t end = size - tag;
    // A leading ID3v2 block is skipped by its size: its text may hold sync
    // patterns (UTF-16 text begins with FF FE). After a damaged one, the
    // frames are searched for right behind its header, and only a sync that
    // the next frame confirms counts.
    bool damaged = false;
    const int32_t first = SkipId3v2(file, 0, end, &damaged);
    // Blocks follow one another without overlap: a frame that starts in the
    // last three bytes of a block is missed and the next one is found.
    unsigned char block[1024];
    for (int32_t offset = first;; ) {
        if (!file.Seek(offset, DFile::kBegin))
            return false;
        const int32_t r = file.Read(block, int32_t(sizeof block));
        if (r <= 0)
            return false;
        for (int32_t i = 0; i + 3 < r; ++i) {
            if (block[i] == 0xFF && (block[i + 1] & 0xE0) == 0xE0) {
                const int32_t start = offset + i;
                if (damaged && !FrameConfirmed(file, start, end))
                    continue;
                if (start >= end)
                    return false;
                return window.OpenRange(start, end - start, file);
            }
        }
        offset += r;
    }
}

bool DgameMp3::CreateDecoder()
{
    if (m_state.Get())
        return false;
    m_state.Create(1);
    Dmp3State* state = m_state.Get();
    std::memset(static_cast<void*>(state), 0, sizeof *state);
    state->sampleArea = state->samples12;
    state->layer1Multipliers = &state->multipliers[0][0];
    Dmp3Init(state);
    m_flags |= kOpenNext;
    return true;
}

bool DgameMp3::ReleaseDecoder()
{
    if (!m_state.Get())
        return false;
    ClearFormat();
    m_state.Reset();
    return true;
}

bool DgameMp3::ReadFormat(const unsigned char* bytes, DFile* window)
{
    Dmp3State* state = m_state.Get();
    if (!state)
        return false;
    Dmp3FrameInfo info;
    if (!Dmp3ReadFrameInfo(state, bytes, &info, 0))
        return false;
    m_format = WAVEFORMATEX{};
    m_format.wFormatTag = WAVE_FORMAT_PCM;
    m_format.nChannels = WORD(info.channels);
    m_format.nSamplesPerSec = DWORD(info.rate);
    m_format.wBitsPerSample = WORD(info.bits);
    m_format.nBlockAlign = WORD(info.bits / 8 * info.channels);
    m_format.nAvgBytesPerSec = DWORD(m_format.nBlockAlign) * DWORD(info.rate);
    m_largestFrame = info.largestFrame;
    m_pcmBytesPerFrame = info.pcmBytesPerFrame;
    uint64_t pcm = 0;
    if (window) {
        int64_t frames = uint32_t(info.frameCount);
        if (frames == 0) {
            // No Xing or VBRI block gives the count (a variable bit rate
            // stream may have none at all): the frames are counted.
            frames = CountFrames(info.header, *window);
            if (frames < 0)
                return false;
        }
        pcm = uint64_t(frames) * uint32_t(info.pcmBytesPerFrame);
    }
    if (pcm > 0xFFFFFFFFu)
        return false;  // a count no stream of this kind can hold
    m_pcmSize = uint32_t(pcm);
    state->downSampling = 0;
    state->conversion = 0;
    state->bandwidth = int32_t(m_format.nSamplesPerSec);
    return true;
}

int64_t DgameMp3::CountFrames(const Dmp3Header& first, DFile& window)
{
    const int32_t size = window.GetSize();
    if (size < 0)
        return -1;
    // The headers are read from blocks of the window; a block holds at least
    // one whole header, since no frame is longer than a few kilobytes.
    constexpr int32_t kBlock = 65536;
    DRef<unsigned char> block;
    block.Create(kBlock);
    int32_t blockStart = 0;
    int32_t blockBytes = 0;
    int64_t frames = 0;
    int64_t at = 0;
    while (at + 4 <= size) {
        if (at + 4 > int64_t(blockStart) + blockBytes) {
            blockStart = int32_t(at);
            const int32_t want = int32_t(std::min<int64_t>(kBlock, size - at));
            blockBytes = window.Seek(blockStart, DFile::kBegin) ? window.Read(block.Get(), want) : -1;
            if (blockBytes < 4) {
                // The rest cannot be read now (a read of it while playing
                // fails too): it is reckoned at the first frame's size, as
                // many frames as it could hold.
                const int32_t smallest = Dmp3FrameBytes(first, Dmp3Bitrate(first), Dmp3Rate(first), 0);
                return frames + (size - at) / std::max(smallest, 1);
            }
        }
        // Where the decoder stops: a header it does not take up, or a frame
        // cut off by the end of the data.
        Dmp3Header header;
        if (!Continues(first, block.Get() + (at - blockStart), &header))
            break;
        const int32_t bytes = FrameBytes(header);
        if (bytes <= 4 || at + bytes > size)
            break;
        ++frames;
        at += bytes;
    }
    return frames;
}

int32_t DgameMp3::Decode(unsigned char* output, const unsigned char* input, int32_t bytes)
{
    Dmp3State* state = m_state.Get();
    if (!state)
        return 0;
    if (m_flags & kOpenNext) {
        if (!Dmp3Open(state, input, bytes))
            return 0;
        m_flags &= ~uint32_t(kOpenNext);
    }
    Dmp3FrameIo io = {};
    io.input = input;
    io.inputBytes = bytes;
    io.output = output;
    io.outputBytes = m_pcmBytesPerFrame;
    if (!Dmp3DecodeFrame(state, &io))
        return 0;
    return io.inputBytes;
}

}  // namespace zolt
