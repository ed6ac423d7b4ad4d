/*
 * Sends debug text to the attached debugger and, once enabled, to the connected log file, and
 * wraps Win32 events and threads. Print converts the text to wide characters for the debugger. It
 * then copies the text into a 256-byte stack chunk, writing the chunk out whenever it fills and
 * flushing the file at the end. Events hold one event handle that is closed by Close or by the
 * destructor. Start gives the new thread a heap record holding the function and its argument, and
 * keeps the thread handle in a counted one-slot reference.
 */
#include "base/DDebug.h"

#include <ctype.h>
#include <process.h>

#include <windows.h>

#include "base/DString.h"

namespace zolt {

// Built after the count-block pool and destroyed before it, since its file
// holds counted references.
__attribute__((init_priority(103))) DDebug g_debug;

// --- debug output ---------------------------------------------------------------

DDebug::~DDebug()
{
    // The file is closed before the flag is cleared.
    m_file.Close();
    m_enabled = false;
}

void DDebug::Print(const char* text)
{
    if (!text)
        text = "";
    OutputDebugStringW(DstrToWide(text).c_str());  // Shift-JIS, whatever the system's code page
    if (!m_enabled)
        return;
    char chunk[kChunkBytes];
    int used = 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        // Flushing at 254 leaves two free bytes, and no single step below adds more than two. With
        // 253 bytes used, a CR LF brings the chunk to 255, which still fits in 256.
        if (used >= kChunkFlushAt) {
            m_file.Write(chunk, used);
            used = 0;
        }
        // A lead byte and its trail byte are copied together, so a chunk never splits a
        // double-byte character and a trail byte that equals CR or LF is not rewritten. A lead
        // byte at the very end of the text is copied alone.
        if (isleadbyte(*p)) {
            chunk[used++] = char(*p++);
            if (*p)
                chunk[used++] = char(*p++);
        } else if (*p == '\r') {
            ++p;
        } else if (*p == '\n') {
            chunk[used++] = '\r';
            chunk[used++] = '\n';
            ++p;
        } else {
            chunk[used++] = char(*p++);
        }
    }
    if (used > 0)
        m_file.Write(chunk, used);
    m_file.Flush();
}

// --- events ---------------------------------------------------------------------

DEvent::~DEvent()
{
    if (m_handle)
        CloseHandle(m_handle);
    m_handle = nullptr;
}

bool DEvent::Close()
{
    if (m_handle)
        CloseHandle(m_handle);
    m_handle = nullptr;
    return true;
}

bool DEvent::IsLocked()
{
    // The zero timeout makes this a poll: any result other than signalled, including a timeout or
    // a failed wait, counts as locked.
    return WaitForSingleObject(m_handle, 0) != WAIT_OBJECT_0;
}

uint32_t DEvent::Wait(uint32_t milliseconds)
{
    return WaitForSingleObject(m_handle, milliseconds);
}

bool DEvent::Unlock()
{
    return Set();
}

bool DEvent::Create(bool initialState, bool manualReset, const char* name, void* securityAttributes)
{
    // A second Create is refused; Close first to make a new event.
    if (m_handle)
        return false;
    const std::wstring wideName = DstrToWide(name);
    m_handle = CreateEventW(static_cast<SECURITY_ATTRIBUTES*>(securityAttributes), manualReset, initialState,
                            wideName.empty() ? nullptr : wideName.c_str());
    return m_handle != nullptr;
}

bool DEvent::Set()
{
    return SetEvent(m_handle) != 0;
}

bool DEvent::Reset()
{
    return ResetEvent(m_handle) != 0;
}

bool DEvent::Pulse()
{
    return PulseEvent(m_handle) != 0;
}

// --- threads --------------------------------------------------------------------

namespace {

struct ThreadStart {
    DThreadFunc function;
    void* argument;
};

}  // namespace

DThread::~DThread()
{
    _Close();
    m_handle.Reset();
}

bool DThread::Start(DThreadFunc function, void* argument)
{
    if (!m_handle.IsEmpty())
        return false;
    // The record lives on the heap because the new thread may read it after Start has returned.
    // _Entry frees it, or Start frees it here when the thread cannot be created.
    auto* record = new ThreadStart{function, argument};
    unsigned int id = 0;
    uintptr_t handle = _beginthreadex(nullptr, 0, &DThread::_Entry, record, 0, &id);
    if (handle == 0) {
        delete record;
        return false;
    }
    m_id = id;
    // The handle and the started flag are set only after _beginthreadex has succeeded.
    m_handle.Create(1);
    m_handle[0] = reinterpret_cast<void*>(handle);
    m_started = true;
    return true;
}

unsigned int __stdcall DThread::_Entry(void* record)
{
    // The record is copied before it is deleted, so the function runs with no heap record left.
    ThreadStart start = *static_cast<ThreadStart*>(record);
    delete static_cast<ThreadStart*>(record);
    return start.function(start.argument);
}

void DThread::_Close()
{
    // Only the handle is closed; the thread itself is neither waited for nor stopped.
    if (!m_started || m_handle.IsEmpty())
        return;
    CloseHandle(m_handle[0]);
    m_handle.Reset();
    m_id = 0;
    m_started = false;
}

}  // namespace zolt
