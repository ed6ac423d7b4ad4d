// MPEG audio synthesis filter bank: a fast DCT of each slot's subband values
// into a ring of past slots, and a windowed sum over the ring into clamped,
// interleaved PCM. Variants for 32, 16 and 8 outputs per slot, one or two
// channels, 16-bit or 8-bit samples.
#include "sound/Dmp3.h"

#include <cmath>
#include <cstring>

// The SSE2 build (SSE arithmetic for floats) synthesises four lanes at a
// time; the x87 build keeps the one-value-at-a-time path.
#if defined(__SSE2__) && defined(__SSE2_MATH__)
#define QV_DMP3_SSE 1
#include <emmintrin.h>
#endif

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
    // Each block of n values at i * n is folded on its mirror: out's first half takes the pair
    // sums, and the second half takes the differences scaled by coefficients[offset + j]. For n =
    // 4 and block [x0, x1, x2, x3], out is [x0 + x3, x1 + x2, c0(x0 - x3), c1(x1 - x2)] with c0 =
    // coefficients[offset]. Writing the second half would overwrite inputs still to be read, so in
    // and out must be different arrays; the callers alternate between two.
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

// Undoes one fold by interleaving. Even outputs take the block's first half in order, each odd
// output sums two neighbours of the second half, and the last output keeps the final value alone.
// For n = 4, [a0, a1, b0, b1] becomes [a0, b0 + b1, a1, b1]. As with Forward, in and out must not
// overlap.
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

// The same butterflies with their sizes fixed, over V: a float, or a vector
// of four floats holding four slots, which then see exactly the operations
// (and roundings) of the single-slot form.
template <typename V, int M, int N>
inline void ForwardFixed(const float* k, const V* in, V* out)
{
#pragma GCC unroll 16
    for (int i = 0; i < M; ++i)
#pragma GCC unroll 16
        for (int j = 0; j < N / 2; ++j) {
            const V a = in[i * N + j];
            const V b = in[i * N + N - 1 - j];
            out[i * N + j] = a + b;
            // k arrives already advanced to this stage's coefficients, so k[j] here plays the part
            // of Forward's coefficients[offset + j].
            out[i * N + N / 2 + j] = k[j] * (a - b);
        }
}

template <typename V, int M, int N>
inline void BackwardFixed(const V* in, V* out)
{
#pragma GCC unroll 16
    for (int i = 0; i < M; ++i) {
        const int p0 = i * N;
#pragma GCC unroll 16
        for (int j = 0; j < N / 2; ++j)
            out[p0 + 2 * j] = in[p0 + j];
#pragma GCC unroll 16
        for (int j = 0; j < N / 2 - 1; ++j)
            out[p0 + 2 * j + 1] = in[p0 + N / 2 + j] + in[p0 + N / 2 + j + 1];
        out[p0 + N - 1] = in[p0 + N - 1];
    }
}

// The 32-value DCT on x into c.
template <typename V>
inline void Dct32(const float* k, const V* x, V* c)
{
    // One fold of all 32 values with k[0..15] is followed by folds of blocks of 16, 8, 4 and 2
    // using k[16..23], k[24..27], k[28..29] and k[30]. These are thirty-one coefficients, in the
    // order Dmp3InitSynthesis fills them. Four unfolds then rebuild the output in reverse block
    // order. a and b take turns as source and target, and the last unfold writes into c, so x is
    // read only by the first loop.
    V a[32];
    V b[32];
#pragma GCC unroll 16
    for (int p = 0; p < 16; ++p) {
        const V l = x[p];
        const V r = x[31 - p];
        a[p] = l + r;
        a[16 + p] = k[p] * (l - r);
    }
    ForwardFixed<V, 2, 16>(k + 16, a, b);
    ForwardFixed<V, 4, 8>(k + 24, b, a);
    ForwardFixed<V, 8, 4>(k + 28, a, b);
    ForwardFixed<V, 16, 2>(k + 30, b, a);
    BackwardFixed<V, 8, 4>(a, b);
    BackwardFixed<V, 4, 8>(b, a);
    BackwardFixed<V, 2, 16>(a, b);
    BackwardFixed<V, 1, 32>(b, c);
}

// The folded window's sums come out with the polarity inverted against the
// standard's synthesis (and every reference decoder): the sample is the
// negated sum.
template <int kBytes>
inline void Store(unsigned char* pcm, int index, float sum)
{
    // The sample is clamped after negation, and in-range values are truncated toward zero. The
    // 16-bit form is copied in the host's byte order at byte 2 * index; the 8-bit form goes to
    // byte index through Dmp3To8Bit.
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
    // K spaces the window rows this rate reads, 16 * K floats apart per output. R is the ring
    // length of sixteen slots of N values, and masking with R - 1 wraps every read. For N = 32
    // these are K = 1, R = 512, kMask = 511; for N = 8 they are K = 4, R = 128, kMask = 127.
    constexpr int K = 32 / N;
    constexpr int R = 16 * N;
    constexpr int kMask = R - 1;
    const float* w = kDmp3Window;
    // si climbs and bx falls through the first half of the outputs, each sum taking eight terms
    // spaced 2N apart. For N = 32, output j reads u[v + 16 + j + 64t] and u[v + 48 - j + 64t].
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
        // After the first loop bx has fallen to v + N. The middle output uses only the table's
        // last eight entries, w[256..263]; for N = 32 it reads u[v + 32 + 64a].
        float sum = 0.0f;
        for (int a = 0; a < 8; ++a)
            sum += w[256 + a] * u[(bx + 2 * N * a) & kMask];
        Store<kBytes>(pcm, (N / 2) * stride, sum);
    }
    // The upper outputs walk the table backwards from e, which starts at 255 for N = 32, 239 for N
    // = 16 and 207 for N = 8, and drops by 16K per output. si and bx turn around, so output N/2 +
    // 1 reads from v + N - 1 and v + N + 1.
    int e = 255 - 16 * (K - 1);
    for (int j = N / 2 + 1; j < N; ++j) {
        --si;
        ++bx;
        float sum = 0.0f;
        for (int t = 0; t < 8; ++t) {
            // Both terms add here, where the first half subtracted its second term.
            sum += u[(si + 2 * N * t) & kMask] * w[e - 2 * t];
            sum += u[(bx + 2 * N * t) & kMask] * w[e - 2 * t - 1];
        }
        Store<kBytes>(pcm, j * stride, sum);
        e -= 16 * K;
    }
}

#ifdef QV_DMP3_SSE
// Full-rate 16-bit synthesis four slots (DCTs) or four outputs (window sums)
// at a time. Every lane sees the single-slot path's operations in its order,
// so the samples are the same.

inline __m128 Reversed(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); }

// DCTs of up to four slots: slot l's values start at samples + kRowStep * l,
// kStep apart. Missing slots repeat the last one.
template <int kRowStep, int kStep>
void Dct4(const float* k, const float* samples, int slots, float (*c)[32])
{
    // Repeating the last slot keeps all four lanes reading memory the slots already cover when
    // fewer than four remain; Run32 uses only the first slots rows of c. slots must be at least 1.
    const float* rows[4];
    for (int l = 0; l < 4; ++l)
        rows[l] = samples + kRowStep * (l < slots ? l : slots - 1);
    __m128 x[32];
    __m128 y[32];
    for (int p = 0; p < 32; p += 4) {
        __m128 r0, r1, r2, r3;
        // With kStep 1, four contiguous values per slot are loaded at once. Any other step gathers
        // them one by one, as for the interleaved stereo input that Dual12 passes with kStep 2.
        if (kStep == 1) {
            r0 = _mm_loadu_ps(rows[0] + p);
            r1 = _mm_loadu_ps(rows[1] + p);
            r2 = _mm_loadu_ps(rows[2] + p);
            r3 = _mm_loadu_ps(rows[3] + p);
        } else {
            r0 = _mm_setr_ps(rows[0][p * kStep], rows[0][(p + 1) * kStep], rows[0][(p + 2) * kStep], rows[0][(p + 3) * kStep]);
            r1 = _mm_setr_ps(rows[1][p * kStep], rows[1][(p + 1) * kStep], rows[1][(p + 2) * kStep], rows[1][(p + 3) * kStep]);
            r2 = _mm_setr_ps(rows[2][p * kStep], rows[2][(p + 1) * kStep], rows[2][(p + 2) * kStep], rows[2][(p + 3) * kStep]);
            r3 = _mm_setr_ps(rows[3][p * kStep], rows[3][(p + 1) * kStep], rows[3][(p + 2) * kStep], rows[3][(p + 3) * kStep]);
        }
        // After the transpose, x[p] holds value p of the four slots, one slot per lane, so one
        // vector DCT does four slots' work.
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        x[p] = r0;
        x[p + 1] = r1;
        x[p + 2] = r2;
        x[p + 3] = r3;
    }
    Dct32<__m128>(k, x, y);
    for (int p = 0; p < 32; p += 4) {
        __m128 r0 = y[p], r1 = y[p + 1], r2 = y[p + 2], r3 = y[p + 3];
        // Transposing back returns each slot's 32 results to its own row of c.
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        _mm_storeu_ps(c[0] + p, r0);
        _mm_storeu_ps(c[1] + p, r1);
        _mm_storeu_ps(c[2] + p, r2);
        _mm_storeu_ps(c[3] + p, r3);
    }
}

// The 32 window sums of the ring values written at v, in output order.
void WindowSums(const float* u, int v, const float (*lanes)[8][16], float* sums)
{
    // Group g covers outputs 4g to 4g + 3 and, from the same ring reads, outputs 29 - 4g to 32 -
    // 4g. Lane i of a holds u[v + 16 + j + 64t] for j = 4g + i, and b, loaded from v + 45 - 4g and
    // reversed, holds u[v + 48 - j + 64t]: the reads Window makes for N = 32. With v a multiple of
    // 32, as positions stepped by 32 from zero are, no four-float load crosses the ring's end.
    for (int g = 0; g < 4; ++g) {
        __m128 first = _mm_setzero_ps();
        __m128 second = _mm_setzero_ps();
#pragma GCC unroll 8
        for (int t = 0; t < 8; ++t) {
            const __m128 a = _mm_loadu_ps(u + ((v + 16 + 4 * g + 64 * t) & 511));
            const __m128 b = Reversed(_mm_loadu_ps(u + ((v + 45 - 4 * g + 64 * t) & 511)));
            // lanes are windowLanes laid out [t][j], so the coefficients of four consecutive
            // outputs for one t load as one vector.
            first = first + a * _mm_loadu_ps(lanes[0][t] + 4 * g);
            first = first - b * _mm_loadu_ps(lanes[1][t] + 4 * g);
            second = second + a * _mm_loadu_ps(lanes[2][t] + 4 * g);
            second = second + b * _mm_loadu_ps(lanes[3][t] + 4 * g);
        }
        _mm_storeu_ps(sums + 4 * g, first);
        // Lane j of the second group is output 32 - j (lane 0 is unused and
        // lands past the end).
        _mm_storeu_ps(sums + 29 - 4 * g, Reversed(second));
    }
    // Output 16, the middle one, is computed one value at a time from w[256..263], as Window
    // computes it.
    float sum = 0.0f;
    for (int a = 0; a < 8; ++a)
        sum += kDmp3Window[256 + a] * u[(v + 32 + 64 * a) & 511];
    sums[16] = sum;
}

// Negated, clamped, truncated: Store's rounding, eight samples at a time.
template <int kStep>
void StoreSums(const float* sums, unsigned char* pcm)
{
    // Each batch of eight sums is negated by subtraction from zero, clamped to the int16 range and
    // truncated, as Dmp3Clamp does. A NaN is turned into 32767 by min_ps, then masked to zero,
    // matching Dmp3Clamp's 0.
    const __m128 high = _mm_set1_ps(32767.0f);
    const __m128 low = _mm_set1_ps(-32768.0f);
    for (int i = 0; i < 32; i += 8) {
        __m128i words[2];
        for (int h = 0; h < 2; ++h) {
            const __m128 x = _mm_sub_ps(_mm_setzero_ps(), _mm_loadu_ps(sums + i + 4 * h));
            const __m128 clamped = _mm_max_ps(_mm_min_ps(x, high), low);
            words[h] = _mm_cvttps_epi32(_mm_and_ps(clamped, _mm_cmpord_ps(x, x)));  // NaN gives 0
        }
        // The values already lie within int16 range, so the saturating pack only narrows them.
        const __m128i packed = _mm_packs_epi32(words[0], words[1]);
        // With kStep 1 the eight samples are written as sixteen contiguous bytes. Otherwise each
        // sample lands 2 * kStep bytes after the last, leaving the other channel's samples in
        // between.
        if (kStep == 1) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(pcm + 2 * i), packed);
        } else {
            alignas(16) int16_t s[8];
            _mm_store_si128(reinterpret_cast<__m128i*>(s), packed);
            for (int k = 0; k < 8; ++k)
                std::memcpy(pcm + 2 * kStep * (i + k), &s[k], 2);
        }
    }
}

// count slots of one channel through its ring; position is the ring's.
template <int kRowStep, int kStep, int kPcmStep>
void Run32(Dmp3State* state, float* ring, int32_t* position, const float* samples, int count, unsigned char* pcm)
{
    // sums has room past the 32 outputs for the unused lane WindowSums stores at index 32.
    float c[4][32];
    float sums[36];
    // The DCTs of up to four slots are batched, since they read only the input. Ring writes and
    // window sums run slot by slot, because slot l + 1's write at v - 32 replaces ring values that
    // slot l's window still reads. Each slot's output starts at byte 64 * kPcmStep * (s + l), and
    // the position steps back 32, from 0 to 480 after the first slot.
    for (int s = 0; s < count; s += 4) {
        const int slots = count - s < 4 ? count - s : 4;
        Dct4<kRowStep, kStep>(state->dctCoefficients, samples + kRowStep * s, slots, c);
        for (int l = 0; l < slots; ++l) {
            const int v = *position;
            std::memcpy(ring + v, c[l], sizeof c[l]);
            WindowSums(ring, v, state->windowLanes, sums);
            StoreSums<kPcmStep>(sums, pcm + 2 * 32 * kPcmStep * (s + l));
            *position = (v - 32) & 511;
        }
    }
}
#endif

template <int N>
void DctInto(const Dmp3State* state, const float* x, int stride, float* ring, int position)
{
    // Runs the scalar DCT, then writes its N results from position on, each index masked to the
    // ring's 16N length.
    float c[32];
    Dmp3Dct(state, N, x, stride, c);
    for (int i = 0; i < N; ++i)
        ring[(position + i) & (16 * N - 1)] = c[i];
}

template <int N, int kBytes>
void Single12(Dmp3State* state, const float* samples, unsigned char* pcm, int32_t count)
{
#ifdef QV_DMP3_SSE
    // Only full-rate 16-bit output takes the vector path; every other rate and width uses the loop
    // below.
    if constexpr (N == 32 && kBytes == 2) {
        Run32<64, 1, 1>(state, state->ring[0], &state->ringPosition[0], samples, count, pcm);
        return;
    }
#endif
    // Each slot's inputs start 64 floats after the previous slot's and are read contiguously. N
    // samples of kBytes each go out per slot, and the position steps back N within the 16N ring.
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
#ifdef QV_DMP3_SSE
    if constexpr (N == 32 && kBytes == 2) {
        int32_t left = state->ringPosition[0];  // both channels share the position
        // left is a copy, so the second call starts from the same position as the first, and only
        // the second call writes the advanced position back. Left inputs sit at even floats and
        // right inputs at odd ones, and the right channel's output starts two bytes in.
        Run32<64, 2, 2>(state, state->ring[0], &left, samples, count, pcm);
        Run32<64, 2, 2>(state, state->ring[1], &state->ringPosition[0], samples + 1, count, pcm + 2);
        return;
    }
#endif
    // Both channels' DCTs and windows use the same v before it moves. Their samples interleave:
    // left at out, right kBytes later, with each channel stepping two samples per output.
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
#ifdef QV_DMP3_SSE
    if constexpr (N == 32 && kBytes == 2) {
        Run32<32, 1, 1>(state, state->ring[0], &state->ringPosition[0], samples, 18, pcm);
        return;
    }
#endif
    // The last argument is ignored; exactly eighteen slots are synthesised, each slot's 32 inputs
    // following the previous slot's directly.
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
    // Only the low bit picks the channel. Each channel keeps its own ring and position and writes
    // every second sample of the interleaved output, starting at sample c, so calls for channel 0
    // and channel 1 together fill a stereo block.
    const int c = channel & 1;
#ifdef QV_DMP3_SSE
    if constexpr (N == 32 && kBytes == 2) {
        Run32<32, 1, 2>(state, state->ring[c], &state->ringPosition[c], samples, 18, pcm + 2 * c);
        return;
    }
#endif
    for (int s = 0; s < 18; ++s) {
        const int v = state->ringPosition[c];
        DctInto<N>(state, samples + 32 * s, 1, state->ring[c], v);
        Window<N, kBytes>(state->ring[c], v, pcm + (s * 2 * N + c) * kBytes, 2);
        state->ringPosition[c] = (v - N) & (16 * N - 1);
    }
}

}  // namespace

// Indexed by sample width (0 for 16-bit, 1 for 8-bit), then by rate (32, 16 or 8 outputs per
// slot), then by channels (0 for one, 1 for two).
const Dmp3Synth kDmp3Synth12[2][3][2] = {
    {{Single12<32, 2>, Dual12<32, 2>}, {Single12<16, 2>, Dual12<16, 2>}, {Single12<8, 2>, Dual12<8, 2>}},
    {{Single12<32, 1>, Dual12<32, 1>}, {Single12<16, 1>, Dual12<16, 1>}, {Single12<8, 1>, Dual12<8, 1>}},
};
// Same indexing. The last index picks Single3, or Channel3, which synthesises one channel of an
// interleaved pair per call.
const Dmp3Synth kDmp3Synth3[2][3][2] = {
    {{Single3<32, 2>, Channel3<32, 2>}, {Single3<16, 2>, Channel3<16, 2>}, {Single3<8, 2>, Channel3<8, 2>}},
    {{Single3<32, 1>, Channel3<32, 1>}, {Single3<16, 1>, Channel3<16, 1>}, {Single3<8, 1>, Channel3<8, 1>}},
};

int32_t Dmp3Clamp(float sum)
{
    // The order of tests matters: a NaN fails both range comparisons and only then is caught by
    // the self-comparison, giving 0. In-range values truncate, so 1.9 gives 1 and -1.9 gives -1.
    if (sum >= 32767.0f)
        return 32767;
    if (sum <= -32768.0f)
        return -32768;
    if (!(sum == sum))
        return 0;
    return int32_t(sum);  // toward zero
}

// Keeps the high byte and flips its sign bit to give unsigned 8-bit PCM: 0 maps to 128, 32767 to
// 255 and -32768 to 0.
uint8_t Dmp3To8Bit(int32_t sample) { return uint8_t((sample >> 8) ^ 0x80); }

void Dmp3Dct(const Dmp3State* state, int n, const float* x, int stride, float* c)
{
    const float* k = state->dctCoefficients;
    float a[32];
    float b[32];
    // n picks the rate: 32, 16, or any other value for 8. The input is read stride floats apart, 1
    // for one channel and 2 for interleaved stereo.
    if (n == 32) {
        float v[32];
        for (int p = 0; p < 32; ++p)
            v[p] = x[p * stride];
        Dct32<float>(k, v, c);
    } else if (n == 16) {
        // The 16-value path folds x[0] against zero, so only x[0] to x[14] are read. It then uses
        // k[16..23], k[24..27], k[28..29] and k[30], the coefficients Dct32 applies from its
        // second fold on.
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
        // The 8-value path starts at k[24..27] and reads x[0] to x[7].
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
    // Fills 16, 8, 4, 2 and 1 coefficients, 31 in all. For n = 1, p = 0 the value is 0.5 /
    // cos(π/4) ≈ 0.7071, stored last, at index 30.
    for (int n = 16; n >= 1; n /= 2)
        for (int p = 0; p < n; ++p)
            state->dctCoefficients[i++] = float(0.5 / std::cos((2 * p + 1) * 3.14159265358979323846 / (4 * n)));
    // Output j below 16 sums u[v + 16 + j + 64t] w[16j + 2t] - u[v + 48 - j + 64t] w[16j + 2t + 1];
    // output 32 - j (j from 1) sums the same ring values with w[15 + 16j - 2t] and w[14 + 16j - 2t].
    const float* w = kDmp3Window;
    // Stored [t][j] so that WindowSums loads four consecutive outputs' coefficients for one t as a
    // vector. Column j = 0 of lanes 2 and 3 is zero, since it feeds the unused lane. For j = 1, t
    // = 0 those lanes take w[31] and w[30].
    for (int t = 0; t < 8; ++t)
        for (int j = 0; j < 16; ++j) {
            state->windowLanes[0][t][j] = w[16 * j + 2 * t];
            state->windowLanes[1][t][j] = w[16 * j + 2 * t + 1];
            state->windowLanes[2][t][j] = j ? w[15 + 16 * j - 2 * t] : 0.0f;
            state->windowLanes[3][t][j] = j ? w[14 + 16 * j - 2 * t] : 0.0f;
        }
}

void Dmp3ClearSynthesis(Dmp3State* state)
{
    // With the rings zeroed, the first slots' windows sum only values already written. A zero
    // position keeps later positions stepped by 32 at multiples of 32, as the vector loads need.
    std::memset(state->ring, 0, sizeof state->ring);
    state->ringPosition[0] = 0;
    state->ringPosition[1] = 0;
}
