/*
 * Turns element, attribute, text and comment calls into XML text that goes straight to the stream,
 * with the stack of open names as its memory of the structure. A start tag is left without its
 * closing bracket until a later call shows whether the element has content, and tagClosed tells
 * which of the two states holds. writeNode makes these calls recursively over a node tree, and
 * writeDocument puts the declaration before it. Names, values and texts pass through writeEscaped.
 */
#include "Xml/Writer.h"

#include "Lang/Exception.h"
#include "Lang/Throw.h"

#include <cstdio>
#include <map>
#include <string>
#include <string_view>

namespace Xml {

namespace {

constexpr const char* encodingName = "Windows-1252";

// The escape of a character, or null for one that is written as it is.
const char* escapeOf(char c)
{
    switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&quot;";
    case '\'': return "&apos;";
    case '\n': return "&#x0A;";
    case '\r': return "&#x0D;";
    case '\t': return "&#x09;";
    default: return nullptr;
    }
}

// The control characters that XML 1.0 allows in no form (tab, line feed and carriage return
// are escaped instead).
bool isForbidden(char c)
{
    // Where char is signed, 0xE9 is negative and would count as less than 0x20 without this cast.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 && c != '\t' && c != '\n' && c != '\r';
}

void writeBlanks(std::ostream& out, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        out.put(' ');
    }
}

} // namespace

Writer::Writer(std::ostream& out) : stream(out)
{
    writeDeclaration();
}

Writer::Writer(std::ostream& out, const Lang::String& styleSheetType, const Lang::String& styleSheetReference)
    : Writer(out)
{
    stream << "<?xml-stylesheet type=\"" << styleSheetType << "\" href=\"" << styleSheetReference << "\"?>"
           << std::endl;
}

void Writer::writeDeclaration()
{
    stream << "<?xml version=\"1.0\" encoding=\"" << encodingName << "\" ?>" << std::endl;
}

void Writer::writeIndent(bool oneLevelMore)
{
    const size_t depth = openElements.size();
    if (oneLevelMore) {
        writeBlanks(stream, 2 * depth);
    } else if (depth > 0) {
        // The innermost open name is the element whose tag is being placed, so it does not count:
        // with two names open its tags stand at 2 * (2 - 1) = 2 blanks.
        writeBlanks(stream, 2 * (depth - 1));
    }
}

void Writer::writeEscaped(const Lang::String& text, std::ostream& out)
{
    for (const char c : text) {
        if (isForbidden(c)) {
            char code[8];
            std::snprintf(code, sizeof code, "0x%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
            LANG_THROW(Lang::Exception(std::string("The control character ") + code +
                                       " cannot be written to an XML document"));
        }
    }
    const std::string_view view(text);
    // The first byte not yet written. For "a&b" the "a" goes out at i = 1, then the escape,
    // plainStart becomes 2, and the write after the loop sends "b".
    size_t plainStart = 0;
    for (size_t i = 0; i < view.size(); ++i) {
        if (const char* escape = escapeOf(view[i])) {
            out.write(view.data() + plainStart, static_cast<std::streamsize>(i - plainStart));
            out << escape;
            plainStart = i + 1;
        }
    }
    out.write(view.data() + plainStart, static_cast<std::streamsize>(view.size() - plainStart));
}

void Writer::startElement(const Lang::String& name)
{
    // Pushed first because writeIndent below counts this name; tagClosed still speaks of the
    // parent until the end of the method.
    openElements.push_back(name);
    if (inComment) {
        ++commentDepth;
    }
    if (!tagClosed) {
        stream << '>';
    }
    stream << std::endl;
    writeIndent();
    stream << '<';
    writeEscaped(name, stream);
    stream << ' ';
    tagClosed = false;
}

void Writer::addAttribute(const Lang::String& name, const Lang::Atom& value)
{
    if (tagClosed) {
        return;
    }
    writeEscaped(name, stream);
    stream << "='";
    writeEscaped(value.toString8(), stream);
    stream << "' ";
}

void Writer::addText(const Lang::Atom& value)
{
    if (inComment) {
        writeEscaped(value.toString8(), stream);
        return;
    }
    if (openElements.empty()) {
        return;
    }
    if (!tagClosed) {
        stream << '>';
    }
    stream << std::endl;
    writeIndent(true);
    writeEscaped(value.toString8(), stream);
    tagClosed = true;
}

void Writer::endElement()
{
    // With nothing opened inside the comment, the top of the stack is an outer element, whose end
    // tag would be lost in the comment.
    if (inComment && commentDepth <= 0) {
        return;
    }
    if (openElements.empty()) {
        return;
    }
    if (inComment) {
        --commentDepth;
    }
    if (tagClosed) {
        stream << std::endl;
        writeIndent();
        stream << "</";
        writeEscaped(openElements.back(), stream);
        stream << '>';
    } else {
        stream << "/>";
    }
    openElements.pop_back();
    // The parent now has content, so its own end takes the long form.
    tagClosed = true;
}

void Writer::startComment()
{
    if (inComment) {
        return;
    }
    stream << "<!--";
    inComment = true;
    // Elements inside the comment change tagClosed, and the outer element needs its old state back
    // when the comment ends.
    tagClosedBeforeComment = tagClosed;
}

void Writer::endComment()
{
    if (!inComment) {
        return;
    }
    stream << "-->";
    inComment = false;
    // Names opened in the comment lie on top of the stack. Left there, the next endElement would
    // write an end tag for an element that exists only inside the comment.
    for (; commentDepth > 0 && !openElements.empty(); --commentDepth) {
        openElements.pop_back();
    }
    commentDepth = 0;
    tagClosed = tagClosedBeforeComment;
}

void writeNode(const Rc::Pointer<INode>& node, Writer& writer)
{
    if (!node->isPersistent()) {
        return;
    }
    writer.startElement(node->getNodeName());

    INode::AttributeMap attributes;
    node->getNodeAttributes(attributes);
    for (const auto& [name, text] : attributes) {
        writer.addAttribute(name, Lang::Atom(text));
    }

    const Lang::String text = node->getNodeText();
    // An empty text must not reach addText, which would close the start tag and so turn "<b />"
    // into a start tag, a blank line and an end tag.
    if (!text.empty()) {
        writer.addText(Lang::Atom(text));
    }

    INode::NodeList children;
    node->getChildNodes(children);
    for (const Rc::Pointer<INode>& child : children) {
        writeNode(child, writer);
    }
    writer.endElement();
}

void writeDocument(const Rc::Pointer<INode>& node, std::ostream& stream)
{
    Writer writer(stream);
    writeNode(node, writer);
}

} // namespace Xml
