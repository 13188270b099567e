// Lang::Variant: an atom together with the counted behaviour that stores, reads, converts,
// compares, turns into text and prints it.
//
// Storing a value with a behaviour (constructors): when a behaviour is given, the current
// behaviour's releaseValue runs on the atom and the given one replaces it; then the
// (possibly new) behaviour's assign stores the value. Assignments keep the behaviour.
// Copying from another variant without a behaviour takes the other's behaviour and a copy
// of its atom; with one, that behaviour stores the other's value.
#pragma once

#include "Lang/Atom.h"
#include "Lang/Behavior.h"
#include "Lang/FormatSpec.h"
#include "Lang/String.h"
#include "Mem/RefCount.h"

#include <cstdarg>
#include <cstdint>
#include <ostream>
#include <string>

namespace Lang {

class Variant {
public:
    using BehaviorPointer = Rc::Pointer<Behavior>;

    // Empty, with the default behaviour.
    Variant();
    Variant(const Atom& value, const BehaviorPointer& behavior = nullptr);
    Variant(const Variant& other, const BehaviorPointer& behavior = nullptr);
    Variant(bool value, const BehaviorPointer& behavior = nullptr);
    Variant(int8_t value, const BehaviorPointer& behavior = nullptr);
    Variant(int16_t value, const BehaviorPointer& behavior = nullptr);
    Variant(int32_t value, const BehaviorPointer& behavior = nullptr);
    Variant(int64_t value, const BehaviorPointer& behavior = nullptr);
    Variant(uint8_t value, const BehaviorPointer& behavior = nullptr);
    Variant(uint16_t value, const BehaviorPointer& behavior = nullptr);
    Variant(uint32_t value, const BehaviorPointer& behavior = nullptr);
    Variant(uint64_t value, const BehaviorPointer& behavior = nullptr);
    Variant(char value, const BehaviorPointer& behavior = nullptr);
    Variant(char16_t value, const BehaviorPointer& behavior = nullptr);
    Variant(float value, const BehaviorPointer& behavior = nullptr);
    Variant(double value, const BehaviorPointer& behavior = nullptr);
    Variant(const char* value, const BehaviorPointer& behavior = nullptr);
    Variant(const char16_t* value, const BehaviorPointer& behavior = nullptr);
    Variant(const std::string& value, const BehaviorPointer& behavior = nullptr);
    // Any other pointer would otherwise become a Bool.
    Variant(const void*, const BehaviorPointer& = nullptr) = delete;

    ~Variant();

    Variant& operator=(const Atom& value);
    Variant& operator=(const Variant& other);
    Variant& operator=(bool value);
    Variant& operator=(int8_t value);
    Variant& operator=(int16_t value);
    Variant& operator=(int32_t value);
    Variant& operator=(int64_t value);
    Variant& operator=(uint8_t value);
    Variant& operator=(uint16_t value);
    Variant& operator=(uint32_t value);
    Variant& operator=(uint64_t value);
    Variant& operator=(char value);
    Variant& operator=(char16_t value);
    Variant& operator=(float value);
    Variant& operator=(double value);
    Variant& operator=(const char* value);
    Variant& operator=(const char16_t* value);
    Variant& operator=(const std::string& value);
    Variant& operator=(const void*) = delete;

    // printf-style text (Xtl::vformat), stored through the narrow-string assign.
    Variant& format(const char* format, ...);
    Variant& vformat(const char* format, va_list args);

    Atom::Type getType() const;
    int32_t getTypeId() const;
    bool isEmpty() const { return getType() == Atom::Empty; }
    bool isBool() const { return getType() == Atom::Bool; }
    bool isSignedInteger() const;
    bool isUnsignedInteger() const;
    bool isFloatingPoint() const;
    bool isText() const;

    bool getBool() const;
    int8_t getInt8() const;
    int16_t getInt16() const;
    int32_t getInt32() const;
    int64_t getInt64() const;
    uint8_t getUint8() const;
    uint16_t getUint16() const;
    uint32_t getUint32() const;
    uint64_t getUint64() const;
    char getChar8() const;
    char16_t getChar16() const;
    float getFloat() const;
    double getDouble() const;

    String toString() const;
    Xtl::WString toWString() const;
    std::ostream& print(std::ostream& stream) const;
    std::wostream& print(std::wostream& stream) const;

    // The left operand's behaviour decides.
    bool operator<(const Variant& other) const;
    bool operator==(const Variant& other) const;

    // The value converted to an atom type, stored with `behavior` (null: the default).
    Variant convert(Atom::Type type, const BehaviorPointer& behavior = nullptr) const;
    Rc::Pointer<ValueList> getValueList() const;

    Atom getAtom() const { return m_atom; }
    const Atom& atom() const { return m_atom; }
    void copyAtomTo(Atom& out) const;

    // Formatted output to the format's stream: nothing for Empty; numbers and characters
    // through the format's typed writers (Char16 as its code unit's number); everything else
    // (Bool, texts, Blob, enumerations) through the behaviour's print with the format applied
    // to the stream and restored afterwards. A spec without a stream throws.
    void print(FormatSpec<char>& spec) const;
    void print(FormatSpec<wchar_t>& spec) const;

private:
    // Steps 1 and 2 of storing with a behaviour: the old behaviour's releaseValue, then the
    // given behaviour (when not null) replaces it.
    void useBehavior(const BehaviorPointer& behavior);
    template<class V>
    void construct(V value, const BehaviorPointer& behavior);
    template<class V>
    Variant& store(V value);
    void copyFrom(const Variant& other, const BehaviorPointer& behavior);
    template<class CharT>
    void printFormatted(FormatSpec<CharT>& spec) const;

    BehaviorPointer m_behavior;
    Atom m_atom;
};

std::ostream& operator<<(std::ostream& stream, const Variant& value);
std::wostream& operator<<(std::wostream& stream, const Variant& value);

} // namespace Lang
