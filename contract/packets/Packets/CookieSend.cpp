/*
 * Converts the session cookie between a number and its wire bytes, fills the fixed headers of the
 * cookie requests, and checks the header of a diagnostic write response. The request constructors
 * run on arrays already zeroed by their initialisers, so they set only the header bytes. The
 * cookie value comes later, when setCookie calls cookieToBytes at offset 6.
 */
#include "Packets/CookieSend.h"

#include "Lang/Exception.h"
#include "Lang/Throw.h"
#include "Xtl/Format.h"

namespace Packets {

uint64_t cookieFromBytes(const BYTE* bytes)
{
    uint64_t cookie = 0;
    for (size_t i = 0; i < cookieSize; ++i) {
        // The cast must precede the shift: a BYTE promotes to int, for which these shifts, up to
        // 56 bits, would be undefined. Bytes 01 02 followed by six zeros give 0x0201.
        cookie |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    }
    return cookie;
}

void cookieToBytes(uint64_t cookie, BYTE* bytes)
{
    for (size_t i = 0; i < cookieSize; ++i) {
        bytes[i] = static_cast<BYTE>(cookie >> (8 * i));
    }
}

namespace {

// The diagnostic cookie header: command code, subsystem id, subsystem command code, version.
void putDiagHeader(BYTE* bytes, WORD subSystemCmdCode)
{
    bytes[0] = Diag::SESSION_COOKIE_COMMAND_CODE;
    bytes[1] = Diag::SESSION_COOKIE_SUBSYSTEM_ID;
    // Low byte first, so 0x0054 goes out as 54 00, the order in which the responses'
    // subSystemCmdCode reassembles it.
    bytes[2] = static_cast<BYTE>(subSystemCmdCode);
    bytes[3] = static_cast<BYTE>(subSystemCmdCode >> 8);
    bytes[4] = Diag::SESSION_COOKIE_COMMAND_VERSION;
}

} // namespace

namespace Diag {

Requests::SessionCookieReader::SessionCookieReader()
{
    putDiagHeader(m_bytes.data(), SESSION_COOKIE_READ_SUBSYSTEM_CMDCODE);
}

Requests::SessionCookieWriter::SessionCookieWriter()
{
    putDiagHeader(m_bytes.data(), SESSION_COOKIE_SUBSYSTEM_CMDCODE);
    // Makes length() return 6 + 8 = 14 from construction on, unless setCookieLength lowers it.
    m_bytes[5] = cookieSize;
}

void Responses::SessionCookieWriter::validate() const
{
    // The order of the rows decides which mismatch is reported, since the loop throws at the
    // first. The byte and word fields widen to unsigned, which suits the %x in the messages.
    const struct {
        unsigned received;
        unsigned expected;
        const char* message;
    } checks[] = {
        {commandCode(), SESSION_COOKIE_COMMAND_CODE,
         "SessionCookieWriter - response command field (0x%x) not equal to 0x%x"},
        {subSystemId(), SESSION_COOKIE_SUBSYSTEM_ID,
         "SessionCookieWriter - response subsystem field (0x%x) not equal to 0x%x"},
        {subSystemCmdCode(), SESSION_COOKIE_SUBSYSTEM_CMDCODE,
         "SessionCookieWriter - response subsystem cmdcode field (0x%x) not equal to 0x%x"},
        {commandVersion(), SESSION_COOKIE_COMMAND_VERSION,
         "SessionCookieWriter - response cmdversion field (0x%x) not equal to 0x%x"},
    };
    for (const auto& check : checks) {
        if (check.received != check.expected) {
            // The location names the unit as the packet classes' traces have always named it.
            const Lang::Location location("Src\\CommonLib/Packets/CookieSend", __LINE__,
                                          "Packets::Diag::Responses::SessionCookieWriter::validate");
            Lang::Private::traceThrow(location,
                                      "Lang::Exception(Xtl::format(check.message, check.received, check.expected))");
            throw Lang::Private::located(Lang::Exception(Xtl::format(check.message, check.received, check.expected)),
                                         location);
        }
    }
}

} // namespace Diag

namespace Download {

Requests::SessionCookieReader::SessionCookieReader()
{
    m_bytes[0] = SESSION_COOKIE_READ_COMMAND;
}

} // namespace Download

} // namespace Packets
