// The natives every script gets: sysError, sysGetDebugTime and the
// mathematical helpers, which work in single precision and in degrees.
#pragma once

#include "app/script_object.h"

// Registers them into the root table in their fixed order. sysRun, which runs
// another script file in the calling context, belongs to the context layer.
void scriptBindStandardNatives(const ScriptObject& root);
