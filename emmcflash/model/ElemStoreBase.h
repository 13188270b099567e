// The element store: the in-memory tree of one parsed definition file (raw program, patch or
// build contents), one class per XML element. The parser builds the tree through AddChild,
// SetAttribute and SetText while it walks the document; the completeness check walks it with
// Visit. An element owns its children: repeated children in lists in document order, single
// ones embedded in their parent. Children the format does not name for an element land in
// its list of ignored elements (CElemStoreNull), together with everything inside them.
//
// Each element class writes its tag and attribute rules as tables (ElemStoreChildRule,
// ElemStoreAttributeRule below); names compare with ASCII case folding, as written in the
// document otherwise, so a prefixed name ("x:program") matches nothing.
#pragma once

#include "Lang/String.h"

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

class CElemStoreVisitorBase;
class CElemStoreNull;

// A refusal of the store: the element type index (its name is the parser's, see
// CExDOMTraverseDef) and the tag, attribute name, value or message that caused it.
class CExcElemStore {
public:
    CExcElemStore(uint32_t typeIndex, Lang::String text) : m_typeIndex(typeIndex), m_text(std::move(text)) {}

    uint32_t m_typeIndex;
    Lang::String m_text;
};

class CElemStoreBase {
public:
    virtual ~CElemStoreBase();

    // The store that takes the child element's attributes, text and children; never null.
    virtual CElemStoreBase& AddChild(const Lang::String& tag) = 0;
    virtual void SetAttribute(const Lang::String& name, const Lang::String& value) = 0;
    // Reports this element to the visitor, then its children with depth + 1.
    virtual void Visit(CElemStoreVisitorBase& visitor, int32_t depth) = 0;
    // Forwards to the children of the main lists.
    virtual void Sort() = 0;
    // One text node of this element; ignored unless the element holds text.
    virtual void SetText(const Lang::String& text);
};

using ElemStoreIgnored = std::vector<std::unique_ptr<CElemStoreNull>>;

// Any element the format does not name where it stands: takes every child into its own list
// and ignores attributes and text.
class CElemStoreNull : public CElemStoreBase {
public:
    CElemStoreNull() = default;
    // Frees the children level by level, so that any depth of nesting is freed.
    ~CElemStoreNull() override;
    CElemStoreNull(const CElemStoreNull&) = delete;
    CElemStoreNull& operator=(const CElemStoreNull&) = delete;

    CElemStoreBase& AddChild(const Lang::String& tag) override;
    void SetAttribute(const Lang::String&, const Lang::String&) override {}
    void Visit(CElemStoreVisitorBase&, int32_t) override {}
    void Sort() override {}

    ElemStoreIgnored m_ignored;
};

// Element and attribute names: equal with ASCII letters folded, every other unit exact.
bool ElemStoreNameEquals(std::u16string_view known, std::u16string_view name);

// A new ignored element, appended to the list.
CElemStoreBase& ElemStoreIgnore(ElemStoreIgnored& ignored);

// "+" once per depth, then the label: one line of the tree listing.
Lang::String ElemStoreListingLine(int32_t depth, std::u16string_view label);

// ---- rule tables ----------------------------------------------------------------------------

// A tag an element takes, and how: a new element appended to a list, or an embedded one (which
// refuses a second filling with the element's own type index).
template<class Owner>
struct ElemStoreChildRule {
    const char16_t* tag;
    CElemStoreBase& (*take)(Owner& element, const Lang::String& tag);
};

// An attribute an element reads, and how (the syntax is in the setter's name).
template<class Owner>
struct ElemStoreAttributeRule {
    const char16_t* name;
    void (*set)(Owner& element, const Lang::String& name, const Lang::String& value);
};

// The rule of the table for a tag (child rules) or attribute name; null when the table lacks it.
template<class Rule, size_t N>
const Rule* ElemStoreFindRule(const Rule (&rules)[N], const Lang::String& name)
{
    for (const auto& rule : rules) {
        const char16_t* known = nullptr;
        if constexpr (requires { rule.tag; }) {
            known = rule.tag;
        } else {
            known = rule.name;
        }
        if (ElemStoreNameEquals(known, name)) {
            return &rule;
        }
    }
    return nullptr;
}

// The child store for a tag by the table; a tag the table lacks is ignored.
template<class Owner, size_t N>
CElemStoreBase& ElemStoreAddChild(Owner& element, const ElemStoreChildRule<Owner> (&rules)[N], const Lang::String& tag)
{
    if (const auto* rule = ElemStoreFindRule(rules, tag)) {
        return rule->take(element, tag);
    }
    return ElemStoreIgnore(element.m_ignored);
}

// Reads an attribute by the table; an attribute the table lacks is ignored.
template<class Owner, size_t N>
void ElemStoreSetAttribute(Owner& element, const ElemStoreAttributeRule<Owner> (&rules)[N], const Lang::String& name,
                           const Lang::String& value)
{
    if (const auto* rule = ElemStoreFindRule(rules, name)) {
        rule->set(element, name, value);
    }
}

// The strict forms of the older image layout's elements: a tag or attribute the table lacks is
// refused with the owner's type index and the name.
template<class Owner, size_t N>
CElemStoreBase& ElemStoreAddChildOrRefuse(Owner& element, const ElemStoreChildRule<Owner> (&rules)[N],
                                          const Lang::String& tag)
{
    if (const auto* rule = ElemStoreFindRule(rules, tag)) {
        return rule->take(element, tag);
    }
    throw CExcElemStore(Owner::kTypeIndex, tag);
}

template<class Owner, size_t N>
void ElemStoreSetAttributeOrRefuse(Owner& element, const ElemStoreAttributeRule<Owner> (&rules)[N],
                                   const Lang::String& name, const Lang::String& value)
{
    const auto* rule = ElemStoreFindRule(rules, name);
    if (!rule) {
        throw CExcElemStore(Owner::kTypeIndex, name);
    }
    rule->set(element, name, value);
}

// Child takers.
template<auto List, class Owner>
CElemStoreBase& ElemStoreAppend(Owner& element, const Lang::String&)
{
    using Child = typename std::remove_reference_t<decltype(element.*List)>::value_type::element_type;
    return *(element.*List).emplace_back(std::make_unique<Child>());
}

// The embedded child, refused with the owner's type index once it holds a value.
template<auto Member, uint32_t TypeIndex, class Owner>
CElemStoreBase& ElemStoreEmbedded(Owner& element, const Lang::String& tag)
{
    if ((element.*Member).IsFilled()) {
        throw CExcElemStore(TypeIndex, tag);
    }
    return element.*Member;
}
