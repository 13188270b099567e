// The fuse row read of a phone in download mode: the request (command 34, the row address, 1 for
// a raw row or 0 for a corrected one), the response (command 35, the echoed address, the row's
// most and least significant words), the validator and the transaction that exchanges them.
//
// Every field is little-endian and packed. The response is taken only at its full 13 bytes: the
// exchange refuses a shorter answer before any validation (Packets/Transaction.h), so a
// truncated answer is never read as fuse values.
#pragma once

#include "Packets/CookieSend.h"
#include "Packets/RequestResponseValidator.h"
#include "Packets/Transaction.h"

#include <array>
#include <cstdint>

namespace Packets::Download {

inline constexpr BYTE VELMAR_READ_REQUEST_COMMAND = 0x34;
inline constexpr BYTE VELMAR_READ_RESPONSE_COMMAND = 0x35;

namespace Requests {

// 34, address, raw: 9 bytes.
class VelmarRead {
public:
    static constexpr ULONG size = 9;
    VelmarRead();
    virtual ~VelmarRead() = default;

    void setAddress(uint32_t address);
    uint32_t address() const;
    // True sends 1 (a raw row), false 0 (a corrected row).
    void setRaw(bool raw);
    uint32_t raw() const;

    const BYTE* bytes() const { return m_bytes.data(); }
    ULONG length() const { return size; }
    LONG kind() const { return downloadKind; }

private:
    std::array<BYTE, size> m_bytes{};
};

} // namespace Requests

namespace Responses {

// 35, address, msb, lsb: 13 bytes.
class VelmarRead {
public:
    static constexpr ULONG size = 13;
    VelmarRead() = default;
    virtual ~VelmarRead() = default;

    BYTE* buffer() { return m_bytes.data(); }
    const BYTE* bytes() const { return m_bytes.data(); }
    ULONG minimumLength() const { return size; }

    BYTE command() const { return m_bytes[0]; }
    uint32_t address() const;
    uint32_t msb() const;
    uint32_t lsb() const;

    // Throws Lang::Exception when the command is not 35.
    void validate() const;

private:
    std::array<BYTE, size> m_bytes{};
};

} // namespace Responses

// The response's command, then its echoed address against the request's.
struct ValidateVelmarReadRequestResponseFunctor
    : RequestResponseValidator<Requests::VelmarRead, Responses::VelmarRead> {
    void operator()(const Requests::VelmarRead& request, const Responses::VelmarRead& response) const;
};

} // namespace Packets::Download

// One fuse row read, with a time-out of 1000 ms. Set the request's address and raw flag, then
// Execute: true when the phone answered and the answer passed validation; otherwise false, the
// reason in lastComError or lastException.
class VelmarReadTransaction
    : public Packets::Transaction<Packets::Download::Requests::VelmarRead, Packets::Download::Responses::VelmarRead,
                                  Packets::Download::ValidateVelmarReadRequestResponseFunctor> {
public:
    static constexpr ULONG timeoutMs = 1000;
    explicit VelmarReadTransaction(IUnknown* phone) : Transaction(phone, timeoutMs) {}
    bool Execute() { return exchange(); }
};
