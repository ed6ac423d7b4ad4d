// The sample game (game/, written by the build beside the programs) played by
// both programs as separate processes in a scratch folder: the title shows
// its menu and the scripted "quit" ends the game with exit code 0, and the
// log holds no error and no warning. A test run steers the sample through
// two files the sample's scripts look for on the disk: "sys/testdir" names
// the test's own folder for settings and log, "start/autotest" the plan of
// modes the title picks by itself.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>
#include <d3d9.h>

#include "platform/zurCore.h"
#include "platform/zurFile.h"
#include "tests/support/BitmapFile.h"
#include "tests/support/BitmapPixels.h"
#include "tests/support/GameFolder.h"
#include "tests/support/GameProcess.h"
#include "tests/support/PortLock.h"
#include "tests/support/ReadFile.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/ScriptCompile.h"
#include "tests/support/WindowDriver.h"

namespace qvtest {
namespace {

const char* const kPrograms[] = {"game_sse2", "game_x87"};

using qvtest::wideOfUtf8;

// Lines of the log that report an error or a warning (the log's own
// prefixes and the texts of the reports).
std::vector<std::string> complaints(const std::string& log)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < log.size()) {
        size_t end = log.find('\n', at);
        if (end == std::string::npos)
            end = log.size();
        std::string line = log.substr(at, end - at);
        if (line.find("Error") != std::string::npos || line.find("Warning") != std::string::npos)
            out.push_back(line);
        at = end + 1;
    }
    return out;
}

// What the title screen shows, judged from the screen's pixels of the main
// window's 640 x 480 client area: the menu's texts are light (white or grey)
// on the dark background, the left margin holds only background.
struct TitleLook {
    int menuLight = 0;    // light pixels where the menu's five lines stand
    int marginLight = 0;  // light pixels in the empty left margin
};

bool light(uint32_t p)
{
    return ((p >> 16) & 0xFF) > 110 && ((p >> 8) & 0xFF) > 110 && (p & 0xFF) > 110;
}

TitleLook lookAt(const std::vector<uint32_t>& pixels, int width, int height)
{
    TitleLook look;
    if (width != 640 || height != 480)
        return look;
    for (int y = 220; y < 420; ++y) {
        for (int x = 200; x < 460; ++x)
            look.menuLight += light(pixels[size_t(y) * 640 + x]);
        for (int x = 10; x < 150; ++x)
            look.marginLight += light(pixels[size_t(y) * 640 + x]);
    }
    return look;
}

// build/test-output/NAME (internal path), where the tests leave pictures.
std::wstring nativeTestOutput(const std::string& name)
{
    std::wstring path = wideOfUtf8(std::string("//Z:") + QV_BINARY_DIR + "/test-output/" + name);
    return path;
}

std::string bytesOf(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

class SampleGameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        zurInit();
        game = std::make_unique<GameFolder>(L"sample");
        for (const char* program : {"game_sse2", "game_x87", "lounge"})
            game->copyProgram(program, program);
        game->writeSample("");
        ASSERT_EQ(game->failure(), "");
        folder = game->native();
    }

    // A compiled script on the disk beside the program.
    void script(const std::wstring& name, const std::wstring& source)
    {
        Bytes compiled = CompileScript(source.c_str(), name.c_str());
        ASSERT_FALSE(compiled.empty()) << utf8Of(source);
        game->dir.write(name + L".cnut", compiled);
    }
    std::wstring inAppData(const std::wstring& name) { return game->inAppData(name); }
    void settings(const char* program) { game->writeSettings(program); }
    std::string log(const char* program) { return game->log(program); }
    std::wstring exe(const char* program) { return game->exe(program); }

    std::unique_ptr<GameFolder> game;
    std::wstring folder;
};

TEST_F(SampleGameTest, TitleShowsTheMenuAndQuitEndsWithZero)
{
    // The title waits four seconds of frames, then picks "quit".
    script(L"start/autotest", L"return {plan = [\"quit\"], titleFrames = 240};");
    for (const char* program : kPrograms) {
        SCOPED_TRACE(program);
        settings(program);
        TitleLook best;
        std::vector<uint32_t> shown;
        bool clean = false;
        GameRun r = RunGame(exe(program), folder, L"ゲーム開始", [&](HWND main) {
            int w = 0, h = 0;
            std::vector<uint32_t> pixels = CaptureClient(main, w, h);
            TitleLook look = lookAt(pixels, w, h);
            // The capture reads the screen: another test's window may pass
            // over the game's for a moment. A capture with a dark margin
            // wins over any without one.
            const bool dark = look.marginLight == 0;
            if ((dark && !clean) || (dark == clean && look.menuLight > best.menuLight)) {
                clean = dark;
                best = look;
                shown = pixels;
            }
        });
        // What the test saw, for a person to look at.
        if (!shown.empty())
            writeNative(nativeTestOutput(std::string("sample-title-") + program + ".bmp"),
                        bytesOf(BitmapFile(640, 480, [&](int x, int y) { return shown[size_t(y) * 640 + x]; })));
        ASSERT_TRUE(r.setupShown) << "no setup window to answer";
        EXPECT_TRUE(r.mainWindowShown);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 0u);
        // Five lines of text in 24-pixel glyphs light far more than 500
        // pixels; the margin stays dark.
        EXPECT_GT(best.menuLight, 500);
        EXPECT_EQ(best.marginLight, 0);
        std::string text = log(program);
        EXPECT_NE(text.find("load resource \"res.dat\""), std::string::npos) << text;
        EXPECT_TRUE(complaints(text).empty()) << text;
    }
}

// The line of the log that reports the measured latency, or empty.
std::string latencyLine(const std::string& log)
{
    size_t at = log.find("net latency:");
    if (at == std::string::npos)
        return "";
    return log.substr(at, log.find_first_of("\r\n", at) - at);
}

std::vector<std::string> textParameters(const std::string& file);

TEST_F(SampleGameTest, LoungeStartsTwoCopiesThatPlayTheSameRoundInLockstep)
{
    // Both copies show the title (in lockstep), pick the two-machine fight
    // together, play a short round in which the computer drives both
    // fighters on both machines, and then pick "quit" together.
    script(L"start/autotest", L"return {plan = [\"network\", \"quit\"], titleFrames = 120, roundFrames = 240};");
    for (const char* program : kPrograms) {
        SCOPED_TRACE(program);
        std::string joiner = std::string(program) + "-join";
        settings(program);
        settings(joiner.c_str());
        // The copies meet on a loopback port of the test's own.
        OwnNetPort port;
        ASSERT_NE(port.number(), 0);
        GameRun r = RunGame(folder + L"lounge.exe", folder, L"", nullptr, L"\"" + exe(program) + L"\"", 120000);
        std::string hostLog = log(program), joinLog = log(joiner.c_str());
        EXPECT_FALSE(r.timedOut) << hostLog << joinLog;
        EXPECT_EQ(r.exitCode, 0u);
        EXPECT_NE(latencyLine(hostLog), "") << hostLog;
        EXPECT_EQ(latencyLine(hostLog), latencyLine(joinLog)) << joinLog;
        EXPECT_TRUE(complaints(hostLog).empty()) << hostLog;
        EXPECT_TRUE(complaints(joinLog).empty()) << joinLog;
        // Each side's system script kept a hash of every frame of the round.
        std::vector<std::string> host = textParameters(readNative(inAppData(wideOfUtf8(program) + L".prm")));
        std::vector<std::string> join = textParameters(readNative(inAppData(wideOfUtf8(joiner.c_str()) + L".prm")));
        ASSERT_GE(host.size(), 1u);
        ASSERT_GE(join.size(), 1u);
        EXPECT_GT(host[0].size(), 240u * 9u * 2u);
        EXPECT_EQ(host[0], join[0]) << "the two machines played different rounds";
    }
}

// The text parameters of a parameter file (big-endian: n, n integers, m,
// then per text its length and its 16-bit characters).
std::vector<std::string> textParameters(const std::string& file)
{
    std::vector<std::string> texts;
    size_t at = 0;
    auto word = [&]() {
        uint32_t v = 0;
        for (int i = 0; i < 4 && at < file.size(); ++i)
            v = v << 8 | uint8_t(file[at++]);
        return v;
    };
    uint32_t n = word();
    at += size_t(n) * 4;
    uint32_t m = word();
    for (uint32_t i = 0; i < m && at < file.size(); ++i) {
        uint32_t length = word();
        texts.push_back(file.substr(at, size_t(length) * 2));
        at += size_t(length) * 2;
    }
    return texts;
}

// What a screenshot of the fight shows: the two fighters' colours (kaz's red
// jacket, rin's blue one) somewhere in the picture, and the yellow of the
// two life gauges where the system guide draws them (y 20 to 36, x 30 to
// 280 and 360 to 610). The stage covers the whole view, so the light text
// of the title's key help line (y 440 to 460) must not show through: that
// band holds the stage's dark floor, below the fighters' feet.
struct FightLook {
    int red = 0, blue = 0, leftGauge = 0, rightGauge = 0;
    long redX = 0, blueX = 0;  // sums of the x of the red and blue pixels
    int helpLight = 0;         // light pixels where the title's help line stood
};

FightLook lookAtFight(const std::vector<uint32_t>& pixels, int width, int height)
{
    FightLook look;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint32_t p = pixels[size_t(y) * width + x];
            int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
            if (y > 80) {
                bool red = r > g + 60 && r > b + 60, blue = b > r + 60 && b > g + 30;
                look.red += red;
                look.blue += blue;
                look.redX += red ? x : 0;
                look.blueX += blue ? x : 0;
                look.helpLight += y >= 440 && y < 460 && x >= 150 && x < 490 && light(p);
            } else if (y >= 22 && y < 34 && r > 180 && g > 140 && b < 120) {
                look.leftGauge += x >= 30 && x < 280;
                look.rightGauge += x >= 360 && x < 610;
            }
        }
    return look;
}

// The first frame at which two hash lists (eight hexadecimal digits and a
// line end per frame, 18 bytes in the file's 16-bit characters) differ;
// the shorter list's length when one is a prefix of the other.
size_t firstDifferingFrame(const std::string& a, const std::string& b)
{
    size_t frame = 0;
    while (frame * 18 < a.size() && frame * 18 < b.size() && a.compare(frame * 18, 18, b, frame * 18, 18) == 0)
        ++frame;
    return frame;
}

// The sample's demo round, whole, in both programs: the computer fights the
// computer for eight seconds, the fight is saved, the title plays it back.
// Both runs keep the frame hashes of the system script, and the
// played-back round gives the recorded one's hashes frame by frame.
TEST_F(SampleGameTest, DemoRoundRunsAndTheTitlePlaysItBack)
{
    script(L"start/autotest", L"return {plan = [\"demo\", \"replay\", \"quit\"], titleFrames = 30,"
                              L" roundFrames = 480, drawSave = \"//<localappdata>/shots/\", drawSaveSpan = 239};");
    for (const char* program : kPrograms) {
        SCOPED_TRACE(program);
        settings(program);
        // The screenshot writer makes no folders: the prefix's folders exist.
        writeNative(inAppData(L"shots/demo/.keep"), "");
        writeNative(inAppData(L"shots/replay/.keep"), "");
        GameRun r = RunGame(exe(program), folder, L"ゲーム開始", nullptr, L"", 240000);
        ASSERT_TRUE(r.setupShown);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 0u) << log(program);
        std::string text = log(program);
        EXPECT_TRUE(complaints(text).empty()) << text;
        // Frame 239 of the recorded fight.
        int w = 0, h = 0;
        std::string shot = readNative(inAppData(L"shots/demo/0.bmp"));
        std::vector<uint32_t> pixels = BitmapPixels(shot, w, h);
        ASSERT_EQ(w, 640);
        ASSERT_EQ(h, 480);
        writeNative(nativeTestOutput(std::string("sample-fight-") + program + ".bmp"), shot);
        FightLook look = lookAtFight(pixels, w, h);
        EXPECT_GT(look.red, 50);
        EXPECT_GT(look.blue, 50);
        EXPECT_GT(look.leftGauge, 100);
        EXPECT_GT(look.rightGauge, 100);
        // The camera looks from player 0's side: kaz stands left of rin.
        if (look.red > 0 && look.blue > 0) {
            EXPECT_LT(look.redX / look.red, look.blueX / look.blue);
        }
        EXPECT_EQ(look.helpLight, 0) << "the title shows through the fight";
        std::vector<std::string> hashes = textParameters(readNative(inAppData(wideOfUtf8(program) + L".prm")));
        ASSERT_EQ(hashes.size(), 2u);
        EXPECT_GT(hashes[0].size(), 480u * 9u * 2u);
        EXPECT_GT(hashes[1].size(), 480u * 9u * 2u);
        EXPECT_TRUE(hashes[0] == hashes[1])
            << "the replay leaves the recorded frames at frame " << firstDifferingFrame(hashes[0], hashes[1]);
    }
}

// The x87 program plays back the SSE2 program's saved round: both keep
// the replay in the same file of the shared folder, so the x87 run finds
// it. Where the single-precision rules hold in both builds the frame
// hashes agree; a failure names the first differing frame.
TEST_F(SampleGameTest, X87ProgramReplaysTheSse2ProgramsRound)
{
    script(L"start/autotest", L"return {plan = [\"demo\", \"quit\"], titleFrames = 30, roundFrames = 480};");
    settings("game_sse2");
    GameRun recorded = RunGame(exe("game_sse2"), folder, L"ゲーム開始", nullptr, L"", 240000);
    ASSERT_EQ(recorded.exitCode, 0u);
    script(L"start/autotest", L"return {plan = [\"replay\", \"quit\"], titleFrames = 30, roundFrames = 480};");
    settings("game_x87");
    GameRun played = RunGame(exe("game_x87"), folder, L"ゲーム開始", nullptr, L"", 240000);
    EXPECT_EQ(played.exitCode, 0u) << log("game_x87");
    std::vector<std::string> sse2 = textParameters(readNative(inAppData(L"game_sse2.prm")));
    std::vector<std::string> x87 = textParameters(readNative(inAppData(L"game_x87.prm")));
    ASSERT_GE(sse2.size(), 1u) << log("game_sse2");
    ASSERT_EQ(x87.size(), 2u) << log("game_x87");
    const std::string& a = sse2[0];
    const std::string& b = x87[1];
    EXPECT_GT(a.size(), 480u * 9u * 2u);
    EXPECT_GT(b.size(), 480u * 9u * 2u);
    EXPECT_TRUE(a == b) << "game_x87 leaves game_sse2's recorded frames at frame " << firstDifferingFrame(a, b);
}

// What a player does first: the title's first entry is "Player vs
// Computer", Z (the punch button) selects it, the fight shows its gauges,
// and closing the window ends the game with 1.
TEST_F(SampleGameTest, TheKeyboardStartsAFightAndClosingTheWindowEndsWithOne)
{
    const char* program = kPrograms[0];
    settings(program);
    int polls = 0;
    bool fightShown = false, closed = false;
    std::vector<uint32_t> fight;
    GameRun r = RunGame(exe(program), folder, L"ゲーム開始", [&](HWND main) {
        if (!main || closed)
            return;
        ++polls;  // 50 ms each
        // Every two seconds from the title's first frames on, until the
        // fight shows: the key goes to the window in the foreground, as a
        // player's would, and other programs' windows may take that place
        // in between. A key in the fight only punches.
        if (polls % 40 == 0 && !fightShown) {
            SetForegroundWindow(main);
            sendScanCode(0x2C, false);
        } else if (polls % 40 == 4) {
            sendScanCode(0x2C, true);
        } else if (polls > 40 && polls % 10 == 0) {
            int w = 0, h = 0;
            std::vector<uint32_t> pixels = CaptureClient(main, w, h);
            FightLook look = lookAtFight(pixels, w, h);
            if (look.leftGauge > 100 && look.rightGauge > 100) {
                fightShown = true;
                fight = pixels;
            }
            if (fightShown || polls > 1200) {
                PostMessageW(main, WM_CLOSE, 0, 0);
                closed = true;
            }
        }
    });
    if (!fight.empty())
        writeNative(nativeTestOutput(std::string("sample-versus-") + program + ".bmp"),
                    bytesOf(BitmapFile(640, 480, [&](int x, int y) { return fight[size_t(y) * 640 + x]; })));
    EXPECT_TRUE(fightShown) << "no fight after the key\n" << log(program);
    EXPECT_TRUE(closed);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 1u);
    EXPECT_TRUE(complaints(log(program)).empty()) << log(program);
}

struct GameWindows {
    std::wstring folder;         // where the copies' programs lie
    DWORD host = 0, joiner = 0;  // process ids of the copies whose main window is up
};

BOOL CALLBACK findCopies(HWND top, LPARAM param)
{
    GameWindows& found = *reinterpret_cast<GameWindows*>(param);
    wchar_t cls[64];
    GetClassNameW(top, cls, 64);
    if (std::wcscmp(cls, L"ZURVO_MSW_WINDOW_CLASS") != 0)
        return TRUE;
    DWORD id = 0;
    GetWindowThreadProcessId(top, &id);
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
    wchar_t name[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    // Other tests may run game copies of their own at the same time.
    if (process && QueryFullProcessImageNameW(process, 0, name, &size) &&
        _wcsnicmp(name, found.folder.c_str(), found.folder.size()) == 0)
        (std::wcsstr(name, L"-join.exe") ? found.joiner : found.host) = id;
    if (process)
        CloseHandle(process);
    return TRUE;
}

TEST_F(SampleGameTest, EndingOneCopyEndsTheOtherWithOne)
{
    // The title would wait for ten minutes; the test ends the joiner once
    // both copies have been showing their windows for a second.
    script(L"start/autotest", L"return {plan = [\"quit\"], titleFrames = 36000};");
    const char* program = kPrograms[0];
    std::string joiner = std::string(program) + "-join";
    settings(program);
    settings(joiner.c_str());
    OwnNetPort port;
    ASSERT_NE(port.number(), 0);
    int seen = 0;
    bool ended = false;
    GameRun r = RunGame(folder + L"lounge.exe", folder, L"", [&](HWND) {
        GameWindows copies = {folder};
        EnumWindows(findCopies, reinterpret_cast<LPARAM>(&copies));
        if (ended || !copies.host || !copies.joiner || ++seen < 20)
            return;
        HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, copies.joiner);
        ASSERT_NE(process, nullptr);
        TerminateProcess(process, 7);
        CloseHandle(process);
        ended = true;
    }, L"\"" + exe(program) + L"\"", 120000);
    ASSERT_TRUE(ended) << "the two copies never showed their windows\n" << log(program) << log(joiner.c_str());
    EXPECT_FALSE(r.timedOut) << "the host did not notice\n" << log(program);
    // The lounge returns the host's code: the failed connection ends it
    // with 1 (no message box: it is headless).
    EXPECT_EQ(r.exitCode, 1u);
}

}  // namespace
}  // namespace qvtest
