/*
 * Runs score tips, which are pooled models that fly from a spawn point to a player and then apply
 * a notify list to that player's parameters. ScoretipManager::define reads a script table into a
 * ScoretipDefine and fills both per-player pools with copies of one loaded model. spawn takes the
 * next free slot and launches it; the live tips are always the first liveCount entries of each
 * pool. update collects each existing player's collision centre and parameter table, and step
 * moves tips through launch, wait and homing with stepOne. On arrival, step applies the define's
 * notify list and refills the slot from the last live tip. draw renders the live instances.
 */
#include "fight/Scoretip.h"

#include <cmath>

#include "app/System.h"
#include "fight/KwEngine.h"
#include "fight/Player.h"
#include "fight/Stage.h"
#include "fight/SystemNatives.h"
#include "fight/Unit.h"
#include "graphics3d/L3DEffectManager.h"
#include "graphics3d/L3DObjectInstance.h"
#include "graphics3d/L3DRenderer.h"
#include "platform/zurReport.h"

namespace kw {

namespace {

// Effects that play with the instance as their owner key stop with it.
void releaseEffects(System* system, const ModelHolder& model)
{
    // Each link from the system to the instance is checked, since a model may be empty. Effects
    // keyed to this instance are then released.
    if (!system || system->renderer.IsEmpty() || system->renderer->effectManager.IsEmpty() ||
        model.instance.IsEmpty())
        return;
    system->renderer->effectManager->ReleaseKey(model.instance.Get());
}

// The instance follows the scoretip: its previous position is the old
// current one and its movement the difference; the animation goes on.
void placeInstance(Scoretip& tip)
{
    if (tip.model.instance.IsEmpty())
        return;
    L3D_MOTIONSOURCE& placement = tip.model.instance->placement;
    // The previous position and velocity are set before the animation advances one frame.
    placement.prevPosition = placement.position;
    placement.position = LVec3{tip.position[0], tip.position[1], tip.position[2]};
    placement.velocity = LVec3{placement.position.x - placement.prevPosition.x,
                               placement.position.y - placement.prevPosition.y,
                               placement.position.z - placement.prevPosition.z};
    tip.model.instance->ForwardAnimFrame();
}

// What systemDefineScoretip reads, held until the table has been read whole.
struct DefineTable {
    const wchar_t* geometryName = nullptr;
    int32_t count = 0;
    NotifyList notifyList;
    int32_t launchSpan = 0;
    float launchSpeed = 0.0f;
    float yMin = 0.0f;
    float yMax = 0.0f;
    int32_t waitSpan = 0;
    float homingSpeed = 0.0f;
};

DefineTable readDefineTable(const ScriptObject& table)
{
    DefineTable t;
    t.geometryName = table.getString(L"geometryName");
    t.count = table.getInt(L"count");
    ScriptObject notify = table.get(L"notifyPlayers");
    // A missing notifyPlayers becomes the single pair {-1, 0} instead of an empty list.
    t.notifyList = notify.isNull() ? NotifyList{{-1, 0}}
                                   : readPairList(notify, false, kAnyParameterCount, L"parameter");
    ScriptObject step0 = table.get(L"step0");
    // Missing step tables leave spans and speeds at 0. A span of 0 makes that step last one frame.
    if (!step0.isNull()) {
        t.launchSpan = step0.getInt(L"span");
        t.launchSpeed = step0.getFloat(L"speed");
        t.yMin = step0.getFloat(L"yMin");
        t.yMax = step0.getFloat(L"yMax");
    }
    ScriptObject step1 = table.get(L"step1");
    if (!step1.isNull())
        t.waitSpan = step1.getInt(L"span");
    ScriptObject step2 = table.get(L"step2");
    if (!step2.isNull())
        t.homingSpeed = step2.getFloat(L"speed");
    return t;
}

}  // namespace

void Scoretip::takeOver(Scoretip& other)
{
    // Models are swapped, not copied, so the removed tip's instance moves into the vacated last
    // slot and no instance is lost or shared.
    ModelHolder mine = model;
    model = other.model;
    other.model = mine;
    for (int i = 0; i < 3; ++i) {
        position[i] = other.position[i];
        velocity[i] = other.velocity[i];
    }
    step = other.step;
    frame = other.frame;
}

void ScoretipDefine::clear()
{
    // This releases no effects; callers run releaseFlying first.
    notifyList.clear();
    pool[0].clear();
    pool[1].clear();
    capacity = 0;
    liveCount[0] = liveCount[1] = 0;
}

bool ScoretipDefine::stepOne(Scoretip& tip, const float target[3]) const
{
    switch (tip.step) {
    case Scoretip::kLaunch:
        for (int i = 0; i < 3; ++i)
            tip.position[i] += tip.velocity[i];
        // With launchSpan 3, the tip moves on frames 0, 1 and 2 and switches to waiting on the
        // third. A span of 0 or 1 gives one move, and a negative span becomes a large unsigned
        // count.
        if (static_cast<uint32_t>(tip.frame) + 1u >= static_cast<uint32_t>(launchSpan)) {
            tip.step = Scoretip::kWait;
            tip.frame = 0;
        } else {
            ++tip.frame;
        }
        return false;
    case Scoretip::kWait:
        // Waiting does not move the tip; the span is counted the same way as the launch span.
        if (static_cast<uint32_t>(tip.frame) + 1u >= static_cast<uint32_t>(waitSpan)) {
            tip.step = Scoretip::kHoming;
            tip.frame = 0;
        } else {
            ++tip.frame;
        }
        return false;
    case Scoretip::kHoming: {
        float d[3] = {target[0] - tip.position[0], target[1] - tip.position[1], target[2] - tip.position[2]};
        // The speed is held against the squared distance.
        float squared = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        // With speed 0.5, a distance of 0.6 squares to 0.36, so the tip arrives. A zero or NaN
        // distance also counts as arrival.
        if (homingSpeed >= squared || !(squared > 0.0f))
            return true;
        float length = std::sqrt(squared);
        for (int i = 0; i < 3; ++i)
            tip.position[i] += d[i] / length * homingSpeed;
        ++tip.frame;
        return false;
    }
    default:
        // An unknown step counts as finished, so step removes the tip and applies its notify list.
        return true;
    }
}

ScoretipManager::~ScoretipManager()
{
    // Flying tips' effects are released while the defines still exist.
    clear();
    defines.clear();
}

void ScoretipManager::releaseFlying(ScoretipDefine& define)
{
    System* system = engine ? engine->system : nullptr;
    for (int j = 0; j < 2; ++j) {
        // Bounded by the pool size as well as liveCount.
        for (uint32_t k = 0; k < define.liveCount[j] && k < define.pool[j].size(); ++k)
            releaseEffects(system, define.pool[j][k].model);
        define.liveCount[j] = 0;
    }
}

void ScoretipManager::clear()
{
    for (ScoretipDefine& define : defines)
        releaseFlying(define);
}

void ScoretipManager::setDefineCount(uint32_t count)
{
    // Effects are released first; every define is then rebuilt empty, with capacity 0.
    clear();
    defines.clear();
    defines.resize(count);
}

void ScoretipManager::define(int32_t index, const ScriptObject& table)
{
    if (!scriptCheckIndex(index, defineCount(), L"scoretip define"))
        return;
    DefineTable t = readDefineTable(table);
    if (!scriptCheckCount(t.count, kMaxPerPool, L"scoretip count"))
        return;
    ScoretipDefine& define = defines[index];
    // Old tips' effects go before clear empties both pools and zeroes liveCount.
    releaseFlying(define);
    define.clear();
    define.notifyList = t.notifyList;
    define.launchSpan = t.launchSpan;
    define.launchSpeed = t.launchSpeed;
    define.launchYMin = t.yMin;
    // spawn draws the launch height from yMin plus a random share of this range.
    define.launchYRange = t.yMax - t.yMin;
    define.waitSpan = t.waitSpan;
    define.homingSpeed = t.homingSpeed;
    define.capacity = static_cast<uint32_t>(t.count);
    // A zero count leaves both pools empty, so spawn always finds them full.
    if (t.count == 0)
        return;
    define.pool[0].resize(t.count);
    define.pool[1].resize(t.count);
    System* system = engine ? engine->system : nullptr;
    const wchar_t* folder = engine ? engine->currentSystemFolder : nullptr;
    ModelHolder& first = define.pool[0][0].model;
    // One model is loaded from the engine's current system folder, and every other slot of both
    // pools copies it. Missing names become empty strings.
    first.loadInFolder(system, folder ? folder : L"", t.geometryName ? t.geometryName : L"");
    for (uint32_t k = 1; k < define.capacity; ++k)
        define.pool[0][k].model.copyFrom(first);
    for (uint32_t k = 0; k < define.capacity; ++k)
        define.pool[1][k].model.copyFrom(first);
}

bool ScoretipManager::playerExists(int32_t player) const
{
    return engine && player >= 0 && static_cast<uint32_t>(player) < Engine::kPlayers && engine->players[player];
}

void ScoretipManager::spawn(int32_t d, int32_t player, const int32_t position[3])
{
    // An erase list made before the table changed may name a definition
    // that is gone; a fight of one player has nobody to fly to.
    if (d < 0 || static_cast<uint32_t>(d) >= defineCount() || !playerExists(player))
        return;
    ScoretipDefine& define = defines[d];
    uint32_t& live = define.liveCount[player];
    // A full pool drops the spawn without any report.
    if (live >= define.capacity)
        return;
    Scoretip& tip = define.pool[player][live++];
    // A reused slot restarts its animation.
    if (!tip.model.instance.IsEmpty())
        tip.model.instance->ResetAnim();
    for (int i = 0; i < 3; ++i)
        tip.position[i] = fromUnit(position[i]);
    // With yMin 1 and yMax 3 and a draw of 0.5, dy = (1 + 0.5 x 2) x 0.5 = 1. The horizontal
    // components are centred on zero.
    float dx = randomUnit(engine->random) - 0.5f;
    float dy = (define.launchYMin + randomUnit(engine->random) * define.launchYRange) * 0.5f;
    float dz = randomUnit(engine->random) - 0.5f;
    float length = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (!(length > 0.0f) || !std::isfinite(length)) {
        // No direction to scale: straight up.
        dx = 0.0f;
        dy = 1.0f;
        dz = 0.0f;
        length = 1.0f;
    }
    // After normalising, every launch has speed launchSpeed whatever the random draw.
    tip.velocity[0] = dx / length * define.launchSpeed;
    tip.velocity[1] = dy / length * define.launchSpeed;
    tip.velocity[2] = dz / length * define.launchSpeed;
    tip.step = Scoretip::kLaunch;
    tip.frame = 0;
}

void ScoretipManager::step(const float targets[2][3], std::vector<Parameter>* const parameters[2])
{
    System* system = engine ? engine->system : nullptr;
    for (ScoretipDefine& define : defines) {
        for (int j = 0; j < 2; ++j) {
            // A null table skips the player's pool, so its tips neither move nor arrive.
            if (!parameters[j])
                continue;
            std::vector<Scoretip>& pool = define.pool[j];
            uint32_t k = 0;
            while (k < define.liveCount[j]) {
                Scoretip& tip = pool[k];
                if (!define.stepOne(tip, targets[j])) {
                    placeInstance(tip);
                    ++k;
                    continue;
                }
                releaseEffects(system, tip.model);
                addNotifyPairs(*parameters[j], define.notifyList);
                uint32_t last = define.liveCount[j] - 1;
                if (k != last)
                    tip.takeOver(pool[last]);
                --define.liveCount[j];
            }
        }
    }
}

void ScoretipManager::update()
{
    // Missing players keep a null table and a zero target; step then skips them.
    float targets[2][3] = {};
    std::vector<Parameter>* tables[2] = {nullptr, nullptr};
    for (int32_t j = 0; j < 2; ++j) {
        if (!playerExists(j))
            continue;
        Player* player = engine->players[j];
        for (int i = 0; i < 3; ++i)
            targets[j][i] = fromUnit(player->collisionCentre[i]);
        tables[j] = &player->parameters;
    }
    step(targets, tables);
}

void ScoretipManager::draw(const float lightPos[3], const float lightColor[4], const float ambientColor[4])
{
    System* system = engine ? engine->system : nullptr;
    if (!system || system->renderer.IsEmpty())
        return;
    L3DRenderer& renderer = *system->renderer;
    // The light direction is set once, before any tip is drawn.
    setLightDirection(renderer, lightPos);
    for (ScoretipDefine& define : defines)
        for (int j = 0; j < 2; ++j)
            for (uint32_t k = 0; k < define.liveCount[j] && k < define.pool[j].size(); ++k) {
                const ModelHolder& model = define.pool[j][k].model;
                if (!model.instance.IsEmpty())
                    renderer.DrawObjectInstance(lightColor, ambientColor, model.instance);
            }
}

}  // namespace kw
