// Frame pacing and the millisecond timer. The controller keeps a fixed rate in
// 16.16 fixed-point milliseconds and decides per frame whether drawing is
// skipped; times are compared by unsigned differences, so the clock may wrap.
#pragma once

#include <cstdint>

// The engine owns one per run; 16 fields of 32 bits.
struct ZurFrameController {
    uint32_t period;          // 16.16 ms per frame
    uint32_t accumulator;     // only the fraction remains between frames
    uint32_t skip;            // last decision: 1 skip drawing, 0 draw
    uint32_t skipFactor;      // N: 0, 1 or 2
    uint32_t skipCounter;
    uint32_t frameStart;
    uint32_t frameDuration;   // whole ms of the current frame
    uint32_t windowStart;
    uint32_t windowFrames;
    uint32_t lastSecondFrames;
    uint32_t windowDrawn;
    uint32_t lastSecondDrawn;
    int32_t slowSeconds;      // -1 after a reset or a rate change
    uint32_t lastDraw;
    uint32_t baseRate;
    uint32_t targetRate;
};
static_assert(sizeof(ZurFrameController) == 64, "the frame controller is 64 bytes");

// The millisecond clock that the controller reads; null restores timeGetTime.
// Returns the previous clock. Tests install a hand-moved one.
typedef uint32_t (*ZurClock)();
ZurClock zurTimerSetClock(ZurClock clock);
uint32_t zurTimerNow();

void zurFrameControllerInit(uint32_t baseRate, ZurFrameController* controller);
// Starts the controller afresh at the clock's now: the period and the rates
// stay; counts, skip state and frame duration become 0, the slow-second count
// -1, and the frame start, second start and last draw now.
void zurFrameControllerRestart(ZurFrameController* controller);
void zurFrameControllerSetRate(ZurFrameController* controller, int32_t delta);
// The next frame lasts `ms` longer and the forced draw comes `ms` later.
void zurFrameControllerDelay(ZurFrameController* controller, uint32_t ms);
// Once per frame, after drawing was decided and before the wait; returns the
// skip flag for the next frame.
uint32_t zurFrameControllerUpdate(ZurFrameController* controller);

// Sets the timer resolution to the device's minimum; 0 on a second call.
int zurTimerInit();
void zurTimerExit();
// Sleeps all but the last 2 ms, then polls the message queue until `ms` have
// passed on the real clock, so the window does not appear hung.
void zurTimerWait(uint32_t ms);
