// The configuration program as its users run it, several at once, around servers that crash or
// restart, with the automatic shutdown on: ten programs and a simulated phone on COM7 through
// five kills of the server (each time one new server, which every program registers with and
// which runs the phone's port), and a program that sleeps through a server's kill and a new
// server's start, whose ids of the old run name the new run's phone components.
#include "ConfigAppProcess.h"
#include "ServerProcess.h"
#include "ServerSettings.h"
#include "testing/server/ServerEventWaiter.h"

#include "testing/TempFolder.h"

#include "phonesim/SimulatedComPort.h"

#include "Zelk/Settings/Server.h"
#include "com/Activation.h"
#include "com/OwnedBstr.h"
#include "com/Ref.h"
#include "com/atl/Atl.h"
#include "com/rpc/RunFolder.h"
#include "contract/Contract.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <memory>
#include <poll.h>
#include <set>
#include <string>
#include <sys/inotify.h>
#include <unistd.h>
#include <vector>

namespace ServerCrashTest_test {

using ConfigAppTest::ConfigAppProcess;
using ZelkTest::ServerEventWaiter;

constexpr int programs = 10;

class ServerCrashes : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ConfigAppTest::registerServerAndComponents(root));
        Zelk::Settings::Server::setAutoServerShutdown(true);
        Zelk::Settings::Server::setAutoPortAdd(false);
        Zelk::Settings::Server::addToPortNames("COM7");
    }
    void TearDown() override
    {
        forget();
        for (const pid_t server : servingServers()) {
            ::kill(server, SIGTERM);
            if (!ServerTest::waitForProcessEnd(server)) {
                ADD_FAILURE() << "a server did not end at SIGTERM";
                ::kill(server, SIGKILL);
            }
        }
    }

    // The live processes that serve the server's class.
    static std::set<pid_t> servingServers()
    {
        std::set<pid_t> live;
        for (const auto& entry : Com::Rpc::RunFolder::entriesOf(Com::Rpc::RunFolder::path(), CLSID_TovikServer)) {
            if (::kill(entry.process, 0) == 0) {
                live.insert(entry.process);
            }
        }
        return live;
    }

    // Waits (30 s at most) until one live process other than `previous` serves the class, watching
    // the run folder: that process, or 0.
    static pid_t waitForServerOtherThan(pid_t previous)
    {
        const int notices = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        ::inotify_add_watch(notices, Com::Rpc::RunFolder::path().c_str(), IN_CREATE | IN_MOVED_TO | IN_DELETE);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        pid_t found = 0;
        for (;;) {
            std::set<pid_t> live = servingServers();
            live.erase(previous);
            if (live.size() == 1) {
                found = *live.begin();
                break;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                break;
            }
            pollfd p{notices, POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(left.count()));
            char buffer[4096];
            while (::read(notices, buffer, sizeof buffer) > 0) {
            }
        }
        ::close(notices);
        return found;
    }

    // Reaches the running server and follows its events (the test registers nothing).
    void follow()
    {
        ASSERT_EQ(CoCreateInstance(CLSID_TovikServer, nullptr, CLSCTX_LOCAL_SERVER, COM_IID_OUT(&server)), S_OK);
        ASSERT_EQ(server->WaitForServerRunning(30000), S_OK);
        events.attach(new ServerEventWaiter);
        ASSERT_EQ(ServerTest::advise(server.get(), events.get(), IID_ITovikServerEvents), S_OK);
        ASSERT_EQ(server->GetITovikResources(&registry), S_OK);
        ASSERT_EQ(registry->GetITovikPortConfig(&ports), S_OK);
    }
    void forget()
    {
        ports = nullptr;
        registry = nullptr;
        events = nullptr;
        server = nullptr;
    }

    SHORT clients()
    {
        SHORT n = -1;
        return SUCCEEDED(registry->GetCategoryCount(accClient, &n)) ? n : SHORT(-1);
    }
    SHORT agents()
    {
        SHORT n = -1;
        return SUCCEEDED(registry->GetCategoryCount(accAgent, &n)) ? n : SHORT(-1);
    }
    std::vector<SHORT> handles(enComponentCat category) { return ServerTest::registeredIds(registry.get(), category); }
    // COM7's port id (0 when the port configuration has no such port) and state.
    SHORT com7Id()
    {
        Com::OwnedBstr name(SysAllocString(u"COM7"));
        SHORT port = 0;
        return SUCCEEDED(ports->GetPortIdByPortName(name.get(), &port)) ? port : SHORT(0);
    }
    enPortConfigStatus com7()
    {
        enPortConfigStatus status = portConfigNone;
        if (const SHORT port = com7Id(); port != 0) {
            ports->get_status(port, &status);
        }
        return status;
    }
    // The processes that served in the root, by the line each writes when it serves.
    std::set<std::string> servedLines() const
    {
        std::set<std::string> lines;
        const std::string log = ServerTest::startedServerOutput(root);
        for (size_t at = log.find("ZelkServer: serving, process "); at != std::string::npos;
             at = log.find("ZelkServer: serving, process ", at + 1)) {
            lines.insert(log.substr(at, log.find(',', at + 29) - at));
        }
        return lines;
    }

    ZelkTest::StateRoot root;
    Com::Ref<ITovikServer> server;
    Com::Ref<ITovikResources> registry;
    Com::Ref<ITovikPortConfig> ports;
    Com::Ref<ServerEventWaiter> events;
};

TEST_F(ServerCrashes, TenProgramsAndAPhoneGetOneNewServerAfterEachOfFiveKills)
{
    Zelk::Outside::SimulatedComPort phone("COM7", {0xA1B2C3D4, 77, modeDiagnostic});
    std::vector<std::unique_ptr<ConfigAppProcess>> running;
    for (int i = 0; i < programs; ++i) {
        running.push_back(std::make_unique<ConfigAppProcess>(root.path()));
    }
    pid_t previous = 0;
    for (int kill = 0; kill <= 5; ++kill) {
        SCOPED_TRACE("after kill " + std::to_string(kill));
        const pid_t serving = waitForServerOtherThan(previous);
        ASSERT_GT(serving, 0) << "no new server";
        ASSERT_NO_FATAL_FAILURE(follow());
        EXPECT_TRUE(events->waitUntil([&] { return clients() == programs && com7() == portConfigRunning; }))
            << clients() << " clients, COM7 " << com7();
        EXPECT_EQ(servedLines().size(), static_cast<size_t>(kill + 1)) << ServerTest::startedServerOutput(root);
        EXPECT_EQ(ServerTest::startedServerOutput(root).find("another ZelkServer is running"), std::string::npos)
            << "no second server was started meanwhile";
        EXPECT_EQ(servingServers(), std::set<pid_t>{serving});
        forget();
        if (kill == 5) {
            break;
        }
        ASSERT_EQ(::kill(serving, SIGKILL), 0);
        ASSERT_TRUE(ServerTest::waitForProcessEnd(serving));
        previous = serving;
    }
    for (const auto& program : running) {
        EXPECT_TRUE(program->running()) << program->err;
        program->signal(SIGTERM);
        EXPECT_EQ(program->finish(), 0) << program->err;
    }
}

// The ids a program registered with one run name other components in the next: a program
// stopped (SIGSTOP) while its server is killed and a new one starts, whose COM7 components get
// the ids that the program's registration and agent had, and then continued, removes nothing of
// the new run. It registers with the new run anew.
TEST_F(ServerCrashes, AProgramThatSleptThroughARestartRemovesNothingOfTheNewServer)
{
    ConfigAppProcess program(root.path());
    const pid_t first = waitForServerOtherThan(0);
    ASSERT_GT(first, 0);
    ASSERT_NO_FATAL_FAILURE(follow());
    ASSERT_TRUE(events->waitUntil([&] { return clients() == 1 && agents() == 1; }))
        << clients() << " clients, " << agents() << " agents; " << program.err;
    ASSERT_EQ(handles(accClient), std::vector<SHORT>{20000}) << "the program's ids of the first run";
    ASSERT_EQ(handles(accAgent), std::vector<SHORT>{20001});
    forget();

    ASSERT_EQ(::kill(program.pid(), SIGSTOP), 0);
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    ASSERT_TRUE(ServerTest::waitForProcessEnd(first));
    // The next run starts with the phone present: its port's components take the first ids.
    Zelk::Outside::SimulatedComPort phone("COM7", {0xA1B2C3D4, 77, modeDiagnostic});
    ASSERT_NO_FATAL_FAILURE(follow());
    ASSERT_TRUE(events->waitUntil([&] { return com7() == portConfigRunning; }));
    SHORT portObject = 0;
    SHORT phoneObject = 0;
    const SHORT portId = com7Id();
    ASSERT_EQ(registry->GetPortHandleByPortId(portId, &portObject), S_OK);
    ASSERT_EQ(registry->GetPhoneHandleByPortId(portId, &phoneObject), S_OK);
    ASSERT_EQ(std::set<SHORT>({portObject, phoneObject}), std::set<SHORT>({20000, 20001}));
    Com::OwnedBstr name(SysAllocString(u"Watcher"));
    SHORT watcher = 0;
    ASSERT_EQ(server->ClientRegister(name.get(), nullptr, static_cast<LONG>(::getpid()), 1, &watcher), S_OK);

    ASSERT_EQ(::kill(program.pid(), SIGCONT), 0);
    EXPECT_TRUE(events->waitUntil([&] { return clients() == 2 && agents() == 1; }))
        << "the program registers with the new run; " << clients() << " clients, " << agents() << " agents";
    EXPECT_EQ(com7(), portConfigRunning);
    Com::Ref<ITovikPort> port;
    Com::Ref<ITovikPhone> phoneComponent;
    EXPECT_EQ(registry->GetPortByPortId(portId, &port), S_OK);
    EXPECT_EQ(registry->GetPhoneByPortId(portId, &phoneComponent), S_OK);
    const std::vector<SHORT> listed = handles(accAll);
    for (const SHORT id : {portObject, phoneObject, watcher}) {
        EXPECT_NE(std::find(listed.begin(), listed.end(), id), listed.end()) << id << " is gone";
    }
    EXPECT_EQ(server->ClientUnregister(watcher), S_OK);
    EXPECT_TRUE(program.running()) << program.err;
    program.signal(SIGTERM);
    EXPECT_EQ(program.finish(), 0) << program.err;
}

} // namespace ServerCrashTest_test
