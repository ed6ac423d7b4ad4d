/*
 * Builds and tears down a test System in the game's own order. make first swaps in the log box
 * function and the test clock. makeParts then brings up packs, window, device, sound and renderer
 * inside EndsGame, so an error that ends the game becomes a test failure. release destroys the
 * System in place, rebuilds an empty one, shuts the libraries down and puts the saved functions
 * back; made_ pairs each release with one make.
 */
#include "tests/support/SystemSetup.h"

#include <new>
#include <string>

#include <windows.h>

#include <gtest/gtest.h>

#include "app/AppMain.h"
#include "app/BgmPlayer.h"
#include "app/LFmZurvo.h"
#include "app/ScriptContext.h"
#include "app/System.h"
#include "base/lfm.h"
#include "graphics3d/L3DDevice.h"
#include "graphics3d/L3DRenderer.h"
#include "platform/zurWindow.h"
#include "tests/support/EndingError.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/Utf8.h"

namespace qvtest {

// Starts at 1000 and changes only when a test sets it.
uint32_t clockNow = 1000;

namespace {

uint32_t testClock()
{
    return clockNow;
}

}  // namespace

void RegisterGamePacks()
{
    // Earlier packs are released first, so every call starts from the same registration.
    lfmReleasePacks();
    g_defaultPack = lfmRegistPack("");
    zolt::DRef<LFmZurvo> packOverride;
    packOverride.Create(1);
    lfmRegistOverride(zolt::DRef<LFmOverride>(packOverride));
}

void SystemSetup::make(System& system, const Parts& parts, const LogRecorder* log)
{
    // Set before anything is made, so release also undoes a make that failed halfway.
    made_ = true;
    previousBox_ = l3dSetBoxFunction(l3dBoxToLog);
    previousClock_ = zurTimerSetClock(testClock);
    std::wstring error;
    // An ASSERT_ in makeParts returns only from makeParts; the fatal failure it records is what
    // the caller sees through HasFatalFailure.
    if (EndsGame([&] { makeParts(system, parts); }, &error))
        FAIL() << "the system could not be made: " << utf8Of(error) << (log ? "\n" + log->Text() : std::string());
}

void SystemSetup::makeParts(System& system, const Parts& parts)
{
    // The window library is set up only when a main window is asked for; otherwise the device
    // draws into parts.window.
    if (parts.title)
        _zurMswWindowInit();
    RegisterGamePacks();
    l3dInit(nullptr);
    HWND window = parts.window;
    if (parts.title) {
        ZurMswWindowInfo info = {ZUR_WINDOW_NO_VIDEO | ZUR_WINDOW_NO_INPUT, 0, parts.title, nullptr, nullptr};
        system.window.reset(zurMswWindowCreate(&info));
        ASSERT_NE(system.window, nullptr);
        system.scripts = std::make_unique<ScriptContextList>();
        window = static_cast<HWND>(system.window->window);
    }
    system.device.Create(window, 0, 0, 0, 0, L3DDevice::kPreferWindow);
    ASSERT_NE(system.device.device, nullptr);
    if (parts.sound) {
        system.soundCreated = system.sound.Create(window);
        ASSERT_TRUE(system.soundCreated);
        system.bgm = std::make_unique<BgmPlayer>(&system.sound, system.volumes, g_defaultPack, false);
    }
    // Made after the sound manager, so when sound is asked the renderer must come up with an
    // effects manager, which the check below demands.
    system.resetRenderer();
    if (parts.sound) {
        ASSERT_NE(system.renderer->seManager, nullptr);
    }
}

void SystemSetup::release(System& system)
{
    if (!made_)
        return;
    made_ = false;
    // Destroying and re-constructing in place leaves the caller's object new without reassigning
    // it, and the System's parts go before the packs and the 3D library are released below.
    system.~System();
    new (&system) System();
    lfmReleasePacks();
    l3dReleaseAdapterTable();
    l3dReleaseDirect3D();
    l3dTerm();
    // Restored last, in reverse of make's order.
    zurTimerSetClock(previousClock_);
    l3dSetBoxFunction(previousBox_);
}

}  // namespace qvtest
