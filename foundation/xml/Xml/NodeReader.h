// Xml::NodeReader: reads an XML document, from a file or from a narrow string, into a tree of
// Xml::INode objects made by a node factory.
//
//     Xml::NodeFactory factory;
//     factory.registerCreator<App::Property>(Rc::Heap<Xml::NodeCreator<App::Property>>::create());
//     Xml::NodeReader reader(path);
//     reader.setNodeFactory(&factory);
//     Rc::Pointer<Xml::INode> tree = reader.read(nullptr);   // or read(existingRoot) to merge
//
// See Xml/NodeReaderImpl.h for the rules and the failures.
#pragma once

#include "Lang/String.h"
#include "Mem/RefCount.h"
#include "System/Path.h"
#include "Xml/INode.h"

#include <memory>

namespace Xml {

class NodeFactory;

namespace Private {
class NodeReaderImpl;
} // namespace Private

class NodeReader {
public:
    // Opens the file (a file that cannot be opened throws System::Path::Exception).
    explicit NodeReader(const System::Path& path);
    // The document in narrow text.
    explicit NodeReader(const Lang::String& text);
    ~NodeReader();
    NodeReader(const NodeReader&) = delete;
    NodeReader& operator=(const NodeReader&) = delete;

    // Not owned; must outlive the reads.
    void setNodeFactory(NodeFactory* factory);
    // Lets go of what a failed read left behind.
    void reset();
    // Reads the document; a root, when given, takes the document element. Answers the node of
    // the document element.
    Rc::Pointer<INode> read(const Rc::Pointer<INode>& root);

private:
    std::unique_ptr<Private::NodeReaderImpl> m_impl;
};

} // namespace Xml
