#pragma once
// DirectSound device manager, loaded sounds and their buffers. A sound is
// decoded once into its first buffer; every further buffer of the same name is
// a DirectSound duplicate sharing that memory. All of it runs on the main thread.
#include <cstdint>

#include "base/DFile.h"
#include "base/DList.h"
#include "base/DObject.h"
#include "base/DRef.h"
#include "sound/DsndStream.h"
#include "sound/DWave.h"

struct IDirectSound;
struct IDirectSoundBuffer;
struct IDirectSound3DBuffer;
struct IDirectSound3DListener;

namespace zolt {

// Linear volume (1.0 full) to attenuation in hundredths of a decibel, from
// -10000 to 0; with slope 0 each halving costs 500.
int32_t DsndVolumeToAttenuation(float volume, float slope);

class DsndData;
class DsndManager;

// Buffer flags: bit 0 asks for 3D, bit 1 for a voice buffer (played with
// priority and terminated by time and priority).
enum : uint32_t { kDsndFlag3d = 1, kDsndFlagVoice = 2 };

// Placements: which list of its sound holds a buffer.
enum : uint32_t { kDsndHardware = 4, kDsndSoftware = 8, kDsndDeferred = 0x40000 };

class DsndBuffer : public DObject {
public:
    DsndBuffer() = default;
    ~DsndBuffer() override;
    DsndBuffer(const DsndBuffer&) = delete;
    DsndBuffer& operator=(const DsndBuffer&) = delete;

    // Takes over `buffer` as voice 0. On failure the caller keeps `buffer`.
    bool Init(DsndData* data, IDirectSoundBuffer* buffer, uint32_t flags, uint32_t priority);
    bool Release();  // false when not initialised
    void Play(float volume);
    bool IsPlaying();
    void SetPosition(float x, float y, float z);  // deferred until the listener commits
    void SetVelocity(float x, float y, float z);

    void SetNode(const DList<DsndBuffer>::Iterator& node, uint32_t placement);
    IDirectSoundBuffer* GetVoice(uint32_t i) const { return i < m_voiceCount ? m_voices[i] : nullptr; }
    uint32_t GetVoiceCount() const { return m_voiceCount; }
    uint32_t GetPlacement() const { return m_placement; }

private:
    DsndData* m_data = nullptr;
    uint32_t m_voiceCount = 0;
    DRef<IDirectSoundBuffer*> m_voices;
    DRef<IDirectSound3DBuffer*> m_voices3d;
    uint32_t m_flags = 0;
    uint32_t m_priority = 0;
    DList<DsndBuffer>::Iterator m_node;
    uint32_t m_placement = 0;
};

class DsndData : public DObject {
public:
    DsndData() = default;
    ~DsndData() override;
    DsndData(const DsndData&) = delete;
    DsndData& operator=(const DsndData&) = delete;

    bool Load(const char* name, DFile& file, DsndManager* manager);  // false when loaded or no sound
    bool Unload();                                                   // false when not loaded
    DRef<DsndBuffer> CreateBuffer(uint32_t flags, uint32_t priority);  // empty on failure

    const char* GetName() const { return m_name; }
    DsndManager* GetManager() const { return m_manager; }
    DList<DsndBuffer>& GetList(uint32_t placement);
    bool HasBuffers() const;

private:
    DRef<DsndBuffer> _Duplicate(uint32_t placement, uint32_t flags, uint32_t priority);
    DRef<DsndBuffer> _Create(uint32_t placement, uint32_t flags, uint32_t priority, void* description);

    DsndManager* m_manager = nullptr;
    char m_name[DFile::kNameMax + 1] = {};
    DWave m_wave;
    DList<DsndBuffer> m_hardware;
    DList<DsndBuffer> m_software;
    DList<DsndBuffer> m_deferred;
};

class DsndManager : public DObject {
public:
    enum : uint32_t { kCaps3d = 1, kCapsVoice = 2, kCreated = 0x10000, kHold = 0x20000 };

    DsndManager() = default;
    ~DsndManager() override;
    DsndManager(const DsndManager&) = delete;
    DsndManager& operator=(const DsndManager&) = delete;

    bool Create(HWND window);  // false when created already or on any failure
    bool Release();            // false when not created
    DRef<DsndData> FindData(const char* name);
    void RemoveData(DsndData* data);
    // Loads the sound unless data of that name exists (then the file is not read).
    DRef<DsndBuffer> LoadBuffer(const char* name, DFile& file, uint32_t flags, uint32_t priority);
    DRef<DsndBuffer> CreateBuffer(const char* name, uint32_t flags, uint32_t priority);

    // Streams are owned by their callers; the manager lists them without
    // counting so that Release can close them.
    DRef<DsndStream> CreateStream(const DRef<DsndList>& list);  // empty without a device or on failure
    DRef<DsndStream> OpenStream(DFile& file);                    // a list of the one file, played once
    void RemoveStream(DsndStream* stream);
    uint32_t GetStreamCount() const { return m_streams.GetCount(); }

    IDirectSound* GetDevice() const { return m_device; }
    IDirectSound3DListener* GetListener() const { return m_listener; }
    uint32_t GetFlags() const { return m_flags; }

private:
    uint32_t _Reduce(uint32_t flags) const { return flags & m_flags & (kCaps3d | kCapsVoice); }

    uint32_t m_flags = 0;
    IDirectSound* m_device = nullptr;
    IDirectSoundBuffer* m_primary = nullptr;
    IDirectSound3DListener* m_listener = nullptr;
    DList<DsndData> m_data;
    DList<DsndStream> m_streams;
};

}  // namespace zolt
