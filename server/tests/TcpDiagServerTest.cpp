// The TCP diagnostic server of the port configuration, in process and on loopback: the
// listener's modes, texts and settings; connections
// that become ports (with the outside components, and with scripted ones where a test needs to
// see who owns a socket); switching off; outgoing connections; the port extension calls.
#include "PortLifecycleFixture.h"
#include "TcpScriptedComponents.h"

#include "TcpServer/AddrInfoList.h"
#include "TcpServer/WinSocket.h"
#include "Win32/Exception.h"
#include "Zelk/Client/Logger.h"
#include "Zelk/Settings/RegistrySettings.h"
#include "Zelk/Settings/Server.h"
#include "com/rpc/Connection.h"
#include "phonesim/SimulatedPhone.h"
#include "win32/Errors.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <tuple>

namespace TcpDiagServerTest_test {

using namespace ServerTest;

constexpr uint32_t loopback = 0x7F000001;

// A port configuration whose listener binds on loopback only, with the settings in the registry
// of the test's state root.
class TcpServerFixture : public PortLifecycleFixture {
protected:
    TcpServerFixture() { CWinSocket::setAnyAddressForTest(loopback); }
    ~TcpServerFixture() override
    {
        config->put_TcpIpServerEnabled(0);
        for (auto& phone : peers) {
            phone->hangUp();
        }
        tcpClientScript.reset();
        CScriptedTcpPhone::nextStartResult = S_OK;
    }

    using Parameters = std::tuple<bool, uint64_t, uint64_t>; // enabled, port, address
    Parameters saved()
    {
        bool enabled = false;
        uint64_t port = 9;
        uint64_t address = 9;
        uint64_t naming = 9;
        Zelk::Settings::Server::getTcpIpServerParameters(enabled, port, address, naming);
        return {enabled, port, address};
    }
    LONG mode()
    {
        LONG value = -1;
        EXPECT_EQ(config->get_TcpIpServerMode(&value), S_OK);
        return value;
    }
    LONG actualPort()
    {
        LONG value = -1;
        EXPECT_EQ(config->get_TcpIpServerActualPort(&value), S_OK);
        return value;
    }
    LONG enabled()
    {
        LONG value = -1;
        EXPECT_EQ(config->get_TcpIpServerEnabled(&value), S_OK);
        return value;
    }
    std::string text(HRESULT (CTovikPortConfig::*get)(BSTR*))
    {
        BSTR value = nullptr;
        EXPECT_EQ(((*config).*get)(&value), S_OK);
        const std::string narrow = platform::toAnsi(value != nullptr ? std::u16string(value) : std::u16string());
        SysFreeString(value);
        return narrow;
    }
    // The events of the listener and its ports (4, 6, 13) asked for since the last call.
    std::vector<RequestedEvent> tcpEvents()
    {
        std::vector<RequestedEvent> events = server->take();
        std::erase_if(events, [](const RequestedEvent& e) {
            return e.event != serverEventUpdatePortStatus && e.event != serverEventUpdateListPortConfigs &&
                   e.event != serverEventUpdateIpServer;
        });
        return events;
    }
    static uint16_t freePort()
    {
        uint16_t port = 0;
        const int probe = Zelk::Outside::listenLoopback(port);
        ::close(probe);
        return port;
    }
    SHORT idOf(const char16_t* name)
    {
        SHORT id = 0;
        return SUCCEEDED(config->GetPortIdByPortName(CComBSTR(name), &id)) ? id : 0;
    }
    std::string nameOf(SHORT id)
    {
        BSTR name = nullptr;
        if (FAILED(config->GetPortName(id, &name))) {
            return "";
        }
        const std::string narrow = platform::toAnsi(std::u16string(name));
        SysFreeString(name);
        return narrow;
    }
    // Waits (at most 20 s) for event 4 of a port id not seen before (ids are never given twice):
    // that id, or 0.
    SHORT newPortStarted()
    {
        SHORT found = 0;
        server->waitUntil([&](const std::vector<RequestedEvent>& seen) {
            for (const RequestedEvent& e : seen) {
                if (e.event == serverEventUpdatePortStatus && knownPorts.insert(e.portId).second) {
                    found = e.portId;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    // A connection to the listener from `from` (a loopback address) and `port` (0: any), its
    // descriptor the test's. A given port is taken again over its last connection's TIME_WAIT.
    int connectFrom(const char* from, uint16_t port = 0)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(port);
        ::inet_pton(AF_INET, from, &local.sin_addr);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0) << from;
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_addr.s_addr = htonl(loopback);
        remote.sin_port = htons(static_cast<uint16_t>(actualPort()));
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote), 0) << from;
        return fd;
    }
    // A simulated phone connected to the listener from `from`.
    Zelk::Outside::SimulatedPhone& phoneFrom(const char* from)
    {
        peers.push_back(std::make_unique<Zelk::Outside::SimulatedPhone>(
            Zelk::Outside::SimulatedPhone::Identity{0x0BADCAFE, 12, modeDiagnostic}));
        peers.back()->serve(connectFrom(from));
        return *peers.back();
    }
    // Whether the connection ended for this end (end of stream or reset), reading past what the
    // other end sent (a phone component asks), waiting at most 20 s.
    static bool connectionEnded(int fd)
    {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < limit) {
            pollfd watched{fd, POLLIN, 0};
            if (::poll(&watched, 1, 1000) != 1) {
                continue;
            }
            char bytes[256];
            if (::recv(fd, bytes, sizeof bytes, MSG_DONTWAIT) <= 0) {
                return true;
            }
        }
        return false;
    }
    // Whether the server serves the connection: the phone of its port asks who is there. A
    // connection that it refuses ends without a byte. Waits at most 20 s.
    static bool served(int fd)
    {
        pollfd watched{fd, POLLIN, 0};
        char byte = 0;
        return ::poll(&watched, 1, 20000) == 1 && ::recv(fd, &byte, 1, MSG_PEEK) == 1;
    }
    // The peer's end goes with a reset: no FIN reaches our end, and no TIME_WAIT stays.
    static void resetAndClose(int fd)
    {
        const linger abort{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        ::close(fd);
    }
    static bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }
    // The scripted TCP client and phone serve the ProgIDs.
    void useScriptedComponents()
    {
        tcpClientScript.reset();
        EXPECT_EQ(Zelk::Outside::registerLibraryFile(ZELK_TCPCLIENT_LIBRARY, false), S_OK);
        EXPECT_EQ(Zelk::Outside::registerLibraryFile(ZELK_PHONE_LIBRARY, false), S_OK);
        scriptedClient = ServedInMemory::of<CScriptedTcpClient>(CLSID_ScriptedTcpClient, u"Brevanta.TovikTCPClient.1");
        scriptedPhone = ServedInMemory::of<CScriptedTcpPhone>(CLSID_ScriptedTcpPhone, u"Brevanta.TovikPhone.1");
    }
    void listen()
    {
        ASSERT_EQ(config->StartTcpIpServerOnAddress(CComBSTR(u"127.0.0.1"), CComBSTR(u"")), S_OK);
        forgetEvents();
    }

    Zelk::Settings::RegistrySettings registrySettings;
    Zelk::Settings::ScopedImplementation useRegistrySettings{registrySettings};
    std::vector<std::unique_ptr<Zelk::Outside::SimulatedPhone>> peers;
    std::unique_ptr<ServedInMemory> scriptedClient;
    std::unique_ptr<ServedInMemory> scriptedPhone;
    std::set<SHORT> knownPorts;
};

class Listener : public TcpServerFixture {};

TEST_F(Listener, StartsInEveryModeWithItsTextsAndSettings)
{
    char host[512] = {};
    ::gethostname(host, sizeof host - 1);
    std::string hostAddress = "0.0.0.0"; // what the machine's name gives, as the server reads it
    try {
        IpAddressInfoList list;
        list.resolve(host, "0", AF_INET, SOCK_STREAM, IPPROTO_TCP, AI_PASSIVE);
        hostAddress = list.firstUsableAddressText();
    } catch (const CWinSockExcp&) {
    }
    const uint16_t free = freePort();
    const struct {
        const char* what;
        std::function<HRESULT()> start;
        LONG mode;
        std::string name;
        std::string address;
        uint16_t port; // 0: any that the system chose
        Parameters settings;
    } cases[] = {
        {"every address, port 0",
         [&] {
             config->put_TcpIpServerPort(0);
             return config->put_TcpIpServerEnabled(1);
         },
         1,
         host,
         hostAddress,
         0,
         {true, 0, 0}},
        {"every address, a requested port",
         [&] {
             config->put_TcpIpServerPort(free);
             return config->put_TcpIpServerEnabled(1);
         },
         2,
         host,
         hostAddress,
         free,
         {true, free, 0}},
        {"loopback, port chosen",
         [&] { return config->StartTcpIpServerOnAddress(CComBSTR(u"127.0.0.1"), CComBSTR(u"")); },
         3,
         "127.0.0.1",
         "127.0.0.1",
         0,
         {true, 0, loopback}},
        {"loopback, port given",
         [&] {
             return config->StartTcpIpServerOnAddress(CComBSTR(u"127.0.0.1"),
                                                      CComBSTR(platform::fromAnsi(std::to_string(free))));
         },
         4,
         "127.0.0.1",
         "127.0.0.1",
         free,
         {true, free, loopback}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        forgetEvents();
        ASSERT_EQ(c.start(), S_OK);
        EXPECT_EQ(enabled(), 1);
        EXPECT_EQ(mode(), c.mode);
        EXPECT_EQ(text(&CTovikPortConfig::get_TcpIpServerName), c.name);
        EXPECT_EQ(text(&CTovikPortConfig::get_TcpIpServerAddress), c.address);
        const LONG port = actualPort();
        if (c.port != 0) {
            EXPECT_EQ(port, c.port);
        } else {
            EXPECT_GT(port, 0);
        }
        EXPECT_EQ(saved(), c.settings);
        EXPECT_EQ(tcpEvents(), (std::vector<RequestedEvent>{{serverEventUpdateIpServer, 0, 0}}));
        // It listens: a connection becomes COM30001 (every row, as the names start again).
        const int probe = Zelk::Outside::connectLoopback(static_cast<uint16_t>(port));
        const SHORT probed = newPortStarted();
        ASSERT_NE(probed, 0);
        EXPECT_EQ(nameOf(probed), "COM30001");
        forgetEvents();

        // On again, or on another address, while running: nothing.
        EXPECT_EQ(config->put_TcpIpServerEnabled(1), S_OK);
        EXPECT_EQ(config->StartTcpIpServerOnAddress(CComBSTR(u"192.0.2.1"), CComBSTR(u"")), S_OK);
        EXPECT_EQ(mode(), c.mode);
        EXPECT_TRUE(tcpEvents().empty());

        // Off, and off again.
        EXPECT_EQ(config->put_TcpIpServerEnabled(0), S_OK);
        EXPECT_EQ(enabled(), 0);
        EXPECT_EQ(mode(), 0);
        EXPECT_EQ(saved(), Parameters(false, 0, 0));
        EXPECT_EQ(tcpEvents(), (std::vector<RequestedEvent>{{serverEventUpdatePortStatus, probed, 0},
                                                            {serverEventUpdateListPortConfigs, probed, 0},
                                                            {serverEventUpdateIpServer, 0, 0}}));
        EXPECT_TRUE(connectionEnded(probe));
        ::close(probe);
        EXPECT_EQ(config->put_TcpIpServerEnabled(0), S_OK);
        EXPECT_TRUE(tcpEvents().empty());
    }
}

TEST_F(Listener, AStartThatFailsAnswersEFailWithModeZero)
{
    uint16_t taken = 0;
    const int holder = Zelk::Outside::listenLoopback(taken);
    const struct {
        const char* what;
        std::function<HRESULT()> start;
    } cases[] = {
        {"an address of no interface here",
         [&] { return config->StartTcpIpServerOnAddress(CComBSTR(u"192.0.2.1"), CComBSTR(u"")); }},
        {"a port in use on every address",
         [&] {
             config->put_TcpIpServerPort(taken);
             return config->put_TcpIpServerEnabled(1);
         }},
        {"a port in use on the address",
         [&] {
             return config->StartTcpIpServerOnAddress(CComBSTR(u"127.0.0.1"),
                                                      CComBSTR(platform::fromAnsi(std::to_string(taken))));
         }},
        {"an address that is not one", [&] { return config->StartTcpIpServerOnAddress(nullptr, nullptr); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Zelk::Settings::Server::setTcpIpServerParameters(true, 1, 1, 0);
        forgetEvents();
        EXPECT_EQ(c.start(), E_FAIL);
        EXPECT_EQ(mode(), 0);
        EXPECT_EQ(enabled(), 0);
        EXPECT_EQ(saved(), Parameters(false, 0, 0));
        EXPECT_EQ(tcpEvents(), (std::vector<RequestedEvent>{{serverEventUpdateIpServer, 0, 0}}));
    }
    // A later start succeeds.
    EXPECT_EQ(config->StartTcpIpServerOnAddress(CComBSTR(u"127.0.0.1"), CComBSTR(u"0")), S_OK);
    EXPECT_EQ(mode(), 3);
    ::close(holder);
}

// A change of the listener whose parameters cannot be saved is said with its reason; the
// parameters wait, and the configuration save at the stop saves them (once).
TEST_F(Listener, ParametersThatCannotBeSavedAreSaidAndWaitForTheStop)
{
    struct RefusingSettings : Zelk::Settings::RegistrySettings {
        bool refuse = true;
        int saves = 0;
        void setTcpIpServerParameters(bool on, uint64_t port, uint64_t address, uint64_t naming) override
        {
            if (refuse) {
                throw Win32::Exception(ERROR_ACCESS_DENIED);
            }
            ++saves;
            RegistrySettings::setTcpIpServerParameters(on, port, address, naming);
        }
    } refusing;
    Zelk::Settings::ScopedImplementation useRefusing{refusing};
    const Parameters before = saved();
    ::testing::internal::CaptureStderr();
    listen();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "ZelkServer: the TCP server parameters cannot be saved (Access is denied.); the stop tries again\n");
    EXPECT_EQ(saved(), before);

    refusing.refuse = false;
    config->SaveUnsavedTcpServerParameters();
    EXPECT_EQ(saved(), Parameters(true, 0, loopback));
    config->SaveUnsavedTcpServerParameters();
    EXPECT_EQ(refusing.saves, 1) << "nothing waits once saved";
}

TEST_F(Listener, NamingModeChangesOnlyWhileStopped)
{
    LONG naming = -1;
    EXPECT_EQ(config->get_TcpIpPortNamingMode(&naming), S_OK);
    EXPECT_EQ(naming, 0);
    EXPECT_EQ(config->put_TcpIpPortNamingMode(3), E_INVALIDARG);
    EXPECT_EQ(config->put_TcpIpPortNamingMode(-1), E_INVALIDARG);
    EXPECT_EQ(config->put_TcpIpPortNamingMode(2), S_OK);
    listen();
    EXPECT_EQ(config->put_TcpIpPortNamingMode(1), E_INVALIDARG);
    EXPECT_EQ(config->get_TcpIpPortNamingMode(&naming), S_OK);
    EXPECT_EQ(naming, 2);
    bool on = false;
    uint64_t port = 0;
    uint64_t address = 0;
    uint64_t saving = 0;
    Zelk::Settings::Server::getTcpIpServerParameters(on, port, address, saving);
    EXPECT_EQ(saving, 2u) << "saved with the parameters";
    for (auto get : {&CTovikPortConfig::get_TcpIpServerEnabled, &CTovikPortConfig::get_TcpIpServerPort,
                     &CTovikPortConfig::get_TcpIpServerActualPort, &CTovikPortConfig::get_TcpIpServerMode,
                     &CTovikPortConfig::get_TcpIpPortNamingMode}) {
        EXPECT_EQ(((*config).*get)(nullptr), E_POINTER);
    }
    EXPECT_EQ(config->get_TcpIpServerName(nullptr), E_POINTER);
    EXPECT_EQ(config->get_TcpIpServerAddress(nullptr), E_POINTER);
}

TEST_F(Listener, PortExtensionCalls)
{
    const SHORT stopped = configure(u"COM7");
    const SHORT outsideClient = runningTcpPort(u"COM30009"); // the outside TCP client: E_NOTIMPL
    useScriptedComponents();
    listen();
    knownPorts.insert(outsideClient);
    phoneFrom("127.0.0.1");
    const SHORT scripted = newPortStarted(); // without IPortExtension
    ASSERT_NE(scripted, 0);
    EXPECT_EQ(nameOf(scripted), "COM30001");
    const struct {
        SHORT id;
        HRESULT hr;
    } cases[] = {{999, E_INVALIDARG}, {stopped, S_OK}, {scripted, E_NOINTERFACE}, {outsideClient, E_NOTIMPL}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(config->PortExtensionCall1(c.id, 5), c.hr);
        EXPECT_EQ(config->PortExtensionCall2(c.id, 5), c.hr);
    }
}

class Connections : public TcpServerFixture {};

TEST_F(Connections, EachNewPeerBecomesAPortNamedFrom30001)
{
    listen();
    phoneFrom("127.0.0.1");
    const SHORT first = newPortStarted();
    ASSERT_NE(first, 0);
    EXPECT_TRUE(phoneReports(first, phoneStatusReady));
    EXPECT_EQ(statusOf(first), portConfigRunning);
    EXPECT_EQ(nameOf(first), "COM30001");
    phoneFrom("127.0.0.2"); // another peer address
    const SHORT second = newPortStarted();
    ASSERT_NE(second, 0);
    EXPECT_EQ(nameOf(second), "COM30002");
    EXPECT_EQ(count(), 2);

    // Off and on: the names start again.
    ASSERT_EQ(config->put_TcpIpServerEnabled(0), S_OK);
    EXPECT_EQ(count(), 0);
    listen();
    phoneFrom("127.0.0.2");
    const SHORT again = newPortStarted();
    ASSERT_NE(again, 0);
    EXPECT_EQ(nameOf(again), "COM30001");
    EXPECT_TRUE(phoneReports(again, phoneStatusReady));
}

TEST_F(Connections, AFailedCreationKeepsTheNameAndClosesTheSocketOnce)
{
    useScriptedComponents();
    tcpClientScript.keepsSockets = true;         // the component holds what it took
    CScriptedTcpPhone::nextStartResult = E_FAIL; // the phone's creation fails
    listen();
    const int firstPeer = connectFrom("127.0.0.1");
    ASSERT_TRUE(tcpClientScript.waitForAttaches(1));
    const int secondPeer = connectFrom("127.0.0.2");
    ASSERT_TRUE(tcpClientScript.waitForAttaches(2)) << "the accept thread went on to the next connection";
    // Off: waits for the accept thread, so the second creation has failed too.
    ASSERT_EQ(config->put_TcpIpServerEnabled(0), S_OK);
    const std::vector<TcpClientScript::Attach> given = tcpClientScript.given();
    EXPECT_EQ(given[0].name, "COM30001");
    EXPECT_EQ(given[1].name, "COM30001") << "the counter stays, the name is free again";
    EXPECT_EQ(count(), 0);
    EXPECT_EQ(idOf(u"COM30001"), 0);
    EXPECT_EQ(components(), 0);

    // The component took the first socket, so nobody else closed it: still open, its peer
    // connected.
    const int taken = static_cast<int>(given[0].socket);
    EXPECT_TRUE(isOpen(taken));
    pollfd watched{firstPeer, POLLIN, 0};
    EXPECT_EQ(::poll(&watched, 1, 0), 0) << "the first peer's connection is still up";
    // The component closes it: the peer sees the end.
    ::close(taken);
    EXPECT_TRUE(connectionEnded(firstPeer));
    ::close(static_cast<int>(given[1].socket));
    EXPECT_TRUE(connectionEnded(secondPeer));
    ::close(firstPeer);
    ::close(secondPeer);
}

TEST_F(Connections, ASocketTheComponentRefusesIsClosedByTheAcceptThread)
{
    useScriptedComponents();
    tcpClientScript.refuses = true;
    listen();
    const int peer = connectFrom("127.0.0.1");
    EXPECT_TRUE(connectionEnded(peer)) << "closed by the accept thread, which still owned it";
    ::close(peer); // the close waits for this end
    EXPECT_EQ(tcpClientScript.refused.load(), 1);
    EXPECT_EQ(count(), 0);
    EXPECT_EQ(components(), 0);

    // The name is free: the next peer gets it.
    tcpClientScript.refuses = false;
    const int next = connectFrom("127.0.0.1");
    ASSERT_TRUE(tcpClientScript.waitForAttaches(1));
    EXPECT_EQ(tcpClientScript.given()[0].name, "COM30001");
    ::close(next);
}

TEST_F(Connections, NamingModeZeroHandsAReconnectionToItsPortOnlyInState2)
{
    useScriptedComponents();
    listen();
    const int first = connectFrom("127.0.0.1");
    ASSERT_TRUE(tcpClientScript.waitForAttaches(1));
    ASSERT_NE(newPortStarted(), 0);

    // Still connected (state 1): the second connection from the address is closed.
    const int refused = connectFrom("127.0.0.1");
    EXPECT_TRUE(connectionEnded(refused));
    ::close(refused); // the close waits for this end
    EXPECT_EQ(tcpClientScript.given().size(), 1u);

    // Lost (state 2): the next one goes to the port.
    tcpClientScript.state = 2;
    const int again = connectFrom("127.0.0.1");
    ASSERT_TRUE(tcpClientScript.waitForAttaches(2));
    EXPECT_EQ(tcpClientScript.given()[1].name, "") << "method 25";
    EXPECT_EQ(count(), 1);
    ::close(first);
    ::close(again);
}

// In naming mode 1 a peer is its address and port: a new connection from them proves the one
// before it over (TCP keeps one connection per pair of endpoints), so it goes to the port even
// while the port's client does not know yet that it lost the first (state 1).
TEST_F(Connections, NamingModeOneHandsAReconnectionFromTheSamePortToItsPortInEitherState)
{
    useScriptedComponents();
    ASSERT_EQ(config->put_TcpIpPortNamingMode(1), S_OK);
    listen();
    const uint16_t port = freePort();
    const int first = connectFrom("127.0.0.1", port);
    ASSERT_TRUE(tcpClientScript.waitForAttaches(1));
    resetAndClose(first);
    const int again = connectFrom("127.0.0.1", port);
    ASSERT_TRUE(tcpClientScript.waitForAttaches(2)) << "refused while the client reported state 1";
    EXPECT_EQ(tcpClientScript.given()[1].name, "") << "method 25";
    EXPECT_EQ(count(), 1);
    ::close(again);
}

TEST_F(Connections, NamingModeOneGivesEachConnectionItsPort)
{
    useScriptedComponents();
    ASSERT_EQ(config->put_TcpIpPortNamingMode(1), S_OK);
    listen();
    const int first = connectFrom("127.0.0.1");
    const int second = connectFrom("127.0.0.1");
    ASSERT_TRUE(tcpClientScript.waitForAttaches(2));
    const SHORT one = newPortStarted();
    const SHORT two = newPortStarted();
    ASSERT_NE(one, 0);
    ASSERT_NE(two, 0);
    EXPECT_EQ(nameOf(one), "COM30001");
    EXPECT_EQ(nameOf(two), "COM30002");
    ::close(first);
    ::close(second);
}

TEST_F(Connections, AFailedAcceptDoesNotEndTheThread)
{
    // Shared with the hook: the thread calls it again after the test's body, until it ends.
    const auto calls = std::make_shared<std::atomic<int>>(0);
    config->setBeforeAcceptHookForTest([calls] {
        if (++*calls == 1) {
            throw CWinSockExcp(1, WSAEMFILE, __LINE__, __FILE__);
        }
    });
    listen();
    phoneFrom("127.0.0.1");
    const SHORT served = newPortStarted();
    ASSERT_NE(served, 0);
    EXPECT_EQ(nameOf(served), "COM30001");
    EXPECT_GE(calls->load(), 2);
}

// A switch-off that gives up waiting for an accept thread inside a slow port creation: the thread
// keeps its listener and the port configuration until it ends by itself, and the port it made
// after the switch-off goes again.
TEST_F(Connections, AnAcceptThreadThatOutlivesTheSwitchOffEndsByItself)
{
    useScriptedComponents();
    config->setAcceptStopLimitForTest(50);
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    {
        std::lock_guard guard(tcpClientScript.lock);
        tcpClientScript.onAttach = [&entered, released] {
            entered.set_value();
            released.wait();
        };
    }
    listen();
    HANDLE thread = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), config->acceptThread(), GetCurrentProcess(), &thread, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    const int peer = connectFrom("127.0.0.1");
    ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);

    ASSERT_EQ(config->put_TcpIpServerEnabled(0), S_OK);
    EXPECT_EQ(enabled(), 0);
    EXPECT_EQ(config->acceptThread(), nullptr);
    EXPECT_EQ(WaitForSingleObject(thread, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "still making the port";

    release.set_value();
    ASSERT_EQ(WaitForSingleObject(thread, 20000), WAIT_OBJECT_0) << "it ended by itself";
    CloseHandle(thread);
    EXPECT_EQ(count(), 0);
    EXPECT_EQ(components(), 0);
    EXPECT_TRUE(connectionEnded(peer));
    ::close(peer);
}

TEST_F(Connections, SwitchingOffStopsTheIncomingPortsAndKeepsTheOutgoing)
{
    // An outgoing port first.
    uint16_t remotePort = 0;
    const int remote = Zelk::Outside::listenLoopback(remotePort);
    SHORT outgoing = 0;
    ASSERT_EQ(config->StartOutgoingDiagConnection(CComBSTR(u"127.0.0.1"), static_cast<SHORT>(remotePort), &outgoing),
              S_OK);
    Zelk::Outside::SimulatedPhone remotePhone({0x0BADF00D, 12, modeDiagnostic});
    remotePhone.serve(::accept4(remote, nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(phoneReports(outgoing, phoneStatusReady));
    knownPorts.insert(outgoing);

    listen();
    const int running = connectFrom("127.0.0.1");
    const SHORT runningId = newPortStarted();
    const int disabled = connectFrom("127.0.0.2");
    const SHORT disabledId = newPortStarted();
    ASSERT_NE(runningId, 0);
    ASSERT_NE(disabledId, 0);
    EXPECT_EQ(nameOf(runningId), "COM30001");
    EXPECT_EQ(nameOf(disabledId), "COM30002");
    ASSERT_EQ(config->Disable(disabledId), S_OK);
    ASSERT_EQ(statusOf(disabledId), portConfigDisabled);
    forgetEvents();

    ASSERT_EQ(config->put_TcpIpServerEnabled(0), S_OK);
    EXPECT_EQ(tcpEvents(), (std::vector<RequestedEvent>{{serverEventUpdatePortStatus, runningId, 0},
                                                        {serverEventUpdateListPortConfigs, runningId, 0},
                                                        {serverEventUpdateListPortConfigs, disabledId, 0},
                                                        {serverEventUpdateIpServer, 0, 0}}));
    EXPECT_TRUE(connectionEnded(running));
    EXPECT_TRUE(connectionEnded(disabled));
    EXPECT_EQ(count(), 1);
    EXPECT_EQ(statusOf(outgoing), portConfigRunning);
    EXPECT_EQ(components(), 2) << "the outgoing port's pair";
    ::close(running);
    ::close(disabled);
    remotePhone.hangUp();
    ::close(remote);
}

// A refused connection is closed at once: a peer that keeps its end open holds up neither the
// peers after it nor a switch-off, which waits for the accept thread.
TEST_F(Connections, ARefusedConnectionHeldOpenHoldsUpNeitherTheNextPeerNorTheSwitchOff)
{
    using Clock = std::chrono::steady_clock;
    constexpr auto promptly = std::chrono::milliseconds(100);
    useScriptedComponents();
    listen();
    const int first = connectFrom("127.0.0.1");
    ASSERT_NE(newPortStarted(), 0);

    // Its port's client is connected (state 1): a second connection of the address is refused.
    // The peer sees the end and keeps its own end open.
    const int refused = connectFrom("127.0.0.1");
    ASSERT_TRUE(connectionEnded(refused));
    const auto before = Clock::now();
    const int next = connectFrom("127.0.0.2");
    ASSERT_NE(newPortStarted(), 0);
    EXPECT_LE(Clock::now() - before, promptly) << "the new peer waited behind the refused one";

    const int refusedAgain = connectFrom("127.0.0.1");
    ASSERT_TRUE(connectionEnded(refusedAgain));
    const auto switching = Clock::now();
    ASSERT_EQ(config->put_TcpIpServerEnabled(0), S_OK);
    EXPECT_LE(Clock::now() - switching, promptly) << "the switch-off waited behind the refused peer";
    EXPECT_EQ(count(), 0);
    for (const int fd : {first, refused, next, refusedAgain}) {
        ::close(fd);
    }
}

// The incoming ports are bounded: a new peer beyond the bound is refused, while the ports keep
// their components for their peers' return; a port whose peer has gone keeps no thread.
class TcpPortBound : public TcpServerFixture {
protected:
    static size_t threads()
    {
        size_t n = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
            ++n;
        }
        return n;
    }
    // A loopback address of its own for each number.
    static std::string peerAddress(int number)
    {
        return "127.1." + std::to_string(number / 250) + "." + std::to_string(number % 250 + 1);
    }
    static std::string eventsLog()
    {
        std::ifstream file(Zelk::Client::Logger::filePath(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    static size_t eventsLogLines()
    {
        const std::string log = eventsLog();
        return static_cast<size_t>(std::count(log.begin(), log.end(), '\n'));
    }
    // The server's key, where the bound may be set.
    static void storeBound(DWORD bound)
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ZELK\\2.0\\Server", 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(key, u"MaxIncomingTcpPorts", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&bound),
                                 sizeof bound),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
};

TEST_F(TcpPortBound, AThousandShortPeersLeaveTheBoundOfPortsWithoutTheirThreads)
{
    constexpr int bound = 64; // the default
    listen();
    const size_t idle = threads();
    for (int i = 0; i < 1000; ++i) {
        const int peer = connectFrom(peerAddress(i).c_str());
        if (i < bound) {
            ASSERT_NE(newPortStarted(), 0) << i; // then the peer goes
        }
        ::close(peer);
    }
    // One more new peer: the port of a peer that has gone gives way to it.
    const int last = connectFrom("127.2.0.1");
    EXPECT_TRUE(served(last));
    EXPECT_EQ(count(), bound);
    EXPECT_EQ(components(), 2 * bound) << "each port keeps its pair for its peer's return";
    EXPECT_LE(threads(), idle + 2 * bound);
    ::close(last);

    ASSERT_EQ(config->put_TcpIpServerEnabled(0), S_OK);
    EXPECT_EQ(count(), 0);
    EXPECT_EQ(components(), 0);
}

TEST_F(TcpPortBound, TheServersKeySetsTheBoundAndARemovedPortMakesRoom)
{
    useScriptedComponents();
    storeBound(2);
    listen();
    std::vector<int> peers;
    std::vector<SHORT> ports;
    for (int i = 0; i < 2; ++i) {
        peers.push_back(connectFrom(peerAddress(i).c_str()));
        ports.push_back(newPortStarted());
        ASSERT_NE(ports.back(), 0);
    }
    const int refused = connectFrom(peerAddress(2).c_str());
    EXPECT_TRUE(connectionEnded(refused));
    ::close(refused);
    EXPECT_EQ(count(), 2);

    ASSERT_EQ(config->Remove(ports[0]), S_OK);
    peers.push_back(connectFrom(peerAddress(3).c_str()));
    EXPECT_NE(newPortStarted(), 0) << "room for one more";
    EXPECT_EQ(count(), 2);
    for (const int fd : peers) {
        ::close(fd);
    }
}

// A peer in naming mode 1 that leaves and comes back from its port 200 times: our end of each
// connection closes as the peer's does (nothing stays half-open, so the port is free for the
// peer again), and each return takes the one port back.
TEST_F(TcpPortBound, APeerReturningFromItsPortInNamingModeOneKeepsOnePort)
{
    ASSERT_EQ(config->put_TcpIpPortNamingMode(1), S_OK);
    listen();
    const uint16_t port = freePort();
    for (int i = 0; i < 200; ++i) {
        const int peer = connectFrom("127.0.0.1", port);
        ASSERT_TRUE(served(peer)) << i;
        ASSERT_EQ(::shutdown(peer, SHUT_WR), 0);
        ASSERT_TRUE(connectionEnded(peer)) << i << ": our end of the connection stayed open";
        ::close(peer);
    }
    EXPECT_EQ(count(), 1);
    EXPECT_EQ(components(), 2);
}

// 200 peers of their own addresses come and go at once: the bound fills, but once their peers
// have been gone for the time-out the ports go, and a new peer is served.
TEST_F(TcpPortBound, PortsOfPeersGoneForTheTimeOutAreRemovedAndMakeRoom)
{
    config->setGonePortLimitForTest(300);
    listen();
    int servedPeers = 0;
    for (int i = 0; i < 200; ++i) {
        const int peer = connectFrom(peerAddress(i).c_str());
        servedPeers += served(peer) ? 1 : 0; // else refused at the bound
        ::close(peer);
    }
    EXPECT_GE(servedPeers, 64);
    // Every port that started is removed again (event 6).
    ASSERT_TRUE(server->waitUntil([](const std::vector<RequestedEvent>& seen) {
        std::set<SHORT> started;
        std::set<SHORT> removed;
        for (const RequestedEvent& e : seen) {
            if (e.event == serverEventUpdatePortStatus) {
                started.insert(e.portId);
            } else if (e.event == serverEventUpdateListPortConfigs) {
                removed.insert(e.portId);
            }
        }
        return std::includes(removed.begin(), removed.end(), started.begin(), started.end());
    })) << "the ports of peers that had gone stayed";
    EXPECT_EQ(count(), 0);
    EXPECT_EQ(components(), 0);
    const int next = connectFrom("127.2.0.1");
    EXPECT_TRUE(served(next));
    EXPECT_EQ(count(), 1);
    ::close(next);
}

// The bound full of ports whose peers have gone: a new peer is served at once, in the place of a
// port without its peer; a port whose peer is there never gives way, and with every peer there a
// new one is refused.
TEST_F(TcpPortBound, APortWhosePeerHasGoneGivesWayToANewPeerAtOnce)
{
    storeBound(2);
    listen();
    const int staying = connectFrom(peerAddress(0).c_str());
    ASSERT_TRUE(served(staying));
    const SHORT stayingPort = newPortStarted();
    const int leaving = connectFrom(peerAddress(1).c_str());
    ASSERT_TRUE(served(leaving));
    const SHORT leavingPort = newPortStarted();
    ASSERT_NE(leavingPort, 0);
    ::close(leaving);
    ASSERT_TRUE(phoneReports(leavingPort, phoneStatusPortNotPresent));

    const auto arrived = std::chrono::steady_clock::now();
    const int newcomer = connectFrom(peerAddress(2).c_str());
    EXPECT_TRUE(served(newcomer)) << "the new peer was locked out";
    EXPECT_LT(std::chrono::steady_clock::now() - arrived, std::chrono::seconds(20));
    EXPECT_TRUE(server->waitFor({serverEventUpdateListPortConfigs, leavingPort, 0}));
    EXPECT_EQ(count(), 2);
    EXPECT_EQ(idOf(u"COM30001"), stayingPort) << "the port whose peer stayed went";
    EXPECT_NE(eventsLog().find("TCP port COM30002 removed: its peer has been gone for"), std::string::npos);
    EXPECT_NE(eventsLog().find("a new peer takes its place"), std::string::npos);

    const int refused = connectFrom(peerAddress(3).c_str());
    EXPECT_TRUE(connectionEnded(refused)) << "a port whose peer is there gave way";
    EXPECT_EQ(count(), 2);
    for (const int fd : {staying, newcomer, refused}) {
        ::close(fd);
    }
}

// The test's thread in a network of its own (root only), where its loopback can go down: the
// sockets it makes meanwhile stay in that network.
class OwnNetwork {
public:
    OwnNetwork() : m_home(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC))
    {
        if (m_home < 0 || ::unshare(CLONE_NEWNET) != 0) {
            return;
        }
        m_entered = true;
        m_ready = setLoopback(true);
    }
    ~OwnNetwork()
    {
        if (m_entered) {
            EXPECT_EQ(::setns(m_home, CLONE_NEWNET), 0);
        }
        if (m_home >= 0) {
            ::close(m_home);
        }
    }
    OwnNetwork(const OwnNetwork&) = delete;
    OwnNetwork& operator=(const OwnNetwork&) = delete;
    explicit operator bool() const { return m_ready; }

    static bool setLoopback(bool up)
    {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq request{};
        std::strcpy(request.ifr_name, "lo");
        bool done = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
        if (done) {
            request.ifr_flags = static_cast<short>(up ? (request.ifr_flags | IFF_UP) : (request.ifr_flags & ~IFF_UP));
            done = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
        }
        if (fd >= 0) {
            ::close(fd);
        }
        return done;
    }

private:
    int m_home;
    bool m_entered = false;
    bool m_ready = false;
};

// A peer whose link goes down sends nothing more, not even a reset: the keep-alive finds it gone
// (here within seconds), its port says so, and then gives way to a new peer.
TEST_F(TcpPortBound, APeerWhoseLinkWentDownIsFoundGone)
{
    OwnNetwork network;
    if (!network) {
        GTEST_SKIP() << "a network namespace of the test's own needs root";
    }
    config->setTcpPeerWatchForTest({1, 1, 2, 3000});
    storeBound(1);
    listen();
    phoneFrom("127.0.0.1");
    const SHORT port = newPortStarted();
    ASSERT_NE(port, 0);
    ASSERT_TRUE(phoneReports(port, phoneStatusReady));
    ASSERT_TRUE(OwnNetwork::setLoopback(false));
    EXPECT_TRUE(phoneReports(port, phoneStatusPortNotPresent)) << "the port kept a peer whose link went";

    ASSERT_TRUE(OwnNetwork::setLoopback(true));
    const int newcomer = connectFrom("127.0.0.2");
    EXPECT_TRUE(served(newcomer));
    EXPECT_TRUE(server->waitFor({serverEventUpdateListPortConfigs, port, 0}));
    EXPECT_EQ(count(), 1);
    ::close(newcomer);
}

// Peers refused hundreds of times are a few lines of the events log: one per address a minute,
// the rest counted and summed up (here when the listener stops).
TEST_F(TcpPortBound, RefusedPeersAreAFewLinesOfTheEventsLog)
{
    useScriptedComponents();
    storeBound(1);
    listen();
    const int holder = connectFrom("127.0.0.1"); // its port is connected (state 1), the bound full
    ASSERT_TRUE(tcpClientScript.waitForAttaches(1));
    const size_t before = eventsLogLines();
    for (int i = 0; i < 300; ++i) {
        const int again = connectFrom("127.0.0.1"); // its address's port is taken
        EXPECT_TRUE(connectionEnded(again)) << i;
        ::close(again);
    }
    for (int i = 0; i < 200; ++i) {
        const int other = connectFrom(peerAddress(i % 100).c_str()); // past the bound
        EXPECT_TRUE(connectionEnded(other)) << i;
        ::close(other);
    }
    const size_t refusing = eventsLogLines() - before;
    EXPECT_EQ(refusing, TcpServer::TcpRefusals::maxAddresses) << "a line per address, for 32 addresses";
    ASSERT_EQ(config->put_TcpIpServerEnabled(0), S_OK);
    const std::string log = eventsLog();
    EXPECT_NE(log.find("TCP peer 127.0.0.1:"), std::string::npos) << log;
    EXPECT_NE(log.find("refused: its port COM30001 is connected still"), std::string::npos);
    EXPECT_NE(log.find("TCP peer 127.0.0.1 refused 299 more times within a minute"), std::string::npos);
    EXPECT_NE(log.find("refused: the TCP server keeps 1 incoming ports already"), std::string::npos);
    EXPECT_NE(log.find("138 connections of other TCP peers refused within a minute"), std::string::npos);
    EXPECT_LE(eventsLogLines() - before, 2 * TcpServer::TcpRefusals::maxAddresses + 1);
    ::close(holder);
}

class Outgoing : public TcpServerFixture {};

TEST_F(Outgoing, ConnectionsBecomePortsNamedFrom40001)
{
    uint16_t port = 0;
    const int remote = Zelk::Outside::listenLoopback(port);
    std::vector<std::unique_ptr<Zelk::Outside::SimulatedPhone>> phones;
    const char16_t* names[] = {u"COM40001", u"COM40002"};
    const char16_t* servers[] = {u"127.0.0.1", u"localhost"}; // the name resolves over IPv4
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        SHORT id = 0;
        ASSERT_EQ(config->StartOutgoingDiagConnection(CComBSTR(servers[i]), static_cast<SHORT>(port), &id), S_OK);
        phones.push_back(std::make_unique<Zelk::Outside::SimulatedPhone>(
            Zelk::Outside::SimulatedPhone::Identity{static_cast<uint32_t>(0x100 + i), 12, modeDiagnostic}));
        phones.back()->serve(::accept4(remote, nullptr, nullptr, SOCK_CLOEXEC));
        EXPECT_EQ(idOf(names[i]), id);
        EXPECT_TRUE(phoneReports(id, phoneStatusReady));
    }
    for (auto& phone : phones) {
        phone->hangUp();
    }
    ::close(remote);
}

// The second connection is made while the first is still becoming its port: each gets a name of
// its own.
TEST_F(Outgoing, TwoConnectionsAtOnceGetTwoNames)
{
    useScriptedComponents();
    uint16_t port = 0;
    const int remote = Zelk::Outside::listenLoopback(port);
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    const auto attaches = std::make_shared<std::atomic<int>>(0);
    {
        std::lock_guard guard(tcpClientScript.lock);
        tcpClientScript.onAttach = [&entered, released, attaches] {
            if (++*attaches == 1) {
                entered.set_value();
                released.wait();
            }
        };
    }
    struct Release {
        std::promise<void>& release;
        ~Release() { release.set_value(); }
    };
    std::future<std::pair<HRESULT, SHORT>> first;
    {
        const Release atTheEnd{release};
        first = std::async(std::launch::async, [&] {
            SHORT id = 0;
            const HRESULT hr =
                config->StartOutgoingDiagConnection(CComBSTR(u"127.0.0.1"), static_cast<SHORT>(port), &id);
            return std::make_pair(hr, id);
        });
        ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
        SHORT second = 0;
        EXPECT_EQ(config->StartOutgoingDiagConnection(CComBSTR(u"127.0.0.1"), static_cast<SHORT>(port), &second), S_OK);
        EXPECT_EQ(nameOf(second), "COM40002");
    }
    const auto [hr, firstId] = first.get();
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(nameOf(firstId), "COM40001");
    EXPECT_EQ(count(), 2);
    ::close(remote);
}

// A peer that never answers (its listener's queue is full, so the connect hears nothing): the
// connect gives up at its limit, here the caller's nearer call deadline, and uses up no name.
TEST_F(Outgoing, AConnectThatIsNeverAnsweredFailsAtItsLimit)
{
    const int full = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(loopback);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(full, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(full, 0), 0);
    ASSERT_EQ(::getsockname(full, reinterpret_cast<sockaddr*>(&address), &size), 0);
    std::vector<int> fillers;
    for (int i = 0; i < 2; ++i) { // the first fills the queue; the second waits unanswered
        fillers.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        ::connect(fillers.back(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    const uint16_t port = ntohs(address.sin_port);
    auto call = std::async(std::launch::async, [&] {
        const Com::Rpc::CallDeadline limit(std::chrono::milliseconds(300));
        SHORT id = -7;
        const HRESULT hr = config->StartOutgoingDiagConnection(CComBSTR(u"127.0.0.1"), static_cast<SHORT>(port), &id);
        return std::make_pair(hr, id);
    });
    ASSERT_EQ(call.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the connect waited on";
    const auto [hr, id] = call.get();
    EXPECT_EQ(hr, static_cast<HRESULT>(0x8000274C)); // WSAETIMEDOUT
    EXPECT_EQ(id, -7);
    EXPECT_EQ(count(), 0);
    for (const int fd : fillers) {
        ::close(fd);
    }
    ::close(full);

    uint16_t answering = 0;
    const int remote = Zelk::Outside::listenLoopback(answering);
    SHORT next = 0;
    ASSERT_EQ(config->StartOutgoingDiagConnection(CComBSTR(u"127.0.0.1"), static_cast<SHORT>(answering), &next), S_OK);
    EXPECT_EQ(nameOf(next), "COM40001") << "the name was freed";
    ::close(remote);
}

TEST_F(Outgoing, FailuresAnswerAndNameNothing)
{
    const uint16_t nobody = freePort();
    const struct {
        const char16_t* server;
        uint16_t port;
        HRESULT hr;
    } cases[] = {
        {u"::1", 4000, E_INVALIDARG},
        {u"", 4000, E_INVALIDARG},
        {nullptr, 4000, E_INVALIDARG},
        {u"127.0.0.1", nobody, static_cast<HRESULT>(0x8000274D)}, // refused: WSAECONNREFUSED
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        SHORT id = -7;
        EXPECT_EQ(config->StartOutgoingDiagConnection(c.server != nullptr ? CComBSTR(c.server) : CComBSTR(),
                                                      static_cast<SHORT>(c.port), &id),
                  c.hr);
        EXPECT_EQ(id, -7);
    }
    EXPECT_EQ(count(), 0);
    // The name was not used up.
    uint16_t port = 0;
    const int remote = Zelk::Outside::listenLoopback(port);
    SHORT id = 0;
    ASSERT_EQ(config->StartOutgoingDiagConnection(CComBSTR(u"127.0.0.1"), static_cast<SHORT>(port), &id), S_OK);
    EXPECT_EQ(nameOf(id), "COM40001");
    Zelk::Outside::SimulatedPhone phone({0x0BADF00D, 12, modeDiagnostic});
    phone.serve(::accept4(remote, nullptr, nullptr, SOCK_CLOEXEC));
    EXPECT_TRUE(phoneReports(id, phoneStatusReady));
    phone.hangUp();
    ::close(remote);
}

} // namespace TcpDiagServerTest_test
