/*
 * Converts attribute texts to numbers, flags and byte counts, and composes Windows paths from a
 * base file, a root folder and a relative path. The number parsers scan the text by hand, so what
 * is accepted does not depend on the locale, and they throw CExcElemStore for a text they refuse.
 * The path helpers build on one another: ElemStoreResolveFile uses ElemStoreResolvePath for the
 * folder and ElemStoreMakeFilePath to put the name on it.
 */
#include "ElemStoreValues.h"

#include "Xtl/StringCast.h"
#include "win32/files/PathSplit.h"

#include <charconv>
#include <cmath>
#include <string>

namespace {

// White space as the C locale classifies it.
bool isSpace(char16_t c)
{
    // The range from tab to carriage return also covers line feed, vertical tab and form feed.
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

int32_t digitValue(char16_t c, int32_t base)
{
    // 99 is above both bases in use, so a character that is neither digit nor letter fails the
    // final comparison and gives -1, as does "a" in base 10.
    int32_t value = 99;
    if (c >= u'0' && c <= u'9') {
        value = c - u'0';
    } else if (c >= u'a' && c <= u'z') {
        value = c - u'a' + 10;
    } else if (c >= u'A' && c <= u'Z') {
        value = c - u'A' + 10;
    }
    return value < base ? value : -1;
}

} // namespace

uint32_t ElemStoreParseNumber(const Lang::String& text, int32_t base, uint32_t typeIndex)
{
    size_t i = 0;
    while (i < text.size() && isSpace(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i++] == u'-';
    }
    // Base 16 takes a "0x" prefix in front of its digits.
    if (base == 16 && i + 2 < text.size() && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X') &&
        digitValue(text[i + 2], 16) >= 0) {
        i += 2;
    }
    const size_t digitsStart = i;
    uint64_t magnitude = 0;
    bool overflow = false;
    for (int32_t d; i < text.size() && (d = digitValue(text[i], base)) >= 0; ++i) {
        magnitude = magnitude * uint64_t(base) + uint64_t(d);
        // Clamping at each step keeps the 64-bit product from wrapping however many digits follow.
        // The scan goes on so that trailing characters are still detected.
        if (magnitude > UINT32_MAX) {
            overflow = true;
            magnitude = UINT32_MAX;
        }
    }
    // Without digits the conversion stops at the very start: only the empty text passes.
    if (i == digitsStart) {
        // A text of white space or a lone sign is not empty and is refused.
        if (!text.empty()) {
            throw CExcElemStore(typeIndex, text);
        }
        return 0;
    }
    if (i != text.size()) {
        throw CExcElemStore(typeIndex, text);
    }
    // Decided before the sign is applied: "-4294967296" gives 4294967295, whereas "-1" gives
    // 4294967295 through the negation below.
    if (overflow) {
        return UINT32_MAX;
    }
    const uint32_t value = uint32_t(magnitude);
    return negative ? uint32_t(0u - value) : value;
}

bool ElemStoreParseBool(const Lang::String& text, uint32_t typeIndex)
{
    if (ElemStoreNameEquals(u"true", text)) {
        return true;
    }
    if (ElemStoreNameEquals(u"false", text)) {
        return false;
    }
    throw CExcElemStore(typeIndex, text);
}

int64_t ElemStoreParseKilobytes(const Lang::String& text)
{
    const std::string narrow = Xtl::narrow(text);
    if (narrow.size() > 15) {
        throw CExcElemStore(7, text);
    }

    // The leading number: white space, a sign, digits with an optional fraction, an optional
    // exponent. Anything else (also "inf", "nan" and hexadecimal) is no number and reads 0.
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    size_t i = 0;
    while (i < narrow.size() && (narrow[i] == ' ' || (narrow[i] >= '\t' && narrow[i] <= '\r'))) {
        ++i;
    }
    bool negative = false;
    if (i < narrow.size() && (narrow[i] == '+' || narrow[i] == '-')) {
        negative = narrow[i++] == '-';
    }
    const size_t start = i;
    size_t digits = 0;
    for (; i < narrow.size() && isDigit(narrow[i]); ++i) {
        ++digits;
    }
    if (i < narrow.size() && narrow[i] == '.') {
        for (++i; i < narrow.size() && isDigit(narrow[i]); ++i) {
            ++digits;
        }
    }
    // Returning here keeps a text such as "abc" or "." away from from_chars, whose error would
    // turn the 0 into a refusal.
    if (digits == 0) {
        return 0;
    }
    // The exponent is taken only if it has a digit, so j looks ahead and i moves once one is
    // found. "1e+" reads as 1 and gives 1024. Text after the number is ignored: "1.5k" gives 1536.
    if (i < narrow.size() && (narrow[i] == 'e' || narrow[i] == 'E')) {
        size_t j = i + 1;
        if (j < narrow.size() && (narrow[j] == '+' || narrow[j] == '-')) {
            ++j;
        }
        if (j < narrow.size() && isDigit(narrow[j])) {
            while (j < narrow.size() && isDigit(narrow[j])) {
                ++j;
            }
            i = j;
        }
    }

    double number = 0;
    // from_chars accepts neither leading white space nor "+", hence the start after both. A value
    // such as "1e400" is out of range for a double and is refused.
    const auto result = std::from_chars(narrow.data() + start, narrow.data() + i, number, std::chars_format::general);
    if (result.ec != std::errc() || result.ptr != narrow.data() + i) {
        throw CExcElemStore(7, text);
    }
    // The byte count must fit a signed 64-bit number before it is truncated into one.
    const double bytes = (negative ? -number : number) * 1024;
    // The upper bound is exclusive because 2^63 does not fit int64_t, while -2^63 does. Converting
    // a double outside this range would be undefined behaviour.
    if (!(bytes >= -9223372036854775808.0 && bytes < 9223372036854775808.0)) {
        throw CExcElemStore(7, text);
    }
    return int64_t(bytes);
}

Lang::String ElemStoreSlashesToBackslashes(std::u16string_view text)
{
    Lang::String result(text);
    for (char16_t& c : result) {
        if (c == u'/') {
            c = u'\\';
        }
    }
    return result;
}

Lang::String ElemStoreGetFolder(std::u16string_view path)
{
    return platform::splitPath(path).folder;
}

Lang::String ElemStoreGetDriveFolder(std::u16string_view path)
{
    const platform::PathParts parts = platform::splitPath(path);
    return platform::makePath(parts.drive, parts.folder, {}, {});
}

Lang::String ElemStoreJoinPath(std::u16string_view a, std::u16string_view b)
{
    if (a.empty()) {
        return Lang::String(b);
    }
    if (b.empty()) {
        return Lang::String(a);
    }
    const bool aEnds = a.back() == u'\\';
    const bool bBegins = b.front() == u'\\';
    Lang::String result(a);
    // Both sides bring a backslash, so one is dropped: "C:\a\" and "\b\" give "C:\a\b\".
    if (aEnds && bBegins) {
        result += b.substr(1);
    } else if (aEnds || bBegins) {
        result += b;
    } else {
        result += u'\\';
        result += b;
    }
    return result;
}

Lang::String ElemStoreResolvePath(std::u16string_view base, std::u16string_view root, std::u16string_view path)
{
    Lang::String folder;
    // With base "C:\b\c.xml", root ".\out\" and path "img\x.bin" the folder is "C:\b\out\", and
    // the result "C:\b\out\img\". The root needs its final backslash: in ".\out" the last part
    // counts as a file name and is dropped.
    if (root.starts_with(u".\\")) {
        const std::u16string_view rest = root.substr(2);
        folder = rest.empty() ? ElemStoreGetDriveFolder(base)
                              : ElemStoreJoinPath(ElemStoreGetDriveFolder(base), ElemStoreGetFolder(rest));
    } else if (!root.empty()) {
        folder = ElemStoreGetDriveFolder(root);
    } else {
        folder = ElemStoreGetDriveFolder(base);
    }
    return ElemStoreJoinPath(folder, ElemStoreGetFolder(path));
}

Lang::String ElemStoreMakeFilePath(std::u16string_view folderPath, std::u16string_view namePath)
{
    const platform::PathParts folder = platform::splitPath(folderPath);
    const platform::PathParts name = platform::splitPath(namePath);
    return platform::makePath(folder.drive, folder.folder, name.name, name.extension);
}

Lang::String ElemStoreResolveFile(std::u16string_view base, std::u16string_view root, std::u16string_view path,
                                  std::u16string_view name)
{
    // The path contributes only its folder and the name only its name and extension, so a folder
    // inside the name has no effect.
    return ElemStoreMakeFilePath(ElemStoreResolvePath(base, root, path), name);
}
