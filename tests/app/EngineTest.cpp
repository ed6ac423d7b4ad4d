#include "app/Engine.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <winsock2.h>
#include <windows.h>
#include <d3d9.h>

#include <squirrel.h>

#include "app/AppMain.h"
#include "app/BgmPlayer.h"
#include "app/Net.h"
#include "app/ScriptContext.h"
#include "app/System.h"
#include "base/LExceptGame.h"
#include "graphics3d/L3DRenderer.h"
#include "platform/zurFile.h"
#include "platform/zurFrame.h"
#include "platform/zurSocket.h"
#include "platform/zurWindow.h"
#include "ScriptTestUtil.h"
#include "tests/support/FloatControl.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/PortLock.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/SystemSetup.h"

namespace qvtest {
namespace {

// Precision 64 bits and rounding up in the x87 unit, rounding down and no
// flushing in the SSE unit: everything the game's setting changes.
void spoilFloatControl()
{
    SetX87Word(static_cast<uint16_t>((X87Word() & ~0x0F00u) | 0x0300u | 0x0800u));
    SetMxcsr((Mxcsr() & ~0xE000u) | 0x2000u);
}

// A frame's view of the control words, read at the start of its update.
struct FloatState {
    uint16_t x87;
    uint32_t mxcsr;
};

// An engine whose steps the test fills in; it counts frames and may quit
// after a given number of them.
class TestEngine : public Engine {
public:
    void setupResources() override
    {
        Engine::setupResources();
        if (onSetup)
            onSetup(*this);
    }
    void update() override
    {
        floats.push_back({X87Word(), Mxcsr()});
        if (onUpdate)
            onUpdate(*this, updates);
        ++updates;
        if (quitAfter && updates == quitAfter)
            quit = 1;
    }
    void draw() override
    {
        if (onDraw)
            onDraw(*this, updates - 1);
        ++draws;
    }
    ~TestEngine() override
    {
        if (deleted)
            *deleted = true;
    }

    std::function<void(TestEngine&)> onSetup;
    std::function<void(TestEngine&, uint32_t)> onUpdate;
    std::function<void(TestEngine&, uint32_t)> onDraw;
    uint32_t quitAfter = 0;
    uint32_t updates = 0;
    uint32_t draws = 0;
    std::vector<FloatState> floats;
    bool* deleted = nullptr;
};

std::vector<uint32_t> taskFrames;
uint32_t currentFrame = 0;
void recordTask(L3DRenderer*)
{
    taskFrames.push_back(currentFrame);
}

// A system with a real main window, a windowed device and a renderer from
// the build's shader archive; the frame controller reads the test's clock.
class EngineTest : public ScriptTest {
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        SystemSetup::Parts parts;
        parts.title = L"engine test";
        setup.make(system, parts, &log);
        taskFrames.clear();
        engineseam::SetTaskObserver(recordTask);
        savedX87 = X87Word();
        savedMxcsr = Mxcsr();
    }
    void TearDown() override
    {
        // The rest of the program keeps the run time's floating-point setting.
        SetX87Word(savedX87);
        SetMxcsr(savedMxcsr);
        engineseam::SetTaskObserver(nullptr);
        setup.release(system);
        ScriptTest::TearDown();
    }

    // Attaches, runs and returns the engine; every update moves the clock
    // 100 ms on, so the frame controller would skip drawing.
    void run(TestEngine& engine)
    {
        Engine::attach(&system, &engine);
        auto inner = engine.onUpdate;
        engine.onUpdate = [inner](TestEngine& e, uint32_t frame) {
            currentFrame = frame;
            clockNow += 100;
            if (inner)
                inner(e, frame);
        };
        Engine::run(&engine);
    }

    RECT client() const
    {
        RECT r;
        GetClientRect(static_cast<HWND>(system.window->window), &r);
        return r;
    }

    LogRecorder log;
    System system;
    SystemSetup setup;
    uint16_t savedX87 = 0;
    uint32_t savedMxcsr = 0;
};

// The colour the test engine clears the back buffer to in frame n.
D3DCOLOR frameColour(uint32_t n)
{
    return D3DCOLOR_XRGB(10 * n + 5, 255 - 20 * n, 7 * n);
}

uint32_t le32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

TEST_F(EngineTest, ScreenshotsFollowTheSpanAndForceEveryFrameToBeDrawn)
{
    struct Case {
        uint32_t span;
        uint32_t frames;
        std::vector<uint32_t> saved;  // frame numbers of prefix0, prefix1, ...
        const wchar_t* root;          // where the pictures' folder lies
    };
    const Case cases[] = {
        {2, 9, {2, 5, 8}, L""},
        {0, 3, {0, 1, 2}, L""},
        {0, 1, {0}, L"//<localappdata>/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.span << " " << c.root);
        // Pictures are loose files of the program folder or of the player's
        // own data folder.
        std::wstring folder = c.root + (L"qv-shots-" + std::to_wstring(GetCurrentProcessId()) + L"/");
        std::wstring dir = c.root[0] ? folder : zurFileProgramDir() + folder;
        zurDirCreate(dir.c_str());
        std::wstring prefix = folder + L"shot";
        TestEngine engine;
        engine.quitAfter = c.frames;
        engine.onSetup = [&](TestEngine& e) {
            e.screenshotPrefix = e.scripts->internName(prefix.c_str());
            e.screenshotSpan = c.span;
        };
        engine.onDraw = [&](TestEngine&, uint32_t frame) {
            system.device.device->Clear(0, nullptr, D3DCLEAR_TARGET, frameColour(frame), 1.0f, 0);
        };
        run(engine);
        EXPECT_EQ(engine.draws, c.frames);

        RECT r = client();
        for (size_t i = 0; i <= c.saved.size(); ++i) {
            std::string file = readNative(dir + L"shot" + std::to_wstring(i) + L".bmp");
            std::vector<uint8_t> bmp(file.begin(), file.end());
            if (i == c.saved.size()) {
                EXPECT_TRUE(bmp.empty()) << "one picture too many";
                break;
            }
            ASSERT_GE(bmp.size(), 54u) << i;
            EXPECT_EQ(bmp[0], 'B');
            EXPECT_EQ(bmp[1], 'M');
            uint32_t width = le32(bmp, 18), height = le32(bmp, 22);
            EXPECT_EQ(width, uint32_t(r.right - r.left));
            EXPECT_EQ(height, uint32_t(r.bottom - r.top));
            EXPECT_EQ(bmp[28], 24);
            uint32_t offset = le32(bmp, 10);
            uint32_t stride = (width * 3 + 3) & ~3u;
            ASSERT_GE(bmp.size(), offset + size_t(stride) * height);
            D3DCOLOR want = frameColour(c.saved[i]);
            size_t wrong = 0;
            for (uint32_t y = 0; y < height; ++y)
                for (uint32_t x = 0; x < width; ++x) {
                    const uint8_t* p = &bmp[offset + size_t(y) * stride + x * 3];
                    D3DCOLOR got = D3DCOLOR_XRGB(p[2], p[1], p[0]);
                    wrong += got != want;
                }
            EXPECT_EQ(wrong, 0u) << "picture " << i << " is not frame " << c.saved[i];
        }
        removeScratch(dir);
    }
}

TEST_F(EngineTest, WithoutScreenshotsTheFrameControllerDecidesTheDrawing)
{
    TestEngine engine;
    engine.quitAfter = 6;
    run(engine);
    // Every frame is late by far, so the controller skips some of them.
    EXPECT_EQ(engine.updates, 6u);
    EXPECT_LT(engine.draws, 6u);
}

TEST_F(EngineTest, TaskFlagIsLatchedBeforeTheUpdate)
{
    TestEngine engine;
    engine.quitAfter = 4;
    engine.onUpdate = [](TestEngine& e, uint32_t frame) {
        if (frame == 1)
            e.taskEnable = 0;
    };
    run(engine);
    EXPECT_EQ(taskFrames, (std::vector<uint32_t>{0, 1}));
}

TEST_F(EngineTest, QuitDuringSetupRunsNoFrame)
{
    TestEngine engine;
    engine.onSetup = [](TestEngine& e) { e.quit = 1; };
    run(engine);
    EXPECT_EQ(engine.updates, 0u);
    EXPECT_EQ(engine.draws, 0u);
    EXPECT_TRUE(taskFrames.empty());
}

TEST_F(EngineTest, ClosingTheWindowEndsTheGameBeforeThatFramesUpdate)
{
    TestEngine engine;
    engine.quitAfter = 100;
    engine.onUpdate = [&](TestEngine&, uint32_t frame) {
        if (frame == 2)
            PostMessageW(static_cast<HWND>(system.window->window), WM_CLOSE, 0, 0);
    };
    EXPECT_THROW(run(engine), LExceptGame);
    EXPECT_EQ(engine.updates, 3u);
    EXPECT_TRUE(system.flags & System::kQuit);
}

TEST_F(EngineTest, FloatControlIsSetAtTheStartOfEveryFrame)
{
    spoilFloatControl();
    uint16_t masks = X87Word() & 0x3F;
    uint32_t sseMasks = Mxcsr() & 0x1F80;
    engineSetFloatControl();
    EXPECT_EQ(X87Word() & 0x0F00, 0);
    EXPECT_EQ(X87Word() & 0x3F, masks);
    EXPECT_EQ(Mxcsr() & 0x6000, 0u);
    EXPECT_EQ(Mxcsr() & 0x8000, 0x8000u);
    EXPECT_EQ(Mxcsr() & 0x1F80, sseMasks);

    TestEngine engine;
    engine.quitAfter = 3;
    engine.onUpdate = [](TestEngine&, uint32_t) { spoilFloatControl(); };
    run(engine);
    ASSERT_EQ(engine.floats.size(), 3u);
    for (const FloatState& f : engine.floats) {
        EXPECT_EQ(f.x87 & 0x0F00, 0) << std::hex << f.x87;
        EXPECT_EQ(f.mxcsr & 0xE000, 0x8000u) << std::hex << f.mxcsr;
    }
}

// ---- script collection -----------------------------------------------------------------------

std::vector<int> released;

SQInteger releaseTag(SQUserPointer p, SQInteger)
{
    released.push_back(*static_cast<int*>(p));
    return 1;
}

// Leaves on the machine a table that holds itself and a user data that
// records the tag when freed: only a collection of that machine frees it.
void leaveGarbage(ScriptContext& context, int tag)
{
    HSQUIRRELVM vm = context.vm().vm;
    SQInteger top = sq_gettop(vm);
    sq_newtable(vm);
    sq_pushstring(vm, L"self", -1);
    sq_push(vm, -2);
    sq_newslot(vm, -3, SQFalse);
    sq_pushstring(vm, L"data", -1);
    *static_cast<int*>(sq_newuserdata(vm, sizeof(int))) = tag;
    sq_setreleasehook(vm, -1, releaseTag);
    sq_newslot(vm, -3, SQFalse);
    sq_settop(vm, top);
}

TEST_F(EngineTest, EngineAndSystemListsEachCollectOneContextEvery181Frames)
{
    released.clear();
    ScriptContext* systemContext = new ScriptContext(*system.scripts);
    leaveGarbage(*systemContext, 2);
    std::vector<std::vector<int>> seen;
    TestEngine engine;
    engine.quitAfter = 182;
    engine.onSetup = [](TestEngine& e) { leaveGarbage(*new ScriptContext(*e.scripts), 1); };
    engine.onUpdate = [&](TestEngine&, uint32_t) { seen.push_back(released); };
    run(engine);
    ASSERT_EQ(seen.size(), 182u);
    // The system's list steps before the update, the engine's after it.
    EXPECT_TRUE(seen[179].empty());
    EXPECT_EQ(seen[180], std::vector<int>{2});
    EXPECT_EQ(seen[181], (std::vector<int>{2, 1}));
}

TEST_F(EngineTest, SuccessorRunsAfterTheMusicStopsAndTheRendererIsRebuilt)
{
    bool firstDeleted = false, secondDeleted = false;
    zolt::DRef<L3DRenderer> firstRenderer;
    system.bgm = std::make_unique<BgmPlayer>(&system.sound, system.volumes, g_defaultPack, false);
    ASSERT_FALSE(system.bgm->playList().IsEmpty());
    auto* second = new TestEngine();
    second->deleted = &secondDeleted;
    second->quitAfter = 2;
    second->onSetup = [&](TestEngine&) {
        EXPECT_TRUE(firstDeleted);
        EXPECT_TRUE(system.bgm->playList().IsEmpty()) << "the music was not stopped";
        EXPECT_NE(system.renderer.Get(), firstRenderer.Get());
        EXPECT_EQ(system.currentEngine, second);
        EXPECT_EQ(system.nextEngine, nullptr);
    };
    auto* first = new TestEngine();
    first->deleted = &firstDeleted;
    first->quitAfter = 1;
    first->onUpdate = [&](TestEngine&, uint32_t) {
        firstRenderer = system.renderer;
        Engine::attach(&system, second);
        system.nextEngine = second;
    };
    Engine::attach(&system, first);
    system.nextEngine = first;
    engineLoop(&system);
    EXPECT_TRUE(firstDeleted);
    EXPECT_TRUE(secondDeleted);
    EXPECT_EQ(system.currentEngine, nullptr);
    EXPECT_EQ(system.nextEngine, nullptr);
}

// ---- network game ----------------------------------------------------------------------------------

// Buttons of one machine: its n-th input update (from 1) holds buttons(n).
struct Buttons {
    uint32_t (*of)(uint32_t n);
    uint32_t updates = 0;
};

ZurInputSource sourceOf(Buttons* buttons)
{
    ZurInputSource source = {};
    source.context = buttons;
    source.update = [](void* c) { ++static_cast<Buttons*>(c)->updates; };
    source.count = [](void*) -> uint32_t { return 16; };
    source.flags = [](void*, uint32_t) -> uint32_t { return 0; };
    source.value = [](void* c, uint32_t b) {
        auto* buttons = static_cast<Buttons*>(c);
        return (buttons->of(buttons->updates) >> b) & 1 ? 1.0f : 0.2f;
    };
    return source;
}

uint32_t hostButtons(uint32_t n)
{
    return (n * 0x9E37u) & 0xFFFF;
}
uint32_t joinerButtons(uint32_t n)
{
    return (n * 0x3B1Du + 7) & 0xFFFF;
}

using Masks = std::pair<uint32_t, uint32_t>;

// The engines run on the joining machine; the host's side of the same runs
// (seed, greeting, a first frame, start, frames, stop; then a run that quits
// in its set-up) runs on a thread.
TEST_F(EngineTest, NetworkGameSharesTheSeedAndEveryFrameWithThePeer)
{
    OwnNetPort port;
    ASSERT_NE(port.number(), 0) << "no free port";
    zurSocketInit();
    {
        LoopbackPair pair;
        ASSERT_TRUE(pair.connect());
        const uint32_t framesAfterStart = 8;
        const uint32_t latency = 17;  // 2 frames of delay at 60 fps
        Buttons hostSide{hostButtons}, joinerSide{joinerButtons};
        const ZurInputSource hostSource = sourceOf(&hostSide), joinerSource = sourceOf(&joinerSide);
        auto* joiner = new NetCrossClient();
        system.net.reset(joiner);
        joiner->init(&system, pair.joiner, latency, &joinerSource);

        uint32_t hostSeed = 0, hostSeed2 = 0;
        std::vector<Masks> hostFrames;
        bool hostFailed = false;
        std::thread host([&] {
            NetCrossServer server;
            server.init(nullptr, pair.host, latency, &hostSource);
            try {
                hostSeed = server.exchangeSeed();
                server.hello();
                server.exchange();
                hostFrames.push_back({server.mask(0), server.mask(1)});
                server.start();
                for (uint32_t n = 1; n <= framesAfterStart; ++n) {
                    server.exchange();
                    hostFrames.push_back({server.mask(0), server.mask(1)});
                }
                server.stop();
                // A second run that quits in its set-up: seed, greeting and
                // the closing values only.
                hostSeed2 = server.exchangeSeed();
                server.hello();
                server.stop();
            } catch (const LExceptGame&) {
                hostFailed = true;
            }
            // Whatever happened, the engine's side waits no longer.
            shutdown(static_cast<SOCKET>(pair.host->socket), SD_SEND);
        });
        // Should the two sides wait for each other, both are cut off.
        HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        std::thread watchdog([&] {
            if (WaitForSingleObject(done, 60000) == WAIT_TIMEOUT) {
                shutdown(static_cast<SOCKET>(pair.host->socket), SD_BOTH);
                shutdown(static_cast<SOCKET>(pair.joiner->socket), SD_BOTH);
            }
        });

        TestEngine engine;
        engine.quitAfter = framesAfterStart + 1;
        std::vector<Masks> frames;
        engine.onUpdate = [&](TestEngine&, uint32_t) { frames.push_back({joiner->mask(0), joiner->mask(1)}); };
        EXPECT_NO_THROW(run(engine));
        TestEngine quitting;
        quitting.onSetup = [](TestEngine& e) { e.quit = 1; };
        EXPECT_NO_THROW(run(quitting));
        SetEvent(done);
        watchdog.join();
        host.join();
        CloseHandle(done);

        EXPECT_FALSE(hostFailed);
        EXPECT_EQ(engine.randomSeed, hostSeed);
        EXPECT_EQ(frames, hostFrames);
        ASSERT_EQ(frames.size(), framesAfterStart + 1);
        // The first frame and the delay's frames play no buttons; then every
        // frame applies both machines' buttons of two frames before.
        for (uint32_t n = 0; n <= framesAfterStart; ++n) {
            SCOPED_TRACE(n);
            Masks wanted = n <= 2 ? Masks{0, 0} : Masks{hostButtons(n - 2), joinerButtons(n - 2)};
            EXPECT_EQ(frames[n], wanted);
        }
        EXPECT_EQ(quitting.updates, 0u);
        EXPECT_EQ(quitting.randomSeed, hostSeed2);
        EXPECT_FALSE(joiner->started()) << "the run ends with the lockstep stopped";
        EXPECT_FALSE(joiner->greeted());
        system.net.reset();
    }
    zurSocketExit();
}

}  // namespace
}  // namespace qvtest
