// Whole GPT disk images written by a plan parsed from definition files: a raw-program file that
// copies the two table areas from test-made files after clearing them, and a patch file that
// sets every size-dependent field and then the CRCs.
#include "DefinitionTest.h"
#include "GptDisk.h"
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

namespace DiskImageTest_test {

using namespace GptDisk;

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
        if (withPatches) {
            patches.Patch(*built[0]);
        }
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
        EXPECT_TRUE(device.Open(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED));
        return partition.Write(device, context);
    }

    ModelTest::Folder folder;
};

TEST_F(DiskImage, SixtyFourMiB)
{
    if (!haveTools()) {
        GTEST_SKIP() << "sgdisk and sfdisk are not installed (scripts/deps.sh installs them)";
    }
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
    EXPECT_EQ(std::mismatch(written.begin(), written.end(), expected.begin()).first - written.begin(), int64_t(size));
    checkTables(folder.native("disk.img"), sectors);

    // Without the patches, every digest reported is md5sum of its region read back: the two
    // zero-outs first, then the two programs.
    std::unique_ptr<CPhysicalPartition> unpatched = plan(false);
    ModelTest::RecordingParams plain;
    ASSERT_TRUE(write(*unpatched, "plain.img", size, plain)) << ModelTest::show(plain.lines);
    std::vector<std::u16string> digests;
    for (const auto& line : plain.lines) {
        if (line.starts_with(u"md5: ")) {
            digests.push_back(line);
        }
    }
    const std::string image = folder.native("plain.img");
    EXPECT_EQ(digests, (std::vector<std::u16string>{
                           ModelTest::md5Line(ModelTest::run("head -c 17408 /dev/zero | md5sum").substr(0, 32)),
                           ModelTest::md5Line(ModelTest::run("head -c 16896 /dev/zero | md5sum").substr(0, 32)),
                           ModelTest::md5Line(ModelTest::md5sumOf(image, 0, 34 * 512)),
                           ModelTest::md5Line(ModelTest::md5sumOf(image, (sectors - 33) * 512, 33 * 512)),
                       }));
    EXPECT_EQ(ModelTest::md5sumOf(image, 0, 34 * 512),
              ModelTest::md5sumOf(folder.native("in/primary.bin"), 0, 34 * 512));
}

// Past 4 GiB on a sparse file, from the same definition files: only the written sectors take
// room.
TEST_F(DiskImage, SixGiBSparse)
{
    if (!haveTools()) {
        GTEST_SKIP() << "sgdisk and sfdisk are not installed (scripts/deps.sh installs them)";
    }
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
        while (!path.empty() && path.back() == '\n') {
            path.pop_back();
        }
        if (!path.starts_with("/dev/loop")) {
            path.clear();
        }
    }
    ~LoopDevice()
    {
        if (!path.empty()) {
            tool("losetup -d '" + path + "'");
        }
    }
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;

    std::string path;
};

// The plan on a real block device leaves it equal to the image file of the same size.
TEST_F(DiskImage, LoopDevice)
{
    if (!haveTools()) {
        GTEST_SKIP() << "sgdisk and sfdisk are not installed (scripts/deps.sh installs them)";
    }
    if (::geteuid() != 0) {
        GTEST_SKIP() << "attaching a loop device needs root";
    }
    if (!std::filesystem::exists("/dev/loop-control") ||
        !tool("command -v losetup && command -v blockdev && echo found").ends_with("found\n")) {
        GTEST_SKIP() << "no loop devices, or losetup and blockdev are missing";
    }
    folder.write("backing.img", "");
    std::filesystem::resize_file(folder.native("backing.img"), 64 * MiB);
    const LoopDevice loop(folder.native("backing.img"));
    if (loop.path.empty()) {
        GTEST_SKIP() << "no loop device could be attached";
    }

    const uint64_t size = std::stoull(tool("blockdev --getsize64 '" + loop.path + "'"));
    ASSERT_EQ(size, 64 * MiB);
    std::unique_ptr<CPhysicalPartition> partition = plan(true);
    ModelTest::RecordingParams onDevice;
    ASSERT_TRUE(writeOn(*partition, platform::fromUtf8(loop.path), size, onDevice)) << ModelTest::show(onDevice.lines);
    ModelTest::RecordingParams onImage;
    ASSERT_TRUE(write(*partition, "disk.img", size, onImage)) << ModelTest::show(onImage.lines);
    EXPECT_EQ(tool("cmp '" + loop.path + "' '" + folder.native("disk.img") + "' && echo same"), "same\n");
    checkTables(loop.path, size / 512);
}

} // namespace DiskImageTest_test
