/*
 * Runs the frame-by-frame lockstep over the socket that the set-up connected. Both machines must
 * call `hello`, `start`, `exchange` once per frame and then `stop` in the same order, because each
 * step is a blocking exchange. During the greeting and the start step the joiner speaks first.
 * `exchange` sends the local mask and queues it. After the run's first delay frames it pairs the
 * oldest queued own mask with the peer's received mask, so both machines apply the same pair on
 * the same frame. `getPad` exposes the two masks through pads that point into this object.
 */
#include "app/Net.h"

#include <cstring>
#include <ctime>

#include <windows.h>

#include "app/System.h"
#include "base/l3dMessage.h"
#include "platform/zurFrame.h"
#include "platform/zurSocket.h"

namespace {

// Buttons each net pad reports, although a mask carries 32 bits.
constexpr uint32_t kPadButtons = 16;

[[noreturn]] void protocolError()
{
    l3dError("ネットプロトコルが異常です");
}

void putU32(uint8_t* out, uint32_t v)
{
    out[0] = uint8_t(v);
    out[1] = uint8_t(v >> 8);
    out[2] = uint8_t(v >> 16);
    out[3] = uint8_t(v >> 24);
}

uint32_t getU32(const uint8_t* in)
{
    return uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 | uint32_t(in[3]) << 24;
}

// The context is a `Pad` from `getPad`. Its mask is read only while bit 2 (`kStarted`) of the
// shared state is set, so pads read zero before start and after stop. A mask of 0x5 gives 1 for
// buttons 0 and 2.
float padValue(void* context, uint32_t button)
{
    const auto* pad = static_cast<const NetCross::Pad*>(context);
    if (button >= 32 || !(*pad->state & 2))
        return 0.0f;
    return (*pad->mask >> button) & 1 ? 1.0f : 0.0f;
}

}  // namespace

uint32_t netDelayFrames(uint32_t latencyMs, uint32_t fps)
{
    // Stored through volatile floats so that both float builds round every
    // step to single precision and the two machines agree.
    volatile float x = static_cast<float>(latencyMs) * static_cast<float>(fps);
    x = x * 0.001f;
    volatile float up = x + 0.99999994f;
    // Adding just under one and truncating rounds up: 40 ms at 60 fps gives about 2.4, then about
    // 3.4, so 3 frames.
    return static_cast<uint32_t>(up);
}

size_t netFifoBytes(uint32_t delay)
{
    // A delay of 3 gives 3 * 4 + 5 = 17 bytes: four masks plus the free byte.
    return size_t(delay) * 4 + 5;
}

namespace {

// After every socket call of a transfer: the lounge may have asked to quit
// while this machine waits for the other.
void checkLounge(System* system)
{
    if (!system)
        return;
    system->readLoungeMessages();
    if (system->flags & System::kQuit)
        l3dAbort();
}

}  // namespace

NetCross::~NetCross()
{
    close();
}

void NetCross::init(System* system, ZurSocket* socket, uint32_t latencyMs, const ZurInputSource* local)
{
    // Releases any previous binding first, so `init` may be called again on the same object.
    close();
    system_ = system;
    socket_ = socket;
    latency_ = latencyMs;
    state_ = 0;
    // The queue below is sized from the 60 fps delay; `resetRun` enlarges it if `setFps` later
    // raises the delay.
    setFps(60);
    local_ = *local;
    localButtons_ = local_.count(local_.context);
    zurRingInit(&fifo_, 1, 0, netFifoBytes(delay_));
    // Both pads share `state_` so that `padValue` sees start and stop. Input sources from `getPad`
    // point into this array and are valid only until `close`.
    pads_ = new Pad[2]{{&state_, &masks_[0]}, {&state_, &masks_[1]}};
    masks_[0] = masks_[1] = 0;
    measuredWait_ = 0;
}

void NetCross::close()
{
    delete[] pads_;
    pads_ = nullptr;
    if (fifo_.buffer)
        zurRingDestroy(&fifo_);
    // The zeroed ring has a null buffer, so a later `close` (the subclass destructors and this one
    // both call it) skips the destroy.
    fifo_ = {};
    system_ = nullptr;
    socket_ = nullptr;
    state_ = 0;
}

void NetCross::sendAll(const void* data, uint32_t length)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    // The stall limit counts from the start of the whole transfer; a partial send continues from
    // `done`.
    uint32_t startTime = zurTimerNow();
    uint32_t done = 0;
    for (;;) {
        uint32_t sent = 0;
        if (zurSocketSend(socket_, bytes + done, length - done, &sent) < 0)
            l3dAbort();
        // Checked after every attempt, including the one that finishes, so a quit ends the game
        // even in mid-frame.
        checkLounge(system_);
        done += sent;
        if (done >= length)
            return;
        MSG msg;
        // Peeks without removing anything, leaving the queue to the main loop, then gives up the
        // rest of the time slice.
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
        Sleep(0);
        if (zurTimerNow() - startTime >= kNetStallMs)
            l3dAbort();
    }
}

// Polls like `sendAll`. Returns true when the first attempt did not deliver everything, which
// `exchange` reads as having waited for the peer.
bool NetCross::receiveAll(void* buffer, uint32_t length)
{
    uint8_t* bytes = static_cast<uint8_t*>(buffer);
    uint32_t startTime = zurTimerNow();
    uint32_t done = 0;
    bool waited = false;
    for (;;) {
        uint32_t got = 0;
        if (zurSocketRecv(socket_, bytes + done, length - done, &got) < 0)
            l3dAbort();
        checkLounge(system_);
        done += got;
        if (done >= length)
            return waited;
        waited = true;
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
        Sleep(0);
        if (zurTimerNow() - startTime >= kNetStallMs)
            l3dAbort();
    }
}

void NetCross::sendU32(uint32_t value)
{
    uint8_t bytes[4];
    putU32(bytes, value);
    sendAll(bytes, 4);
}

void NetCross::expectU32(uint32_t value)
{
    uint8_t bytes[4];
    receiveAll(bytes, 4);
    if (getU32(bytes) != value)
        protocolError();
}

uint32_t NetCross::exchangeSeed()
{
    uint8_t bytes[4];
    // Only the host picks the seed (the current time in seconds); the joiner reads it from the
    // wire, so both start from the same value.
    if (host_) {
        uint32_t seed = static_cast<uint32_t>(std::time(nullptr));
        putU32(bytes, seed);
        sendAll(bytes, 4);
        return seed;
    }
    receiveAll(bytes, 4);
    return getU32(bytes);
}

void NetCross::hello()
{
    // In each step one side sends before it receives, so the two never both wait to receive.
    if (host_) {
        expectU32(kNetHelloJoiner);
        sendU32(kNetHelloHost);
    } else {
        sendU32(kNetHelloJoiner);
        expectU32(kNetHelloHost);
    }
    state_ |= kGreeted;
}

void NetCross::resetRun()
{
    // The queue was sized for 60 frames per second; a higher rate's delay
    // gets a queue of its own here, between runs, never during one.
    if (fifo_.capacity < netFifoBytes(delay_)) {
        zurRingDestroy(&fifo_);
        zurRingInit(&fifo_, 1, 0, netFifoBytes(delay_));
    }
    fifo_.read = fifo_.write = 0;
    masks_[0] = masks_[1] = 0;
    waitedEver_ = waitedThisFrame_ = false;
    measuredWait_ = 0;
    remainingDelay_ = delay_;
}

void NetCross::start()
{
    // Each side clears its queue and masks before a frame packet of the new run can reach it: the
    // host before answering, the joiner right after sending. `measureOnce_` arms one wait
    // measurement on the host.
    if (host_) {
        expectU32(kNetStartJoiner);
        resetRun();
        measureOnce_ = true;
        sendU32(kNetStartHost);
    } else {
        sendU32(kNetStartJoiner);
        resetRun();
        expectU32(kNetStartHost);
    }
    state_ |= kStarted;
}

void NetCross::stop()
{
    if (state_ & kStarted) {
        // A stop packet has the five-byte shape of a frame packet, so the peer reads it as one
        // unit.
        uint8_t packet[5] = {host_ ? kNetStopHost : kNetStopJoiner, 0, 0, 0, 0};
        sendAll(packet, 5);
        const uint8_t peerFrame = host_ ? kNetFrameJoiner : kNetFrameHost;
        const uint8_t peerStop = host_ ? kNetStopJoiner : kNetStopHost;
        // Frame packets the peer sent before it saw this stop are read and dropped until its stop
        // arrives; anything else is a protocol error.
        for (;;) {
            receiveAll(packet, 5);
            if (packet[0] == peerStop)
                break;
            if (packet[0] != peerFrame)
                protocolError();
        }
    }
    // Runs even when not started, so a greeted but unstarted session still closes in step.
    if (host_) {
        sendU32(kNetCloseHost);
        expectU32(kNetCloseJoiner);
        measuredWait_ = 0;
    } else {
        expectU32(kNetCloseHost);
        sendU32(kNetCloseJoiner);
    }
    state_ &= ~(kGreeted | kStarted);
}

void NetCross::exchange()
{
    if (!(state_ & kStarted)) {
        masks_[0] = masks_[1] = 0;
        return;
    }
    local_.update(local_.context);
    uint32_t own = 0;
    // A value of at least 0.5 counts as pressed.
    for (uint32_t i = 0; i < localButtons_ && i < 32; ++i)
        if (local_.value(local_.context, i) >= 0.5f)
            own |= uint32_t(1) << i;

    uint8_t packet[5];
    packet[0] = host_ ? kNetFrameHost : kNetFrameJoiner;
    putU32(packet + 1, own);
    sendAll(packet, 5);
    // The push fails only when the ring is already full.
    if (zurRingPush(&fifo_, packet + 1, 4) < 4)
        protocolError();
    // The first delay frames of a run send but do not receive, and they apply empty masks; this
    // builds the lead that later frames keep. With a delay of 3, frame 4 applies the masks sent in
    // frame 1.
    if (remainingDelay_ > 0) {
        --remainingDelay_;
        masks_[0] = masks_[1] = 0;
        return;
    }

    uint32_t before = zurTimerNow();
    bool waited = receiveAll(packet, 5);
    uint32_t after = zurTimerNow();
    if (packet[0] != (host_ ? kNetFrameJoiner : kNetFrameHost))
        protocolError();
    uint8_t mine[4];
    if (zurRingPop(&fifo_, mine, 4) < 4)
        protocolError();
    // On both machines the host's mask goes to slot 0 and the joiner's to slot 1.
    masks_[host_ ? 1 : 0] = getU32(packet + 1);
    masks_[host_ ? 0 : 1] = getU32(mine);
    if (host_) {
        // Only the first received frame after start is timed, and only if it waited. The next
        // frame clears the value, so `getLatencyAdjust` lengthens one frame once.
        measuredWait_ = measureOnce_ && waited ? after - before : 0;
        measureOnce_ = false;
    } else {
        // Feeds `isDrawFrame` (this frame waited) and `isPaced` (some frame of the run waited).
        waitedThisFrame_ = waited;
        if (waited)
            waitedEver_ = true;
    }
}

bool NetCross::getPad(ZurInputSource* out, uint32_t index)
{
    // False before `init` and after `close`, when no pads exist.
    if (index >= 2 || !pads_)
        return false;
    out->context = &pads_[index];
    out->update = [](void*) {};
    out->count = [](void*) { return kPadButtons; };
    out->flags = [](void*, uint32_t) -> uint32_t { return 0; };
    out->value = padValue;
    return true;
}
