// ZelkPhoneSim as a process in a state root of the test's own: SIGHUP (its terminal closed) ends
// it in order as SIGTERM does, its COM link removed with it; an argument that is not UTF-8 is
// refused before any link is made; a phone file it cannot write (a full file system, a folder in
// the file's place) is said with its reason and ends it with 1, leaving no link, no phone file and
// no temporary behind: it never reports a phone it did not link.
#include "testing/Mounts.h"
#include "testing/Program.h"
#include "testing/ScopedEnv.h"
#include "testing/TempFolder.h"
#include "win32/process/ProcessLaunch.h"
#include "win32/sync/Event.h"
#include "win32/sync/Handle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace PhoneSimProgramTest_test {

// The program started in the root, its standard output and error on a pipe of the test.
class PhoneSimRun {
public:
    PhoneSimRun(const ZelkTest::StateRoot& root, const std::vector<std::string>& arguments)
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            return;
        }
        ZelkTest::ScopedEnv zelkRoot("ZELK_ROOT", root.path());
        platform::SpawnRequest request;
        request.program = ZELK_PHONESIM_PROGRAM;
        request.arguments = {request.program};
        request.arguments.insert(request.arguments.end(), arguments.begin(), arguments.end());
        request.standardDescriptors[1] = ends[1];
        request.standardDescriptors[2] = ends[1];
        m_process = platform::spawnProcess(request, &m_processId);
        ::close(ends[1]);
        m_output = ends[0];
    }
    ~PhoneSimRun()
    {
        if (m_process) {
            TerminateProcess(m_process, 1);
            WaitForSingleObject(m_process, 20000);
            CloseHandle(m_process);
        }
        if (m_output >= 0) {
            ::close(m_output);
        }
    }

    // Reads until the output holds the text; false when the program ended or the limit passed.
    bool waitFor(const std::string& text, int limitMs = 20000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        while (output.find(text) == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd readable{m_output, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&readable, 1, int(left.count())) <= 0) {
                return false;
            }
            char buffer[1024];
            const ssize_t n = ::read(m_output, buffer, sizeof buffer);
            if (n <= 0) {
                return false;
            }
            output.append(buffer, size_t(n));
        }
        return true;
    }
    void signal(int number) { ::kill(pid_t(m_processId), number); }
    // The exit code (~0u when it did not end within the limit: it is ended then), and the rest
    // of the output.
    DWORD finish()
    {
        DWORD code = ~0u;
        if (!m_process) {
            return code;
        }
        if (WaitForSingleObject(m_process, 20000) == WAIT_OBJECT_0) {
            GetExitCodeProcess(m_process, &code);
        } else {
            TerminateProcess(m_process, 1);
        }
        WaitForSingleObject(m_process, 20000);
        CloseHandle(std::exchange(m_process, nullptr));
        for (char buffer[1024];;) {
            const ssize_t n = ::read(m_output, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            output.append(buffer, size_t(n));
        }
        return code;
    }

    std::string output;

private:
    HANDLE m_process = nullptr;
    DWORD m_processId = 0;
    int m_output = -1;
};

namespace fs = std::filesystem;

const std::string phoneSimProgram = ZELK_PHONESIM_PROGRAM;

// The names in the root's dev/serial folder, sorted.
std::vector<std::string> serialFolder(const std::string& root)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root + "/dev/serial")) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string notWritten(const std::string& root, const std::string& reason)
{
    return "ZelkPhoneSim: the phone file " + root + "/dev/serial/COM7.device cannot be written: " + reason + "\n";
}

TEST(PhoneSimProgram, OnAFullFileSystemItSaysSoAndEndsWith1)
{
    ZelkTest::StateRoot root;
    fs::create_directories(root.path() + "/dev");
    ZelkTest::SmallFileSystem disk(root.path() + "/dev", 64 * 1024);
    if (!disk.mounted()) {
        GTEST_SKIP() << disk.whyNot();
    }
    fs::create_directories(root.path() + "/dev/serial");
    ASSERT_TRUE(disk.fill());
    const ZelkTest::ProgramOutput run = ZelkTest::runCapturing(root.path(), phoneSimProgram, {"COM7"});
    EXPECT_EQ(run.exitCode, 1u);
    EXPECT_EQ(run.err, notWritten(root.path(), "There is not enough space on the disk. (112)"));
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(serialFolder(root.path()), std::vector<std::string>{});
}

// The same road where nothing can be mounted: the phone file cannot take the place of a folder.
TEST(PhoneSimProgram, APhoneFileThatCannotBeReplacedIsSaidAndEndsWith1)
{
    ZelkTest::StateRoot root;
    fs::create_directories(root.path() + "/dev/serial/COM7.device");
    const ZelkTest::ProgramOutput run = ZelkTest::runCapturing(root.path(), phoneSimProgram, {"COM7"});
    EXPECT_EQ(run.exitCode, 1u);
    EXPECT_EQ(run.err, notWritten(root.path(), "Access is denied. (5)"));
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(serialFolder(root.path()), std::vector<std::string>{"COM7.device"});
}

TEST(PhoneSimProgram, SighupEndsItInOrderAndItsLinkGoes)
{
    ZelkTest::StateRoot root;
    const std::string link = root.path() + "/dev/serial/COM9";
    PhoneSimRun program(root, {"COM9"});
    ASSERT_TRUE(program.waitFor("COM9 -> ")) << program.output;
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    program.signal(SIGHUP);
    EXPECT_EQ(program.finish(), 0u) << program.output;
    EXPECT_FALSE(std::filesystem::is_symlink(link));
    EXPECT_FALSE(std::filesystem::exists(link + ".device"));
}

TEST(PhoneSimProgram, AnArgumentThatIsNoTextIsRefused)
{
    ZelkTest::StateRoot root;
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"COM\xff"}, std::vector<std::string>{"COM9", "--description", "caf\xe9"}}) {
        PhoneSimRun program(root, arguments);
        EXPECT_EQ(program.finish(), 2u) << program.output;
        EXPECT_NE(program.output.find("ZelkPhoneSim: refused argument \""), std::string::npos) << program.output;
        EXPECT_FALSE(std::filesystem::exists(root.path() + "/dev/serial")) << "a link was made";
    }
}

} // namespace PhoneSimProgramTest_test
