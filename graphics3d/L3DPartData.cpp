/*
 * Reads one part record of an object file into arrays that drawing code can index without further
 * checks, or builds the drawable run-time materials from the source data through CompileRuntime.
 * _Load reads the colour and texture-coordinate lists, the materials, the weight and morph maps,
 * the bone tree and the shader options in the order each later bounds check needs. From version 2
 * it also builds the bone table and reads stored run-time materials. Bone trees are read, walked
 * and freed with explicit stacks instead of recursion. Bones are numbered by WalkBones' pre-order,
 * which the bone table and every palette share.
 */
#include "graphics3d/L3DPartData.h"

#include <vector>

#include "base/l3dMessage.h"
#include "base/lfm.h"
#include "graphics3d/L3DObjectData.h"
#include "graphics3d/l3dRead.h"

using zolt::DFile;
using zolt::DRef;

namespace {

// Smallest sizes of records in the file, for bounding counts by the bytes left.
constexpr uint32_t kBoneMinBytes = 4 + 4 + 12 + 12 + 4;
constexpr uint32_t kMaterialMinBytes = 4 + 4 + 4 + 4 + 4 + 4 + 4 + 4 + 4;
constexpr uint32_t kMapMinBytes = 4 + 4;
// The seven 32-bit numbers _LoadRuntimeMat reads around its arrays: material number, vertex count,
// blend, index bytes, primitive type, primitive count, palette count.
constexpr uint32_t kRuntimeMatMinBytes = 7 * 4;
// 16-bit indices address at most this many corners.
constexpr uint32_t kMaxCorners = 65536;

// One bone array on a walk stack: the array, its length and the index of the next bone to visit.
struct BoneFrame {
    DRef<L3D_PARTDATA_BONE> array;
    uint32_t count;
    uint32_t next;
};

// Visits the tree in depth-first pre-order with an explicit stack; `visit`
// gets the array that holds the bone and its index and returns true to stop.
template <class Visit>
void WalkBones(const DRef<L3D_PARTDATA_BONE>& roots, uint32_t count, Visit visit)
{
    std::vector<BoneFrame> stack;
    stack.push_back(BoneFrame{roots, count, 0});
    while (!stack.empty()) {
        BoneFrame& top = stack.back();
        if (top.next >= top.count) {
            stack.pop_back();
            continue;
        }
        uint32_t index = top.next++;
        // Copied out of the frame so that the visitor and the bone reference below never go
        // through `top`, which points into a vector that push_back may reallocate.
        DRef<L3D_PARTDATA_BONE> array = top.array;
        if (visit(array, index))
            return;
        const L3D_PARTDATA_BONE& bone = array[index];
        // Children go on top of the stack and are finished before the next sibling, which gives
        // pre-order: roots A and B with A's child C are visited A, C, B and numbered 1, 2, 3.
        if (bone.childCount != 0)
            stack.push_back(BoneFrame{bone.children, bone.childCount, 0});
    }
}

DRef<L3D_PARTDATA_BONE> BoneAt(const DRef<L3D_PARTDATA_BONE>& array, uint32_t index)
{
    // A reference to one element, found by its byte offset; index 2 starts two bone sizes past the
    // array's start.
    return DRef<L3D_PARTDATA_BONE>::Offset(array, ptrdiff_t(index) * ptrdiff_t(sizeof(L3D_PARTDATA_BONE)));
}

void ReadVec3(DFile& file, LVec3& v)
{
    v.x = lfmReadFloat(file);
    v.y = lfmReadFloat(file);
    v.z = lfmReadFloat(file);
}

// Whether `count` primitives of a Direct3D primitive type fit in `indices`.
bool PrimitivesFit(uint32_t type, uint32_t count, uint32_t indices)
{
    // No primitives fit even an empty index list, whatever the type.
    if (count == 0)
        return true;
    // Widened to 64 bits, so 3 * count for a triangle list cannot wrap around for huge counts.
    uint64_t c = count;
    uint64_t needed;
    switch (type) {
    case 1: needed = c; break;           // point list
    case 2: needed = 2 * c; break;       // line list
    case 3: needed = c + 1; break;       // line strip
    case 4: needed = 3 * c; break;       // triangle list
    // Strips and fans share indices: 3 triangles need 3 + 2 = 5 indices.
    case 5: case 6: needed = c + 2; break;  // triangle strip, fan
    // Any other type fails, so the loaders reject such a material.
    default: return false;
    }
    return needed <= indices;
}

}  // namespace

L3D_PARTDATA_BONE::~L3D_PARTDATA_BONE()
{
    if (children.IsEmpty())
        return;
    // Children whose array only this tree holds are emptied before their
    // array goes, so no destructor below runs more than one level deep.
    std::vector<BoneFrame> pending;
    pending.push_back(BoneFrame{children, childCount, 0});
    // This bone's own children member is emptied first, so its member destructor finds nothing to
    // free.
    children.Reset();
    childCount = 0;
    while (!pending.empty()) {
        BoneFrame frame = pending.back();
        pending.pop_back();
        if (frame.array.GetCount() == 1) {
            for (uint32_t i = 0; i < frame.count; ++i) {
                L3D_PARTDATA_BONE& bone = frame.array[i];
                if (bone.children.IsEmpty())
                    continue;
                pending.push_back(BoneFrame{bone.children, bone.childCount, 0});
                bone.children.Reset();
                bone.childCount = 0;
            }
        }
        // When this drops the last reference, the bones in the array now hold no children, so
        // their destructors return at once.
        frame.array.Reset();
    }
}

void L3DPartData::_Load(DFile& file, uint32_t version)
{
    if (version > 13)
        l3dError("[L3DPartData::_Load] サポートしていないバージョン(%d)", int(version));
    lfmReadString(file, name);
    stringPoolBytes = l3dReadPool(file, stringPool);

    // Colours and texture coordinates come before the materials because _LoadMaterial checks each
    // corner against colorCount and texCoordCount.
    colorCount = l3dReadCount(file, 4);
    colors.Create(colorCount);
    lfmReadData(colors.Get(), int32_t(colorCount * 4), file);
    texCoordCount = l3dReadCount(file, 8);
    texCoords.Create(texCoordCount);
    lfmReadData(texCoords.Get(), int32_t(texCoordCount * 8), file);

    materialCount = l3dReadCount(file, kMaterialMinBytes);
    materials.Create(materialCount);
    for (uint32_t i = 0; i < materialCount; ++i)
        _LoadMaterial(materials[i], file, version);

    // Maps come after the materials because their entries are checked against materialCount and
    // each material's cornerCount.
    _LoadMaps(weightMaps, weightMapCount, file);
    _LoadMaps(morphMaps, morphMapCount, file);
    _LoadBone(bones, boneCount, file, version);
    L3DObjectData::_LoadShader(shaderOpts, file, stringPool, stringPoolBytes, version);
    // Files before version 2 carry no bone table and no run-time materials; both stay empty here.
    if (version < 2)
        return;

    // Built before the run-time materials, whose palette entries are checked against
    // boneTableCount.
    _BuildBoneTable();
    runtimeMatCount = l3dReadCount(file, kRuntimeMatMinBytes);
    runtimeMats.Create(runtimeMatCount);
    for (uint32_t i = 0; i < runtimeMatCount; ++i)
        _LoadRuntimeMat(runtimeMats[i], file);
}

void L3DPartData::_LoadMaterial(L3D_PARTDATA_MAT& m, DFile& file, uint32_t version)
{
    l3dReadShortName(file, m.name);
    m.flags = lfmReadU32(file);
    l3dReadShortName(file, m.textureName);
    m.primitiveType = lfmReadU32(file);
    m.primitiveCount = lfmReadU32(file);
    m.indexCount = l3dReadCount(file, 4);
    m.indices.Create(m.indexCount);
    lfmReadData(m.indices.Get(), int32_t(m.indexCount * 4), file);
    m.cornerCount = l3dReadCount(file, 16);
    // Keeps every corner index within 16 bits, which CompileRuntime relies on when it writes
    // two-byte indices.
    if (m.cornerCount > kMaxCorners)
        l3dReadFailed(file);
    m.corners.Create(m.cornerCount);
    lfmReadData(m.corners.Get(), int32_t(m.cornerCount * 16), file);
    m.positionCount = l3dReadCount(file, 12);
    m.positions.Create(m.positionCount);
    lfmReadData(m.positions.Get(), int32_t(m.positionCount * 12), file);
    m.normalCount = l3dReadCount(file, 12);
    m.normals.Create(m.normalCount);
    lfmReadData(m.normals.Get(), int32_t(m.normalCount * 12), file);
    if (version >= 8) {
        ReadVec3(file, m.pivot);
    } else {
        // The value 2 is flag bit 1, recording that the pivot was computed rather than read.
        m.flags |= 2;
        // Fatal for any primitive type other than a triangle list.
        m.pivot = CalcMatPivot(m);
    }

    // The format leaves these numbers open; out of range they would reach
    // past the arrays when the part is compiled or drawn.
    for (uint32_t i = 0; i < m.cornerCount; ++i) {
        const L3D_PARTDATA_CORNER& c = m.corners[i];
        if (c.position >= m.positionCount || c.normal >= m.normalCount || c.color >= colorCount ||
            c.texCoord >= texCoordCount)
            l3dReadFailed(file);
    }
    for (uint32_t i = 0; i < m.indexCount; ++i)
        if (m.indices[i] >= m.cornerCount)
            l3dReadFailed(file);
    // A material claiming more primitives than its index list holds is rejected here.
    if (!PrimitivesFit(m.primitiveType, m.primitiveCount, m.indexCount))
        l3dReadFailed(file);
}

void L3DPartData::_LoadMaps(DRef<L3D_PARTDATA_MAP>& maps, uint32_t& count, DFile& file)
{
    count = l3dReadCount(file, kMapMinBytes);
    maps.Create(count);
    for (uint32_t i = 0; i < count; ++i) {
        L3D_PARTDATA_MAP& map = maps[i];
        l3dReadShortName(file, map.name);
        map.entryCount = l3dReadCount(file, sizeof(L3D_PARTDATA_MAPENTRY));
        map.entries.Create(map.entryCount);
        lfmReadData(map.entries.Get(), int32_t(map.entryCount * sizeof(L3D_PARTDATA_MAPENTRY)), file);
        for (uint32_t k = 0; k < map.entryCount; ++k) {
            const L3D_PARTDATA_MAPENTRY& e = map.entries[k];
            // The material number is checked first, so materials[e.material] is only read when it
            // is in range.
            if (e.material >= materialCount || e.corner >= materials[e.material].cornerCount)
                l3dReadFailed(file);
        }
    }
}

void L3DPartData::_LoadRuntimeMat(L3D_PARTDATA_RUNTIMEMAT& r, DFile& file)
{
    uint32_t number = lfmReadU32(file);
    // Material numbers are 0-based, so equal to materialCount is already out of range.
    if (number >= materialCount)
        l3dReadFailed(file);
    // Not counted; it stays valid only while the part keeps this materials array.
    r.material = &materials[number];
    r.vertexCount = l3dReadCount(file, sizeof(L3D_RENDERER_VERTEX));
    r.vertices.Create(r.vertexCount);
    lfmReadData(r.vertices.Get(), int32_t(r.vertexCount * sizeof(L3D_RENDERER_VERTEX)), file);
    r.maxBlend = lfmReadU32(file);
    r.indexBytes = l3dReadCount(file, 1);
    r.indexData.Create(r.indexBytes);
    lfmReadData(r.indexData.Get(), int32_t(r.indexBytes), file);
    r.primitiveType = lfmReadU32(file);
    r.primitiveCount = lfmReadU32(file);
    r.paletteCount = l3dReadCount(file, 4);
    r.palette.Create(r.paletteCount);
    lfmReadData(r.palette.Get(), int32_t(r.paletteCount * 4), file);

    // Blends run from 0 to 4; the index data must be whole two-byte indices, and the primitive
    // count is checked against indexBytes / 2.
    if (r.maxBlend > 4 || r.indexBytes % 2 != 0 || !PrimitivesFit(r.primitiveType, r.primitiveCount, r.indexBytes / 2))
        l3dReadFailed(file);
    // Each index is little-endian: bytes 0x34, 0x12 give 0x1234, which must be below vertexCount.
    for (uint32_t i = 0; i < r.indexBytes; i += 2)
        if ((uint32_t(r.indexData[i]) | uint32_t(r.indexData[i + 1]) << 8) >= r.vertexCount)
            l3dReadFailed(file);
    // Palette entries are 1-based bone numbers, so 0 and anything above boneTableCount fail.
    for (uint32_t i = 0; i < r.paletteCount; ++i)
        if (r.palette[i] == 0 || r.palette[i] > boneTableCount)
            l3dReadFailed(file);
    // Slot 0 means no bone and slot s selects palette entry s - 1, so a slot may equal but not
    // exceed paletteCount.
    for (uint32_t i = 0; i < r.vertexCount; ++i)
        for (uint8_t slot : r.vertices[i].slots)
            if (slot > r.paletteCount)
                l3dReadFailed(file);
}

void L3DPartData::_LoadBone(DRef<L3D_PARTDATA_BONE>& bones, uint32_t& count, DFile& file, uint32_t version)
{
    if (version > 13)
        l3dError("[L3DPartData::_LoadBone] サポートしていないバージョン(%d)", int(version));
    // Nested lists are read with an explicit stack: the depth of a file's
    // tree never reaches the machine stack.
    count = l3dReadCount(file, kBoneMinBytes);
    bones.Create(count);
    std::vector<BoneFrame> stack;
    stack.push_back(BoneFrame{bones, count, 0});
    while (!stack.empty()) {
        BoneFrame& top = stack.back();
        if (top.next >= top.count) {
            stack.pop_back();
            continue;
        }
        // Bones are filled in the order the file stores them, which is the same pre-order
        // WalkBones later visits.
        L3D_PARTDATA_BONE& bone = top.array[top.next++];
        l3dReadShortName(file, bone.name);
        l3dReadShortName(file, bone.weightMapName);
        ReadVec3(file, bone.pivot);
        ReadVec3(file, bone.vector2);
        // A bone's children follow its own fields in the file, before its next sibling, because
        // their frame is pushed and read first.
        bone.childCount = l3dReadCount(file, kBoneMinBytes);
        bone.children.Create(bone.childCount);
        if (bone.childCount != 0)
            stack.push_back(BoneFrame{bone.children, bone.childCount, 0});
    }
}

LVec3 L3DPartData::CalcMatPivot(const L3D_PARTDATA_MAT& material)
{
    if (material.primitiveType != 4)
        l3dError("[L3DPartData::CalcMatPivot] この形式に対応していない");
    // A material with no positions gets the origin as its pivot.
    if (material.positionCount == 0)
        return LVec3{0, 0, 0};
    LVec3 low = material.positions[0];
    LVec3 high = low;
    for (uint32_t i = 1; i < material.positionCount; ++i) {
        const LVec3& p = material.positions[i];
        low.x = p.x < low.x ? p.x : low.x;
        low.y = p.y < low.y ? p.y : low.y;
        low.z = p.z < low.z ? p.z : low.z;
        high.x = p.x > high.x ? p.x : high.x;
        high.y = p.y > high.y ? p.y : high.y;
        high.z = p.z > high.z ? p.z : high.z;
    }
    // The box centre per axis: x from -2 to 4 gives 1.
    return LVec3{(low.x + high.x) * 0.5f, (low.y + high.y) * 0.5f, (low.z + high.z) * 0.5f};
}

void L3DPartData::_BuildBoneTable()
{
    boneTableCount = 0;
    boneTable.Reset();
    // Two passes over the same pre-order: the first counts the bones, the second fills the table,
    // so entry k holds bone number k + 1.
    uint32_t total = 0;
    WalkBones(bones, boneCount, [&](const DRef<L3D_PARTDATA_BONE>&, uint32_t) {
        ++total;
        return false;
    });
    boneTable.Create(total);
    WalkBones(bones, boneCount, [&](const DRef<L3D_PARTDATA_BONE>& array, uint32_t index) {
        boneTable[boneTableCount++] = &array[index];
        return false;
    });
}

void L3DPartData::CompileRuntime()
{
    _BuildBoneTable();
    // Run-time material i always belongs to material i; anything read or built earlier is
    // replaced.
    runtimeMatCount = materialCount;
    runtimeMats.Create(runtimeMatCount);

    // The weight map of each bone, looked up once instead of per corner.
    std::vector<const L3D_PARTDATA_MAP*> boneMaps(boneTableCount);
    for (uint32_t k = 0; k < boneTableCount; ++k)
        boneMaps[k] = FindWmapData(boneTable[k]->weightMapName).Get();

    bool tooManyWeights = false;
    bool tooManyBones = false;
    uint32_t largestBlend = 0;
    uint32_t largestPalette = 0;
    for (uint32_t i = 0; i < materialCount; ++i) {
        L3D_PARTDATA_MAT& m = materials[i];
        L3D_PARTDATA_RUNTIMEMAT& r = runtimeMats[i];
        r.material = &m;
        r.paletteCount = 0;
        // Sized for the worst case, where every bone influences this material.
        r.palette.Create(boneTableCount);
        r.vertexCount = m.cornerCount;
        r.vertices.Create(r.vertexCount);
        r.maxBlend = 0;
        for (uint32_t j = 0; j < m.cornerCount; ++j) {
            const L3D_PARTDATA_CORNER& c = m.corners[j];
            L3D_RENDERER_VERTEX& v = r.vertices[j];
            const LVec3& p = m.positions[c.position];
            const LVec3& n = m.normals[c.normal];
            v.x = p.x;
            v.y = p.y;
            v.z = p.z;
            v.nx = n.x;
            v.ny = n.y;
            v.nz = n.z;
            v.color = colors[c.color];
            v.u = texCoords[c.texCoord].u;
            v.v = texCoords[c.texCoord].v;
            for (int s = 0; s < 4; ++s) {
                v.weights[s] = 0;
                v.slots[s] = 0;
            }
            uint32_t used = 0;
            for (uint32_t k = 0; k < boneTableCount; ++k) {
                const L3D_PARTDATA_MAP* map = boneMaps[k];
                if (!map)
                    continue;
                // The palette position is looked up once per bone per corner and reused if the
                // same map lists that corner again.
                uint32_t position = 0xFFFFFFFFu;
                for (uint32_t e = 0; e < map->entryCount; ++e) {
                    const L3D_PARTDATA_MAPENTRY& entry = map->entries[e];
                    float weight = entry.data[0];
                    // Only entries for this material and corner count, and weights of 0.001 or
                    // less, or NaN, are dropped.
                    if (entry.material != i || entry.corner != j || !(weight > 0.001f))
                        continue;
                    if (++used > 4) {
                        tooManyWeights = true;
                        used = 4;
                    }
                    if (position == 0xFFFFFFFFu) {
                        // The palette is searched for bone number k + 1 and the number is appended
                        // when it is missing, so each bone appears at most once per material.
                        for (position = 0; position < r.paletteCount; ++position)
                            if (r.palette[position] == k + 1)
                                break;
                        if (position == r.paletteCount)
                            r.palette[r.paletteCount++] = k + 1;
                    }
                    v.weights[used - 1] = weight;
                    // Slots are palette positions plus one, leaving 0 for an unused slot.
                    v.slots[used - 1] = uint8_t(position + 1);
                }
            }
            if (used > r.maxBlend)
                r.maxBlend = used;
            // Weights are scaled to sum to 1: 0.2 and 0.6 sum to 0.8 and become 0.25 and 0.75.
            if (v.slots[0] != 0) {
                int weighted = 0;
                float sum = 0;
                while (weighted < 4 && v.slots[weighted] != 0)
                    sum += v.weights[weighted++];
                for (int s = 0; s < weighted; ++s)
                    v.weights[s] = v.weights[s] / sum;
            } else {
                // A corner with no weights gets weight 1 with slot 0, that is, no palette bone.
                v.weights[0] = 1.0f;
            }
        }
        // A slot byte holds at most 255, so palettes of 256 or more entries only raise the warning
        // below.
        if (r.paletteCount + 1 > 256)
            tooManyBones = true;
        r.primitiveType = m.primitiveType;
        r.primitiveCount = m.primitiveCount;
        // Loading keeps each index below cornerCount, at most 65536, so the low and high bytes
        // carry it whole.
        r.indexBytes = m.indexCount * 2;
        r.indexData.Create(r.indexBytes);
        for (uint32_t k = 0; k < m.indexCount; ++k) {
            r.indexData[2 * k] = uint8_t(m.indices[k] & 0xFF);
            r.indexData[2 * k + 1] = uint8_t(m.indices[k] >> 8 & 0xFF);
        }
        largestBlend = r.maxBlend > largestBlend ? r.maxBlend : largestBlend;
        largestPalette = r.paletteCount > largestPalette ? r.paletteCount : largestPalette;
    }
    if (tooManyWeights)
        l3dWarning("[L3DPartData::CompileRuntime] 最大頂点ブレンド数が多すぎます");
    if (tooManyBones)
        l3dWarning("[L3DPartData::CompileRuntime] 最大ボーン数が多すぎます");
    l3dMessage(2, "[L3DPartData::CompileRuntime] Part \"%s\": MaxBlend(%d), MaxBone(%d)", name.Get(),
               int(largestBlend), int(largestPalette));
}

DRef<L3D_PARTDATA_MAP> L3DPartData::GetMmapDataFromNumber(uint32_t number)
{
    // Morph map numbers are 1-based; 0 means none.
    if (number == 0)
        return DRef<L3D_PARTDATA_MAP>();
    if (number > morphMapCount)
        l3dError("[L3DPartData::GetMmapDataFromNumber] 指定された番号のモーフマップが見つからない");
    // Number 1 is the first map, at offset 0.
    return DRef<L3D_PARTDATA_MAP>::Offset(morphMaps, ptrdiff_t(number - 1) * ptrdiff_t(sizeof(L3D_PARTDATA_MAP)));
}

DRef<L3D_PARTDATA_BONE> L3DPartData::FindBoneData(const char* text)
{
    DRef<L3D_PARTDATA_BONE> found;
    // Null and empty text both find nothing, without walking the tree.
    if (!text || !*text)
        return found;
    WalkBones(bones, boneCount, [&](const DRef<L3D_PARTDATA_BONE>& array, uint32_t index) {
        if (zolt::DstrCompareNoCase(array[index].name, text) != 0)
            return false;
        found = BoneAt(array, index);
        return true;
    });
    return found;
}

DRef<L3D_PARTDATA_MAP> L3DPartData::FindWmapData(const char* text)
{
    if (!text || !*text)
        return DRef<L3D_PARTDATA_MAP>();
    for (uint32_t i = 0; i < weightMapCount; ++i)
        if (zolt::DstrCompareNoCase(weightMaps[i].name, text) == 0)
            return DRef<L3D_PARTDATA_MAP>::Offset(weightMaps, ptrdiff_t(i) * ptrdiff_t(sizeof(L3D_PARTDATA_MAP)));
    return DRef<L3D_PARTDATA_MAP>();
}

DRef<L3D_PARTDATA_BONE> L3DPartData::GetBoneFromNumber(uint32_t number)
{
    DRef<L3D_PARTDATA_BONE> found;
    if (number == 0)
        return found;
    WalkBones(bones, boneCount, [&](const DRef<L3D_PARTDATA_BONE>& array, uint32_t index) {
        // Counts down in visiting order, so number 1 is the first root; a number past the last
        // ends the walk with `found` still empty.
        if (--number != 0)
            return false;
        found = BoneAt(array, index);
        return true;
    });
    return found;
}

void L3DPartData::Release()
{
    // Every array is reset together with its count, so count and array never disagree after
    // release.
    name.Assign("");
    stringPool.Assign("");
    stringPoolBytes = 0;
    runtimeMats.Reset();
    runtimeMatCount = 0;
    boneTable.Reset();
    boneTableCount = 0;
    shaderOpts.Clear();
    bones.Reset();
    boneCount = 0;
    morphMaps.Reset();
    morphMapCount = 0;
    weightMaps.Reset();
    weightMapCount = 0;
    materials.Reset();
    materialCount = 0;
    texCoords.Reset();
    texCoordCount = 0;
    colors.Reset();
    colorCount = 0;
}
