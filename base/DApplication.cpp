#include "base/DApplication.h"

#include <cstring>
#include <string>

#include <ctype.h>
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include "base/DDebug.h"

namespace zolt {

DApplication* g_application = nullptr;

namespace {

seam::RegisterClassFunction g_registerClass = &RegisterClassA;

// The small window framework's procedure. The program creates no window of
// these classes, so no window ever carries a framework object: everything
// goes to the default procedure.
LRESULT CALLBACK FrameworkWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(window, message, wParam, lParam);
}

bool RegisterFrameworkClass(HINSTANCE instance, const char* name, bool decorated)
{
    WNDCLASSA windowClass = {};
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = &FrameworkWindowProc;
    windowClass.hInstance = instance;
    if (decorated) {
        windowClass.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
        windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    }
    windowClass.lpszClassName = name;
    if (g_registerClass(&windowClass) != 0)
        return true;
    return GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// Asked for in UTF-16 and kept in Shift-JIS: the "A" form would give the
// path in the system's code page. Only a path that names the program itself
// will do, never one with look-alike characters or cut short: when a
// character has no Shift-JIS form or the path outgrows a path buffer, the
// short form of the path stands in; when that will not do either, the
// program's folder is left empty (names then resolve against the current
// folder) and a debug line says why.
std::string ProgramPath()
{
    wchar_t wide[MAX_PATH + 1] = {};
    const DWORD length = GetModuleFileNameW(nullptr, wide, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH)
        return std::string();
    const auto fits = [](const wchar_t* path, std::string* narrow) {
        return DstrFromWideExact(path, narrow) && narrow->size() < DpathBufferSize;
    };
    std::string narrow;
    if (fits(wide, &narrow))
        return narrow;
    wchar_t shortPath[MAX_PATH + 1] = {};
    const DWORD shortLength = GetShortPathNameW(wide, shortPath, MAX_PATH + 1);
    std::string shortNarrow;
    if (shortLength != 0 && shortLength <= MAX_PATH && fits(shortPath, &shortNarrow))
        return shortNarrow;
    g_debug.Print(("[DApplication::Init] \"" + narrow + "\": the program's path has no Shift-JIS form.\n").c_str());
    return std::string();
}

}  // namespace

namespace seam {
RegisterClassFunction SetRegisterClass(RegisterClassFunction function)
{
    RegisterClassFunction previous = g_registerClass;
    g_registerClass = function ? function : &RegisterClassA;
    return previous;
}
}  // namespace seam

DApplication::DApplication() = default;

DApplication::~DApplication()
{
    if (m_comStarted)
        CoUninitialize();
    m_arguments.Clear();
}

bool DApplication::Init(HINSTANCE__* instance, int32_t show, const char* commandLine)
{
    m_instance = instance;
    m_show = show;
    if (commandLine)
        _SplitCommandLine(commandLine);

    char module[DpathBufferSize] = {};
    DstrCopyN(module, ProgramPath().c_str(), DpathBufferSize);
    char drive[DpathBufferSize];
    char folder[DpathBufferSize];
    char name[DpathBufferSize];
    DpathSplitDrive(module, drive, folder, name);
    m_fileName.Assign(name);
    m_folder.Assign(drive);
    m_folder.Append(folder);
    m_maker.Assign("Norrow Kiln");

    if (!RegisterFrameworkClass(instance, "KRX Basic Window Class", true))
        return false;
    if (!RegisterFrameworkClass(instance, "KRX Splitter Window Class", false))
        return false;
    m_wheelMessage = RegisterWindowMessageA("MSWHEEL_ROLLMSG");
    InitCommonControls();
    m_comStarted = SUCCEEDED(CoInitialize(nullptr));
    return true;
}

uint32_t DApplication::_SplitCommandLine(const char* commandLine)
{
    size_t textBytes = std::strlen(commandLine);
    DRef<char> scratch;
    scratch.Create(uint32_t(textBytes + 1));
    const unsigned char* p = reinterpret_cast<const unsigned char*>(commandLine);
    uint32_t count = 0;
    for (;;) {
        while (*p == ' ' || *p == '\t')
            ++p;
        if (!*p)
            break;
        char* out = scratch.Get();
        bool quoted = false;
        while (*p && (quoted || (*p != ' ' && *p != '\t'))) {
            if (*p == '"') {
                // A doubled quote is a literal quote, inside a quoted part or not.
                if (p[1] == '"') {
                    *out++ = '"';
                    p += 2;
                } else {
                    quoted = !quoted;
                    ++p;
                }
                continue;
            }
            if (isleadbyte(*p) && p[1]) {
                *out++ = char(*p++);
                *out++ = char(*p++);
                continue;
            }
            *out++ = char(*p++);
        }
        uint32_t length = uint32_t(out - scratch.Get());
        DRef<char> argument;
        argument.Create(length + 1);
        std::memcpy(argument.Get(), scratch.Get(), length);
        argument[length] = '\0';
        m_arguments.Add(argument);
        ++count;
    }
    return count;
}

}  // namespace zolt
