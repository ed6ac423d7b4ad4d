/*
 * Builds and drives the run-time copy of one part inside an object instance. _Create copies each
 * run-time material's vertices, creates device buffers when the device reports vertex-shader
 * support, builds the bone tree and the morph-map instances, and then calls _Setup to bind
 * materials and initialise every node. On each frame, Update poses the root node and then each
 * bone in pre-order: it advances keys, composes the local and world matrices, refreshes motion
 * sources, steps morph groups and writes each world matrix into its palette slot. Upload later
 * writes changed vertices to the buffers, and the reset and rewind functions restore vertices,
 * texture coordinates and key state. Walks through _WalkBones and _CreateBone share m_walk, which
 * is reserved at creation to the tree's height.
 */
#include "graphics3d/L3DPartInstance.h"

#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "base/DString.h"
#include "base/l3dMessage.h"
#include "graphics3d/L3DAnimInstance.h"
#include "graphics3d/L3DObjectInstance.h"
#include "graphics3d/L3DRenderer.h"

using zolt::DRef;

namespace {

// Reference to element i of a counted array, found by byte offset; the product is formed in
// ptrdiff_t, not uint32_t. For example, i = 3 with a 64-byte T gives offset 192.
template <class T>
DRef<T> Element(const DRef<T>& array, uint32_t i)
{
    return DRef<T>::Offset(array, ptrdiff_t(i) * ptrdiff_t(sizeof(T)));
}

// The point transformed as a row vector and divided by w.
void TransformPoint(const float in[3], const LMat& m, float out[3])
{
    const auto& a = m.m;
    // Column 3 gives w; for an affine matrix whose last column is (0, 0, 0, 1), w is 1 and the
    // division leaves x, y, z unchanged.
    const float w = in[0] * a[0][3] + in[1] * a[1][3] + in[2] * a[2][3] + a[3][3];
    const float r = 1.0f / w;
    float x = (in[0] * a[0][0] + in[1] * a[1][0] + in[2] * a[2][0] + a[3][0]) * r;
    float y = (in[0] * a[0][1] + in[1] * a[1][1] + in[2] * a[2][1] + a[3][1]) * r;
    float z = (in[0] * a[0][2] + in[1] * a[1][2] + in[2] * a[2][2] + a[3][2]) * r;
    out[0] = x;
    out[1] = y;
    out[2] = z;
}

// Bones of all levels and the number of levels.
void MeasureBones(const DRef<L3D_PARTDATA_BONE>& bones, uint32_t count, uint32_t& total, uint32_t& levels)
{
    // A local stack, because m_walk can only be reserved once this measure is known.
    L3DBoneWalkStack<L3D_PARTDATA_BONE> stack;
    total = 0;
    levels = 0;
    // Returning false visits every bone. For roots A and B, where A has child C, the result is
    // total 3 and levels 2.
    l3dWalkBones(stack, bones, count, [&](const DRef<L3D_PARTDATA_BONE>&, uint32_t, L3D_PARTDATA_BONE*) {
        ++total;
        // The visited bone's list is the top of the stack: its size is the bone's level.
        if (stack.size() > levels)
            levels = uint32_t(stack.size());
        return false;
    });
}

// Four-component dot product; for unit quaternions it is the cosine of half the angle between the
// rotations.
float Dot(const LQuat& a, const LQuat& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}

LQuat Normalised(const LQuat& q)
{
    // !(length > 0) also catches NaN, so a zero or broken quaternion comes back unchanged instead
    // of dividing by zero.
    const float length = std::sqrt(Dot(q, q));
    if (!(length > 0))
        return q;
    const float r = 1.0f / length;
    return {q.x * r, q.y * r, q.z * r, q.w * r};
}

// Component-wise blend, then renormalised; the slerp functions use it where the quaternions are
// nearly parallel and Spherical's sin(theta) would be close to 0.
LQuat Lerp(const LQuat& a, const LQuat& b, float t)
{
    return Normalised({a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.z + t * (b.z - a.z), a.w + t * (b.w - a.w)});
}

// Slerp weights for cosine d. Callers only pass |d| < 0.999, so s is never 0. At t = 0, ka = 1 and
// kb = 0, giving a.
LQuat Spherical(const LQuat& a, const LQuat& b, float d, float t)
{
    const float theta = std::acos(d);
    const float s = std::sin(theta);
    const float ka = std::sin((1 - t) * theta) / s;
    const float kb = std::sin(t * theta) / s;
    return {a.x * ka + b.x * kb, a.y * ka + b.y * kb, a.z * ka + b.z * kb, a.w * ka + b.w * kb};
}

}  // namespace

// --- interpolation -----------------------------------------------------------------

L3DHermite l3dHermiteCoef(float pPrev, float p0, float p1, float p2, uint32_t dPrev, uint32_t dThis, uint32_t dNext)
{
    // Segment lengths are summed in 64 bits so two long segments never wrap.
    const long double prev = pPrev, a = p0, b = p1, c = p2;
    // The tangent at p0 weights each neighbouring slope by the other segment's length. For pPrev
    // 0, p0 1, p1 3 and lengths 1 and 1, t0 = (1·1 + 2·1) / 2 = 1.5.
    const long double lp = dPrev, lt = dThis, ln = dNext;
    const long double t0 = dPrev != 0 ? ((a - prev) * lt + (b - a) * lp) / (long double)(uint64_t(dPrev) + dThis)
                                      : b - a;
    // With no next segment the end tangent is 0, so the curve arrives at p1 flat.
    const long double t1 = dNext != 0 ? ((c - b) * lt + (b - a) * ln) / (long double)(uint64_t(dThis) + dNext) : 0;
    L3DHermite h;
    // a·t³ + b·t² + c·t + d gives p0 at t = 0 and p1 at t = 1. With p0 1, p1 3 and both tangents
    // 0, the coefficients are -4, 6, 0, 1, and they sum to 3.
    h.a = float(2 * a - 2 * b + t1 + t0);
    h.b = float(3 * b - 3 * a - 2 * t0 - t1);
    h.c = float(t0);
    h.d = float(a);
    return h;
}

namespace {

// Inverse of a unit quaternion.
LQuat Conjugate(const LQuat& q)
{
    return {-q.x, -q.y, -q.z, q.w};
}

// log of a unit quaternion; w is clamped so rounding never gives NaN.
void QuatLog(const LQuat& q, float out[3])
{
    // Clamping keeps acos defined when rounding pushes |w| just past 1.
    float w = q.w;
    if (w > 1)
        w = 1;
    if (w < -1)
        w = -1;
    const float theta = std::acos(w);
    const float s = std::sin(theta);
    // s is 0 when q is plus or minus identity; the log is then the zero vector, not 0/0.
    if (!(s > 0)) {
        out[0] = out[1] = out[2] = 0;
        return;
    }
    const float k = theta / s;
    out[0] = q.x * k;
    out[1] = q.y * k;
    out[2] = q.z * k;
}

// Inverse of QuatLog: a vector of length L becomes (v·sin L / L, cos L), and the zero vector
// becomes identity.
LQuat QuatExp(const float v[3])
{
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (length == 0)
        return {0, 0, 0, 1};
    const float k = std::sin(length) / length;
    return {v[0] * k, v[1] * k, v[2] * k, std::cos(length)};
}

}  // namespace

// Squad control point s = q·exp(-(log(q⁻¹·next) + log(q⁻¹·prev)) / 4). When prev, q and next are
// equal, both logs are 0 and s = q.
LQuat l3dSquadControl(const LQuat& prev, const LQuat& q, const LQuat& next)
{
    const LQuat inverse = Conjugate(q);
    LQuat toNext, toPrev;
    LQuat::Multiply(inverse, next, toNext);
    LQuat::Multiply(inverse, prev, toPrev);
    float a[3], b[3];
    QuatLog(toNext, a);
    QuatLog(toPrev, b);
    const float v[3] = {-(a[0] + b[0]) / 4, -(a[1] + b[1]) / 4, -(a[2] + b[2]) / 4};
    LQuat out;
    LQuat::Multiply(q, QuatExp(v), out);
    return out;
}

LQuat l3dSlerp(const LQuat& q0, const LQuat& q1, float t)
{
    float d = Dot(q0, q1);
    LQuat b = q1;
    // q and -q are the same rotation; negating q1 for a negative dot makes the blend take the
    // shorter arc. For example, d = -0.5 becomes 0.5 with b = -q1.
    if (d < 0) {
        b = {-q1.x, -q1.y, -q1.z, -q1.w};
        d = -d;
    }
    // Above 0.999 the arc is too short for a stable sin(theta), so the normalised lerp is used
    // instead.
    if (d < 0.999f)
        return Spherical(q0, b, d, t);
    return Lerp(q0, b, t);
}

LQuat l3dSlerpNoFlip(const LQuat& q0, const LQuat& q1, float t)
{
    const float d = Dot(q0, q1);
    // The sign of q1 is kept as given, so a negative dot follows the longer arc. Near either end
    // of the range it falls back to Lerp.
    if (-0.999f < d && d < 0.999f)
        return Spherical(q0, q1, d, t);
    return Lerp(q0, q1, t);
}

LQuat l3dSquad(const LQuat& q0, const LQuat& q1, const LQuat& s0, const LQuat& s1, float t)
{
    // The weight 2t(1 - t) is 0 at t = 0 and t = 1 and 0.5 at t = 0.5, so the curve starts exactly
    // at q0 and ends at q1, bending toward the controls in between.
    return l3dSlerpNoFlip(l3dSlerpNoFlip(q0, q1, t), l3dSlerpNoFlip(s0, s1, t), 2 * t * (1 - t));
}

// --- bone trees -------------------------------------------------------------------

L3D_PARTINST_BONE::~L3D_PARTINST_BONE()
{
    // A leaf bone has nothing to free.
    if (children.IsEmpty())
        return;
    // Children whose array only this tree holds are emptied before their
    // array goes, so no destructor below runs more than one level deep. An
    // array somebody else still holds (an animation's motion, a part-group
    // entry) is left to its last holder, whose release frees it the same way.
    struct Level {
        DRef<L3D_PARTINST_BONE> array;
        uint32_t count;
    };
    std::vector<Level> pending;
    // The list is detached from this bone first, so this bone no longer holds a reference once the
    // pending entry is released.
    pending.push_back(Level{children, childCount});
    children.Reset();
    childCount = 0;
    while (!pending.empty()) {
        Level level = pending.back();
        pending.pop_back();
        // A count of 1 means the pending entry holds the only reference, so the bones inside are
        // about to be destroyed and their lists must be detached first.
        if (level.array.GetCount() == 1) {
            for (uint32_t i = 0; i < level.count; ++i) {
                L3D_PARTINST_BONE& bone = level.array[i];
                if (bone.children.IsEmpty())
                    continue;
                // Grandchild lists are moved to the pending stack and cleared, so each destroyed
                // bone finds children empty and returns at once.
                pending.push_back(Level{bone.children, bone.childCount});
                bone.children.Reset();
                bone.childCount = 0;
            }
        }
        // Dropping this reference frees the array if it was the last one; its bones' destructors
        // then do nothing.
        level.array.Reset();
    }
}

// Visits the bones of `children` and every list below them in depth-first
// pre-order (a bone, its children's subtrees, then its next sibling), giving
// each the node of its parent (`parent` for the first list). `visit` returns
// true to stop. Walks started from inside a visit keep the levels below theirs.
template <class Visit>
void L3DPartInstance::_WalkBones(const DRef<L3D_PARTINST_BONE>& children, uint32_t childCount,
                                 L3D_PARTINST_NODE* parent, Visit visit)
{
    // First-level bones have no bone above them, so they receive `parent`; deeper bones receive
    // the node of the bone whose list holds them.
    l3dWalkBones(m_walk, children, childCount,
                 [&](const DRef<L3D_PARTINST_BONE>& array, uint32_t i, L3D_PARTINST_BONE* above) {
                     return visit(array, i, above ? &above->node : parent);
                 });
}

// --- creation ----------------------------------------------------------------------

void L3DPartInstance::_Create(L3DObjectInstance* newOwner, const DRef<L3DPartData>& part)
{
    // The owner is set first because the part data is looked up through owner->data.
    owner = newOwner;
    data = owner->data->GetValidPartData(part.Get());
    L3DPartData& p = *data;
    // Run-time materials are compiled on first use when the part has source materials; matCount
    // below comes from runtimeMatCount.
    if (p.materialCount != 0 && p.runtimeMatCount == 0)
        p.CompileRuntime();

    uint32_t boneTotal = 0, levels = 0;
    MeasureBones(p.bones, p.boneCount, boneTotal, levels);
    // One slot per bone plus slot 0 for the part root: five bones give six slots.
    paletteCount = boneTotal + 1;
    m_walk.clear();
    // Reserved to the tree's height, so walks over this instance push onto the stack without
    // allocating.
    m_walk.reserve(levels);
    palette.Create(paletteCount);
    // Identity, so any slot read before the first Update holds a neutral transform.
    for (uint32_t i = 0; i < paletteCount; ++i)
        palette[i] = LMat::Identity();

    // Buffers need a renderer with a device whose capability flags include vertex-shader support;
    // otherwise vertexBuffer and indexBuffer stay empty.
    const bool buffers = owner->renderer && !owner->renderer->device.IsEmpty() &&
                         (owner->renderer->device->capsFlags & L3DDevice::kCapsVertexShader);
    matCount = p.runtimeMatCount;
    mats.Create(matCount);
    for (uint32_t i = 0; i < matCount; ++i) {
        L3D_PARTINST_MAT& m = mats[i];
        m.flags = 0;
        m.runtimeMat = Element(p.runtimeMats, i);
        m.vertexCount = m.runtimeMat->vertexCount;
        // A private copy lets morphs and texture events change this instance without touching the
        // shared run-time material, which _RestoreVertices and _RestoreUV copy back from.
        m.vertices.Create(m.vertexCount);
        if (m.vertexCount)
            std::memcpy(m.vertices.Get(), m.runtimeMat->vertices.Get(), m.vertexCount * sizeof(L3D_RENDERER_VERTEX));
        m.maxBlend = m.runtimeMat->maxBlend;
        // A material without vertices or indices has nothing to draw, and the
        // device refuses empty buffers.
        if (buffers && m.vertexCount != 0) {
            L3DDevice& device = *owner->renderer->device;
            m.vertexBuffer = device.CreateVBuffer(m.vertices.Get(), m.vertexCount * sizeof(L3D_RENDERER_VERTEX));
            // A material without index bytes gets a vertex buffer only.
            if (m.runtimeMat->indexBytes != 0)
                m.indexBuffer = device.CreateIBuffer(m.runtimeMat->indexData.Get(), m.runtimeMat->indexBytes);
        }
    }

    // Bones are built after paletteCount is set, because each matrix number is checked against it.
    _CreateBone(bones, boneCount, p.bones, p.boneCount);

    mmapCount = p.morphMapCount;
    mmaps.Create(mmapCount);
    // One morph-map instance per map of the part, each with one entry per vertex the map moves.
    for (uint32_t i = 0; i < mmapCount; ++i) {
        L3D_PARTINST_MMAP& map = mmaps[i];
        map.data = Element(p.morphMaps, i);
        map.vertexCount = map.data->entryCount;
        map.vertices.Create(map.vertexCount);
        for (uint32_t j = 0; j < map.vertexCount; ++j) {
            const L3D_PARTDATA_MAPENTRY& entry = map.data->entries[j];
            // The loader checks entries against the source materials; a run-time
            // material list read from the file may still be shorter.
            if (entry.material >= matCount || entry.corner >= mats[entry.material].vertexCount)
                l3dError("[L3DPartInstance::_Create] モーフマップの頂点が異常(%u/%u)", entry.material, entry.corner);
            map.vertices[j] = L3D_PARTINST_MMAPVERTEX();  // plain data: not initialised by Create
            map.vertices[j].entry = &entry;
            // The pointer goes straight into the instance's vertex copy, so morph steps change the
            // same vertices that are drawn and uploaded.
            map.vertices[j].vertex = &mats[entry.material].vertices[entry.corner];
        }
    }
    // Setup runs last because it reads the materials, the bones and the palette built above.
    _Setup();
}

void L3DPartInstance::_CreateBone(DRef<L3D_PARTINST_BONE>& out, uint32_t& count, const DRef<L3D_PARTDATA_BONE>& source,
                                  uint32_t sourceCount)
{
    const L3DPartData& p = *data;
    // The walk below visits the bones in pre-order, so the k-th bone it meets
    // is entry k of the part's bone table; only a bone found elsewhere (a
    // list that is not the part's own roots) needs the numbers of all bones.
    std::unordered_map<const L3D_PARTDATA_BONE*, uint32_t> numbers;
    // The lookup table is built only on the first miss, so a part whose table follows pre-order
    // never fills it.
    bool numbered = false;
    auto matrixNumberOf = [&](const L3D_PARTDATA_BONE* bone, uint32_t expected) -> uint32_t {
        // expected is the 1-based count of bones visited so far, and the table is 0-based; the
        // third bone visited matches when boneTable[2] is that bone, and gets 3.
        if (expected <= p.boneTableCount && p.boneTable[expected - 1] == bone)
            return expected;
        if (!numbered) {
            numbered = true;
            if (p.boneTableCount != 0) {
                // Walking from the last entry down writes the lowest index last, which is how the
                // first entry of a repeated bone wins.
                for (uint32_t k = p.boneTableCount; k > 0; --k)
                    numbers[p.boneTable[k - 1]] = k;  // the first entry of a bone wins
            } else {
                // Without a table, numbers are pre-order positions 1, 2, 3…; emplace keeps the
                // first number of a bone met twice.
                uint32_t k = 0;
                l3dWalkBones(p.bones, p.boneCount,
                             [&](const DRef<L3D_PARTDATA_BONE>& array, uint32_t i, L3D_PARTDATA_BONE*) {
                                 numbers.emplace(&array[i], ++k);
                                 return false;
                             });
            }
        }
        auto found = numbers.find(bone);
        // 0 on a miss, which the caller treats as fatal.
        return found == numbers.end() ? 0 : found->second;
    };

    // Built in pre-order: each bone makes its children's array before the
    // walk goes down into it, each bone's source is in its parent's source.
    count = sourceCount;
    out.Create(sourceCount);
    uint32_t visited = 0;
    auto build = [&](const DRef<L3D_PARTINST_BONE>& array, uint32_t i, L3D_PARTINST_BONE* parent) {
        L3D_PARTINST_BONE& b = array[i];
        // Root-level bones take their source from `source`; deeper bones take it from the parent's
        // source children at the same index i.
        b.data = Element(parent ? parent->data->children : source, i);
        b.basePosition[0] = b.data->pivot.x;
        b.basePosition[1] = b.data->pivot.y;
        b.basePosition[2] = b.data->pivot.z;
        b.matrixNumber = matrixNumberOf(b.data.Get(), ++visited);
        // Slot 0 belongs to the part root, and any number at or past paletteCount would write
        // outside the palette.
        if (b.matrixNumber == 0 || b.matrixNumber >= paletteCount)
            l3dError("[L3DPartInstance::_CreateBone] ボーンに対応する行列番号が見つからない");
        b.childCount = b.data->childCount;
        // Each bone's child array exists before the walk descends into it.
        b.children.Create(b.childCount);
        return false;
    };
    // m_walk was cleared and reserved in _Create before this build walk.
    l3dWalkBones(m_walk, out, sourceCount, build);
}

void L3DPartInstance::_Setup()
{
    L3DObjectInstance* o = owner;
    // A missing part or material name is matched as the empty string.
    const char* partName = data->name.Get() ? data->name.Get() : "";
    for (uint32_t i = 0; i < matCount; ++i) {
        L3D_PARTINST_MAT& m = mats[i];
        const char* matName = m.runtimeMat->material ? m.runtimeMat->material->name : "";
        // The part's shader options are tried first, then the object's. Only when neither yields a
        // binding does the material get the renderer's default binding, with its base texture
        // requested through the owner's texture callback.
        if (!L3D_ANIMINST_MAT::Create(m.defaultBinding, data->shaderOpts, o, m, partName, matName) &&
            !L3D_ANIMINST_MAT::Create(m.defaultBinding, o->data->shaderOpts, o, m, partName, matName)) {
            L3D_ANIMINST_MAT::CreateDefault(m.defaultBinding, *o->renderer);
            if (o->texCallback.function && m.runtimeMat->material)
                o->texCallback.function(m.defaultBinding.baseTexture, o, m.runtimeMat->material->textureName, 1);
        }
        // The binding points at the material's own default until something else redirects it.
        m.binding = &m.defaultBinding;
        m.texture = m.binding->baseTexture;
    }
    // The root node takes palette slot 0 and no bone.
    _SetupNode(node, &palette[0], nullptr, bones, boneCount);
}

void L3DPartInstance::_SetupNode(L3D_PARTINST_NODE& n, LMat* slot, const L3D_PARTDATA_BONE* bone,
                                 const DRef<L3D_PARTINST_BONE>& children, uint32_t childCount)
{
    _SetupOneNode(n, slot, bone);
    // Pre-order, so each bone is set up after its parent; each takes the palette slot of its
    // matrix number.
    _WalkBones(children, childCount, &n, [&](const DRef<L3D_PARTINST_BONE>& array, uint32_t i, L3D_PARTINST_NODE*) {
        L3D_PARTINST_BONE& b = array[i];
        _SetupOneNode(b.node, &palette[b.matrixNumber], b.data.Get());
        return false;
    });
}

void L3DPartInstance::_SetupOneNode(L3D_PARTINST_NODE& n, LMat* slot, const L3D_PARTDATA_BONE* bone)
{
    // kRestart makes the first update seed the motion source with zero velocity; kResetPending
    // lets _ResetOneNode set the rest pose once.
    n.flags = L3D_PARTINST_NODE::kRestart | L3D_PARTINST_NODE::kResetPending;
    n.paletteSlot = slot;
    n.motion = nullptr;
    n.basePosition[0] = n.basePosition[1] = n.basePosition[2] = 0;
    if (bone) {
        n.basePosition[0] = bone->pivot.x;
        n.basePosition[1] = bone->pivot.y;
        n.basePosition[2] = bone->pivot.z;
    }
    n.sphereCount = 0;
    n.spheres.Reset();
    auto& groups = owner->collGroupInstances;
    // Pass 0 counts the matching spheres and sizes the array; pass 1 fills it, walking the groups
    // in the same order so the counts agree.
    for (int pass = 0; pass < 2; ++pass) {
        uint32_t found = 0;
        for (auto it = groups.GetFirst(); it.Get() != groups.GetEnd().Get(); it = groups.Next(it)) {
            DRef<L3DCollGroupInstance> g = groups.Get(it);
            // Only groups flagged as per-bone attach spheres to nodes.
            if (!(g->data->flags & L3DCollGroupData::kFlagPerBone))
                continue;
            for (uint32_t s = 0; s < g->sphereCount; ++s) {
                const L3D_COLLDATA_SPHERE& sd = *g->spheres[s].data;
                // A sphere belongs to this node when it names this part and this bone; for the
                // root, bone is null, so only spheres naming no bone match.
                if (sd.part.Get() == data.Get() && sd.bone.Get() == bone) {
                    if (pass == 1)
                        n.spheres[found] = &g->spheres[s];
                    ++found;
                }
            }
        }
        if (pass == 0) {
            n.spheres.Create(found);
            n.sphereCount = found;
        }
    }
}

void L3DPartInstance::Release()
{
    // Releasing the bone array runs the iterative bone destructor, so a deep tree is freed without
    // recursion.
    node.spheres.Reset();
    node.sphereCount = 0;
    node.motion = nullptr;
    mmaps.Reset();
    mmapCount = 0;
    bones.Reset();
    boneCount = 0;
    mats.Reset();
    matCount = 0;
    data.Reset();
    owner = nullptr;
}

// --- lookups -----------------------------------------------------------------------

DRef<L3D_PARTINST_MAT> L3DPartInstance::GetMat(const char* name)
{
    // First case-insensitive name match wins; materials with no source material are skipped, and a
    // null name is compared as the empty string.
    for (uint32_t i = 0; i < matCount; ++i) {
        const L3D_PARTDATA_MAT* m = mats[i].runtimeMat->material;
        if (m && zolt::DstrCompareNoCase(m->name, name ? name : "") == 0)
            return Element(mats, i);
    }
    l3dError("[L3DPartInstance::GetMat] 指定されたマテリアルは見つかりません(%s)", name ? name : "");
}

DRef<L3D_PARTINST_BONE> L3DPartInstance::GetBone(const L3D_PARTDATA_BONE* bone)
{
    DRef<L3D_PARTINST_BONE> found;
    if (bone)
        _WalkBones(bones, boneCount, &node, [&](const DRef<L3D_PARTINST_BONE>& array, uint32_t i, L3D_PARTINST_NODE*) {
            if (array[i].data.Get() != bone)
                return false;
            found = Element(array, i);
            return true;
        });
    if (found.IsEmpty())
        l3dError("[L3DPartInstance::GetBone] 指定されたボーンは見つかりません");
    return found;
}

DRef<L3D_PARTINST_MMAP> L3DPartInstance::GetMMap(const L3D_PARTDATA_MAP* map)
{
    // Linear search by the identity of the map's data.
    for (uint32_t i = 0; i < mmapCount; ++i)
        if (mmaps[i].data.Get() == map)
            return Element(mmaps, i);
    l3dError("[L3DPartInstance::GetMMap] 指定されたモーフマップがない");
}

// --- frame update ------------------------------------------------------------------

void L3DPartInstance::Update(const LMat& parentWorld, const L3D_MOTIONSOURCE& parentSource)
{
    // Per-frame flags are cleared before posing; running morph groups set kChangesThisFrame again.
    for (uint32_t i = 0; i < matCount; ++i)
        mats[i].flags &= ~uint32_t(L3D_PARTINST_MAT::kChangesThisFrame | L3D_PARTINST_MAT::kUVAnimated);
    // Each Update advances the root and its bones by exactly one frame.
    _UpdateNode(node, 1, parentWorld, parentSource, bones, boneCount);
}

void L3DPartInstance::_UpdateNode(L3D_PARTINST_NODE& n, uint32_t frames, const LMat& parentWorld,
                                  const L3D_MOTIONSOURCE& parentSource, const DRef<L3D_PARTINST_BONE>& children,
                                  uint32_t childCount)
{
    // Pre-order: every node is posed after its parent, under the parent's
    // world matrix and motion source of this frame.
    _UpdateOneNode(n, frames, parentWorld, parentSource);
    _WalkBones(children, childCount, &n,
               [&](const DRef<L3D_PARTINST_BONE>& array, uint32_t i, L3D_PARTINST_NODE* parent) {
                   // Pre-order guarantees the parent's world matrix and motion source were already
                   // refreshed this frame.
                   _UpdateOneNode(array[i].node, frames, parent->world, parent->motionSource);
                   return false;
               });
}

void L3DPartInstance::_UpdateOneNode(L3D_PARTINST_NODE& n, uint32_t frames, const LMat& parentWorld,
                                     const L3D_MOTIONSOURCE& parentSource)
{
    L3D_ANIMINST_MOTION* motion = n.motion;
    // Keys advance only with two or more keys; a single-key pose is fixed by _ResetOneNode.
    if (motion && motion->keyCount >= 2) {
        uint32_t c = frames;
        // Frames are consumed across key boundaries, wrapping past the last key to loopKey. With
        // framesLeft 0 and one frame to go, the index moves on, framesLeft becomes the new key's
        // duration, and then one frame is taken from it.
        while (n.framesLeft < c) {
            c -= n.framesLeft;
            n.keyIndex += 1;
            if (n.keyIndex >= motion->keyCount)
                n.keyIndex = motion->loopKey;
            n.framesLeft = motion->keys[n.keyIndex].duration;
        }
        n.framesLeft -= c;
        const long double duration = motion->keys[n.keyIndex].duration;
        // t = 1 - (framesLeft + 1) / duration. For a 4-frame key, framesLeft 3, 2, 1, 0 gives t =
        // 0, 0.25, 0.5, 0.75, so t stays in [0, 1).
        const float t = float(1.0L - ((long double)n.framesLeft + 1.0L) / duration);
        _calcInterpolatedKey(n.keyIndex, n, t);
    }

    // Row-vector order: local first, then the parent's world.
    LMat::Multiply(n.local, parentWorld, n.world);

    float p[3];
    // The node's base position carried into world space is the point that sounds, effects and
    // attached parts follow.
    TransformPoint(n.basePosition, n.world, p);
    LQuat r;
    LQuat::Multiply(parentSource.rotation, n.rotation, r);
    L3D_MOTIONSOURCE& s = n.motionSource;
    // On restart the previous values equal the current ones, so velocity is 0 and followers do not
    // jump from a stale position.
    if (n.flags & L3D_PARTINST_NODE::kRestart) {
        n.flags &= ~uint32_t(L3D_PARTINST_NODE::kRestart);
        s.position = s.prevPosition = {p[0], p[1], p[2]};
        s.velocity = {0, 0, 0};
        s.rotation = s.prevRotation = r;
        s.prevScale = {1, 1, 1};
    } else {
        s.prevPosition = s.position;
        s.position = {p[0], p[1], p[2]};
        // Velocity is the displacement since the previous call.
        s.velocity = {p[0] - s.prevPosition.x, p[1] - s.prevPosition.y, p[2] - s.prevPosition.z};
        s.prevRotation = s.rotation;
        s.rotation = r;
        s.prevScale = s.scale;
    }
    // Scale is reset each call, so prevScale always holds the last call's value.
    s.scale = {1, 1, 1};

    n.keyFlags = 0;
    if (motion && motion->keyCount > 0) {
        // The index is guarded in case it lies past the keys; the hide bit is kept only on the
        // part root.
        n.keyFlags = motion->keys[n.keyIndex < motion->keyCount ? n.keyIndex : 0].flags;
        if (&n != &node)
            n.keyFlags &= ~uint32_t(L3D_ANIMINST_KEY::kHide);
    }

    if (motion && motion->morphGroupCount) {
        bool running = false;
        for (uint32_t g = 0; g < motion->morphGroupCount; ++g) {
            L3D_ANIMINST_MORPHGROUP& group = motion->morphGroups[g];
            // A group whose currentKey equals keyCount has stopped.
            if (group.currentKey == group.keyCount)
                continue;
            running = true;
            uint32_t remaining = frames;
            while (remaining > 0) {
                // At a key boundary, vertices snap to the finished key's targets, the group moves
                // to the next key (or stops if loopKey is out of range), and per-frame steps are
                // set toward the new key's targets. This uses one frame.
                if (group.framesLeft == 0) {
                    L3D_ANIMINST_MORPHKEY& current = group.keys[group.currentKey];
                    if (!current.mmap.IsEmpty()) {
                        L3D_PARTINST_MMAP& map = *current.mmap;
                        for (uint32_t v = 0; v < map.vertexCount; ++v) {
                            L3D_RENDERER_VERTEX& vx = *map.vertices[v].vertex;
                            const float* target = map.vertices[v].entry->data;
                            vx.x = target[0];
                            vx.y = target[1];
                            vx.z = target[2];
                            vx.nx = target[3];
                            vx.ny = target[4];
                            vx.nz = target[5];
                        }
                    }
                    group.currentKey += 1;
                    if (group.currentKey >= group.keyCount)
                        group.currentKey = group.loopKey;
                    if (group.currentKey >= group.keyCount) {
                        group.currentKey = group.keyCount;
                        break;
                    }
                    L3D_ANIMINST_MORPHKEY& next = group.keys[group.currentKey];
                    group.framesLeft = next.frames;
                    if (!next.mmap.IsEmpty()) {
                        // f + 1 in 64 bits: a key of 2^32 - 1 frames creeps instead of dividing by 0.
                        const float steps = float(uint64_t(next.frames) + 1);
                        L3D_PARTINST_MMAP& map = *next.mmap;
                        for (uint32_t v = 0; v < map.vertexCount; ++v) {
                            L3D_PARTINST_MMAPVERTEX& mv = map.vertices[v];
                            const float* target = mv.entry->data;
                            mv.positionStep[0] = (target[0] - mv.vertex->x) / steps;
                            mv.positionStep[1] = (target[1] - mv.vertex->y) / steps;
                            mv.positionStep[2] = (target[2] - mv.vertex->z) / steps;
                            mv.normalStep[0] = (target[3] - mv.vertex->nx) / steps;
                            mv.normalStep[1] = (target[4] - mv.vertex->ny) / steps;
                            mv.normalStep[2] = (target[5] - mv.vertex->nz) / steps;
                        }
                    }
                    remaining -= 1;
                } else if (group.framesLeft < remaining) {
                    // Frames past the key's end are skipped without stepping; the snap in the next
                    // iteration puts the vertices at the key's targets instead.
                    remaining -= group.framesLeft;
                    group.framesLeft = 0;
                } else {
                    L3D_ANIMINST_MORPHKEY& current = group.keys[group.currentKey];
                    if (!current.mmap.IsEmpty()) {
                        L3D_PARTINST_MMAP& map = *current.mmap;
                        // Within a key, the remaining frames are applied at once as a multiple of
                        // the steps.
                        const float k = float(remaining);
                        for (uint32_t v = 0; v < map.vertexCount; ++v) {
                            L3D_PARTINST_MMAPVERTEX& mv = map.vertices[v];
                            mv.vertex->x += mv.positionStep[0] * k;
                            mv.vertex->y += mv.positionStep[1] * k;
                            mv.vertex->z += mv.positionStep[2] * k;
                            mv.vertex->nx += mv.normalStep[0] * k;
                            mv.vertex->ny += mv.normalStep[1] * k;
                            mv.vertex->nz += mv.normalStep[2] * k;
                        }
                    }
                    group.framesLeft -= remaining;
                    remaining = 0;
                }
            }
        }
        // When any group ran, each morphed material draws from its copy this frame, is uploaded
        // once morphing stops, and is restored before the next animation.
        if (running)
            for (uint32_t i = 0; i < motion->morphedMatCount; ++i)
                motion->morphedMats[i]->flags |= L3D_PARTINST_MAT::kChangesThisFrame | L3D_PARTINST_MAT::kChanged |
                                                 L3D_PARTINST_MAT::kMorphed;
    }

    // Attached sphere centres move with the node's world matrix.
    for (uint32_t i = 0; i < n.sphereCount; ++i)
        TransformPoint(n.spheres[i]->data->centre, n.world, n.spheres[i]->centre);

    *n.paletteSlot = n.world;
}

void L3DPartInstance::_calcInterpolatedKey(uint32_t i, L3D_PARTINST_NODE& n, float t)
{
    L3D_ANIMINST_MOTION* motion = n.motion;
    // Only reachable on a node whose motion was cleared; fatal, like any other failure here.
    if (!motion)
        l3dError("[L3DPartInstance::_calcInterpolatedKey] モーションがない");
    if (i >= motion->keyCount)
        l3dError("[L3DPartInstance::_calcInterpolatedKey] モーションキーが異常(%u/%u)", i, motion->keyCount);
    const L3D_ANIMINST_KEY& k = motion->keys[i];
    // Cubic keys evaluate A·t³ + B·t² + C·t + D per axis; the rotation is squad from rot3 to rot2
    // with rot0 and rot1 as controls.
    if (k.flags & L3D_ANIMINST_KEY::kCubic) {
        const float t2 = t * t, t3 = t2 * t;
        for (int a = 0; a < 3; ++a) {
            n.position[a] = k.pos0[a] * t3 + k.pos1[a] * t2 + k.pos2[a] * t + k.pos3[a];
            n.scale[a] = k.scale0[a] * t3 + k.scale1[a] * t2 + k.scale2[a] * t + k.scale3[a];
        }
        n.rotation = l3dSquad(k.rot3, k.rot2, k.rot0, k.rot1, t);
    } else {
        // Linear keys: start plus t times the change.
        for (int a = 0; a < 3; ++a) {
            n.position[a] = k.pos0[a] + t * k.pos1[a];
            n.scale[a] = k.scale0[a] + t * k.scale1[a];
        }
        n.rotation = l3dSlerp(k.rot0, k.rot1, t);
    }
    LMat rotation, a, b;
    LMat::RotationQuaternion(rotation, n.rotation);
    // Row-vector order applies the motion's pivot matrix, then scale, rotation and translation.
    LMat::Multiply(motion->pivot, LMat::Scaling(n.scale), a);
    LMat::Multiply(a, rotation, b);
    LMat::Multiply(b, LMat::Translation(n.position), n.local);
    // Keys already include the base position, so position is stored relative to it.
    for (int c = 0; c < 3; ++c)
        n.position[c] -= n.basePosition[c];
}

// --- resets ------------------------------------------------------------------------

void L3DPartInstance::Upload()
{
    for (uint32_t i = 0; i < matCount; ++i) {
        L3D_PARTINST_MAT& m = mats[i];
        // A material still morphing this frame is drawn from its copy; it is written once, on the
        // first Upload after morphing stops. Without a buffer the flag is simply cleared.
        if ((m.flags & L3D_PARTINST_MAT::kChanged) && !(m.flags & L3D_PARTINST_MAT::kChangesThisFrame)) {
            if (!m.vertexBuffer.IsEmpty())
                m.vertexBuffer->Write(m.vertices.Get(), m.vertexCount * sizeof(L3D_RENDERER_VERTEX));
            m.flags &= ~uint32_t(L3D_PARTINST_MAT::kChanged);
        }
    }
}

void L3DPartInstance::_RestoreVertices()
{
    for (uint32_t i = 0; i < matCount; ++i) {
        L3D_PARTINST_MAT& m = mats[i];
        // Only positions and normals come back; texture coordinates are left as events set them,
        // and the material is marked for upload.
        if (!(m.flags & L3D_PARTINST_MAT::kMorphed))
            continue;
        const L3D_RENDERER_VERTEX* source = m.runtimeMat->vertices.Get();
        for (uint32_t v = 0; v < m.vertexCount; ++v) {
            m.vertices[v].x = source[v].x;
            m.vertices[v].y = source[v].y;
            m.vertices[v].z = source[v].z;
            m.vertices[v].nx = source[v].nx;
            m.vertices[v].ny = source[v].ny;
            m.vertices[v].nz = source[v].nz;
        }
        m.flags = (m.flags & ~uint32_t(L3D_PARTINST_MAT::kMorphed)) | L3D_PARTINST_MAT::kChanged;
    }
}

void L3DPartInstance::_RestoreUV()
{
    for (uint32_t i = 0; i < matCount; ++i) {
        L3D_PARTINST_MAT& m = mats[i];
        // Texture coordinates come back from the run-time material, and the material is marked for
        // upload.
        if (!(m.flags & L3D_PARTINST_MAT::kUVChanged))
            continue;
        const L3D_RENDERER_VERTEX* source = m.runtimeMat->vertices.Get();
        for (uint32_t v = 0; v < m.vertexCount; ++v) {
            m.vertices[v].u = source[v].u;
            m.vertices[v].v = source[v].v;
        }
        m.flags = (m.flags & ~uint32_t(L3D_PARTINST_MAT::kUVChanged)) | L3D_PARTINST_MAT::kChanged;
    }
}

void L3DPartInstance::ResetVertices()
{
    _RestoreVertices();
    // Vertex restore also resets the owner's collision.
    owner->_ResetCollision();
    // Texture coordinates are restored only when the root's animation data carries the restore
    // flag.
    if (node.motion && node.motion->anim && !node.motion->anim->data.IsEmpty() &&
        (node.motion->anim->data->flags & L3DAnimData::kFlagRestoreTexCoords))
        _RestoreUV();
}

void L3DPartInstance::_ClearBoneMotions(const DRef<L3D_PARTINST_BONE>& children, uint32_t childCount)
{
    // The visit ignores parents, so null is passed. kResetPending makes the next _ResetNode put
    // each bone back to its rest pose.
    _WalkBones(children, childCount, nullptr, [](const DRef<L3D_PARTINST_BONE>& array, uint32_t i, L3D_PARTINST_NODE*) {
        array[i].node.motion = nullptr;
        array[i].node.flags |= L3D_PARTINST_NODE::kResetPending;
        return false;
    });
}

void L3DPartInstance::_ResetNode(L3D_PARTINST_NODE& n, const DRef<L3D_PARTINST_BONE>& children, uint32_t childCount)
{
    _ResetOneNode(n);
    _WalkBones(children, childCount, &n, [&](const DRef<L3D_PARTINST_BONE>& array, uint32_t i, L3D_PARTINST_NODE*) {
        _ResetOneNode(array[i].node);
        return false;
    });
}

void L3DPartInstance::_ResetOneNode(L3D_PARTINST_NODE& n)
{
    // Acts once per pending flag, so repeated resets do not rewind a node twice.
    if (n.flags & L3D_PARTINST_NODE::kResetPending) {
        n.flags &= ~uint32_t(L3D_PARTINST_NODE::kResetPending);
        // No motion or no keys gives the identity pose; one key gives key 0 at t = 0; with more
        // keys the next update poses the node.
        if (!n.motion || n.motion->keyCount == 0) {
            n.position[0] = n.position[1] = n.position[2] = 0;
            n.rotation = {0, 0, 0, 1};
            n.scale[0] = n.scale[1] = n.scale[2] = 1;
            n.local = LMat::Identity();
        } else if (n.motion->keyCount == 1) {
            _calcInterpolatedKey(0, n, 0);
        }
        // Every pending node is rewound, whatever its key count.
        _RewindNode(n);
    }
}

void L3DPartInstance::_RewindNode(L3D_PARTINST_NODE& n)
{
    n.flags |= L3D_PARTINST_NODE::kRestart;
    n.keyIndex = 0;
    // With key 0 of duration d, the first update leaves framesLeft at d - 1, which gives t = 0.
    n.framesLeft = n.motion && n.motion->keyCount ? n.motion->keys[0].duration : 0;
    n.keyFlags = 0;
    if (n.motion)
        for (uint32_t g = 0; g < n.motion->morphGroupCount; ++g) {
            L3D_ANIMINST_MORPHGROUP& group = n.motion->morphGroups[g];
            group.currentKey = 0;
            // Each morph group restarts at its first key with that key's frame count.
            group.framesLeft = group.keyCount ? group.keys[0].frames : 0;
        }
}

void L3DPartInstance::_RewindBones(const DRef<L3D_PARTINST_BONE>& children, uint32_t childCount)
{
    // Only the bones below `children` are rewound; the part root is rewound separately by
    // _RewindNode.
    _WalkBones(children, childCount, nullptr, [&](const DRef<L3D_PARTINST_BONE>& array, uint32_t i, L3D_PARTINST_NODE*) {
        _RewindNode(array[i].node);
        return false;
    });
}
