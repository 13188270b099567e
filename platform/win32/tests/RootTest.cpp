#include "win32/Root.h"

#include "testing/ScopedEnv.h"
#include "testing/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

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
