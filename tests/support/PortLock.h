#pragma once
// What the socket tests share: the loopback port 14141 held by one test at a
// time across every test program of this Wine session (a named mutex, so the
// other float build or a colleague's run never listens, connects or is
// refused by another's), and polling of the platform's busy-or-done calls.
#include <winsock2.h>
#include <windows.h>

#include "platform/zurCore.h"
#include "platform/zurSocket.h"

namespace qvtest {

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
            for (DWORD start = GetTickCount(); !portFree() && GetTickCount() - start < 90000;)
                Sleep(250);
        return owned_;
    }

private:
    static bool portFree()
    {
        WSADATA data;
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
            return true;
        SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in local = {};
        local.sin_family = AF_INET;
        local.sin_port = htons(ZUR_SOCKET_PORT);
        local.sin_addr.s_addr = htonl(INADDR_ANY);
        const bool free =
            probe == INVALID_SOCKET || bind(probe, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
        if (probe != INVALID_SOCKET)
            closesocket(probe);
        WSACleanup();
        return free;
    }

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

// One connected pair on 127.0.0.1:14141 (hold the port lock first): the
// joining side connects, the hosting side is the accepted socket.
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
