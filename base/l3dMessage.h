#pragma once

// Message facility of the 3D library, kept in the base library so that the
// pack layer, the sound effects and the network code report the same way.
// Log lines go to the base library's debug output when their level is within
// l3dLogThreshold. A report is always logged at level 0 and,
// by l3dReportMode, shown at once in a "Code:QV" box and/or collected for
// l3dShowWarnings. A fatal error is a report followed by LExceptGame.
// Texts are Shift-JIS and begin with "[Class::Method] "; formatted texts are
// cut to 2071 bytes.
#include <cstdint>

struct HWND__;

// Set by the game application at start-up and teardown.
extern uint32_t l3dReportMode;  // bit 0: box at once; bit 1: collect. Initially 1
extern uint32_t l3dLogThreshold;  // highest level logged. Initially 2
extern HWND__* l3dOwnerWindow;  // owner of the boxes; null for none

void l3dLog(const char* text, unsigned level);  // text may be null: only "\n"
void l3dMessage(unsigned level, const char* format, ...)
    __attribute__((format(gnu_printf, 2, 3)));
// The format's one %s receives the path under which the pack holds the file;
// an invalid pack number is fatal inside the pack registry.
void l3dMessagePack(const char* fileName, unsigned level, const char* format, uint32_t pack);
void l3dReport(const char* text);
void l3dWarning(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
[[noreturn]] void l3dError(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
[[noreturn]] void l3dErrorPack(const char* fileName, const char* format, uint32_t pack);
[[noreturn]] void l3dAbort();  // throws LExceptGame

// Shows the collected reports oldest first, one box each, then forgets them.
void l3dShowWarnings();
// Frees the collection (l3dTerm of the 3D library calls it); runs on the
// main thread. The facility still works after, and other threads may go on
// reporting while it runs.
void l3dReleaseWarnings();

// Every box goes through one replaceable function, so headless runs never
// block. The default opens a modal warning box, its Shift-JIS texts shown in
// UTF-16 (MessageBoxW), so they read right whatever the system's code page.
// It is called with no lock of the facility held: it may report, and other
// threads report meanwhile.
using L3dBoxFunction = void (*)(HWND__* owner, const char* text, const char* caption);
L3dBoxFunction l3dSetBoxFunction(L3dBoxFunction box);  // returns the previous one
void l3dBoxToLog(HWND__* owner, const char* text, const char* caption);  // for headless runs

// Internal seam, not public API: the Windows box behind the default box
// function, in the shape of MessageBoxW. Null puts MessageBoxW back; returns
// the previous one.
namespace l3dseam {
using WideBox = int (*)(HWND__* owner, const wchar_t* text, const wchar_t* caption, unsigned type);
WideBox SetWideBox(WideBox box);
}  // namespace l3dseam
