// The three main programs on a machine without the window toolkit: its libraries (those the
// desktop module needs and no program does) are hidden from them (each covered by an empty file
// in a mount namespace of the program's own), and they start, serve and answer --help; with a
// display set, the one line that says the window module cannot be loaded, then the headless run.
#include "Libraries.h"

#include "testing/Program.h"
#include "testing/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <dirent.h>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace WithoutToolkitTest_test {

// The toolkit's libraries as files: what the desktop module needs beyond every file of the
// programs' folder (and beyond the loader itself, every program's interpreter).
std::vector<std::string> toolkitFiles()
{
    std::set<std::string> programs;
    std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(ProgramsTest::binFolder().c_str()), ::closedir);
    while (const dirent* entry = folder ? ::readdir(folder.get()) : nullptr) {
        const std::string name = entry->d_name;
        if (name != "." && name != ".." && ProgramsTest::binFolder() + "/" + name != ProgramsTest::desktopModule()) {
            for (const std::string& library : ProgramsTest::neededLibraries(ProgramsTest::binFolder() + "/" + name)) {
                programs.insert(library);
            }
        }
    }
    std::vector<std::string> files;
    for (const std::string& library : ProgramsTest::neededLibraries(ProgramsTest::desktopModule())) {
        if (!programs.contains(library) && !library.starts_with("ld-linux")) {
            const std::optional<std::string> path = ProgramsTest::libraryPath(library);
            EXPECT_TRUE(path) << library << " is not found by the loader";
            if (path) {
                files.push_back(*path);
            }
        }
    }
    return files;
}

class WithoutToolkit : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (ProgramsTest::desktopModule().empty()) {
            GTEST_SKIP() << "the build has no desktop renderer (ZELK_GUI)";
        }
        hidden = toolkitFiles();
        ASSERT_FALSE(hidden.empty()) << "the desktop module needs no library of its own";
    }

    ZelkTest::ProgramStart start(const std::string& program, std::vector<std::string> arguments,
                                 std::optional<std::string> display)
    {
        ZelkTest::ProgramStart s;
        s.arguments = {ProgramsTest::programPath(program)};
        s.arguments.insert(s.arguments.end(), arguments.begin(), arguments.end());
        s.environment = {{"ZELK_ROOT", folder.native("root")},
                         {"DISPLAY", display},
                         {"WAYLAND_DISPLAY", std::nullopt},
                         {"ZELK_HEADLESS", std::nullopt}};
        s.hiddenFiles = hidden;
        return s;
    }

    // The line a program says when a display is set but the module cannot be loaded.
    static std::string noDesktop(const std::string& program)
    {
        return program + ": no desktop (the window module " + ProgramsTest::desktopModule() + " cannot be loaded: ";
    }

    ZelkTest::TempFolder folder;
    std::vector<std::string> hidden;
};

TEST_F(WithoutToolkit, TheProgramsAnswerHelp)
{
    for (const std::string program : {"ZelkServer", "ZelkConfigApp", "ZelkEmmcFlash"}) {
        SCOPED_TRACE(program);
        const ZelkTest::ProgramResult answer = ZelkTest::runToEnd(start(program, {"--help"}, ":4093"));
        if (answer.readOnlyRefused) {
            GTEST_SKIP() << "this system makes no mount namespace for the test";
        }
        EXPECT_EQ(answer.status, 0) << answer.err;
        EXPECT_EQ(answer.out.rfind("usage: " + program, 0), 0u) << answer.out;
        EXPECT_EQ(answer.err, "");
    }
}

// The server serves: without a display quietly, with one line when a display is set.
TEST_F(WithoutToolkit, TheServerServes)
{
    for (const std::optional<std::string>& display :
         {std::optional<std::string>(), std::optional<std::string>(":4093")}) {
        SCOPED_TRACE(display ? "a display set" : "no display");
        ZelkTest::Program server(start("ZelkServer", {}, display));
        const bool serving = server.waitForOutput("ZelkServer: serving, process ");
        server.signal(SIGTERM);
        const int status = server.finish();
        if (server.readOnlyRefused()) {
            GTEST_SKIP() << "this system makes no mount namespace for the test";
        }
        EXPECT_TRUE(serving) << server.err;
        EXPECT_EQ(status, 0) << server.err;
        const size_t said = server.err.find(noDesktop("ZelkServer"));
        if (display) {
            ASSERT_EQ(said, 0u) << server.err;
            const std::string line = server.err.substr(0, server.err.find('\n'));
            EXPECT_TRUE(std::any_of(hidden.begin(), hidden.end(),
                                    [&](const std::string& file) {
                                        return line.find(file.substr(file.rfind('/') + 1)) != std::string::npos;
                                    }))
                << "the line names no hidden library: " << line;
            EXPECT_NE(line.find("); running without windows"), std::string::npos) << line;
        } else {
            EXPECT_EQ(said, std::string::npos) << server.err;
        }
    }
}

// The client programs run headless after the one line: ZelkEmmcFlash's dialog, with nobody to
// see it, is refused as without a display; ZelkConfigApp looks for a server as it does headless.
TEST_F(WithoutToolkit, TheClientProgramsRunHeadless)
{
    {
        const ZelkTest::ProgramResult flash =
            ZelkTest::runToEnd(start("ZelkEmmcFlash", {"-f", folder.native("out.img")}, ":4093"));
        if (flash.readOnlyRefused) {
            GTEST_SKIP() << "this system makes no mount namespace for the test";
        }
        EXPECT_EQ(flash.status, 1);
        EXPECT_EQ(flash.err.rfind(noDesktop("ZelkEmmcFlash"), 0), 0u) << flash.err;
        EXPECT_NE(flash.err.find("\nZelkEmmcFlash: the dialog needs a display"), std::string::npos) << flash.err;
    }
    ZelkTest::Program configApp(start("ZelkConfigApp", {}, ":4093"));
    EXPECT_TRUE(configApp.waitForError("is not registered in the state root")) << configApp.err;
    configApp.signal(SIGTERM);
    EXPECT_EQ(configApp.finish(), 1) << configApp.err;
    EXPECT_EQ(configApp.err.rfind(noDesktop("ZelkConfigApp"), 0), 0u) << configApp.err;
}

} // namespace WithoutToolkitTest_test
