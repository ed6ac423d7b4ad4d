#pragma once
// Debug output, events and threads. Print always reaches the debugger; once
// the game has connected the debug object's file (a window on the log) and
// enabled it, the text also reaches the log with CR LF line ends.
#include <cstdint>

#include "base/DFile.h"
#include "base/DObject.h"
#include "base/DRef.h"
#include "base/DSection.h"

namespace zolt {

class DDebug : public DObject {
public:
    DDebug() = default;
    ~DDebug() override;
    DDebug(const DDebug&) = delete;
    DDebug& operator=(const DDebug&) = delete;

    // No lock of its own: each chunk is written under the file family's lock,
    // so texts printed on two threads may interleave by chunks.
    void Print(const char* text);

    static constexpr int kChunkBytes = 256;
    static constexpr int kChunkFlushAt = 254;  // leaves room for CR LF or a double-byte character

    void SetEnabled(bool enabled) { m_enabled = enabled; }
    bool IsEnabled() const { return m_enabled; }
    DFile& GetFile() { return m_file; }

private:
    bool m_enabled = false;
    DFile m_file;
};

// The base library's one debug output object; disabled with a closed file
// until the game connects it to the log.
extern DDebug g_debug;

// Waitable object: an event is the one kind in this library.
class DLockObject {
public:
    virtual bool Close() = 0;
    virtual bool IsLocked() = 0;
    virtual uint32_t Wait(uint32_t milliseconds) = 0;
    virtual bool Unlock() = 0;

protected:
    ~DLockObject() = default;
};

class DEvent : public DObject, public DLockObject {
public:
    DEvent() = default;
    ~DEvent() override;
    DEvent(const DEvent&) = delete;
    DEvent& operator=(const DEvent&) = delete;

    bool Close() override;
    bool IsLocked() override;                      // true while not signalled
    uint32_t Wait(uint32_t milliseconds) override;  // the result of WaitForSingleObject
    bool Unlock() override;                         // sets the event
    // Fails when the event exists already; a null or empty name makes an unnamed event.
    virtual bool Create(bool initialState, bool manualReset, const char* name = nullptr,
                        void* securityAttributes = nullptr);
    virtual bool Set();
    virtual bool Reset();
    virtual bool Pulse();

    void* GetHandle() const { return m_handle; }

private:
    void* m_handle = nullptr;
};

using DThreadFunc = unsigned int (*)(void* argument);

// Thread object. Destroying it closes the handle without waiting: the owner
// makes the thread end and waits for it first.
class DThread : public DObject {
public:
    DThread() = default;
    ~DThread() override;
    DThread(const DThread&) = delete;
    DThread& operator=(const DThread&) = delete;

    bool Start(DThreadFunc function, void* argument);  // false when it has a handle already

    void* GetHandle() const { return m_handle.IsEmpty() ? nullptr : m_handle[0]; }
    uint32_t GetId() const { return m_id; }
    bool IsStarted() const { return m_started; }

private:
    static unsigned int __stdcall _Entry(void* record);
    void _Close();

    DRef<void*> m_handle;
    uint32_t m_id = 0;
    bool m_started = false;
};

}  // namespace zolt
