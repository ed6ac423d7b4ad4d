/*
 * Drives the setup window end to end on a SetupStand, which bundles a fake Direct3D, the config
 * info with its video and input settings, an ini file and the collected reports. zurMswConfigRun
 * works without a window when passed 0. runShown runs the setup while a WindowDriver plays its
 * script: wait for the title, run callbacks that read controls, then select tabs, click, choose or
 * press the close box. Two thread hooks either watch for windows of the setup class being shown or
 * block their creation. Further tests check which system libraries the module loads, the brush its
 * tab control gives page labels, and that every caption draws in its control's font.
 */
#include "platform/zurConfig.h"

#include <algorithm>
#include <cwctype>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include "PlatformTestUtil.h"
#include "platform/zurDirectX.h"
#include "platform/zurMsw.h"
#include "tests/support/Utf8.h"
#include "tests/support/WindowDriver.h"

namespace {

using qvtest::FakeAdapter;
using qvtest::runShown;
using qvtest::SetupStand;
using qvtest::WindowDriver;

// Must match the class of the setup window, since both hooks and each WindowDriver find windows by
// this name.
const wchar_t* const CLASS_NAME = L"ZURVO_MSW_CONFIG_CLASS";

// Reads every item of a combo box in order, each into a 128-character buffer. A box with no items
// gives an empty list.
std::vector<std::wstring> itemsOf(HWND combo)
{
    std::vector<std::wstring> items;
    LRESULT count = SendMessageW(combo, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        wchar_t text[128] = {};
        SendMessageW(combo, CB_GETLBTEXT, WPARAM(i), reinterpret_cast<LPARAM>(text));
        items.push_back(text);
    }
    return items;
}

std::wstring selectedOf(HWND combo)
{
    // CB_GETCURSEL returns a negative index when nothing is selected. The zeroed buffer then
    // yields an empty string.
    LRESULT index = SendMessageW(combo, CB_GETCURSEL, 0, 0);
    wchar_t text[128] = {};
    if (index >= 0)
        SendMessageW(combo, CB_GETLBTEXT, WPARAM(index), reinterpret_cast<LPARAM>(text));
    return text;
}

bool startsWith(const std::wstring& text, const std::wstring& head)
{
    // The compare length stops at the end of a shorter text, so a text shorter than head gives
    // false rather than throwing.
    return text.compare(0, head.size(), head) == 0;
}

// Counts windows of the setup class that were ever shown during a scope.
class ShowWatch {
public:
    // Hooks messages sent to windows of the calling thread, from construction until destruction.
    ShowWatch() { hook_ = SetWindowsHookExW(WH_CALLWNDPROC, watch, nullptr, GetCurrentThreadId()); }
    ~ShowWatch() { UnhookWindowsHookEx(hook_); }
    // Static because the static hook procedure has no object to reach. Tests reset it to 0 before
    // each watch.
    static int shown;

private:
    static LRESULT CALLBACK watch(int code, WPARAM wParam, LPARAM lParam)
    {
        auto* message = reinterpret_cast<CWPSTRUCT*>(lParam);
        wchar_t name[64] = {};
        // A nonzero wParam with WM_SHOWWINDOW means the window is being shown, so hiding is not
        // counted.
        if (code == HC_ACTION && message->message == WM_SHOWWINDOW && message->wParam &&
            GetClassNameW(message->hwnd, name, 64) && std::wstring(name) == CLASS_NAME)
            ++shown;
        return CallNextHookEx(nullptr, code, wParam, lParam);
    }
    HHOOK hook_;
};
int ShowWatch::shown = 0;

// Refuses to create windows of the setup class.
class RefuseCreation {
public:
    RefuseCreation() { hook_ = SetWindowsHookExW(WH_CBT, refuse, nullptr, GetCurrentThreadId()); }
    ~RefuseCreation() { UnhookWindowsHookEx(hook_); }

private:
    static LRESULT CALLBACK refuse(int code, WPARAM wParam, LPARAM lParam)
    {
        wchar_t name[64] = {};
        // For HCBT_CREATEWND, wParam is the window being created. Returning nonzero makes that
        // creation fail, so no setup window can exist while this hook is in place.
        if (code == HCBT_CREATEWND && GetClassNameW(reinterpret_cast<HWND>(wParam), name, 64) &&
            std::wstring(name) == CLASS_NAME)
            return 1;
        return CallNextHookEx(nullptr, code, wParam, lParam);
    }
    HHOOK hook_;
};

// ---- the automatic start ------------------------------------------------------------------------

TEST(ZurConfigWindow, AutomaticStartSavesAndLogsWithoutShowingAWindow)
{
    SetupStand stand(L"cfgauto");
    // The inner braces remove the hook before the results are checked.
    ShowWatch::shown = 0;
    ZurResult result;
    {
        ShowWatch watch;
        result = zurMswConfigRun(&stand.info, 0);
    }
    EXPECT_EQ(result, ZUR_OK);
    EXPECT_EQ(ShowWatch::shown, 0);

    const std::wstring ini = stand.ini();
    auto key = [&](const wchar_t* name) { return qvtest::readSetting(ini, name); };
    // The silent run saves the default: the stand's first card with videoNo 0, at 32-bit 1280x960,
    // and every video option off.
    EXPECT_EQ(key(L"default"), L"1");
    EXPECT_EQ(key(L"videoGuid"), L"12345678_def09abc_4030201_8070605");
    EXPECT_EQ(key(L"videoNo"), L"0");
    EXPECT_EQ(key(L"videoColor"), L"0");
    EXPECT_EQ(key(L"videoWidth"), L"1280");
    EXPECT_EQ(key(L"videoHeight"), L"960");
    for (const wchar_t* name : {L"videoCompress", L"videoNoFlip", L"videoCompatible", L"inputKeyType"})
        EXPECT_EQ(key(name), L"0") << name;
    EXPECT_EQ(key(L"inputKey0"), L"200");
    EXPECT_EQ(key(L"inputKey5"), L"45");
    EXPECT_EQ(key(L"inputKey15"), L"0");
    EXPECT_EQ(key(L"inputPad0Instance"), L"");
    EXPECT_EQ(key(L"inputPad1Instance"), L"");
    EXPECT_EQ(key(L"inputPad2Instance"), L"<none>");

    std::vector<std::wstring> lists;
    // Exactly one info report begins with "Configuration Lists.". After that first line, its text
    // starts like the information tab's text.
    for (const std::wstring& text : stand.reports.texts(ZUR_REPORT_INFO))
        if (startsWith(text, L"Configuration Lists."))
            lists.push_back(text);
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_TRUE(startsWith(lists[0], L"Configuration Lists.\r\nQuorvane test header\r\n-----\r\nPlatform\r\n  OS: "))
        << std::string(lists[0].begin(), lists[0].begin() + 60);
    EXPECT_NE(lists[0].find(L"  Adaptor: Card A("), std::wstring::npos);
    EXPECT_NE(lists[0].find(L"  Controller2: \r\n    Invalid.\r\n"), std::wstring::npos);
}

TEST(ZurConfigWindow, AutomaticStartTakesTheStoredSettings)
{
    SetupStand stand(L"cfgstored", "[Config]\r\ndefault=1\r\nvideoGuid=12345678_def09abc_4030201_8070605\r\n"
                                   "videoNo=0\r\nvideoColor=2\r\nvideoWidth=800\r\nvideoHeight=600\r\n"
                                   "videoNoFlip=1\r\ninputKeyType=1\r\ninputKey0=30\r\n"
                                   "inputPad1Instance=7_90008_4030201_8070605\r\ninputPad1Type=1\r\n"
                                   "inputPad1Button0=29\r\ninputPad1Button1=30\r\n");
    EXPECT_EQ(zurMswConfigRun(&stand.info, 0), ZUR_OK);
    // 5 is the valid bit plus the no-flip bit set by videoNoFlip=1, since the compress and
    // compatible keys are absent. The stored colour, width and keyboard and pad settings are all
    // taken as they are.
    EXPECT_EQ(stand.video.flags, 5u);
    EXPECT_EQ(stand.video.colorIndex, 2);
    EXPECT_EQ(stand.video.width, 800);
    EXPECT_EQ(stand.input.keyLayout, 1u);
    EXPECT_EQ(stand.input.keys[0], 30u);
    EXPECT_EQ(stand.input.padEnable[1], 1u);
    EXPECT_EQ(stand.input.padButtons[1][1], 30u);
    // After the run, the file holds SetupStand::tinyPadText for pad 1. So the silent run writes
    // its settings back rather than only reading them.
    EXPECT_EQ(qvtest::readSetting(stand.ini(), L"inputPad1Instance"), SetupStand::tinyPadText);
    EXPECT_EQ(qvtest::readSetting(stand.ini(), L"videoWidth"), L"800");
}

TEST(ZurConfigWindow, AWindowThatCannotBeMadeIsReported)
{
    SetupStand stand(L"cfgrefuse");
    RefuseCreation refuse;
    // With creation refused, the shown run returns ZUR_E_CREATE and never writes the default key.
    EXPECT_EQ(zurMswConfigRun(&stand.info, 1), ZUR_E_CREATE);
    EXPECT_EQ(qvtest::readSetting(stand.ini(), L"default"), L"<none>");
}

// ---- the shown window ---------------------------------------------------------------------------

TEST(ZurConfigWindow, TabsFollowTheDescription)
{
    struct Case {
        const char* name;
        bool video, input;
        std::vector<std::wstring> tabs;
    };
    const Case cases[] = {
        {"both settings", true, true, {L"情報", L"ビデオ", L"コントローラ"}},
        {"no video setting", false, true, {L"情報", L"コントローラ"}},
        {"neither", false, false, {L"情報"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetupStand stand(L"cfgtabs");
        // A null video or input pointer drops that tab, while the information tab is always
        // present. Cancel makes each run return ZUR_E_IO.
        if (!c.video)
            stand.info.video = nullptr;
        if (!c.input)
            stand.info.input = nullptr;
        std::vector<std::wstring> tabs;
        WindowDriver driver(CLASS_NAME);
        driver.waitFor(L"Quorvane setup")
            .then([&] {
                tabs = WindowDriver::tabsOf(WindowDriver::controlOfClass(driver.innermost(), WC_TABCONTROLW));
                return true;
            })
            .click(L"キャンセル");
        EXPECT_EQ(runShown(stand, driver), ZUR_E_IO);
        EXPECT_EQ(tabs, c.tabs);
    }
}

TEST(ZurConfigWindow, StartWritesTheFileAndCancelOrCloseWriteNothing)
{
    struct Case {
        const char* name;
        bool start, closeBox;
        ZurResult result;
    };
    const Case cases[] = {
        {"ゲーム開始", true, false, ZUR_OK},
        {"キャンセル", false, false, ZUR_E_IO},
        {"close box", false, true, ZUR_E_IO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetupStand stand(L"cfgend");
        WindowDriver driver(CLASS_NAME);
        driver.waitFor(L"Quorvane setup");
        // Only ゲーム開始 returns ZUR_OK and writes the file. Cancel and the close box both give
        // ZUR_E_IO and leave default and inputKey0 absent.
        if (c.closeBox)
            driver.closeBox();
        else
            driver.click(c.start ? L"ゲーム開始" : L"キャンセル");
        EXPECT_EQ(runShown(stand, driver), c.result);
        const std::wstring ini = stand.ini();
        EXPECT_EQ(qvtest::readSetting(ini, L"default"), c.start ? L"1" : L"<none>");
        EXPECT_EQ(qvtest::readSetting(ini, L"inputKey0"), c.start ? L"200" : L"<none>");
    }
}

TEST(ZurConfigWindow, ClientIsThirtyUnitsSquareAndCentred)
{
    SetupStand stand(L"cfgsize");
    // The module's layout unit must be positive before the client size can be checked as 30 of
    // them each way.
    const int u = _zurMswConfigUnit();
    ASSERT_GT(u, 0);
    RECT client = {}, frame = {};
    LONG_PTR userData = 0, tabProc = 0;
    WindowDriver driver(CLASS_NAME);
    driver.waitFor(L"Quorvane setup")
        .then([&] {
            HWND top = driver.innermost();
            GetClientRect(top, &client);
            GetWindowRect(top, &frame);
            userData = GetWindowLongPtrW(top, GWLP_USERDATA);
            tabProc = GetWindowLongPtrW(WindowDriver::controlOfClass(top, WC_TABCONTROLW), GWLP_WNDPROC);
            return true;
        })
        .click(L"キャンセル");
    runShown(stand, driver);
    EXPECT_EQ(client.right, 30 * u);
    EXPECT_EQ(client.bottom, 30 * u);
    const int width = frame.right - frame.left, height = frame.bottom - frame.top;
    // The window is centred using the full-screen client size from GetSystemMetrics. The frame
    // size, not the client size, is what gets centred.
    EXPECT_EQ(frame.left, (GetSystemMetrics(SM_CXFULLSCREEN) - width) / 2);
    EXPECT_EQ(frame.top, (GetSystemMetrics(SM_CYFULLSCREEN) - height) / 2);
    // Full 64-bit values: the procedure lies above 4 GiB in this program.
    EXPECT_EQ(tabProc, reinterpret_cast<LONG_PTR>(_zurMswConfigTabProc));
    // GWLP_USERDATA of the top window holds the creation record, which ties the window to
    // stand.info and to _zurMswConfigMain as its handler. The tab control's window procedure has
    // been replaced by _zurMswConfigTabProc.
    auto* record = reinterpret_cast<const ZurMswConfigCreate*>(userData);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->info, &stand.info);
    EXPECT_EQ(record->handler, &_zurMswConfigMain);
}

TEST(ZurConfigWindow, InformationTabShowsTheSettingsAsEdited)
{
    SetupStand stand(L"cfginfo");
    std::wstring before, after;
    WindowDriver driver(CLASS_NAME);
    // Builds a driver step that copies the EDIT control's text into out. The step returns false
    // while no EDIT control is found.
    auto readInfo = [&](std::wstring* out) {
        return [&driver, out] {
            HWND edit = WindowDriver::controlOfClass(driver.innermost(), L"EDIT");
            if (!edit)
                return false;
            *out = WindowDriver::textOf(edit);
            return true;
        };
    };
    driver.waitFor(L"Quorvane setup")
        .then(readInfo(&before))
        .selectTab(L"ビデオ")
        .click(L"フリップを行わない")
        .selectTab(L"情報")
        .then(readInfo(&after))
        .click(L"キャンセル");
    runShown(stand, driver);
    EXPECT_TRUE(startsWith(before, L"Quorvane test header\r\n-----\r\nPlatform\r\n  OS: "));
    // Ticking the no-flip box on the video page turns the information text's NoFlip line from No
    // to Yes, so the text is rebuilt from the edited setting.
    EXPECT_NE(before.find(L"  NoFlip: No\r\n"), std::wstring::npos);
    EXPECT_NE(after.find(L"  NoFlip: Yes\r\n"), std::wstring::npos);
}

// ---- the video page ------------------------------------------------------------------------------

TEST(ZurConfigWindow, VideoPageListsUsableAdaptersAndTheirModes)
{
    SetupStand stand(L"cfgvideo");
    // The 1024 minimum rules out Card B, with its 512-wide textures, so the adapter list shows
    // only Card A and Card C. Adapter 0 lacks DXT for a 16-bit format, and Card C offers one
    // full-screen size.
    stand.info.minTextureSize = 1024;
    // A card whose textures are too small, then one with a single full-screen size.
    stand.d3d.adapters.resize(3);
    stand.d3d.adapters[0].noDxtOn = {D3DFMT_R5G6B5};
    stand.d3d.adapters[1].identifier = FakeAdapter::Identifier("Card B");
    stand.d3d.adapters[1].caps.MaxTextureWidth = 512;
    stand.d3d.adapters[2].identifier = FakeAdapter::Identifier("Card C");
    stand.d3d.adapters[2].modes = FakeAdapter::ModesIn({D3DFMT_X8R8G8B8}, {{800, 600}});

    struct Seen {
        std::vector<std::wstring> adapters, modes;
        std::wstring adapter, mode;
        bool compressEnabled = false, compressChecked = false;
        uint32_t flags = 0;
    };
    std::vector<Seen> seen;
    WindowDriver driver(CLASS_NAME);
    auto look = [&] {
        HWND top = driver.innermost();
        // The adapter list is the first COMBOBOX and the mode list the second, which is why choose
        // takes index 0 or 1 below.
        HWND adapters = WindowDriver::controlOfClass(top, L"COMBOBOX", 0);
        HWND modes = WindowDriver::controlOfClass(top, L"COMBOBOX", 1);
        HWND compress = WindowDriver::control(top, L"テクスチャの圧縮を行う");
        Seen s;
        s.adapters = itemsOf(adapters);
        s.modes = itemsOf(modes);
        s.adapter = selectedOf(adapters);
        s.mode = selectedOf(modes);
        s.compressEnabled = compress && IsWindowEnabled(compress);
        s.compressChecked = compress && SendMessageW(compress, BM_GETCHECK, 0, 0) == BST_CHECKED;
        s.flags = stand.video.flags;
        seen.push_back(s);
        return true;
    };
    // The script runs as follows. Step 1 ticks compression, so flags goes from 1 to 3. Step 2
    // moves to a 16-bit mode. Step 3 adds no-flip and compatible, making 15. Step 4 picks Card A
    // again, and step 5 moves to Card C.
    driver.waitFor(L"Quorvane setup").selectTab(L"ビデオ").then(look);            // 0
    driver.click(L"テクスチャの圧縮を行う").then(look);                            // 1
    driver.choose(1, L"Fullscreen 16bpp 1024x768").then(look);                    // 2
    driver.click(L"フリップを行わない").click(L"互換モードでレンダリング").then(look);  // 3
    driver.choose(0, L"Card A").then(look);                                       // 4: same adapter again
    driver.choose(0, L"Card C").then(look);                                       // 5
    driver.click(L"ゲーム開始");
    EXPECT_EQ(runShown(stand, driver), ZUR_OK);
    ASSERT_EQ(seen.size(), 6u);

    EXPECT_EQ(seen[0].adapters, (std::vector<std::wstring>{L"Card A", L"Card C"}));
    const std::vector<std::wstring> all = {
        L"Fullscreen 32bpp 1280x960", L"Fullscreen 32bpp 1280x1024", L"Fullscreen 32bpp 1024x768",
        L"Fullscreen 32bpp 800x600",  L"Fullscreen 32bpp 640x480",   L"Fullscreen 16bpp 1280x960",
        L"Fullscreen 16bpp 1280x1024", L"Fullscreen 16bpp 1024x768", L"Fullscreen 16bpp 800x600",
        L"Fullscreen 16bpp 640x480",  L"Window 1280x960",            L"Window 1024x768",
        L"Window 800x600",            L"Window 640x480"};
    EXPECT_EQ(seen[0].modes, all);
    EXPECT_EQ(seen[0].adapter, L"Card A");
    EXPECT_EQ(seen[0].mode, L"Fullscreen 32bpp 1280x960");
    EXPECT_TRUE(seen[0].compressEnabled);
    EXPECT_FALSE(seen[0].compressChecked);
    EXPECT_EQ(seen[0].flags, 1u);

    EXPECT_TRUE(seen[1].compressChecked);
    EXPECT_EQ(seen[1].flags, 3u);

    // No DXT with a 16-bit back buffer: the box is off but keeps its mark and bit.
    EXPECT_FALSE(seen[2].compressEnabled);
    EXPECT_TRUE(seen[2].compressChecked);
    EXPECT_EQ(seen[2].flags, 3u);
    EXPECT_EQ(seen[3].flags, 15u);

    // Choosing the adapter already in use keeps the mode picked before.
    EXPECT_EQ(seen[4].mode, L"Fullscreen 16bpp 1024x768");
    // Card C lists only its single full-screen mode plus the four windowed ones, and selects the
    // first entry.
    EXPECT_EQ(seen[5].modes,
              (std::vector<std::wstring>{L"Fullscreen 32bpp 800x600", L"Window 1280x960", L"Window 1024x768",
                                         L"Window 800x600", L"Window 640x480"}));
    EXPECT_EQ(seen[5].mode, L"Fullscreen 32bpp 800x600");
    // 2 is Card C's index among all adapters, even though it is second in the combo list.
    EXPECT_EQ(stand.video.adapter, 2u);
    EXPECT_EQ(stand.video.width, 800);
    EXPECT_EQ(qvtest::readSetting(stand.ini(), L"videoCompress"), L"1");
    EXPECT_EQ(qvtest::readSetting(stand.ini(), L"videoNoFlip"), L"1");
    EXPECT_EQ(qvtest::readSetting(stand.ini(), L"videoWidth"), L"800");
}

TEST(ZurConfigWindow, InvalidVideoSettingDisablesThePage)
{
    SetupStand stand(L"cfgnovideo");
    // The page still opens, but its labels, boxes and both combos are disabled, seven controls in
    // all.
    stand.d3d.adapters[0].caps.DevCaps = 0;  // no usable adapter at all
    std::vector<bool> enabled;
    WindowDriver driver(CLASS_NAME);
    driver.waitFor(L"Quorvane setup").selectTab(L"ビデオ").then([&] {
        HWND top = driver.innermost();
        for (const wchar_t* text : {L"使用するビデオカード", L"使用する解像度", L"テクスチャの圧縮を行う",
                                    L"フリップを行わない", L"互換モードでレンダリング"})
            enabled.push_back(IsWindowEnabled(WindowDriver::control(top, text)) != 0);
        for (int i = 0; i < 2; ++i)
            enabled.push_back(IsWindowEnabled(WindowDriver::controlOfClass(top, L"COMBOBOX", i)) != 0);
        return true;
    });
    driver.click(L"キャンセル");
    runShown(stand, driver);
    EXPECT_EQ(enabled, std::vector<bool>(7, false));
    EXPECT_EQ(stand.video.flags, 0u);
}

}  // namespace

namespace {

// Kept at namespace level because recordLoad is passed as a plain function and has no other place
// to record into.
std::vector<std::pair<std::wstring, uint32_t>> loads;

// Records each request and returns null, so every library asked for through the loader fails to
// load.
void* recordLoad(const wchar_t* name, void*, uint32_t flags)
{
    loads.emplace_back(name, flags);
    return nullptr;
}

TEST(ZurConfigModule, OptionalHelpersComeFromTheSystemOnly)
{
    qvtest::startPlatform();
    loads.clear();
    // The previous loader is put back right after init, so later code loads libraries normally.
    ZurLibraryLoader previous = _zurMswSetLibraryLoader(recordLoad);
    _zurMswConfigInit();
    _zurMswSetLibraryLoader(previous);
    // kernel32 is taken by handle, uxtheme from the system folder only.
    EXPECT_EQ(loads, (std::vector<std::pair<std::wstring, uint32_t>>{{L"uxtheme.dll", LOAD_LIBRARY_SEARCH_SYSTEM32}}));
    // The kernel32 memory status function is still found, while uxtheme's theme query stays null
    // because its load failed. Exit clears the memory status function again.
    EXPECT_NE(_zurMswMemoryStatusEx(), nullptr);
    EXPECT_EQ(_zurMswConfigIsAppThemed(), nullptr);
    EXPECT_GT(_zurMswConfigUnit(), 0);
    _zurMswConfigExit();
    EXPECT_EQ(_zurMswMemoryStatusEx(), nullptr);
}

TEST(ZurConfigWindow, PageLabelsDrawOnTheTabBackground)
{
    SetupStand stand(L"cfgcolor");
    LRESULT label = -1, button = -1;
    // The expected brush is null when the theme query exists and reports theming on. Otherwise it
    // is the stock NULL_BRUSH.
    HBRUSH expected = _zurMswConfigIsAppThemed() && _zurMswConfigIsAppThemed()()
                          ? nullptr
                          : static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
    WindowDriver driver(CLASS_NAME);
    driver.waitFor(L"Quorvane setup").selectTab(L"コントローラ").then([&] {
        HWND top = driver.innermost();
        HWND tab = WindowDriver::controlOfClass(top, WC_TABCONTROLW);
        HDC dc = CreateCompatibleDC(nullptr);
        // WM_CTLCOLORSTATIC is sent straight to the tab control with a memory DC, as a static
        // child on a page would send it. The page label must get the expected brush, while the 設定
        // button must not get NULL_BRUSH.
        label = SendMessageW(tab, WM_CTLCOLORSTATIC, WPARAM(dc),
                             LPARAM(WindowDriver::control(top, L"（コントローラ1として機能します）")));
        button = SendMessageW(tab, WM_CTLCOLORSTATIC, WPARAM(dc), LPARAM(WindowDriver::control(top, L"設定")));
        DeleteDC(dc);
        return true;
    });
    driver.click(L"キャンセル");
    runShown(stand, driver);
    EXPECT_EQ(label, reinterpret_cast<LRESULT>(expected));
    EXPECT_NE(button, reinterpret_cast<LRESULT>(GetStockObject(NULL_BRUSH)));  // not a page label
}

// ---- how the captions look ----------------------------------------------------------------------

struct Caption {
    std::wstring where;  // the control's class
    std::wstring text;
    HFONT font;
};

// The font a control draws its text with (null: the system font).
HFONT fontOf(HWND control)
{
    auto font = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
    return font ? font : static_cast<HFONT>(GetStockObject(SYSTEM_FONT));
}

// Callback for EnumChildWindows, with param pointing at the caption list. It adds the control's
// own text when that text is not empty, and each combo item with the combo's font. Returning TRUE
// keeps the walk going through every descendant, hidden pages included.
BOOL CALLBACK collectCaption(HWND child, LPARAM param)
{
    auto* captions = reinterpret_cast<std::vector<Caption>*>(param);
    wchar_t name[64] = {};
    GetClassNameW(child, name, 64);
    const std::wstring text = WindowDriver::textOf(child);
    if (!text.empty())
        captions->push_back({name, text, fontOf(child)});
    if (lstrcmpiW(name, WC_COMBOBOXW) == 0)
        for (const std::wstring& item : itemsOf(child))
            captions->push_back({name, item, fontOf(child)});
    return TRUE;
}

// Every text of the window, on every page (shown or not) and every tab, is
// drawn with the font its control uses as letters, none as the box of a
// character the font lacks.
TEST(ZurConfigWindow, EveryCaptionDrawsAsLettersNotBoxes)
{
    SetupStand stand(L"cfgglyphs");
    std::vector<Caption> captions;
    WindowDriver driver(CLASS_NAME);
    driver.waitFor(L"Quorvane setup")
        .then([&] {
            HWND top = driver.innermost();
            HWND tab = WindowDriver::controlOfClass(top, WC_TABCONTROLW);
            // Tab names are not child windows, so they are read from the tab control on their own.
            for (const std::wstring& name : WindowDriver::tabsOf(tab))
                captions.push_back({L"tab", name, fontOf(tab)});
            EnumChildWindows(top, collectCaption, reinterpret_cast<LPARAM>(&captions));
            return true;
        })
        .click(L"キャンセル");
    EXPECT_EQ(runShown(stand, driver), ZUR_E_IO);
    std::vector<std::wstring> texts;
    for (const Caption& c : captions)
        texts.push_back(c.text);
    // These captions must be found, so an empty or partial collection cannot pass the glyph check
    // below.
    for (const wchar_t* expected : {L"情報", L"ビデオ", L"コントローラ", L"ゲーム開始", L"キャンセル", L"使用する解像度",
                                    L"（コントローラ1として機能します）"})
        EXPECT_NE(std::find(texts.begin(), texts.end(), expected), texts.end()) << qvtest::utf8Of(expected);
    // boxedCharacters must return nothing for each caption's text in its font. utf8Of makes the
    // failure message readable.
    for (const Caption& c : captions)
        EXPECT_EQ(qvtest::utf8Of(qvtest::boxedCharacters(c.font, c.text)), "")
            << qvtest::utf8Of(c.where) << " \"" << qvtest::utf8Of(c.text) << "\"";
}

}  // namespace
