// The holders: CComPtr, CComQIPtr, CComBSTR and CComVariant.
#include "Probe.h"

#include "com/TaskMem.h"
#include "com/atl/ComBstr.h"
#include "com/atl/ComPtr.h"
#include "com/atl/ComVariant.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

namespace HolderTest_test {

// Fills an out parameter the way a COM method does.
void fill(IAlpha** out, IAlpha* with)
{
    *out = with;
    // The stored pointer carries a reference that the receiving holder will release later; without
    // this AddRef, that release would take one too many.
    with->AddRef();
}

std::u16string text(BSTR b)
{
    // A null BSTR gets a marker of its own because SysStringLen answers 0 for both null and empty.
    // Building by length also keeps any NUL inside the text.
    return b == nullptr ? u"<null>" : std::u16string(b, SysStringLen(b));
}

TEST(AtlHolder, ComPtrCountsBalance)
{
    // Declared outside the block so that both probes outlive every holder in it.
    Probe a(1), b(2);
    {
        CComPtr<IAlpha> p(&a);
        EXPECT_EQ(a.count(), 2u);
        CComPtr<IAlpha> copy = p;
        CComPtr<IAlpha> moved = std::move(copy);
        EXPECT_FALSE(copy);
        // The test's own reference, p and moved make 3: the move handed over copy's reference
        // without adding one.
        EXPECT_EQ(a.count(), 3u);
        moved = &b; // takes b, lets a go
        EXPECT_EQ(a.count(), 2u);
        EXPECT_EQ(b.count(), 2u);
        moved = moved; // assigning itself keeps it
        EXPECT_EQ(b.count(), 2u);
        fill(&moved, &a); // the address releases what it held first
        // Taking the address drops b from 2 to 1 before fill stores a, whose count rises from 2 to
        // 3.
        EXPECT_EQ(b.count(), 1u);
        EXPECT_EQ(a.count(), 3u);
        // Detach gives up the pointer without releasing it, and Attach takes it back without
        // counting, so the pair leaves a at 3.
        IAlpha* detached = moved.Detach();
        EXPECT_EQ(a.count(), 3u);
        moved.Attach(detached);
        IAlpha* copied = nullptr;
        EXPECT_EQ(moved.CopyTo(&copied), S_OK);
        // CopyTo counted a reference for the caller; keeping it would leave a at 2 after the
        // block.
        copied->Release();
        EXPECT_TRUE(p.IsEqualObject(moved));
        EXPECT_FALSE(p.IsEqualObject(&b));

        CComQIPtr<IAlpha> asked(static_cast<IUnknown*>(&b));
        EXPECT_EQ(asked->alpha(), 2);
        CComQIPtr<IGamma> none(static_cast<IUnknown*>(&b));
        EXPECT_FALSE(none);
        // One reference is the test's and one is asked's; the failed query for IGamma added none.
        EXPECT_EQ(b.count(), 2u);
    }
    EXPECT_EQ(a.count(), 1u);
    EXPECT_EQ(b.count(), 1u);
}

TEST(AtlHolder, ComBstrKeepsNullEmptyAndEveryByte)
{
    // The NUL in the middle forces the constructor that takes a length, as a plain pointer would
    // end at "x".
    const OLECHAR withNul[] = {u'x', 0, u'y'};
    struct Case {
        const char* what;
        CComBSTR value;
        bool null;
        UINT length;
    };
    Case cases[] = {
        {"null", CComBSTR(static_cast<LPCOLESTR>(nullptr)), true, 0}, {"empty", CComBSTR(u""), false, 0},
        {"text", CComBSTR(u"Brevanta.TovikServer.1"), false, 22},     {"embedded NUL", CComBSTR(3, withNul), false, 3},
        {"view", CComBSTR(std::u16string_view()), false, 0},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The negation tells null from empty: the empty text and the default view both give a real
        // string of length 0.
        EXPECT_EQ(!c.value, c.null);
        EXPECT_EQ(c.value.Length(), c.length);
        CComBSTR copy(c.value);
        EXPECT_EQ(!copy, c.null);
        EXPECT_EQ(text(copy), text(c.value));
        // A non-null start value shows that CopyTo writes the out parameter even when the holder
        // is null.
        BSTR out = reinterpret_cast<BSTR>(0x1);
        EXPECT_EQ(c.value.CopyTo(&out), S_OK);
        EXPECT_EQ(text(out), text(c.value));
        if (!c.null) {
            // Two non-null strings must be separate allocations. The null case is left out because
            // both pointers are null there.
            EXPECT_NE(out, c.value.m_str);
        }
        SysFreeString(out);
    }

    CComBSTR odd;
    // Three bytes are one and a half OLECHARs, so a copy measured in characters would keep only 2
    // bytes.
    odd.Attach(SysAllocStringByteLen("abc", 3));
    CComBSTR oddCopy = odd;
    EXPECT_EQ(oddCopy.ByteLength(), 3u) << "an odd byte length survives a copy";

    CComBSTR joined(u"ab");
    EXPECT_EQ(joined.Append(u"cd"), S_OK);
    EXPECT_EQ(joined.Append(withNul, 3), S_OK);
    // 2 + 2 + 3 units make 7. The expected text is put together in pieces because a single literal
    // would end at its NUL.
    EXPECT_EQ(text(joined), std::u16string(u"abcdx") + u'\0' + u"y");
    CComBSTR fromNull;
    EXPECT_EQ(fromNull.Append(u""), S_OK);
    EXPECT_FALSE(!fromNull) << "appending to null makes a string";

    // Memory running out: construction throws, HRESULT functions answer and keep the holder.
    Com::TaskMemFailureScope exhausted(0);
    try {
        CComBSTR failed(u"");
        ADD_FAILURE() << "no exception";
    } catch (const CAtlException& e) {
        EXPECT_EQ(static_cast<HRESULT>(e), E_OUTOFMEMORY);
    }
    EXPECT_EQ(joined.Append(u"z"), E_OUTOFMEMORY);
    // The failed Append left the earlier 7 units in place.
    EXPECT_EQ(joined.Length(), 7u);
    BSTR out = nullptr;
    EXPECT_EQ(joined.CopyTo(&out), E_OUTOFMEMORY);
    EXPECT_EQ(out, nullptr);
    BSTR* address = &joined;
    EXPECT_EQ(*address, nullptr) << "the address frees what the holder held";
}

TEST(AtlHolder, ComVariantOwnsAndCopiesDeeply)
{
    struct Case {
        CComVariant value;
        VARTYPE vt;
    };
    Case cases[] = {
        {CComVariant(static_cast<SHORT>(-2)), VT_I2},
        {CComVariant(static_cast<LONG>(7)), VT_I4},
        {CComVariant(true), VT_BOOL},
        {CComVariant(static_cast<BYTE>(9)), VT_UI1},
        {CComVariant(1.5), VT_R8},
        {CComVariant(u"COM3"), VT_BSTR},
    };
    for (Case& c : cases) {
        EXPECT_EQ(c.value.vt, c.vt);
        CComVariant copy(c.value);
        EXPECT_EQ(copy.vt, c.vt);
        // llVal spans the eight bytes of the value: equal bits for plain numbers, different
        // pointers for two BSTRs.
        EXPECT_EQ(copy.llVal == c.value.llVal, c.vt != VT_BSTR) << "a BSTR is copied, not shared";
    }
    EXPECT_EQ(cases[2].value.boolVal, VARIANT_TRUE);
    // The temporary variant lives to the end of the full expression, so its string is still there
    // while text copies it.
    EXPECT_EQ(text(CComVariant(cases[5].value).bstrVal), u"COM3");

    BSTR nulText = SysAllocStringLen(u"a\0b", 3);
    CComVariant exact(nulText);
    // Stopping at the NUL would give 1.
    EXPECT_EQ(SysStringLen(exact.bstrVal), 3u);
    SysFreeString(nulText);
    CComVariant nullText(static_cast<LPCOLESTR>(nullptr));
    EXPECT_EQ(nullText.vt, VT_BSTR);
    EXPECT_EQ(nullText.bstrVal, nullptr);

    Probe probe;
    {
        CComVariant object(static_cast<IUnknown*>(&probe));
        CComVariant copy;
        copy = object;
        CComVariant moved(std::move(copy));
        EXPECT_EQ(copy.vt, VT_EMPTY);
        // The test, object and moved hold one reference each; copy gave its own away.
        EXPECT_EQ(probe.count(), 3u);
        VARIANT out;
        VariantInit(&out);
        // Detach and Attach move the contents and leave their source VT_EMPTY, so one side owns
        // the reference at a time and out needs no clearing.
        EXPECT_EQ(moved.Detach(&out), S_OK);
        EXPECT_EQ(moved.vt, VT_EMPTY);
        EXPECT_EQ(moved.Attach(&out), S_OK);
        EXPECT_EQ(out.vt, VT_EMPTY);
    }
    EXPECT_EQ(probe.count(), 1u);

    Com::TaskMemFailureScope exhausted(0);
    CComVariant failed(u"text");
    // Unlike CComBSTR, the variant does not throw here: it turns into an error value that carries
    // the HRESULT.
    EXPECT_EQ(failed.vt, VT_ERROR);
    EXPECT_EQ(failed.scode, E_OUTOFMEMORY);
    CComVariant failedCopy(cases[5].value);
    EXPECT_EQ(failedCopy.vt, VT_ERROR) << "a copy that cannot be made says so";
}

} // namespace HolderTest_test
