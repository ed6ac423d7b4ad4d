#pragma once
// Object instances: one drawable, animated copy of an object data. So far it
// holds what the shader passes read: the renderer and the texture callback
// record its creator handed in.
#include <cstdint>

#include "base/DRef.h"

class L3DObjectInstance;
class L3DRenderer;
class L3DTexture;
struct L3D_RENDERER_NNID;

// Looks a texture up by name for the instance and fills `result` (or leaves it
// empty). `mip` is 1 for a material's own texture, 0 for the extra textures
// of shader options.
using L3D_OBJINST_TEXFUNCTION = void (*)(zolt::DRef<L3DTexture>& result, L3DObjectInstance* instance,
                                         const char* name, uint32_t mip);

// Given by the creator and copied into the instance.
struct L3D_OBJINST_TEXCALLBACK
{
    uint32_t user;  // the creator's; the library never reads it
    L3D_OBJINST_TEXFUNCTION function;  // null: such textures stay empty
    L3D_RENDERER_NNID* nnid;  // the model's registered name, or null
};

class L3DObjectInstance
{
public:
    L3DRenderer* renderer = nullptr;  // owns the instance; not counted
    L3D_OBJINST_TEXCALLBACK texCallback = {};
};
