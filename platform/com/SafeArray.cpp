/*
 * Implements safe arrays: a descriptor holding the bounds, element size and feature flags, plus a
 * separate zero-filled block of elements. Creation builds the descriptor first, since the size of
 * the data follows from its bounds and element size; destruction runs the other way round. The
 * feature flags decide whether an element is plain bytes or owns a string, an interface reference
 * or a VARIANT, and release, copy, get and put all branch on them. A lock count in the descriptor
 * makes destroying and resizing fail while someone is using the data.
 */
#include "com/SafeArray.h"

#include "com/TaskMem.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>

namespace {

// The highest lock count allowed; the attempt after 65535 held locks is refused.
constexpr ULONG maxLocks = 0xFFFF;
// With any of these flags neither the descriptor nor the data came from the task allocator, so
// neither may be freed or reallocated here.
constexpr USHORT notOwnedMemory = FADF_AUTO | FADF_STATIC | FADF_EMBEDDED;
constexpr uint64_t maxDataBytes = UINT32_MAX;

// The count is a plain field of the descriptor; atomic_ref lets threads lock and unlock the same
// array without changing its layout. `psa` must not be null.
std::atomic_ref<ULONG> locks(SAFEARRAY* psa)
{
    return std::atomic_ref<ULONG>(psa->cLocks);
}

bool isLocked(SAFEARRAY* psa)
{
    return locks(psa).load() != 0;
}

// Bounds of dimension `dim` (1-based): kept in reverse order.
SAFEARRAYBOUND& boundOf(SAFEARRAY* psa, UINT dim)
{
    return psa->rgsabound[psa->cDims - dim];
}

// The upper bound must fit in a LONG, and the sum is done in 64 bits so that it cannot wrap. A
// lower bound of 2147483647 passes with one element and fails with two. An empty dimension has no
// last index to check.
bool boundFitsLong(const SAFEARRAYBOUND& b)
{
    return b.cElements == 0 || int64_t(b.lLbound) + int64_t(b.cElements) - 1 <= INT32_MAX;
}

// Number of elements, false when the data would pass the size limit.
bool elementCount(const SAFEARRAY* psa, uint64_t& count)
{
    uint64_t total = 1;
    for (USHORT i = 0; i < psa->cDims; ++i) {
        // `total` is at most UINT32_MAX before each step, so multiplying by a 32-bit count cannot
        // overflow 64 bits before the checks below.
        total *= psa->rgsabound[i].cElements;
        // Dividing the limit avoids a second multiplication: with 8-byte elements up to 536870911
        // cells pass. An element size of 0 skips this test, leaving the plain cell count to be
        // limited below.
        if (psa->cbElements != 0 && total > maxDataBytes / psa->cbElements) {
            return false;
        }
        if (total > maxDataBytes) {
            return false;
        }
    }
    count = total;
    return true;
}

// Turns one index per dimension into a byte offset, with the first dimension varying fastest. For
// 3 elements from 1 and 4 elements from 0, indices {2, 3} become 1 and 3 after subtracting the
// lower bounds; the cell is 1 * 1 + 3 * 3 = 10, or byte 40 with 4-byte elements. An index outside
// its bounds gives false and leaves `offset` unset.
bool cellOffset(SAFEARRAY* psa, const LONG* indices, size_t& offset)
{
    uint64_t cell = 0, stride = 1;
    for (UINT dim = 1; dim <= psa->cDims; ++dim) {
        const SAFEARRAYBOUND& b = boundOf(psa, dim);
        // Widened first, because the distance between two LONG values may not fit in a LONG.
        int64_t relative = int64_t(indices[dim - 1]) - b.lLbound;
        if (relative < 0 || relative >= int64_t(b.cElements)) {
            return false;
        }
        cell += uint64_t(relative) * stride;
        stride *= b.cElements;
    }
    offset = static_cast<size_t>(cell * psa->cbElements);
    return true;
}

uint8_t* elementAt(SAFEARRAY* psa, uint64_t index)
{
    return static_cast<uint8_t*>(psa->pvData) + index * psa->cbElements;
}

// Frees what elements [first, first + count) own and zeroes them.
void releaseElements(SAFEARRAY* psa, uint64_t first, uint64_t count)
{
    if (psa->pvData == nullptr || count == 0) {
        return;
    }
    for (uint64_t i = first; i < first + count; ++i) {
        uint8_t* element = elementAt(psa, i);
        if ((psa->fFeatures & FADF_BSTR) != 0) {
            BSTR text;
            std::memcpy(&text, element, sizeof text);
            SysFreeString(text);
        } else if ((psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) != 0) {
            IUnknown* object;
            std::memcpy(&object, element, sizeof object);
            if (object != nullptr) {
                object->Release();
            }
        } else if ((psa->fFeatures & FADF_VARIANT) != 0) {
            VariantClear(reinterpret_cast<VARIANT*>(element));
        }
    }
    // Zero is the empty state of each kind (null string, null pointer, VT_EMPTY), so a second
    // release of the same cells finds nothing to free.
    std::memset(elementAt(psa, first), 0, static_cast<size_t>(count * psa->cbElements));
}

// Copies `count` elements deeply into zeroed storage of the same kind.
HRESULT copyElements(SAFEARRAY* from, SAFEARRAY* to, uint64_t count)
{
    // Elements that own nothing can be copied as one block.
    if ((from->fFeatures & Com::ownedElementFeatures) == 0) {
        std::memcpy(to->pvData, from->pvData, static_cast<size_t>(count * from->cbElements));
        return S_OK;
    }
    // On failure the copy is left partly filled. The target started zeroed, so the caller can
    // destroy it whole: finished cells are freed and the rest are empty.
    for (uint64_t i = 0; i < count; ++i) {
        uint8_t* source = elementAt(from, i);
        uint8_t* target = elementAt(to, i);
        if ((from->fFeatures & FADF_BSTR) != 0) {
            BSTR text;
            std::memcpy(&text, source, sizeof text);
            if (text != nullptr) {
                // Copying by byte length keeps embedded nulls and odd-length binary strings. A
                // null string stays null because its target cell is already zero.
                BSTR copy = SysAllocStringByteLen(reinterpret_cast<const char*>(text), SysStringByteLen(text));
                if (copy == nullptr) {
                    return E_OUTOFMEMORY;
                }
                std::memcpy(target, &copy, sizeof copy);
            }
        } else if ((from->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) != 0) {
            IUnknown* object;
            std::memcpy(&object, source, sizeof object);
            if (object != nullptr) {
                object->AddRef();
            }
            std::memcpy(target, &object, sizeof object);
        } else {
            auto* copy = reinterpret_cast<VARIANT*>(target);
            VariantInit(copy);
            HRESULT hr = VariantCopy(copy, reinterpret_cast<const VARIANT*>(source));
            if (FAILED(hr)) {
                return hr;
            }
        }
    }
    return S_OK;
}

} // namespace

namespace Com {

// A result of 0 means the type cannot be an array element; SafeArrayCreate then returns null.
ULONG safeArrayElementSize(VARTYPE vt)
{
    switch (vt) {
    case VT_I1:
    case VT_UI1: return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL: return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR: return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_CY:
    case VT_DATE: return 8;
    case VT_BSTR:
    case VT_UNKNOWN:
    case VT_DISPATCH: return sizeof(void*);
    case VT_VARIANT: return sizeof(VARIANT);
    default: return 0;
    }
}

// These flags are what later tells the element code to free, count or deep-copy. Types that own
// nothing get 0 and are handled as raw bytes.
USHORT safeArrayOwnedFeatures(VARTYPE vt)
{
    switch (vt) {
    case VT_BSTR: return FADF_BSTR;
    case VT_UNKNOWN: return FADF_UNKNOWN;
    case VT_DISPATCH: return FADF_DISPATCH;
    case VT_VARIANT: return FADF_VARIANT;
    default: return 0;
    }
}

} // namespace Com

HRESULT SafeArrayAllocDescriptor(UINT dims, SAFEARRAY** out)
{
    if (out == nullptr) {
        return E_INVALIDARG;
    }
    *out = nullptr;
    // `cDims` is a USHORT, so a larger number would be cut off when stored.
    if (dims == 0 || dims > 0xFFFF) {
        return E_INVALIDARG;
    }
    // The bounds trail the fixed part of the descriptor, so the size depends on the number of
    // dimensions.
    const size_t size = offsetof(SAFEARRAY, rgsabound) + size_t(dims) * sizeof(SAFEARRAYBOUND);
    auto* psa = static_cast<SAFEARRAY*>(CoTaskMemAlloc(size));
    if (psa == nullptr) {
        return E_OUTOFMEMORY;
    }
    // The new descriptor is unlocked and has no data, no features and an element size of 0. The
    // caller must set the element size and bounds before SafeArrayAllocData.
    std::memset(static_cast<void*>(psa), 0, size);
    psa->cDims = static_cast<USHORT>(dims);
    *out = psa;
    return S_OK;
}

HRESULT SafeArrayAllocData(SAFEARRAY* psa)
{
    // Existing data is refused rather than replaced, since overwriting the pointer would lose the
    // block.
    if (psa == nullptr || psa->pvData != nullptr) {
        return E_INVALIDARG;
    }
    uint64_t count;
    if (!elementCount(psa, count)) {
        return E_INVALIDARG;
    }
    const size_t bytes = static_cast<size_t>(count * psa->cbElements);
    void* data = CoTaskMemAlloc(bytes);
    if (data == nullptr) {
        return E_OUTOFMEMORY;
    }
    // The element code relies on this: putting a value first frees what the cell held, so a new
    // cell must read as empty.
    std::memset(data, 0, bytes);
    psa->pvData = data;
    return S_OK;
}

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, SAFEARRAYBOUND* bounds)
{
    const ULONG size = Com::safeArrayElementSize(vt);
    if (size == 0 || dims == 0 || dims > 0xFFFF || bounds == nullptr) {
        return nullptr;
    }
    for (UINT i = 0; i < dims; ++i) {
        if (!boundFitsLong(bounds[i])) {
            return nullptr;
        }
    }
    SAFEARRAY* psa = nullptr;
    if (FAILED(SafeArrayAllocDescriptor(dims, &psa))) {
        return nullptr;
    }
    psa->cbElements = size;
    psa->fFeatures = Com::safeArrayOwnedFeatures(vt);
    // The caller lists the bounds from the first dimension on, while the descriptor stores them
    // backwards: with two dimensions, bounds[0] lands in rgsabound[1].
    for (UINT dim = 1; dim <= dims; ++dim) {
        boundOf(psa, dim) = bounds[dim - 1];
    }
    // Only the descriptor exists at this point, because a failed allocation leaves `pvData` null.
    if (FAILED(SafeArrayAllocData(psa))) {
        SafeArrayDestroyDescriptor(psa);
        return nullptr;
    }
    return psa;
}

// Releases what the elements own, then frees the block if it came from the task allocator.
// Otherwise the block stays attached with its cells zeroed. An array without data succeeds.
HRESULT SafeArrayDestroyData(SAFEARRAY* psa)
{
    if (psa == nullptr) {
        return E_INVALIDARG;
    }
    if (isLocked(psa)) {
        return DISP_E_ARRAYISLOCKED;
    }
    if (psa->pvData == nullptr) {
        return S_OK;
    }
    uint64_t count = 0;
    if (elementCount(psa, count)) {
        releaseElements(psa, 0, count);
    }
    if ((psa->fFeatures & notOwnedMemory) == 0) {
        CoTaskMemFree(psa->pvData);
        psa->pvData = nullptr;
    }
    return S_OK;
}

// Does not look at `pvData`: data still attached is not freed, so SafeArrayDestroyData has to come
// first.
HRESULT SafeArrayDestroyDescriptor(SAFEARRAY* psa)
{
    if (psa == nullptr) {
        return E_INVALIDARG;
    }
    if (isLocked(psa)) {
        return DISP_E_ARRAYISLOCKED;
    }
    if ((psa->fFeatures & notOwnedMemory) == 0) {
        CoTaskMemFree(psa);
    }
    return S_OK;
}

// Null counts as already destroyed and succeeds, unlike in the two steps it calls, which answer
// E_INVALIDARG.
HRESULT SafeArrayDestroy(SAFEARRAY* psa)
{
    if (psa == nullptr) {
        return S_OK;
    }
    if (isLocked(psa)) {
        return DISP_E_ARRAYISLOCKED;
    }
    HRESULT hr = SafeArrayDestroyData(psa);
    if (FAILED(hr)) {
        return hr;
    }
    return SafeArrayDestroyDescriptor(psa);
}

HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** out)
{
    if (out == nullptr) {
        return E_INVALIDARG;
    }
    *out = nullptr;
    if (psa == nullptr) {
        return S_OK;
    }
    SAFEARRAY* copy = nullptr;
    HRESULT hr = SafeArrayAllocDescriptor(psa->cDims, &copy);
    if (FAILED(hr)) {
        return hr;
    }
    // The copy lives in task memory whatever the source used; keeping those flags would stop it
    // from ever being freed. The lock count is not carried over, so the copy of a locked array
    // starts unlocked.
    copy->fFeatures = psa->fFeatures & ~notOwnedMemory;
    copy->cbElements = psa->cbElements;
    // Both descriptors store the bounds in the same reversed order, so they can be copied as they
    // are.
    std::memcpy(copy->rgsabound, psa->rgsabound, psa->cDims * sizeof(SAFEARRAYBOUND));
    // A source with a descriptor but no data yields a copy in the same state.
    if (psa->pvData != nullptr) {
        uint64_t count = 0;
        hr = elementCount(psa, count) ? SafeArrayAllocData(copy) : E_INVALIDARG;
        if (SUCCEEDED(hr)) {
            hr = copyElements(psa, copy, count);
        }
        if (FAILED(hr)) {
            // Frees the elements copied so far along with the block and the descriptor.
            SafeArrayDestroy(copy);
            return hr;
        }
    }
    *out = copy;
    return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* psa)
{
    if (psa == nullptr) {
        return E_INVALIDARG;
    }
    // fetch_add returns the count before the addition, so 65535 means the limit was already
    // reached and the addition is taken back.
    if (locks(psa).fetch_add(1) >= maxLocks) {
        locks(psa).fetch_sub(1);
        return E_UNEXPECTED;
    }
    return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* psa)
{
    if (psa == nullptr) {
        return E_INVALIDARG;
    }
    auto count = locks(psa);
    ULONG current = count.load();
    // A failed exchange reloads `current`, so the zero test is repeated on the fresh value and
    // racing unlocks cannot take the count below 0.
    do {
        if (current == 0) {
            return E_UNEXPECTED;
        }
    } while (!count.compare_exchange_weak(current, current - 1));
    return S_OK;
}

// On success the lock stays held until SafeArrayUnaccessData, even when the array has no data and
// the answer is null. On failure no lock is held.
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** data)
{
    if (psa == nullptr || data == nullptr) {
        return E_INVALIDARG;
    }
    HRESULT hr = SafeArrayLock(psa);
    *data = SUCCEEDED(hr) ? psa->pvData : nullptr;
    return hr;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa)
{
    return SafeArrayUnlock(psa);
}

// The pointer leads into the array's own block and no lock is taken for it, so it is good only
// until the data is freed or resized. Indices are checked first: a bad index gives DISP_E_BADINDEX
// even when there is no data.
HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, LONG* indices, void** element)
{
    if (psa == nullptr || indices == nullptr || element == nullptr) {
        return E_INVALIDARG;
    }
    *element = nullptr;
    size_t offset;
    if (!cellOffset(psa, indices, offset)) {
        return DISP_E_BADINDEX;
    }
    if (psa->pvData == nullptr) {
        return E_UNEXPECTED;
    }
    *element = static_cast<uint8_t*>(psa->pvData) + offset;
    return S_OK;
}

// The caller receives its own copy: a new string, an added reference or a copied VARIANT that it
// must free. `value` is treated as uninitialized storage, so anything it held is overwritten
// without being freed.
HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* indices, void* value)
{
    if (value == nullptr) {
        return E_INVALIDARG;
    }
    void* element = nullptr;
    HRESULT hr = SafeArrayPtrOfIndex(psa, indices, &element);
    if (FAILED(hr)) {
        return hr;
    }
    SafeArrayLock(psa);
    if ((psa->fFeatures & FADF_BSTR) != 0) {
        BSTR text;
        std::memcpy(&text, element, sizeof text);
        BSTR copy = nullptr;
        if (text != nullptr) {
            copy = SysAllocStringByteLen(reinterpret_cast<const char*>(text), SysStringByteLen(text));
            if (copy == nullptr) {
                hr = E_OUTOFMEMORY;
            }
        }
        *static_cast<BSTR*>(value) = copy;
    } else if ((psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) != 0) {
        IUnknown* object;
        std::memcpy(&object, element, sizeof object);
        if (object != nullptr) {
            object->AddRef();
        }
        *static_cast<IUnknown**>(value) = object;
    } else if ((psa->fFeatures & FADF_VARIANT) != 0) {
        auto* out = static_cast<VARIANT*>(value);
        VariantInit(out);
        hr = VariantCopy(out, static_cast<const VARIANT*>(element));
    } else {
        std::memcpy(value, element, psa->cbElements);
    }
    SafeArrayUnlock(psa);
    return hr;
}

// For strings and interfaces `value` is the BSTR or pointer itself, and null stores an empty cell.
// For VARIANTs and plain types it is the address of the value, and null is refused.
HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* indices, void* value)
{
    void* element = nullptr;
    HRESULT hr = SafeArrayPtrOfIndex(psa, indices, &element);
    if (FAILED(hr)) {
        return hr;
    }
    SafeArrayLock(psa);
    if ((psa->fFeatures & FADF_BSTR) != 0) {
        auto text = static_cast<BSTR>(value);
        BSTR copy = nullptr;
        if (text != nullptr) {
            copy = SysAllocStringByteLen(reinterpret_cast<const char*>(text), SysStringByteLen(text));
            if (copy == nullptr) {
                hr = E_OUTOFMEMORY;
            }
        }
        // The old string is freed only after the copy exists, so a failed allocation leaves the
        // cell unchanged and storing the cell's own string works.
        if (SUCCEEDED(hr)) {
            BSTR old;
            std::memcpy(&old, element, sizeof old);
            std::memcpy(element, &copy, sizeof copy);
            SysFreeString(old);
        }
    } else if ((psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) != 0) {
        auto* object = static_cast<IUnknown*>(value);
        // The new reference is added before the old one is dropped; otherwise storing the same
        // object again could destroy it in between.
        if (object != nullptr) {
            object->AddRef();
        }
        IUnknown* old;
        std::memcpy(&old, element, sizeof old);
        std::memcpy(element, &object, sizeof object);
        if (old != nullptr) {
            old->Release();
        }
    } else if ((psa->fFeatures & FADF_VARIANT) != 0) {
        if (value == nullptr) {
            hr = E_INVALIDARG;
        } else {
            // The value is copied to a local first, so a failed copy leaves the cell as it was.
            // Once the cell is cleared, the local's bits move into it and ownership goes with
            // them, so the local is not cleared on success.
            VARIANT copy;
            VariantInit(&copy);
            hr = VariantCopy(&copy, static_cast<const VARIANT*>(value));
            if (SUCCEEDED(hr)) {
                hr = VariantClear(static_cast<VARIANT*>(element));
                if (SUCCEEDED(hr)) {
                    *static_cast<VARIANT*>(element) = copy;
                } else {
                    VariantClear(&copy);
                }
            }
        }
    } else if (value == nullptr) {
        hr = E_INVALIDARG;
    } else {
        std::memcpy(element, value, psa->cbElements);
    }
    SafeArrayUnlock(psa);
    return hr;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT dim, LONG* bound)
{
    if (psa == nullptr || bound == nullptr) {
        return E_INVALIDARG;
    }
    if (dim == 0 || dim > psa->cDims) {
        return DISP_E_BADINDEX;
    }
    *bound = boundOf(psa, dim).lLbound;
    return S_OK;
}

// The upper bound is the last valid index: 5 elements from 1 give 5. An empty dimension from 0
// gives -1, one below its lower bound.
HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT dim, LONG* bound)
{
    if (psa == nullptr || bound == nullptr) {
        return E_INVALIDARG;
    }
    if (dim == 0 || dim > psa->cDims) {
        return DISP_E_BADINDEX;
    }
    const SAFEARRAYBOUND& b = boundOf(psa, dim);
    *bound = static_cast<LONG>(int64_t(b.lLbound) + int64_t(b.cElements) - 1);
    return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* psa)
{
    return psa == nullptr ? 0 : psa->cDims;
}

UINT SafeArrayGetElemsize(SAFEARRAY* psa)
{
    return psa == nullptr ? 0 : psa->cbElements;
}

// Changes only the last dimension. It varies slowest, so cells are added or removed at the end of
// the block and the others keep their offsets: 3 x 4 to 3 x 5 appends cells 12 to 14, and 3 x 4 to
// 3 x 2 drops cells 6 to 11.
HRESULT SafeArrayRedim(SAFEARRAY* psa, SAFEARRAYBOUND* bound)
{
    if (psa == nullptr || bound == nullptr || psa->cDims == 0 || !boundFitsLong(*bound)) {
        return E_INVALIDARG;
    }
    // Reallocation may move the block, which would leave pointers held under a lock dangling.
    if (isLocked(psa)) {
        return DISP_E_ARRAYISLOCKED;
    }
    if ((psa->fFeatures & FADF_FIXEDSIZE) != 0) {
        return E_INVALIDARG;
    }
    // Bounds are stored in reverse, so index 0 is the last dimension.
    SAFEARRAYBOUND& last = psa->rgsabound[0];
    // With no data to resize, the new bound just takes effect when the data is allocated.
    if (psa->pvData == nullptr) {
        last = *bound;
        return S_OK;
    }
    if ((psa->fFeatures & notOwnedMemory) != 0) {
        return E_INVALIDARG;
    }

    uint64_t oldCount = 0;
    if (!elementCount(psa, oldCount)) {
        return E_INVALIDARG;
    }
    const SAFEARRAYBOUND oldLast = last;
    // The new bound is put in place briefly so that elementCount can work out the new size, then
    // taken out again so that the failure returns below leave the bounds matching the data.
    last = *bound;
    uint64_t newCount = 0;
    const bool fits = elementCount(psa, newCount);
    last = oldLast;
    if (!fits) {
        return E_OUTOFMEMORY;
    }

    if (newCount < oldCount) {
        // Must come before the reallocation, which may cut these cells off along with the strings
        // and references they own.
        releaseElements(psa, newCount, oldCount - newCount);
        // A failed shrink keeps the larger block, which is still valid.
        if (void* data = CoTaskMemRealloc(psa->pvData, std::max<size_t>(1, newCount * psa->cbElements))) {
            psa->pvData = data;
        }
    } else if (newCount > oldCount) {
        void* data = CoTaskMemRealloc(psa->pvData, static_cast<size_t>(newCount * psa->cbElements));
        // A failed reallocation leaves the old block in place, and the bound has not changed yet,
        // so the array stays as it was.
        if (data == nullptr) {
            return E_OUTOFMEMORY;
        }
        psa->pvData = data;
        // Reallocated memory is not cleared, and the new cells must read as empty before anything
        // is put in them or released.
        std::memset(elementAt(psa, oldCount), 0, static_cast<size_t>((newCount - oldCount) * psa->cbElements));
    }
    // Also reached when the cell count is unchanged, where only the lower bound may differ.
    last = *bound;
    return S_OK;
}
