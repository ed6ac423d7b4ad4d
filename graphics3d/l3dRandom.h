#pragma once
// Random numbers of the 3D library, drawn from the renderer's generator, one
// 32-bit output per number. Both forms are exact in integers or in the top
// 24 bits of the output, so they give the same numbers in every float build
// and under any x87 precision setting.
#include <cstdint>

#include "base/DRandom.h"

// Uniform integer between a and b inclusive, in either order.
int32_t l3dRandomRange(zolt::DRandom& generator, int32_t a, int32_t b);
// Uniform in [0, 1): never 1.
float l3dRandomUnit(zolt::DRandom& generator);

// The same mappings for a given generator output.
int32_t l3dRandomRangeOf(uint32_t output, int32_t a, int32_t b);
float l3dRandomUnitOf(uint32_t output);
