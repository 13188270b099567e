// Which lock guards what, said in the declarations (Clang's thread-safety attributes).
//
//     platform::Lock& tableLock();
//     int entries ZELK_GUARDED_BY(tableLock()) = 0;      // read and written with the lock held
//     void grow() ZELK_REQUIRES(tableLock());             // called with the lock held
//
// Under Clang the macros are the attributes, so that a build with -Wthread-safety checks
// them; under other compilers they expand to nothing. Only lock types declared as
// capabilities (platform::Lock, platform::RecursiveLock, platform::SharedLock, ...) can be named.
// A rule that the compiler cannot see is checked at run time as well: Lock::assertHeld().
#pragma once

#if defined(__clang__)
#define ZELK_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ZELK_THREAD_ANNOTATION(x)
#endif

// A type whose objects are locks.
#define ZELK_CAPABILITY(name) ZELK_THREAD_ANNOTATION(capability(name))
// A type whose objects hold a lock from construction to destruction.
#define ZELK_SCOPED_CAPABILITY ZELK_THREAD_ANNOTATION(scoped_lockable)
// A member or variable read and written only with the lock held.
#define ZELK_GUARDED_BY(lock) ZELK_THREAD_ANNOTATION(guarded_by(lock))
// A pointer whose target is read and written only with the lock held.
#define ZELK_PT_GUARDED_BY(lock) ZELK_THREAD_ANNOTATION(pt_guarded_by(lock))
// A function called with the locks held.
#define ZELK_REQUIRES(...) ZELK_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// A function called with the locks held at least shared (for reading).
#define ZELK_REQUIRES_SHARED(...) ZELK_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
// A function called without the locks held (it takes them).
#define ZELK_EXCLUDES(...) ZELK_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// A function that takes the locks (none named: the object it is called on).
#define ZELK_ACQUIRE(...) ZELK_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
// A function that takes the locks shared (none named: the object it is called on).
#define ZELK_ACQUIRE_SHARED(...) ZELK_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
// A function that lets the locks go (none named: the object it is called on).
#define ZELK_RELEASE(...) ZELK_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// A function that lets shared holds of the locks go (none named: the object it is called on).
#define ZELK_RELEASE_SHARED(...) ZELK_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
// A function that takes the locks when it answers the given value.
#define ZELK_TRY_ACQUIRE(...) ZELK_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// A function that stops the process unless the lock is held; the lock counts as held after it.
#define ZELK_ASSERT_CAPABILITY(lock) ZELK_THREAD_ANNOTATION(assert_capability(lock))
// A function that answers the given lock.
#define ZELK_RETURN_CAPABILITY(lock) ZELK_THREAD_ANNOTATION(lock_returned(lock))
// A function that the analysis leaves out (its locking is beyond what the attributes say).
#define ZELK_NO_THREAD_SAFETY_ANALYSIS ZELK_THREAD_ANNOTATION(no_thread_safety_analysis)
