// Start and stop of the Windows-bound half of the platform layer, after the
// core (zurInit): the per-user folders, the logger and its settings, the
// system timer resolution, Direct3D 9 and DirectInput 8, and the window
// classes. Main thread only.
#pragma once

// Returns at once when already started. A per-user folder that cannot be
// made reports "Error: Can't initialized." as an error.
void zurMswInit();
// Returns at once when not started; also registered for process exit, so a
// stop the application already made is not repeated.
void zurMswExit();
bool zurMswStarted();
