/*
 * Exercises the thread wrapper with two kinds of work: one that reports its progress and can be
 * held at a gate, and one that throws. Promises and futures, not sleeps, order the steps of the
 * test and the running thread, so a test can act while the work is surely held. The work must
 * outlive its thread: an abandoned one is kept until it reports its end, or is never deleted.
 */
#include "System/Threading/Thread.h"

#include "Lang/Throw.h"

#include "win32/process/Thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <stdexcept>

namespace ThreadTest_test {

using System::Threading::Thread;
using System::Time::Span;

const auto generous = std::chrono::seconds(60); // only reached when something is broken

// A work that reports where it ran and waits for a release (or a stop) when asked to.
class GateWork : public Thread::Work {
public:
    // The shared future is taken from the promise, which works because release is declared before
    // released and members are initialised in declaration order.
    explicit GateWork(bool waitForRelease = false, bool stopReleases = false)
        : waitForRelease(waitForRelease), stopReleases(stopReleases), released(release.get_future().share())
    {}

    void run() override
    {
        ranOn = GetCurrentThreadId();
        stopSeenAtStart = isStopRequested();
        yielded = yield();
        started.set_value();
        if (waitForRelease) {
            released.wait();
        }
        finished = true;
        ended.set_value();
    }
    void onStop() override
    {
        ++stops;
        if (stopReleases) {
            open();
        }
    }
    void open()
    {
        // Both onStop and a test may open the gate; a second set_value on the promise would throw,
        // and call_once prevents it.
        std::call_once(opened, [this] { release.set_value(); });
    }

    const bool waitForRelease;
    const bool stopReleases;
    std::promise<void> release;
    std::shared_future<void> released;
    std::once_flag opened;
    std::promise<void> started;
    std::promise<void> ended;
    std::atomic<DWORD> ranOn{0};
    std::atomic<bool> stopSeenAtStart{false};
    std::atomic<bool> yielded{false};
    std::atomic<bool> finished{false};
    std::atomic<int> stops{0};
};

TEST(Thread, RunsItsWorkOnceStarted)
{
    GateWork work;
    EXPECT_FALSE(work.yield()); // not under a thread
    Thread thread(&work);
    EXPECT_EQ(thread.getState(), Thread::Created);
    EXPECT_NE(thread.getThreadId(), 0xFFFFFFFFu);
    thread.start();
    EXPECT_EQ(thread.waitForStop(Span::none()), WAIT_OBJECT_0);
    EXPECT_EQ(thread.getState(), Thread::Finished);
    EXPECT_TRUE(work.finished);
    EXPECT_TRUE(work.yielded);
    EXPECT_EQ(work.ranOn.load(), thread.getThreadId());
    EXPECT_NE(work.ranOn.load(), GetCurrentThreadId());
    EXPECT_FALSE(thread.hasFailed());
    // Without a failure getLastError answers a default exception, and this is its text.
    EXPECT_STREQ(thread.getLastError().what(), "Unknown Exception");

    thread.stop(); // finished: nothing happens
    EXPECT_EQ(thread.getState(), Thread::Finished);
    EXPECT_EQ(work.stops.load(), 0);
}

TEST(Thread, StopBeforeStartRunsWithTheFlagSet)
{
    GateWork work;
    Thread thread(&work);
    // onStop runs here on the test's thread, before the work has begun. The later start replaces
    // StopRequested by Running, but the work's own flag stays set.
    thread.stop();
    EXPECT_EQ(thread.getState(), Thread::StopRequested);
    EXPECT_EQ(work.stops.load(), 1);
    EXPECT_TRUE(work.isStopRequested());
    thread.start();
    EXPECT_EQ(thread.waitForStop(Span(0, 0, 1, 0)), WAIT_OBJECT_0);
    EXPECT_TRUE(work.stopSeenAtStart);
    EXPECT_EQ(thread.getState(), Thread::Finished);
}

TEST(Thread, StopWakesAWaitingWork)
{
    GateWork work(true, true);
    Thread thread(&work);
    thread.start();
    // Makes the stop arrive once run is under way; onStop then opens the gate at which run waits.
    work.started.get_future().wait();
    thread.stop();
    EXPECT_EQ(thread.waitForStop(Span::fromSeconds(60)), WAIT_OBJECT_0);
    EXPECT_EQ(thread.getState(), Thread::Finished);
    EXPECT_EQ(work.stops.load(), 1);
}

class ThrowingWork : public Thread::Work {
public:
    explicit ThrowingWork(int kind) : kind(kind) {}
    void run() override
    {
        // One kind for each catch clause of the thread's entry: a Lang::Exception, a
        // std::exception and a value that is neither.
        switch (kind) {
        case 0: LANG_THROW(Lang::OutOfRangeException("index", 7));
        case 1: throw std::runtime_error("bad things");
        default: throw 42;
        }
    }
    const int kind;
};

TEST(Thread, ExceptionsOfTheWorkAreKept)
{
    struct Row {
        int kind;
        const char* message;
        bool locationIsUnknown;
    };
    const Row rows[] = {
        {0, "index (7) out of range", false},
        {1, "bad things", true},
        {2, "Unknown Exception", true},
    };
    for (const Row& r : rows) {
        ThrowingWork work(r.kind);
        Thread thread(&work);
        thread.start();
        EXPECT_EQ(thread.waitForStop(Span::none()), WAIT_OBJECT_0);
        EXPECT_EQ(thread.getState(), Thread::Finished);
        EXPECT_TRUE(thread.hasFailed());
        const Lang::Exception error = thread.getLastError();
        EXPECT_STREQ(error.what(), r.message);
        const Lang::String location = error.getLocation();
        // Only the Lang::Exception brings the place of its throw. The other two are turned into a
        // Lang::Exception after they are caught, when that place is no longer known.
        if (r.locationIsUnknown) {
            EXPECT_EQ(location, Lang::StringArg("Unknown Location").str());
        } else {
            EXPECT_NE(location.find(Lang::StringArg("ThrowingWork::run").str()), Lang::String::npos);
        }
    }
}

TEST(Thread, WaitWithoutLimitLastsUntilTheEnd)
{
    // The none span, and a span whose milliseconds need more than 32 bits, wait as long as it
    // takes: the work is released by another thread only once it runs.
    const Span limits[] = {Span::none(), Span::fromMilliseconds(int64_t{1} << 33)};
    for (const Span& limit : limits) {
        GateWork work(true);
        Thread thread(&work);
        // The test's own thread is blocked in waitForStop, so a second one has to open the gate.
        // It uses work by reference and is joined before work goes out of scope.
        std::thread releaser([&work] {
            work.started.get_future().wait();
            work.open();
        });
        thread.start();
        EXPECT_EQ(thread.waitForStop(limit), WAIT_OBJECT_0);
        EXPECT_TRUE(work.finished);
        releaser.join();
    }
}

TEST(Thread, TimeOutAbandonsTheThreadWhichFinishesAlone)
{
    // The first limit really expires, while the negative one becomes a wait of 0 milliseconds. The
    // closed gate makes the time-out certain each time.
    for (const Span& limit : {Span::fromMilliseconds(20), Span::fromTicks(9'999), Span::fromTicks(-1)}) {
        GateWork work(true);
        // Both futures are taken before the thread starts; ended is awaited when the Thread object
        // is already gone.
        std::future<void> started = work.started.get_future();
        std::future<void> ended = work.ended.get_future();
        {
            Thread thread(&work);
            thread.start();
            started.wait();
            try {
                thread.waitForStop(limit);
                FAIL() << "no time-out";
            } catch (const Lang::Exception& e) {
                EXPECT_STREQ(e.what(), "Thread did not exit cleanly within wait limit.");
                EXPECT_NE(e.getLocation().find(Lang::StringArg("System::Threading::Thread::waitForStop").str()),
                          Lang::String::npos);
            }
            EXPECT_TRUE(thread.isAbandoned());
            EXPECT_EQ(thread.getState(), Thread::Running);
            // The destructor does not wait for an abandoned thread.
        }
        // The thread goes on, and ends writing only into what it shares.
        work.open();
        ASSERT_EQ(ended.wait_for(generous), std::future_status::ready);
    }
}

TEST(Thread, AbandonedThreadDoesNotDisturbTheProcessExit)
{
    // This style runs the statement in a freshly started process, which does not inherit threads
    // of the test program.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static GateWork* work = new GateWork(true); // never released
            static Thread* thread = new Thread(work);
            thread->start();
            try {
                thread->waitForStop(Span::fromMilliseconds(10));
            } catch (const Lang::Exception&) {
            }
            if (!thread->isAbandoned()) {
                // A separate exit code for a missing time-out, since the expectation accepts only
                // 0.
                std::exit(1);
            }
            delete thread;
            thread = nullptr;
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

TEST(Thread, DestructorWaitsForAStoppedThreadStillRunning)
{
    GateWork work(true);
    std::future<void> started = work.started.get_future();
    std::thread releaser;
    {
        Thread thread(&work);
        thread.start();
        started.wait();
        // stopReleases is false, so this stop sets the flag but leaves the gate shut. Only the
        // releaser ends the work, and the destructor has to wait for that.
        thread.stop();
        releaser = std::thread([&work] { work.open(); });
    }
    EXPECT_TRUE(work.finished); // the destructor waited for the end
    releaser.join();
}

TEST(Thread, NeverStartedThreadNeverRunsItsWork)
{
    GateWork work;
    {
        Thread thread(&work);
        thread.stop();
        // A wait without limit on a suspended thread would block for ever, so waitForStop skips
        // the wait and throws. It marks only started threads as abandoned.
        EXPECT_THROW(thread.waitForStop(Span::none()), Lang::Exception); // could never end
        EXPECT_FALSE(thread.isAbandoned());
    }
    // run stores its thread id first, so 0 shows that it never began.
    EXPECT_EQ(work.ranOn.load(), 0u);
}

TEST(Thread, NullWorkIsRefused)
{
    try {
        // The constructor throws before it creates a thread, and no destructor runs for an object
        // that was never completed.
        Thread thread(nullptr);
        FAIL() << "no exception";
    } catch (const Lang::Exception& e) {
        EXPECT_STREQ(e.what(), "Work pointer is NULL.");
    }
}

} // namespace ThreadTest_test
