// Scoretips: small models that burst out of a point of the arena, hang for a
// moment and fly home to one player, whose parameters change on arrival. The
// system script defines the kinds; cancelled bullets spawn them. Each kind
// keeps one pool per target player whose slots own their model instances for
// the kind's whole life: spawning and arrival only move slots between the
// flying front of the pool and the waiting rest. Launch directions come from
// the engine's synchronised generator, so every machine of a fight sees the
// same flights. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "app/ScriptObject.h"
#include "fight/Attack.h"
#include "fight/ModelHolder.h"
#include "fight/Parameter.h"
// The pools own model holders by value, so their types must be whole here.
#include "graphics3d/L3DObjectData.h"
#include "graphics3d/L3DObjectInstance.h"

struct ZurRandom;
class System;

namespace kw {

class Engine;

struct Scoretip {
    static constexpr int32_t kLaunch = 0;
    static constexpr int32_t kWait = 1;
    static constexpr int32_t kHoming = 2;

    ModelHolder model;
    float position[3] = {};  // world units
    float velocity[3] = {};  // world units per frame, while launching
    int32_t step = kLaunch;
    int32_t frame = 0;  // frames counted in the current step

    // Takes the other's place: the two exchange their models, and the
    // other's position, velocity, step and frame are copied.
    void takeOver(Scoretip& other);
};

struct ScoretipDefine {
    uint32_t capacity = 0;  // slots per pool
    uint32_t liveCount[2] = {};
    std::vector<Scoretip> pool[2];  // one per target player; front: flying
    NotifyList notifyList;          // applied on arrival
    int32_t launchSpan = 0;         // frames
    float launchSpeed = 0.0f;       // world units per frame
    float launchYMin = 0.0f;
    float launchYRange = 0.0f;
    int32_t waitSpan = 0;     // frames
    float homingSpeed = 0.0f;  // world units per frame

    // Frees the notify list, both pools and their models.
    void clear();
    // One frame of one scoretip flying to the target (world units); true
    // when it has arrived. Step 0 lasts launchSpan frames and step 1
    // waitSpan frames, at least one each. Homing arrives when homingSpeed is
    // at least the squared distance.
    bool stepOne(Scoretip& tip, const float target[3]) const;
};

class ScoretipManager {
public:
    // The most definitions, and scoretips per pool of one definition, that
    // the system script may ask for.
    static constexpr uint32_t kMaxDefines = 1024;
    static constexpr uint32_t kMaxPerPool = 1024;

    explicit ScoretipManager(Engine* owner) : engine(owner) {}
    ~ScoretipManager();
    ScoretipManager(const ScoretipManager&) = delete;
    ScoretipManager& operator=(const ScoretipManager&) = delete;

    uint32_t defineCount() const { return static_cast<uint32_t>(defines.size()); }

    // Clears, then replaces the definitions by count empty ones.
    void setDefineCount(uint32_t count);
    // Builds the definition from its script table ("geometryName", "count",
    // "notifyPlayers", "step0", "step1", "step2"). The table is read whole
    // before the old definition goes, so a fatal error leaves it standing. An
    // index outside the table or a count outside 0 to kMaxPerPool is a fatal
    // script error.
    void define(int32_t index, const ScriptObject& table);
    // Starts one scoretip of the definition flying to the player from P
    // (game units). A full pool, a definition outside the current table or
    // a player the fight does not have drops the spawn.
    void spawn(int32_t define, int32_t player, const int32_t position[3]);
    // Steps every flying scoretip, definitions in order, pool 0 then pool
    // 1: targets[j] is player j's target point (world units) and
    // parameters[j] its parameter table (null for a missing player, whose
    // pool is then left alone). An arrival releases the instance's effects,
    // adds the notify list to the player's parameters (clamped when ranged)
    // and moves the last flying scoretip into the slot, which is stepped in
    // the same frame.
    void step(const float targets[2][3], std::vector<Parameter>* const parameters[2]);
    // The frame's step over the engine's players: each existing player's
    // target is its collision centre (world units), and its parameter table
    // takes the arrivals; the pools of a missing player are left alone.
    void update();
    // Draws every flying scoretip under the stage's light (the renderer's
    // light direction becomes lightPos at unit length, unchanged for a zero
    // vector), definitions in order, pool 0 before pool 1, slots in order.
    void draw(const float lightPos[3], const float lightColor[4], const float ambientColor[4]);
    // Every flying scoretip's effects are released and the pools emptied.
    void clear();

    Engine* engine;
    std::vector<ScoretipDefine> defines;

private:
    void releaseFlying(ScoretipDefine& define);
    bool playerExists(int32_t player) const;
};

}  // namespace kw
