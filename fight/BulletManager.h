// Every bullet of a fight: the types and motions the player scripts define,
// a fixed pool of bullets per type, the queue of spawn requests, the active
// bullets of each player in spawn order and the level groups that decide
// which bullets cancel which. Once per frame the engine calls update (every
// active bullet steps, then the queue is drained) and collideBox; the
// passes against the players and between the bullets follow it. Nothing is allocated while bullets fly:
// bullets come from their type's pool, and the queue, the active lists and
// the level groups were given their capacity when the types were defined. Main thread only; the orders of the lists
// and of the generator's draws are the same on both machines of a network
// game and in a replay.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "fight/Bullet.h"
#include "fight/BulletMotion.h"

namespace kw {

class Engine;
class Player;

// The active bullets of one owner with one victim level (or erosion level).
struct LevelGroup {
    int32_t level = 0;
    std::vector<Bullet*> bullets;  // capacity reserved for every pool of the level
};

// One entry of a player's report on the opposing bullets near it.
struct BulletReport {
    float distanceSquared, distance;
    float position[3];
    float forward[3];
    float speed;  // world units per frame
};

class BulletManager {
public:
    static constexpr uint32_t kReportEntries = 4;
    // The largest pool a bullet type may ask for.
    static constexpr uint32_t kMaxPool = 4096;

    BulletManager() = default;
    ~BulletManager();
    BulletManager(const BulletManager&) = delete;
    BulletManager& operator=(const BulletManager&) = delete;

    void init(Engine* owner);
    void update();
    void collideBox(const int32_t box[6]);
    // The other player's bullets against the victim's body.
    void collidePlayer(Player* victim);
    // Bullets of higher erosion levels erase the opposing bullets of lower
    // victim levels.
    void cancel();
    void draw(const float lightPos[3], const float lightColor[4], const float ambientColor[4]);
    uint32_t report(uint32_t player);
    const BulletReport* reportEntries(uint32_t player) const { return reports_[player].entries; }
    void clear();
    void dropPlayer(uint32_t player);
    // False (nothing queued) when the motion's type has no free bullet for
    // one more request.
    bool queueSpawn(const LQuat& rotation, BulletMotion* motion, uint32_t placement, const int32_t position[3],
                    uintptr_t target, const int32_t targetOffset[3], float lockonBias);
    bool canAdd(const BulletMotion* motion) const;

    // A new type with its pool of `count` bullets (none for count <= 0).
    BulletType* defineType(uint32_t owner, const wchar_t* folder, const wchar_t* geometryName, int32_t victimLevel,
                           int32_t victimCost, int32_t erosionLevel, int32_t erosionCost, int32_t count);
    BulletMotion* addMotion(std::unique_ptr<BulletMotion> motion);
    // Script handles: null for a value that is not a live type or motion.
    BulletType* typeOf(int64_t handle) const;
    BulletMotion* motionOf(int64_t handle) const;

    const LQuat* pattern(uint32_t index) const { return patterns_[index].data(); }
    uint32_t patternCount(uint32_t index) const { return static_cast<uint32_t>(patterns_[index].size()); }

    Engine* engine() const { return engine_; }
    const std::vector<Bullet*>& active(uint32_t player) const { return active_[player]; }
    uint32_t queuedRequests() const { return queueCount_; }

private:
    struct ReportCache {
        bool done = false;
        uint32_t count = 0;
        BulletReport entries[kReportEntries];
    };

    void remove(Bullet* bullet);
    void reserveActive();
    LevelGroup* groupOf(std::vector<std::unique_ptr<LevelGroup>>& groups, int32_t level);
    // Gives the queue room for every request the pools allow.
    void growQueue(size_t capacity);

    Engine* engine_ = nullptr;
    std::vector<std::unique_ptr<BulletType>> types_;
    std::vector<std::unique_ptr<BulletMotion>> motions_;
    // The queue in arrival order: a ring with room for every request the
    // pools allow (each waiting request holds one free bullet of its type).
    std::vector<SpawnRequest> queue_;
    size_t queueHead_ = 0;
    uint32_t queueCount_ = 0;
    std::vector<Bullet*> active_[2];
    std::vector<std::unique_ptr<LevelGroup>> victimGroups_[2];
    std::vector<std::unique_ptr<LevelGroup>> erosionGroups_[2];
    std::vector<LQuat> patterns_[kDirectionPatterns];
    ReportCache reports_[2];
};

}  // namespace kw
