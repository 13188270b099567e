// The elastic pool: tasks that wait for each other all run, queued tasks run before the pool is
// gone, and a pool that queues at its most threads runs every task on that many.
#include "com/rpc/ThreadPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace ThreadPoolTest_test {

using Com::Rpc::ThreadPool;

TEST(RpcThreadPool, GrowsWhileTasksBlock)
{
    // Each task waits until all have started: only a pool that grows for them lets that happen.
    constexpr int tasks = 16;
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0, met = 0, finished = 0;
    {
        ThreadPool pool;
        for (int i = 0; i < tasks; ++i) {
            ASSERT_TRUE(pool.submit([&] {
                std::unique_lock lock(mutex);
                ++started;
                changed.notify_all();
                if (changed.wait_for(lock, std::chrono::seconds(30), [&] { return started == tasks; })) {
                    ++met;
                }
                ++finished;
                changed.notify_all();
            }));
        }
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return finished == tasks; }));
        EXPECT_EQ(met, tasks);
        EXPECT_EQ(pool.threadCount(), size_t(tasks));
    }
}

TEST(RpcThreadPool, QueuedTasksRunBeforeThePoolEnds)
{
    std::atomic<int> ran{0};
    {
        ThreadPool pool;
        for (int i = 0; i < 100; ++i) {
            ASSERT_TRUE(pool.submit([&] { ++ran; }));
        }
    }
    EXPECT_EQ(ran, 100);
}

TEST(RpcThreadPool, APoolThatQueuesRunsEveryTaskOnItsMostThreads)
{
    constexpr int tasks = 10;
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0, most = 0, finished = 0;
    bool open = false;
    {
        ThreadPool pool(std::chrono::seconds(10), 2, ThreadPool::WhenFull::Queue);
        for (int i = 0; i < tasks; ++i) {
            ASSERT_TRUE(pool.submit([&] {
                std::unique_lock lock(mutex);
                most = std::max(most, ++running);
                changed.notify_all();
                changed.wait_for(lock, std::chrono::seconds(30), [&] { return open; });
                --running;
                ++finished;
                changed.notify_all();
            }));
        }
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return running == 2; }));
        open = true;
        changed.notify_all();
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return finished == tasks; }));
        EXPECT_EQ(most, 2);
        EXPECT_EQ(pool.threadCount(), 2u);
    }
}

} // namespace ThreadPoolTest_test
