// A sink of the server's events for tests: it keeps every event and lets the test wait until
// what it waits for has happened, checked again at each event. A client whose events arrive on
// other threads waits with waitUntil; a single-threaded client, whose events (and the server's
// other calls) come in through its own message queue, takes its messages with pumpUntil.
#pragma once

#include "contract/TovikServerLib.h"
#include "win32/Unique.h"
#include "win32/sync/Handle.h"
#include "win32/sync/Lock.h"

#include <atomic>
#include <functional>
#include <vector>

namespace ZelkTest {

inline constexpr int generousMs = 30000; // a limit that a passing test never reaches

// Counted by hand: it starts with one reference, which its creator holds (Com::Ref::attach).
class ServerEventWaiter final : public ITovikServerEvents {
public:
    struct Event {
        enServerEvent event;
        SHORT portId;
        SHORT data;
        bool operator==(const Event&) const = default;
    };

    ServerEventWaiter();
    ServerEventWaiter(const ServerEventWaiter&) = delete;
    ServerEventWaiter& operator=(const ServerEventWaiter&) = delete;

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override { return ++m_count; }
    ULONG Release() override;
    HRESULT ServerEvent(enServerEvent event, SHORT portId, SHORT data) override;
    HRESULT TextMessage(BSTR) override { return S_OK; }

    std::vector<Event> events() const;
    size_t size() const;
    // The events of one kind among those from `from` on.
    size_t count(enServerEvent kind, size_t from = 0) const;

    // Waits until `holds` answers true (called without the waiter's lock, so it may call the
    // server), checked again at each event; after the limit, its last answer.
    bool waitUntil(const std::function<bool()>& holds, int limitMs = generousMs);
    // Takes this thread's messages until `done` holds; false after the limit.
    bool pumpUntil(const std::function<bool()>& done, int limitMs = generousMs);
    // Takes messages until the server reports a phone ready on a port: that port; 0 after the
    // limit.
    SHORT waitForReadyPort(int limitMs = generousMs);

private:
    ~ServerEventWaiter();

    std::atomic<ULONG> m_count{1};
    platform::UniqueHandle m_signal; // set at each event, for the message wait
    mutable platform::Lock m_lock{"ServerEventWaiter::m_lock"};
    platform::Condition m_arrived;
    std::vector<Event> m_events ZELK_GUARDED_BY(m_lock);
};

} // namespace ZelkTest
