// The server properties dialog against the real server program and its configuration agent: the
// object list (a recording control under the list's class id) gets dispid 1, then the agent,
// through which the server's components list the agent itself, and dispid 2 when the dialog
// goes; the state and version show in bold. A second client process asks the server to stop
// while the dialog is open: the server's stopping event reaches this client, whose stand-in for
// the main dialog closes the properties dialog with WM_CLOSE, as the main dialog does.
#include "ClientProcess.h"
#include "Resource.h"
#include "RunningServer.h"
#include "ServerProcess.h"
#include "ServerProps.h"
#include "ServerSettings.h"

#include "ui/Gdi.h"
#include "ui/tests/TestControl.h"
#include "ui/tests/UiTest.h"

#include "com/Activation.h"
#include "com/Apartment.h"
#include "com/OwnedBstr.h"
#include "contract/Contract.h"
#include "testing/Child.h"

#include <algorithm>

namespace ServerPropsProcessTest_test {

using platform::ui::ScriptedUser;

constexpr UINT serverStoppingCommand = ID_SERVER_SHUTTING_DOWN;
constexpr UINT_PTR giveUpTimer = 7;

// ---- The second client: asks the server to stop on 'x' ----

int shutdownClientRole(const std::string& name)
{
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const ServerTest::ClientSession session = ServerTest::openClientSession(name);
    if (!session.server) {
        return 1;
    }
    ServerTest::serveCommands([&](char command) {
        if (command == 'x') {
            ServerTest::say("shutdown " + ServerTest::hex(session.server->RequestServerShutdown()));
        }
    });
    return 0;
}
const ZelkTest::ChildRole shutdownClientEntry("configapp-shutdown-client", shutdownClientRole);

// ---- This test as the configuration program ----

const platform::ui::DialogResource ownerDialog{
    9703, {.caption = u"Main", .style = WS_POPUP | WS_CAPTION | WS_SYSMENU, .cx = 200, .cy = 100, .items = {}}};

// What the main dialog does for the properties dialog: opens it with the agent and closes it when
// the server stops. A timer gives up after 60 s, so that a lost event fails the test instead of
// leaving the dialog open.
class MainStandIn : public CDialog {
    DECLARE_MESSAGE_MAP()
public:
    MainStandIn() : CDialog(9703) {}
    CServerProps* properties = nullptr;
    bool gaveUp = false;

    void OnServerShuttingDown()
    {
        if (properties && properties->m_hWnd) {
            properties->SendMessage(WM_CLOSE);
        }
    }
    void OnTimer(UINT_PTR id)
    {
        if (id == giveUpTimer) {
            KillTimer(giveUpTimer);
            gaveUp = true;
            OnServerShuttingDown();
        }
    }
};

BEGIN_MESSAGE_MAP(MainStandIn, CDialog)
ON_COMMAND(serverStoppingCommand, OnServerShuttingDown)
ON_WM_TIMER()
END_MESSAGE_MAP()

// The server's events as the main dialog's sink takes them: the stopping event becomes a posted
// command of the main window.
class StoppingSink : public CComObjectRootEx<CComMultiThreadModel>, public ITovikServerEvents {
public:
    BEGIN_COM_MAP(StoppingSink)
    COM_INTERFACE_ENTRY(ITovikServerEvents)
    END_COM_MAP()

    HWND window = nullptr;
    HRESULT ServerEvent(enServerEvent event, SHORT, SHORT) override
    {
        if (event == serverEventServerStopping && window) {
            PostMessageW(window, WM_COMMAND, serverStoppingCommand, 0);
        }
        return S_OK;
    }
    HRESULT TextMessage(BSTR) override { return S_OK; }
};

template<class I>
Com::Ref<I> queried(IUnknown* object, REFIID iid)
{
    Com::Ref<I> result;
    if (object) {
        object->QueryInterface(iid, reinterpret_cast<void**>(&result));
    }
    return result;
}

// The ids of the server's components of a category.
std::vector<SHORT> handlesOf(ITovikResources* registry, enComponentCat category)
{
    Com::Ref<IEnumTovikHandles> list;
    SHORT count = 0;
    if (FAILED(registry->GetHandles(category, &list, &count)) || !list || count <= 0) {
        return {};
    }
    std::vector<SHORT> ids(static_cast<size_t>(count));
    ULONG fetched = 0;
    list->Next(static_cast<ULONG>(count), ids.data(), &fetched);
    ids.resize(fetched);
    return ids;
}

class ServerPropsProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        ASSERT_NO_FATAL_FAILURE(ConfigAppTest::startServer(root, server, serverProcess));
        ASSERT_TRUE(server);
    }
    void TearDown() override
    {
        agent = nullptr;
        component = nullptr;
        server = nullptr;
        ConfigAppTest::endServer(serverProcess);
        uitest::testControlLog().invoke = nullptr;
        CoUninitialize();
    }

    void createAgent()
    {
        Com::OwnedBstr progId(SysAllocString(u"Brevanta.TovikConfigAgent.1"));
        ASSERT_EQ(server->ComponentCreate(progId.get(), -1, &agentId, &component), S_OK);
        agent = queried<IConfigAgent>(component.get(), IID_IConfigAgent);
        ASSERT_TRUE(agent);
    }

    ZelkTest::StateRoot root;
    Com::Ref<ITovikServer> server;
    pid_t serverProcess = 0;
    SHORT agentId = 0;
    Com::Ref<ITovikComponent> component;
    Com::Ref<IConfigAgent> agent;
};

TEST_F(ServerPropsProcess, ListsTheServersComponentsAndClosesWhenTheServerStops)
{
    createAgent();
    uitest::TestControlClass objectList(CLSID_TovikObjectList);
    std::vector<std::string> calls;
    std::vector<SHORT> listedAgents; // what the list finds through the agent it was given
    uitest::testControlLog().invoke = [&](DISPID id, WORD, DISPPARAMS* params, VARIANT*) {
        std::string call = std::to_string(id);
        if (params && params->cArgs == 1 && params->rgvarg[0].vt == VT_UNKNOWN) {
            IUnknown* given = params->rgvarg[0].punkVal;
            call += given ? " agent" : " null";
            Com::Ref<IConfigAgent> itsAgent = queried<IConfigAgent>(given, IID_IConfigAgent);
            Com::Ref<ITovikServer> itsServer;
            Com::Ref<ITovikResources> registry;
            if (itsAgent && SUCCEEDED(itsAgent->GetServer(&itsServer)) && itsServer &&
                SUCCEEDED(itsServer->GetITovikResources(&registry)) && registry) {
                listedAgents = handlesOf(registry.get(), accAgent);
            }
        }
        calls.push_back(call);
        return S_OK;
    };

    MainStandIn main;
    ASSERT_TRUE(main.Create(9703));
    CComObject<StoppingSink>* sink = nullptr;
    ASSERT_EQ(CComObject<StoppingSink>::CreateInstance(&sink), S_OK);
    Com::Ref<IUnknown> sinkHolder(sink->GetUnknown());
    sink->window = main.m_hWnd;
    ASSERT_EQ(ServerTest::advise(server.get(), sink->GetUnknown(), IID_ITovikServerEvents), S_OK);

    ServerTest::ClientProcess second("configapp-shutdown-client", "ZELK Configuration");
    const int32_t secondsServer = second.start("");
    EXPECT_EQ(secondsServer, serverProcess);

    // The user looks at the dialog and has the second client ask for the stop; then waits (one
    // step at each wake-up of the thread) until the dialog closes by itself.
    std::vector<ScriptedUser::Step> steps{ScriptedUser::look([&](HWND dialog) {
        EXPECT_EQ(platform::ui::windowText(GetDlgItem(dialog, IDC_SERVER_STATE)), u"Running");
        EXPECT_EQ(platform::ui::windowText(GetDlgItem(dialog, IDC_SERVER_VERSION)), u"2.7.0.377");
        for (int id : {IDC_SERVER_STATE, IDC_SERVER_VERSION}) {
            LOGFONTW font{};
            ASSERT_TRUE(GetObjectW(reinterpret_cast<HGDIOBJ>(SendMessageW(GetDlgItem(dialog, id), WM_GETFONT, 0, 0)),
                                   sizeof font, &font));
            EXPECT_EQ(font.lfWeight, FW_NORMAL | FW_BOLD) << id; // the static's own weight, with bold's bits
        }
        EXPECT_EQ(calls, (std::vector<std::string>{"1", "3 agent"}));
        EXPECT_NE(std::find(listedAgents.begin(), listedAgents.end(), agentId), listedAgents.end())
            << "the agent among the server's components";
        EXPECT_EQ(second.command('x'), "shutdown 00000000");
    })};
    steps.resize(10000, ScriptedUser::look([](HWND) {}));
    auto user = uitest::strictUser();
    user->expectDialog(steps, u"ZELK Server Properties...");

    main.SetTimer(giveUpTimer, 60000, nullptr);
    main.properties = new CServerProps(&main);
    main.properties->SetAgent(agent.get());
    EXPECT_EQ(main.properties->DoModal(), IDCANCEL);
    delete main.properties;
    main.properties = nullptr;
    EXPECT_FALSE(main.gaveUp) << "the stopping event did not close the dialog";
    EXPECT_EQ(calls, (std::vector<std::string>{"1", "3 agent", "2"}));

    EXPECT_TRUE(ServerTest::waitForProcessEnd(serverProcess)) << "the server stopped";
    serverProcess = 0;
    second.child().send('q');
    second.child().finish();
    main.KillTimer(giveUpTimer);
    main.DestroyWindow();
}

} // namespace ServerPropsProcessTest_test
