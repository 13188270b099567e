/*
 * Starts real threads through the Win32 thread calls and checks what the caller sees: suspended
 * start, resume, cancel, timed waits, early closing of the handle and the failure codes. Results
 * leave a thread through atomics or promises, and the waits for its end are bounded by a long
 * limit, so a broken implementation fails instead of hanging. Where a thread uses locals of the
 * test, the test waits for its end before those locals go; where the handle is closed early, the
 * thread owns its data.
 */
#include "win32/process/Thread.h"
#include "win32/LastError.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

namespace ThreadTest_test {

constexpr DWORD generous = 30000; // ms; only reached when something is broken

// Fulfils a promise when destroyed: shows when a thread has let go of its function.
struct ReleaseNotice {
    std::promise<void> done;
    // Nothing else may fulfil the promise first: a second set_value throws, and an exception out
    // of a destructor ends the program.
    ~ReleaseNotice() { done.set_value(); }
};

TEST(Thread, SuspendedThreadRunsOnlyAfterResume)
{
    std::atomic<bool> ran{false};
    std::atomic<DWORD> idInside{0};
    DWORD id = 0;
    HANDLE thread = platform::createThread(
        [&]() -> DWORD {
            idInside = GetCurrentThreadId();
            ran = true;
            return 7;
        },
        true, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, GetCurrentThreadId());

    // A zero timeout only polls. The thread is still suspended, so its handle cannot be signaled
    // yet.
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
    EXPECT_FALSE(ran);

    // ResumeThread returns the suspend count from before the call: 1 here means suspended once and
    // now running.
    EXPECT_EQ(ResumeThread(thread), 1u);
    ASSERT_EQ(WaitForSingleObject(thread, generous), WAIT_OBJECT_0);
    EXPECT_TRUE(ran);
    EXPECT_EQ(idInside.load(), id);
    EXPECT_EQ(ResumeThread(thread), 0u); // ended
    EXPECT_FALSE(platform::cancelThread(thread));
    EXPECT_TRUE(CloseHandle(thread));
}

TEST(Thread, TimedWaitOnRunningThreadTimesOutThenJoins)
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            // The thread gets the address of a local shared_future, so the test must see the
            // thread end before it returns.
            static_cast<std::shared_future<void>*>(p)->wait();
            return 0;
        },
        &released, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    // The thread cannot end before set_value below, so this times out however slow the machine is.
    EXPECT_EQ(WaitForSingleObject(thread, 20), WAIT_TIMEOUT);
    release.set_value();
    EXPECT_EQ(WaitForSingleObject(thread, generous), WAIT_OBJECT_0);
    EXPECT_EQ(ResumeThread(thread), 0u); // was never suspended
    EXPECT_TRUE(CloseHandle(thread));
}

TEST(Thread, CancelledOrClosedSuspendedThreadNeverRunsItsFunction)
{
    // Both ways of giving up a suspended thread must destroy its function without running it.
    for (bool closeOnly : {false, true}) {
        SCOPED_TRACE(closeOnly ? "close the handle" : "cancel");
        std::atomic<bool> ran{false};
        auto notice = std::make_shared<ReleaseNotice>();
        // Taken before notice is moved into the function below, which leaves the local pointer
        // empty.
        std::future<void> gone = notice->done.get_future();
        // The function holds the last reference to notice, so gone becomes ready when the function
        // itself is destroyed.
        HANDLE thread = platform::createThread(
            [&ran, notice = std::move(notice)]() -> DWORD {
                ran = true;
                return 0;
            },
            true, nullptr);
        ASSERT_NE(thread, nullptr);
        if (!closeOnly) {
            EXPECT_TRUE(platform::cancelThread(thread));
            EXPECT_FALSE(platform::cancelThread(thread));
            EXPECT_EQ(WaitForSingleObject(thread, generous), WAIT_OBJECT_0);
            EXPECT_EQ(ResumeThread(thread), 0u); // too late: it is gone
        }
        EXPECT_TRUE(CloseHandle(thread));
        // Wait for this before reading ran: once the function is destroyed it can no longer start,
        // so false is final.
        ASSERT_EQ(gone.wait_for(std::chrono::milliseconds(generous)), std::future_status::ready);
        EXPECT_FALSE(ran);
    }
}

TEST(Thread, HandleMayCloseWhileThreadRuns)
{
    std::promise<void> release;
    // Shared, because the test can return while the thread is still inside set_value; the thread's
    // own reference keeps the promise alive until then.
    auto finished = std::make_shared<std::promise<void>>();
    std::future<void> done = finished->get_future();
    HANDLE thread = platform::createThread(
        [finished, wait = release.get_future().share()]() -> DWORD {
            wait.wait();
            finished->set_value();
            return 0;
        },
        false, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_TRUE(CloseHandle(thread));
    release.set_value();
    EXPECT_EQ(done.wait_for(std::chrono::milliseconds(generous)), std::future_status::ready);
}

TEST(Thread, BadHandlesAndArguments)
{
    SetLastError(0);
    // All bits set is the failure result; 0 would be a valid suspend count.
    EXPECT_EQ(ResumeThread(nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(platform::cancelThread(INVALID_HANDLE_VALUE));
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Thread, BeginThreadExRunsTheCRuntimeForm)
{
    // Static, so that the lambda can use it without a capture: a lambda with captures does not
    // convert to a plain function pointer.
    static std::atomic<int> value{0};
    int argument = 42;
    unsigned id = 0;
    uintptr_t handle = platform::beginThreadEx(
        nullptr, 0,
        [](void* p) -> unsigned {
            value = *static_cast<int*>(p);
            return 0;
        },
        &argument, CREATE_SUSPENDED, &id);
    ASSERT_NE(handle, 0u);
    EXPECT_NE(id, 0u);
    HANDLE thread = reinterpret_cast<HANDLE>(handle);
    EXPECT_EQ(ResumeThread(thread), 1u);
    EXPECT_EQ(WaitForSingleObject(thread, generous), WAIT_OBJECT_0);
    EXPECT_EQ(value.load(), 42);
    EXPECT_TRUE(CloseHandle(thread));
}

} // namespace ThreadTest_test
