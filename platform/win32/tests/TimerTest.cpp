/*
 * Checks waitable timers against real time: the two reset modes, setting again, cancelling,
 * periodic firing and the refused arguments. Due times that should pass lie a few milliseconds
 * ahead or in the past, and their waits get a generous limit, so a slow machine does not fail
 * them. Waits that should time out poll or last 20 ms.
 */
#include "win32/sync/Timer.h"
#include "win32/LastError.h"

#include <gtest/gtest.h>

#include <chrono>

namespace TimerTest_test {

// Milliseconds; reached only when a timer that should fire does not.
constexpr DWORD limit = 20000;

// A negative due time counts from now, in 100-ns units: relative(20) gives -200000.
LARGE_INTEGER relative(int milliseconds)
{
    LARGE_INTEGER due;
    due.QuadPart = -int64_t(milliseconds) * 10000;
    return due;
}

TEST(WaitableTimers, SynchronizationAndManualReset)
{
    HANDLE sync = CreateWaitableTimerW(nullptr, FALSE, nullptr);
    HANDLE manual = CreateWaitableTimerW(nullptr, TRUE, nullptr);
    ASSERT_NE(sync, nullptr);
    ASSERT_NE(manual, nullptr);
    EXPECT_EQ(WaitForSingleObject(sync, 0), WAIT_TIMEOUT); // not set: never signaled

    LARGE_INTEGER due = relative(20);
    ASSERT_TRUE(SetWaitableTimer(sync, &due, 0, nullptr, nullptr, TRUE));
    ASSERT_TRUE(SetWaitableTimer(manual, &due, 0, nullptr, nullptr, FALSE));
    HANDLE both[] = {sync, manual};
    // Waits for both timers together. The one wait takes the synchronization timer's signal and
    // leaves the manual-reset one signaled, which the two polls below tell apart.
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, limit), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(sync, 0), WAIT_TIMEOUT);    // taken by the wait
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0); // stays
    // Setting again makes it non-signaled until the new due time.
    LARGE_INTEGER later = relative(60000);
    ASSERT_TRUE(SetWaitableTimer(manual, &later, 0, nullptr, nullptr, FALSE));
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
    ASSERT_TRUE(CancelWaitableTimer(manual));
    EXPECT_EQ(WaitForSingleObject(manual, 20), WAIT_TIMEOUT);

    // An absolute due time in the past (a file time of 1601) is due at once.
    LARGE_INTEGER past;
    past.QuadPart = 1;
    ASSERT_TRUE(SetWaitableTimer(sync, &past, 0, nullptr, nullptr, FALSE));
    EXPECT_EQ(WaitForSingleObject(sync, limit), WAIT_OBJECT_0);
    CloseHandle(sync);
    CloseHandle(manual);
}

TEST(WaitableTimers, PeriodicFiresAgain)
{
    HANDLE timer = CreateWaitableTimerW(nullptr, FALSE, nullptr);
    LARGE_INTEGER due = relative(5);
    // Due first after 5 ms, then every 5 ms. Each successful wait resets the timer, so the second
    // and third can succeed only if it fires again.
    ASSERT_TRUE(SetWaitableTimer(timer, &due, 5, nullptr, nullptr, FALSE));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(WaitForSingleObject(timer, limit), WAIT_OBJECT_0) << "period " << i;
    }
    CloseHandle(timer);
}

TEST(WaitableTimers, Refusals)
{
    SetLastError(0);
    // Timers with a name are refused as unsupported, not created without it.
    EXPECT_EQ(CreateWaitableTimerA(nullptr, FALSE, "named"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    HANDLE timer = CreateWaitableTimerA(nullptr, FALSE, "");
    ASSERT_NE(timer, nullptr);
    LARGE_INTEGER due = relative(1);
    // A negative period is an invalid argument, whereas the completion routine below is valid
    // Win32 but unsupported; the error codes keep the two apart.
    EXPECT_FALSE(SetWaitableTimer(timer, &due, -1, nullptr, nullptr, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(SetWaitableTimer(
        timer, &due, 0, [](LPVOID, DWORD, DWORD) {}, nullptr, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    // A handle that did name a timer but is closed before use. No other handle is created in
    // between, so its value cannot have been given out again.
    HANDLE notATimer = CreateWaitableTimerW(nullptr, FALSE, nullptr);
    CloseHandle(notATimer);
    EXPECT_FALSE(SetWaitableTimer(notATimer, &due, 0, nullptr, nullptr, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    CloseHandle(timer);
}

} // namespace TimerTest_test
