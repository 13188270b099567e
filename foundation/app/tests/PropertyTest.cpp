/*
 * Pins down how App::Property behaves as a typed value, as a node in a tree and as a source of
 * notifications. Two parameterised suites run tables of operations and of type codes; single tests
 * cover conversion, read-only refusal, moves between parents, lifetimes, the Xml::INode view and
 * listeners that interfere while being called. Properties are reference counted through
 * Rc::Pointer, but listeners are registered as raw pointers, so a test either takes its listener
 * off again or lets the property die first. Notifications are compared as text in a Log, where
 * order counts as much as content.
 */
#include "App/Property.h"

#include "Lang/EnumBehavior.h"
#include "Lang/Exception.h"
#include "RecordingListener.h"

#include "testing/Thrown.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace PropertyTest_test {

using App::Property;
using AppTest::Log;
using AppTest::makeProperty;
using AppTest::RecordingListener;
using Lang::AtomType;
using Lang::Variant;
using ZelkTest::messageOf;

// ---- Which operations notify ------------------------------------------------------------

struct NotifyCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores, as googletest demands.
    const char* name;
    // Receives the property under test and its child "C", so that a row can pass the present child
    // back in or change the child itself.
    std::function<void(Property& p, const Rc::Pointer<Property>& child)> action;
    // The complete log after the action; an empty one asserts that the operation stays silent.
    Log expected;
};

class PropertyNotification : public testing::TestWithParam<NotifyCase> {};

TEST_P(PropertyNotification, FiresAsTheTableSays)
{
    // "P" of type Int32 with value 1, default value 1, one child "C".
    auto p = makeProperty("P", 3, Variant(int32_t{1}));
    // Created before the listener is added, so the "children P" event of the setup does not reach
    // the log.
    const auto child = p->createChild("C", 3, Variant(int32_t{0}));
    Log log;
    RecordingListener listener(log);
    p->addListener(&listener);
    GetParam().action(*p, child);
    EXPECT_EQ(log, GetParam().expected);
    // Locals die in reverse order, so the listener goes before p, which would be left with a
    // dangling raw pointer.
    p->removeListener(&listener);
}

// Equality is judged after conversion to the stored type: the text "1" becomes Int32 1 and is no
// change, while the default 2.0 becomes Int32 2 and is one. SetTypeNew turns the value into
// another type, yet only "type P" is logged. SetPersistent and SetExtensible do change their flag,
// but silently. RemoveAbsent passes another property also named "C": removal by pointer goes by
// identity, not by name. ChildChanges shows that a child's event is not passed up to its parent.
const NotifyCase notifyCases[] = {
    {"SetValueNew", [](Property& p, auto&) { p.setValue(Variant(int32_t{2})); }, {"value P"}},
    {"SetValueEqual", [](Property& p, auto&) { p.setValue(Variant("1")); }, {}},
    {"SetDefaultValueNew", [](Property& p, auto&) { p.setDefaultValue(Variant(2.0)); }, {"defaultValue P"}},
    {"SetDefaultValueEqual", [](Property& p, auto&) { p.setDefaultValue(Variant(int32_t{1})); }, {}},
    {"SetNameNew", [](Property& p, auto&) { p.setName("Q"); }, {"name Q"}},
    {"SetNameEqual", [](Property& p, auto&) { p.setName("P"); }, {}},
    {"SetReadOnlyNew", [](Property& p, auto&) { p.setReadOnly(true); }, {"readOnly P"}},
    {"SetReadOnlyEqual", [](Property& p, auto&) { p.setReadOnly(false); }, {}},
    {"SetTypeNew", [](Property& p, auto&) { p.setType(7); }, {"type P"}},
    {"SetTypeEqual", [](Property& p, auto&) { p.setType(3); }, {}},
    {"SetPersistent", [](Property& p, auto&) { p.setPersistent(false); }, {}},
    {"SetExtensible", [](Property& p, auto&) { p.setExtensible(false); }, {}},
    {"SetBehavior", [](Property& p, auto&) { p.setBehavior(Lang::DefaultBehavior::instance()); }, {}},
    {"SetFormatSpec", [](Property& p, auto&) { p.setFormatSpec(Lang::FormatSpec<char>()); }, {}},
    {"CreateChild", [](Property& p, auto&) { p.createChild("D", 3, Variant(int32_t{0})); }, {"children P"}},
    {"AddNewChild", [](Property& p, auto&) { p.addProperty(makeProperty("D")); }, {"children P"}},
    {"AddPresentChild", [](Property& p, auto& c) { p.addProperty(c); }, {}},
    {"AddChildNode", [](Property& p, auto&) { p.addChildNode(makeProperty("D")); }, {"children P"}},
    {"RemoveChild", [](Property& p, auto& c) { p.removeProperty(c); }, {"children P"}},
    {"RemoveByName", [](Property& p, auto&) { p.removeProperty(std::string("C")); }, {"children P"}},
    {"RemoveByPos", [](Property& p, auto&) { p.removeProperty(uint32_t{0}); }, {"children P"}},
    {"RemoveAbsent", [](Property& p, auto&) { p.removeProperty(makeProperty("C")); }, {}},
    {"RemoveUnknownName", [](Property& p, auto&) { p.removeProperty(std::string("X")); }, {}},
    {"RemoveNull", [](Property& p, auto&) { p.removeProperty(Rc::Pointer<Property>()); }, {}},
    {"ChildChanges", [](Property&, auto& c) { c->setValue(Variant(int32_t{5})); }, {}},
};

// The generator names each case after its row instead of its index, for example
// Operations/PropertyNotification.FiresAsTheTableSays/SetValueNew.
INSTANTIATE_TEST_SUITE_P(Operations, PropertyNotification, testing::ValuesIn(notifyCases),
                         [](const testing::TestParamInfo<NotifyCase>& info) { return std::string(info.param.name); });

// ---- Type codes --------------------------------------------------------------------------

struct TypeCase {
    // Given to setType and read back unchanged, even where it leaves both values Empty, as 25 and
    // -2 do.
    int32_t code;
    AtomType value;        // from Int32 5
    AtomType defaultValue; // from Double 2.5
};

class PropertyTypeCode : public testing::TestWithParam<TypeCase> {};

// Value and default value start with different types, so one setType call shows whether the result
// depends on the source type or on the code alone.
TEST_P(PropertyTypeCode, ConvertsValueAndDefaultValue)
{
    // A blank property: its Empty values take the types given.
    auto p = Rc::Heap<Property>::create();
    p->setValue(Variant(int32_t{5}));
    p->setDefaultValue(Variant(2.5));
    // Fatal checks, because the table is meaningless from other starting types: the rows 18 to 20
    // differ between their columns only because one side starts as an integer and the other as a
    // Double.
    ASSERT_EQ(p->getValue().getType(), AtomType::Int32);
    ASSERT_EQ(p->getDefaultValue().getType(), AtomType::Double);

    p->setType(GetParam().code);
    EXPECT_EQ(p->getType(), GetParam().code);
    EXPECT_EQ(p->getValue().getType(), GetParam().value);
    EXPECT_EQ(p->getDefaultValue().getType(), GetParam().defaultValue);
}

// Outside 18 to 20 both columns agree, so there the code alone fixes the type. For 18 to 20 the
// Int32 5 is left alone and the Double 2.5 becomes a Uint32. The codes 16, 25 and -2 discard the
// contents and leave Empty.
const TypeCase typeCases[] = {
    {0, AtomType::Bool, AtomType::Bool},
    {3, AtomType::Int32, AtomType::Int32},
    {4, AtomType::Int64, AtomType::Int64},
    {7, AtomType::Uint32, AtomType::Uint32},
    {12, AtomType::Double, AtomType::Double},
    {13, AtomType::String8, AtomType::String8},
    {14, AtomType::StringUtf16, AtomType::StringUtf16},
    {16, AtomType::Empty, AtomType::Empty},
    {17, AtomType::String8, AtomType::String8},
    {18, AtomType::Int32, AtomType::Uint32}, // an integer stays as it is
    {19, AtomType::Int32, AtomType::Uint32},
    {20, AtomType::Int32, AtomType::Uint32},
    {21, AtomType::String8, AtomType::String8},
    {22, AtomType::StringUtf16, AtomType::StringUtf16},
    {24, AtomType::StringUtf16, AtomType::StringUtf16},
    {25, AtomType::Empty, AtomType::Empty},
    {-2, AtomType::Empty, AtomType::Empty},
};

INSTANTIATE_TEST_SUITE_P(Codes, PropertyTypeCode, testing::ValuesIn(typeCases),
                         [](const testing::TestParamInfo<TypeCase>& info) {
                             // A minus sign is not allowed in a test name, so -2 becomes Minus2
                             // and 18 becomes Code18.
                             return (info.param.code < 0 ? "Minus" : "Code") +
                                    std::to_string(std::abs(info.param.code));
                         });

// Covers what the table above cannot show: the converted numbers and texts, and that -1 acts
// differently in setType and in the constructor.
TEST(Property, TypeCodeSpecifics)
{
    // Code 18 keeps an Int64 and converts a Double default value to Uint32 2.
    auto p = Rc::Heap<Property>::create();
    p->setValue(Variant(int64_t{5}));
    p->setDefaultValue(Variant(2.5));
    p->setType(18);
    EXPECT_EQ(p->getValue().getType(), AtomType::Int64);
    EXPECT_EQ(p->getValue().getInt64(), 5);
    EXPECT_EQ(p->getDefaultValue().getType(), AtomType::Uint32);
    // The fraction of 2.5 is dropped.
    EXPECT_EQ(p->getDefaultValue().getUint32(), 2u);

    // Setting -1 later empties both.
    auto q = makeProperty("Q", 3, Variant(int32_t{4}));
    // The Int32 4 had been stored as value and as default value, so both have something to lose
    // here.
    q->setType(-1);
    EXPECT_TRUE(q->getValue().isEmpty());
    EXPECT_TRUE(q->getDefaultValue().isEmpty());

    // The initial -1 converts nothing.
    auto r = makeProperty("R", -1, Variant(int32_t{0}));
    EXPECT_EQ(r->getValue().getType(), AtomType::Int32);
    EXPECT_EQ(r->getDefaultValue().getType(), AtomType::Int32);

    // Code 14 turns the text 5 into the wide text.
    auto s = makeProperty("S", 3, Variant(int32_t{5}));
    s->setType(14);
    EXPECT_EQ(s->getValue().getType(), AtomType::StringUtf16);
    EXPECT_EQ(s->getValue().toWString(), u"5");
}

// The type of the stored value, not that of the incoming one, decides what setValue stores, as
// long as the stored value is not Empty.
TEST(Property, SetValueKeepsTheAtomType)
{
    // Code 7 stands for Uint32, so the Int32 0 given here does not make the property an Int32 one.
    auto p = makeProperty("P", 7, Variant(int32_t{0}));
    p->setValue(Variant("12"));
    EXPECT_EQ(p->getValue().getType(), AtomType::Uint32);
    EXPECT_EQ(p->getValue().getUint32(), 12u);
    p->setValue(Variant(3.75));
    EXPECT_EQ(p->getValue().getType(), AtomType::Uint32);
    // 3.75 is cut to 3, not rounded to 4.
    EXPECT_EQ(p->getValue().getUint32(), 3u);
    // Whatever the cast makes of text that is no number, it is a Uint32.
    p->setValue(Variant("abc"));
    // Only the type is checked; the number that comes out of "abc" is deliberately left open.
    EXPECT_EQ(p->getValue().getType(), AtomType::Uint32);

    // An Empty value is not converted: it takes the new value's type.
    auto e = makeProperty("E", 3, Variant(int32_t{0}));
    // Code 16 empties the value. The type code stays in force, yet the text stored next is kept as
    // String8, so setValue goes by the current value and not by the code.
    e->setType(16);
    e->setValue(Variant("text"));
    EXPECT_EQ(e->getValue().getType(), AtomType::String8);
}

// A child created with code 14 and no value must start as empty wide text rather than Empty;
// otherwise the first setValue would take over the narrow type of the text it is given.
TEST(Property, WideTextChildKeepsItsPattern)
{
    auto root = makeProperty("DriverData");
    const auto child = root->createChild("Property1", 14, Variant(), true, false);
    EXPECT_EQ(child->getValue().getType(), AtomType::StringUtf16);
    EXPECT_EQ(child->getValue().toWString(), u"");
    EXPECT_EQ(child->getDefaultValue().getType(), AtomType::StringUtf16);
    EXPECT_EQ(child->getDefaultValue().toWString(), u"");
    // createChild does both halves of the link: the parent lists the child and the child names the
    // parent.
    EXPECT_EQ(root->getPropertyCount(), 1u);
    EXPECT_EQ(root->getPropertyByPos(0).get(), child.get());
    EXPECT_EQ(child->getParentNode().get(), root.get());

    // The last byte, 0xE9, is not valid UTF-8 by itself. It has to arrive as the single unit
    // U+00E9, so narrow text is widened byte by byte here.
    const std::string pattern = "USB\\VID_05C6&PID_9008 \xE9";
    child->setValue(Variant(pattern));
    EXPECT_EQ(child->getValue().getType(), AtomType::StringUtf16);
    EXPECT_EQ(child->getValue().toWString(), u"USB\\VID_05C6&PID_9008 \u00E9");
}

TEST(Property, FullAndDefaultConstruction)
{
    // Code 3 turns the text "42" into Int32 42 during construction, and the same initial value
    // also serves as the default value.
    auto full = makeProperty("Full", 3, Variant("42"));
    EXPECT_EQ(full->getName(), "Full");
    EXPECT_EQ(full->getValue().getInt32(), 42);
    EXPECT_EQ(full->getDefaultValue().getInt32(), 42);
    EXPECT_TRUE(full->isPersistent());
    EXPECT_FALSE(full->isReadOnly());
    EXPECT_TRUE(full->isExtensible());
    EXPECT_EQ(full->getBehavior().get(), Lang::DefaultBehavior::instance().get());
    EXPECT_TRUE(full->getFormatSpec().isBoolAlpha());
    EXPECT_FALSE(full->getParentNode());

    // The last two arguments are the persistent flag and the read-only flag. Read-only does not
    // stop the constructor from storing the initial value.
    auto readOnly = Rc::Heap<Property>::create("R", 0, Variant(true), nullptr, false, true);
    EXPECT_TRUE(readOnly->isReadOnly());
    EXPECT_FALSE(readOnly->isPersistent());
    EXPECT_TRUE(readOnly->getValue().getBool());

    // The blank property differs from a fully constructed one in more than its Empty values: it
    // has type -1, a null behaviour and a format specification without boolalpha.
    auto blank = Rc::Heap<Property>::create();
    EXPECT_EQ(blank->getName(), "");
    EXPECT_EQ(blank->getType(), -1);
    EXPECT_TRUE(blank->getValue().isEmpty());
    EXPECT_TRUE(blank->getDefaultValue().isEmpty());
    EXPECT_FALSE(blank->getBehavior());
    EXPECT_FALSE(blank->getFormatSpec().isBoolAlpha());
    EXPECT_TRUE(blank->isPersistent() && blank->isExtensible() && !blank->isReadOnly());
    // Without a behaviour the value is a plain copy of what is given.
    blank->setValue(Variant(int16_t{3}));
    EXPECT_EQ(blank->getValue().getType(), AtomType::Int16);

    // The parent is only recorded.
    auto parent = makeProperty("Parent");
    auto recorded = makeProperty("Child", -1, Variant(int32_t{0}), parent);
    EXPECT_EQ(recorded->getParentNode().get(), parent.get());
    // Passing a parent to the constructor does not enter the child in the parent's list;
    // createChild and addProperty do that.
    EXPECT_EQ(parent->getPropertyCount(), 0u);
}

// A refused setter must throw before it changes or announces anything.
TEST(Property, ReadOnlyRefusesTheFiveSetters)
{
    // Each argument differs from the current state, so a setter that returns early on an equal
    // value could not pass for one that refuses.
    const std::function<void(Property&)> setters[] = {
        [](Property& p) { p.setValue(Variant(int32_t{9})); },
        [](Property& p) { p.setDefaultValue(Variant(int32_t{9})); },
        [](Property& p) { p.setName("Other"); },
        [](Property& p) { p.setType(13); },
        [](Property& p) { p.setBehavior(Rc::Heap<Lang::EnumBehavior>::create("E")); },
    };
    int index = 0;
    for (const auto& setter : setters) {
        // Labels a failure with the setter's place in the array, 0 being setValue.
        SCOPED_TRACE(index++);
        // A fresh property for each setter, so that a change wrongly let through does not disturb
        // the following rounds.
        auto p = Rc::Heap<Property>::create("P", 3, Variant(int32_t{1}), nullptr, true, true);
        Log log;
        RecordingListener listener(log);
        p->addListener(&listener);
        EXPECT_EQ(messageOf([&] { setter(*p); }), "Attempting to write to read-only Property");
        // All five attributes are compared after each attempt, which also catches a setter that
        // alters one of the others before it throws.
        EXPECT_EQ(p->getValue().getInt32(), 1);
        EXPECT_EQ(p->getDefaultValue().getInt32(), 1);
        EXPECT_EQ(p->getName(), "P");
        EXPECT_EQ(p->getType(), 3);
        EXPECT_EQ(p->getBehavior().get(), Lang::DefaultBehavior::instance().get());
        EXPECT_TRUE(log.empty());
        p->removeListener(&listener);
    }
}

// Read-only guards the property's own value, default value, name, type and behaviour; children,
// the two flags and the format specification can still change.
TEST(Property, ReadOnlyLeavesTheRestWritable)
{
    auto p = Rc::Heap<Property>::create("P", 3, Variant(int32_t{1}), nullptr, true, true);
    const auto created = p->createChild("C", 3, Variant(int32_t{0}));
    const auto added = p->addProperty(makeProperty("D"));
    EXPECT_EQ(p->getPropertyCount(), 2u);
    p->removeProperty(created);
    EXPECT_EQ(p->getPropertyCount(), 1u);
    p->setPersistent(false);
    p->setExtensible(false);
    Lang::FormatSpec<char> spec;
    spec.width = 4;
    p->setFormatSpec(spec);
    EXPECT_FALSE(p->isPersistent());
    EXPECT_FALSE(p->isExtensible());
    EXPECT_EQ(p->getFormatSpec().width, 4);
    // setReadOnly has to be exempt from the refusal, or the state could not be left again. The
    // setValue after it proves that writing works once more.
    p->setReadOnly(false);
    p->setValue(Variant(int32_t{2}));
    EXPECT_EQ(p->getValue().getInt32(), 2);
}

// Adding a property below itself or below one of its descendants would close a ring, so it is
// refused at any depth: the leaf tries itself, its parent and its grandparent.
TEST(Property, CircularReferencesAreRefused)
{
    auto root = makeProperty("Root");
    const auto middle = root->createChild("Middle", -1, Variant(int32_t{0}));
    const auto leaf = middle->createChild("Leaf", -1, Variant(int32_t{0}));
    const std::string circular = "Circular reference detected when setting parent";
    EXPECT_EQ(messageOf([&] { leaf->addProperty(leaf); }), circular);
    EXPECT_EQ(messageOf([&] { leaf->addProperty(middle); }), circular);
    EXPECT_EQ(messageOf([&] { leaf->addProperty(root); }), circular);
    EXPECT_EQ(messageOf([&] { root->addProperty(root); }), circular);
    // The argument is the supposed ancestor: the call asks whether root lies above leaf, not the
    // other way round.
    EXPECT_TRUE(leaf->isAncestor(root));
    EXPECT_FALSE(root->isAncestor(leaf));
    // Nothing moved.
    EXPECT_EQ(root->getPropertyCount(), 1u);
    // Adding middle to leaf would first have to take it from root. The unchanged counts show that
    // the check comes before any detaching.
    EXPECT_EQ(middle->getPropertyCount(), 1u);
    EXPECT_EQ(leaf->getPropertyCount(), 0u);

    // The message is just the name of the null parameter. The call is repeated below because one
    // check reads the message and the other the exception's type.
    EXPECT_EQ(messageOf([&] { root->addProperty(nullptr); }), "pProperty");
    EXPECT_THROW(root->addProperty(nullptr), Lang::NullPointerException);
}

// A property has one parent at a time, so adding it elsewhere also removes it from its old parent,
// and both parents notify.
TEST(Property, MovingAChildNotifiesTheOldParentFirst)
{
    auto oldParent = makeProperty("Old");
    auto newParent = makeProperty("New");
    const auto child = oldParent->createChild("C", -1, Variant(int32_t{0}));
    // A second child that must stay behind, to show that a move takes only the property it was
    // asked for.
    oldParent->createChild("Stays", -1, Variant(int32_t{0}));
    Log log;
    // Both listeners write to the same log under different tags; that is what makes the order
    // between the two parents visible.
    RecordingListener oldListener(log, "old");
    RecordingListener newListener(log, "new");
    oldParent->addListener(&oldListener);
    newParent->addListener(&newListener);

    EXPECT_EQ(newParent->addProperty(child).get(), child.get());
    EXPECT_EQ(log, (Log{"old children Old", "new children New"}));
    EXPECT_EQ(oldParent->getPropertyCount(), 1u);
    EXPECT_EQ(oldParent->getPropertyByPos(0)->getName(), "Stays");
    EXPECT_EQ(child->getParentNode().get(), newParent.get());

    // Through the node interface: the same move, then leaving the tree.
    log.clear();
    // Now "New" is the parent being left, so its event comes first.
    child->setParentNode(oldParent);
    EXPECT_EQ(log, (Log{"new children New", "old children Old"}));
    log.clear();
    // A null parent detaches the child: only the parent being left has an event, and the child's
    // own link is cleared too.
    child->setParentNode(nullptr);
    EXPECT_EQ(log, (Log{"old children Old"}));
    EXPECT_FALSE(child->getParentNode());
    EXPECT_EQ(oldParent->getPropertyCount(), 1u);

    oldParent->removeListener(&oldListener);
    newParent->removeListener(&newListener);
}

TEST(Property, PositionsAndRanges)
{
    auto p = makeProperty("P");
    for (const char* name : {"A", "B", "C", "D"}) {
        p->createChild(name, -1, Variant(int32_t{0}));
    }
    EXPECT_EQ(p->getPropertyCount(), 4u);
    EXPECT_EQ(p->getPropertyByPos(3)->getName(), "D");
    // Positions count from 0, so with four children 4 is the first invalid one, and the message
    // quotes it.
    EXPECT_EQ(messageOf([&] { p->getPropertyByPos(4); }), "pos (4) out of range");
    EXPECT_THROW(p->getPropertyByPos(4), Lang::OutOfRangeException);

    // Joins the names into one string, so a single comparison checks both membership and order.
    auto names = [](const Property::PropertyList& list) {
        std::string text;
        for (const auto& item : list) {
            text += item->getName();
        }
        return text;
    };
    // Both ends belong to the range.
    EXPECT_EQ(names(p->getPropertiesByRange(0, 3)), "ABCD");
    EXPECT_EQ(names(p->getPropertiesByRange(1, 2)), "BC");
    EXPECT_EQ(names(p->getPropertiesByRange(2, 2)), "C");
    // An end before the start and an end past the last child are reported alike, naming endPos: 1
    // lies below the start 2, and 4 is not below the count 4.
    EXPECT_EQ(messageOf([&] { p->getPropertiesByRange(2, 1); }), "endPos (1) out of range");
    EXPECT_EQ(messageOf([&] { p->getPropertiesByRange(0, 4); }), "endPos (4) out of range");
    EXPECT_EQ(names(p->getProperties()), "ABCD");

    EXPECT_EQ(p->getPropertyByName("C")->getName(), "C");
    // Names are case-sensitive, and an unknown name gives a null pointer where an unknown position
    // throws.
    EXPECT_FALSE(p->getPropertyByName("c"));
    // Later children move up after a removal: without "B" the list is "ACD", position 0 then
    // removes "A", and in the remaining "CD" position 2 is already out of range.
    p->removeProperty(std::string("B"));
    p->removeProperty(uint32_t{0});
    EXPECT_EQ(names(p->getProperties()), "CD");
    EXPECT_THROW(p->removeProperty(uint32_t{2}), Lang::OutOfRangeException);
}

// Siblings may share a name; a lookup then returns the one created first.
TEST(Property, FirstChildOfANameIsFound)
{
    auto p = makeProperty("P");
    const auto first = p->createChild("Same", -1, Variant(int32_t{1}));
    p->createChild("Same", -1, Variant(int32_t{2}));
    EXPECT_EQ(p->getPropertyByName("Same").get(), first.get());
    // Compared as Xml::INode pointers, since a base class part need not have the same address as
    // the whole object.
    EXPECT_EQ(p->getChildNodeByName("Same").get(), static_cast<Xml::INode*>(first.get()));
    // The lookup uses the property's own name. The node name "Property", which getNodeName
    // reports, finds nothing.
    EXPECT_FALSE(p->getChildNodeByName("Property"));
}

// A child's link to its parent does not keep the parent alive, so it must read as null once the
// parent is gone. Three kinds of link are tried: a child removed before, one still listed, and one
// that only recorded its parent.
TEST(Property, ParentLinksNeverDangle)
{
    auto keeper = makeProperty("Keeper");
    Rc::Pointer<Property> removed;
    Rc::Pointer<Property> kept;
    Rc::Pointer<Property> recorded;
    {
        auto parent = makeProperty("Parent");
        removed = parent->createChild("Removed", -1, Variant(int32_t{0}));
        kept = parent->createChild("Kept", -1, Variant(int32_t{0}));
        recorded = makeProperty("Recorded", -1, Variant(int32_t{0}), parent);
        parent->removeProperty(removed);
        // A removed child answers its former parent while that parent lives.
        EXPECT_EQ(removed->getParentNode().get(), parent.get());
        // The last reference to the parent goes here; its children outlive it.
    }
    for (const auto& orphan : {removed, kept, recorded}) {
        SCOPED_TRACE(orphan->getName());
        EXPECT_FALSE(orphan->getParentNode());
        EXPECT_FALSE(orphan->isAncestor(keeper));
        // Adding an orphan must not try to take it out of the parent that no longer exists.
        keeper->addProperty(orphan);
        EXPECT_EQ(orphan->getParentNode().get(), keeper.get());
    }
    EXPECT_EQ(keeper->getPropertyCount(), 3u);

    // A child that goes first leaves nothing behind in its parent.
    auto parent = makeProperty("Parent");
    {
        auto shortLived = parent->createChild("Short", -1, Variant(int32_t{0}));
        parent->removeProperty(shortLived);
    }
    // The parent is destroyed after its former child. Nothing is asserted; the destruction itself
    // must get by without touching the dead child.
    parent = nullptr;
}

// Seen as an Xml::INode, a property has a fixed node name and no text: the setters for both are
// accepted and have no effect.
TEST(Property, NodeInterface)
{
    auto p = makeProperty("P");
    const auto child = p->createChild("C", -1, Variant(int32_t{0}));
    EXPECT_EQ(p->getNodeName(), "Property");
    p->setNodeName("Other");
    EXPECT_EQ(p->getNodeName(), "Property");
    p->setNodeText("text");
    EXPECT_EQ(p->getNodeText(), "");
    p->endNode();

    Xml::INode::NodeList nodes;
    // The null entry put in first shows that getChildNodes appends to the list and does not clear
    // it.
    nodes.push_back(nullptr);
    p->getChildNodes(nodes);
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[1].get(), static_cast<Xml::INode*>(child.get()));

    child->setPersistent(false);
    // Asked through the base interface, the flag must still come from the property and not from
    // the default of INode, which is true.
    const Xml::INode& node = *child;
    EXPECT_FALSE(node.isPersistent());

    // A node that is no property is refused like a null child.
    class Foreign : public Xml::INode {
    public:
        Lang::String getNodeAttributeByName(const Lang::String&) const override { return {}; }
        void getNodeAttributes(AttributeMap&) const override {}
        Rc::Pointer<Xml::INode> setNodeAttributeByName(const Lang::String&, const Lang::String&) override
        {
            return this;
        }
        void addChildNode(const Rc::Pointer<Xml::INode>&) override {}
        Rc::Pointer<Xml::INode> getChildNodeByName(const Lang::String&) const override { return nullptr; }
        void getChildNodes(NodeList&) const override {}
        Lang::String getNodeText() const override { return {}; }
        void setNodeText(const Lang::String&) override {}
        Rc::Pointer<Xml::INode> getParentNode() const override { return nullptr; }
        void setParentNode(const Rc::Pointer<Xml::INode>&) override {}
        Lang::String getNodeName() const override { return "Foreign"; }
        void setNodeName(const Lang::String&) override {}
        void endNode() override {}
    };
    // Foreign does not override isPersistent, so the next check sees the default that INode
    // supplies.
    const Rc::Pointer<Xml::INode> foreign = Rc::Heap<Foreign>::create();
    EXPECT_TRUE(foreign->isPersistent());
    EXPECT_THROW(p->addChildNode(foreign), Lang::NullPointerException);
    // As a parent it counts as none: the child leaves its parent.
    child->setParentNode(foreign);
    EXPECT_FALSE(child->getParentNode());
    EXPECT_EQ(p->getPropertyCount(), 0u);
}

// An enumerated property stores numbers and shows names; its behaviour also changes what setValue
// does with types.
TEST(Property, EnumBehaviourIsNamedAfterTheProperty)
{
    auto p = makeProperty("Colour", 3, Variant(int32_t{1}));
    // The behaviour is installed while it still has no names. The stored 1 reads as "Red" further
    // down because the name is looked up when the text is asked for.
    const auto behavior = p->createEnumBehavior();
    behavior->addValue("Red", 1);
    behavior->addValue("Green", 2);
    EXPECT_EQ(p->getBehavior().get(), behavior.get());
    // The values were stored again through the new behaviour.
    EXPECT_EQ(p->getValue().getTypeId(), behavior->getTypeId(Lang::Atom()));
    EXPECT_EQ(p->getValue().toString(), "Red");
    EXPECT_EQ(p->getDefaultValue().toString(), "Red");
    // An enumerated value is not converted afterwards, and keeps the behaviour.
    p->setValue(Variant(int32_t{7}));
    // An unknown number is stored rather than refused; its text carries the property's name,
    // "Colour", and the number.
    EXPECT_EQ(p->getValue().toString(), "Invalid Colour Value: (7)");
    p->setValue(Variant(int64_t{2}));
    // With the default behaviour this Int64 would have been converted to the stored Int32; here it
    // keeps its own type.
    EXPECT_EQ(p->getValue().getType(), AtomType::Int64);
    EXPECT_EQ(p->getValue().toString(), "Green");
}

// Adding and removing listeners from inside a callback must take effect at once for those removed,
// and from the next notification for those added.
TEST(Property, ListenersMayChangeTheSetWhileNotified)
{
    auto p = makeProperty("P");
    Log log;

    // The first listener called removes itself and the other one, and adds a third.
    struct Meddler : RecordingListener {
        Meddler(Log& log, Property& p) : RecordingListener(log, "meddler"), property(p) {}
        void onValueChanged(Rc::Pointer<Property> changed) override
        {
            // Records first, so the log shows this call even though the listener then takes itself
            // off.
            RecordingListener::onValueChanged(changed);
            property.removeListener(this);
            property.removeListener(other);
            property.addListener(late);
        }
        Property& property;
        PropertyListener* other = nullptr;
        PropertyListener* late = nullptr;
    };
    auto first = std::make_unique<Meddler>(log, *p);
    auto second = std::make_unique<Meddler>(log, *p);
    RecordingListener late(log, "late");
    // The order in which the set calls its listeners is not relied on, so each Meddler knows the
    // other and both know the late one. They also share a tag, so the expected log is the same
    // whichever runs.
    first->other = second.get();
    second->other = first.get();
    first->late = second->late = &late;
    p->addListener(first.get());
    p->addListener(second.get());

    p->setValue(Variant(int32_t{1}));
    // Whichever of the two came first in the set ran alone; the late one waits for the next.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "meddler value P");
    // The value has to differ from the 1 stored before, or there would be no second notification.
    p->setValue(Variant(int32_t{2}));
    EXPECT_EQ(log, (Log{"meddler value P", "late value P"}));
    EXPECT_TRUE(p->removeListener(&late));
    // Removing a listener that is no longer registered also returns true, so the result does not
    // tell whether it was there. addListener, by contrast, returns false for a duplicate.
    EXPECT_TRUE(p->removeListener(&late));

    EXPECT_TRUE(p->addListener(&late));
    EXPECT_FALSE(p->addListener(&late));
    p->removeListener(&late);
}

TEST(Property, ListenerMayDropTheLastReference)
{
    struct Dropper : App::PropertyListener {
        // The reference that keeps the property alive once the test's own pointer has gone out of
        // scope.
        Rc::Pointer<Property> held;
        void onDefaultValueChanged(Rc::Pointer<Property>) override {}
        void onChildrenChanged(Rc::Pointer<Property>) override {}
        void onNameChanged(Rc::Pointer<Property> p) override
        {
            // Taken off first, while p certainly still refers to a live property; clearing held
            // then gives up the last reference outside the running notification.
            p->removeListener(this);
            held = nullptr;
        }
        void onReadOnlyChanged(Rc::Pointer<Property>) override {}
        void onTypeChanged(Rc::Pointer<Property>) override {}
        void onValueChanged(Rc::Pointer<Property>) override {}
    };
    Dropper dropper;
    Log log;
    RecordingListener after(log);
    Property* raw = nullptr;
    {
        auto p = makeProperty("P");
        // Used for the call below without owning anything, so that dropper.held is the only owner;
        // it must not be used after setName has returned.
        raw = p.get();
        p->addListener(&dropper);
        // Not taken off again: the property is destroyed within setName, before this listener.
        p->addListener(&after);
        dropper.held = p;
    }
    raw->setName("Q");
    EXPECT_FALSE(dropper.held);
    // The property lived until every listener had been told; now it is gone with them.
    EXPECT_EQ(log, (Log{"name Q"}));
}

} // namespace PropertyTest_test
