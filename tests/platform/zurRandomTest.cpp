#include "platform/zurRandom.h"

#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::vector<uint32_t> draws(uint32_t seed, int n)
{
    ZurRandom* random = zurRandomCreate(seed);
    std::vector<uint32_t> values;
    for (int i = 0; i < n; ++i)
        values.push_back(zurRandomNext(random));
    std::free(random);
    return values;
}

TEST(Random, SameSeedRepeats)
{
    EXPECT_EQ(draws(12345, 2000), draws(12345, 2000));
}

TEST(Random, OtherSeedDiffers)
{
    EXPECT_NE(draws(1, 1)[0], draws(2, 1)[0]);
    std::vector<uint32_t> a = draws(7, 100), b = draws(8, 100);
    int same = 0;
    for (int i = 0; i < 100; ++i)
        same += a[i] == b[i];
    EXPECT_LT(same, 3);
}

TEST(Random, IndicesComeBackAfter521Draws)
{
    ZurRandom* random = zurRandomCreate(99);
    EXPECT_EQ(random->i, 1u);
    EXPECT_EQ(random->j, 490u);
    EXPECT_EQ(random->k, 1u);
    for (int n = 0; n < 521; ++n)
        zurRandomNext(random);
    EXPECT_EQ(random->i, 1u);
    EXPECT_EQ(random->j, 490u);
    EXPECT_EQ(random->k, 1u);
    std::free(random);
}

TEST(Random, EachDrawIsTheOldWordXoredInto)
{
    // The value returned now comes back, XORed with the word 32 places newer,
    // 521 draws later: the generator's defining recurrence.
    ZurRandom* random = zurRandomCreate(4242);
    std::vector<uint32_t> values;
    for (int n = 0; n < 1200; ++n)
        values.push_back(zurRandomNext(random));
    for (int n = 0; n + 521 < 1200; ++n)
        ASSERT_EQ(values[n + 521], values[n] ^ values[n + 489]) << "at " << n;
    std::free(random);
}

TEST(Random, BitsAreBalanced)
{
    std::vector<uint32_t> values = draws(31337, 4096);
    for (int bit = 0; bit < 32; ++bit) {
        int ones = 0;
        for (uint32_t v : values)
            ones += (v >> bit) & 1;
        EXPECT_GT(ones, 1800) << "bit " << bit;
        EXPECT_LT(ones, 2300) << "bit " << bit;
    }
}

}  // namespace
