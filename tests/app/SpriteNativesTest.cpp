/*
 * Runs Squirrel scripts against the sprite natives and checks what they leave behind: values
 * stored in root-table slots, the SpriteRect state reached through a script handle, handle and
 * texture counts, and pixels drawn by the fixture's manager. Each test builds images, renderers
 * and rects by script. It then inspects them through value, integer and rectOf, and the drawing
 * test uses frame and readBack from the shared fixture. Both native sets must be on the root table
 * before any script runs. SetUp defines them after the base fixture has made the device and
 * initialized the manager.
 */
#include "app/SpriteNatives.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <cwchar>

#include "SpriteTestUtil.h"

namespace qvtest {
namespace {

// Scripts compiled from source run on a machine with the shared natives and
// the creating natives over the fixture's manager, as an engine registers them.
class SpriteNativesTest : public SpriteTest {
protected:
    // Order matters: the base SetUp creates the system and initializes the manager, and only then
    // are the creating natives bound to that manager by address.
    void SetUp() override
    {
        SpriteTest::SetUp();
        vm = openVm();
        defineSpriteNatives(root(vm));
        defineSpriteCreateNatives(root(vm), &manager, L"title/");
    }
    // Read slots that a script assigned with <- on the root table.
    ScriptObject value(const wchar_t* name) { return root(vm).get(name); }
    int32_t integer(const wchar_t* name) { return root(vm).getInt(name); }
    // Turns a script's handle slot back into the SpriteRect it names through a lookup typed by
    // kSpriteRect; callers assert the result is not null before using it.
    SpriteRect* rectOf(const wchar_t* name)
    {
        return static_cast<SpriteRect*>(spriteHandleFind(root(vm).getUserPointer(name), kSpriteRect));
    }

    HSQUIRRELVM vm = nullptr;
};

// Compares the root table of a fresh VM before and after, so only what defineSpriteNatives adds is
// counted, not the creating natives defined in SetUp.
TEST_F(SpriteNativesTest, FiftyFiveSharedNatives)
{
    HSQUIRRELVM plain = openVm();
    ScriptObject table = root(plain);
    const int32_t before = table.size();
    defineSpriteNatives(table);
    EXPECT_EQ(table.size() - before, 55);
}

// With an empty options table the rect sits at level 0 and position 0,0, and both its draw size
// and its map rectangle cover the whole 64x32 image.
TEST_F(SpriteNativesTest, AnEmptyTableShowsTheWholeImage)
{
    run(vm, LR"(
        img <- spriteCreateDynamicImage(64, 32);
        ren <- spriteCreateRenderer(640, 480, 4);
        r <- spriteCreateRect(ren, img, {});
        level <- spriteGetRectLevel(r);
        pos <- spriteGetRectDrawPos(r);
        size <- spriteGetRectDrawSize(r);
        map <- spriteGetRectMapPosSize(r);
        imageSize <- spriteGetImageSize(img);
        rendererSize <- spriteGetRendererSize(ren);
    )");
    EXPECT_EQ(integer(L"level"), 0);
    EXPECT_EQ(value(L"pos").getInt(L"x"), 0);
    EXPECT_EQ(value(L"pos").getInt(L"y"), 0);
    EXPECT_EQ(value(L"size").getInt(L"width"), 64);
    EXPECT_EQ(value(L"size").getInt(L"height"), 32);
    EXPECT_EQ(value(L"map").getInt(L"x"), 0);
    EXPECT_EQ(value(L"map").getInt(L"y"), 0);
    EXPECT_EQ(value(L"map").getInt(L"width"), 64);
    EXPECT_EQ(value(L"map").getInt(L"height"), 32);
    EXPECT_EQ(value(L"imageSize").getInt(L"width"), 64);
    EXPECT_EQ(value(L"rendererSize").getInt(L"height"), 480);
    SpriteRect* r = rectOf(L"r");
    ASSERT_NE(r, nullptr);
    // The exact flag word of a rect created with no options.
    EXPECT_EQ(r->flags, 0x61u);
}

// A base rect lends its size, level, rotation, blend and pivot to the new rect, but not its
// disabled state, colour or alpha. Keys given next to base, such as drawX, override the copied
// values. A map size given without a draw size becomes the draw size.
TEST_F(SpriteNativesTest, BaseCopiesShapeButNotStateAndMapSizeSetsDrawSize)
{
    run(vm, LR"(
        img <- spriteCreateDynamicImage(64, 32);
        ren <- spriteCreateRenderer(640, 480, 4);
        r <- spriteCreateRect(ren, img, {level = 2, drawWidth = 20, drawHeight = 12, drawRotation = 45.0,
                                         blend = 1, pivotX = 3});
        spriteSetRectEnable(r, false);
        spriteSetRectColor(r, 0.5, 1, 0);
        spriteSetRectAlpha(r, 0.5);
        copy <- spriteCreateRect(ren, img, {["base"] = r, drawX = 10});
        copySize <- spriteGetRectDrawSize(copy);
        copyX <- spriteGetRectDrawX(copy);
        copyBlend <- spriteGetRectBlend(copy);
        copyLevel <- spriteGetRectLevel(copy);
        copyRotation <- spriteGetRectDrawRotation(copy);
        small <- spriteCreateRect(ren, img, {mapWidth = 16, mapHeight = 16});
        smallSize <- spriteGetRectDrawSize(small);
    )");
    EXPECT_EQ(value(L"copySize").getInt(L"width"), 20);
    EXPECT_EQ(value(L"copySize").getInt(L"height"), 12);
    EXPECT_EQ(integer(L"copyX"), 10);
    EXPECT_EQ(integer(L"copyBlend"), 1);
    EXPECT_EQ(integer(L"copyLevel"), 2);
    EXPECT_NEAR(root(vm).getFloat(L"copyRotation"), 45.0f, 1e-4f);
    SpriteRect* original = rectOf(L"r");
    SpriteRect* copy = rectOf(L"copy");
    ASSERT_NE(copy, nullptr);
    // Colour 0.5 and alpha 0.5 both give 0.5 * 255 rounded, 0x80, so the base keeps its tint while
    // every vertex of the copy stays opaque white.
    EXPECT_EQ(original->vertices[0].color, 0x8080FF00u);
    EXPECT_EQ(original->flags & SpriteRect::kEnabled, 0u);
    EXPECT_EQ(copy->flags & SpriteRect::kEnabled, SpriteRect::kEnabled);
    for (const L3D_RENDERER_VERTEX& v : copy->vertices)
        EXPECT_EQ(v.color, 0xFFFFFFFFu);
    EXPECT_EQ(copy->pivotX, 3);
    EXPECT_EQ(value(L"smallSize").getInt(L"width"), 16);
    EXPECT_EQ(value(L"smallSize").getInt(L"height"), 16);
}

// Getters return what setters stored, with the level and map position adjusted on the way. The
// table then checks which rebuild bits each setter raises.
TEST_F(SpriteNativesTest, ValuesReadBackAndSettersMarkRebuilds)
{
    run(vm, LR"(
        img <- spriteCreateDynamicImage(64, 32);
        ren <- spriteCreateRenderer(640, 480, 4);
        r <- spriteCreateRect(ren, img, {level = 3});
        spriteSetRectLevel(r, -3);
        level <- spriteGetRectLevel(r);
        spriteSetRectDrawRotation(r, 90);
        rotation <- spriteGetRectDrawRotation(r);
        spriteSetRectPivotPos(r, 4, 5);
        pivot <- spriteGetRectPivotPos(r);
        spriteSetRectDrawPosSize(r, 1, 2, 3, 4);
        draw <- spriteGetRectDrawPosSize(r);
        spriteSetRectMapPos(r, 6.9, 7);
        map <- spriteGetRectMapPos(r);
    )");
    // Set to -3, the level reads back as 0: levels below range are raised to 0, while a level at
    // or above the renderer's count of 4 is a script error in the next test.
    EXPECT_EQ(integer(L"level"), 0);
    EXPECT_NEAR(root(vm).getFloat(L"rotation"), 90.0f, 1e-4f);
    EXPECT_EQ(value(L"pivot").getInt(L"x"), 4);
    EXPECT_EQ(value(L"pivot").getInt(L"y"), 5);
    EXPECT_EQ(value(L"draw").getInt(L"x"), 1);
    EXPECT_EQ(value(L"draw").getInt(L"height"), 4);
    EXPECT_EQ(value(L"map").getInt(L"x"), 6) << "truncated toward zero";

    SpriteRect* r = rectOf(L"r");
    struct Case {
        const wchar_t* call;
        uint32_t bits;
    };
    const Case cases[] = {
        {L"spriteSetRectDrawX(r, 9);", SpriteRect::kRebuildPositions},
        {L"spriteSetRectDrawReverseX(r, false);", SpriteRect::kRebuildPositions},
        {L"spriteSetRectMapWidth(r, 9);", SpriteRect::kRebuildMap},
        {L"spriteSetRectMapReverseY(r, true);", SpriteRect::kRebuildMap | SpriteRect::kMapReverseY},
        {L"spriteSetRectBlend(r, 2);", 0},
        {L"spriteSetRectEnable(r, false);", 0},
    };
    // Each call starts from a flag word holding only kEnabled, so the bits it adds are compared
    // alone. Setting reverse X to false still asks for a position rebuild, while blend and enable
    // changes ask for none.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.call, c.call + std::wcslen(c.call)));
        r->flags = SpriteRect::kEnabled;
        run(vm, c.call);
        EXPECT_EQ(r->flags & ~uint32_t(SpriteRect::kEnabled), c.bits);
    }
}

// The number in stack(n) is the argument's Squirrel stack slot, where slot 1 holds the call's
// environment, so the first argument is slot 2. A destroyed image fails the same lookup as a
// handle of the wrong kind.
TEST_F(SpriteNativesTest, WrongOrDeadHandlesAndBadLevelsAreScriptErrors)
{
    run(vm, LR"(
        img <- spriteCreateDynamicImage(64, 32);
        gone <- spriteCreateDynamicImage(8, 8);
        spriteDestroyImage(gone);
        font <- spriteCreateFont(16);
        ren <- spriteCreateRenderer(640, 480, 4);
        r <- spriteCreateRect(ren, img, {});
    )");
    struct Case {
        const wchar_t* call;
        const wchar_t* error;
    };
    const Case cases[] = {
        {L"spriteGetRectLevel(img);", L"[] Script Error: get sprite rect from stack(2)"},
        {L"spriteGetImageSize(r);", L"[] Script Error: get sprite image from stack(2)"},
        {L"spriteGetImageSize(gone);", L"[] Script Error: get sprite image from stack(2)"},
        {L"spriteDrawImageText(img, ren, \"a\");", L"[] Script Error: get sprite font from stack(3)"},
        {L"spriteSetRectLevel(r, 4);", L"[] Script Error: sprite level(4) out of range(4)"},
        {L"spriteCreateRect(ren, img, {level = 9});", L"[] Script Error: sprite level(9) out of range(4)"},
        {L"spriteCreateRect(ren, img, {[\"base\"] = img});", L"[] Script Error: get sprite rect(base)"},
        {L"spriteDestroyRect(img);", L"[] Script Error: get sprite rect from stack(2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.call, c.call + std::wcslen(c.call)));
        EXPECT_GAME_ERROR(run(vm, c.call), c.error);
    }
}

// The script makes seven handles: two images, a font, two renderers and two rects, both rects on
// ren. Destroying ren frees it and both its rects, which leaves four. Destroying the freed rect
// again is a silent no-op, and releasing the manager frees every remaining handle and texture.
TEST_F(SpriteNativesTest, DestroyingTheRendererFreesItsRectsAndReleaseFreesTheRest)
{
    const size_t table = system.device.textureTable.GetCount();
    const uint32_t handles = spriteHandleCount();
    run(vm, LR"(
        img <- spriteCreateDynamicImage(64, 32);
        spriteCreateDynamicImage(16, 16);
        spriteCreateFont(12);
        ren <- spriteCreateRenderer(640, 480, 4);
        spriteCreateRenderer(320, 240, 1);
        r <- spriteCreateRect(ren, img, {});
        spriteCreateRect(ren, img, {level = 3});
    )");
    EXPECT_EQ(spriteHandleCount(), handles + 7);
    run(vm, L"spriteDestroyRenderer(ren);");
    EXPECT_EQ(spriteHandleCount(), handles + 4) << "the renderer and its two rects";
    EXPECT_GAME_ERROR(run(vm, L"spriteGetRectLevel(r);"), L"[] Script Error: get sprite rect from stack(2)");
    run(vm, L"spriteDestroyRect(r);");  // gone with its renderer: nothing
    // The handles that survive still hold textures: two more table entries than before the script
    // ran.
    EXPECT_EQ(system.device.textureTable.GetCount(), table + 2);
    manager.release();
    EXPECT_EQ(spriteHandleCount(), handles);
    EXPECT_EQ(system.device.textureTable.GetCount(), table);
    // Reinitialized so that TearDown's release runs on an initialized manager, as it does after
    // every other test.
    manager.init(&system);
}

TEST_F(SpriteNativesTest, DrawnThroughTheManagerFromAScript)
{
    run(vm, LR"(
        img <- spriteCreateDynamicImage(8, 8);
        font <- spriteCreateFont(16);
        size <- spriteDrawImageText(img, font, "");
        ren <- spriteCreateRenderer(320, 240, 2);
        r <- spriteCreateRect(ren, img, {drawX = 10, drawY = 20, drawWidth = 4, drawHeight = 4});
    )");
    // Measuring an empty string gives zero width but still a positive line height.
    EXPECT_EQ(value(L"size").getInt(L"width"), 0);
    EXPECT_GT(value(L"size").getInt(L"height"), 0);
    // Transparent white everywhere: nothing shows.
    frame(D3DCOLOR_XRGB(9, 9, 9));
    std::vector<uint32_t> pixels = readBack();
    // Pixel 21,41 lies inside the rect, because drawX 10 and drawY 20 at two pixels per unit cover
    // columns 20 to 27 and rows 40 to 47.
    EXPECT_TRUE(sameColour(rgbOf(pixels[size_t(41) * width + 21]), Rgb{9, 9, 9}));
    run(vm, L"spriteSetRectBlend(r, 2);");  // one, inverse source alpha: white adds
    frame(D3DCOLOR_XRGB(9, 9, 9));
    pixels = readBack();
    // A 320x240 renderer on a 640x480 screen: every unit is two pixels.
    EXPECT_TRUE(sameColour(rgbOf(pixels[size_t(41) * width + 21]), Rgb{255, 255, 255}));
    // Row 39 and column 19 lie one pixel outside the top and left edges, so the added white must
    // not spill there.
    EXPECT_TRUE(sameColour(rgbOf(pixels[size_t(39) * width + 21]), Rgb{9, 9, 9}));
    EXPECT_TRUE(sameColour(rgbOf(pixels[size_t(41) * width + 19]), Rgb{9, 9, 9}));
}

}  // namespace
}  // namespace qvtest
