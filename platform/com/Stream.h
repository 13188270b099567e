// Byte streams in the COM shape (ISequentialStream, IStream) and a stream over a growable
// block of memory (CreateStreamOnHGlobal). Storage stand-ins implement the same interfaces.
#pragma once

#include "win32/SystemMacros.h"

#include "com/Unknown.h"

#include <vector>

struct STATSTG {
    LPOLESTR pwcsName; // from the task allocator, freed by the caller; null with STATFLAG_NONAME
    DWORD type;
    ULARGE_INTEGER cbSize;
    FILETIME mtime;
    FILETIME ctime;
    FILETIME atime;
    DWORD grfMode;
    DWORD grfLocksSupported;
    CLSID clsid;
    DWORD grfStateBits;
    DWORD reserved;
};

constexpr DWORD STGTY_STORAGE = 1;
constexpr DWORD STGTY_STREAM = 2;
constexpr DWORD STGTY_LOCKBYTES = 3;
constexpr DWORD STGTY_PROPERTY = 4;

constexpr DWORD STREAM_SEEK_SET = 0;
constexpr DWORD STREAM_SEEK_CUR = 1;
constexpr DWORD STREAM_SEEK_END = 2;

constexpr DWORD STATFLAG_DEFAULT = 0;
constexpr DWORD STATFLAG_NONAME = 1;
constexpr DWORD STATFLAG_NOOPEN = 2;

constexpr DWORD STGC_DEFAULT = 0;
constexpr DWORD STGC_OVERWRITE = 1;
constexpr DWORD STGC_ONLYIFCURRENT = 2;
constexpr DWORD STGC_DANGEROUSLYCOMMITMERELYTODISKCACHE = 4;

constexpr DWORD LOCK_WRITE = 1;
constexpr DWORD LOCK_EXCLUSIVE = 2;
constexpr DWORD LOCK_ONLYONCE = 4;

// Open modes of streams and storages.
constexpr DWORD STGM_READ = 0x00000000;
constexpr DWORD STGM_WRITE = 0x00000001;
constexpr DWORD STGM_READWRITE = 0x00000002;
constexpr DWORD STGM_SHARE_EXCLUSIVE = 0x00000010;
constexpr DWORD STGM_SHARE_DENY_WRITE = 0x00000020;
constexpr DWORD STGM_SHARE_DENY_READ = 0x00000030;
constexpr DWORD STGM_SHARE_DENY_NONE = 0x00000040;
constexpr DWORD STGM_FAILIFTHERE = 0x00000000;
constexpr DWORD STGM_CREATE = 0x00001000;
constexpr DWORD STGM_DIRECT = 0x00000000;
constexpr DWORD STGM_TRANSACTED = 0x00010000;
constexpr DWORD STGM_CONVERT = 0x00020000;
constexpr DWORD STGM_PRIORITY = 0x00040000;
constexpr DWORD STGM_NOSCRATCH = 0x00100000;
constexpr DWORD STGM_NOSNAPSHOT = 0x00200000;
constexpr DWORD STGM_DIRECT_SWMR = 0x00400000;
constexpr DWORD STGM_DELETEONRELEASE = 0x04000000;
constexpr DWORD STGM_SIMPLE = 0x08000000;

struct ISequentialStream : IUnknown {
    virtual HRESULT Read(void* buffer, ULONG size, ULONG* read) = 0;
    virtual HRESULT Write(const void* buffer, ULONG size, ULONG* written) = 0;

protected:
    ~ISequentialStream() = default;
};

struct IStream : ISequentialStream {
    virtual HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) = 0;
    virtual HRESULT SetSize(ULARGE_INTEGER newSize) = 0;
    virtual HRESULT CopyTo(IStream* target, ULARGE_INTEGER size, ULARGE_INTEGER* read, ULARGE_INTEGER* written) = 0;
    virtual HRESULT Commit(DWORD flags) = 0;
    virtual HRESULT Revert() = 0;
    virtual HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER size, DWORD lockType) = 0;
    virtual HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER size, DWORD lockType) = 0;
    virtual HRESULT Stat(STATSTG* stat, DWORD flags) = 0;
    virtual HRESULT Clone(IStream** clone) = 0;

protected:
    ~IStream() = default;
};

using LPSTREAM = IStream*;

inline constexpr IID IID_ISequentialStream = Com::guidFromText("{0C733A30-2A1C-11CE-ADE5-00AA0044773D}");
inline constexpr IID IID_IStream = Com::guidFromText("{0000000C-0000-0000-C000-000000000046}");
ZELK_INTERFACE_ID(ISequentialStream, IID_ISequentialStream);
ZELK_INTERFACE_ID(IStream, IID_IStream);

// A handle of global memory. This layer has no global-memory heap: the only handle it takes
// is null, which asks for a new, empty block owned by the stream.
using HGLOBAL = void*;

// A new stream over a growable memory block, positioned at 0 and empty. `memory` must be null
// (E_INVALIDARG otherwise); the block always belongs to the stream, so `deleteOnRelease` only
// documents the caller's intent. Clones share the block and keep their own positions; all of
// them may be used from several threads.
HRESULT CreateStreamOnHGlobal(HGLOBAL memory, BOOL deleteOnRelease, LPSTREAM* stream);

namespace Com {

// The work of a stream over a block of bytes in memory, shared by the streams of this layer and
// of the storage layer; the caller holds whatever lock guards the bytes and the position.
struct StreamBytes {
    // Copies what there is at `position` (at most `size` bytes) into `buffer` and moves the
    // position past it; answers the count.
    static ULONG read(const std::vector<uint8_t>& bytes, uint64_t& position, void* buffer, ULONG size);
    // Writes `size` bytes at `position`, growing the block, and moves the position past them;
    // STG_E_MEDIUMFULL (nothing written) past `maxSize` or when memory runs out.
    static HRESULT write(std::vector<uint8_t>& bytes, uint64_t& position, const void* buffer, ULONG size,
                         uint64_t maxSize);
    // Moves `position` as IStream::Seek does; STG_E_INVALIDFUNCTION for an unknown origin or a
    // position before the start (or beyond 63 bits), which leaves it as it was.
    static HRESULT seek(uint64_t& position, uint64_t size, LARGE_INTEGER move, DWORD origin);
};

} // namespace Com
