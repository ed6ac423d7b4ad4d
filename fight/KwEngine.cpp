#include "fight/KwEngine.h"

#include <ctime>
#include <cwchar>

#include "app/ScriptContext.h"
#include "app/SpriteManager.h"
#include "app/System.h"
#include "fight/ModelHolder.h"
#include "fight/Net.h"
#include "fight/SystemNatives.h"
#include "graphics3d/L3DRenderer.h"

namespace kw {

namespace {

// Names taken out of folders are cut to this many characters with the NUL.
constexpr size_t kNameCapacity = 128;

LSeManager* seManagerOf(System* system)
{
    if (!system || system->renderer.IsEmpty())
        return nullptr;
    return system->renderer->seManager.get();
}

// The last component of a folder: one trailing '/' removed, then
// everything up to and including the last remaining '/'.
void lastComponent(wchar_t* out, const wchar_t* folder)
{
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
    if (count > kNameCapacity - 1)
        count = kNameCapacity - 1;
    std::wmemcpy(out, folder + start, count);
    out[count] = L'\0';
}

// Appends one entry when it fits whole with room left for the closing NUL.
void appendEntry(wchar_t* buffer, uint32_t capacity, uint32_t& used, const wchar_t* const* parts, uint16_t type)
{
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
    return text ? list->internFolder(text) : nullptr;
}

const wchar_t* internNonEmptyName(ScriptContextList* list, const wchar_t* text)
{
    return text && *text ? list->internName(text) : nullptr;
}

}  // namespace

Engine::Engine() = default;

Engine::~Engine()
{
    playerParameterDefines.clear();
    systemParameters.clear();
    releaseSystemScript();
}

void Engine::configure(System* system, Engine* engine, const PrepareRecord& record)
{
    ::Engine::attach(system, engine);
    ScriptContextList* list = engine->scripts;
    engine->systemFolder = list->internFolder(record.systemFolder ? record.systemFolder : L"");
    engine->seFolder = list->internFolder(record.seFolder ? record.seFolder : L"");
    engine->stageFolder = list->internFolder(record.stageFolder ? record.stageFolder : L"");
    // Players exist up to the first missing folder; a later one is dropped,
    // and so is the view of a player that will not exist.
    bool present = true;
    for (uint32_t i = 0; i < kPlayers; ++i) {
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
    if (record.screenshotPrefix && *record.screenshotPrefix) {
        engine->screenshotFolder = list->internFolder(record.screenshotPrefix);
        engine->screenshotFrames = record.screenshotSpan;
    } else {
        engine->screenshotFolder = nullptr;
        engine->screenshotFrames = 0;
    }
}

void Engine::setupResources()
{
    setFps(60);
    uint32_t seed = system && system->net ? system->net->exchangeSeed() : static_cast<uint32_t>(std::time(nullptr));
    setRandomSeed(seed);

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

    restartSystemScript();

    // Views: each player with a draw target, in player order.
    viewTargets[0] = viewTargets[1] = kNoView;
    uint32_t n = 0;
    for (uint32_t i = 0; i < kPlayers; ++i)
        if (drawTargets[i])
            viewTargets[n++] = i;
    viewCount = n;
}

void Engine::update()
{
    if (systemScript)
        systemScript->step();
}

void Engine::releaseSystemScript()
{
    delete systemScript;
    systemScript = nullptr;
    if (systemSeGroup) {
        if (LSeManager* manager = seManagerOf(system))
            manager->UnloadGroup(systemSeGroup);
        systemSeGroup = nullptr;
    }
    if (spriteManager) {
        spriteManager->release();
        delete spriteManager;
        spriteManager = nullptr;
    }
}

void Engine::restartSystemScript()
{
    releaseSystemScript();
    drawTypeNormal = 0;
    playerParameterDefines.clear();
    systemParameters.clear();

    spriteManager = new SpriteManager();
    spriteManager->init(system);
    systemSeGroup = seGroupLoad(system, L"systemCommon", currentSeFolder);
    systemScript = new ScriptContext(*scripts);
    defineSystemNatives(*systemScript, spriteManager, currentSystemFolder);
    ::Engine* self = this;
    systemScript->loadInFolder(L"main", currentSystemFolder, self, self);
}

void Engine::composeSeList(wchar_t* buffer, uint32_t capacity, const Engine* engine, const wchar_t* stageFolder,
                           const wchar_t* playerFolder, bool withStage)
{
    if (capacity == 0)
        return;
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
    if (index < systemParameters.size())
        systemParameters[index].define(min, max, flag);
}

void Engine::setPlayerParameterDefineCount(int32_t n)
{
    growParameterDefines(playerParameterDefines, n);
}

}  // namespace kw
