// The Windows entry point's work: prepares the process, runs the program's
// main and tears the base library down again.
#include "app/AppEntry.h"

#include <clocale>
#include <new>

#include "base/DApplication.h"
#include "base/DDebug.h"
#include "base/DInit.h"
#include "graphics3d/L3DMath.h"
#include "image/DimgConv.h"
#include "image/DimgLoad.h"

namespace {

// Every failed allocation throws, so no caller ever sees a null result.
void ThrowBadAlloc()
{
    throw std::bad_alloc();
}

}  // namespace

bool DInit()
{
    std::setlocale(LC_ALL, "");
    std::set_new_handler(&ThrowBadAlloc);
    DsinTableInit();
    LMat::InitSqrtTable();
    _DimgInitYCbCrTable();
    _DSusieInit();
    return true;
}

int appEntry(HINSTANCE instance, LPSTR commandLine, int show, int (*programMain)())
{
    int exitCode = 0;
    if (DInit()) {
        zolt::DApplication application;
        if (application.Init(instance, show, commandLine)) {
            zolt::g_application = &application;
            exitCode = programMain();
        }
    }
    // Nothing may reach the log bridge any more, and the debug file must not
    // hold a counted reference when the count-block pool goes at exit.
    zolt::g_debug.GetFile().Close();
    zolt::g_debug.SetEnabled(false);
    _DSusieTerm();
    return exitCode;
}
