/*
 * Keeps the server's events in a list and wakes its waiters in two ways. ServerEvent appends under
 * m_lock and notifies m_arrived, on which waitUntil sleeps, then sets m_signal, on which pumpUntil
 * waits together with the thread's messages. Both ask the caller's condition with m_lock free, so
 * it can call events, size or count, which take that lock themselves.
 */
#include "testing/server/ServerEventWaiter.h"

#include "win32/sync/Event.h"
#include "win32/windows/Message.h"

#include <algorithm>
#include <chrono>

namespace ZelkTest {

namespace {

std::chrono::steady_clock::time_point deadlineAfter(int limitMs)
{
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
}

} // namespace

// Auto-reset and unset at first: a set made while nobody waits is kept for the next wait, and
// several sets before it merge into one.
ServerEventWaiter::ServerEventWaiter() : m_signal(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

ServerEventWaiter::~ServerEventWaiter() = default;

HRESULT ServerEventWaiter::QueryInterface(REFIID iid, void** object)
{
    if (!object) {
        return E_POINTER;
    }
    if (iid == IID_IUnknown || iid == IID_ITovikServerEvents) {
        *object = static_cast<ITovikServerEvents*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG ServerEventWaiter::Release()
{
    const ULONG left = --m_count;
    if (left == 0) {
        delete this;
    }
    return left;
}

HRESULT ServerEventWaiter::ServerEvent(enServerEvent event, SHORT portId, SHORT data)
{
    {
        platform::LockGuard guard(m_lock);
        m_events.push_back({event, portId, data});
        m_arrived.notifyAll();
    }
    SetEvent(m_signal.get());
    return S_OK;
}

std::vector<ServerEventWaiter::Event> ServerEventWaiter::events() const
{
    platform::LockGuard guard(m_lock);
    return m_events;
}

size_t ServerEventWaiter::size() const
{
    platform::LockGuard guard(m_lock);
    return m_events.size();
}

size_t ServerEventWaiter::count(enServerEvent kind, size_t from) const
{
    platform::LockGuard guard(m_lock);
    // A start past the end is cut to the size: with 3 events and from = 5 the range is empty and
    // the count 0.
    const auto first = m_events.begin() + static_cast<std::ptrdiff_t>(std::min(from, m_events.size()));
    return static_cast<size_t>(std::count_if(first, m_events.end(), [&](const Event& e) { return e.event == kind; }));
}

bool ServerEventWaiter::waitUntil(const std::function<bool()>& holds, int limitMs)
{
    const auto deadline = deadlineAfter(limitMs);
    for (;;) {
        // Read before holds runs, so that an event arriving meanwhile is not missed: with seen = 2
        // and a third event during holds, the wait is skipped and holds is asked again.
        const size_t seen = size();
        if (holds()) {
            return true;
        }
        bool timedOut = false;
        {
            platform::ConditionGuard guard(m_lock);
            while (m_events.size() <= seen && !timedOut) {
                timedOut = guard.waitUntil(m_arrived, deadline) == std::cv_status::timeout;
            }
            timedOut = timedOut && m_events.size() <= seen;
        }
        if (timedOut) {
            return holds();
        }
    }
}

bool ServerEventWaiter::pumpUntil(const std::function<bool()>& done, int limitMs)
{
    const auto deadline = deadlineAfter(limitMs);
    while (!done()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            return false;
        }
        const HANDLE signal = m_signal.get();
        // One above WAIT_OBJECT_0 means messages. The queue is emptied each time, because the next
        // wait wakes only for new input.
        if (MsgWaitForMultipleObjects(1, &signal, FALSE, static_cast<DWORD>(left), QS_ALLINPUT) == WAIT_OBJECT_0 + 1) {
            MSG message;
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
        }
    }
    return true;
}

SHORT ServerEventWaiter::waitForReadyPort(int limitMs)
{
    SHORT port = 0;
    pumpUntil(
        [&] {
            // The search starts at the first event kept, so a phone reported ready before this
            // call counts too.
            for (const Event& e : events()) {
                if (e.event == serverEventUpdatePhoneStatus && e.data == phoneStatusReady) {
                    port = e.portId;
                    return true;
                }
            }
            return false;
        },
        limitMs);
    return port;
}

} // namespace ZelkTest
