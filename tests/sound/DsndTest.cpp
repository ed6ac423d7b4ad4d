#include "sound/Dsnd.h"
#include "sound/DWave.h"

#include <string>
#include <vector>

#include <windows.h>
#include <mmsystem.h>
#include <dsound.h>

#include <gtest/gtest.h>

#include "tests/sound/SoundTestUtil.h"
#include "tests/support/Damage.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/MemorySource.h"
#include "tests/support/ReadFile.h"

namespace {

using namespace testing_sound;
using zolt::DRef;
using zolt::DsndBuffer;
using zolt::DsndManager;

TEST(DsndVolume, CurveCostsFiveDecibelsAHalving)
{
    struct Case {
        float volume;
        int32_t attenuation;
    } cases[] = {
        {1.0f, 0}, {0.5f, -500}, {0.25f, -1000}, {0.0f, -10000}, {0.0000009f, -10000},
        {-1.0f, -10000}, {2.0f, 0}, {1.0f / 1024, -5000}, {1e-6f, -9966},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zolt::DsndVolumeToAttenuation(c.volume, 0.0f), c.attenuation) << "volume " << c.volume;
    EXPECT_EQ(zolt::DsndVolumeToAttenuation(0.5f, 0.05f), -1000) << "a slope steepens the curve";
}

Bytes Pcm(const Bytes& data)
{
    return List("RIFF", "WAVE", {Chunk("fmt ", Format(1, 1, 8000, 1, 8)), Chunk("data", data)});
}

// The first bytes of a buffer's sound memory.
Bytes Contents(const DRef<DsndBuffer>& buffer, size_t n)
{
    IDirectSoundBuffer* voice = buffer->GetVoice(0);
    void* first = nullptr;
    DWORD bytes = 0;
    if (!voice || FAILED(voice->Lock(0, DWORD(n), &first, &bytes, nullptr, nullptr, 0)))
        return Bytes();
    Bytes out(static_cast<unsigned char*>(first), static_cast<unsigned char*>(first) + bytes);
    voice->Unlock(first, bytes, nullptr, 0);
    return out;
}

DRef<DsndBuffer> Load(DsndManager& manager, const char* name, const Bytes& bytes)
{
    zolt::DFile file;
    if (qvtest::OpenMemory(file, bytes, name).IsEmpty())
        return DRef<DsndBuffer>();
    return manager.LoadBuffer(name, file, 0, 0);
}

// The size DirectSound gave a buffer's sound memory.
DWORD BufferBytes(const DRef<DsndBuffer>& buffer)
{
    DSBCAPS caps = {};
    caps.dwSize = sizeof caps;
    if (!buffer->GetVoice(0) || FAILED(buffer->GetVoice(0)->GetCaps(&caps)))
        return 0;
    return caps.dwBufferBytes;
}

class DsndManagerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(manager.Create(GetDesktopWindow())); }
    DsndManager manager;
};

TEST(DsndManagerNoDevice, HandsOutNothing)
{
    DsndManager manager;
    EXPECT_TRUE(Load(manager, "a.wav", Pcm(Ramp(100))).IsEmpty());
    EXPECT_TRUE(manager.CreateBuffer("a.wav", 0, 0).IsEmpty());
    EXPECT_FALSE(manager.Release());
}

TEST(DsndManagerCreate, OpensTheDefaultDeviceOnce)
{
    qvtest::LogRecorder log;
    DsndManager manager;
    ASSERT_TRUE(manager.Create(GetDesktopWindow()));
    EXPECT_EQ(manager.GetFlags(), uint32_t(DsndManager::kCreated));
    EXPECT_FALSE(manager.Create(GetDesktopWindow()));
    std::string text = log.Text();
    EXPECT_EQ(text.rfind("[Dsnd] device \"", 0), 0u) << text;
    EXPECT_NE(text.find("\" driver \""), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 20), "[Dsnd] Create mode\r\n");
    EXPECT_TRUE(manager.Release());
    EXPECT_FALSE(manager.Release());
    EXPECT_EQ(manager.GetFlags(), 0u);
    EXPECT_TRUE(manager.Create(GetDesktopWindow())) << "a released manager can be created again";
}

TEST_F(DsndManagerTest, SecondBufferOfANameSharesTheFirstAndReadsNoFile)
{
    Bytes data = Ramp(800);
    DRef<DsndBuffer> first = Load(manager, "se/Hit.wav", Pcm(data));
    ASSERT_FALSE(first.IsEmpty());
    EXPECT_EQ(first->GetPlacement(), uint32_t(zolt::kDsndSoftware));
    EXPECT_EQ(Contents(first, 800), data);

    // Another name case, and a file that is no sound at all: it is not read.
    DRef<DsndBuffer> second = Load(manager, "SE/HIT.WAV", Bytes(50, 'x'));
    ASSERT_FALSE(second.IsEmpty());
    EXPECT_NE(second->GetVoice(0), first->GetVoice(0));
    EXPECT_EQ(Contents(second, 800), data);
    DRef<DsndBuffer> third = manager.CreateBuffer("se/hit.WAV", 0, 0);
    ASSERT_FALSE(third.IsEmpty());
    EXPECT_EQ(manager.FindData("se/hit.wav")->GetList(zolt::kDsndSoftware).GetCount(), 3u);
    EXPECT_TRUE(manager.CreateBuffer("se/miss.wav", 0, 0).IsEmpty());

    // The sound leaves the manager with its last buffer; the name is read again.
    first.Reset();
    third.Reset();
    EXPECT_FALSE(manager.FindData("se/hit.wav").IsEmpty());
    second.Reset();
    EXPECT_TRUE(manager.FindData("se/hit.wav").IsEmpty());
    Bytes other = Ramp(300, 9);
    DRef<DsndBuffer> again = Load(manager, "se/hit.wav", Pcm(other));
    ASSERT_FALSE(again.IsEmpty());
    EXPECT_EQ(Contents(again, 300), other);
}

TEST_F(DsndManagerTest, FailedLoadsLeaveNoSound)
{
    qvtest::LogRecorder log;
    EXPECT_TRUE(Load(manager, "junk.wav", Bytes(50, 'x')).IsEmpty());
    EXPECT_EQ(log.Text(), "[DsndData] Can't read wave data \"junk.wav\"\r\n");
    EXPECT_TRUE(manager.FindData("junk.wav").IsEmpty());
    // No data bytes: DirectSound refuses a buffer of size 0.
    EXPECT_TRUE(Load(manager, "empty.wav", Pcm(Bytes())).IsEmpty());
}

// DirectSound makes no buffer of a sound this short. Such a sound must not
// stay listed under its name: a later load of the name reads its file.
TEST_F(DsndManagerTest, SoundWithoutABufferIsNotListed)
{
    struct Case {
        const char* what;
        Bytes data;
    } cases[] = {
        {"no data bytes", Bytes()},
        {"fewer bytes than the smallest buffer", Ramp(2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qvtest::LogRecorder log;
        EXPECT_TRUE(Load(manager, "s.wav", Pcm(c.data)).IsEmpty());
        EXPECT_FALSE(log.Has("Can't read wave data")) << "the file is a sound; only its buffer failed";
        EXPECT_TRUE(manager.FindData("s.wav").IsEmpty());
        DRef<DsndBuffer> good = Load(manager, "s.wav", Pcm(Ramp(100, 4)));
        EXPECT_FALSE(good.IsEmpty()) << "the file is read again";
        if (!good.IsEmpty()) {
            EXPECT_EQ(Contents(good, 100), Ramp(100, 4));
        }
        good.Reset();
        manager.Release();  // whatever the row left behind
        ASSERT_TRUE(manager.Create(GetDesktopWindow()));
    }
}

TEST_F(DsndManagerTest, DataClaimedBeyondTheFileGetsABufferOfWhatIsThere)
{
    Bytes data = Ramp(300, 3);
    struct Case {
        const char* name;
        uint32_t claimed;  // the data chunk's size field; the file holds 300 bytes
    } cases[] = {
        {"a little beyond", 800},
        {"two gigabytes", 0x7FFFFFF0},
        {"the largest size", 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = List("RIFF", "WAVE", {Chunk("fmt ", Format(1, 1, 8000, 1, 8)), Chunk("data", {}, c.claimed)});
        bytes.insert(bytes.end(), data.begin(), data.end());
        DRef<DsndBuffer> buffer = Load(manager, c.name, bytes);
        ASSERT_FALSE(buffer.IsEmpty());
        EXPECT_EQ(BufferBytes(buffer), 300u);
        EXPECT_EQ(Contents(buffer, 300), data);
    }
}

// A disk file whose reads stop part-way: the bytes read are kept, the rest of
// the buffer is the format's silence, never what its memory held before.
TEST_F(DsndManagerTest, WhatTheSourceCannotGiveIsSilence)
{
    struct Case {
        const char* name;
        uint16_t bits;
        int32_t readable;  // data bytes the source gives before its reads stop
        uint8_t silence;
    } cases[] = {
        {"8-bit, reads stop after 100 bytes", 8, 100, 0x80},
        {"16-bit, reads stop after 100 bytes", 16, 100, 0},
        {"8-bit, the first data read fails", 8, 0, 0x80},
        {"16-bit, the first data read fails", 16, 0, 0},
    };
    Bytes data(600, 0x33);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint16_t align = c.bits / 8;
        Bytes bytes = List("RIFF", "WAVE", {Chunk("fmt ", Format(1, 1, 8000, align, c.bits)), Chunk("data", data)});
        zolt::DRef<FailingSource> source;
        source.Create(1);
        source->bytes = bytes;
        source->readableBytes = int32_t(bytes.size() - data.size()) + c.readable;
        zolt::DFile file;
        ASSERT_TRUE(file.OpenOverride(c.name, zolt::DRef<zolt::DDataOverride>(source)));
        DRef<DsndBuffer> buffer = manager.LoadBuffer(c.name, file, 0, 0);
        ASSERT_FALSE(buffer.IsEmpty());
        ASSERT_EQ(BufferBytes(buffer), 600u);
        Bytes expected(data.begin(), data.begin() + c.readable);
        expected.resize(600, c.silence);
        EXPECT_EQ(Contents(buffer, 600), expected);
    }
}

// An MPEG stream of padded frames without a frame count: its frames are
// counted, so the buffer holds every frame and nothing after them.
TEST_F(DsndManagerTest, PaddedMpegStreamFillsItsBufferExactly)
{
    std::vector<uint8_t> raw = qvtest::readFile(std::string("Z:") + QV_BINARY_DIR + "/fixtures/sound/mpeg/l3_mono.mp3");
    // Five copies in a row: the padding slots add up to more than a frame,
    // which a size reckoned from the first frame would count in.
    Bytes mp3;
    for (int i = 0; i < 5; ++i)
        mp3.insert(mp3.end(), raw.begin(), raw.end());
    zolt::DFile file;
    ASSERT_TRUE(OpenMemory(file, mp3, "padded.mp3"));
    zolt::DWave wave;
    ASSERT_TRUE(wave.Open(file));
    ASSERT_EQ(wave.GetKind(), zolt::DWave::kMp3);
    ASSERT_TRUE(wave.BeginDecode());
    const uint32_t size = wave.GetPcmSize();
    Bytes decoded(size, 0x55);
    const int32_t got = wave.Read(decoded.data(), int32_t(size));
    ASSERT_GT(got, 0);
    ASSERT_EQ(uint32_t(got), size);  // the frames were counted
    unsigned char more;
    EXPECT_EQ(wave.Read(&more, 1), 0);
    wave.Close();
    DRef<DsndBuffer> buffer = manager.LoadBuffer("padded.mp3", file, 0, 0);
    ASSERT_FALSE(buffer.IsEmpty());
    ASSERT_EQ(BufferBytes(buffer), size);
    EXPECT_TRUE(Contents(buffer, size) == decoded);
}

// Every cut of a small sound and every damaged header field: no load makes a
// buffer larger than the file's data, and a buffer made holds the file's bytes.
TEST_F(DsndManagerTest, DamagedFilesMakeNoBufferBeyondTheirData)
{
    Bytes data = Ramp(120, 1);
    Bytes bytes = List("RIFF", "WAVE", {Chunk("fmt ", Format(1, 1, 8000, 1, 8)), Chunk("data", data)});
    const size_t dataAt = bytes.size() - data.size();
    std::vector<qvtest::Field> fields = {
        {"RIFF size", 4, 4},      {"fmt size", 16, 4}, {"format tag", 20, 2},  {"channels", 22, 2},
        {"rate", 24, 4},          {"bytes per second", 28, 4}, {"block align", 32, 2}, {"bits", 34, 2},
        {"data size", dataAt - 4, 4},
    };
    int variant = 0;
    auto load = [&](const uint8_t* file, size_t size) {
        std::string name = "damaged" + std::to_string(variant++) + ".wav";
        DRef<DsndBuffer> buffer = Load(manager, name.c_str(), Bytes(file, file + size));
        if (buffer.IsEmpty())
            return;
        size_t held = size > dataAt ? size - dataAt : 0;
        DWORD bufferBytes = BufferBytes(buffer);
        ASSERT_LE(bufferBytes, held);
        EXPECT_EQ(Contents(buffer, bufferBytes), Bytes(file + dataAt, file + dataAt + bufferBytes));
    };
    qvtest::SweepCuts(bytes, load);
    qvtest::SweepFields(bytes, fields, load);
}

TEST_F(DsndManagerTest, LongNamesAreStoredCut)
{
    std::string name(300, 'n');
    DRef<DsndBuffer> a = Load(manager, name.c_str(), Pcm(Ramp(100)));
    ASSERT_FALSE(a.IsEmpty());
    EXPECT_TRUE(manager.FindData(name.c_str()).IsEmpty());
    EXPECT_FALSE(manager.FindData(name.substr(0, 263).c_str()).IsEmpty());
    DRef<DsndBuffer> b = Load(manager, name.c_str(), Pcm(Ramp(100, 5)));
    ASSERT_FALSE(b.IsEmpty());
    EXPECT_EQ(Contents(b, 100), Ramp(100, 5)) << "loaded again as a sound of its own";
}

TEST_F(DsndManagerTest, PlayRestartsTheVoiceAtTheNewVolume)
{
    Bytes data(16000, 0x80);  // two seconds of silence
    DRef<DsndBuffer> buffer = Load(manager, "long.wav", Pcm(data));
    ASSERT_FALSE(buffer.IsEmpty());
    EXPECT_FALSE(buffer->IsPlaying());
    buffer->Play(1.0f);
    EXPECT_TRUE(buffer->IsPlaying());
    IDirectSoundBuffer* voice = buffer->GetVoice(0);
    DWORD cursor = 0;
    for (int i = 0; i < 100 && cursor < 1600; ++i) {
        Sleep(20);
        voice->GetCurrentPosition(&cursor, nullptr);
    }
    ASSERT_GE(cursor, 1600u) << "the null device plays the sound";
    buffer->Play(0.5f);
    DWORD restarted = 0;
    voice->GetCurrentPosition(&restarted, nullptr);
    EXPECT_LT(restarted, cursor);
    LONG volume = 0;
    voice->GetVolume(&volume);
    EXPECT_EQ(volume, -500);
    DWORD status = 0;
    voice->GetStatus(&status);
    EXPECT_FALSE(status & DSBSTATUS_LOOPING) << "a loaded sound never loops";
}

TEST_F(DsndManagerTest, ReleaseEmptiesBuffersThatUsersStillHold)
{
    DRef<DsndBuffer> a = Load(manager, "a.wav", Pcm(Ramp(400)));
    DRef<DsndBuffer> b = Load(manager, "b.wav", Pcm(Ramp(400)));
    DRef<DsndBuffer> a2 = manager.CreateBuffer("a.wav", 0, 0);
    ASSERT_FALSE(a2.IsEmpty());
    a->Play(1.0f);
    EXPECT_TRUE(manager.Release());
    EXPECT_TRUE(manager.FindData("a.wav").IsEmpty());
    for (DsndBuffer* buffer : {a.Get(), b.Get(), a2.Get()}) {
        EXPECT_EQ(buffer->GetVoice(0), nullptr);
        EXPECT_FALSE(buffer->IsPlaying());
        buffer->Play(1.0f);  // nothing to play on
        EXPECT_FALSE(buffer->Release());
    }
}

}  // namespace

namespace {

// The manager offers no 3D capability, so its own requests come out plain;
// the sound itself still makes 3D buffers when asked directly.
TEST_F(DsndManagerTest, ThreeDimensionalRequests)
{
    DRef<DsndBuffer> plain = Load(manager, "step.wav", Pcm(Ramp(400)));
    ASSERT_FALSE(plain.IsEmpty());
    DRef<DsndBuffer> reduced = manager.CreateBuffer("step.wav", zolt::kDsndFlag3d | zolt::kDsndFlagVoice, 5);
    ASSERT_FALSE(reduced.IsEmpty());
    reduced->SetPosition(1, 2, 3);  // no 3D voices: nothing happens

    DRef<DsndBuffer> spatial = manager.FindData("step.wav")->CreateBuffer(zolt::kDsndFlag3d, 0);
    ASSERT_FALSE(spatial.IsEmpty());
    IDirectSound3DBuffer* voice3d = nullptr;
    ASSERT_EQ(spatial->GetVoice(0)->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void**>(&voice3d)), DS_OK);
    spatial->SetPosition(1, 2, 3);
    DS3DBUFFER parameters = {};
    parameters.dwSize = sizeof parameters;
    voice3d->GetAllParameters(&parameters);
    EXPECT_EQ(parameters.flMaxDistance, 1000000000.0f);
    EXPECT_EQ(parameters.dwInsideConeAngle, 360u);
    voice3d->Release();
    EXPECT_EQ(Contents(spatial, 400), Ramp(400));
}

}  // namespace
