// The device sources' subscription (devices/DeviceEvents.h).
#include "devices/DeviceEvents.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace DeviceEventsTest_test {

using namespace platform::devices;

// Records what it is told. Announcements may come from several threads at once, so the count is
// atomic and the vector is changed under the lock.
struct Counter final : DeviceListener {
    std::mutex lock;
    std::vector<std::u16string> ports; // under lock
    std::atomic<int> calls{0};
    void deviceChanged(const DeviceEvent& event) override
    {
        ++calls;
        std::lock_guard guard(lock);
        ports.push_back(event.portName);
    }
};

TEST(DeviceEvents, ListenersGetEveryEventUntilTheyUnsubscribe)
{
    Counter first;
    Counter second;
    subscribe(&first);
    subscribe(&first); // once only
    subscribe(&second);
    ManualDeviceSource source;
    source.fire(DeviceEvent{DeviceKind::serialPort, DeviceChange::arrival, {}, u"node", u"COM3"});
    // One entry, although first was subscribed twice: a second call for it would have added
    // another COM3.
    EXPECT_EQ(first.ports, std::vector<std::u16string>{u"COM3"});
    EXPECT_EQ(second.ports, std::vector<std::u16string>{u"COM3"});
    unsubscribe(&first);
    source.fire(DeviceEvent{DeviceKind::disk, DeviceChange::removal, {}, u"disk", u"E:"});
    // Still 1, as the disk event was fired after first had unsubscribed, while second received
    // both.
    EXPECT_EQ(first.calls.load(), 1);
    EXPECT_EQ(second.ports, (std::vector<std::u16string>{u"COM3", u"E:"}));
    // The listeners live on this test's stack and were subscribed by address, so they are taken
    // out before they go.
    unsubscribe(&second);
}

TEST(DeviceEvents, SourcesMayAnnounceFromAnyThread)
{
    Counter counter;
    subscribe(&counter);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        // Each thread fires through a source of its own, yet the one counter hears them all: 4
        // threads of 50 events make the 200 expected below.
        threads.emplace_back([] {
            ManualDeviceSource source;
            for (int j = 0; j < 50; ++j) {
                source.fire(DeviceEvent{});
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    unsubscribe(&counter); // waits for announcements in progress
    EXPECT_EQ(counter.calls.load(), 200);
}

} // namespace DeviceEventsTest_test
