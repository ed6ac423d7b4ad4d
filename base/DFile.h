#pragma once
// File object: a window (start offset, optional length) on a Win32 handle or a
// pluggable data source. Windows made from one opened file share its handle
// or source and its lock; each keeps its own position and re-seeks the shared
// handle before every transfer. Failures return false, -1 or a negative number
// and, with the throw flag set, also throw DExceptFile (after unlocking).
#include <cstdint>

#include "base/DExcept.h"
#include "base/DObject.h"
#include "base/DRef.h"
#include "base/DSection.h"

namespace zolt {

// A source of bytes that stands in for a file handle. Offsets are absolute;
// origins: 1 from the start, 2 from the current position, 4 from the end.
class DDataOverride : public DObject {
public:
    virtual int32_t Write(const void* buffer, int32_t bytes) = 0;  // bytes written, negative on failure
    virtual int32_t Read(void* buffer, int32_t bytes) = 0;         // bytes read, negative on failure
    virtual bool Seek(int32_t offset, int origin) = 0;
    virtual int32_t Tell() = 0;     // absolute position, negative on failure
    virtual int32_t GetSize() = 0;  // -1 on failure
    virtual bool SetEnd() = 0;      // cuts the source at its position
    virtual bool Flush() = 0;
};

class DFile {
public:
    enum : uint32_t {
        kRead = 1,
        kWrite = 2,
        kOpenAlways = 4,  // with kCreate: create always
        kCreate = 8,      // alone: create new
    };
    enum : int { kBegin = 1, kCurrent = 2, kEnd = 4 };
    static constexpr int kNameMax = 263;

    DFile();
    ~DFile();
    DFile(const DFile&) = delete;
    DFile& operator=(const DFile&) = delete;

    bool Open(uint32_t flags, const char* name);
    bool OpenOverride(const char* name, const DRef<DDataOverride>& source);  // name may be null
    // Opens this closed object as a window of the open file `source`: offset
    // below 0 means the source's position, length -1 runs to the source's end.
    bool OpenRange(int32_t offset, int32_t length, DFile& source);
    bool Reopen(DFile& source);
    bool Close();

    int32_t Read(void* buffer, int32_t bytes);
    int32_t Write(const void* buffer, int32_t bytes);
    bool Seek(int32_t offset, int origin);
    int32_t Tell();
    int32_t GetSize();
    bool Flush();

    bool SetThrow(bool flag);  // returns the previous flag
    bool GetThrow();
    void SetName(const char* name);
    const char* GetName() const { return m_name; }
    bool IsOpen() const;

private:
    void _CreateLock();
    void _Lock();
    void _Unlock();
    void _Throw();
    bool _SetUnderlying(int32_t absolute);
    bool _SeekLocked(int32_t offset, int origin);
    bool _MoveToStart();
    bool _MoveToEnd();
    int32_t _UnderlyingSize();
    int32_t _Transfer(void* buffer, int32_t bytes, bool write);

    int32_t m_position = 0;
    int32_t m_start = 0;
    int32_t m_length = -1;  // -1: the window runs to the end of the file or source
    bool m_throw = false;
    char m_name[kNameMax + 1] = {};
    DRef<void*> m_handle;
    DRef<unsigned char> m_memory;
    uint32_t m_memoryAccess = 0;  // 1 read, 2 write
    uint32_t m_memorySize = 0;
    DRef<DDataOverride> m_source;
    DRef<DSection> m_lock;
};

}  // namespace zolt
