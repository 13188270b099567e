/*
 * Converts text between the model's UTF-16 and the toolkit's UTF-8. On the way out, numeric
 * character references are parsed and replaced by their characters, while the stretches between
 * them go through the platform converter. The way back is a plain conversion and creates no
 * references.
 */
#include "Text.h"

#include "win32/text/Utf8.h"

#include <cstdint>
#include <optional>

namespace platform::ui::wx {
namespace {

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
    // Eight digits at most keep the value within 32 bits, even in hex. With a ninth, the loop
    // stops on a digit instead of the semicolon, and the reference is rejected.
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
    // For "a&#65;b" the reference at 1 is six units long: "a" and "A" are written, plain becomes
    // 6, and the tail adds "b".
    size_t plain = 0; // the start of the text not yet converted
    for (size_t i = text.find(u"&#"); i != std::u16string_view::npos; i = text.find(u"&#", i)) {
        if (auto named = reference(text, i)) {
            out += platform::toUtf8(text.substr(plain, i - plain));
            platform::appendUtf8(out, named->first);
            i += named->second;
            plain = i;
        } else {
            // Only the two marker characters are skipped and plain stays put, so the text is
            // copied later as written, and in "&#&#65;" the second reference is still found.
            i += 2;
        }
    }
    out += platform::toUtf8(text.substr(plain));
    return out;
}

std::u16string fromUtf8(std::string_view text)
{
    return platform::fromUtf8(text);
}

} // namespace platform::ui::wx
