// Two-machine lockstep. After the connection set-up both copies of the game
// run the same engines frame by frame: every frame each side sends its local
// buttons (one 5-byte packet) and applies the host's buttons as mask 0 and the
// joiner's as mask 1, both delayed by the same number of frames, so the games
// stay identical without exchanging game state. Main thread only; the socket
// is non-blocking and every transfer polls with a yield between attempts.
//
// The handshake, start and closing values are protocol identifiers that tell
// the steps of the exchange apart; they prove nothing about the peer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/zurButton.h"
#include "platform/zurCore.h"

class System;
struct ZurSocket;

// Frames of delay for a latency at a frame rate, in single precision: the
// latency in frames rounded up (a whole number stays).
uint32_t netDelayFrames(uint32_t latencyMs, uint32_t fps);
// Bytes of the queue of own masks that holds delay + 1 masks (the ring keeps
// one byte free).
size_t netFifoBytes(uint32_t delay);

// Wire values.
constexpr uint8_t kNetFrameJoiner = 0xAB;
constexpr uint8_t kNetFrameHost = 0x34;
constexpr uint8_t kNetStopJoiner = 0xE3;
constexpr uint8_t kNetStopHost = 0x87;
// The six fixed values of the greeting, start and closing steps, one per
// role and direction (little-endian on the wire); they only label the steps.
constexpr uint32_t kNetHelloJoiner = 0x51560A01;
constexpr uint32_t kNetHelloHost = 0x51560A02;
constexpr uint32_t kNetStartJoiner = 0x51560B01;
constexpr uint32_t kNetStartHost = 0x51560B02;
constexpr uint32_t kNetCloseHost = 0x51560C02;
constexpr uint32_t kNetCloseJoiner = 0x51560C01;
// A transfer that makes no progress for this long ends the game.
constexpr uint32_t kNetStallMs = 300000;

class Net {
public:
    Net() = default;
    virtual ~Net() {}
    Net(const Net&) = delete;
    Net& operator=(const Net&) = delete;

    virtual void close() {}
    virtual int32_t getFrameRateOffset() { return 0; }
    virtual int32_t getDelay() { return -1; }
    // Milliseconds by which the current frame is lengthened once.
    virtual uint32_t getLatencyAdjust() { return 0; }
    virtual bool isPaced() { return false; }
    virtual bool isDrawFrame() { return false; }
    // 0 host, 1 joiner, -1 no network game.
    virtual int32_t getSyncId() { return -1; }
    virtual void setFps(uint32_t /*fps*/) {}
    virtual uint32_t exchangeSeed() { return 0; }
    virtual void hello() {}
    virtual void start() {}
    virtual void stop() {}
    virtual void exchange() {}
    // Input source of net pad 0 (host) or 1 (joiner); false for another index.
    virtual bool getPad(ZurInputSource* /*out*/, uint32_t /*index*/) { return false; }
};

// What both sides share; NetCrossServer and NetCrossClient pick the role.
class NetCross : public Net {
public:
    struct Pad {
        const uint32_t* state;
        const uint32_t* mask;
    };

    ~NetCross() override;
    // Binds to the connected socket and the agreed latency; the socket stays
    // the caller's. `system` may be null (no lounge reading, no quit bit).
    void init(System* system, ZurSocket* socket, uint32_t latencyMs, const ZurInputSource* local);

    void close() override;
    int32_t getDelay() override { return static_cast<int32_t>(delay_); }
    void setFps(uint32_t fps) override { delay_ = netDelayFrames(latency_, fps); }
    uint32_t exchangeSeed() override;
    void hello() override;
    void start() override;
    void stop() override;
    void exchange() override;
    bool getPad(ZurInputSource* out, uint32_t index) override;

    uint32_t mask(uint32_t index) const { return masks_[index & 1]; }
    bool started() const { return (state_ & kStarted) != 0; }
    bool greeted() const { return (state_ & kGreeted) != 0; }
    size_t fifoCapacity() const { return fifo_.capacity; }

protected:
    explicit NetCross(bool host) : host_(host) {}

    static constexpr uint32_t kGreeted = 1;
    static constexpr uint32_t kStarted = 2;

    const bool host_;
    System* system_ = nullptr;
    uint32_t state_ = 0;
    ZurSocket* socket_ = nullptr;
    uint32_t latency_ = 0;
    uint32_t delay_ = 0;
    ZurInputSource local_ = {};
    uint32_t localButtons_ = 0;
    ZurRing fifo_ = {};
    uint32_t masks_[2] = {0, 0};
    Pad* pads_ = nullptr;
    uint32_t remainingDelay_ = 0;
    // Joiner: whether receives had to wait. Host: the wait measured once.
    bool waitedEver_ = false;
    bool waitedThisFrame_ = false;
    uint32_t measuredWait_ = 0;
    bool measureOnce_ = false;

private:
    void sendAll(const void* data, uint32_t length);
    bool receiveAll(void* buffer, uint32_t length);
    void sendU32(uint32_t value);
    void expectU32(uint32_t value);
    void resetRun();
};

class NetCrossServer : public NetCross {
public:
    NetCrossServer() : NetCross(true) {}
    ~NetCrossServer() override { close(); }
    uint32_t getLatencyAdjust() override { return measuredWait_; }
    int32_t getSyncId() override { return 0; }
};

class NetCrossClient : public NetCross {
public:
    NetCrossClient() : NetCross(false) {}
    ~NetCrossClient() override { close(); }
    bool isPaced() override { return started() && waitedEver_; }
    bool isDrawFrame() override { return started() && waitedThisFrame_; }
    int32_t getSyncId() override { return 1; }
};
