// The MPEG audio decoder core on constructed input: frame headers and sizes,
// the Xing and VBRI blocks, opening, the synthesis stages and the layers'
// limits.
#include "sound/Dmp3.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// A zero-filled state set up as its owner sets it up.
struct State {
    std::unique_ptr<Dmp3State> block{new Dmp3State};
    State()
    {
        std::memset(static_cast<void*>(block.get()), 0, sizeof(Dmp3State));
        block->sampleArea = block->samples12;
        block->layer1Multipliers = &block->multipliers[0][0];
        Dmp3Init(block.get());
    }
    Dmp3State* operator->() { return block.get(); }
    Dmp3State* get() { return block.get(); }
};

// Fields most significant bit first, as a frame stores them.
class BitWriter {
public:
    BitWriter& Put(uint32_t value, int bits)
    {
        for (int i = bits - 1; i >= 0; --i) {
            if (m_count % 8 == 0)
                m_bytes.push_back(0);
            if (value >> i & 1)
                m_bytes.back() |= uint8_t(0x80 >> (m_count % 8));
            ++m_count;
        }
        return *this;
    }
    Bytes Frame(size_t size) const
    {
        Bytes b = m_bytes;
        b.resize(size, 0);
        return b;
    }

private:
    Bytes m_bytes;
    int m_count = 0;
};

Bytes FrameOf(std::initializer_list<unsigned char> header, size_t size)
{
    Bytes b(header);
    b.resize(size, 0);
    return b;
}

// The first `inputBytes` of the frame as the input of one decode, with the
// samples going to `pcm`.
Dmp3FrameIo IoOf(const Bytes& frame, size_t inputBytes, std::vector<unsigned char>& pcm)
{
    Dmp3FrameIo io = {};
    io.input = frame.data();
    io.inputBytes = int32_t(inputBytes);
    io.output = pcm.data();
    return io;
}

// Opens the state on the whole frame and decodes the frame into `pcm`; `io`,
// when given, gets what the decode reported.
::testing::AssertionResult DecodeWhole(State& state, const Bytes& frame, std::vector<unsigned char>& pcm,
                                       Dmp3FrameIo* io = nullptr)
{
    const int32_t opened = Dmp3Open(state.get(), frame.data(), int32_t(frame.size()));
    if (opened != 1)
        return ::testing::AssertionFailure() << "Dmp3Open gave " << opened << ", error " << state->error;
    Dmp3FrameIo decoded = IoOf(frame, frame.size(), pcm);
    const int32_t result = Dmp3DecodeFrame(state.get(), &decoded);
    if (io)
        *io = decoded;
    if (result != 1)
        return ::testing::AssertionFailure() << "Dmp3DecodeFrame gave " << result << ", error " << state->error;
    return ::testing::AssertionSuccess();
}

// --- headers and sizes -----------------------------------------------------------

TEST(Dmp3Frame, HeadersAndFrameSizes)
{
    struct Case {
        const char* name;
        Bytes bytes;
        int32_t version, layer, crc, bitrateIndex, rate, mode, size;
    };
    const Case cases[] = {
        {"MPEG-1 Layer III 128 kbit/s joint stereo", {0xFF, 0xFB, 0x90, 0x64}, 1, 3, 0, 9, 44100, 1, 417},
        {"MPEG-2 Layer III 64 kbit/s 22050 Hz", {0xFF, 0xF3, 0x80, 0xC4}, 2, 3, 0, 8, 22050, 3, 208},
        {"MPEG-2.5 Layer III 8 kbit/s 8000 Hz", {0xFF, 0xE3, 0x18, 0xC0}, 3, 3, 0, 1, 8000, 3, 72},
        {"MPEG-2.5 with the version bit set", {0xFF, 0xEB, 0x18, 0xC0}, 3, 3, 0, 1, 8000, 3, 72},
        {"Layer II 192 kbit/s 48000 Hz", {0xFF, 0xFD, 0xA4, 0x00}, 1, 2, 0, 10, 48000, 0, 576},
        {"Layer I 448 kbit/s 32000 Hz padded", {0xFF, 0xFF, 0xEA, 0x80}, 1, 1, 0, 14, 32000, 2, 676},
        {"Layer III with CRC", {0xFF, 0xFA, 0x90, 0x64}, 1, 3, 1, 9, 44100, 1, 417},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Dmp3Header h;
        ASSERT_EQ(Dmp3ParseHeader(&h, c.bytes.data(), nullptr), 1);
        EXPECT_EQ(h.version, c.version);
        EXPECT_EQ(h.layer, c.layer);
        EXPECT_EQ(h.crc, c.crc);
        EXPECT_EQ(h.bitrateIndex, c.bitrateIndex);
        EXPECT_EQ(Dmp3Rate(h), c.rate);
        EXPECT_EQ(h.mode, c.mode);
        EXPECT_EQ(Dmp3FrameBytes(h, Dmp3Bitrate(h), Dmp3Rate(h), h.padding), c.size);
    }
}

TEST(Dmp3Frame, BadHeadersLeaveTheirError)
{
    struct Case {
        const char* name;
        Bytes bytes;
        int32_t error;
    };
    const Case cases[] = {
        {"bitrate index 15", {0xFF, 0xFD, 0xF0, 0x00}, 4},
        {"bitrate index 0 (free format)", {0xFF, 0xFB, 0x00, 0x64}, 4},
        {"sampling rate index 3", {0xFF, 0xFB, 0x9C, 0x64}, 4},
        {"layer bits 00", {0xFF, 0xF9, 0x90, 0x64}, 4},
        {"FE FB: no sync", {0xFE, 0xFB, 0x90, 0x64}, 3},
        {"FF DB: no sync", {0xFF, 0xDB, 0x90, 0x64}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        State state;
        Dmp3Header h;
        EXPECT_EQ(Dmp3ParseHeader(&h, c.bytes.data(), state.get()), 0);
        EXPECT_EQ(state->error, c.error);
    }
}

TEST(Dmp3Frame, OpenNeeds156BytesAndConsumesNothing)
{
    const Bytes frame = FrameOf({0xFF, 0xFB, 0x90, 0x64}, 417);
    State state;
    EXPECT_EQ(Dmp3Open(state.get(), frame.data(), 155), 0);
    EXPECT_EQ(state->error, 5);
    State opened;
    ASSERT_EQ(Dmp3Open(opened.get(), frame.data(), 156), 1);
    std::vector<unsigned char> pcm(4608, 0x55);
    Dmp3FrameIo io = IoOf(frame, 416, pcm);
    EXPECT_EQ(Dmp3DecodeFrame(opened.get(), &io), 0);  // not a whole frame
    EXPECT_EQ(opened->error, 5);
    io.inputBytes = 417;
    ASSERT_EQ(Dmp3DecodeFrame(opened.get(), &io), 1);
    EXPECT_EQ(io.inputBytes, 417);  // the first frame itself
    EXPECT_EQ(io.outputBytes, 4608);
}

TEST(Dmp3Frame, XingAndVbriBlocks)
{
    struct Case {
        const char* name;
        Bytes header;
        size_t tag;  // offset of the block in the frame
        const char* block;
        size_t blockBytes;
        int32_t result, frames, bytes;
    };
    const Case cases[] = {
        {"Xing, MPEG-1 stereo", {0xFF, 0xFB, 0x90, 0x64}, 36, "Xing\0\0\0\3\0\0\1\xF4\0\1\0\0", 16, 1, 500, 65536},
        {"Xing, MPEG-1 mono", {0xFF, 0xFB, 0x90, 0xC4}, 21, "Xing\0\0\0\1\0\0\0\x07\0\0\0\x09", 16, 1, 7, 9},
        // Without the frame count flag the block gives no count.
        {"Xing, MPEG-1 stereo with CRC, no count", {0xFF, 0xFA, 0x90, 0x64}, 38, "Xing\0\0\0\2\0\0\0\x07\0\0\0\x09", 16, 1, 0, 9},
        // A protected frame whose tag stands where an unprotected frame holds it.
        {"Xing, MPEG-1 stereo with CRC at 36", {0xFF, 0xFA, 0x90, 0x64}, 36, "Xing\0\0\0\3\0\0\0\x07\0\0\0\x09", 16, 1, 7, 9},
        {"Xing, MPEG-1 mono with CRC at 21", {0xFF, 0xFA, 0x90, 0xC4}, 21, "Xing\0\0\0\3\0\0\0\x07\0\0\0\x09", 16, 1, 7, 9},
        {"Xing, MPEG-1 mono with CRC at 23", {0xFF, 0xFA, 0x90, 0xC4}, 23, "Xing\0\0\0\3\0\0\0\x07\0\0\0\x09", 16, 1, 7, 9},
        {"Xing, MPEG-2 stereo with CRC at 21", {0xFF, 0xF2, 0x80, 0x04}, 21, "Xing\0\0\0\1\0\0\0\x05\0\0\0\x06", 16, 1, 5, 6},
        {"Xing with CRC, flags 0", {0xFF, 0xFA, 0x90, 0x64}, 36, "Xing\0\0\0\0\0\0\1\xF4", 12, 0, 0, 0},
        {"Xing, MPEG-2 mono", {0xFF, 0xF3, 0x80, 0xC4}, 13, "Xing\0\0\0\1\0\0\0\x05\0\0\0\x06", 16, 1, 5, 6},
        {"Xing, MPEG-2 stereo", {0xFF, 0xF3, 0x80, 0x04}, 21, "Xing\0\0\0\1\0\0\0\x05\0\0\0\x06", 16, 1, 5, 6},
        {"Xing with flags 0", {0xFF, 0xFB, 0x90, 0x64}, 36, "Xing\0\0\0\0\0\0\1\xF4", 12, 0, 0, 0},
        {"VBRI", {0xFF, 0xFB, 0x90, 0x64}, 36, "VBRI\0\1\0\0\0\0\0\0\x30\x39\0\0\1\x2C", 18, 1, 300, 12345},
        // VBRI stands 32 bytes after the header whatever the side information's size.
        {"VBRI, MPEG-1 mono", {0xFF, 0xFB, 0x90, 0xC4}, 36, "VBRI\0\1\0\0\0\0\0\0\x30\x39\0\0\1\x2C", 18, 1, 300, 12345},
        {"VBRI, MPEG-2 stereo", {0xFF, 0xF3, 0x80, 0x04}, 36, "VBRI\0\1\0\0\0\0\0\0\x30\x39\0\0\1\x2C", 18, 1, 300, 12345},
        {"VBRI, MPEG-1 stereo with CRC", {0xFF, 0xFA, 0x90, 0x64}, 36, "VBRI\0\1\0\0\0\0\0\0\x30\x39\0\0\1\x2C", 18, 1, 300, 12345},
        {"VBRI, MPEG-2 mono at the side information's end", {0xFF, 0xF3, 0x80, 0xC4}, 13, "VBRI\0\1\0\0\0\0\0\0\x30\x39\0\0\1\x2C", 18, 1, 300, 12345},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes frame(c.header);
        frame.resize(1000, 0);
        std::memcpy(frame.data() + c.tag, c.block, c.blockBytes);
        State state;
        Dmp3FrameInfo info;
        ASSERT_EQ(Dmp3ReadFrameInfo(state.get(), frame.data(), &info, 0), c.result);
        EXPECT_EQ(Dmp3Open(state.get(), frame.data(), 1000), c.result);
        if (c.result == 0) {
            EXPECT_EQ(state->error, 4);
            continue;
        }
        EXPECT_EQ(info.frameCount, c.frames);
        EXPECT_EQ(info.byteCount, c.bytes);
        EXPECT_EQ(info.bitrate, 0);
        EXPECT_GT(info.frameSize, 0);
        EXPECT_LT(info.smallestFrame, info.largestFrame);
    }
}

// --- synthesis -------------------------------------------------------------------

TEST(Dmp3Synthesis, FastDctsEqualTheCosineFormula)
{
    State state;
    float x[32];
    for (int i = 0; i < 32; ++i)
        x[i] = float(std::sin(i * 1.7 + 0.3) * (i + 1) * 100.0);
    for (int n : {32, 16, 8}) {
        SCOPED_TRACE(n);
        float c[32];
        Dmp3Dct(state.get(), n, x, 1, c);
        for (int k = 0; k < n; ++k) {
            double direct = 0.0;
            double scale = 0.0;
            // In the 16-value form the last input takes no part.
            for (int j = 0; j < (n == 16 ? 15 : n); ++j) {
                direct += x[j] * std::cos((2 * j + 1) * k * 3.14159265358979323846 / (2 * n));
                scale += std::fabs(x[j]);
            }
            EXPECT_NEAR(c[k], direct, scale * 4e-7) << k;
        }
    }
}

TEST(Dmp3Synthesis, ClearedRingAndZeroSlotGiveSilence)
{
    State state;
    Dmp3ClearSynthesis(state.get());
    const float samples[64] = {};
    int16_t pcm[32];
    std::memset(pcm, 0x55, sizeof pcm);
    kDmp3Synth12[0][0][0](state.get(), samples, reinterpret_cast<unsigned char*>(pcm), 1);
    for (int16_t s : pcm)
        EXPECT_EQ(s, 0);
}

TEST(Dmp3Synthesis, SumsTruncateAndClamp)
{
    struct Case {
        float sum;
        int32_t sample;
    };
    const Case cases[] = {{40000.7f, 32767}, {-40000.7f, -32768}, {1.9f, 1}, {-1.9f, -1}, {32767.0f, 32767},
                          {-32768.0f, -32768}, {0.0f, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(Dmp3Clamp(c.sum), c.sample) << c.sum;
    EXPECT_EQ(Dmp3To8Bit(32767), 255);
    EXPECT_EQ(Dmp3To8Bit(0), 128);
    EXPECT_EQ(Dmp3To8Bit(-32768), 0);
}

TEST(Dmp3Synthesis, WindowRowsZeroAndSixteen)
{
    const float row0[16] = {0.0f, 0.000442505f, -0.003250122f, 0.007003784f, -0.031082153f, 0.078628540f,
                            -0.100311279f, 0.572036743f, -1.144989014f, -0.572036743f, -0.100311279f,
                            -0.078628540f, -0.031082153f, -0.007003784f, -0.003250122f, -0.000442505f};
    const float row16[8] = {-0.00158691395f, -0.0239105206f, -0.148422241f, -0.976852417f,
                            0.152206421f,    0.000686645973f, -0.00222778297f, 7.62940035e-05f};
    for (int k = 0; k < 16; ++k)
        EXPECT_NEAR(kDmp3Window[k], row0[k], 1e-8) << k;
    for (int k = 0; k < 8; ++k)
        EXPECT_NEAR(kDmp3Window[256 + k], row16[k], 1e-8) << k;
}

// --- Layers I and II -------------------------------------------------------------

TEST(Dmp3Layer1, TwoChannelFrameGivesItsPairs)
{
    const Bytes frame = FrameOf({0xFF, 0xFF, 0xE8, 0x00}, 672);  // stereo, 448 kbit/s, 32000 Hz
    for (int down : {0, 1}) {
        SCOPED_TRACE(down);
        State state;
        state->downSampling = down;
        std::vector<unsigned char> pcm(1536, 0x55);
        Dmp3FrameIo io = {};
        ASSERT_TRUE(DecodeWhole(state, frame, pcm, &io));
        EXPECT_EQ(io.outputBytes, (down ? 192 : 384) * 4);
    }
}

TEST(Dmp3Layer1, CodeZeroOfAllocationTwo)
{
    // Single channel: subband 0 has allocation 2 (3-bit codes) and scale
    // factor index 0, every code 0.
    BitWriter w;
    w.Put(0xFFFFE8C0, 32);
    w.Put(2, 4);
    for (int sb = 1; sb < 32; ++sb)
        w.Put(0, 4);
    w.Put(0, 6);
    for (int slot = 0; slot < 12; ++slot)
        w.Put(0, 3);
    const Bytes frame = w.Frame(672);
    State state;
    std::vector<unsigned char> pcm(768);
    ASSERT_TRUE(DecodeWhole(state, frame, pcm));
    const float expected = (0 - 3) * 2.0f / 7.0f * 65536.0f;
    for (int slot = 0; slot < 12; ++slot) {
        EXPECT_FLOAT_EQ(state->samples12[64 * slot], expected) << slot;
        EXPECT_EQ(state->samples12[64 * slot + 1], 0.0f);
    }
}

TEST(Dmp3Limits, EverySubbandAndLineAtTheSourcesBandwidth)
{
    // The source sets the bandwidth limit to the stream's rate; 24000 Hz is
    // the decoder's default. Either way the top subband and the last band of
    // every version (long band 21, short band 12) are decoded.
    struct Case {
        const char* name;
        Bytes frame;
        int32_t subbandLimit;  // Layers I and II, in channel-subband entries
        int32_t bandLimit;     // Layer III, in values; long and short limits alike
    };
    const Case cases[] = {
        {"Layer I mono 44100 Hz", FrameOf({0xFF, 0xFF, 0xE0, 0xC0}, 800), 32, 0},
        {"Layer I stereo 44100 Hz", FrameOf({0xFF, 0xFF, 0xE0, 0x00}, 800), 64, 0},
        {"Layer I mono 16000 Hz", FrameOf({0xFF, 0xF7, 0xE8, 0xC0}, 800), 32, 0},
        {"Layer II stereo 44100 Hz, 30 subbands", FrameOf({0xFF, 0xFD, 0xE0, 0x00}, 1300), 60, 0},
        {"Layer III stereo 44100 Hz", FrameOf({0xFF, 0xFB, 0x90, 0x00}, 800), 0, 576},
        {"Layer III mono 48000 Hz", FrameOf({0xFF, 0xFB, 0x94, 0xC0}, 800), 0, 576},
        {"Layer III stereo 22050 Hz", FrameOf({0xFF, 0xF3, 0x90, 0x00}, 800), 0, 576},
        {"Layer III mono 11025 Hz", FrameOf({0xFF, 0xE3, 0x90, 0xC0}, 800), 0, 576},
        {"Layer III stereo 8000 Hz", FrameOf({0xFF, 0xE3, 0x98, 0x00}, 800), 0, 576},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int32_t bandwidth : {0, 24000}) {
            State state;
            Dmp3Header h;
            ASSERT_EQ(Dmp3ParseHeader(&h, c.frame.data(), nullptr), 1);
            state->bandwidth = bandwidth ? bandwidth : Dmp3Rate(h);
            ASSERT_EQ(Dmp3Open(state.get(), c.frame.data(), int32_t(c.frame.size())), 1);
            if (c.subbandLimit) {
                EXPECT_EQ(state->subbandLimit, c.subbandLimit);
            }
            if (c.bandLimit) {
                EXPECT_EQ(state->bandLimit, c.bandLimit);
                EXPECT_EQ(state->longLimit, c.bandLimit);
                EXPECT_EQ(state->shortLimit, c.bandLimit);
                EXPECT_EQ(state->bandLimitSubbands, 32);
            }
        }
    }
}

// --- Layer III -------------------------------------------------------------------

// One granule-channel of side information (MPEG-1, long blocks).
void PutGranule(BitWriter& w, uint32_t part23, uint32_t bigValues, uint32_t gain, uint32_t table)
{
    w.Put(part23, 12).Put(bigValues, 9).Put(gain, 8).Put(0, 4).Put(0, 1);
    w.Put(table, 5).Put(0, 5).Put(0, 5).Put(0, 4).Put(0, 3);
    w.Put(0, 1).Put(0, 1).Put(0, 1);
}

TEST(Dmp3Layer3, MidSideGivesSumAndDifferenceTwoStepsDown)
{
    // Joint stereo, mode extension 2: both channels of granule 1 hold one
    // value 1 (table 1, code 01, sign +) at global gain 210.
    BitWriter w;
    w.Put(0xFFFB9064, 32);
    w.Put(0, 9).Put(0, 3).Put(0, 8);
    PutGranule(w, 0, 0, 210, 0);
    PutGranule(w, 0, 0, 210, 0);
    PutGranule(w, 3, 1, 210, 1);
    PutGranule(w, 3, 1, 210, 1);
    w.Put(0x2, 3).Put(0x2, 3);  // "01" and sign 0, twice
    const Bytes frame = w.Frame(417);
    State state;
    std::vector<unsigned char> pcm(4608);
    ASSERT_TRUE(DecodeWhole(state, frame, pcm));
    EXPECT_EQ(state->granule[1][0].globalGain, 208);
    const float m = float(std::pow(2.0, (208 - 210) / 4.0) * 32768.0);
    EXPECT_NEAR(state->spectrum[0][0], 2 * m, 2 * m * 1e-6);  // m + s
    EXPECT_EQ(state->spectrum[1][0], 0.0f);                    // m - s
}

TEST(Dmp3Layer3, BigValuesAreCutAtTheBandLimit)
{
    // Mono, granule 0: 2 x 300 big values with table 1 over noise.
    BitWriter w;
    w.Put(0xFFFB90C4, 32);
    w.Put(0, 9).Put(0, 5).Put(0, 4);
    PutGranule(w, 4000, 300, 210, 1);
    PutGranule(w, 0, 0, 210, 0);
    Bytes frame = w.Frame(417);
    for (size_t i = 4 + 17; i < 417; ++i)
        frame[i] = uint8_t(0x5A + i * 7);
    State state;
    std::vector<unsigned char> pcm(2304);
    ASSERT_TRUE(DecodeWhole(state, frame, pcm));
    // Granule 1 decoded last and holds nothing; granule 0's count stayed in the band limit.
    EXPECT_LE(state->sampleCount[0][0], 576);
    EXPECT_GE(state->sampleCount[0][0], 558);
}

TEST(Dmp3Layer3, IntensityRatioTables)
{
    State state;
    const double pi = 3.14159265358979323846;
    for (int p = 0; p < 7; ++p) {
        const double t = p * pi / 12;
        const double l = std::sin(t) / (std::sin(t) + std::cos(t));
        const double r = std::cos(t) / (std::sin(t) + std::cos(t));
        EXPECT_NEAR(state->intensity1[0][p][0], l, 1e-6);
        EXPECT_NEAR(state->intensity1[0][p][1], r, 1e-6);
        EXPECT_NEAR(state->intensity1[1][p][0], l * std::sqrt(2.0), 1e-6);
    }
    EXPECT_EQ(state->intensity1[0][7][0], 1.0f);
    EXPECT_EQ(state->intensity1[0][7][1], 0.0f);
    EXPECT_EQ(state->intensity1[1][7][1], 1.0f);
    struct Case {
        int scale, position;
        double left, right;
    };
    const double io0 = std::pow(2.0, -0.25);
    const double io1 = std::pow(2.0, -0.5);
    const Case cases[] = {
        {0, 0, 1, 1}, {0, 1, io0, 1}, {0, 2, 1, io0}, {0, 3, io0 * io0, 1}, {1, 4, 1, io1 * io1}, {1, 7, std::pow(io1, 4), 1},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(state->intensity2[c.scale][0][c.position][0], c.left, 1e-6) << c.position;
        EXPECT_NEAR(state->intensity2[c.scale][0][c.position][1], c.right, 1e-6) << c.position;
        EXPECT_NEAR(state->intensity2[c.scale][1][c.position][0], c.left * std::sqrt(2.0), 1e-6) << c.position;
    }
}

TEST(Dmp3Layer3, TablesWithoutCodesGiveZerosAndReadNothing)
{
    const unsigned char bytes[4] = {0x5A, 0xA5, 0x5A, 0xA5};
    for (int table : {0, 4, 14}) {
        Dmp3Bits bits;
        bits.Start(bytes, 4);
        EXPECT_EQ(Dmp3HuffmanPair(&bits, table), 0u) << table;
        EXPECT_EQ(bits.position, 0u) << table;
    }
    // Table 1: code 01 is the pair (1, 0).
    Dmp3Bits bits;
    bits.Start(bytes, 4);
    EXPECT_EQ(Dmp3HuffmanPair(&bits, 1), 0x10u);
    EXPECT_EQ(bits.position, 2u);
}

TEST(Dmp3Frame, BitsPastTheEndAreZero)
{
    const unsigned char bytes[2] = {0xFF, 0xFF};
    Dmp3Bits bits;
    bits.Start(bytes, 2);
    EXPECT_EQ(bits.Get(12), 0xFFFu);
    EXPECT_EQ(bits.Get(8), 0xF0u);  // four bits of data, four past the end
    EXPECT_EQ(bits.Get(24), 0u);
    EXPECT_TRUE(bits.Over());
}

TEST(Dmp3Frame, UnsettledParameterSetsAreRefused)
{
    struct Case {
        const char* name;
        Bytes frame;
        int32_t conversion;
        int32_t result;
    };
    const Case cases[] = {
        {"8-bit two-channel Layer III", FrameOf({0xFF, 0xFB, 0x90, 0x00}, 800), 8, 0},
        {"8-bit single-channel Layer III", FrameOf({0xFF, 0xFB, 0x90, 0xC0}, 800), 8, 1},
        {"left channel of Layer III", FrameOf({0xFF, 0xFB, 0x90, 0x00}, 800), 2, 1},
        {"left channel of two-channel Layer I", FrameOf({0xFF, 0xFF, 0xE0, 0x00}, 800), 2, 0},
        {"mix of two-channel Layer II", FrameOf({0xFF, 0xFD, 0xA0, 0x00}, 800), 1, 0},
        {"8-bit two-channel Layer II", FrameOf({0xFF, 0xFD, 0xA0, 0x00}, 800), 8, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        State state;
        state->conversion = c.conversion;
        EXPECT_EQ(Dmp3Open(state.get(), c.frame.data(), 800), c.result);
        if (!c.result) {
            EXPECT_EQ(state->error, 4);
        }
    }
}

TEST(Dmp3Layer3, MixedBlockTakesLongBandsThenShortBands)
{
    // Mono MPEG-1 at 44100 Hz, granule 1: a mixed block (long bands 0-7 end
    // at value 36) with scale factor 0 in every long band and 1 in every
    // short band; 66 values of 1 (table 1, pair code 000 and two signs) fill
    // the long bands and short bands 3 and 4.
    BitWriter w;
    w.Put(0xFFFB90C4, 32);
    w.Put(0, 9).Put(0, 5).Put(0, 4);
    PutGranule(w, 0, 0, 210, 0);
    w.Put(35 + 33 * 5, 12).Put(33, 9).Put(210, 8).Put(5, 4).Put(1, 1);  // lengths 1 and 1
    w.Put(2, 2).Put(1, 1).Put(1, 5).Put(1, 5).Put(0, 9);
    w.Put(0, 1).Put(0, 1).Put(0, 1);
    for (int band = 0; band < 8; ++band)
        w.Put(0, 1);
    for (int band = 3; band < 12; ++band)
        for (int window = 0; window < 3; ++window)
            w.Put(1, 1);
    for (int pair = 0; pair < 33; ++pair)
        w.Put(0, 3).Put(0, 2);
    const Bytes frame = w.Frame(417);
    State state;
    std::vector<unsigned char> pcm(2304);
    ASSERT_TRUE(DecodeWhole(state, frame, pcm));
    const float x = state->spectrum[0][0];
    EXPECT_FLOAT_EQ(x, 32768.0f);
    for (int i = 0; i < 66; ++i) {
        if (i >= 10 && i < 26)
            continue;  // the one alias-reduction boundary of a mixed block
        const float expected = i < 36 ? 32768.0f : float(32768.0 / std::sqrt(2.0));
        EXPECT_NEAR(state->spectrum[0][i], expected, 0.05f) << i;
    }
    for (int i = 66; i < 576; ++i)
        ASSERT_EQ(state->spectrum[0][i], 0.0f) << i;
    EXPECT_EQ(state->highestLong[0], 7);
    for (int window = 0; window < 3; ++window)
        EXPECT_EQ(state->highestShort[0][window], 4) << window;
}

}  // namespace
