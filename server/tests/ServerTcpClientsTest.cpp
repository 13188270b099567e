// The TCP diagnostic server from a client process of the server: the program ZelkServer runs
// (started by the client's activation) with the TCP client and phone libraries registered in the
// root, and this test plays the simulated phones, which connect over loopback. The client asks the
// port configuration (from the component registry) to listen, the first phone connects and becomes
// COM30001, leaves and comes back to its port, the server connects out to a second phone (COM40001)
// through the server object, and switching off from the client ends the first phone's connection.
// A server whose settings enable the listener listens once its start-up is done.
//
// A client is the role "tcp-client" of this test program (its argument: the second phone's port);
// it reports each answer to the test as a line.
#include "ClientProcess.h"
#include "ServerProcess.h"

#include "phonesim/ComponentTestSupport.h"
#include "phonesim/SimulatedPhone.h"

#include "testing/ScopedEnv.h"
#include "testing/TempFolder.h"

#include "Zelk/Settings/RegistrySettings.h"
#include "com/Apartment.h"
#include "com/OwnedBstr.h"
#include "com/Ref.h"
#include "contract/PhoneInterfaces.h"
#include "contract/ServerInterfaces.h"
#include "win32/text/SystemText.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace ServerTcpClientsTest_test {

using ServerTest::hex;
using ServerTest::say;
using ZelkTest::query;

// ---- The client's role ----

std::string ansiText(BSTR text)
{
    return platform::toAnsi(text != nullptr ? std::u16string(text) : std::u16string());
}

int tcpClientRole(const std::string& outgoingPort)
{
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const ServerTest::ClientSession session = ServerTest::openClientSession("tcp");
    if (!session.server) {
        return 1;
    }
    ITovikServer* server = session.server.get();
    Com::Ref<ITovikResources> registry;
    Com::Ref<ITovikPortConfig> ports;
    server->GetITovikResources(&registry);
    if (registry) {
        registry->GetITovikPortConfig(&ports);
    }
    const Com::Ref<ITovikPortConfig3> listener = query<ITovikPortConfig3>(ports.get());
    ServerTest::serveCommands([&](char command) {
        switch (command) {
        case 'l': {
            if (!listener) {
                say("listen <no ITovikPortConfig3>");
                break;
            }
            Com::OwnedBstr address(SysAllocString(u"127.0.0.1"));
            Com::OwnedBstr port(SysAllocString(u""));
            const HRESULT hr = listener->StartTcpIpServerOnAddress(address.get(), port.get());
            LONG mode = -1;
            LONG actual = -1;
            listener->get_TcpIpServerMode(&mode);
            listener->get_TcpIpServerActualPort(&actual);
            say("listen " + hex(hr) + " mode " + std::to_string(mode) + " port " + std::to_string(actual));
            break;
        }
        case 'p': {
            Com::OwnedBstr name(SysAllocString(u"COM30001"));
            SHORT id = 0;
            const HRESULT found = ports->GetPortIdByPortName(name.get(), &id);
            enPortConfigStatus status{};
            ports->get_status(id, &status);
            Com::Ref<ITovikPhone> phone;
            const HRESULT phoneFound = registry->GetPhoneByPortId(id, &phone);
            ULONG esn = 0;
            if (phone) {
                phone->get_Esn(&esn);
            }
            char line[96];
            std::snprintf(line, sizeof line, "port %s %d status %d phone %s esn %08X", hex(found).c_str(), id,
                          static_cast<int>(status), hex(phoneFound).c_str(), static_cast<unsigned>(esn));
            say(line);
            break;
        }
        case 'o': {
            const Com::Ref<IOutgoingPortConfig> outgoing = query<IOutgoingPortConfig>(server);
            if (!outgoing) {
                say("outgoing <no IOutgoingPortConfig>");
                break;
            }
            Com::OwnedBstr address(SysAllocString(u"127.0.0.1"));
            SHORT id = 0;
            const HRESULT hr = outgoing->StartOutgoingDiagConnection(
                address.get(), static_cast<SHORT>(std::atoi(outgoingPort.c_str())), &id);
            BSTR name = nullptr;
            ports->GetPortName(id, &name);
            say("outgoing " + hex(hr) + " " + ansiText(name));
            SysFreeString(name);
            break;
        }
        case 'x': say("off " + hex(listener->put_TcpIpServerEnabled(0))); break;
        case 'u': say("unregistered " + hex(server->ClientUnregister(session.self))); break;
        default: say("unknown command"); break;
        }
    });
    return 0;
}
const ZelkTest::ChildRole tcpClientRoleEntry("tcp-client", tcpClientRole);

// ---- The test's side ----

// Whether the other end closed the connection (at most 20 s), without reading what it sent.
bool peerClosed(int fd)
{
    pollfd watched{fd, POLLRDHUP, 0};
    return ::poll(&watched, 1, 20000) == 1 && (watched.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

class ServerTcpClients : public ::testing::Test {
protected:
    ServerTcpClients()
    {
        ServerTest::registerServer(root);
        EXPECT_EQ(ServerTest::runProgram(root, ZELK_REGCOMPONENT_PROGRAM, {ZELK_TCPCLIENT_LIBRARY, ZELK_PHONE_LIBRARY}),
                  0u);
    }

    // A client starts the server, which listens at `port` once its start-up (which loaded the
    // settings) is done: a phone that connects there becomes a port. Then the client leaves.
    static void expectAPeerBecomesAPort(uint16_t port)
    {
        ServerTest::ClientProcess client("tcp-client", "0");
        const int32_t server = client.start({});
        ASSERT_GT(server, 0);
        Zelk::Outside::SimulatedPhone phone({0x0BADCAFE, 12, modeDiagnostic});
        phone.serve(Zelk::Outside::connectLoopback(port));
        ASSERT_TRUE(client.waitForEvents({"4"}, 1)) << "the connection became a port";
        EXPECT_EQ(client.command('p').rfind("port 00000000 ", 0), 0u);
        phone.hangUp();
        leave(client, server);
    }

    // The client leaves; the server, whose last client it was, stops.
    static void leave(ServerTest::ClientProcess& client, int32_t server)
    {
        EXPECT_EQ(client.command('u'), "unregistered 00000000");
        EXPECT_TRUE(ServerTest::waitForProcessEnd(server));
        client.child().send('q');
        EXPECT_EQ(client.child().finish(), 0u);
    }

    ZelkTest::StateRoot root;
    // The server the client starts is the program itself, which takes its root from the
    // environment it inherits.
    ZelkTest::ScopedEnv zelkRoot{"ZELK_ROOT", root.path()};
};

TEST_F(ServerTcpClients, TheListenerItsPortsAndAnOutgoingConnectionFromAClient)
{
    uint16_t secondPort = 0;
    const int secondListener = Zelk::Outside::listenLoopback(secondPort);
    ServerTest::ClientProcess client("tcp-client", std::to_string(secondPort));
    const int32_t server = client.start({});
    ASSERT_GT(server, 0);

    // Listening on loopback at a port the system chose.
    const std::string listening = client.command('l');
    ASSERT_EQ(listening.rfind("listen 00000000 mode 3 port ", 0), 0u) << listening;
    const int port = std::atoi(listening.substr(std::string("listen 00000000 mode 3 port ").size()).c_str());
    ASSERT_GT(port, 0);
    ASSERT_TRUE(client.waitForEvent("13:0:0"));

    // The first phone connects: COM30001, running with its phone.
    Zelk::Outside::SimulatedPhone first({0x0BADCAFE, 12, modeDiagnostic});
    const int firstEnd = Zelk::Outside::connectLoopback(static_cast<uint16_t>(port));
    const int watched = ::fcntl(firstEnd, F_DUPFD_CLOEXEC, 0); // the test's view of the connection
    first.serve(firstEnd);
    ASSERT_TRUE(client.waitForEvents({"4"}, 1));
    const std::string started = client.events({"4"}).front();
    const std::string id = started.substr(2, started.rfind(':') - 2);
    ASSERT_TRUE(client.waitForEvent("3:" + id + ":5")) << "its phone is ready";
    EXPECT_EQ(client.command('p'),
              "port 00000000 " + id + " status " + std::to_string(portConfigRunning) + " phone 00000000 esn 0BADCAFE");

    // It leaves and comes back to its port.
    first.hangUp();
    ::close(watched);
    ASSERT_TRUE(client.waitForEvent("3:" + id + ":" + std::to_string(phoneStatusPortNotPresent)));
    const int againEnd = Zelk::Outside::connectLoopback(static_cast<uint16_t>(port));
    const int watchedAgain = ::fcntl(againEnd, F_DUPFD_CLOEXEC, 0);
    first.serve(againEnd);
    const auto timesReady = [&] {
        const std::vector<std::string> statuses = client.events({"3"});
        return std::count(statuses.begin(), statuses.end(), "3:" + id + ":5");
    };
    while (timesReady() < 2) {
        ASSERT_TRUE(client.waitForEvents({"3"}, client.events({"3"}).size() + 1)) << "ready a second time";
    }
    EXPECT_EQ(client.command('p'),
              "port 00000000 " + id + " status " + std::to_string(portConfigRunning) + " phone 00000000 esn 0BADCAFE");

    // The server connects out to the second phone through the server object.
    client.child().send('o');
    const int secondEnd = ::accept4(secondListener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(secondEnd, 0);
    Zelk::Outside::SimulatedPhone second({0x0BADF00D, 12, modeDiagnostic});
    second.serve(secondEnd);
    EXPECT_EQ(client.answer(), "outgoing 00000000 COM40001");

    // Switched off from the client: the first phone's connection ends.
    EXPECT_EQ(client.command('x'), "off 00000000");
    EXPECT_TRUE(peerClosed(watchedAgain));
    ::close(watchedAgain);

    first.hangUp();
    second.hangUp();
    ::close(secondListener);
    leave(client, server);
}

TEST_F(ServerTcpClients, AServerWhoseSettingsEnableTheListenerListensOnceStarted)
{
    uint16_t port = 0;
    ::close(Zelk::Outside::listenLoopback(port)); // a free port
    Zelk::Settings::RegistrySettings().setTcpIpServerParameters(true, port, 0x7F000001, 0);
    expectAPeerBecomesAPort(port);
}

// Without a window: ZelkReg, the program, switches the listener on in the settings of the root
// (on loopback, at a port of its own), the server a client then starts listens, and a TCP peer
// that connects becomes a port.
TEST_F(ServerTcpClients, ZelkRegSwitchesTheListenerOnAndAPeerReachesIt)
{
    uint16_t port = 0;
    ::close(Zelk::Outside::listenLoopback(port)); // a free port
    const std::string key = "HKLM\\SOFTWARE\\Brevanta\\ZELK\\Settings\\TcpIpServer";
    const std::vector<std::vector<std::string>> commands = {
        {"add", key, "/v", "Enabled", "/t", "REG_DWORD", "/d", "1"},
        {"add", key, "/v", "Port", "/t", "REG_QWORD", "/d", std::to_string(port)},
        {"add", key, "/v", "Address", "/t", "REG_QWORD", "/d", "0x7F000001"},
    };
    for (const std::vector<std::string>& command : commands) {
        const ServerTest::ProgramOutput run = ServerTest::runCapturing(root, ZELK_REG_PROGRAM, command);
        EXPECT_EQ(run.exitCode, 0u) << run.err;
        EXPECT_EQ(run.out.rfind("added \"" + command[3] + "\"", 0), 0u) << run.out;
    }
    expectAPeerBecomesAPort(port);
}

} // namespace ServerTcpClientsTest_test
