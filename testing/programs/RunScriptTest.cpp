// scripts/run.sh takes a relative ZELK_ROOT as the programs do, from its caller's working folder;
// when that folder has been removed, there is nothing to make it absolute with: the script says
// so and ends with 1 before it builds or starts anything (it never serves in a root of "/").
#include "testing/Program.h"
#include "testing/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>

namespace RunScriptTest_test {

TEST(RunScript, ARelativeRootInARemovedWorkingFolderIsRefused)
{
    ZelkTest::TempFolder folder;
    const std::string gone = folder.native("gone");
    std::filesystem::create_directory(gone);
    // Should the script go on, it finds a cmake that fails at once instead of a build.
    const std::string tools = folder.native("tools");
    std::filesystem::create_directory(tools);
    {
        std::ofstream cmake(tools + "/cmake");
        cmake << "#!/bin/sh\necho 'run.sh went on to build' >&2\nexit 99\n";
    }
    ::chmod((tools + "/cmake").c_str(), 0755);
    const std::string relative = "zelk-run-sh-test-" + std::to_string(::getpid());
    ZelkTest::ProgramStart start;
    start.arguments = {"/bin/bash", "-c", "cd \"$1\" && rmdir \"$1\" && exec bash \"$2\"",
                       "bash",      gone, std::string(ZELK_SOURCE_DIR) + "/scripts/run.sh"};
    start.environment = {{"ZELK_ROOT", relative}, {"PATH", tools + ":" + std::string(::getenv("PATH"))}};
    const ZelkTest::ProgramResult run = ZelkTest::runToEnd(start);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("run.sh: ZELK_ROOT \"" + relative +
                           "\" is relative, and the working folder it is relative to is gone"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("went on to build"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(std::filesystem::exists("/" + relative));
}

} // namespace RunScriptTest_test
