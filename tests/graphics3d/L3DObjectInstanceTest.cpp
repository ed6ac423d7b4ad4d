/*
 * Tests object instances that the renderer builds from loaded object data. They cover creation and
 * release, lookups, part groups, a very deep bone chain, run-time keys, posing and interpolation,
 * morphs, collision summaries, events, texture sets, hardware buffers, and sound and effect
 * events. The ObjectInstance fixture opens a windowed device and makes a renderer whose random
 * source is seeded with 1. It loads object data from in-memory bytes and creates instances with
 * LookUp as the texture callback. SoundInstance adds an in-memory pack and a sound manager,
 * rebuilds the renderer on that manager and loads the sound group "hits". Most tests step frames
 * with ForwardAnimFrame and check matrices, vertices, collSummary, playing voices or effect roots.
 */
#include "graphics3d/L3DObjectInstance.h"

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "base/DRef.h"
#include "base/lfm.h"
#include "graphics3d/L3DEffectManager.h"
#include "graphics3d/L3DMotionSource.h"
#include "graphics3d/L3DObjectData.h"
#include "graphics3d/L3DRenderer.h"
#include "sound/Dsnd.h"
#include "sound/LSeManager.h"
#include "tests/graphics3d/G3DTestUtil.h"
#include "tests/graphics3d/L3DDeviceFixture.h"
#include "tests/support/MemoryPack.h"
#include "tests/support/MemorySource.h"
#include "tests/support/ObjectFile.h"
#include "tests/support/ToneWriter.h"

using g3dtest::Items;
using g3dtest::ObjectFixture;
using qvtest::Bytes;
using qvtest::ObjectFile;
using zolt::DRef;

namespace {

// Textures handed out by name, one per name, so tests can tell them apart.
std::map<std::string, DRef<L3DTexture>>& Textures()
{
    // Function-local static, built on first use; TearDown clears it so texture identities never
    // carry over between tests.
    static std::map<std::string, DRef<L3DTexture>> textures;
    return textures;
}

// The instance pointer and the trailing number are ignored. operator[] inserts an empty ref the
// first time a name is asked for, and that entry is then created once. Every later lookup of the
// same name returns that same texture, so tests can compare against Textures()[name].Get().
void LookUp(DRef<L3DTexture>& result, L3DObjectInstance*, const char* name, uint32_t)
{
    // A reference into the map, so Create fills the stored entry rather than a copy.
    DRef<L3DTexture>& texture = Textures()[name];
    if (texture.IsEmpty())
        texture.Create(1);
    result = texture;
}

class ObjectInstance : public devtest::DeviceTest
{
protected:
    // Seeding the renderer's random source with 1 keeps the event choices in
    // ChoicesAndGroupIndicesPickWhatSounds the same on every run.
    void SetUp() override
    {
        DeviceTest::SetUp();
        CreateWindowed();
        CreateRenderer(renderer_);
        renderer_.random.Seed(1);
    }
    // The renderer is released first, which also releases every instance still on its list (see
    // RendererReleaseReleasesListedInstances). This happens before the textures are dropped and
    // before the device test tears down.
    void TearDown() override
    {
        renderer_.Release();
        Textures().clear();
        DeviceTest::TearDown();
    }

    // Each call creates a fresh L3DObjectData. Two loads of the same bytes therefore give distinct
    // part data, which LookupMissesAreFatal relies on.
    DRef<L3DObjectData> Load(const Bytes& bytes)
    {
        zolt::DFile file;
        qvtest::OpenMemory(file, bytes, "instance.vqo");
        DRef<L3DObjectData> data;
        data.Create(1);
        data->Load(file);
        return data;
    }

    // The loaded data is kept in data_ so the fixture holds a reference for the whole test. The
    // callback's third field, the nnid, is null, so the instance carries no name.
    DRef<L3DObjectInstance> Make(const Bytes& bytes)
    {
        data_ = Load(bytes);
        L3D_OBJINST_TEXCALLBACK callback = {0, LookUp, nullptr};
        return renderer_.CreateObjectInstance(data_, callback);
    }

    DRef<L3DObjectInstance> Make() { return Make(ObjectFixture("instance").bytes); }

    // Finds the part data by name in the instance's own data, then that data's part instance.
    // GetPartInstance is fatal for part data that belongs to other data.
    static DRef<L3DPartInstance> Part(L3DObjectInstance& o, const char* name)
    {
        return o.GetPartInstance(o.data->FindPartData(name).Get());
    }

    // _GetMat's result is dereferenced unchecked, so the part and material must exist in the
    // fixture.
    static L3D_PARTINST_MAT& Mat(L3DObjectInstance& o, const char* part, const char* mat)
    {
        return *o._GetMat(part, mat);
    }

    // The returned reference points into the part instance's bone records and is only usable while
    // that part instance lives.
    static L3D_PARTINST_BONE& Bone(L3DObjectInstance& o, const char* part, const char* bone)
    {
        DRef<L3DPartInstance> p = Part(o, part);
        return *p->GetBone(p->data->FindBoneData(bone).Get());
    }

    // One ForwardAnimFrame call per frame; no multi-frame step is used here.
    static void Forward(L3DObjectInstance& o, int frames)
    {
        for (int i = 0; i < frames; ++i)
            o.ForwardAnimFrame();
    }

    // Instances created through renderer_ are listed in renderer_.objectInstances until released.
    L3DRenderer renderer_;
    DRef<L3DObjectData> data_;
};

// Identity with the offset in row 3, the row-vector layout the tests read back through m[3][0..2].
// For example, Translation(1, 2, 3) has the last row {1, 2, 3, 1}.
LMat Translation(float x, float y, float z)
{
    LMat m = {};
    for (int i = 0; i < 4; ++i)
        m.m[i][i] = 1;
    m.m[3][0] = x;
    m.m[3][1] = y;
    m.m[3][2] = z;
    return m;
}

// Compares all 16 elements within EXPECT_FLOAT_EQ's few-ULP tolerance and reports row and column
// on failure.
void ExpectMatrix(const LMat& a, const LMat& b)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_FLOAT_EQ(a.m[r][c], b.m[r][c]) << r << "," << c;
}

// --- creation ------------------------------------------------------------------------

TEST_F(ObjectInstance, CreationBuildsPartsPalettesAndTheRendererList)
{
    DRef<L3DObjectInstance> o = Make();
    EXPECT_EQ(renderer_.objectInstances.GetCount(), 1u);
    EXPECT_EQ(o->partInstances.GetCount(), 2u);
    EXPECT_EQ(o->flags, 0u);
    DRef<L3DPartInstance> body = Part(*o, "body"), arm = Part(*o, "arm");
    EXPECT_EQ(body->paletteCount, 3u);
    EXPECT_EQ(arm->paletteCount, 1u);
    // The body has three palette matrices and bone c uses the last one, index 2. The boneless arm
    // has one.
    EXPECT_EQ(Bone(*o, "body", "c").matrixNumber, 2u);

    // A part without bones: one matrix, its root's world.
    o->placement.position = {1, 2, 3};
    // The placement is set before the frame so the frame folds it into the arm root's world
    // matrix. Its palette matrix then becomes Translation(1, 2, 3).
    o->ForwardAnimFrame();
    ExpectMatrix(arm->palette[0], Translation(1, 2, 3));
    ExpectMatrix(arm->palette[0], arm->node.world);

    // Default bindings ask the callback for the material's texture.
    L3D_PARTINST_MAT& skin = Mat(*o, "body", "skin");
    // With no texture-set event active, the material's binding points at its own default binding.
    EXPECT_EQ(skin.binding, &skin.defaultBinding);
    EXPECT_EQ(skin.texture.Get(), Textures()["skin.png"].Get());

    // Release takes the instance off the renderer's list while the test's DRef keeps the object
    // itself alive.
    o->Release();
    EXPECT_EQ(renderer_.objectInstances.GetCount(), 0u);
}

TEST_F(ObjectInstance, RendererReleaseReleasesListedInstances)
{
    DRef<L3DObjectInstance> o = Make();
    // The instance object outlives the renderer because the test still holds it. Releasing the
    // renderer clears its renderer pointer, its parts and its data reference.
    renderer_.Release();
    EXPECT_EQ(o->renderer, nullptr);
    EXPECT_EQ(o->partInstances.GetCount(), 0u);
    EXPECT_TRUE(o->data.IsEmpty());
}

TEST_F(ObjectInstance, LookupMissesAreFatal)
{
    DRef<L3DObjectInstance> o = Make();
    // Loaded separately from the same bytes, so its part pointers are not the instance's own and
    // the lookup must fail.
    DRef<L3DObjectData> other = Load(ObjectFixture("instance").bytes);
    EXPECT_EQ(Fatal([&] { o->GetPartInstance(Items(other->parts)[0].Get()); }),
              "[L3DObjectInstance::GetPartInstance] 指定されたパーツのインスタンスは存在しません");
    EXPECT_EQ(Fatal([&] { o->CreateAnim("run"); }),
              "[L3DObjectInstance::CreateAnim] 指定されたアニメーション\"run\"が見つかりません");
    // "WALK" finds the animation named "walk", so the name match ignores case.
    DRef<L3DAnimInstance> walk = o->CreateAnim("WALK");
    EXPECT_STREQ(walk->GetData()->name.Get(), "walk");
    // A second CreateAnim of the same name returns the same anim instance; anims are kept per
    // name.
    EXPECT_EQ(o->CreateAnim("walk").Get(), walk.Get());
}

TEST_F(ObjectInstance, PartGroupLevelsAndTheChildFollowsTheBone)
{
    DRef<L3DObjectInstance> o = Make();
    auto groups = Items(o->partGroupInstances);
    ASSERT_EQ(groups.size(), 1u);
    // One data set per level: level 0 holds the root part, and level 1 holds the parts hung on
    // level-0 bones.
    auto sets = Items(groups[0]->dataSets);
    ASSERT_EQ(sets.size(), 2u);
    ASSERT_EQ(sets[0]->count, 1u);
    EXPECT_EQ(sets[0]->entries[0].part.Get(), Part(*o, "body").Get());
    EXPECT_TRUE(sets[0]->entries[0].parentPart.IsEmpty());
    EXPECT_TRUE(sets[0]->entries[0].parentBone.IsEmpty());
    ASSERT_EQ(sets[1]->count, 1u);
    EXPECT_EQ(sets[1]->entries[0].part.Get(), Part(*o, "arm").Get());
    EXPECT_EQ(sets[1]->entries[0].parentPart.Get(), Part(*o, "body").Get());
    EXPECT_EQ(sets[1]->entries[0].parentBone.Get(), &Bone(*o, "body", "b"));

    o->SetAnim(o->CreateAnim("walk"), 1);
    Forward(*o, 4);
    // After four walk frames the arm is posed in the same frame as bone b. Its world equals b's,
    // and b has moved off x 0.
    ExpectMatrix(Part(*o, "arm")->node.world, Bone(*o, "body", "b").node.world);
    EXPECT_NE(Bone(*o, "body", "b").node.world.m[3][0], 0.0f);
}

TEST_F(ObjectInstance, PartGroupCyclesAreRefused)
{
    // The "instance-loop" fixture's parts form a parent cycle, and building the part group must
    // stop with a fatal error.
    EXPECT_EQ(Fatal([&] { Make(ObjectFixture("instance-loop").bytes); }),
              "[L3DPartGroupInstance::_CreateDataSet] パーツグループの親子関係が異常");
}

// A body whose bone tree is one chain of 100 000 bones ("n1" to "n100000")
// is built, posed, animated and freed with every walk over the tree kept off
// the machine stack. "walk" moves the top bone, "hop" also the deepest.
TEST_F(ObjectInstance, DeepBoneChainsArePosedParentsFirst)
{
    const uint32_t depth = 100000;
    // Bone names are "n" plus the 1-based position in the chain; above is the parent of the
    // deepest bone.
    const std::string deepest = "n" + std::to_string(depth), above = "n" + std::to_string(depth - 1);
    ObjectFile file = ObjectFixture("instance");
    const float pivot[3] = {0, 1, 0};
    // Part 0 (the body) gets a chain of depth bones, each given the pivot {0, 1, 0}.
    qvtest::ObjectReplaceBones(file, 0, qvtest::ObjectBoneChain(depth, "n", pivot));
    file.Set("anims[1].motions[2].bone", depth);  // hop's keys at 0, 4, 4: x 0, 1, 2
    {
        DRef<L3DObjectInstance> o = Make(file.bytes);
        DRef<L3DPartInstance> body = Part(*o, "body");
        // One palette matrix for the part root plus one per bone: 100 001.
        EXPECT_EQ(body->paletteCount, depth + 1);
        L3D_PARTINST_BONE& top = Bone(*o, "body", "n1");
        L3D_PARTINST_BONE& deep = Bone(*o, "body", deepest.c_str());
        L3D_PARTINST_BONE& parent = Bone(*o, "body", above.c_str());
        EXPECT_EQ(top.matrixNumber, 1u);
        EXPECT_EQ(deep.matrixNumber, depth);
        // Bone numbers are 1-based here; number depth gives the deepest bone's data.
        EXPECT_EQ(deep.data.Get(), data_->GetPartBoneDataFromNumber(body->data, depth).Get());
        EXPECT_EQ(o->_GetMotionSource("body", deepest.c_str()), &deep.node.motionSource);

        // Every node is posed after its parent in the same frame: the
        // unanimated chain below the top bone carries the top bone's world
        // matrix and velocity down to the last bone.
        DRef<L3DAnimInstance> walk = o->CreateAnim("walk");
        EXPECT_EQ(walk->motionCount, 2u);
        o->SetAnim(walk, 1);
        Forward(*o, 4);
        // Walk moves the top bone one unit in x per frame, so after four frames (0 to 3) it stands
        // at x 3 with velocity 1.
        EXPECT_FLOAT_EQ(top.node.world.m[3][0], 3.0f);
        ExpectMatrix(deep.node.world, top.node.world);
        ExpectMatrix(body->palette[depth], top.node.world);
        EXPECT_FLOAT_EQ(deep.node.motionSource.velocity.x, 1.0f);
        EXPECT_FLOAT_EQ(deep.node.motionSource.position.y, 1.0f);

        // A motion of the deepest bone moves it against its parent.
        o->SetAnim(o->CreateAnim("hop"), 1);
        Forward(*o, 3);
        ASSERT_NE(deep.node.motion, nullptr);
        // Hop's three keys at frames 0, 4 and 4 have reached the deepest bone's node.
        EXPECT_EQ(deep.node.motion->keyCount, 3u);
        EXPECT_FLOAT_EQ(deep.node.world.m[3][0] - parent.node.world.m[3][0], 0.5f);
        // Only the top and the deepest bone are animated, so the unanimated middle of the chain
        // repeats n1's descendant n2 all the way down.
        ExpectMatrix(parent.node.world, Bone(*o, "body", "n2").node.world);

        // No animation, then a reset, poses every bone at rest, so the deepest bone's world
        // matches the part root's.
        o->SetAnim(DRef<L3DAnimInstance>(), 1);
        o->ResetAnim();
        o->ForwardAnimFrame();
        ExpectMatrix(deep.node.world, body->node.world);
        o->Release();
        EXPECT_EQ(renderer_.objectInstances.GetCount(), 0u);
        // The 100 000-bone data goes here, while the instance's DRef goes at the closing brace, so
        // both frees happen inside the test.
        data_.Reset();
    }
}

// --- run-time keys -------------------------------------------------------------------

TEST_F(ObjectInstance, RunTimeKeysCoverTheLoop)
{
    DRef<L3DObjectInstance> o = Make();
    struct Case {
        const char* anim;
        const char* bone;
        std::vector<uint32_t> durations;
        uint32_t loopKey;
    };
    // Each case gives an animation, a body bone, the expected durations of the run-time keys built
    // for that bone, and the key the loop returns to.
    const Case cases[] = {
        {"walk", "b", {10, 10, 10}, 1},  // keys 0, 10, 20; S 0, E 20
        {"hop", "c", {5, 75}, 1},  // one key at 5; S 5, E 20: a rest key first
        {"hop", "b", {4, 16, 76}, 2},  // two keys on frame 4: E - 4
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.anim) + "/" + c.bone);
        DRef<L3DAnimInstance> anim = o->CreateAnim(c.anim);
        const L3D_PARTINST_BONE* bone = &Bone(*o, "body", c.bone);
        const L3D_ANIMINST_MOTION* motion = nullptr;
        // Motions are matched by the bone record they drive. If more than one matches, the last
        // one wins.
        for (uint32_t i = 0; i < anim->motionCount; ++i)
            if (anim->motions[i].bone.Get() == bone)
                motion = &anim->motions[i];
        ASSERT_NE(motion, nullptr);
        std::vector<uint32_t> durations;
        for (uint32_t i = 0; i < motion->keyCount; ++i)
            durations.push_back(motion->keys[i].duration);
        EXPECT_EQ(durations, c.durations);
        EXPECT_EQ(motion->loopKey, c.loopKey);
    }
}

// --- poses ---------------------------------------------------------------------------

// A hand-made motion of two linear keys: 3t over 3 frames, then 10 + 2t over
// 2 frames, looping to key 1.
struct TwoKeys {
    // The keys are zeroed first so every field not set below (other axes, tangents, flags) starts
    // at 0.
    TwoKeys()
    {
        motion.keyCount = 2;
        motion.keys.Create(2);
        std::memset(motion.keys.Get(), 0, 2 * sizeof(L3D_ANIMINST_KEY));
        // Each key's x is pos0 + pos1 · f / duration at frame f of the key. Key 0 gives 0, 1, 2
        // over its three frames, and key 1 gives 10, 11 over its two.
        motion.keys[0].duration = 3;
        motion.keys[0].pos1[0] = 3;
        motion.keys[1].duration = 2;
        motion.keys[1].pos0[0] = 10;
        motion.keys[1].pos1[0] = 2;
        for (uint32_t k = 0; k < 2; ++k) {
            motion.keys[k].rot0 = motion.keys[k].rot1 = {0, 0, 0, 1};
            motion.keys[k].scale0[0] = motion.keys[k].scale0[1] = motion.keys[k].scale0[2] = 1;
        }
        // After the last key, playback returns to key 1, not key 0, so the 3t ramp is played only
        // once.
        motion.loopKey = 1;
        motion.pivot = Translation(0, 0, 0);
    }
    L3D_ANIMINST_MOTION motion;
};

TEST_F(ObjectInstance, KeysAdvanceThroughTheirFramesAndLoop)
{
    DRef<L3DObjectInstance> o = Make();
    DRef<L3DPartInstance> arm = Part(*o, "arm");
    TwoKeys two;
    // A raw pointer to a motion on the stack. It is cleared again at the end so the node never
    // keeps it past this scope.
    arm->node.motion = &two.motion;
    // Rewinding puts the node at key 0 with that key's frames left before the first update.
    arm->_RewindNode(arm->node);
    std::vector<float> seen;
    for (int i = 0; i < 9; ++i) {
        // Each Update poses the current frame and then advances one. The first sample is therefore
        // frame 0 (x 0), and after key 1 the values repeat 10, 11 from the loop.
        arm->Update(Translation(0, 0, 0), o->placement);
        seen.push_back(arm->node.position[0]);
    }
    const float want[] = {0, 1, 2, 10, 11, 10, 11, 10, 11};
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(seen[i], want[i], 1e-5) << i;

    // Five frames at once end where five single frames end.
    for (uint32_t n = 1; n <= 7; ++n) {
        SCOPED_TRACE(n);
        arm->_RewindNode(arm->node);
        for (uint32_t i = 0; i < n; ++i)
            arm->_UpdateNode(arm->node, 1, Translation(0, 0, 0), o->placement, arm->bones, 0);
        const uint32_t key = arm->node.keyIndex, left = arm->node.framesLeft;
        const float x = arm->node.position[0];
        arm->_RewindNode(arm->node);
        arm->_UpdateNode(arm->node, n, Translation(0, 0, 0), o->placement, arm->bones, 0);
        EXPECT_EQ(arm->node.keyIndex, key);
        EXPECT_EQ(arm->node.framesLeft, left);
        EXPECT_EQ(arm->node.position[0], x);
    }
    arm->node.motion = nullptr;
}

TEST_F(ObjectInstance, OneKeyIsPosedAtResetOnly)
{
    DRef<L3DObjectInstance> o = Make();
    // Hop's arm motion has one key. It is posed when SetAnim restarts the animation, and later
    // frames leave z at 5.
    o->SetAnim(o->CreateAnim("hop"), 1);
    DRef<L3DPartInstance> arm = Part(*o, "arm");
    ASSERT_NE(arm->node.motion, nullptr);
    EXPECT_EQ(arm->node.motion->keyCount, 1u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(arm->node.position[2], 5);
        EXPECT_FLOAT_EQ(arm->node.local.m[3][2], 5);
        o->ForwardAnimFrame();
    }
}

TEST_F(ObjectInstance, HideFlagsHideOnlyFromTheRoot)
{
    DRef<L3DObjectInstance> o = Make();
    TwoKeys bone, root;
    // Both motions hide on key 0; only the part root's node should carry the hide bit.
    bone.motion.keys[0].flags = root.motion.keys[0].flags = L3D_ANIMINST_KEY::kHide;
    DRef<L3DPartInstance> body = Part(*o, "body");
    L3D_PARTINST_BONE& b = Bone(*o, "body", "b");
    b.node.motion = &bone.motion;
    body->node.motion = &root.motion;
    // Both the root node and every bone are rewound so their first update starts at key 0.
    body->_RewindNode(body->node);
    body->_RewindBones(body->bones, body->boneCount);
    body->Update(Translation(0, 0, 0), o->placement);
    EXPECT_EQ(body->node.keyFlags & 1, 1u);
    EXPECT_EQ(b.node.keyFlags & 1, 0u);
    b.node.motion = nullptr;
    body->node.motion = nullptr;
}

// --- interpolation -------------------------------------------------------------------

TEST(Interpolation, SlerpTakesTheShorterArcAndBlendsNearlyEqualOnes)
{
    const LQuat q = {0.6f, 0, 0, 0.8f};
    // -q is the same rotation as q. The blend flips the second operand onto the shorter arc, so
    // halfway between them is q itself.
    const LQuat r = l3dSlerp(q, LQuat{-q.x, -q.y, -q.z, -q.w}, 0.5f);
    EXPECT_FLOAT_EQ(r.x, q.x);
    EXPECT_FLOAT_EQ(r.w, q.w);

    // Dot product 0.9995: the normalised linear blend.
    const float angle = std::acos(0.9995f);
    const LQuat a = {0, 0, 0, 1}, b = {std::sin(angle), 0, 0, std::cos(angle)};
    const LQuat s = l3dSlerp(a, b, 0.5f);
    // The expected value is the plain average of a and b, normalised to unit length.
    const double x = 0.5 * b.x, w = 0.5 + 0.5 * b.w, n = std::sqrt(x * x + w * w);
    EXPECT_NEAR(s.x, x / n, 1e-6);
    EXPECT_NEAR(s.w, w / n, 1e-6);
}

TEST(Interpolation, HermiteAndSquadMatchADoubleReference)
{
    struct Case {
        double p[4];
        uint32_t d[3];
    };
    // Each case holds four key values p and the durations of the previous, current and next key. A
    // zero first or last duration means no neighbour on that side. The last case's durations sum
    // past 32 bits, while the reference works in doubles.
    const Case cases[] = {
        {{0, 1, 3, 2}, {10, 10, 10}},
        {{-2, 5, 5, 9}, {3, 7, 1}},
        {{1, 2, 4, 8}, {0, 4, 0}},
        {{0, 1, 2, 3}, {0xFFFFFFFFu, 0xFFFFFFFFu, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.p[0]);
        const double dp = c.d[0], dt = c.d[1], dn = c.d[2];
        // Tangent at p1 is the duration-weighted mean of the two slopes, or p2 − p1 with no
        // previous key. For case 1: (1·10 + 2·10) / 20 = 1.5.
        const double t0 = c.d[0] ? ((c.p[1] - c.p[0]) * dt + (c.p[2] - c.p[1]) * dp) / (dp + dt) : c.p[2] - c.p[1];
        // Tangent at p2 weighs the slopes the same way and is 0 with no next key. For case 1:
        // (−1·10 + 2·10) / 20 = 0.5.
        const double t1 = c.d[2] ? ((c.p[3] - c.p[2]) * dt + (c.p[2] - c.p[1]) * dn) / (dt + dn) : 0;
        const L3DHermite h = l3dHermiteCoef(float(c.p[0]), float(c.p[1]), float(c.p[2]), float(c.p[3]), c.d[0],
                                            c.d[1], c.d[2]);
        // Cubic a s³ + b s² + c s + d with h(0) = p1 and h(1) = p2. For case 1: a = 2 − 6 + 0.5 +
        // 1.5 = −2 and b = 9 − 3 − 3 − 0.5 = 2.5. So h(1) = −2 + 2.5 + 1.5 + 1 = 3 = p2.
        EXPECT_NEAR(h.a, 2 * c.p[1] - 2 * c.p[2] + t1 + t0, 1e-5);
        EXPECT_NEAR(h.b, 3 * c.p[2] - 3 * c.p[1] - 2 * t0 - t1, 1e-5);
        EXPECT_NEAR(h.c, t0, 1e-5);
        EXPECT_NEAR(h.d, c.p[1], 1e-6);
    }

    // Squad control: q exp(-(log(q* next) + log(q* prev)) / 4), in doubles.
    auto mul = [](const double a[4], const double b[4], double o[4]) {
        o[0] = a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1];
        o[1] = a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0];
        o[2] = a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3];
        o[3] = a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2];
    };
    // Logarithm of a unit quaternion: axis times half-angle. w is clamped into [−1, 1] before
    // acos, and the result is 0 for the identity.
    auto lg = [](const double q[4], double v[3]) {
        const double th = std::acos(std::fmax(-1.0, std::fmin(1.0, q[3]))), s = std::sin(th);
        for (int i = 0; i < 3; ++i)
            v[i] = s > 0 ? q[i] * th / s : 0;
    };
    const double prev[4] = {0, 0, std::sin(0.1), std::cos(0.1)}, q[4] = {0, std::sin(0.3), 0, std::cos(0.3)},
                 next[4] = {std::sin(0.2), 0, 0, std::cos(0.2)};
    // The conjugate, which is the inverse of a unit quaternion.
    const double inv[4] = {-q[0], -q[1], -q[2], q[3]};
    double a[4], b[4], la[3], lb[3];
    mul(inv, next, a);
    mul(inv, prev, b);
    lg(a, la);
    lg(b, lb);
    double v[3], len = 0;
    for (int i = 0; i < 3; ++i) {
        v[i] = -(la[i] + lb[i]) / 4;
        len += v[i] * v[i];
    }
    len = std::sqrt(len);
    // The exponential maps the averaged log back to a unit quaternion, and q · e gives the control
    // point.
    const double e[4] = {v[0] / len * std::sin(len), v[1] / len * std::sin(len), v[2] / len * std::sin(len),
                         std::cos(len)};
    double want[4];
    mul(q, e, want);
    // Narrows the double reference inputs to the float LQuat the function takes.
    auto f = [](const double x[4]) { return LQuat{float(x[0]), float(x[1]), float(x[2]), float(x[3])}; };
    const LQuat got = l3dSquadControl(f(prev), f(q), f(next));
    EXPECT_NEAR(got.x, want[0], 1e-5);
    EXPECT_NEAR(got.y, want[1], 1e-5);
    EXPECT_NEAR(got.z, want[2], 1e-5);
    EXPECT_NEAR(got.w, want[3], 1e-5);

    // A w just above 1 from rounding never makes a NaN.
    const LQuat same = {0, 0, 0, 1.0000001f};
    const LQuat s = l3dSquadControl(same, same, same);
    EXPECT_FALSE(std::isnan(s.x) || std::isnan(s.w));
}

// --- morphs, collision -----------------------------------------------------------------

TEST_F(ObjectInstance, MorphKeysCreepAQuarterPerFrame)
{
    DRef<L3DObjectInstance> o = Make();
    L3D_PARTINST_MAT& skin = Mat(*o, "body", "skin");
    // Walk carries a morph of the skin material. Vertex 0's x is read after each of five frames.
    o->SetAnim(o->CreateAnim("walk"), 1);
    std::vector<float> xs;
    for (int i = 0; i < 5; ++i) {
        o->ForwardAnimFrame();
        xs.push_back(skin.vertices[0].x);
    }
    EXPECT_EQ(xs, (std::vector<float>{0, 1, 2, 3, 4}));
    EXPECT_EQ(skin.vertices[2].z, 8.0f);
    // The low three flag bits are set once the morph has run.
    EXPECT_EQ(skin.flags & 7, 7u);
    // ResetVertices puts the loaded positions back, undoing the morph.
    Part(*o, "body")->ResetVertices();
    EXPECT_EQ(skin.vertices[0].x, 0.0f);
    EXPECT_EQ(skin.vertices[2].z, 0.0f);
}

TEST_F(ObjectInstance, CollisionSummaryHoldsTheEnabledSpheres)
{
    DRef<L3DObjectInstance> o = Make();
    o->placement.position = {10, 0, 0};
    o->ForwardAnimFrame();
    // After placing the object at x 10, row 2 holds a sphere at {11, 2, 3} with 0.5 in the fourth
    // slot, and row 3 one at the placement with 1. The other five rows stay zero.
    const float hit[4] = {11, 2, 3, 0.5f}, guard[4] = {10, 0, 0, 1};
    for (uint32_t t = 0; t < 7; ++t)
        for (int k = 0; k < 4; ++k) {
            SCOPED_TRACE(t);
            const float want = t == 2 ? hit[k] : t == 3 ? guard[k] : 0;
            EXPECT_FLOAT_EQ(o->collSummary[t][k], want);
        }

    // The "skin" fixture has no enabled collision spheres, so every row of its summary is zero.
    DRef<L3DObjectInstance> bare = Make(ObjectFixture("skin").bytes);
    bare->ForwardAnimFrame();
    for (uint32_t t = 0; t < 7; ++t)
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(bare->collSummary[t][k], 0.0f);
}

// --- events --------------------------------------------------------------------------

TEST_F(ObjectInstance, CollisionSwitchesAndJumpsRunInTheirFrame)
{
    DRef<L3DObjectInstance> o = Make();
    o->SetAnim(o->CreateAnim("jump"), 1);
    // Frames 0 to 9 on, 10 to 19 off, 20 to 29 on, 30 jumps to 10: off.
    std::string seen;
    // Forty-five frames: 0 to 29 in three blocks of ten, the jump back to 10 at frame 30, ten more
    // off frames, then frames 20 to 24 on.
    for (int call = 0; call < 45; ++call) {
        o->ForwardAnimFrame();
        seen += o->collSummary[2][3] != 0 ? '1' : '0';
    }
    EXPECT_EQ(seen, std::string(10, '1') + std::string(10, '0') + std::string(10, '1') + std::string(10, '0') +
                        std::string(5, '1'));
}

TEST_F(ObjectInstance, EventsAtFrameZeroRunOnTheFirstFrameAfterARestart)
{
    DRef<L3DObjectInstance> o = Make();
    DRef<L3DAnimInstance> start = o->CreateAnim("start");
    // Two rounds check that each SetAnim restart switches the groups back on and runs frame 0's
    // switch-off again.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        o->SetAnim(start, 1);
        // The restart switched the groups back on.
        EXPECT_EQ(Items(o->collGroupInstances)[0]->enabled & 1, 1u);
        o->ForwardAnimFrame();
        EXPECT_EQ(o->collSummary[2][3], 0.0f);
        EXPECT_EQ(o->collSummary[3][3], 0.0f);
        o->ForwardAnimFrame();
        EXPECT_EQ(o->collSummary[2][3], 0.0f);
    }
}

TEST_F(ObjectInstance, EffectEventsWithoutEffectDataStopNamingTheModel)
{
    const Bytes bytes = ObjectFixture("full").bytes;
    DRef<L3DObjectData> data = Load(bytes);
    // The "full" fixture has effect events, but no effect data is loaded. Named "Fighter", the
    // instance's failure message carries the name in lower case.
    L3D_OBJINST_TEXCALLBACK callback = {0, LookUp, renderer_.names.AddNnid("Fighter")};
    EXPECT_EQ(Fatal([&] { renderer_.CreateObjectInstance(data, callback); }),
              "[L3DAnimInstance::__CreateEvents] エフェクトデータが存在しない(fighter)");
    // With no nnid the message leaves the name off.
    callback.nnid = nullptr;
    EXPECT_EQ(Fatal([&] { renderer_.CreateObjectInstance(data, callback); }),
              "[L3DAnimInstance::__CreateEvents] エフェクトデータが存在しない");
    // Neither failed creation leaves an instance on the renderer's list.
    EXPECT_EQ(renderer_.objectInstances.GetCount(), 0u);
}

TEST_F(ObjectInstance, SoundGroupsWithoutASoundManagerAreKeptNotUnloaded)
{
    DRef<L3DObjectInstance> o = Make();
    // The plain fixture's renderer has no sound manager.
    ASSERT_EQ(renderer_.seManager, nullptr);
    LSeManager::_GROUPINFO a, b;
    // Both groups start with one reference. They live on the stack, so the instance must not keep
    // them past Release.
    a.references = b.references = 1;
    DRef<LSeManager::_GROUPINFO*> list;
    list.Create(2);
    list[0] = &a;
    list[1] = &b;
    // Giving the same list twice adds one reference per call, so a goes 1 → 2 → 3.
    o->SetSeGroup(2, list);
    o->SetSeGroup(2, list);
    EXPECT_EQ(o->seGroupCount, 2u);
    EXPECT_EQ(o->seGroups[1], &b);
    EXPECT_EQ(a.references, 3u);  // counted twice, never unloaded without a manager
    o->Release();
    EXPECT_EQ(o->seGroupCount, 0u);
    // Release empties the instance's list, but without a manager nothing is unloaded or
    // decremented, so b keeps 3.
    EXPECT_EQ(b.references, 3u);
}

TEST_F(ObjectInstance, SwitchesNamingMissingGroupsStop)
{
    ObjectFile file = ObjectFixture("instance");
    // Shortening the stored name length makes the switch event's group name match none of the
    // object's collision groups.
    file.Set("anims[2].events[0].collGroupName.length", 2);  // "hi"
    DRef<L3DObjectInstance> o = Make(file.bytes);
    EXPECT_EQ(Fatal([&] { o->CreateAnim("jump"); }), "[L3DAnimInstance::__CreateEvents] setcollのnameが異常");
}

TEST_F(ObjectInstance, TextureSetMapsAreasAndNoAnimationRestoresThem)
{
    DRef<L3DObjectInstance> o = Make();
    DRef<L3DAnimInstance> tex = o->CreateAnim("tex");
    // A zero-width area and a missing part are left out.
    EXPECT_EQ(tex->eventSet.count, 2u);
    o->SetAnim(tex, 1);
    Forward(*o, 2);
    L3D_PARTINST_MAT& skin = Mat(*o, "body", "skin");
    EXPECT_EQ(skin.texture.Get(), Textures()["b.png"].Get());
    EXPECT_FLOAT_EQ(skin.vertices[0].u, 0.5f);
    EXPECT_FLOAT_EQ(skin.vertices[1].u, 1.0f);
    EXPECT_FLOAT_EQ(skin.vertices[1].v, 1.0f);

    // Clearing the animation restores each material's default binding, the callback's texture and
    // the loaded u values.
    o->SetAnim(DRef<L3DAnimInstance>(), 1);
    EXPECT_EQ(skin.binding, &skin.defaultBinding);
    EXPECT_EQ(skin.texture.Get(), Textures()["skin.png"].Get());
    EXPECT_FLOAT_EQ(skin.vertices[0].u, 0.25f);
    EXPECT_FLOAT_EQ(skin.vertices[1].u, 0.5f);
}

TEST_F(ObjectInstance, ScrollsStartOverAfterTheirCount)
{
    DRef<L3DObjectInstance> o = Make();
    o->SetAnim(o->CreateAnim("tex"), 1);
    Forward(*o, 2);
    L3D_PARTINST_MAT& flat = Mat(*o, "body", "flat");
    std::vector<float> offsets;
    for (int i = 0; i < 6; ++i) {
        o->ForwardAnimFrame();
        offsets.push_back(flat.vertices[0].u);
    }
    // The U scroll steps 0.25 per frame and, after its count of 5 steps, starts over at 0.
    EXPECT_EQ(offsets, (std::vector<float>{0, 0.25f, 0.5f, 0.75f, 1, 0}));
    auto records = Items(o->residentEvents);
    ASSERT_EQ(records.size(), 1u);
    // One resident record holds the scroll, with 5 steps in U and none in V.
    EXPECT_EQ(records[0]->scrollCountU, 5u);
    EXPECT_EQ(records[0]->scrollCountV, 0u);
    EXPECT_EQ(flat.flags & 0x1B, 0x1Bu);
}

TEST_F(ObjectInstance, SetAnimWithoutRestartOnlyRequeuesTheObjectEvents)
{
    DRef<L3DObjectInstance> o = Make();
    DRef<L3DAnimInstance> walk = o->CreateAnim("walk");
    o->SetAnim(walk, 1);
    Forward(*o, 3);
    L3D_PARTINST_BONE& b = Bone(*o, "body", "b");
    const uint32_t key = b.node.keyIndex, left = b.node.framesLeft;
    // Passing 0 as the second argument keeps the bone nodes where they are (same key, same frames
    // left). Only the object's event set is queued again.
    o->SetAnim(walk, 0);
    EXPECT_EQ(b.node.keyIndex, key);
    EXPECT_EQ(b.node.framesLeft, left);
    EXPECT_EQ(o->pendingEventSets.GetCount(), 1u);
    o->ForwardAnimFrame();
    // The walk continues from where it stood: three frames already played give x 3 on the next
    // frame.
    EXPECT_FLOAT_EQ(b.node.position[0], 3);
}

TEST_F(ObjectInstance, HardwareShadersGetBuffersThatUploadTheMorphs)
{
    for (bool hardware : {false, true}) {
        SCOPED_TRACE(hardware);
        // The vertex-shader cap is forced only while the instance is built, then restored. Buffers
        // are chosen at creation.
        const uint32_t saved = device_.capsFlags;
        if (hardware)
            device_.capsFlags |= L3DDevice::kCapsVertexShader;
        else
            device_.capsFlags &= ~uint32_t(L3DDevice::kCapsVertexShader);
        DRef<L3DObjectInstance> o = Make();
        device_.capsFlags = saved;
        L3D_PARTINST_MAT& skin = Mat(*o, "body", "skin");
        EXPECT_EQ(skin.vertexBuffer.IsEmpty(), !hardware);
        EXPECT_EQ(skin.indexBuffer.IsEmpty(), !hardware);
        if (!hardware)
            continue;
        o->SetAnim(o->CreateAnim("walk"), 1);
        // After six frames the morph is done, and the low two flag bits are clear.
        Forward(*o, 6);  // the morph has finished: uploaded once it stops changing
        EXPECT_EQ(skin.flags & 3, 0u);
        void* bytes = nullptr;
        // A read-only lock with offset and size 0 maps the whole vertex buffer. The first vertex
        // must hold the final morphed x of 4.
        ASSERT_EQ(skin.vertexBuffer->buffer->Lock(0, 0, &bytes, D3DLOCK_READONLY), D3D_OK);
        L3D_RENDERER_VERTEX first;
        std::memcpy(&first, bytes, sizeof first);
        skin.vertexBuffer->buffer->Unlock();
        EXPECT_EQ(first.x, 4.0f);
        o->Release();
    }
}

// --- sounds and effects of events ----------------------------------------------------

Bytes Wave()
{
    // 8000 samples at a rate of 8000 make one second of tone.
    qvtest::Tone tone;
    tone.rate = 8000;
    tone.samples = 8000;
    return qvtest::PcmWaveTone(tone, 8);
}

// The renderer made with a sound manager on the null audio device, so sound
// events reach the real sound-effect manager. One group "hits": rows 0 to 2
// and 4 stop when their key is released, row 3 follows its source and plays
// on. Pack files in memory.
class SoundInstance : public ObjectInstance
{
protected:
    void SetUp() override
    {
        // Order matters: the pack and its files must be registered before LoadGroup reads
        // "hits.prp" and the waves.
        ObjectInstance::SetUp();
        pack_.Create(1);
        lfmRegistOverride(DRef<LFmOverride>(pack_));
        lfmRegistPack("");
        for (const char* name : {"a.wav", "b.wav", "c.wav", "d.wav", "e.wav"})
            pack_->files[name] = Wave();
        // Five rows se0 to se4, one voice each; only se3 is marked "3d slave" instead of stop.
        const std::string rows = "@se0 name=a count=1 flags=stop\n@se1 name=b count=1 flags=stop\n"
                                 "@se2 name=c count=1 flags=stop\n@se3 name=d count=1 flags=\"3d slave\"\n"
                                 "@se4 name=e count=1 flags=stop\n";
        pack_->files["hits.prp"] = Bytes(rows.begin(), rows.end());
        ASSERT_TRUE(sound_.Create(GetDesktopWindow()));
        // The renderer made by the base SetUp is replaced by one on the sound manager, and the new
        // renderer's random source is seeded again.
        renderer_.Release();
        CreateRenderer(renderer_, DRef<zolt::DsndManager>(&sound_));
        renderer_.random.Seed(1);
        ASSERT_NE(renderer_.seManager, nullptr);
        // One sound type is set up before the group is loaded under type 0.
        renderer_.seManager->SetTypeCount(1);
        group_ = renderer_.seManager->LoadGroup("hits", 0);
        ASSERT_NE(group_, nullptr);
    }
    // Renderer first, then the sound manager it uses, then the packs, before the base teardown.
    void TearDown() override
    {
        renderer_.Release();
        sound_.Release();
        lfmReleasePacks();
        ObjectInstance::TearDown();
    }

    // Every entry points at "hits", so any in-range group index picks that same group.
    DRef<LSeManager::_GROUPINFO*> Groups(uint32_t count)
    {
        DRef<LSeManager::_GROUPINFO*> groups;
        groups.Create(count);
        for (uint32_t i = 0; i < count; ++i)
            groups[i] = group_;
        return groups;
    }

    // Rows of "hits" that sound, newest first; -1 for another group's.
    std::vector<int> PlayingRows() const
    {
        std::vector<int> rows;
        // The row number is the voice row's offset from the start of the group's rows.
        for (LSeManager::_VOICEINFO* v = renderer_.seManager->GetPlaying(); v; v = v->nextPlaying)
            rows.push_back(v->row->group == group_ ? int(v->row - group_->rows.Get()) : -1);
        return rows;
    }
    LSeManager::_VOICEINFO* VoiceOfRow(int row) const
    {
        for (LSeManager::_VOICEINFO* v = renderer_.seManager->GetPlaying(); v; v = v->nextPlaying)
            if (v->row == &group_->rows[uint32_t(row)])
                return v;
        return nullptr;
    }

    // Two effect data sets: the first loaded is every instance's common
    // one, the second the own one of instances named "singer".
    void LoadEffects()
    {
        pack_->files["effect/common.dat"] = qvtest::ReadObjectFile(
            std::string("Z:" QV_BINARY_DIR "/fixtures/graphics3d/effects/still.dat")).bytes;
        pack_->files["effect/own.dat"] = pack_->files["effect/common.dat"];
        common_ = renderer_.effectManager->LoadData(renderer_.names.AddNnid("stage"), 0, "effect/common");
        singer_ = renderer_.names.AddNnid("singer");
        own_ = renderer_.effectManager->LoadData(singer_, 0, "effect/own");
        ASSERT_NE(common_, nullptr);
        ASSERT_NE(own_, nullptr);
        ASSERT_EQ(renderer_.effectManager->GetFirstData(), common_);
    }

    // Made with the singer nnid, so its effect events find own_ as well as the common data.
    DRef<L3DObjectInstance> MakeSinger()
    {
        data_ = Load(ObjectFixture("sounds").bytes);
        L3D_OBJINST_TEXCALLBACK callback = {0, LookUp, singer_};
        return renderer_.CreateObjectInstance(data_, callback);
    }

    DRef<qvtest::MemoryPack> pack_;
    zolt::DsndManager sound_;
    LSeManager::_GROUPINFO* group_ = nullptr;
    L3D_EFFECT_DATA* common_ = nullptr;
    L3D_EFFECT_DATA* own_ = nullptr;
    L3D_RENDERER_NNID* singer_ = nullptr;
};

// The object's own events: a sound (row 4) and a jump back to their frame 0.
TEST_F(SoundInstance, BuildingRunsFrameZeroWithAJumpAndNoSound)
{
    DRef<L3DObjectInstance> o = MakeSinger();
    // Building the instance runs frame 0 of its own events, but it has no sound groups yet, so
    // nothing sounds.
    EXPECT_EQ(renderer_.seManager->GetPlaying(), nullptr);
    o->SetSeGroup(1, Groups(1));
    o->ForwardAnimFrame();
    EXPECT_EQ(PlayingRows(), std::vector<int>{}) << "frame 0 ran while the instance was built";
    // Once built, a restart runs frame 0 again, and now it sounds.
    o->SetAnim(DRef<L3DAnimInstance>(), 1);
    o->ForwardAnimFrame();
    ASSERT_EQ(PlayingRows(), std::vector<int>{4});
    // The sound follows the motion source of body bone b.
    EXPECT_EQ(renderer_.seManager->GetPlaying()->source, l3dSeSource(o->_GetMotionSource("body", "b")));
}

TEST_F(SoundInstance, ChoicesAndGroupIndicesPickWhatSounds)
{
    DRef<L3DObjectInstance> o = MakeSinger();
    o->SetSeGroup(1, Groups(1));
    // Three choices: one of them each time (never the event's own number),
    // all of them over many firings. The object's own sound (row 4) comes
    // with every restart.
    DRef<L3DAnimInstance> choose = o->CreateAnim("choose");
    std::vector<int> seen(3, 0);
    for (int firing = 0; firing < 30; ++firing) {
        // Each restart stops the previous firing's voice, so only two voices ever sound at once.
        o->SetAnim(choose, 1);  // stops the last firing's voice
        o->ForwardAnimFrame();
        std::vector<int> rows = PlayingRows();
        ASSERT_EQ(rows.size(), 2u) << firing;
        // Newest first: the chosen row, then the object's own row 4.
        ASSERT_EQ(rows[1], 4);
        ASSERT_GE(rows[0], 0);
        ASSERT_LE(rows[0], 2);
        seen[rows[0]] += 1;
    }
    for (int row = 0; row < 3; ++row)
        EXPECT_GT(seen[row], 0) << "row " << row << " never chosen";

    struct Case {
        const char* anim;
        uint32_t groups;
        std::vector<int> rows;
    };
    const Case cases[] = {
        {"pastGroups", 1, {4}},     // group index 1 of one group: no group, no sound
        {"pastGroups", 2, {1, 4}},  // the same event with a second group
        {"noGroup", 2, {4}},        // group index -1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.anim << " with " << c.groups << " groups");
        o->SetSeGroup(c.groups, Groups(c.groups));
        o->SetAnim(o->CreateAnim(c.anim), 1);
        o->ForwardAnimFrame();
        EXPECT_EQ(PlayingRows(), c.rows);
    }
}

TEST_F(SoundInstance, EffectEventsPlayWithTheirPlacementLifeAndFollowers)
{
    LoadEffects();
    DRef<L3DObjectInstance> o = MakeSinger();
    o->SetAnim(o->CreateAnim("effects"), 1);
    o->ForwardAnimFrame();
    // The first frame starts one effect root.
    const L3D_EFFECT_WORKROOT* first = renderer_.effectManager->firstRoot;
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first->next, nullptr);
    o->ForwardAnimFrame();
    const L3D_EFFECT_WORKROOT* second = renderer_.effectManager->firstRoot;
    ASSERT_NE(second, first);
    // The second frame's root is put in front of the first, so firstRoot is always the newest.
    ASSERT_EQ(second->next, first);

    struct Case {
        const char* name;
        const L3D_EFFECT_WORKROOT* root;
        const L3D_EFFECT_DATA* data;
        uint32_t number;
        int32_t life;
        LVec3 offset;
        LQuat rotation;
        LVec3 scale;
        const L3D_MOTIONSOURCE* follow;
        const float* trailA;
        const float* trailB;
    };
    const L3D_MOTIONSOURCE* bodyB = o->_GetMotionSource("body", "b");
    const L3D_MOTIONSOURCE* bodyC = o->_GetMotionSource("body", "c");
    const L3D_MOTIONSOURCE* arm = o->_GetMotionSource("arm", "");
    ASSERT_NE(bodyB, nullptr);
    ASSERT_NE(bodyC, nullptr);
    ASSERT_NE(arm, nullptr);
    const Case cases[] = {
        // Common data; the third follower names a part the object lacks.
        {"frame 0, common data", first, common_, 1, 90, {1, 2, 3}, {0, 0, 0.6f, 0.8f}, {1, 1, 2}, bodyB,
         &bodyC->position.x, nullptr},
        // Own data; a missing first follower is the placement.
        {"frame 1, own data", second, own_, 0, 12, {0, 0, -1}, {0, 0, 0, 1}, {3, 3, 3}, &o->placement,
         &arm->position.x, &bodyB->position.x},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.root->data, c.data);
        // The root's definition is entry number of the data set's roots.
        EXPECT_EQ(c.root->def, &c.data->roots[c.number]);
        EXPECT_EQ(c.root->wait, 0u);
        EXPECT_EQ(c.root->life, c.life);
        EXPECT_EQ(c.root->follow, c.follow);
        EXPECT_EQ(c.root->trailPointA, c.trailA);
        EXPECT_EQ(c.root->trailPointB, c.trailB);
        EXPECT_EQ(c.root->placeRotation.x, c.rotation.x);
        EXPECT_EQ(c.root->placeRotation.y, c.rotation.y);
        EXPECT_EQ(c.root->placeRotation.z, c.rotation.z);
        EXPECT_EQ(c.root->placeRotation.w, c.rotation.w);
        EXPECT_FLOAT_EQ(c.root->placeScale.m[0][0], c.scale.x);
        EXPECT_FLOAT_EQ(c.root->placeScale.m[1][1], c.scale.y);
        EXPECT_FLOAT_EQ(c.root->placeScale.m[2][2], c.scale.z);
        EXPECT_FLOAT_EQ(c.root->placeMatrix.m[3][0], c.offset.x);
        EXPECT_FLOAT_EQ(c.root->placeMatrix.m[3][1], c.offset.y);
        EXPECT_FLOAT_EQ(c.root->placeMatrix.m[3][2], c.offset.z);
    }
}

// The instance may hold the only reference of a group it is given again.
TEST_F(SoundInstance, NewGroupsAreTakenBeforeTheOldOnesGo)
{
    DRef<L3DObjectInstance> o = MakeSinger();
    o->SetSeGroup(1, Groups(1));
    // Two references: the loader's from LoadGroup and the instance's.
    EXPECT_EQ(group_->references, 2u);
    o->SetSeGroup(1, Groups(1));
    EXPECT_EQ(group_->references, 2u) << "the same groups again change no count";
    // After the loader lets go, the instance holds the only reference.
    renderer_.seManager->UnloadGroup(group_);  // the loader lets go of its own
    ASSERT_EQ(group_->references, 1u);
    // The new list is referenced before the old one is dropped, so the count never reaches zero.
    // The group stays loaded with one reference.
    o->SetSeGroup(1, Groups(1));
    ASSERT_EQ(renderer_.seManager->GetGroupCount(), 1u);
    EXPECT_EQ(group_->references, 1u);
    o->SetAnim(o->CreateAnim("choose"), 1);
    o->ForwardAnimFrame();
    EXPECT_EQ(PlayingRows().size(), 2u) << "the group still sounds";
    // Releasing the instance drops that last reference, and the manager unloads the group.
    o->Release();
    EXPECT_EQ(renderer_.seManager->GetGroupCount(), 0u);
}

TEST_F(SoundInstance, ReleaseLeavesNoSoundOrEffectFollowingTheInstance)
{
    LoadEffects();
    DRef<L3DObjectInstance> o = MakeSinger();
    o->SetSeGroup(1, Groups(1));
    o->SetAnim(o->CreateAnim("keep"), 1);
    o->ForwardAnimFrame();
    LSeManager::_VOICEINFO* voice = VoiceOfRow(3);
    L3D_EFFECT_WORKROOT* root = renderer_.effectManager->firstRoot;
    ASSERT_NE(voice, nullptr);
    ASSERT_NE(root, nullptr);
    // Row 3 is the "3d slave" row and follows body bone b, as does the effect root.
    ASSERT_EQ(voice->source, l3dSeSource(o->_GetMotionSource("body", "b")));
    ASSERT_EQ(root->follow, o->_GetMotionSource("body", "b"));
    ASSERT_NE(root->trailPointA, nullptr);

    o->Release();
    // The object itself is freed here, so any pointer still aimed into it would dangle.
    o.Reset();
    // Row 3 and the effect play on, following nothing that was freed.
    ASSERT_EQ(VoiceOfRow(3), voice);
    // The voice plays on with its source cleared.
    EXPECT_EQ(voice->source, nullptr);
    ASSERT_EQ(renderer_.effectManager->firstRoot, root);
    EXPECT_EQ(root->follow, nullptr);
    EXPECT_EQ(root->trailPointA, nullptr);
    EXPECT_EQ(root->trailPointB, nullptr);
    // One sound update and one effect task run over the cleared pointers after the instance is
    // gone.
    renderer_.seManager->Update();
    renderer_.effectManager->Task();
}

}  // namespace
