// The natives every script gets: sysError, sysRun, sysGetDebugTime and the
// mathematical helpers, which work in single precision and in degrees.
#pragma once

#include "app/ScriptObject.h"

// Registers them into the root table in their fixed order. sysRun runs
// another script file in the calling context and returns null on a machine
// without one.
void scriptBindStandardNatives(const ScriptObject& root);
