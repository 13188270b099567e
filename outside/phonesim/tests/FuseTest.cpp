// The simulated phone's fuse block (phonesim/PhoneFuses.h): its answers to the fuse row read and
// write as a table (raw and corrected reads, bits blown by writes, each scripted answer, requests
// of another size), and on a pseudo-terminal: the answers in download mode only, and the
// download module's single-byte finish still told apart from the fuse write of the same command.
#include "packet/PacketChannel.h"
#include "phonesim/PhoneFuses.h"
#include "phonesim/SimulatedPhone.h"

#include "win32/Errors.h"

#include <gtest/gtest.h>

namespace FuseTest_test {

using namespace Zelk::Outside;
using Bytes = std::vector<uint8_t>;
using Answer = PhoneFuses::Answer;
using Row = PhoneFuses::Row;

// Builds the 9-byte read request: command 0x34, the address low byte first, then the raw flag in
// the first of four bytes. Address 0x00700120 becomes 20 01 70 00. Only the low 8 bits of raw are
// kept, which is enough for the 0 (corrected) and 1 (raw) passed here.
Bytes readOf(uint32_t address, uint32_t raw)
{
    return {0x34,
            static_cast<uint8_t>(address),
            static_cast<uint8_t>(address >> 8),
            static_cast<uint8_t>(address >> 16),
            static_cast<uint8_t>(address >> 24),
            static_cast<uint8_t>(raw),
            0,
            0,
            0};
}

// Builds the 13-byte write request: 0x32, then address, msb and lsb as three 32-bit words, each
// low byte first.
Bytes writeOf(uint32_t address, uint32_t msb, uint32_t lsb)
{
    Bytes request(13, 0);
    request[0] = 0x32;
    // One pass places byte i of all three words, at offsets 1, 5 and 9. An msb of 0x0000FF00 fills
    // bytes 5 to 8 with 00 FF 00 00.
    for (int i = 0; i < 4; ++i) {
        request[1 + i] = static_cast<uint8_t>(address >> (8 * i));
        request[5 + i] = static_cast<uint8_t>(msb >> (8 * i));
        request[9 + i] = static_cast<uint8_t>(lsb >> (8 * i));
    }
    return request;
}

TEST(PhoneFuses, AnswersByRequestAndScript)
{
    // Its three low bytes differ, so a swapped byte order shows up in the expected responses.
    constexpr uint32_t address = 0x00700120;
    const Row blown{0x000000F0, 0x0000000F};
    // Differs from the blown row in both words, so an answer taken from the wrong source cannot
    // pass.
    const Row corrected{0x11111111, 0x22222222};
    const struct {
        const char* name;
        // Picks which request the scripted answer applies to: true for writes, false for reads.
        bool scriptWrite;
        Answer answer;
        Bytes request;
        // Empty when the request must get no answer at all.
        std::optional<Bytes> response;
        // The row at the test address after the request, whatever address was asked for. A write
        // ORs its bits in: 0xF0 with 0xFF00 gives 0xFFF0, and 0x0F with 0x100 gives 0x10F.
        Row rowAfter;
    } cases[] = {
        {"raw read of the blown row", false, Answer::Normal, readOf(address, 1),
         Bytes{0x35, 0x20, 0x01, 0x70, 0x00, 0xF0, 0, 0, 0, 0x0F, 0, 0, 0}, blown},
        {"corrected read of the corrected value", false, Answer::Normal, readOf(address, 0),
         Bytes{0x35, 0x20, 0x01, 0x70, 0x00, 0x11, 0x11, 0x11, 0x11, 0x22, 0x22, 0x22, 0x22}, blown},
        {"read of an unknown row gives zeros", false, Answer::Normal, readOf(0x10, 1),
         Bytes{0x35, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, blown},
        {"write blows bits over the old ones", false, Answer::Normal, writeOf(address, 0x0000FF00, 0x00000100),
         Bytes{0x33, 0x20, 0x01, 0x70, 0x00}, Row{0x0000FFF0, 0x0000010F}},
        {"short read", false, Answer::Short, readOf(address, 1), Bytes{0x35, 0x20, 0x01, 0x70, 0x00, 0xF0}, blown},
        {"read with a wrong command", false, Answer::WrongCommand, readOf(address, 1),
         Bytes{0x00, 0x20, 0x01, 0x70, 0x00, 0xF0, 0, 0, 0, 0x0F, 0, 0, 0}, blown},
        {"read with another top byte", false, Answer::WrongAddress, readOf(address, 1),
         Bytes{0x35, 0x20, 0x01, 0x70, 0x01, 0xF0, 0, 0, 0, 0x0F, 0, 0, 0}, blown},
        {"silent read", false, Answer::Silent, readOf(address, 1), std::nullopt, blown},
        {"short write still blows", true, Answer::Short, writeOf(address, 0, 0x100), Bytes{0x33, 0x20},
         Row{0x000000F0, 0x0000010F}},
        {"silent write blows nothing", true, Answer::Silent, writeOf(address, 0xFFFFFFFF, 0xFFFFFFFF), std::nullopt,
         blown},
        {"a read of another size", false, Answer::Normal, Bytes{0x34, 0x20, 0x01, 0x70, 0x00}, std::nullopt, blown},
        {"the single-byte finish is no fuse write", false, Answer::Normal, Bytes{0x32}, std::nullopt, blown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new object for each case keeps blown bits, scripts and recorded requests from carrying
        // over to the next one.
        PhoneFuses fuses;
        fuses.setRow(address, blown);
        fuses.setCorrected(address, corrected);
        fuses.setAnswer(c.scriptWrite, c.answer);
        EXPECT_EQ(fuses.answer(c.request), c.response);
        EXPECT_EQ(fuses.rows().at(address), c.rowAfter);
        EXPECT_EQ(fuses.received().size(), PhoneFuses::isFuseRequest(c.request) ? 1u : 0u)
            << "every fuse request is recorded, answered or not";
    }
}

TEST(PhoneFuses, TheReceivedRequestsAreRecordedInOrder)
{
    PhoneFuses fuses;
    fuses.answer(readOf(0x10, 1));
    fuses.answer(writeOf(0x20, 3, 4));
    fuses.answer(readOf(0x20, 0));
    // A read records its raw flag and no row values; a write records 0 for the flag and its two
    // words.
    const std::vector<PhoneFuses::Received> expected = {
        {false, 0x10, 1, {}}, {true, 0x20, 0, Row{3, 4}}, {false, 0x20, 0, {}}};
    EXPECT_EQ(fuses.received(), expected);
    // No setRow came before, so the write itself created this row, starting from no blown bits;
    // the corrected read after it changed nothing.
    EXPECT_EQ(fuses.rows().at(0x20), (Row{3, 4}));
}

// On a line, in the download kind of the phone's mode only; the finish keeps its own answer.
TEST(PhoneFuses, ThePhoneAnswersFusePacketsInDownloadModeOnly)
{
    constexpr ULONG generous = 20000;
    SimulatedPhone phone(SimulatedPhone::Identity{0xA1B2C3D4, 77, modeDiagnostic});
    phone.fuses().setRow(0x44, Row{0x01020304, 0x05060708});
    PseudoTerminal pty = PseudoTerminal::open();
    phone.serve(pty.master.release());
    PacketChannel line;
    line.attach(pty.openRawSlave());

    Bytes response(32);
    // Holds the buffer's room on the way in and the response's size on the way out, so it is set
    // again before each exchange.
    ULONG length = static_cast<ULONG>(response.size());
    const Bytes read = readOf(0x44, 1);
    // Kind 5 is the download kind, which a phone in diagnostic mode leaves unanswered. The whole
    // limit is waited out here, hence the short 300 ms.
    EXPECT_EQ(line.exchange(static_cast<ULONG>(read.size()), read.data(), 5, 300, &length, response.data()),
              HRESULT_FROM_WIN32(ERROR_TIMEOUT))
        << "no fuse packet in diagnostic mode";

    phone.setMode(modeDownload);
    length = static_cast<ULONG>(response.size());
    ASSERT_EQ(line.exchange(static_cast<ULONG>(read.size()), read.data(), 5, generous, &length, response.data()), S_OK);
    // Command 0x35, the address, then both words low byte first: 0x01020304 arrives as 04 03 02
    // 01.
    EXPECT_EQ(Bytes(response.begin(), response.begin() + length),
              (Bytes{0x35, 0x44, 0, 0, 0, 0x04, 0x03, 0x02, 0x01, 0x08, 0x07, 0x06, 0x05}));

    const Bytes write = writeOf(0x44, 0x10000000, 0);
    length = static_cast<ULONG>(response.size());
    ASSERT_EQ(line.exchange(static_cast<ULONG>(write.size()), write.data(), 5, generous, &length, response.data()),
              S_OK);
    EXPECT_EQ(Bytes(response.begin(), response.begin() + length), (Bytes{0x33, 0x44, 0, 0, 0}));
    // 0x01020304 with bit 0x10000000 added is 0x11020304; an lsb of 0 blows nothing.
    EXPECT_EQ(phone.fuses().rows().at(0x44), (Row{0x11020304, 0x05060708}));

    // Shares command 0x32 with the fuse write, so only the size, 1 byte against 13, tells them
    // apart.
    const Bytes finish = {0x32};
    length = static_cast<ULONG>(response.size());
    ASSERT_EQ(line.exchange(1, finish.data(), 5, generous, &length, response.data()), S_OK);
    // The finish is answered with its own command and a zero, where a fuse write gets 0x33 and the
    // address.
    EXPECT_EQ(Bytes(response.begin(), response.begin() + length), (Bytes{0x32, 0x00}));
    EXPECT_EQ(phone.memory().finishes(), 1u);
    // The two are the read and the write made in download mode; the read that timed out in
    // diagnostic mode was not recorded either.
    EXPECT_EQ(phone.fuses().received().size(), 2u) << "the finish is no fuse request";
    line.close();
    phone.hangUp();
    pty.close();
}

} // namespace FuseTest_test
