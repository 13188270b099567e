// The disk layer of DeviceIoControl (devices/Disks.h, win32/files/DeviceControl.h): stand-in disks of
// the tree answer the four queries and IOCTL_DISK_IS_WRITABLE as the table says, layouts made
// by sfdisk and sgdisk decode as Windows lists them, and a real loop device answers from the
// kernel.
#include "devices/DiskLayout.h"
#include "devices/Disks.h"

#include "DiskTreeFixture.h"
#include "LoopDevice.h"
#include "testing/TempFolder.h"
#include "win32/LastError.h"
#include "win32/files/DeviceControl.h"
#include "win32/sync/Event.h"
#include "win32/text/Utf8.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace DiskControlTest_test {

using namespace platform::devices;
using DevicesTest::DiskTree;

// Runs a command line of the test's own making; true when it ended with 0.
bool run(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

struct Answers {
    BOOL lengthOk = FALSE;
    int64_t length = 0;
    BOOL numberOk = FALSE;
    STORAGE_DEVICE_NUMBER number{};
    BOOL geometryOk = FALSE;
    DISK_GEOMETRY_EX_HEADER geometry{};
    BOOL layoutOk = FALSE;
    DWORD layoutError = 0;
    std::array<BYTE, 1344> layout{};
    DWORD writable = 0; // the error after IOCTL_DISK_IS_WRITABLE, 0 when it succeeded
};

Answers ask(HANDLE disk)
{
    Answers a;
    DWORD returned = 0;
    GET_LENGTH_INFORMATION length{};
    a.lengthOk =
        DeviceIoControl(disk, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof length, &returned, nullptr);
    a.length = length.Length.QuadPart;
    a.numberOk = DeviceIoControl(disk, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &a.number, sizeof a.number,
                                 &returned, nullptr);
    std::array<BYTE, 120> geometry{};
    a.geometryOk = DeviceIoControl(disk, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0, geometry.data(),
                                   DWORD(geometry.size()), &returned, nullptr);
    std::memcpy(&a.geometry, geometry.data(), sizeof a.geometry);
    a.layoutOk = DeviceIoControl(disk, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, a.layout.data(),
                                 DWORD(a.layout.size()), &returned, nullptr);
    a.layoutError = a.layoutOk ? 0 : GetLastError();
    SetLastError(0);
    DeviceIoControl(disk, IOCTL_DISK_IS_WRITABLE, nullptr, 0, nullptr, 0, &returned, nullptr);
    a.writable = GetLastError();
    return a;
}

DRIVE_LAYOUT_INFORMATION_EX_HEADER headerOf(const Answers& a)
{
    DRIVE_LAYOUT_INFORMATION_EX_HEADER h;
    std::memcpy(&h, a.layout.data(), sizeof h);
    return h;
}

PARTITION_INFORMATION_EX entryOf(const Answers& a, size_t i)
{
    PARTITION_INFORMATION_EX e;
    std::memcpy(&e, a.layout.data() + sizeof(DRIVE_LAYOUT_INFORMATION_EX_HEADER) + i * sizeof e, sizeof e);
    return e;
}

HANDLE openDisk(const std::string& path, DWORD access)
{
    return CreateFileW(platform::fromUtf8(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_HIDDEN, nullptr);
}

class DiskControl : public ::testing::Test {
protected:
    void SetUp() override
    {
        installDiskControl();
        DevicesTest::buildTableTree(tree);
        // The reader's medium holds an MBR with a primary, an extended and a logical partition,
        // as sfdisk writes it.
        ASSERT_TRUE(run("printf 'label: dos\\nlabel-id: 0x12345678\\nstart=2048, size=4096, type=83, bootable\\n"
                        "start=8192, size=40960, type=5\\nstart=10240, size=8192, type=83\\n' | sfdisk " +
                        tree.at("dev/sdb")));
        // The MMC disk holds a GPT with two used slots of its 128, as sgdisk writes it.
        ASSERT_TRUE(run("sgdisk -a 1 -U 11111111-2222-3333-4444-555555555555 -n 1:34:1023 -c 1:boot -n 3:1024:2047 "
                        "-c 3:data " +
                        tree.at("dev/mmcblk0")));
    }

    ZelkTest::StateRoot state;
    DiskTree tree{state.path() + "/disks"};
};

TEST_F(DiskControl, StandInDisksAnswerAsTheTableSays)
{
    struct Case {
        const char* node;
        int64_t length;
        DWORD number;
        DWORD partition;
        DWORD sectorSize;
        DWORD media;
        DWORD writable;
        int32_t style; // -1: the layout fails
        DWORD count;
    } cases[] = {
        {"sdb", 67108864, 8388624, 0, 512, 11, 0, PARTITION_STYLE_MBR, 8},
        {"sdb1", 33554432, 8388624, 1, 512, 11, 0, PARTITION_STYLE_RAW, 0},
        {"sda", 536870912, 8388608, 0, 4096, 12, 0, PARTITION_STYLE_RAW, 0},
        {"sdc", 1048576, 8388640, 0, 512, 11, ERROR_WRITE_PROTECT, PARTITION_STYLE_RAW, 0},
        {"mmcblk0", 2097152, 187695104, 0, 512, 11, 0, PARTITION_STYLE_GPT, 2},
        {"loop0", 4194304, 7340032, 0, 512, 11, 0, PARTITION_STYLE_RAW, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.node);
        HANDLE disk = openDisk(tree.at(std::string("dev/") + c.node), GENERIC_READ);
        ASSERT_NE(disk, INVALID_HANDLE_VALUE);
        Answers a = ask(disk);
        EXPECT_TRUE(a.lengthOk);
        EXPECT_EQ(a.length, c.length);
        EXPECT_TRUE(a.numberOk);
        EXPECT_EQ(a.number.DeviceType, FILE_DEVICE_DISK);
        EXPECT_EQ(a.number.DeviceNumber, c.number);
        EXPECT_EQ(a.number.PartitionNumber, c.partition);
        EXPECT_TRUE(a.geometryOk);
        EXPECT_EQ(a.geometry.Geometry.BytesPerSector, c.sectorSize);
        EXPECT_EQ(a.geometry.Geometry.MediaType, c.media);
        EXPECT_EQ(a.geometry.DiskSize.QuadPart, c.length);
        EXPECT_EQ(a.writable, c.writable);
        EXPECT_TRUE(a.layoutOk) << a.layoutError;
        EXPECT_EQ(int32_t(headerOf(a).PartitionStyle), c.style);
        EXPECT_EQ(headerOf(a).PartitionCount, c.count);
        CloseHandle(disk);
    }
}

TEST_F(DiskControl, LayoutsAsWindowsListsThem)
{
    HANDLE disk = openDisk(tree.at("dev/sdb"), GENERIC_READ);
    Answers a = ask(disk);
    CloseHandle(disk);
    ASSERT_TRUE(a.layoutOk);
    EXPECT_EQ(headerOf(a).Mbr.Signature, 0x12345678u);
    struct Entry {
        int64_t offset;
        int64_t length;
        DWORD number;
        BYTE type;
        bool boot;
        bool recognized;
        DWORD hidden;
    } expected[] = {
        {2048 * 512, 4096 * 512, 1, 0x83, true, true, 2048},
        {8192 * 512, 40960 * 512, 0, 0x05, false, false, 8192},
        {0, 0, 0, 0, false, false, 0},
        {0, 0, 0, 0, false, false, 0},
        {10240 * 512, 8192 * 512, 5, 0x83, false, true, 2048}, // hidden: from its own record
        {0, 0, 0, 0, false, false, 0},                         // no link to a next record
        {0, 0, 0, 0, false, false, 0},
        {0, 0, 0, 0, false, false, 0},
    };
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        PARTITION_INFORMATION_EX e = entryOf(a, i);
        EXPECT_EQ(e.PartitionStyle, PARTITION_STYLE_MBR);
        EXPECT_EQ(e.StartingOffset.QuadPart, expected[i].offset);
        EXPECT_EQ(e.PartitionLength.QuadPart, expected[i].length);
        EXPECT_EQ(e.PartitionNumber, expected[i].number);
        EXPECT_EQ(e.Mbr.PartitionType, expected[i].type);
        EXPECT_EQ(bool(e.Mbr.BootIndicator), expected[i].boot);
        EXPECT_EQ(bool(e.Mbr.RecognizedPartition), expected[i].recognized);
        EXPECT_EQ(e.Mbr.HiddenSectors, expected[i].hidden);
    }

    disk = openDisk(tree.at("dev/mmcblk0"), GENERIC_READ);
    a = ask(disk);
    CloseHandle(disk);
    ASSERT_TRUE(a.layoutOk);
    DRIVE_LAYOUT_INFORMATION_EX_HEADER h = headerOf(a);
    const BYTE diskId[16] = {0x11, 0x11, 0x11, 0x11, 0x22, 0x22, 0x33, 0x33,
                             0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55};
    EXPECT_EQ(std::memcmp(h.Gpt.DiskId, diskId, 16), 0);
    EXPECT_EQ(h.Gpt.MaxPartitionCount, 128u);
    EXPECT_EQ(h.Gpt.StartingUsableOffset.QuadPart, 34 * 512);
    EXPECT_EQ(h.Gpt.UsableLength.QuadPart, (4096 - 34 - 33) * 512);
    PARTITION_INFORMATION_EX first = entryOf(a, 0);
    PARTITION_INFORMATION_EX second = entryOf(a, 1);
    EXPECT_EQ(first.PartitionStyle, PARTITION_STYLE_GPT);
    EXPECT_EQ(first.PartitionNumber, 1u);
    EXPECT_EQ(first.StartingOffset.QuadPart, 34 * 512);
    EXPECT_EQ(first.PartitionLength.QuadPart, (1024 - 34) * 512);
    EXPECT_EQ(std::u16string(first.Gpt.Name), u"boot");
    EXPECT_EQ(second.PartitionNumber, 3u); // its slot
    EXPECT_EQ(std::u16string(second.Gpt.Name), u"data");

    // A damaged primary header: the backup at the disk's end serves.
    {
        FILE* f = std::fopen(tree.at("dev/mmcblk0").c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        std::fseek(f, 512 + 40, SEEK_SET);
        std::fputc(0x7F, f);
        std::fclose(f);
    }
    disk = openDisk(tree.at("dev/mmcblk0"), GENERIC_READ);
    a = ask(disk);
    CloseHandle(disk);
    EXPECT_EQ(int32_t(headerOf(a).PartitionStyle), PARTITION_STYLE_GPT);
    EXPECT_EQ(headerOf(a).PartitionCount, 2u);
}

TEST_F(DiskControl, MoreEntriesThanTheBufferHoldsFail)
{
    // A chain of two logical partitions needs 12 entries: more than 1,344 bytes hold.
    ASSERT_TRUE(run("printf 'label: dos\\nstart=2048, size=40960, type=5\\nstart=4096, size=2048, type=83\\n"
                    "start=8192, size=2048, type=83\\n' | sfdisk " +
                    tree.at("dev/sdb")));
    HANDLE disk = openDisk(tree.at("dev/sdb"), GENERIC_READ);
    Answers a = ask(disk);
    EXPECT_FALSE(a.layoutOk);
    EXPECT_EQ(a.layoutError, ERROR_INSUFFICIENT_BUFFER);
    std::vector<BYTE> big(48 + 144 * 12);
    DWORD returned = 0;
    EXPECT_TRUE(DeviceIoControl(disk, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, big.data(), DWORD(big.size()),
                                &returned, nullptr));
    EXPECT_EQ(returned, big.size());
    CloseHandle(disk);
}

TEST_F(DiskControl, QueriesWithoutAccessAndRefusals)
{
    // A handle for queries only: sizes and numbers from sysfs, no layout.
    HANDLE disk = openDisk(tree.at("dev/sdb"), 0);
    ASSERT_NE(disk, INVALID_HANDLE_VALUE);
    Answers a = ask(disk);
    EXPECT_EQ(a.length, 67108864);
    EXPECT_EQ(a.number.DeviceNumber, 8388624u);
    EXPECT_EQ(a.geometry.Geometry.BytesPerSector, 512u);
    EXPECT_FALSE(a.layoutOk);
    EXPECT_EQ(a.layoutError, ERROR_ACCESS_DENIED);
    CloseHandle(disk);

    // The reader without medium: not ready.
    disk = openDisk(tree.at("dev/sdd"), GENERIC_READ);
    a = ask(disk);
    EXPECT_EQ(a.writable, ERROR_NOT_READY);
    EXPECT_EQ(a.length, 0);
    EXPECT_FALSE(a.layoutOk);
    CloseHandle(disk);

    // The disk whose sysfs entry cannot be read answers nothing.
    disk = openDisk(tree.at("dev/sdh"), GENERIC_READ);
    a = ask(disk);
    EXPECT_FALSE(a.lengthOk);
    EXPECT_FALSE(a.numberOk);
    EXPECT_FALSE(a.layoutOk);
    CloseHandle(disk);

    // A file of the tree that is no node, and a file outside it, are no disks.
    ZelkTest::TempFolder other;
    other.write("image.bin", std::string(4096, '\0'));
    for (const std::string& path : {tree.at("proc/swaps"), other.native("image.bin")}) {
        SCOPED_TRACE(path);
        HANDLE file = openDisk(path, GENERIC_READ);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD returned = 0;
        STORAGE_DEVICE_NUMBER number{};
        EXPECT_FALSE(DeviceIoControl(file, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof number,
                                     &returned, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
        CloseHandle(file);
    }

    // A buffer too small for the record.
    disk = openDisk(tree.at("dev/sdb"), GENERIC_READ);
    DWORD returned = 0;
    BYTE small[4];
    EXPECT_FALSE(DeviceIoControl(disk, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, small, 4, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_FALSE(DeviceIoControl(disk, 0x00070000, nullptr, 0, small, 4, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    CloseHandle(disk);
}

// The controls of an image write, without buffers: TRUE, or FALSE with the last error; the
// overlapped form completes before it answers, with its event set and its result kept.
DWORD control(HANDLE device, DWORD code, bool overlappedForm = false)
{
    SetLastError(0);
    DWORD returned = 0;
    if (!overlappedForm) {
        return DeviceIoControl(device, code, nullptr, 0, nullptr, 0, &returned, nullptr) ? 0 : GetLastError();
    }
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    const BOOL ok = DeviceIoControl(device, code, nullptr, 0, nullptr, 0, &returned, &overlapped);
    const DWORD error = ok ? 0 : GetLastError();
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(DWORD(overlapped.Internal), error);
    CloseHandle(event);
    return error;
}

TEST_F(DiskControl, LockFollowsWhatUsesTheDisk)
{
    struct Case {
        const char* node;
        DWORD access;
        DWORD lock; // the error of FSCTL_LOCK_VOLUME
    } cases[] = {
        {"sdb", GENERIC_READ | GENERIC_WRITE, ERROR_ACCESS_DENIED}, // two mounted partitions
        {"sdb", 0, ERROR_ACCESS_DENIED},                            // the same, for queries only
        {"sdb1", GENERIC_READ, ERROR_ACCESS_DENIED},                // a mounted partition
        {"sdg", 0, ERROR_ACCESS_DENIED},                            // a partition is swap
        {"sdf", 0, ERROR_ACCESS_DENIED},                            // held by a mapped device
        {"sdg1", 0, 0},                                             // the other partition is free
        {"sdc", 0, 0},
        {"mmcblk0", GENERIC_READ | GENERIC_WRITE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.node);
        HANDLE disk = openDisk(tree.at(std::string("dev/") + c.node), c.access);
        ASSERT_NE(disk, INVALID_HANDLE_VALUE);
        EXPECT_EQ(control(disk, FSCTL_LOCK_VOLUME), c.lock);
        EXPECT_EQ(control(disk, FSCTL_LOCK_VOLUME, true), c.lock);
        EXPECT_EQ(control(disk, FSCTL_UNLOCK_VOLUME), 0u);
        EXPECT_EQ(control(disk, FSCTL_DISMOUNT_VOLUME), 0u);
        EXPECT_EQ(control(disk, IOCTL_DISK_UPDATE_PROPERTIES, true), 0u);
        CloseHandle(disk);
    }
    // A file that is no disk answers none of them.
    HANDLE file = openDisk(tree.at("proc/swaps"), GENERIC_READ);
    for (DWORD code : {FSCTL_LOCK_VOLUME, FSCTL_UNLOCK_VOLUME, FSCTL_DISMOUNT_VOLUME, IOCTL_DISK_DELETE_DRIVE_LAYOUT,
                       IOCTL_DISK_UPDATE_PROPERTIES}) {
        EXPECT_EQ(control(file, code), ERROR_INVALID_FUNCTION) << std::hex << code;
    }
    CloseHandle(file);
}

// The look-up behind a control: the lock asks what uses the disk (mount points, labels, swap,
// holders) and reads the tables for it; the queries need the disk's facts alone and leave its
// use and its partitions' use empty. Either way the facts and the partitions are the same.
TEST_F(DiskControl, ALookUpReadsWhatUsesTheDiskOnlyWhenAsked)
{
    struct Case {
        const char* node;
        uint32_t partition; // of the node
        size_t partitions;  // of its disk
        bool used;          // the disk or a partition of it is in use
    } cases[] = {
        {"sdb", 0, 2, true}, {"sdb1", 1, 2, true}, {"sdg", 0, 2, true}, {"sdf", 0, 0, true}, {"mmcblk0", 0, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.node);
        const int fd = ::open(tree.at(std::string("dev/") + c.node).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const std::optional<DiskOfNode> full = diskOfDescriptor(fd, DiskDetail::use);
        const std::optional<DiskOfNode> facts = diskOfDescriptor(fd, DiskDetail::facts);
        ::close(fd);
        ASSERT_TRUE(full && facts);
        EXPECT_EQ(full->disk.inUse(), c.used);
        EXPECT_FALSE(facts->disk.inUse());
        EXPECT_TRUE(facts->disk.use.mountPoints.empty() && facts->disk.use.label.empty() &&
                    facts->disk.use.holders.empty());
        for (const Disk* d : {&full->disk, &facts->disk}) {
            EXPECT_EQ(d->deviceNumber, full->disk.deviceNumber);
            EXPECT_EQ(d->size, full->disk.size);
            EXPECT_EQ(d->writeError, full->disk.writeError);
            EXPECT_EQ(d->removalPolicy, full->disk.removalPolicy);
            ASSERT_EQ(d->partitions.size(), c.partitions);
            for (size_t i = 0; i < c.partitions; ++i) {
                EXPECT_EQ(d->partitions[i].number, i + 1);
                EXPECT_EQ(d->partitions[i].size, full->disk.partitions[i].size);
            }
        }
        EXPECT_EQ(full->partitionNumber, c.partition);
        EXPECT_EQ(facts->partitionNumber, c.partition);
    }
    // The labels and mount points of the full look-up are the table's.
    const int fd = ::open(tree.at("dev/sdb").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::optional<DiskOfNode> sdb = diskOfDescriptor(fd);
    ::close(fd);
    ASSERT_TRUE(sdb && sdb->disk.partitions.size() == 2);
    EXPECT_EQ(sdb->disk.partitions[0].use.label, "MY CARD");
    EXPECT_EQ(sdb->disk.partitions[0].use.mountPoints, (std::vector<std::string>{"/media/my card", "/srv/bound"}));
}

TEST_F(DiskControl, DeletingTheLayoutZeroesItsBlocksOnly)
{
    struct Case {
        const char* node;
        int64_t blockSize;
        int32_t styleBefore;
    } cases[] = {
        {"sdb", 512, PARTITION_STYLE_MBR},
        {"mmcblk0", 512, PARTITION_STYLE_GPT},
        {"sda", 4096, PARTITION_STYLE_RAW},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.node);
        const std::string path = tree.at(std::string("dev/") + c.node);
        const int64_t size = int64_t(std::filesystem::file_size(path));
        // Marks on both sides of each zeroed area, and inside them.
        const int64_t marks[] = {
            0, 34 * c.blockSize - 1, 34 * c.blockSize, size - 33 * c.blockSize - 1, size - 33 * c.blockSize, size - 1};
        HANDLE disk = openDisk(path, GENERIC_READ);
        EXPECT_EQ(int32_t(headerOf(ask(disk)).PartitionStyle), c.styleBefore);
        EXPECT_EQ(control(disk, IOCTL_DISK_DELETE_DRIVE_LAYOUT), ERROR_ACCESS_DENIED); // not open for writing
        CloseHandle(disk);
        {
            std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
            for (int64_t at : marks) {
                f.seekp(at);
                f.put('\x5A');
            }
        }
        disk = openDisk(path, GENERIC_READ | GENERIC_WRITE);
        ASSERT_NE(disk, INVALID_HANDLE_VALUE);
        EXPECT_EQ(control(disk, IOCTL_DISK_DELETE_DRIVE_LAYOUT, true), 0u);
        EXPECT_EQ(int32_t(headerOf(ask(disk)).PartitionStyle), PARTITION_STYLE_RAW);
        EXPECT_EQ(headerOf(ask(disk)).PartitionCount, 0u);
        CloseHandle(disk);
        std::ifstream f(path, std::ios::binary);
        const char expected[] = {0, 0, '\x5A', '\x5A', 0, 0};
        for (size_t i = 0; i < std::size(marks); ++i) {
            f.seekg(marks[i]);
            EXPECT_EQ(char(f.get()), expected[i]) << "at " << marks[i];
        }
    }
    // A partition's handle does not delete the disk's layout.
    HANDLE part = openDisk(tree.at("dev/sdg1"), GENERIC_READ | GENERIC_WRITE);
    EXPECT_EQ(control(part, IOCTL_DISK_DELETE_DRIVE_LAYOUT), ERROR_INVALID_FUNCTION);
    CloseHandle(part);
}

TEST(DiskLayout, DamagedRecordsAreNeverFollowedFar)
{
    // An MBR whose extended chain points back at itself, and one pointing past the disk.
    std::vector<BYTE> image(64 * 512, 0);
    auto slot = [&](size_t sector, int index, BYTE type, uint32_t start, uint32_t count) {
        BYTE* s = image.data() + sector * 512 + 446 + 16 * index;
        s[4] = type;
        std::memcpy(s + 8, &start, 4);
        std::memcpy(s + 12, &count, 4);
        image[sector * 512 + 510] = 0x55;
        image[sector * 512 + 511] = 0xAA;
    };
    slot(0, 0, 0x05, 8, 40);
    slot(8, 0, 0x83, 1, 4);
    slot(8, 1, 0x05, 0, 40); // the link names the same record
    auto reader = [&](int64_t offset, size_t size, BYTE* buffer) {
        if (offset < 0 || uint64_t(offset) + size > image.size()) {
            return false;
        }
        std::memcpy(buffer, image.data() + offset, size);
        return true;
    };
    std::optional<std::vector<BYTE>> record = decodeDriveLayout(reader, 512, int64_t(image.size()));
    ASSERT_TRUE(record);
    DRIVE_LAYOUT_INFORMATION_EX_HEADER h;
    std::memcpy(&h, record->data(), sizeof h);
    EXPECT_EQ(h.PartitionCount, 8u);
    slot(8, 1, 0x05, 4000, 40);
    record = decodeDriveLayout(reader, 512, int64_t(image.size()));
    ASSERT_TRUE(record);
    std::memcpy(&h, record->data(), sizeof h);
    EXPECT_EQ(h.PartitionCount, 8u);
    // No mark: raw. An unreadable first sector or a sector size out of range: nothing.
    image[510] = 0;
    record = decodeDriveLayout(reader, 512, int64_t(image.size()));
    ASSERT_TRUE(record);
    std::memcpy(&h, record->data(), sizeof h);
    EXPECT_EQ(h.PartitionStyle, DWORD(PARTITION_STYLE_RAW));
    EXPECT_EQ(h.PartitionCount, 0u);
    EXPECT_FALSE(decodeDriveLayout([](int64_t, size_t, BYTE*) { return false; }, 512, 0));
    EXPECT_FALSE(decodeDriveLayout(reader, 100, int64_t(image.size())));
}

TEST(DiskControlOfBlockDevices, ALoopDeviceAnswersFromTheKernel)
{
    installDiskControl();
    ZelkTest::StateRoot state;
    ZelkTest::TempFolder folder;
    const std::string image = folder.native("disk.img");
    ASSERT_TRUE(run("truncate -s 8M " + image));
    ASSERT_TRUE(
        run("printf 'label: dos\\nlabel-id: 0xCAFE0001\\nstart=2048, size=4096, type=83\\n' | sfdisk " + image));
    DevicesTest::LoopDevice loop(image);
    if (loop.device.empty()) {
        GTEST_SKIP() << loop.reason;
    }
    struct stat st {};
    ASSERT_EQ(::stat(loop.device.c_str(), &st), 0);
    HANDLE disk = openDisk(loop.device, GENERIC_READ);
    ASSERT_NE(disk, INVALID_HANDLE_VALUE);
    Answers a = ask(disk);
    EXPECT_EQ(a.length, 8 * 1024 * 1024);
    EXPECT_EQ(a.number.DeviceType, FILE_DEVICE_DISK);
    EXPECT_EQ(a.number.DeviceNumber, diskNumber(major(st.st_rdev), minor(st.st_rdev)));
    EXPECT_EQ(a.number.PartitionNumber, 0u);
    EXPECT_EQ(a.geometry.Geometry.BytesPerSector, 512u);
    EXPECT_EQ(a.geometry.Geometry.MediaType, 11u); // an attached loop device may go at any time
    ASSERT_TRUE(a.layoutOk);
    EXPECT_EQ(headerOf(a).PartitionStyle, DWORD(PARTITION_STYLE_MBR));
    EXPECT_EQ(headerOf(a).Mbr.Signature, 0xCAFE0001u);
    EXPECT_EQ(a.writable, 0u);

    // The listing has it, with its backing file.
    bool listed = false;
    for (const Disk& d : disksAt("/")) {
        if (d.node == loop.device) {
            listed = true;
            EXPECT_EQ(d.backingFile, std::filesystem::canonical(image).string());
            EXPECT_EQ(d.removalPolicy, removalSurprise);
        }
    }
    EXPECT_TRUE(listed);
    CloseHandle(disk);

    // Opened without sharing, the device is another process's to have only after it: the
    // kernel's exclusive open answers for processes that do not share this one's table.
    HANDLE exclusive = CreateFileW(platform::fromUtf8(loop.device).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
    const pid_t child = ::fork();
    if (child == 0) {
        HANDLE second = CreateFileW(platform::fromUtf8(loop.device).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
        ::_exit(second == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    CloseHandle(exclusive);
}

TEST(DiskControlOfBlockDevices, TheWriteControlsOfALoopDevice)
{
    installDiskControl();
    ZelkTest::StateRoot state;
    ZelkTest::TempFolder folder;
    const std::string image = folder.native("disk.img");
    ASSERT_TRUE(run("truncate -s 8M " + image));
    ASSERT_TRUE(run("sgdisk -n 1:2048:4095 " + image));
    DevicesTest::LoopDevice loop(image);
    if (loop.device.empty()) {
        GTEST_SKIP() << loop.reason;
    }
    HANDLE drive = openDisk(loop.device, 0);
    HANDLE data = CreateFileW(platform::fromUtf8(loop.device).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(drive, INVALID_HANDLE_VALUE);
    ASSERT_NE(data, INVALID_HANDLE_VALUE);
    EXPECT_EQ(int32_t(headerOf(ask(data)).PartitionStyle), PARTITION_STYLE_GPT);
    EXPECT_EQ(control(drive, FSCTL_LOCK_VOLUME), 0u);
    EXPECT_EQ(control(data, IOCTL_DISK_DELETE_DRIVE_LAYOUT, true), 0u);
    // A loop device attached without partition scanning has no table to read again.
    EXPECT_EQ(control(data, IOCTL_DISK_UPDATE_PROPERTIES, true), 0u);
    EXPECT_EQ(int32_t(headerOf(ask(data)).PartitionStyle), PARTITION_STYLE_RAW);
    EXPECT_EQ(control(drive, FSCTL_DISMOUNT_VOLUME), 0u); // flushes through the node
    EXPECT_EQ(control(drive, FSCTL_UNLOCK_VOLUME), 0u);
    CloseHandle(data);
    CloseHandle(drive);
    // What was flushed is in the backing file: the tables at both ends are gone.
    std::ifstream f(image, std::ios::binary);
    std::string head(34 * 512, 'x');
    f.read(head.data(), std::streamsize(head.size()));
    EXPECT_EQ(head, std::string(34 * 512, '\0'));
    std::string tail(33 * 512, 'x');
    f.seekg(8 * 1024 * 1024 - 33 * 512);
    f.read(tail.data(), std::streamsize(tail.size()));
    EXPECT_EQ(tail, std::string(33 * 512, '\0'));
}

} // namespace DiskControlTest_test
