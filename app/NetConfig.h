// Two-machine connection set-up: in a lounge game, before the main window
// exists, connects the two copies of the game (the host listens on port
// 14141, the joiner connects), shows a small dialog while it waits, makes
// sure the peer speaks this protocol and runs the same game version, and
// measures the latency with 128 one-byte round trips. It leaves the connected
// socket (zurSocketCurrent), the mode and the agreed latency for the lockstep.
// Main thread only; runs once per process.
//
// The handshake value is a protocol identifier, not a proof of anything
// about the peer: every value that comes from it is still checked.
#pragma once

#include <cstdint>

class Config;
class System;
struct ZurSocket;

enum NetMode : int32_t {
    kNetLocal = 0,
    kNetHost = 1,
    kNetJoin = 2,
};

// Sent first by both sides: a peer that answers anything else is not this
// program speaking this protocol.
constexpr uint32_t kNetHandshake = 0x5156434E;
constexpr uint32_t kNetProbeCount = 128;
// The highest latency a peer may report: 61 frames of delay at 60 fps.
constexpr uint32_t kNetLatencyLimitMs = 1000;

struct NetConfigState {
    int32_t mode;
    ZurSocket* socket;   // the connection, or null
    uint32_t latency;    // milliseconds
    float mean;          // mean one-way time, milliseconds
    float deviation;     // its sample standard deviation
    int32_t error;       // 0 while all is well
};
const NetConfigState& netConfigState();

// 0 at once for a local game; 1 host or 2 join after a successful set-up.
// Every failure closes the connection and throws LExceptGame (after a report
// for all but a cancel).
int32_t netConfig(Config& config);

// The latency that both sides agree on from the joiner's round-trip times
// (milliseconds, each at least 1): the mean one-way time plus three sample
// standard deviations, rounded up to whole milliseconds. Single precision.
uint32_t netLatencyOf(const uint32_t* rtt, uint32_t count, float* mean, float* deviation);
// Whether a latency with its mean and deviation may be used: no NaN, nothing
// negative, at most kNetLatencyLimitMs.
bool netLatencyUsable(uint32_t latency, float mean, float deviation);

// Transfers of the set-up: they poll with `ms` between attempts and give up
// (false, with the error set) on a failed socket or a quit. `system` may be
// null until the System exists.
bool netPumpMessages(System* system, uint32_t ms);
bool netSendAll(const void* data, uint32_t length, uint32_t ms, System* system);
bool netReceiveAll(void* buffer, uint32_t length, uint32_t ms, System* system);
