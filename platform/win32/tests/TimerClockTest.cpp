// The clock seam under window timers and waitable timers (win32/sync/TimerClock.h): a manual clock
// makes timers fire by advance() alone.
#include "win32/sync/TimerClock.h"
#include "testing/TempFolder.h"
#include "win32/process/Thread.h"
#include "win32/sync/Event.h"
#include "win32/sync/Timer.h"
#include "win32/windows/Message.h"
#include "win32/windows/WindowHooks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace TimerClockTest_test {

// Milliseconds of real time, an upper bound for waits that should succeed. Wait timeouts run on
// real time even while the manual clock stands still.
constexpr DWORD limit = 20000;

// Puts a manual clock under the timers for the length of one test. The clock must be declared
// before installed, which takes it in its initializer; members are built in declaration order.
class ManualTimerClock : public ::testing::Test {
protected:
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
    platform::ScopedTimerClock installed{clock};
    ZelkTest::StateRoot root;
};

LRESULT plainProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}

// Removes the WM_TIMER messages it counts, so a second call finds only what became due since.
// Other messages stay queued. The loop ends because the manual clock stands still meanwhile and a
// due timer gives one message per advance.
int timersWaiting(HWND window)
{
    int count = 0;
    MSG m;
    while (PeekMessageW(&m, window, WM_TIMER, WM_TIMER, PM_REMOVE)) {
        ++count;
    }
    return count;
}

TEST_F(ManualTimerClock, WindowTimerFiresOnlyWhenTheClockPassesItsInterval)
{
    // Windows and message queues belong to the thread that made them, so a thread of its own gives
    // the test a fresh queue. A failing ASSERT in here leaves the lambda, not the test function.
    std::thread([] {
        WNDCLASSW c{};
        c.lpfnWndProc = plainProcedure;
        c.lpszClassName = u"TimerClockTestWindow";
        RegisterClassW(&c);
        HWND window =
            CreateWindowExW(0, u"TimerClockTestWindow", u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(window, nullptr);
        ASSERT_EQ(SetTimer(window, 7, 5000, nullptr), 7u);
        EXPECT_EQ(timersWaiting(window), 0);
        // Real time passing means nothing to a manual clock.
        EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_TIMER), WAIT_TIMEOUT);
        EXPECT_EQ(timersWaiting(window), 0);
        DestroyWindow(window);
        UnregisterClassW(u"TimerClockTestWindow", nullptr);
    }).join();
}

TEST_F(ManualTimerClock, AdvanceGivesOneTimerMessagePerDueLookAndNoneAfterKillTimer)
{
    std::thread([this] {
        WNDCLASSW c{};
        c.lpfnWndProc = plainProcedure;
        c.lpszClassName = u"TimerClockTestWindow";
        RegisterClassW(&c);
        HWND window =
            CreateWindowExW(0, u"TimerClockTestWindow", u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
        ASSERT_EQ(SetTimer(window, 7, 5000, nullptr), 7u);
        // 4999 + 1 reaches the interval exactly: the timer is due at 5000, not after it.
        clock->advance(4999);
        EXPECT_EQ(timersWaiting(window), 0);
        clock->advance(1);
        EXPECT_EQ(timersWaiting(window), 1); // due once, taken once
        clock->advance(3 * 5000);
        EXPECT_EQ(timersWaiting(window), 1); // missed intervals are not queued up
        clock->advance(5000);
        MSG m;
        // Looks without removing, so the message is still pending when KillTimer runs. The count
        // of 0 below therefore covers this message as well as the ten intervals that pass
        // afterwards.
        ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE));
        EXPECT_EQ(m.message, UINT(WM_TIMER));
        EXPECT_EQ(m.wParam, 7u);
        EXPECT_TRUE(KillTimer(window, 7));
        clock->advance(50000);
        EXPECT_EQ(timersWaiting(window), 0);
        DestroyWindow(window);
        UnregisterClassW(u"TimerClockTestWindow", nullptr);
    }).join();
}

TEST_F(ManualTimerClock, AdvanceWakesAThreadWaitingInGetMessage)
{
    std::atomic<DWORD> threadId{0};
    HANDLE armed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> gotTimer{false};
    std::thread waiter([&] {
        // Without a window the system chooses the id and ignores the one passed, so the returned
        // id is what the message and KillTimer must use.
        UINT_PTR id = SetTimer(nullptr, 0, 1000, nullptr);
        threadId = GetCurrentThreadId();
        // Signaled only once the timer is set. If the clock advanced first, the interval would
        // count from the later time and GetMessage would wait for an advance that never comes.
        SetEvent(armed);
        MSG m;
        if (GetMessageW(&m, nullptr, 0, 0) == TRUE && m.message == WM_TIMER && m.wParam == id) {
            gotTimer = true;
        }
        KillTimer(nullptr, id);
    });
    ASSERT_EQ(WaitForSingleObject(armed, limit), WAIT_OBJECT_0);
    // The waiter may be asleep in GetMessage or not there yet; the timer must reach it either way.
    clock->advance(1000);
    waiter.join();
    EXPECT_TRUE(gotTimer);
    CloseHandle(armed);
}

TEST_F(ManualTimerClock, WaitableTimerWakesItsWaiterWhenTheClockPassesItsDueTime)
{
    HANDLE timer = CreateWaitableTimerW(nullptr, FALSE, nullptr);
    LARGE_INTEGER due;
    due.QuadPart = -int64_t(3000) * 10000; // 3 s from now, in 100-ns units
    ASSERT_TRUE(SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE));
    // 30 ms of real time pass, but the manual clock has not moved.
    EXPECT_EQ(WaitForSingleObject(timer, 30), WAIT_TIMEOUT);

    HANDLE started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Starts as a value the wait should not give, so a result never stored cannot pass for
    // success.
    std::atomic<DWORD> result{WAIT_FAILED};
    std::thread waiter([&] {
        // Comes before the wait itself, so the clock may advance first. That does no harm: the
        // timer stays signaled until a wait takes it.
        SetEvent(started);
        result = WaitForSingleObject(timer, limit);
    });
    ASSERT_EQ(WaitForSingleObject(started, limit), WAIT_OBJECT_0);
    clock->advance(2999);
    // This poll would take the signal of an auto-reset timer, so it is made while the timer is 1
    // ms short of due. After the last advance the waiter alone waits on it.
    EXPECT_EQ(WaitForSingleObject(timer, 0), WAIT_TIMEOUT);
    clock->advance(1);
    waiter.join();
    EXPECT_EQ(result.load(), WAIT_OBJECT_0);
    CloseHandle(started);
    CloseHandle(timer);
}

// The idle hook runs when GetMessage finds nothing to do; what it posts is taken at once.
std::atomic<int> idleCalls{0};
bool postOnFirstIdle()
{
    // Tests the count from before the increment, so the first call posts and returns true; later
    // calls post nothing and return false, which lets the wait run into its timeout.
    if (idleCalls++ == 0) {
        PostMessageW(nullptr, WM_APP + 1, 0, 0);
        return true;
    }
    return false;
}

TEST(IdleHook, RunsBeforeGetMessageWaitsAndWhatItPostsIsTaken)
{
    std::thread([] {
        idleCalls = 0;
        // Queued before the first GetMessage, which therefore has work and must not call the hook.
        PostMessageW(nullptr, WM_APP, 0, 0);
        platform::setIdleHook(postOnFirstIdle);
        MSG m;
        ASSERT_EQ(GetMessageW(&m, nullptr, 0, 0), TRUE);
        EXPECT_EQ(m.message, UINT(WM_APP)); // something to do: not idle
        EXPECT_EQ(idleCalls.load(), 0);
        ASSERT_EQ(GetMessageW(&m, nullptr, 0, 0), TRUE);
        EXPECT_EQ(m.message, UINT(WM_APP + 1));
        EXPECT_EQ(idleCalls.load(), 1);
        // This wait asks the hook as well: its second call posts nothing, so the 10 ms run out and
        // the count reaches 2.
        EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT), WAIT_TIMEOUT);
        EXPECT_EQ(idleCalls.load(), 2);
        platform::setIdleHook(nullptr);
    }).join();
}

} // namespace TimerClockTest_test
