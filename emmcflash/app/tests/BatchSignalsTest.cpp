// The batch jobs' signals in process: what a received signal does to the running context, and
// a job that a signal ended before its plan ran.
#include "BatchSignals.h"
#include "ImageBuild.h"
#include "OutputConsole.h"

#include "tests/GptDisk.h"

#include "win32/process/ConsoleControl.h"
#include "win32/sync/Event.h"

#include <gtest/gtest.h>

#include <csignal>

namespace BatchSignalsTest_test {

TEST(BatchSignals, ASignalSetsTheRunningContextsCancelEventAndKeepsItSet)
{
    // Without a job a signal is not taken: the process ends as by default.
    EXPECT_FALSE(BatchSignals::ControlHandler(CTRL_C_EVENT));
    BatchSignals signals;
    CBatchCopyParams context({}, nullptr, 1 << 30, signals);
    HANDLE cancel = context.GetCancelEvent();
    context.ResetCancel();
    EXPECT_EQ(WaitForSingleObject(cancel, 0), DWORD(WAIT_TIMEOUT));
    EXPECT_EQ(signals.Recorded(), 0);

    EXPECT_TRUE(BatchSignals::ControlHandler(CTRL_C_EVENT));
    EXPECT_EQ(signals.Recorded(), SIGINT);
    EXPECT_EQ(WaitForSingleObject(cancel, 0), WAIT_OBJECT_0);
    context.ResetCancel(); // as each transfer does at its start
    EXPECT_EQ(WaitForSingleObject(cancel, 0), WAIT_OBJECT_0);

    // The first signal is the one recorded.
    EXPECT_TRUE(BatchSignals::ControlHandler(CTRL_CLOSE_EVENT));
    EXPECT_EQ(signals.Recorded(), SIGINT);
}

TEST(BatchSignals, AContextMadeAfterASignalStartsCancelled)
{
    BatchSignals signals;
    EXPECT_TRUE(BatchSignals::ControlHandler(CTRL_CLOSE_EVENT));
    EXPECT_EQ(signals.Recorded(), SIGTERM);
    CBatchCopyParams context({}, nullptr, 1 << 30, signals);
    EXPECT_EQ(WaitForSingleObject(context.GetCancelEvent(), 0), WAIT_OBJECT_0);
}

// A signal before the plan runs ends the job with status 1, and nothing is written.
TEST(BatchSignals, ASignalBeforeThePlanWritesNothing)
{
    ModelTest::Folder folder;
    const GptDisk::Gpt gpt = GptDisk::composeGpt(100000, false);
    folder.write("primary.bin", gpt.primary);
    folder.write("backup.bin", gpt.backup);
    folder.write("raw.xml", GptDisk::kRawProgram);
    CAppCmdLine line;
    const std::string output = folder.native("out.img");
    const std::string definition = folder.native("raw.xml");
    const char* argv[] = {"ZelkEmmcFlash", "-f", output.c_str(), "-x", definition.c_str(), "-s", "1G"};
    line.ParseCommandLine(7, argv);
    ASSERT_EQ(ChooseMode(line), AppMode::imageBuild);

    COutputConsole console; // not attached: writes nothing
    {
        BatchSignals signals;
        signals.Receive(SIGINT);
        EXPECT_EQ(RunImageBuild(line, console, signals), 1);
        EXPECT_FALSE(folder.exists("out.img"));
    }
    BatchSignals none;
    EXPECT_EQ(RunImageBuild(line, console, none), 0);
    EXPECT_TRUE(folder.exists("out.img"));
}

} // namespace BatchSignalsTest_test
