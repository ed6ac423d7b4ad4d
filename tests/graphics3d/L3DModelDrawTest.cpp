#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/lfm.h"
#include "graphics3d/L3DObjectData.h"
#include "graphics3d/L3DObjectInstance.h"
#include "graphics3d/L3DPartInstance.h"
#include "graphics3d/L3DRenderer.h"
#include "tests/graphics3d/G3DTestUtil.h"
#include "tests/graphics3d/L3DDeviceFixture.h"
#include "tests/support/BitmapFile.h"
#include "tests/support/MemoryPack.h"
#include "tests/support/MemorySource.h"
#include "tests/support/ObjectFile.h"
#include "tests/support/ReadFile.h"

namespace {

using g3dtest::Identity;
using qvtest::Bytes;
using zolt::DRef;

// The scene: objects/drawbox.json is a box of 12 x 12 x 6 around the origin
// whose lower half follows bone "low" and upper half bone "up" (the middle
// row half each), with a green opaque material outlined in yellow, and a
// translucent quad ("glass", half alpha) at z = -5 on bone "up"; its
// animation "bend" moves "up" by 6 along x. objects/drawplain.json is a 4 x 4
// quad on the default shading; objects/drawpane.json a translucent 8 x 8
// quad at its origin.
constexpr DWORD kClear = 0x000080;
constexpr DWORD kGreen = 0x00FF00;
constexpr DWORD kYellow = 0xFFFF00;
constexpr int kWidth = 128, kHeight = 96;

Bytes Fixture(const std::string& stem)
{
    return qvtest::readFile(std::string("Z:" QV_BINARY_DIR "/fixtures/graphics3d/") + stem + "_v13.vqo");
}

Bytes EffectFile(const char* stem)
{
    return qvtest::readFile(std::string("Z:" QV_BINARY_DIR "/fixtures/graphics3d/effects/") + stem + ".dat");
}

// Textures by name from pack 0; an instance whose callback carries a user
// number n asks for the name followed by n.
void LookUp(DRef<L3DTexture>& result, L3DObjectInstance* instance, const char* name, uint32_t mip)
{
    std::string wanted = name;
    if (instance->texCallback.user != 0)
        wanted += std::to_string(instance->texCallback.user);
    result = instance->renderer->GetTexture(0, wanted.c_str(), mip != 0);
}

int Channel(DWORD colour, int shift)
{
    return int(colour >> shift & 0xFF);
}

// Within `tolerance` on every channel.
::testing::AssertionResult Near(DWORD got, DWORD expected, int tolerance = 2)
{
    for (int shift : {0, 8, 16})
        if (std::abs(Channel(got, shift) - Channel(expected, shift)) > tolerance)
            return ::testing::AssertionFailure() << std::hex << "got 0x" << got << ", expected 0x" << expected;
    return ::testing::AssertionSuccess();
}

DWORD Mix(DWORD top, DWORD under, float alpha)
{
    DWORD out = 0;
    for (int shift : {0, 8, 16})
        out |= DWORD(std::lround(Channel(top, shift) * alpha + Channel(under, shift) * (1 - alpha))) << shift;
    return out;
}

class ModelDraw : public devtest::DeviceTest
{
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        pack_.Create(1);
        lfmRegistOverride(DRef<LFmOverride>(pack_));
        lfmRegistPack("");
        const Bytes white = qvtest::SolidBitmapFile(4, 4, 0xFFFFFF);
        for (const char* name : {"white", "white1", "white2", "glass"})
            pack_->files[std::string(name) + ".bmp"] = white;
        pack_->files["glass1.bmp"] = qvtest::SolidBitmapFile(4, 4, 0xFF0000);
        pack_->files["glass2.bmp"] = qvtest::SolidBitmapFile(4, 4, 0x0000FF);
        window_.Resize(kWidth, kHeight);
        CreateWindowed();
        CreateRenderer(renderer_);
        // The camera 20 in front of the origin, about 2.8 pixels a unit at
        // depth 17.
        LMat view = Identity();
        view.m[3][2] = 20;
        projection_ = {};
        projection_.m[0][0] = kXScale;
        projection_.m[1][1] = kYScale;
        projection_.m[2][2] = 100.0f / 99;
        projection_.m[2][3] = 1;
        projection_.m[3][2] = -100.0f / 99;
        renderer_.SetViewProjection(view, projection_);
        renderer_.lightDirection[0] = 0;
        renderer_.lightDirection[1] = 0;
        renderer_.lightDirection[2] = 1;
    }

    void TearDown() override
    {
        renderer_.Release();
        DeviceTest::TearDown();
        lfmReleasePacks();
    }

    DRef<L3DObjectData> Load(const std::string& stem)
    {
        zolt::DFile file;
        qvtest::OpenMemory(file, Fixture(stem), "model.vqo");
        DRef<L3DObjectData> data;
        data.Create(1);
        data->Load(file);
        return data;
    }

    // An instance at (x, y, z), bent or at rest, posed once.
    DRef<L3DObjectInstance> Make(const DRef<L3DObjectData>& data, float x, float y, float z, bool bend,
                                 uintptr_t user = 0)
    {
        L3D_OBJINST_TEXCALLBACK callback = {user, LookUp, nullptr};
        DRef<L3DObjectInstance> instance = renderer_.CreateObjectInstance(data, callback);
        L3D_MOTIONSOURCE& p = instance->placement;
        p.position = p.prevPosition = {x, y, z};
        p.rotation = p.prevRotation = {0, 0, 0, 1};
        p.scale = p.prevScale = {1, 1, 1};
        if (bend)
            instance->SetAnim(instance->CreateAnim("bend"), 1);
        instance->ForwardAnimFrame();
        return instance;
    }

    static DRef<L3DPartInstance> FirstPart(L3DObjectInstance& instance)
    {
        return instance.partInstances.Get(instance.partInstances.GetFirst());
    }

    template <class Draws>
    void Frame(Draws draws)
    {
        IDirect3DDevice9* d = device_.device;
        d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kClear, 1.0f, 0);
        d->BeginScene();
        draws();
        d->EndScene();
    }

    void Draw(const DRef<L3DObjectInstance>& instance, const float second[4] = nullptr)
    {
        static const float kNone[4] = {0, 0, 0, 0};
        renderer_.DrawObjectInstance(kNone, second ? second : kNone, instance);
    }

    void DrawZSD()
    {
        Frame([&] { renderer_.DrawZSD(); });
    }

    // A frame without clearing first (to add the depth-sorted drawing).
    void More(void (L3DRenderer::*step)())
    {
        device_.device->BeginScene();
        (renderer_.*step)();
        device_.device->EndScene();
    }

    // The pixel that shows the world point (x, y, z).
    DWORD At(float x, float y, float z)
    {
        const float depth = z + 20;
        const float sx = kWidth / 2.0f * (1 + kXScale * x / depth);
        const float sy = kHeight / 2.0f * (1 - kYScale * y / depth);
        return Pixel(int(std::floor(sx)), int(std::floor(sy)));
    }

    // Every fourth pixel of the screen.
    std::vector<DWORD> Grid()
    {
        std::vector<DWORD> grid;
        for (int y = 0; y < kHeight; y += 4)
            for (int x = 0; x < kWidth; x += 4)
                grid.push_back(Pixel(x, y));
        return grid;
    }

    static constexpr float kXScale = 0.75f, kYScale = 1.0f;
    DRef<qvtest::MemoryPack> pack_;
    L3DRenderer renderer_;
    LMat projection_;
};

// --- opaque materials and outlines ----------------------------------------------------

TEST_F(ModelDraw, TheBoxDrawsWhereThePosedBonesPutItWithItsOutline)
{
    DRef<L3DObjectData> data = Load("drawbox");
    DRef<L3DObjectInstance> box = Make(data, 0, 0, 0, true);
    Frame([&] { Draw(box); });
    struct Case
    {
        const char* name;
        float x, y, z;
        DWORD colour;
    };
    const Case cases[] = {
        {"upper front, moved right by the bend", 9, 4, -3, kGreen},
        {"upper front where it was at rest", -4.5f, 4, -3, kClear},
        {"lower front, the bottom bone at rest", -4, -5, -3, kGreen},
        {"just below the bottom edge: the outline", 0, -6.6f, -3, kYellow},
        {"further below", 0, -9, -3, kClear},
        {"the glass waits for the depth-sorted drawing", 6, 3, -5, kGreen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(Near(At(c.x, c.y, c.z), c.colour));
    }
    EXPECT_EQ(renderer_.zsdGroupCount, 1u);

    More(&L3DRenderer::DrawZSD);
    EXPECT_TRUE(Near(At(6, 3, -5), Mix(0xFFFFFF, kGreen, 0.5f)));
    EXPECT_TRUE(Near(At(8, -0.5f, -3), kGreen)) << "beside the glass";
    EXPECT_EQ(renderer_.zsdGroupCount, 0u);
}

TEST_F(ModelDraw, SoftwareProcessingDrawsTheSameFrameFromMemory)
{
    DRef<L3DObjectData> data = Load("drawbox");
    DRef<L3DObjectInstance> box = Make(data, 0, 0, 0, true);
    ASSERT_TRUE(device_.capsFlags & L3DDevice::kCapsVertexShader) << "needs mixed vertex processing";
    ASSERT_FALSE(FirstPart(*box)->mats[0].vertexBuffer.IsEmpty());

    Frame([&] { Draw(box); });
    EXPECT_NE(device_.boundStream, nullptr) << "the hardware frame draws from the buffers";
    More(&L3DRenderer::DrawZSD);
    const std::vector<DWORD> hardware = Grid();

    // Every draw now needs more registers than the device has.
    device_.caps.MaxVertexShaderConst = 4;
    Frame([&] {
        Draw(box);
        EXPECT_TRUE(device_.softwareProcessing);
        EXPECT_EQ(device_.boundStream, nullptr);
        EXPECT_EQ(device_.boundIndices, nullptr);
        IDirect3DVertexBuffer9* stream = nullptr;
        UINT offset = 0, stride = 0;
        device_.device->GetStreamSource(0, &stream, &offset, &stride);
        EXPECT_EQ(stream, nullptr);
        if (stream)
            stream->Release();
    });
    More(&L3DRenderer::DrawZSD);
    const std::vector<DWORD> software = Grid();
    ASSERT_EQ(hardware.size(), software.size());
    int different = 0;
    for (size_t i = 0; i < hardware.size(); ++i)
        if (!Near(software[i], hardware[i]))
            ++different;
    EXPECT_EQ(different, 0);
    EXPECT_TRUE(Near(At(8, -0.5f, -3), kGreen));
}

TEST_F(ModelDraw, AHiddenPartDrawsAndRegistersNothing)
{
    DRef<L3DObjectData> data = Load("drawbox");
    DRef<L3DObjectInstance> box = Make(data, 0, 0, 0, true);
    FirstPart(*box)->node.keyFlags |= L3D_ANIMINST_KEY::kHide;
    Frame([&] { Draw(box); });
    EXPECT_EQ(renderer_.zsdGroupCount, 0u);
    EXPECT_EQ(renderer_.alphaShaderUsed, 0u);
    More(&L3DRenderer::DrawZSD);
    for (DWORD pixel : Grid())
        ASSERT_EQ(pixel, kClear);
}

TEST_F(ModelDraw, DefaultShadingTakesTheColoursOfEachCall)
{
    DRef<L3DObjectData> data = Load("drawplain");
    DRef<L3DObjectInstance> left = Make(data, -8, 0, 0, false);
    DRef<L3DObjectInstance> right = Make(data, 8, 0, 0, false);
    const float red[4] = {1, 0, 0, 1}, blue[4] = {0, 0, 1, 1};
    Frame([&] {
        Draw(left, red);
        Draw(right, blue);
    });
    EXPECT_TRUE(Near(At(-8, 0, 0), 0xFF0000));
    EXPECT_TRUE(Near(At(8, 0, 0), 0x0000FF));
    EXPECT_EQ(renderer_.defaultShaderOpt.color0[2], 1.0f);
}

// The outline pass follows the passes' register rule: the device skins only
// when the whole bone palette fits; otherwise the vertices are processed in
// software. The ring is drawn either way.
TEST_F(ModelDraw, TheOutlineSkinsOnTheDeviceOnlyWhenItsPaletteFits)
{
    DRef<L3DObjectData> data = Load("drawbox");
    DRef<L3DObjectInstance> box = Make(data, 0, 0, 0, true);
    L3D_PARTINST_MAT& material = FirstPart(*box)->mats[0];
    ASSERT_EQ(material.maxBlend, 2u);
    ASSERT_EQ(material.runtimeMat->paletteCount, 2u);
    ASSERT_TRUE(device_.capsFlags & L3DDevice::kCapsVertexShader) << "needs mixed vertex processing";
    // "edge" reads its palette from c7: entry 0 and two bones end at c15.
    struct Case
    {
        const char* name;
        DWORD registers;
        bool software;
    };
    const Case cases[] = {
        {"the palette fits exactly", 16, false},
        {"one register short, although the variant fits", 15, true},
        {"plenty", 256, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device_.caps.MaxVertexShaderConst = c.registers;
        renderer_._SetEdgePass(*FirstPart(*box), material);
        EXPECT_EQ(bool(device_.device->GetSoftwareVertexProcessing()), c.software);
        Frame([&] { Draw(box); });
        EXPECT_TRUE(Near(At(0, -6.6f, -3), kYellow));
        EXPECT_TRUE(Near(At(9, 4, -3), kGreen));
        More(&L3DRenderer::DrawZSD);
    }
}

// --- translucent materials ----------------------------------------------------------------

TEST_F(ModelDraw, TranslucentEntriesGrowByBlocksAndAllReturn)
{
    DRef<L3DObjectData> data = Load("drawbox");
    DRef<L3DObjectInstance> box = Make(data, 0, 0, 0, false);
    Frame([&] {
        for (int i = 0; i < 128; ++i)
            Draw(box);
        EXPECT_EQ(renderer_.alphaShaderCount, 128u);
        EXPECT_EQ(renderer_.alphaShaderBlocks.GetCount(), 1u);
        Draw(box);
    });
    EXPECT_EQ(renderer_.alphaShaderCount, 256u);
    EXPECT_EQ(renderer_.alphaShaderBlocks.GetCount(), 2u);
    EXPECT_EQ(renderer_.alphaShaderUsed, 129u);
    More(&L3DRenderer::DrawZSD);
    EXPECT_EQ(renderer_.alphaShaderUsed, 0u);
    EXPECT_EQ(renderer_.alphaShaderCount, 256u);
    // The next frame takes entries from the front again without growing.
    Frame([&] { Draw(box); });
    EXPECT_EQ(renderer_.alphaShaderUsed, 1u);
    EXPECT_EQ(renderer_.alphaShaderCount, 256u);
    More(&L3DRenderer::DrawZSD);
}

TEST_F(ModelDraw, ATranslucentMaterialMustBeATriangleList)
{
    DRef<L3DObjectData> data = Load("drawbox");
    DRef<L3DObjectInstance> box = Make(data, 0, 0, 0, false);
    FirstPart(*box)->mats[1].runtimeMat->primitiveType = D3DPT_TRIANGLESTRIP;
    EXPECT_EQ(Fatal([&] { Frame([&] { Draw(box); }); }),
              "[L3DRenderer::_DrawAnimMotionInstance] alphaはこの形式に対応していない");
    renderer_.DrawZSD();
}

// Drawn later, a translucent material still shows its own part's pose.
TEST_F(ModelDraw, DeferredTranslucentMaterialsKeepTheirOwnPose)
{
    DRef<L3DObjectData> data = Load("drawbox");
    DRef<L3DObjectInstance> bent = Make(data, -12, 0, 0, true);
    DRef<L3DObjectInstance> still = Make(data, 12, 0, 0, false);
    const DWORD glass = Mix(0xFFFFFF, kGreen, 0.5f);
    struct Case
    {
        const char* name;
        float x;
        DWORD colour;
    };
    const Case cases[] = {
        {"the bent box's glass, moved by its bend", -6, glass},
        {"where the bent box's glass would be at rest", -10, kGreen},
        {"the resting box's glass", 12, glass},
    };
    for (bool bentFirst : {true, false}) {
        SCOPED_TRACE(bentFirst ? "bent box drawn first" : "resting box drawn first");
        Frame([&] {
            Draw(bentFirst ? bent : still);
            Draw(bentFirst ? still : bent);
        });
        More(&L3DRenderer::DrawZSD);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_TRUE(Near(At(c.x, 3, -5), c.colour));
        }
    }
}

// Translucent models away from the origin sort by their own depth: the far
// one is drawn first whatever the order of the calls.
TEST_F(ModelDraw, TranslucentModelsBlendFarUnderNear)
{
    DRef<L3DObjectData> data = Load("drawpane");
    DRef<L3DObjectInstance> nearPane = Make(data, 0, 0, 0, false, 1);  // red
    DRef<L3DObjectInstance> farPane = Make(data, 0, 0, 10, false, 2);  // blue
    const DWORD expected = Mix(0xFF0000, Mix(0x0000FF, kClear, 0.5f), 0.5f);
    for (bool nearFirst : {true, false}) {
        SCOPED_TRACE(nearFirst ? "near drawn first" : "far drawn first");
        Frame([&] {
            Draw(nearFirst ? nearPane : farPane);
            Draw(nearFirst ? farPane : nearPane);
        });
        More(&L3DRenderer::DrawZSD);
        EXPECT_TRUE(Near(At(0, 0, 0), expected));
    }
}

// --- a whole frame ------------------------------------------------------------------------

// The bent box, its glass and a live effect following its upper bone, drawn
// as the game draws a view; both float builds run this.
TEST_F(ModelDraw, AWholeFrameWithALiveEffect)
{
    // effects/drawdef.json: image 0 is the whole page in blend mode 0; root
    // 8 of effects/drawdata.json shows it as a flat quad and follows.
    pack_->files["effect/drawdef0.bmp"] = qvtest::SolidBitmapFile(4, 4, 0xFF00FF);
    pack_->files["effect/drawdef0_a.bmp"] = qvtest::SolidBitmapFile(4, 4, 0x008000);
    pack_->files["effect/drawdef.dat"] = EffectFile("drawdef");
    pack_->files["effect/drawdata.dat"] = EffectFile("drawdata");
    L3DEffectManager& effects = *renderer_.effectManager;
    effects.SetProp(0, "effect/drawdef");
    L3D_EFFECT_DATA* set = effects.LoadData(renderer_.names.AddNnid("draw"), 0, "effect/drawdata");

    DRef<L3DObjectData> data = Load("drawbox");
    DRef<L3DObjectInstance> box = Make(data, 0, 0, 0, true);
    const L3D_MOTIONSOURCE* upper = box->_GetMotionSource("body", "up");
    ASSERT_NE(upper, nullptr);
    // Left of the bone by 4, below by 1, in front by 8; 4 units wide.
    const float position[3] = {-4, -1, -8}, scale[3] = {4, 4, 4};
    effects.Play(set, 8, 0, -1, position, LQuat{0, 0, 0, 1}, scale, box.Get(), upper, nullptr, nullptr);
    box->ForwardAnimFrame();
    effects.Task();
    ASSERT_NE(effects.firstRoot, nullptr);
    const LMat& placed = effects.firstRoot->rootPart.worldMatrix;
    const float ex = placed.m[3][0], ey = placed.m[3][1], ez = placed.m[3][2];
    EXPECT_NEAR(ex, 2, 1e-4f) << "the effect follows the bent bone";

    Frame([&] {
        Draw(box);
        effects.Draw();
        renderer_.DrawZSD();
    });
    struct Case
    {
        const char* name;
        float x, y, z;
        DWORD colour;
    };
    const Case cases[] = {
        {"the bent box beside the glass", 8, -0.5f, -3, kGreen},
        {"where the box was at rest", -4.5f, 4, -3, kClear},
        {"the outline", 0, -6.6f, -3, kYellow},
        {"the glass over the box", 6, 3, -5, Mix(0xFFFFFF, kGreen, 0.5f)},
        {"the effect over the box", ex, ey, ez, Mix(0xFF00FF, kGreen, 128 / 255.0f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(Near(At(c.x, c.y, c.z), c.colour));
    }
}

}  // namespace
