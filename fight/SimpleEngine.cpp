/*
 * Implements the scene engine and the natives its script calls. Each native finds its engine at
 * call time through the VM's script host and does nothing, or returns false, 0 or null, when the
 * engine, its System or the needed device is missing. setupResources runs the base set-up, interns
 * the folder and makes controllers, then calls restart. restart tears down the script before the
 * sound group and sprites, then rebuilds sprites, the "seList" group and a fresh script whose
 * "main" runs at once. Each frame, update refreshes the controllers before stepping the script,
 * and draw draws only sprites between BeginScene and EndScene.
 */
#include "fight/SimpleEngine.h"

#include "app/BgmPlayer.h"
#include "app/InputMapper.h"
#include "app/Net.h"
#include "app/ScriptBind.h"
#include "app/ScriptContext.h"
#include "app/SpriteManager.h"
#include "app/SpriteNatives.h"
#include "app/System.h"
#include "fight/Controller.h"
#include "fight/GlobalNatives.h"
#include "fight/ModelHolder.h"
#include "fight/SystemNatives.h"
#include "fight/Unit.h"
#include "graphics3d/L3DRenderer.h"
#include "platform/zurFrame.h"
#include "platform/zurReport.h"

namespace {

// The sound manager hangs off the renderer, so a missing System or an empty renderer yields null
// and every sound call below is skipped.
LSeManager* seManagerOf(System* system)
{
    if (!system || system->renderer.IsEmpty())
        return nullptr;
    return system->renderer->seManager.get();
}

// The scene engine whose script calls: the host of every scene context.
simple::Engine* sceneEngineOf(HSQUIRRELVM vm)
{
    return static_cast<simple::Engine*>(scriptHost(vm));
}

void engineRequestExit(HSQUIRRELVM vm)
{
    if (simple::Engine* engine = sceneEngineOf(vm))
        engine->quit = 1;
}

void engineReload(HSQUIRRELVM) {}

void engineResetFrameController(HSQUIRRELVM vm)
{
    simple::Engine* engine = sceneEngineOf(vm);
    if (engine && engine->frame)
        zurFrameControllerRestart(engine->frame);
}

void engineSetFps(HSQUIRRELVM vm, int32_t n)
{
    simple::Engine* engine = sceneEngineOf(vm);
    if (!engine)
        return;
    // Rates below 1 are raised to 1, so engineSetFps(0) or engineSetFps(-5) both run at 1 frame
    // per second; the network layer, when present, gets the same rate.
    uint32_t fps = n < 1 ? 1u : static_cast<uint32_t>(n);
    engine->setFps(fps);
    if (engine->system && engine->system->net)
        engine->system->net->setFps(fps);
}

void engineSetAudioVolume(HSQUIRRELVM vm, int32_t type, float volume)
{
    simple::Engine* engine = sceneEngineOf(vm);
    if (!engine || !engine->system)
        return;
    // The System holds three volumes; another type writes nothing.
    if (!scriptCheckIndex(type, System::kVolumes, L"volume type"))
        return;
    engine->system->volumes[type] = volume;
    // The stored volume changes even without a sound manager; only the live per-type setting needs
    // one.
    if (LSeManager* manager = seManagerOf(engine->system))
        manager->configureTypeSetting(static_cast<uint32_t>(type), volume);
}

void engineSwitchSeGroup(HSQUIRRELVM vm, const wchar_t* name)
{
    simple::Engine* engine = sceneEngineOf(vm);
    if (!engine)
        return;
    // The old group is always forgotten, and unloaded when a manager exists, before any new one
    // loads.
    if (engine->seGroup) {
        if (LSeManager* manager = seManagerOf(engine->system))
            manager->UnloadGroup(engine->seGroup);
        engine->seGroup = nullptr;
    }
    // A null or empty name leaves the engine with no group, which makes enginePlaySe a no-op.
    if (name && *name)
        engine->seGroup = seGroupLoad(engine->system, name, engine->currentFolder);
}

void enginePlaySe(HSQUIRRELVM vm, int32_t row)
{
    simple::Engine* engine = sceneEngineOf(vm);
    // Negative rows and a missing group play nothing; other rows go to the manager as unsigned.
    if (!engine || row < 0 || !engine->seGroup)
        return;
    if (LSeManager* manager = seManagerOf(engine->system))
        manager->Play(engine->seGroup, static_cast<uint32_t>(row), nullptr, nullptr);
}

float engineGetRandomValue(HSQUIRRELVM vm)
{
    simple::Engine* engine = sceneEngineOf(vm);
    return engine ? kw::randomUnit(engine->random) : 0.0f;
}

int32_t engineGetRandomRange(HSQUIRRELVM vm, int32_t a, int32_t b)
{
    simple::Engine* engine = sceneEngineOf(vm);
    return engine ? kw::randomRange(a, b, engine->random) : 0;
}

void inputCustomize(HSQUIRRELVM vm, const wchar_t* name)
{
    simple::Engine* engine = sceneEngineOf(vm);
    if (engine && engine->system && engine->system->inputMapper)
        engine->system->inputMapper->loadScript(name);
}

bool ctrlIsExist(HSQUIRRELVM vm, int32_t slot)
{
    simple::Engine* engine = sceneEngineOf(vm);
    // A negative slot is read as slot 0, so ctrlIsExist(-3) reports on slot 0; a slot at or above
    // kControllers fails the check and gives false.
    if (slot < 0)
        slot = 0;
    if (!engine || !scriptCheckIndex(slot, simple::Engine::kControllers, L"controller"))
        return false;
    return engine->controllers[slot] != nullptr;
}

// The controller of a checked slot and button; null for a slot without a
// device.
Controller* controllerAt(HSQUIRRELVM vm, int32_t slot, int32_t button)
{
    simple::Engine* engine = sceneEngineOf(vm);
    // Both indices are checked here so that status[button] and event[button] in the callers stay
    // within the controller's arrays.
    if (!engine || !scriptCheckIndex(slot, simple::Engine::kControllers, L"controller") ||
        !scriptCheckIndex(button, kControllerButtons, L"button"))
        return nullptr;
    return engine->controllers[slot].get();
}

bool ctrlGetStatus(HSQUIRRELVM vm, int32_t slot, int32_t button)
{
    Controller* controller = controllerAt(vm, slot, button);
    return controller && controller->status[button];
}

bool ctrlGetEvent(HSQUIRRELVM vm, int32_t slot, int32_t button)
{
    Controller* controller = controllerAt(vm, slot, button);
    return controller && controller->event[button];
}

BgmPlayer* bgmOf(simple::Engine* engine)
{
    return engine && engine->system ? engine->system->bgm.get() : nullptr;
}

void bgmPlay(HSQUIRRELVM vm, const wchar_t* intro, const wchar_t* loop, bool looped)
{
    simple::Engine* engine = sceneEngineOf(vm);
    if (BgmPlayer* bgm = bgmOf(engine))
        bgm->play(engine->currentFolder, intro, loop, looped);
}

void bgmStop(HSQUIRRELVM vm)
{
    bgmStopMusic(bgmOf(sceneEngineOf(vm)));
}

void bgmSetVolume(HSQUIRRELVM vm, float volume)
{
    BgmPlayer* bgm = bgmOf(sceneEngineOf(vm));
    // The volume is only set while a music track is loaded.
    if (bgm && !bgm->music().IsEmpty())
        bgm->music()->SetVolume(volume);
}

void bgmFadeout(HSQUIRRELVM vm, int32_t frames)
{
    bgmFadeMusic(bgmOf(sceneEngineOf(vm)), frames);
}

void bgmPlaySound(HSQUIRRELVM vm, int32_t type, const wchar_t* name)
{
    simple::Engine* engine = sceneEngineOf(vm);
    if (BgmPlayer* bgm = bgmOf(engine))
        bgm->playSound(type, engine->currentFolder, name);
}

}  // namespace

namespace simple {

Engine::Engine() = default;

Engine::~Engine()
{
    // The group goes through the sound manager, once the script is gone.
    script.reset();
    dropGroup();
}

// The pointer is cleared even when no manager is left to unload the group, so a later load never
// starts from a stale group.
void Engine::dropGroup()
{
    if (seGroup) {
        if (LSeManager* manager = seManagerOf(system))
            manager->UnloadGroup(seGroup);
        seGroup = nullptr;
    }
}

void Engine::setupResources()
{
    // 60 frames per second and the seed, as every engine starts.
    ::Engine::setupResources();
    // A null folder falls back to the empty name; the interned result is what the natives and
    // sound loading use as currentFolder.
    currentFolder = scripts->internFolder(folder ? folder : L"");
    // Only slots holding a device get a controller; the others stay null, which ctrlIsExist
    // reports as false and controllerAt returns as null.
    for (uint32_t i = 0; i < kControllers; ++i)
        if (system && system->slots[i])
            controllers[i] = std::make_unique<ControllerInput>(kRecordNone, &system->slots[i]);
    restart();
}

void Engine::restart()
{
    // The script goes first because its sprite-creating natives hold the sprite manager's pointer,
    // which is replaced just below.
    script.reset();
    dropGroup();
    // The old manager is destroyed before the new one is made and initialised, so the two never
    // coexist.
    spriteManager.reset();
    spriteManager = std::make_unique<SpriteManager>();
    spriteManager->init(system);
    // A failed load leaves seGroup null, so enginePlaySe does nothing until engineSwitchSeGroup
    // loads a group.
    seGroup = seGroupLoad(system, L"seList", currentFolder);
    script = std::make_unique<ScriptContext>(*scripts);
    defineSceneNatives(*script, spriteManager.get(), currentFolder);
    ::Engine* self = this;
    script->loadInFolder(L"main", currentFolder, self, self);
}

void Engine::update()
{
    // Controllers refresh first so the script's step reads this frame's input.
    for (const std::unique_ptr<Controller>& controller : controllers)
        if (controller)
            controller->refresh();
    if (script)
        script->step();
}

void Engine::draw()
{
    L3DRenderer* renderer = system && !system->renderer.IsEmpty() ? system->renderer.Get() : nullptr;
    // EndScene runs only after a successful BeginScene; without a renderer nothing is drawn.
    if (!renderer || !renderer->BeginScene())
        return;
    if (spriteManager)
        spriteManager->draw();
    renderer->EndScene();
}

}  // namespace simple

void defineSceneNatives(ScriptContext& context, SpriteManager* sprites, const wchar_t* folder)
{
    ScriptObject root = context.getRootTable();
    defineSpriteNatives(root);
    defineGlobalNatives(root);
    // The natives take no engine pointer here because each one looks up its engine through the VM
    // when called.
    root.bindNative(L"engineRequestExit", &engineRequestExit)
        .bindNative(L"engineReload", &engineReload)
        .bindNative(L"engineResetFrameController", &engineResetFrameController)
        .bindNative(L"engineSetFps", &engineSetFps)
        .bindNative(L"engineSetAudioVolume", &engineSetAudioVolume)
        .bindNative(L"engineSwitchSeGroup", &engineSwitchSeGroup)
        .bindNative(L"enginePlaySe", &enginePlaySe)
        .bindNative(L"engineGetRandomValue", &engineGetRandomValue)
        .bindNative(L"engineGetRandomRange", &engineGetRandomRange);
    if (sprites)
        defineSpriteCreateNatives(root, sprites, folder);
    root.bindNative(L"inputCustomize", &inputCustomize)
        .bindNative(L"ctrlIsExist", &ctrlIsExist)
        .bindNative(L"ctrlGetStatus", &ctrlGetStatus)
        .bindNative(L"ctrlGetEvent", &ctrlGetEvent)
        .bindNative(L"bgmPlay", &bgmPlay)
        .bindNative(L"bgmStop", &bgmStop)
        .bindNative(L"bgmSetVolume", &bgmSetVolume)
        .bindNative(L"bgmFadeout", &bgmFadeout)
        .bindNative(L"bgmPlaySound", &bgmPlaySound);
}
