// The component base (TovikComMtaComponent.h): a fresh component's answers, the label (empty
// versus null, cut at its first NUL, safe against a concurrent put), the server it is given, the
// class name from the registry, aggregation refused, and RegisterComponent with no registry, a
// registry that takes the entry and one that refuses it.
#include "TovikComMtaComponent.h"

#include "FakeServerObjects.h"
#include "RegistrationScripts.h"
#include "TovikModule.h"

#include "testing/TempFolder.h"

#include "com/Ref.h"
#include "win32/Errors.h"
#include "win32/registry/Registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace TovikComMtaComponentTest_test {

using ServerTest::FakeBareServer;
using ServerTest::FakeRegistry;
using ServerTest::FakeServer;

// Runs the component base through the smallest class that can be made from it: CTestComponent
// supplies the methods the base leaves open and, under the object's lock, gives the tests a look
// at the stored label and server references. The first tests put values and read them back on a
// single object. The registration tests place a FakeRegistry in the process-wide module with
// RegistryInModule, register a component and compare three things: the entry, the component's
// reference count and the instance id it was told. Ids come from a counter shared by the whole
// process, so those tests compare ids with each other or with a lower bound.
class CTestComponent
    : public CTovikComMtaComponent<CTestComponent, &CLSID_TovikServerFactory, IDR_TOVIKSERVERFACTORY, accServer> {
public:
    BEGIN_COM_MAP(CTestComponent)
    COM_INTERFACE_ENTRY(ITovikComponent)
    END_COM_MAP()

    HRESULT Start() override { return S_OK; }
    HRESULT Stop() override { return S_OK; }
    HRESULT get_Name(BSTR* pVal) override
    {
        *pVal = SysAllocString(u"TestComponent");
        return S_OK;
    }

    // Returns the stored pointer itself, not a copy, so a test can compare addresses. The lock
    // covers only the read: the pointer is good until the next put_Label replaces the text, so use
    // it only where no other thread puts a label.
    BSTR label()
    {
        ObjectLock lock(this);
        return bstrLabel;
    }
    bool holdsServerInternal()
    {
        ObjectLock lock(this);
        return static_cast<bool>(spHostServerInternal);
    }
    bool holdsServer()
    {
        ObjectLock lock(this);
        return static_cast<bool>(spHostServer);
    }
};

using ServerTest::make;

TEST(ComponentBase, AFreshComponentAnswersItsGuardsIdsVersionAndClass)
{
    const auto component = make<CTestComponent>();
    // A value none of the expected answers has. TestComponent returns S_OK for unknown tests too,
    // so only an unchanged value shows that nothing was written.
    const LONG unwritten = 0x5555;
    const struct {
        enTestComponent test;
        LONG expected;
    } cases[] = {
        {testLowDataGuard, 0x7C7C7C7C},
        {testHighDataGuard, 0x7C7C7C7C},
        {testReferenceCount, 1},
        {testInstanceId, 0},
        {testCustom, unwritten},
        {testNumConnectionPointClients, unwritten},
        {static_cast<enTestComponent>(99), unwritten},
    };
    for (const auto& c : cases) {
        LONG value = unwritten;
        EXPECT_EQ(component->TestComponent(c.test, 7, &value), S_OK) << c.test;
        EXPECT_EQ(value, c.expected) << c.test;
    }
    {
        // The second reference lives only in this block, taking the count from 1 to 2 and back.
        const Com::Ref<ITovikComponent> second(component.get());
        LONG count = 0;
        component->TestComponent(testReferenceCount, 0, &count);
        EXPECT_EQ(count, 2);
    }

    SHORT version[4] = {};
    EXPECT_EQ(component->GetVersion(&version[0], &version[1], &version[2], &version[3]), S_OK);
    EXPECT_EQ(std::vector<SHORT>(version, version + 4), (std::vector<SHORT>{2, 7, 0, 377}));

    GUID clsid{};
    EXPECT_EQ(component->get_ClassId(&clsid), S_OK);
    EXPECT_TRUE(clsid == CLSID_TovikServerFactory);
    enComponentCat category = accNone;
    EXPECT_EQ(component->get_ComponentCat(&category), S_OK);
    EXPECT_EQ(category, accServer);
    enThreadModel model = threadModelMultiple;
    EXPECT_EQ(component->get_ThreadModel(&model), S_OK);
    EXPECT_EQ(model, threadModelSingle);
    IDispatch* script = nullptr;
    EXPECT_EQ(component->get_Script(&script), E_NOTIMPL);
    EXPECT_EQ(component->TimerProcedure(1, 100), S_OK);
    EXPECT_EQ(component->ThreadProcedure(0), S_OK);
    BSTR out = nullptr;
    EXPECT_EQ(component->Authenticate(nullptr, &out), S_OK);
    EXPECT_EQ(out, nullptr) << "not written";
}

TEST(ComponentBase, PortIdAndInstanceIdAreKeptWithTheirSign)
{
    const auto component = make<CTestComponent>();
    // Covers both ends of SHORT. Widening must keep the sign: -5 has to come back as the LONG -5,
    // not as 65531.
    for (SHORT id : {SHORT(0), SHORT(7), SHORT(-5), SHORT(32767), SHORT(-32768)}) {
        SHORT port = 1;
        EXPECT_EQ(component->put_PortId(id), S_OK);
        EXPECT_EQ(component->get_PortId(&port), S_OK);
        EXPECT_EQ(port, id);
        LONG instance = 0;
        EXPECT_EQ(component->put_InstanceId(id), S_OK);
        component->TestComponent(testInstanceId, 0, &instance);
        EXPECT_EQ(instance, id) << "widened with its sign";
    }
}

std::u16string textOf(BSTR text)
{
    return text == nullptr ? u"<null>" : std::u16string(text, SysStringLen(text));
}

TEST(ComponentBase, LabelIsEmptyAtFirstCutAtItsFirstNulAndMayBeNull)
{
    const auto component = make<CTestComponent>();
    const struct {
        const char16_t* put;
        UINT length;
        bool isNull;
        std::u16string expected;
    } cases[] = {
        {nullptr, 0, false, u""}, // no put: the fresh label
        {u"Port 1", 6, false, u"Port 1"}, {u"ab\0cd", 5, false, u"ab"}, {u"", 0, false, u""},
        {nullptr, 0, true, u"<null>"},
    };
    // All rows use one component, so their order matters: the first row must run before any put to
    // see the fresh label.
    for (const auto& c : cases) {
        if (c.put != nullptr || c.isNull) {
            // SysAllocStringLen keeps the NUL inside the text, so all five characters of the third
            // row reach put_Label and the cut to "ab" is the component's own doing.
            BSTR value = c.isNull ? nullptr : SysAllocStringLen(c.put, c.length);
            EXPECT_EQ(component->put_Label(value), S_OK);
            SysFreeString(value);
        }
        // Starts as something other than null, so the null label in the last row passes only if
        // get_Label really writes null.
        BSTR got = reinterpret_cast<BSTR>(1);
        EXPECT_EQ(component->get_Label(&got), S_OK);
        EXPECT_EQ(textOf(got), c.expected);
        if (got != nullptr) {
            EXPECT_NE(got, component->label()) << "a copy, not the label itself";
        }
        SysFreeString(got);
    }
    // The label's own pointer changes nothing.
    BSTR text = SysAllocString(u"own");
    ASSERT_EQ(component->put_Label(text), S_OK);
    SysFreeString(text);
    BSTR own = component->label();
    // Putting the stored pointer back must not free the text before it is copied. The unchanged
    // address and the text "own" show that the label was left alone.
    EXPECT_EQ(component->put_Label(own), S_OK);
    EXPECT_EQ(component->label(), own);
    EXPECT_EQ(textOf(component->label()), u"own");
}

TEST(ComponentBase, LabelGetAndPutOnSeveralThreadsNeverSeeAFreedText)
{
    const auto component = make<CTestComponent>();
    std::atomic<bool> wrong{false};
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) {
            // The two texts differ in length, so a reader that mixed an old text with a new length
            // would produce something outside the three accepted values.
            BSTR text = SysAllocString(i % 2 == 0 ? u"first label" : u"second, longer label");
            component->put_Label(text);
            SysFreeString(text);
        }
    });
    for (int i = 0; i < 2000; ++i) {
        BSTR got = nullptr;
        component->get_Label(&got);
        const std::u16string text = textOf(got);
        // The empty text is accepted because the reader may run before the writer's first put.
        if (text != u"" && text != u"first label" && text != u"second, longer label") {
            wrong = true;
        }
        SysFreeString(got);
    }
    writer.join();
    EXPECT_FALSE(wrong.load());
}

TEST(ComponentBase, PutServerKeepsTheServerAndItsInternalInterface)
{
    const auto component = make<CTestComponent>();
    const auto server = make<FakeServer>();
    EXPECT_EQ(component->put_Server(static_cast<ITovikServer*>(server.get())), S_OK);
    EXPECT_TRUE(component->holdsServer());
    EXPECT_TRUE(component->holdsServerInternal());

    // Null clears the server and keeps the internal interface.
    EXPECT_EQ(component->put_Server(nullptr), S_OK);
    EXPECT_FALSE(component->holdsServer());
    EXPECT_TRUE(component->holdsServerInternal());

    // A server without ITovikServerInternal: E_FAIL, and the server is kept all the same.
    const auto bare = make<FakeBareServer>();
    EXPECT_EQ(component->put_Server(static_cast<ITovikServer*>(bare.get())), E_FAIL);
    EXPECT_TRUE(component->holdsServer());
    // The internal interface of the first server was still held after the null put. The failed
    // query for the new server has to drop it, or the component would pair one server with the
    // internals of another.
    EXPECT_FALSE(component->holdsServerInternal());
}

TEST(ComponentBase, ClassNameIsTheRegisteredProgIdElseTheRegistrysError)
{
    ZelkTest::StateRoot root;
    const auto component = make<CTestComponent>();
    BSTR name = reinterpret_cast<BSTR>(1);
    EXPECT_EQ(component->get_ClassName(&name), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(name, reinterpret_cast<BSTR>(1)) << "untouched";

    HKEY key = nullptr;
    // The default value of this key is what get_ClassName reads. Until it exists the method
    // answers REGDB_E_CLASSNOTREG and leaves the result pointer as it was.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{73E70495-EED3-11d3-A096-00805F9B0C38}\\ProgID", 0, nullptr,
                              0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::u16string progId = u"Brevanta.TovikServerFactory.1";
    ASSERT_EQ(RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(progId.c_str()),
                             static_cast<DWORD>((progId.size() + 1) * sizeof(char16_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(component->get_ClassName(&name), S_OK);
    EXPECT_EQ(textOf(name), progId);
    SysFreeString(name);
}

TEST(ComponentBase, AggregationIsRefused)
{
    Com::Ref<IClassFactory> factory;
    ASSERT_EQ(Com::createClassObject<CTestComponent>(COM_IID_OUT(&factory)), S_OK);
    const auto outer = make<FakeServer>();
    IUnknown* inner = nullptr;
    // IUnknown is the one interface COM allows together with an outer object, so the refusal can
    // only be about the outer object itself.
    EXPECT_EQ(factory->CreateInstance(static_cast<ITovikServer*>(outer.get()), COM_IID_OUT(&inner)),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(inner, nullptr);
    ITovikComponent* component = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, COM_IID_OUT(&component)), S_OK);
    // A raw pointer has no owner to release it, so the reference from CreateInstance is given back
    // by hand.
    component->Release();
}

// Puts a registry into the module for a test and takes it out again.
class RegistryInModule {
public:
    // The module is shared by the whole process. Declare this object after the registry it is
    // given: it is then destroyed first, and the module lets go of the registry while that still
    // exists, even when an ASSERT leaves the test early.
    explicit RegistryInModule(FakeRegistry* registry) { serverModule.SetResources(registry, registry); }
    RegistryInModule(const RegistryInModule&) = delete;
    RegistryInModule& operator=(const RegistryInModule&) = delete;
    ~RegistryInModule() { serverModule.SetResources(nullptr, nullptr); }
};

// Takes a raw pointer so that asking adds no reference of its own to the count it reports.
LONG referenceCountOf(ITovikComponent* component)
{
    LONG count = 0;
    component->TestComponent(testReferenceCount, 0, &count);
    return count;
}

TEST(ComponentBase, RegisterComponentWithoutARegistryFailsAndUsesUpTheId)
{
    const auto component = make<CTestComponent>();
    SHORT id = 0;
    EXPECT_EQ(CTestComponent::RegisterComponent(component.get(), &id), E_FAIL);
    // Earlier tests in the same process may have used ids already, so only the start of the range
    // is certain.
    EXPECT_GE(id, 20000);
    EXPECT_EQ(referenceCountOf(component.get()), 1) << "no entry keeps it";
    LONG told = -1;
    component->TestComponent(testInstanceId, 0, &told);
    // The id was written to the caller's variable but not told to the component, which still has
    // its initial 0.
    EXPECT_EQ(told, 0);

    const auto registry = make<FakeRegistry>();
    RegistryInModule inModule(registry.get());
    SHORT next = 0;
    EXPECT_EQ(CTestComponent::RegisterComponent(component.get(), &next), S_OK);
    // If the failed call took 20000, this one must get 20001.
    EXPECT_EQ(next, id + 1) << "the failed registration used its id";
}

TEST(ComponentBase, RegisterComponentHandsTheRegistryAnEntryAndTellsTheComponentItsId)
{
    const auto component = make<CTestComponent>();
    const auto registry = make<FakeRegistry>();
    RegistryInModule inModule(registry.get());
    SHORT id = 0;
    ASSERT_EQ(CTestComponent::RegisterComponent(component.get(), &id), S_OK);
    ASSERT_EQ(registry->entries.size(), 1u);
    const ItemComponent& entry = *registry->entries[0];
    EXPECT_EQ(entry.InstanceId, id);
    EXPECT_EQ(textOf(entry.Name.get()), u"TestComponent");
    EXPECT_EQ(entry.Category, accServer);
    EXPECT_EQ(entry.Component.get(), static_cast<ITovikComponent*>(component.get()));
    // One reference is the test's own and the other sits in the entry's Component.
    EXPECT_EQ(referenceCountOf(component.get()), 2) << "the entry holds one";
    LONG told = 0;
    component->TestComponent(testInstanceId, 0, &told);
    EXPECT_EQ(told, id);
}

TEST(ComponentBase, ARegistrysRefusalIsAnsweredAndTheEntryLetGo)
{
    const auto component = make<CTestComponent>();
    const auto registry = make<FakeRegistry>();
    registry->refusal = E_FAIL;
    RegistryInModule inModule(registry.get());
    SHORT id = 0;
    EXPECT_EQ(CTestComponent::RegisterComponent(component.get(), &id), E_FAIL);
    EXPECT_TRUE(registry->entries.empty());
    EXPECT_EQ(referenceCountOf(component.get()), 1) << "the refused entry released its reference";
    LONG told = -1;
    component->TestComponent(testInstanceId, 0, &told);
    EXPECT_EQ(told, 0) << "a refused component learns no id";
}

} // namespace TovikComMtaComponentTest_test
