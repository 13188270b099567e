// The fuse rows' numbers and files (FuseList.h): the value rule as a table, the loader's token
// table, the text file byte for byte with CR LF, the C source against a golden file, and a saved
// list read back.
#include "FuseList.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

namespace FuseListTest_test {

using FuseList::Cells;
using FuseList::Row;

// The rule covers the base, the blanks around the text, the two words and the 32-bit range. Text
// that breaks it gives no value at all, rather than a part of it or a clamped number.
TEST(FuseList, AValueIsTakenOnlyWhenTheWholeTextIsAnIntegerInRange)
{
    // A leading 0x means hexadecimal, a leading 0 octal and a closing b binary, so "010" is 8 and
    // "101b" is 5. Blanks around the number are dropped, but blanks inside it refuse the text.
    // 4294967295 is the last value taken; 4294967296 is one too many.
    const struct {
        const char* text;
        std::optional<uint32_t> value;
    } cases[] = {
        {"0x00780000", 0x00780000u},
        {"  0x10\t", 0x10u},
        {"16", 16u},
        {"010", 8u},
        {"0", 0u},
        {"0xFFFFFFFF", 0xFFFFFFFFu},
        {"4294967295", 0xFFFFFFFFu},
        {"TRUE", 1u},
        {"false", 0u},
        {"101b", 5u},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"junk", std::nullopt},
        {"0x", std::nullopt},
        {"12abc", std::nullopt},
        {"0x10 20", std::nullopt},
        {"1.5", std::nullopt},
        {"1e3", std::nullopt},
        {"-1", std::nullopt},
        {"0x100000000", std::nullopt},
        {"4294967296", std::nullopt},
        {"0xFFFFFFFFFFFFFFFF", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FuseList::parseValue(std::string_view(c.text)), c.value);
        // The texts are plain ASCII, so widening each character gives the same text in UTF-16 and
        // both overloads must agree.
        const std::string narrow(c.text);
        EXPECT_EQ(FuseList::parseValue(std::u16string(narrow.begin(), narrow.end())), c.value);
    }
    // The literal is in two pieces because "\02" in one piece would be a single octal escape. The
    // length 3 is given because a view made from the pointer alone would end at the NUL.
    EXPECT_EQ(FuseList::parseValue(std::string_view("1\0"
                                                    "2",
                                                    3)),
              std::nullopt)
        << "an embedded NUL";
}

// Each case gives the loader a whole text and states both outputs: the rows kept and the messages
// for lines refused. Lines with an unsuitable number of tokens, comments and empty lines leave no
// message.
TEST(FuseList, TheLoadersTokenTable)
{
    // Empty tokens are dropped before counting, so "0x10,,1,," has two and is a raw row. The raw
    // flag looks at the low byte alone: 0x100 ends in 00 and is corrected, 0x101 ends in 01 and is
    // raw. Character references are resolved after the split and the trim, so &#x2C; brings a
    // comma into the name without ending the token, and the name is then refused. A lone byte E9,
    // which is not valid UTF-8, is read as é.
    const struct {
        const char* name;
        std::string text;
        std::vector<Row> rows;
        std::vector<std::u16string> skipped;
    } cases[] = {
        {"one token: an address, corrected, zeros", "0x10\r\n", {{0x10, false, 0, 0, u""}}, {}},
        {"two tokens: address and raw", "0x10,1\n", {{0x10, true, 0, 0, u""}}, {}},
        {"raw is the token's low byte",
         "0x10,0x100\n0x20,0x101\n",
         {{0x10, false, 0, 0, u""}, {0x20, true, 0, 0, u""}},
         {}},
        {"four tokens", "0x10,1,0x2,0x3\n", {{0x10, true, 2, 3, u""}}, {}},
        {"five tokens, blanks trimmed", " 0x10 , 0 ,\t2 , 3 , fuse name \r\n", {{0x10, false, 2, 3, u"fuse name"}}, {}},
        {"three tokens ignored", "0x10,1,2\n", {}, {}},
        {"six tokens ignored", "0x10,1,2,3,a,b\n", {}, {}},
        {"empty tokens dropped", "0x10,,1,,\n", {{0x10, true, 0, 0, u""}}, {}},
        {"a comment", ";0x10,1\n", {}, {}},
        {"empty lines", "\n\r\n,,,\n", {}, {}},
        {"a later line repeats its address",
         "0x10,1,1,1\n0x10,0,2,2,b\n",
         {{0x10, true, 1, 1, u""}, {0x10, false, 2, 2, u"b"}},
         {}},
        {"a junk token skips its line only",
         "0x10,1\nzz,1\n0x20,1,0x5,junk\n0x30\n",
         {{0x10, true, 0, 0, u""}, {0x30, false, 0, 0, u""}},
         {u"Fuse list line 2 skipped - \"zz\" is not a number from 0 to 0xFFFFFFFF",
          u"Fuse list line 3 skipped - \"junk\" is not a number from 0 to 0xFFFFFFFF"}},
        {"a last line without its line end", "0x10,1", {{0x10, true, 0, 0, u""}}, {}},
        {"a negative value", "-1,1\n", {}, {u"Fuse list line 1 skipped - \"-1\" is not a number from 0 to 0xFFFFFFFF"}},
        {"a name that a saved list could not read back",
         "0x10,1,2,3,a&#x2C;b\n0x20,1,2,3,&#x20;x\n0x30,1,2,3,\xe9t\xe9\n",
         {{0x30, true, 2, 3, u"\u00e9t\u00e9"}},
         {u"Fuse list line 1 skipped - The name \"a,b\" cannot be kept in a fuse list",
          u"Fuse list line 2 skipped - The name \" x\" cannot be kept in a fuse list"}},
        {"a name referring to half a surrogate pair",
         "0x10,1,2,3,a&#xDA2C;b\n0x20,1\n",
         {{0x20, true, 0, 0, u""}},
         {u"Fuse list line 1 skipped - The name \"a\uFFFDb\" cannot be kept in a fuse list"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::istringstream in(c.text);
        // Line numbers in the messages start at 1 and count the good lines too: "zz" is in the
        // second line, after a good first one.
        const FuseList::Loaded loaded = FuseList::load(in);
        EXPECT_EQ(loaded.rows, c.rows);
        EXPECT_EQ(loaded.skipped, c.skipped);
    }
}

TEST(FuseList, ANameIsStorableWhenASavedListReadsItBack)
{
    // The refused names hold something the file format uses or loses: a comma splits tokens, outer
    // blanks are trimmed, CR and LF end lines, and half a surrogate pair has no UTF-8 form. The
    // name with a NUL needs its length of 6, or it would end after "nul".
    const struct {
        std::u16string name;
        bool storable;
    } cases[] = {
        {u"", true},
        {u"secure boot", true},
        {u"\u00e9t\u00e9 \u4e2d", true},
        {u"a,b", false},
        {u" lead", false},
        {u"trail\t", false},
        {u"two\nlines", false},
        {u"cr\rin", false},
        {std::u16string(u"lone\xDA2C"), false},
        {std::u16string(u"nul\0in", 6), false},
    };
    for (const auto& c : cases) {
        // This narrowing can mangle characters outside ASCII, which is harmless because the text
        // only labels a failure.
        SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
        EXPECT_EQ(FuseList::isStorableName(c.name), c.storable);
    }
}

// The third call finds 0x10 in the first row and overwrites it there, so the order stays 0x10,
// 0x20 and all the old fields are gone.
TEST(FuseList, AddOrReplaceKeepsTheFirstPlaceOfAnAddress)
{
    std::vector<Row> rows;
    FuseList::addOrReplace(rows, {0x10, true, 1, 1, u"a"});
    FuseList::addOrReplace(rows, {0x20, true, 2, 2, u"b"});
    FuseList::addOrReplace(rows, {0x10, false, 3, 3, u"c"});
    EXPECT_EQ(rows, (std::vector<Row>{{0x10, false, 3, 3, u"c"}, {0x20, true, 2, 2, u"b"}}));
}

// Shared by the text file test and the golden C source test, so a change here means changing both
// expectations. The rows cover raw and corrected, a value that needs padding, the highest bit, and
// an empty name.
std::vector<Cells> sampleCells()
{
    return {
        FuseList::cellsOf({0x00780000, true, 1, 0, u"secure boot"}),
        FuseList::cellsOf({0x00780008, false, 0xFF, 0, u"corrected"}),
        FuseList::cellsOf({0x007800A0, true, 0xFFFFFFFF, 0x80000000, u""}),
    };
}

TEST(FuseList, TheTextFileByteForByte)
{
    EXPECT_EQ(FuseList::cellsOf({0x007800A0, true, 0xFFFFFFFF, 0x80000000, u"n"}),
              (Cells{u"0x007800a0", u"Raw", u"0xffffffff", u"0x80000000", u"n"}));
    // Numbers are padded to eight lower-case digits. An empty name drops its comma as well, so the
    // third line has four fields, a count the loader also accepts.
    EXPECT_EQ(FuseList::textFile(sampleCells()), "0x00780000,1,0x00000001,0x00000000,secure boot\r\n"
                                                 "0x00780008,0,0x000000ff,0x00000000,corrected\r\n"
                                                 "0x007800a0,1,0xffffffff,0x80000000\r\n");
    // A type text other than "Corrected" counts as raw; an empty one as corrected.
    EXPECT_EQ(FuseList::textFile({{u"0x1", u"raw?", u"0x2", u"0x3", u""}, {u"0x4", u"", u"0x5", u"0x6", u""}}),
              "0x1,1,0x2,0x3\r\n0x4,0,0x5,0x6\r\n");
    EXPECT_EQ(FuseList::textFile({}), "");
}

// The second row has no name and is written with four fields, the others with five, so both line
// forms go through the loader. The largest address and masks check the upper end of the range.
TEST(FuseList, ASavedListReadsBackAsTheSameRows)
{
    const std::vector<Row> rows = {{0x00780000, true, 1, 0, u"secure boot"},
                                   {0x00780008, false, 0xFF, 0, u""},
                                   {0xFFFFFFFF, true, 0xFFFFFFFF, 0xFFFFFFFF, u"all ones"}};
    std::vector<Cells> cells;
    for (const Row& row : rows) {
        cells.push_back(FuseList::cellsOf(row));
    }
    std::istringstream in(FuseList::textFile(cells));
    const FuseList::Loaded loaded = FuseList::load(in);
    EXPECT_EQ(loaded.rows, rows);
    EXPECT_TRUE(loaded.skipped.empty());
}

TEST(FuseList, TheCSourceMatchesTheGoldenFile)
{
    // Opened as binary so that line ends are compared as they are stored, without translation.
    std::ifstream golden(ZELK_SOURCE_DIR "/emmcflash/app/tests/data/FuseList.c", std::ios::binary);
    // Stops here when the file cannot be opened; otherwise the comparison would run against an
    // empty text and hide the cause.
    ASSERT_TRUE(golden.is_open());
    // The parentheses around the first iterator keep this from being parsed as the declaration of
    // a function.
    const std::string expected((std::istreambuf_iterator<char>(golden)), std::istreambuf_iterator<char>());
    EXPECT_EQ(FuseList::cSourceFile(sampleCells()), expected);
}

} // namespace FuseListTest_test
