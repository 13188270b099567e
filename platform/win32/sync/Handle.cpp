/*
 * Maps handles to counted objects in one locked table, where a handle's value is the address of
 * its entry's object. Creating or duplicating a handle adds an entry and raises the open count of
 * the real object behind it; closing one reverses both. Lookups hand out a new reference, so the
 * object outlives a close by another thread. When the count reaches zero, the object's last-close
 * hook runs.
 */
#include "win32/sync/Handle.h"

#include "win32/LastError.h"
#include "win32/sync/Lock.h"

#include <unordered_map>

namespace platform {

KernelObject::~KernelObject() = default;

// Called by the handle table when the last handle to an object goes.
DWORD closeObjectHandle(KernelObject* object)
{
    return object->lastHandleClosed();
}

namespace {

// A second handle to an object (DuplicateHandle): its own table entry, so that each handle is
// closed on its own.
class HandleAlias final : public KernelObject {
public:
    explicit HandleAlias(Ref<KernelObject> target) : target(std::move(target)) {}
    Ref<KernelObject> target;
};

struct HandleTable {
    platform::Lock lock{"the handle table's lock"};
    // The entry's reference keeps its object alive, so the address used as key cannot be reused
    // while the handle is open.
    std::unordered_map<const KernelObject*, Ref<KernelObject>> entries;
    std::unordered_map<const KernelObject*, uint32_t> openHandles; // per real object
};

HandleTable& table()
{
    static HandleTable* instance = new HandleTable; // lives to the very end of the process
    return *instance;
}

HANDLE pseudoProcess()
{
    return INVALID_HANDLE_VALUE;
}

// One step is enough: DuplicateHandle makes aliases only of resolved objects, never of other
// aliases.
Ref<KernelObject> resolve(const Ref<KernelObject>& object)
{
    if (auto* alias = dynamic_cast<HandleAlias*>(object.get())) {
        return alias->target;
    }
    return object;
}

HANDLE enter(Ref<KernelObject> object, const Ref<KernelObject>& real)
{
    HandleTable& t = table();
    platform::LockGuard guard(t.lock);
    // Read before the move below, which leaves object null.
    HANDLE handle = object.get();
    t.entries.emplace(handle, std::move(object));
    ++t.openHandles[real.get()];
    return handle;
}

} // namespace

void setInvalidHandleError()
{
    SetLastError(ERROR_INVALID_HANDLE);
}

HANDLE newHandle(Ref<KernelObject> object)
{
    if (!object) {
        return nullptr;
    }
    Ref<KernelObject> real = object;
    return enter(std::move(object), real);
}

Ref<KernelObject> objectOf(HANDLE handle)
{
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
        HandleTable& t = table();
        platform::LockGuard guard(t.lock);
        if (auto it = t.entries.find(handle); it != t.entries.end()) {
            return resolve(it->second);
        }
    }
    setInvalidHandleError();
    return nullptr;
}

} // namespace platform

BOOL CloseHandle(HANDLE handle)
{
    using namespace platform;
    if (handle == GetCurrentProcess()) {
        return TRUE;
    }
    // Declared outside the locked block so that the references drop, and destructors possibly run,
    // after the lock is released.
    Ref<KernelObject> entry;
    Ref<KernelObject> real;
    bool last = false;
    {
        HandleTable& t = table();
        platform::LockGuard guard(t.lock);
        auto it = handle ? t.entries.find(handle) : t.entries.end();
        if (it == t.entries.end()) {
            setInvalidHandleError();
            return FALSE;
        }
        entry = std::move(it->second);
        t.entries.erase(it);
        real = resolve(entry);
        auto open = t.openHandles.find(real.get());
        // A created handle plus one duplicate count 2: closing either leaves 1 and skips the hook,
        // closing the other gives 0.
        if (--open->second == 0) {
            t.openHandles.erase(open);
            last = true;
        }
    }
    if (last) {
        // Runs without the table's lock, so the hook can use handles itself; real still holds the
        // object.
        if (DWORD error = closeObjectHandle(real.get()); error != ERROR_SUCCESS) {
            SetLastError(error);
            return FALSE;
        }
    }
    return TRUE;
}

BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, LPHANDLE target,
                     DWORD /*desiredAccess*/, BOOL /*inheritHandle*/, DWORD options)
{
    using namespace platform;
    auto isThisProcess = [](HANDLE process) { return process == nullptr || process == GetCurrentProcess(); };
    if (!isThisProcess(sourceProcess) || !isThisProcess(targetProcess)) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    Ref<KernelObject> real = objectOf(source);
    if (!real) {
        return FALSE;
    }
    if (target) {
        HANDLE copy = enter(make<HandleAlias>(real), real);
        *target = copy;
    } else if (!(options & DUPLICATE_CLOSE_SOURCE)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Closing comes after the copy is entered, so a sole handle's count goes 1, 2, 1 and the
    // last-close hook does not run. With a null target it is a plain close.
    if (options & DUPLICATE_CLOSE_SOURCE) {
        CloseHandle(source); // what the caller asked: the source is given up
    }
    return TRUE;
}

HANDLE GetCurrentProcess()
{
    return platform::pseudoProcess();
}
