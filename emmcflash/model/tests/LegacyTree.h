// Trees of the older image layout built in code, as the parser would have made them had it
// taken "image", and the legacy plans a root builds of them.
#pragma once

#include "ElemStoreRoot.h"
#include "PhysicalPartition.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace LegacyTree {

// One element of a tree built in code: its tag, its attributes in order and its children.
struct Node {
    std::u16string tag;
    std::vector<std::pair<std::u16string, std::u16string>> attributes;
    std::vector<Node> children;
};

inline void fill(CElemStoreBase& parent, const Node& node)
{
    CElemStoreBase& element = parent.AddChild(node.tag);
    for (const auto& [name, value] : node.attributes) {
        element.SetAttribute(name, value);
    }
    for (const Node& child : node.children) {
        fill(element, child);
    }
}

// A root holding an image document with these physical partitions, as the parser would have
// made it had it taken "image".
inline void makeImage(CElemStoreRoot& root, const std::vector<Node>& physicalPartitions)
{
    root.m_kind = CElemStoreRoot::KindImage;
    root.m_image.m_inUse = true;
    for (const Node& node : physicalPartitions) {
        fill(root.m_image, node);
    }
}

inline Node file(const std::u16string& name, const std::u16string& offset)
{
    return {u"file", {{u"name", name}, {u"offset", offset}}, {}};
}

inline Node primary(const std::u16string& bootable, const std::u16string& size, const std::u16string& type,
                    std::vector<Node> children = {})
{
    return {u"primary", {{u"bootable", bootable}, {u"order", u"1"}, {u"size", size}, {u"type", type}}, children};
}

inline Node extended(const std::u16string& size, const std::u16string& type, std::vector<Node> files = {})
{
    return {u"extended", {{u"order", u"1"}, {u"size", size}, {u"type", type}}, files};
}

inline Node physicalPartition(const std::u16string& number, std::vector<Node> primaries)
{
    return {u"physical_partition", {{u"number", number}}, primaries};
}

// The legacy plans a root builds.
inline std::vector<std::unique_ptr<CPhysicalPartition>> build(const std::vector<Node>& physicalPartitions)
{
    CElemStoreRoot root;
    makeImage(root, physicalPartitions);
    std::vector<std::unique_ptr<CPhysicalPartition>> plan;
    root.Build(plan);
    return plan;
}

} // namespace LegacyTree
