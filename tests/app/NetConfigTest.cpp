/*
 * Tests the parts of netConfig that need no peer. netLatencyOf turns round-trip times into a
 * latency with mean and deviation, under both floating-point control words. netLatencyUsable
 * bounds the values a peer may report. A default Config gives local mode and no socket.
 */
#include "app/NetConfig.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "app/Config.h"
#include "app/Engine.h"
#include "tests/support/FloatControl.h"

namespace {

TEST(NetLatency, RoundTripsGiveMeanDeviationAndLatency)
{
    struct Case {
        const char* name;
        std::vector<uint32_t> rtt;
        float mean, deviation;
        uint32_t latency;
    };
    // 64 round trips of 2 ms and 64 of 4 ms.
    std::vector<uint32_t> mixed(64, 2);
    mixed.insert(mixed.end(), 64, 4);
    // The mean is half the round trip, e.g. 10 ms gives 5.0; a mean of 0.5 still yields a latency
    // of 1.
    const Case cases[] = {
        {"128 round trips of 10 ms", std::vector<uint32_t>(128, 10), 5.0f, 0.0f, 5},
        {"128 round trips of 1 ms", std::vector<uint32_t>(128, 1), 0.5f, 0.0f, 1},
        // One-way 1 and 2 ms: mean 1.5, deviation sqrt(32/127), 1.5 + 3 x 0.502 -> 4.
        {"half 2 ms, half 4 ms", mixed, 1.5f, std::sqrt(32.0f / 127.0f), 4},
    };
    // The same answers with the floating-point unit as the running game sets
    // it (24-bit x87 precision) as with the run time's default.
    for (bool gameControl : {false, true}) {
        // Restores the control word at the end of each pass, so the game setting does not leak
        // into other tests.
        qvtest::SavedFloatControl saved;
        if (gameControl)
            engineSetFloatControl();
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << (gameControl ? ", game control word" : ""));
            float mean = -1, deviation = -1;
            EXPECT_EQ(netLatencyOf(c.rtt.data(), uint32_t(c.rtt.size()), &mean, &deviation), c.latency);
            // Exact equality: the mean must come out bit-identical under both control words.
            EXPECT_EQ(mean, c.mean);
            EXPECT_NEAR(deviation, c.deviation, 1e-6f);
        }
    }
}

TEST(NetLatency, OnlySaneValuesFromThePeerAreUsed)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        uint32_t latency;
        float mean, deviation;
        bool usable;
    };
    // Latency up to 1000 is accepted and 1001 is not; a NaN or negative mean or deviation is
    // refused.
    const Case cases[] = {
        {5, 5.0f, 0.0f, true}, {1000, 400.0f, 100.0f, true}, {1001, 400.0f, 100.0f, false},
        {0xFFFFFFFFu, 1.0f, 0.0f, false}, {5, nan, 0.0f, false}, {5, 5.0f, nan, false},
        {5, -1.0f, 0.0f, false}, {5, 5.0f, -0.5f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.latency << " " << c.mean << " " << c.deviation);
        EXPECT_EQ(netLatencyUsable(c.latency, c.mean, c.deviation), c.usable);
    }
}

TEST(NetConfigLocal, LocalGameDoesNothing)
{
    Config config;
    // A default-constructed Config is a local game.
    EXPECT_EQ(netConfig(config), kNetLocal);
    EXPECT_EQ(netConfigState().mode, kNetLocal);
    EXPECT_EQ(netConfigState().socket, nullptr);
}

}  // namespace
