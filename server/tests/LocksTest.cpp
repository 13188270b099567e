// The server's locks (Threading/Mutex.h, CriticalSectionWrapper.h, ScopedLock.h): named mutexes
// shared by name in one process and across processes, time-outs, abandonment, recursion and
// release by a thread that does not hold the lock.
#include "Threading/CriticalSectionWrapper.h"
#include "Threading/Mutex.h"
#include "Threading/ScopedLock.h"

#include "testing/Child.h"
#include "testing/TempFolder.h"
#include "win32/Check.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace LocksTest_test {

using Zelk::Threading::CriticalSectionWrapper;
using Zelk::Threading::Mutex;
using Zelk::Threading::ScopedLock;

// Runs `body` on a thread of its own and answers its result.
template<class F>
auto onOtherThread(F body)
{
    return std::async(std::launch::async, body).get();
}

TEST(ServerMutex, TwoObjectsOfOneNameInOneProcessExcludeEachOther)
{
    ZelkTest::StateRoot root;
    Mutex first("Test Lock");
    Mutex second("Test Lock");
    ASSERT_TRUE(first.Lock(0));
    EXPECT_FALSE(onOtherThread([&] { return second.Lock(0); }));
    EXPECT_TRUE(first.Lock(0)) << "recursive for its holder";
    EXPECT_TRUE(first.Unlock());
    EXPECT_FALSE(onOtherThread([&] { return second.Lock(0); })) << "one take still held";
    EXPECT_TRUE(first.Unlock());
    EXPECT_FALSE(first.Unlock()) << "every take was given back";
    EXPECT_TRUE(onOtherThread([&] { return second.Lock(0) && second.Unlock(); }));
}

TEST(ServerMutex, ALockThatIsHeldElsewhereTimesOutAfterItsLimit)
{
    ZelkTest::StateRoot root;
    Mutex mine("Timed Lock");
    ASSERT_TRUE(mine.Lock(INFINITE));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(onOtherThread([] { return Mutex("Timed Lock").Lock(300); }));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
    EXPECT_TRUE(mine.Unlock());
}

TEST(ServerMutex, UnlockByAThreadThatDoesNotHoldItAnswersFalseAndChangesNothing)
{
    ZelkTest::StateRoot root;
    Mutex mutex("Owned Lock");
    ASSERT_TRUE(mutex.Lock(0));
    EXPECT_FALSE(onOtherThread([&] { return mutex.Unlock(); }));
    EXPECT_FALSE(onOtherThread([&] { return mutex.Lock(0); })) << "still held by this thread";
    EXPECT_TRUE(mutex.Unlock());
}

TEST(ServerMutex, AThreadThatEndedHoldingTheMutexLeavesItAbandonedToTheNextTaker)
{
    ZelkTest::StateRoot root;
    Mutex mutex("Abandoned Lock");
    std::thread([&] { ASSERT_TRUE(mutex.Lock(0)); }).join();
    EXPECT_FALSE(mutex.Lock(0)) << "abandoned answers false";
    EXPECT_FALSE(onOtherThread([&] { return mutex.Lock(0); })) << "yet the caller holds it";
    EXPECT_TRUE(mutex.Unlock());
    EXPECT_TRUE(onOtherThread([&] { return mutex.Lock(0) && mutex.Unlock(); }));
}

TEST(ServerMutex, AMutexThatCouldNotBeMadeAnswersFalseAndScopedLockRunsAllTheSame)
{
    ZelkTest::StateRoot root;
    Mutex broken(std::string(300, 'x').c_str()); // too long to name a lock file
    EXPECT_FALSE(broken.Lock(0));
    EXPECT_FALSE(broken.Unlock());
    bool ran = false;
    {
        ScopedLock guard(broken);
        ran = true;
    }
    EXPECT_TRUE(ran);
}

TEST(ServerMutex, ScopedLockHoldsForItsScope)
{
    ZelkTest::StateRoot root;
    Mutex mutex("Scoped Lock");
    {
        ScopedLock guard(mutex);
        EXPECT_FALSE(onOtherThread([] { return Mutex("Scoped Lock").Lock(0); }));
    }
    EXPECT_TRUE(onOtherThread([] {
        Mutex other("Scoped Lock");
        return other.Lock(0) && other.Unlock();
    }));
}

// Holds the mutex named by its argument, says so, and ends holding it when told.
const ZelkTest::ChildRole holderRole("server-lock-holder", [](const std::string& name) {
    Mutex mutex(name.c_str());
    if (!mutex.Lock(0)) {
        return 1;
    }
    ZelkTest::toParent('L');
    ZelkTest::fromParent();
    return 0; // ends without Unlock
});

TEST(ServerMutex, ExcludesAcrossProcessesAndIsAbandonedWhenItsHolderEnds)
{
    ZelkTest::StateRoot root;
    Mutex mutex("Shared Lock");
    ZelkTest::Child child("server-lock-holder", "Shared Lock");
    ASSERT_EQ(child.receive(), 'L');
    EXPECT_FALSE(mutex.Lock(0));
    child.send('G');
    ASSERT_EQ(child.finish(), 0u);
    EXPECT_FALSE(mutex.Lock(INFINITE)) << "abandoned by the ended process";
    EXPECT_TRUE(mutex.Unlock()) << "the waiter owns it";
}

TEST(ServerCriticalSection, IsReentrantAndMakesOtherThreadsWait)
{
    CriticalSectionWrapper section;
    section.Lock();
    section.Lock();
    std::atomic<bool> entered{false};
    std::thread other([&] {
        section.Lock();
        entered = true;
        section.Unlock();
    });
    section.Unlock();
    EXPECT_FALSE(entered.load()) << "one take is still held";
    section.Unlock();
    other.join();
    EXPECT_TRUE(entered.load());
}

// assertHeld knows the holder: the holding thread passes, any other thread (or the holder once
// it gave every take back) stops.
TEST(ServerCriticalSection, AssertHeldPassesOnlyForTheHoldingThread)
{
    if constexpr (!platform::assertionsOn) {
        GTEST_SKIP() << "the check is compiled out";
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CriticalSectionWrapper section;
    EXPECT_DEATH(section.assertHeld(), "does not hold the lock");
    {
        CriticalSectionWrapper::Hold hold(section);
        section.assertHeld();
        std::thread other([&] { EXPECT_DEATH(section.assertHeld(), "does not hold the lock"); });
        other.join();
    }
    EXPECT_DEATH(section.assertHeld(), "does not hold the lock");
}

// Hold lets its one take go and takes it again, and at its end gives back only a take it still
// has: a take of the caller's own, made before, stays.
TEST(ServerCriticalSection, HoldGivesBackOnlyTheTakeItHolds)
{
    if constexpr (!platform::assertionsOn) {
        GTEST_SKIP() << "the check is compiled out";
    }
    CriticalSectionWrapper section;
    section.Lock();
    {
        CriticalSectionWrapper::Hold hold(section);
        EXPECT_TRUE(hold.owns_lock());
        hold.unlock();
        EXPECT_FALSE(hold.owns_lock());
        section.assertHeld(); // the caller's take
    }
    section.assertHeld();
    {
        CriticalSectionWrapper::Hold hold(section);
        hold.unlock();
        hold.lock();
        EXPECT_TRUE(hold.owns_lock());
    }
    section.assertHeld();
    section.Unlock();
    // Every take given back: another thread takes it.
    auto taken = std::async(std::launch::async, [&] {
        CriticalSectionWrapper::Hold hold(section);
        return true;
    });
    ASSERT_EQ(taken.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_TRUE(taken.get());
}

} // namespace LocksTest_test
