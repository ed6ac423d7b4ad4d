// A fighter: an object with its script, controller, parameters, facing,
// movement cylinder and the body and attack spheres of the current frame.
// The engine calls step, then clamps and pushes the applied movement apart,
// then postMove, once per frame for player 0 and then player 1. Angles are
// radians times 1024, wrapped into 0 to 6434 inclusive. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "fight/Attack.h"
#include "fight/Object.h"
#include "fight/Parameter.h"

class Controller;
class ScriptContext;

namespace kw {

// The player's extent for clamping and push-apart: a vertical cylinder
// around the frame-start position; offsets are relative to the centre's y.
struct MoveCylinder {
    int32_t centre[3];
    int32_t radius;
    int32_t radiusSquared;
    int32_t top;
    int32_t bottom;
};

// A rotation by `angle` about +Y, from the single-precision half angle.
LQuat rotationQuaternion(int32_t angle);
// Scripts give degrees: round(degrees x 0.017453292 x 1024) in single
// precision, half away from zero, not wrapped.
int32_t angleFromDegrees(float degrees);

class Player : public Object {
public:
    Player() = default;
    ~Player() override;

    // Binds, activates (announcing removal) and loads the player's script.
    void setup(int32_t startRotation, Engine* owner, uint32_t playerIndex, const wchar_t* playerFolder,
               Controller* playerController, const int32_t start[3]);
    // Builds what the player script creates: parameters from the engine's
    // defines, cylinder and sphere sets cleared, then the script "main" of
    // the player's folder (its body and "init") with the player natives.
    void load();
    // Controller, script, cylinder, desired movement.
    void step();
    // Movement applied, spheres and collision centre of the new position.
    void postMove();
    void unload() override;

    void setRot(int32_t angle);
    // From the current model's type-0 spheres; false while it has none.
    bool computeMoveCylinder();

    // The attacker's current attack against the victim's body: on a hit the
    // victim takes the attack's notify list and the attack is spent.
    static void hitTest(Player* attacker, Player* victim);
    // Marks the victim damaged from direction d (game units, victim minus
    // source) and applies the list's pairs to its parameters.
    static void applyNotify(Player* victim, const NotifyList& list, const int32_t d[3]);

    // A new attack of this player holding copies of both lists (a missing
    // list becomes the end pair alone). It lives until the player's script
    // state goes (a reload or unload).
    AttackDefine* defineAttack(const NotifyLists& lists);
    // The attack whose address a script holds: null for any value that is
    // not one of this player's live defines.
    AttackDefine* attackDefineOf(int64_t handle) const;

    uint32_t index = 0;
    Controller* controller = nullptr;  // owned from setup on
    ScriptContext* script = nullptr;   // owned
    std::vector<Parameter> parameters;  // one per player parameter define of the engine
    int32_t rotation = 0;
    int32_t rotationTrack = 0;
    MoveCylinder cylinder = {};
    SphereSet bodySet;
    int32_t collisionCentre[3] = {0, 0, 0};
    uint8_t damageFlag = 0;
    int32_t damageRotation = 0;
    std::vector<std::unique_ptr<AttackDefine>> attackDefines;  // in definition order
    AttackDefine* currentAttack = nullptr;  // one of attackDefines, or null
    SphereSet attackSet;

private:
    void freeScriptState();
};

}  // namespace kw
