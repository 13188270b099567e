// The system headers read before and after the stream header, as a neighbour in a unity batch
// may read them: the stream's lock types keep the Windows layer's values and types, and
// flock()'s own modes stay usable.
#include <fcntl.h>
#include <sys/file.h>

#include "com/Stream.h"

#include "testing/TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <type_traits>

namespace SystemMacrosTest_test {

TEST(SystemMacros, StreamLockTypesAreTheLayersOwn)
{
    static_assert(std::is_same_v<decltype(LOCK_WRITE), const DWORD>);
    const DWORD types[] = {LOCK_WRITE, LOCK_EXCLUSIVE, LOCK_ONLYONCE};
    EXPECT_EQ(types[0], 1u);
    EXPECT_EQ(types[1], 2u);
    EXPECT_EQ(types[2], 4u);
}

TEST(SystemMacros, FlockModesStay)
{
    ZelkTest::TempFolder folder;
    const std::string path = folder.native("locked");
    const int first = ::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    ASSERT_GE(first, 0);
    const int second = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(second, 0);
    EXPECT_EQ(::flock(first, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(::flock(second, LOCK_SH | LOCK_NB), -1); // the first open holds it
    EXPECT_EQ(::flock(first, LOCK_UN), 0);
    EXPECT_EQ(::flock(second, LOCK_SH | LOCK_NB), 0);
    ::close(second);
    ::close(first);
}

} // namespace SystemMacrosTest_test
