#include "App/Property.h"

#include "Lang/EnumBehavior.h"
#include "Lang/Exception.h"
#include "RecordingListener.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>

namespace PropertyAttributesTest_test {

using App::Property;
using AppTest::Log;
using AppTest::makeProperty;
using AppTest::RecordingListener;
using Lang::AtomType;
using Lang::Variant;
using Attributes = Xml::INode::AttributeMap;

Attributes attributesOf(const Property& p)
{
    Attributes map;
    p.getNodeAttributes(map);
    return map;
}

// What the node reader does for a new element under `parent`: link it, then apply the
// attributes in map order, each to the node the previous one answered.
Rc::Pointer<Xml::INode> readElement(const Rc::Pointer<Property>& parent, const Attributes& attributes)
{
    Rc::Pointer<Xml::INode> node = Rc::Heap<Property>::create();
    if (parent) {
        node->setParentNode(parent);
        parent->addChildNode(node);
    }
    for (const auto& [name, text] : attributes) {
        node = node->setNodeAttributeByName(name, text);
    }
    return node;
}

Rc::Pointer<Property> asProperty(const Rc::Pointer<Xml::INode>& node)
{
    return Rc::Pointer<Property>(dynamic_cast<Property*>(node.get()));
}

TEST(PropertyAttributes, TextsOfTheFiveAttributes)
{
    auto full = makeProperty("Flag", 0, Variant(true));
    EXPECT_EQ(
        attributesOf(*full),
        (Attributes{
            {"_name", "Flag"}, {"defaultValue", "true"}, {"readOnly", "false"}, {"type", "0"}, {"value", "true"}}));

    // The same state in a node made by the reader prints its Bool as a number; its default
    // value stayed Empty (a cast of Empty to Bool is Empty) and prints nothing.
    auto blank = Rc::Heap<Property>::create();
    blank->setName("Flag");
    blank->setType(0);
    blank->setValue(Variant(true));
    blank->setReadOnly(true);
    EXPECT_EQ(
        attributesOf(*blank),
        (Attributes{{"_name", "Flag"}, {"defaultValue", ""}, {"readOnly", "true"}, {"type", "0"}, {"value", "1"}}));

    const struct {
        Variant value;
        int32_t type;
        const char* text;
    } cases[] = {
        {Variant(int32_t{-5}), 3, "-5"},
        {Variant(std::numeric_limits<uint64_t>::max()), 8, "18446744073709551615"},
        {Variant(2.5), 12, "2.5"},
        {Variant('A'), 9, "A"},
        {Variant(u'A'), 10, "65"},
        {Variant("a<b>\n\r'\""), 13, "a<b>\n\r'\""}, // the text as it is, line ends too
        {Variant(u"\u00E9\u0100"), 14, "\xE9&#x100;"},
        {Variant(), 3, "-2147483648"}, // Empty converted to Int32: its no-value
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto p = makeProperty("P", c.type, c.value);
        EXPECT_EQ(p->getNodeAttributeByName("value"), c.text);
        EXPECT_EQ(p->getNodeAttributeByName("defaultValue"), c.text);
        EXPECT_EQ(p->getNodeAttributeByName("type"), std::to_string(c.type));
    }

    // The property's print format decides.
    auto hex = makeProperty("Hex", 3, Variant(int32_t{255}));
    auto spec = hex->getFormatSpec();
    spec.flags |= Xtl::Ios::hex;
    hex->setFormatSpec(spec);
    EXPECT_EQ(hex->getNodeAttributeByName("value"), "ff");

    // Entries of the map that are no attribute stay.
    Attributes map{{"other", "kept"}, {"value", "old"}};
    hex->getNodeAttributes(map);
    EXPECT_EQ(map.size(), 6u);
    EXPECT_EQ(map["other"], "kept");
    EXPECT_EQ(map["value"], "ff");
}

TEST(PropertyAttributes, UnknownNamesAreCaseSensitive)
{
    auto p = makeProperty("P", 3, Variant(int32_t{1}));
    try {
        p->getNodeAttributeByName("Value");
        ADD_FAILURE() << "no exception";
    } catch (const Lang::Exception& e) {
        EXPECT_STREQ(e.what(), "Did not find node attribute: Value");
    }
    Log log;
    RecordingListener listener(log);
    p->addListener(&listener);
    EXPECT_EQ(p->setNodeAttributeByName("Value", "7").get(), static_cast<Xml::INode*>(p.get()));
    EXPECT_EQ(p->getValue().getInt32(), 1);
    EXPECT_TRUE(log.empty());
    p->removeListener(&listener);
}

TEST(PropertyAttributes, ValuesAreAppliedToReadOnlyProperties)
{
    auto p = Rc::Heap<Property>::create("P", 3, Variant(int32_t{1}), nullptr, true, true);
    p->setNodeAttributeByName("value", "7");
    p->setNodeAttributeByName("defaultValue", "8");
    EXPECT_EQ(p->getValue().getType(), AtomType::Int32);
    EXPECT_EQ(p->getValue().getInt32(), 7);
    EXPECT_EQ(p->getDefaultValue().getInt32(), 8);
    EXPECT_TRUE(p->isReadOnly());

    p->setNodeAttributeByName("type", "14");
    EXPECT_EQ(p->getType(), 14);
    EXPECT_EQ(p->getValue().getType(), AtomType::StringUtf16);
    EXPECT_EQ(p->getValue().toWString(), u"7");
    EXPECT_TRUE(p->isReadOnly());
}

TEST(PropertyAttributes, ReadOnlyTexts)
{
    const struct {
        const char* text;
        bool readOnly;
    } cases[] = {
        {"TRUE", true}, {"true", true},   {"1", true},  {"-3", true},
        {"yes", false}, {"false", false}, {"0", false}, {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        for (bool before : {false, true}) {
            auto p = Rc::Heap<Property>::create("P", 3, Variant(int32_t{1}), nullptr, true, before);
            Log log;
            RecordingListener listener(log);
            p->addListener(&listener);
            p->setNodeAttributeByName("readOnly", c.text);
            EXPECT_EQ(p->isReadOnly(), c.readOnly);
            // Listeners hear of a real change only.
            EXPECT_EQ(log, before == c.readOnly ? Log{} : Log{"readOnly P"});
            p->removeListener(&listener);
        }
    }
}

TEST(PropertyAttributes, TextGoesThroughTheBehaviour)
{
    auto p = makeProperty("Colour", 3, Variant(int32_t{1}));
    const auto behavior = p->createEnumBehavior();
    behavior->addValue("Red", 1);
    behavior->addValue("Green", 2);
    p->setNodeAttributeByName("value", "green");
    EXPECT_EQ(p->getValue().getInt32(), 2);
    EXPECT_EQ(p->getNodeAttributeByName("value"), "Green");
}

TEST(PropertyAttributes, NameMergesIntoAnExistingChild)
{
    auto root = makeProperty("Root");
    const auto existing = root->createChild("A", 3, Variant(int32_t{1}));
    root->createChild("B", 3, Variant(int32_t{2}));
    Log log;
    RecordingListener rootListener(log, "root");
    RecordingListener childListener(log, "child");
    root->addListener(&rootListener);
    existing->addListener(&childListener);

    // The element lands on "A": its other attributes update it in place.
    const auto node = readElement(root, {{"_name", "A"}, {"type", "3"}, {"value", "5"}});
    EXPECT_EQ(node.get(), static_cast<Xml::INode*>(existing.get()));
    EXPECT_EQ(existing->getValue().getInt32(), 5);
    EXPECT_EQ(root->getPropertyCount(), 2u);
    EXPECT_EQ(root->getPropertyByPos(0).get(), existing.get());
    // Added, then taken out again; the child hears of its value only.
    EXPECT_EQ(log, (Log{"root children Root", "root children Root", "child value A"}));

    root->removeListener(&rootListener);
    existing->removeListener(&childListener);
}

TEST(PropertyAttributes, NameRules)
{
    // A new name under an extensible parent: the node is named and stays.
    auto root = makeProperty("Root");
    root->createChild("A", -1, Variant(int32_t{0}));
    const auto added = asProperty(readElement(root, {{"_name", "New"}, {"value", "x"}}));
    EXPECT_EQ(added->getName(), "New");
    EXPECT_EQ(root->getPropertyCount(), 2u);
    EXPECT_EQ(root->getPropertyByPos(1).get(), added.get());
    EXPECT_EQ(added->getValue().toString(), "x");

    // Under a parent that does not grow, the node is taken out and answers itself.
    root->setExtensible(false);
    const auto dropped = asProperty(readElement(root, {{"_name", "Other"}}));
    EXPECT_EQ(root->getPropertyCount(), 2u);
    EXPECT_EQ(dropped->getName(), "");
    EXPECT_EQ(dropped->getParentNode().get(), root.get());
    // ... but a name already there still merges.
    EXPECT_EQ(readElement(root, {{"_name", "A"}}).get(), static_cast<Xml::INode*>(root->getPropertyByPos(0).get()));
    // An element without "_name" stays, unnamed, even here.
    readElement(root, {{"value", "1"}});
    EXPECT_EQ(root->getPropertyCount(), 3u);
    EXPECT_EQ(root->getPropertyByPos(2)->getName(), "");

    // An empty "_name" merges into an earlier unnamed child; when the node itself is the
    // first, it stays (a saved unnamed child reads back). Found by the ".config" fuzz target.
    auto open = makeProperty("Open");
    const auto unnamed = asProperty(readElement(open, {{"_name", ""}, {"value", "kept"}}));
    ASSERT_EQ(open->getPropertyCount(), 1u);
    EXPECT_EQ(open->getPropertyByPos(0).get(), unnamed.get());
    EXPECT_EQ(unnamed->getValue().toString(), "kept");
    EXPECT_EQ(readElement(open, {{"_name", ""}}).get(), static_cast<Xml::INode*>(unnamed.get()));
    EXPECT_EQ(open->getPropertyCount(), 1u);
    // Under a parent that does not grow, it is taken out like any other new name.
    auto closed = makeProperty("Closed");
    closed->setExtensible(false);
    const auto refused = asProperty(readElement(closed, {{"_name", ""}}));
    EXPECT_EQ(closed->getPropertyCount(), 0u);
    EXPECT_EQ(refused->getParentNode().get(), static_cast<Xml::INode*>(closed.get()));

    // Without a parent the node is simply named (the document element on the root).
    auto lone = Rc::Heap<Property>::create();
    EXPECT_EQ(lone->setNodeAttributeByName("_name", "Root").get(), static_cast<Xml::INode*>(lone.get()));
    EXPECT_EQ(lone->getName(), "Root");
}

TEST(PropertyAttributes, ReadOnlyFlagComesBackOnEveryExit)
{
    // A listener that fails while a value is applied.
    struct Failing : RecordingListener {
        using RecordingListener::RecordingListener;
        void onValueChanged(Rc::Pointer<Property>) override { throw std::runtime_error("listener failed"); }
    };
    Log log;
    Failing failing(log);
    auto p = Rc::Heap<Property>::create("P", 3, Variant(int32_t{1}), nullptr, true, true);
    p->addListener(&failing);
    EXPECT_THROW(p->setNodeAttributeByName("value", "2"), std::runtime_error);
    EXPECT_TRUE(p->isReadOnly());
    p->removeListener(&failing);

    // A read-only child whose "_name" merges it into a sibling keeps its flag.
    auto root = makeProperty("Root");
    const auto target = root->createChild("Target", -1, Variant(int32_t{0}));
    const auto locked = root->createChild("Locked", -1, Variant(int32_t{0}), true, true);
    EXPECT_EQ(locked->setNodeAttributeByName("_name", "Target").get(), static_cast<Xml::INode*>(target.get()));
    EXPECT_TRUE(locked->isReadOnly());
    EXPECT_EQ(root->getPropertyCount(), 1u);
}

TEST(PropertyAttributes, AttributesReadBackGiveTheSameProperty)
{
    const struct {
        const char* name;
        int32_t type;
        Variant value;
    } cases[] = {
        {"Bool", 0, Variant(true)},
        {"Int32", 3, Variant(int32_t{-5})},
        {"Uint64", 8, Variant(std::numeric_limits<uint64_t>::max())},
        {"Double", 12, Variant(2.5)},
        {"Text", 13, Variant("a<b>&\n'\"")},
        {"Wide", 14, Variant(u"\u00E9\u0100 x")},
        {"Code18", 18, Variant(int32_t{7})},
        {"None", -1, Variant(int32_t{0})},
    };
    auto root = makeProperty("Root");
    for (const auto& c : cases) {
        root->createChild(c.name, c.type, c.value, true, c.type == 3);
    }

    auto copy = makeProperty("Copy");
    for (const auto& child : root->getProperties()) {
        readElement(copy, attributesOf(*child));
    }
    ASSERT_EQ(copy->getPropertyCount(), root->getPropertyCount());
    for (uint32_t i = 0; i < root->getPropertyCount(); ++i) {
        const auto original = root->getPropertyByPos(i);
        const auto read = copy->getPropertyByPos(i);
        SCOPED_TRACE(original->getName());
        EXPECT_EQ(read->getName(), original->getName());
        EXPECT_EQ(read->getType(), original->getType());
        EXPECT_EQ(read->isReadOnly(), original->isReadOnly());
        // A node made by the reader starts Empty, so a numeric or text type code gives its
        // values that type (a cast of Empty to Bool stays Empty: the value text is kept).
        if (original->getType() >= 1 && original->getType() <= 14) {
            EXPECT_EQ(read->getValue().getType(), original->getValue().getType());
        }
        EXPECT_TRUE(read->getValue() == original->getValue());
        EXPECT_TRUE(read->getDefaultValue() == original->getDefaultValue());
    }
}

// An enumeration code (18 to 20) keeps an integer the property already held when its type
// becomes that code; one that a Uint32 cannot hold is written as it is and reads back as the
// same number, at its own width, instead of wrapping into a Uint32. A number a Uint32 holds still
// reads as a Uint32.
TEST(PropertyAttributes, EnumerationCodesReadBackTheNumbersTheyWrite)
{
    const struct {
        int32_t type;
        Variant held;
        AtomType read;
    } cases[] = {
        {18, Variant(int32_t{-1}), AtomType::Int64},
        {19, Variant(int64_t{5000000000}), AtomType::Uint64},
        {20, Variant(std::numeric_limits<int64_t>::min()), AtomType::Int64},
        {18, Variant(std::numeric_limits<uint64_t>::max()), AtomType::Uint64},
        {18, Variant(uint64_t{4294967296}), AtomType::Uint64},
        {19, Variant(int64_t{7}), AtomType::Uint32},
        {20, Variant(uint32_t{4294967295}), AtomType::Uint32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.held.toString());
        auto root = makeProperty("Root");
        const auto original = root->createChild("N", static_cast<int32_t>(c.held.getType()), c.held);
        original->setType(c.type);
        ASSERT_EQ(original->getValue().getType(), c.held.getType()) << "an integer is kept as it is";
        const Attributes written = attributesOf(*original);

        auto copy = makeProperty("Copy");
        const auto read = asProperty(readElement(copy, written));
        ASSERT_TRUE(read);
        EXPECT_EQ(read->getValue().getType(), c.read);
        EXPECT_EQ(attributesOf(*read), written) << "the texts read back as written";
    }
}

} // namespace PropertyAttributesTest_test
