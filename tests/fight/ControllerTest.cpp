/*
 * These tests drive controllers frame by frame and check both the button flags they produce and
 * the section they record. A Script feeds scripted values through a ZurInputSource into a button
 * tracker that ControllerInput refreshes from, while ControllerNone has its flags set directly
 * before each refresh. writeRecord writes the recorded frames, and ControllerReplay reads them
 * back. As the tests read it, a section is a big-endian 32-bit kind and frame count, then per
 * frame a 64-bit mask, high word first, with event in bits 0–15, status in bits 16–31 and intr in
 * bits 32–47; in kind 2 each mask is followed by sixteen 32-bit floats. A replay throws
 * LExceptGame past its last frame and when its header is damaged.
 */
#include "fight/Controller.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/File.h"
#include "base/LExceptGame.h"
#include "platform/zurButton.h"
#include "platform/zurCore.h"
#include "platform/zurFile.h"
#include "platform/zurReport.h"
#include "tests/support/AllocationWatch.h"
#include "tests/support/ByteBuilder.h"
#include "tests/support/ReportCapture.h"
#include "tests/support/ScratchDir.h"

namespace {

using qvtest::Bytes;

// Sixteen or more buttons whose values follow a script: row f holds the
// values of update f; past the script every button reads 0.
struct Script {
    uint32_t buttons = 16;
    uint32_t analogMask = 0;  // bit b: button b reports itself analog
    std::vector<std::vector<float>> rows;
    size_t next = 0;
    // Thirty-two entries, so a script may report up to 32 buttons, as the 20-button test does.
    std::vector<float> current = std::vector<float>(32, 0.0f);
};

ZurInputSource sourceFor(Script* script)
{
    ZurInputSource source = {};
    source.context = script;
    // Each tracker update clears every value and then copies the next row, if any, so after the
    // last row every button reads 0.
    source.update = [](void* c) {
        auto* s = static_cast<Script*>(c);
        std::fill(s->current.begin(), s->current.end(), 0.0f);
        if (s->next < s->rows.size()) {
            const std::vector<float>& row = s->rows[s->next++];
            std::copy(row.begin(), row.end(), s->current.begin());
        }
    };
    source.count = [](void* c) { return static_cast<Script*>(c)->buttons; };
    // Reports 1 for button b when bit b of analogMask is set, and 0 otherwise.
    source.flags = [](void* c, uint32_t b) -> uint32_t { return (static_cast<Script*>(c)->analogMask >> b) & 1; };
    source.value = [](void* c, uint32_t b) { return static_cast<Script*>(c)->current[b]; };
    return source;
}

// A busy pseudo-random player: every button changes now and then.
Script busyScript(uint32_t frames)
{
    Script script;
    // The fixed-seed linear congruential step makes the same busy run each time; (x >> 16) % 3
    // halved gives 0, 0.5 or 1.
    uint32_t x = 12345;
    for (uint32_t f = 0; f < frames; ++f) {
        std::vector<float> row(16);
        for (uint32_t b = 0; b < 16; ++b) {
            x = x * 1103515245u + 12345u;
            row[b] = ((x >> 16) % 3) / 2.0f;  // 0, 0.5 or 1
        }
        script.rows.push_back(row);
    }
    return script;
}

struct Flags {
    bool event[16], status[16], intr[16];
    float value[16];
    explicit Flags(const Controller& c)
    {
        std::memcpy(event, c.event, sizeof event);
        std::memcpy(status, c.status, sizeof status);
        std::memcpy(intr, c.intr, sizeof intr);
        std::memcpy(value, c.value, sizeof value);
    }
    // Values are left out of the comparison because kind 1 sections record no values.
    bool operator==(const Flags& o) const
    {
        return !std::memcmp(event, o.event, sizeof event) && !std::memcmp(status, o.status, sizeof status) &&
               !std::memcmp(intr, o.intr, sizeof intr);
    }
};

class ControllerTest : public ::testing::Test {
protected:
    qvtest::ReportCapture reports;

    void TearDown() override
    {
        if (tracker)
            zurButtonTrackerDestroy(tracker);
    }

    void track(Script& script)
    {
        ZurInputSource source = sourceFor(&script);
        tracker = zurButtonTrackerCreate(&source, 20, 10);
    }

    // Writes the controller's section alone into a file and returns its path.
    std::wstring writeSection(const Controller& controller, const wchar_t* name = L"section.rep")
    {
        // Always writes to the given name in the scratch folder, so tests may also read the file
        // back by that name.
        std::wstring path = scratch.path() + name;
        File file;
        file.create(path.c_str(), ZUR_FILE_WRITE, ZUR_FILE_CREATE);
        controller.writeRecord(file);
        file.close();
        return path;
    }

    qvtest::ScratchDir scratch{L"fight"};
    ZurButtonTracker* tracker = nullptr;
};

uint32_t be32(const Bytes& b, size_t at)
{
    // Reads a big-endian 32-bit word starting at byte `at`.
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

TEST_F(ControllerTest, MaskLayoutPutsEventStatusAndIntrInTheirOwnWords)
{
    struct Case {
        int which;  // 0 event, 1 status, 2 intr
        uint32_t button;
        uint64_t mask;
    };
    // For example, status for button 0 is bit 16 (0x10000) in the low word, and intr for button 15
    // is bit 47, which is 0x8000 in the high word.
    const Case cases[] = {
        {0, 0, 0x1}, {0, 15, 0x8000}, {1, 0, 0x10000}, {1, 15, 0x80000000ull},
        {2, 0, 0x100000000ull}, {2, 15, 0x800000000000ull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flag " << c.which << " button " << c.button);
        ControllerNone controller(kRecordButtons);
        bool* flags[] = {controller.event, controller.status, controller.intr};
        flags[c.which][c.button] = true;
        controller.refresh();
        Bytes bytes = scratch.read(writeSection(controller).substr(scratch.path().size()));
        // Sixteen bytes: the 8-byte header, then one 8-byte mask.
        ASSERT_EQ(bytes.size(), 16u);
        EXPECT_EQ(be32(bytes, 8), uint32_t(c.mask >> 32)) << "high word first";
        EXPECT_EQ(be32(bytes, 12), uint32_t(c.mask));
    }
}

TEST_F(ControllerTest, RecordingOf1234FramesIsTwoFullChunksAndPlaysBack)
{
    Script script = busyScript(1234);
    track(script);
    ControllerInput input(kRecordButtons, &tracker);
    EXPECT_EQ(input.getKind(), ControllerKind::Input);
    std::vector<Flags> seen;
    for (int f = 0; f < 1234; ++f) {
        input.refresh();
        seen.emplace_back(input);
    }
    // 1234 frames fill two chunks of 600 frames; the remaining 34 frames do not make a full chunk.
    EXPECT_EQ(input.fullChunks(), 2u);
    EXPECT_EQ(input.recordedFrames(), 1234u);
    std::wstring path = writeSection(input);
    Bytes bytes = scratch.read(L"section.rep");
    // A kind 1 section is 8 header bytes plus 8 bytes per frame, with kind 1 and the frame count
    // in the header.
    ASSERT_EQ(bytes.size(), 8u + 1234u * 8u);
    EXPECT_EQ(be32(bytes, 0), 1u);
    EXPECT_EQ(be32(bytes, 4), 1234u);

    File file;
    file.create(path.c_str(), ZUR_FILE_READ_DISK, 0);
    ControllerReplay replay(file);
    EXPECT_EQ(replay.getKind(), ControllerKind::Replay);
    EXPECT_EQ(replay.frameCount(), 1234u);
    for (int f = 0; f < 1234; ++f) {
        SCOPED_TRACE(f);
        replay.refresh();
        ASSERT_TRUE(Flags(replay) == seen[f]);
        for (uint32_t b = 0; b < 16; ++b)
            ASSERT_EQ(replay.value[b], 0.0f) << "kind 1 carries no values";
    }
    // Refreshing past the last frame throws and reports exactly one error.
    EXPECT_THROW(replay.refresh(), LExceptGame);
    ASSERT_EQ(reports.errors().size(), 1u);
    EXPECT_EQ(reports.errors()[0], L"Error: [ControllerReplay::refresh] リプレイ異常");
}

TEST_F(ControllerTest, ChunkBoundaries)
{
    struct Case {
        int frames;
        uint32_t fullChunks;
    };
    // A chunk holds 600 frames and counts as full only once a later frame is recorded: 600 frames
    // give 0 full chunks and 601 give 1.
    const Case cases[] = {{0, 0}, {1, 0}, {599, 0}, {600, 0}, {601, 1}, {1200, 1}, {1201, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        ControllerNone controller(kRecordButtons);
        for (int f = 0; f < c.frames; ++f) {
            for (bool& held : controller.status)
                held = false;
            controller.status[f % 16] = true;
            controller.refresh();
        }
        EXPECT_EQ(controller.fullChunks(), c.fullChunks);
        writeSection(controller);
        Bytes bytes = scratch.read(L"section.rep");
        ASSERT_EQ(bytes.size(), 8u + 8u * c.frames);
        EXPECT_EQ(be32(bytes, 4), uint32_t(c.frames));
        if (c.frames) {
            // The last frame f = frames - 1 holds button f % 16, so its status bit is 16 + f % 16.
            // For 601 frames, f = 600 gives bit 24.
            EXPECT_EQ(be32(bytes, bytes.size() - 4), 1u << (16 + (c.frames - 1) % 16))
                << "the last frame's flags are written last";
        }
    }
}

TEST_F(ControllerTest, WithoutRecordingNothingIsWritten)
{
    ControllerNone controller(kRecordNone);
    controller.refresh();
    writeSection(controller);
    // kRecordNone records nothing, so the file stays empty.
    EXPECT_TRUE(scratch.read(L"section.rep").empty());
}

TEST_F(ControllerTest, IdlePlayerStillPlaysBack)
{
    ControllerNone idle(kRecordButtons);
    // Frames with no button pressed are still recorded, and all five play back.
    for (int f = 0; f < 5; ++f)
        idle.refresh();
    std::wstring path = writeSection(idle);
    File file;
    file.create(path.c_str(), ZUR_FILE_READ_DISK, 0);
    ControllerReplay replay(file);
    EXPECT_EQ(replay.frameCount(), 5u);
    for (int f = 0; f < 5; ++f)
        EXPECT_NO_THROW(replay.refresh()) << f;
    EXPECT_TRUE(reports.errors().empty());
}

TEST_F(ControllerTest, IntrFollowsQuickPressForAnalogAndDoublePressForDigital)
{
    // Button 0 analog, button 1 digital, both fed the same values: a long
    // rest, a jump to full (a quick full press), a release, then a slow
    // press within the double-press window.
    Script script;
    script.analogMask = 1;
    std::vector<float> values(25, 0.0f);
    // Frame 25 jumps from rest to 1.0, frame 26 releases, and frames 27 to 29 rise slowly to 0.5.
    values.insert(values.end(), {1.0f, 0.0f, 0.2f, 0.35f, 0.5f});
    for (float v : values)
        script.rows.push_back({v, v});
    track(script);
    ControllerInput input(kRecordNone, &tracker);
    struct Case {
        size_t frame;
        bool analogIntr, digitalIntr;
    };
    // At frame 25, only the analog button's quick full press sets intr. At frame 29, only the
    // digital button's second press, four frames after the first, sets it.
    const Case cases[] = {{25, true, false}, {29, false, true}};
    size_t frame = 0;
    for (const Case& c : cases) {
        // Refreshes until frame c.frame has been processed, so the checks see that frame's flags.
        while (frame <= c.frame) {
            input.refresh();
            ++frame;
        }
        SCOPED_TRACE(c.frame);
        EXPECT_TRUE(input.event[0] && input.event[1]);
        EXPECT_EQ(input.intr[0], c.analogIntr);
        EXPECT_EQ(input.intr[1], c.digitalIntr);
    }
}

TEST_F(ControllerTest, ButtonsBeyondFifteenAreIgnored)
{
    Script script;
    script.buttons = 20;
    std::vector<float> row(20, 0.0f);
    // Only buttons 16 to 19 are pressed, and the controller tracks just the first sixteen.
    for (int b = 16; b < 20; ++b)
        row[b] = 1.0f;
    script.rows.push_back(row);
    track(script);
    ControllerInput input(kRecordNone, &tracker);
    input.refresh();
    for (uint32_t b = 0; b < 16; ++b) {
        SCOPED_TRACE(b);
        EXPECT_FALSE(input.event[b]);
        EXPECT_FALSE(input.status[b]);
        EXPECT_FALSE(input.intr[b]);
        EXPECT_EQ(input.value[b], 0.0f);
    }
}

TEST_F(ControllerTest, KindTwoFileWrittenByHandPlaysValues)
{
    qvtest::ByteBuilder b;
    b.U32BE(2).U32BE(2);
    // Frame 0 has bits 0, 16 and 32, giving event, status and intr for button 0. Frame 1 has bits
    // 31 and 47, giving status and intr for button 15.
    const uint64_t masks[] = {0x0000000100010001ull, 0x0000800080000000ull};
    for (int f = 0; f < 2; ++f) {
        b.U32BE(uint32_t(masks[f] >> 32)).U32BE(uint32_t(masks[f]));
        for (int i = 0; i < 16; ++i) {
            // Value i of frame f is (f * 16 + i) / 32, written as the float's raw bits in
            // big-endian order.
            float v = (f * 16 + i) / 32.0f;
            uint32_t bits;
            std::memcpy(&bits, &v, 4);
            b.U32BE(bits);
        }
    }
    std::wstring path = scratch.write(L"kind2.rep", b);
    File file;
    file.create(path.c_str(), ZUR_FILE_READ_DISK, 0);
    ControllerReplay replay(file);
    EXPECT_EQ(replay.replayKind(), 2u);
    replay.refresh();
    EXPECT_TRUE(replay.event[0] && replay.status[0] && replay.intr[0]);
    EXPECT_FALSE(replay.event[1] || replay.status[15] || replay.intr[15]);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(replay.value[i], i / 32.0f) << i;
    replay.refresh();
    EXPECT_TRUE(replay.status[15] && replay.intr[15]);
    EXPECT_FALSE(replay.event[0] || replay.status[0] || replay.intr[0]);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(replay.value[i], (16 + i) / 32.0f) << i;
    EXPECT_THROW(replay.refresh(), LExceptGame);
}

TEST_F(ControllerTest, DamagedSectionsAreRefusedByName)
{
    struct Case {
        const char* name;
        Bytes bytes;
        std::wstring message;
    };
    // A kind 1 header claims 0x20000000 frames, but the file is padded to only 100 bytes.
    Bytes padTo100 = qvtest::ByteBuilder().U32BE(1).U32BE(0x20000000).Get();
    padTo100.resize(100);
    const Case cases[] = {
        {"unknown kind, checked before the count", qvtest::ByteBuilder().U32BE(3).Get(),
         L"Error: [ControllerReplay::ControllerReplay] 不明なリプレイ種別です(3)"},
        {"count beyond the file", padTo100, L"Error: [File::readU64] ファイル操作でエラーが発生しました。"},
        {"kind 2 count beyond the file", qvtest::ByteBuilder().U32BE(2).U32BE(1).U32BE(0).U32BE(0).Get(),
         L"Error: [File::readU64] ファイル操作でエラーが発生しました。"},
        {"no count", qvtest::ByteBuilder().U32BE(1).Get(),
         L"Error: [File::readU32] ファイル操作でエラーが発生しました。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The capture is cleared so that each case's single report can be checked alone.
        reports.clear();
        std::wstring path = scratch.write(L"damaged.rep", c.bytes);
        File file;
        file.create(path.c_str(), ZUR_FILE_READ_DISK, 0);
        qvtest::AllocationWatch watch;
        EXPECT_THROW(ControllerReplay replay(file), LExceptGame);
        // The largest allocation stays below 4096 bytes, so no buffer is sized from the claimed
        // count before the read fails.
        EXPECT_LT(watch.Largest(), 4096u) << "nothing is sized from a refused count";
        ASSERT_EQ(reports.errors().size(), 1u);
        EXPECT_EQ(reports.errors()[0], c.message);
    }
}

}  // namespace
