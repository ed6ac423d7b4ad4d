// The set-up of the fight tests that need the whole System: a real main
// window, a windowed device, the sound manager on Wine's null device, the
// renderer from the build's shader archive with its sound-effect manager,
// the music player, and a pack folder of the test's own under the program
// folder (the pack override finds files there as the game finds its own).
// Reports are recorded and an error report throws LExceptGame, as the
// application's hook does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/System.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/SystemSetup.h"

namespace fighttest {

using Bytes = std::vector<uint8_t>;

struct Report {
    int kind;
    std::wstring text;
};

class FightTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The pack path of a name in the test's folder ("qv-fight-<pid>-<n>/name").
    std::wstring packPath(const std::wstring& name) const { return folder + name; }
    // Writes a file of the test's folder (folders made as needed).
    void write(const std::wstring& name, const Bytes& bytes) const;
    void write(const std::wstring& name, const std::string& text) const;
    // Writes "<name>.cnut" compiled from the source.
    void writeScript(const std::wstring& name, const wchar_t* source) const;
    // Copies a file the build generated (fixtures/fight/<fixture>).
    void copyFixture(const std::string& fixture, const std::wstring& name) const;

    std::wstring lastError() const;
    std::vector<std::wstring> texts(int kind) const;

    System system;
    std::wstring folder;  // relative to the program folder, ends with '/'
    qvtest::LogRecorder log;

private:
    qvtest::SystemSetup setup_;
};

extern std::vector<Report> reports;
// Report texts for failure messages.
std::string utf8(const std::wstring& text);
// The frame controller's clock: tests move it by hand.
using qvtest::clockNow;

// Expects the statement to end the game with an error report of this text.
#define EXPECT_FIGHT_ERROR(statement, message)                          \
    do {                                                                \
        EXPECT_THROW(statement, LExceptGame);                           \
        EXPECT_EQ(lastError(), std::wstring(message));                  \
    } while (0)

}  // namespace fighttest
