// The stage: defaults, the stage natives run from compiled scripts, fog,
// light and the blob shadow, drawn through the real renderer with the
// device's draw call recorded on the way.
#include "fight/Stage.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/ScriptContext.h"
#include "app/ScriptObject.h"
#include "fight/Player.h"
#include "graphics3d/L3DTexture.h"
#include "platform/zurFile.h"
#include "tests/fight/FightFixture.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/PngWriter.h"
#include "tests/support/ScriptCompile.h"
#include "tests/support/SlotPatch.h"

namespace {

// --- the device's draw call, recorded on its way to the real device --------------

struct DrawCall {
    // One recorded DrawIndexedPrimitiveUP call. The index and vertex data are copied out of the
    // caller's buffers, so they can be checked after the call has returned.
    D3DPRIMITIVETYPE type;
    UINT minIndex, vertexCount, primitiveCount;
    std::vector<uint16_t> indices;
    D3DFORMAT indexFormat;
    std::vector<L3D_RENDERER_VERTEX> vertices;
    UINT stride;
    float wvp[16];  // the constants the shader had at the draw
};

// Every draw recorded since SetUp cleared the list. RecordDraw appends to it and the shadow test
// reads it.
std::vector<DrawCall> draws;
// The four registers last written at register 1. RecordDraw copies them into each DrawCall, so a
// draw carries the transform that was in place when it was made.
float lastConstants[16];

using DrawIndexedUp = HRESULT(STDMETHODCALLTYPE*)(IDirect3DDevice9*, D3DPRIMITIVETYPE, UINT, UINT, UINT, const void*,
                                                  D3DFORMAT, const void*, UINT);
using SetConstantsF = HRESULT(STDMETHODCALLTYPE*)(IDirect3DDevice9*, UINT, const float*, UINT);
// The device's own entries, taken from the slot patches before they were replaced. The recorders
// forward every call to these.
DrawIndexedUp realDraw;
SetConstantsF realConstants;

// Copies the call's data, then forwards it so the draw still reaches the device. It reads
// primitiveCount * 3 sixteen-bit indices, so 2 triangles give 6, and vertexCount vertices of
// L3D_RENDERER_VERTEX.
HRESULT STDMETHODCALLTYPE RecordDraw(IDirect3DDevice9* device, D3DPRIMITIVETYPE type, UINT minIndex, UINT vertexCount,
                                     UINT primitiveCount, const void* indices, D3DFORMAT format, const void* vertices,
                                     UINT stride)
{
    DrawCall call = {type, minIndex, vertexCount, primitiveCount, {}, format, {}, stride, {}};
    const uint16_t* i16 = static_cast<const uint16_t*>(indices);
    call.indices.assign(i16, i16 + primitiveCount * 3);
    const L3D_RENDERER_VERTEX* v = static_cast<const L3D_RENDERER_VERTEX*>(vertices);
    call.vertices.assign(v, v + vertexCount);
    // The constants written most recently before this draw are the ones it was made with.
    std::memcpy(call.wvp, lastConstants, sizeof call.wvp);
    draws.push_back(call);
    // The recorder returns the real device's result unchanged, so the renderer behaves as if it
    // were unpatched.
    return realDraw(device, type, minIndex, vertexCount, primitiveCount, indices, format, vertices, stride);
}

// Registers 1 to 4 hold the transposed world-view-projection of the unlit shader.
HRESULT STDMETHODCALLTYPE RecordConstants(IDirect3DDevice9* device, UINT start, const float* data, UINT count)
{
    // Only a write of exactly four registers starting at register 1 is kept. Every other constant
    // write passes straight through unrecorded.
    if (start == 1 && count == 4)
        std::memcpy(lastConstants, data, sizeof lastConstants);
    return realConstants(device, start, data, count);
}

using qvtest::SlotPatch;

// --- fixture -----------------------------------------------------------------------------------

class StageTest : public fighttest::RendererTest {
protected:
    // Each test starts from the stage defaults with an empty draw record, because draws is shared
    // by every test in this file.
    void SetUp() override
    {
        RendererTest::SetUp();
        stage.setDefaults();
        draws.clear();
    }
    void TearDown() override
    {
        // The fixture owns the stage's script and shadow texture and frees both here. The script
        // is deleted before list, the context list it was made with, is cleared.
        delete stage.script;
        stage.script = nullptr;
        stage.shadowTexture.Reset();
        list.clear();
        RendererTest::TearDown();
    }

    // Runs the source as the stage's script "main": its body and "init".
    void RunScript(const wchar_t* source)
    {
        // Compiles the source into main.cnut in the scratch folder and loads it by the path
        // without the extension. An earlier script is deleted first, so a test may call this
        // repeatedly, as FogSwitches does.
        scratch.write(L"main.cnut", qvtest::CompileScript(source));
        delete stage.script;
        stage.script = new ScriptContext(list);
        // The natives go on the root table before load, so both the body and init can call them.
        kw::defineStageNatives(stage.script->getRootTable());
        // The stage is passed to load; it is this stage that the natives are seen to write in the
        // tests below.
        stage.script->load((scratch.path() + L"main").c_str(), nullptr, &stage);
    }

    // A 2x2 texture of one colour (0xAARRGGBB).
    zolt::DRef<L3DTexture> Texture(uint32_t colour)
    {
        // Locks level 0 and fills all four texels. If the lock fails, the texture is returned
        // unfilled.
        zolt::DRef<L3DTexture> texture = device_.CreateTempTexture(2, 2);
        D3DLOCKED_RECT rect;
        if (SUCCEEDED(texture->texture->LockRect(0, &rect, nullptr, 0))) {
            for (int y = 0; y < 2; ++y) {
                // Rows start Pitch bytes apart, which can be more than the two texels of data in
                // each row.
                uint8_t* row = static_cast<uint8_t*>(rect.pBits) + y * rect.Pitch;
                for (int x = 0; x < 2; ++x) {
                    // When format is 5, each texel is two bytes. The top four bits of each channel
                    // of 0xAARRGGBB are packed in the same order, so 0xFF00FF00 gives 0xF0F0.
                    if (texture->format == 5) {
                        const uint16_t c = uint16_t((colour >> 28) << 12 | ((colour >> 20) & 15) << 8 |
                                                    ((colour >> 12) & 15) << 4 | ((colour >> 4) & 15));
                        std::memcpy(row + 2 * x, &c, 2);
                    } else {
                        // Otherwise the 32-bit colour is copied unchanged, four bytes per texel.
                        std::memcpy(row + 4 * x, &colour, 4);
                    }
                }
            }
            texture->texture->UnlockRect(0);
        }
        return texture;
    }

    kw::Stage stage;
    // Context list handed to every script context this fixture creates.
    ScriptContextList list;
    // Scratch folder that RunScript writes main.cnut into.
    qvtest::ScratchDir scratch{L"stage"};
};

// A 4x4 identity matrix, built by zeroing every element and then setting the diagonal to one.
LMat Identity()
{
    LMat m = {};
    for (int i = 0; i < 4; ++i)
        m.m[i][i] = 1;
    return m;
}

// --- defaults and natives ------------------------------------------------------------------

TEST_F(StageTest, Defaults)
{
    // Player 0 starts at z 1024 and player 1 at z -1024, both at x and y 0.
    const int32_t pos[2][3] = {{0, 0, 1024}, {0, 0, -1024}};
    for (int p = 0; p < 2; ++p)
        for (int a = 0; a < 3; ++a)
            EXPECT_EQ(stage.startPos[p][a], pos[p][a]) << p << a;
    EXPECT_EQ(stage.startRot[0], 3217);
    EXPECT_EQ(stage.startRot[1], 0);
    // At 1024 per script unit, as NativesWriteTheStage shows, ±5120 is five units each way on
    // every axis for both boxes.
    for (int a = 0; a < 3; ++a) {
        EXPECT_EQ(stage.moveBox[a], -5120);
        EXPECT_EQ(stage.moveBox[3 + a], 5120);
        EXPECT_EQ(stage.bulletBox[a], -5120);
        EXPECT_EQ(stage.bulletBox[3 + a], 5120);
    }
    const float light[3] = {0, 1, 1}, colour[4] = {0.6f, 0.6f, 0.6f, 1.0f}, ambient[4] = {0.4f, 0.4f, 0.4f, 1.0f};
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(stage.lightPos[k], light[k]);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(stage.lightColor[k], colour[k]);
        EXPECT_EQ(stage.ambientColor[k], ambient[k]);
        EXPECT_EQ(stage.fogColor[k], ambient[k]);
    }
    EXPECT_EQ(stage.fogEnabled, 0);
    EXPECT_TRUE(stage.shadowTexture.IsEmpty());
    EXPECT_EQ(stage.shadowScaleBase, 1.0f);
    EXPECT_EQ(stage.shadowScaleRate, 0.0f);
    EXPECT_EQ(stage.shadowScaleCut, 1.0f);
    // Corners run (0,0), (0,1), (1,0), (1,1). With the indices 0,1,2,2,1,3 seen in the draw test,
    // they form two triangles.
    const float uv[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(stage.shadowQuad[c].color, 0xFFFFFFFFu);
        EXPECT_EQ(stage.shadowQuad[c].u, uv[c][0]);
        EXPECT_EQ(stage.shadowQuad[c].v, uv[c][1]);
    }
    // Without fog the renderer's fog is off; without a texture no shadow.
    renderer_.fogEnabled = 1;
    stage.applyFog(renderer_);
    EXPECT_EQ(renderer_.fogEnabled, 0);
    const int32_t at[3] = {0, 0, 0};
    // The position does not matter here: with no texture, nothing is queued.
    stage.drawShadow(renderer_, at);
    EXPECT_EQ(renderer_.zsdGroupCount, 0u);
}

TEST_F(StageTest, NativesWriteTheStage)
{
    // Positions are script units times 1024, so 1.5 becomes 1536 and -2 becomes -2048. init runs
    // during load, so the fog it sets is already in place for the checks below.
    RunScript(L"stageSetPlayerStartPos(0, 1.5, 0, -2);"
              L"stageSetPlayerStartRot(1, 540);"
              L"stageSetCollMove(Vec3(-1, -2, -3), Vec3(4, 5, 6));"
              L"stageSetCollBullet(Vec3(2, 2, 2), Vec3(-2, -2, -2));"
              L"stageSetLightPos(3, 0, 4);"
              L"stageSetLightColor(0.5, 0.5, 0.5);"
              L"stageSetLightAmbient(0.5, 0.5, 0.5);"
              L"stageSetFogColor(0.25, 0.5, 0.75);"
              L"function init() { stageSetFogLinear(10, 30); }");
    EXPECT_EQ(stage.startPos[0][0], 1536);
    EXPECT_EQ(stage.startPos[0][1], 0);
    EXPECT_EQ(stage.startPos[0][2], -2048);
    EXPECT_EQ(stage.startPos[1][2], -1024);  // untouched
    EXPECT_EQ(stage.startRot[1], 9651);      // stored without wrapping
    const int32_t move[6] = {-1024, -2048, -3072, 4096, 5120, 6144};
    const int32_t bullet[6] = {2048, 2048, 2048, -2048, -2048, -2048};  // kept although inverted
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(stage.moveBox[k], move[k]) << k;
        EXPECT_EQ(stage.bulletBox[k], bullet[k]) << k;
    }
    // After stageSetLightColor the light colour's fourth component is 0, although its default is
    // 1. The ambient and fog natives leave theirs at 1.
    const float lightColour[4] = {0.5f, 0.5f, 0.5f, 0.0f}, ambient[4] = {0.5f, 0.5f, 0.5f, 1.0f};
    const float fogColour[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(stage.lightColor[k], lightColour[k]) << k;
        EXPECT_EQ(stage.ambientColor[k], ambient[k]) << k;
        EXPECT_EQ(stage.fogColor[k], fogColour[k]) << k;
    }

    // Player 1 starts facing the wrapped rotation.
    kw::Player player;
    // Setup receives 9651, three times 3217, and the rotation it stores is 3217, the same as
    // player 0's default.
    player.setup(stage.startRot[1], nullptr, 1, L"", nullptr, stage.startPos[1]);
    EXPECT_EQ(player.rotation, 3217);

    // The fog factor (30 - d) / 20 reaches the renderer as -0.05 per unit and 1.5.
    stage.applyFog(renderer_);
    // With scale -0.05 and offset 1.5, a depth of 10 gives factor 1 and a depth of 30 gives 0.
    EXPECT_EQ(renderer_.fogEnabled, 1);
    EXPECT_FLOAT_EQ(renderer_.fogScale, -0.05f);
    EXPECT_FLOAT_EQ(renderer_.fogOffset, 1.5f);
    // The fog colour is packed as 0xRRGGBB. 0.25, 0.5 and 0.75 land on 0x40, 0x80 and 0xBF, the
    // nearest whole values to each times 255.
    EXPECT_EQ(renderer_.fogColor, 0x4080BFu);

    // The light direction is the normalised light position.
    stage.draw(renderer_);
    // (3, 0, 4) has length 5, which gives 0.6, 0 and 0.8.
    EXPECT_FLOAT_EQ(renderer_.lightDirection[0], 0.6f);
    EXPECT_FLOAT_EQ(renderer_.lightDirection[1], 0.0f);
    EXPECT_FLOAT_EQ(renderer_.lightDirection[2], 0.8f);
    // The test made this player itself, so it unloads it here; TearDown frees only the stage's
    // script and shadow.
    player.unload();
}

TEST_F(StageTest, FogSwitches)
{
    struct Case {
        const char* name;
        const wchar_t* script;
        uint8_t enabled;
    };
    const Case cases[] = {
        {"linear fog", L"stageSetFogLinear(1, 2);", 1},
        {"disabled after", L"stageSetFogLinear(1, 2); stageSetFogDisable();", 0},
        {"start equal to end is off, not a division by zero", L"stageSetFogLinear(5, 5);", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The stage carries over between iterations, so it is reset before each case's script
        // runs.
        stage.setDefaults();
        RunScript(c.script);
        // The renderer starts in the opposite fog state, with scale and offset both at 7. So each
        // case proves applyFog wrote the flag, and the off cases prove it left the scale alone.
        renderer_.fogEnabled = 1 - c.enabled;
        renderer_.fogScale = renderer_.fogOffset = 7.0f;
        stage.applyFog(renderer_);
        EXPECT_EQ(renderer_.fogEnabled, c.enabled);
        if (!c.enabled) {
            EXPECT_EQ(renderer_.fogScale, 7.0f);
        }
    }
}

// draw keeps the renderer's previous light direction when the light position has zero length,
// instead of normalising it.
TEST_F(StageTest, AZeroLightVectorKeepsTheDirection)
{
    RunScript(L"stageSetLightPos(0, 0, 0);");
    renderer_.lightDirection[0] = 0.5f;
    renderer_.lightDirection[1] = 0.5f;
    renderer_.lightDirection[2] = 0.25f;
    stage.draw(renderer_);
    EXPECT_EQ(renderer_.lightDirection[0], 0.5f);
    EXPECT_EQ(renderer_.lightDirection[1], 0.5f);
    EXPECT_EQ(renderer_.lightDirection[2], 0.25f);
}

TEST_F(StageTest, PlayerIndicesOtherThanZeroOrOneAreScriptErrors)
{
    const wchar_t* sources[] = {
        L"stageSetPlayerStartPos(2, 0, 0, 0);",
        L"stageSetPlayerStartPos(-1, 0, 0, 0);",
        L"stageSetPlayerStartRot(2, 90);",
    };
    const wchar_t* messages[] = {
        L"[] Script Error: player index out of range(2)",
        L"[] Script Error: player index out of range(-1)",
        L"[] Script Error: player index out of range(2)",
    };
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        reports_->clear();
        // The error leaves load as LExceptGame. The first reported error carries the index exactly
        // as the script passed it.
        EXPECT_THROW(RunScript(sources[i]), LExceptGame);
        ASSERT_FALSE(reports_->errors().empty());
        EXPECT_EQ(reports_->errors().front(), messages[i]);
        // After each failed script, player 0's start rotation still holds its default.
        EXPECT_EQ(stage.startRot[0], 3217);
    }
}

// --- shadows ---------------------------------------------------------------------------------

// The table native with a loader that hands out the test's texture.
zolt::DRef<L3DTexture> shadowTextureForTest;
// Ignores both arguments and returns the shared texture.
zolt::DRef<L3DTexture> LoadTestTexture(kw::Stage&, const wchar_t*)
{
    return shadowTextureForTest;
}

TEST_F(StageTest, ShadowTableKeysAndTheirDefaults)
{
    shadowTextureForTest = Texture(0xFF000000);
    // A bare context with no stage natives. The table comes from a compiled closure that simply
    // returns it.
    ScriptContext context(list);
    HSQUIRRELVM vm = context.vm().vm;
    // Pushes the compiled closure, calls it with the root table as this, and keeps the value it
    // returns. Popping 2 then removes the result and the closure, leaving the stack as it was.
    auto table = [&](const wchar_t* source) {
        ScriptObject closure(vm);
        const qvtest::Bytes bytes = qvtest::CompileScript(source);
        EXPECT_TRUE(qvtest::PushClosure(vm, bytes));
        sq_pushroottable(vm);
        EXPECT_TRUE(SQ_SUCCEEDED(sq_call(vm, 1, SQTrue, SQTrue)));
        ScriptObject result = ScriptObject::fromStackTop(vm);
        sq_pop(vm, 2);
        return result;
    };

    stage.setShadow(table(L"return {texName = \"shadow\", texLeft = 0.25, texTop = 0.5, colRed = 0.5,"
                          L" colAlpha = 0, scaleBase = 2, scaleRate = 0.5, scaleCut = 0.25, offset = 1};"),
                    LoadTestTexture);
    EXPECT_EQ(stage.shadowTexture.Get(), shadowTextureForTest.Get());
    // texLeft 0.25 and texTop 0.5 move the top-left corner of the rectangle. The right and bottom
    // edges keep 1.
    const float uv[4][2] = {{0.25f, 0.5f}, {0.25f, 1}, {1, 0.5f}, {1, 1}};
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(stage.shadowQuad[c].u, uv[c][0]) << c;
        EXPECT_EQ(stage.shadowQuad[c].v, uv[c][1]) << c;
        EXPECT_EQ(stage.shadowQuad[c].color, 0x0080FFFFu) << c;  // 0.5 gives 0x80
    }
    EXPECT_EQ(stage.shadowOffset, 1.0f);
    EXPECT_EQ(stage.shadowScaleBase, 2.0f);

    // Only "offset": texture and rectangle stay, colour and size law reset.
    stage.setShadow(table(L"return {offset = 0.5};"), LoadTestTexture);
    EXPECT_EQ(stage.shadowTexture.Get(), shadowTextureForTest.Get());
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(stage.shadowQuad[c].u, uv[c][0]) << c;
        EXPECT_EQ(stage.shadowQuad[c].v, uv[c][1]) << c;
        EXPECT_EQ(stage.shadowQuad[c].color, 0xFFFFFFFFu) << c;
    }
    EXPECT_EQ(stage.shadowOffset, 0.5f);
    EXPECT_EQ(stage.shadowScaleBase, 1.0f);
    EXPECT_EQ(stage.shadowScaleRate, 0.0f);
    EXPECT_EQ(stage.shadowScaleCut, 1.0f);

    struct Channel {
        const wchar_t* source;
        uint32_t colour;
    };
    // Each table resets the colour before applying its keys, so nothing carries over between
    // cases. Out-of-range values clamp (2 gives 0xFF, -1 gives 0), an alpha of 0.001 becomes 0,
    // and a null red counts as absent.
    const Channel channels[] = {
        {L"return {colRed = 0.5};", 0xFF80FFFFu},
        {L"return {colGreen = 2, colBlue = -1};", 0xFFFFFF00u},
        {L"return {colAlpha = 0.001};", 0x00FFFFFFu},
        {L"return {colBlue = 0.998};", 0xFFFFFFFEu},  // 254.99: the integer part
        {L"return {colRed = null, texName = \"\"};", 0xFFFFFFFFu},
    };
    for (const Channel& c : channels) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.source)));
        stage.setShadow(table(c.source), LoadTestTexture);
        // Checking corners 0 and 3 stands for all four, since every corner takes the same colour,
        // as the loop above shows.
        EXPECT_EQ(stage.shadowQuad[0].color, c.colour);
        EXPECT_EQ(stage.shadowQuad[3].color, c.colour);
    }
    // Drops the shared reference so the texture does not outlive this test.
    shadowTextureForTest.Reset();
}

TEST_F(StageTest, ShadowSizeFollowsTheHeightAboveTheFloor)
{
    // The floor the shadow size is measured from is the minimum y of the move box.
    stage.moveBox[kw::Stage::kMinY] = -2048;
    stage.shadowScaleBase = 1.0f;
    stage.shadowScaleRate = 0.5f;
    stage.shadowScaleCut = 0.25f;
    struct Case {
        const char* name;
        int32_t y;
        float size;
    };
    // Size is base minus rate times the height above the floor in units, held no lower than the
    // cut. -1024 is 1 unit up, giving 0.5. 1024 is 3 up, giving -0.5, held at 0.25. -3072 is 1
    // below, giving 1.5, with no upper limit.
    const Case cases[] = {
        {"on the floor", -2048, 1.0f},
        {"one unit above", -1024, 0.5f},
        {"three units above is held at the cut", 1024, 0.25f},
        {"one unit below is larger", -3072, 1.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FLOAT_EQ(stage.shadowSize(c.y), c.size);
    }
}

TEST_F(StageTest, ShadowIsOneSortedQuadDrawnWithItsOwnStates)
{
    // SetUp left the scale base at 1. With rate 0.5, cut 0 and the floor at -1024, a shadow at y 0
    // gets size 0.5.
    zolt::DRef<L3DTexture> texture = Texture(0xFF00FF00);
    stage.shadowTexture = texture;
    stage.moveBox[kw::Stage::kMinY] = -1024;
    stage.shadowOffset = 0.25f;
    stage.shadowScaleRate = 0.5f;
    stage.shadowScaleCut = 0.0f;
    renderer_.SetViewProjection(Identity(), Identity());

    const int32_t at[3] = {2048, 0, -1024};  // one unit above the floor: size 0.5
    stage.drawShadow(renderer_, at);
    // drawShadow only queues the quad. Nothing reaches the device until DrawZSD.
    ASSERT_EQ(renderer_.zsdGroupCount, 1u);
    const _L3D_RENDERER_ZSD_REGISTELEMENT* element = renderer_.zsdGroups->first;
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->next, nullptr);
    ASSERT_EQ(element->vertexCount, 4u);
    ASSERT_EQ(element->indexCount, 6u);
    const unsigned short indices[6] = {0, 1, 2, 2, 1, 3};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(element->indices[i], indices[i]) << i;
    // The centre is (2, -1) in x and z, plus or minus half the size of 0.5. The height is the
    // floor -1 plus the offset 0.25. The key is the squared distance of that centre (2, -0.75, -1)
    // from the origin under the identity view.
    const float corners[4][3] = {{1.75f, -0.75f, -1.25f}, {1.75f, -0.75f, -0.75f}, {2.25f, -0.75f, -1.25f},
                                 {2.25f, -0.75f, -0.75f}};
    for (int c = 0; c < 4; ++c) {
        SCOPED_TRACE(c);
        EXPECT_FLOAT_EQ(element->vertices[c].x, corners[c][0]);
        EXPECT_FLOAT_EQ(element->vertices[c].y, corners[c][1]);
        EXPECT_FLOAT_EQ(element->vertices[c].z, corners[c][2]);
        EXPECT_EQ(element->vertices[c].color, 0xFFFFFFFFu);
    }
    // Keyed by the shadow's centre in view space.
    EXPECT_FLOAT_EQ(renderer_.zsdGroups->key, 2.0f * 2.0f + 0.75f * 0.75f + 1.0f);

    IDirect3DDevice9* d3d = device_.device;
    // Puts the recorders into the device's draw and shader-constant slots. saved() gives each
    // previous entry, which the recorders forward to.
    SlotPatch drawPatch(d3d, qvtest::kD3DDeviceDrawIndexedPrimitiveUP, reinterpret_cast<void*>(&RecordDraw));
    realDraw = reinterpret_cast<DrawIndexedUp>(drawPatch.saved());
    SlotPatch constantPatch(d3d, qvtest::kD3DDeviceSetVertexShaderConstantF, reinterpret_cast<void*>(&RecordConstants));
    realConstants = reinterpret_cast<SetConstantsF>(constantPatch.saved());
    // Cull mode is set to clockwise and boundStream made non-null first, so the checks below show
    // that DrawZSD turned culling off and cleared the stream.
    device_.SetStateRender(D3DRS_CULLMODE, D3DCULL_CW);
    device_.boundStream = reinterpret_cast<IDirect3DVertexBuffer9*>(&device_);
    ASSERT_TRUE(SUCCEEDED(d3d->BeginScene()));
    renderer_.DrawZSD();
    d3d->EndScene();

    ASSERT_EQ(draws.size(), 1u);
    const DrawCall& call = draws[0];
    EXPECT_EQ(call.type, D3DPT_TRIANGLELIST);
    EXPECT_EQ(call.minIndex, 0u);
    EXPECT_EQ(call.vertexCount, 4u);
    EXPECT_EQ(call.primitiveCount, 2u);
    EXPECT_EQ(call.indexFormat, D3DFMT_INDEX16);
    EXPECT_EQ(call.stride, 56u);
    EXPECT_EQ(call.indices, (std::vector<uint16_t>{0, 1, 2, 2, 1, 3}));
    // Identity world under identity view and projection.
    const LMat identity = Identity();
    EXPECT_EQ(std::memcmp(call.wvp, &identity.m[0][0], sizeof call.wvp), 0);
    // Drawing the queue also empties it.
    EXPECT_EQ(renderer_.zsdGroupCount, 0u);

    // Reads the value tracked as sent to the device for a render state.
    auto state = [&](D3DRENDERSTATETYPE s) { return device_.renderStates[s].device; };
    // The quad is drawn with no culling, no depth writes and source-alpha blending.
    EXPECT_EQ(state(D3DRS_CULLMODE), uint32_t(D3DCULL_NONE));
    EXPECT_EQ(state(D3DRS_ZWRITEENABLE), uint32_t(FALSE));
    EXPECT_EQ(state(D3DRS_ALPHABLENDENABLE), uint32_t(TRUE));
    EXPECT_EQ(state(D3DRS_SRCBLEND), uint32_t(D3DBLEND_SRCALPHA));
    EXPECT_EQ(state(D3DRS_DESTBLEND), uint32_t(D3DBLEND_INVSRCALPHA));
    EXPECT_EQ(device_.textures[0].device, texture->texture);
    EXPECT_EQ(device_.boundStream, nullptr);
    EXPECT_EQ(device_.boundIndices, nullptr);
}

TEST_F(StageTest, ShadowReachesTheScreen)
{
    stage.shadowTexture = Texture(0xFF00FF00);
    stage.moveBox[kw::Stage::kMinY] = 0;
    stage.shadowOffset = 0.5f;  // the floor's depth in this view
    // A view from above: x stays, z becomes the screen's y, y the depth.
    LMat view = {};
    view.m[0][0] = view.m[1][2] = view.m[2][1] = view.m[3][3] = 1;
    renderer_.SetViewProjection(view, Identity());
    const int32_t at[3] = {0, 0, 0};  // on the floor: size 1, half the screen each way
    stage.drawShadow(renderer_, at);

    IDirect3DDevice9* d3d = device_.device;
    // Cleared to black, so a pixel the quad does not cover reads 0. Inside it, the opaque green
    // texture under a white vertex colour gives pure green.
    ASSERT_TRUE(SUCCEEDED(d3d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0)));
    ASSERT_TRUE(SUCCEEDED(d3d->BeginScene()));
    renderer_.DrawZSD();
    d3d->EndScene();
    EXPECT_EQ(Pixel(32, 24), 0x00FF00u);  // inside the quad
    EXPECT_EQ(Pixel(2, 2), 0x000000u);    // outside it
}

// --- set-up with the engine ---------------------------------------------------------------

class StageSetup : public fighttest::EngineTest {
protected:
    // Writes a stage object and a character script whose body sets loaded. It then points the
    // stage and the engine at the same folder and gives the engine the fixture's stage.
    void SetUp() override
    {
        EngineTest::SetUp();
        Write(L"stage/st1/main.vqo", fighttest::ObjectBytes("stage"));
        Write(L"chr/ken/main.cnut", qvtest::CompileScript(L"loaded <- true;"));
        stage.engine = &engine_;
        stage.folder = Folder(L"stage/st1/");
        engine_.stageFolder = stage.folder;
        engine_.stage.reset(&stage);
    }
    void TearDown() override
    {
        // Players are unloaded and the stage released before the engine pointers are cleared, so
        // the engine's own tear-down touches none of them.
        for (auto& p : players)
            p.unload();
        stage.release();
        // The stage and the players are the fixture's, not the engine's.
        engine_.stage.release();
        engine_.players[0] = engine_.players[1] = nullptr;
        EngineTest::TearDown();
    }

    // The players as the engine makes them right after the stage.
    void MakePlayers()
    {
        for (uint32_t i = 0; i < 2; ++i) {
            engine_.players[i] = &players[i];
            // Each player takes the stage's start rotation and position as they are at this
            // moment. Later stage changes reach no player, as the step test shows.
            players[i].setup(stage.startRot[i], &engine_, i, Folder(L"chr/ken/"), nullptr, stage.startPos[i]);
        }
    }

    kw::Stage stage;
    kw::Player players[2];
};

TEST_F(StageSetup, WithoutAScriptEveryDefaultHolds)
{
    // No main.cnut is written, so setup runs without any script.
    stage.setup();
    ASSERT_FALSE(stage.model.instance.IsEmpty());
    ASSERT_FALSE(stage.anim.IsEmpty());
    EXPECT_STREQ(stage.anim->GetData()->name.Get(), "start");
    MakePlayers();
    const int32_t pos[2][3] = {{0, 0, 1024}, {0, 0, -1024}};
    const int32_t rot[2] = {3217, 0};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        for (int a = 0; a < 3; ++a)
            EXPECT_EQ(players[i].position[a], pos[i][a]);
        EXPECT_EQ(players[i].rotation, rot[i]);
        EXPECT_TRUE(players[i].script->getRootTable().getBool(L"loaded"));
    }
    for (int a = 0; a < 3; ++a) {
        EXPECT_EQ(stage.moveBox[a], -5120);
        EXPECT_EQ(stage.bulletBox[3 + a], 5120);
    }
    EXPECT_EQ(stage.fogEnabled, 0);
    EXPECT_TRUE(stage.shadowTexture.IsEmpty());
    const int32_t at[3] = {0, 0, 0};
    stage.drawShadow(renderer_, at);
    EXPECT_EQ(renderer_.zsdGroupCount, 0u);
    stage.step();  // no script: the model still advances
}

TEST_F(StageSetup, BodyAndInitRunBeforeThePlayersAreMade)
{
    qvtest::PngSpec spec = {2, 2, 6};  // PNG_COLOR_TYPE_RGB_ALPHA
    // 16 bytes of 0x80 fill the 2x2 four-channel image.
    Write(L"stage/st1/shadow.png", qvtest::EncodePng(spec, qvtest::Bytes(16, 0x80)));
    // The body sets the rotation. init moves player 0 and loads shadow.png from the stage folder.
    // work runs only on step.
    Write(L"stage/st1/main.cnut",
          qvtest::CompileScript(L"stageSetPlayerStartRot(1, 540);"
                                L"names <- [];"
                                L"function init() {"
                                L"  stageSetPlayerStartPos(0, 1, 2, 3);"
                                L"  stageSetShadow({texName = \"shadow\", texLeft = 0.5, colRed = 0.5});"
                                L"}"
                                L"function work() {"
                                L"  names.append(playerGetName(0));"
                                L"  names.append(playerGetName(1));"
                                L"  stageSetPlayerStartPos(0, 9, 9, 9);"
                                L"}"));
    stage.setup();
    // 540 is stored as 9651 here, and MakePlayers below turns it into 3217.
    EXPECT_EQ(stage.startRot[1], 9651);
    EXPECT_EQ(stage.startPos[0][0], 1024);
    EXPECT_EQ(stage.startPos[0][1], 2048);
    EXPECT_EQ(stage.startPos[0][2], 3072);
    ASSERT_FALSE(stage.shadowTexture.IsEmpty());
    EXPECT_EQ(stage.shadowTexture->width, 2u);
    // texLeft 0.5 moves the left corners' u. Corner 2 is on the right edge and keeps 1.
    EXPECT_EQ(stage.shadowQuad[0].u, 0.5f);
    EXPECT_EQ(stage.shadowQuad[2].u, 1.0f);
    // colRed 0.5 gives 0x80, and the other channels keep 0xFF.
    EXPECT_EQ(stage.shadowQuad[1].color, 0xFF80FFFFu);

    MakePlayers();
    EXPECT_EQ(players[1].rotation, 3217);
    EXPECT_EQ(players[0].position[2], 3072);

    // "work" runs from the first step; what it sets now moves no player.
    stage.step();
    // 9 times 1024 is 9216. Player 0 keeps the 1024 it took from init.
    EXPECT_EQ(stage.startPos[0][0], 9216);
    EXPECT_EQ(players[0].position[0], 1024);
    ScriptObject names = stage.script->getRootTable().getRequired(L"names");
    ASSERT_EQ(names.size(), 2);
    // playerGetName returns the folder the player was set up with, for both players.
    EXPECT_EQ(std::wstring(names.getStringAt(0)), std::wstring(Folder(L"chr/ken/")));
    EXPECT_EQ(std::wstring(names.getStringAt(1)), std::wstring(Folder(L"chr/ken/")));
}

TEST_F(StageSetup, AskingForAPlayerThatDoesNotExistIsAScriptError)
{
    struct Case {
        const char* name;
        const wchar_t* call;
        const wchar_t* error;
    };
    const Case cases[] = {
        {"no second player", L"playerGetName(1);", L"[] Script Error: no such player(1)"},
        {"index 2", L"playerGetName(2);", L"[] Script Error: player index out of range(2)"},
        {"negative index", L"playerGetName(-1);", L"[] Script Error: player index out of range(-1)"},
    };
    // Each case rewrites main.cnut and reruns setup on the same stage. Only player 0 is made, so
    // index 1 is a missing player, while 2 and -1 are out of range.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write(L"stage/st1/main.cnut", qvtest::CompileScript((std::wstring(L"function work() { ") + c.call + L" }").c_str()));
        stage.setup();
        engine_.players[0] = &players[0];
        players[0].setup(0, &engine_, 0, Folder(L"chr/ken/"), nullptr, stage.startPos[0]);
        reports_->clear();
        // The error comes from step, where work runs, not from setup.
        EXPECT_THROW(stage.step(), LExceptGame);
        ASSERT_FALSE(reports_->errors().empty());
        EXPECT_EQ(reports_->errors().front(), c.error);
        // Player 0 is unloaded and its engine slot cleared before the next case makes it again.
        players[0].unload();
        engine_.players[0] = nullptr;
    }
}

}  // namespace
