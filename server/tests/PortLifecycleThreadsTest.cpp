// The port lifecycle (TovikPortConfig.h) used from several threads at once, over ports of the
// outside components on simulated phones: Adds of one name in several letter cases, starts of one
// port, two runs of the waiting ports holding the same id, and device events racing Enable and
// Disable. Each ends with one port, one pair of components and one start announced.
#include "PortLifecycleFixture.h"
#include "TraceMessages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace PortLifecycleThreadsTest_test {

using namespace ServerTest;

// The component registrations traced meanwhile.
size_t registrations(TraceMessages& trace)
{
    const std::vector<std::string> lines = trace.lines();
    return static_cast<size_t>(std::count_if(
        lines.begin(), lines.end(), [](const std::string& line) { return line.rfind("    InstId = ", 0) == 0; }));
}

class PortLifecycleThreads : public PortLifecycleFixture {
protected:
    size_t startsAnnounced(SHORT id)
    {
        const std::vector<RequestedEvent> events = portEvents();
        return static_cast<size_t>(
            std::count(events.begin(), events.end(), RequestedEvent{serverEventUpdatePortStatus, id, 0}));
    }
};

TEST_F(PortLifecycleThreads, EightAddsOfOneNameInSeveralLetterCasesMakeOnePort)
{
    plug("COM7");
    const char16_t* spellings[] = {u"COM7", u"com7", u"Com7", u"cOM7"};
    std::atomic<int> added{0};
    std::atomic<int> refused{0};
    onThreads(8, [&](int t) {
        SHORT id = 0;
        const HRESULT hr = config->Add(CComBSTR(spellings[t % 4]), CComBSTR(u"label"), 115200, &id);
        ++(hr == S_OK ? added : refused);
    });
    EXPECT_EQ(added.load(), 1);
    EXPECT_EQ(refused.load(), 7);
    EXPECT_EQ(count(), 1);
    EXPECT_EQ(components(), 2);
    SHORT id = 0;
    ASSERT_EQ(config->GetPortIdByPortName(CComBSTR(u"COM7"), &id), S_OK);
    EXPECT_EQ(statusOf(id), portConfigRunning);
}

TEST_F(PortLifecycleThreads, StartsOfOnePortCreateOnePairOfComponents)
{
    const SHORT id = configure(u"COM7");
    plug("COM7");
    TraceMessages trace;
    std::atomic<int> started{0};
    onThreads(8, [&](int) {
        const HRESULT hr = config->StartPort(id);
        EXPECT_TRUE(hr == S_OK || hr == E_FAIL) << hr; // E_FAIL: another start was under way
        started += hr == S_OK ? 1 : 0;
    });
    EXPECT_GE(started.load(), 1);
    EXPECT_EQ(statusOf(id), portConfigRunning);
    EXPECT_EQ(components(), 2);
    EXPECT_EQ(registrations(trace), 2u);
    EXPECT_EQ(startsAnnounced(id), 1u);
}

// The same id twice in the waiting queue, its device listed, and two runs of the waiting ports
// (the monitor's and a device handler's), each holding one of the two: both pause, then start.
TEST_F(PortLifecycleThreads, TwoRunsOfTheWaitingPortsHoldingOneIdStartItOnce)
{
    const SHORT id = configure(u"COM7");
    ASSERT_EQ(config->Enable(id), S_OK); // the device absent: queued
    config->waitingPorts().push(id);
    ASSERT_EQ(config->waitingPorts().count(), 2u);
    plug("COM7");
    deviceArrived("COM7"); // no wake handled yet: the map is reloaded, nothing processed
    forgetEvents();

    std::mutex lock;
    std::condition_variable bothPaused;
    int pausing = 0;
    config->setBeforePauseHookForTest([&](SHORT) {
        std::unique_lock guard(lock);
        ++pausing;
        bothPaused.notify_all();
        EXPECT_TRUE(bothPaused.wait_for(guard, std::chrono::seconds(20), [&] { return pausing == 2; }));
    });
    TraceMessages trace;
    onThreads(2, [&](int) { EXPECT_FALSE(config->ProcessWaitingPorts()) << "nothing left waiting"; });
    EXPECT_EQ(pausing, 2);
    EXPECT_EQ(statusOf(id), portConfigRunning);
    EXPECT_EQ(components(), 2);
    EXPECT_EQ(registrations(trace), 2u);
    EXPECT_EQ(startsAnnounced(id), 1u);
    EXPECT_EQ(config->waitingPorts().count(), 0u);
}

// Device events on their own threads while a client disables and enables a port: every
// operation answers, and the port ends as the last one left it.
TEST_F(PortLifecycleThreads, DeviceEventsRacingEnableAndDisable)
{
    const SHORT id = configure(u"COM7");
    plug("COM7");
    ASSERT_EQ(config->Start(), S_OK);
    ASSERT_EQ(statusOf(id), portConfigRunning);
    std::atomic<bool> done{false};
    std::thread events([&] {
        for (int n = 0; !done.load(); ++n) {
            if (n % 2 == 0) {
                deviceArrived("COM7");
            } else {
                MessageHandler::postDeviceRemoval();
            }
        }
    });
    for (int n = 0; n < 10; ++n) {
        EXPECT_EQ(config->Disable(id), S_OK);
        EXPECT_EQ(statusOf(id), portConfigStopped);
        EXPECT_EQ(config->Enable(id), S_OK);
        EXPECT_EQ(statusOf(id), portConfigRunning);
    }
    done.store(true);
    events.join();
    EXPECT_EQ(components(), 2);
    EXPECT_EQ(config->Stop(), S_OK);
    EXPECT_EQ(components(), 0);
}

} // namespace PortLifecycleThreadsTest_test
