/*
 * Reads an object-data file into the lists of L3DObjectData and finds entries in them again. Load
 * checks the magic and the version, reads the name and the string pool, then reads each section in
 * file order; the name references read after that point into the pool through NameReader. Shader
 * options and events are made one object at a time according to their type. Texture areas, parts,
 * part groups, collision groups and animations are each made as one array per section. Sections
 * that only older versions carry are read and dropped, so that the later sections line up.
 */
#include "graphics3d/L3DObjectData.h"

#include <vector>

#include "base/l3dMessage.h"
#include "base/lfm.h"
#include "graphics3d/L3DAnimData.h"
#include "graphics3d/l3dRead.h"

using zolt::DFile;
using zolt::DList;
using zolt::DRef;
using zolt::DString;

namespace {

constexpr uint32_t kMagic = 0x4F44334C;  // "L3DO"
// This is the newest version that Load accepts. Each section reader checks it again, since it
// takes the version as an argument.
constexpr uint32_t kLastVersion = 13;

// Smallest records in the file, for bounding counts by the bytes left.
constexpr uint32_t kOptionMinBytes = 4 + 16 + 45;
constexpr uint32_t kAreaBytes = 64;
constexpr uint32_t kEventMinBytes = 4 + 4 + 4;
constexpr uint32_t kPartMinBytes = 9 * 4;
constexpr uint32_t kPartGroupMinBytes = 4 + 4;
constexpr uint32_t kCollGroupMinBytes = 5 * 4;
constexpr uint32_t kAnimMinBytes = 4 + 4 + 4 * 4 + 3 * 4 + 4;

// Reads name references of one pool.
class NameReader {
public:
    // Holds references to the file and the pool, so it must not outlive the reading call that
    // builds it.
    NameReader(DFile& file, const DString& pool, uint32_t poolBytes) : m_file(file), m_pool(pool), m_bytes(poolBytes) {}
    void operator()(L3D_NAMEREF& ref) { l3dReadNameRef(m_file, ref, m_pool, m_bytes); }

private:
    DFile& m_file;
    const DString& m_pool;
    uint32_t m_bytes;
};

void ReadFloats(DFile& file, float* out, int n)
{
    for (int i = 0; i < n; ++i)
        out[i] = lfmReadFloat(file);
}

// Reads and drops `bytes` bytes.
void Skip(DFile& file, uint64_t bytes)
{
    // The whole length is checked with l3dReadCheckFits before any byte is read. The bytes then go
    // in steps of at most 512, so 1300 bytes are read as 512, 512 and 276.
    l3dReadCheckFits(file, bytes, 1);
    unsigned char scratch[512];
    while (bytes > 0) {
        uint32_t step = bytes > sizeof(scratch) ? uint32_t(sizeof(scratch)) : uint32_t(bytes);
        lfmReadData(scratch, int32_t(step), file);
        bytes -= step;
    }
}

void SkipText(DFile& file)
{
    // The string is read only to move past it and is dropped with the local.
    DString text;
    lfmReadString(file, text);
}

// Reads a block of records: a count, then that many records made as one
// counted array whose elements the list holds.
template <class T>
void LoadRecords(DList<T>& list, L3DObjectData* owner, DFile& file, uint32_t version, uint32_t minBytes)
{
    // l3dReadCount is given the smallest record size. Each list entry is an offset into the one
    // array, element i at i × sizeof(T) bytes, so all records share one allocation.
    list.RemoveAll();
    uint32_t count = l3dReadCount(file, minBytes);
    DRef<T> array;
    array.Create(count);
    for (uint32_t i = 0; i < count; ++i) {
        array[i]._Load(owner, file, version);
        list.Add(DRef<T>::Offset(array, ptrdiff_t(i) * ptrdiff_t(sizeof(T))));
    }
}

template <class T>
DRef<T> MakeOne()
{
    DRef<T> one;
    one.Create(1);
    return one;
}

// One family of shader options (plain or textured): the base level's own
// fields, then a highlight at levels 1 and 2, then a fur vector at level 2.
template <class Base, class High, class Fur, class ReadBase>
DRef<L3D_RENDERER_SHADEROPT> ReadShaderLevels(uint32_t level, DFile& file, NameReader& names, ReadBase readBase)
{
    DRef<Fur> fur;
    DRef<High> high;
    DRef<Base> base;
    // One object of the deepest type for the level is made and seen through the shallower
    // references. At level 2, the base fields, the highlight and the fur vector all land in one
    // Fur object.
    if (level == 2) {
        fur = MakeOne<Fur>();
        high = fur;
        base = fur;
    } else if (level == 1) {
        high = MakeOne<High>();
        base = high;
    } else {
        base = MakeOne<Base>();
    }
    readBase(*base);
    if (level >= 1) {
        names(high->highlightTexture);
        high->highlightValue = lfmReadFloat(file);
    }
    if (level == 2)
        ReadFloats(file, fur->furVector, 3);
    return base;
}

DRef<L3D_RENDERER_SHADEROPT> ReadShaderKind(uint32_t type, DFile& file, NameReader& names)
{
    // Types 0-2 are the plain family at level type, and types 3-5 the textured family at level
    // type − 3, so type 4 is a textured highlight. The plain base reads two four-float colours;
    // the textured base reads a light texture name and a value.
    if (type <= 2)
        return ReadShaderLevels<L3D_RENDERER_SHADEROPT_NORMAL, L3D_RENDERER_SHADEROPT_HIGHLIGHT,
                                L3D_RENDERER_SHADEROPT_FURLIGHT>(type, file, names,
                                                                 [&](L3D_RENDERER_SHADEROPT_NORMAL& normal) {
                                                                     ReadFloats(file, normal.color0, 4);
                                                                     ReadFloats(file, normal.color1, 4);
                                                                 });
    return ReadShaderLevels<L3D_RENDERER_SHADEROPT_TEXLIGHT, L3D_RENDERER_SHADEROPT_TEXHIGHLIGHT,
                            L3D_RENDERER_SHADEROPT_TEXFURLIGHT>(type - 3, file, names,
                                                                [&](L3D_RENDERER_SHADEROPT_TEXLIGHT& light) {
                                                                    names(light.lightTexture);
                                                                    light.lightValue = lfmReadFloat(file);
                                                                });
}

DRef<L3D_OBJDATA_EVENT> ReadEventKind(uint32_t type, DFile& file, NameReader& names, uint32_t version)
{
    // Fields added in later versions are read only from files of that version on: the group index
    // from 9, the sound choices from 13, the second and third attachment names from 10 and 11, and
    // life from 12.
    switch (type) {
    case 0: {
        auto e = MakeOne<L3D_OBJDATA_EVENT_TEXSET>();
        names(e->fromArea);
        names(e->toArea);
        return e;
    }
    case 1: {
        auto e = MakeOne<L3D_OBJDATA_EVENT_SE>();
        if (version >= 9)
            e->groupIndex = lfmReadU32(file);
        e->soundNumber = lfmReadU32(file);
        if (version >= 13) {
            e->soundChoiceCount = l3dReadCount(file, 4);
            e->soundChoices.Create(e->soundChoiceCount);
            // Each choice takes 4 bytes, the same minimum that was passed to l3dReadCount.
            lfmReadData(e->soundChoices.Get(), int32_t(e->soundChoiceCount * 4), file);
        }
        names(e->partName);
        names(e->boneName);
        return e;
    }
    // Types 2 and 3 share one record layout; the type that _LoadEvent stores tells them apart.
    case 2: case 3: {
        auto e = MakeOne<L3D_OBJDATA_EVENT_EFFECT>();
        e->effectNumber = lfmReadU32(file);
        names(e->partName);
        names(e->boneName);
        ReadFloats(file, e->offset, 3);
        ReadFloats(file, e->rotation, 4);
        ReadFloats(file, e->scale, 3);
        names(e->playName);
        if (version >= 10) {
            names(e->partName2);
            names(e->boneName2);
        }
        if (version >= 11) {
            names(e->partName3);
            names(e->boneName3);
        }
        if (version >= 12)
            e->life = lfmReadU32(file);
        return e;
    }
    case 4: {
        auto e = MakeOne<L3D_OBJDATA_EVENT_SETCOLL>();
        names(e->collGroupName);
        e->mode = lfmReadU32(file);
        return e;
    }
    case 5: {
        auto e = MakeOne<L3D_OBJDATA_EVENT_GOFRAME>();
        e->targetFrame = lfmReadU32(file);
        return e;
    }
    // Only type 6 reaches the default, because _LoadEvent rejects types above 6.
    default: {
        auto e = MakeOne<L3D_OBJDATA_EVENT_TEXANIM>();
        names(e->partName);
        names(e->materialName);
        e->swayOn = lfmReadU8(file);
        e->swayU = lfmReadFloat(file);
        e->swayV = lfmReadFloat(file);
        e->swayByHeight = lfmReadU8(file);
        e->swayBaseU = lfmReadFloat(file);
        e->swayBaseV = lfmReadFloat(file);
        e->swayPeriodU = lfmReadU32(file);
        e->swayPeriodV = lfmReadU32(file);
        e->scrollOn = lfmReadU8(file);
        e->scrollU = lfmReadFloat(file);
        e->scrollV = lfmReadFloat(file);
        e->scrollEndU = lfmReadFloat(file);
        e->scrollEndV = lfmReadFloat(file);
        return e;
    }
    }
}

}  // namespace

void L3DObjectData::Load(DFile& file)
{
    if (lfmReadU32(file) != kMagic)
        l3dError("[L3DObjectData::Load] ファイルの形式がおかしい");
    uint32_t version = lfmReadU32(file);
    if (version > kLastVersion)
        l3dError("[L3DObjectData::Load] サポートしていないバージョン(%d)", int(version));
    lfmReadString(file, name);
    stringPoolBytes = l3dReadPool(file, stringPool);
    // Version 0 files carry one more 32-bit value here, which is read and dropped.
    if (version == 0)
        lfmReadU32(file);
    _LoadShader(shaderOpts, file, stringPool, stringPoolBytes, version);
    _LoadTexArea(texAreas, file, stringPool, stringPoolBytes, version);
    _LoadEvent(events, file, stringPool, stringPoolBytes, version);

    // Parts are read without LoadRecords because L3DPartData::_Load takes no owner.
    parts.RemoveAll();
    uint32_t partCount = l3dReadCount(file, kPartMinBytes);
    DRef<L3DPartData> partArray;
    partArray.Create(partCount);
    for (uint32_t i = 0; i < partCount; ++i) {
        partArray[i]._Load(file, version);
        parts.Add(DRef<L3DPartData>::Offset(partArray, ptrdiff_t(i) * ptrdiff_t(sizeof(L3DPartData))));
    }

    LoadRecords(partGroups, this, file, version, kPartGroupMinBytes);
    // The legacy sections sit between the current ones, so each is skipped at its exact place and
    // only for the versions that have it: A up to 3, B only at 6, C up to 6.
    if (version <= 3)
        _SkipLegacyA(file);
    LoadRecords(collGroups, this, file, version, kCollGroupMinBytes);
    if (version == 6)
        _SkipLegacyB(file);
    if (version <= 6)
        _SkipLegacyC(file);
    LoadRecords(anims, this, file, version, kAnimMinBytes);
}

L3DObjectData::L3DObjectData() = default;

L3DObjectData::~L3DObjectData()
{
    Release();
}

void L3DObjectData::Release()
{
    // The records hold references to parts and part groups: they go first.
    anims.Clear();
    collGroups.Clear();
    partGroups.Clear();
    events.Clear();
    texAreas.Clear();
    shaderOpts.Clear();
    parts.Clear();
    // The pool is cleared after the lists because the name references they hold point into it.
    stringPool.Assign("");
    stringPoolBytes = 0;
    name.Assign("");
}

void L3DObjectData::_LoadShader(DList<L3D_RENDERER_SHADEROPT>& list, DFile& file, const DString& pool,
                                uint32_t poolBytes, uint32_t version)
{
    if (version > kLastVersion)
        l3dError("[L3DObjectData::_LoadShader] サポートしていないバージョン(%d)", int(version));
    list.RemoveAll();
    NameReader names(file, pool, poolBytes);
    uint32_t count = l3dReadCount(file, kOptionMinBytes);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t type = lfmReadU32(file);
        if (type > 5)
            l3dError("[L3DObjectData::_LoadShader] 未対応のシェーダタイプ(%d)", int(type));
        // After the family fields come the part and material names, the alpha mode, the edge width
        // and a four-float edge colour.
        DRef<L3D_RENDERER_SHADEROPT> option = ReadShaderKind(type, file, names);
        names(option->partName);
        names(option->materialName);
        // Before version 3, the alpha mode is one byte reduced to 0 or 1; from version 3 on, it is
        // a full 32-bit value.
        if (version <= 2)
            option->alphaMode = lfmReadU8(file) != 0 ? 1 : 0;
        else
            option->alphaMode = lfmReadU32(file);
        option->edgeWidth = lfmReadFloat(file);
        ReadFloats(file, option->edgeColor, 4);
        option->type = type;
        list.Add(option);
    }
}

void L3DObjectData::_LoadTexArea(DList<L3D_OBJDATA_TEXAREA>& list, DFile& file, const DString& pool,
                                 uint32_t poolBytes, uint32_t version)
{
    if (version > kLastVersion)
        l3dError("[L3DObjectData::_LoadTexArea] サポートしていないバージョン(%d)", int(version));
    list.RemoveAll();
    NameReader names(file, pool, poolBytes);
    uint32_t count = l3dReadCount(file, kAreaBytes);
    // All areas are made as one array, as in LoadRecords, and each list entry is an offset into
    // it.
    DRef<L3D_OBJDATA_TEXAREA> areas;
    areas.Create(count);
    for (uint32_t i = 0; i < count; ++i) {
        L3D_OBJDATA_TEXAREA& area = areas[i];
        names(area.name);
        names(area.partName);
        names(area.materialName);
        names(area.textureName);
        area.u = lfmReadFloat(file);
        area.v = lfmReadFloat(file);
        area.width = lfmReadFloat(file);
        area.height = lfmReadFloat(file);
        list.Add(DRef<L3D_OBJDATA_TEXAREA>::Offset(areas, ptrdiff_t(i) * ptrdiff_t(sizeof(L3D_OBJDATA_TEXAREA))));
    }
}

void L3DObjectData::_LoadEvent(DList<L3D_OBJDATA_EVENT>& list, DFile& file, const DString& pool,
                               uint32_t poolBytes, uint32_t version)
{
    if (version > kLastVersion)
        l3dError("[L3DObjectData::_LoadEvent] サポートしていないバージョン(%d)", int(version));
    list.RemoveAll();
    NameReader names(file, pool, poolBytes);
    uint32_t count = l3dReadCount(file, kEventMinBytes);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t type = lfmReadU32(file);
        if (type > 6)
            l3dError("[L3DObjectData::_LoadEvent] 未対応のイベントタイプ(%d)", int(type));
        DRef<L3D_OBJDATA_EVENT> event = ReadEventKind(type, file, names, version);
        // The frame follows the type-specific fields in the file.
        event->frame = lfmReadU32(file);
        event->type = type;
        list.Add(event);
    }
}

void L3DObjectData::_SkipLegacyA(DFile& file)
{
    // Each record holds a 32-bit value, a float, two strings and 24 more bytes, all read and
    // dropped.
    uint32_t count = l3dReadCount(file, 4 + 4 + 4 + 4 + 12 + 12);
    for (uint32_t i = 0; i < count; ++i) {
        lfmReadU32(file);
        lfmReadFloat(file);
        SkipText(file);
        SkipText(file);
        Skip(file, 3 * 4 + 12);
    }
}

void L3DObjectData::_SkipLegacyB(DFile& file)
{
    uint32_t count = l3dReadCount(file, 4 + 4 + 4 + 4);
    for (uint32_t i = 0; i < count; ++i) {
        SkipText(file);
        SkipText(file);
        lfmReadU32(file);
        uint32_t entries = l3dReadCount(file, 4 + 12 + 16 + 24);
        for (uint32_t k = 0; k < entries; ++k) {
            // Every entry has 52 fixed bytes after its kind. Kind 1 adds 12 and kinds 2 and 3 add
            // 4, so a kind 1 entry takes 4 + 52 + 12 = 68 bytes; other kinds add nothing.
            uint32_t kind = lfmReadU32(file);
            Skip(file, 12 + 16 + 24);
            if (kind == 1)
                Skip(file, 12);
            else if (kind == 2 || kind == 3)
                Skip(file, 4);
        }
    }
}

void L3DObjectData::_SkipLegacyC(DFile& file)
{
    constexpr uint32_t kNodeMinBytes = 3 * 4 + 4;
    uint32_t count = l3dReadCount(file, 6 * 4);
    for (uint32_t i = 0; i < count; ++i) {
        SkipText(file);
        SkipText(file);
        // Count times record size is taken in 64 bits, so the product cannot wrap before Skip sees
        // it.
        Skip(file, uint64_t(l3dReadCount(file, 316)) * 316);
        // The node tree is walked with an explicit stack of the nodes left
        // at each level, never by recursion.
        std::vector<uint32_t> left;
        left.push_back(l3dReadCount(file, kNodeMinBytes));
        // left holds the sibling counts still to read at each level, and each node is 12 bytes
        // followed by its own child count. Take a root count of 2 whose first node has one leaf
        // child: left goes [2], [1,1], [1,0,0], [1,0], [1], then [0,0] for the second node, [0],
        // and ends empty.
        while (!left.empty()) {
            if (left.back() == 0) {
                left.pop_back();
                continue;
            }
            --left.back();
            Skip(file, 3 * 4);
            left.push_back(l3dReadCount(file, kNodeMinBytes));
        }
        Skip(file, uint64_t(l3dReadCount(file, 304)) * 304);
        Skip(file, uint64_t(l3dReadCount(file, 12)) * 12);
    }
}

DRef<L3DPartData> L3DObjectData::GetPartDataFromNumber(uint32_t number)
{
    // Numbers are 1-based in list order. 0 means no part and gives an empty reference, 3 returns
    // the third part, and a number past the end reports an error through l3dError.
    if (number == 0)
        return DRef<L3DPartData>();
    for (auto it = parts.GetFirst(); it.Get() != parts.GetEnd().Get(); it = parts.Next(it))
        if (--number == 0)
            return parts.Get(it);
    l3dError("[L3DObjectData::GetPartDataFromNumber] 指定された番号のパーツは存在しない");
}

DRef<L3D_PARTDATA_BONE> L3DObjectData::GetPartBoneDataFromNumber(const DRef<L3DPartData>& part, uint32_t number)
{
    // An empty part or a bone number of 0 gives an empty reference; a nonzero number that the part
    // lacks reports an error.
    if (part.IsEmpty() || number == 0)
        return DRef<L3D_PARTDATA_BONE>();
    DRef<L3D_PARTDATA_BONE> bone = part->GetBoneFromNumber(number);
    if (bone.IsEmpty())
        l3dError("[L3DObjectData::GetPartBoneDataFromNumber] 指定された番号のボーンは存在しない");
    return bone;
}

DRef<L3DPartGroupData> L3DObjectData::GetPartGroupDataFromNumber(uint32_t number)
{
    // Uses the same 1-based numbering as GetPartDataFromNumber.
    if (number == 0)
        return DRef<L3DPartGroupData>();
    for (auto it = partGroups.GetFirst(); it.Get() != partGroups.GetEnd().Get(); it = partGroups.Next(it))
        if (--number == 0)
            return partGroups.Get(it);
    l3dError("[L3DObjectData::GetPartGroupDataFromNumber] 指定された番号のパーツグループは存在しない");
}

DRef<L3DPartData> L3DObjectData::GetValidPartData(const L3DPartData* part)
{
    // Finds the list's own reference to a raw pointer by address, so the caller gets a counted
    // reference; a pointer not in the list reports an error.
    for (auto it = parts.GetFirst(); it.Get() != parts.GetEnd().Get(); it = parts.Next(it)) {
        DRef<L3DPartData> candidate = parts.Get(it);
        if (candidate.Get() == part)
            return candidate;
    }
    l3dError("[L3DObjectData::GetValidPartData] 有効なパーツが見つかりませんでした");
}

DRef<L3DAnimData> L3DObjectData::GetValidAnimData(const L3DAnimData* anim)
{
    // As with parts, the match is by address only, never by contents.
    for (auto it = anims.GetFirst(); it.Get() != anims.GetEnd().Get(); it = anims.Next(it)) {
        DRef<L3DAnimData> candidate = anims.Get(it);
        if (candidate.Get() == anim)
            return candidate;
    }
    l3dError("[L3DObjectData::GetValidAnimData] 有効なアニメが見つかりませんでした");
}

DRef<L3DPartData> L3DObjectData::FindPartData(const char* text)
{
    for (auto it = parts.GetFirst(); it.Get() != parts.GetEnd().Get(); it = parts.Next(it)) {
        DRef<L3DPartData> candidate = parts.Get(it);
        // Names compare without regard to case, and a null text is compared as an empty string. No
        // match gives an empty reference rather than an error.
        if (zolt::DstrCompareNoCase(candidate->name.Get(), text ? text : "") == 0)
            return candidate;
    }
    return DRef<L3DPartData>();
}
