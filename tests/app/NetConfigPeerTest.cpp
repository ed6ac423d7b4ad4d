/*
 * Tests netConfig end to end by starting two net_peer.exe child processes, one hosting and one
 * joining over the loopback address. Each child gets a lounge record through a LoungePipe and
 * writes log lines to a file in the scratch folder. Peer starts the child, finish waits for its
 * exit code, and lines, has and linesStarting read that file afterwards. The host must show its
 * waiting dialog before the joiner starts, so every two-process test calls waitUntilListening
 * first. Other tests play the joiner with a raw loopback socket, or call netConfig in this process
 * with message boxes captured by recordBox.
 */
#include "app/NetConfig.h"

#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "app/Config.h"
#include "app/Net.h"
#include "base/LExceptGame.h"
#include "base/l3dMessage.h"
#include "platform/zurCore.h"
#include "platform/zurSocket.h"
#include "tests/support/GameFolder.h"
#include "tests/support/LoungePipe.h"
#include "tests/support/PortLock.h"
#include "tests/support/ScratchDir.h"

namespace {

// Bounds every wait on a child, the dialog poll and the fake connects, so a hung peer is ended
// after a minute instead of blocking the run.
const DWORD LIMIT_MS = 60000;

using qvtest::LoungePipe;
using qvtest::loungeRecord;

// Folder of the running test executable, where net_peer.exe is looked for.
std::wstring binFolder()
{
    wchar_t module[MAX_PATH + 1];
    GetModuleFileNameW(nullptr, module, MAX_PATH + 1);
    std::wstring folder = module;
    // The +1 keeps the separator so a file name can be appended; with no separator, npos + 1 wraps
    // to 0 and the result is empty.
    folder.resize(folder.find_last_of(L"\\/") + 1);
    return folder;
}

// One net_peer process: its lounge pipe, its output file, its exit code.
struct Peer {
    LoungePipe pipe;
    std::wstring output;  // internal path
    PROCESS_INFORMATION process = {};
    Peer(const std::vector<uint8_t>& record, uint32_t version, uint32_t frames, const std::wstring& out)
        : pipe(record), output(out)
    {
        // Arguments in order: quoted program path, the pipe's read and write numbers, version,
        // frame count, quoted native output path.
        std::wstring command = L"\"" + binFolder() + L"net_peer.exe\" " + std::to_wstring(pipe.readNumber()) + L" " +
                               std::to_wstring(pipe.writeNumber()) + L" " + std::to_wstring(version) + L" " +
                               std::to_wstring(frames) + L" \"" + qvtest::nativeOf(out) + L"\"";
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        // Handle inheritance is on, so the child receives this process's inheritable handles; if
        // creation fails, process stays zeroed and finish returns 98.
        CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
    }
    // The exit code, or 99 when it had to be ended.
    DWORD finish()
    {
        // A child that does not exit within LIMIT_MS is terminated with 99, and 99 is returned for
        // it.
        DWORD code = 99;
        // 98 means nothing to wait for: no child was created, or finish already ran.
        if (!process.hProcess)
            return 98;
        if (WaitForSingleObject(process.hProcess, LIMIT_MS) == WAIT_OBJECT_0)
            GetExitCodeProcess(process.hProcess, &code);
        else
            TerminateProcess(process.hProcess, 99);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        // Zeroing the handles makes a second finish, and the destructor, skip this child.
        process = {};
        return code;
    }
    // Waits until the hosting process shows its waiting dialog, which it
    // does once it listens.
    bool waitUntilListening() const
    {
        DWORD start = GetTickCount();
        // Polls control 1006 of the child's dialog every 20 ms for the waiting text; the joiner is
        // only started once it appears.
        while (!qvtest::findDialogTextOf(process.dwProcessId, 1006, L"対戦相手が接続してくるのを待っています")) {
            // Unsigned subtraction keeps the elapsed time right even when GetTickCount wraps.
            if (GetTickCount() - start >= LIMIT_MS)
                return false;
            Sleep(20);
        }
        return true;
    }
    ~Peer()
    {
        // Waits for or ends a still-running child, so a failed ASSERT leaves no process behind.
        if (process.hProcess)
            finish();
    }
    // The output as lines of wide text.
    std::vector<std::wstring> lines() const
    {
        // The file is read as UTF-8 and widened, so the Japanese texts in has() can match.
        const std::wstring text = qvtest::wideOfUtf8(qvtest::readNative(output));
        std::vector<std::wstring> result;
        size_t start = 0;
        // Splits on '\n'; text after the last newline is dropped, so only complete lines count.
        for (size_t end; (end = text.find(L'\n', start)) != std::wstring::npos; start = end + 1)
            result.push_back(text.substr(start, end - start));
        return result;
    }
    bool has(const std::wstring& part) const
    {
        // Rereads the file on every call, so it sees the output as it is at that moment.
        for (const std::wstring& line : lines())
            if (line.find(part) != std::wstring::npos)
                return true;
        return false;
    }
    std::vector<std::wstring> linesStarting(const std::wstring& prefix) const
    {
        std::vector<std::wstring> result;
        for (const std::wstring& line : lines())
            if (line.compare(0, prefix.size(), prefix) == 0)
                result.push_back(line);
        return result;
    }
};

// The expected frame lines below are built from these two 16-bit masks of the update number, so
// they must match what the peers press.
uint32_t hostMask(uint32_t n) { return (n * 0x9E37u) & 0xFFFF; }
uint32_t joinerMask(uint32_t n) { return (n * 0x3B1Du + 7) & 0xFFFF; }

class NetConfigTest : public ::testing::Test {
protected:
    // Reserves a free port, starts the zur layer and sockets, and routes message boxes to
    // recordBox so in-process netConfig calls show nothing.
    void SetUp() override
    {
        ASSERT_NE(port.number(), 0) << "no free port";
        zurInit();
        zurSocketInit();
        previousBox = l3dSetBoxFunction(recordBox);
        // boxes is static and shared between tests, so it is cleared for each one.
        boxes.clear();
    }
    void TearDown() override
    {
        l3dSetBoxFunction(previousBox);
        zurSocketExit();
    }
    std::wstring out(const wchar_t* name) { return scratch.path() + name; }

    // Static because the box hook is a plain function pointer; for the same reason, boxes is
    // static.
    static void recordBox(HWND__*, const char* text, const char*) { boxes.push_back(text); }
    static std::vector<std::string> boxes;

    qvtest::OwnNetPort port;
    L3dBoxFunction previousBox = nullptr;
    qvtest::ScratchDir scratch{L"netconfig"};
};
std::vector<std::string> NetConfigTest::boxes;

TEST_F(NetConfigTest, TwoProcessesConnectAndPlayInLockstep)
{
    const uint32_t frames = 20;
    Peer host(loungeRecord(1), 7, frames, out(L"host.txt"));
    ASSERT_TRUE(host.waitUntilListening());
    Peer joiner(loungeRecord(2, "127.0.0.1"), 7, frames, out(L"joiner.txt"));
    // Only the joiner is waited for first: the host ends once its peer has played and closed.
    EXPECT_EQ(joiner.finish(), 0u);
    EXPECT_EQ(host.finish(), 0u);
    EXPECT_TRUE(host.has(L"peer 127.0.0.1")) << "the peer's address is logged";
    EXPECT_TRUE(joiner.has(L"peer 127.0.0.1"));
    EXPECT_TRUE(host.has(L"mode 1"));
    EXPECT_TRUE(joiner.has(L"mode 2"));
    // Each side logs exactly one latency line, and both must be the same text, so both use the
    // same latency, mean and deviation.
    std::vector<std::wstring> hostLatency = host.linesStarting(L"report: Message: [netConfig] net latency: ");
    std::vector<std::wstring> joinerLatency = joiner.linesStarting(L"report: Message: [netConfig] net latency: ");
    ASSERT_EQ(hostLatency.size(), 1u);
    ASSERT_EQ(joinerLatency.size(), 1u);
    EXPECT_EQ(hostLatency[0], joinerLatency[0]) << "the same latency, mean and deviation on both sides";
    unsigned latency = 0;
    float mean = 0, deviation = 0;
    // The three numbers are parsed back; only latency is used below, to compute the delay.
    ASSERT_EQ(swscanf(hostLatency[0].c_str(), L"report: Message: [netConfig] net latency: %u [ms] (%f/%f)", &latency,
                      &mean, &deviation), 3);

    EXPECT_TRUE(host.has(L"sync 0"));
    EXPECT_TRUE(joiner.has(L"sync 1"));
    std::vector<std::wstring> hostSeeds = host.linesStarting(L"seed "), joinerSeeds = joiner.linesStarting(L"seed ");
    // Two seed lines: net_peer plays two runs, and both sides must draw the same seeds.
    ASSERT_EQ(hostSeeds.size(), 2u);
    EXPECT_EQ(hostSeeds, joinerSeeds);
    std::vector<std::wstring> hostFrames = host.linesStarting(L"frame "), joinerFrames = joiner.linesStarting(L"frame ");
    // Each run logs one unsynchronised first frame plus one line per frame after start: 2 × (20 +
    // 1) = 42 lines.
    ASSERT_EQ(hostFrames.size(), 2 * (frames + 1));
    EXPECT_EQ(hostFrames, joinerFrames) << "the two per-frame logs are identical";
    // The delay the peers use at 60 fps, recomputed from the logged latency.
    uint32_t delay = netDelayFrames(latency, 60);
    for (uint32_t run = 0; run < 2; ++run) {
        EXPECT_EQ(hostFrames[run * (frames + 1)], L"frame 0 0") << "the first frame of a run";
        for (uint32_t n = 1; n <= frames; ++n) {
            SCOPED_TRACE(n);
            // The local buttons go on counting across runs.
            uint32_t built = run * frames + n - delay;
            std::wstring expected = n > delay ? L"frame " + std::to_wstring(hostMask(built)) + L" " +
                                                    std::to_wstring(joinerMask(built))
                                              : L"frame 0 0";
            EXPECT_EQ(hostFrames[run * (frames + 1) + n], expected);
        }
    }
}

TEST_F(NetConfigTest, OtherVersionIsRefusedOnBothSides)
{
    Peer host(loungeRecord(1), 7, 1, out(L"host.txt"));
    ASSERT_TRUE(host.waitUntilListening());
    Peer joiner(loungeRecord(2, "127.0.0.1"), 8, 1, out(L"joiner.txt"));
    // A version mismatch makes both sides exit with 1 and log the same box text.
    EXPECT_EQ(joiner.finish(), 1u);
    EXPECT_EQ(host.finish(), 1u);
    EXPECT_TRUE(host.has(L"box: バージョンが違います"));
    EXPECT_TRUE(joiner.has(L"box: バージョンが違います"));
    // No latency is logged, so the refusal comes before any probing.
    EXPECT_FALSE(host.has(L"net latency"));
}

TEST_F(NetConfigTest, FakePeerWithAnotherHandshakeIsRefused)
{
    Peer host(loungeRecord(1), 7, 1, out(L"host.txt"));
    ASSERT_TRUE(host.waitUntilListening());
    // The fake joiner connects and sends another value.
    ZurSocket* fake = qvtest::ConnectToLoopback(LIMIT_MS);
    ASSERT_NE(fake, nullptr);
    uint32_t other = 0x12345678;
    ASSERT_TRUE(qvtest::SendAll(fake, &other, 4));
    EXPECT_EQ(host.finish(), 1u);
    // The fake socket stays open until the host has exited.
    zurSocketClose(fake);
    EXPECT_TRUE(host.has(L"box: 不正な接続です"));
}

// A fake joiner that passes the handshake, the version and the probe, then
// reports a latency the host must not size anything from.
TEST_F(NetConfigTest, HostRefusesAnInsaneLatency)
{
    // Each case breaks one bound of the values the host may accept: latency over 1000, a full-bit
    // latency, a negative mean, a NaN deviation.
    struct Case {
        const char* name;
        uint32_t latency;
        float mean, deviation;
    };
    const Case cases[] = {
        {"over 1000 ms", 1001, 1.0f, 0.0f},
        {"all bits set", 0xFFFFFFFFu, 1.0f, 0.0f},
        {"negative mean", 1, -1.0f, 0.0f},
        {"NaN deviation", 1, 1.0f, std::numeric_limits<float>::quiet_NaN()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Peer host(loungeRecord(1), 7, 1, out(L"host.txt"));
        ASSERT_TRUE(host.waitUntilListening());
        ZurSocket* fake = qvtest::ConnectToLoopback(LIMIT_MS);
        ASSERT_NE(fake, nullptr);
        // Layout sent: handshake word and version 7 (8 bytes), kNetProbeCount zero probe bytes,
        // then latency, mean and deviation (4 bytes each), copied in this machine's byte order.
        std::vector<uint8_t> bytes(8 + kNetProbeCount + 12, 0);
        const uint32_t words[] = {kNetHandshake, 7};
        std::memcpy(bytes.data(), words, 8);
        std::memcpy(bytes.data() + 8 + kNetProbeCount, &c.latency, 4);
        std::memcpy(bytes.data() + 12 + kNetProbeCount, &c.mean, 4);
        std::memcpy(bytes.data() + 16 + kNetProbeCount, &c.deviation, 4);
        ASSERT_TRUE(qvtest::SendAll(fake, bytes.data(), bytes.size(), LIMIT_MS));
        EXPECT_EQ(host.finish(), 1u);
        zurSocketClose(fake);
        EXPECT_TRUE(host.has(L"box: 不正な接続です"));
        // Refused values are never logged as a latency.
        EXPECT_FALSE(host.has(L"net latency"));
    }
}

TEST_F(NetConfigTest, FirstRecordOfTypeZeroIsFatal)
{
    LoungePipe pipe(loungeRecord(0));
    Config config;
    config.loungeGame = true;
    // The pipe ends reach netConfig through Config, as the lounge would hand them over.
    config.loungePipe = pipe.readNumber();
    config.loungePipe2 = pipe.writeNumber();
    // A type-0 first record ends the game with exactly one box.
    EXPECT_THROW(netConfig(config), LExceptGame);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "ラウンジとの通信エラー");
}

TEST_F(NetConfigTest, CancelOnTheHostEndsSilentlyAndFreesThePort)
{
    LoungePipe pipe(loungeRecord(1));
    Config config;
    config.loungeGame = true;
    config.loungePipe = pipe.readNumber();
    config.loungePipe2 = pipe.writeNumber();
    config.gameVersion = 7;
    // netConfig runs, and makes its dialog, on this thread, so the helper thread enumerates this
    // thread's windows.
    DWORD self = GetCurrentThreadId();
    // The user presses cancel once the waiting dialog is up.
    std::thread user([self] {
        DWORD start = GetTickCount();
        while (GetTickCount() - start < LIMIT_MS) {
            HWND dialog = nullptr;
            // The callback looks for a window with both control 1006 and a cancel button, stores
            // it through found, and returns FALSE to stop enumerating.
            EnumThreadWindows(
                self,
                [](HWND w, LPARAM found) {
                    if (GetDlgItem(w, 1006) && GetDlgItem(w, IDCANCEL)) {
                        *reinterpret_cast<HWND*>(found) = w;
                        return FALSE;
                    }
                    return TRUE;
                },
                reinterpret_cast<LPARAM>(&dialog));
            if (dialog) {
                wchar_t text[64] = {};
                GetDlgItemTextW(dialog, 1006, text, 64);
                // Cancel is sent only once the text shows the waiting state, not while the dialog
                // is still being filled.
                if (std::wstring(text) == L"対戦相手が接続してくるのを待っています") {
                    // Posted, not sent, so the helper does not block on the thread running
                    // netConfig.
                    PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
                    return;
                }
            }
            Sleep(10);
        }
    });
    // A cancel still ends netConfig with LExceptGame, but shows no box, and the state's error is
    // 1.
    EXPECT_THROW(netConfig(config), LExceptGame);
    user.join();
    EXPECT_TRUE(boxes.empty()) << "a cancel shows nothing";
    EXPECT_EQ(netConfigState().error, 1);
    ZurSocket* listener = nullptr;
    // Listening succeeds at once only if the cancelled host has already closed its listener.
    EXPECT_EQ(zurSocketListen(&listener), ZUR_OK) << "the port is free again at once";
    zurSocketClose(listener);
}

}  // namespace
