// Game units of the fighting engine. A fight keeps its state in integers so
// that the same inputs give the same frames on every machine and in every
// replay: positions, sizes and movements in 1/1024 of a world unit, angles in
// radians x 1024 wrapped into 0 to 6434, and random numbers only from the
// engine's synchronised generator.
#pragma once

#include <cstdint>

struct ZurRandom;

namespace kw {

// Game units per world unit.
constexpr int32_t kUnitScale = 1024;
// The wrap of a stored angle: 0 to kAngleWrap inclusive.
constexpr int32_t kAngleWrap = 6434;
// Degrees per angle step, as scripts see angles.
constexpr float kAngleToDegrees = 0.05595291f;
// The stored index of "no player".
constexpr uint32_t kNoPlayer = 2;

// x * 1024 formed in single precision, 0.5 added (or -0.5 below zero) in
// single precision, then truncated toward zero; whatever the unit's precision.
int32_t toUnit(float x);
void toUnit2(float x, float y, int32_t out[2]);
void toUnit3(float x, float y, float z, int32_t out[3]);
void toUnit3(const float xyz[3], int32_t out[3]);
// A game value as scripts and the renderer see it: v / 1024 in single precision.
float fromUnit(int32_t v);
// Subtracts 6434 while above 6434, adds it while negative: 6434 stays, 6435
// becomes 1 and -1 becomes 6433.
int32_t wrapAngle(int32_t angle);
float angleToDegrees(int32_t angle);
// Radians into [0, 2pi] as the steps "while above 6.2831855 subtract it,
// while negative add it" in single precision give, without their cost. An
// angle those steps never bring into range has a defined result: what is
// left over whole turns when it is finite but too large for a step to change
// it, 0 when it is infinite or NaN. The same in both float builds.
float wrapRadians(float angle);

// The value of one generator output u: float(u) (nearest, ties to even) x
// 2^-32, in [0, 1]; exactly 1.0 from 2^32 - 128 on.
float randomUnitOf(uint32_t u);
// min(a, b) + ((u x (|a - b| + 1)) >> 32), the product exact in 64 bits: a
// value in [min(a, b), max(a, b)]; the order of a and b does not matter.
int32_t randomRangeOf(int32_t a, int32_t b, uint32_t u);
// The same from the next output of the generator; each call consumes
// exactly one output.
float randomUnit(ZurRandom* random);
int32_t randomRange(int32_t a, int32_t b, ZurRandom* random);

}  // namespace kw
