/*
 * Drives SpriteRenderer and SpriteRect directly, without scripts, and checks the back buffer. The
 * cases cover where image quadrants land under reversal and rotation, how each blend kind mixes
 * with a known background, tinting, draw order by level, batching into indexed draw calls, and
 * when pending vertex rebuilds are applied. SpriteDrawTest builds rects with the fields a script
 * would set. Most cases release and reinitialize the manager so each one starts with no renderers
 * or images. DrawCounter swaps the device's method table to record the triangle count of each
 * indexed draw, and its destructor restores the table.
 */
#include "app/SpriteRenderer.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "SpriteTestUtil.h"

namespace qvtest {
namespace {

constexpr D3DCOLOR kBackground = D3DCOLOR_XRGB(0, 0, 64);

// Quadrants of the 64x32 test image: top-left red, top-right green,
// bottom-left blue, bottom-right yellow at alpha 128.
constexpr uint32_t kRed = 0xFFFF0000u;
constexpr uint32_t kGreen = 0xFF00FF00u;
constexpr uint32_t kBlue = 0xFF0000FFu;
constexpr uint32_t kHalfYellow = 0x80FFFF00u;

// Mixes an ARGB colour over an opaque background by its alpha, per channel, rounded to the nearest
// integer. For kHalfYellow over kBackground, a = 128/255, so red and green are 255 * a ≈ 128 and
// blue is 64 * (1 - a) ≈ 31.9, which rounds to 32.
Rgb blended(uint32_t argb, D3DCOLOR background)
{
    const float a = float(argb >> 24) / 255.0f;
    auto mix = [&](int shift) {
        return int(std::lround(float(argb >> shift & 0xFF) * a + float(background >> shift & 0xFF) * (1.0f - a)));
    };
    return Rgb{mix(16), mix(8), mix(0)};
}

class SpriteDrawTest : public SpriteTest {
protected:
    SpriteImage* quadrants()
    {
        // Splits the 64x32 image at column 32 and row 16 into the four quadrant colours.
        return filledImage(64, 32, [](int x, int y) {
            if (y < 16)
                return x < 32 ? kRed : kGreen;
            return x < 32 ? kBlue : kHalfYellow;
        });
    }
    // A rect with values as a script would set them.
    SpriteRect* rect(SpriteRenderer* r, SpriteImage* image, int32_t x, int32_t y, int32_t w, int32_t h,
                     int32_t level = 0)
    {
        // The level goes through setLevel rather than a field write because the renderer keeps
        // draw order per level. The map size is set to the whole image for a one-to-one mapping.
        SpriteRect* s = r->createRect(image);
        s->setLevel(level);
        s->drawX = x;
        s->drawY = y;
        s->drawWidth = w;
        s->drawHeight = h;
        s->mapWidth = image->width;
        s->mapHeight = image->height;
        return s;
    }
    // Pixels of the box [x0, x1] x [y0, y1] that differ from the colour by
    // more than 1 per channel.
    int wrongIn(const std::vector<uint32_t>& pixels, int x0, int x1, int y0, int y1, const Rgb& want)
    {
        int wrong = 0;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                wrong += !sameColour(rgbOf(pixels[size_t(y) * size_t(width) + size_t(x)]), want);
        return wrong;
    }
    Rgb at(const std::vector<uint32_t>& pixels, int x, int y) { return rgbOf(pixels[size_t(y) * size_t(width) + x]); }
};

// The 32x32 rect drawn at 100,50 with pivot 16,16 covers columns 84 to 115 and rows 34 to 65,
// because the draw position is where the pivot lands. With draw reverse X the position counts from
// the right edge instead: 640 - 100 - 16 = 524.
TEST_F(SpriteDrawTest, QuadrantsLandOnTheirPixels)
{
    const Rgb red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255};
    const Rgb half = blended(kHalfYellow, kBackground);
    struct Case {
        const char* name;
        bool drawReverseX;
        bool mapReverseY;
        float rotation;
        int left;  // first covered column
        // Colours of the top-left, top-right, bottom-left and bottom-right quarters on screen.
        Rgb quarters[4];
    };
    // Rotation on the rect field is in radians; 1.5707964 is a quarter turn about the pivot, so
    // each quarter moves one place around the square.
    const Case cases[] = {
        {"plain", false, false, 0.0f, 84, {red, green, blue, half}},
        {"draw reverse x moves, does not mirror", true, false, 0.0f, 524, {red, green, blue, half}},
        {"map reverse y swaps upper and lower", false, true, 0.0f, 84, {blue, half, red, green}},
        {"a quarter turn brings the right side to the top", false, false, 1.5707964f, 84,
         {green, half, red, blue}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        manager.release();
        manager.init(&system);
        SpriteRenderer* r = manager.createRenderer(640, 480, 4);
        // A renderer the size of the screen maps one unit to one pixel and stores a half-pixel
        // offset of 0.5.
        EXPECT_FLOAT_EQ(r->halfX, 0.5f);
        SpriteRect* s = rect(r, quadrants(), 100, 50, 32, 32);
        s->pivotX = 16;
        s->pivotY = 16;
        if (c.drawReverseX)
            s->flags |= SpriteRect::kDrawReverseX;
        if (c.mapReverseY)
            s->flags |= SpriteRect::kMapReverseY;
        s->rotation = c.rotation;
        frame(kBackground);
        std::vector<uint32_t> pixels = readBack();
        ASSERT_EQ(width, kScreenWidth);
        const int x0 = c.left, y0 = 34;
        EXPECT_EQ(wrongIn(pixels, x0, x0 + 15, y0, y0 + 15, c.quarters[0]), 0);
        EXPECT_EQ(wrongIn(pixels, x0 + 16, x0 + 31, y0, y0 + 15, c.quarters[1]), 0);
        EXPECT_EQ(wrongIn(pixels, x0, x0 + 15, y0 + 16, y0 + 31, c.quarters[2]), 0);
        EXPECT_EQ(wrongIn(pixels, x0 + 16, x0 + 31, y0 + 16, y0 + 31, c.quarters[3]), 0);
        // The background just outside on every side.
        const Rgb background = rgbOf(kBackground);
        EXPECT_EQ(wrongIn(pixels, x0 - 1, x0 - 1, y0, y0 + 31, background), 0);
        EXPECT_EQ(wrongIn(pixels, x0 + 32, x0 + 32, y0, y0 + 31, background), 0);
        EXPECT_EQ(wrongIn(pixels, x0, x0 + 31, y0 - 1, y0 - 1, background), 0);
        EXPECT_EQ(wrongIn(pixels, x0, x0 + 31, y0 + 32, y0 + 32, background), 0);
    }
}

TEST_F(SpriteDrawTest, BlendKindsOverAKnownBackground)
{
    const D3DCOLOR background = D3DCOLOR_XRGB(40, 80, 120);
    const uint32_t source = 0x80C86432u;  // alpha 128; 200, 100, 50
    const float a = 128.0f / 255.0f;
    const float s[3] = {200, 100, 50};
    const float d[3] = {40, 80, 120};
    auto expect = [](float r, float g, float b) {
        auto c = [](float v) { return int(std::lround(v > 255.0f ? 255.0f : v)); };
        return Rgb{c(r), c(g), c(b)};
    };
    struct Case {
        uint32_t kind;
        Rgb want;
    };
    // Expected colour for each blend kind: 0 mixes by source alpha, 1 adds the alpha-weighted
    // source, 2 adds the unweighted source to the background weighted by 1 - a, and 3 multiplies
    // the two colours. Sums above 255 are clamped before rounding. For red under kind 1, 200 *
    // 0.502 + 40 = 140.4, which rounds to 140; under kind 2, 200 + 40 * 0.498 ≈ 219.9, which
    // rounds to 220.
    const Case cases[] = {
        {0, expect(s[0] * a + d[0] * (1 - a), s[1] * a + d[1] * (1 - a), s[2] * a + d[2] * (1 - a))},
        {1, expect(s[0] * a + d[0], s[1] * a + d[1], s[2] * a + d[2])},
        {2, expect(s[0] + d[0] * (1 - a), s[1] + d[1] * (1 - a), s[2] + d[2] * (1 - a))},
        {3, expect(s[0] * d[0] / 255, s[1] * d[1] / 255, s[2] * d[2] / 255)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        manager.release();
        manager.init(&system);
        SpriteRenderer* r = manager.createRenderer(640, 480, 1);
        rect(r, solidImage(source), 10, 10, 8, 8)->blend = c.kind;
        frame(background);
        std::vector<uint32_t> pixels = readBack();
        EXPECT_EQ(wrongIn(pixels, 10, 17, 10, 17, c.want), 0)
            << "got " << at(pixels, 12, 12).r << "," << at(pixels, 12, 12).g << "," << at(pixels, 12, 12).b;
    }
    // A texel of alpha 0 is not drawn under kinds 0 and 1 (alpha test).
    for (uint32_t kind : {0u, 1u}) {
        SCOPED_TRACE(kind);
        manager.release();
        manager.init(&system);
        SpriteRenderer* r = manager.createRenderer(640, 480, 1);
        rect(r, solidImage(0x00FFFFFFu), 10, 10, 8, 8)->blend = kind;
        frame(background);
        EXPECT_EQ(wrongIn(readBack(), 10, 17, 10, 17, rgbOf(background)), 0);
    }
}

TEST_F(SpriteDrawTest, ColourAndAlphaTint)
{
    const D3DCOLOR black = D3DCOLOR_XRGB(0, 0, 0);
    SpriteRenderer* r = manager.createRenderer(640, 480, 1);
    SpriteRect* s = rect(r, solidImage(0xFFFFFFFFu), 0, 0, 8, 8);
    // 0.5 * 255 rounds to 0x80, so the vertex colour is 0xFF80FF00 and an opaque white texel shows
    // as 128,255,0 over black.
    s->setColor(0.5f, 1.0f, 0.0f);
    EXPECT_EQ(s->vertices[0].color, 0xFF80FF00u);
    frame(black);
    EXPECT_EQ(wrongIn(readBack(), 0, 7, 0, 7, Rgb{128, 255, 0}), 0);
    s->setColor(1.0f, 1.0f, 1.0f);
    // White at half alpha over black reads about 128 in every channel.
    s->setAlpha(0.5f);
    for (const L3D_RENDERER_VERTEX& v : s->vertices)
        EXPECT_EQ(v.color, 0x80FFFFFFu);
    frame(black);
    EXPECT_EQ(wrongIn(readBack(), 0, 7, 0, 7, Rgb{128, 128, 128}), 0);
    // Out of range values are clamped.
    s->setColor(-1.0f, 2.0f, 0.5f);
    // Each channel is clamped into 0 to 1 before scaling, so -1 becomes 0x00 and 2 becomes 0xFF,
    // while alpha keeps the 0x80 set above; the last vertex shows that all four were updated.
    EXPECT_EQ(s->vertices[3].color, 0x8000FF80u);
}

// All four creation orders must give the same picture, and firstLevel must name the lowest level
// in use, 2.
TEST_F(SpriteDrawTest, HigherLevelsDrawLaterWhateverTheOrderOfCreation)
{
    const uint32_t colours[3] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu};
    const int32_t levels[3] = {5, 2, 9};
    const int orders[][3] = {{0, 1, 2}, {2, 1, 0}, {1, 2, 0}, {2, 0, 1}};
    for (const auto& order : orders) {
        SCOPED_TRACE(testing::Message() << order[0] << order[1] << order[2]);
        manager.release();
        manager.init(&system);
        SpriteRenderer* r = manager.createRenderer(640, 480, 10);
        for (int k : order)
            rect(r, solidImage(colours[k]), 20 + 3 * k, 20, 8, 8, levels[k]);
        EXPECT_EQ(r->firstLevel, 2);
        frame(kBackground);
        std::vector<uint32_t> pixels = readBack();
        // Columns 20-27 level 5, 23-30 level 2, 26-33 level 9.
        EXPECT_TRUE(sameColour(at(pixels, 24, 22), Rgb{255, 0, 0})) << "level 5 over level 2";
        EXPECT_TRUE(sameColour(at(pixels, 26, 22), Rgb{0, 0, 255})) << "level 9 over levels 2 and 5";
        EXPECT_TRUE(sameColour(at(pixels, 29, 22), Rgb{0, 0, 255})) << "level 9 over level 2";
    }
    // Setting a rect's own level again puts it at the end of that level.
    manager.release();
    manager.init(&system);
    SpriteRenderer* r = manager.createRenderer(640, 480, 10);
    // Column 5 lies in both rects at level 3, and the green rect, created later, starts on top.
    SpriteRect* first = rect(r, solidImage(0xFFFF0000u), 0, 0, 8, 8, 3);
    rect(r, solidImage(0xFF00FF00u), 4, 0, 8, 8, 3);
    frame(kBackground);
    EXPECT_TRUE(sameColour(at(readBack(), 5, 2), Rgb{0, 255, 0}));
    first->setLevel(3);
    frame(kBackground);
    EXPECT_TRUE(sameColour(at(readBack(), 5, 2), Rgb{255, 0, 0}));
    // Emptied levels leave the chain.
    first->setLevel(7);
    // Level 3 still holds the green rect, so the chain runs from 3 to 7, linked both ways through
    // next and previous.
    EXPECT_EQ(r->firstLevel, 3);
    EXPECT_EQ(r->levels[3].next, 7);
    EXPECT_EQ(r->levels[7].previous, 3);
}

// Counts the device's indexed draws from memory while it is installed: the
// device object's table is swapped for a copy whose entry for
// DrawIndexedPrimitiveUP counts and passes the call on; every other call goes
// straight through.
class DrawCounter {
public:
    static constexpr size_t kEntries = 119;  // IDirect3DDevice9 with IUnknown
    static constexpr size_t kDrawIndexedUp = 84;

    // Copies the device's current method table into table_, points the counted entry at
    // drawIndexedUp and installs the copy as the object's table. active_ lets the static hook find
    // this instance, so only one counter can be live at a time.
    explicit DrawCounter(IDirect3DDevice9* device) : device_(device)
    {
        original_ = *reinterpret_cast<void***>(device_);
        std::memcpy(table_, original_, sizeof table_);
        table_[kDrawIndexedUp] = reinterpret_cast<void*>(&DrawCounter::drawIndexedUp);
        *reinterpret_cast<void***>(device_) = table_;
        active_ = this;
    }
    // Puts the original table back. Each test scopes its counter to a block so the device is
    // restored before the back buffer is read.
    ~DrawCounter()
    {
        *reinterpret_cast<void***>(device_) = original_;
        active_ = nullptr;
    }

    std::vector<UINT> triangles;  // per call

private:
    using Draw = HRESULT(STDMETHODCALLTYPE*)(IDirect3DDevice9*, D3DPRIMITIVETYPE, UINT, UINT, UINT, const void*,
                                             D3DFORMAT, const void*, UINT);
    // Records the triangle count, then calls the saved original entry with the same arguments so
    // drawing still happens.
    static HRESULT STDMETHODCALLTYPE drawIndexedUp(IDirect3DDevice9* self, D3DPRIMITIVETYPE type, UINT minIndex,
                                                   UINT vertices, UINT count, const void* indices,
                                                   D3DFORMAT format, const void* data, UINT stride)
    {
        active_->triangles.push_back(count);
        return reinterpret_cast<Draw>(active_->original_[kDrawIndexedUp])(self, type, minIndex, vertices, count,
                                                                          indices, format, data, stride);
    }

    IDirect3DDevice9* device_;
    void** original_;
    void* table_[kEntries];
    static DrawCounter* active_;
};
DrawCounter* DrawCounter::active_ = nullptr;

// Each rect is two triangles. Forty rects with one image and one blend kind fill a first call of
// 62 triangles, so a batch ends at 31 rects, and a second call of 18 draws the rest.
TEST_F(SpriteDrawTest, FortyRectsOfOneImageGoInTwoDrawCalls)
{
    SpriteRenderer* r = manager.createRenderer(640, 480, 1);
    SpriteImage* image = solidImage(0xFFFF8000u);
    for (int k = 0; k < 40; ++k)
        rect(r, image, 10 * k, 100, 8, 8);
    std::vector<UINT> triangles;
    {
        DrawCounter counter(system.device.device);
        frame(kBackground);
        triangles = counter.triangles;
    }
    EXPECT_EQ(triangles, (std::vector<UINT>{62, 18})) << "31 rects, then 9";
    std::vector<uint32_t> pixels = readBack();
    for (int k = 0; k < 40; ++k)
        EXPECT_EQ(wrongIn(pixels, 10 * k, 10 * k + 7, 100, 107, Rgb{255, 128, 0}), 0) << k;

    // Another image or blend kind starts a new batch.
    r->createRect(solidImage(0xFFFFFFFFu));
    {
        DrawCounter counter(system.device.device);
        frame(kBackground);
        // The rect with a different image adds a third call of 2 triangles after the two batches.
        EXPECT_EQ(counter.triangles, (std::vector<UINT>{62, 18, 2}));
    }
}

// While disabled, the rect is neither drawn nor brought up to date: its pending bits survive the
// frame. The first frame after it is enabled again applies the stored changes.
TEST_F(SpriteDrawTest, ADisabledRectKeepsItsPendingRebuilds)
{
    SpriteRenderer* r = manager.createRenderer(640, 480, 1);
    SpriteRect* s = rect(r, solidImage(0xFF00FF00u), 0, 0, 8, 8);
    frame(kBackground);
    EXPECT_EQ(s->flags & (SpriteRect::kRebuildPositions | SpriteRect::kRebuildMap), 0u);
    s->flags &= ~uint32_t(SpriteRect::kEnabled);
    s->drawX = 200;
    s->mapWidth = 4;
    s->flags |= SpriteRect::kRebuildPositions | SpriteRect::kRebuildMap;
    frame(kBackground);
    EXPECT_EQ(s->flags & 0x60u, 0x60u);
    // Vertex 0 still sits at the old drawX 0 less the half-pixel offset.
    EXPECT_NEAR(s->vertices[0].x, -0.5f, 1e-6f) << "positions were rebuilt while disabled";
    std::vector<uint32_t> pixels = readBack();
    EXPECT_EQ(wrongIn(pixels, 0, 7, 0, 7, rgbOf(kBackground)), 0);
    EXPECT_EQ(wrongIn(pixels, 200, 207, 0, 7, rgbOf(kBackground)), 0);
    s->flags |= SpriteRect::kEnabled;
    frame(kBackground);
    EXPECT_EQ(s->flags & 0x60u, 0u);
    // drawX 200 less the half-pixel offset gives 199.5, and mapWidth 4 over the 8-texel image
    // gives u = 0.5.
    EXPECT_NEAR(s->vertices[0].x, 199.5f, 1e-6f);
    EXPECT_NEAR(s->vertices[2].u, 0.5f, 1e-6f);
    EXPECT_EQ(wrongIn(readBack(), 200, 207, 0, 7, Rgb{0, 255, 0}), 0);
}

// u and v are the map sizes divided by the image size: 64/128 = 0.5 and 32/128 = 0.25. Reversing Y
// takes effect only with kRebuildMap raised, and it swaps the top and bottom v values.
TEST_F(SpriteDrawTest, MapCoordinatesFollowTheLogicalSize)
{
    SpriteRenderer* r = manager.createRenderer(640, 480, 1);
    SpriteImage* image = manager.createDynamicImage(128, 128);
    SpriteRect* s = rect(r, image, 0, 0, 64, 32);
    s->mapWidth = 64;
    s->mapHeight = 32;
    frame(kBackground);
    EXPECT_FLOAT_EQ(s->vertices[0].u, 0.0f);
    EXPECT_FLOAT_EQ(s->vertices[3].u, 0.5f);
    EXPECT_FLOAT_EQ(s->vertices[0].v, 0.0f);
    EXPECT_FLOAT_EQ(s->vertices[3].v, 0.25f);
    s->flags |= SpriteRect::kMapReverseY | SpriteRect::kRebuildMap;
    frame(kBackground);
    EXPECT_FLOAT_EQ(s->vertices[0].v, 0.25f) << "top";
    EXPECT_FLOAT_EQ(s->vertices[1].v, 0.0f) << "bottom";
}

}  // namespace
}  // namespace qvtest
