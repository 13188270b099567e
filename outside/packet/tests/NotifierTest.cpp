// The notifier thread (packet/Notifier.h): jobs in the order posted, none taken while stopped,
// a stop from inside a job, and no thread while idle.
#include "packet/Notifier.h"

#include "testing/ThreadEnd.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <vector>

namespace NotifierTest_test {

using Zelk::Outside::Notifier;

TEST(Notifier, RunsJobsInTheOrderPostedAndTakesNoneWhileStopped)
{
    Notifier notifier;
    std::vector<int> seen; // the notifier's thread alone writes it until `done`
    std::promise<void> done;
    for (int i = 0; i < 100; ++i) {
        notifier.post([&, i] {
            seen.push_back(i);
            if (i == 99) {
                done.set_value();
            }
        });
    }
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    std::vector<int> expected(100);
    for (int i = 0; i < 100; ++i) {
        expected[static_cast<size_t>(i)] = i;
    }
    EXPECT_EQ(seen, expected);

    notifier.stop();
    bool ranWhileStopped = false;
    notifier.post([&] { ranWhileStopped = true; });
    notifier.resume();
    std::promise<void> after;
    notifier.post([&] { after.set_value(); });
    ASSERT_EQ(after.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_FALSE(ranWhileStopped);
}

TEST(Notifier, AJobMayStopItsOwnNotifier)
{
    Notifier notifier;
    std::promise<void> stopped;
    notifier.post([&] {
        notifier.stop(); // does not wait for itself
        stopped.set_value();
    });
    ASSERT_EQ(stopped.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    notifier.resume();
    std::promise<void> again;
    notifier.post([&] { again.set_value(); });
    EXPECT_EQ(again.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
}

// A notifier with nothing left to do keeps no thread (a port whose peer has gone keeps none); the
// next job starts another.
TEST(Notifier, AnIdleNotifierKeepsNoThread)
{
    Notifier notifier;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const auto ended = std::make_shared<std::promise<void>>();
        notifier.post([ended] { ZelkTest::threadEnd.ended = ended; });
        EXPECT_EQ(ended->get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready)
            << "the thread stayed after its last job";
    }
}

} // namespace NotifierTest_test
