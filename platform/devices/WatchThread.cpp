/*
 * Runs a callback on a thread of its own whenever a descriptor has something to read. The thread
 * polls that descriptor together with an eventfd; stop writes to the eventfd to wake the poll,
 * then joins. The destructor stops too, so the eventfd outlives the thread that polls it.
 */
#include "devices/WatchThread.h"

#include "win32/Check.h"

#include <cerrno>
#include <cstdint>
#include <exception>
#include <poll.h>
#include <sys/eventfd.h>
#include <system_error>
#include <unistd.h>

namespace platform::devices {

WatchThread::WatchThread() : m_stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (!m_stop) {
        throw std::system_error(errno, std::generic_category(), "eventfd");
    }
}

WatchThread::~WatchThread()
{
    stop();
}

void WatchThread::start(int fd, std::function<bool()> readable)
{
    ZELK_ASSERT(!m_thread.joinable(), "a watch thread starts once");
    m_thread = std::thread([fd, stop = m_stop.get(), readable = std::move(readable)] {
        pollfd waits[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
        for (;;) {
            waits[0].revents = waits[1].revents = 0;
            if (::poll(waits, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            // Looked at first, so a stop wins over data that is ready at the same time.
            if (waits[1].revents != 0) {
                return;
            }
            if ((waits[0].revents & (POLLERR | POLLNVAL)) != 0) {
                return;
            }
            try {
                if (!readable()) {
                    return;
                }
            } catch (const std::exception&) {
                // What could not be read is passed over; the watch goes on.
            }
        }
    });
}

void WatchThread::stop()
{
    if (!m_thread.joinable()) {
        return;
    }
    ZELK_ASSERT(m_thread.get_id() != std::this_thread::get_id(), "a watch is never stopped from its own thread");
    const uint64_t one = 1;
    // The thread never reads the counter, so the eventfd stays readable: a stop written while the
    // callback runs is seen by the next poll.
    while (::write(m_stop.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
    m_thread.join();
}

} // namespace platform::devices
