// ZelkRegComponent as a process: its usage at --help, its refusals, and each failure told in words
// with the library it concerns (what the loader said, the export that is missing), the code kept
// after them.
#include "testing/Program.h"
#include "testing/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <dlfcn.h>
#include <string>
#include <vector>

namespace ProgramTest_test {

const std::string usage = "usage: ZelkRegComponent [-u] LIBRARY...\n";

ZelkTest::ProgramResult regComponent(const std::vector<std::string>& arguments, const std::string& root)
{
    ZelkTest::ProgramStart start;
    start.arguments = {ZELK_REGCOMPONENT_PROGRAM};
    start.arguments.insert(start.arguments.end(), arguments.begin(), arguments.end());
    start.environment = {{"ZELK_ROOT", root}};
    start.workingFolder = root;
    return ZelkTest::runToEnd(start);
}

// The path of a shared library that has no component exports: the C library this test uses.
std::string plainLibrary()
{
    Dl_info info{};
    return ::dladdr(reinterpret_cast<const void*>(&std::fopen), &info) != 0 && info.dli_fname ? info.dli_fname : "";
}

TEST(RegComponentProgram, HelpPrintsTheUsageAndAWrongCommandLineIsRefusedWithIt)
{
    ZelkTest::TempFolder root;
    const ZelkTest::UsageCase rows[] = {
        {{"--help"}, 0, ""},
        {{"-h"}, 0, ""},
        {{"-u", "--help"}, 0, ""},
        {{}, 2, "ZelkRegComponent: no library given\n"},
        {{"-u"}, 2, "ZelkRegComponent: no library given\n"},
        {{"-x", "a.so"}, 2, "ZelkRegComponent: unknown option \"-x\" (a library named so: ./-x)\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.arguments.empty() ? "(none)" : row.arguments.front());
        ZelkTest::expectUsageAnswer(regComponent(row.arguments, root.native()), row, usage);
    }
    EXPECT_FALSE(root.exists("registry")) << "a refusal looked at the state root";
}

TEST(RegComponentProgram, EachFailureNamesTheLibraryAndSaysWhyInWords)
{
    ZelkTest::TempFolder root;
    const std::string plain = plainLibrary();
    ASSERT_FALSE(plain.empty());
    const struct {
        std::vector<std::string> arguments;
        std::string said;
    } rows[] = {
        {{"missing.so"},
         "ZelkRegComponent: missing.so: cannot be loaded: cannot open shared object file: No such file or directory "
         "(0x800401F8)\n"},
        {{"/etc/passwd"}, "ZelkRegComponent: /etc/passwd: cannot be loaded: invalid ELF header (0x800401F8)\n"},
        {{plain},
         "ZelkRegComponent: " + plain + ": has no DllRegisterServer: it is no component library (0x800401F9)\n"},
        {{"-u", plain},
         "ZelkRegComponent: " + plain + ": has no DllUnregisterServer: it is no component library (0x800401F9)\n"},
        // The first failure ends the run: the library after it is not registered.
        {{"missing.so", ZELK_PHONE_LIBRARY},
         "ZelkRegComponent: missing.so: cannot be loaded: cannot open shared object file: No such file or directory "
         "(0x800401F8)\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.arguments.back());
        const ZelkTest::ProgramResult run = regComponent(row.arguments, root.native());
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, row.said);
        EXPECT_EQ(run.out, "");
    }
    EXPECT_FALSE(root.exists("registry/registry.db")) << "a library was registered";
    const ZelkTest::ProgramResult registered = regComponent({ZELK_PHONE_LIBRARY}, root.native());
    EXPECT_EQ(registered.status, 0) << registered.err;
    EXPECT_EQ(registered.err + registered.out, "");
    EXPECT_TRUE(root.exists("registry/registry.db"));
}

} // namespace ProgramTest_test
