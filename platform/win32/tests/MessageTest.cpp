/*
 * Exercises a thread's message queue with real threads and windows: the order of posted messages,
 * quitting, filters, waits, sends between threads, posted tasks, timers and painting. Most bodies
 * run on a fresh thread, because a queue belongs to its thread and leftovers would reach the next
 * test; the send test starts a loop thread of its own instead. The windows share one class, whose
 * procedure logs into a vector that is guarded by a mutex and emptied before each test. A thread
 * needs a queue before it can be posted to by its id, so several bodies peek before anything else.
 */
#include "win32/windows/Message.h"
#include "win32/LastError.h"
#include "win32/process/Thread.h"
#include "win32/sync/Event.h"

#include "testing/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace MessageTest_test {

// In milliseconds. It bounds waits that are expected to be satisfied, so it runs out only when a
// wake-up is lost.
constexpr DWORD limit = 20000;

// Runs a test body on a thread of its own, so that each test starts with an empty queue.
template<class F>
void onFreshThread(F body)
{
    // Joining keeps what the body captured by reference alive until it ends. An ASSERT that fails
    // inside leaves the body only, not the calling test.
    std::thread(body).join();
}

// A window class whose procedure records the messages it gets and answers WM_USER with
// wParam + lParam.
struct Recorded {
    UINT message;
    WPARAM wParam;
    DWORD thread;
    // Taken while the procedure runs, since InSendMessage answers for the message being handled at
    // that moment.
    bool inSend;
};
std::vector<Recorded> recorded;
// Needed because a procedure runs on its window's thread while the test may read from another.
std::mutex recordedLock;

LRESULT recordingProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    {
        // The inner scope releases the lock before DefWindowProcW, which can send further messages
        // into this same procedure; locking a std::mutex twice on one thread is undefined.
        std::lock_guard guard(recordedLock);
        recorded.push_back({message, wParam, GetCurrentThreadId(), InSendMessage() != FALSE});
    }
    if (message == WM_USER) {
        return static_cast<LRESULT>(wParam) + lParam;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

class Messages : public ::testing::Test {
protected:
    // Runs once for the suite, as a class name can be registered only once in a process.
    static void SetUpTestSuite()
    {
        WNDCLASSW c{};
        c.lpfnWndProc = recordingProcedure;
        c.lpszClassName = u"MessageTestWindow";
        RegisterClassW(&c);
    }
    void SetUp() override
    {
        std::lock_guard guard(recordedLock);
        recorded.clear();
    }
    // The window belongs to the calling thread, so its messages arrive in that thread's queue.
    // With the default style it starts hidden and gets no WM_PAINT until it is shown.
    static HWND makeWindow(DWORD style = 0)
    {
        return CreateWindowExW(0, u"MessageTestWindow", u"", style, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    }
    ZelkTest::StateRoot root; // top-level windows leave markers under the state root

    // Both ends of the range count, and repeats are kept in order of arrival, so the size of the
    // result is the number of times a message was handled.
    static std::vector<UINT> messagesSeen(UINT from, UINT to)
    {
        std::lock_guard guard(recordedLock);
        std::vector<UINT> out;
        for (auto& r : recorded) {
            if (r.message >= from && r.message <= to) {
                out.push_back(r.message);
            }
        }
        return out;
    }
};

TEST_F(Messages, PostedFromFourThreadsArriveInEachSendersOrder)
{
    constexpr int perSender = 500;
    onFreshThread([] {
        MSG m;
        PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE); // makes the queue
        HWND window = makeWindow();
        // Taken here because the same call inside a sender would give the sender's own id.
        DWORD self = GetCurrentThreadId();
        std::vector<std::thread> senders;
        for (int s = 0; s < 4; ++s) {
            senders.emplace_back([=] {
                for (int i = 0; i < perSender; ++i) {
                    // Half to the window, half as thread messages: one order per sender all the same.
                    BOOL ok = (i % 2) ? PostMessageW(window, WM_APP, WPARAM(s), i)
                                      : PostThreadMessageW(self, WM_APP, WPARAM(s), i);
                    ASSERT_TRUE(ok);
                }
            });
        }
        // next[s] is the number due from sender s. Senders may mix freely: 0 from A, 0 from B, 1
        // from A passes, but 1 from A before 0 from A does not.
        std::vector<LPARAM> next(4, 0);
        int received = 0;
        while (received < 4 * perSender) {
            ASSERT_EQ(GetMessageW(&m, nullptr, 0, 0), TRUE);
            // Anything else that reaches the queue is skipped and does not count towards the 2000.
            if (m.message != WM_APP) {
                continue;
            }
            ASSERT_LT(m.wParam, 4u);
            EXPECT_EQ(m.lParam, next[m.wParam]) << "sender " << m.wParam;
            next[m.wParam] = m.lParam + 1;
            // Odd numbers were posted to the window, even ones to the thread, and those carry no
            // window.
            EXPECT_EQ(m.hwnd, (m.lParam % 2) ? window : nullptr);
            ++received;
        }
        for (auto& t : senders) {
            t.join();
        }
        DestroyWindow(window);
    });
}

TEST_F(Messages, QuitEndsGetMessageAfterWhatWasPosted)
{
    onFreshThread([] {
        MSG m;
        PostThreadMessageW(GetCurrentThreadId(), WM_APP, 1, 0); // no queue yet: refused
        EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
        // Unlike the posting by thread id just refused, this one succeeds without a queue made
        // beforehand.
        ASSERT_TRUE(PostMessageW(nullptr, WM_APP, 1, 0)); // a thread message to itself
        // The quit is held back while posted messages remain, so message 2 comes out ahead of it
        // although it was posted later.
        PostQuitMessage(7);
        ASSERT_TRUE(PostMessageW(nullptr, WM_APP, 2, 0));
        EXPECT_EQ(GetMessageW(&m, nullptr, 0, 0), TRUE);
        EXPECT_EQ(m.wParam, 1u);
        EXPECT_EQ(GetMessageW(&m, nullptr, 0, 0), TRUE);
        EXPECT_EQ(m.wParam, 2u);
        EXPECT_EQ(GetMessageW(&m, nullptr, 0, 0), FALSE);
        EXPECT_EQ(m.message, WM_QUIT);
        EXPECT_EQ(m.wParam, 7u);
        EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)); // taken once

        // WM_QUIT posted from another thread ends a waiting GetMessage too.
        DWORD self = GetCurrentThreadId();
        // The message may arrive before or during the wait, with the same result. The queue exists
        // by now, so this posting by id is accepted.
        std::thread poster([=] { PostThreadMessageW(self, WM_QUIT, 3, 0); });
        EXPECT_EQ(GetMessageW(&m, nullptr, 0, 0), FALSE);
        EXPECT_EQ(m.wParam, 3u);
        poster.join();
    });
}

// A posted message carries the cursor position of its posting; one the queue makes (WM_QUIT,
// WM_TIMER, WM_PAINT) that of its retrieval.
TEST_F(Messages, MessagesCarryTheCursorPositionOfTheirPosting)
{
    onFreshThread([] {
        // The position is not tied to this thread, so it is put back at the end for later tests.
        const POINT saved = platform::cursorPosition();
        HWND window = makeWindow();
        platform::setCursorPosition(POINT{10, 20});
        ASSERT_TRUE(PostMessageW(window, WM_APP, 1, 0));
        // Negative and large values show that the coordinates are kept whole: in a signed 16-bit
        // half, 40000 would read back as -25536.
        platform::setCursorPosition(POINT{-30, 40000});
        ASSERT_TRUE(PostMessageW(nullptr, WM_APP, 2, 0));
        PostQuitMessage(0);
        // Moved after both postings, so only a message stamped at its retrieval can show this
        // position.
        platform::setCursorPosition(POINT{50, -60});
        MSG m;
        std::vector<std::tuple<UINT, LONG, LONG>> seen;
        for (int i = 0; i < 3; ++i) {
            GetMessageW(&m, nullptr, 0, 0);
            seen.emplace_back(m.message, m.pt.x, m.pt.y);
        }
        EXPECT_EQ(seen, (std::vector<std::tuple<UINT, LONG, LONG>>{
                            {WM_APP, 10, 20}, {WM_APP, -30, 40000}, {WM_QUIT, 50, -60}}));
        DestroyWindow(window);
        platform::setCursorPosition(saved);
    });
}

TEST_F(Messages, PeekFilters)
{
    onFreshThread([] {
        HWND window = makeWindow();
        PostMessageW(window, WM_USER + 5, 0, 0);
        PostMessageW(nullptr, WM_USER + 1, 0, 0);
        MSG m;
        // A min and max of zero mean no range filter. PM_NOREMOVE leaves both messages queued, so
        // no case depends on the one before.
        struct Case {
            HWND window;
            UINT min, max;
            bool found;
            UINT message;
        } cases[] = {
            {nullptr, 0, 0, true, WM_USER + 5},                     // first posted
            {reinterpret_cast<HWND>(-1), 0, 0, true, WM_USER + 1},  // thread messages only
            {window, WM_USER + 1, WM_USER + 4, false, 0},           // window, out of range
            {nullptr, WM_USER + 1, WM_USER + 4, true, WM_USER + 1}, // range only
        };
        for (const auto& c : cases) {
            BOOL got = PeekMessageW(&m, c.window, c.min, c.max, PM_NOREMOVE);
            EXPECT_EQ(got != FALSE, c.found);
            if (got) {
                EXPECT_EQ(m.message, c.message);
            }
        }
        // The window filter takes WM_USER + 5 and leaves the thread message for the second peek.
        // The third finds nothing, so each was queued exactly once.
        ASSERT_TRUE(PeekMessageW(&m, window, 0, 0, PM_REMOVE));
        ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
        EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
        DestroyWindow(window);
        EXPECT_EQ(GetMessageW(&m, window, 0, 0), -1); // a window that is gone
    });
}

TEST_F(Messages, MsgWaitWakesOnHandleAndOnMessages)
{
    onFreshThread([] {
        // Auto-reset: the wait that sees the event also clears it, so later waits on this handle
        // can be ended only by messages.
        HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        MSG m;
        PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
        DWORD self = GetCurrentThreadId();

        std::thread setter([=] { SetEvent(event); });
        EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, limit, QS_ALLINPUT), WAIT_OBJECT_0);
        setter.join();

        std::thread poster([=] { PostThreadMessageW(self, WM_APP, 0, 0); });
        // Input is reported as the index just past the handles, which is 1 with one handle.
        EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, limit, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
        poster.join();
        // Still queued (not taken): the next wait answers at once.
        EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
        // A mask without posted messages does not see it.
        EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 20, QS_TIMER), WAIT_TIMEOUT);
        EXPECT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
        // The queue is empty and there are no handles, so nothing can satisfy the wait. A message
        // would have given WAIT_OBJECT_0 itself here.
        EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_ALLINPUT), WAIT_TIMEOUT);
        CloseHandle(event);
    });
}

TEST_F(Messages, SendAcrossThreads)
{
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HWND window = nullptr;
    DWORD owner = 0;
    std::thread loop([&] {
        window = makeWindow();
        owner = GetCurrentThreadId();
        // Set only after window and owner are written, so the test thread reads them complete once
        // its wait returns.
        SetEvent(ready);
        MSG m;
        // A send from another thread is handled inside GetMessageW without being returned, so the
        // loop needs no case for it. The comparison also ends the loop on -1.
        while (GetMessageW(&m, nullptr, 0, 0) > 0) {
            DispatchMessageW(&m);
        }
    });
    ASSERT_EQ(WaitForSingleObject(ready, limit), WAIT_OBJECT_0);
    EXPECT_EQ(SendMessageW(window, WM_USER, 40, 2), 42);
    {
        std::lock_guard guard(recordedLock);
        // Creating the window has already recorded messages, so the sent one is searched for
        // instead of taken from the front.
        auto it = std::find_if(recorded.begin(), recorded.end(), [](auto& r) { return r.message == WM_USER; });
        ASSERT_NE(it, recorded.end());
        EXPECT_EQ(it->thread, owner); // ran on the window's thread
        EXPECT_TRUE(it->inSend);
    }
    EXPECT_EQ(SendMessageW(window, WM_USER, 1, 1), 2);
    // The window's own thread ends: a send to it answers 0 instead of waiting forever.
    PostThreadMessageW(owner, WM_QUIT, 0, 0);
    // The join has to come before the checks: until the thread has ended, it could still answer
    // the send. Its window goes with it.
    loop.join();
    EXPECT_EQ(SendMessageW(window, WM_USER, 1, 1), 0);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_FALSE(PostThreadMessageW(owner, WM_APP, 0, 0));
    CloseHandle(ready);
}

TEST_F(Messages, TasksRunWhereDispatched)
{
    onFreshThread([] {
        MSG m;
        PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
        DWORD self = GetCurrentThreadId();
        DWORD ranOn = 0;
        // The posting thread is joined in the same statement, so the task is queued before
        // GetMessageW is called.
        std::thread([&] { EXPECT_TRUE(platform::postTask(self, [&] { ranOn = GetCurrentThreadId(); })); }).join();
        ASSERT_EQ(GetMessageW(&m, nullptr, 0, 0), TRUE);
        // Retrieving the message does not run the task; only dispatching it does.
        EXPECT_EQ(ranOn, 0u);
        DispatchMessageW(&m);
        EXPECT_EQ(ranOn, self);
    });
    EXPECT_FALSE(platform::postTask(0, [] {}));
}

// A wait for a call to another process runs plain tasks ahead of what is queued; a task posted
// in order stays behind the messages posted before it; a thread without a queue refuses it.
TEST_F(Messages, ATaskInOrderWaitsItsTurnBehindThePostedMessages)
{
    onFreshThread([] {
        HWND window = makeWindow();
        const DWORD self = GetCurrentThreadId();
        std::vector<std::string> ran;
        PostMessageW(window, WM_APP, 0, 0);
        ASSERT_TRUE(platform::postTaskInOrder(self, [&] { ran.push_back("in order"); }));
        ASSERT_TRUE(platform::postTask(self, [&] { ran.push_back("plain"); }));
        // Runs the plain task although it was posted last, and leaves WM_APP and the task in order
        // in the queue.
        EXPECT_EQ(platform::waitRunningTasks({}, 0), WAIT_OBJECT_0);
        EXPECT_EQ(ran, std::vector<std::string>{"plain"});
        MSG m;
        ASSERT_EQ(GetMessageW(&m, nullptr, 0, 0), TRUE);
        EXPECT_EQ(m.message, static_cast<UINT>(WM_APP));
        DispatchMessageW(&m);
        // The second message carries the task in order, which runs when it is dispatched.
        ASSERT_EQ(GetMessageW(&m, nullptr, 0, 0), TRUE);
        DispatchMessageW(&m);
        EXPECT_EQ(ran, (std::vector<std::string>{"plain", "in order"}));
        // The plain task has left no message of its own behind.
        EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE));
        DestroyWindow(window);
    });
    EXPECT_FALSE(platform::postTaskInOrder(0, [] {}));
}

TEST_F(Messages, TimersComeAfterPostedMessages)
{
    onFreshThread([] {
        HWND window = makeWindow();
        ASSERT_EQ(SetTimer(window, 9, 10, nullptr), 9u);
        // Static because the timer procedure is a plain function pointer: its lambda can capture
        // nothing, but can still reach this counter.
        static std::atomic<int> procedureCalls{0};
        // Without a window the id passed in is not used; the one returned identifies the timer in
        // WM_TIMER and for KillTimer.
        UINT_PTR threadTimer = SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR, DWORD) { ++procedureCalls; });
        ASSERT_NE(threadTimer, 0u);
        PostMessageW(window, WM_APP, 0, 0);
        MSG m;
        ASSERT_EQ(GetMessageW(&m, nullptr, 0, 0), TRUE);
        EXPECT_EQ(m.message, WM_APP); // posted before any timer
        bool windowTimer = false;
        // Either timer may fire first or several times, so the loop runs until both have been
        // seen. Dispatching the thread timer's message is what calls the lambda and raises the
        // count.
        while (!windowTimer || procedureCalls == 0) {
            ASSERT_EQ(GetMessageW(&m, nullptr, 0, 0), TRUE);
            ASSERT_EQ(m.message, WM_TIMER);
            if (m.hwnd == window) {
                EXPECT_EQ(m.wParam, 9u);
                windowTimer = true;
            } else {
                EXPECT_EQ(m.wParam, threadTimer);
            }
            DispatchMessageW(&m);
        }
        EXPECT_TRUE(KillTimer(window, 9));
        EXPECT_FALSE(KillTimer(window, 9));
        EXPECT_TRUE(KillTimer(nullptr, threadTimer));
        // Three periods of 10 ms pass without a wake-up, so neither timer still runs nor has an
        // expiry waiting.
        EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 30, QS_ALLINPUT), WAIT_TIMEOUT);
        DestroyWindow(window);
    });
}

TEST_F(Messages, PaintOnlyForInvalidVisibleWindows)
{
    onFreshThread([] {
        HWND window = makeWindow();
        MSG m;
        InvalidateRect(window, nullptr, FALSE);
        EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE)); // hidden
        ShowWindow(window, SW_SHOW);
        ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
        EXPECT_EQ(m.message, WM_PAINT);
        ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)); // stays until validated
        DispatchMessageW(&m);                                    // DefWindowProc validates
        EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
        InvalidateRect(window, nullptr, FALSE);
        UpdateWindow(window); // paints at once
        EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
        // One paint came from DispatchMessageW and one from UpdateWindow, which calls the
        // procedure directly. The peeks add nothing, as retrieving WM_PAINT does not reach the
        // procedure.
        EXPECT_EQ(messagesSeen(WM_PAINT, WM_PAINT).size(), 2u);
        DestroyWindow(window);
    });
}

} // namespace MessageTest_test
