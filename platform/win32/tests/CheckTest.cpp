#include "win32/Check.h"
#include "win32/sync/Lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>

namespace CheckTest_test {

// Death tests run the statement in a child that starts this program again, so that the other
// threads of the process (the child watcher, pool threads) cannot leave a lock taken in it.
class Checks : public ::testing::Test {
protected:
    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        if (!platform::assertionsOn) {
            GTEST_SKIP() << "assertions are off in this build: ZELK_ASSERTIONS is set only for Debug and "
                            "sanitizer builds, so a failed check does not stop the process here";
        }
    }
};

int evaluations = 0;

bool counted(bool value)
{
    ++evaluations;
    return value;
}

std::string countedMessage()
{
    ++evaluations;
    return "a message";
}

TEST(ChecksOff, ConditionAndMessageAreNotEvaluated)
{
    if (platform::assertionsOn) {
        GTEST_SKIP() << "assertions are on in this build (Debug or a sanitizer build)";
    }
    evaluations = 0;
    ZELK_ASSERT(counted(false), countedMessage());
    EXPECT_EQ(evaluations, 0);
}

TEST_F(Checks, PassingCheckEvaluatesItsConditionOnceAndNotItsMessage)
{
    evaluations = 0;
    ZELK_ASSERT(counted(true), countedMessage());
    EXPECT_EQ(evaluations, 1);
}

TEST_F(Checks, FailedCheckStopsWithPlaceConditionAndMessage)
{
    const std::string report = "CheckTest\\.cpp:" + std::to_string(__LINE__ + 2) +
                               ": .*TestBody.*: assertion failed: 1 \\+ 1 == 3: arithmetic broke\n";
    EXPECT_DEATH(ZELK_ASSERT(1 + 1 == 3, std::string("arithmetic ") + "broke"), report);
}

TEST_F(Checks, LockAssertHeld)
{
    platform::Lock lock("testLock()");
    EXPECT_FALSE(lock.heldByMe());
    EXPECT_DEATH(lock.assertHeld(), "CheckTest\\.cpp:[0-9]+: .*testLock\\(\\) is not held by the calling thread");
    {
        std::lock_guard guard(lock);
        EXPECT_TRUE(lock.heldByMe());
        lock.assertHeld();
        // Held by this thread, not by another one.
        std::thread other([&] { EXPECT_FALSE(lock.heldByMe()); });
        other.join();
    }
    EXPECT_FALSE(lock.heldByMe());
}

TEST_F(Checks, LockTakenTwiceByOneThreadStops)
{
    platform::Lock lock("testLock()");
    EXPECT_DEATH(
        {
            std::lock_guard first(lock);
            std::lock_guard second(lock);
        },
        "testLock\\(\\) is taken twice by one thread");
}

TEST_F(Checks, LockOrderIsChecked)
{
    platform::Lock inner("innerLock()");
    platform::Lock outer("outerLock()", &inner);
    {
        // The allowed order: outer, then inner.
        std::lock_guard first(outer);
        std::lock_guard second(inner);
        outer.assertHeld();
        inner.assertHeld();
    }
    EXPECT_DEATH(
        {
            std::lock_guard first(inner);
            std::lock_guard second(outer);
        },
        "outerLock\\(\\) is taken while innerLock\\(\\) is held \\(the wrong order\\)");
}

TEST_F(Checks, RecursiveLockIsHeldUntilItsLastUnlock)
{
    platform::RecursiveLock lock("recursiveLock()");
    EXPECT_DEATH(lock.assertHeld(), "recursiveLock\\(\\) is not held by the calling thread");
    lock.lock();
    lock.lock();
    lock.unlock();
    lock.assertHeld(); // still once
    std::thread other([&] { EXPECT_FALSE(lock.heldByMe()); });
    other.join();
    lock.unlock();
    EXPECT_FALSE(lock.heldByMe());
    EXPECT_DEATH(lock.unlock(), "recursiveLock\\(\\) is not held by the calling thread");
}

// The waiter holds the lock when it starts the other thread, so that thread can take the lock
// (and set the flag) only while the waiter sleeps in the wait: the wait must let it go.
template<class AnyLock>
void expectWaitLetsTheLockGoAndHoldsItAgain(AnyLock& lock)
{
    platform::Condition changed;
    bool ready = false;
    std::thread setter;
    {
        platform::ConditionGuard guard(lock);
        setter = std::thread([&] {
            platform::LockGuard inner(lock);
            ready = true;
            changed.notifyAll();
        });
        while (!ready) {
            guard.wait(changed);
            EXPECT_TRUE(lock.heldByMe());
        }
        EXPECT_TRUE(lock.heldByMe());
    }
    EXPECT_FALSE(lock.heldByMe());
    setter.join();
    EXPECT_TRUE(ready);
}

TEST(ConditionGuard, WaitLetsTheLockGoAndHoldsItAgainOnReturn)
{
    platform::Lock lock("testLock()");
    expectWaitLetsTheLockGoAndHoldsItAgain(lock);
}

TEST(ConditionGuard, WaitUntilAPassedDeadlineAnswersTimeoutWithTheLockHeld)
{
    platform::Lock lock("testLock()");
    platform::Condition changed;
    platform::ConditionGuard guard(lock);
    const auto passed = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    EXPECT_EQ(guard.waitUntil(changed, passed), std::cv_status::timeout);
    EXPECT_TRUE(lock.heldByMe());
}

TEST(ConditionGuard, WorksWithARecursiveLock)
{
    platform::RecursiveLock lock("recursiveLock()");
    expectWaitLetsTheLockGoAndHoldsItAgain(lock);
}

// A hold let go before its end: another thread takes the lock meanwhile, the hold takes it
// back, and its end lets it go once (a second unlock would stop an assertion build, and leave
// the lock broken in the others).
TEST(ConditionGuard, UnlockLetsTheLockGoUntilLockAndTheEndLetsGoOnce)
{
    platform::Lock lock("testLock()");
    {
        platform::ConditionGuard guard(lock);
        guard.unlock();
        EXPECT_FALSE(lock.heldByMe());
        std::async(std::launch::async, [&] { platform::LockGuard other(lock); }).get();
        guard.lock();
        EXPECT_TRUE(lock.heldByMe());
        guard.unlock();
    }
    EXPECT_FALSE(lock.heldByMe());
    auto taken = std::async(std::launch::async, [&] { platform::LockGuard other(lock); });
    EXPECT_EQ(taken.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

// A wait lets the lock go and takes it again: on a hold that has let its lock go, it would let go
// of a lock the caller does not hold. Both waits stop there, naming the caller.
TEST_F(Checks, AWaitOnAHoldThatLetItsLockGoStops)
{
    platform::Lock lock("testLock()");
    platform::Condition changed;
    const char* const report = "CheckTest\\.cpp:[0-9]+: .*a wait on a hold that has let its lock go";
    EXPECT_DEATH(
        {
            platform::ConditionGuard guard(lock);
            guard.unlock();
            guard.wait(changed);
        },
        report);
    EXPECT_DEATH(
        {
            platform::ConditionGuard guard(lock);
            guard.unlock();
            guard.waitUntil(changed, std::chrono::steady_clock::now() + std::chrono::hours(1));
        },
        report);
}

TEST(RecursiveLock, TryLockTakesAFreeOrOwnLockAndNotAnotherThreadsOne)
{
    platform::RecursiveLock lock("recursiveLock()");
    ASSERT_TRUE(lock.tryLock());
    ASSERT_TRUE(lock.tryLock());
    EXPECT_FALSE(std::async(std::launch::async, [&] { return lock.tryLock(); }).get());
    lock.unlock();
    EXPECT_TRUE(lock.heldByMe());
    lock.unlock();
    EXPECT_FALSE(lock.heldByMe());
    const bool tookIt = std::async(std::launch::async, [&] {
                            if (!lock.tryLock()) {
                                return false;
                            }
                            lock.unlock();
                            return true;
                        }).get();
    EXPECT_TRUE(tookIt);
}

// The locks of the process are ready before any code runs (constant initialisation), as a
// std::mutex is, so that code of another source's static initialiser may take them.
constinit platform::Lock constantLock("constantLock");
constinit platform::RecursiveLock constantRecursiveLock("constantRecursiveLock");

TEST(Lock, IsConstantInitialised)
{
    platform::LockGuard hold(constantLock);
    platform::LockGuard again(constantRecursiveLock);
    EXPECT_TRUE(constantLock.heldByMe());
    EXPECT_TRUE(constantRecursiveLock.heldByMe());
}

// Readers hold a SharedLock together; a writer holds it alone, so a reader that comes while it
// writes sees the write whole.
TEST(SharedLock, SharedGuardsHoldItTogetherAndLockGuardAlone)
{
    platform::SharedLock lock;
    std::future<bool> second; // outlives the first hold, so that a failure cannot hang the test
    {
        platform::SharedGuard first(lock);
        second = std::async(std::launch::async, [&] {
            platform::SharedGuard reader(lock);
            return true;
        });
        EXPECT_EQ(second.wait_for(std::chrono::seconds(30)), std::future_status::ready)
            << "a second reader waits for the first";
    }
    EXPECT_TRUE(second.get());
    int value = 0;
    std::future<int> reader;
    {
        platform::LockGuard writer(lock);
        reader = std::async(std::launch::async, [&] {
            platform::SharedGuard hold(lock);
            return value;
        });
        value = 1;
    }
    EXPECT_EQ(reader.get(), 1);
}

} // namespace CheckTest_test
