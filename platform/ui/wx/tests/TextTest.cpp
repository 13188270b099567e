// Texts cross to the toolkit as UTF-8 in one place (ui/wx/Text.h).
#include "ui/wx/Text.h"

#include <gtest/gtest.h>

namespace TextTest_test {

using platform::ui::wx::fromUtf8;
using platform::ui::wx::toUtf8;

TEST(DesktopText, ModelTextsBecomeTheirCharactersInUtf8)
{
    const struct {
        std::u16string model;
        std::string utf8;
    } cases[] = {
        {u"", ""},
        {u"&Accept client connections", "&Accept client connections"},
        {u"Copyright \u00A9 2026", "Copyright \xC2\xA9 2026"},
        {u"\u20AC \u263A", "\xE2\x82\xAC \xE2\x98\xBA"},
        {u"\U0001F600", "\xF0\x9F\x98\x80"},                                             // a surrogate pair
        {u"&#x263A; and &#65;", "\xE2\x98\xBA and A"},                                   // references name characters
        {u"&#xD800; &#x110000; &#; &#x41 &amp;", "&#xD800; &#x110000; &#; &#x41 &amp;"}, // not valid: as written
        {std::u16string(1, u'\xD800') + u"x", "\xEF\xBF\xBDx"},                          // an unpaired surrogate
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toUtf8(c.model), c.utf8);
    }
}

TEST(DesktopText, ToolkitTextsComeBackAsUtf16AndBadBytesAsReplacements)
{
    EXPECT_EQ(fromUtf8("8081"), u"8081");
    EXPECT_EQ(fromUtf8("\xC3\xA9\xF0\x9F\x98\x80"), u"\u00E9\U0001F600");
    EXPECT_EQ(fromUtf8("a\xFF"
                       "b"),
              u"a\uFFFDb");                                     // a byte that starts nothing
    EXPECT_EQ(fromUtf8("\xC0\xAF"), u"\uFFFD\uFFFD");           // an overlong form
    EXPECT_EQ(fromUtf8("\xE2\x82"), u"\uFFFD");                 // cut short at the end
    EXPECT_EQ(fromUtf8("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD"); // an encoded surrogate
}

} // namespace TextTest_test
