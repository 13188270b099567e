// Follows a server's events: a test waits until a condition holds, checked again at each one.
#pragma once

#include "com/atl/Atl.h"
#include "contract/Contract.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace ConfigAppTest {

// Counts the server's events.
class EventWaiter : public CComObjectRootEx<CComMultiThreadModel>, public ITovikServerEvents {
public:
    BEGIN_COM_MAP(EventWaiter)
    COM_INTERFACE_ENTRY(ITovikServerEvents)
    END_COM_MAP()

    HRESULT ServerEvent(enServerEvent, SHORT, SHORT) override
    {
        std::lock_guard guard(m_lock);
        ++m_events;
        m_arrived.notify_all();
        return S_OK;
    }
    HRESULT TextMessage(BSTR) override { return S_OK; }

    // Waits (at most 30 s) until `holds` answers true; it is called without the lock.
    bool waitUntil(const std::function<bool()>& holds)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            size_t seen;
            {
                std::lock_guard guard(m_lock);
                seen = m_events;
            }
            if (holds()) {
                return true;
            }
            std::unique_lock lock(m_lock);
            if (!m_arrived.wait_until(lock, deadline, [&] { return m_events > seen; })) {
                return holds();
            }
        }
    }

private:
    std::mutex m_lock;
    std::condition_variable m_arrived;
    size_t m_events = 0;
};

} // namespace ConfigAppTest
