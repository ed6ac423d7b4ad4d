#pragma once
// Tests of single-precision results, run with the control words the game
// sets (24-bit precision, rounding to nearest) and put back afterwards.
#include <gtest/gtest.h>

#include "app/Engine.h"
#include "tests/support/FloatControl.h"

namespace qvtest {

class GameFloatTest : public ::testing::Test {
protected:
    void SetUp() override { engineSetFloatControl(); }

private:
    SavedFloatControl saved_;  // made before SetUp changes the words
};

}  // namespace qvtest
