/*
 * Checks kw::Parameter and its helpers with tables of cases: defining a range clamps the held
 * value only when min and max differ, and later writes clamp the same way. The range is the 32-bit
 * difference turned into a float, and a parameter made from its define starts clamped. Growing a
 * table never shrinks it or touches the entries it keeps.
 */
#include "fight/Parameter.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(ParameterTest, DefiningClampsTheHeldValueOnlyWhenRanged)
{
    // Each case holds the value before define, the bounds, the value expected after and the range
    // expected; 25 in [10, 20] becomes 20 with range 10.
    struct Case {
        int32_t value, min, max;
        int32_t after;
        float range;
    };
    const Case cases[] = {
        {25, 10, 20, 20, 10.0f},
        {5, 10, 20, 10, 10.0f},
        {15, 10, 20, 15, 10.0f},
        {25, 0, 0, 25, 0.0f},  // min = max: unclamped
        {-7, 3, 3, -7, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.value << " in [" << c.min << ", " << c.max << "]");
        kw::Parameter p;
        p.value = c.value;
        p.define(c.min, c.max, 9);
        EXPECT_EQ(p.value, c.after);
        EXPECT_EQ(p.range, c.range);
        // The flag given to define is kept in every case, clamped or not.
        EXPECT_EQ(p.flag, 9);
    }
}

TEST(ParameterTest, WritesClampIntoTheRangeOrStoreAsGiven)
{
    struct Case {
        int32_t min, max, write, stored;
    };
    const Case cases[] = {
        {0, 100, 250, 100}, {0, 100, -5, 0}, {0, 100, 42, 42}, {4, 4, 250, 250}, {4, 4, -5, -5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.write << " into [" << c.min << ", " << c.max << "]");
        kw::Parameter p;
        p.define(c.min, c.max, 0);
        p.set(c.write);
        EXPECT_EQ(p.value, c.stored);
    }
}

TEST(ParameterTest, TheRangeIsTheWrappedDifferenceInSinglePrecision)
{
    // INT32_MAX minus INT32_MIN wraps to -1 in 32 bits, so the range is -1.0f and not about 4.3e9.
    EXPECT_EQ(kw::parameterRange(INT32_MIN, INT32_MAX), -1.0f);
    EXPECT_EQ(kw::parameterRange(-5, 5), 10.0f);
    // 16777217 is 2^24 + 1, which a float cannot hold, so the range rounds to 16777216.
    EXPECT_EQ(kw::parameterRange(0, 16777217), 16777216.0f);
}

TEST(ParameterTest, AParameterFromItsDefineStartsClamped)
{
    kw::Parameter p = kw::parameterFromDefine({150, 0, 100, 3});
    EXPECT_EQ(p.value, 100);
    EXPECT_EQ(p.min, 0);
    EXPECT_EQ(p.max, 100);
    EXPECT_EQ(p.flag, 3);
    // With min equal to max, the define's value -9 stays outside [1, 1].
    EXPECT_EQ(kw::parameterFromDefine({-9, 1, 1, 0}).value, -9);
}

TEST(ParameterTest, TablesOnlyGrowAndKeepTheirEntries)
{
    std::vector<kw::Parameter> table;
    kw::growParameters(table, 5);
    ASSERT_EQ(table.size(), 5u);
    table[4].value = 44;
    table[4].condition.indices = {1, 2};
    table[4].condition.threshold = 7;
    // Counts at or below the current size, zero and negative ones included, leave the table as it
    // is.
    for (int32_t n : {3, 0, -2, 5}) {
        SCOPED_TRACE(n);
        kw::growParameters(table, n);
        EXPECT_EQ(table.size(), 5u);
    }
    kw::growParameters(table, 8);
    ASSERT_EQ(table.size(), 8u);
    EXPECT_EQ(table[4].value, 44);
    EXPECT_EQ(table[4].condition.count(), 2u);
    EXPECT_EQ(table[4].condition.threshold, 7);
    EXPECT_EQ(table[7].value, 0);
    EXPECT_EQ(table[7].condition.count(), 0u);

    std::vector<kw::ParameterDefine> defines;
    kw::growParameterDefines(defines, 5);
    defines[1] = {1, 2, 3, 4};
    kw::growParameterDefines(defines, 3);
    ASSERT_EQ(defines.size(), 5u);
    EXPECT_EQ(defines[1].max, 3);
    EXPECT_EQ(defines[4].value, 0);
}

}  // namespace
