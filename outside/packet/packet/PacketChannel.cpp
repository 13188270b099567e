/*
 * Carries one request and its response at a time over a descriptor, while a reader thread decodes
 * what arrives and hands the matching frame to the waiting caller. exchange takes its turn,
 * registers a Pending on its own stack, writes without the lock and then sleeps on m_changed until
 * an answer, the deadline, a loss or an abort. m_generation tells the threads of one attach from
 * those of a later one, and m_writers keeps the descriptor from being closed under a write.
 */
#include "packet/PacketChannel.h"

#include "win32/Errors.h"
#include "win32/process/DebugOutput.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Zelk::Outside {

namespace {

constexpr size_t readChunk = 16 * 1024;

// send works only on sockets, and write would raise SIGPIPE on a socket whose peer has gone, so
// the kind of descriptor picks the call.
bool isSocket(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// One write of as much as the descriptor takes; a socket never raises SIGPIPE.
ssize_t writeSome(int fd, bool socket, const uint8_t* data, size_t size)
{
    if (socket) {
        return ::send(fd, data, size, MSG_NOSIGNAL);
    }
    return ::write(fd, data, size);
}

// Adds one to the eventfd's counter. The counter is not read back, so the eventfd stays readable
// and one signal wakes both the reader and a waiting write, even one that reaches poll later.
void signal(int wakeFd)
{
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd, &one, sizeof one);
}

} // namespace

PacketChannel::~PacketChannel()
{
    close();
}

void PacketChannel::attach(int fd)
{
    platform::UniqueFd served(fd);
    platform::ConditionGuard guard(m_lock);
    shut(guard);
    // Without its eventfd the reader could never be stopped: the descriptor is closed and the
    // channel stays closed.
    platform::UniqueFd wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wakeFd) {
        return;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) {
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    }
    m_state = State::Open;
    ++m_generation;
    // A frame begun on the former descriptor must not join up with bytes of this one. The reader
    // uses the decoder without the lock, so the reset comes before its thread starts.
    m_decoder.reset();
    m_reader = std::thread(
        [this, fd, wakeFd = wakeFd.get(), generation = m_generation] { readerLoop(fd, wakeFd, generation); });
    m_fd = std::move(served);
    m_wakeFd = std::move(wakeFd);
}

void PacketChannel::close()
{
    platform::ConditionGuard guard(m_lock);
    shut(guard);
}

void PacketChannel::abort()
{
    platform::ConditionGuard guard(m_lock);
    // An exchange compares this with the epoch it began in, so the abort cuts those already
    // waiting and leaves later ones alone.
    ++m_abortEpoch;
    m_changed.notifyAll();
    shut(guard);
}

// The order matters: state and generation change first, the signal then wakes the reader and a
// waiting write, and the descriptors are closed only after the reader is joined and the writers
// are done. Closed earlier, the number could be reused by another open, and a thread still using
// it would touch a foreign file.
void PacketChannel::shut(platform::ConditionGuard<platform::Lock>& guard)
{
    // A lost channel whose descriptor closeLost has already closed still becomes Closed here.
    if (!m_fd) {
        m_state = State::Closed;
        m_changed.notifyAll();
        return;
    }
    m_state = State::Closed;
    ++m_generation;
    signal(m_wakeFd.get());
    m_changed.notifyAll();
    std::thread reader = std::move(m_reader);
    // The reader may itself be waiting for m_lock, so joining it with the lock held would
    // deadlock.
    m_lock.unlock();
    if (reader.joinable()) {
        if (reader.get_id() == std::this_thread::get_id()) {
            reader.detach(); // closing from the lost handler: the loop ends on its own
        } else {
            reader.join();
        }
    }
    m_lock.lock();
    while (m_writers != 0) {
        guard.wait(m_changed);
    }
    m_fd.reset();
    m_wakeFd.reset();
}

PacketChannel::State PacketChannel::state() const
{
    platform::LockGuard guard(m_lock);
    return m_state;
}

void PacketChannel::setLostHandler(std::function<void()> handler)
{
    platform::LockGuard guard(m_lock);
    m_onLost = std::move(handler);
}

void PacketChannel::withDescriptor(const std::function<void(int)>& fn) const
{
    platform::LockGuard guard(m_lock);
    // A lost channel gives -1 even while its descriptor is still open.
    fn(m_state == State::Open ? m_fd.get() : -1);
}

uint64_t PacketChannel::beginGroup()
{
    platform::LockGuard guard(m_lock);
    // Numbers start at 1 and go on rising past an end: begin gives 1, end sets 0, the next begin
    // gives 2. An exchange left over from group 1 therefore does not pass for one of group 2.
    m_liveGroup = ++m_groups;
    m_changed.notifyAll();
    return m_liveGroup;
}

void PacketChannel::endGroup()
{
    platform::LockGuard guard(m_lock);
    m_liveGroup = 0;
    m_changed.notifyAll();
}

SHORT PacketChannel::waitingExchanges() const
{
    platform::LockGuard guard(m_lock);
    return m_waiting;
}

void PacketChannel::setTrace(std::string label)
{
    platform::LockGuard guard(m_lock);
    m_trace = std::move(label);
}

TrafficCounts PacketChannel::counts() const
{
    platform::LockGuard guard(m_lock);
    return m_counts;
}

void PacketChannel::trace(const char* direction, const Frame& frame)
{
    if (m_trace.empty()) {
        return;
    }
    char line[160];
    std::snprintf(line, sizeof line, "%s: %s kind %u sequence %u, %zu bytes\n", m_trace.c_str(), direction,
                  static_cast<unsigned>(frame.kind), static_cast<unsigned>(frame.sequence), frame.payload.size());
    platform::debugOutput(std::string_view(line));
}

void PacketChannel::readerLoop(int fd, int wakeFd, uint64_t generation)
{
    std::vector<uint8_t> buffer(readChunk);
    std::vector<Frame> frames;
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        const int n = ::poll(fds, 2, -1);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            markLost(generation);
            return;
        }
        // Tested before the line, so a stop wins over input that is ready with it. Returning
        // without markLost keeps the lost handler from running for a deliberate close.
        if ((fds[1].revents & POLLIN) != 0) {
            return;
        }
        // A hang-up can come with data still unread, so it leads to read as well; the line counts
        // as lost only once read gives 0 or an error.
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) == 0) {
            continue;
        }
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got > 0) {
            frames.clear();
            m_decoder.feed(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(got)), frames);
            platform::LockGuard guard(m_lock);
            // The bytes were read and decoded without the lock, so a shut may have come in
            // between; frames of an ended generation are dropped.
            if (generation != m_generation) {
                return;
            }
            m_counts.bytesReceived += static_cast<uint64_t>(got);
            const FrameCounts& c = m_decoder.counts();
            // The decoder keeps its counts across reset, so the totals are copied. Adding them
            // would count earlier frames again at each read.
            m_counts.crcErrors = c.crcErrors + c.shortFrames + c.oversized;
            deliver(frames);
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        }
        // End of stream, a hang-up (EIO on a tty whose other side went) or another error.
        markLost(generation);
        return;
    }
}

void PacketChannel::deliver(std::vector<Frame>& frames)
{
    for (Frame& frame : frames) {
        ++m_counts.framesReceived;
        trace("received", frame);
        // Testing answered keeps a repeated response from replacing the payload the caller has yet
        // to take; the repeat counts as unmatched.
        if (m_pending != nullptr && !m_pending->answered && m_pending->kind == frame.kind &&
            m_pending->sequence == frame.sequence) {
            m_pending->payload = std::move(frame.payload);
            m_pending->answered = true;
            m_changed.notifyAll();
        } else {
            ++m_counts.unmatched;
        }
    }
}

void PacketChannel::markLost(uint64_t generation)
{
    std::function<void()> onLost;
    {
        platform::LockGuard guard(m_lock);
        if (generation != m_generation || m_state != State::Open) {
            return;
        }
        m_state = State::Lost;
        m_changed.notifyAll();
        // Copied under the lock and called without it, so the handler may itself call close or
        // attach.
        onLost = m_onLost;
    }
    if (onLost) {
        onLost();
    }
    closeLost(generation);
}

void PacketChannel::closeLost(uint64_t generation)
{
    platform::ConditionGuard guard(m_lock);
    if (generation != m_generation || m_state != State::Lost || !m_fd) {
        return; // attached again, or closed, meanwhile
    }
    signal(m_wakeFd.get()); // a write that waits gives up
    while (m_writers != 0 && generation == m_generation) {
        guard.wait(m_changed);
    }
    // The wait let the lock go, so a shut may have taken over the descriptors and this thread's
    // handle; it then closes and joins them itself.
    if (generation != m_generation) {
        return;
    }
    m_fd.reset();
    m_wakeFd.reset();
    m_reader.detach(); // this thread, whose loop ends on its return
}

// Each round tries the write before it looks at the clock, so with a time-out of 0 the bytes the
// line takes at once still go out. Only a full line leads to the deadline and to poll.
PacketChannel::WriteResult PacketChannel::writeAll(int fd, int wakeFd, const std::vector<uint8_t>& bytes,
                                                   std::chrono::steady_clock::time_point deadline)
{
    const bool socket = isSocket(fd);
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = writeSome(fd, socket, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN) {
            return WriteResult::Failed;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return WriteResult::TimedOut;
        }
        pollfd fds[2] = {{fd, POLLOUT, 0}, {wakeFd, POLLIN, 0}};
        // Waits in pieces of at most 60 seconds, which keeps a long time-out within the int that
        // poll takes; the loop then tries the write and measures the time left again.
        const int r = ::poll(fds, 2, static_cast<int>(std::min<int64_t>(left.count(), 60000)));
        if (r < 0 && errno != EINTR) {
            return WriteResult::Failed;
        }
        if ((fds[1].revents & POLLIN) != 0 || (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            return WriteResult::Failed;
        }
    }
    return WriteResult::Done;
}

// Works in three stages: under the lock it waits for its turn and registers its Pending, without
// the lock it writes, and under the lock again it waits for the answer. The deadline is set once
// the turn has come, so time spent in the queue does not count against timeoutMs.
HRESULT PacketChannel::exchange(ULONG requestLength, const BYTE* request, LONG kind, ULONG timeoutMs,
                                ULONG* responseLength, BYTE* response, uint64_t group)
{
    if (responseLength == nullptr) {
        return E_POINTER;
    }
    if (request == nullptr || requestLength == 0 || requestLength > maxPayload ||
        (kind != packetKindDiagnostic && kind != packetKindDownload)) {
        return E_INVALIDARG;
    }
    if (response == nullptr && *responseLength != 0) {
        return E_POINTER;
    }
    const ULONG room = *responseLength;
    const HRESULT notConnected = HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
    const HRESULT aborted = HRESULT_FROM_WIN32(ERROR_OPERATION_ABORTED);

    Pending pending;
    std::vector<uint8_t> bytes;
    uint64_t epoch = 0;
    uint64_t generation = 0;
    int fd = -1;
    int wakeFd = -1;
    std::chrono::steady_clock::time_point deadline;
    {
        platform::ConditionGuard guard(m_lock);
        epoch = m_abortEpoch;
        // Wait for our turn.
        ++m_waiting;
        while (m_busy && m_state == State::Open && !cutShort(epoch, group)) {
            guard.wait(m_changed);
        }
        --m_waiting;
        if (cutShort(epoch, group)) {
            *responseLength = 0;
            return aborted;
        }
        if (m_state != State::Open) {
            *responseLength = 0;
            return notConnected;
        }
        m_busy = true;
        // Counts this exchange again, now as the running one: with one running and two queued,
        // waitingExchanges gives 3.
        ++m_waiting;
        pending.kind = static_cast<uint8_t>(kind);
        // Wraps from 65535 to 0. As one exchange is pending at a time, a repeated number could
        // match only an answer that is 65536 requests late.
        pending.sequence = m_nextSequence++;
        // Registered before the write, so that even a very quick response finds it. It points into
        // this call's stack and must be cleared under the lock before the return.
        m_pending = &pending;
        generation = m_generation;
        fd = m_fd.get();
        wakeFd = m_wakeFd.get();
        ++m_writers;
        deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        encodeFrame(pending.kind, pending.sequence, std::span<const uint8_t>(request, requestLength), bytes);
        trace("sent", Frame{pending.kind, pending.sequence, std::vector<uint8_t>(request, request + requestLength)});
    }
    // The descriptor stays open while m_writers counts this exchange.
    const WriteResult wrote = writeAll(fd, wakeFd, bytes, deadline);
    const bool written = wrote == WriteResult::Done;

    platform::ConditionGuard guard(m_lock);
    --m_writers;
    if (written) {
        ++m_counts.framesSent;
        m_counts.bytesSent += bytes.size();
    }
    m_changed.notifyAll();

    HRESULT hr = S_OK;
    if (written) {
        while (!pending.answered && m_state == State::Open && generation == m_generation && !cutShort(epoch, group) &&
               guard.waitUntil(m_changed, deadline) == std::cv_status::no_timeout) {
        }
    }
    // Tested before the reasons for failure, so a response that has arrived is handed over even if
    // an abort or the deadline came just then.
    if (pending.answered) {
        const ULONG length = static_cast<ULONG>(pending.payload.size());
        *responseLength = length;
        if (length > room) {
            hr = HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
        } else if (length != 0) {
            std::memcpy(response, pending.payload.data(), length);
        }
    } else {
        *responseLength = 0;
        // Tested before the state, because abort() also closes the channel; the other way round
        // its exchanges would report a lost device.
        if (cutShort(epoch, group)) {
            hr = aborted;
        } else if (m_state != State::Open || generation != m_generation || wrote == WriteResult::Failed) {
            hr = notConnected;
        } else {
            hr = HRESULT_FROM_WIN32(ERROR_TIMEOUT); // also a write the line did not take in time
        }
    }
    m_pending = nullptr;
    m_busy = false;
    --m_waiting;
    m_changed.notifyAll();
    return hr;
}

// Group 0 is cut only by an abort. An exchange of group 2 is also cut once m_liveGroup is 0 or 3.
bool PacketChannel::cutShort(uint64_t epoch, uint64_t group) const
{
    return epoch != m_abortEpoch || (group != 0 && group != m_liveGroup);
}

} // namespace Zelk::Outside
