#pragma once
// Object instances: one drawable, animated copy of an object data (a fighter,
// a stage, a bullet). Each has its own placement, part instances with bone
// poses, part-group instances that hang parts on parts and bones,
// collision-group instances whose spheres follow the parts, animation
// instances with their events, its sound-effect groups and the two effect
// data sets its events play from. The renderer creates and lists instances;
// the game writes the placement and calls ForwardAnimFrame once per frame.
// Main thread only; every failure is fatal through l3dError.
#include <cstdint>

#include "base/DList.h"
#include "base/DRef.h"
#include "graphics3d/L3DAnimData.h"
#include "graphics3d/L3DAnimInstance.h"
#include "graphics3d/L3DMath.h"
#include "graphics3d/L3DMotionSource.h"
#include "graphics3d/L3DObjectData.h"
#include "graphics3d/L3DPartInstance.h"
#include "sound/LSeManager.h"

class L3DObjectInstance;
class L3DRenderer;
class L3DTexture;
struct L3D_RENDERER_NNID;
struct L3D_EFFECT_DATA;

// Looks a texture up by name for the instance and fills `result` (or leaves it
// empty). `mip` is 1 for a material's own texture, 0 for the extra textures
// of shader options. Names come from object files as they stand: the callback
// treats them as data.
using L3D_OBJINST_TEXFUNCTION = void (*)(zolt::DRef<L3DTexture>& result, L3DObjectInstance* instance,
                                         const char* name, uint32_t mip);

// Given by the creator and copied into the instance.
struct L3D_OBJINST_TEXCALLBACK
{
    uintptr_t user;  // the creator's; the library never reads it
    L3D_OBJINST_TEXFUNCTION function;  // null: such textures stay empty
    L3D_RENDERER_NNID* nnid;  // the model's registered name, or null
};

// One level of a part group's attachment tree: each entry is the part
// instance, its parent part instance (empty: hangs on the object) and the
// parent's bone (empty: hangs on the parent's root).
struct L3D_PARTGROUPINST_ENTRY
{
    zolt::DRef<L3DPartInstance> part;
    zolt::DRef<L3DPartInstance> parentPart;
    zolt::DRef<L3D_PARTINST_BONE> parentBone;
};

struct L3D_PARTGROUPINST_DATASET
{
    uint32_t count = 0;
    zolt::DRef<L3D_PARTGROUPINST_ENTRY> entries;
};

class L3DPartGroupInstance
{
public:
    // Builds the levels; parent links that form a cycle are fatal.
    void _Create(L3DObjectInstance* owner, const zolt::DRef<L3DPartGroupData>& data);
    void Release();
    ~L3DPartGroupInstance() { Release(); }

    L3DObjectInstance* owner = nullptr;  // not counted
    zolt::DRef<L3DPartGroupData> data;
    zolt::DList<L3D_PARTGROUPINST_DATASET> dataSets;  // level after level

private:
    void _CreateDataSet(const L3D_PARTGROUPINST_DATASET* previous, uint32_t placed);
};

class L3DObjectInstance
{
public:
    enum : uint32_t { kBuilding = 0x1 };
    static constexpr uint32_t kSummarySlots = 7;

    L3DObjectInstance() = default;
    ~L3DObjectInstance() { Release(); }
    L3DObjectInstance(const L3DObjectInstance&) = delete;
    L3DObjectInstance& operator=(const L3DObjectInstance&) = delete;

    void _Create(L3DRenderer* renderer, const zolt::DRef<L3DObjectData>& data,
                 const L3D_OBJINST_TEXCALLBACK& callback);
    void _Setup();
    // Releases everything, the instance's keys in both managers included, and
    // leaves the renderer's list.
    void Release();

    zolt::DRef<L3DPartInstance> GetPartInstance(const L3DPartData* part);
    zolt::DRef<L3DObjectData> GetData() const { return data; }
    void SetSeGroup(uint32_t count, const zolt::DRef<LSeManager::_GROUPINFO*>& groups);
    L3D_MOTIONSOURCE* _GetMotionSource(const char* partName, const char* boneName);
    zolt::DRef<L3D_PARTINST_MAT> _GetMat(const char* partName, const char* materialName);
    void _ResetCollision();
    void _CalcWorldMatrix(LMat& out) const;

    // Animation playback.
    zolt::DRef<L3DAnimInstance> CreateAnim(const char* name);
    zolt::DRef<L3DAnimInstance> CreateAnimByData(const zolt::DRef<L3DAnimData>& anim);
    void SetAnim(const zolt::DRef<L3DAnimInstance>& anim, uint8_t restart);
    void ResetAnim();
    void ForwardAnimFrame();

    // Events: performs one; true for a frame jump (its target in `jumpTarget`).
    bool _workEvent(int32_t& jumpTarget, L3D_OBJINST_EVENT& event);
    void _RunEventSet(L3D_OBJINST_EVENTSET& set);
    void _RunResidentEvents();
    void _UpdateSpheres();
    void _UpdateCollSummary();

    L3DRenderer* renderer = nullptr;  // owns the instance; not counted
    zolt::DRef<L3DObjectData> data;
    L3D_OBJINST_TEXCALLBACK texCallback = {};
    L3D_MOTIONSOURCE placement = {};
    L3D_EFFECT_DATA* commonEffectData = nullptr;
    L3D_EFFECT_DATA* ownEffectData = nullptr;
    uint32_t seGroupCount = 0;
    zolt::DRef<LSeManager::_GROUPINFO*> seGroups;
    L3D_OBJINST_EVENTSET eventSet;
    zolt::DList<L3DPartInstance> partInstances;
    zolt::DList<L3DPartGroupInstance> partGroupInstances;
    zolt::DList<L3DCollGroupInstance> collGroupInstances;
    zolt::DList<L3DAnimInstance> animInstances;
    uint32_t flags = 0;  // bit 0: building (sound events stay silent)
    zolt::DRef<L3DPartGroupInstance> partGroup;
    uint32_t sphereCount = 0;
    zolt::DRef<L3D_COLLINST_SPHERE*> spheres;
    float collSummary[kSummarySlots][4] = {};
    zolt::DList<L3D_OBJINST_EVENTSET> pendingEventSets;  // uncounted references
    zolt::DList<L3D_OBJINST_TSR> residentEvents;
};
