#include "SystemFixture.h"

#include <cstdio>

#include <windows.h>

#include "platform/zurFile.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/ScriptCompile.h"
#include "tests/support/Utf8.h"

namespace fighttest {

namespace {

uint32_t folderNumber = 0;

}  // namespace

void FightTest::SetUp()
{
    reports_.emplace();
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
    ASSERT_FALSE(compiled.empty()) << "the source does not compile";
    write(name + L".cnut", compiled);
}

void FightTest::copyFixture(const std::string& fixture, const std::wstring& name) const
{
    std::string path = std::string("Z:" QV_BINARY_DIR) + "/fixtures/fight/" + fixture;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr) << path;
    std::string bytes;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes.append(buffer, n);
    std::fclose(f);
    write(name, bytes);
}

std::string utf8(const std::wstring& text)
{
    return qvtest::utf8Of(text);
}

}  // namespace fighttest
