// ZelkEmmcFlash with the real server: each test has a state root of its own in which the
// ZelkServer program is registered (with the server's test component library), and a client
// process of this test program starts it through activation.
//
// - A run of the program (an image build that fails, one that succeeds) registers with the server under the
//   application title, the computer name and its process id, and undoes the registration at its
//   end, as another client advised on the same server sees. The run's streams start full, so it
//   stays registered until the test reads them.
// - The program's server client, in a process of its own, gets event 14 raised by a test
//   component in the server: PortMoveMap keeps the first new port, and PortMoveEvent is signalled
//   for each event.
#include "ProgramRun.h"
#include "ZelkServerClient.h"

#include "outside/downloadagent/tests/AgentProcessSupport.h"
#include "server/tests/ClientProcess.h"
#include "server/tests/ServerProcess.h"
#include "server/tests/component/EventComponent.h"
#include "tests/GptDisk.h"

#include "testing/Child.h"
#include "testing/TempFolder.h"

#include "com/Apartment.h"
#include "com/rpc/RunFolder.h"
#include "contract/TovikServerLib.h"
#include "win32/windows/Message.h"

#include <gtest/gtest.h>

#include <chrono>

namespace RealServerTest_test {

using EmmcFlashTest::machineName;
using EmmcFlashTest::ProgramRun;
using ServerTest::hex;
using ServerTest::narrow;
using ServerTest::readLine;
using ServerTest::say;

// "<id> <name> <machine> <pid>" of a registered client, or "<id> <the failure>".
std::string clientRecord(ITovikServer* server, SHORT id)
{
    Com::Ref<ITovikResources> registry;
    Com::Ref<ITovikComponent> component;
    Com::Ref<ITovikClient> client;
    HRESULT hr = server->GetITovikResources(&registry);
    if (SUCCEEDED(hr)) {
        hr = registry->GetComponent(id, &component);
    }
    if (SUCCEEDED(hr)) {
        hr = component->QueryInterface(&client);
    }
    if (FAILED(hr)) {
        return std::to_string(id) + " " + hex(hr);
    }
    BSTR name = nullptr;
    BSTR machine = nullptr;
    LONG process = 0;
    client->get_ClientName(&name);
    client->get_MachineName(&machine);
    client->get_ProcessId(&process);
    const std::string line =
        std::to_string(id) + " " + narrow(name) + " " + narrow(machine) + " " + std::to_string(process);
    SysFreeString(name);
    SysFreeString(machine);
    return line;
}

// A client of the server (server/tests/ClientProcess.h) registered as "watcher": the command
// k ('1' to '9') says the record of the client k ids after its own, and 'u' unregisters it.
int registrationWatcherRole(const std::string&)
{
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const ServerTest::ClientSession session = ServerTest::openClientSession("watcher");
    if (!session.server) {
        return 1;
    }
    ServerTest::serveCommands([&](char command) {
        if (command == 'u') {
            say("unregistered " + hex(session.server->ClientUnregister(session.self)));
        } else if (command >= '1' && command <= '9') {
            say(clientRecord(session.server.get(), static_cast<SHORT>(session.self + (command - '0'))));
        }
    });
    return 0;
}
const ZelkTest::ChildRole registrationWatcherEntry("registration-watcher", registrationWatcherRole);

// The program's server client in a process of its own: it connects (starting the server),
// creates the test component on port 41, has it raise event 14 to port 9 and then to port 11,
// and says after each whether PortMoveEvent came and what PortMoveMap holds for port 41.
int portMoveClientRole(const std::string&)
{
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    auto* client = new ZelkServerClient;
    say("connected " + hex(client->Connect(u"ZelkEmmcFlash")));
    {
        const Com::Ref<ITovikServer> server = client->GetServer();
        if (!server) {
            return 1;
        }
        BSTR progId = SysAllocString(ZelkTestEventComponentProgId);
        Com::Ref<ITovikComponent> component;
        SHORT componentId = 0;
        const HRESULT created = server->ComponentCreate(progId, 41, &componentId, &component);
        SysFreeString(progId);
        say("created " + hex(created));
        if (!component) {
            return 1;
        }
        for (const SHORT newPort : {9, 11}) {
            LONG unused = 0;
            const HRESULT hr =
                component->TestComponent(testCustom, (EventComponentCommand::movePort << 16) | newPort, &unused);
            const bool signalled = AgentTest::waitTakingMessages(PortMoveEvent(), std::chrono::seconds(30));
            const auto found = PortMoveMap().find(41);
            say("moved " + hex(hr) + (signalled ? " signalled " : " not signalled ") +
                (found == PortMoveMap().end() ? "none" : std::to_string(found->second)));
        }
        say("removed " + hex(server->ComponentRemove(componentId)));
    }
    say("disconnected " + hex(client->Disconnect()));
    client->InternalRelease();
    CoUninitialize();
    return 0;
}
const ZelkTest::ChildRole portMoveClientEntry("port-move-client", portMoveClientRole);

// ---- The test's side ----

class RealServer : public ::testing::Test {
protected:
    void SetUp() override { ServerTest::registerServer(root); }

    ZelkTest::StateRoot root;
    ModelTest::Folder folder;
};

TEST_F(RealServer, ARunRegistersAndUndoesItAtItsEndAsAnotherClientSees)
{
    // The small GPT disk of the image model's tests.
    const GptDisk::Gpt gpt = GptDisk::composeGpt(100000, false);
    folder.write("in/primary.bin", gpt.primary);
    folder.write("in/backup.bin", gpt.backup);
    folder.write("raw.xml", GptDisk::kRawProgram);

    ServerTest::ClientProcess watcher("registration-watcher", {});
    const int32_t server = watcher.start("registered 00000000 20000");
    ASSERT_GT(server, 0);
    EXPECT_EQ(ServerTest::programOf(server), ServerTest::serverProgram);

    struct Row {
        const char* name;
        std::vector<std::string> arguments;
        int status;
    };
    const Row rows[] = {
        {"an image build that fails", {"-f", "o.img", "-x", "missing.xml", "-s", "1G"}, 1},
        {"an image build", {"-f", "out.img", "-x", "raw.xml", "-s", "1G", "-p", "in"}, 0},
    };
    char after = '1'; // the run's place after the watcher among the server's ids
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ProgramRun program(row.arguments, root.path(), folder.native(), true);
        // Registered under the title, the computer name and its process id; its streams hold it.
        const std::string id = std::to_string(20000 + (after - '0'));
        EXPECT_TRUE(watcher.waitForEvent("5:0:" + id));
        EXPECT_EQ(watcher.command(after), id + " ZelkEmmcFlash " + machineName() + " " + std::to_string(program.pid()));
        EXPECT_EQ(program.finish(), row.status) << program.out << program.err;
        EXPECT_TRUE(watcher.waitForEvent("5:1:" + id));
        ++after;
    }
    EXPECT_TRUE(folder.exists("out.img"));

    // The watcher was the last client: its leaving ends the server.
    EXPECT_EQ(watcher.command('u'), "unregistered 00000000");
    watcher.child().send('q');
    EXPECT_EQ(watcher.child().finish(), 0u);
    EXPECT_TRUE(ServerTest::waitForProcessEnd(server));
}

TEST_F(RealServer, PortMovesFromAServerComponentReachThePortMoveMap)
{
    ZelkTest::Child client("port-move-client", {});
    EXPECT_EQ(readLine(client), "connected 00000000");
    const auto served = Com::Rpc::RunFolder::entriesOf(Com::Rpc::RunFolder::path(), CLSID_TovikServer);
    ASSERT_EQ(served.size(), 1u);
    const int32_t server = served.front().process;
    EXPECT_EQ(ServerTest::programOf(server), ServerTest::serverProgram);
    EXPECT_EQ(readLine(client), "created 00000000");
    // Two events for the old port 41: the first new port stays, and each event signals.
    EXPECT_EQ(readLine(client), "moved 00000000 signalled 9");
    EXPECT_EQ(readLine(client), "moved 00000000 signalled 9");
    EXPECT_EQ(readLine(client), "removed 00000000");
    EXPECT_EQ(readLine(client), "disconnected 00000000");
    EXPECT_EQ(client.finish(), 0u);
    // The program's client was the only one: its leaving ends the server.
    EXPECT_TRUE(ServerTest::waitForProcessEnd(server));
}

} // namespace RealServerTest_test
