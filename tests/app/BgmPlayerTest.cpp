/*
 * Exercises BgmPlayer, which builds music from an intro and a loop into a play list, keeps three
 * sound slots, sets volume by category, can mute the music and stops everything it plays. SetUp
 * mounts an archive of six short Ogg Vorbis tones under "start/", registers an LFmZurvo override
 * and a pack, and creates the sound manager on the desktop window. It also replaces the stream
 * thread hooks, so streams react only to commands and keep running until they are stopped.
 * TearDown releases the player before the sound manager, then restores the hooks and box function
 * and restarts the file layer, so no mount or pack outlives a test. Each test builds its player
 * through make(), which hands over the shared volumes_ array and pack_.
 */
#include "app/BgmPlayer.h"

#include <memory>
#include <string>
#include <vector>

#include <windows.h>
#include <mmsystem.h>
#include <dsound.h>

#include "app/LFmZurvo.h"
#include "base/LExceptGame.h"
#include "base/l3dMessage.h"
#include "base/lfm.h"
#include "tests/support/VrchArchive.h"
#include "platform/zurArchive.h"
#include "platform/zurFile.h"
#include "platform/zurReport.h"
#include "ScriptTestUtil.h"
#include "tests/support/ToneWriter.h"

namespace qvtest {
namespace {

using zolt::DRef;
using zolt::DsndStream;

// Stream threads that serve commands only: no refill ever comes, so a stream
// plays until it is stopped, however long the test takes.
DWORD commandsOnly(HANDLE, HANDLE command, DWORD timeoutMs)
{
    // The return value follows the WaitForMultipleObjects convention: index 1 is the command
    // handle. The first handle is never waited on, so a refill is never signalled.
    return WaitForSingleObject(command, timeoutMs) == WAIT_OBJECT_0 ? WAIT_OBJECT_0 + 1 : WAIT_TIMEOUT;
}

bool running(const DRef<DsndStream>& stream)
{
    // An empty reference counts as not running, so a released slot or released music can be
    // checked without dereferencing null.
    return !stream.IsEmpty() && (stream->GetFlags() & DsndStream::kRunning);
}

LONG volumeOf(const DRef<DsndStream>& stream)
{
    // Starts at 1, which lies above every DirectSound volume (DSBVOLUME_MIN up to DSBVOLUME_MAX,
    // which is 0). A GetVolume that writes nothing therefore shows as a mismatch instead of a
    // plausible value.
    LONG volume = 1;
    stream->GetBuffer()->GetVolume(&volume);
    return volume;
}

Bytes tone(float frequency)
{
    Tone t;
    // The length hardly matters, because commandsOnly never lets a stream run out.
    t.samples = 2205;
    t.frequency[0] = frequency;
    // Each file gets its own frequency, so the six archive entries differ in content.
    return OggVorbisTone(t);
}

// Music from an archive under "start/", as the first engine's folder names
// it, on the null sound device.
class BgmPlayerTest : public ScriptTest {
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        // The previous function is kept in previousBox_ so that TearDown can put it back.
        previousBox_ = l3dSetBoxFunction(l3dBoxToLog);
        // Only the wait entry is set; the two null entries are left to the hook code.
        previousHooks_ = zolt::seam::SetStreamThreadHooks({nullptr, commandsOnly, nullptr});
        std::wstring archive = scratch_.write(L"bgm.dat", vrchArchive({
                                                              {L"start/intro.ogg", tone(440.0f)},
                                                              {L"start/loop.ogg", tone(550.0f)},
                                                              {L"start/se1.ogg", tone(660.0f)},
                                                              {L"start/se2.ogg", tone(770.0f)},
                                                              {L"start/se3.ogg", tone(880.0f)},
                                                              {L"start/se4.ogg", tone(990.0f)},
                                                          }));
        // An ASSERT in SetUp ends the test before the body runs, so no test works against an
        // unmounted archive.
        ASSERT_EQ(zurArchiveMount(archive.c_str()), ZUR_OK);
        DRef<LFmZurvo> override;
        override.Create(1);
        // The override is registered before the pack, and pack_ is the handle the player is later
        // given.
        lfmRegistOverride(DRef<LFmOverride>(override));
        pack_ = lfmRegistPack("");
        ASSERT_TRUE(sound_.Create(GetDesktopWindow()));
    }
    void TearDown() override
    {
        // The player holds streams of sound_, so it has to go before sound_ is released.
        player_.reset();
        sound_.Release();
        lfmReleasePacks();
        zolt::seam::SetStreamThreadHooks(previousHooks_);
        l3dSetBoxFunction(previousBox_);
        // Exit and init unmount the test archive, so the next test starts with no mounts.
        zurFileExit();
        zurFileInit();
        ScriptTest::TearDown();
    }

    BgmPlayer& make(bool mute = false)
    {
        // Resetting player_ destroys any earlier player first. The player gets volumes_ itself,
        // not a copy of the values, so later writes to the array still reach it.
        player_.reset(new BgmPlayer(&sound_, volumes_, pack_, mute));
        return *player_;
    }
    // The slots' streams, oldest first.
    std::vector<DsndStream*> slots() const
    {
        // Empty slots come out as null pointers, which lets tests compare whole vectors.
        std::vector<DsndStream*> out;
        for (uint32_t n = 0; n < BgmPlayer::kSlots; ++n)
            out.push_back(player_->slot(n).Get());
        return out;
    }

    zolt::DsndManager sound_;
    // One volume per category, from 0 to 1. Category 2 starts silent; the volume test also
    // silences category 0, which the music uses.
    float volumes_[3] = {1.0f, 1.0f, 0.0f};
    uint32_t pack_ = 0;
    std::unique_ptr<BgmPlayer> player_;
    ScratchDir scratch_{L"app-bgm"};

private:
    L3dBoxFunction previousBox_ = nullptr;
    zolt::seam::StreamThreadHooks previousHooks_ = {};
};

TEST_F(BgmPlayerTest, IntroAndLoopMakeThePlayList)
{
    struct Case {
        const char* name;
        const wchar_t* folder;
        const wchar_t* intro;
        const wchar_t* loop;
        bool loopFlag;
        uint32_t entries;     // 0: nothing plays
        int32_t firstRepeat;  // of the first entry
    };
    // A loop played with the flag set gets repeat -1, and an entry that plays once gets 0. A name
    // with no file behind it drops out of the list. When both entries drop out, as with a folder
    // holding nothing, there is no music at all. A path relative to the folder can step out of it
    // with "..".
    const Case cases[] = {
        {"missing intro, looping loop", L"start/", L"nothing", L"loop", true, 1, -1},
        {"no intro named", L"start/", L"", L"loop", true, 1, -1},
        {"loop played once", L"start/", nullptr, L"loop", false, 1, 0},
        {"intro alone plays once", L"start/", L"intro", L"nothing", true, 1, 0},
        {"intro then loop", L"start/", L"intro", L"loop", true, 2, 0},
        {"both missing", L"start/", L"nothing", L"none", true, 0, 0},
        {"another folder", L"other/", L"intro", L"loop", true, 0, 0},
        {"a step out of another folder", L"other/", L"../start/intro", nullptr, true, 1, 0},
    };
    BgmPlayer& player = make();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from running music, so every case checks that play() stops the old
        // stream before looking for the new files.
        player.play(L"start/", L"intro", L"loop", true);  // something to stop
        DRef<DsndStream> old = player.music();
        ASSERT_TRUE(running(old));

        player.play(c.folder, c.intro, c.loop, c.loopFlag);
        EXPECT_FALSE(running(old)) << "the old music stops first";
        if (c.entries == 0) {
            EXPECT_TRUE(player.music().IsEmpty());
            continue;
        }
        ASSERT_FALSE(player.playList().IsEmpty());
        EXPECT_EQ(player.playList()->GetCount(), c.entries);
        EXPECT_EQ(player.playList()->GetFirst()->repeat, c.firstRepeat);
        EXPECT_TRUE(running(player.music()));
    }
    // Missing files are not treated as errors; nothing is reported in any case.
    EXPECT_TRUE(reports.empty());
}

TEST_F(BgmPlayerTest, MusicAndSoundsPlayAtTheirCategoryVolumes)
{
    BgmPlayer& player = make();
    // This is written after make(), yet the music still comes out silent, which shows the volume
    // is read when play() starts.
    volumes_[0] = 0.0f;  // read at the start, not at creation
    player.play(L"start/", nullptr, L"loop", true);
    ASSERT_TRUE(running(player.music()));
    // A volume of 0 maps to DSBVOLUME_MIN and a volume of 1 to DSBVOLUME_MAX.
    EXPECT_EQ(volumeOf(player.music()), DSBVOLUME_MIN);
    player.playSound(1, L"start/", L"se1");
    player.playSound(2, L"start/", L"se2");
    ASSERT_TRUE(running(player.slot(0)));
    ASSERT_TRUE(running(player.slot(1)));
    EXPECT_EQ(volumeOf(player.slot(0)), DSBVOLUME_MAX);
    EXPECT_EQ(volumeOf(player.slot(1)), DSBVOLUME_MIN);
}

TEST_F(BgmPlayerTest, MuteSilencesTheMusicButNotTheSounds)
{
    // Muted music never opens a stream, but the play list is built all the same; sounds are
    // unaffected.
    BgmPlayer& player = make(true);
    EXPECT_TRUE(player.muted());
    player.play(L"start/", L"intro", L"loop", true);
    EXPECT_TRUE(player.music().IsEmpty());
    EXPECT_EQ(player.playList()->GetCount(), 2u);  // the list is still built
    EXPECT_EQ(sound_.GetStreamCount(), 0u);
    player.playSound(0, L"start/", L"se1");
    EXPECT_TRUE(running(player.slot(0)));
    EXPECT_EQ(sound_.GetStreamCount(), 1u);
}

TEST_F(BgmPlayerTest, AFourthSoundDropsTheOldest)
{
    BgmPlayer& player = make();
    // Three sounds fill all three slots in the order they were played.
    player.playSound(1, L"start/", L"se1");
    player.playSound(1, L"start/", L"se2");
    player.playSound(1, L"start/", L"se3");
    std::vector<DsndStream*> three = slots();
    for (DsndStream* s : three)
        ASSERT_NE(s, nullptr);
    EXPECT_EQ(sound_.GetStreamCount(), 3u);

    player.playSound(1, L"start/", L"se4");
    std::vector<DsndStream*> now = slots();
    // The slots shift down by one: the oldest is closed, and the newest goes last.
    EXPECT_EQ(now[0], three[1]);
    EXPECT_EQ(now[1], three[2]);
    EXPECT_NE(now[2], nullptr);
    EXPECT_TRUE(running(player.slot(2)));
    EXPECT_EQ(sound_.GetStreamCount(), 3u);  // the oldest was closed

    // The oldest goes before the file is looked for.
    player.playSound(1, L"start/", L"missing");
    std::vector<DsndStream*> after = slots();
    EXPECT_EQ(after[0], now[1]);
    EXPECT_EQ(after[1], now[2]);
    EXPECT_EQ(after[2], nullptr);
    EXPECT_EQ(sound_.GetStreamCount(), 2u);
    EXPECT_TRUE(reports.empty());
}

TEST_F(BgmPlayerTest, FinishedSoundsGiveTheirSlotsUp)
{
    BgmPlayer& player = make();
    player.playSound(1, L"start/", L"se1");
    player.playSound(1, L"start/", L"se2");
    player.playSound(1, L"start/", L"se3");
    std::vector<DsndStream*> three = slots();
    // A stopped stream stands for one that has played out. Its slot is given up before the new
    // sound is placed, so the survivors close ranks instead of the oldest being dropped.
    player.slot(0)->Stop();  // played out
    player.slot(1)->Stop();
    player.playSound(1, L"start/", L"se4");
    std::vector<DsndStream*> now = slots();
    EXPECT_EQ(now[0], three[2]);
    EXPECT_NE(now[1], nullptr);
    EXPECT_NE(now[1], three[2]);
    EXPECT_EQ(now[2], nullptr);
    EXPECT_EQ(sound_.GetStreamCount(), 2u);
}

TEST_F(BgmPlayerTest, StopReleasesTheMusicAndEverySlot)
{
    BgmPlayer& player = make();
    player.play(L"start/", L"intro", L"loop", true);
    DRef<DsndStream> music = player.music();
    player.playSound(0, L"start/", L"se1");
    player.playSound(0, L"start/", L"se2");
    EXPECT_EQ(sound_.GetStreamCount(), 3u);
    player.stop();
    EXPECT_FALSE(running(music));
    EXPECT_TRUE(player.music().IsEmpty());
    EXPECT_EQ(slots(), std::vector<DsndStream*>(3, nullptr));
    // The test's own reference keeps the music stream counted until it is dropped here.
    music.Reset();
    EXPECT_EQ(sound_.GetStreamCount(), 0u);

    // Destruction stops whatever plays.
    player.play(L"start/", nullptr, L"loop", true);
    player.playSound(0, L"start/", L"se1");
    // The destructor stops both the music and the sound, leaving no stream behind.
    player_.reset();
    EXPECT_EQ(sound_.GetStreamCount(), 0u);
}

TEST_F(BgmPlayerTest, VolumeCategoryOutsideTheThreeIsRefused)
{
    BgmPlayer& player = make();
    player.playSound(0, L"start/", L"se1");
    player.playSound(0, L"start/", L"se2");
    player.playSound(0, L"start/", L"se3");
    std::vector<DsndStream*> three = slots();
    // Both values lie outside categories 0 to 2. The check comes before any slot is touched.
    for (int32_t category : {3, -1}) {
        SCOPED_TRACE(category);
        EXPECT_GAME_ERROR(player.playSound(category, L"start/", L"se4"),
                          L"[] Script Error: volume category out of range(" + std::to_wstring(category) + L")");
        // Refused before anything moved: the oldest still plays.
        EXPECT_EQ(slots(), three);
        EXPECT_EQ(sound_.GetStreamCount(), 3u);
    }
}

}  // namespace
}  // namespace qvtest
