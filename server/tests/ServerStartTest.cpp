// The start-up steps before the module runs (ServerStart.h): the command-line switches, the path
// of the port text file, the process priority.
#include "ServerStart.h"

#include "IniFolderValue.h"

#include "testing/TempFolder.h"

#include "win32/Errors.h"
#include "win32/registry/Registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ServerStartTest_test {

// Runs command-line parsing and the lookup of the ini file path against tables of inputs and
// expected results. The command-line tests build an argv with a program path at index 0 and pass
// it to ParseCommandLine, which sets a run mode, or to CheckServerArguments, which returns a help
// flag and the refused argument. The path tests store a registry value with setIniFolder and read
// the outcome from GetIniFilePath. A state root must exist before the value is set and until the
// path is read, so each case makes its own.
TEST(ServerCommandLine, OnlyASwitchThatEndsTheArgumentsCounts)
{
    // The switch must reach the end of the whole argument line: "/RegServer" followed by "/x" runs
    // the server, just as the single argument "/RegServer /x" does, while "/x" followed by
    // "-RegServer" registers.
    const struct {
        std::vector<const char*> arguments; // argv[1] on
        int16_t mode;
    } cases[] = {
        {{"/RegServer"}, serverModeRegister},
        {{"-regserver"}, serverModeRegister},
        {{"-REGSERVER"}, serverModeRegister},
        {{"/UnregServer"}, serverModeUnregister},
        {{"-unregserver"}, serverModeUnregister},
        {{"/RegServer", "/x"}, serverModeRun},
        {{"/RegServer /x"}, serverModeRun},
        {{"-Embedding"}, serverModeRun}, // what activation appends
        {{}, serverModeRun},
        {{"/RegServerX"}, serverModeRun},
        {{"RegServer"}, serverModeRun},
        {{"/x", "-RegServer"}, serverModeRegister},
        {{"-UnregServer", "/RegServer"}, serverModeRegister},
        {{"a/RegServer"}, serverModeRegister}, // the rest of the line after a '/' counts
    };
    for (const auto& c : cases) {
        std::vector<const char*> argv{"/opt/zelk/bin/ZelkServer"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        // Reset for each row, so that no row passes on the mode the row before it left.
        int16_t mode = -1;
        ParseCommandLine(static_cast<int>(argv.size()), argv.data(), mode);
        std::string line;
        for (const char* a : c.arguments) {
            // The bar shows where arguments end: "/RegServer|/x|" is two, "/RegServer /x|" is one.
            line += std::string(a) + "|";
        }
        EXPECT_EQ(mode, c.mode) << line;
    }
}

TEST(ServerCommandLine, TheProgramsOwnPathIsNeverASwitch)
{
    // This path ends in "/RegServer", which as an argument would register, as "a/RegServer" does
    // above; argv[0] must therefore be skipped.
    const char* argv[] = {"/home/user/build/RegServer"};
    int16_t mode = -1;
    ParseCommandLine(1, argv, mode);
    EXPECT_EQ(mode, serverModeRun);
    const char* withArgument[] = {"./x/-UnregServer", "-Embedding"};
    ParseCommandLine(2, withArgument, mode);
    EXPECT_EQ(mode, serverModeRun);
}

TEST(ServerCommandLine, EveryArgumentMustBeOneTheServerKnows)
{
    const struct {
        std::vector<const char*> arguments; // argv[1] on
        bool help;
        // The first unknown argument in order: "-h", "--bogus", "-y" gives "--bogus". Help is
        // still reported beside it.
        const char* refused; // none: nullptr
    } cases[] = {
        {{}, false, nullptr},
        {{"-RegServer"}, false, nullptr},
        {{"/unregserver"}, false, nullptr},
        {{"-Embedding"}, false, nullptr}, // what activation appends
        {{"/x", "-RegServer"}, false, "/x"},
        {{"/RegServer", "/x"}, false, "/x"}, // once a run of the server; now refused
        {{"/RegServer /x"}, false, "/RegServer /x"},
        {{"a/RegServer"}, false, "a/RegServer"},
        {{"-RegServerX"}, false, "-RegServerX"},
        {{"RegServer"}, false, "RegServer"},
        {{"-"}, false, "-"},
        {{""}, false, ""},
        {{"-h"}, true, nullptr},
        {{"--help"}, true, nullptr},
        {{"-RegServer", "--help"}, true, nullptr},
        {{"-H"}, true, nullptr}, // a switch in any case, after '-' or '/'
        {{"/?"}, true, nullptr},
        {{"-hx"}, false, "-hx"},
        {{"--bogus", "-h"}, true, "--bogus"},
        {{"-h", "--bogus", "-y"}, true, "--bogus"},
    };
    for (const auto& c : cases) {
        std::vector<const char*> argv{"/opt/zelk/bin/ZelkServer"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        const ServerArguments checked = CheckServerArguments(static_cast<int>(argv.size()), argv.data());
        std::string line;
        for (const char* a : c.arguments) {
            line += std::string(a) + "|";
        }
        EXPECT_EQ(checked.help, c.help) << line;
        // An empty argument is refused as an engaged optional holding "", which differs from
        // nullopt, nothing refused.
        EXPECT_EQ(checked.refused, c.refused ? std::optional<std::string>(c.refused) : std::nullopt) << line;
    }
}

using ServerTest::setIniFolder;

TEST(ServerIniFilePath, TheValueNamesTheFolderWithOrWithoutItsSeparator)
{
    const struct {
        std::u16string value;
        // An added separator follows the value's style: '/' after "/srv/zelk", '\' after "C:\Data"
        // or plain "data". An empty value gets none, which leaves the bare file name.
        std::string path;
    } cases[] = {
        {u"C:\\Data\\", "C:\\Data\\ZELK_Server.ini"},
        {u"C:\\Data\\x", "C:\\Data\\x\\ZELK_Server.ini"},
        {u"C:\\Data", "C:\\Data\\ZELK_Server.ini"},
        {u"", "ZELK_Server.ini"},
        {u"/srv/zelk/", "/srv/zelk/ZELK_Server.ini"},
        {u"/srv/zelk", "/srv/zelk/ZELK_Server.ini"},
        {u"data\\", "data\\ZELK_Server.ini"},
        {u"data", "data\\ZELK_Server.ini"}, // a folder of the working folder
    };
    for (const auto& c : cases) {
        ZelkTest::StateRoot root;
        setIniFolder(c.value);
        EXPECT_EQ(GetIniFilePath(), c.path);
    }
}

TEST(ServerIniFilePath, EmptyWhenTheValueIsMissingOfAnotherTypeOrTooLong)
{
    {
        ZelkTest::StateRoot root;
        EXPECT_EQ(GetIniFilePath(), "") << "no key";
    }
    {
        ZelkTest::StateRoot root;
        // Setting the value first creates the key, so deleting only the value tests a case
        // distinct from the missing key above.
        setIniFolder(u"C:\\Data\\");
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ZELK\\2.0\\Server", 0, KEY_ALL_ACCESS, &key),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegDeleteValueW(key, u"Server_INI_Files"), ERROR_SUCCESS);
        RegCloseKey(key);
        EXPECT_EQ(GetIniFilePath(), "") << "no value";
    }
    {
        ZelkTest::StateRoot root;
        const DWORD number = 5;
        setIniFolder(REG_DWORD, &number, sizeof number);
        EXPECT_EQ(GetIniFilePath(), "") << "a number";
    }
    {
        ZelkTest::StateRoot root;
        // 3 characters and 257 more make 260, without a terminator.
        setIniFolder(u"C:\\" + std::u16string(257, u'a'));
        EXPECT_EQ(GetIniFilePath(), "") << "260 characters";
    }
    {
        ZelkTest::StateRoot root;
        setIniFolder(u"%ROOT%\\", REG_EXPAND_SZ);
        EXPECT_EQ(GetIniFilePath(), "%ROOT%\\ZELK_Server.ini") << "not expanded";
    }
}

} // namespace ServerStartTest_test
