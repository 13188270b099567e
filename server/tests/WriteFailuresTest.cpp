// What the server says when the state root cannot take what it writes: a file system with no
// room for its single-instance lock (a full tmpfs, and the same through the space reservation's
// seam, so that it runs where nothing can be mounted); a registry database on a read-only file
// system, at a registration and at the stop's configuration save; a log that cannot take the
// output of a server that activation starts.
#include "ServerProcess.h"

#include "ServerMain.h"

#include "testing/Child.h"
#include "testing/Mounts.h"
#include "testing/TempFolder.h"

#include "Threading/Mutex.h"
#include "com/Activation.h"
#include "contract/TovikServerLib.h"
#include "win32/process/Root.h"
#include "win32/sync/Mutex.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace WriteFailuresTest_test {

using ServerTest::readFile;

// The server's run in a process where no named mutex's file finds room, as on a full file
// system; its error stream goes to "server-err" in the state root.
int noRoomServerRole(const std::string&)
{
    platform::setReserveFileSpace([](int, int64_t) { return ENOSPC; });
    const int err =
        ::open((platform::stateRoot() + "/server-err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (err < 0 || ::dup2(err, STDERR_FILENO) < 0) {
        return 3;
    }
    char program[] = "ZelkServer";
    char* argv[] = {program, nullptr};
    return serverMain(1, argv);
}
const ZelkTest::ChildRole noRoomServerEntry("zelk-server-no-room", noRoomServerRole);

std::string noRoomForTheLock(const std::string& root)
{
    return "ZelkServer: the lock \"ZELK Global Lock\" cannot be made in " + root +
           "/locks: There is not enough space on the disk. Free some space on that file system, then try again.\n";
}

// Without its single-instance lock the server could not tell whether another one runs: it says
// why and where, and ends with 1 (not -1, which says that another one runs).
TEST(ServerWriteFailures, NoRoomForTheSingleInstanceLockIsOneLineAndExit1)
{
    ZelkTest::StateRoot root;
    ZelkTest::Child server("zelk-server-no-room", "");
    EXPECT_EQ(server.finish(), 1u);
    EXPECT_EQ(readFile(root.path() + "/server-err"), noRoomForTheLock(root.path()));
}

// The program itself, its state root on a registered but full file system: the same line, and
// no SIGBUS.
TEST(ServerWriteFailures, OnAFullFileSystemTheServerSaysSoAndEndsWith1)
{
    ZelkTest::StateRoot root;
    ZelkTest::SmallFileSystem disk(root.path(), 8 << 20);
    if (!disk.mounted()) {
        GTEST_SKIP() << disk.whyNot();
    }
    ServerTest::registerServer(root);
    // As at a first start: the registration made the lock's file, a first start finds none.
    std::filesystem::remove_all(root.path() + "/locks");
    ASSERT_TRUE(disk.fill());
    const ServerTest::ProgramOutput run = ServerTest::runCapturing(root, ServerTest::serverProgram, {});
    EXPECT_EQ(run.exitCode, 1u) << run.err;
    EXPECT_EQ(run.err, noRoomForTheLock(root.path()));
    EXPECT_EQ(run.out, "");
}

std::string readOnlyDatabase(const std::string& root)
{
    return "ZelkServer: the registry database " + root +
           "/registry/registry.db cannot be written (attempt to write a readonly database): it, its folder or the "
           "file system they are on is read-only, so nothing can be registered or saved. Make them writable for "
           "this user (a file system mounted read-only: mount -o remount,rw), then try again.\n";
}

// A registration into a read-only registry says why, then that it failed, and ends with 1.
TEST(ServerWriteFailures, ARegistrationIntoAReadOnlyRegistrySaysWhy)
{
    ZelkTest::StateRoot root;
    ServerTest::registerServer(root);
    ZelkTest::ReadOnlyView readOnly(root.path() + "/registry/registry.db");
    if (!readOnly.mounted()) {
        GTEST_SKIP() << readOnly.whyNot();
    }
    for (const char* mode : {"-RegServer", "-UnregServer"}) {
        SCOPED_TRACE(mode);
        const ServerTest::ProgramOutput run = ServerTest::runCapturing(root, ServerTest::serverProgram, {mode});
        EXPECT_EQ(run.exitCode, 1u);
        EXPECT_EQ(run.err.find(readOnlyDatabase(root.path())), 0u) << run.err;
        EXPECT_NE(run.err.find(std::string("ZelkServer: ") + mode + " failed, HR = 0x80070005\n"), std::string::npos)
            << run.err;
    }
}

// A server whose registry cannot be written serves all the same; at its stop the configuration
// save says what it could not save and why, and the exit status says it failed.
TEST(ServerWriteFailures, AConfigurationThatCannotBeSavedAtTheStopIsSaidAndEndsWith1)
{
    ZelkTest::StateRoot root;
    ZelkTest::TempFolder folder;
    ServerTest::registerServer(root);
    ZelkTest::ReadOnlyView readOnly(root.path() + "/registry/registry.db");
    if (!readOnly.mounted()) {
        GTEST_SKIP() << readOnly.whyNot();
    }
    const std::string err = folder.native("err.txt");
    ServerTest::RunningServer server(root, {}, folder.native("trace.txt"), {}, err);
    ASSERT_TRUE(server.waitForTrace("TOVIK Server: running")) << readFile(err);
    EXPECT_EQ(server.stop(), 1u);
    const std::string said = readFile(err);
    EXPECT_NE(said.find(readOnlyDatabase(root.path())), std::string::npos) << said;
    EXPECT_NE(said.find("ZelkServer: the configuration was not saved in full: Auto Port Addition (Access is denied.); "
                        "Auto Server Shutdown (Access is denied.). What was saved before stays for the next start.\n"),
              std::string::npos)
        << said;
}

// A server that activation starts on a full file system, whose log cannot take its lines: the
// client that started it shows why the start failed, whether the server ends before it serves its
// classes (no room for its single-instance lock) or after (room for that lock only).
TEST(ServerWriteFailures, AStartOnAFullFileSystemShowsItsReasonToTheActivatingClient)
{
    ZelkTest::StateRoot root;
    ServerTest::registerServer(root);
    const std::string locks = root.path() + "/locks";
    const std::string noSpace = " cannot be made in " + locks + ": There is not enough space on the disk.";
    struct Row {
        const char* name;
        bool lockRoom;
        std::string said;
    };
    const Row rows[] = {
        {"no room for the single-instance lock", false, "ZelkServer: the lock \"ZELK Global Lock\"" + noSpace},
        {"room for the single-instance lock only", true,
         "ZelkServer: the component registry cannot be made: the lock "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all(locks);
        std::filesystem::create_directories(locks);
        ZelkTest::SmallFileSystem log(root.path() + "/log", 4096);
        ZelkTest::SmallFileSystem lockFolder(locks, 4096); // one page: the single-instance lock's
        if (!log.mounted() || !lockFolder.mounted()) {
            GTEST_SKIP() << log.whyNot() << lockFolder.whyNot();
        }
        ASSERT_TRUE(log.fill());
        if (!row.lockRoom) {
            ASSERT_TRUE(lockFolder.fill());
        }
        const ServerTest::ProgramOutput listed = ServerTest::runCapturing(
            root, (std::filesystem::path(ServerTest::serverProgram).parent_path() / "ZelkEmmcFlash").string(),
            {"-l", root.path() + "/disks.csv"});
        EXPECT_EQ(listed.exitCode, 1u);
        EXPECT_NE(listed.err.find(row.said), std::string::npos) << listed.err;
        EXPECT_NE(listed.err.find(noSpace), std::string::npos) << listed.err;
        EXPECT_NE(listed.err.find("Failed to connect to ZELK server."), std::string::npos) << listed.err;
        EXPECT_FALSE(std::filesystem::exists(root.path() + "/disks.csv"));
    }
}

// With no log to take a started server's output, its error messages come to the activating
// client's error stream after one line that says why; its other lines go nowhere. (The test
// holds the single-instance lock, so the started server ends at once with its one line.)
TEST(ServerWriteFailures, WithoutItsLogAStartedServersErrorsComeToTheClient)
{
    ZelkTest::StateRoot root;
    ASSERT_EQ(ServerTest::runServer(root, {"-RegServer"}), 0u);
    std::filesystem::create_directories(root.path() + "/log/ZelkServer.log");
    Zelk::Threading::Mutex lock("ZELK Global Lock");
    ASSERT_TRUE(lock.Lock(0));
    ::testing::internal::CaptureStderr();
    IUnknown* object = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_ThreadTraceSnapshot, nullptr, CLSCTX_LOCAL_SERVER, COM_IID_OUT(&object)),
              CO_E_SERVER_EXEC_FAILURE);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "zelk_server_tests: the output of " + ServerTest::serverProgram + " cannot go to " + root.path() +
                  "/log/ZelkServer.log (Is a directory); its error messages come here\n"
                  "ZelkServer: another ZelkServer is running in the state root " +
                  root.path() +
                  "; this one ends. Stop that one first, or give this one a root of its own (ZELK_ROOT).\n");
    EXPECT_TRUE(lock.Unlock());
}

} // namespace WriteFailuresTest_test
