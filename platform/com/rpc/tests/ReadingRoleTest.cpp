// The reading role of a connection (ReadingRole.h): one holder at a time, a holder that lost
// the reading to a hand-on knows it, a hand-on is taken back only while nobody took the reading,
// watcher generations, and what a thread held before a nested take.
#include "com/rpc/ConnectionParts.h"

#include <gtest/gtest.h>

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <vector>

namespace ReadingRoleTest_test {

using Com::Rpc::FrameInput;
using Com::Rpc::Got;
using Com::Rpc::ReadingRole;
using Taker = ReadingRole::Taker;
using Look = ReadingRole::Look;
using Released = ReadingRole::Released;

// A socket in an epoll set, as a connection has it, and the peer's end.
class Socket {
public:
    Socket()
    {
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_ends), 0);
        m_events = ::epoll_create1(EPOLL_CLOEXEC);
        epoll_event event{};
        event.events = EPOLLIN | EPOLLONESHOT;
        EXPECT_EQ(::epoll_ctl(m_events, EPOLL_CTL_ADD, m_ends[0], &event), 0);
    }
    ~Socket()
    {
        ::close(m_events);
        ::close(m_ends[0]);
        ::close(m_ends[1]);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    int events() const { return m_events; }
    int socket() const { return m_ends[0]; }
    // Frames of the given lengths (at least the common header), from the peer.
    void send(std::initializer_list<uint32_t> lengths)
    {
        for (uint32_t length : lengths) {
            std::vector<uint8_t> frame(4 + length);
            std::memcpy(frame.data(), &length, 4);
            ASSERT_EQ(::send(m_ends[1], frame.data(), frame.size(), MSG_NOSIGNAL), ssize_t(frame.size()));
        }
    }

private:
    int m_ends[2] = {-1, -1};
    int m_events = -1;
};

// What another thread finds: whether it holds the reading, and whether it can take it.
bool heldElsewhere(ReadingRole& role)
{
    return std::async(std::launch::async, [&] { return role.heldByMe(); }).get();
}
bool takenElsewhere(ReadingRole& role)
{
    return std::async(std::launch::async,
                      [&] {
                          const bool took = role.take(Taker::Other);
                          if (took) {
                              role.release();
                          }
                          return took;
                      })
        .get();
}

// Later than any call has run.
ReadingRole::Clock::time_point later()
{
    return ReadingRole::Clock::now() + std::chrono::hours(1);
}

TEST(RpcReadingRole, OneHolderAtATime)
{
    Socket socket;
    ReadingRole role(socket.events(), socket.socket());
    const ReadingRole::ThreadScope scope;
    EXPECT_FALSE(role.heldByMe());
    ASSERT_TRUE(role.take(Taker::Other));
    EXPECT_TRUE(role.heldByMe());
    EXPECT_FALSE(heldElsewhere(role));
    EXPECT_FALSE(takenElsewhere(role)) << "taken while another thread holds it";
    EXPECT_TRUE(role.resume());

    // The holder runs a call: the watchdog leaves it alone for a while, then hands the reading on.
    ReadingRole::HandOn handOn;
    EXPECT_EQ(role.look(ReadingRole::Clock::now(), std::chrono::hours(1), handOn), Look::Idle)
        << "a holder that reads is not handed on";
    role.startRunning();
    EXPECT_EQ(role.look(ReadingRole::Clock::now(), std::chrono::hours(1), handOn), Look::Running);
    EXPECT_EQ(role.look(later(), std::chrono::milliseconds(10), handOn), Look::HandedOn);
    EXPECT_EQ(handOn.from, Taker::Other);

    // The old holder finds out at its next look.
    EXPECT_FALSE(role.heldByMe());
    EXPECT_FALSE(role.resume());
    EXPECT_EQ(role.release(), Released::NotHeld);
    EXPECT_TRUE(takenElsewhere(role));

    // With nothing buffered, letting go arms the socket; with whole frames in the input, the
    // holder is told to hand them to another thread.
    ASSERT_TRUE(role.take(Taker::Other));
    EXPECT_EQ(role.release(), Released::Armed);
    socket.send({8, 8});
    ASSERT_TRUE(role.take(Taker::Other));
    const uint8_t* frame = nullptr;
    size_t size = 0;
    EXPECT_EQ(role.input().next(frame, size, true), Got::Frame);
    EXPECT_EQ(role.release(), Released::FramesWaiting);
}

TEST(RpcReadingRole, AHandOnIsTakenBackOnlyWhileNobodyTookTheReading)
{
    Socket socket;
    ReadingRole role(socket.events(), socket.socket());
    const ReadingRole::ThreadScope scope;
    struct Case {
        const char* name;
        bool takenMeanwhile;
    } cases[] = {{"nobody took it", false}, {"another thread took it", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(role.take(Taker::Other));
        role.startRunning();
        ReadingRole::HandOn handOn;
        ASSERT_EQ(role.look(later(), std::chrono::milliseconds(10), handOn), Look::HandedOn);
        std::promise<void> release;
        std::future<bool> other;
        if (c.takenMeanwhile) {
            std::promise<void> took;
            other = std::async(std::launch::async, [&] {
                const bool taken = role.take(Taker::Other);
                took.set_value();
                release.get_future().wait();
                if (taken) {
                    role.release();
                }
                return taken;
            });
            took.get_future().wait();
        }
        role.takeBack(handOn);
        EXPECT_EQ(role.heldByMe(), !c.takenMeanwhile);
        if (c.takenMeanwhile) {
            release.set_value();
            EXPECT_TRUE(other.get());
        } else {
            // Taken back still running: the watchdog looks again.
            EXPECT_EQ(role.look(later(), std::chrono::milliseconds(10), handOn), Look::HandedOn);
        }
        EXPECT_FALSE(role.heldByMe());
    }
}

TEST(RpcReadingRole, AHandOnFromTheWatcherStartsANewGeneration)
{
    Socket socket;
    ReadingRole role(socket.events(), socket.socket());
    const ReadingRole::ThreadScope scope;
    EXPECT_TRUE(role.isWatcher(0));
    ASSERT_TRUE(role.take(Taker::Watcher));
    role.startRunning();
    ReadingRole::HandOn handOn;
    ASSERT_EQ(role.look(later(), std::chrono::milliseconds(10), handOn), Look::HandedOn);
    EXPECT_EQ(handOn.from, Taker::Watcher);
    EXPECT_EQ(handOn.generation, 1u);
    EXPECT_FALSE(role.isWatcher(0)) << "the old watcher ends after its call";
    EXPECT_TRUE(role.isWatcher(1));
    role.takeBack(handOn); // no thread could start: the old watcher goes on
    EXPECT_TRUE(role.isWatcher(0));
    EXPECT_TRUE(role.heldByMe());
}

TEST(RpcReadingRole, ANestedTakeGivesBackWhatTheThreadHeld)
{
    Socket first, second;
    ReadingRole outer(first.events(), first.socket());
    ReadingRole inner(second.events(), second.socket());
    const ReadingRole::ThreadScope scope;
    ASSERT_TRUE(outer.take(Taker::Other));
    {
        const ReadingRole::ThreadScope nested;
        ASSERT_TRUE(inner.take(Taker::Other));
        EXPECT_TRUE(inner.heldByMe());
        EXPECT_FALSE(outer.heldByMe()) << "a thread reads one connection at a time";
        inner.release();
    }
    EXPECT_TRUE(outer.heldByMe());
    outer.release();
}

#if ZELK_RPC_CHECKS
TEST(RpcReadingRoleDeathTest, OnlyAThreadThatTookTheReadingResumesOrLetsGoOfIt)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Socket socket;
    ReadingRole role(socket.events(), socket.socket());
    EXPECT_DEATH(role.resume(), "resumes a reading it did not take");
    EXPECT_DEATH(role.release(), "lets go of a reading it did not take");
    EXPECT_DEATH(role.input(), "does not hold the reading");
}
#endif

} // namespace ReadingRoleTest_test
