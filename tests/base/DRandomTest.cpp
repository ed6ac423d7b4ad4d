#include "base/DRandom.h"

#include <gtest/gtest.h>

namespace {

// Outputs of the reference generator with sgenrand seeding as revised in
// 1999 (two steps of the linear congruential generator per state word; the
// earlier single-step seeding starts 3510405877 instead), seed 4357, counted
// from 1. Draw 625 is the first word of the second block.
struct Published {
    int draw;
    uint32_t value;
};
constexpr Published kReference[] = {
    {1, 2867219139u},   {2, 1585203162u},   {3, 3113124129u},   {4, 2953900839u},
    {5, 2463794868u},   {6, 3482265796u},   {7, 1164297043u},   {8, 3598195569u},
    {624, 589403970u},  {625, 1044672925u}, {1024, 3596111895u}, {1248, 330565676u},
    {1249, 4125320456u}, {4096, 737733667u},
};

void ExpectReference(zolt::DRandom& random)
{
    int draw = 0;
    for (const Published& expected : kReference) {
        uint32_t value = 0;
        while (draw < expected.draw) {
            value = random.Draw();
            ++draw;
        }
        EXPECT_EQ(value, expected.value) << "draw " << expected.draw;
    }
}

TEST(DRandomTest, ConstructorSeedMatchesTheReferenceSequence)
{
    zolt::DRandom random;
    ExpectReference(random);
}

TEST(DRandomTest, BothFormsMatchTheReference)
{
    for (bool mmx : {false, true}) {
        SCOPED_TRACE(mmx ? "mmx" : "scalar");
        zolt::DRandom random;
        random.SetMmx(mmx);
        random.Seed(4357);
        ExpectReference(random);
    }
}

TEST(DRandomTest, ScalarAndMmxFormsGiveTheSameSequence)
{
    zolt::DRandom scalar, mmx;
    scalar.SetMmx(false);
    mmx.SetMmx(true);
    for (uint32_t seed : {0u, 1u, 0xFFFFFFFFu, 20240101u}) {
        scalar.Seed(seed);
        mmx.Seed(seed);
        for (int i = 0; i < 3 * zolt::DRandom::kWords + 5; ++i)
            ASSERT_EQ(scalar.Draw(), mmx.Draw()) << "seed " << seed << " draw " << i;
    }
}

}  // namespace
