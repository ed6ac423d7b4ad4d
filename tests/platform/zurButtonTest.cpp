/*
 * Drives a button tracker through scripted values of one button and checks the state bits it
 * reports after each update. A Script stands in for the input source: each update call takes the
 * next scripted value (0 once the script runs out) and counts itself, and the source reports one
 * element with flags 1. Each case creates its own tracker, runs one update per step, compares both
 * the state and the value passed through, and then destroys the tracker.
 */
#include "platform/zurButton.h"

#include <vector>

#include <gtest/gtest.h>

namespace {

// One button whose values follow a script, one value per update.
struct Script {
    // Values are consumed in order, one per update call; updates counts those calls so the test
    // can check how often the tracker pulled the source.
    std::vector<float> values;
    size_t next = 0;
    int updates = 0;
    float current = 0;
};

ZurInputSource sourceFor(Script* script)
{
    ZurInputSource source = {};
    source.context = script;
    // Past the end of the script this yields 0, so extra updates read as a released button.
    source.update = [](void* c) {
        auto* s = static_cast<Script*>(c);
        ++s->updates;
        s->current = s->next < s->values.size() ? s->values[s->next++] : 0.0f;
    };
    source.count = [](void*) -> uint32_t { return 1; };
    source.flags = [](void*, uint32_t) -> uint32_t { return 1; };
    source.value = [](void* c, uint32_t) { return static_cast<Script*>(c)->current; };
    return source;
}

// Short names for the state bits, so expected states read as P | H.
const uint32_t P = ZUR_BUTTON_PRESSED, R = ZUR_BUTTON_RELEASED, H = ZUR_BUTTON_HELD, D = ZUR_BUTTON_DOUBLE,
               Q = ZUR_BUTTON_QUICK;

// A value fed in by one update and the state bits expected right after it.
struct Step {
    float value;
    uint32_t state;
};

std::vector<Step> repeat(float value, uint32_t state, int n)
{
    return std::vector<Step>(n, Step{value, state});
}

// Takes the left side by value, so chains of temporaries concatenate without copies of the result.
std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(ButtonTracker, Sequences)
{
    const auto idle = repeat(0.0f, 0, 25);  // long enough that no earlier press counts
    // After idle, the first press lands at step 25; the second lands at 46 (21 later) or 47 (22
    // later). In the quick case, the re-press at step 29 is double but not quick, because the
    // value only fell to 0.2; quick returns once it has dropped to 0.0. In the hysteresis case,
    // 0.45 and 0.49 after a release stay below the 0.5 press level.
    struct Case {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"hysteresis: pressed at 0.5, held at 0.45, released below 0.4",
         idle + std::vector<Step>{{0.6f, P | H}, {0.45f, H}, {0.39f, R}, {0.39f, 0}, {0.45f, 0}, {0.49f, 0}}},
        {"first press soon after creation counts as double", std::vector<Step>{{0.0f, 0}, {1.0f, P | H | D | Q}}},
        {"second press 21 updates after the first is double",
         idle + std::vector<Step>{{1.0f, P | H | Q}, {0.0f, R}} + repeat(0.0f, 0, 19) +
             std::vector<Step>{{1.0f, P | H | D | Q}}},
        {"second press 22 updates after the first is not",
         idle + std::vector<Step>{{1.0f, P | H | Q}, {0.0f, R}} + repeat(0.0f, 0, 20) +
             std::vector<Step>{{1.0f, P | H | Q}}},
        {"9 updates on the way up is quick",
         idle + repeat(0.3f, 0, 9) + std::vector<Step>{{0.99f, P | H | Q}}},
        {"10 updates on the way up is not",
         idle + repeat(0.3f, 0, 10) + std::vector<Step>{{0.99f, P | H}}},
        {"quick press fires once until the value falls below 0.01",
         idle + std::vector<Step>{{1.0f, P | H | Q}, {0.5f, H}, {1.0f, H}, {0.2f, R}, {1.0f, P | H | D},
                                  {0.0f, R}, {1.0f, P | H | D | Q}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Script script;
        for (const Step& step : c.steps)
            script.values.push_back(step.value);
        ZurInputSource source = sourceFor(&script);
        // With 20 and 10, the cases put the double edge between 21 and 22 updates and the quick
        // edge between 9 and 10 updates on the way up.
        ZurButtonTracker* tracker = zurButtonTrackerCreate(&source, 20, 10);
        ASSERT_EQ(tracker->count, 1u);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            zurButtonTrackerUpdate(tracker);
            ASSERT_EQ(tracker->states[0], c.steps[i].state) << "update " << i << ", value " << c.steps[i].value;
            ASSERT_EQ(tracker->values[0], c.steps[i].value);
        }
        // Proves the tracker pulls exactly one source update per zurButtonTrackerUpdate.
        EXPECT_EQ(script.updates, static_cast<int>(c.steps.size()));
        zurButtonTrackerDestroy(tracker);
    }
}

TEST(ButtonTracker, GesturesOff)
{
    Script script;
    script.values = {1.0f, 0.0f, 1.0f};
    ZurInputSource source = sourceFor(&script);
    // With 0 and 0, neither the first press after creation nor a re-press two updates later
    // carries D or Q.
    ZurButtonTracker* tracker = zurButtonTrackerCreate(&source, 0, 0);
    zurButtonTrackerUpdate(tracker);
    EXPECT_EQ(tracker->states[0], P | H);
    zurButtonTrackerUpdate(tracker);
    zurButtonTrackerUpdate(tracker);
    EXPECT_EQ(tracker->states[0], P | H);
    zurButtonTrackerDestroy(tracker);
}

}  // namespace
