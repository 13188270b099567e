// The lines about refused TCP peers (TcpServer/TcpRefusals.h), on a clock of the test's own: a
// line per address and minute, the address's further refusals summed up once its minute is
// over, and the addresses past the bound counted together.
#include "TcpServer/TcpRefusals.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace TcpRefusalsTest_test {

using TcpServer::TcpRefusals;
using Clock = TcpRefusals::Clock;
using Lines = std::vector<std::string>;

class TcpRefusalLines : public ::testing::Test {
protected:
    // The lines written since the last call.
    Lines written() { return std::exchange(lines, {}); }
    static Clock::time_point at(int seconds)
    {
        return Clock::time_point(std::chrono::hours(1) + std::chrono::seconds(seconds));
    }

    Lines lines;
    TcpRefusals refusals{[this](const std::string& line) { lines.push_back(line); }};
};

constexpr uint32_t peer = 0x0A000004; // 10.0.0.4

TEST_F(TcpRefusalLines, ALinePerAddressAMinuteAndTheRestSummedUpAfterIt)
{
    refusals.refused(peer, 5000, "the TCP server keeps 64 incoming ports already", at(0));
    EXPECT_EQ(written(),
              Lines{"TOVIK Server: TCP peer 10.0.0.4:5000 refused: the TCP server keeps 64 incoming ports already"});
    refusals.refused(peer, 5001, "the TCP server keeps 64 incoming ports already", at(1));
    refusals.refused(peer, 5002, "its port COM30001 is connected still", at(30));
    refusals.flush(at(59));
    EXPECT_EQ(written(), Lines{}) << "within the minute";
    refusals.flush(at(60));
    EXPECT_EQ(written(), Lines{"TOVIK Server: TCP peer 10.0.0.4 refused 2 more times within a minute: its port "
                               "COM30001 is connected still"});

    // The next minute begins with a line of its own; a minute without more refusals ends silently.
    refusals.refused(peer, 5003, "its port COM30001 is connected still", at(61));
    EXPECT_EQ(written(), Lines{"TOVIK Server: TCP peer 10.0.0.4:5003 refused: its port COM30001 is connected still"});
    refusals.refused(peer, 5004, "its port COM30001 is connected still", at(121));
    EXPECT_EQ(written(), Lines{"TOVIK Server: TCP peer 10.0.0.4:5004 refused: its port COM30001 is connected still"});
    refusals.flush(at(1000), true);
    EXPECT_EQ(written(), Lines{});
}

TEST_F(TcpRefusalLines, AddressesPastTheBoundAreCountedTogether)
{
    // Refusals of 100 addresses, three times each: lines of their own for the first 32.
    for (int round = 0; round < 3; ++round) {
        for (uint32_t i = 0; i < 100; ++i) {
            refusals.refused(peer + i, 6000, "full", at(round));
        }
    }
    const Lines first = written();
    ASSERT_EQ(first.size(), TcpRefusals::maxAddresses);
    EXPECT_EQ(first.front(), "TOVIK Server: TCP peer 10.0.0.4:6000 refused: full");
    EXPECT_EQ(first.back(), "TOVIK Server: TCP peer 10.0.0.35:6000 refused: full");

    // The listener stops: everything is summed up, each of the 32 and the others in one line.
    refusals.flush(at(10), true);
    const Lines sums = written();
    ASSERT_EQ(sums.size(), TcpRefusals::maxAddresses + 1);
    EXPECT_EQ(sums.front(), "TOVIK Server: TCP peer 10.0.0.4 refused 2 more times within a minute: full");
    EXPECT_EQ(sums.back(), "TOVIK Server: 204 connections of other TCP peers refused within a minute");

    // A minute later the bound has room again.
    refusals.refused(peer + 99, 6000, "full", at(100));
    EXPECT_EQ(written(), Lines{"TOVIK Server: TCP peer 10.0.0.103:6000 refused: full"});
}

} // namespace TcpRefusalsTest_test
