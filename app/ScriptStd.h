// The natives every script gets: sysError, sysRun, sysGetDebugTime and the
// mathematical helpers, which work in single precision and in degrees.
#pragma once

#include <cstdint>

#include "app/ScriptObject.h"

// Registers them into the root table in their fixed order. sysRun runs
// another script file in the calling context and returns null on a machine
// without one.
void scriptBindStandardNatives(const ScriptObject& root);

// A count or size a script asks for, outside [low, high]: the script error
// "[] Script Error: <what> out of range(<n>)"; false after the report. The
// bounds keep an absurd request from exhausting memory.
bool scriptCheckRange(int32_t n, int32_t low, int32_t high, const wchar_t* what);
