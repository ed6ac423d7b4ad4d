/*
 * Tests how the effect manager turns live effect roots into geometry and pixels. EffectGeometry
 * runs the manager on a renderer with no device. It links hand-built roots, calls Draw and reads
 * back what was registered for depth-sorted drawing, along with the manager's draw-part pools.
 * Recycle then swaps every registered callback for a no-op and flushes it, so nothing reaches a
 * device. EffectPixels loads definitions and data from an in-memory pack, plays roots on a real
 * device and renders a frame. It checks render states and compares pixels with a software model of
 * Direct3D blending (Factor and Blend), within a per-channel tolerance (Near).
 */
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/LExceptGame.h"
#include "base/l3dMessage.h"
#include "base/lfm.h"
#include "graphics3d/L3DEffectManager.h"
#include "graphics3d/L3DRenderer.h"
#include "tests/graphics3d/G3DTestUtil.h"
#include "tests/graphics3d/L3DDeviceFixture.h"
#include "tests/support/BitmapFile.h"
#include "tests/support/BoxRecorder.h"
#include "tests/support/MemoryPack.h"
#include "tests/support/MemorySource.h"
#include "tests/support/ReadFile.h"

namespace {

using g3dtest::Identity;
using g3dtest::Translation;
using qvtest::Bytes;
using qvtest::FatalReport;
using zolt::DRef;

// A turn by `degrees` about y.
LMat TurnY(float degrees)
{
    // Degrees to radians: 30 becomes about 0.5236.
    const float r = degrees * 3.14159265f / 180;
    LMat m = Identity();
    m.m[0][0] = std::cos(r);
    // The two sine entries carry opposite signs so the matrix stays a pure rotation; swapping them
    // would turn the other way.
    m.m[0][2] = -std::sin(r);
    m.m[2][0] = std::sin(r);
    m.m[2][2] = std::cos(r);
    return m;
}

// What the depth-sorted drawing was given, oldest group first.
struct Element
{
    // Copies of the element's arrays, so they stay valid after Recycle lets the renderer reuse its
    // storage.
    std::vector<L3D_RENDERER_VERTEX> vertices;
    std::vector<unsigned short> indices;
    uintptr_t userData;
};

// Walks the renderer's group list and each group's element list, copying every element.
std::vector<std::vector<Element>> Registered(const L3DRenderer& renderer)
{
    std::vector<std::vector<Element>> groups;
    for (const _L3D_RENDERER_ZSD_REGISTGROUP* g = renderer.zsdGroups; g; g = g->next) {
        std::vector<Element> elements;
        for (const _L3D_RENDERER_ZSD_REGISTELEMENT* e = g->first; e; e = e->next)
            elements.push_back({std::vector<L3D_RENDERER_VERTEX>(e->vertices.Get(), e->vertices.Get() + e->vertexCount),
                                std::vector<unsigned short>(e->indices.Get(), e->indices.Get() + e->indexCount),
                                e->userData});
        // Inserting at the front reverses the linked order, so the last group in the list comes
        // first in the result.
        groups.insert(groups.begin(), elements);
    }
    return groups;
}

// Live effects written by hand: one root and its visible parts, everything
// at the identity, white, image 0, model -1.
struct Root
{
    // Parts live in a vector and root.firstDrawn points into it, so a Root must not be copied
    // after construction.
    explicit Root(uint32_t parts)
    {
        // Zeroing leaves next, holdFlags, trailPointA, trailPointB and tracker empty until a test
        // sets them.
        std::memset(static_cast<void*>(&root), 0, sizeof root);
        root.rootPart.worldMatrix = Identity();
        root.placeScale = Identity();
        this->parts.resize(parts);
        for (L3D_EFFECT_WORKPART& p : this->parts) {
            std::memset(static_cast<void*>(&p), 0, sizeof p);
            p.worldMatrix = p.scaleMatrix = p.rotationMatrix = Identity();
            for (float& c : p.drawColour)
                c = 1;
            p.model = -1;
        }
        // Link must follow any resize of parts, since reallocation moves the parts the drawNext
        // pointers refer to.
        Link();
    }

    void Link()
    {
        root.firstDrawn = parts.empty() ? nullptr : &parts[0];
        for (size_t i = 0; i < parts.size(); ++i)
            parts[i].drawNext = i + 1 < parts.size() ? &parts[i + 1] : nullptr;
    }

    L3D_EFFECT_WORKROOT root;
    std::vector<L3D_EFFECT_WORKPART> parts;
};

// The manager on a renderer without a device: definitions are written in
// place (two pages, images by the test), roots are linked by the test.
class EffectGeometry : public ::testing::Test
{
protected:
    // Identity view and projection make registered positions equal world positions, so the
    // geometry tests can give corners in plain units.
    void SetUp() override
    {
        manager_.Init(&renderer_);
        renderer_.SetViewProjection(Identity(), Identity());
        // Each page gets six draw keys whose blend equals their index, 0 to 5. A registered
        // request's user data points at pages[page].drawKeys[blend], as the pool test checks.
        manager_.pageCount = 2;
        manager_.pages.Create(2);
        for (uint32_t page = 0; page < 2; ++page)
            for (uint32_t blend = 0; blend < 6; ++blend)
                manager_.pages[page].drawKeys[blend].blend = blend;
        // The default image is centred (pivot 0.5, 0.5); tests needing another pivot replace the
        // table.
        SetImages({Image(0.5f, 0.5f)});
    }
    void TearDown() override
    {
        // The roots lived on a test's stack and are gone by now, so the head is cleared before
        // Release.
        manager_.firstRoot = nullptr;
        manager_.Release();
        renderer_.Release();
    }

    // Every image uses the same texture rectangle: u from 0.125 to 0.625 and v from 0.25 to 0.875.
    // Only the pivot, page and blend vary.
    static L3D_EFFECT_IMAGE Image(float pivotX, float pivotY, int32_t page = 0, int32_t blend = 0)
    {
        L3D_EFFECT_IMAGE image;
        std::memset(&image, 0, sizeof image);
        image.page = page;
        image.left = 0.125f;
        image.top = 0.25f;
        image.right = 0.625f;
        image.bottom = 0.875f;
        image.pivotX = pivotX;
        image.pivotY = pivotY;
        image.blend = blend;
        return image;
    }

    // The count is set before Create, which sizes the table from it.
    void SetImages(const std::vector<L3D_EFFECT_IMAGE>& images)
    {
        manager_.imageCount = uint32_t(images.size());
        manager_.images.Create(manager_.imageCount);
        for (uint32_t i = 0; i < manager_.imageCount; ++i)
            manager_.images[i] = images[i];
    }

    // Draws the roots, linked in the given order.
    void Draw(const std::vector<Root*>& roots)
    {
        // Chains roots through next in vector order, the last one ending the list.
        for (size_t i = 0; i < roots.size(); ++i)
            roots[i]->root.next = i + 1 < roots.size() ? &roots[i + 1]->root : nullptr;
        // An empty list leaves firstRoot null, so Draw sees no roots at all.
        manager_.firstRoot = roots.empty() ? nullptr : &roots[0]->root;
        manager_.Draw();
    }

    // Forgets what was registered; without a device nothing may be drawn.
    void Recycle()
    {
        // renderer_ has no device, so each element's callback is replaced by a captureless no-op.
        // DrawZSD then consumes the registrations, and each loop case expects to see only its own
        // group afterwards.
        for (_L3D_RENDERER_ZSD_REGISTGROUP* g = renderer_.zsdGroups; g; g = g->next)
            for (_L3D_RENDERER_ZSD_REGISTELEMENT* e = g->first; e; e = e->next)
                e->callback = [](L3DRenderer*, const L3D_RENDERER_VERTEX*, uint32_t, const unsigned short*, uint32_t,
                                 uintptr_t) {};
        renderer_.DrawZSD();
    }

    // renderer_ is declared before manager_, so it is built first and destroyed last; SetUp hands
    // the manager its address.
    L3DRenderer renderer_;
    L3DEffectManager manager_;

private:
    // Declared last: what the other members report as they are made and
    // destroyed is not recorded.
    qvtest::BoxRecorder boxes_;
};

struct Corner
{
    // Expected position and texture coordinates of one registered vertex.
    float x, y, z, u, v;
};

// Positions may differ by 1e-6; texture coordinates are copied values, so a float equality check
// is enough.
void ExpectVertex(const L3D_RENDERER_VERTEX& got, const Corner& c)
{
    EXPECT_NEAR(got.x, c.x, 1e-6f);
    EXPECT_NEAR(got.y, c.y, 1e-6f);
    EXPECT_NEAR(got.z, c.z, 1e-6f);
    EXPECT_FLOAT_EQ(got.u, c.u);
    EXPECT_FLOAT_EQ(got.v, c.v);
}

// --- geometry -------------------------------------------------------------------------------

TEST_F(EffectGeometry, FlatQuadCornersFollowThePivot)
{
    // Pivot (0.25, 0.75) on the unit quad puts x at -0.25 to 0.75 and y at 0.75 down to -0.25. The
    // left edge sits at -pivotX and the top edge at pivotY.
    SetImages({Image(0.25f, 0.75f)});
    Root root(1);
    Draw({&root});
    const auto groups = Registered(renderer_);
    ASSERT_EQ(groups.size(), 1u);
    ASSERT_EQ(groups[0].size(), 1u);
    const Element& e = groups[0][0];
    ASSERT_EQ(e.vertices.size(), 4u);
    EXPECT_EQ(e.indices.size(), 6u);
    // Corner order: top-left, bottom-left, top-right, bottom-right, with u from left to right and
    // v from top to bottom.
    const Corner corners[4] = {{-0.25f, 0.75f, 0, 0.125f, 0.25f},
                               {-0.25f, -0.25f, 0, 0.125f, 0.875f},
                               {0.75f, 0.75f, 0, 0.625f, 0.25f},
                               {0.75f, -0.25f, 0, 0.625f, 0.875f}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        ExpectVertex(e.vertices[i], corners[i]);
    }
}

TEST_F(EffectGeometry, CrossedModelsCountsAndTheThirdGrid)
{
    // Pivot (0.2, 0.6) makes the expected coordinates below distinct from one another.
    SetImages({Image(0.2f, 0.6f)});
    struct Case
    {
        int32_t model;
        size_t vertices, indices;
    };
    // Model -3 gives three 3 x 3 grids: 27 vertices, and 3 grids x 4 cells x 2 triangles x 3 = 72
    // indices.
    for (const Case& c : {Case{-2, 12, 24}, Case{-3, 27, 72}}) {
        SCOPED_TRACE(c.model);
        Root root(1);
        root.parts[0].model = c.model;
        Draw({&root});
        const auto groups = Registered(renderer_);
        ASSERT_EQ(groups.size(), 1u);
        EXPECT_EQ(groups[0][0].vertices.size(), c.vertices);
        EXPECT_EQ(groups[0][0].indices.size(), c.indices);
        // The third grid, vertices 18 to 26, lies in the plane y = 0. Its first corner is at x =
        // pivotY = 0.6, z = -pivotX = -0.2, and its last is one unit further on each axis, at x =
        // -0.4, z = 0.8.
        if (c.model == -3) {
            ExpectVertex(groups[0][0].vertices[18], {0.6f, 0, -0.2f, 0.125f, 0.25f});
            ExpectVertex(groups[0][0].vertices[26], {-0.4f, 0, 0.8f, 0.625f, 0.875f});
        } else {
            // The second quad crosses the first along y.
            ExpectVertex(groups[0][0].vertices[6], {0, 0.6f, -0.2f, 0.125f, 0.25f});
        }
        Recycle();
    }
}

TEST_F(EffectGeometry, ColoursSaturateAndRound)
{
    struct Case
    {
        const char* name;
        float part[4];
        int32_t model;  // 0: the loaded model's vertex colour enters
        float vertex[4];
        uint32_t word;
    };
    // In the third case, vertex times part is (0.5, 0.5, 1, 0.25), so alpha 0x40, red 0x80, green
    // 0x80, blue 0xFF. The vertex's blue of 2 is brought back into range by the part's 0.5.
    const Case cases[] = {
        {"part colour", {0.5f, 0.25f, 1.0f, 0.75f}, -1, {}, 0xBF8040FF},
        {"channels above 1 and below 0", {1.5f, -0.5f, 1, 1}, -1, {}, 0xFFFF00FF},
        {"model vertex times part colour", {1, 0.5f, 0.5f, 1}, 0, {0.5f, 1, 2, 0.25f}, 0x408080FF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The model table is rebuilt for every case; the cases with model -1 never read it.
        manager_.modelCount = 1;
        manager_.models.Create(1);
        L3D_EFFECT_MODEL& model = manager_.models[0];
        model.vertexCount = 3;
        model.vertices.Create(3);
        for (uint32_t i = 0; i < 3; ++i)
            model.vertices[i] = {float(i), 0, 0, c.vertex[0], c.vertex[1], c.vertex[2], c.vertex[3], 0.5f, 1};
        model.indexCount = 3;
        model.indices.Create(3);
        for (uint16_t i = 0; i < 3; ++i)
            model.indices[i] = i;
        Root root(1);
        root.parts[0].model = c.model;
        // drawColour is a four-float array, so the case's four floats are copied in one go.
        std::memcpy(root.parts[0].drawColour, c.part, sizeof c.part);
        Draw({&root});
        const auto groups = Registered(renderer_);
        ASSERT_EQ(groups.size(), 1u);
        for (const L3D_RENDERER_VERTEX& v : groups[0][0].vertices)
            EXPECT_EQ(v.color, c.word);
        if (c.model == 0) {
            EXPECT_EQ(groups[0][0].vertices.size(), 3u);
            // Model u 0.5 maps to 0.125 + 0.5 x 0.5 = 0.375, and v 1 maps to the image's bottom,
            // 0.875.
            ExpectVertex(groups[0][0].vertices[2], {2, 0, 0, 0.375f, 0.875f});
        }
        Recycle();
    }
}

// Each trail point gives two vertices, A at the top v and B at the bottom v. A live root adds its
// own pair, with u at the image's right edge.
TEST_F(EffectGeometry, TrailsRunThroughTheirPointsAndTheTrailPoints)
{
    const float a[3] = {10, 11, 12}, b[3] = {13, 14, 15};
    struct Case
    {
        const char* name;
        uint32_t points;
        bool live;
        size_t vertices, indices;  // 0: nothing registered
    };
    // Segments, not points, need indices, at 6 each. Three points make 2 segments and 12 indices;
    // live they make 3 segments and 18; 64 live points make 64 segments and 384. One bare point
    // makes no segment and registers nothing; no points register nothing even when live.
    const Case cases[] = {
        {"three points", 3, false, 6, 12},
        {"three points, live", 3, true, 8, 18},
        {"64 points, live", 64, true, 130, 384},
        {"one point", 1, false, 0, 0},
        {"one point, live", 1, true, 4, 6},
        {"no points, live", 0, true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        L3D_EFFECT_TRACKER tracker;
        std::memset(&tracker, 0, sizeof tracker);
        // With lifeScale 0.25, life k % 3 gives u = 0.125 + life x 0.25 x 0.5: 0.125, 0.25 or
        // 0.375.
        tracker.lifeScale = 0.25f;
        tracker.pointCount = c.points;
        for (uint32_t k = 0; k < c.points; ++k) {
            L3D_EFFECT_TRACKPOINT& p = tracker.points[k];
            p.life = int32_t(k % 3);
            p.pointA[0] = float(k);
            p.pointB[0] = float(k);
            p.pointB[1] = 1;
        }
        Root root(1);
        root.parts[0].model = -5;
        root.parts[0].tracker = &tracker;
        // The part's own matrix does not enter.
        root.parts[0].worldMatrix = Translation(100, 100, 100);
        if (c.live) {
            root.root.trailPointA = a;
            root.root.trailPointB = b;
        }
        Draw({&root});
        const auto groups = Registered(renderer_);
        if (c.vertices == 0) {
            EXPECT_TRUE(groups.empty());
            continue;
        }
        ASSERT_EQ(groups.size(), 1u);
        const Element& e = groups[0][0];
        ASSERT_EQ(e.vertices.size(), c.vertices);
        EXPECT_EQ(e.indices.size(), c.indices);
        const float u[3] = {0.125f, 0.25f, 0.375f};  // left + life x 0.25 x (right - left)
        for (uint32_t k = 0; k < c.points; ++k) {
            ExpectVertex(e.vertices[2 * k], {float(k), 0, 0, u[k % 3], 0.25f});
            ExpectVertex(e.vertices[2 * k + 1], {float(k), 1, 0, u[k % 3], 0.875f});
        }
        if (c.live) {
            // The live pair comes after all 2 x points tracker vertices.
            ExpectVertex(e.vertices[2 * c.points], {10, 11, 12, 0.625f, 0.25f});
            ExpectVertex(e.vertices[2 * c.points + 1], {13, 14, 15, 0.625f, 0.875f});
        }
        Recycle();
    }
}

// Model -4 builds its corners in view space, so they are compared with the view-transformed
// centre, not in world space.
TEST_F(EffectGeometry, CameraFacingQuadStaysParallelToTheScreen)
{
    // A turned and moved view: a quad built in world space would not come out axis-aligned here.
    const LMat view = [] {
        LMat m;
        LMat::Multiply(TurnY(30), Translation(1, 2, 9), m);
        return m;
    }();
    renderer_.SetViewProjection(view, Identity());
    Root root(1);
    // With the default pivot (0.5, 0.5), the corners lie half a unit from the centre on each axis.
    root.parts[0].model = -4;
    // Placed at (3, 0, 4) by a world matrix that also turns it: only its
    // origin counts.
    LMat::Multiply(TurnY(70), Translation(3, 0, 4), root.parts[0].worldMatrix);
    Draw({&root});
    const auto groups = Registered(renderer_);
    ASSERT_EQ(groups.size(), 1u);
    const auto& v = groups[0][0].vertices;
    ASSERT_EQ(v.size(), 4u);
    // The expected centre is the part's origin, (3, 0, 4), passed through the view.
    LVec3 centre;
    LVec3::TransformCoord(view, {3, 0, 4}, centre);
    // Top-left, bottom-left, top-right, bottom-right around the centre in
    // view space: x to the right, y up, z constant.
    const float offsets[4][2] = {{-0.5f, 0.5f}, {-0.5f, -0.5f}, {0.5f, 0.5f}, {0.5f, -0.5f}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(v[i].x, centre.x + offsets[i][0], 1e-5f);
        EXPECT_NEAR(v[i].y, centre.y + offsets[i][1], 1e-5f);
        EXPECT_NEAR(v[i].z, centre.z, 1e-5f);
    }
}

// --- pools and what registers nothing --------------------------------------------------------

TEST_F(EffectGeometry, DrawPartsGrowByBlocksAndAreReused)
{
    // Image 1 is on page 1 with blend 3, so the small root's requests carry a different draw key
    // from the big root's.
    SetImages({Image(0.5f, 0.5f), Image(0.5f, 0.5f, 1, 3)});
    Root big(65), small(3);
    for (L3D_EFFECT_WORKPART& p : small.parts)
        p.image = 1;
    Draw({&big, &small});
    // 65 parts need two blocks of 64 draw parts, 128 in all.
    EXPECT_EQ(manager_.drawPartCount, 128u);
    EXPECT_EQ(manager_.drawPartBlocks.GetCount(), 2u);
    const auto groups = Registered(renderer_);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].size(), 65u);
    EXPECT_EQ(groups[1].size(), 3u);
    // The small root took the first three draw parts again.
    const uintptr_t key = reinterpret_cast<uintptr_t>(&manager_.pages[1].drawKeys[3]);
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(manager_.drawParts[i]->request.userData, key) << i;
    // Part 3 still holds the big root's request, with page 0's key.
    EXPECT_NE(manager_.drawParts[3]->request.userData, key);
    // The small root's chain ends at its third part.
    EXPECT_EQ(manager_.drawParts[2]->request.next, nullptr);
    // All 128 parts carry the effect callback, including 65 to 127, which no root used.
    for (uint32_t i = 0; i < 128; ++i)
        ASSERT_EQ(manager_.drawParts[i]->request.callback, &L3DEffectManager::_ZSDCallback);
    Recycle();
}

TEST_F(EffectGeometry, ALoadedModelGrowsItsVertexStorageBySteps)
{
    manager_.modelCount = 1;
    manager_.models.Create(1);
    L3D_EFFECT_MODEL& model = manager_.models[0];
    // 300 vertices leave the draw part's vertex storage with a capacity of 512.
    model.vertexCount = 300;
    model.vertices.Create(300);
    std::memset(static_cast<void*>(model.vertices.Get()), 0, 300 * sizeof(L3D_EFFECT_MODELVERTEX));
    model.indexCount = 3;
    model.indices.Create(3);
    model.indices[0] = 0;
    model.indices[1] = 150;
    model.indices[2] = 299;
    Root root(1);
    root.parts[0].model = 0;
    Draw({&root});
    // Indices 0, 150 and 299 reach the ends of the vertex array.
    EXPECT_EQ(manager_.drawParts[0]->vertexBuffer.GetCapacity(), 512u);
    // The request points at the model's own index array, so that array must outlive the
    // registration.
    EXPECT_EQ(manager_.drawParts[0]->request.indices, model.indices.Get());
    Recycle();
}

// holdFlags bit 2 hides a root whether or not bit 1 freezes it; bit 1 alone still draws it.
TEST_F(EffectGeometry, HeldOrEmptyRootsRegisterNothing)
{
    struct Case
    {
        const char* name;
        uint32_t holdFlags;
        uint32_t parts;
        size_t groups;
    };
    // The empty case has no parts, so firstDrawn is null and nothing is registered.
    const Case cases[] = {
        {"hidden by the time stop", 2, 2, 0},
        {"frozen and hidden", 3, 2, 0},
        {"frozen only: still drawn", 1, 2, 1},
        {"an empty draw list", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Root root(c.parts);
        root.root.holdFlags = c.holdFlags;
        Draw({&root});
        EXPECT_EQ(Registered(renderer_).size(), c.groups);
        Recycle();
    }
}

// Model -6 is outside the handled set, and a draw key with blend 6 is past keys 0 to 5; both end
// in a fatal report whose text is compared exactly.
TEST_F(EffectGeometry, UnknownModelsAndBlendsAreFatal)
{
    Root root(1);
    root.parts[0].model = -6;
    EXPECT_EQ(FatalReport([&] { Draw({&root}); }), "[L3DEffectManager::Draw] 未対応のモデル(-6)");
    L3D_EFFECT_DRAWKEY key = {6, nullptr};
    // The callback is called directly with the key as its user data; the null arrays are not
    // reached before the blend is checked.
    EXPECT_EQ(FatalReport([&] {
                  L3DEffectManager::_ZSDCallback(&renderer_, nullptr, 0, nullptr, 0, reinterpret_cast<uintptr_t>(&key));
              }),
              "[L3DEffectManager::Draw] 未対応のblend(6)");
}

// --- batches ----------------------------------------------------------------------------

std::vector<std::pair<uintptr_t, uint32_t>> g_batches;

// The callback is a plain function pointer with no capture, so batches are collected in the global
// g_batches.
void RecordBatch(L3DRenderer*, const L3D_RENDERER_VERTEX*, uint32_t vertexCount, const unsigned short*, uint32_t,
                 uintptr_t userData)
{
    g_batches.emplace_back(userData, vertexCount);
}

// DrawZSD merges neighbouring elements into one callback when their callback and user data match.
TEST_F(EffectGeometry, NeighbouringPartsOfOnePageAndBlendMakeOneBatch)
{
    SetImages({Image(0.5f, 0.5f, 0, 0), Image(0.5f, 0.5f, 0, 1)});
    struct Case
    {
        const char* name;
        int32_t images[2];
        size_t batches;
        uint32_t flags[2];
    };
    // Mixing blends 0 and 1 changes the second part's flags from 1 to 3 and splits the pair into
    // two batches.
    const Case cases[] = {
        {"same page and blend", {0, 0}, 1, {1, 1}},
        {"blends 0 and 1", {0, 1}, 2, {1, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Root root(2);
        root.parts[0].image = c.images[0];
        root.parts[1].image = c.images[1];
        Draw({&root});
        // The flags are read straight after Draw, before DrawZSD consumes the requests.
        EXPECT_EQ(manager_.drawParts[0]->request.flags, c.flags[0]);
        EXPECT_EQ(manager_.drawParts[1]->request.flags, c.flags[1]);
        // The effect callback, recorded: merging compares callback and user
        // data, which stay as they were.
        for (_L3D_RENDERER_ZSD_REGISTGROUP* g = renderer_.zsdGroups; g; g = g->next)
            for (_L3D_RENDERER_ZSD_REGISTELEMENT* e = g->first; e; e = e->next) {
                ASSERT_EQ(e->callback, &L3DEffectManager::_ZSDCallback);
                e->callback = &RecordBatch;
            }
        // DrawZSD here also empties the registrations, so no Recycle follows.
        g_batches.clear();
        renderer_.DrawZSD();
        EXPECT_EQ(g_batches.size(), c.batches);
        if (c.batches == 1) {
            // Two flat quads of 4 vertices merged: 8.
            EXPECT_EQ(g_batches[0].second, 8u);
        }
    }
}

// --- pixels -----------------------------------------------------------------------------

Bytes EffectFile(const char* stem)
{
    // Fixtures are read from the build tree at run time.
    return qvtest::readFile(std::string("Z:" QV_BINARY_DIR "/fixtures/graphics3d/effects/") + stem + ".dat");
}

// Together with the projection in SetUp, this gives 4 pixels a unit with the origin at pixel (64,
// 48).
constexpr int kWidth = 128, kHeight = 96;
// The page: colour (0x40, 0xC0, 0x80); its left half has alpha 0x80, its
// right half alpha 0.
constexpr uint32_t kTexel = 0x40C080;
constexpr int kTexelAlpha = 0x80;
// The clear colour is 0xRRGGBB with every channel different from kTexel's, so any blend that
// changes the destination shows.
constexpr DWORD kClear = 0x204060;

// effects/drawdef.json: page 0 and image i in blend mode i (the whole page,
// centred); effects/drawdata.json: root i shows image i as a flat quad.
class EffectPixels : public devtest::DeviceTest
{
protected:
    // The pack must be registered as an override before lfmRegistPack, so the files written into
    // it next are found by the effect loaders.
    void SetUp() override
    {
        DeviceTest::SetUp();
        pack_.Create(1);
        lfmRegistOverride(DRef<LFmOverride>(pack_));
        lfmRegistPack("");
        // Every texel of the 4 x 4 page has colour kTexel.
        pack_->files["effect/drawdef0.bmp"] = qvtest::SolidBitmapFile(4, 4, kTexel);
        // Columns 0 and 1 hold 0x8000 and columns 2 and 3 hold 0, which gives the left and right
        // halves described above.
        pack_->files["effect/drawdef0_a.bmp"] =
            qvtest::BitmapFile(4, 4, [](int x, int) { return x < 2 ? uint32_t(kTexelAlpha) << 8 : 0u; });
        pack_->files["effect/drawdef.dat"] = EffectFile("drawdef");
        pack_->files["effect/drawdata.dat"] = EffectFile("drawdata");
        window_.Resize(kWidth, kHeight);
        CreateWindowed();
        CreateRenderer(renderer_);
        Manager().SetProp(0, "effect/drawdef");
        // The data is loaded after SetProp, under the name "draw"; Play uses the returned pointer.
        data_ = Manager().LoadData(renderer_.names.AddNnid("draw"), 0, "effect/drawdata");
        // 4 pixels a unit, x from -16 to 16, y from -12 to 12.
        LMat projection = Identity();
        // 2/32 maps x from -16 to 16 onto the 128-pixel width: 4 pixels a unit. 2/24 maps y onto
        // the 96 pixels the same way.
        projection.m[0][0] = 2.0f / 32;
        projection.m[1][1] = 2.0f / 24;
        // Scaling z by 0.1 puts the plane z = 5 at depth 0.5, inside the 0 to 1 depth range.
        projection.m[2][2] = 0.1f;
        renderer_.SetViewProjection(Identity(), projection);
    }
    void TearDown() override
    {
        // The renderer is released while the device still exists, and the packs only after the
        // device is gone.
        renderer_.Release();
        DeviceTest::TearDown();
        lfmReleasePacks();
    }

    // The manager used here is the renderer's own, made by CreateRenderer.
    L3DEffectManager& Manager() { return *renderer_.effectManager; }

    // Root `number` as a 6 x 6 quad centred at (x, y, 5).
    void Play(uint32_t number, float x, float y)
    {
        // Scale 6 makes a unit quad 6 units wide, spanning x from -3 to 3 about the given centre;
        // the identity quaternion leaves it unturned.
        const float position[3] = {x, y, 5}, scale[3] = {6, 6, 6};
        Manager().Play(data_, number, 0, -1, position, LQuat{0, 0, 0, 1}, scale, nullptr, nullptr, nullptr, nullptr);
    }

    void Frame()
    {
        // Clearing both target and depth, to depth 1, gives every frame the same background. Draw
        // only registers, and DrawZSD issues the callbacks that draw, both inside the scene.
        IDirect3DDevice9* d = device_.device;
        d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kClear, 1.0f, 0);
        d->BeginScene();
        Manager().Draw();
        renderer_.DrawZSD();
        d->EndScene();
    }

    // The pixel showing the point (x, y) of the plane z = 5.
    DWORD At(float x, float y) { return Pixel(int(std::floor(64 + 4 * x)), int(std::floor(48 - 4 * y))); }

    // The sentinel stays if the device does not fill the value, so a failed read cannot match a
    // real state.
    DWORD State(D3DRENDERSTATETYPE state)
    {
        DWORD value = 0xDEADBEEF;
        device_.device->GetRenderState(state, &value);
        return value;
    }

    DRef<qvtest::MemoryPack> pack_;
    L3DRenderer renderer_;
    L3D_EFFECT_DATA* data_ = nullptr;
};

// Direct3D's blend of one channel (0 to 1) for a factor pair.
float Factor(DWORD factor, float destination, float alpha)
{
    // Only the factors the six blend modes use are modelled.
    switch (factor) {
    case D3DBLEND_ZERO: return 0;
    case D3DBLEND_ONE: return 1;
    case D3DBLEND_SRCALPHA: return alpha;
    case D3DBLEND_INVSRCALPHA: return 1 - alpha;
    case D3DBLEND_DESTCOLOR: return destination;
    case D3DBLEND_INVDESTCOLOR: return 1 - destination;
    default: return NAN;
    }
}

// Channels are taken at shifts 0, 8 and 16 (blue, green, red) and alpha is ignored. For mode 0 on
// the left half, red is 0.251 x 0.502 + 0.125 x 0.498 = 0.188, which is 48, or 0x30.
DWORD Blend(DWORD sourceFactor, DWORD destinationFactor, uint32_t source, DWORD destination, float alpha)
{
    DWORD out = 0;
    for (int shift : {0, 8, 16}) {
        const float s = float(source >> shift & 0xFF) / 255, d = float(destination >> shift & 0xFF) / 255;
        float r = s * Factor(sourceFactor, d, alpha) + d * Factor(destinationFactor, d, alpha);
        r = r < 0 ? 0 : r > 1 ? 1 : r;
        out |= DWORD(std::lround(r * 255)) << shift;
    }
    return out;
}

::testing::AssertionResult Near(DWORD got, DWORD expected)
{
    // Allows 2 levels of difference per colour channel to cover filtering and rounding; alpha is
    // not compared.
    for (int shift : {0, 8, 16})
        if (std::abs(int(got >> shift & 0xFF) - int(expected >> shift & 0xFF)) > 2)
            return ::testing::AssertionFailure() << std::hex << "got 0x" << got << ", expected 0x" << expected;
    return ::testing::AssertionSuccess();
}

// Each blend mode 0 to 5 is checked against its factor pair, alpha test, culling and depth-write
// states, then against the pixels it produces.
TEST_F(EffectPixels, EachBlendModeBlendsWithItsPair)
{
    struct Case
    {
        uint32_t mode;
        DWORD source, destination;
        bool alphaTest;
    };
    // Only modes 0 and 1 enable the alpha test, dropping texels whose alpha is not above 0.
    const Case cases[] = {
        {0, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, true},  {1, D3DBLEND_SRCALPHA, D3DBLEND_ONE, true},
        {2, D3DBLEND_ONE, D3DBLEND_INVSRCALPHA, false},      {3, D3DBLEND_DESTCOLOR, D3DBLEND_ZERO, false},
        {4, D3DBLEND_INVDESTCOLOR, D3DBLEND_INVSRCALPHA, false}, {5, D3DBLEND_DESTCOLOR, D3DBLEND_ONE, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // StopAll removes the previous case's root, so only this mode's quad is drawn.
        renderer_.StopAll();
        Play(c.mode, 0, 0);
        Manager().Task();
        Frame();
        // States are read after the frame, so they show what the effect callback left set.
        EXPECT_EQ(State(D3DRS_SRCBLEND), c.source);
        EXPECT_EQ(State(D3DRS_DESTBLEND), c.destination);
        EXPECT_EQ(State(D3DRS_ALPHATESTENABLE), DWORD(c.alphaTest));
        if (c.alphaTest) {
            EXPECT_EQ(State(D3DRS_ALPHAFUNC), DWORD(D3DCMP_GREATER));
            EXPECT_EQ(State(D3DRS_ALPHAREF), 0u);
        }
        EXPECT_EQ(State(D3DRS_CULLMODE), DWORD(D3DCULL_NONE));
        EXPECT_EQ(State(D3DRS_ZWRITEENABLE), DWORD(FALSE));
        // The left half of the quad: alpha 0x80.
        EXPECT_TRUE(Near(At(-2.25f, 0), Blend(c.source, c.destination, kTexel, kClear, kTexelAlpha / 255.0f)));
        // The right half: alpha 0, dropped by the alpha test in modes 0 and
        // 1, drawn in the others.
        EXPECT_TRUE(Near(At(2.25f, 0), c.alphaTest ? kClear : Blend(c.source, c.destination, kTexel, kClear, 0)));
        // x = 5 is past the quad's right edge at 3, so that pixel keeps the clear colour.
        EXPECT_EQ(At(5, 0), kClear) << "outside the quad";
    }
}

// Binds real buffers and records them as bound, then checks that the effect draw leaves both
// records null. Any later user must therefore rebind.
TEST_F(EffectPixels, AfterTheCallbackNoBufferIsRecordedAsBound)
{
    // Three zeroed vertices at a 56-byte stride, matching the SetStreamSource call below.
    const uint8_t bytes[56 * 3] = {};
    DRef<L3DVBuffer> vertices = device_.CreateVBuffer(bytes, sizeof bytes);
    const uint16_t indices[3] = {0, 1, 2};
    DRef<L3DIBuffer> indexBuffer = device_.CreateIBuffer(indices, sizeof indices);
    device_.device->SetStreamSource(0, vertices->buffer, 0, 56);
    device_.device->SetIndices(indexBuffer->buffer);
    // The device wrapper's records are set by hand to match the buffers just bound on the device.
    device_.boundStream = vertices->buffer;
    device_.boundIndices = indexBuffer->buffer;
    Play(0, 0, 0);
    Manager().Task();
    Frame();
    // The quad is still drawn correctly with the records cleared.
    EXPECT_EQ(device_.boundStream, nullptr);
    EXPECT_EQ(device_.boundIndices, nullptr);
    EXPECT_TRUE(Near(At(-2.25f, 0), Blend(D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, kTexel, kClear, kTexelAlpha / 255.0f)));
}

// Root 6 is played 8 units left, so its pixels cannot be confused with a quad at the origin.
TEST_F(EffectPixels, LoadedModelsAndTrailsDraw)
{
    // Root 6: the loaded model (a unit quad) under image 0.
    Play(6, -8, 0);
    Manager().Task();
    Frame();
    // -9.5 falls in the left, alpha-0x80 half of the model's 6-unit span, which is drawn with
    // blend mode 0's pair.
    EXPECT_TRUE(Near(At(-8 - 1.5f, 0), Blend(D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, kTexel, kClear, kTexelAlpha / 255.0f)));
    // x = -4 lies past the model's right edge at -5.
    EXPECT_EQ(At(-8 + 4, 0), kClear);
}

}  // namespace
