// The node reader's SAX2 side: content handlers over the XML parser's SAX2 reader that build
// a tree of Xml::INode objects, one reader over a file and one over a narrow string.
//
// Every start tag asks the factory for a node by element name (or applies the element to the
// preset root at the outer level), links it under the node of the enclosing element and hands
// it the attributes one by one; a node that setNodeAttributeByName answers takes over the rest
// of the element. Character data (trimmed) and end tags go to the node of the open element.
//
// The reader loads no external DTD and resolves no external entity: every external entity
// reads as empty text, and entity expansion is limited. Warnings and non-fatal errors of the
// parser are ignored; the first fatal error ends the parse.
#pragma once

#include "Lang/String.h"
#include "Mem/CheckedPointer.h"
#include "Mem/RefCount.h"
#include "System/Path.h"
#include "Xml/INode.h"
#include "Xml/NodeFactory.h"
#include "Xml/ParserPlatform.h"
#include "win32/sync/Handle.h"

#include <xercesc/sax/InputSource.hpp>
#include <xercesc/sax2/Attributes.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>

#include <deque>
#include <type_traits>

namespace Xml::Private {

static_assert(std::is_same_v<XMLCh, char16_t>, "the XML parser's characters must be UTF-16 char16_t");

// One initialisation of the XML parser's platform for the lifetime of the object. Initialising
// and terminating are counted by the parser and serialised here, so readers may be made and
// dropped on several threads.
class XercesPlatform {
public:
    // A failure to initialise throws Lang::Exception with the parser's message.
    XercesPlatform();
    // Failures to terminate are dropped.
    ~XercesPlatform();
    XercesPlatform(const XercesPlatform&) = delete;
    XercesPlatform& operator=(const XercesPlatform&) = delete;

private:
    ParserPlatform m_platform;
};

class NodeReaderImpl : public xercesc::DefaultHandler {
public:
    NodeReaderImpl(const NodeReaderImpl&) = delete;
    NodeReaderImpl& operator=(const NodeReaderImpl&) = delete;
    ~NodeReaderImpl() override;

    // ---- SAX2 content handler -------------------------------------------------------------
    // Element names are trimmed; attribute names and values are not. A missing node throws
    // "Factory failed to produce <name> node"; a null node answered for an attribute throws
    // Lang::NullPointerException.
    void startElement(const XMLCh* uri, const XMLCh* localname, const XMLCh* qname,
                      const xercesc::Attributes& attributes) override;
    // Exactly `length` units: the open element's node gets them, converted and trimmed, as
    // its text (each call replaces the text).
    void characters(const XMLCh* chars, XMLSize_t length) override;
    // The open element's node is told its end and closed.
    void endElement(const XMLCh* uri, const XMLCh* localname, const XMLCh* qname) override;
    // Every external entity (and external DTD) reads as empty text.
    xercesc::InputSource* resolveEntity(const XMLCh* publicId, const XMLCh* systemId) override;

    // Reads the document. A root, when given, takes the document element; the answer is the
    // node of the document element. Each run starts afresh.
    virtual Rc::Pointer<INode> run(const Rc::Pointer<INode>& root) = 0;

    // Not owned; must outlive the runs.
    void setNodeFactory(NodeFactory* nodeFactory) { factory = nodeFactory; }
    // Lets go of the open nodes and the root.
    void reset();

protected:
    NodeReaderImpl() = default;

    // The common part of run: a fresh SAX2 reader parses the source into the tree. The
    // parser's own exceptions pass to the caller.
    Rc::Pointer<INode> parse(const xercesc::InputSource& source, const Rc::Pointer<INode>& presetRoot);

private:
    XercesPlatform m_platform;
    Mem::CheckedPointer<NodeFactory> factory;
    std::deque<Rc::Pointer<INode>> stack;
    Rc::Pointer<INode> root;
};

// Reads one file. The file is opened when the reader is made (a path that names no regular
// file that can be opened throws System::Path::Exception "Failed to open XML file ") and read
// from its start by every run.
class FileNodeReaderImpl : public NodeReaderImpl {
public:
    explicit FileNodeReaderImpl(const System::Path& path);

    // A fatal parse error throws Lang::Exception with the parser's message; exceptions of the
    // standard family pass unchanged; anything else throws
    // "Exception occurred while parsing: <path>".
    Rc::Pointer<INode> run(const Rc::Pointer<INode>& root) override;

private:
    System::Path m_inputFile;
};

// Reads a document held in a narrow string (its bytes as they are; the document's declaration
// names their encoding). The text is copied.
class StringNodeReaderImpl : public NodeReaderImpl {
public:
    explicit StringNodeReaderImpl(const Lang::String& text);

    // As the file reader; anything else throws "Exception occurred while parsing".
    Rc::Pointer<INode> run(const Rc::Pointer<INode>& root) override;

private:
    Lang::String m_text;
};

} // namespace Xml::Private
