// The fuse row packets of the download protocol through a scripted transport: the bytes each
// transaction sends with its kind and time-out, the fields read back, the validators' texts and
// throw locations, short answers refused before any validation, and the transport's failures.
#include "ScriptedTransport.h"

#include "Packets/Download/VelmarRead.h"
#include "Packets/Download/VelmarWrite.h"

#include "win32/Errors.h"

#include <gtest/gtest.h>

#include <string>

namespace VelmarPacketsTest_test {

using Bytes = std::vector<BYTE>;
using ZelkTest::ScriptedTransport;

// The scripted phone has several COM bases; this picks the interface that the transactions'
// constructors take. It adds no reference, so the phone must outlive the pointer.
ITovikComponent* component(ScriptedTransport& phone)
{
    return static_cast<ITovikComponent*>(&phone);
}

// Narrows character by character, which is enough for the ASCII file and function names searched
// for in the locations.
std::string narrow(const Lang::String& text)
{
    return std::string(text.begin(), text.end());
}

// A complete read answer: the command 0x35, then address, msb and lsb as little-endian 32-bit
// values, 1 + 4 + 4 + 4 = 13 bytes. 78 56 34 12 is the address 0x12345678, 44 33 22 11 the msb
// 0x11223344 and DD CC BB AA the lsb 0xAABBCCDD.
const Bytes readAnswer = {0x35, 0x78, 0x56, 0x34, 0x12, 0x44, 0x33, 0x22, 0x11, 0xDD, 0xCC, 0xBB, 0xAA};

TEST(VelmarPackets, EachTransactionSendsItsBytesKindAndTimeout)
{
    // A read request is the command, the address and the raw flag widened to four bytes, 1 + 4 + 4
    // = 9; the two read rows differ only in the flag's low byte. A write request carries both
    // halves of the row, 13 bytes, and its answer only echoes the address, 5 bytes. The raw column
    // has no effect on the write row.
    const struct {
        const char* name;
        bool write;
        bool raw;
        Bytes request;
        ULONG timeout;
        ULONG room;
    } cases[] = {
        {"raw read", false, true, {0x34, 0x78, 0x56, 0x34, 0x12, 0x01, 0x00, 0x00, 0x00}, 1000, 13},
        {"corrected read", false, false, {0x34, 0x78, 0x56, 0x34, 0x12, 0x00, 0x00, 0x00, 0x00}, 1000, 13},
        {"write", true, false, {0x32, 0x78, 0x56, 0x34, 0x12, 0x44, 0x33, 0x22, 0x11, 0xDD, 0xCC, 0xBB, 0xAA}, 1500, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedTransport phone;
        bool done = false;
        if (c.write) {
            // The answer must echo the address set below, or the validator would refuse it and
            // Execute would return false.
            phone.answer = {0x33, 0x78, 0x56, 0x34, 0x12};
            VelmarWriteTransaction write(component(phone));
            // The values are set as plain numbers; the expected request shows them leaving low
            // byte first, with msb ahead of lsb.
            write.request().address = 0x12345678;
            write.request().msb = 0x11223344;
            write.request().lsb = 0xAABBCCDD;
            done = write.Execute();
            EXPECT_EQ(write.response().address(), 0x12345678u);
        } else {
            phone.answer = readAnswer;
            VelmarReadTransaction read(component(phone));
            read.request().setAddress(0x12345678);
            read.request().setRaw(c.raw);
            done = read.Execute();
            // Checks the fields and not just success: distinct bytes in each value would expose a
            // wrong offset or swapped halves.
            EXPECT_EQ(read.response().address(), 0x12345678u);
            EXPECT_EQ(read.response().msb(), 0x11223344u);
            EXPECT_EQ(read.response().lsb(), 0xAABBCCDDu);
        }
        EXPECT_TRUE(done);
        // Stops the test if nothing was sent, because the checks below index the first packet.
        ASSERT_EQ(phone.sent.size(), 1u);
        EXPECT_EQ(phone.sent[0].request, c.request);
        EXPECT_EQ(phone.sent[0].kind, 5) << "download packets";
        EXPECT_EQ(phone.sent[0].reserved, 0);
        EXPECT_EQ(phone.sent[0].timeoutMs, c.timeout);
        EXPECT_EQ(phone.sent[0].responseRoom, c.room);
    }
}

// Wrong command bytes and echoed addresses: the validators' texts, and no COM error.
TEST(VelmarPackets, TheValidatorsRefuseAWrongCommandOrAddress)
{
    // The address's top byte is the last of its four, so 78 56 34 13 reads as 0x13345678. A
    // difference there alone shows that the comparison covers the full 32 bits. In the messages
    // the address is padded to eight digits, as in 0x02345678, while the command is not, as in
    // 0x0. The last row is wrong in both fields and expects only the command's message.
    const struct {
        const char* name;
        bool write;
        Bytes answer;
        const char* message;
    } cases[] = {
        {"read answered by a write response's command",
         false,
         {0x33, 0x78, 0x56, 0x34, 0x12, 0, 0, 0, 0, 0, 0, 0, 0},
         "VelmarRead - response command field (0x33) not equal to 0x35"},
        {"read with an address differing in its top byte",
         false,
         {0x35, 0x78, 0x56, 0x34, 0x13, 0, 0, 0, 0, 0, 0, 0, 0},
         "VelmarRead - request address (0x12345678) != response addres (0x13345678)"},
        {"write answered by a read response's command",
         true,
         {0x35, 0x78, 0x56, 0x34, 0x12},
         "VelmarWrite - response command field (0x35) not equal to 0x33"},
        {"write with an address differing in its top byte",
         true,
         {0x33, 0x78, 0x56, 0x34, 0x02},
         "VelmarWrite - request address (0x12345678) != response addres (0x02345678)"},
        {"write with a wrong command and address: the command is checked first",
         true,
         {0x00, 0, 0, 0, 0},
         "VelmarWrite - response command field (0x0) not equal to 0x33"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedTransport phone;
        phone.answer = c.answer;
        // The starting values are the opposite of what is expected, so a result that was not taken
        // from the transaction would fail the checks below.
        bool done = true;
        std::string message;
        HRESULT hr = E_UNEXPECTED;
        if (c.write) {
            VelmarWriteTransaction write(component(phone));
            // Only the address matters to the write's validators, so msb and lsb are left unset.
            write.request().address = 0x12345678;
            done = write.Execute();
            message = write.lastException().what();
            hr = write.lastComError().Error();
        } else {
            VelmarReadTransaction read(component(phone));
            read.request().setAddress(0x12345678);
            done = read.Execute();
            message = read.lastException().what();
            hr = read.lastComError().Error();
        }
        EXPECT_FALSE(done);
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(hr, S_OK) << "a refused answer is no COM error";
    }
}

// Validation has two stages. The response's own validate checks the command byte, then the functor
// compares the addresses, which takes both the request and the response. The stored location tells
// which of them threw.
TEST(VelmarPackets, TheValidatorsThrowFromTheirOwnFunctions)
{
    // Each transaction has two rows. A command of 0x00 with the right address fails in validate;
    // the right command with address 0 gets past it and fails in the functor.
    const struct {
        bool write;
        Bytes answer;
        const char* file;
        const char* function;
    } cases[] = {
        {false,
         {0x00, 0x78, 0x56, 0x34, 0x12, 0, 0, 0, 0, 0, 0, 0, 0},
         "VelmarRead.cpp",
         "Packets::Download::Responses::VelmarRead::validate"},
        {false,
         {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         "VelmarRead.cpp",
         "Packets::Download::ValidateVelmarReadRequestResponseFunctor::operator()"},
        {true,
         {0x00, 0x78, 0x56, 0x34, 0x12},
         "VelmarWrite.cpp",
         "Packets::Download::Responses::VelmarWrite::validate"},
        {true,
         {0x33, 0, 0, 0, 0},
         "VelmarWrite.cpp",
         "Packets::Download::ValidateVelmarWriteRequestResponseFunctor::operator()"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.function);
        ScriptedTransport phone;
        phone.answer = c.answer;
        std::string location;
        if (c.write) {
            VelmarWriteTransaction write(component(phone));
            write.request().address = 0x12345678;
            // Without a refusal there would be no stored throw location to read, so the test stops
            // here.
            ASSERT_FALSE(write.Execute());
            location = narrow(write.lastException().getLocation());
        } else {
            VelmarReadTransaction read(component(phone));
            read.request().setAddress(0x12345678);
            ASSERT_FALSE(read.Execute());
            location = narrow(read.lastException().getLocation());
        }
        // Searches for the names within the location and doesn't compare the whole text, which
        // leaves the folder and the line number open.
        EXPECT_NE(location.find(c.file), std::string::npos) << location;
        EXPECT_NE(location.find(c.function), std::string::npos) << location;
    }
}

// An answer shorter (or longer) than the response is refused with E_FAIL before any validator
// runs, and leaves no field to read: a truncated read never shows fuse values.
TEST(VelmarPackets, AnAnswerOfAnotherLengthIsRefusedWithoutValidation)
{
    // These responses have no optional part, so the length must match exactly: 13 for a read, 5
    // for a write. Two rows reuse the complete readAnswer and report 12 or 14, so only the
    // reported length is at fault. The row with command 0x00 cut to 2 bytes would also fail
    // validation; expecting E_FAIL shows that the length is checked first.
    const struct {
        const char* name;
        bool write;
        Bytes answer;
        int64_t reported;
    } cases[] = {
        {"read of 5 bytes, a write's answer", false, {0x35, 0x78, 0x56, 0x34, 0x12}, 5},
        {"read cut inside its lsb", false, readAnswer, 12},
        {"read of nothing", false, {}, 0},
        {"read longer than its response", false, readAnswer, 14},
        {"write of 4 bytes", true, {0x33, 0x78, 0x56, 0x34}, 4},
        {"write with a wrong command cut short", true, {0x00, 0x00}, 2},
        {"write longer than its response", true, {0x33, 0x78, 0x56, 0x34, 0x12}, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedTransport phone;
        phone.answer = c.answer;
        phone.reportedLength = c.reported;
        // Starts at true, and hr below at S_OK, so neither check can pass on an initial value.
        bool done = true;
        std::string message;
        HRESULT hr = S_OK;
        Bytes left;
        if (c.write) {
            VelmarWriteTransaction write(component(phone));
            write.request().address = 0x12345678;
            done = write.Execute();
            message = write.lastException().what();
            hr = write.lastComError().Error();
            // The whole response is taken, 5 bytes here and 13 for the read, whatever length was
            // reported.
            left.assign(write.response().bytes(), write.response().bytes() + 5);
        } else {
            VelmarReadTransaction read(component(phone));
            read.request().setAddress(0x12345678);
            done = read.Execute();
            message = read.lastException().what();
            hr = read.lastComError().Error();
            left.assign(read.response().bytes(), read.response().bytes() + 13);
        }
        EXPECT_FALSE(done);
        EXPECT_EQ(hr, E_FAIL);
        EXPECT_EQ(message, std::string(Lang::Exception().what())) << "no validator ran";
        // The transport may have written a complete answer before reporting 12 or 14, so zeros
        // mean that those bytes were dropped. The parentheses make a vector of left.size() zero
        // bytes.
        EXPECT_EQ(left, Bytes(left.size(), 0));
    }
}

TEST(VelmarPackets, TheTransportsFailuresAreKept)
{
    // No packet interface at all, and a null phone: E_POINTER, nothing sent.
    ScriptedTransport without;
    // The constructors accept this refusal without throwing; it shows only when Execute is called.
    without.transportQuery = E_NOINTERFACE;
    // The cast on nullptr gives both list elements one type, without which the loop's list could
    // not be deduced.
    for (ITovikComponent* phone : {component(without), static_cast<ITovikComponent*>(nullptr)}) {
        VelmarReadTransaction read(phone);
        EXPECT_FALSE(read.Execute());
        EXPECT_EQ(read.lastComError().Error(), E_POINTER);
        VelmarWriteTransaction write(phone);
        EXPECT_FALSE(write.Execute());
        EXPECT_EQ(write.lastComError().Error(), E_POINTER);
    }
    // Covers the read and the write of the first round: both gave up before reaching SendPacket.
    EXPECT_TRUE(without.sent.empty());

    // A failed send: its HRESULT and the transport's description, no exception.
    for (bool isWrite : {false, true}) {
        SCOPED_TRACE(isWrite ? "write" : "read");
        // A new phone for each direction, so the write cannot benefit from state left by the read.
        ScriptedTransport phone;
        phone.answerHr = HRESULT_FROM_WIN32(ERROR_TIMEOUT);
        phone.errorDescription = u"no answer within the time-out";
        // Copies of the errors are kept outside the branches, because each transaction ends with
        // its own. _com_error needs an HRESULT to be constructed.
        _com_error error(S_OK);
        std::string message;
        if (isWrite) {
            // The request keeps its defaults: the phone fails the send before it gives any answer,
            // so no address is compared.
            VelmarWriteTransaction write(component(phone));
            EXPECT_FALSE(write.Execute());
            error = write.lastComError();
            message = write.lastException().what();
        } else {
            VelmarReadTransaction read(component(phone));
            EXPECT_FALSE(read.Execute());
            error = read.lastComError();
            message = read.lastException().what();
        }
        EXPECT_EQ(error.Error(), HRESULT_FROM_WIN32(ERROR_TIMEOUT));
        // The text travels as the thread's error information, set by the phone before it returns,
        // and not through the HRESULT.
        EXPECT_EQ(error.Description(), u"no answer within the time-out");
        // The default text again: a failed send stores no exception.
        EXPECT_EQ(message, std::string(Lang::Exception().what()));
    }
}

} // namespace VelmarPacketsTest_test
