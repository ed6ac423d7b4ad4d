// A GUI program built on the real entry point (appEntry), started by
// AppEntryTest.cpp with chosen command lines. Its main writes what the
// program was started with into the file named by QV_ENTRY_REPORT and returns
// QV_ENTRY_EXIT. At process exit it adds how many count blocks were still handed out when the last
// static that may hold references was gone.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <windows.h>

#include "app/AppEntry.h"
#include "base/DApplication.h"
#include "base/DDebug.h"
#include "base/DInit.h"
#include "base/DRef.h"
#include "base/DString.h"
#include "base/lfm.h"
#include "image/DimgConv.h"

namespace {

FILE* OpenReport(const char* mode)
{
    const char* path = std::getenv("QV_ENTRY_REPORT");
    return path ? std::fopen(path, mode) : nullptr;
}

class NoOverride : public LFmOverride {
public:
    bool IsDataExist(const char*) override { return false; }
    bool OpenData(zolt::DFile&, const char*, uint32_t) override { return false; }
};

unsigned short __stdcall FailingRegisterClass(const tagWNDCLASSA*)
{
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
}

// Built before WinMain: makes the application object's set-up fail on request.
struct InitFailure {
    InitFailure()
    {
        if (std::getenv("QV_ENTRY_FAIL_INIT"))
            zolt::seam::SetRegisterClass(&FailingRegisterClass);
    }
} g_initFailure;

// Built right after the count-block pool and so destroyed just before it:
// by then every static that held a counted reference must have let it go.
struct ExitCheck {
    ~ExitCheck()
    {
        if (FILE* report = OpenReport("a")) {
            std::fprintf(report, "pool-used %u\n", unsigned(zolt::DRefCountPool()->GetUsed()));
            std::fclose(report);
        }
    }
};
__attribute__((init_priority(103))) ExitCheck g_exitCheck;

int ProbeMain()
{
    FILE* report = OpenReport("w");
    if (!report)
        return 99;
    zolt::DApplication* app = zolt::g_application;
    std::fprintf(report, "appmain\n");
    std::fprintf(report, "instance %d\n", app->GetInstance() == GetModuleHandleW(nullptr) ? 1 : 0);
    std::fprintf(report, "argc %u\n", unsigned(app->GetArguments().GetCount()));
    zolt::DList<char>& arguments = app->GetArguments();
    for (auto it = arguments.GetFirst(); it.Get() != arguments.GetEnd().Get(); it = arguments.Next(it))
        std::fprintf(report, "arg[%s]\n", arguments.Get(it).Get());
    std::fprintf(report, "name[%s]\n", app->GetFileName().Get());
    std::fprintf(report, "folder[%s]\n", app->GetFolder().Get());
    std::fprintf(report, "maker[%s]\n", app->GetMaker().Get());
    // The folder must lead back to the program, and a plug-in beside the
    // program must have been found, whatever characters the folder's name has.
    const std::string self = std::string(app->GetFolder().Get()) + app->GetFileName().Get() + ".exe";
    std::fprintf(report, "folder-holds-program %d\n", zolt::DpathIsFile(self.c_str()) ? 1 : 0);
    std::fprintf(report, "plugin-loaded %d\n", GetModuleHandleW(L"entry_probe_plugin.spi") ? 1 : 0);
    std::fprintf(report, "sin-count %u\n", unsigned(sizeof(DsinTable) / sizeof(DsinTable[0])));
    double worst = 0;
    for (int i = 0; i < 4096; ++i)
        worst = std::fmax(worst, std::fabs(DsinTable[i + 1024] - std::cos(i * (2.0 * 3.14159265358979323846 / 4096.0))));
    std::fprintf(report, "cos-error %.9g\n", worst);
    std::fprintf(report, "ycbcr-built %d\n", YG[255] != 0 && BCb[0] != 0 ? 1 : 0);
    std::fclose(report);

    // Leave references in the base library's statics, as a game that ends
    // without its own teardown would: the exit must still be orderly.
    lfmRegistPack("");
    zolt::DRef<NoOverride> handler;
    handler.Create(1);
    lfmRegistOverride(handler);
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    std::strcat(temp, "entry_probe_debug.txt");
    zolt::g_debug.GetFile().Open(zolt::DFile::kWrite | zolt::DFile::kOpenAlways | zolt::DFile::kCreate, temp);
    zolt::g_debug.SetEnabled(true);
    zolt::g_debug.Print("probe\n");

    const char* code = std::getenv("QV_ENTRY_EXIT");
    return code ? std::atoi(code) : 0;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int show)
{
    return appEntry(instance, commandLine, show, &ProbeMain);
}
