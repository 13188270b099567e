// Xml::INode: a node that reads and writes itself as one XML element.
//
// The node reader builds trees through it (a node per element: attributes one by one,
// character data, child elements, the end tag) and the writer walks trees through it.
#pragma once

#include "Lang/String.h"
#include "Mem/RefCount.h"

#include <map>
#include <vector>

namespace Xml {

class INode : public Rc::IRefCount {
public:
    // Attribute names to texts, ordered byte-wise by name (the order the writer emits).
    using AttributeMap = std::map<Lang::String, Lang::String>;
    using NodeList = std::vector<Rc::Pointer<INode>>;

    // The text of one attribute.
    virtual Lang::String getNodeAttributeByName(const Lang::String& name) const = 0;
    // Sets every attribute of the node in `out` (other entries stay).
    virtual void getNodeAttributes(AttributeMap& out) const = 0;
    // Applies one attribute read from a file; answers the node that receives the element's
    // remaining attributes, its text and its child elements (normally this node).
    virtual Rc::Pointer<INode> setNodeAttributeByName(const Lang::String& name, const Lang::String& text) = 0;
    virtual void addChildNode(const Rc::Pointer<INode>& child) = 0;
    // Null when there is none.
    virtual Rc::Pointer<INode> getChildNodeByName(const Lang::String& name) const = 0;
    // Appends the children in their order.
    virtual void getChildNodes(NodeList& out) const = 0;
    // The element's character data.
    virtual Lang::String getNodeText() const = 0;
    virtual void setNodeText(const Lang::String& text) = 0;
    virtual Rc::Pointer<INode> getParentNode() const = 0;
    virtual void setParentNode(const Rc::Pointer<INode>& parent) = 0;
    // The element name.
    virtual Lang::String getNodeName() const = 0;
    virtual void setNodeName(const Lang::String& name) = 0;
    // The element's end tag has been read.
    virtual void endNode() = 0;
    // Whether the writer writes this node and its subtree.
    virtual bool isPersistent() const { return true; }

protected:
    INode() = default;
    INode(const INode&) = default;
    INode& operator=(const INode&) = default;
    ~INode() = default;
};

} // namespace Xml
