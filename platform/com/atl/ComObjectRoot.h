// The root of every object of the framework: its reference count, its lock and its interface
// map.
//
// A class of the framework derives from CComObjectRootEx and from the interfaces it
// implements, and lists those interfaces in a COM map:
//
//     class CThing : public CComObjectRootEx<CComMultiThreadModel>, public IThing, public IOther {
//     public:
//         BEGIN_COM_MAP(CThing)
//             COM_INTERFACE_ENTRY(IThing)      // the first entry is also the object's IUnknown
//             COM_INTERFACE_ENTRY(IOther)
//         END_COM_MAP()
//     };
//
// The class itself stays abstract: CComObject<CThing> (ComObject.h) adds QueryInterface, AddRef
// and Release. QueryInterface walks the map in the order the class declares it; IUnknown always
// answers the pointer of the first entry, whatever interface it is asked through.
#pragma once

#include "com/Unknown.h"
#include "win32/sync/Lock.h"
#include "win32/sync/ThreadAnnotations.h"

#include <atomic>
#include <type_traits>

// An HRESULT carried as an exception. The holders (CComBSTR...) throw it when memory runs out;
// object creation catches it and answers its HRESULT, so it never crosses a COM method.
class CAtlException {
public:
    CAtlException(HRESULT hr = E_FAIL) noexcept : m_hr(hr) {}
    operator HRESULT() const noexcept { return m_hr; }

    HRESULT m_hr;
};

[[noreturn]] inline void AtlThrow(HRESULT hr)
{
    throw CAtlException(hr);
}

// The threading model of the framework's objects: atomic reference counts and a recursive
// lock per object. Inside a process there are no apartment boundaries, so it is the only one.
struct CComMultiThreadModel {};
using CComObjectThreadModel = CComMultiThreadModel;

namespace Com {

// The module lock count of the process (CComModule::Lock and Unlock of the program's module,
// or a count of the process when no module is initialised). Every object of the framework
// takes a lock while it lives; IClassFactory::LockServer takes and drops one.
LONG moduleLock();
LONG moduleUnlock();
LONG moduleLockCount();

namespace Detail {

// One entry of a COM map. An interface entry answers its interface id with `resolve`; a chain
// entry (no id) hands the search on to the map of a base class, `resolve` giving that base.
struct ComMapEntry {
    const IID* iid;
    void* (*resolve)(void* object);
    const ComMapEntry* (*chain)();
};

// The object's IUnknown: the interface of the map's first entry.
IUnknown* comMapIdentity(void* object, const ComMapEntry* entries);
// QueryInterface over a map: E_POINTER for a null out pointer; E_NOINTERFACE with the out
// pointer nulled for an interface the map does not list; otherwise the interface, AddRef'd.
HRESULT comMapQueryInterface(void* object, const ComMapEntry* entries, REFIID iid, void** out);

// The HRESULT of the exception being handled: a CAtlException's own, E_OUTOFMEMORY for
// std::bad_alloc, E_FAIL for anything else. Call it only inside a catch block.
HRESULT currentExceptionResult() noexcept;

// The count an object holds while it is destroyed, so that AddRef and Release pairs inside
// FinalRelease never bring it to 0 a second time.
constexpr LONG destroyingCount = 0x3FFFFFFF;

} // namespace Detail
} // namespace Com

template<class ThreadModel>
class CComObjectRootEx {
    static_assert(std::is_same_v<ThreadModel, CComMultiThreadModel>, "objects are free-threaded");

public:
    using ThreadModelType = ThreadModel;

    CComObjectRootEx() = default;
    virtual ~CComObjectRootEx() = default;
    CComObjectRootEx(const CComObjectRootEx&) = delete;
    CComObjectRootEx& operator=(const CComObjectRootEx&) = delete;

    // Hooks of the derived class: FinalConstruct runs once the object is constructed, with a
    // reference held for it (a failure ends the creation and destroys the object); FinalRelease
    // runs when the object is destroyed, also after a failed FinalConstruct, so that it can undo
    // a partial construction.
    HRESULT FinalConstruct() { return S_OK; }
    void FinalRelease() {}

    ULONG InternalAddRef() { return static_cast<ULONG>(++m_dwRef); }
    ULONG InternalRelease() { return static_cast<ULONG>(--m_dwRef); }
    // A reference added only while the object lives: false (nothing added) once its count has
    // reached 0 or its destruction has begun, so that a plain pointer kept beside the object (and
    // cleared by its FinalRelease) never brings it back.
    bool InternalAddRefIfAlive()
    {
        LONG count = m_dwRef.load();
        while (count > 0 && count < Com::Detail::destroyingCount) {
            if (m_dwRef.compare_exchange_weak(count, count + 1)) {
                return true;
            }
        }
        return false;
    }
    void InternalFinalConstructAddRef() { ++m_dwRef; }
    void InternalFinalConstructRelease() { --m_dwRef; }

    // The object's reference count as it stands.
    LONG referenceCount() const { return m_dwRef.load(); }

    // The object's lock: recursive, for the threads of this process; a thread that holds it
    // across fork() lets it go in the child. The analysis knows it as objectLock(), which
    // members of a derived class name in their rules:
    //
    //     Com::OwnedBstr m_name ZELK_GUARDED_BY(objectLock());
    //     void rename() ZELK_REQUIRES(objectLock());   // objectLock().assertHeld() at run time
    void Lock() ZELK_ACQUIRE(m_critsec) { m_critsec.lock(); }
    void Unlock() ZELK_RELEASE(m_critsec) { m_critsec.unlock(); }
    platform::RecursiveLock& objectLock() ZELK_RETURN_CAPABILITY(m_critsec) { return m_critsec; }

    // Holds the object's lock for a scope.
    class ZELK_SCOPED_CAPABILITY ObjectLock {
    public:
        explicit ObjectLock(CComObjectRootEx* object) ZELK_ACQUIRE(object->m_critsec) : m_object(object)
        {
            m_object->Lock();
        }
        ~ObjectLock() ZELK_RELEASE() { m_object->Unlock(); }
        ObjectLock(const ObjectLock&) = delete;
        ObjectLock& operator=(const ObjectLock&) = delete;

    private:
        CComObjectRootEx* m_object;
    };

    // For an object aggregated into another one: the outer object's IUnknown.
    ULONG OuterAddRef() { return m_pOuterUnknown->AddRef(); }
    ULONG OuterRelease() { return m_pOuterUnknown->Release(); }
    HRESULT OuterQueryInterface(REFIID iid, void** object) { return m_pOuterUnknown->QueryInterface(iid, object); }

protected:
    std::atomic<LONG> m_dwRef{0};
    IUnknown* m_pOuterUnknown = nullptr;

private:
    platform::RecursiveLock m_critsec{"the object's lock"};
};

// The COM map of a class, in the order its entries are written.
//   COM_INTERFACE_ENTRY(I)             the interface I, by its id (Com::uuidOf<I>())
//   COM_INTERFACE_ENTRY_IID(iid, I)    the id iid answered by the interface I (for a base
//                                      interface sharing the pointer of a derived one)
//   COM_INTERFACE_ENTRY2(I, Via)       I reached through the base Via, when the class holds I
//                                      more than once
//   COM_INTERFACE_ENTRY_CHAIN(Base)    the entries of the base class Base's own map
#define BEGIN_COM_MAP(x)                                                                                               \
public:                                                                                                                \
    using ComMapClass = x;                                                                                             \
    IUnknown* GetUnknown()                                                                                             \
    {                                                                                                                  \
        return ::Com::Detail::comMapIdentity(static_cast<void*>(static_cast<ComMapClass*>(this)), comMapEntries());    \
    }                                                                                                                  \
    HRESULT InternalQueryInterface(REFIID iid, void** object)                                                          \
    {                                                                                                                  \
        return ::Com::Detail::comMapQueryInterface(static_cast<void*>(static_cast<ComMapClass*>(this)),                \
                                                   comMapEntries(), iid, object);                                      \
    }                                                                                                                  \
    static const ::Com::Detail::ComMapEntry* comMapEntries()                                                           \
    {                                                                                                                  \
        static const ::Com::Detail::ComMapEntry entries[] = {
#define COM_INTERFACE_ENTRY_IID(iid, I)                                                                                \
    {&(iid),                                                                                                           \
     [](void* object) -> void* {                                                                                       \
         static_assert(std::is_base_of_v<IUnknown, I>, "a COM map entry names an interface");                          \
         return static_cast<IUnknown*>(static_cast<I*>(static_cast<ComMapClass*>(object)));                            \
     },                                                                                                                \
     nullptr},

#define COM_INTERFACE_ENTRY(I) COM_INTERFACE_ENTRY_IID(::Com::uuidOf<I>(), I)

#define COM_INTERFACE_ENTRY2(I, Via)                                                                                   \
    {&::Com::uuidOf<I>(),                                                                                              \
     [](void* object) -> void* {                                                                                       \
         return static_cast<IUnknown*>(static_cast<I*>(static_cast<Via*>(static_cast<ComMapClass*>(object))));         \
     },                                                                                                                \
     nullptr},

#define COM_INTERFACE_ENTRY_CHAIN(Base)                                                                                \
    {nullptr,                                                                                                          \
     [](void* object) -> void* {                                                                                       \
         return static_cast<void*>(                                                                                    \
             static_cast<typename Base::ComMapClass*>(static_cast<Base*>(static_cast<ComMapClass*>(object))));         \
     },                                                                                                                \
     &Base::comMapEntries},

#define END_COM_MAP()                                                                                                  \
    {                                                                                                                  \
        nullptr, nullptr, nullptr                                                                                      \
    }                                                                                                                  \
    }                                                                                                                  \
    ;                                                                                                                  \
    return entries;                                                                                                    \
    }
