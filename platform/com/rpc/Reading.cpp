// Reading a connection's socket: who reads, what it does with each frame, and the watchdog.
//
// One thread at a time holds the reading of a connection. While nobody waits for a reply the
// socket is armed (one-shot) in the connection's epoll set and the watcher, a pool thread, waits
// there; when the socket turns readable it takes the reading, reads what has come, runs the
// calls itself and arms the socket again. A thread that calls the peer takes the reading itself
// when it is free (disarming the socket, so that the watcher sleeps on) and reads until its
// reply has come: the reply wakes the caller directly, without a second thread. Calls that a
// caller reads run on pool threads, never inside the caller's own call.
//
// A holder that runs one call for longer than a moment loses the reading to a new pool thread
// (the watchdog's doing), so that a call that blocks never holds up the others.
#include "com/rpc/ConnectionParts.h"

#include <sys/epoll.h>

#include <condition_variable>
#include <thread>

namespace Com::Rpc {

using namespace Frame;

namespace {

// The reading this thread holds, if any: its connection and the holder's ticket.
struct ReadingRole {
    Connection* connection = nullptr;
    uint64_t ticket = 0;
};
thread_local ReadingRole t_role;

// Calls of this thread that wait for their replies.
thread_local int t_outgoingCalls = 0;

// A holder that has run one call for this long hands the reading on to another thread.
constexpr auto promoteAfter = std::chrono::milliseconds(10);
// The watchdog looks this often while calls run, and sleeps after this long without any.
constexpr auto watchTick = std::chrono::milliseconds(10);
constexpr auto watchIdle = std::chrono::milliseconds(200);

class WatchdogThread {
public:
    static WatchdogThread& instance()
    {
        static auto* watchdog = new WatchdogThread; // its thread lives as long as the process
        return *watchdog;
    }

    void add(const std::shared_ptr<Connection>& connection)
    {
        std::lock_guard lock(m_mutex);
        m_connections.push_back(connection);
    }

    void noteExecuting()
    {
        std::lock_guard lock(m_mutex);
        m_lastExecuting = std::chrono::steady_clock::now();
        if (m_sleeping) {
            m_sleeping = false;
            m_changed.notify_one();
        }
    }

    // Looks at every connection: true when the reading of one of them runs a call.
    using Look = bool (*)(Connection&, std::chrono::steady_clock::time_point);
    void run(Look look)
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait_for(lock, watchTick);
            std::vector<std::shared_ptr<Connection>> live;
            live.reserve(m_connections.size());
            for (auto at = m_connections.begin(); at != m_connections.end();) {
                if (auto connection = at->lock()) {
                    live.push_back(std::move(connection));
                    ++at;
                } else {
                    at = m_connections.erase(at);
                }
            }
            lock.unlock();
            const auto now = std::chrono::steady_clock::now();
            bool executing = false;
            for (const auto& connection : live)
                executing = look(*connection, now) || executing;
            live.clear(); // a connection's last reference may go here, without the lock
            lock.lock();
            if (!executing && now - m_lastExecuting >= watchIdle) {
                // Nothing runs: sleep until a holder starts a call. noteExecuting needs the lock,
                // held from here to the wait, so that no start is missed.
                m_sleeping = true;
                m_changed.wait(lock, [&] { return !m_sleeping; });
            }
        }
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::weak_ptr<Connection>> m_connections;
    std::chrono::steady_clock::time_point m_lastExecuting;
    bool m_sleeping = false;
};

} // namespace

void Watchdog::add(const std::shared_ptr<Connection>& connection)
{
    static const bool started = [] {
        std::thread([] {
            WatchdogThread::instance().run(
                [](Connection& connection, std::chrono::steady_clock::time_point now) {
                    return connection.watchReader(now);
                });
        }).detach();
        return true;
    }();
    (void)started;
    WatchdogThread::instance().add(connection);
}

void Watchdog::noteExecuting()
{
    WatchdogThread::instance().noteExecuting();
}

// --- The reading ------------------------------------------------------------------------------

void Connection::armSocket(bool armed)
{
    // Disarmed, the socket reports nothing to the watcher until it is armed again.
    epoll_event event{};
    event.events = armed ? EPOLLIN | EPOLLRDHUP | EPOLLONESHOT : EPOLLONESHOT;
    event.data.u64 = socketEventTag;
    ::epoll_ctl(m_events, EPOLL_CTL_MOD, m_descriptor, &event);
}

bool Connection::takeReading(bool watcher)
{
    std::lock_guard lock(m_roleMutex);
    if (m_reading)
        return false;
    m_reading = true;
    m_readingByWatcher = watcher;
    m_executing = false;
    t_role = ReadingRole{this, ++m_readingTicket};
    if (!watcher) // the watcher takes it after the one-shot event, which disarmed the socket
        armSocket(false);
    return true;
}

bool Connection::holdsReading()
{
    if (t_role.connection != this)
        return false;
    std::lock_guard lock(m_roleMutex);
    return m_reading && m_readingTicket == t_role.ticket;
}

bool Connection::continueReading()
{
    if (t_role.connection != this)
        return false;
    std::lock_guard lock(m_roleMutex);
    if (!m_reading || m_readingTicket != t_role.ticket)
        return false;
    m_executing = false;
    return true;
}

void Connection::markExecuting()
{
    {
        std::lock_guard lock(m_roleMutex);
        if (!m_reading || t_role.connection != this || m_readingTicket != t_role.ticket)
            return;
        m_executing = true;
        m_executingSince = Clock::now();
    }
    Watchdog::noteExecuting();
}

void Connection::releaseReading()
{
    bool handOn = false;
    {
        std::lock_guard lock(m_roleMutex);
        if (!m_reading || t_role.connection != this || m_readingTicket != t_role.ticket)
            return; // handed on by the watchdog meanwhile
        m_reading = false;
        m_executing = false;
        // Frames already in the buffer do not make the socket readable: another thread takes
        // them. Otherwise the socket is armed for the watcher.
        if (m_input->holdsFrame())
            handOn = true;
        else
            armSocket(true);
    }
    if (handOn) {
        auto self = shared_from_this();
        if (!m_pool->submit([self] { self->drainOnce(); })) {
            std::lock_guard lock(m_roleMutex);
            armSocket(true); // the frames wait for the next input
        }
    }
}

void Connection::drainHeld()
{
    // Whole frames in the buffer first; once it holds none, the armed socket says when more
    // input comes (which spares a read that would find nothing).
    // The input is looked at only while the reading is held (a call run meanwhile may have
    // lost it).
    while (continueReading() && readOne(false) == Got::Frame && continueReading() && m_input->holdsFrame()) {
    }
}

void Connection::drainOnce()
{
    const ReadingRole outer = t_role;
    if (takeReading(false)) {
        drainHeld();
        releaseReading();
    }
    t_role = outer;
}

void Connection::watchLoop(uint64_t generation, bool drainFirst)
{
    bool ready = drainFirst;
    for (;;) {
        {
            std::lock_guard lock(m_roleMutex);
            if (m_watcher != generation)
                return; // a newer watcher took over while this thread ran a call
        }
        if (isClosed())
            return;
        if (!ready) {
            epoll_event event{};
            const int count = ::epoll_wait(m_events, &event, 1, -1);
            if (count < 0 && errno != EINTR) {
                close();
                return;
            }
            if (count != 1 || event.data.u64 != socketEventTag)
                continue; // the stop event: the check above ends the loop
        }
        ready = false;
        if (takeReading(true)) {
            drainHeld();
            releaseReading();
        }
        t_role = ReadingRole{};
    }
}

bool Connection::watchReader(Clock::time_point now)
{
    uint64_t ticket, generation = 0;
    bool byWatcher;
    {
        std::lock_guard lock(m_roleMutex);
        if (!m_reading || !m_executing)
            return false;
        if (now - m_executingSince < promoteAfter)
            return true;
        // The holder keeps running its call; another thread reads on.
        ticket = m_readingTicket++;
        byWatcher = m_readingByWatcher;
        if (byWatcher)
            generation = ++m_watcher;
        m_reading = false;
        m_executing = false;
    }
    auto self = shared_from_this();
    const bool started = byWatcher ? m_pool->submit([self, generation] { self->watchLoop(generation, true); })
                                   : m_pool->submit([self] { self->drainOnce(); });
    if (!started) {
        // No thread to read on: the running call keeps the reading.
        std::lock_guard lock(m_roleMutex);
        if (!m_reading && m_readingTicket == ticket + 1) {
            m_reading = true;
            m_readingTicket = ticket;
            m_executing = true;
            if (byWatcher)
                --m_watcher;
        }
        return true;
    }
    return false;
}

Connection::Got Connection::readOne(bool wait)
{
    const uint8_t* frame = nullptr;
    size_t size = 0;
    const Got got = m_input->next(frame, size, wait);
    if (got == Got::End) {
        close();
        return Got::End;
    }
    if (got == Got::Nothing)
        return Got::Nothing;
    const uint8_t kind = frame[0];
    const uint8_t flags = frame[1];
    uint32_t callId;
    std::memcpy(&callId, frame + 4, sizeof callId);
    const uint8_t* body = frame + commonSize;
    const size_t bodySize = size - commonSize;
    switch (kind) {
    case kindCall:
        onCall(callId, body, bodySize);
        return Got::Frame;
    case kindReply: {
        Reader in(body, bodySize);
        onReply(callId, flags, in);
        return Got::Frame;
    }
    case kindRelease: {
        Reader in(body, bodySize);
        onRelease(in);
        return Got::Frame;
    }
    default: // not a peer of this layer
        close();
        return Got::End;
    }
}

void Connection::onReply(uint32_t callId, uint8_t flags, Reader& in)
{
    PendingCall* pending = nullptr;
    {
        std::lock_guard lock(m_mutex);
        auto found = m_pending.find(callId);
        if (found == m_pending.end())
            return; // nobody waits for it
        pending = found->second;
        m_pending.erase(found);
    }
    try {
        pending->hr = in.i32();
        if ((flags & replyHasOuts) != 0) {
            MarshalContext context(*this);
            pending->reply(context, in);
            pending->outsRead = true;
        }
        if ((flags & replyHasErrorInfo) != 0) {
            try {
                pending->errorInfo = readErrorInfo(in);
            } catch (const Failure&) { // the call's result stands without it
            }
        }
    } catch (const Failure& failure) {
        pending->hr = failure.hr;
        pending->outsRead = false;
    } catch (const std::bad_alloc&) {
        pending->hr = E_OUTOFMEMORY;
        pending->outsRead = false;
    }
    pending->complete();
}

void Connection::onRelease(Reader& in)
{
    std::vector<std::unique_ptr<Export>> gone;
    try {
        const uint32_t count = in.u32();
        in.expectItems(count, 16);
        for (uint32_t i = 0; i < count; ++i) {
            const uint64_t id = in.u64();
            const uint64_t references = in.u64();
            if (auto entry = takeExport(id, references))
                gone.push_back(std::move(entry));
        }
    } catch (const Failure&) {
        close();
    } catch (const std::bad_alloc&) {
        close();
    }
    if (gone.empty())
        return;
    // Letting go of the objects runs their own code: not inside a call of this thread.
    if (t_outgoingCalls == 0) {
        markExecuting();
        for (auto& entry : gone)
            entry->release();
        return;
    }
    auto shared = std::make_shared<std::vector<std::unique_ptr<Export>>>(std::move(gone));
    if (!m_pool->submit([shared] {
            for (auto& entry : *shared)
                entry->release();
        })) {
        for (auto& entry : *shared)
            entry->release();
    }
}

void Connection::onCall(uint32_t callId, const uint8_t* body, size_t size)
{
    std::vector<uint8_t> copy;
    try {
        copy.assign(body, body + size); // the input buffer is read on meanwhile
    } catch (const std::bad_alloc&) {
        close();
        return;
    }
    // A thread inside a call of its own hands incoming calls to the pool; the others run them
    // (should one run long, the watchdog hands the reading on).
    if (t_outgoingCalls > 0) {
        auto self = shared_from_this();
        auto shared = std::make_shared<std::vector<uint8_t>>(std::move(copy));
        if (m_pool->submit([self, callId, shared] { self->runCall(callId, std::move(*shared)); }))
            return;
        copy = std::move(*shared);
    }
    markExecuting();
    runCall(callId, std::move(copy));
}

Connection::Wait Connection::beginWait()
{
    Wait wait{t_role.connection, t_role.ticket, holdsReading(), false};
    if (!wait.held)
        wait.took = takeReading(false);
    ++t_outgoingCalls;
    return wait;
}

void Connection::waitReply(PendingCall& pending, Wait& wait)
{
    // A thread that holds the reading reads until its reply has come (or the reading was
    // handed on by the watchdog); the others wait for the thread that reads to complete the call.
    if (wait.held || wait.took) {
        while (!pending.done.load(std::memory_order_acquire) && continueReading()) {
            if (readOne(true) == Got::End)
                break; // the close has completed the call
        }
    }
    --t_outgoingCalls;
    if (wait.took) {
        releaseReading();
        t_role = ReadingRole{wait.outerConnection, wait.outerTicket};
    } else if (wait.held) {
        markExecuting(); // back to the call it runs
    }
    // The completing thread's last touch of the call is setting `wake`.
    pending.wake.wait();
}

} // namespace Com::Rpc
