// SAFEARRAY: a descriptor with its bounds and a block of elements.
//
// Dimension n (1-based) is the n-th bound given to SafeArrayCreate and the n-th index given to
// the element functions; the first dimension varies fastest in memory. As on Windows, the
// descriptor keeps the bounds in reverse order (rgsabound[0] is the last dimension), and
// SafeArrayRedim changes the last dimension. Arrays of BSTRs, interfaces and VARIANTs own
// their elements: destroying or shrinking frees them and copying copies them deeply.
#pragma once

#include "com/Variant.h"

struct SAFEARRAYBOUND {
    ULONG cElements;
    LONG lLbound;
};
using LPSAFEARRAYBOUND = SAFEARRAYBOUND*;

struct SAFEARRAY {
    USHORT cDims;
    USHORT fFeatures;
    ULONG cbElements;
    ULONG cLocks;
    LPVOID pvData;
    SAFEARRAYBOUND rgsabound[1];
};
using LPSAFEARRAY = SAFEARRAY*;

constexpr USHORT FADF_AUTO = 0x0001;
constexpr USHORT FADF_STATIC = 0x0002;
constexpr USHORT FADF_EMBEDDED = 0x0004;
constexpr USHORT FADF_FIXEDSIZE = 0x0010;
constexpr USHORT FADF_RECORD = 0x0020;
constexpr USHORT FADF_HAVEIID = 0x0040;
constexpr USHORT FADF_HAVEVARTYPE = 0x0080;
constexpr USHORT FADF_BSTR = 0x0100;
constexpr USHORT FADF_UNKNOWN = 0x0200;
constexpr USHORT FADF_DISPATCH = 0x0400;
constexpr USHORT FADF_VARIANT = 0x0800;

// A new array of the element type with zeroed elements (empty VARIANTs, null BSTRs and
// pointers); null for a type that cannot be an element (VT_EMPTY, VT_NULL, any flag bit), no
// dimensions, missing bounds, bounds whose upper index would pass the LONG range, or no memory.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, SAFEARRAYBOUND* bounds);
// A new descriptor of `dims` zeroed bounds, no data, no element size. E_INVALIDARG for 0 or
// more than 65535 dimensions or a null out pointer.
HRESULT SafeArrayAllocDescriptor(UINT dims, SAFEARRAY** out);
// Zeroed data for the descriptor's bounds and element size. E_INVALIDARG when the array
// already has data or the size is out of range.
HRESULT SafeArrayAllocData(SAFEARRAY* psa);
// Frees the elements' contents, the data and the descriptor. DISP_E_ARRAYISLOCKED while locked.
HRESULT SafeArrayDestroy(SAFEARRAY* psa);
HRESULT SafeArrayDestroyData(SAFEARRAY* psa);
HRESULT SafeArrayDestroyDescriptor(SAFEARRAY* psa);
// A deep copy; a null source gives a null copy and S_OK.
HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** out);

HRESULT SafeArrayLock(SAFEARRAY* psa);
HRESULT SafeArrayUnlock(SAFEARRAY* psa);
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** data);
HRESULT SafeArrayUnaccessData(SAFEARRAY* psa);

// Element access by one index per dimension; DISP_E_BADINDEX outside the bounds.
// GetElement writes a copy into `value` (a BSTR*, an IUnknown** with a reference added, or a
// VARIANT* that is treated as uninitialised). PutElement takes the BSTR or interface pointer
// itself, or a pointer to the VARIANT or plain value, and stores a copy over the old element.
HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* indices, void* value);
HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* indices, void* value);
HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, LONG* indices, void** element);

// Bounds of dimension `dim` (1-based); DISP_E_BADINDEX for a dimension the array lacks.
HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT dim, LONG* bound);
HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT dim, LONG* bound);
UINT SafeArrayGetDim(SAFEARRAY* psa);
UINT SafeArrayGetElemsize(SAFEARRAY* psa);

// New bounds for the last dimension; added elements are zeroed, dropped ones freed.
// DISP_E_ARRAYISLOCKED while locked.
HRESULT SafeArrayRedim(SAFEARRAY* psa, SAFEARRAYBOUND* bound);

namespace Com {
// The element size of an array of the type; 0 when the type cannot be an element.
ULONG safeArrayElementSize(VARTYPE vt);
// The features that say what an array's elements own: strings, references or VARIANTs, freed
// with the array and copied deeply with it.
constexpr USHORT ownedElementFeatures = FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH | FADF_VARIANT;
// The one of them that an array of the type carries; 0 for elements that own nothing.
USHORT safeArrayOwnedFeatures(VARTYPE vt);
} // namespace Com
