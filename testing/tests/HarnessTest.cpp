// The shared harness: what the tests of every module rely on it for.
#include "testing/Child.h"
#include "testing/ScopedEnv.h"
#include "testing/TempFolder.h"
#include "testing/Thrown.h"

#include "win32/process/Root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/inotify.h>
#include <vector>

namespace HarnessTest_test {

namespace fs = std::filesystem;

std::optional<std::string> environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(HarnessTempFolder, FilesAndNamesAndRemovalOfReadOnlyFolders)
{
    std::string path;
    {
        ZelkTest::TempFolder folder;
        path = folder.native();
        EXPECT_TRUE(fs::is_directory(path));
        EXPECT_TRUE(folder.names().empty());
        folder.write("b", "second");
        folder.write("new/deeper/c", "third");
        EXPECT_EQ(folder.read("new/deeper/c"), "third");
        folder.write("a", std::string("fi\0rst", 6));
        EXPECT_EQ(folder.read("a"), std::string("fi\0rst", 6));
        EXPECT_TRUE(folder.exists("b"));
        EXPECT_FALSE(folder.exists("c"));
        EXPECT_EQ(folder.names(), (std::vector<std::string>{"a", "b", "new"}));
        EXPECT_EQ(folder.native("a"), path + "/a");
        EXPECT_EQ(folder.windows("a"), std::u16string(path.begin(), path.end()) + u"/a");

        // A read-only folder inside a read-only folder, each holding a file.
        fs::create_directories(folder.native("locked/inner"));
        folder.write("locked/inner/f", "x");
        fs::permissions(folder.native("locked/inner"), fs::perms(0500));
        fs::permissions(folder.native("locked"), fs::perms(0500));
    }
    EXPECT_FALSE(fs::exists(path));

    auto kept = std::make_unique<ZelkTest::TempFolder>();
    path = kept->native();
    kept->keep();
    kept.reset();
    EXPECT_TRUE(fs::is_directory(path));
    fs::remove_all(path);
}

// A process of a state root that writes there as it ends, as a server in its grace writes its
// events log when it stops: told to go, it waits a moment for its folder to be removed (or less,
// when that happens first) and then makes its log folder.
const ZelkTest::ChildRole endsWritingRole("ends-writing", [](const std::string& folder) {
    const int watch = ::inotify_init1(IN_CLOEXEC);
    if (watch < 0 || ::inotify_add_watch(watch, folder.c_str(), IN_DELETE_SELF) < 0) {
        return 2;
    }
    ZelkTest::toParent('W');
    ZelkTest::fromParent();
    pollfd removal{watch, POLLIN, 0};
    ::poll(&removal, 1, 1000);
    std::error_code error;
    fs::create_directories(folder + "/logs", error);
    return error ? 3 : 0;
});

// The removal of a folder waits for the processes whose state root lies there, so none makes it
// again as it ends.
TEST(HarnessTempFolder, RemovalWaitsForAProcessOfTheFolderSoItIsNotMadeAgain)
{
    std::string path;
    std::optional<ZelkTest::Child> child;
    {
        ZelkTest::StateRoot root;
        path = root.path();
        child.emplace("ends-writing", path);
        ASSERT_EQ(child->receive(), 'W');
        child->send('G');
    }
    EXPECT_EQ(child->finish(), 0u);
    EXPECT_FALSE(fs::exists(path)) << "the ending process made " << path << " again";
    EXPECT_EQ(ZelkTest::processesEndedAtRemoval(), 0);
}

TEST(HarnessStateRoot, OwnRootWhileItLivesThenTheProgramsRoot)
{
    const std::string programRoot = platform::stateRoot();
    ASSERT_EQ(environment("ZELK_ROOT"), programRoot) << "the test main gives each program a root";
    std::string path;
    {
        ZelkTest::StateRoot root;
        path = root.path();
        EXPECT_NE(path, programRoot);
        EXPECT_EQ(platform::stateRoot(), path);
        EXPECT_EQ(platform::stateDir("run"), path + "/run");
    }
    EXPECT_EQ(platform::stateRoot(), programRoot);
    EXPECT_FALSE(fs::exists(path));
}

TEST(HarnessScopedEnv, PutsBackTheValueOrTheAbsence)
{
    const char* name = "ZELK_HARNESS_TEST_VARIABLE";
    ::unsetenv(name);
    {
        ZelkTest::ScopedEnv set(name, "one");
        EXPECT_EQ(environment(name), "one");
        {
            ZelkTest::ScopedEnv over(name, "two");
            EXPECT_EQ(environment(name), "two");
            {
                ZelkTest::ScopedEnv removed(name);
                EXPECT_EQ(environment(name), std::nullopt);
            }
            EXPECT_EQ(environment(name), "two");
        }
        EXPECT_EQ(environment(name), "one");
    }
    EXPECT_EQ(environment(name), std::nullopt);
}

struct Coded : std::runtime_error {
    Coded(const char* text, int code) : std::runtime_error(text), code(code) {}
    int code;
};

TEST(HarnessThrown, MessagesKindsAndFields)
{
    EXPECT_EQ(ZelkTest::messageOf([] { throw std::invalid_argument("bad"); }), "bad");
    EXPECT_EQ(ZelkTest::messageOf<std::invalid_argument>([] { throw std::invalid_argument("bad"); }), "bad");
    EXPECT_EQ(ZelkTest::messageOf([] {}), ZelkTest::nothingThrown);
    // Another kind than the one asked for reaches the test.
    EXPECT_THROW(ZelkTest::messageOf<std::range_error>([] { throw std::invalid_argument("bad"); }),
                 std::invalid_argument);
    EXPECT_THROW(ZelkTest::messageOf([] { throw 42; }), int);

    const ZelkTest::Thrown coded = ZelkTest::thrown([] { throw Coded("coded", 7); });
    EXPECT_FALSE(coded.nothing());
    EXPECT_EQ(coded.message(), "coded");
    ASSERT_NE(coded.as<Coded>(), nullptr);
    EXPECT_EQ(coded.as<Coded>()->code, 7);
    EXPECT_EQ(coded.as<std::runtime_error>(), coded.as<Coded>()) << "the thrown object itself, not a copy";
    EXPECT_EQ(coded.as<std::logic_error>(), nullptr);

    const ZelkTest::Thrown none = ZelkTest::thrown([] {});
    EXPECT_TRUE(none.nothing());
    EXPECT_EQ(none.message(), ZelkTest::nothingThrown);
    EXPECT_EQ(none.as<std::exception>(), nullptr);

    const ZelkTest::Thrown number = ZelkTest::thrown([] { throw 42; });
    EXPECT_EQ(number.message(), "(not a standard exception)");
    ASSERT_NE(number.as<int>(), nullptr);
    EXPECT_EQ(*number.as<int>(), 42);
}

// Echoes each byte from the parent upper-cased until '.', after leaving a file named by its
// argument in its state root; its exit code is the number of bytes it echoed.
const ZelkTest::ChildRole echo("harness-echo", [](const std::string& name) {
    std::ofstream(platform::stateRoot() + "/" + name) << "here";
    int echoed = 0;
    for (char byte = ZelkTest::fromParent(); byte != '.' && byte != 0; byte = ZelkTest::fromParent()) {
        ZelkTest::toParent(static_cast<char>(byte - 'a' + 'A'));
        ++echoed;
    }
    return echoed;
});

TEST(HarnessChild, RoleArgumentBytesExitCodeAndStateRoot)
{
    ZelkTest::StateRoot root;
    ZelkTest::Child child("harness-echo", "mark");
    child.send('a');
    EXPECT_EQ(child.receive(), 'A');
    child.send('z');
    EXPECT_EQ(child.receive(), 'Z');
    child.send('.');
    EXPECT_EQ(child.finish(), 2u);
    EXPECT_EQ(child.receive(), 0) << "nothing more after its end";
    std::ifstream mark(root.path() + "/mark");
    std::string text;
    mark >> text;
    EXPECT_EQ(text, "here") << "the child works in the parent's state root";
}

TEST(HarnessChild, UnknownRoleEndsTheChild)
{
    ZelkTest::Child child("no-such-role", "");
    EXPECT_EQ(child.finish(), 3u);
}

TEST(HarnessChild, ProgramPathIsThisProgram)
{
    EXPECT_TRUE(fs::equivalent(ZelkTest::programPath(), "/proc/self/exe"));
    EXPECT_EQ(ZelkTest::programPath().front(), '/');
}

// GoogleTest runs a death test's statement in the program started again: that child keeps the
// program's state root, and makes no folder of its own, which its death would leave behind.
TEST(HarnessMain, ADeathTestsChildKeepsTheProgramsRootAndMakesNoFolder)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string root = std::getenv("ZELK_ROOT");
    const ZelkTest::TempFolder temporary;
    {
        const ZelkTest::ScopedEnv tmpdir("TMPDIR", temporary.native());
        EXPECT_EXIT(
            {
                const char* own = std::getenv("ZELK_ROOT");
                std::_Exit(own && root == own ? 0 : 1);
            },
            testing::ExitedWithCode(0), "");
        EXPECT_DEATH(std::abort(), "");
    }
    EXPECT_EQ(temporary.names(), std::vector<std::string>{});
}

} // namespace HarnessTest_test
