/*
 * Tests the lockstep layer over a real loopback socket pair inside one process. NetCrossServer is
 * the host and NetCrossClient the joiner; each gets one end of the fixture's pair and a
 * ZurInputSource driven by a Script. playRun takes one side through seed, hello, a first frame,
 * start, one exchange per frame and stop, with the other side on a second thread. Fake-peer tests
 * instead send scripted bytes from the other end beforehand. The side under test must then either
 * throw with the protocol message in the log, or send exactly the expected bytes. The clock hook
 * lets a stalled peer be timed out without waiting.
 */
#include "app/Net.h"

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "base/LExceptGame.h"
#include "base/l3dMessage.h"
#include "platform/zurCore.h"
#include "platform/zurFrame.h"
#include "platform/zurSocket.h"
#include "tests/support/ByteBuilder.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/PortLock.h"

namespace {

// Bounds each send and each wait for received bytes.
const DWORD LIMIT_MS = 10000;

// Local buttons of one side: in update n (from 1) the mask is mine(n); the
// first update happens in the first exchange after start.
struct Script {
    std::function<uint32_t(uint32_t)> mine;
    // Counts update calls; the first update makes it 1, so mine(1) is read in update 1.
    uint32_t updates = 0;
};

ZurInputSource sourceFor(Script* script)
{
    ZurInputSource source = {};
    source.context = script;
    source.update = [](void* c) { ++static_cast<Script*>(c)->updates; };
    // Sixteen buttons, matching the 16-bit masks.
    source.count = [](void*) -> uint32_t { return 16; };
    // Flags 0: every button is digital.
    source.flags = [](void*, uint32_t) -> uint32_t { return 0; };
    source.value = [](void* c, uint32_t b) {
        auto* s = static_cast<Script*>(c);
        // A released button reads 0.2, not 0; the expected masks require 0.2 to count as released.
        return (s->mine(s->updates) >> b) & 1 ? 1.0f : 0.2f;
    };
    return source;
}

uint32_t hostMask(uint32_t n) { return (n * 0x9E37u) & 0xFFFF; }
uint32_t joinerMask(uint32_t n) { return (n * 0x3B1Du + 7) & 0xFFFF; }

// A port of the test's own on the loopback address: one connected pair per
// test.
class NetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(port.number(), 0) << "no free port";
        zurInit();
        zurSocketInit();
        // Boxes go to the log, so LogRecorder can see protocol messages.
        previousBox = l3dSetBoxFunction(l3dBoxToLog);
        connectPair();
    }

    void TearDown() override
    {
        // Clears the clock hook even when the stall test failed mid-case.
        zurTimerSetClock(nullptr);
        l3dSetBoxFunction(previousBox);
        pair.close();
        zurSocketExit();
    }

    void connectPair()
    {
        ASSERT_TRUE(pair.connect());
    }

    // A fresh pair for the next case: leftovers of a failed run stay behind.
    void reconnect()
    {
        // Bytes left over from a failed case must not reach the next one, so a new pair is made.
        pair.close();
        connectPair();
    }

    void sendBytes(ZurSocket* socket, const qvtest::Bytes& bytes)
    {
        ASSERT_TRUE(qvtest::SendAll(socket, bytes.data(), bytes.size(), LIMIT_MS));
    }

    // What arrives until `wanted` bytes are in or the time limit passes, and
    // then whatever else is already waiting.
    qvtest::Bytes receiveBytes(ZurSocket* socket, size_t wanted)
    {
        qvtest::Bytes bytes;
        uint8_t chunk[256];
        uint32_t got = 0;
        // Each pass drains everything readable until a negative result or zero bytes, then sleeps
        // 1 ms; stops once wanted bytes are in or the limit passes.
        for (DWORD start = GetTickCount(); bytes.size() < wanted && GetTickCount() - start < LIMIT_MS; Sleep(1))
            while (zurSocketRecv(socket, chunk, sizeof chunk, &got) >= 0 && got)
                bytes.insert(bytes.end(), chunk, chunk + got);
        // A final drain picks up surplus bytes, so a side that sent too much fails the comparison.
        while (zurSocketRecv(socket, chunk, sizeof chunk, &got) >= 0 && got)
            bytes.insert(bytes.end(), chunk, chunk + got);
        return bytes;
    }

    qvtest::OwnNetPort port;
    qvtest::LoopbackPair pair;
    L3dBoxFunction previousBox = nullptr;
};

TEST(NetDelay, FramesOfDelayAndQueueSize)
{
    struct Case {
        uint32_t latency, fps, delay;
    };
    // From the table: at 60 fps, 16 ms needs 1 frame but 17 ms needs 2, and 0 ms needs none;
    // halving the rate to 30 fps takes 50 ms from 4 frames to 2.
    const Case cases[] = {
        {0, 60, 0}, {16, 60, 1}, {17, 60, 2}, {49, 60, 3}, {50, 60, 4}, {100, 60, 7}, {200, 60, 13},
        {50, 30, 2}, {50, 120, 7}, {1000, 60, 61},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.latency << " ms at " << c.fps << " fps");
        EXPECT_EQ(netDelayFrames(c.latency, c.fps), c.delay);
    }
    // A queue for delay 4 takes 4 × 4 + 5 = 21 bytes.
    EXPECT_EQ(netFifoBytes(4), 4u * 4u + 5u);
}

TEST(NetBase, LocalGameAnswers)
{
    // A plain Net is a local game: no sync id, no delay, seed 0, no pads.
    Net net;
    ZurInputSource pad;
    EXPECT_EQ(net.getSyncId(), -1);
    EXPECT_EQ(net.getDelay(), -1);
    EXPECT_EQ(net.exchangeSeed(), 0u);
    EXPECT_FALSE(net.getPad(&pad, 0));
}

struct Frame {
    uint32_t mask0, mask1;
    bool operator==(const Frame& o) const { return mask0 == o.mask0 && mask1 == o.mask1; }
};

struct SideRun {
    uint32_t seed = 0;
    std::vector<Frame> frames;  // the unsynchronised first frame, then 1..n after start
    bool failed = false;
};

// One engine run as the engine loop makes it: seed, hello, a first frame
// before start, start, one exchange per frame, stop.
void playRun(NetCross& net, uint32_t framesAfterStart, uint32_t fps, SideRun& run)
{
    try {
        if (fps != 60)
            net.setFps(fps);
        run.seed = net.exchangeSeed();
        net.hello();
        net.exchange();
        run.frames.push_back({net.mask(0), net.mask(1)});
        net.start();
        for (uint32_t n = 1; n <= framesAfterStart; ++n) {
            net.exchange();
            run.frames.push_back({net.mask(0), net.mask(1)});
        }
        net.stop();
    } catch (const LExceptGame&) {
        run.failed = true;
    }
}

TEST_F(NetTest, LockstepAppliesBothMasksDelayedOnBothSides)
{
    struct Case {
        uint32_t latency, fps, delay;
    };
    // The last case runs above 60 fps: its delay outgrows the queue made at
    // init, which start makes anew.
    const Case cases[] = {{0, 60, 0}, {17, 60, 2}, {50, 60, 4}, {50, 120, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.latency << " ms at " << c.fps << " fps");
        Script hostScript{hostMask}, joinerScript{joinerMask};
        ZurInputSource hostSource = sourceFor(&hostScript), joinerSource = sourceFor(&joinerScript);
        NetCrossServer host;
        NetCrossClient joiner;
        // Both sides are given the same latency, so they compute the same delay.
        host.init(nullptr, pair.host, c.latency, &hostSource);
        joiner.init(nullptr, pair.joiner, c.latency, &joinerSource);
        EXPECT_EQ(host.getSyncId(), 0);
        EXPECT_EQ(joiner.getSyncId(), 1);
        const uint32_t frames = 30;
        SideRun hostRun, joinerRun;
        // Each exchange waits for the peer's packet, so the two sides must run at the same time.
        std::thread other([&] { playRun(joiner, frames, c.fps, joinerRun); });
        playRun(host, frames, c.fps, hostRun);
        other.join();
        ASSERT_FALSE(hostRun.failed);
        ASSERT_FALSE(joinerRun.failed);
        EXPECT_EQ(host.getDelay(), int32_t(c.delay));
        EXPECT_EQ(hostRun.seed, joinerRun.seed);
        ASSERT_EQ(hostRun.frames.size(), frames + 1);
        EXPECT_TRUE(hostRun.frames == joinerRun.frames) << "the two per-frame logs are identical";
        EXPECT_TRUE(hostRun.frames[0] == (Frame{0, 0})) << "the first frame is played unsynchronised";
        for (uint32_t n = 1; n <= frames; ++n) {
            SCOPED_TRACE(n);
            // Frame n carries the masks of update n − delay, e.g. delay 4, n 10 gives hostMask(6);
            // earlier frames are empty.
            Frame expected = n > c.delay ? Frame{hostMask(n - c.delay), joinerMask(n - c.delay)} : Frame{0, 0};
            ASSERT_TRUE(hostRun.frames[n] == expected) << hostRun.frames[n].mask0 << " " << hostRun.frames[n].mask1;
        }
        // stop clears both the greeted and started flags on both sides.
        EXPECT_FALSE(host.started() || host.greeted() || joiner.started() || joiner.greeted());
        // A second run on the same objects starts afresh.
        SideRun hostAgain, joinerAgain;
        std::thread again([&] { playRun(joiner, 3, c.fps, joinerAgain); });
        playRun(host, 3, c.fps, hostAgain);
        again.join();
        EXPECT_FALSE(hostAgain.failed || joinerAgain.failed);
        EXPECT_TRUE(hostAgain.frames == joinerAgain.frames);
    }
}

TEST_F(NetTest, NetPadsReadTheMasksOnceStarted)
{
    Script script{hostMask};
    ZurInputSource source = sourceFor(&script);
    NetCrossServer host;
    // Latency 0 gives delay 0, so the frame the joiner sends first applies in the first exchange.
    host.init(nullptr, pair.host, 0, &source);
    ZurInputSource pad;
    // Only indexes 0 and 1 exist, one pad per side.
    EXPECT_FALSE(host.getPad(&pad, 2));
    for (uint32_t index = 0; index < 2; ++index) {
        SCOPED_TRACE(index);
        ASSERT_TRUE(host.getPad(&pad, index));
        pad.update(pad.context);
        EXPECT_EQ(pad.count(pad.context), 16u);
        for (uint32_t b = 0; b < 16; ++b) {
            EXPECT_EQ(pad.flags(pad.context, b), 0u) << "digital";
            EXPECT_EQ(pad.value(pad.context, b), 0.0f) << "before start";
        }
    }
    // Started against a fake joiner whose frame 1 holds buttons 0 and 5.
    sendBytes(pair.joiner, qvtest::ByteBuilder()
                                .U32(kNetHelloJoiner).U32(kNetStartJoiner).U8(kNetFrameJoiner).U32(0x21)
                                .Get());
    host.hello();
    host.start();
    // Pad 1 is the joiner's, fed by the fake's mask 0x21.
    host.exchange();
    ASSERT_TRUE(host.getPad(&pad, 1));
    EXPECT_EQ(pad.value(pad.context, 0), 1.0f);
    EXPECT_EQ(pad.value(pad.context, 5), 1.0f);
    EXPECT_EQ(pad.value(pad.context, 1), 0.0f);
}

// The side under test runs in this thread against a fake peer whose bytes
// are all sent beforehand.
struct FakeCase {
    const char* name;
    bool host;              // the side under test
    std::vector<int> steps; // 0 hello, 1 start, 2 exchange, 3 stop
    qvtest::Bytes peer;
    bool protocolError;     // else ends well
    qvtest::Bytes expectSent;  // checked when the run ends well
};

qvtest::ByteBuilder bb() { return qvtest::ByteBuilder(); }

// Maps the step codes in FakeCase.steps to calls, in the order listed.
void runSteps(NetCross& net, const std::vector<int>& steps)
{
    for (int step : steps) {
        switch (step) {
        case 0: net.hello(); break;
        case 1: net.start(); break;
        case 2: net.exchange(); break;
        case 3: net.stop(); break;
        }
    }
}

TEST_F(NetTest, FakePeerScripts)
{
    // One-byte packet types: a frame from the joiner and a frame from the host.
    const uint8_t J = kNetFrameJoiner, H = kNetFrameHost;
    // Error cases hand a side a value meant for the other direction, e.g. the host receiving
    // kNetStartHost where kNetStartJoiner belongs. Good cases list every byte the side must send:
    // hello, start, a stop packet with a zero word, and its closing value.
    const FakeCase cases[] = {
        {"host: wrong hello", true, {0}, bb().U32(0x12345678), true, {}},
        {"joiner: wrong hello answer", false, {0}, bb().U32(kNetHelloJoiner), true, {}},
        {"host: wrong start", true, {0, 1}, bb().U32(kNetHelloJoiner).U32(kNetStartHost), true, {}},
        {"joiner: wrong start answer", false, {0, 1}, bb().U32(kNetHelloHost).U32(kNetStartJoiner), true, {}},
        {"host: wrong closing answer", true, {0, 3}, bb().U32(kNetHelloJoiner).U32(kNetCloseHost), true, {}},
        {"joiner: wrong closing value", false, {0, 3}, bb().U32(kNetHelloHost).U32(kNetCloseJoiner), true, {}},
        {"host: frame packet of the host's own type", true, {0, 1, 2},
         bb().U32(kNetHelloJoiner).U32(kNetStartJoiner).U8(H).U32(0), true, {}},
        {"joiner: frame packet of the joiner's own type", false, {0, 1, 2},
         bb().U32(kNetHelloHost).U32(kNetStartHost).U8(J).U32(0), true, {}},
        {"host: unknown packet while stopping", true, {0, 1, 3},
         bb().U32(kNetHelloJoiner).U32(kNetStartJoiner).U8(J).U32(0).U8(0x55).U32(0), true, {}},
        {"host: quit during set-up, closing values only", true, {0, 3},
         bb().U32(kNetHelloJoiner).U32(kNetCloseJoiner), false, bb().U32(kNetHelloHost).U32(kNetCloseHost)},
        {"joiner: quit during set-up, closing values only", false, {0, 3},
         bb().U32(kNetHelloHost).U32(kNetCloseHost), false, bb().U32(kNetHelloJoiner).U32(kNetCloseJoiner)},
        {"host: stop skips the joiner's frames up to its stop packet", true, {0, 1, 3},
         bb().U32(kNetHelloJoiner).U32(kNetStartJoiner).U8(J).U32(1).U8(J).U32(2).U8(J).U32(3)
             .U8(kNetStopJoiner).U32(0).U32(kNetCloseJoiner),
         false, bb().U32(kNetHelloHost).U32(kNetStartHost).U8(kNetStopHost).U32(0).U32(kNetCloseHost)},
        {"joiner: stop skips the host's frames up to its stop packet", false, {0, 1, 3},
         bb().U32(kNetHelloHost).U32(kNetStartHost).U8(H).U32(1).U8(H).U32(2).U8(kNetStopHost).U32(0)
             .U32(kNetCloseHost),
         false, bb().U32(kNetHelloJoiner).U32(kNetStartJoiner).U8(kNetStopJoiner).U32(0).U32(kNetCloseJoiner)},
    };
    for (const FakeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp already connected the pair used by the first case.
        if (&c != &cases[0])
            reconnect();
        // All buttons released, so sent frames carry mask 0.
        Script script{[](uint32_t) { return 0u; }};
        ZurInputSource source = sourceFor(&script);
        NetCrossServer host;
        NetCrossClient joiner;
        // The cast gives the conditional one common type, NetCross&.
        NetCross& net = c.host ? static_cast<NetCross&>(host) : joiner;
        net.init(nullptr, c.host ? pair.host : pair.joiner, 0, &source);
        // The other end plays the peer; all its bytes are queued before any step runs.
        ZurSocket* fake = c.host ? pair.joiner : pair.host;
        sendBytes(fake, c.peer);
        qvtest::LogRecorder log;
        if (c.protocolError) {
            EXPECT_THROW(runSteps(net, c.steps), LExceptGame);
            EXPECT_TRUE(log.Has("ネットプロトコルが異常です")) << log.Text();
        } else {
            EXPECT_NO_THROW(runSteps(net, c.steps));
            // An orderly run logs nothing at all.
            EXPECT_EQ(log.Text(), "");
            EXPECT_EQ(receiveBytes(fake, c.expectSent.size()), c.expectSent);
        }
    }
}

// Global because the clock hook takes a lambda without captures.
uint32_t handClock = 0;

TEST_F(NetTest, PeerThatClosesOrStallsEndsWithoutMessage)
{
    struct Case {
        const char* name;
        bool closePeer;
    };
    const Case cases[] = {{"peer closes", true}, {"peer stalls", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (&c != &cases[0])
            reconnect();
        Script script{[](uint32_t) { return 0u; }};
        ZurInputSource source = sourceFor(&script);
        NetCrossServer host;
        host.init(nullptr, pair.host, 0, &source);
        // Only 2 bytes of the 4-byte hello, so the host is left waiting for the rest.
        sendBytes(pair.joiner, bb().U16(0));  // half a hello
        if (c.closePeer) {
            zurSocketClose(pair.joiner);
            // Cleared so the pair does not keep the closed socket.
            pair.joiner = nullptr;
        } else {
            // Every reading moves the clock by a minute: the fifth attempt
            // is 300000 ms after the first.
            handClock = 0;
            zurTimerSetClock([] { return handClock += 60000; });
        }
        qvtest::LogRecorder log;
        EXPECT_THROW(host.hello(), LExceptGame);
        // A closed or stalled peer ends the game without a protocol message.
        EXPECT_EQ(log.Text(), "");
        if (!c.closePeer) {
            EXPECT_GE(handClock, 300000u);
        }
        // Removed before the next case, which must run on the real clock.
        zurTimerSetClock(nullptr);
    }
}

}  // namespace
