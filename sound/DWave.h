#pragma once
// Sound sources: one sound file as a stream of PCM bytes. A source works on
// its own window of the caller's file, so the caller may close its file object
// after Open. No locks: one source is used by one thread at a time.
#include <windows.h>
#include <mmreg.h>

#include <cstdint>

#include "base/DFile.h"
#include "base/DObject.h"
#include "base/DRef.h"
#include "sound/Dmp3.h"

struct OggVorbis_File;

namespace zolt {

// Ogg Vorbis through vorbisfile, read over a view of the caller's file.
class DgameVorbis : public DObject {
public:
    DgameVorbis() = default;
    ~DgameVorbis() override;
    DgameVorbis(const DgameVorbis&) = delete;
    DgameVorbis& operator=(const DgameVorbis&) = delete;

    bool Open(DFile& file);
    bool Close();
    int32_t Read(void* destination, int32_t n);  // 0 at the end until Rewind, -1 when closed
    void Rewind();
    void Seek(float seconds);  // forward from the current sample

    const WAVEFORMATEX& GetFormat() const { return m_format; }
    uint32_t GetPcmSize() const { return m_pcmSize; }
    DFile& GetFile() { return m_file; }  // the callbacks read through it

private:
    DFile m_file;
    DRef<OggVorbis_File> m_state;
    WAVEFORMATEX m_format = {};
    uint32_t m_pcmSize = 0;
    char m_copy[4096];
    int32_t m_copyOffset = 0;
    int32_t m_copyBytes = 0;
    bool m_end = false;
};

// MPEG audio through the program's own decoder (sound/Dmp3.h): finds the
// frames of a file, reads the PCM format and size from the first frame and
// decodes one frame at a time. Always full rate, 16-bit, the stream's channels.
class DgameMp3 : public DObject {
public:
    DgameMp3() = default;
    ~DgameMp3() override;
    DgameMp3(const DgameMp3&) = delete;
    DgameMp3& operator=(const DgameMp3&) = delete;

    // Opens `window` over the frames of `file`: from the first frame sync
    // after any leading ID3v2 blocks to the end, less a trailing 128-byte tag
    // block. Failures of the file are results, never exceptions.
    static bool Locate(DFile& file, DFile& window);
    bool CreateDecoder();   // false when a state already exists
    bool ReleaseDecoder();  // false when there is none
    // `bytes` holds at least 156 bytes of the first frame; window may be null.
    // Without a frame count from a Xing or VBRI block the frames of the
    // window are counted.
    bool ReadFormat(const unsigned char* bytes, DFile* window);
    // Frames of the window that the decoder takes up after the first one's
    // header: whole frames of its format, up to the first that is not.
    static int64_t CountFrames(const Dmp3Header& first, DFile& window);
    // Decodes one frame into output (PCM bytes per frame); returns the input
    // bytes it used, 0 when nothing was decoded (too little input or damage).
    int32_t Decode(unsigned char* output, const unsigned char* input, int32_t bytes);
    void RequestOpen() { m_flags |= kOpenNext; }

    const WAVEFORMATEX& GetFormat() const { return m_format; }
    uint32_t GetPcmSize() const { return m_pcmSize; }
    int32_t GetLargestFrame() const { return m_largestFrame; }
    int32_t GetPcmBytesPerFrame() const { return m_pcmBytesPerFrame; }

private:
    enum : uint32_t { kOpenNext = 1 };
    void ClearFormat();

    DRef<Dmp3State> m_state;
    WAVEFORMATEX m_format = {};
    uint32_t m_pcmSize = 0;
    int32_t m_largestFrame = 0;
    int32_t m_pcmBytesPerFrame = 0;
    uint32_t m_flags = 0;
};

class DWave : public DObject {
public:
    enum : int32_t {
        kWavePcm = 0,
        kWaveConverted = 1,
        kAviPcm = 2,
        kAviConverted = 3,
        kMp3 = 4,
        kOgg = 8,
        kConvertedBit = 1,
        kAviBit = 2,
        kMp3Bit = 4,
        kOggBit = 8,
    };

    DWave();
    ~DWave() override;
    DWave(const DWave&) = delete;
    DWave& operator=(const DWave&) = delete;

    bool Open(DFile& file);  // false when open already or no format matches
    bool Close();            // false when it was not open (clean-up runs anyway)
    bool BeginDecode();
    bool EndDecode();
    // Bytes written, 0 at the end, -1 when not open, not decoding or on a failed read.
    int32_t Read(void* destination, int32_t n);
    void Rewind();
    void Seek(float seconds);  // forward from the read position

    const WAVEFORMATEX& GetFormat() const { return m_format; }
    uint32_t GetPcmSize() const { return m_pcmSize; }
    int32_t GetKind() const { return m_kind; }
    bool IsOpen() const { return m_open; }

    // Room for the platform's ACMSTREAMHEADER; its size is checked where it is used.
    static constexpr unsigned kAcmHeaderBytes = sizeof(void*) == 8 ? 128 : 84;

private:
    bool FindChunk(uint32_t code, int32_t n, uint32_t* size);
    bool OpenWave();
    bool OpenAvi();
    bool OpenMp3();
    bool OpenOgg();
    bool ReadFormat(uint32_t size);
    uint32_t StoredFromHere(uint32_t size);
    bool InitAcm();
    bool ConvertedSize(void* stream, uint32_t sourceBytes, uint32_t* pcmBytes);
    bool SuggestAndOpen(void** stream);
    int32_t ReadRaw(void* destination, int32_t n);
    int32_t ReadConverted(void* destination, int32_t n);
    bool RefillMp3(int32_t* done);
    void LogLine(const char* text);

    bool m_open = false;
    bool m_decoding = false;
    DFile m_file;
    int32_t m_kind = kWavePcm;
    DRef<unsigned char> m_sourceFormat;
    int32_t m_dataStart = 0;
    uint32_t m_pcmLeft = 0;
    WAVEFORMATEX m_format = {};
    uint32_t m_pcmSize = 0;
    WAVEFORMATEX* m_sourceFormatView = nullptr;
    uint32_t m_sourceSize = 0;
    uint32_t m_sourceLeft = 0;
    void* m_acmStream = nullptr;
    alignas(void*) unsigned char m_acmHeader[kAcmHeaderBytes] = {};
    DRef<unsigned char> m_sourceBuffer;
    uint32_t m_sourceBufferSize = 0;
    DRef<unsigned char> m_decodeBuffer;
    uint32_t m_decodeBufferSize = 0;
    uint32_t m_decodedLeft = 0;
    uint32_t m_decodedOffset = 0;
    uint32_t m_chunkTag = 0;
    int32_t m_nextChunk = 0;
    uint32_t m_chunkLeft = 0;
    DgameMp3 m_mp3;
    uint32_t m_mp3Held = 0;
    uint32_t m_mp3Offset = 0;
    DgameVorbis m_ogg;
};

// Internal seam, not public API: the compression manager's size query and
// conversion call, so that tests can make them answer what no converter of the
// platform does. Set only while no source converts.
namespace seam {
struct AcmCalls {
    // acmStreamSize of the source bytes (ACM_STREAMSIZEF_SOURCE); 0 on success.
    uint32_t (*streamSize)(void* stream, uint32_t sourceBytes, uint32_t* outputBytes);
    // acmStreamConvert of a prepared ACMSTREAMHEADER; 0 on success.
    uint32_t (*streamConvert)(void* stream, void* header);
};
AcmCalls SetAcmCalls(const AcmCalls& calls);  // null members restore the platform's; returns the previous
}  // namespace seam

}  // namespace zolt
