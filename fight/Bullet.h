// One bullet in flight: an object of kind 1 from its type's pool, moved by
// the bullet manager once per frame. It lives through a small state
// machine: the normal state, in which its motion's commands set its speed,
// turn it, home it on a target and spawn further bullets, then one closing
// state (fadeout, hit or erase) whose animation plays to its end before the
// bullet returns to its pool. Collision passes only mark pending changes;
// the next step applies them, so every pass of a frame sees the states of
// the frame's start. Chance comes only from the engine's synchronised
// generator, in a fixed order. Main thread only.
#pragma once

#include <cstdint>

#include "fight/BulletMotion.h"
#include "fight/Object.h"

namespace kw {

class BulletManager;
class Bullet;
struct LevelGroup;

// What bulletAdd and the generation commands ask the manager for.
struct SpawnRequest {
    BulletMotion* motion = nullptr;
    uint32_t placement = 0;  // 0 free, 1 relative to the owner, 2 tracking the owner
    int32_t position[3] = {0, 0, 0};
    LQuat rotation = {0, 0, 0, 1};
    uintptr_t target = 0;  // object id of a player, or 0
    int32_t targetOffset[3] = {0, 0, 0};
    float lockonBias = 1.0f;
};

class Bullet : public Object {
public:
    enum State : uint32_t { kNormal = 0, kFadeout = 1, kHit = 2, kErase = 3 };
    enum : uint32_t { kPendingHit = 0x1, kPendingOutside = 0x2, kPendingErased = 0x4 };
    // Placement: 0 or 1 tracks that player; 2 is free.
    static constexpr uint32_t kFree = 2;
    // Lockon flags.
    enum : uint32_t {
        kLockonActive = 0x1,
        kLockonContinue = 0x2,
        kLockonStored = 0x4,
        kLockonXz = 0x8,
        kLockonRotx = 0x10,
    };
    // Generation modes beyond the command kinds.
    static constexpr uint32_t kGenerationNone = 9;

    Bullet() = default;
    ~Bullet() override;

    // Binds the bullet; loads the model named in its folder, or makes a new
    // instance of `shared`'s data when `shared` is not null (none for an
    // empty name), and finds the state animations.
    void init(Engine* owner, const wchar_t* folderName, const wchar_t* geometryName, Geometry* shared);
    // False when the state has no animation.
    bool setState(uint32_t state);
    void spawn(const SpawnRequest& request, uint32_t ownerIndex);
    // False: the bullet has ended; it is deactivated and the manager takes
    // it back.
    bool step();
    void runCommands();
    // The homing rotation of this frame; false without one. `desired` gets
    // the direction to the aim point before the xz and rotx adjustments and
    // `haveDesired` tells whether there is one (a live target whose aim
    // point is not the bullet's own position).
    bool lockonTurn(LQuat& rotation, float desired[3], bool& haveDesired);
    // False when the bullet is to end (a collision generation with exit).
    bool generate();

    // Leaves the level groups it joined at spawn.
    void leaveGroups();

    // Marks a bullet in its normal state erased and spawns the scoretips of
    // the list for the crediting player at its position, once per call: a
    // bullet erased twice in one pass leaves its scoretips twice. Nothing
    // for a bullet in a closing state.
    static void applyErase(Bullet* bullet, uint32_t player, const NotifyList& list);
    // The motion's lists, else the type's.
    const NotifyList& notifyList() const;
    const NotifyList& eraseList() const;

    BulletManager* manager = nullptr;
    BulletType* type = nullptr;
    uint8_t inGroups = 0;
    LevelGroup* victimGroup = nullptr;
    LevelGroup* erosionGroup = nullptr;
    int32_t erosionBudget = 0;
    Animation* stateAnimations[4] = {};
    BulletMotion* motion = nullptr;
    uint32_t placement = kFree;
    uintptr_t target = 0;
    float targetOffset[3] = {0, 0, 0};  // world units
    float lockonBias = 1.0f;
    int32_t trackedOffset[3] = {0, 0, 0};
    int32_t speed = 0, speedGoal = 0, speedAccel = 0;
    int32_t lastMove[3] = {0, 0, 0};
    LQuat baseOrientation = {0, 0, 0, 1};
    uint8_t inPlay = 0;
    uint32_t pending = 0;
    uint32_t state = kNormal;
    uint32_t age = 0;
    SphereSet spheres;
    uint32_t cursor = 0;
    uint32_t lockonFlags = 0;
    float turnAngle = 0.0f, turnLimit = 0.0f, turnStep = 0.0f;
    float reference[3] = {0, 0, 0};
    LQuat frameRotation = {0, 0, 0, 1};
    uint32_t generationMode = kGenerationNone;
    int32_t generationsLeft = 0;
    int32_t interval = 0;  // genColl: the axis code
    int32_t countdown = 0;  // genColl: the exit flag
    const std::vector<BulletBind>* binds = nullptr;
    uint32_t nextIndex = 0;  // genSet: the next bind; genPat: the pattern

private:
    // Queues one child of bind `c` with the given rotation.
    void queueChild(const BulletBind& c, const LQuat& rotation);
    // p + round(offset . R(q)) computed as ((offset / 1024) . R(q)) * 1024.
    static void offsetBy(const int32_t base[3], const int32_t offset[3], const LQuat& q, int32_t out[3]);
};

}  // namespace kw
