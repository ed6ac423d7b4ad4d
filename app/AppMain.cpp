/*
 * Starts every layer of the game in a fixed order, runs the engine loop and tears everything down
 * again. AppMain applies the headless switch, then appInit brings up the platform, the "system"
 * archives, the base script, the log bridge, the pack registry, the 3D library, the configuration
 * and the system. engineLoop then takes over from the first engine. appInit installs appErrorHook,
 * which makes an error report throw LExceptGame, so such a failure unwinds to AppMain, and appTerm
 * still runs afterwards. g_config and g_system carry state from start-up to teardown; teardown
 * sets each to null before deleting it.
 */
#include "app/AppMain.h"

#include <cwchar>
#include <new>
#include <string>

#include <windows.h>

#include <squirrel.h>

#include "app/Config.h"
#include "app/Engine.h"
#include "app/LFmZurvo.h"
#include "app/ScriptBind.h"
#include "app/ScriptContext.h"
#include "app/System.h"
#include "base/DDebug.h"
#include "base/LExceptGame.h"
#include "base/l3dMessage.h"
#include "base/lfm.h"
#include "graphics3d/L3DDevice.h"
#include "platform/zurArchive.h"
#include "platform/zurCore.h"
#include "platform/zurDirectX.h"
#include "platform/zurFile.h"
#include "platform/zurFrame.h"
#include "platform/zurImage.h"
#include "platform/zurMsw.h"
#include "platform/zurReport.h"
#include "platform/zurSocket.h"

uint32_t g_defaultPack = 0;
Config* g_config = nullptr;

namespace {

// Runs one teardown step; whatever it throws is dropped so the next runs.
template <class Step>
void guarded(Step step)
{
    try {
        step();
    } catch (...) {
    }
}

void mountArchive(const wchar_t* path)
{
    zurReport(ZUR_REPORT_MESSAGE, L"Message: [%s] load resource \"%ls\"", "_loadResource", path);
    if (zurArchiveMount(path) < 0)
        zurReport(ZUR_REPORT_ERROR, L"Error: [%s] リソースファイル\"%ls\"を開けませんでした。", "_loadResource", path);
}

void setAppDir(const wchar_t* name)
{
    zurFileSetAppDir(name);
}

}  // namespace

int appErrorHook(int kind)
{
    if (kind == ZUR_REPORT_ERROR)
        throw LExceptGame();
    return 0;
}

void appApplyHeadlessSwitch()
{
    wchar_t value[8];
    // The call returns 0 when the variable is unset or empty. When the value does not fit, it
    // returns the size it would need, terminator included. So a value of eight or more characters
    // is ignored, just like an unset one.
    DWORD length = GetEnvironmentVariableW(kHeadlessVariable, value, 8);
    if (length == 0 || length >= 8 || std::wcscmp(value, L"0") == 0)
        return;
    zurSetMessageBox(zurMessageBoxNone);
    l3dSetBoxFunction(l3dBoxToLog);
}

bool _loadResource(const wchar_t* name)
{
    wchar_t path[128];
    std::swprintf(path, 128, L"%ls.dat", name);
    if (zurFileExists(path) < 0) {
        zurReport(ZUR_REPORT_MESSAGE, L"Message: [%s] resource \"%ls\" is not exist.", "_loadResource", path);
        return false;
    }
    mountArchive(path);
    // Numbered parts start at 0 and stop at the first gap: with res.dat, res0.dat and res2.dat
    // present, res2.dat is never mounted.
    for (unsigned i = 0;; ++i) {
        std::swprintf(path, 128, L"%ls%u.dat", name, i);
        if (zurFileExists(path) < 0)
            break;
        mountArchive(path);
    }
    return true;
}

void appLoadResourceSets(Config& config, const wchar_t* folder)
{
    std::wstring base(folder);
    _loadResource((base + L"res").c_str());
    // The large set needs a usable adapter and a wide screen; sprites of the
    // small set are drawn at twice their size.
    if ((config.video.flags & 1) && config.video.width >= 1024) {
        _loadResource((base + L"resL").c_str());
    } else if (_loadResource((base + L"resS").c_str())) {
        // The scale is doubled only when resS exists; a missing small set leaves it at 1.
        config.resourceScale = 2;
    }
}

void loadBaseScript()
{
    ScriptContextList list;
    ScriptContext* context = new ScriptContext(list);
    context->getRootTable().bindNative(L"setAppDir", &setAppDir);
    context->loadFile(L"sys/base", nullptr, nullptr, false);
    // The list deletes the context, also when the script ended the game.
    list.clear();
}

bool appInit()
{
    zurInit();
    {
        ZurLockHold hold(&zurReportLock);
        zurSetFatalHook(appErrorHook);
    }
    _loadResource(L"system");
    loadBaseScript();
    engineSetFloatControl();
    zurImageInit();
    zurMswInit();
    zurLogSetLevel(ZUR_REPORT_INFO);
    zurReport(ZUR_REPORT_INFO, L"Information: [%s] This is logger of netsync", "appInit");
    zurTimerInit();
    zurSocketInit();

    // Base-library and 3D-library messages go into the log from here on.
    zolt::DFile& bridge = logBridgeFile();
    // The bridge is opened before the debug file is reopened over it, so the debug file never
    // refers to a closed bridge.
    bridge.OpenOverride(nullptr, logBridgeSource());
    zolt::g_debug.GetFile().Close();
    zolt::g_debug.GetFile().OpenRange(0, -1, bridge);
    zolt::g_debug.SetEnabled(true);
    l3dReportMode = 2;
    l3dLogThreshold = 0;

    zolt::DRef<LFmZurvo> packOverride;
    packOverride.Create(1);
    lfmReleasePacks();
    g_defaultPack = lfmRegistPack("");
    lfmRegistOverride(zolt::DRef<LFmOverride>(packOverride));

    l3dInit(zurMswDirect3D);

    g_config = new Config();
    // A declined start leaves g_system null, so AppMain keeps result 1 and appTerm's save step
    // finds nothing to save.
    if (g_config->init() != 0)
        return false;
    appLoadResourceSets(*g_config, L"");

    g_system = new System();
    g_system->init(g_config);
    return true;
}

void appTerm()
{
    guarded(l3dShowWarnings);
    // The save may fail (fatal); the system is released either way.
    guarded([] {
        if (g_system)
            g_system->saveParameterFile();
    });
    guarded([] {
        // The global is cleared before the delete, so any later step that checks it sees null
        // instead of a freed object.
        System* system = g_system;
        g_system = nullptr;
        delete system;
    });
    guarded([] {
        Config* config = g_config;
        g_config = nullptr;
        delete config;
    });
    guarded(l3dShowWarnings);
    guarded([] {
        lfmReleasePacks();
        l3dReleaseAdapterTable();
        l3dReleaseDirect3D();
    });
    guarded(l3dShowWarnings);
    guarded(l3dTerm);
    guarded([] {
        // Logging is disabled before its file and the bridge close, so nothing writes into a
        // closed bridge.
        zolt::g_debug.SetEnabled(false);
        zolt::g_debug.GetFile().Close();
        logBridgeFile().Close();
    });
    guarded(zurTimerExit);
    guarded(zurMswExit);
    guarded(zurImageExit);
    guarded(zurExit);
}

int AppMain(AppFirstEngine firstEngine)
{
    appApplyHeadlessSwitch();
    // This stays 1 unless the engine loop returns normally; a caught LExceptGame leaves it
    // unchanged.
    int result = 1;
    try {
        if (appInit()) {
            // Each engine names the next one.
            g_system->nextEngine = firstEngine(g_system);
            engineLoop(g_system);
            result = 0;
        }
    } catch (const LExceptGame&) {
    } catch (...) {
        // The warning is guarded so that a throw from reporting cannot skip appTerm.
        guarded([] { zurReport(ZUR_REPORT_WARNING, L"Warning: [%s] メモリが不足しています。", "AppMain"); });
    }
    guarded(appTerm);
    return result;
}
