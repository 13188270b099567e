// The phone component on the serial-port component, both created by ProgID from their
// registered libraries, with a simulated phone linked as COM7: the road from opening the port to
// a ready phone (status events to the server and the cookie sinks, identity, an exchange), mode
// switches, a phone found in download mode, a silent phone, device loss and return, the modules,
// what a foreign port or a stopped phone answers, a Stop during exchanges through the phone, and
// the detection modes that follow the DSR line.
#include "packet/ComponentLibrary.h"
#include "packet/PacketChannel.h"
#include "packet/PhoneProtocol.h"
#include "packet/PortLink.h"
#include "phonesim/ComponentTestSupport.h"
#include "phonesim/SimulatedComPort.h"

#include "com/Activation.h"
#include "com/OwnedBstr.h"
#include "com/Ref.h"
#include "com/atl/Atl.h"
#include "contract/PhoneInterfaces.h"
#include "contract/PortInterfaces.h"
#include "win32/Errors.h"

#include "devices/tests/DiskTree.h"
#include "testing/TempFolder.h"
#include "testing/ThreadEnd.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <termios.h>
#include <thread>
#include <tuple>
#include <unistd.h>

namespace PhoneTest_test {

using namespace Zelk::Outside;
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using Status = ZelkTest::CookieCall;
using ZelkTest::query;
using ZelkTest::RecordingServer;

constexpr ULONG generous = 20000;
constexpr SHORT portId = 3;

// A port opened on COM7 and a phone, as the server sets them up.
class Phone : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(registerLibraryFile(ZELK_SERIALPORT_LIBRARY, true), S_OK);
        ASSERT_EQ(registerLibraryFile(ZELK_PHONE_LIBRARY, true), S_OK);
        ASSERT_NO_FATAL_FAILURE(ZelkTest::startPortAndPhone(server.get(), portId, u"COM7", port, phone));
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
    Com::Ref<CComObject<RecordingServer>> server = ZelkTest::makeObject<RecordingServer>();
    Com::Ref<CComObject<ZelkTest::RecordingCookieSink>> sink = ZelkTest::makeObject<ZelkTest::RecordingCookieSink>();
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
        EXPECT_EQ(events[i],
                  std::make_tuple(serverEventUpdatePhoneStatus, portId, static_cast<SHORT>(std::get<0>(calls[i]))));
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
    } refused[] = {{pmDiag, E_NOTIMPL},
                   {pmBackupList, E_NOTIMPL},
                   {static_cast<enPhoneModule>(23), E_INVALIDARG},
                   {static_cast<enPhoneModule>(-1), E_INVALIDARG}};
    for (const auto& c : refused) {
        ITovikPhoneModule* module = reinterpret_cast<ITovikPhoneModule*>(0x1);
        EXPECT_EQ(p->GetPhoneModule(c.type, 0, &module), c.expected) << c.type;
        EXPECT_EQ(module, nullptr) << c.type;
    }
    // A port component that is not one of ours.
    const auto foreign = ZelkTest::makeObject<RecordingServer>();
    auto other = ZelkTest::createComponent(u"Brevanta.TovikPhone.1");
    EXPECT_EQ(query<ITovikPhone>(other.get())
                  ->ConnectToPort(reinterpret_cast<ITovikComponent*>(static_cast<ITovikServer*>(foreign.get()))),
              E_NOINTERFACE);
    EXPECT_EQ(query<ITovikPhone>(other.get())->ConnectToPort(phone.get()), E_NOINTERFACE);
}

// The modules' requests, answered by the simulated phone: the device id, NV reads (an item the
// phone lacks answers status 5), the item list over several answers, NV writes under the right
// and a wrong code, image blocks in and out of order, and the download's finish.
TEST_F(Phone, TheModulesAskThePhone)
{
    auto& memory = com7.phone().memory();
    memory.setDeviceId(0x8123);
    for (uint16_t id = 100; id < 150; ++id) {
        memory.setItem(id, PhoneMemory::makeItem({static_cast<uint8_t>(id), 0xA5}));
    }
    const auto p = tovikPhone();
    ASSERT_EQ(connect(), S_OK);
    ASSERT_TRUE(sink->calls.waitFor({phoneStatusReady, modeDiagnostic, portId}));

    SHORT deviceId = 0;
    EXPECT_EQ(query<ITovikPhoneIdentity>(phone.get())->DeviceId(&deviceId), S_OK);
    EXPECT_EQ(static_cast<USHORT>(deviceId), 0x8123);

    Com::Ref<ITovikPhoneModule> almire;
    ASSERT_EQ(p->GetPhoneModule(pmAlmire, 0, &almire), S_OK);
    const auto reader = query<ITovikAlmireModule>(almire.get());
    const auto items = query<ITovikNvItems>(almire.get());
    ASSERT_TRUE(reader && items);
    EXPECT_FALSE(query<ITovikImageTransfer>(almire.get())) << "each module answers its own interfaces";
    BYTE buffer[NvItemBufferSize] = {};
    USHORT status = 4;
    ASSERT_EQ(reader->ReadNvItem(120, 0, buffer, &status), S_OK);
    EXPECT_EQ(status, NvStatusDone);
    EXPECT_EQ(Bytes(buffer, buffer + 3), (Bytes{120, 0xA5, 0}));
    EXPECT_EQ(reader->ReadNvItem(7, 0, buffer, &status), S_OK);
    EXPECT_EQ(status, NvStatusInactive);

    std::vector<USHORT> ids(100);
    ULONG count = 0;
    EXPECT_EQ(items->ListNvItems(100, ids.data(), &count), S_OK);
    ASSERT_EQ(count, 50u);
    EXPECT_EQ(ids[0], 100);
    EXPECT_EQ(ids[49], 149);
    EXPECT_EQ(items->ListNvItems(10, ids.data(), &count), S_FALSE) << "more than the room";
    EXPECT_EQ(count, 10u);

    const auto item = PhoneMemory::makeItem({1, 2, 3});
    Com::OwnedBstr right(SysAllocString(u"472619"));
    Com::OwnedBstr wrong(SysAllocString(u"111111"));
    Com::OwnedBstr shortCode(SysAllocString(u"4726"));
    EXPECT_EQ(items->WriteNvItem(7, wrong.get(), item.data(), &status), S_OK);
    EXPECT_EQ(status, NvStatusBadCode);
    EXPECT_EQ(items->WriteNvItem(7, shortCode.get(), item.data(), &status), E_INVALIDARG);
    EXPECT_EQ(memory.items().count(7), 0u);
    EXPECT_EQ(items->WriteNvItem(7, right.get(), item.data(), &status), S_OK);
    EXPECT_EQ(status, NvStatusDone);
    EXPECT_EQ(memory.items().at(7), item);

    // The download module speaks in the download kind.
    EXPECT_EQ(p->put_PhoneMode(modeDownload), S_OK);
    Com::Ref<ITovikPhoneModule> streaming;
    ASSERT_EQ(p->GetPhoneModule(pmStreamingDownload, 0, &streaming), S_OK);
    const auto transfer = query<ITovikImageTransfer>(streaming.get());
    ASSERT_TRUE(transfer);
    const Bytes first = {1, 2, 3, 4};
    const Bytes second = {5, 6};
    EXPECT_EQ(transfer->SendImageBlock(17, 0, 4, first.data(), &status), S_OK);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(transfer->SendImageBlock(17, 9, 2, second.data(), &status), S_OK);
    EXPECT_EQ(status, 1) << "a block that does not continue the image";
    EXPECT_EQ(transfer->SendImageBlock(17, 4, 2, second.data(), &status), S_OK);
    EXPECT_EQ(status, 0);
    const Bytes tooLong(ImageBlockMaxSize + 1);
    EXPECT_EQ(transfer->SendImageBlock(17, 6, ImageBlockMaxSize + 1, tooLong.data(), &status), E_INVALIDARG);
    EXPECT_EQ(query<ITovikStreamingDownloadModule>(streaming.get())->Finish(), S_OK);
    ASSERT_EQ(memory.images().size(), 1u);
    EXPECT_EQ(memory.images()[0].bytes, (Bytes{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(memory.finishes(), 1u);

    // In download mode the phone does not answer the diagnostic kind.
    EXPECT_EQ(reader->ReadNvItem(120, 0, buffer, &status), HRESULT_FROM_WIN32(ERROR_TIMEOUT));
}

// What a repair relies on: the one-byte diagnostic request takes the phone to download mode,
// the download module resets it from there with 0xFFFF only, and once the programmer and the
// boot image arrived and the download was finished, the phone's eMMC shows as a disk.
TEST_F(Phone, TheSwitchRequestTheResetAndTheEmmcDisk)
{
    DevicesTest::DiskTree tree(root.path() + "/disks");
    std::string presented;
    com7.phone().presentEmmcOnFinish(tree.path(),
                                     {"sdq", "pci0000:00/0000:00:14.0/usb3/3-9/3-9:1.0/host29/target29:0:0/29:0:0:0",
                                      "8:240", 8192, 512, true, false, "Brevanta", "eMMC", "", "", ""},
                                     [&](const std::string& node) { presented = node; });
    const auto p = tovikPhone();
    ASSERT_EQ(connect(), S_OK);
    ASSERT_TRUE(sink->calls.waitFor({phoneStatusReady, modeDiagnostic, portId}));

    const auto transport = query<IPacketTransport>(phone.get());
    ASSERT_TRUE(transport);
    const BYTE request = PhoneProtocol::commandEnterDownload;
    BYTE response = 0;
    ULONG length = 1;
    ASSERT_EQ(transport->SendPacket(1, &request, packetKindDiagnostic, 0, 1000, &length, &response), S_OK);
    EXPECT_EQ(response, PhoneProtocol::commandEnterDownload);
    EXPECT_EQ(com7.phone().identity().mode, modeDownload);

    Com::Ref<ITovikPhoneModule> module;
    ASSERT_EQ(p->GetPhoneModule(pmKessory, 0, &module), S_OK);
    const auto download = query<IDownloadModule>(module.get());
    ASSERT_TRUE(download);
    Com::Ref<ITovikPhoneModule> streaming;
    ASSERT_EQ(p->GetPhoneModule(pmStreamingDownload, 0, &streaming), S_OK);
    const auto transfer = query<ITovikImageTransfer>(streaming.get());
    const auto finish = query<ITovikStreamingDownloadModule>(streaming.get());
    ASSERT_TRUE(transfer && finish);

    // A finish before both images shows nothing.
    const Bytes image = {1, 2, 3};
    USHORT status = 9;
    ASSERT_EQ(transfer->SendImageBlock(17, 0, 3, image.data(), &status), S_OK);
    ASSERT_EQ(finish->Finish(), S_OK);
    EXPECT_FALSE(std::filesystem::exists(tree.at("dev/sdq")));
    ASSERT_EQ(transfer->SendImageBlock(19, 0, 3, image.data(), &status), S_OK);
    ASSERT_EQ(finish->Finish(), S_OK);
    EXPECT_EQ(presented, tree.at("dev/sdq"));
    EXPECT_EQ(std::filesystem::file_size(tree.at("dev/sdq")), 8192u * 512);
    EXPECT_TRUE(std::filesystem::exists(tree.at("sys/block/sdq")));

    EXPECT_EQ(download->ResetPhone(1), E_INVALIDARG);
    EXPECT_EQ(com7.phone().identity().mode, modeDownload);
    EXPECT_EQ(download->ResetPhone(0xFFFF), S_OK);
    EXPECT_EQ(com7.phone().identity().mode, modeDiagnostic);
    // In a diagnostic mode the phone does not hear the download kind.
    EXPECT_EQ(download->ResetPhone(0xFFFF), HRESULT_FROM_WIN32(ERROR_TIMEOUT));
}

// Stop during an exchange through the phone: that exchange, and one queued through the phone
// behind it, are cut short; one queued on the port itself goes on and is answered.
TEST_F(Phone, StopCutsShortTheExchangesThroughThePhoneOnly)
{
    ASSERT_EQ(connect(), S_OK);
    ASSERT_TRUE(sink->calls.waitFor({phoneStatusReady, modeDiagnostic, portId}));
    com7.phone().setHandler(1, 0x43, [](const Bytes&) { return std::optional<Bytes>(); }); // never answered
    com7.phone().setHandler(1, 0x42, [](const Bytes& request) { return std::optional<Bytes>(request); });
    auto send = [](Com::Ref<IPacketTransport> transport, Bytes request) {
        return std::async(std::launch::async, [transport, request]() -> std::pair<HRESULT, Bytes> {
            Bytes response(32);
            ULONG length = static_cast<ULONG>(response.size());
            const HRESULT hr = transport->SendPacket(static_cast<ULONG>(request.size()), request.data(), 1, 0, generous,
                                                     &length, response.data());
            response.resize(length);
            return {hr, response};
        });
    };
    const uint64_t seen = com7.phone().requests();
    auto running = send(query<IPacketTransport>(phone.get()), {0x43});
    ASSERT_TRUE(com7.phone().waitForRequests(seen + 1, 20s));
    auto queuedOnPhone = send(query<IPacketTransport>(phone.get()), {0x42, 1});
    auto queuedOnPort = send(query<IPacketTransport>(port.get()), {0x42, 2});
    SHORT waiting = 0;
    while (waiting < 3) {
        ASSERT_EQ(query<ITovikPort>(port.get())->get_WriteQueueCount(&waiting), S_OK);
        std::this_thread::yield();
    }
    EXPECT_EQ(phone->Stop(), S_OK);
    const auto aborted = std::make_pair(HRESULT_FROM_WIN32(ERROR_OPERATION_ABORTED), Bytes{});
    EXPECT_EQ(running.get(), aborted);
    EXPECT_EQ(queuedOnPhone.get(), aborted);
    EXPECT_EQ(queuedOnPort.get(), std::make_pair(S_OK, Bytes{0x42, 2}));
}

// A cookie sink that holds the thread calling it with a ready report until the test lets it go
// (at most 20 s), as the port configuration does while its cookie thread exchanges with phones.
class HoldingCookieSink : public CComObjectRootEx<CComMultiThreadModel>, public IPortConfigCookieEvent {
public:
    BEGIN_COM_MAP(HoldingCookieSink)
    COM_INTERFACE_ENTRY(IPortConfigCookieEvent)
    END_COM_MAP()
    HRESULT cookieEventCallBack(enPhoneStatus status, enPhoneMode, LONG) override
    {
        if (status == phoneStatusReady) {
            gate.pass();
        }
        return S_OK;
    }
    ZelkTest::HoldGate gate;
};

// The port components call the cookie sinks from their notifier thread, never from the one that
// delivers responses: a sink held inside its call does not hold up the port's exchanges.
TEST_F(Phone, AnExchangeCompletesWhileACookieSinkIsHeldInsideItsCall)
{
    const auto holding = ZelkTest::makeObject<HoldingCookieSink>();
    DWORD holdingCookie = 0;
    ASSERT_EQ(point->Advise(holding->GetUnknown(), &holdingCookie), S_OK);
    struct LetGo {
        ZelkTest::HoldGate& gate;
        ~LetGo() { gate.letGo(); }
    } letGo{holding->gate};
    com7.phone().cookie().plant(0x0807060504030201ull);
    ASSERT_EQ(connect(), S_OK);
    ASSERT_TRUE(holding->gate.waitUntilInside());

    const BYTE read[] = {0x4B, 0x12, 0x54, 0x00, 0x01};
    BYTE response[32] = {};
    ULONG length = sizeof response;
    ASSERT_EQ(query<IPacketTransport>(phone.get())->SendPacket(sizeof read, read, 1, 0, generous, &length, response),
              S_OK);
    EXPECT_EQ(Bytes(response, response + length),
              (Bytes{0x4B, 0x12, 0x54, 0x00, 0x01, 0x00, 0x08, 1, 2, 3, 4, 5, 6, 7, 8}));
    holding->gate.letGo();
    EXPECT_TRUE(sink->calls.waitFor({phoneStatusReady, modeDiagnostic, portId}));
    EXPECT_EQ(point->Unadvise(holdingCookie), S_OK);
}

// A port of the phone's link whose detection the test sets (no tty here has a DSR line to
// follow), exchanging over a channel with the simulated phone on a pseudo-terminal of its own.
// The test may take its device away and give it back, and learn when the phone's thread ends.
class DsrPort : public CComObjectRootEx<CComMultiThreadModel>, public IPhonePortLink {
public:
    BEGIN_COM_MAP(DsrPort)
    COM_INTERFACE_ENTRY(IPhonePortLink)
    END_COM_MAP()

    ~DsrPort() override
    {
        channel.close();
        pty.close();
    }
    void open(SimulatedPhone& simulated)
    {
        pty = PseudoTerminal::open();
        simulated.serve(pty.master.release());
        channel.attach(pty.openRawSlave());
    }
    // The detection in effect and the line change; the phone is told.
    void setLine(mobileDetect newMode, bool up)
    {
        Com::Ref<IPhonePortEvents> told;
        {
            std::lock_guard guard(lock);
            mode = newMode;
            dsr = up;
            told = phone;
        }
        told->LineChanged();
    }
    ITovikComponent* asComponent() { return reinterpret_cast<ITovikComponent*>(static_cast<IPhonePortLink*>(this)); }
    // The device gone (the phone is told, as a port tells it of a lost line), and back.
    void loseDevice()
    {
        deviceOpen = false;
        told()->PortLost();
    }
    void deviceBack()
    {
        deviceOpen = true;
        told()->PortOpened();
    }
    // The next phone thread that asks for the detection sets `ended` when it ends.
    void watchNextPhoneThread(std::shared_ptr<std::promise<void>> ended)
    {
        std::lock_guard guard(lock);
        threadEnds = std::move(ended);
    }

    // `attached` is called (outside the port's lock) each time a phone attaches.
    void onAttach(std::function<void()> attached)
    {
        std::lock_guard guard(lock);
        attachHook = std::move(attached);
    }

    HRESULT AttachPhone(IPhonePortEvents* attached, uint64_t* group) override
    {
        std::function<void()> hook;
        {
            std::lock_guard guard(lock);
            phone = attached;
            *group = channel.beginGroup();
            hook = attachHook;
        }
        if (hook) {
            hook();
        }
        return S_OK;
    }
    HRESULT DetachPhone(IPhonePortEvents* detached) override
    {
        Com::Ref<IPhonePortEvents> previous;
        std::lock_guard guard(lock);
        if (phone.get() == detached) {
            previous = std::move(phone);
            channel.endGroup();
        }
        return S_OK;
    }
    HRESULT PhoneSendPacket(uint64_t group, ULONG requestLength, const BYTE* request, LONG kind, ULONG timeoutMs,
                            ULONG* responseLength, BYTE* response) override
    {
        return channel.exchange(requestLength, request, kind, timeoutMs, responseLength, response, group);
    }
    HRESULT PostPhoneStatus(enPhoneStatus status, enPhoneMode phoneMode, ITovikServerInternal*, SHORT) override
    {
        statuses.add({status, phoneMode, 0});
        return S_OK;
    }
    HRESULT get_DeviceOpen(LONG* open) override
    {
        *open = deviceOpen.load() ? 1 : 0;
        return S_OK;
    }
    HRESULT get_Detection(mobileDetect* detection, LONG* line) override
    {
        std::lock_guard guard(lock);
        if (threadEnds && std::this_thread::get_id() != creator && !ZelkTest::threadEnd.ended) {
            ZelkTest::threadEnd.ended = std::move(threadEnds);
        }
        *detection = mode;
        *line = dsr ? 1 : 0;
        return S_OK;
    }

    ZelkTest::Recorder<Status> statuses;

private:
    Com::Ref<IPhonePortEvents> told()
    {
        std::lock_guard guard(lock);
        return phone;
    }

    std::mutex lock;
    PseudoTerminal pty;
    PacketChannel channel;
    Com::Ref<IPhonePortEvents> phone;
    mobileDetect mode = mobileDetectPoll;
    bool dsr = true;
    std::atomic<bool> deviceOpen{true};
    const std::thread::id creator = std::this_thread::get_id();
    std::shared_ptr<std::promise<void>> threadEnds; // guarded by lock
    std::function<void()> attachHook;               // guarded by lock
};

// A phone component and the DSR port it is to connect to, open on a simulated phone in
// diagnostic mode.
struct DsrRig {
    DsrRig() { port->open(simulated); }

    SimulatedPhone simulated{{0xA1B2C3D4, 77, modeDiagnostic}};
    Com::Ref<CComObject<DsrPort>> port = ZelkTest::makeObject<DsrPort>();
    Com::Ref<ITovikComponent> component = ZelkTest::createComponent(u"Brevanta.TovikPhone.1");
    Com::Ref<ITovikPhone> phone = query<ITovikPhone>(component.get());
};

// In the DSR modes a fall of DSR makes the phone absent without asking it, and a rise finds it
// again; in the polling mode the line does not count and the phone is asked.
TEST(PhoneDetection, TheDsrLineSaysWhetherThePhoneIsThereInTheDsrModesOnly)
{
    ZelkTest::StateRoot root;
    ASSERT_EQ(registerLibraryFile(ZELK_PHONE_LIBRARY, true), S_OK);
    for (mobileDetect mode : {mobileDetectDSR, mobileDetectPollDSR, mobileDetectPoll}) {
        SCOPED_TRACE(mode);
        DsrRig rig;
        auto& [simulated, port, component, phone] = rig;
        ASSERT_EQ(phone->ConnectToPort(port->asComponent()), S_OK);
        ASSERT_TRUE(port->statuses.waitFor({phoneStatusReady, modeDiagnostic, 0}));
        // The change of mode is a line change: the phone asks once more; that answer is awaited so
        // that it is not counted as asked while DSR is down.
        const uint64_t beforeMode = simulated.requests();
        port->setLine(mode, true);
        ASSERT_TRUE(simulated.waitForRequests(beforeMode + 1, 20s)) << "probed at the change of mode";

        const size_t ready = port->statuses.records().size();
        const uint64_t asked = simulated.requests();
        port->setLine(mode, false);
        ULONG esn = 0;
        if (mode == mobileDetectPoll) {
            ASSERT_TRUE(simulated.waitForRequests(asked + 1, 20s)) << "probed";
            enPhoneStatus status{};
            EXPECT_EQ(phone->get_PhoneStatus(&status), S_OK);
            EXPECT_EQ(status, phoneStatusReady);
        } else {
            ASSERT_TRUE(port->statuses.waitFor({phoneStatusPhoneNotPresent, modeNone, 0}, ready));
            EXPECT_EQ(simulated.requests(), asked) << "nothing asked while DSR is down";
            EXPECT_EQ(phone->get_Esn(&esn), E_FAIL);
            const size_t absent = port->statuses.records().size();
            port->setLine(mode, true);
            ASSERT_TRUE(port->statuses.waitFor({phoneStatusReady, modeDiagnostic, 0}, absent));
        }
        EXPECT_EQ(phone->get_Esn(&esn), S_OK);
        EXPECT_EQ(component->Stop(), S_OK);
    }
}

// While its device is gone the phone keeps no thread (a TCP port whose peer has gone keeps none);
// the device back starts another, which finds the phone again.
TEST(PhoneDetection, WhileItsDeviceIsGoneThePhoneKeepsNoThread)
{
    ZelkTest::StateRoot root;
    ASSERT_EQ(registerLibraryFile(ZELK_PHONE_LIBRARY, true), S_OK);
    DsrRig rig;
    auto& [simulated, port, component, phone] = rig;
    const auto ended = std::make_shared<std::promise<void>>();
    port->watchNextPhoneThread(ended);
    ASSERT_EQ(phone->ConnectToPort(port->asComponent()), S_OK);
    ASSERT_TRUE(port->statuses.waitFor({phoneStatusReady, modeDiagnostic, 0}));

    const size_t ready = port->statuses.records().size();
    port->loseDevice();
    ASSERT_TRUE(port->statuses.waitFor({phoneStatusPortNotPresent, modeNone, 0}, ready));
    EXPECT_EQ(ended->get_future().wait_for(20s), std::future_status::ready)
        << "the phone's thread stayed while its device was gone";

    const size_t lost = port->statuses.records().size();
    port->deviceBack();
    EXPECT_TRUE(port->statuses.waitFor({phoneStatusReady, modeDiagnostic, 0}, lost)) << "found again";
    EXPECT_EQ(component->Stop(), S_OK);
}

// The device may open again while the phone is still connecting to its port (the port tells the
// phone as soon as it is attached): whichever comes first starts the phone's one thread, and the
// phone comes up ready.
TEST(PhoneDetection, APortOpenedWhileThePhoneConnectsStartsOneThread)
{
    ZelkTest::StateRoot root;
    ASSERT_EQ(registerLibraryFile(ZELK_PHONE_LIBRARY, true), S_OK);
    DsrRig rig;
    auto& [simulated, port, component, phone] = rig;
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        // From the moment the phone attaches until ConnectToPort returns, the device opens again
        // and again.
        std::promise<void> attached;
        port->onAttach([&attached] { attached.set_value(); });
        std::atomic<bool> connected{false};
        std::thread opener([&] {
            attached.get_future().wait();
            while (!connected.load()) {
                port->deviceBack();
            }
        });
        const size_t before = port->statuses.records().size();
        const HRESULT hr = phone->ConnectToPort(port->asComponent());
        connected = true;
        opener.join();
        port->onAttach(nullptr);
        ASSERT_EQ(hr, S_OK);
        ASSERT_TRUE(port->statuses.waitFor({phoneStatusReady, modeDiagnostic, 0}, before));
        ASSERT_EQ(component->Stop(), S_OK);
    }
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

} // namespace PhoneTest_test
