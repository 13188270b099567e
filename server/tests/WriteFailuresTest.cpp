// What the server says when the state root cannot take what it writes: a file system with no
// room for its single-instance lock (a full tmpfs, and the same through the space reservation's
// seam, so that it runs where nothing can be mounted).
#include "ServerProcess.h"

#include "ServerMain.h"

#include "testing/Child.h"
#include "testing/Mounts.h"
#include "testing/TempFolder.h"

#include "win32/Mutex.h"
#include "win32/Root.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

using ServerTest::readFile;

// The server's run in a process where no named mutex's file finds room, as on a full file
// system; its error stream goes to "server-err" in the state root.
int noRoomServerRole(const std::string&)
{
    platform::setReserveFileSpace([](int, int64_t) { return ENOSPC; });
    const int err = ::open((platform::stateRoot() + "/server-err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                           0600);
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

} // namespace
