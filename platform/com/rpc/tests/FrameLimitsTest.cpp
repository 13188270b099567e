// What a peer can make a connection hold (FrameInput.h): a frame past the limit is refused on
// its header, a frame not whole within the stall limit ends the connection, and an accepted
// connection must send its first frame within it (and may then stay idle). The cap on the
// frames of all connections is tested on the local server (LocalServerTest.cpp).
#include "RawPeer.h"
#include "TestInterfaces.h"

#include "com/rpc/FrameInput.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace FrameLimitsTest_test {

using namespace RpcTest;
using Com::Rpc::Connection;
using Com::Rpc::ConnectionOptions;
using Com::Rpc::maxFrameSize;

constexpr auto shortStall = std::chrono::milliseconds(300);

ConnectionOptions stallingAfter(std::chrono::milliseconds limit, bool awaitsFirstFrame = false)
{
    ConnectionOptions options;
    options.stallLimit = limit;
    options.awaitsFirstFrame = awaitsFirstFrame;
    return options;
}

TEST(RpcFrameLimits, AFrameAnnouncingMoreThanTheLimitIsRefusedOnItsHeader)
{
    const uint32_t largest = static_cast<uint32_t>(maxFrameSize - 4); // after its length
    const struct {
        const char* name;
        uint32_t length;
    } refused[] = {{"one byte past the limit", largest + 1}, {"60 MB", 60'000'000}, {"4 GB", 0xFFFFFFF0u}};
    for (const auto& c : refused) {
        Ends ends = openToRawPeer();
        ASSERT_TRUE(ends.connection);
        ends.peer->writeRaw(RawPeer::headerAnnouncing(c.length));
        EXPECT_TRUE(ends.peer->seesEnd()) << c.name << ": the connection waited for the body";
        EXPECT_TRUE(ends.connection->waitClosed(20000)) << c.name;
    }

    // The largest frame is read whole and answered: a call of an object that was never
    // exported, its arguments filling the frame.
    Ends ends = openToRawPeer();
    ASSERT_TRUE(ends.connection);
    std::vector<uint8_t> call = RawPeer::call(9, 12345, IID_ISample, 3, {});
    call.resize(largest);
    ends.peer->write(call);
    EXPECT_EQ(ends.peer->reply(9), CO_E_OBJNOTCONNECTED);
    EXPECT_TRUE(ends.peer->answersPing(10));
    ends.connection->close();
}

TEST(RpcFrameLimits, AFrameNotWholeWithinTheStallLimitEndsTheConnection)
{
    const std::vector<uint8_t> header = RawPeer::headerAnnouncing(2000);
    const struct {
        const char* name;
        std::vector<uint8_t> bytes; // what the peer sends, then nothing more
    } stalls[] = {
        {"part of a length", {0x10, 0x00}},
        {"a header without its body", header},
        {"a header and part of its body", bytes({header, std::vector<uint8_t>(500)})},
    };
    for (const auto& c : stalls) {
        Ends ends = openToRawPeer(stallingAfter(shortStall));
        ASSERT_TRUE(ends.connection);
        EXPECT_TRUE(ends.peer->answersPing(1)) << c.name << ": an idle connection stays";
        ends.peer->writeRaw(c.bytes);
        EXPECT_TRUE(ends.peer->seesEnd()) << c.name;
        EXPECT_TRUE(ends.connection->waitClosed(20000)) << c.name;
    }

    // A frame that trickles in, a byte every 20 ms (40 s in all), is not whole in time either:
    // the limit counts from its first byte, not from its last.
    {
        Ends ends = openToRawPeer(stallingAfter(shortStall));
        ASSERT_TRUE(ends.connection);
        ends.peer->writeRaw(header);
        std::atomic<bool> ended{false};
        std::thread trickle([&] {
            for (int i = 0; i < 2000 && !ended; ++i) {
                const uint8_t byte = 0;
                if (::send(ends.peer->descriptor(), &byte, 1, MSG_NOSIGNAL) != 1) {
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the peer's pace
            }
        });
        EXPECT_TRUE(ends.connection->waitClosed(20000)) << "a trickle kept the connection";
        ended = true;
        trickle.join();
    }

    // A caller that reads its own reply waits no longer for a reply that stops half-way: the
    // call fails as the connection ends.
    {
        Ends ends = openToRawPeer(stallingAfter(shortStall));
        ASSERT_TRUE(ends.connection);
        auto ping = std::async(std::launch::async, [&] { return ends.connection->ping(); });
        const std::vector<uint8_t> call = ends.peer->read();
        ASSERT_GE(call.size(), 8u);
        const std::vector<uint8_t> reply = RawPeer::replyTo(call, S_OK, 0);
        ends.peer->writeRaw(bytes({le<uint32_t>(static_cast<uint32_t>(reply.size())),
                                   std::vector<uint8_t>(reply.begin(), reply.begin() + 6)}));
        ASSERT_EQ(ping.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_EQ(ping.get(), RPC_E_DISCONNECTED);
    }
}

// A connection this process accepted must send its first frame within the stall limit; after
// that it may stay idle between calls, and so may a connection this process made.
TEST(RpcFrameLimits, OnlyAnAcceptedConnectionThatSendsNothingIsEnded)
{
    Ends client = openToRawPeer(stallingAfter(shortStall, true));
    Ends made = openToRawPeer(stallingAfter(shortStall, false));
    ASSERT_TRUE(client.connection && made.connection);
    EXPECT_TRUE(client.peer->answersPing(1));
    Ends silent = openToRawPeer(stallingAfter(shortStall, true));
    ASSERT_TRUE(silent.connection);

    EXPECT_TRUE(silent.peer->seesEnd());
    EXPECT_TRUE(silent.connection->waitClosed(20000));
    // Both were there before the silent one and idle since: they serve on.
    EXPECT_TRUE(client.peer->answersPing(2));
    EXPECT_TRUE(made.peer->answersPing(3));
    EXPECT_FALSE(client.connection->isClosed());
    EXPECT_FALSE(made.connection->isClosed());
    client.connection->close();
    made.connection->close();
}

} // namespace FrameLimitsTest_test
