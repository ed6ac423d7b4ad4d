#pragma once
// Animation instances: an animation of an object file made playable for one
// object instance. Building one turns the file keys into run-time keys with
// their interpolation terms, the morph groups into morph key lists, the
// shader options into material bindings and the events into an event set
// whose targets are resolved to addresses. Main thread only; every failure
// is fatal through l3dError.
#include <cstdint>

#include "base/DList.h"
#include "base/DRef.h"
#include "graphics3d/L3DAnimData.h"
#include "graphics3d/L3DMath.h"
#include "graphics3d/L3DMotionSource.h"
#include "graphics3d/L3DPartInstance.h"
#include "graphics3d/L3DShaderPass.h"

class L3DObjectInstance;
class L3DAnimInstance;
class L3DCollGroupInstance;
struct L3D_EFFECT_DATA;

// One run-time event; `type` selects the fields in use.
struct L3D_OBJINST_EVENT
{
    enum : uint32_t { kTexSet, kSe, kEffectCommon, kEffectOwn, kSetColl, kGoFrame, kTexAnim };

    int32_t frame = 0;
    const L3D_OBJDATA_EVENT* source = nullptr;
    uint32_t type = 0;
    // 0 texture set, 6 texture animation
    L3D_PARTINST_MAT* mat = nullptr;
    zolt::DRef<L3DTexture> texture;
    float fromU = 0, scaleU = 0, toU = 0, fromV = 0, scaleV = 0, toV = 0;
    // 1 sound effect
    int32_t groupIndex = 0;
    uint32_t soundNumber = 0;
    uint32_t choiceCount = 0;
    const uint32_t* choices = nullptr;
    const L3D_MOTIONSOURCE* follow = nullptr;  // also 2, 3
    // 2, 3 effect
    L3D_EFFECT_DATA* effectData = nullptr;
    uint32_t effectNumber = 0;
    const L3D_MOTIONSOURCE* follow2 = nullptr;
    const L3D_MOTIONSOURCE* follow3 = nullptr;
    // 4 collision switch
    L3DCollGroupInstance* collGroup = nullptr;
    uint32_t mode = 0;
    // 5 frame jump
    int32_t targetFrame = 0;
    // 6 texture animation
    uint8_t swayOn = 0;
    float swayU = 0, swayV = 0;
    uint8_t swayByHeight = 0;
    float swayBaseU = 0, swayBaseV = 0;
    uint32_t swayPeriodU = 0, swayPeriodV = 0;
    uint8_t scrollOn = 0;
    float scrollU = 0, scrollV = 0, scrollEndU = 0, scrollEndV = 0;
};

struct L3D_OBJINST_EVENTSET
{
    uint32_t count = 0;
    zolt::DRef<L3D_OBJINST_EVENT> events;  // the first `count` in use, sorted by frame
    int32_t frame = -1;  // -1 before the first frame
    uint32_t next = 0;
};

// A running texture animation.
struct L3D_OBJINST_TSR
{
    L3D_OBJINST_EVENT* event = nullptr;
    uint32_t swayStepU = 0, swayStepV = 0, scrollStepU = 0, scrollStepV = 0;
    uint32_t scrollCountU = 0, scrollCountV = 0;  // frames after which each scroll starts over
};

struct L3D_ANIMINST_MATBIND
{
    L3D_PARTINST_MAT* mat = nullptr;
    L3D_ANIMINST_MAT animMat;
    L3D_ANIMINST_MAT* current = nullptr;
};

struct L3D_ANIMINST_MORPHKEY
{
    zolt::DRef<L3D_PARTINST_MMAP> mmap;  // empty: the part's unmorphed shape
    uint32_t frames = 0;  // frames from the previous key's shape to this one
};

struct L3D_ANIMINST_MORPHGROUP
{
    zolt::DRef<L3D_ANIMDATA_MORPHGROUP> data;
    uint32_t keyCount = 0;
    zolt::DRef<L3D_ANIMINST_MORPHKEY> keys;
    uint32_t loopKey = 0;  // equal to keyCount: the group stops at its last key
    uint32_t currentKey = 0;
    uint32_t framesLeft = 0;
};

// The state of one animated node.
struct L3D_ANIMINST_MOTION
{
    L3DAnimInstance* anim = nullptr;
    zolt::DRef<L3D_ANIMDATA_MOT> motionData;  // empty: the animation does not move this node
    zolt::DRef<L3DPartInstance> partInstance;
    zolt::DRef<L3D_PARTINST_BONE> bone;  // empty for a part root
    const float* basePosition = nullptr;
    LMat pivot = {};
    uint32_t matBindCount = 0;
    zolt::DRef<L3D_ANIMINST_MATBIND> matBinds;
    uint32_t keyCount = 0;
    zolt::DRef<L3D_ANIMINST_KEY> keys;
    uint32_t loopKey = 0;
    uint32_t morphGroupCount = 0;
    zolt::DRef<L3D_ANIMINST_MORPHGROUP> morphGroups;
    uint32_t morphedMatCount = 0;
    zolt::DBuffer<L3D_PARTINST_MAT*, 4> morphedMats;
};

class L3DAnimInstance
{
public:
    L3DAnimInstance() = default;
    ~L3DAnimInstance() { Release(); }
    L3DAnimInstance(const L3DAnimInstance&) = delete;
    L3DAnimInstance& operator=(const L3DAnimInstance&) = delete;

    void _Create(const zolt::DRef<L3DAnimData>& data, L3DObjectInstance* owner);
    void Release();
    zolt::DRef<L3DAnimData> GetData() const { return data; }

    // Fills `set` from `events`; `areas` (may be null) are searched before
    // the object data's own texture areas.
    static void __CreateEvents(L3DObjectInstance* instance, L3D_OBJINST_EVENTSET& set,
                               zolt::DList<L3D_OBJDATA_EVENT>& events, zolt::DList<L3D_OBJDATA_TEXAREA>* areas);

    L3DObjectInstance* owner = nullptr;  // not counted
    zolt::DRef<L3DAnimData> data;
    uint32_t motionCount = 0;
    zolt::DRef<L3D_ANIMINST_MOTION> motions;
    L3D_OBJINST_EVENTSET eventSet;

private:
    bool _BuildMotion(L3D_ANIMINST_MOTION& motion, L3DPartInfoData* info);
    void _BuildBoneMotions(const zolt::DRef<L3DPartInstance>& part, const zolt::DRef<L3D_PARTINST_BONE>& bones,
                           uint32_t count);
    bool _BuildMatBinds(L3D_ANIMINST_MOTION& motion, L3DPartInfoData* info);
    bool _BuildKeys(L3D_ANIMINST_MOTION& motion);
    bool _BuildMorphs(L3D_ANIMINST_MOTION& motion);
};
