/*
 * Compares what the writer puts out with the exact expected text, for sequences of single calls,
 * for escaping alone and for whole node trees, and finally parses written text back. The recording
 * nodes serve as the source here: makeNode fills in attributes and text, and writeDocument asks
 * for them. The call sequences stand in a table of lambdas, each run on a writer and stream of its
 * own.
 */
#include "Xml/Writer.h"

#include "Lang/Exception.h"
#include "Xml/NodeFactory.h"
#include "Xml/NodeReader.h"
#include "XmlTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace WriterTest_test {

using XmlTest::RecordingNode;

// The line end is part of it. Since startElement begins with another line end, the expected texts
// with a first element start with "\n", which makes the blank line below the declaration.
const std::string declaration = "<?xml version=\"1.0\" encoding=\"Windows-1252\" ?>\n";

// With an empty text the list of texts stays empty, so the node is written as an element without
// text.
Rc::Pointer<RecordingNode> makeNode(const std::vector<std::pair<Lang::String, Lang::String>>& attributes,
                                    const Lang::String& text = "")
{
    Rc::Pointer<RecordingNode> n = Rc::Heap<RecordingNode>::create();
    n->attributes = attributes;
    if (!text.empty()) {
        n->texts.push_back(text);
    }
    return n;
}

// Every byte that XML 1.0 can carry: tab, line feed, carriage return and 0x20 to 0xFF.
std::string everyCarriedByte()
{
    std::string bytes = "\t\n\r";
    // The counter is an int because an unsigned char could never exceed 0xFF and the loop would
    // not end. With the three bytes above this gives 3 + 224 = 227 bytes.
    for (int b = 0x20; b <= 0xFF; ++b) {
        bytes.push_back(static_cast<char>(b));
    }
    return bytes;
}

TEST(XmlWriter, LayoutOfCallSequences)
{
    using Calls = std::function<void(Xml::Writer&, std::ostream&)>;
    struct Case {
        const char* what;
        // The stream is passed along with the writer so that a case can put marks of its own
        // between the calls.
        Calls calls;
        std::string expected; // after the declaration line
    };
    const std::vector<Case> cases = {
        {"end tag alone", [](auto& w, auto&) { w.endElement(); }, ""},
        {"text alone", [](auto& w, auto&) { w.addText(Lang::Atom("t")); }, ""},
        {"empty element with an attribute",
         [](auto& w, auto&) {
             w.startElement("a");
             w.addAttribute("x", Lang::Atom("1"));
             w.endElement();
         },
         "\n<a x='1' />"},
        {"nested elements",
         [](auto& w, auto&) {
             w.startElement("a");
             w.startElement("b");
             w.endElement();
             w.endElement();
         },
         "\n<a >\n  <b />\n</a>"},
        {"text one level deeper; attributes after it ignored",
         [](auto& w, auto&) {
             w.startElement("a");
             w.addText(Lang::Atom("t"));
             w.addAttribute("y", Lang::Atom("2"));
             w.endElement();
         },
         "\n<a >\n  t\n</a>"},
        {"atom values by their text; a second end tag ignored",
         [](auto& w, auto&) {
             w.startElement("a");
             w.addAttribute("n", Lang::Atom(int32_t{-7}));
             w.addAttribute("c", Lang::Atom(u"\u00e9"));
             w.endElement();
             w.endElement();
         },
         "\n<a n='-7' c='\xe9' />"},
        {"element inside a comment",
         [](auto& w, auto&) {
             w.startComment();
             w.startElement("a");
             w.endElement();
             w.endComment();
         },
         "<!--\n<a />-->"},
        {"a comment keeps the outer element open and forgets the inner ones",
         [](auto& w, auto&) {
             w.startElement("a");
             w.addText(Lang::Atom("t"));
             w.startComment();
             w.endElement(); // a was opened before the comment: ignored
             // Inside a comment the text gets neither a line end nor an indent, but it is still
             // escaped.
             w.addText(Lang::Atom("c&"));
             w.startElement("b");
             // The start tag of b is still waiting and b is dropped without its bracket, hence "<b
             // -->". The state from before the comment returns, so a ends with a full end tag.
             w.endComment();
             w.endElement(); // closes a
             w.endElement(); // nothing is open
         },
         "\n<a >\n  t<!--c&amp;\n  <b -->\n</a>"},
        {"indents and the declaration on request",
         [](auto& w, auto& out) {
             // With nothing open there are no blanks, so the mark follows directly.
             w.writeIndent();
             out << '|';
             w.startElement("a");
             w.startElement("b");
             // Two elements are open, which gives 2 * (2 - 1) = 2 blanks, and 2 * 2 = 4 with
             // oneLevelMore. The blank directly after "<b" belongs to the start tag.
             w.writeIndent();
             out << '|';
             w.writeIndent(true);
             out << '|';
             w.writeDeclaration();
         },
         "|\n<a >\n  <b   |    |" + declaration},
    };
    for (const Case& c : cases) {
        std::ostringstream out;
        {
            // The writer is destroyed before the text is compared, so anything its destructor
            // wrote would show.
            Xml::Writer writer(out);
            c.calls(writer, out);
        }
        EXPECT_EQ(out.str(), declaration + c.expected) << c.what;
    }
}

TEST(XmlWriter, StyleSheetLineFollowsTheDeclaration)
{
    std::ostringstream out;
    Xml::Writer writer(out, "text/xsl", "a&b.xsl");
    EXPECT_EQ(out.str(), declaration + "<?xml-stylesheet type=\"text/xsl\" href=\"a&b.xsl\"?>\n");
}

TEST(XmlWriter, EscapesReservedAndLineCharacters)
{
    std::ostringstream out;
    Xml::Writer::writeEscaped("a&b<c>d\"e'f\ng\rh\ti&#x4E2D;", out);
    EXPECT_EQ(out.str(), "a&amp;b&lt;c&gt;d&quot;e&apos;f&#x0A;g&#x0D;h&#x09;i&amp;#x4E2D;");

    std::string others; // everything else passes unchanged
    for (char c : everyCarriedByte()) {
        if (std::string("&<>\"'\t\n\r").find(c) == std::string::npos) {
            others.push_back(c);
        }
    }
    std::ostringstream plain;
    Xml::Writer::writeEscaped(others, plain);
    EXPECT_EQ(plain.str(), others);
}

TEST(XmlWriter, ControlCharactersXmlCannotCarryAreRefusedBeforeWriting)
{
    for (int b = 0; b < 0x20; ++b) {
        if (b == '\t' || b == '\n' || b == '\r') {
            continue;
        }
        std::ostringstream out;
        // The byte is added as a single char, so the NUL of b = 0 stands inside the text as well
        // instead of ending it. The leading "ok" would appear in the stream if the check ran along
        // with the writing.
        const std::string text = std::string("ok") + static_cast<char>(b) + "ok";
        EXPECT_THROW(Xml::Writer::writeEscaped(text, out), Lang::Exception) << b;
        EXPECT_EQ(out.str(), "") << b;
    }
}

TEST(XmlWriter, WriteNodeSkipsNodesThatAreNotPersistent)
{
    auto root = makeNode({{"z", "1"}, {"a", "2"}}, "root text");
    auto kept = makeNode({{"k", "v"}});
    auto skipped = makeNode({{"s", "v"}});
    skipped->persistent = false;
    // This child is persistent itself and must vanish only because its parent is left out.
    skipped->children.push_back(makeNode({{"below", "v"}}));
    root->children = {skipped, kept};

    std::ostringstream out;
    Xml::writeDocument(root, out);
    // Attributes in name order; the text before the children.
    EXPECT_EQ(out.str(), declaration + "\n<Node a='2' z='1' >\n  root text\n  <Node k='v' />\n</Node>");

    root->persistent = false;
    std::ostringstream none;
    Xml::writeDocument(root, none);
    // The declaration is there because the writer is made before the node is asked whether it is
    // persistent.
    EXPECT_EQ(none.str(), declaration);

    std::ostringstream nullOut;
    EXPECT_THROW(Xml::writeDocument(nullptr, nullOut), Lang::NullPointerException);
}

TEST(XmlWriter, EveryCarriedByteReadsBackThroughTheParser)
{
    const std::string bytes = everyCarriedByte();
    std::ostringstream out;
    // An XML parser turns a raw tab or line end in an attribute value into a blank, so these bytes
    // survive only as character references.
    Xml::writeDocument(makeNode({{"v", bytes}, {"w", " <&'\"> "}}), out);

    Xml::NodeFactory factory;
    factory.registerCreator<RecordingNode>(Rc::Heap<Xml::NodeCreator<RecordingNode>>::create());
    // The declaration inside the text tells the parser the encoding; without it the bytes from
    // 0x80 on would be taken for UTF-8.
    Xml::NodeReader reader(out.str());
    reader.setNodeFactory(&factory);
    auto back = XmlTest::asRecording(reader.read(nullptr));
    ASSERT_TRUE(back);
    using Attributes = std::vector<std::pair<Lang::String, Lang::String>>;
    // The writer sorts attributes by name, and v comes before w, so the order read back matches
    // this list.
    EXPECT_EQ(back->attributes, (Attributes{{"v", bytes}, {"w", " <&'\"> "}}));
}

} // namespace WriterTest_test
