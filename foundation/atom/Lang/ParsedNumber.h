// Numbers from text: the number parser with its narrow (Windows-1252) and UTF-16 twins, the
// numeric front-ends, the per-type parse forms, and the conversions between narrow and
// UTF-16 NUL-terminated texts.
#pragma once

#include "Lang/AtomTypes.h"

#include <cstdint>
#include <string>

namespace Lang {

// What the number parser found: Empty (nothing), Int64 or Double, and its value.
class ParsedNumber {
public:
    ParsedNumber() noexcept = default;
    ParsedNumber(int64_t value) noexcept { *this = value; }
    ParsedNumber(double value) noexcept { *this = value; }
    ParsedNumber& operator=(int64_t value) noexcept;
    ParsedNumber& operator=(double value) noexcept;

    AtomType getKind() const noexcept { return m_kind; }
    bool isValid() const noexcept { return m_kind != AtomType::Empty; }

    // Empty: -9223372036854775808. Double: truncated toward zero; a NaN or a value outside
    // the signed 64-bit range gives -9223372036854775808.
    int64_t toInt64() const noexcept;
    // Empty: 18446744073709551615. Int64 read as unsigned; Double: toInt64's rule read as
    // unsigned.
    uint64_t toUint64() const noexcept;
    // Empty: minus infinity. Int64: the nearest double.
    double toDouble() const noexcept;

private:
    AtomType m_kind = AtomType::Empty;
    alignas(8) unsigned char m_value[8] = {};
};

// Reads a number at the start of a NUL-terminated text (which may be null: Int64 0):
//   - the whole text "true" or "false" in any letter case: Int64 1 or 0;
//   - a binary number: blanks, a sign and the digits 0 and 1 running up to a b or B that is
//     the last character before `end`; saturated to the signed 32-bit range;
//   - an integer: blanks, a sign, then decimal digits, 0x and hexadecimal digits, or 0 and
//     octal digits (wrapping modulo 2^64);
//   - a decimal floating number: blanks, a sign, digits with an optional point, an optional
//     exponent (no infinities, NaN or hexadecimal floats).
// A reading that ends exactly at `end` is taken at once (binary before integer); otherwise
// the longest of floating, integer and binary wins, in that order on a tie. `end` (null: the
// terminating NUL) only places the suffix and that test: readings run to their own end.
// `endOut`, when given, receives the position after the reading taken; it is not written
// for a null text or when nothing was read.
void parseNumber(const char* text, const char* end, ParsedNumber& result, const char** endOut = nullptr);
void parseNumber(const char16_t* text, const char16_t* end, ParsedNumber& result, const char16_t** endOut = nullptr);

// Whether the whole NUL-terminated text is the word (lower-case ASCII) in any ASCII letter case,
// as the parser reads "true" and "false".
bool isWordIgnoringCase(const char* text, const char* word) noexcept;
bool isWordIgnoringCase(const char16_t* text, const char* word) noexcept;

// The number at the start of a text (what follows it is ignored). A null text gives 0; a
// text without a number gives the type's no-value constant (INT64_MIN, UINT64_MAX, minus
// infinity).
int64_t parseInt64(const char* text);
int64_t parseInt64(const char16_t* text);
uint64_t parseUint64(const char* text);
uint64_t parseUint64(const char16_t* text);
double parseDouble(const char* text);
double parseDouble(const char16_t* text);

// The per-type forms: the signed types keep the low bits of parseInt64, the unsigned ones
// of parseUint64; float is parseDouble rounded; a character is the first unit (the low byte
// of a UTF-16 unit for char), 0 for a null text.
void parseValue(const char* text, int8_t& out);
void parseValue(const char* text, int16_t& out);
void parseValue(const char* text, int32_t& out);
void parseValue(const char* text, int64_t& out);
void parseValue(const char* text, uint8_t& out);
void parseValue(const char* text, uint16_t& out);
void parseValue(const char* text, uint32_t& out);
void parseValue(const char* text, uint64_t& out);
void parseValue(const char* text, float& out);
void parseValue(const char* text, double& out);
void parseValue(const char* text, char& out);
void parseValue(const char16_t* text, int8_t& out);
void parseValue(const char16_t* text, int16_t& out);
void parseValue(const char16_t* text, int32_t& out);
void parseValue(const char16_t* text, int64_t& out);
void parseValue(const char16_t* text, uint8_t& out);
void parseValue(const char16_t* text, uint16_t& out);
void parseValue(const char16_t* text, uint32_t& out);
void parseValue(const char16_t* text, uint64_t& out);
void parseValue(const char16_t* text, float& out);
void parseValue(const char16_t* text, double& out);
void parseValue(const char16_t* text, char& out);
void parseValue(const char16_t* text, char16_t& out);

// The code point at the start of a non-empty string (a Windows-1252 byte or a character
// reference; one UTF-16 unit or a surrogate pair). An empty string throws
// std::invalid_argument("Empty string"); a lone surrogate throws std::invalid_argument.
uint32_t firstCodePoint(const std::string& text);
uint32_t firstCodePoint(const std::u16string& text);

// NUL-terminated text converted between Windows-1252 (with character references) and
// UTF-16; a null pointer gives the empty string. narrowString throws std::invalid_argument
// for a lone surrogate.
std::u16string widenString(const char* text);
std::string narrowString(const char16_t* text);

} // namespace Lang
