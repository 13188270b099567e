// The requests the phone component itself sends to a phone, inside the framing of
// packet/Frame.h. A request's first payload byte is its command; the response starts with the
// same byte. A phone answers only the packet kind of its mode (1 in the diagnostic modes, 5 in
// the download modes) and stays silent for the other.
//
//   identify  request: 0x00                 response: 0x00, mode, ESN (4 bytes), model (4 bytes)
//   set mode  request: 0x01, mode           response: 0x01, 0 (accepted) or 1 (refused); the
//                                           phone then switches (to modeDiagnostic after a reset)
//
// The requests of the phone's modules, which the download agent drives. In the diagnostic kind:
//
//   device id  request: 0x30                response: 0x30, device id (2 bytes)
//   NV read    request: 0x26, item (2)      response: 0x26, item (2), status (2), 128 bytes
//   NV write   request: 0x27, item (2),     response: 0x27, item (2), status (2)
//              code (6 digits), 128 bytes
//   NV list    request: 0x28, first (2)     response: 0x28, total (2), n (1), n item ids (2
//                                           each): the phone's items from index `first` on,
//                                           ascending, at most nvListMax of them
//   download   request: 0x3A                response: 0x3A; the phone then enters download
//                                           mode
//
// NV statuses as ITovikNvItems gives them (0 done, 5 inactive item, 6 code refused). In the
// download kind:
//
//   image block  request: 0x31, kind (1),   response: 0x31, status (1): 0 taken; 1 refused (an
//                offset (4), data           offset that does not continue the image)
//   finish       request: 0x32              response: 0x32, 0
//   reset        request: 0x3B, value (2)   response: 0x3B, 0 (accepted: value 0xFFFF) or 1
//                                           (refused); the phone then restarts in
//                                           modeDiagnostic
//
// Numbers are little-endian; a mode is an enPhoneMode value in one byte.
#pragma once

#include "contract/Enumerations.h"

#include <cstdint>

namespace Zelk::Outside::PhoneProtocol {

inline constexpr uint8_t commandIdentify = 0x00;
inline constexpr uint8_t commandSetMode = 0x01;
inline constexpr size_t identifyResponseSize = 10;

inline constexpr uint8_t commandNvRead = 0x26;
inline constexpr uint8_t commandNvWrite = 0x27;
inline constexpr uint8_t commandNvList = 0x28;
inline constexpr uint8_t commandDeviceId = 0x30;
inline constexpr uint8_t commandImageBlock = 0x31;
inline constexpr uint8_t commandFinish = 0x32;
inline constexpr uint8_t commandEnterDownload = 0x3A;
inline constexpr uint8_t commandReset = 0x3B;
inline constexpr uint16_t resetValue = 0xFFFF;
inline constexpr size_t nvItemSize = 128;
inline constexpr size_t nvCodeSize = 6;
inline constexpr size_t nvListMax = 32;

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

inline void putUint16(uint8_t* at, uint16_t value)
{
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

inline uint16_t getUint16(const uint8_t* at)
{
    return static_cast<uint16_t>(at[0] | (at[1] << 8));
}

inline uint32_t getUint32(const uint8_t* at)
{
    return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) | (static_cast<uint32_t>(at[2]) << 16) |
           (static_cast<uint32_t>(at[3]) << 24);
}

} // namespace Zelk::Outside::PhoneProtocol
