// Calls between two ends of a connection in this process: what crosses, identity, references,
// error information and the end of a connection.
#include "TestInterfaces.h"

#include "com/Apartment.h"
#include "com/atl/ComCoClass.h"
#include "com/atl/ComPtr.h"
#include "com/atl/ConnectionPoint.h"
#include "testing/OpenDescriptors.h"
#include "win32/process/Thread.h"
#include "win32/windows/Message.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <future>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace ConnectionTest_test {

using namespace RpcTest;
using Com::Rpc::Connection;
using Com::Rpc::ConnectionOptions;

IUnknown* identityOf(IUnknown* object)
{
    IUnknown* identity = nullptr;
    EXPECT_EQ(object->QueryInterface(&identity), S_OK);
    identity->Release();
    return identity;
}

BSTR bytesBstr(const char* bytes, UINT length)
{
    return SysAllocStringByteLen(bytes, length);
}

bool sameBstr(BSTR a, BSTR b)
{
    if (a == nullptr || b == nullptr) {
        return a == b;
    }
    return SysStringByteLen(a) == SysStringByteLen(b) && std::memcmp(a, b, SysStringByteLen(a)) == 0;
}

bool sameVariant(const VARIANT& a, const VARIANT& b);

bool sameArray(VARTYPE vt, SAFEARRAY* a, SAFEARRAY* b)
{
    if (a == nullptr || b == nullptr) {
        return a == b;
    }
    if (a->cDims != b->cDims || a->cbElements != b->cbElements) {
        return false;
    }
    size_t count = 1;
    for (USHORT i = 0; i < a->cDims; ++i) {
        if (a->rgsabound[i].cElements != b->rgsabound[i].cElements ||
            a->rgsabound[i].lLbound != b->rgsabound[i].lLbound) {
            return false;
        }
        count *= a->rgsabound[i].cElements;
    }
    for (size_t i = 0; i < count; ++i) {
        if (vt == VT_BSTR) {
            if (!sameBstr(static_cast<BSTR*>(a->pvData)[i], static_cast<BSTR*>(b->pvData)[i])) {
                return false;
            }
        } else if (vt == VT_VARIANT) {
            if (!sameVariant(static_cast<VARIANT*>(a->pvData)[i], static_cast<VARIANT*>(b->pvData)[i])) {
                return false;
            }
        } else if (std::memcmp(static_cast<BYTE*>(a->pvData) + i * a->cbElements,
                               static_cast<BYTE*>(b->pvData) + i * b->cbElements, a->cbElements) != 0) {
            return false; // plain values, and interface pointers by address
        }
    }
    return true;
}

bool sameVariant(const VARIANT& a, const VARIANT& b)
{
    if (a.vt != b.vt) {
        return false;
    }
    if ((a.vt & VT_ARRAY) != 0) {
        return sameArray(static_cast<VARTYPE>(a.vt & VT_TYPEMASK), a.parray, b.parray);
    }
    switch (a.vt) {
    case VT_EMPTY:
    case VT_NULL: return true;
    case VT_BSTR: return sameBstr(a.bstrVal, b.bstrVal);
    case VT_UNKNOWN: return a.punkVal == b.punkVal;
    default: return a.llVal == b.llVal || (a.vt == VT_R8 && std::isnan(a.dblVal) && std::isnan(b.dblVal));
    }
}

// An owned VARIANT for the tables.
struct Var {
    VARIANT v{};
    Var() = default;
    Var(const Var&) = delete;
    ~Var() { VariantClear(&v); }
};

SAFEARRAY* variantArray(std::vector<VARIANT> elements)
{
    SAFEARRAYBOUND bound{static_cast<ULONG>(elements.size()), 1};
    SAFEARRAY* array = SafeArrayCreate(VT_VARIANT, 1, &bound);
    for (LONG i = 0; i < LONG(elements.size()); ++i) {
        LONG index = i + 1;
        SafeArrayPutElement(array, &index, &elements[size_t(i)]);
        VariantClear(&elements[size_t(i)]);
    }
    return array;
}

VARIANT unknownVariant(IUnknown* object)
{
    VARIANT v{};
    v.vt = VT_UNKNOWN;
    v.punkVal = object;
    object->AddRef();
    return v;
}

// Two ends in this process: the server end offers a Sample, the client end holds its proxy.
class RpcConnection : public ::testing::Test {
protected:
    void SetUp() override
    {
        sample = new Sample;
        ConnectionOptions offer;
        offer.root = static_cast<ISample2*>(sample);
        std::tie(server, client) = Connection::openPair(offer, {});
        ASSERT_TRUE(server && client);
        ASSERT_EQ(client->getRoot(&remote), S_OK);
    }

    void TearDown() override
    {
        if (remote != nullptr) {
            remote->Release();
        }
        sample->gate.open();
        client->close();
        server->close();
        sample->Release();
        EXPECT_TRUE(LiveObjects::instance().waitFor(0)) << "objects still alive after both ends closed";
    }

    Sample* sample = nullptr;
    ISample2* remote = nullptr;
    std::shared_ptr<Connection> server, client;
};

TEST_F(RpcConnection, ScalarsCrossAtTheirWidths)
{
    struct Case {
        LONG a;
        SHORT b;
        enShade c;
        GUID d;
        DOUBLE e;
        BYTE f;
        LONGLONG g;
    };
    const Case cases[] = {
        {INT32_MIN, INT16_MIN, shadeDark, IID_ISample, -0.5, 255, INT64_MIN},
        {INT32_MAX, INT16_MAX, shadeLight, GUID_NULL, std::numeric_limits<double>::infinity(), 0, INT64_MAX},
    };
    for (const Case& c : cases) {
        LONG a = 0;
        SHORT b = 0;
        enShade shade{};
        GUID d{};
        DOUBLE e = 0;
        BYTE f = 1;
        LONGLONG g = 0;
        EXPECT_EQ(remote->Numbers(c.a, c.b, c.c, c.d, c.e, c.f, c.g, &a, &b, &shade, &d, &e, &f, &g), S_FALSE)
            << "a success code other than S_OK crosses as it is";
        EXPECT_EQ(a, c.a);
        EXPECT_EQ(b, c.b);
        EXPECT_EQ(shade, c.c);
        EXPECT_EQ(d, c.d);
        EXPECT_EQ(e, c.e);
        EXPECT_EQ(f, c.f);
        EXPECT_EQ(g, c.g);
        // An optional [out] left null reaches the callee as null.
        EXPECT_EQ(remote->Numbers(c.a, c.b, c.c, c.d, c.e, c.f, c.g, &a, &b, &shade, &d, &e, &f, nullptr), S_FALSE);
    }
}

TEST_F(RpcConnection, StringsKeepNullEmptyOddLengthsAndEmbeddedNuls)
{
    struct Case {
        const char* name;
        BSTR text;
    };
    Case cases[] = {
        {"null", nullptr},
        {"empty", SysAllocString(u"")},
        {"text", SysAllocString(u"Zelk \u20AC")},
        {"embedded NUL", SysAllocStringLen(u"a\0b\0", 4)},
        {"odd byte length", bytesBstr("abc", 3)},
    };
    for (Case& c : cases) {
        BSTR copy = nullptr;
        ULONG byteLength = 99;
        LONG wasNull = -1;
        ASSERT_EQ(remote->Text(c.text, &copy, &byteLength, &wasNull), S_OK) << c.name;
        EXPECT_EQ(wasNull, c.text == nullptr ? 1 : 0) << c.name;
        EXPECT_EQ(byteLength, SysStringByteLen(c.text)) << c.name;
        EXPECT_TRUE(sameBstr(copy, c.text)) << c.name;
        SysFreeString(copy);

        // In and out: the callee replaces the string; the caller's old one is freed.
        BSTR text = c.text == nullptr ? nullptr : SysAllocStringLen(c.text, SysStringLen(c.text));
        ASSERT_EQ(remote->Append(&text), S_OK) << c.name;
        std::u16string expected(c.text == nullptr ? u"" : std::u16string(c.text, SysStringLen(c.text)));
        expected += u'!';
        EXPECT_EQ(std::u16string(text, SysStringLen(text)), expected) << c.name;
        SysFreeString(text);
        SysFreeString(c.text);
    }
}

TEST_F(RpcConnection, OneProxyPerObjectAndOwnObjectsComeHome)
{
    ISample* base = nullptr;
    ASSERT_EQ(remote->QueryInterface(&base), S_OK);
    ISample2* again = nullptr;
    ASSERT_EQ(client->getRoot(&again), S_OK);
    EXPECT_EQ(identityOf(remote), identityOf(base));
    EXPECT_EQ(identityOf(remote), identityOf(again));
    EXPECT_EQ(again, remote) << "one interface proxy per interface id";
    EXPECT_EQ(client->importedObjects(), 1u);
    EXPECT_EQ(server->exportedObjects(), 1u);

    // The server's own object, sent back, is the original pointer there.
    LONG same = 0;
    EXPECT_EQ(remote->IsSelf(base, &same), S_OK);
    EXPECT_EQ(same, 1);

    // A client object sent out and back is the client's original pointer again.
    auto* sink = new Sink;
    ASSERT_EQ(remote->Keep(sink), S_OK);
    EXPECT_NE(sample->kept.at(0), static_cast<IUnknown*>(sink)) << "the server holds a proxy";
    IUnknown* back = nullptr;
    ASSERT_EQ(remote->GiveBack(&back), S_OK);
    EXPECT_EQ(back, static_cast<IUnknown*>(static_cast<ISink*>(sink)));
    back->Release();
    sink->Release();
    again->Release();
    base->Release();
}

TEST_F(RpcConnection, QueryInterfaceAsksTheRemoteObject)
{
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(remote->QueryInterface(IID_ISink, &object), E_NOINTERFACE) << "declared, but not the object's";
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(remote->QueryInterface(IID_IUndeclared, &object), E_NOINTERFACE) << "no remoting";
    EXPECT_EQ(remote->QueryInterface(IID_ISink, nullptr), E_POINTER);

    ISupportErrorInfo* support = nullptr;
    ASSERT_EQ(remote->QueryInterface(&support), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_ISample), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_ISink), S_FALSE);
    support->Release();
}

TEST_F(RpcConnection, DerivedInterfaceContinuesItsBaseSlots)
{
    const Com::Rpc::InterfaceInfo& info = Com::Rpc::Remoting<ISample2>::info();
    ASSERT_EQ(info.methodCount, 18u);
    EXPECT_STREQ(info.methods[0], "Numbers");
    EXPECT_STREQ(info.methods[16], "Nothing");
    EXPECT_STREQ(info.methods[17], "Extra");
    EXPECT_EQ(Com::Rpc::findInterface(IID_ISample2), &info);

    LONG value = 0;
    EXPECT_EQ(remote->Extra(&value), S_OK);
    EXPECT_EQ(value, 2002);
    EXPECT_EQ(remote->Nothing(), S_OK);
}

// Two ends in this process whose server end offers a LocalCalls object.
class RpcLocalCalls : public ::testing::Test {
protected:
    void SetUp() override
    {
        local = new LocalCalls;
        ConnectionOptions offer;
        offer.root = local;
        std::tie(server, client) = Connection::openPair(offer, {});
        ASSERT_TRUE(server && client);
        ASSERT_EQ(client->getRoot(&remote), S_OK);
    }

    void TearDown() override
    {
        if (remote != nullptr) {
            remote->Release();
        }
        client->close();
        server->close();
        local->Release();
        EXPECT_TRUE(LiveObjects::instance().waitFor(0));
    }

    LocalCalls* local = nullptr;
    ILocalCalls* remote = nullptr;
    std::shared_ptr<Connection> server, client;
};

// A local-only method: its proxy answers E_NOTIMPL without sending a frame and leaves its
// parameters alone; the methods after it keep their slots.
TEST_F(RpcLocalCalls, TheProxyAnswersWithoutSendingAndLaterSlotsKeepTheirNumbers)
{
    const Com::Rpc::InterfaceInfo& info = Com::Rpc::Remoting<ILocalCalls>::info();
    ASSERT_EQ(info.methodCount, 4u);
    EXPECT_STREQ(info.methods[1], "Peek");
    EXPECT_FALSE(info.localOnly[0]);
    EXPECT_TRUE(info.localOnly[1]);
    EXPECT_FALSE(info.localOnly[2]);

    ULONG size = 0;
    EXPECT_EQ(remote->Size(&size), S_OK);
    EXPECT_EQ(size, 4u);
    BYTE untouched = 0;
    BYTE* data = &untouched;
    EXPECT_EQ(remote->Peek(remote, &data), E_NOTIMPL);
    EXPECT_EQ(data, &untouched);
    LONG last = 0;
    EXPECT_EQ(remote->Last(&last), S_OK);
    EXPECT_EQ(last, 4);
    EXPECT_EQ(local->calls, 2) << "the local-only method never reached the object";

    // With the other end gone, a call that sends fails as disconnected; the local-only one
    // still answers E_NOTIMPL, since it sends nothing.
    server->close();
    ASSERT_TRUE(client->waitClosed(30000));
    EXPECT_EQ(remote->Size(&size), RPC_E_DISCONNECTED);
    EXPECT_EQ(remote->Peek(nullptr, &data), E_NOTIMPL);
}

// A dispatch pointer has no remoting: null crosses, an object is refused and released.
TEST_F(RpcLocalCalls, OnlyANullDispatchPointerCrosses)
{
    IDispatch* script = reinterpret_cast<IDispatch*>(remote); // not null, so it is seen cleared
    EXPECT_EQ(remote->Script(&script), S_OK);
    EXPECT_EQ(script, nullptr);

    auto* dispatch = new Dispatch;
    local->script = dispatch;
    script = reinterpret_cast<IDispatch*>(remote);
    EXPECT_EQ(remote->Script(&script), E_NOINTERFACE);
    EXPECT_EQ(script, nullptr);
    EXPECT_EQ(dispatch->refs(), 1u) << "the reference the callee gave is released on its side";
    local->script = nullptr;
    dispatch->Release();
}

TEST_F(RpcConnection, VariantsAndArraysCrossRecursively)
{
    auto* sink = new Sink;
    IUnknown* own = nullptr; // the server's object, as the client holds it
    ASSERT_EQ(remote->QueryInterface(&own), S_OK);

    std::vector<std::unique_ptr<Var>> cases;
    auto add = [&](VARTYPE vt, auto set) {
        cases.push_back(std::make_unique<Var>());
        cases.back()->v.vt = vt;
        set(cases.back()->v);
    };
    add(VT_EMPTY, [](VARIANT&) {});
    add(VT_NULL, [](VARIANT&) {});
    add(VT_I2, [](VARIANT& v) { v.iVal = -2; });
    add(VT_I4, [](VARIANT& v) { v.lVal = INT32_MIN; });
    add(VT_R8, [](VARIANT& v) { v.dblVal = 3.25; });
    add(VT_BOOL, [](VARIANT& v) { v.boolVal = VARIANT_TRUE; });
    add(VT_CY, [](VARIANT& v) { v.cyVal.int64 = -123456789; });
    add(VT_I8, [](VARIANT& v) { v.llVal = INT64_MIN; });
    add(VT_UI1, [](VARIANT& v) { v.bVal = 0xFE; });
    add(VT_ERROR, [](VARIANT& v) { v.scode = E_FAIL; });
    add(VT_BSTR, [](VARIANT& v) { v.bstrVal = nullptr; });
    add(VT_BSTR, [](VARIANT& v) { v.bstrVal = SysAllocStringLen(u"x\0y", 3); });
    add(VT_UNKNOWN, [](VARIANT& v) { v.punkVal = nullptr; });
    add(VT_UNKNOWN, [&](VARIANT& v) { v = unknownVariant(sink); });
    add(VT_ARRAY | VT_I4, [](VARIANT& v) {
        SAFEARRAYBOUND bounds[2] = {{3, -1}, {2, 5}};
        v.parray = SafeArrayCreate(VT_I4, 2, bounds);
        for (LONG i = 0; i < 6; ++i) {
            static_cast<LONG*>(v.parray->pvData)[i] = i * 1000 - 1;
        }
    });
    add(VT_ARRAY | VT_BSTR, [](VARIANT& v) {
        SAFEARRAYBOUND bound{2, 0};
        v.parray = SafeArrayCreate(VT_BSTR, 1, &bound);
        static_cast<BSTR*>(v.parray->pvData)[1] = SysAllocString(u"second");
    });
    // An array of VARIANTs with interface pointers of both sides, a string and a nested array.
    add(VT_ARRAY | VT_VARIANT, [&](VARIANT& v) {
        VARIANT text{};
        text.vt = VT_BSTR;
        text.bstrVal = SysAllocString(u"inside");
        VARIANT inner{};
        inner.vt = VT_ARRAY | VT_VARIANT;
        inner.parray = variantArray({unknownVariant(sink)});
        v.parray = variantArray({unknownVariant(sink), unknownVariant(own), text, inner, VARIANT{}});
    });
    add(VT_ARRAY | VT_UNKNOWN, [&](VARIANT& v) {
        SAFEARRAYBOUND bound{3, 0};
        v.parray = SafeArrayCreate(VT_UNKNOWN, 1, &bound);
        LONG i = 0;
        SafeArrayPutElement(v.parray, &i, static_cast<ISink*>(sink));
        i = 2;
        SafeArrayPutElement(v.parray, &i, own);
    });

    for (size_t i = 0; i < cases.size(); ++i) {
        Var copy;
        ASSERT_EQ(remote->Echo(cases[i]->v, &copy.v), S_OK) << "case " << i;
        EXPECT_TRUE(sameVariant(cases[i]->v, copy.v)) << "case " << i << " did not come back whole";
    }

    // On the server side the server's own object arrived as the original pointer and the
    // client's sink as a proxy.
    {
        std::lock_guard lock(sample->mutex);
        ASSERT_EQ(sample->lastEcho.vt, VT_ARRAY | VT_UNKNOWN);
        auto* elements = static_cast<IUnknown**>(sample->lastEcho.parray->pvData);
        EXPECT_EQ(elements[2], static_cast<IUnknown*>(static_cast<ISample2*>(sample)));
        EXPECT_NE(elements[0], nullptr);
        EXPECT_NE(elements[0], static_cast<IUnknown*>(static_cast<ISink*>(sink)));
        EXPECT_EQ(elements[1], nullptr);
        VariantClear(&sample->lastEcho); // it holds the sample itself
    }
    own->Release();
    sink->Release();
}

TEST_F(RpcConnection, RefusedArgumentsSendNothingAndTakeBackTheirReferences)
{
    auto* sink = new Sink;
    LONG number = 7;
    Var byRef;
    byRef.v.vt = VT_BYREF | VT_I4;
    byRef.v.plVal = &number;
    // The sink is exported before the reference is refused; the refusal takes it back.
    Var mixed;
    mixed.v.vt = VT_ARRAY | VT_VARIANT;
    VARIANT refused{};
    refused.vt = VT_BYREF | VT_I4;
    refused.plVal = &number;
    mixed.v.parray = variantArray({unknownVariant(sink), VARIANT{}});
    static_cast<VARIANT*>(mixed.v.parray->pvData)[1] = refused; // no copy: VariantCopy keeps byref pointers
    // Nesting past the limit.
    Var deep;
    deep.v.vt = VT_I4;
    for (int i = 0; i < 40; ++i) {
        VARIANT inner = deep.v;
        deep.v.vt = VT_ARRAY | VT_VARIANT;
        deep.v.parray = variantArray({inner});
    }

    struct Case {
        const char* name;
        const VARIANT* value;
        HRESULT expected;
    } cases[] = {
        {"by reference", &byRef.v, DISP_E_BADVARTYPE},
        {"by reference after an interface", &mixed.v, DISP_E_BADVARTYPE},
        {"too deep", &deep.v, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        VARIANT copy;
        copy.vt = VT_I4;
        copy.lVal = 5;
        EXPECT_EQ(remote->Echo(*c.value, &copy), c.expected) << c.name;
        EXPECT_EQ(copy.vt, VT_EMPTY) << c.name << ": the [out] VARIANT is cleared";
        EXPECT_EQ(client->exportedObjects(), 0u) << c.name;
    }
    EXPECT_EQ(sink->refs(), 2u) << "the test's reference and the array's";
    sink->Release();
}

TEST_F(RpcConnection, DeepRecordsArriveWholeAndBelongToTheCaller)
{
    for (ULONG id : {1u, 2u}) {
        TestIdentity identity{};
        ASSERT_EQ(remote->Identify(id, &identity), S_OK);
        EXPECT_TRUE(isIdentity(identity, id)) << id;
        freeIdentity(identity); // with the caller's allocator: a leak or a double free shows in the sanitizer build
    }

    TestIdentity many[4] = {};
    ULONG fetched = 0;
    EXPECT_EQ(remote->Identities(3, 4, many, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 3u);
    for (ULONG i = 0; i < fetched; ++i) {
        EXPECT_TRUE(isIdentity(many[i], 3 + i));
        freeIdentity(many[i]);
    }
    EXPECT_EQ(many[3].Name, nullptr);
    EXPECT_EQ(many[3].pRanges, nullptr);
}

TEST_F(RpcConnection, ByteBuffersWithInAndOutLengths)
{
    constexpr ULONG megabyte = 1u << 20;
    struct Case {
        ULONG request;
        ULONG capacity;
    } cases[] = {{megabyte, megabyte}, {10, 4}, {0, 8}};
    for (const Case& c : cases) {
        std::vector<BYTE> request(c.request), response(c.capacity + 1, 0xEE);
        for (ULONG i = 0; i < c.request; ++i) {
            request[i] = static_cast<BYTE>(i * 7 + i / 251);
        }
        ULONG length = c.capacity;
        ASSERT_EQ(remote->Transfer(c.request, request.data(), &length, response.data()), S_OK);
        const ULONG expected = std::min(c.request, c.capacity);
        ASSERT_EQ(length, expected);
        bool same = true;
        for (ULONG i = 0; i < expected; ++i) {
            same = same && response[i] == static_cast<BYTE>(request[c.request - 1 - i] ^ 0x5A);
        }
        EXPECT_TRUE(same) << c.request << " bytes";
        EXPECT_EQ(response[c.capacity], 0xEE) << "nothing written past the capacity";
    }

    BYTE buffer[128];
    for (int i = 0; i < 128; ++i) {
        buffer[i] = static_cast<BYTE>(i);
    }
    ASSERT_EQ(remote->Patch(128, buffer), S_OK);
    for (int i = 0; i < 128; ++i) {
        ASSERT_EQ(buffer[i], static_cast<BYTE>(i + 1));
    }
}

TEST_F(RpcConnection, ArraysOfInterfacesWithSizeAndFetchedCount)
{
    Sink* sinks[3] = {new Sink, new Sink, new Sink};
    for (Sink* s : sinks) {
        ASSERT_EQ(remote->Keep(s), S_OK);
    }

    struct Case {
        ULONG count;
        bool withFetched;
        HRESULT hr;
        ULONG fetched;
    } cases[] = {
        {2, true, S_OK, 2},
        {5, true, S_FALSE, 3},
        {1, false, S_OK, 1},      // no fetched count: all of them after S_OK
        {2, false, E_POINTER, 0}, // refused by the callee: nothing comes back
    };
    for (const Case& c : cases) {
        IUnknown* items[5] = {};
        ULONG fetched = 77;
        EXPECT_EQ(remote->Items(c.count, items, c.withFetched ? &fetched : nullptr), c.hr) << c.count;
        if (c.withFetched) {
            EXPECT_EQ(fetched, c.fetched);
        }
        for (ULONG i = 0; i < 5; ++i) {
            if (i < c.fetched) {
                EXPECT_EQ(items[i], static_cast<IUnknown*>(static_cast<ISink*>(sinks[i]))) << "home again";
                items[i]->Release();
            } else {
                EXPECT_EQ(items[i], nullptr) << c.count << ": element " << i;
            }
        }
    }
    for (Sink* s : sinks) {
        s->Release();
    }
}

TEST_F(RpcConnection, ErrorInfoTravelsWithTheFailure)
{
    BSTR description = SysAllocString(u"Port 7 is \u00FCsed");
    EXPECT_EQ(remote->Fail(E_ACCESSDENIED, description), E_ACCESSDENIED);
    IErrorInfo* info = nullptr;
    ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
    BSTR text = nullptr, source = nullptr;
    GUID guid{};
    DWORD context = 0;
    info->GetDescription(&text);
    info->GetSource(&source);
    info->GetGUID(&guid);
    info->GetHelpContext(&context);
    EXPECT_EQ(std::u16string(text), std::u16string(description));
    EXPECT_EQ(std::u16string(source), u"RpcTest.Sample");
    EXPECT_EQ(guid, IID_ISample);
    EXPECT_EQ(context, 42u);
    SysFreeString(text);
    SysFreeString(source);
    SysFreeString(description);
    info->Release();

    // A call that sets none leaves none behind.
    EXPECT_EQ(remote->Nothing(), S_OK);
    EXPECT_EQ(GetErrorInfo(0, &info), S_FALSE);
    // A fault in the callee is a server fault, not a lost process.
    EXPECT_EQ(remote->Throw(), RPC_E_SERVERFAULT);
    EXPECT_EQ(remote->Nothing(), S_OK);
}

TEST_F(RpcConnection, ACallThatBlocksDoesNotHoldUpTheOthers)
{
    HRESULT blocked = E_FAIL;
    std::thread caller([&] { blocked = remote->Block(); });
    ASSERT_TRUE(sample->gate.waitEntered(1));
    // Another call, and a callback into this side, while the first one waits behind the gate.
    std::promise<HRESULT> done;
    std::thread other([&] {
        auto* sink = new Sink(remote);
        LONG answer = 0;
        HRESULT hr = remote->Call(sink, 5, &answer);
        sink->Release();
        done.set_value(SUCCEEDED(hr) && answer == 10 ? S_OK : E_FAIL);
    });
    std::future<HRESULT> result = done.get_future();
    const bool finished = result.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    sample->gate.open();
    caller.join();
    other.join();
    ASSERT_TRUE(finished) << "the second call waited for the first";
    EXPECT_EQ(result.get(), S_OK);
    EXPECT_EQ(blocked, S_OK);
}

TEST_F(RpcConnection, CallsNestBothWaysFromManyThreads)
{
    // The server calls the client's sink, which calls the server again, inside one call.
    auto* sink = new Sink(remote);
    LONG answer = 0;
    EXPECT_EQ(remote->Call(sink, 21, &answer), S_OK);
    EXPECT_EQ(answer, 42);

    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                LONG got = 0;
                if (remote->Call(sink, t * 100 + i, &got) != S_OK || got != 2 * (t * 100 + i)) {
                    ++wrong;
                }
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(wrong, 0);
    sink->Release();
}

TEST_F(RpcConnection, ReferencesBalanceWhenEverythingIsReleased)
{
    Sink* a = new Sink;
    Sink* b = new Sink;
    ASSERT_EQ(remote->Keep(a), S_OK);
    ASSERT_EQ(remote->Keep(b), S_OK);
    a->Release();
    b->Release();
    EXPECT_EQ(client->exportedObjects(), 2u);
    EXPECT_EQ(server->importedObjects(), 2u);

    // Back home, one by one; the server's proxies go, and with them the client's exports.
    for (int i = 0; i < 2; ++i) {
        IUnknown* back = nullptr;
        ASSERT_EQ(remote->GiveBack(&back), S_OK);
        back->Release();
    }
    ASSERT_TRUE(LiveObjects::instance().waitFor(1)) << "both sinks destroyed, only the sample lives";
    EXPECT_EQ(client->exportedObjects(), 0u);

    ISample* other = nullptr;
    ASSERT_EQ(remote->QueryInterface(&other), S_OK);
    other->Release();
    remote->Release();
    remote = nullptr;
    EXPECT_EQ(client->importedObjects(), 0u);
    ASSERT_EQ(client->ping(), S_OK); // the releases have been handled
    EXPECT_EQ(server->exportedObjects(), 0u);
    EXPECT_EQ(server->importedObjects(), 0u);
    EXPECT_EQ(sample->refs(), 2u) << "the test's reference and the root's";
}

TEST_F(RpcConnection, ClosingFailsWaitingCallsAndReleasesWhatThePeerHeld)
{
    for (bool serverCloses : {true, false}) {
        SCOPED_TRACE(serverCloses ? "the server end closes" : "the client end closes");
        if (!serverCloses) { // a fresh pair: the first round closed the old one
            remote->Release();
            remote = nullptr;
            sample->gate.open();
            sample->Release();
            ASSERT_TRUE(LiveObjects::instance().waitFor(0));
            SetUp();
        }
        auto* sink = new Sink;
        ASSERT_EQ(remote->Keep(sink), S_OK);
        sink->Release(); // now only the client's export table holds it

        HRESULT blocked = S_OK;
        std::thread caller([&] { blocked = remote->Block(); });
        ASSERT_TRUE(sample->gate.waitEntered(1));
        (serverCloses ? server : client)->close();
        caller.join(); // while the server still waits behind the gate
        EXPECT_EQ(blocked, RPC_E_DISCONNECTED);

        ASSERT_TRUE(server->waitClosed(30000));
        ASSERT_TRUE(client->waitClosed(30000));
        EXPECT_EQ(server->exportedObjects(), 0u);
        EXPECT_EQ(client->exportedObjects(), 0u);
        EXPECT_EQ(remote->Nothing(), RPC_E_DISCONNECTED);
        ISupportErrorInfo* support = nullptr;
        EXPECT_EQ(remote->QueryInterface(&support), RPC_E_DISCONNECTED);
        ISample* again = nullptr;
        EXPECT_EQ(client->getRoot(&again), RPC_E_DISCONNECTED);
    }
}

TEST(RpcLargeFrames, BothEndsSendLargeFramesAtOnce)
{
    // Each end calls the other with more than a socket buffer holds, at the same time: neither
    // may wait for ever on a peer that waits for it.
    Sample* samples[2] = {new Sample, new Sample};
    ConnectionOptions offers[2];
    offers[0].root = static_cast<ISample2*>(samples[0]);
    offers[1].root = static_cast<ISample2*>(samples[1]);
    auto [left, right] = Connection::openPair(offers[0], offers[1]);
    ASSERT_TRUE(left && right);
    ISample* remotes[2] = {};
    ASSERT_EQ(left->getRoot(&remotes[0]), S_OK);
    ASSERT_EQ(right->getRoot(&remotes[1]), S_OK);

    Var big;
    SAFEARRAYBOUND bound{4u << 20, 0};
    big.v.vt = VT_ARRAY | VT_UI1;
    big.v.parray = SafeArrayCreate(VT_UI1, 1, &bound);
    for (ULONG i = 0; i < bound.cElements; ++i) {
        static_cast<BYTE*>(big.v.parray->pvData)[i] = static_cast<BYTE>(i % 251);
    }

    Var copies[2];
    std::promise<HRESULT> results[2];
    std::vector<std::thread> callers;
    for (int i = 0; i < 2; ++i) {
        callers.emplace_back([&, i] { results[i].set_value(remotes[i]->Echo(big.v, &copies[i].v)); });
    }
    for (int i = 0; i < 2; ++i) {
        std::future<HRESULT> result = results[i].get_future();
        ASSERT_EQ(result.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "end " << i;
        EXPECT_EQ(result.get(), S_OK);
        EXPECT_TRUE(sameVariant(big.v, copies[i].v));
    }
    for (std::thread& t : callers) {
        t.join();
    }
    for (ISample* r : remotes) {
        r->Release();
    }
    left->close();
    right->close();
    for (Sample* s : samples) {
        s->Release();
    }
    EXPECT_TRUE(LiveObjects::instance().waitFor(0));
}

// --- Connection points across the connection -------------------------------------------------

template<class T>
class CSinkEvents : public IConnectionPointImpl<T, &IID_ISink> {
public:
    HRESULT Fire_Notify(LONG value, LONG* answer)
    {
        return this->template fire<ISink>([&](ISink* sink) { return sink->Notify(value, answer); });
    }
};

class CSource : public CComObjectRootEx<CComMultiThreadModel>,
                public IConnectionPointContainerImpl<CSource>,
                public CSinkEvents<CSource> {
public:
    BEGIN_COM_MAP(CSource)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    END_COM_MAP()
    BEGIN_CONNECTION_POINT_MAP(CSource)
    CONNECTION_POINT_ENTRY(IID_ISink)
    END_CONNECTION_POINT_MAP()
};

TEST(RpcConnectionPoints, EventsReachAClientSinkAndItsRecordsComeHome)
{
    CComObject<CSource>* source = nullptr;
    ASSERT_EQ(CComObject<CSource>::CreateInstance(&source), S_OK);
    source->AddRef();
    ConnectionOptions offer;
    offer.root = source->GetUnknown();
    auto [server, client] = Connection::openPair(offer, {});
    ASSERT_TRUE(server && client);

    CComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(client->getRoot(&container), S_OK);
    CComPtr<IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(IID_ISink, &point), S_OK);
    IID iid{};
    EXPECT_EQ(point->GetConnectionInterface(&iid), S_OK);
    EXPECT_EQ(iid, IID_ISink);
    CComPtr<IConnectionPointContainer> owner;
    EXPECT_EQ(point->GetConnectionPointContainer(&owner), S_OK);
    EXPECT_EQ(identityOf(owner), identityOf(container));

    auto* sink = new Sink;
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(static_cast<ISink*>(sink), &cookie), S_OK);
    LONG answer = 0;
    EXPECT_EQ(source->Fire_Notify(8, &answer), S_OK) << "the server fires into the client";
    EXPECT_EQ(answer, 16);

    CComPtr<IEnumConnections> connections;
    ASSERT_EQ(point->EnumConnections(&connections), S_OK);
    CONNECTDATA data[2] = {};
    ULONG fetched = 0;
    EXPECT_EQ(connections->Next(2, data, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    EXPECT_EQ(data[0].pUnk, static_cast<IUnknown*>(static_cast<ISink*>(sink))) << "the client's own sink";
    EXPECT_EQ(data[0].dwCookie, cookie);
    data[0].pUnk->Release();

    CComPtr<IEnumConnectionPoints> points;
    ASSERT_EQ(container->EnumConnectionPoints(&points), S_OK);
    CComPtr<IConnectionPoint> first;
    EXPECT_EQ(points->Next(1, &first, nullptr), S_OK);
    EXPECT_EQ(first.p, point.p) << "one proxy for the one point";

    EXPECT_EQ(point->Unadvise(cookie), S_OK);
    EXPECT_EQ(source->Fire_Notify(8, &answer), S_OK);
    sink->Release();
    first.Release();
    points.Release();
    connections.Release();
    owner.Release();
    point.Release();
    container.Release();
    ASSERT_EQ(client->ping(), S_OK);
    EXPECT_EQ(server->exportedObjects(), 0u);
    client->close();
    server->close();
    source->Release();
    EXPECT_TRUE(LiveObjects::instance().waitFor(0));
}

// An object whose destructor joins a thread that keeps calling the peer through the connection
// that holds the object: destroyed when that connection ends.
class Joiner final : public IUnknown, public Counted {
public:
    explicit Joiner(ISample* peer)
    {
        peer->AddRef();
        m_caller = std::thread([peer] {
            while (peer->Nothing() == S_OK) {
            }
            peer->Release();
        });
        m_callerId = m_caller.get_id();
    }
    ~Joiner() override
    {
        destroyedOn = std::this_thread::get_id();
        m_caller.join();
        joined.set_value();
    }
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (iid == IID_IUnknown) {
            *object = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return addRef(); }
    ULONG Release() override { return release(); }

    std::thread::id callerId() const { return m_callerId; }

    static inline std::thread::id destroyedOn;
    static inline std::promise<void> joined;

private:
    std::thread m_caller;
    std::thread::id m_callerId;
};

// When the peer closes, what it held is let go of on a thread of its own: never inside a call
// whose send or reply found the connection ended, and without anyone waiting for it. An object
// whose destructor joins a thread that keeps calling through the same connection completes.
TEST_F(RpcConnection, WhatThePeerHeldIsLetGoOfOutsideItsCalls)
{
    Joiner::joined = std::promise<void>();
    auto* joiner = new Joiner(remote);
    ASSERT_EQ(remote->Keep(joiner), S_OK); // the server holds its proxy
    std::future<void> joined = Joiner::joined.get_future();
    const std::thread::id callerId = joiner->callerId();
    joiner->Release(); // only the client's export table holds it now
    server->close();
    ASSERT_EQ(joined.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "the clean-up waits for the thread that calls";
    EXPECT_NE(Joiner::destroyedOn, callerId) << "destroyed inside a call";
    EXPECT_NE(Joiner::destroyedOn, std::this_thread::get_id());
    EXPECT_TRUE(client->waitClosed(30000));
}

// A single-threaded thread that hands `object` to the peer's root (Keep: marshaled on this
// thread), then dispatches its messages until stop().
class SingleThreadedOwner {
public:
    SingleThreadedOwner(ISample* remote, IUnknown* object)
    {
        std::promise<DWORD> started;
        m_thread = std::thread([&] {
            CoInitialize(nullptr);
            MSG message;
            PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE); // the thread's queue
            const HRESULT kept = remote->Keep(object);
            object->Release(); // the client's export table holds it now
            started.set_value(SUCCEEDED(kept) ? GetCurrentThreadId() : 0);
            while (GetMessageW(&message, nullptr, 0, 0) > 0) {
                DispatchMessageW(&message);
            }
            CoUninitialize();
        });
        id = started.get_future().get();
    }
    ~SingleThreadedOwner() { stop(); }
    void stop()
    {
        if (!m_thread.joinable()) {
            return;
        }
        PostThreadMessageW(id, WM_QUIT, 0, 0);
        m_thread.join();
    }

    DWORD id = 0; // 0 when the object could not be handed over

private:
    std::thread m_thread;
};

// An object that a single-threaded thread marshals belongs to that thread: the peer's calls to
// it run there, while it dispatches its messages. When the thread ends, the object is let go
// of, later calls answer RPC_E_DISCONNECTED, and the references such a call carried come back
// to the caller at once.
TEST_F(RpcConnection, ObjectsOfAnEndedSingleThreadedThreadAreGone)
{
    SingleThreadedOwner owner(remote, static_cast<ISample*>(new Sample));
    ASSERT_NE(owner.id, 0u);
    IUnknown* kept = nullptr;
    {
        std::lock_guard lock(sample->mutex);
        ASSERT_EQ(sample->kept.size(), 1u);
        kept = sample->kept[0];
    }
    // The query runs on the owner's thread, which dispatches its messages.
    ISample* other = nullptr;
    ASSERT_EQ(kept->QueryInterface(&other), S_OK);
    EXPECT_EQ(other->Nothing(), S_OK);

    owner.stop();
    EXPECT_TRUE(LiveObjects::instance().waitFor(1)) << "the thread's object outlived it";
    auto* sink = new Sink;
    EXPECT_EQ(other->Keep(sink), RPC_E_DISCONNECTED);
    EXPECT_EQ(sink->refs(), 1u) << "the refused call's reference came back";
    EXPECT_EQ(server->exportedObjects(), 1u) << "the root, and not the sink";
    sink->Release();
    other->Release();
}

// Whether `descriptor` is still the socket of inode `inode`.
bool stillOpen(int descriptor, ino_t inode)
{
    struct stat status {};
    return ::fstat(descriptor, &status) == 0 && status.st_ino == inode;
}

// A closed connection gives its descriptors back once no thread reads or sends on it, even
// while a stale proxy keeps it alive.
TEST(RpcDescriptors, AClosedConnectionGivesBackItsDescriptorsWhileProxiesLive)
{
    auto* sample = new Sample;
    ISample* stale = nullptr;
    int sockets[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
    ino_t inodes[2];
    for (int i = 0; i < 2; ++i) {
        struct stat status {};
        ASSERT_EQ(::fstat(sockets[i], &status), 0);
        inodes[i] = status.st_ino;
    }
    {
        auto pool = std::make_shared<Com::Rpc::ThreadPool>();
        ConnectionOptions offer;
        offer.root = static_cast<ISample2*>(sample);
        offer.pool = pool;
        ConnectionOptions plain;
        plain.pool = pool;
        auto server = Connection::open(sockets[0], offer);
        auto client = Connection::open(sockets[1], plain);
        ASSERT_TRUE(server && client);
        ASSERT_EQ(client->getRoot(&stale), S_OK);
        client->close();
        ASSERT_TRUE(server->waitClosed(30000));
        // The pool's threads are the only ones that read: once they are idle, nobody does.
        ASSERT_TRUE(pool->waitIdle(std::chrono::seconds(30)));
        EXPECT_FALSE(stillOpen(sockets[0], inodes[0])) << "a closed connection kept its socket";
        EXPECT_FALSE(stillOpen(sockets[1], inodes[1])) << "a closed connection with a live proxy kept its socket";
    }
    EXPECT_EQ(stale->Nothing(), RPC_E_DISCONNECTED);
    stale->Release();
    sample->Release();
    EXPECT_TRUE(LiveObjects::instance().waitFor(0));
}

// A connection that cannot be set up closes the descriptor it was given and whatever it opened
// for it: a regular file cannot be watched, so the set-up fails after its epoll set and eventfd
// are made.
TEST(RpcDescriptors, AFailedOpenLeavesNoDescriptorOpen)
{
    const std::set<int> before = ZelkTest::openDescriptors();
    const int file = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);
    EXPECT_EQ(Connection::open(file), nullptr);
    EXPECT_EQ(ZelkTest::openDescriptors(), before);
}

// While a single-threaded thread waits inside a call, the UI layer's descriptor is watched and
// its function runs on that thread (here it is what lets the call end).
TEST_F(RpcConnection, TheUiHookRunsOnTheWaitingThread)
{
    const int ui = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ASSERT_GE(ui, 0);
    DWORD hookThread = 0;
    HRESULT blocked = E_FAIL;
    DWORD callerThread = 0;
    std::thread caller([&] {
        CoInitialize(nullptr);
        callerThread = GetCurrentThreadId();
        Com::Rpc::setCallWaitHook(ui, [&] {
            uint64_t value;
            [[maybe_unused]] ssize_t read = ::read(ui, &value, sizeof value);
            hookThread = GetCurrentThreadId();
            sample->gate.open();
        });
        blocked = remote->Block();
        Com::Rpc::setCallWaitHook(-1, nullptr);
        CoUninitialize();
    });
    ASSERT_TRUE(sample->gate.waitEntered(1));
    const uint64_t one = 1;
    ASSERT_EQ(::write(ui, &one, sizeof one), ssize_t(sizeof one));
    caller.join();
    ::close(ui);
    EXPECT_EQ(blocked, S_OK);
    EXPECT_EQ(hookThread, callerThread);
}

// An object that says on which thread it was destroyed.
class Marked final : public IUnknown, public Counted {
public:
    explicit Marked(std::promise<DWORD>& destroyedOn) : m_destroyedOn(destroyedOn) {}
    ~Marked() override { m_destroyedOn.set_value(GetCurrentThreadId()); }
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        *object = iid == IID_IUnknown ? static_cast<IUnknown*>(this) : nullptr;
        if (*object == nullptr) {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return addRef(); }
    ULONG Release() override { return release(); }

private:
    std::promise<DWORD>& m_destroyedOn;
};

// What the peer held of a single-threaded thread's objects is let go of on that thread when
// the connection ends, while the thread dispatches its messages.
TEST_F(RpcConnection, AnObjectOfASingleThreadedThreadGoesOnItsThreadWhenThePeerCloses)
{
    std::promise<DWORD> destroyedOn;
    std::future<DWORD> destroyed = destroyedOn.get_future();
    SingleThreadedOwner owner(remote, new Marked(destroyedOn));
    ASSERT_NE(owner.id, 0u);
    server->close();
    const bool done = destroyed.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    const DWORD ownerId = owner.id;
    owner.stop();
    ASSERT_TRUE(done);
    EXPECT_EQ(destroyed.get(), ownerId);
}

// A sink that notes, when it is called, the thread and whether that thread's calls have a limit.
class LimitSink final : public CountedSink {
public:
    HRESULT Notify(LONG value, LONG* answer) override
    {
        thread = GetCurrentThreadId();
        limited = Com::Rpc::CallDeadline::current().has_value();
        *answer = 2 * value;
        return S_OK;
    }

    DWORD thread = 0;
    bool limited = true;
};

// A callback that a single-threaded thread takes while it waits inside a call with a deadline
// makes its own calls without that deadline; the waiting call's limit holds again after it.
TEST_F(RpcConnection, ACallbackRunsWithoutTheDeadlineOfTheCallItArrivesIn)
{
    auto* sink = new LimitSink;
    DWORD callerThread = 0;
    HRESULT called = E_FAIL;
    LONG answer = 0;
    bool limitedAfter = false;
    std::thread([&] {
        CoInitialize(nullptr);
        callerThread = GetCurrentThreadId();
        {
            const Com::Rpc::CallDeadline deadline(std::chrono::seconds(30));
            called = remote->Call(sink, 21, &answer);
            limitedAfter = Com::Rpc::CallDeadline::current().has_value();
        }
        CoUninitialize();
    }).join();
    EXPECT_EQ(called, S_OK);
    EXPECT_EQ(answer, 42);
    EXPECT_EQ(sink->thread, callerThread) << "the callback ran on the waiting thread";
    EXPECT_FALSE(sink->limited) << "the callback inherited the waiting call's deadline";
    EXPECT_TRUE(limitedAfter);
    sink->Release();
}

} // namespace ConnectionTest_test
