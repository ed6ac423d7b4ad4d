/*
 * Implements the fight objects: binding and activation, the loaded geometries with their animation
 * entries, effect and draw calls to the shown model, collision-sphere gathering and the integer
 * movement step. The object owns its geometries and entries through unique_ptr vectors. Scripts
 * reach them only through handles from one shared counter, which geometryOf and animationOf
 * resolve. Each frame toWorldMove sets desiredMove and appliedMove from the velocity, and
 * applyMovement later turns any change made to appliedMove in between into result bits, then moves
 * the position and steps the velocity. currentGeometry and currentAnimation point into the
 * geometries vector, so clearing it nulls them too.
 */
#include "fight/Object.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "app/SingleFloat.h"
#include "base/DString.h"
#include "fight/KwEngine.h"
#include "fight/Player.h"
#include "fight/Stage.h"
#include "fight/Unit.h"
#include "graphics3d/L3DAnimData.h"
#include "graphics3d/L3DAnimInstance.h"
#include "graphics3d/L3DEffectManager.h"
#include "graphics3d/L3DObjectData.h"
#include "graphics3d/L3DObjectInstance.h"
#include "graphics3d/L3DRenderer.h"
#include "platform/zurFile.h"
#include "sound/LSeManager.h"

namespace kw {

namespace {

// The editor keeps a preview animation in every model; the game never plays it.
const char kEditorAnimation[] = "__QVOR_FOR_EDIT_VIEW_ANIM__";
// Size of the converted name buffer in findAnimation, terminator included, so at most 127 bytes of
// a name take part in the comparison.
constexpr size_t kNameBytes = 128;
// Capacity of the absolute model path, in wide characters.
constexpr uint32_t kPathCapacity = 128;

// Handles are drawn from one counter for every object, so a handle that one
// object gave out is never valid for another, and a cleared geometry's
// handles stay dead.
int32_t newHandle()
{
    // Starts at 0, so the first handle is 1 and 0 is never issued; geometryOf and animationOf rely
    // on that to treat 0 as no handle.
    static int32_t last = 0;
    // After INT32_MAX the counter restarts at 1, skipping 0 and every negative value.
    last = last == INT32_MAX ? 1 : last + 1;
    return last;
}

// Wraps in 32 bits instead of overflowing.
int32_t wrapAdd(int32_t a, int32_t b)
{
    // The addition is done unsigned to avoid signed overflow; for example INT32_MAX plus 1 gives
    // INT32_MIN.
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// One axis of the velocity step: the acceleration toward the goal (a
// velocity already past the goal stays), then the geometric bias.
int32_t stepVelocity(int32_t v, int32_t goal, int32_t accel, int32_t rate)
{
    // The sum is taken in 64 bits so it cannot overflow before the clamp, and it stops at the
    // goal: v 100, goal 150, accel 80 gives 180, clamped to 150.
    if (accel >= 0 && v < goal) {
        const int64_t next = int64_t(v) + accel;
        v = next > goal ? goal : int32_t(next);
    } else if (accel < 0 && v > goal) {
        const int64_t next = int64_t(v) + accel;
        v = next < goal ? goal : int32_t(next);
    }
    // A rate of 1024 or more leaves v alone. Below that, the gap to the goal shrinks by rate/1024:
    // v 300, goal 100, rate 512 keeps 200 * 0.5 = 100, so v becomes 200.
    if (rate < 1024) {
        // The gap is a wrapping 32-bit difference, and the cast back to int truncates the product
        // toward zero.
        const float kept = float(int32_t(uint32_t(v) - uint32_t(goal))) * float(rate) * (1.0f / 1024.0f);
        v = wrapAdd(goal, static_cast<int32_t>(kept));
    }
    return v;
}

// The result bits of one axis, before shifting into its group.
uint32_t resultBits(int32_t desired, int32_t applied)
{
    if (desired == applied)
        return 0;
    uint32_t bits = Object::kResultShortened;
    // Negative odd values round down, so desired -7 gives half -4, and applied -3 counts as under
    // half; desired 7 gives half 3, so applied 2 is under half and 3 is not.
    const int32_t half = desired >> 1;  // arithmetic: toward minus infinity
    if ((desired > 0 && applied < half) || (desired < 0 && applied > half))
        bits |= Object::kResultUnderHalf;
    // Desired 1 with applied 0 gives shortened and stopped, but not under half, because half is 0
    // and 0 is not below it.
    if (applied == 0)
        bits |= Object::kResultStopped;
    return bits;
}

// Squared world distance of two centres, summed z, y, then x.
float squaredDistance(const Sphere& a, const Sphere& b)
{
    const float k = 1.0f / 1024.0f;
    // Differences are taken in 64 bits so that far-apart centres do not overflow before
    // conversion, then scaled to world units before squaring.
    float dx = static_cast<float>(static_cast<int64_t>(a.x) - b.x) * k;
    float dy = static_cast<float>(static_cast<int64_t>(a.y) - b.y) * k;
    float dz = static_cast<float>(static_cast<int64_t>(a.z) - b.z) * k;
    return (dz * dz + dy * dy) + dx * dx;
}

float radiusSum(const Sphere& a, const Sphere& b)
{
    // Summed in 64 bits so that two large radii cannot overflow.
    return static_cast<float>(static_cast<int64_t>(a.radius) + b.radius) * (1.0f / 1024.0f);
}

}  // namespace

// --- animation entries --------------------------------------------------------------

uint32_t Animation::lastFrame() const
{
    return anim.IsEmpty() ? 0 : anim->GetData()->lastFrame;
}

uint32_t Animation::loopFrame() const
{
    if (anim.IsEmpty())
        return 0;
    const zolt::DRef<L3DAnimData> data = anim->GetData();
    const uint32_t next = data->loopFrame + 1u;
    // Loop frame plus one, capped at the last frame: loop 4, last 10 gives 5; loop 10, last 10
    // gives 10.
    return data->lastFrame < next ? data->lastFrame : next;
}

const char* Animation::name() const
{
    if (anim.IsEmpty())
        return "";
    const char* text = anim->GetData()->name.Get();
    // An animation whose data has no name reads as "".
    return text ? text : "";
}

// --- life cycle ----------------------------------------------------------------------

Object::~Object()
{
    // Only a bound object has geometries or an activation to undo, so an object that was never
    // initialised or was already unloaded skips both.
    if (bound_) {
        deactivate();
        clearGeometries();
    }
}

// Rebinds the object from scratch. goal 0, accel 0 and bias rate 1024 keep a zero velocity at zero
// in stepVelocity, and clearGeometries drops any models from an earlier binding.
void Object::init(Engine* owner, const wchar_t* folderName, uint32_t objectKind, const int32_t start[3],
                  const LQuat& rotation)
{
    engine = owner;
    folder = folderName;
    kind = objectKind;
    flags = 0;
    id = 0;
    for (int a = 0; a < 3; ++a) {
        position[a] = start[a];
        velocity[a] = goal[a] = accel[a] = 0;
        biasRate[a] = 1024;
    }
    orientation = rotation;
    moveFlags = 0;
    moveResult = 0;
    clearGeometries();
    // Set last; the destructor and unload test it.
    bound_ = true;
}

void Object::activate()
{
    // A second activate keeps the current id.
    if (flags & kActive)
        return;
    flags |= kActive;
    // The address is unique among objects alive at the same time; deactivate sets it back to 0.
    id = reinterpret_cast<uintptr_t>(this);
}

void Object::deactivate()
{
    if (!(flags & kActive))
        return;
    // Read before the flags are cleared, because the next line removes this bit.
    const bool announce = (flags & kAnnounceRemoval) != 0;
    // Only bits 0 to 2 are cleared; any other flag bits stay.
    flags &= ~(kActive | kAnnounceRemoval | kHidden);
    if (announce && engine) {
        // Every non-null entry of engine->players is told, which may include this object itself
        // when it is one of them.
        for (Player* player : engine->players)
            if (player)
                player->onObjectRemoved(id);
    }
    // Zeroed only after the announcement, because the players receive the old id.
    id = 0;
    moveResult = 0;
}

void Object::unload()
{
    if (!bound_)
        return;
    deactivate();
    clearGeometries();
    // Cleared after deactivate, which needs the engine to announce the removal.
    engine = nullptr;
    bound_ = false;
}

// --- geometries and animations --------------------------------------------------------

Geometry* Object::loadGeometry(const wchar_t* name)
{
    auto geometry = std::make_unique<Geometry>();
    // Left unset without an engine, which is why null is passed instead of it below.
    wchar_t groups[Engine::kPlayerSeListCapacity];
    if (engine)
        Engine::composeSeList(groups, Engine::kPlayerSeListCapacity, engine, engine->stageFolder, folder, false);
    wchar_t path[kPathCapacity];
    // A null folder or name is taken as an empty string.
    zurPathMakeAbsolute(path, folder ? folder : L"", kPathCapacity, name ? name : L"");
    geometry->model.load(path, engine ? engine->system : nullptr, engine ? groups : nullptr);
    return addGeometry(std::move(geometry));
}

Geometry* Object::copyGeometry(Geometry* other)
{
    if (!other)
        return nullptr;
    auto geometry = std::make_unique<Geometry>();
    // The new instance is built from the other geometry's model, which stays where it is.
    geometry->model.instantiate(other->model);
    return addGeometry(std::move(geometry));
}

Geometry* Object::addGeometry(std::unique_ptr<Geometry> geometry)
{
    // Taken before the move; the address stays valid because the unique_ptr keeps the Geometry
    // where it is.
    Geometry* g = geometry.get();
    g->handle = newHandle();
    // Entries are rebuilt from scratch, so an entry list left on the geometry is discarded.
    g->animations.clear();
    g->defaultEntry = nullptr;
    geometries.push_back(std::move(geometry));

    L3DObjectData* data = g->model.data.Get();
    L3DObjectInstance* instance = g->model.instance.Get();
    // Without both data and an instance, no entries come from the model, and only the empty
    // default below is made.
    if (data && instance) {
        for (auto it = data->anims.GetFirst(); it.Get() != data->anims.GetEnd().Get(); it = data->anims.Next(it)) {
            zolt::DRef<L3DAnimData> anim = data->anims.Get(it);
            const char* name = anim->name.Get() ? anim->name.Get() : "";
            if (zolt::DstrCompareNoCase(name, kEditorAnimation) == 0)
                continue;
            auto entry = std::make_unique<Animation>();
            entry->geometry = g;
            entry->anim = instance->CreateAnimByData(anim);
            entry->handle = newHandle();
            // A later "default" replaces an earlier one, so the last one wins.
            if (zolt::DstrCompareNoCase(name, "default") == 0)
                g->defaultEntry = entry.get();
            g->animations.push_back(std::move(entry));
        }
    }
    // Every geometry ends with at least one entry and a non-null default; this fallback has no
    // animation, so findAnimation can return it but never matches it by name.
    if (!g->defaultEntry) {
        auto entry = std::make_unique<Animation>();
        entry->geometry = g;
        entry->handle = newHandle();
        g->defaultEntry = entry.get();
        g->animations.push_back(std::move(entry));
    }
    return g;
}

void Object::clearGeometries()
{
    // The pointers into the vector are nulled before the vector destroys what they point to.
    currentGeometry = nullptr;
    currentAnimation = nullptr;
    geometries.clear();
}

Animation* Object::findAnimation(Geometry* geometry, const wchar_t* name) const
{
    if (!geometry)
        return nullptr;
    char text[kNameBytes] = {};
    if (name) {
        // Converts at most 127 bytes; an unconvertible character makes wcstombs return -1, and the
        // name then compares as empty.
        const size_t n = std::wcstombs(text, name, sizeof text - 1);
        if (n == static_cast<size_t>(-1))
            text[0] = '\0';
        // wcstombs leaves the buffer unterminated when it hits the limit, so the last byte is
        // forced to zero.
        text[sizeof text - 1] = '\0';
    }
    for (const auto& entry : geometry->animations) {
        if (!entry->anim.IsEmpty() && zolt::DstrCompareNoCase(entry->name(), text) == 0)
            return entry.get();
    }
    return geometry->defaultEntry;
}

// Releases the effects of the old animation before switching. The animation's own geometry becomes
// the shown one, so this can change the model.
void Object::setAnimation(Animation* animation)
{
    if (!animation)
        return;
    stopAnimationEffects();
    currentGeometry = animation->geometry;
    currentAnimation = animation;
    if (L3DObjectInstance* instance = currentGeometry->model.instance.Get())
        instance->SetAnim(animation->anim, 1);
}

void Object::addAnimation(Animation* animation)
{
    if (!animation)
        return;
    // Unlike setAnimation, this keeps the shown geometry and currentAnimation: the new animation
    // goes to the shown model's instance even when it belongs to another geometry.
    Geometry* shown = currentGeometry;
    stopAnimationEffects();
    // With nothing shown yet, this does the same as setAnimation.
    if (!shown) {
        setAnimation(animation);
        return;
    }
    if (L3DObjectInstance* instance = shown->model.instance.Get())
        instance->SetAnim(animation->anim, 0);
}

// Releases what the effect manager and the sound-effect manager hold under the current animation's
// instance, each only when that manager exists.
void Object::stopAnimationEffects()
{
    if (!currentAnimation)
        return;
    L3DObjectInstance* instance = currentAnimation->geometry->model.instance.Get();
    if (!instance || !instance->renderer)
        return;
    L3DRenderer* renderer = instance->renderer;
    if (!renderer->effectManager.IsEmpty())
        renderer->effectManager->ReleaseKey(instance);
    if (renderer->seManager)
        renderer->seManager->ReleaseKey(instance);
}

Geometry* Object::geometryOf(int32_t handle) const
{
    if (handle == 0)
        return nullptr;
    for (const auto& g : geometries) {
        if (g->handle == handle)
            return g.get();
    }
    return nullptr;
}

Animation* Object::animationOf(int32_t handle) const
{
    if (handle == 0)
        return nullptr;
    for (const auto& g : geometries) {
        for (const auto& a : g->animations) {
            if (a->handle == handle)
                return a.get();
        }
    }
    return nullptr;
}

L3DObjectInstance* Object::currentInstance() const
{
    return currentGeometry ? currentGeometry->model.instance.Get() : nullptr;
}

// --- effects, drawing, spheres ------------------------------------------------------

void Object::showEffect(const int32_t at[3], uint32_t number, bool system, uint32_t life, const LQuat& rotation,
                        const float scale[3])
{
    L3DObjectInstance* instance = currentInstance();
    if (!instance || !instance->renderer || instance->renderer->effectManager.IsEmpty())
        return;
    // True picks the instance's common effect data, false its own; a missing one shows nothing.
    L3D_EFFECT_DATA* data = system ? instance->commonEffectData : instance->ownEffectData;
    if (!data)
        return;
    // Game units to world units: 2048 becomes 2.0.
    const float world[3] = {float(at[0]) * (1.0f / 1024.0f), float(at[1]) * (1.0f / 1024.0f),
                            float(at[2]) * (1.0f / 1024.0f)};
    instance->renderer->effectManager->PlayWithOwner(data, number, static_cast<int32_t>(life), world, rotation, scale,
                                                     instance, nullptr);
}

void Object::draw(const float lightPos[3], const float lightColor[4], const float ambientColor[4])
{
    L3DObjectInstance* instance = currentInstance();
    if (!instance || (flags & kHidden) || !instance->renderer)
        return;
    L3DRenderer* renderer = instance->renderer;
    setLightDirection(*renderer, lightPos);
    renderer->DrawObjectInstance(lightColor, ambientColor, currentGeometry->model.instance);
}

void Object::collectSpheres(SphereSet& set, uint32_t type, const int32_t at[3]) const
{
    // Starts as an empty set at the given point; a bound radius of 0 makes overlaps ignore it.
    set.bound = {at[0], at[1], at[2], 0};
    // Only the count is reset, so the sphere buffer is reused from frame to frame.
    set.count = 0;
    L3DObjectInstance* instance = currentInstance();
    if (!instance)
        return;
    auto& groups = instance->collGroupInstances;
    for (auto it = groups.GetFirst(); it.Get() != groups.GetEnd().Get(); it = groups.Next(it)) {
        zolt::DRef<L3DCollGroupInstance> g = groups.Get(it);
        // A group counts only with bit 0 of enabled set, data present and the requested type.
        if (!(g->enabled & 1) || g->data.IsEmpty() || g->data->type != type)
            continue;
        // Reserved for this group's spheres before they are written by index.
        set.spheres.Reserve(set.count + g->sphereCount);
        for (uint32_t i = 0; i < g->sphereCount; ++i) {
            const L3D_COLLINST_SPHERE& s = g->spheres[i];
            set.spheres[set.count++] = {toUnit(s.centre[0]), toUnit(s.centre[1]), toUnit(s.centre[2]),
                                        toUnit(s.radius)};
        }
    }
    // The bound is taken from the instance's summary for this type only when spheres were found
    // and the type has a summary slot; otherwise its radius stays 0 and the set stays empty for
    // overlaps.
    if (set.count != 0 && type < L3DObjectInstance::kSummarySlots) {
        const float* summary = instance->collSummary[type];
        set.bound = {toUnit(summary[0]), toUnit(summary[1]), toUnit(summary[2]), toUnit(summary[3])};
    }
}

// --- movement --------------------------------------------------------------------------

void Object::toWorldMove()
{
    if (moveFlags & kMoveWorld) {
        for (int a = 0; a < 3; ++a)
            desiredMove[a] = velocity[a];
    } else {
        LMat m;
        // The velocity is rotated by the orientation as a row vector times the matrix, and each
        // axis is rounded to game units.
        LMat::RotationQuaternion(m, orientation);
        const float vx = float(velocity[0]), vy = float(velocity[1]), vz = float(velocity[2]);
        for (int a = 0; a < 3; ++a) {
            const float world = vx * m.m[0][a] + vy * m.m[1][a] + vz * m.m[2][a];
            desiredMove[a] = roundHalfAway(world);
        }
    }
    // Applied starts equal to desired, so an untouched move gives result bits 0.
    for (int a = 0; a < 3; ++a)
        appliedMove[a] = desiredMove[a];
}

void Object::applyMovement()
{
    moveResult = 0;
    // Three bits per axis, x in bits 0 to 2, y in 3 to 5, z in 6 to 8: desired y 10 with applied 0
    // gives 7 << 3 = 0x38.
    for (int a = 0; a < 3; ++a)
        moveResult |= resultBits(desiredMove[a], appliedMove[a]) << (3 * a);
    for (int a = 0; a < 3; ++a)
        position[a] = wrapAdd(position[a], appliedMove[a]);
    // Stepped after the move, so the new velocity takes effect next frame.
    for (int a = 0; a < 3; ++a)
        velocity[a] = stepVelocity(velocity[a], goal[a], accel[a], biasRate[a]);

    L3DObjectInstance* instance = currentInstance();
    // Without a shown model only the integer state changes.
    if (!instance)
        return;
    L3D_MOTIONSOURCE& p = instance->placement;
    // The previous placement is kept so that velocity is this frame's change in world units.
    p.prevPosition = p.position;
    p.position = {float(position[0]) * (1.0f / 1024.0f), float(position[1]) * (1.0f / 1024.0f),
                  float(position[2]) * (1.0f / 1024.0f)};
    p.velocity = {p.position.x - p.prevPosition.x, p.position.y - p.prevPosition.y, p.position.z - p.prevPosition.z};
    p.prevRotation = p.rotation;
    p.rotation = orientation;
    instance->ForwardAnimFrame();
}

void Object::setMove(int32_t x, int32_t y, int32_t z)
{
    const int32_t v[3] = {x, y, z};
    for (int a = 0; a < 3; ++a) {
        // Velocity equal to its goal with accel 0 and rate 1024 makes stepVelocity keep it
        // constant.
        velocity[a] = goal[a] = v[a];
        accel[a] = 0;
        biasRate[a] = 1024;
    }
}

// --- collision spheres -------------------------------------------------------------

bool SphereSet::overlaps(const SphereSet& a, const SphereSet& b)
{
    if (a.bound.radius == 0 || b.bound.radius == 0)
        return false;
    float r = radiusSum(a.bound, b.bound);
    // The bounding spheres reject early when the squared distance exceeds the squared radius sum.
    if (r * r < squaredDistance(a.bound, b.bound))
        return false;
    for (uint32_t i = 0; i < a.count; ++i)
        for (uint32_t j = 0; j < b.count; ++j) {
            float pair = radiusSum(a.spheres[i], b.spheres[j]);
            // Touching counts: radii 1024 and 1024 with centres 2048 apart give 4.0 on both sides,
            // so the first such pair returns true.
            if (pair * pair >= squaredDistance(a.spheres[i], b.spheres[j]))
                return true;
        }
    return false;
}

}  // namespace kw
