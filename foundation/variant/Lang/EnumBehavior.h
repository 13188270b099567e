// Lang::EnumBehavior: a behaviour for values that take one of a set of named integers.
//
// Text stored into the variant is read as a name (ASCII letters compared without case),
// else as a number (stored as Int64), else kept as String8. Turned into text or printed,
// the value (read as a 32-bit integer) gives its name, or
// "Invalid <enumeration> Value: (<number>)". Each enumeration takes its own type id from
// Lang::Behavior::newTypeId, and offers its entries as a value list.
#pragma once

#include "Lang/Behavior.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace Lang {

class EnumBehavior : public DefaultBehavior {
public:
    struct Entry {
        int32_t value;
        String name;
    };

    explicit EnumBehavior(const String& enumName);
    virtual ~EnumBehavior();

    // Inserts the entry in value order; a value that is already there keeps its first name.
    void addValue(const String& name, int32_t value);

    // Stores the text into `out`: the value of the first entry whose name matches, else the
    // number the whole text spells as Int64 (a floating number truncated toward zero), else
    // the text as String8.
    void parseName(Atom& out, const String& text);

    void assign(Atom& out, const Xtl::WString& value) override;
    void assign(Atom& out, const std::string& value) override;
    void assign(Atom& out, const char16_t* value) override;
    void assign(Atom& out, const char* value) override;
    using DefaultBehavior::assign;

    String toString(const Atom& atom) const override;
    Xtl::WString toWString(const Atom& atom) const override;
    std::wostream& print(std::wostream& stream, const Atom& atom) const override;
    std::ostream& print(std::ostream& stream, const Atom& atom) const override;
    int32_t getTypeId(const Atom& atom) const override;
    // A new list of the entries, whatever the type.
    Rc::Pointer<ValueList> getValueList(Atom::Type type) const override;

    // The entries in value order.
    const std::vector<Entry>& getValues() const { return m_values; }

private:
    // The name of a value, or null when it has none.
    const String* findName(int32_t value) const;

    std::vector<Entry> m_values;
    String m_enumName;
    int32_t m_typeId;
};

} // namespace Lang
