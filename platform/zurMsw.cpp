/*
 * Starts and stops the Windows side in a fixed order. The per-user folders come first so the log
 * can be created in them, followed by the logger, common controls, the timer resolution, DirectX,
 * settings, windows and video. The started flag turns repeated calls of either function into
 * no-ops.
 */
#include "platform/zurMsw.h"

#include <cstdlib>

#include <windows.h>
#include <commctrl.h>
#include <mmsystem.h>

#include "platform/zurConfig.h"
#include "platform/zurDirectX.h"
#include "platform/zurFile.h"
#include "platform/zurReport.h"
#include "platform/zurVideo.h"
#include "platform/zurWindow.h"

namespace {

bool started;
bool exitRegistered;

void atProcessExit()
{
    zurMswExit();
}

}  // namespace

void zurMswInit()
{
    if (started)
        return;
    started = true;
    // Both folders are attempted; either failing is one error.
    bool localMade = zurDirCreate(L"//<localappdata>/") >= 0;
    bool roamingMade = zurDirCreate(L"//<userappdata>/") >= 0;
    if (!localMade || !roamingMade)
        zurReportText(ZUR_REPORT_ERROR, L"Error: Can't initialized.");
    wchar_t settings[260];
    zurMswConfigGetIniPath(settings);
    wchar_t logPath[261];
    zurPathAppDataFile(logPath, L"log");
    zurLogOpen(settings, logPath);
    InitCommonControls();
    // Stays at 1 ms for the life of the process; the frame timer pairs its own.
    timeBeginPeriod(1);
    _zurMswDirectXLoad();
    _zurMswConfigInit();
    _zurMswWindowInit();
    _zurMswVideoInit();
    // exitRegistered outlives a stop, so repeated starts register the exit hook only once.
    if (!exitRegistered) {
        exitRegistered = true;
        if (std::atexit(atProcessExit) != 0)
            zurReportText(ZUR_REPORT_ERROR, L"Error: Can't initialized.");
    }
}

void zurMswExit()
{
    if (!started)
        return;
    started = false;
    // The log is closed before the other stops, so their reports go to the default callback.
    zurLogClose();
    _zurMswVideoExit();
    _zurMswWindowExit();
    _zurMswConfigExit();
    _zurMswDirectXFree();
}

bool zurMswStarted()
{
    return started;
}
