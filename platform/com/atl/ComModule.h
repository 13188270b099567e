// The module of a program: its object map (the classes it serves, in order), their class
// objects, and the module lock count that decides when a server may end.
//
//     BEGIN_OBJECT_MAP(ObjectMap)
//         OBJECT_ENTRY(CLSID_Thing, CThing)
//     END_OBJECT_MAP()
//
//     static CMyModule module;            // one per program
//     module.Init(ObjectMap, instance);   // from here on every object locks this module
//     module.RegisterClassObjects(CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE);
//     ...
//     module.RevokeClassObjects();
//     module.Term();
//
// The lock count (one count of the process) is changed atomically by the construction and
// destruction of every object of the framework and by IClassFactory::LockServer, through the
// module's Lock and Unlock. Unlock is virtual: a server overrides it to end when the count
// reaches 0. Before a module is initialised, and after it is terminated, the count still
// changes, but no module sees it.
//
// One module serves the process: in-process server libraries have none of their own and hand
// out their class objects with Com::createClassObject<T> from their DllGetClassObject.
#pragma once

#include "com/atl/ComCoClass.h"
#include "win32/sync/Lock.h"

namespace Com {

struct ObjectMapEntry {
    const CLSID* clsid;
    HRESULT (*updateRegistry)(BOOL registerClass);
    HRESULT (*createClassObject)(REFIID iid, void** object);
    // Kept by the module:
    IUnknown* classObject; // made on first use, released by Term
    DWORD cookie;          // of the class object's registration, 0 when not registered
};

template<class T>
ObjectMapEntry objectMapEntry(const CLSID& clsid)
{
    return {&clsid, &T::UpdateRegistry, &createClassObject<T>, nullptr, 0};
}

} // namespace Com

#define BEGIN_OBJECT_MAP(name) static ::Com::ObjectMapEntry name[] = {
#define OBJECT_ENTRY(clsid, cls) ::Com::objectMapEntry<cls>(clsid),
#define END_OBJECT_MAP()                                                                                               \
    ::Com::ObjectMapEntry                                                                                              \
    {                                                                                                                  \
        nullptr, nullptr, nullptr, nullptr, 0                                                                          \
    }                                                                                                                  \
    }                                                                                                                  \
    ;

// A class whose registry entries are the module's registration script `id`.
#define DECLARE_REGISTRY_RESOURCEID(id)                                                                                \
    static HRESULT UpdateRegistry(BOOL registerClass)                                                                  \
    {                                                                                                                  \
        CComModule* module = CComModule::current();                                                                    \
        return module != nullptr ? module->UpdateRegistryFromResource(id, registerClass) : E_UNEXPECTED;               \
    }

class CComModule {
public:
    CComModule() = default;
    virtual ~CComModule();
    CComModule(const CComModule&) = delete;
    CComModule& operator=(const CComModule&) = delete;

    // Makes this the module of the process, serving the classes of the map (which must outlive
    // it). E_UNEXPECTED when another module is initialised.
    HRESULT Init(Com::ObjectMapEntry* objectMap, HINSTANCE instance);
    // Revokes the registrations still in force, releases the class objects and stops being the
    // module of the process.
    void Term();

    // The lock count after the change.
    virtual LONG Lock();
    virtual LONG Unlock();
    LONG GetLockCount() const;

    HINSTANCE GetModuleInstance() const { return m_instance; }

    // The class object of a class of the map (one per class, made on first use);
    // CLASS_E_CLASSNOTAVAILABLE for a class the map does not hold.
    HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** object);

    // Registers the class object of every class of the map, in map order, in the process class
    // table, and keeps the cookies in the map. The first failure ends the walk and is answered;
    // the classes registered before it stay registered.
    HRESULT RegisterClassObjects(DWORD context, DWORD flags);
    // Revokes the registrations in map order; the first failure ends the walk.
    HRESULT RevokeClassObjects();

    // Applies (or removes) the registry entries of every class of the map, in map order, through
    // each class's UpdateRegistry; the first failure ends the walk. With the type library flag,
    // also RegisterTypeLib (UnRegisterTypeLib).
    HRESULT RegisterServer(BOOL registerTypeLib = FALSE);
    HRESULT UnregisterServer(BOOL unregisterTypeLib = FALSE);

    // The module of the process, or null.
    static CComModule* current();

    // Applies (or removes) the registration script that the module holds as its "REGISTRY"
    // resource `id` (platform::Registrar; %MODULE% is the module's file). The registrar's error
    // as an HRESULT (HRESULT_FROM_WIN32) on failure; a failed script changes nothing.
    HRESULT UpdateRegistryFromResource(UINT id, BOOL registerScript);

protected:
    // The program's type library; a module that has one overrides these (E_NOTIMPL here).
    virtual HRESULT RegisterTypeLib();
    virtual HRESULT UnRegisterTypeLib();

private:
    HRESULT classObject(Com::ObjectMapEntry& entry, IUnknown** object);

    Com::ObjectMapEntry* m_objectMap = nullptr;
    HINSTANCE m_instance = nullptr;
    platform::Lock m_classObjectLock{"m_classObjectLock (ComModule.h)"};
};
