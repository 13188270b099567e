// Following the DSR line (packet/DsrWatch.h) over modem lines of the test's own: each change of
// DSR reported once and nothing for the other lines, a device without lines refused, a device
// that fails ending the watch, a stop while the thread waits and one from the callback, the
// duplicate descriptor closed; and the kernel's lines on a pseudo-terminal, which has none.
#include "packet/DsrWatch.h"
#include "testing/OpenDescriptors.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <future>
#include <mutex>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace DsrWatchTest_test {

using Zelk::Outside::DsrWatch;
using Zelk::Outside::ModemLines;
using namespace std::chrono_literals;

// Lines a test sets; a wait ends at a change, an interruption or the device's failure.
class TestLines : public ModemLines {
public:
    int read(int) override
    {
        std::lock_guard guard(m_lock);
        return m_none ? -1 : m_lines;
    }
    Wait waitForChange(int, int) override
    {
        std::unique_lock lock(m_lock);
        const uint64_t seen = m_changes;
        ++m_waits;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_changes != seen || m_interrupted || m_gone; });
        if (m_interrupted) {
            m_interrupted = false;
            return Wait::Interrupted;
        }
        return m_gone ? Wait::Failed : Wait::Changed;
    }
    void interrupt(std::thread&) override
    {
        std::lock_guard guard(m_lock);
        m_interrupted = true;
        m_changed.notify_all();
    }

    void set(int lines)
    {
        std::lock_guard guard(m_lock);
        m_lines = lines;
        ++m_changes;
        m_changed.notify_all();
    }
    void fail()
    {
        std::lock_guard guard(m_lock);
        m_gone = true;
        m_changed.notify_all();
    }
    void haveNone()
    {
        std::lock_guard guard(m_lock);
        m_none = true;
    }
    // What a watch reported through its callback.
    void report(bool dsr)
    {
        std::lock_guard guard(m_lock);
        m_reports.push_back(dsr);
        m_changed.notify_all();
    }
    std::vector<bool> reports()
    {
        std::lock_guard guard(m_lock);
        return m_reports;
    }
    // Waits until the watch has begun n waits in all, or reported n changes.
    bool waitForWaits(int n)
    {
        return waitUntil([&] { return m_waits >= n; });
    }
    bool waitForReports(size_t n)
    {
        return waitUntil([&] { return m_reports.size() >= n; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_lines = TIOCM_CTS;
    uint64_t m_changes = 0;
    int m_waits = 0;
    bool m_interrupted = false;
    bool m_gone = false;
    bool m_none = false;
    std::vector<bool> m_reports;

    template<class Predicate>
    bool waitUntil(Predicate ready)
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, 20s, ready);
    }
};

size_t openDescriptors()
{
    return ZelkTest::openDescriptors().size();
}

// Runs stop() on another thread; false when it did not return within the limit.
bool stopsInTime(DsrWatch& watch)
{
    auto stopped = std::async(std::launch::async, [&] { watch.stop(); });
    return stopped.wait_for(20s) == std::future_status::ready;
}

class DsrWatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override { ::close(fd); }

    TestLines lines;
    int fd = -1;
};

TEST_F(DsrWatchTest, EachChangeOfDsrIsReportedOnceAndTheOtherLinesAreNot)
{
    DsrWatch watch(lines);
    bool dsr = true;
    ASSERT_TRUE(watch.start(
        fd, [&](bool up) { lines.report(up); }, &dsr));
    EXPECT_FALSE(dsr) << "the state when the watch began";
    const struct {
        int lines;
        std::vector<bool> after;
    } steps[] = {
        {TIOCM_CTS | TIOCM_DSR, {true}}, {TIOCM_DSR, {true}}, // CTS fell: nothing
        {TIOCM_DSR | TIOCM_CD, {true}},  {0, {true, false}},
        {TIOCM_RNG, {true, false}},      {TIOCM_DSR, {true, false, true}},
    };
    int waits = 1;
    for (const auto& step : steps) {
        ASSERT_TRUE(lines.waitForWaits(waits)) << "the watch waits on the line";
        lines.set(step.lines);
        ++waits;
        ASSERT_TRUE(lines.waitForWaits(waits)) << "the change was taken";
        EXPECT_EQ(lines.reports(), step.after) << "lines " << step.lines;
    }
    EXPECT_TRUE(stopsInTime(watch)) << "a stop while the thread waits";
    EXPECT_FALSE(watch.running());
}

TEST_F(DsrWatchTest, ADeviceWithoutModemLinesIsRefused)
{
    lines.haveNone();
    DsrWatch watch(lines);
    bool dsr = false;
    EXPECT_FALSE(watch.start(
        fd, [&](bool up) { lines.report(up); }, &dsr));
    EXPECT_FALSE(watch.running());
    EXPECT_FALSE(watch.start(
        -1, [&](bool up) { lines.report(up); }, &dsr));
}

TEST_F(DsrWatchTest, TheWatchEndsWhenTheDeviceFailsAndClosesItsDescriptorAtStop)
{
    const size_t before = openDescriptors();
    DsrWatch watch(lines);
    ASSERT_TRUE(watch.start(
        fd, [&](bool up) { lines.report(up); }, nullptr));
    EXPECT_EQ(openDescriptors(), before + 1) << "a duplicate of its own";
    ASSERT_TRUE(lines.waitForWaits(1));
    lines.fail();
    EXPECT_TRUE(stopsInTime(watch));
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_TRUE(lines.reports().empty());
    // A new start after a stop follows the line again.
    TestLines again;
    DsrWatch second(again);
    ASSERT_TRUE(second.start(
        fd, [&](bool up) { again.report(up); }, nullptr));
    ASSERT_TRUE(again.waitForWaits(1));
    again.set(TIOCM_DSR);
    EXPECT_TRUE(again.waitForReports(1));
    EXPECT_TRUE(stopsInTime(second));
    EXPECT_EQ(openDescriptors(), before);
}

TEST_F(DsrWatchTest, AStopFromTheCallbackLetsTheThreadEndOnItsOwn)
{
    DsrWatch watch(lines);
    ASSERT_TRUE(watch.start(
        fd,
        [&](bool up) {
            watch.stop();
            lines.report(up);
        },
        nullptr));
    ASSERT_TRUE(lines.waitForWaits(1));
    lines.set(TIOCM_DSR);
    ASSERT_TRUE(lines.waitForReports(1));
    EXPECT_FALSE(watch.running());
    lines.set(0);
    EXPECT_EQ(lines.reports(), std::vector<bool>{true}) << "nothing after the stop";
}

TEST(DsrWatchKernel, APseudoTerminalHasNoModemLinesToFollow)
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0);
    EXPECT_EQ(Zelk::Outside::kernelModemLines().read(slave), -1);
    DsrWatch watch;
    EXPECT_FALSE(watch.start(
        slave, [](bool) {}, nullptr));
    ::close(slave);
    ::close(master);
}

} // namespace DsrWatchTest_test
