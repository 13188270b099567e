// Class objects (IClassFactory) of the framework's classes.
//
//   CComClassFactory               a new object per request, made by the class's creator;
//                                  aggregation as the class declares it
//   CComClassFactorySingleton<T>   one object of T, made on the first request (once, also when
//                                  requests arrive on several threads at once) and handed to
//                                  every request; aggregation refused
//
// A class chooses its factory with DECLARE_CLASSFACTORY... (ComCoClass.h). LockServer(TRUE)
// takes a module lock and LockServer(FALSE) drops one. Class objects themselves hold no module
// lock (they are made as CComObjectNoLock), so registered class objects do not keep a server
// running.
#pragma once

#include "com/Activation.h"
#include "com/atl/ComObject.h"

class CComClassFactory : public IClassFactory, public CComObjectRootEx<CComMultiThreadModel> {
public:
    BEGIN_COM_MAP(CComClassFactory)
    COM_INTERFACE_ENTRY(IClassFactory)
    END_COM_MAP()

    // The class's creator: CreateInstance(outer, iid, object).
    using Creator = HRESULT (*)(void* outer, REFIID iid, void** object);
    void setCreator(Creator creator) { m_creator = creator; }

    // E_POINTER for a null out pointer; CLASS_E_NOAGGREGATION for an outer object with an
    // interface other than IUnknown (an aggregate is always asked for its IUnknown); otherwise
    // the creator's answer.
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override
    {
        if (object == nullptr) {
            return E_POINTER;
        }
        *object = nullptr;
        if (outer != nullptr && !(iid == IID_IUnknown)) {
            return CLASS_E_NOAGGREGATION;
        }
        if (m_creator == nullptr) {
            return E_UNEXPECTED;
        }
        return m_creator(outer, iid, object);
    }

    HRESULT LockServer(BOOL lock) override
    {
        if (lock) {
            Com::moduleLock();
        } else {
            Com::moduleUnlock();
        }
        return S_OK;
    }

protected:
    Creator m_creator = nullptr;
};

template<class T>
class CComClassFactorySingleton : public CComClassFactory {
public:
    ~CComClassFactorySingleton()
    {
        if (m_object != nullptr) {
            m_object->holderRelease(); // users that still hold the object keep it alive
        }
    }

    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override
    {
        if (object == nullptr) {
            return E_POINTER;
        }
        *object = nullptr;
        if (outer != nullptr) {
            return CLASS_E_NOAGGREGATION;
        }
        CComObjectGlobal<T>* single = nullptr;
        {
            ObjectLock lock(this);
            if (m_object == nullptr) {
                HRESULT hr = Com::Detail::createObject(m_object, nullptr);
                if (FAILED(hr)) {
                    return hr; // no object yet: the next request tries again
                }
                m_object->holderAddRef();
            }
            single = m_object;
        }
        return single->QueryInterface(iid, object);
    }

private:
    CComObjectGlobal<T>* m_object ZELK_GUARDED_BY(objectLock()) = nullptr;
};
