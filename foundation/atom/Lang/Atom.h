// Lang::Atom: the library's tagged scalar.
//
// An atom is a signed 32-bit type code and an 8-byte payload. Numbers, characters and the
// truth value sit at the payload's start, least significant byte first; the payload bytes
// beyond the value's width are zero. String8 and StringUtf16 hold an owning pointer to a
// NUL-terminated copy made with malloc (a null pointer: the atom holds no text, read as the
// empty text); Blob holds an owning pointer to a Bit::Buffer on the heap, whose bit storage
// is shared by reference count (copies of a Blob share the bits, copies of a text are deep).
//
// The type code may be any 32-bit value; codes outside 0..15 behave like Empty.
#pragma once

#include "Bit/Buffer.h"
#include "Lang/AtomTypes.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <string>
#include <type_traits>

namespace Lang {

template<class CharT>
class FormatSpec;

class Atom {
public:
    using Type = AtomType;
    using enum AtomType;

    // The per-type no-value constants (Bool: false; texts: the empty text).
    template<Type T>
    static constexpr auto nullValue = AtomTypeInfo<T>::nullValue;

    // Empty.
    Atom() noexcept = default;
    Atom(bool value) noexcept;
    Atom(int8_t value) noexcept;
    Atom(int16_t value) noexcept;
    Atom(int32_t value) noexcept;
    Atom(int64_t value) noexcept;
    Atom(uint8_t value) noexcept;
    Atom(uint16_t value) noexcept;
    Atom(uint32_t value) noexcept;
    Atom(uint64_t value) noexcept;
    Atom(char value) noexcept;
    Atom(char16_t value) noexcept;
    Atom(float value) noexcept;
    Atom(double value) noexcept;
    // A copy of the text; null: a String8 (StringUtf16) atom that holds no text.
    Atom(const char* text);
    Atom(const char16_t* text);
    // A copy of the text up to its first NUL.
    Atom(const std::string& text);
    Atom(const std::u16string& text);
    // A Blob owning a copy of the buffer (which shares its storage).
    Atom(const Bit::Buffer& buffer);
    // Any other pointer would otherwise become a Bool.
    Atom(const void*) = delete;

    Atom(const Atom& other);
    // Takes the other's payload; the other is left Empty.
    Atom(Atom&& other) noexcept;
    ~Atom();

    // Copy: a text is copied, a Blob gets its own buffer object over the same storage.
    Atom& operator=(const Atom& other);
    Atom& operator=(Atom&& other) noexcept;

    Atom& operator=(bool value) noexcept;
    Atom& operator=(int8_t value) noexcept;
    Atom& operator=(int16_t value) noexcept;
    Atom& operator=(int32_t value) noexcept;
    Atom& operator=(int64_t value) noexcept;
    Atom& operator=(uint8_t value) noexcept;
    Atom& operator=(uint16_t value) noexcept;
    Atom& operator=(uint32_t value) noexcept;
    Atom& operator=(uint64_t value) noexcept;
    Atom& operator=(char value) noexcept;
    Atom& operator=(char16_t value) noexcept;
    Atom& operator=(float value) noexcept;
    Atom& operator=(double value) noexcept;
    Atom& operator=(const char* text);
    Atom& operator=(const char16_t* text);
    Atom& operator=(const Bit::Buffer& buffer);
    Atom& operator=(const void*) = delete;

    // Clears, then makes the atom a Blob owning a new buffer object over the same storage.
    Atom& setBuffer(const Bit::Buffer& buffer);

    // Releases what the payload owns; the atom becomes Empty with a zero payload.
    void clear() noexcept;

    // An atom of the given code with a zero payload, whatever the code (a text type then
    // holds no text, a Blob no buffer). Casts use it as the target's prototype.
    static Atom prototype(Type type) noexcept;

    Type getType() const noexcept { return m_type; }
    static constexpr size_t typeIndex(Type type) noexcept { return Lang::typeIndex(type); }
    size_t typeIndex() const noexcept { return Lang::typeIndex(m_type); }
    static constexpr bool isValid(Type type) noexcept { return isValidType(type); }
    bool isValid() const noexcept { return isValidType(m_type); }

    // No value for its type: Empty; a number equal to its no-value constant; a Float or
    // Double equal to minus infinity; a text type without text or with the empty text.
    bool isNull() const noexcept;
    // Counts as false: Empty; a zero number (+0 and -0, never a NaN); a text type without
    // text or with the empty text; a Blob without a buffer or with an empty one.
    bool isZero() const noexcept;

    // The payload, for reading or writing a value in place.
    void* valuePointer() noexcept { return m_value; }
    const void* valuePointer() const noexcept { return m_value; }

    // The payload's first sizeof(V) bytes as a V, whatever the type code says.
    template<class V>
    V payloadAs() const noexcept
    {
        static_assert(std::is_trivially_copyable_v<V> && sizeof(V) <= 8);
        V value;
        std::memcpy(&value, m_value, sizeof(V));
        return value;
    }
    // The payload read as type T's value (a Bool is true for any non-zero byte).
    template<Type T>
    AtomValue<T> payload() const noexcept
    {
        if constexpr (T == Type::Bool) {
            return payloadAs<uint8_t>() != 0;
        } else {
            return payloadAs<AtomValue<T>>();
        }
    }
    // The stored text (null when the atom holds none), read as type T's pointer.
    const char* text8() const noexcept { return payloadAs<const char*>(); }
    const char16_t* text16() const noexcept { return payloadAs<const char16_t*>(); }
    // The Blob's buffer object, null when it holds none.
    const Bit::Buffer* buffer() const noexcept { return payloadAs<const Bit::Buffer*>(); }

    // The value's bytes as a new buffer: 8, 16, 32 or 64 payload bits; a text with its
    // terminating NUL; a Blob's buffer (sharing its storage); empty for Empty, an invalid
    // code, a text type without text and a Blob without buffer.
    void getBuffer(Bit::Buffer& out) const;
    Bit::Buffer toBuffer() const;

    // Makes the atom the value the text spells, of the smallest type that holds it: Empty
    // for an empty or blank text, Bool for "true"/"false", a Char8 (Char16) for one
    // non-digit character, Int8 to Int64 or Double for a number that fills the trimmed text,
    // else String8 (StringUtf16) holding the text as given. A lone surrogate in a wide
    // one-unit text throws std::invalid_argument and leaves the atom as it was.
    Atom& parse(const std::string& text);
    Atom& parse(const std::u16string& text);

    // Printers: (stream, atom, with type prefix) -> stream; one per type index.
    template<class CharT>
    using Printer = std::basic_ostream<CharT>& (*)(std::basic_ostream<CharT>&, const Atom&, bool);
    template<class CharT>
    using PrinterTable = std::array<Printer<CharT>, atomTypeCount>;
    static const PrinterTable<char> narrowPrinterTable;
    static const PrinterTable<wchar_t> widePrinterTable;

    // Formatted writers: (format, atom), writing to the format's stream; one per type index.
    template<class CharT>
    using Formatter = void (*)(FormatSpec<CharT>&, const Atom&);
    template<class CharT>
    using FormatterTable = std::array<Formatter<CharT>, atomTypeCount>;
    static const FormatterTable<char> narrowFormatterTable;
    static const FormatterTable<wchar_t> wideFormatterTable;

    // The value without type prefix.
    std::ostream& print(std::ostream& stream) const;
    std::wostream& print(std::wostream& stream) const;
    // The value after its type prefix.
    std::wostream& printTyped(std::wostream& stream) const;
    // The value after its type prefix, to the standard error stream.
    void dump() const;

    // The formatted writer of the atom's type into the format's stream (a format without a
    // stream throws Lang::NullPointerException).
    void format(FormatSpec<char>& spec) const;
    void format(FormatSpec<wchar_t>& spec) const;
    // The text padded by the format into its stream.
    static void writeText(FormatSpec<char>& spec, const char* text);
    static void writeText(FormatSpec<wchar_t>& spec, const char16_t* text);

    // ---- Operators (Lang/Private/Operator.h holds the tables and how cells plug in) -----
    // The thirteen operators, in the order of their entries.
    enum class Operator : int32_t {
        Add,
        Subtract,
        Multiply,
        Divide,
        Modulus,
        ShiftRight,
        ShiftLeft,
        BinaryAnd,
        BinaryOr,
        BinaryXor,
        Equal,
        Less,
        Cast,
    };
    static constexpr size_t operatorCount = 13;
    // A cell builds the result of (lhs, rhs) in *out, a live Empty atom that is neither
    // operand, and returns out. For Cast, lhs is the target's prototype and rhs the source.
    using OperatorCell = Atom* (*)(Atom* out, const Atom& lhs, const Atom& rhs);
    // What a front-end calls: the operator's dispatcher.
    using OperatorEntry = OperatorCell;
    // 17 x 17 cells: row typeIndex(lhs), column typeIndex(rhs).
    struct OperatorTable;
    // Empty, silently.
    template<Operator Op>
    static Atom* emptyCell(Atom* out, const Atom& lhs, const Atom& rhs);
    // One line "Undefined: <functor>(<lhs typed>, <rhs typed>)" on std::cerr; Empty.
    template<Operator Op>
    static Atom* undefinedCell(Atom* out, const Atom& lhs, const Atom& rhs);
    // Looks up the cell of the two operands' types and calls it.
    template<Operator Op>
    static Atom* dispatch(Atom* out, const Atom& lhs, const Atom& rhs);
    // Completes the table (a no-op: tables are built complete), installs the dispatcher, then
    // dispatches.
    template<Operator Op>
    static Atom* initialiseTable(Atom* out, const Atom& lhs, const Atom& rhs);
    // A refused pair: one line "Invalid: <word>(<lhs typed>, <rhs typed>)" on std::cerr; Empty.
    static Atom* invalidCell(const char* word, Atom* out, const Atom& lhs, const Atom& rhs);
    // Stores a cell into the Equal table at (lhs code + 1, rhs code + 1); false (nothing
    // stored) for a code outside -1..15 or a null cell.
    static bool setEqualCell(Type lhs, Type rhs, OperatorCell cell) noexcept;

    // Binary front-ends: this atom is the left operand.
    Atom operator+(const Atom& rhs) const;
    Atom operator-(const Atom& rhs) const;
    Atom operator*(const Atom& rhs) const;
    Atom operator/(const Atom& rhs) const;
    Atom operator%(const Atom& rhs) const;
    Atom operator>>(const Atom& rhs) const;
    Atom operator<<(const Atom& rhs) const;
    Atom operator&(const Atom& rhs) const;
    Atom operator|(const Atom& rhs) const;
    Atom operator^(const Atom& rhs) const;
    // Comparisons through the Equal and Less tables (an Empty result reads as false); &&
    // and || by isZero.
    friend bool operator==(const Atom& a, const Atom& b);
    friend bool operator!=(const Atom& a, const Atom& b);
    friend bool operator<(const Atom& a, const Atom& b);
    friend bool operator>(const Atom& a, const Atom& b);
    friend bool operator<=(const Atom& a, const Atom& b);
    friend bool operator>=(const Atom& a, const Atom& b);
    friend bool operator&&(const Atom& a, const Atom& b);
    friend bool operator||(const Atom& a, const Atom& b);
    // Unary operators (no table): complement and negation give new atoms; increment and
    // decrement change this atom, wrapping within its type's width.
    Atom operator~() const;
    Atom operator-() const;
    Atom& operator++();
    Atom operator++(int);
    Atom& operator--();
    Atom operator--(int);

    // ---- Cast and typed reading ----------------------------------------------------------
    // The source converted to the target type: Empty for a target outside Bool..Blob; the
    // target's no-value for an Empty source; a Blob's hexadecimal dump as text; else the
    // Cast table's cell (row target, column source).
    static Atom cast(Type target, const Atom& source);
    // The value as each type: the no-value constant for Empty, the payload for an atom of
    // that type, else the value of Cast to it (the no-value when that cast yields Empty).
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
    // The text: empty for Empty, the stored text of that type (none: empty), else the text of
    // Cast to it.
    std::string getString8() const;
    std::u16string getStringUtf16() const;
    // As getString8, narrowing a StringUtf16 directly.
    std::string getNarrowString() const;
    std::string toString8() const;
    std::u16string toStringUtf16() const;

    // ---- Packing into bit buffers ----------------------------------------------------------
    // Writes the value as a field (position 0xFFFFFFFF: at the end; width 0xFFFFFFFF: the
    // type's own width; flags and replace as Bit::Buffer's writers take them); answers the
    // bits written, 0 for Empty, an invalid code or a Blob, or when the writer wrote nothing.
    uint32_t pack(Bit::Buffer& buffer, uint32_t position, uint32_t width, uint32_t flags, uint32_t replace) const;
    // Makes this atom a value of the given type read from the field (a Blob: a view of it);
    // answers the bits read (numbers: the width clamped to the buffer; a Blob: the width
    // asked for); 0 leaves the atom Empty, or unchanged for a type outside Bool..Blob.
    uint32_t unpack(Type type, const Bit::Buffer& buffer, uint32_t position, uint32_t width, uint32_t flags);

private:
    template<class V>
    void set(Type type, V value) noexcept
    {
        clear();
        std::memcpy(m_value, &value, sizeof(V));
        m_type = type;
    }
    void setText8(const char* text);
    void setText16(const char16_t* text);
    void copyFrom(const Atom& other);

    Type m_type = Type::Empty;
    alignas(8) unsigned char m_value[8] = {};
};

static_assert(sizeof(Atom) == 16, "an atom is a 32-bit code and an 8-byte payload");

} // namespace Lang
