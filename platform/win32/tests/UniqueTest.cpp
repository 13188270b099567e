/*
 * Checks that the owning wrappers close what they hold exactly once, whether by scope end, reset
 * or move, and that release gives the value up unclosed. The generic rules run on an int resource
 * whose closes land in a global list. The descriptor, handle and registry key wrappers are then
 * tried on real resources by asking the system whether the raw value is still open, and by
 * checking that closing leaves errno or the last error alone. ScopeExit and the check for a
 * descriptor closed elsewhere come last.
 */
#include "win32/Unique.h"
#include "win32/ScopeExit.h"

#include "win32/Check.h"
#include "win32/sync/Event.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace UniqueTest_test {

// Traits whose close records the values it closes, so a test sees every close and its count.
std::vector<int> closed;

// Shows what UniqueResource needs from its traits: the value type, the empty value, a test for
// values worth closing, and the close itself.
struct CountingTraits {
    using value_type = int;
    static constexpr int invalid() noexcept { return -1; }
    // 0 counts as a real value, as it does for file descriptors; only negative numbers mean empty.
    static constexpr bool valid(int v) noexcept { return v >= 0; }
    static void close(int v) noexcept { closed.push_back(v); }
};
using Counted = platform::UniqueResource<CountingTraits>;

class Unique : public ::testing::Test {
protected:
    // The list is global, so closes recorded by an earlier test would otherwise be counted here.
    void SetUp() override { closed.clear(); }
};

TEST_F(Unique, ClosesWhatItHoldsOnceWhenItGoes)
{
    {
        // The inner block makes the destructor run before the list is checked; the later tests use
        // blocks the same way.
        Counted held(7);
        EXPECT_EQ(held.get(), 7);
        EXPECT_TRUE(held);
    }
    EXPECT_EQ(closed, std::vector<int>{7});
    {
        Counted empty;
        EXPECT_FALSE(empty);
        EXPECT_EQ(empty.get(), -1);
    }
    // Still the single 7: destroying an empty holder must not record -1.
    EXPECT_EQ(closed, std::vector<int>{7});
}

TEST_F(Unique, MovedFromClosesNothing)
{
    {
        Counted first(3);
        Counted second(std::move(first));
        EXPECT_EQ(first.get(), -1); // NOLINT(bugprone-use-after-move): the contract under test
        EXPECT_EQ(second.get(), 3);
        Counted third;
        // After two moves three holders die at the end of the block, yet 3 may be closed only
        // once, so both sources must have been left empty.
        third = std::move(second);
        EXPECT_EQ(second.get(), -1); // NOLINT(bugprone-use-after-move)
        EXPECT_TRUE(closed.empty());
    }
    EXPECT_EQ(closed, std::vector<int>{3});
}

TEST_F(Unique, MoveAssignmentClosesTheOldValueOnce)
{
    Counted target(1);
    Counted source(2);
    target = std::move(source);
    EXPECT_EQ(closed, std::vector<int>{1});
    EXPECT_EQ(target.get(), 2);
    // An assignment that closed the old value before taking the new one would close 2 here and add
    // it to the list.
    target = std::move(target); // a self-move keeps the value
    EXPECT_EQ(target.get(), 2);
    EXPECT_EQ(closed, std::vector<int>{1});
}

TEST_F(Unique, ResetClosesTheOldValueOnce)
{
    Counted held(4);
    held.reset(5);
    EXPECT_EQ(closed, std::vector<int>{4});
    EXPECT_EQ(held.get(), 5);
    held.reset();
    EXPECT_EQ(closed, (std::vector<int>{4, 5}));
    EXPECT_FALSE(held);
    // A reset of an empty holder adds nothing to the list.
    held.reset();
    EXPECT_EQ(closed, (std::vector<int>{4, 5}));
}

TEST_F(Unique, ReleaseGivesTheValueUpWithoutClosing)
{
    {
        Counted held(9);
        EXPECT_EQ(held.release(), 9);
        EXPECT_FALSE(held);
    }
    EXPECT_TRUE(closed.empty());
}

bool isOpen(int fd)
{
    // F_GETFD fails on a descriptor that is not open. The failure sets errno, so errno has to be
    // checked before calling this.
    return ::fcntl(fd, F_GETFD) != -1;
}

TEST(UniqueFd, ClosesTheDescriptorAndKeepsErrno)
{
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    platform::UniqueFd reader(fds[0]);
    {
        platform::UniqueFd writer(fds[1]);
        platform::UniqueFd moved(std::move(writer));
        // Set after the move, so only the two destructors can disturb it before the check.
        errno = ENOENT;
    }
    EXPECT_EQ(errno, ENOENT);
    // The number can be asked about because nothing has opened a descriptor since; a new one could
    // have reused it.
    EXPECT_FALSE(isOpen(fds[1]));
    EXPECT_TRUE(isOpen(fds[0]));
    reader.reset();
    EXPECT_FALSE(isOpen(fds[0]));
}

TEST(UniqueFd, ReleasedDescriptorStaysOpen)
{
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    platform::UniqueFd writer(fds[1]);
    int raw = -1;
    {
        platform::UniqueFd reader(fds[0]);
        raw = reader.release();
    }
    EXPECT_TRUE(isOpen(raw));
    // After release the caller owns the descriptor, so the test closes it itself.
    EXPECT_EQ(::close(raw), 0);
}

TEST(UniqueHandle, ClosesTheHandleAndKeepsTheLastError)
{
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    {
        platform::UniqueHandle held(event);
        platform::UniqueHandle moved(std::move(held));
        SetLastError(ERROR_FILE_NOT_FOUND);
    }
    EXPECT_EQ(GetLastError(), DWORD{ERROR_FILE_NOT_FOUND});
    // The handle is gone: a second close finds it no more.
    EXPECT_FALSE(CloseHandle(event));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_HANDLE});
}

TEST(UniqueHandle, InvalidHandleValueHoldsNothing)
{
    platform::UniqueHandle held(INVALID_HANDLE_VALUE);
    EXPECT_FALSE(held);
    SetLastError(ERROR_SUCCESS);
    // A close attempted on this value would fail and leave an error; the unchanged ERROR_SUCCESS
    // shows that none was.
    held.reset();
    EXPECT_EQ(GetLastError(), DWORD{ERROR_SUCCESS});
}

TEST(UniqueRegKey, ClosesTheKeyOnce)
{
    HKEY raw = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\UniqueTest", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &raw,
                              nullptr),
              ERROR_SUCCESS);
    {
        platform::UniqueRegKey key(raw);
        EXPECT_EQ(key.get(), raw);
        platform::UniqueRegKey other;
        other = std::move(key);
        SetLastError(ERROR_ACCESS_DENIED);
    }
    EXPECT_EQ(GetLastError(), DWORD{ERROR_ACCESS_DENIED});
    // Registry calls return their error code instead of setting the last error. The failure shows
    // that the wrapper has already closed the key.
    EXPECT_EQ(RegCloseKey(raw), ERROR_INVALID_HANDLE);
}

TEST(ScopeExit, RunsOnceAtTheEndOfItsScope)
{
    int runs = 0;
    {
        // The guard refers to runs, so runs must be declared outside the block and outlive it.
        platform::ScopeExit guard([&] { ++runs; });
        EXPECT_EQ(runs, 0);
    }
    EXPECT_EQ(runs, 1);
}

TEST(ScopeExit, DismissedDoesNotRun)
{
    int runs = 0;
    {
        platform::ScopeExit guard([&] { ++runs; });
        guard.dismiss();
    }
    EXPECT_EQ(runs, 0);
}

TEST(ScopeExit, RunsWhenAnExceptionLeavesTheScope)
{
    int runs = 0;
    try {
        platform::ScopeExit guard([&] { ++runs; });
        // Unwinding destroys the guard before the handler is entered, so the count is already 1
        // there.
        throw 1;
    } catch (int) {
    }
    EXPECT_EQ(runs, 1);
}

// A descriptor closed behind its owner's back is this code's own fault: the checked builds stop
// when the owner closes it.
TEST(UniqueFd, ClosingADescriptorThatIsNotOpenStopsTheCheckedBuilds)
{
    if (!platform::assertionsOn) {
        GTEST_SKIP() << "assertions are off in this build (only Debug and sanitizer builds check)";
    }
    // Starts the child process by running the test program anew instead of only forking, which
    // matters when other threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs in the child process, so the double close and the abort do not touch this
    // one. The pattern is matched against the child's error output.
    EXPECT_DEATH(
        {
            platform::UniqueFd owner(::open("/dev/null", O_RDONLY | O_CLOEXEC));
            ::close(owner.get());
        },
        "descriptor [0-9]+ was not open when its owner closed it");
}

} // namespace UniqueTest_test
