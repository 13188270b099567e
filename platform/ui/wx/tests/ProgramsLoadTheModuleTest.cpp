// The three windowed programs, on a display, load the renderer's module beside them and attach
// the desktop through it (their trace says so), each in a state root of its own.
#include "testing/Program.h"
#include "testing/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace ProgramsLoadTheModuleTest_test {

TEST(ProgramsLoadTheModule, EachWindowedProgramAttachesTheDesktopThroughIt)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the test runs on a virtual X server";
    const std::string module = std::string(ZELK_BINARY_DIR) + "/bin/ZelkDesktop.so";
    ZelkTest::TempFolder folder;
    const struct {
        const char* program;
        std::vector<std::string> arguments;
    } cases[] = {
        {ZELK_SERVER_PROGRAM, {}},
        {ZELK_CONFIGAPP_PROGRAM, {}},
        {ZELK_EMMCFLASH_PROGRAM, {"-f", folder.native("out.img")}},
    };
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        ZelkTest::ProgramStart start;
        start.arguments = {c.program};
        start.arguments.insert(start.arguments.end(), c.arguments.begin(), c.arguments.end());
        start.environment = {{"ZELK_ROOT", folder.native("root" + std::to_string(number++))},
                             {"ZELK_HEADLESS", std::nullopt},
                             {"ZELK_DEBUG_OUTPUT", "/dev/stderr"}};
        ZelkTest::Program program(start);
        EXPECT_TRUE(program.waitForError("): the desktop is attached (" + module + ")\n")) << program.err;
        EXPECT_EQ(program.err.find("no desktop"), std::string::npos) << program.err;
    }
}

} // namespace ProgramsLoadTheModuleTest_test
