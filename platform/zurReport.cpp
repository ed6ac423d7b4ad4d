/*
 * Routes every report through a replaceable callback and then a replaceable fatal hook, and
 * provides the file logger that the callback is switched to while a log is open. The hooks, the
 * message box function, the log file, its level, its flush setting and the box owner are shared
 * module state. They are guarded by zurReportLock apart from the getters that read them directly.
 * The logger prefixes each text by kind, writes it when the level admits it, and shows errors and
 * warnings in a message box.
 */
#include "platform/zurReport.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include <windows.h>

#include "platform/zurFile.h"
#include "platform/zurText.h"

ZurLock zurReportLock;

namespace {

// Holds 1024 characters plus the terminator.
const uint32_t REPORT_CAPACITY = 1025;
// Log lines of up to 300 characters, terminator included, are built on the stack.
const uint32_t LINE_LOCAL = 300;
// Indexed by report kind, from 0 (error) to 4 (debug).
const wchar_t* const PREFIXES[5] = {L"[Err] ", L"[Warn] ", L"[Mes] ", L"[Info] ", L"[Debug] "};

void defaultCallback(int, const wchar_t* text)
{
    OutputDebugStringW(text);
    OutputDebugStringW(L"\r\n");
    std::fprintf(stderr, "%ls\n", text);
}

int defaultFatalHook(int kind)
{
    // Only errors end the process; every other kind returns 0 to the reporter.
    if (kind == ZUR_REPORT_ERROR)
        std::exit(1);
    return 0;
}

void defaultMessageBox(void* owner, const wchar_t* text, const wchar_t* caption, uint32_t style)
{
    MessageBoxW(static_cast<HWND>(owner), text, caption, style);
}

ZurReportCallback reportCallback = defaultCallback;
ZurFatalHook fatalHook = defaultFatalHook;
ZurMessageBoxFunc messageBox = defaultMessageBox;

// The log file and its settings; guarded by zurReportLock.
ZurFile* zurLogFile;
int zurLogLevel = ZUR_REPORT_MESSAGE;
bool logFlush;
void* zurMswMessageOwner;

// The hook is called outside the lock: the application's hook throws.
int callFatalHook(int kind)
{
    ZurFatalHook hook;
    {
        ZurLockHold hold(&zurReportLock);
        // The hook is copied under the lock so a concurrent set cannot change it mid-read. It is
        // called after the lock is released so a hook that throws or exits leaves the lock free.
        hook = fatalHook;
    }
    return hook(kind);
}

void deliver(int kind, const wchar_t* text)
{
    ZurLockHold hold(&zurReportLock);
    // The callback runs with the lock held, so output from reports on different threads never
    // interleaves.
    reportCallback(kind, text);
}

int levelFromName(const wchar_t* name)
{
    static const wchar_t* const names[5] = {L"error", L"warning", L"message", L"information", L"debug"};
    // Names are compared ignoring case. An empty or unknown name gives -1, which leaves the
    // current level in place.
    for (int level = 0; level < 5; ++level)
        if (zurStrEqualNoCase(name, names[level], 0xFFFFFFFFu))
            return level;
    return -1;
}

}  // namespace

int zurReport(int kind, const wchar_t* format, ...)
{
    auto* text = static_cast<wchar_t*>(std::malloc(REPORT_CAPACITY * sizeof(wchar_t)));
    // Without a buffer, the out-of-memory error replaces the report, and that error's fatal-hook
    // result is returned.
    if (!text)
        return zurReportText(ZUR_REPORT_ERROR, L"Error: Out of memory.");
    va_list args;
    va_start(args, format);
    zurStrFormatV(text, REPORT_CAPACITY, format, args);
    va_end(args);
    deliver(kind, text);
    std::free(text);
    return callFatalHook(kind);
}

int zurReportText(int kind, const wchar_t* text)
{
    deliver(kind, text);
    return callFatalHook(kind);
}

void* zurCheckAlloc(void* pointer)
{
    if (!pointer)
        zurReportText(ZUR_REPORT_ERROR, L"Error: Out of memory.");
    return pointer;
}

void zurSetReportCallback(ZurReportCallback callback)
{
    ZurLockHold hold(&zurReportLock);
    reportCallback = callback ? callback : defaultCallback;
}

ZurReportCallback zurGetReportCallback()
{
    ZurLockHold hold(&zurReportLock);
    return reportCallback;
}

void zurSetFatalHook(ZurFatalHook hook)
{
    ZurLockHold hold(&zurReportLock);
    fatalHook = hook ? hook : defaultFatalHook;
}

ZurMessageBoxFunc zurSetMessageBox(ZurMessageBoxFunc func)
{
    ZurLockHold hold(&zurReportLock);
    ZurMessageBoxFunc previous = messageBox;
    messageBox = func ? func : defaultMessageBox;
    return previous;
}

ZurMessageBoxFunc zurGetMessageBox()
{
    ZurLockHold hold(&zurReportLock);
    return messageBox;
}

void zurMessageBoxNone(void*, const wchar_t*, const wchar_t*, uint32_t)
{
}

// ---- the logger ------------------------------------------------------------------------------

// Runs inside zurReportLock (the report path holds it); the file layer's lock
// is taken inside, so the order is always report lock, then file lock.
void zurLogCallback(int kind, const wchar_t* text)
{
    // An out-of-range kind is logged and shown as an error.
    if (kind < 0 || kind > 4)
        kind = ZUR_REPORT_ERROR;
    const wchar_t* prefix = PREFIXES[kind];
    // The 3 covers CR, LF and the terminator: the prefix "[Info] " (7 characters) plus a
    // 20-character text gives 30.
    uint32_t n = static_cast<uint32_t>(std::wcslen(prefix) + std::wcslen(text) + 3);
    wchar_t local[LINE_LOCAL];
    wchar_t* line = local;
    // Longer lines go to the heap. If that allocation fails, nothing is written, but the message
    // box is still shown.
    if (n > LINE_LOCAL)
        line = static_cast<wchar_t*>(zurCheckAlloc(std::malloc(n * sizeof(wchar_t))));
    if (line) {
        zurStrCopy(prefix, line, n);
        zurStrAppend(n, line, text);
        zurStrAppend(n, line, L"\r\n");
        // The level admits kinds at or below it. The default, message, logs errors, warnings and
        // messages but not information or debug.
        if (zurLogFile && kind <= zurLogLevel) {
            uint32_t written = 0;
            // n - 1 leaves out the terminator.
            zurFileWriteText(zurLogFile, &written, line, n - 1);
            if (logFlush)
                zurFileWritePending(zurLogFile);
        }
    }
    if (kind <= ZUR_REPORT_WARNING)
        messageBox(zurMswMessageOwner, text, prefix, MB_OK);
    if (line != local)
        std::free(line);
}

void zurLogOpen(const wchar_t* settingsPath, const wchar_t* logPath)
{
    // The logger is installed whether or not a file opens, so errors and warnings still reach the
    // message box.
    zurSetReportCallback(zurLogCallback);
    wchar_t level[33];
    GetPrivateProfileStringW(L"debug", L"level", L"", level, 33, settingsPath);
    int fromSettings = levelFromName(level);
    bool useFile = GetPrivateProfileIntW(L"debug", L"file", 1, settingsPath) != 0;

    ZurLockHold hold(&zurReportLock);
    if (fromSettings >= 0)
        zurLogLevel = fromSettings;
    // An already open log is kept, so a second open only changes the level. The flush setting is
    // read only when a file actually opens.
    if (useFile && !zurLogFile) {
        zurLogFile = zurFileOpen(ZUR_FILE_WRITE_ALT, logPath, ZUR_FILE_CREATE | ZUR_FILE_TEXT);
        if (zurLogFile)
            logFlush = GetPrivateProfileIntW(L"debug", L"fileFlush", 0, settingsPath) != 0;
    }
}

void zurLogClose()
{
    ZurLockHold hold(&zurReportLock);
    zurSetReportCallback(nullptr);
    if (zurLogFile)
        zurFileClose(zurLogFile);
    zurLogFile = nullptr;
    logFlush = false;
    zurMswMessageOwner = nullptr;
}

void zurLogSetLevel(int level)
{
    ZurLockHold hold(&zurReportLock);
    zurLogLevel = level;
}

int zurLogGetLevel()
{
    return zurLogLevel;
}

ZurFile* zurLogGetFile()
{
    return zurLogFile;
}

bool zurLogGetFlush()
{
    ZurLockHold hold(&zurReportLock);
    return logFlush;
}

void zurMswSetMessageOwner(void* window)
{
    ZurLockHold hold(&zurReportLock);
    zurMswMessageOwner = window;
}
