// What the messages name to set a state root up (win32/process/SetUp.h): the source tree's run.sh for a
// program of a build tree, the installed README's steps for a program of an installation.
#include "win32/process/SetUp.h"

#include "testing/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace SetUpTest_test {

TEST(SetUp, TheBuildTreesScriptOrTheInstalledReadme)
{
    ZelkTest::TempFolder prefix;
    std::filesystem::create_directories(prefix.native("bin"));
    // A build tree: no README beside the programs' folder; this test program is one of its own.
    EXPECT_EQ(platform::registersEverythingText(prefix.native("bin")),
              "bash " ZELK_SOURCE_DIR "/scripts/run.sh registers everything");
    EXPECT_EQ(platform::registersEverythingText(), "bash " ZELK_SOURCE_DIR "/scripts/run.sh registers everything");
    // An installation: its README in Documents beside bin.
    prefix.write("Documents/README.md", "# Zelk, installed\n");
    EXPECT_EQ(platform::registersEverythingText(prefix.native("bin")),
              "the set-up steps in " + prefix.native("Documents/README.md") + " register everything");
}

} // namespace SetUpTest_test
