// ZelkEmmcFlash's device jobs as processes over a disk tree (-l: the device list; -i with -w:
// the device write), and over a loop device where one can be attached. Each test has a state
// root of its own, with a recording stand-in of the server and, for the tree, the disk tree
// under it, which the program's disk layer then serves.
#include "BatchImage.h"
#include "FakeServer.h"
#include "ProgramRun.h"

#include "devices/tests/DiskTreeFixture.h"
#include "devices/tests/LoopDevice.h"
#include "tests/ModelTest.h"

#include "testing/Child.h"
#include "testing/FileHold.h"
#include "testing/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <map>
#include <memory>
#include <new>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace DeviceJobsTest_test {

using DevicesTest::DiskTree;
using EmmcFlashTest::ProgramRun;

// What a successful write writes to the console: the disk and image named, the copy's start,
// the copy engine's line for each write of up to 1 MiB (the image between the disk's first and
// last MiB first, then its part in the last MiB, then the first MiB from its second sector, that
// sector last), and the completion.
std::string writeTranscript(const std::string& image, const std::string& disk, uint64_t size, uint64_t diskSize)
{
    constexpr uint64_t MiB = 1024 * 1024;
    std::string lines = "-w : writing " + image + " (" + std::to_string(size) + " bytes) onto " + disk +
                        "\n-w : Data copy started...\n";
    auto part = [&](uint64_t from, uint64_t to) {
        for (uint64_t at = from; at < to; at += MiB) {
            char line[80];
            std::snprintf(line, sizeof line, "WriteFile position 0x%016llX, size %llu\n", (unsigned long long)at,
                          (unsigned long long)std::min<uint64_t>(to - at, MiB));
            lines += line;
        }
    };
    const uint64_t head = std::min(MiB, diskSize);
    const uint64_t tail = std::max(head, diskSize - std::min(MiB, diskSize));
    part(head, std::min(size, tail));
    part(tail, size);
    part(512, std::min(size, head));
    part(0, std::min<uint64_t>(512, size));
    return lines + "-w : operation completed\n";
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The bytes of a file that hold written data: its extents less those allocated but never
// written (FIEMAP's unwritten extents, which read as zeros); where the file system has no extent
// map, its allocated blocks.
uint64_t writtenBytes(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        return ~uint64_t(0);
    }
    constexpr unsigned kExtents = 256;
    std::vector<char> buffer(sizeof(fiemap) + kExtents * sizeof(fiemap_extent));
    uint64_t written = 0;
    for (uint64_t start = 0;;) {
        auto* map = new (buffer.data()) fiemap{};
        map->fm_start = start;
        map->fm_length = FIEMAP_MAX_OFFSET - start;
        map->fm_flags = FIEMAP_FLAG_SYNC;
        map->fm_extent_count = kExtents;
        if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0) {
            struct stat st {};
            written = ::fstat(fd, &st) == 0 ? uint64_t(st.st_blocks) * 512 : ~uint64_t(0);
            break;
        }
        if (map->fm_mapped_extents == 0) {
            break;
        }
        bool last = false;
        for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
            const fiemap_extent& extent = map->fm_extents[i];
            if (!(extent.fe_flags & FIEMAP_EXTENT_UNWRITTEN)) {
                written += extent.fe_length;
            }
            start = extent.fe_logical + extent.fe_length;
            last = last || (extent.fe_flags & FIEMAP_EXTENT_LAST);
        }
        if (last) {
            break;
        }
    }
    ::close(fd);
    return written;
}

class DeviceJobs : public ::testing::Test {
protected:
    void SetUp() override
    {
        server = std::make_unique<ZelkTest::Child>("fake-server", folder.native("calls.txt"));
        ASSERT_EQ(server->receive(), 'S');
    }
    void TearDown() override
    {
        server->send('x');
        server->finish();
    }

    // Runs the program in the test's folder to its end; its status.
    int run(const std::vector<std::string>& arguments)
    {
        last = std::make_unique<ProgramRun>(arguments, root.path(), folder.native());
        return last->finish();
    }
    std::string node(const std::string& name) const { return tree().at("dev/" + name); }
    const DiskTree& tree() const
    {
        if (!disks) {
            disks = std::make_unique<DiskTree>(root.path() + "/disks");
        }
        return *disks;
    }
    std::string md5(const std::string& path) const
    {
        return ModelTest::md5sumOf(path, 0, std::filesystem::file_size(path));
    }

    ZelkTest::StateRoot root;
    ModelTest::Folder folder;
    std::unique_ptr<ZelkTest::Child> server;
    std::unique_ptr<ProgramRun> last;
    mutable std::unique_ptr<DiskTree> disks;
};

TEST_F(DeviceJobs, ListIsOneQuotedLineADisk)
{
    const DiskTree& t = tree();
    t.addDisk({"sdb", "pci0000:00/usb2/2-1/host6/6:0:0:0", "8:16", 131072, 512, true, false, "Generic", "Card Reader",
               "", "", ""});
    t.addPartition("sdb", "sdb1", 1, "8:17", 65536);
    t.addPartition("sdb", "sdb2", 2, "8:18", 63488);
    t.addLabel("say\\x20\\x22hi\\x22", "sdb1"); // say "hi"
    t.addLabel("DATA", "sdb2");
    t.addDisk(
        {"sda", "pci0000:00/ata1/host0/0:0:0:0", "8:0", 1048576, 4096, false, false, "ATA", "Fixed Disk", "", "", ""});
    t.setMountInfo("40 27 8:17 / /media/a rw - vfat /dev/sdb1 rw\n"
                   "41 27 8:18 / /media/b rw - ext4 /dev/sdb2 rw\n");
    folder.write("list.csv", "an older, longer list\n\n\n");
    ASSERT_EQ(run({"-l", "list.csv"}), 0) << last->err;
    EXPECT_EQ(last->err, "");
    EXPECT_EQ(last->out, "");
    EXPECT_EQ(readFile(folder.native("list.csv")),
              "\"ATA Fixed Disk\",\"" + node("sda") +
                  "\",\"8388608\",\"\",\"\",\"no\",\"536870912\",\"writable\",\"4096\"\n"
                  "\"Generic Card Reader\",\"" +
                  node("sdb") +
                  "\",\"8388624\",\"/media/a, /media/b\",\"say \"\"hi\"\"\",\"surprise\",\"67108864\","
                  "\"writable\",\"512\"\n");
    // Nothing was left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.native()), {}), 2); // and calls.txt
}

TEST_F(DeviceJobs, ListFailuresAndNoDisk)
{
    std::filesystem::create_directories(root.path() + "/disks"); // a tree without disks
    ASSERT_EQ(run({"-l", "empty.csv"}), 0) << last->err;
    EXPECT_TRUE(folder.exists("empty.csv"));
    EXPECT_EQ(readFile(folder.native("empty.csv")), "");

    EXPECT_EQ(run({"-l", "no/such/folder/list.csv"}), 1);
    EXPECT_EQ(last->err, "-l : failed to open output file (3)\n"
                         "-l : no/such/folder/list.csv: The system cannot find the path specified. (3)\n");

    // A block device of the machine is never taken for the list.
    std::string block;
    for (const char* candidate : {"/dev/loop0", "/dev/sda", "/dev/vda", "/dev/nvme0n1"}) {
        struct stat st {};
        if (::stat(candidate, &st) == 0 && S_ISBLK(st.st_mode)) {
            block = candidate;
            break;
        }
    }
    if (block.empty()) {
        GTEST_SKIP() << "this machine shows no block device node";
    }
    EXPECT_EQ(run({"-l", block}), 1);
    EXPECT_EQ(last->err, "-l : " + block + " is a block device\n");
}

class DeviceWrite : public DeviceJobs {
protected:
    void SetUp() override
    {
        DeviceJobs::SetUp();
        DevicesTest::buildTableTree(tree());
    }
};

TEST_F(DeviceWrite, AnImageAsLargeAsTheDisk)
{
    // The disk held a GPT; the image is smaller than it at first, so the first pass's deletion
    // shows at its end.
    ASSERT_EQ(std::system(("sgdisk -a 1 -n 1:34:1023 " + node("mmcblk0") + " >/dev/null 2>&1").c_str()), 0);
    const uint64_t diskSize = std::filesystem::file_size(node("mmcblk0"));
    folder.write("small.img", ModelTest::pattern(diskSize / 2, 3));
    ASSERT_EQ(run({"-i", "small.img", "-w", node("mmcblk0")}), 0) << last->err;
    EXPECT_EQ(last->err, writeTranscript("small.img", node("mmcblk0"), diskSize / 2, diskSize));
    EXPECT_EQ(ModelTest::md5sumOf(node("mmcblk0"), 0, diskSize / 2), md5(folder.native("small.img")));
    EXPECT_EQ(ModelTest::md5sumOf(node("mmcblk0"), diskSize - 33 * 512, 33 * 512),
              ModelTest::md5sumOf("/dev/zero", 0, 33 * 512));

    folder.write("whole.img", ModelTest::pattern(diskSize, 4));
    ASSERT_EQ(run({"-i", "whole.img", "-w", node("mmcblk0")}), 0) << last->err;
    EXPECT_EQ(last->err, writeTranscript("whole.img", node("mmcblk0"), diskSize, diskSize));
    EXPECT_EQ(ModelTest::run("cmp '" + folder.native("whole.img") + "' '" + node("mmcblk0") + "' && echo same"),
              "same\n");
    EXPECT_EQ(last->out, "");
}

TEST_F(DeviceWrite, RefusalsLeaveTheDisksAsTheyWere)
{
    const uint64_t diskSize = std::filesystem::file_size(node("mmcblk0"));
    folder.write("fits.img", ModelTest::pattern(diskSize, 5));
    folder.write("large.img", ModelTest::pattern(diskSize + 512, 6));
    folder.write("small.img", ModelTest::pattern(512 * 1024, 7));
    const std::string notDisk = "-w : Device name did not match a drive (K:\\) or device path (\\\\?\\...)\n";
    const std::string mustBe = "-w : Output device must be writable and removable\n";
    // What holds the disk, and how to let it go: nothing is unmounted here.
    const std::string inUse = " is in use (/media/my card, /srv/bound, /mnt/data); unmount or release it first, for "
                              "example with: udisksctl unmount -b " +
                              node("sdb1") + ", udisksctl unmount -b " + node("sdb2") + "\n";
    // A stable name of the disk, as /dev/disk/by-id holds them.
    const std::string link = folder.native("usb-SD32G-0:0");
    std::filesystem::create_symlink(node("mmcblk0"), link);
    struct Case {
        const char* what;
        std::string mountInfo; // empty: the tree's own
        std::vector<std::string> arguments;
        std::string err;
    } cases[] = {
        {"a link to a disk",
         "",
         {"-i", "fits.img", "-w", link},
         notDisk + "-w : " + link + " is a link to the disk " + node("mmcblk0") +
             "; name the disk by its own path: -w " + node("mmcblk0") + "\n"},
        {"larger than the disk",
         "",
         {"-i", "large.img", "-w", node("mmcblk0")},
         "-i : Input file size too large for output device\n-i : large.img holds " + std::to_string(diskSize + 512) +
             " bytes; " + node("mmcblk0") + " holds " + std::to_string(diskSize) + "\n"},
        {"no input",
         "",
         {"-i", "none.img", "-w", node("mmcblk0")},
         "-i : Failed to open input file (2)\n-i : none.img: The system cannot find the file specified. (2)\n"},
        {"not removable",
         "",
         {"-i", "fits.img", "-w", node("sda")},
         mustBe + "-w : " + node("sda") + " is not a removable disk\n"},
        {"read-only",
         "",
         {"-i", "small.img", "-w", node("sdc")},
         mustBe + "-w : " + node("sdc") +
             " is write-protected (its lock switch or the system made it read-only); unlock it first\n"},
        {"in use", "", {"-i", "fits.img", "-w", node("sdb")}, "-w : " + node("sdb") + inUse},
        {"in use, named by its drives",
         "",
         {"-i", "fits.img", "-w", "/media/my card, /srv/bound, /mnt/data"},
         "-w : " + node("sdb") + inUse},
        {"no match",
         "",
         {"-i", "fits.img", "-w", "/dev/none"},
         notDisk + "-w : /dev/none names no disk; name the disk by its device path (-l lists the disks)\n"},
        {"a partition",
         "",
         {"-i", "fits.img", "-w", node("sdb1")},
         notDisk + "-w : " + node("sdb1") + " is a partition of " + node("sdb") +
             "; name the whole disk, not a partition\n"},
        {"another case",
         "",
         {"-i", "fits.img", "-w", node("MMCBLK0")},
         notDisk + "-w : " + node("MMCBLK0") +
             " names no disk; name the disk by its device path (-l lists the disks)\n"},
        {"a drive shared by two disks",
         "40 27 8:17 / /mnt/stack rw - vfat /dev/sdb1 rw\n41 27 8:97 / /mnt/stack rw - vfat /dev/sdg1 rw\n",
         {"-i", "fits.img", "-w", "/mnt/stack"},
         "-w : Device name matches more than one device\n-w : /mnt/stack names " + node("sdb") + ", " + node("sdg") +
             "; name the disk by its device path\n"},
    };
    std::map<std::string, std::string> before;
    for (const char* name : {"mmcblk0", "sda", "sdb", "sdc", "sdg"}) {
        before[name] = md5(node(name));
    }
    const std::string tables = readFile(tree().at("proc/self/mountinfo"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tree().setMountInfo(c.mountInfo.empty() ? tables : c.mountInfo);
        EXPECT_EQ(run(c.arguments), 1);
        EXPECT_EQ(last->err, c.err);
    }
    for (const auto& [name, sum] : before) {
        EXPECT_EQ(md5(node(name)), sum) << name;
    }
}

// A blank W text (a script's "-w \"$DEV\"" with DEV unset) names no disk, not even the one disk
// without a mounted volume, whose drive text is empty: refused before any disk is listed. The
// device path still names its disk, and a drive text that two disks share still names none.
TEST_F(DeviceJobs, ABlankNameNamesNoDisk)
{
    const DiskTree& t = tree();
    const std::string usb = "pci0000:00/0000:00:14.0/usb2/";
    t.addDisk({"sdb", usb + "2-1/2-1:1.0/host6/target6:0:0/6:0:0:0", "8:16", 4096, 512, true, false, "Card", "One", "",
               "", ""});
    t.addPartition("sdb", "sdb1", 1, "8:17", 2048);
    t.addDisk({"sdc", usb + "2-2/2-2:1.0/host7/target7:0:0/7:0:0:0", "8:32", 4096, 512, true, false, "Card", "Two", "",
               "", ""});
    t.addPartition("sdc", "sdc1", 1, "8:33", 2048);
    // The only disk without a mounted volume.
    t.addDisk({"sdm", usb + "2-3/2-3:1.0/host8/target8:0:0/8:0:0:0", "8:48", 4096, 512, true, false, "Card", "Free", "",
               "", ""});
    t.setMountInfo("40 27 8:17 / /mnt/stack rw - vfat /dev/sdb1 rw\n41 27 8:33 / /mnt/stack rw - vfat /dev/sdc1 rw\n");
    const uint64_t diskSize = std::filesystem::file_size(node("sdm"));
    folder.write("fits.img", ModelTest::pattern(diskSize, 11));
    const std::string blank = "-w : Device name is empty or blank; name the disk by its device path\n";
    struct Case {
        const char* what;
        std::string name;
        int status;
        std::string err;
    } cases[] = {
        {"an empty name", "", 1, blank},
        {"blanks", "   ", 1, blank},
        {"white space of other kinds", "\t\n ", 1, blank},
        {"a drive two disks share", "/mnt/stack", 1,
         "-w : Device name matches more than one device\n-w : /mnt/stack names " + node("sdb") + ", " + node("sdc") +
             "; name the disk by its device path\n"},
        {"the device path", node("sdm"), 0, writeTranscript("fits.img", node("sdm"), diskSize, diskSize)},
    };
    std::map<std::string, std::string> before;
    for (const char* name : {"sdb", "sdc", "sdm"}) {
        before[name] = md5(node(name));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run({"-i", "fits.img", "-w", c.name}), c.status);
        EXPECT_EQ(last->err, c.err);
        if (c.status != 0) {
            for (const auto& [name, sum] : before) {
                EXPECT_EQ(md5(node(name)), sum) << name;
            }
        }
    }
    EXPECT_EQ(md5(node("sdm")), md5(folder.native("fits.img")));
    EXPECT_EQ(md5(node("sdb")), before["sdb"]);
    EXPECT_EQ(md5(node("sdc")), before["sdc"]);
}

// Every output of the device list is a regular file: a device, FIFO, socket or folder in its
// place is refused at once, and left as it was (a FIFO without a reader would block the write).
TEST_F(DeviceJobs, TheListGoesOnlyIntoARegularFile)
{
    std::filesystem::create_directories(root.path() + "/disks");
    ASSERT_EQ(::mkfifo(folder.native("pipe").c_str(), 0644), 0);
    std::filesystem::create_directory(folder.native("lists"));
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = folder.native("socket");
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    struct Case {
        std::string path;
        const char* kind;
    } cases[] = {
        {folder.native("pipe"), "a FIFO"},
        {"/dev/null", "a character device"},
        {folder.native("lists"), "a folder"},
        {socketPath, "a socket"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(run({"-l", c.path}), 1);
        EXPECT_EQ(last->err, "-l : " + c.path + " is " + c.kind + "\n");
    }
    ::close(listener);
    struct stat st {};
    EXPECT_TRUE(::stat(folder.native("pipe").c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
    EXPECT_TRUE(::stat("/dev/null", &st) == 0 && S_ISCHR(st.st_mode));
    EXPECT_TRUE(std::filesystem::is_empty(folder.native("lists")));
    // Nothing was left beside them.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.native()), {}), 4); // and calls.txt
}

// A disk another program holds open for writing (without an exclusive open, as dd does) is
// refused, naming that program; a program that only reads it holds nothing up.
TEST_F(DeviceWrite, ADiskAnotherProgramWritesIsRefusedNamingIt)
{
    const std::string disk = node("mmcblk0");
    folder.write("card.img", ModelTest::pattern(64 * 1024, 14));
    const std::string before = md5(disk);
    std::string name;
    std::getline(std::ifstream("/proc/self/comm"), name);
    {
        const int writer = ::open(disk.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        EXPECT_EQ(run({"-i", "card.img", "-w", disk}), 1);
        ::close(writer);
    }
    EXPECT_EQ(last->err, "-w : " + disk + " is in use (open for writing by process " + std::to_string(::getpid()) +
                             " (" + name + ")); release it first\n");
    EXPECT_EQ(md5(disk), before);
    // A reader is no writer.
    const int reader = ::open(disk.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(run({"-i", "card.img", "-w", disk}), 0) << last->err;
    ::close(reader);
}

// The same through one of the disk's partitions: a program that writes a partition writes the
// disk. Nothing of the disk is mounted here, so only the writer holds it up.
TEST_F(DeviceWrite, ADiskWhosePartitionAnotherProgramWritesIsRefusedNamingIt)
{
    const std::string disk = node("sdb");
    tree().setMountInfo("27 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n");
    folder.write("card.img", ModelTest::pattern(64 * 1024, 15));
    const std::string before = md5(disk);
    std::string name;
    std::getline(std::ifstream("/proc/self/comm"), name);
    {
        const int writer = ::open(node("sdb2").c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        EXPECT_EQ(run({"-i", "card.img", "-w", disk}), 1);
        ::close(writer);
    }
    EXPECT_EQ(last->err, "-w : " + disk + " is in use (open for writing by process " + std::to_string(::getpid()) +
                             " (" + name + ")); release it first\n");
    EXPECT_EQ(md5(disk), before);
    // Once the writer has let go, the write goes on.
    EXPECT_EQ(run({"-i", "card.img", "-w", disk}), 0) << last->err;
    EXPECT_EQ(ModelTest::md5sumOf(disk, 0, 64 * 1024), md5(folder.native("card.img")));
}

// The same onto a loop device whose partitions the kernel made devices of (skipped where no loop
// device can be attached, or the kernel makes no nodes of its partitions).
TEST_F(DeviceJobs, ALoopDeviceWhosePartitionAnotherProgramWritesIsRefusedNamingIt)
{
    const std::string backing = folder.native("backing.img");
    ASSERT_EQ(ModelTest::run("truncate -s 8M '" + backing + "' && sgdisk -n 1:2048:4095 -n 2:4096:0 '" + backing +
                             "' >/dev/null && echo ok"),
              "ok\n");
    const DevicesTest::LoopDevice loop(backing, DevicesTest::LoopDevice::Partitioned{});
    if (loop.device.empty()) {
        GTEST_SKIP() << loop.reason;
    }
    const std::string partition = loop.device + "p2";
    struct stat st {};
    if (::stat(partition.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) {
        GTEST_SKIP() << "the kernel made no device node of " << partition;
    }
    folder.write("card.img", ModelTest::pattern(1024 * 1024, 17));
    const std::string before = ModelTest::md5sumOf(loop.device, 0, 8 * 1024 * 1024);
    std::string name;
    std::getline(std::ifstream("/proc/self/comm"), name);
    const int writer = ::open(partition.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    EXPECT_EQ(run({"-i", "card.img", "-w", loop.device}), 1);
    ::close(writer);
    EXPECT_EQ(last->err, "-w : " + loop.device + " is in use (open for writing by process " +
                             std::to_string(::getpid()) + " (" + name + ")); release it first\n");
    EXPECT_EQ(ModelTest::md5sumOf(loop.device, 0, 8 * 1024 * 1024), before);
}

// A user without the right to open a disk's node (its mode 0 in the tree; here the superuser gives
// up its right to pass over file permissions, and is then as a user outside the disk's group) is
// told that, and how to go on, where a write-protected disk is told to be unlocked; neither is
// touched.
TEST_F(DeviceWrite, ADiskThisUserMayNotWriteIsToldApartFromAWriteProtectedOne)
{
    std::string setpriv; // what runs the program without those rights; empty: none is needed
    std::vector<std::string> prefix;
    if (::geteuid() == 0) {
        setpriv = ModelTest::run("command -v setpriv");
        while (!setpriv.empty() && setpriv.back() == '\n') {
            setpriv.pop_back();
        }
        prefix = {"--bounding-set=-dac_override,-dac_read_search", "--", ZELK_EMMCFLASH_PROGRAM};
        if (setpriv.empty() || ModelTest::run(setpriv + " " + prefix[0] + " -- true 2>&1 && echo ok") != "ok\n") {
            GTEST_SKIP() << "no setpriv here can give up the superuser's file rights";
        }
    }
    folder.write("small.img", ModelTest::pattern(64 * 1024, 16));
    const std::string mustBe = "-w : Output device must be writable and removable\n";
    const struct {
        std::string disk;
        std::string said;
    } rows[] = {
        {node("sde"), " may not be written by this user (permission denied); run the write as a user allowed to write "
                      "the disk (root, or a member of the disk's group), for example with sudo\n"},
        {node("sdc"), " is write-protected (its lock switch or the system made it read-only); unlock it first\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.disk);
        const std::string before = md5(row.disk);
        std::vector<std::string> arguments = prefix;
        for (const std::string& argument : {std::string("-i"), std::string("small.img"), std::string("-w"), row.disk}) {
            arguments.push_back(argument);
        }
        last = setpriv.empty() ? std::make_unique<ProgramRun>(arguments, root.path(), folder.native())
                               : std::make_unique<ProgramRun>(setpriv, arguments, root.path(), folder.native());
        EXPECT_EQ(last->finish(), 1);
        EXPECT_EQ(last->err, mustBe + "-w : " + row.disk + row.said);
        EXPECT_EQ(md5(row.disk), before);
    }
}

// An image with holes written over a disk full of older bytes, the same image written densely
// by dd onto the same bytes elsewhere: the two end identical. On the stand-in the holes were
// deallocated (the kernel's zero-out of a file), not written; the console shows a line for each
// MiB all the same.
TEST_F(DeviceWrite, ASparseImageLeavesTheBytesOfAPlainCopy)
{
    const std::string disk = node("mmcblk0");
    const uint64_t diskSize = std::filesystem::file_size(disk);
    folder.write("old.img", ModelTest::pattern(diskSize, 5));
    const std::string image = folder.native("sparse.img");
    ASSERT_EQ(ModelTest::run("cp '" + folder.native("old.img") + "' '" + disk + "' && cp '" + folder.native("old.img") +
                             "' '" + folder.native("plain.img") + "' && truncate -s " + std::to_string(diskSize) +
                             " '" + image + "' && printf data | dd of='" + image +
                             "' bs=1 seek=700 conv=notrunc status=none && echo ok"),
              "ok\n");
    ASSERT_EQ(ModelTest::run("cd '" + folder.native() +
                             "' && dd if=sparse.img of=plain.img bs=1M conv=notrunc "
                             "status=none && echo ok"),
              "ok\n");
    ASSERT_EQ(run({"-i", "sparse.img", "-w", disk}), 0) << last->err;
    EXPECT_EQ(last->err, writeTranscript("sparse.img", disk, diskSize, diskSize));
    EXPECT_EQ(ModelTest::run("cmp '" + folder.native("plain.img") + "' '" + disk + "' && echo same"), "same\n");
    // The holes were zeroed by the file system, not written with zeros.
    EXPECT_LE(writtenBytes(disk), diskSize * 3 / 4);
}

// The write onto a real block device: a loop device attached to a file of this test.
class LoopWrite : public DeviceJobs {
protected:
    void SetUp() override
    {
        DeviceJobs::SetUp();
        ASSERT_EQ(ModelTest::run("truncate -s 8M '" + folder.native("backing.img") + "' && echo ok"), "ok\n");
        loop = std::make_unique<DevicesTest::LoopDevice>(folder.native("backing.img"));
        if (loop->device.empty()) {
            GTEST_SKIP() << loop->reason;
        }
    }
    std::unique_ptr<DevicesTest::LoopDevice> loop;
};

TEST_F(LoopWrite, AGptImageOntoALoopDevice)
{
    const std::string image = folder.native("gpt.img");
    ASSERT_EQ(ModelTest::run("truncate -s 8M '" + image + "' && sgdisk -n 1:2048:4095 -n 2:4096:0 '" + image +
                             "' >/dev/null && echo ok"),
              "ok\n");
    ASSERT_EQ(run({"-i", image, "-w", loop->device}), 0) << last->err;
    EXPECT_EQ(last->err, writeTranscript(image, loop->device, 8 * 1024 * 1024, 8 * 1024 * 1024));
    EXPECT_EQ(ModelTest::run("cmp '" + image + "' '" + loop->device + "' && echo same"), "same\n");
    EXPECT_NE(ModelTest::run("sgdisk -v " + loop->device).find("No problems found"), std::string::npos);

    // Larger than the device: refused, untouched.
    folder.write("large.img", ModelTest::pattern(8 * 1024 * 1024 + 512, 8));
    EXPECT_EQ(run({"-i", "large.img", "-w", loop->device}), 1);
    EXPECT_EQ(last->err, "-i : Input file size too large for output device\n-i : large.img holds 8389120 bytes; " +
                             loop->device + " holds 8388608\n");
    EXPECT_EQ(ModelTest::run("cmp '" + image + "' '" + loop->device + "' && echo same"), "same\n");
}

// A loop device of its own has no mounted volume and so an empty drive text; a blank name still
// names no disk.
TEST_F(LoopWrite, ABlankNameNeverReachesTheLoopDevice)
{
    const std::string before = md5(folder.native("backing.img"));
    folder.write("fits.img", ModelTest::pattern(1024 * 1024, 12));
    for (const std::string& name : {std::string(), std::string("  ")}) {
        SCOPED_TRACE("\"" + name + "\"");
        EXPECT_EQ(run({"-i", "fits.img", "-w", name}), 1);
        EXPECT_EQ(last->err, "-w : Device name is empty or blank; name the disk by its device path\n");
    }
    EXPECT_EQ(ModelTest::md5sumOf(loop->device, 0, 8 * 1024 * 1024), before);
}

// The same onto a real block device, whose holes the kernel zeroes (BLKZEROOUT), and a dense
// image after it.
TEST_F(LoopWrite, ASparseImageAndADenseOneLeaveTheBytesOfAPlainCopy)
{
    const uint64_t size = 8 * 1024 * 1024;
    folder.write("dense.img", ModelTest::pattern(size, 12));
    folder.write("old.img", ModelTest::pattern(size, 11));
    const std::string sparse = folder.native("sparse.img");
    ASSERT_EQ(
        ModelTest::run("cd '" + folder.native() + "' && truncate -s 8M sparse.img && " +
                       "printf one | dd of=sparse.img bs=1 seek=2097252 conv=notrunc status=none && " +
                       "printf two | dd of=sparse.img bs=1 seek=8388600 conv=notrunc status=none && " +
                       "cp old.img plain.img && dd if=sparse.img of=plain.img bs=1M conv=notrunc status=none && " +
                       "dd if=old.img of=" + loop->device + " bs=1M conv=fsync status=none && echo ok"),
        "ok\n");
    ASSERT_EQ(run({"-i", "sparse.img", "-w", loop->device}), 0) << last->err;
    EXPECT_EQ(last->err, writeTranscript("sparse.img", loop->device, size, size));
    // The image's hole from 3 to 7 MiB was zeroed by the kernel, which left no data in the
    // loop device's file there (until something reads it).
    CFileHandleAccess backing;
    ASSERT_TRUE(backing.Open(folder.windows("backing.img"), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             OPEN_EXISTING, 0));
    std::vector<FILE_ALLOCATED_RANGE_BUFFER> ranges;
    bool more = false;
    ASSERT_TRUE(backing.GetDataRanges(3 * 1024 * 1024, 4 * 1024 * 1024, 16, ranges, more));
    EXPECT_TRUE(ranges.empty());
    EXPECT_EQ(ModelTest::run("cmp '" + folder.native("plain.img") + "' " + loop->device + " && echo same"), "same\n");

    ASSERT_EQ(run({"-i", "dense.img", "-w", loop->device}), 0) << last->err;
    EXPECT_EQ(ModelTest::run("cmp '" + folder.native("dense.img") + "' " + loop->device + " && echo same"), "same\n");
}

// A write onto a loop device of 2 GiB killed in the middle of its copy: the device's first and
// last MiB are zeros, neither the image's tables nor the old bytes (skipped where no loop device
// can be attached).
TEST_F(DeviceJobs, AKilledWriteOntoALoopDeviceLeavesNoPartitionTable)
{
    constexpr uint64_t MiB = 1024 * 1024;
    constexpr uint64_t size = 2048 * MiB;
    const std::string backing = folder.native("backing.img");
    const std::string image = folder.native("tables.img");
    ASSERT_EQ(ModelTest::run("cd '" + folder.native() + "' && truncate -s 2G backing.img tables.img && " +
                             "printf old | dd of=backing.img bs=1 seek=614400 conv=notrunc status=none && " +
                             "printf old | dd of=backing.img bs=1 seek=" + std::to_string(size - 100) +
                             " conv=notrunc status=none && " +
                             "printf table | dd of=tables.img bs=1 conv=notrunc status=none && " +
                             "printf backup | dd of=tables.img bs=1 seek=" + std::to_string(size - 512) +
                             " conv=notrunc status=none && echo ok"),
              "ok\n");
    const DevicesTest::LoopDevice loop(backing);
    if (loop.device.empty()) {
        GTEST_SKIP() << loop.reason;
    }
    // Each MiB of the copy writes a line: a page of them holds the write long before its end.
    ProgramRun program({"-i", image, "-w", loop.device}, root.path(), folder.native());
    program.narrowError();
    ASSERT_TRUE(program.waitForError("WriteFile position 0x0000000000200000")) << program.err;
    program.signal(SIGKILL);
    EXPECT_EQ(program.finish(), 128 + SIGKILL);
    EXPECT_EQ(ModelTest::md5sumOf(loop.device, 0, MiB), ModelTest::md5sumOf("/dev/zero", 0, MiB));
    EXPECT_EQ(ModelTest::md5sumOf(loop.device, size - MiB, MiB), ModelTest::md5sumOf("/dev/zero", 0, MiB));
}

TEST_F(LoopWrite, ADeviceHeldExclusivelyIsLeftAlone)
{
    const std::string before = md5(folder.native("backing.img"));
    folder.write("fits.img", ModelTest::pattern(1024 * 1024, 9));
    // Held exclusively by a reader: no writer to name, the program's own exclusive open fails.
    const int held = ::open(loop->device.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
    ASSERT_GE(held, 0);
    EXPECT_EQ(run({"-i", "fits.img", "-w", loop->device}), 1);
    EXPECT_EQ(last->err,
              "-w : writing fits.img (1048576 bytes) onto " + loop->device +
                  "\n-w : Failed to open output device (32)\n-w : " + loop->device +
                  ": The process cannot access the file because it is being used by another process. (32)\n");
    ::close(held);
    EXPECT_EQ(ModelTest::md5sumOf(loop->device, 0, 8 * 1024 * 1024), before);
}

const ZelkTest::ChildRole holdFile("emmc-file-hold", ZelkTest::holdFileRole);
using ZelkTest::holdFileArgument;

// The first block device node of the machine, or empty.
std::string someBlockDevice()
{
    for (const char* candidate : {"/dev/loop0", "/dev/sda", "/dev/vda", "/dev/nvme0n1"}) {
        struct stat st {};
        if (::stat(candidate, &st) == 0 && S_ISBLK(st.st_mode)) {
            return candidate;
        }
    }
    return {};
}

// The image of a device write is a regular file with something in it. A pipe (the process
// substitution of a decompressor), a FIFO, a device, a file of /proc (which says it is empty),
// an empty file and a folder are each refused in one line that names them, before any disk is
// opened, and every disk keeps its bytes.
void expectImagesThatAreNoFilesRefused(const ModelTest::Folder& folder, const std::string& root,
                                       const std::string& target, const std::string& blockDevice,
                                       const std::map<std::string, uint64_t>& disks)
{
    folder.write("fits.img", ModelTest::pattern(64 * 1024, 13));
    folder.write("empty.img", "");
    std::filesystem::create_directory(folder.native("images"));
    ASSERT_EQ(::mkfifo(folder.native("fifo").c_str(), 0644), 0);
    const std::string notAFile =
        ", not an image file; write the image into a file first (decompress a compressed image to a file first)\n";
    const std::string pseudo =
        ", whose files do not hold the bytes their size tells; copy the image into a regular file first\n";
    struct Row {
        const char* what;
        std::string image; // empty: a process substitution of a pipe
        std::string err;   // after "-i : <image>"
    };
    std::vector<Row> rows = {
        {"a pipe", "", " is a FIFO" + notAFile},
        {"a FIFO", "fifo", " is a FIFO" + notAFile},
        {"a character device", "/dev/zero", " is a character device" + notAFile},
        {"a file of /proc", "/proc/version", " lies on the proc file system" + pseudo},
        {"an empty file", "empty.img", " is empty (0 bytes): there is no image in it to write\n"},
        {"a folder", "images", " is a folder" + notAFile},
    };
    // A sysfs attribute tells 4096 bytes and holds a few: refused as well, before any disk.
    if (std::filesystem::exists("/sys/kernel/uevent_seqnum")) {
        rows.push_back({"a file of /sys", "/sys/kernel/uevent_seqnum", " lies on the sysfs file system" + pseudo});
    }
    if (!blockDevice.empty()) {
        rows.push_back({"a block device", blockDevice, " is a block device" + notAFile});
    }
    std::map<std::string, std::string> before;
    for (const auto& [disk, size] : disks) {
        before[disk] = ModelTest::md5sumOf(disk, 0, size);
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::unique_ptr<ProgramRun> program;
        if (row.image.empty()) {
            program = std::make_unique<ProgramRun>(
                "/bin/bash",
                std::vector<std::string>{"-c", "\"$0\" -i <(cat fits.img) -w \"$1\"", ZELK_EMMCFLASH_PROGRAM, target},
                root, folder.native());
        } else {
            program = std::make_unique<ProgramRun>(std::vector<std::string>{"-i", row.image, "-w", target}, root,
                                                   folder.native());
        }
        EXPECT_EQ(program->finish(), 1);
        if (row.image.empty()) {
            EXPECT_TRUE(program->err.starts_with("-i : /dev/fd/") && program->err.ends_with(row.err) &&
                        std::count(program->err.begin(), program->err.end(), '\n') == 1)
                << program->err;
        } else {
            EXPECT_EQ(program->err, "-i : " + row.image + row.err);
        }
        EXPECT_EQ(program->out, "");
    }
    for (const auto& [disk, sum] : before) {
        EXPECT_EQ(ModelTest::md5sumOf(disk, 0, disks.at(disk)), sum) << disk;
    }
}

TEST_F(DeviceWrite, AnImageThatIsNoRegularFileIsRefusedBeforeAnyDisk)
{
    // The disk holds a layout of its own, which the preparation of a write would delete.
    ASSERT_EQ(std::system(("sgdisk -a 1 -n 1:34:1023 " + node("mmcblk0") + " >/dev/null 2>&1").c_str()), 0);
    std::map<std::string, uint64_t> disks;
    for (const char* name : {"mmcblk0", "sda", "sdb", "sdc"}) {
        disks[node(name)] = std::filesystem::file_size(node(name));
    }
    expectImagesThatAreNoFilesRefused(folder, root.path(), node("mmcblk0"), someBlockDevice(), disks);
}

TEST_F(LoopWrite, AnImageThatIsNoRegularFileIsRefusedBeforeTheLoopDevice)
{
    ASSERT_EQ(ModelTest::run("sgdisk -n 1:2048:4095 " + loop->device + " >/dev/null && echo ok"), "ok\n");
    expectImagesThatAreNoFilesRefused(folder, root.path(), loop->device, loop->device,
                                      {{loop->device, 8 * 1024 * 1024}});
}

// The device list replaces the file a symbolic link leads to: the link stays a link, the file
// keeps its permission bits, and nothing else is left in either folder.
TEST_F(DeviceJobs, TheListGoesIntoTheFileALinkLeadsTo)
{
    std::filesystem::create_directories(root.path() + "/disks");
    folder.write("lists/disks.csv", "an older list\n");
    ASSERT_EQ(::chmod(folder.native("lists/disks.csv").c_str(), 0640), 0);
    std::filesystem::create_symlink("lists/disks.csv", folder.native("link.csv"));
    ASSERT_EQ(run({"-l", "link.csv"}), 0) << last->err;
    EXPECT_TRUE(std::filesystem::is_symlink(folder.native("link.csv")));
    EXPECT_EQ(folder.readSmall("lists/disks.csv"), "");
    struct stat st {};
    ASSERT_EQ(::stat(folder.native("lists/disks.csv").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"calls.txt", "link.csv", "lists"}));
    EXPECT_EQ(folder.names("lists"), std::vector<std::string>{"disks.csv"});
}

void writeManyPrograms(const ModelTest::Folder& folder)
{
    folder.write("in/small.bin", ModelTest::pattern(8192, 21));
    folder.write("defs/many.xml", EmmcFlashTest::manyProgramsPlan());
}

std::vector<std::string> buildOf(const std::string& output)
{
    return {"-f", output, "-x", "defs/many.xml", "-s", "1G", "-p", "in"};
}

const std::string inUse32 = "The process cannot access the file because it is being used by another process. (32)";

// A device write from an image that a build is making is refused while the build holds it; the
// disk keeps its bytes, and the build's image is whole. The build is held where it has taken its
// output: its output pipe is one page and the test reads nothing after that line.
TEST_F(DeviceWrite, AWriteFromAnImageBeingBuilt)
{
    writeManyPrograms(folder);
    const std::string disk = node("mmcblk0");
    const std::string before = md5(disk);
    ProgramRun build(buildOf("race.img"), root.path(), folder.native(), false, true);
    ASSERT_TRUE(build.waitForOutput("-f : writing output file\n")) << build.out << build.err;

    EXPECT_EQ(run({"-i", "race.img", "-w", disk}), 1);
    EXPECT_EQ(last->err, "-i : Failed to open input file (32)\n-i : race.img: " + inUse32 + "\n");
    EXPECT_EQ(md5(disk), before);

    EXPECT_EQ(build.finish(), 0) << build.out;
    ASSERT_EQ(run(buildOf("ref.img")), 0) << last->out;
    EXPECT_EQ(md5(folder.native("race.img")), md5(folder.native("ref.img")));
}

// A device write reads its image as the other writes and builds may read it too, and no one
// may write it meanwhile: a build into an image that another process writes to a disk is
// refused and the image keeps its bytes, while a second write from the same image goes on.
TEST_F(DeviceWrite, ABuildIntoAnImageBeingWritten)
{
    writeManyPrograms(folder);
    const uint64_t diskSize = std::filesystem::file_size(node("mmcblk0"));
    folder.write("busy.img", ModelTest::pattern(diskSize, 5));
    const std::string image = md5(folder.native("busy.img"));
    ZelkTest::Child writer("emmc-file-hold",
                           holdFileArgument(GENERIC_READ, FILE_SHARE_READ, folder.native("busy.img")));
    ASSERT_EQ(writer.receive(), 'O');
    EXPECT_EQ(run(buildOf("busy.img")), 1);
    EXPECT_TRUE(
        last->out.ends_with("-f : output file open failed with last error 32\n-f : busy.img: " + inUse32 + "\n"))
        << last->out;
    EXPECT_EQ(md5(folder.native("busy.img")), image);
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"busy.img", "calls.txt", "defs", "in"}));

    ASSERT_EQ(run({"-i", "busy.img", "-w", node("mmcblk0")}), 0) << last->err;
    EXPECT_EQ(md5(node("mmcblk0")), image);
    writer.send('x');
    EXPECT_EQ(writer.finish(), 0u);
}

// Every failure names the file or disk concerned and says what went wrong in words, with the
// number in brackets; the system's own line, where it has one, stands before it.
TEST_F(DeviceWrite, FailuresNameTheFileAndSayWhatWentWrong)
{
    writeManyPrograms(folder);
    folder.write("defs/missing.xml", "<data><program start_sector='0' num_partition_sectors='1' "
                                     "filename='nowhere.bin' file_sector_offset='0'/></data>");
    folder.write("full.img", "an earlier image");
    // A program past the first 64 MiB, which a file-size limit of 64 MiB refuses as a full disk.
    folder.write("defs/far.xml", "<data><program start_sector='200000' num_partition_sectors='16' "
                                 "filename='small.bin' file_sector_offset='0'/></data>");
    folder.write("fits.img", ModelTest::pattern(64 * 1024, 14));
    const std::string disk = node("mmcblk0");
    const std::string echo = "-s = 1073741824\n-t = \n";
    const std::string begun = "-f : Beginning image build...\n-x : Parsing partition description file...\n";
    const std::string parsed = begun + "-x : XML parse complete\n";
    // The stand-in disk written by another program (which lets others read it, as the disk
    // list does), as a disk's exclusive open holds a real one.
    ZelkTest::Child holder("emmc-file-hold",
                           holdFileArgument(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, node("sdb")));
    ASSERT_EQ(holder.receive(), 'O');
    tree().setMountInfo(""); // nothing mounted: the held disk is refused by its open
    struct Row {
        const char* what;
        std::vector<std::string> arguments;
        bool fullDisk; // run with a file-size limit of 64 MiB, as on a full disk
        int status;
        std::string text; // what standard output (a build) or standard error (the others) holds
        bool whole;       // the text is all of it (else a part)
    };
    const Row rows[] = {
        {"an input file found nowhere",
         {"-f", "o.img", "-x", "defs/missing.xml", "-s", "1G", "-p", "in"},
         false,
         1,
         "-f = o.img\n-x = defs/missing.xml\n" + echo + "-p = in/\n" + parsed +
             "-f : input file nowhere.bin: The system cannot find the file specified. (2); searched in: in/, defs/\n",
         true},
        {"a search folder that does not exist",
         {"-f", "o.img", "-x", "defs/many.xml", "-s", "1G", "-p", "nosuchdir"},
         false,
         1,
         "-f = o.img\n-x = defs/many.xml\n" + echo +
             "-p : nosuchdir is not an existing folder; no -p folder is "
             "searched\n" +
             parsed +
             "-f : input file small.bin: The system cannot find the file specified. (2); "
             "searched in: defs/\n",
         true},
        {"an X file that does not open",
         {"-f", "o.img", "-x", "nope.xml", "-s", "1G"},
         false,
         1,
         "-f = o.img\n-x = nope.xml\n" + echo + begun +
             "-x : nope.xml: The system cannot find the file specified. (2)\nCExParsePartition\n"
             "-x : error parsing partition description file: ",
         false},
        {"a list into a folder that does not exist",
         {"-l", "/no/dir/d.csv"},
         false,
         1,
         "-l : failed to open output file (3)\n-l : /no/dir/d.csv: The system cannot find the path specified. (3)\n",
         true},
        {"a disk another program holds (for writing: named before anything is opened)",
         {"-i", "fits.img", "-w", node("sdb")},
         false,
         1,
         "-w : " + node("sdb") + " is in use (open for writing by process ",
         false},
        {"a full disk",
         {"-f", "full.img", "-x", "defs/far.xml", "-s", "1G", "-p", "in"},
         true,
         1,
         "There is not enough space on the disk. (112)\n",
         false},
        {"a partition",
         {"-i", "fits.img", "-w", node("sdb1")},
         false,
         1,
         "-w : Device name did not match a drive (K:\\) or device path (\\\\?\\...)\n-w : " + node("sdb1") +
             " is a partition of " + node("sdb") + "; name the whole disk, not a partition\n",
         true},
    };
    const std::string before = md5(node("sdb"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::unique_ptr<ProgramRun> program;
        if (row.fullDisk) {
            std::vector<std::string> arguments{"-c", "ulimit -f 65536; trap '' XFSZ; exec \"$0\" \"$@\"",
                                               ZELK_EMMCFLASH_PROGRAM};
            arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
            program = std::make_unique<ProgramRun>("/bin/bash", arguments, root.path(), folder.native());
        } else {
            program = std::make_unique<ProgramRun>(row.arguments, root.path(), folder.native());
        }
        EXPECT_EQ(program->finish(), row.status) << program->out << program->err;
        const std::string& text = row.arguments.front() == "-f" ? program->out : program->err;
        if (row.whole) {
            EXPECT_EQ(text, row.text);
        } else {
            EXPECT_NE(text.find(row.text), std::string::npos) << text;
        }
    }
    // The full disk left the earlier image as it was, the held disk its bytes.
    EXPECT_EQ(folder.readSmall("full.img"), "an earlier image");
    EXPECT_EQ(md5(node("sdb")), before);
    holder.send('x');
    EXPECT_EQ(holder.finish(), 0u);
}

} // namespace DeviceJobsTest_test
