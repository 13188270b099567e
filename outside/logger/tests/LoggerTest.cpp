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

} // namespace
