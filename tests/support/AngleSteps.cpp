#include "tests/support/AngleSteps.h"

#include <cmath>
#include <cstdint>

#include <gtest/gtest.h>

#include "tests/support/FloatControl.h"

namespace qvtest {

namespace {

// The steps in registers: SSE rounds each one to single precision, and so
// does the x87 unit at 24-bit precision (the values here stay far from the
// ends of the exponent range, where its wider exponent would show).
bool Steps(float x, float turn, float bottom, float top, float* out)
{
    float a = x;
    while (a > top) {
        const float next = a - turn;
        if (next == a)
            return false;
        a = next;
    }
    while (a < bottom) {
        const float next = a + turn;
        if (next == a)
            return false;
        a = next;
    }
    *out = a;
    return true;
}

}  // namespace

bool PlainAngleSteps(float x, float turn, float bottom, float top, float* out)
{
    if (!std::isfinite(x))
        return false;
    // 24-bit precision, rounding to nearest, the exception masks kept.
    const uint16_t word = X87Word();
    SetX87Word(uint16_t(word & ~0x0F00u));
    float result = 0.0f;
    const bool ends = Steps(x, turn, bottom, top, &result);
    SetX87Word(word);
    if (ends)
        *out = result;
    return ends;
}

float AngleStepsResult(float x, float turn, float bottom, float top)
{
    float result = 0.0f;
    EXPECT_TRUE(PlainAngleSteps(x, turn, bottom, top, &result)) << "the steps from " << x << " never end";
    return result;
}

std::vector<float> BinadeEdges(float turn)
{
    std::vector<float> edges;
    for (int e = std::ilogb(turn) + 1; e < 128; ++e) {
        const float power = std::ldexp(1.0f, e);
        float below = power;
        float above = power;
        for (int k = 0; k < 2; ++k) {
            below = std::nextafter(below, 0.0f);
            above = std::nextafter(above, 2 * power);
        }
        for (float x = below; x <= above; x = std::nextafter(x, 2 * power)) {
            edges.push_back(x);
            edges.push_back(-x);
        }
        // From here on a step of the turn rounds back to the value itself.
        volatile float step = power - turn;
        if (step == power)
            break;
    }
    return edges;
}

}  // namespace qvtest
