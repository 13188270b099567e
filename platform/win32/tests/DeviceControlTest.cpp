/*
 * Sends disk requests through DeviceIoControl to files, events, bad handles and a block device,
 * and checks result, byte count and last error. A replaceable disk layer answers for block
 * devices; fakeDisk stands in for it and records what it was asked in two globals. The fixture
 * clears the counter before a test and removes the layer after it. A last test checks the errno
 * translation that disk failures rely on.
 */
#include "win32/files/DeviceControl.h"
#include "testing/TempFolder.h"
#include "win32/LastError.h"
#include "win32/sync/Event.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace DeviceControlTest_test {

const DWORD codes[] = {IOCTL_DISK_GET_LENGTH_INFO, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, IOCTL_STORAGE_GET_DEVICE_NUMBER,
                       IOCTL_DISK_GET_DRIVE_GEOMETRY_EX};

int controlCalls = 0;
DWORD lastCode = 0;

// A disk layer that answers every request on a block device with an 8-byte length of 4096,
// and refuses files as a disk layer does that sees no stand-in disk in them.
DWORD fakeDisk(int fd, DWORD code, const void*, DWORD, void* out, DWORD outSize, DWORD& returned)
{
    // The kernel's file type decides, not the path: a descriptor that is no block device is
    // refused before the call is counted.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode)) {
        return ERROR_INVALID_FUNCTION;
    }
    // Counted before the size check, so a request with too small a buffer counts as well.
    ++controlCalls;
    lastCode = code;
    if (outSize < 8) {
        return ERROR_INSUFFICIENT_BUFFER;
    }
    const int64_t length = 4096;
    std::memcpy(out, &length, 8);
    returned = 8;
    return ERROR_SUCCESS;
}

class DeviceControl : public ::testing::Test {
protected:
    void SetUp() override { controlCalls = 0; }
    // The layer outlives a test unless it is taken out, and BlockDevicesGoToTheDiskLayer expects
    // to start without one.
    void TearDown() override { platform::setDiskControl(nullptr); }
    ZelkTest::TempFolder folder;
};

TEST_F(DeviceControl, FilesEventsAndClosedHandlesAreNoDisks)
{
    platform::setDiskControl(fakeDisk);
    folder.write("image.bin", std::string(1024, 'x'));
    HANDLE file = CreateFileW(folder.windows("image.bin").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    for (const DWORD code : codes) {
        std::array<BYTE, 1344> out{};
        // A start value other than 0 shows that the refused call itself sets the byte count to 0.
        DWORD returned = 77;
        SetLastError(0);
        EXPECT_FALSE(DeviceIoControl(file, code, nullptr, 0, out.data(), DWORD(out.size()), &returned, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
        EXPECT_EQ(returned, 0u);
        EXPECT_FALSE(DeviceIoControl(event, code, nullptr, 0, out.data(), DWORD(out.size()), &returned, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
        EXPECT_FALSE(
            DeviceIoControl(INVALID_HANDLE_VALUE, code, nullptr, 0, out.data(), DWORD(out.size()), &returned, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
    // fakeDisk counts block devices alone, so 0 means that no request was answered as a disk's.
    EXPECT_EQ(controlCalls, 0);
    CloseHandle(event);
    CloseHandle(file);
    EXPECT_FALSE(DeviceIoControl(file, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(DeviceControl, BlockDevicesGoToTheDiskLayer)
{
    // Access 0 asks for no reading or writing. Where the device is missing or may not be opened,
    // the test is skipped.
    HANDLE disk = CreateFileW(u"/dev/loop0", 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (disk == INVALID_HANDLE_VALUE) {
        GTEST_SKIP() << "no block device to open here";
    }
    int64_t length = 0;
    DWORD returned = 0;
    // Without a disk layer a disk fails like a file.
    EXPECT_FALSE(DeviceIoControl(disk, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, 8, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);

    // The setter returns the layer it replaced, here none.
    EXPECT_EQ(platform::setDiskControl(fakeDisk), nullptr);
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    // With a record, the byte count also lands in InternalHigh and the event is set, although the
    // call is complete on return.
    EXPECT_TRUE(DeviceIoControl(disk, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, 8, &returned, &overlapped));
    EXPECT_EQ(length, 4096);
    EXPECT_EQ(returned, 8u);
    EXPECT_EQ(lastCode, IOCTL_DISK_GET_LENGTH_INFO);
    EXPECT_EQ(overlapped.InternalHigh, 8u);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    // The layer's own refusal comes back as the last error.
    EXPECT_FALSE(DeviceIoControl(disk, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, 4, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // Two calls: the full answer and the one refused for its 4-byte buffer. The request made
    // before the layer was installed is not among them.
    EXPECT_EQ(controlCalls, 2);
    CloseHandle(event);
    CloseHandle(disk);
}

// The errors a disk meets, as Windows numbers them: a reader without a medium is not ready.
TEST(DeviceControlErrors, DiskErrnosAsWindowsNumbersThem)
{
    const struct {
        int error;
        DWORD windows;
    } cases[] = {{ENOMEDIUM, ERROR_NOT_READY},
                 {EROFS, ERROR_WRITE_PROTECT},
                 {EACCES, ERROR_ACCESS_DENIED},
                 {ENODEV, ERROR_DEV_NOT_EXIST},
                 {EBUSY, ERROR_BUSY}};
    for (const auto& c : cases) {
        EXPECT_EQ(platform::errorFromErrno(c.error), c.windows) << c.error;
    }
    EXPECT_EQ(ERROR_NOT_READY, 21u);
}

} // namespace DeviceControlTest_test
