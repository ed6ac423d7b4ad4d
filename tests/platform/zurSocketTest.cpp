#include "platform/zurSocket.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "PlatformTestUtil.h"
#include "tests/support/PortLock.h"

namespace {

const DWORD LIMIT_MS = 10000;

// Everything on the loopback address and port 14141, in one process. The
// connecting side is closed first so the listening port is free again at once.
// Other test programs may run at the same time (the other float build, a
// colleague's run): a named mutex keeps every socket test of this machine's
// Wine session to itself, so none listens, connects or is refused by another's.
class Sockets : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(port.acquire()) << "port 14141 stayed busy";
        // The game's own port, whatever the test's environment says.
        SetEnvironmentVariableW(ZUR_SOCKET_PORT_VARIABLE, nullptr);
        qvtest::startPlatform();
        zurSocketInit();
    }

    void TearDown() override
    {
        zurSocketClose(client);
        zurSocketClose(server);
        zurSocketClose(listener);
        zurSocketExit();
    }

    // Connects to `host` and accepts the peer; fills client and server.
    void connectPair(const wchar_t* host, int32_t firstState)
    {
        ASSERT_EQ(zurSocketListen(&listener), ZUR_OK);
        ASSERT_EQ(zurSocketConnect(host), ZUR_OK);
        client = zurSocketCurrent;
        ASSERT_NE(client, nullptr);
        EXPECT_EQ(client->state, firstState);
        EXPECT_EQ(client->request != nullptr, firstState == ZUR_SOCKET_RESOLVING);
        ASSERT_EQ(qvtest::PollUntilDone(zurSocketConnectPoll), ZUR_OK);
        EXPECT_EQ(client->state, ZUR_SOCKET_CONNECTED);
        ASSERT_EQ(qvtest::PollUntilDone([this] { return zurSocketAccept(listener); }), ZUR_OK);
        server = zurSocketCurrent;
        ASSERT_NE(server, client);
        EXPECT_EQ(server->state, ZUR_SOCKET_CONNECTED);
    }

    // Receives until `wanted` bytes arrived, the socket failed or time ran out.
    std::string receive(ZurSocket* socket, size_t wanted)
    {
        std::string bytes;
        char chunk[4096];
        DWORD start = GetTickCount();
        while (bytes.size() < wanted && GetTickCount() - start < LIMIT_MS) {
            uint32_t got = 0;
            if (zurSocketRecv(socket, chunk, sizeof(chunk), &got) != ZUR_OK)
                break;
            bytes.append(chunk, got);
            if (!got)
                Sleep(1);
        }
        return bytes;
    }

    qvtest::TcpPortLock port;
    ZurSocket* listener = nullptr;
    ZurSocket* client = nullptr;
    ZurSocket* server = nullptr;
};

TEST_F(Sockets, DottedAddressConnectsWithoutLookUp)
{
    ASSERT_NO_FATAL_FAILURE(connectPair(L"127.0.0.1", ZUR_SOCKET_CONNECTING));
    EXPECT_EQ(ntohs(listener->port), 14141);
    EXPECT_EQ(ntohs(client->port), 14141);
    uint32_t sent = 0;
    ASSERT_EQ(zurSocketSend(client, "ping", 4, &sent), ZUR_OK);
    EXPECT_EQ(sent, 4u);
    EXPECT_EQ(receive(server, 4), "ping");
    ASSERT_EQ(zurSocketSend(server, "pong!", 5, &sent), ZUR_OK);
    EXPECT_EQ(receive(client, 5), "pong!");
}

TEST_F(Sockets, HostNameGoesThroughALookUpThread)
{
    ASSERT_NO_FATAL_FAILURE(connectPair(L"localhost", ZUR_SOCKET_RESOLVING));
    EXPECT_GE(zurResolverLiveThreads(), 1u);
    uint32_t sent = 0;
    ASSERT_EQ(zurSocketSend(client, "x", 1, &sent), ZUR_OK);
    EXPECT_EQ(receive(server, 1), "x");
}

TEST_F(Sockets, ReceiveWithNothingPendingThenAfterPeerCloses)
{
    ASSERT_NO_FATAL_FAILURE(connectPair(L"127.0.0.1", ZUR_SOCKET_CONNECTING));
    uint32_t got = 99;
    char byte;
    EXPECT_EQ(zurSocketRecv(server, &byte, 1, &got), ZUR_OK);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(zurSocketRecv(server, &byte, 0, &got), ZUR_OK);

    zurSocketClose(client);
    client = nullptr;
    ZurResult result = qvtest::PollUntilDone([&] {
        ZurResult r = zurSocketRecv(server, &byte, 1, &got);
        return r == ZUR_OK ? ZUR_E_BUSY : r;
    });
    EXPECT_EQ(result, ZUR_E_IO);
    EXPECT_EQ(server->state, ZUR_SOCKET_FAILED);
    EXPECT_EQ(zurSocketSend(server, "x", 1, &got), ZUR_E_IO);
}

TEST_F(Sockets, LargeSendIsCutAtTheSendLimit)
{
    ASSERT_NO_FATAL_FAILURE(connectPair(L"127.0.0.1", ZUR_SOCKET_CONNECTING));
    ASSERT_GT(client->sendLimit, 0u);
    std::vector<char> data(client->sendLimit * 4 + 1, 'z');
    uint32_t sent = 0;
    EXPECT_EQ(zurSocketSend(client, data.data(), static_cast<uint32_t>(data.size()), &sent), ZUR_OK);
    EXPECT_GT(sent, 0u);
    EXPECT_LE(sent, client->sendLimit);
    EXPECT_EQ(receive(server, sent).size(), sent);

    // With a limit far below what an idle loopback connection takes at once,
    // the send is cut exactly there.
    client->sendLimit = 8192;
    std::vector<char> big(100000, 'y');
    EXPECT_EQ(zurSocketSend(client, big.data(), static_cast<uint32_t>(big.size()), &sent), ZUR_OK);
    EXPECT_EQ(sent, 8192u);
    EXPECT_EQ(receive(server, sent).size(), sent);
}

TEST_F(Sockets, SecondListenAndAcceptOnNonListenerFail)
{
    ASSERT_NO_FATAL_FAILURE(connectPair(L"127.0.0.1", ZUR_SOCKET_CONNECTING));
    ZurSocket* second = reinterpret_cast<ZurSocket*>(1);
    EXPECT_EQ(zurSocketListen(&second), ZUR_E_CREATE);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(zurSocketAccept(server), ZUR_E_IO);
    EXPECT_EQ(zurSocketAccept(listener), ZUR_E_BUSY);
}

TEST_F(Sockets, EmptyHostIsABadArgument)
{
    EXPECT_EQ(zurSocketConnect(L""), ZUR_E_ARGUMENT);
}

TEST_F(Sockets, RefusedConnectFails)
{
    // Nothing listens on the port.
    ASSERT_EQ(zurSocketConnect(L"127.0.0.1"), ZUR_OK);
    client = zurSocketCurrent;
    EXPECT_EQ(qvtest::PollUntilDone(zurSocketConnectPoll), ZUR_E_IO);
    EXPECT_EQ(client->state, ZUR_SOCKET_FAILED);
}

TEST_F(Sockets, CloseForgetsTheCurrentSocket)
{
    ASSERT_EQ(zurSocketConnect(L"127.0.0.1"), ZUR_OK);
    ASSERT_NE(zurSocketCurrent, nullptr);
    zurSocketClose(zurSocketCurrent);
    EXPECT_EQ(zurSocketCurrent, nullptr);
    EXPECT_EQ(zurSocketConnectPoll(), ZUR_E_IO);
}

TEST_F(Sockets, ExitJoinsTheLookUpThreads)
{
    ZurResolveRequest* request = zurResolverRequest("localhost");
    ASSERT_NE(request, nullptr);
    uint32_t address = 0;
    ASSERT_EQ(qvtest::PollUntilDone([&] {
        ZurResult r = zurResolverPoll(request, &address);
        return r == ZUR_E_NOT_READY ? ZUR_E_BUSY : r;
    }), ZUR_OK);
    EXPECT_EQ(address, 0x0100007Fu);  // 127.0.0.1 in network order
    // An idle request is reused rather than starting another thread.
    EXPECT_EQ(zurResolverRequest("127.0.0.1"), request);
    EXPECT_EQ(zurResolverLiveThreads(), 1u);
    zurSocketExit();
    EXPECT_EQ(zurResolverLiveThreads(), 0u);
}

// Another port through the environment; anything but a plain port number
// leaves the game's own.
TEST(SocketPort, EnvironmentMayNameAnotherPort)
{
    struct Case {
        const wchar_t* value;  // null: not set
        uint16_t port;
    };
    const Case cases[] = {
        {nullptr, 14141}, {L"20000", 20000}, {L"1", 1},      {L"65535", 65535}, {L"0", 14141},
        {L"65536", 14141}, {L"123456", 14141}, {L"12a", 14141}, {L"", 14141},  {L" 80", 14141},
        {L"-5", 14141},   {L"+80", 14141},  {L"0x50", 14141}, {L"00080", 80},
        // Leading zeros count for nothing, however many.
        {L"000080", 80}, {L"0000000000065535", 65535}, {L"00000", 14141}, {L"000065536", 14141},
        {L"99999999999999999999", 14141},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : L"(not set)");
        SetEnvironmentVariableW(ZUR_SOCKET_PORT_VARIABLE, c.value);
        EXPECT_EQ(zurSocketPort(), c.port);
    }
    SetEnvironmentVariableW(ZUR_SOCKET_PORT_VARIABLE, nullptr);
}

// A pair meets on the port of the test's own, and the port is the one
// listened on.
TEST(SocketPort, PairMeetsOnThePortOfTheEnvironment)
{
    qvtest::startPlatform();
    zurSocketInit();
    {
        qvtest::OwnNetPort own;
        ASSERT_NE(own.number(), 0);
        ASSERT_NE(own.number(), ZUR_SOCKET_PORT);
        EXPECT_EQ(zurSocketPort(), own.number());
        ZurSocket* listener = nullptr;
        ASSERT_EQ(zurSocketListen(&listener), ZUR_OK);
        EXPECT_EQ(ntohs(listener->port), own.number());
        ASSERT_EQ(zurSocketConnect(L"127.0.0.1"), ZUR_OK);
        ZurSocket* client = zurSocketCurrent;
        EXPECT_EQ(qvtest::PollUntilDone(zurSocketConnectPoll), ZUR_OK);
        EXPECT_EQ(qvtest::PollUntilDone([listener] { return zurSocketAccept(listener); }), ZUR_OK);
        ZurSocket* server = zurSocketCurrent;
        zurSocketClose(client);
        zurSocketClose(server);
        zurSocketClose(listener);
    }
    EXPECT_EQ(zurSocketPort(), ZUR_SOCKET_PORT) << "the variable is put back";
    zurSocketExit();
}

}  // namespace
