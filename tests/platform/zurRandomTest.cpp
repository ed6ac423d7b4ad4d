/*
 * Checks the generator made by zurRandomCreate and drawn from with zurRandomNext. Equal seeds
 * repeat and different seeds differ. The three state indices are back at their start values after
 * 521 draws, each draw meets the XOR recurrence over the 521-word state, the bits are balanced,
 * and two fixed seeds give listed outputs.
 */
#include "platform/zurRandom.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::vector<uint32_t> draws(uint32_t seed, int n)
{
    // The object is released with std::free, so it must come from the C allocator.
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
    // Fewer than 3 equal words out of 100 is the bar; equal 32-bit draws from unrelated streams
    // should almost never occur.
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
        // Each bit should be set in about half of 4096 draws, 2048; the bounds allow about ±250
        // around that.
        EXPECT_GT(ones, 1800) << "bit " << bit;
        EXPECT_LT(ones, 2300) << "bit " << bit;
    }
}

TEST(Random, MatchesTheReferenceImplementation)
{
    // Produced once by tools/zur-random-reference, a separate implementation
    // of the seeding and drawing:
    //   tools/zur-random-reference 1 0xDEADBEEF
    //   tools/zur-random-reference --skip 519 --count 4 1 0xDEADBEEF
    // The second run covers the draws on both sides of the first wrap of the
    // 521-word state.
    struct Case {
        uint32_t seed;
        uint32_t first[8];
        uint32_t from519[4];
    };
    const Case cases[] = {
        {1,
         {0x8F0EC1F4, 0x36C947F3, 0xA3B2E435, 0xA0B3B1E4, 0x10B325BB, 0xD3AB25AC, 0x97E0D9AC, 0x97ECAD2E},
         {0xDFD8160E, 0xF81F40C7, 0x3102E60C, 0x27653719}},
        {0xDEADBEEF,
         {0xBE8A52AA, 0xECD51821, 0x61BE7786, 0x634F90D1, 0xF34E810A, 0x524E81AB, 0x5D2BC9AB, 0x5D1FBB6B},
         {0x7B6CDDEF, 0x1BBE015D, 0x2FFF60A8, 0xC12C19E8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("seed " + std::to_string(c.seed));
        // 523 draws reach values 519 to 522, the four checked across the wrap.
        std::vector<uint32_t> values = draws(c.seed, 523);
        for (int n = 0; n < 8; ++n)
            EXPECT_EQ(values[n], c.first[n]) << "value " << n;
        for (int n = 0; n < 4; ++n)
            EXPECT_EQ(values[519 + n], c.from519[n]) << "value " << 519 + n;
    }
}

}  // namespace
