// Button tracker: turns per-frame button values (0 to 1) into events with
// hysteresis (pressed at 0.5, released below 0.4) and two gestures counted in
// frames, the double press and the quick full press.
#pragma once

#include <cstdint>

// What an input device offers; the tracker keeps a copy.
struct ZurInputSource {
    void* context;
    void (*update)(void* context);
    uint32_t (*count)(void* context);
    uint32_t (*flags)(void* context, uint32_t button);  // bit 0: analog
    float (*value)(void* context, uint32_t button);
};

enum ZurButtonState : uint32_t {
    ZUR_BUTTON_PRESSED = 1,    // pressed in this update
    ZUR_BUTTON_RELEASED = 2,   // released in this update
    ZUR_BUTTON_HELD = 4,
    ZUR_BUTTON_DOUBLE = 8,     // within the double-press window of the last press
    ZUR_BUTTON_QUICK = 0x10,   // from below 0.01 to 0.99 in fewer than the limit's frames
};

struct ZurButtonTracker {
    ZurInputSource source;
    uint32_t doubleWindow;  // frames; 0 switches the gesture off
    uint32_t quickLimit;    // frames; 0 switches the gesture off
    uint32_t count;
    float* values;
    uint32_t* states;
    uint32_t* sincePress;
    uint32_t* wayUp;
};

// The button count is asked once, here. The owner frees the tracker with
// zurButtonTrackerDestroy.
ZurButtonTracker* zurButtonTrackerCreate(const ZurInputSource* source, uint32_t doubleWindow, uint32_t quickLimit);
void zurButtonTrackerUpdate(ZurButtonTracker* tracker);
void zurButtonTrackerDestroy(ZurButtonTracker* tracker);
