// The concrete objects made from a class of the framework, and the creators that make them.
//
//   CComObject<T>           a counted object on the heap; it holds a module lock while it lives
//   CComObjectNoLock<T>     the same without the module lock (class objects)
//   CComObjectGlobal<T>     the object of a singleton class factory: each reference holds a
//                           module lock, and the factory keeps one reference of its own
//   CComAggObject<T>        T aggregated into an outer object: its own IUnknown does not
//                           delegate, T's interfaces delegate to the outer object
//
// Creation runs the constructor, then FinalConstruct with a reference held for it; when
// FinalConstruct fails the object is destroyed and its failure answered. An exception out of a
// constructor or FinalConstruct becomes its HRESULT (E_OUTOFMEMORY for std::bad_alloc and for
// a CAtlException carrying it), so creation never throws.
#pragma once

#include "com/atl/ComObjectRoot.h"

namespace Com::Detail {

// `new T(argument)`, with any exception turned into its HRESULT.
template<class T>
HRESULT newObject(T*& object, void* argument) noexcept
{
    try {
        object = new T(argument);
        return S_OK;
    } catch (...) {
        object = nullptr;
        return currentExceptionResult();
    }
}

// Runs FinalConstruct with a reference held for it.
template<class T>
HRESULT runFinalConstruct(T* object) noexcept
{
    object->InternalFinalConstructAddRef();
    HRESULT hr;
    try {
        hr = object->FinalConstruct();
    } catch (...) {
        hr = currentExceptionResult();
    }
    object->InternalFinalConstructRelease();
    return hr;
}

// A new object of type T (one of the CComObject kinds) whose FinalConstruct succeeded, with a
// count of 0; null and the failure otherwise.
template<class T>
HRESULT createObject(T*& object, void* argument) noexcept
{
    HRESULT hr = newObject(object, argument);
    if (FAILED(hr)) {
        return hr;
    }
    hr = runFinalConstruct(object);
    if (FAILED(hr)) {
        delete object;
        object = nullptr;
    }
    return hr;
}

} // namespace Com::Detail

template<class Base>
class CComObject : public Base {
public:
    using BaseClass = Base;

    explicit CComObject(void* = nullptr) { Com::moduleLock(); }
    ~CComObject()
    {
        this->m_dwRef = Com::Detail::destroyingCount;
        this->FinalRelease();
        Com::moduleUnlock();
    }

    HRESULT QueryInterface(REFIID iid, void** object) override { return this->InternalQueryInterface(iid, object); }
    ULONG AddRef() override { return this->InternalAddRef(); }
    ULONG Release() override
    {
        ULONG count = this->InternalRelease();
        if (count == 0) {
            delete this;
        }
        return count;
    }

    template<class Q>
    HRESULT QueryInterface(Q** object)
    {
        return QueryInterface(COM_IID_OUT(object));
    }

    // A new object with a count of 0, FinalConstruct done; the caller takes the first reference.
    static HRESULT CreateInstance(CComObject** object)
    {
        if (object == nullptr) {
            return E_POINTER;
        }
        return Com::Detail::createObject(*object, nullptr);
    }
};

template<class Base>
class CComObjectNoLock : public Base {
public:
    explicit CComObjectNoLock(void* = nullptr) {}
    ~CComObjectNoLock()
    {
        this->m_dwRef = Com::Detail::destroyingCount;
        this->FinalRelease();
    }

    HRESULT QueryInterface(REFIID iid, void** object) override { return this->InternalQueryInterface(iid, object); }
    ULONG AddRef() override { return this->InternalAddRef(); }
    ULONG Release() override
    {
        ULONG count = this->InternalRelease();
        if (count == 0) {
            delete this;
        }
        return count;
    }
};

// The one object of a singleton class factory. Every reference a user holds also holds a module
// lock, so that the module's count falls to 0 when the last user lets the object go although the
// factory still has it. The factory's own reference (holderAddRef) takes no module lock.
template<class Base>
class CComObjectGlobal : public Base {
public:
    explicit CComObjectGlobal(void* = nullptr) {}
    ~CComObjectGlobal()
    {
        this->m_dwRef = Com::Detail::destroyingCount;
        this->FinalRelease();
    }

    HRESULT QueryInterface(REFIID iid, void** object) override { return this->InternalQueryInterface(iid, object); }
    ULONG AddRef() override
    {
        Com::moduleLock();
        return this->InternalAddRef();
    }
    ULONG Release() override
    {
        ULONG count = this->InternalRelease();
        Com::moduleUnlock();
        if (count == 0) {
            delete this;
        }
        return count;
    }

    void holderAddRef() { this->InternalAddRef(); }
    void holderRelease()
    {
        if (this->InternalRelease() == 0) {
            delete this;
        }
    }
};

// T as the inner part of an aggregate: its interfaces' IUnknown methods go to the outer object.
template<class Base>
class CComContainedObject : public Base {
public:
    explicit CComContainedObject(void* outer) { this->m_pOuterUnknown = static_cast<IUnknown*>(outer); }

    HRESULT QueryInterface(REFIID iid, void** object) override { return this->OuterQueryInterface(iid, object); }
    ULONG AddRef() override { return this->OuterAddRef(); }
    ULONG Release() override { return this->OuterRelease(); }
};

// The inner object of an aggregate, as the outer object holds it: its IUnknown is its own
// (counting the outer object's reference), every other interface is the contained T's.
template<class Contained>
class CComAggObject : public IUnknown, public CComObjectRootEx<typename Contained::ThreadModelType> {
public:
    explicit CComAggObject(void* outer) : m_contained(outer) { Com::moduleLock(); }
    ~CComAggObject()
    {
        this->m_dwRef = Com::Detail::destroyingCount;
        FinalRelease();
        Com::moduleUnlock();
    }

    HRESULT FinalConstruct() { return m_contained.FinalConstruct(); }
    void FinalRelease() { m_contained.FinalRelease(); }

    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (object == nullptr) {
            return E_POINTER;
        }
        *object = nullptr;
        if (iid == IID_IUnknown) {
            *object = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        return m_contained.InternalQueryInterface(iid, object);
    }
    ULONG AddRef() override { return this->InternalAddRef(); }
    ULONG Release() override
    {
        ULONG count = this->InternalRelease();
        if (count == 0) {
            delete this;
        }
        return count;
    }

    CComContainedObject<Contained> m_contained;
};

// Creators: CreateInstance(outer, iid, object) makes an object and answers its interface.
template<class T>
class CComCreator {
public:
    static HRESULT CreateInstance(void* outer, REFIID iid, void** object)
    {
        if (object == nullptr) {
            return E_POINTER;
        }
        *object = nullptr;
        T* created = nullptr;
        HRESULT hr = Com::Detail::createObject(created, outer);
        if (FAILED(hr)) {
            return hr;
        }
        hr = created->QueryInterface(iid, object);
        if (FAILED(hr)) {
            delete created;
        }
        return hr;
    }
};

// The first creator without an outer object, the second with one.
template<class WithoutOuter, class WithOuter>
class CComCreator2 {
public:
    static HRESULT CreateInstance(void* outer, REFIID iid, void** object)
    {
        return outer == nullptr ? WithoutOuter::CreateInstance(nullptr, iid, object)
                                : WithOuter::CreateInstance(outer, iid, object);
    }
};

template<HRESULT hr>
class CComFailCreator {
public:
    static HRESULT CreateInstance(void*, REFIID, void** object)
    {
        if (object == nullptr) {
            return E_POINTER;
        }
        *object = nullptr;
        return hr;
    }
};
