/*
 * Builds and tears down the fixture shared by the fight tests. SetUp starts a report capture,
 * picks a folder name that is new for this process and test, and makes the System through
 * SystemSetup. TearDown undoes these steps in reverse: it releases the System, removes the folder
 * under the program folder and ends the capture. The write helpers, writeScript and copyFixture
 * all put files under that folder, so they are meant for use between SetUp and TearDown. The file
 * also defines the put prelude and the frame-controller helpers that the tests share.
 */
#include "SystemFixture.h"

#include <cstdio>

#include <windows.h>

#include "app/Engine.h"
#include "platform/zurFile.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/ScriptCompile.h"
#include "tests/support/Utf8.h"

namespace fighttest {

namespace {

// Counts the tests run in this process. With the process id in the name, each SetUp gets a folder
// that no earlier test and no other running test process used.
uint32_t folderNumber = 0;

}  // namespace

void FightTest::SetUp()
{
    // The capture starts before the System is made, so reports raised while the System is being
    // set up are recorded too.
    reports_.emplace();
    // For process 4312 on its second test this gives "qv-fight-4312-2/". The trailing slash lets
    // packPath and write append names directly.
    folder = L"qv-fight-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++folderNumber) + L"/";
    qvtest::SystemSetup::Parts parts;
    parts.title = L"fight test";
    parts.sound = true;
    setup_.make(system, parts);
}

void FightTest::TearDown()
{
    setup_.release(system);
    qvtest::removeScratch(std::wstring(zurFileProgramDir()) + folder);
    reports_.reset();
}

void FightTest::write(const std::wstring& name, const Bytes& bytes) const
{
    qvtest::writeNative(std::wstring(zurFileProgramDir()) + folder + name, std::string(bytes.begin(), bytes.end()));
}

void FightTest::write(const std::wstring& name, const std::string& text) const
{
    qvtest::writeNative(std::wstring(zurFileProgramDir()) + folder + name, text);
}

void FightTest::writeScript(const std::wstring& name, const wchar_t* source) const
{
    Bytes compiled = qvtest::CompileScript(source, name.c_str());
    // An empty result counts as a compile failure. ASSERT_FALSE returns only from this helper, so
    // the calling test carries on unless it checks for a fatal failure.
    ASSERT_FALSE(compiled.empty()) << "the source does not compile";
    write(name + L".cnut", compiled);
}

void FightTest::copyFixture(const std::string& fixture, const std::wstring& name) const
{
    // "Z:" is joined to the QV_BINARY_DIR literal at compile time. Under Wine that drive maps the
    // host's root by default, so the path reaches the build folder.
    std::string path = std::string("Z:" QV_BINARY_DIR) + "/fixtures/fight/" + fixture;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr) << path;
    std::string bytes;
    char buffer[4096];
    size_t n;
    // Reads the file in 4 KiB chunks. fread returns 0 both at end of file and on a read error, so
    // either one ends the loop.
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes.append(buffer, n);
    std::fclose(f);
    write(name, bytes);
}

void FightTest::dropCurrent()
{
    // Deleting a null pointer does nothing, so this call is harmless when no engine was left
    // behind.
    delete system.currentEngine;
    system.currentEngine = nullptr;
}

// out counts the calls to put, so the n-th put lands in global integer n-1, which the test reads
// back with global(). The count of 20 set here is the limit on how many values a script can hand
// back.
const wchar_t kPut[] =
    L"local out = 0;\n"
    L"function put(v) { globalSetIntegerParameterValue(out, v); out++; }\n"
    L"globalSetIntegerParameterCount(20);\n";

// Each field gets a distinct non-zero value, so a restart that misses any one of them fails a
// check.
void disturbFrameController(ZurFrameController& c)
{
    c.accumulator = 7;
    c.skip = 1;
    c.skipFactor = 2;
    c.skipCounter = 3;
    c.frameStart = 11;
    c.frameDuration = 16;
    c.windowStart = 12;
    c.windowFrames = 40;
    c.lastSecondFrames = 59;
    c.windowDrawn = 30;
    c.lastSecondDrawn = 58;
    c.slowSeconds = 4;
    c.lastDraw = 13;
}

void expectFrameControllerRestarted(const ZurFrameController& c, const ZurFrameController& before, uint32_t now)
{
    EXPECT_EQ(c.period, before.period);
    EXPECT_EQ(c.baseRate, before.baseRate);
    EXPECT_EQ(c.targetRate, before.targetRate);
    // The nine counters are gathered so that one loop checks them all. slowSeconds is checked on
    // its own because it restarts at -1, not 0.
    const uint32_t counts[] = {c.accumulator,  c.skip,          c.skipFactor,       c.skipCounter,
                               c.frameDuration, c.windowFrames, c.lastSecondFrames, c.windowDrawn,
                               c.lastSecondDrawn};
    for (uint32_t v : counts)
        EXPECT_EQ(v, 0u);
    EXPECT_EQ(c.slowSeconds, -1);
    EXPECT_EQ(c.frameStart, now);
    EXPECT_EQ(c.windowStart, now);
    EXPECT_EQ(c.lastDraw, now);
}

std::string utf8(const std::wstring& text)
{
    return qvtest::utf8Of(text);
}

}  // namespace fighttest
