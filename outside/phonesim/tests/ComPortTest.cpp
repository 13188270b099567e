// The simulated phone on a COM port of the directory source, whose download mode shows as another
// port: it answers the switch request on its port, then leaves it and answers under the other
// name, in download mode and with its cookie.
#include "packet/PacketChannel.h"
#include "phonesim/SimulatedComPort.h"

#include "testing/TempFolder.h"
#include "win32/Errors.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace ComPortTest_test {

using namespace Zelk::Outside;
using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

constexpr ULONG generous = 20000; // a limit that a passing test never reaches

// Names put into a folder (made or renamed there), watched from the object's making on.
class FolderWatch {
public:
    explicit FolderWatch(const std::string& folder) : m_fd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK))
    {
        EXPECT_GE(::inotify_add_watch(m_fd, folder.c_str(), IN_CREATE | IN_MOVED_TO), 0);
    }
    ~FolderWatch() { ::close(m_fd); }
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // Waits until the name was put into the folder; false after the limit.
    bool waitFor(const std::string& name, int limitMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        for (;;) {
            alignas(inotify_event) char buffer[4096];
            ssize_t got = 0;
            while ((got = ::read(m_fd, buffer, sizeof buffer)) > 0) {
                for (const char* at = buffer; at < buffer + got;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(at);
                    if (event->len > 0 && name == event->name) {
                        return true;
                    }
                    at += sizeof(inotify_event) + event->len;
                }
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            if (left <= 0) {
                return false;
            }
            pollfd ready{m_fd, POLLIN, 0};
            ::poll(&ready, 1, static_cast<int>(left));
        }
    }

private:
    int m_fd;
};

// A line to the tty that a COM name links to, opened raw as a port component opens it.
void attachTo(PacketChannel& line, const std::string& link)
{
    PseudoTerminal pty;
    pty.slavePath = fs::read_symlink(link).string();
    line.attach(pty.openRawSlave());
}

TEST(SimulatedComPort, APhoneThatMovesWhenSwitchedAnswersUnderTheOtherNameInDownloadMode)
{
    ZelkTest::StateRoot root;
    const std::string serial = root.path() + "/dev/serial";
    fs::create_directories(serial);
    SimulatedComPort com("COM7", {0xA1B2C3D4, 77, modeDiagnostic});
    constexpr uint64_t cookie = 0x0807060504030201ull;
    com.phone().cookie().plant(cookie);
    com.moveWhenSwitched("COM8");
    FolderWatch watch(serial);

    PacketChannel line;
    attachTo(line, serial + "/COM7");
    Bytes response(32);
    ULONG length = static_cast<ULONG>(response.size());
    const BYTE switchRequest = 0x3A;
    ASSERT_EQ(line.exchange(1, &switchRequest, 1, generous, &length, response.data()), S_OK);
    EXPECT_EQ(Bytes(response.begin(), response.begin() + length), Bytes{0x3A}) << "the switch is answered first";
    ASSERT_TRUE(watch.waitFor("COM8", generous));
    line.close();
    std::error_code ec;
    EXPECT_FALSE(fs::exists(fs::symlink_status(serial + "/COM7", ec))) << "its port went";
    EXPECT_EQ(com.phone().identity().mode, modeDownload);

    PacketChannel next;
    attachTo(next, serial + "/COM8");
    const Bytes downloadRead = {0x19};
    length = static_cast<ULONG>(response.size());
    ASSERT_EQ(next.exchange(1, downloadRead.data(), 5, generous, &length, response.data()), S_OK);
    EXPECT_EQ(Bytes(response.begin(), response.begin() + length), (Bytes{0x19, 0x08, 1, 2, 3, 4, 5, 6, 7, 8}))
        << "the cookie came along";
    next.close();
}

// A simulator that was killed left its link; its pseudo-terminal's number goes to the next
// simulator, under another name. The new one's name is the tty's only name: the stale link and its
// phone file go.
TEST(SimulatedComPort, AStaleLinkToTheReusedTtyGoesWhenTheNewPortIsLinked)
{
    ZelkTest::StateRoot root;
    const std::string serial = root.path() + "/dev/serial";
    fs::create_directories(serial);
    // The kernel gives the lowest free number; another test may take it meanwhile: a few tries.
    for (int attempt = 0; attempt < 10; ++attempt) {
        std::string reused;
        {
            PseudoTerminal dead = PseudoTerminal::open();
            reused = dead.slavePath;
            linkComPort(root.path(), "COM9", reused, "Brevanta USB Diag Port", true);
        }
        SimulatedComPort com("COM10", {0xA1B2C3D4, 77, modeDiagnostic});
        if (fs::read_symlink(serial + "/COM10") != reused) {
            unlinkComPort(root.path(), "COM9");
            continue;
        }
        std::error_code ec;
        EXPECT_FALSE(fs::exists(fs::symlink_status(serial + "/COM9", ec))) << "the stale link stayed";
        EXPECT_FALSE(fs::exists(serial + "/COM9.device"));
        EXPECT_TRUE(fs::exists(serial + "/COM10.device"));
        return;
    }
    GTEST_SKIP() << "no pseudo-terminal's number was given again";
}

} // namespace ComPortTest_test
