// Locks of the process that know which thread holds them, so that "called with the lock held"
// is a check (assertHeld) and not only a comment.
//
//     platform::Lock& tableLock();                 // one lock of the process, never destroyed
//     platform::LockGuard guard(tableLock());      // held to the end of the scope
//     ...
//     void grow() ZELK_REQUIRES(tableLock())       // the rule, for Clang's analysis
//     {
//         tableLock().assertHeld();                // and at run time
//     }
//
// With assertions on (win32/Check.h) assertHeld() stops the process, naming the lock and the
// caller, when the calling thread does not hold the lock; a Lock also stops when a thread takes
// it twice, or takes it while holding the lock named as its inner one (the order rule "this
// lock may be held while the inner one is taken, never the other way round"). With assertions
// off these checks cost nothing; the owner is recorded either way (a relaxed store).
//
// The constructors are constant expressions: a lock of the process (a global, a static) is
// ready before any code runs, as a std::mutex is, and its destructor does nothing. This header
// is the one place of the production code that names the standard library's mutexes and
// condition variables (scripts/check-locks.py refuses them elsewhere): the rest uses the types
// below, which the analysis sees.
#pragma once

#include "win32/Check.h"
#include "win32/sync/ThreadAnnotations.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <shared_mutex>

namespace platform {

// What both kinds of lock keep besides their mutex: the thread that holds it, and a name.
class LockHolder {
public:
    // Whether the calling thread holds the lock.
    bool heldByMe() const { return owner.load(std::memory_order_relaxed) == pthread_self(); }

protected:
    // `name` is how failures call the lock ("waitLock()"); it must outlive the lock.
    constexpr explicit LockHolder(const char* name) : name(name) {}
    void checkHeld(const SourcePlace& where) const
    {
        if constexpr (assertionsOn) {
            if (!heldByMe()) {
                notHeld(where);
            }
        }
    }
    [[noreturn]] void notHeld(const SourcePlace& where) const;

    static constexpr pthread_t noThread{};  // no thread's pthread_self (glibc's is an address)
    std::atomic<pthread_t> owner{noThread}; // the holder, noThread when it is free
    const char* const name;
};

// A mutex that is not recursive.
class ZELK_CAPABILITY("mutex") Lock : public LockHolder {
public:
    // `inner`, if given, is a lock that may be taken while this one is held, never the other
    // way round.
    constexpr explicit Lock(const char* name, const Lock* inner = nullptr) : LockHolder(name), inner(inner) {}
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    void lock() ZELK_ACQUIRE()
    {
        if constexpr (assertionsOn) {
            checkTake();
        }
        mutex.lock();
        owner.store(pthread_self(), std::memory_order_relaxed);
    }
    void unlock() ZELK_RELEASE()
    {
        assertHeld();
        owner.store(noThread, std::memory_order_relaxed);
        mutex.unlock();
    }

    void assertHeld(SourcePlace where = SourcePlace::here()) const ZELK_ASSERT_CAPABILITY(this) { checkHeld(where); }

private:
    void checkTake() const;

    std::mutex mutex;
    const Lock* const inner;
};

// A recursive mutex: the thread that holds it may take it again, and lets it go as often.
// It survives a fork: a thread that holds it across fork() is the same thread in the child
// (the same pthread_self) and lets it go there.
class ZELK_CAPABILITY("mutex") RecursiveLock : public LockHolder {
public:
    constexpr explicit RecursiveLock(const char* name) : LockHolder(name) {}
    RecursiveLock(const RecursiveLock&) = delete;
    RecursiveLock& operator=(const RecursiveLock&) = delete;

    void lock() ZELK_ACQUIRE()
    {
        if (heldByMe()) {
            ++count;
            return;
        }
        mutex.lock();
        owner.store(pthread_self(), std::memory_order_relaxed);
        count = 1;
    }
    // Takes the lock when that needs no wait (at once when the caller holds it already).
    bool tryLock() ZELK_TRY_ACQUIRE(true)
    {
        if (heldByMe()) {
            ++count;
            return true;
        }
        if (!mutex.try_lock()) {
            return false;
        }
        owner.store(pthread_self(), std::memory_order_relaxed);
        count = 1;
        return true;
    }
    void unlock() ZELK_RELEASE()
    {
        assertHeld();
        if (--count == 0) {
            owner.store(noThread, std::memory_order_relaxed);
            mutex.unlock();
        }
    }

    void assertHeld(SourcePlace where = SourcePlace::here()) const ZELK_ASSERT_CAPABILITY(this) { checkHeld(where); }

private:
    std::mutex mutex;
    int count = 0; // how often the owner took it; only the owner touches it
};

// A lock for readers and writers: many threads may hold it shared, or one exclusively. It is
// std::shared_mutex, told to Clang's analysis; it does not know its holders (no assertHeld).
class ZELK_CAPABILITY("mutex") SharedLock {
public:
    SharedLock() = default;
    SharedLock(const SharedLock&) = delete;
    SharedLock& operator=(const SharedLock&) = delete;

    void lock() ZELK_ACQUIRE() { mutex.lock(); }
    void unlock() ZELK_RELEASE() { mutex.unlock(); }
    void lock_shared() ZELK_ACQUIRE_SHARED() { mutex.lock_shared(); }
    void unlock_shared() ZELK_RELEASE_SHARED() { mutex.unlock_shared(); }

private:
    std::shared_mutex mutex;
};

// Holds a SharedLock shared from its construction to its destruction (std::shared_lock, told to
// the analysis); LockGuard holds it exclusively.
template<class L>
class ZELK_SCOPED_CAPABILITY SharedGuard {
public:
    explicit SharedGuard(L& lock) ZELK_ACQUIRE_SHARED(lock) : lock(lock) { lock.lock_shared(); }
    ~SharedGuard() ZELK_RELEASE() { lock.unlock_shared(); }
    SharedGuard(const SharedGuard&) = delete;
    SharedGuard& operator=(const SharedGuard&) = delete;

private:
    L& lock;
};

// Holds a lock from its construction to its destruction. It is std::lock_guard, told to
// Clang's analysis (the standard library's guards carry no annotations).
template<class L>
class ZELK_SCOPED_CAPABILITY LockGuard {
public:
    explicit LockGuard(L& lock) ZELK_ACQUIRE(lock) : lock(lock) { lock.lock(); }
    ~LockGuard() ZELK_RELEASE() { lock.unlock(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    L& lock;
};

// A condition variable for the locks above (std::condition_variable_any, so that it works with
// all of them): a thread waits on it through a ConditionGuard, another wakes the waiters with
// notifyOne or notifyAll (with or without the lock held).
class Condition {
public:
    Condition() = default;
    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;

    void notifyOne() noexcept { condition.notify_one(); }
    void notifyAll() noexcept { condition.notify_all(); }

private:
    template<class L>
    friend class ConditionGuard;
    std::condition_variable_any condition;
};

// Holds a lock from its construction to its destruction, as LockGuard does, and waits on a
// Condition with it. The wait lets the lock go while it sleeps and takes it again before it
// answers, out of the analysis' sight: to the analysis the lock is held from the construction to
// the destruction, which is true wherever the caller's code runs. Write the condition as a loop
// in the calling function, which the analysis sees whole (a lambda is analysed on its own). A
// RecursiveLock waited on is held once (the wait lets go of one hold):
//
//     platform::ConditionGuard guard(m_lock);
//     while (!m_ready) {            // read with the lock held, and checked so
//         guard.wait(m_changed);
//     }
//
// It is also the hold that may let the lock go before its end and take it again (unlock, lock),
// as std::unique_lock does; the analysis follows both.
template<class L>
class ZELK_SCOPED_CAPABILITY ConditionGuard {
public:
    explicit ConditionGuard(L& lock) ZELK_ACQUIRE(lock) : relock{lock}
    {
        lock.lock();
        holding = true;
    }
    ~ConditionGuard() ZELK_RELEASE()
    {
        if (holding) {
            relock.held.unlock();
        }
    }
    ConditionGuard(const ConditionGuard&) = delete;
    ConditionGuard& operator=(const ConditionGuard&) = delete;

    // Lets the lock go before the end of the scope, and takes it again.
    void unlock() ZELK_RELEASE()
    {
        ZELK_ASSERT(holding, "a hold let go twice");
        holding = false;
        relock.held.unlock();
    }
    void lock() ZELK_ACQUIRE()
    {
        ZELK_ASSERT(!holding, "a hold taken twice");
        relock.held.lock();
        holding = true;
    }
    // Whether the hold has the lock (false between unlock and lock).
    bool ownsLock() const { return holding; }

    // Sleeps until `condition` is notified (or wakes spuriously); the lock is held again on return.
    // The caller holds the lock through this hold (checked with assertions on).
    void wait(Condition& condition, SourcePlace where = SourcePlace::here())
    {
        checkWaiting(where);
        condition.condition.wait(relock);
    }
    // The same, ending at `deadline` at the latest: std::cv_status::timeout when it passed.
    template<class Clock, class Duration>
    std::cv_status waitUntil(Condition& condition, const std::chrono::time_point<Clock, Duration>& deadline,
                             SourcePlace where = SourcePlace::here())
    {
        checkWaiting(where);
        return condition.condition.wait_until(relock, deadline);
    }

private:
    // A wait lets the lock go: the calling thread must hold it, through this hold.
    void checkWaiting(const SourcePlace& where) const
    {
        if constexpr (assertionsOn) {
            if (!holding) {
                checkFailed("ownsLock()", "a wait on a hold that has let its lock go", where);
            }
            if constexpr (requires { relock.held.assertHeld(where); }) {
                relock.held.assertHeld(where);
            }
        }
    }

    // What the condition variable lets go and takes again, inside its wait.
    struct Relock {
        L& held;
        void lock() ZELK_NO_THREAD_SAFETY_ANALYSIS { held.lock(); }     // the wait takes it back
        void unlock() ZELK_NO_THREAD_SAFETY_ANALYSIS { held.unlock(); } // the wait lets it go
    };
    Relock relock;
    bool holding = false; // false between unlock and lock
};

} // namespace platform
