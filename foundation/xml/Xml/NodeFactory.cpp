/*
 * Keeps a map from element name to creator and makes nodes through it, refusing a second
 * registration of a name.
 */
#include "Xml/NodeFactory.h"

#include "Lang/Exception.h"
#include "Lang/Throw.h"

namespace Xml {

void NodeFactory::registerCreatorByName(const Lang::String& nodeTypeName, const Rc::Pointer<INodeCreator>& creator)
{
    if (m_creators.find(nodeTypeName) != m_creators.end()) {
        LANG_THROW(Lang::Exception(nodeTypeName + " Node Creator has already been registered"));
    }
    m_creators.emplace(nodeTypeName, creator);
}

void NodeFactory::unregisterCreator(const Lang::String& nodeTypeName)
{
    m_creators.erase(nodeTypeName);
}

Rc::Pointer<INode> NodeFactory::createNode(const Lang::String& nodeTypeName) const
{
    const auto found = m_creators.find(nodeTypeName);
    if (found == m_creators.end() || !found->second) {
        // A name registered with a null creator stays taken, yet answers null like an unknown one.
        return nullptr;
    }
    return found->second->createNode();
}

} // namespace Xml
