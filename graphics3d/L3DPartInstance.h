#pragma once
// Part instances: the run-time copy of one part inside an object instance.
// It owns what changes while the model plays: a copy of every drawable
// material's vertices (morphs and texture events write into it) with the
// buffers the shaders draw from, the bone nodes, the morph-map instances and
// the matrix palette that skinning reads. Every part root and bone has an
// animation node holding the current key, the pose, its matrices and a motion
// source that sounds, effects and attached parts follow. Everything is
// allocated when the instance is built; the frame update allocates nothing.
// Main thread only; every failure is fatal through l3dError.
#include <cstdint>
#include <vector>

#include "base/DRef.h"
#include "graphics3d/L3DBoneWalk.h"
#include "graphics3d/L3DDevice.h"
#include "graphics3d/L3DMath.h"
#include "graphics3d/L3DMotionSource.h"
#include "graphics3d/L3DPartData.h"
#include "graphics3d/L3DShaderPass.h"
#include "graphics3d/L3DTexture.h"
#include "graphics3d/L3DVertex.h"

class L3DObjectInstance;
struct L3D_ANIMINST_MOTION;
struct L3D_COLLINST_SPHERE;

// One drawable material of a part instance.
struct L3D_PARTINST_MAT
{
    enum : uint32_t {
        kChangesThisFrame = 0x01,  // draw from `vertices`, do not upload
        kChanged = 0x02,  // upload `vertices`
        kMorphed = 0x04,  // restore positions and normals before the next animation
        kUVChanged = 0x08,  // texture coordinates were changed by events
        kUVAnimated = 0x10,  // texture coordinates move this frame: stage 0 wraps
    };

    uint32_t flags = 0;
    zolt::DRef<L3D_PARTDATA_RUNTIMEMAT> runtimeMat;  // palette and slot bytes checked by the loader
    zolt::DRef<L3D_RENDERER_VERTEX> vertices;  // the instance's copy of the run-time vertices
    uint32_t vertexCount = 0;
    uint32_t maxBlend = 0;  // 0 to 4: the shader variant
    zolt::DRef<L3DVBuffer> vertexBuffer;  // only with hardware vertex shaders
    zolt::DRef<L3DIBuffer> indexBuffer;
    L3D_ANIMINST_MAT defaultBinding;
    L3D_ANIMINST_MAT* binding = nullptr;  // defaultBinding or an animation's
    zolt::DRef<L3DTexture> texture;  // stage-0 texture in use
};

// One run-time key: a segment of `duration` frames. Cubic keys (flag bit 1)
// hold the polynomial coefficients A to D and the squad quaternions s0, s1,
// q1, q0; linear keys the start value and change, and q0, q1. Positions
// already include the node's base position.
struct L3D_ANIMINST_KEY
{
    enum : uint32_t { kHide = 0x1, kCubic = 0x2 };

    uint32_t duration;
    uint32_t flags;
    float pos0[3], pos1[3], pos2[3], pos3[3];
    LQuat rot0, rot1, rot2, rot3;
    float scale0[3], scale1[3], scale2[3], scale3[3];
};

// Animation node of a part root or a bone.
struct L3D_PARTINST_NODE
{
    enum : uint32_t { kRestart = 0x1, kResetPending = 0x2 };

    uint32_t flags = 0;
    LMat* paletteSlot = nullptr;  // written every frame
    L3D_MOTIONSOURCE motionSource = {};
    uint32_t sphereCount = 0;
    zolt::DRef<L3D_COLLINST_SPHERE*> spheres;  // attached spheres (groups with flag bit 16)
    float basePosition[3] = {};
    L3D_ANIMINST_MOTION* motion = nullptr;  // not counted: the animation instance owns it
    uint32_t keyIndex = 0;
    uint32_t framesLeft = 0;
    uint32_t keyFlags = 0;  // bit 0 hides the part (part roots only)
    float position[3] = {};  // interpolated position minus basePosition
    LQuat rotation = {0, 0, 0, 1};
    float scale[3] = {1, 1, 1};
    LMat local = {};
    LMat world = {};
};

struct L3D_PARTINST_BONE
{
    L3D_PARTINST_BONE() = default;
    // Frees the subtree without recursion, so a deep tree cannot overflow
    // the stack.
    ~L3D_PARTINST_BONE();
    L3D_PARTINST_BONE(const L3D_PARTINST_BONE&) = delete;
    L3D_PARTINST_BONE& operator=(const L3D_PARTINST_BONE&) = delete;

    zolt::DRef<L3D_PARTDATA_BONE> data;
    float basePosition[3] = {};
    uint32_t matrixNumber = 0;  // palette slot: 1 + pre-order index
    L3D_PARTINST_NODE node;
    uint32_t childCount = 0;
    zolt::DRef<L3D_PARTINST_BONE> children;
};

struct L3D_PARTINST_MMAPVERTEX
{
    const L3D_PARTDATA_MAPENTRY* entry = nullptr;  // material, vertex, target position and normal
    L3D_RENDERER_VERTEX* vertex = nullptr;  // into the material's `vertices`
    float positionStep[3] = {};
    float normalStep[3] = {};
};

struct L3D_PARTINST_MMAP
{
    zolt::DRef<L3D_PARTDATA_MAP> data;
    uint32_t vertexCount = 0;
    zolt::DRef<L3D_PARTINST_MMAPVERTEX> vertices;
};

class L3DPartInstance
{
public:
    L3DPartInstance() = default;
    ~L3DPartInstance() { Release(); }
    L3DPartInstance(const L3DPartInstance&) = delete;
    L3DPartInstance& operator=(const L3DPartInstance&) = delete;

    void _Create(L3DObjectInstance* owner, const zolt::DRef<L3DPartData>& part);
    void _CreateBone(zolt::DRef<L3D_PARTINST_BONE>& bones, uint32_t& count,
                     const zolt::DRef<L3D_PARTDATA_BONE>& source, uint32_t sourceCount);
    void _Setup();
    void _SetupNode(L3D_PARTINST_NODE& node, LMat* slot, const L3D_PARTDATA_BONE* bone,
                    const zolt::DRef<L3D_PARTINST_BONE>& children, uint32_t childCount);
    void Release();

    // Counted references into this instance's arrays; a miss is fatal.
    zolt::DRef<L3D_PARTINST_MAT> GetMat(const char* name);
    zolt::DRef<L3D_PARTINST_BONE> GetBone(const L3D_PARTDATA_BONE* bone);
    zolt::DRef<L3D_PARTINST_MMAP> GetMMap(const L3D_PARTDATA_MAP* map);
    zolt::DRef<L3D_PARTINST_MAT> GetMatArray() const { return mats; }
    zolt::DRef<L3D_PARTINST_BONE> GetBoneArray() const { return bones; }
    zolt::DRef<LMat> GetPalette() const { return palette; }

    // The frame's pose update under the parent's world matrix and motion source.
    void Update(const LMat& parentWorld, const L3D_MOTIONSOURCE& parentSource);
    // Advances one node by n frames and poses it and its bone subtree.
    void _UpdateNode(L3D_PARTINST_NODE& node, uint32_t n, const LMat& parentWorld,
                     const L3D_MOTIONSOURCE& parentSource, const zolt::DRef<L3D_PARTINST_BONE>& children,
                     uint32_t childCount);
    // Copies changed vertices into the vertex buffers.
    void Upload();
    void ResetVertices();
    void _RestoreVertices();
    void _RestoreUV();
    void _ClearBoneMotions(const zolt::DRef<L3D_PARTINST_BONE>& children, uint32_t childCount);
    void _ResetNode(L3D_PARTINST_NODE& node, const zolt::DRef<L3D_PARTINST_BONE>& children, uint32_t childCount);
    void _RewindNode(L3D_PARTINST_NODE& node);
    void _RewindBones(const zolt::DRef<L3D_PARTINST_BONE>& children, uint32_t childCount);
    // The node's pose and local matrix from key i of its motion at t in [0, 1).
    void _calcInterpolatedKey(uint32_t i, L3D_PARTINST_NODE& node, float t);

    L3DObjectInstance* owner = nullptr;  // not counted
    zolt::DRef<L3DPartData> data;
    uint32_t matCount = 0;
    zolt::DRef<L3D_PARTINST_MAT> mats;
    uint32_t boneCount = 0;  // root bones
    zolt::DRef<L3D_PARTINST_BONE> bones;
    uint32_t mmapCount = 0;
    zolt::DRef<L3D_PARTINST_MMAP> mmaps;
    // Bone count + 1 world matrices: slot 0 the part root, slot k bone k.
    uint32_t paletteCount = 0;
    zolt::DRef<LMat> palette;
    L3D_PARTINST_NODE node;  // the part root

private:
    // Walks the bone lists below `children` in pre-order on m_walk, giving
    // each bone the node of its parent (`parent` for the first list).
    template <class Visit>
    void _WalkBones(const zolt::DRef<L3D_PARTINST_BONE>& children, uint32_t childCount, L3D_PARTINST_NODE* parent,
                    Visit visit);
    void _SetupOneNode(L3D_PARTINST_NODE& node, LMat* slot, const L3D_PARTDATA_BONE* bone);
    void _UpdateOneNode(L3D_PARTINST_NODE& node, uint32_t n, const LMat& parentWorld,
                        const L3D_MOTIONSOURCE& parentSource);
    void _ResetOneNode(L3D_PARTINST_NODE& node);

    // Every walk over the bone tree keeps its place on this stack instead of
    // the machine's. Reserved at creation to the tree's height: the frame
    // update allocates nothing.
    L3DBoneWalkStack<L3D_PARTINST_BONE> m_walk;
};

// Interpolation helpers of the key building and the pose update.
struct L3DHermite
{
    float a, b, c, d;
};
// Coefficients of the segment p0 to p1 with neighbours pPrev and pNext and
// the three segment lengths in frames.
L3DHermite l3dHermiteCoef(float pPrev, float p0, float p1, float p2, uint32_t dPrev, uint32_t dThis,
                          uint32_t dNext);
// Inner control quaternion of q between its neighbours.
LQuat l3dSquadControl(const LQuat& prev, const LQuat& q, const LQuat& next);
// Spherical blend along the shorter arc.
LQuat l3dSlerp(const LQuat& q0, const LQuat& q1, float t);
// Spherical blend without hemisphere correction (inside squad).
LQuat l3dSlerpNoFlip(const LQuat& q0, const LQuat& q1, float t);
LQuat l3dSquad(const LQuat& q0, const LQuat& q1, const LQuat& s0, const LQuat& s1, float t);
