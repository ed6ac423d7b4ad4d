/*
 * Drives one fighter. setup binds, activates and loads it. Each frame step runs the controller,
 * the script and the world-space move, and postMove applies that move and rebuilds the body and
 * attack sphere sets. hitTest resolves one attacker against one victim. Each load rebuilds the
 * parameters from the engine's defines, and scripts see attack defines as their addresses.
 */
#include "fight/Player.h"

#include <cmath>

#include "app/ScriptContext.h"
#include "app/SingleFloat.h"
#include "fight/BulletManager.h"
#include "fight/Controller.h"
#include "fight/KwEngine.h"
#include "fight/PlayerNatives.h"
#include "fight/SystemNatives.h"
#include "fight/Unit.h"
#include "graphics3d/L3DAnimData.h"
#include "graphics3d/L3DObjectData.h"

namespace kw {

namespace {

}  // namespace

LQuat rotationQuaternion(int32_t angle)
{
    // The angle is in 1/1024 radian and turns about the y axis: about 3217, close to pi times
    // 1024, gives roughly {0, 1, 0, 0}, a half turn.
    const float half = float(angle) * (1.0f / 1024.0f) * 0.5f;
    return {0.0f, std::sin(half), 0.0f, std::cos(half)};
}

int32_t angleFromDegrees(float degrees)
{
    return roundHalfAway(degrees * kRadiansPerDegree * 1024.0f);
}

Player::~Player()
{
    unload();
    bodySet.spheres.Free();
    attackSet.spheres.Free();
}

void Player::setup(int32_t startRotation, Engine* owner, uint32_t playerIndex, const wchar_t* playerFolder,
                   Controller* playerController, const int32_t start[3])
{
    // Wrapped once, and the same value feeds the quaternion and both rotation fields.
    const int32_t n = wrapAngle(startRotation);
    init(owner, playerFolder, kPlayer, start, rotationQuaternion(n));
    activate();
    // Players announce their removal, so deactivate tells the engine's players.
    flags |= kAnnounceRemoval;
    controller = playerController;
    index = playerIndex;
    script = nullptr;
    rotation = rotationTrack = n;
    currentAttack = nullptr;
    // Comes last, because load uses the engine, folder and index set above.
    load();
}

void Player::freeScriptState()
{
    // Nulled before the attack defines it may point into are destroyed.
    currentAttack = nullptr;
    attackDefines.clear();
    parameters.clear();
    delete script;
    script = nullptr;
}

void Player::load()
{
    // What the last script of this player left in the bullet manager goes
    // first: every bullet in flight or queued (both players'), then the
    // types and motions this player defined.
    if (engine && engine->bullets)
        engine->bullets->dropPlayer(index);
    freeScriptState();
    currentGeometry = nullptr;
    currentAnimation = nullptr;
    clearGeometries();
    if (engine) {
        // One parameter per engine define, in the defines' order.
        for (const ParameterDefine& define : engine->playerParameterDefines)
            parameters.push_back(parameterFromDefine(define));
    }
    cylinder = {};
    bodySet.clear();
    attackSet.clear();
    for (int a = 0; a < 3; ++a)
        collisionCentre[a] = position[a];
    damageFlag = 0;
    damageRotation = 0;
    currentAttack = nullptr;
    if (!engine)
        return;
    // The natives are defined before main is loaded, so code that runs during loading can call
    // them.
    script = new ScriptContext(*engine->scripts);
    definePlayerNatives(*script);
    ::Engine* host = engine;
    script->loadInFolder(L"main", folder, host, this);
}

void Player::step()
{
    if (controller)
        controller->refresh();
    if (script)
        script->step();
    damageFlag = 0;
    // Computed lazily and retried each frame while the shown model gives no type-0 spheres.
    if (cylinder.radius == 0)
        computeMoveCylinder();
    for (int a = 0; a < 3; ++a)
        cylinder.centre[a] = position[a];
    toWorldMove();
}

void Player::postMove()
{
    applyMovement();
    collectSpheres(bodySet, kCollisionBody, position);
    if (bodySet.bound.radius != 0) {
        collisionCentre[0] = bodySet.bound.x;
        collisionCentre[1] = bodySet.bound.y;
        collisionCentre[2] = bodySet.bound.z;
    } else {
        // With no body spheres, the centre sits halfway between the cylinder's top and bottom: top
        // 3 with bottom 0 gives 1, and top -3 gives -1.
        const int64_t middle = (int64_t(cylinder.top) + cylinder.bottom) / 2;  // toward zero
        collisionCentre[0] = cylinder.centre[0];
        collisionCentre[1] = static_cast<int32_t>(cylinder.centre[1] + middle);
        collisionCentre[2] = cylinder.centre[2];
    }
    // Without an active attack the attack set keeps its old contents; hitTest checks currentAttack
    // before reading it.
    if (currentAttack)
        collectSpheres(attackSet, kCollisionAttack, position);
}

void Player::unload()
{
    if (!bound())
        return;
    deactivate();
    freeScriptState();
    // The controller is owned here: it is released, then deleted.
    if (controller) {
        controller->release();
        delete controller;
        controller = nullptr;
    }
    Object::unload();
}

void Player::setRot(int32_t angle)
{
    rotation = wrapAngle(angle);
    orientation = rotationQuaternion(rotation);
}

void Player::hitTest(Player* attacker, Player* victim)
{
    if (!attacker->currentAttack || victim->bodySet.bound.radius == 0 ||
        !SphereSet::overlaps(victim->bodySet, attacker->attackSet))
        return;
    int32_t d[3];
    // Victim minus attacker as a wrapping 32-bit difference.
    for (int a = 0; a < 3; ++a)
        d[a] = static_cast<int32_t>(static_cast<uint32_t>(victim->position[a]) -
                                    static_cast<uint32_t>(attacker->position[a]));
    applyNotify(victim, attacker->currentAttack->notify, d);
    // One activation hits once; the script sets the attack again for more.
    attacker->currentAttack = nullptr;
}

void Player::applyNotify(Player* victim, const NotifyList& list, const int32_t d[3])
{
    victim->damageFlag = 1;
    applyNotifyPairs(victim->parameters, list);
    victim->damageRotation = kw::damageRotation(d, victim->rotation);
}

AttackDefine* Player::defineAttack(const NotifyLists& lists)
{
    auto define = std::make_unique<AttackDefine>();
    // An empty list becomes the single pair {-1, 0}.
    define->notify = lists.notify.empty() ? NotifyList{{-1, 0}} : lists.notify;
    define->erase = lists.erase.empty() ? NotifyList{{-1, 0}} : lists.erase;
    attackDefines.push_back(std::move(define));
    return attackDefines.back().get();
}

AttackDefine* Player::attackDefineOf(int64_t handle) const
{
    // The handle is compared with the owned defines' addresses, so an unknown value gives null.
    for (const auto& define : attackDefines)
        if (reinterpret_cast<intptr_t>(define.get()) == handle)
            return define.get();
    return nullptr;
}

bool Player::computeMoveCylinder()
{
    if (!currentGeometry || currentGeometry->model.data.IsEmpty())
        return false;
    L3DObjectData& data = *currentGeometry->model.data;
    bool seen = false;
    float radius = 0, top = 0, bottom = 0;
    auto& groups = data.collGroups;
    for (auto it = groups.GetFirst(); it.Get() != groups.GetEnd().Get(); it = groups.Next(it)) {
        zolt::DRef<L3DCollGroupData> g = groups.Get(it);
        // Only type-0 groups shape the move cylinder.
        if (g->type != 0)
            continue;
        auto& spheres = g->spheres;
        for (auto s = spheres.GetFirst(); s.Get() != spheres.GetEnd().Get(); s = spheres.Next(s)) {
            zolt::DRef<L3D_COLLDATA_SPHERE> sphere = spheres.Get(s);
            const float r = sphere->radius, cy = sphere->centre[1];
            // The first sphere seeds radius, top and bottom, and later spheres only widen them.
            if (!seen) {
                radius = r;
                top = cy + r;
                bottom = cy - r;
                seen = true;
                continue;
            }
            if (r > radius)
                radius = r;
            if (cy + r > top)
                top = cy + r;
            if (cy - r < bottom)
                bottom = cy - r;
        }
    }
    // Without spheres the cylinder is left untouched, so its radius stays 0 and step tries again.
    if (!seen)
        return false;
    cylinder.radius = toUnit(radius);
    // The square is taken in 64 bits: radius 1024 gives 1048576.
    cylinder.radiusSquared = static_cast<int32_t>(int64_t(cylinder.radius) * cylinder.radius);
    cylinder.top = toUnit(top);
    cylinder.bottom = toUnit(bottom);
    return true;
}

}  // namespace kw
