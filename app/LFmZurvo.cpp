#include "app/LFmZurvo.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "base/l3dMessage.h"
#include "platform/zurFile.h"
#include "platform/zurReport.h"

namespace {

const uint32_t kNameCapacity = 264;

// The multibyte name in the platform's form: UTF-16, '/' only. False when it
// does not convert or does not fit.
bool toPlatformName(const char* name, wchar_t (&out)[kNameCapacity])
{
    size_t n = name ? std::mbstowcs(out, name, kNameCapacity) : static_cast<size_t>(-1);
    if (n == static_cast<size_t>(-1) || n >= kNameCapacity) {
        out[0] = 0;
        return false;
    }
    for (wchar_t* p = out; *p; ++p)
        if (*p == L'\\')
            *p = L'/';
    return true;
}

// The first kMaxBytes bytes of a log write in the locale's multibyte text as
// wide text in `out` (room for kMaxBytes + 1), up to the first NUL; returns
// the length. A byte that begins no character of the locale becomes U+FFFD
// and the text goes on after it, so one bad byte never costs the line. Half a
// character left at the cut is dropped; at the end of an uncut write it is
// replaced too.
size_t toLogText(const char* text, int32_t bytes, wchar_t* out)
{
    const wchar_t kReplacement = 0xFFFD;
    const size_t n = bytes < DDataZurvoLog::kMaxBytes ? static_cast<size_t>(bytes) : DDataZurvoLog::kMaxBytes;
    const bool cut = bytes > DDataZurvoLog::kMaxBytes;
    std::mbstate_t state{};
    size_t length = 0;
    for (size_t i = 0; i < n;) {
        wchar_t c = 0;
        size_t used = std::mbrtowc(&c, text + i, n - i, &state);
        if (used == 0)
            break;
        if (used == static_cast<size_t>(-2)) {
            if (!cut)
                out[length++] = kReplacement;
            break;
        }
        if (used == static_cast<size_t>(-1)) {
            state = std::mbstate_t{};
            c = kReplacement;
            used = 1;
        }
        out[length++] = c;
        i += used;
    }
    out[length] = 0;
    return length;
}

}  // namespace

bool packPathToBytes(char* out, size_t capacity, const wchar_t* path)
{
    if (capacity == 0)
        return false;
    // Measured first: a conversion that stops short because the next
    // double-byte character does not fit writes no terminator.
    const wchar_t* text = path ? path : L"";
    const size_t bytes = std::wcstombs(nullptr, text, 0);
    if (bytes == static_cast<size_t>(-1) || bytes >= capacity) {
        out[0] = '\0';
        return false;
    }
    std::wcstombs(out, text, capacity);
    return true;
}

// ---- pack override -------------------------------------------------------------------------------

bool LFmZurvo::IsDataExist(const char* name)
{
    wchar_t path[kNameCapacity];
    if (!toPlatformName(name, path) || zurPathCheckUserName(path) < 0)
        return false;
    return zurFileExists(path) >= 0;
}

bool LFmZurvo::OpenData(zolt::DFile& file, const char* name, uint32_t flags)
{
    int mode = (flags & zolt::DFile::kRead) ? ZUR_FILE_READ : ZUR_FILE_WRITE;
    uint32_t create = 0;
    const uint32_t disposition = flags & (zolt::DFile::kOpenAlways | zolt::DFile::kCreate);
    if (disposition == (zolt::DFile::kOpenAlways | zolt::DFile::kCreate))
        create = ZUR_FILE_CREATE;
    else if (disposition == zolt::DFile::kOpenAlways)
        l3dError("[LFmZurvo::OpenData] 未サポート(ALWAYS)");
    else if (disposition == zolt::DFile::kCreate)
        l3dError("[LFmZurvo::OpenData] 未サポート(NEW)");

    wchar_t path[kNameCapacity];
    if (!toPlatformName(name, path))
        return false;
    ZurFile* handle = zurFileOpenChecked(mode, path, create);
    if (!handle)
        return false;
    zolt::DRef<DDataZurvo> source;
    try {
        source.Create(1);
    } catch (...) {
        zurFileClose(handle);
        throw;
    }
    source->handle = handle;
    file.Close();
    return file.OpenOverride(name, source);
}

// ---- data source over a platform handle ----------------------------------------------------------

DDataZurvo::~DDataZurvo()
{
    if (handle)
        zurFileClose(handle);
}

int32_t DDataZurvo::Write(const void* buffer, int32_t bytes)
{
    uint32_t written = 0;
    zurFileLock();
    ZurResult r = zurFileWrite(handle, buffer, static_cast<uint32_t>(bytes), &written);
    zurFileUnlock();
    return r < 0 ? -1 : static_cast<int32_t>(written);
}

int32_t DDataZurvo::Read(void* buffer, int32_t bytes)
{
    uint32_t read = 0;
    zurFileLock();
    ZurResult r = zurFileRead(handle, buffer, static_cast<uint32_t>(bytes), &read);
    zurFileUnlock();
    return r < 0 ? -1 : static_cast<int32_t>(read);
}

bool DDataZurvo::Seek(int32_t offset, int origin)
{
    int platformOrigin = origin == zolt::DFile::kBegin ? 0 : origin == zolt::DFile::kEnd ? 2 : 1;
    return zurFileSeek(handle, static_cast<int64_t>(offset), platformOrigin) >= 0;
}

int32_t DDataZurvo::Tell()
{
    int64_t position = 0;
    zurFileLock();
    zurFileTell(handle, &position);
    zurFileUnlock();
    return static_cast<int32_t>(position);
}

int32_t DDataZurvo::GetSize()
{
    int64_t size = 0;
    return zurFileGetSize(handle, &size) < 0 ? -1 : static_cast<int32_t>(size);
}

bool DDataZurvo::SetEnd() { return zurFileTruncate(handle) >= 0; }
bool DDataZurvo::Flush() { return zurFileFlush(handle) >= 0; }

// ---- log bridge ----------------------------------------------------------------------------------

int32_t DDataZurvoLog::Write(const void* buffer, int32_t bytes)
{
    if (!buffer || bytes <= 0)
        return bytes;
    wchar_t wide[kMaxBytes + 1];
    size_t length = toLogText(static_cast<const char*>(buffer), bytes, wide);
    ZurLockHold hold(&zurReportLock);
    if (ZurFile* log = zurLogGetFile()) {
        uint32_t count = 0;
        zurFileWriteText(log, &count, wide, static_cast<uint32_t>(length));
    }
    return bytes;
}

int32_t DDataZurvoLog::Read(void*, int32_t) { return 0; }
bool DDataZurvoLog::Seek(int32_t, int) { return true; }
int32_t DDataZurvoLog::Tell() { return 0; }
int32_t DDataZurvoLog::GetSize() { return 0; }
bool DDataZurvoLog::SetEnd() { return true; }
bool DDataZurvoLog::Flush() { return true; }

namespace {

DDataZurvoLog logSource;
zolt::DFile* bridgeFile = nullptr;

void destroyBridgeFile()
{
    delete bridgeFile;
    bridgeFile = nullptr;
}

}  // namespace

zolt::DRef<zolt::DDataOverride> logBridgeSource()
{
    return zolt::DRef<zolt::DDataOverride>(&logSource);
}

zolt::DFile& logBridgeFile()
{
    if (!bridgeFile) {
        bridgeFile = new zolt::DFile;
        std::atexit(destroyBridgeFile);
    }
    return *bridgeFile;
}
