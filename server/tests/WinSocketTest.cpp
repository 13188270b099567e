// The socket layer on loopback: starts, binds, accepts and their abort, the peer's endpoint,
// the graceful close, the exception's fields and the owning copies of resolution results.
#include "TcpServer/WinSocket.h"
#include "TcpServer/AddrInfoList.h"

#include "phonesim/SimulatedPhone.h"
#include "win32/Errors.h"
#include "win32/SocketErrors.h"
#include "win32/sync/Event.h"
#include "win32/sync/Handle.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace WinSocketTest_test {

constexpr uint32_t loopback = 0x7F000001;

class WinSocketTest : public ::testing::Test {
protected:
    // Every local address means loopback here.
    WinSocketTest() { CWinSocket::setAnyAddressForTest(loopback); }

    // A connected pair over loopback: the first is the accepted end.
    static std::pair<int, int> connectedPair()
    {
        // One thread is enough: the system completes the connection in the listener's queue, so
        // the connect returns before the accept is called. Closing the listener leaves the
        // accepted connection alive. The caller owns both descriptors.
        uint16_t port = 0;
        const int listener = Zelk::Outside::listenLoopback(port);
        const int client = Zelk::Outside::connectLoopback(port);
        const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ::close(listener);
        EXPECT_GE(accepted, 0);
        return {accepted, client};
    }

    // Whether the descriptor is open in this process.
    static bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

    // Waits (at most 20 s) until the descriptor has something for `events`.
    static bool waitFor(int fd, short events)
    {
        // poll also reports errors and hang-ups that were not asked for, so a reset connection
        // ends the wait too. A timeout gives 0 and a failure -1, and both answer false.
        pollfd watched{fd, events, 0};
        return ::poll(&watched, 1, 20000) == 1;
    }

    // A record of an IPv4 address (the caller keeps the address alive).
    static addrinfo ipv4Record(sockaddr_in& address, const char* dotted, uint16_t port = 0)
    {
        // The record points at the caller's address instead of holding a copy. Its ai_next stays
        // null, so a test that wants a chain links the records itself.
        address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        ::inet_pton(AF_INET, dotted, &address.sin_addr);
        addrinfo record{};
        record.ai_family = AF_INET;
        record.ai_socktype = SOCK_STREAM;
        record.ai_protocol = IPPROTO_TCP;
        record.ai_addrlen = sizeof address;
        record.ai_addr = reinterpret_cast<sockaddr*>(&address);
        return record;
    }
};

TEST_F(WinSocketTest, StartWithPortZeroWritesBackTheChosenPortAndListens)
{
    CDiagTCPServer server;
    std::string host;
    std::string address;
    uint16_t port = 0;
    ASSERT_EQ(server.start(host, address, port, true), 0);
    EXPECT_NE(port, 0);
    // The buffer is zeroed and its last byte is kept from gethostname, so the name is terminated
    // even if it is cut.
    char name[512] = {};
    ::gethostname(name, sizeof name - 1);
    EXPECT_EQ(host, name);
    EXPECT_FALSE(address.empty()); // "0.0.0.0" when the name gives nothing usable
    const int client = Zelk::Outside::connectLoopback(port);
    // The client has connected already, so this accept finds a connection waiting.
    std::unique_ptr<CClientConnection> connection = server.accept();
    ASSERT_FALSE(connection->isInvalid());
    EXPECT_EQ(connection->getPeerAddressText(), "127.0.0.1");
    ::close(client);
    server.closeConnection(std::move(connection));
}

TEST_F(WinSocketTest, StartOnAddress)
{
    CDiagTCPServer server;
    std::string host;
    std::string address;
    uint16_t port = 0;
    ASSERT_EQ(server.startOnAddress("127.0.0.1", "", host, address, port, true), 0);
    EXPECT_NE(port, 0);
    // The host given comes back as it is, not the machine's name as with start.
    EXPECT_EQ(host, "127.0.0.1");
    EXPECT_EQ(address, "127.0.0.1");

    // An address of no interface here (a documentation address, which sends nothing).
    CDiagTCPServer notLocal;
    uint16_t otherPort = 0;
    EXPECT_EQ(notLocal.startOnAddress("192.0.2.1", "", host, address, otherPort, true), WSAEADDRNOTAVAIL);
    // Pins the Winsock number, which callers see in place of the system's errno value.
    EXPECT_EQ(WSAEADDRNOTAVAIL, 10049);
    // A port that is taken.
    CDiagTCPServer taken;
    // The first server is still listening on this port, which is what makes it taken.
    EXPECT_EQ(taken.startOnAddress("127.0.0.1", std::to_string(port), host, address, otherPort, true), WSAEADDRINUSE);
}

TEST_F(WinSocketTest, BindToAddressesTakesTheFirstRecordThatBinds)
{
    sockaddr_in first{};
    sockaddr_in second{};
    // The first record is an address that this machine doesn't have, so the bind has to move on to
    // the second.
    addrinfo records[2] = {ipv4Record(first, "192.0.2.1"), ipv4Record(second, "127.0.0.1")};
    records[0].ai_next = &records[1];
    const IpAddressInfoList list(&records[0]);
    CWinSocket socket;
    socket.create(AF_INET, SOCK_STREAM, IPPROTO_TCP, false);
    uint16_t port = 0;
    std::string address;
    socket.bindToAddresses(list, port, address);
    EXPECT_EQ(address, "127.0.0.1");
    EXPECT_NE(port, 0);

    // None binds: the last error.
    records[0].ai_next = nullptr;
    // A new list, now built from the foreign record alone.
    const IpAddressInfoList none(&records[0]);
    CWinSocket other;
    other.create(AF_INET, SOCK_STREAM, IPPROTO_TCP, false);
    try {
        // The port still holds the number chosen by the first bind; it is the address that makes
        // this one fail.
        other.bindToAddresses(none, port, address);
        ADD_FAILURE() << "bound to a foreign address";
    } catch (const CWinSockExcp& e) {
        EXPECT_EQ(e.kind, 1);
        EXPECT_EQ(e.error, WSAEADDRNOTAVAIL);
        EXPECT_EQ(e.file, "WinSocket.cpp");
    }
}

TEST_F(WinSocketTest, AnAbortBeforeTheAcceptAbandonsItAndEveryLaterOne)
{
    CDiagTCPServer server;
    std::string host;
    std::string address;
    uint16_t port = 0;
    ASSERT_EQ(server.startOnAddress("127.0.0.1", "", host, address, port, false), 0);
    // A connection waits, yet the abort wins.
    const int client = Zelk::Outside::connectLoopback(port);
    EXPECT_TRUE(server.abort());
    // Repeated because the abort has to stay in force: if the first accept used it up, the second
    // would return the waiting client.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(server.accept()->isInvalid()) << i;
    }
    ::close(client);
}

TEST_F(WinSocketTest, AnAbortEndsAWaitingAccept)
{
    CDiagTCPServer server;
    std::string host;
    std::string address;
    uint16_t port = 0;
    ASSERT_EQ(server.startOnAddress("127.0.0.1", "0", host, address, port, false), 0);
    // The abort may come before the accept begins or while it waits. Both orders must give an
    // invalid connection, so no delay is needed to arrange one of them.
    std::thread aborter([&] { server.abort(); });
    EXPECT_TRUE(server.accept()->isInvalid());
    // The thread uses the server by reference, so it has to end before the server is destroyed.
    aborter.join();
}

TEST_F(WinSocketTest, PeerEndpoint)
{
    auto [accepted, client] = connectedPair();
    sockaddr_in local{};
    socklen_t size = sizeof local;
    ::getsockname(client, reinterpret_cast<sockaddr*>(&local), &size);
    const CClientSocketConnection connection(static_cast<SOCKET>(accepted));
    EXPECT_EQ(connection.getPeerEndpoint().GetAddress(), loopback);
    // The client's local port is the peer port seen from the accepted end. The socket call gives
    // it in network order and GetPort in host order, hence the conversion.
    EXPECT_EQ(connection.getPeerEndpoint().GetPort(), ntohs(local.sin_port));

    // The peer resets the connection: its endpoint can no longer be read.
    const linger abortive{1, 0};
    ::setsockopt(client, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    ::close(client);
    // The reset takes effect on this end only when it arrives; reading the endpoint earlier could
    // still succeed.
    ASSERT_TRUE(waitFor(accepted, POLLIN));
    // A failed lookup is told by an endpoint of zeros and an empty text, not by an exception.
    const CClientEndpointInfo gone = connection.getPeerEndpoint();
    EXPECT_EQ(gone.GetAddress(), 0u);
    EXPECT_EQ(gone.GetPort(), 0);
    EXPECT_EQ(connection.getPeerAddressText(), "");
    ::close(accepted);
}

TEST_F(WinSocketTest, GracefulCloseWithAPeerThatCloses)
{
    auto [accepted, client] = connectedPair();
    // The descriptor is copied under its own name because C++17 does not let a lambda capture a
    // structured binding directly.
    std::thread peer([client = client] {
        char byte = 0;
        // The loop ends when recv answers 0, that is, once the socket has shut down its sending
        // side. A close that waited for the peer without doing so would leave both ends waiting
        // until the 20 second limit.
        while (::recv(client, &byte, 1, 0) > 0) {
        }
        ::close(client); // after our end of stream
    });
    CWinSocket socket(static_cast<SOCKET>(accepted));
    EXPECT_NO_THROW(socket.close(20000));
    EXPECT_EQ(socket.getSocket(), INVALID_SOCKET);
    peer.join();
    EXPECT_FALSE(isOpen(accepted));
}

TEST_F(WinSocketTest, GracefulCloseGivesUpOnAPeerThatNeverCloses)
{
    auto [accepted, client] = connectedPair();
    CWinSocket socket(static_cast<SOCKET>(accepted));
    try {
        // The client stays open and silent, so the wait for its end of stream uses up the 50 ms
        // and the close throws.
        socket.close(50);
        ADD_FAILURE() << "the close waited for nothing";
    } catch (const CWinSockExcp& e) {
        EXPECT_EQ(e.kind, 1);
        EXPECT_EQ(e.error, WSAETIMEDOUT);
        EXPECT_EQ(e.error, 10060);
    }
    // The descriptor is given up even though the close threw, so a caller that catches the
    // exception has nothing left to release.
    EXPECT_EQ(socket.getSocket(), INVALID_SOCKET);
    EXPECT_FALSE(isOpen(accepted));
    // The peer saw the end of our sending side.
    char byte = 0;
    ASSERT_TRUE(waitFor(client, POLLIN));
    // Reads 0 for an orderly end of stream, or -1 if the connection was reset; either shows that
    // the sending side is finished.
    EXPECT_LE(::recv(client, &byte, 1, 0), 0);
    ::close(client);
}

// Neither has a peer to wait for: a minute's limit would hold the test up.
TEST_F(WinSocketTest, CloseOfAListenerOrASocketThatNeverConnectedIsImmediateAndSilent)
{
    for (const bool listening : {false, true}) {
        SCOPED_TRACE(listening);
        CWinSocket socket;
        socket.create(AF_INET, SOCK_STREAM, IPPROTO_TCP, false);
        if (listening) {
            uint16_t port = 0;
            std::string address;
            socket.prepareListener();
            socket.bindToAnyAddress(port, address);
            socket.listen(SOMAXCONN);
        }
        // Kept apart because the socket forgets its descriptor when it closes.
        const int fd = static_cast<int>(socket.getSocket());
        ASSERT_TRUE(isOpen(fd));
        // Close-on-exec keeps the descriptor out of programs that this process starts.
        EXPECT_TRUE((::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0);
        EXPECT_NO_THROW(socket.close(60000));
        EXPECT_FALSE(isOpen(fd));
        // A second close is allowed and does nothing.
        EXPECT_NO_THROW(socket.close(60000)); // nothing left to close
    }
}

TEST_F(WinSocketTest, ReceiveAndSendAnswerZeroWhenAborted)
{
    auto [accepted, client] = connectedPair();
    CWinSocket socket(static_cast<SOCKET>(accepted));
    CWSASingleEvent abort;
    char buffer[8] = {};
    // Two bytes for a buffer of eight: the receive below answers with what has arrived and doesn't
    // wait to fill the buffer.
    ASSERT_EQ(::send(client, "ab", 2, MSG_NOSIGNAL), 2);
    EXPECT_EQ(socket.receive(abort.handle(), buffer, sizeof buffer), 2);
    EXPECT_EQ(std::string(buffer, 2), "ab");
    EXPECT_EQ(socket.send(abort.handle(), "xyz", 3), 3);

    // The event stays set for both calls that follow. The send would have room for its byte at
    // once, so its 0 shows that the abort goes before a socket that is ready.
    abort.set();
    EXPECT_EQ(socket.receive(abort.handle(), buffer, sizeof buffer), 0);
    EXPECT_EQ(socket.send(abort.handle(), "q", 1), 0);
    ::close(client);
}

TEST_F(WinSocketTest, OverlappedOperationsCompleteAtOnce)
{
    auto [accepted, client] = connectedPair();
    CWinSocket socket(static_cast<SOCKET>(accepted));
    CWSASingleEvent done;
    char text[] = "hello";
    WSABUF out{5, text};
    WSAOVERLAPPED record{};
    record.hEvent = done.handle();
    DWORD sent = 0;
    // An answer of 0 means finished, not pending: the event is already set when the call returns,
    // as the wait of 0 ms below confirms.
    EXPECT_EQ(socket.sendOverlapped(&out, 1, &sent, 0, &record), 0);
    EXPECT_EQ(done.wait(0), WAIT_OBJECT_0);
    DWORD transferred = 0;
    EXPECT_TRUE(socket.getOverlappedResult(&record, &transferred, FALSE));
    EXPECT_EQ(transferred, 5u);
    char got[5] = {};
    // MSG_WAITALL gathers all five bytes even if the stream delivers them in pieces.
    ASSERT_EQ(::recv(client, got, sizeof got, MSG_WAITALL), 5);
    EXPECT_EQ(std::string(got, 5), "hello");

    ::close(client);
    // Waits for the client's end of stream to arrive, so that the receive below has its result at
    // once.
    ASSERT_TRUE(waitFor(accepted, POLLIN));
    // Clears the signal left by the send, so the last check can be met by the receive alone.
    done.reset();
    char in[4] = {};
    WSABUF inBuffer{4, in};
    // Starts at 9 so that the 0 expected below has to be written by the call.
    DWORD received = 9;
    DWORD flags = 0;
    EXPECT_EQ(socket.receiveOverlapped(&inBuffer, 1, &received, &flags, &record), 0);
    EXPECT_EQ(received, 0u); // the end of the stream
    EXPECT_EQ(done.wait(0), WAIT_OBJECT_0);
}

TEST_F(WinSocketTest, Linger)
{
    CWinSocket socket;
    socket.create(AF_INET, SOCK_STREAM, IPPROTO_TCP, false);
    EXPECT_EQ(socket.setLinger(1, 7), 0);
    // Both start at 0, unlike the values set, so the read has to fill them in.
    uint16_t on = 0;
    uint16_t seconds = 0;
    EXPECT_EQ(socket.getLinger(on, seconds), 0);
    EXPECT_EQ(on, 1);
    EXPECT_EQ(seconds, 7);
}

TEST(WinSockExcp, FileFieldKeepsNameAndExtension)
{
    // Both kinds of separator count, and the last one of either kind decides:
    // "mixed/folders\Both.cpp" gives "Both.cpp". A path with no separator is kept whole.
    const struct {
        const char* path;
        const char* file;
    } cases[] = {
        {"C:\\build\\server\\WinSocket.cpp", "WinSocket.cpp"},
        {"/home/dev/zelk/server/TcpServer/AddrInfoList.cpp", "AddrInfoList.cpp"},
        {"mixed/folders\\Both.cpp", "Both.cpp"},
        {"Plain.cpp", "Plain.cpp"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const CWinSockExcp e(1, 10054, 42, c.path);
        EXPECT_EQ(e.file, c.file);
        EXPECT_EQ(e.kind, 1);
        EXPECT_EQ(e.error, 10054);
        EXPECT_EQ(e.line, 42);
        EXPECT_EQ(e.description, "");
    }
}

TEST(WinSockExcp, DescriptionOfTheTextAndOtherConstructor)
{
    const CWinSockExcp plain(2, 7, 10, "a/WinSocket.cpp");
    const CWinSockExcp described(3, 9, "inner", 11, "b\\AddrInfoList.cpp");
    // The new text goes in front of the old one with a space between them. Without an old text no
    // space is added: "outer", not "outer ".
    const struct {
        const CWinSockExcp& other;
        const char* description;
    } cases[] = {{plain, "outer"}, {described, "outer inner"}};
    for (const auto& c : cases) {
        // The rest is taken from the other exception, so the line and file still name the place of
        // the first throw.
        const CWinSockExcp e("outer", c.other);
        EXPECT_EQ(e.description, c.description);
        EXPECT_EQ(e.kind, c.other.kind);
        EXPECT_EQ(e.error, c.other.error);
        EXPECT_EQ(e.line, c.other.line);
        EXPECT_EQ(e.file, c.other.file);
    }
    EXPECT_EQ(CWinSockExcp().kind, 0);
}

TEST(WinSockExcp, ThrowsCarryTheirSourceFile)
{
    try {
        IpAddressInfoList list;
        // AI_NUMERICHOST rules out a name lookup, so the text fails at once and the test needs no
        // name server.
        list.resolve("not an address", nullptr, AF_INET, SOCK_STREAM, IPPROTO_TCP, AI_NUMERICHOST);
        ADD_FAILURE() << "resolved";
    } catch (const CWinSockExcp& e) {
        EXPECT_EQ(e.file, "AddrInfoList.cpp");
        EXPECT_EQ(e.kind, 1);
        EXPECT_EQ(e.error, WSAHOST_NOT_FOUND);
        // The error is left as the thread's last error too, for callers that ask there.
        EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);
    }
    try {
        CWinSocket none;
        // The socket was never created, so listen has no descriptor to work on and reports that as
        // an exception.
        none.listen(1);
        ADD_FAILURE() << "listened without a socket";
    } catch (const CWinSockExcp& e) {
        EXPECT_EQ(e.file, "WinSocket.cpp");
        EXPECT_EQ(e.kind, 1);
        EXPECT_EQ(e.error, WSAEBADF);
    }
}

// Adds nothing of its own: it gives the list tests their own suite name while they share
// ipv4Record.
class AddrInfoListTest : public WinSocketTest {};

TEST_F(AddrInfoListTest, ACopyChainsItsOwnRecords)
{
    sockaddr_in a{};
    sockaddr_in b{};
    sockaddr_in c{};
    addrinfo records[3] = {ipv4Record(a, "10.0.0.1", 1), ipv4Record(b, "10.0.0.2", 2), ipv4Record(c, "10.0.0.3", 3)};
    char name[] = "host.example";
    records[0].ai_canonname = name;
    records[0].ai_next = &records[1];
    records[1].ai_next = &records[2];

    // Held by pointer so that the original can be destroyed before the copies are read.
    std::unique_ptr<IpAddressInfoList> original = std::make_unique<IpAddressInfoList>(&records[0]);
    IpAddressInfoList copy(*original);
    IpAddressInfoList assigned;
    // Assignment to an existing list is tested apart from the copy constructor, as each has to
    // rebuild the chain.
    assigned = *original;
    original.reset(); // the copies must not point into it
    // A copy that was still chained to these records would now break off early, as their links are
    // null.
    std::memset(&records, 0, sizeof records);
    std::memset(name, 0, sizeof name);

    for (const IpAddressInfoList* list : {&copy, &assigned}) {
        std::vector<std::string> walked;
        for (const addrinfo* r = list->first(); r != nullptr; r = r->ai_next) {
            char text[INET_ADDRSTRLEN] = {};
            const sockaddr_in* address = reinterpret_cast<const sockaddr_in*>(r->ai_addr);
            ::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
            walked.push_back(std::string(text) + ":" + std::to_string(ntohs(address->sin_port)));
        }
        EXPECT_EQ(walked, (std::vector<std::string>{"10.0.0.1:1", "10.0.0.2:2", "10.0.0.3:3"}));
        ASSERT_NE(list->first()->ai_canonname, nullptr);
        EXPECT_STREQ(list->first()->ai_canonname, "host.example");
        // The name belongs to the first record, and copying must not spread it to the others.
        EXPECT_EQ(list->first()->ai_next->ai_canonname, nullptr);
    }
    // The two copies own separate records, so destroying one leaves the other intact.
    EXPECT_NE(copy.first(), assigned.first());
    EXPECT_EQ(IpAddressInfoList().first(), nullptr);
}

TEST_F(AddrInfoListTest, FirstUsableAddressText)
{
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_addr = in6addr_loopback;
    addrinfo v6Record{};
    v6Record.ai_family = AF_INET6;
    v6Record.ai_addrlen = sizeof v6;
    v6Record.ai_addr = reinterpret_cast<sockaddr*>(&v6);

    const struct {
        std::vector<const char*> addresses; // "v6" for the IPv6 record
        const char* text;
    } cases[] = {
        {{}, "0.0.0.0"},
        {{"127.0.0.1"}, "0.0.0.0"},
        {{"0.0.0.0", "127.0.0.1"}, "0.0.0.0"},
        {{"127.0.0.1", "127.0.1.1"}, "127.0.1.1"}, // the host entry of a Debian machine
        {{"v6", "10.1.2.3"}, "10.1.2.3"},
        {{"192.168.1.10", "10.1.2.3"}, "192.168.1.10"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Given its full size at the start, because the records point into it and growing it would
        // move the addresses.
        std::vector<sockaddr_in> addresses(c.addresses.size());
        std::vector<addrinfo> records;
        for (size_t i = 0; i < c.addresses.size(); ++i) {
            records.push_back(std::strcmp(c.addresses[i], "v6") == 0 ? v6Record
                                                                     : ipv4Record(addresses[i], c.addresses[i]));
        }
        IpAddressInfoList list;
        for (addrinfo& record : records) {
            list.append(&record); // each alone: the list chains them
        }
        // The size counts the unusable records too: they are skipped in the choice, not dropped
        // from the list.
        EXPECT_EQ(list.size(), records.size());
        EXPECT_EQ(list.firstUsableAddressText(), c.text);
    }
}

TEST_F(AddrInfoListTest, ResolveKeepsEveryRecordInOrder)
{
    IpAddressInfoList list;
    list.resolve("127.0.0.1", "4242", AF_INET, SOCK_STREAM, IPPROTO_TCP, AI_PASSIVE);
    // The socket type and protocol are fixed, so a numeric address yields one record and not one
    // for each type.
    ASSERT_EQ(list.size(), 1u);
    const addrinfo* record = list.first();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->ai_family, AF_INET);
    // The service text "4242" ends up as the port in network order, hence the conversion.
    EXPECT_EQ(ntohs(reinterpret_cast<const sockaddr_in*>(record->ai_addr)->sin_port), 4242);
}

} // namespace WinSocketTest_test
