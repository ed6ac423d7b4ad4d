#pragma once
// A 3D object file in memory ("vqo": magic "L3DO", versions 0 to 13): name,
// string pool, parts, and the object's shader options, texture areas and
// events. Name references point into the pool of the block that owns them
// and are checked to lie inside it. Every load failure is fatal (l3dError).
#include <cstdint>

#include "base/DFile.h"
#include "base/DList.h"
#include "base/DObject.h"
#include "base/DRef.h"
#include "base/DString.h"
#include "graphics3d/L3DNameRef.h"
#include "graphics3d/L3DPartData.h"
#include "graphics3d/L3DShaderOpt.h"

// A named rectangle of texture coordinates on one material.
struct L3D_OBJDATA_TEXAREA
{
    L3D_NAMEREF name = {};
    L3D_NAMEREF partName = {};
    L3D_NAMEREF materialName = {};
    L3D_NAMEREF textureName = {};
    float u = 0, v = 0;
    float width = 0, height = 0;
};

struct L3D_OBJDATA_EVENT : public zolt::DObject
{
    uint32_t frame = 0;  // frame at which the event fires
    uint32_t type = 0;   // 0 to 6
};

struct L3D_OBJDATA_EVENT_TEXSET : public L3D_OBJDATA_EVENT  // type 0
{
    L3D_NAMEREF fromArea = {};
    L3D_NAMEREF toArea = {};
};

struct L3D_OBJDATA_EVENT_SE : public L3D_OBJDATA_EVENT  // type 1
{
    uint32_t groupIndex = 0;  // 0 before version 9
    uint32_t soundNumber = 0;
    uint32_t soundChoiceCount = 0;  // empty before version 13
    zolt::DRef<uint32_t> soundChoices;
    L3D_NAMEREF partName = {};
    L3D_NAMEREF boneName = {};
};

struct L3D_OBJDATA_EVENT_EFFECT : public L3D_OBJDATA_EVENT  // types 2 (common effects) and 3 (the model's)
{
    uint32_t effectNumber = 0;
    uint32_t life = 0xFFFFFFFFu;  // frames; 0xFFFFFFFF endless (and before version 12)
    L3D_NAMEREF partName = {};
    L3D_NAMEREF boneName = {};
    float offset[3] = {};
    float rotation[4] = {};  // quaternion x, y, z, w
    float scale[3] = {};
    L3D_NAMEREF playName = {};  // kept, not used
    L3D_NAMEREF partName2 = {};  // version 10 on
    L3D_NAMEREF boneName2 = {};
    L3D_NAMEREF partName3 = {};  // version 11 on
    L3D_NAMEREF boneName3 = {};
};

struct L3D_OBJDATA_EVENT_SETCOLL : public L3D_OBJDATA_EVENT  // type 4
{
    L3D_NAMEREF collGroupName = {};
    uint32_t mode = 0;  // bit 0 on; otherwise bit 1 off
};

struct L3D_OBJDATA_EVENT_GOFRAME : public L3D_OBJDATA_EVENT  // type 5
{
    uint32_t targetFrame = 0;
};

struct L3D_OBJDATA_EVENT_TEXANIM : public L3D_OBJDATA_EVENT  // type 6
{
    L3D_NAMEREF partName = {};
    L3D_NAMEREF materialName = {};
    uint8_t swayOn = 0;
    float swayU = 0, swayV = 0;
    uint8_t swayByHeight = 0;
    float swayBaseU = 0, swayBaseV = 0;
    uint32_t swayPeriodU = 0, swayPeriodV = 0;  // frames per cycle
    uint8_t scrollOn = 0;
    float scrollU = 0, scrollV = 0;  // steps per frame
    float scrollEndU = 0, scrollEndV = 0;
};

class L3DPartGroupData;
class L3DCollGroupData;
class L3DAnimData;

// The part-group, collision-group and animation records are declared in
// L3DAnimData.h.
class L3DObjectData
{
public:
    L3DObjectData();
    ~L3DObjectData();
    L3DObjectData(const L3DObjectData&) = delete;
    L3DObjectData& operator=(const L3DObjectData&) = delete;

    // Fills the object from `file`, positioned at the magic.
    void Load(zolt::DFile& file);
    void Release();

    // Block readers, shared with the parts and the other records that carry
    // their own options, areas or events: `pool` of `poolBytes` stored bytes
    // is the pool their name references point into. The list is emptied first.
    static void _LoadShader(zolt::DList<L3D_RENDERER_SHADEROPT>& list, zolt::DFile& file,
                            const zolt::DString& pool, uint32_t poolBytes, uint32_t version);
    static void _LoadTexArea(zolt::DList<L3D_OBJDATA_TEXAREA>& list, zolt::DFile& file,
                             const zolt::DString& pool, uint32_t poolBytes, uint32_t version);
    static void _LoadEvent(zolt::DList<L3D_OBJDATA_EVENT>& list, zolt::DFile& file, const zolt::DString& pool,
                           uint32_t poolBytes, uint32_t version);

    // Numbers are 1-based in file order; 0 gives an empty reference and a
    // number past the last is fatal.
    zolt::DRef<L3DPartData> GetPartDataFromNumber(uint32_t number);
    // Bone numbers count in depth-first pre-order; an empty part or 0 gives
    // an empty reference.
    zolt::DRef<L3D_PARTDATA_BONE> GetPartBoneDataFromNumber(const zolt::DRef<L3DPartData>& part, uint32_t number);
    // The object's own counted reference to one of its parts or animations,
    // found by address; any other address is fatal.
    zolt::DRef<L3DPartData> GetValidPartData(const L3DPartData* part);
    zolt::DRef<L3DAnimData> GetValidAnimData(const L3DAnimData* anim);
    // First part whose name equals the text ignoring ASCII case.
    zolt::DRef<L3DPartData> FindPartData(const char* text);
    // 1-based; 0 gives an empty reference and a number past the last is fatal.
    zolt::DRef<L3DPartGroupData> GetPartGroupDataFromNumber(uint32_t number);

    zolt::DString name;
    zolt::DString stringPool;
    zolt::DList<L3DPartData> parts;
    zolt::DList<L3D_RENDERER_SHADEROPT> shaderOpts;
    zolt::DList<L3D_OBJDATA_TEXAREA> texAreas;
    zolt::DList<L3D_OBJDATA_EVENT> events;
    zolt::DList<L3DPartGroupData> partGroups;
    zolt::DList<L3DCollGroupData> collGroups;
    zolt::DList<L3DAnimData> anims;
    uint32_t stringPoolBytes = 0;  // stored size of the pool (it may hold zero bytes)

private:
    static void _SkipLegacyA(zolt::DFile& file);
    static void _SkipLegacyB(zolt::DFile& file);
    static void _SkipLegacyC(zolt::DFile& file);
};
