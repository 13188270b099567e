// Lang::FormatSpec: the print format of a value and the stream it goes to, for narrow
// (FormatSpec<char>, Windows-1252 text) and wide (FormatSpec<wchar_t>, one UTF-16 unit per
// wchar_t) output streams.
//
// flags are stream format flags in the library's numbering (Xtl/StreamFlags.h); of them the
// writers read uppercase, showbase, showpoint, showpos, left, oct, hex, scientific, fixed
// and boolalpha. A negative precision means 6 for floating output and, for integers written
// in base 16, 8 or 2, a minimum number of bits (-precision).
//
// Every printing operation writes the saved fields, so one spec serves one thread at a time.
#pragma once

#include "Xtl/StreamFlags.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <type_traits>

namespace Lang {

template<class CharT>
class FormatSpec {
    static_assert(std::is_same_v<CharT, char> || std::is_same_v<CharT, wchar_t>);

public:
    using Stream = std::basic_ostream<CharT>;
    // Text in the stream's encoding: Windows-1252 or UTF-16.
    using Text = std::conditional_t<std::is_same_v<CharT, char>, std::string, std::u16string>;
    using Unit = typename Text::value_type;

    bool binary = false;           // integers in base 2
    bool centre = false;           // centre the text in the field
    bool keepLeadingZeros = false; // base 16, 8 and 2 keep their leading zero digits
    int32_t width = 0;             // minimum field width in characters
    int32_t precision = 6;
    uint32_t fill = 32; // a code point
    Xtl::FormatFlags flags = 0;
    Stream* stream = nullptr; // where write() and the atom writers go
    int32_t savedWidth = 0;
    int32_t savedPrecision = 0;
    uint32_t savedFill = 0;
    Xtl::FormatFlags savedFlags = 0;
    Text infinityText; // written for an infinite double when not empty
    Text nanText;      // written for a NaN when not empty

    // Queries.
    int32_t getPrecision() const noexcept { return precision < 0 ? 6 : precision; }
    uint32_t getMinBits() const noexcept { return precision < 0 ? 0u - static_cast<uint32_t>(precision) : 0; }
    bool isUppercase() const noexcept { return (flags & Xtl::Ios::uppercase) != 0; }
    bool isShowBase() const noexcept { return (flags & Xtl::Ios::showbase) != 0; }
    bool isShowPoint() const noexcept { return (flags & Xtl::Ios::showpoint) != 0; }
    bool isShowPos() const noexcept { return (flags & Xtl::Ios::showpos) != 0; }
    bool isLeft() const noexcept { return (flags & Xtl::Ios::left) != 0; }
    bool isOct() const noexcept { return (flags & Xtl::Ios::oct) != 0; }
    bool isHex() const noexcept { return (flags & Xtl::Ios::hex) != 0; }
    bool isScientific() const noexcept { return (flags & Xtl::Ios::scientific) != 0; }
    bool isFixed() const noexcept { return (flags & Xtl::Ios::fixed) != 0; }
    bool isBoolAlpha() const noexcept { return (flags & Xtl::Ios::boolalpha) != 0; }
    bool isBinary() const noexcept { return binary; }
    bool isCentre() const noexcept { return centre; }
    bool isKeepLeadingZeros() const noexcept { return keepLeadingZeros; }
    Stream* getStream() const noexcept { return stream; }

    // Puts the format into the stream (flags replaced by the low 16 bits of `flags`, the fill,
    // the width, the effective precision) and keeps the stream's settings in the saved
    // fields. The fill becomes the stream's character for the code point: its Windows-1252
    // byte (the low 8 bits when the code page has none), or the UTF-16 unit.
    void applyTo(Stream& target);
    // Puts the saved settings back.
    void restore(Stream& target);

    // The typed writers: integers by base (hex, else binary, else oct, else decimal through
    // the stream's own formatting); 8-bit integers always as numbers.
    void writeBool(Stream& target, bool value);
    void writeInt8(Stream& target, int8_t value);
    void writeInt16(Stream& target, int16_t value);
    void writeInt32(Stream& target, int32_t value);
    void writeInt64(Stream& target, int64_t value);
    void writeUint8(Stream& target, uint8_t value);
    void writeUint16(Stream& target, uint16_t value);
    void writeUint32(Stream& target, uint32_t value);
    void writeUint64(Stream& target, uint64_t value);
    // The character itself (on a wide stream sign-extended to one 16-bit unit).
    void writeChar8(Stream& target, char value);
    void writeFloat(Stream& target, float value);
    void writeDouble(Stream& target, double value);

    // The text (up to its NUL; null: empty) padded to `width` with the fill: centred (the
    // smaller half before), left-aligned with the left flag, else right-aligned. The
    // stream's own width is left alone.
    void writePadded(Stream& target, const Unit* text);
    void writePadded(Stream& target, const Text& text) { writePadded(target, text.c_str()); }
    // The low `bits` bits of value (rounded up to whole bytes) in hexadecimal.
    void writeHex(Stream& target, uint64_t value, unsigned bits);
    // The low `bits` bits of value in base 2.
    void writeBinary(Stream& target, uint64_t value, unsigned bits);
    // Octal through a fresh string stream, with the bit count for the leading zeros.
    void writeOctal(Stream& target, bool value, unsigned bits);
    void writeOctal(Stream& target, int8_t value, unsigned bits);
    void writeOctal(Stream& target, int16_t value, unsigned bits);
    void writeOctal(Stream& target, int32_t value, unsigned bits);
    void writeOctal(Stream& target, int64_t value, unsigned bits);
    void writeOctal(Stream& target, uint8_t value, unsigned bits);
    void writeOctal(Stream& target, uint16_t value, unsigned bits);
    void writeOctal(Stream& target, uint32_t value, unsigned bits);
    void writeOctal(Stream& target, uint64_t value, unsigned bits);
    // Decimal through the stream's own insertion (centred: through a fresh string stream).
    void writeDecimal(Stream& target, bool value);
    void writeDecimal(Stream& target, int16_t value);
    void writeDecimal(Stream& target, int32_t value);
    void writeDecimal(Stream& target, int64_t value);
    void writeDecimal(Stream& target, uint16_t value);
    void writeDecimal(Stream& target, uint32_t value);
    void writeDecimal(Stream& target, uint64_t value);

    // The bits an integer of `typeBits` bits takes in a base of `digitBits` bits per digit
    // (4, 3 or 1), after the minimum bit count.
    unsigned bitCount(uint64_t pattern, bool negative, unsigned typeBits, unsigned digitBits) const noexcept;

    // The value into `stream` (null: Lang::NullPointerException).
    void write(bool value);
    void write(int8_t value);
    void write(int16_t value);
    void write(int32_t value);
    void write(int64_t value);
    void write(uint8_t value);
    void write(uint16_t value);
    void write(uint32_t value);
    void write(uint64_t value);
    void write(char value);
    void write(float value);
    void write(double value);
    void write(const Text& value);
    void write(const Unit* value);

    // `stream`, or Lang::NullPointerException when there is none.
    Stream& target() const;

private:
    template<class V>
    void integer(Stream& target, V value);
    template<class V>
    void octal(Stream& target, V value, unsigned bits);
    template<class V>
    void decimal(Stream& target, V value);
    CharT streamFill() const;
};

extern template class FormatSpec<char>;
extern template class FormatSpec<wchar_t>;

} // namespace Lang
