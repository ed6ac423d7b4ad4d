// Single-precision helpers shared by the scripts' natives and the fight: the
// degree factors as the scripts have always used them (the 3D library's, in
// graphics3d/L3DMath.h), and a rounding that gives the same integer in both
// float builds.
#pragma once

#include <cstdint>

#include "graphics3d/L3DMath.h"

// The value stored as a single-precision float: an x87 unit running wider
// rounds it to 24 bits here, whatever its precision control says.
inline float f32(float value)
{
    volatile float stored = value;
    return stored;
}

// Half away from zero: 0.5 added (or taken away) in single precision, then
// truncated.
inline int32_t roundHalfAway(float value)
{
    const float shifted = value >= 0.0f ? f32(value + 0.5f) : f32(value - 0.5f);
    return static_cast<int32_t>(shifted);
}
