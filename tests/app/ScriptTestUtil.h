// Shared set-up of the script tests: reports are recorded instead of shown,
// an error report throws LExceptGame as the application's hook does, and
// scripts are compiled from source text at test time.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <squirrel.h>

#include "app/ScriptObject.h"
#include "tests/support/ReportCapture.h"

namespace qvtest {

class ScriptTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A plain machine with the handlers installed; closed in TearDown.
    HSQUIRRELVM openVm();
    // Compiles the source into a closure, through a compiled-stream round trip
    // as the game's files would arrive.
    ScriptObject compile(HSQUIRRELVM vm, const wchar_t* source);
    // Compiles and runs the source's body in the root table. A report that
    // ends the game throws through it; the machine is then not used again.
    void run(HSQUIRRELVM vm, const wchar_t* source);
    ScriptObject root(HSQUIRRELVM vm);

    // Texts of the reports of one kind, in order.
    std::vector<std::wstring> texts(int kind) const { return reports_->texts(kind); }
    std::wstring lastError() const { return reports_->lastError(); }

    std::vector<HSQUIRRELVM> vms;

private:
    std::optional<ReportCapture> reports_;
};

}  // namespace qvtest
