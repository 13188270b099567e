/*
 * Passes device events to subscribed listeners, on the thread that announces them. announce copies
 * the list under the lock and calls the listeners outside it, so a listener may subscribe others
 * meanwhile. The count of running announcements lets unsubscribe wait until no copied list is
 * still in use.
 */
#include "devices/DeviceEvents.h"
#include "win32/sync/Lock.h"

#include <algorithm>
#include <vector>

namespace platform::devices {
namespace {

struct Listeners {
    platform::Lock lock{"the device listeners' lock"};
    platform::Condition idle;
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
    platform::LockGuard guard(l.lock);
    if (listener && std::find(l.list.begin(), l.list.end(), listener) == l.list.end()) {
        l.list.push_back(listener);
    }
}

// After this returns the listener may be destroyed. It must not be called from deviceChanged,
// where it would wait for its own announcement.
void unsubscribe(DeviceListener* listener)
{
    Listeners& l = listeners();
    platform::ConditionGuard guard(l.lock);
    // Removed before the wait, so announcements that start meanwhile no longer pick it up.
    std::erase(l.list, listener);
    while (l.calling != 0) {
        guard.wait(l.idle);
    }
}

void DeviceSource::announce(const DeviceEvent& event) const
{
    Listeners& l = listeners();
    std::vector<DeviceListener*> targets;
    {
        platform::LockGuard guard(l.lock);
        targets = l.list;
        ++l.calling;
    }
    for (DeviceListener* listener : targets) {
        listener->deviceChanged(event);
    }
    platform::LockGuard guard(l.lock);
    if (--l.calling == 0) {
        l.idle.notifyAll();
    }
}

} // namespace platform::devices
