#include "app/Config.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include <windows.h>

#include "app/File.h"
#include "app/ScriptBind.h"
#include "app/ScriptContext.h"
#include "platform/zurDirectX.h"
#include "platform/zurFile.h"
#include "platform/zurReport.h"
#include "platform/zurText.h"

namespace {

constexpr uint32_t kLayouts = 4;
constexpr uint32_t kButtons = 16;
constexpr uint32_t kMaxPads = 4;
constexpr uint32_t kTokenCapacity = 129;
constexpr uint32_t kLogHeaderCapacity = 128;
constexpr uint32_t kLayoutNameCapacity = 32;
constexpr uint32_t kButtonNameCapacity = 16;

// What "sys/config" fills through its natives; lives only during init.
struct ConfigSetup {
    uint32_t gameVersion;
    wchar_t* title;
    uint32_t titleCapacity;
    wchar_t logHeader[kLogHeaderCapacity];
    ZurKeyLayout layouts[kLayouts];
    wchar_t layoutNames[kLayouts][kLayoutNameCapacity];
    ZurKeyLayoutButton buttons[kLayouts][kButtons];
    wchar_t buttonNames[kLayouts][kButtons][kButtonNameCapacity];
    uint32_t padCount;
};

// The modes the setup window may offer, in the order it lists them. The
// flag marks the sizes below 1024 pixels wide.
const ZurDisplayMode kDisplayModes[] = {
    {0, 1280, 960, 0}, {0, 1280, 1024, 0}, {0, 1024, 768, 0}, {0, 800, 600, 1}, {0, 640, 480, 1},
    {1, 1280, 960, 0}, {1, 1280, 1024, 0}, {1, 1024, 768, 0}, {1, 800, 600, 1}, {1, 640, 480, 1},
    {2, 1280, 960, 0}, {2, 1024, 768, 0},  {2, 800, 600, 1},  {2, 640, 480, 1},
};

constexpr uint16_t kIcon = 105;
constexpr uint32_t kMinTextureSize = 1024;

configseam::SetupRun setupRun = zurMswConfigRun;

// ---- natives of "sys/config" ---------------------------------------------------------------

ConfigSetup& setupOf(HSQUIRRELVM vm)
{
    return *static_cast<ConfigSetup*>(ScriptContext::fromVm(vm)->foreign().host);
}

// Layouts, buttons and pads beyond the setup description's storage are
// script errors, reported like the argument readers' own.
bool layoutInRange(int32_t layout)
{
    if (layout >= 0 && layout < int32_t(kLayouts))
        return true;
    zurReport(ZUR_REPORT_ERROR, L"[%ls] Script Error: layout index out of range(%d)", L"", layout);
    return false;
}

int32_t globalGetGameVersion(HSQUIRRELVM vm)
{
    return static_cast<int32_t>(setupOf(vm).gameVersion);
}

void confSetGameTitle(HSQUIRRELVM vm, const wchar_t* text)
{
    ConfigSetup& setup = setupOf(vm);
    zurStrCopy(text, setup.title, setup.titleCapacity);
}

void confSetLogHeader(HSQUIRRELVM vm, const wchar_t* text)
{
    zurStrCopy(text, setupOf(vm).logHeader, kLogHeaderCapacity);
}

void confSetInputType(HSQUIRRELVM vm, int32_t layout, const wchar_t* name)
{
    if (!layoutInRange(layout))
        return;
    zurStrCopy(name, setupOf(vm).layoutNames[layout], kLayoutNameCapacity);
}

void confAddInputButton(HSQUIRRELVM vm, int32_t layout, const wchar_t* name, int32_t flags, int32_t key)
{
    if (!layoutInRange(layout))
        return;
    ConfigSetup& setup = setupOf(vm);
    ZurKeyLayout& target = setup.layouts[layout];
    if (target.buttonCount >= kButtons) {
        zurReport(ZUR_REPORT_ERROR, L"[%ls] Script Error: too many buttons in layout(%d)", L"", layout);
        return;
    }
    uint32_t n = target.buttonCount++;
    zurStrCopy(name, setup.buttonNames[layout][n], kButtonNameCapacity);
    setup.buttons[layout][n].flags = static_cast<uint32_t>(flags);
    setup.buttons[layout][n].defaultKey = static_cast<uint32_t>(key);
}

void confSetInputPadCount(HSQUIRRELVM vm, int32_t count)
{
    if (count < 0 || count > int32_t(kMaxPads)) {
        zurReport(ZUR_REPORT_ERROR, L"[%ls] Script Error: pad count out of range(%d)", L"", count);
        return;
    }
    setupOf(vm).padCount = static_cast<uint32_t>(count);
}

void prepareSetup(ConfigSetup& setup, uint32_t version, wchar_t* title, uint32_t titleCapacity)
{
    std::memset(&setup, 0, sizeof setup);
    setup.gameVersion = version;
    setup.title = title;
    setup.titleCapacity = titleCapacity;
    for (uint32_t l = 0; l < kLayouts; ++l) {
        setup.layouts[l].name = setup.layoutNames[l];
        setup.layouts[l].buttons = setup.buttons[l];
        for (uint32_t b = 0; b < kButtons; ++b)
            setup.buttons[l][b].name = setup.buttonNames[l][b];
    }
}

// Runs "sys/config" in a context of its own; a missing script is no error.
void runConfigScript(ConfigSetup& setup)
{
    ScriptContextList list;
    ScriptContext context(list);
    ScriptObject root = context.getRootTable();
    root.bindNative(L"globalGetGameVersion", &globalGetGameVersion);
    root.bindNative(L"confSetGameTitle", &confSetGameTitle);
    root.bindNative(L"confSetLogHeader", &confSetLogHeader);
    root.bindNative(L"confSetInputType", &confSetInputType);
    root.bindNative(L"confAddInputButton", &confAddInputButton);
    root.bindNative(L"confSetInputPadCount", &confSetInputPadCount);
    root = ScriptObject();
    context.loadFile(L"sys/config", &setup, nullptr, false);
}

// ---- command line ----------------------------------------------------------------------------

// One item: a token, and when an '=' (or its full-width form) follows, the
// value after it, which is read and dropped. Returns the position after the
// item and its blanks.
const wchar_t* readItem(const wchar_t* p, wchar_t* token)
{
    p = zurStrSkipBlank(zurStrReadToken(p, token, kTokenCapacity, true));
    if (*p == L'=' || *p == 0xFF1D)
        p = zurStrSkipBlank(zurStrReadToken(p + 1, nullptr, 0, true));
    return p;
}

// Decimal, "0x" hexadecimal or octal with a leading 0; the handle keeps the
// low 32 bits.
uint32_t handleOf(const wchar_t* token)
{
    return static_cast<uint32_t>(std::wcstoull(token, nullptr, 0));
}

}  // namespace

Config::Config()
    : loungeGame(false),
      loungePipe(0),
      loungePipe2(0),
      gameVersion(0xFFFFFFFFu),
      title(),
      video(),
      input(),
      resourceScale(1)
{
}

bool Config::readCommandLine(const wchar_t* commandLine)
{
    wchar_t token[kTokenCapacity];
    const wchar_t* p = readItem(zurStrSkipBlank(commandLine ? commandLine : L""), token);
    loungeGame = std::wcscmp(token, L"--lounge") == 0;
    if (*p) {
        p = readItem(p, token);
        loungePipe = handleOf(token);
    }
    if (*p) {
        p = readItem(p, token);
        loungePipe2 = handleOf(token);
    }
    return !(loungeGame && (loungePipe == 0 || loungePipe2 == 0));
}

int32_t Config::init()
{
    return init(GetCommandLineW());
}

int32_t Config::init(const wchar_t* commandLine)
{
    if (!readCommandLine(commandLine))
        return 1;

    // The version file sits beside the program; an archive member of that
    // name is never taken for it.
    File ver;
    ver.create(L"ver", ZUR_FILE_READ_DISK, 0);
    gameVersion = ver.readU32();
    zurReport(ZUR_REPORT_MESSAGE, L"Message: [%s] game version is \"%u\"", "Config::init", gameVersion);
    ver.close();

    ConfigSetup setup;
    prepareSetup(setup, gameVersion, title, kTitleCapacity);
    runConfigScript(setup);

    uint32_t layoutCount = 0;
    for (uint32_t l = 0; l < kLayouts; ++l)
        if (setup.layoutNames[l][0])
            layoutCount = l + 1;
    ZurMswConfigInfo info = {};
    info.icon = kIcon;
    info.title = title;
    info.information = setup.logHeader;
    info.video = &video;
    info.modes = kDisplayModes;
    info.modeCount = sizeof kDisplayModes / sizeof kDisplayModes[0];
    info.minTextureSize = kMinTextureSize;
    info.input = &input;
    info.layouts = setup.layouts;
    info.layoutCount = layoutCount;
    info.padCount = setup.padCount;
    // A lounge game starts unattended: the stored settings are taken as they are.
    if (setupRun(&info, loungeGame ? 0 : 1) < 0)
        return 1;

    if (!zurMswDirect3D)
        zurReport(ZUR_REPORT_ERROR, L"Error: [%s] Direct3D9がインストールされていません。", "Config::init");
    if (!(video.flags & ZUR_VIDEO_VALID))
        zurReport(ZUR_REPORT_ERROR, L"Error: [%s] 有効なグラフィックチップが見つかりません。", "Config::init");
    if (!zurMswDirectInput)
        zurReport(ZUR_REPORT_ERROR, L"Error: [%s] DirectInput8がインストールされていません。", "Config::init");
    return 0;
}

bool Config::readLoungeData(uint8_t* record)
{
    if (!loungeGame)
        return false;
    // Handle values cross process boundaries as 32-bit numbers and are
    // sign-extended back. A number that names anything but a pipe (a file the
    // game opened itself, say) is never read from.
    HANDLE pipe = reinterpret_cast<HANDLE>(static_cast<intptr_t>(static_cast<int32_t>(loungePipe)));
    DWORD waiting = 0;
    bool ok = GetFileType(pipe) == FILE_TYPE_PIPE && PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr);
    if (ok && waiting < kLoungeRecordSize)
        return false;
    DWORD got = 0;
    ok = ok && ReadFile(pipe, record, kLoungeRecordSize, &got, nullptr) && got == kLoungeRecordSize;
    if (!ok) {
        zurReport(ZUR_REPORT_ERROR, L"Error: [%s] ラウンジとの通信エラー", "Config::readLoungeData");
        return false;
    }
    return true;
}

namespace configseam {

SetupRun SetSetupRun(SetupRun run)
{
    SetupRun previous = setupRun;
    setupRun = run ? run : zurMswConfigRun;
    return previous;
}

}  // namespace configseam
