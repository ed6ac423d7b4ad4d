/*
 * Tests how the renderer sets up a shader pass for one part material, and how the processor skins
 * vertices. A material first gets a shader option, picked by part and material name, plus textures
 * from the object's texture callback. The pass then chooses a vertex shader by option type and
 * blend count and writes render states, sampler states and vertex shader constants, which the
 * tests read back from the device. `Model` hand-builds the part instance, runtime material and
 * record the pass reads. `ShaderPass` owns the renderer and points `g_lookups` at its own record,
 * and each test calls `CreateRenderer` before anything else. `SkinnedPixels` draws two triangles
 * and checks that the pixels land where `ProcessVertexPoses` and the projection predict, both when
 * the device skins and when the processor does.
 */
#include "graphics3d/L3DShaderPass.h"

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <d3dx9.h>

#include <gtest/gtest.h>

#include "graphics3d/L3DObjectInstance.h"
#include "graphics3d/L3DPartInstance.h"
#include "graphics3d/L3DRenderer.h"
#include "tests/graphics3d/G3DTestUtil.h"
#include "tests/graphics3d/L3DDeviceFixture.h"
#include "tests/support/MemorySource.h"

namespace {

using g3dtest::Identity;
using g3dtest::Translation;
using zolt::DRef;

// Keeps null apart from empty text: null gives a null pointer with length 0, and "" gives a real
// pointer with length 0. The option-matching cases depend on that difference.
L3D_NAMEREF Name(const char* text)
{
    return {text, text ? uint32_t(std::strlen(text)) : 0};
}

// Copies the 16 floats byte for byte, so `LMat` has to share the row-major 4x4 float layout of
// `D3DXMATRIX`.
LMat FromD3DX(const D3DXMATRIX& d)
{
    LMat m;
    std::memcpy(&m, &d, sizeof m);
    return m;
}

// Rotation about z by `zDegrees` after one about x by `xDegrees`, then a move.
LMat Pose(float zDegrees, float xDegrees, float x, float y, float z)
{
    D3DXMATRIX rx, rz, t, m;
    D3DXMatrixRotationX(&rx, D3DXToRadian(xDegrees));
    D3DXMatrixRotationZ(&rz, D3DXToRadian(zDegrees));
    D3DXMatrixTranslation(&t, x, y, z);
    // D3DX multiplies row vectors, so in rx * rz * t the x rotation acts first and the move acts
    // last.
    D3DXMatrixMultiply(&m, &rx, &rz);
    D3DXMatrixMultiply(&m, &m, &t);
    return FromD3DX(m);
}

// Returns the copy with m[r][c] = m[c][r], so a move kept in row 3 ends up in column 3.
LMat Transposed(const LMat& m)
{
    LMat t;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            t.m[r][c] = m.m[c][r];
    return t;
}

// What the texture callback was asked, and the textures it hands out by name.
struct TextureLookups
{
    // Each (name, mip) request, kept in call order so tests can compare the whole sequence.
    std::vector<std::pair<std::string, uint32_t>> asked;
    // Textures the callback may hand out, matched by exact name.
    std::vector<std::pair<std::string, DRef<L3DTexture>>> textures;
};

// Global because the callback is a plain function with no context argument. `SetUp` sets it and
// `TearDown` clears it, and `LookUp` dereferences it unchecked, so the callback must run only
// inside a test.
TextureLookups* g_lookups = nullptr;

// Logs every request first, then hands out the last texture whose name matches. If no name
// matches, `result` is left as the caller passed it.
void LookUp(DRef<L3DTexture>& result, L3DObjectInstance*, const char* name, uint32_t mip)
{
    g_lookups->asked.emplace_back(name, mip);
    for (const auto& t : g_lookups->textures)
        if (t.first == name)
            result = t.second;
}

// One drawable material of a hand-made part instance; the run-time material
// is written here as the object-file loader would have checked it.
struct Model
{
    // Links the record to the runtime material, the runtime material to the instance material, and
    // that to the part. Since `binding` points at `defaultBinding`, whatever `Bind` sets is what
    // the pass reads, unless a test points `binding` somewhere else.
    Model()
    {
        std::strcpy(record.name, "skin");
        std::strcpy(record.textureName, "base");
        runtime.Create(1);
        runtime->material = &record;
        runtime->primitiveType = D3DPT_TRIANGLELIST;
        mats.Create(1);
        part.mats = mats;
        part.matCount = 1;
        mat().binding = &mat().defaultBinding;
        mat().runtimeMat = runtime;
        // A single identity entry, so palette entry 0 exists even for rigid draws.
        SetPalette({Identity()});
    }

    // A const method that hands out a mutable reference, so tests can edit the material through a
    // const `Model`.
    L3D_PARTINST_MAT& mat() const { return mats[0]; }

    // Replaces the part's matrix table. Entry 0 serves slot 0, and the runtime bone numbers from
    // `SetBones` index into this same table.
    void SetPalette(const std::vector<LMat>& matrices)
    {
        part.paletteCount = uint32_t(matrices.size());
        part.palette.Create(part.paletteCount);
        for (uint32_t i = 0; i < part.paletteCount; ++i)
            part.palette[i] = matrices[i];
    }

    // Bone numbers are indices into the part palette. Slot s >= 1 picks part palette entry
    // numbers[s - 1], as the register and skinning tests below show.
    void SetBones(const std::vector<uint32_t>& numbers)
    {
        runtime->paletteCount = uint32_t(numbers.size());
        runtime->palette.Create(runtime->paletteCount);
        for (uint32_t i = 0; i < runtime->paletteCount; ++i)
            runtime->palette[i] = numbers[i];
    }

    // Writes the count and the blend count to both the instance material and the runtime material,
    // so the pass and `ProcessVertexPoses` see the same values.
    void SetVertices(const std::vector<L3D_RENDERER_VERTEX>& vertices, uint32_t maxBlend)
    {
        mat().vertexCount = runtime->vertexCount = uint32_t(vertices.size());
        mat().vertices.Create(mat().vertexCount);
        std::memcpy(static_cast<void*>(mat().vertices.Get()), vertices.data(),
                    vertices.size() * sizeof(L3D_RENDERER_VERTEX));
        // The runtime material points at the instance's own vertex array rather than holding a
        // second copy.
        runtime->vertices = mat().vertices;
        mat().maxBlend = runtime->maxBlend = maxBlend;
    }

    void Bind(const DRef<L3D_RENDERER_SHADEROPT>& option) { mat().defaultBinding.shaderOpt = option; }

    L3D_PARTDATA_MAT record;
    DRef<L3D_PARTDATA_RUNTIMEMAT> runtime;
    DRef<L3D_PARTINST_MAT> mats;
    L3DPartInstance part;
};

// Makes one option of the derived type T and stamps its type number. The caller narrows it to the
// base-class reference.
template <class T>
DRef<T> Option(uint32_t type)
{
    DRef<T> option;
    option.Create(1);
    option->type = type;
    return option;
}

// An option of each type with every value set to something recognisable.
DRef<L3D_RENDERER_SHADEROPT> MakeOption(uint32_t type, uint32_t alphaMode = 0)
{
    DRef<L3D_RENDERER_SHADEROPT> made;
    auto colours = [](L3D_RENDERER_SHADEROPT_NORMAL& o) {
        const float c0[4] = {0.1f, 0.2f, 0.3f, 0.4f}, c1[4] = {0.5f, 0.6f, 0.7f, 0.8f};
        std::memcpy(o.color0, c0, sizeof c0);
        std::memcpy(o.color1, c1, sizeof c1);
    };
    switch (type) {
    case 0: {
        auto o = Option<L3D_RENDERER_SHADEROPT_NORMAL>(type);
        colours(*o);
        made = o;
        break;
    }
    case 1: {
        auto o = Option<L3D_RENDERER_SHADEROPT_HIGHLIGHT>(type);
        colours(*o);
        o->highlightTexture = Name("high");
        o->highlightValue = 3;
        made = o;
        break;
    }
    case 2: {
        auto o = Option<L3D_RENDERER_SHADEROPT_FURLIGHT>(type);
        colours(*o);
        o->highlightTexture = Name("high");
        o->highlightValue = 3;
        o->furVector[1] = 2;
        made = o;
        break;
    }
    case 3: {
        auto o = Option<L3D_RENDERER_SHADEROPT_TEXLIGHT>(type);
        o->lightTexture = Name("\"light\"");
        o->lightValue = 7;
        made = o;
        break;
    }
    case 4: {
        auto o = Option<L3D_RENDERER_SHADEROPT_TEXHIGHLIGHT>(type);
        o->lightTexture = Name("light");
        o->lightValue = 7;
        o->highlightTexture = Name("high");
        o->highlightValue = 3;
        made = o;
        break;
    }
    default: {
        auto o = Option<L3D_RENDERER_SHADEROPT_TEXFURLIGHT>(type);
        o->lightTexture = Name("light");
        o->lightValue = 7;
        o->highlightTexture = Name("high");
        o->highlightValue = 3;
        o->furVector[1] = 2;
        made = o;
        break;
    }
    }
    // Applied after the switch, so it reaches every type, including the default layout.
    made->alphaMode = alphaMode;
    return made;
}

class ShaderPass : public devtest::DeviceTest
{
protected:
    // Points the callback at this test's record before any test body can trigger a lookup.
    void SetUp() override
    {
        DeviceTest::SetUp();
        g_lookups = &lookups_;
    }
    // Tears down in reverse: the device textures are dropped, then the renderer is released, then
    // the base fixture shuts the device.
    void TearDown() override
    {
        g_lookups = nullptr;
        lookups_.textures.clear();
        renderer_.Release();
        DeviceTest::TearDown();
    }

    // A windowed device first, then a renderer on it. Every test in this fixture calls this before
    // using `renderer_` or `device_`.
    void CreateRenderer()
    {
        CreateWindowed();
        DeviceTest::CreateRenderer(renderer_);
    }

    // A 4x4 device texture that is also registered with `LookUp` under the same name.
    DRef<L3DTexture> Texture(const char* name)
    {
        DRef<L3DTexture> texture = device_.CreateTexture(name, 4, 4, false, false);
        lookups_.textures.emplace_back(name, texture);
        return texture;
    }

    // Fills the renderer's bone palette from the part's, as model drawing does.
    void FillBonePalette(const Model& model)
    {
        // Indexes right after `Reserve`, which relies on `Reserve` making the first paletteCount
        // entries addressable. Entries are stored transposed, the same way the register test
        // compares them.
        renderer_.bonePalette.Reserve(model.part.paletteCount);
        for (uint32_t i = 0; i < model.part.paletteCount; ++i)
            renderer_.bonePalette[i] = Transposed(model.part.palette[i]);
    }

    // `GetVertexShader` adds a reference, so it is dropped at once. The pointer is only compared
    // afterwards, never used, and is null when no shader is bound.
    IDirect3DVertexShader9* BoundShader()
    {
        IDirect3DVertexShader9* bound = nullptr;
        device_.device->GetVertexShader(&bound);
        if (bound)
            bound->Release();
        return bound;
    }

    // Same reference handling as `BoundShader`. The result is null when the stage is empty.
    IDirect3DBaseTexture9* BoundTexture(DWORD stage)
    {
        IDirect3DBaseTexture9* bound = nullptr;
        device_.device->GetTexture(stage, &bound);
        if (bound)
            bound->Release();
        return bound;
    }

    DWORD RenderState(D3DRENDERSTATETYPE state)
    {
        // Starts from a value no tested state uses, so a read that writes nothing cannot pass by
        // accident.
        DWORD value = 0xDEADBEEF;
        device_.device->GetRenderState(state, &value);
        return value;
    }

    // Reads `count` rows of four floats starting at register `first`. `count` must be at least 1,
    // because rows[0] supplies the buffer.
    std::vector<std::array<float, 4>> Constants(uint32_t first, uint32_t count)
    {
        std::vector<std::array<float, 4>> rows(count);
        device_.device->GetVertexShaderConstantF(first, rows[0].data(), count);
        return rows;
    }

    // Shaders are stored kind-major with five blend variants (maxBlend 0 to 4) per kind. For
    // example, kind 3 with variant 2 is entry 3 * 5 + 2 = 17.
    IDirect3DVertexShader9* Shader(uint32_t kind, uint32_t variant)
    {
        return renderer_.vertexShaders[kind * 5 + variant]->shader;
    }

    TextureLookups lookups_;
    L3DRenderer renderer_;
};

// --- option matching ----------------------------------------------------------------

TEST_F(ShaderPass, CreatePicksTheFirstOptionWhoseNamesFit)
{
    // A null name in an option matches any part or material. The cases show that matching ignores
    // case and strips surrounding quotes, as with "A" against "a" or "\"body\"" against "Body".
    struct Named
    {
        const char* part;
        const char* material;
    };
    struct Case
    {
        const char* name;
        std::vector<Named> options;
        const char* part;
        const char* material;
        // Index into the case's options, in the order they are added.
        int picked;  // -1: none
    };
    const Case cases[] = {
        {"another part's option is passed over", {{"A", nullptr}, {nullptr, nullptr}}, "B", "skin", 1},
        {"the named part's option", {{"A", nullptr}, {nullptr, nullptr}}, "a", "skin", 0},
        {"empty text matches an empty name", {{"", nullptr}}, "", "skin", 0},
        {"empty text is not a null name", {{"", nullptr}}, "body", "skin", -1},
        {"quoted names are unquoted", {{"\"body\"", nullptr}}, "Body", "skin", 0},
        {"material names match too", {{nullptr, "SKIN"}, {nullptr, nullptr}}, "x", "skin", 0},
        {"another material's option is passed over", {{nullptr, "hair"}, {nullptr, nullptr}}, "x", "skin", 1},
        {"both names must fit", {{"A", "hair"}, {"A", "Skin"}}, "A", "skin", 1},
        {"the first fitting option wins", {{nullptr, nullptr}, {"A", nullptr}}, "A", "skin", 0},
        {"no option fits", {{"A", nullptr}, {nullptr, "hair"}}, "B", "skin", -1},
        {"no options", {}, "B", "skin", -1},
    };
    CreateRenderer();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zolt::DList<L3D_RENDERER_SHADEROPT> options;
        std::vector<L3D_RENDERER_SHADEROPT*> made;
        for (const Named& n : c.options) {
            DRef<L3D_RENDERER_SHADEROPT> option = MakeOption(0);
            option->partName = Name(n.part);
            option->materialName = Name(n.material);
            options.Add(option);
            made.push_back(option.Get());
        }
        Model model;
        L3D_ANIMINST_MAT out;
        // Starts from the renderer's default binding, so a search that finds nothing leaves `out`
        // pointing at `defaultShaderOpt`.
        L3D_ANIMINST_MAT::CreateDefault(out, renderer_);
        // Scans the options in list order and keeps the first one whose part name and material
        // name both fit.
        const bool found = L3D_ANIMINST_MAT::Create(out, options, nullptr, model.mat(), c.part, c.material);
        EXPECT_EQ(found, c.picked >= 0);
        EXPECT_EQ(out.shaderOpt.Get(), c.picked >= 0 ? made[c.picked] : &renderer_.defaultShaderOpt);
    }
}

TEST_F(ShaderPass, CreateAsksTheCallbackForTheTexturesOfTheType)
{
    CreateRenderer();
    // Base, light and highlight textures, registered under the names the options and the record
    // use.
    const DRef<L3DTexture> base = Texture("base"), light = Texture("light"), high = Texture("high");
    struct Case
    {
        uint32_t type;
        std::vector<std::pair<std::string, uint32_t>> asked;
        L3DTexture* stage1;
        L3DTexture* stage2;
    };
    // The base texture is always requested with mip argument 1, and the stage textures with 0.
    // Types 1 and 2 put the highlight texture on stage 1. Types 4 and 5 put light on stage 1 and
    // highlight on stage 2.
    const Case cases[] = {
        {0, {{"base", 1}}, nullptr, nullptr},
        {1, {{"base", 1}, {"high", 0}}, high.Get(), nullptr},
        {2, {{"base", 1}, {"high", 0}}, high.Get(), nullptr},
        {3, {{"base", 1}, {"light", 0}}, light.Get(), nullptr},
        {4, {{"base", 1}, {"light", 0}, {"high", 0}}, light.Get(), high.Get()},
        {5, {{"base", 1}, {"light", 0}, {"high", 0}}, light.Get(), high.Get()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        zolt::DList<L3D_RENDERER_SHADEROPT> options;
        options.Add(MakeOption(c.type));
        Model model;
        L3DObjectInstance instance;
        instance.texCallback.function = LookUp;
        // Cleared for each case because `Create` appends to the log.
        lookups_.asked.clear();
        L3D_ANIMINST_MAT out;
        ASSERT_TRUE(L3D_ANIMINST_MAT::Create(out, options, &instance, model.mat(), "p", "skin"));
        EXPECT_EQ(lookups_.asked, c.asked);
        EXPECT_EQ(out.baseTexture.Get(), base.Get());
        EXPECT_EQ(out.stage1Texture.Get(), c.stage1);
        EXPECT_EQ(out.stage2Texture.Get(), c.stage2);

        // Without a callback every texture stays empty.
        instance.texCallback.function = nullptr;
        ASSERT_TRUE(L3D_ANIMINST_MAT::Create(out, options, &instance, model.mat(), "p", "skin"));
        EXPECT_TRUE(out.baseTexture.IsEmpty());
        EXPECT_TRUE(out.stage1Texture.IsEmpty());
        EXPECT_TRUE(out.stage2Texture.IsEmpty());
    }
}

TEST_F(ShaderPass, UnknownOptionTypesAreFatal)
{
    CreateRenderer();
    zolt::DList<L3D_RENDERER_SHADEROPT> options;
    options.Add(MakeOption(0));
    // The option was built with the type-0 layout; only its type number is changed afterwards, to
    // one that no layout has.
    options.Get(options.GetFirst())->type = 6;
    Model model;
    L3D_ANIMINST_MAT out;
    // `Fatal` runs the call and returns the message it raised. Type 6 has to fail at option
    // creation.
    EXPECT_EQ(Fatal([&] { L3D_ANIMINST_MAT::Create(out, options, nullptr, model.mat(), "p", "skin"); }),
              "[L3D_ANIMINST_MAT::Create] 認識できないシェーダタイプ(6)");

    // Binds the same bad option directly, so the pass itself meets type 6 as well.
    model.Bind(options.Get(options.GetFirst()));
    EXPECT_EQ(Fatal([&] { renderer_._SetShaderPass(0, model.part, model.mat()); }),
              "[L3DRenderer::_SetShaderPass] サポートしていない形式");
}

TEST_F(ShaderPass, DefaultBindingIsTheRenderersOptionUncounted)
{
    CreateRenderer();
    L3D_ANIMINST_MAT out;
    // Set beforehand so the test can show that `CreateDefault` empties it.
    out.baseTexture = Texture("base");
    L3D_ANIMINST_MAT::CreateDefault(out, renderer_);
    EXPECT_EQ(out.shaderOpt.Get(), &renderer_.defaultShaderOpt);
    // No count block: the binding points at the renderer's own member rather than holding a
    // counted reference.
    EXPECT_EQ(out.shaderOpt.GetCountBlock(), nullptr);
    EXPECT_TRUE(out.baseTexture.IsEmpty());
    EXPECT_EQ(renderer_.defaultShaderOpt.type, 0u);
    EXPECT_EQ(renderer_.defaultShaderOpt.alphaMode, 0u);
    EXPECT_EQ(renderer_.defaultShaderOpt.edgeWidth, 0.0f);
}

// --- pass set-up ----------------------------------------------------------------------

TEST_F(ShaderPass, OnlyPassZeroExists)
{
    CreateRenderer();
    // Passes 1 and 2 report false for every type, so the caller stops after pass 0.
    for (uint32_t type = 0; type < 6; ++type) {
        SCOPED_TRACE(type);
        Model model;
        model.Bind(MakeOption(type));
        EXPECT_TRUE(renderer_._SetShaderPass(0, model.part, model.mat()));
        EXPECT_FALSE(renderer_._SetShaderPass(1, model.part, model.mat()));
        EXPECT_FALSE(renderer_._SetShaderPass(2, model.part, model.mat()));
    }
}

TEST_F(ShaderPass, AlphaModesSetTheirBlendFactors)
{
    struct Case
    {
        uint32_t mode;
        DWORD zwrite, blend, source, destination;
    };
    // Modes 0 and 7 write depth without blending. Modes 1 to 6 blend and stop depth writes. The
    // last two rows check that the states flip back after a blended pass.
    const Case cases[] = {
        {0, TRUE, FALSE, D3DBLEND_ONE, D3DBLEND_ZERO},
        {1, FALSE, TRUE, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA},
        {2, FALSE, TRUE, D3DBLEND_SRCALPHA, D3DBLEND_ONE},
        {3, FALSE, TRUE, D3DBLEND_ONE, D3DBLEND_INVSRCALPHA},
        {4, FALSE, TRUE, D3DBLEND_DESTCOLOR, D3DBLEND_ZERO},
        {5, FALSE, TRUE, D3DBLEND_INVDESTCOLOR, D3DBLEND_INVSRCALPHA},
        {6, FALSE, TRUE, D3DBLEND_DESTCOLOR, D3DBLEND_ONE},
        {7, TRUE, FALSE, D3DBLEND_ONE, D3DBLEND_ZERO},
        {1, FALSE, TRUE, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA},
        {0, TRUE, FALSE, D3DBLEND_ONE, D3DBLEND_ZERO},  // back from a blended pass
    };
    CreateRenderer();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        Model model;
        // mode % 6 also varies the option type, for example mode 7 gives type 1, so every mode
        // runs under a different layout.
        model.Bind(MakeOption(c.mode % 6, c.mode));
        ASSERT_TRUE(renderer_._SetShaderPass(0, model.part, model.mat()));
        // Flushed before reading, so the device reports what the pass set.
        device_.FlushState();
        EXPECT_EQ(RenderState(D3DRS_ZWRITEENABLE), c.zwrite);
        EXPECT_EQ(RenderState(D3DRS_ALPHABLENDENABLE), c.blend);
        EXPECT_EQ(RenderState(D3DRS_SRCBLEND), c.source);
        EXPECT_EQ(RenderState(D3DRS_DESTBLEND), c.destination);
    }
}

TEST_F(ShaderPass, FogFollowsTheRenderer)
{
    CreateRenderer();
    Model model;
    model.Bind(MakeOption(0));
    // The pass copies the renderer's fog flag and colour into device states each time it runs. The
    // second call shows that turning fog off is carried over too.
    renderer_.fogEnabled = 1;
    renderer_.fogColor = 0x123456;
    renderer_._SetShaderPass(0, model.part, model.mat());
    device_.FlushState();
    EXPECT_EQ(RenderState(D3DRS_FOGENABLE), DWORD(TRUE));
    EXPECT_EQ(RenderState(D3DRS_FOGCOLOR), 0x123456u);
    renderer_.fogEnabled = 0;
    renderer_._SetShaderPass(0, model.part, model.mat());
    device_.FlushState();
    EXPECT_EQ(RenderState(D3DRS_FOGENABLE), DWORD(FALSE));
}

TEST_F(ShaderPass, TwoStagesDrawTexHighlightAsTexLight)
{
    CreateRenderer();
    const DRef<L3DTexture> base = Texture("base"), light = Texture("light"), high = Texture("high");
    // With only two texture stages, types 4 and 5 lose stage 2 and are drawn with the texlight
    // shader.
    device_.caps.MaxSimultaneousTextures = 2;
    struct Case
    {
        uint32_t type;
        uint32_t kind;
    };
    for (const Case& c : {Case{4, L3DRenderer::kTexlight}, Case{5, L3DRenderer::kTexlight}}) {
        SCOPED_TRACE(c.type);
        Model model;
        zolt::DList<L3D_RENDERER_SHADEROPT> options;
        options.Add(MakeOption(c.type));
        L3DObjectInstance instance;
        instance.texCallback.function = LookUp;
        // Writes straight into `defaultBinding`, which is the binding the pass reads.
        ASSERT_TRUE(L3D_ANIMINST_MAT::Create(model.mat().defaultBinding, options, &instance, model.mat(), "p", "skin"));
        ASSERT_EQ(model.mat().defaultBinding.stage2Texture.Get(), high.Get());
        // The pass binds `mat().texture` on stage 0, so the base texture is copied there.
        model.mat().texture = model.mat().defaultBinding.baseTexture;
        ASSERT_TRUE(renderer_._SetShaderPass(0, model.part, model.mat()));
        device_.FlushState();
        EXPECT_EQ(BoundShader(), Shader(c.kind, 0));
        // The texlight shader reads the option's light value, 7, from c1.x.
        EXPECT_EQ(Constants(1, 1)[0][0], 7.0f);  // lightValue
        EXPECT_EQ(BoundTexture(0), base->texture);
        EXPECT_EQ(BoundTexture(1), light->texture);
        EXPECT_EQ(BoundTexture(2), nullptr);
        DWORD op = 0;
        device_.device->GetTextureStageState(1, D3DTSS_COLOROP, &op);
        EXPECT_EQ(op, DWORD(D3DTOP_MODULATE));
        device_.device->GetTextureStageState(2, D3DTSS_COLOROP, &op);
        EXPECT_EQ(op, DWORD(D3DTOP_DISABLE));
    }
}

TEST_F(ShaderPass, OneStageDrawsEveryKindAsNormal)
{
    CreateRenderer();
    // With a single texture stage, every type falls back to the normal shader. Types 3 to 5 have
    // no colours, so white is loaded in their place.
    device_.caps.MaxSimultaneousTextures = 1;
    const std::array<float, 4> white = {1, 1, 1, 1};
    const std::array<float, 4> color0 = {0.1f, 0.2f, 0.3f, 0.4f}, color1 = {0.5f, 0.6f, 0.7f, 0.8f};
    for (uint32_t type = 0; type < 6; ++type) {
        for (uint32_t variant : {0u, 2u}) {
            SCOPED_TRACE(std::to_string(type) + " variant " + std::to_string(variant));
            Model model;
            model.Bind(MakeOption(type));
            // maxBlend picks the shader variant: 0 is rigid, 2 skins with two weights.
            model.mat().maxBlend = variant;
            // Skinned variants copy bones from the renderer palette, so it is filled first.
            FillBonePalette(model);
            ASSERT_TRUE(renderer_._SetShaderPass(0, model.part, model.mat()));
            device_.FlushState();
            EXPECT_EQ(BoundShader(), Shader(L3DRenderer::kNormal, variant));
            // Rigid: colours in c1 and c2; skinned: in c2 and c3.
            const auto rows = Constants(variant == 0 ? 1 : 2, 2);
            EXPECT_EQ(rows[0], type < 3 ? color0 : white);
            EXPECT_EQ(rows[1], type < 3 ? color1 : white);
            DWORD op = 0;
            device_.device->GetTextureStageState(1, D3DTSS_COLOROP, &op);
            EXPECT_EQ(op, DWORD(D3DTOP_DISABLE));
        }
    }
}

TEST_F(ShaderPass, StageZeroWrapsOnlyForAnimatedCoordinates)
{
    CreateRenderer();
    const DRef<L3DTexture> base = Texture("base");
    struct Case
    {
        const char* name;
        bool texture;
        uint32_t flags;
        DWORD address;
    };
    // 0xEF sets bits 0 to 7 except bit 4. Stage 0 wraps only when the flag is set and a texture is
    // bound; every other case clamps.
    const Case cases[] = {
        {"bit 4", true, L3D_PARTINST_MAT::kUVAnimated, D3DTADDRESS_WRAP},
        {"other bits", true, 0xEF, D3DTADDRESS_CLAMP},
        {"bit 4 without a texture", false, L3D_PARTINST_MAT::kUVAnimated, D3DTADDRESS_CLAMP},
        {"no bits", true, 0, D3DTADDRESS_CLAMP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Model model;
        model.Bind(MakeOption(0));
        model.mat().flags = c.flags;
        if (c.texture)
            model.mat().texture = base;
        ASSERT_TRUE(renderer_._SetShaderPass(0, model.part, model.mat()));
        device_.FlushState();
        DWORD u = 0, v = 0;
        device_.device->GetSamplerState(0, D3DSAMP_ADDRESSU, &u);
        device_.device->GetSamplerState(0, D3DSAMP_ADDRESSV, &v);
        EXPECT_EQ(u, c.address);
        EXPECT_EQ(v, c.address);
        // A null `texture` leaves stage 0 empty.
        EXPECT_EQ(BoundTexture(0), c.texture ? base->texture : nullptr);
    }
}

TEST_F(ShaderPass, HighlightLookupComesFromTheDefaultBinding)
{
    CreateRenderer();
    const DRef<L3DTexture> own = Texture("own"), substitute = Texture("substitute");
    struct Case
    {
        uint32_t type;
        L3DTexture* stage1;
    };
    // Highlight types 1 and 2 take stage 1 from `defaultBinding` even when `binding` points
    // elsewhere. Texlight type 3 takes it from the active binding.
    for (const Case& c : {Case{1, own.Get()}, Case{2, own.Get()}, Case{3, substitute.Get()}}) {
        SCOPED_TRACE(c.type);
        Model model;
        model.Bind(MakeOption(c.type));
        model.mat().defaultBinding.stage1Texture = own;
        L3D_ANIMINST_MAT animation;
        animation.shaderOpt = model.mat().defaultBinding.shaderOpt;
        animation.stage1Texture = substitute;
        // Redirects the pass to a second binding that shares the option but carries a different
        // stage 1 texture.
        model.mat().binding = &animation;
        ASSERT_TRUE(renderer_._SetShaderPass(0, model.part, model.mat()));
        device_.FlushState();
        EXPECT_EQ(BoundTexture(1), c.stage1->texture);
    }
}

// Every register the passes define, per form, with the values below; NAN
// marks a component that carries nothing.
TEST_F(ShaderPass, EveryFormWritesItsRegisters)
{
    CreateRenderer();
    device_.caps.MaxSimultaneousTextures = 4;
    const float X = NAN;
    // World: scale 2, a quarter turn about z, then a move by (1, 2, 3).
    // View: a move by (0, 0, 5); projection: z halved.
    LMat world = {};
    // Rows 0 to 2 map x to (0, 2, 0), y to (-2, 0, 0) and z to (0, 0, 2). Row 3 holds the move (1,
    // 2, 3).
    world.m[0][1] = 2;
    world.m[1][0] = -2;
    world.m[2][2] = 2;
    world.m[3][0] = 1;
    world.m[3][1] = 2;
    world.m[3][2] = 3;
    world.m[3][3] = 1;
    LMat projection = Identity();
    projection.m[2][2] = 0.5f;
    renderer_.SetViewProjection(Translation(0, 0, 5), projection);
    renderer_.lightDirection[0] = 1;
    renderer_.lightDirection[1] = 0;
    renderer_.lightDirection[2] = 0;
    renderer_.fogScale = 0.25f;
    renderer_.fogOffset = 0.75f;

    // Expected values, worked out by hand for these matrices.
    const std::array<float, 4> c0 = {0.1f, 0.2f, 0.3f, 0.4f}, c1 = {0.5f, 0.6f, 0.7f, 0.8f};
    // Skinned forms keep fog scale and offset in c0.y and c0.z. Rigid forms keep them in a
    // separate fog row, except types 3 and 5, which pack them beside the light value.
    const std::array<float, 4> cw = {1, 0.25f, 0.75f, 765.01f};
    const float en = std::sqrt(1 + 0.25f + 16);
    // The eye sits at world (0, 0, -5). Undoing the world gives object point p with -2p.y + 1 = 0,
    // 2p.x + 2 = 0 and 2p.z + 3 = -5, so p = (-1, 0.5, -4), and en = sqrt(17.25).
    const float er[3] = {-1 / en, 0.5f / en, -4 / en};  // (-1, 0.5, -4) normalised
    D3DXMATRIX dWorld, dView, dProjection, dWV, dWVP, dVP, t;
    std::memcpy(static_cast<void*>(&dWorld), &world, sizeof world);
    D3DXMatrixTranslation(&dView, 0, 0, 5);
    D3DXMatrixScaling(&dProjection, 1, 1, 0.5f);
    // Row-vector order: view then projection, and world, view, projection for the rigid matrix.
    // Both are transposed into constant rows below.
    D3DXMatrixMultiply(&dVP, &dView, &dProjection);
    D3DXMatrixMultiply(&dWV, &dWorld, &dView);
    D3DXMatrixMultiply(&dWVP, &dWV, &dProjection);
    std::vector<std::array<float, 4>> vpt, wvpt;
    D3DXMatrixTranspose(&t, &dVP);
    for (int r = 0; r < 4; ++r)
        vpt.push_back({t.m[r][0], t.m[r][1], t.m[r][2], t.m[r][3]});
    D3DXMatrixTranspose(&t, &dWVP);
    for (int r = 0; r < 4; ++r)
        wvpt.push_back({t.m[r][0], t.m[r][1], t.m[r][2], t.m[r][3]});
    using Rows = std::vector<std::array<float, 4>>;
    // Appends a four-row matrix after the per-form rows.
    auto with = [](Rows rows, const Rows& matrix) {
        rows.insert(rows.end(), matrix.begin(), matrix.end());
        return rows;
    };
    const std::array<float, 4> fog = {0.25f, 0.75f, 0, X};
    struct Case
    {
        uint32_t type;
        Rows skinned;  // before the palette
        Rows rigid;
    };
    // Light (1, 0, 0) stays as it is for skinned forms and becomes (0, -1, 0) in object space,
    // since object -y maps to world +x. Fur (0, 2, 0) is normalised to (0, 1, 0), and undoing the
    // world's scale of 2 gives (0.5, 0, 0). The skinned eye row (0, 0, -1) is world (0, 0, -5)
    // normalised. Types 3 to 5 put half the light direction beside w 0.5.
    const Case cases[] = {
        {0, with({cw, {1, 0, 0, X}, c0, c1}, vpt), with({{0, -1, 0, X}, c0, c1, fog}, wvpt)},
        {1, with({cw, {1, 0, 0, 3}, c0, c1, {0, 0, -1, 0.5f}}, vpt),
         with({{0, -1, 0, 3}, c0, c1, {er[0], er[1], er[2], 0.5f}, fog}, wvpt)},
        {2, with({cw, {1, 0, 0, 3}, c0, c1, {0, 1, 0, 0.5f}}, vpt),
         with({{0, -1, 0, 3}, c0, c1, {0.5f, 0, 0, 0.5f}, fog}, wvpt)},
        {3, with({cw, {0.5f, 0, 0, 0.5f}, {7, 0, X, X}}, vpt), with({{0, -0.5f, 0, 0.5f}, {7, 0.25f, 0.75f, X}}, wvpt)},
        {4, with({cw, {1, 0, 0, 7}, {0.5f, 0, 0, 0.5f}, {0, 0, -1, 3}}, vpt),
         with({{0, -1, 0, 7}, {0, -0.5f, 0, 0.5f}, {er[0], er[1], er[2], 3}, fog}, wvpt)},
        {5, with({cw, {0.5f, 0, 0, 0.5f}, {0, 1, 0, 0.5f}, {7, 3, 0, 0}}, vpt),
         with({{0, -0.5f, 0, 0.5f}, {0.5f, 0, 0, 0.5f}, {7, 3, 0.25f, 0.75f}}, wvpt)},
    };
    // First palette register per type, equal to the row count of its skinned case. For type 0 that
    // is cw, light, c0 and c1 plus four matrix rows, which makes 8.
    const uint32_t paletteBase[6] = {8, 9, 9, 7, 8, 8};

    Model model;
    std::vector<LMat> palette;
    for (int k = 0; k < 4; ++k) {
        LMat m;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                m.m[r][c] = float(100 * k + 10 * r + c);
        // Entry 0 is the world matrix the rigid rows were worked out from. The other entries get
        // distinct values 100k + 10r + c.
        palette.push_back(k == 0 ? world : m);
    }
    model.SetPalette(palette);
    // Slots 1 and 2 pick palette entries 3 and 1.
    model.SetBones({3, 1});
    FillBonePalette(model);
    for (const Case& c : cases) {
        for (uint32_t variant = 0; variant < 5; ++variant) {
            SCOPED_TRACE("type " + std::to_string(c.type) + " variant " + std::to_string(variant));
            model.Bind(MakeOption(c.type));
            model.mat().maxBlend = variant;
            // Stale values in every register the pass must write.
            std::vector<float> stale(4 * 20, -99);
            // Filled with -99 so that any register the pass leaves unwritten shows up in the
            // comparison.
            device_.device->SetVertexShaderConstantF(0, stale.data(), 20);
            ASSERT_TRUE(renderer_._SetShaderPass(0, model.part, model.mat()));
            EXPECT_EQ(BoundShader(), Shader(c.type, variant));
            const Rows& expected = variant == 0 ? c.rigid : c.skinned;
            Rows got = Constants(0, 20);
            for (size_t r = 0; r < expected.size(); ++r) {
                for (int k = 0; k < 4; ++k) {
                    // NaN components are skipped, so only the components a form defines are
                    // checked.
                    if (!std::isnan(expected[r][k])) {
                        EXPECT_NEAR(got[r][k], expected[r][k], 1e-5f) << "c" << r << "." << "xyzw"[k];
                    }
                }
            }
            if (variant == 0)
                continue;
            // Palette entry 0, then the material's bones 3 and 1, three rows each.
            const uint32_t p = paletteBase[c.type];
            // Checks that the palette starts directly after the last per-form row.
            ASSERT_EQ(expected.size(), p);
            const int entries[3] = {0, 3, 1};
            for (int e = 0; e < 3; ++e)
                for (int r = 0; r < 3; ++r)
                    for (int k = 0; k < 4; ++k)
                        EXPECT_EQ(got[p + 3 * e + r][k], renderer_.bonePalette[entries[e]].m[r][k])
                            << "bone slot " << e << " row " << r;
        }
    }
}

TEST_F(ShaderPass, TheDeviceSkinsOnlyWhenThePaletteFits)
{
    CreateRenderer();
    ASSERT_TRUE(device_.capsFlags & L3DDevice::kCapsVertexShader) << "needs mixed vertex processing";
    // NORMAL reads its palette from c8: entry 0 and n bones end at c[8 + 3(n + 1) - 1].
    device_.caps.MaxVertexShaderConst = 20;
    struct Case
    {
        const char* name;
        uint32_t bones;
        uint32_t variant;
        bool software;
    };
    const Case cases[] = {
        {"three bones fill the registers", 3, 2, false},
        {"four bones do not fit, although the variant does", 4, 2, true},
        {"rigid draws ignore the palette", 4, 0, false},
        {"no bones, one weight", 0, 1, false},
        {"back to a palette that fits", 3, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Model model;
        // Entry 0 plus one entry per bone, all identity, so only the register count matters.
        std::vector<LMat> palette(c.bones + 1, Identity());
        model.SetPalette(palette);
        std::vector<uint32_t> bones;
        for (uint32_t k = 1; k <= c.bones; ++k)
            bones.push_back(k);
        model.SetBones(bones);
        FillBonePalette(model);
        model.Bind(MakeOption(0));
        model.mat().maxBlend = c.variant;
        ASSERT_TRUE(renderer_._SetShaderPass(0, model.part, model.mat()));
        // Four bones switch the device to software processing even though the variant's own need
        // fits. Rigid draws ignore the palette, and the last case shows the switch turns off
        // again.
        EXPECT_EQ(bool(device_.device->GetSoftwareVertexProcessing()), c.software);
        EXPECT_EQ(BoundShader(), Shader(L3DRenderer::kNormal, c.variant));
        // Software processing took the registers: the device still skins.
        const L3D_RENDERER_VERTEX vertex = {};
        // The input pointer comes back unchanged, meaning no processor skinning took place.
        EXPECT_EQ(renderer_._PassVertices(&vertex, 1), &vertex);
    }
}

// --- skinning on the device equals skinning on the processor ---------------------------

constexpr DWORD kClear = 0x000080;

// Draws `model` through the pass, as model drawing does, with every colour
// stage but the vertex colour turned off and culling off, so only where the
// triangles land matters.
class SkinnedPixels : public ShaderPass
{
protected:
    // Clears to `kClear`, runs the pass, then overrides some of its states so the output pixel is
    // just the white vertex colour.
    void Draw(Model& model)
    {
        IDirect3DDevice9* d = device_.device;
        d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kClear, 1.0f, 0);
        d->BeginScene();
        ASSERT_TRUE(renderer_._SetShaderPass(0, model.part, model.mat()));
        // Set after `_SetShaderPass`, so these override what the pass wrote.
        device_.SetStateRender(D3DRS_CULLMODE, D3DCULL_NONE);
        device_.SetStateTexStage(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
        device_.SetStateTexStage(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        device_.SetStateTexStage(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
        device_.FlushState();
        const L3D_PARTINST_MAT& m = model.mat();
        // Returns either the input vertices, when the device skins, or a copy the processor
        // skinned.
        const L3D_RENDERER_VERTEX* vertices = renderer_._PassVertices(m.vertices.Get(), m.vertexCount);
        const L3D_PARTDATA_RUNTIMEMAT& r = *m.runtimeMat;
        // 16-bit indices and user-memory vertices of `L3D_RENDERER_VERTEX` stride, mirroring
        // `SetTriangles`.
        d->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, m.vertexCount, r.primitiveCount, r.indexData.Get(),
                                  D3DFMT_INDEX16, vertices, sizeof(L3D_RENDERER_VERTEX));
        d->EndScene();
    }

    // Every triangle where the processor and the projection put it: its
    // centroid drawn, a point two pixels past each edge's middle not.
    void ExpectWherePredicted(Model& model, const LMat& viewMatrix, const LMat& projectionMatrix)
    {
        const L3D_PARTINST_MAT& m = model.mat();
        const L3D_PARTDATA_RUNTIMEMAT& r = *m.runtimeMat;
        // Skins on the processor into view space with the same palette and bone numbers the pass
        // loaded.
        renderer_.ProcessVertexPoses(m.vertices.Get(), m.vertexCount, m.maxBlend, r.paletteCount, r.palette.Get(),
                                     model.part.palette.Get(), model.part.paletteCount, viewMatrix);
        std::vector<std::array<float, 2>> screen;
        for (uint32_t i = 0; i < m.vertexCount; ++i) {
            const L3D_RENDERER_VERTEX& v = renderer_.skinnedPositions[i];
            LVec3 clip;
            LVec3::TransformCoord(projectionMatrix, {v.x, v.y, v.z}, clip);
            // Maps clip space to the 64 by 48 target. Clip (0, 0) becomes pixel (32, 24), and clip
            // (1, 1) becomes (64, 0).
            screen.push_back({(clip.x + 1) * 32, (1 - clip.y) * 24});
        }
        const auto* indices = reinterpret_cast<const unsigned short*>(r.indexData.Get());
        // A point outside the screen or within 1.5 pixels of a triangle
        // proves nothing about the edges.
        auto nearAnyTriangle = [&](float x, float y) {
            if (x < 1 || y < 1 || x > 63 || y > 47)
                return true;
            for (uint32_t t = 0; t < r.primitiveCount; ++t) {
                const std::array<float, 2>* p[3] = {&screen[indices[3 * t]], &screen[indices[3 * t + 1]],
                                                    &screen[indices[3 * t + 2]]};
                // The sign of twice the signed area tells the winding, so `side` comes out
                // positive inside whichever way the triangle winds.
                const float area = ((*p[1])[0] - (*p[0])[0]) * ((*p[2])[1] - (*p[0])[1]) -
                                   ((*p[1])[1] - (*p[0])[1]) * ((*p[2])[0] - (*p[0])[0]);
                bool inside = true;
                for (int e = 0; e < 3; ++e) {
                    const auto& a = *p[e];
                    const auto& b = *p[(e + 1) % 3];
                    const float ex = b[0] - a[0], ey = b[1] - a[1];
                    const float side = (ex * (y - a[1]) - ey * (x - a[0])) * (area > 0 ? 1 : -1);
                    // Dividing by the edge length makes `side` a distance in pixels. Anything more
                    // than 1.5 pixels outside one edge lies outside the triangle.
                    if (side / std::sqrt(ex * ex + ey * ey) < -1.5f)
                        inside = false;
                }
                if (inside)
                    return true;
            }
            return false;
        };
        int checked = 0;
        for (uint32_t t = 0; t < r.primitiveCount; ++t) {
            SCOPED_TRACE("triangle " + std::to_string(t));
            const auto& a = screen[indices[3 * t]];
            const auto& b = screen[indices[3 * t + 1]];
            const auto& c = screen[indices[3 * t + 2]];
            // The centroid always lies inside the triangle, so its pixel must be drawn.
            const float cx = (a[0] + b[0] + c[0]) / 3, cy = (a[1] + b[1] + c[1]) / 3;
            EXPECT_NE(Pixel(int(cx), int(cy)), kClear) << "centroid " << cx << "," << cy;
            for (const auto& edge : {std::make_pair(&a, &b), std::make_pair(&b, &c), std::make_pair(&c, &a)}) {
                const float mx = ((*edge.first)[0] + (*edge.second)[0]) / 2;
                const float my = ((*edge.first)[1] + (*edge.second)[1]) / 2;
                // Outwards along the edge's normal.
                const float ex = (*edge.second)[0] - (*edge.first)[0], ey = (*edge.second)[1] - (*edge.first)[1];
                const float length = std::sqrt(ex * ex + ey * ey);
                float nx = ey / length, ny = -ex / length;
                // Flips the normal whenever it points back toward the centroid, so it always
                // points outward.
                if (nx * (mx - cx) + ny * (my - cy) < 0) {
                    nx = -nx;
                    ny = -ny;
                }
                // 2.5 pixels out along the normal, then floored. The +0.5 below tests the centre
                // of that pixel.
                const int px = int(std::floor(mx + 2.5f * nx)), py = int(std::floor(my + 2.5f * ny));
                if (nearAnyTriangle(px + 0.5f, py + 0.5f))
                    continue;
                EXPECT_EQ(Pixel(px, py), kClear) << "past edge at " << px << "," << py;
                ++checked;
            }
        }
        // The two triangles have six edges. At least four of them must give a usable probe, or the
        // test proves too little.
        EXPECT_GE(checked, 4) << "too few edges could be checked";
    }

    // Two triangles apart, each vertex with its own slot bytes (0 to 3 in
    // turn) and `variant` weights that add up to 1.
    static std::vector<L3D_RENDERER_VERTEX> Mesh(uint32_t variant)
    {
        // In pixel units, since `SetCamera` maps one unit to one pixel. The two triangles lie left
        // and right of the centre without touching.
        const float corners[6][2] = {{-22, -8}, {-6, -6}, {-14, 9}, {5, -7}, {22, -5}, {12, 10}};
        const float weights[5][4] = {{0, 0, 0, 0}, {0.5f, 0, 0, 0}, {0.7f, 0.3f, 0, 0}, {0.5f, 0.3f, 0.2f, 0},
                                     {0.4f, 0.3f, 0.2f, 0.1f}};
        std::vector<L3D_RENDERER_VERTEX> mesh(6);
        for (uint32_t i = 0; i < 6; ++i) {
            L3D_RENDERER_VERTEX& v = mesh[i];
            std::memset(&v, 0, sizeof v);
            v.x = corners[i][0];
            v.y = corners[i][1];
            // White colour so drawn pixels differ from `kClear`. The normal points toward the
            // camera.
            v.nz = -1;
            v.color = 0xFFFFFFFF;
            for (uint32_t s = 0; s < variant; ++s) {
                // Slot s of vertex i is (i + s) % 4. For example, vertex 5 with three weights gets
                // slots 1, 2 and 3, so every bone is used.
                v.slots[s] = uint8_t((i + s) % 4);
                v.weights[s] = weights[variant][s];
            }
        }
        return mesh;
    }

    static void SetTriangles(Model& model, uint32_t count)
    {
        model.runtime->primitiveCount = count;
        // Two bytes per 16-bit index and three per triangle, so 6 bytes each.
        model.runtime->indexBytes = 6 * count;
        model.runtime->indexData.Create(model.runtime->indexBytes);
        auto* indices = reinterpret_cast<unsigned short*>(model.runtime->indexData.Get());
        // Indices 0 to 3n - 1, so each triangle uses its own three vertices.
        for (uint32_t i = 0; i < 3 * count; ++i)
            indices[i] = static_cast<unsigned short>(i);
    }

    // Pixels: x + 32 and 24 - y, z kept between 0 and 1.
    void SetCamera(LMat& viewMatrix, LMat& projectionMatrix)
    {
        // Moves the mesh 5 units away. Identity elsewhere means w stays 1, so there is no
        // perspective divide.
        viewMatrix = Translation(0, 0, 5);
        projectionMatrix = Identity();
        projectionMatrix.m[0][0] = 2.0f / 64;
        projectionMatrix.m[1][1] = 2.0f / 48;
        // z at 5 gives depth 0.5, well inside the 0 to 1 range.
        projectionMatrix.m[2][2] = 0.1f;
        renderer_.SetViewProjection(viewMatrix, projectionMatrix);
    }
};

TEST_F(SkinnedPixels, EveryKindAndVariantLandsWhereTheProcessorPutsIt)
{
    CreateRenderer();
    ASSERT_TRUE(device_.capsFlags & L3DDevice::kCapsVertexShader) << "needs mixed vertex processing";
    device_.caps.MaxSimultaneousTextures = 4;
    const DWORD registers = device_.caps.MaxVertexShaderConst;
    LMat viewMatrix, projectionMatrix;
    SetCamera(viewMatrix, projectionMatrix);

    Model model;
    model.SetPalette({Pose(10, 0, -2, 2, 0), Pose(25, 15, 3, -2, 0.5f), Pose(-15, -10, -4, 3, 0),
                      Pose(35, 0, 2, 4, -0.5f)});
    // Slot 0 takes entry 0, and slots 1 to 3 take entries 1 to 3.
    model.SetBones({1, 2, 3});
    SetTriangles(model, 2);
    FillBonePalette(model);
    struct Case
    {
        const char* name;
        DWORD registers;
        bool software;
    };
    // Four registers are too few for any palette, which forces software processing for every
    // skinned variant. The first case keeps the device's real count.
    for (const Case& c : {Case{"hardware", registers, false}, Case{"software", 4, true}}) {
        device_.caps.MaxVertexShaderConst = c.registers;
        for (uint32_t type = 0; type < 6; ++type) {
            for (uint32_t variant = 0; variant < 5; ++variant) {
                SCOPED_TRACE(std::string(c.name) + " type " + std::to_string(type) + " variant " +
                             std::to_string(variant));
                model.Bind(MakeOption(type));
                // Vertices are rebuilt each time so the slots and weights match the variant.
                model.SetVertices(Mesh(variant), variant);
                Draw(model);
                EXPECT_EQ(bool(device_.device->GetSoftwareVertexProcessing()), c.software);
                ExpectWherePredicted(model, viewMatrix, projectionMatrix);
            }
        }
    }
}

// A bone palette longer than the device's registers: the pass must neither
// read stale bones nor lose the material.
TEST_F(SkinnedPixels, APaletteBeyondTheRegistersStillLandsWherePredicted)
{
    CreateRenderer();
    LMat viewMatrix, projectionMatrix;
    SetCamera(viewMatrix, projectionMatrix);
    Model model;
    std::vector<LMat> palette = {Pose(0, 0, 0, 0, 0)};
    for (int k = 1; k <= 90; ++k)
        palette.push_back(Pose(float(k % 7) * 5 - 15, 0, float(k % 5) - 2, float(k % 3) - 1, 0));
    model.SetPalette(palette);
    std::vector<uint32_t> bones;
    // Reversed: slot s takes entry 91 - s, so slot 90 takes entry 1 and slot 1 takes entry 90.
    for (uint32_t k = 90; k >= 1; --k)
        bones.push_back(k);
    model.SetBones(bones);
    SetTriangles(model, 2);
    FillBonePalette(model);
    // 8 + 3 x 91 registers are more than the device has, but the variant
    // test (8 + 3 x 2) would pass.
    ASSERT_LT(device_.caps.MaxVertexShaderConst, 8u + 3 * 91);
    // Both asserts pin the case down: the full palette cannot fit, but a two-weight variant on its
    // own would.
    ASSERT_GE(device_.caps.MaxVertexShaderConst, 8u + 3 * 2);
    std::vector<L3D_RENDERER_VERTEX> mesh = Mesh(2);
    // Slot numbers far beyond anything that fits in the registers, mixed with low ones.
    const uint8_t slots[6][2] = {{90, 89}, {88, 1}, {60, 90}, {85, 86}, {90, 70}, {2, 87}};
    for (int i = 0; i < 6; ++i) {
        mesh[i].slots[0] = slots[i][0];
        mesh[i].slots[1] = slots[i][1];
    }
    for (uint32_t type = 0; type < 6; ++type) {
        SCOPED_TRACE(type);
        model.Bind(MakeOption(type));
        model.SetVertices(mesh, 2);
        Draw(model);
        ExpectWherePredicted(model, viewMatrix, projectionMatrix);
    }
}

// --- processor skinning ---------------------------------------------------------------

class VertexPoses : public devtest::DeviceTest
{
protected:
    // No device renderer is created; processor skinning runs only on the arrays passed in.
    L3DRenderer renderer_;
};

L3D_RENDERER_VERTEX Vertex(float x, float y, float z, std::array<float, 4> weights, std::array<uint8_t, 4> slots)
{
    L3D_RENDERER_VERTEX v;
    // Zeroed first, so the normal, colour and unused slots hold no leftover bytes.
    std::memset(&v, 0, sizeof v);
    v.x = x;
    v.y = y;
    v.z = z;
    std::memcpy(v.weights, weights.data(), sizeof v.weights);
    std::memcpy(v.slots, slots.data(), sizeof v.slots);
    return v;
}

TEST_F(VertexPoses, SkinsIntoViewSpace)
{
    // Matrices: 0 moves by (1, 0, 0), 1 by (0, 10, 0), 2 by (0, 0, 100), 3
    // scales by 2; slot s picks matrix (3, 1, 2)[s - 1]; the view moves by
    // (0, 0, 5).
    LMat scale = Identity();
    scale.m[0][0] = scale.m[1][1] = scale.m[2][2] = 2;
    const LMat matrices[4] = {Translation(1, 0, 0), Translation(0, 10, 0), Translation(0, 0, 100), scale};
    const uint32_t slots[3] = {3, 1, 2};
    struct Case
    {
        const char* name;
        uint32_t maxBlend;
        L3D_RENDERER_VERTEX vertex;
        float x, y, z;
    };
    // Worked example for "two weights": slot 2 takes matrix 1, giving (1, 12, 3), and slot 3 takes
    // matrix 2, giving (1, 2, 103). Then 0.25 * the first + 0.75 * the second = (1, 4.5, 78), and
    // the view adds 5 to z, giving 83. The rigid case uses matrix 0 alone, giving (2, 2, 3 + 5).
    const Case cases[] = {
        {"rigid", 0, Vertex(1, 2, 3, {0.5f, 0.5f, 0, 0}, {2, 3, 0, 0}), 2, 2, 8},
        {"one weight is not applied", 1, Vertex(1, 2, 3, {0.5f, 0, 0, 0}, {2, 0, 0, 0}), 1, 12, 8},
        {"slot 0 is matrix 0", 1, Vertex(1, 2, 3, {1, 0, 0, 0}, {0, 0, 0, 0}), 2, 2, 8},
        {"weights (1, 0) give slot s0 alone", 2, Vertex(1, 2, 3, {1, 0, 0, 0}, {1, 3, 0, 0}), 2, 4, 11},
        {"two weights", 2, Vertex(1, 2, 3, {0.25f, 0.75f, 0, 0}, {2, 3, 0, 0}), 1, 4.5f, 83},
        {"three weights", 3, Vertex(1, 2, 3, {0.5f, 0.25f, 0.25f, 0}, {1, 0, 2, 0}), 1.75f, 5.5f, 9.5f},
        {"four weights", 4, Vertex(0, 0, 0, {0.25f, 0.25f, 0.25f, 0.25f}, {0, 1, 2, 3}), 0.25f, 2.5f, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Arguments: vertices, count, blend count, three bone numbers, four matrices and the view
        // matrix.
        renderer_.ProcessVertexPoses(&c.vertex, 1, c.maxBlend, 3, slots, matrices, 4, Translation(0, 0, 5));
        const L3D_RENDERER_VERTEX& out = renderer_.skinnedPositions[0];
        EXPECT_FLOAT_EQ(out.x, c.x);
        EXPECT_FLOAT_EQ(out.y, c.y);
        EXPECT_FLOAT_EQ(out.z, c.z);
    }
}

TEST_F(VertexPoses, IdentityReturnsTheInputAndTheTailStays)
{
    // 300 vertices fit inside the 512 reserved below, leaving a tail of 212 entries that must stay
    // untouched.
    std::vector<L3D_RENDERER_VERTEX> vertices(300);
    for (uint32_t i = 0; i < 300; ++i)
        vertices[i] = Vertex(float(i), -float(i) / 8, 0.5f * float(i), {0.5f, 0.5f, 0, 0}, {0, 1, 0, 0});
    const LMat identity = Identity();
    // Slot 1 takes entry slots[0] = 0, so every weight mix uses the identity.
    const uint32_t slots[1] = {0};
    for (uint32_t maxBlend = 0; maxBlend <= 4; ++maxBlend) {
        SCOPED_TRACE(maxBlend);
        renderer_.skinnedPositions.Reserve(512);
        // Marks the tail with -7 so that any write past `count` shows up.
        for (uint32_t i = 300; i < 512; ++i)
            renderer_.skinnedPositions[i].x = -7;
        renderer_.ProcessVertexPoses(vertices.data(), 300, maxBlend, 1, slots, &identity, 1, identity);
        // The reserve is never shrunk or regrown when the count fits.
        EXPECT_EQ(renderer_.skinnedPositions.GetCapacity(), 512u);
        for (uint32_t i = 0; i < 300; ++i) {
            ASSERT_EQ(renderer_.skinnedPositions[i].x, vertices[i].x) << i;
            ASSERT_EQ(renderer_.skinnedPositions[i].y, vertices[i].y) << i;
            ASSERT_EQ(renderer_.skinnedPositions[i].z, vertices[i].z) << i;
        }
        for (uint32_t i = 300; i < 512; ++i)
            ASSERT_EQ(renderer_.skinnedPositions[i].x, -7.0f) << i;
    }
}

TEST_F(VertexPoses, RefusesNoMatricesAndTooManyWeights)
{
    const L3D_RENDERER_VERTEX v = Vertex(0, 0, 0, {1, 0, 0, 0}, {0, 0, 0, 0});
    const LMat identity = Identity();
    // Zero matrices is fatal even with a valid blend count.
    EXPECT_EQ(Fatal([&] { renderer_.ProcessVertexPoses(&v, 1, 1, 0, nullptr, &identity, 0, identity); }),
              "[L3DRenderer::ProcessVertexPoses] matcountが0");
    // Blend counts run from 0 to 4, so 5 is refused.
    EXPECT_EQ(Fatal([&] { renderer_.ProcessVertexPoses(&v, 1, 5, 0, nullptr, &identity, 1, identity); }),
              "[L3DRenderer::ProcessVertexPoses] サポートしていないボーン数(5)");
}

}  // namespace
