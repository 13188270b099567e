// A thread of a device watch: it waits until a file descriptor (an inotify instance, a udev
// monitor) is readable and hands it to the watch, until the watch is stopped. Private to the
// watches of platform/devices.
#pragma once

#include "win32/Unique.h"

#include <functional>
#include <thread>

namespace platform::devices {

class WatchThread {
public:
    // Throws std::system_error when no eventfd is left for the stop.
    WatchThread();
    // Stops the thread.
    ~WatchThread();
    WatchThread(const WatchThread&) = delete;
    WatchThread& operator=(const WatchThread&) = delete;

    // Runs `readable` on the thread each time `fd` is readable, until it answers false, the
    // descriptor fails, or stop is called. Once per object.
    void start(int fd, std::function<bool()> readable);
    // Ends the thread and waits for it (a call in progress ends first). Never from the thread.
    void stop();

private:
    platform::UniqueFd m_stop; // an eventfd, written to end the wait
    std::thread m_thread;
};

} // namespace platform::devices
