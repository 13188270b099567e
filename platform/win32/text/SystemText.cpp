/*
 * Converts between Windows-1252 and UTF-16 one character at a time. Bytes outside 0x80 to 0x9F
 * equal their code points, so only those 32 go through the table, which is read by index one way
 * and searched the other.
 */
#include "win32/text/SystemText.h"

namespace platform {
namespace {

// The code points of the bytes 0x80 to 0x9F; the rest of the page is Latin-1.
constexpr char16_t high[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

} // namespace

char16_t ansiCodePoint(unsigned char byte) noexcept
{
    return byte >= 0x80 && byte < 0xA0 ? high[byte - 0x80] : static_cast<char16_t>(byte);
}

int ansiByte(uint32_t codePoint) noexcept
{
    if (codePoint < 0x80 || (codePoint >= 0xA0 && codePoint <= 0xFF)) {
        return static_cast<int>(codePoint);
    }
    // U+20AC is found at k = 0 and gives 0x80; U+0085 is not in the table and ends at -1.
    for (unsigned k = 0; k < 32; ++k) {
        if (high[k] == codePoint) {
            return static_cast<int>(0x80 + k);
        }
    }
    return -1;
}

std::u16string fromAnsi(std::string_view bytes)
{
    std::u16string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        out.push_back(ansiCodePoint(static_cast<unsigned char>(c)));
    }
    return out;
}

std::string toAnsi(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        const int byte = ansiByte(c);
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            ++i; // one '?' for the whole pair
        }
        out.push_back(byte >= 0 ? static_cast<char>(byte) : '?');
    }
    return out;
}

} // namespace platform
