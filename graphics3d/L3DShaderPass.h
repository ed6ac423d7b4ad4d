#pragma once
// The shading of one part-instance material: the shader option it matched
// and the textures the option names. The passes that draw with it, and
// processor skinning, are renderer operations (L3DShaderPass.cpp).
#include "base/DList.h"
#include "base/DRef.h"
#include "graphics3d/L3DShaderOpt.h"

class L3DObjectInstance;
class L3DRenderer;
class L3DTexture;
struct L3D_PARTINST_MAT;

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
