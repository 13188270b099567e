// The component factory (TovikServerFactory.h): the steps of a creation in their order, Start's
// answer passed on, failures that leave the caller's id alone and announce nothing, creation
// when every object id is in use, the forwarding of GetComponent and RemoveComponent, and the
// module's start-up making both the factory and the registry.
#include "TovikServerFactory.h"

#include "RegistryTestObjects.h"
#include "ThreadTraceSnapshot.h"
#include "TovikModule.h"
#include "TovikResources.h"
#include "TraceMessages.h"

#include "com/Activation.h"
#include "com/Bstr.h"
#include "com/Ref.h"
#include "win32/process/Root.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace TovikServerFactoryTest_test {

using namespace ServerTest;

// Creates components by ProgID through the factory and checks what comes back, what enters the
// registry and what the server is told. A fixture serves two in-process classes, one of them
// lacking ITovikComponent, and points the process-wide module at a server and registry of its own.
// A creation runs from the ProgID to the class, then Start, then an object id and a registry
// entry, and ends in an event to the server. The tests break this path at different steps. The
// module has to be detached again before the fixture's objects go, as later tests use the same
// one.
constexpr CLSID CLSID_NotAComponent = Com::guidFromText("{6A4C1E20-7B3D-4F5E-9A8B-1C2D3E4F5A70}");

// An in-process class served from memory under a ProgID while it lives.
class ServedClass {
public:
    // Makes a class object for T and registers it under both the CLSID and the ProgID, keeping the
    // cookie for the destructor. The checks are EXPECT and not ASSERT because a fatal assertion
    // can't be used in a function that returns a value.
    template<class T>
    static ServedClass of(REFCLSID clsid, const char16_t* progId)
    {
        ServedClass served;
        Com::Ref<IClassFactory> classObject;
        EXPECT_EQ(Com::createClassObject<T>(COM_IID_OUT(&classObject)), S_OK);
        EXPECT_EQ(Com::registerInprocClass(clsid, classObject.get(), progId, &served.m_cookie), S_OK);
        return served;
    }
    // Takes the cookie and leaves 0 behind, so that one destructor revokes the registration and
    // not two.
    ServedClass(ServedClass&& other) noexcept : m_cookie(std::exchange(other.m_cookie, 0)) {}
    ServedClass& operator=(ServedClass&&) = delete;
    ~ServedClass()
    {
        // A cookie of 0 means nothing is held here: the object was moved from, or no cookie was
        // ever stored.
        if (m_cookie != 0) {
            Com::revokeInprocClass(m_cookie);
        }
    }

private:
    ServedClass() = default;
    DWORD m_cookie = 0;
};

// The process's module with a recording server, a registry and a factory of the test's own.
class Factory : public ::testing::Test {
protected:
    // The members below are built before this body runs, so the classes are already registered and
    // the server and registry exist. Setting the next id to 20000 lets the tests expect exact ids.
    Factory()
    {
        CTestComponent::nextStartResult = S_OK;
        serverModule.SetServerInterface(server.get());
        serverModule.SetResources(registry.get(), registry.get());
        SetNextInstanceIdForTest(20000);
    }
    // The module and nextStartResult outlive the test, so both are put back. The module lets go of
    // the registry and server first, and the registry is stopped after that.
    ~Factory() override
    {
        serverModule.SetResources(nullptr, nullptr);
        serverModule.SetServerInterface(nullptr);
        registry->Stop();
        CTestComponent::nextStartResult = S_OK;
    }

    // Wraps the ProgID in a BSTR for the length of one call. The id is passed by reference with
    // whatever value the test gave it, so a test can see whether a failure wrote to it.
    HRESULT create(const char16_t* progId, SHORT portId, SHORT& id, ITovikComponent** component)
    {
        BSTR name = SysAllocString(progId);
        const HRESULT hr = factory->CreateComponent(name, portId, &id, component);
        SysFreeString(name);
        return hr;
    }

    // The cast is unchecked. It holds because the components passed here were created from
    // Zelk.TestComponent, which this process serves as CTestComponent.
    static CTestComponent* asTest(const Com::Ref<ITovikComponent>& component)
    {
        return static_cast<CTestComponent*>(component.get());
    }

    // Starts at -1 so that a failed call can't pass for an empty registry.
    SHORT entries()
    {
        SHORT count = -1;
        EXPECT_EQ(registry->GetCategoryCount(accAll, &count), S_OK);
        return count;
    }

    // Members are destroyed in reverse order, so the factory, registry and server go before the
    // class registrations are revoked.
    ServedClass testClass = ServedClass::of<CTestComponent>(CLSID_TestComponent, u"Zelk.TestComponent");
    ServedClass noComponent = ServedClass::of<CThreadTraceSnapshot>(CLSID_NotAComponent, u"Zelk.NotAComponent");
    Com::Ref<CComObject<RecordingServer>> server = makeObject<RecordingServer>();
    Com::Ref<CComObject<CTovikResources>> registry = makeObject<CTovikResources>();
    Com::Ref<CComObject<CTovikServerFactory>> factory = makeObject<CTovikServerFactory>();
};

TEST_F(Factory, ACreationTakesItsStepsInOrderAndAnswersStart)
{
    // S_FALSE is a success code other than S_OK, so a factory that answered a fixed S_OK would be
    // caught.
    CTestComponent::nextStartResult = S_FALSE;
    SHORT id = -1;
    Com::Ref<ITovikComponent> component;
    ASSERT_EQ(create(u"Zelk.TestComponent", 42, id, &component), S_FALSE) << "Start's own success code";
    ASSERT_TRUE(component);
    EXPECT_EQ(id, 20000);
    // The instance id comes after Start: a component that fails to start has not been given one.
    EXPECT_EQ(asTest(component)->steps(),
              (std::vector<std::string>{"Server", "PortId 42", "Start", "InstanceId 20000"}));
    // The middle value is 0 for an added object and 1 for a removed one, as the second check below
    // shows. That check sees the removal alone, so take also empties the record.
    EXPECT_EQ(server->take(), (std::vector<RequestedEvent>{{serverEventUpdateListActiveObjects, 0, 20000}}));

    Com::Ref<ITovikComponent> found;
    EXPECT_EQ(factory->GetComponent(20000, &found), S_OK);
    EXPECT_EQ(found.get(), component.get());
    found = nullptr;
    EXPECT_EQ(factory->GetComponent(20001, &found), E_FAIL);

    EXPECT_EQ(factory->RemoveComponent(20000), S_OK);
    // The test still holds its own reference, so the object can be read after the registry has
    // dropped it.
    EXPECT_EQ(asTest(component)->stopCalls, 1);
    EXPECT_EQ(server->take(), (std::vector<RequestedEvent>{{serverEventUpdateListActiveObjects, 1, 20000}}));
    EXPECT_EQ(factory->RemoveComponent(20000), E_FAIL);
}

TEST_F(Factory, WithoutACurrentServerTheComponentIsGivenNone)
{
    // The module loses its server, but the test keeps the object and can show that nothing reached
    // it. The steps are the same as with a server, less "Server".
    serverModule.SetServerInterface(nullptr);
    SHORT id = -1;
    Com::Ref<ITovikComponent> component;
    ASSERT_EQ(create(u"Zelk.TestComponent", 3, id, &component), S_OK);
    EXPECT_EQ(asTest(component)->steps(), (std::vector<std::string>{"PortId 3", "Start", "InstanceId 20000"}));
    EXPECT_EQ(server->take(), std::vector<RequestedEvent>{});
}

TEST_F(Factory, AFailureLeavesTheIdAloneAndAnnouncesNothing)
{
    // An entry under the id the caller's variable happens to hold.
    const auto bystander = makeObject<CTestComponent>();
    auto item = std::make_unique<ItemComponent>();
    item->InstanceId = 777;
    item->Component = static_cast<ITovikComponent*>(bystander.get());
    ASSERT_EQ(registry->AddComponent(std::move(item)), S_OK);
    // Drops the event that the bystander's own entry caused, so the loop starts with an empty
    // record.
    server->take();

    // An unregistered class gives 200009 and then 200001. A class without the interface gives
    // 200001 alone, with another reason. A failing Start traces nothing, and its own code comes
    // back in place of E_FAIL.
    const struct {
        const char16_t* progId;
        HRESULT startResult;
        HRESULT expected;
        std::vector<std::string> trace;
    } cases[] = {
        {u"Zelk.NoSuchClass", S_OK, E_FAIL, {"Warning 200009", "Warning 200001", "   class not registered"}},
        {u"", S_OK, E_FAIL, {"Warning 200009", "Warning 200001", "   class not registered"}},
        {u"Zelk.NotAComponent", S_OK, E_FAIL, {"Warning 200001", "   class doesn't support ITovikComponent"}},
        {u"Zelk.TestComponent", E_ACCESSDENIED, E_ACCESSDENIED, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.progId, c.progId + std::char_traits<char16_t>::length(c.progId)));
        CTestComponent::nextStartResult = c.startResult;
        const int living = CTestComponent::living;
        // The same number as the bystander's entry. A failure path that cleaned up by the caller's
        // id would remove the bystander, which the checks at the end of the loop would show.
        SHORT id = 777;
        // A non-null value that is not to be dereferenced: it proves that a failure writes null to
        // the out pointer instead of leaving it as it was.
        ITovikComponent* component = reinterpret_cast<ITovikComponent*>(0x10);
        TraceMessages trace;
        EXPECT_EQ(create(c.progId, 1, id, &component), c.expected);
        EXPECT_EQ(component, nullptr);
        EXPECT_EQ(id, 777);
        EXPECT_EQ(trace.messages, c.trace);
        EXPECT_EQ(CTestComponent::living, living) << "a component that failed to start is released";
        EXPECT_EQ(server->take(), std::vector<RequestedEvent>{});
        // The one entry is the bystander.
        EXPECT_EQ(entries(), 1);
        Com::Ref<ITovikComponent> entry;
        EXPECT_EQ(registry->GetComponent(777, &entry), S_OK);
        EXPECT_EQ(entry.get(), static_cast<ITovikComponent*>(bystander.get()));
    }
}

// A ProgID that nothing registered is said on the error stream, once for each, with the command
// that registers its library.
TEST_F(Factory, AComponentThatNothingRegisteredIsSaidOnceWithTheCommandThatRegistersIt)
{
    ::testing::internal::CaptureStderr();
    // The unknown ProgID comes twice and a registered one follows, yet a single message is
    // expected: the repeat and the success add nothing.
    for (const char16_t* progId : {u"Brevanta.TovikNotThere.1", u"Brevanta.TovikNotThere.1", u"Zelk.TestComponent"}) {
        SHORT id = 0;
        ITovikComponent* component = nullptr;
        if (SUCCEEDED(create(progId, 1, id, &component))) {
            // A successful creation hands the caller a reference, and this raw pointer has to give
            // it back by hand.
            component->Release();
        }
    }
    const std::string said = ::testing::internal::GetCapturedStderr();
    // The library name is the middle part of the ProgID: "Brevanta.TovikNotThere.1" leads to
    // TovikNotThere.so.
    EXPECT_EQ(said, "ZelkServer: The component \"Brevanta.TovikNotThere.1\" is not registered in the state root " +
                        platform::stateRoot() +
                        ": register it with \"ZelkRegComponent TovikNotThere.so\" (bash " ZELK_SOURCE_DIR
                        "/scripts/run.sh registers everything)\n");
}

TEST_F(Factory, WithoutARegistryAStartedComponentIsStoppedAndReleased)
{
    serverModule.SetResources(nullptr, nullptr);
    const int living = CTestComponent::living;
    // Counted over all components, because the one under test is already gone when the count is
    // read.
    const int stops = CTestComponent::stopsOfAll;
    SHORT id = 5;
    Com::Ref<ITovikComponent> component;
    // The component is created and started before the missing registry matters, so the failure has
    // to undo a Start: one more stop, and no more living objects than before.
    EXPECT_EQ(create(u"Zelk.TestComponent", 1, id, &component), E_FAIL);
    EXPECT_FALSE(component);
    EXPECT_EQ(id, 5);
    EXPECT_EQ(CTestComponent::stopsOfAll, stops + 1);
    EXPECT_EQ(CTestComponent::living, living);
    EXPECT_EQ(server->take(), std::vector<RequestedEvent>{});
    EXPECT_EQ(factory->GetComponent(1, &component), E_FAIL);
    EXPECT_EQ(factory->RemoveComponent(1), E_FAIL);
}

TEST_F(Factory, WhenEveryObjectIdIsInUseCreationFailsUntilOneIsFree)
{
    const auto holder = makeObject<CTestComponent>();
    serverModule.SetServerInterface(nullptr); // no 12,768 announcements
    // The ids run from 20000 to 32767, the largest SHORT, which makes 12,768. The counter is an
    // int because a SHORT could not pass 32767 to end the loop.
    for (int id = 20000; id <= 32767; ++id) {
        auto item = std::make_unique<ItemComponent>();
        item->InstanceId = static_cast<SHORT>(id);
        item->Component = static_cast<ITovikComponent*>(holder.get());
        ASSERT_EQ(registry->AddComponent(std::move(item)), S_OK);
    }
    serverModule.SetServerInterface(server.get());
    SHORT id = -1;
    Com::Ref<ITovikComponent> component;
    EXPECT_EQ(create(u"Zelk.TestComponent", 1, id, &component), E_FAIL);
    EXPECT_FALSE(component);
    EXPECT_EQ(id, -1);
    EXPECT_EQ(server->take(), std::vector<RequestedEvent>{});

    // The freed id lies inside the range, with taken ids on both sides, so the creation has to
    // search for it and can't just count on.
    ASSERT_EQ(registry->Remove(25000, 0), S_OK);
    server->take();
    ASSERT_EQ(create(u"Zelk.TestComponent", 1, id, &component), S_OK);
    EXPECT_EQ(id, 25000);
    EXPECT_EQ(server->take(), (std::vector<RequestedEvent>{{serverEventUpdateListActiveObjects, 0, 25000}}));
}

TEST_F(Factory, NullOutPointersAreRefused)
{
    BSTR name = SysAllocString(u"Zelk.TestComponent");
    SHORT id = 0;
    ITovikComponent* component = nullptr;
    EXPECT_EQ(factory->CreateComponent(name, 1, nullptr, &component), E_POINTER);
    EXPECT_EQ(factory->CreateComponent(name, 1, &id, nullptr), E_POINTER);
    EXPECT_EQ(factory->GetComponent(1, nullptr), E_POINTER);
    SysFreeString(name);
    // The refused calls left no entry in the registry.
    EXPECT_EQ(entries(), 0);
}

TEST(FactoryObject, AnswersItsNameAndDoesNothingOnStartAndStop)
{
    const auto factory = makeObject<CTovikServerFactory>();
    Com::Ref<ITovikComponent> component;
    // The name, Start, Stop and TimerProcedure are reached through ITovikComponent, which the
    // factory object implements besides its own interface.
    ASSERT_EQ(factory->QueryInterface(&component), S_OK);
    BSTR name = nullptr;
    ASSERT_EQ(component->get_Name(&name), S_OK);
    EXPECT_EQ(std::u16string(name), u"TovikServerFactory");
    SysFreeString(name);
    TraceMessages trace;
    EXPECT_EQ(component->Start(), S_OK);
    EXPECT_EQ(component->Stop(), S_OK);
    EXPECT_EQ(component->TimerProcedure(1, 1), S_OK);
    // TimerProcedure adds no message of its own.
    EXPECT_EQ(trace.messages,
              (std::vector<std::string>{"Starting CTovikServerFactory", "Stopping CTovikServerFactory"}));
}

TEST(ServerModuleComponents, TheStartUpMakesTheFactoryAndTheRegistryThatItUses)
{
    ASSERT_EQ(serverModule.Init(ServerObjectMap(), nullptr), S_OK);
    ASSERT_EQ(serverModule.CreateServerComponent(CLSID_TovikResources), S_OK);
    ASSERT_EQ(serverModule.CreateServerComponent(CLSID_TovikServerFactory), S_OK);
    {
        // The block ends the test's references to the registry, factory and component before the
        // module releases its own.
        Com::Ref<ITovikResources> registry;
        ASSERT_NE(serverModule.GetResources(registry), nullptr);
        ASSERT_TRUE(registry);
        const Com::Ref<ITovikServerFactory> factory = serverModule.GetFactory();
        ASSERT_TRUE(factory);

        DWORD cookie = 0;
        Com::Ref<IClassFactory> classObject;
        ASSERT_EQ(Com::createClassObject<CTestComponent>(COM_IID_OUT(&classObject)), S_OK);
        ASSERT_EQ(Com::registerInprocClass(CLSID_TestComponent, classObject.get(), u"Zelk.TestComponent", &cookie),
                  S_OK);
        BSTR name = SysAllocString(u"Zelk.TestComponent");
        SHORT id = 0;
        Com::Ref<ITovikComponent> component;
        EXPECT_EQ(factory->CreateComponent(name, 2, &id, &component), S_OK);
        SysFreeString(name);
        Com::Ref<ITovikComponent> found;
        // Looked up in the registry and not through the factory, to show that the two are joined
        // by the module.
        EXPECT_EQ(registry->GetComponent(id, &found), S_OK) << "entered in the module's registry";
        EXPECT_EQ(found.get(), component.get());
        EXPECT_EQ(factory->RemoveComponent(id), S_OK);
        Com::revokeInprocClass(cookie);
    }
    serverModule.ReleaseServerComponents();
    CoResumeClassObjects();
    Com::Ref<ITovikResources> none;
    // Once the components are released the module hands out neither, so callers have to expect a
    // null answer from both getters.
    EXPECT_EQ(serverModule.GetResources(none), nullptr);
    EXPECT_FALSE(serverModule.GetFactory());
    serverModule.Term();
}

} // namespace TovikServerFactoryTest_test
