// The server with its clients, each a process of its own: a single-threaded client that starts
// the server through activation and sees it run inside its wait, registers, reads the status
// and the registry, creates and removes a component of a library registered for the test, reaches
// the thread trace snapshot and unregisters, after which the server stops and ends with 0; the
// order of events across three clients, one killed and one stopped meanwhile; SIGTERM; a start
// that fails; the hot-plug of a simulated phone linked as COM9 in the directory source, which
// the server program adds, starts and follows through an unplug and a replug; and the registered
// program itself started by a client's activation.
//
// The server is mostly this test program in the role "zelk-server" (serverMain with hooks set
// by the role), so that its start can be held until the first client waits for it; a client is
// the role "server-client", which reports every event and every answer to the test as a line.
#include "ClientProcess.h"
#include "ServerProcess.h"
#include "component/EventComponent.h"

#include "testing/Child.h"
#include "testing/ScopedEnv.h"
#include "testing/TempFolder.h"

#include "ServerLifetime.h"
#include "ServerMain.h"
#include "TaskWindow.h"
#include "ZelkServer.h"

#include "packet/ComponentLibrary.h"
#include "phonesim/SimulatedComPort.h"

#include "com/Activation.h"
#include "com/Apartment.h"
#include "com/atl/Atl.h"
#include "com/rpc/RunFolder.h"
#include "com/rpc/Wire.h"
#include "contract/TovikServerLib.h"
#include "ui/User.h"
#include "win32/Errors.h"
#include "win32/Unique.h"
#include "win32/process/Root.h"
#include "win32/process/Thread.h"
#include "win32/registry/Registry.h"
#include "win32/text/Utf8.h"
#include "win32/windows/Message.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace ServerClientsTest_test {

using ServerTest::hex;
using ServerTest::narrow;
using ServerTest::say;

// ---- The server's role ----

// A user who never answers: the modals wait for an answer (a renderer that draws nothing), and
// the caption of each that begins is written as a line to the fifo "modals" of the state root.
class SilentUser : public platform::ui::Renderer {
public:
    void modalBegan(const platform::ui::ModalInfo& modal) override
    {
        const int fd = ::open((platform::stateRoot() + "/modals").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            return;
        }
        const std::string line = platform::toUtf8(modal.caption) + "\n";
        [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
        ::close(fd);
    }
};

// Inside the pass that fires the event (12, -99, 0), on the pump's thread, A (3, 101, 0), X
// (extended 6, "X", 102), B (4, 103, 0) and C (13, 104, 0) are requested.
void requestInsideThePassOf12(enServerEvent event)
{
    if (event != serverEventApsUseOnly) {
        return;
    }
    const ZelkServerRef server = serverModule.CurrentServer();
    if (!server) {
        return;
    }
    server->RequestEvent(serverEventUpdatePhoneStatus, 101, 0);
    VARIANT name;
    VARIANT id;
    VariantInit(&name);
    VariantInit(&id);
    name.vt = VT_BSTR;
    name.bstrVal = SysAllocString(u"X");
    id.vt = VT_I2;
    id.iVal = 102;
    server->RequestEventEx(serverEventUpdateListPortConfigs, name, id);
    VariantClear(&name);
    server->RequestEvent(serverEventUpdatePortStatus, 103, 0);
    server->RequestEvent(serverEventUpdateIpServer, 104, 0);
}

// "hold": the start waits until a client waits for the running event. "throw": the start throws.
// "silent": nobody answers the dialogs (SilentUser). "grace": a server started by activation
// waits 300 ms for its first client. "no-linger": the leaving of the last client stops the run at
// once; "long-linger": the run serves on for 10 s after it. "deadline": a call into a client ends after 300 ms, and a
// client's queue holds 3 events.
// In every mode the pass that fires event 12 requests four more (requestInsideThePassOf12).
int serverRole(const std::string& mode)
{
    if (mode == "grace") {
        ServerLifetime::instance().setGraceForTest(ServerTest::testGrace);
    } else if (mode == "no-linger") {
        ServerLifetime::instance().setLingerForTest(std::chrono::milliseconds{0});
    } else if (mode == "long-linger") {
        ServerLifetime::instance().setLingerForTest(std::chrono::seconds{10});
    }
    static SilentUser silent;
    if (mode == "silent") {
        platform::ui::setRenderer(&silent);
    }
    zelkServerTestHooks().firedInPass = requestInsideThePassOf12;
    std::mutex lock;
    std::condition_variable changed;
    bool clientWaits = false;
    if (mode == "hold") {
        zelkServerTestHooks().waitingForRunning = [&] {
            std::lock_guard guard(lock);
            clientWaits = true;
            changed.notify_all();
        };
        zelkServerTestHooks().beforeStart = [&] {
            std::unique_lock guard(lock);
            changed.wait_for(guard, std::chrono::seconds(30), [&] { return clientWaits; });
        };
    } else if (mode == "throw") {
        zelkServerTestHooks().beforeStart = [] { throw std::runtime_error("a start that throws"); };
    } else if (mode == "deadline") {
        zelkServerTestHooks().beforeStart = [] {
            if (const ZelkServerRef server = serverModule.CurrentServer()) {
                server->SetDeliveryLimitsForTest({3, std::chrono::seconds(30), std::chrono::milliseconds(300)});
            }
        };
    }
    // Written by name: a root the test already removed is not made again for the answer.
    const std::string root = platform::stateRootName();
    std::ofstream(root + "/server-pid") << ::getpid();
    char program[] = "ZelkServer";
    char embedding[] = "-Embedding";
    char* argv[] = {program, embedding, nullptr};
    const int code = serverMain(2, argv);
    std::ofstream(root + "/server-exit") << code;
    return code;
}
const ZelkTest::ChildRole serverRoleEntry("zelk-server", serverRole);

// ---- The client's role ----

// The status, the registered clients and this client's record.
std::string statusLine(ITovikServer* server, SHORT self)
{
    enServerStatus status = serverStatusStopping;
    server->get_ServerStatus(&status);
    std::string line = "status " + std::to_string(status) + " clients";
    Com::Ref<ITovikResources> registry;
    if (FAILED(server->GetITovikResources(&registry))) {
        return line + " <no registry>";
    }
    Com::Ref<IEnumTovikHandles> handles;
    SHORT count = 0;
    registry->GetHandles(accClient, &handles, &count);
    std::vector<SHORT> ids(std::max<SHORT>(count, 1));
    ULONG fetched = 0;
    if (handles) {
        handles->Next(static_cast<ULONG>(count), ids.data(), &fetched);
    }
    for (ULONG i = 0; i < fetched; ++i) {
        line += " " + std::to_string(ids[i]);
    }
    Com::Ref<ITovikComponent> component;
    Com::Ref<ITovikClient> client;
    if (FAILED(registry->GetComponent(self, &component)) || FAILED(component->QueryInterface(&client))) {
        return line + " <no record>";
    }
    BSTR name = nullptr;
    BSTR machine = reinterpret_cast<BSTR>(1);
    LONG process = 0;
    client->get_ClientName(&name);
    client->get_MachineName(&machine);
    client->get_ProcessId(&process);
    line += " name " + narrow(name) + " machine " + narrow(machine) + " pid " +
            (process == static_cast<LONG>(::getpid()) ? "mine" : std::to_string(process));
    SysFreeString(name);
    SysFreeString(machine);
    return line;
}

std::string snapshotLine()
{
    Com::Ref<IThreadTraceSnapshot> snapshot;
    HRESULT hr = CoCreateInstance(CLSID_ThreadTraceSnapshot, nullptr, CLSCTX_LOCAL_SERVER, COM_IID_OUT(&snapshot));
    if (FAILED(hr)) {
        return "snapshot " + hex(hr);
    }
    BSTR name = SysAllocString(u"worker");
    hr = snapshot->AddThread(7, name);
    SysFreeString(name);
    LONG count = 0;
    LONG id = 0;
    BSTR back = nullptr;
    snapshot->get_ThreadCount(&count);
    snapshot->get_ThreadId(0, &id);
    snapshot->get_ThreadName(0, &back);
    const std::string line =
        "snapshot " + hex(hr) + " " + std::to_string(count) + " " + std::to_string(id) + " " + narrow(back);
    SysFreeString(back);
    return line;
}

// Every configured port: "ports <id> <name>|<label>|<rate>|<status> ...".
std::string portsLine(ITovikServer* server)
{
    Com::Ref<ITovikResources> registry;
    Com::Ref<ITovikPortConfig> config;
    if (FAILED(server->GetITovikResources(&registry)) || FAILED(registry->GetITovikPortConfig(&config))) {
        return "ports <no port configuration>";
    }
    Com::Ref<IEnumTovikHandles> handles;
    SHORT count = 0;
    std::string line = "ports";
    if (FAILED(config->GetPortIds(&handles, &count)) || count == 0) {
        return line;
    }
    std::vector<SHORT> ids(static_cast<size_t>(count));
    ULONG fetched = 0;
    handles->Next(static_cast<ULONG>(count), ids.data(), &fetched);
    for (ULONG i = 0; i < fetched; ++i) {
        BSTR name = nullptr;
        BSTR label = nullptr;
        LONG rate = 0;
        enPortConfigStatus status{};
        config->GetPortName(ids[i], &name);
        config->GetPortLabel(ids[i], &label);
        config->GetPortRate(ids[i], &rate);
        config->get_status(ids[i], &status);
        line += " " + std::to_string(ids[i]) + " " + narrow(name) + "|" + narrow(label) + "|" + std::to_string(rate) +
                "|" + std::to_string(status);
        SysFreeString(name);
        SysFreeString(label);
    }
    return line;
}

// The phone of the first port: "phone <hr> <status> <esn in hex>".
std::string phoneLine(ITovikServer* server)
{
    Com::Ref<ITovikResources> registry;
    Com::Ref<ITovikPortConfig> config;
    Com::Ref<IEnumTovikHandles> handles;
    SHORT count = 0;
    SHORT id = 0;
    ULONG fetched = 0;
    if (FAILED(server->GetITovikResources(&registry)) || FAILED(registry->GetITovikPortConfig(&config)) ||
        FAILED(config->GetPortIds(&handles, &count)) || count == 0 || FAILED(handles->Next(1, &id, &fetched))) {
        return "phone <no port>";
    }
    Com::Ref<ITovikPhone> phone;
    const HRESULT hr = registry->GetPhoneByPortId(id, &phone);
    if (FAILED(hr) || !phone) {
        return "phone " + hex(hr);
    }
    enPhoneStatus status{};
    ULONG esn = 0;
    phone->get_PhoneStatus(&status);
    phone->get_Esn(&esn);
    char esnText[16];
    std::snprintf(esnText, sizeof esnText, "%08X", static_cast<unsigned>(esn));
    return "phone " + hex(hr) + " " + std::to_string(status) + " " + esnText;
}

int clientRole(const std::string& name)
{
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const ServerTest::ClientSession session = ServerTest::openClientSession(name);
    if (!session.server) {
        return 1;
    }
    ITovikServer* server = session.server.get();
    const SHORT self = session.self;
    Com::Ref<ITovikComponent> component;
    SHORT componentId = 0;
    ServerTest::serveCommands([&](char command) {
        LONG unused = 0;
        HRESULT hr = S_OK;
        switch (command) {
        case 's': say(statusLine(server, self)); break;
        case 'c': {
            BSTR progId = SysAllocString(ZelkTestEventComponentProgId);
            hr = server->ComponentCreate(progId, 7, &componentId, &component);
            SysFreeString(progId);
            say("created " + hex(hr) + " " + std::to_string(componentId));
            break;
        }
        case 'r': say("removed " + hex(server->ComponentRemove(componentId))); break;
        case 'h':
            say("requested 12 " +
                hex(component->TestComponent(testCustom, EventComponentCommand::request12 << 16, &unused)));
            break;
        case 't': say(snapshotLine()); break;
        case 'p': say(portsLine(server)); break;
        case 'f': say(phoneLine(server)); break;
        case 'u': say("unregistered " + hex(server->ClientUnregister(self))); break;
        case 'x': say("shutdown " + hex(server->RequestServerShutdown())); break;
        case 'w':
            ServerTest::ReportingSink::hangAtNextEvent = true;
            say("hangs at the next event");
            break;
        default:
            if (command >= 'A' && command <= 'Z') {
                say("requested " + hex(component->TestComponent(
                                       testCustom, (EventComponentCommand::request << 16) | command, &unused)));
            }
            break;
        }
    });
    component = nullptr;
    return 0;
}
const ZelkTest::ChildRole clientRoleEntry("server-client", clientRole);

// ---- The test's side ----

// A client process in the role "server-client".
class Client : public ServerTest::ClientProcess {
public:
    explicit Client(const std::string& name) : ClientProcess("server-client", name) {}

    // Asks for the phone until it reports `status` ("phone 00000000 <status> <esn>"), waiting for
    // the next phone event between two asks; the last answer.
    std::string waitForPhone(const std::string& status)
    {
        std::string line;
        for (int asks = 0; asks < 50; ++asks) {
            const size_t seen = events({"3"}).size();
            line = command('f');
            if (line.rfind("phone 00000000 " + status + " ", 0) == 0 || !waitForEvents({"3"}, seen + 1)) {
                break;
            }
        }
        return line;
    }
};

std::string serverExit(const ZelkTest::StateRoot& root)
{
    return ServerTest::readFile(root.path() + "/server-exit");
}

// The client unregisters as the last one: the server fires its stopping event and, once the
// client has quit, ends with 0.
void leaveLast(Client& client, int32_t server, const ZelkTest::StateRoot& root)
{
    EXPECT_EQ(client.command('u'), "unregistered 00000000");
    EXPECT_TRUE(client.waitForEvent("2:-1:0")) << "the stopping event";
    client.child().send('q');
    EXPECT_EQ(client.child().finish(), 0u);
    ASSERT_TRUE(ServerTest::waitForProcessEnd(server));
    EXPECT_EQ(serverExit(root), "0");
}

TEST(ServerClients, AClientStartsTheServerSeesItRunInsideItsWaitUsesItAndItsLeavingStopsTheServer)
{
    ZelkTest::StateRoot root;
    ServerTest::registerServer(root, "hold");
    Client client("Test Client");
    const int32_t server = client.start("registered 00000000 20000");
    // Start was held until the client waited: starting and running both arrived inside the wait
    // (the registration's own event may already have followed them).
    EXPECT_EQ(client.events({"0", "1"}), (std::vector<std::string>{"0:-1:0 w", "1:-1:0 w"}));

    EXPECT_EQ(client.command('s'), "status 1 clients 20000 name Test Client machine <null> pid mine");
    EXPECT_EQ(client.command('c'), "created 00000000 20001");
    EXPECT_EQ(client.command('r'), "removed 00000000");
    EXPECT_TRUE(client.waitForEvent("15:7:-15")) << "the component's Stop was called";
    EXPECT_TRUE(client.waitForEvent("5:1:20001"));
    EXPECT_EQ(client.command('t'), "snapshot 00000000 1 7 worker");

    EXPECT_EQ(client.command('u'), "unregistered 00000000");
    EXPECT_TRUE(client.waitForEvent("2:-1:0")) << "the stopping event";
    const std::vector<std::string> order = client.events({"0", "1", "2", "5", "15"});
    const std::vector<std::string> expectedStart = {"0:-1:0 w",  "1:-1:0 w", "5:0:20000",
                                                    "5:0:20001", "15:7:-15", "5:1:20001"};
    ASSERT_GE(order.size(), expectedStart.size() + 1);
    EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 6), expectedStart);
    EXPECT_EQ(order.back(), "2:-1:0");
    client.child().send('q');
    EXPECT_EQ(client.child().finish(), 0u);
    ASSERT_TRUE(ServerTest::waitForProcessEnd(server));
    EXPECT_EQ(serverExit(root), "0");
}

// A client process killed without unregistering: as its connection closes, the server removes the
// component it made and unregisters it, and the other client hears of both within a second.
TEST(ServerClients, AKilledClientIsUnregisteredAndTheOthersHearOfItAtOnce)
{
    ZelkTest::StateRoot root;
    ServerTest::registerServer(root, "plain");
    Client survivor("survivor");
    const int32_t server = survivor.start("registered 00000000 20000");
    Client killed("killed");
    EXPECT_EQ(killed.start("registered 00000000 20001"), server);
    EXPECT_EQ(killed.command('c'), "created 00000000 20002");
    EXPECT_TRUE(survivor.waitForEvent("5:0:20002"));

    ASSERT_EQ(::kill(killed.pid(), SIGKILL), 0);
    const auto killedAt = std::chrono::steady_clock::now();
    const auto left = [&] {
        const auto passed = std::chrono::steady_clock::now() - killedAt;
        return static_cast<int>(
            std::max<int64_t>(0, 1000 - std::chrono::duration_cast<std::chrono::milliseconds>(passed).count()));
    };
    EXPECT_TRUE(survivor.waitForEvent("5:1:20002", left())) << "its component removed";
    EXPECT_TRUE(survivor.waitForEvent("5:1:20001", left())) << "it unregistered";
    EXPECT_EQ(survivor.command('s'), "status 1 clients 20000 name survivor machine <null> pid mine");
    killed.child().finish();
    leaveLast(survivor, server, root);
}

// The last client killed: its unregistration is the last, and the server stops by the automatic
// shutdown.
TEST(ServerClients, TheLastClientKilledEndsTheServerByTheAutomaticShutdown)
{
    ZelkTest::StateRoot root;
    ServerTest::registerServer(root, "plain");
    Client only("only");
    const int32_t server = only.start("registered 00000000 20000");
    ASSERT_EQ(::kill(only.pid(), SIGKILL), 0);
    ASSERT_TRUE(ServerTest::waitForProcessEnd(server));
    EXPECT_EQ(serverExit(root), "0");
    only.child().finish();
}

// A connection to the server's socket that makes one call (a round trip of the layer's own
// service) and then stays idle: the answer's HRESULT, or 1 when none came within 20 s.
HRESULT idleConnectionAnswer(int32_t server, platform::UniqueFd& held)
{
    held.reset(Com::Rpc::RunFolder::connectTo(Com::Rpc::RunFolder::path(), server));
    if (!held) {
        return 1;
    }
    Com::Rpc::Writer call;
    call.u32(0); // the length, below
    call.u8(1);  // a call
    call.u8(0);
    call.u16(0);
    call.u32(1);                                                            // its id
    call.u64(0);                                                            // the layer's service
    call.guid(Com::guidFromText("{6A57BC17-686C-42B9-BC61-0D1FC9C844B1}")); // its interface
    call.u32(4);                                                            // the round trip
    const uint32_t length = static_cast<uint32_t>(call.size() - 4);
    std::memcpy(call.buffer().data(), &length, 4);
    if (::send(held.get(), call.buffer().data(), call.size(), MSG_NOSIGNAL) != ssize_t(call.size())) {
        return 1;
    }
    uint8_t reply[16] = {};
    for (size_t got = 0; got < sizeof reply;) {
        pollfd ready{held.get(), POLLIN, 0};
        const ssize_t n = ::poll(&ready, 1, 20000) == 1 ? ::recv(held.get(), reply + got, sizeof reply - got, 0) : -1;
        if (n <= 0) {
            return 1;
        }
        got += size_t(n);
    }
    HRESULT hr = 0;
    std::memcpy(&hr, reply + 12, 4);
    return hr;
}

// Hundreds of idle connections at a limit of 256 open files: the server raised its limit at the
// start, and once held to 256 it serves what its descriptors allow, answers the connections past
// its bounds with the reason, and a new client is served.
TEST(ServerClients, HundredsOfIdleConnectionsAtALimitOf256OpenFilesLeaveANewClientServed)
{
    ZelkTest::StateRoot root;
    ServerTest::registerServer(root, "plain");
    Client first("first");
    const int32_t server = first.start("registered 00000000 20000");
    rlimit started{};
    ASSERT_EQ(::prlimit(server, RLIMIT_NOFILE, nullptr, &started), 0);
    EXPECT_EQ(started.rlim_cur, started.rlim_max) << "the soft limit of open files was not raised";
    const rlimit held{256, 256};
    ASSERT_EQ(::prlimit(server, RLIMIT_NOFILE, &held, nullptr), 0);

    std::vector<platform::UniqueFd> idle(400);
    size_t served = 0;
    size_t refused = 0;
    for (platform::UniqueFd& connection : idle) {
        const HRESULT hr = idleConnectionAnswer(server, connection);
        if (hr == S_OK) {
            ++served;
        } else if (hr == HRESULT_FROM_WIN32(RPC_S_SERVER_TOO_BUSY)) {
            ++refused;
        } else {
            ADD_FAILURE() << "a connection got no answer: " << std::hex << hr;
            break;
        }
    }
    EXPECT_GT(served, 0u);
    EXPECT_GT(refused, 0u);

    Client next("next");
    EXPECT_EQ(next.start("registered 00000000 20001"), server) << "a new client was locked out";
    EXPECT_EQ(next.command('u'), "unregistered 00000000");
    next.child().send('q');
    EXPECT_EQ(next.child().finish(), 0u);
    idle.clear();
    leaveLast(first, server, root);
}

TEST(ServerClients, ANullClientNameStaysNull)
{
    ZelkTest::StateRoot root;
    ServerTest::registerServer(root, "plain");
    Client client("null");
    const int32_t server = client.start("registered 00000000 20000");
    EXPECT_EQ(client.command('s'), "status 1 clients 20000 name <null> machine <null> pid mine");
    leaveLast(client, server, root);
}

TEST(ServerClients, EveryClientGetsEveryEventInOrderWhileAnotherIsKilledOrStoppedAndSigtermEndsTheServer)
{
    ZelkTest::StateRoot root;
    ServerTest::registerServer(root, "plain");
    Client first("first");
    const int32_t server = first.start({});
    Client second("second");
    Client third("third");
    EXPECT_EQ(second.start({}), server);
    EXPECT_EQ(third.start({}), server);

    // A, X (extended), B, C requested inside the pass that fires the event 12: A, B, C, X.
    EXPECT_EQ(first.command('c').rfind("created 00000000 ", 0), 0u);
    EXPECT_EQ(first.command('h'), "requested 12 00000000");
    const std::vector<std::string> kinds = {"12", "3", "4", "13", "x6"};
    const std::vector<std::string> held = {"12:-99:0", "3:101:0", "4:103:0", "13:104:0", "x6:X:102"};
    for (Client* c : {&first, &second, &third}) {
        EXPECT_TRUE(c->waitForEvent("x6:X:102"));
        EXPECT_EQ(c->events(kinds), held);
    }

    // One killed: the others get everything, in order.
    TerminateProcess(third.child().process(), 9);
    EXPECT_EQ(first.command('D'), "requested 00000000");
    EXPECT_EQ(first.command('E'), "requested 00000000");
    for (Client* c : {&first, &second}) {
        EXPECT_TRUE(c->waitForEvent("4:69:0"));
        EXPECT_EQ(c->events({"4"}), (std::vector<std::string>{"4:103:0", "4:68:0", "4:69:0"}));
    }

    // One stopped: the other keeps receiving; once it runs again it gets what is requested then.
    // (A call of its own first: its answer to the last event has then reached the server.)
    EXPECT_EQ(second.command('s').rfind("status 1 clients ", 0), 0u);
    ASSERT_EQ(::kill(second.pid(), SIGSTOP), 0);
    EXPECT_EQ(first.command('F'), "requested 00000000");
    EXPECT_EQ(first.command('G'), "requested 00000000");
    EXPECT_TRUE(first.waitForEvent("4:71:0"));
    ASSERT_EQ(::kill(second.pid(), SIGCONT), 0);
    EXPECT_TRUE(second.waitForEvent("4:70:0")) << "the call whose answer came too late still ran";
    EXPECT_EQ(second.command('s').rfind("status 1 clients ", 0), 0u) << "it has answered again";
    EXPECT_EQ(first.command('H'), "requested 00000000");
    EXPECT_TRUE(first.waitForEvent("4:72:0"));
    EXPECT_TRUE(second.waitForEvent("4:72:0"));
    // G, fired while it did not answer, waited for it; nothing comes out of order.
    EXPECT_EQ(second.events({"4"}),
              (std::vector<std::string>{"4:103:0", "4:68:0", "4:69:0", "4:70:0", "4:71:0", "4:72:0"}));
    EXPECT_EQ(first.events({"4"}),
              (std::vector<std::string>{"4:103:0", "4:68:0", "4:69:0", "4:70:0", "4:71:0", "4:72:0"}));

    // SIGTERM: the server stops in order, fires the stopping event and ends with 0.
    ASSERT_EQ(::kill(server, SIGTERM), 0);
    EXPECT_TRUE(first.waitForEvent("2:-1:0"));
    EXPECT_TRUE(second.waitForEvent("2:-1:0"));
    ASSERT_TRUE(ServerTest::waitForProcessEnd(server));
    EXPECT_EQ(serverExit(root), "0");
    for (Client* c : {&first, &second}) {
        c->child().send('q');
        EXPECT_EQ(c->child().finish(), 0u);
    }
}

// A client stopped (SIGSTOP) past the call's deadline while events are raised keeps them: once
// continued it gets each in order. Stopped again, and one hung in its handler, while more events
// come than their queues hold: the stopped one gets the overflow mark once continued, the hung one
// is unadvised with the trace line; the other client gets everything, in order, meanwhile.
TEST(ServerClients, AClientStoppedOrHungPastTheDeadlineKeepsItsEventsOrIsToldItMissedThem)
{
    ZelkTest::StateRoot root;
    ZelkTest::TempFolder folder;
    const std::string trace = folder.native("trace.txt");
    ServerTest::registerServer(root, "deadline");
    const ZelkTest::ScopedEnv traceFile("ZELK_DEBUG_OUTPUT", trace);
    Client first("first");
    const int32_t server = first.start({});
    Client stopped("stopped");
    Client hung("hung");
    EXPECT_EQ(stopped.start({}), server);
    EXPECT_EQ(hung.start({}), server);
    EXPECT_EQ(first.command('c').rfind("created 00000000 ", 0), 0u);
    const std::string silent = "TOVIK Server: a client did not answer an event within 300 ms; its events wait "
                               "until it answers";
    const auto raise = [&](char letter) {
        EXPECT_EQ(first.command(letter), "requested 00000000");
        EXPECT_TRUE(first.waitForEvent("4:" + std::to_string(letter) + ":0"));
    };
    const auto port = [](const std::string& letters) {
        std::vector<std::string> events;
        for (const char letter : letters) {
            events.push_back("4:" + std::to_string(letter) + ":0");
        }
        return events;
    };

    // Its answers so far are in; stopped, it misses the deadline of A, and B waits for it.
    EXPECT_EQ(stopped.command('s').rfind("status 1 clients ", 0), 0u);
    ASSERT_EQ(::kill(stopped.pid(), SIGSTOP), 0);
    raise('A');
    ASSERT_TRUE(ServerTest::waitForTraceLines(trace, silent, 1, server));
    raise('B');
    ASSERT_EQ(::kill(stopped.pid(), SIGCONT), 0);
    EXPECT_TRUE(stopped.waitForEvent("4:66:0"));
    EXPECT_EQ(stopped.events({"4"}), port("AB")) << "nothing missed";

    // Stopped again, and the other hung in its handler of C: D, E and F fill their queues, G
    // overflows them.
    EXPECT_EQ(stopped.command('s').rfind("status 1 clients ", 0), 0u);
    EXPECT_EQ(hung.command('w'), "hangs at the next event");
    ASSERT_EQ(::kill(stopped.pid(), SIGSTOP), 0);
    raise('C');
    ASSERT_TRUE(ServerTest::waitForTraceLines(trace, silent, 3, server));
    for (const char letter : {'D', 'E', 'F', 'G'}) {
        raise(letter);
    }
    EXPECT_TRUE(ServerTest::waitForTraceLines(
        trace, "TOVIK Server: a client fell 4 events behind; it is told so and gets no more events", 2, server));
    ASSERT_EQ(::kill(stopped.pid(), SIGCONT), 0);
    EXPECT_TRUE(stopped.waitForEvent("8:-1:4")) << "the mark, once it answers";
    raise('H');
    EXPECT_EQ(stopped.command('s').rfind("status 1 clients ", 0), 0u);
    EXPECT_EQ(stopped.events({"4", "8"}), (std::vector<std::string>{"4:65:0", "4:66:0", "4:67:0", "8:-1:4"}));
    EXPECT_TRUE(hung.waitForEvent("4:67:0")) << "its last event";
    EXPECT_EQ(hung.events({"4"}), port("ABC"));
    EXPECT_EQ(first.events({"4"}), port("ABCDEFGH")) << "everything, in order";

    ASSERT_EQ(::kill(server, SIGTERM), 0);
    EXPECT_TRUE(first.waitForEvent("2:-1:0"));
    ASSERT_TRUE(ServerTest::waitForProcessEnd(server));
    ASSERT_EQ(::kill(hung.pid(), SIGKILL), 0);
    hung.child().finish();
    for (Client* c : {&first, &stopped}) {
        c->child().send('q');
        EXPECT_EQ(c->child().finish(), 0u);
    }
}

// The registered program itself, not this test program in a role: a client process's activation
// starts it in the client's state root (not in the root its inherited environment names), it
// serves the client, and it ends on its own when its last client leaves, or in order at SIGTERM
// or SIGHUP (the terminal it was started from closed). What it wrote on its streams holds no
// sanitizer report.
TEST(ServerClients, TheRegisteredProgramServesAClientProcessAndEndsWhenItLeavesOrAtAStopSignal)
{
    for (const int stopSignal : {0, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(stopSignal == SIGTERM ? "SIGTERM" : stopSignal == SIGHUP ? "SIGHUP" : "the last client leaves");
        ZelkTest::StateRoot root;
        ServerTest::registerServer(root);
        Client client("real");
        const int32_t server = client.start("registered 00000000 20000");
        ASSERT_GT(server, 0);
        EXPECT_EQ(ServerTest::programOf(server), ServerTest::serverProgram);
        EXPECT_EQ(client.command('s'), "status 1 clients 20000 name real machine <null> pid mine");
        if (stopSignal) {
            ASSERT_EQ(::kill(server, stopSignal), 0);
        } else {
            EXPECT_EQ(client.command('u'), "unregistered 00000000");
        }
        EXPECT_TRUE(client.waitForEvent("2:-1:0")) << "the stopping event";
        ASSERT_TRUE(ServerTest::waitForProcessEnd(server));
        client.child().send('q');
        EXPECT_EQ(client.child().finish(), 0u);
        EXPECT_EQ(ServerTest::startedServerOutput(root).find("Sanitizer"), std::string::npos)
            << ServerTest::startedServerOutput(root);
        // Its one line once it served: its process and the socket it listened on.
        const std::string socket = Com::Rpc::RunFolder::path() + "/" + Com::Rpc::RunFolder::socketName(server);
        EXPECT_NE(ServerTest::startedServerOutput(root).find("ZelkServer: serving, process " + std::to_string(server) +
                                                             ", socket " + socket + "\n"),
                  std::string::npos)
            << ServerTest::startedServerOutput(root);
    }
}

TEST(ServerClients, AStartThatThrowsAnswersEFailAndTheServerShutsDownInOrder)
{
    ZelkTest::StateRoot root;
    ZelkTest::TempFolder folder;
    const std::string trace = folder.native("trace.txt");
    ServerTest::registerServer(root, "throw");
    ZelkTest::ScopedEnv traceFile("ZELK_DEBUG_OUTPUT", trace);
    Client client("late");
    EXPECT_EQ(client.answer().rfind("client ", 0), 0u);
    const std::string activation = client.answer();
    // The activation may reach the class object before the start fails, or find the server gone.
    // A client that got the object learns of the failure either from the wait's answer or, when
    // the server has already ended its calls between processes, from the disconnection.
    if (activation.rfind("server ", 0) == 0) {
        const std::string advised = client.answer();
        EXPECT_TRUE(advised == "advised 00000000 00000000" || advised.find("80010108") != std::string::npos) << advised;
        const std::string running = client.answer();
        EXPECT_TRUE(running == "running 80004005" || running == "running 80010108")
            << "the client waiting without limit learns it: " << running;
    } else {
        EXPECT_EQ(activation.rfind("activation ", 0), 0u) << activation;
    }
    client.child().send('q');
    const int32_t server = std::stoi("0" + ServerTest::readFile(root.path() + "/server-pid"));
    ASSERT_GT(server, 0);
    ASSERT_TRUE(ServerTest::waitForProcessEnd(server));
    EXPECT_EQ(serverExit(root), "1") << "a start that failed is no success";
    const std::vector<std::string> messages = ServerTest::traceMessages(ServerTest::readFile(trace));
    const std::vector<std::string> expectedEnd = {
        "TOVIK Server: the start failed, so it ends",   "TOVIK Server: revoking class objects",
        "TOVIK Server: ending calls between processes", "TOVIK Server: releasing the single-instance lock",
        "TOVIK Server: terminating the module",         "TOVIK Server terminating",
    };
    // In this order, the components' own lines between them.
    std::vector<std::string> steps;
    std::copy_if(messages.begin(), messages.end(), std::back_inserter(steps), [&](const std::string& m) {
        return std::find(expectedEnd.begin(), expectedEnd.end(), m) != expectedEnd.end();
    });
    EXPECT_EQ(steps, expectedEnd);
}

// The hot-plug end to end: ZelkServer itself (with the outside components and the
// device-management library beside it) on a root with the directory source and the data folder,
// automatic port addition on, a client advised; the test links simulated phones as COM ports.
TEST(ServerHotPlug, APhoneLinkedAsCom9IsAddedStartedFollowedThroughAReplugAndAForeignDeviceAddsNothing)
{
    ZelkTest::StateRoot root;
    std::filesystem::create_directories(root.path() + "/dev/serial");
    std::filesystem::create_directories(root.path() + "/data/Brevanta/ZELK");
    ServerTest::registerServer(root);
    for (const char* library : {ZELK_SERIALPORT_LIBRARY, ZELK_PHONE_LIBRARY, ZELK_TCPCLIENT_LIBRARY}) {
        ASSERT_EQ(Zelk::Outside::registerLibraryFile(library, true), S_OK) << library;
    }
    // The program that activation starts takes its root from the environment.
    const ZelkTest::ScopedEnv rootForServer("ZELK_ROOT", root.path());
    Client client("hot-plug");
    const int32_t server = client.start({});
    EXPECT_NE(ServerTest::readFile(root.path() + "/data/Brevanta/ZELK/DriverData.config")
                  .find("type='14' value='Brevanta{1,1}(.)*(Diag|Tamrivex){1,1}(.)*'"),
              std::string::npos)
        << "the pattern file with the default pattern";
    EXPECT_EQ(client.command('p'), "ports");

    // A device whose description does not match, then the phone: the server hears them in this order.
    Zelk::Outside::SimulatedComPort foreign("COM8", {0x0BADF00D, 1, modeDiagnostic}, "Generic USB Serial", true);
    Zelk::Outside::SimulatedComPort phone("COM9", {0x12345678, 4242, modeDiagnostic}, "Brevanta USB Diag Port", true);
    ASSERT_TRUE(client.waitForEvents({"6", "4"}, 3));
    EXPECT_EQ(client.events({"6", "4"}), (std::vector<std::string>{"6:10000:0", "4:10000:0", "6:10000:0"}));
    EXPECT_EQ(client.command('p'), "ports 10000 COM9|COM9 (Auto add)|115200|" + std::to_string(portConfigRunning));
    EXPECT_EQ(client.waitForPhone(std::to_string(phoneStatusReady)), "phone 00000000 5 12345678");
    const std::vector<std::string> start = client.events({"6", "4", "5", "3"});
    EXPECT_GE(std::count_if(start.begin(), start.end(), [](const std::string& e) { return e.rfind("5:", 0) == 0; }), 2)
        << "the port's and the phone's components entered";

    // Unplugged: the port keeps its components and waits for its device (event 4), the phone has
    // no port.
    const size_t portEvents = client.events({"4"}).size();
    phone.unplug();
    std::filesystem::remove(root.path() + "/dev/serial/COM9");
    EXPECT_EQ(client.waitForPhone(std::to_string(phoneStatusPortNotPresent)).rfind("phone 00000000 2 ", 0), 0u);
    EXPECT_TRUE(client.waitForEvents({"4"}, portEvents + 1));
    EXPECT_EQ(client.command('p'), "ports 10000 COM9|COM9 (Auto add)|115200|" + std::to_string(portConfigWaitForPort));

    // Plugged in again: the same port running, the phone Ready again.
    phone.plugInAgain();
    EXPECT_EQ(client.waitForPhone(std::to_string(phoneStatusReady)), "phone 00000000 5 12345678");
    EXPECT_TRUE(client.waitForEvents({"4"}, portEvents + 2));
    EXPECT_EQ(client.command('p'), "ports 10000 COM9|COM9 (Auto add)|115200|" + std::to_string(portConfigRunning));

    EXPECT_EQ(client.command('u'), "unregistered 00000000");
    client.child().send('q');
    EXPECT_EQ(client.child().finish(), 0u);
    ASSERT_TRUE(ServerTest::waitForProcessEnd(server));
}

// The lines of the server's log (the process's logger file in the root's log folder).
std::string serverLog(const ZelkTest::StateRoot& root)
{
    std::string text;
    for (const auto& entry : std::filesystem::directory_iterator(root.path() + "/log")) {
        if (entry.path().string().ends_with(".events.log")) {
            text += ServerTest::readFile(entry.path().string());
        }
    }
    return text;
}

TEST(ServerShutdownRequest, TheConfigurationProgramsRequestStopsTheServerWhichOwnsTheTaskWindow)
{
    ZelkTest::StateRoot root;
    ServerTest::registerServer(root, "plain");
    EXPECT_FALSE(IsTaskWindowPresent());
    Client client("ZELK Configuration");
    const int32_t server = client.start("registered 00000000 20000");
    EXPECT_TRUE(IsTaskWindowPresent()) << "this process sees the server's window";
    EXPECT_EQ(client.command('x'), "shutdown 00000000");
    EXPECT_TRUE(client.waitForEvent("2:-1:0")) << "the stopping event";
    client.child().send('q');
    EXPECT_EQ(client.child().finish(), 0u);
    ASSERT_TRUE(ServerTest::waitForProcessEnd(server));
    EXPECT_EQ(serverExit(root), "0");
    EXPECT_FALSE(IsTaskWindowPresent());
    EXPECT_NE(serverLog(root).find("Stop request: no active clients; the server stops"), std::string::npos);
}

TEST(ServerShutdownRequest, WithAnotherClientTheHeadlessServerRunsOnUntilTheLastClientLeaves)
{
    ZelkTest::StateRoot root;
    ServerTest::registerServer(root, "plain");
    Client configuration("ZELK Configuration");
    const int32_t server = configuration.start("registered 00000000 20000");
    Client other("Ostrel");
    other.start("registered 00000000 20001");
    EXPECT_EQ(configuration.command('x'), "shutdown 00000000");
    // The request is handled on the server's main thread, which nothing of a client can wait
    // for: the clients read the status, each read a call to the server, until the log has the
    // line (or the limit has passed).
    const std::string expected = "Stop request: 1 active client; the server runs on";
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (serverLog(root).find(expected) == std::string::npos && std::chrono::steady_clock::now() < limit) {
        EXPECT_EQ(other.command('s').rfind("status 1 clients 20000 20001", 0), 0u);
    }
    EXPECT_NE(serverLog(root).find(expected), std::string::npos);
    EXPECT_EQ(other.command('s').rfind("status 1 clients 20000 20001", 0), 0u) << "still running";

    EXPECT_EQ(configuration.command('u'), "unregistered 00000000");
    EXPECT_EQ(other.command('s').rfind("status 1 clients 20001", 0), 0u);
    EXPECT_EQ(other.command('u'), "unregistered 00000000");
    EXPECT_TRUE(other.waitForEvent("2:-1:0")) << "the automatic shutdown";
    configuration.child().send('q');
    other.child().send('q');
    EXPECT_EQ(configuration.child().finish(), 0u);
    EXPECT_EQ(other.child().finish(), 0u);
    ASSERT_TRUE(ServerTest::waitForProcessEnd(server));
    EXPECT_EQ(serverExit(root), "0");
}

// The next line of a fifo the test reads ("" when none came within 30 s).
std::string nextLine(int fd)
{
    std::string line;
    for (;;) {
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, 30000) <= 0) {
            return {};
        }
        char c = 0;
        const ssize_t got = ::read(fd, &c, 1);
        if (got == 1 && c == '\n') {
            return line;
        }
        if (got == 1) {
            line += c;
        }
    }
}

// SIGTERM while the stop dialog waits for its user: the dialog ends as its Cancel, and the server
// stops in order, its configuration saved.
TEST(ServerShutdownRequest, SigtermWithTheStopDialogOpenStopsTheServerInOrder)
{
    ZelkTest::StateRoot root;
    ServerTest::registerServer(root, "silent");
    const std::string fifo = root.path() + "/modals";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int modals = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(modals, 0);
    Client configuration("ZELK Configuration");
    const int32_t server = configuration.start("registered 00000000 20000");
    Client other("Ostrel");
    other.start("registered 00000000 20001");
    EXPECT_EQ(ServerTest::storedSwitch(u"AutoServerShutdown"), "absent") << "nothing saved yet";

    EXPECT_EQ(configuration.command('x'), "shutdown 00000000");
    EXPECT_EQ(nextLine(modals), "ZELK Server Shutdown") << "the list of the other clients is open";
    ASSERT_EQ(::kill(server, SIGTERM), 0);
    EXPECT_TRUE(other.waitForEvent("2:-1:0")) << "the stopping event";
    ASSERT_TRUE(ServerTest::waitForProcessEnd(server));
    EXPECT_EQ(serverExit(root), "0");
    EXPECT_EQ(ServerTest::storedSwitch(u"AutoServerShutdown"), "1") << "the configuration was saved";
    EXPECT_NE(serverLog(root).find("Stop request: 1 active client; the server runs on"), std::string::npos)
        << "the dialog ended as its Cancel";
    for (Client* c : {&configuration, &other}) {
        c->child().send('q');
        EXPECT_EQ(c->child().finish(), 0u);
    }
    ::close(modals);
}

TEST(ServerShutdownRequest, AKilledServersWindowIsNoLongerSeen)
{
    ZelkTest::StateRoot root;
    ServerTest::registerServer(root, "plain");
    Client client("Ostrel");
    const int32_t server = client.start("registered 00000000 20000");
    EXPECT_TRUE(IsTaskWindowPresent());
    ASSERT_EQ(::kill(server, SIGKILL), 0);
    ASSERT_TRUE(ServerTest::waitForProcessEnd(server));
    EXPECT_FALSE(IsTaskWindowPresent());
    client.child().send('q');
    client.child().finish();
}

} // namespace ServerClientsTest_test
