#include "graphics3d/l3dRandom.h"

int32_t l3dRandomRangeOf(uint32_t output, int32_t a, int32_t b)
{
    const int64_t lo = a < b ? a : b;
    const int64_t hi = a < b ? b : a;
    // span <= 2^32, so span * output < 2^64; the shift splits the outputs
    // into span equal runs, the last one ending at hi.
    const uint64_t span = uint64_t(hi - lo) + 1;
    return int32_t(lo + int64_t((span * output) >> 32));
}

float l3dRandomUnitOf(uint32_t output)
{
    // 24 bits fill a float's mantissa exactly: the largest is 1 - 2^-24.
    return float(output >> 8) * (1.0f / 16777216.0f);
}

int32_t l3dRandomRange(zolt::DRandom& generator, int32_t a, int32_t b)
{
    return l3dRandomRangeOf(generator.Draw(), a, b);
}

float l3dRandomUnit(zolt::DRandom& generator)
{
    return l3dRandomUnitOf(generator.Draw());
}
