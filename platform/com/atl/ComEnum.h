// Enumerators of the standard contract (IEnumXxx: Next, Skip, Reset, Clone) over a copied list.
//
//     using CEnumHandles = CComObject<CComEnum<IEnumTovikHandles, &IID_IEnumTovikHandles, short,
//                                              Com::CopyValue<short>>>;
//     CEnumHandles* e = nullptr;
//     CEnumHandles::CreateInstance(&e);
//     e->Init(ids.data(), ids.data() + ids.size());      // copies the elements
//
// The contract:
//   - Next(celt, elements, fetched): E_POINTER for null elements, and for celt above 1 without
//     `fetched`; E_INVALIDARG for celt 0; otherwise up to celt copies (the receiver owns them),
//     S_OK when all celt came and S_FALSE when fewer did; `fetched` (when given) receives the
//     number and is 0 after any failure;
//   - Skip(celt): S_OK when celt elements were passed over, S_FALSE when the list ended first;
//   - Reset(): back to the first element;
//   - Clone(out): a new enumerator at the same position that shares the list and keeps this
//     enumerator alive;
//   - an enumerator that was never given a list (no Init) answers E_FAIL to Next, Skip and
//     Clone; one given an empty list answers S_FALSE with nothing fetched.
// Init copies the list once; the enumerator's lock guards the list, the position and the owner
// kept alive.
#pragma once

#include "com/Bstr.h"
#include "com/atl/ComObject.h"
#include "com/atl/ComPtr.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <vector>

namespace Com {

// Copy policies: init makes an empty element, copy makes an owned copy, destroy frees one.
template<class T>
struct CopyValue {
    static void init(T*) {}
    static HRESULT copy(T* to, const T* from)
    {
        *to = *from;
        return S_OK;
    }
    static void destroy(T*) {}
};

template<class I>
struct CopyInterface {
    static void init(I** p) { *p = nullptr; }
    static HRESULT copy(I** to, I* const* from)
    {
        *to = *from;
        if (*to != nullptr) {
            (*to)->AddRef();
        }
        return S_OK;
    }
    static void destroy(I** p)
    {
        if (*p != nullptr) {
            (*p)->Release();
        }
        *p = nullptr;
    }
};

// BSTRs copied byte for byte; a null BSTR stays null.
struct CopyBstr {
    static void init(BSTR* p) { *p = nullptr; }
    static HRESULT copy(BSTR* to, const BSTR* from)
    {
        if (*from == nullptr) {
            *to = nullptr;
            return S_OK;
        }
        *to = SysAllocStringByteLen(reinterpret_cast<const char*>(*from), SysStringByteLen(*from));
        return *to != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    static void destroy(BSTR* p)
    {
        SysFreeString(*p);
        *p = nullptr;
    }
};

} // namespace Com

template<class Base, const IID* piid, class T, class Copy>
class CComEnum : public Base, public CComObjectRootEx<CComMultiThreadModel> {
public:
    BEGIN_COM_MAP(CComEnum)
    COM_INTERFACE_ENTRY_IID(*piid, Base)
    END_COM_MAP()

    // Gives the enumerator its own copies of [begin, end) and starts it at the first element.
    // `owner`, when given, is kept alive as long as the enumerator. E_OUTOFMEMORY (and no list)
    // when a copy fails.
    HRESULT Init(const T* begin, const T* end, IUnknown* owner = nullptr)
    {
        std::shared_ptr<Items> items;
        try {
            items = std::make_shared<Items>();
            items->elements.reserve(static_cast<size_t>(end - begin));
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        for (const T* it = begin; it != end; ++it) {
            T copy;
            Copy::init(&copy);
            HRESULT hr = Copy::copy(&copy, it);
            if (FAILED(hr)) {
                return hr;
            }
            items->elements.push_back(copy); // capacity reserved: cannot throw
        }
        ObjectLock lock(this);
        m_items = std::move(items);
        m_position = 0;
        m_owner = owner;
        return S_OK;
    }

    HRESULT Next(ULONG celt, T* elements, ULONG* fetched) override
    {
        if (fetched != nullptr) {
            *fetched = 0;
        }
        if (elements == nullptr || (celt > 1 && fetched == nullptr)) {
            return E_POINTER;
        }
        if (celt == 0) {
            return E_INVALIDARG;
        }
        ObjectLock lock(this);
        if (m_items == nullptr) {
            return E_FAIL;
        }
        size_t count = std::min<size_t>(celt, m_items->elements.size() - m_position);
        for (size_t i = 0; i < count; ++i) {
            Copy::init(&elements[i]);
            HRESULT hr = Copy::copy(&elements[i], &m_items->elements[m_position + i]);
            if (FAILED(hr)) {
                for (size_t j = 0; j < i; ++j) {
                    Copy::destroy(&elements[j]);
                }
                return hr;
            }
        }
        m_position += count;
        if (fetched != nullptr) {
            *fetched = static_cast<ULONG>(count);
        }
        return count == celt ? S_OK : S_FALSE;
    }

    HRESULT Skip(ULONG celt) override
    {
        ObjectLock lock(this);
        if (m_items == nullptr) {
            return E_FAIL;
        }
        size_t count = std::min<size_t>(celt, m_items->elements.size() - m_position);
        m_position += count;
        return count == celt ? S_OK : S_FALSE;
    }

    HRESULT Reset() override
    {
        ObjectLock lock(this);
        m_position = 0;
        return S_OK;
    }

    HRESULT Clone(Base** out) override
    {
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = nullptr;
        CComObject<CComEnum>* clone = nullptr;
        HRESULT hr = CComObject<CComEnum>::CreateInstance(&clone);
        if (FAILED(hr)) {
            return hr;
        }
        clone->AddRef();
        {
            ObjectLock lock(this);
            ObjectLock cloneLock(clone); // nobody else knows the clone yet: no order to keep
            if (m_items == nullptr) {
                hr = E_FAIL;
            } else {
                clone->m_items = m_items;
                clone->m_position = m_position;
                clone->m_owner = GetUnknown(); // the source stays alive while its clone lives
            }
        }
        if (SUCCEEDED(hr)) {
            hr = clone->QueryInterface(*piid, reinterpret_cast<void**>(out));
        }
        clone->Release();
        return hr;
    }

private:
    struct Items {
        std::vector<T> elements;
        Items() = default;
        Items(const Items&) = delete;
        Items& operator=(const Items&) = delete;
        ~Items()
        {
            for (T& e : elements) {
                Copy::destroy(&e);
            }
        }
    };

    std::shared_ptr<Items> m_items ZELK_GUARDED_BY(objectLock()); // null: never given a list
    size_t m_position ZELK_GUARDED_BY(objectLock()) = 0;
    CComPtr<IUnknown> m_owner ZELK_GUARDED_BY(objectLock());
};
