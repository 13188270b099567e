/*
 * Checks the string streams over narrow and UTF-16 text, mostly by writing or seeking and then
 * comparing str() with the stored characters. Line ends are translated on the way into the buffer
 * and never on the way out, so reading returns exactly what is stored. Tests of seeking, modes and
 * put-back call the stream buffer itself, because its results show a refusal directly instead of
 * through the stream's state. The last test mixes text of one width with streams of the other.
 */
#include "Xtl/StringStream.h"

#include <gtest/gtest.h>

#include <string>

namespace XtlStringStreamTest_test {

using Xtl::OstringStream16;
using Xtl::StringBuffer8;
using Xtl::StringStream8;
namespace Ios = Xtl::Ios;

TEST(XtlStringStream, TextModeWritesCrLfAndDropsCr)
{
    // In text mode a line feed is stored as CR LF and a carriage return is dropped, so text that
    // already has CR LF is not doubled: "\r\r\n\n" loses both CRs and its two line feeds become
    // "\r\n\r\n". With binary the characters are stored as given.
    const struct {
        const char* written;
        Xtl::OpenMode extra;
        std::string stored;
    } cases[] = {
        {"a\nb", 0, "a\r\nb"},
        {"a\r\nb", 0, "a\r\nb"},
        {"\r\r\n\n", 0, "\r\n\r\n"},
        {"a\nb", Ios::binary, "a\nb"},
        {"a\r\nb\r", Ios::binary, "a\r\nb\r"},
    };
    for (const auto& c : cases) {
        StringStream8 narrow(Ios::in | Ios::out | c.extra);
        narrow << c.written;
        EXPECT_EQ(narrow.str(), c.stored) << c.written;

        // The same through the wide stream, one unit at a time and as a block.
        OstringStream16 wide(Ios::out | c.extra);
        const std::wstring units = Xtl::toUnits(Xtl::widen(c.written));
        // Taking the first unit apart needs text that is not empty, which holds for every row. It
        // also splits "\r\r\n\n" after its first CR, so the translation must come out the same
        // across separate calls.
        wide.put(units[0]);
        wide.write(units.data() + 1, static_cast<std::streamsize>(units.size() - 1));
        EXPECT_EQ(wide.str(), Xtl::widen(c.stored)) << c.written;
    }
}

TEST(XtlStringStream, InputIsNotTranslated)
{
    // The stream is opened without binary, yet the CR still reaches the reader. The result of
    // get() is kept in an int so that the end can be told from a character.
    Xtl::IstringStream8 in("a\r\nb");
    std::string read;
    for (int c; (c = in.get()) != std::char_traits<char>::eof();) {
        read += static_cast<char>(c);
    }
    EXPECT_EQ(read, "a\r\nb");

    Xtl::IstringStream8 numbers("12 \xFF");
    int value = 0;
    numbers >> value;
    EXPECT_EQ(value, 12);
    // Skipping the space leaves 0xFF next. Returned as a signed char it would be -1, which could
    // not be told from the end of the text.
    numbers >> std::ws;
    EXPECT_EQ(numbers.get(), 0xFF); // units come back unsigned
}

TEST(XtlStringStream, SeekRules)
{
    using std::ios_base;
    const ios_base::openmode both = ios_base::in | ios_base::out;
    // Each row starts from "hello" with both positions at 2, and result is the new position or -1.
    // The end itself can be reached, 2 + 3 = 5, but 2 + 4 = 6 cannot. An offset of -1 from the end
    // fails although 5 - 1 = 4 lies within the text.
    const struct {
        std::streamoff off;
        ios_base::seekdir dir;
        ios_base::openmode which;
        std::streamoff result;
    } cases[] = {
        {0, ios_base::beg, both, 0},
        {5, ios_base::beg, ios_base::out, 5},
        {6, ios_base::beg, ios_base::in, -1},
        {-1, ios_base::beg, ios_base::in, -1},
        {1, ios_base::cur, ios_base::in, 3},
        {-2, ios_base::cur, ios_base::out, 0},
        {3, ios_base::cur, ios_base::out, 5},
        {4, ios_base::cur, ios_base::in, -1},  // beyond the end
        {0, ios_base::cur, both, -1},          // relative seek of both positions
        {-1, ios_base::cur, ios_base::in, -1}, // an offset of -1 always fails
        {0, ios_base::end, ios_base::in, 5},
        {-5, ios_base::end, both, 0},
        {-6, ios_base::end, ios_base::in, -1},
        {1, ios_base::end, ios_base::out, -1},
        {-1, ios_base::end, ios_base::out, -1},
        {0, ios_base::beg, ios_base::binary, -1}, // neither in nor out
    };
    for (const auto& c : cases) {
        StringBuffer8 buffer("hello", Ios::in | Ios::out);
        buffer.pubseekoff(2, ios_base::beg, both);
        EXPECT_EQ(std::streamoff(buffer.pubseekoff(c.off, c.dir, c.which)), c.result)
            << c.off << " dir " << c.dir << " which " << c.which;
        // A seek by 0 reads a position without moving it. The two are asked for one at a time
        // because a relative seek of both at once fails.
        if (c.result < 0) { // positions unchanged
            EXPECT_EQ(std::streamoff(buffer.pubseekoff(0, ios_base::cur, ios_base::in)), 2);
            EXPECT_EQ(std::streamoff(buffer.pubseekoff(0, ios_base::cur, ios_base::out)), 2);
        }
    }
    StringBuffer8 buffer("hello", Ios::in | Ios::out);
    EXPECT_EQ(std::streamoff(buffer.pubseekpos(4, ios_base::in)), 4);
    EXPECT_EQ(buffer.sgetc(), 'o');
}

TEST(XtlStringStream, WritePositionsAppendAndOverwrite)
{
    StringStream8 s("abc");
    // At the end a write makes the text longer; at 1 the next write replaces "b" and leaves the
    // rest and the length alone.
    s.seekp(0, std::ios_base::end);
    s << "d";
    EXPECT_EQ(s.str(), "abcd");
    s.seekp(1);
    s << "X";
    EXPECT_EQ(s.str(), "aXcd");

    // In append mode every write goes to the end, so seeking to 0 beforehand has no effect on
    // where "c" lands.
    Xtl::OstringStream8 app(Ios::app);
    app << "ab";
    app.seekp(0);
    app << "c";
    EXPECT_EQ(app.str(), "abc");

    // Built from a text alone, the stream starts with its write position at the end, so new output
    // follows the given text. A wide character above 0xFFFF is stored as its two units.
    OstringStream16 wide(u"ab\u4E2D");
    EXPECT_EQ(wide.rdbuf()->mode(), Ios::out | Ios::ate);
    wide << L"c" << 42 << wchar_t(0x1F600);
    EXPECT_EQ(wide.str(), u"ab\u4E2D"
                          u"c42\xD83D\xDE00");

    std::string big(1000, 'x');
    // Starts without text and takes one character at a time, so the content and the write position
    // must survive each growth of the buffer.
    Xtl::OstringStream8 grown;
    for (char c : big) {
        grown.put(c);
    }
    EXPECT_EQ(grown.str(), big);
}

TEST(XtlStringStream, ModeLimitsAndPutBack)
{
    // At buffer level a refused character is answered with eof and a refused block with a count of
    // 0, and the text stays as it was.
    Xtl::IstringStream8 in("abc");
    EXPECT_EQ(in.rdbuf()->sputc('x'), std::char_traits<char>::eof()); // no out: nothing written
    EXPECT_EQ(in.rdbuf()->sputn("xy", 2), 0);
    EXPECT_EQ(in.str(), "abc");

    Xtl::IstringStream8 back("abc");
    EXPECT_EQ(back.rdbuf()->sputbackc('z'), std::char_traits<char>::eof()); // nothing read yet
    EXPECT_EQ(back.get(), 'a');
    // Putting back a different character overwrites the stored one, even in a stream that takes no
    // output. It needs one character already read, which is why the same call failed before get().
    EXPECT_EQ(back.rdbuf()->sputbackc('z'), 'z');
    EXPECT_EQ(back.str(), "zbc");
    EXPECT_EQ(back.get(), 'z');

    Xtl::OstringStream8 out;
    EXPECT_EQ(out.rdbuf()->sgetc(), std::char_traits<char>::eof()); // no in: nothing to read
}

TEST(XtlStringStream, TextOnTheStandardStreams)
{
    using Xtl::operator<<;
    OstringStream16 wide;
    // Narrow text is widened on its way into a UTF-16 stream, so the reference is decoded and the
    // byte 0x80 becomes U+20AC.
    wide << std::string("a&#x4E2D;\x80") << u"\xD83D\xDE00" << std::u16string(u"z");
    EXPECT_EQ(wide.str(), u"a\u4E2D\u20AC\xD83D\xDE00z");

    Xtl::OstringStream8 narrow;
    // Narrow text on a narrow stream is not converted, so "&#x41;" stays as six characters. The
    // UTF-16 text beside it is narrowed and turns into a reference.
    narrow << std::string("a&#x41;") << u"\u4E2D";
    EXPECT_EQ(narrow.str(), "a&#x41;&#x4E2D;");

    Xtl::OstringStream text; // the streams of Lang::String
    text << Xtl::string_cast<Lang::String>(u"k\u4E2D") << 1;
    EXPECT_EQ(text.str(), Xtl::string_cast<Lang::String>(u"k\u4E2D"
                                                         u"1"));
}

} // namespace XtlStringStreamTest_test
