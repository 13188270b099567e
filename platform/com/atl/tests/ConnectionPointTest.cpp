// Connection points: advice and cookies, firing, the container, and sinks that call back from
// their handlers.
#include "Probe.h"
#include "TestInterfaces.h"

#include "com/atl/ComCoClass.h"
#include "com/atl/ComPtr.h"
#include "com/atl/ConnectionPoint.h"
#include "com/tests/CountedOnStack.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace ConnectionPointTest_test {

// Drives one source object through its connection points and checks which sinks are called, in
// what order, and how many references remain. A test takes a point from the container, advises
// sinks that live on its own stack and fires through the source. The fire walks a copy of the
// advised sinks, so a handler may change the slots while it runs. Each sink records the value and
// then answers, and the last answer becomes the result of the fire. A point counts as a reference
// to its source, so the order of the final releases matters.
template<class T>
class CEvents : public IConnectionPointImpl<T, &IID_IEvents> {
public:
    HRESULT Fire_Changed(LONG value)
    {
        // The base depends on T, so `template` is needed for `<IEvents>` to be read as a template
        // argument. The lambda's HRESULT is what the fire reports for that sink.
        return this->template fire<IEvents>([&](IEvents* sink) { return sink->Changed(value); });
    }
};

// Two connection point bases give the object two separate points, one for IID_IEvents and one for
// IID_IBeta, each with its own slots. Both bases bring the same member names, so a test that calls
// such a helper goes through a CEvents<CSource> reference to pick the events point.
class CSource : public CComObjectRootEx<CComMultiThreadModel>,
                public CComCoClass<CSource>,
                public IAlpha,
                public IConnectionPointContainerImpl<CSource>,
                public CEvents<CSource>,
                public IConnectionPointImpl<CSource, &IID_IBeta> {
public:
    // The order of the connection point entries can be seen from outside: the enumerator lists
    // IID_IEvents before IID_IBeta. IConnectionPoint has no interface entry, because a point is
    // reached through the container and not by a query on the source.
    DECLARE_NOT_AGGREGATABLE(CSource)
    BEGIN_COM_MAP(CSource)
    COM_INTERFACE_ENTRY(IAlpha)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    END_COM_MAP()
    BEGIN_CONNECTION_POINT_MAP(CSource)
    CONNECTION_POINT_ENTRY(IID_IEvents)
    CONNECTION_POINT_ENTRY(IID_IBeta)
    END_CONNECTION_POINT_MAP()

    int32_t alpha() override { return 1; }
};

// A sink on the test's stack; its handler does what the test asks.
class Sink final : public CountedOnStack<IEvents> {
public:
    HRESULT Changed(LONG value) override
    {
        {
            // The lock covers only the push. A handler may fire again, and if that fire came back
            // to this sink with the lock held, it would lock a non-recursive mutex twice.
            std::lock_guard guard(m_lock);
            m_seen.push_back(value);
        }
        // A handler, once set, decides the answer alone; `result` counts only without one.
        return handler ? handler(value) : result;
    }

    std::vector<LONG> seen()
    {
        // The copy is made under the lock, since a fire on another thread may be adding a value.
        std::lock_guard guard(m_lock);
        return m_seen;
    }

    HRESULT result = S_OK;
    std::function<HRESULT(LONG)> handler;

private:
    std::mutex m_lock;
    std::vector<LONG> m_seen;
};

CComObject<CSource>* newSource()
{
    CComObject<CSource>* source = nullptr;
    EXPECT_EQ(CComObject<CSource>::CreateInstance(&source), S_OK);
    // CreateInstance hands out the object with a count of 0, so this AddRef makes the reference
    // that the caller must give back with Release.
    source->AddRef();
    return source;
}

// Goes the way a client would: query for the container, then ask it for the point. The container
// reference ends on return, but the returned point still keeps the source alive.
CComPtr<IConnectionPoint> eventsPoint(IUnknown* source)
{
    CComQIPtr<IConnectionPointContainer> container(source);
    CComPtr<IConnectionPoint> point;
    EXPECT_EQ(container->FindConnectionPoint(IID_IEvents, &point), S_OK);
    return point;
}

// Runs actions on other threads and waits for each with a generous limit: an action that needs
// a lock the waiting thread holds does not finish in time. The threads are joined at the end,
// when whatever held them up has let go.
class OtherThreads {
public:
    ~OtherThreads()
    {
        // An action that timed out must be joined too, because destroying a thread that is still
        // joinable ends the program.
        for (std::thread& t : m_threads) {
            t.join();
        }
    }
    bool finishes(std::function<void()> action)
    {
        std::promise<void> done;
        std::future<void> finished = done.get_future();
        // The action and the promise move into the thread, so they outlive this call if the wait
        // times out. `mutable` is needed because set_value changes the captured promise.
        m_threads.emplace_back([action = std::move(action), done = std::move(done)]() mutable {
            action();
            done.set_value();
        });
        return finished.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    }

private:
    std::vector<std::thread> m_threads;
};

// The slots go from {a, b} to {free, b} to {c, b}, which is why the cookies come out as 1, 2 and
// 1.
TEST(AtlConnectionPoint, AdviseUnadviseAndFire)
{
    CComObject<CSource>* source = newSource();
    CComPtr<IConnectionPoint> point = eventsPoint(source->GetUnknown());
    Sink a, b, c;
    b.result = E_FAIL;

    EXPECT_EQ(source->Fire_Changed(0), S_OK) << "no sink: S_OK";
    DWORD cookieA = 0, cookieB = 0, cookieC = 0;
    ASSERT_EQ(point->Advise(&a, &cookieA), S_OK);
    ASSERT_EQ(point->Advise(&b, &cookieB), S_OK);
    EXPECT_EQ(cookieA, 1u);
    EXPECT_EQ(cookieB, 2u);
    EXPECT_EQ(a.count(), 2u) << "the point holds the sink";
    ASSERT_EQ(point->Unadvise(cookieA), S_OK);
    EXPECT_EQ(a.count(), 1u);
    ASSERT_EQ(point->Advise(&c, &cookieC), S_OK);
    EXPECT_EQ(cookieC, 1u) << "a freed slot is taken again; the cookie is slot + 1";

    // In order of advice c would be last and the answer S_OK; E_FAIL from b proves that the slot
    // decides.
    EXPECT_EQ(source->Fire_Changed(5), E_FAIL) << "the last sink's answer, in slot order (c, then b)";
    c.result = E_ACCESSDENIED;
    b.result = S_OK;
    EXPECT_EQ(source->Fire_Changed(6), S_OK) << "an earlier failure changes nothing";
    EXPECT_EQ(c.seen(), (std::vector<LONG>{5, 6}));
    EXPECT_EQ(b.seen(), (std::vector<LONG>{5, 6}));
    EXPECT_TRUE(a.seen().empty());

    Probe notASink;
    struct Case {
        IUnknown* sink;
        bool withCookie;
        HRESULT expected;
    };
    const Case advises[] = {
        {&notASink, true, CONNECT_E_CANNOTCONNECT},
        {nullptr, true, E_POINTER},
        {&a, false, E_POINTER},
    };
    for (const Case& k : advises) {
        // The odd start value shows that a failed Advise clears the cookie instead of leaving it
        // alone.
        DWORD cookie = 77;
        EXPECT_EQ(point->Advise(k.sink, k.withCookie ? &cookie : nullptr), k.expected);
        if (k.withCookie) {
            EXPECT_EQ(cookie, 0u);
        }
    }
    EXPECT_EQ(notASink.count(), 1u);
    // These cookies fall below the first slot (0), just past the two slots used (1 + 2 = 3) and
    // far beyond them (100).
    for (DWORD cookie : {0u, cookieA + 2, 100u}) {
        EXPECT_EQ(point->Unadvise(cookie), CONNECT_E_NOCONNECTION) << cookie;
    }
    EXPECT_EQ(point->Unadvise(cookieB), S_OK);
    EXPECT_EQ(point->Unadvise(cookieB), CONNECT_E_NOCONNECTION);

    // The object releases the sinks still advised when it ends.
    point.Release();
    // c is still advised here, so its count can return to 1 only if the dying source releases it.
    source->Release();
    EXPECT_EQ(c.count(), 1u);
    EXPECT_EQ(b.count(), 1u);
}

// The slots hold {gone, kept, gone}, so `gone` counts 1 + 2 = 3. The first call empties slots 1
// and 3, yet the copy goes on to `kept` and to `gone` again, which makes RPC_E_DISCONNECTED the
// last answer.
TEST(AtlConnectionPoint, UnadviseSinkEmptiesEverySlotOfThatSinkFromItsHandlerAndIsAdvisedFollowsTheSlots)
{
    CComObject<CSource>* source = newSource();
    CComPtr<IConnectionPoint> point = eventsPoint(source->GetUnknown());
    Sink gone, kept;
    DWORD cookies[3] = {};
    ASSERT_EQ(point->Advise(&gone, &cookies[0]), S_OK);
    ASSERT_EQ(point->Advise(&kept, &cookies[1]), S_OK);
    ASSERT_EQ(point->Advise(&gone, &cookies[2]), S_OK); // advised twice
    EXPECT_EQ(gone.count(), 3u);

    // The owner drops the sink from inside a fire, as it does when a call finds its client gone.
    CEvents<CSource>& events = *source;
    // This runs twice in the first fire. The second time unadviseSink finds no slot left, and its
    // result is ignored, so the handler's answer is the same both times.
    gone.handler = [&](LONG) {
        events.unadviseSink(static_cast<IEvents*>(&gone));
        return RPC_E_DISCONNECTED;
    };
    EXPECT_EQ(source->Fire_Changed(1), RPC_E_DISCONNECTED) << "the last call made was the copy's third";
    EXPECT_EQ(gone.seen(), (std::vector<LONG>{1, 1})) << "the copy taken before still calls it";
    EXPECT_EQ(gone.count(), 1u) << "both slots gave back their references";
    EXPECT_EQ(source->Fire_Changed(2), S_OK);
    EXPECT_EQ(gone.seen(), (std::vector<LONG>{1, 1}));
    EXPECT_EQ(kept.seen(), (std::vector<LONG>{1, 2}));
    EXPECT_EQ(point->Unadvise(cookies[0]), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(point->Unadvise(cookies[2]), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(events.unadviseSink(static_cast<IEvents*>(&gone)), CONNECT_E_NOCONNECTION);
    // Two slots are free at this point, and null must not be taken for a match with either of
    // them.
    EXPECT_EQ(events.unadviseSink(nullptr), CONNECT_E_NOCONNECTION);
    EXPECT_FALSE(events.isAdvised(static_cast<IEvents*>(&gone)));
    EXPECT_TRUE(events.isAdvised(static_cast<IEvents*>(&kept)));
    EXPECT_FALSE(events.isAdvised(nullptr));

    DWORD again = 0;
    ASSERT_EQ(point->Advise(&gone, &again), S_OK);
    EXPECT_EQ(again, 1u) << "the emptied slots are free again";
    EXPECT_TRUE(events.isAdvised(static_cast<IEvents*>(&gone)));
    EXPECT_EQ(point->Unadvise(cookies[1]), S_OK);
    EXPECT_FALSE(events.isAdvised(static_cast<IEvents*>(&kept))) << "Unadvise empties its slot";
    point.Release();
    source->Release();
    EXPECT_EQ(gone.count(), 1u);
    EXPECT_EQ(kept.count(), 1u);
}

TEST(AtlConnectionPoint, ContainerFindsAndListsItsPoints)
{
    CComObject<CSource>* source = newSource();
    CComQIPtr<IConnectionPointContainer> container(source->GetUnknown());
    ASSERT_TRUE(container);

    CComPtr<IConnectionPoint> events, beta;
    ASSERT_EQ(container->FindConnectionPoint(IID_IEvents, &events), S_OK);
    ASSERT_EQ(container->FindConnectionPoint(IID_IBeta, &beta), S_OK);
    EXPECT_NE(events.p, beta.p);
    // A non-null start value shows that a failed lookup writes null to the out pointer.
    IConnectionPoint* none = reinterpret_cast<IConnectionPoint*>(0x1);
    EXPECT_EQ(container->FindConnectionPoint(IID_IGamma, &none), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(container->FindConnectionPoint(IID_IEvents, nullptr), E_POINTER);

    IID iid{};
    EXPECT_EQ(events->GetConnectionInterface(&iid), S_OK);
    EXPECT_EQ(iid, IID_IEvents);
    CComPtr<IConnectionPointContainer> back;
    EXPECT_EQ(events->GetConnectionPointContainer(&back), S_OK);
    EXPECT_TRUE(back.IsEqualObject(source->GetUnknown()));
    CComPtr<IUnknown> pointIdentity;
    EXPECT_EQ(events->QueryInterface(&pointIdentity), S_OK);
    EXPECT_EQ(pointIdentity.p, static_cast<IUnknown*>(events.p)) << "a point is an object of its own";
    void* alpha = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(events->QueryInterface(IID_IAlpha, &alpha), E_NOINTERFACE);
    EXPECT_EQ(alpha, nullptr);

    CComPtr<IEnumConnectionPoints> points;
    ASSERT_EQ(container->EnumConnectionPoints(&points), S_OK);
    IConnectionPoint* listed[3] = {};
    ULONG fetched = 0;
    // Asking for three when the map has two gives S_FALSE together with both points. The array
    // holds raw pointers, so each one received has to be released by hand.
    EXPECT_EQ(points->Next(3, listed, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    EXPECT_EQ(listed[0], events.p) << "in the order of the map";
    EXPECT_EQ(listed[1], beta.p);
    listed[0]->Release();
    listed[1]->Release();

    Sink a, b;
    DWORD cookieA = 0, cookieB = 0;
    ASSERT_EQ(events->Advise(&a, &cookieA), S_OK);
    ASSERT_EQ(events->Advise(&b, &cookieB), S_OK);
    ASSERT_EQ(events->Unadvise(cookieA), S_OK);
    CComPtr<IEnumConnections> connections;
    ASSERT_EQ(events->EnumConnections(&connections), S_OK);
    CONNECTDATA data[2] = {};
    // The slot that `a` left is skipped, and the one entry carries cookie 2, taken from its slot
    // and not from its place in the list.
    EXPECT_EQ(connections->Next(2, data, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    EXPECT_EQ(data[0].dwCookie, cookieB);
    EXPECT_EQ(data[0].pUnk, static_cast<IUnknown*>(static_cast<IEvents*>(&b)));
    data[0].pUnk->Release();
    // `b` is destroyed before `events`, which ends the source, so it must not stay advised. From
    // here only the enumerator still holds it.
    ASSERT_EQ(events->Unadvise(cookieB), S_OK);

    // A point keeps its owner alive.
    container.Release();
    back.Release();
    points.Release();
    pointIdentity.Release();
    beta.Release();
    // `connections` is still open, so a result of 1 also shows that this enumerator holds no
    // reference to the source.
    EXPECT_EQ(source->Release(), 1u) << "the reference that `events` holds";
    EXPECT_EQ(events->GetConnectionInterface(&iid), S_OK);
    connections.Release();
    EXPECT_EQ(b.count(), 1u) << "the enumerator's references were released";
}

TEST(AtlConnectionPoint, SinksMayCallBackFromTheirHandlers)
{
    CComObject<CSource>* source = newSource();
    CComPtr<IConnectionPoint> point = eventsPoint(source->GetUnknown());

    Sink self, later, added;
    DWORD selfCookie = 0, laterCookie = 0;
    ASSERT_EQ(point->Advise(&self, &selfCookie), S_OK);
    ASSERT_EQ(point->Advise(&later, &laterCookie), S_OK);

    // On the firing thread: the sink unadvises itself, advises another sink and fires again.
    DWORD addedCookie = 0;
    // The order of the steps matters. Unadvise frees slot 1 first, so `added` gets that slot and
    // its cookie, and the inner fire reaches {added, later} without `self`.
    self.handler = [&](LONG value) {
        if (value == 1) {
            EXPECT_EQ(point->Unadvise(selfCookie), S_OK);
            EXPECT_EQ(point->Advise(&added, &addedCookie), S_OK);
            EXPECT_EQ(source->Fire_Changed(2), S_OK);
        }
        return S_OK;
    };
    EXPECT_EQ(source->Fire_Changed(1), S_OK);
    EXPECT_EQ(self.seen(), (std::vector<LONG>{1})) << "unadvised before the second fire";
    EXPECT_EQ(later.seen(), (std::vector<LONG>{2, 1})) << "the inner fire ran first, the copy of the outer one went on";
    EXPECT_EQ(added.seen(), (std::vector<LONG>{2}));
    EXPECT_EQ(self.count(), 1u) << "the copy's reference ended with the fire";
    EXPECT_EQ(addedCookie, selfCookie);

    // On other threads, while the handler waits for them: they must not need a lock the fire holds.
    {
        OtherThreads others;
        // The handler refers to `others`, which ends with this block. That holds because the
        // handler takes `later` out of its slot during fire 3, so no later fire calls it.
        later.handler = [&](LONG value) {
            if (value == 3) {
                bool unadvised = others.finishes([&] { EXPECT_EQ(point->Unadvise(laterCookie), S_OK); });
                EXPECT_TRUE(unadvised) << "Unadvise on another thread waited for the firing thread";
                // Unadvise has finished by now, so fire 4 reaches only `added`. Were `later` still
                // advised, it would record a 4 as well.
                bool fired = others.finishes([&] { EXPECT_EQ(source->Fire_Changed(4), S_OK); });
                EXPECT_TRUE(fired) << "a fire on another thread waited for the firing thread";
            }
            return S_OK;
        };
        EXPECT_EQ(source->Fire_Changed(3), S_OK);
    }
    EXPECT_EQ(later.seen(), (std::vector<LONG>{2, 1, 3}));
    EXPECT_EQ(added.seen(), (std::vector<LONG>{2, 3, 4})) << "slot 1 before slot 2, then the inner fire";
    EXPECT_EQ(later.count(), 1u);

    EXPECT_EQ(point->Unadvise(addedCookie), S_OK);
    point.Release();
    source->Release();
}

} // namespace ConnectionPointTest_test
