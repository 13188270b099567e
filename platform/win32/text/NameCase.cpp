/*
 * Folds names and compares them without regard to case. nameCase maps one code point through a
 * two-stage table of signed distances; compareNames and nameKey both walk UTF-16 text with
 * codePointAt and fold through nameCase, which keeps keys and comparisons in agreement.
 */
#include "win32/text/NameCase.h"

#include "win32/text/UnicodeTables.h"

#include <climits>
#include <cstdint>

namespace platform {

namespace T = unicode;

CodePoint nameCase(CodePoint c) noexcept
{
    if (c > T::last) {
        return c;
    }
    return static_cast<CodePoint>(static_cast<int32_t>(c) +
                                  T::nameBlocks[T::nameIndex[c >> T::blockShift]][c & T::blockMask]);
}

int compareNames(std::u16string_view a, std::u16string_view b) noexcept
{
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const TextCodePoint ca = codePointAt(a, i);
        const TextCodePoint cb = codePointAt(b, j);
        const CodePoint fa = nameCase(ca.value);
        const CodePoint fb = nameCase(cb.value);
        if (fa != fb) {
            // Code points are at most 0x10FFFF, so the subtraction cannot overflow an int.
            return static_cast<int>(fa) - static_cast<int>(fb);
        }
        i += ca.units;
        j += cb.units;
    }
    // Reached when one name is used up without a difference: "AB" against "abcd" gives 2 - 4 = -2.
    const int64_t difference = static_cast<int64_t>(a.size()) - static_cast<int64_t>(b.size());
    return difference < INT_MIN ? INT_MIN : difference > INT_MAX ? INT_MAX : static_cast<int>(difference);
}

bool sameName(std::u16string_view a, std::u16string_view b) noexcept
{
    return compareNames(a, b) == 0;
}

std::u16string nameKey(std::u16string_view name)
{
    std::u16string key;
    key.reserve(name.size());
    for (size_t i = 0; i < name.size();) {
        const TextCodePoint c = codePointAt(name, i);
        const CodePoint folded = nameCase(c.value);
        if (folded < 0x10000) {
            key.push_back(static_cast<char16_t>(folded));
        } else {
            // Splits into a surrogate pair again: 0x10400 less 0x10000 is 0x400, which gives
            // 0xD801 and 0xDC00.
            key.push_back(static_cast<char16_t>(0xD800 + ((folded - 0x10000) >> 10)));
            key.push_back(static_cast<char16_t>(0xDC00 + ((folded - 0x10000) & 0x3FF)));
        }
        i += c.units;
    }
    return key;
}

} // namespace platform
