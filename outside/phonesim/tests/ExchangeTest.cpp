// The exchange engine (packet/PacketChannel.h) against the simulated phone on a pseudo-terminal:
// what the phone answers by its mode, the results of an exchange as a table (answered, silent,
// late, garbled, truncated, short buffer, bad arguments), a lost line, an abort during an
// exchange, the end of a group of exchanges, and eight threads sharing one line.
#include "packet/PacketChannel.h"
#include "packet/PhoneProtocol.h"
#include "phonesim/SimulatedPhone.h"

#include "testing/OpenDescriptors.h"
#include "win32/Errors.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <system_error>
#include <thread>

namespace ExchangeTest_test {

using namespace Zelk::Outside;
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

constexpr ULONG generous = 20000; // ms: a limit that a passing test never reaches

// A pseudo-terminal with a simulated phone on its master and a channel on its slave (raw).
class Line : public ::testing::Test {
protected:
    void SetUp() override
    {
        pty = PseudoTerminal::open();
        phone.serve(pty.master.release());
        channel.attach(pty.openRawSlave());
        // An echo of every diagnostic request with command 0x42, prefixed by 0x42.
        phone.setHandler(1, 0x42, [](const Bytes& request) { return std::optional<Bytes>(request); });
    }
    void TearDown() override
    {
        channel.close();
        phone.hangUp();
        pty.close();
    }

    HRESULT exchange(const Bytes& request, LONG kind, ULONG timeoutMs, Bytes& response, ULONG room = 256)
    {
        response.assign(room, 0xEE);
        ULONG length = room;
        const HRESULT hr = channel.exchange(static_cast<ULONG>(request.size()), request.data(), kind, timeoutMs,
                                            &length, response.data());
        lengthOut = length;
        if (SUCCEEDED(hr)) {
            response.resize(length);
        }
        return hr;
    }

    PseudoTerminal pty;
    SimulatedPhone phone{SimulatedPhone::Identity{0xA1B2C3D4, 77, modeDiagnostic}};
    PacketChannel channel;
    ULONG lengthOut = 0;
};

TEST_F(Line, AnIdentifyRequestIsAnsweredWithThePhonesIdentityInItsModesKindOnly)
{
    Bytes response;
    ASSERT_EQ(exchange({PhoneProtocol::commandIdentify}, 1, generous, response), S_OK);
    ASSERT_EQ(response.size(), PhoneProtocol::identifyResponseSize);
    EXPECT_EQ(response[1], modeDiagnostic);
    EXPECT_EQ(PhoneProtocol::getUint32(&response[2]), 0xA1B2C3D4u);
    EXPECT_EQ(PhoneProtocol::getUint32(&response[6]), 77u);
    EXPECT_EQ(exchange({PhoneProtocol::commandIdentify}, 5, 200, response), HRESULT_FROM_WIN32(ERROR_TIMEOUT));

    // Switched to download, it answers kind 5 only.
    ASSERT_EQ(exchange({PhoneProtocol::commandSetMode, modeDownload}, 1, generous, response), S_OK);
    EXPECT_EQ(response, (Bytes{PhoneProtocol::commandSetMode, 0}));
    EXPECT_EQ(exchange({PhoneProtocol::commandIdentify}, 1, 200, response), HRESULT_FROM_WIN32(ERROR_TIMEOUT));
    ASSERT_EQ(exchange({PhoneProtocol::commandIdentify}, 5, generous, response), S_OK);
    EXPECT_EQ(response[1], modeDownload);
}

TEST_F(Line, ExchangeResults)
{
    const Bytes request = {0x42, 1, 2, 3, 0x7E, 0x7D};
    struct Case {
        const char* name;
        std::function<void(SimulatedPhone&)> script;
        const Bytes* request;
        LONG kind;
        ULONG timeout;
        ULONG room;
        HRESULT expected;
        ULONG length;
    } cases[] = {
        {"answered", [](SimulatedPhone&) {}, &request, 1, generous, 256, S_OK, 6},
        {"a response exactly the buffer's size", [](SimulatedPhone&) {}, &request, 1, generous, 6, S_OK, 6},
        {"silent", [](SimulatedPhone& p) { p.setSilent(true); }, &request, 1, 150, 256,
         HRESULT_FROM_WIN32(ERROR_TIMEOUT), 0},
        {"garbled", [](SimulatedPhone& p) { p.garbleNext(1); }, &request, 1, 300, 256,
         HRESULT_FROM_WIN32(ERROR_TIMEOUT), 0},
        {"truncated", [](SimulatedPhone& p) { p.truncateNext(1); }, &request, 1, 300, 256,
         HRESULT_FROM_WIN32(ERROR_TIMEOUT), 0},
        {"the other kind", [](SimulatedPhone&) {}, &request, 5, 150, 256, HRESULT_FROM_WIN32(ERROR_TIMEOUT), 0},
        {"a short buffer", [](SimulatedPhone&) {}, &request, 1, generous, 5,
         HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER), 6},
    };
    for (const Case& c : cases) {
        c.script(phone);
        Bytes response;
        EXPECT_EQ(exchange(*c.request, c.kind, c.timeout, response, c.room), c.expected) << c.name;
        EXPECT_EQ(lengthOut, c.length) << c.name;
        if (c.expected == S_OK) {
            EXPECT_EQ(response, request) << c.name;
        } else {
            EXPECT_EQ(response, Bytes(c.room, 0xEE)) << c.name << ": the buffer is untouched";
        }
        phone.setSilent(false);
        // The line works again for the next case.
        ASSERT_EQ(exchange(request, 1, generous, response), S_OK) << c.name;
    }
}

TEST_F(Line, BadArgumentsAreRefusedBeforeAnythingIsSent)
{
    const BYTE one = 0x42;
    BYTE buffer[8] = {};
    ULONG length = sizeof buffer;
    EXPECT_EQ(channel.exchange(1, nullptr, 1, 100, &length, buffer), E_INVALIDARG);
    EXPECT_EQ(channel.exchange(0, &one, 1, 100, &length, buffer), E_INVALIDARG);
    for (LONG kind : {0, 2, 3, 4, 6, -1}) {
        EXPECT_EQ(channel.exchange(1, &one, kind, 100, &length, buffer), E_INVALIDARG) << kind;
    }
    EXPECT_EQ(channel.exchange(static_cast<ULONG>(maxPayload + 1), &one, 1, 100, &length, buffer), E_INVALIDARG);
    EXPECT_EQ(channel.exchange(1, &one, 1, 100, nullptr, buffer), E_POINTER);
    EXPECT_EQ(channel.exchange(1, &one, 1, 100, &length, nullptr), E_POINTER);
    EXPECT_EQ(phone.requests(), 0u);
}

TEST_F(Line, ALateAnswerIsNotTakenForTheNextRequest)
{
    const Bytes first = {0x42, 1};
    const Bytes second = {0x42, 2};
    phone.answerLate(600ms);
    Bytes response;
    EXPECT_EQ(exchange(first, 1, 100, response), HRESULT_FROM_WIN32(ERROR_TIMEOUT));
    ASSERT_EQ(exchange(second, 1, generous, response), S_OK);
    EXPECT_EQ(response, second);
    EXPECT_EQ(channel.counts().unmatched, 1u); // the late answer arrived and was dropped
}

TEST_F(Line, ALostLineFailsTheWaitingExchangeAtOnceAndEveryLaterOne)
{
    phone.setSilent(true);
    std::atomic<bool> lost{false};
    channel.setLostHandler([&] { lost = true; });
    const auto started = std::chrono::steady_clock::now();
    auto waiting = std::async(std::launch::async, [&] {
        Bytes response;
        return exchange({0x42}, 1, generous, response);
    });
    ASSERT_TRUE(phone.waitForRequests(1, 20s));
    phone.hangUp();
    pty.slaveHold.reset(); // the last other user of the slave: the port sees the hang-up
    EXPECT_EQ(waiting.get(), HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(generous / 2));
    EXPECT_TRUE(lost.load());
    EXPECT_EQ(channel.state(), PacketChannel::State::Lost);
    Bytes response;
    EXPECT_EQ(exchange({0x42}, 1, generous, response), HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED));
}

TEST_F(Line, AbortCutsShortTheRunningAndTheQueuedExchanges)
{
    phone.setSilent(true);
    auto running = std::async(std::launch::async, [&] {
        Bytes response;
        return exchange({0x42}, 1, generous, response);
    });
    ASSERT_TRUE(phone.waitForRequests(1, 20s));
    auto queued = std::async(std::launch::async, [&] {
        BYTE request = 0x42;
        BYTE buffer[8];
        ULONG length = sizeof buffer;
        return channel.exchange(1, &request, 1, generous, &length, buffer);
    });
    while (channel.waitingExchanges() < 2) {
        std::this_thread::yield();
    }
    channel.abort();
    EXPECT_EQ(running.get(), HRESULT_FROM_WIN32(ERROR_OPERATION_ABORTED));
    EXPECT_EQ(queued.get(), HRESULT_FROM_WIN32(ERROR_OPERATION_ABORTED));
    Bytes response;
    EXPECT_EQ(exchange({0x42}, 1, 100, response), HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED));
}

// The phone carries its exchanges in a group: a new phone (beginGroup) or none (endGroup) cuts
// them short, running, queued or still to come, and leaves the exchanges made on the port alone.
TEST_F(Line, AnEndedGroupCutsShortItsExchangesOnlyRunningQueuedOrLater)
{
    phone.setHandler(1, 0x43, [](const Bytes&) { return std::optional<Bytes>(); }); // never answered
    const uint64_t group = channel.beginGroup();
    ASSERT_NE(group, 0u);
    auto send = [&](Bytes request, uint64_t g, ULONG* length) {
        return std::async(std::launch::async, [this, request, g, length] {
            BYTE buffer[16];
            *length = sizeof buffer;
            return channel.exchange(static_cast<ULONG>(request.size()), request.data(), 1, generous, length, buffer, g);
        });
    };
    ULONG runningLength = 99;
    ULONG portLength = 0;
    ULONG queuedLength = 99;
    auto running = send({0x43}, group, &runningLength);
    ASSERT_TRUE(phone.waitForRequests(1, 20s));
    auto onThePort = send({0x42, 1}, 0, &portLength);
    auto queued = send({0x42, 2}, group, &queuedLength);
    while (channel.waitingExchanges() < 3) {
        std::this_thread::yield();
    }
    const uint64_t next = channel.beginGroup();
    EXPECT_NE(next, group);
    EXPECT_EQ(running.get(), HRESULT_FROM_WIN32(ERROR_OPERATION_ABORTED));
    EXPECT_EQ(queued.get(), HRESULT_FROM_WIN32(ERROR_OPERATION_ABORTED));
    EXPECT_EQ(runningLength, 0u);
    EXPECT_EQ(queuedLength, 0u);
    EXPECT_EQ(onThePort.get(), S_OK);
    EXPECT_EQ(portLength, 2u);

    const uint64_t seen = phone.requests();
    struct Case {
        const char* what;
        uint64_t group;
        HRESULT expected;
    };
    for (int round = 0; round < 2; ++round) {
        const Case cases[] = {
            {"the ended group", group, HRESULT_FROM_WIN32(ERROR_OPERATION_ABORTED)},
            {"the live group", next, round == 0 ? S_OK : HRESULT_FROM_WIN32(ERROR_OPERATION_ABORTED)},
            {"no group", 0, S_OK},
        };
        for (const Case& c : cases) {
            Bytes response;
            ULONG length = 16;
            response.resize(length);
            const BYTE request[] = {0x42, 3};
            EXPECT_EQ(channel.exchange(2, request, 1, generous, &length, response.data(), c.group), c.expected)
                << c.what << ", round " << round;
        }
        channel.endGroup(); // the second round: no group is live
    }
    EXPECT_EQ(phone.requests(), seen + 3) << "what was cut short before it began sent nothing";
}

TEST_F(Line, EightThreadsOnOneLineEachGetTheirOwnResponse)
{
    constexpr int threads = 8;
    constexpr int rounds = 40;
    std::vector<std::thread> workers;
    std::atomic<int> mismatches{0};
    std::atomic<int> failures{0};
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int r = 0; r < rounds; ++r) {
                const Bytes request = {0x42, static_cast<uint8_t>(t), static_cast<uint8_t>(r)};
                Bytes response(16);
                ULONG length = 16;
                if (channel.exchange(3, request.data(), 1, generous, &length, response.data()) != S_OK) {
                    ++failures;
                    continue;
                }
                response.resize(length);
                if (response != request) {
                    ++mismatches;
                }
            }
        });
    }
    for (std::thread& w : workers) {
        w.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(phone.requests(), static_cast<uint64_t>(threads * rounds));
}

// Whether the other end of a socket pair has been closed: a read on ours (non-blocking) sees the
// end of the stream, where an open peer would leave nothing to read yet.
bool peerClosed(int ours)
{
    ::fcntl(ours, F_SETFL, ::fcntl(ours, F_GETFL) | O_NONBLOCK);
    char byte = 0;
    return ::read(ours, &byte, 1) == 0;
}

// Taking a descriptor over when no eventfd can be made to stop its reader: the channel closes
// the descriptor and stays closed, and the phone closes it and says why, rather than start a
// thread that nothing could end.
TEST(NoDescriptorsLeft, AChannelThatCannotStartClosesWhatItWasGivenAndStaysClosed)
{
    {
        int sockets[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
        PacketChannel channel;
        {
            const ZelkTest::NoDescriptorsLeft full;
            channel.attach(sockets[0]);
        }
        EXPECT_EQ(channel.state(), PacketChannel::State::Closed);
        BYTE request = 0x42;
        BYTE buffer[8];
        ULONG length = sizeof buffer;
        EXPECT_EQ(channel.exchange(1, &request, 1, generous, &length, buffer),
                  HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED));
        EXPECT_TRUE(peerClosed(sockets[1]));
        ::close(sockets[1]);
    }
}

TEST(NoDescriptorsLeft, APhoneThatCannotStartClosesWhatItWasGivenAndThrows)
{
    if (ZelkTest::vptrChecksBuilt()) {
        GTEST_SKIP() << "the phone's failure throws, and the sanitizer cannot check that without a descriptor";
    }
    {
        int sockets[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
        SimulatedPhone phone(SimulatedPhone::Identity{});
        {
            const ZelkTest::NoDescriptorsLeft full;
            EXPECT_THROW(phone.serve(sockets[0]), std::system_error);
        }
        EXPECT_TRUE(peerClosed(sockets[1]));
        ::close(sockets[1]);
    }
}

} // namespace ExchangeTest_test
