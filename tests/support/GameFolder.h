#pragma once
// The whole game program run as a separate process, for the program tests
// and the start-up benchmark: a scratch folder with copies of the built
// programs and the data of a small game, the settings file for the real
// adapter, and the windows of the running process found from outside.
#include <string>

#include <windows.h>

#include "tests/support/ScratchDir.h"
#include "tests/support/Utf8.h"

namespace qvtest {

// Squirrel source in UTF-8 compiled as a .cnut file's bytes; empty when it
// does not compile.
Bytes compileUtf8(const std::string& source, const wchar_t* name);
// The identifier of a real adapter as the setup window writes it into the
// settings file (the device GUID as four hexadecimal words).
std::wstring adapterKey(UINT adapter = 0);

// A game in a scratch folder: "ver", system.dat holding "sys/base" (which
// names an application folder of its own for this run) and "sys/config" of
// tests/app/fixtures/game, and res.dat holding a "start/main" of the caller's
// and the build's "sys/renderer.csa". The application folder with settings,
// log and parameter files goes with the object.
class GameFolder {
public:
    explicit GameFolder(const wchar_t* owner);
    ~GameFolder();
    GameFolder(const GameFolder&) = delete;
    GameFolder& operator=(const GameFolder&) = delete;

    // Empty while every file could be made; otherwise what went wrong.
    const std::string& failure() const { return failure_; }

    // Copies bin/<built>.exe of the build into the folder as <as>.exe.
    bool copyProgram(const std::string& built, const std::string& as);
    // res.dat with this "start/main" (UTF-8 source) and the shader archive.
    bool writeScene(const std::string& mainSource);
    // The sample game of the build (its system.dat, res.dat, ver and shader
    // archive) in place of the small one, with its test hooks: "sys/testdir"
    // naming this object's application folder and, unless `autotest` is
    // empty, "start/autotest" holding it (UTF-8 source of the script).
    bool writeSample(const std::string& autotest);
    // The settings file of a program: a 640 x 480 window on adapter 0,
    // followed by `extra` (whole lines with CR LF).
    void writeSettings(const std::string& program, const std::string& extra = "");
    // A file in the application folder (internal path; the sub-folder that
    // "sys/base" names is set only meanwhile, as it also moves "<tmp>").
    std::wstring inAppData(const std::wstring& name) const;
    std::string log(const std::string& program) const;
    // Native paths.
    std::wstring exe(const std::string& program) const;
    const std::wstring& native() const { return native_; }

    ScratchDir dir;

private:
    // A file under a per-user root token, in this object's folder there.
    std::wstring underRoot(const wchar_t* root, const std::wstring& name) const;

    std::wstring appDir_;
    std::wstring native_;
    std::string failure_;
};

// The first BUTTON with this text in a visible top-level window of the
// process, or null.
HWND findButtonOf(DWORD process, const wchar_t* text);
// A top-level window of this class that belongs to the process, or null.
HWND findWindowOf(DWORD process, const wchar_t* windowClass);

// A top-level window of the process whose dialog control `control` shows
// this text, or null.
HWND findDialogTextOf(DWORD process, int control, const wchar_t* text);

// Starts `exe` (native path) in `folder`, headless (boxes go to the log),
// with this command line as the program reads it (the quoted path when
// empty; a lounge start begins with "--lounge" instead); `inherit` hands
// over the inheritable handles (the lounge pipes). Given a job, the program
// starts in it, and so do the programs it starts.
bool startProgram(const std::wstring& exe, std::wstring commandLine, const std::wstring& folder, bool inherit,
                  PROCESS_INFORMATION* process, HANDLE job = nullptr);

}  // namespace qvtest
