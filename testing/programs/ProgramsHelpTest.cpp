// One help and one typo behaviour in all six programs, as processes: each of -h, --help, -?, /h
// and /? in any case prints the program's usage on standard output and ends with 0 before
// anything starts (the state root is not even made); an unknown option is named on standard
// error and ends the run with 2. ZelkEmmcFlash reads and checks its arguments
// before it asks for the server: a typo never starts one.
#include "Libraries.h"

#include "testing/Program.h"
#include "testing/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace ProgramsHelpTest_test {

const std::vector<std::string> programs = {"ZelkServer", "ZelkConfigApp", "ZelkEmmcFlash",
                                           "ZelkReg",    "ZelkPhoneSim",  "ZelkRegComponent"};

ZelkTest::ProgramResult run(const std::string& program, const std::vector<std::string>& arguments,
                            const std::string& root)
{
    ZelkTest::ProgramStart start;
    start.arguments = {ProgramsTest::programPath(program)};
    start.arguments.insert(start.arguments.end(), arguments.begin(), arguments.end());
    start.environment = {{"ZELK_ROOT", root}, {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}};
    return ZelkTest::runToEnd(start);
}

TEST(ProgramsHelp, EveryHelpSpellingPrintsTheUsageAndStartsNothing)
{
    ZelkTest::TempFolder folder;
    const std::string root = folder.native("root");
    for (const std::string& program : programs) {
        for (const std::string help : {"-h", "-H", "--help", "--HELP", "-?", "/?", "/h", "/H"}) {
            SCOPED_TRACE(program + " " + help);
            const ZelkTest::ProgramResult answer = run(program, {help}, root);
            EXPECT_EQ(answer.status, 0);
            EXPECT_EQ(answer.out.rfind("usage: " + program + " ", 0) == 0 ||
                          answer.out.rfind("usage: " + program + "\n", 0) == 0,
                      true)
                << answer.out;
            EXPECT_EQ(answer.err, "");
            EXPECT_FALSE(std::filesystem::exists(root)) << "the state root was made";
        }
    }
}

TEST(ProgramsHelp, AnUnknownOptionIsNamedAndEndsWith2)
{
    ZelkTest::TempFolder folder;
    const std::string root = folder.native("root");
    for (const std::string program : {"ZelkServer", "ZelkConfigApp", "ZelkReg", "ZelkPhoneSim", "ZelkRegComponent"}) {
        for (const std::string typo : {"-x", "--bogus", "-/?"}) {
            SCOPED_TRACE(std::string(program) + " " + typo);
            const ZelkTest::ProgramResult answer = run(program, {typo}, root);
            EXPECT_EQ(answer.status, 2);
            EXPECT_EQ(answer.err.rfind(std::string(program) + ": ", 0), 0u) << answer.err;
            EXPECT_NE(answer.err.substr(0, answer.err.find('\n')).find("\"" + typo + "\""), std::string::npos)
                << answer.err;
            EXPECT_EQ(answer.out, "");
        }
    }
}

// ZelkEmmcFlash names an argument that counts for nothing and goes on, as its options' rules say;
// but what its arguments decide is decided before the server is asked for: the usage report of
// an incomplete image build, and a dialog with nobody to see it, end there, in a root where no
// server is registered without the "not registered" line of a connection.
TEST(ProgramsHelp, EmmcFlashChecksItsArgumentsBeforeItConnects)
{
    ZelkTest::TempFolder folder;
    const std::string root = folder.native("root");
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string said;
    } cases[] = {
        {{"--bogus"},
         1,
         "ZelkEmmcFlash: ignored argument \"--bogus\": not an option\nZelkEmmcFlash: the dialog needs a display, "
         "and the options given (--bogus) ask for no batch job.\nusage: ZelkEmmcFlash "},
        {{"-f", folder.native("out.img"), "-s", "4G"}, 2, "-f = " + folder.native("out.img") + "\n-x = not set"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.front() + " ... " + c.arguments.back());
        const ZelkTest::ProgramResult answer = run("ZelkEmmcFlash", c.arguments, root);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.err.rfind(c.said, 0), 0u) << answer.err;
        EXPECT_EQ(answer.err.find("Failed to connect"), std::string::npos) << answer.err;
    }
}

} // namespace ProgramsHelpTest_test
