/*
 * Maps program paths to Windows files and gives buffered, positioned handles on them. Paths are
 * kept in an internal form with '/' separators, where a leading "//" starts a drive, a server or a
 * folder token such as <tmp>. absoluteOf resolves a path against programDir, and nativeOf turns
 * the result into a Windows path. zurFileOpen asks archiveHooks first for reads, then looks in a
 * table keyed by keyOf, so that every handle on one file shares one FileRecord; readers may share
 * a record, while a writer's record is never shared. Each ZurFile reads or writes a window of its
 * record through its own buffer, optionally XOR-scrambled by file offset. zurFileInit must run
 * first, and most calls hold one critical section.
 */
#include "platform/zurFile.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <windows.h>
#include <shlobj.h>

#include "platform/zurReport.h"
#include "platform/zurText.h"

namespace {

// Size of each handle's buffer; after the buffered bytes are used, a read remainder of this many
// bytes or more goes straight to the caller's memory.
const uint32_t BUFFER_BYTES = 1024;

// TEXT and SCRAMBLED come from the open flags. newHandle sets BOM when a text reader's window
// begins with the UTF-8 byte order mark, and zurFileReadLine then skips those bytes.
enum HandleFlags : uint8_t {
    HANDLE_TEXT = 1,
    HANDLE_BOM = 2,
    HANDLE_SCRAMBLED = 4,
};

// A record is opened for reading or for writing, never both; zurFileOpen's sharing check depends
// on that.
enum RecordMode : uint32_t {
    RECORD_READ = 1,
    RECORD_WRITE = 2,
};

// One per open operating-system file; every handle on the file shares it.
struct FileRecord {
    // A CRT descriptor from _wopen; it is -1 once the record is closed and waits on freeRecords.
    int fd;
    uint32_t mode;
    // Every ZurFile on this record, linked through ZurFile::link; zurFileClose closes the
    // descriptor when this list empties.
    ZurList handles;
    wchar_t* key;  // keyOf the path it was opened by
    // Links the record into openRecords while it is open and into freeRecords afterwards.
    ZurListNode link;
};

}  // namespace

// A handle's view of a window of its record's file: its positions count from base, and its reads
// stop at size.
struct ZurFile {
    uint8_t flags;
    FileRecord* record;
    // Offset of the window in the file: 0 from zurFileOpen, or the caller's choice in
    // zurFileOpenWindow.
    uint64_t base;
    // Window length for readers; writers start at 0 and measure the file through fileLength
    // instead.
    int64_t size;
    // For readers, the window offset just past the consumed bytes. For writers, the place the
    // pending buffer will land, so the logical position is position plus fill.
    int64_t position;
    // Holds already descrambled bytes when reading, and plain bytes waiting to be scrambled and
    // written when writing.
    uint8_t buffer[BUFFER_BYTES];
    uint32_t fill;   // unread bytes (reading) or pending bytes (writing)
    uint32_t index;  // where the unread bytes start
    ZurListNode link;
};

namespace {

// Set by zurFileInit and cleared by zurFileExit; a repeated call to either returns at once.
bool ready;
CRITICAL_SECTION fileLock;
// Base for relative paths and the folder used for unknown tokens. Set from the module's folder at
// init; _zurFileSetProgramDir can replace it.
std::wstring programDir;  // internal form, ends with '/'
// Kept so that _zurFileSetProgramDir can restore the module folder when it is given null or an
// empty string.
std::wstring moduleDir;   // the program's own folder, the same form
// Sub-folder that tokenFolder appends to every token folder.
std::wstring appDir;      // ends with '/', or empty
// Maps a keyOf key to its open FileRecord; the key string belongs to the record and is freed with
// it.
ZurHashTable openTable;
ZurList openRecords;
// Closed records waiting for reuse by takeRecord; only zurFileExit frees them.
ZurList freeRecords;
ZurPool handlePool;
// When set, exists and open get the lowered path before the disk is tried, so an archive member
// hides a disk file of the same name.
ZurArchiveHooks archiveHooks;

// Scoped guard over fileLock. Locked calls can nest (zurFileReadLine calls zurFileRead), because a
// critical section can be entered again by the thread that holds it.
struct Locked {
    Locked() { EnterCriticalSection(&fileLock); }
    ~Locked() { LeaveCriticalSection(&fileLock); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
};

bool isSep(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

bool isLetter(wchar_t c)
{
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

// Copies only when a buffer is given, and returns the full length without the terminator whether
// or not it fit. A null out or zero capacity therefore just measures.
uint32_t emit(const std::wstring& text, wchar_t* out, uint32_t capacity)
{
    if (out && capacity)
        zurStrCopy(text.c_str(), out, capacity);
    return static_cast<uint32_t>(text.size());
}

std::wstring lowered(std::wstring text)
{
    for (wchar_t& c : text)
        c = zurCharLower(c);
    return text;
}

std::wstring slashesToBackslashes(std::wstring text)
{
    for (wchar_t& c : text)
        if (c == L'/')
            c = L'\\';
    return text;
}

// '.' and the extension unless it is empty; a leading '.' of it is not doubled.
void appendExtension(std::wstring& path, const wchar_t* ext)
{
    // "txt" and ".txt" both give "name.txt". Null, "" and "." add nothing.
    if (ext && ext[0] == L'.')
        ++ext;
    if (ext && ext[0])
        path += std::wstring(L".") + ext;
}

std::wstring stripTrailingSep(std::wstring folder)
{
    if (!folder.empty() && isSep(folder.back()))
        folder.pop_back();
    return folder;
}

// Declared ahead because tokenFolder and nativeOf call each other.
std::wstring nativeOf(const std::wstring& path);

// The native folder a token stands for, without a trailing separator, followed
// by the application sub-folder when one is set.
std::wstring tokenFolder(const std::wstring& token)
{
    wchar_t folder[MAX_PATH + 1] = {};
    std::wstring result;
    // Tokens are compared without case. With appDir "game/", "<tmp>" gives the temp folder with
    // its trailing backslash removed, followed by "\game".
    if (zurStrEqualNoCase(token.c_str(), L"<tmp>", 0xFFFFFFFFu)) {
        GetTempPathW(MAX_PATH + 1, folder);
        result = folder;
    } else if (zurStrEqualNoCase(token.c_str(), L"<localappdata>", 0xFFFFFFFFu)) {
        SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, folder);
        result = folder;
    } else if (zurStrEqualNoCase(token.c_str(), L"<userappdata>", 0xFFFFFFFFu)) {
        SHGetFolderPathW(nullptr, CSIDL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, folder);
        result = folder;
    } else {
        // Any other token, such as "<foo>", stands for the native program folder.
        result = nativeOf(programDir);
    }
    result = stripTrailingSep(result);
    if (!appDir.empty())
        result += L"\\" + slashesToBackslashes(stripTrailingSep(appDir));
    return result;
}

// A path without a leading "//" only has its slashes turned to backslashes. Examples: "//C:/x/y"
// gives "C:\x\y", "//srv/share/f" gives "\\srv\share\f", and "//<tmp>/f" gives the token folder
// followed by "\f".
std::wstring nativeOf(const std::wstring& path)
{
    if (path.size() < 2 || path[0] != L'/' || path[1] != L'/')
        return slashesToBackslashes(path);
    size_t rest;
    std::wstring result;
    if (path.size() > 2 && path[2] == L'<') {
        size_t close = path.find(L'>', 2);
        // A '<' with no closing '>' takes the rest of the path as the token.
        rest = close == std::wstring::npos ? path.size() : close + 1;
        result = tokenFolder(path.substr(2, rest - 2));
    } else if (path.size() >= 4 && isLetter(path[2]) && path[3] == L':') {
        result = path.substr(2, 2);
        rest = 4;
    } else {
        size_t slash = path.find(L'/', 2);
        rest = slash == std::wstring::npos ? path.size() : slash;
        result = L"\\\\" + path.substr(2, rest - 2);
    }
    if (rest < path.size() && path[rest] == L'/')
        ++rest;
    return result + L"\\" + slashesToBackslashes(path.substr(rest));
}

// Paths starting with '/' are returned as they are. Other paths are joined to baseDir, and only
// their leading "./" and "../" steps are resolved. Example: base "//C:/game/data/" with
// "../save/a.dat" gives root "//C:/", parts [game, data]; popping data gives
// "//C:/game/save/a.dat".
std::wstring absoluteOf(const std::wstring& path, const std::wstring& baseDir)
{
    if (!path.empty() && path[0] == L'/')
        return path;
    std::wstring base = baseDir;
    if (!base.empty() && base.back() != L'/')
        base += L'/';
    // The root is "//" with the drive, server or token and its '/' for an
    // absolute base, "/" for a rooted one, and nothing for a relative one: a
    // name against a relative folder stays relative, as the folder was.
    std::wstring root;
    size_t start = 0;
    if (base.size() >= 2 && base[0] == L'/' && base[1] == L'/') {
        // The root keeps the first element after "//": "//C:/", "//<tmp>/" or "//srv/". In
        // "//srv/share/" the share becomes a part that ".." can pop.
        size_t slash = base.find(L'/', 2);
        start = slash == std::wstring::npos ? base.size() : slash + 1;
        root = base.substr(0, start);
    } else if (!base.empty() && base[0] == L'/') {
        root = L"/";
        start = 1;
    }
    std::vector<std::wstring> parts;
    // A non-empty base always ends with '/' here, so find never returns npos and the loop ends.
    // Empty parts from doubled '/' are skipped.
    for (size_t i = start; i < base.size();) {
        size_t slash = base.find(L'/', i);
        if (slash > i)
            parts.push_back(base.substr(i, slash - i));
        i = slash + 1;
    }
    size_t p = 0;
    // Popping with no parts left stays at the root. The loop stops at the first part that is not a
    // dot step, so later ".." steps stay in the text.
    while (p < path.size()) {
        if (path.compare(p, 2, L"./") == 0) {
            p += 2;
        } else if (path.compare(p, 3, L"../") == 0) {
            p += 3;
            if (!parts.empty())
                parts.pop_back();
        } else if (path.compare(p, std::wstring::npos, L".") == 0) {
            p += 1;
        } else if (path.compare(p, std::wstring::npos, L"..") == 0) {
            p += 2;
            if (!parts.empty())
                parts.pop_back();
        } else {
            break;
        }
    }
    std::wstring result = root;
    for (const std::wstring& part : parts)
        result += part + L"/";
    return result + path.substr(p);
}

std::wstring nativeAbsolute(const wchar_t* path)
{
    return nativeOf(absoluteOf(path, programDir));
}

// A path through the given conversion, sized to fit; empty when it fails.
template <class Convert>
std::wstring converted(const std::wstring& path, Convert convert)
{
    // The first call returns the size needed, including the terminator. The second returns the
    // length written, without it, so success means 0 < length < needed; a larger answer means the
    // path changed between the calls.
    DWORD needed = convert(path.c_str(), 0, nullptr);
    if (needed == 0)
        return std::wstring();
    std::wstring out(needed, L'\0');
    DWORD length = convert(path.c_str(), needed, &out[0]);
    if (length == 0 || length >= needed)
        return std::wstring();
    out.resize(length);
    return out;
}

std::wstring fullPathOf(const std::wstring& native)
{
    return converted(native, [](const wchar_t* in, DWORD size, wchar_t* out) {
        return GetFullPathNameW(in, size, out, nullptr);
    });
}

std::wstring longPathOf(const std::wstring& native)
{
    return converted(native, [](const wchar_t* in, DWORD size, wchar_t* out) {
        // GetLongPathNameW takes the buffer before its size, unlike GetFullPathNameW; the lambda
        // puts the arguments in its order.
        return GetLongPathNameW(in, out, size);
    });
}

// The key of the open-file table. Every spelling of one file must give one
// key, or a second spelling could open a writer under a reader: the path is
// made native (tokens become their folders, so a token path and its drive
// path meet), "." and ".." steps and doubled separators are resolved, short
// names become long where the file or its folder exists, and case is folded.
std::wstring keyOf(const std::wstring& absolute)
{
    std::wstring full = fullPathOf(nativeOf(absolute));
    // If no full path can be built, the lowered internal form still serves as a key.
    if (full.empty())
        return lowered(absolute);
    // GetLongPathNameW fails for a path that does not exist yet.
    std::wstring longer = longPathOf(full);
    if (longer.empty()) {
        // A file about to be made: its folder may still be spelt short.
        size_t sep = full.find_last_of(L"\\/");
        std::wstring folder = sep == std::wstring::npos ? std::wstring() : longPathOf(full.substr(0, sep + 1));
        if (!folder.empty())
            longer = stripTrailingSep(folder) + L"\\" + full.substr(sep + 1);
    }
    return lowered(longer.empty() ? full : longer);
}

// ---- handles ------------------------------------------------------------------------------

void descramble(uint8_t* bytes, uint32_t count, uint64_t fileOffset)
{
    // XORs each byte with the low byte of its own file offset, not its window offset, so one call
    // both decodes reads and encodes writes. A window over a scrambled file decodes the same bytes
    // as a whole-file handle.
    for (uint32_t i = 0; i < count; ++i)
        bytes[i] ^= static_cast<uint8_t>((fileOffset + i) & 0xFF);
}

// Seeks on every call because all handles of a record share one descriptor and each keeps its own
// position. At the end of the file got can be below count, and that still counts as success.
bool readAt(FileRecord* record, uint64_t offset, void* out, uint32_t count, uint32_t* got)
{
    *got = 0;
    if (_lseeki64(record->fd, static_cast<int64_t>(offset), SEEK_SET) < 0)
        return false;
    int n = _read(record->fd, out, count);
    if (n < 0)
        return false;
    *got = static_cast<uint32_t>(n);
    return true;
}

// The handle joins the record's list before the mark probe. The probe reads the window's first
// three bytes through readAt without moving position or filling the buffer. A window shorter than
// 3 bytes never gets HANDLE_BOM.
ZurFile* newHandle(FileRecord* record, uint64_t base, int64_t size, uint32_t flags)
{
    auto* file = static_cast<ZurFile*>(zurPoolTake(&handlePool));
    file->flags = 0;
    if (flags & ZUR_FILE_SCRAMBLED)
        file->flags |= HANDLE_SCRAMBLED;
    if (flags & ZUR_FILE_TEXT)
        file->flags |= HANDLE_TEXT;
    file->record = record;
    file->base = base;
    file->size = size;
    file->position = 0;
    file->fill = 0;
    file->index = 0;
    zurListPushBack(&record->handles, file);

    if ((file->flags & HANDLE_TEXT) && (record->mode & RECORD_READ)) {
        uint8_t mark[3];
        uint32_t got = 0;
        if (size >= 3 && readAt(record, base, mark, 3, &got) && got == 3) {
            if (file->flags & HANDLE_SCRAMBLED)
                descramble(mark, 3, base);
            if (mark[0] == 0xEF && mark[1] == 0xBB && mark[2] == 0xBF)
                file->flags |= HANDLE_BOM;
        }
    }
    return file;
}

FileRecord* takeRecord()
{
    // Takes a freed record before allocating a new one; the handle list is set up again in both
    // cases.
    auto* record = static_cast<FileRecord*>(zurListFirst(&freeRecords));
    if (record)
        zurListRemove(&freeRecords, record);
    else
        record = static_cast<FileRecord*>(zurCheckAlloc(std::calloc(1, sizeof(FileRecord))));
    zurListInit(&record->handles, offsetof(ZurFile, link), nullptr, nullptr);
    return record;
}

// Writes the pending bytes of a handle open for writing.
ZurResult writeOut(ZurFile* file)
{
    if (!(file->record->mode & RECORD_WRITE))
        return ZUR_E_UNAVAILABLE;
    if (file->fill == 0)
        return ZUR_OK;
    uint32_t pending = file->fill;
    file->fill = 0;
    file->index = 0;
    uint64_t offset = file->base + static_cast<uint64_t>(file->position);
    if (file->flags & HANDLE_SCRAMBLED)
        descramble(file->buffer, pending, offset);
    if (_lseeki64(file->record->fd, static_cast<int64_t>(offset), SEEK_SET) < 0)
        return ZUR_E_IO;
    int n = _write(file->record->fd, file->buffer, pending);
    if (n < 0)
        return ZUR_E_IO;
    file->position += n;
    return static_cast<uint32_t>(n) < pending ? ZUR_E_WRITE : ZUR_OK;
}

// Makes at least `want` unread bytes available in the buffer when the window
// holds them; fewer only at the window's end.
ZurResult fillAhead(ZurFile* file, uint32_t want)
{
    // Example: with 2 unread bytes at index 700, memmove puts them at 0, and up to 1022 more are
    // read, limited by what the window has left past the buffered bytes.
    if (file->fill >= want)
        return ZUR_OK;
    int64_t left = file->size - file->position - file->fill;
    if (left <= 0)
        return ZUR_OK;
    std::memmove(file->buffer, file->buffer + file->index, file->fill);
    file->index = 0;
    uint32_t room = BUFFER_BYTES - file->fill;
    uint32_t ask = left < room ? static_cast<uint32_t>(left) : room;
    uint64_t offset = file->base + file->position + file->fill;
    uint32_t got = 0;
    if (!readAt(file->record, offset, file->buffer + file->fill, ask, &got))
        return ZUR_E_IO;
    if (file->flags & HANDLE_SCRAMBLED)
        descramble(file->buffer + file->fill, got, offset);
    file->fill += got;
    return ZUR_OK;
}

// The caller makes sure count is at most fill.
void consume(ZurFile* file, uint32_t count)
{
    file->index += count;
    file->fill -= count;
    file->position += count;
}

// Length of the file past base. Writers use it as their end because their size field stays 0.
int64_t fileLength(ZurFile* file)
{
    return _filelengthi64(file->record->fd) - static_cast<int64_t>(file->base);
}

// A short count also becomes ZUR_E_IO, so callers of writeAll and readAll need only check the
// result.
ZurResult writeAll(ZurFile* file, const void* data, uint32_t count)
{
    uint32_t written = 0;
    ZurResult result = zurFileWrite(file, data, count, &written);
    return result == ZUR_OK && written == count ? ZUR_OK : ZUR_E_IO;
}

ZurResult readAll(ZurFile* file, void* out, uint32_t count)
{
    uint32_t got = 0;
    ZurResult result = zurFileRead(file, out, count, &got);
    return result == ZUR_OK && got == count ? ZUR_OK : ZUR_E_IO;
}

}  // namespace

// ---- start and stop -------------------------------------------------------------------------------

void zurFileInit()
{
    if (ready)
        return;
    _zurInitCriticalSection(&fileLock);
    zurHashInit(&openTable, 256, nullptr);
    zurListInit(&openRecords, offsetof(FileRecord, link), nullptr, nullptr);
    zurListInit(&freeRecords, offsetof(FileRecord, link), nullptr, nullptr);
    zurPoolInit(&handlePool, 16, sizeof(ZurFile));
    archiveHooks = ZurArchiveHooks{};
    appDir.clear();
    // ready is set before the module folder is found, so on failure the tables exist and
    // programDir stays empty.
    ready = true;

    wchar_t module[MAX_PATH + 1];
    DWORD length = GetModuleFileNameW(nullptr, module, MAX_PATH + 1);
    // A result of length above MAX_PATH may be cut short, so it is treated as a failure.
    const wchar_t* sep = length && length <= MAX_PATH ? zurPathFindLastSep(module) : nullptr;
    if (!sep) {
        zurReportText(ZUR_REPORT_ERROR, L"Error: Can't initialized.");
        return;
    }
    std::wstring folder(static_cast<const wchar_t*>(module), sep + 1);
    // The first call measures, without the terminator; capacity needed+1 lets the second call
    // write into the string's own terminator slot. "C:\Games\" becomes "//C:/Games/".
    uint32_t needed = zurPathToInternal(nullptr, 0, folder.c_str());
    programDir.assign(needed, L'\0');
    zurPathToInternal(&programDir[0], needed + 1, folder.c_str());
    moduleDir = programDir;
}

void zurFileExit()
{
    if (!ready)
        return;
    {
        Locked lock;
        // Archives are unmounted before records close. Each round closes the first handle of the
        // first record; the record leaves openRecords when its last handle goes, which moves the
        // loop on.
        if (archiveHooks.unmountAll)
            archiveHooks.unmountAll();
        archiveHooks = ZurArchiveHooks{};
        while (auto* record = static_cast<FileRecord*>(zurListFirst(&openRecords)))
            zurFileClose(static_cast<ZurFile*>(zurListFirst(&record->handles)));
        while (auto* record = static_cast<FileRecord*>(zurListFirst(&freeRecords))) {
            zurListRemove(&freeRecords, record);
            std::free(record);
        }
        zurHashDestroy(&openTable);
        zurPoolDestroy(&handlePool);
        programDir.clear();
        moduleDir.clear();
        appDir.clear();
        ready = false;
    }
    // Deleted only after the guard's scope has released it.
    DeleteCriticalSection(&fileLock);
}

void zurFileSetAppDir(const wchar_t* name)
{
    Locked lock;
    // Null or empty clears the sub-folder; otherwise a trailing '/' is ensured.
    appDir = name ? name : L"";
    if (!appDir.empty() && appDir.back() != L'/')
        appDir += L'/';
}

const wchar_t* zurFileProgramDir()
{
    return programDir.c_str();
}

void _zurFileSetProgramDir(const wchar_t* internalDir)
{
    if (!ready)
        return;
    Locked lock;
    // Ignored before init. Null or empty restores moduleDir.
    programDir = internalDir && *internalDir ? internalDir : moduleDir;
    if (!programDir.empty() && programDir.back() != L'/')
        programDir += L'/';
}

void zurFileLock()
{
    // Lets a caller hold the file lock across several calls, since the locked calls can nest
    // inside it.
    EnterCriticalSection(&fileLock);
}

void zurFileUnlock()
{
    LeaveCriticalSection(&fileLock);
}

void zurFileSetArchiveHooks(const ZurArchiveHooks* hooks)
{
    Locked lock;
    archiveHooks = hooks ? *hooks : ZurArchiveHooks{};
}

// ---- paths ----------------------------------------------------------------------------------------------

uint32_t zurPathToInternal(wchar_t* out, uint32_t capacity, const wchar_t* nativePath)
{
    // Examples: "C:\a\b" gives "//C:/a/b", "C:a" gives "//C:/a", "\\srv\share\f" gives
    // "//srv/share/f", and "a\b" gives "a/b".
    std::wstring path = nativePath;
    std::wstring result;
    size_t i = 0;
    if (path.size() >= 2 && isSep(path[0]) && isSep(path[1])) {
        i = 2;
        while (i < path.size() && !isSep(path[i]))
            ++i;
        result = L"//" + path.substr(2, i - 2) + L"/";
        if (i < path.size())
            ++i;
    } else if (path.size() >= 2 && isLetter(path[0]) && path[1] == L':') {
        result = L"//" + path.substr(0, 2) + L"/";
        i = 2;
        if (i < path.size() && isSep(path[i]))
            ++i;
    }
    for (; i < path.size(); ++i)
        result += path[i] == L'\\' ? L'/' : path[i];
    return emit(result, out, capacity);
}

uint32_t zurPathToNative(wchar_t* out, uint32_t capacity, const wchar_t* path)
{
    return emit(nativeOf(path), out, capacity);
}

uint32_t zurPathMakeAbsolute(wchar_t* out, const wchar_t* baseDir, uint32_t capacity, const wchar_t* path)
{
    // A null base means programDir.
    return emit(absoluteOf(path, baseDir ? std::wstring(baseDir) : programDir), out, capacity);
}

uint32_t zurPathToNativeAbsolute(wchar_t* out, uint32_t capacity, const wchar_t* path)
{
    return emit(nativeAbsolute(path), out, capacity);
}

uint32_t zurPathJoin(uint32_t capacity, wchar_t* out, const wchar_t* dir, const wchar_t* name, const wchar_t* ext)
{
    // A '/' is added only when dir lacks one: ("data", "map", "txt") gives "data/map.txt".
    std::wstring result = dir ? dir : L"";
    if (!result.empty() && result.back() != L'/')
        result += L'/';
    if (name)
        result += name;
    appendExtension(result, ext);
    return emit(result, out, capacity);
}

uint32_t zurPathGetDir(wchar_t* out, const wchar_t* path)
{
    std::wstring text = path;
    // Only '/' counts, so a native path gives an empty result.
    size_t slash = text.rfind(L'/');
    return emit(slash == std::wstring::npos ? std::wstring() : text.substr(0, slash + 1), out, 128);
}

uint32_t zurPathChangeExt(const wchar_t* path, wchar_t* out, uint32_t capacity, const wchar_t* ext)
{
    std::wstring text = path;
    size_t slash = text.find_last_of(L"/\\");
    size_t nameStart = slash == std::wstring::npos ? 0 : slash + 1;
    // Only a dot after the last separator counts: "a.b/c" with "ext" gives "a.b/c.ext". ".cfg"
    // loses its whole name.
    size_t dot = text.rfind(L'.');
    if (dot != std::wstring::npos && dot >= nameStart)
        text.resize(dot);
    appendExtension(text, ext);
    return emit(text, out, capacity);
}

uint32_t zurPathAppDataFile(wchar_t* out, const wchar_t* ext)
{
    wchar_t module[MAX_PATH + 1];
    DWORD length = GetModuleFileNameW(nullptr, module, MAX_PATH + 1);
    // If the module path filled the buffer, it becomes empty. The result for "game.exe" and "ini"
    // is "//<localappdata>/game.ini".
    module[length <= MAX_PATH ? length : 0] = 0;
    const wchar_t* sep = zurPathFindLastSep(module);
    const wchar_t* name = sep ? sep + 1 : module;
    wchar_t renamed[MAX_PATH + 1];
    zurPathChangeExt(name, renamed, MAX_PATH + 1, ext);
    return emit(std::wstring(L"//<localappdata>/") + renamed, out, 261);
}

ZurResult zurPathCheckName(const wchar_t* name)
{
    // Rejects an empty name, a leading separator, any ':', '<', '>' or control character, and any
    // part that is exactly "..". So "a/../b" fails and "a/..b" passes.
    if (!name || !name[0] || isSep(name[0]))
        return ZUR_E_ARGUMENT;
    const wchar_t* part = name;
    for (const wchar_t* p = name;; ++p) {
        wchar_t c = *p;
        if (c == L':' || c == L'<' || c == L'>' || (c != 0 && c < 32))
            return ZUR_E_ARGUMENT;
        if (c == 0 || isSep(c)) {
            if (p - part == 2 && part[0] == L'.' && part[1] == L'.')
                return ZUR_E_ARGUMENT;
            if (c == 0)
                return ZUR_OK;
            part = p + 1;
        }
    }
}

ZurResult zurPathCheckUserName(const wchar_t* name)
{
    // A name under one of these two tokens, matched without case, has only the rest after the
    // token checked.
    static const wchar_t* const roots[] = {L"//<localappdata>/", L"//<userappdata>/"};
    if (!name)
        return ZUR_E_ARGUMENT;
    for (const wchar_t* root : roots) {
        const size_t length = std::wcslen(root);
        if (zurStrEqualNoCase(name, root, static_cast<uint32_t>(length)))
            return zurPathCheckName(name + length);
    }
    return zurPathCheckName(name);
}

ZurFile* zurFileOpenChecked(int mode, const wchar_t* name, uint32_t flags)
{
    return zurPathCheckUserName(name) == ZUR_OK ? zurFileOpen(mode, name, flags) : nullptr;
}

// ---- directories and existence -----------------------------------------------------------------------------

ZurResult zurDirCreate(const wchar_t* path)
{
    // Creates each missing level in turn, starting after the drive or the UNC server and share,
    // which cannot be created.
    std::wstring native = nativeAbsolute(path);
    size_t start = 0;
    if (native.size() >= 2 && native[0] == L'\\' && native[1] == L'\\') {
        size_t server = native.find(L'\\', 2);
        size_t share = server == std::wstring::npos ? server : native.find(L'\\', server + 1);
        // "\\srv\share" with nothing after it has no level to create.
        if (share == std::wstring::npos)
            return ZUR_OK;
        start = share + 1;
    } else if (native.size() >= 2 && native[1] == L':') {
        start = native.size() > 2 && isSep(native[2]) ? 3 : 2;
    }
    // i runs up to size so that a last level without a trailing separator is handled too. Empty
    // levels from doubled separators are skipped.
    for (size_t i = start; i <= native.size(); ++i) {
        if (i < native.size() && !isSep(native[i]))
            continue;
        if (i == start || isSep(native[i - 1]))
            continue;
        std::wstring level = native.substr(0, i);
        DWORD attributes = GetFileAttributesW(level.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES) {
            // A file in a folder's place cannot hold what goes below it.
            if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
                return ZUR_E_UNAVAILABLE;
            continue;
        }
        // ERROR_ALREADY_EXISTS covers a level made by someone else between the check and the
        // create.
        if (!CreateDirectoryW(level.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            return ZUR_E_UNAVAILABLE;
    }
    return ZUR_OK;
}

ZurResult zurFileExists(const wchar_t* path)
{
    Locked lock;
    size_t length = std::wcslen(path);
    // A path ending in a separator never names a file. Only regular files count on disk, and an
    // archive answer comes first.
    if (length == 0 || isSep(path[length - 1]))
        return ZUR_E_NOT_FOUND;
    if (archiveHooks.exists && archiveHooks.exists(lowered(path).c_str()))
        return ZUR_OK;
    struct _stat64 status;
    if (_wstat64(nativeAbsolute(path).c_str(), &status) == 0 && (status.st_mode & _S_IFREG))
        return ZUR_OK;
    return ZUR_E_NOT_FOUND;
}

// ---- replacing and removing -------------------------------------------------------------------------------

namespace {

// The native absolute form of `path`; empty when it is longer than MAX_PATH.
std::wstring nativeWithinMaxPath(const wchar_t* path)
{
    std::wstring native = nativeAbsolute(path);
    return native.size() <= MAX_PATH ? native : std::wstring();
}

// Up to 51 tries (attempts 0 to 50) with 50 waits of 20 ms, about one second. Retries happen only
// while the move fails with a sharing violation or access denied; other errors fail at once.
constexpr int kReplaceRetries = 50;
constexpr DWORD kReplaceRetryMs = 20;

}  // namespace

ZurResult zurFileReplace(const wchar_t* from, const wchar_t* to)
{
    const std::wstring source = nativeWithinMaxPath(from);
    const std::wstring target = nativeWithinMaxPath(to);
    if (source.empty() || target.empty())
        return ZUR_E_WRITE;
    for (int attempt = 0;; ++attempt) {
        // MOVEFILE_WRITE_THROUGH makes the call return only after the move has been flushed to
        // disk.
        if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return ZUR_OK;
        const DWORD error = GetLastError();
        if (attempt == kReplaceRetries || (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED))
            return ZUR_E_WRITE;
        Sleep(kReplaceRetryMs);
    }
}

ZurResult zurFileRemove(const wchar_t* path)
{
    const std::wstring native = nativeWithinMaxPath(path);
    // Any failure, including a path over MAX_PATH, is reported as not found.
    return !native.empty() && DeleteFileW(native.c_str()) ? ZUR_OK : ZUR_E_NOT_FOUND;
}

// ---- handles: open and close -----------------------------------------------------------------------------------

ZurFile* zurFileOpen(int mode, const wchar_t* path, uint32_t flags)
{
    Locked lock;
    // Only reads reject a trailing separator and consult archives; writes always go to disk.
    if (mode == ZUR_FILE_READ) {
        size_t length = std::wcslen(path);
        if (length == 0 || isSep(path[length - 1]))
            return nullptr;
        if (archiveHooks.open)
            if (ZurFile* member = archiveHooks.open(lowered(path).c_str(), flags))
                return member;
    }
    const bool writing = mode == ZUR_FILE_WRITE || mode == ZUR_FILE_WRITE_ALT;
    std::wstring absolute = absoluteOf(path, programDir);
    std::wstring key = keyOf(absolute);

    auto* record = static_cast<FileRecord*>(zurHashFind(&openTable, key.c_str()));
    // An existing record is shared only between readers; a writer on either side gets null. A
    // second reader takes its size from the descriptor rather than from stat.
    if (record) {
        if ((record->mode & RECORD_WRITE) || writing)
            return nullptr;
        return newHandle(record, 0, _filelengthi64(record->fd), flags);
    }

    std::wstring native = nativeOf(absolute);
    int openFlags = _O_BINARY | _O_NOINHERIT;
    if (writing)
        openFlags |= _O_WRONLY | ((flags & ZUR_FILE_CREATE) ? _O_CREAT | _O_TRUNC : 0);
    else
        openFlags |= _O_RDONLY;
    // The permission bits matter only when _O_CREAT creates the file.
    int fd = _wopen(native.c_str(), openFlags, _S_IREAD | _S_IWRITE);
    if (fd < 0)
        return nullptr;
    int64_t size = 0;
    // Writers start with size 0; their length comes from fileLength.
    if (!writing) {
        struct _stat64 status;
        if (_wstat64(native.c_str(), &status) != 0) {
            _close(fd);
            return nullptr;
        }
        size = status.st_size;
    }
    record = takeRecord();
    record->fd = fd;
    record->mode = writing ? RECORD_WRITE : RECORD_READ;
    record->key = static_cast<wchar_t*>(zurCheckAlloc(_wcsdup(key.c_str())));
    zurListPushBack(&openRecords, record);
    zurHashInsert(&openTable, record->key, record);
    return newHandle(record, 0, size, flags);
}

ZurFile* zurFileOpenWindow(ZurFile* file, uint64_t base, int64_t size, uint32_t flags)
{
    Locked lock;
    // Only readers can get windows. The new handle shares the record, so the descriptor stays open
    // until every handle on it is closed.
    if (!file || !(file->record->mode & RECORD_READ))
        return nullptr;
    return newHandle(file->record, base, size, flags);
}

int zurFileClose(ZurFile* file)
{
    if (!file)
        return 0;
    Locked lock;
    // Pending bytes go out first, and the result is ignored. When the last handle leaves, the key
    // is removed from the table before the record frees it.
    writeOut(file);
    FileRecord* record = file->record;
    zurListRemove(&record->handles, file);
    zurPoolRelease(&handlePool, file);
    if (record->handles.count == 0) {
        _close(record->fd);
        record->fd = -1;
        zurHashRemove(&openTable, record->key);
        std::free(record->key);
        record->key = nullptr;
        zurListRemove(&openRecords, record);
        zurListPushBack(&freeRecords, record);
    }
    return 0;
}

// ---- handles: reading and writing ---------------------------------------------------------------------------------

ZurResult zurFileRead(ZurFile* file, void* buffer, uint32_t count, uint32_t* outRead)
{
    Locked lock;
    auto* out = static_cast<uint8_t*>(buffer);
    *outRead = 0;
    if (!(file->record->mode & RECORD_READ))
        return ZUR_E_IO;
    // Reads stop at the window's end, so there a short *outRead still comes with ZUR_OK.
    int64_t left = file->size - file->position;
    if (left <= 0)
        return ZUR_OK;
    if (count > left)
        count = static_cast<uint32_t>(left);
    if (file->fill >= count) {
        std::memcpy(out, file->buffer + file->index, count);
        consume(file, count);
        *outRead = count;
        return ZUR_OK;
    }
    // The buffered bytes are used up first, then the rest is read from the file.
    uint32_t done = file->fill;
    std::memcpy(out, file->buffer + file->index, done);
    consume(file, done);
    file->index = 0;
    uint32_t wanted = count - done;
    uint64_t offset = file->base + file->position;
    uint32_t got = 0;
    // Example: 100 bytes buffered and 300 asked for. The 100 are copied, up to 1024 bytes are read
    // into the buffer, 200 are copied, and the rest stays buffered. A remainder of 1024 bytes or
    // more goes straight into the caller's memory.
    if (wanted < BUFFER_BYTES) {
        int64_t windowLeft = file->size - file->position;
        uint32_t ask = windowLeft < BUFFER_BYTES ? static_cast<uint32_t>(windowLeft) : BUFFER_BYTES;
        if (!readAt(file->record, offset, file->buffer, ask, &got)) {
            *outRead = done;
            return ZUR_E_IO;
        }
        if (file->flags & HANDLE_SCRAMBLED)
            descramble(file->buffer, got, offset);
        file->fill = got;
        uint32_t take = got < wanted ? got : wanted;
        std::memcpy(out + done, file->buffer, take);
        consume(file, take);
        done += take;
    } else {
        if (!readAt(file->record, offset, out + done, wanted, &got)) {
            *outRead = done;
            return ZUR_E_IO;
        }
        if (file->flags & HANDLE_SCRAMBLED)
            descramble(out + done, got, offset);
        file->position += got;
        done += got;
    }
    *outRead = done;
    return ZUR_OK;
}

ZurResult zurFileWrite(ZurFile* file, const void* data, uint32_t count, uint32_t* outWritten)
{
    Locked lock;
    const auto* in = static_cast<const uint8_t*>(data);
    *outWritten = 0;
    if (!(file->record->mode & RECORD_WRITE))
        return ZUR_E_IO;
    // Example: 2500 bytes into an empty buffer make two 1024-byte writes, and 452 bytes stay
    // pending until the next writeOut.
    while (count) {
        uint32_t take = BUFFER_BYTES - file->fill;
        if (take > count)
            take = count;
        std::memcpy(file->buffer + file->fill, in, take);
        file->fill += take;
        in += take;
        count -= take;
        if (file->fill == BUFFER_BYTES && writeOut(file) != ZUR_OK)
            return ZUR_E_IO;
        *outWritten += take;
    }
    return ZUR_OK;
}

ZurResult zurFileSeek(ZurFile* file, int64_t offset, int origin)
{
    Locked lock;
    // Writers write their pending bytes first, so position is then their logical position.
    const bool writing = (file->record->mode & RECORD_WRITE) != 0;
    if (writing && writeOut(file) != ZUR_OK) {
        file->position = 0;
        return ZUR_E_IO;
    }
    int64_t end = writing ? fileLength(file) : file->size;
    int64_t target = -1;
    // origin 0 counts from the start, 1 from the current position, 2 from the end. Any other
    // origin, or a target outside 0 to end, sets position to 0, empties the buffer and fails.
    if (origin == 0)
        target = offset;
    else if (origin == 1)
        target = file->position + offset;
    else if (origin == 2)
        target = end + offset;
    if (origin < 0 || origin > 2 || target < 0 || target > end) {
        file->position = 0;
        file->fill = file->index = 0;
        return ZUR_E_IO;
    }
    int64_t ahead = target - file->position;
    // A forward reader seek within the buffered bytes just consumes them; any other seek empties
    // the buffer.
    if (!writing && ahead >= 0 && ahead <= file->fill) {
        consume(file, static_cast<uint32_t>(ahead));
        return ZUR_OK;
    }
    file->position = target;
    file->fill = file->index = 0;
    return ZUR_OK;
}

ZurResult zurFileTell(ZurFile* file, int64_t* outPosition)
{
    Locked lock;
    *outPosition = file->position + ((file->record->mode & RECORD_WRITE) ? file->fill : 0);
    return ZUR_OK;
}

ZurResult zurFileGetSize(ZurFile* file, int64_t* outSize)
{
    Locked lock;
    if (!(file->record->mode & RECORD_WRITE)) {
        *outSize = file->size;
        return ZUR_OK;
    }
    int64_t length = fileLength(file);
    if (length < 0)
        return ZUR_E_IO;
    // Pending bytes may reach past the file's current length.
    int64_t written = file->position + file->fill;
    *outSize = length > written ? length : written;
    return ZUR_OK;
}

ZurResult zurFileTruncate(ZurFile* file)
{
    Locked lock;
    if (writeOut(file) != ZUR_OK)
        return ZUR_E_IO;
    // Cuts the file at base plus position, after the pending bytes are written.
    return _chsize_s(file->record->fd, static_cast<int64_t>(file->base) + file->position) == 0 ? ZUR_OK : ZUR_E_IO;
}

ZurResult zurFileFlush(ZurFile* file)
{
    Locked lock;
    // _commit asks the system to put the written data on disk.
    if (writeOut(file) != ZUR_OK || _commit(file->record->fd) != 0)
        return ZUR_E_WRITE;
    return ZUR_OK;
}

ZurResult zurFileWritePending(ZurFile* file)
{
    Locked lock;
    // Writes the pending bytes without committing them.
    return writeOut(file);
}

// ---- big-endian fields ---------------------------------------------------------------------------------------------

ZurResult zurFileReadU32(ZurFile* file, uint32_t* out)
{
    uint8_t b[4];
    if (readAll(file, b, 4) != ZUR_OK)
        return ZUR_E_IO;
    *out = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    return ZUR_OK;
}

ZurResult zurFileReadU64(ZurFile* file, uint64_t* out)
{
    uint32_t high, low;
    // High word first, as zurFileWriteU64 writes it.
    if (zurFileReadU32(file, &high) != ZUR_OK || zurFileReadU32(file, &low) != ZUR_OK)
        return ZUR_E_IO;
    *out = uint64_t(high) << 32 | low;
    return ZUR_OK;
}

ZurResult zurFileReadChars(ZurFile* file, wchar_t* out, uint32_t n)
{
    uint8_t chunk[512];
    while (n) {
        // Characters are big-endian 16-bit units, two bytes each, handled in chunks of 256 units.
        uint32_t take = n < 256 ? n : 256;
        if (readAll(file, chunk, take * 2) != ZUR_OK)
            return ZUR_E_IO;
        for (uint32_t i = 0; i < take; ++i)
            *out++ = static_cast<wchar_t>(chunk[2 * i] << 8 | chunk[2 * i + 1]);
        n -= take;
    }
    return ZUR_OK;
}

ZurResult zurFileWriteU32(ZurFile* file, uint32_t value)
{
    uint8_t b[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
    return writeAll(file, b, 4);
}

ZurResult zurFileWriteU64(ZurFile* file, uint64_t value)
{
    if (zurFileWriteU32(file, static_cast<uint32_t>(value >> 32)) != ZUR_OK)
        return ZUR_E_IO;
    return zurFileWriteU32(file, static_cast<uint32_t>(value));
}

ZurResult zurFileWriteF32(ZurFile* file, float value)
{
    uint32_t bits;
    // The float goes out as its raw bit pattern through the U32 path.
    std::memcpy(&bits, &value, 4);
    return zurFileWriteU32(file, bits);
}

ZurResult zurFileWriteChars(ZurFile* file, const wchar_t* text, uint32_t n)
{
    uint8_t chunk[512];
    while (n) {
        uint32_t take = n < 256 ? n : 256;
        for (uint32_t i = 0; i < take; ++i) {
            chunk[2 * i] = static_cast<uint8_t>(text[i] >> 8);
            chunk[2 * i + 1] = static_cast<uint8_t>(text[i]);
        }
        if (writeAll(file, chunk, take * 2) != ZUR_OK)
            return ZUR_E_IO;
        text += take;
        n -= take;
    }
    return ZUR_OK;
}

// ---- text lines ----------------------------------------------------------------------------------------------------

ZurResult zurFileReadLine(uint32_t* outCount, wchar_t* buffer, ZurFile* file)
{
    Locked lock;
    uint32_t count = 0, stored = 0;
    ZurResult result = (file->record->mode & RECORD_READ) ? ZUR_OK : ZUR_E_IO;
    // Skips the part of the byte order mark still ahead when the position lies in the first three
    // bytes.
    if (result == ZUR_OK && (file->flags & HANDLE_TEXT) && (file->flags & HANDLE_BOM) && file->position < 3) {
        uint8_t mark[3];
        uint32_t got;
        result = zurFileRead(file, mark, static_cast<uint32_t>(3 - file->position), &got);
    }
    while (result == ZUR_OK) {
        // Four bytes ahead give the decoder a whole UTF-8 sequence when the window has it.
        result = fillAhead(file, 4);
        if (result != ZUR_OK || file->fill == 0)
            break;
        const uint8_t* ahead = file->buffer + file->index;
        uint8_t b = ahead[0];
        // "\r", "\n", "\r\n" and "\n\r" each end the line once, and a pair is consumed together.
        if (b == '\r' || b == '\n') {
            consume(file, 1);
            result = fillAhead(file, 1);
            if (result == ZUR_OK && file->fill && file->buffer[file->index] == (b == '\r' ? '\n' : '\r'))
                consume(file, 1);
            break;
        }
        // The fifth byte stays zero so the decoder always meets a terminator.
        uint8_t sequence[5] = {};
        uint32_t available = file->fill < 4 ? file->fill : 4;
        std::memcpy(sequence, ahead, available);
        wchar_t c = 0;
        uint32_t length = 0;
        if (zurUtf8ToUtf16(&c, &length, sequence) == 0) {
            // A zero byte, or a sequence cut by one or by the end: the line ends there.
            uint32_t used = 1;
            // Consumes through the first zero byte among the bytes looked at, or all of them.
            // Example: C3 00 uses 2 bytes.
            while (used < available && sequence[used - 1] != 0)
                ++used;
            consume(file, used);
            break;
        }
        consume(file, length);
        // Only ZUR_LINE_CAPACITY-1 characters are stored, but count goes on, so the caller sees
        // the whole line's length.
        if (stored < ZUR_LINE_CAPACITY - 1)
            buffer[stored++] = c;
        ++count;
    }
    buffer[stored] = 0;
    *outCount = count;
    return result == ZUR_OK ? ZUR_OK : ZUR_E_IO;
}

ZurResult zurFileWriteText(ZurFile* file, uint32_t* outCount, const wchar_t* text, uint32_t n)
{
    static const uint8_t mark[3] = {0xEF, 0xBB, 0xBF};
    Locked lock;
    *outCount = 0;
    uint64_t offset = file->base + file->position + file->fill;
    // Writes the part of the 3-byte mark that lies beyond the logical offset: offset 0 writes all
    // of it, offset 1 the last two bytes.
    if (offset < 3 && writeAll(file, mark + offset, static_cast<uint32_t>(3 - offset)) != ZUR_OK)
        return ZUR_E_IO;
    uint32_t i = 0;
    // Stops at n or at a zero character.
    while (i < n && text[i]) {
        wchar_t c = text[i++];
        // "\r\n", "\n\r", a lone "\r" or a lone "\n" each become one "\r\n".
        if (c == L'\r' || c == L'\n') {
            wchar_t partner = c == L'\r' ? L'\n' : L'\r';
            if (i < n && text[i] == partner)
                ++i;
            if (writeAll(file, "\r\n", 2) != ZUR_OK)
                return ZUR_E_IO;
        } else {
            // Each other unit is encoded to UTF-8 by itself and written at once.
            const wchar_t single[2] = {c, 0};
            uint8_t bytes[5];
            uint32_t encoded = 0;
            uint32_t length = zurUtf16ToUtf8(bytes, &encoded, single);
            if (writeAll(file, bytes, length) != ZUR_OK)
                return ZUR_E_IO;
        }
        *outCount = i;
    }
    return ZUR_OK;
}
