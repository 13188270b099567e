/*
 * Builds and classifies the 64-bit keys of TCP peers and packs dotted address text, in functions
 * that share no state.
 */
#include "TcpServer/TcpNaming.h"

#include <cstdio>

namespace TcpNaming {

uint64_t namingKey(uint32_t address, uint16_t port, int32_t namingMode)
{
    const uint64_t byAddress = static_cast<uint64_t>(address) << 32;
    const bool addressOnly = namingMode == 0 || (namingMode == 2 && (address & 0xFFFF0000u) == 0xC0FE0000u);
    return addressOnly ? byAddress | 0xFFFF0000u : byAddress | port;
}

bool keyOfOneConnection(uint64_t key)
{
    return ((key >> 16) & 0xFFFF) == 0;
}

uint32_t packDottedAddress(const std::string& text)
{
    unsigned a = 0;
    unsigned b = 0;
    unsigned c = 0;
    unsigned d = 0;
    if (std::sscanf(text.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d) != 4) {
        return 0;
    }
    return (a & 0xFFu) << 24 | (b & 0xFFu) << 16 | (c & 0xFFu) << 8 | (d & 0xFFu);
}

} // namespace TcpNaming
