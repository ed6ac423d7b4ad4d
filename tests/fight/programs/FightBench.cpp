// Speed of the fight's frame: the fixture fight with two brain-driven
// players that keep their bullet pools (32 each) in flight, stepped without
// drawing. After a warm-up, kw::Engine::update alone is timed for 2,000
// frames; the mean and the worst frame are printed with the mean's share of
// the 16.7 ms budget of a 60 Hz frame. Run by `make bench-fight` in both
// float builds; not a test.
#include <cstdio>
#include <vector>

#include "../FightGame.h"
#include "fight/BulletManager.h"
#include "fight/KwEngine.h"

namespace fighttest {
namespace {

constexpr uint32_t kWarmUp = 200;
constexpr uint32_t kTimed = 2000;
constexpr double kBudget = 1000.0 / 60.0;

#if defined(__SSE_MATH__)
const char kBuild[] = "SSE2";
#else
const char kBuild[] = "x87";
#endif

class FightBench : public FightGame {};

TEST_F(FightBench, UpdateOfABulletHeavyFight)
{
    Options options;
    options.frames = kWarmUp + kTimed + 100;
    options.bench = true;
    kw::Engine* engine = prepare(options);
    ASSERT_NE(engine, nullptr);
    system.currentEngine = engine;
    engine->setupResources();
    if (!engine->players[0] || !engine->players[1]) {
        delete engine;
        system.currentEngine = nullptr;
        GTEST_SKIP() << "the engine builds no players";
    }
    for (uint32_t n = 0; n < kWarmUp && !engine->quit; ++n)
        step(engine);
    double total = 0.0, worst = 0.0;
    uint64_t bullets = 0;
    uint32_t fewest = ~0u, frames = 0;
    for (; frames < kTimed && !engine->quit; ++frames) {
        double ms = step(engine);
        total += ms;
        if (ms > worst)
            worst = ms;
        uint32_t flying = static_cast<uint32_t>(engine->bullets->active(0).size() + engine->bullets->active(1).size());
        bullets += flying;
        if (flying < fewest)
            fewest = flying;
    }
    delete engine;
    system.currentEngine = nullptr;
    ASSERT_EQ(frames, kTimed);
    double mean = total / frames;
    std::printf("fight frame (%s): %u frames after %u of warm-up, bullets in flight %.1f on average (at least %u)\n"
                "  kw::Engine::update: mean %.3f ms, worst %.3f ms, mean / 16.7 ms = %.3f\n",
                kBuild, frames, kWarmUp, static_cast<double>(bullets) / frames, fewest, mean, worst, mean / kBudget);
}

}  // namespace
}  // namespace fighttest
