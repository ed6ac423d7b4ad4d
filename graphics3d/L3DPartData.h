#pragma once
// One part (mesh) of a 3D object: materials, the part-wide colour and
// texture-coordinate lists, the bone tree, weight and morph maps, its own
// shader options and the run-time materials that are drawn. Bones are
// numbered from 1 in depth-first pre-order; the bone table holds them in that
// order. Loading checks every index, so the arrays can be used unchecked.
#include <cstdint>

#include "base/DFile.h"
#include "base/DList.h"
#include "base/DRef.h"
#include "base/DString.h"
#include "graphics3d/L3DMath.h"
#include "graphics3d/L3DShaderOpt.h"
#include "graphics3d/L3DVertex.h"

struct L3D_PARTDATA_TEXCOORD
{
    float u, v;
};

struct L3D_PARTDATA_CORNER
{
    uint32_t position, normal, color, texCoord;  // indices, 0-based
};

struct L3D_PARTDATA_MAT
{
    char name[264] = {};  // at most 262 bytes
    uint32_t flags = 0;   // bit 1: the loader computed the pivot
    char textureName[264] = {};
    uint32_t primitiveType = 0;  // Direct3D primitive type of the index list
    uint32_t primitiveCount = 0;
    uint32_t indexCount = 0;
    zolt::DRef<uint32_t> indices;  // into the corners
    uint32_t cornerCount = 0;
    zolt::DRef<L3D_PARTDATA_CORNER> corners;
    uint32_t positionCount = 0;
    zolt::DRef<LVec3> positions;
    uint32_t normalCount = 0;
    zolt::DRef<LVec3> normals;
    LVec3 pivot = {0, 0, 0};
};

// 32 bytes: material number, corner number (both 0-based), then in a weight
// map the weight and 20 unused bytes, in a morph map the target position and
// normal.
struct L3D_PARTDATA_MAPENTRY
{
    uint32_t material;
    uint32_t corner;
    float data[6];
};
static_assert(sizeof(L3D_PARTDATA_MAPENTRY) == 32, "map entries are read as stored");

struct L3D_PARTDATA_MAP
{
    char name[264] = {};
    uint32_t entryCount = 0;
    zolt::DRef<L3D_PARTDATA_MAPENTRY> entries;
};

struct L3D_PARTDATA_BONE
{
    L3D_PARTDATA_BONE() = default;
    // Frees the subtree without recursion, so a deep tree cannot overflow
    // the stack.
    ~L3D_PARTDATA_BONE();
    L3D_PARTDATA_BONE(const L3D_PARTDATA_BONE&) = delete;
    L3D_PARTDATA_BONE& operator=(const L3D_PARTDATA_BONE&) = delete;

    char name[264] = {};
    char weightMapName[264] = {};  // empty: no weight map
    LVec3 pivot = {0, 0, 0};       // rest position, the pivot of the bone's motion
    LVec3 vector2 = {0, 0, 0};     // kept, not used
    uint32_t childCount = 0;
    zolt::DRef<L3D_PARTDATA_BONE> children;
};

struct L3D_PARTDATA_RUNTIMEMAT
{
    L3D_PARTDATA_MAT* material = nullptr;  // not counted: the part owns it
    zolt::DRef<L3D_RENDERER_VERTEX> vertices;
    uint32_t vertexCount = 0;
    uint32_t maxBlend = 0;  // 0 to 4
    zolt::DRef<uint8_t> indexData;  // little-endian 16-bit indices into the vertices
    uint32_t indexBytes = 0;
    uint32_t primitiveType = 0;
    uint32_t primitiveCount = 0;
    uint32_t paletteCount = 0;
    zolt::DRef<uint32_t> palette;  // bone numbers (1-based); slot byte s selects entry s - 1
};

class L3DPartData
{
public:
    L3DPartData() = default;
    ~L3DPartData() { Release(); }
    L3DPartData(const L3DPartData&) = delete;
    L3DPartData& operator=(const L3DPartData&) = delete;

    // Reads one part record of an object file of `version`; fatal on failure.
    void _Load(zolt::DFile& file, uint32_t version);
    // Reads one bone list (and every list below it) into `bones`.
    static void _LoadBone(zolt::DRef<L3D_PARTDATA_BONE>& bones, uint32_t& count, zolt::DFile& file,
                          uint32_t version);
    // The centre of the positions' bounding box; only triangle lists (4).
    static LVec3 CalcMatPivot(const L3D_PARTDATA_MAT& material);
    // Builds the bone table and the run-time materials from the source data.
    void CompileRuntime();
    // 1-based; 0 gives an empty reference, a number past the last is fatal.
    zolt::DRef<L3D_PARTDATA_MAP> GetMmapDataFromNumber(uint32_t number);
    // First bone in pre-order / weight map whose name equals the text
    // ignoring ASCII case; empty text or none gives an empty reference.
    zolt::DRef<L3D_PARTDATA_BONE> FindBoneData(const char* text);
    zolt::DRef<L3D_PARTDATA_MAP> FindWmapData(const char* text);
    // Bone number `number` (1-based, pre-order); empty for 0 or past the last.
    zolt::DRef<L3D_PARTDATA_BONE> GetBoneFromNumber(uint32_t number);
    void Release();

    zolt::DString name;
    zolt::DString stringPool;
    uint32_t colorCount = 0;
    zolt::DRef<uint32_t> colors;
    uint32_t texCoordCount = 0;
    zolt::DRef<L3D_PARTDATA_TEXCOORD> texCoords;
    uint32_t materialCount = 0;
    zolt::DRef<L3D_PARTDATA_MAT> materials;
    uint32_t weightMapCount = 0;
    zolt::DRef<L3D_PARTDATA_MAP> weightMaps;
    uint32_t morphMapCount = 0;
    zolt::DRef<L3D_PARTDATA_MAP> morphMaps;
    uint32_t boneCount = 0;
    zolt::DRef<L3D_PARTDATA_BONE> bones;
    zolt::DList<L3D_RENDERER_SHADEROPT> shaderOpts;
    uint32_t boneTableCount = 0;
    zolt::DRef<L3D_PARTDATA_BONE*> boneTable;
    uint32_t runtimeMatCount = 0;
    zolt::DRef<L3D_PARTDATA_RUNTIMEMAT> runtimeMats;
    uint32_t stringPoolBytes = 0;  // stored size of the pool (it may hold zero bytes)

private:
    void _LoadMaterial(L3D_PARTDATA_MAT& material, zolt::DFile& file, uint32_t version);
    void _LoadMaps(zolt::DRef<L3D_PARTDATA_MAP>& maps, uint32_t& count, zolt::DFile& file);
    void _LoadRuntimeMat(L3D_PARTDATA_RUNTIMEMAT& runtime, zolt::DFile& file);
    void _BuildBoneTable();
};
