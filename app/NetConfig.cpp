/*
 * Connects the two machines before the lockstep and agrees on a latency. `netConfig` reads the
 * lounge record to pick host or joiner, starts a listen or a connect, and polls it behind a
 * cancelable dialog. `checkPeer` then compares the handshake value and the game version. On the
 * joiner it also times the echo round trips and sends the computed latency, mean and deviation to
 * the host, which checks them again. Transfers pump window messages between attempts, so a cancel
 * or a lounge quit shows up as error 1. Results and the error code live in the file-wide state
 * that `netConfigState` returns.
 */
#include "app/NetConfig.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include <winsock2.h>
#include <windows.h>

#include "app/Config.h"
#include "app/System.h"
#include "base/l3dMessage.h"
#include "platform/zurFrame.h"
#include "platform/zurReport.h"
#include "platform/zurSocket.h"

namespace {

constexpr int kWaitDialog = 102;
constexpr int kCheckDialog = 104;
constexpr int kTextControl = 1006;

// Reset at the start of every `netConfig` call; an error of 0 means no failure so far.
NetConfigState state = {kNetLocal, nullptr, 0, 0.0f, 0.0f, 0};

// Codes 2 to 8 are set by the set-up. Code 1 (cancel or quit) never reaches here, because
// `netConfig` aborts before asking for a message.
const char* messageOf(int32_t error)
{
    switch (error) {
    case 2: return "ソケットの作成に失敗しました";
    case 3: return "対戦相手の待ち受けに失敗しました";
    case 4: return "対戦相手への接続に失敗しました";
    case 5: return "ネットワークが切断されました";
    case 6: return "メモリ不足です";
    case 7: return "不正な接続です";
    case 8: return "バージョンが違います";
    default: return "エラーが発生しました";
    }
}

INT_PTR CALLBACK dialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        SetWindowPos(dialog, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        // `lParam` carries the text passed to `createDialog`.
        SetDlgItemTextW(dialog, kTextControl, reinterpret_cast<const wchar_t*>(lParam));
        return TRUE;
    case WM_COMMAND:
        // Only the waiting dialog has a cancel button; the checking dialog
        // has none and its caption's close button is ignored.
        if (LOWORD(wParam) == IDCANCEL && GetDlgItem(dialog, IDCANCEL)) {
            // The posted WM_QUIT makes the next `GetMessageW` in `netPumpMessages` return 0. That
            // becomes error 1 and ends the set-up as a cancel.
            PostQuitMessage(0);
            return TRUE;
        }
        return FALSE;
    default:
        return FALSE;
    }
}

// Modeless and without an owner; its messages are dispatched by `netPumpMessages`.
HWND createDialog(int id, const wchar_t* text)
{
    return CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), nullptr, dialogProc,
                              reinterpret_cast<LPARAM>(text));
}

void putU32(uint8_t* out, uint32_t v)
{
    std::memcpy(out, &v, 4);  // little-endian machine, little-endian wire
}

bool sendU32(uint32_t value)
{
    uint8_t bytes[4];
    putU32(bytes, value);
    // Waits 10 ms between polling attempts and passes no System.
    return netSendAll(bytes, 4, 10, nullptr);
}

bool receiveU32(uint32_t* value)
{
    uint8_t bytes[4];
    if (!netReceiveAll(bytes, 4, 10, nullptr))
        return false;
    std::memcpy(value, bytes, 4);
    return true;
}

// Handshake, version and latency on the connection; false with the error set.
bool checkPeer(const Config& config)
{
    uint32_t peer = 0;
    // Both sides send before receiving, so neither waits on the other; a different first value
    // gives error 7.
    if (!sendU32(kNetHandshake) || !receiveU32(&peer))
        return false;
    if (peer != kNetHandshake) {
        state.error = 7;
        return false;
    }
    if (!sendU32(config.gameVersion) || !receiveU32(&peer))
        return false;
    if (peer != config.gameVersion) {
        state.error = 8;
        return false;
    }

    uint8_t probe = 0;
    if (state.mode == kNetJoin) {
        uint32_t rtt[kNetProbeCount];
        // A wait of 0 only yields between attempts, which keeps added delay out of the timings.
        for (uint32_t i = 0; i < kNetProbeCount; ++i) {
            uint32_t t0 = zurTimerNow();
            if (!netSendAll(&probe, 1, 0, nullptr) || !netReceiveAll(&probe, 1, 0, nullptr))
                return false;
            // Adding 1 keeps each time at least 1 ms even when the timer did not advance.
            rtt[i] = zurTimerNow() - t0 + 1;
        }
        state.latency = netLatencyOf(rtt, kNetProbeCount, &state.mean, &state.deviation);
        // Checked before anything is sent: the host sizes its queue from it.
        if (!netLatencyUsable(state.latency, state.mean, state.deviation)) {
            state.error = 7;
            return false;
        }
        // The 12 bytes are the latency as a u32 followed by the mean and the deviation as raw
        // floats.
        uint8_t result[12];
        putU32(result, state.latency);
        std::memcpy(result + 4, &state.mean, 4);
        std::memcpy(result + 8, &state.deviation, 4);
        return netSendAll(result, 12, 10, nullptr);
    }
    // The host only echoes each byte; it times nothing and takes the joiner's result.
    for (uint32_t i = 0; i < kNetProbeCount; ++i)
        if (!netReceiveAll(&probe, 1, 0, nullptr) || !netSendAll(&probe, 1, 0, nullptr))
            return false;
    uint8_t result[12];
    if (!netReceiveAll(result, 12, 10, nullptr))
        return false;
    std::memcpy(&state.latency, result, 4);
    std::memcpy(&state.mean, result + 4, 4);
    std::memcpy(&state.deviation, result + 8, 4);
    // Checked again here because the values arrive over the wire.
    if (!netLatencyUsable(state.latency, state.mean, state.deviation)) {
        state.error = 7;
        return false;
    }
    return true;
}

}  // namespace

const NetConfigState& netConfigState()
{
    return state;
}

uint32_t netLatencyOf(const uint32_t* rtt, uint32_t count, float* mean, float* deviation)
{
    // Every step is stored through a volatile float so that both float
    // builds round to single precision and agree with the peer.
    uint64_t sum = 0;
    for (uint32_t i = 0; i < count; ++i)
        sum += rtt[i];
    // For `kNetProbeCount` (128), the divisors 256 and 127 are twice the count and the count less
    // one. So `m` is the mean half round trip and the variance is the sample variance of the
    // halves. If every time is 20, the sum is 2560, `m` is 10, the deviation is 0 and the latency
    // is 10.
    volatile float m = static_cast<float>(sum);
    m = m * (1.0f / 256.0f);
    volatile float squares = 0.0f;
    for (uint32_t i = 0; i < count; ++i) {
        volatile float half = static_cast<float>(rtt[i]) * 0.5f;
        volatile float d = half - m;
        volatile float dd = d * d;
        squares = squares + dd;
    }
    volatile float variance = squares * (1.0f / 127.0f);
    volatile float dev = std::sqrt(static_cast<float>(variance));
    volatile float three = 3.0f * dev;
    volatile float x = m + three;
    *mean = m;
    *deviation = dev;
    // x + 0.99999994 truncated toward zero (x - 0.99999994 below zero): the
    // whole part, one more when the fraction is at least 1 - 0.99999994 =
    // 2^-24. Taken apart instead of added, because no float format holds the
    // sum exactly and the game runs the x87 unit at 24-bit precision, where
    // even a double addition would round a whole number up.
    const float value = x;
    // 0x80000000 is above `kNetLatencyLimitMs`, so `netLatencyUsable` rejects a NaN result.
    if (value != value)
        return 0x80000000u;
    const float magnitude = std::fabs(value);
    // Outside the uint32 range the result saturates: all ones when positive, 0x80000000 when
    // negative.
    if (magnitude >= 4294967296.0f)
        return value > 0.0f ? 0xFFFFFFFFu : 0x80000000u;
    volatile float whole = std::trunc(magnitude);
    volatile float fraction = magnitude - whole;  // exact
    // Example: 10.25 has a fraction of 0.25 and gives 11; 10.0 stays 10.
    const uint64_t steps = static_cast<uint64_t>(whole) + (fraction >= 0x1p-24f ? 1 : 0);
    if (value >= 0.0f)
        return steps > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(steps);
    // A negative value gives the two's complement of its magnitude rounded away from zero, clamped
    // at 0x80000000.
    return steps >= 0x80000000u ? 0x80000000u : static_cast<uint32_t>(-static_cast<int64_t>(steps));
}

bool netLatencyUsable(uint32_t latency, float mean, float deviation)
{
    // The limit keeps the delay, and with it the queue sized from the delay, bounded.
    return !std::isnan(mean) && !std::isnan(deviation) && mean >= 0.0f && deviation >= 0.0f &&
           latency <= kNetLatencyLimitMs;
}

bool netPumpMessages(System* system, uint32_t ms)
{
    MSG msg;
    // Drains every pending message for the dialogs. `GetMessageW` returns 0 on the WM_QUIT a
    // cancel posts and -1 on failure; both become error 1.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
        if (GetMessageW(&msg, nullptr, 0, 0) <= 0) {
            state.error = 1;
            return false;
        }
        DispatchMessageW(&msg);
    }
    // During the set-up itself no lounge record is read: there is no
    // lockstep object yet, and without one the System reads none.
    if (system) {
        system->readLoungeMessages();
        if (system->flags & System::kQuit) {
            state.error = 1;
            return false;
        }
    }
    // With 0 this only yields the time slice.
    Sleep(ms);
    return true;
}

bool netSendAll(const void* data, uint32_t length, uint32_t ms, System* system)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    uint32_t done = 0;
    // No time limit: the loop ends only when every byte has moved, the socket fails or a pump
    // reports a quit. Messages are pumped after every attempt, including the last.
    while (done < length) {
        uint32_t sent = 0;
        // A missing socket is reported like a lost connection.
        if (!state.socket || zurSocketSend(state.socket, bytes + done, length - done, &sent) < 0) {
            state.error = 5;
            return false;
        }
        done += sent;
        if (!netPumpMessages(system, ms))
            return false;
    }
    return true;
}

bool netReceiveAll(void* buffer, uint32_t length, uint32_t ms, System* system)
{
    uint8_t* bytes = static_cast<uint8_t*>(buffer);
    uint32_t done = 0;
    while (done < length) {
        uint32_t got = 0;
        if (!state.socket || zurSocketRecv(state.socket, bytes + done, length - done, &got) < 0) {
            state.error = 5;
            return false;
        }
        done += got;
        if (!netPumpMessages(system, ms))
            return false;
    }
    return true;
}

int32_t netConfig(Config& config)
{
    state = {kNetLocal, nullptr, 0, 0.0f, 0.0f, 0};
    // Not a lounge game: no network, and the state stays local.
    if (!config.loungeGame)
        return kNetLocal;

    uint8_t record[Config::kLoungeRecordSize];
    uint32_t type = 0;
    // A record that cannot be read leaves `type` at 0, which fails the check below.
    if (config.readLoungeData(record))
        std::memcpy(&type, record, 4);
    if (type != kNetHost && type != kNetJoin)
        l3dError("ラウンジとの通信エラー");

    ZurSocket* listener = nullptr;
    bool connectionStarted = false;
    if (type == kNetJoin) {
        state.mode = kNetJoin;
        // Only the text up to its NUL within the record's 100 bytes.
        char text[101];
        std::memcpy(text, record + 16, 100);
        text[100] = '\0';
        wchar_t host[101];
        // `mbstowcs` returns -1 on an invalid multibyte sequence; the name is then empty.
        size_t n = std::mbstowcs(host, text, 100);
        host[n == static_cast<size_t>(-1) ? 0 : n] = L'\0';
        // Only starts the connection; `zurSocketConnectPoll` below completes it.
        if (zurSocketConnect(host) < 0)
            state.error = 4;
        else
            connectionStarted = true;
    } else {
        state.mode = kNetHost;
        if (zurSocketListen(&listener) < 0)
            state.error = 2;
    }

    HWND checking = nullptr;
    if (!state.error) {
        HWND waiting = createDialog(kWaitDialog, state.mode == kNetHost ? L"対戦相手が接続してくるのを待っています"
                                                                        : L"対戦相手へ接続しています");
        if (!waiting) {
            state.error = 6;
        } else {
            // Polls every 10 ms until it connects, is canceled, or gets a result other than
            // `ZUR_E_BUSY`. A cancel leaves the loop with error 1 set by `netPumpMessages`.
            for (;;) {
                if (!netPumpMessages(nullptr, 10))
                    break;
                ZurResult r = state.mode == kNetJoin ? zurSocketConnectPoll() : zurSocketAccept(listener);
                if (r == ZUR_OK)
                    break;
                if (r != ZUR_E_BUSY) {
                    state.error = state.mode == kNetJoin ? 4 : 3;
                    break;
                }
            }
            DestroyWindow(waiting);
        }
        // The listener is closed on every path once the wait ends; only the accepted connection is
        // kept.
        if (listener)
            zurSocketClose(listener);
        listener = nullptr;
        if (!state.error) {
            // `zurSocketCurrent` holds the connected or accepted socket.
            connectionStarted = true;
            state.socket = zurSocketCurrent;
            // Who the peer is, for the log.
            sockaddr_in peer = {};
            int size = sizeof peer;
            // `s_addr` is in network byte order, so on this little-endian machine its low byte is
            // the first octet.
            if (getpeername(static_cast<SOCKET>(state.socket->socket), reinterpret_cast<sockaddr*>(&peer), &size) == 0)
                zurReport(ZUR_REPORT_INFO, L"Info: [%s] peer %u.%u.%u.%u", "netConfig",
                          peer.sin_addr.s_addr & 0xFF, (peer.sin_addr.s_addr >> 8) & 0xFF,
                          (peer.sin_addr.s_addr >> 16) & 0xFF, peer.sin_addr.s_addr >> 24);
            checking = createDialog(kCheckDialog, L"対戦相手との接続状況をチェック中");
            // A failure here shows only through `state.error`, which is tested below.
            checkPeer(config);
        }
    }
    if (checking)
        DestroyWindow(checking);

    if (!state.error) {
        zurReport(ZUR_REPORT_MESSAGE, L"Message: [%s] net latency: %u [ms] (%.6f/%.6f)", "netConfig", state.latency,
                  static_cast<double>(state.mean), static_cast<double>(state.deviation));
        return state.mode;
    }
    // Also closes the socket of a joiner whose connect started but never completed.
    if (connectionStarted && zurSocketCurrent)
        zurSocketClose(zurSocketCurrent);
    state.socket = nullptr;
    // Error 1 is a cancel or a quit, which aborts without a message.
    if (state.error == 1)
        l3dAbort();
    l3dError("%s", messageOf(state.error));
}
