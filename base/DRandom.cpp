#include "base/DRandom.h"

#include <cstring>

#include <cpuid.h>
#include <mmintrin.h>

namespace zolt {
namespace {

constexpr int kN = DRandom::kWords;
constexpr int kM = 397;
constexpr uint32_t kMatrix = 0x9908B0DFu;
constexpr uint32_t kUpper = 0x80000000u;
constexpr uint32_t kLower = 0x7FFFFFFFu;

bool ProcessorHasMmx()
{
    unsigned int eax, ebx, ecx, edx;
    // __get_cpuid checks that CPUID exists (the ID flag can be toggled) first.
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return false;
    return (edx & (1u << 23)) != 0;
}

inline uint32_t Twist(uint32_t word, uint32_t successor, uint32_t far)
{
    uint32_t y = (word & kUpper) | (successor & kLower);
    return far ^ (y >> 1) ^ ((y & 1) ? kMatrix : 0);
}

inline uint32_t Temper(uint32_t y)
{
    y ^= y >> 11;
    y ^= (y << 7) & 0x9D2C5680u;
    y ^= (y << 15) & 0xEFC60000u;
    y ^= y >> 18;
    return y;
}

inline __m64 Load2(const uint32_t* p)
{
    __m64 v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

inline void Store2(uint32_t* p, __m64 v)
{
    std::memcpy(p, &v, sizeof(v));
}

// Two words at once: far ^ (y >> 1) ^ (matrix where y is odd).
inline __m64 Twist2(const uint32_t* word, const uint32_t* far)
{
    const __m64 upper = _mm_set1_pi32(int(kUpper));
    const __m64 lower = _mm_set1_pi32(int(kLower));
    const __m64 one = _mm_set1_pi32(1);
    const __m64 matrix = _mm_set1_pi32(int(kMatrix));
    __m64 y = _mm_or_si64(_mm_and_si64(Load2(word), upper), _mm_and_si64(Load2(word + 1), lower));
    __m64 odd = _mm_cmpeq_pi32(_mm_and_si64(y, one), one);
    return _mm_xor_si64(_mm_xor_si64(Load2(far), _mm_srli_pi32(y, 1)), _mm_and_si64(odd, matrix));
}

inline __m64 Temper2(__m64 y)
{
    y = _mm_xor_si64(y, _mm_srli_pi32(y, 11));
    y = _mm_xor_si64(y, _mm_and_si64(_mm_slli_pi32(y, 7), _mm_set1_pi32(int(0x9D2C5680u))));
    y = _mm_xor_si64(y, _mm_and_si64(_mm_slli_pi32(y, 15), _mm_set1_pi32(int(0xEFC60000u))));
    y = _mm_xor_si64(y, _mm_srli_pi32(y, 18));
    return y;
}

}  // namespace

DRandom::DRandom() : m_mmx(ProcessorHasMmx()), m_index(kN)
{
    Seed(4357);
}

void DRandom::Seed(uint32_t seed)
{
    // Every word takes the high halves of two successive steps of the
    // linear congruential generator.
    uint32_t x = seed;
    for (int i = 0; i < kN; ++i) {
        uint32_t word = x & 0xFFFF0000u;
        x = 69069u * x + 1;
        word |= x >> 16;
        x = 69069u * x + 1;
        m_state[i] = word;
    }
    Generate();
}

void DRandom::_UpdateScalar()
{
    int k = 0;
    for (; k < kN - kM; ++k)
        m_state[k] = Twist(m_state[k], m_state[k + 1], m_state[k + kM]);
    m_state[kN] = m_state[0];
    for (; k < kN; ++k)
        m_state[k] = Twist(m_state[k], m_state[k + 1], m_state[k + kM - kN]);
    for (int i = 0; i < kN; ++i)
        m_output[i] = Temper(m_state[i]);
}

void DRandom::_UpdateMmx()
{
    // Pairs only read words that are still old (ahead) or already new
    // (behind), exactly as the scalar order does; the odd word of each range
    // is done alone.
    int k = 0;
    for (; k + 1 < kN - kM; k += 2)
        Store2(m_state + k, Twist2(m_state + k, m_state + k + kM));
    m_state[k] = Twist(m_state[k], m_state[k + 1], m_state[k + kM]);
    ++k;
    m_state[kN] = m_state[0];
    for (; k + 1 < kN - 1; k += 2)
        Store2(m_state + k, Twist2(m_state + k, m_state + k + kM - kN));
    for (; k < kN; ++k)
        m_state[k] = Twist(m_state[k], m_state[k + 1], m_state[k + kM - kN]);
    for (int i = 0; i < kN; i += 2)
        Store2(m_output + i, Temper2(Load2(m_state + i)));
    _mm_empty();
}

void DRandom::Generate()
{
    if (m_mmx)
        _UpdateMmx();
    else
        _UpdateScalar();
    m_index = 0;
}

}  // namespace zolt
