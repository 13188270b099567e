// The remoting of an interface: its proxy and its stub, both made from one declaration.
//
// Each method is one line naming the method and the kind of each parameter, in order; the
// lines make up one macro (each line ending in a backslash, left out here):
//
//     #define ZELK_RPC_ITHING(M)
//         M(Rename, In<BSTR>, Out<BSTR>)
//         M(GetParts, In<ULONG>, OutArray<IPart*, SizeFrom<0>, LengthFrom<2>>, Out<ULONG>)
//         M(Reset)
//     ZELK_RPC_INTERFACE(IThing, ZELK_RPC_ITHING);
//     ZELK_RPC_DERIVED_INTERFACE(IThing2, IThing, ZELK_RPC_ITHING2);   // continues IThing's slots
//
// The declaration (at global scope, after the interface and its ZELK_INTERFACE_ID) goes in the
// interface's header. Exactly one source file then defines the remoting with
//
//     ZELK_RPC_REMOTING(IThing);
//
// which makes the proxy and the stub of every method (the only place where they are compiled)
// and registers the interface while the program starts. Every translation unit that includes
// the declaration refers to that registration, so a program that includes the header links it
// from a static library and has the interface's remoting, as it would if the header made it.
// The methods are declared in their vtable order: a method's place in the list is its slot on
// the wire (the first method is slot 3, after IUnknown's three). The parameter kinds are checked
// against the method's C++ signature where the remoting is defined, and a proxy that lacks a
// method does not compile there.
//
// Parameter kinds (T is any type with a Codec, see Codec.h):
//   In<T>                  [in] T, or const T& (REFIID)
//   Out<T>                 [out] T*; a null pointer stays null on the other side ([optional])
//   InOut<T>               [in, out] T*; the caller's old value is freed when the new arrives
//   OutIid<K>              [out, iid_is(parameter K)] void**
//   InArray<T, Size>       [in, size_is(Size)] const T*
//   OutArray<T, Size, Length = Size>
//                          [out, size_is(Size), length_is(Length)] T*: the caller's buffer of
//                          Size elements receives Length of them
//   InOutArray<T, Size, Length = Size>
//                          [in, out] T* of plain elements: Size go in, Length come back
//   Reserved               [in] a reserved pointer that must be null: nothing crosses, the
//                          callee gets null, and a caller that passes another fails with
//                          E_INVALIDARG
// An array of BYTE elements also takes an untyped buffer (const void* or void*), as stream
// reads and writes have.
// Sizes and lengths are SizeFrom<K> (the value of parameter K, or what it points to when it is
// a pointer), LengthFrom<K> (the same, read after the call) or Fixed<N>. A length whose pointer
// is null (an enumerator's optional pcFetched) is the whole size after S_OK, else nothing.
//
// A method that cannot cross (a pointer of unknown size, a handle that means something only in
// its own process) is declared local-only, with LocalOnly as its only kind:
//     M(get_Buffer, LocalOnly)
// Its proxy answers E_NOTIMPL without sending anything and leaves its parameters as they are;
// a peer that asks for it anyway is answered E_NOTIMPL without its arguments being read (the
// references they carry go back to the caller). Its slot still counts, so the methods after it
// keep their numbers.
//
// The callee's [out] values are marshaled whatever HRESULT it answers; [out] memory that it
// allocated (strings, task-allocator blocks, references) is freed on its side after marshaling
// and allocated again on the caller's. When a call fails before the callee's answer arrives
// (or the answer cannot be read), the caller's [out] values are zeroed and its [in, out]
// values stay as they were. A size beyond what one frame can carry is refused (E_INVALIDARG
// for the caller); on the callee's side the sizes are taken from the arguments as they
// arrived, and an array whose count differs from its size argument is refused, so no callee
// sees a buffer smaller than its arguments say.
#pragma once

#include "com/rpc/Connection.h"
#include "win32/ScopeExit.h"

#include <new>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

namespace Com::Rpc {

template<class... T>
struct TypeList {};

namespace Detail {
template<class A, class B>
struct Concat;
template<class... A, class... B>
struct Concat<TypeList<A...>, TypeList<B...>> {
    using type = TypeList<A..., B...>;
};
template<class L>
struct DropFirst;
template<class First, class... Rest>
struct DropFirst<TypeList<First, Rest...>> {
    using type = TypeList<Rest...>;
};

template<class... P>
struct Signature {};
template<class M>
struct SignatureOf;
template<class C, class... P>
struct SignatureOf<HRESULT (C::*)(P...)> {
    using type = Signature<P...>;
    using Params = std::tuple<P...>;
};

// The count that a parameter gives: its value, or what it points to (nothing for null).
template<class P>
std::optional<uint64_t> countOf(const P& value, bool caller)
{
    if constexpr (std::is_pointer_v<P>) {
        if (value == nullptr) {
            return std::nullopt;
        }
        return countOf(*value, caller);
    } else {
        static_assert(std::is_integral_v<P>, "a size or length parameter is an integer or points to one");
        if constexpr (std::is_signed_v<P>) {
            if (value < 0) {
                fail(caller ? E_INVALIDARG : RPC_E_INVALID_DATA);
            }
        }
        return static_cast<uint64_t>(value);
    }
}

template<class T>
void checkCapacity(uint64_t count, bool caller)
{
    if (count > maxFrameSize / sizeof(T)) {
        fail(caller ? E_INVALIDARG : RPC_E_INVALID_DATA);
    }
}

template<class T>
void zeroElements(T* elements, size_t count)
{
    static_assert(std::is_trivially_copyable_v<T>);
    if (count != 0) {
        std::memset(static_cast<void*>(elements), 0, count * sizeof(T));
    }
}

// Elements moved bitwise from the reply's storage into the caller's buffer.
template<class T>
void moveElements(T* to, std::vector<T>& from)
{
    static_assert(std::is_trivially_copyable_v<T>);
    if (!from.empty()) {
        std::memcpy(static_cast<void*>(to), from.data(), from.size() * sizeof(T));
        zeroElements(from.data(), from.size());
    }
}

template<class P, class T>
constexpr bool isInParameter = std::is_same_v<P, T> || std::is_same_v<P, const T&> || std::is_same_v<P, const T>;

// An array parameter of elements T: T* (or const T*), or an untyped buffer for bytes.
template<class P, class T>
constexpr bool isArrayParameter = std::is_same_v<P, T*> || (std::is_same_v<T, BYTE> && std::is_same_v<P, void*>);

template<class T, class P>
const T* elementsOf(P pointer)
{
    return static_cast<const T*>(pointer);
}
template<class T, class P>
T* outElementsOf(P pointer)
{
    return static_cast<T*>(pointer);
}
} // namespace Detail

// Sizes and lengths.
template<size_t K>
struct SizeFrom {
    template<class Args>
    static std::optional<uint64_t> caller(const Args& args)
    {
        return Detail::countOf(std::get<K>(args), true);
    }
    template<class Slots>
    static std::optional<uint64_t> callee(Slots& slots)
    {
        return std::get<K>(slots).count();
    }
};
template<size_t K>
using LengthFrom = SizeFrom<K>;

// The kind of a local-only method (see the top of this file).
struct LocalOnly {};

template<uint64_t N>
struct Fixed {
    template<class Args>
    static std::optional<uint64_t> caller(const Args&)
    {
        return N;
    }
    template<class Slots>
    static std::optional<uint64_t> callee(Slots&)
    {
        return N;
    }
};

// Each kind has two sides. The caller's side (in the proxy) writes the request from the
// arguments, reads the reply into temporary storage and, once the whole reply was read,
// moves it into the caller's memory (commit) or frees it (discard) and zeroes the [out]
// values (clear). The callee's side (in the stub) keeps each parameter in a slot: decode
// fills it from the request, prepare makes room for [out] arrays once all sizes are known,
// arg hands it to the method, encode writes the reply and destroy frees it.

template<class T>
struct In {
    template<class P>
    static constexpr bool accepts = Detail::isInParameter<P, T>;

    struct Temp {};
    template<size_t I, class Args>
    static void request(MarshalContext& context, Writer& out, const Args& args, Temp&)
    {
        Codec<T>::write(context, out, std::get<I>(args));
    }
    template<size_t I, class Args>
    static void reply(MarshalContext&, Reader&, const Args&, Temp&)
    {}
    template<size_t I, class Args>
    static void commit(const Args&, Temp&)
    {}
    static void discard(Temp&) noexcept {}
    template<size_t I, class Args>
    static void clear(const Args&)
    {}

    struct Slot {
        T value{};
        std::optional<uint64_t> count() const
            requires std::is_integral_v<T>
        {
            return Detail::countOf(value, false);
        }
    };
    template<size_t I, class Slots>
    static void decode(MarshalContext& context, Reader& in, Slots& slots)
    {
        Codec<T>::read(context, in, std::get<I>(slots).value);
    }
    template<size_t I, class Slots>
    static void prepare(MarshalContext&, Slots&)
    {}
    template<class P>
    static P arg(Slot& slot)
    {
        return slot.value;
    }
    template<size_t I, class Slots>
    static void encode(MarshalContext&, Writer&, Slots&, HRESULT)
    {}
    static void destroy(Slot& slot) noexcept { Codec<T>::destroy(slot.value); }
};

template<class T>
struct Out {
    template<class P>
    static constexpr bool accepts = std::is_same_v<P, T*>;

    struct Temp {
        T value{};
    };
    template<size_t I, class Args>
    static void request(MarshalContext&, Writer& out, const Args& args, Temp&)
    {
        out.u8(std::get<I>(args) != nullptr ? 1 : 0);
    }
    template<size_t I, class Args>
    static void reply(MarshalContext& context, Reader& in, const Args& args, Temp& temp)
    {
        if (std::get<I>(args) != nullptr) {
            Codec<T>::read(context, in, temp.value);
        }
    }
    template<size_t I, class Args>
    static void commit(const Args& args, Temp& temp)
    {
        if (T* to = std::get<I>(args); to != nullptr) {
            std::memcpy(static_cast<void*>(to), &temp.value, sizeof(T));
            temp.value = T{};
        }
    }
    static void discard(Temp& temp) noexcept { Codec<T>::destroy(temp.value); }
    template<size_t I, class Args>
    static void clear(const Args& args)
    {
        if (T* to = std::get<I>(args); to != nullptr) {
            std::memset(static_cast<void*>(to), 0, sizeof(T));
        }
    }

    struct Slot {
        T value{};
        bool present = false;
        std::optional<uint64_t> count() const
            requires std::is_integral_v<T>
        {
            return present ? Detail::countOf(value, false) : std::nullopt;
        }
    };
    template<size_t I, class Slots>
    static void decode(MarshalContext&, Reader& in, Slots& slots)
    {
        std::get<I>(slots).present = in.flag();
    }
    template<size_t I, class Slots>
    static void prepare(MarshalContext&, Slots&)
    {}
    template<class P>
    static P arg(Slot& slot)
    {
        return slot.present ? &slot.value : nullptr;
    }
    template<size_t I, class Slots>
    static void encode(MarshalContext& context, Writer& out, Slots& slots, HRESULT)
    {
        if (auto& slot = std::get<I>(slots); slot.present) {
            Codec<T>::write(context, out, slot.value);
        }
    }
    static void destroy(Slot& slot) noexcept { Codec<T>::destroy(slot.value); }
};

template<class T>
struct InOut {
    template<class P>
    static constexpr bool accepts = std::is_same_v<P, T*>;

    struct Temp {
        T value{};
    };
    template<size_t I, class Args>
    static void request(MarshalContext& context, Writer& out, const Args& args, Temp&)
    {
        const T* from = std::get<I>(args);
        out.u8(from != nullptr ? 1 : 0);
        if (from != nullptr) {
            Codec<T>::write(context, out, *from);
        }
    }
    template<size_t I, class Args>
    static void reply(MarshalContext& context, Reader& in, const Args& args, Temp& temp)
    {
        if (std::get<I>(args) != nullptr) {
            Codec<T>::read(context, in, temp.value);
        }
    }
    template<size_t I, class Args>
    static void commit(const Args& args, Temp& temp)
    {
        if (T* to = std::get<I>(args); to != nullptr) {
            Codec<T>::destroy(*to);
            std::memcpy(static_cast<void*>(to), &temp.value, sizeof(T));
            temp.value = T{};
        }
    }
    static void discard(Temp& temp) noexcept { Codec<T>::destroy(temp.value); }
    template<size_t I, class Args>
    static void clear(const Args&)
    {}

    using Slot = typename Out<T>::Slot;
    template<size_t I, class Slots>
    static void decode(MarshalContext& context, Reader& in, Slots& slots)
    {
        auto& slot = std::get<I>(slots);
        slot.present = in.flag();
        if (slot.present) {
            Codec<T>::read(context, in, slot.value);
        }
    }
    template<size_t I, class Slots>
    static void prepare(MarshalContext&, Slots&)
    {}
    template<class P>
    static P arg(Slot& slot)
    {
        return slot.present ? &slot.value : nullptr;
    }
    template<size_t I, class Slots>
    static void encode(MarshalContext& context, Writer& out, Slots& slots, HRESULT hr)
    {
        Out<T>::template encode<I>(context, out, slots, hr);
    }
    static void destroy(Slot& slot) noexcept { Codec<T>::destroy(slot.value); }
};

template<size_t K>
struct OutIid {
    template<class P>
    static constexpr bool accepts = std::is_same_v<P, void**>;

    struct Temp {
        void* value = nullptr;
    };
    template<size_t I, class Args>
    static void request(MarshalContext&, Writer& out, const Args& args, Temp&)
    {
        out.u8(std::get<I>(args) != nullptr ? 1 : 0);
    }
    template<size_t I, class Args>
    static void reply(MarshalContext& context, Reader& in, const Args& args, Temp& temp)
    {
        if (std::get<I>(args) != nullptr) {
            context.readInterface(in, std::get<K>(args), &temp.value);
        }
    }
    template<size_t I, class Args>
    static void commit(const Args& args, Temp& temp)
    {
        if (void** to = std::get<I>(args); to != nullptr) {
            *to = std::exchange(temp.value, nullptr);
        }
    }
    static void discard(Temp& temp) noexcept
    {
        if (temp.value != nullptr) {
            static_cast<IUnknown*>(std::exchange(temp.value, nullptr))->Release();
        }
    }
    template<size_t I, class Args>
    static void clear(const Args& args)
    {
        if (void** to = std::get<I>(args); to != nullptr) {
            *to = nullptr;
        }
    }

    struct Slot {
        void* value = nullptr;
        bool present = false;
    };
    template<size_t I, class Slots>
    static void decode(MarshalContext&, Reader& in, Slots& slots)
    {
        std::get<I>(slots).present = in.flag();
    }
    template<size_t I, class Slots>
    static void prepare(MarshalContext&, Slots&)
    {}
    template<class P>
    static P arg(Slot& slot)
    {
        return slot.present ? &slot.value : nullptr;
    }
    template<size_t I, class Slots>
    static void encode(MarshalContext& context, Writer& out, Slots& slots, HRESULT)
    {
        if (auto& slot = std::get<I>(slots); slot.present) {
            context.writeInterface(out, std::get<K>(slots).value, static_cast<IUnknown*>(slot.value));
        }
    }
    static void destroy(Slot& slot) noexcept
    {
        if (slot.value != nullptr) {
            static_cast<IUnknown*>(std::exchange(slot.value, nullptr))->Release();
        }
    }
};

namespace Detail {
// The callee's storage of an array parameter.
template<class T>
struct ArraySlot {
    std::vector<T> elements;
    bool present = false;

    T* data()
    {
        if (!present) {
            return nullptr;
        }
        if (elements.empty()) {
            elements.reserve(1); // an empty array is still not a null pointer
        }
        return elements.data();
    }
};
} // namespace Detail

template<class T, class Size>
struct InArray {
    template<class P>
    static constexpr bool accepts = std::is_same_v<P, const T*> || std::is_same_v<P, T*> ||
                                    (std::is_same_v<T, BYTE> && std::is_same_v<P, const void*>);

    struct Temp {};
    template<size_t I, class Args>
    static void request(MarshalContext& context, Writer& out, const Args& args, Temp&)
    {
        const T* elements = Detail::elementsOf<T>(std::get<I>(args));
        out.u8(elements != nullptr ? 1 : 0);
        if (elements == nullptr) {
            return;
        }
        const uint64_t count = Size::caller(args).value_or(0);
        Detail::checkCapacity<T>(count, true);
        out.u32(static_cast<uint32_t>(count));
        writeElements(context, out, elements, static_cast<size_t>(count));
    }
    template<size_t I, class Args>
    static void reply(MarshalContext&, Reader&, const Args&, Temp&)
    {}
    template<size_t I, class Args>
    static void commit(const Args&, Temp&)
    {}
    static void discard(Temp&) noexcept {}
    template<size_t I, class Args>
    static void clear(const Args&)
    {}

    using Slot = Detail::ArraySlot<T>;
    template<size_t I, class Slots>
    static void decode(MarshalContext& context, Reader& in, Slots& slots)
    {
        auto& slot = std::get<I>(slots);
        slot.present = in.flag();
        if (!slot.present) {
            return;
        }
        const uint32_t count = in.u32();
        in.expectItems(count, Codec<T>::wireSize);
        Detail::checkCapacity<T>(count, false);
        slot.elements.resize(count);
        readElements(context, in, slot.elements.data(), count);
    }
    template<size_t I, class Slots>
    static void prepare(MarshalContext&, Slots& slots)
    {
        auto& slot = std::get<I>(slots);
        if (slot.present && Size::callee(slots).value_or(0) != slot.elements.size()) {
            invalidData();
        }
    }
    template<class P>
    static P arg(Slot& slot)
    {
        return slot.data();
    }
    template<size_t I, class Slots>
    static void encode(MarshalContext&, Writer&, Slots&, HRESULT)
    {}
    static void destroy(Slot& slot) noexcept { destroyElements(slot.elements.data(), slot.elements.size()); }
};

template<class T, class Size, class Length = Size>
struct OutArray {
    template<class P>
    static constexpr bool accepts = Detail::isArrayParameter<P, T>;

    struct Temp {
        std::vector<T> elements;
        uint64_t capacity = 0;
    };
    template<size_t I, class Args>
    static void request(MarshalContext&, Writer& out, const Args& args, Temp& temp)
    {
        const bool present = std::get<I>(args) != nullptr;
        out.u8(present ? 1 : 0);
        if (present) {
            temp.capacity = Size::caller(args).value_or(0);
            Detail::checkCapacity<T>(temp.capacity, true);
        }
    }
    template<size_t I, class Args>
    static void reply(MarshalContext& context, Reader& in, const Args& args, Temp& temp)
    {
        if (std::get<I>(args) == nullptr) {
            return;
        }
        const uint32_t count = in.u32();
        if (count > temp.capacity) {
            invalidData();
        }
        in.expectItems(count, Codec<T>::wireSize);
        temp.elements.resize(count);
        readElements(context, in, temp.elements.data(), count);
    }
    template<size_t I, class Args>
    static void commit(const Args& args, Temp& temp)
    {
        if (T* to = Detail::outElementsOf<T>(std::get<I>(args)); to != nullptr) {
            Detail::moveElements(to, temp.elements);
        }
    }
    static void discard(Temp& temp) noexcept { destroyElements(temp.elements.data(), temp.elements.size()); }
    template<size_t I, class Args>
    static void clear(const Args& args)
    {
        // Nothing that the caller might take for elements of its own; zeroed by the size the
        // request had, or asked for when the request was not written.
        if (T* to = Detail::outElementsOf<T>(std::get<I>(args)); to != nullptr) {
            std::optional<uint64_t> count;
            try {
                count = Size::caller(args);
            } catch (const Failure&) {
                // No size to go by: nothing is zeroed, the call's failure is reported by its caller.
            }
            if (count && *count <= maxFrameSize / sizeof(T)) {
                Detail::zeroElements(to, static_cast<size_t>(*count));
            }
        }
    }

    using Slot = Detail::ArraySlot<T>;
    template<size_t I, class Slots>
    static void decode(MarshalContext&, Reader& in, Slots& slots)
    {
        std::get<I>(slots).present = in.flag();
    }
    template<size_t I, class Slots>
    static void prepare(MarshalContext& context, Slots& slots)
    {
        auto& slot = std::get<I>(slots);
        if (!slot.present) {
            return;
        }
        const uint64_t capacity = Size::callee(slots).value_or(0);
        Detail::checkCapacity<T>(capacity, false);
        context.hold(capacity * sizeof(T)); // the room a few request bytes ask for
        slot.elements.resize(static_cast<size_t>(capacity));
    }
    template<class P>
    static P arg(Slot& slot)
    {
        return slot.data();
    }
    template<size_t I, class Slots>
    static void encode(MarshalContext& context, Writer& out, Slots& slots, HRESULT hr)
    {
        auto& slot = std::get<I>(slots);
        if (!slot.present) {
            return;
        }
        const size_t count = returnedCount(slots, slot.elements.size(), hr);
        out.u32(static_cast<uint32_t>(count));
        writeElements(context, out, slot.elements.data(), count);
    }
    static void destroy(Slot& slot) noexcept { destroyElements(slot.elements.data(), slot.elements.size()); }

    // The elements the callee says it filled, never more than there is room for.
    template<class Slots>
    static size_t returnedCount(Slots& slots, size_t capacity, HRESULT hr)
    {
        std::optional<uint64_t> length = Length::callee(slots);
        if (!length) {
            return hr == S_OK ? capacity : 0;
        }
        return *length < capacity ? static_cast<size_t>(*length) : capacity;
    }
};

template<class T, class Size, class Length = Size>
struct InOutArray {
    static_assert(Codec<T>::raw, "in-out arrays hold plain elements");
    template<class P>
    static constexpr bool accepts = std::is_same_v<P, T*>;

    using Temp = typename OutArray<T, Size, Length>::Temp;
    template<size_t I, class Args>
    static void request(MarshalContext& context, Writer& out, const Args& args, Temp& temp)
    {
        const T* elements = std::get<I>(args);
        out.u8(elements != nullptr ? 1 : 0);
        if (elements == nullptr) {
            return;
        }
        temp.capacity = Size::caller(args).value_or(0);
        Detail::checkCapacity<T>(temp.capacity, true);
        out.u32(static_cast<uint32_t>(temp.capacity));
        writeElements(context, out, elements, static_cast<size_t>(temp.capacity));
    }
    template<size_t I, class Args>
    static void reply(MarshalContext& context, Reader& in, const Args& args, Temp& temp)
    {
        OutArray<T, Size, Length>::template reply<I>(context, in, args, temp);
    }
    template<size_t I, class Args>
    static void commit(const Args& args, Temp& temp)
    {
        OutArray<T, Size, Length>::template commit<I>(args, temp);
    }
    static void discard(Temp&) noexcept {}
    template<size_t I, class Args>
    static void clear(const Args&)
    {}

    using Slot = Detail::ArraySlot<T>;
    template<size_t I, class Slots>
    static void decode(MarshalContext& context, Reader& in, Slots& slots)
    {
        InArray<T, Size>::template decode<I>(context, in, slots);
    }
    template<size_t I, class Slots>
    static void prepare(MarshalContext& context, Slots& slots)
    {
        InArray<T, Size>::template prepare<I>(context, slots);
    }
    template<class P>
    static P arg(Slot& slot)
    {
        return slot.data();
    }
    template<size_t I, class Slots>
    static void encode(MarshalContext& context, Writer& out, Slots& slots, HRESULT hr)
    {
        OutArray<T, Size, Length>::template encode<I>(context, out, slots, hr);
    }
    static void destroy(Slot&) noexcept {}
};

// A reserved [in] pointer (see the top of this file).
struct Reserved {
    template<class P>
    static constexpr bool accepts = std::is_pointer_v<P>;

    struct Temp {};
    template<size_t I, class Args>
    static void request(MarshalContext&, Writer&, const Args& args, Temp&)
    {
        if (std::get<I>(args) != nullptr) {
            fail(E_INVALIDARG);
        }
    }
    template<size_t I, class Args>
    static void reply(MarshalContext&, Reader&, const Args&, Temp&)
    {}
    template<size_t I, class Args>
    static void commit(const Args&, Temp&)
    {}
    static void discard(Temp&) noexcept {}
    template<size_t I, class Args>
    static void clear(const Args&)
    {}

    struct Slot {};
    template<size_t I, class Slots>
    static void decode(MarshalContext&, Reader&, Slots&)
    {}
    template<size_t I, class Slots>
    static void prepare(MarshalContext&, Slots&)
    {}
    template<class P>
    static P arg(Slot&)
    {
        return nullptr;
    }
    template<size_t I, class Slots>
    static void encode(MarshalContext&, Writer&, Slots&, HRESULT)
    {}
    static void destroy(Slot&) noexcept {}
};

// What the runtime knows of an interface: made once per declaration.
struct InterfaceInfo {
    IID iid;
    const char* name;
    // The declared methods in slot order, from slot 3.
    const char* const* methods;
    uint32_t methodCount;
    // Per method, in the same order: true when it is local-only (never crosses).
    const bool* localOnly;
    // A new interface proxy whose reference counting is the identity's.
    InterfaceProxyBase* (*makeProxy)(IUnknown* identity, Connection& connection, uint64_t objectId);
    // Runs method `slot` on an interface pointer of this interface.
    HRESULT (*dispatch)(void* object, uint32_t slot, StubCall& call);
    // The IUnknown of an interface pointer of this interface.
    IUnknown* (*unknownOf)(void* object);
};

// Enters an interface's remoting (the first declaration of an id wins); answers true.
bool registerInterface(const InterfaceInfo& info);
// The remoting of an interface id, or null.
const InterfaceInfo* findInterface(REFIID iid);

// The proxy of one interface of a remote object; its IUnknown is the object's identity.
template<class I>
class ProxyRoot : public I, public InterfaceProxyBase {
public:
    ProxyRoot(IUnknown* identity, Connection& connection, uint64_t objectId)
        : m_identity(identity), m_connection(connection), m_objectId(objectId)
    {}

    HRESULT QueryInterface(REFIID iid, void** object) override { return m_identity->QueryInterface(iid, object); }
    ULONG AddRef() override { return m_identity->AddRef(); }
    ULONG Release() override { return m_identity->Release(); }

    void* pointer() override { return static_cast<I*>(this); }

protected:
    template<uint32_t Slot, class... Tags, class... P>
    HRESULT invoke(TypeList<Tags...>, P... p)
    {
        return callProxy<Tags...>(Slot, std::tuple<P...>(p...), std::index_sequence_for<Tags...>{});
    }
    // A local-only method: nothing is sent.
    template<uint32_t Slot, class... P>
    HRESULT invoke(TypeList<LocalOnly>, P...)
    {
        return E_NOTIMPL;
    }

private:
    template<class... Tags, class Args, size_t... Is>
    HRESULT callProxy(uint32_t slot, const Args& args, std::index_sequence<Is...>)
    {
        static_assert((Tags::template accepts<std::tuple_element_t<Is, Args>> && ...),
                      "a parameter kind does not fit the method's parameter type");
        std::tuple<typename Tags::Temp...> temps{};
        bool outsRead = false;
        HRESULT hr;
        try {
            auto request = [&](MarshalContext& context, Writer& out) {
                (Tags::template request<Is>(context, out, args, std::get<Is>(temps)), ...);
            };
            auto reply = [&](MarshalContext& context, Reader& in) {
                (Tags::template reply<Is>(context, in, args, std::get<Is>(temps)), ...);
            };
            hr = m_connection.call(m_objectId, Com::uuidOf<I>(), slot, request, reply, outsRead);
        } catch (const std::bad_alloc&) {
            hr = E_OUTOFMEMORY;
        }
        if (outsRead) {
            (Tags::template commit<Is>(args, std::get<Is>(temps)), ...);
        } else {
            (Tags::discard(std::get<Is>(temps)), ...);
            (Tags::template clear<Is>(args), ...);
        }
        return hr;
    }

    IUnknown* m_identity;
    Connection& m_connection;
    uint64_t m_objectId;
};

namespace Detail {

template<class Base, uint32_t Slot, class... Methods>
struct Chain {
    using type = Base;
};
template<class Base, uint32_t Slot, class Method, class... Rest>
struct Chain<Base, Slot, Method, Rest...> {
    using type = typename Chain<typename Method::template Layer<Base, Slot>, Slot + 1, Rest...>::type;
};

template<class I, class Methods>
struct Tables;
template<class I, class... Methods>
struct Tables<I, TypeList<Methods...>> {
    using ProxyBase = typename Chain<ProxyRoot<I>, 3, Methods...>::type;
    class Proxy final : public ProxyBase {
    public:
        using ProxyBase::ProxyBase;
    };

    static InterfaceProxyBase* makeProxy(IUnknown* identity, Connection& connection, uint64_t objectId)
    {
        return new Proxy(identity, connection, objectId);
    }

    static HRESULT dispatch(void* object, uint32_t slot, StubCall& call)
    {
        if constexpr (sizeof...(Methods) == 0) {
            return RPC_E_INVALIDMETHOD;
        } else {
            using Stub = HRESULT (*)(I*, StubCall&);
            static constexpr Stub stubs[] = {&Methods::template stub<I>...};
            if (slot < 3 || slot - 3 >= sizeof...(Methods)) {
                return RPC_E_INVALIDMETHOD;
            }
            return stubs[slot - 3](static_cast<I*>(object), call);
        }
    }

    static IUnknown* unknownOf(void* object) { return static_cast<I*>(object); }

    static inline const char* const names[sizeof...(Methods) + 1] = {Methods::name..., nullptr};
    static inline const bool localOnly[sizeof...(Methods) + 1] = {
        std::is_same_v<typename Methods::Tags, TypeList<LocalOnly>>..., false};
};

template<class I, class Methods>
const InterfaceInfo& infoOf(const char* name)
{
    using T = Tables<I, Methods>;
    static const InterfaceInfo info{
        Com::uuidOf<I>(), name,          T::names,     static_cast<uint32_t>(std::size(T::names) - 1),
        T::localOnly,     &T::makeProxy, &T::dispatch, &T::unknownOf};
    return info;
}

// Runs one method on the callee's side.
template<class... Tags, class Object, class Method, size_t... Is>
HRESULT callStub(Object* object, Method method, StubCall& call, std::index_sequence<Is...>)
{
    using Params = typename SignatureOf<Method>::Params;
    static_assert(sizeof...(Tags) == std::tuple_size_v<Params>, "one parameter kind per parameter");
    static_assert((Tags::template accepts<std::tuple_element_t<Is, Params>> && ...),
                  "a parameter kind does not fit the method's parameter type");
    using Slots = std::tuple<typename Tags::Slot...>;
    Slots slots{};
    const platform::ScopeExit cleanup([&] { (Tags::destroy(std::get<Is>(slots)), ...); });
    (Tags::template decode<Is>(call.in, call.request, slots), ...);
    (Tags::template prepare<Is>(call.out, slots), ...);
    HRESULT hr;
    try {
        hr = (object->*method)(Tags::template arg<std::tuple_element_t<Is, Params>>(std::get<Is>(slots))...);
    } catch (...) {
        fail(RPC_E_SERVERFAULT);
    }
    (Tags::template encode<Is>(call.out, call.reply, slots, hr), ...);
    call.finish(hr); // the reply goes before the slots let go of what they hold
    return hr;
}

template<class Object, class Method, class... Tags>
HRESULT stub(Object* object, Method method, StubCall& call, TypeList<Tags...>)
{
    return callStub<Tags...>(object, method, call, std::index_sequence_for<Tags...>{});
}

// A local-only method is answered before its stub is reached (the connection reads the flag in
// the interface's info); should a stub be reached all the same, it runs nothing.
template<class Object, class Method>
HRESULT stub(Object*, Method, StubCall&, TypeList<LocalOnly>)
{
    return E_NOTIMPL;
}

} // namespace Detail

// The remoting of an interface, specialised by ZELK_RPC_INTERFACE.
template<class I>
struct Remoting;

template<>
struct Remoting<IUnknown> {
    using Methods = TypeList<>;
};

// Installs activation across processes (Com::ActivationExtension: local servers and their
// clients, LocalActivation.cpp) once; answers true. Every program that declares a remoting
// refers to it here, so that a static link keeps it and no program has to call it.
bool installActivation();
namespace Detail {
inline const bool activationInstalled = installActivation();
} // namespace Detail

} // namespace Com::Rpc

#define ZELK_RPC_DESCRIBE_METHOD(Name, ...)                                                                            \
    struct Method_##Name {                                                                                             \
        using Tags = ::Com::Rpc::TypeList<__VA_ARGS__>;                                                                \
        static constexpr const char* name = #Name;                                                                     \
        template<class Base, uint32_t Slot,                                                                            \
                 class Sig = typename ::Com::Rpc::Detail::SignatureOf<decltype(&Interface::Name)>::type>               \
        struct Layer;                                                                                                  \
        template<class Base, uint32_t Slot, class... P>                                                                \
        struct Layer<Base, Slot, ::Com::Rpc::Detail::Signature<P...>> : Base {                                         \
            using Base::Base;                                                                                          \
            HRESULT Name(P... p) override                                                                              \
            {                                                                                                          \
                return this->template invoke<Slot>(Tags{}, p...);                                                      \
            }                                                                                                          \
        };                                                                                                             \
        template<class Object>                                                                                         \
        static HRESULT stub(Object* object, ::Com::Rpc::StubCall& call)                                                \
        {                                                                                                              \
            return ::Com::Rpc::Detail::stub(object, &Interface::Name, call, Tags{});                                   \
        }                                                                                                              \
    };

#define ZELK_RPC_LIST_METHOD(Name, ...) , Method_##Name

// The remoting of interface I deriving from Base (whose remoting is declared, or IUnknown);
// METHODS(M) lists I's own methods as M(Name, kinds...).
#define ZELK_RPC_DERIVED_INTERFACE(I, Base, METHODS)                                                                   \
    template<>                                                                                                         \
    struct Com::Rpc::Remoting<I> {                                                                                     \
        static_assert(std::is_base_of_v<Base, I>);                                                                     \
        using Interface = I;                                                                                           \
        METHODS(ZELK_RPC_DESCRIBE_METHOD)                                                                              \
        using Methods =                                                                                                \
            typename ::Com::Rpc::Detail::Concat<typename ::Com::Rpc::Remoting<Base>::Methods,                          \
                                                typename ::Com::Rpc::Detail::DropFirst<::Com::Rpc::TypeList<           \
                                                    void METHODS(ZELK_RPC_LIST_METHOD)>>::type>::type;                 \
        static const ::Com::Rpc::InterfaceInfo& info();                                                                \
        static const bool registered;                                                                                  \
    };                                                                                                                 \
    [[gnu::used]] static const bool* const ZELK_RPC_ANCHOR_NAME(__COUNTER__) = &::Com::Rpc::Remoting<I>::registered

#define ZELK_RPC_INTERFACE(I, METHODS) ZELK_RPC_DERIVED_INTERFACE(I, IUnknown, METHODS)

// A reference to an interface's registration from every translation unit that declares its
// remoting: a static link then keeps the object file that defines it.
#define ZELK_RPC_ANCHOR_CONCAT(a, b) a##b
#define ZELK_RPC_ANCHOR_NAME(n) ZELK_RPC_ANCHOR_CONCAT(zelkRpcRemotingAnchor, n)

// The remoting of interface I (declared by ZELK_RPC_INTERFACE or ZELK_RPC_DERIVED_INTERFACE):
// its proxy, its stubs and its registration, in exactly one source file of the program.
#define ZELK_RPC_REMOTING(I)                                                                                           \
    const ::Com::Rpc::InterfaceInfo& Com::Rpc::Remoting<I>::info()                                                     \
    {                                                                                                                  \
        return ::Com::Rpc::Detail::infoOf<I, Methods>(#I);                                                             \
    }                                                                                                                  \
    const bool Com::Rpc::Remoting<I>::registered = ::Com::Rpc::registerInterface(::Com::Rpc::Remoting<I>::info())
