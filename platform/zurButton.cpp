/*
 * Turns polled button values into per-button event bits: creation copies the input source and
 * allocates zeroed arrays sized by its button count, and each update polls the source, then
 * rebuilds every button's state from its new value and two per-button frame counters. Counters
 * count update calls, so one update per frame is expected.
 */
#include "platform/zurButton.h"

#include <cstdlib>

#include "platform/zurReport.h"

namespace {

const uint32_t COUNTER_MAX = 0xFFFFFFFFu;

template <typename T>
T* allocArray(uint32_t n)
{
    // Zeroed, so every state and counter starts at 0; a count of 0 still allocates one element.
    return static_cast<T*>(zurCheckAlloc(std::calloc(n ? n : 1, sizeof(T))));
}

}  // namespace

ZurButtonTracker* zurButtonTrackerCreate(const ZurInputSource* source, uint32_t doubleWindow, uint32_t quickLimit)
{
    auto* tracker = allocArray<ZurButtonTracker>(1);
    tracker->source = *source;
    tracker->doubleWindow = doubleWindow;
    tracker->quickLimit = quickLimit;
    tracker->count = source->count(source->context);
    tracker->values = allocArray<float>(tracker->count);
    tracker->states = allocArray<uint32_t>(tracker->count);
    tracker->sincePress = allocArray<uint32_t>(tracker->count);
    tracker->wayUp = allocArray<uint32_t>(tracker->count);
    return tracker;
}

void zurButtonTrackerUpdate(ZurButtonTracker* tracker)
{
    ZurInputSource& source = tracker->source;
    source.update(source.context);
    for (uint32_t i = 0; i < tracker->count; ++i) {
        float value = source.value(source.context, i);
        // Only the held bit carries over, so other bits last one update; values from 0.4 up to 0.5
        // keep the previous held state.
        uint32_t state = tracker->states[i] & ZUR_BUTTON_HELD;
        tracker->values[i] = value;
        if (state & ZUR_BUTTON_HELD) {
            if (value < 0.4f)
                state = ZUR_BUTTON_RELEASED;
        } else if (value >= 0.5f) {
            state |= ZUR_BUTTON_PRESSED | ZUR_BUTTON_HELD;
        }

        if (tracker->doubleWindow) {
            uint32_t& since = tracker->sincePress[i];
            if (state & ZUR_BUTTON_PRESSED) {
                // A press at update 0 and again at update 5 leaves since at 4, a double for any
                // window of 4 or more.
                if (since <= tracker->doubleWindow)
                    state |= ZUR_BUTTON_DOUBLE;
                since = 0;
            } else if (since != COUNTER_MAX) {
                ++since;
            }
        }

        if (tracker->quickLimit) {
            uint32_t& wayUp = tracker->wayUp[i];
            if (value < 0.01f) {
                wayUp = 0;
            } else if (value >= 0.99f) {
                if (wayUp < tracker->quickLimit)
                    state |= ZUR_BUTTON_QUICK;
                // Saturating here blocks another quick gesture until the value falls below 0.01.
                wayUp = COUNTER_MAX;
            } else if (wayUp != COUNTER_MAX) {
                ++wayUp;
            }
        }
        tracker->states[i] = state;
    }
}

void zurButtonTrackerDestroy(ZurButtonTracker* tracker)
{
    if (!tracker)
        return;
    std::free(tracker->values);
    std::free(tracker->states);
    std::free(tracker->sincePress);
    std::free(tracker->wayUp);
    std::free(tracker);
}
