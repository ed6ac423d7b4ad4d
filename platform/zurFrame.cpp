/*
 * Paces frames at a fixed rate, decides per frame whether drawing is skipped, and sets the system
 * timer resolution. The period is in 16.16 fixed-point milliseconds. Each Update adds it to an
 * accumulator, takes the whole milliseconds as the frame's duration and carries the fraction. Once
 * a second it compares the frames drawn with a threshold and may raise the skip factor. All
 * controller times come from the replaceable clock.
 */
#include "platform/zurFrame.h"

#include <cmath>
#include <cstdlib>

#include <windows.h>
#include <mmsystem.h>

#include "platform/zurReport.h"

namespace {

uint32_t realClock()
{
    return timeGetTime();
}

ZurClock currentClock = realClock;
bool timerStarted;
bool exitRegistered;
UINT timerPeriod;

}  // namespace

ZurClock zurTimerSetClock(ZurClock newClock)
{
    ZurClock previous = currentClock;
    currentClock = newClock ? newClock : realClock;
    return previous;
}

uint32_t zurTimerNow()
{
    return currentClock();
}

// ---- frame controller -----------------------------------------------------------------

void zurFrameControllerInit(uint32_t baseRate, ZurFrameController* controller)
{
    ZurFrameController& c = *controller;
    c.baseRate = baseRate;
    // No rate in force yet, so the period is always computed: "rate + 1" would
    // be the rate itself for a base rate of 0, which becomes 1.
    c.targetRate = 0;
    zurFrameControllerSetRate(controller, 0);
    zurFrameControllerRestart(controller);
}

void zurFrameControllerRestart(ZurFrameController* controller)
{
    ZurFrameController& c = *controller;
    c.accumulator = c.skip = c.skipCounter = c.skipFactor = 0;
    c.windowDrawn = c.lastSecondDrawn = c.windowFrames = c.lastSecondFrames = 0;
    c.frameDuration = 0;
    c.slowSeconds = -1;
    c.frameStart = c.windowStart = c.lastDraw = zurTimerNow();
}

void zurFrameControllerSetRate(ZurFrameController* controller, int32_t delta)
{
    // The sum is widened to 64 bits so it cannot overflow, and anything below 1 becomes 1, so the
    // division below never sees 0. An unchanged rate keeps both its period and its slow-second
    // count.
    int64_t wanted = int64_t(int32_t(controller->baseRate)) + delta;
    uint32_t rate = wanted < 1 ? 1 : static_cast<uint32_t>(wanted);
    if (rate == controller->targetRate)
        return;
    controller->targetRate = rate;
    controller->slowSeconds = -1;
    // Single precision on purpose (both float builds must agree): the
    // division, then the multiplication, each rounded to float.
    volatile float msPerFrame = 1000.0f / static_cast<float>(rate);
    volatile float fixed = msPerFrame * 65536.0f;
    // For 60 frames, 1000/60 is 16.666667, and times 65536 that rounds to 1092267, which is 16 ms
    // plus a fraction of 43691/65536.
    controller->period = static_cast<uint32_t>(std::lround(fixed));
}

void zurFrameControllerDelay(ZurFrameController* controller, uint32_t ms)
{
    controller->accumulator += ms * 65536u;
    controller->lastDraw += ms;
}

uint32_t zurFrameControllerUpdate(ZurFrameController* controller)
{
    ZurFrameController& c = *controller;
    c.accumulator += c.period;
    // With that period the durations run 16, 17, 17 ms, and the fraction left after three frames
    // is 1, so three frames take 50 ms.
    c.frameDuration = c.accumulator >> 16;
    c.accumulator &= 0xFFFF;

    uint32_t now = zurTimerNow();
    uint32_t skip = now - c.frameStart >= c.frameDuration ? 1 : 0;
    // With factor N the counter counts from 1 to N, forcing a skip, and wraps to 0 every N+1
    // frames, where the timing decision stands. At most one frame in N+1 draws.
    if (c.skipFactor != 0) {
        if (++c.skipCounter > c.skipFactor)
            c.skipCounter = 0;
        else
            skip = 1;
    }
    if (now - c.lastDraw >= 1000)
        skip = 0;
    if (!skip)
        c.lastDraw = now;

    ++c.windowFrames;
    if (!skip)
        ++c.windowDrawn;
    if (now - c.windowStart >= 1000) {
        c.lastSecondFrames = c.windowFrames;
        c.lastSecondDrawn = c.windowDrawn;
        c.windowStart += 1000;
        c.windowFrames = c.windowDrawn = 0;
        // This is the midpoint of the draw rates for factors N+1 and N. At 60 frames and N 0, (30
        // + 60) / 2 = 45 drawn frames make a good second.
        uint32_t threshold = (c.targetRate / (c.skipFactor + 2) + c.targetRate / (c.skipFactor + 1)) / 2;
        if (c.lastSecondDrawn >= threshold) {
            c.slowSeconds = 0;
        } else if (++c.slowSeconds >= 5) {
            if (c.skipFactor < 2)
                ++c.skipFactor;
            c.slowSeconds = -1;
        }
    }
    c.skip = skip;
    return skip;
}

// ---- timer ------------------------------------------------------------------------------------

int zurTimerInit()
{
    if (timerStarted)
        return 0;
    timerStarted = true;
    if (timerPeriod == 0) {
        TIMECAPS caps;
        if (timeGetDevCaps(&caps, sizeof(caps)) != TIMERR_NOERROR ||
            timeBeginPeriod(caps.wPeriodMin) != TIMERR_NOERROR) {
            zurReportText(ZUR_REPORT_ERROR, L"Error: Can't init timer.");
            return 0;
        }
        timerPeriod = caps.wPeriodMin;
    }
    if (!exitRegistered) {
        exitRegistered = true;
        if (std::atexit(zurTimerExit) != 0)
            zurReportText(ZUR_REPORT_ERROR, L"Error: Can't initialized.");
    }
    return 1;
}

void zurTimerExit()
{
    if (!timerStarted)
        return;
    timerStarted = false;
    if (timerPeriod)
        timeEndPeriod(timerPeriod);
    timerPeriod = 0;
}

void zurTimerWait(uint32_t ms)
{
    if (ms == 0)
        return;
    uint32_t start = timeGetTime();
    // Sleep covers all but the last 2 ms and the rest is polled. Waits of 1 or 2 ms only poll.
    if (ms > 2)
        Sleep(ms - 2);
    MSG message;
    do {
        PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
    } while (timeGetTime() - start < ms);
}
