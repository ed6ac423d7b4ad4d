/*
 * Runs the engine sequence and each engine's frame loop. engineLoop takes System::nextEngine, runs
 * it through Engine::run, deletes it and resets the renderer, and repeats while a next engine is
 * named. Each pass of run latches the task flag, updates the system and the engine, steps script
 * garbage collection, runs the sound and effect tasks, and draws. It then saves any screenshot,
 * feeds network timing into the frame controller, presents, and waits out the frame unless a
 * lockstep object paces the game. The file-local task observer is reached from tests through
 * engineseam::SetTaskObserver.
 */
#include "app/Engine.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>

#include <windows.h>
#include <d3d9.h>

#include "app/LFmZurvo.h"
#include "app/Net.h"
#include "app/ScriptContext.h"
#include "app/System.h"
#include "base/DFile.h"
#include "base/LExceptGame.h"
#include "base/lfm.h"
#include "graphics3d/L3DDevice.h"
#include "graphics3d/L3DRenderer.h"
#include "platform/zurFrame.h"
#include "platform/zurRandom.h"
#include "platform/zurReport.h"
#include "sound/LSeManager.h"

namespace {

// Null unless a test installs one; it is called after the sound and effect tasks of each frame
// whose tasks run.
engineseam::TaskObserver taskObserver = nullptr;

// Nothing runs without a renderer; the sound manager updates before the effect manager's task, and
// the observer sees the renderer last.
void runTasks(L3DRenderer* renderer)
{
    if (!renderer)
        return;
    if (renderer->seManager)
        renderer->seManager->Update();
    if (!renderer->effectManager.IsEmpty())
        renderer->effectManager->Task();
    if (taskObserver)
        taskObserver(renderer);
}

// "%ls%u.bmp" through the pack layer's loose-file path, created or truncated.
void saveScreenshot(System* system, const wchar_t* prefix, uint32_t number)
{
    wchar_t wide[128];
    std::swprintf(wide, 128, L"%ls%u.bmp", prefix, number);
    // A path that does not convert or fit comes back empty from packPathToBytes.
    char path[128];
    packPathToBytes(path, sizeof path, wide);
    zolt::DFile file;
    lfmOpenLooseFile(path, file, zolt::DFile::kOpenAlways | zolt::DFile::kCreate);
    if (!system->device.SaveBackBuffer(file)) {
        file.Close();
        zurReport(ZUR_REPORT_ERROR, L"Error: [%s] レンダリング結果をファイルに保存できませんでした(%ls)", "Engine::run",
                  wide);
    }
    file.Close();
}

void drawFrame(Engine* engine, L3DDevice& device)
{
    // The reset check comes first so a lost device is restored before anything is drawn.
    device.CheckReset(device.windowed);
    device.SetViewport();
    // Only depth is cleared here; colour is left to the engine's draw.
    if (device.device)
        device.device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    engine->draw();
}

void present(L3DDevice& device)
{
    // A failed or skipped present goes to the reset check instead.
    if (device.device && !device.notReady &&
        SUCCEEDED(device.device->Present(nullptr, nullptr, nullptr, nullptr)))
        return;
    device.CheckReset(device.windowed);
}

}  // namespace

namespace engineseam {
TaskObserver SetTaskObserver(TaskObserver observer)
{
    // Returns the old observer so a test can put it back.
    TaskObserver previous = taskObserver;
    taskObserver = observer;
    return previous;
}
}  // namespace engineseam

void engineSetFloatControl()
{
    // Both words are written directly: on 64-bit the run time's control
    // function leaves the x87 precision as it is.
    uint16_t word = 0;
    // Worked: an x87 control word of 0x037F becomes 0x007F, and an MXCSR of 0x1F80 becomes 0x9F80.
    __asm__ __volatile__("fnstcw %0" : "=m"(word));
    word = static_cast<uint16_t>(word & ~0x0F00u);  // precision 24 bits, round to nearest
    __asm__ __volatile__("fldcw %0" : : "m"(word));
    uint32_t mxcsr = 0;
    __asm__ __volatile__("stmxcsr %0" : "=m"(mxcsr));
    mxcsr = (mxcsr & ~0x6000u) | 0x8000u;  // round to nearest, flush to zero
    __asm__ __volatile__("ldmxcsr %0" : : "m"(mxcsr));
}

// Created at construction and released only in the destructor, unlike random, which setRandomSeed
// replaces.
Engine::Engine() : localRandom(zurRandomCreate(0)) {}

Engine::~Engine()
{
    if (scripts) {
        scripts->clear();
        delete scripts;
    }
    scripts = nullptr;
    // Both generators are released with std::free, as setRandomSeed does with the previous one.
    std::free(random);
    random = nullptr;
    delete frame;
    frame = nullptr;
    screenshotPrefix = nullptr;
    system = nullptr;
    std::free(localRandom);
}

// Any earlier script list is cleared and deleted before a new one is made, and the screenshot
// state is reset, so an engine can be attached again.
void Engine::attach(System* system, Engine* engine)
{
    engine->system = system;
    engine->quit = 0;
    engine->screenshotPrefix = nullptr;
    engine->screenshotSpan = 0;
    engine->screenshotCounter = 0;
    if (engine->scripts) {
        engine->scripts->clear();
        delete engine->scripts;
    }
    engine->scripts = new ScriptContextList();
    engine->taskEnable = 1;
}

void Engine::setupResources()
{
    setFps(60);
    // Both machines of a network game seed with the host's value.
    if (system && system->net)
        setRandomSeed(system->net->exchangeSeed());
    else
        setRandomSeed(static_cast<uint32_t>(std::time(nullptr)));
}

void Engine::setFps(uint32_t framesPerSecond)
{
    // The old controller is deleted before the network side is told the new rate and the
    // replacement is initialised.
    delete frame;
    frame = nullptr;
    if (system && system->net)
        system->net->setFps(framesPerSecond);
    frame = new ZurFrameController();
    zurFrameControllerInit(framesPerSecond, frame);
}

void Engine::setRandomSeed(uint32_t seed)
{
    std::free(random);
    random = nullptr;
    // randomSeed keeps the value so it can be read back after the generator is replaced.
    randomSeed = seed;
    random = static_cast<ZurRandom*>(zurCheckAlloc(zurRandomCreate(seed)));
}

void Engine::run(Engine* engine)
{
    engine->setupResources();
    System* system = engine->system;
    if (!system->renderer.IsEmpty())
        system->renderer->StopAll();
    bool first = true;
    Net* net = system->net.get();
    if (net)
        net->hello();
    // Restarted after hello, so time spent there is not counted as the first frame's.
    zurFrameControllerRestart(engine->frame);
    uint32_t screenshotNumber = 0;
    while (!engine->quit) {
        engineSetFloatControl();
        // Latching here means a task flag changed during this frame's updates takes effect only in
        // the next frame.
        engine->taskLatch = engine->taskEnable;
        system->update();
        if (system->flags & System::kQuit)
            throw LExceptGame();
        engine->update();
        if (engine->scripts)
            engine->scripts->collectGarbageStep();
        if (engine->taskLatch)
            runTasks(system->renderer.Get());

        ZurFrameController* frame = engine->frame;
        // A lockstep object paces a network game: it decides the drawn frames
        // and blocks in its exchange instead of the wait below.
        const bool paced = net && net->isPaced();
        // While screenshots are on, every frame is drawn, whatever the pacing says.
        bool draw = (paced ? net->isDrawFrame() : !frame->skip) || engine->screenshotPrefix;
        if (draw)
            drawFrame(engine, system->device);
        if (engine->screenshotPrefix) {
            // Worked: with span 2 the counter goes 0, 1, 2 and the third frame is saved, so two
            // frames are skipped between pictures; span 0 saves every frame. Picture numbers start
            // at 0 for each call of run.
            if (engine->screenshotCounter == engine->screenshotSpan) {
                saveScreenshot(system, engine->screenshotPrefix, screenshotNumber++);
                engine->screenshotCounter = 0;
            } else {
                ++engine->screenshotCounter;
            }
        }
        if (net) {
            // Network rate and latency corrections are applied before this frame's controller
            // update.
            zurFrameControllerSetRate(frame, net->getFrameRateOffset());
            zurFrameControllerDelay(frame, net->getLatencyAdjust());
        }
        zurFrameControllerUpdate(frame);
        if (draw)
            present(system->device);
        if (!paced) {
            uint32_t elapsed = zurTimerNow() - frame->frameStart;
            // A late frame waits 0 instead of letting the unsigned difference wrap: a duration of
            // 16 with 20 elapsed gives no wait.
            zurTimerWait(elapsed < frame->frameDuration ? frame->frameDuration - elapsed : 0);
            // The start advances by the duration rather than jumping to the current time, so frame
            // starts stay on a fixed step.
            frame->frameStart += frame->frameDuration;
            frame->frameDuration = 0;
        }
        if (first) {
            first = false;
            // The first frame is played unsynchronised on both machines.
            if (net)
                net->start();
            // Restarted after the first frame so its unsynchronised time does not count against
            // later frames.
            zurFrameControllerRestart(frame);
        }
    }
    if (net)
        net->stop();
}

void engineLoop(System* system)
{
    // An engine that names no successor during its run ends the loop.
    while (system->nextEngine) {
        system->currentEngine = system->nextEngine;
        system->nextEngine = nullptr;
        Engine::run(system->currentEngine);
        delete system->currentEngine;
        system->currentEngine = nullptr;
        system->resetRenderer();
    }
}
