/*
 * Implements file windows over a Win32 handle, a data source or a memory block. The three opening
 * calls set up the backing and a lock. OpenRange copies the parent's counted handle, memory,
 * source and lock references, so all windows made from one file share them. Each public call takes
 * the shared lock, runs a locked helper, unlocks and only then throws if the throw flag is set.
 * Positions are relative to the window: _SetUnderlying moves the shared backing to start plus
 * position, and _Transfer re-seeks before every transfer.
 */
#include "base/DFile.h"

#include <cstring>

#include <windows.h>

#include "base/DString.h"

namespace zolt {

DFile::DFile() = default;

DFile::~DFile()
{
    Close();
    m_handle.Reset();
    m_memory.Reset();
    m_source.Reset();
    m_lock.Reset();
}

bool DFile::IsOpen() const
{
    return !m_handle.IsEmpty() || !m_memory.IsEmpty() || !m_source.IsEmpty();
}

// --- open and close ---------------------------------------------------------

bool DFile::Open(uint32_t flags, const char* name)
{
    // An object that is open already, or a null name, is refused.
    if (IsOpen() || !name) {
        _Throw();
        return false;
    }
    DWORD access = ((flags & kRead) ? GENERIC_READ : 0) | ((flags & kWrite) ? GENERIC_WRITE : 0);
    DWORD disposition = OPEN_EXISTING;
    // Example: kWrite|kOpenAlways|kCreate selects CREATE_ALWAYS, which truncates an existing file.
    // With neither flag the file must already exist.
    switch (flags & (kOpenAlways | kCreate)) {
    case kCreate: disposition = CREATE_NEW; break;
    case kOpenAlways: disposition = OPEN_ALWAYS; break;
    case kOpenAlways | kCreate: disposition = CREATE_ALWAYS; break;
    }
    // The slot is made before CreateFileW so that a failure can reset it, which leaves IsOpen
    // false.
    m_handle.Create(1);
    // Names are Shift-JIS whatever the system's code page.
    HANDLE handle = CreateFileW(DstrToWide(name).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        m_handle.Reset();
        _Throw();
        return false;
    }
    m_handle[0] = handle;
    m_position = 0;
    m_start = 0;
    m_length = -1;
    SetName(name);
    // The opening calls create a lock, and OpenRange shares the parent's; a closed object has
    // none, so its calls run unlocked.
    _CreateLock();
    return true;
}

bool DFile::OpenOverride(const char* name, const DRef<DDataOverride>& source)
{
    if (IsOpen() || source.IsEmpty()) {
        _Throw();
        return false;
    }
    m_position = 0;
    m_start = 0;
    m_length = -1;
    SetName(name ? name : "(override)");
    m_memory.Reset();
    m_memoryAccess = 0;
    m_memorySize = 0;
    m_source = source;
    _CreateLock();
    return true;
}

bool DFile::OpenRange(int32_t offset, int32_t length, DFile& source)
{
    if (IsOpen() || !source.IsOpen()) {
        _Throw();
        return false;
    }
    // The parent stays locked while its position, length and references are read, so another
    // thread cannot change them during the copy.
    source._Lock();
    if (offset < 0)
        offset = source.m_position;
    // A window never reaches past its parent: containers pass offsets read
    // from files, so an offset beyond the source's window is refused here.
    bool inside = offset >= 0;
    if (inside && source.m_length >= 0) {
        inside = offset <= source.m_length;
    } else if (inside) {
        int32_t size = source._UnderlyingSize();
        // For an open-ended parent, the offset is checked against the underlying size minus the
        // parent's start. With a start of 100 and a file of 600 bytes, offsets up to 500 pass. An
        // unknown size lets any offset through.
        inside = size < 0 || int64_t(offset) <= int64_t(size) - source.m_start;
    }
    if (!inside) {
        source._Unlock();
        _Throw();
        return false;
    }
    // An open-ended parent passes the length as given, -1 included. Under a bounded parent, -1
    // becomes 0xFFFFFFFF and is clamped to what is left. With a parent length of 300 and an offset
    // of 100, the window gets 200.
    if (source.m_length < 0) {
        m_length = length;
    } else {
        uint32_t rest = uint32_t(source.m_length - offset);
        m_length = int32_t(uint32_t(length) < rest ? uint32_t(length) : rest);
    }
    m_position = 0;
    // Starts add up through nested windows, so m_start is always absolute in the backing.
    m_start = source.m_start + offset;
    m_handle = source.m_handle;
    m_memory = source.m_memory;
    m_memoryAccess = source.m_memoryAccess;
    m_memorySize = source.m_memorySize;
    m_source = source.m_source;
    // The throw flag is inherited from the parent, not kept from this object.
    m_throw = source.m_throw;
    std::memcpy(m_name, source.m_name, sizeof(m_name));
    m_lock = source.m_lock;
    source._Unlock();
    return true;
}

bool DFile::Reopen(DFile& source)
{
    // Close clears this object's throw flag, so the reopened window takes the source's flag.
    Close();
    return OpenRange(0, -1, source);
}

bool DFile::Close()
{
    if (!IsOpen())
        return false;
    // The handle is shared by every window on it; the last one closes it.
    if (m_handle.GetCount() == 1) {
        HANDLE handle = m_handle[0];
        if (handle && handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
    // A closed object has no window: it must not go on reporting the old size.
    m_position = 0;
    m_start = 0;
    m_length = -1;
    m_throw = false;
    m_handle.Reset();
    m_memory.Reset();
    m_source.Reset();
    m_lock.Reset();
    return true;
}

// --- flags, name and lock ---------------------------------------------------

bool DFile::SetThrow(bool flag)
{
    _Lock();
    bool previous = m_throw;
    m_throw = flag;
    _Unlock();
    return previous;
}

bool DFile::GetThrow()
{
    _Lock();
    bool flag = m_throw;
    _Unlock();
    return flag;
}

void DFile::SetName(const char* name)
{
    size_t i = 0;
    // The name is cut at kNameMax (263) characters, which leaves room in the buffer for the
    // terminator.
    for (; name && name[i] && i < kNameMax; ++i)
        m_name[i] = name[i];
    m_name[i] = '\0';
}

void DFile::_CreateLock()
{
    m_lock.Create(1);
}

void DFile::_Lock()
{
    if (!m_lock.IsEmpty())
        m_lock->Enter();
}

void DFile::_Unlock()
{
    if (!m_lock.IsEmpty())
        m_lock->Leave();
}

void DFile::_Throw()
{
    // Every caller unlocks before calling this, so a throw never leaves the shared lock held.
    if (m_throw)
        throw DExceptFile();
}

// --- positioning --------------------------------------------------------------

// Moves the shared handle or source to an absolute offset. With nothing open
// there is nothing to move.
bool DFile::_SetUnderlying(int32_t absolute)
{
    // A handle is used before a source and a source before memory. With nothing open, the move
    // succeeds trivially.
    if (!m_handle.IsEmpty())
        return SetFilePointer(m_handle[0], absolute, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER;
    if (!m_source.IsEmpty())
        return m_source->Seek(absolute, kBegin);
    if (!m_memory.IsEmpty())
        return absolute >= 0 && uint32_t(absolute) < m_memorySize;
    return true;
}

int32_t DFile::_UnderlyingSize()
{
    if (!m_source.IsEmpty())
        return m_source->GetSize();
    if (!m_handle.IsEmpty()) {
        DWORD size = GetFileSize(m_handle[0], nullptr);
        return size == INVALID_FILE_SIZE ? -1 : int32_t(size);
    }
    if (!m_memory.IsEmpty())
        return int32_t(m_memorySize);
    return -1;
}

bool DFile::_MoveToStart()
{
    m_position = 0;
    _SetUnderlying(m_start);
    // The position does move to the start, but false is returned so that the caller reports the
    // seek as failed.
    return false;
}

// Clamps to the end of the window (for a window without length, the end of
// the underlying file or source); always reports the failed seek.
bool DFile::_MoveToEnd()
{
    if (m_length >= 0) {
        m_position = m_length;
    } else {
        int32_t size = _UnderlyingSize();
        // If the size is unknown or lies before the window's start, the position is left
        // unchanged.
        if (size >= m_start)
            m_position = size - m_start;
    }
    _SetUnderlying(m_start + m_position);
    return false;
}

bool DFile::_SeekLocked(int32_t offset, int origin)
{
    int64_t target;
    switch (origin) {
    case kBegin:
    case kCurrent:
        // The sum is done in 64 bits, so position plus offset cannot wrap: 2,000,000,000 plus
        // 500,000,000 stays positive.
        target = origin == kBegin ? int64_t(offset) : int64_t(m_position) + offset;
        if (target < 0)
            return _MoveToStart();
        // Only a bounded window clamps here; an open-ended window may be sought past the end of
        // its file.
        if (m_length >= 0 && target > m_length)
            return _MoveToEnd();
        // The position changes only after the backing has accepted the move.
        if (_SetUnderlying(int32_t(m_start + target))) {
            m_position = int32_t(target);
            return true;
        }
        break;
    case kEnd: {
        if (offset > 0)
            return _MoveToEnd();
        // Example: with a length of 100, an offset of -150 clamps to the start and fails.
        if (m_length >= 0 && int64_t(m_length) < -int64_t(offset))
            return _MoveToStart();
        int64_t absolute = -1;
        if (m_length >= 0) {
            // Example: with a start of 1000, a length of 200 and an offset of -50, the backing
            // goes to 1150 and the position becomes 150.
            if (_SetUnderlying(m_start + m_length + offset))
                absolute = int64_t(m_start) + m_length + offset;
        } else if (!m_handle.IsEmpty()) {
            // Win32 moves from the file's end, and the resulting absolute offset is then read
            // back.
            if (SetFilePointer(m_handle[0], offset, nullptr, FILE_END) != INVALID_SET_FILE_POINTER) {
                DWORD now = SetFilePointer(m_handle[0], 0, nullptr, FILE_CURRENT);
                if (now != INVALID_SET_FILE_POINTER)
                    absolute = now;
            }
        } else if (!m_source.IsEmpty()) {
            if (m_source->Seek(offset, kEnd))
                absolute = m_source->Tell();
        } else if (!m_memory.IsEmpty()) {
            absolute = int64_t(m_memorySize) + offset;
        }
        // Seeking back from the end of an open-ended window must not leave it.
        if (absolute >= 0 && absolute < m_start)
            return _MoveToStart();
        if (absolute >= 0) {
            m_position = int32_t(absolute - m_start);
            return true;
        }
        break;
    }
    default:
        return false;
    }
    // After a failed move, the backing is sent back to the unchanged position so that it still
    // matches m_position.
    _SetUnderlying(m_start + m_position);
    return false;
}

bool DFile::Seek(int32_t offset, int origin)
{
    _Lock();
    bool ok = _SeekLocked(offset, origin);
    _Unlock();
    if (!ok)
        _Throw();
    return ok;
}

int32_t DFile::Tell()
{
    _Lock();
    int32_t position = m_position;
    _Unlock();
    if (position < 0)
        _Throw();
    return position;
}

int32_t DFile::GetSize()
{
    _Lock();
    int32_t size = m_length;
    // For an open-ended window, the size is the underlying size minus the start: a 600-byte file
    // with a start of 100 gives 500. An unknown or smaller size gives -1.
    if (size < 0) {
        size = _UnderlyingSize();
        if (size >= 0)
            size -= m_start;
        if (size < 0)
            size = -1;
    }
    _Unlock();
    if (size < 0)
        _Throw();
    return size;
}

bool DFile::Flush()
{
    _Lock();
    bool ok = false;
    // A source is flushed before a handle; memory needs no flush. With nothing open, the result is
    // false.
    if (!m_source.IsEmpty())
        ok = m_source->Flush();
    else if (!m_handle.IsEmpty())
        ok = FlushFileBuffers(m_handle[0]) != 0;
    else if (!m_memory.IsEmpty())
        ok = true;
    _Unlock();
    if (!ok)
        _Throw();
    return ok;
}

// --- transfer -------------------------------------------------------------------

int32_t DFile::_Transfer(void* buffer, int32_t bytes, bool write)
{
    if (bytes < 0)
        return -1;
    // At or past the end of a bounded window, the result is -1 even for zero bytes. Otherwise the
    // request is clamped: with a length of 100, a position of 90 and 50 bytes asked, 10 are
    // transferred.
    if (m_length >= 0) {
        if (m_position >= m_length)
            return -1;
        if (bytes > m_length - m_position)
            bytes = m_length - m_position;
    }
    // Other windows may have moved the shared handle since our last transfer.
    if (!_SeekLocked(0, kCurrent))
        return -1;
    if (!m_source.IsEmpty()) {
        int32_t done = write ? m_source->Write(buffer, bytes) : m_source->Read(buffer, bytes);
        // Only positive counts advance the position; a negative result from the source is passed
        // on as it is.
        if (done > 0)
            m_position += done;
        return done;
    }
    if (!m_handle.IsEmpty()) {
        DWORD done = 0;
        BOOL ok = write ? WriteFile(m_handle[0], buffer, DWORD(bytes), &done, nullptr)
                        : ReadFile(m_handle[0], buffer, DWORD(bytes), &done, nullptr);
        if (!ok)
            return -1;
        m_position += int32_t(done);
        return int32_t(done);
    }
    // The memory access mask must allow the direction: bit 1 for reading, bit 2 for writing.
    if (!m_memory.IsEmpty() && (m_memoryAccess & (write ? 2u : 1u))) {
        int64_t at = int64_t(m_start) + m_position;
        if (at < 0 || at >= m_memorySize)
            return -1;
        // The count is clamped to the bytes left in the block.
        int32_t count = int32_t(bytes < m_memorySize - at ? bytes : m_memorySize - at);
        if (write)
            std::memcpy(m_memory.Get() + at, buffer, size_t(count));
        else
            std::memcpy(buffer, m_memory.Get() + at, size_t(count));
        m_position += count;
        return count;
    }
    return -1;
}

int32_t DFile::Read(void* buffer, int32_t bytes)
{
    _Lock();
    int32_t done = _Transfer(buffer, bytes, false);
    _Unlock();
    // A short or zero-byte read is not a failure; only a negative result throws.
    if (done < 0)
        _Throw();
    return done;
}

int32_t DFile::Write(const void* buffer, int32_t bytes)
{
    _Lock();
    int32_t done = _Transfer(const_cast<void*>(buffer), bytes, true);
    _Unlock();
    if (done < 0)
        _Throw();
    return done;
}

}  // namespace zolt
