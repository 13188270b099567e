// How a device write ends when it is asked to stop from outside, as a process over a stand-in
// disk: SIGHUP (its terminal closed) cancels it as SIGINT and SIGTERM do; a closed standard
// error (a log pipe whose reader ended) cancels it too, and the stream that remains is told.
// Either way the disk is left part-written without a partition table (its first and last MiB
// zeros), status 1, and never "-w : operation completed"; a write killed outright leaves the same.
#include "FakeServer.h"
#include "ProgramRun.h"

#include "devices/tests/DiskTree.h"
#include "tests/ModelTest.h"

#include "testing/Child.h"
#include "testing/TempFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>

namespace DeviceWriteEndsTest_test {

using EmmcFlashTest::ProgramRun;

constexpr uint64_t MiB = 1024 * 1024;
constexpr uint64_t diskSize = 2048 * MiB;
const std::string lastMiBMark = "the old bytes of the disk's last MiB";
const std::string firstMiBMark = "the old bytes of the disk's first MiB";

// A removable MMC disk of 2 GiB whose last MiB holds a mark, and a sparse image as large (both
// files with holes): the write shows a line for each MiB, more than a pipe holds, so a test that
// stops reading holds the write long before its end, however early the program wrote.
class DeviceWriteEnds : public ::testing::Test {
protected:
    void SetUp() override
    {
        server = std::make_unique<ZelkTest::Child>("fake-server", folder.native("calls.txt"));
        ASSERT_EQ(server->receive(), 'S');
        disks.addDisk({"mmcblk1", "platform/soc/mmc_host/mmc1/mmc1:0001", "179:8", diskSize / 512, 512, false, false,
                       "", "", "SD2G", "", ""});
        std::fstream node(disk(), std::ios::in | std::ios::out | std::ios::binary);
        node.seekp(std::streamoff(diskSize - MiB));
        node << lastMiBMark;
        node.seekp(std::streamoff(600 * 1024));
        node << firstMiBMark;
        node.close();
        // An image with a table at its start and its end, and nothing between.
        folder.write("zero.img", "");
        std::filesystem::resize_file(folder.native("zero.img"), diskSize);
        std::fstream image(folder.native("zero.img"), std::ios::in | std::ios::out | std::ios::binary);
        image << "the image's partition table";
        image.seekp(std::streamoff(diskSize - 512));
        image << "the image's backup table";
    }
    void TearDown() override
    {
        server->send('x');
        server->finish();
    }

    std::string disk() const { return disks.at("dev/mmcblk1"); }
    std::vector<std::string> arguments() const { return {"-i", "zero.img", "-w", disk()}; }
    // The write stopped before its end: the disk's first and last MiB are zeros, neither the
    // image's tables nor the old bytes.
    void expectStoppedEarly() const
    {
        std::ifstream node(disk(), std::ios::binary);
        std::string first(MiB, '\1');
        node.read(first.data(), std::streamsize(MiB));
        EXPECT_EQ(first, std::string(MiB, '\0'));
        node.seekg(std::streamoff(diskSize - MiB));
        std::string last(MiB, '\1');
        node.read(last.data(), std::streamsize(MiB));
        EXPECT_EQ(last, std::string(MiB, '\0'));
    }

    ZelkTest::StateRoot root;
    ModelTest::Folder folder;
    DevicesTest::DiskTree disks{root.path() + "/disks"};
    std::unique_ptr<ZelkTest::Child> server;
};

std::string cancelled(const std::string& disk, const std::string& signal)
{
    return "Transfer cancelled\n-w : CopyFile() failed\n-w : the write was cancelled by " + signal + "; " + disk +
           " does not hold the image: its first and last MiB are zeros, so it shows no partition table\n";
}

TEST_F(DeviceWriteEnds, SighupCancelsTheWrite)
{
    ProgramRun program(arguments(), root.path(), folder.native());
    program.narrowError();
    ASSERT_TRUE(program.waitForError("WriteFile position")) << program.err;
    program.signal(SIGHUP);
    EXPECT_EQ(program.finish(), 1);
    EXPECT_TRUE(program.err.ends_with(cancelled(disk(), "SIGTERM"))) << program.err;
    EXPECT_EQ(program.out, "");
    expectStoppedEarly();
}

TEST_F(DeviceWriteEnds, AClosedStandardErrorCancelsTheWriteAndStandardOutputIsTold)
{
    ProgramRun program(arguments(), root.path(), folder.native());
    program.narrowError();
    ASSERT_TRUE(program.waitForError("WriteFile position")) << program.err;
    program.closeError();
    EXPECT_EQ(program.finish(), 1);
    EXPECT_TRUE(program.out.starts_with("ZelkEmmcFlash: standard error closed; the job is cancelled\n")) << program.out;
    EXPECT_TRUE(program.out.ends_with(cancelled(disk(), "the loss of its console"))) << program.out;
    expectStoppedEarly();
}

// Killed outright in the middle of the copy: no table of the image, nor of the disk before.
TEST_F(DeviceWriteEnds, AKilledWriteLeavesNoPartitionTable)
{
    ProgramRun program(arguments(), root.path(), folder.native());
    program.narrowError();
    ASSERT_TRUE(program.waitForError("WriteFile position 0x0000000000200000")) << program.err;
    program.signal(SIGKILL);
    EXPECT_EQ(program.finish(), 128 + SIGKILL);
    expectStoppedEarly();
}

// As "ZelkEmmcFlash -i ... -w ... 2>&1 | head -2": nothing remains to tell, and the status is 1,
// never SIGPIPE's (the shell's exec keeps the program's status).
TEST_F(DeviceWriteEnds, BothStreamsOnOneClosedPipeEndWithOne)
{
    std::vector<std::string> merged = {"-c", "exec \"$0\" \"$@\" 2>&1", ZELK_EMMCFLASH_PROGRAM};
    for (const std::string& argument : arguments()) {
        merged.push_back(argument);
    }
    ProgramRun program("/bin/sh", merged, root.path(), folder.native());
    program.narrowOutput();
    ASSERT_TRUE(program.waitForOutput("WriteFile position")) << program.out;
    program.closeOutput();
    EXPECT_EQ(program.finish(), 1);
    EXPECT_EQ(program.err, "");
    expectStoppedEarly();
}

} // namespace DeviceWriteEndsTest_test
