// The value and path helpers of the element store, and the file-path substitution.
#include "ElemStoreValues.h"
#include "DefinitionTest.h"
#include "ElemStoreBuildContents.h"
#include "ElemStoreVisitorCheck.h"

#include "win32/text/Utf8.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ElemStoreValuesTest_test {

// Failure messages go to a narrow stream, which has no inserter for UTF-16 text, so the text is
// turned into UTF-8 first.
std::string show(const std::u16string& text)
{
    return platform::toUtf8(text);
}

// The value, or nothing when the helper refuses it (and then the refusal names the text).
template<class Call>
auto valueOf(const std::u16string& text, uint32_t typeIndex, Call&& call) -> std::optional<decltype(call())>
{
    // Only CExcElemStore counts as a refusal. An exception of another type leaves this function
    // and fails the test that called it.
    try {
        return call();
    } catch (const CExcElemStore& e) {
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has
        // to return one. A wrong index or text is recorded as a failure, and the caller's
        // comparison still runs.
        EXPECT_EQ(e.m_typeIndex, typeIndex) << show(text);
        EXPECT_EQ(e.m_text, text);
        return std::nullopt;
    }
}

// White space and one sign may come before the digits, but nothing may follow them. A minus
// negates modulo 2^32, so -4294967295 gives 4294967296 - 4294967295 = 1. A magnitude above
// 4294967295 stops at that maximum whatever its sign, which is why -4294967296 gives 4294967295
// and not 0. Empty text is 0, while a lone blank or a lone sign is refused.
TEST(ElemStoreValues, DecimalIsTheThirtyTwoBitUnsignedConversionOverTheWholeText)
{
    const struct {
        std::u16string text;
        std::optional<uint32_t> value;
    } rows[] = {
        {u"", 0u},
        {u" 5", 5u},
        {u"\t\n+5", 5u},
        {u"+5", 5u},
        {u"-1", 4294967295u},
        {u"-4294967295", 1u},
        {u"4294967295", 4294967295u},
        {u"4294967296", 4294967295u},
        {u"-4294967296", 4294967295u},
        {u"99999999999999999999999", 4294967295u},
        {u"007", 7u},
        {u"5 ", std::nullopt},
        {u"0x10", std::nullopt},
        {u" ", std::nullopt},
        {u"+", std::nullopt},
        {u"-", std::nullopt},
        {u"+-5", std::nullopt},
        {u"5a", std::nullopt},
        {u"\uff15", std::nullopt}, // a full-width digit is no digit
    };
    for (const auto& row : rows) {
        // The same 7 goes to the parser and to valueOf, so a refusal must carry back the index
        // that the caller passed in.
        EXPECT_EQ(valueOf(row.text, 7, [&] { return ElemStoreParseNumber(row.text, 10, 7); }), row.value)
            << show(row.text);
    }
}

// The prefix is optional, takes either case of x and comes after blanks and sign: -0x1 is 1
// negated modulo 2^32, or 4294967295. A prefix without a digit behind it is refused, not read as
// the 0 before the x. The text 100000000 is 2^32 and stops at the maximum, as in decimal.
TEST(ElemStoreValues, HexadecimalTakesAPrefixInFrontOfItsDigits)
{
    const struct {
        std::u16string text;
        std::optional<uint32_t> value;
    } rows[] = {
        {u"ff", 255u},         {u"0x1F", 31u},         {u" 0X0c", 12u},      {u"-0x1", 4294967295u},
        {u"0x", std::nullopt}, {u"0xg", std::nullopt}, {u"g", std::nullopt}, {u"100000000", 4294967295u},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(valueOf(row.text, 3, [&] { return ElemStoreParseNumber(row.text, 16, 3); }), row.value)
            << show(row.text);
    }
}

TEST(ElemStoreValues, BoolIsTrueOrFalseInAnyCase)
{
    // Unlike the number parser, this one skips no leading blank, and words other than the two are
    // refused instead of counting as false.
    EXPECT_EQ(valueOf(u"TRUE", 4, [] { return ElemStoreParseBool(u"TRUE", 4); }), std::optional<bool>(true));
    EXPECT_EQ(valueOf(u"False", 4, [] { return ElemStoreParseBool(u"False", 4); }), std::optional<bool>(false));
    EXPECT_EQ(valueOf(u"yes", 4, [] { return ElemStoreParseBool(u"yes", 4); }), std::nullopt);
    EXPECT_EQ(valueOf(u" true", 4, [] { return ElemStoreParseBool(u" true", 4); }), std::nullopt);
}

// The number is read as a double from the front of the text, what follows it is ignored, and the
// product is cut to whole bytes: 0.0009 * 1024 = 0.9216 gives 0. The text may have up to 15
// characters, where a non-ASCII character counts as its 8-character reference. The byte count must
// also fit 64 signed bits: 9e15 * 1024 is just below 2^63, 1e16 * 1024 is above it.
TEST(ElemStoreValues, KilobytesAreTheLeadingNumberTimes1024)
{
    const struct {
        std::u16string text;
        std::optional<int64_t> bytes;
    } rows[] = {
        {u"1.5", 1536},
        {u"", 0},
        {u"abc", 0},
        {u"inf", 0},
        {u"nan", 0},
        {u"0x10", 0},
        {u".5", 512},
        {u"2.", 2048},
        {u" -2", -2048},
        {u"2.5e", 2560},
        {u"1e3kb", 1024000},
        {u"0.0009", 0},                           // truncated
        {u"123456789012345", 126419751948641280}, // 15 characters
        {u"9e15", 9216000000000000000},
        {u"1234567890123456", std::nullopt}, // 16 characters
        {u"1e300", std::nullopt},            // a double, but no 64-bit byte count
        {u"1e16", std::nullopt},
        {u"-1e16", std::nullopt},
        {u"1e400", std::nullopt},         // overflow of the double
        {u"1e-400", std::nullopt},        // underflow
        {u"\u4e2d1", 0},                  // "&#x4E2D;1": 9 characters, no leading number
        {u"1\u4e2d\u4e2d", std::nullopt}, // "1&#x4E2D;&#x4E2D;": 17 characters
    };
    for (const auto& row : rows) {
        // ElemStoreParseKilobytes takes no type index, so 7 is the one it has to put into the
        // exception by itself.
        EXPECT_EQ(valueOf(row.text, 7, [&] { return ElemStoreParseKilobytes(row.text); }), row.bytes) << show(row.text);
    }
}

TEST(ElemStoreValues, PathHelpers)
{
    EXPECT_EQ(ElemStoreSlashesToBackslashes(u"a/b\\c//"), uR"(a\b\c\\)");

    const struct {
        std::u16string path, folder, driveFolder;
    } parts[] = {
        {uR"(C:\a\b\c.xml)", uR"(\a\b\)", uR"(C:\a\b\)"},
        {uR"(C:\a\b\c)", uR"(\a\b\)", uR"(C:\a\b\)"},
        {uR"(C:\a\b)", uR"(\a\)", uR"(C:\a\)"},
        {uR"(a\b\)", uR"(a\b\)", uR"(a\b\)"},
        {u"name.xml", u"", u""},
        {u"C:", u"", u"C:"},
        {u"", u"", u""},
        {u"a/b/c", u"a/b/", u"a/b/"},
    };
    for (const auto& row : parts) {
        EXPECT_EQ(ElemStoreGetFolder(row.path), row.folder) << show(row.path);
        EXPECT_EQ(ElemStoreGetDriveFolder(row.path), row.driveFolder) << show(row.path);
    }

    // The seam gets one backslash: it is added when both sides lack it, and one is removed when
    // both have it. Only one is removed, so two on each side leave three. An empty side adds no
    // separator.
    const struct {
        std::u16string a, b, joined;
    } joins[] = {
        {u"", uR"(b)", uR"(b)"},
        {uR"(a)", u"", uR"(a)"},
        {uR"(a\)", uR"(\b)", uR"(a\b)"},
        {uR"(a\)", uR"(b)", uR"(a\b)"},
        {uR"(a)", uR"(\b)", uR"(a\b)"},
        {uR"(a)", uR"(b)", uR"(a\b)"},
        {uR"(a\\)", uR"(\\b)", uR"(a\\\b)"},
        {u"", u"", u""},
    };
    for (const auto& row : joins) {
        EXPECT_EQ(ElemStoreJoinPath(row.a, row.b), row.joined) << show(row.a) << " + " << show(row.b);
    }

    // Both arguments are cut before they are joined: the folder to its part up to the last
    // separator, the name to what follows its own last separator. D:\x\y with f therefore gives
    // D:\x\f, and a folder has to end in a backslash to be kept whole.
    const struct {
        std::u16string folder, name, path;
    } makes[] = {
        {uR"(D:\x\y\)", uR"(sub\file.xml)", uR"(D:\x\y\file.xml)"},
        {uR"(D:\x\y)", uR"(f)", uR"(D:\x\f)"},
        {u"", uR"(n.e)", uR"(n.e)"},
        {uR"(D:\x\)", u"", uR"(D:\x\)"},
        {uR"(\x\)", uR"(C:\other\name)", uR"(\x\name)"},
    };
    for (const auto& row : makes) {
        EXPECT_EQ(ElemStoreMakeFilePath(row.folder, row.name), row.path) << show(row.folder) << " + " << show(row.name);
    }
}

TEST(ElemStoreValues, ResolutionAgainstTheBuildsRootAndTheContentsFile)
{
    // Only the folder of this path, D:\rel\, enters the results. It is the starting point for an
    // empty or relative root, while a root with a drive or a server share replaces it.
    const std::u16string base = uR"(D:\rel\contents.xml)";
    const struct {
        std::u16string root, path, resolved;
    } rows[] = {
        {uR"(.\)", uR"(common\build\)", uR"(D:\rel\common\build\)"},
        {u"", uR"(common\build\)", uR"(D:\rel\common\build\)"},
        {uR"(E:\root\)", uR"(common\build\)", uR"(E:\root\common\build\)"},
        {uR"(.\sub)", uR"(common\build\)", uR"(D:\rel\common\build\)"}, // the root's last part goes
        {uR"(.\sub\)", uR"(common\build\)", uR"(D:\rel\sub\common\build\)"},
        {uR"(E:\root)", uR"(x\)", uR"(E:\x\)"},
        {uR"(\\server\share\)", uR"(x\)", uR"(\\server\share\x\)"},
        {uR"(E:\root\)", uR"(C:\elsewhere\)", uR"(E:\root\elsewhere\)"}, // a drive in the path goes
        {uR"(E:\root\)", uR"(common\build)", uR"(E:\root\common\)"},     // so does its last part
        {uR"(E:\root\)", u"", uR"(E:\root\)"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(ElemStoreResolvePath(base, row.root, row.path), row.resolved)
            << show(row.root) << " | " << show(row.path);
    }
    // Folders written in front of the file name are dropped: dir\raw.xml adds only raw.xml to the
    // resolved folder.
    EXPECT_EQ(ElemStoreResolveFile(base, u"", uR"(common\)", uR"(dir\raw.xml)"), uR"(D:\rel\common\raw.xml)");
    EXPECT_EQ(ElemStoreResolveFile(base, uR"(E:\r\)", u"", u"raw.xml"), uR"(E:\r\raw.xml)");
}

TEST(ElemStoreValues, FilePathSubstitutionUsesTheDefaultOfTheFirstGroup)
{
    // The written path differs from the text only in its slashes. The resolved path puts the part
    // after the colon in place of the first complete group and leaves a second group as it is. A
    // group without a colon or a closing brace is no match, and its listing shows a single path
    // without the arrow.
    const struct {
        std::u16string text, written, resolved, listing;
    } rows[] = {
        {u"C:/builds/${ROOT:modem}/bin/", uR"(C:\builds\${ROOT:modem}\bin\)", uR"(C:\builds\modem\bin\)",
         uR"(+++file_path: "C:\builds\${ROOT:modem}\bin\" =4=> "C:\builds\modem\bin\")"},
        {u"${X:a}b", u"${X:a}b", uR"(a\b)", uR"(+++file_path: "${X:a}b" =4=> "a\b")"},
        {u"${BUILD:x}", u"${BUILD:x}", u"x", uR"(+++file_path: "${BUILD:x}" =4=> "x")"},
        {u"a/${A:b}/${C:d}/e", uR"(a\${A:b}\${C:d}\e)", uR"(a\b\${C:d}\e)",
         uR"(+++file_path: "a\${A:b}\${C:d}\e" =4=> "a\b\${C:d}\e")"},
        {u"${NOCOLON}/x", uR"(${NOCOLON}\x)", uR"(${NOCOLON}\x)", uR"(+++file_path: "${NOCOLON}\x")"},
        {u"${OPEN:x", u"${OPEN:x", u"${OPEN:x", uR"(+++file_path: "${OPEN:x")"},
        {u"plain/", uR"(plain\)", uR"(plain\)", uR"(+++file_path: "plain\")"},
    };
    for (const auto& row : rows) {
        CElemStoreDownloadPath path;
        path.SetText(row.text);
        EXPECT_EQ(path.m_writtenPath, row.written) << show(row.text);
        EXPECT_EQ(path.m_resolvedPath, row.resolved) << show(row.text);
        // Text that does not match is an ordinary outcome and must not raise the error flag.
        EXPECT_FALSE(path.m_regexError);
        DefinitionTest::RecordingSink sink;
        CElemStoreVisitorCheck check(&sink);
        path.Visit(check, 3);
        // The whole list is compared, so a second line from the visit would fail too. That works
        // because each row has a sink of its own.
        EXPECT_EQ(sink.lines, std::vector<std::u16string>{row.listing}) << show(row.text);
    }

    // The group count stays from the last match when a later text does not match.
    CElemStoreDownloadPath path;
    path.SetText(u"${A:b}");
    path.SetText(u"later");
    // The flag follows the latest text but the count does not, so the count says something about
    // the current text only while m_matched is true.
    EXPECT_FALSE(path.m_matched);
    EXPECT_EQ(path.m_groupCount, 4);
    EXPECT_EQ(path.m_resolvedPath, u"later");
}

} // namespace ElemStoreValuesTest_test
