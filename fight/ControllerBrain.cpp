/*
 * Runs the computer opponent's script each frame and turns the button values it writes into the
 * same event, status and intr flags a person's input produces. Each native here finds its
 * ControllerBrain through the calling context's owner pointer via brainOf. start builds the
 * context, seeds the brain's generator and loads "main"; refresh clears the values, steps the
 * script and derives the flags; release tears it all down. The natives give the script its level,
 * player, random numbers, bullet and stage views, and ctrlSetValue to press buttons.
 */
#include "fight/ControllerBrain.h"

#include <cstdlib>

#include "app/ScriptBind.h"
#include "app/ScriptContext.h"
#include "fight/BulletManager.h"
#include "fight/KwEngine.h"
#include "fight/Player.h"
#include "fight/PlayerNatives.h"
#include "fight/Stage.h"
#include "fight/SystemNatives.h"
#include "fight/Unit.h"
#include "platform/zurRandom.h"
#include "platform/zurReport.h"

namespace kw {

namespace {

// A value at or above this holds the button; intr needs a rise from below
// the low mark to above the high mark between two frames.
constexpr float kHeld = 0.5f;
// Example: a value going from 0 to 1 between frames sets intr; 0.3 to 1 does not, nor does 0 to
// 0.98.
constexpr float kIntrLow = 0.01f;
constexpr float kIntrHigh = 0.99f;

ControllerBrain* brainOf(HSQUIRRELVM vm)
{
    ScriptContext* context = ScriptContext::fromVm(vm);
    // Null when the VM has no context; each native then returns its zero result.
    return context ? static_cast<ControllerBrain*>(context->foreign().owner) : nullptr;
}

// The fight's generator draws only for what decides the fight; a brain
// draws from its own, seeded from the fight's seed, so the same seed still
// gives the same opponent.
float brainRandomValue(HSQUIRRELVM vm)
{
    ControllerBrain* brain = brainOf(vm);
    // Before start there is no generator, and both random natives return 0.
    return brain && brain->random ? randomUnit(brain->random) : 0.0f;
}

int32_t brainRandomRange(HSQUIRRELVM vm, int32_t a, int32_t b)
{
    ControllerBrain* brain = brainOf(vm);
    return brain && brain->random ? randomRange(a, b, brain->random) : 0;
}

int32_t brainGetLevel(HSQUIRRELVM vm)
{
    ControllerBrain* brain = brainOf(vm);
    return brain ? brain->level : 0;
}

int32_t brainGetPlayerId(HSQUIRRELVM vm)
{
    ControllerBrain* brain = brainOf(vm);
    return brain ? static_cast<int32_t>(brain->player) : 0;
}

void ctrlSetValue(HSQUIRRELVM vm, int32_t button, float value)
{
    ControllerBrain* brain = brainOf(vm);
    // A bad index is reported by scriptCheckIndex and ignored. refresh zeroes every value before
    // each step, so a button stays pressed only while the script sets it every frame.
    if (brain && scriptCheckIndex(button, kControllerButtons, L"button"))
        brain->value[button] = value;
}

// {count, data}: per reported bullet its position, forward direction,
// forward speed and distance, nearest first.
void bulletGetReport(ScriptObject& result, HSQUIRRELVM vm, int32_t player)
{
    // A player rejected by scriptPlayer leaves result untouched.
    if (!scriptPlayer(vm, player))
        return;
    Engine* engine = engineOf(vm);
    ScriptContext* context = ScriptContext::fromVm(vm);
    BulletManager* bullets = engine ? engine->bullets.get() : nullptr;
    // report fills the bullet manager's list for this player and returns its length; bullet k
    // takes four slots starting at 4k, so bullet 2 uses 8 to 11.
    const uint32_t count = bullets ? bullets->report(static_cast<uint32_t>(player)) : 0;
    ScriptObject data = ScriptObject::newArray(vm, static_cast<int32_t>(count * 4));
    for (uint32_t k = 0; k < count; ++k) {
        const BulletReport& e = bullets->reportEntries(static_cast<uint32_t>(player))[k];
        const int32_t at = static_cast<int32_t>(k * 4);
        data.setObjectAt(at, context->newVec3(e.position[0], e.position[1], e.position[2]));
        data.setObjectAt(at + 1, context->newVec3(e.forward[0], e.forward[1], e.forward[2]));
        data.setFloatAt(at + 2, e.speed);
        data.setFloatAt(at + 3, e.distance);
    }
    result = ScriptObject::newTable(vm);
    result.setInt(L"count", static_cast<int32_t>(count));
    result.setObject(L"data", data);
}

void stageGetCollMove(ScriptObject& result, HSQUIRRELVM vm)
{
    Engine* engine = engineOf(vm);
    const Stage* stage = engine ? engine->stage.get() : nullptr;
    // No stage leaves result unchanged; otherwise the six moveBox bounds go through fromUnit into
    // the keys in kKeys order.
    if (!stage)
        return;
    static const wchar_t* const kKeys[6] = {L"minX", L"minY", L"minZ", L"maxX", L"maxY", L"maxZ"};
    result = ScriptObject::newTable(vm);
    for (int i = 0; i < 6; ++i)
        result.setFloat(kKeys[i], fromUnit(stage->moveBox[i]));
}

}  // namespace

ControllerBrain::ControllerBrain(uint32_t recordKind, Engine* owner, const wchar_t* brainFolder, int32_t brainLevel,
                                 uint32_t playerIndex)
    : Controller(recordKind), engine(owner), level(brainLevel), player(playerIndex)
{
    // The folder name is interned in the engine's script list rather than kept as given; without
    // that list the brain has no folder and start loads nothing.
    if (engine && engine->scripts && brainFolder)
        folder = engine->scripts->internFolder(brainFolder);
}

ControllerBrain::~ControllerBrain()
{
    release();
}

void ControllerBrain::release()
{
    delete script;
    script = nullptr;
    std::free(random);
    random = nullptr;
    engine = nullptr;
    folder = nullptr;
    level = 0;
    // Player 2 is the same value the member starts with.
    player = 2;
    Controller::release();
}

void ControllerBrain::refresh()
{
    // With the latch off, the flags keep the last frame's state, but the frame is still recorded
    // so the section keeps one entry per frame.
    if (engine && engine->taskLatch) {
        for (uint32_t i = 0; i < kControllerButtons; ++i)
            value[i] = 0.0f;
        if (script)
            script->step();
        for (uint32_t i = 0; i < kControllerButtons; ++i) {
            const bool held = value[i] >= kHeld;
            status[i] = held;
            // event rises only on the first held frame: values 0.6 then 0.7 give event and status,
            // then status alone.
            event[i] = held && !previousHeld[i];
            intr[i] = previousValue[i] < kIntrLow && value[i] > kIntrHigh;
            previousHeld[i] = held;
            previousValue[i] = value[i];
        }
    }
    record();
}

void ControllerBrain::start()
{
    delete script;
    script = nullptr;
    // Clearing the history makes the first frame after a restart see every button as released.
    for (uint32_t i = 0; i < kControllerButtons; ++i) {
        previousHeld[i] = false;
        previousValue[i] = 0.0f;
    }
    if (!engine || !engine->scripts)
        return;
    std::free(random);
    // Any seed but 0, which would take the clock.
    const uint32_t seed = engine->randomSeed ^ (0x9E3779B9u * (player + 1));
    random = static_cast<ZurRandom*>(zurCheckAlloc(zurRandomCreate(seed ? seed : 1)));
    // The natives are defined before loading, and the brain is passed as owner so that brainOf
    // finds it from each native call.
    script = new ScriptContext(*engine->scripts);
    defineBrainNatives(*script);
    ::Engine* host = engine;
    // A folder without "main" (or no folder) leaves the script idle: every
    // button reads released.
    if (folder)
        script->loadInFolder(L"main", folder, host, this);
}

void defineBrainNatives(ScriptContext& context)
{
    // The brain only watches: its writes would be missing from a replay.
    defineCommonNatives(context, CommonAccess::kReadOnly);
    // The random natives are bound after the common natives under the common names, so the
    // script's random calls reach the brain's generator.
    context.getRootTable()
        .bindNative(L"commonGetRandomValue", &brainRandomValue)
        .bindNative(L"commonGetRandomRange", &brainRandomRange)
        .bindNative(L"brainGetLevel", &brainGetLevel)
        .bindNative(L"brainGetPlayerId", &brainGetPlayerId)
        .bindNative(L"ctrlSetValue", &ctrlSetValue)
        .bindNative(L"playerGetName", &fightnatives::playerGetName)
        .bindNative(L"playerGetParameterValue", &fightnatives::playerGetParameterValue)
        .bindNative(L"playerGetCollMove", &fightnatives::playerGetCollMove)
        .bindNative(L"playerGetPos", &fightnatives::playerGetPos)
        .bindNative(L"playerGetRot", &fightnatives::playerGetRot)
        .bindNative(L"playerGetDamageTarget", &fightnatives::playerGetDamageTarget)
        .bindNative(L"bulletGetReport", &bulletGetReport)
        .bindNative(L"stageGetCollMove", &stageGetCollMove);
}

}  // namespace kw
