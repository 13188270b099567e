// Little-endian 32-bit fields of the download packets.
#pragma once

#include "win32/Types.h"

#include <cstdint>

namespace Packets::Download::Detail {

// Together with putWord, moves a 32-bit value bytewise, so host byte order and alignment don't
// matter: 78 56 34 12 reads as 0x12345678.
inline uint32_t getWord(const BYTE* at)
{
    return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) | (static_cast<uint32_t>(at[2]) << 16) |
           (static_cast<uint32_t>(at[3]) << 24);
}

inline void putWord(BYTE* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<BYTE>(value >> (8 * i));
    }
}

} // namespace Packets::Download::Detail
