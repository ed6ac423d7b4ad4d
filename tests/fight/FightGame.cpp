/*
 * Plays a fight in the fixture game and records its state after every frame. SetUp copies the game
 * folder and reads its four-byte version. prepare then runs the game's start scene with the frame
 * count, the bench flag and the replay mode as system parameters, and takes the engine that scene
 * names. play drives that engine through run, which calls step, then stateOf, then count for each
 * frame. Each FrameState holds one FNV-1a hash per part named in kStatePartNames, so compareStates
 * can name the first frame and part that differ. formatStates and parseStates carry the states as
 * hex text between two test programs.
 */
#include "FightGame.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <sstream>

#include <windows.h>

#include "app/Engine.h"
#include "app/ScriptContext.h"
#include "base/LExceptGame.h"
#include "fight/Bullet.h"
#include "fight/BulletManager.h"
#include "fight/Controller.h"
#include "fight/GlobalNatives.h"
#include "fight/KwEngine.h"
#include "fight/Player.h"
#include "fight/Scoretip.h"
#include "graphics3d/L3DEffectManager.h"
#include "graphics3d/L3DRenderer.h"
#include "platform/zurFile.h"
#include "platform/zurRandom.h"
#include "tests/support/FloatControl.h"
#include "tests/support/ReadFile.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/Utf8.h"

namespace fighttest {

// Entry i names parts[i], so the order follows the part indices that stateOf writes; hashPlayer's
// six slots (position, orientation, movement, parameters, combat, buttons) follow the six player
// names in this order.
const char* const kStatePartNames[kStateParts] = {
    "quiescence (owner, frames left, request)",
    "generator (position and next output)",
    "system parameters",
    "player 0 position",
    "player 0 orientation and rotations",
    "player 0 movement (velocity, goal, rates, movements, flags, result)",
    "player 0 parameters",
    "player 0 combat (damage, collision centre, attack, sphere bounds)",
    "player 0 buttons",
    "player 1 position",
    "player 1 orientation and rotations",
    "player 1 movement (velocity, goal, rates, movements, flags, result)",
    "player 1 parameters",
    "player 1 combat (damage, collision centre, attack, sphere bounds)",
    "player 1 buttons",
    "bullets of player 0 (state, age, position, orientation, speed)",
    "bullets of player 1 (state, age, position, orientation, speed)",
    "scoretips (live counts, steps, positions)",
    "live effect roots (hold flags and counters)",
};

namespace {

// FNV-1a over the bytes of each value added.
class Hash {
public:
    // Hashes the value's bytes rather than its numeric value, so floats compare bit for bit: 0.0
    // and -0.0 give different hashes.
    template <typename T>
    Hash& add(const T& value)
    {
        unsigned char bytes[sizeof(T)];
        std::memcpy(bytes, &value, sizeof(T));
        for (unsigned char b : bytes) {
            h_ ^= b;
            // 1099511628211 is the 64-bit FNV prime; xoring each byte before multiplying is what
            // makes this FNV-1a.
            h_ *= 1099511628211ull;
        }
        return *this;
    }
    // Chosen over the single-value overload for arrays, so each element is hashed in order, the
    // same as adding them one by one.
    template <typename T, size_t N>
    Hash& add(const T (&values)[N])
    {
        for (const T& v : values)
            add(v);
        return *this;
    }
    uint64_t value() const { return h_; }

private:
    // The 64-bit FNV offset basis; a Hash with nothing added returns it, so an absent player or
    // manager hashes to this same constant in both runs.
    uint64_t h_ = 14695981039346656037ull;
};

// Fills six consecutive slots starting at parts; a null player leaves all six at the empty-hash
// value.
void hashPlayer(const kw::Player* player, uint64_t* parts)
{
    Hash position, orientation, movement, parameters, combat, buttons;
    if (player) {
        position.add(player->position);
        orientation.add(player->orientation.x).add(player->orientation.y).add(player->orientation.z);
        orientation.add(player->orientation.w).add(player->rotation).add(player->rotationTrack);
        movement.add(player->velocity).add(player->goal).add(player->accel).add(player->biasRate);
        movement.add(player->desiredMove).add(player->appliedMove).add(player->moveFlags).add(player->moveResult);
        for (const kw::Parameter& p : player->parameters)
            parameters.add(p.value).add(p.min).add(p.max);
        combat.add(player->damageFlag).add(player->damageRotation).add(player->collisionCentre);
        // Only whether an attack is current is hashed, because a pointer's address can differ
        // between runs.
        combat.add(player->currentAttack != nullptr).add(player->cylinder.radius).add(player->cylinder.top);
        combat.add(player->cylinder.bottom).add(player->bodySet.bound.radius).add(player->bodySet.count);
        combat.add(player->attackSet.bound.radius).add(player->attackSet.count).add(player->flags);
        // The flags only: a replay of kind 1 carries no analog values, and
        // nothing a player script reads depends on them.
        if (const Controller* c = player->controller)
            buttons.add(controllerMask(c->event, c->status, c->intr));
    }
    parts[0] = position.value();
    parts[1] = orientation.value();
    parts[2] = movement.value();
    parts[3] = parameters.value();
    parts[4] = combat.value();
    parts[5] = buttons.value();
}

// Bullets are hashed in the manager's list order, so the same bullets in another order count as a
// difference; target is reduced to whether it is set.
uint64_t hashBullets(const kw::BulletManager* bullets, uint32_t player)
{
    Hash h;
    if (!bullets)
        return h.value();
    const std::vector<kw::Bullet*>& active = bullets->active(player);
    // The count goes in first, so an empty list hashes differently from a missing manager.
    h.add(static_cast<uint32_t>(active.size()));
    for (const kw::Bullet* b : active) {
        h.add(b->state).add(b->age).add(b->position).add(b->orientation.x).add(b->orientation.y);
        h.add(b->orientation.z).add(b->orientation.w).add(b->speed).add(b->pending).add(b->inPlay);
        h.add(b->cursor).add(b->generationsLeft).add(b->target != 0);
    }
    return h.value();
}

uint64_t hashScoretips(const kw::ScoretipManager* scoretips)
{
    Hash h;
    if (!scoretips)
        return h.value();
    for (const kw::ScoretipDefine& d : scoretips->defines)
        for (uint32_t j = 0; j < 2; ++j) {
            h.add(d.liveCount[j]);
            // Only the first liveCount tips of each side are hashed; the pool-size bound keeps a
            // count larger than the pool from reading past it.
            for (uint32_t k = 0; k < d.liveCount[j] && k < d.pool[j].size(); ++k) {
                const kw::Scoretip& tip = d.pool[j][k];
                h.add(tip.position).add(tip.step).add(tip.frame);
            }
        }
    return h.value();
}

// Null when there is no system, renderer or effect manager; stateOf then hashes no effects, and
// count finds no held ones.
L3DEffectManager* effectsOf(const kw::Engine& engine)
{
    System* system = engine.system;
    if (!system || system->renderer.IsEmpty() || system->renderer->effectManager.IsEmpty())
        return nullptr;
    return system->renderer->effectManager.Get();
}

// Sums the live counts of both sides over every define.
uint32_t flyingScoretips(const kw::ScoretipManager* scoretips)
{
    uint32_t n = 0;
    if (scoretips)
        for (const kw::ScoretipDefine& d : scoretips->defines)
            n += d.liveCount[0] + d.liveCount[1];
    return n;
}

}  // namespace

bool FrameState::operator==(const FrameState& other) const
{
    for (uint32_t i = 0; i < kStateParts; ++i)
        if (parts[i] != other.parts[i])
            return false;
    return true;
}

// For example: "first difference in frame 12: player 0 position (3 frames differ)".
std::string StateDifference::describe() const
{
    if (frame < 0)
        return "equal";
    std::ostringstream out;
    out << "first difference in frame " << frame << ": ";
    if (part >= 0)
        out << kStatePartNames[part];
    else
        out << "one sequence ends there";
    out << " (" << differingFrames << " frames differ)";
    return out.str();
}

// Walks the common prefix, counting each unequal frame, but records only the first such frame and
// its lowest differing part. Each extra frame of the longer sequence also counts as differing. For
// example, if a has 3200 frames and b has 3190, with an equal prefix, the result is frame 3190,
// part -1 and 10 differing frames.
StateDifference compareStates(const std::vector<FrameState>& a, const std::vector<FrameState>& b)
{
    StateDifference d;
    size_t common = a.size() < b.size() ? a.size() : b.size();
    for (size_t f = 0; f < common; ++f) {
        if (a[f] == b[f])
            continue;
        ++d.differingFrames;
        if (d.frame >= 0)
            continue;
        d.frame = static_cast<int64_t>(f);
        for (uint32_t i = 0; i < kStateParts; ++i)
            if (a[f].parts[i] != b[f].parts[i]) {
                d.part = static_cast<int>(i);
                break;
            }
    }
    if (a.size() != b.size()) {
        d.differingFrames += static_cast<uint32_t>(a.size() > b.size() ? a.size() - common : b.size() - common);
        if (d.frame < 0)
            d.frame = static_cast<int64_t>(common);
    }
    return d;
}

// One line per frame, with each part written as 16 zero-padded hex digits separated by spaces;
// word holds a space, 16 digits and the terminator.
std::string formatStates(const std::vector<FrameState>& states)
{
    std::string out;
    char word[24];
    for (const FrameState& s : states) {
        for (uint32_t i = 0; i < kStateParts; ++i) {
            std::snprintf(word, sizeof word, i ? " %016" PRIx64 : "%016" PRIx64, s.parts[i]);
            out += word;
        }
        out += '\n';
    }
    return out;
}

// A line with fewer than kStateParts words is dropped, and words beyond them are ignored; strtoull
// turns a word that is not hex into 0 without an error.
std::vector<FrameState> parseStates(const std::string& text)
{
    std::vector<FrameState> states;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        FrameState s;
        uint32_t i = 0;
        std::string word;
        while (i < kStateParts && words >> word)
            s.parts[i++] = std::strtoull(word.c_str(), nullptr, 16);
        if (i == kStateParts)
            states.push_back(s);
    }
    return states;
}

// files.txt lists names relative to game/, one per line, and empty lines are skipped; any copy
// that fails stops SetUp.
void FightGame::SetUp()
{
    FightTest::SetUp();
    if (HasFatalFailure())
        return;
    // The game folder as the build wrote it, copied file by file.
    std::vector<uint8_t> list = qvtest::readFile("Z:" QV_BINARY_DIR "/fixtures/fight/game/files.txt");
    ASSERT_FALSE(list.empty()) << "the fixture game is missing";
    std::istringstream in(std::string(list.begin(), list.end()));
    std::string name;
    while (std::getline(in, name)) {
        if (name.empty())
            continue;
        copyFixture("game/" + name, qvtest::wideOfUtf8(name));
        ASSERT_FALSE(HasFatalFailure()) << name;
    }
    std::string ver = readGameFile(L"ver");
    // The version file must be exactly four bytes. They are packed high byte first, so the bytes
    // 01 02 00 05 give 0x01020005.
    ASSERT_EQ(ver.size(), 4u);
    config.gameVersion = (static_cast<uint32_t>(static_cast<uint8_t>(ver[0])) << 24) |
                         (static_cast<uint32_t>(static_cast<uint8_t>(ver[1])) << 16) |
                         (static_cast<uint32_t>(static_cast<uint8_t>(ver[2])) << 8) |
                         static_cast<uint32_t>(static_cast<uint8_t>(ver[3]));
    // Points the system at this fixture's config; TearDown clears the pointer before the base
    // tear-down.
    system.config = &config;
}

void FightGame::TearDown()
{
    system.config = nullptr;
    FightTest::TearDown();
}

std::string FightGame::readGameFile(const std::wstring& name) const
{
    return qvtest::readNative(std::wstring(zurFileProgramDir()) + folder + name);
}

kw::Engine* FightGame::prepare(const Options& options)
{
    // As the engine loop does between two engines: nothing of an earlier
    // fight (live effects, loaded models) reaches this one.
    system.resetRenderer();
    // These are set before the start scene runs: integers[0] is the frame count, [1] the bench
    // flag and [2] the replay mode, with the game folder as the one string.
    system.setIntegerParameterCount(3);
    system.integers[0] = static_cast<int32_t>(options.frames);
    system.integers[1] = options.bench ? 1 : 0;
    system.integers[2] = options.replay;
    system.setStringParameterCount(1);
    system.setStringParameter(0, folder.c_str());
    // The game's first scene names the fight through its prepare table.
    ::Engine starter;
    ::Engine::attach(&system, &starter);
    // The context and the starter engine last only while the start scene loads; the scene leaves
    // the engine it chooses in system.nextEngine.
    auto* start = new ScriptContext(*starter.scripts);
    defineGlobalNatives(start->getRootTable());
    ::Engine* host = &starter;
    start->loadInFolder(L"main", starter.scripts->internFolder(packPath(L"start").c_str()), host, host);
    delete start;
    ::Engine* next = system.nextEngine;
    // The pointer is taken and cleared so that a later prepare does not see this engine; the
    // caller owns it, and play deletes it.
    system.nextEngine = nullptr;
    EXPECT_NE(next, nullptr) << "the start scene named no engine";
    return static_cast<kw::Engine*>(next);
}

double FightGame::step(kw::Engine* engine)
{
    // The control word is set before every update, and x87Word is read straight after the update,
    // so the per-frame check covers the update alone. Garbage collection and the effect and sound
    // tasks run after that read.
    engineSetFloatControl();
    engine->taskLatch = engine->taskEnable;
    LARGE_INTEGER start, end, rate;
    QueryPerformanceCounter(&start);
    engine->update();
    QueryPerformanceCounter(&end);
    x87Word = qvtest::X87Word();
    QueryPerformanceFrequency(&rate);
    if (engine->scripts)
        engine->scripts->collectGarbageStep();
    // Effects and sound advance only on frames whose latch, copied from taskEnable, is set; paused
    // frames leave them held.
    if (engine->taskLatch && !system.renderer.IsEmpty()) {
        if (system.renderer->seManager)
            system.renderer->seManager->Update();
        if (!system.renderer->effectManager.IsEmpty())
            system.renderer->effectManager->Task();
    }
    // Elapsed milliseconds, computed as ticks × 1000 / frequency; for example, 30000 ticks at
    // 10,000,000 Hz gives 3 ms.
    return static_cast<double>(end.QuadPart - start.QuadPart) * 1000.0 / static_cast<double>(rate.QuadPart);
}

FrameState FightGame::stateOf(const kw::Engine& engine)
{
    FrameState s;
    s.parts[kPartQuiescence] = Hash()
                                   .add(engine.quiescenceOwner)
                                   .add(engine.quiescenceFrames)
                                   .add(engine.requestedQuiescenceOwner)
                                   .add(engine.requestedQuiescenceFrames)
                                   .value();
    Hash generator;
    if (engine.random) {
        // Works on a copy, so drawing the next output to hash it does not advance the engine's
        // generator.
        ZurRandom copy = *engine.random;
        generator.add(copy.i).add(zurRandomNext(&copy));
    }
    s.parts[kPartGenerator] = generator.value();
    Hash system;
    for (const kw::Parameter& p : engine.systemParameters)
        system.add(p.value);
    system.add(engine.taskEnable).add(engine.taskLatch).add(engine.quit);
    s.parts[kPartSystem] = system.value();
    hashPlayer(engine.players[0], &s.parts[kPartPlayer0Position]);
    hashPlayer(engine.players[1], &s.parts[kPartPlayer1Position]);
    s.parts[kPartBullets0] = hashBullets(engine.bullets.get(), 0);
    s.parts[kPartBullets1] = hashBullets(engine.bullets.get(), 1);
    s.parts[kPartScoretips] = hashScoretips(engine.scoretips.get());
    Hash effects;
    if (L3DEffectManager* manager = effectsOf(engine))
        for (const L3D_EFFECT_WORKROOT* root = manager->firstRoot; root; root = root->next)
            effects.add(root->holdFlags).add(root->holdCounter).add(root->life);
    s.parts[kPartEffects] = effects.value();
    return s;
}

// A generator move is counted once per frame whenever its position changed during the step,
// however many values were drawn.
void FightGame::count(const kw::Engine& engine, FightTally& tally, uint32_t generatorBefore)
{
    ++tally.frames;
    uint32_t bullets = 0;
    if (engine.bullets)
        bullets = static_cast<uint32_t>(engine.bullets->active(0).size() + engine.bullets->active(1).size());
    tally.bulletFrames += bullets;
    if (bullets > tally.mostBullets)
        tally.mostBullets = bullets;
    uint32_t tips = flyingScoretips(engine.scoretips.get());
    if (tips > tally.mostScoretips)
        tally.mostScoretips = tips;
    if (engine.quiescenceOwner != kw::Engine::kNoView)
        ++tally.timeStopFrames;
    if (!engine.taskLatch)
        ++tally.pausedFrames;
    if (L3DEffectManager* manager = effectsOf(engine))
        for (const L3D_EFFECT_WORKROOT* root = manager->firstRoot; root; root = root->next)
            if (root->holdFlags != 0) {
                // A frame counts once even when several roots are held.
                ++tally.frozenEffectFrames;
                break;
            }
    if (engine.random && engine.random->i != generatorBefore)
        ++tally.generatorMoves;
}

// Returns false only when there is no engine or setupResources leaves a player missing. A fatal
// LExceptGame is recorded as a test failure but still returns true, with states holding the frames
// played up to it. Owner deletes the engine and clears currentEngine on every return.
bool FightGame::play(kw::Engine* engine, uint32_t limit, std::vector<FrameState>& states, FightTally* tally)
{
    states.clear();
    if (!engine)
        return false;
    system.currentEngine = engine;
    struct Owner {
        System& system;
        kw::Engine* engine;
        ~Owner()
        {
            delete engine;
            system.currentEngine = nullptr;
        }
    } owner{system, engine};
    try {
        engine->setupResources();
        if (!engine->players[0] || !engine->players[1])
            return false;
        run(engine, limit, states, tally);
    } catch (const LExceptGame&) {
        ADD_FAILURE() << "the fight ended with a fatal report after " << states.size()
                      << " frames: " << utf8(lastError());
    }
    return true;
}

void FightGame::run(kw::Engine* engine, uint32_t limit, std::vector<FrameState>& states, FightTally* tally)
{
    // Stops at the limit or when the engine sets quit; one state is pushed per step, so
    // states.size() equals the number of frames played.
    for (uint32_t n = 0; n < limit && !engine->quit; ++n) {
        uint32_t before = engine->random ? engine->random->i : 0;
        step(engine);
        states.push_back(stateOf(*engine));
        if (tally) {
            count(*engine, *tally, before);
            // Precision 24 bits, rounding to nearest, as engineSetFloatControl sets them.
            if ((x87Word & 0x0F00) != 0)
                ++tally->x87WordOff;
        }
    }
}

}  // namespace fighttest
