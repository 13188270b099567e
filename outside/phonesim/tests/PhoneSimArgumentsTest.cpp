// ZelkPhoneSim as a process: its usage at --help (and each spelling of help), and the refusal,
// with the reason and the usage, of every argument that would give a phone no program sees or an
// identity the user did not ask for; a port name in lower case is linked as the programs list
// it; a port another running ZelkPhoneSim holds is refused.
#include "testing/Program.h"
#include "testing/TempFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace PhoneSimArgumentsTest_test {

const std::string usage = "usage: ZelkPhoneSim [COMn] [--mode diagnostic|download] [--esn HEX] [--model N] "
                          "[--description TEXT]\n";

ZelkTest::ProgramStart phoneSim(const std::vector<std::string>& arguments, const std::string& root)
{
    ZelkTest::ProgramStart start;
    start.arguments = {ZELK_PHONESIM_PROGRAM};
    start.arguments.insert(start.arguments.end(), arguments.begin(), arguments.end());
    start.environment = {{"ZELK_ROOT", root}};
    return start;
}

TEST(PhoneSimArguments, HelpPrintsTheUsageAndBadArgumentsAreRefusedWithWhy)
{
    ZelkTest::TempFolder root;
    const std::string esn = "\" is not an ESN: an ESN is 32 bits, given as 1 to 8 hexadecimal digits (for example "
                            "1A2B3C4D)\n";
    const std::string port = "\" is not a port name the programs see: give COM and a number from 1, without leading "
                             "zeros (for example COM7)\n";
    const std::string model = "\" is not a model number: give a whole number from 0 to 2147483647\n";
    const ZelkTest::UsageCase rows[] = {
        {{"--help"}, 0, ""},
        {{"-h"}, 0, ""},
        {{"-?"}, 0, ""},
        {{"/?"}, 0, ""},
        {{"/H"}, 0, ""},
        {{"--HELP"}, 0, ""},
        {{"COM9", "--help"}, 0, ""},
        {{"COM5", "com6"},
         2,
         "ZelkPhoneSim: one phone, one port name: \"COM5\" and \"com6\" were given (start one ZelkPhoneSim for "
         "each)\n"},
        {{"--esn", "zz"}, 2, "ZelkPhoneSim: --esn \"zz" + esn},
        {{"--esn", "123456789"}, 2, "ZelkPhoneSim: --esn \"123456789" + esn},
        {{"--esn", "-1"}, 2, "ZelkPhoneSim: --esn \"-1" + esn},
        {{"--esn", "12 34"}, 2, "ZelkPhoneSim: --esn \"12 34" + esn},
        {{"--esn", ""}, 2, "ZelkPhoneSim: --esn \"" + esn},
        {{"--esn", "0x"}, 2, "ZelkPhoneSim: --esn \"0x" + esn},
        {{"--model", "4x"}, 2, "ZelkPhoneSim: --model \"4x" + model},
        {{"--model", "2147483648"}, 2, "ZelkPhoneSim: --model \"2147483648" + model},
        {{"COM07"}, 2, "ZelkPhoneSim: \"COM07" + port},
        {{"COM0"}, 2, "ZelkPhoneSim: \"COM0" + port},
        {{"COM"}, 2, "ZelkPhoneSim: \"COM" + port},
        {{"COM7a"}, 2, "ZelkPhoneSim: \"COM7a" + port},
        {{"LPT1"}, 2, "ZelkPhoneSim: \"LPT1" + port},
        {{"COM2147483648"}, 2, "ZelkPhoneSim: \"COM2147483648" + port},
        {{"--mode", "fast"}, 2, "ZelkPhoneSim: --mode \"fast\" is not a mode: give diagnostic or download\n"},
        {{"--esn"}, 2, "ZelkPhoneSim: --esn needs a value\n"},
        {{"--bogus"}, 2, "ZelkPhoneSim: unknown option \"--bogus\"\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.arguments.front() + (row.arguments.size() > 1 ? " " + row.arguments[1] : ""));
        const ZelkTest::ProgramResult run = ZelkTest::runToEnd(phoneSim(row.arguments, root.native()));
        ZelkTest::expectUsageAnswer(run, row, usage);
        EXPECT_NE((row.status == 0 ? run.out : run.err).find("\n  --esn HEX "), std::string::npos);
    }
    EXPECT_FALSE(std::filesystem::exists(root.native("dev/serial"))) << "a refused run linked a port";
}

// A name in lower case and an ESN with its "0x" are what the user meant: the port is linked as
// "COM12", as the directory source lists ports, and goes at SIGTERM.
TEST(PhoneSimArguments, APortNameInLowerCaseIsLinkedInCapitals)
{
    ZelkTest::TempFolder root;
    ZelkTest::Program program(phoneSim({"com12", "--esn", "0x1a2B3c4D", "--model", "77"}, root.native()));
    ASSERT_TRUE(program.waitForOutput("\n")) << program.err;
    EXPECT_EQ(program.out.rfind("COM12 -> /dev/pts/", 0), 0u) << program.out;
    EXPECT_NE(program.out.find(" (ESN 1A2B3C4D, model 77, diagnostic)\n"), std::string::npos) << program.out;
    EXPECT_TRUE(std::filesystem::is_symlink(root.native("dev/serial/COM12")));
    program.signal(SIGTERM);
    EXPECT_EQ(program.finish(), 0) << program.err;
    EXPECT_FALSE(std::filesystem::exists(root.native("dev/serial/COM12")));
}

// A second simulator of a port refuses to start, naming the one that holds it, whose link stays
// (it would otherwise take the link over and remove it at its end while the first runs on); once
// the first is gone, killed or not, the port is free again.
TEST(PhoneSimArguments, APortAnotherRunningSimulatorHoldsIsRefused)
{
    ZelkTest::TempFolder root;
    const std::string link = root.native("dev/serial/COM9");
    auto first = std::make_unique<ZelkTest::Program>(phoneSim({"COM9"}, root.native()));
    ASSERT_TRUE(first->waitForOutput("\n")) << first->err;
    const std::string target = std::filesystem::read_symlink(link).string();
    const ZelkTest::ProgramResult second = ZelkTest::runToEnd(phoneSim({"com9", "--esn", "1"}, root.native()));
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.err.rfind("ZelkPhoneSim: COM9 is held by another ZelkPhoneSim (process ", 0), 0u) << second.err;
    EXPECT_NE(
        second.err.find(") in the state root " + root.native() + ": end that one first, or give another port name\n"),
        std::string::npos)
        << second.err;
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), target);
    first->signal(SIGKILL);
    EXPECT_EQ(first->finish(), 128 + SIGKILL);
    first.reset();

    ZelkTest::Program again(phoneSim({"COM9"}, root.native()));
    ASSERT_TRUE(again.waitForOutput("\n")) << again.err;
    EXPECT_EQ(again.out.rfind("COM9 -> /dev/pts/", 0), 0u) << again.out;
    again.signal(SIGTERM);
    EXPECT_EQ(again.finish(), 0) << again.err;
}

} // namespace PhoneSimArgumentsTest_test
