#include "app/AngleStep.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// A positive finite float as m x 2^e, m below 2^24.
void split(float x, int64_t* m, int* e)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &x, sizeof bits);
    const int biased = static_cast<int>((bits >> 23) & 0xFFu);
    const uint32_t fraction = bits & 0x7FFFFFu;
    *m = biased ? (fraction | 0x800000u) : fraction;
    *e = (biased ? biased : 1) - 150;
}

// m x 2^e as a float; m holds at most 24 significant bits and the value is a
// normal float (or 0).
float makeFloat(int64_t m, int e)
{
    if (m == 0)
        return 0.0f;
    while (m >= (int64_t(1) << 24)) {
        m >>= 1;
        ++e;
    }
    while (m < (int64_t(1) << 23)) {
        m <<= 1;
        --e;
    }
    const uint32_t bits = (static_cast<uint32_t>(e + 150) << 23) | (static_cast<uint32_t>(m) & 0x7FFFFFu);
    float x = 0.0f;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

int bitLength(int64_t v)
{
    int n = 0;
    while (v) {
        v >>= 1;
        ++n;
    }
    return n;
}

// w > 0 rounded to 24 significant bits, to nearest with ties to even.
int64_t roundToFloat(int64_t w)
{
    const int shift = bitLength(w) - 24;
    if (shift <= 0)
        return w;
    int64_t q = w >> shift;
    const int64_t r = w & ((int64_t(1) << shift) - 1);
    const int64_t half = int64_t(1) << (shift - 1);
    if (r > half || (r == half && (q & 1)))
        ++q;
    return q << shift;
}

// while (y > bound) y -= turn, each difference rounded to single precision.
// Far values are stepped in whole units of the turn's last bit: within a
// binade every step subtracts the same rounded amount, so a binade takes a
// division instead of a loop.
bool stepDown(float y, float turn, float bound, float* out)
{
    int64_t turnUnits = 0;
    int unit = 0;  // the turn's last bit is 2^unit
    split(turn, &turnUnits, &unit);
    // From `far` on every value is a multiple of four units and a step
    // changes it by at least a quarter of itself.
    float far = makeFloat(1, unit + 25);
    while (far <= bound)
        far *= 2.0f;
    if (y >= far) {
        int64_t m = 0;
        int e = 0;
        split(y, &m, &e);
        // Spacing above twice the turn: a step rounds back to y.
        if (e - unit >= 26)
            return false;
        int64_t v = m << (e - unit);
        int64_t farMantissa = 0;
        int farExponent = 0;
        split(far, &farMantissa, &farExponent);
        const int64_t farUnits = farMantissa << (farExponent - unit);
        while (v >= farUnits) {
            const int length = bitLength(v);
            const int64_t spacing = int64_t(1) << (length - 24);
            const int64_t low = int64_t(1) << (length - 1);
            const int64_t q = turnUnits / spacing;
            const int64_t r = turnUnits % spacing;
            // The rounded step while the results stay in this binade, or -1
            // when it is not yet constant (a tie goes to the even multiple,
            // which fixes the step once v is an even multiple). A step of 0
            // is left to the single step below: from a power of two the
            // difference lies in the binade below, where the spacing is half
            // as wide, and the steps go on; only a step that gives v back
            // never ends.
            int64_t step = -1;
            if (2 * r < spacing)
                step = q * spacing;
            else if (2 * r > spacing)
                step = (q + 1) * spacing;
            else if (((v / spacing) & 1) == 0)
                step = ((q & 1) ? q + 1 : q) * spacing;
            if (step > 0 && v - turnUnits >= low) {
                v -= ((v - turnUnits - low) / step + 1) * step;
                continue;
            }
            const int64_t next = roundToFloat(v - turnUnits);
            if (next == v)
                return false;
            v = next;
        }
        y = makeFloat(v, unit);
    }
    while (y > bound) {
        volatile float next = y - turn;
        y = next;
    }
    *out = y;
    return true;
}

}  // namespace

bool angleStepInto(float x, float turn, float bottom, float top, float* out)
{
    if (!std::isfinite(x))
        return false;
    float y = 0.0f;
    if (!stepDown(x, turn, top, &y))
        return false;
    if (y < bottom) {
        // Adding while below is subtracting from the mirror image; rounding
        // to nearest is symmetric. A sum of exactly 0 is +0.
        float up = 0.0f;
        if (!stepDown(-y, turn, -bottom, &up))
            return false;
        y = up == 0.0f ? 0.0f : -up;
    }
    *out = y;
    return true;
}

float angleWrap(float x, float turn, float bottom, float top, float nonFinite)
{
    float y = 0.0f;
    if (angleStepInto(x, turn, bottom, top, &y))
        return y;
    if (!std::isfinite(x))
        return nonFinite;
    // The remainder is exact, and the steps from it always end.
    angleStepInto(std::fmod(x, turn), turn, bottom, top, &y);
    return y;
}
