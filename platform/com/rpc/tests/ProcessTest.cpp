// Calls between two real processes: the test program and a child of it in a role, connected
// over a Unix socket under the test's root. What only real processes show: a peer that is
// killed or stopped, and calls that block in another process.
#include "ProcessLink.h"
#include "TestInterfaces.h"

#include "testing/Child.h"
#include "testing/TempFolder.h"
#include "win32/Message.h"
#include "win32/ProcessLaunch.h"
#include "win32/Thread.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <future>
#include <thread>
#include <vector>

using namespace RpcTest;
using Com::Rpc::CallDeadline;
using Com::Rpc::Connection;
using Com::Rpc::ConnectionOptions;

namespace {

// A child that serves a Sample at the socket path it is given: it says 'S' once connected,
// opens the sample's gate when told 'o', and ends when told 'q' (or when the parent ends).
const ZelkTest::ChildRole sampleServer("rpc-sample-server", [](const std::string& path) {
    auto* sample = new Sample;
    ConnectionOptions offer;
    offer.root = static_cast<ISample2*>(sample);
    auto connection = Connection::open(connectTo(path), offer);
    sample->Release();
    if (!connection)
        return 1;
    ZelkTest::toParent('S');
    for (char told = ZelkTest::fromParent(); told != 0 && told != 'q'; told = ZelkTest::fromParent()) {
        if (told == 'o')
            sample->gate.open();
    }
    connection->close();
    return 0;
});

// A child that takes the parent's root and holds it, saying 'H', until it is killed.
const ZelkTest::ChildRole rootHolder("rpc-root-holder", [](const std::string& path) {
    auto connection = Connection::open(connectTo(path));
    ISample* remote = nullptr;
    if (!connection || connection->getRoot(&remote) != S_OK)
        return 1;
    ZelkTest::toParent('H');
    ZelkTest::fromParent();
    remote->Release();
    connection->close();
    return 0;
});

// The parent's end of a connection to a child in `role`.
struct Linked {
    ZelkTest::TempFolder folder;
    Listener listener{folder.native("socket")};
    ZelkTest::Child child;
    std::shared_ptr<Connection> connection;

    Linked(const char* role, const ConnectionOptions& options = {}) : child(role, folder.native("socket"))
    {
        const int accepted = listener.accept();
        EXPECT_GE(accepted, 0) << "the child did not connect";
        if (accepted >= 0)
            connection = Connection::open(accepted, options);
    }
    ~Linked()
    {
        if (connection)
            connection->close();
    }
    pid_t pid() const { return static_cast<pid_t>(GetProcessId(child.process())); }
};

} // namespace

TEST(RpcProcesses, TenBlockingCallsDoNotStarveAnEleventh)
{
    Linked link("rpc-sample-server");
    ASSERT_TRUE(link.connection);
    ASSERT_EQ(link.child.receive(), 'S');
    ISample* remote = nullptr;
    ASSERT_EQ(link.connection->getRoot(&remote), S_OK);

    std::vector<std::future<HRESULT>> blocked;
    for (int i = 0; i < 10; ++i)
        blocked.push_back(std::async(std::launch::async, [&] { return remote->Block(); }));
    // The eleventh answers while the ten wait behind the gate (it has not been opened).
    EXPECT_EQ(remote->Nothing(), S_OK);
    for (const auto& call : blocked)
        EXPECT_EQ(call.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    link.child.send('o');
    for (auto& call : blocked)
        EXPECT_EQ(call.get(), S_OK);
    remote->Release();
    link.child.send('q');
    EXPECT_EQ(link.child.finish(), 0u);
}

TEST(RpcProcesses, AKilledClientsReferencesAreReleased)
{
    auto* sample = new Sample;
    ConnectionOptions offer;
    offer.root = static_cast<ISample2*>(sample);
    Linked link("rpc-root-holder", offer);
    ASSERT_TRUE(link.connection);
    sample->Release(); // the connection's root and the child's reference hold it
    ASSERT_EQ(link.child.receive(), 'H');
    ::kill(link.pid(), SIGKILL);
    EXPECT_TRUE(LiveObjects::instance().waitFor(0)) << "the sample outlived its only client";
    EXPECT_TRUE(link.connection->waitClosed(30000));
}

TEST(RpcProcesses, ACallToAKilledPeerFailsAtOnce)
{
    Linked link("rpc-sample-server");
    ASSERT_TRUE(link.connection);
    ASSERT_EQ(link.child.receive(), 'S');
    ISample* remote = nullptr;
    ASSERT_EQ(link.connection->getRoot(&remote), S_OK);
    auto blocked = std::async(std::launch::async, [&] { return remote->Block(); });
    ::kill(link.pid(), SIGKILL);
    EXPECT_EQ(blocked.get(), RPC_E_DISCONNECTED) << "a call waiting on the killed peer";
    EXPECT_EQ(remote->Nothing(), RPC_E_DISCONNECTED);
    remote->Release();
}

TEST(RpcProcesses, ADeadlineEndsCallsToAStoppedPeerUntilItAnswersAgain)
{
    Linked link("rpc-sample-server");
    ASSERT_TRUE(link.connection);
    ASSERT_EQ(link.child.receive(), 'S');
    ISample* remote = nullptr;
    ASSERT_EQ(link.connection->getRoot(&remote), S_OK);
    IUnknown* item = nullptr;
    ASSERT_EQ(::kill(link.pid(), SIGSTOP), 0);
    siginfo_t stopped{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(link.pid()), &stopped, WSTOPPED | WNOWAIT), 0); // it has stopped
    {
        const CallDeadline deadline(std::chrono::milliseconds(200));
        ULONG fetched = 0;
        // The late reply carries a reference: it goes back when the reply comes.
        EXPECT_EQ(remote->Items(1, &item, &fetched), RPC_E_TIMEOUT);
        EXPECT_EQ(item, nullptr);
    }
    {
        const CallDeadline deadline(std::chrono::seconds(30));
        EXPECT_EQ(remote->Nothing(), RPC_E_TIMEOUT) << "the next call fails at once";
    }
    EXPECT_FALSE(link.connection->isClosed());
    ASSERT_EQ(::kill(link.pid(), SIGCONT), 0);
    // Without a deadline the call waits for the peer; with one, calls go through again.
    EXPECT_EQ(remote->Nothing(), S_OK);
    {
        const CallDeadline deadline(std::chrono::seconds(30));
        EXPECT_EQ(remote->Nothing(), S_OK);
    }
    EXPECT_EQ(link.connection->importedObjects(), 1u) << "only the root: the late reply's item was let go of";
    remote->Release();
    link.child.send('q');
    EXPECT_EQ(link.child.finish(), 0u);
}

TEST(RpcProcesses, AClosedConnectionIsNoticed)
{
    Linked link("rpc-sample-server");
    ASSERT_TRUE(link.connection);
    ASSERT_EQ(link.child.receive(), 'S');
    ISample* remote = nullptr;
    ASSERT_EQ(link.connection->getRoot(&remote), S_OK);
    constexpr UINT closedMessage = WM_APP + 7;
    MSG message{};
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE); // this thread's queue
    ASSERT_EQ(Com::Rpc::notifyWhenClosed(remote, GetCurrentThreadId(), closedMessage, 42), S_OK);
    ::kill(link.pid(), SIGKILL);
    const HANDLE none = nullptr;
    ASSERT_EQ(MsgWaitForMultipleObjects(0, &none, FALSE, 30000, QS_POSTMESSAGE), WAIT_OBJECT_0);
    ASSERT_TRUE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(message.message, closedMessage);
    EXPECT_EQ(message.wParam, 42u);
    // Asked for after the close, the notice comes at once.
    ASSERT_EQ(Com::Rpc::notifyWhenClosed(remote, GetCurrentThreadId(), closedMessage, 43), S_OK);
    ASSERT_TRUE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(message.wParam, 43u);
    auto* local = new Sink;
    EXPECT_EQ(Com::Rpc::notifyWhenClosed(local, GetCurrentThreadId(), closedMessage), E_INVALIDARG)
        << "not a proxy";
    local->Release();
    remote->Release();
}
