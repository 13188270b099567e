/*
 * Keeps the process-wide timer clock behind a lock and lets a scope object swap it and put it
 * back.
 */
#include "win32/sync/TimerClock.h"
#include "win32/sync/Lock.h"

namespace platform {
namespace {

struct Installed {
    platform::Lock lock{"the installed timer clock's lock"};
    std::shared_ptr<TimerClock> clock; // null: the steady clock
    // Copy of the clock's manual() answer, readable without the lock.
    std::atomic<bool> manual{false};
};

Installed& installed()
{
    static auto* instance = new Installed; // used until the end of the process
    return *instance;
}

} // namespace

void ManualClock::advance(int64_t milliseconds)
{
    // The time moves before the wake-up, so that woken waiters see the new time.
    elapsed.fetch_add(milliseconds);
    wakeAllWaiters();
}

namespace {

std::shared_ptr<TimerClock> setTimerClock(std::shared_ptr<TimerClock> clock)
{
    Installed& i = installed();
    platform::LockGuard guard(i.lock);
    // Must come before the swap, after which clock holds the previous clock that is returned.
    i.manual = clock && clock->manual();
    std::swap(i.clock, clock);
    return clock;
}

} // namespace

ScopedTimerClock::ScopedTimerClock(std::shared_ptr<TimerClock> clock) : m_previous(setTimerClock(std::move(clock))) {}

ScopedTimerClock::~ScopedTimerClock()
{
    setTimerClock(std::move(m_previous));
}

TimerClock::time_point timerNow()
{
    Installed& i = installed();
    platform::LockGuard guard(i.lock);
    return i.clock ? i.clock->now() : std::chrono::steady_clock::now();
}

bool timerClockIsManual()
{
    return installed().manual.load(std::memory_order_acquire);
}

} // namespace platform
