/*
 * Checks that a Windows format string is rewritten into the C library's conversions, and that
 * formatting with it gives the right text. The first test compares rewritten format strings alone.
 * The others go through platform::format and compare the finished text, from integer limits and
 * long output to the empty answers for a null format and for a character that cannot be encoded.
 */
#include "win32/text/Format.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <climits>
#include <cstdint>
#include <string>

namespace FormatTest_test {

TEST(Win32Format, TranslatesWindowsConversions)
{
    // Flags and widths keep their place. A doubled percent is taken as a pair, so the I64d after
    // it is plain text and stays.
    const struct {
        const char* format;
        std::string translated;
    } cases[] = {
        {"%I64d", "%" PRId64},
        {"%I64i|%I64u", "%" PRIi64 "|%" PRIu64},
        {"%016I64x %I64X %I64o", "%016" PRIx64 " %" PRIX64 " %" PRIo64},
        {"%-20I64u", "%-20" PRIu64},
        {"%I32d %I32x", "%d %x"},
        {"%Iu %Id", "%zu %zd"},
        {"%ws %ls %S %hs %s", "%s %s %s %s %s"},
        {"%C %wc %hc", "%lc %lc %c"},
        {"100%% %I64d%%", "100%% %" PRId64 "%%"},
        {"%%I64d", "%%I64d"},
        {"%5.2f %-*d %lld %zu", "%5.2f %-*d %lld %zu"},
        {"I64 %", "I64 %"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::translateFormat(c.format), c.translated) << c.format;
    }
}

TEST(Win32Format, FormatsSixtyFourBitIntegers)
{
    EXPECT_EQ(platform::format("%I64d", INT64_MIN), "-9223372036854775808");
    EXPECT_EQ(platform::format("%I64u", UINT64_MAX), "18446744073709551615");
    EXPECT_EQ(platform::format("0x%016I64x", uint64_t(0xABCDEF12345)), "0x00000abcdef12345");
    EXPECT_EQ(platform::format("%I64X|%I64i|%d", uint64_t(0xABC), int64_t(-5), 7), "ABC|-5|7");
}

TEST(Win32Format, GrowsUntilTheTextFits)
{
    // Long texts followed by more arguments: each attempt must read the arguments afresh.
    for (size_t n : {255u, 256u, 511u, 1000u, 70000u}) {
        // With n = 255 the result has 262 characters, as "|42|end" adds seven.
        const std::string big(n, 'x');
        EXPECT_EQ(platform::format("%s|%I64d|%s", big.c_str(), int64_t(42), "end"), big + "|42|end") << n;
    }
}

TEST(Win32Format, EndsAtNulAndAnswersEmptyOnError)
{
    // The zero given to %c puts a NUL into the output and the result stops there, so the b is
    // lost.
    EXPECT_EQ(platform::format("a%cb", 0), "a");
    EXPECT_EQ(platform::format(nullptr), "");
    // An encoding error is no lack of room: it must not grow without end.
    EXPECT_EQ(platform::format("x%lcy", 0x4E2D), "");
    // Here the failure comes after 1000 good characters, yet none of them is returned.
    const std::string big(1000, 'x');
    EXPECT_EQ(platform::format("%s%lc", big.c_str(), 0x4E2D), "");
}

} // namespace FormatTest_test
