// The main dialog against an in-process stand-in server (FakeTovikServer.h): the connection's
// steps and their failures with their exact texts, the event-to-command table with the
// closing flag, the status texts, the counts, the menu, the reconnection poll on the model's
// clock, the connection through activation after a server gone without its stop, a "server
// gone" command of an ended connection, and the window placement.
#include "FakeTovikServer.h"

#include "HeadlessLists.h"

#include "Resource.h"
#include "TovikConfigAppDlg.h"

#include "com/ErrorInfo.h"
#include "testing/ScopedManualClock.h"
#include "testing/TempFolder.h"
#include "ui/Accelerator.h"
#include "ui/Dialog.h"
#include "ui/Menu.h"
#include "ui/Resources.h"
#include "ui/tests/TestControl.h"
#include "ui/tests/UiTest.h"
#include "win32/registry/Registry.h"
#include "win32/text/Utf8.h"
#include "win32/windows/WindowHooks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace MainDialogTest_test {

using ConfigAppTest::StandInServer;
using platform::ui::MenuItemView;
using platform::ui::ScriptedUser;

// The dialog with its closing flag reachable.
class TestDialog : public CTovikConfigAppDlg {
public:
    using CTovikConfigAppDlg::CTovikConfigAppDlg;
    void setClosing() { m_bClosing = TRUE; }
};

std::optional<MenuItemView> findItem(const std::vector<MenuItemView>& items, UINT id)
{
    for (const MenuItemView& item : items) {
        if (item.id == id && !(item.state & MF_POPUP)) {
            return item;
        }
        if (std::optional<MenuItemView> inner = findItem(item.items, id)) {
            return inner;
        }
    }
    return std::nullopt;
}

class MainDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::ui::clearLogs();
        server.attach(new StandInServer);
        // The sheet's pages hold outside controls: recording ones under their class ids.
        for (const CLSID* clsid : {&CLSID_TovikPhoneList, &CLSID_TovikPortConfigCtrl, &CLSID_TovikClientList,
                                   &CLSID_TovikObjectList, &CLSID_TovikServerCombo, &CLSID_TovikServerButton}) {
            controls.push_back(std::make_unique<uitest::TestControlClass>(*clsid));
        }
        uitest::testControlLog().invoke = [this](DISPID id, WORD flags, DISPPARAMS*, VARIANT* result) {
            controlCalls.push_back(id);
            if (id == 2 && (flags & DISPATCH_PROPERTYGET) && result) {
                result->vt = VT_I4; // the server combo's height
                result->lVal = comboHeight;
            }
            return S_OK;
        };
    }
    void TearDown() override
    {
        if (dialog && dialog->GetSafeHwnd()) {
            dialog->DestroyWindow();
        }
        dialog.reset();
        uitest::pump();
        uitest::testControlLog().invoke = nullptr;
    }

    CTovikConfigAppDlg::Services services()
    {
        CTovikConfigAppDlg::Services s;
        s.computerName = [this](LPSTR buffer, LPDWORD size) -> BOOL {
            if (!nameReadable) {
                return FALSE;
            }
            std::strcpy(buffer, "TestBox");
            *size = 7;
            return TRUE;
        };
        s.findWindow = [this](LPCSTR, LPCSTR) { return taskWindow; };
        s.createInstanceEx = [this](REFCLSID, IUnknown*, DWORD, COSERVERINFO*, DWORD, MULTI_QI* results) -> HRESULT {
            ++activations;
            if (FAILED(activation)) {
                if (!activationText.empty()) {
                    // What the calls' layer says of a failed activation.
                    ICreateErrorInfo* create = nullptr;
                    EXPECT_EQ(CreateErrorInfo(&create), S_OK);
                    create->SetDescription(const_cast<LPOLESTR>(activationText.c_str()));
                    IErrorInfo* info = nullptr;
                    create->QueryInterface(&info);
                    SetErrorInfo(0, info);
                    info->Release();
                    create->Release();
                }
                results[0].hr = activation;
                return activation;
            }
            results[0].hr = server->QueryInterface(*results[0].pIID, reinterpret_cast<void**>(&results[0].pItf));
            return results[0].hr;
        };
        return s;
    }

    void open(bool retryUntilConnected = false)
    {
        dialog = std::make_unique<TestDialog>(nullptr, services());
        dialog->RetryUntilConnected(retryUntilConnected);
        ASSERT_TRUE(dialog->Create(IDD_TOVIKCONFIGAPP_DIALOG));
        uitest::pump();
    }

    std::string part(int index) { return std::string(dialog->StatusBar().GetText(index)); }
    std::string title()
    {
        CString text;
        dialog->GetWindowText(text);
        return std::string(text);
    }
    std::optional<MenuItemView> menuItem(UINT id)
    {
        return findItem(platform::ui::menuView(::GetMenu(dialog->GetSafeHwnd())), id);
    }
    // The commands posted to the dialog and not yet handled, taken off its queue.
    std::vector<UINT> takePostedCommands()
    {
        std::vector<UINT> ids;
        MSG m;
        while (PeekMessageW(&m, dialog->GetSafeHwnd(), WM_COMMAND, WM_COMMAND, PM_REMOVE)) {
            ids.push_back(LOWORD(m.wParam));
        }
        return ids;
    }
    void send(UINT command) { dialog->SendMessage(WM_COMMAND, command, 0); }
    // One tick of the poll timer, and what it did.
    void tick(ZelkTest::ScopedManualClock& clock)
    {
        clock.advance(CTovikConfigAppDlg::pollMilliseconds);
        uitest::pump();
    }
    // The poll timer ended: a tick activates nothing. Then the dialog goes.
    void expectPollEndedAndClose(ZelkTest::ScopedManualClock& clock)
    {
        const int before = activations;
        tick(clock);
        EXPECT_EQ(activations, before);
        dialog->DestroyWindow();
        dialog.reset();
        uitest::pump();
    }

    ZelkTest::StateRoot root;
    Com::Ref<StandInServer> server;
    HRESULT activation = S_OK;
    std::u16string activationText; // the failed activation's description, when it has one
    int activations = 0;
    HWND taskWindow = nullptr;
    bool nameReadable = true;
    std::vector<std::unique_ptr<uitest::TestControlClass>> controls;
    std::vector<DISPID> controlCalls; // what the pages' controls were called with
    static constexpr LONG comboHeight = 22;
    std::unique_ptr<TestDialog> dialog;
};

// ---- Connection ----

TEST_F(MainDialogTest, ConnectedShowsTheTitleTheStopItemTheStatusAndTheCounts)
{
    server->agent->phones = 3;
    server->agent->ports = 5;
    server->agent->clients = 1;
    open();
    EXPECT_TRUE(dialog->IsConnected());
    EXPECT_EQ(title(), "ZELK Configuration (TestBox)");
    EXPECT_EQ(part(0), "3 Phones");
    EXPECT_EQ(part(1), "5 Ports");
    EXPECT_EQ(part(2), "1 Clients");
    EXPECT_EQ(part(3), "Server Running...");
    ASSERT_TRUE(menuItem(ID_STOP_SERVER));
    EXPECT_EQ(menuItem(ID_STOP_SERVER)->text, u"&Stop ZELK Server");
    EXPECT_FALSE(menuItem(ID_START_SERVER));
    EXPECT_FALSE(menuItem(ID_SERVER_PROPERTIES)->state & MF_GRAYED);
    EXPECT_EQ(dialog->AgentObjectId(), 42);
    EXPECT_EQ(g_pTovikServer, static_cast<ITovikServer*>(server.get()));
    EXPECT_TRUE(g_pConfigAgent);
    EXPECT_TRUE(platform::ui::messageBoxLog().empty());
    // The counts are asked for in the order phones, ports, clients.
    EXPECT_EQ(server->agent->calls, (std::vector<int>{24, 20, 18}));
}

TEST_F(MainDialogTest, AnUnreadableComputerNameGivesEmptyParentheses)
{
    nameReadable = false;
    open();
    EXPECT_EQ(title(), "ZELK Configuration ()");
}

TEST_F(MainDialogTest, EachFailingStepIsReportedWithItsResult)
{
    struct Case {
        const char* what;
        HRESULT activation, wait, advise;
        std::vector<std::pair<std::u16string, std::u16string>> boxes; // text, caption
        bool serverHeld;
        const char* serverName;
    };
    // Nothing registered: the one line that names the command that registers the server.
    const std::u16string notRegistered =
        u". ZelkServer is not registered in the state root " + platform::fromUtf8(root.path()) +
        u": register it with \"ZelkServer -RegServer\" (bash " ZELK_SOURCE_DIR u"/scripts/run.sh registers everything)";
    const Case cases[] = {
        {"activation",
         REGDB_E_CLASSNOTREG,
         S_OK,
         S_OK,
         {{u"Could not find the ZELK Server 'TestBox', HR = 0x80040154" + notRegistered, u"Error!"}},
         false,
         "No ZELK Server Connected"},
        {"wait",
         S_OK,
         E_FAIL,
         S_OK,
         {{u"Could not find the ZELK Server 'TestBox', HR = 0x80004005", u"Error!"}},
         true,
         "TestBox"},
        // A server that ends while the program waits for it to run.
        {"wait ended by the server's end",
         S_OK,
         RPC_E_DISCONNECTED,
         S_OK,
         {{u"Could not find the ZELK Server 'TestBox', HR = 0x80010108. ZelkServer ended before it ran", u"Error!"}},
         true,
         "TestBox"},
        // A server that ended without serving: what activation says of it.
        {"activation of a server that ends",
         CO_E_SERVER_EXEC_FAILURE,
         S_OK,
         S_OK,
         {{u"Could not find the ZELK Server 'TestBox', HR = 0x80080005. The program ZelkServer ended (exit code 1)",
           u"Error!"}},
         false,
         "No ZELK Server Connected"},
        {"advise",
         S_OK,
         S_OK,
         E_ACCESSDENIED,
         {{u"IConnectionPoint::Advise failed", u"Warning"},
          {u"Could not find the ZELK Server 'TestBox', HR = 0x80070005", u"Error!"}},
         true,
         "TestBox"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform::ui::clearLogs();
        server.attach(new StandInServer);
        activation = c.activation;
        activationText = c.activation == CO_E_SERVER_EXEC_FAILURE ? u"The program ZelkServer ended (exit code 1)" : u"";
        server->waitResult = c.wait;
        server->adviseResult = c.advise;
        open();
        const auto boxes = platform::ui::messageBoxLog();
        ASSERT_EQ(boxes.size(), c.boxes.size());
        for (size_t i = 0; i < boxes.size(); ++i) {
            EXPECT_EQ(boxes[i].text, c.boxes[i].first);
            EXPECT_EQ(boxes[i].caption, c.boxes[i].second);
        }
        EXPECT_EQ(std::string(dialog->ServerName()), c.serverName);
        // The server stays held until the next disconnect, as the steps leave it.
        EXPECT_EQ(bool(dialog->IsConnected()), c.serverHeld);
        ASSERT_TRUE(menuItem(ID_START_SERVER));
        EXPECT_TRUE(menuItem(ID_SERVER_PROPERTIES)->state & MF_GRAYED);
        dialog->DestroyWindow();
        dialog.reset();
        uitest::pump();
        EXPECT_EQ(g_pTovikServer, nullptr);
        EXPECT_EQ(g_pConfigAgent, nullptr);
    }
}

// ---- Events ----

TEST_F(MainDialogTest, EachEventPostsItsCommandAndNothingWhileClosing)
{
    open();
    ASSERT_TRUE(dialog->IsConnected());
    takePostedCommands();
    const UINT expected[16] = {ID_SERVER_STATUS_CHANGED,
                               ID_SERVER_STATUS_CHANGED,
                               ID_SERVER_SHUTTING_DOWN,
                               ID_COUNTS_CHANGED,
                               ID_COUNTS_CHANGED,
                               ID_COUNTS_CHANGED,
                               0,
                               0,
                               0,
                               0,
                               0,
                               0,
                               0,
                               ID_IPSERVER_CHANGED,
                               0,
                               0};
    for (int closing = 0; closing < 2; ++closing) {
        if (closing) {
            dialog->setClosing();
        }
        for (int event = 0; event < 16; ++event) {
            SCOPED_TRACE("event " + std::to_string(event) + (closing ? " closing" : ""));
            EXPECT_EQ(server->Fire(static_cast<enServerEvent>(event)), S_OK);
            const std::vector<UINT> posted = takePostedCommands();
            if (closing || expected[event] == 0) {
                EXPECT_TRUE(posted.empty());
            } else {
                EXPECT_EQ(posted, std::vector<UINT>{expected[event]});
            }
        }
    }
}

TEST_F(MainDialogTest, TheServersStatusGivesTheStatusText)
{
    struct Case {
        HRESULT result;
        enServerStatus status;
        const char* text;
    };
    const Case cases[] = {
        {S_OK, serverStatusStarting, "Server Starting..."},
        {S_OK, serverStatusRunning, "Server Running..."},
        {S_OK, serverStatusStopping, "Server Stopping..."},
        {S_OK, static_cast<enServerStatus>(7), "Server Not Configured!"},
        {E_FAIL, serverStatusRunning, "Server Not Configured!"},
        {S_FALSE, serverStatusRunning, "Server Not Configured!"},
    };
    open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        server->statusResult = c.result;
        server->status = c.status;
        send(ID_SERVER_STATUS_CHANGED);
        EXPECT_EQ(part(3), c.text);
    }
}

TEST_F(MainDialogTest, AFailingCountCallEndsTheUpdateAndTheLaterCountsStay)
{
    struct Case {
        int failing;
        const char* phones;
        const char* ports;
        const char* clients;
    };
    const Case cases[] = {
        {24, "3 Phones", "5 Ports", "1 Clients"},
        {20, "-2 Phones", "5 Ports", "1 Clients"},
        {18, "-2 Phones", "9 Ports", "1 Clients"},
        {0, "-2 Phones", "9 Ports", "4 Clients"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        server.attach(new StandInServer);
        server->agent->phones = 3;
        server->agent->ports = 5;
        server->agent->clients = 1;
        open();
        server->agent->phones = -2;
        server->agent->ports = 9;
        server->agent->clients = 4;
        server->agent->failingSlot = c.failing;
        send(ID_COUNTS_CHANGED);
        EXPECT_EQ(part(0), c.phones);
        EXPECT_EQ(part(1), c.ports);
        EXPECT_EQ(part(2), c.clients);
        EXPECT_EQ(part(3), "Server Running...") << "the status is not touched while an agent exists";
        dialog->DestroyWindow();
        dialog.reset();
    }
}

// ---- The server going and coming back ----

TEST_F(MainDialogTest, TheStopEventDisconnectsAndThePollReconnectsOnceATaskWindowExists)
{
    ZelkTest::ScopedManualClock clock;
    open();
    ASSERT_TRUE(dialog->IsConnected());
    ASSERT_EQ(server->Fire(serverEventServerStopping), S_OK);
    uitest::pump();
    EXPECT_FALSE(dialog->IsConnected());
    EXPECT_EQ(title(), "No ZELK Server Connected");
    EXPECT_EQ(part(3), "Server Halted");
    EXPECT_EQ(part(0), "0 Phones");
    EXPECT_EQ(part(2), "0 Clients");
    ASSERT_TRUE(menuItem(ID_START_SERVER));
    EXPECT_TRUE(menuItem(ID_SERVER_PROPERTIES)->state & MF_GRAYED);
    EXPECT_EQ(server->removed, std::vector<SHORT>{42});
    EXPECT_EQ(g_pConfigAgent, nullptr);
    EXPECT_EQ(g_pTovikServer, nullptr);

    // No task window: the ticks try nothing.
    const int before = activations;
    clock.advance(5000);
    uitest::pump();
    clock.advance(5000);
    uitest::pump();
    EXPECT_EQ(activations, before);
    EXPECT_FALSE(dialog->IsConnected());

    // A server's task window: the next tick connects.
    taskWindow = dialog->GetSafeHwnd(); // any window: the finder's answer is only looked at

    clock.advance(5000);
    uitest::pump();
    EXPECT_TRUE(dialog->IsConnected());
    EXPECT_EQ(title(), "ZELK Configuration (TestBox)");
    EXPECT_EQ(part(3), "Server Running...");
    // The timer ended with the connection.
    expectPollEndedAndClose(clock);
}

// A failed first connection is tried again at each 5 s tick only when the dialog was told to
// (a run without a user): quietly, until one succeeds, which says so in one line; then the
// ticks end. Otherwise the dialog waits for the user's "Start ZELK Server".
TEST_F(MainDialogTest, AFailedFirstConnectionIsRetriedQuietlyOnlyWhenTold)
{
    ZelkTest::ScopedManualClock clock;
    for (const bool retry : {false, true}) {
        SCOPED_TRACE(retry ? "retrying" : "waiting for the user");
        platform::ui::clearLogs();
        activation = REGDB_E_CLASSNOTREG;
        activations = 0;
        open(retry);
        EXPECT_EQ(platform::ui::messageBoxLog().size(), 1u);
        EXPECT_EQ(activations, 1);
        tick(clock);
        tick(clock);
        EXPECT_EQ(activations, retry ? 3 : 1);
        EXPECT_EQ(platform::ui::messageBoxLog().size(), 1u) << "the failure is said once";

        activation = S_OK;
        ::testing::internal::CaptureStderr();
        tick(clock);
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(bool(dialog->IsConnected()), retry);
        EXPECT_EQ(said, retry ? "ZelkConfigApp: connected to the ZELK Server 'TestBox'\n" : "");
        expectPollEndedAndClose(clock);
    }
}

// Without a display the lists are lines (HeadlessLists.h). The connection reads every list once;
// a burst of events is read once, after it settled, and only the lists it changed: a client
// added or removed is its own row (one GetComponent), never the whole client list. The server's
// stop and a new connection are lines of their own, before the rows they change.
TEST_F(MainDialogTest, WithoutADisplayABurstOfEventsIsReadOnceAndAClientAsItsOwnRow)
{
    ZelkTest::ScopedManualClock clock;
    server->registry.attach(new ConfigAppTest::StandInRegistry);
    ConfigAppTest::StandInRegistry& registry = *server->registry;
    using Calls = std::map<std::string, int>;
    ::testing::internal::CaptureStdout();
    dialog = std::make_unique<TestDialog>(nullptr, services());
    dialog->WriteListLines(true);
    ASSERT_TRUE(dialog->Create(IDD_TOVIKCONFIGAPP_DIALOG));
    uitest::pump();
    EXPECT_EQ(registry.calls, (Calls{{"GetHandles", 1}, {"GetITovikPortConfig", 1}, {"GetPhones", 1}}));

    registry.calls.clear();
    registry.clients[7] = u"Ostrel";
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(server->Fire(serverEventUpdatePhoneStatus, 10000, 0), S_OK);
        ASSERT_EQ(server->Fire(serverEventUpdatePhonePortStatus, 10000, 0), S_OK);
    }
    ASSERT_EQ(server->Fire(serverEventUpdateListActiveObjects, 0, 7), S_OK);
    ASSERT_EQ(server->Fire(serverEventUpdatePortStatus, 10000, 0), S_OK);
    uitest::pump();
    EXPECT_EQ(registry.calls, Calls{}) << "read before the burst settled";
    clock.advance(HeadlessLists::settleMilliseconds);
    uitest::pump();
    EXPECT_EQ(registry.calls, (Calls{{"GetComponent", 1}, {"GetITovikPortConfig", 1}, {"GetPhones", 1}}));
    clock.advance(HeadlessLists::settleMilliseconds);
    uitest::pump();
    EXPECT_EQ(registry.calls["GetPhones"], 1) << "read once";

    // The client removed: its row alone.
    registry.calls.clear();
    registry.clients.erase(7);
    ASSERT_EQ(server->Fire(serverEventUpdateListActiveObjects, 1, 7), S_OK);
    uitest::pump();
    clock.advance(HeadlessLists::settleMilliseconds);
    uitest::pump();
    EXPECT_EQ(registry.calls, (Calls{{"GetComponent", 1}}));

    // The server stops, then comes back.
    registry.clients[8] = u"Tamsel";
    ASSERT_EQ(server->Fire(serverEventUpdateListActiveObjects, 0, 8), S_OK);
    uitest::pump();
    clock.advance(HeadlessLists::settleMilliseconds);
    uitest::pump();
    ASSERT_EQ(server->Fire(serverEventServerStopping), S_OK);
    uitest::pump();
    send(ID_START_SERVER);
    uitest::pump();
    const std::string said = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(said, "ZelkConfigApp: connected to the ZELK Server 'TestBox'\n"
                    "Active Clients: added Object Id 7, Client Name Ostrel, Machine , Process Id 1\n"
                    "Active Clients: removed Object Id 7, Client Name Ostrel, Machine , Process Id 1\n"
                    "Active Clients: added Object Id 8, Client Name Tamsel, Machine , Process Id 1\n"
                    "ZelkConfigApp: the ZELK Server 'TestBox' stopped; waiting for one to start\n"
                    "Active Clients: removed Object Id 8, Client Name Tamsel, Machine , Process Id 1\n"
                    "ZelkConfigApp: connected to the ZELK Server 'TestBox'\n");
}

TEST_F(MainDialogTest, AStopEventOfAnEndedConnectionLeavesTheNewOneRunning)
{
    open();
    ASSERT_EQ(server->Fire(serverEventServerStopping), S_OK); // posted, not yet handled
    send(ID_START_SERVER);                                    // a new connection first
    ASSERT_TRUE(dialog->IsConnected());
    uitest::pump();
    EXPECT_TRUE(dialog->IsConnected()) << "the old connection's command was dropped";
    EXPECT_EQ(title(), "ZELK Configuration (TestBox)");
}

TEST_F(MainDialogTest, ACallAnsweringDisconnectedGivesTheStoppedState)
{
    open();
    server->statusResult = RPC_E_DISCONNECTED;
    send(ID_SERVER_STATUS_CHANGED);
    uitest::pump();
    EXPECT_FALSE(dialog->IsConnected());
    EXPECT_EQ(title(), "No ZELK Server Connected");
    EXPECT_EQ(part(3), "Server Halted");
}

// A server gone without its stop event (killed, crashed): the stopped state, then, a moment
// later, a connection through activation (which starts a server) without the task window, and
// while that fails one at each tick of the poll, never with a message box.
TEST_F(MainDialogTest, AServerGoneWithoutItsStopIsConnectedAgainThroughActivation)
{
    ZelkTest::ScopedManualClock clock;
    open();
    ASSERT_TRUE(dialog->IsConnected());
    server->statusResult = RPC_E_DISCONNECTED;
    send(ID_SERVER_STATUS_CHANGED);
    uitest::pump();
    ASSERT_FALSE(dialog->IsConnected());
    EXPECT_EQ(part(3), "Server Halted");

    server->statusResult = S_OK;
    activation = CO_E_SERVER_EXEC_FAILURE;
    int before = activations;
    clock.advance(CTovikConfigAppDlg::restartMilliseconds);
    uitest::pump();
    EXPECT_EQ(activations, before + 1) << "no task window is needed";
    EXPECT_FALSE(dialog->IsConnected());
    EXPECT_EQ(title(), "No ZELK Server Connected");

    activation = S_OK;
    before = activations;
    clock.advance(CTovikConfigAppDlg::pollMilliseconds - 1);
    uitest::pump();
    EXPECT_EQ(activations, before) << "the next try comes with the poll's tick";
    clock.advance(1);
    uitest::pump();
    EXPECT_TRUE(dialog->IsConnected());
    EXPECT_EQ(title(), "ZELK Configuration (TestBox)");
    EXPECT_TRUE(platform::ui::messageBoxLog().empty());
    const int connected = activations;
    clock.advance(CTovikConfigAppDlg::pollMilliseconds);
    uitest::pump();
    EXPECT_EQ(activations, connected) << "the timer ended with the connection";
    dialog->DestroyWindow();
    dialog.reset();
}

TEST_F(MainDialogTest, StopAsksTheServerAndStartConnectsAtOnce)
{
    open();
    send(ID_STOP_SERVER);
    EXPECT_EQ(server->shutdownRequests, 1);
    ASSERT_EQ(server->Fire(serverEventServerStopping), S_OK);
    uitest::pump();
    ASSERT_FALSE(dialog->IsConnected());
    send(ID_STOP_SERVER); // not connected: nothing to ask
    EXPECT_EQ(server->shutdownRequests, 1);
    send(ID_START_SERVER);
    EXPECT_TRUE(dialog->IsConnected());
}

// ---- Menu ----

TEST_F(MainDialogTest, TheServerMenuIsFoundByItsCommandWhileMaximised)
{
    open();
    const LONG style = GetWindowLongW(dialog->GetSafeHwnd(), GWL_STYLE);
    SetWindowLongW(dialog->GetSafeHwnd(), GWL_STYLE, style | static_cast<LONG>(WS_MAXIMIZE));
    ASSERT_EQ(server->Fire(serverEventServerStopping), S_OK);
    uitest::pump();
    ASSERT_TRUE(menuItem(ID_START_SERVER));
    EXPECT_EQ(menuItem(ID_START_SERVER)->text, u"&Start ZELK Server");
    EXPECT_TRUE(menuItem(ID_SERVER_PROPERTIES)->state & MF_GRAYED);
    // The other popups are as they were.
    EXPECT_TRUE(menuItem(ID_CLIENT_FIRST));
    EXPECT_FALSE(menuItem(ID_CLIENT_FIRST)->state & MF_GRAYED);
    send(ID_START_SERVER);
    ASSERT_TRUE(menuItem(ID_STOP_SERVER));
    EXPECT_FALSE(menuItem(ID_SERVER_PROPERTIES)->state & MF_GRAYED);
}

// The client-tool menu takes the place of "No Clients": the five tools, commands ID_CLIENT_FIRST to ID_CLIENT_FIRST + 4.
// The About box opens from the system menu and from Help, each time with the program's version.
TEST_F(MainDialogTest, TheClientToolsAndTheAboutBoxAreTheMainDialogs)
{
    open();
    for (UINT id = ID_CLIENT_FIRST; id < ID_CLIENT_FIRST + 5; ++id) {
        EXPECT_TRUE(menuItem(id)) << id;
    }
    EXPECT_FALSE(menuItem(ID_CLIENT_FIRST + 5));
    EXPECT_EQ(GetMenuState(::GetMenu(dialog->GetSafeHwnd()), ID_CLIENT_FIRST, MF_BYCOMMAND) & MF_OWNERDRAW,
              UINT(MF_OWNERDRAW));

    auto user = uitest::strictUser();
    for (bool fromSystemMenu : {true, false}) {
        SCOPED_TRACE(fromSystemMenu ? "system menu" : "Help");
        int shown = 0;
        user->expectDialog({ScriptedUser::look([&](HWND about) {
                                ++shown;
                                EXPECT_EQ(platform::ui::windowText(GetDlgItem(about, IDC_ABOUT_VERSION)),
                                          u"ZELK 2.7 Build 377");
                            }),
                            ScriptedUser::closeBox()},
                           u"About ZELK Configuration");
        if (fromSystemMenu) {
            dialog->SendMessage(WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
        } else {
            send(IDM_ABOUTBOX);
        }
        EXPECT_EQ(shown, 1);
        EXPECT_EQ(user->expectationsLeft(), 0u);
    }
}

// ---- Stop signals ----

// A stop signal may come at any moment of the dialog's start: once the start has begun, every
// request is taken (kept until the start ends, then posted to the dialog), none refused, and
// that holds for a request made just as the start ends. The requests begin while the start
// sizes its server selector, shortly before its end, and go on until the window is made.
TEST_F(MainDialogTest, ACloseRequestMadeAsTheStartEndsIsTakenNotRefused)
{
    const auto recording = uitest::testControlLog().invoke;
    int roundsWithRequests = 0;
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE(round);
        // The requester spins on the flag rather than sleeping on it: woken from a sleep, it
        // would come after the start's end.
        std::atomic<bool> nearTheEnd{false};
        bool told = false;
        uitest::testControlLog().invoke = [&](DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result) {
            if (id == 2 && (flags & DISPATCH_PROPERTYGET) && !told) {
                told = true;
                nearTheEnd = true;
            }
            return recording(id, flags, params, result);
        };
        std::atomic<bool> made{false};
        int taken = 0;
        int refusedAfterTaken = 0;
        std::promise<void> running;
        std::thread requester([&] {
            running.set_value();
            while (!nearTheEnd.load()) {
                if (made.load()) {
                    return; // the start never sized its selector: said below
                }
            }
            while (!made.load()) {
                if (CTovikConfigAppDlg::RequestCloseNow()) {
                    ++taken;
                } else if (taken > 0) {
                    ++refusedAfterTaken;
                }
            }
        });
        // A thread takes longer to start than the rest of the start takes.
        if (running.get_future().wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            made = true;
            requester.join();
            FAIL() << "the requesting thread did not start";
        }
        dialog = std::make_unique<TestDialog>(nullptr, services());
        const bool created = dialog->Create(IDD_TOVIKCONFIGAPP_DIALOG);
        made = true;
        requester.join();
        uitest::testControlLog().invoke = recording;
        ASSERT_TRUE(created);
        ASSERT_TRUE(told) << "the start sized its server selector";
        roundsWithRequests += taken > 0 ? 1 : 0;
        EXPECT_EQ(refusedAfterTaken, 0) << "requests refused after " << taken << " were taken";
        uitest::pump();
        dialog->DestroyWindow();
        dialog.reset();
        uitest::pump();
    }
    // The requester may come to a round only after its end (its core taken by another thread):
    // such a round tells nothing, but some must have requests.
    EXPECT_GT(roundsWithRequests, 0);
}

// ---- F5 ----

TEST_F(MainDialogTest, F5RefreshesInTheModalLoop)
{
    server->agent->clients = 1;
    auto user = uitest::strictUser();
    TestDialog modal(nullptr, services());
    user->expectDialog({
        ScriptedUser::look([&](HWND) {
            EXPECT_EQ(std::string(modal.StatusBar().GetText(2)), "1 Clients");
            server->agent->clients = 2; // no event: only a refresh shows it
        }),
        {"F5", [](HWND window) { return platform::ui::pressKey(window, 0x74); }},
        ScriptedUser::look([&](HWND) { EXPECT_EQ(std::string(modal.StatusBar().GetText(2)), "2 Clients"); }),
        ScriptedUser::closeBox(),
    });
    EXPECT_EQ(modal.DoModal(), IDCANCEL);
    EXPECT_EQ(user->expectationsLeft(), 0u);
}

TEST_F(MainDialogTest, OnlyF5WithoutModifiersIsTheRefreshKey)
{
    open();
    HACCEL table = LoadAcceleratorsW(nullptr, MAKEINTRESOURCEW(IDR_MAINFRAME));
    ASSERT_TRUE(table);
    struct Case {
        const char* what;
        UINT message;
        WPARAM key;
        int held; // a modifier key held, or 0
        bool refreshes;
    };
    const Case cases[] = {
        {"F5", WM_KEYDOWN, 0x74, 0, true},
        {"Ctrl+F5", WM_KEYDOWN, 0x74, VK_CONTROL, false},
        {"Shift+F5", WM_KEYDOWN, 0x74, VK_SHIFT, false},
        {"F5 released", WM_KEYUP, 0x74, 0, false},
        {"F6", WM_KEYDOWN, 0x75, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.held) {
            platform::ui::holdKey(c.held, true);
        }
        server->agent->calls.clear();
        controlCalls.clear();
        MSG message{dialog->GetSafeHwnd(), c.message, c.key, 1, 0, {}};
        EXPECT_EQ(TranslateAcceleratorW(dialog->GetSafeHwnd(), table, &message) != 0, c.refreshes);
        EXPECT_EQ(server->agent->calls.empty(), !c.refreshes);
        // The refresh reaches the open page's list too.
        EXPECT_EQ(controlCalls.empty(), !c.refreshes);
        if (c.held) {
            platform::ui::holdKey(c.held, false);
        }
    }
}

// ---- Placement ----

void writeBinary(const char16_t* name, const void* data, DWORD size)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\BREVANTA\\ZELK Configuration", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, name, 0, REG_BINARY, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(key);
}

std::vector<BYTE> readBinary(const char16_t* name)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\BREVANTA\\ZELK Configuration", 0, KEY_READ, &key) !=
        ERROR_SUCCESS) {
        return {};
    }
    std::vector<BYTE> data(64);
    DWORD size = static_cast<DWORD>(data.size());
    DWORD type = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) {
        size = 0;
    }
    RegCloseKey(key);
    data.resize(size);
    return data;
}

TEST_F(MainDialogTest, TheSavedPlacementIsUsedOnlyAtItsExactSize)
{
    struct Case {
        const char* what;
        std::vector<int32_t> windowPos; // empty: missing
        std::vector<BYTE> activePage;   // empty: missing
        bool placed;
        int startPage;
    };
    const auto page = [](int32_t value) {
        std::vector<BYTE> bytes(4);
        std::memcpy(bytes.data(), &value, 4);
        return bytes;
    };
    // A rectangle large enough for the sheet's largest page (IP Server).
    const Case cases[] = {
        {"both present", {100, 50, 1000, 650}, page(2), true, 2},
        {"window only", {100, 50, 1000, 650}, {}, true, 0},
        {"page only", {}, page(2), false, 2},
        {"neither", {}, {}, false, 0},
        {"window of 12 bytes", {100, 50, 1000}, page(1), false, 1},
        {"window without width", {100, 50, 100, 650}, page(1), false, 1},
        {"page out of range", {100, 50, 1000, 650}, page(9), true, 0},
        {"page of 2 bytes", {100, 50, 1000, 650}, {2, 0}, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZelkTest::StateRoot own;
        if (!c.windowPos.empty()) {
            writeBinary(u"WindowPos", c.windowPos.data(), static_cast<DWORD>(c.windowPos.size() * 4));
        }
        if (!c.activePage.empty()) {
            writeBinary(u"ActivePage", c.activePage.data(), static_cast<DWORD>(c.activePage.size()));
        }
        open();
        RECT rect{};
        dialog->GetWindowRect(&rect);
        if (c.placed) {
            EXPECT_EQ(rect.left, 100);
            EXPECT_EQ(rect.top, 50);
            EXPECT_EQ(rect.right, 1000);
            EXPECT_EQ(rect.bottom, 650);
        } else {
            EXPECT_EQ(rect.left, (GetSystemMetrics(SM_CXSCREEN) - (rect.right - rect.left)) / 2);
            EXPECT_EQ(rect.top, (GetSystemMetrics(SM_CYSCREEN) - (rect.bottom - rect.top)) / 2);
        }
        EXPECT_EQ(dialog->StartPage(), c.startPage);
        ASSERT_TRUE(dialog->Sheet().GetSafeHwnd());
        EXPECT_EQ(dialog->Sheet().GetActiveIndex(), c.startPage);
        dialog->DestroyWindow();
        dialog.reset();
    }
}

TEST_F(MainDialogTest, ClosingSavesThePlacementAndDropsLaterEvents)
{
    writeBinary(u"ActivePage", std::vector<BYTE>{1, 0, 0, 0}.data(), 4);
    open();
    dialog->MoveWindow(30, 40, 600, 400);
    dialog->SendMessage(WM_CLOSE);
    EXPECT_TRUE(dialog->IsClosing());
    const std::vector<BYTE> pos = readBinary(u"WindowPos");
    ASSERT_EQ(pos.size(), 16u);
    int32_t edges[4];
    std::memcpy(edges, pos.data(), 16);
    EXPECT_EQ(edges[0], 30);
    EXPECT_EQ(edges[1], 40);
    EXPECT_EQ(edges[2], 630);
    EXPECT_EQ(edges[3], 440);
    EXPECT_EQ(readBinary(u"ActivePage"), (std::vector<BYTE>{1, 0, 0, 0}));
    takePostedCommands();
    EXPECT_EQ(server->Fire(serverEventUpdatePortStatus), S_OK);
    EXPECT_TRUE(takePostedCommands().empty());
}

// Closed while maximised (or minimised), the window keeps the rectangle it had before: the next
// start opens at that size, not at the screen's.
TEST_F(MainDialogTest, ClosingWhileMaximisedOrMinimisedSavesTheNormalRectangle)
{
    for (const UINT type : {SIZE_MAXIMIZED, SIZE_MINIMIZED}) {
        SCOPED_TRACE(type);
        ZelkTest::StateRoot own;
        open();
        dialog->MoveWindow(30, 40, 600, 400);
        ASSERT_TRUE(platform::resizeByUser(dialog->GetSafeHwnd(), type, 1280, 1000, POINT{0, 0}));
        dialog->SendMessage(WM_CLOSE);
        const std::vector<BYTE> pos = readBinary(u"WindowPos");
        ASSERT_EQ(pos.size(), 16u);
        int32_t edges[4];
        std::memcpy(edges, pos.data(), 16);
        EXPECT_EQ((std::vector<int32_t>(edges, edges + 4)), (std::vector<int32_t>{30, 40, 630, 440}));
        dialog->DestroyWindow();
        dialog.reset();
    }
}

TEST_F(MainDialogTest, AWindowTooSmallForTheLargestPageGrowsToHoldItAndThatSizeIsSaved)
{
    // Saved at its corner, then centred from the template: each grows until the IP Server page
    // (larger than the window's template) fits, and is where it was (or still centred).
    const std::vector<int32_t> small{100, 50, 400, 250};
    for (const bool saved : {true, false}) {
        SCOPED_TRACE(saved ? "a small saved rectangle" : "the template's size");
        ZelkTest::StateRoot own;
        if (saved) {
            writeBinary(u"WindowPos", small.data(), 16);
        }
        writeBinary(u"ActivePage", std::vector<BYTE>{3, 0, 0, 0}.data(), 4);
        open();
        HWND page = dialog->Sheet().GetActivePage()->GetSafeHwnd();
        const platform::ui::DialogTemplate* ipServer = platform::ui::findDialog(AfxGetResourceHandle(), IDD_IP_SERVER);
        ASSERT_NE(ipServer, nullptr);
        RECT wanted{0, 0, ipServer->cx, ipServer->cy};
        MapDialogRect(page, &wanted);
        RECT shown{};
        ::GetClientRect(page, &shown);
        EXPECT_GE(shown.right, wanted.right);
        EXPECT_GE(shown.bottom, wanted.bottom);
        RECT rect{};
        dialog->GetWindowRect(&rect);
        if (saved) {
            EXPECT_EQ(rect.left, 100);
            EXPECT_EQ(rect.top, 50);
        } else {
            EXPECT_EQ(rect.left, (GetSystemMetrics(SM_CXSCREEN) - (rect.right - rect.left)) / 2);
            EXPECT_EQ(rect.top, (GetSystemMetrics(SM_CYSCREEN) - (rect.bottom - rect.top)) / 2);
        }
        // What is saved is what was shown: the next start needs no growing.
        dialog->SendMessage(WM_CLOSE);
        const std::vector<BYTE> pos = readBinary(u"WindowPos");
        ASSERT_EQ(pos.size(), 16u);
        int32_t edges[4];
        std::memcpy(edges, pos.data(), 16);
        EXPECT_EQ((std::vector<int32_t>(edges, edges + 4)),
                  (std::vector<int32_t>{rect.left, rect.top, rect.right, rect.bottom}));
        dialog->DestroyWindow();
        dialog.reset();
    }
}

TEST_F(MainDialogTest, TheWindowIconIsIcon128AndHasAPicture)
{
    open();
    HICON icon = reinterpret_cast<HICON>(dialog->SendMessage(WM_GETICON, ICON_BIG));
    platform::ui::Image image;
    ASSERT_TRUE(platform::ui::imageInfo(reinterpret_cast<HANDLE>(icon), image));
    EXPECT_EQ(image.id, static_cast<UINT>(IDR_MAINFRAME));
    ASSERT_EQ(image.pixels.size(), static_cast<size_t>(image.width * image.height));
    const auto opaque =
        std::count_if(image.pixels.begin(), image.pixels.end(), [](uint32_t p) { return (p >> 24) == 0xFF; });
    EXPECT_GT(opaque, static_cast<long>(image.pixels.size() / 2)) << "an icon this program can be told by";
}

TEST_F(MainDialogTest, TheHiddenServerSelectorsAreMadeAndTheComboTakesTheHeightItWants)
{
    open();
    HWND combo = ::GetDlgItem(dialog->GetSafeHwnd(), IDC_SERVER_COMBO);
    HWND button = ::GetDlgItem(dialog->GetSafeHwnd(), IDC_SERVER_BUTTON);
    ASSERT_NE(combo, nullptr);
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(::IsWindowVisible(combo));
    EXPECT_FALSE(::IsWindowVisible(button));
    RECT placed{};
    ::GetWindowRect(combo, &placed);
    EXPECT_EQ(placed.bottom - placed.top, comboHeight);
    RECT units{7, 7, 7 + 148, 7};
    ::MapDialogRect(dialog->GetSafeHwnd(), &units);
    EXPECT_EQ(placed.right - placed.left, units.right - units.left);
}

TEST_F(MainDialogTest, ClosingSavesThePageTheUserLastChose)
{
    open();
    ASSERT_EQ(dialog->Sheet().GetActiveIndex(), 0);
    ASSERT_TRUE(dialog->Sheet().SetActivePage(3));
    dialog->SendMessage(WM_CLOSE);
    EXPECT_EQ(readBinary(u"ActivePage"), (std::vector<BYTE>{3, 0, 0, 0}));
}

// ---- Layout ----

// A child's rectangle in its parent's client coordinates.
RECT childRect(HWND child, HWND parent)
{
    RECT rect{};
    ::GetWindowRect(child, &rect);
    POINT topLeft{0, 0};
    MapWindowPoints(child, parent, &topLeft, 1);
    return RECT{topLeft.x, topLeft.y, topLeft.x + rect.right - rect.left, topLeft.y + rect.bottom - rect.top};
}

// The sheet fills the client area from (0, 4) to the width less 4 and the status bar's top; its
// tab control ends 4 short of the sheet's right and bottom; the active page starts below the tab
// rows (tab rows times SM_CYSIZE, plus the tab control's top and 4) and ends with the tab control.
TEST_F(MainDialogTest, TheSheetItsTabsAndItsPageFillTheSpaceAboveTheStatusBar)
{
    writeBinary(u"ActivePage", std::vector<BYTE>{2, 0, 0, 0}.data(), 4);
    open();
    const HWND sheet = dialog->Sheet().GetSafeHwnd();
    ASSERT_TRUE(sheet);
    for (const auto& [width, height] : {std::pair{640, 480}, std::pair{400, 300}, std::pair{1024, 700}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        dialog->MoveWindow(120, 80, width, height);
        RECT client{};
        dialog->GetClientRect(&client);
        const RECT bar = childRect(dialog->StatusBar().GetSafeHwnd(), dialog->GetSafeHwnd());
        const RECT placed = childRect(sheet, dialog->GetSafeHwnd());
        EXPECT_EQ(placed.left, 0);
        EXPECT_EQ(placed.top, 4);
        EXPECT_EQ(placed.right, client.right - 4);
        EXPECT_EQ(placed.bottom, bar.top);

        const HWND tab = reinterpret_cast<HWND>(::SendMessageW(sheet, PSM_GETTABCONTROL, 0, 0));
        ASSERT_TRUE(tab);
        const RECT tabs = childRect(tab, sheet);
        EXPECT_EQ(tabs.right, placed.right - placed.left - 4);
        EXPECT_EQ(tabs.bottom, placed.bottom - placed.top - 4);

        const HWND page = reinterpret_cast<HWND>(::SendMessageW(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
        ASSERT_TRUE(page);
        EXPECT_EQ(page, dialog->Sheet().GetPage(2)->GetSafeHwnd());
        const RECT shown = childRect(page, sheet);
        const int rows = static_cast<int>(::SendMessageW(tab, TCM_GETROWCOUNT, 0, 0));
        EXPECT_GE(rows, 1);
        EXPECT_EQ(shown.top, rows * GetSystemMetrics(SM_CYSIZE) + tabs.top + 4);
        EXPECT_EQ(shown.right, tabs.right - tabs.left);
        EXPECT_EQ(shown.bottom, tabs.bottom - tabs.top);
    }
}

TEST_F(MainDialogTest, TheStatusBarRunsAlongTheBottomAtEverySize)
{
    open();
    for (const auto& [width, height] : {std::pair{640, 480}, std::pair{300, 200}, std::pair{1024, 700}}) {
        dialog->MoveWindow(0, 0, width, height);
        RECT client{};
        dialog->GetClientRect(&client);
        RECT bar{};
        dialog->StatusBar().GetWindowRect(&bar);
        POINT topLeft{bar.left, bar.top};
        ScreenToClient(dialog->GetSafeHwnd(), &topLeft);
        EXPECT_EQ(topLeft.x, 0);
        EXPECT_EQ(topLeft.y + (bar.bottom - bar.top), client.bottom);
        EXPECT_EQ(bar.right - bar.left, client.right);
        EXPECT_GT(bar.bottom - bar.top, 0);
    }
}

// A paint draws two lines across the top, right to left: the context's pen at the top, the white
// pen below it. Minimised, the window shows its icon centred instead.
TEST_F(MainDialogTest, APaintDrawsTheTwoTopLinesAndMinimisedTheIconCentred)
{
    open();
    HWND window = dialog->GetSafeHwnd();
    dialog->MoveWindow(0, 0, 640, 480);
    SendMessageW(window, WM_PAINT, 0, 0);
    std::vector<std::string> lines;
    for (const platform::ui::DrawOp& op : platform::ui::displayList(window)) {
        if (op.kind == platform::ui::DrawOp::Kind::line) {
            lines.push_back(std::to_string(op.rect.left) + "," + std::to_string(op.rect.top) + "-" +
                            std::to_string(op.rect.right) + "," + std::to_string(op.rect.bottom) +
                            (op.penColor == RGB(255, 255, 255) ? " white" : " pen"));
        }
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"640,0-0,0 pen", "640,1-0,1 white"}));

    ASSERT_TRUE(platform::resizeByUser(window, SIZE_MINIMIZED, 0, 0));
    SendMessageW(window, WM_PAINT, 0, 0);
    std::vector<RECT> icons;
    for (const platform::ui::DrawOp& op : platform::ui::displayList(window)) {
        if (op.kind == platform::ui::DrawOp::Kind::drawIcon) {
            icons.push_back(op.rect);
        }
    }
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons[0].left, (640 - GetSystemMetrics(SM_CXICON) + 1) / 2);
    EXPECT_EQ(icons[0].top, (480 - GetSystemMetrics(SM_CYICON) + 1) / 2);
}

} // namespace MainDialogTest_test
