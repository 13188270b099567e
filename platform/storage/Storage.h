// Structured storage: compound files opened as a tree of storages and streams.
//
// A compound file is read whole into memory when it is opened (StgOpenStorage) and written
// whole when its root is committed: the tree goes through libgsf's writer into a temporary
// file beside it, which is flushed to the disk and renamed over the file, so that the file is
// always either the old or the new one. A failed commit answers its STG_E_ code and leaves the
// file as it was, with no temporary file behind.
//
// Transactions nest. A storage opened or created with STGM_TRANSACTED works on its own copy;
// Commit publishes that copy into its parent's transaction (into the file for the root), and
// Revert takes the parent's state again. A storage without STGM_TRANSACTED below a root works
// on its parent's copy directly. Roots are always transacted, except a root opened to read
// only, which never writes. Streams work directly on the copy of their storage.
//
// Rules that callers see:
//   - Element names are 1 to 31 UTF-16 units long and hold none of '/', '\', ':', '!' and no
//     unpaired surrogate (STG_E_INVALIDNAME); names compare without regard to case.
//   - Elements are enumerated in the compound file's order: shorter names first, names of one
//     length compared by their capitals (platform::nameKey). EnumElements hands out names from
//     the task allocator, freed with CoTaskMemFree.
//   - Sub-elements are opened with STGM_SHARE_EXCLUSIVE; an element open in its storage cannot
//     be opened again, replaced or destroyed (STG_E_ACCESSDENIED). A storage may open its
//     elements with more access than it has itself: what they change stays in its
//     transaction, and only the root's commit needs the file open for writing.
//   - The root holds its file against other processes by a lock on the file (flock) and against
//     other opens of this process by that lock and a table of the files the process holds:
//     exclusive when it was opened with STGM_SHARE_EXCLUSIVE or for writing, shared otherwise;
//     a file held elsewhere fails with STG_E_SHAREVIOLATION.
//   - Releasing or reverting a storage reverts every element opened from it: their calls answer
//     STG_E_REVERTED. Releasing the root closes the file.
//   - A file whose streams hold more than maxContentBytes together (or a file larger than
//     maxFileBytes) fails to open with STG_E_INSUFFICIENTMEMORY; no stream grows beyond
//     maxContentBytes, and a root whose streams together exceed it is not committed
//     (STG_E_MEDIUMFULL). A file that is not a compound file fails with STG_E_FILEALREADYEXISTS
//     (as on Windows), a damaged one with STG_E_DOCFILECORRUPT.
//   - Not built: CopyTo, MoveElementTo, RenameElement, SetElementTimes, SetClass and
//     SetStateBits of storages, CopyTo and Clone of streams (STG_E_UNIMPLEMENTEDFUNCTION);
//     region locks (STG_E_INVALIDFUNCTION). Class ids read from a file are kept and written back.
//
// Every object may be called from any thread; the objects of one file share one lock.
#pragma once

#include "com/HResult.h"
#include "com/Stream.h"

// The storage codes com/HResult.h does not have.
constexpr HRESULT STG_E_TOOMANYOPENFILES = Com::Detail::hr(0x80030004);
constexpr HRESULT STG_E_NOMOREFILES = Com::Detail::hr(0x80030012);
constexpr HRESULT STG_E_DISKISWRITEPROTECTED = Com::Detail::hr(0x80030013);
constexpr HRESULT STG_E_SEEKERROR = Com::Detail::hr(0x80030019);
constexpr HRESULT STG_E_SHAREVIOLATION = Com::Detail::hr(0x80030020);
constexpr HRESULT STG_E_LOCKVIOLATION = Com::Detail::hr(0x80030021);
constexpr HRESULT STG_E_INVALIDHEADER = Com::Detail::hr(0x800300FB);
constexpr HRESULT STG_E_UNKNOWN = Com::Detail::hr(0x800300FD);
constexpr HRESULT STG_E_UNIMPLEMENTEDFUNCTION = Com::Detail::hr(0x800300FE);
constexpr HRESULT STG_E_INUSE = Com::Detail::hr(0x80030100);
constexpr HRESULT STG_E_NOTCURRENT = Com::Detail::hr(0x80030101);
constexpr HRESULT STG_E_CANTSAVE = Com::Detail::hr(0x80030103);
constexpr HRESULT STG_E_DOCFILECORRUPT = Com::Detail::hr(0x80030109);

// A list of element names (null-terminated list of null-terminated texts).
using SNB = OLECHAR**;
using LPCOLESTR = const OLECHAR*;

struct IEnumSTATSTG : IUnknown {
    virtual HRESULT Next(ULONG count, STATSTG* elements, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumSTATSTG** clone) = 0;

protected:
    ~IEnumSTATSTG() = default;
};

struct IStorage : IUnknown {
    virtual HRESULT CreateStream(LPCOLESTR name, DWORD mode, DWORD reserved1, DWORD reserved2, IStream** stream) = 0;
    virtual HRESULT OpenStream(LPCOLESTR name, void* reserved1, DWORD mode, DWORD reserved2, IStream** stream) = 0;
    virtual HRESULT CreateStorage(LPCOLESTR name, DWORD mode, DWORD reserved1, DWORD reserved2, IStorage** storage) = 0;
    virtual HRESULT OpenStorage(LPCOLESTR name, IStorage* priority, DWORD mode, SNB exclude, DWORD reserved,
                                IStorage** storage) = 0;
    virtual HRESULT CopyTo(DWORD excludeCount, const IID* exclude, SNB excludeNames, IStorage* target) = 0;
    virtual HRESULT MoveElementTo(LPCOLESTR name, IStorage* target, LPCOLESTR newName, DWORD flags) = 0;
    virtual HRESULT Commit(DWORD flags) = 0;
    virtual HRESULT Revert() = 0;
    virtual HRESULT EnumElements(DWORD reserved1, void* reserved2, DWORD reserved3, IEnumSTATSTG** elements) = 0;
    virtual HRESULT DestroyElement(LPCOLESTR name) = 0;
    virtual HRESULT RenameElement(LPCOLESTR oldName, LPCOLESTR newName) = 0;
    virtual HRESULT SetElementTimes(LPCOLESTR name, const FILETIME* created, const FILETIME* accessed,
                                    const FILETIME* modified) = 0;
    virtual HRESULT SetClass(REFCLSID clsid) = 0;
    virtual HRESULT SetStateBits(DWORD bits, DWORD mask) = 0;
    virtual HRESULT Stat(STATSTG* stat, DWORD flags) = 0;

protected:
    ~IStorage() = default;
};

using LPSTORAGE = IStorage*;

inline constexpr IID IID_IStorage = Com::guidFromText("{0000000B-0000-0000-C000-000000000046}");
inline constexpr IID IID_IEnumSTATSTG = Com::guidFromText("{0000000D-0000-0000-C000-000000000046}");
ZELK_INTERFACE_ID(IStorage, IID_IStorage);
ZELK_INTERFACE_ID(IEnumSTATSTG, IID_IEnumSTATSTG);

// Opens the compound file at `name` (a Windows path). `priority` and `exclude` must be null and
// `reserved` 0 (STG_E_INVALIDPARAMETER). Modes: an access (STGM_READ, STGM_WRITE or
// STGM_READWRITE), a share mode, STGM_TRANSACTED (needed to write), STGM_PRIORITY,
// STGM_NOSCRATCH and STGM_NOSNAPSHOT; anything else fails with STG_E_INVALIDFLAG.
HRESULT StgOpenStorage(LPCOLESTR name, IStorage* priority, DWORD mode, SNB exclude, DWORD reserved, IStorage** storage);

// Creates a compound file at `name`, on the disk at once as an empty compound file. Without
// STGM_CREATE (STGM_FAILIFTHERE) an existing file fails with STG_E_FILEALREADYEXISTS; with it an
// existing file is replaced, unless another holds it (STG_E_SHAREVIOLATION). The mode needs
// write access and STGM_TRANSACTED (STG_E_INVALIDFLAG); a null name (a temporary file) is not
// built (STG_E_INVALIDNAME).
HRESULT StgCreateDocfile(LPCOLESTR name, DWORD mode, DWORD reserved, IStorage** storage);

namespace platform::storage {

// What one compound file may hold in its streams together.
constexpr uint64_t maxContentBytes = 64 * 1024 * 1024;
// The largest file that is opened at all.
constexpr uint64_t maxFileBytes = 2 * maxContentBytes;
// The longest element name, in UTF-16 units.
constexpr size_t maxNameUnits = 31;

} // namespace platform::storage
