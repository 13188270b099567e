/*
 * Checks the lock from both sides: the holding thread takes and gives back its own locks, while a
 * helper asks from a second thread whether the section is free. A try on the holder's own thread
 * would succeed and prove nothing.
 */
#include "System/Threading/CriticalSection.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

namespace ThreadCriticalSectionTest_test {

using System::Threading::CriticalSection;

// Answers whether another thread can take the section now (and gives it back if so).
bool freeForOthers(CriticalSection& section)
{
    // The async policy forces a new thread, and get waits for it, so the probe has given the lock
    // back before the caller goes on.
    return std::async(std::launch::async,
                      [&section] {
                          if (!section.tryLock()) {
                              return false;
                          }
                          section.unlock();
                          return true;
                      })
        .get();
}

TEST(ThreadCriticalSection, ReentrantForItsHolder)
{
    CriticalSection section;
    EXPECT_TRUE(freeForOthers(section));
    section.lock();
    EXPECT_TRUE(section.tryLock());
    section.lock();
    EXPECT_FALSE(freeForOthers(section));
    // Three locks are held here, the successful tryLock included, so two unlocks leave one.
    section.unlock();
    section.unlock();
    EXPECT_FALSE(freeForOthers(section)); // one lock still held
    section.unlock();
    EXPECT_TRUE(freeForOthers(section));
}

TEST(ThreadCriticalSection, UnlockByAnotherThreadChangesNothing)
{
    CriticalSection section;
    section.lock();
    std::async(std::launch::async, [&section] { section.unlock(); }).get();
    // The holder's count is unchanged too: the single unlock below frees the section.
    EXPECT_FALSE(freeForOthers(section));
    section.unlock();
    EXPECT_TRUE(freeForOthers(section));
}

TEST(ThreadCriticalSection, ScopedLocksExcludeEachOther)
{
    CriticalSection section;
    int counter = 0; // plain: only the lock protects it
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) {
                // The inner lock would block for ever if the section were not re-entrant. Four
                // threads of 5000 rounds reach 20000 only when no increment is lost.
                CriticalSection::ScopedLock outer(section);
                CriticalSection::ScopedLock inner(section);
                ++counter;
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(counter, 20000);
    EXPECT_TRUE(freeForOthers(section));
}

} // namespace ThreadCriticalSectionTest_test
