// Background music (an optional intro played once, then a loop part) and up
// to three one-shot streams in rotating slots, all Ogg Vorbis from the
// default pack. Names take the extension "ogg" and are resolved against the
// calling engine's folder. Main thread only; each stream has its own thread.
#pragma once

#include <cstdint>

#include "base/DRef.h"
#include "sound/Dsnd.h"

class BgmPlayer {
public:
    static constexpr uint32_t kSlots = 3;
    static constexpr int32_t kVolumeCategories = 3;

    // `volumes` are the owner's three category volumes (0 the music's), read
    // at every start. Mute silences the music only, never the one-shots.
    BgmPlayer(zolt::DsndManager* sound, const float* volumes, uint32_t pack, bool mute);
    ~BgmPlayer();
    BgmPlayer(const BgmPlayer&) = delete;
    BgmPlayer& operator=(const BgmPlayer&) = delete;

    // Stops the current music and starts the new one; missing files are
    // skipped silently, and nothing plays when both are missing.
    void play(const wchar_t* folder, const wchar_t* intro, const wchar_t* loop, bool loopFlag);
    // Plays the file once in the first free slot; with all three busy the
    // oldest goes first, even when the file turns out to be missing. A
    // category outside 0 to 2 is a script error and changes nothing.
    void playSound(int32_t category, const wchar_t* folder, const wchar_t* name);
    // Stops the music and every one-shot stream.
    void stop();
    // Stops the music and releases its stream and play list; the one-shot
    // streams play on.
    void stopMusic();

    // The current music's play list and stream (the fade and volume natives
    // act on the stream directly) and the one-shot slots, oldest first.
    const zolt::DRef<zolt::DsndList>& playList() const { return list_; }
    const zolt::DRef<zolt::DsndStream>& music() const { return music_; }
    const zolt::DRef<zolt::DsndStream>& slot(uint32_t n) const { return slots_[n]; }
    bool muted() const { return mute_; }

private:
    // Opens the resolved file of `name` when it exists in the pack.
    bool open(zolt::DFile& file, const wchar_t* folder, const wchar_t* name) const;

    zolt::DsndManager* sound_;  // null once the player is being destroyed
    const float* volumes_;
    uint32_t pack_;
    bool mute_;
    zolt::DRef<zolt::DsndList> list_;
    zolt::DRef<zolt::DsndStream> music_;
    zolt::DRef<zolt::DsndStream> slots_[kSlots];
};
