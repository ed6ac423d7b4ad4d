#pragma once
// The moving state of anything that sounds and effects follow: an object
// instance's placement, every part root and bone node, every live effect
// part. Holders that are given a pointer to one read it every frame until
// the owner's key is released.
#include <cstddef>

#include "graphics3d/L3DMath.h"
#include "sound/LSeManager.h"

struct L3D_MOTIONSOURCE
{
    LVec3 position;
    LVec3 prevPosition;
    LVec3 velocity;  // position minus previous position
    LQuat rotation;  // x, y, z, w
    LQuat prevRotation;
    LVec3 scale;
    LVec3 prevScale;
};

// The sound-effect manager reads the first nine floats as its own motion
// record, so a motion source can be handed to it as it stands.
static_assert(sizeof(L3D_MOTIONSOURCE) == 23 * sizeof(float), "23 floats");
static_assert(offsetof(L3D_MOTIONSOURCE, position) == offsetof(LSeMotionSource, position), "position");
static_assert(offsetof(L3D_MOTIONSOURCE, velocity) == offsetof(LSeMotionSource, velocity), "velocity");
static_assert(sizeof(LSeMotionSource) == 9 * sizeof(float), "nine floats");

inline const LSeMotionSource* l3dSeSource(const L3D_MOTIONSOURCE* source)
{
    return reinterpret_cast<const LSeMotionSource*>(source);
}
