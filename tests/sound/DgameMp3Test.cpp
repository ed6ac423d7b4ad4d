// MPEG audio files as sound sources: decoded PCM against a reference decoder's
// output, locating the frames, sizes, rewinding and damaged streams.
#include "sound/DWave.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sound/Dmp3.h"
#include "tests/sound/SoundTestUtil.h"
#include "tests/support/ReadFile.h"
#include "tests/support/ToneWriter.h"

namespace {

using namespace testing_sound;
using zolt::DWave;

const std::string kFixtures = std::string("Z:") + QV_BINARY_DIR + "/fixtures/sound/mpeg/";

Bytes Fixture(const std::string& name)
{
    std::vector<uint8_t> b = qvtest::readFile(kFixtures + name);
    return Bytes(b.begin(), b.end());
}

bool OpenBytes(DWave& wave, const Bytes& bytes, const char* name = "mem.mp3")
{
    zolt::DFile file;
    return OpenMemory(file, bytes, name) && wave.Open(file);
}

// Every PCM byte a source hands out, in reads of `chunk` bytes, up to the
// first read that gives 0 (or fails: then *failed is set).
Bytes ReadAll(DWave& wave, int32_t chunk = 6000, bool* failed = nullptr)
{
    Bytes pcm;
    std::vector<unsigned char> buffer(static_cast<size_t>(chunk));
    for (;;) {
        const int32_t got = wave.Read(buffer.data(), chunk);
        if (got < 0 && failed)
            *failed = true;
        if (got <= 0)
            return pcm;
        pcm.insert(pcm.end(), buffer.begin(), buffer.begin() + got);
    }
}

std::vector<int16_t> Samples(const Bytes& pcm)
{
    std::vector<int16_t> s(pcm.size() / 2);
    std::memcpy(s.data(), pcm.data(), s.size() * 2);
    return s;
}

// The reference's float samples as 16-bit values: scaled by 32768, truncated
// toward zero and clamped, as the decoder converts its sums.
std::vector<int32_t> Reference(const std::string& name)
{
    std::vector<uint8_t> raw = qvtest::readFile(kFixtures + name);
    std::vector<int32_t> s(raw.size() / 4);
    for (size_t i = 0; i < s.size(); ++i) {
        float f;
        std::memcpy(&f, raw.data() + 4 * i, 4);
        const double v = double(f) * 32768.0;
        s[i] = v >= 32767.0 ? 32767 : v <= -32768.0 ? -32768 : int32_t(v);
    }
    return s;
}

// Offsets of the frames of a constant-format stream from its first sync.
std::vector<size_t> FrameOffsets(const Bytes& file)
{
    std::vector<size_t> offsets;
    size_t at = 0;
    while (at + 1 < file.size() && !(file[at] == 0xFF && (file[at + 1] & 0xE0) == 0xE0))
        ++at;
    Dmp3Header h;
    while (at + 4 <= file.size() && Dmp3ParseHeader(&h, file.data() + at, nullptr)) {
        offsets.push_back(at);
        at += size_t(Dmp3FrameBytes(h, Dmp3Bitrate(h), Dmp3Rate(h), h.padding));
    }
    return offsets;
}

// Frames of zero side information and zero main data: they decode to silence.
Bytes SilentFrames(const Bytes& header, int count)
{
    Dmp3Header h;
    EXPECT_EQ(Dmp3ParseHeader(&h, header.data(), nullptr), 1);
    Bytes frame(size_t(Dmp3FrameBytes(h, Dmp3Bitrate(h), Dmp3Rate(h), h.padding)), 0);
    std::copy(header.begin(), header.end(), frame.begin());
    Bytes out;
    for (int i = 0; i < count; ++i)
        out.insert(out.end(), frame.begin(), frame.end());
    return out;
}

const Bytes kLayer3Stereo = {0xFF, 0xFB, 0x90, 0x64};  // MPEG-1, 128 kbit/s, 44100 Hz, joint stereo: 417 bytes
const Bytes kLayer3Padded = {0xFF, 0xFB, 0x92, 0x64};  // the same with the padding slot: 418 bytes
const Bytes kLayer3Lowest = {0xFF, 0xE3, 0x18, 0xC0};  // MPEG-2.5, 8 kbit/s, 8000 Hz, mono: 72 bytes
const Bytes kLayer3Highest = {0xFF, 0xFB, 0xE0, 0xC0};  // MPEG-1, 320 kbit/s, 44100 Hz, mono

// --- the reference comparison --------------------------------------------------

struct FixtureCase {
    std::string name;
    std::string file;
    std::string reference;
};

std::vector<FixtureCase> FixtureCases()
{
    std::vector<uint8_t> list = qvtest::readFile(kFixtures + "mpeg-cases.txt");
    std::istringstream in(std::string(list.begin(), list.end()));
    std::vector<FixtureCase> cases;
    FixtureCase c;
    while (in >> c.name >> c.file >> c.reference)
        cases.push_back(c);
    return cases;
}

TEST(DgameMp3Reference, EveryFixtureDecodesAsTheReferenceWithinOneStep)
{
    const std::vector<FixtureCase> cases = FixtureCases();
    ASSERT_GE(cases.size(), 63u);
    for (const FixtureCase& c : cases) {
        SCOPED_TRACE(c.name);
        DWave wave;
        ASSERT_TRUE(OpenBytes(wave, Fixture(c.file)));
        EXPECT_EQ(wave.GetKind(), DWave::kMp3);
        ASSERT_TRUE(wave.BeginDecode());
        const std::vector<int16_t> ours = Samples(ReadAll(wave));
        const std::vector<int32_t> reference = Reference(c.reference);
        // A Xing count leaves out the Xing frame, which both decoders decode
        // as a frame of its own: the PCM size, from the count, ends the data
        // one frame before the reference does.
        ASSERT_EQ(ours.size(), std::min<size_t>(reference.size(), wave.GetPcmSize() / 2));
        ASSERT_GE(ours.size() + 2304, reference.size());
        size_t worst = 0;
        int32_t worstDifference = 0;
        for (size_t i = 0; i < ours.size(); ++i) {
            const int32_t d = std::abs(int32_t(ours[i]) - reference[i]);
            if (d > worstDifference) {
                worstDifference = d;
                worst = i;
            }
        }
        EXPECT_LE(worstDifference, 1) << "sample " << worst << ": " << ours[worst] << " against " << reference[worst];
        EXPECT_EQ(wave.GetFormat().wBitsPerSample, 16);
        EXPECT_EQ(wave.GetFormat().nBlockAlign, 2 * wave.GetFormat().nChannels);
    }
}

TEST(DgameMp3Reference, TheTopSubbandIsHeard)
{
    // The same frames with subband 31 coded as zeros decode otherwise: the
    // top subband's content is in the output (and matches the reference in
    // the comparison above).
    DWave loud;
    DWave quiet;
    ASSERT_TRUE(OpenBytes(loud, Fixture("l1_subband31.mp1")));
    ASSERT_TRUE(OpenBytes(quiet, Fixture("l1_subband31_quiet.mp1")));
    ASSERT_TRUE(loud.BeginDecode());
    ASSERT_TRUE(quiet.BeginDecode());
    const std::vector<int16_t> a = Samples(ReadAll(loud));
    const std::vector<int16_t> b = Samples(ReadAll(quiet));
    ASSERT_EQ(a.size(), b.size());
    int32_t largest = 0;
    for (size_t i = 0; i < a.size(); ++i)
        largest = std::max(largest, std::abs(int32_t(a[i]) - b[i]));
    EXPECT_GT(largest, 1000);
}

// --- the source ------------------------------------------------------------------

TEST(DgameMp3Source, FormatComesFromTheFirstFrame)
{
    struct Case {
        const char* file;
        WORD channels;
        DWORD rate;
    };
    const Case cases[] = {
        {"l3_rate44100.mp3", 2, 44100}, {"l3_mono.mp3", 1, 44100},   {"l3_rate8000.mp3", 2, 8000},
        {"l2_b1_24000_mono.mp2", 1, 24000}, {"l1_22050_ext3.mp1", 2, 22050},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        DWave wave;
        ASSERT_TRUE(OpenBytes(wave, Fixture(c.file)));
        const WAVEFORMATEX& f = wave.GetFormat();
        EXPECT_EQ(wave.GetKind(), 4);
        EXPECT_EQ(f.wFormatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(f.nChannels, c.channels);
        EXPECT_EQ(f.nSamplesPerSec, c.rate);
        EXPECT_EQ(f.nAvgBytesPerSec, c.rate * 2 * c.channels);
    }
}

TEST(DgameMp3Source, PcmSizeOfConstantAndVariableStreams)
{
    struct Case {
        const char* name;
        Bytes file;
        uint32_t pcmSize;
        uint32_t readable;  // what Read hands out before its 0
    };
    Bytes xing = SilentFrames(kLayer3Stereo, 10);
    std::memcpy(xing.data() + 4 + 32, "Xing\0\0\0\x01\0\0\x01\xF4", 12);  // frame count 500
    Bytes vbri = SilentFrames(kLayer3Stereo, 10);
    std::memcpy(vbri.data() + 4 + 32, "VBRI\0\0\0\0\0\0\0\0\0\0\0\0\x01\x2C", 18);  // frame count 300
    const Case cases[] = {
        {"1000 unpadded frames", SilentFrames(kLayer3Stereo, 1000), 1000 * 4608, 1000 * 4608},
        // Without a Xing or VBRI count the frames are counted, padded or not.
        {"1000 padded frames", SilentFrames(kLayer3Padded, 1000), 1000 * 4608, 1000 * 4608},
        {"Xing count 500 in 10 frames", xing, 500 * 4608, 10 * 4608},
        {"VBRI count 300 in 10 frames", vbri, 300 * 4608, 10 * 4608},
    };
    {
        // A count whose PCM size does not fit 32 bits is not MPEG audio.
        Bytes huge = xing;
        std::memcpy(huge.data() + 4 + 32 + 8, "\xFF\xFF\xFF\xFF", 4);
        DWave wave;
        EXPECT_FALSE(OpenBytes(wave, huge));
        std::memcpy(huge.data() + 4 + 32 + 8, "\0\x0E\x38\xE3", 4);  // 932067 frames: 4294964736 bytes
        EXPECT_TRUE(OpenBytes(wave, huge));
        EXPECT_EQ(wave.GetPcmSize(), 932067u * 4608);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DWave wave;
        ASSERT_TRUE(OpenBytes(wave, c.file));
        EXPECT_EQ(wave.GetPcmSize(), c.pcmSize);
        ASSERT_TRUE(wave.BeginDecode());
        const Bytes pcm = ReadAll(wave, 100000);
        EXPECT_EQ(pcm.size(), c.readable);
        unsigned char byte;
        EXPECT_EQ(wave.Read(&byte, 1), 0);
    }
}

TEST(DgameMp3Source, FramesAreCountedWhenNoBlockGivesTheCount)
{
    auto join = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes& p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const Bytes mono320 = {0xFF, 0xFB, 0xE0, 0xC0};        // MPEG-1, 44100 Hz, mono: 1044 bytes
    const Bytes mono32 = {0xFF, 0xFB, 0x10, 0xC0};         // the same at 32 kbit/s: 104 bytes
    const Bytes mono32Padded = {0xFF, 0xFB, 0x12, 0xC0};   // 105 bytes
    const Bytes lowRate = {0xFF, 0xE3, 0x58, 0xC0};        // MPEG-2.5, 8000 Hz, 40 kbit/s: 360 bytes
    Bytes byteCountOnly = SilentFrames(kLayer3Stereo, 21);
    std::memcpy(byteCountOnly.data() + 4 + 32, "Xing\0\0\0\x02\0\0\x22\x3D", 12);  // byte count 8765 only
    Bytes tagged = SilentFrames(kLayer3Stereo, 21);
    std::memcpy(tagged.data() + 4 + 32, "Xing\0\0\0\x00\0\0\x22\x3D", 12);  // no flags: refused
    // lame's variable bit rate stream without its Xing frame.
    const Bytes vbr = Fixture("l3_vbr.mp3");
    const std::vector<size_t> at = FrameOffsets(vbr);
    ASSERT_GT(at.size(), 40u);
    const Bytes bare(vbr.begin() + long(at[1]), vbr.end());
    struct Case {
        const char* name;
        Bytes file;
        uint32_t frames;
        uint32_t frameBytes;  // PCM bytes per frame
    };
    const Case cases[] = {
        {"bit rate falls after the first frames", join({SilentFrames(mono320, 5), SilentFrames(mono32, 100)}), 105, 2304},
        {"bit rate rises after the first frames", join({SilentFrames(mono32, 5), SilentFrames(mono320, 100)}), 105, 2304},
        {"bit rates and padding alternate",
         join({SilentFrames(mono32Padded, 3), SilentFrames(mono320, 7), SilentFrames(mono32, 11), SilentFrames(mono32Padded, 13)}),
         34, 2304},
        {"MPEG-2.5 after a padded frame", join({SilentFrames({0xFF, 0xE3, 0x5A, 0xC0}, 1), SilentFrames(lowRate, 30)}), 31, 1152},
        {"a Xing block without the frame count", byteCountOnly, 21, 4608},
        {"lame's stream without its Xing frame", bare, uint32_t(at.size() - 1), 4608},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DWave wave;
        ASSERT_TRUE(OpenBytes(wave, c.file));
        EXPECT_EQ(wave.GetPcmSize(), c.frames * c.frameBytes);
        ASSERT_TRUE(wave.BeginDecode());
        const Bytes pcm = ReadAll(wave, 7000);
        EXPECT_EQ(pcm.size(), size_t(c.frames) * c.frameBytes);
    }
    {
        DWave wave;
        EXPECT_FALSE(OpenBytes(wave, tagged));
    }
    // The stream without its Xing frame plays as the reference after that
    // frame (a frame of silence to both decoders).
    DWave wave;
    ASSERT_TRUE(OpenBytes(wave, bare));
    ASSERT_TRUE(wave.BeginDecode());
    const std::vector<int16_t> ours = Samples(ReadAll(wave));
    const std::vector<int32_t> reference = Reference("l3_vbr.f32");
    ASSERT_EQ(ours.size() + 2304, reference.size());
    for (size_t i = 0; i < ours.size(); ++i)
        ASSERT_LE(std::abs(ours[i] - reference[i + 2304]), 1) << i;
}

TEST(DgameMp3Source, XingAndVbriBlocksOfProtectedFrames)
{
    const Bytes protectedStereo = {0xFF, 0xFA, 0x90, 0x64};  // MPEG-1 Layer III with CRC, 417 bytes
    const Bytes protectedMono = {0xFF, 0xFA, 0x90, 0xC4};
    auto withBlock = [](const Bytes& header, size_t offset, const Bytes& block) {
        Bytes file = SilentFrames(header, 10);
        std::copy(block.begin(), block.end(), file.begin() + long(offset));
        return file;
    };
    const Bytes xing500 = {'X', 'i', 'n', 'g', 0, 0, 0, 1, 0, 0, 0x01, 0xF4};
    const Bytes vbri300 = {'V', 'B', 'R', 'I', 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x2C};
    struct Case {
        const char* name;
        Bytes file;
        uint32_t frames;
        uint32_t frameBytes;
    };
    const Case cases[] = {
        {"Xing after the check word", withBlock(protectedStereo, 6 + 32, xing500), 500, 4608},
        {"Xing where an unprotected frame holds it", withBlock(protectedStereo, 4 + 32, xing500), 500, 4608},
        {"Xing of a mono frame, unprotected place", withBlock(protectedMono, 4 + 17, xing500), 500, 2304},
        {"Xing of a mono frame after the check word", withBlock(protectedMono, 6 + 17, xing500), 500, 2304},
        {"VBRI of a protected frame", withBlock(protectedStereo, 36, vbri300), 300, 4608},
        {"VBRI of a mono frame", withBlock({0xFF, 0xFB, 0x90, 0xC4}, 36, vbri300), 300, 2304},
        {"VBRI of an MPEG-2 stereo frame", withBlock({0xFF, 0xF3, 0x80, 0x04}, 36, vbri300), 300, 2304},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DWave wave;
        ASSERT_TRUE(OpenBytes(wave, c.file));
        EXPECT_EQ(wave.GetPcmSize(), c.frames * c.frameBytes);
    }
    // lame's protected variable bit rate stream: the count leaves out the
    // Xing frame itself.
    const Bytes lame = Fixture("l3_vbr_crc.mp3");
    const std::vector<size_t> at = FrameOffsets(lame);
    ASSERT_GT(at.size(), 40u);
    ASSERT_EQ(lame[at[0] + 1], 0xFA);
    DWave wave;
    ASSERT_TRUE(OpenBytes(wave, lame));
    EXPECT_EQ(wave.GetPcmSize(), (at.size() - 1) * 4608);
}

// An ID3v2 block: "ID3", version 3.0, flags, the syncsafe size of the body
// (or `declared`), the body, and with flag 0x10 a footer.
Bytes Id3v2(const Bytes& body, uint8_t flags = 0, int64_t declared = -1)
{
    const uint32_t size = declared < 0 ? uint32_t(body.size()) : uint32_t(declared);
    Bytes out = {'I', 'D', '3', 3, 0, flags, uint8_t(size >> 21 & 0x7F), uint8_t(size >> 14 & 0x7F),
                 uint8_t(size >> 7 & 0x7F), uint8_t(size & 0x7F)};
    out.insert(out.end(), body.begin(), body.end());
    if (flags & 0x10) {
        Bytes footer = out;
        footer.resize(10);
        footer[0] = '3', footer[1] = 'D', footer[2] = 'I';
        out.insert(out.end(), footer.begin(), footer.end());
    }
    return out;
}

TEST(DgameMp3Source, LeadingId3v2BlocksAreSkippedBySize)
{
    const Bytes frames = SilentFrames(kLayer3Lowest, 20);  // 8000 Hz mono, 1152 PCM bytes a frame
    // A title frame of UTF-16 text: its byte order mark FF FE and the text
    // look like a Layer I header at 48000 Hz; a picture frame holds a whole
    // Layer III header.
    Bytes body = {'T', 'I', 'T', '2', 0, 0, 0, 41, 0, 0, 1, 0xFF, 0xFE};
    for (char ch : std::string("Title of nineteen"))
        body.push_back(uint8_t(ch)), body.push_back(0);
    const Bytes picture = {'A', 'P', 'I', 'C', 0, 0, 0, 12, 0, 0, 0xFF, 0xFB, 0x90, 0x64, 0xFF, 0xFB, 0x90, 0x64,
                           0xFF, 0xF3, 0x90, 0x64};
    body.insert(body.end(), picture.begin(), picture.end());
    Bytes padded = body;
    padded.resize(body.size() + 300, 0);
    auto join = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes& p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    Bytes badSize = Id3v2(body);
    badSize[7] |= 0x80;  // not a syncsafe number
    struct Case {
        const char* name;
        Bytes file;
        bool opens;
    };
    const Case cases[] = {
        {"tag", join({Id3v2(body), frames}), true},
        {"tag with padding", join({Id3v2(padded), frames}), true},
        {"tag with a footer", join({Id3v2(body, 0x10), frames}), true},
        {"two tags", join({Id3v2(body), Id3v2(padded), frames}), true},
        {"size that is not syncsafe", join({badSize, frames}), true},
        {"size beyond the file", join({Id3v2(body, 0, 1 << 27), frames}), true},
        {"size of 0", join({Id3v2({}), frames}), true},
        {"tag and no frames", Id3v2(padded), false},
        {"damaged tag and no frames", join({badSize, Bytes(300, 0)}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DWave wave;
        ASSERT_EQ(OpenBytes(wave, c.file), c.opens);
        if (!c.opens)
            continue;
        EXPECT_EQ(wave.GetFormat().nSamplesPerSec, 8000u);
        EXPECT_EQ(wave.GetFormat().nChannels, 1);
        EXPECT_EQ(wave.GetPcmSize(), 20u * 1152);
        ASSERT_TRUE(wave.BeginDecode());
        EXPECT_EQ(ReadAll(wave).size(), 20u * 1152);
    }
}

TEST(DgameMp3Source, LocatingTheFrames)
{
    const Bytes frames = SilentFrames(kLayer3Lowest, 20);  // 72-byte frames, 1152 PCM bytes each
    Bytes tag(128, 0xFF);  // sync bytes: a tag read as data would add frames or end them
    std::memcpy(tag.data(), "TAG", 3);
    Bytes junk = {0x00, 0x12, 0xFE, 0xE3, 0x7F, 0xFF, 0x10};  // no sync: FF is followed by 10
    struct Case {
        const char* name;
        Bytes file;
        bool opens;
        uint32_t pcmSize;
    };
    auto join = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes& p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const Case cases[] = {
        {"plain", frames, true, 20 * 1152},
        {"trailing tag left out", join({frames, tag}), true, 20 * 1152},
        {"junk prefix skipped", join({junk, frames}), true, 20 * 1152},
        {"junk and tag", join({junk, frames, tag}), true, 20 * 1152},
        {"located stream of 155 bytes", join({junk, Bytes(frames.begin(), frames.begin() + 155)}), false, 0},
        {"located stream of 156 bytes", join({junk, Bytes(frames.begin(), frames.begin() + 156)}), true, 2 * 1152},
        {"no sync at all", junk, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DWave wave;
        ASSERT_EQ(OpenBytes(wave, c.file), c.opens);
        if (!c.opens)
            continue;
        EXPECT_EQ(wave.GetKind(), DWave::kMp3);
        EXPECT_EQ(wave.GetPcmSize(), c.pcmSize);
    }
}

TEST(DgameMp3Source, ShortFilesAreSearchedWhole)
{
    // Under 128 bytes there is no tag to look for: the window runs to the end.
    Bytes file = {0x01, 0x02, 0x03};
    const Bytes frame = SilentFrames(kLayer3Lowest, 1);
    file.insert(file.end(), frame.begin(), frame.end());
    zolt::DFile source;
    ASSERT_TRUE(OpenMemory(source, file));
    zolt::DFile window;
    ASSERT_TRUE(zolt::DgameMp3::Locate(source, window));
    EXPECT_EQ(window.GetSize(), 72);
    unsigned char first[2];
    ASSERT_EQ(window.Read(first, 2), 2);
    EXPECT_EQ(first[0], 0xFF);
    EXPECT_EQ(first[1], 0xE3);
}

TEST(DgameMp3Source, OggFilesStillOpenAsOgg)
{
    DWave wave;
    ASSERT_TRUE(OpenBytes(wave, qvtest::OggVorbisTone(qvtest::Tone{8000, 2, 800}), "tone.ogg"));
    EXPECT_EQ(wave.GetKind(), DWave::kOgg);
}

TEST(DgameMp3Source, RewindRepeatsThePcmBitForBit)
{
    for (const char* name : {"l3_vbr.mp3", "l2_b_44100_stereo.mp2", "l1_32000_ext0.mp1"}) {
        SCOPED_TRACE(name);
        DWave wave;
        ASSERT_TRUE(OpenBytes(wave, Fixture(name)));
        ASSERT_TRUE(wave.BeginDecode());
        const Bytes first = ReadAll(wave, 3000);
        // A partial pass, then a rewind in the middle of the stream.
        wave.Rewind();
        unsigned char buffer[5000];
        ASSERT_EQ(wave.Read(buffer, 5000), 5000);
        wave.Rewind();
        const Bytes second = ReadAll(wave, 7777);
        ASSERT_FALSE(first.empty());
        EXPECT_TRUE(first == second);
    }
}

// --- damage ----------------------------------------------------------------------

TEST(DgameMp3Damage, DataEndsAtTheFirstFrameThatCannotBeDecoded)
{
    const Bytes good = Fixture("l3_rate44100.mp3");
    const std::vector<size_t> at = FrameOffsets(good);
    ASSERT_GT(at.size(), 30u);
    const std::vector<int32_t> reference = Reference("l3_rate44100.f32");
    struct Case {
        const char* name;
        Bytes file;
        size_t frames;  // frames handed out before the end
    };
    Bytes noSync = good;
    noSync[at[12] + 1] = 0x00;
    Bytes badBitrate = good;
    badBitrate[at[12] + 2] |= 0xF0;
    Bytes otherRate = good;
    otherRate[at[12] + 2] = uint8_t((otherRate[at[12] + 2] & ~0x0C) | 0x04);  // 48000 Hz
    Bytes otherLayer = good;
    otherLayer[at[12] + 1] = 0xFD;  // Layer II
    Bytes mono = good;
    mono[at[12] + 3] |= 0xC0;
    Bytes cut(good.begin(), good.begin() + at.back() + 100);
    const Case cases[] = {
        {"no sync", noSync, 12},
        {"bitrate index 15", badBitrate, 12},
        {"another sampling rate", otherRate, 12},
        {"another layer", otherLayer, 12},
        {"another channel count", mono, 12},
        {"last frame cut", cut, at.size() - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DWave wave;
        ASSERT_TRUE(OpenBytes(wave, c.file));
        ASSERT_TRUE(wave.BeginDecode());
        for (int pass = 0; pass < 2; ++pass) {
            const std::vector<int16_t> ours = Samples(ReadAll(wave, 4000));
            ASSERT_EQ(ours.size(), c.frames * 2304);
            for (size_t i = 0; i < ours.size(); ++i)
                ASSERT_LE(std::abs(ours[i] - reference[i]), 1) << i;
            unsigned char byte;
            EXPECT_EQ(wave.Read(&byte, 1), 0);
            EXPECT_EQ(wave.Read(&byte, 1), 0);
            wave.Rewind();
        }
    }
}

TEST(DgameMp3Damage, ReadErrorGivesMinusOne)
{
    const Bytes good = Fixture("l3_rate44100.mp3");
    // A bad sector after the first refill (8192 bytes): the tag check and the
    // frame search read elsewhere, the second refill runs into it.
    struct BadSector : qvtest::MemorySource {
        int32_t Read(void* buffer, int32_t count) override
        {
            if (position >= 12000 && position < 13000)
                return -1;
            if (position < 12000 && position + count > 12000)
                count = 12000 - position;
            return MemorySource::Read(buffer, count);
        }
    };
    zolt::DRef<BadSector> source;
    source.Create(1);
    source->bytes = good;
    zolt::DFile file;
    ASSERT_TRUE(file.OpenOverride("bad.mp3", zolt::DRef<zolt::DDataOverride>(source)));
    DWave wave;
    ASSERT_TRUE(wave.Open(file));
    ASSERT_TRUE(wave.BeginDecode());
    bool failed = false;
    const Bytes pcm = ReadAll(wave, 4608, &failed);
    EXPECT_TRUE(failed);
    EXPECT_GT(pcm.size(), 0u);
}

TEST(DgameMp3Damage, FirstFrameReferringBackGivesOneFrameOfSilence)
{
    // Mono MPEG-1 frames: the first says its main data began 100 bytes
    // before it; its own main data is noise that must not be decoded.
    const Bytes header = {0xFF, 0xFB, 0x90, 0xC0};
    Bytes file = SilentFrames(header, 3);
    file[4] = 100 >> 1;  // main data begin, 9 bits
    file[5] = (100 & 1) << 7;
    for (size_t i = 4 + 17; i < 417; ++i)
        file[i] = uint8_t(i * 37 + 11);
    DWave wave;
    ASSERT_TRUE(OpenBytes(wave, file));
    ASSERT_TRUE(wave.BeginDecode());
    std::vector<unsigned char> pcm(3 * 2304, 0x55);
    ASSERT_EQ(wave.Read(pcm.data(), int32_t(pcm.size())), 3 * 2304);
    EXPECT_TRUE(std::all_of(pcm.begin(), pcm.end(), [](unsigned char b) { return b == 0; }));
}

TEST(DgameMp3Damage, DisallowedLayerTwoCombinationIsSilent)
{
    // MPEG-1 stereo Layer II at 32 kbit/s, 104-byte frames full of noise.
    Bytes file = SilentFrames({0xFF, 0xFD, 0x10, 0x00}, 12);
    for (size_t f = 0; f < 12; ++f)
        for (size_t i = 4; i < 104; ++i)
            file[104 * f + i] = uint8_t(i * 53 + f);
    DWave wave;
    ASSERT_TRUE(OpenBytes(wave, file));
    ASSERT_TRUE(wave.BeginDecode());
    const Bytes pcm = ReadAll(wave);
    EXPECT_EQ(pcm.size(), 12u * 4608);
    EXPECT_TRUE(std::all_of(pcm.begin(), pcm.end(), [](unsigned char b) { return b == 0; }));
}

TEST(DgameMp3Damage, SplicedStreamEndsAtTheSplice)
{
    Bytes file = SilentFrames(kLayer3Lowest, 10);
    const Bytes tail = SilentFrames(kLayer3Highest, 5);
    file.insert(file.end(), tail.begin(), tail.end());
    DWave wave;
    ASSERT_TRUE(OpenBytes(wave, file));
    ASSERT_TRUE(wave.BeginDecode());
    EXPECT_EQ(ReadAll(wave).size(), 10u * 1152);
}

}  // namespace
