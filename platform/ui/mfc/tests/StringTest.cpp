// CString::Format in the build's text form: strings of the build and of either width,
// characters, numbers with the Windows sizes, width and precision, and texts far longer than
// any first guess, never cut.
#include "ui/mfc/Afx.h"

#include "win32/modules/Resources.h"

#include <gtest/gtest.h>

namespace StringTest_test {

// Formats through CString::FormatV and returns the result by value, so a table row can hold its
// actual text beside the expected one. The rows of the first test are all built before its loop
// compares them, and each is traced by its description. The second test looks its format up by
// number in the string table object defined at namespace scope, which exists before the test
// bodies run.
CString formatted(LPCTSTR format, ...)
{
    va_list args;
    va_start(args, format);
    CString text;
    text.FormatV(format, args);
    va_end(args);
    return text;
}

TEST(MfcString, FormatTakesEveryKindOfArgument)
{
    struct Case {
        const char* what;
        CString made;
        CString expected;
    };
    // %hd keeps the low 16 bits, so 70000 becomes 70000 - 65536 = 4464, and %*d takes its width 4
    // from the arguments before the value 7. A format with an unknown or unfinished conversion
    // yields an empty text, losing even the plain "abc ". The literal is split after \xE9 because
    // the b that follows would be read as another hex digit.
    const Case cases[] = {
        {"the status bar's count", formatted(_T("%d Phones"), 3), _T("3 Phones")},
        {"a negative count", formatted(_T("%d Clients"), -32768), _T("-32768 Clients")},
        {"a string of the build", formatted(_T("[%s]"), _T("Gr\xFC\xDF")), _T("[Gr\xFC\xDF]")},
        {"narrow and UTF-16 strings in any build", formatted(_T("%hs/%ls/%ws"), "a\xE9", u"\u00E9b", u"c"),
         _T("a\xE9/\xE9")
         _T("b/c")},
        {"a null string", formatted(_T("%s"), static_cast<LPCTSTR>(nullptr)), _T("(null)")},
        {"characters", formatted(_T("%c%hc%lc"), _T('x'), 'y', u'z'), _T("xyz")},
        {"width and precision", formatted(_T("<%5s|%-4s|%.2s|%*d>"), _T("ab"), _T("c"), _T("xyz"), 4, 7),
         _T("<   ab|c   |xy|   7>")},
        {"64-bit and unsigned numbers",
         formatted(_T("%I64d %I64u %u %x %08X"), int64_t{-5000000000}, uint64_t{1} << 63, 4000000000u, 255u, 0xBEEFu),
         _T("-5000000000 9223372036854775808 4000000000 ff 0000BEEF")},
        {"a 16-bit number", formatted(_T("%hd"), 70000), _T("4464")},
        {"floating point", formatted(_T("%.3f %g"), 2.5, 0.125), _T("2.500 0.125")},
        {"a percent sign", formatted(_T("100%% done")), _T("100% done")},
        {"an unknown conversion", formatted(_T("%q %d"), 1), _T("")},
        {"a conversion cut off at the end", formatted(_T("abc %")), _T("")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.made, c.expected);
    }

    // Far longer than a first buffer: nothing is cut.
    afx::TString longText(100000, _T('w'));
    CString text;
    text.Format(_T("<%s>"), longText.c_str());
    // The 100000 letters and the two angle brackets.
    EXPECT_EQ(text.GetLength(), 100002);
    EXPECT_EQ(text.Right(2), _T("w>"));
}

const platform::resources::StringTable strings{{10005, u"%d Phones"}};

TEST(MfcString, FormatByStringId)
{
    CString text(_T("old"));
    text.Format(10005u, 12);
    EXPECT_EQ(text, _T("12 Phones"));
    // This id is not in the table above, so the earlier "12 Phones" must give way to an empty
    // text.
    text.Format(10999u, 12);
    EXPECT_TRUE(text.IsEmpty());
}

} // namespace StringTest_test
