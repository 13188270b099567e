// The outside port and phone components from client processes of the server: the program
// ZelkServer runs (started by the first client's activation) with the serial-port and phone
// libraries registered in the root, and this test plays the simulated phone on a pseudo-terminal
// linked as COM7. A client creates both components for a port through ComponentCreate, opens the
// port, connects the phone (the port's ITovikComponent it passes back reaches the server as its
// own object, or the phone would not take it), finds both by port id, reads the phone, exchanges
// packets through the phone and through the port, gets the modules and receives the phone's
// status events; then two clients exchange at once on the one phone, each getting its own answers,
// and the server stops with the components in it once both have gone. Components are removed only
// by the process that made them: a client's by that client, a configured port's by the server.
//
// A client is the role "phone-client" of this test program; it reports each answer to the test
// as a line.
#include "ClientProcess.h"
#include "ServerProcess.h"

#include "phonesim/ComponentTestSupport.h"
#include "phonesim/SimulatedComPort.h"

#include "testing/ScopedEnv.h"
#include "testing/TempFolder.h"

#include "com/Apartment.h"
#include "com/OwnedBstr.h"
#include "com/Ref.h"
#include "contract/PhoneInterfaces.h"
#include "contract/PortInterfaces.h"
#include "win32/Errors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace ServerPhoneClientsTest_test {

using ServerTest::hex;
using ServerTest::say;
using ZelkTest::query;
using Bytes = std::vector<uint8_t>;

constexpr SHORT portId = 7;
constexpr ULONG generous = 20000; // ms: a limit that a passing test never reaches
// The simulated phone answers a diagnostic request with this command by echoing it.
constexpr uint8_t echoCommand = 0x42;
constexpr int roundsEach = 200;

// ---- The client's role ----

std::string bytesText(const BYTE* data, ULONG length)
{
    std::string text;
    for (ULONG i = 0; i < length; ++i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, " %02X", static_cast<unsigned>(data[i]));
        text += byte;
    }
    return text;
}

// One diagnostic exchange: "<result> <length><bytes>".
std::string exchangeLine(IPacketTransport* transport, const Bytes& request, ULONG room)
{
    if (transport == nullptr) {
        return "<no transport>";
    }
    Bytes response(room, 0xEE);
    ULONG length = room;
    const HRESULT hr = transport->SendPacket(static_cast<ULONG>(request.size()), request.data(), 1, 0, generous,
                                             &length, response.data());
    return hex(hr) + " " + std::to_string(length) + (SUCCEEDED(hr) ? bytesText(response.data(), length) : "");
}

HRESULT create(ITovikServer* server, const char16_t* progId, Com::Ref<ITovikComponent>& component)
{
    Com::OwnedBstr name(SysAllocString(progId));
    SHORT id = 0;
    return server->ComponentCreate(name.get(), portId, &id, &component);
}

bool sameObject(IUnknown* a, IUnknown* b)
{
    const Com::Ref<IUnknown> first = query<IUnknown>(a);
    const Com::Ref<IUnknown> second = query<IUnknown>(b);
    return first && first.get() == second.get();
}

// Exchanges roundsEach requests through the transport, each carrying the client's tag and its
// round: "exchanged <answered> <wrong answers> <first failure>".
std::string exchangeRounds(IPacketTransport* transport, uint8_t tag)
{
    if (transport == nullptr) {
        return "<no transport>";
    }
    int answered = 0;
    int wrong = 0;
    HRESULT failure = S_OK;
    for (int round = 0; round < roundsEach; ++round) {
        const Bytes request = {echoCommand, tag, static_cast<uint8_t>(round), static_cast<uint8_t>(round >> 8)};
        Bytes response(16);
        ULONG length = static_cast<ULONG>(response.size());
        const HRESULT hr = transport->SendPacket(4, request.data(), 1, 0, generous, &length, response.data());
        if (FAILED(hr)) {
            failure = failure == S_OK ? hr : failure;
            continue;
        }
        ++answered;
        response.resize(length);
        wrong += response == request ? 0 : 1;
    }
    return "exchanged " + std::to_string(answered) + " " + std::to_string(wrong) + " " + hex(failure);
}

// ComponentRemove and the registry's Remove of the port's and the phone's components of the port
// `target`: "<what> <answers...>".
std::string removeComponents(ITovikServer* server, ITovikResources* registry, SHORT target, const std::string& what)
{
    SHORT portObject = 0;
    SHORT phoneObject = 0;
    registry->GetPortHandleByPortId(target, &portObject);
    registry->GetPhoneHandleByPortId(target, &phoneObject);
    std::string line = what;
    for (const auto& [name, id] : {std::pair{" port ", portObject}, std::pair{" phone ", phoneObject}}) {
        const HRESULT byServer = server->ComponentRemove(id); // in this order
        line += name + hex(byServer) + " " + hex(registry->Remove(id, 1));
    }
    return line;
}

// Tries to remove what is not this client's: every other client by each call that names a
// client (ClientUnregister, ComponentRemove, the registry's Remove), and the port's and the
// phone's components of the port `target` by ClientUnregister, ComponentRemove and Remove.
// "others <answers...> clients <count>".
std::string removeOthers(ITovikServer* server, SHORT self, SHORT target)
{
    Com::Ref<ITovikResources> registry;
    if (FAILED(server->GetITovikResources(&registry))) {
        return "others <no registry>";
    }
    std::string line = "others";
    for (const SHORT id : ServerTest::registeredIds(registry.get(), accClient)) {
        if (id != self) {
            line += " client " + hex(server->ClientUnregister(id)) + " " + hex(server->ComponentRemove(id)) + " " +
                    hex(registry->Remove(id, 1));
        }
    }
    SHORT portObject = 0;
    SHORT phoneObject = 0;
    registry->GetPortHandleByPortId(target, &portObject);
    registry->GetPhoneHandleByPortId(target, &phoneObject);
    line +=
        " port " + hex(server->ClientUnregister(portObject)) + " phone " + hex(server->ClientUnregister(phoneObject));
    line += " " + removeComponents(server, registry.get(), target, "components");
    return line + " clients " + std::to_string(ServerTest::registeredIds(registry.get(), accClient).size());
}

// The port configuration of the server, or null.
Com::Ref<ITovikPortConfig> portConfigOf(ITovikServer* server)
{
    Com::Ref<ITovikResources> registry;
    Com::Ref<ITovikPortConfig> config;
    if (SUCCEEDED(server->GetITovikResources(&registry))) {
        registry->GetITovikPortConfig(&config);
    }
    return config;
}

int phoneClientRole(const std::string& name)
{
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const ServerTest::ClientSession session = ServerTest::openClientSession(name);
    if (!session.server) {
        return 1;
    }
    ITovikServer* server = session.server.get();
    const uint8_t tag = static_cast<uint8_t>(name.empty() ? 0 : name[0]);
    Com::Ref<ITovikComponent> port;
    Com::Ref<ITovikComponent> created;
    Com::Ref<ITovikPhone> phone;
    Com::Ref<ITovikPort> foundPort;
    SHORT target = portId; // the port whose components 'o' and 'k' name
    ServerTest::serveCommands([&](char command) {
        switch (command) {
        case 'c': {
            say("port " + hex(create(server, u"Brevanta.TovikSerialPort.1", port)));
            Com::OwnedBstr com7(SysAllocString(u"COM7"));
            const auto tovikPort = query<ITovikPort>(port.get());
            say("open " + (tovikPort ? hex(tovikPort->PortOpen(com7.get())) : "<no ITovikPort>"));
            say("phone " + hex(create(server, u"Brevanta.TovikPhone.1", created)));
            const auto tovikPhone = query<ITovikPhone>(created.get());
            say("connect " + (tovikPhone ? hex(tovikPhone->ConnectToPort(port.get())) : "<no ITovikPhone>"));
            const auto identity = query<IPortIdentity>(port.get());
            say("port id " + (identity ? hex(identity->SetPortId(portId)) : "<no IPortIdentity>"));
            break;
        }
        case 'f': {
            Com::Ref<ITovikResources> registry;
            server->GetITovikResources(&registry);
            if (!registry) {
                say("found <no registry>");
                break;
            }
            const HRESULT phoneFound = registry->GetPhoneByPortId(target, &phone);
            const HRESULT portFound = registry->GetPortByPortId(target, &foundPort);
            say("found " + hex(phoneFound) + " " + hex(portFound) + " " +
                (sameObject(phone.get(), created.get()) ? "the phone created" : "a phone") + ", " +
                (sameObject(foundPort.get(), port.get()) ? "the port created" : "a port"));
            break;
        }
        case 's': {
            enPhoneStatus status{};
            enPhoneMode mode{};
            ULONG esn = 0;
            LONG model = 0;
            const HRESULT hr = phone->get_PhoneStatus(&status);
            phone->get_PhoneMode(&mode);
            phone->get_Esn(&esn);
            phone->get_MobileModel(&model);
            char line[96];
            std::snprintf(line, sizeof line, "status %s %d mode %d esn %08X model %d", hex(hr).c_str(),
                          static_cast<int>(status), static_cast<int>(mode), static_cast<unsigned>(esn),
                          static_cast<int>(model));
            say(line);
            break;
        }
        case 'x':
            say("phone " + exchangeLine(query<IPacketTransport>(phone.get()).get(), {echoCommand, tag, 'x'}, 32));
            break;
        case 'y':
            say("port " + exchangeLine(query<IPacketTransport>(foundPort.get()).get(), {echoCommand, tag, 'y'}, 32));
            break;
        case 'b':
            say("short " + exchangeLine(query<IPacketTransport>(phone.get()).get(), {echoCommand, tag, 'b'}, 1));
            break;
        case 'm': {
            std::string line = "modules";
            for (enPhoneModule type : {pmKessory, pmAlmire, pmStreamingDownload}) {
                Com::Ref<ITovikPhoneModule> module;
                enPhoneModule answered = pmNone;
                const HRESULT hr = phone->GetPhoneModule(type, 0, &module);
                if (module) {
                    module->get_ModuleType(&answered);
                }
                line += " " + hex(hr) + ":" + std::to_string(answered);
            }
            say(line);
            break;
        }
        case 'e': say(exchangeRounds(query<IPacketTransport>(phone.get()).get(), tag)); break;
        case 'u': say("unregistered " + hex(server->ClientUnregister(session.self))); break;
        case 'o': say(removeOthers(server, session.self, target)); break;
        case 'k': {
            Com::Ref<ITovikResources> registry;
            server->GetITovikResources(&registry);
            say(registry ? removeComponents(server, registry.get(), target, "removed") : "removed <no registry>");
            break;
        }
        case 'a': { // COM7 configured: the server makes its components, on this client's call
            const Com::Ref<ITovikPortConfig> config = portConfigOf(server);
            Com::OwnedBstr com7(SysAllocString(u"COM7"));
            Com::OwnedBstr label(SysAllocString(u"configured"));
            const HRESULT hr = config ? config->Add(com7.get(), label.get(), 38400, &target) : E_POINTER;
            if (FAILED(hr) && config) {
                config->GetPortIdByPortName(com7.get(), &target); // configured already
            }
            say("added " + hex(hr) + " " + std::to_string(target));
            break;
        }
        case 'd': {
            const Com::Ref<ITovikPortConfig> config = portConfigOf(server);
            say("port removed " + (config ? hex(config->Remove(target)) : "<no port configuration>"));
            break;
        }
        default: say("unknown command"); break;
        }
    });
    phone = nullptr;
    foundPort = nullptr;
    created = nullptr;
    port = nullptr;
    return 0;
}
const ZelkTest::ChildRole phoneClientRoleEntry("phone-client", phoneClientRole);

// ---- The test's side ----

// The server program registered with the port and phone libraries in a root of the test's own,
// and the simulated phone on COM7.
class ServerPhoneClients : public ::testing::Test {
protected:
    void SetUp() override
    {
        ServerTest::registerServer(root);
        ASSERT_EQ(
            ServerTest::runProgram(root, ZELK_REGCOMPONENT_PROGRAM, {ZELK_SERIALPORT_LIBRARY, ZELK_PHONE_LIBRARY}), 0u);
    }

    ZelkTest::StateRoot root;
    // The server the clients start is the program itself (it loads the component libraries),
    // which takes its root from the environment it inherits.
    ZelkTest::ScopedEnv zelkRoot{"ZELK_ROOT", root.path()};
    Zelk::Outside::SimulatedComPort com7{"COM7", {0xA1B2C3D4, 77, modeDiagnostic}};
};

TEST_F(ServerPhoneClients, TheComponentsOfAPortFromClientProcessesThroughTheServer)
{
    com7.phone().setHandler(1, echoCommand, [](const Bytes& request) { return std::optional<Bytes>(request); });

    ServerTest::ClientProcess first("phone-client", "a");
    const int32_t server = first.start({});
    ASSERT_GT(server, 0);
    first.child().send('c');
    for (const char* step : {"port", "open", "phone", "connect", "port id"}) {
        EXPECT_EQ(first.answer(), std::string(step) + " 00000000");
    }
    // The phone's status changes reach the client as server events 3 for its port.
    ASSERT_TRUE(first.waitForEvent("3:7:5"));
    EXPECT_EQ(first.events({"3"}), (std::vector<std::string>{"3:7:1", "3:7:5"}));

    EXPECT_EQ(first.command('f'), "found 00000000 00000000 the phone created, the port created");
    EXPECT_EQ(first.command('s'), "status 00000000 5 mode 3 esn A1B2C3D4 model 77");
    EXPECT_EQ(first.command('x'), "phone 00000000 3 42 61 78");
    EXPECT_EQ(first.command('y'), "port 00000000 3 42 61 79");
    EXPECT_EQ(first.command('b'), "short " + hex(HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER)) + " 3")
        << "the length needed comes back";
    EXPECT_EQ(first.command('m'), "modules 00000000:8 00000000:12 00000000:13");

    // A second client finds the same phone; both exchange on it at once.
    ServerTest::ClientProcess second("phone-client", "b");
    EXPECT_EQ(second.start({}), server);
    EXPECT_EQ(second.command('f'), "found 00000000 00000000 a phone, a port");
    const uint64_t before = com7.phone().requests();
    first.child().send('e');
    second.child().send('e');
    const std::string expected = "exchanged " + std::to_string(roundsEach) + " 0 00000000";
    EXPECT_EQ(first.answer(), expected);
    EXPECT_EQ(second.answer(), expected);
    EXPECT_GE(com7.phone().requests(), before + 2 * roundsEach);

    // Both go; the last one's leaving stops the server, which lets go of the components in it.
    for (ServerTest::ClientProcess* c : {&first, &second}) {
        EXPECT_EQ(c->command('u'), "unregistered 00000000");
    }
    EXPECT_TRUE(second.waitForEvent("2:-1:0")) << "the stopping event";
    ASSERT_TRUE(ServerTest::waitForProcessEnd(server));
    for (ServerTest::ClientProcess* c : {&first, &second}) {
        c->child().send('q');
        EXPECT_EQ(c->child().finish(), 0u);
    }
}

// Another client's id, a port's and a phone's: refused by every call that names a client, with
// nothing removed, and the server runs on.
TEST_F(ServerPhoneClients, AClientRemovesNeitherAnotherClientNorThePortsComponents)
{
    ServerTest::ClientProcess owner("phone-client", "a");
    const int32_t server = owner.start({});
    ASSERT_GT(server, 0);
    owner.child().send('c');
    for (const char* step : {"port", "open", "phone", "connect", "port id"}) {
        ASSERT_EQ(owner.answer(), std::string(step) + " 00000000");
    }
    // The phone is identified (its status 5 announced for the port) before its status is read.
    ASSERT_TRUE(owner.waitForEvent("3:7:5"));
    ServerTest::ClientProcess other("phone-client", "b");
    EXPECT_EQ(other.start({}), server);

    const std::string refused = hex(E_INVALIDARG);
    EXPECT_EQ(other.command('o'), "others client " + refused + " " + refused + " " + refused + " port " + refused +
                                      " phone " + refused + " components port " + refused + " " + refused + " phone " +
                                      refused + " " + refused + " clients 2");
    EXPECT_EQ(owner.command('f'), "found 00000000 00000000 the phone created, the port created");
    EXPECT_EQ(owner.command('s'), "status 00000000 5 mode 3 esn A1B2C3D4 model 77");
    for (const std::string& event : owner.events({"5"})) {
        EXPECT_EQ(event.rfind("5:0:", 0), 0u) << event << ": only additions were announced";
    }
    // The process that made them removes them (each once: the second call finds no entry).
    const std::string gone = hex(E_FAIL);
    EXPECT_EQ(owner.command('k'), "removed port 00000000 " + gone + " phone 00000000 " + gone);
    EXPECT_TRUE(other.waitForEvents({"5"}, 2 + other.events({"5"}).size()));

    for (ServerTest::ClientProcess* c : {&other, &owner}) {
        EXPECT_EQ(c->command('u'), "unregistered 00000000");
    }
    ASSERT_TRUE(ServerTest::waitForProcessEnd(server));
    for (ServerTest::ClientProcess* c : {&owner, &other}) {
        c->child().send('q');
        EXPECT_EQ(c->child().finish(), 0u);
    }
}

// A port the port configuration started on a client's call: its components are the server's. No
// client removes them, not even the one whose call made them, and the port and its phone stay; the
// server removes them when a client removes the port from the configuration.
TEST_F(ServerPhoneClients, APortsComponentsTheServerMadeAreRemovedOnlyByTheServer)
{
    ServerTest::ClientProcess adding("phone-client", "a");
    const int32_t server = adding.start({});
    ASSERT_GT(server, 0);
    const std::string added = adding.command('a');
    ASSERT_EQ(added.rfind("added 00000000 ", 0), 0u) << added;
    const std::string port = added.substr(15);
    ASSERT_TRUE(adding.waitForEvent("3:" + port + ":5")) << "the phone is ready";
    ServerTest::ClientProcess other("phone-client", "b");
    EXPECT_EQ(other.start({}), server);
    const std::string again = other.command('a');
    EXPECT_TRUE(again.ends_with(" " + port)) << again << ": configured already, its id";

    const std::string refused = hex(E_INVALIDARG);
    const std::string refusedAll = " port " + refused + " " + refused + " phone " + refused + " " + refused;
    EXPECT_EQ(adding.command('k'), "removed" + refusedAll);
    EXPECT_EQ(other.command('k'), "removed" + refusedAll);
    EXPECT_EQ(other.command('f'), "found 00000000 00000000 a phone, a port") << "both stay";
    for (const std::string& event : adding.events({"5"})) {
        EXPECT_NE(event.rfind("5:1:", 0), 0u) << event << ": nothing was removed";
    }

    // The other client removes the port from the configuration: the server removes both.
    const size_t removals = other.events({"5"}).size();
    EXPECT_EQ(other.command('d'), "port removed 00000000");
    EXPECT_TRUE(other.waitForEvents({"5"}, removals + 2));
    EXPECT_EQ(other.command('f'), "found " + hex(E_FAIL) + " " + hex(E_FAIL) + " a phone, a port");

    for (ServerTest::ClientProcess* c : {&other, &adding}) {
        EXPECT_EQ(c->command('u'), "unregistered 00000000");
    }
    ASSERT_TRUE(ServerTest::waitForProcessEnd(server));
    for (ServerTest::ClientProcess* c : {&adding, &other}) {
        c->child().send('q');
        EXPECT_EQ(c->child().finish(), 0u);
    }
}

} // namespace ServerPhoneClientsTest_test
