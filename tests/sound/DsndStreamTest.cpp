#include "sound/DsndStream.h"

#include <string>

#include <windows.h>
#include <mmsystem.h>
#include <dsound.h>

#include <gtest/gtest.h>

#include "sound/Dsnd.h"
#include "tests/sound/SoundTestUtil.h"

namespace {

using namespace testing_sound;
using zolt::DRef;
using zolt::DsndList;
using zolt::DsndManager;
using zolt::DsndStream;

// 8000 samples a second: one chunk of 8-bit mono is 8000 bytes, of 16-bit 16000.
Bytes Wave(const Bytes& data, uint16_t bits = 8)
{
    uint16_t align = bits / 8;
    return List("RIFF", "WAVE", {Chunk("fmt ", Format(1, 1, 8000, align, bits)), Chunk("data", data)});
}

bool AddTo(DsndList& list, const Bytes& bytes, int32_t repeat)
{
    zolt::DFile file;
    return OpenMemory(file, bytes, "list.wav") && list.Add(file, repeat);
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Waits up to `limit` ms for the condition; stream tests never wait unbounded.
template <class F>
bool WaitFor(F condition, DWORD limit)
{
    DWORD start = timeGetTime();
    while (!condition()) {
        if (timeGetTime() - start > limit)
            return false;
        Sleep(10);
    }
    return true;
}

LONG VolumeOf(DsndStream& stream)
{
    LONG volume = 1;
    stream.GetBuffer()->GetVolume(&volume);
    return volume;
}

TEST(DsndList, AddRefusesNoSoundAndAnotherFormat)
{
    DsndList list;
    EXPECT_FALSE(AddTo(list, Bytes(60, 'x'), 0));
    EXPECT_TRUE(AddTo(list, Wave(Ramp(100)), 0));
    EXPECT_FALSE(AddTo(list, Wave(Ramp(100), 16), 0)) << "16-bit after 8-bit";
    EXPECT_TRUE(AddTo(list, Wave(Ramp(50)), -1));
    EXPECT_EQ(list.GetCount(), 2u);
}

TEST(DsndList, NextRepeatsCountsDownAndMovesOn)
{
    DsndList list;
    ASSERT_TRUE(AddTo(list, Wave(Ramp(100)), 2));
    ASSERT_TRUE(AddTo(list, Wave(Ramp(200)), 0));
    EXPECT_FALSE(list.Next()) << "no current entry before Rewind";
    list.Rewind();
    auto size = [&] { return list.GetCurrent().IsEmpty() ? 0u : list.GetCurrent()->wave.GetPcmSize(); };
    EXPECT_EQ(size(), 100u);
    uint32_t expected[] = {100, 100, 200};  // two repeats, then the second entry
    for (uint32_t pcm : expected) {
        EXPECT_TRUE(list.Next());
        EXPECT_EQ(size(), pcm);
    }
    EXPECT_FALSE(list.Next());
    EXPECT_EQ(size(), 0u) << "exhausted";
    EXPECT_FALSE(list.Next());

    list.Rewind();  // repeat counts stay counted down
    EXPECT_TRUE(list.Next());
    EXPECT_EQ(size(), 200u);
}

class DsndStreamTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(manager.Create(GetDesktopWindow())); }

    DRef<DsndStream> Make(std::initializer_list<std::pair<Bytes, int32_t>> entries)
    {
        DRef<DsndList> list;
        list.Create(1);
        for (const auto& e : entries)
            EXPECT_TRUE(AddTo(*list, e.first, e.second));
        return manager.CreateStream(list);
    }

    // The buffer's first half: the first chunk, written before playing starts.
    Bytes FirstChunk(DsndStream& stream)
    {
        void* memory = nullptr;
        DWORD bytes = 0;
        if (FAILED(stream.GetBuffer()->Lock(0, stream.GetChunk(), &memory, &bytes, nullptr, nullptr, 0)))
            return Bytes();
        Bytes out(static_cast<unsigned char*>(memory), static_cast<unsigned char*>(memory) + bytes);
        stream.GetBuffer()->Unlock(memory, bytes, nullptr, 0);
        return out;
    }

    DsndManager manager;
};

TEST_F(DsndStreamTest, FirstChunkFollowsTheListAndPadsWithTheFormatsSilence)
{
    Bytes intro = Ramp(3000, 1), loop = Ramp(2000, 5), thrice = Ramp(1500, 3), shortSound = Ramp(1000, 2);
    struct Case {
        const char* what;
        std::vector<std::pair<Bytes, int32_t>> entries;
        uint16_t bits;
        Bytes expected;
        Bytes later;  // what the first half holds from the third chunk on
    } cases[] = {
        {"intro then endless loop", {{Wave(intro), 0}, {Wave(loop), -1}}, 8,
         Concat({intro, loop, loop, Bytes(loop.begin(), loop.begin() + 1000)}),
         Concat({Bytes(loop.begin() + 1000, loop.end()), loop, loop, loop, Bytes(loop.begin(), loop.begin() + 1000)})},
        {"repeat 2 plays three times, then 8-bit silence", {{Wave(thrice), 2}}, 8,
         Concat({thrice, thrice, thrice, Bytes(3500, 0x80)}), Bytes(8000, 0x80)},
        {"short 16-bit sound, then silence 0", {{Wave(shortSound, 16), 0}}, 16,
         Concat({shortSound, Bytes(15000, 0)}), Bytes(16000, 0)},
    };
    for (const Case& c : cases) {
        DRef<DsndList> list;
        list.Create(1);
        for (const auto& e : c.entries)
            ASSERT_TRUE(AddTo(*list, e.first, e.second)) << c.what;
        DRef<DsndStream> stream = manager.CreateStream(list);
        ASSERT_FALSE(stream.IsEmpty()) << c.what;
        EXPECT_EQ(stream->GetChunk(), 8000u * c.bits / 8) << c.what;
        stream->Play(1.0f);
        // The device may play faster than real time, and this thread may be
        // held up: by the time it looks, the first half may hold the third
        // chunk already, or be written just then (so look again).
        Bytes first;
        for (int attempt = 0; attempt < 50 && first != c.expected && first != c.later; ++attempt) {
            if (attempt)
                Sleep(1);
            first = FirstChunk(*stream);
        }
        if (first != c.later) {
            EXPECT_EQ(first, c.expected) << c.what;
        }
        stream->Stop();
        EXPECT_EQ(stream->GetFlags(), 0u) << c.what;
        DWORD status = 1;
        stream->GetBuffer()->GetStatus(&status);
        EXPECT_EQ(status & DSBSTATUS_PLAYING, 0u) << c.what;
    }
}

TEST_F(DsndStreamTest, ListPlaysOutAndTheStreamTurnsIdle)
{
    DRef<DsndStream> stream = Make({{Wave(Ramp(500)), 0}});
    ASSERT_FALSE(stream.IsEmpty());
    stream->Play(1.0f);
    // About three seconds of play; the generous limit is for a slow machine.
    ASSERT_TRUE(WaitFor([&] { return stream->GetFlags() == 0; }, 30000)) << "played out";
    DWORD status = 1;
    stream->GetBuffer()->GetStatus(&status);
    EXPECT_EQ(status & DSBSTATUS_PLAYING, 0u);

    stream->Stop();  // idle: nothing to do
    stream->SetVolume(0.5f);
    stream->FadeOut(10);
    EXPECT_EQ(VolumeOf(*stream), 0) << "an idle stream takes no commands";

    // A new thread sets the volume of its Play before Play returns; the short
    // list may have played out again by the time this thread looks.
    stream->Play(0.5f);
    EXPECT_EQ(VolumeOf(*stream), -500) << "plays again";
    stream->Stop();
    EXPECT_EQ(stream->GetFlags(), 0u);
}

TEST_F(DsndStreamTest, VolumeAndFadeCommands)
{
    DRef<DsndStream> stream = Make({{Wave(Ramp(4000)), -1}});
    ASSERT_FALSE(stream.IsEmpty());
    stream->Play(1.0f);
    EXPECT_EQ(VolumeOf(*stream), 0);
    stream->Play(0.25f);
    EXPECT_EQ(VolumeOf(*stream), 0) << "a running stream ignores Play";
    stream->SetVolume(0.5f);
    EXPECT_EQ(VolumeOf(*stream), -500);

    // A long fade runs; a second fade is ignored; a volume command ends the fade.
    stream->FadeOut(100000);
    EXPECT_TRUE(stream->GetFlags() & DsndStream::kFading);
    stream->FadeOut(0);
    Sleep(120);
    EXPECT_TRUE(stream->GetFlags() & DsndStream::kFading);
    EXPECT_GT(VolumeOf(*stream), -100) << "still near full after a few steps";
    stream->SetVolume(0.25f);
    EXPECT_EQ(stream->GetFlags() & DsndStream::kFading, 0u);
    EXPECT_EQ(VolumeOf(*stream), -1000);
    Sleep(120);
    EXPECT_EQ(VolumeOf(*stream), -1000) << "no fade step after the fade ended";

    // A fade of 0 silences at once; the stream keeps running.
    stream->FadeOut(0);
    EXPECT_TRUE(WaitFor([&] { return !(stream->GetFlags() & DsndStream::kFading); }, 2000));
    EXPECT_EQ(VolumeOf(*stream), DSBVOLUME_MIN);
    EXPECT_TRUE(stream->GetFlags() & DsndStream::kRunning);
    stream->Stop();
}

TEST_F(DsndStreamTest, FadeFollowsElapsedTimeAndEndsSilent)
{
    DRef<DsndStream> stream = Make({{Wave(Ramp(4000)), -1}});
    ASSERT_FALSE(stream.IsEmpty());
    stream->Play(1.0f);
    const DWORD length = 1000;
    DWORD start = timeGetTime();
    stream->FadeOut(length);
    // The thread may fall behind on a busy machine, so a reading is only held
    // to what the time passed allows: never below the level of that time, and
    // never rising. Steps between full and silent must show along the way.
    LONG last = 0;
    int steps = 0;
    bool ended = WaitFor(
        [&] {
            bool fading = stream->GetFlags() & DsndStream::kFading;
            LONG volume = VolumeOf(*stream);
            DWORD passed = timeGetTime() - start;
            EXPECT_LE(volume, last) << passed;
            if (volume > DSBVOLUME_MIN && volume != last) {
                ++steps;
                float level = 1.0f - float(passed) / float(length);
                if (level > 0.01f) {
                    EXPECT_GE(volume, zolt::DsndVolumeToAttenuation(level, 0.005f) - 1) << passed;
                }
            }
            last = volume;
            return !fading;
        },
        30000);
    ASSERT_TRUE(ended);
    EXPECT_GE(steps, 1) << "no step between full and silent";
    EXPECT_EQ(VolumeOf(*stream), DSBVOLUME_MIN);
    EXPECT_GE(timeGetTime() - start, length - 60) << "silent before the last step was due";
    EXPECT_TRUE(stream->GetFlags() & DsndStream::kRunning) << "a faded stream plays on";
    stream->Stop();
}

TEST_F(DsndStreamTest, EndlessEmptyEntryDoesNotLockUpTheThread)
{
    DRef<DsndStream> stream = Make({{Wave(Bytes()), -1}});
    ASSERT_FALSE(stream.IsEmpty());
    stream->Play(1.0f);
    EXPECT_EQ(FirstChunk(*stream), Bytes(8000, 0x80));
    // The thread still answers commands and plays out as silence; it may have
    // done so already when a slow machine gets here.
    stream->SetVolume(0.5f);
    if (stream->GetFlags() & DsndStream::kRunning) {
        EXPECT_EQ(VolumeOf(*stream), -500);
    }
    EXPECT_TRUE(WaitFor([&] { return stream->GetFlags() == 0; }, 30000)) << "played out";
    stream->Stop();
    EXPECT_EQ(stream->GetFlags(), 0u);
}

TEST_F(DsndStreamTest, ManagerListsStreamsAndReleaseClosesThem)
{
    zolt::DFile file;
    ASSERT_TRUE(OpenMemory(file, Bytes(80, 'x'), "bad.wav"));
    EXPECT_TRUE(manager.OpenStream(file).IsEmpty()) << "no sound";
    EXPECT_TRUE(manager.CreateStream(DRef<DsndList>()).IsEmpty());
    EXPECT_EQ(manager.GetStreamCount(), 0u);

    zolt::DFile good;
    ASSERT_TRUE(OpenMemory(good, Wave(Ramp(4000)), "good.wav"));
    DRef<DsndStream> first = manager.OpenStream(good);
    DRef<DsndStream> second = Make({{Wave(Ramp(300)), -1}});
    ASSERT_FALSE(first.IsEmpty());
    ASSERT_FALSE(second.IsEmpty());
    EXPECT_EQ(manager.GetStreamCount(), 2u);
    first.Reset();  // the owner's reference was the only count
    EXPECT_EQ(manager.GetStreamCount(), 1u);

    second->Play(1.0f);
    EXPECT_TRUE(manager.Release());
    EXPECT_EQ(manager.GetStreamCount(), 0u);
    EXPECT_EQ(second->GetFlags(), 0u) << "the thread was stopped first";
    EXPECT_EQ(second->GetBuffer(), nullptr);
    EXPECT_FALSE(second->Close()) << "closed already";
    second->Play(1.0f);  // an unbound stream does nothing
    EXPECT_EQ(second->GetFlags(), 0u);
}

TEST_F(DsndStreamTest, RateThatMakesNoBufferMakesNoStream)
{
    // The buffer holds two seconds: a rate of zero gives none, and one above
    // half of 4 GB would wrap to a tiny buffer that a one-second chunk overruns.
    for (uint32_t bytesPerSecond : {0u, 0x80000002u, 0x10000000u}) {
        Bytes wave = List("RIFF", "WAVE",
                          {Chunk("fmt ", Format(1, 1, 8000, 1, 8, 0)), Chunk("data", Ramp(100))});
        std::memcpy(wave.data() + 28, &bytesPerSecond, 4);  // the rate field of the format chunk
        DRef<DsndList> list;
        list.Create(1);
        ASSERT_TRUE(AddTo(*list, wave, 0)) << bytesPerSecond;
        EXPECT_TRUE(manager.CreateStream(list).IsEmpty()) << bytesPerSecond;
        EXPECT_EQ(manager.GetStreamCount(), 0u) << bytesPerSecond;
    }
}

TEST(DsndStreamNoDevice, ManagerHandsOutNoStream)
{
    DsndManager manager;
    zolt::DFile file;
    ASSERT_TRUE(OpenMemory(file, Wave(Ramp(100)), "a.wav"));
    EXPECT_TRUE(manager.OpenStream(file).IsEmpty());
    DsndStream stream;
    DRef<DsndList> list;
    list.Create(1);
    ASSERT_TRUE(AddTo(*list, Wave(Ramp(100)), 0));
    EXPECT_FALSE(stream.Bind(list, &manager));
    EXPECT_FALSE(stream.Close());
}

}  // namespace

TEST_F(DsndStreamTest, EndlessEntryEndingOnAChunkBoundaryKeepsPlaying)
{
    // Half a chunk: every second fill starts exactly at the end of the data,
    // which is no reason to take the entry for one that gives no bytes. Taken
    // as the end, the stream would fall idle within three refills; it must
    // still run after three turns of the buffer (six refills), however long
    // the device takes for them.
    DRef<DsndStream> stream = Make({{Wave(Ramp(4000)), -1}});
    ASSERT_FALSE(stream.IsEmpty());
    stream->Play(1.0f);
    DWORD lastPosition = 0, wraps = 0;
    WaitFor(
        [&] {
            DWORD position = 0;
            stream->GetBuffer()->GetCurrentPosition(&position, nullptr);
            wraps += position < lastPosition;
            lastPosition = position;
            return wraps >= 3 || !(stream->GetFlags() & DsndStream::kRunning);
        },
        60000);
    EXPECT_TRUE(stream->GetFlags() & DsndStream::kRunning) << "after " << wraps << " turns of the buffer";
    stream->Stop();
}
