// The application object in this process: command-line splitting and the
// window classes. The entry point itself is run for real by
// tests/app/AppEntryTest.cpp.
#include "base/DApplication.h"

#include <clocale>
#include <string>
#include <vector>

#include <windows.h>

#include <gtest/gtest.h>

namespace {

std::vector<std::string> Split(const char* commandLine)
{
    zolt::DApplication application;
    application.Init(GetModuleHandleW(nullptr), 0, commandLine);
    std::vector<std::string> args;
    zolt::DList<char>& list = application.GetArguments();
    for (auto it = list.GetFirst(); it.Get() != list.GetEnd().Get(); it = list.Next(it))
        args.push_back(list.Get(it).Get());
    return args;
}

TEST(DApplication, NullCommandLineAddsNoArguments)
{
    EXPECT_TRUE(Split(nullptr).empty());
    zolt::DApplication application;
    EXPECT_EQ(application._SplitCommandLine("one two"), 2u);
    EXPECT_EQ(application._SplitCommandLine("three"), 1u);
    EXPECT_EQ(application.GetArguments().GetCount(), 3u);
}

TEST(DApplication, ClassesRegisteredTwiceStillSetUp)
{
    zolt::DApplication first;
    zolt::DApplication second;
    EXPECT_TRUE(first.Init(GetModuleHandleW(nullptr), 0, nullptr));
    EXPECT_TRUE(second.Init(GetModuleHandleW(nullptr), 0, nullptr));
    EXPECT_NE(second.GetWheelMessage(), 0u);
}

TEST(DApplication, DoubleByteCharactersStayWhole)
{
    std::string previous = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, ".932"), nullptr);
    // "ー" is 81 5B and "・" 81 45; "\x82\x20" has a blank for a trail byte, "\x82\x22" a quote.
    std::vector<std::string> args = Split("\x82\x20x \"\x82\x22y\" \x81\x5B");
    std::setlocale(LC_ALL, previous.c_str());
    EXPECT_EQ(args, (std::vector<std::string>{"\x82\x20x", "\x82\x22y", "\x81\x5B"}));
}

}  // namespace
