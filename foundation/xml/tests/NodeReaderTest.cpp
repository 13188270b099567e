/*
 * Checks how XML documents become node trees, mostly through Xml::NodeReader and once by calling
 * the handler methods of StringNodeReaderImpl directly. The fixture holds a factory with creators
 * for two node types; a test parses a short document or a scratch file and then looks at the
 * resulting properties or at what the recording nodes have noted. Tests that need to keep hold of
 * one particular node replace the "Node" creator with a FixedCreator. The last test looks at the
 * factory alone.
 */
#include "Xml/NodeReader.h"

#include "App/Property.h"
#include "Lang/Exception.h"
#include "Xml/NodeCreator.h"
#include "Xml/NodeFactory.h"
#include "Xml/NodeReaderImpl.h"
#include "XmlTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace NodeReaderTest_test {

using App::Property;
using XmlTest::RecordingNode;
using Attributes = std::vector<std::pair<Lang::String, Lang::String>>;

// Hands out one prepared node.
class FixedCreator : public Xml::INodeCreator {
public:
    explicit FixedCreator(Rc::Pointer<Xml::INode> node) : m_node(std::move(node)) {}
    // The same node on each call, so it suits only documents with a single element of that name.
    Rc::Pointer<Xml::INode> createNode() override { return m_node; }

private:
    Rc::Pointer<Xml::INode> m_node;
};

// "Property" elements become properties, "Node" elements recording nodes.
class ReaderTest : public ::testing::Test {
protected:
    ReaderTest()
    {
        // The template argument decides the element name under which the creator is found:
        // "Property" here, "Node" for the recording nodes.
        factory.registerCreator<Property>(Rc::Heap<Xml::NodeCreator<Property>>::create());
        factory.registerCreator<RecordingNode>(Rc::Heap<Xml::NodeCreator<RecordingNode>>::create());
    }

    // The reader is gone when this returns, so the tests look at a tree that has outlived its
    // reader. Without a root the outer element is created by the factory as well.
    Rc::Pointer<Xml::INode> readText(const std::string& document, const Rc::Pointer<Xml::INode>& root = nullptr)
    {
        Xml::NodeReader reader(document);
        reader.setNodeFactory(&factory);
        return reader.read(root);
    }

    static Rc::Pointer<Property> asProperty(const Rc::Pointer<Xml::INode>& node)
    {
        // A node of another type gives a null pointer, which the tests check before they use the
        // result.
        return Rc::Pointer<Property>(dynamic_cast<Property*>(node.get()));
    }

    static std::vector<std::string> childNames(const Rc::Pointer<Property>& p)
    {
        std::vector<std::string> names;
        for (const auto& child : p->getProperties()) {
            names.push_back(child->getName());
        }
        return names;
    }

    // Readers are given its address; as a member of the fixture it outlives the readers local to a
    // test.
    Xml::NodeFactory factory;
};

// An attribute list without entries, for calling startElement without a parser: the length is 0,
// lookups of an index answer false or -1, and names, types and values are null.
class NoAttributes : public xercesc::Attributes {
public:
    XMLSize_t getLength() const override { return 0; }
    const XMLCh* getURI(XMLSize_t) const override { return nullptr; }
    const XMLCh* getLocalName(XMLSize_t) const override { return nullptr; }
    const XMLCh* getQName(XMLSize_t) const override { return nullptr; }
    const XMLCh* getType(XMLSize_t) const override { return nullptr; }
    const XMLCh* getValue(XMLSize_t) const override { return nullptr; }
    bool getIndex(const XMLCh*, const XMLCh*, XMLSize_t&) const override { return false; }
    int getIndex(const XMLCh*, const XMLCh*) const override { return -1; }
    bool getIndex(const XMLCh*, XMLSize_t&) const override { return false; }
    int getIndex(const XMLCh*) const override { return -1; }
    const XMLCh* getType(const XMLCh*, const XMLCh*) const override { return nullptr; }
    const XMLCh* getType(const XMLCh*) const override { return nullptr; }
    const XMLCh* getValue(const XMLCh*, const XMLCh*) const override { return nullptr; }
    const XMLCh* getValue(const XMLCh*) const override { return nullptr; }
};

TEST_F(ReaderTest, BuildsANewTreeWithoutAPresetRoot)
{
    auto a =
        asProperty(readText("<Property _name='A' value='1'><Property _name='B'/><Property _name='C'/></Property>"));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->getName(), "A");
    EXPECT_EQ(childNames(a), (std::vector<std::string>{"B", "C"}));
    // The link upwards is checked too, since a child can stand in the list of its parent without
    // knowing it.
    EXPECT_EQ(a->getPropertyByPos(0)->getParentNode().get(), a.get());
}

TEST_F(ReaderTest, PresetRootTakesTheOuterElementWhateverItsName)
{
    // No creator is registered for "Config", and without a root such a document fails. That it is
    // read here shows that the factory is not asked for the outer element when a root is given.
    auto root = Rc::Heap<Property>::create("R", 3, Lang::Variant(int32_t{0}), nullptr);
    auto b = root->createChild("B", 3, Lang::Variant(int32_t{1}));
    // Children are matched by name: B exists and gets 2 in place of 1, while C does not and is
    // added after it.
    auto result = readText("<Config _name='A'><Property _name='B' value='2'/><Property _name='C'/></Config>", root);

    EXPECT_EQ(result.get(), root.get());
    EXPECT_EQ(root->getName(), "A");
    EXPECT_EQ(childNames(root), (std::vector<std::string>{"B", "C"}));
    EXPECT_EQ(root->getPropertyByPos(0).get(), b.get()); // merged in place
    EXPECT_EQ(b->getValue().getInt32(), 2);
}

TEST_F(ReaderTest, HandsTheNodeEverythingOfItsElement)
{
    // The inner element splits the character data in two: "  hello  " arrives as "hello", and the
    // two blanks behind the inner element arrive as an empty text.
    auto root = XmlTest::asRecording(readText("<?xml version='1.0' encoding='Windows-1252'?>"
                                              "<Node b=' x ' a='\xe9&#x4E2D;'>  hello  <Node/>  </Node>"));
    ASSERT_TRUE(root);
    EXPECT_EQ(root->names, (std::vector<Lang::String>{"Node"}));
    // Attributes in document order, neither trimmed; unrepresentable characters as references.
    EXPECT_EQ(root->attributes, (Attributes{{"b", " x "}, {"a", "\xe9&#x4E2D;"}}));
    // Each piece of character data replaces the text, trimmed.
    EXPECT_EQ(root->texts, (std::vector<Lang::String>{"hello", ""}));
    ASSERT_EQ(root->children.size(), 1u);
    auto child = XmlTest::asRecording(root->children[0]);
    EXPECT_EQ(child->parent, root.get());
    EXPECT_EQ(child->ends, 1);
    EXPECT_EQ(root->ends, 1);
}

TEST_F(ReaderTest, ANodeAnsweredForAnAttributeTakesTheRestOfTheElement)
{
    // The attribute k goes to first. The attribute named answer makes first hand back other, and
    // from there the next attribute, the text and the end of the element go to other. The answer
    // attribute itself is recorded by neither.
    auto other = Rc::Heap<RecordingNode>::create();
    auto first = Rc::Heap<RecordingNode>::create();
    first->redirect = other;
    // The factory refuses a second creator for a name, so the one from the fixture has to go
    // first.
    factory.unregisterCreator("Node");
    factory.registerCreator<RecordingNode>(Rc::Heap<FixedCreator>::create(first));

    auto result = readText("<Node k='1' answer='' after='2'>text</Node>");

    EXPECT_EQ(result.get(), other.get()); // it replaces the root at the outer level
    EXPECT_EQ(first->attributes, (Attributes{{"k", "1"}}));
    EXPECT_EQ(other->attributes, (Attributes{{"after", "2"}}));
    EXPECT_EQ(other->texts, (std::vector<Lang::String>{"text"}));
    EXPECT_EQ(other->ends, 1);
    EXPECT_EQ(first->ends, 0);
}

TEST_F(ReaderTest, FailuresOfTheDocumentAndOfItsNodes)
{
    struct Case {
        const char* document;
        const char* message; // null: any non-empty message (the parser's own)
    };
    // The rows are an element name without a creator, at the root and below it (where only the
    // case of the first letter differs), documents that break off, an empty document, and an
    // exception thrown by a node, which is reported under a general message.
    const Case cases[] = {
        {"<Config/>", "Factory failed to produce Config node"},
        {"<Property><property/></Property>", "Factory failed to produce property node"},
        {"<Property _name='A'><Property _name='B'>", nullptr},
        {"<Property><Property></Property", nullptr},
        {"", nullptr},
        {"<Node throw='1'/>", "Exception occurred while parsing"},
    };
    for (const Case& c : cases) {
        try {
            readText(c.document);
            // This records the failure and goes on, so the remaining rows still run.
            ADD_FAILURE() << "no exception for " << c.document;
        } catch (const Lang::Exception& e) {
            if (c.message) {
                EXPECT_STREQ(e.what(), c.message) << c.document;
            } else {
                EXPECT_STRNE(e.what(), "") << c.document;
            }
        }
    }
    // An attribute that answers no node.
    EXPECT_THROW(readText("<Node answer=''/>"), Lang::NullPointerException);
}

TEST_F(ReaderTest, AFailedParseKeepsWhatWasMergedAndTheNextRunStartsAfresh)
{
    XmlTest::ScratchFolder folder;
    XmlTest::writeFile(folder.native("a.xml"), "<Property><Property _name='B'/><Property _name='C'>");
    auto root = Rc::Heap<Property>::create("R", -1, Lang::Variant(int32_t{0}), nullptr);
    // The reader works from the path and reads the file anew on each run, so the second read below
    // sees the new content.
    Xml::NodeReader reader(folder.path("a.xml"));
    reader.setNodeFactory(&factory);
    EXPECT_THROW(reader.read(root), Lang::Exception);
    // C belongs to the root already, although its end tag never came: children are attached when
    // they start, not when they end.
    EXPECT_EQ(childNames(root), (std::vector<std::string>{"B", "C"}));

    // The same file, now complete, read again without a root: a new tree, neither merged
    // into the old root nor hung under the element the failure left open.
    XmlTest::writeFile(folder.native("a.xml"), "<Property _name='N'/>");
    auto fresh = asProperty(reader.read(nullptr));
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh.get(), root.get());
    EXPECT_EQ(fresh->getName(), "N");
    EXPECT_EQ(fresh->getParentNode().get(), nullptr);
    // C is the innermost element that the failure left open, so a tree hung in the wrong place
    // would show up as its child.
    EXPECT_EQ(root->getPropertyByName("C")->getPropertyCount(), 0u);
}

TEST_F(ReaderTest, CharacterDataIsReadByItsLengthOnly)
{
    auto node = Rc::Heap<RecordingNode>::create();
    factory.unregisterCreator("Node");
    factory.registerCreator<RecordingNode>(Rc::Heap<FixedCreator>::create(node));
    // No parse runs here. The test makes the parser's calls itself, in the parser's order of
    // start, characters and end, because only then can it choose a buffer that has no NUL behind
    // its last character.
    Xml::Private::StringNodeReaderImpl reader("");
    reader.setNodeFactory(&factory);
    NoAttributes none;
    reader.startElement(u"", u" Node ", u"Node", none); // element names are trimmed

    const std::vector<char16_t> chars{u'a', u'b', u'c'}; // no terminating NUL
    // This length ends inside the buffer and must give "ab" although a c follows. The next call
    // ends exactly at the last element, where a search for a NUL would run out of the vector.
    reader.characters(chars.data(), 2);
    reader.characters(chars.data(), chars.size());
    reader.endElement(u"", u"Node", u"Node");
    EXPECT_EQ(node->names, (std::vector<Lang::String>{"Node"}));
    EXPECT_EQ(node->texts, (std::vector<Lang::String>{"ab", "abc"}));
    EXPECT_EQ(node->ends, 1);
}

TEST_F(ReaderTest, NoExternalDtdOrEntityIsLoaded)
{
    // Both files exist and are well formed, so a parser that followed the references would succeed
    // and leave a trace: an injected attribute from the first, a child element from the second.
    XmlTest::ScratchFolder folder;
    XmlTest::writeFile(folder.native("defs.dtd"), "<!ATTLIST Node injected CDATA 'yes'>");
    XmlTest::writeFile(folder.native("part.xml"), "<Node injected='yes'/>");
    const std::string dtd = "file://" + folder.native("defs.dtd");
    const std::string part = "file://" + folder.native("part.xml");
    // In order: an external subset, an external parameter entity, an external general entity used
    // as content, and an external subset on the network. Each document must still parse, as if the
    // reference brought nothing.
    const std::string documents[] = {
        "<!DOCTYPE Node SYSTEM '" + dtd + "'><Node/>",
        "<!DOCTYPE Node [<!ENTITY % p SYSTEM '" + dtd + "'> %p;]><Node/>",
        "<!DOCTYPE Node [<!ENTITY e SYSTEM '" + part + "'>]><Node>&e;</Node>",
        "<!DOCTYPE Node SYSTEM 'http://192.0.2.1/missing.dtd'><Node/>",
    };
    for (const std::string& document : documents) {
        auto node = XmlTest::asRecording(readText(document));
        ASSERT_TRUE(node) << document;
        EXPECT_EQ(node->attributes, Attributes{}) << document;
        EXPECT_TRUE(node->children.empty()) << document;
    }
    // The internal subset still counts.
    auto node = XmlTest::asRecording(readText("<!DOCTYPE Node [<!ATTLIST Node d CDATA 'v'>]><Node/>"));
    // The element has no attribute of its own; d comes from the default declared inside the
    // document.
    EXPECT_EQ(node->attributes, (Attributes{{"d", "v"}}));
}

TEST_F(ReaderTest, EntityExpansionIsLimited)
{
    // Each level names the one below it ten times. With 10 characters in e0, e4 would grow to
    // 100000 characters through 1 + 10 + 100 + 1000 + 10000 = 11111 expansions, from a document of
    // a few hundred bytes.
    std::string document = "<!DOCTYPE Node [<!ENTITY e0 'xxxxxxxxxx'>";
    for (int level = 1; level <= 4; ++level) {
        document += "<!ENTITY e" + std::to_string(level) + " '";
        for (int i = 0; i < 10; ++i) {
            document += "&e" + std::to_string(level - 1) + ";";
        }
        document += "'>";
    }
    document += "]><Node v='&e4;'/>";
    EXPECT_THROW(readText(document), Lang::Exception);

    // Predefined entities and character references are no expansions to limit.
    std::string many;
    // Each round adds two references that stand for one character each, so 20000 rounds give 40000
    // characters. That is more references than the refused document has expansions, so counting
    // these as well would fail here.
    for (int i = 0; i < 20000; ++i) {
        many += "&amp;&#x41;";
    }
    auto node = XmlTest::asRecording(readText("<Node v='" + many + "'/>"));
    ASSERT_TRUE(node);
    ASSERT_EQ(node->attributes.size(), 1u);
    EXPECT_EQ(node->attributes[0].second.size(), 40000u);
}

TEST_F(ReaderTest, FileReader)
{
    XmlTest::ScratchFolder folder;
    XmlTest::writeFile(folder.native("a.xml"), "<Property _name='A'><Property _name='B' value='5'/></Property>");
    XmlTest::writeFile(folder.native("throws.xml"), "<Node throw='1'/>");
    std::filesystem::create_directory(folder.native("dir.xml"));
    // Opening a pipe for reading normally waits for a writer, and none ever comes here: a reader
    // that simply opened it would hang the test.
    ASSERT_EQ(::mkfifo(folder.native("pipe.xml").c_str(), 0600), 0);

    // Running one reader twice merges into each root on its own.
    Xml::NodeReader reader(folder.path("a.xml"));
    reader.setNodeFactory(&factory);
    auto first = Rc::Heap<Property>::create("1", -1, Lang::Variant(int32_t{0}), nullptr);
    auto second = Rc::Heap<Property>::create("2", -1, Lang::Variant(int32_t{0}), nullptr);
    // With X already there, the second root shows that merging keeps children the document does
    // not name and puts B after them.
    second->createChild("X", -1, Lang::Variant(int32_t{0}));
    EXPECT_EQ(reader.read(first).get(), first.get());
    EXPECT_EQ(reader.read(second).get(), second.get());
    EXPECT_EQ(childNames(first), (std::vector<std::string>{"B"}));
    EXPECT_EQ(childNames(second), (std::vector<std::string>{"X", "B"}));
    EXPECT_EQ(first->getName(), "A");
    EXPECT_EQ(second->getName(), "A");

    for (const char* name : {"missing.xml", "dir.xml", "pipe.xml"}) {
        const System::Path path = folder.path(name);
        try {
            // The constructor itself must fail, before a factory is set or anything is read.
            Xml::NodeReader failing(path);
            ADD_FAILURE() << name;
        } catch (const System::Path::Exception& e) {
            EXPECT_EQ(std::string(e.what()), "Failed to open XML file : in path string \"" + path.toString() + "\"");
        }
    }

    Xml::NodeReader throwing(folder.path("throws.xml"));
    throwing.setNodeFactory(&factory);
    try {
        throwing.read(nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const Lang::Exception& e) {
        // For a file the general message is followed by the path; for a document held in a string
        // it stands alone.
        EXPECT_EQ(std::string(e.what()), "Exception occurred while parsing: " + folder.path("throws.xml").toString());
    }
}

TEST(NodeFactory, CreatorsByElementName)
{
    Xml::NodeFactory factory;
    factory.registerCreator<RecordingNode>(Rc::Heap<Xml::NodeCreator<RecordingNode>>::create());
    factory.registerCreator<Property>(Rc::Heap<Xml::NodeCreator<Property>>::create());
    try {
        // The creator would make a recording node, yet the name it collides with is "Property":
        // the template argument counts, not what the creator produces.
        factory.registerCreator<Property>(Rc::Heap<FixedCreator>::create(Rc::Heap<RecordingNode>::create()));
        ADD_FAILURE() << "a second creator was taken";
    } catch (const Lang::Exception& e) {
        EXPECT_STREQ(e.what(), "Property Node Creator has already been registered");
    }
    // The first creator stays.
    EXPECT_TRUE(dynamic_cast<Property*>(factory.createNode("Property").get()));
    EXPECT_TRUE(dynamic_cast<RecordingNode*>(factory.createNode("Node").get()));
    EXPECT_FALSE(factory.createNode("property")); // names are case-sensitive
    // The second call finds nothing to remove and must pass quietly. After that the factory
    // answers null for the name, as for one it has never known.
    factory.unregisterCreator("Property");
    factory.unregisterCreator("Property");
    EXPECT_FALSE(factory.createNode("Property"));
}

} // namespace NodeReaderTest_test
