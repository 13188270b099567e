// The main dialog in the test process against the real server program: connected with its
// counts, the stop (only this program is a client), the poll on the model's clock finding a new
// server's task window, "Start ZELK Server" starting a server through activation, a second
// client counted through the server's event alone, a server killed under the dialog (its
// connection's closing) and replaced a moment later, and a second client's stop while the server
// properties dialog is open.
#include "ClientProcess.h"
#include "ServerProcess.h"
#include "ServerSettings.h"

#include "Resource.h"
#include "TovikConfigAppDlg.h"

#include "testing/TempFolder.h"

#include "listcontrols/ListControls.h"
#include "phonesim/SimulatedComPort.h"

#include "Zelk/Settings/Server.h"

#include "com/Activation.h"
#include "com/Apartment.h"
#include "com/rpc/RunFolder.h"
#include "ui/Menu.h"
#include "ui/tests/UiTest.h"
#include "win32/process/System.h"
#include "win32/sync/TimerClock.h"

#include <gtest/gtest.h>
#include <optional>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace RealServerDialogTest_test {

using namespace std::chrono_literals;
using platform::ui::ScriptedUser;
using uitest::pumpUntil; // the thread's messages, the server's calls to it among them

class RealServerDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        ConfigAppTest::registerServerAndComponents(root);
        installedClock.emplace(clock);
        char name[64] = {};
        DWORD size = sizeof name;
        ASSERT_TRUE(GetComputerNameA(name, &size));
        machine = name;
    }
    void TearDown() override
    {
        if (dialog && dialog->GetSafeHwnd()) {
            dialog->DestroyWindow();
        }
        dialog.reset();
        uitest::pump();
        installedClock.reset();
        for (pid_t server : servers()) {
            ::kill(server, SIGTERM);
            if (!ServerTest::waitForProcessEnd(server)) {
                ADD_FAILURE() << "a server did not end at SIGTERM";
                ::kill(server, SIGKILL);
            }
        }
        CoUninitialize();
    }

    static std::vector<pid_t> servers()
    {
        std::vector<pid_t> found;
        for (const auto& entry : Com::Rpc::RunFolder::entriesOf(Com::Rpc::RunFolder::path(), CLSID_TovikServer)) {
            found.push_back(entry.process);
        }
        return found;
    }

    std::string part(int index) { return std::string(dialog->StatusBar().GetText(index)); }
    std::string title()
    {
        CString text;
        dialog->GetWindowText(text);
        return std::string(text);
    }
    bool menuHolds(UINT id) { return GetMenuState(::GetMenu(dialog->GetSafeHwnd()), id, MF_BYCOMMAND) != UINT(-1); }
    bool propertiesGreyed()
    {
        return (GetMenuState(::GetMenu(dialog->GetSafeHwnd()), ID_SERVER_PROPERTIES, MF_BYCOMMAND) & MF_GRAYED) != 0;
    }
    void expectStopped()
    {
        EXPECT_EQ(title(), "No ZELK Server Connected");
        EXPECT_EQ(part(3), "Server Halted");
        EXPECT_EQ(part(0), "0 Phones");
        EXPECT_EQ(part(1), "0 Ports");
        EXPECT_EQ(part(2), "0 Clients");
        EXPECT_TRUE(menuHolds(ID_START_SERVER));
        EXPECT_TRUE(propertiesGreyed());
    }
    void expectConnected(const char* clients)
    {
        EXPECT_EQ(title(), "ZELK Configuration (" + machine + ")");
        EXPECT_TRUE(menuHolds(ID_STOP_SERVER));
        EXPECT_FALSE(propertiesGreyed());
        EXPECT_EQ(part(3), "Server Running...");
        EXPECT_EQ(part(2), clients);
    }
    // A server started outside the dialog (its task window appears), then the next tick.
    void startServerAndTick()
    {
        Com::Ref<ITovikServer> other;
        ASSERT_EQ(CoCreateInstance(CLSID_TovikServer, nullptr, CLSCTX_LOCAL_SERVER, COM_IID_OUT(&other)), S_OK);
        ASSERT_EQ(other->WaitForServerRunning(30000), S_OK);
        ASSERT_TRUE(FindWindowA("Tovik Task Window", nullptr));
        other = nullptr;
        clock->advance(5000);
        EXPECT_TRUE(pumpUntil([&] { return dialog->IsConnected() && part(2) == "1 Clients"; })) << title();
    }

    ZelkTest::StateRoot root;
    ListControls::ClassRegistration controls; // the pages' lists and the main dialog's selectors
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
    std::optional<platform::ScopedTimerClock> installedClock;
    std::string machine;
    std::unique_ptr<CTovikConfigAppDlg> dialog;
};

TEST_F(RealServerDialog, FollowsTheServerThroughAStopAndANewServer)
{
    dialog = std::make_unique<CTovikConfigAppDlg>();
    ASSERT_TRUE(dialog->Create(IDD_TOVIKCONFIGAPP_DIALOG));
    ASSERT_TRUE(pumpUntil([&] { return part(2) == "1 Clients"; })) << part(2);
    expectConnected("1 Clients");
    EXPECT_TRUE(platform::ui::messageBoxLog().empty());

    // Only this program is a client: the stop needs no confirmation.
    const std::vector<pid_t> first = servers();
    ASSERT_EQ(first.size(), 1u);
    dialog->SendMessage(WM_COMMAND, ID_STOP_SERVER);
    ASSERT_TRUE(pumpUntil([&] { return !dialog->IsConnected(); }));
    expectStopped();
    EXPECT_TRUE(ServerTest::waitForProcessEnd(first.front()));

    // A tick with no server tries nothing.
    clock->advance(5000);
    uitest::pump();
    EXPECT_FALSE(dialog->IsConnected());
    EXPECT_TRUE(servers().empty());

    startServerAndTick();
    expectConnected("1 Clients");
    EXPECT_TRUE(platform::ui::messageBoxLog().empty());
}

TEST_F(RealServerDialog, StartConnectsAtOnceAndAKilledServerGivesTheStoppedStateThenANewServer)
{
    dialog = std::make_unique<CTovikConfigAppDlg>();
    ASSERT_TRUE(dialog->Create(IDD_TOVIKCONFIGAPP_DIALOG));
    ASSERT_TRUE(pumpUntil([&] { return part(2) == "1 Clients"; })) << part(2);

    dialog->SendMessage(WM_COMMAND, ID_STOP_SERVER);
    ASSERT_TRUE(pumpUntil([&] { return !dialog->IsConnected(); }));
    for (pid_t p : servers()) {
        ServerTest::waitForProcessEnd(p);
    }
    // "Start ZELK Server" with no server: activation starts one.
    dialog->SendMessage(WM_COMMAND, ID_START_SERVER);
    EXPECT_TRUE(dialog->IsConnected());
    ASSERT_TRUE(pumpUntil([&] { return part(2) == "1 Clients"; })) << part(2);
    expectConnected("1 Clients");

    // A second client: counted through the server's event alone, with no refresh.
    ServerTest::ClientProcess second("configapp-second-client", "Second Client");
    second.start("");
    EXPECT_TRUE(pumpUntil([&] { return part(2) == "2 Clients"; })) << part(2);

    // Killed: no stop event, only the connection's end.
    const std::vector<pid_t> running = servers();
    ASSERT_EQ(running.size(), 1u);
    ASSERT_EQ(::kill(running.front(), SIGKILL), 0);
    ASSERT_TRUE(ServerTest::waitForProcessEnd(running.front()));
    ASSERT_TRUE(pumpUntil([&] { return !dialog->IsConnected(); }));
    expectStopped();
    second.child().send('q');
    EXPECT_EQ(second.child().finish(30000), 0u);

    // A moment later the dialog starts a new server through activation and registers with it.
    clock->advance(CTovikConfigAppDlg::restartMilliseconds);
    ASSERT_TRUE(pumpUntil([&] { return dialog->IsConnected() && part(2) == "1 Clients"; })) << part(2);
    expectConnected("1 Clients");
    const std::vector<pid_t> replaced = servers();
    ASSERT_EQ(replaced.size(), 1u);
    EXPECT_NE(replaced.front(), running.front());
    EXPECT_TRUE(platform::ui::messageBoxLog().empty());
}

// The rows of the sheet's list on the page (made when shown): -1 while the page's control does
// not exist.
int rowsOn(CTovikConfigAppDlg& dialog, int page, int listId)
{
    CPropertyPage* shown = dialog.Sheet().GetPage(page);
    HWND control = shown && shown->GetSafeHwnd() ? GetDlgItem(shown->GetSafeHwnd(), listId) : nullptr;
    HWND list = control ? GetDlgItem(control, ListControls::innerControlId) : nullptr;
    return list ? static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)) : -1;
}

// A killed server sends no stop event: from the moment the dialog shows "Server Halted" its
// lists show none of that server's phones, ports or clients, and the new server's once the
// dialog is connected to it.
TEST_F(RealServerDialog, AKilledServersRowsGoWithItsStateAndTheNewServersCome)
{
    ASSERT_TRUE(controls.registered());
    // A phone on a configured port, which each server opens at its start.
    Zelk::Settings::Server::setAutoPortAdd(false);
    Zelk::Settings::Server::addToPortNames("COM7");
    Zelk::Outside::SimulatedComPort com7("COM7", {0x12345678, 4242, modeDiagnostic});
    dialog = std::make_unique<CTovikConfigAppDlg>();
    ASSERT_TRUE(dialog->Create(IDD_TOVIKCONFIGAPP_DIALOG));
    ASSERT_TRUE(dialog->Sheet().GetSafeHwnd());
    const struct {
        int page;
        int list;
    } lists[] = {{2, IDC_CLIENT_LIST}, {1, IDC_PORT_CONFIG}, {0, IDC_PHONE_LIST}};
    for (const auto& shown : lists) {
        ASSERT_TRUE(dialog->Sheet().SetActivePage(shown.page));
    }
    const auto everyListHoldsARow = [&] {
        return std::all_of(std::begin(lists), std::end(lists),
                           [&](const auto& l) { return rowsOn(*dialog, l.page, l.list) > 0; });
    };
    ASSERT_TRUE(pumpUntil([&] { return part(0) == "1 Phones" && everyListHoldsARow(); }))
        << part(0) << ", rows " << rowsOn(*dialog, 0, IDC_PHONE_LIST) << " " << rowsOn(*dialog, 1, IDC_PORT_CONFIG)
        << " " << rowsOn(*dialog, 2, IDC_CLIENT_LIST);

    const std::vector<pid_t> running = servers();
    ASSERT_EQ(running.size(), 1u);
    ASSERT_EQ(::kill(running.front(), SIGKILL), 0);
    ASSERT_TRUE(ServerTest::waitForProcessEnd(running.front()));
    ASSERT_TRUE(pumpUntil([&] { return part(3) == "Server Halted"; }));
    expectStopped();
    for (const auto& l : lists) {
        EXPECT_EQ(rowsOn(*dialog, l.page, l.list), 0) << "page " << l.page << " still shows the killed server's rows";
    }

    clock->advance(CTovikConfigAppDlg::restartMilliseconds);
    ASSERT_TRUE(pumpUntil([&] { return dialog->IsConnected() && part(0) == "1 Phones" && everyListHoldsARow(); }))
        << part(0) << ", rows " << rowsOn(*dialog, 0, IDC_PHONE_LIST);
    EXPECT_NE(servers(), running);
    EXPECT_TRUE(platform::ui::messageBoxLog().empty());
}

// A second client asks the server to stop while the server properties dialog is open: the stop
// event closes the dialog (WM_CLOSE) and the main dialog shows the stopped state. The sheet's
// pages and the dialog hold the program's real list controls.
TEST_F(RealServerDialog, ASecondClientsStopClosesThePropertiesDialog)
{
    ASSERT_TRUE(controls.registered());
    dialog = std::make_unique<CTovikConfigAppDlg>();
    ASSERT_TRUE(dialog->Create(IDD_TOVIKCONFIGAPP_DIALOG));
    ASSERT_TRUE(dialog->Sheet().GetSafeHwnd());
    ASSERT_TRUE(pumpUntil([&] { return part(2) == "1 Clients"; })) << part(2);

    ServerTest::ClientProcess second("configapp-shutdown-client", "ZELK Configuration");
    second.start("");
    ASSERT_TRUE(pumpUntil([&] { return part(2) == "2 Clients"; })) << part(2);

    // Should the stop event be lost, a watchdog closes the dialog after 60 s, so the test fails
    // instead of waiting for ever.
    std::mutex lock;
    std::condition_variable changed;
    HWND shown = nullptr;
    bool finished = false;
    bool gaveUp = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> held(lock);
        if (!changed.wait_for(held, 60s, [&] { return finished; }) && shown) {
            gaveUp = true;
            PostMessageW(shown, WM_CLOSE, 0, 0);
        }
    });

    std::vector<ScriptedUser::Step> steps{ScriptedUser::look([&](HWND properties) {
        {
            std::lock_guard<std::mutex> held(lock);
            shown = properties;
        }
        EXPECT_EQ(platform::ui::windowText(GetDlgItem(properties, IDC_SERVER_STATE)), u"Running");
        EXPECT_EQ(second.command('x'), "shutdown 00000000");
    })};
    steps.resize(10000, ScriptedUser::look([](HWND) {}));
    auto user = uitest::strictUser();
    user->expectDialog(steps, u"ZELK Server Properties...");
    dialog->SendMessage(WM_COMMAND, ID_SERVER_PROPERTIES);
    {
        std::lock_guard<std::mutex> held(lock);
        finished = true;
    }
    changed.notify_all();
    watchdog.join();
    EXPECT_FALSE(gaveUp) << "the stop event did not close the properties dialog";
    EXPECT_TRUE(shown) << "the properties dialog was not shown";

    ASSERT_TRUE(pumpUntil([&] { return !dialog->IsConnected(); }));
    expectStopped();
    for (pid_t p : servers()) {
        EXPECT_TRUE(ServerTest::waitForProcessEnd(p));
    }
    second.child().send('q');
    second.child().finish();
    dialog->DestroyWindow();
}

} // namespace RealServerDialogTest_test
