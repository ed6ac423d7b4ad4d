/*
 * Builds and drives a scratch copy of the game for tests that run the real program. GameFolder's
 * constructor compiles the fixture scripts into system.dat and writes "ver". The test then calls
 * copyProgram, writeScene or writeSample, and writeSettings before launching the copy with
 * startProgram. Every per-user path is resolved through underRoot, which briefly sets the
 * platform's application folder to this object's unique name, and the destructor deletes the
 * folders that name leads to. Problems are recorded in failure_ rather than thrown. The window
 * searches walk top-level windows with EnumWindows and keep only those owned by the given process.
 */
#include "tests/support/GameFolder.h"

#include <cstdint>
#include <cstring>
#include <cwchar>

#include <d3d9.h>

#include "app/AppMain.h"
#include "platform/zurFile.h"
#include "tests/support/ReadFile.h"
#include "tests/support/ScriptCompile.h"
#include "tests/support/VrchArchive.h"

namespace qvtest {

namespace {

std::string sourceText(const char* name)
{
    Bytes bytes = readFile(std::string("Z:") + QV_SOURCE_DIR + "/tests/app/fixtures/game/" + name);
    return std::string(bytes.begin(), bytes.end());
}

Bytes rendererArchive()
{
    return readFile(std::string("Z:") + QV_BINARY_DIR + "/bin/sys/renderer.csa");
}

struct Search {
    DWORD process;
    const wchar_t* text;
    HWND found;
};

// Returning FALSE stops EnumChildWindows at the first match. The class is compared without case
// and the text exactly; labels of 64 or more characters are cut short by the buffer and so never
// match.
BOOL CALLBACK buttonIn(HWND child, LPARAM param)
{
    auto* s = reinterpret_cast<Search*>(param);
    wchar_t cls[32], text[64];
    GetClassNameW(child, cls, 32);
    GetWindowTextW(child, text, 64);
    if (_wcsicmp(cls, L"BUTTON") == 0 && std::wcscmp(text, s->text) == 0) {
        s->found = child;
        return FALSE;
    }
    return TRUE;
}

// EnumChildWindows reaches nested children too. Once a button is found, FALSE ends the outer
// EnumWindows walk as well.
BOOL CALLBACK buttonOf(HWND top, LPARAM param)
{
    auto* s = reinterpret_cast<Search*>(param);
    DWORD owner = 0;
    GetWindowThreadProcessId(top, &owner);
    if (owner == s->process && IsWindowVisible(top))
        EnumChildWindows(top, buttonIn, param);
    return s->found ? FALSE : TRUE;
}

BOOL CALLBACK windowOf(HWND top, LPARAM param)
{
    auto* s = reinterpret_cast<Search*>(param);
    DWORD owner = 0;
    GetWindowThreadProcessId(top, &owner);
    wchar_t cls[64];
    GetClassNameW(top, cls, 64);
    if (owner == s->process && std::wcscmp(cls, s->text) == 0) {
        s->found = top;
        return FALSE;
    }
    return TRUE;
}

struct DialogSearch {
    DWORD process;
    int control;
    const wchar_t* text;
    HWND found;
};

// GetDlgItemTextW returns 0 when the window has no such control or it is empty, so those windows
// are skipped without comparing.
BOOL CALLBACK dialogTextOf(HWND top, LPARAM param)
{
    auto* s = reinterpret_cast<DialogSearch*>(param);
    DWORD owner = 0;
    GetWindowThreadProcessId(top, &owner);
    wchar_t text[128] = {};
    if (owner == s->process && GetDlgItemTextW(top, s->control, text, 128) && std::wcscmp(text, s->text) == 0) {
        s->found = top;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

Bytes compileUtf8(const std::string& source, const wchar_t* name)
{
    return CompileScript(wideOfUtf8(source).c_str(), name);
}

// If Direct3DCreate9 fails, the identifier stays zeroed and the key is "0_0_0_0".
std::wstring adapterKey(UINT adapter)
{
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    D3DADAPTER_IDENTIFIER9 id = {};
    if (d3d) {
        d3d->GetAdapterIdentifier(adapter, 0, &id);
        d3d->Release();
    }
    uint32_t words[4];
    // The 16 GUID bytes are read as four 32-bit words in memory order, so on x86 Data2 and Data3
    // share the second word: Data2 0xabcd and Data3 0xef01 give 0xef01abcd. %x drops leading
    // zeros, and 40 characters hold the longest form of 35 plus the terminator.
    std::memcpy(words, &id.DeviceIdentifier, sizeof words);
    wchar_t text[40];
    std::swprintf(text, 40, L"%x_%x_%x_%x", words[0], words[1], words[2], words[3]);
    return text;
}

GameFolder::GameFolder(const wchar_t* owner) : dir(owner)
{
    // The process id and this counter keep the name unique across objects in one run and across
    // test processes running side by side.
    static int serial;
    appDir_ = L"qv-app-" + std::wstring(owner) + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
              std::to_wstring(++serial);
    native_ = nativeOf(dir.path());
    std::string base = sourceText("base.nut");
    size_t marker = base.find("@APPDIR@");
    if (marker != std::string::npos)
        base.replace(marker, 8, utf8Of(appDir_));
    Bytes baseScript = compileUtf8(base, L"sys/base");
    Bytes configScript = compileUtf8(sourceText("config.nut"), L"sys/config");
    // A base script without the marker would not name this object's own folder, so that also
    // counts as a failure.
    if (marker == std::string::npos || baseScript.empty() || configScript.empty())
        failure_ = "the fixture scripts sys/base and sys/config do not compile";
    // Written even after a failure, so the folder has the same shape either way.
    dir.write(L"system.dat", vrchArchive({{L"sys/base.cnut", baseScript}, {L"sys/config.cnut", configScript}}));
    dir.write(L"ver", Bytes{0, 0, 1, 2});
}

GameFolder::~GameFolder()
{
    // The program makes its folder under both per-user roots.
    for (const wchar_t* root : {L"//<localappdata>/", L"//<userappdata>/"}) {
        // An empty name gives the application folder itself. It is removed only when its path
        // contains this object's name, so a root that did not resolve into it is left alone.
        std::wstring appFolder = underRoot(root, L"");
        if (appFolder.find(appDir_) != std::wstring::npos)
            removeScratch(appFolder);
    }
}

bool GameFolder::copyProgram(const std::string& built, const std::string& as)
{
    std::wstring from = wideOfUtf8(std::string("Z:") + QV_BINARY_DIR + "/bin/" + built + ".exe");
    // FALSE lets the copy overwrite an existing file of the same name.
    if (CopyFileW(from.c_str(), exe(as).c_str(), FALSE))
        return true;
    failure_ = built + ".exe is not built";
    return false;
}

bool GameFolder::writeScene(const std::string& mainSource)
{
    Bytes main = compileUtf8(mainSource, L"start/main");
    if (main.empty()) {
        failure_ = "start/main does not compile";
        return false;
    }
    dir.write(L"res.dat", vrchArchive({{L"start/main.cnut", main}, {L"sys/renderer.csa", rendererArchive()}}));
    return true;
}

bool GameFolder::writeSample(const std::string& autotest)
{
    // The generator's own output: the programs' folder may hold another
    // "ver" while the start-up tests run.
    for (const char* name : {"sample-data/system.dat", "sample-data/res.dat", "sample-data/ver", "bin/sys/renderer.csa"}) {
        Bytes data = readFile(std::string("Z:") + QV_BINARY_DIR + "/" + name);
        if (data.empty()) {
            failure_ = std::string("the sample game's ") + name + " is not built";
            return false;
        }
        dir.write(wideOfUtf8(std::strchr(name, '/') + 1), data);
    }
    Bytes testdir = compileUtf8("setAppDir(\"" + utf8Of(appDir_) + "\");", L"sys/testdir");
    // An empty plan means no autotest script; only a non-empty source that fails to compile is an
    // error.
    Bytes plan = autotest.empty() ? Bytes() : compileUtf8(autotest, L"start/autotest");
    if (testdir.empty() || (!autotest.empty() && plan.empty())) {
        failure_ = "the sample's test scripts do not compile";
        return false;
    }
    dir.write(L"sys/testdir.cnut", testdir);
    if (!plan.empty())
        dir.write(L"start/autotest.cnut", plan);
    return true;
}

void GameFolder::writeSettings(const std::string& program, const std::string& extra)
{
    // Each line ends with CR LF, and `extra` follows the videoHeight line, so it must supply its
    // own line ends.
    writeNative(inAppData(wideOfUtf8(program) + L".ini"),
                "[Config]\r\ndefault=1\r\nvideoGuid=" + utf8Of(adapterKey()) +
                    "\r\nvideoNo=0\r\nvideoColor=2\r\nvideoWidth=640\r\nvideoHeight=480\r\n" + extra);
}

std::wstring GameFolder::inAppData(const std::wstring& name) const
{
    return underRoot(L"//<localappdata>/", name);
}

// The application folder is set only around nativeOf so that the global setting does not leak into
// other code. Backslashes become slashes and "//" is prefixed, giving the internal form the other
// paths use.
std::wstring GameFolder::underRoot(const wchar_t* root, const std::wstring& name) const
{
    zurFileSetAppDir(appDir_.c_str());
    std::wstring path = nativeOf(root + name);
    zurFileSetAppDir(nullptr);
    for (wchar_t& c : path)
        if (c == L'\\')
            c = L'/';
    return L"//" + path;
}

std::string GameFolder::log(const std::string& program) const
{
    return readNative(inAppData(wideOfUtf8(program) + L".log"));
}

std::wstring GameFolder::exe(const std::string& program) const
{
    return native_ + wideOfUtf8(program) + L".exe";
}

HWND findButtonOf(DWORD process, const wchar_t* text)
{
    Search search = {process, text, nullptr};
    EnumWindows(buttonOf, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND findWindowOf(DWORD process, const wchar_t* windowClass)
{
    Search search = {process, windowClass, nullptr};
    EnumWindows(windowOf, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND findDialogTextOf(DWORD process, int control, const wchar_t* text)
{
    DialogSearch search = {process, control, text, nullptr};
    EnumWindows(dialogTextOf, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// commandLine is taken by value because CreateProcessW may write into its buffer.
bool startProgram(const std::wstring& exe, std::wstring commandLine, const std::wstring& folder, bool inherit,
                  PROCESS_INFORMATION* process, HANDLE job)
{
    if (commandLine.empty())
        commandLine = L"\"" + exe + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    *process = {};
    // Set in this process only so the child inherits it, then cleared right after CreateProcessW.
    SetEnvironmentVariableW(kHeadlessVariable, L"1");
    // With a job the child starts suspended, so it can join the job before any code of its own
    // runs.
    BOOL made = CreateProcessW(exe.c_str(), &commandLine[0], nullptr, nullptr, inherit, job ? CREATE_SUSPENDED : 0,
                               nullptr, folder.empty() ? nullptr : folder.c_str(), &startup, process);
    SetEnvironmentVariableW(kHeadlessVariable, nullptr);
    if (made && job) {
        // In the job before it runs, so that whatever it starts is in it too.
        if (!AssignProcessToJobObject(job, process->hProcess)) {
            // A child that cannot join the job is ended with exit code 99 and its handles are
            // closed, so the caller receives an empty PROCESS_INFORMATION and false.
            TerminateProcess(process->hProcess, 99);
            CloseHandle(process->hThread);
            CloseHandle(process->hProcess);
            *process = {};
            return false;
        }
        ResumeThread(process->hThread);
    }
    return made != 0;
}

}  // namespace qvtest
