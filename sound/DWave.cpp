#include "sound/DWave.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <mmsystem.h>
#include <msacm.h>
#include <vorbis/vorbisfile.h>

#include "base/DDebug.h"

namespace zolt {

namespace {

static_assert(sizeof(ACMSTREAMHEADER) <= DWave::kAcmHeaderBytes, "room for the conversion header");
static_assert(sizeof(WAVEFORMATEX) == 18, "the platform's format record");

constexpr uint32_t Code(const char (&text)[5])
{
    return uint32_t(uint8_t(text[0])) | uint32_t(uint8_t(text[1])) << 8 | uint32_t(uint8_t(text[2])) << 16 |
           uint32_t(uint8_t(text[3])) << 24;
}

uint32_t Le16(const unsigned char* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t Le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

constexpr uint16_t kTagPcm = 1;
constexpr uint16_t kTagMsAdpcm = 2;
constexpr uint16_t kTagALaw = 6;
constexpr uint16_t kTagMuLaw = 7;
constexpr uint16_t kTagImaAdpcm = 0x11;

// Bounds of every format a source hands on, whatever its codec.
constexpr uint32_t kMaxChannels = 8;
constexpr uint32_t kMaxRate = 384000;
// Sample frames one stored block may give in a codec this source does not know.
constexpr uint32_t kUnknownFramesPerBlock = 4096;

// The extra bytes of a format record; ReadFormat keeps cbSize within the copy.
const unsigned char* Extra(const WAVEFORMATEX& format) { return reinterpret_cast<const unsigned char*>(&format) + 18; }

// Checks a stored format before any buffer is sized by it or a converter sees
// it: converters divide by these fields and walk blocks by them.
bool FormatIsSound(const WAVEFORMATEX& format)
{
    const uint32_t channels = format.nChannels;
    const uint32_t blockAlign = format.nBlockAlign;
    const uint32_t bits = format.wBitsPerSample;
    const uint32_t extraBytes = format.cbSize;
    if (channels == 0 || channels > kMaxChannels || format.nSamplesPerSec == 0 || format.nSamplesPerSec > kMaxRate ||
        blockAlign == 0)
        return false;
    switch (format.wFormatTag) {
    case kTagPcm:
        return (bits == 8 || bits == 16 || bits == 24 || bits == 32) && blockAlign == channels * bits / 8;
    case kTagALaw:
    case kTagMuLaw:
        return channels <= 2 && bits == 8 && blockAlign == channels;
    case kTagImaAdpcm:
        // A block holds, per channel, a 4-byte header with the first sample,
        // then 4-bit samples in words of 4 bytes per channel.
        if (channels > 2 || bits != 4 || extraBytes < 2 || blockAlign <= 4 * channels ||
            (blockAlign - 4 * channels) % (4 * channels) != 0)
            return false;
        return Le16(Extra(format)) == (blockAlign - 4 * channels) * 8 / (4 * channels) + 1;
    case kTagMsAdpcm: {
        // A block holds, per channel, a 7-byte header with the predictor, the
        // step and the first two samples, then 4-bit samples. The extra bytes
        // hold samples per block, the coefficient count and the pairs, of
        // which the codec defines seven.
        if (channels > 2 || bits != 4 || extraBytes < 4 || blockAlign < 7 * channels)
            return false;
        uint32_t coefficients = Le16(Extra(format) + 2);
        if (coefficients < 7 || extraBytes < 4 + 4 * coefficients)
            return false;
        return Le16(Extra(format)) == (blockAlign - 7 * channels) * 2 / channels + 2;
    }
    default:
        return true;  // the compression manager's own converters judge the rest
    }
}

// A PCM format a converter offered: what a DirectSound buffer can take.
bool OutputIsPcm(const WAVEFORMATEX& format)
{
    const uint32_t bits = format.wBitsPerSample;
    return format.wFormatTag == kTagPcm && format.nChannels >= 1 && format.nChannels <= kMaxChannels &&
           format.nSamplesPerSec >= 1 && format.nSamplesPerSec <= kMaxRate && (bits == 8 || bits == 16) &&
           format.nBlockAlign == format.nChannels * bits / 8 &&
           format.nAvgBytesPerSec == format.nSamplesPerSec * format.nBlockAlign;
}

// The most PCM bytes `sourceBytes` of stored data can give: whole blocks (a
// partial last block counted whole) times the sample frames of one block.
uint64_t PcmBound(const WAVEFORMATEX& source, const WAVEFORMATEX& output, uint32_t sourceBytes)
{
    uint64_t blocks = (uint64_t(sourceBytes) + source.nBlockAlign - 1) / source.nBlockAlign;
    uint64_t frames = kUnknownFramesPerBlock;
    if (source.wFormatTag == kTagALaw || source.wFormatTag == kTagMuLaw)
        frames = 1;
    else if (source.wFormatTag == kTagImaAdpcm || source.wFormatTag == kTagMsAdpcm)
        frames = Le16(Extra(source));
    return blocks * frames * output.nBlockAlign;
}

MMRESULT PlatformStreamSize(void* stream, uint32_t sourceBytes, uint32_t* outputBytes)
{
    DWORD bytes = 0;
    MMRESULT result = acmStreamSize(HACMSTREAM(stream), sourceBytes, &bytes, ACM_STREAMSIZEF_SOURCE);
    *outputBytes = bytes;
    return result;
}

MMRESULT PlatformStreamConvert(void* stream, void* header)
{
    return acmStreamConvert(HACMSTREAM(stream), static_cast<ACMSTREAMHEADER*>(header), 0);
}

seam::AcmCalls g_acm = {PlatformStreamSize, PlatformStreamConvert};

// Single-precision product, then the nearest integer (ties to even). The
// product of two floats is exact in double, so both float builds agree.
int64_t RoundedProduct(double a, float seconds)
{
    float product = float(a * double(seconds));
    return int64_t(std::nearbyint(product));
}

}  // namespace

namespace seam {

AcmCalls SetAcmCalls(const AcmCalls& calls)
{
    AcmCalls previous = g_acm;
    g_acm.streamSize = calls.streamSize ? calls.streamSize : PlatformStreamSize;
    g_acm.streamConvert = calls.streamConvert ? calls.streamConvert : PlatformStreamConvert;
    return previous;
}

}  // namespace seam

// --- Ogg Vorbis ------------------------------------------------------------------

namespace {

size_t OggRead(void* pointer, size_t size, size_t count, void* source)
{
    int32_t got = static_cast<DgameVorbis*>(source)->GetFile().Read(pointer, int32_t(size * count));
    return got < 0 ? 0 : size_t(got);
}

int OggSeek(void* source, ogg_int64_t offset, int whence)
{
    int origin = whence == SEEK_SET ? DFile::kBegin : whence == SEEK_CUR ? DFile::kCurrent : DFile::kEnd;
    static_cast<DgameVorbis*>(source)->GetFile().Seek(int32_t(offset), origin);
    return 0;
}

int OggClose(void*) { return 0; }

long OggTell(void* source) { return static_cast<DgameVorbis*>(source)->GetFile().Tell(); }

// A damaged stream may keep reporting holes; past this many in a row it is taken as ended.
constexpr int kMaxHolesInRow = 64;

// Channels and rate as for every other source. Every audio packet takes at
// least one byte of the file and gives at most half a long block of samples,
// so a length beyond that comes from a damaged granule position.
bool StreamIsSound(vorbis_info& info, ogg_int64_t samples, int32_t fileBytes)
{
    if (info.channels < 1 || uint32_t(info.channels) > kMaxChannels || info.rate < 1 || uint32_t(info.rate) > kMaxRate)
        return false;
    int longBlock = vorbis_info_blocksize(&info, 1);
    if (samples < 0 || fileBytes < 0 || longBlock < 2)
        return false;
    return uint64_t(samples) <= uint64_t(fileBytes) * uint64_t(longBlock / 2);
}

}  // namespace

DgameVorbis::~DgameVorbis() { Close(); }

bool DgameVorbis::Open(DFile& file)
{
    if (!m_state.IsEmpty())
        return false;
    m_file.Close();
    if (!m_file.OpenRange(0, -1, file))
        return false;
    m_file.SetThrow(false);  // vorbisfile's callbacks see failures as results
    m_file.Seek(0, DFile::kBegin);
    m_state.Create(1);
    ov_callbacks callbacks = {OggRead, OggSeek, OggClose, OggTell};
    if (ov_open_callbacks(this, m_state.Get(), nullptr, 0, callbacks) != 0) {  // cleans up after itself
        m_state.Reset();
        m_file.Close();
        return false;
    }
    vorbis_info* info = ov_info(m_state.Get(), -1);
    ogg_int64_t samples = ov_pcm_total(m_state.Get(), -1);
    if (!info || samples == OV_EINVAL || !StreamIsSound(*info, samples, m_file.GetSize())) {
        ov_clear(m_state.Get());
        m_state.Reset();
        m_file.Close();
        return false;
    }
    m_format = WAVEFORMATEX{};
    m_format.wFormatTag = WAVE_FORMAT_PCM;
    m_format.nChannels = WORD(info->channels);
    m_format.nSamplesPerSec = DWORD(info->rate);
    m_format.wBitsPerSample = 16;
    m_format.nBlockAlign = WORD(2 * info->channels);
    m_format.nAvgBytesPerSec = m_format.nSamplesPerSec * m_format.nBlockAlign;
    m_pcmSize = uint32_t(uint64_t(samples) * m_format.nBlockAlign);
    Rewind();
    return true;
}

bool DgameVorbis::Close()
{
    if (m_state.IsEmpty())
        return false;
    ov_clear(m_state.Get());
    m_state.Reset();
    m_file.Close();
    m_copyBytes = 0;
    m_copyOffset = 0;
    m_end = false;
    return true;
}

int32_t DgameVorbis::Read(void* destination, int32_t n)
{
    if (m_state.IsEmpty())
        return -1;
    if (m_end || n <= 0)
        return 0;
    int32_t done = 0;
    int holes = 0;
    while (done < n) {
        if (m_copyBytes == 0) {
            int section = 0;
            long got = ov_read(m_state.Get(), m_copy, sizeof m_copy, 0, 2, 1, &section);
            if (got < 0 && ++holes < kMaxHolesInRow)
                continue;
            if (got <= 0) {
                m_end = true;
                break;
            }
            holes = 0;
            m_copyBytes = int32_t(got);
            m_copyOffset = 0;
        }
        int32_t k = std::min(n - done, m_copyBytes);
        std::memcpy(static_cast<char*>(destination) + done, m_copy + m_copyOffset, size_t(k));
        done += k;
        m_copyOffset += k;
        m_copyBytes -= k;
    }
    return done;
}

void DgameVorbis::Rewind()
{
    if (m_state.IsEmpty())
        return;
    m_copyBytes = 0;
    m_copyOffset = 0;
    m_end = false;
    ov_pcm_seek(m_state.Get(), 0);
}

void DgameVorbis::Seek(float seconds)
{
    if (m_state.IsEmpty())
        return;
    ogg_int64_t target = ov_pcm_tell(m_state.Get()) + RoundedProduct(m_format.nSamplesPerSec, seconds);
    ov_pcm_seek(m_state.Get(), target);
}

// --- opening ---------------------------------------------------------------------

DWave::DWave() = default;

DWave::~DWave() { Close(); }

bool DWave::Open(DFile& file)
{
    if (m_open)
        return false;
    m_file.Close();
    bool ok = m_file.OpenRange(0, -1, file);
    // The source's view reports failed seeks and reads as results, whatever
    // the caller's throw flag: Open and Read answer by their results, and a
    // stream's refill thread must never see an exception.
    if (ok)
        m_file.SetThrow(false);
    ok = ok && m_file.Seek(0, DFile::kBegin);
    m_decoding = false;
    unsigned char header[12];
    if (ok)
        ok = m_file.Read(header, 12) == 12;
    if (ok && Le32(header) == Code("RIFF") && Le32(header + 8) == Code("WAVE"))
        ok = OpenWave();
    else if (ok)
        ok = OpenAvi() || OpenMp3() || OpenOgg();
    if (!ok) {
        Close();
        return false;
    }
    m_open = true;
    return true;
}

bool DWave::Close()
{
    bool wasOpen = m_open;
    if (wasOpen)
        EndDecode();  // the conversion stream goes before the buffers it points into
    m_open = false;
    m_sourceFormat.Reset();
    m_sourceFormatView = nullptr;
    m_decodeBuffer.Reset();
    m_decodeBufferSize = 0;
    m_sourceBuffer.Reset();
    m_sourceBufferSize = 0;
    m_mp3Held = 0;
    m_mp3Offset = 0;
    m_mp3.ReleaseDecoder();
    m_ogg.Close();
    m_file.Close();
    return wasOpen;
}

// Chunks are searched from the current position to the end of the file, each
// skipped whole; nothing knows the bounds of an enclosing list.
bool DWave::FindChunk(uint32_t code, int32_t n, uint32_t* size)
{
    for (;;) {
        unsigned char header[8];
        if (m_file.Read(header, 8) != 8)
            return false;
        uint32_t chunkSize = Le32(header + 4);
        if (Le32(header) == code) {
            if (n == 0) {
                *size = chunkSize;
                return true;
            }
            --n;
        }
        // A size beyond the file cannot be skipped; taken as a signed offset it
        // would step backwards and search forever.
        uint64_t skip = uint64_t(chunkSize) + (chunkSize & 1);
        if (skip > 0x7FFFFFFF || !m_file.Seek(int32_t(skip), DFile::kCurrent))
            return false;
    }
}

// Copies a "fmt " or "strf" chunk of `size` bytes at the position.
bool DWave::ReadFormat(uint32_t size)
{
    int32_t fileSize = m_file.GetSize();
    int32_t position = m_file.Tell();
    if (fileSize < 0 || position < 0 || size > uint32_t(fileSize - position))
        return false;  // a size from the file is never allocated beyond what the file holds
    uint32_t bytes = std::max<uint32_t>(size, 18);
    m_sourceFormat.Create(bytes);
    std::memset(m_sourceFormat.Get(), 0, 18);
    if (m_file.Read(m_sourceFormat.Get(), int32_t(size)) != int32_t(size))
        return false;
    // The compression manager reads cbSize extra bytes: never let it read past the copy.
    auto* format = reinterpret_cast<WAVEFORMATEX*>(m_sourceFormat.Get());
    if (uint32_t(format->cbSize) > bytes - 18)
        format->cbSize = WORD(bytes - 18);
    return true;
}

// Bytes of a chunk that claims `size` that the file holds from the position on.
uint32_t DWave::StoredFromHere(uint32_t size)
{
    int32_t fileSize = m_file.GetSize();
    int32_t position = m_file.Tell();
    if (fileSize < 0 || position < 0 || position > fileSize)
        return 0;
    return std::min(size, uint32_t(fileSize - position));
}

bool DWave::OpenWave()
{
    int32_t afterHeader = m_file.Tell();
    uint32_t size = 0;
    if (!FindChunk(Code("fmt "), 0, &size) || size < 16 || !ReadFormat(size))
        return false;
    auto* format = reinterpret_cast<WAVEFORMATEX*>(m_sourceFormat.Get());
    if (!FormatIsSound(*format))
        return false;
    if (!m_file.Seek(afterHeader, DFile::kBegin) || !FindChunk(Code("data"), 0, &size))
        return false;
    m_dataStart = m_file.Tell();
    // A data chunk that claims more than the file holds gives what is there.
    size = StoredFromHere(size);
    if (format->wFormatTag == WAVE_FORMAT_PCM) {
        m_kind = kWavePcm;
        m_format = WAVEFORMATEX{};
        std::memcpy(&m_format, format, 16);
        m_pcmSize = size;
        Rewind();
        return true;
    }
    m_kind = kWaveConverted;
    m_sourceFormatView = format;
    m_sourceSize = size;
    return InitAcm();
}

bool DWave::OpenAvi()
{
    unsigned char header[12];
    if (!m_file.Seek(0, DFile::kBegin) || m_file.Read(header, 12) != 12 || Le32(header) != Code("RIFF") ||
        Le32(header + 8) != Code("AVI "))
        return false;
    const int32_t afterHeader = m_file.Tell();
    uint32_t size = 0;
    unsigned char type[4];
    // Seeks to `from` and finds list occurrence n; false when there is none.
    auto findList = [&](int32_t from, int32_t n) {
        return m_file.Seek(from, DFile::kBegin) && FindChunk(Code("LIST"), n, &size) && m_file.Read(type, 4) == 4;
    };

    for (int32_t n = 0;; ++n) {
        if (!findList(afterHeader, n))
            return false;
        if (Le32(type) == Code("hdrl"))
            break;
    }
    const int32_t afterHdrl = m_file.Tell();
    int32_t stream = 0;
    for (;; ++stream) {
        if (!findList(afterHdrl, stream))
            return false;
        if (Le32(type) != Code("strl"))
            continue;
        const int32_t afterStrl = m_file.Tell();
        unsigned char strh[56];
        if (!FindChunk(Code("strh"), 0, &size) || size < 56 || m_file.Read(strh, 56) != 56 ||
            Le32(strh) != Code("auds"))
            continue;
        if (m_file.Seek(afterStrl, DFile::kBegin) && FindChunk(Code("strf"), 0, &size) && size >= 16 &&
            ReadFormat(size) && FormatIsSound(*reinterpret_cast<WAVEFORMATEX*>(m_sourceFormat.Get())))
            break;
    }
    for (int32_t n = 0;; ++n) {
        if (!findList(afterHeader, n))
            return false;
        if (Le32(type) == Code("movi"))
            break;
    }
    m_dataStart = m_file.Tell();

    char tag[16];
    std::snprintf(tag, sizeof tag, "%02dwb", int(stream));
    m_chunkTag = Le32(reinterpret_cast<const unsigned char*>(tag));

    m_sourceSize = 0;
    m_file.Seek(m_dataStart, DFile::kBegin);
    while (FindChunk(m_chunkTag, 0, &size)) {
        m_sourceSize += StoredFromHere(size);  // chunks do not overlap: the sum stays within the file
        uint64_t skip = uint64_t(size) + (size & 1);
        if (skip > 0x7FFFFFFF || !m_file.Seek(int32_t(skip), DFile::kCurrent))
            break;
    }

    auto* format = reinterpret_cast<WAVEFORMATEX*>(m_sourceFormat.Get());
    if (format->wFormatTag == WAVE_FORMAT_PCM) {
        m_kind = kAviPcm;
        std::memcpy(&m_format, format, sizeof m_format);
        m_format.cbSize = 0;  // PCM has no extra bytes, whatever the stream format says
        m_pcmSize = m_sourceSize;
        Rewind();
        return true;
    }
    m_kind = kAviConverted;
    m_sourceFormatView = format;
    return InitAcm();
}

// MPEG audio: the source works on a window over the frames, so positions
// count from the first frame.
bool DWave::OpenMp3()
{
    DFile window;
    if (!DgameMp3::Locate(m_file, window))
        return false;
    unsigned char first[156];
    if (!window.Seek(0, DFile::kBegin) || window.Read(first, 156) != 156 || first[0] != 0xFF ||
        (first[1] & 0xE0) != 0xE0)
        return false;
    if (!m_mp3.CreateDecoder() || !m_mp3.ReadFormat(first, &window))
        return false;
    const int32_t size = window.GetSize();
    if (size < 0)
        return false;
    m_kind = kMp3;
    m_file.Close();
    if (!m_file.OpenRange(0, -1, window))
        return false;
    m_sourceSize = uint32_t(size);
    m_format = m_mp3.GetFormat();
    m_pcmSize = m_mp3.GetPcmSize();
    m_dataStart = 0;
    m_sourceBufferSize = std::max<uint32_t>(uint32_t(m_mp3.GetLargestFrame()), 8192);
    m_sourceBuffer.Create(m_sourceBufferSize);
    m_decodeBufferSize = uint32_t(m_mp3.GetPcmBytesPerFrame());
    m_decodeBuffer.Create(m_decodeBufferSize);
    Rewind();
    return true;
}

bool DWave::OpenOgg()
{
    if (!m_ogg.Open(m_file))
        return false;
    m_kind = kOgg;
    m_format = m_ogg.GetFormat();
    m_pcmSize = m_ogg.GetPcmSize();
    Rewind();
    return true;
}

// --- conversion ------------------------------------------------------------------

void DWave::LogLine(const char* text)
{
    g_debug.Print(text);
    g_debug.Print(m_file.GetName());
    g_debug.Print("'\r\n");
}

// Lets the compression manager choose a PCM format for the source and opens a
// conversion stream to it.
bool DWave::SuggestAndOpen(void** stream)
{
    m_format = WAVEFORMATEX{};
    m_format.wFormatTag = WAVE_FORMAT_PCM;
    m_pcmSize = 0;
    if (acmFormatSuggest(nullptr, m_sourceFormatView, &m_format, sizeof m_format, ACM_FORMATSUGGESTF_WFORMATTAG) != 0 ||
        !OutputIsPcm(m_format))
        return false;
    HACMSTREAM handle = nullptr;
    if (acmStreamOpen(&handle, nullptr, m_sourceFormatView, &m_format, nullptr, 0, 0, 0) != 0)
        return false;
    *stream = handle;
    return true;
}

// The manager's PCM size for `sourceBytes` of stored data, refused when it is
// more than those bytes can give.
bool DWave::ConvertedSize(void* stream, uint32_t sourceBytes, uint32_t* pcmBytes)
{
    *pcmBytes = 0;
    uint32_t bytes = 0;
    if (g_acm.streamSize(stream, sourceBytes, &bytes) != 0 || bytes > PcmBound(*m_sourceFormatView, m_format, sourceBytes))
        return false;
    *pcmBytes = bytes;
    return true;
}

bool DWave::InitAcm()
{
    if (!(m_kind & kConvertedBit))
        return true;
    void* stream = nullptr;
    uint32_t pcmSize = 0;
    bool ok = SuggestAndOpen(&stream) && ConvertedSize(stream, m_sourceSize, &pcmSize);
    if (stream)
        acmStreamClose(HACMSTREAM(stream), 0);
    if (!ok) {
        LogLine("[DWave] Can't init ACM to '");
        return false;
    }
    m_pcmSize = pcmSize;
    Rewind();
    return true;
}

bool DWave::BeginDecode()
{
    if (m_decoding)
        return false;
    if (!(m_kind & kConvertedBit)) {
        m_decoding = true;
        return true;
    }
    if (!SuggestAndOpen(&m_acmStream)) {
        LogLine("[DWave] Can't init ACM to '");
        return false;
    }
    HACMSTREAM handle = HACMSTREAM(m_acmStream);
    auto* header = reinterpret_cast<ACMSTREAMHEADER*>(m_acmHeader);
    uint32_t pcmSize = 0;
    uint32_t decodeSize = 0;
    // 1024 blocks, or fewer when the stored data is shorter (the format check
    // made the block align non-zero): no buffer is sized beyond the file.
    const uint32_t blockAlign = m_sourceFormatView->nBlockAlign;
    const uint32_t blocks = uint32_t(std::min<uint64_t>(1024, (uint64_t(m_sourceSize) + blockAlign - 1) / blockAlign));
    const uint32_t chunk = std::max<uint32_t>(blocks, 1) * blockAlign;
    bool ok = ConvertedSize(m_acmStream, m_sourceSize, &pcmSize);
    if (ok) {
        m_pcmSize = pcmSize;
        m_sourceBuffer.Create(chunk);
        m_sourceBufferSize = chunk;
        ok = ConvertedSize(m_acmStream, chunk, &decodeSize) && decodeSize > 0;
    }
    if (ok) {
        m_decodeBuffer.Create(decodeSize);
        m_decodeBufferSize = decodeSize;
        std::memset(m_acmHeader, 0, sizeof m_acmHeader);
        header->cbStruct = sizeof(ACMSTREAMHEADER);
        header->pbSrc = m_sourceBuffer.Get();
        header->cbSrcLength = chunk;
        header->pbDst = m_decodeBuffer.Get();
        header->cbDstLength = decodeSize;
        ok = acmStreamPrepareHeader(handle, header, 0) == 0;
    }
    if (!ok) {
        acmStreamClose(handle, 0);
        m_acmStream = nullptr;
        LogLine("[DWave] Can't init ACM to '");
        return false;
    }
    m_decoding = true;
    return true;
}

bool DWave::EndDecode()
{
    if (!m_decoding)
        return false;
    m_decoding = false;
    if (m_acmStream) {
        HACMSTREAM handle = HACMSTREAM(m_acmStream);
        acmStreamUnprepareHeader(handle, reinterpret_cast<ACMSTREAMHEADER*>(m_acmHeader), 0);
        acmStreamClose(handle, 0);
        m_acmStream = nullptr;
    }
    return true;
}

// --- reading ---------------------------------------------------------------------

int32_t DWave::Read(void* destination, int32_t n)
{
    if (!m_open || n < 0)
        return -1;
    if (!m_decoding) {
        LogLine("[DWave] Run BeginDecode before Read '");
        return -1;
    }
    if (n == 0)
        return 0;
    if (m_kind == kOgg)
        return m_ogg.Read(destination, n);
    int32_t m = int32_t(std::min<uint32_t>(uint32_t(n), m_pcmLeft));
    if (m == 0)
        return 0;  // the end of the data: the file is not read again
    int32_t got = (m_kind & (kConvertedBit | kMp3Bit)) ? ReadConverted(destination, m) : ReadRaw(destination, m);
    if (got > 0)
        m_pcmLeft -= uint32_t(got);
    return got;
}

int32_t DWave::ReadRaw(void* destination, int32_t n)
{
    if (!(m_kind & kAviBit)) {
        if (destination)
            return m_file.Read(destination, n);
        return m_file.Seek(n, DFile::kCurrent) ? n : -1;
    }
    int32_t done = 0;
    while (n > 0) {
        if (m_chunkLeft > 0) {
            int32_t k = int32_t(std::min<uint32_t>(m_chunkLeft, uint32_t(n)));
            int32_t got;
            if (destination)
                got = std::max(0, m_file.Read(static_cast<unsigned char*>(destination) + done, k));
            else
                got = m_file.Seek(k, DFile::kCurrent) ? k : 0;
            n -= got;
            m_chunkLeft -= uint32_t(got);
            done += got;
            if (got < k)
                break;
            continue;
        }
        uint32_t size = 0;
        if (!m_file.Seek(m_nextChunk, DFile::kBegin) || !FindChunk(m_chunkTag, 0, &size)) {
            m_chunkLeft = 0;
            break;
        }
        int64_t next = int64_t(m_file.Tell()) + size + (size & 1);
        m_nextChunk = int32_t(std::min<int64_t>(next, 0x7FFFFFFF));
        m_chunkLeft = size;
    }
    return done;
}

// Converts the stored data chunk by chunk. The last chunk is padded with zero
// bytes; the PCM bytes left, set from the manager's estimate, cut off what the
// padding converts to.
int32_t DWave::ReadConverted(void* destination, int32_t n)
{
    int32_t done = 0;
    auto* header = reinterpret_cast<ACMSTREAMHEADER*>(m_acmHeader);
    for (;;) {
        uint32_t k = std::min<uint32_t>(uint32_t(n), m_decodedLeft);
        if (destination && k > 0)
            std::memcpy(static_cast<unsigned char*>(destination) + done, m_decodeBuffer.Get() + m_decodedOffset, k);
        n -= int32_t(k);
        m_decodedLeft -= k;
        m_decodedOffset += k;
        done += int32_t(k);
        if (n == 0)
            return done;
        if (m_kind & kMp3Bit) {
            if (!RefillMp3(&done))
                return done;
            continue;
        }
        uint32_t r = std::min(m_sourceLeft, m_sourceBufferSize);
        if (r == 0)
            return done;
        if (ReadRaw(m_sourceBuffer.Get(), int32_t(r)) != int32_t(r))
            return -1;
        m_sourceLeft -= r;
        std::memset(m_sourceBuffer.Get() + r, 0, m_sourceBufferSize - r);
        // A converter that fails, or claims more output than it had room
        // for, ends the data.
        if (g_acm.streamConvert(m_acmStream, header) != 0 || header->cbDstLengthUsed > m_decodeBufferSize)
            return done;
        m_decodedLeft = header->cbDstLengthUsed;
        m_decodedOffset = 0;
        if (m_decodedLeft == 0)
            return done;
    }
}

// Decodes the next frame into the decode buffer, reading input only when
// the held bytes do not make a whole frame. False ends the read with *done
// (the end of the data, or -1 after a failed read of the file).
bool DWave::RefillMp3(int32_t* done)
{
    unsigned char* source = m_sourceBuffer.Get();
    int32_t c = m_mp3.Decode(m_decodeBuffer.Get(), source + m_mp3Offset, int32_t(m_mp3Held));
    if (c == 0) {
        std::memmove(source, source + m_mp3Offset, m_mp3Held);
        m_mp3Offset = 0;
        const uint32_t r = std::min(m_sourceLeft, m_sourceBufferSize - m_mp3Held);
        if (r == 0)
            return false;
        if (ReadRaw(source + m_mp3Held, int32_t(r)) != int32_t(r)) {
            *done = -1;
            return false;
        }
        m_mp3Held += r;
        m_sourceLeft -= r;
        c = m_mp3.Decode(m_decodeBuffer.Get(), source, int32_t(m_mp3Held));
        if (c == 0)
            return false;
    }
    m_mp3Offset += uint32_t(c);
    m_mp3Held -= uint32_t(c);
    m_decodedLeft = m_decodeBufferSize;
    m_decodedOffset = 0;
    return true;
}

void DWave::Rewind()
{
    if (m_kind == kOgg) {
        m_ogg.Rewind();
        return;
    }
    m_pcmLeft = m_pcmSize;
    m_file.Seek(m_dataStart, DFile::kBegin);
    m_sourceLeft = m_sourceSize;
    m_mp3Held = 0;
    m_mp3Offset = 0;
    m_decodedLeft = 0;
    m_decodedOffset = 0;
    if (m_kind == kMp3)
        m_mp3.RequestOpen();  // the next frame opens the decoder again, from silence
    if (m_kind & kAviBit) {
        uint32_t size = 0;
        if (FindChunk(m_chunkTag, 0, &size)) {
            int64_t next = int64_t(m_file.Tell()) + size + (size & 1);
            m_nextChunk = int32_t(std::min<int64_t>(next, 0x7FFFFFFF));
            m_chunkLeft = size;
        } else {
            m_nextChunk = m_dataStart;
            m_chunkLeft = 0;
        }
    }
}

void DWave::Seek(float seconds)
{
    if (!m_open)
        return;
    if (!m_decoding) {
        LogLine("[DWave] Run BeginDecode before Read '");
        return;
    }
    if (m_kind == kOgg) {
        m_ogg.Seek(seconds);
        return;
    }
    int64_t bytes = std::max<int64_t>(0, RoundedProduct(m_format.nAvgBytesPerSec, seconds));
    uint32_t blockAlign = std::max<uint32_t>(1, m_format.nBlockAlign);  // a zero block align cuts nothing
    bytes = bytes / blockAlign * blockAlign;
    int32_t m = int32_t(std::min<int64_t>({bytes, int64_t(m_pcmLeft), 0x7FFFFFFF}));
    int32_t got = (m_kind & (kConvertedBit | kMp3Bit)) ? ReadConverted(nullptr, m) : ReadRaw(nullptr, m);
    if (got > 0)
        m_pcmLeft -= uint32_t(got);
}

}  // namespace zolt
