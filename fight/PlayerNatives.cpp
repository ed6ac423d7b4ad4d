/*
 * Implements the natives a fighter's script calls and binds them into its context. Each native
 * first finds the calling player through the context's foreign owner; when there is none, it does
 * nothing and returns zero, false or null. Geometry and animation handles go out as user pointers
 * through returnToken and come back through ownEntry, which accepts only entries the calling
 * player owns. Movement natives write per-axis velocity, goal, acceleration and bias rate through
 * setAxis. readEffectOptions and effectRotation turn a script's effect table into the values
 * Object::showEffect takes. definePlayerNatives must run once per player context, before that
 * context's script runs.
 */
#include "fight/PlayerNatives.h"

#include <cmath>
#include <cwchar>

#include "app/ScriptBind.h"
#include "app/ScriptContext.h"
#include "app/SingleFloat.h"
#include "fight/Attack.h"
#include "fight/BulletMotion.h"
#include "fight/BulletNatives.h"
#include "fight/Controller.h"
#include "fight/KwEngine.h"
#include "fight/Player.h"
#include "fight/SystemNatives.h"
#include "fight/Unit.h"
#include "platform/zurReport.h"
#include "platform/zurText.h"

namespace kw {

namespace {


// Indices into the player's per-axis arrays (velocity, goal, accel, biasRate), in the same order
// as the three components unitsOf produces.
enum Axis { kSide = 0, kUp = 1, kForward = 2 };

// ---- the caller ------------------------------------------------------------------------------

Player* playerOf(HSQUIRRELVM vm)
{
    // A player context's foreign owner is its Player. A vm with no context gives null, and every
    // native then falls back to its zero result.
    ScriptContext* context = ScriptContext::fromVm(vm);
    return context ? static_cast<Player*>(context->foreign().owner) : nullptr;
}

// The player's parameter, or null after a script error.
Parameter* parameterOf(Player* player, int32_t index)
{
    // A null player gives null before the index check runs, so no error is reported in that case.
    // Only an out-of-range index reaches scriptCheckIndex.
    if (!player || !scriptCheckIndex(index, static_cast<uint32_t>(player->parameters.size()), L"parameter"))
        return nullptr;
    return &player->parameters[index];
}

// The player's controller for a checked button; null when the player has
// none or the button is out of range (after a script error).
Controller* controllerFor(HSQUIRRELVM vm, int32_t button)
{
    // The button is checked before the player is looked up, so a bad button is reported even when
    // there is no player. A non-null result lets the caller index event, status, intr or value
    // with the button directly.
    if (!scriptCheckIndex(button, kControllerButtons, L"button"))
        return nullptr;
    Player* player = playerOf(vm);
    return player ? player->controller : nullptr;
}

// ---- handles ---------------------------------------------------------------------------------

void* tokenOf(int32_t handle)
{
    // The pointer's value is the handle itself, so handle 5 crosses to the script as user pointer
    // 5. No address ever reaches the script.
    return reinterpret_cast<void*>(static_cast<intptr_t>(handle));
}

// A user pointer's value as a handle; 0 (no entry's) when out of range.
int32_t handleOf(const void* token)
{
    // Zero, negative values and values above INT32_MAX all map to 0. A lookup therefore sees 0
    // rather than a truncated number.
    const intptr_t value = reinterpret_cast<intptr_t>(token);
    return value > 0 && value <= INT32_MAX ? static_cast<int32_t>(value) : 0;
}

// The player's own entry of a token through `lookup`; null after the script
// error "not <what> of the player(<token>)" for any other token.
template <class Entry>
Entry* ownEntry(Player* player, const void* token, Entry* (Object::*lookup)(int32_t) const, const wchar_t* what)
{
    // lookup is a const member of Object, such as geometryOf. The error prints the token's raw
    // value, and it is also reported when there is no player.
    Entry* entry = player ? (player->*lookup)(handleOf(token)) : nullptr;
    if (!entry)
        zurReport(ZUR_REPORT_ERROR, L"[%ls] Script Error: not %ls of the player(%lld)", L"", what,
                  static_cast<long long>(reinterpret_cast<intptr_t>(token)));
    return entry;
}

Geometry* ownGeometry(Player* player, const void* token)
{
    return ownEntry(player, token, &Object::geometryOf, L"a geometry");
}

Animation* ownAnimation(Player* player, const void* token)
{
    return ownEntry(player, token, &Object::animationOf, L"an animation");
}

// The result holder takes a user pointer, or null for no entry.
void returnToken(ScriptObject& result, HSQUIRRELVM vm, int32_t handle)
{
    // Handle 0 becomes null, so a script tests a missing entry against null. The value is pushed,
    // copied into result and popped, which leaves the VM stack as it was.
    if (handle == 0)
        sq_pushnull(vm);
    else
        sq_pushuserpointer(vm, tokenOf(handle));
    result = ScriptObject::fromStackTop(vm);
    sq_pop(vm, 1);
}

// A Vec3 argument in game units; false after a script error.
bool unitsOf(const ScriptObject& value, int32_t out[3])
{
    // A value that is not a Vec3 leaves out untouched. toUnit3 converts world units to game units
    // only on success.
    const float* v = value.getVec3();
    if (!v)
        return false;
    toUnit3(v, out);
    return true;
}

// ---- effects ---------------------------------------------------------------------------------

float readNumber(const wchar_t* item)
{
    // The volatile store forces the wcstod result through a float, so it is rounded to single
    // precision and not kept wider. Text with no leading number reads as 0.
    volatile float value = static_cast<float>(std::wcstod(item, nullptr));
    return value;
}

// ---- geometries and animations ---------------------------------------------------------------

int32_t playerGetId(HSQUIRRELVM vm)
{
    Player* player = playerOf(vm);
    // With no player this returns 0, the same as player 0's id.
    return player ? static_cast<int32_t>(player->index) : 0;
}

void playerLoadGeometry(ScriptObject& result, HSQUIRRELVM vm, const wchar_t* name)
{
    Player* player = playerOf(vm);
    // A failed load gives handle 0, so the script receives null.
    Geometry* geometry = player ? player->loadGeometry(name) : nullptr;
    returnToken(result, vm, geometry ? geometry->handle : 0);
}

void playerGetAnimation(ScriptObject& result, HSQUIRRELVM vm, void* geometry, const wchar_t* name)
{
    Player* player = playerOf(vm);
    // When the handle is not this player's, result is left as it was and nothing is pushed.
    Geometry* g = ownGeometry(player, geometry);
    if (!g)
        return;
    Animation* animation = player->findAnimation(g, name);
    returnToken(result, vm, animation ? animation->handle : 0);
}

void playerGetAnimationDefault(ScriptObject& result, HSQUIRRELVM vm, void* geometry)
{
    Geometry* g = ownGeometry(playerOf(vm), geometry);
    // A geometry with no default entry returns null to the script.
    if (g)
        returnToken(result, vm, g->defaultEntry ? g->defaultEntry->handle : 0);
}

void playerGetCurrentAnimation(ScriptObject& result, HSQUIRRELVM vm)
{
    Player* player = playerOf(vm);
    returnToken(result, vm, player && player->currentAnimation ? player->currentAnimation->handle : 0);
}

void playerSetCurrentAnimation(HSQUIRRELVM vm, void* animation)
{
    Player* player = playerOf(vm);
    if (Animation* a = ownAnimation(player, animation))
        player->setAnimation(a);
}

void playerAddCurrentAnimation(HSQUIRRELVM vm, void* animation)
{
    Player* player = playerOf(vm);
    if (Animation* a = ownAnimation(player, animation))
        player->addAnimation(a);
}

int32_t playerGetAnimationLastFrame(HSQUIRRELVM vm, void* animation)
{
    Animation* a = ownAnimation(playerOf(vm), animation);
    // Returns 0 when the handle is rejected, which a script cannot tell apart from a real frame 0.
    return a ? static_cast<int32_t>(a->lastFrame()) : 0;
}

int32_t playerGetAnimationLoopFrame(HSQUIRRELVM vm, void* animation)
{
    Animation* a = ownAnimation(playerOf(vm), animation);
    return a ? static_cast<int32_t>(a->loopFrame()) : 0;
}

void playerShowEffect(HSQUIRRELVM vm, int32_t number, ScriptObject options)
{
    Player* player = playerOf(vm);
    if (!player)
        return;
    // life is cast to unsigned, so the default -1 reaches showEffect as 4294967295. number is cast
    // the same way.
    const EffectOptions o = readEffectOptions(options);
    player->showEffect(o.position, static_cast<uint32_t>(number), o.system, static_cast<uint32_t>(o.life), o.rotation,
                       o.scale);
}

bool playerIsDraw(HSQUIRRELVM vm)
{
    Player* player = playerOf(vm);
    // Returns false when there is no player and when the kHidden bit is set.
    return player && !(player->flags & Object::kHidden);
}

void playerSetDraw(HSQUIRRELVM vm, bool show)
{
    Player* player = playerOf(vm);
    if (!player)
        return;
    // Only the kHidden bit changes; the object's other flags are kept.
    if (show)
        player->flags &= ~uint32_t(Object::kHidden);
    else
        player->flags |= Object::kHidden;
}

// ---- parameters ------------------------------------------------------------------------------

int32_t playerGetParameterValue(HSQUIRRELVM vm, int32_t index)
{
    Parameter* p = parameterOf(playerOf(vm), index);
    // A rejected index returns 0, which a script cannot tell apart from a stored 0.
    return p ? p->value : 0;
}

void playerSetParameterValue(HSQUIRRELVM vm, int32_t index, int32_t value)
{
    if (Parameter* p = parameterOf(playerOf(vm), index))
        p->set(value);
}

void playerInitParameterValue(HSQUIRRELVM vm, int32_t index)
{
    Parameter* p = parameterOf(playerOf(vm), index);
    // This sets the engine define's initial value, not the value the script last set.
    Engine* engine = engineOf(vm);
    // The define table only grows, so a player's index is always a define's.
    if (p && engine && static_cast<size_t>(index) < engine->playerParameterDefines.size())
        p->set(engine->playerParameterDefines[index].value);
}

void playerSetParameterRange(HSQUIRRELVM vm, int32_t index, int32_t min, int32_t max)
{
    // The flag is passed back unchanged, so only the range changes.
    if (Parameter* p = parameterOf(playerOf(vm), index))
        p->define(min, max, p->flag);
}

void playerSetParameterFlag(HSQUIRRELVM vm, int32_t index, int32_t flag)
{
    if (Parameter* p = parameterOf(playerOf(vm), index))
        p->flag = flag;
}

// ---- position and movement -------------------------------------------------------------------

void playerGetPos(ScriptObject& result, HSQUIRRELVM vm)
{
    // With no player, result is left as it was.
    if (Player* player = playerOf(vm))
        returnWorldVec3(result, vm, player->position);
}

void playerSetMoveFlags(HSQUIRRELVM vm, int32_t flags)
{
    // A negative script integer keeps its bit pattern as unsigned flags.
    if (Player* player = playerOf(vm))
        player->moveFlags = static_cast<uint32_t>(flags);
}

int32_t playerGetMoveResult(HSQUIRRELVM vm)
{
    Player* player = playerOf(vm);
    return player ? static_cast<int32_t>(player->moveResult) : 0;
}

void playerSetMoveResult(HSQUIRRELVM vm, int32_t result)
{
    if (Player* player = playerOf(vm))
        player->moveResult = static_cast<uint32_t>(result);
}

// Writes all four values of one axis at once. Any movement call therefore replaces the
// acceleration and bias an earlier call left on that axis.
void setAxis(Player* player, int axis, int32_t velocity, int32_t goal, int32_t accel, int32_t rate)
{
    player->velocity[axis] = velocity;
    player->goal[axis] = goal;
    player->accel[axis] = accel;
    player->biasRate[axis] = rate;
}

void playerMove(HSQUIRRELVM vm, ScriptObject v)
{
    Player* player = playerOf(vm);
    int32_t u[3];
    if (!player || !unitsOf(v, u))
        return;
    // Velocity equals goal, with zero acceleration and rate kUnitScale on every axis.
    for (int a = 0; a < 3; ++a)
        setAxis(player, a, u[a], u[a], 0, kUnitScale);
}

void playerMoveAccel(HSQUIRRELVM vm, ScriptObject v, ScriptObject goal, ScriptObject accel)
{
    Player* player = playerOf(vm);
    int32_t u[3], g[3], c[3];
    // All three vectors are converted before anything is written. A bad argument leaves the
    // movement unchanged, and the vectors after it are not read.
    if (!player || !unitsOf(v, u) || !unitsOf(goal, g) || !unitsOf(accel, c))
        return;
    for (int a = 0; a < 3; ++a)
        setAxis(player, a, u[a], g[a], c[a], kUnitScale);
}

void playerMoveBias(HSQUIRRELVM vm, ScriptObject v, ScriptObject goal, ScriptObject bias)
{
    Player* player = playerOf(vm);
    int32_t u[3], g[3], r[3];
    if (!player || !unitsOf(v, u) || !unitsOf(goal, g) || !unitsOf(bias, r))
        return;
    // The bias vector becomes each axis's rate, and acceleration is zero.
    for (int a = 0; a < 3; ++a)
        setAxis(player, a, u[a], g[a], 0, r[a]);
}

void playerMoveStop(HSQUIRRELVM vm)
{
    if (Player* player = playerOf(vm)) {
        for (int a = 0; a < 3; ++a)
            setAxis(player, a, 0, 0, 0, kUnitScale);
    }
}

// A is an Axis value. Only that axis is set, and the other two keep their movement.
template <int A>
void moveAxis(HSQUIRRELVM vm, float v)
{
    if (Player* player = playerOf(vm)) {
        const int32_t u = toUnit(v);
        setAxis(player, A, u, u, 0, kUnitScale);
    }
}

template <int A>
void moveAxisAccel(HSQUIRRELVM vm, float v, float goal, float accel)
{
    // The single-axis forms convert floats with toUnit and have no argument check to fail.
    if (Player* player = playerOf(vm))
        setAxis(player, A, toUnit(v), toUnit(goal), toUnit(accel), kUnitScale);
}

template <int A>
void moveAxisBias(HSQUIRRELVM vm, float v, float goal, float bias)
{
    if (Player* player = playerOf(vm))
        setAxis(player, A, toUnit(v), toUnit(goal), 0, toUnit(bias));
}

template <int A>
void moveAxisStop(HSQUIRRELVM vm)
{
    if (Player* player = playerOf(vm))
        setAxis(player, A, 0, 0, 0, kUnitScale);
}

// ---- facing and damage -----------------------------------------------------------------------

float playerGetRot(HSQUIRRELVM vm)
{
    Player* player = playerOf(vm);
    // angleToDegrees converts the stored radians-times-1024 angle back to degrees.
    return player ? angleToDegrees(player->rotation) : 0.0f;
}

void playerSetRot(HSQUIRRELVM vm, float degrees)
{
    // angleFromDegrees does not wrap; for -90 degrees it gives round(-90 x 0.017453292 x 1024) =
    // -1608.
    if (Player* player = playerOf(vm))
        player->setRot(angleFromDegrees(degrees));
}

float playerGetRotTrack(HSQUIRRELVM vm)
{
    Player* player = playerOf(vm);
    return player ? angleToDegrees(player->rotationTrack) : 0.0f;
}

void playerSetRotTrack(HSQUIRRELVM vm, float degrees)
{
    // rotationTrack is written directly, so the angle is wrapped here to keep the 0 to 6434 range.
    if (Player* player = playerOf(vm))
        player->rotationTrack = wrapAngle(angleFromDegrees(degrees));
}

bool playerIsDamageExist(HSQUIRRELVM vm)
{
    Player* player = playerOf(vm);
    // damageFlag is set when applyNotify marks this player damaged.
    return player && player->damageFlag != 0;
}

float playerGetDamageRot(HSQUIRRELVM vm)
{
    Player* player = playerOf(vm);
    return player ? angleToDegrees(player->damageRotation) : 0.0f;
}

// ---- the other player ------------------------------------------------------------------------

int32_t otherGetParameterValue(HSQUIRRELVM vm, int32_t player, int32_t index)
{
    // scriptPlayer reports indices other than 0 or 1 and missing players. The parameter index is
    // then checked against that other player's table.
    Player* other = scriptPlayer(vm, player);
    Parameter* p = other ? parameterOf(other, index) : nullptr;
    return p ? p->value : 0;
}

void otherGetDamageTarget(ScriptObject& result, HSQUIRRELVM vm, int32_t player)
{
    // The other player's collision centre is given in world units.
    if (Player* other = scriptPlayer(vm, player))
        returnWorldVec3(result, vm, other->collisionCentre);
}

// ---- the controller --------------------------------------------------------------------------

void ctrlClear(HSQUIRRELVM vm)
{
    // Clears event, status and intr and zeroes value for every button. There is no index to check.
    Player* player = playerOf(vm);
    Controller* c = player ? player->controller : nullptr;
    if (!c)
        return;
    for (uint32_t i = 0; i < kControllerButtons; ++i) {
        c->event[i] = c->status[i] = c->intr[i] = false;
        c->value[i] = 0.0f;
    }
}

bool ctrlGetEvent(HSQUIRRELVM vm, int32_t button)
{
    Controller* c = controllerFor(vm, button);
    // The && returns false without indexing when the button or the controller was rejected.
    return c && c->event[button];
}

bool ctrlGetStatus(HSQUIRRELVM vm, int32_t button)
{
    Controller* c = controllerFor(vm, button);
    return c && c->status[button];
}

bool ctrlGetIntr(HSQUIRRELVM vm, int32_t button)
{
    Controller* c = controllerFor(vm, button);
    return c && c->intr[button];
}

void ctrlSetEvent(HSQUIRRELVM vm, int32_t button, bool value)
{
    if (Controller* c = controllerFor(vm, button))
        c->event[button] = value;
}

void ctrlSetStatus(HSQUIRRELVM vm, int32_t button, bool value)
{
    if (Controller* c = controllerFor(vm, button))
        c->status[button] = value;
}

void ctrlSetIntr(HSQUIRRELVM vm, int32_t button, bool value)
{
    if (Controller* c = controllerFor(vm, button))
        c->intr[button] = value;
}

}  // namespace

Player* scriptPlayer(HSQUIRRELVM vm, int32_t index)
{
    // Resolves the engine of the calling context and defers to the global scriptPlayer.
    return ::scriptPlayer(engineOf(vm), index);
}

LQuat effectRotation(const wchar_t* text)
{
    // Reads up to four blank-separated numbers. Once the text runs out, p stays at its end and
    // each later read gives 0, so "0 1" is axis (0, 1, 0) at angle 0.
    float v[4] = {0, 0, 0, 0};
    const wchar_t* p = zurStrSkipBlank(text ? text : L"");
    for (int i = 0; i < 4; ++i) {
        v[i] = readNumber(p);
        if (*p)
            p = zurStrNextItem(p);
    }
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // !(length > 0) catches both a zero axis and NaN, and isfinite catches infinity. All three
    // give the identity.
    if (!(length > 0.0f) || !std::isfinite(length))
        return LQuat{0, 0, 0, 1};
    // For "0 1 0 90", h = pi/4 and s is about 0.7071, which gives (0, 0.7071, 0, 0.7071).
    const float h = wrapRadians(v[3] * kRadiansPerDegree) * 0.5f;
    const float s = std::sin(h);
    return LQuat{v[0] / length * s, v[1] / length * s, v[2] / length * s, std::cos(h)};
}

EffectOptions readEffectOptions(const ScriptObject& options)
{
    EffectOptions o;
    // A null table gives the defaults: no system flag, life -1, origin, identity rotation and unit
    // scale.
    if (options.isNull())
        return o;
    ScriptObject system = options.get(L"system");
    // Only a real bool counts. An integer 1 leaves system false.
    o.system = system.type() == OT_BOOL && options.getBool(L"system");
    if (options.has(L"life"))
        o.life = options.getInt(L"life");
    if (options.has(L"pos"))
        unitsOf(options.get(L"pos"), o.position);
    if (options.has(L"rot")) {
        // When rot is present, rots is not read at all.
        o.rotation = effectRotation(options.getString(L"rot"));
    } else if (options.has(L"rots")) {
        const ScriptObject list = options.get(L"rots");
        const int32_t n = list.size();
        for (int32_t i = 0; i < n; ++i) {
            // Each text is multiplied onto the product so far, in list order, starting from the
            // identity. An empty list stays the identity.
            o.rotation = quatMultiply(o.rotation, effectRotation(list.getStringAt(i)));
        }
    }
    if (options.has(L"scale")) {
        // A scale that is not a Vec3 keeps 1, 1, 1.
        if (const float* s = options.get(L"scale").getVec3()) {
            for (int a = 0; a < 3; ++a)
                o.scale[a] = s[a];
        }
    }
    return o;
}

void definePlayerNatives(ScriptContext& context)
{
    defineCommonNatives(context);
    const ScriptObject root = context.getRootTable();
    root.bindNative(L"playerGetId", &playerGetId)
        .bindNative(L"playerLoadGeometry", &playerLoadGeometry)
        .bindNative(L"playerGetAnimation", &playerGetAnimation)
        .bindNative(L"playerGetAnimationDefault", &playerGetAnimationDefault)
        .bindNative(L"playerGetCurrentAnimation", &playerGetCurrentAnimation)
        .bindNative(L"playerSetCurrentAnimation", &playerSetCurrentAnimation)
        .bindNative(L"playerAddCurrentAnimation", &playerAddCurrentAnimation)
        .bindNative(L"playerGetAnimationLastFrame", &playerGetAnimationLastFrame)
        .bindNative(L"playerGetAnimationLoopFrame", &playerGetAnimationLoopFrame)
        .bindNative(L"playerShowEffect", &playerShowEffect)
        .bindNative(L"playerIsDraw", &playerIsDraw)
        .bindNative(L"playerSetDraw", &playerSetDraw)
        .bindNative(L"playerGetParameterValue", &playerGetParameterValue)
        .bindNative(L"playerSetParameterValue", &playerSetParameterValue)
        .bindNative(L"playerInitParameterValue", &playerInitParameterValue)
        .bindNative(L"playerSetParameterRange", &playerSetParameterRange)
        .bindNative(L"playerSetParameterFlag", &playerSetParameterFlag)
        // playerSetParameterCondition comes with the attack natives below.
        .bindNative(L"playerGetPos", &playerGetPos)
        .bindNative(L"playerSetMoveFlags", &playerSetMoveFlags)
        .bindNative(L"playerGetMoveResult", &playerGetMoveResult)
        .bindNative(L"playerSetMoveResult", &playerSetMoveResult)
        .bindNative(L"playerMove", &playerMove)
        .bindNative(L"playerMoveAccel", &playerMoveAccel)
        .bindNative(L"playerMoveBias", &playerMoveBias)
        .bindNative(L"playerMoveStop", &playerMoveStop)
        .bindNative(L"playerMoveForward", &moveAxis<kForward>)
        .bindNative(L"playerMoveSide", &moveAxis<kSide>)
        .bindNative(L"playerMoveUp", &moveAxis<kUp>)
        .bindNative(L"playerMoveForwardAccel", &moveAxisAccel<kForward>)
        .bindNative(L"playerMoveSideAccel", &moveAxisAccel<kSide>)
        .bindNative(L"playerMoveUpAccel", &moveAxisAccel<kUp>)
        .bindNative(L"playerMoveForwardBias", &moveAxisBias<kForward>)
        .bindNative(L"playerMoveSideBias", &moveAxisBias<kSide>)
        .bindNative(L"playerMoveUpBias", &moveAxisBias<kUp>)
        .bindNative(L"playerMoveForwardStop", &moveAxisStop<kForward>)
        .bindNative(L"playerMoveSideStop", &moveAxisStop<kSide>)
        .bindNative(L"playerMoveUpStop", &moveAxisStop<kUp>)
        .bindNative(L"playerGetRot", &playerGetRot)
        .bindNative(L"playerSetRot", &playerSetRot)
        .bindNative(L"playerGetRotTrack", &playerGetRotTrack)
        .bindNative(L"playerSetRotTrack", &playerSetRotTrack)
        .bindNative(L"playerIsDamageExist", &playerIsDamageExist)
        .bindNative(L"playerGetDamageRot", &playerGetDamageRot);
    defineAttackNatives(context);
    // The other player's natives, the controller natives, then bullets and quiescence come after
    // the attack natives.
    root.bindNative(L"otherGetParameterValue", &otherGetParameterValue)
        .bindNative(L"otherGetDamageTarget", &otherGetDamageTarget)
        .bindNative(L"ctrlClear", &ctrlClear)
        .bindNative(L"ctrlGetEvent", &ctrlGetEvent)
        .bindNative(L"ctrlGetStatus", &ctrlGetStatus)
        .bindNative(L"ctrlGetIntr", &ctrlGetIntr)
        .bindNative(L"ctrlSetEvent", &ctrlSetEvent)
        .bindNative(L"ctrlSetStatus", &ctrlSetStatus)
        .bindNative(L"ctrlSetIntr", &ctrlSetIntr);
    defineBulletNatives(context);
    // Last: the time stop's systemRequestQuiescenceMode and
    // systemIsQuiesceneceOwner.
    defineQuiescenceNatives(context);
}

}  // namespace kw
