#pragma once
// Part instances: the run-time copy of one part inside an object instance.
// So far it holds what the shader passes and model drawing read: the drawable
// materials with their shading and the matrix palette.
#include <cstdint>

#include "base/DRef.h"
#include "graphics3d/L3DDevice.h"
#include "graphics3d/L3DMath.h"
#include "graphics3d/L3DPartData.h"
#include "graphics3d/L3DShaderPass.h"
#include "graphics3d/L3DTexture.h"
#include "graphics3d/L3DVertex.h"

class L3DObjectInstance;

// One drawable material of a part instance.
struct L3D_PARTINST_MAT
{
    enum : uint32_t {
        kChangesThisFrame = 0x01,  // draw from `vertices`, do not upload
        kChanged = 0x02,  // upload `vertices`
        kMorphed = 0x04,  // restore positions and normals before the next animation
        kUVChanged = 0x08,  // texture coordinates were changed by events
        kUVAnimated = 0x10,  // texture coordinates move this frame: stage 0 wraps
    };

    uint32_t flags = 0;
    zolt::DRef<L3D_PARTDATA_RUNTIMEMAT> runtimeMat;  // palette and slot bytes checked by the loader
    zolt::DRef<L3D_RENDERER_VERTEX> vertices;  // the instance's copy of the run-time vertices
    uint32_t vertexCount = 0;
    uint32_t maxBlend = 0;  // 0 to 4: the shader variant
    zolt::DRef<L3DVBuffer> vertexBuffer;  // only with hardware vertex shaders
    zolt::DRef<L3DIBuffer> indexBuffer;
    L3D_ANIMINST_MAT defaultBinding;
    L3D_ANIMINST_MAT* binding = nullptr;  // defaultBinding or an animation's
    zolt::DRef<L3DTexture> texture;  // stage-0 texture in use
};

class L3DPartInstance
{
public:
    zolt::DRef<LMat> GetPalette() const { return palette; }

    L3DObjectInstance* owner = nullptr;  // not counted
    zolt::DRef<L3DPartData> data;
    uint32_t matCount = 0;
    zolt::DRef<L3D_PARTINST_MAT> mats;
    // Bone count + 1 world matrices: slot 0 the part root, slot k bone k.
    uint32_t paletteCount = 0;
    zolt::DRef<LMat> palette;
};
