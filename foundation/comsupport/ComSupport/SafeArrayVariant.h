// SafeArrayVariant: the owner of a VARIANT that holds a SAFEARRAY.
//
// It builds an array to hand to a client, takes over an array a client passed in, and reaches
// the elements. Every failing call is raised as _com_error with the failing HRESULT (or
// E_INVALIDARG / E_POINTER for the wrapper's own checks). The element size and dimension count
// recorded by the constructors and creating operations are a cache; getDim and getElemSize
// ask the array itself.
#pragma once

#include "com/ComError.h"
#include "com/SafeArray.h"

class SafeArrayVariant {
public:
    SafeArrayVariant() noexcept;
    // Deep copies of a VARIANT whose type carries VT_ARRAY (not VT_BYREF).
    explicit SafeArrayVariant(const VARIANT& source);
    explicit SafeArrayVariant(const VARIANT* source);
    // A copy of `array` held as `elementType` | VT_ARRAY; the element type must be one an
    // array can hold.
    SafeArrayVariant(VARTYPE elementType, const SAFEARRAY* array);
    ~SafeArrayVariant();

    // One owner per array: copy through a VARIANT (operator=) or copyTo.
    SafeArrayVariant(const SafeArrayVariant&) = delete;
    SafeArrayVariant& operator=(const SafeArrayVariant&) = delete;

    // Throws _com_error(hr) for a failure; answers a success code unchanged.
    static HRESULT check(HRESULT hr);

    // Frees the held array; answers the HRESULT without raising.
    HRESULT clear();
    // Replaces the held VARIANT by a deep copy of `source`, then marks `source` VT_EMPTY without
    // freeing it: the caller's own copy of that VARIANT (a stub's, for a parameter passed by
    // value) still frees the array.
    void attach(VARIANT& source);
    // Hands the held VARIANT to `target` as it is (target is not cleared first: it must hold
    // nothing) and leaves this object empty.
    VARIANT& detach(VARIANT& target);
    SafeArrayVariant& operator=(const VARIANT& source);

    // Creating operations: the arguments are checked first (nothing changes when they are
    // refused), then the held VARIANT is cleared and the new array built.
    void create(VARTYPE elementType, UINT dims, SAFEARRAYBOUND* bounds);
    // One dimension of `count` elements from `lowerBound`; with `source`, the elements are
    // copied from there (BSTRs, interfaces and VARIANTs deeply).
    void createOneDim(VARTYPE elementType, ULONG count, const void* source = nullptr, LONG lowerBound = 0);
    // `dims` dimensions with the element counts given and lower bounds 0.
    void createWithCounts(UINT dims, VARTYPE elementType, const ULONG* counts);

    HRESULT accessData(void** data);
    HRESULT unaccessData();
    HRESULT lock();
    HRESULT unlock();
    HRESULT getElement(LONG* indices, void* value);
    HRESULT putElement(LONG* indices, void* value);
    HRESULT ptrOfIndex(LONG* indices, void** element);
    // Bounds and element count of dimension 1.
    HRESULT getLBound(LONG* value);
    HRESULT getUBound(LONG* value);
    ULONG getCount();
    // `count` elements from 0; the array must have one dimension.
    HRESULT resize(ULONG count);
    HRESULT redim(SAFEARRAYBOUND* bound);
    UINT getDim() const noexcept;
    UINT getElemSize() const noexcept;
    HRESULT copyTo(SAFEARRAY** target);

    // Building an array by hand: the descriptor is held by this object (and freed by it) until
    // destroy or destroyDescriptor, which leave the object empty.
    HRESULT allocDescriptor(UINT dims);
    HRESULT allocData();
    HRESULT destroy();
    HRESULT destroyData();
    HRESULT destroyDescriptor();

    const VARIANT& getVariant() const noexcept { return m_variant; }
    // The held array, or null.
    SAFEARRAY* getArray() const noexcept;

private:
    HRESULT releaseHeld();
    void record();

    VARIANT m_variant;
    ULONG m_elemSize = 0;
    ULONG m_dims = 0;
};

// Deep comparison: same dimension count, element size and extent in every dimension (lower
// bounds may differ), and the same bytes. Two null arrays are equal; arrays of no dimension
// are equal. Failures of the array calls are raised as _com_error.
bool safeArraysEqual(const SAFEARRAY* a, const SAFEARRAY* b);

bool operator==(const SafeArrayVariant& a, const SafeArrayVariant& b);
bool operator==(const SafeArrayVariant& a, const SAFEARRAY* b);
