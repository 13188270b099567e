// The server client against an in-process server that records its calls: connecting once,
// the results of Disconnect, the event sink, and WaitForPhoneState on the manual timer clock.
// Events are raised on the waiting thread, as the single-threaded apartment delivers them:
// from a window procedure that the wait's pump runs, or from the phone's own property read.
#include "FakeServer.h"
#include "ZelkServerClient.h"

#include "win32/process/System.h"
#include "win32/sync/Event.h"
#include "win32/sync/TimerClock.h"
#include "win32/text/Utf8.h"
#include "win32/windows/Message.h"

#include <gtest/gtest.h>
#include <optional>

#include <functional>
#include <memory>
#include <unistd.h>

namespace ServerClientTest_test {

using EmmcFlashTest::FakeServer;

// A phone component: its status and mode, their read results, and a hook run at each status
// read (counted from 1) after the answer is taken.
class FakePhone final : public ContractStubs::PhoneMethods, public ContractStubs::ComponentMethods {
public:
    SHORT port = 7;
    enPhoneStatus status = phoneStatusNone;
    enPhoneMode mode = modeDiagnostic;
    HRESULT statusResult = S_OK;
    HRESULT modeResult = S_OK;
    bool isComponent = true;
    int reads = 0;
    std::function<void(int)> onRead;

    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (iid == IID_IUnknown || iid == IID_ITovikPhone) {
            *object = static_cast<ITovikPhone*>(this);
        } else if (iid == IID_ITovikComponent && isComponent) {
            *object = static_cast<ITovikComponent*>(this);
        } else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        return S_OK;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }

    HRESULT get_PhoneStatus(enPhoneStatus* value) override
    {
        ++reads;
        *value = status;
        const HRESULT result = statusResult;
        if (onRead) {
            onRead(reads);
        }
        return result;
    }
    HRESULT get_PhoneMode(enPhoneMode* value) override
    {
        *value = mode;
        return modeResult;
    }
    HRESULT get_PortId(SHORT* value) override
    {
        *value = port;
        return S_OK;
    }
};

const std::vector<enPhoneMode> nvModes{modeDiagnostic, modeDiagnosticOffline};

class ServerClient : public ::testing::Test {
protected:
    void SetUp() override { server.registerInProcess(); }

    FakeServer server;
};

TEST_F(ServerClient, ConnectActivatesAndRegistersOnceUnderTheClientName)
{
    ZelkServerClient client;
    ASSERT_EQ(client.Connect(u"ZelkEmmcFlash"), S_OK);
    EXPECT_EQ(client.Connect(u"ZelkEmmcFlash"), S_OK);

    WCHAR machine[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    ASSERT_TRUE(GetComputerNameW(machine, &size));
    const std::string machineName = platform::toUtf8(machine);
    EXPECT_FALSE(machineName.empty());
    EXPECT_LE(machineName.size(), 15u);
    EXPECT_EQ(server.calls(),
              (std::vector<std::string>{
                  "CreateInstance",
                  "WaitForServerRunning 30000",
                  "ClientRegister ZelkEmmcFlash " + machineName + " " + std::to_string(::getpid()) + " 1",
                  "FindConnectionPoint",
                  "Advise",
              }));
    EXPECT_EQ(client.GetClientInstanceId(), 20000);
    EXPECT_NE(client.GetAdviseCookie(), 0u);
    EXPECT_EQ(server.sinkCount(), 1u);
    EXPECT_TRUE(client.GetServer());

    EXPECT_EQ(client.Disconnect(), S_OK);
    EXPECT_FALSE(client.GetServer());
    EXPECT_EQ(server.sinkCount(), 0u);
    EXPECT_EQ(server.count("ClientUnregister 20000"), 1);
    EXPECT_EQ(client.GetAdviseCookie(), 0u);
}

// A failure after the server object was made leaves it set: a later Connect calls nothing.
TEST_F(ServerClient, AFailedStepAfterTheCreationIsNeverRetried)
{
    server.waitResult = E_FAIL;
    ZelkServerClient client;
    EXPECT_EQ(client.Connect(u"ZelkEmmcFlash"), E_FAIL);
    EXPECT_TRUE(client.GetServer());
    const size_t made = server.calls().size();
    EXPECT_EQ(client.Connect(u"ZelkEmmcFlash"), S_OK);
    EXPECT_EQ(server.calls().size(), made);
    EXPECT_EQ(server.count("ClientRegister"), 0);
}

// A failed connection names its step, what the failure said (its error information, else the
// system's text for its code) and its code; a server that answers that it is ending is let go of
// and the connection tried again from its activation.
TEST(ServerClientFailure, NamesTheStepWhatTheFailureSaidAndItsCodeAndRetriesAServerThatEnds)
{
    struct Row {
        const char* name;
        HRESULT wait, registration, advise;
        std::u16string registrationText; // the error information of a failing registration
        int creations;
        std::string said;
    };
    const Row rows[] = {
        {"the wait", E_FAIL, S_OK, S_OK, u"", 1,
         "Waiting 30 s for the server to run failed with 0x80004005: Unspecified error."},
        {"the registration", S_OK, E_OUTOFMEMORY, S_OK, u"", 1,
         "Registering with the server failed with 0x8007000E: Not enough memory resources are available to "
         "complete this operation."},
        {"its error information", S_OK, E_ACCESSDENIED, S_OK, u"the registration is refused", 1,
         "Registering with the server failed with 0x80070005: the registration is refused."},
        {"a server that ends", S_OK, CO_E_SERVER_STOPPING, S_OK, u"", ZelkServerClient::connectAttempts,
         "Registering with the server failed with 0x80004008: Object server is stopping when OLE service contacts "
         "it."},
        {"the advice", S_OK, S_OK, RPC_E_DISCONNECTED, u"", ZelkServerClient::connectAttempts,
         "Advising the server's events failed with 0x80010108: The object invoked has disconnected from its "
         "clients."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeServer local;
        local.waitResult = row.wait;
        local.registerResult = row.registration;
        local.registerFailureText = row.registrationText;
        local.adviseResult = row.advise;
        local.registerInProcess();
        ZelkServerClient client;
        EXPECT_EQ(client.Connect(u"ZelkEmmcFlash"), FAILED(row.wait)           ? row.wait
                                                    : FAILED(row.registration) ? row.registration
                                                                               : row.advise);
        EXPECT_EQ(local.count("CreateInstance"), row.creations);
        EXPECT_EQ(platform::toUtf8(client.ConnectFailure()), row.said);
    }
}

TEST(ServerClientWithoutServer, AClassNobodyServesFailsTheConnection)
{
    ZelkServerClient client;
    EXPECT_EQ(client.Connect(u"ZelkEmmcFlash"), REGDB_E_CLASSNOTREG);
    EXPECT_FALSE(client.GetServer());
    EXPECT_EQ(client.Disconnect(), E_POINTER);
}

// Disconnect answers the unadvise step's result unless ClientUnregister fails; then that
// failure, and the server stays set.
TEST(ServerClientDisconnect, Results)
{
    struct Row {
        const char* name;
        HRESULT unadvise;
        HRESULT unregister;
        bool connectionPoints;
        HRESULT expected;
        bool serverKept;
    };
    const Row rows[] = {
        {"both succeed", S_OK, S_OK, true, S_OK, false},
        {"unadvise fails", E_UNEXPECTED, S_OK, true, E_UNEXPECTED, false},
        {"unregister fails", S_OK, E_ACCESSDENIED, true, E_ACCESSDENIED, true},
        {"both fail", E_UNEXPECTED, E_ACCESSDENIED, true, E_ACCESSDENIED, true},
        {"no connection points", S_OK, S_OK, false, E_POINTER, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeServer local;
        local.offersConnectionPoints = row.connectionPoints;
        local.unadviseResult = row.unadvise;
        local.unregisterResult = row.unregister;
        local.registerInProcess();
        // Made as the program makes it: a server that still holds the sink (its Unadvise
        // failed) keeps the client until it lets go.
        std::unique_ptr<ZelkServerClient, void (*)(ZelkServerClient*)> client(
            new ZelkServerClient, [](ZelkServerClient* made) { made->InternalRelease(); });
        client->Connect(u"ZelkEmmcFlash");
        ASSERT_TRUE(client->GetServer());
        EXPECT_EQ(client->Disconnect(), row.expected);
        EXPECT_EQ(bool(client->GetServer()), row.serverKept);
        EXPECT_EQ(local.count("ClientUnregister"), 1);
        EXPECT_EQ(local.sinkCount(), FAILED(row.unadvise) ? 1u : 0u);
    }
}

TEST(PhoneReadiness, StatusReadyAndAListedMode)
{
    struct Row {
        enPhoneStatus status;
        HRESULT statusResult;
        enPhoneMode mode;
        HRESULT modeResult;
        bool expected;
    };
    const Row rows[] = {
        {phoneStatusReady, S_OK, modeDiagnostic, S_OK, true},
        {phoneStatusReady, S_OK, modeDiagnosticOffline, S_OK, true},
        {phoneStatusReady, S_OK, modeDownload, S_OK, false},
        {phoneStatusNone, S_OK, modeDiagnostic, S_OK, false},
        {phoneStatusReady, E_FAIL, modeDiagnostic, S_OK, false},
        {phoneStatusReady, S_OK, modeDiagnostic, E_FAIL, false},
    };
    for (const Row& row : rows) {
        FakePhone phone;
        phone.status = row.status;
        phone.statusResult = row.statusResult;
        phone.mode = row.mode;
        phone.modeResult = row.modeResult;
        EXPECT_EQ(IsPhoneReadyInMode(&phone, nvModes), row.expected)
            << row.status << " " << row.statusResult << " " << row.mode << " " << row.modeResult;
    }
    FakePhone phone;
    phone.status = phoneStatusReady;
    EXPECT_FALSE(IsPhoneReadyInMode(&phone, {}));
}

// The wait on the manual clock, with a window of this thread whose posted messages the wait's
// pump delivers: WM_APP moves the clock on by a second, WM_APP + 1 raises the event of
// wParam's port through the server.
class PhoneWait : public ServerClient {
protected:
    void SetUp() override
    {
        ServerClient::SetUp();
        current = this;
        installedClock.emplace(clock);
        WNDCLASSW c{};
        c.lpfnWndProc = procedure;
        c.lpszClassName = u"PhoneWaitDriver";
        RegisterClassW(&c);
        driver = CreateWindowExW(0, u"PhoneWaitDriver", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        ASSERT_TRUE(driver);
        ASSERT_EQ(client.Connect(u"ZelkEmmcFlash"), S_OK);
    }
    void TearDown() override
    {
        client.Disconnect();
        DestroyWindow(driver);
        installedClock.reset();
        current = nullptr;
    }

    static LRESULT procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == WM_APP) {
            ++current->ticks;
            current->clock->advance(1000);
            return 0;
        }
        if (message == WM_APP + 1) {
            current->server.fire(serverEventUpdatePhoneStatus, SHORT(wParam), 0);
            return 0;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }
    void tick() { PostMessageW(driver, WM_APP, 0, 0); }

    static inline PhoneWait* current = nullptr;
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
    std::optional<platform::ScopedTimerClock> installedClock;
    HWND driver = nullptr;
    ZelkServerClient client;
    FakePhone phone;
    int ticks = 0;
};

TEST_F(PhoneWait, APhoneReadyAtOnceNeedsNoTick)
{
    phone.status = phoneStatusReady;
    EXPECT_TRUE(client.WaitForPhoneState(&phone, 60000, nvModes));
    EXPECT_EQ(phone.reads, 1);
    EXPECT_EQ(ticks, 0);
    EXPECT_EQ(client.GetWatchedPortId(), -1);
}

// The event of another port wakes nothing: the tick that ends the wait is the first look after
// the initial one. (An event taken for the watched port would be seen first: it precedes the
// queue's input in the wait.)
TEST_F(PhoneWait, AnEventForAnotherPortDoesNotEndIt)
{
    phone.onRead = [&](int read) {
        EXPECT_EQ(client.GetWatchedPortId(), 7);
        if (read == 1) {
            phone.status = phoneStatusReady;
            server.fire(serverEventUpdatePhoneStatus, 8, 0);
            tick();
        }
    };
    EXPECT_FALSE(client.WaitForPhoneState(&phone, 1000, nvModes));
    EXPECT_EQ(phone.reads, 1);
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(client.GetWatchedPortId(), -1);
}

TEST_F(PhoneWait, AnEventForTheWatchedPortEndsItWithAReadyPhone)
{
    phone.onRead = [&](int read) {
        if (read == 1) {
            phone.status = phoneStatusReady;
            PostMessageW(driver, WM_APP + 1, 7, 0);
        }
    };
    EXPECT_TRUE(client.WaitForPhoneState(&phone, 60000, nvModes));
    EXPECT_EQ(phone.reads, 2);
    EXPECT_EQ(ticks, 0);
    EXPECT_EQ(client.GetWatchedPortId(), -1);
}

// Each tick adds a second; the tick that reaches the time-out gives up without a look.
TEST_F(PhoneWait, TheTimeOutEndsAtItsTick)
{
    struct Row {
        uint32_t timeout;
        int ticks;
    };
    for (const Row row : {Row{60000, 60}, Row{1000, 1}, Row{999, 1}, Row{1, 1}, Row{0, 1}, Row{1001, 2}}) {
        SCOPED_TRACE(row.timeout);
        phone.reads = 0;
        ticks = 0;
        phone.onRead = [&](int) { tick(); };
        EXPECT_FALSE(client.WaitForPhoneState(&phone, row.timeout, nvModes));
        EXPECT_EQ(ticks, row.ticks);
        EXPECT_EQ(phone.reads, row.ticks);
        EXPECT_EQ(client.GetWatchedPortId(), -1);
    }
}

TEST_F(PhoneWait, AFailingStatusReadCountsAsNotReady)
{
    phone.status = phoneStatusReady;
    phone.statusResult = E_FAIL;
    phone.onRead = [&](int) { tick(); };
    EXPECT_FALSE(client.WaitForPhoneState(&phone, 3000, nvModes));
    EXPECT_EQ(phone.reads, 3);
    EXPECT_EQ(client.GetWatchedPortId(), -1);
}

TEST_F(PhoneWait, APhoneWithoutItsComponentEndsAtOnce)
{
    phone.isComponent = false;
    phone.status = phoneStatusReady;
    EXPECT_FALSE(client.WaitForPhoneState(&phone, 60000, nvModes));
    EXPECT_EQ(phone.reads, 0);
    EXPECT_EQ(client.GetWatchedPortId(), -1);
}

TEST_F(ServerClient, PortMovesKeepTheFirstNewPortAndSignalEachTime)
{
    ZelkServerClient client;
    ASSERT_EQ(client.Connect(u"ZelkEmmcFlash"), S_OK);
    PortMoveMap().erase(41);
    ResetEvent(PortMoveEvent());
    server.fire(serverEventUpdatePhonePortStatus, 41, 9);
    EXPECT_EQ(WaitForSingleObject(PortMoveEvent(), 0), WAIT_OBJECT_0);
    server.fire(serverEventUpdatePhonePortStatus, 41, 11);
    EXPECT_EQ(WaitForSingleObject(PortMoveEvent(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(PortMoveEvent(), 0), DWORD(WAIT_TIMEOUT));
    EXPECT_EQ(PortMoveMap().at(41), 9);

    server.fire(serverEventServerStopping, 41, 12);
    EXPECT_EQ(WaitForSingleObject(PortMoveEvent(), 0), DWORD(WAIT_TIMEOUT));
    EXPECT_EQ(PortMoveMap().at(41), 9);
    EXPECT_EQ(client.Disconnect(), S_OK);
}

} // namespace ServerClientTest_test
