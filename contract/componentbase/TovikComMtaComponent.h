// The component base: what every COM class of the server shares as a component. It implements
// ITovikComponent once (version 2.7.0 build 377, category and class id by class, a label that
// clients set and read, the server and port it is given, the instance id the registry gives),
// refuses aggregation, and uses CTovikComClassFactory as its class object.
//
//     class CTovikThing : public CTovikComMtaComponent<CTovikThing, &CLSID_TovikThing, IDR_TOVIKTHING, accServer>,
//                         public ITovikThing {
//     public:
//         BEGIN_COM_MAP(CTovikThing)
//         COM_INTERFACE_ENTRY(ITovikComponent)   // the first interface
//         COM_INTERFACE_ENTRY(ITovikThing)
//         END_COM_MAP()
//         HRESULT Start() override; HRESULT Stop() override; HRESULT get_Name(BSTR*) override;
//     };
//
// The label is read and replaced under the object's lock, so a put never frees the text that a
// get is copying. The port id and instance id are atomic: any thread may set or read them.
#pragma once

#include "TovikComClassFactory.h"

#include "com/Ref.h"
#include "com/atl/Atl.h"
#include "contract/TovikServerLib.h"
#include "win32/sync/ThreadAnnotations.h"

#include <atomic>

// Enters a started component into the component registry: takes the next instance id, writes it
// through instanceId, hands the registry an entry with the component's Name and ComponentCat,
// and tells the component its id. E_FAIL when the server has no registry; the registry's refusal
// otherwise (the id is used up either way, and a refused component is not told its id).
HRESULT RegisterTovikComponent(ITovikComponent* component, SHORT* instanceId);

// A component's get_Name answer: a new copy of `name` in *pVal; E_POINTER for a null pVal,
// E_OUTOFMEMORY (null) when the copy cannot be made.
inline HRESULT AnswerComponentName(const char16_t* name, BSTR* pVal)
{
    if (pVal == nullptr) {
        return E_POINTER;
    }
    *pVal = SysAllocString(name);
    return *pVal != nullptr ? S_OK : E_OUTOFMEMORY;
}

constexpr DWORD componentDataGuard = 0x7C7C7C7C;

template<class T, const CLSID* pclsid, UINT scriptId, enComponentCat category>
class CTovikComMtaComponent : public CComObjectRootEx<CComMultiThreadModel>,
                              public CComCoClass<T, pclsid>,
                              public ITovikComponent {
public:
    DECLARE_NOT_AGGREGATABLE(T)
    DECLARE_CLASSFACTORY_EX(CTovikComClassFactory)
    DECLARE_REGISTRY_RESOURCEID(scriptId)

    // Throws CAtlException(E_OUTOFMEMORY) when the empty label cannot be made; object creation
    // answers it.
    CTovikComMtaComponent() : bstrLabel(SysAllocString(u""))
    {
        if (bstrLabel == nullptr) {
            AtlThrow(E_OUTOFMEMORY);
        }
    }
    ~CTovikComMtaComponent() override
    {
        SysFreeString(bstrLabel);
        spHostServerInternal = nullptr;
        spHostServer = nullptr;
    }

    static HRESULT RegisterComponent(ITovikComponent* component, SHORT* instanceId)
    {
        return RegisterTovikComponent(component, instanceId);
    }

    // Does nothing; OutValue is not written.
    HRESULT Authenticate(BSTR, BSTR*) override { return S_OK; }

    HRESULT GetVersion(SHORT* VersionMajor, SHORT* VersionMinor, SHORT* VersionRevision, SHORT* VersionBuild) override
    {
        if (VersionMajor == nullptr || VersionMinor == nullptr || VersionRevision == nullptr ||
            VersionBuild == nullptr) {
            return E_POINTER;
        }
        *VersionMajor = 2;
        *VersionMinor = 7;
        *VersionRevision = 0;
        *VersionBuild = 377;
        return S_OK;
    }

    // Guards, reference count and instance id; pVal is not written for any other test.
    HRESULT TestComponent(enTestComponent TestNumber, LONG, LONG* pVal) override
    {
        if (pVal == nullptr) {
            return E_POINTER;
        }
        switch (TestNumber) {
        case testLowDataGuard: *pVal = static_cast<LONG>(dwLowDataGuard); break;
        case testHighDataGuard: *pVal = static_cast<LONG>(dwHighDataGuard); break;
        case testReferenceCount: *pVal = this->referenceCount(); break;
        case testInstanceId: *pVal = nInstanceId.load(); break;
        default: break;
        }
        return S_OK;
    }

    HRESULT ThreadProcedure(SHORT) override { return S_OK; }
    HRESULT TimerProcedure(SHORT, LONG) override { return S_OK; }

    HRESULT get_ClassId(GUID* pVal) override
    {
        if (pVal == nullptr) {
            return E_POINTER;
        }
        *pVal = *pclsid;
        return S_OK;
    }

    // The ProgID the registry holds for the class; the lookup's error (REGDB_E_CLASSNOTREG for a
    // class it does not know) leaves pVal untouched.
    HRESULT get_ClassName(BSTR* pVal) override
    {
        if (pVal == nullptr) {
            return E_POINTER;
        }
        LPOLESTR progId = nullptr;
        const HRESULT hr = ProgIDFromCLSID(*pclsid, &progId);
        if (FAILED(hr)) {
            return hr;
        }
        BSTR text = SysAllocString(progId);
        CoTaskMemFree(progId);
        if (text == nullptr) {
            return E_OUTOFMEMORY;
        }
        *pVal = text;
        return S_OK;
    }

    HRESULT get_ComponentCat(enComponentCat* pVal) override
    {
        if (pVal == nullptr) {
            return E_POINTER;
        }
        *pVal = eComponentCat;
        return S_OK;
    }

    HRESULT put_InstanceId(SHORT newVal) override
    {
        nInstanceId.store(newVal);
        return S_OK;
    }

    // A byte-for-byte copy of the label (null for a null label); E_OUTOFMEMORY with a null
    // result when the copy cannot be made.
    HRESULT get_Label(BSTR* pVal) override
    {
        if (pVal == nullptr) {
            return E_POINTER;
        }
        ObjectLock lock(this);
        *pVal = nullptr;
        if (bstrLabel == nullptr) {
            return S_OK;
        }
        *pVal = SysAllocStringByteLen(reinterpret_cast<const char*>(bstrLabel), SysStringByteLen(bstrLabel));
        return *pVal != nullptr ? S_OK : E_OUTOFMEMORY;
    }

    // The text up to its first NUL becomes the label; null makes the label null. The label's own
    // pointer changes nothing. E_OUTOFMEMORY keeps the old label.
    HRESULT put_Label(BSTR newVal) override
    {
        ObjectLock lock(this);
        if (newVal == bstrLabel) {
            return S_OK;
        }
        BSTR copy = nullptr;
        if (newVal != nullptr) {
            copy = SysAllocString(newVal);
            if (copy == nullptr) {
                return E_OUTOFMEMORY;
            }
        }
        SysFreeString(bstrLabel);
        bstrLabel = copy;
        return S_OK;
    }

    HRESULT get_PortId(SHORT* pVal) override
    {
        if (pVal == nullptr) {
            return E_POINTER;
        }
        *pVal = nPortId.load();
        return S_OK;
    }

    HRESULT put_PortId(SHORT newVal) override
    {
        nPortId.store(newVal);
        return S_OK;
    }

    HRESULT get_Script(IDispatch**) override { return E_NOTIMPL; }

    // Keeps the server and its ITovikServerInternal; E_FAIL (the server still kept) when a given
    // server lacks that interface. Null clears the server and keeps the internal interface.
    HRESULT put_Server(ITovikServer* newVal) override
    {
        ObjectLock lock(this);
        spHostServer = newVal;
        if (newVal == nullptr) {
            return S_OK;
        }
        Com::Ref<ITovikServerInternal> internal = Com::query<ITovikServerInternal>(newVal);
        spHostServerInternal = std::move(internal);
        return spHostServer && spHostServerInternal ? S_OK : E_FAIL;
    }

    HRESULT get_ThreadModel(enThreadModel* pVal) override
    {
        if (pVal == nullptr) {
            return E_POINTER;
        }
        *pVal = threadModelSingle;
        return S_OK;
    }

protected:
    DWORD dwLowDataGuard = componentDataGuard;
    enComponentCat eComponentCat = category;
    Com::Ref<ITovikServer> spHostServer ZELK_GUARDED_BY(objectLock());
    Com::Ref<ITovikServerInternal> spHostServerInternal ZELK_GUARDED_BY(objectLock());
    BSTR bstrLabel ZELK_GUARDED_BY(objectLock()); // owned
    std::atomic<SHORT> nPortId{0};
    std::atomic<SHORT> nInstanceId{0};
    DWORD dwHighDataGuard = componentDataGuard;
};
