// Counted interface pointers.
//
// CComPtr<T> is a Com::Ref<T> with the framework's names: it holds one reference to the object
// it points to: it adds one when it takes a pointer and releases it when it lets go. Taking its
// address (&ptr, for an out parameter) releases what it held first, so that the call can fill it
// without a leak. CComQIPtr<T> is a CComPtr that asks the pointer it is given for T.
#pragma once

#include "com/Activation.h"
#include "com/Ref.h"

#include <cstddef>
#include <type_traits>
#include <utility>

template<class T>
class CComPtr : public Com::Ref<T> {
    using Base = Com::Ref<T>;

public:
    using Base::p;

    CComPtr() noexcept = default;
    CComPtr(std::nullptr_t) noexcept {}
    CComPtr(T* other) noexcept : Base(other) {}
    CComPtr(const CComPtr& other) noexcept = default;
    CComPtr(CComPtr&& other) noexcept = default;

    CComPtr& operator=(T* other) noexcept
    {
        Base::operator=(other);
        return *this;
    }
    CComPtr& operator=(const CComPtr& other) noexcept = default;
    CComPtr& operator=(CComPtr&& other) noexcept = default;

    operator T*() const noexcept { return p; }
    bool operator!() const noexcept { return p == nullptr; }
    // ->, * and & (for an out parameter: releases what the pointer held) are Com::Ref's.

    void Release() noexcept { this->reset(); }
    // Takes over a reference the caller owns.
    void Attach(T* other) noexcept { this->attach(other); }
    // Hands the reference over to the caller.
    T* Detach() noexcept { return this->detach(); }

    HRESULT CopyTo(T** out) const noexcept
    {
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = p;
        if (p != nullptr) {
            p->AddRef();
        }
        return S_OK;
    }

    template<class Q>
    HRESULT QueryInterface(Q** out) const noexcept
    {
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = nullptr;
        if (p == nullptr) {
            return E_POINTER;
        }
        return p->QueryInterface(out);
    }

    // True when both point to the same object (the same IUnknown).
    bool IsEqualObject(IUnknown* other) const noexcept
    {
        if (p == nullptr || other == nullptr) {
            return p == nullptr && other == nullptr;
        }
        IUnknown* mine = nullptr;
        IUnknown* theirs = nullptr;
        p->QueryInterface(&mine);
        other->QueryInterface(&theirs);
        bool same = mine != nullptr && mine == theirs;
        if (mine != nullptr) {
            mine->Release();
        }
        if (theirs != nullptr) {
            theirs->Release();
        }
        return same;
    }

    HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer = nullptr, DWORD context = CLSCTX_ALL) noexcept
    {
        Release();
        return ::CoCreateInstance(clsid, outer, context, COM_IID_OUT(&p));
    }
    HRESULT CoCreateInstance(LPCOLESTR progId, IUnknown* outer = nullptr, DWORD context = CLSCTX_ALL) noexcept
    {
        Release();
        CLSID clsid;
        HRESULT hr = CLSIDFromProgID(progId, &clsid);
        if (FAILED(hr)) {
            return hr;
        }
        return CoCreateInstance(clsid, outer, context);
    }
};

template<class T>
class CComQIPtr : public CComPtr<T> {
public:
    CComQIPtr() noexcept = default;
    CComQIPtr(std::nullptr_t) noexcept {}
    CComQIPtr(T* other) noexcept : CComPtr<T>(other) {}
    // Asks `other` for T; null when it has no T.
    explicit CComQIPtr(IUnknown* other) noexcept
        requires(!std::is_same_v<T, IUnknown>)
    {
        if (other != nullptr) {
            other->QueryInterface(&this->p);
        }
    }
    CComQIPtr(const CComQIPtr& other) noexcept : CComPtr<T>(other) {}
    CComQIPtr(CComQIPtr&& other) noexcept : CComPtr<T>(std::move(other)) {}
    CComQIPtr& operator=(const CComQIPtr& other) noexcept
    {
        CComPtr<T>::operator=(other);
        return *this;
    }
    CComQIPtr& operator=(CComQIPtr&& other) noexcept
    {
        CComPtr<T>::operator=(std::move(other));
        return *this;
    }
    CComQIPtr& operator=(T* other) noexcept
    {
        CComPtr<T>::operator=(other);
        return *this;
    }
};
