// How components create and reach one another: an in-process component by class id, and a
// registered component by instance id through the server's component factory.
#pragma once

#include "com/Ref.h"
#include "com/atl/Atl.h"
#include "com/atl/ComEnum.h"
#include "contract/TovikServerLib.h"

#include <atomic>
#include <vector>

// A new in-process instance of the class for ITovikComponent. Every failure is traced (200001,
// and a line naming the cause, or 200020 for an exception) and answered as E_FAIL, with null in
// component.
HRESULT CreateComponentInstance(REFCLSID classId, ITovikComponent** component);

// The factory's GetComponent and RemoveComponent; E_FAIL (and null) when the server holds no
// factory: before its components are created and once they are released. The removal is the
// server's own (ActingForServer), whichever call it serves.
HRESULT GetServerComponent(SHORT instanceId, ITovikComponent** component);
HRESULT RemoveServerComponent(SHORT instanceId);
// Removes the registered component whose instance id `instanceId` holds, and sets it to 0
// (nothing for an id that is 0 already).
void RemoveServerComponentOf(std::atomic<SHORT>& instanceId);

// A copy of `text` into *out; E_OUTOFMEMORY when a non-null text cannot be copied.
HRESULT CopyBstrOut(const CComBSTR& text, BSTR* out);

// A new enumerator object over copies of `elements`, asked for I into `out`; the object is
// destroyed when that fails. With no elements the enumerator is never given a list (its Next
// answers E_FAIL) unless `listEvenIfEmpty` (its Next then answers S_FALSE).
template<class EnumObject, class I, class T>
HRESULT handOutEnumerator(const std::vector<T>& elements, I** out, bool listEvenIfEmpty = false)
{
    EnumObject* enumerator = nullptr;
    HRESULT hr = EnumObject::CreateInstance(&enumerator);
    if (FAILED(hr)) {
        return hr;
    }
    const Com::Ref<EnumObject> hold(enumerator);
    if (!elements.empty() || listEvenIfEmpty) {
        hr = enumerator->Init(elements.data(), elements.data() + elements.size());
        if (FAILED(hr)) {
            return hr;
        }
    }
    return enumerator->QueryInterface(out);
}
