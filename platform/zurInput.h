// Keyboard and pad input objects over DirectInput 8: up to 16 buttons each,
// valued 0 to 1, so keys, pad buttons, hats and stick directions read alike.
// A device that is lost or not in the foreground reads all released until it
// can be acquired again. Main thread only.
#pragma once

#include <cstdint>

struct IDirectInputDevice8W;
struct ZurInputSetting;
struct ZurMswInput;

// Null (reported as information) when the device cannot be made; null
// without a report when there is no DirectInput, no window or no setting, or
// the pad is not enabled.
ZurMswInput* zurMswKeyboardCreate(const ZurInputSetting* setting, void* window);
ZurMswInput* zurMswPadCreate(void* window, const ZurInputSetting* setting, uint32_t pad);
void zurMswInputDestroy(ZurMswInput* input);
// One device read per call; a failed read leaves every value at 0.
void zurMswInputUpdate(ZurMswInput* input);
uint32_t zurMswInputGetButtonCount(ZurMswInput* input);
// Bit 0 set: analog. Always 0 for the keyboard. n is 0 to 15, unchecked.
uint32_t zurMswInputGetButtonFlag(ZurMswInput* input, uint32_t n);
float zurMswInputGetValue(ZurMswInput* input, uint32_t n);
// The layout index the object was configured with.
uint32_t zurMswInputGetLayout(ZurMswInput* input);

// Devices on zurMswDirectInput, bound to `window`. The keyboard is shared
// with other programs; a pad is held exclusively. Null on any failure.
IDirectInputDevice8W* _zurMswCreateKeyboard(void* window);
IDirectInputDevice8W* _zurMswCreatePad(const uint32_t instance[4], void* window);
// Acquire, poll and read the whole state; any non-negative result passes.
bool _zurMswReadDevice(IDirectInputDevice8W* device, void* buffer, uint32_t size);
// Whether a hat value (hundredths of a degree clockwise from up; 0xFFFF in
// the low 16 bits is centred) lies in direction d's sector: 0 up, 1 down,
// 2 left, 3 right. Each sector is 13500 wide, bounds included.
bool _zurMswHatPressed(uint32_t value, uint32_t direction);
