#include "fight/Unit.h"

#include "app/AngleStep.h"
#include "app/SingleFloat.h"
#include "platform/zurRandom.h"

namespace kw {

int32_t toUnit(float x)
{
    // Every step stored in single precision, on an x87 unit that runs wider too.
    return roundHalfAway(f32(x * 1024.0f));
}

void toUnit2(float x, float y, int32_t out[2])
{
    out[0] = toUnit(x);
    out[1] = toUnit(y);
}

void toUnit3(float x, float y, float z, int32_t out[3])
{
    out[0] = toUnit(x);
    out[1] = toUnit(y);
    out[2] = toUnit(z);
}

void toUnit3(const float xyz[3], int32_t out[3])
{
    toUnit3(xyz[0], xyz[1], xyz[2], out);
}

float fromUnit(int32_t v)
{
    volatile float value = static_cast<float>(v) * (1.0f / 1024.0f);
    return value;
}

int32_t wrapAngle(int32_t angle)
{
    // The remainder form of the repeated steps, so that a far value costs
    // no loop: above the wrap it lands in 1 to 6434, below zero in 0 to 6433.
    if (angle > kAngleWrap)
        return (angle - 1) % kAngleWrap + 1;
    if (angle < 0) {
        int32_t r = angle % kAngleWrap;
        return r < 0 ? r + kAngleWrap : r;
    }
    return angle;
}

float wrapRadians(float angle)
{
    const float turn = 6.2831855f;
    return angleWrap(angle, turn, 0.0f, turn, 0.0f);
}

float angleToDegrees(int32_t angle)
{
    volatile float degrees = static_cast<float>(angle) * kAngleToDegrees;
    return degrees;
}

float randomUnitOf(uint32_t u)
{
    volatile float rounded = static_cast<float>(u);
    volatile float value = rounded * (1.0f / 4294967296.0f);
    return value;
}

int32_t randomRangeOf(int32_t a, int32_t b, uint32_t u)
{
    int64_t lo = a < b ? a : b;
    uint64_t span = static_cast<uint32_t>(static_cast<int64_t>(a) - static_cast<int64_t>(b) < 0
                                              ? static_cast<int64_t>(b) - a
                                              : static_cast<int64_t>(a) - b);
    uint64_t offset = (static_cast<uint64_t>(u) * (span + 1)) >> 32;
    return static_cast<int32_t>(lo + static_cast<int64_t>(offset));
}

float randomUnit(ZurRandom* random)
{
    return randomUnitOf(zurRandomNext(random));
}

int32_t randomRange(int32_t a, int32_t b, ZurRandom* random)
{
    return randomRangeOf(a, b, zurRandomNext(random));
}

}  // namespace kw
