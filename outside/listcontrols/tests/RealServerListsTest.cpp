// The lists on a page against the real server: ZelkServer runs as a process of its own in the
// test's root with the serial-port, phone and configuration agent libraries registered, the
// agent is made by ComponentCreate as the program makes it, and second and third clients are
// processes of their own. The client list shows the registered clients and follows a new one
// through the road event -> notification code 1 -> the page's dispatch id 5; the phone list
// shows a simulated phone on a port of the directory source; the component list shows the
// agent; the port configuration control's buttons change the server's ports, which another
// client reads; and once the server is killed every list is empty at its next read, at once.
#include "ClientProcess.h"
#include "ListTestSupport.h"
#include "RunningServer.h"
#include "ServerProcess.h"
#include "ServerSettings.h"

#include "phonesim/SimulatedComPort.h"

#include "testing/Child.h"

#include "com/Apartment.h"
#include "com/OwnedBstr.h"
#include "contract/Contract.h"
#include "win32/process/System.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <unistd.h>

namespace RealServerListsTest_test {

using ListTest::Page;
using platform::ui::ScriptedUser;

constexpr char16_t agentProgId[] = u"Brevanta.TovikConfigAgent.1";

std::u16string u16(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

// ---- Other clients: register and stay until told to go; 'p' says the ports they read ----

// "name|label|status;..." of every configured port, through the client's own ITovikPortConfig.
std::string portsOf(ITovikServer* server)
{
    Com::Ref<ITovikResources> registry;
    Com::Ref<ITovikPortConfig> config;
    Com::Ref<IEnumTovikHandles> ids;
    SHORT count = 0;
    if (FAILED(server->GetITovikResources(&registry)) || FAILED(registry->GetITovikPortConfig(&config)) ||
        FAILED(config->GetPortIds(&ids, &count)) || !ids) {
        return "failed";
    }
    std::string text;
    SHORT id = 0;
    ULONG fetched = 0;
    while (ids->Next(1, &id, &fetched) == S_OK && fetched == 1) {
        Com::OwnedBstr name;
        Com::OwnedBstr label;
        enPortConfigStatus status = portConfigNone;
        config->GetPortName(id, &name);
        config->GetPortLabel(id, &label);
        config->get_status(id, &status);
        text +=
            ServerTest::narrow(name.get()) + "|" + ServerTest::narrow(label.get()) + "|" + std::to_string(status) + ";";
    }
    return text;
}

int otherClientRole(const std::string& name)
{
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const ServerTest::ClientSession session = ServerTest::openClientSession(name);
    if (!session.server) {
        return 1;
    }
    ServerTest::serveCommands([&](char command) {
        if (command == 'p') {
            ServerTest::say("ports " + portsOf(session.server.get()));
        }
    });
    return 0;
}
const ZelkTest::ChildRole otherClientEntry("lists-other-client", otherClientRole);

// ---- This test: a page of the lists, and the server ----

class RealServerLists : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        std::filesystem::create_directories(root.path() + "/dev/serial");
        std::filesystem::create_directories(root.path() + "/data/Brevanta/ZELK");
        ASSERT_NO_FATAL_FAILURE(ConfigAppTest::startServer(root, server, serverProcess));
        Com::OwnedBstr progId(SysAllocString(agentProgId));
        ASSERT_EQ(server->ComponentCreate(progId.get(), -1, &agentId, &agent), S_OK);
        ASSERT_TRUE(agent);
        ASSERT_TRUE(classes.registered());
        ASSERT_NE(page.Create(nullptr), nullptr);
    }
    // The page goes first (each control lets go of the server), then the server, asked by
    // SIGTERM unless the test killed it.
    void TearDown() override
    {
        if (page.m_hWnd) {
            page.DestroyWindow();
        }
        if (self != 0 && server) {
            server->ClientUnregister(self);
        }
        agent = nullptr;
        server = nullptr;
        ConfigAppTest::endServer(serverProcess);
        CoUninitialize();
    }

    void registerSelf()
    {
        Com::OwnedBstr name(SysAllocString(u"List Test"));
        Com::OwnedBstr machine(SysAllocString(u"LISTS-PC"));
        ASSERT_EQ(server->ClientRegister(name.get(), machine.get(), static_cast<LONG>(::getpid()), 1, &self), S_OK);
    }

    // Whether a row of the list has the text.
    bool shows(int id, const std::u16string& text)
    {
        const std::vector<std::u16string> rows = page.rows(id);
        return std::any_of(rows.begin(), rows.end(), [&](const std::u16string& row) { return row == text; });
    }
    bool showsPart(int id, const std::u16string& part)
    {
        const std::vector<std::u16string> rows = page.rows(id);
        return std::any_of(rows.begin(), rows.end(),
                           [&](const std::u16string& row) { return row.find(part) != std::u16string::npos; });
    }

    // The rows, for a failure's message.
    std::string dump(int id)
    {
        std::string text;
        for (const std::u16string& row : page.rows(id)) {
            text += std::string(row.begin(), row.end()) + "; ";
        }
        return text;
    }

    ZelkTest::StateRoot root;
    Com::Ref<ITovikServer> server;
    Com::Ref<ITovikComponent> agent;
    pid_t serverProcess = 0;
    SHORT agentId = 0;
    SHORT self = 0;
    ListControls::ClassRegistration classes;
    Page page;
};

TEST_F(RealServerLists, TheClientListShowsTheClientsAndFollowsANewOneThroughThePage)
{
    registerSelf();
    ServerTest::ClientProcess second("lists-other-client", "Second Client");
    second.start("");
    ASSERT_EQ(page.call(ListTest::clientListId, 1), S_OK);
    ASSERT_EQ(page.give(ListTest::clientListId, agent.get()), S_OK);
    const std::u16string ownRow = u16(std::to_string(self)) + u"|List Test|LISTS-PC|" + u16(std::to_string(::getpid()));
    EXPECT_TRUE(shows(ListTest::clientListId, ownRow)) << "own registration";
    EXPECT_TRUE(showsPart(ListTest::clientListId, u"|Second Client|")) << "the second client";
    EXPECT_TRUE(showsPart(ListTest::clientListId, u"|" + u16(std::to_string(second.pid()))));
    EXPECT_EQ(page.rows(ListTest::clientListId).size(), 2u) << "the agent is no client";

    // A third client: the list tells the page, whose dispatch id 5 reads the rows again.
    page.notifications.clear();
    ServerTest::ClientProcess third("lists-other-client", "Third Client");
    third.start("");
    EXPECT_TRUE(ListTest::pumpUntil([&] { return showsPart(ListTest::clientListId, u"|Third Client|"); }));
    ASSERT_FALSE(page.notifications.empty());
    EXPECT_EQ(page.notifications.front(), (Page::Notification{ListTest::clientListId, 1, true}));
    EXPECT_EQ(page.lastAnswer, S_OK);

    // Null lets go of the agent: the list is empty.
    EXPECT_EQ(page.give(ListTest::clientListId, nullptr), S_OK);
    EXPECT_TRUE(page.rows(ListTest::clientListId).empty());

    for (ServerTest::ClientProcess* client : {&second, &third}) {
        client->child().send('q');
        EXPECT_EQ(client->child().finish(30000), 0u);
    }
}

TEST_F(RealServerLists, ThePhoneListShowsThePhoneOfAPortAndTheComponentListTheAgent)
{
    Zelk::Outside::SimulatedComPort com7("COM7", {0x12345678, 4242, modeDiagnostic});
    ASSERT_EQ(page.give(ListTest::phoneListId, agent.get()), S_OK);
    ASSERT_TRUE(ListTest::pumpUntil([&] { return showsPart(ListTest::phoneListId, u"|Ready|"); }))
        << "the phone on COM7 ready: " << dump(ListTest::phoneListId);
    const std::vector<std::u16string> rows = page.rows(ListTest::phoneListId);
    ASSERT_EQ(rows.size(), 1u);
    const std::u16string portId = rows[0].substr(0, rows[0].find(u'|'));
    EXPECT_EQ(rows[0], portId + u"|COM7 (Auto add)|Ready|Diagnostic|4242");

    // Property 9 shows the ESN.
    ASSERT_EQ(page.put(ListTest::phoneListId, 9, ListTest::number(1)), S_OK);
    EXPECT_EQ(page.rows(ListTest::phoneListId),
              std::vector<std::u16string>{portId + u"|COM7 (Auto add)|Ready|Diagnostic|0x12345678|4242"});

    // The user selects the phone: code 3, which the page takes without a call.
    page.notifications.clear();
    auto user = uitest::strictUser();
    user->clickListItem(page.listOf(ListTest::phoneListId), 0);
    uitest::pump();
    std::vector<Page::Notification> selections;
    std::copy_if(page.notifications.begin(), page.notifications.end(), std::back_inserter(selections),
                 [](const Page::Notification& n) { return n.code == 3; });
    EXPECT_EQ(selections, (std::vector<Page::Notification>{{ListTest::phoneListId, 3, true}}));

    ASSERT_EQ(page.call(ListTest::objectListId, 1), S_OK);
    ASSERT_EQ(page.give(ListTest::objectListId, agent.get()), S_OK);
    EXPECT_TRUE(showsPart(ListTest::objectListId, u16(std::to_string(agentId)) + u"|"));
    EXPECT_TRUE(showsPart(ListTest::objectListId, u"|Agent|-1"));
}

TEST_F(RealServerLists, ThePortControlsButtonsChangeTheServersPortsAsAnotherClientReads)
{
    // A port the server does not add by itself (its description matches no driver pattern).
    Zelk::Outside::SimulatedComPort com9("COM9", {0x0BADCAFE, 12, modeDiagnostic}, "Generic Serial Port");
    ServerTest::ClientProcess reader("lists-other-client", "Reader");
    reader.start("");
    ASSERT_EQ(page.call(ListTest::portConfigId, 1), S_OK);
    ASSERT_EQ(page.give(ListTest::portConfigId, server.get()), S_OK);
    ASSERT_EQ(page.give(ListTest::portConfigId, agent.get()), S_OK);
    EXPECT_TRUE(page.rows(ListTest::portConfigId).empty());

    HWND control = page.GetDlgItem(ListTest::portConfigId);
    HWND edit = ::GetDlgItem(control, ListControls::portConfigText);
    HWND list = page.listOf(ListTest::portConfigId);
    ASSERT_NE(edit, nullptr);
    ASSERT_NE(list, nullptr);
    auto user = uitest::strictUser();
    // The user's input is taken from the queue: each action is done once the queue is empty.
    auto press = [&](int button) {
        user->click(::GetDlgItem(control, button));
        uitest::pump();
    };
    auto choose = [&] {
        user->clickListItem(list, 0);
        uitest::pump();
    };
    auto rowIs = [&](const std::u16string& row) {
        return ListTest::pumpUntil(
            [&] { return page.rows(ListTest::portConfigId) == std::vector<std::u16string>{row}; });
    };

    // The buttons that act on a port wait until one is selected; Add does not.
    const int portButtons[] = {ListControls::portConfigRemove, ListControls::portConfigEnable,
                               ListControls::portConfigDisable, ListControls::portConfigLabel};
    auto portButtonsEnabled = [&](bool enabled) {
        for (int id : portButtons) {
            EXPECT_EQ(IsWindowEnabled(::GetDlgItem(control, id)) != FALSE, enabled) << "button " << id;
        }
    };
    EXPECT_TRUE(IsWindowEnabled(::GetDlgItem(control, ListControls::portConfigAdd)));
    portButtonsEnabled(false);

    SetWindowTextW(edit, u"COM9");
    press(ListControls::portConfigAdd);
    EXPECT_TRUE(ListTest::pumpUntil([&] { return showsPart(ListTest::portConfigId, u"COM9||38400|"); }));
    EXPECT_EQ(reader.command('p').rfind("ports COM9||", 0), 0u);
    portButtonsEnabled(false);

    choose();
    portButtonsEnabled(true);
    SetWindowTextW(edit, u"Bench");
    press(ListControls::portConfigLabel);
    EXPECT_TRUE(showsPart(ListTest::portConfigId, u"COM9|Bench|38400|")) << dump(ListTest::portConfigId);
    EXPECT_EQ(reader.command('p').rfind("ports COM9|Bench|", 0), 0u);

    // The server stops a running port that is disabled (it reads stopped until its next
    // configuration load), and runs it again when it is enabled.
    press(ListControls::portConfigDisable);
    EXPECT_TRUE(rowIs(u"COM9|Bench|38400|Stopped")) << dump(ListTest::portConfigId);
    EXPECT_EQ(reader.command('p'), "ports COM9|Bench|" + std::to_string(portConfigStopped) + ";");

    press(ListControls::portConfigEnable);
    EXPECT_TRUE(rowIs(u"COM9|Bench|38400|Running")) << dump(ListTest::portConfigId);
    EXPECT_EQ(reader.command('p'), "ports COM9|Bench|" + std::to_string(portConfigRunning) + ";");

    // Ports the server refuses: the box shows the call's HRESULT and, on a line of its own, the
    // server's reason in words.
    const struct {
        const char16_t* name;
        const char16_t* message;
    } refused[] = {
        {u"COM9", u"The port configuration call failed: 0x80004005\nCOM9: a port of this name is configured already"},
        {u"COM42", u"The port configuration call failed: 0x80004005\nCOM42: no such port on this machine"},
    };
    for (const auto& r : refused) {
        SetWindowTextW(edit, r.name);
        user->expectMessageBox(IDOK, r.message);
        press(ListControls::portConfigAdd);
        EXPECT_EQ(user->expectationsLeft(), 0u);
    }
    EXPECT_TRUE(rowIs(u"COM9|Bench|38400|Running")) << "a refused port is not listed";

    choose();
    press(ListControls::portConfigRemove);
    EXPECT_TRUE(ListTest::pumpUntil([&] { return page.rows(ListTest::portConfigId).empty(); }));
    EXPECT_EQ(reader.command('p'), "ports ");
    portButtonsEnabled(false); // the selected port is gone

    reader.child().send('q');
    EXPECT_EQ(reader.child().finish(30000), 0u);
}

TEST_F(RealServerLists, AfterTheServerIsKilledEveryListIsEmptyAtItsNextRead)
{
    registerSelf();
    Zelk::Outside::SimulatedComPort com7("COM7", {0x12345678, 4242, modeDiagnostic});
    for (int id : {ListTest::clientListId, ListTest::phoneListId, ListTest::portConfigId, ListTest::objectListId}) {
        ASSERT_EQ(page.give(id, agent.get()), S_OK);
    }
    ASSERT_TRUE(ListTest::pumpUntil([&] { return showsPart(ListTest::phoneListId, u"|Ready|"); }));
    EXPECT_FALSE(page.rows(ListTest::clientListId).empty());
    EXPECT_FALSE(page.rows(ListTest::portConfigId).empty());
    EXPECT_FALSE(page.rows(ListTest::objectListId).empty());

    ASSERT_EQ(::kill(serverProcess, SIGKILL), 0);
    ASSERT_TRUE(ServerTest::waitForProcessEnd(serverProcess));
    serverProcess = 0;
    self = 0;

    // The refresh ids of the pages' Refresh command; each call answers at once.
    const std::pair<int, DISPID> reads[] = {{ListTest::clientListId, 6},
                                            {ListTest::phoneListId, 14},
                                            {ListTest::portConfigId, 4},
                                            {ListTest::objectListId, 6}};
    for (const auto& [id, dispid] : reads) {
        EXPECT_EQ(page.call(id, dispid), S_OK) << id;
        EXPECT_TRUE(page.rows(id).empty()) << id;
    }
    // A new agent's server cannot be reached either: still empty, no failure.
    for (const auto& [id, dispid] : reads) {
        EXPECT_EQ(page.give(id, agent.get()), S_OK) << id;
        EXPECT_TRUE(page.rows(id).empty()) << id;
    }
}

// The server asked to stop tells its clients it is stopping: every list lets go of it and shows
// empty then, with no read of its own.
TEST_F(RealServerLists, WhenTheServerStopsEveryListShowsEmptyWithoutARefresh)
{
    // No client of its own: a server with clients asks before it stops.
    Zelk::Outside::SimulatedComPort com7("COM7", {0x12345678, 4242, modeDiagnostic});
    const int lists[] = {ListTest::phoneListId, ListTest::portConfigId, ListTest::objectListId};
    for (int id : lists) {
        ASSERT_EQ(page.give(id, agent.get()), S_OK);
    }
    ASSERT_TRUE(ListTest::pumpUntil([&] { return showsPart(ListTest::phoneListId, u"|Ready|"); }));
    for (int id : lists) {
        ASSERT_FALSE(page.rows(id).empty()) << id;
    }
    ASSERT_EQ(server->RequestServerShutdown(), S_OK);
    EXPECT_TRUE(ListTest::pumpUntil([&] {
        return std::all_of(std::begin(lists), std::end(lists), [&](int id) { return page.rows(id).empty(); });
    })) << "phones: "
        << dump(ListTest::phoneListId) << " ports: " << dump(ListTest::portConfigId);
    EXPECT_TRUE(ServerTest::waitForProcessEnd(serverProcess));
    serverProcess = 0;
    self = 0;
}

} // namespace RealServerListsTest_test
