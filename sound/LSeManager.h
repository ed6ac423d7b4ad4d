#pragma once
// Sound-effect manager: groups of numbered rows read from "prp" files, each row
// a wave with a few voices (duplicate buffers) that may sound at once. Main
// thread only. Voices that follow a moving point read the caller's record in
// every Update, so the caller keeps it alive until the voice stops or the
// caller releases its key.
#include <cstdint>

#include "base/DList.h"
#include "base/DRef.h"
#include "sound/Dsnd.h"

// A point or a velocity of the sound layer; laid out as the 3D library's LVec3.
struct LSeVec3 {
    float x, y, z;
};

// The caller's motion record: position, three floats the manager does not
// read, then the velocity per frame.
struct LSeMotionSource {
    LSeVec3 position;
    float reserved[3];
    LSeVec3 velocity;
};

// Test seam: the words and key=value pairs taken from group files since the
// program started. A group's file is read in one pass: each of its tokens is
// taken at most twice (once more for a row's own line), whatever the number
// of rows.
namespace lseseam {
uint64_t TokensRead();
}

class LSeManager {
public:
    enum : uint32_t { kRow3d = 1, kRowVoice = 2, kRowSlave = 4, kRowStop = 8 };

    struct _SEINFO;
    struct _GROUPINFO {
        uint32_t pack = 0;
        char name[264] = {};
        uint32_t references = 0;
        uint32_t type = 0;
        uint32_t rowCount = 0;
        zolt::DRef<_SEINFO> rows;
        zolt::DList<_GROUPINFO>::Iterator position;
    };
    struct _VOICEINFO {
        uint32_t flags = 0;  // bit 0: playing
        _SEINFO* row = nullptr;
        zolt::DRef<zolt::DsndBuffer> buffer;
        uint32_t age = 0;
        const LSeMotionSource* source = nullptr;
        LSeVec3 position = {0, 0, 0};
        LSeVec3 velocity = {0, 0, 0};
        _VOICEINFO* previousPlaying = nullptr;
        _VOICEINFO* nextPlaying = nullptr;
        int32_t keyIndex = -1;
        _VOICEINFO* previousOfKey = nullptr;
        _VOICEINFO* nextOfKey = nullptr;
    };
    struct _SEINFO {
        _GROUPINFO* group = nullptr;
        uint32_t flags = 0;
        int32_t priority = -1;
        uint32_t voiceCount = 0;
        zolt::DRef<_VOICEINFO> voices;
    };
    struct _KEYINFO {
        const void* key;
        _VOICEINFO* first;
    };

    // `sound` is not owned and outlives the manager. The pack is the one the
    // game registers as its default at start; the velocity scale is the
    // renderer's frame rate, turning per-frame velocities into per-second ones.
    LSeManager(zolt::DsndManager* sound, uint32_t pack, float velocityScale = 60.0f);
    ~LSeManager();
    LSeManager(const LSeManager&) = delete;
    LSeManager& operator=(const LSeManager&) = delete;

    void SetTypeCount(uint32_t count);
    void configureTypeSetting(uint32_t type, float volume);
    _GROUPINFO* LoadGroup(const char* name, uint32_t type);
    void UnloadGroup(_GROUPINFO* group);
    void UnloadGroups(uint32_t count, const zolt::DRef<_GROUPINFO*>& groups);
    void Play(_GROUPINFO* group, uint32_t row, const void* key, const LSeMotionSource* source);
    void StopVoice(_VOICEINFO* voice);
    void Update();
    void ReleaseKey(const void* key);
    void Release();

    _VOICEINFO* GetPlaying() const { return m_playing; }
    uint32_t GetKeyCount() const { return m_keyCount; }
    uint32_t GetTypeCount() const { return m_typeCount; }
    float GetTypeVolume(uint32_t type) const { return type < m_typeCount ? m_typeVolumes[type] : 0.0f; }
    uint32_t GetGroupCount() const { return m_groups.GetCount(); }

private:
    void _StopVoice(_VOICEINFO* voice, bool giveBack);
    void _LoadRows(_GROUPINFO* group, const char* text);
    void _LoadSound(_GROUPINFO* group, _SEINFO& row, const char* name);
    void _AddToKey(_VOICEINFO* voice, const void* key);

    zolt::DRef<zolt::DsndManager> m_sound;  // does not count
    uint32_t m_pack = 0;
    uint32_t m_typeCount = 0;
    zolt::DRef<float> m_typeVolumes;
    float m_velocityScale = 60.0f;
    zolt::DList<_GROUPINFO> m_groups;
    _VOICEINFO* m_playing = nullptr;
    uint32_t m_keyCount = 0;
    zolt::DBuffer<_KEYINFO, 128> m_keys;
};
