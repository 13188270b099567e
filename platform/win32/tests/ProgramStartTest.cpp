// The frame of every program's main: an exception that reaches it is one line and exit status 1,
// never an abort; the help switches of programs that take Windows-style switches.
#include "win32/process/ProgramStart.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace ProgramStartTest_test {

TEST(ProgramStart, AnExceptionThatReachesMainIsOneLineAndStatus1)
{
    const struct {
        const char* what;
        std::function<int()> body;
        int status;
        std::string said;
    } rows[] = {
        {"an answer", [] { return 7; }, 7, ""},
        {"a standard exception", []() -> int { throw std::runtime_error("the disk went away"); }, 1,
         "ZelkTool: the disk went away\n"},
        {"anything else", []() -> int { throw 42; }, 1, "ZelkTool: ended by an exception that is not a standard one\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ::testing::internal::CaptureStderr();
        const int status = platform::guardedMain("ZelkTool", row.body);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), row.said);
        EXPECT_EQ(status, row.status);
    }
}

TEST(ProgramStart, HelpIsAskedForAsAnySwitchIsWritten)
{
    for (const char* help : {"-h", "-H", "/h", "/H", "-?", "/?", "--help", "--HELP", "-help", "/Help"}) {
        EXPECT_TRUE(platform::isHelpSwitch(help)) << help;
    }
    for (const char* other : {"", "-", "/", "h", "?", "help", "-hh", "--h", "--?", "-h ", "/helpme", "-RegServer"}) {
        EXPECT_FALSE(platform::isHelpSwitch(other)) << other;
    }
}

} // namespace ProgramStartTest_test
