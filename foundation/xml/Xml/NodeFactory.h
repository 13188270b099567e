// Xml::NodeFactory: element names to node creators.
//
// Names are compared byte-wise (case-sensitive). The factory holds one reference to each
// creator. A node type's element name is the name its nodes answer with getNodeName, so
// registerCreator<App::Property> registers under "Property".
#pragma once

#include "Lang/String.h"
#include "Mem/RefCount.h"
#include "Xml/INode.h"
#include "Xml/NodeCreator.h"

#include <map>

namespace Xml {

class NodeFactory {
public:
    NodeFactory() = default;
    NodeFactory(const NodeFactory&) = delete;
    NodeFactory& operator=(const NodeFactory&) = delete;

    // Registers the creator under T's element name. A name that already has a creator throws
    // "<name> Node Creator has already been registered" and keeps the first one.
    template<class T>
    void registerCreator(const Rc::Pointer<INodeCreator>& creator)
    {
        registerCreatorByName(elementNameOf<T>(), creator);
    }

    // Removes the creator of that name, if there is one.
    void unregisterCreator(const Lang::String& nodeTypeName);

    // The creator's new node; null when no creator has that name.
    Rc::Pointer<INode> createNode(const Lang::String& nodeTypeName) const;

private:
    // The element name of T's nodes, asked of a default-constructed T.
    template<class T>
    static Lang::String elementNameOf()
    {
        return Rc::Heap<T>::create()->getNodeName();
    }

    void registerCreatorByName(const Lang::String& nodeTypeName, const Rc::Pointer<INodeCreator>& creator);

    std::map<Lang::String, Rc::Pointer<INodeCreator>> m_creators;
};

} // namespace Xml
