/*
 * Checks how Lang::Variant picks an atom type for a value, shares the work of storing with its
 * behaviour, and converts, compares, formats and prints. The behaviour tests install a
 * RecordingBehavior, which appends its calls to a log owned by the test; each step starts from an
 * empty log that is then compared whole, so an added, dropped or reordered call shows. Other tests
 * use an EnumBehavior to tell whether the behaviour came along with the value. One type id is
 * taken during static initialisation for the numbering test.
 */
#include "Lang/Variant.h"

#include "Lang/Behavior.h"
#include "Lang/EnumBehavior.h"
#include "Lang/Exception.h"
#include "Xtl/StreamFlags.h"
#include "Xtl/StringCast.h"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace VariantTest_test {

using Lang::Atom;
using Lang::AtomType;
using Lang::Variant;

// Taken before any test runs: nothing else asks for a type id while statics are built.
const int32_t firstTypeId = Lang::Behavior::newTypeId();

// A default behaviour that writes down what is asked of it.
class RecordingBehavior : public Lang::DefaultBehavior {
public:
    // The log is held by reference, so it must outlive every variant using this behaviour: a
    // variant's destruction still writes a release entry. The tests therefore declare the log
    // first.
    RecordingBehavior(std::string name, std::vector<std::string>& log) : m_name(std::move(name)), m_log(log) {}

    using DefaultBehavior::assign;
    // The using-declaration keeps the base's other assign overloads visible, which these overrides
    // would otherwise hide. A store through an overload not overridden here leaves no entry of its
    // own.
    void assign(Atom& out, int32_t value) override
    {
        // Recording comes before the base call, so a nested call that the base makes back into
        // this object is logged after its cause.
        record("assign Int32");
        DefaultBehavior::assign(out, value);
    }
    void assign(Atom& out, const std::string& value) override
    {
        record("assign String8");
        DefaultBehavior::assign(out, value);
    }
    void assign(Atom& out, const Atom& value) override
    {
        record("assign Atom");
        DefaultBehavior::assign(out, value);
    }
    void assign(Atom& out, const Variant& value) override
    {
        record("assign Variant");
        DefaultBehavior::assign(out, value);
    }
    void releaseValue(Atom&) override { record("release"); }

private:
    void record(const std::string& what) { m_log.push_back(m_name + " " + what); }

    std::string m_name;
    std::vector<std::string>& m_log;
};

Rc::Pointer<Lang::Behavior> recording(const std::string& name, std::vector<std::string>& log)
{
    return Rc::Heap<RecordingBehavior>::create(name, log);
}

using Log = std::vector<std::string>;

TEST(Variant, DefaultIsEmpty)
{
    const Variant v;
    EXPECT_EQ(v.getType(), AtomType::Empty);
    EXPECT_EQ(v.getTypeId(), -1);
    EXPECT_TRUE(v.isEmpty());
    EXPECT_FALSE(v.isBool() || v.isSignedInteger() || v.isUnsignedInteger() || v.isFloatingPoint() || v.isText());
}

TEST(Variant, ConstructionByValueKind)
{
    const char* nullText = nullptr;
    const struct {
        Variant value;
        AtomType type;
    } cases[] = {
        {Variant(true), AtomType::Bool},
        {Variant(int8_t{-3}), AtomType::Int8},
        {Variant(int16_t{-300}), AtomType::Int16},
        {Variant(int32_t{-70000}), AtomType::Int32}, // the 32-bit Windows long stores like this
        {Variant(int64_t{1} << 40), AtomType::Int64},
        {Variant(uint8_t{200}), AtomType::Uint8},
        {Variant(uint16_t{60000}), AtomType::Uint16},
        {Variant(uint32_t{4000000000u}), AtomType::Uint32}, // and the unsigned long like this
        {Variant(uint64_t{1} << 63), AtomType::Uint64},
        {Variant('x'), AtomType::Char8},
        {Variant(u'\u20AC'), AtomType::Char16},
        {Variant(1.5f), AtomType::Float},
        {Variant(2.5), AtomType::Double},
        {Variant("text"), AtomType::String8},
        {Variant(u"text"), AtomType::StringUtf16},
        {Variant(std::string("text")), AtomType::String8},
        {Variant(nullText), AtomType::String8},
        {Variant(Atom(int16_t{7})), AtomType::Int16},
        {Variant(Atom()), AtomType::Empty},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        EXPECT_EQ(c.value.getType(), c.type);
        EXPECT_EQ(c.value.getTypeId(), static_cast<int32_t>(c.type));
        const auto code = static_cast<int32_t>(c.type);
        // The predicates are checked against ranges of the enum's numbers, so renumbering AtomType
        // breaks these lines even where the variant still behaves.
        EXPECT_EQ(c.value.isSignedInteger(), code >= 1 && code <= 4);
        EXPECT_EQ(c.value.isUnsignedInteger(), code >= 5 && code <= 8);
        EXPECT_EQ(c.value.isFloatingPoint(), code == 11 || code == 12);
        EXPECT_EQ(c.value.isText(), code == 13 || code == 14);
    }
    // The value 2^40 has no bits in its low 32, so a store that narrowed it would read back as 0.
    EXPECT_EQ(Variant(int64_t{1} << 40).getInt64(), int64_t{1} << 40);
    EXPECT_EQ(Variant(u'\u20AC').getChar16(), u'\u20AC');
    EXPECT_EQ(Variant(nullText).toString(), "");
    EXPECT_EQ(Variant(u"w\u00E9").toWString(), u"w\u00E9");
    // U+0100 has no narrow form, so the narrow text carries it as a numeric character reference.
    EXPECT_EQ(Variant(u"w\u0100").toString(), "w&#x100;");
}

TEST(Variant, AssignmentKeepsTheBehaviour)
{
    Log log;
    Variant v("text", recording("A", log));
    log.clear();
    v = int32_t{5};
    EXPECT_EQ(v.getType(), AtomType::Int32);
    EXPECT_EQ(v.getInt32(), 5);
    EXPECT_EQ(log, (Log{"A assign Int32", "A release"}));
}

TEST(Variant, BehaviourSwapOrder)
{
    Log log;
    const auto a = recording("A", log);
    const auto b = recording("B", log);
    {
        // The given behaviour is in place before it stores the value.
        Variant v(int32_t{1}, a);
        EXPECT_EQ(log, (Log{"A assign Int32", "A release"}));
        EXPECT_EQ(a->getRefCount(), 2);

        // A text atom is handed on to the typed store, so a derived behaviour sees the value.
        log.clear();
        Variant t(Atom("x"), a);
        // Two releases appear because both the atom store and the typed store it hands on to run
        // the hook.
        EXPECT_EQ(log, (Log{"A assign Atom", "A release", "A assign String8", "A release"}));

        // Copy without a behaviour: the target's hook runs, then it takes the other's
        // behaviour and atom; with one, that behaviour stores the other's value.
        const Variant w(int32_t{2}, b);
        log.clear();
        v = w;
        EXPECT_EQ(log, (Log{"A release"}));
        EXPECT_EQ(a->getRefCount(), 2); // t still holds it
        log.clear();
        v = int32_t{3};
        EXPECT_EQ(log, (Log{"B assign Int32", "B release"}));

        log.clear();
        const Variant c(w, a);
        // Unlike the atom store, this one is not handed on to a recorded typed overload, so a
        // single entry is expected.
        EXPECT_EQ(log, (Log{"A assign Variant"}));
        EXPECT_EQ(c.getInt32(), 2);

        // Self-assignment changes nothing and calls nothing.
        log.clear();
        Variant& same = v;
        v = same;
        EXPECT_TRUE(log.empty());
        EXPECT_EQ(v.getInt32(), 3);
        log.clear();
    }
    // Each variant's hook runs as it goes: v (B), w (B), t (A), c (A).
    std::sort(log.begin(), log.end());
    // Destruction runs in reverse order of declaration, c, w, t, v, which would log A, B, A, B;
    // sorting first leaves the check resting on the counts, two for each behaviour.
    EXPECT_EQ(log, (Log{"A release", "A release", "B release", "B release"}));
    // Just the local pointers are left, so no variant kept a reference after its destruction or
    // after v changed from a to b.
    EXPECT_EQ(a->getRefCount(), 1);
    EXPECT_EQ(b->getRefCount(), 1);
}

TEST(Variant, CopiesAreIndependent)
{
    // Each variant is changed in turn while the other is read, so shared text storage would show
    // in either direction.
    Variant a("abc");
    Variant b(a);
    EXPECT_EQ(b.toString(), "abc");
    b = "xyz";
    EXPECT_EQ(a.toString(), "abc");
    a = int32_t{9};
    EXPECT_EQ(b.toString(), "xyz");

    // The copy keeps the other's behaviour.
    auto colours = Rc::Heap<Lang::EnumBehavior>::create("Colour");
    colours->addValue("Red", 1);
    const Variant red(int32_t{1}, colours);
    const Variant copy(red);
    EXPECT_EQ(copy.getTypeId(), red.getTypeId());
    // The text Red can come only from colours; a default behaviour would answer 1.
    EXPECT_EQ(copy.toString(), "Red");
    // Starts out empty and without the enum behaviour, so the text below proves that assignment
    // replaces the behaviour as well as the atom.
    Variant assigned;
    assigned = red;
    EXPECT_EQ(assigned.toString(), "Red");
}

TEST(Variant, Convert)
{
    const Variant text("12");
    const Variant number = text.convert(AtomType::Uint32);
    EXPECT_EQ(number.getType(), AtomType::Uint32);
    EXPECT_EQ(number.getUint32(), 12u);
    EXPECT_EQ(text.getType(), AtomType::String8);

    EXPECT_EQ(Variant(int32_t{-5}).convert(AtomType::String8).toString(), "-5");
    EXPECT_EQ(Variant(int32_t{65}).convert(AtomType::StringUtf16).toWString(), u"65");

    // The new variant stores the cast atom through the given behaviour.
    Log log;
    // The log shows an Int32 store, so 2.0 was already cast when the behaviour received the atom.
    const Variant stored = Variant(2.0).convert(AtomType::Int32, recording("A", log));
    EXPECT_EQ(stored.getType(), AtomType::Int32);
    EXPECT_EQ(log, (Log{"A assign Atom", "A release", "A assign Int32", "A release"}));
}

TEST(Variant, TextsGettersAndComparisons)
{
    EXPECT_EQ(Variant(int32_t{5}).toString(), "5");
    EXPECT_EQ(Variant(2.5).toWString(), u"2.5");
    EXPECT_EQ(Variant("7").getInt32(), 7);
    // Comparison crosses types: a number equals its text, and the empty variant equals false.
    EXPECT_TRUE(Variant(int32_t{5}) == Variant("5"));
    EXPECT_TRUE(Variant() == Variant(false));
    EXPECT_FALSE(Variant(int32_t{5}) == Variant(int32_t{6}));
    EXPECT_TRUE(Variant(int32_t{5}) < Variant(6.5));
    EXPECT_FALSE(Variant("b") < Variant("a"));

    std::ostringstream narrow;
    narrow << Variant("abc") << Variant(int32_t{1});
    EXPECT_EQ(narrow.str(), "abc1");
    std::wostringstream wide;
    wide << Variant(u"\u0100") << Variant(int32_t{2});
    EXPECT_EQ(wide.str(), L"\u01002");

    Atom out(int32_t{1});
    Variant("copied").copyAtomTo(out);
    EXPECT_EQ(out.getType(), AtomType::String8);
    EXPECT_STREQ(out.text8(), "copied");
    EXPECT_EQ(Variant(int16_t{3}).getAtom().getType(), AtomType::Int16);
}

TEST(Variant, FormatStoresTheText)
{
    Variant v(int32_t{1});
    v.format("%d-%s", 5, "x");
    EXPECT_EQ(v.getType(), AtomType::String8);
    EXPECT_EQ(v.toString(), "5-x");

    // Through the behaviour's text store.
    auto colours = Rc::Heap<Lang::EnumBehavior>::create("Colour");
    colours->addValue("Green", 2);
    Variant c(int32_t{0}, colours);
    // The enum behaviour looks the text up among its names, ignoring case here: green matches
    // Green and is stored as its value 2, keeping the type Int32.
    c.format("%s", "green");
    EXPECT_EQ(c.getType(), AtomType::Int32);
    EXPECT_EQ(c.getInt32(), 2);
}

TEST(Variant, BoolValueList)
{
    const auto list = Variant(true).getValueList();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(0).getType(), AtomType::Bool);
    EXPECT_FALSE(list->item(0).getBool());
    EXPECT_TRUE(list->item(1).getBool());
    // One shared list.
    EXPECT_EQ(Variant(false).getValueList().get(), list.get());

    EXPECT_FALSE(Variant(int32_t{1}).getValueList());
    EXPECT_FALSE(Variant().getValueList());

    // With two items, 2 is the first index past the end, and -1 checks the lower bound.
    for (int32_t index : {2, -1}) {
        try {
            list->item(index);
            ADD_FAILURE() << "no exception for " << index;
        } catch (const Lang::OutOfRangeException& e) {
            EXPECT_EQ(std::string(e.what()), "BoolValueList::item() (" + std::to_string(index) + ") out of range");
        }
    }
}

TEST(Variant, TypeIdsCountFrom17)
{
    // The number 17 holds only while nothing takes an id in an earlier static initialiser, in this
    // or another linked source.
    EXPECT_EQ(firstTypeId, 17);
    const int32_t next = Lang::Behavior::newTypeId();
    // Other tests may have taken ids since static initialisation, depending on which ran, so only
    // growth is checked here; the next line checks the step of one between back-to-back calls.
    EXPECT_GT(next, firstTypeId);
    EXPECT_EQ(Lang::Behavior::newTypeId(), next + 1);
}

TEST(Variant, PrintWithFormatSpec)
{
    namespace Ios = Xtl::Ios;
    auto colours = Rc::Heap<Lang::EnumBehavior>::create("Colour");
    colours->addValue("Red", 1);

    struct Case {
        Variant value;
        Xtl::FormatFlags flags;
        int32_t width;
        const char* expected;
    };
    // Width and flags come from the spec: -12 in width 5 gets two blanks in front, and the left
    // flag puts the two blanks of abc at the end. An empty variant writes nothing, not even
    // padding. The char16_t letter A prints as its code 65, the char one as a letter. For an enum
    // value hex has no effect on Red, and 4, which has no name, yields the invalid-value text.
    const Case cases[] = {
        {Variant(), 0, 5, ""},
        {Variant(int32_t{255}), Ios::hex, 0, "ff"},
        {Variant(uint16_t{255}), Ios::hex | Ios::uppercase | Ios::showbase, 0, "0xFF"},
        {Variant(int8_t{-1}), 0, 0, "-1"},
        {Variant(uint8_t{200}), 0, 0, "200"},
        {Variant(int64_t{-12}), 0, 5, "  -12"},
        {Variant('A'), 0, 0, "A"},
        {Variant(u'A'), 0, 0, "65"},
        {Variant(2.5), 0, 0, "2.5"},
        {Variant(2.5f), Ios::fixed, 0, "2.500000"},
        {Variant(true), Ios::boolalpha, 0, "true"},
        {Variant(false), 0, 0, "0"},
        {Variant("abc"), 0, 5, "  abc"},
        {Variant("abc"), Ios::left, 5, "abc  "},
        {Variant(u"\u0100"), 0, 0, "&#x100;"},
        {Variant(int32_t{1}, colours), Ios::hex, 0, "Red"},
        {Variant(int32_t{4}, colours), 0, 0, "Invalid Colour Value: (4)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        std::ostringstream stream;
        // Unusual stream settings that must not leak into the output: if width 3 and this fill
        // were used, the letter A would come out behind two stars.
        stream.fill('*');
        stream.width(3);
        const auto before = stream.flags();
        Lang::FormatSpec<char> spec;
        spec.flags = c.flags;
        spec.width = c.width;
        spec.stream = &stream;
        c.value.print(spec);
        const std::string text = stream.str();
        EXPECT_EQ(text, c.expected);
        // The stream's own settings are back afterwards.
        EXPECT_EQ(stream.flags(), before);
        EXPECT_EQ(stream.fill(), '*');
    }

    std::wostringstream wide;
    Lang::FormatSpec<wchar_t> wideSpec;
    wideSpec.flags = Ios::boolalpha;
    wideSpec.stream = &wide;
    Variant(u"\u0100").print(wideSpec);
    Variant(true).print(wideSpec);
    Variant(u'B').print(wideSpec);
    EXPECT_EQ(wide.str(), L"\u0100true66");

    Lang::FormatSpec<char> noStream;
    // A number and a text are both tried, and each must throw rather than print nothing.
    EXPECT_THROW(Variant(int32_t{1}).print(noStream), Lang::NullPointerException);
    EXPECT_THROW(Variant("x").print(noStream), Lang::NullPointerException);
}

} // namespace VariantTest_test
