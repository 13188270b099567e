// The device write's failures of the disk steps, in this process over the disk tree: the
// preparation's control and the flush fail through the platform's seams, and each failure
// line is followed by one that names the disk and gives the error in words.
#include "AppCmdLine.h"
#include "BatchSignals.h"
#include "DeviceJobs.h"
#include "FailingSteps.h"
#include "OutputConsole.h"

#include "devices/tests/DiskTreeFixture.h"
#include "tests/ModelTest.h"

#include "testing/TempFolder.h"
#include "win32/files/DeviceControl.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <unistd.h>

namespace DeviceStepFailureTest_test {

class DeviceStepFailure : public ::testing::Test {
protected:
    void SetUp() override { DevicesTest::buildTableTree(tree); }

    // Runs the device write of the image onto the disk node; its status, with what it wrote on
    // standard error in `err`.
    int write(const std::string& image, const std::string& disk)
    {
        CAppCmdLine line;
        const char* argv[] = {"ZelkEmmcFlash", "-i", image.c_str(), "-w", disk.c_str()};
        line.ParseCommandLine(5, argv);
        const std::string captured = folder.native("stderr.txt");
        COutputConsole console;
        {
            // The console takes its own copy of standard error as it is while it attaches.
            const int file = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            const int saved = ::dup(2);
            ::dup2(file, 2);
            const bool attached = console.Attach(STD_ERROR_HANDLE);
            ::dup2(saved, 2);
            ::close(saved);
            ::close(file);
            EXPECT_TRUE(attached);
        }
        BatchSignals signals;
        const int status = RunDeviceWrite(line, console, signals);
        std::ifstream in(captured, std::ios::binary);
        err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return status;
    }
    std::string node(const std::string& name) const { return tree.at("dev/" + name); }

    ZelkTest::StateRoot root;
    DevicesTest::DiskTree tree{root.path() + "/disks"};
    ZelkTest::TempFolder folder;
    std::string err;
};

TEST_F(DeviceStepFailure, EachFailingStepIsNamedThenSaidInWords)
{
    folder.write("card.img", ModelTest::pattern(64 * 1024, 9));
    const std::string disk = node("mmcblk0");
    struct Row {
        const char* what;
        std::function<std::shared_ptr<void>()> fail;
        bool copied; // the copy ran before the failure
        std::string lines;
    };
    const Row rows[] = {
        {"the preparation's refresh of the properties",
         [] { return std::make_shared<EmmcFlashTest::FailingControl>(IOCTL_DISK_UPDATE_PROPERTIES, ERROR_BUSY); },
         false,
         "-w : Device Failure (IOCTL_DISK_UPDATE_PROPERTIES failed with error 170)\n"
         "-w : " +
             disk + ": The requested resource is in use. (170)\n"},
        {"the flush after the copy", [] { return std::make_shared<EmmcFlashTest::FailingFlush>(EIO); }, true,
         "-w : Device Failure (FlushFileBuffers failed with error 31)\n"
         "-w : " +
             disk + ": A device attached to the system is not functioning. (31)\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::shared_ptr<void> failing = row.fail();
        EXPECT_EQ(write(folder.native("card.img"), disk), 1);
        const std::string named = "-w : writing " + folder.native("card.img") + " (65536 bytes) onto " + disk + "\n";
        EXPECT_EQ(err.starts_with(named + "-w : Data copy started...\n"), row.copied) << err;
        EXPECT_TRUE(err.ends_with(row.lines)) << err;
        EXPECT_EQ(err.find("operation completed"), std::string::npos) << err;
        if (!row.copied) {
            EXPECT_EQ(err, named + row.lines);
        }
    }
    // Without a failing step the same write completes.
    EXPECT_EQ(write(folder.native("card.img"), disk), 0) << err;
    EXPECT_TRUE(err.ends_with("-w : operation completed\n")) << err;
}

} // namespace DeviceStepFailureTest_test
