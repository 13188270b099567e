/*
 * Checks, empties and deep-copies VARIANTs, with the type tag deciding who owns the 8-byte value.
 * Clearing and copying both consult the tag check first, so a value whose tag fails it is neither
 * freed nor duplicated. A copy clears its destination through the same clearing code, builds the
 * new value in a local, and stores it only once it is complete.
 */
#include "com/Variant.h"

#include "com/SafeArray.h"

namespace Com {

bool isValidVariantType(VARTYPE vt)
{
    // Splits the tag into element type and modifier bits: 0x6003 gives base 3 (VT_I4) and flags
    // 0x6000 (VT_ARRAY and VT_BYREF). VT_VECTOR, 0x1000, lands in the flags and is refused.
    const VARTYPE base = vt & VT_TYPEMASK;
    const VARTYPE flags = vt & ~VT_TYPEMASK;
    if ((flags & ~(VT_ARRAY | VT_BYREF)) != 0) {
        return false;
    }
    if ((flags & VT_ARRAY) != 0) {
        return safeArrayElementSize(base) != 0;
    }
    const bool byRef = (flags & VT_BYREF) != 0;
    switch (base) {
    case VT_EMPTY:
    case VT_NULL: return !byRef;
    case VT_VARIANT:
    case VT_DECIMAL: return byRef; // only through a pointer: neither fits in the 8-byte value
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_ERROR:
    case VT_BOOL:
    case VT_UNKNOWN:
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_INT:
    case VT_UINT: return true;
    default: return false;
    }
}

} // namespace Com

void VariantInit(VARIANT* v)
{
    if (v == nullptr) {
        return;
    }
    v->vt = VT_EMPTY;
    v->wReserved1 = v->wReserved2 = v->wReserved3 = 0;
    v->llVal = 0;
}

HRESULT VariantClear(VARIANT* v)
{
    if (v == nullptr) {
        return E_INVALIDARG;
    }
    if (!Com::isValidVariantType(v->vt)) {
        return DISP_E_BADVARTYPE;
    }
    const VARTYPE vt = v->vt;
    if ((vt & VT_BYREF) == 0) {
        if ((vt & VT_ARRAY) != 0) {
            // A failed destroy returns before VariantInit, so the tag and the array pointer
            // survive for another attempt.
            HRESULT hr = SafeArrayDestroy(v->parray);
            if (FAILED(hr)) {
                return hr;
            }
        } else if (vt == VT_BSTR) {
            SysFreeString(v->bstrVal);
        } else if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
            // Empty the VARIANT before the release, which may run code that looks at it.
            IUnknown* object = v->punkVal;
            VariantInit(v);
            if (object != nullptr) {
                object->Release();
            }
            return S_OK;
        }
    }
    VariantInit(v);
    return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* source)
{
    if (dest == nullptr || source == nullptr) {
        return E_INVALIDARG;
    }
    // Clearing first would free the very value about to be copied.
    if (dest == source) {
        return S_OK;
    }
    if (!Com::isValidVariantType(source->vt)) {
        return DISP_E_BADVARTYPE;
    }
    HRESULT hr = VariantClear(dest);
    if (FAILED(hr)) {
        return hr;
    }
    // The bitwise copy still shares the source's pointers; the branches below replace or count
    // them before `dest` sees them.
    VARIANT copy = *source;
    const VARTYPE vt = source->vt;
    if ((vt & VT_BYREF) == 0) {
        if ((vt & VT_ARRAY) != 0) {
            hr = SafeArrayCopy(source->parray, &copy.parray);
            if (FAILED(hr)) {
                return hr;
            }
        } else if (vt == VT_BSTR) {
            if (source->bstrVal != nullptr) {
                // Counting bytes keeps odd lengths: a 5-byte BSTR copies whole, while a character
                // count would give 2.
                copy.bstrVal = SysAllocStringByteLen(reinterpret_cast<const char*>(source->bstrVal),
                                                     SysStringByteLen(source->bstrVal));
                if (copy.bstrVal == nullptr) {
                    return E_OUTOFMEMORY;
                }
            }
        } else if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
            if (source->punkVal != nullptr) {
                source->punkVal->AddRef();
            }
        }
    }
    *dest = copy;
    return S_OK;
}
