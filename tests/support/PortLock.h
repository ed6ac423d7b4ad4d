#pragma once
// What the socket tests share: a free loopback port of a test's own, given
// through the environment to the game's sockets and to every program the
// test starts; the game's fixed port 14141 held by one test at a time across
// every test program of this Wine session (a named mutex, so the other float
// build or a colleague's run never listens, connects or is refused by
// another's), for the tests of that port itself; and polling of the
// platform's busy-or-done calls.
#include <winsock2.h>
#include <windows.h>

#include <string>

#include "platform/zurCore.h"
#include "platform/zurSocket.h"

namespace qvtest {

// Whether a TCP socket can be bound to the port on all local addresses now
// (the way the game listens); `noSocket` when no socket can be made to try.
inline bool PortBindable(uint16_t port, bool noSocket)
{
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
        return noSocket;
    bool free = noSocket;
    SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (probe != INVALID_SOCKET) {
        sockaddr_in local = {};
        local.sin_family = AF_INET;
        local.sin_port = htons(port);
        local.sin_addr.s_addr = htonl(INADDR_ANY);
        free = bind(probe, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
        closesocket(probe);
    }
    WSACleanup();
    return free;
}

// While it lives, the game's sockets of this process and of the programs it
// starts use a port that was free when it was made, instead of the game's
// fixed port; the environment variable it sets is put back as it was after.
// The port lies below the system's range of ports for outgoing connections
// (32768 and up): a connection to a port in that range with nothing
// listening yet may be given the same port as its own and so meet itself.
class OwnNetPort {
public:
    OwnNetPort()
    {
        wchar_t old[16];
        DWORD length = GetEnvironmentVariableW(ZUR_SOCKET_PORT_VARIABLE, old, 16);
        hadOld_ = length > 0 && length < 16;
        if (hadOld_)
            old_ = old;
        port_ = freePort();
        if (port_)
            SetEnvironmentVariableW(ZUR_SOCKET_PORT_VARIABLE, std::to_wstring(port_).c_str());
    }
    ~OwnNetPort() { SetEnvironmentVariableW(ZUR_SOCKET_PORT_VARIABLE, hadOld_ ? old_.c_str() : nullptr); }
    OwnNetPort(const OwnNetPort&) = delete;
    OwnNetPort& operator=(const OwnNetPort&) = delete;

    // 0 when no port could be had.
    uint16_t number() const { return port_; }

private:
    static uint16_t freePort()
    {
        static uint32_t serial;
        const uint32_t first = (GetCurrentProcessId() * 131u + ++serial * 17u) % kPorts;
        for (uint32_t i = 0; i < kPorts; ++i) {
            const uint16_t candidate = uint16_t(kLowest + (first + i) % kPorts);
            if (PortBindable(candidate, false))
                return candidate;
        }
        return 0;
    }

    static constexpr uint32_t kLowest = 20000, kPorts = 12000;
    uint16_t port_ = 0;
    bool hadOld_ = false;
    std::wstring old_;
};

class TcpPortLock {
public:
    TcpPortLock() = default;
    ~TcpPortLock()
    {
        if (owned_)
            ReleaseMutex(mutex_);
        if (mutex_)
            CloseHandle(mutex_);
    }
    TcpPortLock(const TcpPortLock&) = delete;
    TcpPortLock& operator=(const TcpPortLock&) = delete;

    // False when the port stayed busy for two minutes. Once the lock is
    // held, waits until the port can be bound again: a connection whose
    // listening side closed first leaves the port in TIME_WAIT for up to a
    // minute, and the host underneath Wine refuses to listen on it then.
    bool acquire()
    {
        mutex_ = CreateMutexW(nullptr, FALSE, L"quorvane-tests-tcp-port-14141");
        if (!mutex_)
            return false;
        DWORD waited = WaitForSingleObject(mutex_, 120000);
        owned_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
        if (owned_)
            for (DWORD start = GetTickCount(); !PortBindable(ZUR_SOCKET_PORT, true) && GetTickCount() - start < 90000;)
                Sleep(250);
        return owned_;
    }

private:
    HANDLE mutex_ = nullptr;
    bool owned_ = false;
};

// Calls `step` until it stops answering 0x80000001 (busy) or `limitMs` pass.
template <typename Step>
ZurResult PollUntilDone(Step step, DWORD limitMs = 10000)
{
    DWORD start = GetTickCount();
    ZurResult result;
    while ((result = step()) == ZUR_E_BUSY && GetTickCount() - start < limitMs)
        Sleep(1);
    return result;
}

// Sends all `size` bytes, polling while the socket is busy; false when the
// socket fails or `limitMs` pass first.
inline bool SendAll(ZurSocket* socket, const void* bytes, size_t size, DWORD limitMs = 10000)
{
    const uint8_t* data = static_cast<const uint8_t*>(bytes);
    size_t done = 0;
    for (DWORD start = GetTickCount(); done < size && GetTickCount() - start < limitMs;) {
        uint32_t sent = 0;
        if (zurSocketSend(socket, data + done, uint32_t(size - done), &sent) < 0)
            return false;
        done += sent;
    }
    return done == size;
}

// Connects to 127.0.0.1 until a listener answers or `limitMs` pass; the
// connected socket (also zurSocketCurrent), or null.
inline ZurSocket* ConnectToLoopback(DWORD limitMs = 60000)
{
    for (DWORD start = GetTickCount(); GetTickCount() - start < limitMs; Sleep(50)) {
        if (zurSocketConnect(L"127.0.0.1") != ZUR_OK)
            return nullptr;
        if (PollUntilDone(zurSocketConnectPoll, limitMs) == ZUR_OK)
            return zurSocketCurrent;
    }
    return nullptr;
}

// One connected pair on the loopback address and the sockets' port (hold an
// OwnNetPort, or the port lock for the fixed port, first): the joining side
// connects, the hosting side is the accepted socket.
struct LoopbackPair {
    ZurSocket* host = nullptr;
    ZurSocket* joiner = nullptr;

    ~LoopbackPair() { close(); }
    bool connect()
    {
        ZurSocket* listener = nullptr;
        if (zurSocketListen(&listener) != ZUR_OK)
            return false;
        bool ok = zurSocketConnect(L"127.0.0.1") == ZUR_OK;
        joiner = ok ? zurSocketCurrent : nullptr;
        ok = ok && PollUntilDone(zurSocketConnectPoll) == ZUR_OK;
        ok = ok && PollUntilDone([listener] { return zurSocketAccept(listener); }) == ZUR_OK;
        host = ok ? zurSocketCurrent : nullptr;
        zurSocketClose(listener);
        return ok;
    }
    // The connecting side first, so the port is free again at once.
    void close()
    {
        zurSocketClose(joiner);
        zurSocketClose(host);
        joiner = host = nullptr;
    }
};

}  // namespace qvtest
