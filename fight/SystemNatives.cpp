/*
 * Natives that fighting-engine scripts call, bound by name into a script context's root table.
 * Each native finds its kw::Engine through the host of the calling VM's context. When there is no
 * engine, a native does nothing or returns 0, false or null. Indexes and counts from a script pass
 * scriptCheckIndex or scriptCheckCount first, and a failed check reports a script error and ends
 * the call. defineCommonNatives binds the shared set, picking a refusing writer for read-only
 * scripts, and defineSystemNatives builds the system script's table around it.
 */
#include "fight/SystemNatives.h"

#include "app/BgmPlayer.h"
#include "app/InputMapper.h"
#include "app/ScriptBind.h"
#include "app/ScriptContext.h"
#include "app/ScriptStd.h"
#include "app/SpriteNatives.h"
#include "app/System.h"
#include "fight/BulletManager.h"
#include "fight/GlobalNatives.h"
#include "fight/Controller.h"
#include "fight/KwEngine.h"
#include "fight/Player.h"
#include "fight/Scoretip.h"
#include "fight/Unit.h"
#include "graphics3d/L3DRenderer.h"
#include "platform/zurFrame.h"
#include "platform/zurReport.h"
#include "sound/DsndStream.h"

namespace {

// The default music fade: passes the length to the stream unchanged.
void fadeStream(zolt::DsndStream* stream, uint32_t length)
{
    stream->FadeOut(length);
}

// The fade that bgmFadeMusic calls; SetMusicFade swaps it and never leaves it null.
fightseam::MusicFade musicFade = fadeStream;

// Gives the sound-effect manager of the system's renderer. It gives null when there is no system
// or no renderer, and then systemPlaySe plays nothing.
LSeManager* seManagerOf(System* system)
{
    if (!system || system->renderer.IsEmpty())
        return nullptr;
    return system->renderer->seManager.get();
}

// A negative count becomes 0 before the range check, so -3 asks for an empty table instead of
// failing.
int32_t atLeastZero(int32_t n)
{
    return n < 0 ? 0 : n;
}

// ---- common ----------------------------------------------------------------------------------

void commonReload(HSQUIRRELVM, int32_t) {}

// Takes one output from the engine's synchronised generator, which shifts every later draw.
// Without an engine it returns 0 and draws nothing.
float commonGetRandomValue(HSQUIRRELVM vm)
{
    kw::Engine* engine = engineOf(vm);
    return engine ? kw::randomUnit(engine->random) : 0.0f;
}

// Follows the same draw rule as commonGetRandomValue; a and b may come in either order.
int32_t commonGetRandomRange(HSQUIRRELVM vm, int32_t a, int32_t b)
{
    kw::Engine* engine = engineOf(vm);
    return engine ? kw::randomRange(a, b, engine->random) : 0;
}

// A negative row is rejected here because the cast to uint32_t below would turn it into a huge
// row. A missing group or manager also plays nothing.
void systemPlaySe(HSQUIRRELVM vm, int32_t row)
{
    kw::Engine* engine = engineOf(vm);
    if (!engine || row < 0 || !engine->systemSeGroup)
        return;
    if (LSeManager* manager = seManagerOf(engine->system))
        manager->Play(engine->systemSeGroup, static_cast<uint32_t>(row), nullptr, nullptr);
}

int32_t systemGetParameterValue(HSQUIRRELVM vm, int32_t index)
{
    kw::Engine* engine = engineOf(vm);
    // An index outside the table's current size is reported and reads as 0.
    if (!engine || !scriptCheckIndex(index, static_cast<uint32_t>(engine->systemParameters.size()), L"parameter"))
        return 0;
    return engine->systemParameters[index].value;
}

void systemSetParameterValue(HSQUIRRELVM vm, int32_t index, int32_t value)
{
    kw::Engine* engine = engineOf(vm);
    if (!engine || !scriptCheckIndex(index, static_cast<uint32_t>(engine->systemParameters.size()), L"parameter"))
        return;
    engine->systemParameters[index].set(value);
}

// A script that only watches the fight (the computer opponent's brain, which
// a replay does not run) keeps the writers' names, so that a call is its own
// script error rather than an unknown name.
void refuseWrite(const wchar_t* native)
{
    // The empty first argument fills the bracketed prefix, the same form scriptCheckIndex reports
    // with. Nothing in the fight is changed.
    zurReport(ZUR_REPORT_ERROR, L"[%ls] Script Error: %ls writes the fight(read-only script)", L"", native);
}

void systemSetParameterValueRefused(HSQUIRRELVM, int32_t, int32_t)
{
    refuseWrite(L"systemSetParameterValue");
}

// ---- system ----------------------------------------------------------------------------------

void systemRequestExit(HSQUIRRELVM vm)
{
    // Only sets quit to 1; nothing here stops the fight.
    if (kw::Engine* engine = engineOf(vm))
        engine->quit = 1;
}

bool systemIsTaskEnable(HSQUIRRELVM vm)
{
    // Reads taskLatch, not the taskEnable field that systemSetTaskEnable writes.
    kw::Engine* engine = engineOf(vm);
    return engine && engine->taskLatch;
}

void systemSetTaskEnable(HSQUIRRELVM vm, bool enable)
{
    if (kw::Engine* engine = engineOf(vm))
        engine->taskEnable = enable ? 1 : 0;
}

void systemSetDrawTypeNormal(HSQUIRRELVM vm, bool normal)
{
    if (kw::Engine* engine = engineOf(vm))
        engine->drawTypeNormal = normal ? 1 : 0;
}

void systemResetFrameController(HSQUIRRELVM vm)
{
    kw::Engine* engine = engineOf(vm);
    // A missing frame controller is skipped, so the call does nothing before one exists.
    if (engine && engine->frame)
        zurFrameControllerRestart(engine->frame);
}

// Every bullet, flying or waiting to spawn, then every flying scoretip; the
// scoretip definitions stay. A fight not set up yet has neither manager.
void systemClearRuntimeResources(HSQUIRRELVM vm)
{
    kw::Engine* engine = engineOf(vm);
    if (!engine)
        return;
    // Bullets are cleared before scoretips. Each manager is checked on its own, since either may
    // be missing.
    if (engine->bullets)
        engine->bullets->clear();
    if (engine->scoretips)
        engine->scoretips->clear();
}

// Without a scoretip manager (an engine not set up yet) these do nothing.
void systemSetScoretipDefineCount(HSQUIRRELVM vm, int32_t count)
{
    kw::Engine* engine = engineOf(vm);
    // The clamped count is checked against kMaxDefines before the engine is looked at, so an
    // oversized count is reported even without a manager. For example, -3 passes as 0 and empties
    // the definitions.
    if (!scriptCheckCount(atLeastZero(count), kw::ScoretipManager::kMaxDefines, L"scoretip define count"))
        return;
    if (engine && engine->scoretips)
        engine->scoretips->setDefineCount(static_cast<uint32_t>(atLeastZero(count)));
}

void systemDefineScoretip(HSQUIRRELVM vm, int32_t index, ScriptObject table)
{
    kw::Engine* engine = engineOf(vm);
    // The index is passed to the manager unchecked here.
    if (engine && engine->scoretips)
        engine->scoretips->define(index, table);
}

void systemSetParameterCount(HSQUIRRELVM vm, int32_t count)
{
    // Uses the same order as the scoretip count: a negative count becomes 0 and the limit is
    // checked before the engine.
    if (!scriptCheckCount(atLeastZero(count), kw::Engine::kMaxSystemParameters, L"parameter count"))
        return;
    if (kw::Engine* engine = engineOf(vm))
        engine->setSystemParameterCount(atLeastZero(count));
}

void systemSetParameterDefine(HSQUIRRELVM vm, int32_t index, int32_t min, int32_t max, int32_t flag)
{
    kw::Engine* engine = engineOf(vm);
    // The index is checked against the table's current size, so systemSetParameterCount has to run
    // first for a define to take effect.
    if (!engine || !scriptCheckIndex(index, static_cast<uint32_t>(engine->systemParameters.size()), L"parameter"))
        return;
    engine->defineSystemParameter(static_cast<uint32_t>(index), min, max, flag);
}

void playerSetParameterCount(HSQUIRRELVM vm, int32_t count)
{
    if (!scriptCheckCount(atLeastZero(count), kw::Engine::kMaxPlayerParameters, L"player parameter count"))
        return;
    if (kw::Engine* engine = engineOf(vm))
        engine->setPlayerParameterDefineCount(atLeastZero(count));
}

void playerSetParameterDefine(HSQUIRRELVM vm, int32_t index, int32_t value, int32_t min, int32_t max, int32_t flag)
{
    kw::Engine* engine = engineOf(vm);
    if (!engine ||
        !scriptCheckIndex(index, static_cast<uint32_t>(engine->playerParameterDefines.size()), L"player define"))
        return;
    // Replaces the whole define at once, with the script's value, min, max and flag in that field
    // order.
    engine->playerParameterDefines[index] = kw::ParameterDefine{value, min, max, flag};
}

void inputCustomize(HSQUIRRELVM vm, const wchar_t* name)
{
    kw::Engine* engine = engineOf(vm);
    // Any missing link from engine to input mapper skips the load.
    if (engine && engine->system && engine->system->inputMapper)
        engine->system->inputMapper->loadScript(name);
}

void bgmStop(HSQUIRRELVM vm)
{
    kw::Engine* engine = engineOf(vm);
    // bgmStopMusic handles a null player itself, so only the system is checked here.
    if (engine && engine->system)
        bgmStopMusic(engine->system->bgm.get());
}

}  // namespace

namespace fightseam {
MusicFade SetMusicFade(MusicFade fade)
{
    // Returns the previous fade so a caller can restore it afterwards. Null restores fadeStream,
    // so musicFade never becomes null.
    MusicFade previous = musicFade;
    musicFade = fade ? fade : fadeStream;
    return previous;
}
}  // namespace fightseam

Engine* scriptHost(HSQUIRRELVM vm)
{
    ScriptContext* context = ScriptContext::fromVm(vm);
    // fromVm may give no context, and then the host is null.
    return context ? static_cast<Engine*>(context->foreign().host) : nullptr;
}

kw::Engine* engineOf(HSQUIRRELVM vm)
{
    return static_cast<kw::Engine*>(scriptHost(vm));
}

void returnWorldVec3(ScriptObject& result, HSQUIRRELVM vm, const int32_t v[3])
{
    // Each component goes through fromUnit, so {2048, -512, 0} becomes (2.0, -0.5, 0.0). Without a
    // context the result is left untouched.
    if (ScriptContext* context = ScriptContext::fromVm(vm))
        result = context->newVec3(kw::fromUnit(v[0]), kw::fromUnit(v[1]), kw::fromUnit(v[2]));
}

bool scriptCheckIndex(int32_t index, uint32_t count, const wchar_t* what)
{
    // The index is cast to unsigned only after the sign test, so -1 cannot wrap into a large
    // value.
    if (index >= 0 && static_cast<uint32_t>(index) < count)
        return true;
    zurReport(ZUR_REPORT_ERROR, L"[%ls] Script Error: %ls index out of range(%d)", L"", what, index);
    return false;
}

bool scriptCheckCount(int32_t n, uint32_t limit, const wchar_t* what)
{
    // The limit is inclusive: n = limit passes and limit + 1 fails.
    return scriptCheckRange(n, 0, static_cast<int32_t>(limit), what);
}

uint32_t scriptPlayerCount(const kw::Engine* engine)
{
    uint32_t count = 0;
    // Counting stops at the first empty slot. With players[0] set and players[1] null the count is
    // 1, so index 1 is out of range even if a later slot is filled.
    while (engine && count < kw::Engine::kPlayers && engine->players[count])
        ++count;
    return count;
}

kw::Player* scriptPlayer(kw::Engine* engine, int32_t index)
{
    // The index is checked against the counted players, so a null slot is never returned.
    if (!engine || !scriptCheckIndex(index, scriptPlayerCount(engine), L"player"))
        return nullptr;
    return engine->players[index];
}

kw::Parameter* scriptPlayerParameter(kw::Engine* engine, int32_t player, int32_t parameter)
{
    kw::Player* p = scriptPlayer(engine, player);
    // The parameter index is checked against this player's own table size.
    if (!p || !scriptCheckIndex(parameter, static_cast<uint32_t>(p->parameters.size()), L"parameter"))
        return nullptr;
    return &p->parameters[parameter];
}

namespace fightnatives {

int32_t playerGetParameterValue(HSQUIRRELVM vm, int32_t player, int32_t parameter)
{
    kw::Parameter* p = scriptPlayerParameter(engineOf(vm), player, parameter);
    return p ? p->value : 0;
}

void playerSetParameterValue(HSQUIRRELVM vm, int32_t player, int32_t parameter, int32_t value)
{
    if (kw::Parameter* p = scriptPlayerParameter(engineOf(vm), player, parameter))
        p->set(value);
}

bool ctrlGetEvent(HSQUIRRELVM vm, int32_t player, int32_t button)
{
    kw::Engine* engine = engineOf(vm);
    // The button is checked before the player, so a bad button is reported even when the player is
    // missing too.
    if (!engine || !scriptCheckIndex(button, kControllerButtons, L"button"))
        return false;
    kw::Player* p = scriptPlayer(engine, player);
    // A player without a controller reads false, with no error.
    return p && p->controller && p->controller->event[button];
}

void bgmFadeout(HSQUIRRELVM vm, int32_t frames)
{
    kw::Engine* engine = engineOf(vm);
    if (engine && engine->system)
        bgmFadeMusic(engine->system->bgm.get(), frames);
}

const wchar_t* playerGetName(HSQUIRRELVM vm, int32_t player)
{
    kw::Player* p = scriptPlayer(engineOf(vm), player);
    return p ? p->folder : nullptr;
}

void playerGetPos(ScriptObject& result, HSQUIRRELVM vm, int32_t player)
{
    if (kw::Player* p = scriptPlayer(engineOf(vm), player))
        returnWorldVec3(result, vm, p->position);
}

float playerGetRot(HSQUIRRELVM vm, int32_t player)
{
    kw::Player* p = scriptPlayer(engineOf(vm), player);
    // For example, a rotation of 3217 steps gives about 180 degrees. A bad player reads 0.
    return p ? kw::angleToDegrees(p->rotation) : 0.0f;
}

void playerGetCollMove(ScriptObject& result, HSQUIRRELVM vm, int32_t player)
{
    kw::Player* p = scriptPlayer(engineOf(vm), player);
    if (!p)
        return;
    // Builds a fresh table on each call, with all three values converted by fromUnit.
    result = ScriptObject::newTable(vm);
    result.setFloat(L"radius", kw::fromUnit(p->cylinder.radius));
    result.setFloat(L"top", kw::fromUnit(p->cylinder.top));
    result.setFloat(L"bottom", kw::fromUnit(p->cylinder.bottom));
}

void playerGetDamageTarget(ScriptObject& result, HSQUIRRELVM vm, int32_t player)
{
    if (kw::Player* p = scriptPlayer(engineOf(vm), player))
        returnWorldVec3(result, vm, p->collisionCentre);
}

}  // namespace fightnatives

void bgmStopMusic(BgmPlayer* player)
{
    if (player)
        player->stopMusic();
}

void bgmFadeMusic(BgmPlayer* player, int32_t frames)
{
    // A missing player or empty music skips the fade, so musicFade never receives a null stream.
    if (!player || player->music().IsEmpty())
        return;
    // Negative frames become 1 while 0 passes through: -5 fades over 1, 0 over 0, 30 over 30.
    musicFade(player->music().Get(), static_cast<uint32_t>(frames < 0 ? 1 : frames));
}

void defineCommonNatives(ScriptContext& context, CommonAccess access)
{
    // The readers and random draws are bound the same way for every access level.
    context.getRootTable()
        .bindNative(L"commonReload", &commonReload)
        .bindNative(L"commonGetRandomValue", &commonGetRandomValue)
        .bindNative(L"commonGetRandomRange", &commonGetRandomRange)
        .bindNative(L"systemPlaySe", &systemPlaySe)
        .bindNative(L"systemGetParameterValue", &systemGetParameterValue);
    // Only the parameter writer differs between the two access levels.
    if (access == CommonAccess::kReadOnly)
        context.getRootTable().bindNative(L"systemSetParameterValue", &systemSetParameterValueRefused);
    else
        context.getRootTable().bindNative(L"systemSetParameterValue", &systemSetParameterValue);
}

void defineSystemNatives(ScriptContext& context, SpriteManager* sprites, const wchar_t* folder)
{
    ScriptObject root = context.getRootTable();
    defineSpriteNatives(root);
    // The system script gets the common natives with read-write access.
    defineCommonNatives(context);
    defineGlobalNatives(root);
    root.bindNative(L"systemRequestExit", &systemRequestExit)
        .bindNative(L"systemIsTaskEnable", &systemIsTaskEnable)
        .bindNative(L"systemSetTaskEnable", &systemSetTaskEnable)
        .bindNative(L"systemSetDrawTypeNormal", &systemSetDrawTypeNormal)
        .bindNative(L"systemResetFrameController", &systemResetFrameController)
        .bindNative(L"systemClearRuntimeResources", &systemClearRuntimeResources)
        .bindNative(L"systemSetScoretipDefineCount", &systemSetScoretipDefineCount)
        .bindNative(L"systemDefineScoretip", &systemDefineScoretip)
        .bindNative(L"systemSetParameterCount", &systemSetParameterCount)
        .bindNative(L"systemSetParameterDefine", &systemSetParameterDefine)
        .bindNative(L"playerSetParameterCount", &playerSetParameterCount)
        .bindNative(L"playerSetParameterDefine", &playerSetParameterDefine)
        .bindNative(L"playerGetParameterValue", &fightnatives::playerGetParameterValue)
        .bindNative(L"inputCustomize", &inputCustomize)
        .bindNative(L"ctrlGetEvent", &fightnatives::ctrlGetEvent);
    // The sprite-creating natives are bound only when there is a manager to hold their objects.
    if (sprites)
        defineSpriteCreateNatives(root, sprites, folder);
    root.bindNative(L"bgmStop", &bgmStop).bindNative(L"bgmFadeout", &fightnatives::bgmFadeout);
}
