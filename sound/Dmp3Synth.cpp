// MPEG audio synthesis filter bank: a fast DCT of each slot's subband values
// into a ring of past slots, and a windowed sum over the ring into clamped,
// interleaved PCM. Variants for 32, 16 and 8 outputs per slot, one or two
// channels, 16-bit or 8-bit samples.
#include "sound/Dmp3.h"

#include <cmath>
#include <cstring>

// The synthesis window of the standard, folded into the order the sums read
// it; exact multiples of 2^-16.
const float kDmp3Window[264] = {
    0.0f, 0.0004425048828f, -0.00325012207f, 0.00700378418f, -0.03108215332f, 0.07862854004f, -0.1003112793f,
    0.5720367432f, -1.144989014f, -0.5720367432f, -0.1003112793f, -0.07862854004f, -0.03108215332f,
    -0.00700378418f, -0.00325012207f, -0.0004425048828f, 1.525878906e-05f, 0.0004730224609f, -0.003326416016f,
    0.007919311523f, -0.03051757812f, 0.08418273926f, -0.09092712402f, 0.6002197266f, -1.144287109f,
    -0.5438232422f, -0.1088562012f, -0.07305908203f, -0.03147888184f, -0.006118774414f, -0.003173828125f,
    -0.0003967285156f, 1.525878906e-05f, 0.0005340576172f, -0.003387451172f, 0.008865356445f, -0.02978515625f,
    0.0897064209f, -0.08068847656f, 0.6282958984f, -1.142211914f, -0.5156097412f, -0.1165771484f,
    -0.0675201416f, -0.03173828125f, -0.005294799805f, -0.003082275391f, -0.0003662109375f, 1.525878906e-05f,
    0.0005798339844f, -0.003433227539f, 0.009841918945f, -0.0288848877f, 0.09516906738f, -0.06959533691f,
    0.6562194824f, -1.138763428f, -0.4874725342f, -0.1234741211f, -0.06199645996f, -0.03184509277f,
    -0.004486083984f, -0.002990722656f, -0.0003204345703f, 1.525878906e-05f, 0.0006256103516f,
    -0.003463745117f, 0.01084899902f, -0.02780151367f, 0.1005401611f, -0.0576171875f, 0.6839141846f,
    -1.133926392f, -0.4594726562f, -0.1295776367f, -0.05653381348f, -0.0318145752f, -0.003723144531f,
    -0.002899169922f, -0.0002899169922f, 1.525878906e-05f, 0.0006866455078f, -0.003479003906f, 0.01188659668f,
    -0.02653503418f, 0.1058197021f, -0.0447845459f, 0.7113189697f, -1.127746582f, -0.4316558838f,
    -0.1348876953f, -0.05113220215f, -0.0316619873f, -0.003005981445f, -0.002792358398f, -0.0002593994141f,
    1.525878906e-05f, 0.0007476806641f, -0.003479003906f, 0.01293945312f, -0.02508544922f, 0.1109466553f,
    -0.03108215332f, 0.7383728027f, -1.120223999f, -0.404083252f, -0.1394500732f, -0.04583740234f,
    -0.0313873291f, -0.002334594727f, -0.002685546875f, -0.000244140625f, 3.051757812e-05f, 0.0008087158203f,
    -0.003463745117f, 0.01402282715f, -0.02342224121f, 0.1159210205f, -0.01651000977f, 0.7650299072f,
    -1.111373901f, -0.3768005371f, -0.1432647705f, -0.04063415527f, -0.03100585938f, -0.001693725586f,
    -0.002578735352f, -0.0002136230469f, 3.051757812e-05f, 0.0008850097656f, -0.00341796875f, 0.01512145996f,
    -0.02157592773f, 0.1206970215f, -0.001068115234f, 0.7912139893f, -1.101211548f, -0.3498687744f,
    -0.1463623047f, -0.03555297852f, -0.03053283691f, -0.001098632812f, -0.002456665039f, -0.0001983642578f,
    3.051757812e-05f, 0.0009613037109f, -0.003372192383f, 0.01623535156f, -0.01953125f, 0.1252593994f,
    0.01522827148f, 0.8168640137f, -1.089782715f, -0.3233184814f, -0.1487731934f, -0.03060913086f,
    -0.02993774414f, -0.0005493164062f, -0.002349853516f, -0.0001678466797f, 3.051757812e-05f,
    0.001037597656f, -0.003280639648f, 0.01734924316f, -0.01725769043f, 0.1295623779f, 0.03237915039f,
    0.8419494629f, -1.07711792f, -0.2972106934f, -0.1504974365f, -0.02581787109f, -0.02928161621f,
    -3.051757812e-05f, -0.002243041992f, -0.0001525878906f, 4.577636719e-05f, 0.001113891602f,
    -0.003173828125f, 0.01846313477f, -0.01480102539f, 0.1335906982f, 0.05035400391f, 0.8663635254f,
    -1.063217163f, -0.2715911865f, -0.1515960693f, -0.02117919922f, -0.02853393555f, 0.0004425048828f,
    -0.00212097168f, -0.0001373291016f, 4.577636719e-05f, 0.001205444336f, -0.003051757812f, 0.01957702637f,
    -0.01211547852f, 0.137298584f, 0.06916809082f, 0.8900909424f, -1.048156738f, -0.2465057373f,
    -0.1520690918f, -0.01670837402f, -0.02772521973f, 0.0008697509766f, -0.002014160156f, -0.0001220703125f,
    6.103515625e-05f, 0.00129699707f, -0.002883911133f, 0.02069091797f, -0.009231567383f, 0.1406707764f,
    0.08877563477f, 0.9130554199f, -1.031936646f, -0.2219848633f, -0.1519622803f, -0.0124206543f,
    -0.02684020996f, 0.001266479492f, -0.001907348633f, -0.0001068115234f, 6.103515625e-05f, 0.001388549805f,
    -0.002700805664f, 0.02178955078f, -0.006134033203f, 0.1436767578f, 0.109161377f, 0.9351959229f,
    -1.01461792f, -0.198059082f, -0.1513061523f, -0.008316040039f, -0.02590942383f, 0.001617431641f,
    -0.00178527832f, -0.0001068115234f, 7.629394531e-05f, 0.001480102539f, -0.002487182617f, 0.02285766602f,
    -0.002822875977f, 0.1462554932f, 0.1303100586f, 0.9564819336f, -0.9962463379f, -0.1747894287f,
    -0.1501159668f, -0.00439453125f, -0.02493286133f, 0.001937866211f, -0.001693725586f, -9.155273438e-05f,
    -0.001586914062f, -0.02391052246f, -0.1484222412f, -0.976852417f, 0.1522064209f, 0.0006866455078f,
    -0.002227783203f, 7.629394531e-05f,
};

namespace {

// Forward butterflies: m blocks of n values, coefficients from offset.
void Forward(const float* coefficients, int m, int n, int offset, const float* in, float* out)
{
    for (int i = 0; i < m; ++i) {
        const int p0 = i * n;
        for (int j = 0; j < n / 2; ++j) {
            const float a = in[p0 + j];
            const float b = in[p0 + n - 1 - j];
            out[p0 + j] = a + b;
            out[p0 + n / 2 + j] = coefficients[offset + j] * (a - b);
        }
    }
}

void Backward(int m, int n, const float* in, float* out)
{
    for (int i = 0; i < m; ++i) {
        const int p0 = i * n;
        for (int j = 0; j < n / 2; ++j)
            out[p0 + 2 * j] = in[p0 + j];
        for (int j = 0; j < n / 2 - 1; ++j)
            out[p0 + 2 * j + 1] = in[p0 + n / 2 + j] + in[p0 + n / 2 + j + 1];
        out[p0 + n - 1] = in[p0 + n - 1];
    }
}

// The folded window's sums come out with the polarity inverted against the
// standard's synthesis (and every reference decoder): the sample is the
// negated sum.
template <int kBytes>
inline void Store(unsigned char* pcm, int index, float sum)
{
    const int32_t v = Dmp3Clamp(-sum);
    if (kBytes == 2) {
        const int16_t s = int16_t(v);
        std::memcpy(pcm + 2 * index, &s, 2);
    } else {
        pcm[index] = Dmp3To8Bit(v);
    }
}

// Window of N outputs from the ring values written at position v.
template <int N, int kBytes>
void Window(const float* u, int v, unsigned char* pcm, int stride)
{
    constexpr int K = 32 / N;
    constexpr int R = 16 * N;
    constexpr int kMask = R - 1;
    const float* w = kDmp3Window;
    int si = v + N / 2;
    int bx = v + 3 * N / 2;
    for (int j = 0; j < N / 2; ++j) {
        const float* row = w + 16 * K * j;
        float sum = 0.0f;
        for (int t = 0; t < 8; ++t) {
            sum += u[(si + 2 * N * t) & kMask] * row[2 * t];
            sum -= u[(bx + 2 * N * t) & kMask] * row[2 * t + 1];
        }
        Store<kBytes>(pcm, j * stride, sum);
        ++si;
        --bx;
    }
    {
        float sum = 0.0f;
        for (int a = 0; a < 8; ++a)
            sum += w[256 + a] * u[(bx + 2 * N * a) & kMask];
        Store<kBytes>(pcm, (N / 2) * stride, sum);
    }
    int e = 255 - 16 * (K - 1);
    for (int j = N / 2 + 1; j < N; ++j) {
        --si;
        ++bx;
        float sum = 0.0f;
        for (int t = 0; t < 8; ++t) {
            sum += u[(si + 2 * N * t) & kMask] * w[e - 2 * t];
            sum += u[(bx + 2 * N * t) & kMask] * w[e - 2 * t - 1];
        }
        Store<kBytes>(pcm, j * stride, sum);
        e -= 16 * K;
    }
}

template <int N>
void DctInto(const Dmp3State* state, const float* x, int stride, float* ring, int position)
{
    float c[32];
    Dmp3Dct(state, N, x, stride, c);
    for (int i = 0; i < N; ++i)
        ring[(position + i) & (16 * N - 1)] = c[i];
}

template <int N, int kBytes>
void Single12(Dmp3State* state, const float* samples, unsigned char* pcm, int32_t count)
{
    for (int s = 0; s < count; ++s) {
        const int v = state->ringPosition[0];
        DctInto<N>(state, samples + 64 * s, 1, state->ring[0], v);
        Window<N, kBytes>(state->ring[0], v, pcm + s * N * kBytes, 1);
        state->ringPosition[0] = (v - N) & (16 * N - 1);
    }
}

template <int N, int kBytes>
void Dual12(Dmp3State* state, const float* samples, unsigned char* pcm, int32_t count)
{
    for (int s = 0; s < count; ++s) {
        const int v = state->ringPosition[0];
        DctInto<N>(state, samples + 64 * s, 2, state->ring[0], v);
        DctInto<N>(state, samples + 64 * s + 1, 2, state->ring[1], v);
        unsigned char* out = pcm + s * 2 * N * kBytes;
        Window<N, kBytes>(state->ring[0], v, out, 2);
        Window<N, kBytes>(state->ring[1], v, out + kBytes, 2);
        state->ringPosition[0] = (v - N) & (16 * N - 1);
    }
}

template <int N, int kBytes>
void Single3(Dmp3State* state, const float* samples, unsigned char* pcm, int32_t)
{
    for (int s = 0; s < 18; ++s) {
        const int v = state->ringPosition[0];
        DctInto<N>(state, samples + 32 * s, 1, state->ring[0], v);
        Window<N, kBytes>(state->ring[0], v, pcm + s * N * kBytes, 1);
        state->ringPosition[0] = (v - N) & (16 * N - 1);
    }
}

template <int N, int kBytes>
void Channel3(Dmp3State* state, const float* samples, unsigned char* pcm, int32_t channel)
{
    const int c = channel & 1;
    for (int s = 0; s < 18; ++s) {
        const int v = state->ringPosition[c];
        DctInto<N>(state, samples + 32 * s, 1, state->ring[c], v);
        Window<N, kBytes>(state->ring[c], v, pcm + (s * 2 * N + c) * kBytes, 2);
        state->ringPosition[c] = (v - N) & (16 * N - 1);
    }
}

}  // namespace

const Dmp3Synth kDmp3Synth12[2][3][2] = {
    {{Single12<32, 2>, Dual12<32, 2>}, {Single12<16, 2>, Dual12<16, 2>}, {Single12<8, 2>, Dual12<8, 2>}},
    {{Single12<32, 1>, Dual12<32, 1>}, {Single12<16, 1>, Dual12<16, 1>}, {Single12<8, 1>, Dual12<8, 1>}},
};
const Dmp3Synth kDmp3Synth3[2][3][2] = {
    {{Single3<32, 2>, Channel3<32, 2>}, {Single3<16, 2>, Channel3<16, 2>}, {Single3<8, 2>, Channel3<8, 2>}},
    {{Single3<32, 1>, Channel3<32, 1>}, {Single3<16, 1>, Channel3<16, 1>}, {Single3<8, 1>, Channel3<8, 1>}},
};

int32_t Dmp3Clamp(float sum)
{
    if (sum >= 32767.0f)
        return 32767;
    if (sum <= -32768.0f)
        return -32768;
    if (!(sum == sum))
        return 0;
    return int32_t(sum);  // toward zero
}

uint8_t Dmp3To8Bit(int32_t sample) { return uint8_t((sample >> 8) ^ 0x80); }

void Dmp3Dct(const Dmp3State* state, int n, const float* x, int stride, float* c)
{
    const float* k = state->dctCoefficients;
    float a[32];
    float b[32];
    if (n == 32) {
        for (int p = 0; p < 16; ++p) {
            const float l = x[p * stride];
            const float r = x[(31 - p) * stride];
            a[p] = l + r;
            a[16 + p] = k[p] * (l - r);
        }
        Forward(k, 2, 16, 16, a, b);
        Forward(k, 4, 8, 24, b, a);
        Forward(k, 8, 4, 28, a, b);
        Forward(k, 16, 2, 30, b, a);
        Backward(8, 4, a, b);
        Backward(4, 8, b, a);
        Backward(2, 16, a, b);
        Backward(1, 32, b, c);
    } else if (n == 16) {
        a[0] = x[0];
        a[8] = x[0] * k[16];
        for (int p = 1; p < 8; ++p) {
            const float l = x[p * stride];
            const float r = x[(15 - p) * stride];
            a[p] = l + r;
            a[8 + p] = k[16 + p] * (l - r);
        }
        Forward(k, 2, 8, 24, a, b);
        Forward(k, 4, 4, 28, b, a);
        Forward(k, 8, 2, 30, a, b);
        Backward(4, 4, b, a);
        Backward(2, 8, a, b);
        Backward(1, 16, b, c);
    } else {
        for (int p = 0; p < 4; ++p) {
            const float l = x[p * stride];
            const float r = x[(7 - p) * stride];
            a[p] = l + r;
            a[4 + p] = k[24 + p] * (l - r);
        }
        Forward(k, 2, 4, 28, a, b);
        Forward(k, 4, 2, 30, b, a);
        Backward(2, 4, a, b);
        Backward(1, 8, b, c);
    }
}

void Dmp3InitSynthesis(Dmp3State* state)
{
    int i = 0;
    for (int n = 16; n >= 1; n /= 2)
        for (int p = 0; p < n; ++p)
            state->dctCoefficients[i++] = float(0.5 / std::cos((2 * p + 1) * 3.14159265358979323846 / (4 * n)));
}

void Dmp3ClearSynthesis(Dmp3State* state)
{
    std::memset(state->ring, 0, sizeof state->ring);
    state->ringPosition[0] = 0;
    state->ringPosition[1] = 0;
}
