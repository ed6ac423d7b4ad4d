/*
 * Implements the manager's pools, spawn queue, frame step and collision passes. Each type owns a
 * ring of free bullets; queueSpawn reserves one of them by raising the type's queued count, and
 * update hands it over when it drains the queue. A spawned bullet moves from the ring into the
 * owner's active list and, unless its motion has no collision, into its type's victim and erosion
 * groups. remove undoes those steps in reverse. The collision passes only set pending flags or
 * call notify and erase lists, so the next update applies every state change.
 */
#include "fight/BulletManager.h"

#include <algorithm>
#include <cmath>

#include "fight/KwEngine.h"
#include "fight/Player.h"
#include "fight/Unit.h"

namespace kw {

namespace {

// Removes only the first match, after a linear search, and does nothing when the item is absent.
template <typename T>
void eraseOne(std::vector<T*>& list, T* item)
{
    auto it = std::find(list.begin(), list.end(), item);
    if (it != list.end())
        list.erase(it);
}

}  // namespace

BulletManager::~BulletManager()
{
    // dropPlayer deletes the pool bullets of that player's types, which the types hold as raw
    // pointers, so running it for both players frees every pool.
    if (engine_) {
        clear();
        dropPlayer(0);
        dropPlayer(1);
    }
    motions_.clear();
    types_.clear();
    engine_ = nullptr;
}

void BulletManager::init(Engine* owner)
{
    engine_ = owner;
    // Each pattern's table is sized by directionCount and then filled in place, so pattern() and
    // patternCount() always agree.
    for (uint32_t p = 0; p < kDirectionPatterns; ++p) {
        patterns_[p].resize(directionCount(p));
        buildDirectionPattern(p, patterns_[p].data());
    }
}

// ---- definitions ------------------------------------------------------------------------------

LevelGroup* BulletManager::groupOf(std::vector<std::unique_ptr<LevelGroup>>& groups, int32_t level)
{
    // Groups stay sorted by ascending level; cancel depends on this to stop at the first victim
    // group that is too high. For levels {1, 3} and level 2 the scan stops at 1 and the new group
    // goes between them.
    size_t at = 0;
    while (at < groups.size() && groups[at]->level < level)
        ++at;
    if (at < groups.size() && groups[at]->level == level)
        return groups[at].get();
    auto group = std::make_unique<LevelGroup>();
    group->level = level;
    LevelGroup* result = group.get();
    // Groups are held by unique_ptr, so pointers already returned stay valid when a later
    // insertion shifts the vector.
    groups.insert(groups.begin() + static_cast<std::ptrdiff_t>(at), std::move(group));
    return result;
}

void BulletManager::growQueue(size_t capacity)
{
    // The queue only grows, never shrinks.
    if (capacity <= queue_.size())
        return;
    std::vector<SpawnRequest> grown(capacity);
    // Unwraps the ring so the oldest request lands at index 0. With size 4, head 3 and count 2,
    // grown[0] gets queue_[3] and grown[1] gets queue_[0].
    for (uint32_t i = 0; i < queueCount_; ++i)
        grown[i] = queue_[(queueHead_ + i) % queue_.size()];
    queue_.swap(grown);
    queueHead_ = 0;
}

BulletType* BulletManager::defineType(uint32_t owner, const wchar_t* folder, const wchar_t* geometryName,
                                      int32_t victimLevel, int32_t victimCost, int32_t erosionLevel,
                                      int32_t erosionCost, int32_t count)
{
    auto type = std::make_unique<BulletType>();
    BulletType* t = type.get();
    t->owner = owner;
    // Negative levels become 0. The erosion group below is made only when both the erosion level
    // and the erosion cost are above 0.
    t->victimLevel = victimLevel >= 0 ? victimLevel : 0;
    t->victimCost = victimCost;
    t->erosionLevel = erosionLevel >= 0 ? erosionLevel : 0;
    t->erosionCost = erosionCost;
    t->poolSize = count;
    types_.push_back(std::move(type));

    uint32_t size = count > 0 ? static_cast<uint32_t>(count) : 0;
    t->victimGroup = groupOf(victimGroups_[owner], t->victimLevel);
    // The group's capacity grows by this pool's size, so the pushes in update never allocate, even
    // when all of the level's pools are active at once.
    t->victimGroup->bullets.reserve(t->victimGroup->bullets.capacity() + size);
    if (t->erosionLevel > 0 && t->erosionCost > 0) {
        t->erosionGroup = groupOf(erosionGroups_[owner], t->erosionLevel);
        t->erosionGroup->bullets.reserve(t->erosionGroup->bullets.capacity() + size);
    }

    t->bullets.reserve(size);
    t->freeRing.assign(size, nullptr);
    for (uint32_t i = 0; i < size; ++i) {
        Bullet* bullet = new Bullet;
        t->bullets.push_back(bullet);
        // Bullet 0 loads the model. Each later bullet gets a new instance of bullet 0's first
        // geometry when it has one.
        Geometry* shared = i > 0 && !t->bullets[0]->geometries.empty() ? t->bullets[0]->geometries[0].get() : nullptr;
        bullet->init(engine_, folder, geometryName, shared);
        bullet->manager = this;
        bullet->type = t;
        t->freeRing[i] = bullet;
    }
    t->freeStart = 0;
    t->freeCount = size;

    size_t ownerTotal = 0, total = 0;
    for (const auto& each : types_) {
        size_t n = each->bullets.size();
        total += n;
        if (each->owner == owner)
            ownerTotal += n;
    }
    // Sized for every pool the owner has, and the queue for every pool of both players: each
    // waiting request holds one free bullet, so the queue can never need more room than that.
    active_[owner].reserve(ownerTotal);
    growQueue(total);
    return t;
}

BulletMotion* BulletManager::addMotion(std::unique_ptr<BulletMotion> motion)
{
    motions_.push_back(std::move(motion));
    return motions_.back().get();
}

BulletType* BulletManager::typeOf(int64_t handle) const
{
    // Handles are object addresses. A linear search makes a stale or made-up value return null
    // instead of being dereferenced.
    for (const auto& type : types_)
        if (reinterpret_cast<intptr_t>(type.get()) == handle)
            return type.get();
    return nullptr;
}

BulletMotion* BulletManager::motionOf(int64_t handle) const
{
    for (const auto& motion : motions_)
        if (reinterpret_cast<intptr_t>(motion.get()) == handle)
            return motion.get();
    return nullptr;
}

// ---- the queue --------------------------------------------------------------------------------

bool BulletManager::canAdd(const BulletMotion* motion) const
{
    const BulletType* t = motion->type;
    // Requests still waiting have already claimed free bullets, so one more needs freeCount
    // greater than queued.
    return t->freeCount >= t->queued + 1;
}

bool BulletManager::queueSpawn(const LQuat& rotation, BulletMotion* motion, uint32_t placement,
                               const int32_t position[3], uintptr_t target, const int32_t targetOffset[3],
                               float lockonBias)
{
    BulletType* t = motion->type;
    // The second test keeps a full ring from overwriting its oldest request.
    if (t->freeCount < t->queued + 1 || queueCount_ >= queue_.size())
        return false;
    t->queued += 1;
    SpawnRequest& request = queue_[(queueHead_ + queueCount_) % queue_.size()];
    ++queueCount_;
    request.motion = motion;
    request.placement = placement;
    request.rotation = rotation;
    request.target = target;
    request.lockonBias = lockonBias;
    for (int a = 0; a < 3; ++a) {
        request.position[a] = position[a];
        request.targetOffset[a] = targetOffset[a];
    }
    return true;
}

// ---- the frame --------------------------------------------------------------------------------

void BulletManager::update()
{
    // Reports are rebuilt on the first report call after each update.
    reports_[0].done = reports_[1].done = false;
    for (uint32_t p = 0; p < 2; ++p) {
        std::vector<Bullet*>& list = active_[p];
        for (size_t i = 0; i < list.size();) {
            Bullet* bullet = list[i];
            // remove erases the bullet from this list, so i stays put and the next bullet slides
            // into its place.
            if (bullet->step())
                ++i;
            else
                remove(bullet);
        }
    }
    // The loop runs until the queue is empty, so children that a new bullet queues in its first
    // step also spawn this frame, in arrival order.
    while (queueCount_ != 0) {
        // Copied out first: children queued by the step below reuse slots.
        SpawnRequest request = queue_[queueHead_];
        queueHead_ = (queueHead_ + 1) % queue_.size();
        --queueCount_;
        BulletMotion* motion = request.motion;
        BulletType* t = motion->type;
        t->queued -= 1;
        // A request whose type has no free bullet is dropped.
        if (t->freeCount == 0)
            continue;
        // Taken from the head of the ring, while remove returns bullets at its tail, so free
        // bullets are reused oldest first.
        Bullet* bullet = t->freeRing[t->freeStart];
        t->freeStart = (t->freeStart + 1) % static_cast<uint32_t>(t->freeRing.size());
        t->freeCount -= 1;
        active_[t->owner].push_back(bullet);
        if (!(motion->flags & kMotionNoCollision)) {
            bullet->inGroups = 1;
            bullet->victimGroup = t->victimGroup;
            t->victimGroup->bullets.push_back(bullet);
            if (t->erosionGroup) {
                bullet->erosionGroup = t->erosionGroup;
                t->erosionGroup->bullets.push_back(bullet);
                bullet->erosionBudget = t->erosionCost;
            }
        } else {
            bullet->inGroups = 0;
        }
        bullet->spawn(request, t->owner);
        // A new bullet steps at once, so it moves in the frame it was spawned.
        if (!bullet->step())
            remove(bullet);
    }
}

void BulletManager::remove(Bullet* bullet)
{
    bullet->leaveGroups();
    bullet->stopAnimationEffects();
    BulletType* t = bullet->type;
    eraseOne(active_[t->owner], bullet);
    uint32_t size = static_cast<uint32_t>(t->freeRing.size());
    // The tail slot is start plus count, wrapped. With ring size 8, freeStart 6 and freeCount 3,
    // the bullet goes into slot 1.
    t->freeRing[(t->freeStart + t->freeCount) % size] = bullet;
    t->freeCount += 1;
}

void BulletManager::collideBox(const int32_t box[6])
{
    for (uint32_t p = 0; p < 2; ++p) {
        for (Bullet* b : active_[p]) {
            if (!b->inPlay || (b->motion->flags & kMotionFreeOfBox) || b->state != Bullet::kNormal)
                continue;
            const Sphere& s = b->spheres.bound;
            // Sphere and box overlap when they overlap on every axis. box[0..2] is the low corner
            // and box[3..5] the high corner; a gap on any one axis puts the bullet outside.
            bool inside = s.x + s.radius >= box[0] && box[3] >= s.x - s.radius && s.y + s.radius >= box[1] &&
                          box[4] >= s.y - s.radius && s.z + s.radius >= box[2] && box[5] >= s.z - s.radius;
            if (!inside)
                b->pending |= Bullet::kPendingOutside;
        }
    }
}

void BulletManager::draw(const float lightPos[3], const float lightColor[4], const float ambientColor[4])
{
    for (uint32_t p = 0; p < 2; ++p)
        for (Bullet* b : active_[p])
            b->draw(lightPos, lightColor, ambientColor);
}

// Lists the opposing player's colliding bullets nearest the player's collision centre, at most
// kReportEntries of them, nearest first.
uint32_t BulletManager::report(uint32_t player)
{
    ReportCache& cache = reports_[player];
    if (cache.done)
        return cache.count;
    cache.done = true;
    cache.count = 0;
    const Player* a = engine_ ? engine_->players[player] : nullptr;
    if (!a)
        return 0;
    const float centre[3] = {fromUnit(a->collisionCentre[0]), fromUnit(a->collisionCentre[1]),
                             fromUnit(a->collisionCentre[2])};
    // Bullets of the other player are the ones that can hit this one.
    for (Bullet* b : active_[1 - player]) {
        if (!b->inPlay || (b->motion->flags & kMotionNoCollision) || b->spheres.bound.radius == 0)
            continue;
        BulletReport entry;
        float d[3];
        for (int i = 0; i < 3; ++i) {
            entry.position[i] = fromUnit(b->position[i]);
            d[i] = entry.position[i] - centre[i];
        }
        entry.distanceSquared = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        entry.distance = std::sqrt(entry.distanceSquared);
        quatRow(b->orientation, 2, entry.forward);
        // Only the z component of velocity counts as speed.
        entry.speed = fromUnit(b->velocity[2]);
        uint32_t at = 0;
        // Uses <=, so a new entry goes after entries at the same distance and earlier bullets in
        // spawn order keep their places.
        while (at < cache.count && cache.entries[at].distanceSquared <= entry.distanceSquared)
            ++at;
        if (at >= kReportEntries)
            continue;
        // When the list is full the farthest entry is overwritten. With 4 entries and at = 2,
        // entry 2 moves to 3, the old entry 3 is dropped and the new entry goes into 2.
        uint32_t last = cache.count < kReportEntries ? cache.count : kReportEntries - 1;
        for (uint32_t i = last; i > at; --i)
            cache.entries[i] = cache.entries[i - 1];
        cache.entries[at] = entry;
        if (cache.count < kReportEntries)
            ++cache.count;
    }
    return cache.count;
}

void BulletManager::clear()
{
    for (uint32_t p = 0; p < 2; ++p)
        while (!active_[p].empty())
            remove(active_[p].front());
    queueHead_ = 0;
    queueCount_ = 0;
    // Queued counts go back to zero with the queue, so canAdd and queueSpawn see every free bullet
    // again.
    for (const auto& type : types_)
        type->queued = 0;
}

void BulletManager::dropPlayer(uint32_t player)
{
    // Clears the bullets of both players first, so no active bullet or queued request still points
    // at a motion or bullet freed below.
    clear();
    std::vector<const BulletMotion*> dropped;
    for (size_t i = 0; i < motions_.size();) {
        if (motions_[i]->type->owner == player) {
            dropped.push_back(motions_[i].get());
            motions_.erase(motions_.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
    // A bind of the other player's motion may name a dropped one.
    for (const auto& motion : motions_)
        for (MotionCommand& command : motion->commands)
            for (BulletBind& bind : command.binds)
                if (std::find(dropped.begin(), dropped.end(), bind.motion) != dropped.end())
                    bind.motion = nullptr;
    for (size_t i = 0; i < types_.size();) {
        if (types_[i]->owner == player) {
            for (Bullet* bullet : types_[i]->bullets)
                delete bullet;
            types_.erase(types_.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
    // The level groups belonged to the dropped player's types, whose bullets are now deleted.
    victimGroups_[player].clear();
    erosionGroups_[player].clear();
}

// ---- collisions -------------------------------------------------------------------------------

void BulletManager::collidePlayer(Player* victim)
{
    if (victim->bodySet.bound.radius == 0 || victim->index >= Engine::kPlayers)
        return;
    for (Bullet* b : active_[1 - victim->index]) {
        if (!b->inPlay || (b->motion->flags & kMotionNoCollision) || b->spheres.bound.radius == 0 ||
            !SphereSet::overlaps(b->spheres, victim->bodySet))
            continue;
        // The hit ends the normal state at the next step, so it lands once.
        if (b->state == Bullet::kNormal)
            b->pending |= Bullet::kPendingHit;
        // Notify runs on every overlapping frame while the bullet is in play, whatever its state;
        // only the hit flag is limited to the normal state.
        Player::applyNotify(victim, b->notifyList(), b->lastMove);
    }
}

namespace {

bool collides(const Bullet* b)
{
    return b->inPlay && b->spheres.bound.radius != 0;
}

}  // namespace

void BulletManager::cancel()
{
    // An eroder whose budget holds this value erases without spending anything and never ends from
    // erosion.
    constexpr int32_t kUnspent = 2147483647;
    // The scan stops at the first player slot that is empty.
    for (uint32_t i = 0; i < Engine::kPlayers && engine_->players[i]; ++i) {
        for (const auto& eroders : erosionGroups_[i]) {
            if (eroders->bullets.empty())
                continue;
            for (uint32_t j = 0; j < Engine::kPlayers; ++j) {
                if (j == i || !engine_->players[j])
                    continue;
                for (const auto& victims : victimGroups_[j]) {
                    // Victim groups are sorted by ascending level, so the first group at or above
                    // the eroder's level ends the search.
                    if (victims->level >= eroders->level)
                        break;
                    for (Bullet* e : eroders->bullets) {
                        if (!collides(e))
                            continue;
                        for (Bullet* v : victims->bullets) {
                            if (!collides(v) || !SphereSet::overlaps(e->spheres, v->spheres))
                                continue;
                            // States change at the next step: a bullet erased
                            // twice here leaves its scoretips twice.
                            Bullet::applyErase(v, i, v->eraseList());
                            if (e->erosionBudget == kUnspent)
                                continue;
                            const int32_t cost = v->type->victimCost;
                            if (cost < e->erosionBudget) {
                                // The subtraction is done as unsigned, so it wraps instead of
                                // overflowing as a signed value. With budget 5, a victim costing 3
                                // leaves 2; a second such victim sets the budget to 0 and erases
                                // the eroder, credited to j.
                                e->erosionBudget = static_cast<int32_t>(static_cast<uint32_t>(e->erosionBudget) -
                                                                        static_cast<uint32_t>(cost));
                            } else {
                                e->erosionBudget = 0;
                                Bullet::applyErase(e, j, e->eraseList());
                            }
                        }
                    }
                }
            }
        }
    }
}

}  // namespace kw
