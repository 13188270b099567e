// A port configuration whose ports are made of the outside components, as the server makes
// them: the serial-port, TCP client and phone libraries registered in a state root of the test's
// own, the module's component registry and factory, a recording server, settings in memory and
// a persistence object, and the SERIALCOMM key over the directory source of that root (empty
// until a test links a simulated phone as a COM port). Automatic port addition is off unless a
// test turns it on.
#pragma once

#include "MessageHandler.h"
#include "PortConfigTestObjects.h"
#include "RegistryTestObjects.h"
#include "ServerSwitches.h"
#include "TovikModule.h"
#include "TovikPersist.h"
#include "TovikPortConfig.h"

#include "com/Ref.h"
#include "com/atl/Atl.h"
#include "contract/PortInterfaces.h"
#include "devices/SerialCommKey.h"
#include "packet/ComponentLibrary.h"
#include "phonesim/ComponentTestSupport.h"
#include "phonesim/SimulatedComPort.h"
#include "testing/TempFolder.h"
#include "win32/registry/Registry.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ServerTest {

// A TCP peer of the diagnostic kind: a simulated phone connected to a loopback listener.
class TcpPhone {
public:
    TcpPhone()
    {
        uint16_t port = 0;
        m_listener = Zelk::Outside::listenLoopback(port);
        m_phone.serve(Zelk::Outside::connectLoopback(port));
        m_accepted = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        EXPECT_GE(m_accepted, 0);
    }
    ~TcpPhone()
    {
        m_phone.hangUp();
        ::close(m_listener);
    }
    TcpPhone(const TcpPhone&) = delete;
    TcpPhone& operator=(const TcpPhone&) = delete;

    // The accepted end, as the accept thread hands it on (the component that takes it owns it).
    int accepted() const { return m_accepted; }

private:
    int m_listener = -1;
    int m_accepted = -1;
    Zelk::Outside::SimulatedPhone m_phone{{0x0BADCAFE, 12, modeDiagnostic}};
};

class PortLifecycleFixture : public ::testing::Test {
protected:
    PortLifecycleFixture()
    {
        std::filesystem::create_directories(root.path() + "/dev/serial");
        for (const char* library : {ZELK_SERIALPORT_LIBRARY, ZELK_PHONE_LIBRARY, ZELK_TCPCLIENT_LIBRARY}) {
            EXPECT_EQ(Zelk::Outside::registerLibraryFile(library, true), S_OK) << library;
        }
        platform::devices::installSerialCommKey();
        EXPECT_EQ(serverModule.Init(ServerObjectMap(), nullptr), S_OK);
        EXPECT_EQ(serverModule.CreateServerComponent(CLSID_TovikResources), S_OK);
        EXPECT_EQ(serverModule.CreateServerComponent(CLSID_TovikServerFactory), S_OK);
        serverModule.SetServerInterface(server.get());
        SetPersistence(std::make_unique<Zelk::Registry>());
        SetNextPortIdForTest(10000);
        SetNextInstanceIdForTest(20000);
        config = makeObject<CTovikPortConfig>();
    }
    ~PortLifecycleFixture() override
    {
        config->Stop();
        removeEveryComponent();
        config = nullptr;
        serverModule.ReleaseServerComponents();
        CoResumeClassObjects();
        serverModule.Term();
        SetPersistence(nullptr);
        platform::devices::removeSerialCommKey();
        AutoPortAddition.store(previousAutoPortAddition);
    }

    // A new port configuration that finds the SERIALCOMM key unreadable (a virtual key that
    // answers nothing, so it cannot be opened).
    void useUnreadableKey()
    {
        platform::registry::setVirtualKey(HKEY_LOCAL_MACHINE, u"HARDWARE\\DEVICEMAP\\SERIALCOMM", [] {
            return std::optional<std::vector<platform::registry::VirtualValue>>();
        });
        config->Stop();
        config = makeObject<CTovikPortConfig>();
        ASSERT_FALSE(config->serialCommKeyOpen());
    }

    // A port configured as the configuration load configures it (AddByServer at 38400), in the
    // settings' disabled list when `disabled`; its events and writes forgotten.
    SHORT configure(const char16_t* name, bool disabled = false)
    {
        if (disabled) {
            std::lock_guard guard(settings.lock);
            settings.disabled.insert(std::string(name, name + std::char_traits<char16_t>::length(name)));
        }
        SHORT id = 0;
        EXPECT_EQ(config->AddByServer(CComBSTR(name), CComBSTR(u""), 38400, &id, false), S_OK);
        forgetEvents();
        return id;
    }

    // A simulated phone linked under the name (a COM name of the directory source).
    Zelk::Outside::SimulatedComPort& plug(const std::string& name, uint32_t esn = 0x12345678)
    {
        auto& port = ports[name];
        port = std::make_unique<Zelk::Outside::SimulatedComPort>(
            name, Zelk::Outside::SimulatedPhone::Identity{esn, 4242, modeDiagnostic});
        return *port;
    }

    // A device arrival, published as the task window publishes it.
    static void deviceArrived(const char* name)
    {
        Rc::Pointer<MessageHandler::DeviceArrivalEvent> event = Rc::Heap<MessageHandler::DeviceArrivalEvent>::create();
        event->setDeviceName(name);
        eventPublisher.publish(event);
    }

    // A running TCP port as the TCP diagnostic server makes one: its item (socket set) entered,
    // the TCP client component given the connection, a phone connected to it.
    SHORT runningTcpPort(const char16_t* name)
    {
        tcpPhone = std::make_unique<TcpPhone>();
        const SHORT id = NextPortId();
        Rc::Pointer<ItemPortConfig> item = Rc::Heap<ItemPortConfig>::create();
        item->portId = id;
        item->physicalName = name;
        item->label = name;
        item->socket = tcpPhone->accepted();
        EXPECT_EQ(config->StorePortItem(item, id), S_OK);
        const Com::Ref<ITovikServerFactory> factory = serverModule.GetFactory();
        SHORT objectId = 0;
        Com::Ref<ITovikComponent> client;
        EXPECT_EQ(factory->CreateComponent(CComBSTR(u"Brevanta.TovikTCPClient.1"), id, &objectId, &client), S_OK);
        item->portObjectId.store(objectId);
        ZelkTest::query<IPortIdentity>(client.get())->SetPortId(id);
        config->AdviseCookieEvents(id, client.get());
        EXPECT_EQ(ZelkTest::query<ITcpClientPort>(client.get())
                      ->AttachSocket(static_cast<SOCKET>(tcpPhone->accepted()), CComBSTR(name)),
                  S_OK);
        Com::Ref<ITovikComponent> phone;
        EXPECT_EQ(factory->CreateComponent(CComBSTR(u"Brevanta.TovikPhone.1"), id, &objectId, &phone), S_OK);
        item->phoneObjectId.store(objectId);
        phone->Start();
        client->Start();
        EXPECT_EQ(config->ConnectPhoneToPort(client.get(), phone.get()), S_OK);
        item->state.store(portConfigRunning);
        forgetEvents();
        return id;
    }

    // The number of registered components.
    SHORT components()
    {
        Com::Ref<ITovikResources> registry;
        serverModule.GetResources(registry);
        SHORT n = -1;
        EXPECT_EQ(registry->GetCategoryCount(accAll, &n), S_OK);
        return n;
    }

    // The port configuration's events (4 and 6) asked for since the last call; the registry's
    // and the phones' are left out.
    std::vector<RequestedEvent> portEvents()
    {
        std::vector<RequestedEvent> events = server->take();
        std::erase_if(events, [](const RequestedEvent& e) {
            return e.event != serverEventUpdatePortStatus && e.event != serverEventUpdateListPortConfigs;
        });
        return events;
    }
    void forgetEvents()
    {
        server->take();
        server->takeExtended();
        settings.takeWrites();
    }

    enPortConfigStatus statusOf(SHORT id)
    {
        enPortConfigStatus state{};
        EXPECT_EQ(config->get_status(id, &state), S_OK);
        return state;
    }
    SHORT count()
    {
        SHORT n = -1;
        EXPECT_EQ(config->get_Count(&n), S_OK);
        return n;
    }
    // Waits until the port's phone reported this status (the `times`-th time).
    bool phoneReports(SHORT id, enPhoneStatus status, size_t times = 1)
    {
        return server->waitFor({serverEventUpdatePhoneStatus, id, static_cast<SHORT>(status)}, times);
    }

    ZelkTest::StateRoot root;
    MemorySettings settings;
    Zelk::Settings::ScopedImplementation useSettings{settings};
    Com::Ref<CComObject<RecordingServerEx>> server = makeObject<RecordingServerEx>();
    Com::Ref<CComObject<CTovikPortConfig>> config;
    std::map<std::string, std::unique_ptr<Zelk::Outside::SimulatedComPort>> ports;
    std::unique_ptr<TcpPhone> tcpPhone;
    bool previousAutoPortAddition = AutoPortAddition.exchange(false);

private:
    // Removes what a test left registered (a disabled TCP port keeps its components), each
    // component stopped as the registry removes it.
    void removeEveryComponent()
    {
        Com::Ref<ITovikResources> registry;
        serverModule.GetResources(registry);
        if (!registry) {
            return;
        }
        Com::Ref<IEnumTovikHandles> handles;
        SHORT n = 0;
        if (FAILED(registry->GetHandles(accAll, &handles, &n)) || n <= 0) {
            return;
        }
        std::vector<SHORT> ids(static_cast<size_t>(n));
        ULONG fetched = 0;
        handles->Next(static_cast<ULONG>(n), ids.data(), &fetched);
        for (ULONG i = 0; i < fetched; ++i) {
            registry->Remove(ids[i], 1);
        }
    }
};

} // namespace ServerTest
