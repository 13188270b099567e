// Helpers of the XML tests: a scratch folder, whole-file reads and writes, and a node that
// writes down what the reader does to it.
#pragma once

#include "Lang/String.h"
#include "Mem/RefCount.h"
#include "System/Path.h"
#include "Xml/INode.h"

#include "testing/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace XmlTest {

// A fresh folder, removed with everything in it afterwards, whose files are also named as
// System::Path.
class ScratchFolder : public ZelkTest::TempFolder {
public:
    System::Path path(const std::string& name) const { return System::Path(native(name)); }
    std::string folder() const { return native(); }
};

// At most 1 MiB, so that a file that turned into a device cannot stall a test.
inline std::string readFile(const std::string& nativePath)
{
    std::ifstream in(nativePath, std::ios::binary);
    std::string bytes(1 << 20, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

inline void writeFile(const std::string& nativePath, const std::string& bytes)
{
    std::ofstream out(nativePath, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A node that answers its attributes in the order they came and writes down every call the
// reader makes. An attribute "answer" hands the rest of the element to `redirect`.
class RecordingNode : public Xml::INode {
public:
    Lang::String getNodeAttributeByName(const Lang::String& name) const override
    {
        for (const auto& [n, t] : attributes) {
            if (n == name) {
                return t;
            }
        }
        return {};
    }
    void getNodeAttributes(AttributeMap& out) const override
    {
        for (const auto& [n, t] : attributes) {
            out[n] = t;
        }
    }
    Rc::Pointer<Xml::INode> setNodeAttributeByName(const Lang::String& name, const Lang::String& text) override
    {
        if (name == "throw") {
            throw 42; // not of the standard exception family
        }
        if (name == "answer") {
            return redirect;
        }
        attributes.emplace_back(name, text);
        return this;
    }
    void addChildNode(const Rc::Pointer<Xml::INode>& child) override { children.push_back(child); }
    Rc::Pointer<Xml::INode> getChildNodeByName(const Lang::String&) const override { return nullptr; }
    void getChildNodes(NodeList& out) const override { out.insert(out.end(), children.begin(), children.end()); }
    Lang::String getNodeText() const override { return texts.empty() ? Lang::String() : texts.back(); }
    void setNodeText(const Lang::String& text) override { texts.push_back(text); }
    Rc::Pointer<Xml::INode> getParentNode() const override { return parent; }
    void setParentNode(const Rc::Pointer<Xml::INode>& p) override { parent = p.get(); }
    Lang::String getNodeName() const override { return elementName; }
    void setNodeName(const Lang::String& name) override { names.push_back(name); }
    void endNode() override { ++ends; }
    bool isPersistent() const override { return persistent; }

    Lang::String elementName = "Node";
    std::vector<std::pair<Lang::String, Lang::String>> attributes;
    std::vector<Lang::String> texts;
    std::vector<Lang::String> names; // every setNodeName
    NodeList children;
    Xml::INode* parent = nullptr;
    int ends = 0;
    bool persistent = true;
    Rc::Pointer<Xml::INode> redirect;
};

inline Rc::Pointer<RecordingNode> asRecording(const Rc::Pointer<Xml::INode>& node)
{
    return Rc::Pointer<RecordingNode>(dynamic_cast<RecordingNode*>(node.get()));
}

} // namespace XmlTest
