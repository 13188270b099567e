// The module's message loop and what ends it (TovikModule.h): a stop asked for from another
// thread, WM_QUIT, and the component accessors before any component exists.
#include "TovikModule.h"

#include "win32/process/Thread.h"
#include "win32/windows/Message.h"

#include <gtest/gtest.h>

#include <thread>

namespace TovikModuleTest_test {

// A module of the test's own (not the process's), whose main thread is the calling one.
class LoopModule : public ::testing::Test {
protected:
    LoopModule()
    {
        module.SetMainThreadId(GetCurrentThreadId());
        MSG message{};
        PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE); // the queue exists
    }
    CTovikModule module;
};

TEST_F(LoopModule, AStopAskedForOnAnotherThreadEndsTheWaitingLoop)
{
    std::thread other([&] { module.RequestStop(); });
    module.RunMessageLoop(); // returns whether the stop came before or during the wait
    other.join();
    EXPECT_TRUE(module.StopRequested());
}

TEST_F(LoopModule, WmQuitEndsTheLoopWithoutAStop)
{
    ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_APP, 0, 0));
    ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_QUIT, 0, 0));
    module.RunMessageLoop();
    EXPECT_FALSE(module.StopRequested());
    MSG message{};
    EXPECT_FALSE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) << "everything before WM_QUIT was handled";
}

TEST(ServerModule, BeforeItsComponentsExistEveryAccessorAnswersNull)
{
    CTovikModule module;
    Com::Ref<ITovikResources> keepAlive;
    EXPECT_EQ(module.GetResources(keepAlive), nullptr);
    EXPECT_FALSE(keepAlive);
    EXPECT_FALSE(module.GetFactory());
    EXPECT_FALSE(module.GetServerInterface());
    EXPECT_FALSE(module.GetPortConfig());
    EXPECT_FALSE(module.GetMobileIdent());
    EXPECT_EQ(module.GetServer(), nullptr);
}

TEST(ServerModule, InstanceIdsCountUpwardOneAtATime)
{
    const SHORT first = NextInstanceId();
    EXPECT_GE(first, 20000);
    EXPECT_EQ(NextInstanceId(), first + 1);
}

} // namespace TovikModuleTest_test
