// Whole GPT disk images written by a plan parsed from definition files: a raw-program file that
// copies the two table areas from test-made files after clearing them, and a patch file that
// sets every size-dependent field and then the CRCs.
#include "DefinitionTest.h"
#include "ModelTest.h"

#include "Crc32Function.h"
#include "FileHandleAccess.h"
#include "PhysicalPartitionRaw.h"

#include <boost/regex.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint64_t MiB = 1024 * 1024;
constexpr uint64_t kEntrySectors = 32; // 128 entries of 128 bytes

void put(std::string& bytes, size_t at, uint64_t value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes[at + size_t(i)] = char(value >> (8 * i));
}

uint32_t crcOf(const std::string& bytes, size_t at, size_t count)
{
    return Crc32Compute(reinterpret_cast<const uint8_t*>(bytes.data() + at), int64_t(count));
}

// The two table areas of a disk of the given sectors: the protective MBR, the primary header
// and entries (34 sectors), and the backup entries and header (33 sectors). Without the CRCs
// both CRC fields are left 0.
struct Gpt {
    std::string primary;
    std::string backup;
};

Gpt composeGpt(uint64_t sectors, bool withCrcs)
{
    const uint64_t lastUsable = sectors - 34;
    std::string entries(kEntrySectors * 512, '\0');
    struct Partition {
        char type;
        uint64_t first, last;
        const char* name;
    };
    const Partition partitions[] = {{'\x31', 2048, 10239, "one"}, {'\x47', 10240, lastUsable, "two"}};
    for (size_t i = 0; i < 2; ++i) {
        const size_t at = i * 128;
        for (size_t b = 0; b < 16; ++b) {
            entries[at + b] = char(partitions[i].type + b);           // type
            entries[at + 16 + b] = char(0xA0 + 16 * i + b);           // unique identity
        }
        put(entries, at + 32, partitions[i].first, 8);
        put(entries, at + 40, partitions[i].last, 8);
        for (size_t c = 0; partitions[i].name[c]; ++c)
            entries[at + 56 + 2 * c] = partitions[i].name[c];
    }

    auto header = [&](uint64_t current, uint64_t other, uint64_t entriesAt) {
        std::string h(512, '\0');
        h.replace(0, 8, "EFI PART");
        put(h, 8, 0x00010000, 4);
        put(h, 12, 92, 4);
        put(h, 24, current, 8);
        put(h, 32, other, 8);
        put(h, 40, 34, 8);
        put(h, 48, lastUsable, 8);
        for (size_t b = 0; b < 16; ++b)
            h[56 + b] = char(0x10 + b); // disk identity
        put(h, 72, entriesAt, 8);
        put(h, 80, 128, 4);
        put(h, 84, 128, 4);
        if (withCrcs) {
            put(h, 88, crcOf(entries, 0, entries.size()), 4);
            put(h, 16, crcOf(h, 0, 92), 4);
        }
        return h;
    };

    std::string mbr(512, '\0');
    const std::string entry = {'\0', '\0', '\x02', '\0', '\xee', '\xff', '\xff', '\xff'};
    mbr.replace(446, entry.size(), entry);
    put(mbr, 454, 1, 4);
    put(mbr, 458, std::min<uint64_t>(sectors - 1, 0xFFFFFFFF), 4);
    mbr[510] = '\x55';
    mbr[511] = '\xaa';
    return {mbr + header(1, sectors - 1, 2) + entries, entries + header(sectors - 1, 1, sectors - 33)};
}

const char* const kRawProgram =
    "<data>"
    "<program start_sector='0' num_partition_sectors='34' filename='primary.bin' file_sector_offset='0'/>"
    "<zeroout start_sector='0' num_partition_sectors='34' label='primary table'/>"
    "<program start_sector='NUM_DISK_SECTORS-33' num_partition_sectors='33' filename='backup.bin' "
    "file_sector_offset='0'/>"
    "<zeroout start_sector='NUM_DISK_SECTORS-33' num_partition_sectors='33' label='backup table'/>"
    "</data>";

std::string patchRow(const std::string& sector, int offset, int size, const std::string& value, const std::string& what)
{
    return "<patch filename='DISK' start_sector='" + sector + "' byte_offset='" + std::to_string(offset) +
           "' size_in_bytes='" + std::to_string(size) + "' value='" + value + "' what='" + what + "'/>";
}

const std::string kPatches =
    "<patches>" + patchRow("0", 458, 4, "NUM_DISK_SECTORS-1", "protective MBR size") +
    patchRow("1", 32, 8, "NUM_DISK_SECTORS-1", "backup header place") +
    patchRow("1", 48, 8, "NUM_DISK_SECTORS-34", "last usable") +
    patchRow("2", 168, 8, "NUM_DISK_SECTORS-34", "last partition end") +
    patchRow("NUM_DISK_SECTORS-33", 168, 8, "NUM_DISK_SECTORS-34", "backup last partition end") +
    patchRow("NUM_DISK_SECTORS-1", 24, 8, "NUM_DISK_SECTORS-1", "backup header place") +
    patchRow("NUM_DISK_SECTORS-1", 48, 8, "NUM_DISK_SECTORS-34", "backup last usable") +
    patchRow("NUM_DISK_SECTORS-1", 72, 8, "NUM_DISK_SECTORS-33", "backup entries place") +
    patchRow("1", 88, 4, "CRC32(2,16384)", "entries CRC") +
    patchRow("NUM_DISK_SECTORS-1", 88, 4, "CRC32(NUM_DISK_SECTORS-33,16384)", "backup entries CRC") +
    patchRow("1", 16, 4, "0", "zero header CRC") + patchRow("1", 16, 4, "CRC32(1,92)", "header CRC") +
    patchRow("NUM_DISK_SECTORS-1", 16, 4, "0", "zero backup header CRC") +
    patchRow("NUM_DISK_SECTORS-1", 16, 4, "CRC32(NUM_DISK_SECTORS-1,92)", "backup header CRC") + "</patches>";

// A disk tool's output; they live in the system folders.
std::string tool(const std::string& command)
{
    return ModelTest::run("PATH=\"$PATH:/usr/sbin:/sbin\" " + command + " 2>&1");
}

bool haveTools()
{
    return tool("command -v sgdisk && command -v sfdisk && echo found").ends_with("found\n");
}

class DiskImage : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The files carry the fields of another disk size, and no CRCs: the patches set them.
        const Gpt other = composeGpt(100000, false);
        folder.write("in/primary.bin", other.primary);
        folder.write("in/backup.bin", other.backup);
        folder.write("defs/rawprogram.xml", kRawProgram);
        folder.write("defs/patch.xml", kPatches);
    }

    // The plan of the definition files; with patches or without.
    std::unique_ptr<CPhysicalPartition> plan(bool withPatches)
    {
        CElemStoreRoot data;
        CElemStoreRoot patches;
        EXPECT_EQ(DefinitionTest::parseFile(data, folder.windows("defs/rawprogram.xml")).kind, "none");
        EXPECT_EQ(DefinitionTest::parseFile(patches, folder.windows("defs/patch.xml")).kind, "none");
        std::vector<std::unique_ptr<CPhysicalPartition>> built;
        data.Build(built);
        EXPECT_EQ(built.size(), 1u);
        if (withPatches)
            patches.Patch(*built[0]);
        return std::move(built[0]);
    }

    // Writes a plan onto a new image file of that name; the recorded lines stay in context.
    bool write(CPhysicalPartition& partition, const std::string& name, uint64_t size,
               ModelTest::RecordingParams& context)
    {
        folder.write(name, "");
        return writeOn(partition, folder.windows(name), size, context);
    }

    // Writes a plan onto an existing file or device.
    bool writeOn(CPhysicalPartition& partition, const std::u16string& path, uint64_t size,
                 ModelTest::RecordingParams& context)
    {
        context.deviceSize = int64_t(size);
        context.searchPaths = {folder.windows("in/")};
        context.quietWrites = true;
        CFileHandleAccess device;
        EXPECT_TRUE(device.Open(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                OPEN_EXISTING, FILE_FLAG_OVERLAPPED));
        return partition.Write(device, context);
    }

    // sgdisk and sfdisk agree that the image is a sound GPT disk with both partitions in place.
    void checkTables(const std::string& path, uint64_t sectors)
    {
        const std::string verify = tool("sgdisk -v '" + path + "'");
        EXPECT_NE(verify.find("No problems found"), std::string::npos) << verify;
        // Nor does it repair anything in memory first (a damaged header is rebuilt from the other).
        EXPECT_FALSE(boost::regex_search(verify, boost::regex("invalid|damag|corrupt|regenerat|crc", boost::regex::icase)))
            << verify;
        const std::string last = std::to_string(sectors - 34);
        const std::string listing = tool("sgdisk -p '" + path + "'");
        EXPECT_TRUE(boost::regex_search(listing, boost::regex("\n +1 +2048 +10239 "))) << listing;
        EXPECT_TRUE(boost::regex_search(listing, boost::regex("\n +2 +10240 +" + last + " "))) << listing;
        const std::string dump = tool("sfdisk --dump '" + path + "'");
        EXPECT_TRUE(boost::regex_search(dump, boost::regex("1 : start= *2048, size= *8192,"))) << dump;
        EXPECT_TRUE(boost::regex_search(
            dump, boost::regex("2 : start= *10240, size= *" + std::to_string(sectors - 34 - 10240 + 1) + ",")))
            << dump;
        EXPECT_NE(dump.find("last-lba: " + last), std::string::npos) << dump;
    }

    ModelTest::Folder folder;
};

TEST_F(DiskImage, SixtyFourMiB)
{
    if (!haveTools())
        GTEST_SKIP() << "sgdisk and sfdisk are not installed (scripts/deps.sh installs them)";
    const uint64_t size = 64 * MiB;
    const uint64_t sectors = size / 512;
    std::unique_ptr<CPhysicalPartition> partition = plan(true);
    ModelTest::RecordingParams context;
    ASSERT_TRUE(write(*partition, "disk.img", size, context)) << ModelTest::show(context.lines);

    // The same image composed by plain writes.
    const Gpt gpt = composeGpt(sectors, true);
    std::string expected(size, '\0');
    expected.replace(0, gpt.primary.size(), gpt.primary);
    expected.replace((sectors - 33) * 512, gpt.backup.size(), gpt.backup);
    const std::string written = folder.read("disk.img");
    ASSERT_EQ(written.size(), expected.size());
    EXPECT_EQ(std::mismatch(written.begin(), written.end(), expected.begin()).first - written.begin(),
              int64_t(size));
    checkTables(folder.native("disk.img"), sectors);

    // Without the patches, every digest reported is md5sum of its region read back: the two
    // zero-outs first, then the two programs.
    std::unique_ptr<CPhysicalPartition> unpatched = plan(false);
    ModelTest::RecordingParams plain;
    ASSERT_TRUE(write(*unpatched, "plain.img", size, plain)) << ModelTest::show(plain.lines);
    std::vector<std::u16string> digests;
    for (const auto& line : plain.lines)
        if (line.starts_with(u"md5: "))
            digests.push_back(line);
    const std::string image = folder.native("plain.img");
    EXPECT_EQ(digests, (std::vector<std::u16string>{
                           ModelTest::md5Line(ModelTest::run("head -c 17408 /dev/zero | md5sum").substr(0, 32)),
                           ModelTest::md5Line(ModelTest::run("head -c 16896 /dev/zero | md5sum").substr(0, 32)),
                           ModelTest::md5Line(ModelTest::md5sumOf(image, 0, 34 * 512)),
                           ModelTest::md5Line(ModelTest::md5sumOf(image, (sectors - 33) * 512, 33 * 512)),
                       }));
    EXPECT_EQ(ModelTest::md5sumOf(image, 0, 34 * 512), ModelTest::md5sumOf(folder.native("in/primary.bin"), 0, 34 * 512));
}

// Past 4 GiB on a sparse file, from the same definition files: only the written sectors take
// room.
TEST_F(DiskImage, SixGiBSparse)
{
    if (!haveTools())
        GTEST_SKIP() << "sgdisk and sfdisk are not installed (scripts/deps.sh installs them)";
    const uint64_t size = 6 * 1024 * MiB;
    const uint64_t sectors = size / 512;
    std::unique_ptr<CPhysicalPartition> partition = plan(true);
    ModelTest::RecordingParams context;
    ASSERT_TRUE(write(*partition, "disk.img", size, context)) << ModelTest::show(context.lines);
    const std::string path = folder.native("disk.img");
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(uint64_t(status.st_size), size);
    EXPECT_LT(uint64_t(status.st_blocks) * 512, 1 * MiB);

    const Gpt gpt = composeGpt(sectors, true);
    folder.write("primary.expected", gpt.primary);
    folder.write("backup.expected", gpt.backup);
    EXPECT_EQ(ModelTest::md5sumOf(path, 0, gpt.primary.size()),
              ModelTest::md5sumOf(folder.native("primary.expected"), 0, gpt.primary.size()));
    EXPECT_EQ(ModelTest::md5sumOf(path, (sectors - 33) * 512, gpt.backup.size()),
              ModelTest::md5sumOf(folder.native("backup.expected"), 0, gpt.backup.size()));
    checkTables(path, sectors);
}

// A loop device over a file, detached when it goes; empty when none could be attached.
class LoopDevice {
public:
    explicit LoopDevice(const std::string& backing)
    {
        path = tool("losetup -f --show '" + backing + "'");
        while (!path.empty() && path.back() == '\n')
            path.pop_back();
        if (!path.starts_with("/dev/loop"))
            path.clear();
    }
    ~LoopDevice()
    {
        if (!path.empty())
            tool("losetup -d '" + path + "'");
    }
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;

    std::string path;
};

// The plan on a real block device leaves it equal to the image file of the same size.
TEST_F(DiskImage, LoopDevice)
{
    if (!haveTools())
        GTEST_SKIP() << "sgdisk and sfdisk are not installed (scripts/deps.sh installs them)";
    if (::geteuid() != 0)
        GTEST_SKIP() << "attaching a loop device needs root";
    if (!std::filesystem::exists("/dev/loop-control") ||
        !tool("command -v losetup && command -v blockdev && echo found").ends_with("found\n"))
        GTEST_SKIP() << "no loop devices, or losetup and blockdev are missing";
    folder.write("backing.img", "");
    std::filesystem::resize_file(folder.native("backing.img"), 64 * MiB);
    const LoopDevice loop(folder.native("backing.img"));
    if (loop.path.empty())
        GTEST_SKIP() << "no loop device could be attached";

    const uint64_t size = std::stoull(tool("blockdev --getsize64 '" + loop.path + "'"));
    ASSERT_EQ(size, 64 * MiB);
    std::unique_ptr<CPhysicalPartition> partition = plan(true);
    ModelTest::RecordingParams onDevice;
    ASSERT_TRUE(writeOn(*partition, platform::fromUtf8(loop.path), size, onDevice))
        << ModelTest::show(onDevice.lines);
    ModelTest::RecordingParams onImage;
    ASSERT_TRUE(write(*partition, "disk.img", size, onImage)) << ModelTest::show(onImage.lines);
    EXPECT_EQ(tool("cmp '" + loop.path + "' '" + folder.native("disk.img") + "' && echo same"), "same\n");
    checkTables(loop.path, size / 512);
}

} // namespace
