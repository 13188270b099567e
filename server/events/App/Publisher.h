// A publish/subscribe channel for events of the base E (the server has one, over App::Event).
//
// An object subscribes one of its member functions to an event type: the exact dynamic type of
// the event object, for heap events Rc::Heap of the concrete class (no matching of base
// classes). Publishing queues the event and runs the dispatch loop, which calls every handler of
// the event's type in turn with the lock released. Subscriptions and unsubscriptions are events
// on the same queue, handled by the publisher's own two handlers: they collect into the pending
// maps, which are applied between two events only, so the handlers of an event being delivered
// never change under it. One thread dispatches at a time; it also delivers what other threads
// queue meanwhile.
//
// unsubscribe returns only when the handler can no longer be called: on the dispatching thread
// (a handler that unsubscribes itself or another) it returns at once, and the unsubscription is
// applied before the next event, so a handler later in the current event's list is still called
// for that event and must stay alive until it ends; on any other thread it waits until the
// dispatching thread has applied it, or dispatches itself when no thread does. A caller must not
// hold, while it unsubscribes, a lock that a subscriber takes.
//
// A subscriber's exception ends the loop: the pending subscriptions are applied, the event being
// delivered is released (its later handlers are not called), the events still queued stay queued
// for the next dispatch, and the exception reaches whoever was dispatching, through its publish,
// subscribe or unsubscribe call.
#pragma once

#include "App/Event.h"

#include "Mem/RefCount.h"
#include "System/Threading/CriticalSection.h"
#include "win32/sync/Lock.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <thread>
#include <typeindex>
#include <typeinfo>
#include <vector>

namespace App {

template<class E>
class Publisher {
public:
    using EventPointer = Rc::Pointer<E>;

    // A member function bound to its object. Two handlers are equal when both the object and the
    // function are.
    class Handler {
    public:
        template<class C>
        Handler(C* object, void (C::*function)(const EventPointer&)) : m_object(object), m_call(&callAs<C>)
        {
            using Function = void (C::*)(const EventPointer&);
            static_assert(sizeof(Function) <= sizeof(Storage), "a member-function pointer that does not fit");
            std::memcpy(m_function.data(), &function, sizeof(Function));
        }

        void operator()(const EventPointer& event) const { m_call(m_object, m_function, event); }

        friend bool operator==(const Handler& a, const Handler& b)
        {
            return a.m_object == b.m_object && a.m_call == b.m_call && a.m_function == b.m_function;
        }

    private:
        using Storage = std::array<unsigned char, 2 * sizeof(void*)>;

        template<class C>
        static void callAs(void* object, const Storage& storage, const EventPointer& event)
        {
            void (C::*function)(const EventPointer&) = nullptr;
            std::memcpy(&function, storage.data(), sizeof(function));
            (static_cast<C*>(object)->*function)(event);
        }

        void* m_object;
        Storage m_function{};
        void (*m_call)(void*, const Storage&, const EventPointer&);
    };

    using Subscribers = std::multimap<std::type_index, Handler>;

    // A subscription waiting for its turn in the queue.
    class SubscribeEvent : public E {
    public:
        static EventPointer create(const std::type_info& type, const Handler& handler)
        {
            return Rc::Heap<SubscribeEvent>::create(type, handler);
        }

        SubscribeEvent(const std::type_info& type, const Handler& handler) : m_type(type), m_handler(handler) {}

        std::type_index m_type;
        Handler m_handler;
        // Its place in the order of the calls (under the publisher's lock), and whether an
        // unsubscription called later withdrew it while it waited in the queue.
        std::uint64_t sequence = 0;
        bool withdrawn = false;
    };

    // An unsubscription: queued at the front. `applied` (under the publisher's lock) tells a
    // thread that waits for it when the handler can no longer be called.
    class UnsubscribeEvent : public E {
    public:
        static EventPointer create(const std::type_info& type, const Handler& handler)
        {
            return Rc::Heap<UnsubscribeEvent>::create(type, handler);
        }

        UnsubscribeEvent(const std::type_info& type, const Handler& handler) : m_type(type), m_handler(handler) {}

        std::type_index m_type;
        Handler m_handler;
        std::uint64_t sequence = 0;
        bool applied = false;
    };

    // `allowSeveral` false refuses a subscription to a type that already has a subscriber.
    explicit Publisher(bool allowSeveral) : m_allowSeveral(allowSeveral)
    {
        m_pendingSubscriptions.emplace(typeid(Rc::Heap<SubscribeEvent>), Handler(this, &Publisher::onSubscribe));
        m_pendingSubscriptions.emplace(typeid(Rc::Heap<UnsubscribeEvent>), Handler(this, &Publisher::onUnsubscribe));
        System::Threading::CriticalSection::ScopedLock lock(m_lock);
        applyPendingSubscriptions();
    }

    Publisher(const Publisher&) = delete;
    Publisher& operator=(const Publisher&) = delete;
    virtual ~Publisher() = default;

    // True at once when exactly this subscription exists; false when several subscribers are not
    // allowed and the type has one; otherwise queues the subscription, dispatches and answers true.
    // Subscriptions still pending are seen by neither check.
    bool subscribe(const std::type_info& type, const Handler& handler)
    {
        if (isSubscribed(type, handler)) {
            return true;
        }
        if (!m_allowSeveral && hasSubscriber(type)) {
            return false;
        }
        const EventPointer event = SubscribeEvent::create(type, handler);
        {
            System::Threading::CriticalSection::ScopedLock lock(m_lock);
            static_cast<SubscribeEvent&>(*event).sequence = ++m_calls;
            enqueue(event, false);
        }
        dispatch();
        return true;
    }

    // Queues the unsubscription ahead of every queued event and dispatches; returns when the
    // handler can no longer be called (see above). Whether the handler is subscribed is not checked.
    void unsubscribe(const std::type_info& type, const Handler& handler)
    {
        const EventPointer event = UnsubscribeEvent::create(type, handler);
        auto& unsubscription = static_cast<UnsubscribeEvent&>(*event);
        {
            System::Threading::CriticalSection::ScopedLock lock(m_lock);
            unsubscription.sequence = ++m_calls;
            enqueue(event, true);
        }
        dispatch();
        platform::ConditionGuard lock(m_lock);
        while (!unsubscription.applied) {
            if (m_dispatching && m_dispatcher == std::this_thread::get_id()) {
                return; // a handler: applied before the next event
            }
            if (!m_dispatching) {
                // The loop ended (a subscriber threw) before it came to this unsubscription.
                lock.unlock();
                dispatch();
                lock.lock();
                continue;
            }
            lock.wait(m_changed);
        }
    }

    // Queues the event and dispatches.
    void publish(const EventPointer& event)
    {
        enqueue(event, false);
        dispatch();
    }

    // The subscription of a member function of `object` to the heap events of class T.
    template<class T, class C>
    bool subscribe(C* object, void (C::*function)(const EventPointer&))
    {
        return subscribe(typeid(Rc::Heap<T>), Handler(object, function));
    }

    template<class T, class C>
    void unsubscribe(C* object, void (C::*function)(const EventPointer&))
    {
        unsubscribe(typeid(Rc::Heap<T>), Handler(object, function));
    }

    // The number of events waiting in the queue.
    std::size_t queued()
    {
        System::Threading::CriticalSection::ScopedLock lock(m_lock);
        return m_queue.size();
    }

    bool isSubscribed(const std::type_info& type, const Handler& handler)
    {
        System::Threading::CriticalSection::ScopedLock lock(m_lock);
        const auto range = m_subscribers.equal_range(std::type_index(type));
        for (auto it = range.first; it != range.second; ++it) {
            if (it->second == handler) {
                return true;
            }
        }
        return false;
    }

protected:
    // Under the lock: at the back of the queue, or at the front.
    void enqueue(const EventPointer& event, bool atFront)
    {
        System::Threading::CriticalSection::ScopedLock lock(m_lock);
        if (atFront) {
            m_queue.push_front(event);
        } else {
            m_queue.push_back(event);
        }
    }

    // The first queued event, taken off the queue (lock held).
    EventPointer popFront()
    {
        EventPointer event = std::move(m_queue.front());
        m_queue.pop_front();
        return event;
    }

    // Delivers every queued event, unless a loop already runs (on this thread further up its
    // stack, or on another): that loop delivers them.
    void dispatch()
    {
        platform::ConditionGuard lock(m_lock);
        if (m_dispatching) {
            return;
        }
        m_dispatching = true;
        m_dispatcher = std::this_thread::get_id();
        try {
            while (!m_queue.empty()) {
                EventPointer event = popFront();
                const std::type_index type(typeid(*event)); // a null event throws
                const auto range = m_subscribers.equal_range(type);
                lock.unlock();
                // The map changes only below, on this thread, so the range stays valid.
                for (auto it = range.first; it != range.second; ++it) {
                    it->second(event);
                }
                lock.lock();
                applyPendingSubscriptions();
            }
        } catch (...) {
            if (!lock.ownsLock()) {
                lock.lock();
            }
            endDispatch();
            try {
                applyPendingSubscriptions();
            } catch (...) {
                // the subscriber's exception is the one to pass on
            }
            throw;
        }
        endDispatch();
    }

    // Moves the pending subscriptions into the subscriber map (duplicates too), then applies
    // each pending unsubscription in the order of their dispatch (lock held). An unsubscription
    // erases the first entry of its type with its handler; without one it withdraws the first
    // subscription of that handler that was asked for before it and still waits in the queue
    // (the unsubscription overtook it), so that no subscription outlives a later unsubscription.
    void applyPendingSubscriptions()
    {
        for (const auto& [type, handler] : m_pendingSubscriptions) {
            m_subscribers.emplace(type, handler);
        }
        m_pendingSubscriptions.clear();
        if (m_pendingUnsubscriptions.empty()) {
            return;
        }
        for (const EventPointer& event : m_pendingUnsubscriptions) {
            auto& unsubscription = static_cast<UnsubscribeEvent&>(*event);
            if (!eraseSubscriber(unsubscription.m_type, unsubscription.m_handler)) {
                withdrawQueuedSubscription(unsubscription);
            }
            unsubscription.applied = true;
        }
        m_pendingUnsubscriptions.clear();
        m_changed.notifyAll();
    }

private:
    // Erases the first entry of the type with the handler; false when there is none.
    bool eraseSubscriber(std::type_index type, const Handler& handler)
    {
        const auto range = m_subscribers.equal_range(type);
        for (auto it = range.first; it != range.second; ++it) {
            if (it->second == handler) {
                m_subscribers.erase(it);
                return true;
            }
        }
        return false;
    }

    void withdrawQueuedSubscription(const UnsubscribeEvent& unsubscription)
    {
        for (const EventPointer& queued : m_queue) {
            if (!queued || typeid(*queued) != typeid(Rc::Heap<SubscribeEvent>)) {
                continue;
            }
            auto& subscription = static_cast<SubscribeEvent&>(*queued);
            if (!subscription.withdrawn && subscription.sequence < unsubscription.sequence &&
                subscription.m_type == unsubscription.m_type && subscription.m_handler == unsubscription.m_handler) {
                subscription.withdrawn = true;
                return;
            }
        }
    }

    bool hasSubscriber(const std::type_info& type)
    {
        System::Threading::CriticalSection::ScopedLock lock(m_lock);
        return m_subscribers.count(std::type_index(type)) != 0;
    }

    // Lock held.
    void endDispatch()
    {
        m_dispatching = false;
        m_dispatcher = std::thread::id();
        m_changed.notifyAll();
    }

    void onSubscribe(const EventPointer& event)
    {
        const auto& subscription = static_cast<const SubscribeEvent&>(*event);
        System::Threading::CriticalSection::ScopedLock lock(m_lock);
        if (!subscription.withdrawn) {
            m_pendingSubscriptions.emplace(subscription.m_type, subscription.m_handler);
        }
    }

    void onUnsubscribe(const EventPointer& event)
    {
        System::Threading::CriticalSection::ScopedLock lock(m_lock);
        m_pendingUnsubscriptions.push_back(event);
    }

    bool m_allowSeveral;
    bool m_dispatching = false;
    Subscribers m_subscribers;
    std::deque<EventPointer> m_queue;
    Subscribers m_pendingSubscriptions;
    // The unsubscription events dispatched and not yet applied, in their order; their callers
    // wait for their `applied`.
    std::vector<EventPointer> m_pendingUnsubscriptions;
    System::Threading::CriticalSection m_lock;
    // The thread that runs the loop while `m_dispatching` is set.
    std::thread::id m_dispatcher;
    // The number of subscribe and unsubscribe calls so far, which orders them.
    std::uint64_t m_calls = 0;
    // Signalled when unsubscriptions were applied and when a loop ends.
    platform::Condition m_changed;
};

extern template class Publisher<Event>;

} // namespace App
