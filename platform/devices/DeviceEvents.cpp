#include "devices/DeviceEvents.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace platform::devices {
namespace {

struct Listeners {
    std::mutex lock;
    std::condition_variable idle;
    std::vector<DeviceListener*> list;
    int calling = 0; // announcements in progress
};

Listeners& listeners()
{
    static auto* instance = new Listeners; // used until the end of the process
    return *instance;
}

} // namespace

void subscribe(DeviceListener* listener)
{
    Listeners& l = listeners();
    std::lock_guard guard(l.lock);
    if (listener && std::find(l.list.begin(), l.list.end(), listener) == l.list.end()) {
        l.list.push_back(listener);
    }
}

void unsubscribe(DeviceListener* listener)
{
    Listeners& l = listeners();
    std::unique_lock guard(l.lock);
    std::erase(l.list, listener);
    l.idle.wait(guard, [&] { return l.calling == 0; });
}

void DeviceSource::announce(const DeviceEvent& event) const
{
    Listeners& l = listeners();
    std::vector<DeviceListener*> targets;
    {
        std::lock_guard guard(l.lock);
        targets = l.list;
        ++l.calling;
    }
    for (DeviceListener* listener : targets) {
        listener->deviceChanged(event);
    }
    std::lock_guard guard(l.lock);
    if (--l.calling == 0) {
        l.idle.notify_all();
    }
}

} // namespace platform::devices
