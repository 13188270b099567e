/*
 * Forwards each call to an implementation chosen by the constructor: one for files, one for text.
 */
#include "Xml/NodeReader.h"

#include "Xml/NodeReaderImpl.h"

namespace Xml {

NodeReader::NodeReader(const System::Path& path) : m_impl(std::make_unique<Private::FileNodeReaderImpl>(path)) {}

NodeReader::NodeReader(const Lang::String& text) : m_impl(std::make_unique<Private::StringNodeReaderImpl>(text)) {}

// Defined here because deleting m_impl needs the complete implementation class.
NodeReader::~NodeReader() = default;

void NodeReader::setNodeFactory(NodeFactory* factory)
{
    m_impl->setNodeFactory(factory);
}

void NodeReader::reset()
{
    m_impl->reset();
}

Rc::Pointer<INode> NodeReader::read(const Rc::Pointer<INode>& root)
{
    return m_impl->run(root);
}

} // namespace Xml
