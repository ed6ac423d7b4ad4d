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
#include "graphics3d/L3DShaderOpt.h"
#include "graphics3d/L3DTexture.h"
#include "graphics3d/L3DVertex.h"
#include "graphics3d/L3DZSort.h"
#include "graphics3d/LResManager.h"
#include "sound/Dsnd.h"

class LSeManager;
class L3DObjectData;
class L3DObjectInstance;
class L3DPartInstance;
struct L3D_OBJINST_TEXCALLBACK;
struct L3D_PARTINST_MAT;
struct L3D_PARTDATA_RUNTIMEMAT;

static_assert(sizeof(L3D_RENDERER_VERTEX) == L3DDevice::kVertexBytes, "renderer vertex layout");

// One translucent material registered for the frame's depth-sorted drawing;
// both pointers are uncounted: the caller keeps the instance alive until
// DrawZSD has run.
struct _L3D_RENDERER_ALPHASHADER
{
    L3DPartInstance* part = nullptr;
    L3D_PARTINST_MAT* material = nullptr;
};

struct _L3D_RENDERER_ALPHASHADER_ALLOC : public zolt::DObject
{
    static constexpr uint32_t kCount = 128;
    _L3D_RENDERER_ALPHASHADER entries[kCount];
};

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
    // A new instance of `data`, listed until it is released; the callback
    // record is copied.
    zolt::DRef<L3DObjectInstance> CreateObjectInstance(const zolt::DRef<L3DObjectData>& data,
                                                       const L3D_OBJINST_TEXCALLBACK& callback);
    void _SelectVShader(uint32_t kind, uint32_t variant);
    // As above, with the number of constant registers the draw writes: the
    // device processes the vertices only when all of them fit.
    void _SelectVShader(uint32_t kind, uint32_t variant, uint32_t registers);

    // Shader passes (L3DShaderPass.cpp). Prepares pass `pass` of the
    // material; false when it has no such pass. The skinned forms read
    // bonePalette, which the caller fills for `part`. After a true result the
    // caller draws the vertices that _PassVertices returns.
    bool _SetShaderPass(uint32_t pass, L3DPartInstance& part, L3D_PARTINST_MAT& material);
    // Writes the bone palette's registers from `first`: its entry 0, then
    // each slot of the material's palette. When the device refuses one, the
    // material is skinned on the processor instead (_PassVertices): the
    // rigid shader of `kind` is selected and the result is false.
    bool _SetBoneRegisters(uint32_t kind, uint32_t variant, uint32_t first, const L3D_PARTDATA_RUNTIMEMAT& runtime);
    // The vertices to draw for the last pass: `vertices` themselves, or, when
    // the device refused the bone palette, a copy skinned on the processor
    // into world space (valid until the next call).
    const L3D_RENDERER_VERTEX* _PassVertices(const L3D_RENDERER_VERTEX* vertices, uint32_t count);

    // Processor skinning (L3DShaderPass.cpp): view-space positions of the
    // vertices into skinnedPositions. Slot byte s selects matrices[0] for 0,
    // else matrices[slots[s - 1]]; slot bytes and matrix numbers are trusted
    // (the part loader checked them).
    void ProcessVertexPoses(const L3D_RENDERER_VERTEX* vertices, uint32_t vertexCount, uint32_t maxBlend,
                            uint32_t slotCount, const uint32_t* slots, const LMat* matrices, uint32_t matrixCount,
                            const LMat& viewMatrix);

    // Model drawing (L3DModelDraw.cpp). `first` and `second` become the
    // colours of the default shading (color1 and color0); opaque materials
    // and outlines are drawn at once, translucent ones registered for DrawZSD.
    void DrawObjectInstance(const float first[4], const float second[4],
                            const zolt::DRef<L3DObjectInstance>& instance);
    void _DrawAnimMotionInstance(const zolt::DRef<L3DPartInstance>& part);
    // The depth-sorted drawing's callback of a translucent material;
    // `userData` is its _L3D_RENDERER_ALPHASHADER entry.
    static void _DrawAlphaShader(L3DRenderer* renderer, const L3D_RENDERER_VERTEX* vertices, uint32_t vertexCount,
                                 const unsigned short* indices, uint32_t indexCount, uintptr_t userData);
    // Prepares the outline pass of the material (its option has an edge
    // width); the caller flushes and draws the vertices of _PassVertices.
    void _SetEdgePass(L3DPartInstance& part, L3D_PARTINST_MAT& material);

    // Depth-sorted drawing (L3DZSort.cpp). The counted references are only
    // read during the call.
    void RegistZSD(const float position[3], uint32_t vertexCount, const zolt::DRef<L3D_RENDERER_VERTEX>& vertices,
                   const zolt::DRef<L3D_RENDERER_VERTEX>& sortPositions, const zolt::DRef<unsigned short>& indices,
                   uint32_t indexCount, L3D_RENDERER_ZSDCALLBACK callback, uintptr_t userData, uint32_t flags);
    void _RegistZSDGroup(const float position[3], const L3D_RENDERER_ZSDREQUEST* first);
    // Draws everything registered far to near and recycles it.
    void DrawZSD();

    // An engine's frame (L3DFrame.cpp). The scene: false without a device or
    // when the device refuses, and then EndScene is not called.
    bool BeginScene();
    void EndScene();
    // Clears the viewport's colour to opaque black; depth stays.
    void ClearTargetBlack();
    // Side-by-side views: half 0 (left) keeps the device's viewport and sets
    // its left half, half 1 the right half of the kept one; EndHalfViews sets
    // the kept viewport back.
    void SetHalfView(uint32_t half);
    void EndHalfViews();
    // Every playing effect stands still and is hidden for `frames` frames.
    void HoldAllEffects(uint32_t frames);
    // The depth-sorted drawing's callback of an unlit, two-sided,
    // alpha-blended batch that writes no depth; `userData` is its
    // L3DTexture (0: none).
    static void _DrawBlendedBatch(L3DRenderer* renderer, const L3D_RENDERER_VERTEX* vertices, uint32_t vertexCount,
                                  const unsigned short* indices, uint32_t indexCount, uintptr_t userData);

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
    zolt::DBuffer<LMat, 32> bonePalette;  // transposed palette of the part being drawn
    L3D_RENDERER_SHADEROPT_NORMAL defaultShaderOpt;
    // Translucent materials of the frame: blocks of 128 entries, a stack of
    // pointers to all of them, and how many are handed out (DrawZSD returns
    // them all).
    zolt::DList<_L3D_RENDERER_ALPHASHADER_ALLOC> alphaShaderBlocks;
    zolt::DBuffer<_L3D_RENDERER_ALPHASHADER*, 128> alphaShaders;
    uint32_t alphaShaderCount = 0;
    uint32_t alphaShaderUsed = 0;  // translucent materials handed out this frame
    LResManager names;
    L3D_RENDERER_NNID* systemNnid = nullptr;
    zolt::DList<L3DObjectInstance> objectInstances;  // each holds one count of its instance

    // Processor skinning.
    zolt::DBuffer<LMat, 32> poseTable;
    zolt::DBuffer<L3D_RENDERER_VERTEX, 256> skinnedPositions;
    // A pass whose bone palette the device refused: the material's palette
    // and blend count, and the world-space copy drawn in its place.
    const L3D_PARTDATA_RUNTIMEMAT* passProcessorMat = nullptr;  // null: the device skins
    uint32_t passProcessorBlend = 0;
    zolt::DBuffer<L3D_RENDERER_VERTEX, 256> passVertices;

    // Depth-sorted drawing.
    _L3D_RENDERER_ZSD_REGISTGROUP* zsdGroups = nullptr;  // newest first
    uint32_t zsdGroupCount = 0;
    uint32_t zsdFreeGroupCount = 0;
    zolt::DBuffer<_L3D_RENDERER_ZSD_REGISTGROUP*, 256> zsdFreeGroups;
    zolt::DList<_L3D_RENDERER_ZSD_REGISTGROUP_ALLOC> zsdGroupBlocks;
    uint32_t zsdFreeElementCount = 0;
    zolt::DBuffer<_L3D_RENDERER_ZSD_REGISTELEMENT*, 512> zsdFreeElements;
    zolt::DList<_L3D_RENDERER_ZSD_REGISTELEMENT_ALLOC> zsdElementBlocks;
    zolt::DBuffer<_L3D_RENDERER_ZSD_REGISTGROUP*, 256> zsdSortGroups;
    zolt::DBuffer<float, 256> zsdSortKeys;
    zolt::DBuffer<float, 256> zsdTriangleKeys;
    zolt::DBuffer<L3D_RENDERER_VERTEX, 768> zsdMergeVertices;
    zolt::DBuffer<unsigned short, 2304> zsdMergeIndices;

    // The viewport that side-by-side views split.
    D3DVIEWPORT9 wholeViewport = {};

private:
    void _DrawMaterial(L3D_PARTINST_MAT& material);
    _L3D_RENDERER_ALPHASHADER* _TakeAlphaShader();
    void _FillBonePalette(const L3DPartInstance& part);
    _L3D_RENDERER_ZSD_REGISTGROUP* _TakeZSDGroup();
    _L3D_RENDERER_ZSD_REGISTELEMENT* _TakeZSDElement();
    void _ReleaseZSD();
};
