// The main function of every test program.
//
// Each test program runs with a state root of its own: a fresh temporary folder set as
// $ZELK_ROOT before the first test and removed after the last one, so tests never touch the
// user's registry, locks or logs and test programs can run in parallel. A test that needs
// a root of its own still sets one (ZelkTest::StateRoot). ZELK_KEEP_TEST_ROOT=1 keeps the
// folder for a look afterwards. The child that GoogleTest starts for a death test (the program
// again, with --gtest_internal_run_death_test) runs the test up to its death and ends by dying,
// which would leave behind whatever folders it made: it keeps the root of the program that
// started it, and makes its temporary folders ($TMPDIR) inside it, which that program removes.
//
// Every test program and every program it starts runs headless (ZELK_HEADLESS=1), so no window
// waits for a person; only the desktop tests (platform/ui/wx) lift that for their own process.
//
// Started as a child of itself (ZelkTest::Child), the program plays the role it was given
// and runs no test.

#include "testing/Child.h"
#include "testing/TempFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <sys/stat.h>

int main(int argc, char** argv)
{
    ZelkTest::playChildRole(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);

    std::unique_ptr<ZelkTest::TempFolder> root;
    const bool deathTestChild = !GTEST_FLAG_GET(internal_run_death_test).empty() && std::getenv("ZELK_ROOT");
    if (!deathTestChild) {
        try {
            root = std::make_unique<ZelkTest::TempFolder>();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "Cannot create the test state folder: %s\n", e.what());
            return 2;
        }
        ::setenv("ZELK_ROOT", root->native().c_str(), 1);
    } else {
        const std::string temporary = std::string(std::getenv("ZELK_ROOT")) + "/death-test-temporary";
        if (::mkdir(temporary.c_str(), 0700) != 0 && errno != EEXIST) {
            std::fprintf(stderr, "Cannot create the death test's temporary folder: %s\n", std::strerror(errno));
            return 2;
        }
        ::setenv("TMPDIR", temporary.c_str(), 1);
    }
    ::setenv("ZELK_HEADLESS", "1", 1);

    int result = RUN_ALL_TESTS();

    const char* keep = std::getenv("ZELK_KEEP_TEST_ROOT");
    if (root && keep && std::string(keep) == "1") {
        root->keep();
        std::fprintf(stderr, "Test state kept in %s\n", root->native().c_str());
    }
    root.reset();
    if (ZelkTest::processesEndedAtRemoval() > 0 && result == 0) {
        result = 1;
    }
    return result;
}
