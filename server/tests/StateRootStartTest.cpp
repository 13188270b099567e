// Every program of the suite as a newcomer starts it: in a state root it cannot make or write, or
// that others may change, each says so in one line naming the folder, the system's reason or the
// command that mends it, and ends with 1 (no abort);
// a relative root is resolved once, so that the programs a program starts share its root.
#include "ServerProcess.h"

#include "testing/Program.h"
#include "testing/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <pwd.h>
#include <regex>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace StateRootStartTest_test {

namespace fs = std::filesystem;

const std::string bin = fs::path(ZELK_SERVER_PROGRAM).parent_path().string();

struct Invocation {
    const char* program;
    std::vector<std::string> arguments;
};

// Each program once, in a mode that needs the state root; ZelkServer also as the run command
// first starts it.
std::vector<Invocation> everyProgram(const std::string& scratch)
{
    return {
        {"ZelkServer", {}},    {"ZelkServer", {"-RegServer"}},
        {"ZelkConfigApp", {}}, {"ZelkEmmcFlash", {"-l", scratch + "/disks.csv"}},
        {"ZelkPhoneSim", {}},  {"ZelkRegComponent", {ZELK_PHONE_LIBRARY}},
    };
}

ZelkTest::ProgramStart startOf(const Invocation& run, const std::string& root, const std::string& folder = {})
{
    ZelkTest::ProgramStart start;
    start.arguments = {bin + "/" + run.program};
    start.arguments.insert(start.arguments.end(), run.arguments.begin(), run.arguments.end());
    start.environment = {{"ZELK_ROOT", root}};
    start.workingFolder = folder;
    return start;
}

TEST(StateRootStart, EveryProgramSaysInOneLineWhichFolderCannotBeMadeWrittenOrTrustedAndEndsWith1)
{
    ZelkTest::TempFolder folder;
    const std::string d = fs::canonical(folder.native()).string();
    folder.write("afile", "x");
    folder.write("withlog/log", "x");
    folder.write("withdata/data", "x");
    // A read-only folder: to the superuser, only a read-only mount is one; to anyone else, a
    // folder without write permission.
    fs::create_directories(d + "/readonly");
    const bool superuser = ::geteuid() == 0;
    fs::permissions(d + "/readonly", superuser ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_exec);
    const std::string inTheWay =
        " is a file, not a folder (Not a directory); move it aside, or give ZELK_ROOT another folder\n";
    // Folders others may change: written by every user, by the group, or (for the superuser,
    // who can make one) owned by another user.
    fs::create_directories(d + "/open");
    fs::permissions(d + "/open", fs::perms::all);
    fs::create_directories(d + "/group/registry");
    fs::permissions(d + "/group/registry", fs::perms::owner_all | fs::perms::group_all);
    const std::string others = "), who may change what the programs read there; ";
    struct Row {
        const char* name;
        std::string root;
        std::string readOnly; // a folder the program sees read-only
        std::string said;     // after "<program>: "
    };
    std::vector<Row> rows = {
        {"under a regular file", d + "/afile/root", "",
         "the state folder " + d + "/afile/root cannot be made: " + d + "/afile" + inTheWay},
        {"with log a regular file", d + "/withlog", "", "the state folder " + d + "/withlog/log" + inTheWay},
        {"with data a regular file", d + "/withdata", "", "the state folder " + d + "/withdata/data" + inTheWay},
        {"relative, under a regular file", "afile/root", "",
         "the state folder " + d + "/afile/root cannot be made: " + d + "/afile" + inTheWay},
        {"in a read-only folder", d + "/readonly", superuser ? d + "/readonly" : "",
         "the state folder " + d + "/readonly cannot be written (" +
             (superuser ? "Read-only file system" : "Permission denied") +
             "); give ZELK_ROOT a folder this user may make and write\n"},
        {"writable by every user", d + "/open", "",
         "the state folder " + d + "/open may be written by every user (mode 0777" + others + "mend it: chmod go-w " +
             d + "/open\n"},
        {"with its registry writable by the group", d + "/group", "",
         "the state folder " + d + "/group/registry may be written by its group (mode 0770" + others +
             "mend it: chmod go-w " + d + "/group/registry\n"},
    };
    if (superuser) {
        fs::create_directories(d + "/theirs");
        ASSERT_EQ(::chown((d + "/theirs").c_str(), 65534, 65534), 0);
        const passwd* owner = ::getpwuid(65534);
        rows.push_back({"of another user", d + "/theirs", "",
                        "the state folder " + d + "/theirs belongs to another user (" +
                            (owner ? std::string(owner->pw_name) : "user 65534") + others +
                            "give ZELK_ROOT a folder of your own, or make it yours: chown root " + d + "/theirs\n"});
    }
    bool readOnlyRefused = false;
    for (const auto& row : rows) {
        for (const Invocation& run : everyProgram(d)) {
            SCOPED_TRACE(std::string(row.name) + ": " + run.program +
                         (run.arguments.empty() ? "" : " " + run.arguments[0]));
            ZelkTest::ProgramStart start = startOf(run, row.root, d);
            start.readOnlyFolder = row.readOnly;
            const ZelkTest::ProgramResult result = ZelkTest::runToEnd(start);
            if (result.readOnlyRefused) {
                readOnlyRefused = true;
                break;
            }
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.err, std::string(run.program) + ": " + row.said);
            EXPECT_EQ(result.out, "");
        }
    }
    EXPECT_FALSE(fs::exists(d + "/disks.csv"));
    if (readOnlyRefused) {
        GTEST_SKIP() << "the read-only row: this system lets the test make no mount namespace, which a read-only "
                        "folder needs (file modes do not stop the superuser)";
    }
}

// The process id in the line "ZelkServer: serving, process N, ..." of a server's output (0: none).
pid_t servingProcess(const std::string& output)
{
    std::smatch match;
    return std::regex_search(output, match, std::regex("serving, process ([0-9]+),")) ? std::stoi(match[1]) : 0;
}

// A relative root names a folder of the working folder a program starts in, and that program
// passes it on as an absolute root: registered from one folder, the server is found by a client
// started in a sub-folder with the path that leads there, and the server that client's activation
// starts serves in the same root. From the sub-folder, the same relative text names another root,
// and the message says which.
TEST(StateRootStart, ARelativeRootIsResolvedOnceAndPassedOnToTheProgramsStarted)
{
    ZelkTest::TempFolder folder;
    const std::string d = fs::canonical(folder.native()).string();
    fs::create_directories(d + "/sub");
    const ZelkTest::ProgramResult registered =
        ZelkTest::runToEnd(startOf({"ZelkServer", {"-RegServer"}}, "relroot", d));
    ASSERT_EQ(registered.status, 0) << registered.err;
    EXPECT_TRUE(fs::exists(d + "/relroot/registry/registry.db"));

    const Invocation listDisks{"ZelkEmmcFlash", {"-l", "disks.csv"}};
    const ZelkTest::ProgramResult elsewhere = ZelkTest::runToEnd(startOf(listDisks, "relroot", d + "/sub"));
    EXPECT_EQ(elsewhere.status, 1);
    EXPECT_NE(elsewhere.err.find("ZelkServer is not registered in the state root " + d + "/sub/relroot: "),
              std::string::npos)
        << elsewhere.err;

    const ZelkTest::ProgramResult found = ZelkTest::runToEnd(startOf(listDisks, "../relroot", d + "/sub"));
    EXPECT_EQ(found.status, 0) << found.err;
    EXPECT_TRUE(fs::exists(d + "/sub/disks.csv"));
    const std::string output = ServerTest::readFile(d + "/relroot/log/ZelkServer.log");
    EXPECT_NE(output.find("socket " + d + "/relroot/run/com/"), std::string::npos) << output;
    // The server ends as its last client leaves; it is waited for before its folder goes.
    if (const pid_t server = servingProcess(output); server > 0) {
        const int end = static_cast<int>(::syscall(SYS_pidfd_open, server, 0));
        pollfd ended{end, POLLIN, 0};
        if (end >= 0 && ::poll(&ended, 1, 30000) != 1) {
            ADD_FAILURE() << "the server " << server << " did not end after its last client";
            ::kill(server, SIGKILL);
        }
        if (end >= 0) {
            ::close(end);
        }
    }
}

// Waits for the end of the server whose "serving" line the output holds; false (and the server
// killed) when it runs on.
bool serverEnds(const std::string& output, int limitMs = 30000)
{
    const pid_t server = servingProcess(output);
    if (server <= 0) {
        return true;
    }
    const int end = static_cast<int>(::syscall(SYS_pidfd_open, server, 0));
    if (end < 0) {
        return true; // ended already
    }
    pollfd ended{end, POLLIN, 0};
    const bool gone = ::poll(&ended, 1, limitMs) == 1;
    if (!gone) {
        ::kill(server, SIGKILL);
    }
    ::close(end);
    return gone;
}

// A state root whose socket path is longer than a socket address holds: the server that a
// client's activation starts listens there and the client is served.
TEST(StateRootStart, AStateRootLongerThanASocketAddressServes)
{
    ZelkTest::TempFolder folder;
    const std::string d = fs::canonical(folder.native()).string();
    std::string root = d + "/";
    root += std::string(120 - std::min<size_t>(root.size(), 110), 'r');
    ASSERT_GE(root.size(), 120u);
    const ZelkTest::ProgramResult registered = ZelkTest::runToEnd(startOf({"ZelkServer", {"-RegServer"}}, root, d));
    ASSERT_EQ(registered.status, 0) << registered.err;
    const ZelkTest::ProgramResult listed =
        ZelkTest::runToEnd(startOf({"ZelkEmmcFlash", {"-l", d + "/disks.csv"}}, root, d));
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_TRUE(fs::exists(d + "/disks.csv"));
    const std::string output = ServerTest::readFile(root + "/log/ZelkServer.log");
    EXPECT_NE(output.find("socket " + root + "/run/com/"), std::string::npos) << output;
    EXPECT_TRUE(serverEnds(output));
}

// A server that cannot listen says why on its error stream and in the events log and ends with 1;
// a client whose activation started it shows that line.
TEST(StateRootStart, AServerThatCannotListenSaysWhyAndEndsWith1)
{
    ZelkTest::TempFolder folder;
    const std::string d = fs::canonical(folder.native()).string();
    const std::string root = d + "/root";
    const ZelkTest::ProgramResult registered = ZelkTest::runToEnd(startOf({"ZelkServer", {"-RegServer"}}, root, d));
    ASSERT_EQ(registered.status, 0) << registered.err;
    fs::remove_all(root + "/run/com");
    folder.write("root/run/com", "a file where the folder of sockets would be");
    const std::string why = root + "/run/com is not a folder";

    const ZelkTest::ProgramResult served = ZelkTest::runToEnd(startOf({"ZelkServer", {}}, root, d));
    EXPECT_EQ(served.status, 1);
    EXPECT_NE(served.err.find("ZelkServer: cannot serve its classes, so it ends: "), std::string::npos) << served.err;
    EXPECT_NE(served.err.find(why), std::string::npos) << served.err;
    EXPECT_NE(ServerTest::readFile(root + "/log/ZelkServer.events.log").find(why), std::string::npos);

    const ZelkTest::ProgramResult listed =
        ZelkTest::runToEnd(startOf({"ZelkEmmcFlash", {"-l", d + "/disks.csv"}}, root, d));
    EXPECT_EQ(listed.status, 1);
    EXPECT_NE(listed.err.find(why), std::string::npos) << listed.err;
}

// A state root removed under a running server: the server says so in one line and ends, and
// makes nothing of the root again.
TEST(StateRootStart, AServerWhoseStateRootIsRemovedSaysSoAndEnds)
{
    ZelkTest::TempFolder folder;
    const std::string d = fs::canonical(folder.native()).string();
    const std::string root = d + "/root";
    const ZelkTest::ProgramResult registered = ZelkTest::runToEnd(startOf({"ZelkServer", {"-RegServer"}}, root, d));
    ASSERT_EQ(registered.status, 0) << registered.err;
    ZelkTest::Program server(startOf({"ZelkServer", {}}, root, d));
    ASSERT_TRUE(server.waitForOutput("ZelkServer: serving")) << server.err;
    std::error_code removal;
    fs::remove_all(root, removal);
    ASSERT_FALSE(fs::exists(root)) << removal.message();
    EXPECT_TRUE(server.waitForError("its state root " + root + " was removed")) << server.err;
    EXPECT_EQ(server.finish(), 0) << server.err;
    EXPECT_FALSE(fs::exists(root));
}

} // namespace StateRootStartTest_test
