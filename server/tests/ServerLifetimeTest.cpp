// When a server run ends, with the automatic shutdown on, and what its clients meet meanwhile:
// short clients one after another, each arriving while the server that its predecessor left
// lingers (served by it) or is ending (served by the next), every one served by a server; and a
// server that activation started without a client to follow, which stops when its grace ends.
//
// A short client is the role "short-client" of this test program: it activates the server,
// waits for it to run, registers, reads the server's status (which must be running: a client
// is never registered with a server that is ending) and unregisters, and says "ok", or the step
// that failed with its result.
#include "ServerProcess.h"

#include "testing/Child.h"
#include "testing/ScopedEnv.h"
#include "testing/TempFolder.h"

#include "com/Activation.h"
#include "com/Apartment.h"
#include "com/OwnedBstr.h"
#include "com/Ref.h"
#include "com/rpc/RunFolder.h"
#include "contract/TovikServerLib.h"
#include "win32/Errors.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>

namespace ServerLifetimeTest_test {

using ServerTest::hex;
using ServerTest::say;

int shortClientRole(const std::string&)
{
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    Com::Ref<ITovikServer> server;
    HRESULT hr = CoCreateInstance(CLSID_TovikServer, nullptr, CLSCTX_LOCAL_SERVER, COM_IID_OUT(&server));
    if (FAILED(hr)) {
        say("activation " + hex(hr));
        return 1;
    }
    hr = server->WaitForServerRunning(30000);
    if (FAILED(hr)) {
        say("wait " + hex(hr));
        return 1;
    }
    Com::OwnedBstr name(SysAllocString(u"Short"));
    SHORT id = 0;
    hr = server->ClientRegister(name.get(), nullptr, static_cast<LONG>(::getpid()), 1, &id);
    if (FAILED(hr)) {
        say("registration " + hex(hr));
        return 1;
    }
    // Registered with a server that runs, not with one that is ending.
    enServerStatus status = serverStatusStopping;
    server->get_ServerStatus(&status);
    hr = server->ClientUnregister(id);
    if (status != serverStatusRunning) {
        say("registered with a server of status " + std::to_string(status));
        return 1;
    }
    say(FAILED(hr) ? "unregistration " + hex(hr) : "ok");
    return FAILED(hr) ? 1 : 0;
}
const ZelkTest::ChildRole shortClientEntry("short-client", shortClientRole);

// The processes that served in the root, by the line each writes when it serves (in the log of
// the program that activation started).
std::set<std::string> servers(const ZelkTest::StateRoot& root)
{
    std::set<std::string> lines;
    const std::string line = "ZelkServer: serving, process ";
    for (const auto& file : std::filesystem::directory_iterator(root.path() + "/log")) {
        const std::string log = ServerTest::readFile(file.path().string());
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) {
            lines.insert(log.substr(at, log.find(',', at + line.size()) - at));
        }
    }
    return lines;
}

// The end of what the servers that activation started wrote (their log).
std::string serverOutput(const ZelkTest::StateRoot& root)
{
    std::string all;
    for (const auto& file : std::filesystem::directory_iterator(root.path() + "/log")) {
        all += ServerTest::readFile(file.path().string());
    }
    return all.substr(all.size() > 4000 ? all.size() - 4000 : 0);
}

// Runs short clients one after another, each arriving at a moment drawn at random after its
// predecessor ended (0 to 30 ms); a failure for each client not served.
void shortClientsOneAfterAnother(const ZelkTest::StateRoot& root, int clients)
{
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> pauseMs(0, 30);
    int failures = 0;
    for (int i = 0; i < clients; ++i) {
        // The time between two clients, not a wait for anything.
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs(random)));
        ZelkTest::Child client("short-client", "");
        const std::string said = ServerTest::readLine(client);
        const DWORD exit = client.finish(60000);
        if (said != "ok" || exit != 0) {
            ADD_FAILURE() << "client " << i << ": " << said << ", exit " << exit << "; the servers said:\n"
                          << serverOutput(root);
            ++failures;
        }
    }
    EXPECT_EQ(failures, 0);
}

// A run that stops as soon as its last client leaves: over the run clients meet every step of a
// server's stop, and the process's end.
TEST(ServerLifetime, ShortClientsOneAfterAnotherAcrossServerExitsAreEachServed)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr int clients = 100; // each server and client runs several times slower there
#else
    constexpr int clients = 500;
#endif
    ZelkTest::StateRoot root;
    ZelkTest::ScopedEnv zelkRoot("ZELK_ROOT", root.path());
    ServerTest::registerServer(root, "no-linger");
    shortClientsOneAfterAnother(root, clients);
    EXPECT_GT(servers(root).size(), static_cast<size_t>(clients / 4)) << "many clients met the server's end";
}

// A run lingers after its last client: each client that follows is served by the server its
// predecessor left, which never stops under them. A process that activates it meanwhile without
// registering takes it back too, and holds it beyond the linger's end; once that process has
// gone, the grace ends the run.
TEST(ServerLifetime, ClientsThatFollowTheLastOneAreServedByTheServerItLeft)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr int clients = 100; // each client runs several times slower there
#else
    constexpr int clients = 200;
#endif
    ZelkTest::StateRoot root;
    ZelkTest::ScopedEnv zelkRoot("ZELK_ROOT", root.path());
    ServerTest::registerServer(root, "long-linger"); // 10 s
    shortClientsOneAfterAnother(root, clients);
    const std::set<std::string> served = servers(root);
    ASSERT_EQ(served.size(), 1u) << "a client met a server's end:\n" << serverOutput(root);
    const int32_t server = std::stoi(served.begin()->substr(served.begin()->rfind(' ') + 1));

    ZelkTest::Child holder("holder", "40"); // 12 s
    EXPECT_EQ(ServerTest::readLine(holder), "served 1") << serverOutput(root);
    EXPECT_EQ(servers(root), served);
    holder.send('e');
    EXPECT_EQ(holder.finish(), 0u);
    EXPECT_TRUE(ServerTest::waitForProcessEnd(server)) << "the holder went: the grace ends the run";
}

// A server that activation started stops as its first client leaves, and says so where the user
// looks: its error stream (its log, as activation started it) and the events log, with the way
// to keep it running.
TEST(ServerLifetime, AServerThatStopsForWantOfClientsSaysWhyAndHowToKeepItRunning)
{
    ZelkTest::StateRoot root;
    ZelkTest::ScopedEnv zelkRoot("ZELK_ROOT", root.path());
    ServerTest::registerServer(root, "");
    ZelkTest::Child client("short-client", "");
    ASSERT_EQ(ServerTest::readLine(client), "ok");
    ASSERT_EQ(client.finish(60000), 0u);
    const std::set<std::string> served = servers(root);
    ASSERT_EQ(served.size(), 1u);
    const int32_t server = std::stoi(served.begin()->substr(served.begin()->rfind(' ') + 1));
    ASSERT_TRUE(ServerTest::waitForProcessEnd(server));
    const std::string line =
        "no client left, stopping (Auto Server Shutdown is on; to keep the server running: ZelkReg add "
        "'HKLM\\SOFTWARE\\Brevanta\\ZELK\\Settings' /v AutoServerShutdown /t REG_DWORD /d 0 /f)";
    EXPECT_NE(ServerTest::startedServerOutput(root).find("ZelkServer: " + line + "\n"), std::string::npos)
        << ServerTest::startedServerOutput(root);
    EXPECT_NE(ServerTest::readFile(root.path() + "/log/ZelkServer.events.log").find(line), std::string::npos);
}

// Activates the server and waits for it to run: the process that serves it (0 for none).
pid_t runningServer(Com::Ref<ITovikServer>& server)
{
    server = nullptr;
    if (FAILED(CoCreateInstance(CLSID_TovikServer, nullptr, CLSCTX_LOCAL_SERVER, COM_IID_OUT(&server))) ||
        FAILED(server->WaitForServerRunning(30000))) {
        return 0;
    }
    const auto entries = Com::Rpc::RunFolder::entriesOf(Com::Rpc::RunFolder::path(), CLSID_TovikServer);
    return entries.size() == 1 ? entries.front().process : 0;
}

// A client that activates the server and holds it without ever registering: it calls the
// server again and again over many graces, each call served; then it lets go of the server and
// says when, and waits to be told to end ('e'): its process, and with it its connection, ends.
int holderRole(const std::string& graces)
{
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    Com::Ref<ITovikServer> server;
    HRESULT hr = CoCreateInstance(CLSID_TovikServer, nullptr, CLSCTX_LOCAL_SERVER, COM_IID_OUT(&server));
    if (SUCCEEDED(hr)) {
        hr = server->WaitForServerRunning(30000);
    }
    if (FAILED(hr)) {
        say("activation " + hex(hr));
        return 1;
    }
    const auto until = std::chrono::steady_clock::now() + std::stoi(graces) * ServerTest::testGrace;
    int calls = 0;
    while (std::chrono::steady_clock::now() < until) {
        enServerStatus status = serverStatusStopping;
        hr = server->get_ServerStatus(&status);
        if (FAILED(hr) || status != serverStatusRunning) {
            say("call " + std::to_string(calls) + ": " + hex(hr) + ", status " + std::to_string(status));
            return 1;
        }
        ++calls;
        std::this_thread::sleep_for(ServerTest::testGrace / 4); // paces the calls; nothing is awaited
    }
    say("served " + std::to_string(calls > 0 ? 1 : 0));
    ZelkTest::fromParent();
    return 0;
}
const ZelkTest::ChildRole holderEntry("holder", holderRole);

// A server started by activation waits for the client that started it: a call naming another
// run's id does not stop it before its first client has come (it is refused), the first client
// registers, and its leaving stops the server. A process that holds the server without
// registering keeps it for as long as it holds it, however many graces go by; once that
// process has gone and nobody else holds the server, the grace ends the run.
TEST(ServerLifetime, AServerStartedByActivationWaitsForItsFirstClientOrItsGrace)
{
    ZelkTest::StateRoot root;
    ZelkTest::ScopedEnv zelkRoot("ZELK_ROOT", root.path());
    ServerTest::registerServer(root, "grace");
    Com::Ref<ITovikServer> server;
    const pid_t first = runningServer(server);
    ASSERT_GT(first, 0);
    EXPECT_EQ(server->ClientUnregister(20000), E_INVALIDARG) << "an id of an earlier run";
    Com::OwnedBstr name(SysAllocString(u"Activator"));
    SHORT id = 0;
    ASSERT_EQ(server->ClientRegister(name.get(), nullptr, static_cast<LONG>(::getpid()), 1, &id), S_OK);
    EXPECT_EQ(id, 20000);
    EXPECT_EQ(server->ClientUnregister(id), S_OK);
    EXPECT_TRUE(ServerTest::waitForProcessEnd(first)) << "the first client came and went";
    server = nullptr;

    // Another process activates the server and holds it for ten graces without registering.
    ZelkTest::Child holder("holder", "10");
    EXPECT_EQ(ServerTest::readLine(holder), "served 1") << serverOutput(root);
    const auto entries = Com::Rpc::RunFolder::entriesOf(Com::Rpc::RunFolder::path(), CLSID_TovikServer);
    ASSERT_EQ(entries.size(), 1u);
    const pid_t second = entries.front().process;
    EXPECT_NE(second, first);
    holder.send('e');
    EXPECT_EQ(holder.finish(), 0u);
    EXPECT_TRUE(ServerTest::waitForProcessEnd(second)) << "the holder went: the grace ends the run";
}

} // namespace ServerLifetimeTest_test
