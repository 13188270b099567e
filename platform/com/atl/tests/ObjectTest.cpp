// Objects of the framework: interface maps and identity, reference counts, creation and its
// failures, aggregation.
#include "TestInterfaces.h"

#include "com/TaskMem.h"
#include "com/atl/ComBstr.h"
#include "com/atl/ComCoClass.h"
#include "com/atl/ComPtr.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace ObjectTest_test {

// Three interface branches, each with an IUnknown of its own, so identity has to be settled by the
// map: its first entry, IAlpha, answers for IUnknown. IBeta is listed by id because its pointer is
// the IBeta2 one.
class CThree : public CComObjectRootEx<CComMultiThreadModel>,
               public CComCoClass<CThree>,
               public IAlpha,
               public IBeta2,
               public IGamma {
public:
    DECLARE_NOT_AGGREGATABLE(CThree)

    BEGIN_COM_MAP(CThree)
    COM_INTERFACE_ENTRY(IAlpha)
    COM_INTERFACE_ENTRY(IBeta2)
    COM_INTERFACE_ENTRY_IID(IID_IBeta, IBeta2)
    COM_INTERFACE_ENTRY(IGamma)
    END_COM_MAP()

    int32_t alpha() override { return 1; }
    // The methods return different numbers, so a call that went through the wrong interface
    // pointer would show.
    int32_t beta() override { return 2; }
    int32_t beta2() override { return 22; }
    int32_t gamma() override { return 3; }
};

// A base with a map of its own, and a class that chains to it.
class CChainBase : public CComObjectRootEx<CComMultiThreadModel>, public IAlpha {
public:
    BEGIN_COM_MAP(CChainBase)
    COM_INTERFACE_ENTRY(IAlpha)
    END_COM_MAP()
    int32_t alpha() override { return 10; }
};

class CChained : public CChainBase, public IGamma {
public:
    // The chain entry stands first, so the first entry of the base map gives the identity. With
    // IGamma first, IUnknown would be another pointer.
    BEGIN_COM_MAP(CChained)
    COM_INTERFACE_ENTRY_CHAIN(CChainBase)
    COM_INTERFACE_ENTRY(IGamma)
    END_COM_MAP()
    int32_t gamma() override { return 30; }
};

// What happens inside a creation, for the class below.
struct Trace {
    // The first two fields are inputs that a case sets by position, so their order matters. The
    // counters after them fall back to 0 with each new Trace.
    HRESULT finalConstructResult = S_OK;
    bool throwInFinalConstruct = false;
    int constructed = 0;
    int finalReleased = 0;
    int destroyed = 0;
};
Trace trace;

// Reports each stage of its life to trace, so a test can tell how far a creation went and whether
// it was undone.
class CTraced : public CComObjectRootEx<CComMultiThreadModel>, public CComCoClass<CTraced>, public IAlpha {
public:
    DECLARE_NOT_AGGREGATABLE(CTraced)
    BEGIN_COM_MAP(CTraced)
    COM_INTERFACE_ENTRY(IAlpha)
    END_COM_MAP()

    // An empty label, as the server's components have: its copy throws when memory runs out.
    CTraced() : label(u"") { ++trace.constructed; }
    // When label's constructor throws, neither the constructor body nor this destructor runs, so
    // constructed and destroyed both stay at 0.
    ~CTraced() override { ++trace.destroyed; }

    HRESULT FinalConstruct()
    {
        // A reference taken and dropped here must not end the object.
        GetUnknown()->AddRef();
        // Creation hands the object out with a count of 0. Without protection during
        // FinalConstruct, this pair would go 0, 1, 0 and delete the object in the middle of its
        // own method.
        GetUnknown()->Release();
        if (trace.throwInFinalConstruct) {
            // Not a CAtlException, so it carries no HRESULT; the creator answers E_FAIL for it.
            throw std::runtime_error("construction failed");
        }
        return trace.finalConstructResult;
    }
    void FinalRelease() { ++trace.finalReleased; }

    int32_t alpha() override { return 4; }

    CComBSTR label;
};

// An aggregatable class, and an outer object that aggregates it and answers IGamma through it.
class CInner : public CComObjectRootEx<CComMultiThreadModel>, public CComCoClass<CInner>, public IGamma {
public:
    BEGIN_COM_MAP(CInner)
    COM_INTERFACE_ENTRY(IGamma)
    END_COM_MAP()
    int32_t gamma() override { return 5; }
};

// Shows the outer half of the aggregation contract: it answers its own interfaces, sends other
// requests to the inner object, and owns that object through its own IUnknown.
class Outer final : public IAlpha {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        // IUnknown has to be answered here and never by the inner object, or the aggregate would
        // have two identities.
        if (iid == IID_IUnknown || iid == IID_IAlpha) {
            *object = static_cast<IAlpha*>(this);
            AddRef();
            return S_OK;
        }
        // inner is the one interface of the inner object that does not delegate to its outer
        // object. Asking through a delegating one would come straight back here without end.
        return inner->QueryInterface(iid, object);
    }
    ULONG AddRef() override { return ++count; }
    ULONG Release() override
    {
        ULONG n = --count;
        if (n == 0) {
            // Destroying the object also destroys the inner holder, which releases the inner
            // object. The result is kept in n because count is gone after this.
            delete this;
        }
        return n;
    }
    int32_t alpha() override { return 6; }

    // Starts at 1 for whoever made the object. Not atomic: one thread uses it.
    ULONG count = 1;
    CComPtr<IUnknown> inner;
};

std::string name(REFIID iid)
{
    return Com::guidToString8(iid);
}

TEST(AtlObject, QueryInterfaceIdentityAndNoInterface)
{
    CComObject<CThree>* object = nullptr;
    ASSERT_EQ(CComObject<CThree>::CreateInstance(&object), S_OK);
    // CreateInstance leaves the count at 0, so without this reference the first query and its
    // release would end the object.
    object->AddRef();
    IUnknown* identity = object->GetUnknown();
    EXPECT_EQ(identity, static_cast<IUnknown*>(static_cast<IAlpha*>(object))) << "the first entry is the identity";

    // Every starting interface is tried with every id below, 5 times 7 queries, because COM
    // requires the answer not to depend on the interface that was asked.
    const IID* through[] = {&IID_IUnknown, &IID_IAlpha, &IID_IBeta, &IID_IBeta2, &IID_IGamma};
    struct Case {
        const IID* asked;
        void* expected;
    };
    const Case cases[] = {
        {&IID_IUnknown, identity},
        {&IID_IAlpha, static_cast<IAlpha*>(object)},
        {&IID_IBeta, static_cast<IBeta*>(static_cast<IBeta2*>(object))},
        {&IID_IBeta2, static_cast<IBeta2*>(object)},
        {&IID_IGamma, static_cast<IGamma*>(object)},
        {&IID_IEvents, nullptr},
        {&IID_IClassFactory, nullptr},
    };
    for (const IID* start : through) {
        CComPtr<IUnknown> from;
        ASSERT_EQ(object->QueryInterface(*start, reinterpret_cast<void**>(&from)), S_OK);
        for (const Case& c : cases) {
            SCOPED_TRACE(name(*start) + " -> " + name(*c.asked));
            // A non-null start value shows that a failed query writes null instead of leaving the
            // pointer alone.
            void* got = reinterpret_cast<void*>(0x1);
            HRESULT hr = from->QueryInterface(*c.asked, &got);
            EXPECT_EQ(hr, c.expected != nullptr ? S_OK : E_NOINTERFACE);
            EXPECT_EQ(got, c.expected) << "E_NOINTERFACE nulls the out pointer";
            if (got != nullptr) {
                // The cast from void* holds because each of these interfaces derives from IUnknown
                // alone, directly or through IBeta, so they share its address.
                static_cast<IUnknown*>(got)->Release();
            }
        }
    }
    EXPECT_EQ(static_cast<IBeta*>(static_cast<IBeta2*>(object))->beta(), 2);
    EXPECT_EQ(object->QueryInterface(IID_IAlpha, nullptr), E_POINTER);
    // Only the reference taken at the start is left; a query that counted twice would show here.
    EXPECT_EQ(object->referenceCount(), 1) << "every query above was released";
    object->Release();
}

TEST(AtlObject, ChainedMapKeepsTheBaseIdentity)
{
    CComPtr<IGamma> gamma;
    // CChained has no CComCoClass and so no creation function of its own; the creator template is
    // used directly and returns the first reference through the query.
    ASSERT_EQ(CComCreator<CComObject<CChained>>::CreateInstance(nullptr, COM_IID_OUT(&gamma)), S_OK);
    CComPtr<IUnknown> viaGamma;
    CComPtr<IAlpha> alpha;
    ASSERT_EQ(gamma->QueryInterface(&viaGamma), S_OK);
    ASSERT_EQ(gamma.QueryInterface(&alpha), S_OK);
    EXPECT_EQ(viaGamma.p, static_cast<IUnknown*>(alpha.p)) << "IUnknown is the chained base's first entry";
    EXPECT_EQ(alpha->alpha(), 10);
    EXPECT_EQ(gamma->gamma(), 30);
}

TEST(AtlObject, ReferenceCountAndModuleLock)
{
    // Later checks compare with this value, so locks held elsewhere do not matter.
    LONG locks = Com::moduleLockCount();
    CComObject<CThree>* object = nullptr;
    ASSERT_EQ(CComObject<CThree>::CreateInstance(&object), S_OK);
    EXPECT_EQ(object->referenceCount(), 0) << "CreateInstance leaves the first reference to the caller";
    EXPECT_EQ(Com::moduleLockCount(), locks + 1) << "a living object holds a module lock";
    EXPECT_EQ(object->AddRef(), 1u);
    IGamma* gamma = nullptr;
    ASSERT_EQ(object->QueryInterface(&gamma), S_OK);
    EXPECT_EQ(object->referenceCount(), 2);
    EXPECT_EQ(gamma->Release(), 1u);
    // The count goes 0, 1, 2, 1, 0 over this test. The last step deletes the object and gives its
    // module lock back, so object must not be used after it.
    EXPECT_EQ(object->Release(), 0u);
    EXPECT_EQ(Com::moduleLockCount(), locks);
}

TEST(AtlObject, FailedCreationLeavesNothing)
{
    struct Case {
        const char* what;
        HRESULT finalConstruct;
        bool throwInFinalConstruct;
        uint32_t allocations; // task allocator successes left during the creation
        HRESULT expected;
        int finalReleased;
    };
    // FinalRelease is expected once when FinalConstruct ran and failed, by result or by exception.
    // It is not expected when the constructor itself failed, since there was no object yet.
    const Case cases[] = {
        {"success", S_OK, false, UINT32_MAX, S_OK, 0},
        {"FinalConstruct fails", E_ACCESSDENIED, false, UINT32_MAX, E_ACCESSDENIED, 1},
        {"FinalConstruct throws", S_OK, true, UINT32_MAX, E_FAIL, 1},
        {"the constructor runs out of memory", S_OK, false, 0, E_OUTOFMEMORY, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        trace = Trace{c.finalConstruct, c.throwInFinalConstruct};
        LONG locks = Com::moduleLockCount();
        IAlpha* alpha = reinterpret_cast<IAlpha*>(0x1);
        HRESULT hr;
        {
            // Optional, so that only the case with a limit installs one. The inner block ends the
            // limit before the checks, which may need memory themselves.
            std::optional<Com::TaskMemFailureScope> exhausted;
            if (c.allocations != UINT32_MAX) {
                exhausted.emplace(c.allocations);
            }
            hr = CTraced::CreateInstance(&alpha);
        }
        EXPECT_EQ(hr, c.expected);
        if (SUCCEEDED(hr)) {
            EXPECT_EQ(alpha->alpha(), 4);
            EXPECT_EQ(trace.destroyed, 0) << "AddRef and Release inside FinalConstruct keep the object";
            alpha->Release();
        } else {
            EXPECT_EQ(alpha, nullptr);
        }
        // Both are 1 after a failure in FinalConstruct and both 0 when the constructor threw.
        EXPECT_EQ(trace.destroyed, trace.constructed) << "a failed creation destroys what it made";
        // On success the Release above ran FinalRelease, so 1 is expected whatever the table says.
        EXPECT_EQ(trace.finalReleased, SUCCEEDED(hr) ? 1 : c.finalReleased);
        EXPECT_EQ(Com::moduleLockCount(), locks);
    }
}

TEST(AtlObject, AggregationRefusedOrDelegated)
{
    // Refused by the class's declaration; and a class object never aggregates for another id.
    IUnknown* outerProbe = reinterpret_cast<IUnknown*>(0x10);
    void* got = reinterpret_cast<void*>(0x1);
    // The outer pointer is a made-up address, which works only because the refusal comes before
    // any use of it.
    EXPECT_EQ(CThree::CreatorClass::CreateInstance(outerProbe, IID_IUnknown, &got), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(got, nullptr);

    auto* outer = new Outer;
    // The outer object asks for IUnknown, the one id allowed when aggregating, and gets the inner
    // object's own IUnknown, stored in inner for later queries.
    ASSERT_EQ(CInner::CreatorClass::CreateInstance(static_cast<IAlpha*>(outer), COM_IID_OUT(&outer->inner)), S_OK);
    EXPECT_EQ(outer->count, 1u) << "the inner object does not count its outer object";

    IGamma* gamma = nullptr;
    // Outer does not know IGamma, so the query goes on to the inner object. The reference it adds
    // lands on the outer count, from 1 to 2.
    ASSERT_EQ(outer->QueryInterface(COM_IID_OUT(&gamma)), S_OK);
    EXPECT_EQ(gamma->gamma(), 5);
    EXPECT_EQ(outer->count, 2u) << "the inner interface counts into the outer object";
    IUnknown* identity = nullptr;
    ASSERT_EQ(gamma->QueryInterface(&identity), S_OK);
    EXPECT_EQ(identity, static_cast<IUnknown*>(static_cast<IAlpha*>(outer))) << "the aggregate has one identity";
    IAlpha* alpha = nullptr;
    // CInner has no IAlpha in its map; the answer can only come from the outer object, to which
    // the inner interface passes its queries.
    ASSERT_EQ(gamma->QueryInterface(&alpha), S_OK);
    EXPECT_EQ(alpha->alpha(), 6);
    // The count stands at 4 here: the creator, gamma, identity and alpha. These three releases
    // bring it back to 1, and the last one ends both objects.
    identity->Release();
    alpha->Release();
    gamma->Release();
    outer->Release(); // releases the inner object with it (the sanitizer build sees a leak else)
}

} // namespace ObjectTest_test
