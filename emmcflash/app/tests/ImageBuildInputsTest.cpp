// The batch image build in this process, with what it says on standard output: the files of its
// plan that it refuses before the output is touched (links out of the search folders, entries
// that are no regular file, ambiguous names, definitions over the reader's bounds), and an
// output on a file system that keeps no permission bits.
#include "AppCmdLine.h"
#include "BatchSignals.h"
#include "ImageBuild.h"
#include "OutputConsole.h"

#include "testing/TempFolder.h"
#include "win32/files/FileSystem.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace ImageBuildInputsTest_test {

namespace fs = std::filesystem;

class ImageBuildInputs : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder.write("k/data.bin", data);
        folder.write("secret.bin", "root:*:outside");
    }

    // The build of a raw program (written as def/raw.xml) for a 1 GiB disk into out.img, with k/ as
    // its search folder; its status, with its standard output in `out`.
    int build(const std::string& program)
    {
        folder.write("def/raw.xml", "<data>" + program + "</data>");
        const std::string output = folder.native("out.img");
        const std::string definition = folder.native("def/raw.xml");
        const std::string search = folder.native("k/");
        CAppCmdLine line;
        const char* argv[] = {"ZelkEmmcFlash", "-f", output.c_str(), "-x", definition.c_str(), "-s", "1G", "-p",
                              search.c_str()};
        line.ParseCommandLine(9, argv);
        const std::string captured = folder.native("stdout.txt");
        COutputConsole console;
        {
            // The console takes its own copy of standard output as it is while it attaches.
            const int file = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            const int saved = ::dup(1);
            ::dup2(file, 1);
            const bool attached = console.Attach(STD_OUTPUT_HANDLE);
            ::dup2(saved, 1);
            ::close(saved);
            ::close(file);
            EXPECT_TRUE(attached);
        }
        BatchSignals signals;
        const int status = RunImageBuild(line, console, signals);
        std::ifstream in(captured, std::ios::binary);
        out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return status;
    }

    static std::string program(const std::string& file)
    {
        return "<program start_sector='40' num_partition_sectors='0' filename='" + file +
               "' file_sector_offset='0' SECTOR_SIZE_IN_BYTES='512'/>";
    }

    // The bytes of out.img at sector 40.
    std::string imageData() const
    {
        std::ifstream in(folder.native("out.img"), std::ios::binary);
        in.seekg(40 * 512);
        std::string bytes(data.size(), '\0');
        in.read(bytes.data(), std::streamsize(bytes.size()));
        return bytes;
    }

    ZelkTest::TempFolder folder;
    const std::string data = std::string(512, 'D');
    std::string out;
};

// A file of the plan is read only where it lies inside a search folder: a link inside the folder
// is followed, one that leads out of every folder is refused naming both, and no image is made.
// Entries that are no regular file are named with their kind; a name two files answer in case
// is said once, and every refusal comes before the output is touched.
TEST_F(ImageBuildInputs, FilesOutsideTheFoldersAndOfAnotherKindAreRefused)
{
    fs::create_symlink("data.bin", folder.native("k/inside.bin"));
    fs::create_symlink("../secret.bin", folder.native("k/sh.bin"));
    ASSERT_EQ(::mkfifo(folder.native("k/fifo.bin").c_str(), 0600), 0);
    fs::create_directory(folder.native("k/dir.bin"));
    folder.write("k/TWIN.BIN", "1");
    folder.write("k/twin.bin", "2");
    const std::string k = folder.native("k/");
    const struct {
        std::string file;
        std::string said; // empty: built
    } rows[] = {
        {"inside.bin", ""},
        {"sh.bin", "-f : input file sh.bin: " + k + "sh.bin leads out of the search folders, to " +
                       fs::canonical(folder.native("secret.bin")).string() +
                       "; put the file itself in a search folder\n"},
        {"fifo.bin", "-f : input file fifo.bin: " + k + "fifo.bin is a FIFO; a plan's data must be a regular file\n"},
        {"dir.bin", "-f : input file dir.bin: " + k + "dir.bin is a folder; a plan's data must be a regular file\n"},
        {"Twin.bin",
         "-f : input file Twin.bin is ambiguous: " + k + "TWIN.BIN, " + k + "twin.bin differ from it only in case\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        fs::remove(folder.native("out.img"));
        const int status = build(program(row.file));
        if (row.said.empty()) {
            EXPECT_EQ(status, 0) << out;
            EXPECT_EQ(imageData(), data);
            continue;
        }
        EXPECT_EQ(status, 1);
        EXPECT_TRUE(out.ends_with(row.said)) << out;
        EXPECT_FALSE(folder.exists("out.img"));
    }
}

// A definition over a bound is refused with its line before anything is made.
TEST_F(ImageBuildInputs, ADefinitionOverItsBoundsIsRefusedBeforeAnyOutput)
{
    std::string sum = "40";
    while (sum.size() < (1u << 20)) {
        sum += "+0";
    }
    EXPECT_EQ(build("<program start_sector='" + sum + "' num_partition_sectors='0' filename='data.bin'/>"), 1);
    EXPECT_TRUE(out.ends_with("-x : error parsing partition description file: Definition refused: an attribute "
                              "value longer than 65536 characters, line 1, col 65566 in file \"" +
                              folder.native("def/raw.xml") + "\"\n"))
        << out;
    EXPECT_FALSE(folder.exists("out.img"));
}

// Where the file system cannot give the image the permission bits of the file it replaces
// (fchmod refused, as on a FAT mount), the image takes its place all the same with a warning.
TEST_F(ImageBuildInputs, AnImageReplacesAFileWhoseModeCannotBeKept)
{
    folder.write("out.img", "old");
    ASSERT_EQ(::chmod(folder.native("out.img").c_str(), 0600), 0);
    const platform::ChangeFileMode was = platform::setChangeFileMode([](int, uint32_t) { return ENOTSUP; });
    const int status = build(program("data.bin"));
    platform::setChangeFileMode(was);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("-f : warning: the new " + folder.native("out.img") +
                       " could not keep the permissions 0600 of the file it replaced: "),
              std::string::npos)
        << out;
    EXPECT_TRUE(out.ends_with("-f : operation completed\n")) << out;
    EXPECT_EQ(imageData(), data);
}

} // namespace ImageBuildInputsTest_test
