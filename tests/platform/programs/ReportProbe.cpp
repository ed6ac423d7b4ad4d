// The program the fatal-hook tests start: it makes one report under the
// default fatal hook, an error when its argument is "error" and a warning
// otherwise, and ends itself with exit code 3 when the hook lets it go on.
#include <cstring>

#include <windows.h>

#include "platform/zurCore.h"
#include "platform/zurReport.h"

int main(int argc, char** argv)
{
    zurInit();
    zurSetReportCallback([](int, const wchar_t*) {});  // nothing on the console
    zurSetFatalHook(nullptr);
    if (argc > 1 && std::strcmp(argv[1], "error") == 0)
        zurReport(ZUR_REPORT_ERROR, L"Error: [probe] fatal");
    else
        zurReport(ZUR_REPORT_WARNING, L"Warning: [probe] goes on");
    ExitProcess(3);
}
