// The process-wide logger of the outside logger component (Zelk/Client/Logger.h).
#include "Zelk/Client/Logger.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(OutsideLogger, OneLoggerPerProcessWritingEachLineToItsFile)
{
    App::Logger* logger = Zelk::Client::Logger::getInstance();
    ASSERT_NE(logger, nullptr);
    EXPECT_EQ(Zelk::Client::Logger::getInstance(), logger);

    const std::string path = Zelk::Client::Logger::filePath();
    EXPECT_NE(path.find("/log/zelk_outside_logger_tests.events.log"), std::string::npos) << path;

    const std::string before = fileText(path);
    logger->write("first line", App::Logger::Info, 119);
    logger->write("second line", App::Logger::Warning, 119);
    EXPECT_EQ(fileText(path), before + "first line\nsecond line\n");
}

// Past its size the file becomes ".1", the older ones move up, three are kept: the files hold
// the newest lines, whole and in order, each file within the size.
TEST(OutsideLogger, TheFileIsRotatedAtItsSizeKeepingThreeOldFiles)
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

} // namespace
