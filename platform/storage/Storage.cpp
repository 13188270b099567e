// The storage, stream and enumerator objects over the in-memory tree, and the two entry points.
#include "storage/Storage.h"

#include "storage/CompoundFile.h"
#include "storage/DocumentFile.h"

#include "com/TaskMem.h"
#include "win32/sync/Lock.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

namespace platform::storage {
namespace {

// One open compound file: the lock of all its objects and, while the root lives, its file.
struct Document {
    // One lock serves the root, the storages and the streams of a file, so a Commit cannot run
    // halfway through a stream's Write. Objects hold the document by shared pointer, which keeps
    // the mutex alive after the root has gone; `file` does not last that long, as the root's
    // destructor resets it.
    Document(std::unique_ptr<DocumentFile> file, bool writable) : file(std::move(file)), writable(writable) {}

    platform::Lock mutex{"Document::mutex"};
    std::unique_ptr<DocumentFile> file ZELK_GUARDED_BY(mutex);
    const bool writable;
};

// The life of what an object opened: a scope ends when its storage is released or reverted,
// and everything opened within it is reverted with it.
struct Scope {
    Scope(Document& document, std::shared_ptr<Scope> parent) : lock(document.mutex), parent(std::move(parent)) {}

    platform::Lock& lock; // the document's: every object that holds a scope holds the document
    // Held by shared pointer because a stream may outlive the storage object it was opened in and
    // must still find the ended scope.
    const std::shared_ptr<Scope> parent;
    // Goes from false to true once and is not set back; Revert makes a new Scope instead.
    bool ended ZELK_GUARDED_BY(lock) = false;

    // Whether neither the scope nor one it lies in has ended; the document's lock held.
    static bool live(const std::shared_ptr<Scope>& scope)
    {
        // Ending one scope marks just that one, so the whole chain has to be walked. For a stream
        // in storage B in the root, a Revert of the root sets the flag on the root's old scope
        // only; the walk passes B's scope, which is unmarked, and finds it at the parent.
        for (const Scope* s = scope.get(); s != nullptr; s = s->parent.get()) {
            s->lock.assertHeld();
            if (s->ended) {
                return false;
            }
        }
        return true;
    }
};

constexpr DWORD accessMask = 0x3;
constexpr DWORD shareMask = 0x70;

// Read and write access are values of one field (0 read, 1 write, 2 both), not separate bits, so
// each test rules out the one value without the access. The value 3 would pass both tests, which
// is why callers run validMode first.
bool canRead(DWORD mode)
{
    return (mode & accessMask) != STGM_WRITE;
}
bool canWrite(DWORD mode)
{
    return (mode & accessMask) != STGM_READ;
}

// The access and share parts are well formed, and nothing outside `allowed` is set.
bool validMode(DWORD mode, DWORD allowed)
{
    // Access 3 names no mode, and STGM_SHARE_DENY_NONE (0x40) is the largest share value, so 0x50
    // to 0x70 are refused. A share part of 0 passes here; callers that need STGM_SHARE_EXCLUSIVE
    // test for it themselves.
    if ((mode & accessMask) == accessMask || (mode & shareMask) > STGM_SHARE_DENY_NONE) {
        return false;
    }
    // STGM_READWRITE, STGM_SHARE_EXCLUSIVE and STGM_CREATE give 0x1012. With `allowed` STGM_CREATE
    // nothing is left over and the mode passes; with `allowed` 0 the bit 0x1000 remains and it
    // fails.
    return (mode & ~(allowed | accessMask | shareMask)) == 0;
}

// A name for a STATSTG from the task allocator; null when it fails.
LPOLESTR taskText(std::u16string_view text)
{
    // One more unit than the text for the terminator: "Data" takes 5 units, 10 bytes. The receiver
    // of the STATSTG owns the copy and frees it with CoTaskMemFree.
    auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
    if (copy != nullptr) {
        std::memcpy(copy, text.data(), text.size() * sizeof(OLECHAR));
        copy[text.size()] = 0;
    }
    return copy;
}

// The structure is cleared before anything else can fail, so on each later error pwcsName is null
// and the caller has nothing to free. With STATFLAG_NONAME it stays null on success as well.
HRESULT fillStat(STATSTG* stat, DWORD flags, std::u16string_view name, DWORD type, uint64_t size, DWORD mode,
                 const CLSID& clsid)
{
    if (stat == nullptr) {
        return STG_E_INVALIDPOINTER;
    }
    *stat = STATSTG{};
    if (flags != STATFLAG_DEFAULT && flags != STATFLAG_NONAME) {
        return STG_E_INVALIDFLAG;
    }
    if (flags == STATFLAG_DEFAULT) {
        // The name comes first because it is the one step here that can run out of memory; when it
        // does, the other fields are still zero.
        stat->pwcsName = taskText(name);
        if (stat->pwcsName == nullptr) {
            return STG_E_INSUFFICIENTMEMORY;
        }
    }
    stat->type = type;
    stat->cbSize.QuadPart = size;
    stat->grfMode = mode;
    stat->clsid = clsid;
    return S_OK;
}

// Counting and QueryInterface of an object of interface I (and its bases given).
template<class I, class... Bases>
class Object : public I {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (iid == IID_IUnknown || iid == Com::uuidOf<I>() || ((iid == Com::uuidOf<Bases>()) || ...)) {
            *object = static_cast<I*>(this);
            this->AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_count; }
    ULONG Release() override
    {
        const ULONG left = --m_count;
        // The decremented value is kept in `left` because the object, and m_count with it, no
        // longer exists after the delete.
        if (left == 0) {
            delete this;
        }
        return left;
    }

protected:
    virtual ~Object() = default;

private:
    // Starts at 1: the creator's reference is the one handed to the caller, so the code that makes
    // an object does not call AddRef.
    std::atomic<ULONG> m_count{1};
};

// A snapshot of a storage's elements.
struct Entry {
    std::u16string name;
    DWORD type;
    uint64_t size;
    CLSID clsid;
};

// Walks a fixed list copied from the storage when the enumeration began, so elements created or
// destroyed later do not show. It holds neither the document nor a scope, and so goes on working
// after the storage is released or reverted; its own lock guards just the position.
class ElementEnumerator final : public Object<IEnumSTATSTG> {
public:
    ElementEnumerator(std::shared_ptr<const std::vector<Entry>> entries, size_t position)
        : m_entries(std::move(entries)), m_position(position)
    {}

    HRESULT Next(ULONG count, STATSTG* elements, ULONG* fetched) override
    {
        if (fetched != nullptr) {
            *fetched = 0;
        }
        // Without `fetched` the caller could not learn of a partial result, so null is accepted
        // for a count of 1 only, where S_OK or S_FALSE says it all.
        if (elements == nullptr || (fetched == nullptr && count != 1)) {
            return STG_E_INVALIDPOINTER;
        }
        platform::LockGuard lock(m_mutex);
        ULONG done = 0;
        while (done < count && m_position < m_entries->size()) {
            const Entry& entry = (*m_entries)[m_position];
            const HRESULT hr =
                fillStat(&elements[done], STATFLAG_DEFAULT, entry.name, entry.type, entry.size, 0, entry.clsid);
            if (FAILED(hr)) {
                // A failed call reports 0 elements, so the caller would not free the names already
                // stored. They are freed here and their structures cleared; the element that
                // failed holds no name.
                for (ULONG i = 0; i < done; ++i) {
                    CoTaskMemFree(elements[i].pwcsName);
                    elements[i] = STATSTG{};
                }
                return hr;
            }
            ++done;
            ++m_position;
        }
        if (fetched != nullptr) {
            *fetched = done;
        }
        // With 3 entries left, a count of 10 fills 3 and gives S_FALSE; the call after that fills
        // 0 and gives S_FALSE again.
        return done == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG count) override
    {
        platform::LockGuard lock(m_mutex);
        // The position does not pass the size, so this difference cannot wrap. With 5 entries and
        // position 3, Skip(4) finds 2 left, moves to 5 and returns S_FALSE.
        const size_t left = m_entries->size() - m_position;
        m_position += std::min<size_t>(left, count);
        return count <= left ? S_OK : S_FALSE;
    }
    HRESULT Reset() override
    {
        platform::LockGuard lock(m_mutex);
        m_position = 0;
        return S_OK;
    }
    HRESULT Clone(IEnumSTATSTG** clone) override
    {
        if (clone == nullptr) {
            return STG_E_INVALIDPOINTER;
        }
        // The lock keeps the position still while it is copied. The clone shares the unchanging
        // list but moves on its own from here.
        platform::LockGuard lock(m_mutex);
        *clone = new (std::nothrow) ElementEnumerator(m_entries, m_position);
        return *clone == nullptr ? STG_E_INSUFFICIENTMEMORY : S_OK;
    }

private:
    const std::shared_ptr<const std::vector<Entry>> m_entries;
    platform::Lock m_mutex{"ElementEnumerator::m_mutex"};
    size_t m_position ZELK_GUARDED_BY(m_mutex);
};

// A position over the bytes of a node in the tree of the storage it was opened in. Reads and
// writes act on that node directly, under the document's lock, and reach the disk only when the
// storages above commit. Each call first checks that the scope is still live.
class StreamObject final : public Object<IStream, ISequentialStream> {
public:
    StreamObject(std::shared_ptr<Document> document, std::shared_ptr<Scope> scope, std::shared_ptr<Node> node,
                 DWORD mode)
        : m_document(std::move(document)), m_scope(std::move(scope)), m_node(std::move(node)), m_mode(mode)
    {
        // Marks the element as in use, which makes a second open, a replacement or DestroyElement
        // fail with STG_E_ACCESSDENIED. The creating storage holds the document's lock here, so no
        // other thread can find the node between lookup and count.
        ++m_node->openCount;
    }

    HRESULT Read(void* buffer, ULONG size, ULONG* read) override
    {
        if (read != nullptr) {
            *read = 0;
        }
        if (buffer == nullptr && size != 0) {
            return STG_E_INVALIDPOINTER;
        }
        platform::LockGuard lock(m_document->mutex);
        if (!Scope::live(m_scope)) {
            return STG_E_REVERTED;
        }
        if (!canRead(m_mode)) {
            return STG_E_ACCESSDENIED;
        }
        // The count is not compared with `size`: a short read is S_OK too, and a caller that
        // passes no `read` cannot tell it from a full one.
        const ULONG count = Com::StreamBytes::read(m_node->bytes, m_position, buffer, size);
        if (read != nullptr) {
            *read = count;
        }
        return S_OK;
    }

    HRESULT Write(const void* buffer, ULONG size, ULONG* written) override
    {
        if (written != nullptr) {
            *written = 0;
        }
        if (buffer == nullptr && size != 0) {
            return STG_E_INVALIDPOINTER;
        }
        platform::LockGuard lock(m_document->mutex);
        if (!Scope::live(m_scope)) {
            return STG_E_REVERTED;
        }
        if (!canWrite(m_mode)) {
            return STG_E_ACCESSDENIED;
        }
        // maxContentBytes goes along as the limit. The outcome is reported as all or nothing:
        // `written` is `size` on success and stays 0 on failure.
        const HRESULT hr = Com::StreamBytes::write(m_node->bytes, m_position, buffer, size, maxContentBytes);
        if (SUCCEEDED(hr) && written != nullptr) {
            *written = size;
        }
        return hr;
    }

    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override
    {
        platform::LockGuard lock(m_document->mutex);
        if (!Scope::live(m_scope)) {
            return STG_E_REVERTED;
        }
        const HRESULT hr = Com::StreamBytes::seek(m_position, m_node->bytes.size(), move, origin);
        if (SUCCEEDED(hr) && newPosition != nullptr) {
            newPosition->QuadPart = m_position;
        }
        return hr;
    }

    HRESULT SetSize(ULARGE_INTEGER newSize) override
    {
        platform::LockGuard lock(m_document->mutex);
        if (!Scope::live(m_scope)) {
            return STG_E_REVERTED;
        }
        if (!canWrite(m_mode)) {
            return STG_E_ACCESSDENIED;
        }
        // Compared as a 64-bit value, before the cast to size_t. m_position is not touched by a
        // resize, so after a stream at position 100 shrinks to 10 bytes the position lies past the
        // end, and the next Read or Write passes it on as it is.
        if (newSize.QuadPart > maxContentBytes) {
            return STG_E_MEDIUMFULL;
        }
        try {
            m_node->bytes.resize(static_cast<size_t>(newSize.QuadPart));
        } catch (const std::bad_alloc&) {
            return STG_E_INSUFFICIENTMEMORY;
        }
        return S_OK;
    }

    HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override
    {
        return STG_E_UNIMPLEMENTEDFUNCTION;
    }
    // A stream writes straight into its storage's transaction: nothing to commit or revert.
    HRESULT Commit(DWORD flags) override
    {
        // Values up to 0xF are accepted and make no difference to what happens; larger ones are
        // refused even when the scope has ended.
        if (flags > 0xF) {
            return STG_E_INVALIDFLAG;
        }
        return live() ? S_OK : STG_E_REVERTED;
    }
    HRESULT Revert() override { return live() ? S_OK : STG_E_REVERTED; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }

    HRESULT Stat(STATSTG* stat, DWORD flags) override
    {
        platform::LockGuard lock(m_document->mutex);
        if (!Scope::live(m_scope)) {
            // Cleared so that the caller does not take an uninitialised pwcsName for a name to
            // free.
            if (stat != nullptr) {
                *stat = STATSTG{};
            }
            return STG_E_REVERTED;
        }
        return fillStat(stat, flags, m_node->name, STGTY_STREAM, m_node->bytes.size(), m_mode, m_node->clsid);
    }

    HRESULT Clone(IStream** clone) override
    {
        if (clone != nullptr) {
            *clone = nullptr;
        }
        return STG_E_UNIMPLEMENTEDFUNCTION;
    }

private:
    ~StreamObject() override
    {
        // The count drops even when the scope has ended, since the node may still be in use
        // elsewhere. The guard is released at the end of this body, before the members go, so the
        // mutex is not destroyed while locked if this was the document's last holder.
        platform::LockGuard lock(m_document->mutex);
        --m_node->openCount;
    }

    // Takes the document's lock itself, so it is for callers that do not hold it, as Commit and
    // Revert here.
    bool live()
    {
        platform::LockGuard lock(m_document->mutex);
        return Scope::live(m_scope);
    }

    const std::shared_ptr<Document> m_document;
    const std::shared_ptr<Scope> m_scope; // the scope of the storage it was opened in
    const std::shared_ptr<Node> m_node;
    const DWORD m_mode;
    uint64_t m_position ZELK_GUARDED_BY(m_document->mutex) = 0;
};

// Works on m_work and differs by what lies beneath it. For the root, m_node is null and
// m_committed is the state to return to. A transacted element has a private copy of m_node. A
// direct element has m_work and m_node as the same node, so its changes are in the parent's tree
// at once. A change thus climbs one storage per Commit and reaches the file with the root's.
class StorageObject final : public Object<IStorage> {
public:
    // A root over a tree read from (or written to) its file.
    StorageObject(std::shared_ptr<Document> document, std::u16string path, std::shared_ptr<Node> tree, DWORD mode)
        : m_document(std::move(document)),
          m_scope(std::make_shared<Scope>(*m_document, nullptr)),
          m_work(std::move(tree)),
          m_mode(mode),
          m_path(std::move(path))
    {
        // m_work is edited in place, so Revert needs a separate copy of the starting state.
        m_committed = copyTree(*m_work);
    }

    // An element of a storage (whose scope is `parent`): a copy of it when transacted.
    StorageObject(std::shared_ptr<Document> document, std::shared_ptr<Scope> parent, std::shared_ptr<Node> node,
                  DWORD mode)
        : m_document(std::move(document)),
          m_scope(std::make_shared<Scope>(*m_document, std::move(parent))),
          m_node(std::move(node)),
          m_mode(mode)
    {
        // transacted() reads m_node and m_mode, so it can be asked only after the initialisers
        // have run. The open count goes on m_node, not on the copy, because the parent's lookups
        // see m_node.
        m_work = transacted() ? copyTree(*m_node) : m_node;
        ++m_node->openCount;
    }

    HRESULT CreateStream(LPCOLESTR name, DWORD mode, DWORD reserved1, DWORD reserved2, IStream** stream) override
    {
        if (stream == nullptr) {
            return STG_E_INVALIDPOINTER;
        }
        *stream = nullptr;
        if (reserved1 != 0 || reserved2 != 0) {
            return STG_E_INVALIDPARAMETER;
        }
        if (const HRESULT hr = checkName(name); FAILED(hr)) {
            return hr;
        }
        // Elements are opened exclusively or not at all. STGM_TRANSACTED is refused, since a
        // stream has no transaction of its own.
        if (!validMode(mode, STGM_CREATE) || (mode & shareMask) != STGM_SHARE_EXCLUSIVE) {
            return STG_E_INVALIDFLAG;
        }
        platform::LockGuard lock(m_document->mutex);
        std::shared_ptr<Node> node;
        if (const HRESULT hr = makeElement(name, mode, STGTY_STREAM, node); FAILED(hr)) {
            return hr;
        }
        // The stream gets this storage's own scope, so it ends with this storage's release or
        // Revert. A null from the nothrow allocation means that no constructor ran and no open
        // count was raised.
        return newObject(new (std::nothrow) StreamObject(m_document, m_scope, node, mode), stream);
    }

    HRESULT OpenStream(LPCOLESTR name, void* reserved1, DWORD mode, DWORD reserved2, IStream** stream) override
    {
        if (stream == nullptr) {
            return STG_E_INVALIDPOINTER;
        }
        *stream = nullptr;
        if (reserved1 != nullptr || reserved2 != 0) {
            return STG_E_INVALIDPARAMETER;
        }
        if (const HRESULT hr = checkName(name); FAILED(hr)) {
            return hr;
        }
        if (!validMode(mode, 0) || (mode & shareMask) != STGM_SHARE_EXCLUSIVE) {
            return STG_E_INVALIDFLAG;
        }
        platform::LockGuard lock(m_document->mutex);
        std::shared_ptr<Node> node;
        if (const HRESULT hr = findElement(name, STGTY_STREAM, node); FAILED(hr)) {
            return hr;
        }
        return newObject(new (std::nothrow) StreamObject(m_document, m_scope, node, mode), stream);
    }

    HRESULT CreateStorage(LPCOLESTR name, DWORD mode, DWORD reserved1, DWORD reserved2, IStorage** storage) override
    {
        if (storage == nullptr) {
            return STG_E_INVALIDPOINTER;
        }
        *storage = nullptr;
        if (reserved1 != 0 || reserved2 != 0) {
            return STG_E_INVALIDPARAMETER;
        }
        if (const HRESULT hr = checkName(name); FAILED(hr)) {
            return hr;
        }
        if (!validMode(mode, STGM_CREATE | STGM_TRANSACTED) || (mode & shareMask) != STGM_SHARE_EXCLUSIVE) {
            return STG_E_INVALIDFLAG;
        }
        platform::LockGuard lock(m_document->mutex);
        std::shared_ptr<Node> node;
        if (const HRESULT hr = makeElement(name, mode, STGTY_STORAGE, node); FAILED(hr)) {
            return hr;
        }
        // m_scope goes in as the parent: the new storage makes its own scope beneath it, so it can
        // end alone but also ends with this one.
        return newObject(new (std::nothrow) StorageObject(m_document, m_scope, node, mode), storage);
    }

    HRESULT OpenStorage(LPCOLESTR name, IStorage* priority, DWORD mode, SNB exclude, DWORD reserved,
                        IStorage** storage) override
    {
        if (storage == nullptr) {
            return STG_E_INVALIDPOINTER;
        }
        *storage = nullptr;
        if (priority != nullptr || exclude != nullptr || reserved != 0) {
            return STG_E_INVALIDPARAMETER;
        }
        if (const HRESULT hr = checkName(name); FAILED(hr)) {
            return hr;
        }
        if (!validMode(mode, STGM_TRANSACTED) || (mode & shareMask) != STGM_SHARE_EXCLUSIVE) {
            return STG_E_INVALIDFLAG;
        }
        platform::LockGuard lock(m_document->mutex);
        std::shared_ptr<Node> node;
        if (const HRESULT hr = findElement(name, STGTY_STORAGE, node); FAILED(hr)) {
            return hr;
        }
        return newObject(new (std::nothrow) StorageObject(m_document, m_scope, node, mode), storage);
    }

    HRESULT CopyTo(DWORD, const IID*, SNB, IStorage*) override { return STG_E_UNIMPLEMENTEDFUNCTION; }
    HRESULT MoveElementTo(LPCOLESTR, IStorage*, LPCOLESTR, DWORD) override { return STG_E_UNIMPLEMENTEDFUNCTION; }

    HRESULT Commit(DWORD flags) override
    {
        if (flags > 0xF) {
            return STG_E_INVALIDFLAG;
        }
        platform::LockGuard lock(m_document->mutex);
        if (!Scope::live(m_scope)) {
            return STG_E_REVERTED;
        }
        if (m_node != nullptr) {
            // Into the parent's transaction (a direct storage works in it already).
            if (transacted()) {
                // A copy is handed over, so edits made after this Commit stay private until the
                // next one. The m_node object itself must remain, as the parent's tree and the
                // open count belong to it; only its children and class change.
                auto copy = copyTree(*m_work);
                m_node->children = std::move(copy->children);
                m_node->clsid = copy->clsid;
            }
            return S_OK;
        }
        if (!m_document->writable || m_document->file == nullptr) {
            return STG_E_ACCESSDENIED;
        }
        // Measured before the file image is built, so an oversized tree costs no encoding and
        // leaves the file alone.
        if (contentBytes(*m_work) > maxContentBytes) {
            return STG_E_MEDIUMFULL;
        }
        std::vector<uint8_t> bytes;
        HRESULT hr = writeCompoundFile(*m_work, bytes);
        if (SUCCEEDED(hr)) {
            hr = m_document->file->replace(bytes);
        }
        // Moves on only once the file has the new content. After a failure m_committed still
        // matches the old file for Revert, and m_work keeps the edits so that Commit can be tried
        // again.
        if (SUCCEEDED(hr)) {
            m_committed = copyTree(*m_work);
        }
        return hr;
    }

    HRESULT Revert() override
    {
        platform::LockGuard lock(m_document->mutex);
        if (!Scope::live(m_scope)) {
            return STG_E_REVERTED;
        }
        // A direct storage has no copy to drop; its changes are already in the parent's tree and
        // only the parent's Revert can undo them.
        if (!transacted()) {
            return S_OK;
        }
        // Everything opened from here is reverted with the transaction.
        m_scope->lock.assertHeld(); // the document's
        m_scope->ended = true;
        // A new scope keeps this storage usable while what was opened from it stays ended.
        // Clearing the old flag would bring those objects back to life over nodes that are no
        // longer in m_work.
        m_scope = std::make_shared<Scope>(*m_document, m_scope->parent);
        // An element returns to what the parent's tree now holds, the root to its last committed
        // state. Both are copied so that new edits leave them intact.
        m_work = copyTree(m_node != nullptr ? *m_node : *m_committed);
        return S_OK;
    }

    HRESULT EnumElements(DWORD reserved1, void* reserved2, DWORD reserved3, IEnumSTATSTG** elements) override
    {
        if (elements == nullptr) {
            return STG_E_INVALIDPOINTER;
        }
        *elements = nullptr;
        if (reserved1 != 0 || reserved2 != nullptr || reserved3 != 0) {
            return STG_E_INVALIDPARAMETER;
        }
        platform::LockGuard lock(m_document->mutex);
        if (!Scope::live(m_scope)) {
            return STG_E_REVERTED;
        }
        try {
            auto entries = std::make_shared<std::vector<Entry>>();
            entries->reserve(m_work->children.size());
            // Lists the working tree, so changes not yet committed are included.
            for (const auto& child : m_work->children) {
                entries->push_back({child->name, child->type, child->bytes.size(), child->clsid});
            }
            return newObject(new (std::nothrow) ElementEnumerator(std::move(entries), 0), elements);
        } catch (const std::bad_alloc&) {
            return STG_E_INSUFFICIENTMEMORY;
        }
    }

    HRESULT DestroyElement(LPCOLESTR name) override
    {
        if (const HRESULT hr = checkName(name); FAILED(hr)) {
            return hr;
        }
        platform::LockGuard lock(m_document->mutex);
        if (!Scope::live(m_scope)) {
            return STG_E_REVERTED;
        }
        if (!canWrite(m_mode)) {
            return STG_E_ACCESSDENIED;
        }
        const auto node = findChild(*m_work, name);
        if (node == nullptr) {
            return STG_E_FILENOTFOUND;
        }
        // Only the element's own count matters. A stream still held from a storage that was itself
        // released does not block this: its scope ended with that storage, so it answers
        // STG_E_REVERTED.
        if (node->openCount != 0) {
            return STG_E_ACCESSDENIED;
        }
        removeChild(*m_work, *node);
        return S_OK;
    }

    HRESULT RenameElement(LPCOLESTR, LPCOLESTR) override { return STG_E_UNIMPLEMENTEDFUNCTION; }
    HRESULT SetElementTimes(LPCOLESTR, const FILETIME*, const FILETIME*, const FILETIME*) override
    {
        return STG_E_UNIMPLEMENTEDFUNCTION;
    }
    HRESULT SetClass(REFCLSID) override { return STG_E_UNIMPLEMENTEDFUNCTION; }
    HRESULT SetStateBits(DWORD, DWORD) override { return STG_E_UNIMPLEMENTEDFUNCTION; }

    HRESULT Stat(STATSTG* stat, DWORD flags) override
    {
        platform::LockGuard lock(m_document->mutex);
        if (!Scope::live(m_scope)) {
            if (stat != nullptr) {
                *stat = STATSTG{};
            }
            return STG_E_REVERTED;
        }
        // The root has no element name and gives the path it was opened with. The class is the
        // working one, and the size of a storage is reported as 0.
        return fillStat(stat, flags, m_node != nullptr ? m_node->name : m_path, STGTY_STORAGE, 0, m_mode,
                        m_work->clsid);
    }

private:
    ~StorageObject() override
    {
        platform::LockGuard lock(m_document->mutex);
        // Uncommitted work is dropped with m_work, and streams or storages still held from here
        // answer STG_E_REVERTED from now on.
        m_scope->ended = true;
        if (m_node != nullptr) {
            --m_node->openCount;
        } else {
            // Done here rather than left to the document's destructor: objects still held keep the
            // document alive, and would otherwise keep the file locked too.
            m_document->file.reset(); // the root closes the file
        }
    }

    // The root counts as transacted whatever its mode says, because its tree is in memory and
    // reaches the file by Commit alone.
    bool transacted() const { return m_node == nullptr || (m_mode & STGM_TRANSACTED) != 0; }

    template<class I, class O>
    static HRESULT newObject(O* object, I** out)
    {
        if (object == nullptr) {
            return STG_E_INSUFFICIENTMEMORY;
        }
        *out = object;
        return S_OK;
    }

    HRESULT findElement(LPCOLESTR name, DWORD type, std::shared_ptr<Node>& node) ZELK_REQUIRES(m_document->mutex)
    {
        if (!Scope::live(m_scope)) {
            return STG_E_REVERTED;
        }
        node = findChild(*m_work, name);
        // An element of the other type is reported like a missing one, so a stream's name given to
        // OpenStorage yields STG_E_FILENOTFOUND.
        if (node == nullptr || node->type != type) {
            return STG_E_FILENOTFOUND;
        }
        if (node->openCount != 0) {
            return STG_E_ACCESSDENIED;
        }
        return S_OK;
    }

    HRESULT makeElement(LPCOLESTR name, DWORD mode, DWORD type, std::shared_ptr<Node>& node)
        ZELK_REQUIRES(m_document->mutex)
    {
        if (!Scope::live(m_scope)) {
            return STG_E_REVERTED;
        }
        if (!canWrite(m_mode)) {
            return STG_E_ACCESSDENIED;
        }
        if (const auto existing = findChild(*m_work, name)) {
            // Tested before STGM_CREATE, so an open element is refused in either case. The type of
            // the old element is not compared: with STGM_CREATE a stream may replace a storage of
            // that name, contents and all.
            if (existing->openCount != 0) {
                return STG_E_ACCESSDENIED;
            }
            if ((mode & STGM_CREATE) == 0) {
                return STG_E_FILEALREADYEXISTS;
            }
            removeChild(*m_work, *existing);
        }
        try {
            node = type == STGTY_STORAGE ? Node::storage(name) : Node::stream(name);
            insertChild(*m_work, node);
        } catch (const std::bad_alloc&) {
            return STG_E_INSUFFICIENTMEMORY;
        }
        return S_OK;
    }

    const std::shared_ptr<Document> m_document;
    std::shared_ptr<Scope> m_scope ZELK_GUARDED_BY(m_document->mutex);
    const std::shared_ptr<Node> m_node; // in the parent's tree; null for the root
    std::shared_ptr<Node> m_work ZELK_GUARDED_BY(m_document->mutex);
    std::shared_ptr<Node> m_committed; // the root's tree as in the file
    const DWORD m_mode;
    const std::u16string m_path; // the root's
};

// Of these only STGM_TRANSACTED is acted on here; the others are let through and show up again in
// the mode that Stat reports.
constexpr DWORD rootOptions = STGM_TRANSACTED | STGM_PRIORITY | STGM_NOSCRATCH | STGM_NOSNAPSHOT;

DocumentFile::Hold holdFor(DWORD mode)
{
    // A writer holds the file exclusively even when it asks for STGM_SHARE_DENY_NONE. Only a
    // reader that did not ask for STGM_SHARE_EXCLUSIVE shares it, so several such readers can have
    // one file open.
    return (mode & shareMask) == STGM_SHARE_EXCLUSIVE || canWrite(mode) ? DocumentFile::Hold::Exclusive
                                                                        : DocumentFile::Hold::Shared;
}

HRESULT newRoot(std::unique_ptr<DocumentFile> file, LPCOLESTR name, std::shared_ptr<Node> tree, DWORD mode,
                IStorage** storage)
{
    // One handler covers the document, the path string and the object. On failure the DocumentFile
    // is destroyed on the way out, which unlocks and closes the file, and `*storage` keeps the
    // null the caller set.
    try {
        auto document = std::make_shared<Document>(std::move(file), canWrite(mode));
        *storage = new StorageObject(std::move(document), name, std::move(tree), mode);
        return S_OK;
    } catch (const std::bad_alloc&) {
        return STG_E_INSUFFICIENTMEMORY;
    }
}

} // namespace
} // namespace platform::storage

HRESULT StgOpenStorage(LPCOLESTR name, IStorage* priority, DWORD mode, SNB exclude, DWORD reserved, IStorage** storage)
{
    using namespace platform::storage;
    if (storage == nullptr) {
        return STG_E_INVALIDPOINTER;
    }
    *storage = nullptr;
    if (priority != nullptr || exclude != nullptr || reserved != 0) {
        return STG_E_INVALIDPARAMETER;
    }
    // Write access needs STGM_TRANSACTED, as changes are written by replacing the whole file at
    // Commit and not as they are made.
    if (!validMode(mode, rootOptions) || (canWrite(mode) && (mode & STGM_TRANSACTED) == 0)) {
        return STG_E_INVALIDFLAG;
    }
    std::unique_ptr<DocumentFile> file;
    std::vector<uint8_t> content;
    // The lock is taken before the content is read and stays with `file` until the root goes, so
    // the tree and the file cannot drift apart through another holder. Each return before newRoot
    // destroys `file` and so frees the lock. A null or empty name fails in here.
    HRESULT hr = DocumentFile::open(name, canWrite(mode), holdFor(mode), file, content);
    if (FAILED(hr)) {
        return hr;
    }
    std::shared_ptr<Node> tree;
    try {
        hr = readCompoundFile(content.data(), content.size(), tree);
    } catch (const std::bad_alloc&) {
        hr = STG_E_INSUFFICIENTMEMORY;
    }
    if (FAILED(hr)) {
        return hr;
    }
    return newRoot(std::move(file), name, std::move(tree), mode, storage);
}

HRESULT StgCreateDocfile(LPCOLESTR name, DWORD mode, DWORD reserved, IStorage** storage)
{
    using namespace platform::storage;
    if (storage == nullptr) {
        return STG_E_INVALIDPOINTER;
    }
    *storage = nullptr;
    if (reserved != 0) {
        return STG_E_INVALIDPARAMETER;
    }
    if (name == nullptr) {
        return STG_E_INVALIDNAME;
    }
    if (!validMode(mode, rootOptions | STGM_CREATE) || !canWrite(mode) || (mode & STGM_TRANSACTED) == 0) {
        return STG_E_INVALIDFLAG;
    }
    // The new file gets a complete compound file without elements at once, so it can be opened
    // even if the root is released without a Commit. Despite its name, `empty` holds the bytes of
    // that file.
    auto tree = Node::storage();
    std::vector<uint8_t> empty;
    HRESULT hr = writeCompoundFile(*tree, empty);
    if (FAILED(hr)) {
        return hr;
    }
    std::unique_ptr<DocumentFile> file;
    // Without STGM_CREATE an existing file is refused, not overwritten.
    hr = DocumentFile::create(name, (mode & STGM_CREATE) != 0, holdFor(mode), empty, file);
    if (FAILED(hr)) {
        return hr;
    }
    // The tree is the one just written, so the state the root keeps for Revert matches the file
    // from the start.
    return newRoot(std::move(file), name, std::move(tree), mode, storage);
}
