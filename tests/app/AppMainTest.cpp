/*
 * Tests the application layer: the error hook, mounting of numbered resource archives, choosing a
 * resource set from the video mode, the headless switch, and teardown after a failed save. Each
 * test reads the message texts the base fixture collects, clearing them where only later messages
 * matter. AppMainTest gives every test its own scratch folder and restarts the file layer after
 * each test, so archives one test mounts are gone for the next. Tests that swap global hooks,
 * report modes, environment variables or write faults put the earlier values back before they end.
 */
#include "app/AppMain.h"

#include <cstring>
#include <string>
#include <vector>

#include <windows.h>

#include "app/Config.h"
#include "app/System.h"
#include "base/DDebug.h"
#include "base/LExceptGame.h"
#include "base/l3dMessage.h"
#include "tests/support/VrchArchive.h"
#include "graphics3d/L3DDevice.h"
#include "platform/zurArchive.h"
#include "platform/zurFile.h"
#include "platform/zurMsw.h"
#include "platform/zurReport.h"
#include "ScriptTestUtil.h"

namespace qvtest {
namespace {

class AppMainTest : public ScriptTest {
protected:
    void TearDown() override
    {
        zurFileExit();  // unmounts the archives
        // Exit alone would leave the file layer stopped; starting it again leaves it ready for the
        // next test before the base fixture tears down.
        zurFileInit();
        ScriptTest::TearDown();
    }
    ScratchDir scratch{L"appmain"};
};

TEST_F(AppMainTest, ErrorHookThrowsOnlyForErrors)
{
    // Only the error kind throws; every other kind returns 0 and lets the caller go on.
    EXPECT_THROW(appErrorHook(ZUR_REPORT_ERROR), LExceptGame);
    for (int kind : {ZUR_REPORT_WARNING, ZUR_REPORT_MESSAGE, ZUR_REPORT_INFO, ZUR_REPORT_DEBUG})
        EXPECT_EQ(appErrorHook(kind), 0) << kind;
}

TEST_F(AppMainTest, ResourceSearchStopsAtTheFirstMissingNumber)
{
    // With res1.dat absent the numbered search stops after res0, so res2.dat is never mounted even
    // though it exists.
    for (const wchar_t* name : {L"res.dat", L"res0.dat", L"res2.dat"})
        scratch.write(name, vrchArchive({{std::wstring(L"in-") + name, bytesOf("x")}}));
    std::wstring base = scratch.path() + L"res";
    EXPECT_TRUE(_loadResource(base.c_str()));
    EXPECT_EQ(zurFileExists(L"in-res.dat"), ZUR_OK);
    EXPECT_EQ(zurFileExists(L"in-res0.dat"), ZUR_OK);
    EXPECT_LT(zurFileExists(L"in-res2.dat"), 0);
    EXPECT_EQ(texts(ZUR_REPORT_MESSAGE),
              (std::vector<std::wstring>{L"Message: [_loadResource] load resource \"" + base + L".dat\"",
                                         L"Message: [_loadResource] load resource \"" + base + L"0.dat\""}));

    reports.clear();
    std::wstring missing = scratch.path() + L"resS";
    // When even the base .dat is missing nothing is mounted, the call returns false and the only
    // message says so.
    EXPECT_FALSE(_loadResource(missing.c_str()));
    EXPECT_EQ(texts(ZUR_REPORT_MESSAGE), std::vector<std::wstring>{L"Message: [_loadResource] resource \"" +
                                                                    missing + L".dat\" is not exist."});
}

TEST_F(AppMainTest, ResourceSetFollowsTheChosenMode)
{
    struct Case {
        uint32_t flags;
        int32_t width;
        bool smallSetExists;
        const wchar_t* mounted;  // the set mounted after "res"
        int32_t scale;
    };
    // Flag 1 with width 1280 or 1024 takes the large set at scale 1; width 800 takes the small set
    // at scale 2; width 640 without resS.dat reports it missing and keeps scale 1; flag 0 takes
    // the small set even at 1280.
    const Case cases[] = {
        {1, 1280, true, L"resL", 1},
        {1, 1024, true, L"resL", 1},
        {1, 800, true, L"resS", 2},
        {1, 640, false, nullptr, 1},
        {0, 1280, true, L"resS", 2},  // no usable adapter: never the large set
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        ScratchDir dir(L"sets");
        for (const wchar_t* set : {L"res", L"resL"})
            dir.write(std::wstring(set) + L".dat", vrchArchive({{std::wstring(set) + L"-member", bytesOf("x")}}));
        if (c.smallSetExists)
            dir.write(L"resS.dat", vrchArchive({{L"resS-member", bytesOf("x")}}));
        Config config;
        config.video.flags = c.flags;
        config.video.width = c.width;
        reports.clear();
        appLoadResourceSets(config, dir.path().c_str());
        EXPECT_EQ(config.resourceScale, c.scale);
        std::vector<std::wstring> wanted = {L"Message: [_loadResource] load resource \"" + dir.path() + L"res.dat\""};
        if (c.mounted)
            wanted.push_back(L"Message: [_loadResource] load resource \"" + dir.path() + c.mounted + L".dat\"");
        else
            wanted.push_back(L"Message: [_loadResource] resource \"" + dir.path() + L"resS.dat\" is not exist.");
        EXPECT_EQ(texts(ZUR_REPORT_MESSAGE), wanted);
        // Unmounting here keeps the previous case's members from answering for the next case's
        // folder.
        zurFileExit();  // unmounts
        zurFileInit();
    }
}

TEST_F(AppMainTest, ArchiveThatDoesNotMountIsFatal)
{
    scratch.write(L"res.dat", bytesOf("not an archive"));
    std::wstring base = scratch.path() + L"res";
    // A file that exists but does not mount is a game error, not a false return.
    EXPECT_GAME_ERROR(_loadResource(base.c_str()),
                      L"Error: [_loadResource] リソースファイル\"" + base + L".dat\"を開けませんでした。");
}

TEST_F(AppMainTest, HeadlessSwitchSendsBoxesToTheLog)
{
    struct Case {
        const wchar_t* value;  // null: unset
        bool headless;
    };
    const Case cases[] = {{nullptr, false}, {L"0", false}, {L"1", true}, {L"yes", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : L"unset");
        // The box setter returns the previous function and is the only way to read it, so it is
        // set to null and put straight back.
        ZurMessageBoxFunc zurBefore = zurGetMessageBox();
        L3dBoxFunction l3dBefore = l3dSetBoxFunction(nullptr);
        l3dSetBoxFunction(l3dBefore);
        SetEnvironmentVariableW(kHeadlessVariable, c.value);
        appApplyHeadlessSwitch();
        // Headless values force the silent box; otherwise the box stays whatever it was before.
        EXPECT_EQ(zurGetMessageBox() == zurMessageBoxNone, c.headless || zurBefore == zurMessageBoxNone);
        L3dBoxFunction l3dAfter = l3dSetBoxFunction(l3dBefore);
        EXPECT_EQ(l3dAfter == l3dBoxToLog, c.headless || l3dBefore == l3dBoxToLog);
        zurSetMessageBox(zurBefore);
    }
    SetEnvironmentVariableW(kHeadlessVariable, nullptr);
}

// ---- teardown ---------------------------------------------------------------------------------

std::vector<std::string> shown;
void recordBox(HWND__*, const char* text, const char*)
{
    shown.push_back(text);
}

// The injected fault fails only the step that writes 32-bit integers, so the save breaks partway.
bool failIntegers(const char* step)
{
    return std::strcmp(step, "File::writeI32") == 0;
}

TEST_F(AppMainTest, TeardownGoesOnAfterAFailedSave)
{
    std::wstring appDir = L"qv-term-" + std::to_wstring(GetCurrentProcessId());
    zurFileSetAppDir(appDir.c_str());
    wchar_t where[261];
    System::parameterFilePath(where);
    std::wstring path = where;
    // A known earlier content lets the test check that the failed save left the file untouched and
    // no ".new" file behind.
    const std::string previous("\0\0\0\0\0\0\0\0", 8);
    writeNative(path, previous);

    L3dBoxFunction previousBox = l3dSetBoxFunction(recordBox);
    shown.clear();
    l3dReportMode = 2;
    l3dInit(nullptr);
    l3dWarning("[Test] collected before the teardown");
    g_system = new System();
    g_system->flags = System::kInitialised;
    // Two integer parameters make the save write integers and so reach the injected fault.
    g_system->setIntegerParameterCount(2);
    systemseam::SetWriteFault(failIntegers);

    // Teardown must go on past the save error: the system, adapter table, Direct3D, debug file and
    // platform core are all expected stopped afterwards, and the collected warning shown once.
    appTerm();

    systemseam::SetWriteFault(nullptr);
    EXPECT_EQ(g_system, nullptr);
    EXPECT_EQ(lastError(), L"Error: [File::writeI32] ファイル操作でエラーが発生しました。");
    EXPECT_EQ(shown, std::vector<std::string>{"[Test] collected before the teardown"});
    EXPECT_EQ(l3dGetAdapterTable(), nullptr);
    EXPECT_EQ(l3dGetDirect3D(), nullptr);
    EXPECT_FALSE(zolt::g_debug.IsEnabled());
    EXPECT_FALSE(zurMswStarted());

    // The platform core was stopped with the rest; start it to look.
    zurInit();
    zurFileSetAppDir(appDir.c_str());
    EXPECT_EQ(readNative(path), previous);
    EXPECT_EQ(readNative(path + L".new"), "");
    std::wstring folder = path.substr(0, path.rfind(L'/') + 1);
    removeScratch(folder);
    zurFileSetAppDir(nullptr);
    l3dSetBoxFunction(previousBox);
    l3dReportMode = 1;
}

}  // namespace
}  // namespace qvtest
