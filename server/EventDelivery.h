// The delivery of the server object's events to its clients: one queue per client, so that a
// client that is slow, or has stopped answering, delays only itself.
//
// A client is one sink object, known by its identity (IUnknown), whichever of the server
// object's two connection points it is advised on; its queue holds its events in the order they
// were posted, plain, text and extended ones alike. Posting an event copies the point's sinks and
// appends the event to the queue of each, under one lock, so every client receives the events
// of both points in the same order, whichever threads post them. A queue with events is run by
// one thread of the delivery pool at a time (threads start as queues need them, up to
// maxDeliveryThreads, and end when idle for a while), which calls the client for one event after
// another, each call under a deadline (Limits::callLimit, sinkCallMilliseconds). A queue left
// without a thread (the pool at its most) waits in the pool for the next thread that finishes
// its queue. A queue that has emptied is forgotten, with the references it held.
//
// A client that does not answer a call within the deadline (stopped, or hung in its handler)
// keeps its events: its queue waits, without a thread, until the client answers again (the late
// answer to that call) or its connection ends, and then goes on in order. The call that timed
// out is the client's: it ran it, or runs it when it goes on. Meanwhile the bounds below hold,
// so a client silent past them gets the overflow mark once it answers again, or never answers
// and stays unadvised with the trace line: no client loses events without the mark.
//
// Bounds: a queue that already holds maxQueued events, or whose oldest event has waited
// maxBehind, when the next event comes has overflowed. Its events are dropped and replaced by
// one overflow mark, the client is unadvised from both points (a trace line says so), and the
// mark is the last call it gets, once the call under way (if any) has returned. The mark is
// ServerEvent(serverEventCount, -1, n) on ITovikServerEvents, or ServerEventEx(serverEventCount,
// -1, n) (VT_I2 both) on IZelkServerEventsEx when the event that overflowed was an extended one:
// event 8, which nothing else raises, with n the events the client missed (at most 32767). A
// client that advises again gets the events raised from then on, after its mark.
//
// Before each call the queue asks whether the sink is still advised: events queued for a sink
// that its client unadvised are dropped unsent, and a call that answers RPC_E_DISCONNECTED
// (the client has gone) or CO_E_OBJNOTCONNECTED (it let go of its sink) unadvises that sink
// from its point, with a trace line. Neither Unadvise nor the owner's
// end waits for a call under way: a call into another process ends at its deadline, or at once
// when the connection closes. Once the owner detaches, no sink is called any more (but marks).
#pragma once

#include "com/Ref.h"
#include "com/Variant.h"
#include "com/atl/ConnectionPoint.h"
#include "contract/TovikServerLib.h"
#include "win32/sync/Lock.h"

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <vector>

// The limit of one call into one client's sink.
constexpr std::chrono::milliseconds sinkCallMilliseconds{5000};

namespace Server {

// One event as every client receives it: made once, shared by the clients' queues, never
// changed. Making one copies its text or VARIANTs (std::bad_alloc when that fails).
class DeliveredEvent {
public:
    enum class Kind : uint8_t { ServerEvent, TextMessage, ServerEventEx };
    // The connection points, in the owner's order.
    static constexpr size_t plainPoint = 0;    // ITovikServerEvents
    static constexpr size_t extendedPoint = 1; // IZelkServerEventsEx

    static std::shared_ptr<const DeliveredEvent> serverEvent(enServerEvent event, SHORT portId, SHORT data);
    static std::shared_ptr<const DeliveredEvent> textMessage(BSTR text);
    static std::shared_ptr<const DeliveredEvent> serverEventEx(enServerEvent event, const VARIANT& param1,
                                                               const VARIANT& param2);
    // The overflow mark on `point` for a client that missed `missed` events.
    static std::shared_ptr<const DeliveredEvent> overflowMark(size_t point, size_t missed);

    DeliveredEvent(Kind kind, enServerEvent event);
    ~DeliveredEvent();
    DeliveredEvent(const DeliveredEvent&) = delete;
    DeliveredEvent& operator=(const DeliveredEvent&) = delete;

    size_t point() const { return m_kind == Kind::ServerEventEx ? extendedPoint : plainPoint; }
    // One call of the event into `sink`, an interface of its point as the point holds it. An
    // extended event's parameters are copied for each call.
    HRESULT deliver(IUnknown* sink) const;

private:
    Kind m_kind;
    enServerEvent m_event;
    SHORT m_portId = 0;
    SHORT m_data = 0;
    BSTR m_text = nullptr;
    VARIANT m_param1;
    VARIANT m_param2;
};

class EventDelivery : public std::enable_shared_from_this<EventDelivery> {
public:
    struct Limits {
        size_t maxQueued = 1000;
        std::chrono::milliseconds maxBehind{30000};
        std::chrono::milliseconds callLimit{sinkCallMilliseconds}; // of one call into a client
    };
    // Threads that call clients at once, at most.
    static constexpr size_t maxDeliveryThreads = 256;

    // The owner's two points, in DeliveredEvent's order; they are used until detach().
    EventDelivery(Com::ConnectionPointBase& plain, Com::ConnectionPointBase& extended);
    ~EventDelivery();
    EventDelivery(const EventDelivery&) = delete;
    EventDelivery& operator=(const EventDelivery&) = delete;

    // Appends the event to the queue of every client advised on its point: S_OK (also with no
    // client), E_OUTOFMEMORY when it could not be queued for some client.
    HRESULT post(const std::shared_ptr<const DeliveredEvent>& event);
    // The same for several events in their order, at once: each client's thread is woken once
    // for them all (the pump's pass).
    HRESULT post(const std::vector<std::shared_ptr<const DeliveredEvent>>& events);
    // Waits until no post is under way, every queue has emptied and its last call returned, and
    // what the queues held has been let go of: false after `limit`.
    bool waitIdle(std::chrono::milliseconds limit);
    // The owner is going: its points are not used any more, and what the queues hold (but
    // overflow marks) is dropped. Does not wait for a call under way.
    void detach();

    void setLimits(const Limits& limits);
    // The most threads of the process's delivery pool, from now on (tests).
    static void setMaxThreadsForTest(size_t most);

private:
    struct Item;
    struct ClientQueue;
    struct Target;

    // post's work, between the count of m_busy and its end.
    HRESULT fanOut(const std::vector<std::shared_ptr<const DeliveredEvent>>& events);
    // Ends a count of m_busy.
    void finishBusy();
    // One queue's deliveries, on a delivery thread, until it is empty or waits for its client.
    void run(const std::shared_ptr<ClientQueue>& queue);
    // A call into the client answered RPC_E_TIMEOUT: an event never sent goes back to the front
    // of the queue, and the queue waits, without a thread, until the client answers again (or its
    // connection ends), when it is scheduled again. False when there is nothing to wait for (the
    // client answers already, or it is no other process's): the queue goes on at once.
    bool waitForAnswer(const std::shared_ptr<ClientQueue>& queue, Item item, bool sent,
                       std::chrono::milliseconds callLimit);
    // Hands a queue with events to a delivery thread (the pool keeps it while all are busy).
    void schedule(const std::shared_ptr<ClientQueue>& queue);
    bool stillAdvised(const Item& item);
    void unadviseGone(const Item& item);
    // Unadvises every sink of the client `identity` from both points (m_lock held).
    void unadviseClientLocked(IUnknown* identity) ZELK_REQUIRES(m_lock);
    // Forgets the queue when it is empty and has no thread.
    void forgetIfIdle(const std::shared_ptr<ClientQueue>& queue);

    // A delivery thread's work: one queue, in the multithreaded apartment.
    static void runQueue(const std::shared_ptr<EventDelivery>& delivery, const std::shared_ptr<ClientQueue>& queue);

    platform::Lock m_lock{"EventDelivery::m_lock"};
    // Notified when the last queue was forgotten.
    platform::Condition m_idle;
    Com::ConnectionPointBase* m_points[2] ZELK_GUARDED_BY(m_lock);                       // null once detached
    std::map<IUnknown*, std::shared_ptr<ClientQueue>> m_clients ZELK_GUARDED_BY(m_lock); // by identity
    // Posts under way, and queues whose references are being let go of outside the lock.
    size_t m_busy ZELK_GUARDED_BY(m_lock) = 0;
    Limits m_limits ZELK_GUARDED_BY(m_lock);
};

} // namespace Server
