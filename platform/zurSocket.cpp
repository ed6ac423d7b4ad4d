/*
 * Provides non-blocking IPv4 TCP connections. Socket records come from a pool under socketLock,
 * and zurSocketCurrent points at the connection being made or the one just accepted.
 * zurSocketConnect sends a dotted address straight to a non-blocking connect, or hands a host name
 * to a look-up slot served by that slot's own background thread. zurSocketConnectPoll then moves
 * the record from resolving through connecting to connected. Look-up slots live in a list and are
 * reused once their flags return to 0. Every flag change happens under resolverLock, which each
 * slot points to.
 */
#include "platform/zurSocket.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include <winsock2.h>
#include <windows.h>

#include "platform/zurReport.h"

ZurSocket* zurSocketCurrent;

// A look-up slot. thread and event belong to the slot for its whole life, and name is a heap
// buffer reused across look-ups. address holds the last result in network order, or INADDR_NONE
// when the look-up failed.
struct ZurResolveRequest {
    HANDLE thread;
    ZurListNode link;
    CRITICAL_SECTION* lock;
    HANDLE event;
    uint32_t flags;
    char* name;
    uint32_t address;
};

namespace {

// A slot's life runs as follows: PENDING is set by a request, RUNNING holds while gethostbyname
// runs, and READY holds until the result is polled. DROP makes a finished look-up discard its
// result, and STOP ends the thread. Flags of 0 mean the slot is idle and reusable.
enum RequestFlags : uint32_t {
    REQUEST_STOP = 1,
    REQUEST_PENDING = 4,
    REQUEST_RUNNING = 8,
    REQUEST_READY = 0x10,
    REQUEST_DROP = 0x20,
};

bool started;
bool exitRegistered;
ZurLock socketLock;
ZurPool socketPool;
CRITICAL_SECTION resolverLock;
ZurList requests;
// Counts threads created and not yet ended, for zurResolverLiveThreads.
volatile long liveThreads;

// A scoped hold on resolverLock, so an early return or a throw from a report releases it.
struct ResolverHold {
    ResolverHold() { EnterCriticalSection(&resolverLock); }
    ~ResolverHold() { LeaveCriticalSection(&resolverLock); }
    ResolverHold(const ResolverHold&) = delete;
    ResolverHold& operator=(const ResolverHold&) = delete;
};

// ---- look-up threads ----------------------------------------------------------------------

unsigned resolverThread(void* argument)
{
    auto* request = static_cast<ZurResolveRequest*>(argument);
    // The lock is held throughout, except during the look-up itself and the wait.
    EnterCriticalSection(request->lock);
    for (;;) {
        if (request->flags & REQUEST_STOP)
            break;
        if (request->flags & REQUEST_PENDING) {
            // RUNNING keeps the flags non-zero, so the slot and its name buffer are not given to
            // another request while the lock is released for the look-up.
            request->flags = (request->flags & ~REQUEST_PENDING) | REQUEST_RUNNING;
            LeaveCriticalSection(request->lock);
            hostent* host = gethostbyname(request->name);
            uint32_t address = INADDR_NONE;
            // Only an IPv4 result with at least one address is taken; anything else leaves
            // INADDR_NONE.
            if (host && host->h_addrtype == AF_INET && host->h_addr_list && host->h_addr_list[0])
                std::memcpy(&address, host->h_addr_list[0], 4);
            EnterCriticalSection(request->lock);
            request->address = address;
            request->flags &= ~REQUEST_RUNNING;
            // A dropped result is thrown away and the flags fall back to 0, which frees the slot.
            // Otherwise READY waits for zurResolverPoll.
            if (request->flags & REQUEST_DROP)
                request->flags &= ~REQUEST_DROP;
            else
                request->flags |= REQUEST_READY;
            continue;
        }
        // The event is reset while the lock is held. Any SetEvent after that point, from a
        // request, a poll or a stop, leaves it signalled, so the wait cannot miss it once the lock
        // is released.
        ResetEvent(request->event);
        LeaveCriticalSection(request->lock);
        WaitForSingleObject(request->event, INFINITE);
        EnterCriticalSection(request->lock);
    }
    LeaveCriticalSection(request->lock);
    InterlockedDecrement(&liveThreads);
    return 0;
}

void freeRequest(ZurResolveRequest* request)
{
    if (request->event)
        CloseHandle(request->event);
    std::free(request->name);
    std::free(request);
}

void stopAllResolvers()
{
    EnterCriticalSection(&resolverLock);
    // The lock is released around the join because the thread needs it to see STOP and leave its
    // loop.
    while (auto* request = static_cast<ZurResolveRequest*>(zurListFirst(&requests))) {
        // A look-up that is running or unread is marked DROP, so its result is discarded.
        if (request->flags & (REQUEST_RUNNING | REQUEST_READY))
            request->flags |= REQUEST_DROP;
        request->flags |= REQUEST_STOP;
        SetEvent(request->event);
        LeaveCriticalSection(&resolverLock);
        WaitForSingleObject(request->thread, INFINITE);
        CloseHandle(request->thread);
        EnterCriticalSection(&resolverLock);
        zurListRemove(&requests, request);
        freeRequest(request);
    }
    LeaveCriticalSection(&resolverLock);
    // The lock is deleted once every thread is joined; zurSocketInit creates it again.
    DeleteCriticalSection(&resolverLock);
}

// ---- sockets ---------------------------------------------------------------------------------

ZurSocket* takeRecord()
{
    // The record is taken from the pool under socketLock. It is then reset to no socket, the
    // failed state, no request and zeroes.
    ZurSocket* record;
    {
        ZurLockHold hold(&socketLock);
        record = static_cast<ZurSocket*>(zurPoolTake(&socketPool));
    }
    *record = ZurSocket{INVALID_SOCKET, ZUR_SOCKET_FAILED, nullptr, 0, 0};
    return record;
}

void setup(ZurSocket* record, bool noDelay)
{
    u_long nonBlocking = 1;
    // Every record is non-blocking, so connect, accept, recv and send all return at once.
    ioctlsocket(record->socket, FIONBIO, &nonBlocking);
    int sendBuffer = 0;
    int length = sizeof(sendBuffer);
    // The send buffer size becomes the cap for one zurSocketSend. When it cannot be read, the cap
    // stays 0, which means no cap.
    if (getsockopt(record->socket, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<char*>(&sendBuffer), &length) == 0 &&
        sendBuffer > 0)
        record->sendLimit = static_cast<uint32_t>(sendBuffer);
    // Nagle's delay is turned off on connections; the listener skips this step.
    if (noDelay) {
        BOOL on = TRUE;
        setsockopt(record->socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof(on));
    }
}

// A new record with a fresh non-blocking TCP socket on the game's port; null
// when no socket can be made.
ZurSocket* openRecord(bool noDelay)
{
    ZurSocket* record = takeRecord();
    // The port is stored in network order, ready for sockaddr_in.
    record->port = htons(zurSocketPort());
    record->socket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (record->socket == INVALID_SOCKET) {
        zurSocketClose(record);
        return nullptr;
    }
    setup(record, noDelay);
    return record;
}

bool startConnect(ZurSocket* record, uint32_t address)
{
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = record->port;
    to.sin_addr.s_addr = address;
    if (connect(record->socket, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0)
        return true;
    // A non-blocking connect normally reports would-block. true means the connect started or
    // finished, and connectFinished reports the outcome later.
    return WSAGetLastError() == WSAEWOULDBLOCK;
}

ZurResult failed(ZurSocket* record)
{
    record->state = ZUR_SOCKET_FAILED;
    return ZUR_E_IO;
}

// Would-block is success with 0 bytes; anything else fails the socket.
ZurResult transferResult(ZurSocket* record, int n, uint32_t* outCount)
{
    if (n == SOCKET_ERROR) {
        *outCount = 0;
        return WSAGetLastError() == WSAEWOULDBLOCK ? ZUR_OK : failed(record);
    }
    *outCount = static_cast<uint32_t>(n);
    return ZUR_OK;
}

bool connectFinished(ZurSocket* record, bool* ok)
{
    fd_set writable, failedSet;
    FD_ZERO(&writable);
    FD_ZERO(&failedSet);
    FD_SET(record->socket, &writable);
    FD_SET(record->socket, &failedSet);
    timeval zero = {0, 0};
    // The zero timeout turns this into a poll. Winsock ignores the first argument.
    int ready = select(0, nullptr, &writable, &failedSet, &zero);
    if (ready == SOCKET_ERROR) {
        *ok = false;
        return true;
    }
    // A refused connect shows in the exception set; some stacks report it as
    // writable instead, so the pending error decides.
    if (FD_ISSET(record->socket, &failedSet) || FD_ISSET(record->socket, &writable)) {
        // Success needs the exception set to be clear and no pending socket error.
        int error = 0;
        int length = sizeof(error);
        getsockopt(record->socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length);
        *ok = !FD_ISSET(record->socket, &failedSet) && error == 0;
        return true;
    }
    // The socket is in neither set, so it is still connecting.
    return false;
}

}  // namespace

uint16_t zurSocketPort()
{
    // The whole value is read, so that leading zeros count for nothing
    // however many there are.
    const DWORD size = GetEnvironmentVariableW(ZUR_SOCKET_PORT_VARIABLE, nullptr, 0);
    // The size includes the terminator, so 0 or 1 means the variable is unset or empty.
    if (size <= 1)
        return ZUR_SOCKET_PORT;
    std::wstring text(size, L'\0');
    const DWORD length = GetEnvironmentVariableW(ZUR_SOCKET_PORT_VARIABLE, &text[0], size);
    // A length not below size means the value changed between the two calls.
    if (length == 0 || length >= size)
        return ZUR_SOCKET_PORT;
    uint32_t port = 0;
    // Only digits are accepted. "008080" gives 8080, while "80a", "70000" and "0" fall back to
    // ZUR_SOCKET_PORT. The check after each digit stops a long input from overflowing.
    for (DWORD i = 0; i < length; ++i) {
        if (text[i] < L'0' || text[i] > L'9')
            return ZUR_SOCKET_PORT;
        port = port * 10 + static_cast<uint32_t>(text[i] - L'0');
        if (port > 65535)
            return ZUR_SOCKET_PORT;
    }
    return port >= 1 ? static_cast<uint16_t>(port) : ZUR_SOCKET_PORT;
}

// ---- start and stop ---------------------------------------------------------------------------

void zurSocketInit()
{
    if (started)
        return;
    started = true;
    WSADATA data;
    // Asks for Winsock 1.1. A failure is reported, but the start carries on.
    if (WSAStartup(MAKEWORD(1, 1), &data) != 0)
        zurReportText(ZUR_REPORT_ERROR, L"Error: Can't initialized.");
    socketLock = ZurLock{};
    zurPoolInit(&socketPool, 8, sizeof(ZurSocket));
    _zurInitCriticalSection(&resolverLock);
    zurListInit(&requests, offsetof(ZurResolveRequest, link), nullptr, nullptr);
    if (!exitRegistered) {
        exitRegistered = true;
        // Registered once across restarts.
        if (std::atexit(zurSocketExit) != 0)
            zurReportText(ZUR_REPORT_ERROR, L"Error: Can't initialized.");
    }
}

void zurSocketExit()
{
    if (!started)
        return;
    started = false;
    // Look-up threads are joined and their slots freed first. The socket records are then closed
    // without touching their request pointers.
    stopAllResolvers();
    {
        ZurLockHold hold(&socketLock);
        // Releasing the first used record until none is left closes every socket still open,
        // whoever holds it.
        while (socketPool.used) {
            auto* record = static_cast<ZurSocket*>(socketPool.elems[0]);
            if (record->socket != INVALID_SOCKET)
                closesocket(record->socket);
            zurPoolRelease(&socketPool, record);
        }
        zurPoolDestroy(&socketPool);
    }
    // Cleared because its record has gone back to the pool.
    zurSocketCurrent = nullptr;
    WSACleanup();
}

// ---- connections ---------------------------------------------------------------------------------

ZurResult zurSocketConnect(const wchar_t* host)
{
    if (!host || !host[0])
        return ZUR_E_ARGUMENT;
    ZurSocket* record = openRecord(true);
    if (!record)
        return ZUR_E_CREATE;

    // A host that cannot be converted to the multibyte code page leaves name empty, and the
    // connect then fails with ZUR_E_CREATE.
    size_t length = std::wcstombs(nullptr, host, 0);
    std::string name;
    if (length != static_cast<size_t>(-1)) {
        name.assign(length + 1, '\0');
        std::wcstombs(&name[0], host, length + 1);
        name.resize(length);
    }
    uint32_t address = name.empty() ? INADDR_NONE : inet_addr(name.c_str());
    if (address != INADDR_NONE) {
        if (startConnect(record, address))
            record->state = ZUR_SOCKET_CONNECTING;
    } else if (!name.empty()) {
        record->request = zurResolverRequest(name.c_str());
        if (record->request)
            record->state = ZUR_SOCKET_RESOLVING;
    }
    // The state stays failed when neither the connect nor the look-up could start, and the record
    // is then closed.
    if (record->state != ZUR_SOCKET_FAILED) {
        zurSocketCurrent = record;
        return ZUR_OK;
    }
    zurSocketClose(record);
    zurSocketCurrent = nullptr;
    return ZUR_E_CREATE;
}

ZurResult zurSocketConnectPoll()
{
    ZurSocket* record = zurSocketCurrent;
    if (!record)
        return ZUR_E_IO;
    switch (record->state) {
    case ZUR_SOCKET_RESOLVING: {
        uint32_t address = INADDR_NONE;
        // A look-up still in progress reads as busy.
        if (zurResolverPoll(record->request, &address) == ZUR_E_NOT_READY)
            return ZUR_E_BUSY;
        // The result has been consumed and the slot is idle again. The pointer is dropped so a
        // later close does not cancel the slot.
        record->request = nullptr;
        // A failed look-up (INADDR_NONE) or a connect that cannot start fails the record.
        if (address != INADDR_NONE && startConnect(record, address)) {
            record->state = ZUR_SOCKET_CONNECTING;
            return ZUR_E_BUSY;
        }
        return failed(record);
    }
    case ZUR_SOCKET_CONNECTING: {
        bool ok = false;
        if (!connectFinished(record, &ok))
            return ZUR_E_BUSY;
        if (!ok)
            return failed(record);
        // From here on, polls return ZUR_OK at once.
        record->state = ZUR_SOCKET_CONNECTED;
        return ZUR_OK;
    }
    case ZUR_SOCKET_CONNECTED:
        return ZUR_OK;
    // A failed, listening or unknown state returns ZUR_E_IO.
    default:
        return ZUR_E_IO;
    }
}

ZurResult zurSocketListen(ZurSocket** outListener)
{
    *outListener = nullptr;
    ZurSocket* record = openRecord(false);
    if (!record)
        return ZUR_E_CREATE;
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    local.sin_port = record->port;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    // Binds to every local address on the game's port, with a queue of one pending connection.
    if (bind(record->socket, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
        listen(record->socket, 1) != 0) {
        zurSocketClose(record);
        return ZUR_E_CREATE;
    }
    record->state = ZUR_SOCKET_LISTENING;
    *outListener = record;
    return ZUR_OK;
}

ZurResult zurSocketAccept(ZurSocket* listener)
{
    if (listener->state != ZUR_SOCKET_LISTENING)
        return ZUR_E_IO;
    // No pending peer gives ZUR_E_BUSY; any other accept error fails the listener.
    SOCKET peer = accept(listener->socket, nullptr, nullptr);
    if (peer == INVALID_SOCKET)
        return WSAGetLastError() == WSAEWOULDBLOCK ? ZUR_E_BUSY : failed(listener);
    ZurSocket* record = takeRecord();
    record->socket = peer;
    setup(record, true);
    record->state = ZUR_SOCKET_CONNECTED;
    // The accepted record becomes current. Its port field stays 0 from takeRecord.
    zurSocketCurrent = record;
    return ZUR_OK;
}

// ---- transfers --------------------------------------------------------------------------------------

ZurResult zurSocketRecv(ZurSocket* socket, void* buffer, uint32_t length, uint32_t* outReceived)
{
    *outReceived = 0;
    if (socket->state != ZUR_SOCKET_CONNECTED)
        return ZUR_E_IO;
    if (length == 0)
        return ZUR_OK;
    int n = recv(socket->socket, static_cast<char*>(buffer), static_cast<int>(length), 0);
    // A read of 0 bytes means the peer closed, and it fails the socket.
    if (n == 0)
        return failed(socket);
    return transferResult(socket, n, outReceived);
}

ZurResult zurSocketSend(ZurSocket* socket, const void* data, uint32_t length, uint32_t* outSent)
{
    *outSent = 0;
    if (socket->state != ZUR_SOCKET_CONNECTED)
        return ZUR_E_IO;
    if (length == 0)
        return ZUR_OK;
    // A send is clipped to the send buffer size. The caller gets the count actually sent and must
    // send the rest later.
    if (socket->sendLimit && length > socket->sendLimit)
        length = socket->sendLimit;
    int n = send(socket->socket, static_cast<const char*>(data), static_cast<int>(length), 0);
    return transferResult(socket, n, outSent);
}

void zurSocketClose(ZurSocket* socket)
{
    if (!socket)
        return;
    // A look-up still in flight is cancelled so its slot can return to idle.
    if (socket->request)
        zurResolverCancel(socket->request);
    if (socket->socket != INVALID_SOCKET) {
        shutdown(socket->socket, SD_BOTH);
        closesocket(socket->socket);
    }
    // Nobody may poll a record that went back to the pool.
    if (zurSocketCurrent == socket)
        zurSocketCurrent = nullptr;
    *socket = ZurSocket{INVALID_SOCKET, ZUR_SOCKET_FAILED, nullptr, 0, 0};
    // The record is reset before it goes back to the pool, so a stale pointer to it reads the
    // failed state.
    ZurLockHold hold(&socketLock);
    zurPoolRelease(&socketPool, socket);
}

// ---- look-up requests ----------------------------------------------------------------------------------

ZurResolveRequest* zurResolverRequest(const char* name)
{
    // Out-of-memory reports below may throw through the application's hook;
    // a look-up lock left taken would hang every look-up thread and the join.
    ResolverHold hold;
    ZurResolveRequest* request = static_cast<ZurResolveRequest*>(zurListFirst(&requests));
    // Only an idle slot (flags 0) is reused. A running or dropped look-up still owns its name
    // buffer.
    while (request && request->flags != 0)
        request = static_cast<ZurResolveRequest*>(zurListNext(&requests, request));
    if (!request) {
        request = static_cast<ZurResolveRequest*>(zurCheckAlloc(std::calloc(1, sizeof(ZurResolveRequest))));
        if (!request)
            return nullptr;
        request->lock = &resolverLock;
        request->event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (!request->event) {
            freeRequest(request);
            zurReportText(ZUR_REPORT_ERROR, L"Error: Out of memory.");
            return nullptr;
        }
        // Counted before the thread starts, and undone if creation fails.
        InterlockedIncrement(&liveThreads);
        void* thread = nullptr;
        if (zurThreadCreate(&thread, resolverThread, request, 0, 1024) != ZUR_OK) {
            InterlockedDecrement(&liveThreads);
            freeRequest(request);
            return nullptr;
        }
        request->thread = thread;
        zurListPushBack(&requests, request);
    }
    size_t length = std::strlen(name);
    // Name buffers grow in 64-byte steps with room for the terminator: length 10 takes 64 bytes,
    // and length 64 takes 128.
    char* copy = static_cast<char*>(zurCheckAlloc(std::realloc(request->name, (length / 64 + 1) * 64)));
    // On failure the slot keeps its old buffer and stays idle.
    if (!copy)
        return nullptr;
    std::memcpy(copy, name, length + 1);
    request->name = copy;
    // PENDING plus the event wakes the slot's thread, which reads this name buffer while RUNNING.
    request->flags |= REQUEST_PENDING;
    SetEvent(request->event);
    return request;
}

ZurResult zurResolverPoll(ZurResolveRequest* request, uint32_t* outAddress)
{
    EnterCriticalSection(&resolverLock);
    if (request->flags & REQUEST_READY) {
        *outAddress = request->address;
        // Clearing READY returns the flags to 0, so the slot can be reused.
        request->flags &= ~REQUEST_READY;
        LeaveCriticalSection(&resolverLock);
        return ZUR_OK;
    }
    // The event is set again, which only wakes the thread to re-check its flags. Sleep(0) yields,
    // so a polling loop gives the look-up thread time to run.
    SetEvent(request->event);
    LeaveCriticalSection(&resolverLock);
    Sleep(0);
    return ZUR_E_NOT_READY;
}

void zurResolverCancel(ZurResolveRequest* request)
{
    ResolverHold hold;
    // A queued look-up is withdrawn before it starts, and an unread result is dropped. A running
    // one gets DROP, and its thread clears the flags when it finishes.
    request->flags &= ~(REQUEST_PENDING | REQUEST_READY);
    if (request->flags & REQUEST_RUNNING)
        request->flags |= REQUEST_DROP;
}

uint32_t zurResolverLiveThreads()
{
    return static_cast<uint32_t>(liveThreads);
}
