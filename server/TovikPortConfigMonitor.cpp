// CTovikPortConfig: Start and Stop, the serial ports that wait for their device (the waiting-port
// queue), the port monitor thread that starts them once the device is listed, and the device
// events.
#include "TovikPortConfig.h"

#include "ComCallGuard.h"
#include "ComponentHelpers.h"
#include "ItemComponent.h"
#include "MessageHandler.h"
#include "ServerSwitches.h"
#include "TovikModule.h"
#include "TovikPersist.h"
#include "Trace.h"

#include "App/Property.h"
#include "Xtl/StringCast.h"
#include "Zelk/Settings/Server.h"
#include "com/Apartment.h"
#include "com/atl/ComVariant.h"
#include "contract/PhoneInterfaces.h"
#include "contract/PortInterfaces.h"
#include "win32/ScopeExit.h"
#include "win32/process/Thread.h"
#include "win32/sync/Event.h"
#include "win32/sync/Mutex.h"
#include "win32/text/NameCase.h"
#include "win32/text/SystemText.h"

#include <algorithm>
#include <string>
#include <vector>

using Zelk::Threading::CriticalSectionWrapper;

namespace {

// How long Stop waits for the port monitor.
constexpr DWORD monitorStopLimitMs = 30000;

} // namespace

// WaitingPortQueue

void WaitingPortQueue::push(SHORT portId)
{
    platform::LockGuard guard(m_lock);
    m_ids.push_back(portId);
}

bool WaitingPortQueue::popFront(SHORT& portId)
{
    platform::LockGuard guard(m_lock);
    if (m_ids.empty()) {
        return false;
    }
    portId = m_ids.front();
    m_ids.pop_front();
    return true;
}

void WaitingPortQueue::remove(SHORT portId)
{
    platform::LockGuard guard(m_lock);
    m_ids.erase(std::remove(m_ids.begin(), m_ids.end(), portId), m_ids.end());
}

size_t WaitingPortQueue::count() const
{
    platform::LockGuard guard(m_lock);
    return m_ids.size();
}

// Start, stop and the waiting ports

HRESULT CTovikPortConfig::Start()
{
    guardedComCall([&] {
        m_stopping.store(false);
        if (m_serialCommKeyOpen) {
            m_serialPorts.Load(m_serialCommKey.get());
            startMonitor();
        }
        bool absent = false;
        std::vector<SHORT> gone;
        CriticalSectionWrapper::Hold hold(m_portMapLock);
        const PortMap ports = m_ports; // the loop's own list: a start does not change the map
        for (const auto& [id, item] : ports) {
            if (item->socket != -1) {
                continue; // a TCP port lives on its connection: the listener's, not a device's
            }
            if (devicePresent(*item)) {
                StartPort(id);
                continue;
            }
            const enPortConfigStatus state = item->state.load();
            if (state == portConfigPendingDisable || state == portConfigDisabled) {
                continue;
            }
            absent = true;
            if (AutoPortAddition.load()) {
                // Back at the next configuration load; meanwhile the device monitor adds the
                // device when it arrives.
                m_waitingPorts.remove(id);
                gone.push_back(id);
            } else {
                item->state.store(portConfigWaitForPort);
                m_waitingPorts.push(id);
            }
        }
        for (const SHORT id : gone) {
            m_ports.erase(id);
        }
        if (absent) {
            SetEvent(m_wakeEvent.get());
        }
        return S_OK;
    });
    return S_OK;
}

HRESULT CTovikPortConfig::Stop()
{
    m_stopping.store(true);
    endMonitor();
    StopTcpAcceptThread();
    m_tcpRefusals.flush(std::chrono::steady_clock::now(), true); // the refusals counted so far
    guardedComCall([&] {
        CriticalSectionWrapper::Hold hold(m_portMapLock);
        TraceMessage("Stopping ListPortConfigs");
        for (auto it = m_ports.begin(); it != m_ports.end();) {
            const SHORT id = it->first;
            StopPort(id);
            it = m_ports.upper_bound(id); // the map as it is after the stop
        }
        m_tcpServer.reset(); // the running flag, the mode and the TCP ports stay as they are
        return S_OK;
    });
    return S_OK;
}

void CTovikPortConfig::startMonitor()
{
    platform::LockGuard guard(m_monitorLock);
    if (m_monitorThread) {
        if (WaitForSingleObject(m_monitorThread.get(), 0) == WAIT_TIMEOUT) {
            return; // still running: it serves this start too
        }
        m_monitorThread.reset();
        m_monitorThreadId = 0;
    }
    // A stop signalled for a monitor that had ended already must not end the new one.
    ResetEvent(m_stopEvent.get());
    // The thread's own reference, given back by the thread as it ends.
    static_cast<ITovikComponent*>(this)->AddRef();
    unsigned threadId = 0;
    const uintptr_t thread =
        platform::beginThreadEx(nullptr, 0, &CTovikPortConfig::PortMonitorThread, this, 0, &threadId);
    if (thread == 0) {
        static_cast<ITovikComponent*>(this)->Release();
        TraceMessage("TOVIK Server: the port monitor cannot start");
        return;
    }
    m_monitorThread.reset(reinterpret_cast<HANDLE>(thread));
    m_monitorThreadId = threadId;
}

void CTovikPortConfig::endMonitor()
{
    platform::LockGuard guard(m_monitorLock);
    if (!m_monitorThread || WaitForSingleObject(m_monitorThread.get(), 0) != WAIT_TIMEOUT) {
        return; // none started, or it ended already
    }
    SetEvent(m_stopEvent.get());
    if (WaitForSingleObject(m_monitorThread.get(), monitorStopLimitMs) != WAIT_OBJECT_0) {
        // Never killed: it holds its own reference to this object and ends when it can.
        TraceMessage("TOVIK Server: the port monitor %u did not end within %u ms; it is left to end", m_monitorThreadId,
                     static_cast<unsigned>(monitorStopLimitMs));
    }
}

HANDLE CTovikPortConfig::monitorThread() const
{
    platform::LockGuard guard(m_monitorLock);
    return m_monitorThread.get();
}

unsigned CTovikPortConfig::PortMonitorThread(void* context)
{
    if (context == nullptr) {
        return 1;
    }
    CTovikPortConfig* const config = static_cast<CTovikPortConfig*>(context);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const DWORD result = config->WaitForPorts();
    CoUninitialize();
    static_cast<ITovikComponent*>(config)->Release();
    return result;
}

DWORD CTovikPortConfig::WaitForPorts()
{
    const HANDLE events[2] = {m_stopEvent.get(), m_wakeEvent.get()}; // the stop first
    for (;;) {
        const DWORD woken = WaitForMultipleObjects(2, events, FALSE, INFINITE);
        if (woken == WAIT_OBJECT_0) {
            return 0;
        }
        if (woken != WAIT_OBJECT_0 + 1) {
            return 2;
        }
        m_monitorActive.store(true);
        if (m_onWake) {
            m_onWake();
        }
        bool stopSeen = false;
        if (!processWaitingPorts(true, stopSeen) || stopSeen) {
            return 0; // the queue is empty: the device handlers take over
        }
    }
}

bool CTovikPortConfig::ProcessWaitingPorts()
{
    bool stopSeen = false;
    return processWaitingPorts(false, stopSeen);
}

bool CTovikPortConfig::processWaitingPorts(bool onMonitor, bool& stopSeen)
{
    std::vector<SHORT> keptAside;
    SHORT id = 0;
    while (m_waitingPorts.popFront(id)) {
        const Rc::Pointer<ItemPortConfig> item = FindPortItem(id);
        if (!item) {
            continue;
        }
        if (!m_serialPorts.Contains(item->physicalName)) {
            keptAside.push_back(id);
            continue;
        }
        if (item->state.load() != portConfigWaitForPort) {
            continue;
        }
        if (!pauseBeforeStart(onMonitor, id)) {
            stopSeen = true;
            keptAside.push_back(id); // still waiting: the next Start finds it
            break;
        }
        // A second run holding the same id finds the start claimed, or the port running.
        StartPort(id);
    }
    for (const SHORT kept : keptAside) {
        m_waitingPorts.push(kept);
    }
    return !keptAside.empty();
}

bool CTovikPortConfig::pauseBeforeStart(bool onMonitor, SHORT portId)
{
    if (m_beforePause) {
        m_beforePause(portId);
    }
    if (onMonitor) {
        // The stop event is auto-reset: seen here, it ends the monitor at once.
        if (WaitForSingleObject(m_stopEvent.get(), m_startPauseMs.load()) == WAIT_OBJECT_0) {
            return false;
        }
    } else {
        Sleep(m_startPauseMs.load());
    }
    return !m_stopping.load();
}

void CTovikPortConfig::OnDeviceArrival(const Rc::Pointer<App::Event>&)
{
    OnDeviceChange();
}

void CTovikPortConfig::OnDeviceRemoval(const Rc::Pointer<App::Event>&)
{
    OnDeviceChange();
}

void CTovikPortConfig::OnDeviceChange()
{
    // Nothing may leave a handler: an exception would end the publisher's dispatch.
    guardedComCall([&] {
        m_serialPorts.Load(m_serialCommKey.get());
        // A running serial port whose device went or came back: its state as told changed.
        std::vector<std::pair<SHORT, Rc::Pointer<ItemPortConfig>>> running;
        {
            CriticalSectionWrapper::Hold hold(m_portMapLock);
            for (const auto& [id, item] : m_ports) {
                if (item->socket == -1 && item->state.load() == portConfigRunning) {
                    running.emplace_back(id, item);
                }
            }
        }
        for (const auto& [id, item] : running) {
            const bool gone = !devicePresent(*item);
            if (item->deviceGone.exchange(gone) != gone) {
                requestEvent(serverEventUpdatePortStatus, id);
            }
        }
        if (m_monitorActive.load() && !m_stopping.load()) {
            ProcessWaitingPorts();
        }
        return S_OK;
    });
}
