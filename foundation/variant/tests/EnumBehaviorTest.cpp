/*
 * Exercises enumeration behaviours mostly through Variant, the way callers meet them: text going
 * in, names coming out, entry order, type ids, value lists and padded printing. Several tests
 * share a small colour set that is built anew on each call, while the others build their own where
 * order, identity or lifetime matters.
 */
#include "Lang/EnumBehavior.h"

#include "Lang/Variant.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace EnumBehaviorTest_test {

using Lang::Atom;
using Lang::AtomType;
using Lang::EnumBehavior;
using Lang::Variant;

Rc::Pointer<EnumBehavior> colours()
{
    auto behavior = Rc::Heap<EnumBehavior>::create("Colour");
    behavior->addValue("Red", 1);
    behavior->addValue("Green", 2);
    // The hex escape ends at 'r' because that is not a hex digit; a following letter from a to f
    // would be taken into it.
    behavior->addValue("\xC4rger", 3); // a Windows-1252 letter outside ASCII
    return behavior;
}

TEST(EnumBehavior, TextIsReadAsNameNumberOrText)
{
    const auto behavior = colours();
    // The less obvious rows: "101b" is read as binary, 4 + 1 = 5; "2.9" and "-2.9" lose their
    // fraction; "Re" shows that the start of a name is not enough; "" matches no name and skips
    // the number step.
    const struct {
        const char* text;
        AtomType type;
        int64_t number; // for the numeric results
    } cases[] = {
        {"green", AtomType::Int32, 2},    {"GREEN", AtomType::Int32, 2},      {"Red", AtomType::Int32, 1},
        {"\xC4rger", AtomType::Int32, 3}, {"\xE4rger", AtomType::String8, 0}, // case folding is ASCII only
        {"7", AtomType::Int64, 7},        {"2.9", AtomType::Int64, 2},        {"-2.9", AtomType::Int64, -2},
        {"0x10", AtomType::Int64, 16},    {"true", AtomType::Int64, 1},       {"101b", AtomType::Int64, 5},
        {" 7", AtomType::Int64, 7},       {"7 ", AtomType::String8, 0},       {"blue", AtomType::String8, 0},
        {"Re", AtomType::String8, 0},     {"", AtomType::String8, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Variant v(c.text, behavior);
        // The type has to be checked as well as the number, since "green" and "2.9" both read back
        // as 2.
        EXPECT_EQ(v.getType(), c.type);
        if (c.type == AtomType::String8) {
            ASSERT_NE(v.atom().text8(), nullptr);
            // Text that matches nothing must come back unchanged, down to the trailing space of "7
            // ".
            EXPECT_STREQ(v.atom().text8(), c.text);
        } else {
            EXPECT_EQ(v.getInt64(), c.number);
        }
    }
}

TEST(EnumBehavior, EveryTextStoreParses)
{
    const auto behavior = colours();
    // Zero has no name in this set; integers are stored without being checked against the entries.
    Variant v(int32_t{0}, behavior);
    // The next three stores expect 2, 1 and 2, so one that did nothing would be noticed.
    v = std::string("green");
    EXPECT_EQ(v.getInt32(), 2);
    v = "red";
    EXPECT_EQ(v.getInt32(), 1);
    v = u"GREEN";
    EXPECT_EQ(v.getInt32(), 2);
    Atom atom;
    // Variant has no assignment from WString, so this overload is called on the behaviour
    // directly.
    behavior->assign(atom, Xtl::WString(u"Red"));
    EXPECT_EQ(atom.getType(), AtomType::Int32);
    EXPECT_EQ(atom.getInt32(), 1);
    // A text atom goes through the text store too.
    v = Atom("green");
    EXPECT_EQ(v.getInt32(), 2);
    // Numbers are stored as they come.
    v = uint8_t{9};
    EXPECT_EQ(v.getType(), AtomType::Uint8);
}

TEST(EnumBehavior, NamesAndInvalidValues)
{
    const auto behavior = colours();
    const Variant green(int32_t{2}, behavior);
    EXPECT_EQ(green.toString(), "Green");
    EXPECT_EQ(green.toWString(), u"Green");
    // The single byte C4 in the narrow name has to come out as the one character U+00C4.
    EXPECT_EQ(Variant(int32_t{3}, behavior).toWString(), u"\u00C4rger");
    EXPECT_EQ(Variant(int32_t{5}, behavior).toString(), "Invalid Colour Value: (5)");
    EXPECT_EQ(Variant(int32_t{-5}, behavior).toWString(), u"Invalid Colour Value: (-5)");
    // The value is read as a 32-bit integer.
    EXPECT_EQ(Variant(int64_t{1}, behavior).toString(), "Red");

    std::ostringstream narrow;
    green.print(narrow);
    std::wostringstream wide;
    Variant(int32_t{5}, behavior).print(wide);
    EXPECT_EQ(narrow.str(), "Green");
    EXPECT_EQ(wide.str(), L"Invalid Colour Value: (5)");
}

TEST(EnumBehavior, FirstNameWinsAndOrderIsByValue)
{
    // Values arrive as 3, 1, 1, 2 and must end up as 1, 2, 3, with the second 1 dropped.
    auto behavior = Rc::Heap<EnumBehavior>::create("Shade");
    behavior->addValue("Blue", 3);
    behavior->addValue("Red", 1);
    behavior->addValue("Crimson", 1);
    behavior->addValue("Green", 2);
    EXPECT_EQ(Variant(int32_t{1}, behavior).toString(), "Red");
    // The later name is not kept as an alias, so parsing does not know it and leaves the text as
    // it is.
    EXPECT_EQ(Variant("crimson", behavior).getType(), AtomType::String8);

    const auto list = Variant(int32_t{1}, behavior).getValueList();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->count(), 3);
    const char* names[] = {"Red", "Green", "Blue"};
    for (int32_t i = 0; i < 3; ++i) {
        const Variant item = list->item(i);
        EXPECT_EQ(item.getType(), AtomType::Int32);
        // Index and value line up as i + 1 only because the sorted values happen to be 1, 2 and 3.
        EXPECT_EQ(item.getInt32(), i + 1);
        EXPECT_EQ(item.toString(), names[i]);
        EXPECT_EQ(item.getTypeId(), behavior->getTypeId(Atom()));
    }
    // Out of range: an Empty variant with the default behaviour, no exception.
    for (int32_t index : {3, -1}) {
        // 3 is one past the last entry; -1 checks the lower end.
        const Variant item = list->item(index);
        EXPECT_TRUE(item.isEmpty());
        EXPECT_EQ(item.getTypeId(), -1);
    }
}

TEST(EnumBehavior, EachEnumerationHasItsOwnTypeId)
{
    const auto first = Rc::Heap<EnumBehavior>::create("First");
    const auto second = Rc::Heap<EnumBehavior>::create("Second");
    const int32_t id = Variant(int32_t{0}, first).getTypeId();
    EXPECT_GE(id, 17);
    // Expects ids to be handed out one after another, so no other behaviour may take one between
    // the two creations. The stored text also shows that the id does not depend on the atom type.
    EXPECT_EQ(Variant("x", second).getTypeId(), id + 1);
    // The atom type stays the value's own.
    EXPECT_EQ(Variant(int32_t{0}, first).getType(), AtomType::Int32);
    // A list is offered whatever the value's type, and keeps its behaviour alive.
    Rc::Pointer<Lang::ValueList> list;
    {
        auto temporary = Rc::Heap<EnumBehavior>::create("Temporary");
        temporary->addValue("Only", 4);
        // Both the variant and the local pointer are gone after this block, which leaves the list
        // as the behaviour's only owner.
        list = Variant(2.5, temporary).getValueList();
    }
    ASSERT_TRUE(list);
    EXPECT_EQ(list->item(0).toString(), "Only");
}

TEST(EnumBehavior, PrintsThroughAFormatSpec)
{
    const auto behavior = colours();
    std::ostringstream stream;
    Lang::FormatSpec<char> spec;
    spec.width = 7;
    spec.stream = &stream;
    // The enumeration's id leads to the behaviour's print with the format applied: "Red" has three
    // letters, so width 7 puts four spaces before it.
    Variant(int32_t{1}, behavior).print(spec);
    EXPECT_EQ(stream.str(), "    Red");
    // The stream started with width 0 and must have it again afterwards.
    EXPECT_EQ(stream.width(), 0);
}

} // namespace EnumBehaviorTest_test
