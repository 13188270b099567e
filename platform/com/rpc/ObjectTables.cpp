/*
 * Keeps the reference counts between this process and a peer in both directions: counts of what
 * the peer holds here, and proxies for what it holds there. Sending an object goes through the
 * export table's add, and the peer's releases lower the same count until the entry comes out. An
 * arriving id goes through adopt, and the last local release yields the count to send back. No
 * lock is taken here, so callers hold the connection's, and removed entries are handed back rather
 * than destroyed in place.
 */
#include "com/rpc/ConnectionParts.h"

namespace Com::Rpc {

// --- ExportTable ------------------------------------------------------------------------------

const ExportTable::Interface* ExportTable::Entry::find(REFIID iid) const
{
    for (const Interface& i : interfaces) {
        if (i.iid == iid) {
            return &i;
        }
    }
    return nullptr;
}

const ExportTable::Entry* ExportTable::find(uint64_t id) const
{
    auto found = m_entries.find(id);
    return found != m_entries.end() ? found->second.get() : nullptr;
}

uint64_t ExportTable::add(Ref<IUnknown>& identity, REFIID iid, void* pointer, Ref<IUnknown>& unknown,
                          const InterfaceInfo* info, DWORD owner)
{
    // What may fail to allocate comes first, so that a failure leaves the table as it was.
    Entry* entry = nullptr;
    // m_ids lists only entries that have not ended, so an object later made at an ended one's
    // address gets a new id.
    if (auto found = m_ids.find(identity.get()); found != m_ids.end()) {
        entry = m_entries.at(found->second).get();
    }
    std::unique_ptr<Entry> made;
    if (entry == nullptr) {
        made = std::make_unique<Entry>(m_lastId + 1);
        made->owner = owner;
        entry = made.get();
    }
    const bool newInterface = entry->find(iid) == nullptr;
    if (newInterface) {
        entry->interfaces.reserve(entry->interfaces.size() + 1);
    }
    if (made != nullptr) {
        // The two maps must agree: if the second insertion throws, the first is undone. `identity`
        // is moved only after both succeed, as its pointer is the key needed for undoing.
        m_ids.emplace(identity.get(), made->id);
        try {
            m_entries.emplace(made->id, std::move(made));
        } catch (...) {
            m_ids.erase(identity.get());
            throw;
        }
        m_lastId = entry->id;
        entry->identity = std::move(identity);
    }
    if (newInterface) {
        entry->interfaces.push_back(Interface{iid, pointer, std::move(unknown), info});
    }
    // Sending one object twice, even as two interfaces, gives one entry with a count of 2.
    ++entry->peerRefs;
    return entry->id;
}

void ExportTable::addInterface(uint64_t id, REFIID iid, void* pointer, Ref<IUnknown>& unknown,
                               const InterfaceInfo* info)
{
    auto found = m_entries.find(id);
    if (found == m_entries.end() || found->second->find(iid) != nullptr) {
        return;
    }
    std::vector<Interface>& interfaces = found->second->interfaces;
    interfaces.reserve(interfaces.size() + 1); // `unknown` stays with the caller when this fails
    interfaces.push_back(Interface{iid, pointer, std::move(unknown), info});
}

std::unique_ptr<ExportTable::Entry> ExportTable::release(uint64_t id, uint64_t count) noexcept
{
    auto found = m_entries.find(id);
    if (found == m_entries.end()) {
        return nullptr;
    }
    Entry& entry = *found->second;
    // Capped so that the unsigned count cannot wrap: giving back 5 of 3 leaves 0.
    entry.peerRefs -= std::min(count, entry.peerRefs);
    if (entry.peerRefs != 0) {
        return nullptr;
    }
    // An ended entry has already lost its key in m_ids, and its identity is null.
    if (!entry.ended) {
        m_ids.erase(entry.identity.get());
    }
    // Moved out before the erase, which would otherwise destroy the entry and release its objects
    // here.
    std::unique_ptr<Entry> gone = std::move(found->second);
    m_entries.erase(found);
    return gone;
}

void ExportTable::endApartment(DWORD owner, std::vector<Ref<IUnknown>>& gone)
{
    for (auto& [id, entry] : m_entries) {
        if (entry->owner != owner || entry->ended) {
            continue;
        }
        // Room for the identity and every interface comes first, so a failed allocation leaves
        // this entry untouched; entries already ended stay so, with their references in `gone`.
        gone.reserve(gone.size() + 1 + entry->interfaces.size());
        m_ids.erase(entry->identity.get());
        gone.push_back(std::move(entry->identity));
        for (Interface& i : entry->interfaces) {
            gone.push_back(std::move(i.unknown));
        }
        entry->interfaces.clear();
        entry->ended = true;
    }
}

ExportTable::Entries ExportTable::takeAll() noexcept
{
    Entries taken;
    taken.swap(m_entries);
    m_ids.clear();
    return taken;
}

// --- ProxyTable -------------------------------------------------------------------------------

Ref<ProxyManager> ProxyTable::adopt(Connection& connection, uint64_t id)
{
    Ref<ProxyManager> adopted;
    if (auto found = m_proxies.find(id); found != m_proxies.end()) {
        adopted = found->second;
    } else {
        // `made` owns the proxy until the insertion has succeeded, so a throw destroys it.
        auto made = std::make_unique<ProxyManager>(connection.shared_from_this(), id, true);
        m_proxies.emplace(id, made.get());
        adopted.attach(made.release()); // with the reference it was made with
    }
    ++adopted->m_peerRefs;
    return adopted;
}

ULONG ProxyTable::release(ProxyManager& proxy, uint64_t& peerRefs)
{
    // fetch_sub gives the count before the decrement: 1 means this was the last reference, and 0
    // would wrap to ULONG(-1).
    const ULONG left = proxy.m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
    ZELK_RPC_CHECK(left != ULONG(-1), "a proxy released more often than it was referenced");
    if (left != 0) {
        return left;
    }
    if (proxy.listed()) {
        auto found = m_proxies.find(proxy.objectId());
        // The id alone is not enough: only the table's pointer to this very proxy may be removed.
        if (found != m_proxies.end() && found->second == &proxy) {
            m_proxies.erase(found);
        }
    }
    peerRefs = proxy.m_peerRefs;
    return 0;
}

} // namespace Com::Rpc
