#include "win32/Types.h"
#include "win32/Errors.h"
#include "win32/LastError.h"

#include <gtest/gtest.h>

#include <thread>

namespace TypesTest_test {

// The widths the COM contract and stored data rely on.
TEST(Win32Types, WindowsWidths)
{
    static_assert(sizeof(LONG) == 4 && sizeof(ULONG) == 4 && sizeof(DWORD) == 4);
    static_assert(sizeof(HRESULT) == 4 && sizeof(SHORT) == 2 && sizeof(WCHAR) == 2);
    static_assert(sizeof(FILETIME) == 8 && sizeof(SYSTEMTIME) == 16);
    LARGE_INTEGER li;
    li.QuadPart = 0x1122334455667788LL;
    EXPECT_EQ(li.u.LowPart, 0x55667788u);
    EXPECT_EQ(li.u.HighPart, 0x11223344);
}

// The last error belongs to the thread that set it.
TEST(Win32LastError, PerThread)
{
    SetLastError(ERROR_ACCESS_DENIED);
    DWORD seenOnOther = 1;
    std::thread([&] {
        seenOnOther = GetLastError();
        SetLastError(ERROR_FILE_NOT_FOUND);
    }).join();
    EXPECT_EQ(seenOnOther, ERROR_SUCCESS);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

} // namespace TypesTest_test
