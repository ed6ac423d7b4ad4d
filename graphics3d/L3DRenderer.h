#pragma once

// The drawing half of the 3D library: the device, the fifty vertex shaders of
// the rendering shader archive, the camera, fog and light settings, the
// resource name registry, the effect manager and the sound-effect manager of
// one engine run. Main thread only; every failure is fatal through l3dError.
#include <cstdint>
#include <memory>

#include "base/DFile.h"
#include "base/DRandom.h"
#include "base/DRef.h"
#include "graphics3d/L3DDevice.h"
#include "graphics3d/L3DEffectManager.h"
#include "graphics3d/L3DMath.h"
#include "graphics3d/L3DTexture.h"
#include "graphics3d/LResManager.h"
#include "sound/Dsnd.h"

class LSeManager;

// The one vertex layout of the library (flexible vertex format 0x815E).
struct L3D_RENDERER_VERTEX
{
    float x, y, z;
    float weights[4];
    uint8_t slots[4];  // arrive in a shader as (s2, s1, s0, s3) / 255
    float nx, ny, nz;
    uint32_t diffuse;  // 0xAARRGGBB
    float u, v;
};
static_assert(sizeof(L3D_RENDERER_VERTEX) == L3DDevice::kVertexBytes, "renderer vertex layout");

class L3DRenderer
{
public:
    static constexpr uint32_t kKinds = 10;
    static constexpr uint32_t kVariants = 5;
    enum : uint32_t {
        kNormal, kHighlight, kFurlight, kTexlight, kTexhighlight, kTexfurlight, kEdge, kLine, kLinecolor, kNolight
    };
    static const char* const kKindNames[kKinds];

    L3DRenderer();
    ~L3DRenderer();
    L3DRenderer(const L3DRenderer&) = delete;
    L3DRenderer& operator=(const L3DRenderer&) = delete;

    // `archive` is the open "sys/renderer.csa"; `sound` may be empty.
    void Create(const zolt::DRef<L3DDevice>& device, const zolt::DRef<zolt::DsndManager>& sound,
                zolt::DFile& archive);
    void Release();
    void StopAll();
    void SetViewProjection(const LMat& view, const LMat& projection);
    void SetFogColor(float red, float green, float blue);
    void SetNoLightShader(const LMat& world, const LMat& view, const LMat& projection);
    zolt::DRef<L3DTexture> GetTexture(uint32_t pack, const char* name, bool mip);
    void _SelectVShader(uint32_t kind, uint32_t variant);

    zolt::DRef<L3DDevice> device;
    uint32_t frameRate = 0;
    zolt::DRef<zolt::DsndManager> soundManager;
    zolt::DRef<L3DEffectManager> effectManager;
    std::unique_ptr<LSeManager> seManager;  // null without a sound manager
    zolt::DRandom random;
    zolt::DRef<L3DVShader> vertexShaders[kKinds * kVariants];
    uint32_t baseConstants[kKinds] = {};
    uint32_t variantConstants[kKinds] = {};
    uint32_t passCacheFlags = 0;
    LMat view = {};
    LMat projection = {};
    LMat viewProjection = {};
    LMat viewProjectionT = {};
    LMat inverseViewProjection = {};
    LMat inverseProjection = {};
    float aspectXY = 0;
    float lightDirection[3] = {0, 0, 1};
    uint8_t fogEnabled = 0;
    uint32_t fogColor = 0;  // 0x00RRGGBB
    float fogScale = 0;
    float fogOffset = 0;
    LResManager names;
    L3D_RENDERER_NNID* systemNnid = nullptr;
};
