// The fighting engine: one fight with its system script (rules, heads-up
// display, rounds), one stage, up to two players with their controllers, the
// bullets, the scoretips, one camera per player, up to two views with a guide
// each plus a system guide, and an optional replay file. A script names it
// through the prepare native, which constructs and configures it; the engine
// loop runs and deletes it. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/Engine.h"
#include "app/OwningSlots.h"
#include "fight/Parameter.h"
#include "sound/LSeManager.h"

class File;
class ScriptContext;
class SpriteManager;
class System;
struct ZurButtonTracker;

namespace kw {

class BulletManager;
class Camera;
class Guide;
class Player;
class ScoretipManager;
class Stage;
struct MoveCylinder;

// A player's controller set-up: the System's input slot that drives it (or
// null), else the computer opponent's folder (or null) and its level.
struct ControllerSetup {
    ZurButtonTracker* const* inputSlot = nullptr;
    const wchar_t* brainFolder = nullptr;
    int32_t brainLevel = 0;
};

// What the prepare native read from its table; the texts belong to the
// script machine until configure has interned them.
struct PrepareRecord {
    const wchar_t* systemFolder = nullptr;
    const wchar_t* seFolder = nullptr;
    const wchar_t* stageFolder = nullptr;
    const wchar_t* playerFolders[2] = {};
    ControllerSetup controllers[2];
    bool drawTargets[2] = {};
    const wchar_t* replaySave = nullptr;
    const wchar_t* replayLoad = nullptr;
    const wchar_t* screenshotPrefix = nullptr;
    int32_t screenshotSpan = 0;
};

class Engine : public ::Engine {
public:
    static constexpr uint32_t kPlayers = 2;
    // The most entries the scripts may ask of the system parameter table and
    // of the player parameter defines.
    static constexpr uint32_t kMaxSystemParameters = 65536;
    static constexpr uint32_t kMaxPlayerParameters = 65536;
    // A view target that shows no player.
    static constexpr uint32_t kNoView = 2;
    // Capacities of the group lists in characters.
    static constexpr uint32_t kSystemSeListCapacity = 256;
    static constexpr uint32_t kStageSeListCapacity = 384;
    static constexpr uint32_t kPlayerSeListCapacity = 512;
    // The nudge that keeps two touching players apart, in game units.
    static constexpr int32_t kContactNudge = 15;

    // Everything empty: quiescence owners 2, tables empty.
    Engine();
    // Everything the engine built, in the reverse of the order the fight
    // depends on: tables, system script, unfinished replay, scoretips,
    // guides, cameras, players, stage, bullets, replay file read; then the
    // script list. Safe after a set-up that ended in a fatal error.
    ~Engine() override;

    // Attaches the engine to the system, then copies the record: folders
    // interned as folders, paths as names (only non-empty ones), a player's
    // draw target only when the player exists (players exist up to the first
    // missing folder), the screenshot span only with a prefix.
    static void configure(System* system, Engine* engine, const PrepareRecord& record);

    // The fight's set-up: 60 frames per second, the seed (shared in a
    // network game, else the clock's, replaced by a replay's), folders,
    // screenshots, the replay file, the system effects, scoretips, system
    // script, bullets, stage, players with their controllers, brains,
    // cameras, views and guides.
    void setupResources() override;
    // One frame of the fight, in a fixed order that both machines of a
    // network game and a replay repeat exactly: system script; then with the
    // task latch off only the controllers; during a time stop only its
    // owner; otherwise stage, players, clamping and push-apart, attacks,
    // bullets, cameras, guides and scoretips. In the frame that finds the
    // quit flag set the replay being saved is written.
    void update() override;
    // One or two views (side by side at half width), then the system
    // guide's and the system script's sprites.
    void draw() override;
    // View i with the camera of its player: kind 1 full width, 2 half.
    void drawView(int32_t kind, uint32_t view);

    // One frame of a time stop: only the owner steps and moves; cameras
    // and guides go on. Requests made meanwhile are dropped.
    void updateQuiescence();
    // Shortens each player's applied movement so that its cylinder stays in
    // the stage's movement box.
    void clampMovement();
    // The contact test of two players moving in the x-z plane from a to b
    // (game units {x, z}) with radii r, in single precision: true when they
    // touch at the start or during the move, with the contact points p
    // nudged apart.
    static bool pushApart(const int32_t a0[2], const int32_t b0[2], int32_t r0, const int32_t a1[2],
                          const int32_t b1[2], int32_t r1, int32_t p0[2], int32_t p1[2]);
    // Push-apart of this frame's applied movements of two players whose
    // vertical ranges overlap: each keeps its contact point plus half of the
    // other's movement beyond the other's contact point.
    static void pushApartPlayers(Player& first, Player& second);
    // An object that announced its removal left play: both players hear of it.
    void notifyObjectRemoved(uintptr_t id);

    // Releases and rebuilds the system script with its group, its tables,
    // scoretip definitions and draw-type flag, then runs its "main".
    void restartSystemScript();

    // Writes the group list of the system effects (no player, no stage
    // entry), the stage (with it) or a player: entries {path, NUL, volume
    // type (1, or 2 for the voices)} and a closing NUL. Paths are the current
    // sound-effect folder joined with "system", "player" and "stage" and the
    // last components of the stage and player folders. An entry that does
    // not fit whole is left out; the closing NUL is always written (capacity
    // above 0).
    static void composeSeList(wchar_t* buffer, uint32_t capacity, const Engine* engine, const wchar_t* stageFolder,
                              const wchar_t* playerFolder, bool withStage);

    // The tables; n is taken as max(n, 0) and a table never shrinks.
    void setSystemParameterCount(int32_t n);
    void defineSystemParameter(uint32_t index, int32_t min, int32_t max, int32_t flag);
    void setPlayerParameterDefineCount(int32_t n);

    // The game version written into and expected from replay files: the
    // "ver" file's value, all ones without a configuration.
    uint32_t gameVersion() const;

    // Configuration (interned in the engine's script list).
    const wchar_t* systemFolder = nullptr;
    const wchar_t* seFolder = nullptr;
    const wchar_t* stageFolder = nullptr;
    const wchar_t* playerFolders[kPlayers] = {};
    ControllerSetup controllers[kPlayers];
    bool drawTargets[kPlayers] = {};
    const wchar_t* replaySavePath = nullptr;
    const wchar_t* replayLoadPath = nullptr;
    const wchar_t* screenshotFolder = nullptr;
    int32_t screenshotFrames = 0;

    // Run state, built by setupResources; the engine owns all of it. The
    // parts go in the reverse of the order they are declared in: scoretips
    // and the system script, which reach into the fight, before the guides,
    // cameras, players, stage and bullets they read.
    const wchar_t* currentSystemFolder = nullptr;
    const wchar_t* currentSeFolder = nullptr;
    // The replay being saved is written to a file beside its target and
    // takes the target's place only once it is whole.
    std::unique_ptr<File> replaySaveFile;
    std::unique_ptr<File> replayLoadFile;
    std::unique_ptr<BulletManager> bullets;
    std::unique_ptr<Stage> stage;
    // The fight's players; a player in a slot belongs to the engine. The
    // slots are emptied as their players go, so a player leaving play is
    // announced only to the players still listed.
    OwningSlots<Player, kPlayers> players;
    std::unique_ptr<Camera> cameras[kPlayers];
    std::unique_ptr<Guide> systemGuide;
    std::unique_ptr<Guide> viewGuides[kPlayers];
    std::unique_ptr<ScoretipManager> scoretips;
    uint32_t viewCount = 0;
    uint32_t viewTargets[kPlayers] = {2, 2};
    std::unique_ptr<SpriteManager> spriteManager;
    LSeManager::_GROUPINFO* systemSeGroup = nullptr;
    std::unique_ptr<ScriptContext> systemScript;
    uint8_t drawTypeNormal = 0;
    uint32_t quiescenceOwner = 2;
    int32_t quiescenceFrames = 0;
    uint32_t requestedQuiescenceOwner = 2;
    int32_t requestedQuiescenceFrames = 0;
    std::vector<Parameter> systemParameters;
    std::vector<ParameterDefine> playerParameterDefines;

private:
    // Drops the system script, its group and its sprite manager.
    void releaseSystemScript();
    void setupReplayFiles();
    void setupSystemEffects();
    void setupPlayers();
    // The frame's steps after the time-stop decision.
    void normalFrame();
    void startQuiescence();
    void stepCamerasAndGuides();
    // Appends the sections, then puts the finished file in the target's place.
    void finishReplay();
    // Closes and removes an unfinished replay; the target stays as it was.
    void abandonReplay();

    std::wstring replayTarget_;  // the save path as given
    std::wstring replayTemp_;    // the file being written beside it
};

// The per-player clamp of the applied movement `move` against the box
// {minX, minY, minZ, maxX, maxY, maxZ} with the player's cylinder: each
// axis on its own, only in the direction of motion, strict comparisons.
void clampMoveToBox(const MoveCylinder& cylinder, const int32_t box[6], int32_t move[3]);

// Whether a replay path from the prepare table may be opened: a name
// relative to the program folder, or one under "//<localappdata>/" or
// "//<userappdata>/"; never "..", a drive, a server or an absolute path.
bool replayPathAllowed(const wchar_t* path);

// The time-stop natives of the player script (systemRequestQuiescenceMode,
// systemIsQuiesceneceOwner); the calling context's owner is the player.
void defineQuiescenceNatives(ScriptContext& context);

}  // namespace kw
