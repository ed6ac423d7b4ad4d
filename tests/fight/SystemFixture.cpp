#include "SystemFixture.h"

#include <cstdio>
#include <new>

#include <windows.h>

#include "app/AppMain.h"
#include "app/BgmPlayer.h"
#include "app/LExceptGame.h"
#include "app/LFmZurvo.h"
#include "app/ScriptContext.h"
#include "base/lfm.h"
#include "graphics3d/L3DRenderer.h"
#include "platform/zurCore.h"
#include "platform/zurFile.h"
#include "platform/zurReport.h"
#include "platform/zurWindow.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/ScriptCompile.h"

namespace fighttest {

std::vector<Report> reports;
uint32_t clockNow = 1000;

namespace {

uint32_t testClock()
{
    return clockNow;
}

void recordReport(int kind, const wchar_t* text)
{
    reports.push_back({kind, text});
}

int throwOnError(int kind)
{
    if (kind == ZUR_REPORT_ERROR)
        throw LExceptGame();
    return 0;
}

void noBox(void*, const wchar_t*, const wchar_t*, uint32_t) {}

uint32_t folderNumber = 0;

}  // namespace

void FightTest::SetUp()
{
    zurInit();
    reports.clear();
    zurSetReportCallback(recordReport);
    zurSetFatalHook(throwOnError);
    zurSetMessageBox(noBox);
    previousBox_ = l3dSetBoxFunction(l3dBoxToLog);
    previousClock_ = zurTimerSetClock(testClock);
    folder = L"qv-fight-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++folderNumber) + L"/";
    try {
        _zurMswWindowInit();
        lfmReleasePacks();
        g_defaultPack = lfmRegistPack("");
        zolt::DRef<LFmZurvo> packOverride;
        packOverride.Create(1);
        lfmRegistOverride(zolt::DRef<LFmOverride>(packOverride));
        l3dInit(nullptr);
        ZurMswWindowInfo info = {ZUR_WINDOW_NO_VIDEO | ZUR_WINDOW_NO_INPUT, 0, L"fight test", nullptr, nullptr};
        system.window = zurMswWindowCreate(&info);
        ASSERT_NE(system.window, nullptr);
        system.scripts = new ScriptContextList();
        HWND hwnd = static_cast<HWND>(system.window->window);
        system.device.Create(hwnd, 0, 0, 0, 0, L3DDevice::kPreferWindow);
        ASSERT_NE(system.device.device, nullptr);
        system.soundCreated = system.sound.Create(hwnd);
        ASSERT_TRUE(system.soundCreated);
        system.bgm = new BgmPlayer(&system.sound, system.volumes, g_defaultPack, false);
        system.resetRenderer();
        ASSERT_NE(system.renderer->seManager, nullptr);
    } catch (const LExceptGame&) {
        FAIL() << "the system could not be made: " << utf8(lastError());
    }
}

void FightTest::TearDown()
{
    system.~System();
    new (&system) System();
    lfmReleasePacks();
    l3dReleaseAdapterTable();
    l3dReleaseDirect3D();
    l3dTerm();
    qvtest::removeScratch(std::wstring(zurFileProgramDir()) + folder);
    zurTimerSetClock(previousClock_);
    l3dSetBoxFunction(previousBox_);
    zurSetFatalHook(nullptr);
    zurSetReportCallback(nullptr);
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
    int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n : 1, '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &out[0], n, nullptr, nullptr);
    out.resize(out.size() - 1);
    return out;
}

std::wstring FightTest::lastError() const
{
    for (auto it = reports.rbegin(); it != reports.rend(); ++it)
        if (it->kind == ZUR_REPORT_ERROR)
            return it->text;
    return std::wstring();
}

std::vector<std::wstring> FightTest::texts(int kind) const
{
    std::vector<std::wstring> out;
    for (const Report& r : reports)
        if (r.kind == kind)
            out.push_back(r.text);
    return out;
}

}  // namespace fighttest
