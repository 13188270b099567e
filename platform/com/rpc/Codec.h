// How each type that crosses a process boundary is written and read.
//
// Codec<T> has, for every type T that a method may carry:
//   wireSize   the fewest bytes one T takes on the wire (bounds what a count may ask for);
//   raw        true when an array of T crosses as its bytes;
//   write      T into the message;
//   read       T from the message into a zeroed T; it allocates what T points to (strings with
//              SysAllocString*, blocks with CoTaskMemAlloc, interfaces as proxies). When it
//              throws, what it had already read stays in T for destroy to free;
//   destroy    frees what T owns (a string, a reference, the blocks of a record) and zeroes it.
//
// Built in: integers, enumerations (32-bit) and floating point numbers at their own widths,
// GUID, BSTR (null differs from empty; any byte length, embedded NULs kept), VARIANT and
// SAFEARRAY recursively with interface pointers inside, interface pointers of any interface
// whose remoting is declared, and records declared with ZELK_RPC_RECORD:
//
//     ZELK_RPC_RECORD(stESNRangeList,
//                     Com::Rpc::Field<&stESNRangeList::nEntries>,
//                     Com::Rpc::CountedField<&stESNRangeList::pair, &stESNRangeList::nEntries>);
//
// A Field crosses by its own codec; a pointer to a record crosses as an optional block of one
// record from the task allocator; a CountedField is a block of `count` elements from the task
// allocator whose count is a field read before it. Pointers themselves never cross.
#pragma once

#include "com/Bstr.h"
#include "com/SafeArray.h"
#include "com/TaskMem.h"
#include "com/Variant.h"
#include "com/rpc/Wire.h"

#include <concepts>
#include <cstring>
#include <type_traits>
#include <vector>

namespace Com::Rpc {

class Connection;

// The state of one message being written or read: the connection whose object tables
// interface pointers go through, the references exported by this message (taken back when it
// is not sent) and the nesting depth of VARIANTs.
class MarshalContext {
public:
    explicit MarshalContext(Connection& connection) : m_connection(connection) {}
    // Gives back the bytes it held.
    ~MarshalContext();
    MarshalContext(const MarshalContext&) = delete;
    MarshalContext& operator=(const MarshalContext&) = delete;

    Connection& connection() const { return m_connection; }

    // An interface pointer (null allowed) for the receiver; the receiver gets a reference of
    // its own. Fails with E_NOINTERFACE when the object has no such interface or the interface
    // has no remoting.
    void writeInterface(Writer& out, REFIID iid, IUnknown* object);
    // The interface `iid` of what the sender wrote, with a reference for the caller, or null.
    void readInterface(Reader& in, REFIID iid, void** object);

    // The references this message exported, taken back because it will not be delivered.
    void rollback() noexcept;

    // Counts `bytes` that reading this message makes this side hold (room for [out] arrays, the
    // elements of arrays) against the connection's budget, until the context ends: fails with
    // E_OUTOFMEMORY past it.
    void hold(uint64_t bytes);

    // Limits the nesting of VARIANTs inside arrays inside VARIANTs.
    class Nesting {
    public:
        Nesting(MarshalContext& context, HRESULT tooDeep);
        ~Nesting() { --m_context.m_depth; }
        Nesting(const Nesting&) = delete;
        Nesting& operator=(const Nesting&) = delete;

    private:
        MarshalContext& m_context;
    };

private:
    friend class Connection;
    Connection& m_connection;
    std::vector<uint64_t> m_exported;
    uint32_t m_depth = 0;
    uint64_t m_held = 0;
};

// BSTR, VARIANT and SAFEARRAY (Codec.cpp).
void writeBstr(Writer& out, BSTR text);
BSTR readBstr(Reader& in);
void writeVariant(MarshalContext& context, Writer& out, const VARIANT& value);
void readVariant(MarshalContext& context, Reader& in, VARIANT& value);
void writeSafeArray(MarshalContext& context, Writer& out, VARTYPE elementType, SAFEARRAY* array);
SAFEARRAY* readSafeArray(MarshalContext& context, Reader& in, VARTYPE elementType);

template<class T>
struct Codec;

template<class T>
concept Interface = std::is_base_of_v<IUnknown, T>;

template<class T>
concept Marshalable = requires { Codec<T>::wireSize; };

template<class T>
    requires std::is_arithmetic_v<T>
struct Codec<T> {
    static constexpr size_t wireSize = sizeof(T);
    static constexpr bool raw = true;
    static void write(MarshalContext&, Writer& out, T value) { out.value(value); }
    static void read(MarshalContext&, Reader& in, T& value) { value = in.value<T>(); }
    static void destroy(T&) noexcept {}
};

template<class T>
    requires std::is_enum_v<T>
struct Codec<T> {
    static_assert(sizeof(T) == 4, "enumerations of interfaces are 32-bit");
    using Underlying = std::underlying_type_t<T>;
    static constexpr size_t wireSize = sizeof(T);
    static constexpr bool raw = true;
    static void write(MarshalContext&, Writer& out, T value) { out.value(static_cast<Underlying>(value)); }
    static void read(MarshalContext&, Reader& in, T& value) { value = static_cast<T>(in.value<Underlying>()); }
    static void destroy(T&) noexcept {}
};

template<>
struct Codec<GUID> {
    static constexpr size_t wireSize = 16;
    static constexpr bool raw = false;
    static void write(MarshalContext&, Writer& out, const GUID& value) { out.guid(value); }
    static void read(MarshalContext&, Reader& in, GUID& value) { value = in.guid(); }
    static void destroy(GUID&) noexcept {}
};

template<>
struct Codec<BSTR> {
    static constexpr size_t wireSize = 1;
    static constexpr bool raw = false;
    static void write(MarshalContext&, Writer& out, BSTR value) { writeBstr(out, value); }
    static void read(MarshalContext&, Reader& in, BSTR& value) { value = readBstr(in); }
    static void destroy(BSTR& value) noexcept
    {
        SysFreeString(value);
        value = nullptr;
    }
};

template<>
struct Codec<VARIANT> {
    static constexpr size_t wireSize = 2;
    static constexpr bool raw = false;
    static void write(MarshalContext& context, Writer& out, const VARIANT& value) { writeVariant(context, out, value); }
    static void read(MarshalContext& context, Reader& in, VARIANT& value) { readVariant(context, in, value); }
    static void destroy(VARIANT& value) noexcept
    {
        if (VariantClear(&value) != S_OK) {
            VariantInit(&value); // a locked array: dropped rather than freed twice
        }
    }
};

// Interface pointers.
template<Interface I>
struct Codec<I*> {
    static constexpr size_t wireSize = 1;
    static constexpr bool raw = false;
    static void write(MarshalContext& context, Writer& out, I* value)
    {
        context.writeInterface(out, Com::uuidOf<I>(), value);
    }
    static void read(MarshalContext& context, Reader& in, I*& value)
    {
        void* object = nullptr;
        context.readInterface(in, Com::uuidOf<I>(), &object);
        value = static_cast<I*>(object);
    }
    static void destroy(I*& value) noexcept
    {
        if (value != nullptr) {
            value->Release();
        }
        value = nullptr;
    }
};

// A pointer to one record: an optional block from the task allocator.
template<class T>
    requires(!Interface<T> && std::is_class_v<T> && Marshalable<T>)
struct Codec<T*> {
    static constexpr size_t wireSize = 1;
    static constexpr bool raw = false;
    static void write(MarshalContext& context, Writer& out, const T* value)
    {
        out.u8(value != nullptr ? 1 : 0);
        if (value != nullptr) {
            Codec<T>::write(context, out, *value);
        }
    }
    static void read(MarshalContext& context, Reader& in, T*& value)
    {
        if (!in.flag()) {
            return;
        }
        value = static_cast<T*>(CoTaskMemAlloc(sizeof(T)));
        if (value == nullptr) {
            fail(E_OUTOFMEMORY);
        }
        std::memset(static_cast<void*>(value), 0, sizeof(T));
        Codec<T>::read(context, in, *value);
    }
    static void destroy(T*& value) noexcept
    {
        if (value == nullptr) {
            return;
        }
        Codec<T>::destroy(*value);
        CoTaskMemFree(value);
        value = nullptr;
    }
};

// Runs of elements: as bytes for raw elements, else one by one.
template<class T>
void writeElements(MarshalContext& context, Writer& out, const T* elements, size_t count)
{
    if constexpr (Codec<T>::raw) {
        out.bytes(elements, count * sizeof(T));
    } else {
        for (size_t i = 0; i < count; ++i) {
            Codec<T>::write(context, out, elements[i]);
        }
    }
}

// Into zeroed elements.
template<class T>
void readElements(MarshalContext& context, Reader& in, T* elements, size_t count)
{
    in.expectItems(count, Codec<T>::wireSize);
    if constexpr (Codec<T>::raw) {
        in.bytes(elements, count * sizeof(T));
    } else {
        for (size_t i = 0; i < count; ++i) {
            Codec<T>::read(context, in, elements[i]);
        }
    }
}

template<class T>
void destroyElements(T* elements, size_t count) noexcept
{
    if constexpr (!Codec<T>::raw) {
        for (size_t i = 0; i < count; ++i) {
            Codec<T>::destroy(elements[i]);
        }
    }
}

namespace Detail {
template<class M>
struct MemberOf;
template<class C, class T>
struct MemberOf<T C::*> {
    using Record = C;
    using Type = T;
};

template<class T>
uint64_t countValue(T value)
{
    if constexpr (std::is_signed_v<T>) {
        if (value < 0) {
            invalidData();
        }
    }
    return static_cast<uint64_t>(value);
}
} // namespace Detail

// A field that crosses by its own codec.
template<auto Member>
struct Field {
    using Record = typename Detail::MemberOf<decltype(Member)>::Record;
    using Type = typename Detail::MemberOf<decltype(Member)>::Type;
    static constexpr size_t wireSize = Codec<Type>::wireSize;

    static void write(MarshalContext& context, Writer& out, const Record& record)
    {
        Codec<Type>::write(context, out, record.*Member);
    }
    static void read(MarshalContext& context, Reader& in, Record& record)
    {
        Codec<Type>::read(context, in, record.*Member);
    }
    static void destroy(Record& record) noexcept { Codec<Type>::destroy(record.*Member); }
};

// A pointer field to `record.*Count` elements in one block from the task allocator. The count
// field must come before it in the record's field list.
template<auto Pointer, auto Count>
struct CountedField {
    using Record = typename Detail::MemberOf<decltype(Pointer)>::Record;
    using Element = std::remove_pointer_t<typename Detail::MemberOf<decltype(Pointer)>::Type>;
    static_assert(std::is_pointer_v<typename Detail::MemberOf<decltype(Pointer)>::Type>);
    static_assert(std::is_integral_v<typename Detail::MemberOf<decltype(Count)>::Type>);
    static constexpr size_t wireSize = 1;

    static void write(MarshalContext& context, Writer& out, const Record& record)
    {
        const Element* elements = record.*Pointer;
        out.u8(elements != nullptr ? 1 : 0);
        if (elements != nullptr) {
            writeElements(context, out, elements, static_cast<size_t>(Detail::countValue(record.*Count)));
        }
    }
    static void read(MarshalContext& context, Reader& in, Record& record)
    {
        if (!in.flag()) {
            return;
        }
        const uint64_t count = Detail::countValue(record.*Count);
        in.expectItems(count, Codec<Element>::wireSize);
        if (count > maxFrameSize / sizeof(Element)) {
            invalidData();
        }
        const size_t bytes = static_cast<size_t>(count) * sizeof(Element);
        auto* elements = static_cast<Element*>(CoTaskMemAlloc(bytes));
        if (elements == nullptr) {
            fail(E_OUTOFMEMORY);
        }
        std::memset(static_cast<void*>(elements), 0, bytes);
        record.*Pointer = elements;
        readElements(context, in, elements, static_cast<size_t>(count));
    }
    static void destroy(Record& record) noexcept
    {
        Element* elements = record.*Pointer;
        if (elements == nullptr) {
            return;
        }
        const auto count = record.*Count;
        if (count > 0) {
            destroyElements(elements, static_cast<size_t>(count));
        }
        CoTaskMemFree(elements);
        record.*Pointer = nullptr;
    }
};

// The codec of a record from its fields, in order.
template<class T, class... Fields>
struct Record {
    static_assert((std::is_same_v<typename Fields::Record, T> && ...), "fields of another record");
    static constexpr size_t wireSize = (size_t{0} + ... + Fields::wireSize);
    static constexpr bool raw = false;

    static void write(MarshalContext& context, Writer& out, const T& value)
    {
        (Fields::write(context, out, value), ...);
    }
    static void read(MarshalContext& context, Reader& in, T& value) { (Fields::read(context, in, value), ...); }
    static void destroy(T& value) noexcept
    {
        // Reverse order: a counted block is freed while its count is still there.
        destroyReverse<Fields...>(value);
    }

private:
    template<class First, class... Rest>
    static void destroyReverse(T& value) noexcept
    {
        if constexpr (sizeof...(Rest) > 0) {
            destroyReverse<Rest...>(value);
        }
        First::destroy(value);
    }
};

} // namespace Com::Rpc

// Declares the codec of a record type (at global scope).
#define ZELK_RPC_RECORD(Type, ...)                                                                                     \
    template<>                                                                                                         \
    struct Com::Rpc::Codec<Type> : Com::Rpc::Record<Type, __VA_ARGS__> {}
