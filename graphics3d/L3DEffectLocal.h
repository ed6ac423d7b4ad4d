#pragma once
// What the effect manager's source files share (loading, events, life cycle
// and drawing); not for other modules.
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "graphics3d/L3DEffectManager.h"
#include "graphics3d/L3DMath.h"

namespace l3deffect {

constexpr int32_t kFirstBuiltInModel = -5;
constexpr int32_t kTrailModel = -5;
constexpr float kTiny = 0.000001f;

inline LMat Rotation(const LQuat& q)
{
    LMat m;
    return LMat::RotationQuaternion(m, q);
}

inline LQuat Turn(const float* axis, float angle)
{
    const float s = std::sin(angle * 0.5f);
    return LQuat{axis[0] * s, axis[1] * s, axis[2] * s, std::cos(angle * 0.5f)};
}

// Normalises `axis` in place; false when it is too short to give a direction
// or not a number.
inline bool NormaliseAxis(float* axis)
{
    if (!(std::fabs(axis[0]) + std::fabs(axis[1]) + std::fabs(axis[2]) >= kTiny))
        return false;
    const float length = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    for (int i = 0; i < 3; ++i)
        axis[i] /= length;
    return true;
}

// The data file of a data set, for messages and opening.
struct FileName {
    char text[L3DEffectManager::kNameMax + 5];
    explicit FileName(const char* name) { std::snprintf(text, sizeof text, "%s.dat", name); }
};

}  // namespace l3deffect
