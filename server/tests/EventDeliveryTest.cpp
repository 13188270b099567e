// The delivery of the server's events to its clients (EventDelivery.h): each client has a queue of
// its own, so a client that is slow or has stopped answering delays only itself; a client whose
// queue passes its bound is told so with one overflow mark and dropped from the events; each
// client gets its events in the order they were raised, also when several threads raise them at
// once; a client that unadvises, disconnects or outlives the server object is let go without
// waiting for its call under way.
#include "ServerObjectFixture.h"
#include "TraceMessages.h"

#include "com/rpc/Connection.h"
#include "win32/ScopeExit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace EventDeliveryTest_test {

using ServerTest::RecordingSink;
using ServerTest::Seen;
using ServerTest::ServerObject;

constexpr auto limit = std::chrono::seconds(20);

class EventDelivery : public ServerObject {
protected:
    // Raises the events 0 to `last` one at a time (`raise(i)`), each once `keeping` has every one
    // before it, so that only the queues of the clients that hold the first event grow; each of
    // `holding` holds it before the second is raised.
    template<class Raise>
    ::testing::AssertionResult raiseInStep(RecordingSink& keeping, int last, Raise&& raise,
                                           std::vector<RecordingSink*> holding)
    {
        for (int i = 0; i <= last; ++i) {
            raise(i);
            if (!keeping.waitFor(static_cast<size_t>(i) + 1)) {
                return ::testing::AssertionFailure() << "event " << i << " did not reach the client that keeps up";
            }
            for (RecordingSink* sink : i == 0 ? holding : std::vector<RecordingSink*>{}) {
                if (!sink->waitHeld()) {
                    return ::testing::AssertionFailure() << "the first event was not held";
                }
            }
        }
        return ::testing::AssertionSuccess();
    }
    // Raises the port status event (4, 1, i).
    void port(int i) { request(4, 1, static_cast<SHORT>(i)); }

    // A client of another process, as the server meets one: its sink, reached through a
    // connection of this process, advised on the plain point.
    struct RemoteClient {
        Com::Ref<CComObject<RecordingSink>> sink;
        std::shared_ptr<Com::Rpc::Connection> serverEnd;
        std::shared_ptr<Com::Rpc::Connection> clientEnd;
        DWORD cookie = 0;
        ~RemoteClient()
        {
            for (const auto& end : {serverEnd, clientEnd}) {
                if (end) {
                    end->close();
                }
            }
        }
    };
    std::unique_ptr<RemoteClient> adviseRemote()
    {
        auto client = std::make_unique<RemoteClient>();
        client->sink = ServerTest::make<RecordingSink>();
        Com::Rpc::ConnectionOptions offer;
        offer.root = client->sink->GetUnknown();
        std::tie(client->serverEnd, client->clientEnd) = Com::Rpc::Connection::openPair({}, offer);
        Com::Ref<ITovikServerEvents> remote;
        EXPECT_EQ(client->serverEnd->getRoot(&remote), S_OK);
        EXPECT_EQ(point(IID_ITovikServerEvents)->Advise(remote.get(), &client->cookie), S_OK);
        return client;
    }
};

// What a client sees of the port status events 4 on port 1 with Data from..from + count - 1.
Seen portEvents(int from, int count)
{
    Seen seen;
    for (int i = from; i < from + count; ++i) {
        seen.push_back("4:1:" + std::to_string(i));
    }
    return seen;
}

// The trace line of a client that did not answer within the call's deadline, in ms.
std::string silentLine(int deadline)
{
    return "TOVIK Server: a client did not answer an event within " + std::to_string(deadline) +
           " ms; its events wait until it answers";
}

std::string overflowLine(size_t missed)
{
    return "TOVIK Server: a client fell " + std::to_string(missed) +
           " events behind; it is told so and gets no more events";
}

// A sink of plain events that counts its references (waitReferences) and holds every call until
// the test opens its gate; entered() says a call waits there.
class GatedSink final : public ITovikServerEvents {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (iid == IID_IUnknown || iid == IID_ITovikServerEvents) {
            *object = static_cast<ITovikServerEvents*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return change(+1); }
    ULONG Release() override { return change(-1); }
    HRESULT ServerEvent(enServerEvent, SHORT, SHORT Data) override
    {
        std::unique_lock guard(m_lock);
        m_seen.push_back(Data);
        m_changed.notify_all();
        m_changed.wait_for(guard, limit, [&] { return m_open; });
        return S_OK;
    }
    HRESULT TextMessage(BSTR) override { return S_OK; }

    bool waitEntered(size_t calls)
    {
        std::unique_lock guard(m_lock);
        return m_changed.wait_for(guard, limit, [&] { return m_seen.size() >= calls; });
    }
    void open()
    {
        std::lock_guard guard(m_lock);
        m_open = true;
        m_changed.notify_all();
    }
    bool waitReferences(ULONG count)
    {
        std::unique_lock guard(m_lock);
        return m_changed.wait_for(guard, limit, [&] { return m_references == count; });
    }
    std::vector<SHORT> seen()
    {
        std::lock_guard guard(m_lock);
        return m_seen;
    }

private:
    ULONG change(int by)
    {
        std::lock_guard guard(m_lock);
        m_references += by;
        m_changed.notify_all();
        return m_references;
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    ULONG m_references = 1; // the test's
    bool m_open = false;
    std::vector<SHORT> m_seen;
};

TEST_F(EventDelivery, ASlowAndAStoppedClientDelayOnlyThemselves)
{
    ServerTest::TraceMessages trace;
    const auto slow = advise();
    const auto stopped = advise();
    const auto normal = advise();
    slow->holdAt("4");
    stopped->holdAt("4");
    ASSERT_TRUE(StartEventPumpThread());

    // Both hold their first event while the normal client receives 1100 more, each before the
    // next is raised: the first 1000 fill their queues, the next one overflows them.
    constexpr int events = 1101;
    ASSERT_TRUE(raiseInStep(*normal, events - 1, [this](int i) { port(i); }, {slow.get(), stopped.get()}))
        << "the normal client waits for neither";
    EXPECT_TRUE(slow->isHeld() && stopped->isHeld()) << "its events arrived while both were held";
    EXPECT_EQ(normal->seen(), portEvents(0, events)) << "in order";
    EXPECT_EQ(trace.count(overflowLine(1001)), 2u);
    for (size_t dropped = 0; dropped < 2; ++dropped) {
        EXPECT_EQ(point(IID_ITovikServerEvents)->Unadvise(cookies[dropped]), CONNECT_E_NOCONNECTION);
        EXPECT_EQ(point(IID_IZelkServerEventsEx)->Unadvise(exCookies[dropped]), CONNECT_E_NOCONNECTION)
            << "dropped from both points";
    }

    // The slow one answers at last: the overflow mark is the one call it gets after its held
    // event; the stopped one still holds its thread, and the normal client goes on meanwhile.
    slow->release();
    ASSERT_TRUE(slow->waitFor(2));
    port(events);
    ASSERT_TRUE(normal->waitFor(events + 1));
    EXPECT_TRUE(stopped->isHeld());
    stopped->release();
    ASSERT_TRUE(server->WaitForDeliveries(limit));
    const Seen told = {"4:1:0", "8:-1:1001"};
    EXPECT_EQ(slow->seen(), told);
    EXPECT_EQ(stopped->seen(), told);
    EXPECT_EQ(normal->seen(), portEvents(0, events + 1));
    EXPECT_EQ(slow->referenceCount(), 1) << "let go of";
    EXPECT_EQ(stopped->referenceCount(), 1);
    EXPECT_EQ(normal->referenceCount(), 3) << "the test's and both points'";
}

// A client of another process that does not answer within the call's deadline (its handler
// holds) keeps its events: once it answers, it gets them all in order.
TEST_F(EventDelivery, AClientSilentPastTheDeadlineGetsEveryEventOnceItAnswers)
{
    ServerTest::TraceMessages trace;
    server->SetDeliveryLimitsForTest({1000, std::chrono::seconds(30), std::chrono::milliseconds(200)});
    const auto silent = adviseRemote();
    const auto normal = advise();
    silent->sink->holdAt("4");
    ASSERT_TRUE(StartEventPumpThread());
    port(0);
    ASSERT_TRUE(silent->sink->waitHeld());
    ASSERT_TRUE(trace.waitFor(silentLine(200)));
    for (int i = 1; i <= 3; ++i) {
        port(i);
    }
    ASSERT_TRUE(normal->waitFor(4));
    silent->sink->release();
    ASSERT_TRUE(silent->sink->waitFor(4));
    ASSERT_TRUE(server->WaitForDeliveries(limit));
    EXPECT_EQ(silent->sink->seen(), portEvents(0, 4)) << "nothing missed, in order";
    EXPECT_EQ(normal->seen(), portEvents(0, 4));
    EXPECT_EQ(trace.count(silentLine(200)), 1u);
    EXPECT_EQ(point(IID_ITovikServerEvents)->Unadvise(silent->cookie), S_OK) << "still advised";
}

// A client silent past its queue's bound while events come: it is unadvised with the trace line,
// and its one call more is the overflow mark, once it answers (also never, when its handler never
// returns and its connection ends at last); the other client gets everything meanwhile.
TEST_F(EventDelivery, AClientSilentPastTheBoundGetsTheMarkOnceItAnswersOrIsLetGo)
{
    for (const bool answers : {true, false}) {
        SCOPED_TRACE(answers ? "it answers" : "it never answers");
        ServerTest::TraceMessages trace;
        server->SetDeliveryLimitsForTest({3, std::chrono::seconds(30), std::chrono::milliseconds(200)});
        const auto silent = adviseRemote();
        const auto normal = advise();
        silent->sink->holdAt("4");
        ASSERT_TRUE(StartEventPumpThread());
        port(0);
        ASSERT_TRUE(silent->sink->waitHeld());
        ASSERT_TRUE(trace.waitFor(silentLine(200)));
        // 1 to 3 fill its queue, 4 overflows it.
        for (int i = 1; i <= 4; ++i) {
            port(i);
            ASSERT_TRUE(normal->waitFor(static_cast<size_t>(i) + 1));
        }
        EXPECT_EQ(trace.count(overflowLine(4)), 1u);
        EXPECT_EQ(point(IID_ITovikServerEvents)->Unadvise(silent->cookie), CONNECT_E_NOCONNECTION) << "dropped";
        if (answers) {
            silent->sink->release();
            ASSERT_TRUE(silent->sink->waitFor(2));
        } else {
            silent->serverEnd->close(); // the client goes with its handler still inside the call
        }
        ASSERT_TRUE(server->WaitForDeliveries(limit));
        EXPECT_EQ(silent->serverEnd->importedObjects(), 0u) << "let go of";
        silent->sink->release();
        EXPECT_EQ(silent->sink->seen(), answers ? (Seen{"4:1:0", "8:-1:4"}) : (Seen{"4:1:0"}));
        EXPECT_EQ(normal->seen(), portEvents(0, 5));
        StopEventPumpThread();
        EXPECT_EQ(point(IID_ITovikServerEvents)->Unadvise(cookies.back()), S_OK);
        EXPECT_EQ(point(IID_IZelkServerEventsEx)->Unadvise(exCookies.back()), S_OK);
        cookies.pop_back();
        exCookies.pop_back();
    }
}

// With two delivery threads in all, ten clients each get every event, in order: a queue that
// finds every thread busy waits for the next that finishes its own.
TEST_F(EventDelivery, TwoDeliveryThreadsServeTenClientsEveryEventInOrder)
{
    Server::EventDelivery::setMaxThreadsForTest(2);
    const platform::ScopeExit restore([] { Server::EventDelivery::setMaxThreadsForTest(256); });
    server->SetDeliveryLimitsForTest({1000000, std::chrono::minutes(5)}); // no queue overflows
    std::vector<Com::Ref<CComObject<RecordingSink>>> clients;
    for (int i = 0; i < 10; ++i) {
        clients.push_back(advise());
    }
    // Fired one by one, so that each client's queue starts again and again as its thread ends.
    constexpr int events = 3000;
    for (int i = 0; i < events; ++i) {
        ASSERT_EQ(server->Fire_ServerEvent(serverEventUpdatePortStatus, 1, static_cast<SHORT>(i)), S_OK);
    }
    for (const auto& client : clients) {
        ASSERT_TRUE(client->waitFor(events));
        EXPECT_EQ(client->seen(), portEvents(0, events));
    }
    ASSERT_TRUE(server->WaitForDeliveries(limit));
}

// The bounds of a client's queue: its length, the wait of its oldest event, and a mark on the
// extended interface when an extended event overflows it.
struct Bound {
    const char* name;
    size_t maxQueued;
    std::chrono::milliseconds maxBehind;
    bool extended;
    int after; // events raised while the first is held
    std::string mark;
};

void PrintTo(const Bound& bound, std::ostream* out)
{
    *out << bound.name;
}

class QueueBound : public EventDelivery, public ::testing::WithParamInterface<Bound> {};

TEST_P(QueueBound, OverflowsIntoOneMark)
{
    const Bound& bound = GetParam();
    ServerTest::TraceMessages trace;
    server->SetDeliveryLimitsForTest({bound.maxQueued, bound.maxBehind});
    const auto held = advise();
    const auto normal = advise();
    held->holdAt(bound.extended ? "x6" : "4");
    ASSERT_TRUE(StartEventPumpThread());
    const auto raise = [&](int i) {
        if (bound.extended) {
            requestEx(6, u"COM1", static_cast<SHORT>(i));
        } else {
            port(i);
        }
    };
    ASSERT_TRUE(raiseInStep(*normal, bound.after, raise, {held.get()}));
    held->release();
    ASSERT_TRUE(server->WaitForDeliveries(limit));
    ASSERT_EQ(held->seen().size(), 2u);
    EXPECT_EQ(held->seen().back(), bound.mark);
    EXPECT_EQ(trace.count(overflowLine(static_cast<size_t>(bound.after))), 1u);
    EXPECT_EQ(held->referenceCount(), 1) << "dropped from both points";
}

INSTANTIATE_TEST_SUITE_P(EventDelivery, QueueBound,
                         ::testing::Values(Bound{"Length", 1000, std::chrono::seconds(30), false, 1001, "8:-1:1001"},
                                           Bound{"ShortLength", 3, std::chrono::seconds(30), false, 4, "8:-1:4"},
                                           Bound{"Wait", 1000, std::chrono::milliseconds(0), false, 2, "8:-1:2"},
                                           Bound{"Extended", 1, std::chrono::seconds(30), true, 2, "x8:-1:2"}),
                         [](const ::testing::TestParamInfo<Bound>& info) { return info.param.name; });

TEST_F(EventDelivery, AClientThatOverflowsInsideAPassGetsNothingMoreOfIt)
{
    server->SetDeliveryLimitsForTest({12, std::chrono::seconds(30)});
    const auto held = advise();
    const auto normal = advise();
    held->holdAt("4");
    ASSERT_TRUE(StartEventPumpThread());
    // The held client's queue takes 1 to 8 while the normal one keeps up.
    ASSERT_TRUE(raiseInStep(*normal, 8, [this](int i) { port(i); }, {held.get()}));
    // One pass takes the event 15 and the ten (9 to 18) requested while it goes out: the held
    // queue takes 15, 9, 10 and 11, overflows at 12 and gets no more of the pass.
    zelkServerTestHooks().firedInPass = [this](enServerEvent event) {
        if (event == 15) {
            for (int i = 9; i <= 18; ++i) {
                port(i);
            }
        }
    };
    request(15, 0, 0);
    ASSERT_TRUE(normal->waitFor(20));
    held->release();
    ASSERT_TRUE(server->WaitForDeliveries(limit));
    zelkServerTestHooks().firedInPass = nullptr;
    EXPECT_EQ(held->seen(), (Seen{"4:1:0", "8:-1:13"}));
    Seen all = portEvents(0, 9);
    all.push_back("15:0:0");
    for (const std::string& seen : portEvents(9, 10)) {
        all.push_back(seen);
    }
    EXPECT_EQ(normal->seen(), all);
}

TEST_F(EventDelivery, EachClientGetsTheEventsInTheOrderTheyWereRaisedFromSeveralThreads)
{
    const auto first = advise();
    const auto second = advise();
    const auto held = advise(); // holds its thread until the others have every event
    held->holdAt("15");
    ASSERT_TRUE(StartEventPumpThread());
    request(15, 0, 0);
    ASSERT_TRUE(held->waitHeld());

    // Four threads raise plain events, one extended events, one sends text messages.
    constexpr int perThread = 200;
    constexpr int plainThreads = 4;
    constexpr int others = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < plainThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                server->RequestEvent(serverEventUpdatePortStatus, static_cast<SHORT>(t), static_cast<SHORT>(i));
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < others; ++i) {
            requestEx(6, u"x", static_cast<SHORT>(i));
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < others; ++i) {
            const std::u16string text = u"m" + std::u16string(1, static_cast<char16_t>(u'0' + i % 10));
            BSTR message = SysAllocString(text.c_str());
            server->SendTextMessage(message);
            SysFreeString(message);
        }
    });
    for (std::thread& thread : threads) {
        thread.join();
    }
    const size_t total = 1 + plainThreads * perThread + 2 * others;
    ASSERT_TRUE(first->waitFor(total));
    ASSERT_TRUE(second->waitFor(total));
    EXPECT_TRUE(held->isHeld()) << "the others had everything while one client held its thread";
    held->release();
    ASSERT_TRUE(held->waitFor(total));
    ASSERT_TRUE(server->WaitForDeliveries(limit));

    const Seen order = first->seen();
    ASSERT_EQ(order.size(), total);
    EXPECT_EQ(second->seen(), order) << "every client in the same order";
    EXPECT_EQ(held->seen(), order);
    // Each thread's events in the order it raised them.
    std::map<std::string, int> next;
    int texts = 0;
    for (const std::string& seen : order) {
        if (seen.rfind("t:", 0) == 0) {
            EXPECT_EQ(seen, "t:m" + std::to_string(texts++ % 10));
            continue;
        }
        const size_t cut = seen.rfind(':');
        const std::string source = seen.substr(0, cut);
        EXPECT_EQ(std::stoi(seen.substr(cut + 1)), next[source]++) << seen;
    }
    EXPECT_EQ(texts, others);
    EXPECT_EQ(next["x6:x"], others);
    for (int t = 0; t < plainThreads; ++t) {
        EXPECT_EQ(next["4:" + std::to_string(t)], perThread);
    }
}

TEST_F(EventDelivery, AClientThatUnadvisesIsLetGoAfterItsCallUnderWayAndGetsNothingMore)
{
    const auto leaving = advise();
    const auto staying = advise();
    leaving->holdAt("4");
    ASSERT_TRUE(StartEventPumpThread());
    port(0);
    ASSERT_TRUE(leaving->waitHeld());
    for (int i = 1; i <= 5; ++i) {
        port(i);
    }
    ASSERT_TRUE(staying->waitFor(6));
    // Unadvise does not wait for the call it is inside.
    EXPECT_EQ(point(IID_ITovikServerEvents)->Unadvise(cookies[0]), S_OK);
    EXPECT_EQ(point(IID_IZelkServerEventsEx)->Unadvise(exCookies[0]), S_OK);
    EXPECT_TRUE(leaving->isHeld());
    cookies.erase(cookies.begin());
    exCookies.erase(exCookies.begin());
    leaving->release();
    ASSERT_TRUE(server->WaitForDeliveries(limit));
    EXPECT_EQ(leaving->seen(), portEvents(0, 1)) << "what was queued for it stays unsent";
    EXPECT_EQ(leaving->referenceCount(), 1);
}

TEST_F(EventDelivery, TheServerObjectGoesWithoutWaitingForACallUnderWay)
{
    GatedSink sink;
    DWORD cookie = 0;
    ASSERT_EQ(point(IID_ITovikServerEvents)->Advise(&sink, &cookie), S_OK);
    ASSERT_EQ(server->Fire_ServerEvent(serverEventUpdatePortStatus, 1, 0), S_OK);
    ASSERT_TRUE(sink.waitEntered(1));
    ASSERT_EQ(server->Fire_ServerEvent(serverEventUpdatePortStatus, 1, 1), S_OK);
    server = nullptr; // the last reference: its end neither waits for the call nor is used after it
    sink.open();
    EXPECT_TRUE(sink.waitReferences(1)) << "the queue let go of it";
    EXPECT_EQ(sink.seen(), (std::vector<SHORT>{0})) << "nothing is called for a server that has gone";
}

TEST_F(EventDelivery, AClientWhoseConnectionClosesDuringACallIsDroppedAtOnce)
{
    GatedSink sink;
    Com::Rpc::ConnectionOptions offer;
    offer.root = &sink;
    auto [serverEnd, clientEnd] = Com::Rpc::Connection::openPair({}, offer);
    ASSERT_TRUE(serverEnd && clientEnd);
    {
        Com::Ref<ITovikServerEvents> remote;
        ASSERT_EQ(serverEnd->getRoot(&remote), S_OK);
        DWORD cookie = 0;
        ASSERT_EQ(point(IID_ITovikServerEvents)->Advise(remote.get(), &cookie), S_OK);
        cookies.push_back(cookie);
    }
    ASSERT_TRUE(StartEventPumpThread());
    port(0);
    ASSERT_TRUE(sink.waitEntered(1));
    port(1);
    // The close fails the call under way at once (a deadline would have answered RPC_E_TIMEOUT and
    // kept the sink): the sink is unadvised and its proxy let go of.
    serverEnd->close();
    ASSERT_TRUE(server->WaitForDeliveries(limit));
    EXPECT_EQ(point(IID_ITovikServerEvents)->Unadvise(cookies[0]), CONNECT_E_NOCONNECTION);
    cookies.clear();
    EXPECT_EQ(serverEnd->importedObjects(), 0u);
    sink.open();
    clientEnd->close();
    EXPECT_TRUE(sink.waitReferences(1));
    EXPECT_EQ(sink.seen(), (std::vector<SHORT>{0}));
}

} // namespace EventDeliveryTest_test
