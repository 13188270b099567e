// The printer and formatted-writer tables of the atom, narrow and wide.
#include "Lang/Atom.h"

#include "Bit/Buffer.h"
#include "Lang/Exception.h"
#include "Lang/FormatSpec.h"
#include "Lang/ParsedNumber.h"
#include "Lang/Private/FloatText.h"
#include "Lang/Throw.h"
#include "Xtl/StringCast.h"

#include <iostream>
#include <string_view>
#include <typeinfo>

namespace Lang {

namespace {

using T = AtomType;

// The type prefixes (Blob's carries its length and is written apart).
constexpr const char* prefix(T type)
{
    switch (type) {
    case T::Bool: return "bool: ";
    case T::Int8: return "Int8: ";
    case T::Int16: return "short: ";
    case T::Int32: return "int: ";
    case T::Int64: return "__int64: ";
    case T::Uint8: return "Uint8: ";
    case T::Uint16: return "unsigned short: ";
    case T::Uint32: return "unsigned int: ";
    case T::Uint64: return "unsigned __int64: ";
    case T::Char8: return "Char8: ";
    case T::Char16: return "Char16: ";
    case T::Float: return "float: ";
    case T::Double: return "double: ";
    case T::String8: return "String8: ";
    case T::StringUtf16: return "Lang::StringUtf16: ";
    default: return "Empty: ";
    }
}

// A narrow text inserted as stream characters (formatted: the stream's width applies).
std::ostream& insertText(std::ostream& os, const std::string& text)
{
    return os << text;
}

// Widens char by char without decoding, so the text must be ASCII. The prefixes and "(empty)" are.
std::wostream& insertText(std::wostream& os, const std::string& ascii)
{
    return os << std::wstring(ascii.begin(), ascii.end());
}

std::wostream& insertText(std::wostream& os, const std::u16string& text)
{
    return os << Xtl::toUnits(text);
}

// Char8 on a stream: itself, or on a wide stream sign-extended to one 16-bit unit.
wchar_t wideChar8(char c)
{
    // The byte 0xE9 is -23 as int8_t and becomes 0xFFE9. The uint16_t step keeps the result within
    // 16 bits where wchar_t has 32; without it the sign would fill the upper half too.
    return static_cast<wchar_t>(static_cast<uint16_t>(static_cast<int16_t>(static_cast<int8_t>(c))));
}

// With a type prefix, the first insertion uses up the stream's width, so the length and the dump
// follow unpadded. Without the prefix the width applies to the dump itself.
template<class CharT>
void writeBlob(std::basic_ostream<CharT>& os, const Atom& atom, bool withType)
{
    const Bit::Buffer buffer = atom.toBuffer();
    if (withType) {
        insertText(os, std::string("blob<"));
        os << buffer.getLength();
        insertText(os, std::string(">: "));
    }
    // basefield is a group of bits, so it is masked out and compared as a whole. Only a stream set
    // to exactly hex passes 0 to toString; decimal, octal and no base at all pass 1.
    const bool hex = (os.flags() & std::ios_base::basefield) == std::ios_base::hex;
    insertText(os, buffer.toString(hex ? 0 : 1));
}

// One instantiation per stream character type and atom type, all with the same signature, so their
// addresses fit in one table. The branches are resolved at compile time, which lets each read the
// payload as its own type.
template<class CharT, T Type>
std::basic_ostream<CharT>& printAtom(std::basic_ostream<CharT>& os, const Atom& atom, bool withType)
{
    constexpr bool narrow = std::is_same_v<CharT, char>;
    if constexpr (Type == T::Blob) {
        writeBlob(os, atom, withType);
        return os;
    } else {
        if (withType) {
            // The prefix is a formatted insertion and resets the width to 0, so in typed output a
            // width set by the caller pads the prefix and not the value.
            insertText(os, std::string(prefix(Type)));
        }
        if constexpr (Type == T::Empty) {
            insertText(os, std::string("(empty)"));
        } else if constexpr (Type == T::Int8) {
            // An int8_t is a character type to the stream: 65 would print as A. Widening to 16
            // bits makes it print as a number, and the Uint8 branch does the same.
            os << static_cast<int16_t>(atom.payload<T::Int8>());
        } else if constexpr (Type == T::Uint8) {
            os << static_cast<uint16_t>(atom.payload<T::Uint8>());
        } else if constexpr (Type == T::Char8) {
            if constexpr (narrow) {
                os << atom.payload<T::Char8>();
            } else {
                os << wideChar8(atom.payload<T::Char8>());
            }
        } else if constexpr (Type == T::Char16) {
            if constexpr (narrow) {
                // A narrow stream gets just the low byte of the unit: U+0041 prints A, while
                // U+20AC is cut to the byte 0xAC.
                os << static_cast<char>(atom.payload<T::Char16>() & 0xFF);
            } else {
                os << static_cast<wchar_t>(atom.payload<T::Char16>());
            }
        } else if constexpr (Type == T::Float || Type == T::Double) {
            // Float is widened, which is exact, so both floating types share one text routine.
            insertDouble(os, static_cast<double>(atom.payload<Type>()));
        } else if constexpr (Type == T::String8) {
            const char* text = atom.text8();
            if constexpr (narrow) {
                insertText(os, Xtl::safeString(text));
            } else {
                insertText(os, widenString(text));
            }
        } else if constexpr (Type == T::StringUtf16) {
            if constexpr (narrow) {
                insertText(os, narrowString(atom.text16()));
            } else {
                insertText(os, Xtl::safeString(atom.text16()));
            }
        } else {
            os << atom.payload<Type>(); // Bool and the integers
        }
        return os;
    }
}

// Fixes the character type and leaves a template over the type code alone, the shape makeTypeTable
// expects for its Entry argument.
template<class CharT>
struct PrinterEntries {
    template<T Type>
    struct Entry {
        static constexpr Atom::Printer<CharT> value = &printAtom<CharT, Type>;
    };
};

// The stored text of a text atom in the format's encoding.
std::string specText(const FormatSpec<char>&, const Atom& atom, T type)
{
    // The unnamed spec parameter only selects the overload by character type. Any type other than
    // String8 is read as UTF-16, so callers must pass one of the two text types.
    return type == T::String8 ? Xtl::safeString(atom.text8()) : narrowString(atom.text16());
}

std::u16string specText(const FormatSpec<wchar_t>&, const Atom& atom, T type)
{
    return type == T::String8 ? widenString(atom.text8()) : Xtl::safeString(atom.text16());
}

// Hands the payload to the spec's writer for its type. Padding and number layout are left to the
// spec, unlike printAtom, which follows the flags already set on the stream.
template<class CharT, T Type>
void formatAtom(FormatSpec<CharT>& spec, const Atom& atom)
{
    auto& os = spec.target();
    if constexpr (Type == T::Empty) {
        const std::string_view empty = "(empty)";
        // Building from a pair of iterators lets the same narrow literal fill the text type of
        // either format.
        spec.writePadded(os, typename FormatSpec<CharT>::Text(empty.begin(), empty.end()));
    } else if constexpr (Type == T::Bool) {
        spec.writeBool(os, atom.payload<T::Bool>());
    } else if constexpr (Type == T::Int8) {
        spec.writeInt8(os, atom.payload<Type>());
    } else if constexpr (Type == T::Int16) {
        spec.writeInt16(os, atom.payload<Type>());
    } else if constexpr (Type == T::Int32) {
        spec.writeInt32(os, atom.payload<Type>());
    } else if constexpr (Type == T::Int64) {
        spec.writeInt64(os, atom.payload<Type>());
    } else if constexpr (Type == T::Uint8) {
        spec.writeUint8(os, atom.payload<Type>());
    } else if constexpr (Type == T::Uint16) {
        spec.writeUint16(os, atom.payload<Type>());
    } else if constexpr (Type == T::Uint32) {
        spec.writeUint32(os, atom.payload<Type>());
    } else if constexpr (Type == T::Uint64) {
        spec.writeUint64(os, atom.payload<Type>());
    } else if constexpr (Type == T::Char8) {
        spec.writeChar8(os, atom.payload<Type>());
    } else if constexpr (Type == T::Char16) {
        // A Char16 is formatted through the integer writer, so u'A' arrives as 65. Its range of 0
        // to 65535 always fits int32_t.
        spec.writeInt32(os, static_cast<int32_t>(atom.payload<Type>()));
    } else if constexpr (Type == T::Float || Type == T::Double) {
        spec.writeDouble(os, static_cast<double>(atom.payload<Type>()));
    } else if constexpr (Type == T::String8 || Type == T::StringUtf16) {
        spec.writePadded(os, specText(spec, atom, Type));
    } else {
        // Blob is the one type left here; a new type code without a branch of its own stops the
        // build.
        static_assert(Type == T::Blob);
        // The spec has to be applied before printing because writeBlob chooses the dump's form
        // from the stream's base flag, and restore has to follow the last insertion.
        spec.applyTo(os);
        printAtom<CharT, T::Blob>(os, Atom(atom.toBuffer()), false);
        spec.restore(os);
    }
}

template<class CharT>
struct FormatterEntries {
    template<T Type>
    struct Entry {
        static constexpr Atom::Formatter<CharT> value = &formatAtom<CharT, Type>;
    };
};

} // namespace

// Constant initialization makes the tables usable from the constructors of other static objects.
// Entry order follows the type codes shifted by one: Int32, code 3, sits at index 4, and index 0
// serves Empty and the invalid codes.
constinit const Atom::PrinterTable<char> Atom::narrowPrinterTable =
    makeTypeTable<Atom::Printer<char>, PrinterEntries<char>::Entry>();
constinit const Atom::PrinterTable<wchar_t> Atom::widePrinterTable =
    makeTypeTable<Atom::Printer<wchar_t>, PrinterEntries<wchar_t>::Entry>();
constinit const Atom::FormatterTable<char> Atom::narrowFormatterTable =
    makeTypeTable<Atom::Formatter<char>, FormatterEntries<char>::Entry>();
constinit const Atom::FormatterTable<wchar_t> Atom::wideFormatterTable =
    makeTypeTable<Atom::Formatter<wchar_t>, FormatterEntries<wchar_t>::Entry>();

std::ostream& Atom::print(std::ostream& stream) const
{
    return narrowPrinterTable[typeIndex()](stream, *this, false);
}

std::wostream& Atom::print(std::wostream& stream) const
{
    return widePrinterTable[typeIndex()](stream, *this, false);
}

// An Int32 atom holding 42 prints as "int: 42" on a stream with default flags.
std::wostream& Atom::printTyped(std::wostream& stream) const
{
    return widePrinterTable[typeIndex()](stream, *this, true);
}

// Writes the typed form to standard error and adds no line end, so successive dumps run together
// unless the caller separates them.
void Atom::dump() const
{
    narrowPrinterTable[typeIndex()](std::cerr, *this, true);
}

void Atom::format(FormatSpec<char>& spec) const
{
    narrowFormatterTable[typeIndex()](spec, *this);
}

void Atom::format(FormatSpec<wchar_t>& spec) const
{
    wideFormatterTable[typeIndex()](spec, *this);
}

// Sends plain text through the same padding step as a text atom, without building an atom or using
// the tables.
void Atom::writeText(FormatSpec<char>& spec, const char* text)
{
    spec.writePadded(spec.target(), text);
}

void Atom::writeText(FormatSpec<wchar_t>& spec, const char16_t* text)
{
    spec.writePadded(spec.target(), text);
}

} // namespace Lang
