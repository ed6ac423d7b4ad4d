/*
 * Gives scripts access to the System shared by all engines: the integer and string parameters, the
 * net sync state, the game version and the choice of the next engine to run. Each native finds the
 * System through the calling context's host engine; without a host it does nothing and returns a
 * zero or empty result. The prepare natives build a scene engine from a folder, or a fight engine
 * from a prepare table read by readPrepareTable, and nameNextEngine installs it as the System's
 * next engine, deleting one that was named earlier but never started.
 */
#include "fight/GlobalNatives.h"

#include "app/Config.h"
#include "app/Engine.h"
#include "app/Net.h"
#include "app/ScriptBind.h"
#include "app/ScriptContext.h"
#include "app/System.h"
#include "fight/KwEngine.h"
#include "fight/SimpleEngine.h"
#include "fight/SystemNatives.h"

namespace {

// The System of the engine whose script calls; every context that has these
// natives is hosted by an engine.
System* systemOf(HSQUIRRELVM vm)
{
    ScriptContext* context = ScriptContext::fromVm(vm);
    if (!context || !context->foreign().host)
        return nullptr;
    return static_cast<Engine*>(context->foreign().host)->system;
}

uint32_t atLeastZero(int32_t n)
{
    // Negative counts become 0, so a script asking for -5 parameters sets the count to 0.
    return n < 0 ? 0u : static_cast<uint32_t>(n);
}

int32_t globalGetIntegerParameterCount(HSQUIRRELVM vm)
{
    System* system = systemOf(vm);
    return system ? static_cast<int32_t>(system->integerCount()) : 0;
}

// The most global parameters the scripts may ask for; they are kept in the
// parameter file between runs.
constexpr uint32_t kMaxIntegerParameters = 65536;
constexpr uint32_t kMaxStringParameters = 4096;

void globalSetIntegerParameterCount(HSQUIRRELVM vm, int32_t n)
{
    // The clamped count is checked against the limit by scriptCheckCount before the System
    // changes; when the check fails nothing is set.
    if (!scriptCheckCount(static_cast<int32_t>(atLeastZero(n)), kMaxIntegerParameters, L"integer parameter count"))
        return;
    if (System* system = systemOf(vm))
        system->setIntegerParameterCount(atLeastZero(n));
}

// The integer parameter of a checked index, or null after the report.
int32_t* integerAt(HSQUIRRELVM vm, int32_t index)
{
    System* system = systemOf(vm);
    // Shared by the value, flag-set and flag-clear natives, so all of them check the index against
    // the current count on every call.
    if (!system || !scriptCheckIndex(index, system->integerCount(), L"integer parameter"))
        return nullptr;
    return &system->integers[index];
}

int32_t globalGetIntegerParameterValue(HSQUIRRELVM vm, int32_t index)
{
    int32_t* p = integerAt(vm, index);
    return p ? *p : 0;
}

void globalSetIntegerParameterValue(HSQUIRRELVM vm, int32_t index, int32_t value)
{
    if (int32_t* p = integerAt(vm, index))
        *p = value;
}

void globalSetIntegerParameterFlag(HSQUIRRELVM vm, int32_t index, int32_t mask)
{
    // Example: value 5 with mask 2 becomes 7; unsetting mask 2 then gives 5.
    if (int32_t* p = integerAt(vm, index))
        *p |= mask;
}

void globalUnsetIntegerParameterFlag(HSQUIRRELVM vm, int32_t index, int32_t mask)
{
    if (int32_t* p = integerAt(vm, index))
        *p &= ~mask;
}

void globalSetStringParameterCount(HSQUIRRELVM vm, int32_t n)
{
    if (!scriptCheckCount(static_cast<int32_t>(atLeastZero(n)), kMaxStringParameters, L"string parameter count"))
        return;
    if (System* system = systemOf(vm))
        system->setStringParameterCount(atLeastZero(n));
}

const wchar_t* globalGetStringParameterValue(HSQUIRRELVM vm, int32_t index)
{
    System* system = systemOf(vm);
    // A bad index returns an empty string after the report.
    if (!system || !scriptCheckIndex(index, system->stringCount(), L"string parameter"))
        return L"";
    return system->stringParameter(static_cast<uint32_t>(index));
}

void globalSetStringParameterValue(HSQUIRRELVM vm, int32_t index, const wchar_t* text)
{
    System* system = systemOf(vm);
    if (!system || !scriptCheckIndex(index, system->stringCount(), L"string parameter"))
        return;
    system->setStringParameter(static_cast<uint32_t>(index), text);
}

bool globalIsNetSync(HSQUIRRELVM vm)
{
    System* system = systemOf(vm);
    // Net sync means the System holds a net object; without one the sync id below is -1.
    return system && system->net;
}

int32_t globalGetNetSyncId(HSQUIRRELVM vm)
{
    System* system = systemOf(vm);
    return system && system->net ? system->net->getSyncId() : -1;
}

int32_t globalGetGameVersion(HSQUIRRELVM vm)
{
    System* system = systemOf(vm);
    return system && system->config ? static_cast<int32_t>(system->config->gameVersion) : 0;
}

void globalPrepareNextSimpleEngine(HSQUIRRELVM vm, ScriptObject table)
{
    System* system = systemOf(vm);
    if (!system)
        return;
    // A table without "dir" prepares the scene engine of the empty folder name.
    prepareNextSimpleEngine(system, table.has(L"dir") ? table.getString(L"dir") : L"");
}

void globalPrepareNextKwEngine(HSQUIRRELVM vm, ScriptObject table)
{
    System* system = systemOf(vm);
    if (!system)
        return;
    kw::PrepareRecord record;
    // The whole record is filled from the table before the fight engine is configured from it.
    readPrepareTable(table, system, record);
    prepareNextKwEngine(system, record);
}

// Elements read from one of the prepare arrays: at most the records' two.
int32_t elementsOf(const ScriptObject& array)
{
    int32_t n = array.size();
    // Example: a three-element array yields 2, so extra players, controllers or targets are
    // ignored; a negative size yields 0.
    return n < 0 ? 0 : (n > 2 ? 2 : n);
}

// The System's next engine becomes `engine`; one named earlier in the run
// was never started and goes.
void nameNextEngine(System* system, Engine* engine)
{
    Engine* previous = system->nextEngine;
    system->nextEngine = engine;
    // An earlier engine is deleted only when it differs from the new one and is not the running
    // one, so naming twice before a switch frees the first.
    if (previous && previous != engine && previous != system->currentEngine)
        delete previous;
}

}  // namespace

void defineGlobalNatives(const ScriptObject& root)
{
    root.bindNative(L"globalGetIntegerParameterCount", &globalGetIntegerParameterCount)
        .bindNative(L"globalSetIntegerParameterCount", &globalSetIntegerParameterCount)
        .bindNative(L"globalGetIntegerParameterValue", &globalGetIntegerParameterValue)
        .bindNative(L"globalSetIntegerParameterValue", &globalSetIntegerParameterValue)
        .bindNative(L"globalSetIntegerParameterFlag", &globalSetIntegerParameterFlag)
        .bindNative(L"globalUnsetIntegerParameterFlag", &globalUnsetIntegerParameterFlag)
        .bindNative(L"globalSetStringParameterCount", &globalSetStringParameterCount)
        .bindNative(L"globalGetStringParameterValue", &globalGetStringParameterValue)
        .bindNative(L"globalSetStringParameterValue", &globalSetStringParameterValue)
        .bindNative(L"globalIsNetSync", &globalIsNetSync)
        .bindNative(L"globalGetNetSyncId", &globalGetNetSyncId)
        .bindNative(L"globalGetGameVersion", &globalGetGameVersion)
        .bindNative(L"globalPrepareNextSimpleEngine", &globalPrepareNextSimpleEngine)
        .bindNative(L"globalPrepareNextKwEngine", &globalPrepareNextKwEngine);
}

void readPrepareTable(const ScriptObject& table, System* system, kw::PrepareRecord& record)
{
    // Resetting first means keys absent from the table leave the record's defaults, including
    // every controller setup.
    record = kw::PrepareRecord();
    record.systemFolder = table.getString(L"system");
    record.seFolder = table.getString(L"se");
    record.stageFolder = table.getString(L"stage");
    if (table.has(L"players")) {
        ScriptObject players = table.get(L"players");
        int32_t n = elementsOf(players);
        for (int32_t i = 0; i < n; ++i)
            record.playerFolders[i] = players.getStringAt(i);
    }
    if (table.has(L"controllers")) {
        ScriptObject controllers = table.get(L"controllers");
        int32_t n = elementsOf(controllers);
        for (int32_t i = 0; i < n; ++i) {
            ScriptObject entry = controllers.getRequiredAt(i);
            kw::ControllerSetup& setup = record.controllers[i];
            // A slot is taken only when the entry asks for the device and the System's slot i
            // holds a tracker; the setup keeps the slot's address, so a later change of tracker in
            // that slot is seen.
            if (entry.getBool(L"device") && system->slots[i])
                setup.inputSlot = &system->slots[i];
            if (entry.has(L"brain"))
                setup.brainFolder = entry.getString(L"brain");
            // The level is read whether or not the entry names a brain.
            setup.brainLevel = entry.getInt(L"brainLevel");
        }
    }
    if (table.has(L"drawTargets")) {
        ScriptObject targets = table.get(L"drawTargets");
        int32_t n = elementsOf(targets);
        for (int32_t i = 0; i < n; ++i)
            record.drawTargets[i] = targets.getBoolAt(i);
    }
    // These fields come from keys named differently from the fields: inputHistorySave,
    // inputHistoryReplay, drawSave and drawSaveSpan.
    record.replaySave = table.getString(L"inputHistorySave");
    record.replayLoad = table.getString(L"inputHistoryReplay");
    record.screenshotPrefix = table.getString(L"drawSave");
    record.screenshotSpan = table.getInt(L"drawSaveSpan");
}

void prepareNextSimpleEngine(System* system, const wchar_t* folder)
{
    simple::Engine* engine = new simple::Engine();
    // Attached first, as in the first scene, then the folder is interned through the engine's
    // script list.
    Engine::attach(system, engine);
    engine->folder = engine->scripts->internFolder(folder ? folder : L"");
    nameNextEngine(system, engine);
}

void prepareNextKwEngine(System* system, const kw::PrepareRecord& record)
{
    kw::Engine* engine = new kw::Engine();
    // The engine is named next only after configure returns with it built from the record.
    kw::Engine::configure(system, engine, record);
    nameNextEngine(system, engine);
}
