// Reports, the fatal hook and the log file. A report goes to the installed
// callback under zurReportLock, then its kind goes to the fatal hook.
#pragma once

#include <cstdint>

#include "platform/zurCore.h"

struct ZurFile;

enum ZurReportKind {
    ZUR_REPORT_ERROR = 0,
    ZUR_REPORT_WARNING = 1,
    ZUR_REPORT_MESSAGE = 2,
    ZUR_REPORT_INFO = 3,
    ZUR_REPORT_DEBUG = 4,
};

typedef void (*ZurReportCallback)(int kind, const wchar_t* text);
// The default hook ends the process with exit code 1 for errors.
typedef int (*ZurFatalHook)(int kind);
// Shows a text to the user and returns when it is dismissed; style holds
// MessageBoxW's type flags (the buttons and the icon). The logger shows its
// errors and warnings through it.
typedef void (*ZurMessageBoxFunc)(void* owner, const wchar_t* text, const wchar_t* caption, uint32_t style);

extern ZurLock zurReportLock;

// The text is at most 1024 characters; %s takes a narrow string, %ls a wide one.
// A text that does not fit is reported empty. Returns what the fatal hook returns.
int zurReport(int kind, const wchar_t* format, ...);
int zurReportText(int kind, const wchar_t* text);
// Returns the pointer; null reports "Error: Out of memory." as an error.
void* zurCheckAlloc(void* pointer);

// Null installs the default (debugger output and standard error).
void zurSetReportCallback(ZurReportCallback callback);
// The installed one; after zurSetReportCallback(nullptr) it is the default.
ZurReportCallback zurGetReportCallback();
// Null installs the default hook.
void zurSetFatalHook(ZurFatalHook hook);
// Null installs the default, a modal MessageBoxW. Returns the previous one.
ZurMessageBoxFunc zurSetMessageBox(ZurMessageBoxFunc func);
// The installed one. Code that shows a box of its own calls it; it never
// swaps the function to read it, which would leave the default in place for
// a moment where another thread's report could show a real box.
ZurMessageBoxFunc zurGetMessageBox();
// For headless runs: shows nothing (the text is in the log already).
void zurMessageBoxNone(void* owner, const wchar_t* text, const wchar_t* caption, uint32_t style);

// ---- the logger --------------------------------------------------------------------------

// Writes "[Err] " etc., the text and CR LF into the log file when the level
// admits the kind; errors and warnings also go to the message box.
void zurLogCallback(int kind, const wchar_t* text);

// Reads the section "debug" of the settings file (native path): "level",
// "file" and "fileFlush"; opens the log at `logPath` (internal path) when
// "file" is not 0 and installs the logger. A log that cannot be opened leaves
// file logging off, silently.
void zurLogOpen(const wchar_t* settingsPath, const wchar_t* logPath);
// Puts the default callback back, closes the log and forgets the box owner.
void zurLogClose();

void zurLogSetLevel(int level);
int zurLogGetLevel();
ZurFile* zurLogGetFile();
// Whether each log line is written through at once ("fileFlush"); only ever
// set while a log is open.
bool zurLogGetFlush();
void zurMswSetMessageOwner(void* window);
