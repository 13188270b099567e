/*
 * Owns one VARIANT and, through it, one SAFEARRAY, and passes the array operations on to the
 * system's SafeArray functions. Nearly every call goes through check, which turns a failing
 * HRESULT into a _com_error, so code behind a check runs only after success. The held array is
 * found in two states: under a type with VT_ARRAY, or under VT_EMPTY while a descriptor is being
 * built by hand; getArray and releaseHeld must agree on both. Operations that replace the array
 * validate first, then release, then fill. A separate comparison works on plain arrays and reads
 * both under a data lock.
 */
#include "ComSupport/SafeArrayVariant.h"

#include <cstring>
#include <vector>

namespace {

// Each of these bits marks a container or a reference rather than an element type. For example
// VT_ARRAY | VT_I4 is 0x2003 and is refused because of its 0x2000 bit.
constexpr VARTYPE forbiddenFlags = VT_VECTOR | VT_ARRAY | VT_BYREF; // 0x7000

// A VARIANT this class can take over: an array held by value.
HRESULT checkArrayVariant(const VARIANT& v)
{
    return (v.vt & VT_ARRAY) != 0 && (v.vt & VT_BYREF) == 0 ? S_OK : E_INVALIDARG;
}

SAFEARRAY* mutableArray(const SAFEARRAY* psa)
{
    return const_cast<SAFEARRAY*>(psa); // the array functions take no const
}

} // namespace

SafeArrayVariant::SafeArrayVariant() noexcept
{
    VariantInit(&m_variant);
}

SafeArrayVariant::SafeArrayVariant(const VARIANT& source)
{
    // The VARIANT must be initialised before anything else: VariantCopy clears its target first
    // and would otherwise interpret random bytes. A throw from a constructor skips the destructor,
    // so nothing may be owned before the last failing step.
    VariantInit(&m_variant);
    check(checkArrayVariant(source));
    check(VariantCopy(&m_variant, &source));
    record();
}

SafeArrayVariant::SafeArrayVariant(const VARIANT* source)
{
    VariantInit(&m_variant);
    check(source == nullptr ? E_INVALIDARG : checkArrayVariant(*source));
    check(VariantCopy(&m_variant, source));
    record();
}

SafeArrayVariant::SafeArrayVariant(VARTYPE elementType, const SAFEARRAY* array)
{
    VariantInit(&m_variant);
    // A size of 0 from the lookup means that an array cannot hold this element type. It is checked
    // before the copy is made, so a refusal has nothing to free.
    check(Com::safeArrayElementSize(elementType) != 0 ? S_OK : E_INVALIDARG);
    SAFEARRAY* copy = nullptr;
    // The copy goes to a local first and enters the VARIANT only after success, together with its
    // type, so the member never claims an array it does not have.
    check(SafeArrayCopy(mutableArray(array), &copy));
    m_variant.vt = elementType | VT_ARRAY;
    m_variant.parray = copy;
    record();
}

SafeArrayVariant::~SafeArrayVariant()
{
    // The result is dropped because a destructor must not throw; releaseHeld returns its HRESULT
    // and raises nothing.
    releaseHeld();
}

HRESULT SafeArrayVariant::check(HRESULT hr)
{
    if (FAILED(hr)) {
        throw _com_error(hr);
    }
    return hr;
}

SAFEARRAY* SafeArrayVariant::getArray() const noexcept
{
    // With VT_EMPTY the member holds a descriptor from allocDescriptor, or null.
    return (m_variant.vt & VT_ARRAY) != 0 || m_variant.vt == VT_EMPTY ? m_variant.parray : nullptr;
}

HRESULT SafeArrayVariant::releaseHeld()
{
    // VariantClear frees nothing under VT_EMPTY, so an array built from a bare descriptor has to
    // be destroyed here explicitly. If that fails, for example because the array is locked, the
    // pointer is kept and the array stays owned.
    if (m_variant.vt == VT_EMPTY && m_variant.parray != nullptr) {
        HRESULT hr = SafeArrayDestroy(m_variant.parray);
        if (FAILED(hr)) {
            return hr;
        }
        m_variant.parray = nullptr;
    }
    return VariantClear(&m_variant);
}

// Stores dimension count and element size of the array now held. createOneDim depends on this
// having run in create, since it steps through the source by m_elemSize.
void SafeArrayVariant::record()
{
    m_dims = SafeArrayGetDim(getArray());
    m_elemSize = SafeArrayGetElemsize(getArray());
}

HRESULT SafeArrayVariant::clear()
{
    return releaseHeld();
}

void SafeArrayVariant::attach(VARIANT& source)
{
    check(checkArrayVariant(source));
    // Releasing first would destroy the very array that is to be copied, so attaching the held
    // VARIANT to itself does nothing.
    if (&source == &m_variant) {
        return;
    }
    // The source has passed its check by now, so a refused argument leaves the old array
    // untouched. If the copy then fails, the old array is already gone.
    check(releaseHeld());
    check(VariantCopy(&m_variant, &source));
    source.vt = VT_EMPTY;
}

VARIANT& SafeArrayVariant::detach(VARIANT& target)
{
    if (&target == &m_variant) {
        return target;
    }
    // The bytes are moved, not copied deeply: the array itself stays where it is and only its
    // owner changes.
    std::memcpy(static_cast<void*>(&target), &m_variant, sizeof(VARIANT));
    VariantInit(&m_variant); // no pointer left behind to the array that target now owns
    return target;
}

SafeArrayVariant& SafeArrayVariant::operator=(const VARIANT& source)
{
    if (&source == &m_variant) {
        return *this;
    }
    check(checkArrayVariant(source));
    check(releaseHeld());
    check(VariantCopy(&m_variant, &source));
    return *this;
}

void SafeArrayVariant::create(VARTYPE elementType, UINT dims, SAFEARRAYBOUND* bounds)
{
    // VT_EMPTY and VT_NULL carry no flag bits, so the mask lets them pass and they are named
    // separately; neither describes an element with data.
    if (dims == 0 || bounds == nullptr || (elementType & forbiddenFlags) != 0 || elementType == VT_EMPTY ||
        elementType == VT_NULL) {
        check(E_INVALIDARG);
    }
    check(releaseHeld());
    SAFEARRAY* psa = SafeArrayCreate(elementType, dims, bounds);
    // SafeArrayCreate reports failure only by a null pointer, without an HRESULT, so E_POINTER
    // stands for it. The old array has been released by then.
    if (psa == nullptr) {
        check(E_POINTER);
    }
    m_variant.vt = elementType | VT_ARRAY;
    m_variant.parray = psa;
    record();
}

void SafeArrayVariant::createOneDim(VARTYPE elementType, ULONG count, const void* source, LONG lowerBound)
{
    if (count == 0) {
        check(E_INVALIDARG);
    }
    SAFEARRAYBOUND bound{count, lowerBound};
    create(elementType, 1, &bound);
    if (source == nullptr) {
        return;
    }
    HRESULT hr = S_OK;
    SAFEARRAY* psa = getArray();
    const auto* bytes = static_cast<const uint8_t*>(source);
    // The array's own feature flags decide how to copy. A plain memcpy of BSTR or interface
    // pointers would leave two owners for one string or reference.
    if ((psa->fFeatures & (FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH | FADF_VARIANT)) != 0) {
        // Elements that own something are copied, not shared with the caller.
        for (ULONG i = 0; i < count && SUCCEEDED(hr); ++i) {
            // The sum is formed in 64 bits because adding a negative LONG to a ULONG would turn it
            // unsigned. With lowerBound -2 the indices run -2, -1, 0.
            LONG index = static_cast<LONG>(int64_t(lowerBound) + i);
            void* element = nullptr;
            std::memcpy(&element, bytes + size_t(i) * m_elemSize, sizeof element);
            // SafeArrayPutElement expects the BSTR or interface pointer itself, but for a VARIANT
            // the address of the element. That is why the pointer is first read out of the source
            // and used only in the non-VARIANT case.
            hr = SafeArrayPutElement(
                psa, &index,
                (psa->fFeatures & FADF_VARIANT) != 0 ? const_cast<uint8_t*>(bytes + size_t(i) * m_elemSize) : element);
        }
    } else {
        void* data = nullptr;
        hr = accessData(&data);
        std::memcpy(data, source, size_t(count) * m_elemSize);
        unaccessData();
    }
    if (FAILED(hr)) {
        // Elements already put are freed along with the array, and this happens before check
        // throws.
        releaseHeld(); // a failed create leaves the object empty
        check(hr);
    }
}

void SafeArrayVariant::createWithCounts(UINT dims, VARTYPE elementType, const ULONG* counts)
{
    if (counts == nullptr || dims == 0) {
        check(E_INVALIDARG);
    }
    // The counts keep their order: {3, 4} gives dimension 1 three elements and dimension 2 four,
    // each numbered from 0. The element type is left for create to check.
    std::vector<SAFEARRAYBOUND> bounds(dims);
    for (UINT i = 0; i < dims; ++i) {
        bounds[i] = SAFEARRAYBOUND{counts[i], 0};
    }
    create(elementType, dims, bounds.data());
}

HRESULT SafeArrayVariant::accessData(void** data)
{
    return check(SafeArrayAccessData(getArray(), data));
}

HRESULT SafeArrayVariant::unaccessData()
{
    return check(SafeArrayUnaccessData(getArray()));
}

HRESULT SafeArrayVariant::lock()
{
    return check(SafeArrayLock(getArray()));
}

HRESULT SafeArrayVariant::unlock()
{
    return check(SafeArrayUnlock(getArray()));
}

HRESULT SafeArrayVariant::getElement(LONG* indices, void* value)
{
    return check(SafeArrayGetElement(getArray(), indices, value));
}

HRESULT SafeArrayVariant::putElement(LONG* indices, void* value)
{
    return check(SafeArrayPutElement(getArray(), indices, value));
}

HRESULT SafeArrayVariant::ptrOfIndex(LONG* indices, void** element)
{
    return check(SafeArrayPtrOfIndex(getArray(), indices, element));
}

HRESULT SafeArrayVariant::getLBound(LONG* value)
{
    return check(SafeArrayGetLBound(getArray(), 1, value));
}

HRESULT SafeArrayVariant::getUBound(LONG* value)
{
    return check(SafeArrayGetUBound(getArray(), 1, value));
}

ULONG SafeArrayVariant::getCount()
{
    LONG lower = 0, upper = 0;
    getLBound(&lower);
    getUBound(&upper);
    // Both bounds are inclusive, hence the 1: bounds -2..2 give 5 elements, and an empty array
    // with bounds 0..-1 gives 0. The 64-bit subtraction cannot overflow.
    return static_cast<ULONG>(int64_t(upper) - lower + 1);
}

HRESULT SafeArrayVariant::resize(ULONG count)
{
    if (SafeArrayGetDim(getArray()) != 1) {
        check(E_INVALIDARG);
    }
    // The lower bound becomes 0 whatever it was before; redim is the call for keeping another one.
    SAFEARRAYBOUND bound{count, 0};
    return check(SafeArrayRedim(getArray(), &bound));
}

HRESULT SafeArrayVariant::redim(SAFEARRAYBOUND* bound)
{
    return check(SafeArrayRedim(getArray(), bound));
}

UINT SafeArrayVariant::getDim() const noexcept
{
    return SafeArrayGetDim(getArray());
}

UINT SafeArrayVariant::getElemSize() const noexcept
{
    return SafeArrayGetElemsize(getArray());
}

HRESULT SafeArrayVariant::copyTo(SAFEARRAY** target)
{
    return check(SafeArrayCopy(getArray(), target));
}

HRESULT SafeArrayVariant::allocDescriptor(UINT dims)
{
    check(releaseHeld());
    // The descriptor is written straight into the VARIANT while its type stays VT_EMPTY. getArray
    // and releaseHeld recognise a hand-built array by exactly that combination.
    return check(SafeArrayAllocDescriptor(dims, &m_variant.parray));
}

HRESULT SafeArrayVariant::allocData()
{
    return check(SafeArrayAllocData(getArray()));
}

HRESULT SafeArrayVariant::destroy()
{
    // A failure throws before the VARIANT is reset, so an array that could not be destroyed is
    // still held. destroyDescriptor follows the same order.
    HRESULT hr = check(SafeArrayDestroy(getArray()));
    VariantInit(&m_variant); // the array is gone: nothing left to free twice
    return hr;
}

HRESULT SafeArrayVariant::destroyData()
{
    // Only the elements go; the descriptor remains held, so the VARIANT is not reset here.
    return check(SafeArrayDestroyData(getArray()));
}

HRESULT SafeArrayVariant::destroyDescriptor()
{
    HRESULT hr = check(SafeArrayDestroyDescriptor(getArray()));
    VariantInit(&m_variant);
    return hr;
}

namespace {

// Unlocks on every way out of the comparison.
class DataAccess {
public:
    // If the access fails, the constructor throws and the destructor does not run, so an array is
    // unlocked only when it was locked.
    explicit DataAccess(SAFEARRAY* psa) : m_psa(psa) { SafeArrayVariant::check(SafeArrayAccessData(psa, &m_data)); }
    ~DataAccess() { SafeArrayUnaccessData(m_psa); }
    DataAccess(const DataAccess&) = delete;
    DataAccess& operator=(const DataAccess&) = delete;
    const void* data() const { return m_data; }

private:
    SAFEARRAY* m_psa;
    void* m_data = nullptr;
};

} // namespace

bool safeArraysEqual(const SAFEARRAY* a, const SAFEARRAY* b)
{
    if (a == nullptr || b == nullptr) {
        // True only when both are null; one null array never equals an existing one.
        return a == b;
    }
    SAFEARRAY* left = mutableArray(a);
    SAFEARRAY* right = mutableArray(b);
    const UINT dims = SafeArrayGetDim(left);
    if (dims != SafeArrayGetDim(right)) {
        return false;
    }
    if (dims == 0) {
        return true;
    }
    const UINT size = SafeArrayGetElemsize(left);
    if (size != SafeArrayGetElemsize(right)) {
        return false;
    }
    uint64_t total = 1;
    for (UINT dim = 1; dim <= dims; ++dim) {
        LONG leftLower, leftUpper, rightLower, rightUpper;
        SafeArrayVariant::check(SafeArrayGetLBound(left, dim, &leftLower));
        SafeArrayVariant::check(SafeArrayGetUBound(left, dim, &leftUpper));
        SafeArrayVariant::check(SafeArrayGetLBound(right, dim, &rightLower));
        SafeArrayVariant::check(SafeArrayGetUBound(right, dim, &rightUpper));
        // Extents are compared instead of bounds, so -1..1 and 0..2 match with 2 each. The
        // difference is taken in 64 bits because it may exceed a LONG.
        const int64_t extent = int64_t(leftUpper) - leftLower;
        if (extent != int64_t(rightUpper) - rightLower) {
            return false;
        }
        total *= uint64_t(extent + 1);
    }
    // One dimension without elements makes the product 0; the shapes already match, so there are
    // no bytes to compare or lock.
    if (total == 0) {
        return true;
    }
    DataAccess leftData(left);
    // If this second access throws, leftData is destroyed on the way out and its lock is released.
    DataAccess rightData(right);
    if (leftData.data() == nullptr || rightData.data() == nullptr) {
        return leftData.data() == rightData.data();
    }
    // The element count times the element size gives the bytes compared. Elements that are
    // pointers, such as BSTRs, compare by pointer value and are not followed.
    return std::memcmp(leftData.data(), rightData.data(), static_cast<size_t>(total * size)) == 0;
}

bool operator==(const SafeArrayVariant& a, const SafeArrayVariant& b)
{
    // The types must match too, since arrays of equal element size, such as VT_I4 and VT_R4, could
    // hold the same bytes. The overload for a plain SAFEARRAY has no type to compare.
    return a.getVariant().vt == b.getVariant().vt && safeArraysEqual(a.getArray(), b.getArray());
}

bool operator==(const SafeArrayVariant& a, const SAFEARRAY* b)
{
    return safeArraysEqual(a.getArray(), b);
}
