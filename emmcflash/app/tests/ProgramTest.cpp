// ZelkEmmcFlash as a process: the start-up's server connection and registration, the usage
// report, the dialog mode without a display, and the image build with its failures. Each test
// has a state root of its own, in which a recording stand-in of the server runs (another
// process), unless the test is about having no server.
#include "FakeServer.h"
#include "ProgramRun.h"

#include "tests/GptDisk.h"

#include "testing/Child.h"
#include "testing/TempFolder.h"
#include "win32/System.h"
#include "win32/Utf8.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <sys/stat.h>

using EmmcFlashTest::ProgramRun;

namespace {

std::string machineName()
{
    WCHAR machine[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    GetComputerNameW(machine, &size);
    return platform::toUtf8(machine);
}

class Program : public ::testing::Test {
protected:
    void SetUp() override
    {
        server = std::make_unique<ZelkTest::Child>("fake-server", folder.native("calls.txt"));
        ASSERT_EQ(server->receive(), 'S');
    }
    void TearDown() override
    {
        if (server) {
            server->send('x');
            server->finish();
        }
    }

    // Runs the program in the test's folder to its end.
    int run(const std::vector<std::string>& arguments, ProgramRun** kept = nullptr)
    {
        last = std::make_unique<ProgramRun>(arguments, root.path(), folder.native());
        if (kept)
            *kept = last.get();
        return last->finish();
    }
    std::vector<std::string> calls() const { return EmmcFlashTest::readCallFile(folder.native("calls.txt")); }

    ZelkTest::StateRoot root;
    ModelTest::Folder folder;
    std::unique_ptr<ZelkTest::Child> server;
    std::unique_ptr<ProgramRun> last;
};

// The registration of a run and its end, as the server saw them.
std::vector<std::string> registration(int pid)
{
    return {
        "CreateInstance",
        "WaitForServerRunning 30000",
        "ClientRegister ZelkEmmcFlash " + machineName() + " " + std::to_string(pid) + " 1",
        "FindConnectionPoint",
        "Advise",
        "FindConnectionPoint",
        "Unadvise 1",
        "ClientUnregister 20000",
    };
}

} // namespace

TEST(ProgramWithoutServer, StopsBeforeTheCommandLine)
{
    ZelkTest::StateRoot root;
    ModelTest::Folder folder;
    folder.write("a.xml", GptDisk::kRawProgram);
    ProgramRun program({"-f", "out.img", "-x", "a.xml", "-s", "1G"}, root.path(), folder.native());
    EXPECT_EQ(program.finish(), 1);
    EXPECT_EQ(program.err, "Failed to connect to ZELK server.\n");
    EXPECT_EQ(program.out, "");
    EXPECT_FALSE(folder.exists("out.img"));
}

TEST_F(Program, UsageReport)
{
    struct Row {
        std::vector<std::string> arguments;
        std::string report;
    };
    const Row rows[] = {
        {{"-f", "o.img", "-x", "a.xml", "-s", "4GB"},
         "-f = o.img\n-x = a.xml\n-s = not set or invalid value specified (use 1G, 2G, etc.)\n"
         "-f : either omit -s, -t and -x or set them all\n"},
        {{"-f", "/tmp/o.img", "-s", "1536M"},
         "-f = /tmp/o.img\n-x = not set or path was invalid\n-s = 1610612736\n"
         "-f : either omit -s, -t and -x or set them all\n"},
        {{"-f", "100%s.img", "-t", "t.xml"},
         "-f = 100%s.img\n-x = not set or path was invalid\n"
         "-s = not set or invalid value specified (use 1G, 2G, etc.)\n"
         "-f : either omit -s, -t and -x or set them all\n"},
    };
    for (const Row& row : rows) {
        ProgramRun* program = nullptr;
        EXPECT_EQ(run(row.arguments, &program), 2);
        EXPECT_EQ(program->err, row.report);
        EXPECT_EQ(program->out, "");
    }
    EXPECT_FALSE(folder.exists("o.img"));
}

// A run registers under the application title, the computer name and its process id, and
// undoes the registration at its end, in every mode.
TEST_F(Program, RegistersAndUnregisters)
{
    ProgramRun* program = nullptr;
    EXPECT_EQ(run({"-f", "o.img", "-s", "1G"}, &program), 2);
    const int pid = program->pid();
    EXPECT_EQ(calls(), registration(pid));
}

TEST_F(Program, TheDialogNeedsADisplay)
{
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, {"-f", "o.img"}}) {
        ProgramRun* program = nullptr;
        EXPECT_EQ(run(arguments, &program), 1);
        EXPECT_EQ(program->err, "ZelkEmmcFlash: the dialog needs a display; give -f, -x and -s for an image build.\n");
        EXPECT_EQ(program->out, "");
    }
    EXPECT_EQ(calls().size(), 2 * registration(0).size());
}
