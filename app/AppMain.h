// The top of the game: start-up of every layer in a fixed order, the engine
// loop from the first engine on, and teardown. Main thread only.
#pragma once

#include <cstdint>

class Config;
class Engine;
class System;

// Makes the game's first engine, attached to the system (Engine::attach) and
// ready to run; the engine loop takes it over.
using AppFirstEngine = Engine* (*)(System* system);

// The process exit code: 0 when the last engine ended without a successor,
// 1 when start-up was declined or the game ended through a failure.
int AppMain(AppFirstEngine firstEngine);

// False only when the configuration declines to start; every other failure
// is a fatal report (LExceptGame).
bool appInit();
// Never throws; each step is guarded so the later ones still run.
void appTerm();
// The fatal hook of the running game: an error report throws LExceptGame.
int appErrorHook(int kind);
// Mounts "<name>.dat", then "<name>0.dat", "<name>1.dat"... while they
// exist; false when the first is missing. A file that does not mount is fatal.
bool _loadResource(const wchar_t* name);
// Mounts "res", then "resL" for a usable adapter at a width of 1024 or
// more, else "resS", whose presence doubles the resource scale. The names
// are taken in `folder` ("" for the program folder).
void appLoadResourceSets(Config& config, const wchar_t* folder);
// Runs "sys/base" with its one native setAppDir.
void loadBaseScript();

// The environment variable that makes a run headless: message boxes of the
// platform and of the 3D library go to the log only.
constexpr const wchar_t* kHeadlessVariable = L"QUORVANE_HEADLESS";
// Applies the switch when the variable is set to anything but "0".
void appApplyHeadlessSwitch();

// The pack registered with the empty name; every pack request names it.
extern uint32_t g_defaultPack;
// The start-up configuration between start-up and teardown; null outside.
extern Config* g_config;
