// MPEG audio files as sound sources: locating the frames, the stream format
// and size from the first frame, and frame-by-frame decoding.
#include "sound/DWave.h"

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

bool DgameMp3::Locate(DFile& file, DFile& window)
{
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
    if (!file.Seek(0, DFile::kBegin))
        return false;
    // Blocks follow one another without overlap: a frame that starts in the
    // last three bytes of a block is missed and the next one is found.
    unsigned char block[1024];
    for (int32_t offset = 0;; ) {
        const int32_t r = file.Read(block, int32_t(sizeof block));
        if (r <= 0)
            return false;
        for (int32_t i = 0; i + 3 < r; ++i) {
            if (block[i] == 0xFF && (block[i + 1] & 0xE0) == 0xE0) {
                const int32_t start = offset + i;
                return window.OpenRange(start, size - start - tag, file);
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
        if (info.bitrate == 0) {
            pcm = uint64_t(uint32_t(info.frameCount)) * uint32_t(info.pcmBytesPerFrame);
        } else {
            const int32_t size = window->GetSize();
            if (size < 0 || info.smallestFrame <= 0)
                return false;
            pcm = uint64_t(size / info.smallestFrame) * uint32_t(info.pcmBytesPerFrame);
        }
    }
    if (pcm > 0xFFFFFFFFu)
        return false;  // a count no stream of this kind can hold
    m_pcmSize = uint32_t(pcm);
    state->downSampling = 0;
    state->conversion = 0;
    state->bandwidth = int32_t(m_format.nSamplesPerSec);
    return true;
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
