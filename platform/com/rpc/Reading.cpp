// Reading a connection's socket: the reading role, what the holder does with each frame, and
// the watchdog.
//
// One thread at a time holds the reading of a connection (ReadingRole.h). While nobody waits
// for a reply the socket is armed and the watcher, a pool thread, waits in the epoll set; when
// the socket turns readable it takes the reading, reads what has come, runs the calls itself
// and arms the socket again. A thread that calls the peer takes the reading itself when it is
// free (disarming the socket, so that the watcher sleeps on) and reads until its reply has
// come: the reply wakes the caller directly, without a second thread. Calls that a caller reads
// run on pool threads, never inside the caller's own call.
//
// A holder that runs one call for longer than a moment loses the reading to a new pool thread
// (the watchdog's doing), so that a call that blocks never holds up the others.
#include "com/rpc/ConnectionParts.h"
#include "win32/sync/Lock.h"

#include <poll.h>
#include <sys/epoll.h>

#include <algorithm>
#include <climits>
#include <thread>

namespace Com::Rpc {

namespace {

// The reading this thread took last, if any, with the ticket it drew (ReadingRole.h).
struct HeldReading {
    const ReadingRole* role = nullptr;
    uint64_t ticket = 0;
};
thread_local HeldReading t_held;

// Calls of this thread that wait for their replies.
thread_local int t_outgoingCalls = 0;

// A holder that has run one call for this long hands the reading on to another thread.
constexpr auto promoteAfter = std::chrono::milliseconds(10);
// The watchdog looks this often while calls run, and sleeps after this long without any.
constexpr auto watchTick = std::chrono::milliseconds(10);
constexpr auto watchIdle = std::chrono::milliseconds(200);
// How soon a watcher looks again at a deadline that found the reading held by another thread.
constexpr auto stallRecheck = std::chrono::milliseconds(100);

class WatchdogThread {
public:
    static WatchdogThread& instance()
    {
        static auto* watchdog = new WatchdogThread; // its thread lives as long as the process
        return *watchdog;
    }

    void add(const std::shared_ptr<Connection>& connection)
    {
        platform::LockGuard lock(m_mutex);
        m_connections.push_back(connection);
    }

    void noteRunning()
    {
        platform::LockGuard lock(m_mutex);
        m_lastRunning = std::chrono::steady_clock::now();
        if (m_sleeping) {
            m_sleeping = false;
            m_changed.notifyOne();
        }
    }

    // Looks at every connection: true when the holder of one's reading runs a call.
    using Look = bool (*)(Connection&, std::chrono::steady_clock::time_point);
    void run(Look look)
    {
        platform::ConditionGuard lock(m_mutex);
        for (;;) {
            lock.waitUntil(m_changed, std::chrono::steady_clock::now() + watchTick);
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
            bool running = false;
            for (const auto& connection : live) {
                running = look(*connection, now) || running;
            }
            live.clear(); // a connection's last reference may go here, without the lock
            lock.lock();
            if (!running && now - m_lastRunning >= watchIdle) {
                // Nothing runs: sleep until a holder starts a call. noteRunning needs the lock,
                // held from here to the wait, so that no start is missed.
                m_sleeping = true;
                while (m_sleeping) {
                    lock.wait(m_changed);
                }
            }
        }
    }

private:
    platform::Lock m_mutex{"the watchdog's lock"};
    platform::Condition m_changed;
    std::vector<std::weak_ptr<Connection>> m_connections ZELK_GUARDED_BY(m_mutex);
    std::chrono::steady_clock::time_point m_lastRunning ZELK_GUARDED_BY(m_mutex);
    bool m_sleeping ZELK_GUARDED_BY(m_mutex) = false;
};

} // namespace

void Watchdog::add(const std::shared_ptr<Connection>& connection)
{
    static const bool started = [] {
        std::thread([] {
            WatchdogThread::instance().run([](Connection& connection, std::chrono::steady_clock::time_point now) {
                return connection.watchReader(now);
            });
        }).detach();
        return true;
    }();
    (void)started;
    WatchdogThread::instance().add(connection);
}

void Watchdog::noteRunning()
{
    WatchdogThread::instance().noteRunning();
}

// --- The reading role -------------------------------------------------------------------------

ReadingRole::ReadingRole(int events, int socket, InputLimits limits)
    : m_events(events), m_socket(socket), m_input(std::make_unique<FrameInput>(socket, limits))
{}

ReadingRole::~ReadingRole() = default;

void ReadingRole::armLocked(bool armed)
{
    // Disarmed, the socket reports nothing to the watcher until it is armed again.
    if (m_retired) {
        return;
    }
    epoll_event event{};
    event.events = armed ? EPOLLIN | EPOLLRDHUP | EPOLLONESHOT : EPOLLONESHOT;
    event.data.u64 = socketEventTag;
    ::epoll_ctl(m_events, EPOLL_CTL_MOD, m_socket, &event);
}

bool ReadingRole::heldByMeLocked() const
{
    return m_state != State::Free && t_held.role == this && t_held.ticket == m_ticket;
}

bool ReadingRole::take(Taker taker)
{
    platform::LockGuard lock(m_mutex);
    if (m_state != State::Free) {
        return false;
    }
    m_state = State::Reading;
    m_taker = taker;
    t_held = HeldReading{this, ++m_ticket};
    if (taker != Taker::Watcher) { // the watcher takes it after the one-shot event, which disarmed the socket
        armLocked(false);
    }
    return true;
}

bool ReadingRole::heldByMe()
{
    if (t_held.role != this) {
        return false;
    }
    platform::LockGuard lock(m_mutex);
    return heldByMeLocked();
}

FrameInput& ReadingRole::input()
{
    ZELK_RPC_CHECK(heldByMe(), "the input is read by a thread that does not hold the reading");
    return *m_input;
}

bool ReadingRole::resume()
{
    ZELK_RPC_CHECK(t_held.role == this, "a thread resumes a reading it did not take");
    platform::LockGuard lock(m_mutex);
    if (!heldByMeLocked()) {
        return false;
    }
    m_state = State::Reading;
    return true;
}

void ReadingRole::startRunning()
{
    {
        platform::LockGuard lock(m_mutex);
        if (!heldByMeLocked()) {
            return;
        }
        m_state = State::Running;
        m_runningSince = Clock::now();
    }
    Watchdog::noteRunning();
}

ReadingRole::Released ReadingRole::release()
{
    ZELK_RPC_CHECK(t_held.role == this, "a thread lets go of a reading it did not take");
    platform::LockGuard lock(m_mutex);
    if (!heldByMeLocked()) {
        return Released::NotHeld; // handed on by the watchdog meanwhile
    }
    m_state = State::Free;
    if (m_input->holdsFrame()) {
        return Released::FramesWaiting;
    }
    armLocked(true);
    return Released::Armed;
}

void ReadingRole::arm()
{
    platform::LockGuard lock(m_mutex);
    armLocked(true);
}

void ReadingRole::retire()
{
    platform::LockGuard lock(m_mutex);
    m_retired = true;
}

bool ReadingRole::isWatcher(uint64_t generation)
{
    platform::LockGuard lock(m_mutex);
    return m_watcher == generation;
}

ReadingRole::Look ReadingRole::look(Clock::time_point now, Clock::duration limit, HandOn& handOn)
{
    platform::LockGuard lock(m_mutex);
    if (m_state != State::Running) {
        return Look::Idle;
    }
    if (now - m_runningSince < limit) {
        return Look::Running;
    }
    // The holder keeps running its call; another thread reads on. The new ticket is nobody's
    // until that thread takes the reading.
    handOn.ticket = m_ticket++;
    handOn.from = m_taker;
    handOn.generation = m_taker == Taker::Watcher ? ++m_watcher : 0;
    m_state = State::Free;
    return Look::HandedOn;
}

void ReadingRole::takeBack(const HandOn& handOn)
{
    platform::LockGuard lock(m_mutex);
    if (m_state != State::Free || m_ticket != handOn.ticket + 1) {
        return; // another thread has taken the reading meanwhile
    }
    ZELK_RPC_CHECK(handOn.from != Taker::Watcher || m_watcher == handOn.generation,
                   "a watcher generation began twice in one hand-on");
    m_state = State::Running;
    m_ticket = handOn.ticket;
    if (handOn.from == Taker::Watcher) {
        --m_watcher;
    }
}

ReadingRole::ThreadScope::ThreadScope() : m_role(t_held.role), m_ticket(t_held.ticket) {}

ReadingRole::ThreadScope::~ThreadScope()
{
    t_held = HeldReading{m_role, m_ticket};
}

// --- The connection's reading -----------------------------------------------------------------

void Connection::releaseReading()
{
    if (m_reading.release() != ReadingRole::Released::FramesWaiting) {
        return;
    }
    // A closed connection reads nothing more: what its buffer still holds (frames after the one
    // that ended it, or a malformed one) stays unread, and no thread is sent back for it, which
    // would come back here at once and keep the connection alive and a thread busy for ever.
    if (isClosed()) {
        return;
    }
    // Frames already in the buffer do not make the socket readable: another thread takes them.
    auto self = shared_from_this();
    if (!m_pool->submit([self] { self->drainOnce(); })) {
        m_reading.arm(); // the frames wait for the next input
    }
}

void Connection::drainHeld()
{
    // Whole frames in the buffer first; once it holds none, the armed socket says when more
    // input comes (which spares a read that would find nothing).
    // The input is looked at only while the reading is held (a call run meanwhile may have
    // lost it).
    while (m_reading.resume() && readOne(false) == Got::Frame && m_reading.resume() && m_reading.input().holdsFrame()) {
    }
}

void Connection::drainOnce()
{
    const ReadingRole::ThreadScope outer;
    if (m_reading.take(ReadingRole::Taker::Other)) {
        drainHeld();
        releaseReading();
    }
}

void Connection::watchLoop(uint64_t generation, bool drainFirst)
{
    bool ready = drainFirst;
    bool missed = false; // the last deadline found another thread holding the reading
    for (;;) {
        if (!m_reading.isWatcher(generation)) {
            return; // a newer watcher took over while this thread ran a call
        }
        if (isClosed()) {
            return;
        }
        if (!ready) {
            const DescriptorUse use(*this);
            if (!use) {
                return;
            }
            epoll_event event{};
            const int count = ::epoll_wait(m_events, &event, 1, watchTimeout(missed));
            if (count < 0 && errno != EINTR) {
                markClosed();
                return;
            }
            // At the input's deadline the reading is taken as for input: the read finds a frame
            // still not whole and ends the connection.
            if (count != 0 && (count != 1 || event.data.u64 != socketEventTag)) {
                continue; // the stop event: the check above ends the loop
            }
        }
        ready = false;
        const ReadingRole::ThreadScope outer;
        missed = !m_reading.take(ReadingRole::Taker::Watcher);
        if (!missed) {
            drainHeld();
            releaseReading();
        }
    }
}

int Connection::watchTimeout(bool missed) const
{
    const std::optional<Clock::time_point> deadline = m_reading.stallDeadline();
    if (!deadline) {
        return -1;
    }
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
    // Another thread held the reading at the deadline: it reads, and finds the stall itself
    // unless it lets go first; the watcher looks again a little later, never in a busy loop.
    if (missed) {
        left = std::max(left, stallRecheck);
    }
    return static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT32_MAX));
}

bool Connection::watchReader(Clock::time_point now)
{
    ReadingRole::HandOn handOn;
    switch (m_reading.look(now, promoteAfter, handOn)) {
    case ReadingRole::Look::Idle: return false;
    case ReadingRole::Look::Running: return true;
    case ReadingRole::Look::HandedOn: break;
    }
    auto self = shared_from_this();
    const bool started =
        handOn.from == ReadingRole::Taker::Watcher
            ? m_pool->submit([self, generation = handOn.generation] { self->watchLoop(generation, true); })
            : m_pool->submit([self] { self->drainOnce(); });
    if (!started) {
        m_reading.takeBack(handOn); // no thread to read on: the running call keeps the reading
        return true;
    }
    return false;
}

Got Connection::readOne(bool wait)
{
    try {
        return readFrame(wait);
    } catch (...) { // nothing escapes into a caller or the pool: the connection ends
        markClosed();
        return Got::End;
    }
}

Got Connection::readFrame(bool wait)
{
    const uint8_t* frame = nullptr;
    size_t size = 0;
    Got got = Got::End;
    if (const DescriptorUse use(*this); use) {
        got = m_reading.input().next(frame, size, wait);
    }
    if (got == Got::End) {
        markClosed();
        return Got::End;
    }
    if (got == Got::Nothing) {
        return Got::Nothing;
    }
    const uint8_t kind = frame[0];
    const uint8_t flags = frame[1];
    uint32_t callId;
    std::memcpy(&callId, frame + 4, sizeof callId);
    const uint8_t* body = frame + Frame::commonSize;
    const size_t bodySize = size - Frame::commonSize;
    switch (kind) {
    case Frame::kindCall: onCall(callId, body, bodySize); return Got::Frame;
    case Frame::kindReply: onReply(callId, flags, body, bodySize); return Got::Frame;
    case Frame::kindRelease: {
        Reader in(body, bodySize);
        onRelease(in);
        return Got::Frame;
    }
    default: // not a peer of this layer
        markClosed();
        return Got::End;
    }
}

void Connection::onReply(uint32_t callId, uint8_t flags, const uint8_t* body, size_t size)
{
    PendingCall* pending = nullptr;
    bool late = false;
    std::vector<std::function<void()>> answerWaiters;
    {
        platform::LockGuard lock(m_mutex);
        m_peerSilent = false; // the peer answers
        answerWaiters.swap(m_answerWaiters);
        auto found = m_pending.find(callId);
        if (found != m_pending.end()) {
            pending = found->second;
            m_pending.erase(found);
        } else {
            late = m_late.erase(callId) != 0;
        }
    }
    runAnswerWaiters(answerWaiters);
    if (pending == nullptr && !late) {
        return; // nobody waits for it
    }
    if (pending == nullptr) {
        discardReply(flags, body, size);
        return;
    }
    std::vector<uint8_t> copy;
    try {
        // Reading the [out] values may call the peer (an object that came as another interface
        // is asked for the caller's), which reads more input into the buffer that holds this
        // frame: they are read from a copy.
        if ((flags & Frame::replyHasOuts) != 0) {
            copy.assign(body, body + size);
            body = copy.data();
        }
        Reader in(body, size);
        pending->hr = in.i32();
        pending->argumentsUnread = (flags & Frame::replyArgumentsUnread) != 0 && FAILED(pending->hr);
        if ((flags & Frame::replyHasOuts) != 0) {
            MarshalContext context(*this);
            pending->reply(context, in);
            pending->outsRead = true;
        }
        if ((flags & Frame::replyHasErrorInfo) != 0) {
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
    std::vector<std::unique_ptr<ExportTable::Entry>> gone; // let go of when destroyed
    try {
        const uint32_t count = in.u32();
        in.expectItems(count, 16);
        gone.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            const uint64_t id = in.u64();
            const uint64_t references = in.u64();
            std::unique_ptr<ExportTable::Entry> entry;
            {
                platform::LockGuard lock(m_mutex);
                entry = m_exports.release(id, references);
            }
            if (entry != nullptr && entry->owner != 0) {
                letGo(std::move(entry)); // on its single-threaded thread
            } else if (entry != nullptr) {
                gone.push_back(std::move(entry));
            }
        }
    } catch (const Failure&) {
        markClosed();
    } catch (const std::bad_alloc&) {
        markClosed();
    }
    if (gone.empty()) {
        return;
    }
    // Letting go of the objects runs their own code: not inside a call of this thread.
    if (t_outgoingCalls == 0) {
        m_reading.startRunning();
        gone.clear();
        return;
    }
    auto shared = std::make_shared<decltype(gone)>(std::move(gone));
    if (!m_pool->submit([shared] { shared->clear(); })) {
        shared->clear();
    }
}

void Connection::onCall(uint32_t callId, const uint8_t* body, size_t size)
{
    if (FAILED(m_refusal)) {
        m_reading.startRunning(); // should the send block, the reading is handed on
        refuseConnection(callId);
        return;
    }
    // A peer may not keep more calls running here, nor make them hold more bytes, than the
    // limits allow: past them a call is refused at once (never queued).
    HRESULT refusal = S_OK;
    if (m_runningCalls.fetch_add(1, std::memory_order_relaxed) >= m_maxRunningCalls) {
        refusal = RPC_E_OUT_OF_RESOURCES;
    } else if (processEndsCalls()) {
        refusal = RPC_E_DISCONNECTED; // as it will be once the connection has closed
    } else if (!holdBytes(size)) {
        refusal = E_OUTOFMEMORY;
    }
    if (FAILED(refusal)) {
        callEnded();
        m_reading.startRunning(); // should the send block, the reading is handed on
        refuseCall(callId, refusal);
        return;
    }
    std::vector<uint8_t> copy;
    try {
        copy.assign(body, body + size); // the input buffer is read on meanwhile
    } catch (const std::bad_alloc&) {
        giveBackBytes(size);
        callEnded();
        markClosed();
        return;
    }
    // A thread inside a call of its own hands incoming calls to the pool; the others run them
    // (should one run long, the watchdog hands the reading on).
    if (t_outgoingCalls > 0) {
        auto self = shared_from_this();
        auto shared = std::make_shared<std::vector<uint8_t>>(std::move(copy));
        if (m_pool->submit([self, callId, shared] { self->runCall(callId, std::move(*shared)); })) {
            return;
        }
        copy = std::move(*shared);
    }
    m_reading.startRunning();
    runCall(callId, std::move(copy));
}

void Connection::discardReply(uint8_t flags, const uint8_t* body, size_t size)
{
    // The ids of the objects it exported, one reference each, end the reply.
    if ((flags & Frame::replyListsExports) == 0 || size < 8) {
        return;
    }
    uint32_t count;
    std::memcpy(&count, body + size - 4, sizeof count);
    if (count > (size - 8) / 8) {
        return; // not a reply of this layer: nothing to give back
    }
    std::vector<uint64_t> ids(count);
    std::memcpy(ids.data(), body + size - 4 - 8 * size_t{count}, 8 * size_t{count});
    sendReleases(ids);
}

bool Connection::readableBefore(Clock::time_point deadline)
{
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        const DescriptorUse use(*this);
        if (!use) {
            return true; // the read that follows finds the end
        }
        pollfd socket{m_descriptor, POLLIN, 0};
        const int ready = ::poll(&socket, 1, static_cast<int>(std::min<int64_t>(left.count(), INT32_MAX)));
        if (ready > 0) {
            return true;
        }
        if (ready < 0 && errno != EINTR) {
            return true; // the read that follows finds out what is wrong
        }
    }
}

Connection::Wait Connection::beginWait()
{
    Wait wait{m_reading.heldByMe(), false};
    if (!wait.held) {
        wait.took = m_reading.take(ReadingRole::Taker::Other);
    }
    ++t_outgoingCalls;
    return wait;
}

bool Connection::waitReply(PendingCall& pending, const Wait& wait, const std::optional<Clock::time_point>& deadline)
{
    // A thread that holds the reading reads until its reply has come (or the reading was
    // handed on by the watchdog, or its deadline passed); the others wait for the thread that
    // reads to complete the call.
    if (wait.held || wait.took) {
        while (!pending.done.load(std::memory_order_acquire) && m_reading.resume()) {
            if (deadline && !m_reading.input().holdsFrame()) {
                if (!readableBefore(*deadline)) {
                    break; // the reply comes too late: the watcher will read it
                }
                if (m_reading.resume() && readOne(false) == Got::End) {
                    break;
                }
                continue;
            }
            if (readOne(true) == Got::End) {
                break; // the close has completed the call
            }
        }
    }
    --t_outgoingCalls;
    if (wait.took) {
        releaseReading();
    } else if (wait.held) {
        m_reading.startRunning(); // back to the call it runs
    }
    // The completing thread's last touch of the call is setting `wake`.
    if (deadline) {
        return pending.wake.waitUntil(*deadline);
    }
    pending.wake.wait();
    return true;
}

} // namespace Com::Rpc
