#include "sound/DsndStream.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <windows.h>
#include <mmsystem.h>
#include <dsound.h>

#include <gtest/gtest.h>

#include "sound/Dsnd.h"
#include "tests/support/ByteBuilder.h"
#include "tests/support/MemorySource.h"

namespace {

using qvtest::ByteBuilder;
using qvtest::Bytes;
using zolt::DRef;
using zolt::DsndList;
using zolt::DsndManager;
using zolt::DsndStream;

Bytes Ramp(size_t n, unsigned start = 0)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(start + i * 7);
    return b;
}

Bytes Repeat(const Bytes& b, size_t times)
{
    Bytes out;
    for (size_t i = 0; i < times; ++i)
        out.insert(out.end(), b.begin(), b.end());
    return out;
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes Slice(const Bytes& b, size_t from, size_t to) { return Bytes(b.begin() + long(from), b.begin() + long(to)); }

// 8000 samples a second, mono: one chunk (one second) of 8-bit sound is 8000
// bytes, of 16-bit sound 16000.
Bytes Wave(const Bytes& data, uint16_t bits = 8)
{
    uint16_t align = bits / 8;
    ByteBuilder format;
    format.U16(1).U16(1).U32(8000).U32(8000u * align).U16(align).U16(bits);
    ByteBuilder body;
    body.Code("WAVE").Chunk("fmt ", format).Chunk("data", data);
    return ByteBuilder().Chunk("RIFF", body);
}
constexpr size_t kRateField = 28;  // the format's average bytes per second in Wave's output

bool AddTo(DsndList& list, const Bytes& bytes, int32_t repeat)
{
    zolt::DFile file;
    return !qvtest::OpenMemory(file, bytes, "list.wav").IsEmpty() && list.Add(file, repeat);
}

// Hand-moved time and hand-signalled refills for the stream threads. A
// thread's wait blocks until the test signals a refill or the time-out, or a
// command arrives. Every blocking wait is counted, so after a signal the test
// waits until the thread is back in its wait (it has done all the signal
// asked for) or has ended: a handshake, never a sleep. One stream plays at a
// time under it. It lives as long as the program, so a thread on its way out
// never meets a driver that is gone.
class StreamDriver {
public:
    enum Outcome { kWaiting, kEnded, kHung };

    StreamDriver()
        : m_refill(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
          m_timeOut(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
          m_release(CreateEventW(nullptr, TRUE, TRUE, nullptr))
    {
    }

    void Install()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_now = 1000000;
        m_blocked = false;
        m_timeout = INFINITE;
        m_waits = m_ended = 0;
        ResetEvent(m_refill);
        ResetEvent(m_timeOut);
        SetEvent(m_release);
        m_previous = zolt::seam::SetStreamThreadHooks({&ClockHook, &WaitHook, &EndedHook});
    }
    void Uninstall() { zolt::seam::SetStreamThreadHooks(m_previous); }

    void SetNow(uint32_t now)
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_now = now;
    }
    uint32_t Now()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_now;
    }
    // The time-out of the wait the thread is in (INFINITE: no fade step due).
    DWORD Timeout()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_timeout;
    }
    uint64_t Ended()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_ended;
    }

    // Until the thread waits for the test again. A thread that has not come
    // back within a minute is hung: false.
    bool AwaitWait()
    {
        std::unique_lock<std::mutex> hold(m_mutex);
        return m_changed.wait_for(hold, std::chrono::minutes(1), [&] { return m_blocked; });
    }

    // DirectSound asks for the half that has just played.
    Outcome Refill() { return Signal(m_refill, nullptr); }
    // The clock moves to `now` and the thread's wait times out.
    Outcome TimeOutAt(uint32_t now) { return Signal(m_timeOut, &now); }
    // Sends a refill and returns at once: the thread works on it while the
    // caller goes on.
    void RefillNoWait()
    {
        AwaitWait();
        SetEvent(m_refill);
    }

    // While held, an ending thread stops right after it has let go of the
    // stream's lock, until released.
    void HoldEnding() { ResetEvent(m_release); }
    void ReleaseEnding() { SetEvent(m_release); }
    bool AwaitEnded(uint64_t count)
    {
        std::unique_lock<std::mutex> hold(m_mutex);
        return m_changed.wait_for(hold, std::chrono::minutes(1), [&] { return m_ended >= count; });
    }

private:
    Outcome Signal(HANDLE event, const uint32_t* now)
    {
        if (!AwaitWait())
            return kHung;
        std::unique_lock<std::mutex> hold(m_mutex);
        if (now)
            m_now = *now;
        uint64_t waits = m_waits, ended = m_ended;
        SetEvent(event);
        bool answered = m_changed.wait_for(hold, std::chrono::minutes(1),
                                           [&] { return (m_blocked && m_waits > waits) || m_ended > ended; });
        if (!answered)
            return kHung;
        return m_ended > ended ? kEnded : kWaiting;
    }

    static uint32_t ClockHook() { return s_driver.Now(); }

    static DWORD WaitHook(HANDLE, HANDLE command, DWORD timeout)
    {
        StreamDriver& d = s_driver;
        // A time-out of 0 answers at once, as a real wait would.
        if (timeout == 0)
            return WaitForSingleObject(command, 0) == WAIT_OBJECT_0 ? WAIT_OBJECT_0 + 1 : WAIT_TIMEOUT;
        {
            std::lock_guard<std::mutex> hold(d.m_mutex);
            d.m_blocked = true;
            d.m_timeout = timeout;
            ++d.m_waits;
        }
        d.m_changed.notify_all();
        HANDLE events[3] = {d.m_refill, command, d.m_timeOut};
        DWORD result = WaitForMultipleObjects(3, events, FALSE, INFINITE);
        {
            std::lock_guard<std::mutex> hold(d.m_mutex);
            d.m_blocked = false;
        }
        switch (result) {
        case WAIT_OBJECT_0:
            return WAIT_OBJECT_0;
        case WAIT_OBJECT_0 + 1:
            return WAIT_OBJECT_0 + 1;
        case WAIT_OBJECT_0 + 2:
            return WAIT_TIMEOUT;
        default:
            return WAIT_FAILED;
        }
    }

    static void EndedHook()
    {
        StreamDriver& d = s_driver;
        {
            std::lock_guard<std::mutex> hold(d.m_mutex);
            ++d.m_ended;
        }
        d.m_changed.notify_all();
        WaitForSingleObject(d.m_release, INFINITE);
    }

public:
    static StreamDriver s_driver;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    uint32_t m_now = 0;
    bool m_blocked = false;
    DWORD m_timeout = INFINITE;
    uint64_t m_waits = 0;
    uint64_t m_ended = 0;
    HANDLE m_refill;
    HANDLE m_timeOut;
    HANDLE m_release;
    zolt::seam::StreamThreadHooks m_previous = {};
};

StreamDriver StreamDriver::s_driver;
StreamDriver& driver = StreamDriver::s_driver;

LONG VolumeOf(DsndStream& stream)
{
    LONG volume = 1;
    stream.GetBuffer()->GetVolume(&volume);
    return volume;
}

bool IsPlaying(DsndStream& stream)
{
    DWORD status = 0;
    stream.GetBuffer()->GetStatus(&status);
    return (status & DSBSTATUS_PLAYING) != 0;
}

// One half of the stream's buffer: 0 the first, 1 the second.
Bytes Half(DsndStream& stream, int half)
{
    void* memory = nullptr;
    DWORD bytes = 0;
    DWORD offset = half ? stream.GetChunk() : 0;
    if (FAILED(stream.GetBuffer()->Lock(offset, stream.GetChunk(), &memory, &bytes, nullptr, nullptr, 0)))
        return Bytes();
    Bytes out(static_cast<unsigned char*>(memory), static_cast<unsigned char*>(memory) + bytes);
    stream.GetBuffer()->Unlock(memory, bytes, nullptr, 0);
    return out;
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
    void SetUp() override
    {
        driver.Install();
        ASSERT_TRUE(manager.Create(GetDesktopWindow()));
    }
    void TearDown() override
    {
        manager.Release();
        driver.Uninstall();
    }

    DRef<DsndStream> Make(const std::vector<std::pair<Bytes, int32_t>>& entries)
    {
        DRef<DsndList> list;
        list.Create(1);
        for (const auto& e : entries)
            EXPECT_TRUE(AddTo(*list, e.first, e.second));
        return manager.CreateStream(list);
    }

    DsndManager manager;
};

// The first chunk fills the first half before playing starts; refill n writes
// chunk n + 1 into the half that has just played (the second half first).
// The thread ends at the refill that follows the third chunk with silence.
TEST_F(DsndStreamTest, RefillsFollowTheListAndPadWithTheFormatsSilence)
{
    Bytes intro = Ramp(3000, 1), loop = Ramp(2000, 5), thrice = Ramp(1500, 3), shortSound = Ramp(1000, 2);
    Bytes first = Ramp(6000, 1), second = Ramp(6000, 2), half = Ramp(4000, 9);
    Bytes loopTurn = Concat({Slice(loop, 1000, 2000), loop, loop, loop, Slice(loop, 0, 1000)});
    const Bytes silent8(8000, 0x80), silent16(16000, 0);
    struct Case {
        const char* what;
        std::vector<std::pair<Bytes, int32_t>> entries;
        uint16_t bits;
        std::vector<Bytes> chunks;  // in the order they are written
        int endsAtRefill;           // 0: still plays after the chunks
    } cases[] = {
        {"intro then endless loop, without a gap",
         {{Wave(intro), 0}, {Wave(loop), -1}},
         8,
         {Concat({intro, loop, loop, Slice(loop, 0, 1000)}), loopTurn, loopTurn, loopTurn},
         0},
        {"repeat 2 plays three times, then 8-bit silence",
         {{Wave(thrice), 2}},
         8,
         {Concat({thrice, thrice, thrice, Bytes(3500, 0x80)}), silent8, silent8},
         2},
        {"short 16-bit sound, then silence 0", {{Wave(shortSound, 16), 0}}, 16,
         {Concat({shortSound, Bytes(15000, 0)}), silent16, silent16}, 2},
        {"each entry once, then silence",
         {{Wave(first), 0}, {Wave(second), 0}},
         8,
         {Concat({first, Slice(second, 0, 2000)}), Concat({Slice(second, 2000, 6000), Bytes(4000, 0x80)}), silent8,
          silent8},
         3},
        {"endless entry of half a chunk: every fill starts at its end", {{Wave(half), -1}}, 8,
         {Repeat(half, 2), Repeat(half, 2), Repeat(half, 2), Repeat(half, 2), Repeat(half, 2), Repeat(half, 2),
          Repeat(half, 2)},
         0},
        {"endless empty entry plays silence and ends", {{Wave(Bytes()), -1}}, 8, {silent8, silent8, silent8}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DRef<DsndStream> stream = Make(c.entries);
        ASSERT_FALSE(stream.IsEmpty());
        EXPECT_EQ(stream->GetChunk(), 8000u * c.bits / 8);
        stream->Play(1.0f);
        EXPECT_EQ(Half(*stream, 0), c.chunks[0]);
        EXPECT_TRUE(IsPlaying(*stream));
        int refills = c.endsAtRefill ? c.endsAtRefill : int(c.chunks.size()) - 1;
        for (int n = 1; n <= refills; ++n) {
            SCOPED_TRACE("refill " + std::to_string(n));
            StreamDriver::Outcome outcome = driver.Refill();
            if (n == c.endsAtRefill) {
                ASSERT_EQ(outcome, StreamDriver::kEnded);
                EXPECT_EQ(stream->GetFlags(), 0u);
                EXPECT_FALSE(IsPlaying(*stream));
            } else {
                ASSERT_EQ(outcome, StreamDriver::kWaiting);
                EXPECT_EQ(stream->GetFlags(), uint32_t(DsndStream::kRunning));
                EXPECT_EQ(Half(*stream, n % 2), c.chunks[size_t(n)]);
            }
        }
        stream->Stop();
        EXPECT_EQ(stream->GetFlags(), 0u);
        EXPECT_FALSE(IsPlaying(*stream));
    }
}

TEST_F(DsndStreamTest, PlayedOutStreamIsIdleUntilPlayedAgain)
{
    Bytes thrice = Ramp(1500, 3);
    DRef<DsndStream> stream = Make({{Wave(thrice), 2}});
    ASSERT_FALSE(stream.IsEmpty());
    stream->Play(1.0f);
    ASSERT_EQ(driver.Refill(), StreamDriver::kWaiting);
    ASSERT_EQ(driver.Refill(), StreamDriver::kEnded) << "played out";
    EXPECT_EQ(stream->GetFlags(), 0u);
    EXPECT_FALSE(IsPlaying(*stream));

    stream->Stop();  // idle: nothing to do
    stream->SetVolume(0.5f);
    stream->FadeOut(10);
    EXPECT_EQ(VolumeOf(*stream), 0) << "an idle stream takes no commands";
    EXPECT_EQ(stream->GetFlags(), 0u);

    // Playing again starts from the list's beginning; the repeats were used
    // up, so the entry now plays once.
    stream->Play(0.5f);
    EXPECT_EQ(stream->GetFlags(), uint32_t(DsndStream::kRunning));
    EXPECT_EQ(VolumeOf(*stream), -500);
    EXPECT_EQ(Half(*stream, 0), Concat({thrice, Bytes(6500, 0x80)}));
    stream->Stop();
    EXPECT_EQ(stream->GetFlags(), 0u);
}

TEST_F(DsndStreamTest, VolumeAndFadeCommands)
{
    DRef<DsndStream> stream = Make({{Wave(Ramp(4000)), -1}});
    ASSERT_FALSE(stream.IsEmpty());
    stream->Play(1.0f);
    ASSERT_TRUE(driver.AwaitWait());
    EXPECT_EQ(VolumeOf(*stream), 0);
    EXPECT_EQ(driver.Timeout(), INFINITE) << "no fade: no time-out";
    stream->Play(0.25f);
    EXPECT_EQ(VolumeOf(*stream), 0) << "a running stream ignores Play";
    stream->SetVolume(0.5f);
    EXPECT_EQ(VolumeOf(*stream), -500);

    // A long fade runs on the 50 ms grid; a second fade is ignored; a volume
    // command ends the fade.
    uint32_t start = driver.Now();
    stream->FadeOut(100000);
    ASSERT_TRUE(driver.AwaitWait());
    EXPECT_EQ(stream->GetFlags(), uint32_t(DsndStream::kRunning | DsndStream::kFading));
    EXPECT_EQ(driver.Timeout(), 50u);
    stream->FadeOut(0);
    ASSERT_TRUE(driver.AwaitWait());
    EXPECT_EQ(driver.Timeout(), 50u) << "the second fade changed nothing";
    // The fade starts from the volume given to Play; the factor of SetVolume
    // plays no part. 0.05 % and 0.1 % into it the levels give 0 and -1.
    ASSERT_EQ(driver.TimeOutAt(start + 50), StreamDriver::kWaiting);
    EXPECT_EQ(VolumeOf(*stream), 0);
    ASSERT_EQ(driver.TimeOutAt(start + 100), StreamDriver::kWaiting);
    EXPECT_EQ(VolumeOf(*stream), -1);
    EXPECT_EQ(stream->GetFlags(), uint32_t(DsndStream::kRunning | DsndStream::kFading));
    EXPECT_EQ(driver.Timeout(), 50u);
    stream->SetVolume(0.25f);
    ASSERT_TRUE(driver.AwaitWait());
    EXPECT_EQ(stream->GetFlags(), uint32_t(DsndStream::kRunning));
    EXPECT_EQ(VolumeOf(*stream), -1000);
    EXPECT_EQ(driver.Timeout(), INFINITE) << "no fade step after the fade ended";

    // A fade of 0 silences at once; the stream keeps running.
    stream->FadeOut(0);
    ASSERT_TRUE(driver.AwaitWait());
    EXPECT_EQ(VolumeOf(*stream), DSBVOLUME_MIN);
    EXPECT_EQ(stream->GetFlags(), uint32_t(DsndStream::kRunning));
    EXPECT_EQ(driver.Timeout(), INFINITE);
    EXPECT_TRUE(IsPlaying(*stream));
    stream->Stop();
    EXPECT_EQ(stream->GetFlags(), 0u);
}

// A fade of one second at volume 1. The level follows the time elapsed; a
// step that comes late skips the grid points it missed; the last grid point
// before the end silences at once. Attenuations are 550 per halving of the
// level, rounded.
TEST_F(DsndStreamTest, FadeFollowsElapsedTimeAndEndsSilent)
{
    DRef<DsndStream> stream = Make({{Wave(Ramp(4000)), -1}});
    ASSERT_FALSE(stream.IsEmpty());
    stream->Play(1.0f);
    uint32_t start = driver.Now();
    stream->FadeOut(1000);
    ASSERT_TRUE(driver.AwaitWait());
    ASSERT_EQ(driver.Timeout(), 50u);
    struct Step {
        uint32_t at;            // ms after the fade's start when the wait times out
        LONG volume;            // level 1 - at / 1000
        DWORD nextTimeout;      // to the next grid point
    } steps[] = {
        {50, -41, 50},     // level 0.95
        {100, -84, 50},    // 0.9
        {500, -550, 50},   // 0.5, late: the grid points from 150 to 500 are skipped
        {550, -634, 50},   // 0.45
        {730, -1039, 20},  // 0.27, late and off the grid: the next point is 750
        {750, -1100, 50},  // 0.25
        {900, -1827, 50},  // 0.1
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.at);
        ASSERT_EQ(driver.TimeOutAt(start + s.at), StreamDriver::kWaiting);
        EXPECT_EQ(VolumeOf(*stream), s.volume);
        EXPECT_EQ(driver.Timeout(), s.nextTimeout);
        EXPECT_EQ(stream->GetFlags(), uint32_t(DsndStream::kRunning | DsndStream::kFading));
    }
    // The step at 950 is the last: the one after it would reach the end, so
    // the stream is silenced at once, 50 ms early, and the fade is over.
    ASSERT_EQ(driver.TimeOutAt(start + 950), StreamDriver::kWaiting);
    EXPECT_EQ(VolumeOf(*stream), DSBVOLUME_MIN);
    EXPECT_EQ(driver.Timeout(), INFINITE);
    EXPECT_EQ(stream->GetFlags(), uint32_t(DsndStream::kRunning)) << "a faded stream plays on";
    EXPECT_TRUE(IsPlaying(*stream));
    stream->Stop();
}

TEST_F(DsndStreamTest, FadeStepsAtTheEndAndAcrossTheClocksWrap)
{
    struct Case {
        const char* what;
        uint32_t clock;    // when the fade starts
        uint32_t length;
        uint32_t at;       // the first time-out, ms after the start
        LONG volume;       // after it
        DWORD timeout;     // the wait after it
    } cases[] = {
        {"a fade shorter than the grid waits its own length, then silences", 1000000, 30, 30, DSBVOLUME_MIN,
         INFINITE},
        {"a first step after the end silences", 1000000, 1000, 1200, DSBVOLUME_MIN, INFINITE},
        {"a step exactly at the end silences", 1000000, 100, 100, DSBVOLUME_MIN, INFINITE},
        {"a step whose next grid point is the end silences at once", 1000000, 100, 50, DSBVOLUME_MIN, INFINITE},
        {"so does a late one", 1000000, 1000, 960, DSBVOLUME_MIN, INFINITE},
        {"the next grid point lies past the clock's wrap", 0xFFFFFF00u, 1000, 250, -228, 50},
        {"the clock has wrapped since the fade began", 0xFFFFFF00u, 1000, 500, -550, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DRef<DsndStream> stream = Make({{Wave(Ramp(4000)), -1}});
        ASSERT_FALSE(stream.IsEmpty());
        stream->Play(1.0f);
        driver.SetNow(c.clock);
        stream->FadeOut(c.length);
        ASSERT_TRUE(driver.AwaitWait());
        EXPECT_EQ(driver.Timeout(), c.length < 50 ? c.length : 50u);
        ASSERT_EQ(driver.TimeOutAt(c.clock + c.at), StreamDriver::kWaiting);
        EXPECT_EQ(VolumeOf(*stream), c.volume);
        EXPECT_EQ(driver.Timeout(), c.timeout);
        uint32_t fading = c.timeout == INFINITE ? 0 : uint32_t(DsndStream::kFading);
        EXPECT_EQ(stream->GetFlags(), uint32_t(DsndStream::kRunning) | fading);
        stream->Stop();
    }
}

TEST_F(DsndStreamTest, EndlessEmptyEntryStillAnswersCommands)
{
    DRef<DsndStream> stream = Make({{Wave(Bytes()), -1}});
    ASSERT_FALSE(stream.IsEmpty());
    stream->Play(1.0f);
    EXPECT_EQ(Half(*stream, 0), Bytes(8000, 0x80));
    stream->SetVolume(0.5f);
    EXPECT_EQ(VolumeOf(*stream), -500);
    ASSERT_EQ(driver.Refill(), StreamDriver::kWaiting);
    EXPECT_EQ(Half(*stream, 1), Bytes(8000, 0x80));
    ASSERT_EQ(driver.Refill(), StreamDriver::kEnded) << "played out as silence";
    stream->Stop();
    EXPECT_EQ(stream->GetFlags(), 0u);
}

// A thread that plays out ends on its own, at a moment the main thread does
// not choose; its Close or next Play may come at that very moment. Once the
// thread has let go of the lock it holds nothing of the stream: the counts of
// the play list's entries are plain integers, and a thread that dropped its
// references after the lock could lose a count the main thread changed at
// the same time, or free an entry the main thread frees too.
TEST_F(DsndStreamTest, ThreadThatPlaysOutHoldsNoEntryOnceItLetsGo)
{
    DRef<DsndList> list;
    list.Create(1);
    ASSERT_TRUE(AddTo(*list, Wave(Ramp(500)), 0));
    DRef<DsndStream> stream = manager.CreateStream(list);
    ASSERT_FALSE(stream.IsEmpty());
    stream->Play(1.0f);
    ASSERT_EQ(driver.Refill(), StreamDriver::kWaiting);
    driver.HoldEnding();
    ASSERT_EQ(driver.Refill(), StreamDriver::kEnded);
    // The thread stands just after its last unlock.
    EXPECT_EQ(stream->GetFlags(), 0u);
    EXPECT_EQ(list->GetFirst().GetCount(), 2) << "the list and the reference made here: the thread holds none";
    // A new Play does not wait for the old thread to be gone.
    stream->Play(0.5f);
    EXPECT_EQ(stream->GetFlags(), uint32_t(DsndStream::kRunning));
    driver.ReleaseEnding();
    stream->Stop();
    EXPECT_EQ(stream->GetFlags(), 0u);
}

// Many rounds of a thread that plays out while the main thread closes the
// stream or plays it again; the count blocks in use before and after show
// that nothing leaked, and nothing may be freed twice on the way.
TEST_F(DsndStreamTest, CloseOrPlayRacingTheEndOfAThreadLeaksNothing)
{
    zolt::DPool* pool = zolt::DRefCountPool();
    ASSERT_NE(pool, nullptr);
    const Bytes wave = Wave(Ramp(500));
    auto round = [&](int i) {
        DRef<DsndList> list;
        list.Create(1);
        ASSERT_TRUE(AddTo(*list, wave, 0));
        DRef<DsndStream> stream = manager.CreateStream(list);
        ASSERT_FALSE(stream.IsEmpty());
        list.Reset();  // the stream holds the list alone, so closing it frees the list
        stream->Play(1.0f);
        ASSERT_EQ(driver.Refill(), StreamDriver::kWaiting);
        uint64_t ended = driver.Ended();
        driver.RefillNoWait();  // the thread plays out on this one, while:
        if (i % 2 == 0) {
            EXPECT_TRUE(stream->Close());
        } else {
            stream->Play(1.0f);  // starts a new thread, or comes before the old one ended
            stream->Stop();
        }
        ASSERT_TRUE(driver.AwaitEnded(ended + 1));
        stream.Reset();
    };
    round(0);  // lists and buffers of the manager made on first use
    round(1);
    uint32_t used = pool->GetUsed();
    ASSERT_LT(used, pool->GetBlockCount() - 100) << "count blocks beyond the pool are not counted";
    for (int i = 0; i < 200; ++i) {
        SCOPED_TRACE(i);
        round(i);
        if (HasFatalFailure())
            return;
    }
    EXPECT_EQ(pool->GetUsed(), used);
}

TEST_F(DsndStreamTest, ManagerListsStreamsAndReleaseClosesThem)
{
    zolt::DFile file;
    ASSERT_FALSE(qvtest::OpenMemory(file, Bytes(80, 'x'), "bad.wav").IsEmpty());
    EXPECT_TRUE(manager.OpenStream(file).IsEmpty()) << "no sound";
    EXPECT_TRUE(manager.CreateStream(DRef<DsndList>()).IsEmpty());
    EXPECT_EQ(manager.GetStreamCount(), 0u);

    zolt::DFile good;
    ASSERT_FALSE(qvtest::OpenMemory(good, Wave(Ramp(4000)), "good.wav").IsEmpty());
    DRef<DsndStream> first = manager.OpenStream(good);
    DRef<DsndStream> second = Make({{Wave(Ramp(300)), -1}});
    ASSERT_FALSE(first.IsEmpty());
    ASSERT_FALSE(second.IsEmpty());
    EXPECT_EQ(manager.GetStreamCount(), 2u);
    first.Reset();  // the owner's reference was the only count
    EXPECT_EQ(manager.GetStreamCount(), 1u);

    second->Play(1.0f);
    ASSERT_TRUE(driver.AwaitWait());
    EXPECT_TRUE(manager.Release());
    EXPECT_EQ(manager.GetStreamCount(), 0u);
    EXPECT_EQ(driver.Ended(), 1u) << "the thread was stopped first";
    EXPECT_EQ(second->GetFlags(), 0u);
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
        SCOPED_TRACE(bytesPerSecond);
        Bytes wave = Wave(Ramp(100));
        qvtest::Poke32(wave, kRateField, bytesPerSecond);
        DRef<DsndList> list;
        list.Create(1);
        ASSERT_TRUE(AddTo(*list, wave, 0));
        EXPECT_TRUE(manager.CreateStream(list).IsEmpty());
        EXPECT_EQ(manager.GetStreamCount(), 0u);
    }
}

TEST(DsndStreamNoDevice, ManagerHandsOutNoStream)
{
    DsndManager manager;
    zolt::DFile file;
    ASSERT_FALSE(qvtest::OpenMemory(file, Wave(Ramp(100)), "a.wav").IsEmpty());
    EXPECT_TRUE(manager.OpenStream(file).IsEmpty());
    DsndStream stream;
    DRef<DsndList> list;
    list.Create(1);
    ASSERT_TRUE(AddTo(*list, Wave(Ramp(100)), 0));
    EXPECT_FALSE(stream.Bind(list, &manager));
    EXPECT_FALSE(stream.Close());
}

}  // namespace
