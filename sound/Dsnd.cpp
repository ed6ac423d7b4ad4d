/*
 * Plays sounds through DirectSound. A manager owns the device and primary buffer, and lists the
 * loaded sound data and open streams. Each sound data holds its decoded wave and keeps its buffers
 * in one of three lists by placement, and each buffer wraps one DirectSound voice plus, for 3D
 * sounds, its 3D interface. A load runs from the manager's LoadBuffer through FindData or Load to
 * the data's CreateBuffer, which duplicates a buffer already made in the wanted placement or else
 * creates and fills a new one, falling back toward software placement. Sound data stays listed
 * only while one of its buffers lives, so Unload detaches from the manager before it releases
 * buffers.
 */
#include "sound/Dsnd.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include <mmsystem.h>
#include <dsound.h>

#include "base/DDebug.h"
#include "base/DString.h"
#include "sound/DsndStream.h"

namespace zolt {

int32_t DsndVolumeToAttenuation(float volume, float slope)
{
    if (volume < 0.000001f)
        return DSBVOLUME_MIN;
    float octaves = std::log(1.0f / volume) / std::log(2.0f);
    float attenuation = -10000.0f * (0.05f + slope) * octaves;
    float rounded = std::nearbyint(attenuation);
    if (rounded > 0.0f)
        return 0;
    if (rounded < float(DSBVOLUME_MIN))
        return DSBVOLUME_MIN;
    return int32_t(rounded);
}

// --- buffers ---------------------------------------------------------------------

DsndBuffer::~DsndBuffer() { Release(); }

bool DsndBuffer::Init(DsndData* data, IDirectSoundBuffer* buffer, uint32_t flags, uint32_t priority)
{
    // A buffer is initialised once; a second call fails without touching the voice it already
    // holds.
    if (m_data)
        return false;
    m_voices.Create(1);
    m_voices[0] = buffer;
    m_voiceCount = 1;
    m_flags = flags;
    if (flags & kDsndFlag3d) {
        m_voices3d.Create(m_voiceCount);
        for (uint32_t i = 0; i < m_voiceCount; ++i)
            m_voices3d[i] = nullptr;
        // Every voice gets its 3D interface before any is configured, so a failure part-way leaves
        // nothing half set up.
        for (uint32_t i = 0; i < m_voiceCount; ++i) {
            void* voice3d = nullptr;
            if (FAILED(m_voices[i]->QueryInterface(IID_IDirectSound3DBuffer, &voice3d))) {
                // Undo only what this call made: the caller still owns `buffer`,
                // and the sound must not leave its manager while it is being filled.
                for (uint32_t j = 0; j < i; ++j)
                    m_voices3d[j]->Release();
                m_voices3d.Reset();
                m_voices.Reset();
                m_voiceCount = 0;
                return false;
            }
            m_voices3d[i] = static_cast<IDirectSound3DBuffer*>(voice3d);
        }
        // Deferred settings wait for the listener to commit them. The voice starts centred and
        // still, is heard equally from every direction through 360-degree cones, and attenuates
        // from 1 unit out to a maximum distance of 1e9.
        for (uint32_t i = 0; i < m_voiceCount; ++i) {
            IDirectSound3DBuffer* voice = m_voices3d[i];
            voice->SetPosition(0, 0, 0, DS3D_DEFERRED);
            voice->SetVelocity(0, 0, 0, DS3D_DEFERRED);
            voice->SetConeAngles(360, 360, DS3D_DEFERRED);
            voice->SetConeOutsideVolume(0, DS3D_DEFERRED);
            voice->SetConeOrientation(1, 0, 0, DS3D_DEFERRED);
            voice->SetMinDistance(1.0f, DS3D_DEFERRED);
            voice->SetMaxDistance(1000000000.0f, DS3D_DEFERRED);
            voice->SetMode(DS3DMODE_NORMAL, DS3D_DEFERRED);
        }
        m_priority = priority;
    }
    m_data = data;
    return true;
}

void DsndBuffer::SetNode(const DList<DsndBuffer>::Iterator& node, uint32_t placement)
{
    // Remembers where the owning data listed this buffer, so Release can unlink it from the right
    // list without searching.
    m_node = node;
    m_placement = placement;
}

bool DsndBuffer::Release()
{
    // Returns false when never initialised or already released, which Unload uses to drop stale
    // entries. m_data is cleared and the node removed before HasBuffers is asked, so this buffer
    // no longer counts toward keeping its data.
    if (!m_data)
        return false;
    DsndData* data = m_data;
    m_data = nullptr;
    if (!m_node.IsEmpty()) {
        data->GetList(m_placement).Remove(m_node);
        m_node.Reset();
    }
    // A sound stays loaded only while one of its buffers lives. This may
    // destroy the data, which is not touched afterwards.
    if (!data->HasBuffers() && data->GetManager())
        data->GetManager()->RemoveData(data);
    // 3D interfaces are released before the voices they were queried from; the emptiness test
    // makes the loop do nothing for plain buffers.
    for (uint32_t i = 0; !m_voices3d.IsEmpty() && i < m_voiceCount; ++i)
        m_voices3d[i]->Release();
    m_voices3d.Reset();
    for (uint32_t i = 0; i < m_voiceCount; ++i)
        m_voices[i]->Release();
    m_voices.Reset();
    m_voiceCount = 0;
    return true;
}

void DsndBuffer::Play(float volume)
{
    // The first voice not playing is taken at once. Failing that, the playing voice whose play
    // cursor is furthest along is restarted. Looping voices, and voices whose status or position
    // cannot be read, are never taken, so with only such voices nothing plays.
    IDirectSoundBuffer* chosen = nullptr;
    DWORD latest = 0;
    for (uint32_t i = 0; i < m_voiceCount; ++i) {
        IDirectSoundBuffer* voice = m_voices[i];
        DWORD status = 0;
        if (FAILED(voice->GetStatus(&status)) || (status & DSBSTATUS_LOOPING))
            continue;
        if (!(status & DSBSTATUS_PLAYING)) {
            chosen = voice;
            break;
        }
        DWORD cursor = 0;
        if (FAILED(voice->GetCurrentPosition(&cursor, nullptr)))
            continue;
        if (!chosen || cursor > latest) {
            chosen = voice;
            latest = cursor;
        }
    }
    if (!chosen)
        return;
    // Each play resets the volume, restores the buffer's own sample rate and rewinds, so earlier
    // plays leave nothing behind. Voice buffers play with their priority and let DirectSound end a
    // running voice by time left or by priority.
    chosen->SetVolume(DsndVolumeToAttenuation(volume, 0.0f));
    chosen->SetFrequency(DSBFREQUENCY_ORIGINAL);
    chosen->SetCurrentPosition(0);
    if (m_flags & kDsndFlagVoice)
        chosen->Play(0, m_priority, DSBPLAY_TERMINATEBY_TIME | DSBPLAY_TERMINATEBY_PRIORITY);
    else
        chosen->Play(0, 0, 0);
}

bool DsndBuffer::IsPlaying()
{
    // True while any voice plays, looping included; a voice whose status cannot be read counts as
    // silent.
    for (uint32_t i = 0; i < m_voiceCount; ++i) {
        DWORD status = 0;
        if (SUCCEEDED(m_voices[i]->GetStatus(&status)) && (status & (DSBSTATUS_PLAYING | DSBSTATUS_LOOPING)))
            return true;
    }
    return false;
}

// DirectSound's z axis points the other way from the game's.
void DsndBuffer::SetPosition(float x, float y, float z)
{
    for (uint32_t i = 0; !m_voices3d.IsEmpty() && i < m_voiceCount; ++i)
        m_voices3d[i]->SetPosition(x, y, -z, DS3D_DEFERRED);
}

void DsndBuffer::SetVelocity(float x, float y, float z)
{
    for (uint32_t i = 0; !m_voices3d.IsEmpty() && i < m_voiceCount; ++i)
        m_voices3d[i]->SetVelocity(x, y, -z, DS3D_DEFERRED);
}

// --- sound data ------------------------------------------------------------------

DsndData::~DsndData() { Unload(); }

DList<DsndBuffer>& DsndData::GetList(uint32_t placement)
{
    // Any placement other than hardware or deferred selects the software list.
    return placement == kDsndHardware ? m_hardware : placement == kDsndDeferred ? m_deferred : m_software;
}

bool DsndData::HasBuffers() const
{
    return m_hardware.GetCount() + m_software.GetCount() + m_deferred.GetCount() != 0;
}

bool DsndData::Load(const char* name, DFile& file, DsndManager* manager)
{
    // Loading happens once: data already bound to a manager refuses. The manager is set before
    // opening so that a failed open can Unload; its RemoveData then finds nothing, because
    // LoadBuffer lists the data only after Load succeeds.
    if (m_manager)
        return false;
    m_manager = manager;
    DstrCopyN(m_name, name, sizeof m_name);
    if (!m_wave.Open(file)) {
        g_debug.Print("[DsndData] Can't read wave data \"");
        g_debug.Print(file.GetName());
        g_debug.Print("\"\r\n");
        Unload();
        return false;
    }
    return true;
}

bool DsndData::Unload()
{
    if (!m_manager)
        return false;
    // Forgotten first, so that releasing the last buffer does not take this
    // data out of the manager (and destroy it) halfway through.
    DsndManager* manager = m_manager;
    m_manager = nullptr;
    // Release unlinks each buffer from its list, so the list shrinks. An entry whose buffer was
    // already released returns false and is removed here instead, which keeps the loop moving.
    for (DList<DsndBuffer>* list : {&m_hardware, &m_software, &m_deferred}) {
        while (list->GetCount() != 0) {
            if (!list->Get(list->GetFirst())->Release())
                list->Remove(list->GetFirst());
        }
        list->RemoveAll();
    }
    m_wave.Close();
    m_name[0] = '\0';
    manager->RemoveData(this);  // may destroy this object: nothing follows
    return true;
}

DRef<DsndBuffer> DsndData::CreateBuffer(uint32_t flags, uint32_t priority)
{
    DRef<DsndBuffer> buffer;
    // Nothing can be made without a manager and device. Duplicates of an existing buffer share its
    // audio memory and need no decoding, so they are tried before new buffers. Both follow the
    // same order: deferred only for 3D voice buffers, then hardware for 3D buffers, then software.
    if (!m_manager || !m_manager->GetDevice())
        return buffer;
    if (flags & kDsndFlag3d) {
        if (flags & kDsndFlagVoice)
            buffer = _Duplicate(kDsndDeferred, flags, priority);
        if (buffer.IsEmpty())
            buffer = _Duplicate(kDsndHardware, flags, priority);
    }
    if (buffer.IsEmpty())
        buffer = _Duplicate(kDsndSoftware, flags, priority);
    if (!buffer.IsEmpty())
        return buffer;

    DSBUFFERDESC description = {};
    description.dwSize = sizeof description;
    // The buffer holds the whole decoded sound, sized and formatted from the wave. 3D buffers ask
    // for the full HRTF algorithm, others for the default.
    description.dwBufferBytes = m_wave.GetPcmSize();
    description.lpwfxFormat = const_cast<WAVEFORMATEX*>(&m_wave.GetFormat());
    description.guid3DAlgorithm = GUID_NULL;
    if (flags & kDsndFlag3d) {
        description.dwFlags |= DSBCAPS_CTRL3D;
        description.guid3DAlgorithm = DS3DALG_HRTF_FULL;
        if (flags & kDsndFlagVoice)
            buffer = _Create(kDsndDeferred, flags, priority, &description);
        if (buffer.IsEmpty())
            buffer = _Create(kDsndHardware, flags, priority, &description);
    }
    if (buffer.IsEmpty())
        buffer = _Create(kDsndSoftware, flags, priority, &description);
    return buffer;
}

DRef<DsndBuffer> DsndData::_Duplicate(uint32_t placement, uint32_t flags, uint32_t priority)
{
    DRef<DsndBuffer> result;
    DList<DsndBuffer>& list = GetList(placement);
    if (list.GetCount() == 0)
        return result;
    // Only the first listed buffer's voice is duplicated, so the buffers of one placement share
    // its memory.
    IDirectSoundBuffer* original = list.Get(list.GetFirst())->GetVoice(0);
    IDirectSoundBuffer* duplicate = nullptr;
    if (!original || FAILED(m_manager->GetDevice()->DuplicateSoundBuffer(original, &duplicate)))
        return result;
    result.Create(1);
    if (!result->Init(this, duplicate, flags, priority)) {
        duplicate->Release();
        result.Reset();
        return result;
    }
    result->SetNode(list.Add(DRef<DsndBuffer>(result.Get())), placement);  // the list does not count
    return result;
}

DRef<DsndBuffer> DsndData::_Create(uint32_t placement, uint32_t flags, uint32_t priority, void* description)
{
    DRef<DsndBuffer> result;
    // The caller's description is copied so that the placement and control flags added here do not
    // pile up across CreateBuffer's fallback attempts. placement itself is OR-ed into the creation
    // flags.
    DSBUFFERDESC desc = *static_cast<DSBUFFERDESC*>(description);
    desc.dwFlags |= placement | DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLFREQUENCY | DSBCAPS_GLOBALFOCUS |
                    DSBCAPS_GETCURRENTPOSITION2;
    IDirectSoundBuffer* sound = nullptr;
    if (FAILED(m_manager->GetDevice()->CreateSoundBuffer(&desc, &sound, nullptr)))
        return result;
    result.Create(1);
    if (!result->Init(this, sound, flags, priority)) {
        sound->Release();
        result.Reset();
        return result;
    }
    result->SetNode(GetList(placement).Add(DRef<DsndBuffer>(result.Get())), placement);

    void* first = nullptr;
    void* second = nullptr;
    DWORD firstBytes = 0, secondBytes = 0;
    // DSBLOCK_ENTIREBUFFER locks the whole buffer whatever offset and size are passed; the sound
    // is decoded from its start into the first region.
    if (FAILED(sound->Lock(0, 0, &first, &firstBytes, &second, &secondBytes, DSBLOCK_ENTIREBUFFER)))
        return result;  // handed out unfilled
    m_wave.Rewind();
    m_wave.BeginDecode();
    int32_t got = m_wave.Read(first, int32_t(firstBytes));
    m_wave.EndDecode();
    // What the source could not give (a short or failed read) is silence,
    // never whatever the buffer's memory held before.
    uint32_t filled = got > 0 ? uint32_t(got) : 0;
    unsigned char silence = m_wave.GetFormat().wBitsPerSample == 8 ? 0x80 : 0;
    std::memset(static_cast<unsigned char*>(first) + filled, silence, firstBytes - filled);
    if (second)
        std::memset(second, silence, secondBytes);
    sound->Unlock(first, firstBytes, second, secondBytes);
    return result;
}

// --- manager ---------------------------------------------------------------------

namespace {

// Asked for in UTF-16 and logged in Shift-JIS, the debug output's text: a
// device named in Japanese reads right whatever the system's code page.
BOOL CALLBACK ReportDefaultDevice(LPGUID guid, LPCWSTR description, LPCWSTR module, LPVOID context)
{
    // The enumeration is started with a null context, so only the entry with a null GUID, the
    // default device, matches. Returning FALSE stops the enumeration once that device is reported.
    if (guid != context)
        return TRUE;
    g_debug.Print("[Dsnd] device \"");
    if (description)
        g_debug.Print(DstrFromWide(description).c_str());
    g_debug.Print("\" driver \"");
    if (module)
        g_debug.Print(DstrFromWide(module).c_str());
    g_debug.Print("\"\n");
    return FALSE;
}

}  // namespace

DsndManager::~DsndManager()
{
    // Release does nothing without a device, so the lists are cleared here as well.
    Release();
    m_data.Clear();
    m_streams.Clear();
}

bool DsndManager::Create(HWND window)
{
    if (m_device)
        return false;
    // Each step runs only if the previous one succeeded. The priority cooperative level is what
    // lets the primary buffer's format be set.
    bool ok = SUCCEEDED(DirectSoundCreate(nullptr, &m_device, nullptr));
    if (ok) {
        DirectSoundEnumerateW(ReportDefaultDevice, nullptr);
        ok = SUCCEEDED(m_device->SetCooperativeLevel(window, DSSCL_PRIORITY));
    }
    if (ok && !m_primary) {
        DSBUFFERDESC description = {};
        description.dwSize = sizeof description;
        description.dwFlags = DSBCAPS_PRIMARYBUFFER;
        ok = SUCCEEDED(m_device->CreateSoundBuffer(&description, &m_primary, nullptr));
    }
    if (ok) {
        // 22050 Hz stereo 16-bit: a frame is 2 channels × 2 bytes = 4 bytes, and 22050 × 4 = 88200
        // bytes per second.
        WAVEFORMATEX format = {};
        format.wFormatTag = WAVE_FORMAT_PCM;
        format.nChannels = 2;
        format.nSamplesPerSec = 22050;
        format.nAvgBytesPerSec = 88200;
        format.nBlockAlign = 4;
        format.wBitsPerSample = 16;
        ok = SUCCEEDED(m_primary->SetFormat(&format));
    }
    if (!ok) {
        // Undoes whatever part succeeded. When DirectSoundCreate itself failed there is no device,
        // and Release returns at once.
        Release();
        return false;
    }
    m_flags = kCreated;
    g_debug.Print("[Dsnd] Create mode");
    g_debug.Print("\n");
    return true;
}

bool DsndManager::Release()
{
    if (!m_device)
        return false;
    // Closing a stream normally removes it from m_streams, and the reference taken first keeps it
    // alive through Close. If it is still first afterwards it is removed here, so the loop always
    // shrinks.
    while (m_streams.GetCount() != 0) {
        DRef<DsndStream> stream = m_streams.Get(m_streams.GetFirst());
        stream->Close();
        if (m_streams.GetCount() != 0 && m_streams.Get(m_streams.GetFirst()).Get() == stream.Get())
            m_streams.Remove(m_streams.GetFirst());  // a stream that was no longer bound
    }
    m_streams.RemoveAll();
    while (m_data.GetCount() != 0) {
        DRef<DsndData> data = m_data.Get(m_data.GetFirst());  // alive until its unload is over
        data->Unload();
        // Same guard as for streams: data still first after Unload is dropped here.
        if (m_data.GetCount() != 0 && m_data.Get(m_data.GetFirst()).Get() == data.Get())
            m_data.Remove(m_data.GetFirst());  // data that was no longer loaded
    }
    m_data.RemoveAll();
    // The listener and primary buffer are released before the device that made them.
    if (m_listener)
        m_listener->Release();
    m_listener = nullptr;
    if (m_primary)
        m_primary->Release();
    m_primary = nullptr;
    m_device->Release();
    m_device = nullptr;
    m_flags &= ~(kCreated | kCaps3d | kCapsVoice);
    return true;
}

DRef<DsndData> DsndManager::FindData(const char* name)
{
    // Names compare without regard to case. The first match is returned, or an empty reference
    // when none matches.
    for (auto at = m_data.GetFirst(); at.Get() != m_data.GetEnd().Get(); at = m_data.Next(at)) {
        DRef<DsndData> data = m_data.Get(at);
        if (DstrCompareNoCase(data->GetName(), name) == 0)
            return data;
    }
    return DRef<DsndData>();
}

void DsndManager::RemoveData(DsndData* data)
{
    // Only the first entry holding this exact object is removed; data not in the list is ignored.
    for (auto at = m_data.GetFirst(); at.Get() != m_data.GetEnd().Get(); at = m_data.Next(at)) {
        if (m_data.Get(at).Get() == data) {
            m_data.Remove(at);
            return;
        }
    }
}

DRef<DsndBuffer> DsndManager::LoadBuffer(const char* name, DFile& file, uint32_t flags, uint32_t priority)
{
    if (!m_device)
        return DRef<DsndBuffer>();
    // A name already loaded reuses its data, and the file is not read.
    DRef<DsndData> data = FindData(name);
    if (data.IsEmpty()) {
        // The data is listed only after it loads, so a failed load leaves nothing in m_data.
        data.Create(1);
        if (!data->Load(name, file, this))
            return DRef<DsndBuffer>();
        m_data.Add(data);
    }
    DRef<DsndBuffer> buffer = data->CreateBuffer(_Reduce(flags), priority);
    // A sound stays listed only while one of its buffers lives: listed
    // without one, its name would answer every later load with nothing and
    // the file would never be read again.
    if (buffer.IsEmpty() && !data->HasBuffers())
        data->Unload();
    return buffer;
}

DRef<DsndBuffer> DsndManager::CreateBuffer(const char* name, uint32_t flags, uint32_t priority)
{
    if (!m_device)
        return DRef<DsndBuffer>();
    // Only names already loaded can be created this way; no file is read.
    DRef<DsndData> data = FindData(name);
    if (data.IsEmpty())
        return DRef<DsndBuffer>();
    return data->CreateBuffer(_Reduce(flags), priority);
}

DRef<DsndStream> DsndManager::CreateStream(const DRef<DsndList>& list)
{
    DRef<DsndStream> stream;
    if (!m_device)
        return stream;
    stream.Create(1);
    // A stream that cannot bind is dropped and an empty reference returned. On success its list
    // entry is stored in the stream so RemoveStream can unlink it.
    if (!stream->Bind(list, this)) {
        stream.Reset();
        return stream;
    }
    stream->SetManagerEntry(m_streams.Add(DRef<DsndStream>(stream.Get())));  // the list does not count
    return stream;
}

DRef<DsndStream> DsndManager::OpenStream(DFile& file)
{
    DRef<DsndList> list;
    list.Create(1);
    list->Add(file, 0);  // a file that is no sound leaves the list empty and binding fails
    return CreateStream(list);
}

void DsndManager::RemoveStream(DsndStream* stream)
{
    // An empty entry means the stream was never listed or was already removed, so a second call
    // does nothing.
    DList<DsndStream>::Iterator& entry = stream->GetManagerEntry();
    if (entry.IsEmpty())
        return;
    m_streams.Remove(entry);
    entry.Reset();
}

}  // namespace zolt
