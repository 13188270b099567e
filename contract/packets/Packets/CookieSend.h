// The session cookie packets: reading and writing the 8-byte cookie that the server stores in
// a phone to recognise it on another port, in the phone's diagnostic protocol (read and write)
// and in its download protocol (read only), and the validators that the exchange
// (Packets/Transaction.h) runs on their responses.
//
// Every multi-byte field is little-endian. The cookie is handled as an unsigned 64-bit number
// whose little-endian bytes are the 8 cookie bytes in packet order.
//
// A request is zero-filled, then given its fixed header; it offers its bytes, length and packet
// kind. A response is zero-filled; it offers its buffer, its full size, the least length that
// makes a usable answer (`minimumLength`, read from the bytes received: a phone without a cookie
// answers without the cookie bytes) and accessors of its fields.
#pragma once

#include "win32/Types.h"

#include <array>
#include <cstdint>

namespace Packets {

// The packet kinds of IPacketTransport::SendPacket.
inline constexpr LONG diagnosticKind = 1;
inline constexpr LONG downloadKind = 5;

inline constexpr size_t cookieSize = 8;

// The cookie from (or into) its 8 bytes, least significant first.
uint64_t cookieFromBytes(const BYTE* bytes);
void cookieToBytes(uint64_t cookie, BYTE* bytes);

namespace Detail {

// What the two read responses share: zero-filled bytes of their full size, the cookie length
// at `lengthAt` and the cookie right after it. An answer without a cookie ends at its length.
template<ULONG Size, size_t LengthAt>
class CookieReadResponse {
public:
    static constexpr ULONG size = Size;
    virtual ~CookieReadResponse() = default;

    BYTE* buffer() { return m_bytes.data(); }
    const BYTE* bytes() const { return m_bytes.data(); }
    ULONG minimumLength() const { return m_bytes[LengthAt] != 0 ? Size : static_cast<ULONG>(LengthAt + 1); }

    BYTE cookieLength() const { return m_bytes[LengthAt]; }
    uint64_t cookie() const { return cookieFromBytes(&m_bytes[LengthAt + 1]); }
    void copyCookie(BYTE* to) const
    {
        for (size_t i = 0; i < cookieSize; ++i) {
            to[i] = m_bytes[LengthAt + 1 + i];
        }
    }

protected:
    std::array<BYTE, Size> m_bytes{};
};

} // namespace Detail

namespace Diag {

inline constexpr BYTE SESSION_COOKIE_COMMAND_CODE = 0x4B;
inline constexpr BYTE SESSION_COOKIE_SUBSYSTEM_ID = 0x12;
inline constexpr WORD SESSION_COOKIE_SUBSYSTEM_CMDCODE = 0x0053;
inline constexpr WORD SESSION_COOKIE_READ_SUBSYSTEM_CMDCODE = 0x0054;
inline constexpr BYTE SESSION_COOKIE_COMMAND_VERSION = 0x01;

namespace Requests {

// 4B 12 54 00 01.
class SessionCookieReader {
public:
    static constexpr ULONG size = 5;
    SessionCookieReader();
    virtual ~SessionCookieReader() = default;

    const BYTE* bytes() const { return m_bytes.data(); }
    ULONG length() const { return size; }
    LONG kind() const { return diagnosticKind; }

private:
    std::array<BYTE, size> m_bytes{};
};

// 4B 12 53 00 01, the cookie length, the cookie: cookie length + 6 bytes.
class SessionCookieWriter {
public:
    static constexpr ULONG size = 6 + cookieSize;
    SessionCookieWriter();
    virtual ~SessionCookieWriter() = default;

    // The cookie length byte (at most 8 counts; the server always writes 8).
    void setCookieLength(BYTE length) { m_bytes[5] = length <= cookieSize ? length : BYTE(cookieSize); }
    BYTE cookieLength() const { return m_bytes[5]; }
    void setCookie(uint64_t cookie) { cookieToBytes(cookie, &m_bytes[6]); }
    uint64_t cookie() const { return cookieFromBytes(&m_bytes[6]); }

    const BYTE* bytes() const { return m_bytes.data(); }
    ULONG length() const { return 6u + m_bytes[5]; }
    LONG kind() const { return diagnosticKind; }

private:
    std::array<BYTE, size> m_bytes{};
};

} // namespace Requests

namespace Responses {

// Command code, subsystem id, subsystem command code, command version, status (0 when the phone
// reports a cookie), cookie length (not 0 when it holds one), cookie: 15 bytes, or 7 without
// the cookie.
class SessionCookieReader : public Detail::CookieReadResponse<15, 6> {
public:
    BYTE commandCode() const { return m_bytes[0]; }
    BYTE subSystemId() const { return m_bytes[1]; }
    WORD subSystemCmdCode() const { return static_cast<WORD>(m_bytes[2] | (m_bytes[3] << 8)); }
    BYTE commandVersion() const { return m_bytes[4]; }
    BYTE status() const { return m_bytes[5]; }
};

// Command code 4B, subsystem id 12, subsystem command code 0053, command version 01, status (0
// when the phone stored the cookie): 6 bytes.
class SessionCookieWriter {
public:
    static constexpr ULONG size = 6;
    SessionCookieWriter() = default;
    virtual ~SessionCookieWriter() = default;

    BYTE* buffer() { return m_bytes.data(); }
    const BYTE* bytes() const { return m_bytes.data(); }
    ULONG minimumLength() const { return size; }

    BYTE commandCode() const { return m_bytes[0]; }
    BYTE subSystemId() const { return m_bytes[1]; }
    WORD subSystemCmdCode() const { return static_cast<WORD>(m_bytes[2] | (m_bytes[3] << 8)); }
    BYTE commandVersion() const { return m_bytes[4]; }
    BYTE status() const { return m_bytes[5]; }

    // Throws Lang::Exception for the first header field (command, subsystem, subsystem command
    // code, command version) that differs from the request's; the status is left to the caller.
    void validate() const;

private:
    std::array<BYTE, size> m_bytes{};
};

} // namespace Responses

// Accepts every response.
struct ValidateCookieReadRequestResponseFunctor {
    void operator()(const Requests::SessionCookieReader&, const Responses::SessionCookieReader&) const {}
};

// The writer response's validate.
struct ValidateCookieWriteRequestResponseFunctor {
    void operator()(const Requests::SessionCookieWriter&, const Responses::SessionCookieWriter& response) const
    {
        response.validate();
    }
};

} // namespace Diag

namespace Download {

inline constexpr BYTE SESSION_COOKIE_READ_COMMAND = 0x19;

namespace Requests {

// The single byte 19.
class SessionCookieReader {
public:
    static constexpr ULONG size = 1;
    SessionCookieReader();
    virtual ~SessionCookieReader() = default;

    const BYTE* bytes() const { return m_bytes.data(); }
    ULONG length() const { return size; }
    LONG kind() const { return downloadKind; }

private:
    std::array<BYTE, size> m_bytes{};
};

} // namespace Requests

namespace Responses {

// Command code (not checked), cookie length (not 0 when the phone holds a cookie), cookie: 10
// bytes, or 2 without the cookie.
class SessionCookieReader : public Detail::CookieReadResponse<10, 1> {
public:
    BYTE commandCode() const { return m_bytes[0]; }
};

} // namespace Responses

// Accepts every response.
struct ValidateDownloadCookieReadRequestResponseFunctor {
    void operator()(const Requests::SessionCookieReader&, const Responses::SessionCookieReader&) const {}
};

} // namespace Download

} // namespace Packets
