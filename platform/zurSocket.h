// Non-blocking TCP on port 14141 and host-name look-up threads. Nothing here
// waits: callers poll with their own limits. Would-block is never an error.
#pragma once

#include <cstdint>

#include "platform/zurCore.h"

enum ZurSocketState : int32_t {
    ZUR_SOCKET_FAILED = 0,  // failed or closed
    ZUR_SOCKET_RESOLVING = 1,
    ZUR_SOCKET_CONNECTING = 2,
    ZUR_SOCKET_LISTENING = 3,
    ZUR_SOCKET_CONNECTED = 4,
};

constexpr uint16_t ZUR_SOCKET_PORT = 14141;
constexpr const wchar_t* ZUR_SOCKET_PORT_VARIABLE = L"QUORVANE_NET_PORT";

// The port new sockets connect to and listen on: ZUR_SOCKET_PORT, unless the
// environment variable QUORVANE_NET_PORT holds another port number (1 to
// 65535, decimal digits only, leading zeros counting for nothing), so that
// several pairs of game copies can play on one machine at the same time.
// Anything else there is ignored.
uint16_t zurSocketPort();

struct ZurResolveRequest;

struct ZurSocket {
    uintptr_t socket;            // the Windows Sockets handle, or the invalid value
    int32_t state;
    ZurResolveRequest* request;  // pending look-up, or null
    uint16_t port;               // network byte order; 0 for an accepted socket
    uint32_t sendLimit;          // SO_SNDBUF after creation; 0 means no limit
};

// The connection made by the last successful connect or accept.
extern ZurSocket* zurSocketCurrent;

void zurSocketInit();
// Joins every look-up thread; also registered for process exit.
void zurSocketExit();

// Starts a connection to `host` (dotted address or name); it becomes
// zurSocketCurrent. 0x80000002 for an empty host, 0x80000004 when it cannot start.
ZurResult zurSocketConnect(const wchar_t* host);
// 1 connected; 0x80000001 still resolving or connecting; 0x8000000b failed.
ZurResult zurSocketConnectPoll();
ZurResult zurSocketListen(ZurSocket** outListener);
// 1 with the peer as zurSocketCurrent; 0x80000001 when none is waiting.
ZurResult zurSocketAccept(ZurSocket* listener);
ZurResult zurSocketRecv(ZurSocket* socket, void* buffer, uint32_t length, uint32_t* outReceived);
// Sends at most the send limit; the caller sends the rest later.
ZurResult zurSocketSend(ZurSocket* socket, const void* data, uint32_t length, uint32_t* outSent);
void zurSocketClose(ZurSocket* socket);

ZurResolveRequest* zurResolverRequest(const char* name);
// 1 with the address (network order; all bits set when unresolvable), or
// 0x80000009 while the look-up runs.
ZurResult zurResolverPoll(ZurResolveRequest* request, uint32_t* outAddress);
void zurResolverCancel(ZurResolveRequest* request);
// Look-up threads that have been started and not yet ended.
uint32_t zurResolverLiveThreads();
