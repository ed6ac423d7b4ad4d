/*
 * Test helpers for the Windows layer. They read and write the [Config] section of a settings file,
 * make damaged copies of settings text, and feed each copy to a loader. MswSession points the
 * layer at a folder unique to the owner and process, with message boxes silenced and questions
 * answered no, and clears that folder before and after use. SetupStand builds its session without
 * full start-up, then starts only the setup window's part with fake Direct3D, keyboard and pads.
 * Its question log and answer are static, shared by every stand and reset by each constructor.
 */
#include "PlatformTestUtil.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include "platform/zurFile.h"
#include "platform/zurMsw.h"
#include "tests/support/Utf8.h"

namespace qvtest {

namespace {

// At most 9 characters, so strtol cannot overflow a 32-bit long. An optional leading '-' is
// allowed, so "-12" passes while "+5", "" and "-" alone fail.
bool isDecimal(const std::string& text)
{
    if (text.empty() || text.size() > 9)
        return false;
    for (size_t i = text[0] == '-' ? 1 : 0; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return text != "-";
}

// The values one "key=value" line is damaged with.
std::vector<std::string> damagedValues(const std::string& value)
{
    // Boundary, overflowing, non-numeric, empty and overlong values, tried on every line whatever
    // its own value is.
    std::vector<std::string> values = {
        "0", "-1", "2147483647", "4294967295", "4294967296", "99999999999999999999",
        "junk", "12junk", "", std::string(300, '7'),
    };
    if (isDecimal(value)) {
        long own = std::strtol(value.c_str(), nullptr, 10);
        // The line's own value, one step up and one down: "640" also gives "641" and "639".
        values.push_back(std::to_string(own + 1));
        values.push_back(std::to_string(own - 1));
    } else {
        // Identifiers are four hexadecimal words joined by '_'.
        values.push_back("ffffffffffff_ffffffffffff_ffffffffffff_ffffffffffff");
        values.push_back("1_2_3");
        values.push_back("_____");
        values.push_back(std::string(300, 'f'));
        // strtoul stops at the first '_', so "1a_2_3_4" gives 0x1a and rest "_2_3_4", and the
        // value "1b_2_3_4" is added. A value with no '_' is wholly replaced by its first word plus
        // one; a non-hex value parses as 0 and gives "1".
        unsigned long first = std::strtoul(value.c_str(), nullptr, 16);
        size_t rest = value.find('_');
        char word[16];
        std::snprintf(word, sizeof word, "%lx", first + 1);
        values.push_back(word + (rest == std::string::npos ? std::string() : value.substr(rest)));
    }
    return values;
}

std::string shown(const std::string& value)
{
    // Values over 40 characters are shown by length, such as "<300 characters>", to keep trace
    // names short.
    return value.size() > 40 ? "<" + std::to_string(value.size()) + " characters>" : "\"" + value + "\"";
}

}  // namespace

std::wstring readSetting(const std::wstring& iniPath, const wchar_t* name)
{
    wchar_t text[130];
    GetPrivateProfileStringW(L"Config", name, L"<none>", text, 130, iniPath.c_str());
    return text;
}

void writeSetting(const std::wstring& iniPath, const wchar_t* name, const wchar_t* value)
{
    WritePrivateProfileStringW(L"Config", name, value, iniPath.c_str());
}

std::vector<Variant> settingsDamageOf(const std::string& whole)
{
    // Starts from CutsOf's variants of the whole text, then adds one variant per damaged value of
    // each "key=value" line.
    std::vector<Variant> variants = CutsOf(Bytes(whole.begin(), whole.end()));
    for (size_t line = 0; line < whole.size();) {
        size_t end = whole.find("\r\n", line);
        if (end == std::string::npos)
            end = whole.size();
        // The search runs from the line start and may find an '=' in a later line, so it only
        // counts when before this line's end; lines without one are skipped.
        size_t equals = whole.find('=', line);
        if (equals < end) {
            const std::string key = whole.substr(line, equals - line);
            for (const std::string& bad : damagedValues(whole.substr(equals + 1, end - equals - 1))) {
                // Only the value is swapped: the text up to '=' and everything from the line's
                // CRLF on stay as they were. For "W=640\r\n" and "0" the name is `W = "0"`.
                std::string damaged = whole.substr(0, equals + 1) + bad + whole.substr(end);
                variants.push_back({key + " = " + shown(bad), Bytes(damaged.begin(), damaged.end())});
            }
        }
        // Skips the CRLF. On the last line end is the text's size, so line passes the size and the
        // loop ends.
        line = end + 2;
    }
    return variants;
}

void sweepSettings(const std::wstring& dir, const std::vector<Variant>& variants,
                   const std::function<void(const std::wstring& iniPath)>& load)
{
    int n = 0;
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.name);
        // A numbered name gives each variant its own file. It is deleted as soon as load returns,
        // so load must have finished with it.
        const std::wstring file = dir + L"damaged-" + std::to_wstring(++n) + L".ini";
        writeNative(file, std::string(v.bytes.begin(), v.bytes.end()));
        load(nativeOf(file));
        DeleteFileW(nativeOf(file).c_str());
    }
}

MswSession::MswSession(const wchar_t* owner, const std::string& settings, bool start)
{
    startPlatform();
    previousBox_ = zurSetMessageBox(zurMessageBoxNone);
    previousQuestion_ = zurSetQuestion(zurQuestionNo);
    // The owner name and process id keep concurrent test processes out of each other's folders.
    appDir_ = std::wstring(L"qv-") + owner + L"-" + std::to_wstring(GetCurrentProcessId());
    zurFileSetAppDir(appDir_.c_str());
    // Leftovers from an earlier process with the same name are removed before anything reads them.
    removeScratch(L"//<localappdata>/");
    removeScratch(L"//<userappdata>/");
    if (!settings.empty()) {
        // UTF-16 with its byte-order mark, so the profile functions read wide text.
        const std::wstring wide = wideOfUtf8(settings);
        // FF FE marks little-endian UTF-16; each unit below is then written low byte first.
        std::string bytes = "\xFF\xFE";
        for (wchar_t c : wide) {
            bytes.push_back(char(c & 0xFF));
            bytes.push_back(char(c >> 8));
        }
        writeNative(settingsPath(), bytes);
    }
    // With start false, the caller starts only the parts it needs, as SetupStand does.
    if (start)
        zurMswInit();
}

MswSession::~MswSession()
{
    zurMswExit();
    // The code under test may have cleared the folder name; without it the
    // tokens name the whole per-user folders.
    zurFileSetAppDir(appDir_.c_str());
    removeScratch(L"//<localappdata>/");
    removeScratch(L"//<userappdata>/");
    // The folder name is cleared only after the removal that needed it.
    zurFileSetAppDir(nullptr);
    zurSetMessageBox(previousBox_);
    zurSetQuestion(previousQuestion_);
}

std::wstring MswSession::settingsPath() const
{
    // Room for MAX_PATH characters and the terminator.
    wchar_t path[261];
    zurPathAppDataFile(path, L"ini");
    return path;
}

std::wstring MswSession::logPath() const
{
    wchar_t path[261];
    zurPathAppDataFile(path, L"log");
    return path;
}

std::wstring MswSession::localFolder() const
{
    return nativeOf(L"//<localappdata>/");
}

std::wstring MswSession::roamingFolder() const
{
    return nativeOf(L"//<userappdata>/");
}

// ---- the setup window's machine ------------------------------------------------------------------

namespace {

// Fourteen entries, the count given to info.modeCount. The sizes are FakeAdapter's default list,
// except that the group led by 2 lacks 1280 x 1024.
const ZurDisplayMode GAME_MODES[] = {
    {0, 1280, 960, 0}, {0, 1280, 1024, 0}, {0, 1024, 768, 0}, {0, 800, 600, 1}, {0, 640, 480, 1},
    {1, 1280, 960, 0}, {1, 1280, 1024, 0}, {1, 1024, 768, 0}, {1, 800, 600, 1}, {1, 640, 480, 1},
    {2, 1280, 960, 0}, {2, 1024, 768, 0}, {2, 800, 600, 1},  {2, 640, 480, 1},
};
// Four required directions (the first two analog-capable), a required
// action and an optional one; then a layout of two actions.
const ZurKeyLayoutButton STANDARD[] = {{L"上", 6, 0xC8}, {L"下", 6, 0xD0}, {L"左", 2, 0xCB},
                                       {L"右", 2, 0xCD}, {L"攻撃", 0, 0x2C}, {L"防御", 1, 0x2D}};
const ZurKeyLayoutButton SIMPLE[] = {{L"決定", 0, 0x1C}, {L"取消", 0, 0x01}};
// The counts 6 and 2 must match the arrays' lengths.
const ZurKeyLayout GAME_LAYOUTS[] = {{L"標準", STANDARD, 6}, {L"簡易", SIMPLE, 2}};
const GUID CARD = {0x12345678, 0x9abc, 0xdef0, {1, 2, 3, 4, 5, 6, 7, 8}};

bool recordQuestion(void*, const wchar_t* text, const wchar_t* caption, uint32_t)
{
    // Stands in for the question hook. It records "caption|text" and returns the shared answer,
    // which each stand constructor resets to false.
    SetupStand::questions.push_back(std::wstring(caption) + L"|" + text);
    return SetupStand::answer;
}

}  // namespace

// Each text names the GUID beside it, in lowercase hex without leading zeros: Data1, then Data2 in
// the low half with Data3 above it, then Data4 read as two little-endian 32-bit words.
const wchar_t* const SetupStand::padOneText = L"badf00d_22221111_44443333_66665555";
const wchar_t* const SetupStand::tinyPadText = L"7_90008_4030201_8070605";
const GUID SetupStand::padOneGuid = {0x0badf00d, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};
const GUID SetupStand::tinyPadGuid = {0x7, 0x8, 0x9, {1, 2, 3, 4, 5, 6, 7, 8}};
bool SetupStand::answer = false;
std::vector<std::wstring> SetupStand::questions;

std::wstring boxedCharacters(HFONT font, const std::wstring& text)
{
    // Room for a glyph of any caption or message font, drawn off the corner.
    constexpr int side = 96, at = side / 4;
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = side;
    // A negative height makes the section top-down, so the first row in memory is the top row.
    info.bmiHeader.biHeight = -side;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = dc ? CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
    if (!bitmap || !font) {
        ADD_FAILURE() << "no bitmap section or no font";
        if (dc)
            DeleteDC(dc);
        // Returning the whole text makes any check for an empty result fail as well.
        return text;
    }
    HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
    HGDIOBJ oldFont = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(0, 0, 0));
    const auto* pixels = static_cast<const uint32_t*>(bits);
    auto drawn = [&](wchar_t ch) {
        RECT all = {0, 0, side, side};
        FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        TextOutW(dc, at, at, &ch, 1);
        // Flushes pending GDI drawing, so the section's bits show the glyph before they are
        // copied.
        GdiFlush();
        return std::vector<uint32_t>(pixels, pixels + side * side);
    };
    // U+FFFF is a noncharacter; its drawing is the reference for "no glyph". A character drawn the
    // same way, or drawn with no ink at all, is reported.
    const std::vector<uint32_t> box = drawn(L'\uFFFF');
    std::wstring boxed;
    for (wchar_t ch : text) {
        // Control characters and the two spaces are skipped: they draw no ink even when the font
        // has them.
        if (ch < L' ' || ch == L' ' || ch == L'\u3000')
            continue;
        const std::vector<uint32_t> glyph = drawn(ch);
        bool inked = false;
        // Only the low 24 bits are compared, because GDI text output does not keep the top byte
        // meaningful.
        for (uint32_t p : glyph)
            inked = inked || (p & 0xFFFFFF) != 0xFFFFFF;
        if (!inked || glyph == box)
            boxed += ch;
    }
    // The old objects go back into the DC before the bitmap and DC are deleted.
    SelectObject(dc, oldFont);
    SelectObject(dc, oldBitmap);
    DeleteObject(bitmap);
    DeleteDC(dc);
    return boxed;
}

// Only the setup window's part of the Windows layer is started: loading the
// real DirectX libraries would take seconds and the stand-ins replace them.
SetupStand::SetupStand(const wchar_t* owner, const std::string& settings) : session(owner, settings, false)
{
    zurDirCreate(L"//<localappdata>/");
    InitCommonControls();
    _zurMswConfigInit();
    // One adapter with default tables, plus the identifier built from "Card A" and CARD.
    d3d.adapters.resize(1);
    d3d.adapters[0].identifier = FakeAdapter::Identifier("Card A", CARD);
    // DirectInput key codes for the arrows, Z, X, A and Enter. These cover STANDARD's codes and
    // SIMPLE's Enter; SIMPLE's 0x01 has no name here.
    keyboard.keyNames = {{0xC8, L"Up"}, {0xD0, L"Down"}, {0xCB, L"Left"}, {0xCD, L"Right"},
                         {0x2C, L"Z"},  {0x2D, L"X"},    {0x1E, L"A"},    {0x1C, L"Enter"}};
    padOne.instance.guidInstance = padOneGuid;
    wcscpy(padOne.instance.tszProductName, L"Fake Pad One");
    padOne.makePad({GUID_XAxis, GUID_YAxis}, 1, 8);
    tinyPad.instance.guidInstance = tinyPadGuid;
    wcscpy(tinyPad.instance.tszProductName, L"Tiny Pad");
    tinyPad.makePad({}, 0, 2);
    dinput.keyboard = &keyboard;
    dinput.pads = {&padOne, &tinyPad};
    info.title = L"Quorvane setup";
    info.information = L"Quorvane test header\r\n";
    info.video = &video;
    info.modes = GAME_MODES;
    // Must equal the entry count of GAME_MODES.
    info.modeCount = 14;
    info.input = &input;
    info.layouts = GAME_LAYOUTS;
    info.layoutCount = 2;
    // Matches the two pads listed in dinput.pads.
    info.padCount = 2;
    // The answer and question log are static, so each new stand clears what an earlier test left.
    answer = false;
    questions.clear();
    previousQuestion_ = zurSetQuestion(recordQuestion);
}

SetupStand::~SetupStand()
{
    // Undoes the constructor in reverse order: the setup window's part first, then the question
    // hook.
    _zurMswConfigExit();
    zurSetQuestion(previousQuestion_);
}

std::wstring SetupStand::ini() const
{
    return nativeOf(session.settingsPath());
}

ZurResult runShown(SetupStand& stand, WindowDriver& driver)
{
    // The driver starts before zurMswConfigRun and stops after it returns. Its failure text is
    // expected to be empty, while the run's result is still returned to the caller.
    driver.start();
    ZurResult result = zurMswConfigRun(&stand.info, 1);
    driver.stop();
    EXPECT_EQ(driver.failure(), "");
    return result;
}

}  // namespace qvtest
