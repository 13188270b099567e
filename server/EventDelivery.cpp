#include "EventDelivery.h"

#include "Trace.h"

#include "com/Apartment.h"
#include "com/rpc/Connection.h"
#include "com/rpc/ThreadPool.h"

#include <algorithm>
#include <deque>
#include <new>
#include <utility>
#include <vector>

namespace Server {

namespace {

using Clock = std::chrono::steady_clock;

// The threads that call clients, for every delivery of the process: a queue waits for the next
// thread free once the pool has its most threads. Never destroyed: a thread may still be inside
// a call when the process ends.
struct DeliveryThreads {
    platform::Lock lock{"the delivery threads' lock"};
    std::shared_ptr<Com::Rpc::ThreadPool> pool ZELK_GUARDED_BY(lock);
    std::vector<std::shared_ptr<Com::Rpc::ThreadPool>> replaced ZELK_GUARDED_BY(lock); // by a test, left to end
};
DeliveryThreads& deliveryThreadsState()
{
    static auto* threads = new DeliveryThreads;
    return *threads;
}
std::shared_ptr<Com::Rpc::ThreadPool> newDeliveryPool(size_t most)
{
    return std::make_shared<Com::Rpc::ThreadPool>(std::chrono::seconds(10), most,
                                                  Com::Rpc::ThreadPool::WhenFull::Queue);
}
std::shared_ptr<Com::Rpc::ThreadPool> deliveryThreads()
{
    DeliveryThreads& threads = deliveryThreadsState();
    platform::LockGuard guard(threads.lock);
    if (!threads.pool) {
        threads.pool = newDeliveryPool(EventDelivery::maxDeliveryThreads);
    }
    return threads.pool;
}

SHORT markCount(size_t missed)
{
    return static_cast<SHORT>(std::min<size_t>(missed, 32767));
}

// A VARIANT cleared when it goes.
struct HeldVariantCopy {
    VARIANT value;
    explicit HeldVariantCopy(const VARIANT& from)
    {
        VariantInit(&value);
        if (FAILED(VariantCopy(&value, &from))) {
            VariantInit(&value);
        }
    }
    ~HeldVariantCopy() { VariantClear(&value); }
    HeldVariantCopy(const HeldVariantCopy&) = delete;
    HeldVariantCopy& operator=(const HeldVariantCopy&) = delete;
};

// The object's identity (its IUnknown), or the pointer itself when it answers none.
Com::Ref<IUnknown> identityOf(IUnknown* sink)
{
    Com::Ref<IUnknown> identity;
    if (!(identity = Com::query<IUnknown>(sink))) {
        identity = sink;
    }
    return identity;
}

// The sinks of a point, each with a reference of its own.
HRESULT copySinks(Com::ConnectionPointBase& point, std::vector<Com::Ref<IUnknown>>& held)
{
    std::vector<IUnknown*> sinks;
    const HRESULT hr = point.copySinks(sinks);
    if (FAILED(hr)) {
        return hr;
    }
    try {
        held.reserve(sinks.size());
    } catch (const std::bad_alloc&) {
        for (IUnknown* sink : sinks) {
            sink->Release();
        }
        return E_OUTOFMEMORY;
    }
    for (IUnknown* sink : sinks) {
        held.emplace_back().attach(sink);
    }
    return S_OK;
}

} // namespace

// ---- The events ----

DeliveredEvent::DeliveredEvent(Kind kind, enServerEvent event) : m_kind(kind), m_event(event)
{
    VariantInit(&m_param1);
    VariantInit(&m_param2);
}

DeliveredEvent::~DeliveredEvent()
{
    SysFreeString(m_text);
    VariantClear(&m_param1);
    VariantClear(&m_param2);
}

std::shared_ptr<const DeliveredEvent> DeliveredEvent::serverEvent(enServerEvent event, SHORT portId, SHORT data)
{
    auto made = std::make_shared<DeliveredEvent>(Kind::ServerEvent, event);
    made->m_portId = portId;
    made->m_data = data;
    return made;
}

std::shared_ptr<const DeliveredEvent> DeliveredEvent::textMessage(BSTR text)
{
    auto made = std::make_shared<DeliveredEvent>(Kind::TextMessage, serverEventServerStarting);
    if (text != nullptr) { // a null text stays null, an empty one empty
        made->m_text = SysAllocStringLen(text, SysStringLen(text));
        if (made->m_text == nullptr) {
            throw std::bad_alloc();
        }
    }
    return made;
}

std::shared_ptr<const DeliveredEvent> DeliveredEvent::serverEventEx(enServerEvent event, const VARIANT& param1,
                                                                    const VARIANT& param2)
{
    auto made = std::make_shared<DeliveredEvent>(Kind::ServerEventEx, event);
    if (FAILED(VariantCopy(&made->m_param1, &param1)) || FAILED(VariantCopy(&made->m_param2, &param2))) {
        throw std::bad_alloc();
    }
    return made;
}

std::shared_ptr<const DeliveredEvent> DeliveredEvent::overflowMark(size_t point, size_t missed)
{
    if (point == plainPoint) {
        return serverEvent(serverEventCount, -1, markCount(missed));
    }
    auto made = std::make_shared<DeliveredEvent>(Kind::ServerEventEx, serverEventCount);
    made->m_param1.vt = VT_I2;
    made->m_param1.iVal = -1;
    made->m_param2.vt = VT_I2;
    made->m_param2.iVal = markCount(missed);
    return made;
}

HRESULT DeliveredEvent::deliver(IUnknown* sink) const
{
    switch (m_kind) {
    case Kind::ServerEvent: return static_cast<ITovikServerEvents*>(sink)->ServerEvent(m_event, m_portId, m_data);
    case Kind::TextMessage: return static_cast<ITovikServerEvents*>(sink)->TextMessage(m_text);
    case Kind::ServerEventEx: {
        // Each client gets copies of its own.
        const HeldVariantCopy param1(m_param1);
        const HeldVariantCopy param2(m_param2);
        return static_cast<IZelkServerEventsEx*>(sink)->ServerEventEx(m_event, param1.value, param2.value);
    }
    }
    return E_UNEXPECTED;
}

// ---- The queues ----

struct EventDelivery::Item {
    std::shared_ptr<const DeliveredEvent> event;
    Com::Ref<IUnknown> sink; // the interface of the event's point, as the point holds it
    Clock::time_point queued;
    size_t missed = 0; // an overflow mark: the events it stands for; 0 for an event
};

struct EventDelivery::ClientQueue {
    explicit ClientQueue(Com::Ref<IUnknown> id) : identity(std::move(id)) {}
    Com::Ref<IUnknown> identity; // the key in m_clients; let go of when the queue is forgotten
    platform::Lock lock{"ClientQueue::lock"};
    std::deque<Item> items ZELK_GUARDED_BY(lock);
    bool running ZELK_GUARDED_BY(lock) = false; // a delivery thread runs the queue (always, while it holds items)
};

void EventDelivery::setMaxThreadsForTest(size_t most)
{
    DeliveryThreads& threads = deliveryThreadsState();
    platform::LockGuard guard(threads.lock);
    if (threads.pool) {
        threads.replaced.push_back(std::move(threads.pool)); // its threads end as they go idle
    }
    threads.pool = newDeliveryPool(std::max<size_t>(most, 1));
}

EventDelivery::EventDelivery(Com::ConnectionPointBase& plain, Com::ConnectionPointBase& extended)
    : m_points{&plain, &extended}
{}

EventDelivery::~EventDelivery() = default;

void EventDelivery::setLimits(const Limits& limits)
{
    platform::LockGuard guard(m_lock);
    m_limits = limits;
}

HRESULT EventDelivery::post(const std::shared_ptr<const DeliveredEvent>& event)
{
    try {
        return post(std::vector<std::shared_ptr<const DeliveredEvent>>{event});
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT EventDelivery::post(const std::vector<std::shared_ptr<const DeliveredEvent>>& events)
{
    {
        platform::LockGuard guard(m_lock);
        ++m_busy;
    }
    HRESULT hr = E_OUTOFMEMORY;
    try {
        hr = fanOut(events); // what it held is let go of when it returns
    } catch (const std::bad_alloc&) {
        // The caller is told: hr stays E_OUTOFMEMORY.
    }
    finishBusy();
    return hr;
}

void EventDelivery::finishBusy()
{
    platform::LockGuard guard(m_lock);
    if (--m_busy == 0 && m_clients.empty()) {
        m_idle.notifyAll();
    }
}

// One advised sink during a post: its client's identity and queue, found on first use.
struct EventDelivery::Target {
    Com::Ref<IUnknown> sink;
    Com::Ref<IUnknown> identity;
    std::shared_ptr<ClientQueue> queue;
    bool overflowed = false; // its client got the mark: nothing more in this post
};

HRESULT EventDelivery::fanOut(const std::vector<std::shared_ptr<const DeliveredEvent>>& events)
{
    std::vector<Target> targets[2]; // by point
    std::vector<std::shared_ptr<ClientQueue>> started;
    std::vector<std::deque<Item>> dropped; // let go of after the locks
    std::vector<size_t> overflows;         // the events each overflowed client missed
    HRESULT result = S_OK;
    {
        platform::LockGuard guard(m_lock);
        bool wanted[2] = {false, false};
        for (const auto& event : events) {
            wanted[event->point()] = true;
        }
        for (size_t point = 0; point < 2; ++point) {
            std::vector<Com::Ref<IUnknown>> sinks;
            if (!wanted[point] || m_points[point] == nullptr) {
                continue;
            }
            const HRESULT hr = copySinks(*m_points[point], sinks);
            if (FAILED(hr)) {
                return hr;
            }
            targets[point].reserve(sinks.size());
            for (Com::Ref<IUnknown>& sink : sinks) {
                Com::Ref<IUnknown> identity = identityOf(sink.get());
                targets[point].push_back(Target{std::move(sink), std::move(identity), nullptr});
            }
        }
        // Each queue starts and overflows once in a post at most.
        const size_t most = targets[0].size() + targets[1].size();
        started.reserve(most);
        dropped.reserve(most);
        overflows.reserve(most);
        std::vector<IUnknown*> overflowed; // identities, held by their queues
        overflowed.reserve(most);
        const Clock::time_point now = Clock::now();
        for (const auto& event : events) {
            const size_t point = event->point();
            for (Target& target : targets[point]) {
                if (target.overflowed) {
                    continue;
                }
                try {
                    if (!target.queue) {
                        auto found = m_clients.find(target.identity.get());
                        if (found == m_clients.end()) {
                            auto made = std::make_shared<ClientQueue>(target.identity);
                            found = m_clients.emplace(target.identity.get(), std::move(made)).first;
                        }
                        target.queue = found->second;
                    }
                    ClientQueue& queue = *target.queue;
                    platform::LockGuard queueGuard(queue.lock);
                    const bool full = !queue.items.empty() && (queue.items.size() >= m_limits.maxQueued ||
                                                               now - queue.items.front().queued >= m_limits.maxBehind);
                    if (full) {
                        size_t missed = 1;
                        for (const Item& item : queue.items) {
                            missed += item.missed != 0 ? item.missed : 1;
                        }
                        Item mark{DeliveredEvent::overflowMark(point, missed), target.sink, now, missed};
                        dropped.push_back(std::exchange(queue.items, {}));
                        queue.items.push_back(std::move(mark));
                        overflowed.push_back(target.identity.get());
                        overflows.push_back(missed);
                        for (auto& list : targets) {
                            for (Target& other : list) {
                                other.overflowed = other.overflowed || other.identity.get() == target.identity.get();
                            }
                        }
                    } else {
                        queue.items.push_back(Item{event, target.sink, now, 0});
                    }
                    if (!queue.running) {
                        queue.running = true;
                        started.push_back(target.queue);
                    }
                } catch (const std::bad_alloc&) {
                    result = E_OUTOFMEMORY;
                }
            }
        }
        for (IUnknown* identity : overflowed) {
            unadviseClientLocked(identity);
        }
    }
    for (const size_t missed : overflows) {
        TraceMessage("TOVIK Server: a client fell %zu events behind; it is told so and gets no more events", missed);
    }
    for (const std::shared_ptr<ClientQueue>& queue : started) {
        schedule(queue);
    }
    return result;
}

void EventDelivery::unadviseClientLocked(IUnknown* identity)
{
    for (Com::ConnectionPointBase* point : m_points) {
        std::vector<Com::Ref<IUnknown>> sinks;
        if (point == nullptr || FAILED(copySinks(*point, sinks))) {
            continue;
        }
        for (const Com::Ref<IUnknown>& sink : sinks) {
            if (identityOf(sink.get()).get() == identity) {
                point->unadviseSink(sink.get());
            }
        }
    }
}

void EventDelivery::schedule(const std::shared_ptr<ClientQueue>& queue)
{
    std::shared_ptr<EventDelivery> self = shared_from_this();
    try {
        // With every thread busy, the pool keeps the queue for the next thread that finishes
        // its task, under the pool's one lock.
        if (deliveryThreads()->submit([self, queue] { runQueue(self, queue); })) {
            return;
        }
    } catch (const std::bad_alloc&) {
        // Traced below, where the queue is given up for now.
    }
    // No thread at all: the next event for the client tries again.
    TraceMessage("TOVIK Server: no thread to deliver a client's events");
    platform::LockGuard guard(queue->lock);
    queue->running = false;
}

void EventDelivery::runQueue(const std::shared_ptr<EventDelivery>& delivery, const std::shared_ptr<ClientQueue>& queue)
{
    const bool comStarted = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    delivery->run(queue);
    if (comStarted) {
        CoUninitialize();
    }
}

void EventDelivery::run(const std::shared_ptr<ClientQueue>& queue)
{
    std::chrono::milliseconds callLimit;
    {
        platform::LockGuard guard(m_lock);
        callLimit = m_limits.callLimit;
    }
    for (;;) {
        Item item;
        {
            platform::LockGuard guard(queue->lock);
            if (queue->items.empty()) {
                queue->running = false;
                break;
            }
            item = std::move(queue->items.front());
            queue->items.pop_front();
        }
        if (item.missed == 0 && !stillAdvised(item)) {
            continue; // unadvised since it was queued
        }
        HRESULT hr = E_FAIL;
        bool sent = true;
        {
            const Com::Rpc::CallDeadline deadline(callLimit);
            try {
                hr = item.event->deliver(item.sink.get());
            } catch (...) {
                hr = E_FAIL; // a sink in this process that throws is a failing sink
            }
            sent = deadline.unsentCalls() == 0;
        }
        if (hr == RPC_E_TIMEOUT) {
            if (waitForAnswer(queue, std::move(item), sent, callLimit)) {
                return; // the queue is the waiter's now
            }
            continue;
        }
        if ((hr == RPC_E_DISCONNECTED || hr == CO_E_OBJNOTCONNECTED) && item.missed == 0) {
            unadviseGone(item);
        }
    }
    forgetIfIdle(queue);
}

bool EventDelivery::waitForAnswer(const std::shared_ptr<ClientQueue>& queue, Item item, bool sent,
                                  std::chrono::milliseconds callLimit)
{
    const Com::Ref<IUnknown> sink = item.sink;
    const DeliveredEvent* const event = item.event.get();
    if (sent) {
        // The client has it, or will have it when it answers: its fate is the client's.
        TraceMessage("TOVIK Server: a client did not answer an event within %lld ms; its events wait until it answers",
                     static_cast<long long>(callLimit.count()));
    } else {
        try {
            platform::LockGuard guard(queue->lock);
            queue->items.push_front(std::move(item)); // never sent: first again
        } catch (const std::bad_alloc&) {
            TraceMessage("TOVIK Server: an event could not be kept for a client that does not answer");
            sent = true;
        }
    }
    // The queue keeps its thread mark while it waits, so no post starts another; from the moment
    // the function is kept, the queue is not touched here any more.
    const std::shared_ptr<EventDelivery> self = shared_from_this();
    const HRESULT hr = Com::Rpc::whenPeerAnswers(sink.get(), [self, queue] { self->schedule(queue); });
    if (hr == S_OK) {
        return true;
    }
    if (hr != S_FALSE && !sent) {
        // A sink of this process whose own call was refused: its answer, not a peer to wait for.
        // The item put back goes again, unless an overflow has put its mark in the queue's place.
        platform::LockGuard guard(queue->lock);
        if (!queue->items.empty() && queue->items.front().event.get() == event && queue->items.front().missed == 0) {
            queue->items.pop_front();
        }
    }
    return false;
}

bool EventDelivery::stillAdvised(const Item& item)
{
    platform::LockGuard guard(m_lock);
    Com::ConnectionPointBase* point = m_points[item.event->point()];
    return point != nullptr && point->isAdvised(item.sink.get());
}

void EventDelivery::unadviseGone(const Item& item)
{
    {
        platform::LockGuard guard(m_lock);
        Com::ConnectionPointBase* point = m_points[item.event->point()];
        if (point == nullptr || FAILED(point->unadviseSink(item.sink.get()))) {
            return;
        }
    }
    TraceMessage("TOVIK Server: a client's connection has ended; it gets no more events");
}

void EventDelivery::forgetIfIdle(const std::shared_ptr<ClientQueue>& queue)
{
    Com::Ref<IUnknown> identity;
    {
        platform::LockGuard guard(m_lock);
        {
            platform::LockGuard queueGuard(queue->lock);
            if (queue->running || !queue->items.empty()) {
                return; // an event came meanwhile, and a thread with it
            }
        }
        const auto found = m_clients.find(queue->identity.get());
        if (found == m_clients.end() || found->second != queue) {
            return;
        }
        m_clients.erase(found);
        identity = std::move(queue->identity);
        ++m_busy;
    }
    identity.reset(); // outside the lock: the client's object may end here
    finishBusy();
}

bool EventDelivery::waitIdle(std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    platform::ConditionGuard guard(m_lock);
    while (!m_clients.empty() || m_busy != 0) {
        if (guard.waitUntil(m_idle, deadline) == std::cv_status::timeout) {
            return m_clients.empty() && m_busy == 0;
        }
    }
    return true;
}

void EventDelivery::detach()
{
    {
        std::vector<std::deque<Item>> dropped; // let go of after the lock
        platform::LockGuard guard(m_lock);
        ++m_busy;
        m_points[0] = nullptr;
        m_points[1] = nullptr;
        for (auto& [identity, queue] : m_clients) {
            platform::LockGuard queueGuard(queue->lock);
            try {
                std::deque<Item>& taken = dropped.emplace_back();
                taken.swap(queue->items);
                for (Item& item : taken) {
                    if (item.missed != 0) {
                        queue->items.push_back(std::move(item)); // the marks stay
                    }
                }
            } catch (const std::bad_alloc&) { // what stays queued goes unsent
            }
        }
    }
    finishBusy();
}

} // namespace Server
