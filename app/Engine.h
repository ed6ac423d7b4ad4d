// The base of the per-screen engines and the loop that runs them one after
// the other. Engine::run is the frame heartbeat: window messages and input,
// the engine's logic, sound and effect tasks, drawing, screenshots, pacing
// and the present, in a fixed order. Main thread only.
#pragma once

#include <cstdint>

class L3DRenderer;
class ScriptContextList;
class System;
struct ZurFrameController;
struct ZurRandom;

class Engine {
public:
    Engine();
    virtual ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Once at the start of run: 60 frames per second and a fresh seed (the
    // host's, through the lockstep object, in a network game).
    virtual void setupResources();
    // One frame of logic and of drawing; the base does nothing.
    virtual void update() {}
    virtual void draw() {}

    // Binds the engine to the system and gives it a fresh script list.
    static void attach(System* system, Engine* engine);
    // Replaces the frame controller; also the body of the script's fps native.
    void setFps(uint32_t framesPerSecond);
    void setRandomSeed(uint32_t seed);
    // Frames until the quit flag is set after a frame. Throws LExceptGame when
    // the system asks to quit (window closed), before that frame's update.
    static void run(Engine* engine);

    System* system = nullptr;
    uint8_t quit = 0;
    // Interned in the script list; null: no screenshots.
    const wchar_t* screenshotPrefix = nullptr;
    uint32_t screenshotSpan = 0;     // frames skipped between two pictures
    uint32_t screenshotCounter = 0;  // frames since the last picture
    ZurFrameController* frame = nullptr;
    uint32_t randomSeed = 0;
    ZurRandom* random = nullptr;       // the synchronised generator
    ZurRandom* localRandom = nullptr;  // seeded from the clock, never synchronised
    ScriptContextList* scripts = nullptr;
    // The sound-effect and effect tasks run in frames that began with the
    // flag set: it is latched before the system's and the engine's update.
    uint8_t taskEnable = 1;
    uint8_t taskLatch = 0;
};

// Runs the system's next engine, then its successor, until an engine ends
// without naming one. Each finished engine is deleted, and the music stops
// and the renderer is rebuilt before the next one starts.
void engineLoop(System* system);

// Precision 24 bits and rounding to nearest for both the x87 and the SSE
// unit, denormal results flushed to zero; the exception masks are kept.
void engineSetFloatControl();

// Tests watch the per-frame sound-effect and effect tasks through this.
namespace engineseam {
using TaskObserver = void (*)(L3DRenderer* renderer);
TaskObserver SetTaskObserver(TaskObserver observer);
}  // namespace engineseam
