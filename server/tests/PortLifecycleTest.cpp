// The port lifecycle (TovikPortConfig.h) over ports made of the outside components on simulated
// phones: the transitions of a port as one table (state before, trigger, condition -> answer,
// state after, events in order, components left), the waiting ports and the port monitor, the
// faults a start or the monitor could leave behind, and a running port's per-port settings,
// cookie events and presence.
#include "ComponentHelpers.h"
#include "PortLifecycleFixture.h"
#include "TraceMessages.h"

#include "com/Activation.h"
#include "contract/PhoneInterfaces.h"
#include "win32/process/Thread.h"
#include "win32/sync/Event.h"

#include <gtest/gtest.h>

#include <termios.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

namespace PortLifecycleTest_test {

using namespace ServerTest;
using namespace std::chrono_literals;
using ZelkTest::query;

// Upper limit in milliseconds for waits on the port monitor's thread and on the handshakes with
// it. Such a wait returns as soon as the thing waited for happens, so a passing test does not
// spend the 20 seconds; only a failing one does.
constexpr DWORD generousMs = 20000;

// What a port is before the trigger.
enum class Before {
    none,
    stopped,
    running,
    disabled,
    waiting,        // enabled while its device was absent
    pendingDisable, // running, caught between the pending disable and its stop
    tcpRunning,
    // Reached by Disable, which leaves both components of a TCP port registered. That is why
    // Enable can set it running again, while tcpStopped has nothing left to enable and answers
    // E_FAIL.
    tcpDisabled,
    tcpStopped, // running, then StopPort: its components are gone
};

// start: the port configuration's Start (automatic port addition off); startAutoAdding: the same
// with automatic port addition on.
enum class Trigger { add, startPort, stopPort, enable, disable, remove, disableThenEnable, start, startAutoAdding };

// One row of the table: the situation to build, the call to make and everything that must hold
// after it. device and keyOpen describe the moment of the trigger, not of the setup: a waiting
// port is first made without its device, and the device is linked afterwards if the row asks for
// it.
struct Transition {
    const char* name;
    Before before;
    Trigger trigger;
    bool device;  // COM7's simulated phone is linked
    bool keyOpen; // the SERIALCOMM key could be opened
    HRESULT hr;
    std::optional<enPortConfigStatus> after; // none: the entry is gone
    std::vector<enServerEvent> events;       // the port's, in order
    SHORT components;                        // registered afterwards
    size_t queued;                           // ids in the waiting-port queue afterwards
};

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter, so a
// failing row is reported by its name instead of a dump of the struct's bytes.
void PrintTo(const Transition& t, std::ostream* out)
{
    *out << t.name;
}

constexpr enServerEvent status = serverEventUpdatePortStatus;
constexpr enServerEvent list = serverEventUpdateListPortConfigs;

// Read a row as cause and effect. A stopped COM7 without a device, enabled while the key is open,
// is known to be absent: S_OK, waiting, one id queued. A disabled COM7 without a device, enabled
// while the key is unreadable, cannot be known to be absent, so it is started: E_FAIL, stopped,
// nothing queued. device concerns COM7 only, so the TCP rows leave it false even where two
// components run.
const Transition transitions[] = {
    {"AddThatSucceeds", Before::none, Trigger::add, true, true, S_OK, portConfigRunning, {status, status, list}, 2, 0},
    {"AddWhosePortOpenFails", Before::none, Trigger::add, false, true, E_FAIL, std::nullopt, {status}, 0, 0},
    {"StartPortOfAStoppedPort",
     Before::stopped,
     Trigger::startPort,
     true,
     true,
     S_OK,
     portConfigRunning,
     {status},
     2,
     0},
    {"StartPortWhosePortOpenFails",
     Before::stopped,
     Trigger::startPort,
     false,
     true,
     E_FAIL,
     portConfigStopped,
     {},
     0,
     0},
    {"StartPortOfARunningPortCreatesNothing",
     Before::running,
     Trigger::startPort,
     true,
     true,
     S_OK,
     portConfigRunning,
     {},
     2,
     0},
    {"StartPortOfAPendingDisablePortWithItsComponents",
     Before::pendingDisable,
     Trigger::startPort,
     true,
     true,
     S_OK,
     portConfigRunning,
     {},
     2,
     0},
    {"StartPortOfADisabledPort",
     Before::disabled,
     Trigger::startPort,
     true,
     true,
     E_FAIL,
     portConfigDisabled,
     {},
     0,
     0},
    {"StopPortOfARunningPort", Before::running, Trigger::stopPort, true, true, S_OK, portConfigStopped, {status}, 0, 0},
    {"StopPortOfAStoppedPort", Before::stopped, Trigger::stopPort, true, true, S_OK, portConfigStopped, {}, 0, 0},
    {"StopPortOfAWaitingPort", Before::waiting, Trigger::stopPort, false, true, S_OK, portConfigWaitForPort, {}, 0, 1},
    {"StopPortOfARunningTcpPort",
     Before::tcpRunning,
     Trigger::stopPort,
     false,
     true,
     S_OK,
     portConfigStopped,
     {status},
     0,
     0},
    {"EnableOfARunningPort", Before::running, Trigger::enable, true, true, S_OK, portConfigRunning, {}, 2, 0},
    {"EnableOfASerialPortWhoseDeviceIsAbsent",
     Before::stopped,
     Trigger::enable,
     false,
     true,
     S_OK,
     portConfigWaitForPort,
     {list},
     0,
     1},
    {"EnableOfADisabledPortWhoseDeviceIsPresent",
     Before::disabled,
     Trigger::enable,
     true,
     true,
     S_OK,
     portConfigRunning,
     {status, list},
     2,
     0},
    {"EnableOfAWaitingPortWhoseDeviceIsPresent",
     Before::waiting,
     Trigger::enable,
     true,
     true,
     S_OK,
     portConfigRunning,
     {status, list},
     2,
     1},
    {"EnableOfADisabledPortWhoseStartFails",
     Before::disabled,
     Trigger::enable,
     false,
     false,
     E_FAIL,
     portConfigStopped,
     {list},
     0,
     0},
    {"EnableOfADisabledTcpPort",
     Before::tcpDisabled,
     Trigger::enable,
     false,
     true,
     S_OK,
     portConfigRunning,
     {list},
     2,
     0},
    {"EnableOfADisabledTcpPortWhileTheKeyIsNotOpen",
     Before::tcpDisabled,
     Trigger::enable,
     false,
     false,
     S_OK,
     portConfigRunning,
     {list},
     2,
     0},
    {"EnableOfATcpPortWhoseComponentsAreGone",
     Before::tcpStopped,
     Trigger::enable,
     false,
     true,
     E_FAIL,
     portConfigStopped,
     {},
     0,
     0},
    {"EnableOfATcpPortWhoseComponentsAreGoneWhileTheKeyIsNotOpen",
     Before::tcpStopped,
     Trigger::enable,
     false,
     false,
     E_FAIL,
     portConfigStopped,
     {},
     0,
     0},
    {"DisableOfARunningSerialPort",
     Before::running,
     Trigger::disable,
     true,
     true,
     S_OK,
     portConfigStopped,
     {status, list},
     0,
     0},
    {"DisableOfAStoppedSerialPort",
     Before::stopped,
     Trigger::disable,
     true,
     true,
     S_OK,
     portConfigStopped,
     {status, list},
     0,
     0},
    {"DisableOfAWaitingSerialPort",
     Before::waiting,
     Trigger::disable,
     false,
     true,
     S_OK,
     portConfigDisabled,
     {list},
     0,
     0},
    {"DisableOfADisabledPort", Before::disabled, Trigger::disable, true, true, S_OK, portConfigDisabled, {}, 0, 0},
    {"DisableOfARunningTcpPortKeepsItsComponents",
     Before::tcpRunning,
     Trigger::disable,
     false,
     true,
     S_OK,
     portConfigDisabled,
     {list},
     2,
     0},
    {"DisableThenEnableOfATcpPort",
     Before::tcpRunning,
     Trigger::disableThenEnable,
     false,
     true,
     S_OK,
     portConfigRunning,
     {list, list},
     2,
     0},
    {"RemoveOfARunningPort",
     Before::running,
     Trigger::remove,
     true,
     true,
     S_OK,
     std::nullopt,
     {list, status, list},
     0,
     0},
    {"RemoveOfAWaitingPort", Before::waiting, Trigger::remove, false, true, S_OK, std::nullopt, {list}, 0, 0},
    {"RemoveOfAStoppedPort", Before::stopped, Trigger::remove, false, true, S_OK, std::nullopt, {list}, 0, 0},
    {"RemoveOfARunningTcpPort",
     Before::tcpRunning,
     Trigger::remove,
     false,
     true,
     S_OK,
     std::nullopt,
     {list, status, list},
     0,
     0},
    {"StartLeavesARunningTcpPortToTheListener",
     Before::tcpRunning,
     Trigger::start,
     false,
     true,
     S_OK,
     portConfigRunning,
     {},
     2,
     0},
    {"StartWithAutomaticAdditionLeavesARunningTcpPortToTheListener",
     Before::tcpRunning,
     Trigger::startAutoAdding,
     false,
     true,
     S_OK,
     portConfigRunning,
     {},
     2,
     0},
    {"StartLeavesAStoppedTcpPortStoppedAndUnqueued",
     Before::tcpStopped,
     Trigger::start,
     false,
     true,
     S_OK,
     portConfigStopped,
     {},
     0,
     0},
};

// GoogleTest builds a new fixture for each row, so a row begins with an empty port configuration,
// fresh settings and the port ids counting from the same start, whatever the row before it did.
class PortTransitions : public PortLifecycleFixture, public ::testing::WithParamInterface<Transition> {};

// Runs one row in four steps: build the state before, forget what building it caused, pull the
// trigger once, then compare answer, state, events, components and queue with the row. The order
// of the setup steps matters, because several of them decide how the next one behaves.
TEST_P(PortTransitions, AsTheTableSays)
{
    const Transition& t = GetParam();
    // Must come first: it stops the port configuration and replaces it with a new one, so a port
    // configured earlier would be lost with the old object.
    if (!t.keyOpen) {
        useUnreadableKey();
    }
    SHORT id = 0;
    // Must come before the device is linked. Enable queues a port only while its device is not
    // listed; with COM7 already plugged in it would start the port at once and the waiting state
    // would never be reached.
    if (t.before == Before::waiting) {
        id = configure(u"COM7");
        ASSERT_EQ(config->Enable(id), S_OK); // the device is not listed yet
        ASSERT_EQ(statusOf(id), portConfigWaitForPort);
    }
    if (t.device) {
        plug("COM7");
    }
    deviceArrived("COM7"); // the serial-port map as the device handlers keep it
    switch (t.before) {
    case Before::none:
    case Before::waiting: break;
    case Before::stopped: id = configure(u"COM7"); break;
    case Before::disabled: id = configure(u"COM7", true); break;
    case Before::running:
    case Before::pendingDisable:
        id = configure(u"COM7");
        ASSERT_EQ(config->StartPort(id), S_OK);
        // The state is written straight into the item, while the two components made by StartPort
        // stay registered. The row then expects StartPort to put the port back to running with
        // those same components and without an event.
        if (t.before == Before::pendingDisable) {
            config->FindPortItem(id)->state.store(portConfigPendingDisable);
        }
        break;
    case Before::tcpRunning:
    case Before::tcpDisabled:
    case Before::tcpStopped:
        id = runningTcpPort(u"COM30001");
        if (t.before == Before::tcpDisabled) {
            ASSERT_EQ(config->Disable(id), S_OK);
        }
        if (t.before == Before::tcpStopped) {
            ASSERT_EQ(config->StopPort(id), S_OK);
        }
        break;
    }
    // Drops the events and settings writes caused by the setup, such as the status event of a
    // StartPort, so that the comparison below sees only what the trigger did.
    forgetEvents();
    // The item is null for Before::none, where id is still 0. The object id is remembered because
    // a count alone could not tell a port left untouched from one whose components were removed
    // and made again.
    const Rc::Pointer<ItemPortConfig> before = config->FindPortItem(id);
    const SHORT portObjectBefore = before ? before->portObjectId.load() : 0;
    const SHORT componentsBefore = components();

    // No row expects this value, so a trigger that the switch does not handle fails the comparison
    // instead of passing by chance.
    HRESULT hr = E_UNEXPECTED;
    switch (t.trigger) {
    // The label and the rate are given values that the checks below look for. The id is used even
    // when Add fails: the status event must carry it, and the next port's id is compared with it.
    case Trigger::add: hr = config->Add(CComBSTR(u"COM7"), CComBSTR(u"my label"), 115200, &id); break;
    case Trigger::startPort: hr = config->StartPort(id); break;
    case Trigger::stopPort: hr = config->StopPort(id); break;
    case Trigger::enable: hr = config->Enable(id); break;
    case Trigger::disable: hr = config->Disable(id); break;
    case Trigger::remove: hr = config->Remove(id); break;
    // The state between the two calls is checked here, since the row can only describe the end. hr
    // is the answer of Enable alone, and the events of both calls add up to the row's two list
    // events.
    case Trigger::disableThenEnable:
        EXPECT_EQ(config->Disable(id), S_OK);
        EXPECT_EQ(statusOf(id), portConfigDisabled);
        hr = config->Enable(id);
        break;
    case Trigger::start:
    case Trigger::startAutoAdding:
        // This switch is global to the process. The fixture turned it off when it was built and
        // puts the earlier value back in its destructor, so a row may change it freely.
        AutoPortAddition.store(t.trigger == Trigger::startAutoAdding);
        hr = config->Start();
        break;
    }
    EXPECT_EQ(hr, t.hr);

    const Rc::Pointer<ItemPortConfig> item = config->FindPortItem(id);
    // The assertion ends the test when the entry is missing, so the code below may use the item
    // without crashing. In rows without a state, a missing entry is the expected result, both for
    // a removed port and for one whose Add failed.
    if (t.after) {
        ASSERT_TRUE(item);
        EXPECT_EQ(item->state.load(), *t.after) << ItemPortConfig::stateName(item->state.load());
    } else {
        EXPECT_FALSE(item) << "the entry is gone";
    }
    // Port id and data are checked on each event, and only the kinds are collected, because a row
    // cannot know the id in advance. Comparing the whole vector checks order and repetition too:
    // {list, status, list} does not match {status, list, list}.
    std::vector<enServerEvent> events;
    for (const RequestedEvent& e : portEvents()) {
        EXPECT_EQ(e.portId, id);
        EXPECT_EQ(e.data, 0);
        events.push_back(e.event);
    }
    EXPECT_EQ(events, t.events);
    EXPECT_EQ(components(), t.components);
    // A count of 1 does not have to mean that a port waits. Enabling a waiting port whose device
    // has come starts it but leaves its id in the queue, so that row ends running with 1 queued,
    // and the monitor must cope with an id whose port already runs.
    EXPECT_EQ(config->waitingPorts().count(), t.queued);
    // Zero stands for no component. An id left in the item after its component was removed would
    // make later calls look up something that is no longer registered.
    if (item && t.components == 0) {
        EXPECT_EQ(item->portObjectId.load(), 0);
        EXPECT_EQ(item->phoneObjectId.load(), 0);
    }
    // With 2 components before and 2 after, nothing may have been replaced, so the port's object
    // id must be the same. In the rows that meet this condition the entry still exists, which
    // makes the item safe to use here.
    if (componentsBefore > 0 && t.components == componentsBefore) {
        EXPECT_EQ(item->portObjectId.load(), portObjectBefore) << "no component created or removed";
    }

    // A failed Add must leave neither a port nor an extended event. The settings are treated in
    // two ways: the label is written before the outcome matters and stays, while the port name is
    // listed only when the port was added, so a refused port does not come back at the next load.
    if (t.trigger == Trigger::add) {
        const bool added = SUCCEEDED(t.hr);
        EXPECT_EQ(count(), added ? 1 : 0);
        EXPECT_EQ(server->takeExtended(),
                  added ? std::vector<std::string>{"6 " + std::to_string(id) + " COM7"} : std::vector<std::string>{});
        std::lock_guard guard(settings.lock);
        EXPECT_EQ(settings.labels["COM7"], "my label") << "the label is saved either way";
        EXPECT_EQ(std::count(settings.portNames.begin(), settings.portNames.end(), "COM7"), added ? 1 : 0);
    }
    // Reads the rate from the simulated line itself, through the descriptor the simulated port
    // holds, rather than from the port configuration. This shows that the 115200 given to Add got
    // as far as the opened device.
    if (t.trigger == Trigger::add && SUCCEEDED(t.hr)) {
        termios line{};
        ASSERT_EQ(::tcgetattr(ports["COM7"]->slaveHold(), &line), 0);
        EXPECT_EQ(::cfgetospeed(&line), static_cast<speed_t>(B115200)) << "the port's rate";
    }
    // Ids are not handed back. If the refused COM7 had been given id n, COM8 gets n + 1, so an id
    // already announced in an event cannot later mean a different port.
    if (t.trigger == Trigger::add && FAILED(t.hr)) {
        EXPECT_EQ(configure(u"COM8"), id + 1) << "the refused port's id is used up";
    }
}

// The row's name becomes part of the test's name, so it must be unique in the table and consist of
// letters and digits only, or GoogleTest refuses it.
INSTANTIATE_TEST_SUITE_P(Table, PortTransitions, ::testing::ValuesIn(transitions),
                         [](const ::testing::TestParamInfo<Transition>& info) { return std::string(info.param.name); });

// Waiting ports and the port monitor.
class WaitingPorts : public PortLifecycleFixture {
protected:
    // Whether the monitor thread has ended, waiting for it at most `ms`.
    bool monitorEnded(DWORD ms)
    {
        // The handle is null when no monitor was started, and that counts as not ended. A limit of
        // 0 asks about this moment without waiting.
        const HANDLE thread = config->monitorThread();
        return thread != nullptr && WaitForSingleObject(thread, ms) == WAIT_OBJECT_0;
    }
};

TEST_F(WaitingPorts, AnAbsentPortWaitsAndStartsAfterThePauseOnceItsDeviceArrives)
{
    const SHORT id = configure(u"COM7");
    EXPECT_EQ(config->Start(), S_OK);
    EXPECT_EQ(statusOf(id), portConfigWaitForPort);
    EXPECT_TRUE(portEvents().empty()) << "waiting is no event";
    EXPECT_EQ(components(), 0);

    plug("COM7");
    // Taken before the arrival is published, because the monitor may wake and begin its pause
    // before the call returns. Measured from here, the span contains the whole pause, so the check
    // against 1000 ms cannot fail merely through scheduling.
    const auto arrived = std::chrono::steady_clock::now();
    deviceArrived("COM7");
    ASSERT_TRUE(server->waitFor({serverEventUpdatePortStatus, id, 0}));
    EXPECT_GE(std::chrono::steady_clock::now() - arrived, 1000ms) << "after the pause";
    EXPECT_EQ(statusOf(id), portConfigRunning);
    EXPECT_EQ(components(), 2);
    EXPECT_TRUE(phoneReports(id, phoneStatusReady));
}

TEST_F(WaitingPorts, WithAutomaticAdditionAnAbsentPortLeavesTheMapAndTheMonitorEnds)
{
    // Signalled by each wake a monitor takes.
    const HANDLE woken = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(woken, nullptr);
    // The hook runs on the monitor's thread, so it is set before Start creates that thread;
    // otherwise the first wake could go unseen.
    config->setWakeHookForTest([woken] { SetEvent(woken); });
    AutoPortAddition.store(true);
    const SHORT absent = configure(u"COM7");
    const SHORT present = configure(u"COM8");
    plug("COM8");
    EXPECT_EQ(config->Start(), S_OK);
    // With automatic addition on, an absent port is dropped from the map instead of waiting. Its
    // entry in the settings is left alone, as the empty list of writes shows below, so the drop
    // lasts only for this run.
    EXPECT_FALSE(config->FindPortItem(absent));
    EXPECT_EQ(count(), 1);
    EXPECT_EQ(portEvents(), std::vector<RequestedEvent>({{serverEventUpdatePortStatus, present, 0}}))
        << "the absent port went without an event";
    EXPECT_EQ(config->waitingPorts().count(), 0u);
    {
        std::lock_guard guard(settings.lock);
        EXPECT_TRUE(settings.writes.empty()) << "the settings are not told";
    }

    // The wake found the queue empty: the monitor ended, and its reference went with it.
    ASSERT_TRUE(monitorEnded(generousMs));
    // The event resets itself when a wait takes it, so this also uses up the first monitor's wake.
    // The wait further down can then be satisfied only by a new wake of the second monitor.
    EXPECT_EQ(WaitForSingleObject(woken, 0), WAIT_OBJECT_0) << "it ended on the wake";
    // The flag stays true although the thread has ended, so it does not tell whether a monitor is
    // still running; the thread's handle does.
    EXPECT_TRUE(config->monitorActive());

    // Stop does not signal a monitor that ended.
    TraceMessages trace;
    EXPECT_EQ(config->Stop(), S_OK);
    EXPECT_EQ(trace.count("Stopping ListPortConfigs"), 1u);
    EXPECT_EQ(WaitForSingleObject(config->stopEventForTest(), 0), static_cast<DWORD>(WAIT_TIMEOUT))
        << "no stop signalled";

    // A stop is still left signalled when Stop signals a monitor that then ends on an empty queue
    // without waiting again. The next Start's monitor takes its wake, not that stop.
    SetEvent(config->stopEventForTest());
    // Automatic addition is off again so that the absent COM9 waits in the queue. That gives the
    // second monitor a reason to stay alive until Stop, whereas an empty queue would let it end by
    // itself.
    AutoPortAddition.store(false);
    configure(u"COM9");
    EXPECT_EQ(config->Start(), S_OK);
    const HANDLE second = config->monitorThread();
    ASSERT_NE(second, nullptr);
    // The order matters. When both handles are signalled, WaitForMultipleObjects answers the
    // lowest index, so index 0 means the wake was taken, even if the thread has ended since. Index
    // 1 means the thread ended without a wake.
    const HANDLE wakeOrEnd[2] = {woken, second};
    EXPECT_EQ(WaitForMultipleObjects(2, wakeOrEnd, FALSE, generousMs), WAIT_OBJECT_0)
        << "the second monitor ended on the stop left signalled before it took its wake";
    EXPECT_EQ(config->Stop(), S_OK);
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0) << "joined by Stop";
    for (const std::string& line : trace.lines()) {
        EXPECT_EQ(line.find("did not end"), std::string::npos) << line;
    }
    // The hook holds the handle by value, so it is taken away before the handle is closed.
    config->setWakeHookForTest(nullptr);
    CloseHandle(woken);
}

TEST_F(WaitingPorts, TheMonitorHoldsAReferenceForItsLifeAndStopJoinsIt)
{
    const SHORT id = configure(u"COM7");
    // AddRef answers the count including the reference just taken, so one less is the count as it
    // stood, and the Release after it restores that count. If the idle count is n, it must be n +
    // 1 while the monitor runs and n again after Stop; a lasting difference would keep the object
    // alive for good.
    const ULONG idle = config->AddRef() - 1;
    config->Release();
    EXPECT_EQ(config->Start(), S_OK);
    EXPECT_EQ(statusOf(id), portConfigWaitForPort);
    EXPECT_EQ(config->AddRef() - 1, idle + 1) << "the monitor's own reference";
    config->Release();
    const HANDLE monitor = config->monitorThread();
    EXPECT_EQ(config->Stop(), S_OK);
    EXPECT_EQ(WaitForSingleObject(monitor, 0), WAIT_OBJECT_0);
    EXPECT_EQ(config->AddRef() - 1, idle);
    config->Release();
    EXPECT_EQ(statusOf(id), portConfigWaitForPort) << "a waiting port stays waiting";
    EXPECT_EQ(CTovikPortConfig::PortMonitorThread(nullptr), 1u);
}

// Start must not queue a disabled port merely because its device is absent, or the monitor would
// start it when the device arrives, against the user's setting.
TEST_F(WaitingPorts, ADisabledAbsentPortStaysDisabledAndUnqueued)
{
    const SHORT id = configure(u"COM7", true);
    EXPECT_EQ(config->Start(), S_OK);
    EXPECT_EQ(statusOf(id), portConfigDisabled);
    EXPECT_EQ(config->waitingPorts().count(), 0u);
    EXPECT_TRUE(portEvents().empty());
}

// Without the key, absence cannot be determined, so Start tries to open each port instead of
// queueing any. COM7 runs and COM8 fails and stays stopped, and as nothing can wait, no monitor
// thread is made.
TEST_F(WaitingPorts, WithTheKeyUnreadableEveryPortIsStartedAndNoneWaits)
{
    useUnreadableKey();
    const SHORT present = configure(u"COM7");
    const SHORT absent = configure(u"COM8");
    plug("COM7");
    TraceMessages trace;
    EXPECT_EQ(config->Start(), S_OK);
    EXPECT_EQ(statusOf(present), portConfigRunning);
    EXPECT_EQ(statusOf(absent), portConfigStopped);
    EXPECT_EQ(trace.count("    ** couldn't start port"), 1u);
    EXPECT_EQ(config->monitorThread(), nullptr) << "no monitor";
    EXPECT_EQ(config->Enable(absent), E_FAIL) << "started, and it fails again";
    EXPECT_EQ(statusOf(absent), portConfigStopped);
    EXPECT_EQ(config->waitingPorts().count(), 0u) << "Enable never queues";
    EXPECT_EQ(components(), 2);
}

// A port queued while its device was absent, whose device is listed by the time the monitor
// wakes (woken by another port's Enable): the monitor is about to pause before starting it, held
// there until the test lets it go on.
class MonitorPause : public WaitingPorts {
protected:
    // Brings the monitor to the point just before its pause and keeps it there. Both ports begin
    // disabled so that Start leaves the monitor idle; COM7 is then queued by hand, and enabling
    // the absent COM8 supplies the wake. When this returns, the monitor has named COM7 and is
    // blocked in the hook.
    void SetUp() override
    {
        queued = configure(u"COM7", true);
        other = configure(u"COM8", true);
        plug("COM7");
        // Runs on the monitor's thread. The wait has a limit so that a test that fails before
        // releasing it does not block the thread for ever. Both promises work once only, so a test
        // must not let the monitor reach a second pause: set_value and get_future would throw.
        config->setBeforePauseHookForTest([this](SHORT id) {
            paused.set_value(id);
            go.get_future().wait_for(std::chrono::milliseconds(generousMs));
        });
        ASSERT_EQ(config->Start(), S_OK); // both disabled: nothing starts, nothing waits
        // Enable cannot be used for this, because with the device present it would start COM7 at
        // once. State and queue are set together, as they are for a port that really waits.
        config->FindPortItem(queued)->state.store(portConfigWaitForPort);
        config->waitingPorts().push(queued);
        ASSERT_EQ(config->Enable(other), S_OK); // absent: it waits too, and wakes the monitor
        // Nothing of COM7's start can be lost here, since the monitor is held before it. Only the
        // events of the setup, such as the list event of COM8, are dropped.
        forgetEvents();
        auto pausing = paused.get_future();
        ASSERT_EQ(pausing.wait_for(std::chrono::milliseconds(generousMs)), std::future_status::ready);
        ASSERT_EQ(pausing.get(), queued);
    }

    SHORT queued = 0;
    SHORT other = 0;
    std::promise<SHORT> paused;
    std::promise<void> go;
};

TEST_F(MonitorPause, StopDuringThePauseEndsTheMonitorAndThePortDoesNotStart)
{
    // Set while the monitor is still held, before it begins to pause. With 60 seconds to wait, a
    // Stop that returns in under 10 can only have cut the pause short, not waited it out.
    config->setStartPauseForTest(60000); // longer than Stop would wait for the monitor
    TraceMessages trace;
    go.set_value();
    const auto stopping = std::chrono::steady_clock::now();
    EXPECT_EQ(config->Stop(), S_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 10s) << "the stop ended the pause";
    EXPECT_TRUE(monitorEnded(0));
    EXPECT_EQ(statusOf(queued), portConfigWaitForPort);
    EXPECT_EQ(components(), 0);
    EXPECT_TRUE(portEvents().empty());
    EXPECT_EQ(trace.count("Stopping ListPortConfigs"), 1u);
    for (const std::string& line : trace.lines()) {
        EXPECT_EQ(line.find("Starting port"), std::string::npos) << line;
    }
}

// Two starts compete for one port: the client's comes while the monitor is held, the monitor's own
// after the release. The second must find the port running and leave it alone, ending with one
// pair of components and one status event.
TEST_F(MonitorPause, AClientsStartDuringThePauseMakesTheMonitorsStartCreateNothing)
{
    ASSERT_EQ(config->Remove(other), S_OK); // so that the monitor ends once COM7 is handled
    TraceMessages trace;
    EXPECT_EQ(config->StartPort(queued), S_OK);
    EXPECT_EQ(components(), 2);
    go.set_value();
    ASSERT_TRUE(monitorEnded(generousMs)) << "its start answered and its queue is empty";
    EXPECT_EQ(statusOf(queued), portConfigRunning);
    EXPECT_EQ(components(), 2);
    // Counts the registrations in the trace, not just the components at the end. A second pair
    // that was created and removed again would still leave 2 components, but would make this more
    // than 2.
    size_t registrations = 0;
    for (const std::string& line : trace.lines()) {
        registrations += line.rfind("    InstId = ", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(registrations, 2u) << "one port component and one phone";
    EXPECT_EQ(portEvents(), (std::vector<RequestedEvent>{{serverEventUpdateListPortConfigs, other, 0},
                                                         {serverEventUpdatePortStatus, queued, 0}}))
        << "one start announced";
}

// The faults a start leaves behind.
class StartFaults : public PortLifecycleFixture {};

TEST_F(StartFaults, AFailedStartLeavesTheIdsOfTheComponentsItRemovedZero)
{
    // The device absent: the port component is made and removed again.
    const SHORT id = configure(u"COM7");
    TraceMessages trace;
    EXPECT_EQ(config->StartPort(id), E_FAIL);
    EXPECT_EQ(trace.count("    ** couldn't start port"), 1u);
    // The same item is kept for both failures, so the second half also shows that a failed start
    // can be tried again on it and leaves it clean once more.
    const Rc::Pointer<ItemPortConfig> item = config->FindPortItem(id);
    EXPECT_EQ(item->portObjectId.load(), 0);
    EXPECT_EQ(item->phoneObjectId.load(), 0);
    EXPECT_EQ(components(), 0);

    // The phone refuses the port: both components are made and removed again.
    EXPECT_EQ(Zelk::Outside::registerLibraryFile(ZELK_PHONE_LIBRARY, false), S_OK);
    Com::Ref<IClassFactory> classObject;
    ASSERT_EQ(Com::createClassObject<CTestPhone>(COM_IID_OUT(&classObject)), S_OK);
    DWORD cookie = 0;
    // The test phone takes over the program id under which phones are created, now that the real
    // library's registration is withdrawn. The port component can therefore open COM7, and the
    // start fails only at the later step, with two components to undo.
    ASSERT_EQ(Com::registerInprocClass(CLSID_TestPhone, classObject.get(), u"Brevanta.TovikPhone.1", &cookie), S_OK);
    plug("COM7");
    deviceArrived("COM7");
    EXPECT_EQ(config->StartPort(id), E_FAIL) << "the test phone's ConnectToPort fails";
    EXPECT_EQ(item->portObjectId.load(), 0);
    EXPECT_EQ(item->phoneObjectId.load(), 0);
    EXPECT_EQ(components(), 0);
    EXPECT_EQ(statusOf(id), portConfigStopped);
    EXPECT_TRUE(portEvents().empty());
    // The registration belongs to the process, so it is revoked before another test creates a
    // phone by this program id.
    Com::revokeInprocClass(cookie);
}

TEST_F(StartFaults, APortThatCannotBeOpenedIsToldInWords)
{
    const SHORT configured = configure(u"COM7");
    struct Case {
        const char* name;
        std::function<HRESULT()> call;
        std::u16string reason;
    };
    SHORT added = 0;
    // The third case shows that names are compared without regard to case, com7 against the
    // configured COM7, while the message keeps the caller's spelling. The last expects an empty
    // text: an unknown id fails without setting a description.
    const Case cases[] = {
        {"StartPort of a port without its device", [&] { return config->StartPort(configured); },
         u"COM7: no such port on this machine"},
        {"Add of a name no device has", [&] { return config->Add(CComBSTR(u"COM9"), CComBSTR(u""), 9600, &added); },
         u"COM9: no such port on this machine"},
        {"Add of a name configured already",
         [&] { return config->Add(CComBSTR(u"com7"), CComBSTR(u""), 9600, &added); },
         u"com7: a port of this name is configured already"},
        {"Enable of an unknown id: no words", [&] { return config->Enable(configured + 100); }, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // COM keeps the error description per thread until someone takes it. Clearing it first
        // keeps the words of one case from being read as the answer of the next, above all in the
        // last case, which expects none.
        SetErrorInfo(0, nullptr);
        EXPECT_EQ(c.call(), E_FAIL);
        EXPECT_EQ(takeErrorDescription(), c.reason);
    }
}

// A running port's per-port settings, cookie events and presence.
class RunningPort : public PortLifecycleFixture {
protected:
    // Leaves COM7 running with its phone ready and no events pending. Waiting for Ready matters
    // because StartPort can return before the phone has been identified, and its reports would
    // otherwise fall into the middle of a test.
    void SetUp() override
    {
        id = configure(u"COM7");
        plug("COM7", 0xA1B2C3D4);
        deviceArrived("COM7");
        ASSERT_EQ(config->StartPort(id), S_OK);
        ASSERT_TRUE(phoneReports(id, phoneStatusReady));
        forgetEvents();
    }

    Zelk::Outside::SimulatedComPort& com7() { return *ports["COM7"]; }
    bool flowControlOnTheLine()
    {
        // Asks the line itself for its hardware flow control flag, so a setting that is only
        // remembered and never applied to the device would be noticed.
        termios line{};
        EXPECT_EQ(::tcgetattr(com7().slaveHold(), &line), 0);
        return (line.c_cflag & CRTSCTS) != 0;
    }

    SHORT id = 0;
};

TEST_F(RunningPort, PerPortSettingsReachItsComponents)
{
    LONG value = -1;
    mobileDetect mode{};
    portShutdown option{};
    const struct {
        // The cases run in this order on one running port and build on each other: flow control is
        // turned on before the case that turns it off, and the refused DSR detection must leave
        // polling in force. check runs right after its call and shares the variables above.
        const char* what;
        std::function<HRESULT()> call;
        HRESULT hr;
        std::function<void()> check;
    } cases[] = {
        {"flow control read", [&] { return config->get_CTSRTSFlowControl(id, &value); }, S_OK,
         [&] { EXPECT_EQ(value, 0); }},
        {"flow control on", [&] { return config->put_CTSRTSFlowControl(id, 1); }, S_OK,
         [&] {
             EXPECT_TRUE(flowControlOnTheLine());
             EXPECT_EQ(config->get_CTSRTSFlowControl(id, &value), S_OK);
             EXPECT_EQ(value, 1);
         }},
        {"flow control off", [&] { return config->put_CTSRTSFlowControl(id, 0); }, S_OK,
         [&] { EXPECT_FALSE(flowControlOnTheLine()); }},
        {"DSR detection, which a pseudo-terminal refuses",
         [&] { return config->put_MobileDetection(id, mobileDetectDSR); }, HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED),
         [&] {
             EXPECT_EQ(config->get_MobileDetection(id, &mode), S_OK);
             EXPECT_EQ(mode, mobileDetectPoll);
         }},
        {"poll detection", [&] { return config->put_MobileDetection(id, mobileDetectPoll); }, S_OK, [] {}},
        {"trace category, port and phone", [&] { return config->put_TraceCategory(id, 3); }, S_OK,
         [&] {
             EXPECT_EQ(config->get_TraceCategory(id, &value), S_OK);
             EXPECT_EQ(value, 3);
         }},
        {"shutdown option", [&] { return config->put_PortShutdownOption(id, portShutdownRelease); }, S_OK,
         [&] {
             EXPECT_EQ(config->get_PortShutdownOption(id, &option), S_OK);
             EXPECT_EQ(option, portShutdownRelease);
         }},
        {"stream close log", [&] { return config->SendStreamCloseLog(id); }, S_OK, [] {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), c.hr);
        c.check();
    }

    // A later phone of the port without IPhoneTraceSettings: the port takes the category, the
    // phone cannot.
    const auto phone = makeObject<CTestPhone>();
    // Given the same port id, this phone is the one the port configuration reaches for the
    // category. The port is served before the phone refuses, so E_NOINTERFACE does not mean that
    // nothing changed: the category reads 9 afterwards.
    phone->category = accPhone;
    phone->setPortId(id);
    SHORT phoneId = 0;
    ASSERT_EQ(RegisterTovikComponent(phone.get(), &phoneId), S_OK);
    EXPECT_EQ(config->put_TraceCategory(id, 9), E_NOINTERFACE);
    EXPECT_EQ(config->get_TraceCategory(id, &value), S_OK);
    EXPECT_EQ(value, 9);
    EXPECT_EQ(RemoveServerComponent(phoneId), S_OK);
}

// The sinks on a port component's cookie connection point that are the port configuration.
int adviceOf(CTovikPortConfig& config, ITovikComponent* port)
{
    Com::Ref<IConnectionPoint> point;
    EXPECT_EQ(query<IConnectionPointContainer>(port)->FindConnectionPoint(IID_IPortConfigCookieEvent, &point), S_OK);
    Com::Ref<IEnumConnections> connections;
    EXPECT_EQ(point->EnumConnections(&connections), S_OK);
    int n = 0;
    CONNECTDATA data{};
    while (connections && connections->Next(1, &data, nullptr) == S_OK) {
        // An object with several interfaces has several IUnknown pointers with different
        // addresses. The cast goes through IPortConfigCookieEvent, the interface this connection
        // point serves, so that the comparison meets the pointer the sink was advised with.
        n += data.pUnk == static_cast<IUnknown*>(static_cast<IPortConfigCookieEvent*>(&config)) ? 1 : 0;
        // Next hands out each sink with a reference of its own, which the caller must release;
        // without this the port configuration would never be destroyed.
        data.pUnk->Release();
    }
    return n;
}

TEST_F(RunningPort, CookieEventsAreAdvisedOnceOnTheSerialPortAndNotOnAPhone)
{
    Com::Ref<ITovikResources> registry;
    serverModule.GetResources(registry);
    Com::Ref<ITovikPort> port;
    ASSERT_EQ(registry->GetPortByPortId(id, &port), S_OK);
    EXPECT_EQ(adviceOf(*config, query<ITovikComponent>(port.get()).get()), 1) << "the start advised it";

    const Com::Ref<ITovikComponent> fresh = ZelkTest::createComponent(u"Brevanta.TovikSerialPort.1");
    EXPECT_EQ(config->AdviseCookieEvents(id, fresh.get()), S_OK);
    EXPECT_EQ(adviceOf(*config, fresh.get()), 1);
    const Com::Ref<ITovikComponent> phone = ZelkTest::createComponent(u"Brevanta.TovikPhone.1");
    EXPECT_EQ(config->AdviseCookieEvents(id, phone.get()), E_NOINTERFACE) << "no connection point: no advice";
    fresh->Stop();
}

// After the device is lost and linked again, no arrival is published, so it is NotifyPortPresent
// that brings the port back. It is given com7 in lower case and must still find COM7. The
// electronic serial number read at the end shows that the phone behind the reopened port was
// identified.
TEST_F(RunningPort, ItsPresenceReopensALostPortAndAnUnknownNameDoesNothing)
{
    com7().unplug();
    ASSERT_TRUE(phoneReports(id, phoneStatusPortNotPresent));
    EXPECT_EQ(statusOf(id), portConfigRunning) << "a lost device leaves the port running";
    com7().plugInAgain();
    config->NotifyPortPresent(u"com7");
    EXPECT_TRUE(phoneReports(id, phoneStatusReady, 2)) << "Ready again on the same port";
    Com::Ref<ITovikResources> registry;
    serverModule.GetResources(registry);
    ULONG esn = 0;
    EXPECT_EQ(registry->GetEsnByPortId(id, &esn), S_OK);
    EXPECT_EQ(esn, 0xA1B2C3D4u);

    forgetEvents();
    config->NotifyPortPresent(u"COM99");
    EXPECT_TRUE(portEvents().empty());
    EXPECT_EQ(count(), 1);
    EXPECT_EQ(components(), 2);
}

// The removal notice carries no port name, so it cannot say which port is concerned. The running
// port must keep its state and both components, and no port event may follow.
TEST_F(RunningPort, ADeviceRemovalLeavesItRunning)
{
    MessageHandler::postDeviceRemoval();
    EXPECT_EQ(statusOf(id), portConfigRunning);
    EXPECT_EQ(components(), 2);
    EXPECT_TRUE(portEvents().empty());
}

} // namespace PortLifecycleTest_test
