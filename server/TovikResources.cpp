/*
 * Keeps a map from object id to owned component entry and answers counts, lists and lookups by
 * scanning it and asking the components themselves, since their categories, port ids and ESNs are
 * not cached here. Entries come in through AddComponent and leave through removeEntry or Stop;
 * these change the map under m_lock and release what they took out after letting it go. List
 * methods likewise collect under the lock and build their enumerator afterwards. The private
 * finders rely on their caller to hold the lock. FinalConstruct has to succeed first, because it
 * is where a mutex that could not be created is noticed.
 */
#include "TovikResources.h"

#include "ComCallGuard.h"
#include "ComponentHelpers.h"
#include "TovikModule.h"
#include "Trace.h"

#include "Threading/ScopedLock.h"
#include "com/Ref.h"
#include "com/atl/ComEnum.h"

#include <cstdio>
#include <vector>

namespace {

using ScopedLock = Zelk::Threading::ScopedLock;

using CEnumPhones =
    CComObject<CComEnum<IEnumTovikPhones, &IID_IEnumTovikPhones, ITovikPhone*, Com::CopyInterface<ITovikPhone>>>;
using CEnumPorts =
    CComObject<CComEnum<IEnumTovikPorts, &IID_IEnumTovikPorts, ITovikPort*, Com::CopyInterface<ITovikPort>>>;
using CEnumComponents = CComObject<
    CComEnum<IEnumTovikComponents, &IID_IEnumTovikComponents, ITovikComponent*, Com::CopyInterface<ITovikComponent>>>;
using CEnumHandles = CComObject<CComEnum<IEnumTovikHandles, &IID_IEnumTovikHandles, SHORT, Com::CopyValue<SHORT>>>;

// The component's category; false when it does not answer.
bool categoryOf(ITovikComponent* component, enComponentCat& category)
{
    // Set before the call so that the caller has a defined value even if the component fails
    // without writing one.
    category = accNone;
    return SUCCEEDED(component->get_ComponentCat(&category));
}

// Whether the component answers that port id.
bool carriesPortId(ITovikComponent* component, SHORT portId)
{
    // The success test has to come before the comparison: a component that fails and leaves this 0
    // would otherwise match a search for port id 0.
    SHORT carried = 0;
    return SUCCEEDED(component->get_PortId(&carried)) && carried == portId;
}

// One shared bit is enough. Category 5 passes mask 4 (5 & 4 = 4) but not mask 2 (5 & 2 = 0), and a
// mask of 0 lets nothing through.
bool passesMask(enComponentCat category, enComponentCat mask)
{
    return (static_cast<uint32_t>(category) & static_cast<uint32_t>(mask)) != 0;
}

// The pointers that `held` holds, for an enumerator to copy; the references stay with `held`.
template<class I>
std::vector<I*> rawPointers(const std::vector<Com::Ref<I>>& held)
{
    // These pointers carry no reference of their own, so the result must not outlive `held` or a
    // change to it. The callers use it within the statement that builds the enumerator, while
    // their vector is still alive.
    std::vector<I*> raw;
    raw.reserve(held.size());
    for (const Com::Ref<I>& item : held) {
        raw.push_back(item.get());
    }
    return raw;
}

// Announces an addition (PortId 0) or removal (PortId 1) of `objectId` to the clients through
// the current server; nothing without one. Its failures change nothing for the caller.
void announce(SHORT portId, SHORT objectId) noexcept
{
    // The function is noexcept, so an exception that left it would end the process; everything
    // that can throw stays inside this block.
    try {
        const Com::Ref<ITovikServer> server = serverModule.GetServerInterface();
        if (!server) {
            return;
        }
        Com::Ref<ITovikServerInternal> internal;
        if (SUCCEEDED(server->QueryInterface(&internal))) {
            internal->RequestEvent(serverEventUpdateListActiveObjects, portId, objectId);
        }
    } catch (...) {
        TraceMessage("CTovikResources: the announcement of object %d failed", objectId);
    }
}

} // namespace

// Creating the named mutex can fail, and a constructor has no HRESULT to say so. The error stays
// in m_lock until FinalConstruct reads it.
CTovikResources::CTovikResources() : m_lock("CTovikResources_Duee") {}

CTovikResources::~CTovikResources() = default;

HRESULT CTovikResources::FinalConstruct()
{
    TraceMessage("    FinalConstruct CTovikResources");
    if (const DWORD error = m_lock.CreationError(); error != ERROR_SUCCESS) {
        // Every operation of the registry takes this lock: without it none would be safe.
        std::fprintf(stderr, "ZelkServer: the component registry cannot be made: %s\n",
                     m_lock.CreationFailure().c_str());
        // Turns the Win32 code into a failing HRESULT, for example 5 (access denied) into
        // 0x80070005, so that the creation of the object fails instead of yielding a registry
        // without a lock.
        return HRESULT_FROM_WIN32(error);
    }
    return S_OK;
}

void CTovikResources::FinalRelease()
{
    TraceMessage("    FinalRelease CTovikResources");
}

// The pointer is borrowed from the entry, with no AddRef. It is good only while the lock is held
// and the entry stays in the map; whoever hands it further must take a reference before letting
// go.
ITovikComponent* CTovikResources::find(SHORT objectId) const
{
    const auto found = m_entries.find(objectId);
    return found == m_entries.end() ? nullptr : found->second->Component.get();
}

// The map is walked in ascending id order, so stopping at the first match gives the lowest id and
// overwriting `match` to the end gives the highest. With phones 3 and 7 both on port id 2,
// firstMatch true answers 3 and false answers 7. The 0 for no match cannot be a real id, because
// AddComponent refuses ids below 1.
SHORT CTovikResources::findByPortId(SHORT portId, enComponentCat category, bool firstMatch) const
{
    SHORT match = 0;
    for (const auto& [id, item] : m_entries) {
        enComponentCat actual = accNone;
        // The category is tested first, so only components of the wanted category are asked for
        // their port id.
        if (categoryOf(item->Component.get(), actual) && actual == category &&
            carriesPortId(item->Component.get(), portId)) {
            match = id;
            if (firstMatch) {
                break;
            }
        }
    }
    return match;
}

HRESULT CTovikResources::GetCategoryCount(enComponentCat Cat, SHORT* pNum)
{
    if (pNum == nullptr) {
        return E_POINTER;
    }
    return guardedCall([&] {
        ScopedLock lock(m_lock);
        size_t count = 0;
        // This count includes entries whose category cannot be read, which the mask scan below
        // leaves out. It can therefore be larger than the list GetComponents gives for the same
        // argument.
        if (Cat == accAll) {
            count = m_entries.size();
        } else {
            for (const auto& entry : m_entries) {
                enComponentCat category = accNone;
                if (categoryOf(entry.second->Component.get(), category) && passesMask(category, Cat)) {
                    ++count;
                }
            }
        }
        *pNum = static_cast<SHORT>(count);
        return S_OK;
    });
}

HRESULT CTovikResources::GetActivePhoneCount(SHORT* nPhones)
{
    if (nPhones == nullptr) {
        return E_POINTER;
    }
    return guardedCall([&] {
        ScopedLock lock(m_lock);
        size_t count = 0;
        for (const auto& entry : m_entries) {
            ITovikComponent* component = entry.second->Component.get();
            enComponentCat category = accNone;
            if (!categoryOf(component, category)) {
                return E_FAIL;
            }
            if (category != accPhone) {
                continue;
            }
            // A phone that refuses the interface or its status is merely not counted, whereas an
            // unreadable category above ends the whole count.
            Com::Ref<ITovikPhone> phone;
            enPhoneStatus status = phoneStatusNone;
            if (SUCCEEDED(component->QueryInterface(&phone)) && SUCCEEDED(phone->get_PhoneStatus(&status)) &&
                status == phoneStatusReady) {
                ++count;
            }
        }
        *nPhones = static_cast<SHORT>(count);
        return S_OK;
    });
}

// Works in two steps: under the lock it takes a reference to each match, then it builds the
// enumerator with the lock released. Those references keep the objects alive if another thread
// removes their entries in between.
template<class Enumerator, class I, class EnumObject>
HRESULT CTovikResources::listExact(enComponentCat category, Enumerator** out, SHORT* pNumReturned)
{
    if (out == nullptr || pNumReturned == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    return guardedCall([&] {
        std::vector<Com::Ref<I>> found;
        {
            ScopedLock lock(m_lock);
            for (const auto& entry : m_entries) {
                ITovikComponent* component = entry.second->Component.get();
                enComponentCat actual = accNone;
                // Declared inside the loop so that each component starts with an empty reference
                // and nothing carries over from the one before.
                Com::Ref<I> wanted;
                if (categoryOf(component, actual) && actual == category &&
                    SUCCEEDED(component->QueryInterface(&wanted))) {
                    found.push_back(std::move(wanted));
                }
            }
        }
        *pNumReturned = static_cast<SHORT>(found.size());
        return handOutEnumerator<EnumObject>(rawPointers(found), out);
    });
}

HRESULT CTovikResources::GetPhones(IEnumTovikPhones** ppPhones, SHORT* pNumReturned)
{
    return listExact<IEnumTovikPhones, ITovikPhone, CEnumPhones>(accPhone, ppPhones, pNumReturned);
}

HRESULT CTovikResources::GetPorts(IEnumTovikPorts** ppPorts, SHORT* pNumReturned)
{
    return listExact<IEnumTovikPorts, ITovikPort, CEnumPorts>(accPort, ppPorts, pNumReturned);
}

HRESULT CTovikResources::GetComponents(enComponentCat type, IEnumTovikComponents** ppComp, SHORT* pNumReturned)
{
    if (ppComp == nullptr || pNumReturned == nullptr) {
        return E_POINTER;
    }
    *ppComp = nullptr;
    return guardedCall([&] {
        std::vector<Com::Ref<ITovikComponent>> components;
        {
            ScopedLock lock(m_lock);
            for (const auto& entry : m_entries) {
                enComponentCat category = accNone;
                if (categoryOf(entry.second->Component.get(), category) && passesMask(category, type)) {
                    // Copies the registry's reference while the lock is held, so the component
                    // survives a removal that happens before the enumerator is built. No other
                    // interface is asked for, unlike in listExact.
                    components.push_back(entry.second->Component);
                }
            }
        }
        *pNumReturned = static_cast<SHORT>(components.size());
        return handOutEnumerator<CEnumComponents>(rawPointers(components), ppComp);
    });
}

HRESULT CTovikResources::GetHandles(enComponentCat type, IEnumTovikHandles** ppHandles, SHORT* pNumReturned)
{
    if (ppHandles == nullptr || pNumReturned == nullptr) {
        return E_POINTER;
    }
    *ppHandles = nullptr;
    return guardedCall([&] {
        // Only the numbers are copied and no component is kept alive. An id in the list may be
        // gone when the client uses it, and the lookups then answer E_FAIL.
        std::vector<SHORT> handles;
        {
            ScopedLock lock(m_lock);
            for (const auto& [id, item] : m_entries) {
                enComponentCat category = accNone;
                if (categoryOf(item->Component.get(), category) && passesMask(category, type)) {
                    handles.push_back(id);
                }
            }
        }
        *pNumReturned = static_cast<SHORT>(handles.size());
        return handOutEnumerator<CEnumHandles>(handles, ppHandles);
    });
}

// The component is asked under the lock because find only lends its pointer. A successful
// QueryInterface gives the caller a reference of its own, so the result stays valid after the
// entry is removed.
HRESULT CTovikResources::interfaceOf(SHORT objectId, REFIID iid, void** out)
{
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    return guardedCall([&] {
        ScopedLock lock(m_lock);
        ITovikComponent* component = find(objectId);
        return component == nullptr ? E_FAIL : component->QueryInterface(iid, out);
    });
}

HRESULT CTovikResources::GetPhone(SHORT hd, ITovikPhone** pPhone)
{
    return interfaceOf(hd, COM_IID_OUT(pPhone));
}

HRESULT CTovikResources::GetPort(SHORT hd, ITovikPort** pPort)
{
    return interfaceOf(hd, COM_IID_OUT(pPort));
}

HRESULT CTovikResources::GetComponent(SHORT hd, ITovikComponent** pUnk)
{
    if (pUnk == nullptr) {
        return E_POINTER;
    }
    *pUnk = nullptr;
    return guardedCall([&] {
        ScopedLock lock(m_lock);
        ITovikComponent* component = find(hd);
        if (component == nullptr) {
            return E_FAIL;
        }
        // The entry's reference belongs to the registry, so the caller needs one of its own, taken
        // before the lock is released. Without it a Remove on another thread could destroy the
        // component while the caller still uses it. The caller has to Release it.
        component->AddRef();
        *pUnk = component;
        return S_OK;
    });
}

HRESULT CTovikResources::GetITovikPortConfig(ITovikPortConfig** ppConf)
{
    if (ppConf == nullptr) {
        return E_POINTER;
    }
    *ppConf = nullptr;
    return guardedCall([&] {
        // The local reference is detached into the out pointer below, which passes it to the
        // caller instead of releasing it at the end of the scope.
        Com::Ref<ITovikPortConfig> portConfig = serverModule.GetPortConfig();
        if (!portConfig) {
            return E_FAIL;
        }
        *ppConf = portConfig.detach();
        return S_OK;
    });
}

HRESULT CTovikResources::handleByPortId(SHORT portId, enComponentCat category, SHORT* objectId)
{
    if (objectId == nullptr) {
        return E_POINTER;
    }
    return guardedCall([&] {
        ScopedLock lock(m_lock);
        const SHORT id = findByPortId(portId, category, true);
        if (id == 0) {
            return E_FAIL;
        }
        *objectId = id;
        return S_OK;
    });
}

HRESULT CTovikResources::GetPhoneHandleByPortId(SHORT PortId, SHORT* ObjectId)
{
    return handleByPortId(PortId, accPhone, ObjectId);
}

HRESULT CTovikResources::GetPortHandleByPortId(SHORT PortId, SHORT* ObjectId)
{
    return handleByPortId(PortId, accPort, ObjectId);
}

// Shared body for questions to one component: `ask` runs with the lock held and a non-null
// component, and its HRESULT goes back unchanged. Out is deduced from the caller's pointer, so the
// same code serves SHORT, GUID, BSTR and the category. `ask` must not keep the component pointer
// after it returns.
template<class Out, class Ask>
HRESULT CTovikResources::askComponent(SHORT objectId, Out* out, Ask ask)
{
    if (out == nullptr) {
        return E_POINTER;
    }
    return guardedCall([&] {
        ScopedLock lock(m_lock);
        ITovikComponent* component = find(objectId);
        return component == nullptr ? E_FAIL : ask(component, out);
    });
}

HRESULT CTovikResources::GetPortId(SHORT ObjectId, SHORT* PortId)
{
    return askComponent(ObjectId, PortId, [](ITovikComponent* c, SHORT* out) { return c->get_PortId(out); });
}

HRESULT CTovikResources::GetClassId(SHORT ObjectId, GUID* ClassId)
{
    return askComponent(ObjectId, ClassId, [](ITovikComponent* c, GUID* out) { return c->get_ClassId(out); });
}

// By the COM rules for out strings, the caller owns the returned BSTR and frees it with
// SysFreeString.
HRESULT CTovikResources::GetClassName(SHORT ObjectId, BSTR* ClassName)
{
    return askComponent(ObjectId, ClassName, [](ITovikComponent* c, BSTR* out) { return c->get_ClassName(out); });
}

// Gives the category as the component reports it, with flag bits such as accDisabled still in it,
// so a caller that compares it with accPhone misses a disabled phone.
HRESULT CTovikResources::GetCategory(SHORT ObjectId, enComponentCat* Cat)
{
    return askComponent(ObjectId, Cat,
                        [](ITovikComponent* c, enComponentCat* out) { return c->get_ComponentCat(out); });
}

HRESULT CTovikResources::GetEsnByPortId(SHORT PortId, ULONG* Esn)
{
    if (Esn == nullptr) {
        return E_POINTER;
    }
    return guardedCall([&] {
        // The phone is found and asked under one hold: the lock is re-entrant for its holder.
        ScopedLock lock(m_lock);
        Com::Ref<ITovikPhone> phone;
        // Every failure of the lookup becomes E_FAIL here, including a component's E_NOINTERFACE.
        // The second test covers a component that reports success but leaves the pointer null.
        if (FAILED(GetPhoneByPortId(PortId, &phone)) || !phone) {
            return E_FAIL;
        }
        return phone->get_Esn(Esn);
    });
}

// Takes the highest matching id, where handleByPortId takes the lowest. With phones 3 and 7 on one
// port id, GetPhoneHandleByPortId answers 3 but GetPhoneByPortId returns the interface of 7.
HRESULT CTovikResources::lastByPortId(SHORT portId, enComponentCat category, REFIID iid, void** out)
{
    if (out == nullptr) {
        return E_POINTER;
    }
    return guardedCall([&] {
        ScopedLock lock(m_lock);
        const SHORT id = findByPortId(portId, category, false);
        // find cannot come back null here: the id was found under this same hold of the lock, so
        // the entry is still in the map.
        return id == 0 ? E_FAIL : find(id)->QueryInterface(iid, out);
    });
}

HRESULT CTovikResources::GetPhoneByPortId(SHORT PortId, ITovikPhone** pPhone)
{
    return lastByPortId(PortId, accPhone, COM_IID_OUT(pPhone));
}

HRESULT CTovikResources::GetPortByPortId(SHORT PortId, ITovikPort** pVal)
{
    return lastByPortId(PortId, accPort, COM_IID_OUT(pVal));
}

HRESULT CTovikResources::GetPortIdFromEsn(ULONG Esn, SHORT* PortId)
{
    if (PortId == nullptr) {
        return E_POINTER;
    }
    return guardedCall([&] {
        ScopedLock lock(m_lock);
        // The scan does not stop at a match, so a later one overwrites the port id. If phones 3
        // and 7 share the ESN and report port ids 1 and 4, the answer is 4.
        HRESULT hr = E_FAIL;
        for (const auto& entry : m_entries) {
            ITovikComponent* component = entry.second->Component.get();
            enComponentCat category = accNone;
            Com::Ref<ITovikPhone> phone;
            ULONG esn = 0;
            // The checks run from left to right and each relies on the one before: `phone` is
            // usable only after QueryInterface succeeded, and `esn` counts only after get_Esn did.
            // Otherwise a failing phone would match a search for ESN 0.
            if (categoryOf(component, category) && category == accPhone &&
                SUCCEEDED(component->QueryInterface(&phone)) && SUCCEEDED(phone->get_Esn(&esn)) && esn == Esn) {
                *PortId = -1;
                if (SUCCEEDED(component->get_PortId(PortId))) {
                    hr = S_OK;
                }
            }
        }
        return hr;
    });
}

HRESULT CTovikResources::Remove(SHORT ObjectId, SHORT bCallStop)
{
    return removeEntry(ObjectId, bCallStop, false);
}

// Always asks for Stop, and accepts only ids that belong to a client record. The owner test in
// removeEntry applies here just as it does for Remove.
HRESULT CTovikResources::RemoveClient(SHORT objectId)
{
    return removeEntry(objectId, 1, true);
}

// Checks and unlinks the entry under the lock, then stops, releases and announces without it. A
// refused call returns before the map is touched, so it has no effect beyond its trace line.
HRESULT CTovikResources::removeEntry(SHORT objectId, SHORT callStop, bool clientsOnly)
{
    return guardedCall([&] {
        const DWORD caller = CallingProcess();
        std::unique_ptr<ItemComponent> removed;
        {
            ScopedLock lock(m_lock);
            const auto found = m_entries.find(objectId);
            const ItemComponent* item = found == m_entries.end() ? nullptr : found->second.get();
            // Comes before the plain null test so that RemoveClient answers E_INVALIDARG for an
            // unknown id, while Remove answers E_FAIL for it.
            if (clientsOnly && (item == nullptr || !item->IsClient())) {
                TraceMessage("CTovikResources: process %u may not unregister %d: no client has that id",
                             static_cast<unsigned>(caller), objectId);
                return E_INVALIDARG;
            }
            if (item == nullptr) {
                return E_FAIL;
            }
            // A caller of 0 passes for every entry. An entry registered by process 40 can be
            // removed by caller 40 or 0, while caller 52 is refused; an entry with owner 0 is
            // refused to every non-zero caller.
            if (caller != 0 && item->OwnerProcess != caller) {
                if (item->OwnerProcess == 0) {
                    TraceMessage("CTovikResources: process %u may not remove %s %d, which the server made",
                                 static_cast<unsigned>(caller), item->IsClient() ? "client" : "component", objectId);
                } else {
                    TraceMessage("CTovikResources: process %u may not remove %s %d, which process %u registered",
                                 static_cast<unsigned>(caller), item->IsClient() ? "client" : "component", objectId,
                                 static_cast<unsigned>(item->OwnerProcess));
                }
                return E_INVALIDARG;
            }
            // The entry is moved out before the erase, which would otherwise destroy it and
            // release its component while the lock is held. Once it is erased, a second removal of
            // the same id finds nothing, so Stop is not called twice for one entry.
            removed = std::move(found->second);
            m_entries.erase(found);
        }
        // The lock is let go first: a component whose Stop waits for a thread that uses the
        // registry does not wait for ever.
        HRESULT hr = S_OK;
        if (callStop != 0) {
            // Caught here so that the release and the announcement below still take place; an
            // exception that left this point would skip both.
            try {
                hr = removed->Component->Stop();
            } catch (...) {
                hr = S_OK; // dropped: the component is gone all the same
            }
        }
        // Released before the announcement, so the registry no longer holds the component when
        // clients hear of the removal. Others may still keep it alive through their own
        // references.
        removed.reset();
        announce(1, objectId);
        // This may be a failure from Stop although the entry is already gone, so a failing answer
        // does not mean that the component is still registered.
        return hr;
    });
}

HRESULT CTovikResources::GetITovikMobileIdent(ITovikMobileIdent** pIdent)
{
    if (pIdent == nullptr) {
        return E_POINTER;
    }
    *pIdent = nullptr;
    return guardedCall([&] {
        *pIdent = serverModule.GetMobileIdent().detach();
        return S_OK;
    });
}

HRESULT CTovikResources::Start()
{
    TraceMessage("Starting CTovikResources");
    return S_OK;
}

HRESULT CTovikResources::Stop()
{
    TraceMessage("Stopping CTovikResources");
    return guardedCall([&] {
        // Declared outside the locked block so that it outlives the lock. The swap empties the
        // registry in one step, so no other thread sees it half cleared, and the components'
        // destructors then run without holding anyone up.
        Entries dropped;
        {
            ScopedLock lock(m_lock);
            dropped.swap(m_entries);
        }
        return S_OK; // the entries go here, their references released outside the lock
    });
}

HRESULT CTovikResources::TimerProcedure(SHORT, LONG)
{
    return E_NOTIMPL;
}

HRESULT CTovikResources::get_Name(BSTR* pVal)
{
    return AnswerComponentName(u"TovikResources", pVal);
}

HRESULT CTovikResources::AddComponent(std::unique_ptr<ItemComponent> item)
{
    if (item == nullptr || !item->Component) {
        return E_POINTER;
    }
    // Read before the item is moved into the map, because `item` is null afterwards and the
    // announcement still needs the id.
    const SHORT id = item->InstanceId;
    if (id < 1) {
        return E_FAIL;
    }
    const HRESULT hr = guardedCall([&] {
        std::unique_ptr<ItemComponent> replaced;
        {
            ScopedLock lock(m_lock);
            // For a new id this creates an empty slot and `replaced` stays null; for a known id
            // the old entry moves out. The slot is filled under the same hold, which matters
            // because the scans use each entry without a null test. The replaced component is not
            // stopped, and no removal is announced for it.
            std::unique_ptr<ItemComponent>& slot = m_entries[id];
            replaced = std::move(slot);
            slot = std::move(item);
        }
        return S_OK; // a replaced entry goes here, outside the lock
    });
    // Announced only once the entry is stored and the lock released, so a client that reacts at
    // once can already look up the id.
    if (SUCCEEDED(hr)) {
        announce(0, id);
    }
    return hr;
}

// The answer describes only the moment the lock was held; another thread may add or remove the id
// right after.
bool CTovikResources::ContainsObjectId(SHORT objectId)
{
    ScopedLock lock(m_lock);
    return m_entries.count(objectId) != 0;
}

// Entries of every category count here, unlike in findByPortId, so a port id is reported as
// present whichever kind of component carries it.
bool CTovikResources::ContainsPortId(SHORT portId)
{
    ScopedLock lock(m_lock);
    for (const auto& entry : m_entries) {
        // The try sits inside the loop so that one throwing component is passed over and those
        // after it are still asked.
        try {
            if (carriesPortId(entry.second->Component.get(), portId)) {
                return true;
            }
        } catch (...) {
            // a component that throws carries no port id
        }
    }
    return false;
}
