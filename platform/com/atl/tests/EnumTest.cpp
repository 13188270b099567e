// Enumerators: the standard contract, clones, the never-filled state and the copy policies.
#include "Probe.h"
#include "TestInterfaces.h"

#include "com/TaskMem.h"
#include "com/atl/ComEnum.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace EnumTest_test {

// Checks CComEnum with three kinds of element: plain numbers, strings and interface pointers. Init
// copies a range into a list through the copy policy, and Next copies elements out from the
// current position, so the caller owns what arrives and must free or release it. Clones share that
// list but keep their own position, and references back to the source keep the list and its owner
// alive. Tests create an enumerator with newEnum, fill it with Init and end with Release.
struct IEnumNames : IUnknown {
    virtual HRESULT Next(ULONG count, BSTR* elements, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumNames** out) = 0;

protected:
    // Protected and not virtual: nobody can delete through the interface, so an enumerator ends
    // only by Release.
    ~IEnumNames() = default;
};

struct IEnumAlphas : IUnknown {
    virtual HRESULT Next(ULONG count, IAlpha** elements, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumAlphas** out) = 0;

protected:
    ~IEnumAlphas() = default;
};

// The addresses of these ids are template arguments below, so they need static storage and cannot
// be local values.
inline constexpr IID IID_IEnumNames = Com::guidFromText("{C41E7A90-2D5F-4B63-8E17-9A0B3C6D5E01}");
inline constexpr IID IID_IEnumAlphas = Com::guidFromText("{C41E7A90-2D5F-4B63-8E17-9A0B3C6D5E02}");

using ShortEnum = CComObject<CComEnum<IEnumShorts, &IID_IEnumShorts, SHORT, Com::CopyValue<SHORT>>>;
using NameEnum = CComObject<CComEnum<IEnumNames, &IID_IEnumNames, BSTR, Com::CopyBstr>>;
using AlphaEnum = CComObject<CComEnum<IEnumAlphas, &IID_IEnumAlphas, IAlpha*, Com::CopyInterface<IAlpha>>>;

// Returns an enumerator with one reference for the caller and no list yet. Until Init succeeds, it
// is in the never-filled state.
template<class E>
E* newEnum()
{
    E* e = nullptr;
    EXPECT_EQ(E::CreateInstance(&e), S_OK);
    e->AddRef();
    return e;
}

// Callers pass temporary vectors that are gone before the first Next, so this relies on Init
// copying the values. An empty vector still counts as filled, with a list of length 0.
ShortEnum* shorts(const std::vector<SHORT>& values, IUnknown* owner = nullptr)
{
    ShortEnum* e = newEnum<ShortEnum>();
    EXPECT_EQ(e->Init(values.data(), values.data() + values.size(), owner), S_OK);
    return e;
}

enum class Op { Next, NextNoFetched, NextNoElements, Skip, Reset };

struct Step {
    Op op;
    ULONG count;
    HRESULT expected;
    std::vector<SHORT> values; // Next: what arrives
};

TEST(AtlEnum, NextSkipResetAsTheContractSays)
{
    // All steps share one enumerator, so each starts where the one before stopped. The first three
    // move the position from 0 to 2, 3 and 5. After Reset the three refused calls move nothing, so
    // the next element is 10, and Skip 7 with four left stops at the end.
    const Step steps[] = {
        {Op::Next, 2, S_OK, {10, 20}},
        {Op::Skip, 1, S_OK, {}},
        {Op::Next, 3, S_FALSE, {40, 50}}, // fewer than asked
        {Op::Next, 1, S_FALSE, {}},
        {Op::Skip, 1, S_FALSE, {}},
        {Op::Reset, 0, S_OK, {}},
        {Op::Next, 0, E_INVALIDARG, {}},
        {Op::NextNoFetched, 2, E_POINTER, {}}, // more than one needs the count
        {Op::NextNoElements, 1, E_POINTER, {}},
        {Op::NextNoFetched, 1, S_OK, {10}}, // one may go without
        {Op::Skip, 0, S_OK, {}},
        {Op::Skip, 7, S_FALSE, {}},
        {Op::Next, 1, S_FALSE, {}},
        {Op::Reset, 0, S_OK, {}},
        {Op::Next, 5, S_OK, {10, 20, 30, 40, 50}},
    };
    ShortEnum* e = shorts({10, 20, 30, 40, 50});
    int index = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "step " << index++);
        SHORT out[8] = {};
        // Starting at 99 shows that Next writes the count even when it fails.
        ULONG fetched = 99;
        // No step expects this value, so an operation that the switch did not run would fail the
        // check.
        HRESULT hr = E_UNEXPECTED;
        switch (s.op) {
        case Op::Next: hr = e->Next(s.count, out, &fetched); break;
        case Op::NextNoFetched: hr = e->Next(s.count, out, nullptr); break;
        case Op::NextNoElements: hr = e->Next(s.count, nullptr, &fetched); break;
        case Op::Skip: hr = e->Skip(s.count); break;
        case Op::Reset: hr = e->Reset(); break;
        }
        EXPECT_EQ(hr, s.expected);
        // The other operations leave `fetched` at 99, and a range of that length would run past
        // the eight elements of `out`.
        if (s.op == Op::Next || s.op == Op::NextNoElements) {
            EXPECT_EQ(fetched, s.values.size()) << "fetched is 0 after a failure";
            EXPECT_EQ(std::vector<SHORT>(out, out + fetched), s.values);
        }
        if (s.op == Op::NextNoFetched && SUCCEEDED(hr)) {
            EXPECT_EQ(std::vector<SHORT>(out, out + 1), s.values);
        }
    }
    e->Release();
}

// The clone is taken at position 1. The source then reads 2 by itself, and the clone still
// delivers 2 and 3, so the positions are independent.
TEST(AtlEnum, CloneSharesTheListAndOutlivesItsSource)
{
    Probe owner;
    ShortEnum* source = shorts({1, 2, 3}, &owner);
    EXPECT_EQ(owner.count(), 2u) << "the enumerator keeps its owner";
    SHORT out[3] = {};
    ULONG fetched = 0;
    ASSERT_EQ(source->Next(1, out, &fetched), S_OK);

    IEnumShorts* clone = nullptr;
    ASSERT_EQ(source->Clone(&clone), S_OK);
    EXPECT_EQ(source->Clone(nullptr), E_POINTER);
    ASSERT_EQ(source->Next(1, out, &fetched), S_OK);
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(source->Release(), 1u) << "the clone holds its source";
    // The owner gains no reference from the clone: the clone holds the source, and the source
    // holds the owner.
    EXPECT_EQ(owner.count(), 2u);

    ASSERT_EQ(clone->Next(3, out, &fetched), S_FALSE) << "the clone starts where its source stood";
    EXPECT_EQ(std::vector<SHORT>(out, out + fetched), (std::vector<SHORT>{2, 3}));
    IEnumShorts* second = nullptr;
    ASSERT_EQ(clone->Clone(&second), S_OK);
    clone->Release();
    // Reset returns to the start of the shared list, not to the position at which the clone was
    // made.
    ASSERT_EQ(second->Reset(), S_OK);
    ASSERT_EQ(second->Next(3, out, &fetched), S_OK);
    EXPECT_EQ(std::vector<SHORT>(out, out + fetched), (std::vector<SHORT>{1, 2, 3}));
    second->Release();
    EXPECT_EQ(owner.count(), 1u) << "the last clone let the chain go";
}

// Without a list, Next, Skip and Clone fail with E_FAIL. With an empty one they work, and Next and
// Skip report the end with S_FALSE. Reset succeeds in both states.
TEST(AtlEnum, NeverFilledDiffersFromEmpty)
{
    ShortEnum* never = newEnum<ShortEnum>();
    ShortEnum* empty = shorts({});
    SHORT out[2] = {};
    ULONG fetched = 9;
    EXPECT_EQ(never->Next(1, out, &fetched), E_FAIL);
    EXPECT_EQ(fetched, 0u);
    EXPECT_EQ(empty->Next(1, out, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
    EXPECT_EQ(never->Skip(1), E_FAIL);
    EXPECT_EQ(empty->Skip(1), S_FALSE);
    EXPECT_EQ(never->Reset(), S_OK);
    IEnumShorts* clone = nullptr;
    EXPECT_EQ(never->Clone(&clone), E_FAIL);
    EXPECT_EQ(clone, nullptr);
    ASSERT_EQ(empty->Clone(&clone), S_OK);
    EXPECT_EQ(clone->Next(1, out, &fetched), S_FALSE);
    clone->Release();
    never->Release();
    empty->Release();
}

TEST(AtlEnum, CopyPoliciesOwnTheirElements)
{
    // BSTRs arrive as new copies, byte for byte, null stays null.
    const OLECHAR withNul[] = {u'a', 0, u'b'};
    // Each entry catches a different bad copy. Stopping at the first NUL would cut the third to
    // one character, and counting whole characters would lose the odd byte of the three-byte
    // fourth.
    BSTR names[] = {nullptr, SysAllocString(u""), SysAllocStringLen(withNul, 3), SysAllocStringByteLen("abc", 3)};
    NameEnum* e = newEnum<NameEnum>();
    ASSERT_EQ(e->Init(names, names + 4), S_OK);
    BSTR out[4] = {};
    ULONG fetched = 0;
    ASSERT_EQ(e->Next(4, out, &fetched), S_OK);
    EXPECT_EQ(out[0], nullptr);
    for (int i = 1; i < 4; ++i) {
        ASSERT_NE(out[i], nullptr);
        EXPECT_NE(out[i], names[i]);
        EXPECT_EQ(SysStringByteLen(out[i]), SysStringByteLen(names[i]));
        EXPECT_EQ(std::memcmp(out[i], names[i], SysStringByteLen(names[i])), 0);
        SysFreeString(out[i]);
    }

    // Memory running out in the middle of Next takes back what it copied and moves nowhere.
    ASSERT_EQ(e->Reset(), S_OK);
    {
        // The scope ends before the next call, which has to allocate again.
        Com::TaskMemFailureScope exhausted(1);
        EXPECT_EQ(e->Next(4, out, &fetched), E_OUTOFMEMORY);
    }
    EXPECT_EQ(fetched, 0u);
    ASSERT_EQ(e->Next(2, out, &fetched), S_OK) << "the position did not move";
    // Null is the first element. Had the failed call moved past it, the empty string would stand
    // here.
    EXPECT_EQ(out[0], nullptr);
    EXPECT_EQ(SysStringLen(out[1]), 0u);
    SysFreeString(out[1]);
    e->Release();

    NameEnum* failed = newEnum<NameEnum>();
    {
        Com::TaskMemFailureScope exhausted(1);
        EXPECT_EQ(failed->Init(names, names + 4), E_OUTOFMEMORY);
    }
    // Strings copied before the failure do not count as a shorter list; the enumerator answers as
    // if Init had never been called.
    EXPECT_EQ(failed->Next(1, out, &fetched), E_FAIL) << "a failed Init gives no list";
    failed->Release();
    // Init made its own copies, so the originals still belong to the test.
    for (BSTR name : names) {
        SysFreeString(name);
    }

    // Interfaces are held by the list and handed out with a reference.
    Probe a(1), b(2);
    IAlpha* items[] = {&a, &b};
    AlphaEnum* alphas = newEnum<AlphaEnum>();
    ASSERT_EQ(alphas->Init(items, items + 2), S_OK);
    EXPECT_EQ(a.count(), 2u);
    IAlpha* got[2] = {};
    ASSERT_EQ(alphas->Next(2, got, &fetched), S_OK);
    EXPECT_EQ(got[1]->alpha(), 2);
    // One reference is the test's own, one is the list's and one came with `got`.
    EXPECT_EQ(b.count(), 3u);
    got[0]->Release();
    got[1]->Release();
    // The list's references go with the enumerator, which must therefore end before the probes on
    // the stack do.
    alphas->Release();
    EXPECT_EQ(a.count(), 1u);
    EXPECT_EQ(b.count(), 1u);
}

} // namespace EnumTest_test
