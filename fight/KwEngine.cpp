/*
 * Runs a fight from its prepare record to its saved replay. configure copies the record into
 * interned folders and controller settings. setupResources then builds, in a fixed order, the
 * replay files, system effects, scoretips, system script, bullets, stage, players, cameras, views
 * and guides. Each update steps the system script, then runs a normal frame, a quiescence frame
 * that steps only one player, or no movement at all. A quiescence request that player scripts
 * leave in requestedQuiescenceOwner and requestedQuiescenceFrames is taken up by the next update.
 * draw renders one full view or two half views, then the guides; a saved replay is written beside
 * its target and renamed over it when the fight quits.
 */
#include "fight/KwEngine.h"

#include <cmath>
#include <cwchar>
#include <cwctype>

#include "app/AppMain.h"
#include "app/Config.h"
#include "app/File.h"
#include "app/LFmZurvo.h"
#include "app/Net.h"
#include "app/ScriptBind.h"
#include "app/ScriptContext.h"
#include "app/SingleFloat.h"
#include "app/SpriteManager.h"
#include "app/System.h"
#include "base/lfm.h"
#include "fight/BulletManager.h"
#include "fight/Camera.h"
#include "fight/Controller.h"
#include "fight/ControllerBrain.h"
#include "fight/Guide.h"
#include "fight/ModelHolder.h"
#include "fight/Player.h"
#include "fight/Scoretip.h"
#include "fight/Stage.h"
#include "fight/SystemNatives.h"
#include "fight/Unit.h"
#include "graphics3d/L3DEffectManager.h"
#include "graphics3d/L3DObjectInstance.h"
#include "graphics3d/L3DRenderer.h"
#include "platform/zurCore.h"
#include "platform/zurFile.h"
#include "platform/zurReport.h"

namespace kw {

namespace {

// Names taken out of folders are cut to this many characters with the NUL.
constexpr size_t kNameCapacity = 128;
// The effect files' paths, wide and as bytes, with the NUL.
constexpr size_t kEffectPathCapacity = 128;

// Null when there is no system or no renderer, so callers can skip sound work without further
// checks.
LSeManager* seManagerOf(System* system)
{
    if (!system || system->renderer.IsEmpty())
        return nullptr;
    return system->renderer->seManager.get();
}

L3DRenderer* rendererOf(System* system)
{
    return system && !system->renderer.IsEmpty() ? system->renderer.Get() : nullptr;
}

L3DEffectManager* effectsOf(System* system)
{
    L3DRenderer* renderer = rendererOf(system);
    return renderer && !renderer->effectManager.IsEmpty() ? renderer->effectManager.Get() : nullptr;
}

// The last component of a folder: one trailing '/' removed, then
// everything up to and including the last remaining '/'.
void lastComponent(wchar_t* out, const wchar_t* folder)
{
    // The output is always terminated, even for a null folder. Example: "se/stage01/" loses its
    // trailing '/', the scan stops after the '/' at index 2, and "stage01" is copied. An empty
    // folder or a lone "/" gives "".
    out[0] = L'\0';
    if (!folder)
        return;
    size_t length = std::wcslen(folder);
    if (length > 0 && folder[length - 1] == L'/')
        --length;
    size_t start = length;
    while (start > 0 && folder[start - 1] != L'/')
        --start;
    size_t count = length - start;
    // The copy is cut to kNameCapacity - 1 characters so that the NUL always fits.
    if (count > kNameCapacity - 1)
        count = kNameCapacity - 1;
    std::wmemcpy(out, folder + start, count);
    out[count] = L'\0';
}

// Appends one entry when it fits whole with room left for the closing NUL.
void appendEntry(wchar_t* buffer, uint32_t capacity, uint32_t& used, const wchar_t* const* parts, uint16_t type)
{
    // An entry is the concatenated parts, one NUL, then the type stored as a single character. A
    // list of entries ends with one extra NUL, which reads as an empty path.
    size_t length = 0;
    for (const wchar_t* const* p = parts; *p; ++p)
        length += std::wcslen(*p);
    // Path, its NUL and the type, then one character kept for the list's end.
    if (used + length + 2 + 1 > capacity)
        return;
    for (const wchar_t* const* p = parts; *p; ++p) {
        size_t n = std::wcslen(*p);
        std::wmemcpy(buffer + used, *p, n);
        used += static_cast<uint32_t>(n);
    }
    buffer[used++] = L'\0';
    buffer[used++] = static_cast<wchar_t>(type);
}

const wchar_t* internFolderOrNull(ScriptContextList* list, const wchar_t* text)
{
    // A null folder stays null rather than being interned as the empty folder; configure relies on
    // this to mark a missing player.
    return text ? list->internFolder(text) : nullptr;
}

const wchar_t* internNonEmptyName(ScriptContextList* list, const wchar_t* text)
{
    // Null and empty both give null, so an empty replay path turns that replay off.
    return text && *text ? list->internName(text) : nullptr;
}

// --- single precision ---------------------------------------------------------------------
// Every step of the contact test is stored as a single-precision float, so
// an x87 unit running wider gives the same bits as SSE2 whatever its
// precision control says (one rounding from 64 bits to 24 is exact for +,
// -, x, / and the square root).

inline float mul(float a, float b)
{
    return f32(a * b);
}

inline float add(float a, float b)
{
    return f32(a + b);
}

inline float sub(float a, float b)
{
    return f32(a - b);
}

inline float div(float a, float b)
{
    return f32(a / b);
}

// An integer difference of game units as a single-precision float.
inline float toFloat(int64_t value)
{
    return f32(static_cast<float>(value));
}

inline int32_t wrapped(int64_t value)
{
    // Keeps the low 32 bits in two's complement. Example: 2^31 becomes -2^31. Results are stored
    // in int32_t fields exactly as unchecked 32-bit arithmetic would leave them.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}

// --- replay paths --------------------------------------------------------------------------

// The open failure of the File object for a name that is not opened.
void reportUnopenable(const wchar_t* path)
{
    // The message has the same form as the one File::create reports, so a rejected path reads like
    // a failed open.
    zurReport(ZUR_REPORT_ERROR, L"Error: [%s] \"%ls\"を開けません。", "File::create", path);
}

void reportFileFailure(const char* operation)
{
    zurReport(ZUR_REPORT_ERROR, L"Error: [%s] ファイル操作でエラーが発生しました。", operation);
}

// --- natives ---------------------------------------------------------------------------------

struct Caller {
    Engine* engine = nullptr;
    Player* player = nullptr;
};

// The engine and the player of a player script.
Caller callerOf(HSQUIRRELVM vm)
{
    Caller caller;
    ScriptContext* context = ScriptContext::fromVm(vm);
    // host and owner are taken together: the result holds both pointers or neither. The host goes
    // through ::Engine because the context stores the base-class pointer.
    if (context && context->foreign().host && context->foreign().owner) {
        caller.engine = static_cast<Engine*>(static_cast<::Engine*>(context->foreign().host));
        caller.player = static_cast<Player*>(context->foreign().owner);
    }
    return caller;
}

void systemRequestQuiescenceMode(HSQUIRRELVM vm, int32_t frames)
{
    Caller caller = callerOf(vm);
    if (!caller.engine)
        return;
    // A later request overwrites an earlier one. update clears a pending request when it runs a
    // normal frame, before the players step, and at the end of each quiescence frame. A request
    // made while a player steps in a normal frame is therefore taken up by the next update, while
    // one made during quiescence is dropped.
    caller.engine->requestedQuiescenceOwner = caller.player->index;
    caller.engine->requestedQuiescenceFrames = frames;
}

bool systemIsQuiesceneceOwner(HSQUIRRELVM vm)
{
    Caller caller = callerOf(vm);
    // False without an engine, and whenever no quiescence is running, because quiescenceOwner is
    // then kNoPlayer.
    return caller.engine && caller.engine->quiescenceOwner == caller.player->index;
}

}  // namespace

// --- construction and configuration ----------------------------------------------------------

Engine::Engine() = default;

// The members go after the body, in the reverse of their declaration: the
// scoretips, guides, cameras, players, stage, bullets and the replay file
// read. The system script's sound group is unloaded here, and a replay not
// yet whole leaves no file behind.
Engine::~Engine()
{
    // The system script goes after these tables are emptied; abandonReplay then removes the
    // temporary file of a replay that never finished.
    playerParameterDefines.clear();
    systemParameters.clear();
    releaseSystemScript();
    abandonReplay();
}

void Engine::configure(System* system, Engine* engine, const PrepareRecord& record)
{
    ::Engine::attach(system, engine);
    ScriptContextList* list = engine->scripts;
    // A null folder is interned as the empty folder, so the later lookups never see null for these
    // three.
    engine->systemFolder = list->internFolder(record.systemFolder ? record.systemFolder : L"");
    engine->seFolder = list->internFolder(record.seFolder ? record.seFolder : L"");
    engine->stageFolder = list->internFolder(record.stageFolder ? record.stageFolder : L"");
    // Players exist up to the first missing folder; a later one is dropped,
    // and so is the view of a player that will not exist.
    bool present = true;
    for (uint32_t i = 0; i < kPlayers; ++i) {
        // Once one folder is missing, present stays false. Example: folders {A, null} give one
        // player and no view for player 1; folders {null, B} give no players at all. Controller
        // settings are copied for every slot either way.
        present = present && record.playerFolders[i];
        engine->playerFolders[i] = present ? internFolderOrNull(list, record.playerFolders[i]) : nullptr;
        engine->controllers[i].inputSlot = record.controllers[i].inputSlot;
        const wchar_t* brain = record.controllers[i].brainFolder;
        engine->controllers[i].brainFolder = brain && *brain ? list->internFolder(brain) : nullptr;
        engine->controllers[i].brainLevel = record.controllers[i].brainLevel;
        engine->drawTargets[i] = present && record.drawTargets[i];
    }
    engine->replaySavePath = internNonEmptyName(list, record.replaySave);
    engine->replayLoadPath = internNonEmptyName(list, record.replayLoad);
    // The span is kept only together with a non-empty prefix, so screenshotFrames is 0 whenever
    // screenshotFolder is null.
    if (record.screenshotPrefix && *record.screenshotPrefix) {
        engine->screenshotFolder = list->internFolder(record.screenshotPrefix);
        engine->screenshotFrames = record.screenshotSpan;
    } else {
        engine->screenshotFolder = nullptr;
        engine->screenshotFrames = 0;
    }
}

uint32_t Engine::gameVersion() const
{
    // A system without a config reports 0xFFFFFFFF. That value is also written into saved replays
    // and compared when one is loaded.
    return system && system->config ? system->config->gameVersion : 0xFFFFFFFFu;
}

// --- set-up ------------------------------------------------------------------------------------

void Engine::setupResources()
{
    // 60 frames per second and the seed, as every engine starts.
    ::Engine::setupResources();

    // Both current folders must be set before the system effects and the system script are loaded,
    // since both read them.
    currentSystemFolder = scripts->internFolder(systemFolder ? systemFolder : L"");
    currentSeFolder = scripts->internFolder(seFolder ? seFolder : L"");
    releaseSystemScript();

    if (screenshotFolder) {
        screenshotPrefix = scripts->internFolder(screenshotFolder);
        screenshotSpan = static_cast<uint32_t>(screenshotFrames);
    } else {
        screenshotPrefix = nullptr;
        screenshotSpan = 0;
    }
    screenshotCounter = 0;

    // Replay files come before anything that draws random numbers: loading a replay replaces the
    // seed with the recorded one.
    setupReplayFiles();
    setupSystemEffects();

    // The scoretip manager must exist before restartSystemScript, which clears its definitions so
    // the system script can define them again.
    scoretips = std::make_unique<ScoretipManager>(this);
    restartSystemScript();

    bullets = std::make_unique<BulletManager>();
    bullets->init(this);

    // The stage is set up before the players because each player starts from the stage's startRot
    // and startPos for its index.
    stage = std::make_unique<Stage>();
    stage->engine = this;
    stage->folder = scripts->internFolder(stageFolder ? stageFolder : L"");
    stage->script = nullptr;
    stage->setup();

    setupPlayers();

    // Every replay controller has read its section.
    replayLoadFile.reset();

    // Brains start once both players exist, so each sees the other.
    for (Player* player : players)
        if (player && player->controller && player->controller->getKind() == ControllerKind::Brain)
            static_cast<ControllerBrain*>(player->controller)->start();

    // Cameras stop at the first missing player. A player with a draw target gets a started player
    // camera; the others get a CameraNone.
    for (uint32_t i = 0; i < kPlayers && players[i]; ++i) {
        if (drawTargets[i]) {
            auto* camera = new CameraPlayer();
            cameras[i].reset(camera);
            camera->init(this, static_cast<int32_t>(i));
            camera->script = nullptr;
            camera->start();
        } else {
            auto* camera = new CameraNone();
            cameras[i].reset(camera);
            camera->init(this, static_cast<int32_t>(i));
        }
    }

    // Views: each player with a draw target, in player order.
    viewTargets[0] = viewTargets[1] = kNoView;
    uint32_t n = 0;
    // Example: drawTargets {false, true} with both players present gives viewTargets {1, kNoView}
    // and viewCount 1. A player without a draw target never gets a view.
    for (uint32_t i = 0; i < kPlayers; ++i)
        if (drawTargets[i] && players[i])
            viewTargets[n++] = i;
    viewCount = viewTargets[0] == kNoView ? 0 : viewTargets[1] == kNoView ? 1 : 2;

    systemGuide = std::make_unique<Guide>(this, Guide::kSystemTarget);
    systemGuide->setup();
    // One view guide per view. Its target is the player index the view shows, never kSystemTarget.
    for (uint32_t l = 0; l < kPlayers && viewTargets[l] != kNoView; ++l) {
        viewGuides[l] = std::make_unique<Guide>(this, static_cast<int32_t>(viewTargets[l]));
        viewGuides[l]->setup();
    }
}

bool replayPathAllowed(const wchar_t* path)
{
    return zurPathCheckUserName(path) == ZUR_OK;
}

void Engine::setupReplayFiles()
{
    // Saving takes precedence: when both paths are set, the load path is ignored. A rejected path
    // leaves neither file open, so the fight runs without a replay.
    if (replaySavePath) {
        if (!replayPathAllowed(replaySavePath)) {
            reportUnopenable(replaySavePath);
            return;
        }
        // The file is written beside its target and renamed once whole, so
        // an earlier replay of that name survives a fight that ends badly.
        // The name carries the process: two copies of the game on one
        // machine (the lounge's two-machine play) may save the same replay
        // at once, and the last rename wins.
        replayTarget_ = replaySavePath;
        replayTemp_ = replayTarget_ + L"." + std::to_wstring(zurProcessId()) + L".new";
        replaySaveFile = std::make_unique<File>();
        // The header is the game version followed by the seed; the controllers' records are
        // appended by finishReplay.
        replaySaveFile->create(replayTemp_.c_str(), ZUR_FILE_WRITE_ALT, ZUR_FILE_CREATE);
        replaySaveFile->writeU32(gameVersion());
        replaySaveFile->writeU32(randomSeed);
    } else if (replayLoadPath) {
        if (!replayPathAllowed(replayLoadPath)) {
            reportUnopenable(replayLoadPath);
            return;
        }
        replayLoadFile = std::make_unique<File>();
        replayLoadFile->create(replayLoadPath, ZUR_FILE_READ_DISK, 0);
        // The reader expects the same header order: the version first, then the seed.
        const uint32_t version = replayLoadFile->readU32();
        // On a version mismatch the seed is not read, so the engine keeps the seed it started
        // with.
        if (version != gameVersion()) {
            zurReport(ZUR_REPORT_ERROR, L"Error: [%s] リプレイデータのバージョンが異なります",
                      "kw::Engine::setupResources");
            return;
        }
        setRandomSeed(replayLoadFile->readU32());
    }
}

void Engine::setupSystemEffects()
{
    L3DRenderer* renderer = rendererOf(system);
    L3DEffectManager* effects = effectsOf(system);
    if (!renderer || !effects)
        return;
    // Each path is the system folder plus a fixed name, cut to 127 characters and packed into
    // bytes for the effect manager.
    auto bytesOf = [this](const wchar_t* name, char* out) {
        std::wstring wide = std::wstring(currentSystemFolder) + name;
        if (wide.size() > kEffectPathCapacity - 1)
            wide.resize(kEffectPathCapacity - 1);
        packPathToBytes(out, kEffectPathCapacity, wide.c_str());
    };
    char path[kEffectPathCapacity];
    bytesOf(L"effect/effdef", path);
    effects->SetProp(g_defaultPack, path);
    bytesOf(L"effect/effdata", path);
    L3D_EFFECT_DATA* data = effects->LoadData(renderer->systemNnid, g_defaultPack, path);
    if (!data)
        return;
    wchar_t list[kSystemSeListCapacity];
    // No player folder and withStage false: the list holds only the systemCommon entry and the
    // system entry for the stage.
    composeSeList(list, kSystemSeListCapacity, this, stageFolder, nullptr, false);
    SeGroupList groups;
    seListLoad(system, groups, list);
    effects->SetSeGroup(data, groups.count, groups.groups);
    // The groups are unloaded right after being handed to the effect data.
    seListUnload(system, groups);
}

void Engine::setupPlayers()
{
    // While saving, every controller but a replay's records its buttons.
    const uint32_t recordKind = replaySaveFile ? kRecordButtons : kRecordNone;
    // Controller choice, first match wins: a loaded replay, then an input slot, then a non-empty
    // brain folder, then no control. The replay controller takes no record kind because it only
    // reads.
    for (uint32_t i = 0; i < kPlayers && playerFolders[i]; ++i) {
        std::unique_ptr<Controller> controller;
        const ControllerSetup& setup = controllers[i];
        if (replayLoadFile)
            controller = std::make_unique<ControllerReplay>(*replayLoadFile);
        else if (setup.inputSlot)
            controller = std::make_unique<ControllerInput>(recordKind, setup.inputSlot);
        else if (setup.brainFolder && *setup.brainFolder)
            controller = std::make_unique<ControllerBrain>(recordKind, this, setup.brainFolder, setup.brainLevel, i);
        else
            controller = std::make_unique<ControllerNone>(recordKind);
        players[i] = new Player();
        // The player takes ownership of the released controller. The loop stops at the first
        // missing folder, as configure laid out.
        players[i]->setup(stage->startRot[i], this, i, playerFolders[i], controller.release(), stage->startPos[i]);
    }
}

void Engine::releaseSystemScript()
{
    // The script goes first so it no longer refers to the SE group or the sprites it was given.
    // Every pointer is cleared, so a repeated call does nothing more.
    systemScript.reset();
    if (systemSeGroup) {
        if (LSeManager* manager = seManagerOf(system))
            manager->UnloadGroup(systemSeGroup);
        systemSeGroup = nullptr;
    }
    spriteManager.reset();
}

void Engine::restartSystemScript()
{
    // The system script defines the scoretips anew.
    if (scoretips) {
        scoretips->clear();
        scoretips->defines.clear();
    }
    releaseSystemScript();
    // The draw type and both parameter tables are reset before the load, so the script's body and
    // init start from empty definitions.
    drawTypeNormal = 0;
    playerParameterDefines.clear();
    systemParameters.clear();

    spriteManager = std::make_unique<SpriteManager>();
    spriteManager->init(system);
    systemSeGroup = seGroupLoad(system, L"systemCommon", currentSeFolder);
    systemScript = std::make_unique<ScriptContext>(*scripts);
    defineSystemNatives(*systemScript, spriteManager.get(), currentSystemFolder);
    ::Engine* self = this;
    // The engine is passed as both host and owner of the system script's context.
    systemScript->loadInFolder(L"main", currentSystemFolder, self, self);
}

// --- the frame -----------------------------------------------------------------------------------

void Engine::update()
{
    if (systemScript)
        systemScript->step();
    // Without taskLatch nothing moves, and the quiescence fields are left as they are.
    if (!taskLatch) {
        // Nothing moves, but the controllers keep a replay in step.
        for (uint32_t i = 0; i < kPlayers && players[i]; ++i)
            if (players[i]->controller)
                players[i]->controller->refresh();
    } else if (quiescenceOwner != kNoPlayer) {
        updateQuiescence();
    } else if (requestedQuiescenceOwner != kNoPlayer && requestedQuiescenceFrames > 0) {
        startQuiescence();
        updateQuiescence();
    } else {
        requestedQuiescenceOwner = kNoPlayer;
        requestedQuiescenceFrames = 0;
        normalFrame();
    }
    // The replay is finished in the same update that sets quit, after that frame's movement, so
    // the records include it.
    if (quit && replaySaveFile)
        finishReplay();
}

void Engine::normalFrame()
{
    if (stage)
        stage->step();
    for (uint32_t i = 0; i < kPlayers && players[i]; ++i)
        players[i]->step();
    // Clamping runs again after the push, because pushing the players apart can move one of them
    // back outside the box.
    clampMovement();
    if (players[0] && players[1])
        pushApartPlayers(*players[0], *players[1]);
    clampMovement();
    for (uint32_t i = 0; i < kPlayers && players[i]; ++i)
        players[i]->postMove();

    for (uint32_t i = 0; i < kPlayers; ++i) {
        Player* attacker = players[i];
        // Only a player with a current attack and a non-empty attack set is tested, against every
        // other present player. Both directions of a pair are tested when both are attacking.
        if (!attacker || !attacker->currentAttack || attacker->attackSet.count == 0)
            continue;
        for (uint32_t j = 0; j < kPlayers; ++j)
            if (j != i && players[j])
                Player::hitTest(attacker, players[j]);
    }

    if (bullets) {
        // Bullets are updated, then tested against the stage box and each player, and only then
        // cancelled.
        bullets->update();
        if (stage)
            bullets->collideBox(stage->bulletBox);
        for (Player* player : players)
            if (player)
                bullets->collidePlayer(player);
        bullets->cancel();
    }

    stepCamerasAndGuides();
    if (scoretips)
        scoretips->update();
}

void Engine::stepCamerasAndGuides()
{
    // Both loops stop at the first empty slot. The view guides step before the system guide.
    for (uint32_t i = 0; i < kPlayers && cameras[i]; ++i)
        cameras[i]->refresh();
    for (uint32_t l = 0; l < kPlayers && viewGuides[l]; ++l)
        viewGuides[l]->step();
    if (systemGuide)
        systemGuide->step();
}

void Engine::startQuiescence()
{
    quiescenceOwner = requestedQuiescenceOwner;
    quiescenceFrames = requestedQuiescenceFrames;
    // Effects already playing stand still and vanish for the stop.
    if (L3DRenderer* renderer = rendererOf(system))
        renderer->HoldAllEffects(static_cast<uint32_t>(requestedQuiescenceFrames));
}

void Engine::updateQuiescence()
{
    // An owner index outside the player range steps no player, but the countdown still runs and
    // ends the stop.
    Player* owner = quiescenceOwner < kPlayers ? players[quiescenceOwner] : nullptr;
    if (owner)
        owner->step();
    clampMovement();
    if (owner)
        owner->postMove();
    stepCamerasAndGuides();
    // The pre-decrement ends the stop on the frame the count reaches zero; a count that starts at
    // or below one ends it at once.
    if (--quiescenceFrames <= 0) {
        quiescenceOwner = kNoPlayer;
        quiescenceFrames = 0;
    }
    requestedQuiescenceOwner = kNoPlayer;
    requestedQuiescenceFrames = 0;
}

void clampMoveToBox(const MoveCylinder& c, const int32_t box[6], int32_t move[3])
{
    // Sums in 64 bits: a far position or box cannot wrap a comparison.
    for (int a : {0, 2}) {
        int64_t m = move[a];
        const int64_t centre = c.centre[a], r = c.radius;
        // Only a move pointing outward is shortened. Example: maxX 1000, centre 900, radius 50,
        // move +100 gives 1050 > 1000, so the move becomes 50. A cylinder already past the wall is
        // pulled back: centre 980 with move +10 gives -30.
        if (m > 0 && centre + r + m > box[Stage::kMaxX + a])
            m = box[Stage::kMaxX + a] - centre - r;
        if (m < 0 && centre - r + m < box[Stage::kMinX + a])
            m = box[Stage::kMinX + a] + r - centre;
        move[a] = wrapped(m);
    }
    // The vertical axis uses the cylinder's top and bottom offsets from its centre instead of the
    // radius.
    int64_t m = move[1];
    const int64_t top = int64_t(c.centre[1]) + c.top, bottom = int64_t(c.centre[1]) + c.bottom;
    if (m > 0 && top + m > box[Stage::kMaxY])
        m = box[Stage::kMaxY] - top;
    if (m < 0 && bottom + m < box[Stage::kMinY])
        m = box[Stage::kMinY] - bottom;
    move[1] = wrapped(m);
}

void Engine::clampMovement()
{
    if (!stage)
        return;
    for (uint32_t i = 0; i < kPlayers && players[i]; ++i)
        clampMoveToBox(players[i]->cylinder, stage->moveBox, players[i]->appliedMove);
}

bool Engine::pushApart(const int32_t a0[2], const int32_t b0[2], int32_t r0, const int32_t a1[2], const int32_t b1[2],
                       int32_t r1, int32_t p0[2], int32_t p1[2])
{
    // Work is in the x-z plane, scaled by 1/1024. a0 and a1 are start positions, b0 and b1
    // targets; a contact is a centre distance equal to the sum of the radii.
    const float k = 1.0f / 1024.0f;
    const float dx = mul(toFloat(int64_t(a1[0]) - a0[0]), k);
    const float dz = mul(toFloat(int64_t(a1[1]) - a0[1]), k);
    const float reach = mul(toFloat(int64_t(r0) + r1), k);
    const float s = mul(reach, reach);
    const float dd = add(mul(dx, dx), mul(dz, dz));
    // A distance at or below the reach counts as contact at the start, so the start positions
    // become the contact points.
    if (s >= dd) {
        // Already touching at the start.
        p0[0] = a0[0];
        p0[1] = a0[1];
        p1[0] = a1[0];
        p1[1] = a1[1];
    } else {
        const float ex = sub(mul(toFloat(int64_t(b1[0]) - b0[0]), k), dx);
        const float ez = sub(mul(toFloat(int64_t(b1[1]) - b0[1]), k), dz);
        const float a = add(mul(ex, ex), mul(ez, ez));
        // No relative motion, no real root, or a root outside [-0.01, 1] means no contact within
        // this move, and the caller keeps the unchanged moves.
        if (a == 0.0f)
            return false;
        // The contact time solves a t^2 + 2 b t + c = 0 for the relative motion e. b is the half
        // coefficient, so the earlier root is (-b - sqrt(b^2 - a c)) / a.
        const float b = add(mul(ex, dx), mul(ez, dz));
        const float c = sub(dd, s);
        const float disc = sub(mul(b, b), mul(a, c));
        if (disc < 0.0f)
            return false;
        const float t = div(sub(-b, f32(std::sqrt(disc))), a);
        if (t < -0.01f || t > 1.0f)
            return false;
        for (int i = 0; i < 2; ++i) {
            // Each player's contact point lies at fraction t along its own move, rounded half away
            // from zero.
            p0[i] = wrapped(int64_t(a0[i]) + roundHalfAway(mul(toFloat(int64_t(b0[i]) - a0[i]), t)));
            p1[i] = wrapped(int64_t(a1[i]) + roundHalfAway(mul(toFloat(int64_t(b1[i]) - a1[i]), t)));
        }
    }
    // Coincident contact points have no direction to separate along, so they are nudged apart on z
    // instead, which also avoids dividing by a zero length.
    if (p0[0] == p1[0] && p0[1] == p1[1]) {
        p0[1] -= kContactNudge;
        p1[1] += kContactNudge;
        return true;
    }
    const float ux = mul(toFloat(int64_t(p1[0]) - p0[0]), k);
    const float uz = mul(toFloat(int64_t(p1[1]) - p0[1]), k);
    const float length = f32(std::sqrt(add(mul(ux, ux), mul(uz, uz))));
    // The points are moved 0.015 scaled units apart along the line between them. Example: p1
    // straight along +x from p0 gives ux/length 1, and 0.015 * 1024 = 15.36 rounds to 15, so p0.x
    // loses 15 and p1.x gains 15.
    const int32_t nx = roundHalfAway(mul(mul(div(ux, length), 0.015f), 1024.0f));
    const int32_t nz = roundHalfAway(mul(mul(div(uz, length), 0.015f), 1024.0f));
    p0[0] -= nx;
    p0[1] -= nz;
    p1[0] += nx;
    p1[1] += nz;
    return true;
}

void Engine::pushApartPlayers(Player& first, Player& second)
{
    Player* pair[2] = {&first, &second};
    int32_t target[2][3];
    int64_t top[2], bottom[2];
    for (int j = 0; j < 2; ++j) {
        for (int a = 0; a < 3; ++a)
            target[j][a] = wrapped(int64_t(pair[j]->position[a]) + pair[j]->appliedMove[a]);
        top[j] = int64_t(target[j][1]) + pair[j]->cylinder.top;
        bottom[j] = int64_t(target[j][1]) + pair[j]->cylinder.bottom;
    }
    // The push applies only when the height spans at the targets strictly overlap; touching at one
    // height does not count.
    if (!(top[0] > bottom[1] && top[1] > bottom[0]))
        return;
    const int32_t a0[2] = {first.position[0], first.position[2]};
    const int32_t a1[2] = {second.position[0], second.position[2]};
    const int32_t b0[2] = {target[0][0], target[0][2]};
    const int32_t b1[2] = {target[1][0], target[1][2]};
    int32_t p0[2], p1[2];
    if (!pushApart(a0, b0, first.cylinder.radius, a1, b1, second.cylinder.radius, p0, p1))
        return;
    // Halving by an arithmetic shift: towards minus infinity.
    const int32_t axes[2] = {0, 2};
    for (int i = 0; i < 2; ++i) {
        const int a = axes[i];
        // Each player ends at its contact point plus half of what the other still wanted to move.
        // Example: p0 = 1000, p1 = 2000, b1 = 1799 gives a leftover of -201, halved to -101, so
        // the first player ends at 899.
        const int64_t to0 = int64_t(p0[i]) + ((int64_t(b1[i]) - p1[i]) >> 1);
        const int64_t to1 = int64_t(p1[i]) + ((int64_t(b0[i]) - p0[i]) >> 1);
        first.appliedMove[a] = wrapped(to0 - first.position[a]);
        second.appliedMove[a] = wrapped(to1 - second.position[a]);
    }
}

void Engine::notifyObjectRemoved(uintptr_t id)
{
    // Each present player is given the id to drop any reference it keeps to that object.
    for (Player* player : players)
        if (player)
            player->onObjectRemoved(id);
}

// --- drawing -------------------------------------------------------------------------------------

void Engine::draw()
{
    L3DRenderer* renderer = rendererOf(system);
    // A failed BeginScene draws nothing, including guides, and ends no scene.
    if (!renderer || !renderer->BeginScene())
        return;
    // A single view, or two views under the normal draw type, draws view 0 full width. viewCount 0
    // draws no 3D view, yet the guides and system sprites below are still drawn.
    if (viewCount == 1 || (viewCount == 2 && drawTypeNormal)) {
        drawView(Camera::kKindFull, 0);
    } else if (viewCount == 2) {
        renderer->SetHalfView(0);
        drawView(Camera::kKindHalf, 0);
        renderer->SetHalfView(1);
        drawView(Camera::kKindHalf, 1);
        renderer->EndHalfViews();
    }
    // The system guide and the system script's sprites go after every view, over the whole screen.
    if (systemGuide)
        systemGuide->draw();
    if (spriteManager)
        spriteManager->draw();
    renderer->EndScene();
}

void Engine::drawView(int32_t kind, uint32_t view)
{
    L3DRenderer* renderer = rendererOf(system);
    if (!renderer || view >= kPlayers)
        return;
    const uint32_t target = viewTargets[view];
    // The view's camera is chosen by the player it shows. A view with no target keeps whatever
    // view and projection were set before.
    if (target < kPlayers && cameras[target]) {
        LMat viewMatrix, projection;
        cameras[target]->getMatrices(kind, viewMatrix, projection);
        renderer->SetViewProjection(viewMatrix, projection);
    }
    const bool stopped = quiescenceOwner != kNoPlayer;
    // During quiescence the target is cleared black and the stage and its fog are skipped, while
    // players, bullets and scoretips still draw.
    if (stopped)
        renderer->ClearTargetBlack();
    if (stage) {
        for (uint32_t i = 0; i < kPlayers && players[i]; ++i) {
            players[i]->draw(stage->lightPos, stage->lightColor, stage->ambientColor);
            stage->drawShadow(*renderer, players[i]->position);
        }
        if (bullets)
            bullets->draw(stage->lightPos, stage->lightColor, stage->ambientColor);
        if (scoretips)
            scoretips->draw(stage->lightPos, stage->lightColor, stage->ambientColor);
        if (!stopped) {
            stage->applyFog(*renderer);
            stage->draw(*renderer);
            // Fog is turned off once the stage has drawn, so effects, the ZSD pass and the view
            // guide draw unfogged.
            renderer->fogEnabled = 0;
        }
    }
    if (L3DEffectManager* effects = effectsOf(system))
        effects->Draw();
    renderer->DrawZSD();
    if (viewGuides[view])
        viewGuides[view]->draw();
}

// --- replay saving -----------------------------------------------------------------------------------

void Engine::finishReplay()
{
    File* file = replaySaveFile.get();
    // Records are written in player order, after the version and seed header.
    for (uint32_t i = 0; i < kPlayers && players[i]; ++i)
        if (players[i]->controller)
            players[i]->controller->writeRecord(*file);
    // A failed flush is reported, but the file is still closed and renamed.
    if (zurFileFlush(file->handle()) < 0)
        reportFileFailure("File::flush");
    file->close();
    replaySaveFile.reset();
    // A target that another program holds open (a second copy of the game
    // renaming its own replay over it, a viewer reading it) refuses for a
    // moment: the platform tries again for about a second before giving up.
    if (zurFileReplace(replayTemp_.c_str(), replayTarget_.c_str()) < 0) {
        // When the rename fails the temporary file is removed and the earlier target is left as it
        // was.
        zurFileRemove(replayTemp_.c_str());
        replayTemp_.clear();
        reportFileFailure("File::replace");
        return;
    }
    replayTemp_.clear();
}

void Engine::abandonReplay()
{
    // After finishReplay has reset the file this does nothing, so the destructor never removes a
    // finished replay.
    if (!replaySaveFile)
        return;
    replaySaveFile->close();
    replaySaveFile.reset();
    zurFileRemove(replayTemp_.c_str());
    replayTemp_.clear();
}

// --- group lists and tables -----------------------------------------------------------------------

void Engine::composeSeList(wchar_t* buffer, uint32_t capacity, const Engine* engine, const wchar_t* stageFolder,
                           const wchar_t* playerFolder, bool withStage)
{
    // With zero capacity nothing is written, not even the closing NUL.
    if (capacity == 0)
        return;
    // Entry paths are the SE folder plus fixed words and the last components of the stage and
    // player folders. Example: player "chars/ken/" contributes "ken" to the "player", "Common",
    // "Voice" entries; the voice entry alone has type 2.
    const wchar_t* se = engine && engine->currentSeFolder ? engine->currentSeFolder : L"";
    wchar_t stage[kNameCapacity];
    wchar_t player[kNameCapacity];
    lastComponent(stage, stageFolder);
    lastComponent(player, playerFolder);

    uint32_t used = 0;
    const wchar_t* systemCommon[] = {se, L"systemCommon", nullptr};
    appendEntry(buffer, capacity, used, systemCommon, 1);
    const wchar_t* systemStage[] = {se, L"system", stage, nullptr};
    appendEntry(buffer, capacity, used, systemStage, 1);
    if (playerFolder) {
        const wchar_t* common[] = {se, L"player", player, L"Common", nullptr};
        appendEntry(buffer, capacity, used, common, 1);
        const wchar_t* ownStage[] = {se, L"player", player, stage, nullptr};
        appendEntry(buffer, capacity, used, ownStage, 1);
        const wchar_t* voice[] = {se, L"player", player, L"Voice", nullptr};
        appendEntry(buffer, capacity, used, voice, 2);
    }
    if (withStage) {
        const wchar_t* stageEntry[] = {se, L"stage", stage, nullptr};
        appendEntry(buffer, capacity, used, stageEntry, 1);
    }
    buffer[used] = L'\0';
}

void Engine::setSystemParameterCount(int32_t n)
{
    growParameters(systemParameters, n);
}

void Engine::defineSystemParameter(uint32_t index, int32_t min, int32_t max, int32_t flag)
{
    // An index at or past the current count is ignored; setSystemParameterCount must run first.
    if (index < systemParameters.size())
        systemParameters[index].define(min, max, flag);
}

void Engine::setPlayerParameterDefineCount(int32_t n)
{
    growParameterDefines(playerParameterDefines, n);
}

void defineQuiescenceNatives(ScriptContext& context)
{
    // Both natives act only in contexts loaded with an engine host and a player owner; elsewhere
    // the request does nothing and the query returns false.
    context.getRootTable()
        .bindNative(L"systemRequestQuiescenceMode", &systemRequestQuiescenceMode)
        .bindNative(L"systemIsQuiesceneceOwner", &systemIsQuiesceneceOwner);
}

}  // namespace kw
