#include "platform/zurFrame.h"

#include <vector>

#include <gtest/gtest.h>

namespace {

uint32_t fakeNow;

uint32_t fakeClock()
{
    return fakeNow;
}

// The controller reads a hand-moved clock; the owner's wait is played by
// advancing the frame start by the planned duration, as the engine does.
class Frames : public ::testing::Test {
protected:
    void SetUp() override
    {
        fakeNow = 1000000;
        previous = zurTimerSetClock(fakeClock);
        zurFrameControllerInit(60, &controller);
    }
    void TearDown() override { zurTimerSetClock(previous); }

    // One frame that finishes `lateMs` after its start plus its duration
    // (negative: early enough to be drawn).
    uint32_t frame(int lateMs)
    {
        uint32_t start = controller.frameStart;
        uint32_t duration = (controller.accumulator + controller.period) >> 16;
        fakeNow = start + duration + lateMs;
        uint32_t skip = zurFrameControllerUpdate(&controller);
        controller.frameStart += controller.frameDuration;
        controller.frameDuration = 0;
        return skip;
    }

    ZurFrameController controller{};
    ZurClock previous = nullptr;
};

TEST_F(Frames, PeriodsInFixedPoint)
{
    struct Case {
        uint32_t rate;
        uint32_t period;
        uint32_t targetRate;
    } cases[] = {{60, 1092267, 60}, {0, 65536000, 1},  // a base rate of 0 runs at 1
                 {30, 2184533, 30}, {1, 65536000, 1}, {50, 1310720, 50}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        zurFrameControllerInit(c.rate, &controller);
        EXPECT_EQ(controller.period, c.period);
        EXPECT_EQ(controller.targetRate, c.targetRate);
    }
    zurFrameControllerInit(60, &controller);
    zurFrameControllerSetRate(&controller, -100);
    EXPECT_EQ(controller.targetRate, 1u);
}

TEST_F(Frames, SameRateChangesNothing)
{
    controller.slowSeconds = 3;
    zurFrameControllerSetRate(&controller, 0);
    EXPECT_EQ(controller.slowSeconds, 3);
    zurFrameControllerSetRate(&controller, -30);
    EXPECT_EQ(controller.slowSeconds, -1);
    EXPECT_EQ(controller.period, 2184533u);
}

TEST_F(Frames, DurationsCarryTheFraction)
{
    std::vector<uint32_t> durations;
    uint32_t total = 0;
    for (int i = 0; i < 60; ++i) {
        fakeNow = controller.frameStart;
        zurFrameControllerUpdate(&controller);
        if (i < 6)
            durations.push_back(controller.frameDuration);
        total += controller.frameDuration;
        controller.frameStart += controller.frameDuration;
    }
    EXPECT_EQ(durations, (std::vector<uint32_t>{16, 17, 17, 16, 17, 17}));
    EXPECT_EQ(total, 1000u);
}

TEST_F(Frames, LateFrameIsSkippedUntilASecondPassesWithoutDrawing)
{
    EXPECT_EQ(frame(-1), 0u);
    EXPECT_EQ(frame(0), 1u);  // used up its whole duration
    EXPECT_EQ(frame(5), 1u);
    // Keep every frame late: the second after the last draw forces one.
    uint32_t lastDraw = controller.lastDraw;
    int frames = 0;
    while (frame(30) == 1 && frames < 1000)
        ++frames;
    EXPECT_GE(fakeNow - lastDraw, 1000u);
    EXPECT_LT(fakeNow - lastDraw, 1000u + 47u);
    EXPECT_EQ(controller.lastDraw, fakeNow);
}

TEST_F(Frames, SkipFactorSkipsNOfEveryNPlusOne)
{
    struct Case {
        uint32_t factor;
        std::vector<uint32_t> skips;
    } cases[] = {
        {1, {1, 0, 1, 0, 1, 0}},
        {2, {1, 1, 0, 1, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.factor);
        zurFrameControllerInit(60, &controller);
        controller.skipFactor = c.factor;
        std::vector<uint32_t> skips;
        for (size_t i = 0; i < c.skips.size(); ++i)
            skips.push_back(frame(-1));
        EXPECT_EQ(skips, c.skips);
    }
}

TEST_F(Frames, JudgingASecond)
{
    struct Case {
        const char* name;
        uint32_t factor;
        uint32_t drawnBefore;  // drawn frames in the window before the judged update
        int32_t slowAfter;
    } cases[] = {
        {"44 drawn at N 0 is slow", 0, 43, 3},
        {"45 drawn at N 0 is enough", 0, 44, 0},
        {"24 drawn at N 1 is slow", 1, 23, 3},
        {"25 drawn at N 1 is enough", 1, 24, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zurFrameControllerInit(60, &controller);
        controller.skipFactor = c.factor;
        controller.skipCounter = c.factor;  // this update makes the ordinary decision
        controller.slowSeconds = 2;
        controller.windowDrawn = c.drawnBefore;
        controller.windowFrames = 59;
        fakeNow = controller.windowStart + 1000;
        controller.frameStart = controller.lastDraw = fakeNow;
        ASSERT_EQ(zurFrameControllerUpdate(&controller), 0u);
        EXPECT_EQ(controller.lastSecondDrawn, c.drawnBefore + 1);
        EXPECT_EQ(controller.lastSecondFrames, 60u);
        EXPECT_EQ(controller.slowSeconds, c.slowAfter);
    }
}

TEST_F(Frames, SlowSecondsRaiseTheFactorUpToTwo)
{
    // Every frame takes 25 ms on a machine that should run at 60: almost
    // nothing is drawn. Window judgements fall at 1000 ms steps from the start.
    uint32_t start = controller.windowStart;
    std::vector<uint32_t> factorAt;  // factor after each judged second
    uint32_t judged = 0;
    for (uint32_t t = 25; t <= 30000; t += 25) {
        fakeNow = start + t;
        zurFrameControllerUpdate(&controller);
        if (t % 1000 == 0) {
            ++judged;
            factorAt.push_back(controller.skipFactor);
        }
        ASSERT_LE(controller.skipFactor, 2u);
    }
    ASSERT_EQ(judged, 30u);
    // The count starts at -1 after a reset, so the first raise comes with the
    // sixth slow second; it goes back to -1, so the next one six seconds later.
    EXPECT_EQ(factorAt[4], 0u);
    EXPECT_EQ(factorAt[5], 1u);
    EXPECT_EQ(factorAt[10], 1u);
    EXPECT_EQ(factorAt[11], 2u);
    EXPECT_EQ(factorAt[29], 2u);
}

TEST_F(Frames, DelayLengthensTheNextFrame)
{
    zurFrameControllerDelay(&controller, 5);
    fakeNow = controller.frameStart;
    zurFrameControllerUpdate(&controller);
    EXPECT_EQ(controller.frameDuration, 21u);
}

TEST(Timer, WaitReturnsAfterTheTime)
{
    zurTimerSetClock(nullptr);
    zurTimerWait(0);
    uint32_t start = zurTimerNow();
    zurTimerWait(5);
    EXPECT_GE(zurTimerNow() - start, 5u);
    EXPECT_EQ(zurTimerInit(), 1);
    EXPECT_EQ(zurTimerInit(), 0);
    zurTimerExit();
}

}  // namespace
