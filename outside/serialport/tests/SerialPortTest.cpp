// The serial-port component, created by ProgID from its registered library, on a simulated phone
// linked as COM7: opening by COM name, exclusive use, the line settings read back from the
// tty, device loss and return, Stop during an exchange, and a cookie sink held in its callback
// while an exchange completes.
#include "packet/ComponentLibrary.h"
#include "packet/PhoneProtocol.h"
#include "packet/PortLink.h"
#include "phonesim/ComponentTestSupport.h"
#include "phonesim/SimulatedComPort.h"

#include "com/Activation.h"
#include "com/Apartment.h"
#include "com/Bstr.h"
#include "com/OwnedBstr.h"
#include "com/Ref.h"
#include "com/atl/Atl.h"
#include "contract/PhoneInterfaces.h"
#include "contract/PortInterfaces.h"
#include "win32/Errors.h"

#include "testing/TempFolder.h"

#include <gtest/gtest.h>

#include <termios.h>

#include <future>
#include <latch>

namespace SerialPortTest_test {

using namespace Zelk::Outside;
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// In milliseconds. An upper bound for exchanges that are expected to end sooner, so it costs no
// time when they do; the loss test holds its wait to half of it.
constexpr ULONG generous = 20000;

using ZelkTest::query;

// Each test gets a new state root and a simulated phone as COM7. root is declared first, so it is
// built before com7 and destroyed after it, and SetUp registers the library once both exist;
// create depends on that registration.
class SerialPort : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(registerLibraryFile(ZELK_SERIALPORT_LIBRARY, true), S_OK); }

    // A new serial-port component by ProgID.
    Com::Ref<ITovikComponent> create()
    {
        // A failed creation comes back as an empty reference for the caller to assert on; a failed
        // Start is only recorded, and the component is still returned.
        Com::Ref<ITovikComponent> component = ZelkTest::createComponent(u"Brevanta.TovikSerialPort.1");
        if (component) {
            EXPECT_EQ(component->Start(), S_OK);
        }
        return component;
    }

    static HRESULT open(ITovikComponent* component, const char16_t* name)
    {
        Com::OwnedBstr bstr(SysAllocString(name));
        return query<ITovikPort>(component)->PortOpen(bstr.get());
    }

    // Sends one request and waits up to timeout for the reply. length goes in as the buffer's 64
    // bytes and comes back as the size of the reply.
    static HRESULT exchange(ITovikComponent* component, const Bytes& request, ULONG timeout, Bytes& response,
                            LONG kind = 1)
    {
        response.assign(64, 0);
        ULONG length = 64;
        const HRESULT hr = query<IPacketTransport>(component)->SendPacket(
            static_cast<ULONG>(request.size()), request.data(), kind, 0, timeout, &length, response.data());
        // A failure leaves the response empty, so the zeros it was filled with cannot pass for an
        // answer.
        response.resize(SUCCEEDED(hr) ? length : 0);
        return hr;
    }

    ZelkTest::StateRoot root;
    SimulatedComPort com7{"COM7", {0xA1B2C3D4, 77, modeDiagnostic}};
};

// Walks the plain path through one port: open, ask what is open, identify the phone, stop. The
// identify reply has to carry 0xA1B2C3D4, the number com7 was built with, which shows that the
// answer came from this phone.
TEST_F(SerialPort, OpensByComNameAndExchanges)
{
    const auto port = create();
    ASSERT_TRUE(port);
    enComponentCat cat{};
    EXPECT_EQ(port->get_ComponentCat(&cat), S_OK);
    EXPECT_EQ(cat, accPort);
    ASSERT_EQ(open(port.get(), u"COM7"), S_OK);
    // Starts at a value that neither getter should answer, so an output left unwritten fails the
    // check.
    LONG value = -1;
    EXPECT_EQ(query<ITovikPort>(port.get())->get_bPortOpen(&value), S_OK);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(query<ITovikPort>(port.get())->get_IsUSBPort(&value), S_OK);
    EXPECT_EQ(value, 1); // the directory entry's fast flag
    Com::OwnedBstr name;
    EXPECT_EQ(query<ITovikPort>(port.get())->get_PortName(&name), S_OK);
    EXPECT_EQ(std::u16string(name.get()), u"COM7");
    Bytes response;
    ASSERT_EQ(exchange(port.get(), {PhoneProtocol::commandIdentify}, generous, response), S_OK);
    ASSERT_EQ(response.size(), PhoneProtocol::identifyResponseSize);
    EXPECT_EQ(PhoneProtocol::getUint32(&response[2]), 0xA1B2C3D4u);
    EXPECT_EQ(port->Stop(), S_OK);
    EXPECT_EQ(port->Stop(), S_OK);
}

TEST_F(SerialPort, OpenFailures)
{
    const auto port = create();
    EXPECT_EQ(open(port.get(), u"COM8"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(query<ITovikPort>(port.get())->PortOpen(nullptr), E_INVALIDARG);
    ASSERT_EQ(open(port.get(), u"COM7"), S_OK);
    // A second component finds the port in use, also when the tests run as root.
    const auto second = create();
    EXPECT_EQ(open(second.get(), u"COM7"), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    // Once the first has closed it, the second may open it.
    EXPECT_EQ(query<ITovikPort>(port.get())->PortClose(), S_OK);
    EXPECT_EQ(open(second.get(), u"COM7"), S_OK);
    Bytes response;
    // The first component closed its port, so it has no device to send to, although the second now
    // holds the same one.
    EXPECT_EQ(exchange(port.get(), {0x00}, 100, response), HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_EQ(exchange(second.get(), {0x00}, generous, response), S_OK);
}

TEST_F(SerialPort, TheRateAndFlowControlReachTheTty)
{
    const auto port = create();
    const auto tovikPort = query<ITovikPort>(port.get());
    const auto settings = query<ISerialPortSettings>(port.get());
    ASSERT_TRUE(settings);
    LONG rate = 0;
    EXPECT_EQ(tovikPort->get_PortRate(&rate), S_OK);
    EXPECT_EQ(rate, 115200);
    // No rate is rounded to a neighbour: 115201 is one above a listed rate and is refused just
    // like 0.
    for (LONG bad : {0, -9600, 12345, 115201}) {
        EXPECT_EQ(tovikPort->put_PortRate(bad), E_INVALIDARG) << bad;
    }
    EXPECT_EQ(tovikPort->get_PortRate(&rate), S_OK);
    EXPECT_EQ(rate, 115200);
    // Both settings are made while the port is closed, so finding them on the tty shows that open
    // applies the stored values.
    EXPECT_EQ(tovikPort->put_PortRate(57600), S_OK);
    EXPECT_EQ(settings->put_CTSRTSFlowControl(1), S_OK);
    ASSERT_EQ(open(port.get(), u"COM7"), S_OK);

    termios t{};
    // Line settings belong to the tty and not to a descriptor, so the one com7 holds sees what the
    // component set.
    ASSERT_EQ(::tcgetattr(com7.slaveHold(), &t), 0);
    EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B57600));
    EXPECT_NE(t.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u) << "raw mode";

    EXPECT_EQ(settings->put_CTSRTSFlowControl(0), S_OK); // at once on an open port
    ASSERT_EQ(::tcgetattr(com7.slaveHold(), &t), 0);
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
    LONG flow = -1;
    EXPECT_EQ(settings->get_CTSRTSFlowControl(&flow), S_OK);
    EXPECT_EQ(flow, 0);
}

// Needs an open port: on a closed one put_MobileDetection would only store the mode and answer
// S_OK, with no device to refuse it.
TEST_F(SerialPort, APseudoTerminalRefusesTheDsrModes)
{
    const auto port = create();
    const auto settings = query<ISerialPortSettings>(port.get());
    ASSERT_EQ(open(port.get(), u"COM7"), S_OK);
    for (mobileDetect mode : {mobileDetectDSR, mobileDetectPollDSR}) {
        EXPECT_EQ(settings->put_MobileDetection(mode), HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED)) << mode;
    }
    // 7 is none of the modes, so it is refused by its value before the device is tried, hence the
    // different error.
    EXPECT_EQ(settings->put_MobileDetection(static_cast<mobileDetect>(7)), E_INVALIDARG);
    mobileDetect mode{};
    EXPECT_EQ(settings->get_MobileDetection(&mode), S_OK);
    EXPECT_EQ(mode, mobileDetectPoll);
    EXPECT_EQ(settings->put_MobileDetection(mobileDetectPoll), S_OK);
    EXPECT_EQ(settings->Placeholder11(), E_NOTIMPL);
    EXPECT_EQ(query<IPortExtension>(port.get())->ExtensionCall1(1), E_NOTIMPL);
}

TEST_F(SerialPort, ALostDeviceFailsTheWaitingExchangeAndComesBackWhenSeenAgain)
{
    const auto port = create();
    ASSERT_EQ(open(port.get(), u"COM7"), S_OK);
    // The silent phone leaves the exchange waiting, so that the unplugging is what ends it.
    com7.phone().setSilent(true);
    const auto started = std::chrono::steady_clock::now();
    auto waiting = std::async(std::launch::async, [&] {
        Bytes response;
        return exchange(port.get(), {0x00}, generous, response);
    });
    // Unplugging any earlier could come before the request was sent, and the test would then not
    // cover a waiting exchange.
    ASSERT_TRUE(com7.phone().waitForRequests(1, 20s));
    com7.unplug();
    EXPECT_EQ(waiting.get(), HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED));
    // Ending within 10 seconds rules out that the 20 second timeout ended the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(generous / 2));
    LONG isOpen = -1;
    EXPECT_EQ(query<ITovikPort>(port.get())->get_bPortOpen(&isOpen), S_OK);
    EXPECT_EQ(isOpen, 0);

    const auto presence = query<IPortPresence>(port.get());
    com7.plugInAgain();
    com7.phone().setSilent(false);
    // The call takes no name: the component reopens COM7, which it remembers from the first open.
    EXPECT_EQ(presence->DeviceSeenAgain(), S_OK);
    Bytes response;
    EXPECT_EQ(exchange(port.get(), {0x00}, generous, response), S_OK);
    EXPECT_EQ(presence->DeviceSeenAgain(), S_OK); // open: nothing to do
    EXPECT_EQ(exchange(port.get(), {0x00}, generous, response), S_OK);
}

TEST_F(SerialPort, StopCutsShortARunningExchange)
{
    const auto port = create();
    ASSERT_EQ(open(port.get(), u"COM7"), S_OK);
    com7.phone().setSilent(true);
    auto waiting = std::async(std::launch::async, [&] {
        Bytes response;
        return exchange(port.get(), {0x00}, generous, response);
    });
    ASSERT_TRUE(com7.phone().waitForRequests(1, 20s));
    EXPECT_EQ(port->Stop(), S_OK);
    EXPECT_EQ(waiting.get(), HRESULT_FROM_WIN32(ERROR_OPERATION_ABORTED));
    EXPECT_EQ(port->Stop(), S_OK);
    // The device is free again.
    const auto second = create();
    // Opening succeeds only if Stop gave up the lock, since flock refuses a second holder.
    EXPECT_EQ(open(second.get(), u"COM7"), S_OK);
}

// A cookie sink that holds its first callback until released.
class HeldSink : public CComObjectRootEx<CComMultiThreadModel>, public IPortConfigCookieEvent {
public:
    BEGIN_COM_MAP(HeldSink)
    COM_INTERFACE_ENTRY(IPortConfigCookieEvent)
    END_COM_MAP()

    HRESULT cookieEventCallBack(enPhoneStatus status, enPhoneMode mode, LONG portId) override
    {
        // Each promise can be used once, so a sink serves a single callback; a second one would
        // throw at set_value.
        entered.set_value(std::make_tuple(status, mode, portId));
        release.get_future().wait();
        return S_OK;
    }

    std::promise<std::tuple<enPhoneStatus, enPhoneMode, LONG>> entered;
    std::promise<void> release;
};

TEST_F(SerialPort, AnExchangeCompletesWhileACookieSinkIsHeldInItsCallback)
{
    const auto port = create();
    ASSERT_EQ(open(port.get(), u"COM7"), S_OK);
    ASSERT_EQ(query<IPortIdentity>(port.get())->SetPortId(7), S_OK);
    CComObject<HeldSink>* sink = nullptr;
    ASSERT_EQ(CComObject<HeldSink>::CreateInstance(&sink), S_OK);
    // CreateInstance returns the object without a reference; this one keeps it alive while the
    // test uses the raw pointer.
    const Com::Ref<IUnknown> sinkHeld(sink->GetUnknown());
    auto entered = sink->entered.get_future();
    Com::Ref<IConnectionPoint> point;
    ASSERT_EQ(query<IConnectionPointContainer>(port.get())->FindConnectionPoint(IID_IPortConfigCookieEvent, &point),
              S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(sink->GetUnknown(), &cookie), S_OK);

    ASSERT_EQ(query<IPhonePortLink>(port.get())->PostPhoneStatus(phoneStatusReady, modeDiagnostic, nullptr, 7), S_OK);
    ASSERT_EQ(entered.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(entered.get(), std::make_tuple(phoneStatusReady, modeDiagnostic, LONG{7}));
    Bytes response;
    EXPECT_EQ(exchange(port.get(), {0x00}, generous, response), S_OK); // while the sink is held
    // Lets the callback return before Unadvise and Stop, so neither is called here with the sink
    // still held.
    sink->release.set_value();
    EXPECT_EQ(point->Unadvise(cookie), S_OK);
    EXPECT_EQ(port->Stop(), S_OK);
}

TEST_F(SerialPort, AStoppedPortSendsNoNotifications)
{
    const auto port = create();
    const auto sink = ZelkTest::makeObject<ZelkTest::RecordingCookieSink>();
    Com::Ref<IConnectionPoint> point;
    ASSERT_EQ(query<IConnectionPointContainer>(port.get())->FindConnectionPoint(IID_IPortConfigCookieEvent, &point),
              S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(sink->GetUnknown(), &cookie), S_OK);
    const auto link = query<IPhonePortLink>(port.get());
    EXPECT_EQ(port->Stop(), S_OK);
    // Posting to a stopped port still answers S_OK; the drop shows only in what the sink records.
    EXPECT_EQ(link->PostPhoneStatus(phoneStatusPortNotPresent, modeNone, nullptr, 7), S_OK);
    EXPECT_EQ(port->Start(), S_OK);
    EXPECT_EQ(link->PostPhoneStatus(phoneStatusReady, modeDownload, nullptr, 7), S_OK);
    ASSERT_TRUE(sink->calls.waitFor({phoneStatusReady, modeDownload, 0}));
    // The full list is compared once the later status has arrived, so the one posted while stopped
    // was dropped and is not merely late. The record ends in 0 although 7 was posted: this test
    // never calls SetPortId, while the held-sink test does, and its callback gets 7.
    EXPECT_EQ(sink->calls.records(), (std::vector<ZelkTest::CookieCall>{{phoneStatusReady, modeDownload, 0}}));
    EXPECT_EQ(point->Unadvise(cookie), S_OK);
}

} // namespace SerialPortTest_test
