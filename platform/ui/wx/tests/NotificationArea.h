// A notification area of the tests' own on the X server (a virtual one has none): it owns the
// tray's selection, takes each icon that asks to dock into a small window of its own along the
// screen's top edge (the embedding handshake), and notes the icons it holds. It runs on its own
// connection to the X server, on a thread of its own, so the tests' UI thread stays free.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace DesktopTest {

class NotificationArea {
public:
    NotificationArea() = default;
    ~NotificationArea();
    NotificationArea(const NotificationArea&) = delete;
    NotificationArea& operator=(const NotificationArea&) = delete;

    // Opens the display and takes the selection; false (with the reason) when it cannot.
    // `changed` runs on the area's thread after each change of its icons.
    bool start(std::function<void()> changed, std::string& why);
    // The X windows of the icons docked now, in their order of arrival.
    std::vector<unsigned long> icons() const;
    // How many icons asked to dock so far.
    int dockRequests() const { return requests; }

private:
    struct Held {
        unsigned long icon;
        unsigned long container; // our window around it
    };
    void run();
    void dock(unsigned long icon);
    bool holds(unsigned long icon) const; // with lock held
    bool holdsIn(unsigned long icon, unsigned long parent);
    void forget(unsigned long icon);

    void* display = nullptr; // the connection (xcb_connection_t*)
    unsigned long root = 0;
    int screenWidth = 0;
    unsigned long manager = 0;
    unsigned long selection = 0;
    unsigned long opcode = 0;
    unsigned long xembed = 0;
    int stopPipe[2] = {-1, -1};
    std::thread worker;
    mutable std::mutex lock;
    std::vector<unsigned long> docked; // the icons, guarded by lock
    std::vector<Held> held;            // every icon taken, guarded by lock
    std::function<void()> onChange;
    std::atomic<int> requests{0};
};

} // namespace DesktopTest
