#pragma once
// Sound streams: a play list decoded on the fly into one looping two-second
// DirectSound buffer. Each playing stream has a thread of its own that refills
// the half just played and serves the main thread's commands under the lock.
#include <windows.h>
#include <mmreg.h>

#include <cstdint>

#include "base/DDebug.h"
#include "base/DFile.h"
#include "base/DList.h"
#include "base/DObject.h"
#include "base/DRef.h"
#include "base/DSection.h"
#include "sound/DWave.h"

struct IDirectSoundBuffer;
struct IDirectSoundNotify;

namespace zolt {

class DsndManager;

// Test seam: how stream threads tell the time and wait. A null member means
// the default: timeGetTime, and WaitForMultipleObjects on the notification
// and command events with the thread's time-out. A thread takes the hooks in
// force when it starts, so change them only while no stream plays.
namespace seam {
struct StreamThreadHooks {
    uint32_t (*clock)();  // milliseconds, wrapping
    // Answers as WaitForMultipleObjects on (notification, command) would:
    // WAIT_OBJECT_0 for a refill, WAIT_OBJECT_0 + 1 for a command, else
    // WAIT_TIMEOUT or WAIT_FAILED.
    DWORD (*wait)(HANDLE notification, HANDLE command, DWORD timeoutMs);
    // Called on the thread after it has let go of the stream's lock for the
    // last time, when it touches nothing of the stream any more; Close waits
    // until the thread has returned from it.
    void (*ended)();
};
StreamThreadHooks SetStreamThreadHooks(const StreamThreadHooks& hooks);  // returns the previous ones
}  // namespace seam

class DsndList : public DObject {
public:
    struct _DATA {
        DWave wave;
        uint32_t flags = 0;  // bit 0: start at the loop start when entered from elsewhere
        int32_t repeat = 0;  // -1 forever; n > 0 more plays, counted down; 0 once more
        float loopStart = 0.0f;
    };

    DsndList() = default;
    ~DsndList() override = default;
    DsndList(const DsndList&) = delete;
    DsndList& operator=(const DsndList&) = delete;

    bool Add(DFile& file, int32_t repeat);  // false when no sound or another format than the first
    void Rewind();
    bool Next();  // false when the list is exhausted

    uint32_t GetCount() const { return m_entries.GetCount(); }
    DRef<_DATA> GetCurrent() const { return m_current; }
    DRef<_DATA> GetFirst() { return m_entries.Get(m_entries.GetFirst()); }
    // Without a counted reference, for the stream thread: the list keeps its
    // entries while the thread runs. Null when exhausted or empty.
    _DATA* GetCurrentEntry() const { return m_current.Get(); }

private:
    DList<_DATA> m_entries;
    DList<_DATA>::Iterator m_position;
    DRef<_DATA> m_current;
};

class DsndStream : public DObject {
public:
    enum : uint32_t {
        kRunning = 0x01,
        kStop = 0x02,
        kResume = 0x04,
        kPause = 0x08,
        kFadeRequest = 0x10,
        kFading = 0x20,
        kVolumeRequest = 0x40,
    };

    DsndStream() = default;
    ~DsndStream() override;
    DsndStream(const DsndStream&) = delete;
    DsndStream& operator=(const DsndStream&) = delete;

    bool Bind(const DRef<DsndList>& list, DsndManager* manager);
    bool Close();  // false when not bound
    void Play(float volume);
    void Stop();  // returns after the thread has ended
    void SetVolume(float factor);
    void FadeOut(uint32_t milliseconds);

    void SetManagerEntry(const DList<DsndStream>::Iterator& entry) { m_managerEntry = entry; }
    DList<DsndStream>::Iterator& GetManagerEntry() { return m_managerEntry; }
    uint32_t GetFlags();  // a snapshot taken under the lock
    IDirectSoundBuffer* GetBuffer() const { return m_buffer; }
    uint32_t GetChunk() const { return m_chunk; }

private:
    static unsigned int _Run(void* stream);
    unsigned int Run();
    bool Fill();  // true when silence had to be added
    void FadeStep();
    uint32_t Now() const;
    DWORD Wait(HANDLE notification, HANDLE command);
    bool LockBuffer(uint32_t offset, uint32_t bytes, uint32_t flags, void** memory, DWORD* locked);
    unsigned int EndThread(bool failed);
    void Post(uint32_t command);

    DsndManager* m_manager = nullptr;
    seam::StreamThreadHooks m_hooks = {};  // the running thread's, taken by Play
    DRef<DsndList> m_list;
    IDirectSoundBuffer* m_buffer = nullptr;
    IDirectSoundNotify* m_notify = nullptr;
    DSection m_lock;
    DEvent m_notification;
    DEvent m_command;
    DEvent m_acknowledgement;
    float m_factor = 1.0f;
    float m_volume = 1.0f;
    // Held through a reference so that a new Play can drop the handle of the
    // thread before and start afresh.
    DRef<DThread> m_thread;
    uint32_t m_flags = 0;
    DRef<unsigned char> m_staging;
    uint32_t m_chunk = 0;
    uint32_t m_fadeStart = 0;
    uint32_t m_fadeLength = 0;
    uint32_t m_nextStep = 0;
    uint32_t m_timeout = INFINITE;
    DList<DsndStream>::Iterator m_managerEntry;
};

}  // namespace zolt
