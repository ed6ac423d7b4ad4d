#include "base/l3dMessage.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include <windows.h>

#include "base/DDebug.h"
#include "base/DString.h"
#include "base/DSection.h"
#include "base/LExceptGame.h"
#include "base/lfm.h"

uint32_t l3dReportMode = 1;
uint32_t l3dLogThreshold = 2;
HWND__* l3dOwnerWindow = nullptr;

namespace {

const char kCaption[] = "Code:QV";
constexpr size_t kFormatBytes = 2072;  // longer output is cut to 2071 bytes

// Serialises log writes, the collection and the box function. It lives for
// the whole process and is never rebuilt: a thread may be inside it at any
// time. It is entered once at start-up, while only one thread exists, so its
// lazy set-up never runs on two threads at once.
zolt::DSection l3dMessageLock;
[[maybe_unused]] const bool lockReady = (l3dMessageLock.Enter(), l3dMessageLock.Leave(), true);
std::vector<std::string> l3dWarningList;  // oldest first; under the lock

int SystemWideBox(HWND__* owner, const wchar_t* text, const wchar_t* caption, unsigned type)
{
    return MessageBoxW(owner, text, caption, type);
}

std::atomic<l3dseam::WideBox> wideBox{SystemWideBox};

// The texts are Shift-JIS: MessageBoxA would read them in the system's code
// page and show a Japanese text as accented Latin everywhere else.
void DefaultBox(HWND__* owner, const char* text, const char* caption)
{
    wideBox.load()(owner, zolt::DstrToWide(text).c_str(), zolt::DstrToWide(caption).c_str(),
                   MB_ICONWARNING | MB_OK);
}

L3dBoxFunction showBox = DefaultBox;  // under the lock

// Failures of the debug output are ignored: the facility never reports on itself.
void DebugPrint(const char* text)
{
    zolt::g_debug.Print(text);
}

class Locked
{
public:
    Locked() { l3dMessageLock.Enter(); }
    ~Locked() { l3dMessageLock.Leave(); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
};

// A formatted text, cut to kFormatBytes - 1 bytes.
struct Formatted
{
    Formatted(const char* format, va_list args)
    {
        std::vsnprintf(text, kFormatBytes, format, args);
        text[kFormatBytes - 1] = 0;
    }

    char text[kFormatBytes];
};

void ReportFormatted(const char* format, va_list args)
{
    l3dReport(Formatted(format, args).text);
}

}  // namespace

void l3dLog(const char* text, unsigned level)
{
    Locked lock;
    if (level > l3dLogThreshold)
        return;
    if (text)
        DebugPrint(text);
    DebugPrint("\n");
}

void l3dMessage(unsigned level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    l3dLog(Formatted(format, args).text, level);
    va_end(args);
}

void l3dMessagePack(const char* fileName, unsigned level, const char* format, uint32_t pack)
{
    char path[zolt::DpathBufferSize];
    l3dMessage(level, format, lfmGetPackFileName(pack, path, fileName));
}

// A box is modal and may stay open for as long as the player likes; it is
// shown with no lock held, so other threads keep logging and reporting, and a
// box function may itself report or wait for a thread that does. What the box
// needs is copied while the lock is held.
void l3dReport(const char* text)
{
    std::string shown;
    L3dBoxFunction box = nullptr;
    HWND__* owner = nullptr;
    {
        Locked lock;
        l3dLog(text, 0);
        if (l3dReportMode & 1) {
            shown = text;
            box = showBox;
            owner = l3dOwnerWindow;
        }
        if (l3dReportMode & 2)
            l3dWarningList.emplace_back(text);
    }
    if (box)
        box(owner, shown.c_str(), kCaption);
}

void l3dWarning(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    ReportFormatted(format, args);
    va_end(args);
}

void l3dError(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    ReportFormatted(format, args);
    va_end(args);
    l3dAbort();
}

void l3dErrorPack(const char* fileName, const char* format, uint32_t pack)
{
    char path[zolt::DpathBufferSize];
    l3dError(format, lfmGetPackFileName(pack, path, fileName));
}

void l3dAbort()
{
    throw LExceptGame();
}

void l3dShowWarnings()
{
    // Taken out first: a report made while a box is open is kept for the
    // next call instead of changing the list being shown.
    std::vector<std::string> texts;
    L3dBoxFunction box;
    HWND__* owner;
    {
        Locked lock;
        texts.swap(l3dWarningList);
        box = showBox;
        owner = l3dOwnerWindow;
    }
    for (const std::string& text : texts)
        box(owner, text.c_str(), kCaption);
}

void l3dReleaseWarnings()
{
    // The lock stays: another thread may be reporting right now. Only the
    // collection goes, with its memory.
    std::vector<std::string> dropped;
    Locked lock;
    dropped.swap(l3dWarningList);
}

L3dBoxFunction l3dSetBoxFunction(L3dBoxFunction box)
{
    Locked lock;
    L3dBoxFunction previous = showBox;
    showBox = box ? box : DefaultBox;
    return previous;
}

void l3dBoxToLog(HWND__*, const char* text, const char* caption)
{
    DebugPrint(caption);
    DebugPrint(": ");
    DebugPrint(text);
    DebugPrint("\n");
}

l3dseam::WideBox l3dseam::SetWideBox(WideBox box)
{
    return wideBox.exchange(box ? box : SystemWideBox);
}
