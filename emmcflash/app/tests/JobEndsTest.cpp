// How a batch build and a device write end when a signal comes at each of their steps, in this
// process over the disk tree: a seam holds the job at the step (a line it writes, or one of its
// flushes) and the signal is received there, on the job's own thread; the last line and the
// status must then tell what the bytes on disk are.
#include "AppCmdLine.h"
#include "BatchImage.h"
#include "BatchSignals.h"
#include "DeviceJobs.h"
#include "ImageBuild.h"
#include "OutputConsole.h"

#include "devices/tests/DiskTree.h"
#include "tests/GptDisk.h"
#include "tests/ModelTest.h"

#include "testing/TempFolder.h"
#include "win32/files/FileApi.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace JobEndsTest_test {

constexpr uint64_t MiB = 1024 * 1024;

// A console that keeps its lines, and receives SIGTERM on the job's thread when a line that holds
// the trigger is written.
class SeamConsole : public COutputConsole {
public:
    // An empty trigger switches the signal off, which the tests use for runs that must end
    // undisturbed or be stopped at a flush instead.
    SeamConsole(BatchSignals& signals, std::string trigger) : m_signals(signals), m_trigger(std::move(trigger))
    {
        EXPECT_TRUE(Attach(STD_ERROR_HANDLE)); // for its descriptor: nothing is written through it
    }
    std::string text;

protected:
    // Keeps the text before it looks for the trigger, so the line that brings the signal is
    // already in `text` when the job learns of it. The search covers one call's bytes: a trigger
    // split over two writes would not be found.
    void WriteBytes(const std::string& bytes) override
    {
        text += bytes;
        if (!m_trigger.empty() && bytes.find(m_trigger) != std::string::npos) {
            // Cleared first, so a console sends one signal at most, even where later lines hold
            // the same trigger, as the position lines of a copy do.
            m_trigger.clear();
            m_signals.Receive(SIGTERM);
        }
    }

private:
    // Held by reference: the signals must be declared before the console in a test, so that they
    // outlive it.
    BatchSignals& m_signals;
    std::string m_trigger;
};

// Counts the flushes while it lives, and receives SIGTERM in the one of the number given (0:
// none).
class SeamFlush {
public:
    // The hook is a static function that cannot see this object, so the arguments go into the
    // shared state, and they go there before the hook is installed. Two of these alive at once
    // would overwrite each other's state.
    SeamFlush(BatchSignals& signals, int at)
    {
        state().signals = &signals;
        state().at = at;
        state().count = 0;
        previous = platform::setWriteThrough(&flush);
    }
    ~SeamFlush()
    {
        // The earlier hook goes back before the pointer is cleared, so flushes made after this
        // scope no longer come through the seam.
        platform::setWriteThrough(previous);
        state().signals = nullptr;
    }
    SeamFlush(const SeamFlush&) = delete;
    SeamFlush& operator=(const SeamFlush&) = delete;
    int count() const { return state().count; }

private:
    struct State {
        std::atomic<BatchSignals*> signals{nullptr};
        std::atomic<int> at{0};
        std::atomic<int> count{0};
    };
    static State& state()
    {
        // One state for the whole process, which is why the constructor sets the count back to 0
        // for each run.
        static State s;
        return s;
    }
    static int flush(int fd)
    {
        // The count is raised before the comparison, so the first flush is number 1 and an `at` of
        // 0 matches none. The signal comes before the fsync below, which still runs, so the flush
        // itself does not fail because of it.
        if (++state().count == state().at && state().signals) {
            state().signals.load()->Receive(SIGTERM);
        }
        // Answers 0 or the errno value of the failure, so a real flush error still reaches the
        // job.
        return ::fsync(fd) == 0 ? 0 : errno;
    }
    platform::WriteThrough previous = nullptr;
};

// The last line with its newline, which is why the expected texts end in one. The search starts
// before the closing newline: for "a\nb\n" the size is 4, `end` is 3, the search from 2 finds the
// newline at 1, and "b\n" is returned. Text without an earlier newline comes back whole, and empty
// text stays empty.
std::string lastLine(const std::string& text)
{
    const size_t end = text.empty() ? 0 : text.size() - 1;
    const size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
    return text.substr(start == std::string::npos ? 0 : start + 1);
}

std::string bytesOf(const std::string& path, uint64_t offset, uint64_t count)
{
    std::ifstream in(path, std::ios::binary);
    in.seekg(std::streamoff(offset));
    std::string bytes(count, '\0');
    in.read(bytes.data(), std::streamsize(count));
    // Cut to what was really read. Otherwise the zeros the string was filled with would pass for
    // zeros on a disk that is too short.
    bytes.resize(size_t(in.gcount()));
    return bytes;
}

// What a row expects the disk or file to hold at the end.
enum class Holds { old, heldZeros, image };

class JobEnds : public ::testing::Test {
protected:
    // The root is declared before the tree because the tree's initializer uses its path, and
    // members are made in the order of declaration.
    ZelkTest::StateRoot root;
    DevicesTest::DiskTree tree{root.path() + "/disks"};
    ModelTest::Folder folder;
};

TEST_F(JobEnds, ADeviceWriteSaysWhatTheDiskHoldsWhereverASignalStopsIt)
{
    // The image is exactly as large as the disk, so its first and last MiB are also those of the
    // disk.
    constexpr uint64_t diskSize = 8 * MiB;
    tree.addDisk({"mmcblk1", "platform/soc/mmc_host/mmc1/mmc1:0001", "179:8", diskSize / 512, 512, false, false, "", "",
                  "SD8M", "", ""});
    const std::string disk = tree.at("dev/mmcblk1");
    const std::string old = ModelTest::pattern(diskSize, 1);
    const std::string image = ModelTest::pattern(diskSize, 2);
    folder.write("card.img", image);

    // Each run parses a new command line. The argument array only points into `path` and `disk`,
    // which both live until the write returns.
    auto write = [&](SeamConsole& console, BatchSignals& signals) {
        CAppCmdLine line;
        const std::string path = folder.native("card.img");
        const char* argv[] = {"ZelkEmmcFlash", "-i", path.c_str(), "-w", disk.c_str()};
        line.ParseCommandLine(5, argv);
        return RunDeviceWrite(line, console, signals);
    };
    // The flushes of a whole write.
    int flushes = 0;
    {
        BatchSignals signals;
        SeamConsole console(signals, "");
        const SeamFlush seam(signals, 0);
        ASSERT_EQ(write(console, signals), 0) << console.text;
        flushes = seam.count();
    }
    // The rows below count back from the last flush: `flushes - 2` must be at least 1, since 0
    // would tell the seam to send nothing.
    ASSERT_GE(flushes, 3);

    const std::string cancelled = "-w : the write was cancelled by SIGTERM; " + disk +
                                  " does not hold the image: its first and last MiB are zeros, so it shows no "
                                  "partition table\n";
    const std::string late = "-w : SIGTERM came after the image's last part was written, too late to stop the "
                             "write; " +
                             disk + " holds the whole image\n";
    // A row sets either `line` or `flush`; the other stays empty or 0, so one seam alone sends the
    // signal.
    struct Row {
        const char* moment;
        std::string line; // the line that receives the signal, else
        int flush;        // the flush that does
        int status;
        std::string last;
        Holds holds;
    };
    // The rows follow the course of the write, and the outcome turns between them: up to the
    // second flush a signal cancels with status 1, from `flushes - 2` on the write finishes with
    // status 0. Position 0x300000 is 3 MiB into the 8, so that signal falls between the first and
    // the last MiB.
    const Row rows[] = {
        {"as the write names the disk", "-w : writing ", 0, 1, cancelled, Holds::heldZeros},
        {"as the copy starts", "-w : Data copy started", 0, 1, cancelled, Holds::heldZeros},
        {"mid-copy", "WriteFile position 0x0000000000300000", 0, 1, cancelled, Holds::heldZeros},
        {"in the flush after the middle", "", 2, 1, cancelled, Holds::heldZeros},
        {"in the flush after the last MiB", "", flushes - 2, 0, late, Holds::image},
        {"in the flush after the last chunk", "", flushes, 0, late, Holds::image},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.moment);
        {
            // Every row starts from the old contents, or the bytes of the row before could satisfy
            // its checks. The stream is a temporary, closed at the end of this statement, before
            // the job opens the disk.
            std::ofstream(disk, std::ios::binary) << old;
        }
        BatchSignals signals;
        SeamConsole console(signals, row.line);
        const SeamFlush seam(signals, row.flush);
        EXPECT_EQ(write(console, signals), row.status) << console.text;
        EXPECT_EQ(lastLine(console.text), row.last) << console.text;
        // Looked for anywhere in the text, because in the late rows the line about the signal
        // comes last.
        EXPECT_EQ(console.text.find("operation completed") != std::string::npos, row.status == 0) << console.text;
        switch (row.holds) {
        case Holds::heldZeros:
            // Only the two ends are compared: how much of the middle was copied depends on the
            // moment of the signal.
            EXPECT_EQ(bytesOf(disk, 0, MiB), std::string(MiB, '\0'));
            EXPECT_EQ(bytesOf(disk, diskSize - MiB, MiB), std::string(MiB, '\0'));
            break;
        case Holds::image: EXPECT_EQ(EmmcFlashTest::firstFileDifference(disk, folder.native("card.img")), -1); break;
        case Holds::old: break;
        }
    }

    // A signal before the job: nothing of the disk is touched.
    {
        std::ofstream(disk, std::ios::binary) << old;
    }
    BatchSignals signals;
    signals.Receive(SIGTERM);
    SeamConsole console(signals, "");
    EXPECT_EQ(write(console, signals), 1);
    // The whole text is compared, not its last line: the job must say nothing else.
    EXPECT_EQ(console.text, "-w : the write was cancelled by SIGTERM before it began; " + disk + " was not touched\n");
    EXPECT_EQ(bytesOf(disk, 0, diskSize), old);
}

TEST_F(JobEnds, ABuildSaysWhatTheFileHoldsWhereverASignalStopsIt)
{
    const GptDisk::Gpt gpt = GptDisk::composeGpt(100000, false);
    folder.write("primary.bin", gpt.primary);
    folder.write("backup.bin", gpt.backup);
    folder.write("raw.xml", GptDisk::kRawProgram);
    const std::string output = folder.native("out.img");
    // The reference is built once without a signal, from the same definition and disk size, and to
    // another file than the rows use.
    const std::string whole = EmmcFlashTest::batchImage(folder.native("raw.xml"), folder.native("whole.img"), "1G");

    auto build = [&](SeamConsole& console, BatchSignals& signals) {
        CAppCmdLine line;
        const std::string definition = folder.native("raw.xml");
        const char* argv[] = {"ZelkEmmcFlash", "-f", output.c_str(), "-x", definition.c_str(), "-s", "1G"};
        line.ParseCommandLine(7, argv);
        return RunImageBuild(line, console, signals);
    };
    int flushes = 0;
    {
        // The counting run also replaces an earlier file, as the rows do, so that its number of
        // flushes holds for them.
        folder.write("out.img", "the earlier file");
        BatchSignals signals;
        SeamConsole console(signals, "");
        const SeamFlush seam(signals, 0);
        ASSERT_EQ(build(console, signals), 0) << console.text;
        flushes = seam.count();
    }
    // With no flush at all, the commit row would ask for number 0 and get no signal.
    ASSERT_GE(flushes, 1);

    const std::string leftAsItWas = "-f : image not written; " + output + " is left as it was\n";
    struct Row {
        const char* moment;
        std::string line;
        int flush;
        int status;
        std::string last;
        Holds holds;
    };
    // The last flush belongs to the commit, so a signal there is too late and the status is 0; at
    // the earlier steps the old file must survive. "WriteFile position" names no offset and so
    // matches the first such line.
    const Row rows[] = {
        {"before the parse", "-f : Beginning image build", 0, 1,
         "-f : the build was cancelled by SIGTERM before its image was begun; " + output + " was not touched\n",
         Holds::old},
        {"before the copy", "-f : writing output file", 0, 1, leftAsItWas, Holds::old},
        {"mid-copy", "WriteFile position", 0, 1, leftAsItWas, Holds::old},
        {"during the commit", "", flushes, 0,
         "-f : SIGTERM came while the image was taking the place of " + output +
             ", too late to stop it; the image is in place\n",
         Holds::image},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.moment);
        folder.write("out.img", "the earlier file");
        BatchSignals signals;
        SeamConsole console(signals, row.line);
        const SeamFlush seam(signals, row.flush);
        EXPECT_EQ(build(console, signals), row.status) << console.text;
        EXPECT_EQ(lastLine(console.text), row.last) << console.text;
        EXPECT_EQ(console.text.find("-f : operation completed\n") != std::string::npos, row.status == 0);
        if (row.holds == Holds::old) {
            // More bytes are asked for than the 16 of the text, so anything left behind it would
            // show as a difference.
            EXPECT_EQ(bytesOf(output, 0, 100), "the earlier file");
        } else {
            EXPECT_EQ(EmmcFlashTest::firstFileDifference(output, whole), -1);
        }
    }
}

// On a disk of 4096-byte sectors an image that ends inside a sector has that sector written
// whole: its bytes, then zeros to the sector's end, as a disk of 512-byte sectors gets them.
TEST_F(JobEnds, TheLastSectorIsPaddedToTheDisksOwnSectorSize)
{
    constexpr uint64_t diskSize = 8 * MiB;
    tree.addDisk({"mmcblk2", "platform/soc/mmc_host/mmc2/mmc2:0001", "179:16", diskSize / 512, 4096, false, false, "",
                  "", "SD8M", "", ""});
    const std::string disk = tree.at("dev/mmcblk2");
    const std::string old = ModelTest::pattern(diskSize, 3);
    // No size is a multiple of 4096. MiB + 512 is whole in 512-byte sectors but not in this
    // disk's, 3000 is less than one sector, and the last leaves 7 bytes after a full sector.
    for (const uint64_t size : {MiB + 1000, MiB + 512, uint64_t(3000), 3 * MiB + 4096 + 7}) {
        SCOPED_TRACE(size);
        {
            std::ofstream(disk, std::ios::binary) << old;
        }
        const std::string image = ModelTest::pattern(size, 4);
        folder.write("card.img", image);
        CAppCmdLine line;
        const std::string path = folder.native("card.img");
        const char* argv[] = {"ZelkEmmcFlash", "-i", path.c_str(), "-w", disk.c_str()};
        line.ParseCommandLine(5, argv);
        BatchSignals signals;
        SeamConsole console(signals, "");
        ASSERT_EQ(RunDeviceWrite(line, console, signals), 0) << console.text;
        // Rounds up to the next sector end: 3000 gives 7095 / 4096 = 1, so 4096, with 1096 bytes
        // of padding.
        const uint64_t end = (size + 4095) / 4096 * 4096;
        EXPECT_NE(console.text.find("Write size " + std::to_string(size % 4096) + " rounded up to 4096\n"),
                  std::string::npos)
            << console.text;
        EXPECT_EQ(bytesOf(disk, 0, size), image);
        EXPECT_EQ(bytesOf(disk, size, end - size), std::string(end - size, '\0'));
        // A write can zero the first MiB, as the cancelled ones above show, so old bytes are
        // expected only beyond it. Size 3000, ending at 4096, is the one that skips this check.
        if (end > MiB) {
            EXPECT_EQ(bytesOf(disk, end, 4096), old.substr(end, 4096)); // the disk's own bytes after it
        }
    }
}

// The lines the program adds of its own are shown whatever their length: a missing input
// searched in long folders, and an output under a long path.
TEST_F(JobEnds, LongRefusalsAreShownWhole)
{
    const std::string longName(200, 'd');
    std::string folders;
    std::vector<std::string> arguments = {
        "ZelkEmmcFlash", "-f", folder.native("out.img"), "-x", folder.native("raw.xml"), "-s", "1G"};
    folder.write("raw.xml", EmmcFlashTest::smallRawProgram);
    for (int i = 0; i < 4; ++i) {
        const std::string searched = folder.native(std::to_string(i) + longName) + "/";
        std::filesystem::create_directories(searched);
        arguments.push_back("-p");
        arguments.push_back(searched);
    }
    // The pointers go into `given`, which outlives the run. Both uses are refusals, so status 1 is
    // expected here for each.
    auto build = [&](const std::vector<std::string>& given) {
        std::vector<const char*> argv;
        for (const std::string& argument : given) {
            argv.push_back(argument.c_str());
        }
        CAppCmdLine line;
        line.ParseCommandLine(int(argv.size()), argv.data());
        BatchSignals signals;
        SeamConsole console(signals, "");
        EXPECT_EQ(RunImageBuild(line, console, signals), 1);
        return console.text;
    };
    // data.bin has not been written yet, so the refusal names it and the folders searched.
    const std::string missing = lastLine(build(arguments));
    EXPECT_TRUE(missing.starts_with("-f : input file data.bin: ")) << missing;
    EXPECT_NE(missing.find("searched in: " + folder.native("0" + longName)), std::string::npos) << missing;
    // Shows that the case does go over the console's line limit; a shorter line would prove
    // nothing about it.
    EXPECT_GT(missing.size(), COutputConsole::maxLine);

    // An output under a folder that is not there, its path longer than a line.
    folder.write("data.bin", EmmcFlashTest::smallRawData);
    // The input is there now, so only the output can fail. The long path is split into names of
    // 200 characters, since Linux file systems commonly allow no more than 255 bytes in one name.
    const std::string output = folder.native(longName + "/" + longName + "/" + longName + "/out.img");
    const std::string lines = build({"ZelkEmmcFlash", "-f", output, "-x", folder.native("raw.xml"), "-s", "1G"});
    // Both lines are matched as one piece, so the path must follow directly after the error and be
    // complete up to its colon.
    EXPECT_NE(lines.find("-f : output file open failed with last error 3\n-f : " + output + ": "), std::string::npos)
        << lines;
}

} // namespace JobEndsTest_test
