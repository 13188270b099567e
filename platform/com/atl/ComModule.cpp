/*
 * Keeps the process's lock count and current module, and serves class objects from the module's
 * object map. Init claims the single module slot and stores the map that lookup, registration and
 * registry updates walk until an entry with a null class id. A class object is made on first need,
 * cached in its entry under a lock, and handed out with an added reference. Term revokes
 * registrations, drops the cached objects and frees the slot.
 */
#include "com/atl/ComModule.h"

#include "win32/registry/Registrar.h"
#include "win32/sync/Lock.h"

#include <atomic>

namespace {

// One count serves the whole process: locks taken before a module exists and those taken through
// CComModule land here alike, so a lock and its unlock balance even if Init or Term runs between
// them.
std::atomic<LONG> processLockCount{0};
std::atomic<CComModule*> processModule{nullptr};

} // namespace

LONG Com::moduleLock()
{
    CComModule* module = processModule.load();
    return module != nullptr ? module->Lock() : ++processLockCount;
}

LONG Com::moduleUnlock()
{
    CComModule* module = processModule.load();
    return module != nullptr ? module->Unlock() : --processLockCount;
}

LONG Com::moduleLockCount()
{
    return processLockCount.load();
}

CComModule::~CComModule()
{
    Term();
}

HRESULT CComModule::Init(Com::ObjectMapEntry* objectMap, HINSTANCE instance)
{
    CComModule* expected = nullptr;
    // Succeeds when the slot is empty or already holds this module, so a repeated Init just
    // replaces the map and instance. Another module in the slot makes it fail with nothing stored.
    if (!processModule.compare_exchange_strong(expected, this) && expected != this) {
        return E_UNEXPECTED;
    }
    m_objectMap = objectMap;
    m_instance = instance;
    return S_OK;
}

// Can run twice, as the destructor calls it too: the map is null by then, and the slot is emptied
// only if it still holds this module.
void CComModule::Term()
{
    if (m_objectMap != nullptr) {
        for (Com::ObjectMapEntry* e = m_objectMap; e->clsid != nullptr; ++e) {
            if (e->cookie != 0) {
                CoRevokeClassObject(e->cookie);
                e->cookie = 0;
            }
            IUnknown* classObject = nullptr;
            {
                // The pointer is taken out under the lock but released after it, so code run by a
                // final release does not execute with the lock held.
                platform::LockGuard guard(m_classObjectLock);
                classObject = e->classObject;
                e->classObject = nullptr;
            }
            if (classObject != nullptr) {
                classObject->Release();
            }
        }
        m_objectMap = nullptr;
    }
    CComModule* expected = this;
    processModule.compare_exchange_strong(expected, nullptr);
}

LONG CComModule::Lock()
{
    return ++processLockCount;
}

LONG CComModule::Unlock()
{
    return --processLockCount;
}

LONG CComModule::GetLockCount() const
{
    return processLockCount.load();
}

CComModule* CComModule::current()
{
    return processModule.load();
}

HRESULT CComModule::classObject(Com::ObjectMapEntry& entry, IUnknown** object)
{
    // Held across creation, so two threads asking for the same entry get one class object. A
    // failed creation is reported and the next request tries again while the entry stays null.
    platform::LockGuard guard(m_classObjectLock);
    if (entry.classObject == nullptr) {
        HRESULT hr = entry.createClassObject(COM_IID_OUT(&entry.classObject));
        if (FAILED(hr)) {
            return hr;
        }
    }
    // This reference belongs to the caller; the entry keeps its own until Term.
    entry.classObject->AddRef();
    *object = entry.classObject;
    return S_OK;
}

HRESULT CComModule::GetClassObject(REFCLSID clsid, REFIID iid, void** object)
{
    if (object == nullptr) {
        return E_POINTER;
    }
    *object = nullptr;
    if (m_objectMap == nullptr) {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    for (Com::ObjectMapEntry* e = m_objectMap; e->clsid != nullptr; ++e) {
        if (!(*e->clsid == clsid)) {
            continue;
        }
        IUnknown* classObject = nullptr;
        HRESULT hr = this->classObject(*e, &classObject);
        if (FAILED(hr)) {
            return hr;
        }
        hr = classObject->QueryInterface(iid, object);
        classObject->Release();
        return hr;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT CComModule::RegisterClassObjects(DWORD context, DWORD flags)
{
    if (m_objectMap == nullptr) {
        return E_UNEXPECTED;
    }
    for (Com::ObjectMapEntry* e = m_objectMap; e->clsid != nullptr; ++e) {
        // A nonzero cookie marks a live registration. If a later entry fails, earlier ones stay
        // registered, and a second call passes over them.
        if (e->cookie != 0) {
            continue; // registered already
        }
        IUnknown* classObject = nullptr;
        HRESULT hr = this->classObject(*e, &classObject);
        if (FAILED(hr)) {
            return hr;
        }
        hr = CoRegisterClassObject(*e->clsid, classObject, context, flags, &e->cookie);
        classObject->Release();
        if (FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

HRESULT CComModule::RevokeClassObjects()
{
    if (m_objectMap == nullptr) {
        return S_OK;
    }
    for (Com::ObjectMapEntry* e = m_objectMap; e->clsid != nullptr; ++e) {
        if (e->cookie == 0) {
            continue;
        }
        HRESULT hr = CoRevokeClassObject(e->cookie);
        // The cookie is forgotten even when revoking fails, so calling again moves on to the
        // entries after the failed one.
        e->cookie = 0;
        if (FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

HRESULT CComModule::RegisterServer(BOOL registerTypeLib)
{
    if (m_objectMap == nullptr) {
        return E_UNEXPECTED;
    }
    for (Com::ObjectMapEntry* e = m_objectMap; e->clsid != nullptr; ++e) {
        HRESULT hr = e->updateRegistry(TRUE);
        if (FAILED(hr)) {
            return hr;
        }
    }
    return registerTypeLib ? RegisterTypeLib() : S_OK;
}

HRESULT CComModule::UnregisterServer(BOOL unregisterTypeLib)
{
    if (m_objectMap == nullptr) {
        return E_UNEXPECTED;
    }
    for (Com::ObjectMapEntry* e = m_objectMap; e->clsid != nullptr; ++e) {
        HRESULT hr = e->updateRegistry(FALSE);
        if (FAILED(hr)) {
            return hr;
        }
    }
    return unregisterTypeLib ? UnRegisterTypeLib() : S_OK;
}

HRESULT CComModule::UpdateRegistryFromResource(UINT id, BOOL registerScript)
{
    platform::Registrar registrar(m_instance);
    LSTATUS e = registerScript ? registrar.registerResource(id) : registrar.unregisterResource(id);
    // Wraps a Win32 code as an HRESULT: error 5 becomes 0x80070005.
    return e == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(e));
}

HRESULT CComModule::RegisterTypeLib()
{
    return E_NOTIMPL;
}

HRESULT CComModule::UnRegisterTypeLib()
{
    return E_NOTIMPL;
}
