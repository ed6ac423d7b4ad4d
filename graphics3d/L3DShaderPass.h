#pragma once
// The shading of one part-instance material: the shader option it matched
// and the textures the option names. The passes that draw with it, and
// processor skinning, are renderer operations (L3DShaderPass.cpp).
#include <cstdint>

#include "base/DList.h"
#include "base/DRef.h"
#include "graphics3d/L3DShaderOpt.h"

class L3DObjectInstance;
class L3DRenderer;
class L3DTexture;
struct L3D_PARTINST_MAT;

// Constant registers a draw of a shader kind writes, given the kind's base
// count and count per blend term. A rigid draw (`variant` 0) writes its
// base; a skinned one its base and `variant` terms, and never fewer than its
// whole bone palette takes (entry 0 and each of the `paletteCount` slots):
// the device processes the vertices only when all of them fit.
inline uint32_t l3dPassRegisters(uint32_t base, uint32_t perVariant, uint32_t variant, uint32_t paletteCount)
{
    if (variant == 0)
        return base;
    const uint32_t blended = base + perVariant * variant;
    const uint32_t palette = base + perVariant * (paletteCount + 1);
    return palette > blended ? palette : blended;
}

struct L3D_ANIMINST_MAT
{
    // The first option whose part and material names (unquoted, compared
    // ignoring ASCII case; a null name matches anything) fit, with its
    // textures from the instance's texture callback. False, with `out`
    // unchanged, when none fits. An option type above 5 is fatal.
    static bool Create(L3D_ANIMINST_MAT& out, zolt::DList<L3D_RENDERER_SHADEROPT>& options,
                       L3DObjectInstance* instance, const L3D_PARTINST_MAT& material, const char* partName,
                       const char* materialName);
    // The renderer's default NORMAL option (not counted: the renderer
    // outlives every instance) and no textures.
    static void CreateDefault(L3D_ANIMINST_MAT& out, L3DRenderer& renderer);

    zolt::DRef<L3D_RENDERER_SHADEROPT> shaderOpt;
    zolt::DRef<L3DTexture> baseTexture;  // the material's own (stage 0)
    zolt::DRef<L3DTexture> stage1Texture;
    zolt::DRef<L3DTexture> stage2Texture;
};
