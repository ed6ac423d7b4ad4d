// The platform's own Direct3D 9 device on the main window. The game makes
// its device through the 3D library instead (its window description sets
// ZUR_WINDOW_NO_VIDEO), so this layer is kept small: a device made from a
// video setting with its description in the log, and the (empty) pools of
// resource records that start and stop with the Windows layer.
#pragma once

#include <cstdint>

struct ZurVideoSetting;
struct IDirect3DDevice9;

struct ZurMswVideo;

// Called by zurMswInit and zurMswExit.
void _zurMswVideoInit();
void _zurMswVideoExit();
bool _zurMswVideoStarted();

// Null after a warning tagged "zurMswVideoCreate" when the setting is not
// valid, Direct3D 9 is missing or any step of making the device fails.
ZurMswVideo* zurMswVideoCreate(void* window, const ZurVideoSetting* setting);
void zurMswVideoDestroy(ZurMswVideo* video);
IDirect3DDevice9* zurMswVideoDevice(ZurMswVideo* video);
