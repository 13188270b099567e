/*
 * Maps interface ids to their remoting in one process-wide table, which static initialisers fill
 * under the exclusive lock and lookups read under the shared one.
 */
#include "com/rpc/Remoting.h"
#include "win32/sync/Lock.h"

#include <unordered_map>

namespace Com::Rpc {

namespace {

struct Registry {
    platform::SharedLock mutex;
    std::unordered_map<GUID, const InterfaceInfo*, Com::GuidHash> interfaces ZELK_GUARDED_BY(mutex);
};

// Filled while programs start (declarations register themselves); lives as long as the process.
Registry& registry()
{
    // Made on first use, because static initialisers in different source files run in no fixed
    // order.
    static auto* instance = new Registry;
    return *instance;
}

} // namespace

bool registerInterface(const InterfaceInfo& info)
{
    Registry& r = registry();
    platform::LockGuard lock(r.mutex);
    // Only the address is kept, so info must outlive every lookup.
    r.interfaces.emplace(info.iid, &info);
    return true;
}

const InterfaceInfo* findInterface(REFIID iid)
{
    Registry& r = registry();
    platform::SharedGuard lock(r.mutex);
    auto found = r.interfaces.find(iid);
    return found != r.interfaces.end() ? found->second : nullptr;
}

} // namespace Com::Rpc
