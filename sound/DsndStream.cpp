#include "sound/DsndStream.h"

#include <cstring>

#include <mmsystem.h>
#include <dsound.h>

#include "sound/Dsnd.h"

namespace zolt {

namespace {

constexpr uint32_t kFadeGrid = 50;  // ms between fade steps

bool SameFormat(const WAVEFORMATEX& a, const WAVEFORMATEX& b)
{
    return a.wFormatTag == b.wFormatTag && a.nSamplesPerSec == b.nSamplesPerSec &&
           a.wBitsPerSample == b.wBitsPerSample && a.nChannels == b.nChannels &&
           a.nBlockAlign == b.nBlockAlign && a.nAvgBytesPerSec == b.nAvgBytesPerSec;
}

unsigned char SilenceOf(const WAVEFORMATEX& format) { return format.wBitsPerSample == 8 ? 0x80 : 0; }

// Wrap-safe "a is at or after b" on the millisecond clock.
bool Reached(uint32_t a, uint32_t b) { return int32_t(a - b) >= 0; }

seam::StreamThreadHooks g_threadHooks = {};

}  // namespace

seam::StreamThreadHooks seam::SetStreamThreadHooks(const StreamThreadHooks& hooks)
{
    StreamThreadHooks previous = g_threadHooks;
    g_threadHooks = hooks;
    return previous;
}

// --- play list -------------------------------------------------------------------

bool DsndList::Add(DFile& file, int32_t repeat)
{
    DRef<_DATA> entry;
    entry.Create(1);
    if (!entry->wave.Open(file))
        return false;
    entry->repeat = repeat;
    entry->loopStart = 0.0f;
    entry->flags = 0;
    if (m_entries.GetCount() != 0 && !SameFormat(entry->wave.GetFormat(), GetFirst()->wave.GetFormat()))
        return false;
    m_entries.Add(entry);
    return true;
}

void DsndList::Rewind()
{
    for (auto at = m_entries.GetFirst(); at.Get() != m_entries.GetEnd().Get(); at = m_entries.Next(at))
        m_entries.Get(at)->wave.Rewind();
    m_position = m_entries.GetFirst();
    m_current = m_entries.Get(m_position);
}

bool DsndList::Next()
{
    if (m_current.IsEmpty())
        return false;
    if (m_current->repeat != 0) {
        if (m_current->repeat != -1)
            --m_current->repeat;
        return true;
    }
    m_position = m_entries.Next(m_position);
    m_current = m_entries.Get(m_position);
    return !m_current.IsEmpty();
}

// --- stream: main thread ---------------------------------------------------------

DsndStream::~DsndStream() { Close(); }

bool DsndStream::Bind(const DRef<DsndList>& list, DsndManager* manager)
{
    if (m_manager || list.IsEmpty() || list->GetCount() == 0 || !manager || !manager->GetDevice())
        return false;
    m_manager = manager;
    m_list = list;

    WAVEFORMATEX format = m_list->GetFirst()->wave.GetFormat();
    // The rate comes from the file: two seconds of it must make a buffer
    // DirectSound can hold, and the byte count must not wrap.
    if (format.nAvgBytesPerSec == 0 || format.nAvgBytesPerSec > DSBSIZE_MAX / 2) {
        Close();
        return false;
    }
    DSBUFFERDESC description = {};
    description.dwSize = sizeof description;
    description.dwFlags = DSBCAPS_GLOBALFOCUS | DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_CTRLVOLUME |
                          DSBCAPS_CTRLFREQUENCY | DSBCAPS_LOCSOFTWARE;
    description.dwBufferBytes = 2 * format.nAvgBytesPerSec;
    description.lpwfxFormat = &format;
    bool ok = SUCCEEDED(manager->GetDevice()->CreateSoundBuffer(&description, &m_buffer, nullptr));
    if (ok) {
        m_chunk = format.nAvgBytesPerSec;
        m_staging.Create(m_chunk);
        void* notify = nullptr;
        ok = m_notification.Create(false, false) &&
             SUCCEEDED(m_buffer->QueryInterface(IID_IDirectSoundNotify, &notify));
        m_notify = static_cast<IDirectSoundNotify*>(notify);
    }
    if (ok) {
        DSBPOSITIONNOTIFY positions[2] = {{0, m_notification.GetHandle()},
                                          {description.dwBufferBytes / 2, m_notification.GetHandle()}};
        ok = SUCCEEDED(m_notify->SetNotificationPositions(2, positions));
    }
    m_flags = 0;
    ok = ok && m_command.Create(false, false) && m_acknowledgement.Create(false, false);
    if (!ok) {
        Close();
        return false;
    }
    return true;
}

bool DsndStream::Close()
{
    if (!m_manager)
        return false;
    Stop();
    // A thread that played out by itself may still be on its way out after
    // its last unlock; the lock and the events outlive it.
    if (!m_thread.IsEmpty() && m_thread->GetHandle())
        WaitForSingleObject(m_thread->GetHandle(), INFINITE);
    m_manager->RemoveStream(this);
    m_staging.Reset();
    if (m_notify)
        m_notify->Release();
    m_notify = nullptr;
    if (m_buffer)
        m_buffer->Release();
    m_buffer = nullptr;
    m_notification.Close();
    m_command.Close();
    m_acknowledgement.Close();
    m_manager = nullptr;
    m_list.Reset();
    return true;
}

void DsndStream::Play(float volume)
{
    m_lock.Enter();
    if (m_flags != 0 || !m_manager) {
        m_lock.Leave();
        return;
    }
    m_list->Rewind();
    m_thread.Create(1);  // closes the handle of the thread before, if any
    m_volume = volume;
    m_hooks = g_threadHooks;
    // An acknowledgement left over from a stream that played out must not
    // stand in for this thread's start.
    m_acknowledgement.Reset();
    bool started = m_thread->Start(&DsndStream::_Run, this);
    m_lock.Leave();
    if (started)
        m_acknowledgement.Wait(INFINITE);
}

void DsndStream::Stop()
{
    m_lock.Enter();
    if (m_flags == 0) {
        m_lock.Leave();
        return;
    }
    m_flags |= kStop;
    m_command.Set();
    m_lock.Leave();
    WaitForSingleObject(m_thread->GetHandle(), INFINITE);
}

// Hands one command to the thread and waits until it is carried out. Called
// with the lock held; leaves it.
void DsndStream::Post(uint32_t command)
{
    m_flags |= command;
    m_acknowledgement.Reset();
    m_command.Set();
    m_lock.Leave();
    m_acknowledgement.Wait(INFINITE);
}

void DsndStream::SetVolume(float factor)
{
    m_lock.Enter();
    if (m_flags == 0 || (m_flags & kVolumeRequest)) {
        m_lock.Leave();
        return;
    }
    m_factor = factor;
    Post(kVolumeRequest);
}

void DsndStream::FadeOut(uint32_t milliseconds)
{
    m_lock.Enter();
    if (m_flags == 0 || (m_flags & (kFadeRequest | kFading))) {
        m_lock.Leave();
        return;
    }
    m_fadeLength = milliseconds;
    Post(kFadeRequest);
}

uint32_t DsndStream::GetFlags()
{
    m_lock.Enter();
    uint32_t flags = m_flags;
    m_lock.Leave();
    return flags;
}

// --- stream thread ---------------------------------------------------------------

unsigned int DsndStream::_Run(void* stream) { return static_cast<DsndStream*>(stream)->Run(); }

uint32_t DsndStream::Now() const { return m_hooks.clock ? m_hooks.clock() : timeGetTime(); }

// Waits for a refill or a command, or until the time-out. Called without the lock.
DWORD DsndStream::Wait(HANDLE notification, HANDLE command)
{
    if (m_hooks.wait)
        return m_hooks.wait(notification, command, m_timeout);
    HANDLE events[2] = {notification, command};
    return WaitForMultipleObjects(2, events, FALSE, m_timeout);
}

bool DsndStream::LockBuffer(uint32_t offset, uint32_t bytes, uint32_t flags, void** memory, DWORD* locked)
{
    if (SUCCEEDED(m_buffer->Lock(offset, bytes, memory, locked, nullptr, nullptr, flags)))
        return true;
    m_buffer->Restore();
    return SUCCEEDED(m_buffer->Lock(offset, bytes, memory, locked, nullptr, nullptr, flags));
}

// The thread takes no counted reference to the list or its entries, so that
// nothing of the stream is left to drop once the lock goes: the counts are
// plain integers, and the main thread may close the stream or play it again
// as soon as the flags read 0.
unsigned int DsndStream::EndThread(bool failed)
{
    if (DsndList::_DATA* entry = m_list->GetCurrentEntry())
        entry->wave.EndDecode();
    m_buffer->Stop();
    m_flags = 0;
    // Acknowledged before the lock goes: once the flags read 0 the main thread
    // may start the next thread, whose start must not be answered by this one,
    // or close the events and free the stream.
    if (failed)
        m_acknowledgement.Set();
    void (*ended)() = m_hooks.ended;
    m_lock.Leave();
    if (ended)
        ended();
    return 1;
}

unsigned int DsndStream::Run()
{
    m_lock.Enter();
    m_flags = kRunning;
    m_command.Reset();
    m_notification.Reset();
    HANDLE notification = m_notification.GetHandle();
    HANDLE command = m_command.GetHandle();
    m_timeout = INFINITE;

    DsndList::_DATA* entry = m_list->GetCurrentEntry();
    if (entry)
        entry->wave.BeginDecode();
    m_buffer->SetVolume(DsndVolumeToAttenuation(m_volume, 0.0f));
    m_buffer->SetFrequency(DSBFREQUENCY_ORIGINAL);
    m_buffer->SetCurrentPosition(0);

    void* memory = nullptr;
    DWORD locked = 0;
    if (!LockBuffer(0, 0, DSBLOCK_ENTIREBUFFER, &memory, &locked))
        return EndThread(true);
    if (entry && (entry->flags & 1) && entry->loopStart > 0.0f)
        entry->wave.Seek(entry->loopStart);
    // The first chunk goes into the first half; the second waits in the
    // staging buffer for the first notification.
    uint32_t silentFills = Fill() ? 1 : 0;
    std::memcpy(memory, m_staging.Get(), locked < m_chunk ? locked : m_chunk);
    if (Fill())
        ++silentFills;
    m_buffer->Unlock(memory, locked, nullptr, 0);

    uint32_t hold = DsndManager::kCreated | DsndManager::kHold;
    if ((m_manager->GetFlags() & hold) != hold && FAILED(m_buffer->Play(0, 0, DSBPLAY_LOOPING)))
        return EndThread(true);
    m_acknowledgement.Set();

    uint32_t writeOffset = m_chunk;
    for (;;) {
        m_lock.Leave();
        DWORD result = Wait(notification, command);
        m_lock.Enter();
        if (result == WAIT_OBJECT_0) {
            if (silentFills >= 3) {
                m_acknowledgement.Set();
                return EndThread(false);
            }
            if (!LockBuffer(writeOffset, m_chunk, 0, &memory, &locked))
                return EndThread(true);
            std::memcpy(memory, m_staging.Get(), locked < m_chunk ? locked : m_chunk);
            m_buffer->Unlock(memory, locked, nullptr, 0);
            writeOffset = writeOffset ? 0 : m_chunk;
            if (Fill())
                ++silentFills;
        } else if (result == WAIT_TIMEOUT) {
            if (m_flags & kFading)
                FadeStep();
        } else if (result == WAIT_FAILED) {
            return EndThread(true);  // would otherwise spin on a wait that cannot work
        } else {
            entry = m_list->GetCurrentEntry();
            if (m_flags & kPause) {
                m_flags &= ~kPause;
                m_buffer->Stop();
                if (entry)
                    entry->wave.EndDecode();
                m_acknowledgement.Set();
            }
            if (m_flags & kResume) {
                m_flags &= ~kResume;
                if (entry)
                    entry->wave.BeginDecode();
                m_buffer->Play(0, 0, DSBPLAY_LOOPING);
                m_acknowledgement.Set();
            }
            if (m_flags & kStop) {
                m_flags &= ~kStop;
                m_acknowledgement.Set();
                return EndThread(false);
            }
            if (m_flags & kFadeRequest) {
                uint32_t now = Now();
                m_fadeStart = now;
                m_timeout = m_fadeLength < kFadeGrid ? m_fadeLength : kFadeGrid;
                m_nextStep = now + m_timeout;
                m_flags = (m_flags & ~kFadeRequest) | kFading;
                m_acknowledgement.Set();
            }
            if (m_flags & kVolumeRequest) {
                m_flags &= ~kVolumeRequest;
                if (m_flags & kFading) {
                    m_flags &= ~kFading;
                    m_timeout = INFINITE;
                }
                m_buffer->SetVolume(DsndVolumeToAttenuation(m_factor * m_volume, 0.0f));
                m_acknowledgement.Set();
            }
        }
    }
}

// One step of a fade on the 50 ms grid after its start. The level follows the
// time actually elapsed; steps whose time has passed are skipped.
void DsndStream::FadeStep()
{
    uint32_t now = Now();
    uint32_t elapsed = now - m_fadeStart;
    if (elapsed >= m_fadeLength || m_timeout == 0) {
        m_buffer->SetVolume(DSBVOLUME_MIN);
        m_flags &= ~kFading;
        m_timeout = INFINITE;
        return;
    }
    float level = m_volume * (1.0f - float(elapsed) / float(m_fadeLength));
    // Fades fall a little more steeply than plain volume changes: 0.055 per octave.
    m_buffer->SetVolume(DsndVolumeToAttenuation(level, 0.005f));
    uint32_t end = m_fadeStart + m_fadeLength;
    // The next step lies strictly after now: a grid point due this very
    // millisecond is this step, and a time-out of 0 would read as the last one
    // and silence the stream early.
    do {
        m_nextStep += kFadeGrid;
        if (Reached(m_nextStep, end)) {
            m_timeout = 0;
            return;
        }
    } while (Reached(now, m_nextStep));
    m_timeout = m_nextStep - now;
}

bool DsndStream::Fill()
{
    unsigned char* out = m_staging.Get();
    DsndList::_DATA* entry = m_list->GetCurrentEntry();
    if (!entry) {
        std::memset(out, SilenceOf(m_list->GetFirst()->wave.GetFormat()), m_chunk);
        return true;
    }
    unsigned char silence = SilenceOf(entry->wave.GetFormat());
    uint32_t filled = 0;
    bool retried = false;
    int emptyMoves = 0;  // moves to another entry, or back to the start, without a byte read
    for (;;) {
        int32_t n = entry->wave.Read(out + filled, int32_t(m_chunk - filled));
        if (n > 0) {
            filled += uint32_t(n);
            retried = false;
            emptyMoves = 0;
            if (filled >= m_chunk)
                return false;
            continue;
        }
        if (!retried) {
            retried = true;
            continue;
        }
        entry->wave.EndDecode();
        DsndList::_DATA* before = entry;
        bool more = m_list->Next();
        entry = m_list->GetCurrentEntry();
        // An entry that repeats without giving a byte (empty, or failing every
        // read) would keep this loop turning under the lock for ever. Reaching
        // the end once is normal: a fill may start exactly at the end.
        ++emptyMoves;
        if (more && entry == before && emptyMoves > 1)
            more = false;
        if (!more) {
            std::memset(out + filled, silence, m_chunk - filled);
            return true;
        }
        entry->wave.Rewind();
        entry->wave.BeginDecode();
        if (entry->loopStart > 0.0f && (entry == before || (entry->flags & 1)))
            entry->wave.Seek(entry->loopStart);
        retried = false;
    }
}

}  // namespace zolt
