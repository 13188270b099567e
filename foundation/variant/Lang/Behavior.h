// Variant behaviours: how a Lang::Variant stores values into its atom, reads them back,
// converts, compares, turns them into text and prints them.
//
//   Lang::Behavior         the interface (counted through Rc::IRefCount)
//   Lang::DefaultBehavior  the atom's own operations; one shared instance
//   Lang::ValueList        the finite list of values a behaviour offers (a Boolean's two)
//
// A concrete behaviour is made through Rc::Heap (or Rc::Local), which supplies the counts.
#pragma once

#include "Lang/Atom.h"
#include "Lang/String.h"
#include "Mem/RefCount.h"

#include <cstdint>
#include <ostream>
#include <string>

namespace Lang {

class Variant;
class ValueList;

class Behavior : public Rc::IRefCount {
public:
    // Store a value into `out` (the variant's atom).
    virtual void assign(Atom& out, const Xtl::WString& value) = 0;
    virtual void assign(Atom& out, const std::string& value) = 0;
    virtual void assign(Atom& out, const char16_t* value) = 0;
    virtual void assign(Atom& out, const char* value) = 0;
    virtual void assign(Atom& out, double value) = 0;
    virtual void assign(Atom& out, float value) = 0;
    virtual void assign(Atom& out, char16_t value) = 0;
    virtual void assign(Atom& out, char value) = 0;
    virtual void assign(Atom& out, uint64_t value) = 0;
    virtual void assign(Atom& out, uint32_t value) = 0;
    virtual void assign(Atom& out, uint16_t value) = 0;
    virtual void assign(Atom& out, uint8_t value) = 0;
    virtual void assign(Atom& out, int64_t value) = 0;
    virtual void assign(Atom& out, int32_t value) = 0;
    virtual void assign(Atom& out, int16_t value) = 0;
    virtual void assign(Atom& out, int8_t value) = 0;
    virtual void assign(Atom& out, bool value) = 0;
    virtual void assign(Atom& out, const Atom& value) = 0;
    virtual void assign(Atom& out, const Variant& value) = 0;

    // Read the atom as each type.
    virtual bool getBool(const Atom& atom) const = 0;
    virtual int8_t getInt8(const Atom& atom) const = 0;
    virtual int16_t getInt16(const Atom& atom) const = 0;
    virtual int32_t getInt32(const Atom& atom) const = 0;
    virtual int64_t getInt64(const Atom& atom) const = 0;
    virtual uint8_t getUint8(const Atom& atom) const = 0;
    virtual uint16_t getUint16(const Atom& atom) const = 0;
    virtual uint32_t getUint32(const Atom& atom) const = 0;
    virtual uint64_t getUint64(const Atom& atom) const = 0;
    virtual char getChar8(const Atom& atom) const = 0;
    virtual char16_t getChar16(const Atom& atom) const = 0;
    virtual float getFloat(const Atom& atom) const = 0;
    virtual double getDouble(const Atom& atom) const = 0;

    virtual String toString(const Atom& atom) const = 0;
    virtual Xtl::WString toWString(const Atom& atom) const = 0;

    virtual std::wostream& print(std::wostream& stream, const Atom& atom) const = 0;
    virtual std::ostream& print(std::ostream& stream, const Atom& atom) const = 0;

    virtual bool less(const Atom& lhs, const Atom& rhs) const = 0;
    virtual bool equal(const Atom& lhs, const Atom& rhs) const = 0;

    // The atom's type code, and the behaviour's own type id (the atom type for the default
    // behaviour, 17 upwards for an enumeration).
    virtual Atom::Type getType(const Atom& atom) const = 0;
    virtual int32_t getTypeId(const Atom& atom) const = 0;

    // Called before the atom's value is replaced or destroyed.
    virtual void releaseValue(Atom& atom) = 0;

    // The atom converted to `type`, stored with `behavior` (null: the default behaviour).
    virtual Variant convert(const Atom& atom, Atom::Type type, const Rc::Pointer<Behavior>& behavior) const = 0;

    virtual void copyValue(Atom& out, const Atom& atom) = 0;

    // The values a variant of `type` may take; null when the type has no list.
    virtual Rc::Pointer<ValueList> getValueList(Atom::Type type) const = 0;

    // The next type id of the process: 17 first, then 18, ...
    static int32_t newTypeId();

protected:
    Behavior() = default;
    Behavior(const Behavior&) = default;
    Behavior& operator=(const Behavior&) = default;
    ~Behavior() = default;
};

// The atom's own operations: values are stored with their own type, read through the
// atom's getters and text forms, compared by the atom's Equal and Less, printed by the
// atom printers, converted by Cast.
class DefaultBehavior : public Behavior {
public:
    // The shared instance, made on first use.
    static const Rc::Pointer<Behavior>& instance();

    DefaultBehavior() = default;

    // Every typed store runs releaseValue (the slot, so a derived hook runs), then replaces
    // the atom's value. A null text gives a String8 (StringUtf16) atom without text.
    void assign(Atom& out, const Xtl::WString& value) override;
    void assign(Atom& out, const std::string& value) override;
    void assign(Atom& out, const char16_t* value) override;
    void assign(Atom& out, const char* value) override;
    void assign(Atom& out, double value) override;
    void assign(Atom& out, float value) override;
    void assign(Atom& out, char16_t value) override;
    void assign(Atom& out, char value) override;
    void assign(Atom& out, uint64_t value) override;
    void assign(Atom& out, uint32_t value) override;
    void assign(Atom& out, uint16_t value) override;
    void assign(Atom& out, uint8_t value) override;
    void assign(Atom& out, int64_t value) override;
    void assign(Atom& out, int32_t value) override;
    void assign(Atom& out, int16_t value) override;
    void assign(Atom& out, int8_t value) override;
    void assign(Atom& out, bool value) override;
    // releaseValue, then the typed store of the atom's type (texts as standard strings), so
    // a derived behaviour sees every value; an Empty or Blob atom is copied as it is.
    void assign(Atom& out, const Atom& value) override;
    // A copy of the other variant's atom.
    void assign(Atom& out, const Variant& value) override;

    bool getBool(const Atom& atom) const override;
    int8_t getInt8(const Atom& atom) const override;
    int16_t getInt16(const Atom& atom) const override;
    int32_t getInt32(const Atom& atom) const override;
    int64_t getInt64(const Atom& atom) const override;
    uint8_t getUint8(const Atom& atom) const override;
    uint16_t getUint16(const Atom& atom) const override;
    uint32_t getUint32(const Atom& atom) const override;
    uint64_t getUint64(const Atom& atom) const override;
    char getChar8(const Atom& atom) const override;
    char16_t getChar16(const Atom& atom) const override;
    float getFloat(const Atom& atom) const override;
    double getDouble(const Atom& atom) const override;

    String toString(const Atom& atom) const override;
    Xtl::WString toWString(const Atom& atom) const override;

    std::wostream& print(std::wostream& stream, const Atom& atom) const override;
    std::ostream& print(std::ostream& stream, const Atom& atom) const override;

    bool less(const Atom& lhs, const Atom& rhs) const override;
    bool equal(const Atom& lhs, const Atom& rhs) const override;

    Atom::Type getType(const Atom& atom) const override;
    int32_t getTypeId(const Atom& atom) const override;

    void releaseValue(Atom& atom) override;

    // Cast to `type`, then a new variant from the result with `behavior`.
    Variant convert(const Atom& atom, Atom::Type type, const Rc::Pointer<Behavior>& behavior) const override;

    void copyValue(Atom& out, const Atom& atom) override;

    // The shared Boolean list for Bool; null for every other type.
    Rc::Pointer<ValueList> getValueList(Atom::Type type) const override;

protected:
    ~DefaultBehavior() = default;

private:
    // Replaces out's value with `value` (built before out is cleared, so a value that
    // refers to out's own text is safe).
    void store(Atom& out, Atom&& value);
};

// The values a behaviour offers.
class ValueList : public Rc::IRefCount {
public:
    virtual int32_t count() const = 0;
    virtual Variant item(int32_t index) const = 0;

protected:
    ValueList() = default;
    ~ValueList() = default;
};

} // namespace Lang
