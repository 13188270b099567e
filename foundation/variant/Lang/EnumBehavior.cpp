/*
 * Ties a set of named integers to variants: text stored into a variant is matched against the
 * names, and the integer is turned back into its name when read as text. Entries sit in one vector
 * sorted by value, so value lookups are binary searches while name lookups walk the whole vector.
 * The four text stores all end in parseName; toWString and both print methods all end in toString.
 * A value list reads the same vector through a counted pointer to the behaviour.
 */
#include "Lang/EnumBehavior.h"

#include "Lang/ParsedNumber.h"
#include "Lang/Variant.h"
#include "Xtl/StringCast.h"
#include "Xtl/StringStream.h"
#include "win32/text/NameCase.h"

#include <algorithm>
#include <string>

namespace Lang {

namespace {

// The entries of one enumeration, each as an Int32 variant with the enumeration's
// behaviour; an index outside the list gives an Empty variant.
class EnumValueList : public ValueList {
public:
    explicit EnumValueList(const Rc::Pointer<EnumBehavior>& behavior) : m_behavior(behavior) {}

    // Read from the behaviour on each call, so entries added after the list was made are counted
    // too and may shift the indexes.
    int32_t count() const override { return static_cast<int32_t>(m_behavior->getValues().size()); }

    Variant item(int32_t index) const override
    {
        const auto& values = m_behavior->getValues();
        // The cast turns a negative index into a huge one (-1 becomes 4294967295), so one
        // comparison rejects both ends.
        if (static_cast<uint32_t>(index) >= values.size()) {
            return Variant();
        }
        return Variant(values[static_cast<uint32_t>(index)].value, Rc::Pointer<Behavior>(m_behavior));
    }

private:
    Rc::Pointer<EnumBehavior> m_behavior;
};

} // namespace

// The id is taken per object, not per name: two behaviours built with the same name still differ.
EnumBehavior::EnumBehavior(const String& enumName) : m_enumName(enumName), m_typeId(newTypeId()) {}

EnumBehavior::~EnumBehavior() = default;

void EnumBehavior::addValue(const String& name, int32_t value)
{
    // Finds the first entry not below the value: with 1 and 3 present, 2 lands before 3.
    // findName's binary search depends on this order.
    auto at = std::lower_bound(m_values.begin(), m_values.end(), value,
                               [](const Entry& entry, int32_t v) { return entry.value < v; });
    if (at != m_values.end() && at->value == value) {
        return;
    }
    m_values.insert(at, Entry{value, name});
}

// The pointer leads into m_values, so it must not be kept across an addValue, which can move the
// entries.
const String* EnumBehavior::findName(int32_t value) const
{
    auto at = std::lower_bound(m_values.begin(), m_values.end(), value,
                               [](const Entry& entry, int32_t v) { return entry.value < v; });
    return (at != m_values.end() && at->value == value) ? &at->name : nullptr;
}

void EnumBehavior::parseName(Atom& out, const String& text)
{
    const std::string narrow = Xtl::string_cast<std::string>(text);
    // Names are not checked for duplicates when added; if two values share one, the lower value
    // wins because the walk is in value order.
    for (const Entry& entry : m_values) {
        if (platform::sameAsciiName(Xtl::string_cast<std::string>(entry.name), narrow)) {
            // An int32_t picks the inherited integer store, not one of the text overloads that
            // would lead back here.
            assign(out, entry.value);
            return;
        }
    }
    if (!narrow.empty()) {
        const char* first = narrow.c_str();
        const char* last = first + narrow.size();
        ParsedNumber number;
        const char* end = nullptr;
        parseNumber(first, last, number, &end);
        // The number must use up the whole text: "7 " stops at the space and is kept as text.
        if (number.isValid() && end == last) {
            assign(out, number.toInt64());
            return;
        }
    }
    // Not DefaultBehavior's slot: this behaviour's text store would come back here.
    DefaultBehavior::assign(out, narrow);
}

void EnumBehavior::assign(Atom& out, const Xtl::WString& value)
{
    parseName(out, Xtl::string_cast<String>(value));
}
void EnumBehavior::assign(Atom& out, const std::string& value)
{
    parseName(out, Xtl::string_cast<String>(value));
}
void EnumBehavior::assign(Atom& out, const char16_t* value)
{
    parseName(out, Xtl::string_cast<String>(value));
}
void EnumBehavior::assign(Atom& out, const char* value)
{
    parseName(out, Xtl::string_cast<String>(value));
}

String EnumBehavior::toString(const Atom& atom) const
{
    const int32_t value = atom.getInt32();
    if (const String* name = findName(value)) {
        return *name;
    }
    return Xtl::string_cast<String>("Invalid ") + m_enumName + Xtl::string_cast<String>(" Value: (") +
           Xtl::string_cast<String>(std::to_string(value)) + Xtl::string_cast<String>(")");
}

Xtl::WString EnumBehavior::toWString(const Atom& atom) const
{
    return Xtl::string_cast<Xtl::WString>(toString(atom));
}

std::wostream& EnumBehavior::print(std::wostream& stream, const Atom& atom) const
{
    using Xtl::operator<<;
    return stream << toWString(atom);
}

std::ostream& EnumBehavior::print(std::ostream& stream, const Atom& atom) const
{
    using Xtl::operator<<;
    return stream << toString(atom);
}

int32_t EnumBehavior::getTypeId(const Atom&) const
{
    // The atom is ignored, so the id stays the same whatever is stored. Variant's formatted output
    // relies on it to tell an enumeration from a plain integer.
    return m_typeId;
}

Rc::Pointer<ValueList> EnumBehavior::getValueList(Atom::Type) const
{
    // The list keeps this behaviour alive through its own count.
    return Rc::Heap<EnumValueList>::create(Rc::Pointer<EnumBehavior>(const_cast<EnumBehavior*>(this)));
}

} // namespace Lang
