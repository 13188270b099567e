/*
 * Exercises SafeArrayVariant, a VARIANT wrapper that owns a SAFEARRAY, through its failure paths,
 * creation, ownership transfer, deep copying and comparison. Failures surface as _com_error, so
 * the tests run the failing call through `raised` and compare the HRESULT. Arrays made outside the
 * wrapper come from `byteArray` or straight from the platform calls, and the test that made them
 * frees them. Much of the checking is indirect: array pointers, reference counts and lock counts
 * show whether something was copied, moved, released or left locked.
 */
#include "ComSupport/SafeArrayVariant.h"

#include "com/tests/CountedOnStack.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace SafeArrayVariantTest_test {

// A counted object whose count the tests read; it lives on the test's stack.
using Counted = CountedOnStack<IUnknown>;

// The HRESULT of the _com_error that `action` throws; S_OK when it throws none.
HRESULT raised(const std::function<void()>& action)
{
    // Only _com_error is translated; another exception type passes through and fails the test that
    // called this.
    try {
        action();
    } catch (const _com_error& e) {
        EXPECT_EQ(e.ErrorInfo(), nullptr) << "built from the HRESULT alone";
        return e.Error();
    }
    return S_OK;
}

// The returned VARIANT owns its array, so the caller must VariantClear it. SAFEARRAYBOUND puts the
// element count before the lower bound: lower 5 and count 4 give the indexes 5 to 8.
VARIANT byteArray(LONG lower, const char* bytes, ULONG count)
{
    SAFEARRAYBOUND bound{count, lower};
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_ARRAY | VT_UI1;
    v.parray = SafeArrayCreate(VT_UI1, 1, &bound);
    void* data = nullptr;
    SafeArrayAccessData(v.parray, &data);
    std::memcpy(data, bytes, count);
    SafeArrayUnaccessData(v.parray);
    return v;
}

TEST(SafeArrayVariant, CheckRaisesFailuresOnly)
{
    // S_FALSE is a success code with a value of its own, so check must hand it back unchanged
    // rather than turn it into S_OK.
    EXPECT_EQ(SafeArrayVariant::check(S_FALSE), S_FALSE);
    EXPECT_EQ(raised([] { SafeArrayVariant::check(DISP_E_BADINDEX); }), DISP_E_BADINDEX);
}

// A VARIANT without an array (or with one by reference) is refused and changes nothing.
TEST(SafeArrayVariant, RefusesNonArrays)
{
    VARIANT held = byteArray(0, "ab", 2);
    SafeArrayVariant object(held);
    // Kept to compare identity: if a refused attach or assignment released the old array first,
    // getArray would no longer answer this pointer.
    SAFEARRAY* before = object.getArray();

    VARIANT i4;
    VariantInit(&i4);
    i4.vt = VT_I4;
    i4.lVal = 5;
    VARIANT byRef;
    byRef.vt = VT_ARRAY | VT_UI1 | VT_BYREF;
    // Points at held's own array field and owns nothing, so only held is cleared at the end.
    byRef.pparray = &held.parray;
    for (VARIANT* bad : {&i4, &byRef}) {
        EXPECT_EQ(raised([&] { SafeArrayVariant s(*bad); }), E_INVALIDARG);
        EXPECT_EQ(raised([&] { SafeArrayVariant s(bad); }), E_INVALIDARG);
        EXPECT_EQ(raised([&] { object.attach(*bad); }), E_INVALIDARG);
        EXPECT_EQ(raised([&] { object = *bad; }), E_INVALIDARG);
        EXPECT_EQ(object.getArray(), before);
    }
    EXPECT_EQ(i4.vt, VT_I4);
    EXPECT_EQ(raised([] { SafeArrayVariant s(static_cast<const VARIANT*>(nullptr)); }), E_INVALIDARG);
    EXPECT_EQ(raised([&] { SafeArrayVariant s(VT_UI1 | VT_BYREF, held.parray); }), E_INVALIDARG);
    // `object` is still alive here and frees its array when the scope ends. That works only
    // because its constructor copied held's array instead of sharing it.
    VariantClear(&held);
}

// Two kinds of failure are told apart. Bad arguments are refused before the old array is released,
// so the three elements survive; a failure of the platform call comes after the release and leaves
// the object empty. The second kind must therefore run last.
TEST(SafeArrayVariant, CreateRefusalsLeaveTheObject)
{
    SafeArrayVariant object;
    object.createOneDim(VT_I4, 3);
    // Two elements against the three already held: a create that wrongly went through would show
    // up as a count of 2.
    SAFEARRAYBOUND bound{2, 0};
    struct Case {
        VARTYPE vt;
        UINT dims;
        SAFEARRAYBOUND* bounds;
    } cases[] = {
        {VT_EMPTY, 1, &bound},         {VT_NULL, 1, &bound},           {VT_I4 | VT_BYREF, 1, &bound},
        {VT_I4 | VT_ARRAY, 1, &bound}, {VT_I4 | VT_VECTOR, 1, &bound}, {VT_I4, 0, &bound},
        {VT_I4, 1, nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(raised([&] { object.create(c.vt, c.dims, c.bounds); }), E_INVALIDARG) << c.vt;
        EXPECT_EQ(object.getCount(), 3u);
    }
    EXPECT_EQ(raised([&] { object.createOneDim(VT_I4, 0); }), E_INVALIDARG);
    EXPECT_EQ(raised([&] { object.createWithCounts(2, VT_I4, nullptr); }), E_INVALIDARG);
    // VT_VOID passes the argument checks, but SafeArrayCreate answers null for it, which is
    // reported as E_POINTER.
    EXPECT_EQ(raised([&] { object.create(VT_VOID, 1, &bound); }), E_POINTER) << "no array from the platform";
    EXPECT_EQ(object.getVariant().vt, VT_EMPTY) << "a create that fails after clearing leaves it empty";
}

TEST(SafeArrayVariant, CreateShapes)
{
    SafeArrayVariant pair;
    pair.createOneDim(VT_VARIANT, 2, nullptr, 0);
    EXPECT_EQ(pair.getVariant().vt, VT_ARRAY | VT_VARIANT);
    EXPECT_EQ(pair.getDim(), 1u);
    EXPECT_EQ(pair.getElemSize(), 16u);
    EXPECT_EQ(pair.getCount(), 2u);
    VARIANT* elements = nullptr;
    pair.accessData(reinterpret_cast<void**>(&elements));
    EXPECT_EQ(elements[0].vt, VT_EMPTY);
    EXPECT_EQ(elements[1].vt, VT_EMPTY);
    pair.unaccessData();

    // Counts become zero-based bounds: 3 gives the upper bound 2 in the first dimension, 4 gives 3
    // in the second. SafeArrayGetUBound numbers dimensions from 1, hence the 2 below.
    const ULONG counts[] = {3, 4};
    SafeArrayVariant grid;
    grid.createWithCounts(2, VT_I2, counts);
    LONG upper = 0;
    EXPECT_EQ(grid.getDim(), 2u);
    grid.getUBound(&upper);
    EXPECT_EQ(upper, 2);
    EXPECT_EQ(SafeArrayGetUBound(grid.getArray(), 2, &upper), S_OK);
    EXPECT_EQ(upper, 3);
    EXPECT_EQ(raised([&] { grid.resize(5); }), E_INVALIDARG) << "resize needs one dimension";

    SafeArrayVariant bytes;
    // The bytes start at index 5, so 'z' sits at 8. Resizing to 6 keeps the contents but moves the
    // lower bound to 0: 'z' is then at 3, the last valid index is 5, and 6 is refused.
    bytes.createOneDim(VT_UI1, 4, "wxyz", 5);
    LONG lower = 0;
    bytes.getLBound(&lower);
    EXPECT_EQ(lower, 5);
    bytes.resize(6);
    bytes.getLBound(&lower);
    EXPECT_EQ(lower, 0);
    EXPECT_EQ(bytes.getCount(), 6u);
    char got = 0;
    LONG index = 3;
    bytes.getElement(&index, &got);
    EXPECT_EQ(got, 'z');
    index = 6;
    EXPECT_EQ(raised([&] { bytes.getElement(&index, &got); }), DISP_E_BADINDEX);
}

// Detach hands the array over; attach takes a private copy while the caller's stub keeps and
// frees its own. The sanitizer build sees any leak or double free.
TEST(SafeArrayVariant, AttachDetachOwnership)
{
    VARIANT out; // an [out] parameter: holds nothing
    {
        SafeArrayVariant parameters;
        parameters.createOneDim(VT_VARIANT, 2, nullptr, 0);
        SAFEARRAY* array = parameters.getArray();
        EXPECT_EQ(&parameters.detach(out), &out);
        // The same pointer shows that detach moves the array without copying it, which is why the
        // wrapper must be empty afterwards and its data access refused.
        EXPECT_EQ(out.parray, array);
        EXPECT_EQ(parameters.getVariant().vt, VT_EMPTY);
        EXPECT_EQ(raised([&] {
                      void* d;
                      parameters.accessData(&d);
                  }),
                  E_INVALIDARG);
    }
    EXPECT_EQ(SafeArrayGetDim(out.parray), 1u) << "the target owns the array";

    VARIANT stubCopy = out; // the stub's VARIANT; the method receives a copy by value
    // `out`, `stubCopy` and `parameter` now name one array, so just one of them may be cleared.
    // attach empties `parameter` without freeing the array, and the VariantClear of `stubCopy` at
    // the end releases it.
    VARIANT parameter = stubCopy;
    {
        SafeArrayVariant taken;
        taken.attach(parameter);
        EXPECT_EQ(parameter.vt, VT_EMPTY);
        EXPECT_NE(taken.getArray(), stubCopy.parray) << "its own copy of the elements";
        EXPECT_TRUE(taken == stubCopy.parray);
    }
    EXPECT_EQ(VariantClear(&stubCopy), S_OK);
}

// Follows the reference count: 1 at the start, 3 once the array holds the object twice, 5 after a
// copy of that array, and 1 again when both are destroyed. Elements must be AddRef'ed or
// duplicated, since a bytewise copy would leave two arrays releasing the same references.
TEST(SafeArrayVariant, DeepCopiesOfOwningElements)
{
    Counted object;
    IUnknown* objects[2] = {&object, &object};
    BSTR texts[2] = {SysAllocString(u"COM3"), nullptr};
    {
        SafeArrayVariant unknowns;
        unknowns.createOneDim(VT_UNKNOWN, 2, objects);
        EXPECT_EQ(object.count(), 3u);
        SafeArrayVariant strings;
        strings.createOneDim(VT_BSTR, 2, texts);
        BSTR* held = nullptr;
        strings.accessData(reinterpret_cast<void**>(&held));
        EXPECT_NE(held[0], texts[0]);
        EXPECT_EQ(std::u16string(held[0]), u"COM3");
        // A null BSTR is a legal empty string and stays null in the copy.
        EXPECT_EQ(held[1], nullptr);
        strings.unaccessData();

        SafeArrayVariant copy(unknowns.getVariant());
        SafeArrayVariant fromArray(VT_BSTR, strings.getArray());
        EXPECT_EQ(object.count(), 5u);
        // getElement hands out a fresh BSTR that the caller must free; the array keeps its own.
        BSTR copied = nullptr;
        LONG zero = 0;
        fromArray.getElement(&zero, &copied);
        EXPECT_EQ(std::u16string(copied), u"COM3");
        SysFreeString(copied);
    }
    EXPECT_EQ(object.count(), 1u);
    SysFreeString(texts[0]);
}

TEST(SafeArrayVariant, HandBuiltArrayIsFreedOnce)
{
    {
        SafeArrayVariant built;
        built.allocDescriptor(1);
        SAFEARRAY* psa = built.getArray();
        // allocDescriptor reserves no element storage. Element size and bounds must be set before
        // allocData, which derives the size from them: 4 bytes times 8 elements is 32.
        psa->cbElements = 4;
        psa->rgsabound[0] = SAFEARRAYBOUND{8, 0};
        built.allocData();
        EXPECT_EQ(built.getDim(), 1u);
        EXPECT_EQ(built.getElemSize(), 4u);
        built.destroy();
        EXPECT_EQ(built.getArray(), nullptr);
    } // no second free here
    SafeArrayVariant leftAlone;
    leftAlone.allocDescriptor(2); // freed by the destructor
    SafeArrayVariant locked;
    locked.createOneDim(VT_I4, 1);
    locked.lock();
    // A locked array cannot be freed: destroy raises the error, while clear returns it. The unlock
    // below lets the destructor release the array.
    EXPECT_EQ(raised([&] { locked.destroy(); }), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(locked.clear(), DISP_E_ARRAYISLOCKED);
    locked.unlock();
}

// Equality covers the shape and the contents but not the lower bound: `a` starts at 0 and `b` at
// 5, yet they are equal. `square` (2 by 2 bytes) and `shorts` (2 elements of 2 bytes) both hold 4
// bytes like `a`, so total size alone cannot decide. Two null arrays are equal; null and an array
// are not.
TEST(SafeArrayVariant, DeepComparison)
{
    VARIANT a = byteArray(0, "\x01\x02\x03\x04", 4);
    VARIANT b = byteArray(5, "\x01\x02\x03\x04", 4);
    VARIANT c = byteArray(5, "\x01\x02\x03\x05", 4);
    VARIANT d = byteArray(0, "\x01\x02\x03", 3);
    SAFEARRAYBOUND two[] = {{2, 0}, {2, 0}};
    SAFEARRAY* square = SafeArrayCreate(VT_UI1, 2, two);
    SAFEARRAYBOUND four{2, 0};
    SAFEARRAY* shorts = SafeArrayCreate(VT_I2, 1, &four);
    struct Case {
        const SAFEARRAY* left;
        const SAFEARRAY* right;
        bool equal;
    } cases[] = {
        {a.parray, b.parray, true}, {a.parray, c.parray, false}, {a.parray, nullptr, false},
        {nullptr, nullptr, true},   {a.parray, d.parray, false}, {a.parray, square, false},
        {a.parray, shorts, false},  {a.parray, a.parray, true},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(safeArraysEqual(k.left, k.right), k.equal);
    }

    SafeArrayVariant va(a), vb(b), vc(c);
    EXPECT_TRUE(va == vb);
    EXPECT_FALSE(va == vc);
    EXPECT_TRUE(va == b.parray);
    // A lock left behind by a comparison would make the VariantClear calls below fail and leak the
    // arrays.
    EXPECT_EQ(a.parray->cLocks, 0u) << "every access was ended";
    for (VARIANT* v : {&a, &b, &c, &d}) {
        VariantClear(v);
    }
    SafeArrayDestroy(square);
    SafeArrayDestroy(shorts);
}

} // namespace SafeArrayVariantTest_test
