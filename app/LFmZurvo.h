// The game's bridge from the base library's files to the platform file layer:
// the pack override that opens every pack request through the mounted
// archives and the disk, the data source that lets a base file object read
// and write a platform handle, and the log bridge that sends the base
// library's debug output into the platform log file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/DFile.h"
#include "base/lfm.h"

struct ZurFile;

// Converts a wide pack path to the pack layer's 8-bit text (the program's
// locale), at most `capacity` bytes with the terminator. A path that does not
// convert or fit gives an empty text and false: a cut path could name another
// file.
bool packPathToBytes(char* out, size_t capacity, const wchar_t* path);

// Names come from data (models, textures, effects), so they must stay inside
// the program folder and the archives: a name that would leave them does not
// exist and cannot be opened.
class LFmZurvo : public LFmOverride {
public:
    bool IsDataExist(const char* name) override;
    // False (the registry makes it fatal) when the file cannot be opened; the
    // dispositions "always" and "new" alone are fatal here.
    bool OpenData(zolt::DFile& file, const char* name, uint32_t flags) override;
};

// Owns its handle; the last file object that shares the source closes it.
class DDataZurvo : public zolt::DDataOverride {
public:
    DDataZurvo() = default;
    DDataZurvo(const DDataZurvo&) = delete;
    DDataZurvo& operator=(const DDataZurvo&) = delete;
    ~DDataZurvo() override;

    int32_t Write(const void* buffer, int32_t bytes) override;
    int32_t Read(void* buffer, int32_t bytes) override;
    // Origins are the file object's: 1 start, 4 end, anything else current.
    bool Seek(int32_t offset, int origin) override;
    int32_t Tell() override;
    int32_t GetSize() override;
    bool SetEnd() override;
    bool Flush() override;

    ZurFile* handle = nullptr;
};

// Write-only: each write keeps its first 768 bytes and goes into the log file
// (when one is open) under the report lock, so it never splits a report line.
// Bytes the locale cannot convert are written as U+FFFD; the rest of the
// write is kept. Callable from any thread; it never fails.
class DDataZurvoLog : public zolt::DDataOverride {
public:
    static constexpr int32_t kMaxBytes = 768;

    int32_t Write(const void* buffer, int32_t bytes) override;
    int32_t Read(void* buffer, int32_t bytes) override;
    bool Seek(int32_t offset, int origin) override;
    int32_t Tell() override;
    int32_t GetSize() override;
    bool SetEnd() override;
    bool Flush() override;
};

// The one log data source, referenced without a count.
zolt::DRef<zolt::DDataOverride> logBridgeSource();
// The bridge file that start-up opens on the log data source. It is made on
// first use and destroyed by a process-exit handler, before the base
// library's count-block pool goes away.
zolt::DFile& logBridgeFile();
