// Xml::INodeCreator: makes the node for one element name; Xml::NodeCreator<T>: the creator
// of default-constructed T nodes. Creators are counted objects, made through Rc::Heap:
//
//     factory.registerCreator<App::Property>(Rc::Heap<Xml::NodeCreator<App::Property>>::create());
#pragma once

#include "Mem/RefCount.h"
#include "Xml/INode.h"

namespace Xml {

class INodeCreator : public Rc::IRefCount {
public:
    virtual ~INodeCreator() = default;

    // A new node; null when none can be made.
    virtual Rc::Pointer<INode> createNode() = 0;

protected:
    INodeCreator() = default;
    INodeCreator(const INodeCreator&) = default;
    INodeCreator& operator=(const INodeCreator&) = default;
};

template<class T>
class NodeCreator : public INodeCreator {
public:
    Rc::Pointer<INode> createNode() override { return Rc::Heap<T>::create(); }
};

} // namespace Xml
