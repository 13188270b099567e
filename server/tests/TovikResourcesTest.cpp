// The component registry (TovikResources.h): mask and exact category tests over one table of
// entries, the last match winning the lookups by port id and ESN, the count of active phones
// giving up on a failing category, the re-entrant lock, Remove with and without Stop (Stop
// called once the lock is let go), the announcements through the current server, the
// enumerators' contract, and exceptions of components turned into answers.
#include "TovikResources.h"

#include "RegistryTestObjects.h"
#include "TovikModule.h"

#include "testing/TempFolder.h"

#include "com/Ref.h"
#include "win32/sync/Mutex.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace TovikResourcesTest_test {

using namespace ServerTest;

// The process's module with a recording server and a new registry as its own, for one test.
class Registry : public ::testing::Test {
protected:
    Registry()
    {
        serverModule.SetServerInterface(server.get());
        serverModule.SetResources(registry.get(), registry.get());
    }
    ~Registry() override
    {
        serverModule.SetResources(nullptr, nullptr);
        serverModule.SetServerInterface(nullptr);
        registry->Stop();
    }

    // Enters `component` under `id` as its registration does, and forgets the announcement.
    template<class T>
    void add(SHORT id, const Com::Ref<CComObject<T>>& component)
    {
        auto item = std::make_unique<ItemComponent>();
        item->InstanceId = id;
        item->Category = component->category;
        item->Component = static_cast<ITovikComponent*>(component.get());
        ASSERT_EQ(registry->AddComponent(std::move(item)), S_OK);
        ASSERT_EQ(server->take(), (std::vector<RequestedEvent>{{serverEventUpdateListActiveObjects, 0, id}}));
    }

    template<class T>
    static Com::Ref<CComObject<T>> make(enComponentCat category, SHORT portId = 0)
    {
        Com::Ref<CComObject<T>> component = makeObject<T>();
        component->category = category;
        component->setPortId(portId);
        return component;
    }

    // The ids the handle enumerator for `type` lists, after checking the count it gave.
    std::vector<SHORT> handles(enComponentCat type)
    {
        Com::Ref<IEnumTovikHandles> enumerator;
        SHORT count = -1;
        EXPECT_EQ(registry->GetHandles(type, &enumerator, &count), S_OK);
        std::vector<SHORT> ids(64, 0);
        ULONG fetched = 0;
        if (count > 0) {
            EXPECT_EQ(enumerator->Next(static_cast<ULONG>(ids.size()), ids.data(), &fetched), S_FALSE);
        }
        ids.resize(fetched);
        EXPECT_EQ(static_cast<ULONG>(count), fetched);
        return ids;
    }

    Com::Ref<CComObject<RecordingServer>> server = makeObject<RecordingServer>();
    Com::Ref<CComObject<CTovikResources>> registry = makeObject<CTovikResources>();
};

// The table of the scan tests: every kind of category, one of them disabled, one that fails.
class ScanTable : public Registry {
protected:
    ScanTable()
    {
        failing->categoryAnswer = Answer::fails;
        add(10, port);
        add(11, phone);
        add(12, disabledPhone);
        add(13, filter);
        add(14, none);
        add(15, failing);
        add(16, client);
        add(17, serverLike);
    }

    Com::Ref<CComObject<CTestPort>> port = make<CTestPort>(accPort, 7);
    Com::Ref<CComObject<CTestPhone>> phone = make<CTestPhone>(accPhone, 7);
    Com::Ref<CComObject<CTestPhone>> disabledPhone =
        make<CTestPhone>(static_cast<enComponentCat>(accPhone | accDisabled), 8);
    Com::Ref<CComObject<CTestComponent>> filter = make<CTestComponent>(accFilter, 7);
    Com::Ref<CComObject<CTestComponent>> none = make<CTestComponent>(accNone);
    Com::Ref<CComObject<CTestComponent>> failing = make<CTestComponent>(accPhone, 7);
    Com::Ref<CComObject<CTestComponent>> client = make<CTestComponent>(accClient);
    Com::Ref<CComObject<CTestComponent>> serverLike = make<CTestComponent>(accServer);
};

TEST_F(ScanTable, CountsAndHandlesTestTheCategoryByMask)
{
    const struct {
        enComponentCat type;
        std::vector<SHORT> ids;
    } cases[] = {
        {accPort, {10}},
        {accPhone, {11, 12}}, // the disabled phone shares the bit
        {static_cast<enComponentCat>(accPort | accPhone), {10, 11, 12}},
        {accDisabled, {12}},
        {accFilter, {13}},
        {accClient, {16}},
        {accServer, {17}},
        {accNone, {}},
        {accAll, {10, 11, 12, 13, 16, 17}}, // neither category 0 nor the failing one
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        if (c.type != accAll) {
            SHORT count = -1;
            EXPECT_EQ(registry->GetCategoryCount(c.type, &count), S_OK);
            EXPECT_EQ(count, static_cast<SHORT>(c.ids.size()));
        }
        EXPECT_EQ(handles(c.type), c.ids);
    }
}

TEST_F(ScanTable, CountingEverythingAsksNoComponent)
{
    const auto before = none->categoryCalls.load() + failing->categoryCalls.load() + phone->categoryCalls.load();
    SHORT count = -1;
    EXPECT_EQ(registry->GetCategoryCount(accAll, &count), S_OK);
    EXPECT_EQ(count, 8) << "category 0 and the failing category count too";
    EXPECT_EQ(none->categoryCalls.load() + failing->categoryCalls.load() + phone->categoryCalls.load(), before);
}

TEST_F(ScanTable, PhonesAndPortsTestTheCategoryExactly)
{
    Com::Ref<IEnumTovikPhones> phones;
    SHORT count = -1;
    ASSERT_EQ(registry->GetPhones(&phones, &count), S_OK);
    EXPECT_EQ(count, 1) << "neither the disabled phone nor the component that fails its category";
    ITovikPhone* found[4] = {};
    ULONG fetched = 0;
    EXPECT_EQ(phones->Next(4, found, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    EXPECT_EQ(found[0], static_cast<ITovikPhone*>(phone.get()));
    found[0]->Release();

    Com::Ref<IEnumTovikPorts> ports;
    ASSERT_EQ(registry->GetPorts(&ports, &count), S_OK);
    EXPECT_EQ(count, 1);

    // Port id 7 is carried by the port, the phone, the filter and the failing component; 8 only
    // by the disabled phone.
    SHORT id = -1;
    EXPECT_EQ(registry->GetPhoneHandleByPortId(7, &id), S_OK);
    EXPECT_EQ(id, 11);
    EXPECT_EQ(registry->GetPortHandleByPortId(7, &id), S_OK);
    EXPECT_EQ(id, 10);
    id = -1;
    EXPECT_EQ(registry->GetPhoneHandleByPortId(8, &id), E_FAIL);
    EXPECT_EQ(id, -1);

    ITovikPhone* const untouched = reinterpret_cast<ITovikPhone*>(0x10);
    ITovikPhone* byPort = untouched;
    EXPECT_EQ(registry->GetPhoneByPortId(8, &byPort), E_FAIL);
    EXPECT_EQ(byPort, untouched);
    ULONG esn = 0x5555;
    disabledPhone->esn = 77;
    EXPECT_EQ(registry->GetEsnByPortId(8, &esn), E_FAIL);
    EXPECT_EQ(esn, 0x5555u);
    SHORT portId = -2;
    EXPECT_EQ(registry->GetPortIdFromEsn(77, &portId), E_FAIL);
    EXPECT_EQ(portId, -2);
}

TEST_F(ScanTable, ObjectIdLookupsAskTheComponentItself)
{
    Com::Ref<ITovikPhone> asPhone;
    EXPECT_EQ(registry->GetPhone(13, &asPhone), E_NOINTERFACE);
    EXPECT_FALSE(asPhone);
    EXPECT_EQ(registry->GetPhone(11, &asPhone), S_OK);
    EXPECT_EQ(asPhone.get(), static_cast<ITovikPhone*>(phone.get()));
    Com::Ref<ITovikPort> asPort;
    EXPECT_EQ(registry->GetPort(10, &asPort), S_OK);
    EXPECT_EQ(registry->GetPort(99, &asPort), E_FAIL);

    filter->category = accAgent; // the recorded category is not what is answered
    enComponentCat category = accNone;
    EXPECT_EQ(registry->GetCategory(13, &category), S_OK);
    EXPECT_EQ(category, accAgent);
    EXPECT_EQ(registry->GetCategory(15, &category), E_FAIL);
    SHORT portId = 0;
    EXPECT_EQ(registry->GetPortId(12, &portId), S_OK);
    EXPECT_EQ(portId, 8);
    GUID clsid{};
    EXPECT_EQ(registry->GetClassId(11, &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_TestPhone);

    for (SHORT unknown : {SHORT{0}, SHORT{9}, SHORT{-1}, SHORT{20000}}) {
        EXPECT_EQ(registry->GetPortId(unknown, &portId), E_FAIL);
        EXPECT_EQ(registry->GetClassId(unknown, &clsid), E_FAIL);
        EXPECT_EQ(registry->GetCategory(unknown, &category), E_FAIL);
        BSTR name = nullptr;
        EXPECT_EQ(registry->GetClassName(unknown, &name), E_FAIL);
        Com::Ref<ITovikComponent> component;
        EXPECT_EQ(registry->GetComponent(unknown, &component), E_FAIL);
        EXPECT_FALSE(component);
    }
}

TEST_F(Registry, TheLastMatchWinsByPortIdAndEsnAndTheFirstByHandle)
{
    const auto first = make<CTestPhone>(accPhone, 3);
    const auto second = make<CTestPhone>(accPhone, 3);
    const auto third = make<CTestPhone>(accPhone, 4);
    const auto port = make<CTestPort>(accPort, 3);
    const auto laterPort = make<CTestPort>(accPort, 3);
    first->esn = 1000;
    second->esn = 2000;
    third->esn = 1000;
    add(300, second);
    add(200, first);
    add(400, third);
    add(500, port);
    add(600, laterPort);

    Com::Ref<ITovikPhone> phone;
    EXPECT_EQ(registry->GetPhoneByPortId(3, &phone), S_OK);
    EXPECT_EQ(phone.get(), static_cast<ITovikPhone*>(second.get())) << "the highest object id";
    SHORT id = 0;
    EXPECT_EQ(registry->GetPhoneHandleByPortId(3, &id), S_OK);
    EXPECT_EQ(id, 200) << "the lowest object id";
    Com::Ref<ITovikPort> foundPort;
    EXPECT_EQ(registry->GetPortByPortId(3, &foundPort), S_OK);
    EXPECT_EQ(foundPort.get(), static_cast<ITovikPort*>(laterPort.get()));
    ULONG esn = 0;
    EXPECT_EQ(registry->GetEsnByPortId(3, &esn), S_OK);
    EXPECT_EQ(esn, 2000u);

    SHORT portId = 0;
    EXPECT_EQ(registry->GetPortIdFromEsn(1000, &portId), S_OK);
    EXPECT_EQ(portId, 4) << "the phone with the higher id of the two with that ESN";
    third->portIdFails = true;
    portId = 0;
    EXPECT_EQ(registry->GetPortIdFromEsn(1000, &portId), S_OK) << "an earlier match answered";
    EXPECT_EQ(portId, -1) << "the later match's failing PortId leaves its -1";
    EXPECT_EQ(registry->GetPortIdFromEsn(3000, &portId), E_FAIL);
}

TEST_F(Registry, TheActivePhoneCountGivesUpOnTheFirstFailingCategory)
{
    const auto ready = make<CTestPhone>(accPhone, 1);
    const auto waiting = make<CTestPhone>(accPhone, 2);
    const auto disabledReady = make<CTestPhone>(static_cast<enComponentCat>(accPhone | accDisabled), 3);
    const auto laterReady = make<CTestPhone>(accPhone, 4);
    const auto failing = make<CTestComponent>(accPort);
    waiting->status = phoneStatusInitializationInProgress;
    add(1, ready);
    add(2, waiting);
    add(3, disabledReady);
    add(4, laterReady);
    SHORT count = -1;
    EXPECT_EQ(registry->GetActivePhoneCount(&count), S_OK);
    EXPECT_EQ(count, 2);

    add(5, failing);
    failing->categoryAnswer = Answer::fails;
    count = -1;
    EXPECT_EQ(registry->GetActivePhoneCount(&count), E_FAIL);
    EXPECT_EQ(count, -1);
    SHORT all = 0;
    EXPECT_EQ(registry->GetCategoryCount(accPhone, &all), S_OK) << "the other scans pass over it";
    EXPECT_EQ(all, 4);
}

TEST_F(Registry, TheLockIsReentrantForItsHolder)
{
    // GetEsnByPortId holds the lock while it calls its own GetPhoneByPortId, and the phone asks
    // the registry again from inside get_Esn: all on one thread, under one lock.
    const auto phone = make<CTestPhone>(accPhone, 9);
    phone->esn = 0xABCDEF;
    SHORT countSeenInside = -1;
    phone->onEsn = [&] { registry->GetCategoryCount(accPhone, &countSeenInside); };
    add(20000, phone);
    ULONG esn = 0;
    EXPECT_EQ(registry->GetEsnByPortId(9, &esn), S_OK);
    EXPECT_EQ(esn, 0xABCDEFu);
    EXPECT_EQ(countSeenInside, 1);
}

TEST_F(Registry, AdditionsAreAnnouncedAndIdsBelowOneRefused)
{
    const auto component = make<CTestComponent>(accAgent);
    for (SHORT refused : {SHORT{0}, SHORT{-1}, SHORT{-32768}}) {
        auto item = std::make_unique<ItemComponent>();
        item->InstanceId = refused;
        item->Component = static_cast<ITovikComponent*>(component.get());
        EXPECT_EQ(registry->AddComponent(std::move(item)), E_FAIL) << refused;
    }
    EXPECT_EQ(server->take(), std::vector<RequestedEvent>{});
    SHORT count = -1;
    EXPECT_EQ(registry->GetCategoryCount(accAll, &count), S_OK);
    EXPECT_EQ(count, 0);

    // A second entry under the same id replaces the first and is announced again.
    const auto replacement = make<CTestComponent>(accFilter);
    add(32767, component);
    add(32767, replacement);
    EXPECT_EQ(registry->GetCategoryCount(accAll, &count), S_OK);
    EXPECT_EQ(count, 1);
    Com::Ref<ITovikComponent> held;
    EXPECT_EQ(registry->GetComponent(32767, &held), S_OK);
    EXPECT_EQ(held.get(), static_cast<ITovikComponent*>(replacement.get()));
    EXPECT_EQ(component->referenceCount(), 1) << "the replaced entry's reference was released";
}

TEST_F(Registry, WithoutACurrentServerNothingIsAnnounced)
{
    serverModule.SetServerInterface(nullptr);
    const auto component = make<CTestComponent>(accAgent);
    auto item = std::make_unique<ItemComponent>();
    item->InstanceId = 5;
    item->Component = static_cast<ITovikComponent*>(component.get());
    EXPECT_EQ(registry->AddComponent(std::move(item)), S_OK);
    EXPECT_EQ(registry->Remove(5, 1), S_OK);
    EXPECT_EQ(server->take(), std::vector<RequestedEvent>{});
}

TEST_F(Registry, RemoveStopsOnlyWhenAskedAndAnswersStop)
{
    const struct {
        SHORT callStop;
        HRESULT stopResult;
        bool stopThrows;
        HRESULT expected;
        int stopCalls;
    } cases[] = {
        {0, E_UNEXPECTED, false, S_OK, 0},
        {1, S_OK, false, S_OK, 1},
        {1, S_FALSE, false, S_FALSE, 1},
        {-1, E_ACCESSDENIED, false, E_ACCESSDENIED, 1}, // any non-zero value asks for Stop
        {1, E_ACCESSDENIED, true, S_OK, 1},             // an exception of Stop is dropped
    };
    SHORT id = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(id);
        const auto component = make<CTestComponent>(accAgent);
        component->stopResult = c.stopResult;
        component->stopThrows = c.stopThrows;
        add(id, component);
        EXPECT_EQ(registry->Remove(id, c.callStop), c.expected);
        EXPECT_EQ(component->stopCalls, c.stopCalls);
        EXPECT_EQ(component->referenceCount(), 1) << "the registry's reference is released";
        EXPECT_EQ(server->take(), (std::vector<RequestedEvent>{{serverEventUpdateListActiveObjects, 1, id}}));
        Com::Ref<ITovikComponent> gone;
        EXPECT_EQ(registry->GetComponent(id, &gone), E_FAIL);
        ++id;
    }
    EXPECT_EQ(registry->Remove(100, 1), E_FAIL) << "an unknown id";
    EXPECT_EQ(server->take(), std::vector<RequestedEvent>{});
}

// The client calls remove client records only: every other entry, and an id no entry holds,
// is refused with nothing stopped, removed or announced.
TEST_F(ScanTable, RemoveClientTakesOnlyAClientRecord)
{
    for (const SHORT id : {SHORT(10), SHORT(11), SHORT(12), SHORT(13), SHORT(14), SHORT(15), SHORT(17), SHORT(99)}) {
        EXPECT_EQ(registry->RemoveClient(id), E_INVALIDARG) << id;
    }
    EXPECT_EQ(server->take(), std::vector<RequestedEvent>{});
    for (const SHORT id : {10, 11, 12, 13, 14, 15, 16, 17}) {
        EXPECT_TRUE(registry->ContainsObjectId(id)) << id;
    }
    for (const auto& component : {port->stopCalls.load(), phone->stopCalls.load(), filter->stopCalls.load()}) {
        EXPECT_EQ(component, 0);
    }

    EXPECT_EQ(registry->RemoveClient(16), S_OK);
    EXPECT_EQ(client->stopCalls, 1);
    EXPECT_EQ(server->take(), (std::vector<RequestedEvent>{{serverEventUpdateListActiveObjects, 1, 16}}));
    const auto disabledClient = make<CTestComponent>(static_cast<enComponentCat>(accClient | accDisabled));
    add(18, disabledClient);
    EXPECT_EQ(registry->RemoveClient(18), S_OK) << "a disabled client is a client";
    for (const SHORT id : {16, 18}) {
        EXPECT_FALSE(registry->ContainsObjectId(id)) << id;
    }
}

TEST_F(Registry, RemoveCallsStopOnlyOnceTheLockIsLetGo)
{
    // A component whose Stop waits for a thread that uses the registry.
    const auto component = make<CTestComponent>(accAgent);
    add(20001, component);
    add(20002, make<CTestComponent>(accAgent));
    std::thread user;
    bool userFinishedInsideStop = false;
    SHORT countSeenByUser = -1;
    component->onStop = [&] {
        std::promise<void> finished;
        std::future<void> done = finished.get_future();
        user = std::thread([&, finished = std::move(finished)]() mutable {
            registry->GetCategoryCount(accAll, &countSeenByUser);
            finished.set_value();
        });
        userFinishedInsideStop = done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    };
    EXPECT_EQ(registry->Remove(20001, 1), S_OK);
    user.join();
    EXPECT_TRUE(userFinishedInsideStop);
    EXPECT_EQ(countSeenByUser, 1) << "the entry was gone before Stop ran";
}

TEST_F(Registry, StopEmptiesWithoutStoppingOrAnnouncing)
{
    const auto component = make<CTestComponent>(accAgent);
    add(1, component);
    add(2, make<CTestPhone>(accPhone));
    EXPECT_EQ(registry->Stop(), S_OK);
    EXPECT_EQ(component->stopCalls, 0);
    EXPECT_EQ(component->referenceCount(), 1);
    EXPECT_EQ(server->take(), std::vector<RequestedEvent>{});
    SHORT count = -1;
    EXPECT_EQ(registry->GetCategoryCount(accAll, &count), S_OK);
    EXPECT_EQ(count, 0);
}

TEST_F(Registry, EnumeratorsKeepTheStandardContract)
{
    // An empty scan hands out an enumerator that was never given a list.
    Com::Ref<IEnumTovikComponents> empty;
    SHORT count = -1;
    ASSERT_EQ(registry->GetComponents(accAll, &empty, &count), S_OK);
    EXPECT_EQ(count, 0);
    ASSERT_TRUE(empty);
    ITovikComponent* element = nullptr;
    ULONG fetched = 7;
    EXPECT_EQ(empty->Next(1, &element, &fetched), E_FAIL);
    EXPECT_EQ(fetched, 0u);

    const auto a = make<CTestComponent>(accAgent);
    const auto b = make<CTestComponent>(accAgent);
    const auto c = make<CTestComponent>(accAgent);
    add(3, c);
    add(1, a);
    add(2, b);
    Com::Ref<IEnumTovikComponents> components;
    ASSERT_EQ(registry->GetComponents(accAgent, &components, &count), S_OK);
    EXPECT_EQ(count, 3);
    ITovikComponent* got[3] = {};
    EXPECT_EQ(components->Next(0, got, &fetched), E_INVALIDARG);
    EXPECT_EQ(components->Next(2, got, &fetched), S_OK);
    EXPECT_EQ(fetched, 2u);
    EXPECT_EQ(got[0], static_cast<ITovikComponent*>(a.get())) << "ascending object ids";
    EXPECT_EQ(got[1], static_cast<ITovikComponent*>(b.get()));
    got[0]->Release();
    got[1]->Release();

    // A clone keeps its source alive and starts where the source stood.
    IEnumTovikComponents* source = components.detach();
    Com::Ref<IEnumTovikComponents> clone;
    ASSERT_EQ(source->Clone(&clone), S_OK);
    EXPECT_EQ(source->Release(), 1u) << "held by its clone";

    // The snapshot outlives a removal.
    EXPECT_EQ(registry->Remove(3, 0), S_OK);
    server->take();
    EXPECT_EQ(clone->Next(3, got, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    EXPECT_EQ(got[0], static_cast<ITovikComponent*>(c.get()));
    got[0]->Release();
    EXPECT_EQ(clone->Reset(), S_OK);
    EXPECT_EQ(clone->Skip(5), S_FALSE);
}

TEST_F(Registry, TheCountIsWrittenAndOutPointersAreChecked)
{
    EXPECT_EQ(registry->GetPhones(nullptr, nullptr), E_POINTER);
    Com::Ref<IEnumTovikPhones> phones;
    EXPECT_EQ(registry->GetPhones(&phones, nullptr), E_POINTER);
    EXPECT_EQ(registry->GetCategoryCount(accAll, nullptr), E_POINTER);
    EXPECT_EQ(registry->GetITovikMobileIdent(nullptr), E_POINTER);

    ITovikMobileIdent* ident = reinterpret_cast<ITovikMobileIdent*>(0x10);
    EXPECT_EQ(registry->GetITovikMobileIdent(&ident), S_OK) << "none is no failure";
    EXPECT_EQ(ident, nullptr);
    ITovikPortConfig* config = reinterpret_cast<ITovikPortConfig*>(0x10);
    EXPECT_EQ(registry->GetITovikPortConfig(&config), E_FAIL);
    EXPECT_EQ(config, nullptr);
}

TEST_F(Registry, AComponentThatThrowsGivesAnAnswerAndLeavesTheLockFree)
{
    const auto thrower = make<CTestComponent>(accAgent);
    add(1, thrower);
    const struct {
        Answer answer;
        HRESULT expected;
    } cases[] = {{Answer::throws, E_FAIL}, {Answer::runsOutOfMemory, E_OUTOFMEMORY}};
    for (const auto& c : cases) {
        thrower->categoryAnswer = c.answer;
        Com::Ref<IEnumTovikHandles> enumerator;
        SHORT count = -1;
        EXPECT_EQ(registry->GetHandles(accAll, &enumerator, &count), c.expected);
        EXPECT_EQ(registry->GetCategoryCount(accAgent, &count), c.expected);
    }
    // Another thread takes the lock at once.
    SHORT count = -1;
    std::async(std::launch::async, [&] { registry->GetCategoryCount(accAll, &count); }).wait();
    EXPECT_EQ(count, 1);
}

TEST(RegistryObject, AnswersBothRegistryInterfacesOnOnePointer)
{
    const auto registry = makeObject<CTovikResources>();
    Com::Ref<ITovikResources> first;
    Com::Ref<ITovikResources2> second;
    Com::Ref<ITovikComponent> component;
    ASSERT_EQ(registry->QueryInterface(&first), S_OK);
    ASSERT_EQ(registry->QueryInterface(&second), S_OK);
    ASSERT_EQ(registry->QueryInterface(&component), S_OK);
    EXPECT_EQ(static_cast<void*>(first.get()), static_cast<void*>(static_cast<ITovikResources*>(second.get())));
    BSTR name = nullptr;
    ASSERT_EQ(component->get_Name(&name), S_OK);
    EXPECT_EQ(std::u16string(name), u"TovikResources");
    SysFreeString(name);
    enComponentCat category = accNone;
    EXPECT_EQ(component->get_ComponentCat(&category), S_OK);
    EXPECT_EQ(category, accServer);
    EXPECT_EQ(component->TimerProcedure(0, 0), E_NOTIMPL);
}

// A registry whose lock cannot be made (no room for the lock's file) is not made: every one of
// its operations needs the lock. Its creation fails with the reason, which the server prints.
TEST(RegistryLock, ARegistryWithoutItsLockIsNotMadeAndSaysWhy)
{
    ZelkTest::StateRoot root;
    struct Full {
        static int reserve(int, int64_t) { return ENOSPC; }
    };
    const platform::ReserveFileSpace before = platform::setReserveFileSpace(&Full::reserve);
    ::testing::internal::CaptureStderr();
    CComObject<CTovikResources>* registry = nullptr;
    const HRESULT hr = CComObject<CTovikResources>::CreateInstance(&registry);
    const std::string said = ::testing::internal::GetCapturedStderr();
    platform::setReserveFileSpace(before);
    EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_DISK_FULL));
    EXPECT_EQ(registry, nullptr);
    EXPECT_EQ(said, "ZelkServer: the component registry cannot be made: the lock \"CTovikResources_Duee\" cannot be "
                    "made in " +
                        root.path() +
                        "/locks: There is not enough space on the disk. Free some space on "
                        "that file system, then try again.\n");
}

} // namespace TovikResourcesTest_test
