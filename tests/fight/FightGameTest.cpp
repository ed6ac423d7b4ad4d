// The state sequences of the fixture fight: how two runs are compared and
// how a run travels between the two float builds as text.
#include "FightGame.h"

#include <gtest/gtest.h>

namespace fighttest {
namespace {

// Builds frames whose part hashes all differ: (f + 1) * 1000003 + i * 7919, so frame 0 has 1000003
// and 1007922 in parts 0 and 1, and frame 1 has 2000006 in part 0.
std::vector<FrameState> run(size_t frames)
{
    std::vector<FrameState> states(frames);
    for (size_t f = 0; f < frames; ++f)
        for (uint32_t i = 0; i < kStateParts; ++i)
            states[f].parts[i] = (f + 1) * 1000003u + i * 7919u;
    return states;
}

TEST(FightGameTest, ComparisonNamesTheFirstDifferingFrameAndPart)
{
    struct Case {
        const char* name;
        size_t framesB;
        std::vector<std::pair<size_t, uint32_t>> changes;  // frame, part
        int64_t frame;
        int part;
        uint32_t differing;
    };
    // Changes at frames 30 and 12 report frame 12, and within it the lower part,
    // kPartPlayer0Movement before kPartScoretips. Missing frames count as differing, so a 40-frame
    // run gives 10 and a change at frame 3 of 45 frames gives 1 + 5 = 6.
    const Case cases[] = {
        {"equal", 50, {}, -1, -1, 0},
        {"one bullet", 50, {{17, kPartBullets1}}, 17, kPartBullets1, 1},
        {"earliest frame wins, then lowest part", 50, {{30, kPartGenerator}, {12, kPartScoretips}, {12, kPartPlayer0Movement}},
         12, kPartPlayer0Movement, 2},
        {"a shorter run", 40, {}, 40, -1, 10},
        {"a difference before the end", 45, {{3, kPartEffects}}, 3, kPartEffects, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<FrameState> a = run(50);
        std::vector<FrameState> b = run(c.framesB);
        for (const auto& change : c.changes)
            b[change.first].parts[change.second] ^= 1;
        StateDifference d = compareStates(a, b);
        EXPECT_EQ(d.frame, c.frame);
        EXPECT_EQ(d.part, c.part);
        EXPECT_EQ(d.differingFrames, c.differing);
        if (c.part >= 0) {
            EXPECT_NE(d.describe().find(kStatePartNames[c.part]), std::string::npos) << d.describe();
        }
    }
}

TEST(FightGameTest, StatesSurviveTheirTextForm)
{
    std::vector<FrameState> states = run(3);
    // All ones and zero check that every hex digit of a 64-bit hash survives the text form.
    states[1].parts[kPartQuiescence] = ~0ull;
    states[2].parts[kPartSystem] = 0;
    std::vector<FrameState> back = parseStates(formatStates(states));
    EXPECT_EQ(compareStates(states, back).frame, -1);
    EXPECT_EQ(back.size(), 3u);
    // A cut last line is not taken for a frame.
    std::string text = formatStates(states);
    // Cutting twenty characters off the end leaves frame 2's line incomplete, so only frames 0 and
    // 1 come back.
    EXPECT_EQ(parseStates(text.substr(0, text.size() - 20)).size(), 2u);
}

}  // namespace
}  // namespace fighttest
