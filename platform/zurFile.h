// File system: internal paths ('/' only, "//" for absolute ones and the path
// tokens), handles with their own 1024-byte buffer and position over shared
// operating-system files, big-endian typed access and UTF-8 text lines.
// Every handle operation runs under the file-layer lock (recursive).
#pragma once

#include <cstdint>

#include "platform/zurCore.h"

struct ZurFile;

enum ZurFileMode {
    ZUR_FILE_READ = 0,       // mounted archives first, then the disk
    ZUR_FILE_READ_DISK = 1,
    ZUR_FILE_WRITE = 2,
    ZUR_FILE_WRITE_ALT = 3,  // the same as ZUR_FILE_WRITE
};

enum ZurFileFlags : uint32_t {
    ZUR_FILE_CREATE = 1,     // create or truncate when writing
    ZUR_FILE_TEXT = 2,       // look for a UTF-8 byte-order mark
    ZUR_FILE_SCRAMBLED = 4,  // every byte XORed with the low byte of its file offset
};

// ---- start and stop ----------------------------------------------------------------------

void zurFileInit();
void zurFileExit();
// Null removes the sub-folder; a name gets a trailing '/'.
void zurFileSetAppDir(const wchar_t* name);
// The program folder in internal form, ending with '/'.
const wchar_t* zurFileProgramDir();
// Internal seam, not public API: tests point the program folder at a scratch
// folder (internal form; a trailing '/' is added), so that nothing they write
// or delete there touches the files beside the program. Null gives the
// program's own folder back, as zurFileInit does.
void _zurFileSetProgramDir(const wchar_t* internalDir);

// ---- paths -----------------------------------------------------------------------------------
// Each returns the length the whole result needs, writes at most capacity - 1
// characters and terminates when the capacity is not 0.

uint32_t zurPathToInternal(wchar_t* out, uint32_t capacity, const wchar_t* nativePath);
uint32_t zurPathToNative(wchar_t* out, uint32_t capacity, const wchar_t* path);
uint32_t zurPathMakeAbsolute(wchar_t* out, const wchar_t* baseDir, uint32_t capacity, const wchar_t* path);
// Absolute against the program folder, then native.
uint32_t zurPathToNativeAbsolute(wchar_t* out, uint32_t capacity, const wchar_t* path);
uint32_t zurPathJoin(uint32_t capacity, wchar_t* out, const wchar_t* dir, const wchar_t* name, const wchar_t* ext);
// Everything up to and including the last '/' (out holds 128 characters).
uint32_t zurPathGetDir(wchar_t* out, const wchar_t* path);
uint32_t zurPathChangeExt(const wchar_t* path, wchar_t* out, uint32_t capacity, const wchar_t* ext);
// "//<localappdata>/" + the program's file name with the given extension
// (out holds 261 characters).
uint32_t zurPathAppDataFile(wchar_t* out, const wchar_t* ext);

// Names that come from data (archives, models, effects, sound groups, scripts)
// must stay inside their base folder: relative, no "..", no drive or ':', no
// "//" prefix or token, no control characters. 1 or 0x80000002.
ZurResult zurPathCheckName(const wchar_t* name);
// The same for names that data gives to the player's own files (replays,
// screenshots): a checked name, or one under "//<localappdata>/" or
// "//<userappdata>/" (any case) whose rest is a checked name.
ZurResult zurPathCheckUserName(const wchar_t* name);
// zurFileOpen for a name zurPathCheckUserName accepts: others give null.
ZurFile* zurFileOpenChecked(int mode, const wchar_t* name, uint32_t flags);

// ---- directories and existence ----------------------------------------------------------------

// Creates every missing level; 1 or 0x80000008.
ZurResult zurDirCreate(const wchar_t* path);
// 1 for a regular file (or an archive member), else 0x80000006.
ZurResult zurFileExists(const wchar_t* path);

// ---- replacing and removing ----------------------------------------------------------------------

// Puts the file `from` in the place of `to` (created or replaced) and commits
// the rename to the disk. A target that another program holds open refuses
// for a moment: the rename is tried again every 20 ms for about a second.
// 1, or 0x8000000c when it did not happen (a native path longer than
// MAX_PATH characters is not tried).
ZurResult zurFileReplace(const wchar_t* from, const wchar_t* to);
// Deletes a file on the disk; 1 or 0x80000006.
ZurResult zurFileRemove(const wchar_t* path);

// ---- handles ------------------------------------------------------------------------------------

ZurFile* zurFileOpen(int mode, const wchar_t* path, uint32_t flags);
int zurFileClose(ZurFile* file);
ZurResult zurFileRead(ZurFile* file, void* buffer, uint32_t count, uint32_t* outRead);
ZurResult zurFileWrite(ZurFile* file, const void* data, uint32_t count, uint32_t* outWritten);
// origin: 0 start, 1 current, 2 end.
ZurResult zurFileSeek(ZurFile* file, int64_t offset, int origin);
ZurResult zurFileTell(ZurFile* file, int64_t* outPosition);
ZurResult zurFileGetSize(ZurFile* file, int64_t* outSize);
ZurResult zurFileTruncate(ZurFile* file);
// Writes the pending buffer and commits the file to the disk.
ZurResult zurFileFlush(ZurFile* file);
// Writes the pending buffer only.
ZurResult zurFileWritePending(ZurFile* file);

ZurResult zurFileReadU32(ZurFile* file, uint32_t* out);
ZurResult zurFileReadU64(ZurFile* file, uint64_t* out);
ZurResult zurFileReadChars(ZurFile* file, wchar_t* out, uint32_t n);
ZurResult zurFileWriteU32(ZurFile* file, uint32_t value);
ZurResult zurFileWriteU64(ZurFile* file, uint64_t value);
ZurResult zurFileWriteF32(ZurFile* file, float value);
ZurResult zurFileWriteChars(ZurFile* file, const wchar_t* text, uint32_t n);

constexpr uint32_t ZUR_LINE_CAPACITY = 1024;
// Reads one UTF-8 line into `buffer` (ZUR_LINE_CAPACITY characters, always
// terminated); `outCount` is the line's full length even when it was cut.
ZurResult zurFileReadLine(uint32_t* outCount, wchar_t* buffer, ZurFile* file);
// Writes up to n characters as UTF-8 with CR LF line ends; a file written from
// its start begins with EF BB BF.
ZurResult zurFileWriteText(ZurFile* file, uint32_t* outCount, const wchar_t* text, uint32_t n);

// ---- resource archives plug in here ------------------------------------------------------------

// Mounted archives are searched before the disk. `path` is lower-cased and as
// the caller gave it. Called under the file-layer lock.
struct ZurArchiveHooks {
    ZurFile* (*open)(const wchar_t* path, uint32_t flags);
    bool (*exists)(const wchar_t* path);
    void (*unmountAll)();
};
void zurFileSetArchiveHooks(const ZurArchiveHooks* hooks);
// A new handle on the operating-system file of `file`, as a window of `size`
// bytes from `base`; null when `file` is not open for reading.
ZurFile* zurFileOpenWindow(ZurFile* file, uint64_t base, int64_t size, uint32_t flags);
void zurFileLock();
void zurFileUnlock();
