/*
 * Loads a 3D object's part groups, collision groups and animations from a file stream, and builds
 * collision-group instances from that data. Each loader checks the version and reads fields in
 * file order. Stored part, bone, group and morph-map numbers are resolved through the owning
 * object or part. Each record list is read into one counted array whose elements are then added to
 * a list, with the count bounded by the bytes left before anything is allocated. Release methods
 * return a record to empty, and lookups match by pointer and report an error when nothing matches.
 */
#include "graphics3d/L3DAnimData.h"

#include "base/l3dMessage.h"
#include "base/lfm.h"
#include "graphics3d/l3dRead.h"

using zolt::DFile;
using zolt::DList;
using zolt::DRef;

namespace {

// Every loader here rejects a version above this one.
constexpr uint32_t kLastVersion = 13;

// Smallest records in the file, for bounding counts by the bytes left.
constexpr uint32_t kEntryMinBytes = 4 + 4 + 4 + 4 + 12 + 4;
// A sphere holds part and bone numbers, a three-float centre and a radius.
constexpr uint32_t kSphereMinBytes = 4 + 4 + 12 + 4;
// A motion holds part and bone numbers plus its key count and morph-group count.
constexpr uint32_t kMotionMinBytes = 4 + 4 + 4 + 4;
constexpr uint32_t kMorphGroupMinBytes = 4 + 4;
constexpr uint32_t kMorphBytes = 4 + 4;

void ReadFloats(DFile& file, float* out, int n)
{
    for (int i = 0; i < n; ++i)
        out[i] = lfmReadFloat(file);
}

// A list of counted references to the elements of one counted array.
template <class T>
void AddElement(DList<T>& list, const DRef<T>& array, uint32_t index)
{
    // The offset is index elements past the start of the array, measured in bytes.
    list.Add(DRef<T>::Offset(array, ptrdiff_t(index) * ptrdiff_t(sizeof(T))));
}

template <class T, class Match>
DRef<T> FindFirst(DList<T>& list, Match match)
{
    // Walks in list order and returns the first match, or an empty reference when nothing matches.
    for (auto it = list.GetFirst(); it.Get() != list.GetEnd().Get(); it = list.Next(it)) {
        DRef<T> candidate = list.Get(it);
        if (match(*candidate))
            return candidate;
    }
    return DRef<T>();
}

}  // namespace

// --- part groups ---------------------------------------------------------------------

void L3DPartInfoData::Release()
{
    // Drops every reference and resets the string pool to empty along with its byte count.
    shaderOpts.Clear();
    parentBone.Reset();
    parentPart.Reset();
    stringPool.Assign("");
    stringPoolBytes = 0;
    part.Reset();
}

void L3DPartGroupData::_Load(L3DObjectData* object, DFile& file, uint32_t version)
{
    if (version > kLastVersion)
        l3dError("[L3DPartGroupData::_Load] サポートしていないバージョン(%d)", int(version));
    owner = object;
    lfmReadString(file, name);
    // l3dReadCount bounds the count by the bytes left at the smallest entry size, before the array
    // is allocated.
    uint32_t count = l3dReadCount(file, kEntryMinBytes);
    DRef<L3DPartInfoData> array;
    array.Create(count);
    // Old entries are removed first, so a reload replaces the list instead of appending to it.
    entries.RemoveAll();
    for (uint32_t i = 0; i < count; ++i) {
        L3DPartInfoData& entry = array[i];
        entry.part = owner->GetPartDataFromNumber(lfmReadU32(file));
        entry.stringPoolBytes = l3dReadPool(file, entry.stringPool);
        entry.parentPart = owner->GetPartDataFromNumber(lfmReadU32(file));
        // The bone number is looked up within the parent part just read, so the parent part has to
        // be read before it.
        entry.parentBone = owner->GetPartBoneDataFromNumber(entry.parentPart, lfmReadU32(file));
        ReadFloats(file, entry.offset, 3);
        // Shader options are read against this entry's own string pool.
        L3DObjectData::_LoadShader(entry.shaderOpts, file, entry.stringPool, entry.stringPoolBytes, version);
        AddElement(entries, array, i);
    }
}

DRef<L3DPartInfoData> L3DPartGroupData::GetInfo(const L3DPartData* part)
{
    // Matches by the part's pointer, not by its contents.
    DRef<L3DPartInfoData> found = FindFirst(entries, [&](L3DPartInfoData& e) { return e.part.Get() == part; });
    if (found.IsEmpty())
        l3dError("[L3DPartGroupData::GetInfo] 指定されたパーツは存在しない");
    return found;
}

void L3DPartGroupData::Release()
{
    entries.Clear();
    name.Assign("");
    owner = nullptr;
}

// --- collision groups --------------------------------------------------------------

void L3DCollGroupData::_Load(L3DObjectData* object, DFile& file, uint32_t version)
{
    // This loader accepts only versions 4 to 13.
    if (version > kLastVersion || version <= 3)
        l3dError("[L3DCollGroupData::_Load] サポートしていないバージョン(%d)", int(version));
    owner = object;
    lfmReadString(file, name);
    lfmReadString(file, text2);
    type = lfmReadU32(file);
    // A stored type 6 is read as type 0.
    if (type == 6)
        type = 0;
    // The per-bone bit from the file is dropped, then set again from the type alone: type 3 sets
    // it, type 1 clears it and type 7 is an error.
    flags = lfmReadU32(file) & ~uint32_t(kFlagPerBone);
    _SetFlagsFromType();
    uint32_t count = l3dReadCount(file, kSphereMinBytes);
    DRef<L3D_COLLDATA_SPHERE> array;
    array.Create(count);
    spheres.RemoveAll();
    for (uint32_t i = 0; i < count; ++i) {
        L3D_COLLDATA_SPHERE& sphere = array[i];
        sphere.part = owner->GetPartDataFromNumber(lfmReadU32(file));
        sphere.bone = owner->GetPartBoneDataFromNumber(sphere.part, lfmReadU32(file));
        ReadFloats(file, sphere.centre, 3);
        if (version == 5 || version == 6) {
            // These versions store 12 bytes that are not the radius.
            unsigned char skipped[12];
            lfmReadData(skipped, sizeof skipped, file);
            sphere.radius = 0;
        } else {
            sphere.radius = lfmReadFloat(file);
        }
        AddElement(spheres, array, i);
    }
}

void L3DCollGroupData::_SetFlagsFromType()
{
    if (type <= 2)
        flags &= ~uint32_t(kFlagPerBone);
    else if (type <= 5)
        flags |= kFlagPerBone;
    else
        l3dError("[L3DCollGroupData::_SetFlagsFromType] 認識できない種類(%d)", int(type));
}

void L3DCollGroupData::Release()
{
    spheres.Clear();
    flags = 0;
    type = 0;
    text2.Assign("");
    name.Assign("");
    owner = nullptr;
}

// --- animations --------------------------------------------------------------------

void L3DAnimData::_Load(L3DObjectData* object, DFile& file, uint32_t version)
{
    if (version > kLastVersion)
        l3dError("[L3DAnimData::_Load] サポートしていないバージョン(%d)", int(version));
    owner = object;
    lfmReadString(file, name);
    stringPoolBytes = l3dReadPool(file, stringPool);
    // Bit 0x2 of the stored flags is always cleared on load.
    flags = lfmReadU32(file) & ~uint32_t(0x2);
    lastFrame = lfmReadU32(file);
    loopFrame = lfmReadU32(file);
    partGroup = owner->GetPartGroupDataFromNumber(lfmReadU32(file));
    // Shader options, texture areas and events follow in this order, each read against the
    // animation's string pool.
    L3DObjectData::_LoadShader(shaderOpts, file, stringPool, stringPoolBytes, version);
    L3DObjectData::_LoadTexArea(texAreas, file, stringPool, stringPoolBytes, version);
    L3DObjectData::_LoadEvent(events, file, stringPool, stringPoolBytes, version);

    // Old motions are removed before the new ones are read.
    motions.RemoveAll();
    uint32_t motionCount = l3dReadCount(file, kMotionMinBytes);
    DRef<L3D_ANIMDATA_MOT> motionArray;
    motionArray.Create(motionCount);
    for (uint32_t m = 0; m < motionCount; ++m) {
        L3D_ANIMDATA_MOT& motion = motionArray[m];
        AddElement(motions, motionArray, m);
        motion.part = owner->GetPartDataFromNumber(lfmReadU32(file));
        motion.bone = owner->GetPartBoneDataFromNumber(motion.part, lfmReadU32(file));

        // Keys are read as one raw block in their in-memory layout, with the count bounded by the
        // key size.
        uint32_t keyCount = l3dReadCount(file, sizeof(L3D_ANIMDATA_KEY));
        DRef<L3D_ANIMDATA_KEY> keyArray;
        keyArray.Create(keyCount);
        lfmReadData(keyArray.Get(), int32_t(keyCount * sizeof(L3D_ANIMDATA_KEY)), file);
        for (uint32_t k = 0; k < keyCount; ++k)
            AddElement(motion.keys, keyArray, k);

        uint32_t groupCount = l3dReadCount(file, kMorphGroupMinBytes);
        DRef<L3D_ANIMDATA_MORPHGROUP> groupArray;
        groupArray.Create(groupCount);
        for (uint32_t g = 0; g < groupCount; ++g) {
            L3D_ANIMDATA_MORPHGROUP& group = groupArray[g];
            AddElement(motion.morphGroups, groupArray, g);
            lfmReadString(file, group.name);
            uint32_t morphCount = l3dReadCount(file, kMorphBytes);
            DRef<L3D_ANIMDATA_MORPH> morphArray;
            morphArray.Create(morphCount);
            for (uint32_t n = 0; n < morphCount; ++n) {
                L3D_ANIMDATA_MORPH& morph = morphArray[n];
                AddElement(group.morphs, morphArray, n);
                morph.frame = lfmReadU32(file);
                uint32_t number = lfmReadU32(file);
                // Number 0 means no morph map, so the morph keeps only its frame.
                if (number == 0)
                    continue;
                // A morph map names a map of the motion's part; without a
                // part the number can only be damage.
                if (motion.part.IsEmpty())
                    l3dReadFailed(file);
                // The number is resolved within the motion's own part.
                morph.morphMap = motion.part->GetMmapDataFromNumber(number);
            }
        }
    }
}

DRef<L3D_ANIMDATA_MOT> L3DAnimData::GetMotion(const L3DPartData* part, const L3D_PARTDATA_BONE* bone)
{
    // Part and bone both have to match by pointer; an unmatched pair reports an error.
    DRef<L3D_ANIMDATA_MOT> found =
        FindFirst(motions, [&](L3D_ANIMDATA_MOT& m) { return m.part.Get() == part && m.bone.Get() == bone; });
    if (found.IsEmpty())
        l3dError("[L3DAnimData::GetMotion] 指定されたモーションは無い");
    return found;
}

void L3DAnimData::Release()
{
    events.Clear();
    texAreas.Clear();
    shaderOpts.Clear();
    motions.Clear();
    partGroup.Reset();
    loopFrame = 0;
    lastFrame = 0;
    flags = 0;
    stringPool.Assign("");
    stringPoolBytes = 0;
    name.Assign("");
    owner = nullptr;
}

// --- collision-group instances -----------------------------------------------------------

void L3DCollGroupInstance::Create(L3DObjectInstance* instance, const DRef<L3DCollGroupData>& groupData)
{
    owner = instance;
    data = groupData;
    // The instance starts enabled only when the group's kFlagOn bit is set.
    enabled = data->flags & L3DCollGroupData::kFlagOn;
    sphereCount = 0;
    // The array is sized from the data list's count, and sphereCount rises as each sphere is
    // filled, ending equal to that count.
    spheres.Create(data->spheres.GetCount());
    DList<L3D_COLLDATA_SPHERE>& list = data->spheres;
    for (auto it = list.GetFirst(); it.Get() != list.GetEnd().Get(); it = list.Next(it)) {
        L3D_COLLINST_SPHERE& sphere = spheres[sphereCount];
        sphere.data = list.Get(it);
        // Centre and radius are copied out of the data, so the instance's values start equal to
        // the data's.
        sphere.centre[0] = sphere.data->centre[0];
        sphere.centre[1] = sphere.data->centre[1];
        sphere.centre[2] = sphere.data->centre[2];
        sphere.radius = sphere.data->radius;
        ++sphereCount;
    }
}

void L3DCollGroupInstance::_ReleaseData()
{
    // Only the data reference is dropped; the spheres stay until _ReleaseSpheres.
    data.Reset();
}

void L3DCollGroupInstance::_ReleaseSpheres()
{
    spheres.Reset();
    // sphereCount is zeroed together with the array so the two stay in step.
    sphereCount = 0;
}
