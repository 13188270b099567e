// The client registration with the real server program in a root of the test's own: counted
// registrations that contact the server only at the first and the last, a machine without a
// server task window (nothing contacted, nothing started), an activation that fails while the
// window is there, the helper's end, a registration that ends with its server's run (with the
// real server, and refused by the next run with an in-process stand-in), this computer's name in
// any form, and the machine-name fallback when the computer name cannot be read. The server's
// client list is read by a second client process.
#include "ClientRegisterHelper.h"

#include "FakeTovikServer.h"
#include "ServerProcess.h"
#include "ServerSettings.h"

#include "testing/Child.h"
#include "testing/TempFolder.h"

#include "com/Activation.h"
#include "com/OwnedBstr.h"
#include "com/Ref.h"
#include "com/rpc/RunFolder.h"
#include "contract/Contract.h"
#include "win32/Errors.h"
#include "win32/process/DebugOutput.h"
#include "win32/registry/Registry.h"
#include "win32/text/NameCase.h"

#include <gtest/gtest.h>

#include <cstring>

#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace ClientRegisterHelperTest_test {

using ServerTest::hex;
using ServerTest::narrow;
using ServerTest::say;

// ---- The second client: the server's client list as "<id> <name>|<machine>|<pid> ..." ----

int clientListRole(const std::string&)
{
    Com::Ref<ITovikServer> server;
    HRESULT hr = CoCreateInstance(CLSID_TovikServer, nullptr, CLSCTX_LOCAL_SERVER, COM_IID_OUT(&server));
    Com::Ref<ITovikResources> registry;
    if (SUCCEEDED(hr)) {
        hr = server->GetITovikResources(&registry);
    }
    Com::Ref<IEnumTovikHandles> handles;
    SHORT count = 0;
    if (SUCCEEDED(hr)) {
        hr = registry->GetHandles(accClient, &handles, &count);
    }
    if (FAILED(hr)) {
        say("failed " + hex(hr));
        return 1;
    }
    std::string line = "clients";
    std::vector<SHORT> ids(static_cast<size_t>(std::max<SHORT>(count, 1)));
    ULONG fetched = 0;
    if (handles && count > 0) {
        handles->Next(static_cast<ULONG>(count), ids.data(), &fetched);
    }
    for (ULONG i = 0; i < fetched; ++i) {
        Com::Ref<ITovikComponent> component;
        Com::Ref<ITovikClient> client;
        registry->GetComponent(ids[i], &component);
        if (component) {
            client = Com::query<ITovikClient>(component.get());
        }
        if (!client) {
            line += " " + std::to_string(ids[i]) + " <no client>";
            continue;
        }
        Com::OwnedBstr name;
        Com::OwnedBstr machine;
        LONG process = 0;
        client->get_ClientName(&name);
        client->get_MachineName(&machine);
        client->get_ProcessId(&process);
        line += " " + std::to_string(ids[i]) + " " + narrow(name.get()) + "|" + narrow(machine.get()) + "|" +
                std::to_string(process);
    }
    say(line);
    return 0;
}
const ZelkTest::ChildRole clientListEntry("configapp-client-list", clientListRole);

std::string clientList()
{
    ZelkTest::Child child("configapp-client-list", "");
    const std::string line = ServerTest::readLine(child);
    EXPECT_EQ(child.finish(30000), 0u) << line;
    return line;
}

// The expected list entry of the helper's registration.
std::string listed(SHORT id, const std::string& machine)
{
    return " " + std::to_string(id) + " ZELK Configuration|" + machine + "|" + std::to_string(::getpid());
}

// ---- The helper with counted activations ----

struct CountingServices {
    int activations = 0;
    ClientRegisterHelper::Services services()
    {
        ClientRegisterHelper::Services s;
        s.createInstanceEx = [this](REFCLSID clsid, IUnknown* outer, DWORD context, COSERVERINFO* info, DWORD count,
                                    MULTI_QI* results) {
            ++activations;
            return CoCreateInstanceEx(clsid, outer, context, info, count, results);
        };
        return s;
    }
};

// Whether anything in the root serves the server's class or ever started the program.
bool serverEverStarted(const ZelkTest::StateRoot& root)
{
    return !Com::Rpc::RunFolder::entriesOf(Com::Rpc::RunFolder::path(), CLSID_TovikServer).empty() ||
           std::filesystem::exists(root.path() + "/log/ZelkServer.log");
}

// The server's class registered as running on another machine (activation then fails at once
// with RPC_S_SERVER_UNAVAILABLE), or back as it was.
constexpr char16_t serverClassKey[] = u"CLSID\\{73E70492-EED3-11D3-A096-00805F9B0C38}";
constexpr char16_t elsewhereApp[] = u"{D1E5A3B0-6F2C-4B7A-9E48-0C3F5A7B9D21}";

void sendServerElsewhere(bool elsewhere)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, serverClassKey, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    if (elsewhere) {
        const std::u16string app = elsewhereApp;
        ASSERT_EQ(RegSetValueExW(key, u"AppID", 0, REG_SZ, reinterpret_cast<const BYTE*>(app.c_str()),
                                 static_cast<DWORD>((app.size() + 1) * sizeof(char16_t))),
                  ERROR_SUCCESS);
        HKEY appKey = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, (u"AppID\\" + app).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_ALL_ACCESS, nullptr, &appKey, nullptr),
                  ERROR_SUCCESS);
        const std::u16string machine = u"elsewhere";
        ASSERT_EQ(RegSetValueExW(appKey, u"RemoteServerName", 0, REG_SZ, reinterpret_cast<const BYTE*>(machine.c_str()),
                                 static_cast<DWORD>((machine.size() + 1) * sizeof(char16_t))),
                  ERROR_SUCCESS);
        RegCloseKey(appKey);
    } else {
        ASSERT_EQ(RegDeleteValueW(key, u"AppID"), ERROR_SUCCESS);
    }
    RegCloseKey(key);
}

enum class Before { nothing, startServer, sendServerElsewhere, bringServerBack, destroyHelper };
enum class Call { none, Register, UnRegister };
enum class Entry { none, unregistered, registered };
enum class Listed { noServer, nobody, helper, unreadable };

struct Step {
    Before before;
    Call call;
    HRESULT result;
    int activations; // by this step
    Entry entry;
    int32_t registrations;
    Listed list;
};

// One helper through a machine without a server, a server started, counted registrations, an
// activation that fails while the task window is there, and the helper's end.
TEST(ClientRegisterHelper, CountsRegistrationsAndContactsTheServerOnlyWhenItMust)
{
    ZelkTest::StateRoot root;
    ServerTest::registerServer(root);
    ConfigAppTest::keepServerWithoutClients();
    CountingServices counting;
    std::optional<ClientRegisterHelper> helper(std::in_place, "ZELK Configuration", counting.services());
    const std::string key = helper->thisComputerName();
    ASSERT_FALSE(key.empty());
    EXPECT_EQ(helper->machineName(), key);
    std::optional<ServerTest::RunningServer> server;
    SHORT registeredId = 0;

    const Step steps[] = {
        // No task window: counted with id -1, nothing contacted, no server started.
        {Before::nothing, Call::Register, S_OK, 0, Entry::unregistered, 1, Listed::noServer},
        // A server runs now: the second Register registers.
        {Before::startServer, Call::Register, S_OK, 1, Entry::registered, 2, Listed::helper},
        {Before::nothing, Call::Register, S_OK, 0, Entry::registered, 3, Listed::helper},
        {Before::nothing, Call::UnRegister, S_OK, 0, Entry::registered, 2, Listed::helper},
        {Before::nothing, Call::UnRegister, S_OK, 0, Entry::registered, 1, Listed::helper},
        // The last one unregisters through the server it registered with: no activation.
        {Before::nothing, Call::UnRegister, S_OK, 0, Entry::none, 0, Listed::nobody},
        {Before::nothing, Call::UnRegister, E_FAIL, 0, Entry::none, 0, Listed::nobody},
        // The window is there but activation fails: nothing stored (a second client cannot reach
        // the server either); with the class back, it registers once.
        {Before::sendServerElsewhere, Call::Register, S_OK, 1, Entry::none, 0, Listed::unreadable},
        {Before::bringServerBack, Call::Register, S_OK, 1, Entry::registered, 1, Listed::helper},
        // The helper's end contacts nothing: the server still lists the client.
        {Before::destroyHelper, Call::none, S_OK, 0, Entry::none, 0, Listed::helper},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        const Step& step = steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        switch (step.before) {
        case Before::nothing: break;
        case Before::startServer:
            server.emplace(root, std::vector<std::string>{}, root.path() + "/server-trace.txt");
            ASSERT_TRUE(server->waitForTrace("TOVIK Server: running"));
            break;
        case Before::sendServerElsewhere: sendServerElsewhere(true); break;
        case Before::bringServerBack: sendServerElsewhere(false); break;
        case Before::destroyHelper: helper.reset(); break;
        }
        const int before = counting.activations;
        HRESULT hr = S_OK;
        switch (step.call) {
        case Call::none: break;
        case Call::Register: hr = helper->Register(); break;
        case Call::UnRegister: hr = helper->UnRegister(); break;
        }
        EXPECT_EQ(hr, step.result);
        EXPECT_EQ(counting.activations - before, step.activations);
        if (helper) {
            const ServerConnectionInfo* info = helper->connectionInfo(key);
            ASSERT_EQ(info != nullptr, step.entry != Entry::none);
            if (info != nullptr) {
                EXPECT_EQ(info->registrations, step.registrations);
                if (step.entry == Entry::unregistered) {
                    EXPECT_EQ(info->clientInstanceId, -1);
                } else {
                    EXPECT_GE(info->clientInstanceId, 20000);
                    registeredId = info->clientInstanceId;
                }
            }
        }
        switch (step.list) {
        case Listed::noServer: EXPECT_FALSE(serverEverStarted(root)); break;
        case Listed::nobody: EXPECT_EQ(clientList(), "clients"); break;
        case Listed::helper: EXPECT_EQ(clientList(), "clients" + listed(registeredId, key)); break;
        case Listed::unreadable: break;
        }
    }
}

// A registration belongs to its server's run: once that server is killed, the next server gives
// its ids afresh, and one of them may be this process's own registration there. The helper
// unregisters nothing there (and activates nothing), and registers anew at its next Register.
TEST(ClientRegisterHelper, ARegistrationEndsWithItsServersRunAndTheNextRegisterRegistersAnew)
{
    ZelkTest::StateRoot root;
    ServerTest::registerServer(root);
    ConfigAppTest::keepServerWithoutClients();
    CountingServices counting;
    ClientRegisterHelper helper("ZELK Configuration", counting.services());
    const std::string key = helper.thisComputerName();
    std::optional<ServerTest::RunningServer> first(std::in_place, root, std::vector<std::string>{},
                                                   root.path() + "/first-trace.txt");
    ASSERT_TRUE(first->waitForTrace("TOVIK Server: running"));
    ASSERT_EQ(helper.Register(), S_OK);
    ASSERT_NE(helper.connectionInfo(key), nullptr);
    const SHORT stale = helper.connectionInfo(key)->clientInstanceId;
    ASSERT_EQ(stale, 20000);
    first.reset(); // killed

    // The next server: this process registers there by itself and gets the same id.
    ServerTest::RunningServer second(root, {}, root.path() + "/second-trace.txt");
    ASSERT_TRUE(second.waitForTrace("TOVIK Server: running"));
    Com::Ref<ITovikServer> server;
    ASSERT_EQ(CoCreateInstance(CLSID_TovikServer, nullptr, CLSCTX_LOCAL_SERVER, COM_IID_OUT(&server)), S_OK);
    SHORT own = 0;
    Com::OwnedBstr name(SysAllocString(u"Own"));
    ASSERT_EQ(server->ClientRegister(name.get(), nullptr, static_cast<LONG>(::getpid()), 1, &own), S_OK);
    ASSERT_EQ(own, stale);
    const std::string ownListed = " " + std::to_string(own) + " Own|<null>|" + std::to_string(::getpid());

    const int before = counting.activations;
    EXPECT_EQ(helper.UnRegister(), S_OK);
    EXPECT_EQ(counting.activations, before) << "nothing activated";
    EXPECT_EQ(clientList(), "clients" + ownListed) << "the next run's client with that id stays";

    // Counted up again: the entry's run has ended, so it registers with the running server.
    ASSERT_EQ(helper.Register(), S_OK);
    ASSERT_EQ(helper.Register(), S_OK);
    const ServerConnectionInfo* info = helper.connectionInfo(key);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->registrations, 2);
    EXPECT_EQ(info->clientInstanceId, own + 1);
    EXPECT_EQ(clientList(), "clients" + ownListed + listed(own + 1, key));
    EXPECT_EQ(helper.UnRegister(), S_OK);
    EXPECT_EQ(helper.UnRegister(), S_OK);
    EXPECT_EQ(clientList(), "clients" + ownListed);
    EXPECT_EQ(server->ClientUnregister(own), S_OK);
}

// A Register that finds its run ended registers with the run that answers now; when that run
// refuses (it is ending), the entry is left unregistered, never with the ended run's id, so the
// last UnRegister sends nothing.
TEST(ClientRegisterHelper, ARefusedRegistrationWithANewRunLeavesNothingToUnregister)
{
    ZelkTest::StateRoot root;
    Com::Ref<ConfigAppTest::StandInServer> server;
    server.attach(new ConfigAppTest::StandInServer);
    ClientRegisterHelper::Services services;
    services.findWindow = [](LPCSTR, LPCSTR) { return reinterpret_cast<HWND>(1); }; // a server runs
    services.createInstanceEx = [&](REFCLSID, IUnknown*, DWORD, COSERVERINFO*, DWORD, MULTI_QI* results) {
        results[0].hr = server->QueryInterface(*results[0].pIID, reinterpret_cast<void**>(&results[0].pItf));
        return results[0].hr;
    };
    ClientRegisterHelper helper("ZELK Configuration", services);
    server->startId = Com::guidFromText("{00000000-0000-0000-0000-000000000001}");
    ASSERT_EQ(helper.Register(), S_OK);
    EXPECT_EQ(server->registered, std::vector<SHORT>{1});

    server->startId = Com::guidFromText("{00000000-0000-0000-0000-000000000002}"); // another run
    server->registerResult = CO_E_SERVER_STOPPING;
    ASSERT_EQ(helper.Register(), S_OK);
    const ServerConnectionInfo* info = helper.connectionInfo(helper.thisComputerName());
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->registrations, 2);
    EXPECT_EQ(info->clientInstanceId, -1);
    EXPECT_EQ(helper.UnRegister(), S_OK);
    EXPECT_EQ(helper.UnRegister(), S_OK);
    EXPECT_EQ(server->unregistered, std::vector<SHORT>{});
}

// The names that count as this computer, and one that does not: without a task window, this
// computer is answered at once and nothing is contacted; another machine's name goes to
// activation, which here has no server to start.
TEST(ClientRegisterHelper, KnowsThisComputerByAnyOfItsSpellings)
{
    ZelkTest::StateRoot root;
    CountingServices counting;
    ClientRegisterHelper helper(nullptr, counting.services());
    EXPECT_EQ(helper.clientName(), "Unknown Client Name");
    EXPECT_EQ(ClientRegisterHelper("", counting.services()).clientName(), "Unknown Client Name");
    const std::string own = helper.thisComputerName();
    std::string capitals = own;
    for (char& c : capitals) {
        c = platform::asciiUpper(c);
    }
    struct Row {
        std::string name;
        HRESULT result;
        int activations;
        SHORT id;
    };
    const Row rows[] = {
        {own, S_OK, 0, -1},
        {"\\\\" + capitals, S_OK, 0, -1},
        {"\\" + capitals, S_OK, 0, -1},
        {"\\\\\\" + own, S_OK, 0, -1},
        {"\\\\another-" + own, REGDB_E_CLASSNOTREG, 1, 77},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const int before = counting.activations;
        const Rc::Pointer<ServerConnectionInfo> info = Rc::Heap<ServerConnectionInfo>::create(1, SHORT(77));
        EXPECT_EQ(helper.RegisterWithServer(row.name.c_str(), *info), row.result);
        EXPECT_EQ(info->clientInstanceId, row.id);
        EXPECT_EQ(counting.activations - before, row.activations);
    }
    const Rc::Pointer<ServerConnectionInfo> info = Rc::Heap<ServerConnectionInfo>::create(1, SHORT(77));
    EXPECT_EQ(helper.RegisterWithServer(nullptr, *info), E_INVALIDARG);
    EXPECT_EQ(info->clientInstanceId, 77);
    EXPECT_FALSE(serverEverStarted(root));
}

// The machine name is the computer's name as the system spells it, letter case and all, as
// every program of the suite registers it.
TEST(ClientRegisterHelper, RegistersTheComputersNameAsTheSystemSpellsIt)
{
    ClientRegisterHelper::Services services;
    services.computerName = [](LPSTR buffer, LPDWORD size) {
        std::strcpy(buffer, "TestBox-7");
        *size = 9;
        return TRUE;
    };
    EXPECT_EQ(ClientRegisterHelper("ZELK Configuration", services).machineName(), "TestBox-7");
}

// With the computer name unreadable, the server gets the whole fallback text as machine name.
TEST(ClientRegisterHelper, SendsTheWholeFallbackWhenTheComputerNameCannotBeRead)
{
    ZelkTest::StateRoot root;
    ServerTest::registerServer(root);
    ConfigAppTest::keepServerWithoutClients();
    ServerTest::RunningServer server(root, {}, root.path() + "/server-trace.txt");
    ASSERT_TRUE(server.waitForTrace("TOVIK Server: running"));
    ClientRegisterHelper::Services services;
    services.computerName = [](LPSTR, LPDWORD) { return FALSE; };
    ClientRegisterHelper helper("ZELK Configuration", services);
    EXPECT_EQ(helper.machineName(), "Unknown Machine Name");
    EXPECT_EQ(helper.Register(), S_OK);
    const ServerConnectionInfo* info = helper.connectionInfo("");
    ASSERT_NE(info, nullptr);
    ASSERT_GE(info->clientInstanceId, 20000);
    EXPECT_EQ(clientList(), "clients" + listed(info->clientInstanceId, "Unknown Machine Name"));
    EXPECT_EQ(helper.UnRegister(), S_OK);
    EXPECT_EQ(clientList(), "clients");
}

// The two calls no command uses: their debugger lines, and a forced unregistration whatever the
// count.
TEST(ClientRegisterHelper, ForceUnRegisterEndsTheEntryAndUnRegisterAllIsNotBuilt)
{
    ZelkTest::StateRoot root;
    std::vector<std::string> lines;
    const platform::DebugOutputHook previous =
        platform::setDebugOutputHook([&](std::string_view text) { lines.emplace_back(text); });
    CountingServices counting;
    ClientRegisterHelper helper("ZELK Configuration", counting.services());
    EXPECT_EQ(helper.Register(), S_OK);
    EXPECT_EQ(helper.Register(), S_OK);
    ASSERT_NE(helper.connectionInfo(helper.thisComputerName()), nullptr);

    EXPECT_EQ(helper.UnRegisterAll(), E_NOTIMPL);
    EXPECT_EQ(helper.ForceUnRegister("another"), S_OK) << "no entry";
    EXPECT_NE(helper.connectionInfo(helper.thisComputerName()), nullptr);
    EXPECT_EQ(helper.ForceUnRegister(), S_OK);
    EXPECT_EQ(helper.connectionInfo(helper.thisComputerName()), nullptr) << "erased with count 2";
    EXPECT_EQ(helper.UnRegister(), E_FAIL);
    platform::setDebugOutputHook(previous);
    EXPECT_EQ(lines, (std::vector<std::string>{"ClientRegisterHelper::UnRegisterAll\n",
                                               "ClientRegisterHelper::ForceUnRegister\n",
                                               "ClientRegisterHelper::ForceUnRegister\n"}));
    EXPECT_EQ(counting.activations, 0);
}

} // namespace ClientRegisterHelperTest_test
