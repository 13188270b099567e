/*
 * Checks OpenProcess and GetProcessMemoryInfo against the test program itself, a child process,
 * and ids and handles that must be refused. A handle is opened first, the counters are read
 * through it, and they are compared with bounds the test sets up itself. Refusals are told apart
 * by the code GetLastError gives.
 */
#include "win32/process/ProcessStatus.h"
#include "win32/LastError.h"
#include "win32/process/ProcessLaunch.h"
#include "win32/process/System.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace ProcessStatusTest_test {

TEST(ProcessStatus, OpenProcessRefusals)
{
    struct Case {
        DWORD processId;
        DWORD error;
    } cases[] = {
        {0, ERROR_INVALID_PARAMETER}, {0x7FFFFFF0, ERROR_INVALID_PARAMETER}, // above any process id the kernel gives
    };
    for (const auto& c : cases) {
        // Clears the code of the row before, which is the same in both rows and would otherwise
        // satisfy the check on its own.
        SetLastError(0);
        EXPECT_EQ(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, c.processId), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
}

TEST(ProcessStatus, CountersOfThisProcess)
{
    HANDLE opened = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, GetCurrentProcessId());
    ASSERT_NE(opened, nullptr);
    // Writing the ones makes the 8,388,608 bytes resident; the vector must stay alive until the
    // loop has compared against its size.
    std::vector<char> touched(8 << 20, 1); // a working set of some megabytes at least
    for (HANDLE process : {opened, GetCurrentProcess()}) {
        PROCESS_MEMORY_COUNTERS c;
        // The fill makes a field the call leaves unwritten show up: the quota fields, for one,
        // would not come out as 0.
        std::memset(&c, 0xAB, sizeof c);
        ASSERT_TRUE(GetProcessMemoryInfo(process, &c, sizeof c));
        EXPECT_EQ(c.cb, sizeof c);
        EXPECT_GT(c.PageFaultCount, 0u);
        EXPECT_GE(c.WorkingSetSize, touched.size());
        EXPECT_GE(c.PeakWorkingSetSize, c.WorkingSetSize);
        EXPECT_GE(c.PagefileUsage, c.WorkingSetSize);
        EXPECT_GE(c.PeakPagefileUsage, c.PagefileUsage);
        EXPECT_EQ(c.QuotaPeakPagedPoolUsage | c.QuotaPagedPoolUsage | c.QuotaPeakNonPagedPoolUsage |
                      c.QuotaNonPagedPoolUsage,
                  0u);
    }
    EXPECT_TRUE(CloseHandle(opened));
}

TEST(ProcessStatus, CountersRefusals)
{
    PROCESS_MEMORY_COUNTERS c{};
    SetLastError(0);
    EXPECT_FALSE(GetProcessMemoryInfo(GetCurrentProcess(), &c, sizeof c - 1));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_FALSE(GetProcessMemoryInfo(GetCurrentProcess(), nullptr, sizeof c));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

    HANDLE opened = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, GetCurrentProcessId());
    // Closing keeps the number in the variable but ends its meaning, which gives the loop a handle
    // that was valid once.
    ASSERT_TRUE(CloseHandle(opened));
    for (HANDLE bad : {HANDLE(nullptr), opened}) {
        SetLastError(0);
        EXPECT_FALSE(GetProcessMemoryInfo(bad, &c, sizeof c));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
}

TEST(ProcessStatus, CountersOfAChildUntilItIsGone)
{
    std::u16string line = u"sleep 60";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &pi));
    PROCESS_MEMORY_COUNTERS c{};
    EXPECT_TRUE(GetProcessMemoryInfo(pi.hProcess, &c, sizeof c));
    EXPECT_GT(c.WorkingSetSize, 0u);
    ASSERT_TRUE(TerminateProcess(pi.hProcess, 0));
    // Termination does not wait for the process to end, so the wait must come before the query.
    // The handle itself is still open, hence ERROR_INVALID_PARAMETER below and not
    // ERROR_INVALID_HANDLE.
    ASSERT_EQ(WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
    SetLastError(0);
    EXPECT_FALSE(GetProcessMemoryInfo(pi.hProcess, &c, sizeof c));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
}

} // namespace ProcessStatusTest_test
