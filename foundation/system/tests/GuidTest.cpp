/*
 * Checks Guid from outside: the random default value, the text form in both directions, the
 * refusal of malformed text and the ordering. The two helpers convert between Lang::String and
 * narrow text, so that the expectations can be plain literals.
 */
#include "System/Guid.h"

#include "Lang/Exception.h"
#include "Xtl/StringCast.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace GuidTest_test {

using System::Guid;

std::string narrow(const Lang::String& text)
{
    return Xtl::string_cast<std::string>(text);
}

Lang::String text(const char* s)
{
    return Xtl::string_cast<Lang::String>(s);
}

TEST(Guid, NewValuesAreRandomVersion4)
{
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        const Guid guid;
        EXPECT_FALSE(guid.isNull());
        EXPECT_EQ(guid.getData3() >> 12, 4);        // version 4
        EXPECT_EQ(guid.getData4()[0] & 0xC0, 0x80); // variant 10xx
        seen.insert(narrow(guid.toString()));
    }
    // A set drops duplicates, so 64 entries mean 64 different texts.
    EXPECT_EQ(seen.size(), 64u);
}

TEST(Guid, TextForm)
{
    EXPECT_EQ(narrow(Guid::null().toString()), "00000000-0000-0000-0000-000000000000");
    EXPECT_TRUE(Guid::null().isNull());

    // The eight single bytes follow in text order: the first two form the fourth group, b31d, and
    // the other six the last.
    const Guid parts(0x6b29fc40, 0xca47, 0x1067, 0xb3, 0x1d, 0x00, 0xdd, 0x01, 0x06, 0x62, 0xda);
    EXPECT_EQ(narrow(parts.toString()), "6b29fc40-ca47-1067-b31d-00dd010662da");
    EXPECT_FALSE(parts.isNull());

    // Either case is read; the text is written in lower case.
    const Guid upper = Guid::fromString(text("6B29FC40-CA47-1067-B31D-00DD010662DA"));
    EXPECT_EQ(Guid::compare(upper, parts), 0);
    EXPECT_EQ(upper.getData1(), 0x6b29fc40u);
    EXPECT_EQ(upper.getData4()[7], 0xda);

    // Random values send other digits through the round trip than the fixed one above.
    for (int i = 0; i < 8; ++i) {
        const Guid guid;
        EXPECT_EQ(Guid::compare(Guid::fromString(guid.toString()), guid), 0);
    }
}

TEST(Guid, MalformedTextsAreRefused)
{
    // The last five entries have the right length of 36, so a length check alone would not refuse
    // them: a missing dash made up for by an extra digit, a dash among the digits, a g, a trailing
    // space and a leading plus.
    const char* const cases[] = {
        "{6b29fc40-ca47-1067-b31d-00dd010662da}", "",
        "6b29fc40-ca47-1067-b31d-00dd010662d",    "6b29fc40-ca47-1067-b31d-00dd010662da0",
        "6b29fc40ca47-1067-b31d-00dd010662da0",   "6b29fc40-ca47-1067-b31d-00dd0106-2da",
        "6b29fc4g-ca47-1067-b31d-00dd010662da",   "6b29fc40-ca47-1067-b31d-00dd010662d ",
        "+b29fc40-ca47-1067-b31d-00dd010662da",
    };
    for (const char* c : cases) {
        try {
            Guid::fromString(text(c));
            ADD_FAILURE() << c;
        } catch (const Lang::Exception& e) {
            EXPECT_STREQ(e.what(), "Failed to create Uuid.") << c;
        }
    }
}

TEST(Guid, CompareOrdersFieldsAsUnsigned)
{
    struct Case {
        Guid a;
        Guid b;
        int32_t expected;
    };
    // Pairs such as 0x7FFFFFFF against 0x80000000 would sort the other way if compared signed. An
    // earlier field outweighs the later ones, as in 2 against 1 followed by 0xFFFF.
    const Case cases[] = {
        {Guid(1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), Guid(1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), 0},
        {Guid(0x7FFFFFFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), Guid(0x80000000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), -1},
        {Guid(2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), Guid(1, 0xFFFF, 0, 0, 0, 0, 0, 0, 0, 0, 0), 1},
        {Guid(1, 0x8000, 0, 0, 0, 0, 0, 0, 0, 0, 0), Guid(1, 0x7FFF, 0, 0, 0, 0, 0, 0, 0, 0, 0), 1},
        {Guid(1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0), Guid(1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0), -1},
        {Guid(1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0x80), Guid(1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0x7F), 1},
        {Guid(1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0xFF), Guid(1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0), -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Guid::compare(c.a, c.b), c.expected) << narrow(c.a.toString()) << " " << narrow(c.b.toString());
        // The swapped pair must give the opposite sign.
        EXPECT_EQ(Guid::compare(c.b, c.a), -c.expected);
    }
}

} // namespace GuidTest_test
