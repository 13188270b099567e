#include "win32/process/Root.h"

#include "testing/Program.h"
#include "testing/ScopedEnv.h"
#include "testing/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace RootTest_test {

namespace fs = std::filesystem;

class StateRoot : public ::testing::Test {
protected:
    void TearDown() override { platform::setStateRoot({}); }

    ZelkTest::TempFolder folder;
    const fs::path base = folder.native();
    // The test sets and removes both; afterwards each has its value from before the test.
    ZelkTest::ScopedEnv zelkRoot{"ZELK_ROOT"};
    ZelkTest::ScopedEnv stateHome{"XDG_STATE_HOME"};
};

TEST_F(StateRoot, EnvironmentOrderAndCreation)
{
    ::setenv("ZELK_ROOT", (base / "env").c_str(), 1);
    EXPECT_EQ(platform::stateRoot(), (base / "env").string());
    struct stat st {};
    ASSERT_EQ(::stat((base / "env").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    ::unsetenv("ZELK_ROOT");
    ::setenv("XDG_STATE_HOME", (base / "xdg").c_str(), 1);
    EXPECT_EQ(platform::stateRoot(), (base / "xdg" / "zelk").string());

    platform::setStateRoot((base / "override/").string());
    EXPECT_EQ(platform::stateDir("run"), (base / "override" / "run").string());
    EXPECT_TRUE(fs::is_directory(base / "override" / "run"));
}

// The start-up check names the folder that cannot be made or used, the system's reason and what
// to do, in one line; the folders every program keeps its state in are made.
TEST_F(StateRoot, TheStartUpCheckNamesTheFolderInTheWayAndMakesTheStateFolders)
{
    std::ofstream(base / "afile") << "x";
    const std::string b = base.string();
    const std::string inTheWay =
        " is a file, not a folder (Not a directory); move it aside, or give ZELK_ROOT another folder";
    const struct {
        std::string root;
        std::string said;
    } rows[] = {
        {b + "/afile/root", "the state folder " + b + "/afile/root cannot be made: " + b + "/afile" + inTheWay},
        {b + "/afile", "the state folder " + b + "/afile" + inTheWay},
        {b + "/withlog", "the state folder " + b + "/withlog/log" + inTheWay},
        {b + "/withdata", "the state folder " + b + "/withdata/data" + inTheWay},
        {b + "/fine/", ""},
    };
    fs::create_directories(base / "withlog");
    std::ofstream(base / "withlog" / "log") << "x";
    fs::create_directories(base / "withdata");
    std::ofstream(base / "withdata" / "data") << "x";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.root);
        ::setenv("ZELK_ROOT", row.root.c_str(), 1);
        EXPECT_EQ(platform::prepareStateRoot(), row.said);
    }
    for (const char* folder : {"log", "run", "locks", "registry", "dev", "data"}) {
        EXPECT_TRUE(fs::is_directory(base / "fine" / folder)) << folder;
    }
    EXPECT_EQ(platform::stateRootName(), b + "/fine");
}

// A relative root is resolved once, against the working folder the program starts in, and put
// back into the environment: a program started later in another folder works in the same root.
TEST_F(StateRoot, ARelativeRootIsMadeAbsoluteOnceForEveryProgramStartedLater)
{
    const std::string b = fs::canonical(base).string();
    fs::create_directories(base / "sub");
    std::unique_ptr<char, decltype(&std::free)> before(::getcwd(nullptr, 0), &std::free);
    ASSERT_TRUE(before);
    const struct {
        std::string relative;
        std::string root;
    } rows[] = {
        {"rel", b + "/rel"},
        {"./rel/", b + "/rel"},
        {"../" + fs::path(b).filename().string() + "/./rel", b + "/rel"},
        {"sub/../rel", b + "/sub/../rel"}, // after a name, ".." is the kernel's to follow (a link may be there)
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.relative);
        ASSERT_EQ(::chdir(b.c_str()), 0);
        ::setenv("ZELK_ROOT", row.relative.c_str(), 1);
        EXPECT_EQ(platform::prepareStateRoot(), "");
        ASSERT_EQ(::chdir(before.get()), 0);
        EXPECT_EQ(std::getenv("ZELK_ROOT"), row.root);
        EXPECT_EQ(platform::stateRoot(), row.root);
        EXPECT_TRUE(fs::is_directory(row.root + "/registry"));
        ZelkTest::ProgramStart start;
        start.arguments = {"/bin/sh", "-c", "printf %s \"$ZELK_ROOT\""};
        start.workingFolder = (base / "sub").string();
        const ZelkTest::ProgramResult shell = ZelkTest::runToEnd(start);
        EXPECT_EQ(shell.out, row.root) << "in " << start.workingFolder;
    }
}

} // namespace RootTest_test
