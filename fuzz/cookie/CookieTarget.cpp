// The session cookie responses as a phone sends them: the input's first byte chooses the
// transaction (diagnostic read, diagnostic write, download read), its second is the length the
// transport reports, and the rest is what the phone answered (as much as the buffer holds is
// copied into it). The exchange runs against a scripted transport.
//
// Checked besides the sanitizers:
//   - the exchange succeeds exactly when the reported length lies between the response's
//     minimum (read from the bytes received) and its full size, and, for the write, the header
//     is the request's;
//   - a length out of those bounds fails with E_FAIL and leaves every response byte 0;
//   - a success keeps the bytes received and nothing else.
#include "FuzzSupport.h"

#include "Packets/CookieSend.h"
#include "Packets/Transaction.h"
#include "contract/packets/tests/ScriptedTransport.h"

#include <algorithm>
#include <vector>

namespace {

template<class Request, class Response, class Validator>
void run(const std::vector<BYTE>& answer, ULONG reported, size_t cookieLengthAt, ULONG withoutCookie, bool checksHeader)
{
    ZelkTest::ScriptedTransport phone;
    phone.answer = answer;
    phone.reportedLength = reported;
    Packets::Transaction<Request, Response, Validator> transaction(static_cast<ITovikComponent*>(&phone), 1500);
    const bool done = transaction.exchange();

    std::vector<BYTE> received(Response::size, 0);
    std::copy_n(answer.begin(), std::min<size_t>(answer.size(), Response::size), received.begin());
    const ULONG minimum =
        cookieLengthAt < Response::size && received[cookieLengthAt] != 0 ? Response::size : withoutCookie;
    const bool lengthFits = reported >= minimum && reported <= Response::size;
    const bool headerFits = !checksHeader || (received[0] == 0x4B && received[1] == 0x12 && received[2] == 0x53 &&
                                              received[3] == 0x00 && received[4] == 0x01);
    Fuzz::check(done == (lengthFits && headerFits), "the exchange's answer");
    const std::vector<BYTE> kept(transaction.response().bytes(), transaction.response().bytes() + Response::size);
    if (!lengthFits) {
        Fuzz::check(transaction.lastComError().Error() == E_FAIL, "a length out of bounds fails with E_FAIL");
        Fuzz::check(kept == std::vector<BYTE>(Response::size, 0), "no byte of a refused response is kept");
    } else {
        Fuzz::check(kept == received, "the bytes received are kept");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz::quietStandardError();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    const std::vector<BYTE> answer(data + 2, data + size);
    using namespace Packets;
    switch (data[0] % 3) {
    case 0:
        run<Diag::Requests::SessionCookieReader, Diag::Responses::SessionCookieReader,
            Diag::ValidateCookieReadRequestResponseFunctor>(answer, data[1], 6, 7, false);
        break;
    case 1:
        run<Diag::Requests::SessionCookieWriter, Diag::Responses::SessionCookieWriter,
            Diag::ValidateCookieWriteRequestResponseFunctor>(answer, data[1],
                                                             Diag::Responses::SessionCookieWriter::size, 6, true);
        break;
    default:
        run<Download::Requests::SessionCookieReader, Download::Responses::SessionCookieReader,
            Download::ValidateDownloadCookieReadRequestResponseFunctor>(answer, data[1], 1, 2, false);
        break;
    }
    return 0;
}
