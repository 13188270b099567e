// ZelkPhoneSim, the program: a phone file it cannot write (a full file system, a folder in the
// file's place) is said with its reason and ends the program with 1, leaving no link, no phone
// file and no temporary behind; it never reports a phone it did not link.
#include "testing/Mounts.h"
#include "testing/Program.h"
#include "testing/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string phoneSimProgram = ZELK_PHONESIM_PROGRAM;

// The names in the root's dev/serial folder, sorted.
std::vector<std::string> serialFolder(const std::string& root)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root + "/dev/serial")) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string notWritten(const std::string& root, const std::string& reason)
{
    return "ZelkPhoneSim: the phone file " + root + "/dev/serial/COM7.device cannot be written: " + reason + "\n";
}

TEST(PhoneSimProgram, OnAFullFileSystemItSaysSoAndEndsWith1)
{
    ZelkTest::StateRoot root;
    fs::create_directories(root.path() + "/dev");
    ZelkTest::SmallFileSystem disk(root.path() + "/dev", 64 * 1024);
    if (!disk.mounted()) {
        GTEST_SKIP() << disk.whyNot();
    }
    fs::create_directories(root.path() + "/dev/serial");
    ASSERT_TRUE(disk.fill());
    const ZelkTest::ProgramOutput run = ZelkTest::runCapturing(root.path(), phoneSimProgram, {"COM7"});
    EXPECT_EQ(run.exitCode, 1u);
    EXPECT_EQ(run.err, notWritten(root.path(), "No space left on device"));
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(serialFolder(root.path()), std::vector<std::string>{});
}

// The same road where nothing can be mounted: the phone file cannot take the place of a folder.
TEST(PhoneSimProgram, APhoneFileThatCannotBeReplacedIsSaidAndEndsWith1)
{
    ZelkTest::StateRoot root;
    fs::create_directories(root.path() + "/dev/serial/COM7.device");
    const ZelkTest::ProgramOutput run = ZelkTest::runCapturing(root.path(), phoneSimProgram, {"COM7"});
    EXPECT_EQ(run.exitCode, 1u);
    EXPECT_EQ(run.err, notWritten(root.path(), "Is a directory"));
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(serialFolder(root.path()), std::vector<std::string>{"COM7.device"});
}

} // namespace
