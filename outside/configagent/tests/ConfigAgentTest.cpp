// The configuration agent in process, created by ProgID from its registered library and given a
// stand-in server: its registration, its interfaces and category, the counts read through the
// registry, each IIpServerConfig slot as one call of the port configuration (values, unsigned
// bits, failures passed on), the events it requests after slots 41 and 52, a port configuration
// without ITovikPortConfig3, the unused slots, exceptions, and Stop letting go of the server.
#include "FakeHost.h"

#include "packet/ComponentLibrary.h"

#include "com/Activation.h"
#include "com/OwnedBstr.h"
#include "com/Ref.h"
#include "contract/ConfigAgent.h"
#include "win32/registry/Registry.h"

#include "testing/TempFolder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace ConfigAgentTest_test {

using namespace ConfigAgentTest;
using ZelkTest::query;

// Written out again instead of taken from CLSID_TovikConfigAgent, so that changing the id in the
// header makes the registration test fail.
constexpr GUID agentClass = Com::guidFromText("{18D26DD7-BCFC-44E2-83D0-3E808E5C4E0A}");

// Gives each test a fresh agent wired to fakes: the server fake points to the registry fake, and
// that one to the port configuration fake. Tests change the fakes' fields while the agent runs,
// which works because the agent looks everything up again at each call. The agent's references are
// declared after the fakes and so are released before them.
class ConfigAgent : public ::testing::Test {
protected:
    // The steps build on each other: the library must be registered before the ProgID can create
    // anything, and the server must be given before the calls that need it. A failed ASSERT here
    // skips the test's body, but TearDown still runs.
    void SetUp() override
    {
        ASSERT_EQ(Zelk::Outside::registerLibraryFile(ZELK_CONFIGAGENT_LIBRARY, true), S_OK);
        // The first row of the counts test expects this 3; the 2 clients and 1 phone it expects
        // beside it are what the registry fake starts with.
        config->ports = 3;
        registry->portConfig = config.get();
        server->registry = registry.get();
        component = ZelkTest::createComponent(u"Brevanta.TovikConfigAgent.1");
        ASSERT_TRUE(component);
        ASSERT_EQ(component->put_Server(server.get()), S_OK);
        ASSERT_EQ(component->Start(), S_OK);
        agent = query<IConfigAgent>(component.get());
        ip = query<IIpServerConfig>(component.get());
        ASSERT_TRUE(agent);
        ASSERT_TRUE(ip);
    }
    void TearDown() override
    {
        // The component is null when SetUp ended before creating it. After the test that stops the
        // agent itself, this is a second Stop, which the agent has to accept.
        if (component) {
            component->Stop();
        }
    }

    // The events 13 the agent requested so far.
    size_t ipServerEvents()
    {
        size_t n = 0;
        // Goes through all records since the test began, so callers interested in one step
        // subtract an earlier result. An event of another kind fails the check and is left out of
        // the count.
        for (const auto& [event, port, data] : server->events.records()) {
            EXPECT_EQ(event, serverEventUpdateIpServer);
            EXPECT_EQ(port, 0);
            EXPECT_EQ(data, 0);
            n += event == serverEventUpdateIpServer ? 1 : 0;
        }
        return n;
    }

    // Declared first, so it is constructed before the other members and destroyed after them.
    ZelkTest::StateRoot root;
    Com::Ref<CComObject<FakeServer>> server = ZelkTest::makeObject<FakeServer>();
    Com::Ref<CComObject<FakeRegistry>> registry = ZelkTest::makeObject<FakeRegistry>();
    Com::Ref<CComObject<FakePortConfig>> config = ZelkTest::makeObject<FakePortConfig>();
    Com::Ref<ITovikComponent> component;
    Com::Ref<IConfigAgent> agent;
    Com::Ref<IIpServerConfig> ip;
};

// Follows the agent's identity from the registry to the object: both forms of the ProgID lead to
// the class id, and the created component reports the same id, ProgID and category itself.
TEST_F(ConfigAgent, IsRegisteredUnderItsProgIdAsAnAgent)
{
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(u"Brevanta.TovikConfigAgent.1", &clsid), S_OK);
    EXPECT_EQ(clsid, agentClass);
    ASSERT_EQ(CLSIDFromProgID(u"Brevanta.TovikConfigAgent", &clsid), S_OK) << "the version-independent form";
    EXPECT_EQ(clsid, agentClass);

    enComponentCat category = accNone;
    EXPECT_EQ(component->get_ComponentCat(&category), S_OK);
    EXPECT_EQ(category, accAgent);
    GUID classId{};
    EXPECT_EQ(component->get_ClassId(&classId), S_OK);
    EXPECT_EQ(classId, agentClass);
    Com::OwnedBstr progId;
    EXPECT_EQ(component->get_ClassName(&progId), S_OK);
    EXPECT_EQ(std::u16string(progId.get()), u"Brevanta.TovikConfigAgent.1");
    Com::OwnedBstr name;
    EXPECT_EQ(component->get_Name(&name), S_OK);
    EXPECT_EQ(std::u16string(name.get()), u"Tovik Configuration Agent");

    // One object behind the three interfaces.
    EXPECT_EQ(query<IUnknown>(agent.get()).get(), query<IUnknown>(ip.get()).get());
    // COM compares identity through IUnknown: the interface pointers of one object may differ, but
    // asking any of them for IUnknown must give the same address.
    EXPECT_EQ(query<IUnknown>(agent.get()).get(), query<IUnknown>(component.get()).get());

    // With false the same call removes the registration. It comes last because the checks above
    // need the ProgID; the component already created stays usable for TearDown.
    ASSERT_EQ(Zelk::Outside::registerLibraryFile(ZELK_CONFIGAGENT_LIBRARY, false), S_OK);
    EXPECT_EQ(CLSIDFromProgID(u"Brevanta.TovikConfigAgent.1", &clsid), CO_E_CLASSSTRING);
}

TEST_F(ConfigAgent, GivesTheServerItWasGiven)
{
    Com::Ref<ITovikServer> given;
    ASSERT_EQ(agent->GetServer(&given), S_OK);
    // The fake is cast to the interface first, because an object's address and that of one of its
    // interfaces need not be equal.
    EXPECT_EQ(given.get(), static_cast<ITovikServer*>(server.get()));
    EXPECT_EQ(agent->GetServer(nullptr), E_POINTER);
}

// Slots 18, 20 and 24 read the registry at the call; its failures pass through, and a registry
// or port configuration that cannot be reached answers E_FAIL.
TEST_F(ConfigAgent, ReadsTheCountsThroughTheRegistry)
{
    // One state of the server: arrange sets it up, then come the answers expected from the three
    // slots and the values expected in the callers' variables, where -9 means not written.
    struct Row {
        const char* what;
        std::function<void()> arrange;
        HRESULT clients, ports, phones;
        SHORT clientCount, portCount, phoneCount;
    };
    // The rows depend on their order, because counts and pointers set by one stay for the next.
    // The 5 clients and 4 phones of the later rows come from the second row, and the port
    // configuration removed in the fifth is still absent when the registry throws.
    const Row rows[] = {
        {"as the server has them", [] {}, S_OK, S_OK, S_OK, 2, 3, 1},
        {"changed in the server", [&] { registry->clients = 5, config->ports = 0, registry->phones = 4; }, S_OK, S_OK,
         S_OK, 5, 0, 4},
        {"the registry fails", [&] { registry->counts = Behaviour::fails; }, E_OUTOFMEMORY, S_OK, E_OUTOFMEMORY, -9, 0,
         -9},
        {"the port count fails", [&] { config->count = Behaviour::fails; }, S_OK, E_ACCESSDENIED, S_OK, 5, -9, 4},
        {"no port configuration", [&] { registry->portConfig = nullptr; }, S_OK, E_FAIL, S_OK, 5, -9, 4},
        {"the registry throws", [&] { registry->counts = Behaviour::throws; }, E_FAIL, E_FAIL, E_FAIL, -9, -9, -9},
        {"no registry", [&] { server->registry = nullptr; }, E_FAIL, E_FAIL, E_FAIL, -9, -9, -9},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Only the two behaviours are reset, and before arrange, so that a failure chosen for one
        // row does not reach the next.
        registry->counts = Behaviour::normally;
        config->count = Behaviour::normally;
        row.arrange();
        // No row expects -9 as a real count, so finding it afterwards shows that the slot wrote
        // nothing.
        SHORT clients = -9, ports = -9, phones = -9;
        EXPECT_EQ(agent->get_ClientCount(&clients), row.clients);
        EXPECT_EQ(agent->get_PortCount(&ports), row.ports);
        EXPECT_EQ(agent->get_ActivePhoneCount(&phones), row.phones);
        EXPECT_EQ(clients, row.clientCount);
        EXPECT_EQ(ports, row.portCount);
        EXPECT_EQ(phones, row.phoneCount);
    }
    for (const enComponentCat category : registry->countedCategories) {
        EXPECT_EQ(category, accClient);
    }
    EXPECT_EQ(agent->get_ClientCount(nullptr), E_POINTER);
}

// Each slot of IIpServerConfig is one call of the port configuration: the values it answers,
// the values it is given (40, 41 and 43 as the same 32 bits), and its failures unchanged.
TEST_F(ConfigAgent, ForwardsEveryListenerSlotToThePortConfiguration)
{
    // The two ports have the top bit set, where signed and unsigned readings differ: -1 must come
    // out as 4294967295 and 0x80000001 as 2147483649. A conversion that clamped or refused
    // negative values would show here.
    config->enabled = 1;
    config->port = -1; // 0xFFFFFFFF
    config->actualPort = static_cast<LONG>(0x80000001u);
    config->mode = 4;
    config->namingMode = 2;
    // The call returns the slot's answer and writes what it read as text, so that numbers and
    // strings fit one table. The list holds the calls the port configuration must have recorded,
    // in order.
    struct Row {
        const char* slot;
        std::function<HRESULT(std::string& value)> call;
        std::string value;
        std::vector<std::string> calls;
    };
    // Generic so that LONG and ULONG each reach their own to_string; one fixed signed parameter
    // would print the unsigned ports as negative numbers.
    auto number = [](auto v) { return std::to_string(v); };
    // The reading slots stand before the changing ones on purpose: 41 and 52 overwrite the port
    // and naming mode that the rows for 40 and 51 expect. The rows for 41 and 52 list three calls,
    // since the agent reads before and after the put.
    const Row rows[] = {
        {"38",
         [&](std::string& v) {
             LONG x = 0;
             HRESULT hr = ip->get_TcpIpServerEnabled(&x);
             v = number(x);
             return hr;
         },
         "1",
         {"get_TcpIpServerEnabled"}},
        {"40",
         [&](std::string& v) {
             ULONG x = 0;
             HRESULT hr = ip->get_TcpIpServerPort(&x);
             v = number(x);
             return hr;
         },
         "4294967295",
         {"get_TcpIpServerPort"}},
        {"42",
         [&](std::string& v) {
             Com::OwnedBstr x;
             HRESULT hr = ip->get_TcpIpServerAddress(&x);
             // Copies by the BSTR's own length and keeps a null string apart from an empty one.
             // Narrowing each unit to a char is enough for the plain ASCII texts expected here.
             v = x.get() ? std::string(x.get(), x.get() + SysStringLen(x.get())) : "<null>";
             return hr;
         },
         "10.1.2.3",
         {"get_TcpIpServerAddress"}},
        {"43",
         [&](std::string& v) {
             ULONG x = 0;
             HRESULT hr = ip->get_TcpIpServerActualPort(&x);
             v = number(x);
             return hr;
         },
         "2147483649",
         {"get_TcpIpServerActualPort"}},
        {"44",
         [&](std::string& v) {
             Com::OwnedBstr x;
             HRESULT hr = ip->get_TcpIpServerName(&x);
             v = x.get() ? std::string(x.get(), x.get() + SysStringLen(x.get())) : "<null>";
             return hr;
         },
         "host",
         {"get_TcpIpServerName"}},
        {"48",
         [&](std::string& v) {
             LONG x = 0;
             HRESULT hr = ip->get_TcpIpServerMode(&x);
             v = number(x);
             return hr;
         },
         "4",
         {"get_TcpIpServerMode"}},
        {"51",
         [&](std::string& v) {
             LONG x = 0;
             HRESULT hr = ip->get_TcpIpPortNamingMode(&x);
             v = number(x);
             return hr;
         },
         "2",
         {"get_TcpIpPortNamingMode"}},
        {"39", [&](std::string&) { return ip->put_TcpIpServerEnabled(0); }, "", {"put_TcpIpServerEnabled 0"}},
        {"45",
         [&](std::string&) {
             Com::OwnedBstr a(SysAllocString(u"127.0.0.1")), p(SysAllocString(u"0"));
             return ip->StartTcpIpServerOnAddress(a.get(), p.get());
         },
         "",
         {"StartTcpIpServerOnAddress 127.0.0.1 0"}},
        {"41",
         [&](std::string&) { return ip->put_TcpIpServerPort(0xFFFFFFFEu); },
         "",
         {"get_TcpIpServerPort", "put_TcpIpServerPort -2", "get_TcpIpServerPort"}},
        {"52",
         [&](std::string&) { return ip->put_TcpIpPortNamingMode(1); },
         "",
         {"get_TcpIpPortNamingMode", "put_TcpIpPortNamingMode 1", "get_TcpIpPortNamingMode"}},
    };
    // The normal pass has to come first, while the fake still holds the values set above. The
    // failing pass compares only the answers and the number of calls.
    for (const Behaviour behaviour : {Behaviour::normally, Behaviour::fails}) {
        config->listener = behaviour;
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string("slot ") + row.slot + (behaviour == Behaviour::fails ? " failing" : ""));
            // Cleared for each row, so that the list holds this slot's calls alone.
            config->calls.clear();
            std::string value;
            const HRESULT hr = row.call(value);
            if (behaviour == Behaviour::normally) {
                EXPECT_EQ(hr, S_OK);
                EXPECT_EQ(value, row.value);
                EXPECT_EQ(config->calls, row.calls);
            } else {
                // Rows with three calls drop to two: the first read fails, the put is tried all
                // the same and fails, and the read after it is skipped. The other rows still make
                // their one call.
                EXPECT_EQ(hr, E_ACCESSDENIED) << "passed on unchanged";
                // A failing put is not read back.
                EXPECT_EQ(config->calls.size(), row.calls.size() == 3 ? 2u : 1u);
            }
        }
    }
    // Checked after both passes, so it also shows that the refused puts changed nothing:
    // 0xFFFFFFFE from the first pass is still there as -2.
    EXPECT_EQ(config->port, -2) << "41 passed the same bits";
    EXPECT_EQ(config->namingMode, 1);
    LONG* noLong = nullptr;
    ULONG* noUlong = nullptr;
    BSTR* noText = nullptr;
    // The listener still fails at this point and would answer E_ACCESSDENIED, so E_POINTER shows
    // that the null test comes before any call to the server.
    EXPECT_EQ(ip->get_TcpIpServerEnabled(noLong), E_POINTER);
    EXPECT_EQ(ip->get_TcpIpServerPort(noUlong), E_POINTER);
    EXPECT_EQ(ip->get_TcpIpServerAddress(noText), E_POINTER);
}

// Slots 41 and 52 request event 13 (port 0, data 0) after a put that changed the value, and
// only then; 39 and 45 leave the event to the port configuration.
TEST_F(ConfigAgent, RequestsTheIpServerEventOnlyWhenAPutChangedSomething)
{
    struct Row {
        const char* what;
        std::function<HRESULT()> call;
        HRESULT result;
        size_t events;
    };
    // Each pair of rows needs its order: the first put of 5000 changes the port, and the second
    // finds 5000 before and after. The naming mode works the same way with 1.
    const Row rows[] = {
        {"41 changes the port", [&] { return ip->put_TcpIpServerPort(5000); }, S_OK, 1},
        {"41 with the same port", [&] { return ip->put_TcpIpServerPort(5000); }, S_OK, 0},
        {"52 changes the naming", [&] { return ip->put_TcpIpPortNamingMode(1); }, S_OK, 1},
        {"52 with the same naming", [&] { return ip->put_TcpIpPortNamingMode(1); }, S_OK, 0},
        {"39 switches on", [&] { return ip->put_TcpIpServerEnabled(1); }, S_OK, 0},
        {"45 starts", [&] { return ip->StartTcpIpServerOnAddress(nullptr, nullptr); }, S_OK, 0},
        {"41 refused",
         [&] {
             // Set inside the call so that it takes effect only when this row runs. It stays set,
             // and the next row relies on it for its own refusal.
             config->listener = Behaviour::fails;
             return ip->put_TcpIpServerPort(6000);
         },
         E_ACCESSDENIED, 0},
        {"52 refused", [&] { return ip->put_TcpIpPortNamingMode(0); }, E_ACCESSDENIED, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The records are not cleared between rows, so each row is judged by the difference.
        const size_t before = ipServerEvents();
        EXPECT_EQ(row.call(), row.result);
        EXPECT_EQ(ipServerEvents() - before, row.events);
    }
}

// The interface stays answered for the agent's life; without ITovikPortConfig3 (or any port
// configuration) its slots answer E_FAIL.
TEST_F(ConfigAgent, AnswersFailWhenThePortConfigurationLacksTheListener)
{
    for (const bool older : {true, false}) {
        SCOPED_TRACE(older ? "older port configuration" : "no port configuration");
        if (older) {
            registry->portConfig = ZelkTest::makeObject<FakeOlderPortConfig>().get();
        } else {
            registry->portConfig = nullptr;
        }
        // Asked of the component anew: the interfaces come from the agent's COM map and do not
        // depend on what the server offers at the moment.
        EXPECT_TRUE(query<IIpServerConfig>(component.get()));
        // Still being -9 afterwards shows that the agent failed before any getter could write to
        // it.
        LONG value = -9;
        EXPECT_EQ(ip->get_TcpIpServerEnabled(&value), E_FAIL);
        EXPECT_EQ(value, -9);
        EXPECT_EQ(ip->put_TcpIpServerPort(1), E_FAIL);
        EXPECT_EQ(ip->put_TcpIpPortNamingMode(1), E_FAIL);
    }
    // Both puts ended while looking for ITovikPortConfig3, before changeAndTell's lambda ran, so
    // there was nothing to report.
    EXPECT_EQ(ipServerEvents(), 0u);
}

// Covers the exception paths of both helpers: the listener slots go through withPortConfig, the
// phone count through withRegistry.
TEST_F(ConfigAgent, TurnsExceptionsIntoFail)
{
    config->listener = Behaviour::throws;
    LONG value = -9;
    EXPECT_EQ(ip->get_TcpIpServerMode(&value), E_FAIL);
    EXPECT_EQ(ip->put_TcpIpServerEnabled(1), E_FAIL);
    // This put goes through changeAndTell, so the exception passes through its lambda as well, and
    // leaves it before the event could be requested.
    EXPECT_EQ(ip->put_TcpIpPortNamingMode(1), E_FAIL);
    registry->counts = Behaviour::throws;
    SHORT count = -9;
    EXPECT_EQ(agent->get_ActivePhoneCount(&count), E_FAIL);
    EXPECT_EQ(count, -9);
    EXPECT_EQ(ipServerEvents(), 0u);
}

TEST_F(ConfigAgent, AnswersNotImplementedInItsUnusedSlots)
{
    // Samples from the different groups of placeholders in the class, among them 44 and 48, which
    // are spelled out singly there. A name that both interfaces share has one override behind it.
    EXPECT_EQ(agent->Placeholder2(), E_NOTIMPL);
    EXPECT_EQ(agent->Placeholder17(), E_NOTIMPL);
    EXPECT_EQ(agent->Placeholder21(), E_NOTIMPL);
    EXPECT_EQ(ip->Placeholder1(), E_NOTIMPL);
    EXPECT_EQ(ip->Placeholder35(), E_NOTIMPL);
    EXPECT_EQ(ip->Placeholder44(), E_NOTIMPL);
    EXPECT_EQ(ip->Placeholder48(), E_NOTIMPL);
}

// Stop lets go of the server (so nothing of it is held), and every slot fails afterwards.
TEST_F(ConfigAgent, LetsGoOfTheServerAtStopAndFailsAfterwards)
{
    // Release returns the count that remains, so adding a reference and dropping it again reads
    // the count without changing it.
    const auto references = [](IUnknown* object) {
        object->AddRef();
        return object->Release();
    };
    // Less the two the agent holds: the server and its ITovikServerInternal.
    const ULONG serverAlone = references(server->GetUnknown()) - 2;
    // Nothing is subtracted here, because between calls the agent should hold no reference to the
    // registry.
    const ULONG registryAlone = references(registry->GetUnknown());
    SHORT count = 0;
    ASSERT_EQ(agent->get_ClientCount(&count), S_OK);
    // The registry reference that withRegistry took for the count must be gone once the slot has
    // returned.
    EXPECT_EQ(references(registry->GetUnknown()), registryAlone) << "nothing kept between calls";

    ASSERT_EQ(component->Stop(), S_OK);
    // The component is still alive here, so the two references were dropped by Stop itself and not
    // by the agent's destruction.
    EXPECT_EQ(references(server->GetUnknown()), serverAlone);
    Com::Ref<ITovikServer> given;
    EXPECT_EQ(agent->GetServer(&given), E_FAIL);
    // GetServer clears the caller's pointer before it asks for the host, so a failure leaves null.
    EXPECT_FALSE(given);
    EXPECT_EQ(agent->get_ClientCount(&count), E_FAIL);
    EXPECT_EQ(agent->get_PortCount(&count), E_FAIL);
    EXPECT_EQ(agent->get_ActivePhoneCount(&count), E_FAIL);
    LONG value = 0;
    EXPECT_EQ(ip->get_TcpIpServerEnabled(&value), E_FAIL);
    EXPECT_EQ(ip->put_TcpIpServerPort(7), E_FAIL);
    // Stopping is final: Start refuses as well, and does not bring the released server back.
    EXPECT_EQ(component->Start(), E_FAIL);
    EXPECT_EQ(ipServerEvents(), 0u);
}

} // namespace ConfigAgentTest_test
