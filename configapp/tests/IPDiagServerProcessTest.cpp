// The IP Server page against the real server program and its configuration agent: the page
// proposes its defaults while the server does not accept connections, starts the listener
// (on the PC's address with a system port, or on 127.0.0.1 with a given port) and stops it
// through slot 39, and reports a start the server refuses. The server's event 13 reaches the
// page's Refresh as the main dialog's sink brings it: posted as a command to the main window.
// The test connects to the listener over loopback.
#include "ClientProcess.h"
#include "Globals.h"
#include "IPDiagServer.h"
#include "Resource.h"
#include "RunningServer.h"

#include "phonesim/SimulatedPhone.h"

#include "testing/TempFolder.h"
#include "ui/tests/UiTest.h"

#include "com/OwnedBstr.h"
#include "com/atl/Atl.h"
#include "contract/Contract.h"

#include <chrono>
#include <functional>
#include <memory>
#include <unistd.h>

namespace IPDiagServerProcessTest_test {

using namespace std::chrono_literals;

constexpr UINT ipServerChanged = ID_IPSERVER_CHANGED;

// The number 733 ties this template to the CMainStandIn constructor and to `main.Create` in SetUp;
// change them together.
const platform::ui::DialogResource hostTemplate{
    733, {.caption = u"Main", .style = WS_POPUP | WS_CAPTION | WS_VISIBLE, .cx = 520, .cy = 300, .items = {}}};

// The main window: the server's IP event refreshes the page.
class CMainStandIn : public CDialog {
    DECLARE_MESSAGE_MAP()
public:
    CMainStandIn() : CDialog(733) {}
    // Counts each event that arrived, so a test can tell a refresh brought by the server from
    // state the page set itself on a click.
    void onIpServerChanged()
    {
        ++refreshes;
        page.Refresh();
    }
    CIPDiagServer page;
    int refreshes = 0;
};

BEGIN_MESSAGE_MAP(CMainStandIn, CDialog)
ON_COMMAND(ipServerChanged, onIpServerChanged)
END_MESSAGE_MAP()

// Posts every event 13 to the main window as its command.
class IpEventSink : public CComObjectRootEx<CComMultiThreadModel>, public ITovikServerEvents {
public:
    BEGIN_COM_MAP(IpEventSink)
    COM_INTERFACE_ENTRY(ITovikServerEvents)
    END_COM_MAP()

    HRESULT ServerEvent(enServerEvent event, SHORT, SHORT) override
    {
        // Events that come before SetUp sets the window, or after TearDown clears it, are dropped.
        if (event == serverEventUpdateIpServer && window) {
            PostMessageW(window, WM_COMMAND, ipServerChanged, 0);
        }
        return S_OK;
    }
    HRESULT TextMessage(BSTR) override { return S_OK; }

    // Atomic because the test's thread sets it while an event may be read on another.
    std::atomic<HWND> window{nullptr};
};

// Whether a connection to the port on 127.0.0.1 is taken.
bool accepts(uint16_t port)
{
    // The connection is closed at once, as only its success counts. An exception from connecting
    // is taken as a refusal.
    try {
        ::close(Zelk::Outside::connectLoopback(port));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Each test gets a server process, agent, main window and page of its own. The server's answers
// reach the page only while the test takes its messages, so tests wait with `refreshedUntil` and
// don't read the page right after a click.
class IpPageProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        CComObject<IpEventSink>* made = nullptr;
        // CreateInstance gives, as in ATL, an object with no reference counted yet, so `sink`
        // takes hold of it before it is passed on.
        ASSERT_EQ(CComObject<IpEventSink>::CreateInstance(&made), S_OK);
        sink = made;
        // A fatal assertion inside a helper leaves only that helper; the macro makes SetUp stop as
        // well.
        ASSERT_NO_FATAL_FAILURE(ConfigAppTest::startServer(root, server, serverProcess));
        ASSERT_EQ(ServerTest::advise(server.get(), sink->GetUnknown(), IID_ITovikServerEvents), S_OK);
        Com::OwnedBstr progId(SysAllocString(u"Brevanta.TovikConfigAgent.1"));
        SHORT agentId = 0;
        ASSERT_EQ(server->ComponentCreate(progId.get(), -1, &agentId, &component), S_OK);
        // This query gives the global a reference of its own, which TearDown releases. The
        // server's global below is only borrowed from `server`.
        ASSERT_EQ(component->QueryInterface(&g_pConfigAgent), S_OK);
        g_pTovikServer = server.get();

        ASSERT_TRUE(main.Create(733));
        // The window must exist before the sink learns of it, and the agent must be in the global
        // before the sheet shows the page, which reads its settings from there.
        sink->window = main.m_hWnd;
        sheet.AddPage(&main.page);
        ASSERT_TRUE(sheet.Create(&main));
    }
    // The order counts: first the sink stops posting, then the windows go while the globals are
    // still set, then the references are dropped, and only then is the server process ended.
    // GoogleTest also runs this after a failed SetUp, so the agent may still be null.
    void TearDown() override
    {
        sink->window = nullptr;
        main.DestroyWindow();
        if (g_pConfigAgent) {
            g_pConfigAgent->Release();
        }
        g_pConfigAgent = nullptr;
        g_pTovikServer = nullptr;
        component = nullptr;
        server = nullptr;
        ConfigAppTest::endServer(serverProcess);
    }

    HWND item(int id) const { return ::GetDlgItem(main.page.m_hWnd, id); }
    bool checked(int id) const { return SendMessageW(item(id), BM_GETCHECK, 0, 0) == BST_CHECKED; }
    void choose(int id) { user->click(item(id)); }
    void clickAccept()
    {
        user->click(item(IDC_ACCEPT_CONNECTIONS));
        uitest::pump();
    }
    // Takes this thread's messages (the server's events among them) until `holds` answers true
    // after a refresh of the page, at most 30 s.
    bool refreshedUntil(const std::function<bool()>& holds)
    {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        // Messages are taken before each check, and the wait ends at the next message or at the
        // deadline. The time left is worked out anew each round, so a stream of unrelated messages
        // can't stretch the 30 s.
        for (;;) {
            uitest::pump();
            // Without the count, a condition the click itself already fulfils would pass before
            // the server had answered.
            if (main.refreshes > 0 && holds()) {
                return true;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return false;
            }
            MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left.count()), QS_ALLINPUT);
        }
    }
    bool settingsEnabled() const
    {
        return IsWindowEnabled(item(IDC_PORT_NUMBER)) && IsWindowEnabled(item(IDC_IP_ADDRESS));
    }

    std::unique_ptr<platform::ui::ScriptedUser> user = uitest::strictUser();
    ZelkTest::StateRoot root;
    Com::Ref<ITovikServer> server;
    Com::Ref<ITovikComponent> component;
    Com::Ref<CComObject<IpEventSink>> sink;
    pid_t serverProcess = 0;
    // Declared before `sheet`, so the sheet, which was given a pointer to `main.page`, is
    // destroyed first.
    CMainStandIn main;
    CPropertySheet sheet;
};

TEST_F(IpPageProcess, StartsOnThePcAddressWithASystemPortAndStops)
{
    CIPDiagServer& page = main.page;
    EXPECT_FALSE(checked(IDC_ACCEPT_CONNECTIONS));
    EXPECT_TRUE(checked(IDC_USE_PC_ADDRESS));
    EXPECT_TRUE(checked(IDC_USE_GIVEN_PORT));
    EXPECT_EQ(platform::ui::windowText(item(IDC_PORT_NUMBER)), u"2500");
    DWORD address = 0;
    SendMessageW(item(IDC_IP_ADDRESS), IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&address));
    EXPECT_EQ(address, CIPDiagServer::placeholderAddress);
    EXPECT_TRUE(settingsEnabled());

    choose(IDC_USE_SYSTEM_PORT);
    clickAccept();
    // With a system port the number isn't known beforehand, so the test waits until the page has
    // read a port other than 0 from the server.
    ASSERT_TRUE(refreshedUntil([&] { return page.m_accept && page.m_portInUse != 0; }));
    EXPECT_TRUE(checked(IDC_ACCEPT_CONNECTIONS));
    EXPECT_TRUE(checked(IDC_USE_PC_ADDRESS));
    EXPECT_TRUE(checked(IDC_USE_SYSTEM_PORT));
    EXPECT_FALSE(page.m_serverAddress.IsEmpty());
    EXPECT_FALSE(page.m_serverName.IsEmpty());
    EXPECT_EQ(platform::ui::windowText(item(IDC_PORT_IN_USE)), platform::fromAnsi(std::to_string(page.m_portInUse)));
    EXPECT_FALSE(settingsEnabled());
    // Kept in a local because the refresh after the stop may change the page's value, and the last
    // check needs the port that was open.
    const auto port = static_cast<uint16_t>(page.m_portInUse);
    EXPECT_TRUE(accepts(port));

    // Starts the count again; otherwise the refreshes from the start would let the wait below end
    // without an event for the stop.
    main.refreshes = 0;
    clickAccept();
    ASSERT_TRUE(refreshedUntil([&] { return !page.m_accept; }));
    EXPECT_FALSE(checked(IDC_ACCEPT_CONNECTIONS));
    EXPECT_TRUE(settingsEnabled());
    EXPECT_FALSE(accepts(port));
}

TEST_F(IpPageProcess, StartsOnAGivenAddressAndPortAndStopsThroughSlot39)
{
    CIPDiagServer& page = main.page;
    uint16_t freePort = 0;
    ::close(Zelk::Outside::listenLoopback(freePort));
    // The listener above served only to learn a free port number; it is closed already, so the
    // server can take that port.
    choose(IDC_USE_GIVEN_ADDRESS);
    SendMessageW(item(IDC_IP_ADDRESS), IPM_SETADDRESS, 0, static_cast<LPARAM>(MAKEIPADDRESS(127, 0, 0, 1)));
    SetDlgItemTextW(page.m_hWnd, IDC_PORT_NUMBER, platform::fromAnsi(std::to_string(freePort)).c_str());
    clickAccept();
    ASSERT_TRUE(refreshedUntil([&] { return page.m_accept && page.m_portInUse != 0; }));
    // Choice 1 is the given address and the given port. These are checked after a refresh, so they
    // show what the server reports and not just what was clicked.
    EXPECT_EQ(page.m_addressChoice, 1);
    EXPECT_EQ(page.m_portChoice, 1);
    EXPECT_EQ(page.m_portInUse, freePort);
    EXPECT_EQ(page.m_serverAddress, "127.0.0.1");
    EXPECT_TRUE(accepts(freePort));

    main.refreshes = 0;
    clickAccept();
    ASSERT_TRUE(refreshedUntil([&] { return !page.m_accept; }));
    EXPECT_FALSE(accepts(freePort));
}

TEST_F(IpPageProcess, AStartOnAPortInUseIsReportedAndTheNextRefreshUnchecks)
{
    CIPDiagServer& page = main.page;
    uint16_t heldPort = 0;
    // This socket stays open until the end of the test, so the server can't listen on the same
    // address and port.
    const int held = Zelk::Outside::listenLoopback(heldPort);
    choose(IDC_USE_GIVEN_ADDRESS);
    SendMessageW(item(IDC_IP_ADDRESS), IPM_SETADDRESS, 0, static_cast<LPARAM>(MAKEIPADDRESS(127, 0, 0, 1)));
    SetDlgItemTextW(page.m_hWnd, IDC_PORT_NUMBER, platform::fromAnsi(std::to_string(heldPort)).c_str());
    // Must be announced before the click, since the message box comes up during it. The number
    // shown, 0x80004005, is E_FAIL.
    user->expectMessageBox(IDOK, u"Failed to change TCP/IP server state - error number 0x80004005");
    clickAccept();
    EXPECT_EQ(user->expectationsLeft(), 0u);
    // The refused start leaves the box to the next reading: the test waits for a refresh, after
    // which the page shows the server as not accepting.
    ASSERT_TRUE(refreshedUntil([&] { return !checked(IDC_ACCEPT_CONNECTIONS); }));
    EXPECT_FALSE(page.m_accept);
    EXPECT_TRUE(settingsEnabled());
    ::close(held);
}

} // namespace IPDiagServerProcessTest_test
