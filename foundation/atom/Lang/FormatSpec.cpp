/*
 * Prints integers, booleans, characters, floating values and text to a stream as the spec's fields
 * direct. The write overloads fetch the spec's own stream and pass it to the typed writers, which
 * also accept a stream from the caller. Hexadecimal, binary, octal, floating and centred output is
 * first built as text and then goes through writePadded, which does the padding. Other decimal
 * output uses the stream's own insertion between applyTo and restore. These two share the saved
 * fields, so each applyTo on a stream that lives on needs its restore before the next applyTo.
 */
#include "Lang/FormatSpec.h"

#include "Lang/Exception.h"
#include "Lang/Private/FloatText.h"
#include "Lang/Throw.h"
#include "Platform/Encoding.h"
#include "Xtl/StringCast.h"

#include <cmath>
#include <sstream>
#include <typeinfo>

namespace Lang {

namespace {

// Text in the format's encoding as stream characters.
std::string toStream(const std::string& text)
{
    return text;
}
std::wstring toStream(const std::u16string& text)
{
    return Xtl::toUnits(text);
}
// Stream characters back to the format's encoding.
std::string fromStream(const std::string& text)
{
    return text;
}
std::u16string fromStream(const std::wstring& text)
{
    return Xtl::fromUnits(text);
}

// An ASCII text in the format's encoding.
template<class Text>
Text fromAscii(const std::string& text)
{
    return Text(text.begin(), text.end());
}

// Counts units, not characters, up to the terminating zero. The pointer must not be null;
// writePadded replaces a null before it calls this.
template<class Unit>
size_t unitLength(const Unit* text) noexcept
{
    size_t n = 0;
    while (text[n] != 0) {
        ++n;
    }
    return n;
}

// The fill character's stored form, in the format's encoding.
std::string encodedFill(uint32_t fill)
{
    std::string text;
    Xtl::appendCodePoint(text, fill);
    return text;
}

// The unnamed char16_t parameter only selects this overload, since the two functions could not
// differ by return type alone.
std::u16string encodedFill(char16_t, uint32_t fill)
{
    std::u16string text;
    Xtl::appendCodePoint(text, fill);
    return text;
}

// The value of a stream character kept in a 32-bit field.
uint32_t fillValue(char c)
{
    // Going through unsigned char prevents sign extension: byte 0xE9 is kept as 0xE9, not as
    // 0xFFFFFFE9.
    return static_cast<unsigned char>(c);
}
uint32_t fillValue(wchar_t c)
{
    return static_cast<uint32_t>(c);
}

// An int8_t of -1 gives 0xFF. Without the unsigned step it would become 64 one bits and print too
// many digits. bool has no make_unsigned, so writeBool builds its own pattern.
template<class V>
uint64_t pattern(V value)
{
    // The value's bits at its own width, zero-extended.
    return static_cast<uint64_t>(static_cast<std::make_unsigned_t<V>>(value));
}

// The constexpr branch keeps unsigned types away from a comparison that could not be true.
template<class V>
bool isNegative(V value)
{
    if constexpr (std::is_signed_v<V>) {
        return value < 0;
    } else {
        return false;
    }
}

} // namespace

template<class CharT>
CharT FormatSpec<CharT>::streamFill() const
{
    if constexpr (std::is_same_v<CharT, char>) {
        char bytes[Platform::Windows1252::maxStorage];
        const char* end = Platform::Windows1252::toStorage(fill, bytes, bytes + sizeof bytes);
        return end - bytes == 1 ? bytes[0] : static_cast<char>(fill & 0xFF);
    } else {
        return static_cast<wchar_t>(fill);
    }
}

template<class CharT>
void FormatSpec<CharT>::applyTo(Stream& s)
{
    // The old settings must be read before the new ones go in. A second applyTo before restore
    // overwrites them.
    savedFlags = Xtl::Ios::fromStdFlags(s.flags());
    savedWidth = static_cast<int32_t>(s.width());
    savedPrecision = static_cast<int32_t>(s.precision());
    savedFill = fillValue(s.fill());
    s.flags(Xtl::Ios::toStdFlags(flags & 0xFFFF));
    s.fill(streamFill());
    s.width(width);
    s.precision(getPrecision());
}

template<class CharT>
void FormatSpec<CharT>::restore(Stream& s)
{
    s.precision(savedPrecision);
    // The insertion in between has normally reset the width to 0, so this hands the caller's own
    // pending width back.
    s.width(savedWidth);
    s.fill(static_cast<CharT>(savedFill));
    s.flags(Xtl::Ios::toStdFlags(savedFlags & 0xFFFF));
}

// Without a minimum (precision not negative), for negative values, or when the minimum reaches the
// type's size, the full type width counts. The result only affects how many leading zeros can
// appear as long as the value fits in it.
template<class CharT>
unsigned FormatSpec<CharT>::bitCount(uint64_t value, bool negative, unsigned typeBits,
                                     unsigned digitBits) const noexcept
{
    const uint32_t minBits = getMinBits();
    if (negative || precision >= 0 || minBits >= typeBits) {
        return typeBits;
    }
    // Rounds the minimum up to whole digits, then grows digit by digit until the value fits.
    // Precision -10 in base 16 starts at 12 bits, and 0x1234 raises that to 16. Base 8 can pass
    // the type size: a minimum of 7 bits for an 8-bit type gives 9. The loop condition keeps the
    // shift below 64.
    unsigned bits = (minBits + digitBits - 1) / digitBits * digitBits;
    while (bits < typeBits && (value >> bits) != 0) {
        bits += digitBits;
    }
    return bits;
}

template<class CharT>
void FormatSpec<CharT>::writePadded(Stream& s, const Unit* text)
{
    // A null text is treated as empty, so a positive width still produces a full field of fill.
    static const Unit none[1] = {};
    if (!text) {
        text = none;
    }
    const size_t length = unitLength(text);
    Text out;
    if (width > 0 && length < static_cast<size_t>(width)) {
        // The fill is held as text because its encoded form need not be a single unit. Each copy
        // counts as one position of the width.
        Text unit;
        if constexpr (std::is_same_v<CharT, char>) {
            unit = encodedFill(fill);
        } else {
            unit = encodedFill(char16_t(), fill);
        }
        const size_t missing = static_cast<size_t>(width) - length;
        size_t before = missing;
        // Width 8 with 3 units of text leaves 5 to fill: 2 go before and 3 after. centre is tested
        // first and so overrides the left flag.
        if (centre) {
            before = missing / 2;
        } else if (isLeft()) {
            before = 0;
        }
        for (size_t i = 0; i < before; ++i) {
            out += unit;
        }
        out.append(text, length);
        for (size_t i = before; i < missing; ++i) {
            out += unit;
        }
    } else {
        out.assign(text, length);
    }
    const auto units = toStream(out);
    // write is unformatted output, so the stream neither pads again nor resets its width.
    s.write(units.data(), static_cast<std::streamsize>(units.size()));
}

// Works byte by byte from the top. With keepLeadingZeros each byte gives two digits, so 0x512 at
// 16 bits prints "0512", and without it "512". The "0x" mark stays lowercase even with uppercase
// digits, and it counts towards the width.
template<class CharT>
void FormatSpec<CharT>::writeHex(Stream& s, uint64_t value, unsigned bits)
{
    const char* digits = isUppercase() ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string text = isShowBase() ? "0x" : "";
    // Index of the highest byte: 12 bits give 11 / 8 = 1, so two bytes. Zero bits are handled
    // apart because bits - 1 would wrap, and the cap at 63 keeps the shifts inside the value.
    const int top = bits == 0 ? 0 : static_cast<int>(std::min(bits - 1, 63u) / 8);
    bool started = keepLeadingZeros;
    for (int i = top; i >= 0; --i) {
        const auto byte = static_cast<unsigned>((value >> (8 * i)) & 0xFF);
        if (!started) {
            // The lowest byte is not skipped, so a value of zero still prints "0".
            if (byte == 0 && i > 0) {
                continue;
            }
            started = true;
            if (byte < 0x10) {
                text += digits[byte];
                continue;
            }
        }
        text += digits[byte >> 4];
        text += digits[byte & 0xF];
    }
    writePadded(s, fromAscii<Text>(text));
}

// The value 5 at 8 bits prints "101", or "00000101" with keepLeadingZeros. The test for i == 0
// makes zero print one digit.
template<class CharT>
void FormatSpec<CharT>::writeBinary(Stream& s, uint64_t value, unsigned bits)
{
    std::string text;
    for (unsigned i = std::min(bits, 64u); i-- > 0;) {
        const bool one = ((value >> i) & 1) != 0;
        if (one || keepLeadingZeros || !text.empty() || i == 0) {
            text += one ? '1' : '0';
        }
    }
    // The base mark is a suffix here, as in "101b". It must come after the loop, which takes a
    // non-empty text as the sign that leading zeros are over.
    if (isShowBase()) {
        text += isUppercase() ? 'B' : 'b';
    }
    writePadded(s, fromAscii<Text>(text));
}

// Builds the base mark, then the leading zeros, then the digits in a separate stream, so that
// padding is left to writePadded. bits matters only with keepLeadingZeros.
template<class CharT>
template<class V>
void FormatSpec<CharT>::octal(Stream& s, V value, unsigned bits)
{
    std::basic_ostringstream<CharT> text;
    if (isShowBase()) {
        text << CharT('0');
    }
    if (keepLeadingZeros) {
        // One zero for every digit of the ceil(bits / 3) that the value leaves empty. The
        // value is taken at 64 bits, signed types sign-extended; shifts of 64 and more
        // leave nothing.
        uint64_t wide;
        if constexpr (std::is_same_v<V, bool>) {
            wide = value ? 1 : 0;
        } else if constexpr (std::is_signed_v<V>) {
            wide = static_cast<uint64_t>(static_cast<int64_t>(value));
        } else {
            wide = static_cast<uint64_t>(value);
        }
        const unsigned digits = (bits + 2) / 3;
        // Starts at 1 because the stream prints the last digit even for zero. For 8 at 32 bits
        // there are 11 digits: the shift by 3 leaves 1, the nine further shifts leave 0, so nine
        // zeros precede "10".
        for (unsigned i = 1; i < digits; ++i) {
            const unsigned shift = 3 * i;
            if (shift >= 64 || (wide >> shift) == 0) {
                text << CharT('0');
            }
        }
    }
    // showbase is cleared because the mark is already written, and dec and hex are cleared because
    // a stream uses octal only when oct is the sole base flag.
    text.flags(Xtl::Ios::toStdFlags(((flags & ~(Xtl::Ios::showbase | Xtl::Ios::dec | Xtl::Ios::hex)) | Xtl::Ios::oct) &
                                    0xFFFF));
    // Streams insert 8-bit integers as characters, so they are widened to print as numbers.
    if constexpr (std::is_same_v<V, int8_t>) {
        text << static_cast<int32_t>(value);
    } else if constexpr (std::is_same_v<V, uint8_t>) {
        text << static_cast<uint32_t>(value);
    } else {
        text << value;
    }
    writePadded(s, fromStream(text.str()));
}

// Streams have no centred adjustment, so a centred value is formatted into a temporary stream and
// padded afterwards. Otherwise the target stream pads by its own flags and gets its settings back.
template<class CharT>
template<class V>
void FormatSpec<CharT>::decimal(Stream& s, V value)
{
    if (centre) {
        std::basic_ostringstream<CharT> text;
        applyTo(text);
        // Without this the temporary stream would already pad to the full width and leave
        // writePadded nothing to centre. The temporary is discarded, so it needs no restore.
        text.width(0);
        text << value;
        writePadded(s, fromStream(text.str()));
    } else {
        applyTo(s);
        s << value;
        restore(s);
    }
}

// Chooses the base, with hex before binary before octal when several are set. The bit pattern
// serves the digit count and the hex and binary writers, while octal and decimal receive the typed
// value and so keep its sign.
template<class CharT>
template<class V>
void FormatSpec<CharT>::integer(Stream& s, V value)
{
    constexpr unsigned typeBits = 8 * sizeof(V);
    const uint64_t bits = pattern(value);
    if (isHex()) {
        writeHex(s, bits, bitCount(bits, isNegative(value), typeBits, 4));
    } else if (binary) {
        writeBinary(s, bits, bitCount(bits, isNegative(value), typeBits, 1));
    } else if (isOct()) {
        octal(s, value, bitCount(bits, isNegative(value), typeBits, 3));
    } else if constexpr (sizeof(V) == 1) {
        // Widened to 64 bits with its signedness kept, as a stream would print the 8-bit type as a
        // character.
        decimal(s, static_cast<std::conditional_t<std::is_signed_v<V>, int64_t, uint64_t>>(value));
    } else {
        decimal(s, value);
    }
}

// boolalpha wins over any base, and the stream then pads the word itself, so centre is not
// consulted. In bases 16, 2 and 8 a bool counts as an 8-bit value: true in binary with
// keepLeadingZeros is "00000001".
template<class CharT>
void FormatSpec<CharT>::writeBool(Stream& s, bool value)
{
    if (isBoolAlpha()) {
        applyTo(s);
        s << value;
        restore(s);
    } else if (isHex()) {
        writeHex(s, value ? 1 : 0, bitCount(value ? 1 : 0, false, 8, 4));
    } else if (binary) {
        writeBinary(s, value ? 1 : 0, bitCount(value ? 1 : 0, false, 8, 1));
    } else if (isOct()) {
        octal(s, value, bitCount(value ? 1 : 0, false, 8, 3));
    } else {
        decimal(s, value);
    }
}

// This writer and those for the other integer types are plain members over the private template,
// whose body is visible only in this source file. Other sources can link to them through the
// instantiations at the end.
template<class CharT>
void FormatSpec<CharT>::writeInt8(Stream& s, int8_t v)
{
    integer(s, v);
}
template<class CharT>
void FormatSpec<CharT>::writeInt16(Stream& s, int16_t v)
{
    integer(s, v);
}
template<class CharT>
void FormatSpec<CharT>::writeInt32(Stream& s, int32_t v)
{
    integer(s, v);
}
template<class CharT>
void FormatSpec<CharT>::writeInt64(Stream& s, int64_t v)
{
    integer(s, v);
}
template<class CharT>
void FormatSpec<CharT>::writeUint8(Stream& s, uint8_t v)
{
    integer(s, v);
}
template<class CharT>
void FormatSpec<CharT>::writeUint16(Stream& s, uint16_t v)
{
    integer(s, v);
}
template<class CharT>
void FormatSpec<CharT>::writeUint32(Stream& s, uint32_t v)
{
    integer(s, v);
}
template<class CharT>
void FormatSpec<CharT>::writeUint64(Stream& s, uint64_t v)
{
    integer(s, v);
}

template<class CharT>
void FormatSpec<CharT>::writeChar8(Stream& s, char value)
{
    if constexpr (std::is_same_v<CharT, char>) {
        decimal(s, value);
    } else {
        // Byte 0xE9 becomes 0xFFE9. The uint16_t step keeps the result to 16 bits where wchar_t is
        // wider.
        decimal(s, static_cast<wchar_t>(static_cast<uint16_t>(static_cast<int16_t>(static_cast<int8_t>(value)))));
    }
}

// The widening is exact, so high precisions show the float's stored value: 0.1f with precision 10
// prints 0.1000000015.
template<class CharT>
void FormatSpec<CharT>::writeFloat(Stream& s, float value)
{
    writeDouble(s, static_cast<double>(value));
}

// The replacement texts are written as they stand, so infinityText serves both signs and gets no
// '+' or '-'. All results are padded by writePadded, and the stream's own flags and precision are
// neither read nor changed.
template<class CharT>
void FormatSpec<CharT>::writeDouble(Stream& s, double value)
{
    if (!infinityText.empty() && std::isinf(value)) {
        writePadded(s, infinityText);
        return;
    }
    if (!nanText.empty() && std::isnan(value)) {
        writePadded(s, nanText);
        return;
    }
    char conversion;
    // fixed is tested first and wins if scientific is set too. It has no uppercase form, so an
    // infinity without replacement text then prints as "inf".
    if (isFixed()) {
        conversion = 'f';
    } else if (isScientific()) {
        conversion = isUppercase() ? 'E' : 'e';
    } else {
        conversion = isUppercase() ? 'G' : 'g';
    }
    const std::string text = formatDouble(value, conversion, getPrecision(), isShowPos(), isShowPoint());
    writePadded(s, fromAscii<Text>(text));
}

// The octal writers skip the choice of base and the minimum bit count of integer(). The caller
// supplies bits, normally a result of bitCount.
template<class CharT>
void FormatSpec<CharT>::writeOctal(Stream& s, bool v, unsigned bits)
{
    octal(s, v, bits);
}
template<class CharT>
void FormatSpec<CharT>::writeOctal(Stream& s, int8_t v, unsigned bits)
{
    octal(s, v, bits);
}
template<class CharT>
void FormatSpec<CharT>::writeOctal(Stream& s, int16_t v, unsigned bits)
{
    octal(s, v, bits);
}
template<class CharT>
void FormatSpec<CharT>::writeOctal(Stream& s, int32_t v, unsigned bits)
{
    octal(s, v, bits);
}
template<class CharT>
void FormatSpec<CharT>::writeOctal(Stream& s, int64_t v, unsigned bits)
{
    octal(s, v, bits);
}
template<class CharT>
void FormatSpec<CharT>::writeOctal(Stream& s, uint8_t v, unsigned bits)
{
    octal(s, v, bits);
}
template<class CharT>
void FormatSpec<CharT>::writeOctal(Stream& s, uint16_t v, unsigned bits)
{
    octal(s, v, bits);
}
template<class CharT>
void FormatSpec<CharT>::writeOctal(Stream& s, uint32_t v, unsigned bits)
{
    octal(s, v, bits);
}
template<class CharT>
void FormatSpec<CharT>::writeOctal(Stream& s, uint64_t v, unsigned bits)
{
    octal(s, v, bits);
}

// The decimal writers go straight to decimal(), past the binary field and the base order that
// integer() applies.
template<class CharT>
void FormatSpec<CharT>::writeDecimal(Stream& s, bool v)
{
    decimal(s, v);
}
template<class CharT>
void FormatSpec<CharT>::writeDecimal(Stream& s, int16_t v)
{
    decimal(s, v);
}
template<class CharT>
void FormatSpec<CharT>::writeDecimal(Stream& s, int32_t v)
{
    decimal(s, v);
}
template<class CharT>
void FormatSpec<CharT>::writeDecimal(Stream& s, int64_t v)
{
    decimal(s, v);
}
template<class CharT>
void FormatSpec<CharT>::writeDecimal(Stream& s, uint16_t v)
{
    decimal(s, v);
}
template<class CharT>
void FormatSpec<CharT>::writeDecimal(Stream& s, uint32_t v)
{
    decimal(s, v);
}
template<class CharT>
void FormatSpec<CharT>::writeDecimal(Stream& s, uint64_t v)
{
    decimal(s, v);
}

// The write overloads call this before any formatting, so a missing stream throws with no output
// and the saved fields unchanged. The typed writers use the stream they are given and do not look
// at this field.
template<class CharT>
typename FormatSpec<CharT>::Stream& FormatSpec<CharT>::target() const
{
    if (!stream) {
        LANG_THROW(NullPointerException(typeid(Stream)));
    }
    return *stream;
}

template<class CharT>
void FormatSpec<CharT>::write(bool v)
{
    writeBool(target(), v);
}
template<class CharT>
void FormatSpec<CharT>::write(int8_t v)
{
    writeInt8(target(), v);
}
template<class CharT>
void FormatSpec<CharT>::write(int16_t v)
{
    writeInt16(target(), v);
}
template<class CharT>
void FormatSpec<CharT>::write(int32_t v)
{
    writeInt32(target(), v);
}
template<class CharT>
void FormatSpec<CharT>::write(int64_t v)
{
    writeInt64(target(), v);
}
template<class CharT>
void FormatSpec<CharT>::write(uint8_t v)
{
    writeUint8(target(), v);
}
template<class CharT>
void FormatSpec<CharT>::write(uint16_t v)
{
    writeUint16(target(), v);
}
template<class CharT>
void FormatSpec<CharT>::write(uint32_t v)
{
    writeUint32(target(), v);
}
template<class CharT>
void FormatSpec<CharT>::write(uint64_t v)
{
    writeUint64(target(), v);
}
template<class CharT>
void FormatSpec<CharT>::write(char v)
{
    writeChar8(target(), v);
}
template<class CharT>
void FormatSpec<CharT>::write(float v)
{
    writeDouble(target(), static_cast<double>(v));
}
template<class CharT>
void FormatSpec<CharT>::write(double v)
{
    writeDouble(target(), v);
}
// Passes through a NUL-terminated pointer, so text after an embedded NUL is not written.
template<class CharT>
void FormatSpec<CharT>::write(const Text& v)
{
    writePadded(target(), v.c_str());
}
template<class CharT>
void FormatSpec<CharT>::write(const Unit* v)
{
    writePadded(target(), v);
}

// These match the extern template declarations in the header and must follow the member
// definitions, since an explicit instantiation covers only members defined by that point.
template class FormatSpec<char>;
template class FormatSpec<wchar_t>;

} // namespace Lang
