/*
 * Tests for the effect manager. They load effect data sets from fixture files or generated files
 * held in an in-memory pack, and check that damaged files are refused with exact fatal reports.
 * They then play roots and step them with Task to check waits, life, keys, record pools, events,
 * parts started at once, start cycles and sound groups. The Effects fixture registers a MemoryPack
 * so every file read comes from pack_->files, seeds the renderer's random numbers, and fills eight
 * images and one model in place as the bounds the loader checks. LoadPlay files bytes under the
 * data name and loads them for the fixture's nnid. Play returns the root it starts.
 * EffectDefinitions instead makes a window and renderer and feeds definition files through
 * SetProp.
 */
#include "graphics3d/L3DEffectManager.h"

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/DRandom.h"
#include "base/LExceptGame.h"
#include "base/l3dMessage.h"
#include "base/lfm.h"
#include "graphics3d/L3DRenderer.h"
#include "graphics3d/l3dRandom.h"
#include "image/DImage.h"
#include "image/DimgLoad.h"
#include "sound/Dsnd.h"
#include "sound/LSeManager.h"
#include "tests/graphics3d/L3DDeviceFixture.h"
#include "tests/support/AllocationWatch.h"
#include "tests/support/BitmapFile.h"
#include "tests/support/BoxRecorder.h"
#include "tests/support/Damage.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/MemoryPack.h"
#include "tests/support/MemorySource.h"
#include "tests/support/ObjectFile.h"
#include "tests/support/ToneWriter.h"

namespace {

using qvtest::Bytes;
using qvtest::FatalReport;
using qvtest::ObjectFile;
using zolt::DRef;

// LoadData takes the name without extension; LoadPlay files the bytes under this name plus ".dat",
// the file the reports below quote.
const char* const kDataName = "effect/effdata";
// The one report every unreadable data file gives, whether it is cut short or holds counts that
// run past its end; kDefinitionRead plays the same part for definition files.
const char* const kDataRead = "ファイル \"effect/effdata.dat\" を読み込めませんでした。";
const char* const kDefinitionRead = "ファイル \"effect/effdef.dat\" を読み込めませんでした。";

// Roots of effects/play.json, by what they show.
enum : uint32_t {
    // Each value indexes data->roots of the play fixture; the notes give only what the tests rely
    // on.
    kStill = 0,  // an image at frame 0, ends at frame 100
    kNoEvents = 1,
    kFollowing = 2,
    kDiesWithKey = 3,
    kPartsDieWithKey = 4,  // starts part 0 (dies with the key) and part 1
    kSequence = 5,  // event 4 over images 3 to 5, period 2
    kRandomImages = 6,  // event 5 over images 0 to 7, period 0
    kFade = 7,  // event 9 with alpha step -0.1
    kTurnTwice = 8,  // event 23 twice, 90 degrees about z
    kTurning = 9,  // event 24, 90 degrees about z
    kStarts = 10,  // root moves to (1, 2, 3), starts part 0, which starts part 1
    kSound = 11,  // event 28 of group 0
    kSoundPastGroups = 12,  // event 28 of group 1
    kBadStart = 13,  // event 2 of part 5 in a root without parts
    kColourWithoutImage = 14,
    kTrail = 15,  // event 39, life 1000, interval 1, trail model
    kJumpToItself = 16,  // event 1 to frame 0 at frame 0
    kStartsItself = 17,  // part 0 starts part 0 at once
    kUnsorted = 18,  // frames 5, 0, 3, 3
    kFlagsWithoutReason = 19,
    kPartFlagOnly = 20,
    kStoredAngles = 21,
    kBadJump = 22,  // event 1 naming part 3
    kNaNTurn = 23,  // event 26 with a NaN angle
    kNaNTurningSpeed = 24,  // event 32 with a NaN angle
    kNaNRandomTurns = 25,  // event 25 with a NaN angle, period 1
    kNaNAxisTurn = 26,  // event 26 with a NaN axis, 90 degrees
    kNaNAxisTurningSpeed = 27,  // event 32 with a NaN axis, 90 degrees
    kNaNAxisStoredTurn = 28,  // event 23 with a NaN axis, 90 degrees
    // One past the last root, so it is the smallest number PlayChecksItsArguments expects to be
    // refused, reported as 29/29.
    kRootCount = 29,
};

ObjectFile EffectFixture(const char* stem)
{
    // Reads a prebuilt fixture from the build tree; the returned ObjectFile lets a test Set one
    // field by its path, such as "roots[4].parts.count", before loading file.bytes.
    return qvtest::ReadObjectFile(std::string("Z:" QV_BINARY_DIR "/fixtures/graphics3d/effects/") + stem + ".dat");
}

using qvtest::MemoryPack;

// A data file of one root. Its root part starts part 0 at frame 0 and lives
// to frame 50; part k draws a random translation, starts part next[k] at
// once when next[k] >= 0, draws a random scale and also lives to frame 50.
Bytes StartChain(const std::vector<int32_t>& next)
{
    // Builds the plain layout, then scrambles it the way fixture files are stored: magic, version
    // 5 (between the 4 and 6 that DataHeaderErrors refuses), one root, the root part, then the
    // parts. Each event is a frame, a type and its arguments. For Chain(3, -1) = {1, 2, -1}, parts
    // 0 and 1 hold four events and part 2 holds three.
    Bytes plain;
    // Low byte first; every field of the layout is one such four-byte word.
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            plain.push_back(uint8_t(v >> (8 * i)));
    };
    // A float goes in as its raw bit pattern.
    auto f32 = [&](float f) {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        u32(v);
    };
    // Three axes as base and range pairs: with base 0 the event holds (0, 1, 0, 0, 0, 0), so only
    // x varies, and each such event takes three draws, as
    // LongChainsOfStartsRunInTheUpdateThatStartsThem counts them.
    auto random = [&](uint32_t type, float base) {  // events 16 and 21: x = base + u
        u32(0);
        u32(type);
        for (float v : {base, 1.0f, base, 0.0f, base, 0.0f})  // base and range interleaved
            f32(v);
    };
    // The four magic characters; DataHeaderErrors shows that another value is refused.
    for (char c : {'E', 'F', 'D', 'T'})
        plain.push_back(uint8_t(c));
    // Version, then the root count.
    u32(5);
    u32(1);  // roots
    // Root flags 0, then the root part: flags 0, two events, frame 0 type 2 starting part 0, then
    // frame 50 type 0.
    u32(0);  // root flags
    u32(0);  // root part: flags, two events
    u32(2);
    u32(0);
    u32(2);
    u32(0);
    u32(50);
    u32(0);
    // Part count; part k is written from next[k], in order.
    u32(uint32_t(next.size()));
    for (int32_t to : next) {
        u32(0);
        // Four events when the part starts another, else three: translation, the optional start,
        // scale, end.
        u32(to >= 0 ? 4 : 3);
        random(16, 0);
        // The start sits between the two random events, so a chain takes every translation draw on
        // the way down and every scale draw on the way back up.
        if (to >= 0) {
            u32(0);
            u32(2);
            u32(uint32_t(to));
        }
        random(21, 1);
        // Last event of each part: frame 50, type 0.
        u32(50);
        u32(0);
    }
    // PagesImagesAndModels runs the same call on fixture bytes to get their plain form, so it
    // works in both directions.
    return qvtest::ObjectScramble(plain);
}

// Parts 0 to n - 1, each starting the next; the last starts `last` (-1: none).
std::vector<int32_t> Chain(int32_t n, int32_t last)
{
    // Chain(4, 1) gives {1, 2, 3, 1}: part 0 leads into a cycle of parts 1 to 3. Any n of at least
    // 1 yields n entries.
    std::vector<int32_t> next;
    for (int32_t k = 0; k + 1 < n; ++k)
        next.push_back(k + 1);
    next.push_back(last);
    return next;
}

// A 4 x 4 bitmap of one colour (0xRRGGBB).
Bytes Bitmap(uint32_t rgb)
{
    // EffectDefinitions gives page i the colour 0x102030 * (i + 1), so no two pages match.
    return qvtest::SolidBitmapFile(4, 4, rgb);
}

// n samples of 8-bit mono sound at 8000 samples a second.
Bytes Wave(int n)
{
    // At this rate 16000 samples last two seconds and 1600 a fifth of one.
    qvtest::Tone tone;
    tone.rate = 8000;
    tone.samples = n;
    return qvtest::PcmWaveTone(tone, 8);
}

LVec3 WorldPosition(const L3D_EFFECT_WORKPART& part)
{
    // Where an update placed the part: a following root shows its owner's x here, and a started
    // part shows its root's translation.
    return part.motionSource.position;
}

// The manager on a renderer that was never created: random numbers and an
// optional sound-effect manager, no device. Definitions are filled in place
// (eight white images, one model), data sets come from generated files.
class Effects : public ::testing::Test
{
protected:
    // The pack override is registered before any load and the seed before any draw. The image and
    // model counts are set after Init and are the bounds the loader checks: with imageCount 8,
    // images 0 to 7 load and 8 is reported as 8/8.
    void SetUp() override
    {
        pack_.Create(1);
        lfmRegistOverride(DRef<LFmOverride>(pack_));
        lfmRegistPack("");
        // The name "fighter" is what the second-load report quotes.
        nnid_ = renderer_.names.AddNnid("fighter");
        // A fixed seed keeps every random event the same from run to run.
        renderer_.random.Seed(1234);
        manager_.Init(&renderer_);
        manager_.imageCount = 8;
        manager_.images.Create(8);
        for (uint32_t i = 0; i < 8; ++i) {
            L3D_EFFECT_IMAGE& image = manager_.images[i];
            // Zeroed, then every colour channel set to 1, so images are opaque white and the fade
            // test can read its alpha product directly.
            std::memset(&image, 0, sizeof image);
            for (float& c : image.colour)
                c = 1;
        }
        manager_.modelCount = 1;
        manager_.models.Create(1);
    }
    void TearDown() override
    {
        // Release runs while seManager still exists, so data sets let go of their sound groups
        // first; the packs go last.
        manager_.Release();
        renderer_.seManager.reset();
        lfmReleasePacks();
    }

    L3D_EFFECT_DATA* LoadPlay(const Bytes& bytes)
    {
        // Each call replaces the file, so after dataSets.RemoveAll a test can load a changed
        // fixture under the same name.
        pack_->files[std::string(kDataName) + ".dat"] = bytes;
        return manager_.LoadData(nnid_, 0, kDataName);
    }
    L3D_EFFECT_DATA* LoadPlay() { return LoadPlay(EffectFixture("play").bytes); }

    // Loads damaged data and returns the fatal report.
    std::string LoadFails(const Bytes& bytes)
    {
        // FatalReport returns the text of the fatal report the call raised, or "<not fatal>" when
        // there was none.
        return FatalReport([&] { LoadPlay(bytes); });
    }

    // Places the root at position or the origin, with identity rotation and unit scale. The
    // defaults play at once with life -1, no owner, no follow and no trail. New roots go at the
    // head of the list, so firstRoot is the root just started.
    L3D_EFFECT_WORKROOT* Play(L3D_EFFECT_DATA* data, uint32_t number, uint32_t wait = 0, int32_t life = -1,
                              const void* owner = nullptr, const L3D_MOTIONSOURCE* follow = nullptr,
                              const float* trailA = nullptr, const float* trailB = nullptr,
                              const float* position = nullptr)
    {
        const float zero[3] = {0, 0, 0}, one[3] = {1, 1, 1};
        manager_.Play(data, number, wait, life, position ? position : zero, LQuat{0, 0, 0, 1}, one, owner, follow,
                      trailA, trailB);
        return manager_.firstRoot;
    }

    uint32_t LiveRoots() const
    {
        uint32_t n = 0;
        // Counts roots reachable from firstRoot through next, the list that Task and _KillRoot
        // keep.
        for (L3D_EFFECT_WORKROOT* r = manager_.firstRoot; r; r = r->next)
            ++n;
        return n;
    }

    // Live parts other than the root part, newest first.
    static std::vector<L3D_EFFECT_WORKPART*> Parts(L3D_EFFECT_WORKROOT* root)
    {
        // A part started earlier sits further down, so Parts(root).back() is the first part
        // started.
        std::vector<L3D_EFFECT_WORKPART*> parts;
        for (L3D_EFFECT_WORKPART* p = root->firstPart; p; p = p->next)
            parts.push_back(p);
        return parts;
    }

    DRef<MemoryPack> pack_;
    L3DRenderer renderer_;
    L3DEffectManager manager_;
    L3D_RENDERER_NNID* nnid_ = nullptr;

private:
    // Declared last: what the other members report as they are made and
    // destroyed is not recorded.
    qvtest::BoxRecorder boxes_;
};

// --- data files ----------------------------------------------------------------------

TEST_F(Effects, DataSetHoldsItsRootsAndName)
{
    L3D_EFFECT_DATA* data = LoadPlay();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->nnid, nnid_);
    EXPECT_STREQ(data->name, kDataName);
    EXPECT_EQ(data->rootCount, uint32_t(kRootCount));
    EXPECT_EQ(manager_.GetData(nnid_), data);
    EXPECT_EQ(manager_.GetFirstData(), data);
    // A name with no loaded set finds nothing.
    EXPECT_EQ(manager_.GetData(renderer_.names.AddNnid("other")), nullptr);
    const L3D_EFFECT_ROOTDEF& starts = data->roots[kPartsDieWithKey];
    ASSERT_EQ(starts.partCount, 2u);
    // Part 0 carries flag 2, the part that dies with the key; event 1 of the root part is type 2
    // and starts part 1.
    EXPECT_EQ(starts.parts[0].flags, 2u);
    EXPECT_EQ(starts.rootPart.eventCount, 3u);
    EXPECT_EQ(starts.rootPart.events[1].type, 2u);
    EXPECT_EQ(starts.rootPart.events[1].args[0].i, 1);
}

TEST_F(Effects, EventsRunInFrameOrderAndKeepFileOrderWithinAFrame)
{
    L3D_EFFECT_DATA* data = LoadPlay();
    const L3D_EFFECT_PARTDEF& part = data->roots[kUnsorted].rootPart;
    // The file's frames 5, 0, 3, 3 load as 0, 3, 3, 5: sorted by frame, with the two frame-3
    // events keeping file order, as their x arguments 2 then 3 show.
    ASSERT_EQ(part.eventCount, 4u);
    const int32_t frames[] = {0, 3, 3, 5};
    const float xs[] = {1, 2, 3};
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(part.events[i].frame, frames[i]) << i;
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(part.events[i].args[0].f, xs[i]) << i;

    // Played: frame 0 moves to x = 1, frame 3 to 2 and then 3, frame 5 ends.
    L3D_EFFECT_WORKROOT* root = Play(data, kUnsorted);
    // Task 1 runs frame 0 (x = 1), tasks 2 and 3 run frames 1 and 2, task 4 runs both frame-3
    // events so x ends at 3, task 5 runs frame 4, and the sixth task reaches frame 5 and ends the
    // root.
    const float seen[] = {1, 1, 1, 3, 3};
    for (float x : seen) {
        manager_.Task();
        ASSERT_EQ(manager_.firstRoot, root);
        EXPECT_EQ(root->rootPart.translation[0], x);
    }
    manager_.Task();
    EXPECT_EQ(manager_.firstRoot, nullptr);
}

TEST_F(Effects, RootBit16IsComputed)
{
    struct Case {
        uint32_t root;
        uint32_t flags;
    };
    // The loader keeps bits 0 and 1 and adds 0x10000 when either is set, and also when only a part
    // is flagged, as for kPartsDieWithKey and kPartFlagOnly.
    const Case cases[] = {
        {kStill, 0}, {kFollowing, 0x10001}, {kDiesWithKey, 0x10002}, {kPartsDieWithKey, 0x10000},
        {kFlagsWithoutReason, 0}, {kPartFlagOnly, 0x10000},
    };
    L3D_EFFECT_DATA* data = LoadPlay();
    for (const Case& c : cases) {
        SCOPED_TRACE("root " + std::to_string(c.root));
        EXPECT_EQ(data->roots[c.root].flags, c.flags);
        // Root part flags load as 0 in every case.
        EXPECT_EQ(data->roots[c.root].rootPart.flags, 0u);  // the file holds 3 for one of them
    }
}

TEST_F(Effects, StoredAnglesAndInterleavedFields)
{
    L3D_EFFECT_DATA* data = LoadPlay();
    const L3D_EFFECT_EVENT* e = data->roots[kStoredAngles].rootPart.events.Get();
    // half is sin 45 = cos 45 degrees, so a 90-degree turn about z is the quaternion (0, 0, half,
    // half).
    const float half = std::sqrt(0.5f);
    struct Case {
        uint32_t event;
        std::vector<float> slots;  // from slot 0
    };
    // Angles load in radians at this factor per degree; pi here is 180 of them.
    const float pi = 180 * 0.017453292f;
    const Case cases[] = {
        {0, {0, 0, half, half}},  // 24: axis (0, 0, 2) normalised, 90 degrees
        {1, {0, 0, 0, 1}},  // 23: no axis, no turn
        {2, {1, 0, 0, 0.5f, 0.25f, 0, pi, 90 * 0.017453292f}},  // 25
        {3, {1, 0, 0, 0.5f, 0.25f, 0, pi, 90 * 0.017453292f}},  // 26
        {4, {1, 0, 0, 0.5f, 0.25f, 0, -45 * 0.017453292f, 360 * 0.017453292f}},  // 32
        {5, {0.1f, 0.3f, 0.5f, 0.7f, 0.2f, 0.4f, 0.6f, 0.8f}},  // 10: bases, then ranges
        {6, {1, 3, 2, 4}},  // 33: x and z bases, then ranges
    };
    // Events 10 and 33 show all bases placed before all ranges in the loaded slots.
    for (const Case& c : cases) {
        SCOPED_TRACE("event " + std::to_string(c.event) + " type " + std::to_string(e[c.event].type));
        for (size_t s = 0; s < c.slots.size(); ++s)
            EXPECT_NEAR(e[c.event].args[s].f, c.slots[s], 1e-6f) << "slot " << s;
    }
    // The integer slots after the floats come through as the file holds them.
    EXPECT_EQ(e[2].args[8].i, 3);
    EXPECT_EQ(e[5].args[8].i, 9);
    EXPECT_EQ(e[6].args[4].i, 5);
    EXPECT_EQ(e[7].args[0].i, 6);
    EXPECT_EQ(e[7].args[1].i, 2);
}

TEST_F(Effects, DataHeaderErrors)
{
    struct Case {
        const char* field;
        uint32_t value;
        const char* report;
    };
    const Case cases[] = {
        {"magic", 0x54444646, "[L3DEffectManager::_LoadData] エフェクトファイル \"effect/effdata.dat\" のヘッダが異常"},
        {"version", 6, "[L3DEffectManager::_LoadData] エフェクトファイル \"effect/effdata.dat\" のバージョンが異常"},
        {"version", 4, "[L3DEffectManager::_LoadData] エフェクトファイル \"effect/effdata.dat\" のバージョンが古すぎる"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.report);
        // A second load for the same nnid is fatal, so each case clears the sets first.
        manager_.dataSets.RemoveAll();
        ObjectFile file = EffectFixture("play");
        // One header word changes per case; versions below 5 and above 5 give different reports.
        file.Set(c.field, c.value);
        EXPECT_EQ(LoadFails(file.bytes), c.report);
    }
}

TEST_F(Effects, UnknownTypeNamesTheFileFirst)
{
    qvtest::LogRecorder log;
    ObjectFile file = EffectFixture("play");
    // Type 40 is one past kTrail's 39 and is refused.
    file.Set("roots[0].rootPart.events[0].type", 40);
    EXPECT_EQ(LoadFails(file.bytes), "[L3DEffectManager::_LoadDataPart] 不明な種類40");
    const std::string text = log.Text();
    const size_t line = text.find("[L3DEffectManager::_LoadDataPart] エフェクトファイル \"effect/effdata\" 内でエラー発生");
    ASSERT_NE(line, std::string::npos) << text;
    // The line naming the file must come before the type report in the log.
    EXPECT_LT(line, text.find("不明な種類40"));
}

TEST_F(Effects, ImageAndModelNumbersAreChecked)
{
    struct Case {
        const char* field;
        int32_t value;
        const char* report;  // null: loads
    };
    // With imageCount 8, images 0 and 7 load while -1 and 8 are refused; with modelCount 1, model
    // -5 loads while -6 and 1 are refused. Reports for part events name root and part, as in
    // root4/part1.
    const Case cases[] = {
        {"roots[0].rootPart.events[0].args[0]", 0, nullptr},
        {"roots[0].rootPart.events[0].args[0]", 7, nullptr},
        {"roots[0].rootPart.events[0].args[0]", -1,
         "[L3DEffectManager::_CheckImage] root0の1個目のeventにおいて使用イメージが異常(-1/8)"},
        {"roots[0].rootPart.events[0].args[0]", 8,
         "[L3DEffectManager::_CheckImage] root0の1個目のeventにおいて使用イメージが異常(8/8)"},
        {"roots[4].parts[1].events[0].args[0]", 8,
         "[L3DEffectManager::_CheckImage] root4/part1の1個目のeventにおいて使用イメージが異常(8/8)"},
        {"roots[5].rootPart.events[0].args[1]", 8,
         "[L3DEffectManager::_CheckImage] root5の1個目のeventにおいて使用イメージが異常(8/8)"},
        {"roots[0].rootPart.events[0].args[1]", -5, nullptr},
        {"roots[0].rootPart.events[0].args[1]", -6,
         "[L3DEffectManager::_CheckModel] root0の1個目のeventにおいて使用モデルが異常(-6)"},
        {"roots[0].rootPart.events[0].args[1]", 1,
         "[L3DEffectManager::_CheckModel] root0の1個目のeventにおいて使用モデルが異常(1)"},
        {"roots[4].parts[1].events[0].args[1]", -5, nullptr},
        {"roots[4].parts[1].events[0].args[1]", -6,
         "[L3DEffectManager::_CheckModel] root4/part1の1個目のeventにおいて使用モデルが異常(-6)"},
        {"roots[4].parts[1].events[0].args[1]", 1,
         "[L3DEffectManager::_CheckModel] root4/part1の1個目のeventにおいて使用モデルが異常(1)"},
        {"roots[6].rootPart.events[0].args[3]", -6,
         "[L3DEffectManager::_CheckModel] root6の1個目のeventにおいて使用モデルが異常(-6)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " = " + std::to_string(c.value));
        manager_.dataSets.RemoveAll();
        ObjectFile file = EffectFixture("play");
        file.Set(c.field, uint32_t(c.value));
        if (!c.report) {
            EXPECT_NE(LoadPlay(file.bytes), nullptr);
            continue;
        }
        qvtest::LogRecorder log;
        EXPECT_EQ(LoadFails(file.bytes), c.report);
        // Keeps the report up to its first ']', for example "[L3DEffectManager::_CheckModel]", so
        // the log line naming the file must come from the same method.
        const std::string method = std::string(c.report).substr(0, std::string(c.report).find(']') + 1);
        EXPECT_TRUE(log.Has(method + " エフェクトファイル \"effect/effdata\" 内でエラー発生")) << log.Text();
    }
}

TEST_F(Effects, SecondDataSetForOneNnidStops)
{
    // A set whose file is missing still counts as loaded: it comes back with zero roots, and
    // loading again for the same nnid is just as fatal.
    for (bool firstMissing : {false, true}) {
        SCOPED_TRACE(firstMissing ? "first file missing" : "first file loaded");
        manager_.dataSets.RemoveAll();
        // With the pack emptied, LoadData finds no file.
        pack_->files.clear();
        L3D_EFFECT_DATA* first = firstMissing ? manager_.LoadData(nnid_, 0, kDataName) : LoadPlay();
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->rootCount, firstMissing ? 0u : uint32_t(kRootCount));
        EXPECT_EQ(LoadFails(EffectFixture("play").bytes),
                  "[L3DEffectManager::LoadData] すでに \"fighter\" は読み込まれている");
    }
    // A null nnid is fatal and reported as 0.
    EXPECT_EQ(FatalReport([&] { manager_.LoadData(nullptr, 0, kDataName); }),
              "[L3DEffectManager::LoadData] 無効なNNID(0)");
}

TEST_F(Effects, MissingFilesLogAtLevel3AndLoadNothing)
{
    // The log threshold is global; the previous value is restored at the end.
    const uint32_t previous = l3dLogThreshold;
    for (uint32_t threshold : {2u, 3u}) {
        SCOPED_TRACE("threshold " + std::to_string(threshold));
        l3dLogThreshold = threshold;
        qvtest::LogRecorder log;
        // Missing definitions leave every count at 0, yet the name is kept.
        manager_.SetProp(0, "effect/effdef");
        EXPECT_EQ(manager_.pageCount, 0u);
        EXPECT_EQ(manager_.imageCount, 0u);
        EXPECT_EQ(manager_.modelCount, 0u);
        EXPECT_STREQ(manager_.definitionName, "effect/effdef");
        L3D_EFFECT_DATA* data = manager_.LoadData(nnid_, 0, kDataName);
        // A missing data file still returns a set, with no roots.
        EXPECT_EQ(data->rootCount, 0u);
        // These messages appear only at threshold 3.
        EXPECT_EQ(log.Has("[L3DEffectManager::_LoadProp] \"effect/effdef\" isn't exist."), threshold == 3)
            << log.Text();
        EXPECT_EQ(log.Has("[L3DEffectManager::_LoadData] \"effect/effdata\" isn't exist"), threshold == 3);
    }
    l3dLogThreshold = previous;
}

TEST_F(Effects, SetPropReplacesEverything)
{
    L3D_EFFECT_DATA* data = LoadPlay();
    const int owner = 0;
    // One registered key and one plain root are live before SetProp.
    Play(data, kDiesWithKey, 0, -1, &owner);
    Play(data, kStill);
    manager_.SetProp(0, "effect/effdef");  // missing: nothing new loads
    // Roots and keys go, then data sets, images and models; the two roots' records return to the
    // one 128-record block, so it is full again.
    EXPECT_EQ(manager_.firstRoot, nullptr);
    EXPECT_EQ(manager_.keyCount, 0u);
    EXPECT_EQ(manager_.GetFirstData(), nullptr);
    EXPECT_EQ(manager_.GetData(nnid_), nullptr);
    EXPECT_EQ(manager_.imageCount, 0u);
    EXPECT_EQ(manager_.modelCount, 0u);
    // The pools stay warm for the next run.
    EXPECT_EQ(manager_.freeRootCount, 128u);
}

TEST_F(Effects, EveryCutOfADataFileIsRefused)
{
    const Bytes whole = EffectFixture("play").bytes;
    // Each prefix SweepCuts passes must give the read report rather than a partly loaded set.
    qvtest::SweepCuts(whole, [&](const uint8_t* data, size_t size) {
        // A set left loaded would make the next load fatal for a different reason.
        manager_.dataSets.RemoveAll();
        EXPECT_EQ(LoadFails(Bytes(data, data + size)), kDataRead);
    });
}

// The deep case of the sweeps: data whose parts start each other at once
// thousands deep loads, plays and steps (a cycle ends in its report and
// leaves the manager usable), and the same data cut inside the chain is
// refused.
TEST_F(Effects, DeeplyNestedStartsLoadPlayAndStep)
{
    struct Case {
        const char* name;
        std::vector<int32_t> next;
        bool cycle;
    };
    // Chain(20000, 10000) runs parts 0 to 19999 and then back to part 10000, so the starts made at
    // once never end.
    const Case cases[] = {
        {"a chain", Chain(20000, -1), false},
        {"a chain into a cycle", Chain(20000, 10000), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes whole = StartChain(c.next);
        // A cut at half lands among the parts; a cut at size - 1 drops only the last byte.
        for (size_t cut : {whole.size() / 2, whole.size() - 1}) {
            SCOPED_TRACE("cut at " + std::to_string(cut));
            manager_.dataSets.RemoveAll();
            EXPECT_EQ(LoadFails(Bytes(whole.begin(), whole.begin() + ptrdiff_t(cut))), kDataRead);
        }
        manager_.dataSets.RemoveAll();
        L3D_EFFECT_DATA* data = LoadPlay(whole);
        // The second root waits one update, so the two roots run a frame apart.
        for (uint32_t wait : {0u, 1u})
            Play(data, 0, wait);
        for (int frame = 0; frame < 3; ++frame) {
            SCOPED_TRACE("frame " + std::to_string(frame));
            // With the cycle, each of the three tasks raises the report, which names the part
            // count 20000; the plain chain is never fatal.
            const std::string report = FatalReport([&] { manager_.Task(); });
            if (c.cycle)
                EXPECT_NE(report.find("のパーツ起動が循環している(20000)"), std::string::npos) << report;
            else
                EXPECT_EQ(report, "<not fatal>");
        }
        // Played roots outlive the case; killing the head until none is left empties the list
        // before the next case reloads.
        while (manager_.firstRoot)
            manager_._KillRoot(manager_.firstRoot);
    }
}

TEST_F(Effects, CountsBeyondTheFileAreRefused)
{
    // Root, part and event counts are raised to 2^32 - 1 or 2^24, far past what the file holds.
    for (const char* field : {"roots.count", "roots[4].parts.count", "roots[4].parts[1].events.count",
                              "roots[0].rootPart.events.count"}) {
        for (uint32_t value : {0xFFFFFFFFu, 0x1000000u}) {
            SCOPED_TRACE(std::string(field) + " = " + std::to_string(value));
            manager_.dataSets.RemoveAll();
            ObjectFile file = EffectFixture("play");
            file.Set(field, value);
            // Refused before a block for the count is asked for.
            qvtest::AllocationWatch watch;
            EXPECT_EQ(LoadFails(file.bytes), kDataRead);
            // The bound grows with the file, not with the count written into it.
            EXPECT_LE(watch.Largest(), 8 * file.bytes.size());
        }
    }
}

// --- playback --------------------------------------------------------------------------

TEST_F(Effects, WaitCountsDownBeforeFrame0)
{
    L3D_EFFECT_DATA* data = LoadPlay();
    // Wait 2, life 10: tasks 1 and 2 count the wait down to 1 and 0 with frame still -1; task 3
    // reaches frame 0, and life has dropped once per task to 10 - 3 = 7.
    L3D_EFFECT_WORKROOT* root = Play(data, kStill, 2, 10);
    for (uint32_t wait : {1u, 0u}) {
        manager_.Task();
        EXPECT_EQ(root->wait, wait);
        EXPECT_EQ(root->rootPart.frame, -1);
    }
    manager_.Task();
    EXPECT_EQ(root->rootPart.frame, 0);
    EXPECT_EQ(root->life, 7);  // life counts during the wait too
}

TEST_F(Effects, HeldRootsStandStill)
{
    L3D_EFFECT_DATA* data = LoadPlay();
    L3D_EFFECT_WORKROOT* root = Play(data, kStill, 0, 10);
    // Hold flags with a counter freeze both life and frame: two tasks count 2 down to 0, and the
    // third clears the flags, takes life to 9 and runs frame 0.
    root->holdFlags = 3;
    root->holdCounter = 2;
    for (uint32_t counter : {1u, 0u}) {
        manager_.Task();
        EXPECT_EQ(root->holdCounter, counter);
        EXPECT_EQ(root->holdFlags, 3u);
        EXPECT_EQ(root->life, 10);
        EXPECT_EQ(root->rootPart.frame, -1);
    }
    manager_.Task();
    EXPECT_EQ(root->holdFlags, 0u);
    EXPECT_EQ(root->life, 9);
    EXPECT_EQ(root->rootPart.frame, 0);
}

TEST_F(Effects, LifeEndsTheEffect)
{
    L3D_EFFECT_DATA* data = LoadPlay();
    // Life 0 removes the root in its first task before frame 0; life 1 runs frame 0 and ends the
    // root in the second task.
    L3D_EFFECT_WORKROOT* root = Play(data, kStill, 0, 0);
    manager_.Task();
    EXPECT_EQ(manager_.firstRoot, nullptr);
    EXPECT_EQ(root->rootPart.frame, -1);  // the record is back in the pool, never run

    root = Play(data, kStill, 0, 1);
    manager_.Task();
    ASSERT_EQ(manager_.firstRoot, root);
    EXPECT_EQ(root->rootPart.frame, 0);
    manager_.Task();
    EXPECT_EQ(manager_.firstRoot, nullptr);
}

TEST_F(Effects, RootWithoutEventsEndsInItsFirstTask)
{
    L3D_EFFECT_DATA* data = LoadPlay();
    // kNoEvents has nothing to run, so its first task removes it.
    Play(data, kNoEvents);
    EXPECT_EQ(LiveRoots(), 1u);
    manager_.Task();
    EXPECT_EQ(LiveRoots(), 0u);
}

TEST_F(Effects, PlayChecksItsArguments)
{
    L3D_EFFECT_DATA* data = LoadPlay();
    // Both refusals leave no root behind.
    EXPECT_EQ(FatalReport([&] { Play(data, kRootCount); }),
              "[L3DEffectManager::Play] 無効なエフェクト番号(29/29)");
    EXPECT_EQ(FatalReport([&] { Play(nullptr, 0); }), "[L3DEffectManager::Play] 無効なエフェクトデータ");
    EXPECT_EQ(LiveRoots(), 0u);
}

TEST_F(Effects, OnlyEffectsThatNeedTheKeyAreRegistered)
{
    L3D_EFFECT_DATA* data = LoadPlay();
    const int owner = 0;
    const float point[3] = {0, 0, 0};
    L3D_MOTIONSOURCE source = {};
    struct Case {
        uint32_t root;
        const L3D_MOTIONSOURCE* follow;
        const float* trail;
        bool registered;
    };
    // kStill registers only when a trail point is given; kFollowing registers even without a
    // source, and both die-with-key roots register. Each registered root is alone under its key,
    // so keyIndex is 0 and _KillRoot drops the entry.
    const Case cases[] = {
        {kStill, nullptr, nullptr, false}, {kStill, &source, nullptr, false},  // bit 0 clear: not followed
        {kStill, nullptr, point, true},    {kFollowing, &source, nullptr, true},
        {kFollowing, nullptr, nullptr, true}, {kDiesWithKey, nullptr, nullptr, true},
        {kPartsDieWithKey, nullptr, nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("root " + std::to_string(c.root));
        // The trail point goes in as trailA.
        L3D_EFFECT_WORKROOT* root = Play(data, c.root, 0, -1, &owner, c.follow, c.trail, nullptr);
        EXPECT_EQ(root->keyIndex, c.registered ? 0 : -1);
        EXPECT_EQ(manager_.keyCount, c.registered ? 1u : 0u);
        manager_._KillRoot(root);
        EXPECT_EQ(manager_.keyCount, 0u);
    }
    // Without registration ReleaseKey does not reach the effect.
    L3D_EFFECT_WORKROOT* plain = Play(data, kStill, 0, -1, &owner);
    manager_.ReleaseKey(&owner);
    EXPECT_EQ(manager_.firstRoot, plain);
}

TEST_F(Effects, FollowingEffectsMoveWithTheirOwnerUntilReleased)
{
    L3D_EFFECT_DATA* data = LoadPlay();
    const int owner = 0;
    L3D_MOTIONSOURCE source = {};
    // Owner at x = 1, effect placed at y = 5: the world position keeps y = 5 and follows the
    // owner's x until ReleaseKey, then stays at the last x seen, 3, with follow cleared.
    source.rotation = LQuat{0, 0, 0, 1};
    source.position = LVec3{1, 0, 0};
    const float place[3] = {0, 5, 0};
    L3D_EFFECT_WORKROOT* root = Play(data, kFollowing, 0, -1, &owner, &source, nullptr, nullptr, place);
    struct Step {
        float ownerX;
        bool release;  // ReleaseKey before the Task
        float seenX;
    };
    const Step steps[] = {{2, false, 2}, {3, false, 3}, {4, true, 3}, {5, false, 3}};
    for (const Step& s : steps) {
        SCOPED_TRACE("owner at " + std::to_string(s.ownerX));
        source.position.x = s.ownerX;
        if (s.release)
            manager_.ReleaseKey(&owner);
        manager_.Task();
        ASSERT_EQ(manager_.firstRoot, root);
        EXPECT_FLOAT_EQ(WorldPosition(root->rootPart).x, s.seenX);
        EXPECT_FLOAT_EQ(WorldPosition(root->rootPart).y, 5.0f);
    }
    EXPECT_EQ(root->follow, nullptr);
    EXPECT_EQ(root->keyIndex, 0);  // survivors stay registered
}

TEST_F(Effects, ReleaseKeyKillsWhatIsMarkedToDieWithIt)
{
    L3D_EFFECT_DATA* data = LoadPlay();
    const int owner = 0;
    // This root starts part 0 (flag 2) and part 1 in its first task; ReleaseKey then removes the
    // kDiesWithKey root and part 0 but leaves this root and part 1.
    L3D_EFFECT_WORKROOT* parts = Play(data, kPartsDieWithKey, 0, -1, &owner);
    Play(data, kDiesWithKey, 0, -1, &owner);
    manager_.Task();
    ASSERT_EQ(Parts(parts).size(), 2u);
    manager_.ReleaseKey(&owner);
    EXPECT_EQ(manager_.firstRoot, parts);
    EXPECT_EQ(LiveRoots(), 1u);
    std::vector<L3D_EFFECT_WORKPART*> left = Parts(parts);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0]->def, &data->roots[kPartsDieWithKey].parts[1]);
}

TEST_F(Effects, KeyEntriesMoveDownWhenAnOwnerIsGone)
{
    L3D_EFFECT_DATA* data = LoadPlay();
    // a and b are distinct objects, so there are two keys: a's entry first at index 0, b's at 1.
    const int a = 0, b = 0;
    Play(data, kDiesWithKey, 0, -1, &a);
    L3D_EFFECT_WORKROOT* fromB1 = Play(data, kDiesWithKey, 0, -1, &b);
    Play(data, kDiesWithKey, 0, -1, &a);
    L3D_EFFECT_WORKROOT* fromB2 = Play(data, kPartsDieWithKey, 0, -1, &b);
    ASSERT_EQ(manager_.keyCount, 2u);
    EXPECT_EQ(fromB1->keyIndex, 1);
    // Removing a's entry moves b's down to 0 and rewrites keyIndex on both of b's roots; b's entry
    // lists its newest root first.
    manager_.ReleaseKey(&a);
    EXPECT_EQ(manager_.keyCount, 1u);
    EXPECT_EQ(manager_.keys[0].owner, &b);
    EXPECT_EQ(fromB1->keyIndex, 0);
    EXPECT_EQ(fromB2->keyIndex, 0);
    EXPECT_EQ(manager_.keys[0].firstRoot, fromB2);
    EXPECT_EQ(LiveRoots(), 2u);
}

TEST_F(Effects, PoolBlocksHandOutTheirLastRecordFirst)
{
    L3D_EFFECT_DATA* data = LoadPlay();
    L3D_EFFECT_WORKROOT* first = Play(data, kPartsDieWithKey);
    // The first Play takes record 127, the last of the 128-record block, and the next takes 126,
    // leaving 126 free.
    ASSERT_EQ(manager_.rootBlocks.GetCount(), 1u);
    L3D_EFFECT_WORKROOT_ALLOC* block = manager_.rootBlocks.Get(manager_.rootBlocks.GetFirst()).Get();
    EXPECT_EQ(first, &block->records[127]);
    EXPECT_EQ(Play(data, kStill), &block->records[126]);
    EXPECT_EQ(manager_.freeRootCount, 126u);
    manager_.Task();  // the first root starts its two parts
    // Parts come off the top of their block the same way: the first part started is record 255.
    L3D_EFFECT_WORKPART_ALLOC* parts = manager_.partBlocks.Get(manager_.partBlocks.GetFirst()).Get();
    std::vector<L3D_EFFECT_WORKPART*> live = Parts(first);
    ASSERT_EQ(live.size(), 2u);
    EXPECT_EQ(live[1], &parts->records[255]);
    EXPECT_EQ(live[0], &parts->records[254]);
    // A record that dies goes back on top.
    manager_._KillRoot(first);
    EXPECT_EQ(Play(data, kStill), first);
}

// --- events ---------------------------------------------------------------------------

TEST_F(Effects, ImageSequenceStopsOnItsLastImage)
{
    L3D_EFFECT_DATA* data = LoadPlay();
    L3D_EFFECT_WORKROOT* root = Play(data, kSequence);
    // Period 2 over images 3 to 5: each image holds for two updates, and the sequence then stays
    // on 5.
    const int32_t shown[] = {3, 3, 4, 4, 5, 5, 5};
    for (int32_t image : shown) {
        manager_.Task();
        EXPECT_EQ(root->rootPart.image, image);
    }
    // The part has display mode 1 and heads the drawn list.
    EXPECT_EQ(root->rootPart.displayMode, 1u);
    EXPECT_EQ(root->firstDrawn, &root->rootPart);
}

TEST_F(Effects, RandomImagesWithPeriod0ChangeEveryUpdate)
{
    L3D_EFFECT_DATA* data = LoadPlay();
    // Reseeded after loading; the reference draws once per update, so Play and each Task take
    // exactly one draw.
    renderer_.random.Seed(99);
    zolt::DRandom reference;
    reference.Seed(99);
    L3D_EFFECT_WORKROOT* root = Play(data, kRandomImages);
    for (int i = 0; i < 20; ++i) {
        manager_.Task();
        EXPECT_EQ(root->rootPart.image, l3dRandomRangeOf(reference.Draw(), 0, 7)) << "update " << i;
        EXPECT_EQ(root->rootPart.displayMode, 3u);
    }
}

TEST_F(Effects, ColourStepFadesAndHoldsAt0)
{
    L3D_EFFECT_DATA* data = LoadPlay();
    // Image alpha 0.5: update 3 gives colour alpha 0.7 and draw alpha 0.35, and from update 10
    // both hold at 0.
    manager_.images[0].colour[3] = 0.5f;
    L3D_EFFECT_WORKROOT* root = Play(data, kFade);
    for (int i = 1; i <= 14; ++i) {
        manager_.Task();
        const float alpha = i < 10 ? 1.0f - 0.1f * float(i) : 0.0f;
        EXPECT_NEAR(root->rootPart.colour[3], alpha, 1e-5f) << "update " << i;
        EXPECT_NEAR(root->rootPart.drawColour[3], alpha * 0.5f, 1e-5f);
        EXPECT_FLOAT_EQ(root->rootPart.colour[0], 1.0f);
    }
    EXPECT_EQ(root->rootPart.colour[3], 0.0f);
}

TEST_F(Effects, QuarterTurns)
{
    const float half = std::sqrt(0.5f);
    struct Case {
        uint32_t root;
        std::vector<std::vector<float>> turns;  // rotation after each update
    };
    // Event 23 twice at frame 0 turns 180 degrees once and stays there; event 24 adds 90 degrees
    // each update, and 270 degrees comes out as (0, 0, half, -half).
    const Case cases[] = {
        {kTurnTwice, {{0, 0, 1, 0}, {0, 0, 1, 0}}},
        {kTurning, {{0, 0, half, half}, {0, 0, 1, 0}, {0, 0, half, -half}}},
    };
    L3D_EFFECT_DATA* data = LoadPlay();
    for (const Case& c : cases) {
        SCOPED_TRACE("root " + std::to_string(c.root));
        L3D_EFFECT_WORKROOT* root = Play(data, c.root);
        for (const auto& want : c.turns) {
            manager_.Task();
            const LQuat& q = root->rootPart.rotation;
            EXPECT_NEAR(q.x, want[0], 1e-5f);
            EXPECT_NEAR(q.y, want[1], 1e-5f);
            EXPECT_NEAR(q.z, want[2], 1e-5f);
            EXPECT_NEAR(q.w, want[3], 1e-5f);
            // The matrix turns x towards y as the quaternion says.
            EXPECT_NEAR(root->rootPart.rotationMatrix.m[0][0], 1 - 2 * want[2] * want[2], 1e-5f);
        }
        // Each root is killed so the next case starts alone.
        manager_._KillRoot(root);
    }
}

// A NaN angle or axis (a file may hold one, and a range of infinity drawn
// at 0 makes one) turns nothing: the random turns take no draw past the one
// that found the NaN, and the rotation stays a number.
TEST_F(Effects, NaNTurnsRotateNothing)
{
    struct Case {
        uint32_t root;
        int draws;  // random numbers the first update takes
    };
    // Draws taken by the first update: one for a NaN angle, four with a NaN axis, none for the
    // stored turn.
    const Case cases[] = {
        {kNaNTurn, 1},
        {kNaNTurningSpeed, 1},
        {kNaNRandomTurns, 1},
        {kNaNAxisTurn, 4},
        {kNaNAxisTurningSpeed, 4},
        {kNaNAxisStoredTurn, 0},
    };
    L3D_EFFECT_DATA* data = LoadPlay();
    for (const Case& c : cases) {
        SCOPED_TRACE("root " + std::to_string(c.root));
        renderer_.random.Seed(99);
        zolt::DRandom expected;
        expected.Seed(99);
        // The reference skips those draws; the renderer's next draw must then match it, so no
        // further draw was taken.
        for (int k = 0; k < c.draws; ++k)
            expected.Draw();
        L3D_EFFECT_WORKROOT* root = Play(data, c.root);
        for (int update = 0; update < 2; ++update) {
            manager_.Task();
            const LQuat& q = root->rootPart.rotation;
            EXPECT_EQ(q.x, 0.0f);
            EXPECT_EQ(q.y, 0.0f);
            EXPECT_EQ(q.z, 0.0f);
            EXPECT_EQ(q.w, 1.0f);
            EXPECT_EQ(root->rootPart.rotationMatrix.m[0][0], 1.0f);
            if (update == 0) {
                EXPECT_EQ(renderer_.random.Draw(), expected.Draw());
            }
        }
        manager_._KillRoot(root);
    }
}

TEST_F(Effects, StartedPartsRunInTheUpdateThatStartsThem)
{
    // kStarts moves the root to (1, 2, 3) and starts part 0, which starts part 1; parts[1] is the
    // older one.
    L3D_EFFECT_DATA* data = LoadPlay();
    L3D_EFFECT_WORKROOT* root = Play(data, kStarts);
    manager_.Task();
    std::vector<L3D_EFFECT_WORKPART*> parts = Parts(root);
    ASSERT_EQ(parts.size(), 2u);
    const L3D_EFFECT_WORKPART* fromRoot = parts[1];
    const L3D_EFFECT_WORKPART* fromPart = parts[0];
    EXPECT_EQ(fromRoot->def, &data->roots[kStarts].parts[0]);
    EXPECT_EQ(fromPart->def, &data->roots[kStarts].parts[1]);
    // The root's part ran after the root part had moved, the other part at
    // once, although the walk had passed the head of the list.
    EXPECT_EQ(fromRoot->frame, 0);
    EXPECT_EQ(fromPart->frame, 0);
    // Both parts take the root's translation in the same update: x 1, z 3.
    for (const L3D_EFFECT_WORKPART* part : {fromRoot, fromPart}) {
        EXPECT_FLOAT_EQ(WorldPosition(*part).x, 1.0f);
        EXPECT_FLOAT_EQ(WorldPosition(*part).z, 3.0f);
    }
    manager_.Task();
    EXPECT_EQ(fromRoot->frame, 1);
    EXPECT_EQ(fromPart->frame, 1);
}

TEST_F(Effects, BadNumbersStopTheUpdate)
{
    L3D_EFFECT_DATA* data = LoadPlay();
    struct Case {
        uint32_t root;
        const char* report;
    };
    const Case cases[] = {
        {kBadStart, "[L3DEffectManager::_TaskPart] パーツ番号が範囲外(5/0)"},
        {kBadJump, "[L3DEffectManager::_TaskPart] パーツ番号が範囲外(3/0)"},
        {kColourWithoutImage, "[L3DEffectManager::_TaskPart] img番号が不正(-1/8)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.report);
        // Each failing root is killed so the next case's Task meets only its own root.
        L3D_EFFECT_WORKROOT* root = Play(data, c.root);
        EXPECT_EQ(FatalReport([&] { manager_.Task(); }), c.report);
        manager_._KillRoot(root);
    }
}

TEST_F(Effects, TrailKeepsTheNewest64Samples)
{
    L3D_EFFECT_DATA* data = LoadPlay();
    // The trail runs from a to b, with b one unit up in y; a's x is set to the update number
    // before each task.
    float a[3] = {0, 0, 0}, b[3] = {0, 1, 0};
    L3D_EFFECT_WORKROOT* root = Play(data, kTrail, 0, -1, nullptr, nullptr, a, b);
    // 65 updates against 64 slots: the sample from update 0 drops out, so points[0] holds x = 1
    // and points[63] holds x = 64.
    for (int i = 0; i < 65; ++i) {
        a[0] = float(i);
        manager_.Task();
    }
    const L3D_EFFECT_TRACKER* tracker = root->rootPart.tracker;
    ASSERT_NE(tracker, nullptr);
    ASSERT_EQ(tracker->pointCount, 64u);
    EXPECT_EQ(tracker->points[0].pointA[0], 1.0f);  // sample 0 was dropped
    EXPECT_EQ(tracker->points[63].pointA[0], 64.0f);
    EXPECT_EQ(tracker->points[63].pointB[1], 1.0f);
    EXPECT_EQ(tracker->points[63].life, 1000);  // the newest does not age
    // Each older point ages by one per update: the oldest, 63 updates back, stands at 937.
    EXPECT_EQ(tracker->points[0].life, 1000 - 63);
}

TEST_F(Effects, SoundEventsPlayFromTheDataSetsGroups)
{
    zolt::DsndManager sound;
    // A real sound device on the desktop window, so that voices can play.
    ASSERT_TRUE(sound.Create(GetDesktopWindow()));
    pack_->files["a.wav"] = Wave(16000);
    // A row whose voices stop when their key is released.
    const std::string rows = "@se0 name=a count=2 flags=stop\n";
    pack_->files["hits.prp"] = Bytes(rows.begin(), rows.end());
    renderer_.seManager.reset(new LSeManager(&sound, 0));
    renderer_.seManager->SetTypeCount(1);
    LSeManager::_GROUPINFO* group = renderer_.seManager->LoadGroup("hits", 0);
    ASSERT_NE(group, nullptr);

    L3D_EFFECT_DATA* data = LoadPlay();
    DRef<LSeManager::_GROUPINFO*> groups;
    groups.Create(1);
    groups[0] = group;
    // SetSeGroup adds the data set's reference to the loader's: 2.
    manager_.SetSeGroup(data, 1, groups);
    EXPECT_EQ(group->references, 2u);

    // Group index seGroupCount plays nothing.
    Play(data, kSoundPastGroups);
    manager_.Task();
    EXPECT_EQ(renderer_.seManager->GetPlaying(), nullptr);

    L3D_EFFECT_WORKROOT* root = Play(data, kSound);
    manager_.Task();
    LSeManager::_VOICEINFO* voice = renderer_.seManager->GetPlaying();
    ASSERT_NE(voice, nullptr);
    // The voice plays from the part's motion source and holds one key.
    EXPECT_EQ(voice->source, l3dSeSource(&root->rootPart.motionSource));
    EXPECT_EQ(renderer_.seManager->GetKeyCount(), 1u);
    EXPECT_EQ(group->references, 3u);  // the loader's, the data set's, the voice's
    // The part's death releases its key, which stops this row's voices.
    manager_._KillRoot(root);
    EXPECT_EQ(renderer_.seManager->GetPlaying(), nullptr);
    EXPECT_EQ(renderer_.seManager->GetKeyCount(), 0u);

    // Release drops the data set's reference; the voice's reference went with the kill, so the
    // loader's single reference remains.
    manager_.Release();
    EXPECT_EQ(group->references, 1u);
    renderer_.seManager.reset();
}

// The data set may hold the only reference of a group it is given again.
TEST_F(Effects, SetSeGroupKeepsGroupsInBothLists)
{
    zolt::DsndManager sound;
    ASSERT_TRUE(sound.Create(GetDesktopWindow()));
    pack_->files["a.wav"] = Wave(1600);
    const std::string rows = "@se0 name=a count=1\n";
    pack_->files["hits.prp"] = Bytes(rows.begin(), rows.end());
    renderer_.seManager.reset(new LSeManager(&sound, 0));
    renderer_.seManager->SetTypeCount(1);
    LSeManager::_GROUPINFO* group = renderer_.seManager->LoadGroup("hits", 0);
    ASSERT_NE(group, nullptr);
    L3D_EFFECT_DATA* data = LoadPlay();
    DRef<LSeManager::_GROUPINFO*> groups;
    groups.Create(1);
    groups[0] = group;
    manager_.SetSeGroup(data, 1, groups);
    renderer_.seManager->UnloadGroup(group);  // the loader lets go of its own
    ASSERT_EQ(group->references, 1u);
    // The data set holds the only reference; giving it the same group again keeps the group
    // loaded, with 1 reference and seGroupCount 1.
    manager_.SetSeGroup(data, 1, groups);
    EXPECT_EQ(renderer_.seManager->GetGroupCount(), 1u);
    EXPECT_EQ(group->references, 1u);
    EXPECT_EQ(data->seGroupCount, 1u);
    // A null data set gives the same report as Play.
    EXPECT_EQ(FatalReport([&] { manager_.SetSeGroup(nullptr, 1, groups); }),
              "[L3DEffectManager::Play] 無効なエフェクトデータ");
    manager_.Release();
    // Release drops the last reference, so the group unloads.
    EXPECT_EQ(renderer_.seManager->GetGroupCount(), 0u);
    renderer_.seManager.reset();
}

// Event 1 naming the root part jumps it at its next update.
TEST_F(Effects, JumpOfTheRootPartWaitsForItsNextUpdate)
{
    ObjectFile file = EffectFixture("play");
    // With these arguments the event names the root part; for five updates the root part stays at
    // frame 0 with jumpFrame 0 and stays live.
    file.Set("roots[22].rootPart.events[0].args[0]", 0);
    file.Set("roots[22].rootPart.events[0].args[1]", uint32_t(-2));
    L3D_EFFECT_DATA* data = LoadPlay(file.bytes);
    L3D_EFFECT_WORKROOT* root = Play(data, kBadJump);
    for (int i = 0; i < 5; ++i) {
        manager_.Task();
        ASSERT_EQ(manager_.firstRoot, root);
        EXPECT_EQ(root->rootPart.frame, 0);
        EXPECT_EQ(root->rootPart.jumpFrame, 0);
    }
}

// An event 1 that jumps to its own frame would run itself again for ever;
// each event runs once per update instead.
TEST_F(Effects, JumpsBackIntoTheUpdateDoNotLoop)
{
    L3D_EFFECT_DATA* data = LoadPlay();
    // The root keeps frame 0 and x = 1 for ten updates: the jump neither loops within a task nor
    // lets the frame advance.
    L3D_EFFECT_WORKROOT* root = Play(data, kJumpToItself);
    for (int i = 0; i < 10; ++i) {
        manager_.Task();
        ASSERT_EQ(manager_.firstRoot, root);
        EXPECT_EQ(root->rootPart.frame, 0);
        EXPECT_EQ(root->rootPart.translation[0], 1.0f);
    }
}

// A part that starts a part like itself at once nests without end.
TEST_F(Effects, StartsNestingDeeperThanThePartCountStop)
{
    L3D_EFFECT_DATA* data = LoadPlay();
    // kStartsItself has one part, so the depth limit is 1 and the report carries 1.
    L3D_EFFECT_WORKROOT* root = Play(data, kStartsItself);
    EXPECT_EQ(FatalReport([&] { manager_.Task(); }),
              "[L3DEffectManager::_TaskPart] エフェクトファイル \"effect/effdata.dat\" のパーツ起動が循環している(1)");
    // The root's start, one start at once (as deep as the root has parts),
    // and the start that was refused.
    EXPECT_EQ(Parts(root).size(), 3u);
}

// A part started at once runs its whole first update before the part that
// started it goes on with its next event, however long the chain: 20 000
// parts each starting the next all run frame 0 in one update, their random
// draws nested (translations down the chain, then scales back up it).
TEST_F(Effects, LongChainsOfStartsRunInTheUpdateThatStartsThem)
{
    const int32_t n = 20000;
    // n = 20000 parts, each starting the next; the seed is set after Play, so the first task's
    // draws start from 77.
    L3D_EFFECT_DATA* data = LoadPlay(StartChain(Chain(n, -1)));
    L3D_EFFECT_WORKROOT* root = Play(data, 0);
    renderer_.random.Seed(77);
    manager_.Task();
    ASSERT_EQ(manager_.firstRoot, root);
    std::vector<L3D_EFFECT_WORKPART*> parts = Parts(root);
    ASSERT_EQ(parts.size(), size_t(n));

    zolt::DRandom expected;
    expected.Seed(77);
    std::vector<float> translations(n), scales(n);
    // Translations are drawn down the chain from part 0, x first with range 1; then the scales are
    // drawn back up from the last part, three draws per event each way.
    for (int32_t k = 0; k < n; ++k) {
        translations[k] = 0 + l3dRandomUnit(expected) * 1.0f;
        l3dRandomUnit(expected);
        l3dRandomUnit(expected);
    }
    for (int32_t k = n - 1; k >= 0; --k) {
        scales[k] = 1 + l3dRandomUnit(expected) * 1.0f;
        l3dRandomUnit(expected);
        l3dRandomUnit(expected);
    }
    int wrong = 0;
    // HasFailure stays true once any check has failed, so the loop stops five parts after the
    // first failure.
    for (int32_t k = 0; k < n && wrong < 5; ++k) {
        const L3D_EFFECT_WORKPART* part = parts[size_t(n - 1 - k)];  // newest first
        SCOPED_TRACE("part " + std::to_string(k));
        EXPECT_EQ(part->def, &data->roots[0].parts[k]);
        EXPECT_EQ(part->frame, 0);
        EXPECT_FLOAT_EQ(part->translation[0], translations[size_t(k)]);
        EXPECT_FLOAT_EQ(part->scale[0], scales[size_t(k)]);
        wrong += ::testing::Test::HasFailure() ? 1 : 0;
    }
    // A second task moves the newest and oldest parts to frame 1.
    manager_.Task();
    EXPECT_EQ(parts.front()->frame, 1);
    EXPECT_EQ(parts.back()->frame, 1);
    manager_._KillRoot(root);
    EXPECT_EQ(manager_.firstRoot, nullptr);
}

// Starts at once that come back to a part already on the way never end: the
// update stops with the cycle report once the chain is deeper than the root
// has parts, having started one part per level and the one it refused.
TEST_F(Effects, CyclesOfStartsStopWithTheCycleReport)
{
    struct Case {
        const char* name;
        std::vector<int32_t> next;
    };
    // Chain(20000, 19998) ends with parts 19998 and 19999 starting each other; Chain(20000, 0)
    // leads back to part 0.
    const Case cases[] = {
        {"two parts starting each other", {1, 0}},
        {"a part starting itself", {0}},
        {"20 000 parts ending in a two-part cycle", Chain(20000, 19998)},
        {"20 000 parts ending where they began", Chain(20000, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        manager_.dataSets.RemoveAll();
        L3D_EFFECT_DATA* data = LoadPlay(StartChain(c.next));
        L3D_EFFECT_WORKROOT* root = Play(data, 0);
        const size_t n = c.next.size();
        // The report carries n, the root's part count.
        EXPECT_EQ(FatalReport([&] { manager_.Task(); }),
                  "[L3DEffectManager::_TaskPart] エフェクトファイル \"effect/effdata.dat\" のパーツ起動が循環している(" +
                      std::to_string(n) + ")");
        // n + 2 parts: the root's start, one start at once per level up to n, and the refused one;
        // {1, 0} gives 4.
        EXPECT_EQ(Parts(root).size(), n + 2);
        manager_._KillRoot(root);
        // The manager goes on: a chain without a cycle runs in the next update.
        manager_.dataSets.RemoveAll();
        data = LoadPlay(StartChain(Chain(3, -1)));
        root = Play(data, 0);
        manager_.Task();
        EXPECT_EQ(Parts(root).size(), 3u);
        manager_._KillRoot(root);
    }
}

// --- definitions on a device -------------------------------------------------------------

class EffectDefinitions : public devtest::DeviceTest
{
protected:
    void SetUp() override
    {
        // DeviceTest is set up first, then the pack, the window and the renderer, and finally six
        // page bitmaps effect/effdef0.bmp to effect/effdef5.bmp.
        DeviceTest::SetUp();
        pack_.Create(1);
        lfmRegistOverride(DRef<LFmOverride>(pack_));
        lfmRegistPack("");
        CreateWindowed();
        CreateRenderer(renderer_);
        for (uint32_t i = 0; i < 6; ++i)
            pack_->files["effect/effdef" + std::to_string(i) + ".bmp"] = Bitmap(0x102030 * (i + 1));
    }
    void TearDown() override
    {
        // The renderer is released before the device fixture is torn down.
        renderer_.Release();
        DeviceTest::TearDown();
        lfmReleasePacks();
    }

    // CreateRenderer makes the effect manager, so tests reach it through the renderer.
    L3DEffectManager& Manager() { return *renderer_.effectManager; }

    void SetProp(const Bytes& bytes)
    {
        pack_->files["effect/effdef.dat"] = bytes;
        Manager().SetProp(0, "effect/effdef");
    }

    DRef<MemoryPack> pack_;
    L3DRenderer renderer_;
};

TEST_F(EffectDefinitions, PagesImagesAndModels)
{
    ObjectFile file = EffectFixture("effdef");
    SetProp(file.bytes);
    L3DEffectManager& m = Manager();
    ASSERT_EQ(m.pageCount, 6u);
    for (uint32_t i = 0; i < 6; ++i) {
        SCOPED_TRACE("page " + std::to_string(i));
        ASSERT_FALSE(m.pages[i].texture.IsEmpty());
        // Each page i loads effect/effdefi as its texture, with one draw key per blend from 0 to
        // 5, all sharing the device texture.
        EXPECT_EQ(std::string(m.pages[i].texture->name), "0/effect/effdef" + std::to_string(i));
        for (uint32_t blend = 0; blend < 6; ++blend) {
            EXPECT_EQ(m.pages[i].drawKeys[blend].blend, blend);
            EXPECT_EQ(m.pages[i].drawKeys[blend].deviceTexture, m.pages[i].texture->texture);
        }
    }
    ASSERT_EQ(m.imageCount, 3u);
    const Bytes plain = qvtest::ObjectScramble(file.bytes);
    // Image 1 equals the 56-byte record that starts at its page field in the plain file bytes.
    EXPECT_EQ(std::memcmp(&m.images[1], plain.data() + file.Field("images[1].page").at, 56), 0);
    EXPECT_EQ(m.images[1].blend, 5);
    EXPECT_FLOAT_EQ(m.images[1].colour[1], 0.25f);
    ASSERT_EQ(m.modelCount, 2u);
    EXPECT_EQ(m.models[0].vertexCount, 3u);
    EXPECT_FLOAT_EQ(m.models[0].vertices[2].t, 1.0f);
    ASSERT_EQ(m.models[1].indexCount, 3u);
    EXPECT_EQ(m.models[1].indices[0], 4464u);  // 70000 keeps its low 16 bits
    EXPECT_EQ(m.models[1].indices[2], 4464u);
}

TEST_F(EffectDefinitions, HeaderErrors)
{
    struct Case {
        const char* field;
        uint32_t value;
        const char* report;
    };
    // Each case changes one header word of the definition fixture and expects its own report.
    const Case cases[] = {
        {"magic", 0x44534646, "[L3DEffectManager::SetProp] システム定義ファイル \"effect/effdef.dat\" のヘッダが異常"},
        {"version", 1, "[L3DEffectManager::SetProp] システム定義ファイル \"effect/effdef.dat\" のバージョンが異常"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.report);
        ObjectFile file = EffectFixture("effdef");
        file.Set(c.field, c.value);
        EXPECT_EQ(Fatal([&] { SetProp(file.bytes); }), c.report);
    }
}

// Definitions that drawing could not use are refused when they load.
TEST_F(EffectDefinitions, UnusableRecordsAreReadFailures)
{
    struct Case {
        const char* field;
        uint32_t value;
    };
    // Values just past what drawing can use: page 6 of six pages, blend 6, index 3 with three
    // vertices, index counts 2 and 4, and counts too large for the file.
    const Case cases[] = {
        {"images[2].page", 6},          {"images[2].page", 0xFFFFFFFF}, {"images[0].blend", 6},
        {"images[0].blend", 0xFFFFFFFF}, {"models[0].indices[1]", 3},    {"models[0].indices.count", 2},
        {"models[0].indices.count", 4}, {"pages.count", 0xFFFFFFFF},   {"images.count", 0x1000000},
        {"models.count", 0xFFFFFFFF},   {"models[1].vertices.count", 0xFFFFFFFF},
        {"models[1].indices.count", 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " = " + std::to_string(c.value));
        ObjectFile file = EffectFixture("effdef");
        file.Set(c.field, c.value);
        pack_->files["effect/effdef.dat"] = file.bytes;
        qvtest::AllocationWatch watch;
        EXPECT_EQ(Fatal([&] { Manager().SetProp(0, "effect/effdef"); }), kDefinitionRead);
        // The largest block stays within twice the file size, so no huge count is allocated first.
        EXPECT_LE(watch.Largest(), 2 * file.bytes.size());
    }
    // The edges that stay usable.
    ObjectFile file = EffectFixture("effdef");
    // Page 5, blend 5 and index 2 are the largest values that still load.
    file.Set("images[0].page", 5);
    file.Set("images[0].blend", 5);
    file.Set("models[0].indices[1]", 2);
    SetProp(file.bytes);
    EXPECT_EQ(Manager().imageCount, 3u);
}

}  // namespace
