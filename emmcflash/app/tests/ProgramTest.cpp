// ZelkEmmcFlash as a process: the start-up's server connection and registration, the help, the
// arguments that count for nothing or are no text, the usage report, the dialog mode without a
// display, and the image build with its failures, its signals and its closed output. Each test
// has a state root of its own, in which a recording stand-in of the server runs (another
// process), unless the test is about having no server.
#include "BatchImage.h"
#include "FakeServer.h"
#include "ProgramRun.h"

#include "server/tests/ServerProcess.h"

#include "tests/GptDisk.h"

#include "testing/Child.h"
#include "testing/ScopedEnv.h"
#include "testing/TempFolder.h"

#include "win32/registry/Registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sys/stat.h>

namespace ProgramTest_test {

using EmmcFlashTest::machineName;
using EmmcFlashTest::ProgramRun;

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
        if (kept) {
            *kept = last.get();
        }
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

TEST(ProgramWithoutServer, StopsBeforeTheCommandLine)
{
    ZelkTest::StateRoot root;
    ModelTest::Folder folder;
    folder.write("a.xml", GptDisk::kRawProgram);
    ProgramRun program({"-f", "out.img", "-x", "a.xml", "-s", "1G"}, root.path(), folder.native());
    EXPECT_EQ(program.finish(), 1);
    // Nothing is registered in the root: said in one line, with the command that registers it.
    EXPECT_EQ(program.err, "Failed to connect to ZELK server. ZelkServer is not registered in the state root " +
                               root.path() +
                               ": register it with \"ZelkServer -RegServer\" (bash " ZELK_SOURCE_DIR
                               "/scripts/run.sh registers everything)\n");
    EXPECT_EQ(program.out, "");
    EXPECT_FALSE(folder.exists("out.img"));
}

// A registered server program that ends without serving: the line names the step that failed,
// what the activation said and its code.
TEST(ProgramWithoutServer, AServerProgramThatEndsWithoutServingIsNamedAsTheCause)
{
    ZelkTest::StateRoot root;
    ModelTest::Folder folder;
    folder.write("a.xml", GptDisk::kRawProgram);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{73E70492-EED3-11D3-A096-00805F9B0C38}\\LocalServer32", 0,
                              nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::u16string program = u"/bin/false";
    ASSERT_EQ(RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(program.c_str()),
                             DWORD((program.size() + 1) * sizeof(char16_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
    ProgramRun run({"-f", "out.img", "-x", "a.xml", "-s", "1G"}, root.path(), folder.native());
    EXPECT_EQ(run.finish(), 1);
    EXPECT_EQ(run.err, "Failed to connect to ZELK server. Activating the server failed with 0x80080005: The program "
                       "/bin/false ended (exit code 1) without serving the class "
                       "{73E70492-EED3-11D3-A096-00805F9B0C38}.\n");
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
    // A wrong command line is answered before the server is asked for.
    EXPECT_TRUE(calls().empty()) << "the server was asked for";
}

// A run's steps, from its start in its state root to its exit status, go to the trace that
// ZELK_DEBUG_OUTPUT names, each with the program's name and process id.
TEST_F(Program, ItsStepsGoToTheTraceNamedByZelkDebugOutput)
{
    const std::string trace = folder.native("trace.txt");
    ProgramRun* program = nullptr;
    {
        const ZelkTest::ScopedEnv traced("ZELK_DEBUG_OUTPUT", trace);
        EXPECT_EQ(run({"-f", "o.img", "-s", "1G"}, &program), 2);
    }
    const std::string self = "ZelkEmmcFlash (process " + std::to_string(program->pid()) + "): ";
    EXPECT_EQ(ServerTest::readFile(trace),
              self + "starting in the state root " + root.path() + "\n" + self + "ends with exit status 2\n");
    {
        const ZelkTest::ScopedEnv traced("ZELK_DEBUG_OUTPUT", folder.native("build.txt"));
        EXPECT_EQ(run({"-f", "o.img", "-x", "missing.xml", "-s", "1G"}, &program), 1);
    }
    const std::string build = "ZelkEmmcFlash (process " + std::to_string(program->pid()) + "): ";
    EXPECT_EQ(ServerTest::readFile(folder.native("build.txt")), build + "starting in the state root " + root.path() +
                                                                    "\n" + build + "connected to the server\n" + build +
                                                                    "ends with exit status 1\n");
}

// A run registers under the application title, the computer name and its process id, and
// undoes the registration at its end, in every mode that asks for the server (a failed job too).
TEST_F(Program, RegistersAndUnregisters)
{
    ProgramRun* program = nullptr;
    EXPECT_EQ(run({"-f", "o.img", "-x", "missing.xml", "-s", "1G"}, &program), 1);
    const int pid = program->pid();
    EXPECT_EQ(calls(), registration(pid));
}

// The help as --help prints it, which README.md shows in its ZelkEmmcFlash section, between
// the lines "```text" after "ZelkEmmcFlash --help" and "```".
std::string helpInReadme()
{
    std::ifstream readme(ZELK_SOURCE_DIR "/README.md");
    const std::string text((std::istreambuf_iterator<char>(readme)), std::istreambuf_iterator<char>());
    const std::string opening = "    ZelkEmmcFlash --help\n\n```text\n";
    const size_t start = text.find(opening);
    if (start == std::string::npos) {
        return "";
    }
    const size_t from = start + opening.size();
    return text.substr(from, text.find("```\n", from) - from);
}

// "-h", "--help", "-?", "/h" and "/?", in any case, print every mode's usage with an example on
// standard output and end with 0, whatever else is given, before the server is even asked for.
TEST_F(Program, HelpShowsEveryModeAndStartsNoServer)
{
    const std::vector<std::vector<std::string>> lines = {{"-h"},
                                                         {"--help"},
                                                         {"-?"},
                                                         {"/?"},
                                                         {"/H"},
                                                         {"--HELP"},
                                                         {"-l", "d.csv", "-h"},
                                                         {"-f", "o.img", "-x", "a.xml", "-s", "1G", "--help"}};
    std::string first;
    for (const std::vector<std::string>& arguments : lines) {
        SCOPED_TRACE(arguments.back());
        ProgramRun* program = nullptr;
        EXPECT_EQ(run(arguments, &program), 0);
        EXPECT_EQ(program->err, "");
        if (first.empty()) {
            first = program->out;
        }
        EXPECT_EQ(program->out, first);
    }
    EXPECT_TRUE(first.starts_with("usage: ZelkEmmcFlash [OPTION VALUE]...\n")) << first;
    for (const char* example : {"    ZelkEmmcFlash -f disk.img -x rawprogram.xml -s 4G -t patch.xml -p /data/images\n",
                                "    ZelkEmmcFlash -l disks.csv\n", "    ZelkEmmcFlash -i disk.img -w /dev/sdX\n",
                                "    ZelkEmmcFlash -f out.img\n"}) {
        EXPECT_NE(first.find(example), std::string::npos) << example;
    }
    EXPECT_EQ(helpInReadme(), first);
    EXPECT_TRUE(calls().empty()) << "the server was asked for";
    EXPECT_FALSE(folder.exists("d.csv"));
    EXPECT_FALSE(folder.exists("o.img"));
}

// With the real server registered and none running: a help run starts none (activation would
// have started it, its output going to the root's log).
TEST(ProgramWithoutServer, HelpStartsNoServerProcess)
{
    ZelkTest::StateRoot root;
    ServerTest::registerServer(root);
    ProgramRun program({"--help"}, root.path());
    EXPECT_EQ(program.finish(), 0);
    EXPECT_TRUE(program.out.starts_with("usage: ZelkEmmcFlash")) << program.out;
    EXPECT_FALSE(std::filesystem::exists(root.path() + "/log/ZelkServer.log")) << ServerTest::startedServerOutput(root);
}

// An argument that is no UTF-8 would name another file once read: it is refused, named with its
// bytes escaped, with status 2, before the server is asked for and before any file is made.
TEST_F(Program, ArgumentsThatAreNoTextAreRefused)
{
    folder.write("in\xff.img", std::string(4096, 'x'));
    const std::string refusal = "\": not UTF-8 text (names are read as UTF-8)\n";
    struct Row {
        std::vector<std::string> arguments;
        std::string err;
    };
    const Row rows[] = {
        {{"-f", "out\xff\xfe.img", "-x", "a.xml", "-s", "1G"},
         "ZelkEmmcFlash: refused argument \"out\\xFF\\xFE.img" + refusal},
        {{"-i", "in\xff.img", "-w", "/dev/sdX"}, "ZelkEmmcFlash: refused argument \"in\\xFF.img" + refusal},
        {{"-l", "d\xc3.csv", "-h", "\xe4\xb8"},
         "ZelkEmmcFlash: refused argument \"d\\xC3.csv" + refusal + "ZelkEmmcFlash: refused argument \"\\xE4\\xB8" +
             refusal},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.err);
        ProgramRun* program = nullptr;
        EXPECT_EQ(run(row.arguments, &program), 2);
        EXPECT_EQ(program->err, row.err);
        EXPECT_EQ(program->out, "");
    }
    EXPECT_TRUE(calls().empty()) << "the server was asked for";
    // Nothing but the input (the stand-in server's record too is not there: nobody called it).
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.native())) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"in\xff.img"});
}

// Without a display, a command line that falls to the dialog says so, names the arguments given
// (after a line for each that counted for nothing) and shows the usage; status 1.
TEST_F(Program, WithoutADisplayTheOptionsGivenAndTheUsage)
{
    ProgramRun* help = nullptr;
    ASSERT_EQ(run({"--help"}, &help), 0);
    const std::string usage = help->out;
    const std::string needs = "ZelkEmmcFlash: the dialog needs a display, and ";
    struct Row {
        std::vector<std::string> arguments;
        std::string err; // before the usage
    };
    const Row rows[] = {
        {{}, needs + "no option asks for a batch job.\n"},
        {{"-f", "o.img"}, needs + "the options given (-f o.img) ask for no batch job.\n"},
        {{"-l"},
         "ZelkEmmcFlash: ignored argument \"-l\": no value follows it\n" + needs +
             "the options given (-l) ask for no batch job.\n"},
        {{"-i", "x.img"}, needs + "the options given (-i x.img) ask for no batch job.\n"},
        {{"--list", "x.csv"},
         "ZelkEmmcFlash: ignored argument \"--list\": not an option\n"
         "ZelkEmmcFlash: ignored argument \"x.csv\": no option before it takes a value\n" +
             needs + "the options given (--list x.csv) ask for no batch job.\n"},
        {{"-w", "-i", "x.img"},
         "ZelkEmmcFlash: ignored argument \"-i\": it stands where the value of -w belongs; both are ignored\n"
         "ZelkEmmcFlash: ignored argument \"x.img\": no option before it takes a value\n" +
             needs + "the options given (-w -i x.img) ask for no batch job.\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.err);
        ProgramRun* program = nullptr;
        EXPECT_EQ(run(row.arguments, &program), 1);
        EXPECT_EQ(program->err, row.err + usage);
        EXPECT_EQ(program->out, "");
    }
    // None of those runs asked for the server: the command line is checked first.
    EXPECT_TRUE(calls().empty()) << "the server was asked for";
}

// Unknown flags and stray values are named on standard error and change nothing else: the
// device list is made all the same.
TEST_F(Program, IgnoredArgumentsAreNamedAndTheModeStays)
{
    std::filesystem::create_directories(root.path() + "/disks"); // a disk tree without disks
    ProgramRun* program = nullptr;
    EXPECT_EQ(run({"stray", "-l", "d.csv", "--bogus", "-fx"}, &program), 0);
    EXPECT_EQ(program->err, "ZelkEmmcFlash: ignored argument \"stray\": no option before it takes a value\n"
                            "ZelkEmmcFlash: ignored argument \"--bogus\": not an option\n"
                            "ZelkEmmcFlash: ignored argument \"-fx\": not an option\n");
    EXPECT_EQ(program->out, "");
    EXPECT_TRUE(folder.exists("d.csv"));
}

// The small GPT disk of the image model's tests, and a boot region with data of its own.
class ImageBuild : public Program {
protected:
    void SetUp() override
    {
        Program::SetUp();
        const GptDisk::Gpt other = GptDisk::composeGpt(100000, false);
        folder.write("in/primary.bin", other.primary);
        folder.write("in/backup.bin", other.backup);
        folder.write("in/boot.bin", ModelTest::pattern(1 * GptDisk::MiB + 512, 7));
        std::string raw = GptDisk::kRawProgram;
        raw.replace(raw.find("</data>"), 7,
                    "<program start_sector='2048' num_partition_sectors='8192' filename='boot.bin' "
                    "file_sector_offset='0' label='boot'/></data>");
        folder.write("defs/raw.xml", raw);
        folder.write("defs/patch.xml", GptDisk::kPatches);
    }

    // defs/two.xml: two transfers, the second (in/big.bin, 256 MiB) large enough to be under way
    // when the test acts: a byte in every MiB makes each of its pieces data to copy (a hole would
    // be zeroed in one step).
    void writeTwoTransfers()
    {
        folder.write("in/big.bin", "");
        std::filesystem::resize_file(folder.native("in/big.bin"), 256 * GptDisk::MiB);
        {
            std::fstream big(folder.native("in/big.bin"), std::ios::in | std::ios::out | std::ios::binary);
            for (uint64_t mib = 0; mib < 256; ++mib) {
                big.seekp(std::streamoff(mib * GptDisk::MiB));
                big.put('x');
            }
        }
        folder.write("defs/two.xml",
                     "<data><program start_sector='2048' num_partition_sectors='8192' "
                     "filename='boot.bin' file_sector_offset='0'/><program start_sector='10240' "
                     "num_partition_sectors='524288' filename='big.bin' file_sector_offset='0'/></data>");
    }

    // The region of the image equals the file.
    void expectRegion(const std::string& image, uint64_t offset, const std::string& file)
    {
        const uint64_t size = std::filesystem::file_size(folder.native(file));
        EXPECT_EQ(ModelTest::md5sumOf(folder.native(image), offset, size),
                  ModelTest::md5sumOf(folder.native(file), 0, size))
            << file;
        EXPECT_EQ(ModelTest::run("cmp -n " + std::to_string(size) + " -i " + std::to_string(offset) + ":0 '" +
                                 folder.native(image) + "' '" + folder.native(file) + "' && echo same"),
                  "same\n")
            << file;
    }
};

// The echo lines of a run.
std::string echo(const std::string& output, const std::string& definition, const std::string& patch,
                 const std::vector<std::string>& folders = {})
{
    std::string lines = "-f = " + output + "\n-x = " + definition + "\n-s = 1073741824\n-t = " + patch + "\n";
    for (const std::string& folder : folders) {
        lines += "-p = " + folder + "\n";
    }
    return lines;
}

const std::string parsed = "-f : Beginning image build...\n-x : Parsing partition description file...\n"
                           "-x : XML parse complete\n";

TEST_F(ImageBuild, WithPatches)
{
    ProgramRun* program = nullptr;
    ASSERT_EQ(run({"-f", "out.img", "-x", "defs/raw.xml", "-t", "defs/patch.xml", "-s", "1G", "-p", "in"}, &program), 0)
        << program->out << program->err;
    std::ifstream golden(ZELK_SOURCE_DIR "/emmcflash/app/tests/data/ImageBuildTranscript.txt");
    const std::string expected((std::istreambuf_iterator<char>(golden)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(program->out, expected);
    EXPECT_EQ(program->err, "");

    const uint64_t size = 1ull << 30;
    const uint64_t sectors = size / 512;
    ASSERT_EQ(std::filesystem::file_size(folder.native("out.img")), size);
    const GptDisk::Gpt gpt = GptDisk::composeGpt(sectors, true);
    folder.write("primary.expected", gpt.primary);
    folder.write("backup.expected", gpt.backup);
    expectRegion("out.img", 0, "primary.expected");
    expectRegion("out.img", (sectors - 33) * 512, "backup.expected");
    expectRegion("out.img", 2048 * 512, "in/boot.bin");
    if (GptDisk::haveTools()) {
        GptDisk::checkTables(folder.native("out.img"), sectors);
    }

    const std::vector<std::string> seen = calls();
    EXPECT_EQ(seen, registration(program->pid()));
}

// Without T the raw program alone is written: each program region is its file.
TEST_F(ImageBuild, WithoutPatches)
{
    ProgramRun* program = nullptr;
    ASSERT_EQ(run({"-f", "out.img", "-x", "defs/raw.xml", "-s", "1G", "-p", "in/"}, &program), 0) << program->out;
    EXPECT_TRUE(
        program->out.starts_with(echo("out.img", "defs/raw.xml", "", {"in/"}) + parsed + "-f : writing output file\n"))
        << program->out;
    EXPECT_EQ(program->out.find("-t :"), std::string::npos);
    EXPECT_EQ(program->out.find("patch"), std::string::npos);
    EXPECT_TRUE(program->out.ends_with("File write complete\n-f : operation completed\n"));
    const uint64_t sectors = (1ull << 30) / 512;
    expectRegion("out.img", 0, "in/primary.bin");
    expectRegion("out.img", (sectors - 33) * 512, "in/backup.bin");
    expectRegion("out.img", 2048 * 512, "in/boot.bin");
}

// The P folders come before the definition file's folder.
TEST_F(ImageBuild, SearchFolderOrder)
{
    folder.write("defs/primary.bin", ModelTest::pattern(34 * 512, 8));
    folder.write("defs/backup.bin", ModelTest::pattern(33 * 512, 9));
    folder.write("defs/boot.bin", ModelTest::pattern(4096, 10));
    ASSERT_EQ(run({"-f", "p.img", "-x", "defs/raw.xml", "-s", "1G", "-p", "in;defs"}), 0) << last->out;
    EXPECT_TRUE(last->out.starts_with(echo("p.img", "defs/raw.xml", "", {"in/", "defs/"}))) << last->out;
    expectRegion("p.img", 2048 * 512, "in/boot.bin");
    expectRegion("p.img", 0, "in/primary.bin");

    ASSERT_EQ(run({"-f", "x.img", "-x", "defs/raw.xml", "-s", "1G"}), 0) << last->out;
    expectRegion("x.img", 2048 * 512, "defs/boot.bin");
    expectRegion("x.img", 0, "defs/primary.bin");
}

TEST_F(ImageBuild, Failures)
{
    folder.write("defs/image.xml", "<image><physical_partition number='0'/></image>");
    folder.write("defs/none.xml", "<data/>");
    folder.write("defs/other.xml", "<something/>");
    folder.write("defs/missing.xml", "<data><program start_sector='0' num_partition_sectors='1' "
                                     "filename='nowhere.bin' file_sector_offset='0'/></data>");
    const std::string rawOriginal = folder.read("defs/raw.xml");
    // A FIFO without a reader: writing into it would wait for ever.
    ASSERT_EQ(::mkfifo(folder.native("pipe").c_str(), 0644), 0);
    struct Row {
        const char* name;
        std::vector<std::string> arguments;
        std::string expected;
        const char* output; // the output file, which must not exist afterwards (null: not checked)
    };
    const Row rows[] = {
        {"an X file without its data element",
         {"-f", "o.img", "-x", "defs/other.xml", "-s", "1G"},
         echo("o.img", "defs/other.xml", "") +
             "-f : Beginning image build...\n-x : Parsing partition description file...\nCExParsePartition\n"
             "-x : error parsing partition description file: Document error on element type \"root\" and name/value "
             "\"something\"\n",
         "o.img"},
        {"a T file that is not a patch file",
         {"-f", "o.img", "-x", "defs/raw.xml", "-t", "defs/raw.xml", "-s", "1G", "-p", "in"},
         echo("o.img", "defs/raw.xml", "defs/raw.xml", {"in/"}) + parsed +
             "-t : Parsing patch file...\nexception\n-t : error parsing patch file: Unknown exception\n",
         "o.img"},
        {"no physical partition",
         {"-f", "o.img", "-x", "defs/patch.xml", "-s", "1G"},
         echo("o.img", "defs/patch.xml", "") + parsed + "-x : could not locate physical partition in XML document\n",
         "o.img"},
        {"an output folder that does not exist",
         {"-f", "nowhere/o.img", "-x", "defs/raw.xml", "-s", "1G", "-p", "in"},
         echo("nowhere/o.img", "defs/raw.xml", "", {"in/"}) + parsed +
             "-f : output file open failed with last error 3\n"
             "-f : nowhere/o.img: The system cannot find the path specified. (3)\n",
         nullptr},
        {"a device",
         {"-f", "/dev/null", "-x", "defs/raw.xml", "-s", "1G"},
         echo("/dev/null", "defs/raw.xml", "") + "-f : /dev/null is a device, not an image file\n",
         nullptr},
        {"a FIFO",
         {"-f", "pipe", "-x", "defs/raw.xml", "-s", "1G"},
         echo("pipe", "defs/raw.xml", "") + "-f : pipe is a FIFO, not an image file\n",
         nullptr},
        {"a folder",
         {"-f", "defs", "-x", "defs/raw.xml", "-s", "1G"},
         echo("defs", "defs/raw.xml", "") + "-f : defs is a folder, not an image file\n",
         nullptr},
        {"the X file",
         {"-f", "defs/raw.xml", "-x", "defs/raw.xml", "-s", "1G"},
         echo("defs/raw.xml", "defs/raw.xml", "") +
             "-f : output file defs/raw.xml is the input file defs/raw.xml; name another output file\n",
         nullptr},
        {"the T file by another name",
         {"-f", "defs/../defs/patch.xml", "-x", "defs/raw.xml", "-t", "defs/patch.xml", "-s", "1G"},
         echo("defs/../defs/patch.xml", "defs/raw.xml", "defs/patch.xml") +
             "-f : output file defs/../defs/patch.xml is the input file defs/patch.xml; name another output file\n",
         nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ProgramRun* program = nullptr;
        EXPECT_EQ(run(row.arguments, &program), 1);
        EXPECT_EQ(program->out, row.expected);
        EXPECT_EQ(program->err, "");
        if (row.output) {
            EXPECT_FALSE(folder.exists(row.output));
        }
    }
    EXPECT_EQ(folder.read("defs/raw.xml"), rawOriginal);
    EXPECT_EQ(folder.read("defs/patch.xml"), GptDisk::kPatches);
    struct stat st {};
    EXPECT_TRUE(::stat(folder.native("pipe").c_str(), &st) == 0 && S_ISFIFO(st.st_mode));

    // A program file found nowhere ends the job before the output is made: named, with the
    // reason and the folders searched.
    ProgramRun* program = nullptr;
    EXPECT_EQ(run({"-f", "o.img", "-x", "defs/missing.xml", "-s", "1G"}, &program), 1);
    EXPECT_EQ(program->out, echo("o.img", "defs/missing.xml", "") + parsed +
                                "-f : input file nowhere.bin: The system cannot find the file specified. (2); "
                                "searched in: defs/\n");
    EXPECT_FALSE(folder.exists("o.img"));
}

// A malformed X file: the parser's line and column, and the file they are in.
TEST_F(ImageBuild, MalformedDefinitionNamesItsFile)
{
    folder.write("defs/broken.xml", "<data>\n  <program></data>");
    ProgramRun* program = nullptr;
    EXPECT_EQ(run({"-f", "o.img", "-x", "defs/broken.xml", "-s", "1G"}, &program), 1);
    const std::string head =
        echo("o.img", "defs/broken.xml", "") +
        "-f : Beginning image build...\n-x : Parsing partition description file...\n"
        "CExParsePartition\n"
        "-x : error parsing partition description file: Xerces parse error: fatal error, line 2, col ";
    EXPECT_TRUE(program->out.starts_with(head)) << program->out;
    EXPECT_TRUE(program->out.ends_with("\" in file \"defs/broken.xml\"\n")) << program->out;
    EXPECT_FALSE(folder.exists("o.img"));
}

// SIGINT, SIGTERM and SIGHUP during the job: the job ends without its completion line, status 1.
TEST_F(ImageBuild, SignalsCancel)
{
    // A definition long enough to parse that a signal arrives during the parse.
    std::string longDefinition = "<data>";
    for (int i = 0; i < 100000; ++i) {
        longDefinition += "<zeroout start_sector='" + std::to_string(i) + "' num_partition_sectors='1'/>";
    }
    folder.write("defs/long.xml", longDefinition + "</data>");
    writeTwoTransfers();
    struct Row {
        const char* name;
        const char* definition;
        std::string after; // the signal is sent once this text was written
        int signal;
        const char* expectedLine; // what shows the job was stopped where the signal came
    };
    const Row rows[] = {
        {"during the parse", "defs/long.xml", "-x : Parsing partition description file...\n", SIGINT, nullptr},
        {"between two transfers", "defs/two.xml", "File write complete\n", SIGINT, "File write cancelled\n"},
        {"during a copy", "defs/two.xml", "Writing file \"big.bin\"", SIGTERM, "File write cancelled\n"},
        {"during a copy, its terminal gone", "defs/two.xml", "Writing file \"big.bin\"", SIGHUP,
         "File write cancelled\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove(folder.native("s.img"));
        ProgramRun program({"-f", "s.img", "-x", row.definition, "-s", "1G", "-p", "in"}, root.path(), folder.native());
        // The copy's lines hold it (the test reads nothing until the signal is sent).
        program.narrowOutput();
        ASSERT_TRUE(program.waitForOutput(row.after)) << program.out << program.err;
        program.signal(row.signal);
        EXPECT_EQ(program.finish(), 1);
        EXPECT_EQ(program.out.find("operation completed"), std::string::npos) << program.out;
        EXPECT_EQ(program.err, "");
        if (row.expectedLine) {
            EXPECT_NE(program.out.find(row.expectedLine), std::string::npos) << program.out;
        } else {
            EXPECT_EQ(program.out.find("-f : writing output file"), std::string::npos) << program.out;
            EXPECT_FALSE(folder.exists("s.img"));
        }
    }
}

// Its standard output closed by its reader (a log pipe whose reader ended): the build stops as
// cancelled, says so on standard error, which remains, and ends with 1. With both streams on the
// one closed pipe nothing remains to tell, and the status is 1 all the same, never SIGPIPE's.
TEST_F(ImageBuild, AClosedOutputCancelsTheBuild)
{
    writeTwoTransfers();
    const std::vector<std::string> arguments = {"-f", "c.img", "-x", "defs/two.xml", "-s", "1G", "-p", "in"};
    {
        ProgramRun program(arguments, root.path(), folder.native());
        program.narrowOutput();
        ASSERT_TRUE(program.waitForOutput("Writing file \"big.bin\"")) << program.out << program.err;
        program.closeOutput();
        EXPECT_EQ(program.finish(), 1);
        EXPECT_TRUE(program.err.starts_with("ZelkEmmcFlash: standard output closed; the job is cancelled\n"))
            << program.err;
        EXPECT_TRUE(program.err.ends_with("File write cancelled\n-f : the build was cancelled by the loss of its "
                                          "console\n-f : image not written; no c.img was made\n"))
            << program.err;
        EXPECT_FALSE(folder.exists("c.img"));
    }
    // As "ZelkEmmcFlash ... 2>&1 | head": the shell's exec keeps the program's status.
    std::vector<std::string> merged = {"-c", "exec \"$0\" \"$@\" 2>&1", ZELK_EMMCFLASH_PROGRAM};
    merged.insert(merged.end(), arguments.begin(), arguments.end());
    ProgramRun program("/bin/sh", merged, root.path(), folder.native());
    program.narrowOutput();
    ASSERT_TRUE(program.waitForOutput("Writing file \"big.bin\"")) << program.out << program.err;
    program.closeOutput();
    EXPECT_EQ(program.finish(), 1);
    EXPECT_EQ(program.err, "");
}

// Unknown flags of an image build are named, and the build runs as without them.
TEST_F(ImageBuild, IgnoredArgumentsAreNamedAndTheBuildRuns)
{
    ProgramRun* program = nullptr;
    ASSERT_EQ(run({"-f", "out.img", "-x", "defs/raw.xml", "-q", "-s", "1G", "-p", "in", "--verbose"}, &program), 0)
        << program->out << program->err;
    EXPECT_EQ(program->err, "ZelkEmmcFlash: ignored argument \"-q\": not an option\n"
                            "ZelkEmmcFlash: ignored argument \"--verbose\": not an option\n");
    EXPECT_TRUE(program->out.ends_with("-f : operation completed\n")) << program->out;
}

// The output of a build is never a file the plan reads, whatever name leads to it: refused
// before the output is touched, with both names, and the file is left as it was.
TEST_F(ImageBuild, AnOutputThatIsAFileOfThePlanIsRefused)
{
    const std::string boot = folder.readSmall("in/boot.bin");
    std::filesystem::create_symlink("boot.bin", folder.native("in/link.bin"));
    std::filesystem::create_hard_link(folder.native("in/boot.bin"), folder.native("in/hard.bin"));
    const char* const outputs[] = {"in/boot.bin", "in/../in/./boot.bin", "in/link.bin", "in/hard.bin"};
    for (const std::string output : outputs) {
        SCOPED_TRACE(output);
        EXPECT_EQ(run({"-f", output, "-x", "defs/raw.xml", "-s", "1G", "-p", "in"}), 1);
        EXPECT_EQ(last->out, echo(output, "defs/raw.xml", "", {"in/"}) + parsed + "-f : output file " + output +
                                 " is the input file in/boot.bin; name another output file\n");
        EXPECT_EQ(folder.readSmall("in/boot.bin"), boot);
        EXPECT_TRUE(std::filesystem::is_symlink(folder.native("in/link.bin")));
        EXPECT_EQ(folder.names(), (std::vector<std::string>{"calls.txt", "defs", "in"}));
        EXPECT_EQ(folder.names("in"),
                  (std::vector<std::string>{"backup.bin", "boot.bin", "hard.bin", "link.bin", "primary.bin"}))
            << "nothing was left beside it";
    }
}

// A build that fails or is cancelled leaves an earlier file of the output's name as it was, and
// nothing of its own: the image is made beside the output and takes its place only when whole.
TEST_F(ImageBuild, AFailedBuildLeavesTheEarlierFileAndNoPartOfAnImage)
{
    writeTwoTransfers();
    folder.write("defs/missing.xml", "<data><program start_sector='0' num_partition_sectors='1' "
                                     "filename='nowhere.bin' file_sector_offset='0'/></data>");
    struct Row {
        const char* what;
        const char* earlier; // the file of the output's name before the build (null: none)
        const char* definition;
        const char* signalAfter; // the signal once this was written (null: none)
        int signal;
        const char* lastLine; // null: the program was killed before it wrote one
    } rows[] = {
        {"cancelled during a copy", "an earlier image", "defs/two.xml", "Writing file \"big.bin\"", SIGTERM,
         "-f : image not written; out.img is left as it was\n"},
        {"cancelled, without an earlier file", nullptr, "defs/two.xml", "Writing file \"big.bin\"", SIGTERM,
         "-f : image not written; no out.img was made\n"},
        {"a missing input", "an earlier image", "defs/missing.xml", nullptr, 0,
         "-f : input file nowhere.bin: The system cannot find the file specified. (2); searched in: in/, defs/\n"},
        {"killed during a copy", "an earlier image", "defs/two.xml", "Writing file \"big.bin\"", SIGKILL, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::filesystem::remove(folder.native("out.img"));
        if (row.earlier) {
            folder.write("out.img", row.earlier);
        }
        std::vector<std::string> names = folder.names();
        if (!folder.exists("calls.txt")) { // made at the first run
            names.insert(names.begin(), "calls.txt");
        }
        // The copy's lines hold it until the test reads again (the output is one page).
        ProgramRun program({"-f", "out.img", "-x", row.definition, "-s", "1G", "-p", "in"}, root.path(),
                           folder.native(), false, true);
        if (row.signalAfter) {
            ASSERT_TRUE(program.waitForOutput(row.signalAfter)) << program.out << program.err;
            program.signal(row.signal);
        }
        EXPECT_EQ(program.finish(), row.lastLine ? 1 : 128 + row.signal);
        if (row.lastLine) {
            EXPECT_TRUE(program.out.ends_with(row.lastLine)) << program.out;
        }
        EXPECT_EQ(program.err, "");
        if (row.earlier) {
            EXPECT_EQ(folder.readSmall("out.img"), row.earlier);
        }
        EXPECT_EQ(folder.names(), names) << "no new file, no temporary";
    }
}

// A build killed while it writes a new image leaves no part of one: at most the empty file that
// held the new name meanwhile, which the next build of that image takes away (its leftovers are
// looked up by name, not by reading the folder) and puts the whole image in place of.
TEST_F(ImageBuild, AKilledBuildOfANewImageLeavesNothingOnceTheNextBuildRan)
{
    writeTwoTransfers();
    ASSERT_EQ(run({"-f", "first.img", "-x", "defs/raw.xml", "-s", "1G", "-p", "in"}), 0) << last->out;
    const std::vector<std::string> before = folder.names();
    {
        ProgramRun killed({"-f", "new.img", "-x", "defs/two.xml", "-s", "1G", "-p", "in"}, root.path(), folder.native(),
                          false, true);
        ASSERT_TRUE(killed.waitForOutput("Writing file \"big.bin\"")) << killed.out << killed.err;
        killed.signal(SIGKILL);
        EXPECT_EQ(killed.finish(), 128 + SIGKILL);
    }
    for (const std::string& name : folder.names()) {
        EXPECT_TRUE(name == "new.img" || std::find(before.begin(), before.end(), name) != before.end()) << name;
    }
    if (folder.exists("new.img")) {
        EXPECT_EQ(std::filesystem::file_size(folder.native("new.img")), 0u) << "no part of an image";
    }

    ASSERT_EQ(run({"-f", "new.img", "-x", "defs/two.xml", "-s", "1G", "-p", "in"}), 0) << last->out;
    std::vector<std::string> after = before;
    after.push_back("new.img");
    std::sort(after.begin(), after.end());
    std::vector<std::string> names = folder.names();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, after);
    EXPECT_GT(std::filesystem::file_size(folder.native("new.img")), 0u);
}

// Two builds into one image at once: the second is refused while the first holds the output
// (here an earlier image of that name), and the first's image is whole.
TEST_F(ImageBuild, TwoBuildsIntoOneImage)
{
    folder.write("in/small.bin", ModelTest::pattern(8192, 21));
    folder.write("defs/many.xml", EmmcFlashTest::manyProgramsPlan());
    const std::vector<std::string> arguments{"-x", "defs/many.xml", "-s", "1G", "-p", "in"};
    auto build = [&](const std::string& output) {
        std::vector<std::string> all{"-f", output};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return all;
    };
    ASSERT_EQ(run(build("ref.img")), 0) << last->out;
    const std::string held = "-f : writing output file\n";
    ASSERT_GT(last->out.size() - last->out.find(held), 3 * 4096u) << "enough lines to hold the build";

    folder.write("same.img", "an earlier image");
    ProgramRun first(build("same.img"), root.path(), folder.native(), false, true);
    ASSERT_TRUE(first.waitForOutput(held)) << first.out << first.err;

    EXPECT_EQ(run(build("same.img")), 1);
    EXPECT_TRUE(last->out.ends_with(
        "-f : output file open failed with last error 32\n"
        "-f : same.img: The process cannot access the file because it is being used by another process. (32)\n"))
        << last->out;

    EXPECT_EQ(first.finish(), 0) << first.out;
    EXPECT_TRUE(first.out.ends_with("-f : operation completed\n"));
    EXPECT_EQ(ModelTest::md5sumOf(folder.native("same.img"), 0, 1ull << 30),
              ModelTest::md5sumOf(folder.native("ref.img"), 0, 1ull << 30));
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"calls.txt", "defs", "in", "ref.img", "same.img"}));
}

} // namespace ProgramTest_test
