#pragma once
// MPEG audio decoder: MPEG-1, MPEG-2 and MPEG-2.5, Layers I to III, frame by
// frame into interleaved PCM, in single precision. Plain C++ (no platform
// headers). Entry points return 1 on success and 0 with an error code left in
// the state (3 no sync, 4 bad or unsupported field, 5 too little input).
// One state block per stream; a state is used by one thread at a time.
#include <cstdint>

struct Dmp3State;

// The twelve fields of a frame header, in their stream order.
struct Dmp3Header {
    int32_t version;  // 1 MPEG-1, 2 MPEG-2, 3 MPEG-2.5
    int32_t layer;    // 1, 2, 3
    int32_t crc;      // 1 when a CRC word follows the header
    int32_t bitrateIndex;
    int32_t rateIndex;
    int32_t padding;
    int32_t privateBit;
    int32_t mode;  // 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel
    int32_t modeExtension;
    int32_t copyright;
    int32_t original;
    int32_t emphasis;
};

struct Dmp3FrameInfo {
    Dmp3Header header;
    int32_t channels;        // of the output
    int32_t bits;            // 8 or 16
    int32_t rate;            // output rate in hertz
    int32_t bitrate;         // bits per second; 0 when a Xing or VBRI block was found
    int32_t frameCount;      // from that block, else 0
    int32_t frameSize;       // first frame's size when such a block was found, else 0
    int32_t byteCount;       // from that block, else 0
    int32_t smallestFrame;   // bytes
    int32_t largestFrame;    // bytes, with the padding slot
    int32_t pcmBytesPerFrame;
};

struct Dmp3FrameIo {
    Dmp3Header header;
    int32_t bitrate;  // bits per second
    const unsigned char* input;
    int32_t inputBytes;  // in: bytes available; out: bytes the frame used
    unsigned char* output;
    int32_t outputBytes;  // out: PCM bytes written
};

// Bit reader over one bounded byte range. Fields are read most significant
// bit first; past the end it gives zero bits and reads nothing.
struct Dmp3Bits {
    const unsigned char* data;
    uint32_t bytes;  // readable bytes from data
    uint32_t position;  // in bits from data

    void Start(const unsigned char* from, uint32_t count)
    {
        data = from;
        bytes = count;
        position = 0;
    }
    uint32_t Peek(int n) const;  // n from 1 to 32
    uint32_t Get(int n)
    {
        uint32_t v = Peek(n);
        position += uint32_t(n);
        return v;
    }
    void Skip(uint32_t n) { position += n; }
    bool Over() const { return (position >> 3) > bytes; }
};

// Synthesis routine: (state, samples, PCM output, slot count or channel).
using Dmp3Synth = void (*)(Dmp3State* state, const float* samples, unsigned char* pcm, int32_t count);
using Dmp3Decode = int32_t (*)(Dmp3State* state, Dmp3FrameIo* io, const unsigned char* frame, unsigned char* pcm);

struct Dmp3GranuleChannel {
    int32_t part23Length;
    int32_t bigValues;
    int32_t globalGain;
    int32_t scalefacCompress;
    int32_t windowSwitching;
    int32_t blockType;
    int32_t mixedBlock;
    int32_t tableSelect[3];
    int32_t subblockGain[3];
    int32_t region0Count;
    int32_t region1Count;
    int32_t preflag;
    int32_t scalefacScale;
    int32_t count1Table;
};

struct Dmp3State {
    // bit reader
    Dmp3Bits bits;
    // synthesis
    float dctCoefficients[31];
    float ring[2][512];
    int32_t ringPosition[2];
    // The full-rate window regrouped for sums of four outputs at once:
    // [first half even taps, first half odd taps, second half even, second
    // half odd][tap pair][output].
    float windowLanes[4][8][16];
    // parameters
    int32_t downSampling;  // 0 full rate, 1 half, 2 quarter
    int32_t conversion;    // bit 3: 8-bit samples; bits 0-1: channel conversion
    int32_t bandwidth;     // hertz
    int32_t rate;          // the stream's rate in hertz, stored by Dmp3Open
    // first frame, stored by Dmp3Open: later frames must match it
    int32_t openVersion;
    int32_t openLayer;
    int32_t openRateIndex;
    int32_t openSingle;

    // Layers I and II
    float* sampleArea;        // points at samples12
    float* layer1Multipliers;  // points at multipliers: Layer I uses part 0 of each entry
    float samples12[2304];
    float layer1Factors[16];   // by allocation
    float layer2Factors[18];   // by class
    float multipliers[64][3];  // per entry and scale factor part
    uint8_t allocation[64];    // per entry: Layer I allocation, Layer II class
    float scaleTable[64];
    int8_t group3[32][3];
    int8_t group5[128][3];
    int8_t group9[1024][3];
    int32_t layer12Ready;  // 0 when the Layer II set-up refused the stream
    int32_t layer2Table;   // 0-3 for Tables 3-B.2a-d, 4 for Table B.1
    int32_t entriesPerSlot;
    int32_t subbandLimit;  // decoded channel-subband entries
    int32_t channels12;
    Dmp3Synth synth12;

    // Layer III
    float globalGainFactors[262];
    float scalefacFactors[2][4][32];
    float powerTable[64];  // index v + 32
    float subblockFactors[8];
    float aliasCs[8];
    float aliasCa[8];
    float intensity1[2][8][2];         // [mid/side][position][left, right]
    float intensity2[2][2][33][2];  // [scale][mid/side][position, 32: not intensity coded][l, r]
    float imdctWindow[4][36];
    float imdctLong[36][18];
    // imdctLong rows 0-8 and 18-26 by input: [k][row], rows 18-26 from lane 9, lanes 18 and 19 zero.
    float imdctLongLanes[18][20];
    float imdctShort[12][6];
    int32_t mainDataBegin;
    int32_t privateBits;
    int32_t scfsi[2][4];
    Dmp3GranuleChannel granule[2][2];
    uint8_t scalefactorsLong[2][2][22];
    uint8_t scalefactorsShort[2][2][3][13];
    unsigned char mainData[8192 + 8];
    int32_t mainStart;
    int32_t mainEnd;
    int32_t huffman[2][576 + 8];  // [channel] Huffman values of one granule
    float spectrum[2][576];       // [channel]
    float overlap[2][576];        // [channel] second halves of the last IMDCTs
    int32_t sampleCount[2][2];    // [granule][channel]
    int32_t previousCount[2];     // overlap extent per channel, in values
    uint8_t rightLengths[22];     // versions 2, 3: scale factor length of each right band
    uint8_t rightLengthsShort[13];
    int32_t intensityScale;
    int32_t highestLong[2];
    int32_t highestShort[2][3];
    float output3[18 * 32];
    float mixArea[18 * 32];
    int32_t bandLimit;
    int32_t longLimit;
    int32_t shortLimit;
    int32_t bandLimitSubbands;
    int32_t channels3;
    int32_t mixedLongBands;
    int32_t longBandEnds[23];
    int32_t shortBandEnds[14];  // 3 x the band ends
    int32_t shortBandWidths[13];
    Dmp3Synth synth3;
    int32_t transform3;  // 0 two channels, 1 mix, 2 left only, 3 right only, 4 single channel

    // frame
    int32_t frameSize;
    int32_t pcmBytesPerFrame;
    // dispatch
    Dmp3Decode decode;
    int32_t error;
};

// Sets the parameters to their defaults and builds every table.
void Dmp3Init(Dmp3State* state);
int32_t Dmp3ParseHeader(Dmp3Header* header, const unsigned char* bytes, Dmp3State* state);
int32_t Dmp3ReadFrameInfo(Dmp3State* state, const unsigned char* bytes, Dmp3FrameInfo* info, int32_t store);
int32_t Dmp3Open(Dmp3State* state, const unsigned char* input, int32_t bytes);
int32_t Dmp3DecodeFrame(Dmp3State* state, Dmp3FrameIo* io);

// Frame size in bytes of a header at bitrate (bits per second) and rate (hertz).
int32_t Dmp3FrameBytes(const Dmp3Header& header, int32_t bitrate, int32_t rate, int32_t padding);
int32_t Dmp3Bitrate(const Dmp3Header& header);  // bits per second
int32_t Dmp3Rate(const Dmp3Header& header);     // hertz

// Stages, reached by the frame level and by tests.
void Dmp3InitSynthesis(Dmp3State* state);
void Dmp3ClearSynthesis(Dmp3State* state);
// Synthesis tables: [8-bit][down-sampling][0 single channel, 1 two channels].
extern const Dmp3Synth kDmp3Synth12[2][3][2];
extern const Dmp3Synth kDmp3Synth3[2][3][2];
// The fast DCT of n = 32, 16 or 8 values (x read with the stride) into c.
void Dmp3Dct(const Dmp3State* state, int n, const float* x, int stride, float* c);
// Rounds a window sum to one 16-bit sample the decoder's way.
int32_t Dmp3Clamp(float sum);
// A 16-bit sample as an unsigned 8-bit one (128 is silence).
uint8_t Dmp3To8Bit(int32_t sample);
extern const float kDmp3Window[264];

void Dmp3InitLayer12(Dmp3State* state);
int32_t Dmp3SetupLayer1(Dmp3State* state, const Dmp3Header& header);
int32_t Dmp3SetupLayer2(Dmp3State* state, const Dmp3Header& header);
int32_t Dmp3DecodeLayer1(Dmp3State* state, Dmp3FrameIo* io, const unsigned char* frame, unsigned char* pcm);
int32_t Dmp3DecodeLayer2(Dmp3State* state, Dmp3FrameIo* io, const unsigned char* frame, unsigned char* pcm);

void Dmp3InitLayer3(Dmp3State* state);
int32_t Dmp3SetupLayer3(Dmp3State* state, const Dmp3Header& header);
int32_t Dmp3DecodeLayer3(Dmp3State* state, Dmp3FrameIo* io, const unsigned char* frame, unsigned char* pcm);

// Huffman decoding of Layer III pairs (tables 0-31) and quadruples (A, B).
// Returns the pair as x << 4 | y; a table without codes gives 0 and reads nothing.
uint32_t Dmp3HuffmanPair(Dmp3Bits* bits, int table);
uint32_t Dmp3HuffmanQuad(Dmp3Bits* bits, int tableB);
int Dmp3Linbits(int table);

// One granule channel's Huffman values: pairs below bigEnd with tables[0]
// below region1, tables[1] below region2 and tables[2] above; then
// quadruples (table B when tableB) while the position is below endBit and
// the index below limit.
struct Dmp3HuffmanRegions {
    int32_t tables[3];
    int32_t region1;
    int32_t region2;
    int32_t bigEnd;
    int32_t tableB;
    int32_t limit;
    uint32_t endBit;
};
// Writes the values (limit + 3 entries at most) and returns the count up to
// the last non-zero quadruple's pair, at least bigEnd; -1 when the pairs ran
// past endBit. A quadruple cut by endBit is left out.
int32_t Dmp3HuffmanValues(Dmp3Bits* bits, const Dmp3HuffmanRegions& regions, int32_t* values);
