#include "app/BgmPlayer.h"

#include <cstdlib>

#include "app/LFmZurvo.h"
#include "base/lfm.h"
#include "platform/zurFile.h"
#include "platform/zurReport.h"

namespace {

constexpr uint32_t kPathCapacity = 128;

bool isEmpty(const wchar_t* text)
{
    return !text || !*text;
}

// The thread of a stream runs from Play until the list has played out or the
// stream was stopped.
bool isPlaying(const zolt::DRef<zolt::DsndStream>& stream)
{
    return !stream.IsEmpty() && (stream->GetFlags() & zolt::DsndStream::kRunning);
}

}  // namespace

BgmPlayer::BgmPlayer(zolt::DsndManager* sound, const float* volumes, uint32_t pack, bool mute)
    : sound_(sound), volumes_(volumes), pack_(pack), mute_(mute)
{
    list_.Create(1);
}

BgmPlayer::~BgmPlayer()
{
    if (sound_) {
        stop();
        sound_ = nullptr;
    }
}

bool BgmPlayer::open(zolt::DFile& file, const wchar_t* folder, const wchar_t* name) const
{
    wchar_t joined[kPathCapacity];
    wchar_t path[kPathCapacity];
    char packName[kPathCapacity];
    zurPathJoin(kPathCapacity, joined, nullptr, name, L"ogg");
    zurPathMakeAbsolute(path, folder, kPathCapacity, joined);
    // A name that does not convert or fit names no file.
    if (!packPathToBytes(packName, kPathCapacity, path))
        return false;
    if (!lfmIsPackDataExist(pack_, packName))
        return false;
    lfmOpenPackData(pack_, file, packName);
    return true;
}

void BgmPlayer::play(const wchar_t* folder, const wchar_t* intro, const wchar_t* loop, bool loopFlag)
{
    if (!music_.IsEmpty())
        music_->Stop();
    music_.Reset();
    list_.Create(1);

    // A file the list refuses (not a sound, another format) still counts as
    // found: the loop alone then plays nothing after it.
    bool introFound = false;
    if (!isEmpty(intro)) {
        zolt::DFile file;
        if (open(file, folder, intro)) {
            list_->Add(file, 0);
            introFound = true;
        }
    }
    bool loopFound = false;
    if (!isEmpty(loop)) {
        zolt::DFile file;
        if (open(file, folder, loop)) {
            list_->Add(file, loopFlag ? -1 : 0);
            loopFound = true;
        }
    }
    if (!introFound && !loopFound)
        return;
    if (mute_)
        return;
    music_ = sound_->CreateStream(list_);
    if (!music_.IsEmpty())
        music_->Play(volumes_[0]);
}

void BgmPlayer::playSound(int32_t category, const wchar_t* folder, const wchar_t* name)
{
    if (category < 0 || category >= kVolumeCategories) {
        zurReport(ZUR_REPORT_ERROR, L"[%ls] Script Error: volume category out of range(%d)", L"", category);
        return;
    }
    // Finished streams give their slots up; the later ones move down.
    for (uint32_t n = 0; n < kSlots && !slots_[n].IsEmpty();) {
        if (isPlaying(slots_[n])) {
            ++n;
            continue;
        }
        for (uint32_t m = n; m + 1 < kSlots; ++m)
            slots_[m] = slots_[m + 1];
        slots_[kSlots - 1].Reset();
    }
    uint32_t free = 0;
    while (free < kSlots && !slots_[free].IsEmpty())
        ++free;
    // All busy: the oldest loses its last reference, which stops and closes it.
    if (free == kSlots) {
        for (uint32_t m = 0; m + 1 < kSlots; ++m)
            slots_[m] = slots_[m + 1];
        slots_[kSlots - 1].Reset();
        free = kSlots - 1;
    }
    zolt::DFile file;
    if (!open(file, folder, name))
        return;
    slots_[free] = sound_->OpenStream(file);
    if (!slots_[free].IsEmpty())
        slots_[free]->Play(volumes_[category]);
}

void BgmPlayer::stopMusic()
{
    if (!music_.IsEmpty())
        music_->Stop();
    music_.Reset();
    list_.Reset();
}

void BgmPlayer::stop()
{
    stopMusic();
    for (zolt::DRef<zolt::DsndStream>& slot : slots_)
        slot.Reset();
}
