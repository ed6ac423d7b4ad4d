// The controller setting window (one device: the keyboard or a pad) and the
// button capture window it opens for each single choice. Both are modal over
// their owner, run their own message loop and use the setup window class.
// All edits go to a working copy of the input setting that "OK" copies back.
// Main thread only.
#pragma once

#include <cstdint>

#include "platform/zurConfig.h"

// Device index of the keyboard; 0 to 3 are the pads.
constexpr uint32_t ZUR_MSW_KEYBOARD_DEVICE = 4;
// Capture target of the controller choice; 0 to 15 are the button rows.
constexpr uint32_t ZUR_MSW_CAPTURE_CONTROLLER = 16;
// The capture window's device watch.
constexpr uintptr_t ZUR_MSW_CAPTURE_TIMER = 12345;
constexpr uint32_t ZUR_MSW_CAPTURE_PERIOD = 100;  // milliseconds

struct ZurMswControllerSetup {
    ZurMswConfigState* state;
    uint32_t device;       // 0 to 3 a pad, ZUR_MSW_KEYBOARD_DEVICE
    ZurInputSetting work;  // the working copy
    uint32_t layout;       // the layout shown
    uint32_t required;     // its buttons with the optional bit clear
    HWND__* window;
    HWND__* ok;
    HWND__* cancel;
    HWND__* layoutLabel;  // layout label and list: only with two layouts or more
    HWND__* layoutList;
    HWND__* deviceLabel;
    HWND__* deviceName;    // pads only
    HWND__* deviceButton;  // pads only
    HWND__* buttonsLabel;
    HWND__* rowButton[16];
    HWND__* rowText[16];
};

struct ZurMswButtonSetup {
    ZurMswControllerSetup* setup;
    uint32_t target;  // a button row, or ZUR_MSW_CAPTURE_CONTROLLER
    uint32_t key;     // keyboard rows
    uint32_t code;    // pad rows
    uint32_t flags;
    uint8_t keyState[256];
    uint8_t padState[80];
    ZurMswPadDevice* chosen;  // the controller choice
    ZurMswPadDevice* padDevice;  // the pad row's controller, taken over while the window lives
    bool holding;                // devices taken over and the timer running
    HWND__* window;
    HWND__* prompt;
    HWND__* label;
    HWND__* current;
    HWND__* decline;  // optional pad rows and the controller choice
    HWND__* ok;
    HWND__* cancel;
};

// Runs the controller setting window for `device` over the setup window;
// nothing happens when it cannot be created or the device is not offered.
void _zurMswControllerSetupRun(uint32_t device, ZurMswConfigState* state);
intptr_t _zurMswControllerSetupProc(HWND__* window, uint32_t message, uintptr_t wParam, intptr_t lParam, void* setup);
// Clamps the layout to the description's; a new layout resets the device's
// part of the working copy (a pad is turned off). Shows the layout's rows
// when the window exists.
void _zurMswControllerSetLayout(uint32_t layout, ZurMswControllerSetup* setup, bool forced);
void _zurMswControllerRefresh(ZurMswControllerSetup* setup);

// Runs the capture window for a button row or the controller choice.
void _zurMswButtonSetupRun(ZurMswControllerSetup* setup, uint32_t target);
intptr_t _zurMswButtonSetupProc(HWND__* window, uint32_t message, uintptr_t wParam, intptr_t lParam, void* capture);
void _zurMswCaptureRefresh(ZurMswButtonSetup* capture);
// One watch of the devices (the timer's work): true when something was taken.
bool _zurMswCaptureTick(ZurMswButtonSetup* capture);
// What "OK" writes into the working copy.
void _zurMswCaptureConfirm(ZurMswButtonSetup* capture);

// Fills the pad's unassigned buttons of the layout shown from the
// controller's elements (four passes, see the source).
void _zurMswControllerAssign(ZurMswControllerSetup* setup, const ZurMswPadDevice* pad);
// Moves codes of optional rows into empty required rows, last to last,
// leaving row `excluded` alone (ZUR_MSW_CAPTURE_CONTROLLER or more: none).
// Flag words stay where they are.
void _zurMswControllerCompact(ZurMswControllerSetup* setup, uint32_t excluded);
