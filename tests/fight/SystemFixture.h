// The set-up of the fight tests that need the whole System: a real main
// window, a windowed device, the sound manager on Wine's null device, the
// renderer from the build's shader archive with its sound-effect manager,
// the music player, and a pack folder of the test's own under the program
// folder (the pack override finds files there as the game finds its own).
// Reports are recorded and an error report throws LExceptGame, as the
// application's hook does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/System.h"
#include "platform/zurFrame.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/ReportCapture.h"
#include "tests/support/SystemSetup.h"

namespace fighttest {

using Bytes = std::vector<uint8_t>;

using qvtest::Report;
using qvtest::reports;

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

    std::wstring lastError() const { return reports_->lastError(); }
    std::vector<std::wstring> texts(int kind) const { return reports_->texts(kind); }
    // The System's global integer i, or -12345 past their count.
    int32_t global(uint32_t i) const { return i < system.integerCount() ? system.integers[i] : -12345; }
    // Deletes the running engine (after a fatal report the loop leaves it
    // behind).
    void dropCurrent();

    System system;
    std::wstring folder;  // relative to the program folder, ends with '/'
    qvtest::LogRecorder log;

private:
    std::optional<qvtest::ReportCapture> reports_;
    qvtest::SystemSetup setup_;
};

// Scripts hand their observations to the test through global integers:
// put(v) writes the next of twenty.
extern const wchar_t kPut[];

// Gives every count and time stamp of the controller a value of its own.
void disturbFrameController(ZurFrameController& c);
// Expects the controller restarted at `now`: period and rates as before,
// counts cleared, every time stamp now.
void expectFrameControllerRestarted(const ZurFrameController& c, const ZurFrameController& before, uint32_t now);

// Report texts for failure messages.
std::string utf8(const std::wstring& text);
// The frame controller's clock: tests move it by hand.
using qvtest::clockNow;

}  // namespace fighttest
