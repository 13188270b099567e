/*
 * Implements waitable timers and window timers without a thread of their own. A waitable timer
 * holds a due time, and whether it has fired is worked out when a wait looks at it; the wait
 * learns from its deadline how long it may sleep. A window timer is an entry in a message queue's
 * list, which SetTimer adds or replaces and KillTimer removes. Both kinds take their time from
 * timerNow() and change their state under waitLock(), and setting either one wakes the sleeper so
 * that it sees the new due time.
 */
#include "win32/sync/Timer.h"

#include "win32/LastError.h"
#include "win32/sync/TimerClock.h"
#include "win32/windows/MessageQueue.h"

#include <algorithm>

namespace platform {
namespace {

class TimerObject final : public Waitable {
public:
    explicit TimerObject(bool manualReset) : manualReset(manualReset) {}

    // Catches up with the clock first, as nothing else turns a passed due time into a signal.
    bool ready() const override ZELK_REQUIRES(waitLock())
    {
        fire(timerNow());
        return signaled;
    }
    DWORD take() override ZELK_REQUIRES(waitLock())
    {
        // A synchronization timer gives up its signal to the wait that takes it. A periodic one is
        // already armed for its next due time by then.
        if (!manualReset) {
            signaled = false;
        }
        return WAIT_OBJECT_0;
    }
    std::optional<Clock::time_point> deadline() const override ZELK_REQUIRES(waitLock())
    {
        if (armed) {
            return due;
        }
        return std::nullopt;
    }

    void set(Clock::time_point when, std::chrono::milliseconds every)
    {
        LockGuard guard(waitLock());
        armed = true;
        due = when;
        period = every;
        signaled = false;
        wakeWaiters(); // waiters look at the new deadline
    }
    // No wake-up is needed: a waiter that sleeps towards the old due time looks once more, finds
    // the timer unarmed and sleeps on.
    void cancel()
    {
        LockGuard guard(waitLock());
        armed = false;
    }

private:
    // The signal of a due time that has passed.
    void fire(Clock::time_point now) const ZELK_REQUIRES(waitLock())
    {
        waitLock().assertHeld();
        if (!armed || now < due) {
            return;
        }
        signaled = true;
        if (period.count() > 0) {
            // Moves the due time past now in one step. With due 100, period 30 and now 175 (ms),
            // late is 2 and due becomes 190, so three due times give one signal.
            auto late = (now - due) / period;
            due += period * (late + 1); // missed periods are not made up
        } else {
            // A one-shot timer must disarm here. Otherwise its past due time would signal again
            // after each take and keep the waits from sleeping.
            armed = false;
        }
    }

    const bool manualReset;
    // Mutable because ready() is const and yet fires the timer; period is only read there.
    mutable bool armed ZELK_GUARDED_BY(waitLock()) = false;
    mutable bool signaled ZELK_GUARDED_BY(waitLock()) = false;
    mutable Clock::time_point due ZELK_GUARDED_BY(waitLock()){};
    std::chrono::milliseconds period ZELK_GUARDED_BY(waitLock()){0};
};

template<class Char>
HANDLE createTimer(bool manualReset, const Char* name)
{
    if (name && *name) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    return newHandle(make<TimerObject>(manualReset));
}

// 100-ns units between 1601-01-01 and 1970-01-01.
constexpr int64_t fileTimeOfUnixEpoch = 116444736000000000;

} // namespace
} // namespace platform

HANDLE CreateWaitableTimerA(LPSECURITY_ATTRIBUTES, BOOL manualReset, LPCSTR name)
{
    using namespace platform;
    return createTimer(manualReset != FALSE, name);
}

HANDLE CreateWaitableTimerW(LPSECURITY_ATTRIBUTES, BOOL manualReset, LPCWSTR name)
{
    using namespace platform;
    return createTimer(manualReset != FALSE, name);
}

// Turns either form of due time into a wait from now on the timer clock. An absolute time is
// converted once, so later changes of the system time do not move it.
BOOL SetWaitableTimer(HANDLE timer, const LARGE_INTEGER* dueTime, LONG period, PTIMERAPCROUTINE completion, LPVOID,
                      BOOL)
{
    using namespace platform;
    auto object = fromHandle<TimerObject>(timer);
    if (!object) {
        return FALSE;
    }
    if (!dueTime || period < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (completion) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    // The wait until the due time, in 100-ns units; at most about 31 years, so that the
    // nanoseconds cannot overflow.
    constexpr int64_t longest = 10'000'000'000'000'000;
    int64_t units = dueTime->QuadPart;
    int64_t wait;
    if (units < 0) {
        // The limit is tested before the sign is turned, as the smallest int64_t has no positive
        // counterpart. -10,000,000 gives 10,000,000 units, one second.
        wait = units < -longest ? longest : -units;
    } else {
        auto unixNow =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        int64_t nowUnits = unixNow / 100 + fileTimeOfUnixEpoch;
        // An absolute time that has passed, zero included, gives no wait, so the timer is due at
        // once.
        wait = units - nowUnits > longest ? longest : std::max<int64_t>(0, units - nowUnits);
    }
    auto when = timerNow() + std::chrono::nanoseconds(wait * 100);
    object->set(when, std::chrono::milliseconds(period));
    return TRUE;
}

BOOL CancelWaitableTimer(HANDLE timer)
{
    using namespace platform;
    auto object = fromHandle<TimerObject>(timer);
    if (!object) {
        return FALSE;
    }
    object->cancel();
    return TRUE;
}

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT milliseconds, TIMERPROC procedure)
{
    using namespace platform;
    Ref<MessageQueue> queue;
    if (window) {
        std::shared_ptr<Window> target = liveWindow(window);
        if (!target) {
            return 0;
        }
        if (target->remote) {
            SetLastError(ERROR_ACCESS_DENIED);
            return 0;
        }
        queue = target->queue;
    } else {
        queue = currentQueue();
    }
    // An interval of 0 is raised to USER_TIMER_MINIMUM.
    auto interval = std::chrono::milliseconds(std::clamp<UINT>(milliseconds, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM));
    LockGuard guard(waitLock());
    // Tested in the same hold of the lock as the insertion, so the queue's state cannot change in
    // between.
    if (!queue->alive) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    auto& timers = queue->timers;
    // Window and id together name a timer. Setting an existing one replaces its entry and restarts
    // its interval.
    auto it = std::find_if(timers.begin(), timers.end(),
                           [&](const QueueTimer& t) { return t.window == window && t.id == id; });
    // Without a window, an id that matches no timer is ignored and a fresh one is handed out.
    if (!window && it == timers.end()) {
        id = queue->nextThreadTimer++;
    }
    QueueTimer timer{window, id, interval, procedure, timerNow() + interval};
    if (it != timers.end()) {
        *it = timer;
    } else {
        timers.push_back(timer);
    }
    queue->wake(); // a waiting thread looks at the new deadline
    // Zero means failure, so a window timer with id 0 answers 1. It is still stored under 0, the
    // id KillTimer must be given.
    return window ? (id ? id : 1) : id;
}

BOOL KillTimer(HWND window, UINT_PTR id)
{
    using namespace platform;
    Ref<MessageQueue> queue;
    if (window) {
        std::shared_ptr<Window> target = liveWindow(window);
        if (!target || target->remote) {
            return FALSE;
        }
        queue = target->queue;
    } else {
        queue = currentQueue();
    }
    LockGuard guard(waitLock());
    auto removed = std::erase_if(queue->timers, [&](const QueueTimer& t) { return t.window == window && t.id == id; });
    if (removed == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}
