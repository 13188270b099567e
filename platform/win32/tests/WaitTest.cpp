/*
 * Exercises handles, events and waits inside one process, with real threads where a wait has to be
 * ended from outside. Events owns the handles of a test, and isSet polls one of them. Such a poll
 * takes the signal of an auto-reset event, so it is itself a step in the test's order and also
 * shows what an earlier wait consumed. The later tests go past events: to waits that also watch
 * descriptors or pipe ends, and to a Waitable defined here that becomes ready by time alone.
 */
#include "win32/LastError.h"
#include "win32/files/FileApi.h"
#include "win32/sync/Event.h"
#include "win32/sync/Handle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace WaitTest_test {

// In milliseconds. A passing test does not wait this long; the limit turns a lost wakeup into a
// failure instead of a hang.
constexpr DWORD limit = 20000; // generous limit for waits that must end

struct Events {
    std::vector<HANDLE> handles;
    Events(std::initializer_list<std::pair<bool, bool>> kinds) // (manual reset, initially set)
    {
        for (auto [manual, set] : kinds) {
            handles.push_back(CreateEventW(nullptr, manual, set, nullptr));
        }
    }
    ~Events()
    {
        for (HANDLE h : handles) {
            CloseHandle(h);
        }
    }
    HANDLE operator[](size_t i) const { return handles[i]; }
};

bool isSet(HANDLE event) // consumes an auto-reset event's signal
{
    return WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

TEST(Handles, CloseAndDuplicate)
{
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    HANDLE copy = nullptr;
    ASSERT_TRUE(
        DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS));
    EXPECT_NE(copy, event);
    ASSERT_TRUE(SetEvent(copy)); // both handles name one object
    EXPECT_TRUE(CloseHandle(event));
    // The object outlives its first handle, and the signal set through the copy is still there.
    EXPECT_TRUE(isSet(copy));

    // A closed handle, a made-up one and the invalid value are refused, not followed.
    int local = 0;
    for (HANDLE bad : {event, reinterpret_cast<HANDLE>(&local), INVALID_HANDLE_VALUE, HANDLE(nullptr)}) {
        SetLastError(0);
        EXPECT_FALSE(SetEvent(bad));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_EQ(WaitForSingleObject(bad, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(event));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    // DUPLICATE_CLOSE_SOURCE moves the handle.
    HANDLE moved = nullptr;
    ASSERT_TRUE(DuplicateHandle(nullptr, copy, nullptr, &moved, 0, FALSE, DUPLICATE_CLOSE_SOURCE));
    EXPECT_FALSE(CloseHandle(copy));
    EXPECT_TRUE(CloseHandle(moved));
}

TEST(Events, ResetKinds)
{
    Events e{{true, true}, {false, true}, {true, false}};
    // A manual-reset event stays set through waits; an auto-reset one is taken by one wait.
    EXPECT_TRUE(isSet(e[0]));
    EXPECT_TRUE(isSet(e[0]));
    EXPECT_TRUE(isSet(e[1]));
    EXPECT_FALSE(isSet(e[1]));
    EXPECT_FALSE(isSet(e[2]));
    SetEvent(e[2]);
    ResetEvent(e[2]);
    EXPECT_FALSE(isSet(e[2]));
    EXPECT_EQ(WaitForSingleObject(e[2], 30), WAIT_TIMEOUT);

    SetLastError(0);
    EXPECT_EQ(CreateEventA(nullptr, TRUE, FALSE, "named"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

TEST(Events, AutoResetWakesExactlyOneWaiterPerSet)
{
    // Stop is manual-reset so that one set ends both threads; an auto-reset event would release a
    // single waiter and leave the other join hanging.
    Events e{{false, false}, {false, false}, {true, false}}; // the event, the acknowledgement, stop
    std::atomic<int> woken{0};
    auto waiter = [&] {
        HANDLE both[] = {e[0], e[2]};
        while (WaitForMultipleObjects(2, both, FALSE, INFINITE) == WAIT_OBJECT_0) {
            // Counted before the acknowledgement, so the main thread sees the new total once e[1]
            // wakes it.
            ++woken;
            SetEvent(e[1]);
        }
    };
    std::thread a(waiter), b(waiter);
    for (int round = 1; round <= 50; ++round) {
        SetEvent(e[0]);
        ASSERT_EQ(WaitForSingleObject(e[1], limit), WAIT_OBJECT_0);
        // In round 3 one waiter raises the count from 2 to 3. A second waiter woken by the same
        // set would push it to 4.
        ASSERT_EQ(woken.load(), round) << "one set woke more than one waiter";
    }
    SetEvent(e[2]);
    a.join();
    b.join();
    // Both threads have ended, so this also catches a surplus wakeup that came too late for the
    // check in the loop.
    EXPECT_EQ(woken.load(), 50) << "the last set woke more than one waiter";
}

TEST(Waits, MultipleObjects)
{
    struct Case {
        const char* name;
        std::vector<std::pair<bool, bool>> events; // (manual, set)
        bool waitAll;
        DWORD expected;
        // Compared with isSet after the wait, which shows what the wait consumed. In the first
        // case events 1 and 2 are set: index 1 is returned and its auto-reset signal taken, while
        // event 2 is left alone.
        std::vector<bool> setAfter; // which events are still set afterwards
    };
    const Case cases[] = {
        {"any: lowest signaled index",
         {{true, false}, {false, true}, {true, true}},
         false,
         WAIT_OBJECT_0 + 1,
         {false, false, true}},
        {"any: none", {{true, false}, {false, false}}, false, WAIT_TIMEOUT, {false, false}},
        {"all: all set, auto ones taken", {{true, true}, {false, true}}, true, WAIT_OBJECT_0, {true, false}},
        {"all: one missing takes nothing", {{false, true}, {false, false}}, true, WAIT_TIMEOUT, {true, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<HANDLE> handles;
        for (auto [manual, set] : c.events) {
            handles.push_back(CreateEventW(nullptr, manual, set, nullptr));
        }
        EXPECT_EQ(WaitForMultipleObjects(DWORD(handles.size()), handles.data(), c.waitAll, 0), c.expected);
        for (size_t i = 0; i < handles.size(); ++i) {
            EXPECT_EQ(isSet(handles[i]), c.setAfter[i]) << "event " << i;
            CloseHandle(handles[i]);
        }
    }
}

TEST(Waits, BadArguments)
{
    Events e{{true, true}};
    HANDLE twice[] = {e[0], e[0]};
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(2, twice, TRUE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(WaitForMultipleObjects(2, twice, FALSE, 0), WAIT_OBJECT_0); // allowed in wait-any
    EXPECT_EQ(WaitForMultipleObjects(0, twice, FALSE, 0), WAIT_FAILED);
    // One handle over the limit. The event is set and repeats are allowed in wait-any, so the
    // count alone can cause the failure.
    std::vector<HANDLE> many(MAXIMUM_WAIT_OBJECTS + 1, e[0]);
    EXPECT_EQ(WaitForMultipleObjects(DWORD(many.size()), many.data(), FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Waits, WokenFromAnotherThreadAndByDescriptor)
{
    Events e{{false, false}, {true, false}};
    DWORD result = 0;
    std::thread waiter([&] {
        HANDLE both[] = {e[0], e[1]};
        result = WaitForMultipleObjects(2, both, TRUE, limit);
    });
    // The wait ends whichever thread runs first, since each signal stays until the wait takes it.
    SetEvent(e[1]);
    SetEvent(e[0]);
    waiter.join();
    EXPECT_EQ(result, WAIT_OBJECT_0);

    // A ready descriptor ends a wait on handles, with its index after the handles.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::thread writer([&] { [[maybe_unused]] ssize_t n = ::write(fds[1], "x", 1); });
    pollfd p{fds[0], POLLIN, 0};
    // The wait-all above took this auto-reset signal, so the handle is unset and the descriptor
    // alone can end the next wait. With one handle before it, its index is 1.
    HANDLE handle = e[0];
    EXPECT_EQ(platform::waitForObjects({&handle, 1}, false, limit, {&p, 1}), WAIT_OBJECT_0 + 1);
    EXPECT_TRUE(p.revents & POLLIN);
    writer.join();
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(Waits, ForInputOnAPipeOrAnObject)
{
    Events e{{true, false}};
    HANDLE r = nullptr;
    HANDLE w = nullptr;
    ASSERT_TRUE(CreatePipe(&r, &w, nullptr, 0));
    HANDLE object = e[0];
    EXPECT_EQ(platform::waitForInput({&object, 1}, 0, {&r, 1}), static_cast<DWORD>(WAIT_TIMEOUT));

    std::thread writer([&] {
        DWORD n = 0;
        WriteFile(w, "x", 1, &n, nullptr);
    });
    EXPECT_EQ(platform::waitForInput({&object, 1}, limit, {&r, 1}), WAIT_OBJECT_0 + 1) << "data to read";
    writer.join();
    char byte;
    DWORD n = 0;
    // Empties the pipe; a leftover byte would keep it ready and hide whether closing the write end
    // is noticed.
    ASSERT_TRUE(ReadFile(r, &byte, 1, &n, nullptr));

    SetEvent(object);
    EXPECT_EQ(platform::waitForInput({&object, 1}, limit, {&r, 1}), WAIT_OBJECT_0);
    // Otherwise the manual-reset event would still be set and could end the next wait in place of
    // the pipe.
    ResetEvent(object);

    CloseHandle(w);
    EXPECT_EQ(platform::waitForInput({&object, 1}, limit, {&r, 1}), WAIT_OBJECT_0 + 1) << "the write end closed";
    CloseHandle(r);

    EXPECT_EQ(platform::waitForInput({&object, 1}, 0, {&object, 1}), WAIT_FAILED) << "an event has no descriptor";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    HANDLE closed = r;
    EXPECT_EQ(platform::waitForInput({&object, 1}, 0, {&closed, 1}), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// A waitable of our own with a deadline: the wait wakes on time without anybody signalling.
class DueAt final : public platform::Waitable {
public:
    explicit DueAt(std::chrono::steady_clock::time_point due) : due(due) {}
    // Uses >= so that a wait waking exactly at the deadline finds the object ready.
    bool ready() const override { return std::chrono::steady_clock::now() >= due; }
    // Tells the wait when to wake and ask ready() again, since nothing signals this object.
    std::optional<std::chrono::steady_clock::time_point> deadline() const override { return due; }

private:
    std::chrono::steady_clock::time_point due;
};

TEST(Waits, ObjectDeadlineEndsTheWait)
{
    // Due after 20 ms, far inside the 20000 ms limit, so the object is ready long before the wait
    // could time out.
    HANDLE h =
        platform::newHandle(platform::make<DueAt>(std::chrono::steady_clock::now() + std::chrono::milliseconds(20)));
    EXPECT_EQ(WaitForSingleObject(h, limit), WAIT_OBJECT_0);
    CloseHandle(h);
}

} // namespace WaitTest_test
