// The process-wide logger of the support logger component (Zelk/Client/Logger.h): its lines in
// its file, and a file that cannot be written said once on the error stream (each case in a
// child process, since the logger is made once a process).
#include "Zelk/Client/Logger.h"

#include "testing/Child.h"
#include "testing/Mounts.h"
#include "testing/TempFolder.h"

#include "win32/process/Root.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace LoggerTest_test {

std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ProcessLogger, OneLoggerPerProcessWritingEachLineToItsFile)
{
    App::Logger* logger = Zelk::Client::Logger::getInstance();
    ASSERT_NE(logger, nullptr);
    EXPECT_EQ(Zelk::Client::Logger::getInstance(), logger);

    const std::string path = Zelk::Client::Logger::filePath();
    EXPECT_NE(path.find("/log/zelk_support_logger_tests.events.log"), std::string::npos) << path;

    const std::string before = fileText(path);
    logger->write("first line", App::Logger::Info, 119);
    logger->write("second line", App::Logger::Warning, 119);
    EXPECT_EQ(fileText(path), before + "first line\nsecond line\n");
}

// Three lines through the process's logger, the error stream going to "err" in the state root.
int writeThreeLines(const std::string&)
{
    const int err = ::open((platform::stateRoot() + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (err < 0 || ::dup2(err, STDERR_FILENO) < 0) {
        return 3;
    }
    for (const char* line : {"one", "two", "three"}) {
        Zelk::Client::Logger::getInstance()->write(line, App::Logger::Info, 119);
    }
    return 0;
}
const ZelkTest::ChildRole threeLines("events-log-three-lines", writeThreeLines);

std::string eventsLog(const std::string& root)
{
    return root + "/log/zelk_support_logger_tests.events.log";
}

// What the child said on its error stream after writing its lines.
std::string childSaid(const std::string& root)
{
    ZelkTest::Child child("events-log-three-lines", "");
    EXPECT_EQ(child.finish(), 0u);
    return fileText(root + "/err");
}

std::string lostLine(const std::string& root, const std::string& reason)
{
    return "zelk_support_logger_tests: the events log " + eventsLog(root) + " cannot be written (" + reason +
           "); its lines are lost until it can be.\n";
}

// A log that cannot be opened (a folder in the file's place) is said once, not once a line.
TEST(ProcessLogger, AnEventsLogThatCannotBeOpenedIsSaidOnce)
{
    ZelkTest::StateRoot root;
    std::filesystem::create_directories(eventsLog(root.path()));
    EXPECT_EQ(childSaid(root.path()), lostLine(root.path(), "Is a directory"));
}

// A log on a full file system: the writes fail, and that is said once.
TEST(ProcessLogger, AnEventsLogOnAFullFileSystemIsSaidOnce)
{
    ZelkTest::StateRoot root;
    std::filesystem::create_directories(root.path() + "/log");
    ZelkTest::SmallFileSystem disk(root.path() + "/log", 64 * 1024);
    if (!disk.mounted()) {
        GTEST_SKIP() << disk.whyNot();
    }
    ASSERT_TRUE(disk.fill());
    EXPECT_EQ(childSaid(root.path()), lostLine(root.path(), "No space left on device"));
    EXPECT_EQ(fileText(eventsLog(root.path())), "");
}

// Past its size the file becomes ".1", the older ones move up, three are kept: the files hold
// the newest lines, whole and in order, each file within the size.
TEST(ProcessLogger, TheFileIsRotatedAtItsSizeKeepingThreeOldFiles)
{
    App::Logger* logger = Zelk::Client::Logger::getInstance();
    const std::string path = Zelk::Client::Logger::filePath();
    Zelk::Client::Logger::setRotation(1000, 3);
    std::string all;
    for (int i = 0; i < 100; ++i) {
        const std::string line = "line " + std::to_string(1000 + i) + " " + std::string(90, 'x');
        logger->write(line, App::Logger::Info, 119);
        all += line + "\n";
    }
    constexpr size_t lineBytes = 101;
    std::string kept;
    for (const std::string& file : {path + ".3", path + ".2", path + ".1", path}) {
        const std::string text = fileText(file);
        EXPECT_FALSE(text.empty()) << file;
        EXPECT_LE(text.size(), 1000u) << file;
        if (file != path) {
            EXPECT_GT(text.size() + lineBytes, 1000u) << file << " was rotated before it was full";
        }
        EXPECT_EQ(text.rfind("line ", 0), 0u) << file << " begins with a whole line";
        kept += text;
    }
    EXPECT_FALSE(std::ifstream(path + ".4").good()) << "a fourth old file";
    ASSERT_GE(all.size(), kept.size());
    EXPECT_EQ(all.substr(all.size() - kept.size()), kept) << "the newest lines, none lost between the files";

    // A line longer than the size goes whole into a file of its own.
    const std::string longLine(2500, 'y');
    logger->write(longLine, App::Logger::Info, 119);
    EXPECT_EQ(fileText(path), longLine + "\n");
    logger->write("after", App::Logger::Info, 119);
    EXPECT_EQ(fileText(path), "after\n");
    EXPECT_EQ(fileText(path + ".1"), longLine + "\n");
}

} // namespace LoggerTest_test
