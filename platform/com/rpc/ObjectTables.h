// A connection's two object tables (ObjectTables.cpp). Not for use outside this folder.
//
// Both are used under the connection's lock. Letting go of an object runs its own code, so
// what a table lets go of leaves the table first and is released after the lock, and a holder
// that a table may take over is declared before the lock.
#pragma once

#include "com/Ref.h"

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace Com::Rpc {

class Connection;
struct InterfaceInfo;
class ProxyManager;

// The objects of this side that the peer holds references to, by the id the peer knows each
// by: one entry per COM identity (an object sent twice arrives as one proxy), with every
// interface sent for it and the count of references the peer holds. Each interface pointer
// marshaled to the peer adds one; the peer gives them back in release messages, and the entry
// goes when it holds none.
class ExportTable {
public:
    struct Interface {
        IID iid;
        void* pointer;             // the object's interface `iid`
        Ref<IUnknown> unknown;     // the same pointer as an IUnknown, with the entry's reference
        const InterfaceInfo* info; // null for IUnknown
    };

    // An entry holds a reference to its object's identity and one to each of its interfaces.
    class Entry {
    public:
        explicit Entry(uint64_t id) : id(id) {}
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;

        const Interface* find(REFIID iid) const;

        const uint64_t id;
        Ref<IUnknown> identity;
        uint64_t peerRefs = 0;
        std::vector<Interface> interfaces;
        // The single-threaded thread the object belongs to (the thread that first marshaled
        // it), or 0 for the multithreaded apartment: everything for the object runs there.
        DWORD owner = 0;
        // The owner has ended: the object is gone, and calls to it answer RPC_E_DISCONNECTED
        // until the peer gives back its references.
        bool ended = false;
    };
    using Entries = std::unordered_map<uint64_t, std::unique_ptr<Entry>>;

    // The entry of `id`, or null.
    const Entry* find(uint64_t id) const;

    // Counts one more reference of the peer to the object `identity`, sent as `iid`: the
    // object's id. Makes the entry when there is none, and adds the interface to it when it is
    // new. The table takes over `identity` and `unknown` when it keeps them (they are null
    // afterwards). Throws std::bad_alloc, and then nothing has changed.
    uint64_t add(Ref<IUnknown>& identity, REFIID iid, void* pointer, Ref<IUnknown>& unknown, const InterfaceInfo* info,
                 DWORD owner);
    // Adds interface `iid` to the entry of `id` when the entry is there without it; the table
    // takes over `unknown` when it keeps it. Throws std::bad_alloc.
    void addInterface(uint64_t id, REFIID iid, void* pointer, Ref<IUnknown>& unknown, const InterfaceInfo* info);

    // Takes back `count` of the peer's references to `id`'s object: its entry when the peer
    // holds none any more, taken out of the table for the caller to let go of.
    std::unique_ptr<Entry> release(uint64_t id, uint64_t count) noexcept;
    // Every entry, taken out of the table (the close); allocates nothing.
    Entries takeAll() noexcept;
    // The single-threaded thread `owner` ends: its objects leave their entries (into `gone`, to
    // be let go of on that thread), which stay as ended ones.
    void endApartment(DWORD owner, std::vector<Ref<IUnknown>>& gone);

    size_t size() const { return m_entries.size(); }

private:
    uint64_t m_lastId = 0;
    Entries m_entries;
    std::unordered_map<IUnknown*, uint64_t> m_ids; // by identity
};

// The proxies of the peer's objects here, by the peer's object id: one proxy per remote object,
// so that identity holds. A proxy counts its local references and the references the peer
// transferred with the pointers it sent; these go back in one release message when the last
// local reference goes. That last reference is decided here, against a pointer to the same
// object arriving meanwhile.
class ProxyTable {
public:
    // The proxy of the peer's object `id` on `connection`, with a local reference for the caller
    // and one more of the peer's references; made when there is none. Throws std::bad_alloc,
    // and then nothing has changed.
    Ref<ProxyManager> adopt(Connection& connection, uint64_t id);

    // Lets go of a local reference of `proxy`: the references left. At the last, the proxy
    // leaves the table (when it is in it) and `peerRefs` is the count of the peer's references
    // that it held, to give back; the caller then destroys the proxy.
    ULONG release(ProxyManager& proxy, uint64_t& peerRefs);

    size_t size() const { return m_proxies.size(); }

private:
    std::unordered_map<uint64_t, ProxyManager*> m_proxies;
};

} // namespace Com::Rpc
