// Process set-up shared by every test of this program: the game's locale, so
// that Shift-JIS lead bytes are recognised, and a message box that never
// opens a window.
#include <clocale>

#include <gtest/gtest.h>

#include "base/l3dMessage.h"

namespace {

void UnexpectedBox(struct HWND__*, const char* text, const char* caption)
{
    ADD_FAILURE() << "message box \"" << caption << "\" was not expected: " << text;
}

class GameProcess : public ::testing::Environment
{
public:
    void SetUp() override
    {
        ASSERT_NE(std::setlocale(LC_ALL, "japanese"), nullptr);
        l3dSetBoxFunction(UnexpectedBox);
    }
};

const auto* const gameProcess = ::testing::AddGlobalTestEnvironment(new GameProcess);

}  // namespace
