// CComVariant: a VARIANT that owns its value and clears it when it ends.
//
// Copies are deep (VariantCopy). A copy or a string that cannot be made leaves the variant
// VT_ERROR holding the failure (such as E_OUTOFMEMORY), so that the failure shows where the
// value is used.
#pragma once

#include "com/Variant.h"
#include "com/atl/ComBstr.h"

#include <utility>

class CComVariant : public VARIANT {
public:
    CComVariant() noexcept { VariantInit(this); }
    CComVariant(const VARIANT& other) noexcept
    {
        VariantInit(this);
        copyFrom(&other);
    }
    CComVariant(const CComVariant& other) noexcept : CComVariant(static_cast<const VARIANT&>(other)) {}
    CComVariant(CComVariant&& other) noexcept
    {
        *static_cast<VARIANT*>(this) = other;
        VariantInit(&other);
    }
    // A VT_BSTR: a copy of the NUL-terminated text (a null text gives a null BSTR).
    CComVariant(LPCOLESTR text) noexcept
    {
        VariantInit(this);
        setBstr(text != nullptr ? SysAllocString(text) : nullptr, text != nullptr);
    }
    // A VT_BSTR: a byte-for-byte copy of the BSTR.
    CComVariant(BSTR text) noexcept
    {
        VariantInit(this);
        setBstr(text != nullptr ? SysAllocStringByteLen(reinterpret_cast<const char*>(text), SysStringByteLen(text))
                                : nullptr,
                text != nullptr);
    }
    CComVariant(const CComBSTR& text) noexcept : CComVariant(text.m_str) {}
    CComVariant(bool value) noexcept
    {
        VariantInit(this);
        vt = VT_BOOL;
        boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    }
    CComVariant(SHORT value) noexcept
    {
        VariantInit(this);
        vt = VT_I2;
        iVal = value;
    }
    CComVariant(LONG value) noexcept
    {
        VariantInit(this);
        vt = VT_I4;
        lVal = value;
    }
    CComVariant(BYTE value) noexcept
    {
        VariantInit(this);
        vt = VT_UI1;
        bVal = value;
    }
    CComVariant(double value) noexcept
    {
        VariantInit(this);
        vt = VT_R8;
        dblVal = value;
    }
    CComVariant(LONGLONG value) noexcept
    {
        VariantInit(this);
        vt = VT_I8;
        llVal = value;
    }
    // A VT_UNKNOWN holding a reference.
    CComVariant(IUnknown* object) noexcept
    {
        VariantInit(this);
        vt = VT_UNKNOWN;
        punkVal = object;
        if (object != nullptr) {
            object->AddRef();
        }
    }
    ~CComVariant() { VariantClear(this); }

    CComVariant& operator=(const CComVariant& other) noexcept { return *this = static_cast<const VARIANT&>(other); }
    CComVariant& operator=(const VARIANT& other) noexcept
    {
        if (&other != this) {
            copyFrom(&other);
        }
        return *this;
    }
    CComVariant& operator=(CComVariant&& other) noexcept
    {
        if (&other != this) {
            VariantClear(this);
            *static_cast<VARIANT*>(this) = other;
            VariantInit(&other);
        }
        return *this;
    }

    HRESULT Clear() noexcept { return VariantClear(this); }
    // A deep copy of `source`; on failure the variant is VT_ERROR with the failure.
    HRESULT Copy(const VARIANT* source) noexcept
    {
        if (source == nullptr) {
            return E_POINTER;
        }
        return copyFrom(source);
    }
    // Takes over the value of `source` (which is left VT_EMPTY).
    HRESULT Attach(VARIANT* source) noexcept
    {
        if (source == nullptr) {
            return E_POINTER;
        }
        HRESULT hr = VariantClear(this);
        if (FAILED(hr)) {
            return hr;
        }
        *static_cast<VARIANT*>(this) = *source;
        VariantInit(source);
        return S_OK;
    }
    // Hands the value over to `target` (cleared first); this variant is left VT_EMPTY.
    HRESULT Detach(VARIANT* target) noexcept
    {
        if (target == nullptr) {
            return E_POINTER;
        }
        HRESULT hr = VariantClear(target);
        if (FAILED(hr)) {
            return hr;
        }
        *target = *static_cast<VARIANT*>(this);
        VariantInit(this);
        return S_OK;
    }

private:
    HRESULT copyFrom(const VARIANT* source) noexcept
    {
        HRESULT hr = VariantCopy(this, source);
        if (FAILED(hr) && vt == VT_EMPTY) { // a value that could not be cleared stays as it was
            vt = VT_ERROR;
            scode = hr;
        }
        return hr;
    }
    void setBstr(BSTR copy, bool wanted) noexcept
    {
        if (wanted && copy == nullptr) {
            vt = VT_ERROR;
            scode = E_OUTOFMEMORY;
            return;
        }
        vt = VT_BSTR;
        bstrVal = copy;
    }
};
