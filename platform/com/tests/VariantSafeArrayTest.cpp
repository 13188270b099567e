/*
 * Checks SAFEARRAY and VARIANT: element sizes, index arithmetic, locks, and who owns strings,
 * interfaces and nested arrays. Ownership is followed in two ways: a FakeObject's count rises by
 * one for each element or VARIANT that holds it, and BSTR pointers are compared to prove that a
 * text was copied and not shared. Locals that merely borrow the object are overwritten and not
 * cleared, since clearing would release a reference they never took. Each test ends by destroying
 * what it made, and leaks of texts show only in a sanitizer build.
 */
#include "FakeObject.h"

#include "com/SafeArray.h"
#include "com/TaskMem.h"

#include <gtest/gtest.h>

#include <string>

namespace VariantSafeArrayTest_test {

// Returns the pointer stored in the array itself, not a copy, so callers can compare identities.
// They must not free it, and it is valid only while the element stays. Works for arrays of one
// dimension, where a single index is enough.
BSTR elementText(SAFEARRAY* psa, LONG index)
{
    BSTR* slot = nullptr;
    EXPECT_EQ(SafeArrayPtrOfIndex(psa, &index, reinterpret_cast<void**>(&slot)), S_OK);
    return *slot;
}

TEST(ComSafeArray, ElementSizes)
{
    // A size of 0 marks a type that can't be an element; for those, creating an array has to fail
    // too.
    struct Case {
        VARTYPE vt;
        ULONG size;
        USHORT features;
    } cases[] = {
        {VT_I1, 1, 0},
        {VT_UI1, 1, 0},
        {VT_I2, 2, 0},
        {VT_BOOL, 2, 0},
        {VT_I4, 4, 0},
        {VT_R4, 4, 0},
        {VT_ERROR, 4, 0},
        {VT_I8, 8, 0},
        {VT_R8, 8, 0},
        {VT_CY, 8, 0},
        {VT_DATE, 8, 0},
        {VT_BSTR, sizeof(void*), FADF_BSTR},
        {VT_UNKNOWN, sizeof(void*), FADF_UNKNOWN},
        {VT_DISPATCH, sizeof(void*), FADF_DISPATCH},
        {VT_VARIANT, 16, FADF_VARIANT},
        // Types that cannot be elements.
        {VT_EMPTY, 0, 0},
        {VT_NULL, 0, 0},
        {VT_VOID, 0, 0},
        {VT_I4 | VT_BYREF, 0, 0},
        {VT_I4 | VT_ARRAY, 0, 0},
        {VT_RECORD, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.vt);
        EXPECT_EQ(Com::safeArrayElementSize(c.vt), c.size);
        EXPECT_EQ(Com::safeArrayOwnedFeatures(c.vt), c.features);
        SAFEARRAYBOUND bound{3, 0};
        SAFEARRAY* psa = SafeArrayCreate(c.vt, 1, &bound);
        EXPECT_EQ(psa != nullptr, c.size != 0);
        if (psa != nullptr) {
            EXPECT_EQ(SafeArrayGetElemsize(psa), c.size);
            // Other feature bits may be set as well, so only those that tell of owned elements are
            // compared.
            EXPECT_EQ(psa->fFeatures & Com::ownedElementFeatures, c.features);
        }
        // Also reached with null for the refused types: destroying no array succeeds.
        EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
    }
}

// Dimension n is the n-th bound given and the n-th index; the first dimension varies fastest.
TEST(ComSafeArray, BoundsDimensionsAndLayout)
{
    // Each bound is a count and a lower index, so these run from -1 to 0, 10 to 12 and 5 to 5, six
    // elements in all.
    SAFEARRAYBOUND bounds[] = {{2, -1}, {3, 10}, {1, 5}};
    SAFEARRAY* psa = SafeArrayCreate(VT_I4, 3, bounds);
    ASSERT_NE(psa, nullptr);
    EXPECT_EQ(SafeArrayGetDim(psa), 3u);
    struct Case {
        UINT dim;
        LONG lower, upper;
    } cases[] = {{1, -1, 0}, {2, 10, 12}, {3, 5, 5}};
    for (const auto& c : cases) {
        LONG lower = 0, upper = 0;
        EXPECT_EQ(SafeArrayGetLBound(psa, c.dim, &lower), S_OK);
        EXPECT_EQ(SafeArrayGetUBound(psa, c.dim, &upper), S_OK);
        EXPECT_EQ(lower, c.lower) << c.dim;
        EXPECT_EQ(upper, c.upper) << c.dim;
    }
    EXPECT_EQ(psa->rgsabound[0].lLbound, 5) << "the descriptor keeps the last dimension first";
    LONG ignored;
    // Dimensions are numbered from 1, so with three of them 0 and 4 are the nearest wrong numbers.
    EXPECT_EQ(SafeArrayGetLBound(psa, 0, &ignored), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayGetUBound(psa, 4, &ignored), DISP_E_BADINDEX);

    // The offset is (i+1) + 2*(j-10) + 6*(k-5), each step being the product of the counts before
    // it. For {0, 12, 5} that gives 1 + 4 + 0 = 5, the last element.
    struct Cell {
        LONG index[3];
        size_t offset; // in elements
    } cells[] = {{{-1, 10, 5}, 0}, {{0, 10, 5}, 1}, {{-1, 11, 5}, 2}, {{0, 12, 5}, 5}};
    void* base = nullptr;
    ASSERT_EQ(SafeArrayAccessData(psa, &base), S_OK);
    for (auto& c : cells) {
        void* p = nullptr;
        EXPECT_EQ(SafeArrayPtrOfIndex(psa, c.index, &p), S_OK);
        EXPECT_EQ(static_cast<LONG*>(p) - static_cast<LONG*>(base), static_cast<ptrdiff_t>(c.offset));
    }
    EXPECT_EQ(SafeArrayUnaccessData(psa), S_OK);

    // Each row breaks one limit only: below the first lower bound, then above the first, second
    // and third upper bounds.
    LONG outside[][3] = {{-2, 10, 5}, {1, 10, 5}, {0, 13, 5}, {0, 10, 6}};
    for (auto& index : outside) {
        LONG value = 0;
        void* p = nullptr;
        EXPECT_EQ(SafeArrayPtrOfIndex(psa, index, &p), DISP_E_BADINDEX);
        EXPECT_EQ(SafeArrayGetElement(psa, index, &value), DISP_E_BADINDEX);
    }
    EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

TEST(ComSafeArray, CreateRefusals)
{
    SAFEARRAYBOUND ok{1, 0};
    EXPECT_EQ(SafeArrayCreate(VT_I4, 0, &ok), nullptr);
    EXPECT_EQ(SafeArrayCreate(VT_I4, 1, nullptr), nullptr);
    // Two elements starting at INT32_MAX would end at INT32_MAX + 1.
    SAFEARRAYBOUND pastLong{2, INT32_MAX};
    EXPECT_EQ(SafeArrayCreate(VT_I4, 1, &pastLong), nullptr) << "upper index would not fit a LONG";
    // 0x10000 * 0x10000 is 2^32 elements of 4 bytes. A product kept in 32 bits would wrap to 0 and
    // look harmless, so the size has to be worked out in a wider type or checked.
    SAFEARRAYBOUND huge[] = {{0x10000, 0}, {0x10000, 0}};
    EXPECT_EQ(SafeArrayCreate(VT_I4, 2, huge), nullptr) << "16 GiB of data";
    SAFEARRAY* desc = nullptr;
    EXPECT_EQ(SafeArrayAllocDescriptor(0, &desc), E_INVALIDARG);
}

TEST(ComSafeArray, LocksGuardDestruction)
{
    SAFEARRAYBOUND bound{4, 0};
    SAFEARRAY* psa = SafeArrayCreate(VT_UI1, 1, &bound);
    ASSERT_NE(psa, nullptr);
    void* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(psa, &data), S_OK);
    // Access to the data counts as a lock too, so this one makes two.
    ASSERT_EQ(SafeArrayLock(psa), S_OK);
    EXPECT_EQ(psa->cLocks, 2u);
    SAFEARRAYBOUND bigger{8, 0};
    EXPECT_EQ(SafeArrayDestroy(psa), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(SafeArrayDestroyData(psa), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(SafeArrayDestroyDescriptor(psa), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(SafeArrayRedim(psa, &bigger), DISP_E_ARRAYISLOCKED);
    // From here on the VARIANT owns the array, and the clear at the end is what destroys it.
    VARIANT v;
    v.vt = VT_ARRAY | VT_UI1;
    v.parray = psa;
    EXPECT_EQ(VariantClear(&v), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(v.vt, VT_ARRAY | VT_UI1) << "a failed clear leaves the VARIANT as it was";
    // Both kinds of unlock lower the same count, so the order of these two doesn't matter.
    EXPECT_EQ(SafeArrayUnlock(psa), S_OK);
    EXPECT_EQ(SafeArrayUnaccessData(psa), S_OK);
    EXPECT_EQ(SafeArrayUnlock(psa), E_UNEXPECTED) << "more unlocks than locks";
    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(v.vt, VT_EMPTY);
}

// Elements that own something are copied deeply, replaced with release and freed on shrink.
TEST(ComSafeArray, OwningElements)
{
    FakeObject object;
    SAFEARRAYBOUND bound{3, 1};
    SAFEARRAY* strings = SafeArrayCreate(VT_BSTR, 1, &bound);
    SAFEARRAY* objects = SafeArrayCreate(VT_UNKNOWN, 1, &bound);
    ASSERT_TRUE(strings && objects);
    BSTR text = SysAllocString(u"phone");
    // Indexes start at the lower bound, 1. BSTR and interface elements are passed as the pointer
    // itself, not as its address as other types are.
    for (LONG i = 1; i <= 3; ++i) {
        ASSERT_EQ(SafeArrayPutElement(strings, &i, text), S_OK);
        ASSERT_EQ(SafeArrayPutElement(objects, &i, static_cast<IUnknown*>(&object)), S_OK);
    }
    // One reference from the test and three from the elements.
    EXPECT_EQ(object.count(), 4u);
    EXPECT_NE(elementText(strings, 1), text) << "the array keeps its own copy";

    SAFEARRAY* copies[2] = {};
    ASSERT_EQ(SafeArrayCopy(strings, &copies[0]), S_OK);
    ASSERT_EQ(SafeArrayCopy(objects, &copies[1]), S_OK);
    // The copy takes three references of its own, 4 + 3.
    EXPECT_EQ(object.count(), 7u);
    EXPECT_NE(elementText(copies[0], 2), elementText(strings, 2));
    EXPECT_EQ(std::u16string(elementText(copies[0], 2)), u"phone");

    BSTR read = nullptr;
    LONG two = 2;
    // The element comes out as a fresh copy, which the caller has to free.
    ASSERT_EQ(SafeArrayGetElement(copies[0], &two, &read), S_OK);
    EXPECT_EQ(std::u16string(read), u"phone");
    SysFreeString(read);

    // Putting null releases what the element held, 7 - 1.
    ASSERT_EQ(SafeArrayPutElement(objects, &two, nullptr), S_OK);
    EXPECT_EQ(object.count(), 6u);
    // Keeps element 1 only. Element 2 is already null, so just element 3 gives up a reference and
    // the count falls from 6 to 5.
    SAFEARRAYBOUND shorter{1, 1};
    ASSERT_EQ(SafeArrayRedim(objects, &shorter), S_OK);
    EXPECT_EQ(object.count(), 5u);
    ASSERT_EQ(SafeArrayRedim(strings, &shorter), S_OK); // the sanitizer build sees the freed texts
    // The lower bound stays 1, so the elements now run from 1 to 4 and the last three are new.
    SAFEARRAYBOUND longer{4, 1};
    ASSERT_EQ(SafeArrayRedim(strings, &longer), S_OK);
    EXPECT_EQ(elementText(strings, 4), nullptr) << "added elements are zeroed";

    for (SAFEARRAY* psa : {strings, objects, copies[0], copies[1]}) {
        EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
    }
    // The last five were the test's own, one in objects and three in its copy; destroying the
    // arrays drops four.
    EXPECT_EQ(object.count(), 1u);
    SysFreeString(text);
}

TEST(ComSafeArray, CopyFailureLeavesNothing)
{
    SAFEARRAYBOUND bound{4, 0};
    SAFEARRAY* strings = SafeArrayCreate(VT_BSTR, 1, &bound);
    BSTR text = SysAllocString(u"x");
    for (LONG i = 0; i < 4; ++i) {
        SafeArrayPutElement(strings, &i, text);
    }
    // Non-null at first, so the check below shows that a failed copy clears its output.
    SAFEARRAY* copy = reinterpret_cast<SAFEARRAY*>(1);
    {
        // The third string is the one that fails, so the copy has to undo a half-filled array. The
        // inner block ends the scope before the cleanup.
        Com::TaskMemFailureScope failSoon(4); // descriptor, data, two strings
        EXPECT_EQ(SafeArrayCopy(strings, &copy), E_OUTOFMEMORY);
    }
    EXPECT_EQ(copy, nullptr);
    SafeArrayDestroy(strings);
    SysFreeString(text);
}

TEST(ComVariant, CopyIsDeep)
{
    static_assert(sizeof(VARIANT) == 16);
    FakeObject object;
    SAFEARRAYBOUND bound{2, 0};
    VARIANT source;
    VariantInit(&source);
    source.vt = VT_ARRAY | VT_VARIANT;
    source.parray = SafeArrayCreate(VT_VARIANT, 1, &bound);
    ASSERT_NE(source.parray, nullptr);
    EXPECT_EQ(SafeArrayGetElemsize(source.parray), 16u);
    VARIANT element;
    VariantInit(&element);
    // Borrows the object without adding a reference. It is therefore overwritten below and not
    // cleared; the array takes its own reference when the element is put.
    element.vt = VT_UNKNOWN;
    element.punkVal = &object;
    LONG zero = 0, one = 1;
    ASSERT_EQ(SafeArrayPutElement(source.parray, &zero, &element), S_OK);
    element.vt = VT_BSTR;
    element.bstrVal = SysAllocString(u"before");
    ASSERT_EQ(SafeArrayPutElement(source.parray, &one, &element), S_OK);
    // The array copied the string, so this frees the local one only.
    VariantClear(&element);
    EXPECT_EQ(object.count(), 2u);

    VARIANT copy;
    VariantInit(&copy);
    ASSERT_EQ(VariantCopy(&copy, &source), S_OK);
    EXPECT_EQ(copy.vt, VT_ARRAY | VT_VARIANT);
    EXPECT_NE(copy.parray, source.parray);
    // The copy went through the outer array into its elements and took one more reference to the
    // object.
    EXPECT_EQ(object.count(), 3u);

    // Change the source after the copy.
    element.vt = VT_BSTR;
    element.bstrVal = SysAllocString(u"after");
    ASSERT_EQ(SafeArrayPutElement(source.parray, &one, &element), S_OK);
    VariantClear(&element);
    VARIANT read;
    // GetElement writes over read without looking at what it held, so it needs no VariantInit. The
    // result is a copy that has to be cleared.
    ASSERT_EQ(SafeArrayGetElement(copy.parray, &one, &read), S_OK);
    EXPECT_EQ(std::u16string(read.bstrVal), u"before");
    VariantClear(&read);

    EXPECT_EQ(VariantClear(&source), S_OK);
    // The source gave up its reference; the copy still has its own.
    EXPECT_EQ(object.count(), 2u);
    EXPECT_EQ(VariantClear(&copy), S_OK);
    EXPECT_EQ(object.count(), 1u);
}

TEST(ComVariant, ScalarsStringsAndBadTypes)
{
    FakeObject object;
    VARIANT a, b;
    VariantInit(&a);
    VariantInit(&b);
    a.vt = VT_BSTR;
    // Three bytes are not a whole number of 16-bit characters, so a copy that counted characters
    // would lose the last byte.
    a.bstrVal = SysAllocStringByteLen("odd", 3);
    ASSERT_EQ(VariantCopy(&b, &a), S_OK);
    EXPECT_NE(b.bstrVal, a.bstrVal);
    EXPECT_EQ(SysStringByteLen(b.bstrVal), 3u);
    // Copying over a VARIANT frees what it held (the sanitizer build sees a leak otherwise).
    SysFreeString(a.bstrVal);
    a.vt = VT_UNKNOWN;
    // Borrowed again without a reference, so a is never cleared after this.
    a.punkVal = &object;
    ASSERT_EQ(VariantCopy(&b, &a), S_OK);
    EXPECT_EQ(object.count(), 2u);
    // Copying onto itself must not release the value before taking it, and must not add a
    // reference either.
    EXPECT_EQ(VariantCopy(&b, &b), S_OK);
    EXPECT_EQ(object.count(), 2u);
    VariantClear(&b);
    EXPECT_EQ(object.count(), 1u);

    // VT_VARIANT is fine as an array element but not as the plain type of a VARIANT; the last
    // value is no known type.
    VARTYPE bad[] = {VT_VARIANT, VT_DECIMAL, VT_RECORD, VT_EMPTY | VT_BYREF, VT_I4 | VT_VECTOR, 0x0FFF};
    for (VARTYPE vt : bad) {
        VARIANT v;
        VariantInit(&v);
        v.vt = vt;
        EXPECT_EQ(VariantClear(&v), DISP_E_BADVARTYPE) << vt;
        EXPECT_EQ(VariantCopy(&b, &v), DISP_E_BADVARTYPE) << vt;
    }
    LONG value = 7;
    VARIANT byRef;
    byRef.vt = VT_I4 | VT_BYREF;
    byRef.plVal = &value;
    ASSERT_EQ(VariantCopy(&b, &byRef), S_OK);
    // Only the pointer is copied. Clearing doesn't free what it points to, here a local variable.
    EXPECT_EQ(b.plVal, &value);
    EXPECT_EQ(VariantClear(&b), S_OK);
}

} // namespace VariantSafeArrayTest_test
