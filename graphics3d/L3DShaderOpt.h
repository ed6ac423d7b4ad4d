#pragma once
// Shader options: per part and material drawing settings that object files,
// parts, part-group entries and animations carry. Each option is made alone
// as a one-element counted array of its kind; a list holds it by its base.
#include <cstdint>

#include "base/DObject.h"
#include "graphics3d/L3DNameRef.h"

struct L3D_RENDERER_SHADEROPT : public zolt::DObject
{
    L3D_NAMEREF partName = {};      // null: any part
    L3D_NAMEREF materialName = {};  // null: any material
    uint32_t type = 0;              // kind 0 to 5
    uint32_t alphaMode = 0;         // 0 opaque, 1 to 6 a blend mode
    float edgeWidth = 0;            // 0: no outline
    float edgeColor[4] = {};
};

struct L3D_RENDERER_SHADEROPT_NORMAL : public L3D_RENDERER_SHADEROPT  // type 0
{
    float color0[4] = {};
    float color1[4] = {};
};

struct L3D_RENDERER_SHADEROPT_HIGHLIGHT : public L3D_RENDERER_SHADEROPT_NORMAL  // type 1
{
    L3D_NAMEREF highlightTexture = {};
    float highlightValue = 0;
};

struct L3D_RENDERER_SHADEROPT_FURLIGHT : public L3D_RENDERER_SHADEROPT_HIGHLIGHT  // type 2
{
    float furVector[3] = {};
};

struct L3D_RENDERER_SHADEROPT_TEXLIGHT : public L3D_RENDERER_SHADEROPT  // type 3
{
    L3D_NAMEREF lightTexture = {};
    float lightValue = 0;
};

struct L3D_RENDERER_SHADEROPT_TEXHIGHLIGHT : public L3D_RENDERER_SHADEROPT_TEXLIGHT  // type 4
{
    L3D_NAMEREF highlightTexture = {};
    float highlightValue = 0;
};

struct L3D_RENDERER_SHADEROPT_TEXFURLIGHT : public L3D_RENDERER_SHADEROPT_TEXHIGHLIGHT  // type 5
{
    float furVector[3] = {};
};
