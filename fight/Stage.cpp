/*
 * Runs the fight's arena: it loads the stage model, its "start" animation and its script, and
 * holds the start placements, collision boxes, light, fog and shadow settings that the script's
 * natives overwrite. setup restores every default before the script's "main" runs, so anything
 * "main" sets wins. Each frame, step runs the script and then advances the animation. applyFog,
 * draw and drawShadow push these settings into the renderer: a ground shadow quad at a point is
 * sized by height and registered for depth-sorted drawing. release is keyed on the engine pointer,
 * so a second call, or the destructor after one, does nothing more. Natives find their stage as
 * the owner of the calling script context.
 */
#include "fight/Stage.h"

#include <cmath>

#include "app/ScriptBind.h"
#include "app/ScriptContext.h"
#include "app/BgmPlayer.h"
#include "app/ScriptObject.h"
#include "app/System.h"
#include "fight/KwEngine.h"
#include "fight/Player.h"
#include "fight/SystemNatives.h"
#include "fight/Unit.h"
#include "graphics3d/L3DAnimInstance.h"
#include "graphics3d/L3DMath.h"
#include "graphics3d/L3DObjectData.h"
#include "graphics3d/L3DObjectInstance.h"
#include "graphics3d/L3DRenderer.h"
#include "graphics3d/L3DTexture.h"
#include "platform/zurFile.h"
#include "platform/zurReport.h"

namespace kw {

namespace {

// Two triangles over the corners (x-, z-), (x-, z+), (x+, z-), (x+, z+).
const unsigned short kShadowIndices[6] = {0, 1, 2, 2, 1, 3};
// Depth-sorted registration: keep the triangles' order (bit 1) as given.
constexpr uint32_t kShadowSortFlags = 3;
constexpr uint32_t kPathCapacity = 128;

// 255 at or above 1, 0 at or below 0, else the integer part of c x 255 + 0.5.
uint32_t colourChannel(float c)
{
    // For example, 0.5 gives 127.5 + 0.5 = 128 and 0.2 gives 51 + 0.5 = 51.5, truncated to 51.
    if (c >= 1.0f)
        return 255;
    if (c <= 0.0f)
        return 0;
    return static_cast<uint32_t>(c * 255.0f + 0.5f);
}

// A key that is absent or null takes its default.
float tableFloat(const ScriptObject& table, const wchar_t* key, float fallback)
{
    return table.has(key) ? table.getFloat(key) : fallback;
}

}  // namespace

Stage::~Stage()
{
    // release frees the script only while an engine is attached, so the delete covers a stage that
    // was never set up or was already released.
    release();
    delete script;
}

void Stage::setDefaults()
{
    // Positions are in game units, where 1024 make one world unit (drawShadow divides by 1024), so
    // the players start one world unit either side of the origin on z.
    const int32_t positions[2][3] = {{0, 0, 1024}, {0, 0, -1024}};
    for (int p = 0; p < 2; ++p)
        for (int a = 0; a < 3; ++a)
            startPos[p][a] = positions[p][a];
    startRot[0] = 3217;  // facing player 1 across the origin
    startRot[1] = 0;
    // Both boxes start as the same cube, ±5120 game units, that is ±5 world units on each axis.
    for (int a = 0; a < 3; ++a) {
        moveBox[kMinX + a] = bulletBox[kMinX + a] = -5120;
        moveBox[kMaxX + a] = bulletBox[kMaxX + a] = 5120;
    }
    // The light vector need not be unit length; setLightDirection normalises it at draw time.
    const float light[3] = {0, 1, 1}, colour[4] = {0.6f, 0.6f, 0.6f, 1.0f}, ambient[4] = {0.4f, 0.4f, 0.4f, 1.0f};
    for (int k = 0; k < 3; ++k)
        lightPos[k] = light[k];
    for (int k = 0; k < 4; ++k) {
        lightColor[k] = colour[k];
        ambientColor[k] = ambient[k];
        fogColor[k] = ambient[k];
    }
    fogEnabled = 0;
    fogStart = fogEnd = 0;
    shadowOffset = 0;
    shadowScaleBase = 1;
    // With rate 0 and cut 1 the shadow is one world unit wide at any height.
    shadowScaleRate = 0;
    shadowScaleCut = 1;

    // All four corners start opaque white; their texture coordinates follow the corner order used
    // by kShadowIndices.
    shadowQuad[0].color = 0xFFFFFFFFu;
    for (int c = 1; c < 4; ++c)
        shadowQuad[c] = shadowQuad[0];
    const float uv[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
    for (int c = 0; c < 4; ++c) {
        shadowQuad[c].u = uv[c][0];
        shadowQuad[c].v = uv[c][1];
    }
}

void Stage::setup()
{
    shadowTexture.Reset();
    delete script;
    script = nullptr;
    // The animation goes before the model whose instance created it.
    anim.Reset();
    model.reset();
    // Defaults come before the script so that natives called from "main" override them.
    setDefaults();

    wchar_t groups[Engine::kStageSeListCapacity];
    Engine::composeSeList(groups, Engine::kStageSeListCapacity, engine, folder, nullptr, true);
    wchar_t path[kPathCapacity];
    // The model and the script both load the name "main" from the stage folder.
    zurPathMakeAbsolute(path, folder, kPathCapacity, L"main");
    model.load(path, engine->system, groups);
    // Without an instance there is no animation, and step and draw skip the model.
    if (!model.instance.IsEmpty()) {
        anim = model.instance->CreateAnim("start");
        model.instance->SetAnim(anim, 1);
    }

    script = new ScriptContext(*engine->scripts);
    defineCommonNatives(*script);
    defineStageNatives(script->getRootTable());
    ::Engine* host = engine;
    // The stage is passed as owner so stageOf can find it from any native.
    script->loadInFolder(L"main", folder, host, this);
}

void Stage::step()
{
    if (script)
        script->step();
    if (!model.instance.IsEmpty())
        model.instance->ForwardAnimFrame();
}

void Stage::release()
{
    // Clearing engine last makes later calls return here; folder is dropped along with it.
    if (!engine)
        return;
    shadowTexture.Reset();
    anim.Reset();
    model.reset();
    delete script;
    script = nullptr;
    folder = nullptr;
    engine = nullptr;
}

// --- drawing ---------------------------------------------------------------------------

void Stage::applyFog(L3DRenderer& renderer) const
{
    const float span = fogEnd - fogStart;
    // Equal start and end would divide by zero, so that case draws without fog just as a disabled
    // fog does.
    if (!fogEnabled || span == 0.0f) {
        renderer.fogEnabled = 0;
        return;
    }
    renderer.fogEnabled = 1;
    // With these values, offset + scale x d equals (end − d) / span: 1 at d = start and 0 at d =
    // end; for start 10 and end 50 this gives -0.025 and 1.25.
    renderer.fogScale = -1.0f / span;
    renderer.fogOffset = fogEnd / span;
    renderer.SetFogColor(fogColor[0], fogColor[1], fogColor[2]);
}

void setLightDirection(L3DRenderer& renderer, const float lightPos[3])
{
    // A zero, NaN or infinite length leaves the renderer's current direction in place; the default
    // (0, 1, 1) becomes about (0, 0.707, 0.707).
    const float length = std::sqrt(lightPos[0] * lightPos[0] + lightPos[1] * lightPos[1] + lightPos[2] * lightPos[2]);
    if (!(length > 0.0f) || !std::isfinite(length))
        return;
    for (int k = 0; k < 3; ++k)
        renderer.lightDirection[k] = lightPos[k] / length;
}

void Stage::draw(L3DRenderer& renderer) const
{
    // The direction is written into the shared renderer and stays there for whatever draws after
    // the stage.
    setLightDirection(renderer, lightPos);
    if (!model.instance.IsEmpty())
        renderer.DrawObjectInstance(lightColor, ambientColor, model.instance);
}

float Stage::shadowSize(int32_t y) const
{
    // Height is measured above the floor of the move box in game units, widened to 64 bits for the
    // subtraction. For example, base 1, rate 0.5 and cut 0.25 at 2048 above the floor give 1 − 1 =
    // 0, which the cut raises to 0.25.
    const float height = float(int64_t(y) - moveBox[kMinY]);
    float size = shadowScaleBase - height * shadowScaleRate / 1024.0f;
    if (shadowScaleCut > size)
        size = shadowScaleCut;
    return size;
}

void Stage::drawShadow(L3DRenderer& renderer, const int32_t at[3])
{
    if (shadowTexture.IsEmpty())
        return;
    const float x = float(at[0]) / 1024.0f, z = float(at[2]) / 1024.0f;
    // The quad sits on the move box's floor plus shadowOffset, which is already in world units.
    const float y = float(moveBox[kMinY]) / 1024.0f + shadowOffset;
    const float half = shadowSize(at[1]) * 0.5f;
    // The corner order matches both kShadowIndices and the texture coordinates set in setDefaults
    // and setShadow.
    const float corners[4][2] = {{x - half, z - half}, {x - half, z + half}, {x + half, z - half}, {x + half, z + half}};
    for (int c = 0; c < 4; ++c) {
        shadowQuad[c].x = corners[c][0];
        shadowQuad[c].y = y;
        shadowQuad[c].z = corners[c][1];
    }

    const LMat world = LMat::Identity();
    // The corners are already in world units, so the world matrix is the identity.
    renderer.ProcessVertexPoses(shadowQuad, 4, 0, 0, nullptr, &world, 1, renderer.view);
    LVec3 key;
    // The quad's centre in view space is its sort key for depth-sorted registration.
    LVec3::TransformCoord(renderer.view, {x, y, z}, key);
    const float keyPosition[3] = {key.x, key.y, key.z};
    // Uncounted views: the renderer copies what it needs during the call.
    renderer.RegistZSD(keyPosition, 4, zolt::DRef<L3D_RENDERER_VERTEX>(shadowQuad),
                       zolt::DRef<L3D_RENDERER_VERTEX>(renderer.skinnedPositions.Get()),
                       zolt::DRef<unsigned short>(const_cast<unsigned short*>(kShadowIndices)), 6, L3DRenderer::_DrawBlendedBatch,
                       reinterpret_cast<uintptr_t>(shadowTexture.Get()), kShadowSortFlags);
}

// --- the shadow table ----------------------------------------------------------------------

void Stage::setShadow(const ScriptObject& table, TextureLoader load)
{
    const wchar_t* texName = table.has(L"texName") ? table.getString(L"texName") : nullptr;
    const float left = tableFloat(table, L"texLeft", 0.0f), top = tableFloat(table, L"texTop", 0.0f);
    const float right = tableFloat(table, L"texRight", 1.0f), bottom = tableFloat(table, L"texBottom", 1.0f);
    // The texture and texture coordinates change only when a non-empty name and a loader are
    // given; otherwise the previous ones stay. A load that fails leaves the texture empty, and
    // drawShadow then draws nothing.
    if (texName && texName[0] && load) {
        shadowTexture = load(*this, texName);
        const float uv[4][2] = {{left, top}, {left, bottom}, {right, top}, {right, bottom}};
        for (int c = 0; c < 4; ++c) {
            shadowQuad[c].u = uv[c][0];
            shadowQuad[c].v = uv[c][1];
        }
    }

    const uint32_t red = colourChannel(tableFloat(table, L"colRed", 1.0f));
    const uint32_t green = colourChannel(tableFloat(table, L"colGreen", 1.0f));
    const uint32_t blue = colourChannel(tableFloat(table, L"colBlue", 1.0f));
    const uint32_t alpha = colourChannel(tableFloat(table, L"colAlpha", 1.0f));
    // Packed as alpha, red, green, blue from high byte to low; alpha 0.5 with pure red gives
    // 0x80FF0000.
    const uint32_t colour = alpha << 24 | red << 16 | green << 8 | blue;
    for (int c = 0; c < 4; ++c)
        shadowQuad[c].color = colour;

    // Unlike the texture, these four are reset to their defaults whenever their keys are absent.
    shadowOffset = tableFloat(table, L"offset", 0.0f);
    shadowScaleBase = tableFloat(table, L"scaleBase", 1.0f);
    shadowScaleRate = tableFloat(table, L"scaleRate", 0.0f);
    shadowScaleCut = tableFloat(table, L"scaleCut", 1.0f);
}

// --- natives -----------------------------------------------------------------------------

namespace {

Stage* stageOf(HSQUIRRELVM vm)
{
    ScriptContext* context = ScriptContext::fromVm(vm);
    // setup creates the context with the stage as owner, which this cast relies on.
    return context ? static_cast<Stage*>(context->foreign().owner) : nullptr;
}

// The stage keeps two players' entries; any other index ends the game.
bool checkPlayer(int32_t player)
{
    return scriptCheckIndex(player, Engine::kPlayers, L"player");
}

void setBox(int32_t box[6], const ScriptObject& min, const ScriptObject& max)
{
    const float* low = min.getVec3();
    const float* high = max.getVec3();
    // If either vector cannot be read, the box keeps its old values.
    if (!low || !high)
        return;
    for (int a = 0; a < 3; ++a) {
        box[Stage::kMinX + a] = toUnit(low[a]);
        box[Stage::kMaxX + a] = toUnit(high[a]);
    }
}

void stageSetPlayerStartPos(HSQUIRRELVM vm, int32_t player, float x, float y, float z)
{
    Stage* stage = stageOf(vm);
    if (!stage || !checkPlayer(player))
        return;
    stage->startPos[player][0] = toUnit(x);
    stage->startPos[player][1] = toUnit(y);
    stage->startPos[player][2] = toUnit(z);
}

void stageSetPlayerStartRot(HSQUIRRELVM vm, int32_t player, float degrees)
{
    Stage* stage = stageOf(vm);
    if (!stage || !checkPlayer(player))
        return;
    stage->startRot[player] = angleFromDegrees(degrees);
}

void stageSetCollMove(HSQUIRRELVM vm, ScriptObject min, ScriptObject max)
{
    if (Stage* stage = stageOf(vm))
        setBox(stage->moveBox, min, max);
}

void stageSetCollBullet(HSQUIRRELVM vm, ScriptObject min, ScriptObject max)
{
    if (Stage* stage = stageOf(vm))
        setBox(stage->bulletBox, min, max);
}

void stageSetLightPos(HSQUIRRELVM vm, float x, float y, float z)
{
    if (Stage* stage = stageOf(vm)) {
        stage->lightPos[0] = x;
        stage->lightPos[1] = y;
        stage->lightPos[2] = z;
    }
}

void setColour(float out[4], float r, float g, float b, float a)
{
    out[0] = r;
    out[1] = g;
    out[2] = b;
    out[3] = a;
}

// The light colour's alpha becomes 0, unlike the default's and the ambient's 1.
void stageSetLightColor(HSQUIRRELVM vm, float r, float g, float b)
{
    if (Stage* stage = stageOf(vm))
        setColour(stage->lightColor, r, g, b, 0.0f);
}

void stageSetLightAmbient(HSQUIRRELVM vm, float r, float g, float b)
{
    if (Stage* stage = stageOf(vm))
        setColour(stage->ambientColor, r, g, b, 1.0f);
}

void stageSetFogLinear(HSQUIRRELVM vm, float start, float end)
{
    if (Stage* stage = stageOf(vm)) {
        stage->fogStart = start;
        stage->fogEnd = end;
        // Setting a range turns fog on; applyFog still draws without it when start equals end.
        stage->fogEnabled = 1;
    }
}

void stageSetFogDisable(HSQUIRRELVM vm)
{
    if (Stage* stage = stageOf(vm))
        stage->fogEnabled = 0;
}

void stageSetFogColor(HSQUIRRELVM vm, float r, float g, float b)
{
    if (Stage* stage = stageOf(vm))
        setColour(stage->fogColor, r, g, b, 1.0f);
}

// The shadow texture of the table's "texName", looked up in the stage folder.
zolt::DRef<L3DTexture> stageShadowTexture(Stage& stage, const wchar_t* name)
{
    zolt::DRef<L3DTexture> texture;
    // Without an engine the texture stays empty, which turns shadows off.
    if (stage.engine)
        textureLoadInFolder(stage.folder, name, texture, stage.engine->system, 0);
    return texture;
}

void stageSetShadow(HSQUIRRELVM vm, ScriptObject table)
{
    if (Stage* stage = stageOf(vm))
        stage->setShadow(table, stageShadowTexture);
}

void bgmPlay(HSQUIRRELVM vm, const wchar_t* intro, const wchar_t* loop, bool looped)
{
    Stage* stage = stageOf(vm);
    if (stage && stage->engine && stage->engine->system && stage->engine->system->bgm)
        stage->engine->system->bgm->play(stage->folder, intro, loop, looped);
}

void bgmStop(HSQUIRRELVM vm)
{
    Stage* stage = stageOf(vm);
    if (stage && stage->engine && stage->engine->system)
        bgmStopMusic(stage->engine->system->bgm.get());
}

// The player's folder as interned (lower case, ending with '/').
const wchar_t* playerGetName(HSQUIRRELVM vm, int32_t player)
{
    Stage* stage = stageOf(vm);
    if (!stage || !stage->engine || !checkPlayer(player))
        return nullptr;
    const Player* p = stage->engine->players[player];
    // An index that passes the check but has no player is reported as a script error and yields
    // null.
    if (!p) {
        zurReport(ZUR_REPORT_ERROR, L"[%ls] Script Error: no such player(%d)", L"", player);
        return nullptr;
    }
    return p->folder;
}

}  // namespace

void defineStageNatives(const ScriptObject& root)
{
    // bgmPlay and bgmStop share their script names with the scene engine's natives but act through
    // the stage and its folder.
    root.bindNative(L"stageSetPlayerStartPos", stageSetPlayerStartPos)
        .bindNative(L"stageSetPlayerStartRot", stageSetPlayerStartRot)
        .bindNative(L"stageSetCollMove", stageSetCollMove)
        .bindNative(L"stageSetCollBullet", stageSetCollBullet)
        .bindNative(L"stageSetLightPos", stageSetLightPos)
        .bindNative(L"stageSetLightColor", stageSetLightColor)
        .bindNative(L"stageSetLightAmbient", stageSetLightAmbient)
        .bindNative(L"stageSetFogLinear", stageSetFogLinear)
        .bindNative(L"stageSetFogDisable", stageSetFogDisable)
        .bindNative(L"stageSetFogColor", stageSetFogColor)
        .bindNative(L"stageSetShadow", stageSetShadow)
        .bindNative(L"bgmPlay", bgmPlay)
        .bindNative(L"bgmStop", bgmStop)
        .bindNative(L"playerGetName", playerGetName);
}

}  // namespace kw
