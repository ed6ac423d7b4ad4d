/*
 * Runs one bullet from spawn to removal. spawn places it in the world, once against a player, or
 * tracked to a player. step then runs each frame: it takes pending collision results or a timeout
 * into a closing state, runs the motion's commands or ends a finished closing animation, moves the
 * bullet, ramps its speed, refreshes its attack spheres and fires child generations. runCommands
 * sets speed, rotation, lock-on and generation state; lockonTurn aims at a target player within
 * the current turn angle; generate queues children through the manager. setState resets the
 * per-state fields, so each state starts at age 0 with its command cursor at 0.
 */
#include "fight/Bullet.h"

#include <cmath>

#include "fight/BulletManager.h"
#include "fight/KwEngine.h"
#include "fight/Player.h"
#include "fight/Scoretip.h"
#include "fight/Stage.h"
#include "fight/Unit.h"

namespace kw {

namespace {

const LQuat kIdentity = {0, 0, 0, 1};
// Threshold under which an angle or vector length counts as zero.
constexpr float kTiny = 0.000001f;

// The rotation of a player's rotation track: (0, sin(t/2048), 0, cos(t/2048)).
LQuat trackRotation(const Player* player)
{
    return rotationQuaternion(player->rotationTrack);
}

float dot3(const float a[3], const float b[3])
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

void cross3(const float a[3], const float b[3], float out[3])
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// The bits of the movement result that fire a collision generation.
uint32_t collisionMask(int32_t axisCode)
{
    // Bits of moveResult: X gives 0x1, Y gives 0x8, Z gives 0x40, and any other code gives 0x41,
    // the X and Z bits together.
    switch (axisCode) {
    case kCollideX:
        return 0x1;
    case kCollideY:
        return 0x8;
    case kCollideZ:
        return 0x40;
    default:
        return 0x41;
    }
}

}  // namespace

Bullet::~Bullet() = default;

// Rotates the offset by q (the vector times the matrix rows) and adds it to base. Each out[a] is
// written just after base[a] is read, so out may be base itself, as in step.
void Bullet::offsetBy(const int32_t base[3], const int32_t offset[3], const LQuat& q, int32_t out[3])
{
    LMat m;
    LMat::RotationQuaternion(m, q);
    const float v[3] = {fromUnit(offset[0]), fromUnit(offset[1]), fromUnit(offset[2])};
    for (int a = 0; a < 3; ++a) {
        // volatile makes the sum be stored as a float before conversion, so it is rounded to float
        // precision.
        volatile float world = v[0] * m.m[0][a] + v[1] * m.m[1][a] + v[2] * m.m[2][a];
        out[a] = base[a] + toUnit(world);
    }
}

void Bullet::init(Engine* owner, const wchar_t* folderName, const wchar_t* geometryName, Geometry* shared)
{
    const int32_t origin[3] = {0, 0, 0};
    Object::init(owner, folderName, kBullet, origin, LQuat{0, 0, 0, 0});
    // These are cleared first, so a bullet without geometry has no animation for any state, and
    // setState returns false for all of them.
    for (Animation*& animation : stateAnimations)
        animation = nullptr;
    if (!geometryName || !*geometryName)
        return;
    Geometry* geometry = shared ? copyGeometry(shared) : loadGeometry(geometryName);
    if (!geometry)
        return;
    static const wchar_t* const kNames[4] = {L"normal", L"fadeout", L"hit", L"erase"};
    for (uint32_t s = 0; s < 4; ++s) {
        Animation* found = findAnimation(geometry, kNames[s]);
        // A state after normal that resolves to the geometry's default entry gets none; setState
        // then returns false and step drops the bullet rather than playing that entry.
        stateAnimations[s] = (s > 0 && found == geometry->defaultEntry) ? nullptr : found;
    }
    setAnimation(stateAnimations[kNormal]);
}

bool Bullet::setState(uint32_t newState)
{
    speed = speedGoal = speedAccel = 0;
    state = newState;
    age = 0;
    cursor = 0;
    lockonFlags = 0;
    frameRotation = kIdentity;
    generationMode = kGenerationNone;
    generationsLeft = 0;
    // state is stored even when it has no animation; a false return makes step deactivate the
    // bullet.
    Animation* animation = stateAnimations[newState];
    if (!animation)
        return false;
    // Restarts the entry even when it is the current one.
    stopAnimationEffects();
    setAnimation(animation);
    return true;
}

void Bullet::spawn(const SpawnRequest& request, uint32_t ownerIndex)
{
    motion = request.motion;
    // An owner index past the player table gives no player, and then the bullet is placed freely.
    Player* player = ownerIndex < Engine::kPlayers ? engine->players[ownerIndex] : nullptr;
    uint32_t kind = request.placement;
    if (kind != 0 && !player)
        kind = 0;  // nothing to be placed against
    if (kind == 0) {
        placement = kFree;
        for (int a = 0; a < 3; ++a)
            position[a] = request.position[a];
        baseOrientation = orientation = request.rotation;
        moveFlags = 0;
    } else if (kind == 1) {
        placement = kFree;
        offsetBy(player->position, request.position, player->orientation, position);
        baseOrientation = orientation = quatMultiply(player->orientation, request.rotation);
        moveFlags = 0;
    } else {
        // For kind 2, placement holds the player index, and trackedOffset stays in the player's
        // frame. That frame uses the player's rotation track, not its orientation.
        placement = ownerIndex;
        for (int a = 0; a < 3; ++a)
            trackedOffset[a] = request.position[a];
        baseOrientation = request.rotation;
        LQuat k = trackRotation(player);
        offsetBy(player->position, trackedOffset, k, position);
        orientation = quatMultiply(k, baseOrientation);
        moveFlags = kMoveWorld;
    }
    for (int a = 0; a < 3; ++a) {
        velocity[a] = goal[a] = accel[a] = 0;
        biasRate[a] = 1024;
        targetOffset[a] = fromUnit(request.targetOffset[a]);
        lastMove[a] = 0;
    }
    target = request.target;
    lockonBias = request.lockonBias;
    inPlay = 1;
    pending = 0;
    setState(kNormal);
    activate();
}

bool Bullet::step()
{
    // 1. Changes the collision passes marked: hit before fadeout before erase.
    if (pending) {
        // Order of precedence: hit, then outside, then erased. With both the hit and outside bits
        // set, the bullet shows its hit state.
        uint32_t next = (pending & kPendingHit) ? kHit : (pending & kPendingOutside) ? kFadeout : kErase;
        bool shown = setState(next);
        // Out of play and out of its groups, the closing bullet takes part in no more collisions.
        inPlay = 0;
        pending = 0;
        leaveGroups();
        if (!shown) {
            deactivate();
            return false;
        }
    }
    // 2. Timeout.
    if (state == kNormal && motion->timeout != 0 && age >= static_cast<uint32_t>(motion->timeout)) {
        bool shown = setState(kFadeout);
        inPlay = 0;
        leaveGroups();
        if (!shown) {
            deactivate();
            return false;
        }
    }
    // 3. Commands, or the end of a closing state's animation.
    if (state == kNormal) {
        runCommands();
    } else if (age > stateAnimations[state]->lastFrame()) {
        deactivate();
        return false;
    }
    // 4. Movement of this frame.
    const int32_t before[3] = {position[0], position[1], position[2]};
    Player* tracked = placement < Engine::kPlayers ? engine->players[placement] : nullptr;
    // A free bullet moves along its local z at its speed, and each frame starts again from
    // baseOrientation.
    if (!tracked) {
        velocity[2] = goal[2] = speed;
        accel[2] = 0;
        biasRate[2] = 1024;
        orientation = baseOrientation;
    } else {
        const int32_t forward[3] = {0, 0, speed};
        // The tracked offset moves forward in the player's frame. The new world point becomes this
        // frame's move through setMove, so the normal movement path applies it.
        offsetBy(trackedOffset, forward, baseOrientation, trackedOffset);
        LQuat k = trackRotation(tracked);
        int32_t next[3];
        offsetBy(tracked->position, trackedOffset, k, next);
        setMove(next[0] - position[0], next[1] - position[1], next[2] - position[2]);
        orientation = quatMultiply(k, baseOrientation);
    }
    // 5. World movement; an armed collision generation stops at the box.
    toWorldMove();
    // bulletBox holds minimum x, y, z and then maximum x, y, z. With a maximum x of 1000, position
    // 990 and a move of 30, the move becomes 10, so the bullet stops on the box face and the axis
    // can register.
    if (generationMode == kCommandGenColl && engine->stage) {
        const int32_t* box = engine->stage->bulletBox;
        for (int a = 0; a < 3; ++a) {
            int32_t& m = appliedMove[a];
            if (m > 0 && position[a] + m > box[3 + a])
                m = box[3 + a] - position[a];
            if (m < 0 && position[a] + m < box[a])
                m = box[a] - position[a];
        }
    }
    applyMovement();
    // 6. to 9.
    for (int a = 0; a < 3; ++a)
        lastMove[a] = position[a] - before[a];
    // Speed steps toward the goal and stops on it. With speed 10, goal 20 and accel 4, speed
    // becomes 14, then 18, then 20.
    if (speedAccel > 0 && speed < speedGoal) {
        speed += speedAccel;
        if (speed > speedGoal)
            speed = speedGoal;
    } else if (speedAccel <= 0 && speed > speedGoal) {
        speed += speedAccel;
        if (speed < speedGoal)
            speed = speedGoal;
    }
    collectSpheres(spheres, kCollisionAttack, position);
    // age rises after commands have run, so commands for frame 0 run in the first step.
    ++age;
    // 10. Generation.
    if (state == kNormal && !generate()) {
        deactivate();
        return false;
    }
    return true;
}

void Bullet::runCommands()
{
    LQuat once = kIdentity;
    const std::vector<MotionCommand>& commands = motion->commands;
    // Every command whose frame has come runs in list order, and the cursor stops at the first
    // later one; the list is therefore read as sorted by frame.
    while (cursor < commands.size() && commands[cursor].frame <= age) {
        const MotionCommand& c = commands[cursor++];
        switch (c.kind) {
        case kCommandMove:
            speed = c.speed;
            speedGoal = c.speedGoal;
            speedAccel = c.speedAccel;
            break;
        case kCommandLockon:
            lockonFlags = kLockonActive;
            if (c.lockonWords & kLockonWordContinue)
                lockonFlags |= kLockonContinue;
            if (c.lockonWords & kLockonWordXz)
                lockonFlags |= kLockonXz;
            if (c.lockonWords & kLockonWordRotx)
                lockonFlags |= kLockonRotx;
            // lockonBias scales all three turn values.
            turnAngle = c.turn * lockonBias;
            turnLimit = c.turnLimit * lockonBias;
            turnStep = c.turnStep * lockonBias;
            break;
        case kCommandRot:
            // Rot turns only this frame, while Drot's rotation is applied every frame until the
            // state changes.
            once = drawRotation(c, engine->random);
            break;
        case kCommandDrot:
            frameRotation = drawRotation(c, engine->random);
            break;
        case kCommandRotYTop: {
            float u[3];
            // Row 1 is the local up. The turn tilts it onto world up by the angle between the two;
            // half the angle is used because it goes into a quaternion.
            quatRow(baseOrientation, 1, u);
            const float up[3] = {0, 1, 0};
            float axis[3];
            cross3(u, up, axis);
            // When local up is already parallel to world up, the cross product vanishes and
            // nothing turns.
            if (std::fabs(axis[0]) + std::fabs(axis[1]) + std::fabs(axis[2]) >= kTiny && normalize3(axis)) {
                float h = angleBetween(up, u) * 0.5f;
                float s = std::sin(h);
                LQuat turn = {axis[0] * s, axis[1] * s, axis[2] * s, std::cos(h)};
                baseOrientation = quatMultiply(turn, baseOrientation);
            }
            break;
        }
        case kCommandGenRand:
        case kCommandGenSet:
        case kCommandGenPat:
            // A count of 0 stops any timed generation.
            if (c.count != 0) {
                generationMode = c.kind;
                generationsLeft = c.count;
                interval = c.interval;
                countdown = 0;
                binds = &c.binds;
                nextIndex = c.kind == kCommandGenPat ? c.pattern : 0;
            } else {
                generationMode = kGenerationNone;
                generationsLeft = 0;
            }
            break;
        case kCommandGenColl:
            generationMode = kCommandGenColl;
            generationsLeft = 0;
            // A collision generation reuses interval for the axis code and countdown for the exit
            // flag; generate reads them as such.
            interval = static_cast<int32_t>(c.axisCode);
            countdown = c.exit ? 1 : 0;
            binds = &c.binds;
            break;
        default:
            break;
        }
    }
    // Right-multiplying applies the one-frame turn and the per-frame rotation in the bullet's own
    // frame.
    baseOrientation = quatMultiply(baseOrientation, quatMultiply(once, frameRotation));

    if (!(lockonFlags & kLockonActive))
        return;
    // The turn angle ramps toward its limit. With turnAngle 0.1, step 0.05 and limit 0.2, it
    // becomes 0.15 and then stays at 0.2.
    turnAngle += turnStep;
    if (turnStep > 0.0f) {
        if (turnAngle > turnLimit)
            turnAngle = turnLimit;
    } else if (turnAngle < turnLimit) {
        turnAngle = turnLimit;
    }
    // With nothing left to turn by and no ramp, lock-on ends.
    if (turnAngle == 0.0f && turnStep == 0.0f) {
        lockonFlags = 0;
        return;
    }
    LQuat turn;
    float desired[3];
    bool haveDesired = false;
    if (lockonTurn(turn, desired, haveDesired))
        baseOrientation = quatMultiply(turn, baseOrientation);
    // Without a live target there is nothing to compare this frame.
    if ((lockonFlags & kLockonContinue) || !haveDesired)
        return;
    // The first aim direction is stored. Lock-on ends once the aim is 90 degrees or more from it
    // (dot ≤ 0), which means the bullet has passed its target; the continue flag keeps it on.
    if (lockonFlags & kLockonStored) {
        if (dot3(reference, desired) <= 0.0f)
            lockonFlags = 0;
    } else {
        for (int a = 0; a < 3; ++a)
            reference[a] = desired[a];
        lockonFlags |= kLockonStored;
    }
}

bool Bullet::lockonTurn(LQuat& rotation, float desired[3], bool& haveDesired)
{
    haveDesired = false;
    rotation = kIdentity;
    // Target 0 means no target.
    if (target == 0)
        return false;
    // The target is a player's object id; only a live player is followed.
    const Player* aimed = nullptr;
    // The loop does not stop early, so if several live players match, the last one is aimed at.
    for (uint32_t i = 0; i < Engine::kPlayers; ++i) {
        const Player* p = engine->players[i];
        if (p && (p->flags & kActive) && p->id == target)
            aimed = p;
    }
    if (!aimed)
        return false;
    LMat m;
    LMat::RotationQuaternion(m, baseOrientation);
    int32_t offset[3];
    float turned[3];
    // The target offset is turned by the bullet's orientation before being added to the target's
    // collision centre.
    for (int a = 0; a < 3; ++a)
        turned[a] = targetOffset[0] * m.m[0][a] + targetOffset[1] * m.m[1][a] + targetOffset[2] * m.m[2][a];
    toUnit3(turned, offset);
    float d[3];
    for (int a = 0; a < 3; ++a)
        d[a] = fromUnit(aimed->collisionCentre[a] + offset[a] - position[a]);
    // A bullet that already sits on its aim point has no direction and does not turn.
    if (!normalize3(d))
        return false;
    for (int a = 0; a < 3; ++a)
        desired[a] = d[a];
    haveDesired = true;
    if (lockonFlags & kLockonXz) {
        d[1] = 0.0f;
        if (!normalize3(d))
            return false;
    }
    // Taking out the part along local x leaves only a turn about local x, which is a pitch.
    if (lockonFlags & kLockonRotx) {
        const float side[3] = {m.m[0][0], m.m[0][1], m.m[0][2]};
        float along = dot3(d, side);
        for (int a = 0; a < 3; ++a)
            d[a] -= along * side[a];
        if (!normalize3(d))
            return false;
    }
    // Row 2 is the local forward.
    const float f[3] = {m.m[2][0], m.m[2][1], m.m[2][2]};
    float theta = angleBetween(f, d);
    float axis[3] = {0, 0, 1};
    if (std::fabs(theta) < kTiny) {
        theta = 0.0f;
    } else {
        cross3(f, d, axis);
        // Straight away from the aim: any axis across f serves; take local up.
        if (!normalize3(axis)) {
            axis[0] = m.m[1][0];
            axis[1] = m.m[1][1];
            axis[2] = m.m[1][2];
        }
    }
    // The turn is limited to ±turnAngle per frame; a larger angle is closed over several frames.
    if (theta > turnAngle)
        theta = turnAngle;
    else if (theta < -turnAngle)
        theta = -turnAngle;
    float s = std::sin(theta * 0.5f);
    rotation = LQuat{axis[0] * s, axis[1] * s, axis[2] * s, std::cos(theta * 0.5f)};
    return true;
}

void Bullet::queueChild(const BulletBind& c, const LQuat& rotation)
{
    if (!c.motion)
        return;  // its motion was dropped with its owner
    int32_t at[3];
    offsetBy(position, c.offset, orientation, at);
    // A child is spawned free in the world (placement 0) at the rotated offset, and inherits this
    // bullet's target and lockonBias.
    manager->queueSpawn(rotation, c.motion, 0, at, target, c.targetOffset, lockonBias);
}

bool Bullet::generate()
{
    if (!binds || binds->empty())
        return true;
    const std::vector<BulletBind>& list = *binds;
    const int32_t last = static_cast<int32_t>(list.size()) - 1;
    // A collision generation spawns every bind once, then clears its mode so it never fires again;
    // with the exit flag set, the bullet is removed.
    if (generationMode == kCommandGenColl && (moveResult & collisionMask(interval))) {
        for (const BulletBind& c : list)
            queueChild(c, quatMultiply(orientation, c.rotation));
        generationMode = kGenerationNone;
        if (countdown)
            return false;
    }
    // countdown 0 fires at once. With interval 2, children come in every second frame; with
    // interval 0, the loop spends every remaining count in one frame.
    while (generationsLeft != 0) {
        if (countdown != 0) {
            --countdown;
            break;
        }
        countdown = interval;
        --generationsLeft;
        if (generationMode == kCommandGenRand) {
            const BulletBind& c = list[randomRange(0, last, engine->random)];
            queueChild(c, quatMultiply(orientation, c.rotation));
        } else if (generationMode == kCommandGenSet) {
            if (nextIndex >= list.size())
                nextIndex = 0;
            const BulletBind& c = list[nextIndex++];
            queueChild(c, quatMultiply(orientation, c.rotation));
        } else if (generationMode == kCommandGenPat) {
            // In pattern mode nextIndex selects the pattern; one child is spawned per direction,
            // each with a randomly chosen bind.
            const LQuat* directions = manager->pattern(nextIndex);
            uint32_t n = manager->patternCount(nextIndex);
            for (uint32_t i = 0; i < n; ++i) {
                const BulletBind& c = list[randomRange(0, last, engine->random)];
                queueChild(c, quatMultiply(orientation, quatMultiply(directions[i], c.rotation)));
            }
        }
    }
    return true;
}

void Bullet::leaveGroups()
{
    // inGroups keeps a second call, such as after both a timeout and pending results, from
    // searching the groups again.
    if (!inGroups)
        return;
    inGroups = 0;
    auto unlink = [this](LevelGroup* group) {
        if (!group)
            return;
        // Only the first entry for this bullet is removed.
        for (size_t i = 0; i < group->bullets.size(); ++i) {
            if (group->bullets[i] == this) {
                group->bullets.erase(group->bullets.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
        }
    };
    unlink(victimGroup);
    unlink(erosionGroup);
    victimGroup = erosionGroup = nullptr;
}

void Bullet::applyErase(Bullet* bullet, uint32_t player, const NotifyList& list)
{
    // Only a bullet in normal state is erased; step turns the mark into the erase state on its
    // next run, unless a hit or outside bit also set takes precedence.
    if (bullet->state != kNormal)
        return;
    bullet->pending |= kPendingErased;
    ScoretipManager* tips = bullet->engine ? bullet->engine->scoretips.get() : nullptr;
    if (!tips)
        return;
    for (const NotifyPair& pair : list) {
        if (pair.index == -1)
            break;
        if (pair.index < 0 || static_cast<uint32_t>(pair.index) >= tips->defineCount())
            continue;  // a table changed since the list was made
        // Spawns past the pool's capacity are skipped: no need to try them.
        uint32_t count = static_cast<uint32_t>(pair.delta > 0 ? pair.delta : 0);
        if (count > tips->defines[pair.index].capacity)
            count = tips->defines[pair.index].capacity;
        for (uint32_t n = 0; n < count; ++n)
            tips->spawn(pair.index, static_cast<int32_t>(player), bullet->position);
    }
}

const NotifyList& Bullet::notifyList() const
{
    // An empty list in the motion means it has none, and the bullet type's list applies.
    return motion->notifyList.empty() ? type->notifyList : motion->notifyList;
}

const NotifyList& Bullet::eraseList() const
{
    return motion->eraseList.empty() ? type->eraseList : motion->eraseList;
}

}  // namespace kw
