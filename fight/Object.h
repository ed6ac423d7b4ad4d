// Everything that moves in a fight (the fighters and the bullets): a position
// in game units, an orientation, the fixed-point movement model and the
// object's loaded models with their animations, exactly one of which is
// shown. Positions, sizes and per-frame movements are 1/1024 world units;
// the movement arithmetic is integer except for the turn into world axes,
// which rounds single-precision floats half away from zero so that both
// float builds and both machines of a network game agree. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/DList.h"
#include "base/DRef.h"
#include "fight/ModelHolder.h"
#include "graphics3d/L3DAnimInstance.h"
#include "graphics3d/L3DMath.h"
#include "graphics3d/L3DObjectData.h"
#include "graphics3d/L3DObjectInstance.h"

namespace kw {

class Engine;
class Geometry;
class Object;

// Collision types of the spheres the fight reads.
enum : uint32_t { kCollisionBody = 3, kCollisionAttack = 4 };

struct Sphere {
    int32_t x, y, z, radius;  // game units
};

// The spheres of one collision type, rebuilt every frame. A set whose
// bounding radius is 0 is empty for every test.
class SphereSet {
public:
    Sphere bound = {0, 0, 0, 0};
    uint32_t count = 0;
    zolt::DBuffer<Sphere, 16> spheres;

    void clear()
    {
        bound.radius = 0;
        count = 0;
    }

    // Whether two sets meet: bounding spheres first, then every pair in
    // order, in single precision on world units; touching spheres overlap.
    // An empty set (bounding radius 0) meets nothing.
    static bool overlaps(const SphereSet& a, const SphereSet& b);
};

// One entry of a geometry. Scripts see entries only as handles that the
// owning object resolves (Object::animationOf), so a stale or foreign handle
// is refused instead of followed.
class Animation {
public:
    // 0 for the empty fallback entry.
    uint32_t lastFrame() const;
    // min(last, loop + 1), unsigned; 0 for the empty entry.
    uint32_t loopFrame() const;
    // The animation's name; "" for the empty entry.
    const char* name() const;

    Geometry* geometry = nullptr;
    zolt::DRef<L3DAnimInstance> anim;  // empty for the fallback default entry
    int32_t handle = 0;
};

// One loaded model of an object with its animation entries.
class Geometry {
public:
    ModelHolder model;
    std::vector<std::unique_ptr<Animation>> animations;  // the data's order
    Animation* defaultEntry = nullptr;
    int32_t handle = 0;
};

class Object {
public:
    enum Kind : uint32_t { kPlayer = 0, kBullet = 1 };
    enum : uint32_t { kActive = 0x1, kAnnounceRemoval = 0x2, kHidden = 0x4 };
    // Movement flag: the velocity is already in world axes.
    enum : uint32_t { kMoveWorld = 0x1 };
    // Movement result bits of the x group; y is this shifted by 3, z by 6.
    enum : uint32_t { kResultShortened = 0x1, kResultUnderHalf = 0x2, kResultStopped = 0x4 };

    Object() = default;
    // Deactivates and clears the geometries when still bound.
    virtual ~Object();
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    // Deactivates, clears the geometries and unbinds; nothing when unbound.
    virtual void unload();
    // Queues the current model with the stage's light; nothing without one or
    // while hidden. A light vector of length 0 leaves the renderer's light
    // direction as it was.
    virtual void draw(const float lightPos[3], const float lightColor[4], const float ambientColor[4]);
    // An object left play (its id); nothing here.
    virtual void onObjectRemoved(uintptr_t /*id*/) {}

    // Binds and resets: movement cleared (bias rates 1024), no geometry.
    void init(Engine* owner, const wchar_t* folderName, uint32_t objectKind, const int32_t start[3],
              const LQuat& rotation);
    void activate();
    // Clears bits 0 to 2; an object that announced removal tells both
    // players of its engine (onObjectRemoved with its id) first.
    void deactivate();
    bool bound() const { return bound_; }

    // --- geometries and animations ---
    // Loads "<folder>/<name>.vqo" with the sound-effect groups of the
    // engine, its stage and the object's folder; a missing model is fatal.
    Geometry* loadGeometry(const wchar_t* name);
    // A new instance of the other geometry's model.
    Geometry* copyGeometry(Geometry* other);
    // Takes over a geometry whose model is loaded and builds its entries:
    // every animation but the editor's, "default" (the last of that name)
    // as the default entry, or an empty default entry when none is named so.
    Geometry* addGeometry(std::unique_ptr<Geometry> geometry);
    void clearGeometries();
    // The first entry whose animation has that name (ignoring case), else
    // the geometry's default entry.
    Animation* findAnimation(Geometry* geometry, const wchar_t* name) const;
    void setAnimation(Animation* animation);
    void addAnimation(Animation* animation);
    void stopAnimationEffects();
    // Handles as scripts hold them: null for a handle that is not one of
    // this object's live geometries or entries.
    Geometry* geometryOf(int32_t handle) const;
    Animation* animationOf(int32_t handle) const;
    L3DObjectInstance* currentInstance() const;

    // Starts an effect of the current model's own (or the common "system")
    // effect data at a game-unit position.
    void showEffect(const int32_t at[3], uint32_t number, bool system, uint32_t life, const LQuat& rotation,
                    const float scale[3]);
    // The spheres of collision type `type` after this frame's animation step.
    void collectSpheres(SphereSet& set, uint32_t type, const int32_t at[3]) const;

    // --- movement ---
    // Desired and applied movement from the velocity (turned by the
    // orientation unless kMoveWorld is set).
    void toWorldMove();
    // Result bits, position, velocity step and the model's placement and
    // animation frame.
    void applyMovement();
    void setMove(int32_t x, int32_t y, int32_t z);

    Engine* engine = nullptr;
    const wchar_t* folder = nullptr;  // interned in the engine's script list
    uint32_t kind = kPlayer;
    uint32_t flags = 0;
    uintptr_t id = 0;  // the object's address while active, else 0
    int32_t position[3] = {0, 0, 0};
    LQuat orientation = {0, 0, 0, 1};
    int32_t velocity[3] = {0, 0, 0};
    int32_t goal[3] = {0, 0, 0};
    int32_t accel[3] = {0, 0, 0};
    int32_t biasRate[3] = {1024, 1024, 1024};
    int32_t desiredMove[3] = {0, 0, 0};
    int32_t appliedMove[3] = {0, 0, 0};
    uint32_t moveFlags = 0;
    uint32_t moveResult = 0;
    std::vector<std::unique_ptr<Geometry>> geometries;
    Geometry* currentGeometry = nullptr;
    Animation* currentAnimation = nullptr;

private:
    bool bound_ = false;  // from init to unload
};

}  // namespace kw
