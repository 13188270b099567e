// The instance and port id counters (TovikModule.h): near 32767 they wrap back to their base
// instead of going negative, and they pass over ids that the registry holds.
#include "TovikModule.h"

#include "RegistryTestObjects.h"
#include "TovikPortConfig.h"
#include "TovikResources.h"

#include <gtest/gtest.h>

#include <vector>

namespace IdCountersTest_test {

using namespace ServerTest;

class IdCounters : public ::testing::Test {
protected:
    IdCounters() { serverModule.SetResources(registry.get(), registry.get()); }
    ~IdCounters() override
    {
        serverModule.SetResources(nullptr, nullptr);
        registry->Stop();
        SetNextInstanceIdForTest(20000);
        SetNextPortIdForTest(10000);
    }

    // Enters a component carrying `portId` under `id`.
    void add(SHORT id, SHORT portId = 0)
    {
        const auto component = makeObject<CTestComponent>();
        component->setPortId(portId);
        auto item = std::make_unique<ItemComponent>();
        item->InstanceId = id;
        item->Component = static_cast<ITovikComponent*>(component.get());
        ASSERT_EQ(registry->AddComponent(std::move(item)), S_OK);
    }

    template<class Next>
    static std::vector<SHORT> take(Next next, int count)
    {
        std::vector<SHORT> ids;
        for (int i = 0; i < count; ++i) {
            ids.push_back(next());
        }
        return ids;
    }

    Com::Ref<CComObject<CTovikResources>> registry = makeObject<CTovikResources>();
};

TEST_F(IdCounters, BothWrapBackToTheirBaseAfter32767)
{
    const struct {
        uint16_t start;
        std::vector<SHORT> instanceIds;
        std::vector<SHORT> portIds;
    } cases[] = {
        {32766, {32766, 32767, 20000}, {32766, 32767, 10000}}, {32767, {32767, 20000, 20001}, {32767, 10000, 10001}},
        {32768, {20000, 20001, 20002}, {10000, 10001, 10002}}, // what used to be -32768
        {65535, {20000, 20001, 20002}, {10000, 10001, 10002}}, {0, {20000, 20001, 20002}, {10000, 10001, 10002}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        SetNextInstanceIdForTest(c.start);
        SetNextPortIdForTest(c.start);
        EXPECT_EQ(take(NextInstanceId, 3), c.instanceIds);
        EXPECT_EQ(take(NextPortId, 3), c.portIds);
    }
}

TEST_F(IdCounters, IdsInUseArePassedOver)
{
    add(32767, 10000);
    add(20000, 10002);
    add(20001);
    SetNextInstanceIdForTest(32766);
    EXPECT_EQ(take(NextInstanceId, 3), (std::vector<SHORT>{32766, 20002, 20003}));
    SetNextPortIdForTest(32767);
    EXPECT_EQ(take(NextPortId, 3), (std::vector<SHORT>{32767, 10001, 10003}));
}

// A configured port without components (stopped, disabled, waiting) holds its id as much as a
// port whose components carry it: after a wrap, none of them is handed out again.
TEST_F(IdCounters, PortIdsOfConfiguredPortsWithoutComponentsArePassedOver)
{
    const auto ports = makeObject<CTovikPortConfig>();
    serverModule.SetPortConfig(ports.get());
    for (const SHORT id : {SHORT(10001), SHORT(32767)}) {
        Rc::Pointer<ItemPortConfig> item = Rc::Heap<ItemPortConfig>::create();
        item->portId = id;
        item->physicalName = u"COM7";
        ASSERT_EQ(ports->StorePortItem(item, id), S_OK);
    }
    add(20000, 10003); // a component's port id
    SetNextPortIdForTest(32766);
    EXPECT_EQ(take(NextPortId, 4), (std::vector<SHORT>{32766, 10000, 10002, 10004}));
    serverModule.SetPortConfig(nullptr);
}

TEST_F(IdCounters, WithEveryIdInUseTheAnswerIsZero)
{
    for (int id = 20000; id <= 32767; ++id) {
        add(static_cast<SHORT>(id));
    }
    SetNextInstanceIdForTest(25000);
    EXPECT_EQ(NextInstanceId(), 0);
    registry->Remove(30000, 0);
    EXPECT_EQ(NextInstanceId(), 30000) << "the one free id, after a wrap";
}

} // namespace IdCountersTest_test
