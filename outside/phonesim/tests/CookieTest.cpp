// The simulated phone's session cookie (phonesim/PhoneCookie.h): its answers to the three cookie
// requests as a table (held or no cookie, each scripted answer), the record of writes, and on a
// pseudo-terminal: the answers in the kind of the phone's mode only, and the cookie kept when
// the phone comes back on another pseudo-terminal.
#include "packet/PacketChannel.h"
#include "phonesim/PhoneCookie.h"
#include "phonesim/SimulatedPhone.h"

#include "win32/Errors.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace CookieTest_test {

using namespace Zelk::Outside;
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using Request = PhoneCookie::Request;
using Answer = PhoneCookie::Answer;

// The five bytes form the whole diagnostic read. The table also sends it with one byte changed,
// 0x13 in second place or 0x02 in last, and expects silence for both, so subsystem and version
// must each match exactly.
const Bytes diagRead = {0x4B, 0x12, 0x54, 0x00, 0x01};
const Bytes downloadRead = {0x19};
// The same cookie as a number and as it travels, least significant byte first: the low byte 0x01
// leads heldBytes. Change both together, since the table plants the number and expects the bytes,
// while the line test writes the bytes and expects the number.
constexpr uint64_t held = 0x0807060504030201ull;
const Bytes heldBytes = {1, 2, 3, 4, 5, 6, 7, 8};

// Builds a diagnostic write: a six-byte head whose last byte is the cookie's length, then the
// cookie from offset 6. An eight-byte cookie gives 14 bytes with 0x08 in sixth place. The length
// is cast to one byte, so it holds up to 255.
Bytes writeOf(const Bytes& cookie)
{
    Bytes request(6 + cookie.size());
    const uint8_t head[] = {0x4B, 0x12, 0x53, 0x00, 0x01, static_cast<uint8_t>(cookie.size())};
    std::copy(std::begin(head), std::end(head), request.begin());
    std::copy(cookie.begin(), cookie.end(), request.begin() + 6);
    return request;
}

// Joins an expected head and its payload: with({0x19, 0x08}, heldBytes) gives ten bytes, the
// payload starting at offset 2.
Bytes with(const Bytes& head, const Bytes& tail)
{
    Bytes joined(head.size() + tail.size());
    std::copy(head.begin(), head.end(), joined.begin());
    std::copy(tail.begin(), tail.end(), joined.begin() + static_cast<std::ptrdiff_t>(head.size()));
    return joined;
}

TEST(PhoneCookie, AnswersByRequestAndScript)
{
    // Read least significant byte first, these bytes make 0xA7A6A5A4A3A2A1A0, the number that the
    // write rows and the check of the record expect.
    const Bytes written = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};
    const struct {
        const char* name;
        std::optional<uint64_t> planted;
        // The request whose answer is scripted, which need not be the one sent: the row in kind 5
        // scripts the diagnostic read and sends it under the wrong kind.
        Request scripted;
        Answer answer;
        int32_t kind;
        Bytes request;
        // No value means that the phone stays silent, which differs from an answer that reports no
        // cookie, such as 0x19 0x00.
        std::optional<Bytes> response;
        // Shows whether a write took effect: one answered with a wrong header still replaces the
        // cookie, while one refused with status 1 or left silent keeps the old one.
        std::optional<uint64_t> heldAfter;
    } cases[] = {
        {"read without a cookie", std::nullopt, Request::DiagnosticRead, Answer::Normal, 1, diagRead,
         Bytes{0x4B, 0x12, 0x54, 0x00, 0x01, 0x00, 0x00}, std::nullopt},
        {"read of the cookie", held, Request::DiagnosticRead, Answer::Normal, 1, diagRead,
         with({0x4B, 0x12, 0x54, 0x00, 0x01, 0x00, 0x08}, heldBytes), held},
        {"short read", held, Request::DiagnosticRead, Answer::Short, 1, diagRead,
         Bytes{0x4B, 0x12, 0x54, 0x00, 0x01, 0x00, 0x08}, held},
        {"read with a wrong header", held, Request::DiagnosticRead, Answer::WrongHeader, 1, diagRead,
         with({0x4B, 0x13, 0x54, 0x00, 0x01, 0x00, 0x08}, heldBytes), held},
        {"read with status 1", held, Request::DiagnosticRead, Answer::FailedStatus, 1, diagRead,
         with({0x4B, 0x12, 0x54, 0x00, 0x01, 0x01, 0x08}, heldBytes), held},
        {"silent read", held, Request::DiagnosticRead, Answer::Silent, 1, diagRead, std::nullopt, held},
        {"write", std::nullopt, Request::DiagnosticWrite, Answer::Normal, 1, writeOf(written),
         Bytes{0x4B, 0x12, 0x53, 0x00, 0x01, 0x00}, 0xA7A6A5A4A3A2A1A0ull},
        {"write over a cookie", held, Request::DiagnosticWrite, Answer::Normal, 1, writeOf(written),
         Bytes{0x4B, 0x12, 0x53, 0x00, 0x01, 0x00}, 0xA7A6A5A4A3A2A1A0ull},
        {"write answered with a wrong header", held, Request::DiagnosticWrite, Answer::WrongHeader, 1, writeOf(written),
         Bytes{0x4B, 0x13, 0x53, 0x00, 0x01, 0x00}, 0xA7A6A5A4A3A2A1A0ull},
        {"write refused with status 1", held, Request::DiagnosticWrite, Answer::FailedStatus, 1, writeOf(written),
         Bytes{0x4B, 0x12, 0x53, 0x00, 0x01, 0x01}, held},
        {"silent write", held, Request::DiagnosticWrite, Answer::Silent, 1, writeOf(written), std::nullopt, held},
        {"download read without a cookie", std::nullopt, Request::DownloadRead, Answer::Normal, 5, downloadRead,
         Bytes{0x19, 0x00}, std::nullopt},
        {"download read of the cookie", held, Request::DownloadRead, Answer::Normal, 5, downloadRead,
         with({0x19, 0x08}, heldBytes), held},
        {"short download read", held, Request::DownloadRead, Answer::Short, 5, downloadRead, Bytes{0x19, 0x08, 1, 2, 3},
         held},
        {"download read with a wrong header", held, Request::DownloadRead, Answer::WrongHeader, 5, downloadRead,
         with({0x00, 0x08}, heldBytes), held},
        {"silent download read", held, Request::DownloadRead, Answer::Silent, 5, downloadRead, std::nullopt, held},
        {"a diagnostic request in kind 5", held, Request::DiagnosticRead, Answer::Normal, 5, diagRead, std::nullopt,
         held},
        {"another subsystem",
         held,
         Request::DiagnosticRead,
         Answer::Normal,
         1,
         {0x4B, 0x13, 0x54, 0x00, 0x01},
         std::nullopt,
         held},
        {"another version",
         held,
         Request::DiagnosticRead,
         Answer::Normal,
         1,
         {0x4B, 0x12, 0x54, 0x00, 0x02},
         std::nullopt,
         held},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new object for each row, so that no script, cookie or recorded write carries over to
        // the next.
        PhoneCookie cookie;
        cookie.plant(c.planted);
        cookie.setAnswer(c.scripted, c.answer);
        EXPECT_EQ(cookie.answer(c.kind, c.request), c.response);
        EXPECT_EQ(cookie.cookie(), c.heldAfter);
        // The size is tested first because the download read has one byte and no third one to look
        // at.
        const bool isWrite = c.request.size() > 2 && c.request[0] == 0x4B && c.request[2] == 0x53;
        // The number is fixed here, so a new write row has to send the same cookie bytes.
        EXPECT_EQ(cookie.writes(), isWrite ? std::vector<uint64_t>{0xA7A6A5A4A3A2A1A0ull} : std::vector<uint64_t>{})
            << "every write received is recorded, answered or not";
    }
}

// On a line: the cookie requests are answered in the kind of the phone's mode only, and the
// cookie written stays with the phone when it comes back on another pseudo-terminal.
TEST(PhoneCookie, TheCookieStaysWithThePhoneAcrossPseudoTerminals)
{
    constexpr ULONG generous = 20000;
    SimulatedPhone phone(SimulatedPhone::Identity{0xA1B2C3D4, 77, modeDiagnostic});
    PseudoTerminal first = PseudoTerminal::open();
    phone.serve(first.master.release());
    PacketChannel line;
    line.attach(first.openRawSlave());

    Bytes response(32);
    // The length goes in as the room in the buffer and comes back as the size of the answer, so it
    // is set again before each exchange. Left at 6 after the write's answer, it would be too small
    // for the ten bytes of the download read.
    ULONG length = static_cast<ULONG>(response.size());
    const Bytes write = writeOf(heldBytes);
    ASSERT_EQ(line.exchange(static_cast<ULONG>(write.size()), write.data(), 1, generous, &length, response.data()),
              S_OK);
    EXPECT_EQ(Bytes(response.begin(), response.begin() + length), (Bytes{0x4B, 0x12, 0x53, 0x00, 0x01, 0x00}));
    // The record is filled on the phone's thread, so the test waits for it, with a limit, before
    // comparing.
    ASSERT_TRUE(phone.cookie().waitForWrites(1, 20s));
    EXPECT_EQ(phone.cookie().writes(), std::vector<uint64_t>{held});
    length = static_cast<ULONG>(response.size());
    // Silence shows only as a timeout, so this exchange runs its full limit even when the test
    // passes; hence 300 and not the generous limit.
    EXPECT_EQ(line.exchange(1, downloadRead.data(), 5, 300, &length, response.data()),
              HRESULT_FROM_WIN32(ERROR_TIMEOUT))
        << "no download packet in diagnostic mode";

    // Switched to download mode, the phone comes back on another pseudo-terminal.
    phone.setMode(modeDownload);
    line.close();
    PseudoTerminal second = PseudoTerminal::open();
    // The move hangs up the first descriptor before the phone answers on the second. The cookie is
    // a member of the phone, not of the connection, so it survives.
    phone.moveTo(second.master.release());
    PacketChannel next;
    next.attach(second.openRawSlave());
    length = static_cast<ULONG>(response.size());
    ASSERT_EQ(next.exchange(1, downloadRead.data(), 5, generous, &length, response.data()), S_OK);
    EXPECT_EQ(Bytes(response.begin(), response.begin() + length), with({0x19, 0x08}, heldBytes));
    length = static_cast<ULONG>(response.size());
    // The same silence check the other way round: this read is well formed and a cookie is held,
    // so only the phone's mode can keep it from being answered.
    EXPECT_EQ(next.exchange(static_cast<ULONG>(diagRead.size()), diagRead.data(), 1, 300, &length, response.data()),
              HRESULT_FROM_WIN32(ERROR_TIMEOUT))
        << "no diagnostic packet in download mode";
    next.close();
    // The phone owns the masters released to it: the first was closed by the move, the second is
    // closed here. The pairs have only their held slave descriptors left to close.
    phone.hangUp();
    first.close();
    second.close();
}

} // namespace CookieTest_test
