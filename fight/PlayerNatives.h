// The natives of a fighter's script: its controller, geometries and
// animations, effects, parameters, movement and facing, the other player's
// parameters and damage target, attacks, bullets and the time stop. The
// calling context's owner is the player and its host the engine.
// Geometries and animations cross to scripts as user pointers whose value
// is the entry's handle (Object::geometryOf, Object::animationOf), never an
// address: a handle the calling player does not own is a script error.
// Indices (parameters, buttons, players) are checked; an index out of range
// is a script error. Main thread only.
#pragma once

#include <cstdint>

#include "app/ScriptObject.h"
#include "graphics3d/L3DMath.h"

class ScriptContext;

namespace kw {

class Player;

// For the natives of every script of a fight: ::scriptPlayer of the calling
// context's engine (engineOf), so player 0 or 1 when it exists, else null
// after a script error.
Player* scriptPlayer(HSQUIRRELVM vm, int32_t index);

// What playerShowEffect hands to Object::showEffect.
struct EffectOptions {
    bool system = false;
    int32_t life = -1;
    int32_t position[3] = {0, 0, 0};  // game units
    LQuat rotation = {0, 0, 0, 1};
    float scale[3] = {1, 1, 1};
};

// Reads the options table of playerShowEffect: "system" (a bool, else
// false), "life" (-1 when absent or null), "pos" (a Vec3 in world units),
// "rot" (one "x y z degrees" text) or else "rots" (texts multiplied in
// order), "scale" (a Vec3). A rotation about a zero axis is the identity.
EffectOptions readEffectOptions(const ScriptObject& options);

// The rotation of one "x y z degrees" text: the angle wrapped into
// [0, 2 pi] and halved; the identity for a zero axis.
LQuat effectRotation(const wchar_t* text);

// Binds the common natives, the player's own, the attack and bullet natives
// and the time-stop natives into a player's context, in that order.
void definePlayerNatives(ScriptContext& context);

}  // namespace kw
