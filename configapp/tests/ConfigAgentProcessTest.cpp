// The configuration agent in the real server program, driven from this test as the client and
// with a second client process: created by ComponentCreate with port id -1 and listed under
// accAgent, GetServer giving this client's own server proxy, the counts of clients, ports and
// phones, each listener read answering what the port configuration answers, ComponentRemove
// stopping it, and a server killed under the client. The rows of the TCP listener itself
// (switching it, the address and naming slots, a simulated phone over TCP, the events 13) run
// once the port configuration's listener answers; until then they are skipped.
#include "ClientProcess.h"
#include "RunningServer.h"
#include "ServerProcess.h"
#include "component/EventComponent.h"

#include "phonesim/ComponentTestSupport.h"
#include "phonesim/SimulatedPhone.h"

#include "testing/Child.h"
#include "testing/TempFolder.h"
#include "testing/server/ServerEventWaiter.h"

#include "com/Activation.h"
#include "com/Apartment.h"
#include "com/OwnedBstr.h"
#include "com/Ref.h"
#include "com/atl/Atl.h"
#include "contract/Contract.h"
#include "win32/Errors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace ConfigAgentProcessTest_test {

using ServerTest::hex;
using ServerTest::narrow;
using Zelk::Outside::connectLoopback;
using Zelk::Outside::listenLoopback;
using Zelk::Outside::SimulatedPhone;
using ZelkTest::query;
using namespace std::chrono_literals;

constexpr char16_t agentProgId[] = u"Brevanta.TovikConfigAgent.1";

// ---- The second client: registers and stays until told to go ----

int secondClientRole(const std::string& name)
{
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const ServerTest::ClientSession session = ServerTest::openClientSession(name);
    if (!session.server) {
        return 1;
    }
    ServerTest::serveCommands([](char) {});
    return 0;
}
const ZelkTest::ChildRole secondClientEntry("configapp-second-client", secondClientRole);

// ---- This test as the client ----

class ConfigAgentProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        log.attach(new ZelkTest::ServerEventWaiter);
        ASSERT_NO_FATAL_FAILURE(ConfigAppTest::startServer(root, server, serverProcess));
        ASSERT_EQ(ServerTest::advise(server.get(), log.get(), IID_ITovikServerEvents), S_OK);
        ASSERT_EQ(server->GetITovikResources(&registry), S_OK);

        Com::OwnedBstr progId(SysAllocString(agentProgId));
        ASSERT_EQ(server->ComponentCreate(progId.get(), -1, &agentId, &component), S_OK);
        ASSERT_TRUE(component);
        agent = query<IConfigAgent>(component.get());
        ip = query<IIpServerConfig>(component.get());
        ASSERT_TRUE(agent);
        ASSERT_TRUE(ip);
    }
    // The server that activation started ends with the test: asked by SIGTERM, which stops it
    // in order, after this client let go of everything it held.
    void TearDown() override
    {
        if (self != 0 && server) {
            server->ClientUnregister(self);
        }
        ip = nullptr;
        marker = nullptr;
        agent = nullptr;
        component = nullptr;
        registry = nullptr;
        server = nullptr;
        ConfigAppTest::endServer(serverProcess);
    }

    void registerSelf()
    {
        Com::OwnedBstr name(SysAllocString(u"ZELK Configuration"));
        ASSERT_EQ(server->ClientRegister(name.get(), nullptr, static_cast<LONG>(::getpid()), 1, &self), S_OK);
    }

    std::vector<SHORT> handles(enComponentCat category)
    {
        Com::Ref<IEnumTovikHandles> list;
        SHORT count = 0;
        EXPECT_EQ(registry->GetHandles(category, &list, &count), S_OK);
        std::vector<SHORT> ids(static_cast<size_t>(std::max<SHORT>(count, 1)));
        ULONG fetched = 0;
        if (list && count > 0) {
            list->Next(static_cast<ULONG>(count), ids.data(), &fetched);
        }
        ids.resize(fetched);
        return ids;
    }

    // A count slot's value, or -1 when it failed.
    SHORT countOf(HRESULT (IConfigAgent::*slot)(SHORT*))
    {
        SHORT value = -1;
        return SUCCEEDED((agent.get()->*slot)(&value)) ? value : SHORT(-1);
    }

    // Waits until every event requested so far has arrived: the server delivers its events in
    // the order they were requested, so once a marker requested now arrives (event 4 with a port
    // id of its own, from the test component that registerServer registers), those before it
    // have too.
    void drainEvents()
    {
        if (!marker) {
            Com::OwnedBstr progId(SysAllocString(ZelkTestEventComponentProgId));
            SHORT id = 0;
            ASSERT_EQ(server->ComponentCreate(progId.get(), 7, &id, &marker), S_OK);
        }
        const SHORT markerPort = ++lastMarker;
        LONG unused = 0;
        ASSERT_EQ(marker->TestComponent(testCustom, (EventComponentCommand::request << 16) | markerPort, &unused),
                  S_OK);
        const ZelkTest::ServerEventWaiter::Event wanted{serverEventUpdatePortStatus, markerPort, 0};
        ASSERT_TRUE(log->waitUntil([&] {
            const std::vector<ZelkTest::ServerEventWaiter::Event> all = log->events();
            return std::find(all.begin(), all.end(), wanted) != all.end();
        }));
    }

    ZelkTest::StateRoot root;
    Com::Ref<ITovikServer> server;
    Com::Ref<ITovikResources> registry;
    Com::Ref<ZelkTest::ServerEventWaiter> log;
    pid_t serverProcess = 0;
    SHORT agentId = 0;
    SHORT self = 0;
    Com::Ref<ITovikComponent> component;
    Com::Ref<IConfigAgent> agent;
    Com::Ref<IIpServerConfig> ip;
    Com::Ref<ITovikComponent> marker; // made by the first drainEvents
    SHORT lastMarker = 1000;
};

TEST_F(ConfigAgentProcess, IsCreatedByTheServerAndGivesTheClientsOwnServer)
{
    EXPECT_GE(agentId, 20000);
    const std::vector<SHORT> agents = handles(accAgent);
    EXPECT_NE(std::find(agents.begin(), agents.end(), agentId), agents.end());
    enComponentCat category = accNone;
    EXPECT_EQ(registry->GetCategory(agentId, &category), S_OK);
    EXPECT_EQ(category, accAgent);
    SHORT portId = 0;
    EXPECT_EQ(component->get_PortId(&portId), S_OK);
    EXPECT_EQ(portId, -1);

    Com::Ref<ITovikServer> given;
    ASSERT_EQ(agent->GetServer(&given), S_OK);
    EXPECT_EQ(query<IUnknown>(given.get()).get(), query<IUnknown>(server.get()).get());
}

// Clients count this test and a second client process, not the agent; there are no ports and so
// no phones at first.
TEST_F(ConfigAgentProcess, CountsTheServersClientsPortsAndPhones)
{
    EXPECT_EQ(countOf(&IConfigAgent::get_ClientCount), 0);
    registerSelf();
    EXPECT_EQ(countOf(&IConfigAgent::get_ClientCount), 1);
    ServerTest::ClientProcess second("configapp-second-client", "Second Client");
    second.start("");
    EXPECT_EQ(countOf(&IConfigAgent::get_ClientCount), 2);
    EXPECT_EQ(countOf(&IConfigAgent::get_PortCount), 0);
    EXPECT_EQ(countOf(&IConfigAgent::get_ActivePhoneCount), 0);
    second.child().send('q');
    EXPECT_EQ(second.child().finish(30000), 0u);
}

// Each listener read answers what the port configuration itself answers to this client, value
// and result alike (whatever the server's port configuration has built).
TEST_F(ConfigAgentProcess, AnswersEachListenerReadAsThePortConfigurationDoes)
{
    Com::Ref<ITovikPortConfig> plain;
    ASSERT_EQ(registry->GetITovikPortConfig(&plain), S_OK);
    Com::Ref<ITovikPortConfig3> config = query<ITovikPortConfig3>(plain.get());
    ASSERT_TRUE(config);
    struct Row {
        const char* slot;
        std::function<HRESULT(std::string&)> agent;
        std::function<HRESULT(std::string&)> direct;
    };
    auto number = [](auto v) { return std::to_string(v); };
    auto text = [](BSTR b) { return narrow(b); };
    const Row rows[] = {
        {"38",
         [&](std::string& v) {
             LONG x = -7;
             HRESULT hr = ip->get_TcpIpServerEnabled(&x);
             v = number(x);
             return hr;
         },
         [&](std::string& v) {
             LONG x = -7;
             HRESULT hr = config->get_TcpIpServerEnabled(&x);
             v = number(x);
             return hr;
         }},
        {"40",
         [&](std::string& v) {
             ULONG x = 7;
             HRESULT hr = ip->get_TcpIpServerPort(&x);
             v = number(static_cast<LONG>(x));
             return hr;
         },
         [&](std::string& v) {
             LONG x = 7;
             HRESULT hr = config->get_TcpIpServerPort(&x);
             v = number(x);
             return hr;
         }},
        {"42",
         [&](std::string& v) {
             Com::OwnedBstr x;
             HRESULT hr = ip->get_TcpIpServerAddress(&x);
             v = text(x.get());
             return hr;
         },
         [&](std::string& v) {
             Com::OwnedBstr x;
             HRESULT hr = config->get_TcpIpServerAddress(&x);
             v = text(x.get());
             return hr;
         }},
        {"43",
         [&](std::string& v) {
             ULONG x = 7;
             HRESULT hr = ip->get_TcpIpServerActualPort(&x);
             v = number(static_cast<LONG>(x));
             return hr;
         },
         [&](std::string& v) {
             LONG x = 7;
             HRESULT hr = config->get_TcpIpServerActualPort(&x);
             v = number(x);
             return hr;
         }},
        {"44",
         [&](std::string& v) {
             Com::OwnedBstr x;
             HRESULT hr = ip->get_TcpIpServerName(&x);
             v = text(x.get());
             return hr;
         },
         [&](std::string& v) {
             Com::OwnedBstr x;
             HRESULT hr = config->get_TcpIpServerName(&x);
             v = text(x.get());
             return hr;
         }},
        {"48",
         [&](std::string& v) {
             LONG x = -7;
             HRESULT hr = ip->get_TcpIpServerMode(&x);
             v = number(x);
             return hr;
         },
         [&](std::string& v) {
             LONG x = -7;
             HRESULT hr = config->get_TcpIpServerMode(&x);
             v = number(x);
             return hr;
         }},
        {"51",
         [&](std::string& v) {
             LONG x = -7;
             HRESULT hr = ip->get_TcpIpPortNamingMode(&x);
             v = number(x);
             return hr;
         },
         [&](std::string& v) {
             LONG x = -7;
             HRESULT hr = config->get_TcpIpPortNamingMode(&x);
             v = number(x);
             return hr;
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string("slot ") + row.slot);
        std::string byAgent, byConfig;
        const HRESULT agentResult = row.agent(byAgent);
        EXPECT_EQ(hex(agentResult), hex(row.direct(byConfig)));
        if (SUCCEEDED(agentResult)) {
            EXPECT_EQ(byAgent, byConfig);
        }
    }
}

// ComponentRemove stops the agent and takes it off the registry; the client's pointer then fails
// without waiting.
TEST_F(ConfigAgentProcess, IsStoppedAndUnlistedByComponentRemove)
{
    ASSERT_EQ(server->ComponentRemove(agentId), S_OK);
    const std::vector<SHORT> agents = handles(accAgent);
    EXPECT_EQ(std::find(agents.begin(), agents.end(), agentId), agents.end());
    SHORT count = 0;
    EXPECT_EQ(agent->get_ClientCount(&count), E_FAIL);
    Com::Ref<ITovikServer> given;
    EXPECT_EQ(agent->GetServer(&given), E_FAIL);
    LONG value = 0;
    EXPECT_EQ(ip->get_TcpIpServerMode(&value), E_FAIL);
}

// A server killed under the client: every slot of the agent answers RPC_E_DISCONNECTED.
TEST_F(ConfigAgentProcess, AnswersDisconnectedInEverySlotOnceTheServerIsKilled)
{
    ASSERT_EQ(::kill(serverProcess, SIGKILL), 0);
    ASSERT_TRUE(ServerTest::waitForProcessEnd(serverProcess));
    serverProcess = 0;

    SHORT count = 0;
    LONG value = 0;
    ULONG unsignedValue = 0;
    Com::Ref<ITovikServer> given;
    Com::OwnedBstr text;
    const std::pair<const char*, std::function<HRESULT()>> slots[] = {
        {"3", [&] { return agent->GetServer(&given); }},
        {"18", [&] { return agent->get_ClientCount(&count); }},
        {"20", [&] { return agent->get_PortCount(&count); }},
        {"24", [&] { return agent->get_ActivePhoneCount(&count); }},
        {"38", [&] { return ip->get_TcpIpServerEnabled(&value); }},
        {"39", [&] { return ip->put_TcpIpServerEnabled(1); }},
        {"40", [&] { return ip->get_TcpIpServerPort(&unsignedValue); }},
        {"41", [&] { return ip->put_TcpIpServerPort(0); }},
        {"42", [&] { return ip->get_TcpIpServerAddress(&text); }},
        {"43", [&] { return ip->get_TcpIpServerActualPort(&unsignedValue); }},
        {"44", [&] { return ip->get_TcpIpServerName(&text); }},
        {"45", [&] { return ip->StartTcpIpServerOnAddress(nullptr, nullptr); }},
        {"48", [&] { return ip->get_TcpIpServerMode(&value); }},
        {"51", [&] { return ip->get_TcpIpPortNamingMode(&value); }},
        {"52", [&] { return ip->put_TcpIpPortNamingMode(0); }},
    };
    for (const auto& [slot, call] : slots) {
        EXPECT_EQ(hex(call()), hex(RPC_E_DISCONNECTED)) << "slot " << slot;
    }
    self = 0; // nothing to unregister from
}

// ---- The listener's rows ----

// Waits (at most 30 s) until the peer of a connected socket has ended its side.
bool peerEnds(int fd)
{
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 30000) == 1 && (p.revents & (POLLRDHUP | POLLHUP)) != 0;
}

// Slots 41(0) and 39(1) start the listener; a simulated phone connects over TCP and becomes a
// port with a ready phone; 39(0) ends its connection and both counts go back to 0.
TEST_F(ConfigAgentProcess, SwitchesTheListenerAndCountsThePhoneThatConnects)
{
    ASSERT_EQ(ip->put_TcpIpServerPort(0), S_OK);
    ASSERT_EQ(ip->put_TcpIpServerEnabled(1), S_OK);
    LONG enabled = 0, mode = 0;
    ULONG port = 0;
    Com::OwnedBstr address, name;
    EXPECT_EQ(ip->get_TcpIpServerEnabled(&enabled), S_OK);
    EXPECT_EQ(enabled, 1);
    EXPECT_EQ(ip->get_TcpIpServerMode(&mode), S_OK);
    EXPECT_EQ(mode, 1);
    ASSERT_EQ(ip->get_TcpIpServerActualPort(&port), S_OK);
    ASSERT_GT(port, 0u);
    ASSERT_LT(port, 65536u);
    EXPECT_EQ(ip->get_TcpIpServerAddress(&address), S_OK);
    EXPECT_FALSE(narrow(address.get()).empty());
    EXPECT_EQ(ip->get_TcpIpServerName(&name), S_OK);
    EXPECT_FALSE(narrow(name.get()).empty());

    SimulatedPhone phone{SimulatedPhone::Identity{0x0BADCAFE, 12, modeDiagnostic}};
    const int connection = connectLoopback(static_cast<uint16_t>(port));
    const int watch = ::dup(connection);
    phone.serve(connection);
    EXPECT_TRUE(log->waitUntil([&] { return countOf(&IConfigAgent::get_PortCount) == 1; }));
    EXPECT_TRUE(log->waitUntil([&] { return countOf(&IConfigAgent::get_ActivePhoneCount) == 1; }));

    ASSERT_EQ(ip->put_TcpIpServerEnabled(0), S_OK);
    EXPECT_TRUE(peerEnds(watch));
    ::close(watch);
    EXPECT_TRUE(log->waitUntil([&] { return countOf(&IConfigAgent::get_PortCount) == 0; }));
    EXPECT_TRUE(log->waitUntil([&] { return countOf(&IConfigAgent::get_ActivePhoneCount) == 0; }));
    phone.hangUp();
}

// Slot 45 with a port text gives mode 4 and listens there; with "0", mode 3.
TEST_F(ConfigAgentProcess, StartsTheListenerOnAGivenAddress)
{
    uint16_t freePort = 0;
    ::close(listenLoopback(freePort));
    struct Row {
        std::u16string port;
        LONG mode;
    };
    const std::string portText = std::to_string(freePort);
    const Row rows[] = {{std::u16string(portText.begin(), portText.end()), 4}, {u"0", 3}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.port.begin(), row.port.end()));
        Com::OwnedBstr address(SysAllocString(u"127.0.0.1"));
        Com::OwnedBstr port(SysAllocString(row.port.c_str()));
        ASSERT_EQ(ip->StartTcpIpServerOnAddress(address.get(), port.get()), S_OK);
        LONG mode = 0;
        EXPECT_EQ(ip->get_TcpIpServerMode(&mode), S_OK);
        EXPECT_EQ(mode, row.mode);
        ULONG actual = 0;
        ASSERT_EQ(ip->get_TcpIpServerActualPort(&actual), S_OK);
        if (row.mode == 4) {
            EXPECT_EQ(actual, freePort);
        }
        const int probe = connectLoopback(static_cast<uint16_t>(actual));
        EXPECT_GE(probe, 0);
        ::close(probe);
        ASSERT_EQ(ip->put_TcpIpServerEnabled(0), S_OK);
    }
}

// Slot 52 sets what 51 reads; 3 is refused, and so is any change while the listener runs.
TEST_F(ConfigAgentProcess, SetsTheNamingModeOnlyWhileTheListenerIsOff)
{
    LONG naming = -1;
    ASSERT_EQ(ip->put_TcpIpPortNamingMode(1), S_OK);
    EXPECT_EQ(ip->get_TcpIpPortNamingMode(&naming), S_OK);
    EXPECT_EQ(naming, 1);
    EXPECT_EQ(ip->put_TcpIpPortNamingMode(3), E_INVALIDARG);
    ASSERT_EQ(ip->put_TcpIpServerPort(0), S_OK);
    ASSERT_EQ(ip->put_TcpIpServerEnabled(1), S_OK);
    EXPECT_EQ(ip->put_TcpIpPortNamingMode(0), E_INVALIDARG);
    EXPECT_EQ(ip->get_TcpIpPortNamingMode(&naming), S_OK);
    EXPECT_EQ(naming, 1);
    ASSERT_EQ(ip->put_TcpIpServerEnabled(0), S_OK);
}

// An advised client receives one event 13 for each call of 39, 41, 45 and 52 that changed
// something, and none for one that changed nothing.
TEST_F(ConfigAgentProcess, TellsTheClientsOfEachChangeOnce)
{
    Com::OwnedBstr loopback(SysAllocString(u"127.0.0.1"));
    Com::OwnedBstr anyPort(SysAllocString(u"0"));
    struct Row {
        const char* what;
        std::function<HRESULT()> call;
        size_t events;
    };
    const Row rows[] = {
        {"41 changes the port", [&] { return ip->put_TcpIpServerPort(1); }, 1},
        {"41 to the same port", [&] { return ip->put_TcpIpServerPort(1); }, 0},
        {"41 back to 0", [&] { return ip->put_TcpIpServerPort(0); }, 1},
        {"52 changes the naming", [&] { return ip->put_TcpIpPortNamingMode(1); }, 1},
        {"52 to the same naming", [&] { return ip->put_TcpIpPortNamingMode(1); }, 0},
        {"39 switches on", [&] { return ip->put_TcpIpServerEnabled(1); }, 1},
        {"39 on while on", [&] { return ip->put_TcpIpServerEnabled(1); }, 0},
        {"39 switches off", [&] { return ip->put_TcpIpServerEnabled(0); }, 1},
        {"45 starts on loopback", [&] { return ip->StartTcpIpServerOnAddress(loopback.get(), anyPort.get()); }, 1},
        {"39 switches off again", [&] { return ip->put_TcpIpServerEnabled(0); }, 1},
    };
    drainEvents(); // what the set-up raised
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const size_t from = log->size();
        EXPECT_EQ(row.call(), S_OK);
        drainEvents();
        EXPECT_EQ(log->count(serverEventUpdateIpServer, from), row.events);
    }
}

} // namespace ConfigAgentProcessTest_test
