// App::Property: one node of a tree of settings.
//
// A node has a name, a value and a default value (Lang::Variant), a property type code that
// decides how every value assigned to it is converted, the flags persistent, read-only and
// extensible, and an ordered list of children (the parent holds one reference to each).
// Every change is reported to the node's listeners. As an Xml::INode each property is one
// element "Property" with the attributes "_name", "defaultValue", "readOnly", "type" and
// "value"; reading a file into an existing tree merges elements by "_name".
//
// Type codes and the conversion of value and default value each one selects:
//   -1 none (the initial code); 0..15 the atom type of that code; 16 Empty;
//   17, 21 String8; 18..20 Uint32 unless already an integer; 22..24 StringUtf16;
//   any other code (also -1 set later) Empty.
// Afterwards setValue and setDefaultValue convert to the atom type their variant last had.
//
// The parent link is a back-pointer that is never left dangling: a removed child still
// answers its former parent while that parent lives, and null once it is gone.
//
// Made only through Rc::Heap<App::Property>::create; never copied. One thread at a time.
#pragma once

#include "App/PropertyListener.h"
#include "Lang/Behavior.h"
#include "Lang/EnumBehavior.h"
#include "Lang/FormatSpec.h"
#include "Lang/String.h"
#include "Lang/Variant.h"
#include "Mem/RefCount.h"
#include "Xml/INode.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace App {

class Property : public Xml::INode {
public:
    using Pointer = Rc::Pointer<Property>;
    using PropertyList = std::vector<Pointer>;

    // The parent is only recorded: the new property is not added to its children.
    // Notifies nobody.
    Property(const Lang::String& name, int32_t type, const Lang::Variant& value, const Pointer& parent,
             bool persistent = true, bool readOnly = false);
    // The node that the XML reader creates: empty name, type -1, persistent, writable,
    // extensible, Empty values, no behaviour, default print format (Bool prints 1 and 0).
    Property();
    Property(const Property&) = delete;
    Property& operator=(const Property&) = delete;

    // ---- Xml::INode ---------------------------------------------------------------------
    // "_name", "defaultValue", "readOnly", "type" or "value"; any other name throws.
    Lang::String getNodeAttributeByName(const Lang::String& name) const override;
    void getNodeAttributes(AttributeMap& out) const override;
    // Applies one attribute read from a file, with the read-only flag lifted meanwhile;
    // "_name" merges the node into an existing child of the same name, drops it under a
    // parent that is not extensible, or names it. A value's text converts by the element's
    // type code whether "type" comes before or after it (texts before it are read again when
    // it comes); a text that converts to nothing (a Bool that
    // is no truth word or number, a Blob, a code without values) stays the text, so a file
    // loses nothing and saves as it loaded. A Char16 value's text is the decimal number of its
    // code unit, as it prints (the empty text of older files is NUL; other text gives its
    // first character), so a character reads back as the character it was.
    Rc::Pointer<Xml::INode> setNodeAttributeByName(const Lang::String& name, const Lang::String& text) override;
    // addProperty of the node as a property (anything else throws like a null child).
    void addChildNode(const Rc::Pointer<Xml::INode>& child) override;
    // getPropertyByName: compares property names, not element names.
    Rc::Pointer<Xml::INode> getChildNodeByName(const Lang::String& name) const override;
    void getChildNodes(NodeList& out) const override;
    Lang::String getNodeText() const override;           // always empty
    void setNodeText(const Lang::String& text) override; // ignored
    Rc::Pointer<Xml::INode> getParentNode() const override;
    // Null (or not a property): leaves the parent; else the new parent's addProperty.
    void setParentNode(const Rc::Pointer<Xml::INode>& parent) override;
    Lang::String getNodeName() const override;           // always "Property"
    void setNodeName(const Lang::String& name) override; // ignored
    void endNode() override;                             // forgets the element's texts
    bool isPersistent() const override { return m_persistent; }

    virtual ~Property();

    // True when the listener was not registered before.
    virtual bool addListener(PropertyListener* listener);
    // True: the listener is not registered afterwards.
    virtual bool removeListener(PropertyListener* listener);

    // ---- Tree -----------------------------------------------------------------------------
    // A new child with this property as parent, added, with this property's extensible flag.
    Pointer createChild(const Lang::String& name, int32_t type, const Lang::Variant& value, bool persistent = true,
                        bool readOnly = false);
    // Appends the child (taking it from a former parent first) and answers it. A null child
    // and a child that is this property or one of its ancestors throw; a child that is
    // already here changes nothing.
    Pointer addProperty(const Pointer& child);
    // Removes the child from the list (nothing when it is not there). The child keeps its
    // parent link.
    void removeProperty(const Pointer& child);
    void removeProperty(const Lang::String& name);
    void removeProperty(uint32_t pos);
    // The first child with that name (byte-wise), or null.
    Pointer getPropertyByName(const Lang::String& name) const;
    // A position not below the count throws.
    Pointer getPropertyByPos(uint32_t pos) const;
    // The children from startPos to endPos, both included; endPos below startPos, or not
    // below the count, throws.
    PropertyList getPropertiesByRange(uint32_t startPos, uint32_t endPos) const;
    uint32_t getPropertyCount() const { return static_cast<uint32_t>(m_children.size()); }
    PropertyList getProperties() const { return m_children; }
    // True when `child` is this property or one of its ancestors (up to the root).
    bool isAncestor(const Pointer& child) const;

    // ---- State ----------------------------------------------------------------------------
    // The five setters below throw while the property is read-only.
    Lang::String getName() const { return m_name; }
    void setName(const Lang::String& name);
    int32_t getType() const { return m_type; }
    void setType(int32_t type);
    Lang::Variant getValue() const { return m_value; }
    void setValue(const Lang::Variant& value);
    Lang::Variant getDefaultValue() const { return m_defaultValue; }
    void setDefaultValue(const Lang::Variant& value);
    Rc::Pointer<Lang::Behavior> getBehavior() const { return m_behavior; }
    void setBehavior(const Rc::Pointer<Lang::Behavior>& behavior);

    bool isReadOnly() const { return m_readOnly; }
    void setReadOnly(bool readOnly);
    void setPersistent(bool persistent) { m_persistent = persistent; }
    bool isExtensible() const { return m_extensible; }
    void setExtensible(bool extensible) { m_extensible = extensible; }
    Lang::FormatSpec<char> getFormatSpec() const { return m_formatSpec; }
    void setFormatSpec(const Lang::FormatSpec<char>& spec) { m_formatSpec = spec; }

    // A new enumeration named after the property, installed with setBehavior.
    Rc::Pointer<Lang::EnumBehavior> createEnumBehavior();

private:
    using Notification = void (PropertyListener::*)(Rc::Pointer<Property>);

    // Calls one notification on every listener registered now, in the set's order; a
    // listener that an earlier one removed is skipped.
    void notify(Notification notification);
    // Stores a value by the rules of setValue (without the read-only check).
    void storeValue(Lang::Variant& target, const Lang::Variant& value, Notification notification);
    // The conversion that the type code selects.
    void convertToType(Lang::Variant& target) const;
    // Points the parent link at `parent`, keeping the parents' lists of linked nodes.
    void linkParent(Property* parent);
    PropertyList::const_iterator findChild(const Property* child) const;
    // A value printed with the print format, into a fresh string stream.
    Lang::String printValue(const Lang::Variant& value) const;
    // The value a file's text gives for target (the value or the default value): the text
    // with the property's behaviour converted as storing would, by the type code when target
    // holds nothing of the type (so the order of the element's attributes does not matter),
    // for a Char16 the character the text prints; a text that converts to nothing stays the
    // text.
    Lang::Variant variantOfText(const std::string& text, const Lang::Variant& target) const;
    // The text of value or default value that the element being read gave, and the value it
    // made; read again when the element's type follows it.
    struct ElementText {
        std::string text;
        Lang::Variant made;
    };
    // Stores a file's text into target (the value or the default value), notifying when the
    // value changes, and remembers it in `given`.
    void storeText(Lang::Variant& target, const std::string& text, Notification notification,
                   std::optional<ElementText>& given);
    // After a file's type changed the type code: the texts the element gave before read as
    // they would after the type; value and default value that were texts otherwise (a
    // program's) become the Char16 characters they print, or stay the texts when the
    // conversion made nothing of them.
    void readTextsUnderType(const Lang::Variant& valueBefore, const Lang::Variant& defaultBefore);
    // The element's texts are done with (its type came, it ended, or another element goes on
    // in this property).
    void forgetElementTexts();

    Property* m_parent = nullptr;
    Lang::Variant m_defaultValue;
    Rc::Pointer<Lang::Behavior> m_behavior;
    Lang::FormatSpec<char> m_formatSpec;
    Lang::String m_name;
    bool m_persistent = true;
    bool m_readOnly = false;
    bool m_extensible = true;
    int32_t m_type = -1;
    Lang::Variant m_value;
    PropertyList m_children;
    std::set<PropertyListener*> m_listeners;
    // Every property whose parent link names this one (the children, and removed children
    // that still answer it); their links are cleared when this property goes.
    std::vector<Property*> m_linked;
    // The texts of value and default value given by the element being read before its type.
    std::optional<ElementText> m_valueText;
    std::optional<ElementText> m_defaultText;
};

} // namespace App
