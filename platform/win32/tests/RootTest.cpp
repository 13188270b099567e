#include "win32/Root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;

class StateRoot : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char* root = std::getenv("ZELK_ROOT")) {
            savedRoot = root;
        }
        base = fs::temp_directory_path() / ("zelk-root-test-" + std::to_string(::getpid()));
        fs::remove_all(base);
    }
    void TearDown() override
    {
        platform::setStateRoot({});
        if (savedRoot.empty()) {
            ::unsetenv("ZELK_ROOT");
        } else {
            ::setenv("ZELK_ROOT", savedRoot.c_str(), 1);
        }
        fs::remove_all(base);
    }
    fs::path base;
    std::string savedRoot;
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
