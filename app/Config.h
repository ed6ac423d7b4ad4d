// Start-up configuration: what the game knows before its main window exists
// (lounge start and pipe handles, game version, title, video and controller
// settings, resource scale). init reads the command line and "ver", runs
// "sys/config" and the setup window; readLoungeData never blocks.
#pragma once

#include <cstdint>

#include "platform/zurConfig.h"

class Config {
public:
    // One record of the lounge program, read whole from the first pipe.
    static constexpr uint32_t kLoungeRecordSize = 272;
    static constexpr uint32_t kTitleCapacity = 16;

    Config();

    // 0: start the game; 1: do not (setup window cancelled or not creatable,
    // or a lounge start without both handles). A missing or short "ver", a
    // missing Direct3D 9 or DirectInput 8 and an unusable graphics chip are
    // error reports. Reads the command line the system gives the process.
    int32_t init();
    // The same over the given command line (the program path is not skipped).
    int32_t init(const wchar_t* commandLine);
    // Only the command-line step: sets the lounge flag and the two handles;
    // false when a lounge start lacks either handle.
    bool readCommandLine(const wchar_t* commandLine);

    // True with a whole record in `record` (kLoungeRecordSize bytes); false
    // when this is no lounge game or a record has not fully arrived (nothing
    // is consumed then). A handle that is no pipe, or a failing pipe, is an
    // error report.
    bool readLoungeData(uint8_t* record);

    bool loungeGame;
    uint32_t loungePipe;   // records are read from this handle
    uint32_t loungePipe2;  // must be given; nothing reads it
    uint32_t gameVersion;
    wchar_t title[kTitleCapacity];
    ZurVideoSetting video;
    ZurInputSetting input;
    int32_t resourceScale;  // 2 once the small resource set is mounted
};

// The setup window is reached through a replaceable function, so tests can
// see the description and play a user's answer without a window.
namespace configseam {
using SetupRun = ZurResult (*)(const ZurMswConfigInfo* info, int show);
// Null puts zurMswConfigRun back; returns the previous function.
SetupRun SetSetupRun(SetupRun run);
}  // namespace configseam
