// The fighting engine: one fight with its system script (rules, heads-up
// display, rounds), one stage, up to two players with their controllers, the
// bullets, the scoretips, one camera per player, up to two views with a guide
// each plus a system guide, and an optional replay file. A script names it
// through the prepare native, which constructs and configures it; the engine
// loop runs and deletes it. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "app/Engine.h"
#include "fight/Parameter.h"
#include "sound/LSeManager.h"

class ScriptContext;
class SpriteManager;
class System;
struct ZurButtonTracker;
struct ZurFile;

namespace kw {

class BulletManager;
class Camera;
class Guide;
class Player;
class ScoretipManager;
class Stage;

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
    // A view target that shows no player.
    static constexpr uint32_t kNoView = 2;
    // Capacities of the group lists in characters.
    static constexpr uint32_t kSystemSeListCapacity = 256;
    static constexpr uint32_t kStageSeListCapacity = 384;
    static constexpr uint32_t kPlayerSeListCapacity = 512;

    // Everything empty: quiescence owners 2, tables empty.
    Engine();
    ~Engine() override;

    // Attaches the engine to the system, then copies the record: folders
    // interned as folders, paths as names (only non-empty ones), a player's
    // draw target only when the player exists (players exist up to the first
    // missing folder), the screenshot span only with a prefix.
    static void configure(System* system, Engine* engine, const PrepareRecord& record);

    // The fight's set-up. Here: 60 frames per second, the seed (shared in a
    // network game), the current folders, screenshots and the system script.
    void setupResources() override;
    // Steps the system script.
    void update() override;

    // Releases and rebuilds the system script with its group, its tables and
    // draw-type flag, then runs its "main".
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

    // Run state, built by setupResources; the engine owns all of it.
    const wchar_t* currentSystemFolder = nullptr;
    const wchar_t* currentSeFolder = nullptr;
    ZurFile* replaySaveFile = nullptr;
    ZurFile* replayLoadFile = nullptr;
    Stage* stage = nullptr;
    Player* players[kPlayers] = {};
    BulletManager* bullets = nullptr;
    Camera* cameras[kPlayers] = {};
    Guide* systemGuide = nullptr;
    Guide* viewGuides[kPlayers] = {};
    ScoretipManager* scoretips = nullptr;
    uint32_t viewCount = 0;
    uint32_t viewTargets[kPlayers] = {2, 2};
    SpriteManager* spriteManager = nullptr;
    LSeManager::_GROUPINFO* systemSeGroup = nullptr;
    ScriptContext* systemScript = nullptr;  // owned through the script list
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
};

}  // namespace kw
