// The natives that the scene script and the fighting engine's system script
// share: the System's integer and string parameters (kept across engines and
// in the parameter file), the network flags, the game version, and the two
// natives that name the next engine. Main thread only.
#pragma once

#include "app/ScriptObject.h"

class System;

namespace kw {
struct PrepareRecord;
}

// The fourteen global natives, into the root table of one context.
void defineGlobalNatives(const ScriptObject& root);

// Reads a fighting engine's prepare table: only the first two elements of
// "players", "controllers" and "drawTargets"; a controller's device slot
// only when the System's slot holds a device. Texts stay the machine's.
void readPrepareTable(const ScriptObject& table, System* system, kw::PrepareRecord& record);
// Names the next engine; one named earlier in the same run is deleted.
void prepareNextSimpleEngine(System* system, const wchar_t* folder);
void prepareNextKwEngine(System* system, const kw::PrepareRecord& record);
