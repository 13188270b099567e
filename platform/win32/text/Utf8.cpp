/*
 * Converts text between UTF-16 and UTF-8, and checks or escapes raw bytes. Encoding goes through
 * convert, which joins surrogate pairs and hands each code point to appendUtf8; the two public
 * encoders differ only in the strict flag. Decoding, validation and escaping share decodeOne,
 * which reads one sequence and moves the caller's position, so the three agree on what is
 * ill-formed. No state is kept between calls.
 */
#include "win32/text/Utf8.h"

namespace platform {
namespace {

bool isHighSurrogate(char16_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool isLowSurrogate(char16_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Converts UTF-16 to UTF-8; answers false at the first unpaired surrogate when strict.
bool convert(std::u16string_view text, std::string& out, bool strict)
{
    out.clear();
    // One and a half bytes per unit is only a guess: ASCII needs one, other units up to three, so
    // the string may still grow.
    out.reserve(text.size() + text.size() / 2);
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        char32_t codePoint = unit;
        // The length is tested before text[i + 1] is read, so a high surrogate at the very end
        // counts as unpaired.
        if (isHighSurrogate(unit) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
            // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            codePoint = 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00);
            ++i;
        } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
            // What was converted so far stays in out; toUtf8Strict drops it.
            if (strict) {
                return false;
            }
            codePoint = replacementCharacter;
        }
        appendUtf8(out, codePoint);
    }
    return true;
}

// Decodes one sequence at bytes[pos]; answers the code point (U+FFFD for an ill-formed
// subpart) and advances pos past what it consumed. Sets valid to false on substitution.
char32_t decodeOne(std::string_view bytes, size_t& pos, bool& valid)
{
    // Through unsigned char, since a signed char of 0x80 or more would be negative and fail the
    // range tests below.
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    size_t length = 0;
    char32_t value = 0;
    // Bounds of the second byte: they exclude overlong forms, surrogates and values past
    // U+10FFFF, so that every later byte is a plain continuation byte.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // C0 and C1 could only begin overlong forms, so they fall to the last branch with 80..BF and
    // F5..FF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        if (lead == 0xE0) {
            low = 0xA0;
        } else if (lead == 0xED) {
            high = 0x9F;
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F;
        }
    } else {
        // One byte is consumed even here, or the callers' loops would never advance.
        ++pos;
        valid = false;
        return replacementCharacter;
    }
    size_t i = pos + 1;
    for (size_t n = 1; n < length; ++n, ++i) {
        const unsigned char lo = n == 1 ? low : 0x80;
        const unsigned char hi = n == 1 ? high : 0xBF;
        // The failing byte is not consumed, as it may start a sequence of its own: E2 82 41 gives
        // one U+FFFD and then "A".
        if (i >= bytes.size() || byte(i) < lo || byte(i) > hi) {
            // The maximal subpart ends before this byte.
            pos = i;
            valid = false;
            return replacementCharacter;
        }
        // Six bits per continuation byte: E2 82 AC goes 0x02, 0x82, 0x20AC.
        value = (value << 6) | (byte(i) & 0x3F);
    }
    pos = i;
    return value;
}

} // namespace

void appendUtf8(std::string& out, char32_t codePoint)
{
    if (codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
        codePoint = replacementCharacter;
    }
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

std::string toUtf8(std::u16string_view text)
{
    std::string out;
    convert(text, out, false);
    return out;
}

std::optional<std::string> toUtf8Strict(std::u16string_view text)
{
    std::string out;
    if (!convert(text, out, true)) {
        return std::nullopt;
    }
    return out;
}

std::u16string fromUtf8(std::string_view bytes)
{
    std::u16string out;
    // Enough for any input: a unit takes at least one byte, and a surrogate pair comes from four.
    out.reserve(bytes.size());
    bool valid = true;
    for (size_t pos = 0; pos < bytes.size();) {
        const char32_t codePoint = decodeOne(bytes, pos, valid);
        if (codePoint >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((codePoint - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((codePoint - 0x10000) & 0x3FF));
        } else {
            // decodeOne never answers a surrogate, so no lone half can get into the result.
            out += static_cast<char16_t>(codePoint);
        }
    }
    return out;
}

bool isValidUtf8(std::string_view bytes)
{
    bool valid = true;
    // Stops at the first substitution; empty input is valid.
    for (size_t pos = 0; pos < bytes.size() && valid;) {
        decodeOne(bytes, pos, valid);
    }
    return valid;
}

std::string escapedText(std::string_view bytes)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (size_t pos = 0; pos < bytes.size();) {
        const size_t start = pos;
        // Set anew for each sequence, because decodeOne only ever clears it.
        bool valid = true;
        const char32_t codePoint = decodeOne(bytes, pos, valid);
        // The flag decides, not the code point: a properly encoded U+FFFD is kept as text.
        if (valid && codePoint >= 0x20 && codePoint != 0x7F) {
            out.append(bytes.substr(start, pos - start));
            continue;
        }
        for (size_t i = start; i < pos; ++i) {
            const auto byte = static_cast<unsigned char>(bytes[i]);
            out += "\\x";
            out += digits[byte >> 4];
            out += digits[byte & 0x0F];
        }
    }
    return out;
}

} // namespace platform
