// The main function of every test program.
//
// Each test program runs with a state root of its own: a fresh temporary folder set as
// $ZELK_ROOT before the first test and removed after the last one, so tests never touch the
// user's registry, locks or logs and test programs can run in parallel. A test that needs
// a root of its own still sets one (platform::setStateRoot or ZELK_ROOT for a child).
// ZELK_KEEP_TEST_ROOT=1 keeps the folder for a look afterwards.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);

    std::string pattern = (std::filesystem::temp_directory_path() / "zelk-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::perror("Cannot create the test state folder");
        return 2;
    }
    ::setenv("ZELK_ROOT", pattern.c_str(), 1);

    const int result = RUN_ALL_TESTS();

    const char* keep = std::getenv("ZELK_KEEP_TEST_ROOT");
    if (!keep || std::string(keep) != "1") {
        std::error_code ignored;
        std::filesystem::remove_all(pattern, ignored);
    } else {
        std::fprintf(stderr, "Test state kept in %s\n", pattern.c_str());
    }
    return result;
}
