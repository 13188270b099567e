// Calls between two real processes: the test program and a child of it in a role, connected
// over a Unix socket under the test's root. What only real processes show: a peer that is
// killed or stopped, and calls that block in another process.
#include "ProcessLink.h"
#include "RawPeer.h"
#include "StoppedProcess.h"
#include "TestInterfaces.h"

#include "com/Apartment.h"
#include "com/rpc/ConnectionEnd.h"

#include "testing/Child.h"
#include "testing/TempFolder.h"
#include "win32/process/ProcessLaunch.h"
#include "win32/process/Thread.h"
#include "win32/windows/Message.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace ProcessTest_test {

using namespace RpcTest;
using Com::Rpc::CallDeadline;
using Com::Rpc::Connection;
using Com::Rpc::ConnectionOptions;

// A child that serves a Sample at the socket path it is given: it says 'S' once connected,
// opens the sample's gate when told 'o', and ends when told 'q' (or when the parent ends).
// A connection to the listener at `path` that offers a Sample, given in `sample` (alive while
// the connection holds it); null when it cannot connect.
std::shared_ptr<Connection> serveSample(const std::string& path, Sample*& sample)
{
    sample = new Sample;
    ConnectionOptions offer;
    offer.root = static_cast<ISample2*>(sample);
    auto connection = Connection::open(connectTo(path), offer);
    sample->Release();
    return connection;
}

const ZelkTest::ChildRole sampleServer("rpc-sample-server", [](const std::string& path) {
    Sample* sample = nullptr;
    auto connection = serveSample(path, sample);
    if (!connection) {
        return 1;
    }
    ZelkTest::toParent('S');
    for (char told = ZelkTest::fromParent(); told != 0 && told != 'q'; told = ZelkTest::fromParent()) {
        if (told == 'o') {
            sample->gate.open();
        }
    }
    connection->close();
    return 0;
});

// A child that takes the parent's root and holds it, saying 'H', until it is killed.
const ZelkTest::ChildRole rootHolder("rpc-root-holder", [](const std::string& path) {
    auto connection = Connection::open(connectTo(path));
    ISample* remote = nullptr;
    if (!connection || connection->getRoot(&remote) != S_OK) {
        return 1;
    }
    ZelkTest::toParent('H');
    ZelkTest::fromParent();
    remote->Release();
    connection->close();
    return 0;
});

// A sink of a single-threaded client that notes the thread and the order of its calls; given
// `depth`, each call first calls the server back with a sink one level less deep.
class ThreadSink final : public CountedSink {
public:
    ThreadSink(ISample* server, int depth) : m_server(server), m_depth(depth) {}
    HRESULT Notify(LONG value, LONG* answer) override
    {
        threads.push_back(GetCurrentThreadId());
        values.push_back(value);
        *answer = 2 * value;
        if (m_depth == 0) {
            return S_OK;
        }
        auto* inner = new ThreadSink(m_server, m_depth - 1);
        LONG innerAnswer = 0;
        const HRESULT hr = m_server->Call(inner, value + 1, &innerAnswer);
        const bool innerOnThisThread = inner->threads.size() == 1 && inner->threads[0] == GetCurrentThreadId();
        inner->Release();
        return SUCCEEDED(hr) && innerAnswer == 2 * (value + 1) && innerOnThisThread ? S_OK : E_UNEXPECTED;
    }

    std::vector<DWORD> threads;
    std::vector<LONG> values;

private:
    ISample* m_server;
    int m_depth;
};

// A single-threaded client whose call to the server makes the server call it back, and the
// callback call the server again, three levels deep: 0 when every callback ran on its thread.
const ZelkTest::ChildRole singleThreadedCallbacks("rpc-sta-callbacks", [](const std::string& path) {
    CoInitialize(nullptr);
    int code = 0;
    {
        auto connection = Connection::open(connectTo(path));
        ISample* remote = nullptr;
        if (!connection || connection->getRoot(&remote) != S_OK) {
            return 1;
        }
        auto* sink = new ThreadSink(remote, 3);
        LONG answer = 0;
        if (remote->Call(sink, 21, &answer) != S_OK || answer != 42) {
            code = 2;
        } else if (sink->threads.size() != 1 || sink->threads[0] != GetCurrentThreadId()) {
            code = 3;
        }
        sink->Release();
        remote->Release();
        connection->close();
    }
    CoUninitialize();
    return code;
});

// A single-threaded client that hands its sink to the server, says 'B' and stays busy (not
// dispatching) until told 'g'; then it dispatches until three calls have run and says 'O' when
// they ran in the order they came, on its thread (else 'X'). It ends when told 'q'.
const ZelkTest::ChildRole busySingleThreaded("rpc-sta-busy", [](const std::string& path) {
    CoInitialize(nullptr);
    MSG message;
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE); // the thread's queue
    {
        auto connection = Connection::open(connectTo(path));
        ISample* remote = nullptr;
        if (!connection || connection->getRoot(&remote) != S_OK) {
            return 1;
        }
        auto* sink = new ThreadSink(remote, 0);
        if (remote->Keep(sink) != S_OK) {
            return 2;
        }
        ZelkTest::toParent('B');
        if (ZelkTest::fromParent() != 'g') {
            return 3;
        }
        const bool noneRanWhileBusy = sink->values.empty();
        while (sink->values.size() < 3 && GetMessageW(&message, nullptr, 0, 0) > 0) {
            DispatchMessageW(&message);
        }
        const DWORD self = GetCurrentThreadId();
        const bool inOrder =
            sink->values == std::vector<LONG>{1, 2, 3} && sink->threads == std::vector<DWORD>{self, self, self};
        ZelkTest::toParent(noneRanWhileBusy && inOrder ? 'O' : 'X');
        ZelkTest::fromParent();
        sink->Release();
        remote->Release();
        connection->close();
    }
    CoUninitialize();
    return 0;
});

// A child that serves a Sample at the socket path it is given, says 'S', and ends its calls
// (endConnections) when told 'e', saying 'E' as it begins; 0 when everything ended within the
// limit.
const ZelkTest::ChildRole endingServer("rpc-ending-server", [](const std::string& path) {
    Sample* sample = nullptr;
    auto connection = serveSample(path, sample);
    if (!connection) {
        return 1;
    }
    ZelkTest::toParent('S');
    if (ZelkTest::fromParent() != 'e') {
        return 2;
    }
    ZelkTest::toParent('E');
    return Com::Rpc::endConnections(std::chrono::seconds(10)) && connection->isClosed() ? 0 : 3;
});

// A client whose single-threaded thread hands a sink to the server and ends without
// CoUninitialize: says 'R' once the sink is gone ('X' when it outlived the thread), then ends
// when told.
const ZelkTest::ChildRole singleThreadedEndsWithoutUninitializing("rpc-sta-ends", [](const std::string& path) {
    auto connection = Connection::open(connectTo(path));
    ISample* remote = nullptr;
    if (!connection || connection->getRoot(&remote) != S_OK) {
        return 1;
    }
    HRESULT kept = E_FAIL;
    std::thread([&] {
        CoInitialize(nullptr);
        auto* sink = new Sink;
        kept = remote->Keep(sink);
        sink->Release(); // the connection's export holds it now
    }).join();
    if (kept != S_OK) {
        return 2;
    }
    ZelkTest::toParent(LiveObjects::instance().waitFor(0) ? 'R' : 'X');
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
        if (accepted >= 0) {
            connection = Connection::open(accepted, options);
        }
    }
    ~Linked()
    {
        if (connection) {
            connection->close();
        }
    }
    pid_t pid() const { return static_cast<pid_t>(GetProcessId(child.process())); }
    // The root of a serving child, once it has said 'S'; null when there is none.
    ISample* root()
    {
        ISample* remote = nullptr;
        if (connection && child.receive() == 'S' && connection->getRoot(&remote) != S_OK) {
            remote = nullptr;
        }
        return remote;
    }
};

// A single-threaded thread with a window that makes one call to another process, noting what
// reaches it while it waits inside that call: a task it posted itself before the call (which
// tells enteredWait), messages sent to its window (answered with wParam + lParam) and tasks
// posted by the test (run()). A message posted to its window before the call must wait for the
// thread's own loop.
class WaitingCaller {
public:
    static constexpr UINT sentMessage = WM_APP + 2;
    static constexpr UINT postedMessage = WM_APP + 1;

    explicit WaitingCaller(std::function<HRESULT()> call)
    {
        static const ATOM registered = [] {
            WNDCLASSW windowClass{};
            windowClass.lpfnWndProc = procedure;
            windowClass.lpszClassName = u"RpcWaitingCaller";
            return RegisterClassW(&windowClass);
        }();
        EXPECT_NE(registered, 0);
        std::promise<void> made;
        m_thread = std::thread([this, &made, call = std::move(call)] {
            CoInitialize(nullptr);
            t_caller = this;
            threadId = GetCurrentThreadId();
            window = CreateWindowExW(0, u"RpcWaitingCaller", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
            PostMessageW(window, postedMessage, 0, 0);
            platform::postTask(threadId, [this] {
                note();
                m_entered.set_value();
            });
            made.set_value();
            const auto begun = std::chrono::steady_clock::now();
            m_inCall = true;
            result = call();
            m_inCall = false;
            took = std::chrono::steady_clock::now() - begun;
            MSG message;
            postedKept = PeekMessageW(&message, window, postedMessage, postedMessage, PM_REMOVE) != FALSE;
            DestroyWindow(window);
            CoUninitialize();
        });
        made.get_future().wait();
    }
    ~WaitingCaller() { finish(); }
    WaitingCaller(const WaitingCaller&) = delete;
    WaitingCaller& operator=(const WaitingCaller&) = delete;

    // True once the thread waits inside its call (within a generous limit).
    bool enteredWait() { return m_enteredFuture.wait_for(std::chrono::seconds(30)) == std::future_status::ready; }
    // Runs a task on the thread; true when it ran within a generous limit.
    bool run()
    {
        auto ran = std::make_shared<std::promise<void>>();
        std::future<void> done = ran->get_future();
        if (!platform::postTask(threadId, [this, ran] {
                note();
                ran->set_value();
            })) {
            return false;
        }
        return done.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    }
    // Sends the message from another thread: its answer, or nullopt when none came within a
    // generous limit (`unblock` then lets the call end, so that nothing stays waiting).
    std::optional<LRESULT> send(WPARAM wParam, LPARAM lParam, const std::function<void()>& unblock = {})
    {
        auto sent = std::async(std::launch::async, [&] { return SendMessageW(window, sentMessage, wParam, lParam); });
        if (sent.wait_for(std::chrono::seconds(30)) == std::future_status::ready) {
            return sent.get();
        }
        if (unblock) {
            unblock();
        }
        return std::nullopt;
    }
    void finish()
    {
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

    DWORD threadId = 0;
    HWND window = nullptr;
    // Read after finish(): the call's result and time, whether each task or sent message ran
    // inside the call, in their order, and what became of the posted message.
    HRESULT result = E_FAIL;
    std::chrono::steady_clock::duration took{};
    std::vector<bool> ranInCall;
    int postedDispatched = 0;
    bool postedKept = false;

private:
    static LRESULT procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == sentMessage) {
            t_caller->note();
            return static_cast<LRESULT>(wParam) + lParam;
        }
        if (message == postedMessage) {
            ++t_caller->postedDispatched;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }
    void note() { ranInCall.push_back(m_inCall); }

    static thread_local WaitingCaller* t_caller;
    std::promise<void> m_entered;
    std::future<void> m_enteredFuture = m_entered.get_future();
    bool m_inCall = false; // on the thread only
    std::thread m_thread;
};
thread_local WaitingCaller* WaitingCaller::t_caller = nullptr;

TEST(RpcProcesses, TenBlockingCallsDoNotStarveAnEleventh)
{
    Linked link("rpc-sample-server");
    ISample* remote = link.root();
    ASSERT_NE(remote, nullptr);

    std::vector<std::future<HRESULT>> blocked;
    for (int i = 0; i < 10; ++i) {
        blocked.push_back(std::async(std::launch::async, [&] { return remote->Block(); }));
    }
    // The eleventh answers while the ten wait behind the gate (it has not been opened).
    EXPECT_EQ(remote->Nothing(), S_OK);
    for (const auto& call : blocked) {
        EXPECT_EQ(call.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    }
    link.child.send('o');
    for (auto& call : blocked) {
        EXPECT_EQ(call.get(), S_OK);
    }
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
    ISample* remote = link.root();
    ASSERT_NE(remote, nullptr);
    auto blocked = std::async(std::launch::async, [&] { return remote->Block(); });
    ::kill(link.pid(), SIGKILL);
    EXPECT_EQ(blocked.get(), RPC_E_DISCONNECTED) << "a call waiting on the killed peer";
    EXPECT_EQ(remote->Nothing(), RPC_E_DISCONNECTED);
    remote->Release();
}

TEST(RpcProcesses, ADeadlineEndsCallsToAStoppedPeerUntilItAnswersAgain)
{
    Linked link("rpc-sample-server");
    ISample* remote = link.root();
    ASSERT_NE(remote, nullptr);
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
    ISample* remote = link.root();
    ASSERT_NE(remote, nullptr);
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
    EXPECT_EQ(Com::Rpc::notifyWhenClosed(local, GetCurrentThreadId(), closedMessage), E_INVALIDARG) << "not a proxy";
    local->Release();
    remote->Release();
}

// A followed connection's close reaches the window named for its number, once the thread that
// followed it dispatches the calls' layer's notice; a number forgotten before (or given a null
// window) tells nobody. postEnd tells the same window at once, for an end learnt otherwise.
TEST(RpcProcesses, AFollowedConnectionsCloseIsToldToItsWindow)
{
    Linked link("rpc-sample-server");
    ISample* remote = link.root();
    ASSERT_NE(remote, nullptr);
    static const ATOM registered = [] {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.lpszClassName = u"RpcConnectionEnd";
        return RegisterClassW(&windowClass);
    }();
    ASSERT_NE(registered, 0);
    HWND window = CreateWindowExW(0, u"RpcConnectionEnd", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    constexpr UINT endMessage = WM_APP + 8;
    const uint32_t told = Com::Rpc::newConnectionNumber();
    const uint32_t forgotten = Com::Rpc::newConnectionNumber();
    const uint32_t nullWindow = Com::Rpc::newConnectionNumber();
    EXPECT_NE(told, 0u);
    EXPECT_NE(told, forgotten);
    EXPECT_NE(forgotten, nullWindow);
    for (uint32_t connection : {told, forgotten, nullWindow}) {
        Com::Rpc::tellEndTo(connection, window, endMessage);
        ASSERT_EQ(Com::Rpc::followEnd(remote, connection), S_OK);
    }
    Com::Rpc::forgetEnd(forgotten);
    Com::Rpc::tellEndTo(nullWindow, nullptr, 0);
    auto* local = new Sink;
    EXPECT_EQ(Com::Rpc::followEnd(local, told), E_INVALIDARG) << "an object of this process has no connection";
    local->Release();

    using End = std::pair<WPARAM, LPARAM>;
    std::vector<End> ends;
    const auto take = [&](MSG& message) {
        if (message.hwnd == window && message.message == endMessage) {
            ends.emplace_back(message.wParam, message.lParam);
        } else {
            DispatchMessageW(&message);
        }
    };
    EXPECT_TRUE(Com::Rpc::postEnd(told, 0));
    EXPECT_FALSE(Com::Rpc::postEnd(forgotten, 0));
    EXPECT_FALSE(Com::Rpc::postEnd(nullWindow, 0));
    MSG message{};
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        take(message);
    }
    EXPECT_EQ(ends, (std::vector<End>{{0, LPARAM(told)}}));

    ends.clear();
    ::kill(link.pid(), SIGKILL);
    int notices = 0;
    const HANDLE none = nullptr;
    while (notices < 3) {
        ASSERT_EQ(MsgWaitForMultipleObjects(0, &none, FALSE, 30000, QS_POSTMESSAGE), WAIT_OBJECT_0);
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            notices += message.hwnd == nullptr && message.message == WM_TIMER ? 1 : 0;
            take(message);
        }
    }
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        take(message);
    }
    EXPECT_EQ(ends, (std::vector<End>{{1, LPARAM(told)}}));
    DestroyWindow(window);
    remote->Release();
}

// The last connection to a process closing (the process killed) runs that process's watches on
// another thread; a watch of a process that no connection leads to runs at once; a cancelled one
// never runs.
TEST(RpcProcesses, AProcessWatchRunsWhenItsLastConnectionCloses)
{
    Linked link("rpc-sample-server");
    ISample* remote = link.root();
    ASSERT_NE(remote, nullptr);
    const auto gone = std::make_shared<std::promise<void>>();
    const auto cancelledRan = std::make_shared<std::atomic<bool>>(false);
    EXPECT_NE(Com::Rpc::watchProcessConnections(link.pid(), [gone] { gone->set_value(); }), 0u);
    Com::Rpc::cancelProcessWatch(
        Com::Rpc::watchProcessConnections(link.pid(), [cancelledRan] { cancelledRan->store(true); }));
    ::kill(link.pid(), SIGKILL);
    EXPECT_EQ(gone->get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);

    const auto atOnce = std::make_shared<std::promise<void>>();
    Com::Rpc::watchProcessConnections(link.pid(), [atOnce] { atOnce->set_value(); });
    EXPECT_EQ(atOnce->get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "no connection leads there any more";
    EXPECT_FALSE(cancelledRan->load());
    EXPECT_EQ(Com::Rpc::watchProcessConnections(0, [] {}), 0u) << "process 0 is nobody";
    remote->Release();
}

TEST(RpcProcesses, ASingleThreadedClientTakesCallbacksOnItsThreadToAnyDepth)
{
    auto* sample = new Sample;
    ConnectionOptions offer;
    offer.root = static_cast<ISample2*>(sample);
    {
        Linked link("rpc-sta-callbacks", offer);
        ASSERT_TRUE(link.connection);
        EXPECT_EQ(link.child.finish(), 0u);
    }
    sample->Release();
    EXPECT_TRUE(LiveObjects::instance().waitFor(0));
}

// Calls for a busy single-threaded client wait until it dispatches its messages, and then run
// in the order they came. The parent here writes the frames by hand, so that the order in
// which the calls go out is known.
TEST(RpcProcesses, CallsForABusySingleThreadedClientWaitAndKeepTheirOrder)
{
    ZelkTest::TempFolder folder;
    Listener listener(folder.native("socket"));
    ZelkTest::Child child("rpc-sta-busy", folder.native("socket"));
    const int accepted = listener.accept();
    ASSERT_GE(accepted, 0);
    RawPeer peer(accepted);

    // Its getRoot: the root is object 7 of this side.
    std::vector<uint8_t> call = peer.read();
    ASSERT_GE(call.size(), 36u);
    peer.write(RawPeer::replyTo(call, S_OK, 1, bytes({{1}, le<uint64_t>(7), guidBytes(IID_ISample)})));
    // Its Keep(sink): the sink's object id.
    call = peer.read();
    ASSERT_EQ(call.size(), 36u + 1 + 8 + 16);
    ASSERT_EQ(call[36], 1) << "the client's own object";
    uint64_t sink;
    std::memcpy(&sink, call.data() + 37, 8);
    // Asked for ISink while it waits inside Keep, the client answers on its thread.
    peer.write(RawPeer::call(50, sink, IID_IUnknown, 0, guidBytes(IID_ISink)));
    EXPECT_EQ(peer.reply(50), S_OK);
    peer.write(RawPeer::replyTo(call, S_OK, 0));
    ASSERT_EQ(child.receive(), 'B');

    for (uint32_t value = 1; value <= 3; ++value) {
        peer.write(RawPeer::call(100 + value, sink, IID_ISink, 3, bytes({le<int32_t>(int32_t(value)), {1}})));
    }
    // A call to the client's service is answered by another thread meanwhile: the three calls
    // have been read by then, and none has run.
    peer.write(RawPeer::call(200, 0, serviceIid, pingSlot, {}));
    EXPECT_EQ(peer.reply(200), S_OK);
    child.send('g');
    for (uint32_t value = 1; value <= 3; ++value) {
        std::vector<uint8_t> rest;
        EXPECT_EQ(peer.reply(100 + value, &rest), S_OK);
        ASSERT_GE(rest.size(), 4u);
        int32_t doubled;
        std::memcpy(&doubled, rest.data(), 4);
        EXPECT_EQ(doubled, int32_t(2 * value));
    }
    EXPECT_EQ(child.receive(), 'O');
    child.send('q');
    EXPECT_EQ(child.finish(), 0u);
}

TEST(RpcProcesses, AServerThatEndsWhileAClientCallsItExitsCleanly)
{
    Linked link("rpc-ending-server");
    ISample* remote = link.root();
    ASSERT_NE(remote, nullptr);
    std::promise<void> calling;
    auto last = std::async(std::launch::async, [&] {
        HRESULT hr = remote->Nothing();
        calling.set_value();
        while (hr == S_OK) {
            hr = remote->Nothing();
        }
        return hr;
    });
    calling.get_future().wait();
    link.child.send('e');
    EXPECT_EQ(link.child.receive(), 'E');
    EXPECT_EQ(last.get(), RPC_E_DISCONNECTED);
    EXPECT_EQ(link.child.finish(), 0u);
    remote->Release();
}

// A call that runs when its process ends its calls is answered: here one that waits on a call
// back to its caller, which the caller answers once the end has begun. The connection closes
// once the running call has answered.
TEST(RpcProcesses, ACallRunningWhenItsProcessEndsItsCallsIsAnswered)
{
    class HeldSink final : public CountedSink {
    public:
        HRESULT Notify(LONG value, LONG* answer) override
        {
            entered.set_value();
            released.get_future().wait();
            *answer = 2 * value;
            return S_OK;
        }
        std::promise<void> entered;
        std::promise<void> released;
    };
    Linked link("rpc-ending-server");
    ISample* remote = link.root();
    ASSERT_NE(remote, nullptr);
    auto* sink = new HeldSink;
    std::future<void> entered = sink->entered.get_future();
    auto call = std::async(std::launch::async, [&] {
        LONG answer = 0;
        const HRESULT hr = remote->Call(sink, 21, &answer);
        return std::make_pair(hr, answer);
    });
    entered.wait();
    link.child.send('e');
    ASSERT_EQ(link.child.receive(), 'E');
    sink->released.set_value();
    EXPECT_EQ(call.get(), std::make_pair(S_OK, LONG{42}));
    EXPECT_EQ(link.child.finish(), 0u);
    sink->Release();
    remote->Release();
}

// A message sent from another thread reaches a single-threaded thread while it waits inside a
// call to another process (here one that blocks until the test lets it go); a message posted
// to it waits for its own loop.
TEST(RpcProcesses, AMessageSentToASingleThreadedCallerIsHandledWhileItWaits)
{
    const ZelkTest::StateRoot root; // windows leave markers under the root
    Linked link("rpc-sample-server");
    ISample* remote = link.root();
    ASSERT_NE(remote, nullptr);
    WaitingCaller caller([remote] { return remote->Block(); });
    const bool entered = caller.enteredWait();
    const std::optional<LRESULT> answer = caller.send(40, 2, [&] { link.child.send('o'); });
    link.child.send('o'); // the call ends
    caller.finish();
    EXPECT_TRUE(entered);
    EXPECT_EQ(answer, LRESULT{42}) << "the sent message waited for the end of the call";
    EXPECT_EQ(caller.result, S_OK);
    EXPECT_EQ(caller.ranInCall, (std::vector<bool>{true, true}));
    EXPECT_EQ(caller.postedDispatched, 0) << "a posted message ran inside the call";
    EXPECT_TRUE(caller.postedKept) << "the posted message did not wait for the thread's loop";
    remote->Release();
    link.child.send('q');
    EXPECT_EQ(link.child.finish(), 0u);
}

// A single-threaded caller with a deadline, calling a stopped peer, answers RPC_E_TIMEOUT at the
// deadline, and runs what is sent and posted to it all the while it waits.
TEST(RpcProcesses, ASingleThreadedCallerKeepsPumpingUntilItsDeadlineEndsACallToAStoppedPeer)
{
    const ZelkTest::StateRoot root;
    Linked link("rpc-sample-server");
    ISample* remote = link.root();
    ASSERT_NE(remote, nullptr);
    {
        const StoppedProcess stop(link.pid());
        ASSERT_TRUE(stop.stopped);
        constexpr auto limit = std::chrono::seconds(3);
        WaitingCaller caller([remote, limit] {
            const CallDeadline deadline(limit);
            return remote->Nothing();
        });
        EXPECT_TRUE(caller.enteredWait());
        EXPECT_EQ(caller.send(40, 2), LRESULT{42});
        EXPECT_TRUE(caller.run());
        caller.finish();
        EXPECT_EQ(caller.result, RPC_E_TIMEOUT);
        EXPECT_GE(caller.took, limit);
        EXPECT_LT(caller.took, std::chrono::seconds(30));
        EXPECT_EQ(caller.ranInCall, (std::vector<bool>{true, true, true})) << "the queue was not pumped while waiting";
        EXPECT_EQ(caller.postedDispatched, 0);
        EXPECT_TRUE(caller.postedKept);
    }
    EXPECT_EQ(remote->Nothing(), S_OK) << "the peer answers once it goes on";
    remote->Release();
    link.child.send('q');
    EXPECT_EQ(link.child.finish(), 0u);
}

// A single-threaded thread that ends without CoUninitialize lets go of what it exported: its
// object is destroyed in its process, and the peer's calls to it answer RPC_E_DISCONNECTED.
TEST(RpcProcesses, AThreadThatEndsWithoutUninitializingLetsGoOfItsExports)
{
    const ZelkTest::StateRoot root;
    auto* sample = new Sample;
    ConnectionOptions offer;
    offer.root = static_cast<ISample2*>(sample);
    {
        Linked link("rpc-sta-ends", offer);
        ASSERT_TRUE(link.connection);
        ASSERT_EQ(link.child.receive(), 'R') << "the thread's sink outlived it";
        IUnknown* kept = nullptr;
        {
            std::lock_guard lock(sample->mutex);
            ASSERT_EQ(sample->kept.size(), 1u);
            kept = sample->kept[0];
        }
        ISink* sink = nullptr;
        EXPECT_EQ(kept->QueryInterface(&sink), RPC_E_DISCONNECTED);
        EXPECT_EQ(sink, nullptr);
        link.child.send('q');
        EXPECT_EQ(link.child.finish(), 0u);
    }
    sample->Release();
    EXPECT_TRUE(LiveObjects::instance().waitFor(0));
}

} // namespace ProcessTest_test
