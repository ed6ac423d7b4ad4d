// Geometries and animation entries of fight objects on the real 3D library,
// with object files the build wrote from tests/fight/objects/.
#include "fight/Object.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "graphics3d/L3DAnimInstance.h"
#include "tests/fight/FightFixture.h"
#include "tests/support/SlotPatch.h"

namespace {

class Geometries : public fighttest::RendererTest {
protected:
    // Every test starts from a player object at the origin; models are added per test through
    // AddModel.
    void SetUp() override
    {
        RendererTest::SetUp();
        const int32_t origin[3] = {0, 0, 0};
        object.init(nullptr, L"", kw::Object::kPlayer, origin, {0, 0, 0, 1});
    }
    void TearDown() override
    {
        // Both objects are unloaded before the renderer fixture is torn down, so their models are
        // released ahead of the renderer.
        object.unload();
        other.unload();
        RendererTest::TearDown();
    }

    // Entries without an animation show as (empty), so fallback entries can be told apart from
    // named ones.
    static std::vector<std::string> Names(const kw::Geometry& g)
    {
        std::vector<std::string> names;
        for (const auto& a : g.animations)
            names.push_back(a->anim.IsEmpty() ? "(empty)" : a->name());
        return names;
    }

    kw::Object object;
    kw::Object other;
};

TEST_F(Geometries, EntriesFollowTheDataWithoutTheEditorsPreview)
{
    kw::Geometry* g = AddModel(object, "fighter");
    // The fighter data holds two animations named default in different case, plus the editor's
    // preview animation, which gets no entry.
    EXPECT_EQ(Names(*g), (std::vector<std::string>{"default", "walk", "Default"}));
    // Of two animations named "default" the last one is the default entry.
    ASSERT_NE(g->defaultEntry, nullptr);
    // The later of the two equal names, at index 2, becomes the default entry.
    EXPECT_EQ(g->defaultEntry, g->animations[2].get());
    EXPECT_EQ(g->defaultEntry->lastFrame(), 20u);
    // Asking for the preview gives the default entry.
    EXPECT_EQ(object.findAnimation(g, L"__QVOR_FOR_EDIT_VIEW_ANIM__"), g->defaultEntry);
}

TEST_F(Geometries, AModelWithoutDefaultGetsAnEmptyDefaultEntry)
{
    kw::Geometry* g = AddModel(object, "plain");
    // With no default animation in the data, an entry without an animation is appended and made
    // the default.
    EXPECT_EQ(Names(*g), (std::vector<std::string>{"idle", "(empty)"}));
    kw::Animation* fallback = g->defaultEntry;
    ASSERT_EQ(fallback, g->animations[1].get());
    // An entry without an animation reports 0 for both its last frame and its loop frame.
    EXPECT_EQ(fallback->lastFrame(), 0u);
    EXPECT_EQ(fallback->loopFrame(), 0u);
    // Playing it shows the model without an animation.
    object.setAnimation(fallback);
    EXPECT_EQ(object.currentAnimation, fallback);
    EXPECT_EQ(object.currentGeometry, g);
    // Moving the object runs with no animation behind the current entry.
    object.applyMovement();
}

TEST_F(Geometries, FindingByName)
{
    kw::Geometry* g = AddModel(object, "fighter");
    struct Case {
        const char* name;
        const wchar_t* wanted;
        int entry;  // index in the geometry's entries
    };
    // Lookup ignores case and returns the first match, so DEFAULT finds entry 0; an unknown, empty
    // or null name returns the default entry, which is entry 2.
    const Case cases[] = {
        {"exact", L"walk", 1},
        {"ignoring case", L"WALK", 1},
        {"the first of two equal names", L"DEFAULT", 0},
        {"unknown gives the default", L"run", 2},
        {"empty gives the default", L"", 2},
        {"null gives the default", nullptr, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(object.findAnimation(g, c.wanted), g->animations[c.entry].get());
    }
}

TEST_F(Geometries, LoopFrameIsTheFrameAfterTheLoopPointAtMostTheLast)
{
    kw::Geometry* fighter = AddModel(object, "fighter");
    kw::Geometry* plain = AddModel(object, "plain");
    struct Case {
        const char* name;
        kw::Animation* entry;
        uint32_t last, loop;
    };
    // loopFrame is the loop point plus one, held at lastFrame: 10 gives 11, 40 gives 41 held at
    // 30, 5 gives 6 and 3 gives 4.
    const Case cases[] = {
        {"last 30, loop 10", fighter->animations[0].get(), 30, 11},
        {"last 30, loop 40 is held at the last", fighter->animations[1].get(), 30, 30},
        {"last 20, loop 5", fighter->animations[2].get(), 20, 6},
        {"last 12, loop 3", plain->animations[0].get(), 12, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.entry->lastFrame(), c.last);
        EXPECT_EQ(c.entry->loopFrame(), c.loop);
    }
}

TEST_F(Geometries, SettingAndAddingAnimations)
{
    kw::Geometry* fighter = AddModel(object, "fighter");
    kw::Geometry* plain = AddModel(object, "plain");
    kw::Animation* walk = object.findAnimation(fighter, L"walk");
    // setAnimation switches the current geometry to the entry's own, and the shown instance
    // becomes that geometry's model instance.
    object.setAnimation(walk);
    EXPECT_EQ(object.currentGeometry, fighter);
    EXPECT_EQ(object.currentAnimation, walk);
    EXPECT_EQ(object.currentInstance(), fighter->model.instance.Get());

    // Adding keeps the current entries and plays on the shown model.
    object.addAnimation(fighter->defaultEntry);
    EXPECT_EQ(object.currentAnimation, walk);
    EXPECT_EQ(object.currentGeometry, fighter);

    // Without a current model adding is setting.
    kw::Object fresh;
    const int32_t origin[3] = {0, 0, 0};
    fresh.init(nullptr, L"", kw::Object::kBullet, origin, {0, 0, 0, 1});
    kw::Geometry* own = AddModel(fresh, "plain");
    fresh.addAnimation(own->animations[0].get());
    EXPECT_EQ(fresh.currentAnimation, own->animations[0].get());
    EXPECT_EQ(fresh.currentGeometry, own);
    (void)plain;
}

TEST_F(Geometries, HandlesAreCheckedByTheirOwner)
{
    kw::Geometry* mine = AddModel(object, "fighter");
    const int32_t origin[3] = {0, 0, 0};
    other.init(nullptr, L"", kw::Object::kPlayer, origin, {0, 0, 0, 1});
    kw::Geometry* theirs = AddModel(other, "fighter");

    // Handles resolve only through the object that made them: the same fighter data added to other
    // gives handles this object rejects, and 0 is never resolved.
    EXPECT_EQ(object.geometryOf(mine->handle), mine);
    EXPECT_EQ(object.animationOf(mine->animations[1]->handle), mine->animations[1].get());
    EXPECT_EQ(object.geometryOf(theirs->handle), nullptr);
    EXPECT_EQ(object.animationOf(theirs->animations[1]->handle), nullptr);
    EXPECT_EQ(object.geometryOf(0), nullptr);
    EXPECT_EQ(object.animationOf(0), nullptr);

    // Handles are saved before clearGeometries so they can be looked up after their geometry is
    // gone.
    const int32_t geometry = mine->handle, entry = mine->defaultEntry->handle;
    // Clearing drops every geometry together with its entries, so both saved handles become
    // unknown.
    object.clearGeometries();
    EXPECT_EQ(object.geometryOf(geometry), nullptr);
    EXPECT_EQ(object.animationOf(entry), nullptr);
    // New geometries never reuse a handle.
    kw::Geometry* again = AddModel(object, "fighter");
    EXPECT_NE(again->handle, geometry);
    // The old entry handle stays unknown even though an equal model was added again.
    EXPECT_EQ(object.animationOf(entry), nullptr);
}

TEST_F(Geometries, LifeCycleFlagsAndId)
{
    EXPECT_EQ(object.flags, 0u);
    EXPECT_EQ(object.id, 0u);
    // activate sets only kActive and uses the object's address as its id.
    object.activate();
    EXPECT_EQ(object.flags, uint32_t(kw::Object::kActive));
    EXPECT_EQ(object.id, reinterpret_cast<uintptr_t>(&object));
    object.flags |= kw::Object::kHidden;
    // 0x1FF sets all nine result bits, three for each axis.
    object.moveResult = 0x1FF;
    // deactivate clears every flag, kHidden included, along with the id and the move result.
    object.deactivate();
    EXPECT_EQ(object.flags, 0u);
    EXPECT_EQ(object.id, 0u);
    EXPECT_EQ(object.moveResult, 0u);

    AddModel(object, "plain");
    // unload releases the geometries and unbinds the object.
    object.unload();
    EXPECT_FALSE(object.bound());
    EXPECT_TRUE(object.geometries.empty());
    object.unload();  // unbound: nothing
}

// Counts the device's indexed draws (from buffers and from memory) while a
// test's patches are installed, passing each call on.
int indexedDraws = 0;
using DrawIndexed = HRESULT(STDMETHODCALLTYPE*)(IDirect3DDevice9*, D3DPRIMITIVETYPE, INT, UINT, UINT, UINT, UINT);
using DrawIndexedUp = HRESULT(STDMETHODCALLTYPE*)(IDirect3DDevice9*, D3DPRIMITIVETYPE, UINT, UINT, UINT, const void*,
                                                  D3DFORMAT, const void*, UINT);
// These hold the device's own entry points, taken from the patches, so the counters can forward
// each call.
DrawIndexed realDrawIndexed;
DrawIndexedUp realDrawIndexedUp;

HRESULT STDMETHODCALLTYPE CountDrawIndexed(IDirect3DDevice9* device, D3DPRIMITIVETYPE type, INT base, UINT minIndex,
                                           UINT vertices, UINT start, UINT count)
{
    // realDrawIndexed must be set from the patch before any draw reaches here.
    ++indexedDraws;
    return realDrawIndexed(device, type, base, minIndex, vertices, start, count);
}

HRESULT STDMETHODCALLTYPE CountDrawIndexedUp(IDirect3DDevice9* device, D3DPRIMITIVETYPE type, UINT minIndex,
                                             UINT vertices, UINT count, const void* indices, D3DFORMAT format,
                                             const void* data, UINT stride)
{
    ++indexedDraws;
    return realDrawIndexedUp(device, type, minIndex, vertices, count, indices, format, data, stride);
}

TEST_F(Geometries, DrawingSetsTheLightDirectionUnlessHiddenOrZero)
{
    kw::Geometry* g = AddModel(object, "fighter");
    const float colour[4] = {1, 1, 1, 1}, ambient[4] = {0, 0, 0, 1};
    struct Case {
        const char* name;
        bool withAnimation;
        uint32_t flags;
        float light[3];
        float direction[3];
        bool drawn;
    };
    // A light of (3, 0, 4) has length 5 and normalises to (0.6, 0, 0.8); in every other case the
    // direction keeps the marker (0.1, 0.2, 0.3) written before the draw.
    const Case cases[] = {
        {"normalised", true, 0, {3, 0, 4}, {0.6f, 0, 0.8f}, true},
        {"zero vector keeps the direction", true, 0, {0, 0, 0}, {0.1f, 0.2f, 0.3f}, true},
        {"hidden is not drawn", true, kw::Object::kHidden, {3, 0, 4}, {0.1f, 0.2f, 0.3f}, false},
        {"nothing without a current model", false, 0, {3, 0, 4}, {0.1f, 0.2f, 0.3f}, false},
    };
    // Both indexed draw slots of the test device are patched, so a model is counted whichever of
    // the two calls draws it.
    qvtest::SlotPatch drawPatch(device_.device, qvtest::kD3DDeviceDrawIndexedPrimitive,
                                reinterpret_cast<void*>(&CountDrawIndexed));
    // The saved slot is the original function that the counter forwards to.
    realDrawIndexed = reinterpret_cast<DrawIndexed>(drawPatch.saved());
    qvtest::SlotPatch drawUpPatch(device_.device, qvtest::kD3DDeviceDrawIndexedPrimitiveUP,
                                  reinterpret_cast<void*>(&CountDrawIndexedUp));
    realDrawIndexedUp = reinterpret_cast<DrawIndexedUp>(drawUpPatch.saved());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case clears the current model first, so only cases with an animation have something
        // to draw.
        object.currentGeometry = nullptr;
        object.currentAnimation = nullptr;
        if (c.withAnimation)
            object.setAnimation(g->defaultEntry);
        object.flags = c.flags;
        // A known marker direction shows whether draw wrote the light direction.
        renderer_.lightDirection[0] = 0.1f;
        renderer_.lightDirection[1] = 0.2f;
        renderer_.lightDirection[2] = 0.3f;
        indexedDraws = 0;
        object.draw(c.light, colour, ambient);
        // Only whether any indexed draw happened is checked, not how many.
        EXPECT_EQ(indexedDraws > 0, c.drawn) << indexedDraws;
        for (int k = 0; k < 3; ++k)
            EXPECT_FLOAT_EQ(renderer_.lightDirection[k], c.direction[k]) << k;
    }
}

}  // namespace
