// Stream format flags with the values the library shows and stores (Windows numbering),
// and their mapping to the standard library's own bits at the stream boundary.
#pragma once

#include <cstdint>
#include <ios>

namespace Xtl {

using FormatFlags = uint32_t;

namespace Ios {
// Each flag is a single bit of its own, so flags combine with | and are tested with &. Stored
// values rely on these numbers, so they must not be renumbered.
constexpr FormatFlags skipws = 0x0001;
constexpr FormatFlags unitbuf = 0x0002;
constexpr FormatFlags uppercase = 0x0004;
constexpr FormatFlags showbase = 0x0008;
constexpr FormatFlags showpoint = 0x0010;
constexpr FormatFlags showpos = 0x0020;
constexpr FormatFlags left = 0x0040;
constexpr FormatFlags right = 0x0080;
constexpr FormatFlags internal = 0x0100;
constexpr FormatFlags dec = 0x0200;
constexpr FormatFlags oct = 0x0400;
constexpr FormatFlags hex = 0x0800;
constexpr FormatFlags scientific = 0x1000;
constexpr FormatFlags fixed = 0x2000;
constexpr FormatFlags boolalpha = 0x4000;

// Masks over the groups of alternatives, for clearing or testing a group as a whole: 0x01C0,
// 0x0E00 and 0x3000.
constexpr FormatFlags adjustfield = left | right | internal;
constexpr FormatFlags basefield = dec | oct | hex;
constexpr FormatFlags floatfield = scientific | fixed;

namespace Detail {
struct FlagPair {
    FormatFlags ours;
    std::ios_base::fmtflags std;
};
// Both conversions walk this table, so a new flag needs a row here or it is lost in either
// direction. The standard leaves its own bit values to the implementation, hence pairs and not a
// cast.
inline constexpr FlagPair flagPairs[] = {
    {skipws, std::ios_base::skipws},
    {unitbuf, std::ios_base::unitbuf},
    {uppercase, std::ios_base::uppercase},
    {showbase, std::ios_base::showbase},
    {showpoint, std::ios_base::showpoint},
    {showpos, std::ios_base::showpos},
    {left, std::ios_base::left},
    {right, std::ios_base::right},
    {internal, std::ios_base::internal},
    {dec, std::ios_base::dec},
    {oct, std::ios_base::oct},
    {hex, std::ios_base::hex},
    {scientific, std::ios_base::scientific},
    {fixed, std::ios_base::fixed},
    {boolalpha, std::ios_base::boolalpha},
};
} // namespace Detail

// Bits without a standard counterpart are dropped.
constexpr std::ios_base::fmtflags toStdFlags(FormatFlags flags)
{
    // Bits are mapped one by one, so masks convert as well: basefield yields the standard dec, oct
    // and hex together.
    std::ios_base::fmtflags result{};
    for (const auto& pair : Detail::flagPairs) {
        if (flags & pair.ours) {
            result |= pair.std;
        }
    }
    return result;
}

// The reverse walk: std hex with showbase gives 0x0808. Conflicting flags of one group are all
// kept.
constexpr FormatFlags fromStdFlags(std::ios_base::fmtflags flags)
{
    FormatFlags result = 0;
    for (const auto& pair : Detail::flagPairs) {
        if (flags & pair.std) {
            result |= pair.ours;
        }
    }
    return result;
}
} // namespace Ios

} // namespace Xtl
