/*
 * Turns doubles into text by printf rules and puts that text into narrow or wide streams. An
 * insertion maps the stream's flags to a printf conversion, has formatDouble produce ASCII text,
 * then pads it here and hands the result to the stream buffer in one call. The number does not
 * pass through the stream's own number formatting, so both stream types show the same digits and
 * at least three exponent digits. formatDouble needs no stream and can be called alone.
 */
#include "Lang/Private/FloatText.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <ios>
#include <ostream>
#include <string_view>

namespace Lang {

namespace {

// Widens the exponent of an e/E/g/G text to at least three digits ("e+06" -> "e+006").
void widenExponent(std::string& text)
{
    const size_t e = text.find_first_of("eE");
    if (e == std::string::npos || e + 1 >= text.size()) {
        return;
    }
    // The sign is optional, so only digits are counted: "1e+06" has two and gains one zero,
    // "1e+100" has three and stays as it is.
    const size_t digits = (text[e + 1] == '+' || text[e + 1] == '-') ? e + 2 : e + 1;
    const size_t count = text.size() - digits;
    if (count < 3) {
        text.insert(digits, 3 - count, '0');
    }
}

template<class CharT>
std::basic_ostream<CharT>& insert(std::basic_ostream<CharT>& stream, double value)
{
    // The sentry flushes a tied stream first. A stream that is not good gets no output and keeps
    // its width.
    const typename std::basic_ostream<CharT>::sentry guard(stream);
    if (!guard) {
        return stream;
    }
    const std::ios_base::fmtflags flags = stream.flags();
    const std::ios_base::fmtflags field = flags & std::ios_base::floatfield;
    const bool upper = (flags & std::ios_base::uppercase) != 0;
    const std::streamsize requested = stream.precision();
    int precision = requested > INT_MAX ? INT_MAX : static_cast<int>(requested);
    char conversion;
    // Both bits together select hexadecimal floating point. printf treats a negative precision
    // passed through * as absent and prints the exact value, so the stream's precision has no
    // effect here.
    if (field == (std::ios_base::fixed | std::ios_base::scientific)) {
        conversion = upper ? 'A' : 'a';
        precision = -1;
    } else if (field == std::ios_base::fixed) {
        conversion = 'f';
    } else if (field == std::ios_base::scientific) {
        conversion = upper ? 'E' : 'e';
    } else {
        conversion = upper ? 'G' : 'g';
    }
    const std::string text = formatDouble(value, conversion, precision, (flags & std::ios_base::showpos) != 0,
                                          (flags & std::ios_base::showpoint) != 0);

    // A width holds for one insertion only, so it is read and then cleared.
    const std::streamsize width = stream.width();
    stream.width(0);
    const size_t missing =
        width > 0 && static_cast<size_t>(width) > text.size() ? static_cast<size_t>(width) - text.size() : 0;
    // Where the fill goes: after the text (left), after a sign and a 0x mark (internal), or
    // before the text.
    size_t at = 0;
    // With width 8 and fill '*', "-1.5" lacks 4 characters: internal gives "-****1.5", left
    // "-1.5****", otherwise "****-1.5".
    const std::ios_base::fmtflags adjust = flags & std::ios_base::adjustfield;
    if (adjust == std::ios_base::left) {
        at = text.size();
    } else if (adjust == std::ios_base::internal) {
        if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
            at = 1;
        }
        if (text.size() >= at + 2 && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X')) {
            at += 2;
        }
    }
    std::basic_string<CharT> out;
    out.reserve(text.size() + missing);
    for (size_t i = 0; i < text.size(); ++i) {
        if (i == at) {
            out.append(missing, stream.fill());
        }
        out.push_back(static_cast<CharT>(static_cast<unsigned char>(text[i])));
    }
    // With left adjustment the fill position equals the length, which the loop does not reach.
    if (at >= text.size()) {
        out.append(missing, stream.fill());
    }
    const auto size = static_cast<std::streamsize>(out.size());
    if (stream.rdbuf()->sputn(out.data(), size) != size) {
        stream.setstate(std::ios_base::badbit);
    }
    return stream;
}

} // namespace

// Formats in two snprintf passes, one to measure and one to write. An unknown conversion becomes
// 'g'. NaN and infinity are spelled out before printf is involved, and NaN gets no sign even with
// showSign.
std::string formatDouble(double value, char conversion, int precision, bool showSign, bool alternate)
{
    if (std::string_view("fFeEgGaA").find(conversion) == std::string_view::npos) {
        conversion = 'g';
    }
    const bool upper = conversion >= 'A' && conversion <= 'Z';
    if (std::isnan(value)) {
        return upper ? "NAN" : "nan";
    }
    if (std::isinf(value)) {
        std::string text = value < 0 ? "-" : (showSign ? "+" : "");
        return text + (upper ? "INF" : "inf");
    }
    // The longest format, such as "%+#.*f" with its NUL, takes 7 characters.
    char format[8];
    size_t n = 0;
    format[n++] = '%';
    if (showSign) {
        format[n++] = '+';
    }
    if (alternate) {
        format[n++] = '#';
    }
    format[n++] = '.';
    format[n++] = '*';
    format[n++] = conversion;
    format[n] = 0;
    const int length = std::snprintf(nullptr, 0, format, precision, value);
    if (length < 0) {
        return std::string();
    }
    // snprintf also writes a NUL, so the buffer has one character more, which the resize drops.
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::snprintf(text.data(), text.size(), format, precision, value);
    text.resize(static_cast<size_t>(length));
    // The a conversions must stay out: in hexadecimal text an 'e' can be a digit.
    if (std::string_view("eEgG").find(conversion) != std::string_view::npos) {
        widenExponent(text);
    }
    return text;
}

std::ostream& insertDouble(std::ostream& stream, double value)
{
    return insert(stream, value);
}

std::wostream& insertDouble(std::wostream& stream, double value)
{
    return insert(stream, value);
}

} // namespace Lang
