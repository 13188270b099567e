/*
 * Builds and changes a tree of named values whose assigned contents are converted and whose
 * changes are reported to listeners. setType brings the value and default value to what a type
 * code asks for, and storeValue then converts later assignments to the atom type the target
 * already holds, so the type has to be set before the values. Ownership runs downwards through the
 * counted pointers in m_children, while m_parent is a raw link mirrored in the parent's m_linked,
 * which linkParent keeps in step. The XML node methods at the end map onto the same tree
 * operations.
 */
#include "App/Property.h"

#include "Lang/Throw.h"
#include "Xtl/StreamFlags.h"
#include "Xtl/StringCast.h"

#include <algorithm>

namespace App {

namespace {

// Serves both a property's type code and a variant's own type id; the two share the numbers 0 to
// 15, which is why the casts to Lang::AtomType hold for either.
bool isConvertedToAtomType(int32_t code)
{
    return code >= 0 && code <= 15;
}

} // namespace

// ---- Construction -----------------------------------------------------------------------

Property::Property(const Lang::String& name, int32_t type, const Lang::Variant& value, const Pointer& parent,
                   bool persistent, bool readOnly)
    : m_defaultValue(int32_t(0)),
      m_behavior(Lang::DefaultBehavior::instance()),
      m_name(name),
      m_persistent(persistent),
      m_value(int32_t(0))
{
    // Bool prints as a word here; a node from the default constructor lacks this flag.
    m_formatSpec.flags |= Xtl::Ios::boolalpha;
    // The type goes first because storeValue converts to whatever the target holds by then. With
    // type -1, setType returns early and the int32 zeros from the initialiser list stay as the
    // targets.
    setType(type);
    setDefaultValue(value);
    setValue(value);
    // Set directly and only now: the setters above throw once the flag is on.
    m_readOnly = readOnly;
    // Linked last: a constructor that throws leaves no link behind.
    linkParent(parent.get());
}

Property::Property() = default;

Property::~Property()
{
    // The links are cleared by hand because linkParent would erase from m_linked during the loop.
    // It must happen before the members go: m_linked is destroyed before m_children, and a child
    // released then would otherwise search a dead vector in its own destructor.
    for (Property* linked : m_linked) {
        linked->m_parent = nullptr;
    }
    m_linked.clear();
    linkParent(nullptr);
}

void Property::linkParent(Property* parent)
{
    if (parent == m_parent) {
        return;
    }
    if (m_parent) {
        auto& siblings = m_parent->m_linked;
        auto at = std::find(siblings.begin(), siblings.end(), this);
        // Order in m_linked means nothing, so the last entry fills the gap: removing a from a, b,
        // c leaves c, b.
        if (at != siblings.end()) {
            *at = siblings.back();
            siblings.pop_back();
        }
    }
    m_parent = parent;
    if (m_parent) {
        m_parent->m_linked.push_back(this);
    }
}

// ---- Listeners --------------------------------------------------------------------------

bool Property::addListener(PropertyListener* listener)
{
    // Listeners are held as raw pointers and not owned, so one must be removed before it is
    // destroyed.
    return m_listeners.insert(listener).second;
}

bool Property::removeListener(PropertyListener* listener)
{
    m_listeners.erase(listener);
    return true;
}

void Property::notify(Notification notification)
{
    // Also what keeps construction quiet: no listener can be registered yet.
    if (m_listeners.empty()) {
        return;
    }
    // A listener may add or remove listeners, or drop the last other reference to this
    // property, while it runs.
    const std::vector<PropertyListener*> snapshot(m_listeners.begin(), m_listeners.end());
    const Pointer self(this);
    for (PropertyListener* listener : snapshot) {
        // Checked against the live set because a removed listener may already be destroyed. One
        // added during the loop is not in the snapshot and first hears the next notification.
        if (m_listeners.count(listener) == 0) {
            continue;
        }
        (listener->*notification)(self);
    }
}

// ---- Tree -------------------------------------------------------------------------------

Property::PropertyList::const_iterator Property::findChild(const Property* child) const
{
    // Compares identity, not name, so siblings with equal names can coexist.
    return std::find_if(m_children.begin(), m_children.end(), [child](const Pointer& p) { return p.get() == child; });
}

Property::Pointer Property::createChild(const Lang::String& name, int32_t type, const Lang::Variant& value,
                                        bool persistent, bool readOnly)
{
    Pointer child = Rc::Heap<Property>::create(name, type, value, Pointer(this), persistent, readOnly);
    addProperty(child);
    child->m_extensible = m_extensible;
    return child;
}

bool Property::isAncestor(const Pointer& child) const
{
    for (const Property* node = this; node; node = node->m_parent) {
        if (node == child.get()) {
            return true;
        }
    }
    return false;
}

Property::Pointer Property::addProperty(const Pointer& pProperty)
{
    if (!pProperty) {
        LANG_THROW(Lang::NullPointerException("pProperty"));
    }
    // A counted copy: the argument may live in a list that changes below.
    const Pointer child = pProperty;
    if (isAncestor(child)) {
        LANG_THROW(Lang::Exception("Circular reference detected when setting parent"));
    }
    if (findChild(child.get()) != m_children.end()) {
        return child;
    }
    // A link does not prove membership. A node from createChild already names this property but is
    // in no list yet, so removeProperty finds nothing and the node is simply appended below.
    if (child->m_parent) {
        child->m_parent->removeProperty(child);
    }
    child->linkParent(this);
    m_children.push_back(child);
    notify(&PropertyListener::onChildrenChanged);
    return child;
}

void Property::removeProperty(const Pointer& pProperty)
{
    if (!pProperty) {
        return;
    }
    auto at = findChild(pProperty.get());
    if (at == m_children.end()) {
        return;
    }
    // Released when this call ends, after the listeners have run.
    const Pointer child = *at;
    m_children.erase(at);
    notify(&PropertyListener::onChildrenChanged);
}

void Property::removeProperty(const Lang::String& name)
{
    // An unknown name yields null and is ignored, whereas an unknown position in the next overload
    // throws.
    removeProperty(getPropertyByName(name));
}

void Property::removeProperty(uint32_t pos)
{
    removeProperty(getPropertyByPos(pos));
}

Property::Pointer Property::getPropertyByName(const Lang::String& name) const
{
    auto at = std::find_if(m_children.begin(), m_children.end(),
                           [&name](const Pointer& child) { return child->m_name == name; });
    return at == m_children.end() ? Pointer() : *at;
}

Property::Pointer Property::getPropertyByPos(uint32_t pos) const
{
    if (pos >= getPropertyCount()) {
        LANG_THROW(Lang::OutOfRangeException("pos", pos));
    }
    return m_children[pos];
}

Property::PropertyList Property::getPropertiesByRange(uint32_t startPos, uint32_t endPos) const
{
    if (endPos < startPos) {
        LANG_THROW(Lang::OutOfRangeException("endPos", endPos));
    }
    // Together with the check above this bounds startPos too. Without children every range throws,
    // even 0 to 0.
    if (endPos >= getPropertyCount()) {
        LANG_THROW(Lang::OutOfRangeException("endPos", endPos));
    }
    // The end iterator is exclusive, hence the extra 1: positions 1 to 3 give three children.
    return PropertyList(m_children.begin() + startPos, m_children.begin() + endPos + 1);
}

// ---- State ------------------------------------------------------------------------------

void Property::setName(const Lang::String& name)
{
    if (m_readOnly) {
        LANG_THROW(Lang::Exception("Attempting to write to read-only Property"));
    }
    if (name == m_name) {
        return;
    }
    m_name = name;
    notify(&PropertyListener::onNameChanged);
}

void Property::convertToType(Lang::Variant& target) const
{
    const int32_t code = m_type;
    if (isConvertedToAtomType(code)) {
        target = target.convert(static_cast<Lang::AtomType>(code), m_behavior);
    } else if (code == 17 || code == 21) {
        target = target.convert(Lang::AtomType::String8, m_behavior);
    } else if (code >= 18 && code <= 20) {
        // An integer keeps its own width and sign, so an Int32 of -5 stays -5; only other contents
        // become Uint32.
        if (!target.isSignedInteger() && !target.isUnsignedInteger()) {
            target = target.convert(Lang::AtomType::Uint32, m_behavior);
        }
    } else if (code >= 22 && code <= 24) {
        target = target.convert(Lang::AtomType::StringUtf16, m_behavior);
    } else {
        // The old content is dropped, and a later setType starts from Empty.
        target = Lang::Variant();
    }
}

void Property::setType(int32_t type)
{
    if (m_readOnly) {
        LANG_THROW(Lang::Exception("Attempting to write to read-only Property"));
    }
    if (type == m_type) {
        return;
    }
    m_type = type;
    // Both values are converted before listeners run, and only onTypeChanged is sent for them.
    convertToType(m_value);
    convertToType(m_defaultValue);
    notify(&PropertyListener::onTypeChanged);
}

void Property::storeValue(Lang::Variant& target, const Lang::Variant& value, Notification notification)
{
    if (target == value) {
        return;
    }
    // Read before the target is overwritten. If the target is Empty, the new value keeps its own
    // type, which then governs the next assignment.
    const int32_t typeId = target.getTypeId();
    // Null in a default-constructed node until setBehavior installs one.
    if (m_behavior) {
        target = Lang::Variant(value, m_behavior);
    } else {
        target = value;
    }
    // Keeps the atom type the value had; enumerations and Empty values are not converted.
    if (isConvertedToAtomType(typeId)) {
        target = target.convert(static_cast<Lang::AtomType>(typeId), m_behavior);
    }
    notify(notification);
}

void Property::setValue(const Lang::Variant& value)
{
    if (m_readOnly) {
        LANG_THROW(Lang::Exception("Attempting to write to read-only Property"));
    }
    storeValue(m_value, value, &PropertyListener::onValueChanged);
}

void Property::setDefaultValue(const Lang::Variant& value)
{
    if (m_readOnly) {
        LANG_THROW(Lang::Exception("Attempting to write to read-only Property"));
    }
    storeValue(m_defaultValue, value, &PropertyListener::onDefaultValueChanged);
}

void Property::setBehavior(const Rc::Pointer<Lang::Behavior>& behavior)
{
    if (m_readOnly) {
        LANG_THROW(Lang::Exception("Attempting to write to read-only Property"));
    }
    m_behavior = behavior;
    // Both variants are rebuilt from their bare atoms so that they carry the new behaviour as
    // well.
    m_defaultValue = Lang::Variant(m_defaultValue.getAtom(), m_behavior);
    m_value = Lang::Variant(m_value.getAtom(), m_behavior);
}

void Property::setReadOnly(bool readOnly)
{
    // Not guarded by the flag itself; otherwise a read-only property could never be made writable
    // again.
    if (readOnly == m_readOnly) {
        return;
    }
    m_readOnly = readOnly;
    notify(&PropertyListener::onReadOnlyChanged);
}

Rc::Pointer<Lang::EnumBehavior> Property::createEnumBehavior()
{
    // Takes the name as it is now; setName does not touch the behaviour later.
    Rc::Pointer<Lang::EnumBehavior> behavior = Rc::Heap<Lang::EnumBehavior>::create(m_name);
    setBehavior(behavior);
    return behavior;
}

// ---- Xml::INode: children, parent, element ----------------------------------------------

void Property::addChildNode(const Rc::Pointer<Xml::INode>& child)
{
    addProperty(Pointer(dynamic_cast<Property*>(child.get())));
}

Rc::Pointer<Xml::INode> Property::getChildNodeByName(const Lang::String& name) const
{
    return getPropertyByName(name);
}

void Property::getChildNodes(NodeList& out) const
{
    // Appends to the caller's list without clearing it.
    out.insert(out.end(), m_children.begin(), m_children.end());
}

Lang::String Property::getNodeText() const
{
    return Lang::String();
}
void Property::setNodeText(const Lang::String&) {}

Rc::Pointer<Xml::INode> Property::getParentNode() const
{
    return Rc::Pointer<Xml::INode>(m_parent);
}

void Property::setParentNode(const Rc::Pointer<Xml::INode>& parent)
{
    Property* newParent = dynamic_cast<Property*>(parent.get());
    if (!newParent) {
        if (m_parent) {
            // The parent's list may hold the last reference, so this one keeps the object alive
            // until linkParent has run. That call is needed because removeProperty leaves the link
            // in place.
            const Pointer self(this);
            m_parent->removeProperty(self);
            linkParent(nullptr);
        }
        return;
    }
    newParent->addProperty(Pointer(this));
}

Lang::String Property::getNodeName() const
{
    return Xtl::string_cast<Lang::String>("Property");
}
void Property::setNodeName(const Lang::String&) {}
void Property::endNode()
{
    forgetElementTexts();
}

} // namespace App
