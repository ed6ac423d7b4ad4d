// A fight saved as a replay and played back must go through the same states
// frame by frame: the replay holds only the version, the seed and the
// buttons, so everything else has to follow from them.
#include <cstdio>
#include <string>
#include <vector>

#include <windows.h>

#include "FightGame.h"
#include "fight/KwEngine.h"
#include "tests/support/ScratchDir.h"

namespace fighttest {
namespace {

// Frames of the fixture fight: the system script ends it after these.
constexpr uint32_t kFightFrames = 3200;
// Environment variable naming the folder into which the SSE2 program writes
// its replay and its states for the x87 program.
const wchar_t kHandoffVariable[] = L"QV_FIGHT_HANDOFF";

class FightDeterminismTest : public FightGame {
protected:
    // The fight saved to "fight.rep"; false when the engine has no players.
    bool saveFight(std::vector<FrameState>& states, FightTally& tally)
    {
        Options options;
        options.frames = kFightFrames;
        options.replay = kSaveReplay;
        return play(prepare(options), kFightFrames + 10, states, &tally);
    }
    bool replayFight(std::vector<FrameState>& states, FightTally& tally)
    {
        Options options;
        options.frames = kFightFrames;
        options.replay = kPlayReplay;
        return play(prepare(options), kFightFrames + 10, states, &tally);
    }
};

void expectAFullFight(const FightTally& tally)
{
    EXPECT_GE(tally.frames, 3000u);
    EXPECT_GT(tally.mostBullets, 0u) << "no bullet flew";
    EXPECT_GT(tally.mostScoretips, 0u) << "no scoretip flew";
    EXPECT_GT(tally.timeStopFrames, 0u) << "time never stood still";
    EXPECT_GT(tally.pausedFrames, 0u) << "the game objects never paused";
    EXPECT_GT(tally.frozenEffectFrames, 0u) << "no live effect was held by a time stop";
    EXPECT_GT(tally.generatorMoves, 0u) << "nothing was drawn from the generator";
    EXPECT_EQ(tally.x87WordOff, 0u) << "frames ran with the x87 unit's precision above 24 bits";
}

void print(const char* what, const FightTally& t)
{
    std::printf("%s: %u frames, at most %u bullets (mean %.1f), at most %u scoretips, %u time-stop frames, "
                "%u paused frames, %u frames with held effects, generator drawn in %u frames\n",
                what, t.frames, t.mostBullets, t.frames ? static_cast<double>(t.bulletFrames) / t.frames : 0.0,
                t.mostScoretips, t.timeStopFrames, t.pausedFrames, t.frozenEffectFrames, t.generatorMoves);
}

TEST_F(FightDeterminismTest, ReplayGoesThroughTheSameStatesAsTheSavedFight)
{
    std::vector<FrameState> saved, replayed;
    FightTally savedTally, replayedTally;
    if (!saveFight(saved, savedTally))
        GTEST_SKIP() << "the engine builds no players";
    print("saved fight", savedTally);
    expectAFullFight(savedTally);
    std::string replay = readGameFile(L"fight.rep");
    ASSERT_GT(replay.size(), 8u) << "no replay sections were written";

    ASSERT_TRUE(replayFight(replayed, replayedTally));
    StateDifference d = compareStates(saved, replayed);
    EXPECT_EQ(d.frame, -1) << d.describe();
    EXPECT_EQ(replayed.size(), saved.size());
}

// The SSE2 program's half of the cross-build check: run by the x87 program
// with the handoff folder in the environment, it saves the fight and leaves
// the replay and its states there.
TEST_F(FightDeterminismTest, SavesTheFightForTheOtherFloatBuild)
{
    wchar_t handoff[MAX_PATH] = {};
    if (!GetEnvironmentVariableW(kHandoffVariable, handoff, MAX_PATH))
        GTEST_SKIP() << "run by the x87 program's cross-build check";
    std::vector<FrameState> saved;
    FightTally tally;
    // Without players nothing is handed over, and the x87 half skips too.
    if (!saveFight(saved, tally))
        GTEST_SKIP() << "the engine builds no players";
    qvtest::writeNative(std::wstring(handoff) + L"fight.rep", readGameFile(L"fight.rep"));
    qvtest::writeNative(std::wstring(handoff) + L"states.txt", formatStates(saved));
}

#if !defined(__SSE_MATH__)
// Runs the SSE2 test program's half (above) and waits for it; false when it
// could not run or failed.
bool runSse2Half(const std::wstring& handoff)
{
    wchar_t self[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring program(self, n);
    program = program.substr(0, program.find_last_of(L"\\/") + 1) + L"tests_fight.exe";
    std::wstring command = L"\"" + program +
                           L"\" --gtest_brief=1 "
                           L"--gtest_filter=FightDeterminismTest.SavesTheFightForTheOtherFloatBuild";
    SetEnvironmentVariableW(kHandoffVariable, handoff.c_str());
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    BOOL started = CreateProcessW(program.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                  &startup, &process);
    SetEnvironmentVariableW(kHandoffVariable, nullptr);
    if (!started)
        return false;
    // The whole fight takes well under a minute; never wait for ever.
    DWORD waited = WaitForSingleObject(process.hProcess, 300000);
    DWORD code = 1;
    if (waited == WAIT_OBJECT_0)
        GetExitCodeProcess(process.hProcess, &code);
    else
        TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return waited == WAIT_OBJECT_0 && code == 0;
}

// The x87 program plays the replay the SSE2 program wrote. The fight's
// state is the same in both builds frame by frame: every single-precision
// step of the fight is rounded to single precision in either unit. A failure
// names the first differing frame and quantity.
TEST_F(FightDeterminismTest, PlaysTheReplayOfTheSse2Build)
{
    qvtest::ScratchDir handoff(L"fight-handoff");
    ASSERT_TRUE(runSse2Half(handoff.path())) << "the SSE2 program's half failed";
    qvtest::Bytes replay = handoff.read(L"fight.rep");
    qvtest::Bytes text = handoff.read(L"states.txt");
    if (replay.empty())
        GTEST_SKIP() << "the SSE2 build saved no fight (the engine builds no players)";
    std::vector<FrameState> sse2 = parseStates(std::string(text.begin(), text.end()));
    ASSERT_GE(sse2.size(), 3000u);
    write(L"fight.rep", replay);

    Options options;
    options.frames = kFightFrames;
    options.replay = kPlayReplay;
    std::vector<FrameState> x87;
    FightTally tally;
    ASSERT_TRUE(play(prepare(options), kFightFrames + 10, x87, &tally));
    print("x87 replay of the SSE2 fight", tally);
    EXPECT_EQ(x87.size(), sse2.size()) << "the replay ended in another frame";
    StateDifference d = compareStates(sse2, x87);
    std::printf("x87 against SSE2 over %zu frames: %s\n", sse2.size(), d.describe().c_str());
    RecordProperty("crossBuild", d.describe());
    EXPECT_EQ(d.frame, -1) << "x87 against SSE2: " << d.describe();
}
#endif

}  // namespace
}  // namespace fighttest
