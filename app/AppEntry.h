#pragma once
// The work of the Windows entry point, for the WinMain of each program:
// prepares the process, runs the program's main with the application object
// set up, and tears the base library down again.
#include <windows.h>

// Locale, out-of-memory behaviour and the shared tables (sine, square root,
// YCbCr), then the Susie image plug-ins. Always true.
bool DInit();

// The process exit code: programMain's result, or 0 when the application object
// cannot be set up (programMain does not run then).
int appEntry(HINSTANCE instance, LPSTR commandLine, int show, int (*programMain)());
