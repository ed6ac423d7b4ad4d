#pragma once
// The whole System of a test, made as the game makes it: the game's packs,
// the 3D library on the real Direct3D, a windowed device and the renderer
// from the build's shader archive ("sys/renderer.csa" of the program
// folder); as asked, a main window with the script list, and the sound
// manager on Wine's null device with the music player. While it lasts the
// 3D library's message boxes go to the log and the frame controller reads
// the hand-moved clock `clockNow`. For the programs that link app/ and
// graphics3d/.
#include <cstdint>

#include "base/l3dMessage.h"
#include "platform/zurFrame.h"

class System;

namespace qvtest {

class LogRecorder;

// The frame controller's clock while a SystemSetup lasts, in milliseconds;
// tests move it by hand.
extern uint32_t clockNow;

// The default pack over the program folder and the game's pack override, as
// the game registers them: files are found in the archives, then as loose
// files of the program folder. Packs registered before are released.
void RegisterGamePacks();

class SystemSetup {
public:
    struct Parts {
        // A main window of this title (no video, no input) and the script
        // list; null: the device draws into `window`, the test's own.
        const wchar_t* title = nullptr;
        HWND__* window = nullptr;
        bool sound = false;  // the sound manager and the music player
    };

    // Makes the parts into `system`, a new System. A part that cannot be
    // made is a fatal failure of the test, which shows the error report that
    // ended the game and the log's text when one is given; the caller checks
    // HasFatalFailure().
    void make(System& system, const Parts& parts, const LogRecorder* log = nullptr);
    // Releases the system's parts, the packs and the 3D library and leaves
    // `system` new; puts back the box function and the clock. Nothing
    // without a make before.
    void release(System& system);

private:
    void makeParts(System& system, const Parts& parts);

    bool made_ = false;
    L3dBoxFunction previousBox_ = nullptr;
    ZurClock previousClock_ = nullptr;
};

}  // namespace qvtest
