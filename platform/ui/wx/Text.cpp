#include "Text.h"

#include <cstdint>
#include <optional>

namespace platform::ui::wx {
namespace {

void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool isScalar(uint32_t c)
{
    return c != 0 && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

// The character a reference at text[at] ("&#x41;", "&#65;") names, and its length.
std::optional<std::pair<char32_t, size_t>> reference(std::u16string_view text, size_t at)
{
    if (text.substr(at, 2) != u"&#") {
        return std::nullopt;
    }
    size_t i = at + 2;
    const bool hex = i < text.size() && (text[i] == u'x' || text[i] == u'X');
    if (hex) {
        ++i;
    }
    const size_t digitsAt = i;
    uint32_t value = 0;
    for (; i < text.size() && i - digitsAt < 8; ++i) {
        const char16_t d = text[i];
        uint32_t digit;
        if (d >= u'0' && d <= u'9') {
            digit = d - u'0';
        } else if (hex && d >= u'a' && d <= u'f') {
            digit = d - u'a' + 10;
        } else if (hex && d >= u'A' && d <= u'F') {
            digit = d - u'A' + 10;
        } else {
            break;
        }
        value = value * (hex ? 16 : 10) + digit;
    }
    if (i == digitsAt || i >= text.size() || text[i] != u';' || !isScalar(value)) {
        return std::nullopt;
    }
    return std::pair{static_cast<char32_t>(value), i + 1 - at};
}

} // namespace

std::string toUtf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const char16_t c = text[i];
        if (c == u'&') {
            if (auto named = reference(text, i)) {
                appendUtf8(out, named->first);
                i += named->second;
                continue;
            }
        }
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            appendUtf8(out, 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            i += 2;
            continue;
        }
        appendUtf8(out, c >= 0xD800 && c <= 0xDFFF ? U'\uFFFD' : static_cast<char32_t>(c));
        ++i;
    }
    return out;
}

std::u16string fromUtf8(std::string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        size_t length = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        char32_t c = length == 1 ? b : length == 2 ? (b & 0x1F) : length == 3 ? (b & 0x0F) : (b & 0x07);
        bool valid = length != 0 && i + length <= text.size();
        for (size_t k = 1; valid && k < length; ++k) {
            const auto t = static_cast<unsigned char>(text[i + k]);
            valid = (t >> 6) == 2;
            c = (c << 6) | (t & 0x3F);
        }
        static constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (!valid || c < least[length] || !isScalar(c)) {
            out += u'\uFFFD';
            i += 1;
            continue;
        }
        if (c >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
        i += length;
    }
    return out;
}

} // namespace platform::ui::wx
