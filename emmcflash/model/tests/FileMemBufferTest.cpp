/*
 * A buffer's overlapped request and its wait handle must refer to one event: the test signals it
 * through the request's handle and looks at it through the other, each wait having a zero timeout
 * so that it only polls.
 */
#include "FileMemBuffer.h"

#include "win32/sync/Event.h"
#include "win32/sync/Handle.h"

#include <gtest/gtest.h>

namespace FileMemBufferTest_test {

TEST(FileMemBuffer, TheWaitHandleIsASecondHandleToTheManualResetRequestEvent)
{
    CFileMemBuffer buffer;
    buffer.Allocate();
    ASSERT_NE(buffer.m_overlapped.hEvent, nullptr);
    ASSERT_TRUE(buffer.m_waitHandle);
    EXPECT_NE(buffer.m_waitHandle.get(), buffer.m_overlapped.hEvent);
    EXPECT_EQ(WaitForSingleObject(buffer.m_waitHandle.get(), 0), DWORD(WAIT_TIMEOUT));
    ASSERT_TRUE(SetEvent(buffer.m_overlapped.hEvent));
    EXPECT_EQ(WaitForSingleObject(buffer.m_waitHandle.get(), 0), DWORD(WAIT_OBJECT_0));
    // The first wait has already succeeded; an event with automatic reset would have been cleared
    // by it, and this wait would time out.
    EXPECT_EQ(WaitForSingleObject(buffer.m_waitHandle.get(), 0), DWORD(WAIT_OBJECT_0)) << "manual reset";

    // Made again, the buffer holds a new pair: the signalled event is not the request's any more.
    buffer.Allocate();
    ASSERT_NE(buffer.m_overlapped.hEvent, nullptr);
    ASSERT_TRUE(buffer.m_waitHandle);
    EXPECT_EQ(WaitForSingleObject(buffer.m_waitHandle.get(), 0), DWORD(WAIT_TIMEOUT));
}

} // namespace FileMemBufferTest_test
