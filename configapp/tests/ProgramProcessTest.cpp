// The program itself, headless, in a root of the test's own: against the real server (started by
// activation, with the configuration agent registered), without a registered server, and as an
// automation server whose objects each get a process.
#include "ClientProcess.h"
#include "ConfigAppProcess.h"
#include "ServerProcess.h"
#include "ServerSettings.h"
#include "TovikConfigAppDlgAutoProxy.h"
#include "testing/server/ServerEventWaiter.h"

#include "testing/ScopedEnv.h"
#include "testing/TempFolder.h"

#include "phonesim/SimulatedComPort.h"

#include "com/Activation.h"
#include "com/Apartment.h"
#include "com/Ref.h"
#include "com/atl/Atl.h"
#include "com/rpc/RunFolder.h"
#include "contract/Contract.h"
#include "win32/registry/Registry.h"
#include "win32/sync/Mutex.h"
#include "win32/text/Utf8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace ProgramProcessTest_test {

using namespace std::chrono_literals;
using ConfigAppTest::ConfigAppProcess;
using ZelkTest::ServerEventWaiter;

std::vector<BYTE> readValue(HKEY root, const char16_t* keyName, const char16_t* name, DWORD* type = nullptr)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, keyName, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return {};
    }
    std::vector<BYTE> data(1024);
    DWORD size = static_cast<DWORD>(data.size());
    if (RegQueryValueExW(key, name, nullptr, type, data.data(), &size) != ERROR_SUCCESS) {
        size = 0;
    }
    RegCloseKey(key);
    data.resize(size);
    return data;
}

class ProgramProcess : public ::testing::Test {
protected:
    void TearDown() override
    {
        registry = nullptr;
        server = nullptr;
        if (serverProcess > 0 && ::kill(serverProcess, SIGTERM) == 0 && !ServerTest::waitForProcessEnd(serverProcess)) {
            ADD_FAILURE() << "the server did not end at SIGTERM";
            ::kill(serverProcess, SIGKILL);
        }
    }

    // The server and the outside components registered as the run command does.
    void registerEverything() { ConfigAppTest::registerServerAndComponents(root); }

    // Reaches the server the program's activation started (or starts it) and follows its events.
    void followServer()
    {
        ASSERT_EQ(CoCreateInstance(CLSID_TovikServer, nullptr, CLSCTX_LOCAL_SERVER, COM_IID_OUT(&server)), S_OK);
        ASSERT_EQ(server->WaitForServerRunning(30000), S_OK);
        const auto entries = Com::Rpc::RunFolder::entriesOf(Com::Rpc::RunFolder::path(), CLSID_TovikServer);
        ASSERT_EQ(entries.size(), 1u);
        serverProcess = entries.front().process;
        events.attach(new ServerEventWaiter);
        ASSERT_EQ(ServerTest::advise(server.get(), events.get(), IID_ITovikServerEvents), S_OK);
        ASSERT_EQ(server->GetITovikResources(&registry), S_OK);
    }

    SHORT count(enComponentCat category)
    {
        SHORT n = -1;
        return SUCCEEDED(registry->GetCategoryCount(category, &n)) ? n : SHORT(-1);
    }

    ZelkTest::StateRoot root;
    Com::Ref<ITovikServer> server;
    Com::Ref<ITovikResources> registry;
    Com::Ref<ServerEventWaiter> events;
    pid_t serverProcess = 0;
};

TEST_F(ProgramProcess, RegistersWithTheServerItStartsAndLetsGoInOrderAtSigterm)
{
    registerEverything();
    ConfigAppProcess program(root.path());
    followServer();
    ASSERT_TRUE(events->waitUntil([&] { return count(accClient) == 1 && count(accAgent) == 1; }))
        << "clients " << count(accClient) << ", agents " << count(accAgent) << "; " << program.err;

    // The program's path as the program sees it (the Windows form of its Linux path), with its NUL.
    DWORD type = 0;
    const std::vector<BYTE> config =
        readValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Brevanta\\ZELK\\2.0\\Config", nullptr, &type);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    std::u16string expected = platform::fromUtf8(ConfigAppTest::configAppProgram);
    std::replace(expected.begin(), expected.end(), u'/', u'\\');
    expected.push_back(u'\0');
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(config.data()), config.size() / 2), expected);
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(tovikConfigAppProgId, &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_TovikConfigApp);

    program.signal(SIGTERM);
    EXPECT_EQ(program.finish(), 0) << program.err;
    EXPECT_TRUE(events->waitUntil([&] { return count(accClient) == 0 && count(accAgent) == 0; }))
        << "clients " << count(accClient) << ", agents " << count(accAgent);
    EXPECT_EQ(readValue(HKEY_CURRENT_USER, u"SOFTWARE\\BREVANTA\\ZELK Configuration", u"WindowPos").size(), 16u);
    EXPECT_EQ(readValue(HKEY_CURRENT_USER, u"SOFTWARE\\BREVANTA\\ZELK Configuration", u"ActivePage").size(), 4u);

    // A second start leaves the same values.
    ConfigAppProcess again(root.path());
    ASSERT_TRUE(events->waitUntil([&] { return count(accClient) == 1; })) << again.err;
    again.signal(SIGINT);
    EXPECT_EQ(again.finish(), 0) << again.err;
    EXPECT_EQ(readValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Brevanta\\ZELK\\2.0\\Config", nullptr), config);

    // Its terminal closing (SIGHUP) closes it in order as well.
    ASSERT_TRUE(events->waitUntil([&] { return count(accClient) == 0; }));
    ConfigAppProcess third(root.path());
    ASSERT_TRUE(events->waitUntil([&] { return count(accClient) == 1; })) << third.err;
    third.signal(SIGHUP);
    EXPECT_EQ(third.finish(), 0) << third.err;
    EXPECT_TRUE(events->waitUntil([&] { return count(accClient) == 0; }));
}

// Without a registered server the program says so once and waits for one; a stop signal before it
// ever reached a server ends it with 1, since what it was started for did not happen.
TEST_F(ProgramProcess, WithoutARegisteredServerReportsAndEndsWith1AtASignal)
{
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        ConfigAppProcess program(root.path());
        ASSERT_TRUE(program.waitForError("Could not find the ZELK Server '")) << program.err;
        // With the one line that says what is missing and the command that registers it.
        EXPECT_TRUE(program.waitForError("', HR = 0x80040154. ZelkServer is not registered in the state root " +
                                         root.path() +
                                         ": register it with \"ZelkServer -RegServer\" (bash " ZELK_SOURCE_DIR
                                         "/scripts/run.sh registers everything)\n"))
            << program.err;
        EXPECT_TRUE(program.running());
        program.signal(signal);
        EXPECT_EQ(program.finish(), 1) << program.err;
    }
}

// Without a user to start a server from the menu, a failed first connection is tried again every
// 5 s: once the server is registered, the program connects (activation starts the server), says
// so in one line, and registers as a client; the failure was said once.
TEST_F(ProgramProcess, WithoutARegisteredServerRetriesAndConnectsOnceOneIsRegistered)
{
    ConfigAppProcess program(root.path());
    ASSERT_TRUE(program.waitForError("ZelkServer is not registered in the state root ")) << program.err;
    registerEverything();
    ASSERT_TRUE(program.waitForOutput("ZelkConfigApp: connected to the ZELK Server '", 30000)) << program.err;
    followServer();
    ASSERT_TRUE(events->waitUntil([&] { return count(accClient) == 1 && count(accAgent) == 1; }))
        << "clients " << count(accClient) << ", agents " << count(accAgent) << "; " << program.err;
    const std::string notFound = "Could not find the ZELK Server '";
    EXPECT_EQ(program.err.find(notFound, program.err.find(notFound) + 1), std::string::npos) << program.err;
    program.signal(SIGINT);
    EXPECT_EQ(program.finish(), 0) << program.err;
}

// A server that cannot start (here it finds its single-instance lock held, and ends at once)
// leaves a headless program no one to start it again: the message says what became of the
// server and why, and the program ends by itself with 1 instead of waiting.
TEST_F(ProgramProcess, AServerThatCannotStartIsSaidAndEndsTheHeadlessProgramWith1)
{
    registerEverything();
    HANDLE lock = CreateMutexA(nullptr, FALSE, "ZELK Global Lock");
    ASSERT_EQ(WaitForSingleObject(lock, 0), WAIT_OBJECT_0);
    ConfigAppProcess program(root.path());
    EXPECT_EQ(program.finish(), 1) << program.err;
    EXPECT_NE(program.err.find("', HR = 0x80080005. The program " + ServerTest::serverProgram +
                               " ended (exit code 255) without serving the class "
                               "{73E70492-EED3-11D3-A096-00805F9B0C38}: ZelkServer: another ZelkServer is running "
                               "in the state root " +
                               root.path() + "; this one ends."),
              std::string::npos)
        << program.err;
    EXPECT_TRUE(ReleaseMutex(lock));
    CloseHandle(lock);
}

// A denied access (here the folder of local servers belongs to another user) is final: the
// headless program says so in one line and ends with 1 rather than trying again for ever.
TEST_F(ProgramProcess, ADeniedAccessIsSaidAndEndsTheHeadlessProgramWith1)
{
    registerEverything();
    const std::string sockets = root.path() + "/run/com";
    std::filesystem::create_directories(sockets);
    if (::chown(sockets.c_str(), 12345, 12345) != 0) {
        GTEST_SKIP() << "the folder cannot be given to another user here: " << std::strerror(errno);
    }
    const ZelkTest::ScopedEnv headless("ZELK_HEADLESS", "1");
    ConfigAppProcess program(root.path());
    EXPECT_EQ(program.finish(), 1) << program.err;
    EXPECT_NE(program.err.find("', HR = 0x80070005. The folder of local servers cannot be used: " + sockets +
                               " belongs to another user (uid 12345)"),
              std::string::npos)
        << program.err;
}

// Without a display, what the window's lists would show is written on standard output, a line
// for each row a list gains, loses or shows changed: here the program itself among the clients,
// then a simulated phone plugged in (its port and its phone, identified), then unplugged. Its
// steps are in the trace that ZELK_DEBUG_OUTPUT names.
TEST_F(ProgramProcess, WithoutADisplayEachChangeOfItsListsIsALineOnStandardOutput)
{
    registerEverything();
    std::filesystem::create_directories(root.path() + "/dev/serial");
    std::filesystem::create_directories(root.path() + "/data/Brevanta/ZELK");
    ZelkTest::TempFolder folder;
    const std::string trace = folder.native("trace.txt");
    const ZelkTest::ScopedEnv headless("ZELK_HEADLESS", "1");
    const ZelkTest::ScopedEnv traced("ZELK_DEBUG_OUTPUT", trace);
    ConfigAppProcess program(root.path());
    ASSERT_TRUE(program.waitForOutput("Active Clients: added Object Id ")) << program.out << program.err;
    EXPECT_NE(program.out.find(", Client Name ZELK Configuration, "), std::string::npos) << program.out;
    // The connection is said before the rows it shows.
    EXPECT_EQ(program.out.find("ZelkConfigApp: connected to the ZELK Server '"), 0u) << program.out;

    const std::string phone = "Active Phones: added Port Id 10000, Port Label COM7 (Auto add), Status ";
    const std::string identified = "Port Id 10000, Port Label COM7 (Auto add), Status Ready, Mode Diagnostic, ESN "
                                   "0x12345678, Model 4242\n";
    {
        Zelk::Outside::SimulatedComPort device("COM7", {0x12345678, 4242, modeDiagnostic});
        EXPECT_TRUE(program.waitForOutput(phone)) << program.out;
        EXPECT_TRUE(program.waitForOutput(identified)) << program.out;
        EXPECT_TRUE(program.waitForOutput("Ports: added Port COM7, Label COM7 (Auto add), Rate 115200, State "))
            << program.out;
    }
    EXPECT_TRUE(program.waitForOutput("Active Phones: changed Port Id 10000, Port Label COM7 (Auto add), Status Port "
                                      "Not Present"))
        << program.out;
    // The server the program's activation started is this test's to end (TearDown).
    const auto entries = Com::Rpc::RunFolder::entriesOf(Com::Rpc::RunFolder::path(), CLSID_TovikServer);
    ASSERT_EQ(entries.size(), 1u);
    serverProcess = entries.front().process;
    // The port's state follows its device: waiting while it is gone, running once it is back.
    EXPECT_TRUE(program.waitForOutput("Ports: changed Port COM7, Label COM7 (Auto add), Rate 115200, State Waiting for "
                                      "Port\n"))
        << program.out;
    {
        Zelk::Outside::SimulatedComPort device("COM7", {0x12345678, 4242, modeDiagnostic});
        EXPECT_TRUE(program.waitForOutput("Ports: changed Port COM7, Label COM7 (Auto add), Rate 115200, State "
                                          "Running\n"))
            << program.out;
        EXPECT_TRUE(program.waitForOutput("Active Phones: changed " + identified)) << program.out;
    }
    program.signal(SIGTERM);
    EXPECT_EQ(program.finish(), 0) << program.err;

    const std::string steps = ServerTest::readFile(trace);
    const std::string self = "ZelkConfigApp (process " + std::to_string(program.pid()) + "): ";
    for (const std::string& step : {self + "starting in the state root " + root.path() + ", without a display\n",
                                    self + "connected to the server on ", self + "ends with exit status 0\n"}) {
        EXPECT_NE(steps.find(step), std::string::npos) << step << " in " << steps;
    }
}

// Without a display the server going and coming back are lines of their own, each before the rows
// it changes: the server stopped by a client, every row removed, then a new server found (here
// one a client started) and its rows added.
TEST_F(ProgramProcess, WithoutADisplayTheServerGoingAndComingBackAreLinesBeforeTheirRows)
{
    registerEverything();
    const ZelkTest::ScopedEnv headless("ZELK_HEADLESS", "1");
    ConfigAppProcess program(root.path());
    const std::string connected = "ZelkConfigApp: connected to the ZELK Server '";
    const std::string added = "Active Clients: added Object Id ";
    ASSERT_TRUE(program.waitForOutput(added)) << program.out << program.err;
    followServer();
    ASSERT_EQ(server->RequestServerShutdown(), S_OK);
    const std::string stopped = "' stopped; waiting for one to start\n";
    const std::string removed = "Active Clients: removed Object Id ";
    ASSERT_TRUE(program.waitForOutput(removed)) << program.out << program.err;
    events = nullptr;
    registry = nullptr;
    server = nullptr;
    ASSERT_TRUE(ServerTest::waitForProcessEnd(serverProcess));
    serverProcess = 0;

    const size_t gone = program.out.size();
    followServer(); // a new server, which the program finds at its next look
    ASSERT_TRUE(program.waitForOutput(connected, 30000, gone)) << program.out << program.err;
    ASSERT_TRUE(program.waitForOutput(added, 30000, program.out.find(connected, gone))) << program.out;
    const std::vector<size_t> order = {program.out.find(connected),
                                       program.out.find(added),
                                       program.out.find(stopped),
                                       program.out.find(removed),
                                       program.out.find(connected, program.out.find(removed)),
                                       program.out.find(added, program.out.find(removed))};
    for (size_t i = 0; i < order.size(); ++i) {
        ASSERT_NE(order[i], std::string::npos) << i << ": " << program.out;
        if (i > 0) {
            EXPECT_LT(order[i - 1], order[i]) << i << ": " << program.out;
        }
    }
    program.signal(SIGTERM);
    EXPECT_EQ(program.finish(), 0) << program.err;
}

// The command line is looked at before any window or class: the usage at -h, a refusal with it
// for an argument the program does not know.
TEST_F(ProgramProcess, HelpAndAnUnknownOptionEndBeforeAnythingStarts)
{
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--help"}, std::vector<std::string>{"-h"}, std::vector<std::string>{"/?"}}) {
        const ServerTest::ProgramOutput run =
            ServerTest::runCapturing(root, ConfigAppTest::configAppProgram, arguments);
        EXPECT_EQ(run.exitCode, 0u);
        EXPECT_EQ(run.out.rfind("usage: ZelkConfigApp\n", 0), 0u) << run.out;
        EXPECT_EQ(run.err, "");
    }
    const ServerTest::ProgramOutput run = ServerTest::runCapturing(root, ConfigAppTest::configAppProgram, {"--bogus"});
    EXPECT_EQ(run.exitCode, 2u);
    EXPECT_EQ(run.err.rfind("ZelkConfigApp: unknown option \"--bogus\"\nusage: ZelkConfigApp\n", 0), 0u) << run.err;
    EXPECT_EQ(run.out, "");
    // Every start that runs writes its path as the "Config" value: none did.
    EXPECT_TRUE(readValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Brevanta\\ZELK\\2.0\\Config", nullptr).empty());
}

TEST_F(ProgramProcess, EachAutomationObjectGetsAProcessThatEndsWithIt)
{
    // The registration a start by hand writes: the ProgID as a local server.
    {
        ConfigAppProcess byHand(root.path());
        ASSERT_TRUE(byHand.waitForError("Could not find the ZELK Server")) << byHand.err;
        byHand.signal(SIGTERM);
        ASSERT_EQ(byHand.finish(), 1); // it never reached a server
    }
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(tovikConfigAppProgId, &clsid), S_OK);
    Com::Ref<IUnknown> first;
    Com::Ref<IUnknown> second;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, COM_IID_OUT(&first)), S_OK);
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, COM_IID_OUT(&second)), S_OK);
    EXPECT_NE(first.get(), second.get());
    std::vector<pid_t> processes = Com::Rpc::RunFolder::listeners(Com::Rpc::RunFolder::path());
    ASSERT_EQ(processes.size(), 2u) << "one process for each object";
    for (pid_t p : processes) {
        EXPECT_EQ(ServerTest::programOf(p), ConfigAppTest::configAppProgram);
    }
    // No object was offered a second time.
    EXPECT_TRUE(Com::Rpc::RunFolder::entriesOf(Com::Rpc::RunFolder::path(), clsid).empty());

    // Releasing one object ends one process; the other stays.
    int ends[2];
    for (size_t i = 0; i < 2; ++i) {
        ends[i] = static_cast<int>(::syscall(SYS_pidfd_open, processes[i], 0));
        ASSERT_GE(ends[i], 0);
    }
    first = nullptr;
    pollfd watch[2] = {{ends[0], POLLIN, 0}, {ends[1], POLLIN, 0}};
    ASSERT_EQ(::poll(watch, 2, 30000), 1) << "exactly one process ended";
    const size_t survivor = (watch[0].revents & POLLIN) ? 1 : 0;
    EXPECT_EQ(::kill(processes[survivor], 0), 0);
    second = nullptr;
    EXPECT_TRUE(ServerTest::waitForProcessEnd(processes[survivor]));
    ::close(ends[0]);
    ::close(ends[1]);
}

} // namespace ProgramProcessTest_test
