#include "fight/Guide.h"

#include "app/BgmPlayer.h"
#include "app/Net.h"
#include "app/ScriptBind.h"
#include "app/ScriptContext.h"
#include "app/SpriteManager.h"
#include "app/SpriteNatives.h"
#include "app/System.h"
#include "fight/Camera.h"
#include "fight/Controller.h"
#include "fight/KwEngine.h"
#include "fight/Player.h"
#include "fight/SystemNatives.h"
#include "fight/Unit.h"
#include "platform/zurFrame.h"
#include "platform/zurReport.h"
#include "sound/DsndStream.h"

namespace kw {

namespace {

// The guide whose script calls: the owner of every guide context. Its
// engine is the context's host (engineOf), as setup loads it.
Guide* guideOf(HSQUIRRELVM vm)
{
    ScriptContext* context = ScriptContext::fromVm(vm);
    return context ? static_cast<Guide*>(context->foreign().owner) : nullptr;
}

int32_t guideGetTarget(HSQUIRRELVM vm)
{
    Guide* guide = guideOf(vm);
    return guide ? guide->target : Guide::kSystemTarget;
}

// The number of views; the system script's normal draw type, which draws
// only view 0, does not change it.
int32_t guideGetDrawType(HSQUIRRELVM vm)
{
    Engine* engine = engineOf(vm);
    return engine ? static_cast<int32_t>(engine->viewCount) : 0;
}

// The player a view shows, 2 for a view that is not drawn. Only views 0 and
// 1 exist; any other index is a script error.
int32_t guideGetDrawTarget(HSQUIRRELVM vm, int32_t view)
{
    Engine* engine = engineOf(vm);
    if (!engine || !scriptCheckIndex(view, Engine::kPlayers, L"view"))
        return static_cast<int32_t>(Engine::kNoView);
    return static_cast<int32_t>(engine->viewTargets[view]);
}

// The point through the camera of a player (not of a view) with the
// full-width projection, even when the views are drawn half width.
void guideGetScreenPos(ScriptObject& result, HSQUIRRELVM vm, int32_t player, ScriptObject position)
{
    Engine* engine = engineOf(vm);
    ScriptContext* context = ScriptContext::fromVm(vm);
    if (!engine || !context || !scriptPlayer(engine, player))
        return;
    const Camera* camera = engine->cameras[player].get();
    if (!camera) {
        zurReport(ZUR_REPORT_ERROR, L"[%ls] Script Error: no camera for player(%d)", L"", player);
        return;
    }
    const float* point = position.getVec3();
    if (!point)
        return;
    float out[3];
    camera->project(point, out);
    result = context->newVec3(out[0], out[1], out[2]);
}

// Frames stepped during the last whole second.
int32_t systemGetCurrentFps(HSQUIRRELVM vm)
{
    Engine* engine = engineOf(vm);
    return engine && engine->frame ? static_cast<int32_t>(engine->frame->lastSecondFrames) : 0;
}

Net* netOf(HSQUIRRELVM vm)
{
    Engine* engine = engineOf(vm);
    return engine && engine->system ? engine->system->net.get() : nullptr;
}

bool systemIsNetSync(HSQUIRRELVM vm)
{
    return netOf(vm) != nullptr;
}

int32_t systemGetNetSyncDelay(HSQUIRRELVM vm)
{
    Net* net = netOf(vm);
    return net ? net->getDelay() : -1;
}

// The player's folder as interned (lower case, ending with '/').
// Where the value stands in its range: 0 at the minimum, 1 at the maximum;
// 0 for an unranged parameter.
float playerGetParameterRate(HSQUIRRELVM vm, int32_t player, int32_t parameter)
{
    const Parameter* p = scriptPlayerParameter(engineOf(vm), player, parameter);
    if (!p || !p->ranged())
        return 0.0f;
    return static_cast<float>(int64_t(p->value) - p->min) / p->range;
}

// The range of a player parameter define record of the engine, not of a
// player's parameter (a script may have changed neither since).
void playerGetParameterRange(ScriptObject& result, HSQUIRRELVM vm, int32_t define)
{
    Engine* engine = engineOf(vm);
    if (!engine ||
        !scriptCheckIndex(define, static_cast<uint32_t>(engine->playerParameterDefines.size()), L"player define"))
        return;
    const ParameterDefine& record = engine->playerParameterDefines[define];
    result = ScriptObject::newTable(vm);
    result.setInt(L"min", record.min);
    result.setInt(L"max", record.max);
}

// The sprite natives make their objects in the calling guide's own manager,
// which setup has made before the script runs.
SpriteManager* spritesOf(HSQUIRRELVM vm)
{
    Guide* guide = guideOf(vm);
    return guide && guide->engine ? guide->sprites.get() : nullptr;
}

SpriteImage* imageIn(HSQUIRRELVM vm, const wchar_t* folder, const wchar_t* name)
{
    SpriteManager* sprites = spritesOf(vm);
    return sprites ? sprites->createImage(folder ? folder : L"", name) : nullptr;
}

SpriteImage* spriteCreateSystemImage(HSQUIRRELVM vm, const wchar_t* name)
{
    Engine* engine = engineOf(vm);
    return engine ? imageIn(vm, engine->currentSystemFolder, name) : nullptr;
}

SpriteImage* spriteCreateStageImage(HSQUIRRELVM vm, const wchar_t* name)
{
    Engine* engine = engineOf(vm);
    return engine ? imageIn(vm, engine->stageFolder, name) : nullptr;
}

SpriteImage* spriteCreatePlayerImage(HSQUIRRELVM vm, int32_t player, const wchar_t* name)
{
    Player* p = scriptPlayer(engineOf(vm), player);
    return p ? imageIn(vm, p->folder, name) : nullptr;
}

SpriteImage* spriteCreateDynamicImage(HSQUIRRELVM vm, int32_t width, int32_t height)
{
    SpriteManager* sprites = spritesOf(vm);
    return sprites ? sprites->createDynamicImage(width < 0 ? 0 : width, height < 0 ? 0 : height) : nullptr;
}

SpriteFont* spriteCreateFont(HSQUIRRELVM vm, int32_t size)
{
    SpriteManager* sprites = spritesOf(vm);
    return sprites ? sprites->createFont(size) : nullptr;
}

SpriteRenderer* spriteCreateRenderer(HSQUIRRELVM vm, int32_t width, int32_t height, int32_t levels)
{
    SpriteManager* sprites = spritesOf(vm);
    return sprites ? sprites->createRenderer(width, height, levels) : nullptr;
}

// Whether an input device drives the player (not a replay, a script or the
// computer opponent).
bool ctrlIsDevice(HSQUIRRELVM vm, int32_t player)
{
    Player* p = scriptPlayer(engineOf(vm), player);
    return p && p->controller && p->controller->getKind() == ControllerKind::Input;
}

BgmPlayer* bgmOf(HSQUIRRELVM vm)
{
    Engine* engine = engineOf(vm);
    return engine && engine->system ? engine->system->bgm.get() : nullptr;
}

void bgmSetVolume(HSQUIRRELVM vm, float volume)
{
    BgmPlayer* bgm = bgmOf(vm);
    if (bgm && !bgm->music().IsEmpty())
        bgm->music()->SetVolume(volume);
}

// A one-shot sound of the system folder.
void bgmPlaySound(HSQUIRRELVM vm, int32_t category, const wchar_t* name)
{
    Engine* engine = engineOf(vm);
    if (BgmPlayer* bgm = bgmOf(vm))
        bgm->playSound(category, engine->currentSystemFolder, name);
}

}  // namespace

Guide::Guide(Engine* owner, int32_t viewTarget) : engine(owner), target(viewTarget) {}

Guide::~Guide() = default;

void Guide::setup()
{
    drop();
    if (!engine || !engine->scripts)
        return;
    sprites = std::make_unique<SpriteManager>();
    sprites->init(engine->system);
    script = std::make_unique<ScriptContext>(*engine->scripts);
    defineGuideNatives(*script);
    ::Engine* host = engine;
    script->loadInFolder(target == kSystemTarget ? L"guideSystem" : L"guidePlayer", engine->currentSystemFolder,
                         host, this);
}

void Guide::step()
{
    if (script)
        script->step();
}

void Guide::draw()
{
    if (sprites)
        sprites->draw();
}

void Guide::release()
{
    drop();
    engine = nullptr;
}

void Guide::drop()
{
    script.reset();
    sprites.reset();
}

void defineGuideNatives(ScriptContext& context)
{
    ScriptObject root = context.getRootTable();
    defineSpriteNatives(root);
    defineCommonNatives(context);
    root.bindNative(L"guideGetTarget", &guideGetTarget)
        .bindNative(L"guideGetDrawType", &guideGetDrawType)
        .bindNative(L"guideGetDrawTarget", &guideGetDrawTarget)
        .bindNative(L"guideGetScreenPos", &guideGetScreenPos)
        .bindNative(L"systemGetCurrentFps", &systemGetCurrentFps)
        .bindNative(L"systemIsNetSync", &systemIsNetSync)
        .bindNative(L"systemGetNetSyncDelay", &systemGetNetSyncDelay)
        .bindNative(L"playerGetName", &fightnatives::playerGetName)
        .bindNative(L"playerGetParameterValue", &fightnatives::playerGetParameterValue)
        .bindNative(L"playerGetParameterRate", &playerGetParameterRate)
        .bindNative(L"playerGetParameterRange", &playerGetParameterRange)
        .bindNative(L"playerGetDamageTarget", &fightnatives::playerGetDamageTarget)
        .bindNative(L"spriteCreateSystemImage", &spriteCreateSystemImage)
        .bindNative(L"spriteCreateStageImage", &spriteCreateStageImage)
        .bindNative(L"spriteCreatePlayerImage", &spriteCreatePlayerImage)
        .bindNative(L"spriteCreateDynamicImage", &spriteCreateDynamicImage)
        .bindNative(L"spriteCreateFont", &spriteCreateFont)
        .bindNative(L"spriteCreateRenderer", &spriteCreateRenderer)
        .bindNative(L"ctrlIsDevice", &ctrlIsDevice)
        .bindNative(L"ctrlGetEvent", &fightnatives::ctrlGetEvent)
        .bindNative(L"bgmSetVolume", &bgmSetVolume)
        .bindNative(L"bgmFadeout", &fightnatives::bgmFadeout)
        .bindNative(L"bgmPlaySound", &bgmPlaySound);
}

}  // namespace kw
