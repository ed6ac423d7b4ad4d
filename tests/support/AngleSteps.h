#pragma once
// Angles brought into range the slow way, one rounded step at a time, to
// compare the wrap of whole turns against.
#include <cstdint>
#include <cstring>
#include <vector>

namespace qvtest {

// The float's bits, so that results compare to the bit (-0 apart from 0).
inline uint32_t FloatBits(float x)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

// while (x > top) x -= turn; while (x < bottom) x += turn; every value stored
// in single precision. False, *out untouched, when a step leaves the value
// unchanged: the loop would never end (an infinite or NaN x included).
bool PlainAngleSteps(float x, float turn, float bottom, float top, float* out);
// Their result for an angle whose steps end; a test failure otherwise.
float AngleStepsResult(float x, float turn, float bottom, float top);

// The edges of every binade in which a step of `turn` rounds, up to the first
// power of two from which the steps never end: each power of two from the
// one just above the turn, with its two neighbours on either side, in both
// signs.
std::vector<float> BinadeEdges(float turn);

}  // namespace qvtest
