/*
 * Turns an interface pointer into a 24-byte token in a stream and back again. Marshaling stores a
 * counted pointer in a process-wide table and writes the entry's number; unmarshaling and
 * releasing read the token, look the entry up under the table's lock and settle the reference it
 * held. A token whose header names the extension form bypasses the table: the installed extension
 * reads or writes everything after the header. Reading moves the stream, so the caller must place
 * it at the header before each call.
 */
#include "com/Marshal.h"
#include "win32/sync/Lock.h"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <unordered_map>

namespace {

// The token: a header, then the form's own data.
constexpr uint32_t tokenMagic = 0x4B4D525A; // "ZRMK" in memory
constexpr uint32_t formInProcess = 1;
constexpr uint32_t formExtension = 2;

struct TokenHeader {
    uint32_t magic;
    uint32_t form;
};

// Written to the stream as raw memory. `reserved` fills the gap that would otherwise be padding
// before `entry`, so all 16 bytes have a defined value.
struct InProcessToken {
    int32_t process;
    uint32_t reserved;
    uint64_t entry;
};

// Erasing an entry does not release `object`; the code that erases it takes over that reference
// and must call Release.
struct Entry {
    IUnknown* object; // the marshaled interface, with the reference the entry holds
    bool tableStrong;
};

// The lock guards both `entries` and `lastEntry`. Numbers are counted up before use, so the first
// entry is 1 and 0 is free to mean failure.
struct Table {
    platform::Lock mutex{"the marshaled interfaces' lock"};
    std::unordered_map<uint64_t, Entry> entries;
    uint64_t lastEntry = 0;
};

Table& table()
{
    static auto* instance = new Table; // lives as long as the process
    return *instance;
}

std::atomic<Com::MarshalExtension*> extension{nullptr};

// A stream may report success after a partial write; that becomes an error here, so a truncated
// token is not taken for a good one.
HRESULT writeAll(IStream* stream, const void* data, ULONG size)
{
    ULONG written = 0;
    HRESULT hr = stream->Write(data, size, &written);
    if (SUCCEEDED(hr) && written != size) {
        hr = STG_E_MEDIUMFULL;
    }
    return hr;
}

// A short read, such as 5 of the header's 8 bytes, counts as a malformed token even when the
// stream reports success.
HRESULT readAll(IStream* stream, void* data, ULONG size)
{
    ULONG read = 0;
    HRESULT hr = stream->Read(data, size, &read);
    if (FAILED(hr)) {
        return hr;
    }
    return read == size ? S_OK : E_INVALIDARG;
}

// Reads the token header; for a token of the extension, `ext` is the extension to hand it to.
HRESULT readHeader(IStream* stream, TokenHeader& header, Com::MarshalExtension*& ext)
{
    ext = nullptr;
    if (stream == nullptr) {
        return E_INVALIDARG;
    }
    HRESULT hr = readAll(stream, &header, sizeof header);
    if (FAILED(hr)) {
        return hr;
    }
    if (header.magic != tokenMagic) {
        return E_INVALIDARG;
    }
    if (header.form == formExtension) {
        ext = extension.load();
        return ext != nullptr ? S_OK : CO_E_OBJNOTCONNECTED;
    }
    return header.form == formInProcess ? S_OK : E_INVALIDARG;
}

// Reads an in-process token and finds its entry; with `take` the entry is removed.
HRESULT findEntry(IStream* stream, bool take, Entry& found, bool& removed)
{
    InProcessToken token;
    HRESULT hr = readAll(stream, &token, sizeof token);
    if (FAILED(hr)) {
        return hr;
    }
    // Entry numbers are unique within one process only: entry 1 here and entry 1 elsewhere are
    // different objects, so the process id is compared before the lookup.
    if (token.process != static_cast<int32_t>(getpid())) {
        return CO_E_OBJNOTCONNECTED;
    }
    Table& t = table();
    platform::LockGuard lock(t.mutex);
    auto it = t.entries.find(token.entry);
    if (it == t.entries.end()) {
        return CO_E_OBJNOTCONNECTED;
    }
    found = it->second;
    // Either way the caller ends up owing one Release: for the entry's own reference when the
    // entry is erased, or for the added one when a table-strong entry stays.
    removed = take || !found.tableStrong;
    if (removed) {
        t.entries.erase(it);
    } else {
        found.object->AddRef(); // a reference for the caller, against a release elsewhere
    }
    return S_OK;
}

} // namespace

HRESULT CoMarshalInterface(IStream* stream, REFIID iid, IUnknown* object, DWORD destContext, LPVOID, DWORD flags)
{
    if (stream == nullptr || object == nullptr) {
        return E_INVALIDARG;
    }
    // MSHLFLAGS_NOPING does not affect the choice of kind: flags 5 (4 + 1) is treated as
    // table-strong. The extension still receives the flags unchanged.
    const DWORD kind = flags & ~MSHLFLAGS_NOPING;
    if (kind == MSHLFLAGS_TABLEWEAK) {
        return E_NOTIMPL;
    }
    if (kind != MSHLFLAGS_NORMAL && kind != MSHLFLAGS_TABLESTRONG) {
        return E_INVALIDARG;
    }
    if (destContext > MSHCTX_CROSSCTX) {
        return E_INVALIDARG;
    }

    // The extension comes before the QueryInterface below, so checking that the object supports
    // `iid` is left to it.
    if (Com::MarshalExtension* ext = extension.load(); ext != nullptr && ext->handlesContext(destContext)) {
        const TokenHeader header{tokenMagic, formExtension};
        HRESULT hr = writeAll(stream, &header, sizeof header);
        return FAILED(hr) ? hr : ext->marshal(stream, iid, object, destContext, flags);
    }

    // The reference from QueryInterface becomes the entry's own, so it is released here only if
    // the marshal fails.
    IUnknown* held = nullptr;
    HRESULT hr = object->QueryInterface(iid, reinterpret_cast<void**>(&held));
    if (FAILED(hr)) {
        return hr;
    }
    if (held == nullptr) {
        return E_NOINTERFACE;
    }
    Table& t = table();
    uint64_t id;
    {
        platform::LockGuard lock(t.mutex);
        id = ++t.lastEntry;
        // Inserting may throw when memory runs out. The exception is turned into id 0 so that it
        // does not leave a function that reports errors by HRESULT.
        try {
            t.entries.emplace(id, Entry{held, kind == MSHLFLAGS_TABLESTRONG});
        } catch (...) {
            id = 0;
        }
    }
    if (id == 0) {
        held->Release();
        return E_OUTOFMEMORY;
    }
    const TokenHeader header{tokenMagic, formInProcess};
    const InProcessToken token{static_cast<int32_t>(getpid()), 0, id};
    hr = writeAll(stream, &header, sizeof header);
    if (SUCCEEDED(hr)) {
        hr = writeAll(stream, &token, sizeof token);
    }
    // No complete token names the entry, so it is withdrawn. Release comes after the lock is
    // dropped because it may destroy the object, and that code may itself use the table.
    if (FAILED(hr)) {
        {
            platform::LockGuard lock(t.mutex);
            t.entries.erase(id);
        }
        held->Release();
    }
    return hr;
}

HRESULT CoUnmarshalInterface(IStream* stream, REFIID iid, void** object)
{
    if (object == nullptr) {
        return E_INVALIDARG;
    }
    *object = nullptr;
    TokenHeader header;
    Com::MarshalExtension* ext;
    HRESULT hr = readHeader(stream, header, ext);
    if (FAILED(hr)) {
        return hr;
    }
    if (ext != nullptr) {
        return ext->unmarshal(stream, iid, object);
    }
    Entry entry{};
    bool removed = false;
    // A normal entry is consumed here even if the QueryInterface that follows fails; the token
    // cannot be tried again with another `iid`.
    hr = findEntry(stream, false, entry, removed);
    if (FAILED(hr)) {
        return hr;
    }
    hr = entry.object->QueryInterface(iid, object);
    // Either the entry's own reference (a normal marshal, now used up) or the one taken for
    // this call.
    entry.object->Release();
    return hr;
}

HRESULT CoReleaseMarshalData(IStream* stream)
{
    TokenHeader header;
    Com::MarshalExtension* ext;
    HRESULT hr = readHeader(stream, header, ext);
    if (FAILED(hr)) {
        return hr;
    }
    if (ext != nullptr) {
        return ext->releaseMarshalData(stream);
    }
    Entry entry{};
    bool removed = false;
    // Passing true removes table-strong entries too. A normal token that was already unmarshaled
    // has no entry left and gives CO_E_OBJNOTCONNECTED.
    hr = findEntry(stream, true, entry, removed);
    if (FAILED(hr)) {
        return hr;
    }
    entry.object->Release();
    return S_OK;
}

HRESULT CoMarshalInterThreadInterfaceInStream(REFIID iid, IUnknown* object, LPSTREAM* stream)
{
    if (stream == nullptr) {
        return E_INVALIDARG;
    }
    *stream = nullptr;
    IStream* created = nullptr;
    HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, &created);
    if (FAILED(hr)) {
        return hr;
    }
    hr = CoMarshalInterface(created, iid, object, MSHCTX_INPROC, nullptr, MSHLFLAGS_NORMAL);
    if (SUCCEEDED(hr)) {
        // Marshaling leaves the position after the token; without the rewind the receiver would
        // start reading past the header.
        LARGE_INTEGER start{};
        created->Seek(start, STREAM_SEEK_SET, nullptr); // a memory stream always seeks to 0
    } else {
        created->Release();
        return hr;
    }
    *stream = created;
    return S_OK;
}

HRESULT CoGetInterfaceAndReleaseStream(LPSTREAM stream, REFIID iid, void** object)
{
    if (object != nullptr) {
        *object = nullptr;
    }
    if (stream == nullptr) {
        return E_INVALIDARG;
    }
    // A null `object` is refused there before anything is read, and the stream is still released
    // below.
    HRESULT hr = CoUnmarshalInterface(stream, iid, object);
    stream->Release();
    return hr;
}

namespace Com {

// Only the pointer is kept and nothing is counted or deleted, so the extension must outlive every
// call that may still reach it.
void setMarshalExtension(MarshalExtension* value)
{
    extension = value;
}

size_t marshaledEntryCount()
{
    Table& t = table();
    platform::LockGuard lock(t.mutex);
    return t.entries.size();
}

} // namespace Com
