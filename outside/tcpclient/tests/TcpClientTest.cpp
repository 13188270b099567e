// The TCP client component, created by ProgID from its registered library, on loopback
// connections to the simulated phone: method 24 and exchanges, the peer leaving (state 2),
// method 25 with a new connection, the socket's ownership (a failed method 24 leaves it open,
// Stop closes an owned one exactly once), and a phone connected through it.
#include "packet/ComponentLibrary.h"
#include "packet/PhoneProtocol.h"
#include "phonesim/ComponentTestSupport.h"
#include "phonesim/SimulatedPhone.h"

#include "com/Activation.h"
#include "com/OwnedBstr.h"
#include "com/Ref.h"
#include "contract/PhoneInterfaces.h"
#include "contract/PortInterfaces.h"
#include "win32/Errors.h"

#include "testing/TempFolder.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <utility>

namespace TcpClientTest_test {

using namespace Zelk::Outside;
using namespace std::chrono_literals;

constexpr ULONG generous = 20000;

using ZelkTest::query;

// What a descriptor refers to; a closed one gives {0, 0}. Other threads of the process may be
// given a closed descriptor's number at once, so a test of "closed" compares these, not the number.
std::pair<dev_t, ino_t> fileOf(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return {0, 0};
    }
    return {st.st_dev, st.st_ino};
}

class TcpClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(registerLibraryFile(ZELK_TCPCLIENT_LIBRARY, true), S_OK);
        listener = listenLoopback(listenPort);

        client = ZelkTest::createComponent(u"Brevanta.TovikTCPClient.1");
        ASSERT_TRUE(client);
        ASSERT_EQ(client->Start(), S_OK);
        tcp = query<ITcpClientPort>(client.get());
        ASSERT_TRUE(tcp);
    }
    void TearDown() override
    {
        if (client) {
            client->Stop();
        }
        phone.hangUp();
        ::close(listener);
    }

    // The simulated phone connects; the accepted end, as the server's accept thread has it.
    int phoneConnects()
    {
        phone.serve(connectLoopback(listenPort));
        return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    }

    HRESULT exchange(ULONG timeout = generous)
    {
        BYTE request = PhoneProtocol::commandIdentify;
        BYTE response[32];
        ULONG length = sizeof response;
        return query<IPacketTransport>(client.get())->SendPacket(1, &request, 1, 0, timeout, &length, response);
    }

    LONG state()
    {
        LONG value = -1;
        EXPECT_EQ(tcp->get_State(&value), S_OK);
        return value;
    }

    ZelkTest::StateRoot root;
    int listener = -1;
    uint16_t listenPort = 0;
    SimulatedPhone phone{SimulatedPhone::Identity{0x0BADCAFE, 12, modeDiagnostic}};
    Com::Ref<ITovikComponent> client;
    Com::Ref<ITcpClientPort> tcp;
};

TEST_F(TcpClient, ExchangesLosesItsPeerAndTakesANewConnection)
{
    EXPECT_EQ(state(), 0);
    EXPECT_EQ(tcp->AttachReconnectedSocket(0), E_UNEXPECTED) << "no connection given yet";
    const int accepted = phoneConnects();
    ASSERT_GE(accepted, 0);
    Com::OwnedBstr name(SysAllocString(u"COM30001"));
    ASSERT_EQ(tcp->AttachSocket(static_cast<SOCKET>(accepted), name.get()), S_OK);
    EXPECT_EQ(state(), 1);
    EXPECT_EQ(exchange(), S_OK);
    Com::OwnedBstr portName;
    EXPECT_EQ(query<ITovikPort>(client.get())->get_PortName(&portName), S_OK);
    EXPECT_EQ(std::u16string(portName.get()), u"COM30001");

    // The peer leaves during an exchange: it fails at once, and the state is 2.
    phone.setSilent(true);
    auto waiting = std::async(std::launch::async, [&] { return exchange(); });
    ASSERT_TRUE(phone.waitForRequests(2, 20s));
    phone.hangUp();
    EXPECT_EQ(waiting.get(), HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_EQ(state(), 2);

    // A new connection of the same peer.
    phone.setSilent(false);
    const int again = phoneConnects();
    ASSERT_EQ(tcp->AttachReconnectedSocket(static_cast<SOCKET>(again)), S_OK);
    EXPECT_EQ(state(), 1);
    EXPECT_EQ(exchange(), S_OK);
    EXPECT_EQ(query<IPortPresence>(client.get())->DeviceSeenAgain(), S_OK);
}

// A peer that closes its end sees the component close its own at once, rather than stay
// half-open (CLOSE_WAIT) until the port goes; the component waits for a new connection.
TEST_F(TcpClient, APeerThatClosesItsEndSeesOursClose)
{
    const int peer = connectLoopback(listenPort);
    const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(accepted, 0);
    ASSERT_EQ(tcp->AttachSocket(static_cast<SOCKET>(accepted), nullptr), S_OK);
    EXPECT_EQ(state(), 1);
    ASSERT_EQ(::shutdown(peer, SHUT_WR), 0);
    pollfd ended{peer, POLLIN, 0};
    ASSERT_EQ(::poll(&ended, 1, int(generous)), 1) << "our end stayed open";
    char byte = 0;
    EXPECT_EQ(::recv(peer, &byte, 1, 0), 0);
    EXPECT_EQ(state(), 2);
    EXPECT_EQ(exchange(100), HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED));
    ::close(peer);
}

TEST_F(TcpClient, AFailedAttachLeavesTheSocketToTheCaller)
{
    // Not a connected stream socket: the listener itself, a pipe, none.
    int pipeEnds[2];
    ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
    for (int fd : {listener, pipeEnds[0]}) {
        const auto file = fileOf(fd);
        EXPECT_EQ(tcp->AttachSocket(static_cast<SOCKET>(fd), nullptr), E_INVALIDARG) << fd;
        EXPECT_EQ(fileOf(fd), file) << fd;
    }
    EXPECT_EQ(tcp->AttachSocket(~SOCKET{0}, nullptr), E_INVALIDARG);
    EXPECT_EQ(state(), 0);

    const int accepted = phoneConnects();
    ASSERT_EQ(tcp->AttachSocket(static_cast<SOCKET>(accepted), nullptr), S_OK);
    // A second method 24 is refused and leaves that socket alone as well.
    const int second = phoneConnects();
    const auto secondFile = fileOf(second);
    EXPECT_EQ(tcp->AttachSocket(static_cast<SOCKET>(second), nullptr), E_UNEXPECTED);
    EXPECT_EQ(fileOf(second), secondFile);
    ::close(second);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
}

TEST_F(TcpClient, StopClosesTheOwnedSocketOnce)
{
    const int accepted = phoneConnects();
    const auto acceptedFile = fileOf(accepted);
    ASSERT_NE(acceptedFile.second, 0U);
    ASSERT_EQ(tcp->AttachSocket(static_cast<SOCKET>(accepted), nullptr), S_OK);
    EXPECT_EQ(client->Stop(), S_OK);
    EXPECT_NE(fileOf(accepted), acceptedFile);
    EXPECT_EQ(state(), 2);
    EXPECT_EQ(exchange(100), HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED));
    // A descriptor opened now (likely under the same number) survives a second Stop and the end.
    const int later = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(later, 0);
    const auto laterFile = fileOf(later);
    EXPECT_EQ(client->Stop(), S_OK);
    client = nullptr;
    tcp = nullptr;
    EXPECT_EQ(fileOf(later), laterFile);
    ::close(later);
}

TEST_F(TcpClient, APhoneThroughTheTcpClientBecomesReady)
{
    ASSERT_EQ(registerLibraryFile(ZELK_PHONE_LIBRARY, true), S_OK);
    const auto sink = ZelkTest::makeObject<ZelkTest::RecordingCookieSink>();
    Com::Ref<IConnectionPoint> point;
    ASSERT_EQ(query<IConnectionPointContainer>(client.get())->FindConnectionPoint(IID_IPortConfigCookieEvent, &point),
              S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(sink->GetUnknown(), &cookie), S_OK);
    ASSERT_EQ(tcp->AttachSocket(static_cast<SOCKET>(phoneConnects()), nullptr), S_OK);
    ASSERT_EQ(query<IPortIdentity>(client.get())->SetPortId(30), S_OK);

    const auto phoneComponent = ZelkTest::createComponent(u"Brevanta.TovikPhone.1");
    const auto tovikPhone = query<ITovikPhone>(phoneComponent.get());
    ASSERT_EQ(tovikPhone->ConnectToPort(client.get()), S_OK);
    ASSERT_TRUE(sink->calls.waitFor({phoneStatusReady, modeDiagnostic, 30}));
    ULONG esn = 0;
    EXPECT_EQ(tovikPhone->get_Esn(&esn), S_OK);
    EXPECT_EQ(esn, 0x0BADCAFEu);
    EXPECT_EQ(phoneComponent->Stop(), S_OK);
    EXPECT_EQ(point->Unadvise(cookie), S_OK);
}

} // namespace TcpClientTest_test
