#include "sound/DWave.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>
#include <msacm.h>

#include <gtest/gtest.h>
#include <ogg/ogg.h>

#include "tests/sound/SoundTestUtil.h"
#include "tests/support/ByteBuilder.h"
#include "tests/support/Damage.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/MemorySource.h"
#include "tests/support/ReadFile.h"
#include "tests/support/ToneWriter.h"

namespace {

using namespace testing_sound;
using zolt::DWave;

Bytes StreamHeader(const char* type)
{
    Bytes header(56);
    std::memcpy(header.data(), type, 4);
    return header;
}

Bytes Wave(const std::vector<Bytes>& chunks) { return List("RIFF", "WAVE", chunks); }

Bytes PcmWave(const Bytes& fmt, const Bytes& data) { return Wave({Chunk("fmt ", fmt), Chunk("data", data)}); }

bool OpenBytes(DWave& wave, const Bytes& bytes, const char* name = "mem.wav")
{
    zolt::DFile file;
    if (qvtest::OpenMemory(file, bytes, name).IsEmpty())
        return false;
    return wave.Open(file);  // the caller's object may close at once: the source keeps its own view
}

// Reads until the source reports the end, in pieces of `piece` bytes.
Bytes ReadAll(DWave& wave, int32_t piece)
{
    Bytes out;
    std::vector<unsigned char> buffer(static_cast<size_t>(piece));
    for (int32_t got; (got = wave.Read(buffer.data(), piece)) > 0;)
        out.insert(out.end(), buffer.begin(), buffer.begin() + got);
    return out;
}

// Standard G.711 mu-law expansion to 16-bit PCM.
int16_t MuLaw(uint8_t u)
{
    u = uint8_t(~u);
    int t = ((((u & 0x0F) << 3) + 0x84) << ((u >> 4) & 7)) - 0x84;
    return int16_t((u & 0x80) ? -t : t);
}

TEST(DWaveOpen, RejectsDamagedFiles)
{
    Bytes fmt = Format(1, 1, 8000, 1, 8);
    Bytes junkBeyondFile = Chunk("JUNK", {});
    junkBeyondFile[4] = 0xF8, junkBeyondFile[5] = 0xFF, junkBeyondFile[6] = 0xFF, junkBeyondFile[7] = 0xFF;
    Bytes ogg = qvtest::OggVorbisTone(qvtest::Tone{8000, 2, 800});
    struct Case {
        const char* name;
        Bytes bytes;
    } cases[] = {
        // MPEG and Ogg are not tried for a file shorter than the RIFF header.
        {"eleven bytes of Ogg", Bytes(ogg.begin(), ogg.begin() + 11)},
        {"fmt shorter than 16 bytes", Wave({Chunk("fmt ", Bytes(fmt.begin(), fmt.begin() + 14)), Chunk("data", Ramp(4))})},
        {"no data chunk", Wave({Chunk("fmt ", fmt)})},
        // A size far beyond the file must be refused, not allocated.
        {"fmt size beyond the file", Wave({Chunk("fmt ", fmt, 0x7FFFFF00), Chunk("data", Ramp(4))})},
        // A size that reads as negative must not step the search backwards forever.
        {"chunk size wraps around", Wave({junkBeyondFile, Chunk("fmt ", fmt), Chunk("data", Ramp(4))})},
        // A RIFF WAVE file is never taken for another format.
        {"WAVE with Ogg inside", [&] {
             Bytes b = Wave({Chunk("fmt ", Bytes(fmt.begin(), fmt.begin() + 10))});
             b.insert(b.end(), ogg.begin(), ogg.end());
             return b;
         }()},
        {"AVI without audio", List("RIFF", "AVI ", {List("LIST", "hdrl", {List("LIST", "strl", {Chunk("strh", StreamHeader("vids")), Chunk("strf", fmt)})}),
                                                     List("LIST", "movi", {Chunk("00wb", Ramp(4))})})},
        {"AVI without movi", List("RIFF", "AVI ", {List("LIST", "hdrl", {List("LIST", "strl", {Chunk("strh", StreamHeader("auds")), Chunk("strf", fmt)})})})},
        {"plain text", Bytes(100, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DWave wave;
        EXPECT_FALSE(OpenBytes(wave, c.bytes));
        EXPECT_FALSE(wave.IsOpen());
        EXPECT_EQ(wave.Read(nullptr, 0), -1);
    }
}

TEST(DWavePcm, DataBeforeFormatOpensAndShortFileGivesWhatExists)
{
    // The data chunk claims 100 bytes but the file ends after 40 of them: the
    // PCM size, which sizes one-shot buffers, is what is there.
    Bytes data = Ramp(40);
    Bytes bytes = Wave({Chunk("LIST", Ramp(6)), Chunk("fmt ", Format(1, 2, 11025, 4, 16)), Chunk("data", {}, 100)});
    bytes.insert(bytes.end(), data.begin(), data.end());

    DWave wave;
    ASSERT_TRUE(OpenBytes(wave, bytes));
    EXPECT_EQ(wave.GetKind(), DWave::kWavePcm);
    EXPECT_EQ(wave.GetPcmSize(), 40u);
    EXPECT_EQ(wave.GetFormat().nChannels, 2);
    EXPECT_EQ(wave.GetFormat().nBlockAlign, 4);
    EXPECT_EQ(wave.GetFormat().cbSize, 0);
    ASSERT_TRUE(wave.BeginDecode());
    EXPECT_EQ(ReadAll(wave, 16), data);
    EXPECT_EQ(wave.Read(nullptr, 0), 0);

    // Data first, format last.
    DWave reversed;
    ASSERT_TRUE(OpenBytes(reversed, Wave({Chunk("data", Ramp(9)), Chunk("fmt ", Format(1, 1, 8000, 1, 8))})));
    EXPECT_EQ(reversed.GetPcmSize(), 9u);
    ASSERT_TRUE(reversed.BeginDecode());
    EXPECT_EQ(ReadAll(reversed, 4), Ramp(9));
}

TEST(DWavePcm, ReadAndSeekNeedBeginDecode)
{
    qvtest::LogRecorder log;
    DWave wave;
    unsigned char buffer[8];
    EXPECT_EQ(wave.Read(buffer, 8), -1);
    EXPECT_EQ(log.Text(), "") << "a closed source reads nothing and says nothing";
    ASSERT_TRUE(OpenBytes(wave, PcmWave(Format(1, 1, 8000, 1, 8), Ramp(16)), "voice.wav"));
    EXPECT_EQ(wave.Read(buffer, 8), -1);
    EXPECT_EQ(log.Text(), "[DWave] Run BeginDecode before Read 'voice.wav'\r\n");
    wave.Seek(0.001f);
    ASSERT_TRUE(wave.BeginDecode());
    EXPECT_FALSE(wave.BeginDecode());
    EXPECT_EQ(wave.Read(buffer, 0), 0);
    ASSERT_EQ(wave.Read(buffer, 4), 4);
    EXPECT_EQ(buffer[0], Ramp(1)[0]) << "the early seek must not have moved the position";

    // Reopening: a second Open fails, Close then Open reuses the object.
    EXPECT_FALSE(OpenBytes(wave, PcmWave(Format(1, 1, 8000, 1, 8), Ramp(3))));
    EXPECT_TRUE(wave.Close());
    EXPECT_FALSE(wave.Close());
    ASSERT_TRUE(OpenBytes(wave, PcmWave(Format(1, 1, 8000, 1, 8), Ramp(3, 100))));
    EXPECT_EQ(wave.Read(buffer, 3), -1) << "Close ended decoding";
    ASSERT_TRUE(wave.BeginDecode());
    EXPECT_EQ(ReadAll(wave, 8), Ramp(3, 100));
}

TEST(DWavePcm, SeekSkipsWholeBlocks)
{
    struct Case {
        const char* name;
        Bytes fmt;
        uint32_t dataBytes;
        float seconds;
        uint32_t skipped;  // bytes before the next read
    } cases[] = {
        {"44100 Hz stereo 16-bit", Format(1, 2, 44100, 4, 16), 200000, 0.5f, 88200},
        // 1000 bytes a second in blocks of 3: 500 cut down to 498.
        {"odd block align", Format(1, 1, 1000, 3, 24, 1000), 900, 0.5f, 498},
        {"past the end", Format(1, 1, 8000, 1, 8), 100, 2.0f, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes data = Ramp(c.dataBytes);
        DWave wave;
        ASSERT_TRUE(OpenBytes(wave, PcmWave(c.fmt, data)));
        wave.Rewind();
        ASSERT_TRUE(wave.BeginDecode());
        wave.Seek(c.seconds);
        Bytes rest = ReadAll(wave, 4096);
        EXPECT_EQ(rest, Bytes(data.begin() + c.skipped, data.end()));
        // A loop point: rewind and read from the start again.
        ASSERT_TRUE(wave.EndDecode());
        wave.Rewind();
        ASSERT_TRUE(wave.BeginDecode());
        EXPECT_EQ(ReadAll(wave, 4096), data);
    }
}

Bytes AviHeader(const std::vector<Bytes>& movi)
{
    Bytes hdrl = List("LIST", "hdrl",
                      {Chunk("avih", Bytes(56)), List("LIST", "strl", {Chunk("strh", StreamHeader("vids")), Chunk("strf", Bytes(40))}),
                       List("LIST", "strl", {Chunk("strh", StreamHeader("auds")), Chunk("strf", Format(1, 1, 4, 1, 8))})});
    return List("RIFF", "AVI ", {hdrl, Chunk("JUNK", Bytes(3)), List("LIST", "movi", movi)});
}

TEST(DWaveAvi, SecondStreamReadsItsChunksOnly)
{
    Bytes a = Ramp(5, 1), b = Ramp(8, 50);
    DWave wave;
    ASSERT_TRUE(OpenBytes(wave, AviHeader({Chunk("00dc", Bytes(10, 0xEE)), Chunk("01wb", a),
                                           Chunk("00dc", Bytes(3, 0xEE)), Chunk("01wb", b)})));
    EXPECT_EQ(wave.GetKind(), DWave::kAviPcm);
    EXPECT_EQ(wave.GetPcmSize(), 13u);
    EXPECT_EQ(wave.GetFormat().nSamplesPerSec, 4u);
    Bytes all = a;
    all.insert(all.end(), b.begin(), b.end());
    ASSERT_TRUE(wave.BeginDecode());
    EXPECT_EQ(ReadAll(wave, 3), all) << "reads run across chunk boundaries and over the pad byte";

    ASSERT_TRUE(wave.EndDecode());
    wave.Rewind();
    ASSERT_TRUE(wave.BeginDecode());
    wave.Seek(1.5f);  // 4 bytes a second: 6 bytes, into the second chunk
    EXPECT_EQ(ReadAll(wave, 100), Bytes(all.begin() + 6, all.end()));
}

TEST(DWaveAvi, LastChunkClaimedBeyondTheFileGivesWhatIsThere)
{
    Bytes a = Ramp(5, 1), b = Ramp(8, 50);
    Bytes bytes = AviHeader({Chunk("01wb", a), Chunk("01wb", {}, 1000)});
    bytes.insert(bytes.end(), b.begin(), b.end());
    DWave wave;
    ASSERT_TRUE(OpenBytes(wave, bytes));
    EXPECT_EQ(wave.GetPcmSize(), 13u);
    ASSERT_TRUE(wave.BeginDecode());
    Bytes all = a;
    all.insert(all.end(), b.begin(), b.end());
    EXPECT_EQ(ReadAll(wave, 4), all);
}

TEST(DWaveAvi, ChunksGroupedInListsAreNotFound)
{
    DWave wave;
    ASSERT_TRUE(OpenBytes(wave, AviHeader({List("LIST", "rec ", {Chunk("01wb", Ramp(8))})})));
    EXPECT_EQ(wave.GetPcmSize(), 0u);
    ASSERT_TRUE(wave.BeginDecode());
    unsigned char buffer[8];
    EXPECT_EQ(wave.Read(buffer, 8), 0);
}

// mu-law is converted by the platform's compression manager; one byte a block,
// so 1500 bytes make one full chunk of 1024 and a short one padded with zeros.
TEST(DWaveConverted, MuLawDecodesAndStopsAtThePcmSize)
{
    Bytes data(1500);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 37 + 11);
    Bytes fmt = qvtest::ByteBuilder().Raw(Format(7, 1, 8000, 1, 8)).U16(0);
    DWave wave;
    ASSERT_TRUE(OpenBytes(wave, PcmWave(fmt, data)));
    EXPECT_EQ(wave.GetKind(), DWave::kWaveConverted);
    EXPECT_EQ(wave.GetFormat().wFormatTag, 1);
    ASSERT_EQ(wave.GetFormat().wBitsPerSample, 16);
    ASSERT_EQ(wave.GetFormat().nChannels, 1);
    EXPECT_EQ(wave.GetPcmSize(), 3000u);
    ASSERT_TRUE(wave.BeginDecode());
    Bytes pcm = ReadAll(wave, 700);
    ASSERT_EQ(pcm.size(), 3000u) << "what the zero fill converts to is cut off";
    for (size_t i = 0; i < data.size(); ++i)
        ASSERT_EQ(int16_t(pcm[2 * i] | pcm[2 * i + 1] << 8), MuLaw(data[i])) << "sample " << i;

    // Seeking decodes and drops: 0.1 s is 800 samples.
    ASSERT_TRUE(wave.EndDecode());
    wave.Rewind();
    ASSERT_TRUE(wave.BeginDecode());
    wave.Seek(0.1f);
    EXPECT_EQ(ReadAll(wave, 4096), Bytes(pcm.begin() + 1600, pcm.end()));
}

// The data chunk claims 2000 bytes; the file holds 300 of them.
TEST(DWaveConverted, StoredDataShorterThanItsChunkDecodesWhatIsThere)
{
    Bytes fmt = qvtest::ByteBuilder().Raw(Format(7, 1, 8000, 1, 8)).U16(0);
    Bytes bytes = Wave({Chunk("fmt ", fmt), Chunk("data", {}, 2000)});
    Bytes data = Ramp(300);
    bytes.insert(bytes.end(), data.begin(), data.end());
    DWave wave;
    ASSERT_TRUE(OpenBytes(wave, bytes));
    EXPECT_EQ(wave.GetPcmSize(), 600u);
    ASSERT_TRUE(wave.BeginDecode());
    Bytes pcm = ReadAll(wave, 64);
    ASSERT_EQ(pcm.size(), 600u);
    for (size_t i = 0; i < data.size(); ++i)
        ASSERT_EQ(int16_t(pcm[2 * i] | pcm[2 * i + 1] << 8), MuLaw(data[i])) << "sample " << i;
}

// A file that claims its whole size but whose reads stop part-way, as a disk
// with a bad sector: a refill that gets fewer stored bytes fails the Read.
TEST(DWaveConverted, ReadErrorInsideAConversionFailsTheRead)
{
    Bytes fmt = qvtest::ByteBuilder().Raw(Format(7, 1, 8000, 1, 8)).U16(0);
    Bytes data = Ramp(300);
    Bytes bytes = PcmWave(fmt, data);
    zolt::DRef<FailingSource> source;
    source.Create(1);
    source->bytes = bytes;
    source->readableBytes = int32_t(bytes.size() - data.size()) + 100;
    zolt::DFile file;
    ASSERT_TRUE(file.OpenOverride("bad.wav", zolt::DRef<zolt::DDataOverride>(source)));
    DWave wave;
    ASSERT_TRUE(wave.Open(file));
    EXPECT_EQ(wave.GetPcmSize(), 600u);
    ASSERT_TRUE(wave.BeginDecode());
    unsigned char buffer[64];
    EXPECT_EQ(wave.Read(buffer, 64), -1);
}

TEST(DWaveConverted, UnknownCodecFailsWithALogLine)
{
    qvtest::LogRecorder log;
    Bytes fmt = qvtest::ByteBuilder().Raw(Format(0x7777, 1, 8000, 4, 4)).U16(0);
    DWave wave;
    EXPECT_FALSE(OpenBytes(wave, PcmWave(fmt, Ramp(40)), "odd.wav"));
    EXPECT_EQ(log.Text(), "[DWave] Can't init ACM to 'odd.wav'\r\n");
}

// --- formats handed to the compression manager ----------------------------------

constexpr uint16_t kImaAdpcm = 0x11;
constexpr uint16_t kMsAdpcm = 2;

// IMA ADPCM: the record carries the samples per block in two extra bytes.
Bytes ImaFormat(uint16_t channels, uint16_t blockAlign, uint16_t samplesPerBlock, uint16_t bits = 4,
                uint32_t rate = 8000)
{
    return qvtest::ByteBuilder().Raw(Format(kImaAdpcm, channels, rate, blockAlign, bits)).U16(2).U16(samplesPerBlock);
}

// Microsoft ADPCM: samples per block, the coefficient count and the pairs;
// the codec's seven pairs come first, further ones are zero. `extraBytes`
// overrides cbSize.
Bytes MsAdpcmFormat(uint16_t channels, uint16_t blockAlign, uint16_t samplesPerBlock, uint16_t coefficients = 7,
                    int extraBytes = -1, uint16_t bits = 4)
{
    static const int16_t kPairs[7][2] = {{256, 0}, {512, -256}, {0, 0}, {192, 64}, {240, 0}, {460, -208}, {392, -232}};
    qvtest::ByteBuilder b;
    b.Raw(Format(kMsAdpcm, channels, 8000, blockAlign, bits));
    b.U16(extraBytes < 0 ? 4u + 4u * coefficients : uint32_t(extraBytes)).U16(samplesPerBlock).U16(coefficients);
    for (int i = 0; i < coefficients; ++i)
        b.U16(uint16_t(i < 7 ? kPairs[i][0] : 0)).U16(uint16_t(i < 7 ? kPairs[i][1] : 0));
    return b;
}

Bytes WithCbSize(const Bytes& format, uint16_t cbSize) { return qvtest::ByteBuilder().Raw(format).U16(cbSize); }

// Blocks whose headers hold a first sample that differs per block and
// channel (`First`), followed by 4-bit codes.
int16_t First(int block, int channel) { return int16_t(1000 * (block + 1) + 300 * channel); }

Bytes ImaBlocks(int channels, int blockAlign, int blocks)
{
    qvtest::ByteBuilder b;
    for (int k = 0; k < blocks; ++k) {
        for (int c = 0; c < channels; ++c)
            b.U16(uint16_t(First(k, c))).U8(20).U8(0);  // first sample, step index, reserved
        for (int i = 4 * channels; i < blockAlign; ++i)
            b.U8(uint8_t(i * 37 + k));
    }
    return b;
}

// Microsoft ADPCM block headers: predictors, steps, then the second and the
// first sample of every channel; the first sample comes out first.
Bytes MsAdpcmBlocks(int channels, int blockAlign, int blocks)
{
    qvtest::ByteBuilder b;
    for (int k = 0; k < blocks; ++k) {
        for (int c = 0; c < channels; ++c)
            b.U8(uint8_t(c));  // predictor
        for (int c = 0; c < channels; ++c)
            b.U16(64);  // step
        for (int c = 0; c < channels; ++c)
            b.U16(uint16_t(First(k, c) + 5));
        for (int c = 0; c < channels; ++c)
            b.U16(uint16_t(First(k, c)));
        for (int i = 7 * channels; i < blockAlign; ++i)
            b.U8(uint8_t(i * 37 + k));
    }
    return b;
}

int16_t Sample16(const Bytes& pcm, size_t frame, int channels, int channel)
{
    size_t at = (frame * size_t(channels) + size_t(channel)) * 2;
    return int16_t(pcm[at] | pcm[at + 1] << 8);
}

TEST(DWaveConverted, AdpcmDecodesWholeBlocks)
{
    struct Case {
        const char* name;
        Bytes fmt;
        Bytes data;
        int channels;
        int samplesPerBlock;
        int blocks;
    } cases[] = {
        {"IMA mono", ImaFormat(1, 256, 505), ImaBlocks(1, 256, 3), 1, 505, 3},
        {"IMA stereo", ImaFormat(2, 512, 505), ImaBlocks(2, 512, 2), 2, 505, 2},
        {"IMA stereo, short blocks", ImaFormat(2, 16, 9), ImaBlocks(2, 16, 5), 2, 9, 5},
        {"Microsoft mono", MsAdpcmFormat(1, 256, 500), MsAdpcmBlocks(1, 256, 3), 1, 500, 3},
        {"Microsoft stereo", MsAdpcmFormat(2, 512, 500), MsAdpcmBlocks(2, 512, 2), 2, 500, 2},
        {"Microsoft mono, the smallest block", MsAdpcmFormat(1, 7, 2), MsAdpcmBlocks(1, 7, 4), 1, 2, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DWave wave;
        ASSERT_TRUE(OpenBytes(wave, PcmWave(c.fmt, c.data)));
        EXPECT_EQ(wave.GetKind(), DWave::kWaveConverted);
        const WAVEFORMATEX& out = wave.GetFormat();
        EXPECT_EQ(out.wFormatTag, 1);
        ASSERT_EQ(out.nChannels, c.channels);
        ASSERT_EQ(out.wBitsPerSample, 16);
        EXPECT_EQ(out.nSamplesPerSec, 8000u);
        const size_t frames = size_t(c.samplesPerBlock) * size_t(c.blocks);
        EXPECT_EQ(wave.GetPcmSize(), frames * size_t(c.channels) * 2);
        ASSERT_TRUE(wave.BeginDecode());
        Bytes pcm = ReadAll(wave, 1000);
        ASSERT_EQ(pcm.size(), frames * size_t(c.channels) * 2);
        // Each block starts from the sample its header stores.
        for (int k = 0; k < c.blocks; ++k)
            for (int ch = 0; ch < c.channels; ++ch)
                EXPECT_EQ(Sample16(pcm, size_t(k) * size_t(c.samplesPerBlock), c.channels, ch), First(k, ch))
                    << "block " << k << " channel " << ch;
    }
}

// Converters divide by these fields and walk blocks by them: a record that
// does not hold together is no sound, and no converter sees it (no log line).
TEST(DWaveConverted, DamagedFormatsAreRefusedBeforeAnyConverter)
{
    struct Case {
        const char* name;
        Bytes fmt;
    } cases[] = {
        {"IMA: samples per block one more than a block holds", ImaFormat(1, 256, 506)},
        {"IMA: samples per block one fewer", ImaFormat(1, 256, 504)},
        {"IMA: samples per block 0", ImaFormat(1, 256, 0)},
        {"IMA: block align 0", ImaFormat(1, 0, 505)},
        {"IMA: blocks of headers alone", ImaFormat(1, 4, 1)},
        {"IMA: stereo blocks not in whole words", ImaFormat(2, 260, 253)},
        {"IMA: 3-bit codes", ImaFormat(1, 256, 505, 3)},
        {"IMA: no channels", ImaFormat(0, 256, 505)},
        {"IMA: three channels", ImaFormat(3, 12 + 12 * 8, 17)},
        {"IMA: rate 0", ImaFormat(1, 256, 505, 4, 0)},
        {"IMA: no samples per block in the record", WithCbSize(Format(kImaAdpcm, 1, 8000, 256, 4), 0)},
        {"Microsoft: samples per block one more", MsAdpcmFormat(1, 256, 501)},
        {"Microsoft: samples per block one fewer", MsAdpcmFormat(1, 256, 499)},
        {"Microsoft: six coefficient pairs", MsAdpcmFormat(1, 256, 500, 6)},
        {"Microsoft: extra bytes too few for the pairs", MsAdpcmFormat(1, 256, 500, 7, 31)},
        {"Microsoft: record cut inside the pairs", [] {
             Bytes b = MsAdpcmFormat(1, 256, 500);
             b.resize(b.size() - 2);
             return b;
         }()},
        {"Microsoft: block smaller than its header", MsAdpcmFormat(1, 6, 2)},
        {"Microsoft: 8-bit codes", MsAdpcmFormat(1, 256, 500, 7, -1, 8)},
        {"Microsoft: no channels", MsAdpcmFormat(0, 256, 500)},
        {"mu-law: block align 2 for one channel", WithCbSize(Format(7, 1, 8000, 2, 8), 0)},
        {"mu-law: 16-bit", WithCbSize(Format(7, 1, 8000, 1, 16), 0)},
        {"mu-law: block align 0", WithCbSize(Format(7, 1, 8000, 0, 8), 0)},
        {"A-law: no channels", WithCbSize(Format(6, 0, 8000, 1, 8), 0)},
        {"unknown codec: block align 0", WithCbSize(Format(0x7777, 1, 8000, 0, 4), 0)},
        {"unknown codec: 65535 channels", WithCbSize(Format(0x7777, 0xFFFF, 8000, 4, 4), 0)},
        {"PCM: block align 0", Format(1, 1, 8000, 0, 8)},
        {"PCM: no channels", Format(1, 0, 8000, 1, 8)},
        {"PCM: 0 bits", Format(1, 1, 8000, 1, 0)},
        {"PCM: block align 1 for 16-bit samples", Format(1, 1, 8000, 1, 16)},
        {"PCM: rate 0", Format(1, 1, 0, 1, 8)},
        {"PCM: rate 0xFFFFFFFF", Format(1, 1, 0xFFFFFFFF, 1, 8, 1000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvtest::LogRecorder log;
        DWave wave;
        EXPECT_FALSE(OpenBytes(wave, PcmWave(c.fmt, Ramp(1024)), "damaged.wav"));
        EXPECT_EQ(log.Text(), "");
        // The same record as an AVI stream format: the stream is passed over.
        Bytes avi = List("RIFF", "AVI ", {List("LIST", "hdrl", {List("LIST", "strl", {Chunk("strh", StreamHeader("auds")), Chunk("strf", c.fmt)})}),
                                          List("LIST", "movi", {Chunk("00wb", Ramp(1024))})});
        // The AVI probe passes the stream over; bytes FF FF in the record are a
        // frame sync to the MPEG probe that follows, which may take the file.
        const bool opened = OpenBytes(wave, avi, "damaged.avi");
        EXPECT_TRUE(!opened || wave.GetKind() == DWave::kMp3) << wave.GetKind();
        EXPECT_EQ(log.Text(), "");
    }
}

// Stands in for the platform's size query and conversion for one test.
class AcmFake {
public:
    explicit AcmFake(const zolt::seam::AcmCalls& calls) : m_previous(zolt::seam::SetAcmCalls(calls)) {}
    ~AcmFake() { zolt::seam::SetAcmCalls(m_previous); }
    AcmFake(const AcmFake&) = delete;
    AcmFake& operator=(const AcmFake&) = delete;

private:
    zolt::seam::AcmCalls m_previous;
};

uint32_t RealSize(void* stream, uint32_t sourceBytes, uint32_t* outputBytes)
{
    DWORD bytes = 0;
    MMRESULT result = acmStreamSize(HACMSTREAM(stream), sourceBytes, &bytes, ACM_STREAMSIZEF_SOURCE);
    *outputBytes = bytes;
    return result;
}

// mu-law gives two PCM bytes a stored byte: one more is more than the data holds.
uint32_t OneByteTooMany(void*, uint32_t sourceBytes, uint32_t* outputBytes)
{
    *outputBytes = 2 * sourceBytes + 1;
    return 0;
}

uint32_t TwoGigabytes(void*, uint32_t, uint32_t* outputBytes)
{
    *outputBytes = 0x7FFFFFFF;
    return 0;
}

// Converts, then claims more output than the header had room for.
uint32_t Overclaiming(void* stream, void* header)
{
    auto* h = static_cast<ACMSTREAMHEADER*>(header);
    MMRESULT result = acmStreamConvert(HACMSTREAM(stream), h, 0);
    h->cbDstLengthUsed = h->cbDstLength + 64;
    return result;
}

TEST(DWaveConverted, SizesTheConverterGivesAreCheckedBeforeUse)
{
    Bytes fmt = WithCbSize(Format(7, 1, 8000, 1, 8), 0);
    Bytes bytes = PcmWave(fmt, Ramp(1500));
    struct Case {
        const char* name;
        zolt::seam::AcmCalls calls;
        bool opens;
        size_t decoded;
    } cases[] = {
        {"as the platform answers", {RealSize, nullptr}, true, 3000},
        {"size one byte more than the data gives", {OneByteTooMany, nullptr}, false, 0},
        {"size of two gigabytes", {TwoGigabytes, nullptr}, false, 0},
        {"conversion claims more than its buffer", {nullptr, Overclaiming}, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvtest::LogRecorder log;
        AcmFake fake(c.calls);
        DWave wave;
        ASSERT_EQ(OpenBytes(wave, bytes, "mu.wav"), c.opens);
        if (!c.opens) {
            EXPECT_EQ(log.Text(), "[DWave] Can't init ACM to 'mu.wav'\r\n");
            continue;
        }
        EXPECT_EQ(wave.GetPcmSize(), 3000u);
        ASSERT_TRUE(wave.BeginDecode());
        EXPECT_EQ(ReadAll(wave, 700).size(), c.decoded);
    }
}

// --- Ogg Vorbis streams ------------------------------------------------------------

// Copies a Vorbis setup header field by field, so that a test can change one
// codebook and keep every other bit as it was. Fields follow the Vorbis I
// setup header: codebooks first, then the rest copied as it stands.
class SetupCopier {
public:
    explicit SetupCopier(const Bytes& packet) : m_packet(packet)
    {
        oggpack_readinit(&m_in, const_cast<unsigned char*>(packet.data()) + 7, long(packet.size()) - 7);
        oggpack_writeinit(&m_out);
    }
    ~SetupCopier() { oggpack_writeclear(&m_out); }
    SetupCopier(const SetupCopier&) = delete;
    SetupCopier& operator=(const SetupCopier&) = delete;

    // Up to 16 bits: a long is 32 bits here, so wider reads could not tell
    // a value from the end of the packet.
    uint32_t Read(int bits)
    {
        long value = oggpack_read(&m_in, bits);
        if (value < 0)
            throw std::runtime_error("the setup header ends early");
        return uint32_t(value);
    }
    void Write(uint32_t value, int bits) { oggpack_write(&m_out, value, bits); }
    uint32_t Copy(int bits)
    {
        uint32_t value = 0;
        for (int done = 0; done < bits; done += 16) {
            int n = std::min(16, bits - done);
            uint32_t part = Read(n);
            Write(part, n);
            value |= part << done;
        }
        return value;
    }
    Bytes Finish()
    {
        long left = long(m_packet.size() - 7) * 8 - oggpack_bits(&m_in);
        for (; left > 0; left -= 8)
            Copy(int(std::min(8L, left)));
        Bytes out(m_packet.begin(), m_packet.begin() + 7);
        out.insert(out.end(), oggpack_get_buffer(&m_out), oggpack_get_buffer(&m_out) + oggpack_bytes(&m_out));
        return out;
    }

private:
    const Bytes& m_packet;
    oggpack_buffer m_in;
    oggpack_buffer m_out;
};

int BitsOf(uint32_t v)
{
    int n = 0;
    for (; v; v >>= 1)
        ++n;
    return n;
}

// The largest r with r to the power `dimension` not above `entries`.
uint32_t Lookup1Values(uint32_t entries, uint32_t dimension)
{
    uint32_t r = 1;
    for (;; ++r) {
        uint64_t power = 1;
        for (uint32_t i = 0; i < dimension && power <= entries; ++i)
            power *= r + 1;
        if (power > entries)
            return r;
    }
}

enum class BookDamage {
    // The first book that maps entries to value vectors (lookup type 1) gets
    // dimension 0; its value list, which the dimension sizes, goes with it,
    // so every later field still parses.
    kVectorDimensionZero,
    // The first book that lists a length for every entry gets length 1 for
    // all of them: more codes than a prefix code can hold.
    kLengthsOverfull,
};

// Rewrites the setup header with one codebook damaged.
void DamageBook(Bytes& setup, BookDamage damage)
{
    SetupCopier copy(setup);
    bool done = false;
    const uint32_t books = copy.Copy(8) + 1;
    for (uint32_t b = 0; b < books; ++b) {
        copy.Copy(24);  // sync pattern
        const uint32_t dimension = copy.Read(16);
        const uint32_t entriesLow = copy.Read(16);
        const uint32_t entries = entriesLow | copy.Read(8) << 16;
        // The lookup type, which decides whether this is the book to change,
        // follows the codeword lengths: hold those until it is known.
        std::vector<std::pair<uint32_t, int>> fields;
        auto take = [&](int bits) {
            uint32_t v = copy.Read(bits);
            fields.push_back({v, bits});
            return v;
        };
        const bool ordered = take(1);
        bool everyLength = false;
        if (!ordered) {
            const bool sparse = take(1);
            everyLength = !sparse;
            for (uint32_t e = 0; e < entries; ++e)
                if (!sparse || take(1))
                    take(5);
        } else {
            take(5);
            for (uint32_t e = 0; e < entries;)
                e += take(BitsOf(entries - e));
        }
        const uint32_t lookup = take(4);
        const bool zeroDimension = !done && damage == BookDamage::kVectorDimensionZero && lookup == 1;
        const bool overfill = !done && damage == BookDamage::kLengthsOverfull && everyLength && entries >= 3;
        copy.Write(zeroDimension ? 0 : dimension, 16);
        copy.Write(entries & 0xFFFF, 16);
        copy.Write(entries >> 16, 8);
        for (size_t i = 0; i < fields.size(); ++i) {
            const bool isLength = i >= 2 && i + 1 < fields.size();  // after the two flags, before the lookup type
            copy.Write(overfill && isLength ? 0 : fields[i].first, fields[i].second);  // 0 stores length 1
        }
        if (lookup == 1 || lookup == 2) {
            copy.Copy(32);  // minimum
            copy.Copy(32);  // delta
            const int valueBits = int(copy.Copy(4)) + 1;
            copy.Copy(1);  // sequence flag
            const uint32_t values = lookup == 1 ? Lookup1Values(entries, dimension) : entries * dimension;
            for (uint32_t v = 0; v < values; ++v) {
                if (zeroDimension)
                    copy.Read(valueBits);
                else
                    copy.Copy(valueBits);
            }
        }
        done = done || zeroDimension || overfill;
    }
    if (!done)
        throw std::runtime_error("no codebook to damage");
    setup = copy.Finish();
}

// Sets a field of the page at `page` (its bytes from `offset` on) and repairs its checksum.
void PokePage(Bytes& ogg, const qvtest::OggPage& page, size_t offset, const Bytes& value)
{
    std::copy(value.begin(), value.end(), ogg.begin() + long(page.at + offset));
    ASSERT_TRUE(qvtest::FixOggChecksum(ogg, page.at));
}

TEST(DWaveOgg, DamagedStreamsAreRefused)
{
    const qvtest::Tone tone{8000, 1, 800};
    const Bytes ogg = qvtest::OggVorbisTone(tone);
    const std::vector<qvtest::OggPage> pages = qvtest::OggPagesOf(ogg);
    ASSERT_GE(pages.size(), 3u);
    // The identification header is the first page's body: "\x01vorbis",
    // version, channels (byte 11), rate (bytes 12-15); offsets in the page.
    const size_t channels = pages[0].headerBytes + 11, rate = pages[0].headerBytes + 12;
    struct Case {
        const char* name;
        Bytes bytes;
        bool opens;
        size_t decoded;
    } cases[] = {
        {"as encoded", ogg, true, 1600},
        {"setup header copied field by field", qvtest::OggVorbisTone(tone, 0.4f, [](Bytes& setup) {
             Bytes before = setup;
             SetupCopier copy(setup);
             setup = copy.Finish();
             EXPECT_EQ(setup, before) << "the copier keeps every bit";
         }),
         true, 1600},
        // libvorbis would search forever for the book's values per dimension.
        {"a vector codebook of dimension 0",
         qvtest::OggVorbisTone(tone, 0.4f, [](Bytes& setup) { DamageBook(setup, BookDamage::kVectorDimensionZero); }), false,
         0},
        // The headers parse, the decoder cannot be set up: the data ends at
        // once (libvorbis would decode the next read with books it had
        // half built and divide by zero).
        {"a codebook whose lengths overfill its code",
         qvtest::OggVorbisTone(tone, 0.4f, [](Bytes& setup) { DamageBook(setup, BookDamage::kLengthsOverfull); }), true,
         0},
        {"9 channels", [&] {
             Bytes b = ogg;
             PokePage(b, pages[0], channels, {9});
             return b;
         }(),
         false, 0},
        {"rate 400000", [&] {
             Bytes b = ogg;
             PokePage(b, pages[0], rate, qvtest::ByteBuilder().U32(400000));
             return b;
         }(),
         false, 0},
        // Far more samples than the file's bytes can carry. The stream needs
        // two pages of audio: vorbisfile measures the first one's start from
        // its own end position.
        {"last granule position 2^40", [&] {
             Bytes b = qvtest::OggVorbisTone(qvtest::Tone{22050, 1, 4 * 22050});
             std::vector<qvtest::OggPage> longPages = qvtest::OggPagesOf(b);
             EXPECT_GE(longPages.size(), 4u) << "two pages of audio";
             PokePage(b, longPages.back(), 6, qvtest::ByteBuilder().U64(uint64_t(1) << 40));
             return b;
         }(),
         false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DWave wave;
        const bool opened = OpenBytes(wave, c.bytes, "tone.ogg");
        EXPECT_EQ(opened, c.opens);
        if (!opened || !c.opens)
            continue;
        EXPECT_EQ(wave.GetKind(), DWave::kOgg);
        EXPECT_EQ(wave.GetPcmSize(), 1600u);
        ASSERT_TRUE(wave.BeginDecode());
        EXPECT_EQ(ReadAll(wave, 512).size(), c.decoded);
    }
}

TEST(DWaveOgg, DecodesRewindsAndSeeks)
{
    Bytes ogg = qvtest::OggVorbisTone(qvtest::Tone{22050, 2, 11025});
    DWave wave;
    ASSERT_TRUE(OpenBytes(wave, ogg, "tone.ogg"));
    EXPECT_EQ(wave.GetKind(), DWave::kOgg);
    const WAVEFORMATEX& format = wave.GetFormat();
    EXPECT_EQ(format.wFormatTag, 1);
    EXPECT_EQ(format.nChannels, 2);
    EXPECT_EQ(format.nSamplesPerSec, 22050u);
    EXPECT_EQ(format.wBitsPerSample, 16);
    EXPECT_EQ(format.nBlockAlign, 4);
    EXPECT_EQ(format.nAvgBytesPerSec, 88200u);
    EXPECT_EQ(wave.GetPcmSize(), 44100u);

    ASSERT_TRUE(wave.BeginDecode());
    Bytes pcm = ReadAll(wave, 1000);
    ASSERT_EQ(pcm.size(), 44100u);
    unsigned char buffer[16];
    EXPECT_EQ(wave.Read(buffer, 16), 0) << "the end stays until Rewind";
    // The left channel is the louder tone.
    int left = 0, right = 0;
    for (size_t i = 0; i + 3 < pcm.size(); i += 4) {
        left = std::max(left, std::abs(int(int16_t(pcm[i] | pcm[i + 1] << 8))));
        right = std::max(right, std::abs(int(int16_t(pcm[i + 2] | pcm[i + 3] << 8))));
    }
    EXPECT_GT(left, 12000);
    EXPECT_LT(right, 12000);
    EXPECT_GT(right, 5000);

    ASSERT_TRUE(wave.EndDecode());
    wave.Rewind();
    ASSERT_TRUE(wave.BeginDecode());
    EXPECT_EQ(ReadAll(wave, 4096), pcm);

    ASSERT_TRUE(wave.EndDecode());
    wave.Rewind();
    ASSERT_TRUE(wave.BeginDecode());
    wave.Seek(0.25f);  // 5512.5 samples, to the even 5512
    Bytes rest = ReadAll(wave, 4096);
    ASSERT_EQ(rest.size(), 44100u - 5512 * 4);
    EXPECT_TRUE(rest == Bytes(pcm.begin() + 5512 * 4, pcm.end())) << "the seek lands on sample 5512";
    EXPECT_TRUE(wave.Close());
}

// --- damaged input -----------------------------------------------------------------

// A valid file and the header fields a sweep damages, with the most PCM
// bytes one stored byte may give in its codec and the slack of a partial
// last block, which counts whole.
struct Fixture {
    Bytes bytes;
    std::vector<qvtest::Field> fields;
    uint64_t pcmPerByte;
    uint64_t slackBytes;
};

// Adds the fields of a format record that starts at `at` and holds `size` bytes.
void FormatFields(std::vector<qvtest::Field>& fields, size_t at, size_t size)
{
    fields.push_back({"format tag", at, 2});
    fields.push_back({"channels", at + 2, 2});
    fields.push_back({"rate", at + 4, 4});
    fields.push_back({"bytes per second", at + 8, 4});
    fields.push_back({"block align", at + 12, 2});
    fields.push_back({"bits per sample", at + 14, 2});
    if (size >= 18)
        fields.push_back({"extra bytes", at + 16, 2});
    if (size >= 20)
        fields.push_back({"samples per block", at + 18, 2});
    if (size >= 22)
        fields.push_back({"coefficient count", at + 20, 2});
    if (size >= 24)
        fields.push_back({"first coefficient", at + 22, 2});
}

Fixture WaveFixture(const Bytes& fmt, const Bytes& data, uint64_t pcmPerByte, uint64_t slackBytes = 0)
{
    qvtest::ByteBuilder b;
    Fixture f{{}, {}, pcmPerByte, slackBytes};
    b.Code("RIFF");
    const size_t riff = b.At();
    b.U32(0).Code("WAVE").Code("fmt ");
    f.fields.push_back({"fmt size", b.At(), 4});
    b.U32(uint32_t(fmt.size()));
    FormatFields(f.fields, b.At(), fmt.size());
    b.Raw(fmt).Fill(fmt.size() & 1).Code("data");
    f.fields.push_back({"data size", b.At(), 4});
    b.U32(uint32_t(data.size())).Raw(data).Fill(data.size() & 1);
    b.Patch32(riff, uint32_t(b.At() - 8));
    f.fields.push_back({"RIFF size", riff, 4});
    f.bytes = b.Get();
    return f;
}

// An AVI of one audio stream whose format is `strf`, its data in `chunks`.
Fixture AviFixture(const Bytes& strf, const std::vector<Bytes>& chunks, uint64_t pcmPerByte, uint64_t slackBytes = 0)
{
    qvtest::ByteBuilder b;
    Fixture f{{}, {}, pcmPerByte, slackBytes};
    // Opens a LIST of `type`; the returned offset is its size field.
    auto open = [&](const char* code, const char* type, const char* name) {
        b.Code(code);
        size_t at = b.At();
        f.fields.push_back({name, at, 4});
        b.U32(0).Code(type);
        return at;
    };
    auto close = [&](size_t at) { b.Patch32(at, uint32_t(b.At() - at - 4)); };
    const size_t riff = open("RIFF", "AVI ", "RIFF size");
    const size_t hdrl = open("LIST", "hdrl", "hdrl size");
    b.Code("avih").U32(56).Fill(56);
    const size_t strl = open("LIST", "strl", "strl size");
    b.Code("strh");
    f.fields.push_back({"strh size", b.At(), 4});
    b.U32(56);
    f.fields.push_back({"stream type", b.At(), 4});
    b.Code("auds").Fill(52).Code("strf");
    f.fields.push_back({"strf size", b.At(), 4});
    b.U32(uint32_t(strf.size()));
    FormatFields(f.fields, b.At(), strf.size());
    b.Raw(strf).Fill(strf.size() & 1);
    close(strl);
    close(hdrl);
    const size_t movi = open("LIST", "movi", "movi size");
    for (size_t i = 0; i < chunks.size(); ++i) {
        f.fields.push_back({i ? "second chunk tag" : "first chunk tag", b.At(), 4});
        b.Code("00wb");
        f.fields.push_back({i ? "second chunk size" : "first chunk size", b.At(), 4});
        b.U32(uint32_t(chunks[i].size())).Raw(chunks[i]).Fill(chunks[i].size() & 1);
    }
    close(movi);
    close(riff);
    f.bytes = b.Get();
    return f;
}

// Reads to the end in odd pieces; a source that gives more than `limit`
// bytes fails the expectation instead of running on.
Bytes ReadBounded(DWave& wave, uint64_t limit)
{
    Bytes out;
    unsigned char piece[997];
    for (int32_t got; (got = wave.Read(piece, sizeof piece)) > 0;) {
        out.insert(out.end(), piece, piece + got);
        if (out.size() > limit) {
            ADD_FAILURE() << "more than " << limit << " PCM bytes";
            break;
        }
    }
    return out;
}

// What every damaged variant must do: be refused, or open with a PCM size its
// bytes can describe and read at most that much. Sources read straight from
// the file read the same again after a rewind, and a seek from the start
// skips a part of it; converted ones decode once, as every query of the
// compression manager costs milliseconds under Wine.
void ReadSanely(const Fixture& fixture, const uint8_t* data, size_t size)
{
    DWave wave;
    if (!OpenBytes(wave, Bytes(data, data + size), "damaged"))
        return;
    const uint64_t limit = (uint64_t(size) + fixture.slackBytes) * fixture.pcmPerByte;
    ASSERT_LE(wave.GetPcmSize(), limit);
    const bool ogg = wave.GetKind() == DWave::kOgg;
    const uint64_t readLimit = ogg ? limit : wave.GetPcmSize();
    if (!wave.BeginDecode())
        return;  // a converter may still refuse the stream
    Bytes first = ReadBounded(wave, readLimit);
    if (wave.GetKind() & DWave::kConvertedBit)
        return;
    wave.EndDecode();
    wave.Rewind();
    ASSERT_TRUE(wave.BeginDecode());
    wave.Seek(0.01f);
    Bytes rest = ReadBounded(wave, readLimit);
    if (!ogg) {
        ASSERT_LE(rest.size(), first.size());
        EXPECT_TRUE(std::equal(rest.begin(), rest.end(), first.end() - long(rest.size()))) << "the seek skips a part";
    }
    EXPECT_TRUE(wave.Close());
}

// Keeps the compression manager's drivers loaded while a sweep runs: without
// a holder, Wine loads and frees each driver module on every format query.
class AcmDriversLoaded {
public:
    AcmDriversLoaded()
    {
        for (const char* name : {"msg711.acm", "imaadp32.acm", "msadp32.acm", "msgsm32.acm", "l3codeca.acm"})
            if (HMODULE module = LoadLibraryA(name))
                m_modules.push_back(module);
    }
    ~AcmDriversLoaded()
    {
        for (HMODULE module : m_modules)
            FreeLibrary(module);
    }

private:
    std::vector<HMODULE> m_modules;
};

void Sweep(const Fixture& fixture)
{
    AcmDriversLoaded drivers;
    auto read = [&](const uint8_t* data, size_t size) { ReadSanely(fixture, data, size); };
    qvtest::SweepCuts(fixture.bytes, read);
    qvtest::SweepFields(fixture.bytes, fixture.fields, read);
}

// 0.05 s tones: small files, every codec the game may meet.
const qvtest::Tone kShortTone{8000, 1, 400};

TEST(DWaveDamaged, PcmWave)
{
    Bytes wave = qvtest::PcmWaveTone(kShortTone, 16);
    Bytes data(wave.begin() + 44, wave.end());
    Sweep(WaveFixture(Format(1, 1, 8000, 2, 16), data, 1));
    Sweep(WaveFixture(Format(1, 2, 8000, 2, 8), Ramp(301), 1));  // odd data: a pad byte
}

TEST(DWaveDamaged, MuLawWave) { Sweep(WaveFixture(WithCbSize(Format(7, 1, 8000, 1, 8), 0), Ramp(41), 2)); }

// IMA and Microsoft ADPCM give at most four PCM bytes a stored byte; a
// partial last block counts whole.
TEST(DWaveDamaged, ImaAdpcmWave)
{
    Sweep(WaveFixture(ImaFormat(1, 32, 57), ImaBlocks(1, 32, 2), 4, 32));
    Sweep(WaveFixture(ImaFormat(2, 32, 25), ImaBlocks(2, 32, 2), 4, 32));
}

TEST(DWaveDamaged, MsAdpcmWave)
{
    Sweep(WaveFixture(MsAdpcmFormat(1, 32, 52), MsAdpcmBlocks(1, 32, 2), 4, 32));
    Sweep(WaveFixture(MsAdpcmFormat(2, 32, 20), MsAdpcmBlocks(2, 32, 2), 4, 32));
}

TEST(DWaveDamaged, AviAudio)
{
    Sweep(AviFixture(Format(1, 1, 8000, 1, 8), {Ramp(51), Ramp(30, 9)}, 1));
    Bytes blocks = ImaBlocks(1, 32, 2);
    Sweep(AviFixture(ImaFormat(1, 32, 57), {Bytes(blocks.begin(), blocks.begin() + 32), Bytes(blocks.begin() + 32, blocks.end())},
                     4, 32));
}

// Ogg Vorbis: every cut, and a bit flipped in every byte of every page (the
// bit moving with the byte) with the page's checksum made right again, so
// that the damage reaches the decoder instead of being dropped by the page
// reader. Stereo, so that channel coupling is decoded too. A packet takes at
// least a byte and gives at most half of Vorbis's longest block (8192
// samples) in frames of at most 8 channels of 16 bits.
TEST(DWaveDamaged, OggVorbis)
{
    const Bytes ogg = qvtest::OggVorbisTone(qvtest::Tone{11025, 2, 1100});
    Fixture fixture{ogg, {}, 4096 * 8 * 2, 0};
    auto read = [&](const uint8_t* data, size_t size) { ReadSanely(fixture, data, size); };
    qvtest::SweepCuts(ogg, read);
    for (const qvtest::OggPage& page : qvtest::OggPagesOf(ogg)) {
        for (size_t i = 0; i < page.headerBytes + page.bodyBytes; ++i) {
            if (i >= 22 && i < 26)
                continue;  // the checksum itself
            Bytes damaged = ogg;
            damaged[page.at + i] ^= uint8_t(1 << (i % 8));
            qvtest::FixOggChecksum(damaged, page.at);
            SCOPED_TRACE("page at " + std::to_string(page.at) + ", byte " + std::to_string(i));
            qvtest::GuardedBytes guarded(damaged);
            read(guarded.data(), guarded.size());
        }
    }
}

// --- a caller's file that throws ---------------------------------------------------

// The caller's file object throws on every failure; the source must not: its
// Open answers false and its Read -1 or a short count, on every format, when
// the file is cut short or a read fails part-way.
TEST(DWaveThrowingFile, FailuresAreResults)
{
    const std::string mpeg = std::string("Z:") + QV_BINARY_DIR + "/fixtures/sound/mpeg/l3_rate22050.mp3";
    const std::vector<uint8_t> mp3 = qvtest::readFile(mpeg);
    ASSERT_GT(mp3.size(), 4000u);
    struct Kind {
        const char* name;
        Bytes bytes;
        bool readFails;  // a failed read of the file gives -1 (not so for Ogg: vorbisfile sees an end)
    };
    const Kind kinds[] = {
        {"WAVE PCM", qvtest::PcmWaveTone(qvtest::Tone{8000, 2, 3000}, 16), true},
        {"WAVE mu-law", PcmWave(qvtest::ByteBuilder().Raw(Format(7, 1, 8000, 1, 8)).U16(0), Ramp(6000)), true},
        {"Ogg Vorbis", qvtest::OggVorbisTone(qvtest::Tone{8000, 2, 800}), false},
        {"MPEG Layer III", Bytes(mp3.begin(), mp3.end()), true},
    };
    for (const Kind& f : kinds) {
        const int32_t size = int32_t(f.bytes.size());
        struct Damage {
            const char* name;
            int32_t keep;      // bytes the file holds
            int32_t readable;  // bytes that read, reads from there on fail; -1: all (a read at the end gives 0)
        };
        const Damage damages[] = {
            {"whole", size, -1},
            {"cut at 60%", size * 6 / 10, -1},
            {"cut after 20 bytes", 20, -1},
            {"reads fail from 60%", size, size * 6 / 10},
            {"reads fail from 30%", size, size * 3 / 10},
            {"reads fail from byte 40", size, 40},
        };
        for (const Damage& d : damages) {
            SCOPED_TRACE(std::string(f.name) + ", " + d.name);
            zolt::DRef<FailingSource> source;
            source.Create(1);
            source->bytes.assign(f.bytes.begin(), f.bytes.begin() + d.keep);
            source->readableBytes = d.readable < 0 ? INT32_MAX : d.readable;
            zolt::DFile file;
            ASSERT_TRUE(file.OpenOverride("throwing", zolt::DRef<zolt::DDataOverride>(source)));
            file.SetThrow(true);
            DWave wave;
            bool opened = false;
            bool failedRead = false;
            int32_t total = 0;
            EXPECT_NO_THROW({
                opened = wave.Open(file);
                if (opened && wave.BeginDecode()) {
                    unsigned char buffer[1000];
                    for (int i = 0; i < 10000; ++i) {
                        const int32_t got = wave.Read(buffer, int32_t(sizeof buffer));
                        failedRead = failedRead || got < 0;
                        if (got <= 0)
                            break;
                        total += got;
                    }
                    wave.EndDecode();
                    wave.Rewind();
                    wave.BeginDecode();
                    wave.Seek(0.05f);
                    wave.Read(buffer, int32_t(sizeof buffer));
                }
                wave.Close();
            });
            EXPECT_TRUE(file.GetThrow()) << "the caller's flag is its own";
            if (d.readable < 0 && d.keep == size) {
                EXPECT_TRUE(opened);
                EXPECT_FALSE(failedRead);
                EXPECT_GT(total, 0);
            }
            if (opened && f.readFails && d.readable >= 0 && d.readable > size / 2) {
                EXPECT_TRUE(failedRead) << "a failed read of the file is -1";
            }
        }
    }
}

}  // namespace
