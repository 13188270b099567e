// The session cookie packets and the exchange over IPacketTransport, through a scripted
// transport that records every argument of the send: the bytes and arguments of the three
// transactions, the fields read from the responses, the writer response's validate, the
// failures of the exchange (no transport, a failed query, a failed send, a reported length out
// of bounds) and the revocation of the Global Interface Table's registration on every path.
#include "ScriptedTransport.h"

#include "Packets/CookieSend.h"
#include "Packets/Transaction.h"

#include "com/Apartment.h"
#include "com/GlobalInterfaceTable.h"
#include "win32/Errors.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

namespace TransactionTest_test {

using namespace Packets;
using Bytes = std::vector<BYTE>;
using ZelkTest::ScriptedTransport;

using DiagRead = Transaction<Diag::Requests::SessionCookieReader, Diag::Responses::SessionCookieReader,
                             Diag::ValidateCookieReadRequestResponseFunctor>;
using DiagWrite = Transaction<Diag::Requests::SessionCookieWriter, Diag::Responses::SessionCookieWriter,
                              Diag::ValidateCookieWriteRequestResponseFunctor>;
using DownloadRead = Transaction<Download::Requests::SessionCookieReader, Download::Responses::SessionCookieReader,
                                 Download::ValidateDownloadCookieReadRequestResponseFunctor>;

constexpr uint64_t cookie = 0x1122334455667788ull;
// The bytes of cookie in little-endian order, low byte 0x88 first and high byte 0x11 last. A
// packet class that swapped them would fail the byte comparison or the numeric one.
const Bytes cookieBytes = {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};

// Takes head by value, so a braced list can be passed and the copy extended, while the shared
// cookieBytes stays as it is for the next test.
Bytes concat(Bytes head, const Bytes& tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// One exchange of each transaction: what it sends, and what it reads from the response.
TEST(CookiePackets, EachTransactionSendsItsBytesAndReadsItsFields)
{
    {
        ScriptedTransport phone;
        // Five header bytes, the status 0 at offset 5, the cookie length 8 at offset 6 and the
        // cookie from offset 7. That makes 7 + 8 = 15 bytes, the room the send is expected to
        // offer.
        phone.answer = concat({0x4B, 0x12, 0x54, 0x00, 0x01, 0x00, 0x08}, cookieBytes);
        DiagRead read(static_cast<ITovikComponent*>(&phone), 1500);
        ASSERT_TRUE(read.exchange());
        ASSERT_EQ(phone.sent.size(), 1u);
        // The request is the header alone. The sub-system command 0x0054 travels low byte first,
        // as 54 00, and comes back in the same order in the answer.
        EXPECT_EQ(phone.sent[0].request, (Bytes{0x4B, 0x12, 0x54, 0x00, 0x01}));
        EXPECT_EQ(phone.sent[0].kind, 1);
        EXPECT_EQ(phone.sent[0].reserved, 0);
        EXPECT_EQ(phone.sent[0].timeoutMs, 1500u);
        EXPECT_EQ(phone.sent[0].responseRoom, 15u);
        const auto& r = read.response();
        EXPECT_EQ(r.commandCode(), 0x4B);
        EXPECT_EQ(r.subSystemId(), 0x12);
        EXPECT_EQ(r.subSystemCmdCode(), 0x0054);
        EXPECT_EQ(r.commandVersion(), 0x01);
        EXPECT_EQ(r.status(), 0);
        EXPECT_EQ(r.cookieLength(), 8);
        EXPECT_EQ(r.cookie(), cookie);
        // copyCookie gets a bare pointer and no size, so the destination must already have room
        // for the cookie's 8 bytes.
        Bytes copied(8);
        r.copyCookie(copied.data());
        EXPECT_EQ(copied, cookieBytes);
    }
    {
        ScriptedTransport phone;
        // A write is answered by the five header bytes and a status, 6 bytes in all; the cookie is
        // not echoed.
        phone.answer = {0x4B, 0x12, 0x53, 0x00, 0x01, 0x00};
        DiagWrite write(static_cast<ITovikComponent*>(&phone), 1500);
        write.request().setCookieLength(8);
        write.request().setCookie(cookie);
        ASSERT_TRUE(write.exchange());
        ASSERT_EQ(phone.sent.size(), 1u);
        // The length byte 8 stands at offset 5 and the cookie follows from offset 6, so 6 + 8 = 14
        // bytes go out.
        EXPECT_EQ(phone.sent[0].request, concat({0x4B, 0x12, 0x53, 0x00, 0x01, 0x08}, cookieBytes));
        EXPECT_EQ(phone.sent[0].kind, 1);
        EXPECT_EQ(phone.sent[0].reserved, 0);
        EXPECT_EQ(phone.sent[0].timeoutMs, 1500u);
        EXPECT_EQ(phone.sent[0].responseRoom, 6u);
        EXPECT_EQ(write.response().status(), 0);
    }
    {
        ScriptedTransport phone;
        // The download answer has no sub-system, version or status: a command byte, a length byte
        // and the cookie, 2 + 8 = 10 bytes.
        phone.answer = concat({0x19, 0x08}, cookieBytes);
        DownloadRead read(static_cast<ITovikComponent*>(&phone), 2000);
        ASSERT_TRUE(read.exchange());
        ASSERT_EQ(phone.sent.size(), 1u);
        // The braces matter: they make a vector holding the single byte 0x19, where parentheses
        // would make one of 25 zero bytes.
        EXPECT_EQ(phone.sent[0].request, Bytes{0x19});
        // The download transaction goes out as kind 5, the two diagnostic ones as kind 1. The
        // transport gets the kind as an argument, not from the packet's bytes.
        EXPECT_EQ(phone.sent[0].kind, 5);
        EXPECT_EQ(phone.sent[0].reserved, 0);
        EXPECT_EQ(phone.sent[0].timeoutMs, 2000u);
        EXPECT_EQ(phone.sent[0].responseRoom, 10u);
        EXPECT_EQ(read.response().commandCode(), 0x19);
        EXPECT_EQ(read.response().cookieLength(), 8);
        EXPECT_EQ(read.response().cookie(), cookie);
        Bytes copied(8);
        read.response().copyCookie(copied.data());
        EXPECT_EQ(copied, cookieBytes);
    }
}

TEST(CookiePackets, AWriterRequestIsZeroFilledAndCarriesAtMostEightCookieBytes)
{
    Diag::Requests::SessionCookieWriter request;
    // A fresh request already has a length byte of 8 and a zero cookie, so a caller who sets
    // nothing sends 14 bytes with defined contents.
    EXPECT_EQ(Bytes(request.bytes(), request.bytes() + request.length()),
              (Bytes{0x4B, 0x12, 0x53, 0x00, 0x01, 0x08, 0, 0, 0, 0, 0, 0, 0, 0}));
    // Taken literally, 200 would give 6 + 200 = 206 bytes and read beyond the object; length()
    // stops at 6 + 8 = 14.
    request.setCookieLength(200);
    EXPECT_EQ(request.length(), 14u) << "the length byte never reaches past the object's bytes";
    // With a cookie length of 0 the cookie's bytes are left out of the packet, and the 6 bytes up
    // to and including the length byte remain.
    request.setCookieLength(0);
    EXPECT_EQ(request.length(), 6u);
}

// validate: each wrong header field has its own message with the received and the expected
// value; the first wrong field is reported; the status is the caller's.
TEST(CookiePackets, TheWriterResponseIsValidatedFieldByField)
{
    // The numbers in the messages are read from the bytes: 54 01 is the little-endian 0x0154 and
    // is printed without padding as 0x154. The row starting with 0xAB also has a wrong version,
    // 0x07, yet expects the command's message alone, which fixes the order of the checks. The last
    // row differs from a good answer only in its status.
    const struct {
        Bytes answer;
        const char* message; // null: the exchange succeeds
    } cases[] = {
        {{0x4C, 0x12, 0x53, 0x00, 0x01, 0x00}, "SessionCookieWriter - response command field (0x4c) not equal to 0x4b"},
        {{0x4B, 0x13, 0x53, 0x00, 0x01, 0x00},
         "SessionCookieWriter - response subsystem field (0x13) not equal to 0x12"},
        {{0x4B, 0x12, 0x54, 0x01, 0x01, 0x00},
         "SessionCookieWriter - response subsystem cmdcode field (0x154) not equal to 0x53"},
        {{0x4B, 0x12, 0x53, 0x00, 0x02, 0x00},
         "SessionCookieWriter - response cmdversion field (0x2) not equal to 0x1"},
        {{0xAB, 0x12, 0x53, 0x00, 0x07, 0x00}, "SessionCookieWriter - response command field (0xab) not equal to 0x4b"},
        {{0x4B, 0x12, 0x53, 0x00, 0x01, 0x01}, nullptr},
    };
    for (const auto& c : cases) {
        // The rows have no name, so the answer's bytes identify the failing one.
        SCOPED_TRACE(testing::PrintToString(c.answer));
        ScriptedTransport phone;
        phone.answer = c.answer;
        DiagWrite write(static_cast<ITovikComponent*>(&phone), 1500);
        const bool done = write.exchange();
        if (c.message == nullptr) {
            EXPECT_TRUE(done);
            EXPECT_EQ(write.response().status(), 1) << "a non-zero status passes and is the caller's to read";
            continue;
        }
        EXPECT_FALSE(done);
        EXPECT_STREQ(write.lastException().what(), c.message);
        EXPECT_EQ(write.lastComError().Error(), S_OK) << "a rejected header is no COM error";
    }
}

// The location names the unit Src\CommonLib/Packets/CookieSend, the throw's line and the
// validator, as every trace of the packet classes does.
TEST(CookiePackets, TheValidatorsLocationNamesItsUnitAndFunction)
{
    ScriptedTransport phone;
    // Only the version byte is wrong. The first three checks pass and the throw comes from the
    // last one in validate.
    phone.answer = {0x4B, 0x12, 0x53, 0x00, 0x02, 0x00};
    DiagWrite write(static_cast<ITovikComponent*>(&phone), 1500);
    ASSERT_FALSE(write.exchange());
    const Lang::String location = write.lastException().getLocation();
    // Converts character by character, which keeps ASCII text intact; the unit and function names
    // compared below are ASCII.
    const std::string narrow(location.begin(), location.end());
    const std::string unit = "Src\\CommonLib/Packets/CookieSend(";
    const std::string function = ") : Packets::Diag::Responses::SessionCookieWriter::validate";
    // Both checks must stop the test on failure, because the substr below subtracts the two
    // lengths from the whole in unsigned arithmetic. The unit text ends with an opening bracket
    // and the function text starts with a closing one, so the two cannot overlap.
    ASSERT_TRUE(narrow.starts_with(unit)) << narrow;
    ASSERT_TRUE(narrow.ends_with(function)) << narrow;
    // What is left between the two texts is the line number. Only its being digits is checked, so
    // moving code within the unit doesn't break the test.
    const std::string line = narrow.substr(unit.size(), narrow.size() - unit.size() - function.size());
    EXPECT_TRUE(!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) << narrow;
}

// The read responses are taken whatever their header says.
TEST(CookiePackets, AReadResponseIsNeverRejectedForItsHeader)
{
    {
        ScriptedTransport phone;
        // The five header bytes are all wrong, but the status and the cookie length are in place.
        // The length 7 + 8 = 15 therefore fits, and nothing else stands in the way of success.
        phone.answer = concat({0x00, 0x99, 0xFF, 0xFF, 0x77, 0x00, 0x08}, cookieBytes);
        DiagRead read(static_cast<ITovikComponent*>(&phone), 1500);
        EXPECT_TRUE(read.exchange());
        EXPECT_EQ(read.response().cookie(), cookie);
    }
    {
        ScriptedTransport phone;
        // Here 0x42 replaces the command byte 0x19; the cookie length 8 still agrees with the 10
        // bytes reported.
        phone.answer = concat({0x42, 0x08}, cookieBytes);
        DownloadRead read(static_cast<ITovikComponent*>(&phone), 1500);
        EXPECT_TRUE(read.exchange());
        EXPECT_EQ(read.response().cookie(), cookie);
    }
}

// The reported length: a phone without a cookie answers without its bytes; a length below the
// response's minimum or above its buffer fails with E_FAIL, runs no validator and leaves the
// response zeroed.
TEST(CookiePackets, AReportedLengthOutOfBoundsFailsTheExchange)
{
    const Bytes fullRead = concat({0x4B, 0x12, 0x54, 0x00, 0x01, 0x00, 0x08}, cookieBytes);
    const Bytes noCookieRead = {0x4B, 0x12, 0x54, 0x00, 0x01, 0x00, 0x00};
    const Bytes fullDownload = concat({0x19, 0x08}, cookieBytes);
    // With its full 6 bytes this header would be refused by the validator for its command byte.
    // Reported as 5 bytes, it shows that the length is judged first.
    const Bytes badWrite = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    // The minimum depends on the cookie length byte. For a diagnostic read it is 7 plus that byte:
    // fullRead needs 7 + 8 = 15, so 14 and 7 fail, while noCookieRead needs 7 + 0 = 7 and passes
    // with the same 7. A download read needs 2 plus its length byte in the same way, and a write
    // has a fixed 6.
    const struct {
        const char* name;
        int which; // 0 diagnostic read, 1 write, 2 download read
        Bytes answer;
        int64_t reported;
        bool done;
    } cases[] = {
        {"diagnostic read, full", 0, fullRead, 15, true},
        {"diagnostic read without a cookie", 0, noCookieRead, 7, true},
        {"diagnostic read cut inside its cookie", 0, fullRead, 14, false},
        {"diagnostic read cut before the cookie", 0, fullRead, 7, false},
        {"diagnostic read cut before the cookie length", 0, noCookieRead, 6, false},
        {"diagnostic read of nothing", 0, {}, 0, false},
        {"diagnostic read longer than its buffer", 0, fullRead, 16, false},
        {"write, full", 1, {0x4B, 0x12, 0x53, 0x00, 0x01, 0x00}, 6, true},
        {"write without its status", 1, {0x4B, 0x12, 0x53, 0x00, 0x01}, 5, false},
        {"write with a wrong header cut short: no validator", 1, badWrite, 5, false},
        {"write longer than its buffer", 1, {0x4B, 0x12, 0x53, 0x00, 0x01, 0x00}, 7, false},
        {"download read, full", 2, fullDownload, 10, true},
        {"download read without a cookie", 2, {0x19, 0x00}, 2, true},
        {"download read cut inside its cookie", 2, fullDownload, 9, false},
        {"download read of one byte", 2, {0x19}, 1, false},
        {"download read longer than its buffer", 2, fullDownload, 11, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedTransport phone;
        phone.answer = c.answer;
        // The reported length is set apart from the answer's size, so the transport can copy all
        // 15 bytes of fullRead and still claim 14 or 16.
        phone.reportedLength = c.reported;
        ITovikComponent* component = &phone;
        bool done = false;
        Bytes left;
        // _com_error has no default constructor, so it starts from S_OK and is overwritten in
        // whichever branch runs.
        _com_error error(S_OK);
        std::string exception;
        // The three transactions are different types, each alive only in its branch, so the
        // results are copied out for the common checks below.
        if (c.which == 0) {
            DiagRead t(component, 1500);
            done = t.exchange();
            // Takes the whole response object, 15 bytes, and not just the reported length;
            // otherwise bytes kept beyond a short length would go unnoticed. The other branches do
            // the same with 6 and 10.
            left.assign(t.response().bytes(), t.response().bytes() + 15);
            error = t.lastComError();
            exception = t.lastException().what();
        } else if (c.which == 1) {
            DiagWrite t(component, 1500);
            done = t.exchange();
            left.assign(t.response().bytes(), t.response().bytes() + 6);
            error = t.lastComError();
            exception = t.lastException().what();
        } else {
            DownloadRead t(component, 1500);
            done = t.exchange();
            left.assign(t.response().bytes(), t.response().bytes() + 10);
            error = t.lastComError();
            exception = t.lastException().what();
        }
        EXPECT_EQ(done, c.done);
        // The length can only be judged after the send, so a refused answer has still cost one
        // packet, and it is not sent again.
        EXPECT_EQ(phone.sent.size(), 1u);
        if (!c.done) {
            EXPECT_EQ(error.Error(), E_FAIL);
            // The text of a default-constructed exception stands for no exception stored. The
            // refusal shows up only in the COM error.
            EXPECT_EQ(exception, std::string(Lang::Exception().what())) << "no validator ran";
            // The transport had already copied its answer into the buffer it was given, up to 15
            // bytes, so zeros here mean that the exchange discarded them.
            EXPECT_EQ(left, Bytes(left.size(), 0)) << "no byte of the response is kept";
        }
    }
}

// The failures of the transport: none at all, a failed query, a failed send.
TEST(CookiePackets, TheTransactionsFailuresAreKept)
{
    // A component without the packet interface, and a null one: E_POINTER on both forms.
    ScriptedTransport without;
    // E_NOINTERFACE is the one query failure here that the constructor accepts: it leaves the
    // transaction without a transport, as a null component does, and the error appears at
    // exchange.
    without.transportQuery = E_NOINTERFACE;
    for (ITovikComponent* component :
         {static_cast<ITovikComponent*>(&without), static_cast<ITovikComponent*>(nullptr)}) {
        SCOPED_TRACE(component == nullptr ? "null component" : "component without IPacketTransport");
        DiagRead read(component, 1500);
        EXPECT_FALSE(read.exchange());
        EXPECT_EQ(read.lastComError().Error(), E_POINTER);
        // The second call shows that a failed exchange leaves the transaction usable and gives the
        // same error again.
        EXPECT_FALSE(read.exchange());
        EXPECT_EQ(read.lastComError().Error(), E_POINTER);
        DWORD registration = 0;
        // Only the query for IPacketTransport is refused, so the component itself can still be
        // registered. Both rounds register this same component, because the second form works from
        // the registration and not from the constructor's argument.
        ASSERT_EQ(registerForExchange(static_cast<ITovikComponent*>(&without), &registration), S_OK);
        EXPECT_FALSE(read.exchange(registration));
        EXPECT_EQ(read.lastComError().Error(), E_POINTER);
    }
    EXPECT_TRUE(without.sent.empty());
    // Back at the test's own reference after two registrations, so the failed exchanges also gave
    // up what the table held.
    EXPECT_EQ(without.count(), 1u) << "no reference is kept";

    // Any other failure of the query throws from the constructor.
    ScriptedTransport refusing;
    refusing.transportQuery = E_UNEXPECTED;
    // A try block and not EXPECT_THROW, because the HRESULT carried by the exception is checked as
    // well.
    try {
        DownloadRead read(static_cast<ITovikComponent*>(&refusing), 1500);
        ADD_FAILURE() << "no throw";
    } catch (const _com_error& error) {
        EXPECT_EQ(error.Error(), E_UNEXPECTED);
    }

    // A failing send keeps its HRESULT and the component's error information.
    ScriptedTransport failing;
    // As an HRESULT the Win32 code 1460 becomes 0x800705B4, and that full value is what has to
    // come back.
    failing.answerHr = HRESULT_FROM_WIN32(ERROR_TIMEOUT);
    // The transport sets this text as the thread's error information just before it returns the
    // failure, so the exchange has to collect it on the same thread, before another call replaces
    // it.
    failing.errorDescription = u"no answer within the time-out";
    DiagWrite write(static_cast<ITovikComponent*>(&failing), 1500);
    EXPECT_FALSE(write.exchange());
    EXPECT_EQ(write.lastComError().Error(), HRESULT_FROM_WIN32(ERROR_TIMEOUT));
    EXPECT_EQ(write.lastComError().Description(), u"no answer within the time-out");
    // A failed send fills the COM error alone; the stored exception keeps its default text because
    // no answer reached a validator.
    EXPECT_EQ(std::string(write.lastException().what()), std::string(Lang::Exception().what()));
}

// The second form owns its registration: after a success, a failed send and a failed query,
// the table no longer knows the cookie.
TEST(CookiePackets, TheSecondFormRevokesItsRegistrationOnEveryPath)
{
    // The last row's query answers E_NOINTERFACE but the expected error is E_POINTER, the same
    // translation as in the first form. Other query failures come through unchanged.
    const struct {
        const char* name;
        HRESULT query;
        HRESULT send;
        bool done;
        HRESULT error;
    } cases[] = {
        {"success", S_OK, S_OK, true, S_OK},
        {"failed send", S_OK, HRESULT_FROM_WIN32(ERROR_TIMEOUT), false, HRESULT_FROM_WIN32(ERROR_TIMEOUT)},
        {"failed query", E_UNEXPECTED, S_OK, false, E_UNEXPECTED},
        {"no packet interface", E_NOINTERFACE, S_OK, false, E_POINTER},
    };
    Com::Ref<IGlobalInterfaceTable> table;
    ASSERT_EQ(Com::getGlobalInterfaceTable(COM_IID_OUT(&table)), S_OK);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new phone for each row, so the reference counts checked below start from 1.
        ScriptedTransport phone;
        phone.answer = concat({0x19, 0x08}, cookieBytes);
        phone.answerHr = c.send;
        phone.transportQuery = c.query;
        DWORD registration = 0;
        {
            // Built without a component, so the transport can only come through the registration.
            // The inner scope destroys the transaction before the final count is taken.
            DownloadRead read(nullptr, 1500);
            ASSERT_EQ(registerForExchange(static_cast<ITovikComponent*>(&phone), &registration), S_OK);
            EXPECT_EQ(phone.count(), 2u) << "the table's reference";
            // A query failing with E_UNEXPECTED is returned here as false with the error kept,
            // whereas the constructor throws it.
            EXPECT_EQ(read.exchange(registration), c.done);
            EXPECT_EQ(read.lastComError().Error(), c.error);
            if (c.done) {
                EXPECT_EQ(read.response().cookie(), cookie);
            }
            // Looking the registration up again is the proof that it was revoked. A caller must
            // therefore not revoke or reuse it after the exchange, whatever the result.
            Com::Ref<ITovikComponent> fetched;
            EXPECT_TRUE(FAILED(table->GetInterfaceFromGlobal(registration, COM_IID_OUT(&fetched))));
        }
        // The count went from 1 to 2 with the registration; it is back at 1 once the table and the
        // destroyed transaction have released theirs.
        EXPECT_EQ(phone.count(), 1u) << "the transaction let go of the transport it fetched";
    }
}

// The first form enters a single-threaded apartment for the exchange and leaves it again; a
// thread that is already in the multithreaded one keeps it.
TEST(CookiePackets, TheFirstFormBalancesItsComInitialisation)
{
    ScriptedTransport phone;
    // The shortest answer a download read accepts: a cookie length of 0, so 2 bytes are enough.
    phone.answer = {0x19, 0x00};
    // A new thread starts without a COM apartment, whatever the test runner's own thread has
    // entered. The immediate join keeps phone alive for the lambda, which holds it by reference.
    std::thread([&] {
        DownloadRead read(static_cast<ITovikComponent*>(&phone), 1500);
        EXPECT_TRUE(read.exchange());
        EXPECT_EQ(Com::currentApartment(), Com::ApartmentKind::None);
        EXPECT_EQ(Com::apartmentInitCount(), 0u);
        // S_OK, and not S_FALSE or RPC_E_CHANGED_MODE, also confirms that the first exchange left
        // no initialisation behind.
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        // On a multithreaded thread COM refuses a request for a single-threaded apartment, and a
        // refused call must not be balanced by CoUninitialize. Doing so would take the count from
        // 1 to 0 and end the caller's apartment.
        EXPECT_TRUE(read.exchange());
        EXPECT_EQ(Com::currentApartment(), Com::ApartmentKind::MultiThreaded);
        EXPECT_EQ(Com::apartmentInitCount(), 1u);
        // Balances the test's own CoInitializeEx, not one made by the exchange.
        CoUninitialize();
    }).join();
    // Read after the join, since the vector of sent packets has no lock of its own.
    EXPECT_EQ(phone.sent.size(), 2u);
}

} // namespace TransactionTest_test
