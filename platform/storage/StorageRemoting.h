// The remoting of storages, streams and their enumerators, so that a storage of one process's
// compound file can be handed to another, which opens, creates, reads and writes its elements
// (target zelk_storage_remoting).
//
// Element names cross as NUL-terminated texts (null stays null); a STATSTG's name crosses as a
// text from the task allocator; a list of names (SNB) crosses whole. Reserved pointers cross as
// nothing and must be null. Not remoted (local-only): CopyTo of storages and of streams (an
// exclusion list of interface ids, and copies meant for one process), SetElementTimes (optional
// times), LockRegion and UnlockRegion.
#pragma once

#include "storage/Storage.h"

#include "com/rpc/Remoting.h"

#include <string_view>

namespace Com::Rpc {

namespace Detail {
// A flag, then the length in units and the units (no NUL).
inline void writeText(Writer& out, const OLECHAR* text)
{
    out.u8(text != nullptr ? 1 : 0);
    if (text == nullptr) {
        return;
    }
    const std::u16string_view units(text);
    if (units.size() > maxFrameSize / sizeof(OLECHAR)) {
        fail(E_INVALIDARG);
    }
    out.u32(static_cast<uint32_t>(units.size()));
    out.bytes(units.data(), units.size() * sizeof(OLECHAR));
}

// A text from the task allocator with its NUL, or null.
inline OLECHAR* readText(Reader& in)
{
    if (!in.flag()) {
        return nullptr;
    }
    const uint32_t length = in.u32();
    in.expectItems(length, sizeof(OLECHAR));
    auto* text = static_cast<OLECHAR*>(CoTaskMemAlloc((size_t{length} + 1) * sizeof(OLECHAR)));
    if (text == nullptr) {
        fail(E_OUTOFMEMORY);
    }
    in.bytes(text, size_t{length} * sizeof(OLECHAR));
    text[length] = 0;
    return text;
}
} // namespace Detail

// A NUL-terminated text given to a callee ([in, string] const OLECHAR*).
template<>
struct Codec<const OLECHAR*> {
    static constexpr size_t wireSize = 1;
    static constexpr bool raw = false;
    static void write(MarshalContext&, Writer& out, const OLECHAR* value) { Detail::writeText(out, value); }
    static void read(MarshalContext&, Reader& in, const OLECHAR*& value) { value = Detail::readText(in); }
    static void destroy(const OLECHAR*& value) noexcept
    {
        CoTaskMemFree(const_cast<OLECHAR*>(value));
        value = nullptr;
    }
};

// A list of names: a null-terminated array of NUL-terminated texts, in one block each.
template<>
struct Codec<SNB> {
    static constexpr size_t wireSize = 1;
    static constexpr bool raw = false;
    static void write(MarshalContext&, Writer& out, SNB value)
    {
        out.u8(value != nullptr ? 1 : 0);
        if (value == nullptr) {
            return;
        }
        uint32_t count = 0;
        while (value[count] != nullptr) {
            ++count;
        }
        out.u32(count);
        for (uint32_t i = 0; i < count; ++i) {
            Detail::writeText(out, value[i]);
        }
    }
    static void read(MarshalContext&, Reader& in, SNB& value)
    {
        if (!in.flag()) {
            return;
        }
        const uint32_t count = in.u32();
        in.expectItems(count, 1);
        value = static_cast<SNB>(CoTaskMemAlloc((size_t{count} + 1) * sizeof(OLECHAR*)));
        if (value == nullptr) {
            fail(E_OUTOFMEMORY);
        }
        for (uint32_t i = 0; i <= count; ++i) {
            value[i] = nullptr;
        }
        for (uint32_t i = 0; i < count; ++i) {
            value[i] = Detail::readText(in);
            if (value[i] == nullptr) {
                invalidData(); // a list holds no null name
            }
        }
    }
    static void destroy(SNB& value) noexcept
    {
        if (value == nullptr) {
            return;
        }
        for (OLECHAR** name = value; *name != nullptr; ++name) {
            CoTaskMemFree(*name);
        }
        CoTaskMemFree(value);
        value = nullptr;
    }
};

// A record's field that holds a NUL-terminated text from the task allocator (OLECHAR*; not a
// BSTR, which the field's type would otherwise make it).
template<auto Member>
struct TaskTextField {
    using Record = typename Detail::MemberOf<decltype(Member)>::Record;
    static constexpr size_t wireSize = 1;
    static void write(MarshalContext&, Writer& out, const Record& record) { Detail::writeText(out, record.*Member); }
    static void read(MarshalContext&, Reader& in, Record& record) { record.*Member = Detail::readText(in); }
    static void destroy(Record& record) noexcept
    {
        CoTaskMemFree(record.*Member);
        record.*Member = nullptr;
    }
};

} // namespace Com::Rpc

ZELK_RPC_RECORD(ULARGE_INTEGER, Com::Rpc::Field<&ULARGE_INTEGER::QuadPart>);
ZELK_RPC_RECORD(LARGE_INTEGER, Com::Rpc::Field<&LARGE_INTEGER::QuadPart>);
ZELK_RPC_RECORD(FILETIME, Com::Rpc::Field<&FILETIME::dwLowDateTime>, Com::Rpc::Field<&FILETIME::dwHighDateTime>);
ZELK_RPC_RECORD(STATSTG, Com::Rpc::TaskTextField<&STATSTG::pwcsName>, Com::Rpc::Field<&STATSTG::type>,
                Com::Rpc::Field<&STATSTG::cbSize>, Com::Rpc::Field<&STATSTG::mtime>, Com::Rpc::Field<&STATSTG::ctime>,
                Com::Rpc::Field<&STATSTG::atime>, Com::Rpc::Field<&STATSTG::grfMode>,
                Com::Rpc::Field<&STATSTG::grfLocksSupported>, Com::Rpc::Field<&STATSTG::clsid>,
                Com::Rpc::Field<&STATSTG::grfStateBits>, Com::Rpc::Field<&STATSTG::reserved>);

#define ZELK_RPC_ISEQUENTIALSTREAM(M)                                                                                  \
    M(Read, OutArray<BYTE, SizeFrom<1>, LengthFrom<2>>, In<ULONG>, Out<ULONG>)                                         \
    M(Write, InArray<BYTE, SizeFrom<1>>, In<ULONG>, Out<ULONG>)
ZELK_RPC_INTERFACE(ISequentialStream, ZELK_RPC_ISEQUENTIALSTREAM);

#define ZELK_RPC_ISTREAM(M)                                                                                            \
    M(Seek, In<LARGE_INTEGER>, In<DWORD>, Out<ULARGE_INTEGER>)                                                         \
    M(SetSize, In<ULARGE_INTEGER>)                                                                                     \
    M(CopyTo, LocalOnly)                                                                                               \
    M(Commit, In<DWORD>)                                                                                               \
    M(Revert)                                                                                                          \
    M(LockRegion, LocalOnly)                                                                                           \
    M(UnlockRegion, LocalOnly)                                                                                         \
    M(Stat, Out<STATSTG>, In<DWORD>)                                                                                   \
    M(Clone, Out<IStream*>)
ZELK_RPC_DERIVED_INTERFACE(IStream, ISequentialStream, ZELK_RPC_ISTREAM);

#define ZELK_RPC_IENUMSTATSTG(M)                                                                                       \
    M(Next, In<ULONG>, OutArray<STATSTG, SizeFrom<0>, LengthFrom<2>>, Out<ULONG>)                                      \
    M(Skip, In<ULONG>)                                                                                                 \
    M(Reset)                                                                                                           \
    M(Clone, Out<IEnumSTATSTG*>)
ZELK_RPC_INTERFACE(IEnumSTATSTG, ZELK_RPC_IENUMSTATSTG);

#define ZELK_RPC_ISTORAGE(M)                                                                                           \
    M(CreateStream, In<LPCOLESTR>, In<DWORD>, In<DWORD>, In<DWORD>, Out<IStream*>)                                     \
    M(OpenStream, In<LPCOLESTR>, Reserved, In<DWORD>, In<DWORD>, Out<IStream*>)                                        \
    M(CreateStorage, In<LPCOLESTR>, In<DWORD>, In<DWORD>, In<DWORD>, Out<IStorage*>)                                   \
    M(OpenStorage, In<LPCOLESTR>, In<IStorage*>, In<DWORD>, In<SNB>, In<DWORD>, Out<IStorage*>)                        \
    M(CopyTo, LocalOnly)                                                                                               \
    M(MoveElementTo, In<LPCOLESTR>, In<IStorage*>, In<LPCOLESTR>, In<DWORD>)                                           \
    M(Commit, In<DWORD>)                                                                                               \
    M(Revert)                                                                                                          \
    M(EnumElements, In<DWORD>, Reserved, In<DWORD>, Out<IEnumSTATSTG*>)                                                \
    M(DestroyElement, In<LPCOLESTR>)                                                                                   \
    M(RenameElement, In<LPCOLESTR>, In<LPCOLESTR>)                                                                     \
    M(SetElementTimes, LocalOnly)                                                                                      \
    M(SetClass, In<CLSID>)                                                                                             \
    M(SetStateBits, In<DWORD>, In<DWORD>)                                                                              \
    M(Stat, Out<STATSTG>, In<DWORD>)
ZELK_RPC_INTERFACE(IStorage, ZELK_RPC_ISTORAGE);
