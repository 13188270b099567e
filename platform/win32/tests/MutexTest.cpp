#include "win32/sync/Mutex.h"
#include "win32/LastError.h"
#include "win32/sync/Event.h"

#include "testing/Child.h"
#include "testing/Mounts.h"
#include "testing/TempFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>

namespace MutexTest_test {

constexpr DWORD limit = 20000;

// Child roles: take the named mutex and say 'L'; then end holding it, or, told to, release it
// and say 'R' (or 'F' when the release failed) and end when told again.
int holdMutex(const std::string& name, bool release)
{
    HANDLE mutex = CreateMutexA(nullptr, FALSE, name.c_str());
    if (!mutex || WaitForSingleObject(mutex, INFINITE) != WAIT_OBJECT_0) {
        return 2;
    }
    ZelkTest::toParent('L');
    if (!release) {
        return 0; // ends holding it
    }
    ZelkTest::fromParent();
    ZelkTest::toParent(ReleaseMutex(mutex) ? 'R' : 'F');
    ZelkTest::fromParent();
    return 0;
}

const ZelkTest::ChildRole holdAndExit("mutex-hold-exit",
                                      [](const std::string& name) { return holdMutex(name, false); });
const ZelkTest::ChildRole holdAndRelease("mutex-hold-release",
                                         [](const std::string& name) { return holdMutex(name, true); });

// Runs f on another thread and answers its result.
template<class F>
auto onThread(F f)
{
    decltype(f()) result{};
    std::thread([&] { result = f(); }).join();
    return result;
}

class Mutexes : public ::testing::TestWithParam<const char*> {
protected:
    // The mutex under test: named by the parameter, or unnamed for "".
    HANDLE create()
    {
        const char* name = GetParam();
        return CreateMutexA(nullptr, FALSE, *name ? name : nullptr);
    }
    ZelkTest::StateRoot root;
};

TEST_P(Mutexes, RecursiveOwnershipAndRelease)
{
    HANDLE m = create();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(m, INFINITE), WAIT_OBJECT_0); // the holder takes it again

    // Another thread: a wait of 0 fails at once, a timed wait times out, a release is refused.
    EXPECT_EQ(onThread([&] { return WaitForSingleObject(m, 0); }), WAIT_TIMEOUT);
    EXPECT_EQ(onThread([&] { return WaitForSingleObject(m, 50); }), WAIT_TIMEOUT);
    EXPECT_EQ(onThread([&] {
                  SetLastError(0);
                  return ReleaseMutex(m) ? ERROR_SUCCESS : GetLastError();
              }),
              ERROR_NOT_OWNER);

    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_EQ(onThread([&] { return WaitForSingleObject(m, 0); }), WAIT_TIMEOUT); // still held once
    EXPECT_TRUE(ReleaseMutex(m));
    SetLastError(0);
    EXPECT_FALSE(ReleaseMutex(m));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
    CloseHandle(m);
}

TEST_P(Mutexes, ThreadEndingWhileHoldingAbandonsIt)
{
    HANDLE m = create();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(onThread([&] { return WaitForSingleObject(m, INFINITE); }), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(m, limit), WAIT_ABANDONED_0); // and the caller owns it
    EXPECT_EQ(onThread([&] { return WaitForSingleObject(m, 0); }), WAIT_TIMEOUT);
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_EQ(onThread([&] {
                  DWORD r = WaitForSingleObject(m, 0);
                  ReleaseMutex(m);
                  return r;
              }),
              WAIT_OBJECT_0);
    CloseHandle(m);
}

TEST_P(Mutexes, WaitWithOtherObjects)
{
    HANDLE m = create();
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE both[] = {m, event};
    HANDLE released = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread holder([&] {
        WaitForSingleObject(m, INFINITE);
        SetEvent(released);
        WaitForSingleObject(go, INFINITE);
        ReleaseMutex(m);
    });
    ASSERT_EQ(WaitForSingleObject(released, limit), WAIT_OBJECT_0);
    SetEvent(event);
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, limit), WAIT_OBJECT_0 + 1);
    SetEvent(go);
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, limit), WAIT_OBJECT_0); // after the release
    holder.join();
    SetEvent(event);
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, limit), WAIT_OBJECT_0); // again: recursive
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_TRUE(ReleaseMutex(m));
    for (HANDLE h : {m, event, released, go}) {
        CloseHandle(h);
    }
}

INSTANTIATE_TEST_SUITE_P(NamedAndUnnamed, Mutexes, ::testing::Values("", "ZELK Global Lock"),
                         [](const auto& info) { return *info.param ? "Named" : "Unnamed"; });

TEST(NamedMutex, SameNameIsOneMutexNamesDiffer)
{
    ZelkTest::StateRoot root;
    HANDLE a = CreateMutexA(nullptr, TRUE, "CTovikResources_Duee");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    HANDLE b = CreateMutexW(nullptr, TRUE, u"CTovikResources_Duee"); // exists: not taken
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    HANDLE other = CreateMutexA(nullptr, FALSE, "ctovikresources_duee"); // names are case-sensitive
    HANDLE odd = CreateMutexA(nullptr, FALSE, "../x/\\y%");              // any text names a mutex
    ASSERT_NE(odd, nullptr);

    EXPECT_EQ(onThread([&] { return WaitForSingleObject(b, 0); }), WAIT_TIMEOUT);
    EXPECT_EQ(onThread([&] {
                  DWORD r = WaitForSingleObject(other, 0);
                  ReleaseMutex(other);
                  return r;
              }),
              WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(b)); // one object: released through the other handle
    EXPECT_EQ(onThread([&] {
                  DWORD r = WaitForSingleObject(a, 0);
                  ReleaseMutex(a);
                  return r;
              }),
              WAIT_OBJECT_0);
    for (HANDLE h : {a, b, other, odd}) {
        CloseHandle(h);
    }
}

TEST(NamedMutex, ProcessesExcludeEachOther)
{
    ZelkTest::StateRoot root;
    const char* name = "BRVT_EMMC_ENUM_MUTEX";
    HANDLE m = CreateMutexA(nullptr, FALSE, name);
    ASSERT_NE(m, nullptr);
    ZelkTest::Child child("mutex-hold-release", name);
    ASSERT_EQ(child.receive(), 'L');
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(m, 30), WAIT_TIMEOUT);
    child.send('r');
    EXPECT_EQ(child.receive(), 'R');
    EXPECT_EQ(WaitForSingleObject(m, limit), WAIT_OBJECT_0);
    child.send('x');
    EXPECT_EQ(child.finish(), 0u);
    EXPECT_TRUE(ReleaseMutex(m));
    CloseHandle(m);
}

TEST(NamedMutex, HolderProcessDyingAbandonsIt)
{
    ZelkTest::StateRoot root;
    const char* name = "ZELK Global Lock";
    HANDLE m = CreateMutexA(nullptr, FALSE, name);
    ASSERT_NE(m, nullptr);
    ZelkTest::Child child("mutex-hold-exit", name);
    ASSERT_EQ(child.receive(), 'L');
    EXPECT_EQ(child.finish(), 0u);
    EXPECT_EQ(WaitForSingleObject(m, limit), WAIT_ABANDONED_0);
    EXPECT_EQ(onThread([&] { return WaitForSingleObject(m, 0); }), WAIT_TIMEOUT); // owned now
    EXPECT_TRUE(ReleaseMutex(m));
    CloseHandle(m);
}

// A named mutex whose file cannot get its blocks is not made: the creation fails with the
// reason, and the process goes on (its first write into the mapping would have ended it with
// SIGBUS). Once there is room, the same name is made from the file the failure left.
TEST(NamedMutex, NoRoomForItsFileFailsTheCreationWithDiskFull)
{
    ZelkTest::StateRoot root;
    struct Full {
        static int reserve(int, int64_t) { return ENOSPC; }
    };
    const platform::ReserveFileSpace before = platform::setReserveFileSpace(&Full::reserve);
    SetLastError(ERROR_SUCCESS);
    HANDLE refused = CreateMutexA(nullptr, TRUE, "ZELK Global Lock");
    const DWORD error = GetLastError();
    platform::setReserveFileSpace(before);
    EXPECT_EQ(refused, nullptr);
    EXPECT_EQ(error, ERROR_DISK_FULL);

    HANDLE made = CreateMutexA(nullptr, FALSE, "ZELK Global Lock");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(WaitForSingleObject(made, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(made));
    CloseHandle(made);
}

// The same on a real file system with no block left: the state root on a full tmpfs.
TEST(NamedMutex, OnAFullFileSystemTheCreationFailsWithDiskFull)
{
    ZelkTest::StateRoot root;
    ZelkTest::SmallFileSystem disk(root.path(), 64 * 1024);
    if (!disk.mounted()) {
        GTEST_SKIP() << disk.whyNot();
    }
    ASSERT_TRUE(disk.fill());
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(CreateMutexA(nullptr, FALSE, "CTovikResources_Duee"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
}

} // namespace MutexTest_test
