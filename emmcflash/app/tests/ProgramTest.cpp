// ZelkEmmcFlash as a process: the start-up's server connection and registration, the usage
// report, the dialog mode without a display, and the image build with its failures. Each test
// has a state root of its own, in which a recording stand-in of the server runs (another
// process), unless the test is about having no server.
#include "FakeServer.h"
#include "ProgramRun.h"

#include "tests/GptDisk.h"

#include "testing/Child.h"
#include "testing/TempFolder.h"

#include "win32/Registry.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sys/stat.h>

using EmmcFlashTest::machineName;
using EmmcFlashTest::ProgramRun;

namespace {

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
    // Nothing is registered in the root: said in one line, with the command that registers it.
    EXPECT_EQ(program.err, "Failed to connect to ZELK server. ZelkServer is not registered in the state root " +
                               root.path() +
                               ": register it with \"ZelkServer -RegServer\" (bash scripts/run.sh registers "
                               "everything)\n");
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

namespace {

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

    // The region of the image equals the file.
    void expectRegion(const std::string& image, uint64_t offset, const std::string& file)
    {
        const uint64_t size = std::filesystem::file_size(folder.native(file));
        EXPECT_EQ(ModelTest::md5sumOf(folder.native(image), offset, size), ModelTest::md5sumOf(folder.native(file), 0, size))
            << file;
        EXPECT_EQ(ModelTest::run("cmp -n " + std::to_string(size) + " -i " + std::to_string(offset) + ":0 '" +
                                 folder.native(image) + "' '" + folder.native(file) + "' && echo same"),
                  "same\n")
            << file;
    }
};

} // namespace

// The echo lines of a run.
std::string echo(const std::string& output, const std::string& definition, const std::string& patch,
                 const std::vector<std::string>& folders = {})
{
    std::string lines = "-f = " + output + "\n-x = " + definition + "\n-s = 1073741824\n-t = " + patch + "\n";
    for (const std::string& folder : folders)
        lines += "-p = " + folder + "\n";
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
    if (GptDisk::haveTools())
        GptDisk::checkTables(folder.native("out.img"), sectors);

    const std::vector<std::string> seen = calls();
    EXPECT_EQ(seen, registration(program->pid()));
}

// Without T the raw program alone is written: each program region is its file.
TEST_F(ImageBuild, WithoutPatches)
{
    ProgramRun* program = nullptr;
    ASSERT_EQ(run({"-f", "out.img", "-x", "defs/raw.xml", "-s", "1G", "-p", "in/"}, &program), 0) << program->out;
    EXPECT_TRUE(program->out.starts_with(echo("out.img", "defs/raw.xml", "", {"in/"}) + parsed +
                                         "-f : writing output file\n"))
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
             "-f : output file open failed with last error 3\n",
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
         echo("defs/raw.xml", "defs/raw.xml", "") + "-f : output file is also an input file\n",
         nullptr},
        {"the T file by another name",
         {"-f", "defs/../defs/patch.xml", "-x", "defs/raw.xml", "-t", "defs/patch.xml", "-s", "1G"},
         echo("defs/../defs/patch.xml", "defs/raw.xml", "defs/patch.xml") +
             "-f : output file is also an input file\n",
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

    // A program file found nowhere: the plan's own line ends the job, without the completion line.
    ProgramRun* program = nullptr;
    EXPECT_EQ(run({"-f", "o.img", "-x", "defs/missing.xml", "-s", "1G"}, &program), 1);
    EXPECT_TRUE(program->out.starts_with(echo("o.img", "defs/missing.xml", "") + parsed + "-f : writing output file\n"))
        << program->out;
    EXPECT_NE(program->out.find("nowhere.bin"), std::string::npos) << program->out;
    EXPECT_EQ(program->out.find("operation completed"), std::string::npos) << program->out;
}

// SIGINT and SIGTERM during the job: the job ends without its completion line, status 1.
TEST_F(ImageBuild, SignalsCancel)
{
    // A definition long enough to parse that a signal arrives during the parse.
    std::string longDefinition = "<data>";
    for (int i = 0; i < 100000; ++i)
        longDefinition += "<zeroout start_sector='" + std::to_string(i) + "' num_partition_sectors='1'/>";
    folder.write("defs/long.xml", longDefinition + "</data>");
    // Two transfers, the second large enough to be under way when a signal arrives: a byte in
    // every MiB makes each of its pieces data to copy (a hole would be zeroed in one step).
    folder.write("in/big.bin", "");
    std::filesystem::resize_file(folder.native("in/big.bin"), 256 * GptDisk::MiB);
    {
        std::fstream big(folder.native("in/big.bin"), std::ios::in | std::ios::out | std::ios::binary);
        for (uint64_t mib = 0; mib < 256; ++mib) {
            big.seekp(std::streamoff(mib * GptDisk::MiB));
            big.put('x');
        }
    }
    folder.write("defs/two.xml", "<data><program start_sector='2048' num_partition_sectors='8192' filename='boot.bin' "
                                 "file_sector_offset='0'/><program start_sector='10240' "
                                 "num_partition_sectors='524288' filename='big.bin' file_sector_offset='0'/></data>");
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
