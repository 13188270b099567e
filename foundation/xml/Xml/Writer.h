// Xml::Writer: streams an XML document into a narrow output stream.
//
// A declaration (and, with the second constructor, a style-sheet instruction), then elements
// with attributes and text, indented two blanks per level:
//
//     <?xml version="1.0" encoding="Windows-1252" ?>
//
//     <a x='1' >
//       <b />
//       text of a
//     </a>
//
// Attribute values stand in apostrophes, each attribute followed by one blank. Only the stack
// of open element names is kept. Calls in the wrong state are ignored: attributes after
// content, text or end tags with no open element, an end tag for an element opened before the
// open comment. The document ends after the last tag, without a line end.
//
// Texts are narrow Windows-1252 (characters outside the code page already being character
// references, whose "&" is escaped like any other). The escapes: & < > " ' as entity
// references, line feed, carriage return and tab as "&#x0A;", "&#x0D;", "&#x09;", so that they
// read back as they were. The other control characters 0x00-0x1F cannot be written in XML 1.0:
// a text holding one throws Lang::Exception before any of it is written.
//
// Exceptions of the stream pass through. One thread at a time.
#pragma once

#include "Lang/Atom.h"
#include "Lang/String.h"
#include "Mem/RefCount.h"
#include "Xml/INode.h"

#include <cstdint>
#include <deque>
#include <ostream>

namespace Xml {

class Writer {
public:
    // Writes the declaration line.
    explicit Writer(std::ostream& stream);
    // Writes the declaration line and the style-sheet instruction (type and reference as
    // given, not escaped).
    Writer(std::ostream& stream, const Lang::String& styleSheetType, const Lang::String& styleSheetReference);
    // Writes nothing: open elements stay open.
    ~Writer() = default;
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Closes the parent's start tag if it waits, then a new line, the indent and "<name ".
    void startElement(const Lang::String& name);
    // name='text' and a blank, while the start tag is open; ignored otherwise.
    void addAttribute(const Lang::String& name, const Lang::Atom& value);
    // The text on a line of its own, one level deeper than its element; inside a comment,
    // the text where the writer stands.
    void addText(const Lang::Atom& value);
    // "/>" for an element without content, else the end tag on a line of its own.
    void endElement();
    // Opens a comment where the writer stands (callers open none while a start tag waits).
    void startComment();
    // Closes the comment; elements opened inside it and still open are forgotten.
    void endComment();

    // Two blanks per open element less one (per open element with oneLevelMore).
    void writeIndent(bool oneLevelMore = false);
    // The declaration line again.
    void writeDeclaration();

    // The text with the escapes above; a control character XML cannot carry throws.
    static void writeEscaped(const Lang::String& text, std::ostream& out);

private:
    bool inComment = false;
    bool tagClosedBeforeComment = false;
    int32_t commentDepth = 0;
    bool tagClosed = true;
    std::ostream& stream;
    std::deque<Lang::String> openElements;
};

// Writes the node and its persistent descendants as elements: the attributes in name order,
// the text when there is one, then the children. A node that is not persistent is left out
// with everything below it. A null node throws Lang::NullPointerException.
void writeNode(const Rc::Pointer<INode>& node, Writer& writer);

// A writer on the stream (so the declaration line), then writeNode; nothing follows the last
// tag.
void writeDocument(const Rc::Pointer<INode>& node, std::ostream& stream);

} // namespace Xml
