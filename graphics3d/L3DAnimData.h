#pragma once
// The records of an object file that name parts and bones by number: part
// groups (how parts hang from bones of other parts, with their shader
// options), collision groups (spheres fixed to parts and bones) and
// animations (keys and morph keys per animated bone, with the animation's own
// options, texture areas and events); and the collision-group instance an
// object instance makes of each collision group. Records are filled once while
// their object file loads and never change afterwards. Every failure is fatal
// (l3dError). Main thread only.
#include <cstdint>

#include "base/DFile.h"
#include "base/DList.h"
#include "base/DRef.h"
#include "base/DString.h"
#include "graphics3d/L3DObjectData.h"
#include "graphics3d/L3DPartData.h"
#include "graphics3d/L3DShaderOpt.h"

class L3DObjectInstance;

// One part of a part group.
class L3DPartInfoData
{
public:
    L3DPartInfoData() = default;
    ~L3DPartInfoData() { Release(); }
    L3DPartInfoData(const L3DPartInfoData&) = delete;
    L3DPartInfoData& operator=(const L3DPartInfoData&) = delete;

    void Release();
    zolt::DRef<L3DPartData> GetParentPart() const { return parentPart; }
    zolt::DRef<L3D_PARTDATA_BONE> GetParentBone() const { return parentBone; }

    zolt::DRef<L3DPartData> part;
    zolt::DString stringPool;  // pool of the entry's shader options
    zolt::DRef<L3DPartData> parentPart;  // empty: hangs from the object itself
    zolt::DRef<L3D_PARTDATA_BONE> parentBone;  // empty: hangs from the parent part's root
    float offset[3] = {};  // base position of the part's root while the group is in use
    zolt::DList<L3D_RENDERER_SHADEROPT> shaderOpts;
    uint32_t stringPoolBytes = 0;
};

class L3DPartGroupData
{
public:
    L3DPartGroupData() = default;
    ~L3DPartGroupData() { Release(); }
    L3DPartGroupData(const L3DPartGroupData&) = delete;
    L3DPartGroupData& operator=(const L3DPartGroupData&) = delete;

    // Reads one part-group record; the parts it names are already loaded.
    void _Load(L3DObjectData* owner, zolt::DFile& file, uint32_t version);
    // The entry of `part` (compared by address); none is fatal.
    zolt::DRef<L3DPartInfoData> GetInfo(const L3DPartData* part);
    void Release();

    L3DObjectData* owner = nullptr;  // not counted
    zolt::DString name;
    zolt::DList<L3DPartInfoData> entries;  // file order
};

struct L3D_COLLDATA_SPHERE
{
    zolt::DRef<L3DPartData> part;
    zolt::DRef<L3D_PARTDATA_BONE> bone;
    float centre[3] = {};
    float radius = 0;  // 0 for files that do not store it (versions 5 and 6)
};

class L3DCollGroupData
{
public:
    enum : uint32_t { kFlagOn = 0x1, kFlagPerBone = 0x10000 };

    L3DCollGroupData() = default;
    ~L3DCollGroupData() { Release(); }
    L3DCollGroupData(const L3DCollGroupData&) = delete;
    L3DCollGroupData& operator=(const L3DCollGroupData&) = delete;

    // Reads one collision-group record of a file of version 4 to 13.
    void _Load(L3DObjectData* owner, zolt::DFile& file, uint32_t version);
    // Bit 16 of `flags` set for types 3 to 5, clear for 0 to 2; any other
    // type is fatal.
    void _SetFlagsFromType();
    void Release();

    L3DObjectData* owner = nullptr;  // not counted
    zolt::DString name;  // collision events name groups by it
    zolt::DString text2;  // kept, not interpreted
    uint32_t type = 0;  // 0 to 5 (a stored 6 reads as 0)
    uint32_t flags = 0;  // bit 0: starts switched on; bit 16: spheres gathered per bone
    zolt::DList<L3D_COLLDATA_SPHERE> spheres;
};

// 48 bytes, the same in memory and in the file.
struct L3D_ANIMDATA_KEY
{
    uint32_t frame;
    uint32_t flags;  // bit 0: part hidden while current; bit 1: curved segment
    float position[3];  // relative to the bone's pivot
    float rotation[4];  // quaternion x, y, z, w
    float scale[3];
};
static_assert(sizeof(L3D_ANIMDATA_KEY) == 48, "keys are read as stored");

struct L3D_ANIMDATA_MORPH
{
    uint32_t frame = 0;
    zolt::DRef<L3D_PARTDATA_MAP> morphMap;  // empty: none
};

struct L3D_ANIMDATA_MORPHGROUP
{
    zolt::DString name;
    zolt::DList<L3D_ANIMDATA_MORPH> morphs;
};

struct L3D_ANIMDATA_MOT
{
    zolt::DRef<L3DPartData> part;  // empty with `bone` for part number 0
    zolt::DRef<L3D_PARTDATA_BONE> bone;
    zolt::DList<L3D_ANIMDATA_KEY> keys;
    zolt::DList<L3D_ANIMDATA_MORPHGROUP> morphGroups;
};

class L3DAnimData
{
public:
    enum : uint32_t { kFlagRestoreTexCoords = 0x1 };

    L3DAnimData() = default;
    ~L3DAnimData() { Release(); }
    L3DAnimData(const L3DAnimData&) = delete;
    L3DAnimData& operator=(const L3DAnimData&) = delete;

    // Reads one animation record; the parts and part groups it names are
    // already loaded.
    void _Load(L3DObjectData* owner, zolt::DFile& file, uint32_t version);
    // The motion of that part and bone (compared by address); none is fatal.
    zolt::DRef<L3D_ANIMDATA_MOT> GetMotion(const L3DPartData* part, const L3D_PARTDATA_BONE* bone);
    zolt::DRef<L3DPartGroupData> GetPartGroup() const { return partGroup; }
    void Release();

    L3DObjectData* owner = nullptr;  // not counted
    zolt::DString name;
    zolt::DString stringPool;  // pool of the options, areas and events below
    uint32_t flags = 0;  // bit 1 is always clear
    uint32_t lastFrame = 0;
    uint32_t loopFrame = 0;
    zolt::DRef<L3DPartGroupData> partGroup;  // empty: none
    zolt::DList<L3D_ANIMDATA_MOT> motions;
    zolt::DList<L3D_RENDERER_SHADEROPT> shaderOpts;
    zolt::DList<L3D_OBJDATA_TEXAREA> texAreas;  // searched before the object's
    zolt::DList<L3D_OBJDATA_EVENT> events;
    uint32_t stringPoolBytes = 0;
};

struct L3D_COLLINST_SPHERE
{
    zolt::DRef<L3D_COLLDATA_SPHERE> data;
    float centre[3] = {};  // world centre, rewritten every frame by the instances
    float radius = 0;
};

// A collision group of one object instance.
class L3DCollGroupInstance
{
public:
    L3DCollGroupInstance() = default;
    ~L3DCollGroupInstance()
    {
        _ReleaseSpheres();
        _ReleaseData();
    }
    L3DCollGroupInstance(const L3DCollGroupInstance&) = delete;
    L3DCollGroupInstance& operator=(const L3DCollGroupInstance&) = delete;

    void Create(L3DObjectInstance* owner, const zolt::DRef<L3DCollGroupData>& data);
    void _ReleaseData();
    void _ReleaseSpheres();

    L3DObjectInstance* owner = nullptr;  // not counted
    zolt::DRef<L3DCollGroupData> data;
    uint32_t enabled = 0;  // bit 0: switched on
    uint32_t sphereCount = 0;
    zolt::DRef<L3D_COLLINST_SPHERE> spheres;  // one per data sphere, in its order
};
