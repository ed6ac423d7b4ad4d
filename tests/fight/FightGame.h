// The fixture game of a headless two-player fight (tools/make-fight-game,
// from the scripts in game/): two brain-driven fighters with bullets,
// scoretips, time stops, a pause of the game objects and random draws, ended
// by the system script after a given number of frames. FightGame installs
// the game in the test's folder, builds a kw::Engine from a prepare record
// and steps it frame by frame as the engine loop does, without drawing,
// recording a hash of the fight's state after every frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "SystemFixture.h"
#include "app/Config.h"

namespace kw {
class Engine;
}

namespace fighttest {

// The state of one frame, hashed in parts so that a difference can be
// named: what the parts cover is kStatePartNames.
enum StatePart : uint32_t {
    kPartQuiescence,
    kPartGenerator,
    kPartSystem,
    kPartPlayer0Position,
    kPartPlayer0Orientation,
    kPartPlayer0Movement,
    kPartPlayer0Parameters,
    kPartPlayer0Combat,
    kPartPlayer0Buttons,
    kPartPlayer1Position,
    kPartPlayer1Orientation,
    kPartPlayer1Movement,
    kPartPlayer1Parameters,
    kPartPlayer1Combat,
    kPartPlayer1Buttons,
    kPartBullets0,
    kPartBullets1,
    kPartScoretips,
    kPartEffects,
    kStateParts
};
extern const char* const kStatePartNames[kStateParts];

struct FrameState {
    uint64_t parts[kStateParts] = {};
    bool operator==(const FrameState& other) const;
    bool operator!=(const FrameState& other) const { return !(*this == other); }
};

// What a run went through, to show that the fixture fight exercised what
// its state hashes are meant to cover.
struct FightTally {
    uint32_t frames = 0;
    uint32_t mostBullets = 0;         // active bullets of both players in one frame
    uint64_t bulletFrames = 0;        // sum over frames of the active bullets
    uint32_t mostScoretips = 0;       // flying scoretips in one frame
    uint32_t timeStopFrames = 0;      // frames that ended inside a time stop
    uint32_t pausedFrames = 0;        // frames with the task latch off
    uint32_t frozenEffectFrames = 0;  // frames with a live effect root held
    uint32_t generatorMoves = 0;      // frames in which the generator was drawn from
    uint32_t x87WordOff = 0;          // frames whose x87 control word was not single precision
};

// Where the first difference of two state sequences lies; frame -1 when
// they are equal (lengths included).
struct StateDifference {
    int64_t frame = -1;
    int part = -1;
    uint32_t differingFrames = 0;
    std::string describe() const;
};
StateDifference compareStates(const std::vector<FrameState>& a, const std::vector<FrameState>& b);

// One line per frame: the part hashes in hexadecimal.
std::string formatStates(const std::vector<FrameState>& states);
std::vector<FrameState> parseStates(const std::string& text);

class FightGame : public FightTest {
protected:
    void SetUp() override;
    void TearDown() override;

    struct Options {
        uint32_t frames = 3200;  // the system script ends the fight after these
        bool bench = false;      // players keep their bullet pools in flight
        // "inputHistorySave" (kSaveReplay) or "inputHistoryReplay"
        // (kPlayReplay) of "fight.rep" in the test's folder, or neither.
        int32_t replay = kNoReplay;
    };
    static constexpr int32_t kNoReplay = 0, kSaveReplay = 1, kPlayReplay = 2;

    // The engine that the game's start scene prepares for the fixture fight
    // (owned by the caller until play takes it).
    kw::Engine* prepare(const Options& options);
    // Sets the engine up, then steps frames until its quit flag is set or
    // `limit` frames have run; the engine is deleted at the end (that
    // closes its files). False when the engine built no players (the state
    // is empty then).
    bool play(kw::Engine* engine, uint32_t limit, std::vector<FrameState>& states, FightTally* tally = nullptr);

    // One frame as the engine loop runs it, without input or drawing:
    // float control words, the task latch, the engine's update, the script
    // collector's step and, with the latch on, the sound and effect tasks.
    // Returns the milliseconds spent in kw::Engine::update; x87Word is
    // the x87 control word read right after it.
    double step(kw::Engine* engine);
    static FrameState stateOf(const kw::Engine& engine);
    static void count(const kw::Engine& engine, FightTally& tally, uint32_t generatorBefore);

    // The whole contents of a file in the test's folder.
    std::string readGameFile(const std::wstring& name) const;

    Config config;
    uint16_t x87Word = 0;
};

}  // namespace fighttest
