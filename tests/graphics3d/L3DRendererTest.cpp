/*
 * Tests L3DRenderer on a Direct3D 9 device supplied by DeviceTest. The checks compare the shader
 * archive with shaders assembled from the sources, then cover Create and its failures, vertex
 * shader selection, no-light shader constants, fog, texture caching and StopAll. Before each test
 * the Renderer fixture registers a MemoryPack override with packs "" and "b", so texture and sound
 * files come from its map. Tests call CreateWindowed before Create, since the renderer builds its
 * shaders on the device. Teardown releases the renderer, then the device, then the packs.
 */
#include "graphics3d/L3DRenderer.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <d3dx9.h>

#include <gtest/gtest.h>

#include "base/lfm.h"
#include "image/DImage.h"
#include "image/DimgLoad.h"
#include "sound/Dsnd.h"
#include "sound/LSeManager.h"
#include "tests/graphics3d/G3DTestUtil.h"
#include "tests/graphics3d/L3DDeviceFixture.h"
#include "tests/support/ByteBuilder.h"
#include "tests/support/JqmContainer.h"
#include "tests/support/MemorySource.h"
#include "tests/support/ReadFile.h"

namespace {

using g3dtest::Identity;
using g3dtest::RendererArchive;
using qvtest::Bytes;
using zolt::DRef;

Bytes ReadFile(const std::string& path)
{
    // Used to read the shader sources the archive is checked against; an empty result means the
    // file was not read.
    return qvtest::readFile(path);
}

// A container's entries in directory order, with their stored bytes.
std::vector<qvtest::JqmEntry> EntriesOf(const Bytes& file)
{
    // Reads a little-endian 32-bit value at a byte offset, e.g. bytes 01 02 00 00 give 0x201 =
    // 513.
    auto u32 = [&](size_t at) {
        return uint32_t(file[at]) | uint32_t(file[at + 1]) << 8 | uint32_t(file[at + 2]) << 16 |
               uint32_t(file[at + 3]) << 24;
    };
    std::vector<qvtest::JqmEntry> entries;
    // The entry count sits at offset 4, and the directory starts at offset 8. Each record holds a
    // 4-byte name length, the name, a 4-byte data offset and a 4-byte size, so the next record
    // starts 12 + length bytes later: a 4-letter name moves on 16 bytes.
    size_t at = 8;
    for (uint32_t i = 0, count = u32(4); i < count; ++i) {
        const uint32_t length = u32(at);
        std::string name(file.begin() + at + 4, file.begin() + at + 4 + length);
        const uint32_t offset = u32(at + 4 + length), size = u32(at + 8 + length);
        // Data offsets count from the start of the file, not from the record.
        entries.emplace_back(name, Bytes(file.begin() + offset, file.begin() + offset + size));
        at += 12 + length;
    }
    return entries;
}

// Pack files in memory for the texture lookups and the sound effects.
class MemoryPack : public LFmOverride
{
public:
    std::map<std::string, Bytes> files;
    // True when the name is stored either bare or under the b/ prefix.
    bool IsDataExist(const char* name) override
    {
        // The registry asks with the bare name; pack "b" keeps its files under b/.
        return files.count(name) != 0 || files.count(std::string("b/") + name) != 0;
    }
    // Backslashes become slashes before the exact-key lookup, so b\wall.bmp finds b/wall.bmp.
    // Success needs the key to exist and OpenMemory to return a non-empty source.
    bool OpenData(zolt::DFile& file, const char* name, uint32_t) override
    {
        std::string path(name);
        for (char& c : path)
            if (c == '\\')
                c = '/';
        auto found = files.find(path);
        return found != files.end() && !qvtest::OpenMemory(file, found->second, name).IsEmpty();
    }
};

// A 4 x 4 bitmap of one colour (0xRRGGBB).
Bytes Bitmap(uint32_t rgb)
{
    zolt::DImage image;
    image.Create(4, 4, DIMG_FORMAT_BGRA8888);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            // Alpha is forced to 0xFF; stored little-endian, the bytes land in memory as B, G, R,
            // A, which matches the BGRA8888 layout.
            const uint32_t pixel = 0xFF000000u | rgb;
            std::memcpy(image.GetPixel(x, y), &pixel, 4);
        }
    zolt::DFile file;
    // Opens a memory file starting empty; the bitmap that DimgWriteBitmap writes into it is
    // returned from the source's bytes.
    DRef<qvtest::MemorySource> source = qvtest::OpenMemory(file, {}, "bitmap");
    DimgWriteBitmap(file, image);
    return source->bytes;
}

class Renderer : public devtest::DeviceTest
{
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        // The override is registered before the packs. Pack "" becomes index 0 and "b" index 1,
        // which is why the texture test gets "0/wall" from wall.bmp and "1/wall" from b/wall.bmp.
        pack_.Create(1);
        lfmRegistOverride(DRef<LFmOverride>(pack_));
        lfmRegistPack("");
        lfmRegistPack("b");
    }
    void TearDown() override
    {
        // The renderer goes first so its shaders and textures are freed while the device still
        // exists.
        renderer_.Release();
        DeviceTest::TearDown();
        lfmReleasePacks();
    }

    // Without a sound manager, Create leaves seManager null, as the tests below check.
    void Create(const Bytes& archive, DRef<zolt::DsndManager> sound = {})
    {
        zolt::DFile file;
        qvtest::OpenMemory(file, archive, "sys/renderer.csa");
        renderer_.Create(DRef<L3DDevice>(&device_), sound, file);
    }

    // Draws a full-screen quad of the renderer's vertices in `colour` with
    // the no-light shader and an orthographic projection in pixels.
    void DrawNoLight(uint32_t colour)
    {
        // Row-vector pixel projection: x 0..64 maps to -1..1 and y 0..48 to 1..-1, e.g. x = 64
        // gives 64 · 2/64 − 1 = 1, and y = 48 gives 48 · (−2/48) + 1 = −1.
        LMat projection = {};
        projection.m[0][0] = 2.0f / 64;
        projection.m[1][1] = -2.0f / 48;
        projection.m[2][2] = 1;
        projection.m[3][0] = -1;
        projection.m[3][1] = 1;
        projection.m[3][3] = 1;
        // Corners in triangle-strip order, covering the whole 64 × 48 target.
        L3D_RENDERER_VERTEX quad[4] = {};
        const float corners[4][2] = {{0, 0}, {64, 0}, {0, 48}, {64, 48}};
        for (int i = 0; i < 4; ++i) {
            quad[i].x = corners[i][0];
            quad[i].y = corners[i][1];
            quad[i].z = 0.5f;
            quad[i].nz = -1;
            quad[i].color = colour;
        }
        IDirect3DDevice9* d = device_.device;
        d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        d->BeginScene();
        // The device_ state calls below are buffered until FlushState. Stage 0 outputs the diffuse
        // vertex colour, and depth testing and culling are off, so every pixel takes the shader's
        // colour.
        renderer_.SetNoLightShader(Identity(), Identity(), projection);
        device_.SetStateRender(D3DRS_LIGHTING, FALSE);
        device_.SetStateRender(D3DRS_CULLMODE, D3DCULL_NONE);
        device_.SetStateRender(D3DRS_ZENABLE, FALSE);
        device_.SetStateTexStage(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
        device_.SetStateTexStage(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        device_.FlushState();
        d->SetFVF(L3DDevice::kVertexFvf);
        d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(L3D_RENDERER_VERTEX));
        d->EndScene();
    }

    // Two live effects of a data set built in place (one effect without
    // events, which stays live until the next Task).
    void PlayTwoEffects()
    {
        // A one-root data set played twice at the origin with identity rotation and unit scale,
        // giving two live roots.
        effects_.Create(1);
        effects_->rootCount = 1;
        effects_->roots.Create(1);
        const float zero[3] = {0, 0, 0}, one[3] = {1, 1, 1};
        for (int i = 0; i < 2; ++i)
            renderer_.effectManager->Play(effects_.Get(), 0, 0, -1, zero, LQuat{0, 0, 0, 1}, one, nullptr, nullptr,
                                          nullptr, nullptr);
        ASSERT_NE(renderer_.effectManager->firstRoot, nullptr);
    }

    DRef<MemoryPack> pack_;
    L3DRenderer renderer_;
    DRef<L3D_EFFECT_DATA> effects_;
};

// --- the archive ------------------------------------------------------------------

TEST(RendererArchive, HoldsTheFiftyShadersOfItsSources)
{
    // The archive holds five variants for each shader kind in kind-major order, so 50 entries
    // means ten kinds. Each variant is assembled from its .vsh source with VARIANT set to the
    // digit, and the stored bytes after PackScramble must equal the assembled code.
    const Bytes archive = RendererArchive();
    ASSERT_FALSE(archive.empty());
    const std::vector<qvtest::JqmEntry> entries = EntriesOf(archive);
    ASSERT_EQ(entries.size(), 50u);
    size_t at = 0;
    for (uint32_t kind = 0; kind < L3DRenderer::kKinds; ++kind) {
        const char* name = L3DRenderer::kKindNames[kind];
        const Bytes source =
            ReadFile(std::string("Z:") + QV_SOURCE_DIR + "/graphics3d/shaders/" + name + ".vsh");
        ASSERT_FALSE(source.empty()) << name;
        for (int variant = 0; variant < 5; ++variant, ++at) {
            const std::string entry = std::string(name) + "_b" + std::to_string(variant);
            SCOPED_TRACE(entry);
            EXPECT_EQ(entries[at].name, entry);
            // A one-character macro value, which only works because variant stays below 10.
            char value[2] = {char('0' + variant), 0};
            const D3DXMACRO macros[2] = {{"VARIANT", value}, {nullptr, nullptr}};
            ID3DXBuffer* code = nullptr;
            ASSERT_TRUE(SUCCEEDED(D3DXAssembleShader(reinterpret_cast<const char*>(source.data()),
                                                     UINT(source.size()), macros, nullptr, 0, &code, nullptr)));
            const auto* p = static_cast<const uint8_t*>(code->GetBufferPointer());
            const Bytes assembled(p, p + code->GetBufferSize());
            code->Release();
            EXPECT_EQ(qvtest::PackScramble(entries[at].data), assembled);
        }
    }
}

TEST_F(Renderer, CreateMakesEveryShaderAndRegistersSystemFirst)
{
    CreateWindowed();
    Create(RendererArchive());
    // Create builds all 50 shaders on the device, sets the frame rate to 60, and registers only
    // the "system" name.
    for (const auto& shader : renderer_.vertexShaders)
        ASSERT_NE(shader->shader, nullptr);
    EXPECT_EQ(device_.vshaders.GetCount(), 50u);
    EXPECT_EQ(renderer_.frameRate, 60u);
    EXPECT_EQ(renderer_.names.GetCount(), 1u);
    EXPECT_EQ(renderer_.systemNnid, renderer_.names.FindNnid("system"));
    EXPECT_FALSE(renderer_.effectManager.IsEmpty());
    EXPECT_EQ(renderer_.effectManager->renderer, &renderer_);
    EXPECT_EQ(renderer_.seManager, nullptr);
    EXPECT_FALSE(renderer_.fogEnabled);

    // A second run starts afresh.
    renderer_.names.AddNnid("other");
    // The name added in between is gone after the second Create; Release then frees every device
    // shader.
    Create(RendererArchive());
    EXPECT_EQ(renderer_.names.GetCount(), 1u);
    renderer_.Release();
    EXPECT_EQ(device_.vshaders.GetCount(), 0u);
}

TEST_F(Renderer, ArchiveFailuresNameTheKind)
{
    CreateWindowed();
    // Removing linecolor_b4 makes Create name the kind it failed on. Bytes that are not a
    // container, or no bytes at all, give the message without a kind.
    std::vector<qvtest::JqmEntry> entries = EntriesOf(RendererArchive());
    ASSERT_EQ(entries.back().name, "nolight_b4");
    std::vector<qvtest::JqmEntry> without;
    for (const auto& entry : entries)
        if (entry.name != "linecolor_b4")
            without.push_back(entry);
    struct Case
    {
        Bytes archive;
        const char* message;
    };
    const Case cases[] = {
        {qvtest::JqmContainer(without), "[L3DRenderer::Create] レンダリングシェーダファイル\"linecolor\"が開けない"},
        {Bytes{'n', 'o', 't', ' ', 'a', ' ', 'c', 'o', 'n', 't', 'a', 'i', 'n', 'e', 'r'},
         "[L3DRenderer::Create] レンダリングシェーダファイルが開けない"},
        {Bytes{}, "[L3DRenderer::Create] レンダリングシェーダファイルが開けない"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(Fatal([&] { Create(c.archive); }), c.message);
    }
}

// --- on the device --------------------------------------------------------------

TEST_F(Renderer, ShaderSelectionSwitchesVertexProcessingByConstants)
{
    CreateWindowed();
    Create(RendererArchive());
    // Lowering the constant limit to 10 makes kNormal variant 1 switch the device to software
    // vertex processing, while kNolight variant 0 switches it back.
    ASSERT_TRUE(device_.capsFlags & L3DDevice::kCapsVertexShader) << "needs mixed vertex processing";
    device_.caps.MaxVertexShaderConst = 10;
    IDirect3DDevice9* d = device_.device;
    renderer_._SelectVShader(L3DRenderer::kNormal, 1);
    EXPECT_TRUE(d->GetSoftwareVertexProcessing());
    EXPECT_TRUE(device_.softwareProcessing);
    renderer_._SelectVShader(L3DRenderer::kNolight, 0);
    EXPECT_FALSE(d->GetSoftwareVertexProcessing());
    IDirect3DVertexShader9* bound = nullptr;
    d->GetVertexShader(&bound);
    // Shaders are indexed kind × 5 + variant; GetVertexShader adds a reference, which is released
    // here.
    EXPECT_EQ(bound, renderer_.vertexShaders[L3DRenderer::kNolight * 5]->shader);
    if (bound)
        bound->Release();

    // The device is changed behind the renderer's back: selecting the bound
    // shader again sends nothing, so the change stays.
    d->SetVertexShader(nullptr);
    d->SetSoftwareVertexProcessing(TRUE);
    renderer_._SelectVShader(L3DRenderer::kNolight, 0);
    d->GetVertexShader(&bound);
    EXPECT_EQ(bound, nullptr);
    EXPECT_TRUE(d->GetSoftwareVertexProcessing());
}

TEST_F(Renderer, NoLightShaderDrawsInVertexColourWithItsConstants)
{
    CreateWindowed();
    Create(RendererArchive());
    DrawNoLight(0xFF3060C0);
    // The pixel is read without alpha, so the quad colour 0xFF3060C0 reads as 0x3060C0.
    EXPECT_EQ(Pixel(20, 20), 0x3060C0u);

    // Register 0 holds fogScale and fogOffset in x and y. Registers 1 to 4 hold world × view ×
    // projection transposed, so constant row r, column c equals wvp.m[c][r].
    LMat world = Identity(), view = Identity(), projection = Identity();
    world.m[3][0] = 5;
    world.m[3][1] = -2;
    view.m[0][0] = 2;
    view.m[2][1] = 0.5f;
    projection.m[2][3] = 1;
    projection.m[3][2] = -0.25f;
    renderer_.fogScale = 0.125f;
    renderer_.fogOffset = 0.75f;
    renderer_.SetNoLightShader(world, view, projection);
    LMat wv, wvp;
    LMat::Multiply(world, view, wv);
    LMat::Multiply(wv, projection, wvp);
    float constants[5][4];
    device_.device->GetVertexShaderConstantF(0, &constants[0][0], 5);
    EXPECT_EQ(constants[0][0], 0.125f);
    EXPECT_EQ(constants[0][1], 0.75f);
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            EXPECT_EQ(constants[1 + row][column], wvp.m[column][row]) << row << "," << column;
}

TEST_F(Renderer, FogFactorBlendsTowardsTheFogColour)
{
    CreateWindowed();
    Create(RendererArchive());
    renderer_.fogEnabled = 1;
    renderer_.SetFogColor(0, 1, 0);
    struct Case
    {
        float offset;
        uint32_t pixel;
    };
    // With fogScale 0 the fog factor is the offset: 0 gives the pure fog colour (green), 1 leaves
    // the vertex colour.
    for (const Case& c : {Case{0, 0x00FF00}, Case{1, 0x3060C0}}) {
        SCOPED_TRACE(c.offset);
        renderer_.fogScale = 0;
        renderer_.fogOffset = c.offset;
        DrawNoLight(0xFF3060C0);
        EXPECT_EQ(Pixel(20, 20), c.pixel);
    }
}

TEST_F(Renderer, FogColourRoundsEachChannelAndKeepsItsLowBits)
{
    struct Case
    {
        float r, g, b;
        uint32_t colour;
    };
    // Each channel is scaled by 255 and rounded: 0.5 → 127.5 → 0x80, 0.75 → 191.25 → 0xBF, 0.002 →
    // 0.51 → 1. For 1.2, 306 = 0x132 keeps only its low byte, 0x32.
    const Case cases[] = {
        {1, 0.5f, 0, 0x00FF8000},
        {1.2f, 0, 0, 0x00320000},
        {0, 0, 1, 0x000000FF},
        {0.25f, 0.75f, 0.002f, 0x0040BF01},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.colour);
        renderer_.SetFogColor(c.r, c.g, c.b);
        EXPECT_EQ(renderer_.fogColor, c.colour);
    }
}

TEST_F(Renderer, TexturesAreKeyedByPackAndLoadedOnce)
{
    CreateWindowed();
    Create(RendererArchive());
    // Both packs hold wall.bmp in different colours. Textures are named pack/name, cached per
    // pack, and found again regardless of case, so only two device textures exist.
    pack_->files["wall.bmp"] = Bitmap(0x102030);
    pack_->files["b/wall.bmp"] = Bitmap(0x405060);
    DRef<L3DTexture> first = renderer_.GetTexture(0, "wall", false);
    DRef<L3DTexture> second = renderer_.GetTexture(1, "wall", false);
    EXPECT_STREQ(first->name, "0/wall");
    EXPECT_STREQ(second->name, "1/wall");
    EXPECT_NE(first.Get(), second.Get());
    EXPECT_EQ(renderer_.GetTexture(0, "wall", false).Get(), first.Get());
    EXPECT_EQ(renderer_.GetTexture(1, "WALL", false).Get(), second.Get());
    EXPECT_EQ(device_.textureTable.GetCount(), 2u);
}

// n bytes of 8-bit mono sound at 8000 samples a second.
Bytes Wave(size_t n)
{
    // Each sample is i × 7 modulo 256. The format chunk reads PCM, mono, 8000 Hz, 8000 bytes a
    // second, block align 1, 8 bits, so 16000 bytes last two seconds and are still playing at
    // StopAll.
    Bytes data(n);
    for (size_t i = 0; i < n; ++i)
        data[i] = uint8_t(i * 7);
    qvtest::ByteBuilder format;
    format.U16(1).U16(1).U32(8000).U32(8000).U16(1).U16(8);
    qvtest::ByteBuilder body;
    body.Code("WAVE").Chunk("fmt ", format).Chunk("data", data);
    return qvtest::ByteBuilder().Chunk("RIFF", body);
}

TEST_F(Renderer, StopAllStopsEveryVoiceAndKillsEveryEffect)
{
    CreateWindowed();
    zolt::DsndManager sound;
    ASSERT_TRUE(sound.Create(GetDesktopWindow()));
    pack_->files["a.wav"] = Wave(16000);
    const std::string rows = "@se0 name=a count=3\n";
    pack_->files["hits.prp"] = Bytes(rows.begin(), rows.end());
    Create(RendererArchive(), DRef<zolt::DsndManager>(&sound));
    ASSERT_NE(renderer_.seManager, nullptr);
    // The type count is set before LoadGroup reads the group file; the group is then played three
    // times.
    renderer_.seManager->SetTypeCount(1);
    LSeManager::_GROUPINFO* group = renderer_.seManager->LoadGroup("hits", 0);
    ASSERT_NE(group, nullptr);
    for (int i = 0; i < 3; ++i)
        renderer_.seManager->Play(group, 0, nullptr, nullptr);
    ASSERT_NE(renderer_.seManager->GetPlaying(), nullptr);
    PlayTwoEffects();
    // One call stops every playing voice and removes every effect root.
    renderer_.StopAll();
    EXPECT_EQ(renderer_.seManager->GetPlaying(), nullptr);
    EXPECT_EQ(renderer_.effectManager->firstRoot, nullptr);
    // Released while the local sound manager the renderer refers to still exists.
    renderer_.Release();
}

TEST_F(Renderer, StopAllWithoutSoundOnlyKillsEffects)
{
    CreateWindowed();
    Create(RendererArchive());
    PlayTwoEffects();
    // With no sound manager, StopAll still kills the effects.
    renderer_.StopAll();
    EXPECT_EQ(renderer_.effectManager->firstRoot, nullptr);
}

}  // namespace
