/*
 * Pins down System::Path by tables of cases. The parse table gives text to a Path and expects
 * either the canonical text with its root kind and root length or an exact exception message; the
 * operation table runs one edit or query per entry. In both, an empty message marks a case that
 * must succeed, so the two kinds of case share one test body. The single tests then cover the
 * state after a refused edit, comparison, conversion between narrow and UTF-16 text, and the debug
 * line written at a throw.
 */
#include "System/Path.h"

#include "win32/process/DebugOutput.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace PathTest_test {

using System::Path;

// A raw string: its last eight characters are four backslashes, each followed by a letter or
// digit, not control characters, just as PathTraits::invalidCharsMsg spells them.
const std::string invalidChars = R"(paths may not contain any of the following: :*?"<>|\r\n\b\0)";

std::u16string textOf(const Path& path)
{
    // Reads up to the first NUL, as a caller of c_str sees the path.
    return path.c_str();
}

// ---------------------------------------------------------------------------------------
// Parsing: text in, canonical text and root out, or the exact message.

struct ParseCase {
    std::u16string input;
    std::u16string text; // expected text when message is empty
    // For a case that must fail, this and the root length are not looked at.
    Path::RootKind kind;
    // In UTF-16 units, with the separator that ends the root: 3 for a plain volume root, 15 for
    // the server and share below, and 4 when the volume letter takes two units.
    uint32_t rootLength;
    std::string message; // expected what() of the Path::Exception, empty for success
};

// The input with every unit but letters, digits, '.', '/' and ':' as <hex>: test names and
// their listings must not carry backslashes, separators or control characters.
void PrintTo(const ParseCase& c, std::ostream* out)
{
    static const char digits[] = "0123456789ABCDEF";
    for (char16_t unit : c.input) {
        if ((unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z') || (unit >= u'0' && unit <= u'9') ||
            unit == u'.' || unit == u'/' || unit == u':') {
            *out << static_cast<char>(unit);
        } else {
            *out << '<';
            // Four digits from the highest down, so a backslash, 0x5C, prints as 005C in angle
            // brackets.
            for (int shift = 12; shift >= 0; shift -= 4) {
                *out << digits[(unit >> shift) & 0xF];
            }
            *out << '>';
        }
    }
}

// Leaves the message empty, which tells the test to expect success.
ParseCase ok(std::u16string input, std::u16string text, Path::RootKind kind, uint32_t rootLength)
{
    return {std::move(input), std::move(text), kind, rootLength, {}};
}

// shown is the path text as it stands when the parser gives up, not the input: separators already
// passed are rewritten and later ones are not, so a//b appears as a\/b.
ParseCase fails(std::u16string input, const std::string& message, const std::string& shown)
{
    return {std::move(input), {}, Path::Relative, 0, message + ": in path string \"" + shown + "\""};
}

class PathParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(PathParse, TextInTextOrMessageOut)
{
    const ParseCase& c = GetParam();
    if (c.message.empty()) {
        const Path path(c.input);
        EXPECT_EQ(textOf(path), c.text);
        EXPECT_EQ(path.getRootKind(), c.kind);
        EXPECT_EQ(path.getRootLength(), c.rootLength);
        // A path counts as rooted exactly when its root takes up any text.
        EXPECT_EQ(path.isRooted(), c.rootLength != 0);
        // A canonical text parses to itself.
        EXPECT_EQ(textOf(Path(textOf(path))), c.text);
        return;
    }
    // A failed assignment keeps the old value.
    Path path(u"C:\\keep\\me");
    // Only Path::Exception is caught, so an exception of another type leaves the test body and
    // fails the case.
    try {
        path.assign(c.input);
        ADD_FAILURE() << "no exception";
    } catch (const Path::Exception& e) {
        EXPECT_EQ(std::string(e.what()), c.message);
    }
    // Text, kind and root length are checked separately, because a parse that overwrote just one
    // of them would leave a path that contradicts itself.
    EXPECT_EQ(textOf(path), u"C:\\keep\\me");
    EXPECT_EQ(path.getRootKind(), Path::Volume);
    EXPECT_EQ(path.getRootLength(), 3u);
}

// Trace of /a/./b/../c/: the root is one backslash, the single dot goes, b is taken back by the
// double dot and the closing separator is dropped, which leaves \a\c. A double dot with nothing
// left to cancel is kept, even behind a root, so C:\a\..\.. becomes C:\.. in the table. The
// failing entries also fix how far the text was rewritten: in x/./y//z the y moves over the dot,
// the old y stays where it was, and the message shows x\y\y//z. Texts holding a NUL are given with
// a length, as the literal alone would end there.
INSTANTIATE_TEST_SUITE_P(
    Grammar, PathParse,
    ::testing::Values(
        ok(u"", u"", Path::Relative, 0), ok(u"  \t ", u"", Path::Relative, 0),
        ok(u" \"C:/a/b/\" ", u"C:\\a\\b", Path::Volume, 3),
        ok(u"'C:\\a\"", u"C:\\a", Path::Volume, 3), // the quotes need not match
        ok(u"\"a", u"a", Path::Relative, 0), ok(u"'", u"", Path::Relative, 0), ok(u"C:", u"C:\\", Path::Volume, 3),
        ok(u"c:\\", u"c:\\", Path::Volume, 3), ok(u"C:\\.", u"C:\\", Path::Volume, 3), ok(u"/", u"\\", Path::Rooted, 1),
        ok(u"/a/./b/../c/", u"\\a\\c", Path::Rooted, 1), ok(u"//server/share", u"\\\\server\\share\\", Path::Unc, 15),
        ok(u"\\\\server\\share\\dir\\", u"\\\\server\\share\\dir", Path::Unc, 15),
        ok(u"\\\\a*b\\s", u"\\\\a*b\\s\\", Path::Unc, 8), // server and share are not checked
        ok(u".", u"", Path::Relative, 0), ok(u"./", u"", Path::Relative, 0), ok(u"a/..", u"", Path::Relative, 0),
        ok(u"../a", u"..\\a", Path::Relative, 0), ok(u"a/../../b", u"..\\b", Path::Relative, 0),
        ok(u"../../a/../b", u"..\\..\\b", Path::Relative, 0), ok(u"a/b/.", u"a\\b", Path::Relative, 0),
        ok(u"a/b/..", u"a", Path::Relative, 0), ok(u"C:\\a\\..\\..", u"C:\\..", Path::Volume, 3),
        ok(u"a..b", u"a..b", Path::Relative, 0), ok(u".a", u".a", Path::Relative, 0),
        ok(u"a.", u"a.", Path::Relative, 0), ok(u"a.\\.b", u"a.\\.b", Path::Relative, 0),
        ok(u"\u00E9:\\x", u"\u00E9:\\x", Path::Volume, 3), // any letter names a volume
        ok(u"\u4E2D:", u"\u4E2D:\\", Path::Volume, 3),
        ok(u"\U0001D400:\\x", u"\U0001D400:\\x", Path::Volume, 4), // a letter of two units
        ok(u"\U0001F600/../x/\U0001F600", u"x\\\U0001F600", Path::Relative, 0),
        fails(u"C:x", "Malformed Volume", "C:x"), fails(u"a:b", "Malformed Volume", "a:b"),
        fails(u"C:\\\\x", "NULL directory", R"(C:\\x)"),
        fails(u"C:/\\x", "NULL directory", R"(C:\\x)"), // root separator rewritten
        fails(u"\\\\server", "Malformed UNC (no share name)", R"(\\server)"),
        fails(u"//server/", "Malformed UNC (no share name)", R"(\\server\)"),
        fails(u"\\\\server\\share\\\\x", "NULL directory", R"(\\server\share\\x)"),
        fails(u"...", "... is illegal", "..."), fails(u"a/...", "... is illegal", R"(a\...)"),
        fails(u"..a", "..<anything> is illegal", "..a"), fails(u"a//b", "NULL directory", R"(a\/b)"),
        fails(u"x/./y//z", "NULL directory", R"(x\y\y//z)"), // removed "." overwritten in place
        fails(u"../a//b", "NULL directory", R"(..\a\/b)"), fails(u"1:b", invalidChars, "1:b"),
        fails(u"a*b", invalidChars, "a*b"), fails(u"a/b?", invalidChars, R"(a\b?)"),
        fails(u"a\rb", invalidChars, "a\rb"),
        // what() is a C string: the message ends at the NUL.
        ParseCase{std::u16string(u"a\0b", 3), {}, Path::Relative, 0, invalidChars + ": in path string \"a"},
        fails(u"\u4E2D/*", invalidChars, R"(&#x4E2D;\*)"),
        // Found by the path fuzz target: server and share names are not checked, except for a
        // NUL, at which the text that callers receive (c_str) would end and name another path.
        ParseCase{std::u16string(u"\\\\server\\Sh\0\0\x13", 14),
                  {},
                  Path::Relative,
                  0,
                  invalidChars + ": in path string \"\\\\server\\Sh"},
        ParseCase{std::u16string(u"//se\0rver/share/x", 17),
                  {},
                  Path::Relative,
                  0,
                  invalidChars + ": in path string \"\\\\se"}));

// ---------------------------------------------------------------------------------------
// Operations.

struct OperationCase {
    const char* name;
    // Deferred, so that the operation runs, and throws, inside the test and not while the table is
    // built.
    std::function<Path()> run;
    std::u16string text; // expected result when message is empty
    Path::RootKind kind;
    std::string message; // expected what() of the Lang::Exception
};

// Lets GoogleTest print a case by its name; the stored function has no readable form.
std::ostream& operator<<(std::ostream& out, const OperationCase& c)
{
    return out << c.name;
}

OperationCase result(const char* name, std::function<Path()> run, std::u16string text,
                     Path::RootKind kind = Path::Relative)
{
    return {name, std::move(run), std::move(text), kind, {}};
}

OperationCase error(const char* name, std::function<Path()> run, std::string message)
{
    return {name, std::move(run), {}, Path::Relative, std::move(message)};
}

// The left side is a copy, so an entry can pass a literal and get the edited path back. The two
// helpers below do the same for the extension and the name.
Path append(Path left, const Path& right)
{
    left += right;
    return left;
}

Path withExtension(Path path, const Path& extension)
{
    path.setExtension(extension);
    return path;
}

Path withName(Path path, const Path& name)
{
    path.setName(name);
    return path;
}

class PathOperation : public ::testing::TestWithParam<OperationCase> {};

TEST_P(PathOperation, ResultOrMessage)
{
    const OperationCase& c = GetParam();
    if (c.message.empty()) {
        const Path path = c.run();
        EXPECT_EQ(textOf(path), c.text);
        EXPECT_EQ(path.getRootKind(), c.kind);
        return;
    }
    // Path::Exception has to be caught before Lang::Exception, which would take it as well. A
    // refused edit must raise the plain Lang::Exception, without the path text that parse errors
    // add to the message.
    try {
        c.run();
        ADD_FAILURE() << "no exception";
    } catch (const System::Path::Exception&) {
        ADD_FAILURE() << "a path exception";
    } catch (const Lang::Exception& e) {
        EXPECT_EQ(std::string(e.what()), c.message);
    }
}

// Trace of the climbing appends: in a + ..\.. the first double dot cancels a and the second stays
// as the whole result; C:\x + ..\..\y likewise cancels x and keeps one, giving C:\..\y. The parent
// of a volume root is that root itself. An empty extension still leaves the dot, so f.xml becomes
// "f.", and a new name may have several components. A rooted right side, name or extension is
// refused, except that an empty path takes a rooted name whole.
INSTANTIATE_TEST_SUITE_P(
    Edits, PathOperation,
    ::testing::Values(
        result(
            "append to a volume", [] { return append(u"C:\\", u"a"); }, u"C:\\a", Path::Volume),
        result(
            "append climbs", [] { return append(u"a", u"..\\.."); }, u".."),
        result(
            "append keeps root", [] { return append(u"C:\\x", u"..\\..\\y"); }, u"C:\\..\\y", Path::Volume),
        result(
            "append to empty", [] { return append(Path(), u"a\\b"); }, u"a\\b"),
        result(
            "append empty", [] { return append(u"\\a", Path()); }, u"\\a", Path::Rooted),
        result(
            "append to unc root", [] { return append(u"\\\\s\\h", u"d"); }, u"\\\\s\\h\\d", Path::Unc),
        result(
            "plus narrow", [] { return Path(u"a") + std::string("b"); }, u"a\\b"),
        result(
            "plus literal", [] { return Path(u"a") + "b/../c"; }, u"a\\c"),
        result(
            "plus wide literal", [] { return Path(u"a") + u"\u4E2D"; }, u"a\\\u4E2D"),
        error(
            "append rooted", [] { return append(u"a", u"\\b"); }, "Cannot append rooted path"),
        result(
            "parent of volume child", [] { return Path(u"C:\\a").getParent(); }, u"C:\\", Path::Volume),
        result(
            "parent of volume root", [] { return Path(u"C:\\").getParent(); }, u"C:\\", Path::Volume),
        result(
            "parent of rooted child", [] { return Path(u"\\a").getParent(); }, u"\\", Path::Rooted),
        result(
            "parent of unc child", [] { return Path(u"\\\\s\\h\\d").getParent(); }, u"\\\\s\\h\\", Path::Unc),
        result(
            "parent of single name", [] { return Path(u"a").getParent(); }, u""),
        result(
            "parent of relative", [] { return Path(u"..\\a\\b").getParent(); }, u"..\\a"),
        result(
            "name of volume root", [] { return Path(u"C:\\").getName(); }, u""),
        result(
            "name of unc root", [] { return Path(u"\\\\s\\h").getName(); }, u""),
        result(
            "name", [] { return Path(u"C:\\a\\b.c").getName(); }, u"b.c"),
        result(
            "name of single name", [] { return Path(u"a").getName(); }, u"a"),
        result(
            "root of volume path", [] { return Path(u"C:\\a").getRoot(); }, u"C:\\", Path::Volume),
        result(
            "root of unc path", [] { return Path(u"\\\\s\\h\\d").getRoot(); }, u"\\\\s\\h\\", Path::Unc),
        result(
            "root of relative", [] { return Path(u"a\\b").getRoot(); }, u""),
        result(
            "extension in folder", [] { return Path(u"a\\b.c\\d").getExtension(); }, u""),
        result(
            "extension of hidden", [] { return Path(u".hidden").getExtension(); }, u"hidden"),
        result(
            "last extension", [] { return Path(u"a.tar.gz").getExtension(); }, u"gz"),
        result(
            "bare dot extension", [] { return Path(u"a.").getExtension(); }, u""),
        result(
            "set extension replaces", [] { return withExtension(u"f.xml", u".config"); }, u"f.config"),
        result(
            "set extension adds", [] { return withExtension(u"f", u".config"); }, u"f.config"),
        result(
            "set extension without dot", [] { return withExtension(u"d\\f.xml", u"config"); }, u"d\\f.config"),
        result(
            "set empty extension", [] { return withExtension(u"f.xml", Path()); }, u"f."),
        result(
            "add empty extension", [] { return withExtension(u"f", Path()); }, u"f."),
        result(
            "extension of empty path", [] { return withExtension(Path(), u".config"); }, u".config"),
        error(
            "set rooted extension", [] { return withExtension(u"f", u"\\x"); }, "Cannot set extension to rooted path"),
        result(
            "set name", [] { return withName(u"C:\\a\\b", u"c"); }, u"C:\\a\\c", Path::Volume),
        result(
            "set name on root", [] { return withName(u"C:\\", u"x"); }, u"C:\\x", Path::Volume),
        result(
            "set name of single name", [] { return withName(u"a", u"b\\c"); }, u"b\\c"),
        result(
            "set name of empty path", [] { return withName(Path(), u"C:\\x"); }, u"C:\\x", Path::Volume),
        error(
            "set rooted name", [] { return withName(u"a\\b", u"C:\\x"); }, "Cannot set name to rooted path")));

// ---------------------------------------------------------------------------------------

// A refused edit leaves the path as it was: text, root kind and root length.
TEST(PathEdit, RefusedEditsKeepTheOldValue)
{
    const struct {
        const char* name;
        // Edits the path in place, so the same object can be looked at after the throw.
        std::function<void(Path&)> edit;
    } cases[] = {
        {"append rooted", [](Path& p) { p += Path(u"\\b"); }},
        {"append volume", [](Path& p) { p += Path(u"D:"); }},
        {"append unc", [](Path& p) { p += Path(u"\\\\s\\h"); }},
        {"rooted name", [](Path& p) { p.setName(u"\\x"); }},
        {"rooted extension", [](Path& p) { p.setExtension(u"C:\\x"); }},
    };
    for (const auto& c : cases) {
        // A new path for each case, so an edit that wrongly went through cannot disturb the next
        // one.
        Path path(u"C:\\keep\\me.txt");
        // The paths handed to the edits are valid by themselves; the refusal comes from the edit.
        EXPECT_THROW(c.edit(path), Lang::Exception) << c.name;
        EXPECT_EQ(textOf(path), u"C:\\keep\\me.txt") << c.name;
        EXPECT_EQ(path.getRootKind(), Path::Volume) << c.name;
        EXPECT_EQ(path.getRootLength(), 3u) << c.name;
    }
}

TEST(PathCompare, FoldsLowerCaseAndAnswersDifferences)
{
    // The [ case tells the folding direction: upper case compares 0x5B with 0x41 and gives 26,
    // while lower case would compare it with 0x61 and give -6.
    const struct {
        std::u16string a;
        std::u16string b;
        int expected;
    } cases[] = {
        {u"C:\\Dir", u"c:\\dir", 0}, {u"\u00E4", u"\u00C4", 0},          // a-umlaut folds
        {u"\u00DF", u"\u1E9E", 0},                                       // sharp s folds to its capital
        {u"[", u"a", '[' - 'A'},                                         // folded to upper case, not lower
        {u"a", u"b", 'A' - 'B'},     {u"a", u"abc", -2},                 // a prefix: the difference of the lengths
        {u"abc", u"AB", 1},          {u"\U0001F600", u"\U0001F601", -1}, // by code point, not by unit
    };
    for (const auto& c : cases) {
        EXPECT_EQ(System::Win32::PathTraits::compare(c.a, c.b), c.expected) << Lang::NarrowText(c.a).str();
    }
    // Equality sees the canonical texts, so the kind of slash and the closing separator do not
    // count, and case is folded on top of that.
    EXPECT_TRUE(Path(u"C:/Dir/") == Path(u"c:\\dir"));
    EXPECT_TRUE(Path(u"a") != Path(u"a\\b"));
    // A path sorts before one that continues it: the shorter length gives a negative answer.
    EXPECT_LT(Path(u"a").compare(u"a\\b"), 0);
}

TEST(PathText, NarrowFormsStreamsAndReferences)
{
    // One character that fits a single narrow byte and one that does not: U+00E9 goes out as the
    // byte E9, U+4E2D as a character reference.
    const Path path(u"C:\\\u4E2D\u00E9");
    std::ostringstream out;
    out << path;
    EXPECT_EQ(out.str(), "C:\\&#x4E2D;\xE9");
    EXPECT_EQ(Lang::NarrowText(path.toString()).str(), "C:\\&#x4E2D;\xE9");

    // Narrow text is widened first: its references name characters.
    EXPECT_EQ(textOf(Path("a&#x4E2D;\xE9")), u"a\u4E2D\u00E9");
    EXPECT_EQ(textOf(Path(std::string("b/c"))), u"b\\c");
#if ZELK_WIDE_STRING
    // UTF-16 text is trimmed and unquoted as it is.
    EXPECT_EQ(textOf(Path(u"a&#x41;b")), u"a&#x41;b");
    EXPECT_EQ(textOf(Path(std::u16string{u'a', char16_t(0xD800)})), (std::u16string{u'a', char16_t(0xD800)}));
#else
    // UTF-16 text makes a round trip through narrow text.
    EXPECT_EQ(textOf(Path(u"a&#x41;b")), u"aAb");
    // An unpaired surrogate is not a character that narrow text can carry, so the round trip
    // refuses it.
    EXPECT_THROW(Path(std::u16string{u'a', char16_t(0xD800)}), std::invalid_argument);
#endif

    // The casts choose between the narrow and the UTF-16 constructor; both must reject a null
    // pointer.
    EXPECT_THROW(Path(static_cast<const char*>(nullptr)), Lang::NullPointerException);
    EXPECT_THROW(Path(static_cast<const char16_t*>(nullptr)), Lang::NullPointerException);
}

TEST(PathException, MessageAndLocation)
{
    // Built directly rather than thrown through LANG_THROW, so the location stays empty. The quote
    // inside the path is not escaped in the message.
    const Path::Exception e("Bad", u"x\u4E2D\"y");
    EXPECT_EQ(std::string(e.what()), "Bad: in path string \"x&#x4E2D;\"y\"");
    EXPECT_TRUE(e.getLocation().empty());
    const Path::Exception copy(e);
    EXPECT_EQ(std::string(copy.what()), std::string(e.what()));
}

TEST(PathException, EachThrowSiteTracesItsExpression)
{
    const struct {
        std::function<void()> run;
        // The source text of the throw, spaces included, so reformatting such a line in the Path
        // code changes what is expected here.
        std::string expression;
        // Only searched for within the location text, which is not compared whole.
        std::string function;
    } cases[] = {
        {[] { Path(u"\\\\s"); }, R"x(typename BasicPath<TraitsT>::Exception( "Malformed UNC (no share name)", path ))x",
         "findRoot"},
        {[] { Path(u"C:x"); }, R"x(typename BasicPath<TraitsT>::Exception("Malformed Volume", path))x", "findRoot"},
        {[] { Path(u"..."); }, R"x(PathException("... is illegal", path))x", "processPathString"},
        {[] { Path(u"..x"); }, R"x(PathException("..<anything> is illegal", path))x", "processPathString"},
        {[] { Path(u"a|b"); }, R"x(PathException(TraitsT::invalidCharsMsg(), path))x", "processPathString"},
        {[] { Path(u"a//b"); }, R"x(typename BasicPath<TraitsT>::Exception("NULL directory", path))x",
         "processPathString"},
        {[] { Path(u"a").setExtension(u"\\b"); }, R"x(Lang::Exception("Cannot set extension to rooted path"))x",
         "setExtension"},
        {[] { Path(u"a").setName(u"\\b"); }, R"x(Lang::Exception("Cannot set name to rooted path"))x", "setName"},
        {[] { Path(u"a") += Path(u"\\b"); }, R"x(Lang::Exception("Cannot append rooted path"))x", "operator+="},
    };
    std::vector<std::string> lines;
    // Collects the debug output of the throws in lines, which the hook holds by reference; the
    // hook set before comes back as the result.
    auto previous = platform::setDebugOutputHook([&](std::string_view text) { lines.emplace_back(text); });
    for (const auto& c : cases) {
        lines.clear();
        // Declared outside the try, because the checks below need it after the handler ends.
        std::string location;
        try {
            c.run();
        } catch (const Lang::Exception& e) {
            location = Lang::NarrowText(e.getLocation()).str();
        }
        // Exactly one line for each throw. As an ASSERT it also ends the test before lines[0] is
        // read from an empty vector.
        ASSERT_EQ(lines.size(), 1u) << c.expression;
        const std::string suffix = ": Throwing " + c.expression + "\r\n";
        // Keeps the subtraction in the next check from wrapping around.
        ASSERT_GE(lines[0].size(), suffix.size());
        EXPECT_EQ(lines[0].substr(lines[0].size() - suffix.size()), suffix);
        // A line starts with the location and ends with the word Throwing and the expression, so
        // it is checked from both ends.
        EXPECT_EQ(lines[0].substr(0, location.size()), location);
        // Also proves that the location is not empty, which the comparison before it would let
        // pass.
        EXPECT_NE(location.find(c.function), std::string::npos) << location;
    }
    platform::setDebugOutputHook(std::move(previous));
}

} // namespace PathTest_test
