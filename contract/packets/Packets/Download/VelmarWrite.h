// The fuse row write of a phone in download mode: the request (command 32, the row address, the
// most and least significant words to blow), the response (command 33, the echoed address), the
// validator and the transaction that exchanges them.
//
// Every field is little-endian and packed. The response is taken only at its full 5 bytes: the
// exchange refuses a shorter answer before any validation (Packets/Transaction.h).
#pragma once

#include "Packets/CookieSend.h"
#include "Packets/RequestResponseValidator.h"
#include "Packets/Transaction.h"

#include <array>
#include <cstdint>

namespace Packets::Download {

inline constexpr BYTE VELMAR_WRITE_REQUEST_COMMAND = 0x32;
inline constexpr BYTE VELMAR_WRITE_RESPONSE_COMMAND = 0x33;

namespace Requests {

// 32, address, msb, lsb: 13 bytes, built from the three words when they are sent.
class VelmarWrite {
public:
    static constexpr ULONG size = 13;
    VelmarWrite() = default;
    virtual ~VelmarWrite() = default;

    uint32_t address = 0;
    uint32_t msb = 0;
    uint32_t lsb = 0;

    const BYTE* bytes() const;
    ULONG length() const { return size; }
    LONG kind() const { return downloadKind; }

private:
    mutable std::array<BYTE, size> m_bytes{};
};

} // namespace Requests

namespace Responses {

// 33, address: 5 bytes.
class VelmarWrite {
public:
    static constexpr ULONG size = 5;
    VelmarWrite() = default;
    virtual ~VelmarWrite() = default;

    BYTE* buffer() { return m_bytes.data(); }
    const BYTE* bytes() const { return m_bytes.data(); }
    ULONG minimumLength() const { return size; }

    BYTE command() const { return m_bytes[0]; }
    uint32_t address() const;

    // Throws Lang::Exception when the command is not 33.
    void validate() const;

private:
    std::array<BYTE, size> m_bytes{};
};

} // namespace Responses

// The response's command, then its echoed address against the request's.
struct ValidateVelmarWriteRequestResponseFunctor
    : RequestResponseValidator<Requests::VelmarWrite, Responses::VelmarWrite> {
    void operator()(const Requests::VelmarWrite& request, const Responses::VelmarWrite& response) const;
};

} // namespace Packets::Download

// One fuse row write, with a time-out of 1500 ms. Set the request's address, msb and lsb, then
// Execute: true when the phone answered and the answer passed validation; otherwise false, the
// reason in lastComError or lastException.
class VelmarWriteTransaction
    : public Packets::Transaction<Packets::Download::Requests::VelmarWrite, Packets::Download::Responses::VelmarWrite,
                                  Packets::Download::ValidateVelmarWriteRequestResponseFunctor> {
public:
    static constexpr ULONG timeoutMs = 1500;
    explicit VelmarWriteTransaction(IUnknown* phone) : Transaction(phone, timeoutMs) {}
    bool Execute() { return exchange(); }
};
