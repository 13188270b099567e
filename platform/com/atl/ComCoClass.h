// A creatable class: its class id, its class object and whether it can be aggregated.
//
//     class CThing : public CComObjectRootEx<CComMultiThreadModel>,
//                    public CComCoClass<CThing, &CLSID_Thing>,
//                    public IThing {
//     public:
//         DECLARE_NOT_AGGREGATABLE(CThing)          // default: aggregatable
//         DECLARE_CLASSFACTORY_SINGLETON(CThing)    // default: CComClassFactory
//         DECLARE_NO_REGISTRY()                     // or a static UpdateRegistry(BOOL) of its own
//         BEGIN_COM_MAP(CThing) ... END_COM_MAP()
//     };
//
// An aggregatable class is made as CComAggObject when an outer object is given; a class that is
// not aggregatable answers CLASS_E_NOAGGREGATION then.
#pragma once

#include "com/atl/ClassFactory.h"

#define DECLARE_CLASSFACTORY_EX(cf)                                                                                    \
public:                                                                                                                \
    using ClassFactoryClass = cf;

#define DECLARE_CLASSFACTORY() DECLARE_CLASSFACTORY_EX(CComClassFactory)
#define DECLARE_CLASSFACTORY_SINGLETON(obj) DECLARE_CLASSFACTORY_EX(CComClassFactorySingleton<obj>)

#define DECLARE_AGGREGATABLE(x)                                                                                        \
public:                                                                                                                \
    using CreatorClass = CComCreator2<CComCreator<CComObject<x>>, CComCreator<CComAggObject<x>>>;

#define DECLARE_NOT_AGGREGATABLE(x)                                                                                    \
public:                                                                                                                \
    using CreatorClass = CComCreator2<CComCreator<CComObject<x>>, CComFailCreator<CLASS_E_NOAGGREGATION>>;

// A class without registry entries of its own.
#define DECLARE_NO_REGISTRY()                                                                                          \
    static HRESULT UpdateRegistry(BOOL)                                                                                \
    {                                                                                                                  \
        return S_OK;                                                                                                   \
    }

// Sets the calling thread's error information: `description`, the interface `iid`, and as source
// the ProgID that the registry holds for `clsid` (empty when it has none). Answers `hr`, or
// E_FAIL when `hr` is not a failure.
HRESULT AtlReportError(REFCLSID clsid, LPCOLESTR description, REFIID iid = GUID_NULL, HRESULT hr = E_FAIL);

namespace Com {

// A new class object of T (its ClassFactoryClass, wired to its CreatorClass), asked for `iid`.
template<class T>
HRESULT createClassObject(REFIID iid, void** object)
{
    using Factory = CComObjectNoLock<typename T::ClassFactoryClass>;
    if (object == nullptr) {
        return E_POINTER;
    }
    *object = nullptr;
    Factory* factory = nullptr;
    HRESULT hr = Detail::newObject(factory, nullptr);
    if (FAILED(hr)) {
        return hr;
    }
    factory->setCreator(&T::CreatorClass::CreateInstance);
    hr = Detail::runFinalConstruct(factory);
    if (SUCCEEDED(hr)) {
        hr = factory->QueryInterface(iid, object);
    }
    if (FAILED(hr)) {
        delete factory;
    }
    return hr;
}

} // namespace Com

template<class T, const CLSID* pclsid = &CLSID_NULL>
class CComCoClass {
public:
    DECLARE_CLASSFACTORY()
    DECLARE_AGGREGATABLE(T)

    static const CLSID& GetObjectCLSID() { return *pclsid; }

    // A new object of the class, as its class object makes it.
    template<class Q>
    static HRESULT CreateInstance(IUnknown* outer, Q** object)
    {
        return T::CreatorClass::CreateInstance(outer, COM_IID_OUT(object));
    }
    template<class Q>
    static HRESULT CreateInstance(Q** object)
    {
        return CreateInstance(nullptr, object);
    }

    // Reports a failure of this class as the calling thread's error information.
    static HRESULT Error(LPCOLESTR description, REFIID iid = GUID_NULL, HRESULT hr = E_FAIL)
    {
        return AtlReportError(*pclsid, description, iid, hr);
    }
};
