/*
 * Reads a socket's byte stream into a mapped buffer and cuts it into length-prefixed frames. The
 * loop in next judges the bytes between m_start and m_end, makes room while the frame is partial
 * and receives more at m_end. Its failures go through end, which empties the buffer. A deadline
 * runs alongside, set when a frame begins and moved or cleared when one is taken, while growth
 * past bufferSize is charged to a counter that the process's inputs share.
 */
#include "com/rpc/FrameInput.h"

#include "com/rpc/ConnectionParts.h"

#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

namespace Com::Rpc {

namespace {

std::atomic<size_t> g_pendingBytes{0};

// Takes `bytes` of the process's cap: false when they would pass it.
bool reservePending(size_t bytes)
{
    return takeWithin<size_t>(g_pendingBytes, bytes, maxPendingFrameBytes);
}

void releasePending(size_t bytes)
{
    if (bytes != 0) {
        // Relaxed order is enough: the counter is only a sum and publishes no other memory.
        g_pendingBytes.fetch_sub(bytes, std::memory_order_relaxed);
    }
}

size_t wholePages(size_t bytes)
{
    static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    // Rounds up: with 4096-byte pages, 65537 bytes become 17 pages, 69632 bytes.
    return (bytes + page - 1) / page * page;
}

} // namespace

size_t pendingFrameBytes()
{
    return g_pendingBytes.load(std::memory_order_relaxed);
}

FrameInput::FrameInput(int descriptor, InputLimits limits) : m_descriptor(descriptor), m_limits(limits)
{
    m_mapped = wholePages(bufferSize);
    void* data = ::mmap(nullptr, m_mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED) {
        throw std::bad_alloc();
    }
    m_data = static_cast<uint8_t*>(data);
    m_size = bufferSize;
    if (m_limits.awaitsFirstFrame && m_limits.stall.count() > 0) {
        setDeadline(Clock::now() + m_limits.stall);
    }
}

FrameInput::~FrameInput()
{
    // m_size never falls below bufferSize, so this gives back exactly what the growths reserved.
    releasePending(m_size - bufferSize);
    ::munmap(m_data, m_mapped);
}

std::optional<FrameInput::Clock::time_point> FrameInput::deadline() const
{
    const int64_t ticks = m_deadline.load(std::memory_order_acquire);
    if (ticks == 0) {
        return std::nullopt;
    }
    return Clock::time_point(Clock::duration(ticks));
}

void FrameInput::setDeadline(std::optional<Clock::time_point> deadline)
{
    // 0 stands for no deadline, so a real one is stored as at least 1.
    m_deadline.store(deadline ? std::max<int64_t>(deadline->time_since_epoch().count(), 1) : 0,
                     std::memory_order_release);
}

Got FrameInput::next(const uint8_t*& frame, size_t& size, bool wait)
{
    for (;;) {
        switch (buffered()) {
        case Buffered::Frame: {
            uint32_t length;
            std::memcpy(&length, m_data + m_start, sizeof length);
            frame = m_data + m_start + Frame::prefixSize;
            size = length;
            // Only the offset moves; the bytes stay in place for the caller until the next call
            // compacts, refills or shrinks the buffer.
            m_start += Frame::prefixSize + length;
            frameTaken();
            return Got::Frame;
        }
        case Buffered::Bad: return end();
        case Buffered::Part: break;
        }
        if (!makeRoom()) {
            return end(); // past the cap of the process
        }
        if (wait && !readableInTime()) {
            return end(); // stalled
        }
        const ssize_t got = ::recv(m_descriptor, m_data + m_end, m_size - m_end, wait ? 0 : MSG_DONTWAIT);
        if (got > 0) {
            // Tested before m_end advances: an empty buffer means these bytes begin a frame. Bytes
            // left behind a taken frame get their deadline in frameTaken instead.
            if (m_start == m_end) {
                frameBegun();
            }
            m_end += static_cast<size_t>(got);
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return stalled() ? end() : Got::Nothing;
        } else {
            return end();
        }
    }
}

FrameInput::Buffered FrameInput::buffered() const
{
    const size_t have = m_end - m_start;
    if (have < Frame::prefixSize) {
        return Buffered::Part;
    }
    uint32_t length;
    std::memcpy(&length, m_data + m_start, sizeof length);
    // The upper bound leaves room for the prefix, so prefix plus length stays within maxFrameSize
    // in the sums made later.
    if (length < Frame::commonSize || length > maxFrameSize - Frame::prefixSize) {
        return Buffered::Bad;
    }
    return have >= Frame::prefixSize + length ? Buffered::Frame : Buffered::Part;
}

bool FrameInput::makeRoom()
{
    if (m_start == m_end) {
        m_start = m_end = 0;
        // A buffer of up to four times bufferSize is kept, and stays charged to the cap, so medium
        // frames do not remap it each time.
        if (m_size > 4 * bufferSize) { // after a large frame
            resize(bufferSize);
        }
    }
    size_t needed = Frame::prefixSize;
    if (m_end - m_start >= Frame::prefixSize) {
        uint32_t length;
        std::memcpy(&length, m_data + m_start, sizeof length);
        needed += length; // within maxFrameSize: buffered() said Part
    }
    if (m_size - m_start >= needed && m_end < m_size) {
        return true;
    }
    // The frame would run past the buffer's end, so its bytes move to the front; this alone may
    // free enough space to read on.
    if (m_start != 0) {
        std::memmove(m_data, m_data + m_start, m_end - m_start);
        m_end -= m_start;
        m_start = 0;
    }
    // Growing only when full also keeps recv from being asked for zero bytes, whose result of 0
    // would look like the end of the stream. For a frame of 200004 bytes with its prefix, the size
    // goes from 65536 to 131072, then to 200004.
    if (m_end == m_size) {
        return resize(std::min(std::max(needed, bufferSize), 2 * m_size));
    }
    return true;
}

bool FrameInput::resize(size_t size)
{
    if (size > m_size && !reservePending(size - m_size)) {
        return false;
    }
    const size_t mapped = wholePages(size);
    if (mapped < m_mapped) {
        ::munmap(m_data + mapped, m_mapped - mapped); // the tail goes back
        m_mapped = mapped;
    } else if (mapped > m_mapped) {
        void* data = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (data == MAP_FAILED) {
            // More pages are needed only when size exceeds m_size, so this undoes the reservation
            // made above.
            releasePending(size - m_size);
            return false;
        }
        std::memcpy(data, m_data, m_end); // what the buffer holds begins at its start (makeRoom)
        ::munmap(m_data, m_mapped);
        m_data = static_cast<uint8_t*>(data);
        m_mapped = mapped;
    }
    if (size < m_size) {
        releasePending(m_size - size);
    }
    m_size = size;
    return true;
}

Got FrameInput::end()
{
    m_start = m_end = 0;
    // Shrinking reserves and maps nothing, so the result needs no check.
    resize(bufferSize);
    setDeadline(std::nullopt);
    return Got::End;
}

void FrameInput::frameTaken()
{
    m_firstFrameSeen = true;
    // What follows in the buffer begins the next frame, from now on.
    if (m_start == m_end || m_limits.stall.count() <= 0) {
        setDeadline(std::nullopt);
    } else {
        setDeadline(Clock::now() + m_limits.stall);
    }
}

void FrameInput::frameBegun()
{
    // The first frame keeps the deadline of the connection's start.
    if (m_limits.stall.count() > 0 && (m_firstFrameSeen || !m_limits.awaitsFirstFrame)) {
        setDeadline(Clock::now() + m_limits.stall);
    }
}

bool FrameInput::stalled() const
{
    const std::optional<Clock::time_point> until = deadline();
    return until && Clock::now() >= *until;
}

bool FrameInput::readableInTime() const
{
    for (;;) {
        const std::optional<Clock::time_point> until = deadline();
        if (!until) {
            return true; // the read waits as long as it takes
        }
        // Rounded up, so a remainder of 0.4 ms polls for 1 ms rather than counting as passed.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now()).count();
        if (left <= 0) {
            return false;
        }
        pollfd socket{m_descriptor, POLLIN, 0};
        const int ready = ::poll(&socket, 1, static_cast<int>(std::min<int64_t>(left, INT_MAX)));
        // A timeout or an interrupted poll goes round again, and the deadline is measured afresh.
        if (ready != 0 && !(ready < 0 && errno == EINTR)) {
            return true; // readable, or the read finds out what is wrong
        }
    }
}

} // namespace Com::Rpc
