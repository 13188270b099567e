// The phone component on the serial-port component, both created by ProgID from their
// registered libraries, with a simulated phone linked as COM7: the road from opening the port to
// a ready phone (status events to the server and the cookie sinks, identity, an exchange), mode
// switches, a phone found in download mode, a silent phone, device loss and return, the modules,
// and what a foreign port or a stopped phone answers.
#include "packet/ComponentLibrary.h"
#include "packet/PhoneProtocol.h"
#include "phonesim/SimulatedComPort.h"

#include "com/Activation.h"
#include "com/OwnedBstr.h"
#include "com/Ref.h"
#include "com/atl/Atl.h"
#include "contract/PhoneInterfaces.h"
#include "contract/PortInterfaces.h"
#include "win32/Errors.h"

#include "testing/TempFolder.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <tuple>

namespace {

using namespace Zelk::Outside;
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using Status = std::tuple<enPhoneStatus, enPhoneMode, LONG>;

constexpr ULONG generous = 20000;
constexpr SHORT portId = 3;

template<class I>
Com::Ref<I> query(IUnknown* object)
{
    Com::Ref<I> result;
    if (object != nullptr) {
        object->QueryInterface(Com::uuidOf<I>(), reinterpret_cast<void**>(&result));
    }
    return result;
}

Com::Ref<ITovikComponent> create(const char16_t* progId)
{
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(progId, &clsid), S_OK);
    Com::Ref<ITovikComponent> component;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_ITovikComponent,
                               reinterpret_cast<void**>(&component)),
              S_OK);
    return component;
}

// Records what it is told, and lets a test wait for a record.
template<class Record>
class Recorder {
public:
    void add(Record record)
    {
        std::lock_guard guard(m_lock);
        m_records.push_back(std::move(record));
        m_changed.notify_all();
    }
    // Waits until a record equal to `wanted` arrived after the first `from` records.
    bool waitFor(const Record& wanted, size_t from = 0)
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, 20s, [&] {
            return std::find(m_records.begin() + static_cast<std::ptrdiff_t>(std::min(from, m_records.size())),
                             m_records.end(), wanted) != m_records.end();
        });
    }
    std::vector<Record> records()
    {
        std::lock_guard guard(m_lock);
        return m_records;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Record> m_records;
};

class CookieSink : public CComObjectRootEx<CComMultiThreadModel>, public IPortConfigCookieEvent {
public:
    BEGIN_COM_MAP(CookieSink)
    COM_INTERFACE_ENTRY(IPortConfigCookieEvent)
    END_COM_MAP()
    HRESULT cookieEventCallBack(enPhoneStatus status, enPhoneMode mode, LONG id) override
    {
        calls.add({status, mode, id});
        return S_OK;
    }
    Recorder<Status> calls;
};

// A server whose ITovikServerInternal records the events requested of it.
class RecordingServer : public CComObjectRootEx<CComMultiThreadModel>,
                        public ITovikServer,
                        public ITovikServerInternal {
public:
    BEGIN_COM_MAP(RecordingServer)
    COM_INTERFACE_ENTRY(ITovikServer)
    COM_INTERFACE_ENTRY(ITovikServerInternal)
    END_COM_MAP()

    HRESULT RequestEvent(enServerEvent event, SHORT id, SHORT data) override
    {
        events.add({event, id, data});
        return S_OK;
    }
    Recorder<std::tuple<enServerEvent, SHORT, SHORT>> events;

    HRESULT WaitForServerRunning(int) override { return E_NOTIMPL; }
    HRESULT ClientRegister(BSTR, BSTR, LONG, LONG, SHORT*) override { return E_NOTIMPL; }
    HRESULT ClientUnregister(SHORT) override { return E_NOTIMPL; }
    HRESULT ComponentCreate(BSTR, SHORT, SHORT*, ITovikComponent**) override { return E_NOTIMPL; }
    HRESULT ComponentRemove(SHORT) override { return E_NOTIMPL; }
    HRESULT RequestServerShutdown() override { return E_NOTIMPL; }
    HRESULT SendTextMessage(BSTR) override { return E_NOTIMPL; }
    HRESULT GetITovikResources(ITovikResources**) override { return E_NOTIMPL; }
    HRESULT get_ListClients(ITovikListClients**) override { return E_NOTIMPL; }
    HRESULT get_ListKeys(ITovikListKeys**) override { return E_NOTIMPL; }
    HRESULT get_ListScriptObjects(ITovikListScriptObjects**) override { return E_NOTIMPL; }
    HRESULT get_Object(SHORT, IDispatch**) override { return E_NOTIMPL; }
    HRESULT get_Path(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_Phone(SHORT, IDispatch**) override { return E_NOTIMPL; }
    HRESULT get_ServerStatus(enServerStatus*) override { return E_NOTIMPL; }
    HRESULT ConfigurationLoad() override { return E_NOTIMPL; }
    HRESULT ConfigurationSave() override { return E_NOTIMPL; }
    HRESULT ThreadStart(SHORT, SHORT) override { return E_NOTIMPL; }
    HRESULT TimerStart(SHORT, LONG, ITovikComponent*) override { return E_NOTIMPL; }
    HRESULT TimerStop(SHORT, ITovikComponent*) override { return E_NOTIMPL; }
    HRESULT put_bPhoneEventsEnabled(LONG) override { return E_NOTIMPL; }
    HRESULT RequestEventEx(enServerEvent, VARIANT, VARIANT) override { return E_NOTIMPL; }
};

template<class T>
Com::Ref<CComObject<T>> make()
{
    CComObject<T>* object = nullptr;
    EXPECT_EQ(CComObject<T>::CreateInstance(&object), S_OK);
    return Com::Ref<CComObject<T>>(object);
}

// A port opened on COM7 and a phone, as the server sets them up.
class Phone : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(registerLibraryFile(ZELK_SERIALPORT_LIBRARY, true), S_OK);
        ASSERT_EQ(registerLibraryFile(ZELK_PHONE_LIBRARY, true), S_OK);
        port = create(u"Brevanta.TovikSerialPort.1");
        phone = create(u"Brevanta.TovikPhone.1");
        ASSERT_TRUE(port && phone);
        for (ITovikComponent* c : {phone.get(), port.get()}) {
            ASSERT_EQ(c->put_Server(server.get()), S_OK);
            ASSERT_EQ(c->put_PortId(portId), S_OK);
            ASSERT_EQ(c->Start(), S_OK);
        }
        Com::OwnedBstr name(SysAllocString(u"COM7"));
        ASSERT_EQ(query<ITovikPort>(port.get())->PortOpen(name.get()), S_OK);
        ASSERT_EQ(query<IConnectionPointContainer>(port.get())->FindConnectionPoint(IID_IPortConfigCookieEvent, &point),
                  S_OK);
        ASSERT_EQ(point->Advise(sink->GetUnknown(), &cookie), S_OK);
    }
    void TearDown() override
    {
        if (point) {
            point->Unadvise(cookie);
        }
        EXPECT_EQ(phone->Stop(), S_OK);
        EXPECT_EQ(port->Stop(), S_OK);
    }

    HRESULT connect()
    {
        const HRESULT hr = query<ITovikPhone>(phone.get())->ConnectToPort(port.get());
        query<IPortIdentity>(port.get())->SetPortId(portId);
        return hr;
    }
    Com::Ref<ITovikPhone> tovikPhone() { return query<ITovikPhone>(phone.get()); }

    ZelkTest::StateRoot root;
    SimulatedComPort com7{"COM7", {0xA1B2C3D4, 77, modeDiagnostic}};
    Com::Ref<CComObject<RecordingServer>> server = make<RecordingServer>();
    Com::Ref<CComObject<CookieSink>> sink = make<CookieSink>();
    Com::Ref<ITovikComponent> port;
    Com::Ref<ITovikComponent> phone;
    Com::Ref<IConnectionPoint> point;
    DWORD cookie = 0;
};

TEST_F(Phone, TheRoadOfAPortToAReadyPhone)
{
    const auto p = tovikPhone();
    ULONG esn = 0;
    EXPECT_EQ(p->get_Esn(&esn), E_FAIL) << "no phone identified yet";
    ASSERT_EQ(connect(), S_OK);
    ASSERT_TRUE(sink->calls.waitFor({phoneStatusReady, modeDiagnostic, portId}));

    enPhoneStatus status{};
    EXPECT_EQ(p->get_PhoneStatus(&status), S_OK);
    EXPECT_EQ(status, phoneStatusReady);
    EXPECT_EQ(p->get_Esn(&esn), S_OK);
    EXPECT_EQ(esn, 0xA1B2C3D4u);
    LONG model = 0;
    EXPECT_EQ(p->get_MobileModel(&model), S_OK);
    EXPECT_EQ(model, 77);
    enPhoneMode mode{};
    EXPECT_EQ(p->get_PhoneMode(&mode), S_OK);
    EXPECT_EQ(mode, modeDiagnostic);
    Com::OwnedBstr esnText;
    EXPECT_EQ(p->get_EsnAsString(&esnText), S_OK);
    EXPECT_EQ(std::u16string(esnText.get()), u"A1B2C3D4");

    // A kind-1 exchange through the phone.
    BYTE request = PhoneProtocol::commandIdentify;
    BYTE response[32] = {};
    ULONG length = sizeof response;
    ASSERT_EQ(query<IPacketTransport>(phone.get())->SendPacket(1, &request, 1, 0, generous, &length, response), S_OK);
    EXPECT_EQ(length, PhoneProtocol::identifyResponseSize);

    // One server event 3 for each status change, in the order of the sinks' calls.
    const auto calls = sink->calls.records();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], (Status{phoneStatusInitializationInProgress, modeNone, portId}));
    ASSERT_TRUE(server->events.waitFor({serverEventUpdatePhoneStatus, portId, phoneStatusReady}));
    const auto events = server->events.records();
    ASSERT_EQ(events.size(), calls.size());
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i], std::make_tuple(serverEventUpdatePhoneStatus, portId, static_cast<SHORT>(std::get<0>(calls[i]))));
    }
}

TEST_F(Phone, AModeSwitchIsFollowedByThePhone)
{
    const auto p = tovikPhone();
    ASSERT_EQ(connect(), S_OK);
    ASSERT_TRUE(sink->calls.waitFor({phoneStatusReady, modeDiagnostic, portId}));
    EXPECT_EQ(p->put_PhoneMode(modeDownload), S_OK);
    enPhoneMode mode{};
    EXPECT_EQ(p->get_PhoneMode(&mode), S_OK);
    EXPECT_EQ(mode, modeDownload);
    EXPECT_EQ(com7.phone().identity().mode, modeDownload);
    EXPECT_TRUE(sink->calls.waitFor({phoneStatusReady, modeDownload, portId}));

    // Back by a reset, which ends in diagnostic mode.
    EXPECT_EQ(p->SetPhoneMode(modeReset, 5000, 0), S_OK);
    EXPECT_EQ(p->get_PhoneMode(&mode), S_OK);
    EXPECT_EQ(mode, modeDiagnostic);

    for (enPhoneMode bad : {modeNone, modeDataServices, modeMspDownload, static_cast<enPhoneMode>(40)}) {
        EXPECT_EQ(p->put_PhoneMode(bad), E_INVALIDARG) << bad;
    }
    // A phone that does not follow: the time-out.
    com7.phone().setHandler(1, PhoneProtocol::commandSetMode, nullptr);
    com7.phone().setSilent(true);
    EXPECT_EQ(p->SetPhoneMode(modeDiagnosticOffline, 300, 0), HRESULT_FROM_WIN32(ERROR_TIMEOUT));
}

TEST_F(Phone, APhoneInDownloadModeIsSeenSo)
{
    com7.phone().setMode(modeDownload);
    ASSERT_EQ(connect(), S_OK);
    ASSERT_TRUE(sink->calls.waitFor({phoneStatusReady, modeDownload, portId}));
    enPhoneMode mode{};
    EXPECT_EQ(tovikPhone()->get_PhoneMode(&mode), S_OK);
    EXPECT_EQ(mode, modeDownload);
}

TEST_F(Phone, ASilentPhoneIsNotPresentAndThePortStillRuns)
{
    com7.phone().setSilent(true);
    ASSERT_EQ(connect(), S_OK);
    ASSERT_TRUE(sink->calls.waitFor({phoneStatusPhoneNotPresent, modeNone, portId}));
    ULONG esn = 0;
    EXPECT_EQ(tovikPhone()->get_Esn(&esn), E_FAIL);
    com7.phone().setSilent(false);
    // The next probe finds it (the test waits for the event, not for the period).
    EXPECT_TRUE(sink->calls.waitFor({phoneStatusReady, modeDiagnostic, portId}));
}

TEST_F(Phone, DeviceLossAndReturn)
{
    const auto p = tovikPhone();
    ASSERT_EQ(connect(), S_OK);
    ASSERT_TRUE(sink->calls.waitFor({phoneStatusReady, modeDiagnostic, portId}));
    const size_t before = sink->calls.records().size();
    com7.unplug();
    ASSERT_TRUE(sink->calls.waitFor({phoneStatusPortNotPresent, modeNone, portId}, before));
    EXPECT_TRUE(server->events.waitFor({serverEventUpdatePhoneStatus, portId, phoneStatusPortNotPresent}));
    ULONG esn = 0;
    EXPECT_EQ(p->get_Esn(&esn), E_FAIL) << "a departed phone is not found by its ESN";
    BYTE request = 0;
    BYTE response[32];
    ULONG length = sizeof response;
    EXPECT_EQ(query<IPacketTransport>(phone.get())->SendPacket(1, &request, 1, 0, generous, &length, response),
              HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED));

    const size_t lost = sink->calls.records().size();
    com7.plugInAgain();
    EXPECT_EQ(query<IPortPresence>(port.get())->DeviceSeenAgain(), S_OK);
    ASSERT_TRUE(sink->calls.waitFor({phoneStatusReady, modeDiagnostic, portId}, lost));
    EXPECT_EQ(p->get_Esn(&esn), S_OK);
}

TEST_F(Phone, ModulesAndArguments)
{
    const auto p = tovikPhone();
    ASSERT_EQ(connect(), S_OK);
    for (enPhoneModule type : {pmKessory, pmAlmire, pmStreamingDownload}) {
        Com::Ref<ITovikPhoneModule> module;
        ASSERT_EQ(p->GetPhoneModule(type, 0, &module), S_OK) << type;
        enPhoneModule answered{};
        EXPECT_EQ(module->get_ModuleType(&answered), S_OK);
        EXPECT_EQ(answered, type);
    }
    const struct {
        enPhoneModule type;
        HRESULT expected;
    } refused[] = {{pmDiag, E_NOTIMPL}, {pmBackupList, E_NOTIMPL}, {static_cast<enPhoneModule>(23), E_INVALIDARG},
                   {static_cast<enPhoneModule>(-1), E_INVALIDARG}};
    for (const auto& c : refused) {
        ITovikPhoneModule* module = reinterpret_cast<ITovikPhoneModule*>(0x1);
        EXPECT_EQ(p->GetPhoneModule(c.type, 0, &module), c.expected) << c.type;
        EXPECT_EQ(module, nullptr) << c.type;
    }
    // A port component that is not one of ours.
    const auto foreign = make<RecordingServer>();
    auto other = create(u"Brevanta.TovikPhone.1");
    EXPECT_EQ(query<ITovikPhone>(other.get())->ConnectToPort(reinterpret_cast<ITovikComponent*>(
                  static_cast<ITovikServer*>(foreign.get()))),
              E_NOINTERFACE);
    EXPECT_EQ(query<ITovikPhone>(other.get())->ConnectToPort(phone.get()), E_NOINTERFACE);
}

TEST_F(Phone, AStoppedPhoneKeepsNoPort)
{
    const auto p = tovikPhone();
    ASSERT_EQ(connect(), S_OK);
    ASSERT_TRUE(sink->calls.waitFor({phoneStatusReady, modeDiagnostic, portId}));
    EXPECT_EQ(phone->Stop(), S_OK);
    EXPECT_EQ(phone->Stop(), S_OK);
    enPhoneStatus status{};
    EXPECT_EQ(p->get_PhoneStatus(&status), S_OK);
    EXPECT_EQ(status, phoneStatusNone);
    ITovikPort* held = nullptr;
    EXPECT_EQ(p->get_Port(&held), E_FAIL);
    BYTE request = 0;
    BYTE response[32];
    ULONG length = sizeof response;
    EXPECT_EQ(query<IPacketTransport>(phone.get())->SendPacket(1, &request, 1, 0, 100, &length, response),
              HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED));
    // The port's own transport still works: the phone only let go of it.
    length = sizeof response;
    EXPECT_EQ(query<IPacketTransport>(port.get())->SendPacket(1, &request, 1, 0, generous, &length, response), S_OK);
}

} // namespace
