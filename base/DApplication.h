#pragma once
// The application object: what the process was started with (instance, show
// flag, program name and folder, command-line arguments). It lives on
// WinMain's stack; the rest of the game reads the program folder through
// g_application.
#include <cstdint>

#include "base/DList.h"
#include "base/DObject.h"
#include "base/DString.h"

struct HINSTANCE__;
struct tagWNDCLASSA;

namespace zolt {

class DApplication : public DObject {
public:
    DApplication();
    ~DApplication() override;  // uninitialises COM when Init started it
    DApplication(const DApplication&) = delete;
    DApplication& operator=(const DApplication&) = delete;

    // False when one of the two base window classes cannot be registered (a
    // class that exists already is fine). A null command line adds no arguments.
    bool Init(HINSTANCE__* instance, int32_t show, const char* commandLine);
    // Appends the arguments of an 8-bit command line; returns how many.
    uint32_t _SplitCommandLine(const char* commandLine);

    HINSTANCE__* GetInstance() const { return m_instance; }
    int32_t GetShow() const { return m_show; }
    const DString& GetFileName() const { return m_fileName; }  // without folder and extension
    const DString& GetFolder() const { return m_folder; }      // forward slashes, closing slash
    const DString& GetMaker() const { return m_maker; }
    uint32_t GetWheelMessage() const { return m_wheelMessage; }
    DList<char>& GetArguments() { return m_arguments; }

private:
    HINSTANCE__* m_instance = nullptr;
    int32_t m_show = 0;
    DString m_fileName;
    DString m_folder;
    DString m_maker;
    uint32_t m_wheelMessage = 0;
    DList<char> m_arguments;
    bool m_comStarted = false;  // only a successful CoInitialize is undone
};

// Set once the application object is set up; null before.
extern DApplication* g_application;

// Test seam: the window-class registration (RegisterClassA by default).
namespace seam {
using RegisterClassFunction = unsigned short(__stdcall*)(const tagWNDCLASSA* windowClass);
RegisterClassFunction SetRegisterClass(RegisterClassFunction function);  // returns the previous one
}  // namespace seam

}  // namespace zolt
