// The requests the phone component itself sends to a phone, inside the framing of
// packet/Frame.h. A request's first payload byte is its command; the response starts with the
// same byte. A phone answers only the packet kind of its mode (1 in the diagnostic modes, 5 in
// the download modes) and stays silent for the other.
//
//   identify  request: 0x00                 response: 0x00, mode, ESN (4 bytes), model (4 bytes)
//   set mode  request: 0x01, mode           response: 0x01, 0 (accepted) or 1 (refused); the
//                                           phone then switches (to modeDiagnostic after a reset)
//
// Numbers are little-endian; a mode is an enPhoneMode value in one byte.
#pragma once

#include "contract/Enumerations.h"

#include <cstdint>

namespace Zelk::Outside::PhoneProtocol {

inline constexpr uint8_t commandIdentify = 0x00;
inline constexpr uint8_t commandSetMode = 0x01;
inline constexpr size_t identifyResponseSize = 10;

// The packet kind a phone in this mode answers (1 or 5); 0 for a mode no phone is in.
inline int32_t kindOfMode(enPhoneMode mode)
{
    switch (mode) {
    case modeDiagnostic:
    case modeDiagnosticOffline: return 1;
    case modeDownload:
    case modeStreamDownload: return 5;
    default: return 0;
    }
}

inline void putUint32(uint8_t* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

inline uint32_t getUint32(const uint8_t* at)
{
    return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) | (static_cast<uint32_t>(at[2]) << 16) |
           (static_cast<uint32_t>(at[3]) << 24);
}

} // namespace Zelk::Outside::PhoneProtocol
