// The clock under window timers (SetTimer) and waitable timers. By default it is the steady
// clock. Tests install a ManualClock: its time stands still until advance(), which makes the
// timers that fall due fire (a WM_TIMER at the next look at the queue; a waitable timer
// signalled and its waiters woken), so a timer test never sleeps.
//
// Install a clock while no timer is set: the due times of timers already set stay in the
// time of the clock that set them. The time-outs of waits (WaitForSingleObject(h, 100)) are
// always real time.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

namespace platform {

class TimerClock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~TimerClock() = default;
    virtual time_point now() const = 0;
    // A manual clock moves only when told: waits cannot sleep until one of its times.
    virtual bool manual() const { return false; }
};

class ManualClock final : public TimerClock {
public:
    ManualClock() : start(std::chrono::steady_clock::now()) {}
    time_point now() const override { return start + std::chrono::milliseconds(elapsed.load()); }
    bool manual() const override { return true; }
    // Moves the time on and wakes every waiting thread to look at its timers again.
    void advance(int64_t milliseconds);

private:
    const time_point start;
    std::atomic<int64_t> elapsed{0};
};

// Installs a clock (null: the steady clock) for the object's life and puts the previous one back
// when it goes, however its scope ends: the only way to install one, so that no early return
// leaves a later user with a clock that stands still.
class [[nodiscard]] ScopedTimerClock {
public:
    explicit ScopedTimerClock(std::shared_ptr<TimerClock> clock);
    ~ScopedTimerClock();
    ScopedTimerClock(const ScopedTimerClock&) = delete;
    ScopedTimerClock& operator=(const ScopedTimerClock&) = delete;

private:
    std::shared_ptr<TimerClock> m_previous;
};
// The time of the installed clock.
TimerClock::time_point timerNow();
// Whether the installed clock is manual.
bool timerClockIsManual();

// Wakes every thread that waits in platform::waitForObjects to look at its objects again
// (Wait.cpp).
void wakeAllWaiters();

} // namespace platform
