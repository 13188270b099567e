// ZelkConfigApp's main dialog drawn natively against a real server program: each page of its
// sheet, the IP Server page accepting and not accepting (its check box clicked through XTest
// starts the server's listener), the range message of a port too large, Server Properties, and
// Server -> "Stop ZELK Server".
#include "ConfigAppMainFixture.h"
#include "DesktopHelpers.h"
#include "WindowProperties.h"

#include "ClientTools.h"
#include "Globals.h"
#include "Resource.h"
#include "ServerProcess.h"
#include "ServerSettings.h"
#include "TovikConfigAppDlg.h"

#include "Zelk/Settings/Server.h"
#include "listcontrols/ListControls.h"
#include "phonesim/SimulatedComPort.h"
#include "phonesim/SimulatedPhone.h"
#include "testing/ScopedEnv.h"
#include "testing/TempFolder.h"

#include "ui/wx/Text.h"

#include "com/Apartment.h"
#include "com/rpc/RunFolder.h"
#include "ui/Controls.h"
#include "ui/Gdi.h"
#include "ui/Input.h"
#include "ui/Menu.h"
#include "ui/MessageBox.h"
#include "ui/mfc/Sheet.h"
#include "win32/process/Thread.h"
#include "win32/registry/Registry.h"
#include "win32/windows/WindowHooks.h"

#include <wx/checkbox.h>
#include <wx/display.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/notebook.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>
#include <wx/uiaction.h>

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <tuple>
#include <unistd.h>

namespace ConfigAppMainWindowTest_test {

using namespace DesktopTest;

TEST_F(ConfigAppMain, EachPageOfTheSheetIsDrawnAsTheModelHoldsIt)
{
    auto* frame = dynamic_cast<wxFrame*>(desktop->nativeOf(window));
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->GetTitle(), wxString::FromUTF8(platform::ui::wx::toUtf8(modelText(window))));
    ASSERT_TRUE(waitUntilDrawn(frame));
    expectProgramIconOnTheDesktop(window, frame);
    EXPECT_EQ(part(0), u"0 Phones");
    EXPECT_EQ(part(1), u"0 Ports");
    EXPECT_EQ(part(2), u"1 Clients");
    EXPECT_EQ(part(3), u"Server Running...");
    // Each page at the window's first size, then maximised: nothing past an edge or cut, and
    // each list natively as long as the program counts.
    ASSERT_NO_FATAL_FAILURE(checkEveryPage(""));
    ASSERT_NO_FATAL_FAILURE(maximise());
    ASSERT_NO_FATAL_FAILURE(checkEveryPage("-maximised"));
    // The status bar's parts, natively.
    auto* bar = dynamic_cast<wxStatusBar*>(desktop->nativeOf(dialog->StatusBar().GetSafeHwnd()));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->GetStatusText(0), "0 Phones");
    EXPECT_EQ(bar->GetStatusText(3), "Server Running...");
}

TEST_F(ConfigAppMain, ANativeTabChangeIsTheSheetsPageChange)
{
    ASSERT_NO_FATAL_FAILURE(showPage(0));
    wxNotebook* book = notebook();
    ASSERT_TRUE(waitUntilDrawn(wxGetTopLevelParent(book)));
    // The notebook's own change of page, as a click on its fourth tab makes it: the model's
    // sheet decides, and the notebook follows it.
    book->SetSelection(3);
    EXPECT_TRUE(pumpUntil([&] { return dialog->Sheet().GetActiveIndex() == 3 && book->GetSelection() == 3; }))
        << dialog->Sheet().GetActiveIndex();
    wxWindow* page = desktop->nativeOf(dialog->Sheet().m_ipServer.GetSafeHwnd());
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->IsShownOnScreen());
}

TEST_F(ConfigAppMain, TheIpServerPageAcceptsAfterANativeClickAndItsSettingsAreDisabledNatively)
{
    ASSERT_NO_FATAL_FAILURE(showPage(3));
    CIPDiagServer& page = dialog->Sheet().m_ipServer;
    EXPECT_EQ(modelText(pageItem(IDC_ACCEPT_CONNECTIONS)), u"Accept client connections");
    EXPECT_EQ(modelText(pageItem(IDC_USE_PC_ADDRESS)), u"Use PC IP address");
    EXPECT_TRUE(desktop->nativeOf(pageItem(IDC_PORT_NUMBER))->IsEnabled());
    drawAndCompare(window, "ZelkConfigApp-ip-server-not-accepting");

    clickNatively(pageItem(IDC_USE_SYSTEM_PORT));
    clickNatively(pageItem(IDC_ACCEPT_CONNECTIONS));
    ASSERT_TRUE(pumpUntil([&] { return page.m_accept && page.m_portInUse != 0; }));
    int connection = -1;
    EXPECT_NO_THROW(connection = Zelk::Outside::connectLoopback(static_cast<uint16_t>(page.m_portInUse)))
        << "the listener does not take a loopback connection";
    if (connection >= 0) {
        ::close(connection);
    }
    for (int id : {IDC_USE_PC_ADDRESS, IDC_USE_GIVEN_ADDRESS, IDC_IP_ADDRESS, IDC_USE_SYSTEM_PORT, IDC_USE_GIVEN_PORT,
                   IDC_PORT_NUMBER, IDC_NAME_BY_ADDRESS, IDC_NAME_BY_ADDRESS_AND_PORT}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(IsWindowEnabled(pageItem(id)));
        EXPECT_FALSE(desktop->nativeOf(pageItem(id))->IsEnabled());
    }
    drawAndCompare(window, "ZelkConfigApp-ip-server-accepting");

    const auto port = static_cast<uint16_t>(page.m_portInUse);
    clickNatively(pageItem(IDC_ACCEPT_CONNECTIONS));
    ASSERT_TRUE(pumpUntil([&] { return !page.m_accept; }));
    EXPECT_THROW(::close(Zelk::Outside::connectLoopback(port)), std::system_error) << "the listener is still there";
}

TEST_F(ConfigAppMain, APortAbove65535ShowsTheRangeMessageNativelyAndReachesNoServer)
{
    ASSERT_NO_FATAL_FAILURE(showPage(3));
    // The radio button lies below what the sheet shows of the page: chosen through the model's
    // input path, as the renderer gives a click.
    ASSERT_EQ(platform::ui::click(pageItem(IDC_USE_GIVEN_PORT)), "");
    ASSERT_TRUE(
        pumpUntil([&] { return SendMessageW(pageItem(IDC_USE_GIVEN_PORT), BM_GETCHECK, 0, 0) == BST_CHECKED; }));
    auto* port = dynamic_cast<wxTextCtrl*>(desktop->nativeOf(pageItem(IDC_PORT_NUMBER)));
    ASSERT_NE(port, nullptr);
    port->SetValue("65536"); // the user's edit: the model takes the text
    ASSERT_TRUE(pumpUntil([&] { return modelText(pageItem(IDC_PORT_NUMBER)) == u"65536"; }));
    // What the server holds of its listener: any call the page made would change some of it.
    Com::Ref<IIpServerConfig> server = configAgentIpServer();
    ASSERT_TRUE(server);
    const auto listener = [&server] {
        LONG enabled = -1;
        LONG mode = -1;
        ULONG port = 7;
        EXPECT_EQ(server->get_TcpIpServerEnabled(&enabled), S_OK);
        EXPECT_EQ(server->get_TcpIpServerMode(&mode), S_OK);
        EXPECT_EQ(server->get_TcpIpServerPort(&port), S_OK);
        return std::tuple{enabled, mode, port};
    };
    const auto before = listener();
    bool shown = false;
    const DWORD thread = GetCurrentThreadId();
    duringModal([&shown, thread](HWND) {
        const auto modal = platform::ui::currentModal(thread);
        EXPECT_TRUE(modal && modal->kind == platform::ui::ModalKind::messageBox);
        EXPECT_EQ(modal ? modal->text : u"", u"Please enter a number from 0 to 65535.");
        // Posted from the model's loop, so it runs once the native box's own loop runs.
        platform::postTask(thread, [&shown] {
            GtkWidget* box = drawnMessageDialog();
            ASSERT_NE(box, nullptr) << "no message box was drawn";
            gchar* text = nullptr;
            g_object_get(box, "text", &text, nullptr);
            shown = text && std::string(text).find("65535") != std::string::npos;
            g_free(text);
            captureGtkWindow(box, "ZelkConfigApp-port-range-message");
            GtkWidget* ok = gtk_dialog_get_widget_for_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
            ASSERT_NE(ok, nullptr);
            clickGtkWidget(ok);
        });
    });
    clickNatively(pageItem(IDC_ACCEPT_CONNECTIONS));
    ASSERT_TRUE(pumpUntil(
        [&] { return !platform::ui::messageBoxLog().empty() && !platform::ui::currentModal(GetCurrentThreadId()); }));
    EXPECT_TRUE(shown) << "the range message was not drawn";
    EXPECT_FALSE(dialog->Sheet().m_ipServer.m_accept);
    EXPECT_EQ(listener(), before) << "a call reached the server";
    EXPECT_EQ(dynamic_cast<wxCheckBox*>(desktop->nativeOf(pageItem(IDC_ACCEPT_CONNECTIONS)))->GetValue(),
              SendMessageW(pageItem(IDC_ACCEPT_CONNECTIONS), BM_GETCHECK, 0, 0) == BST_CHECKED);
}

TEST_F(ConfigAppMain, ServerPropertiesIsDrawnAsTheModelHoldsIt)
{
    bool drawn = false;
    duringModal([&drawn](HWND shown) {
        EXPECT_EQ(modelText(GetDlgItem(shown, IDC_SERVER_STATE)), u"Running");
        ASSERT_TRUE(waitUntilDrawn(desktop->nativeOf(shown)));
        // The state and the version are in the bold font the dialog gives them, as GTK draws them.
        for (int id : {IDC_SERVER_STATE, IDC_SERVER_VERSION}) {
            wxWindow* label = desktop->nativeOf(GetDlgItem(shown, id));
            ASSERT_NE(label, nullptr) << id;
            EXPECT_EQ(label->GetFont().GetWeight(), wxFONTWEIGHT_BOLD) << id;
            PangoContext* context = gtk_widget_get_pango_context(static_cast<GtkWidget*>(label->GetHandle()));
            EXPECT_GE(pango_font_description_get_weight(pango_context_get_font_description(context)), PANGO_WEIGHT_BOLD)
                << id;
        }
        // The component list's columns show their texts whole while the list has room.
        HWND container = GetDlgItem(shown, IDC_SERVER_OBJECT_LIST);
        HWND listWindow = GetWindow(container, GW_CHILD);
        auto* list = dynamic_cast<wxListCtrl*>(desktop->nativeOf(listWindow));
        ASSERT_NE(list, nullptr);
        ASSERT_GT(list->GetItemCount(), 0);
        constexpr int margins = 8;
        int total = 0;
        bool whole = true;
        for (int column = 0; column < list->GetColumnCount(); ++column) {
            const int width = list->GetColumnWidth(column);
            total += width;
            for (long row = 0; row < list->GetItemCount(); ++row) {
                const wxString cell = list->GetItemText(row, column);
                if (list->GetTextExtent(cell).x + margins > width) {
                    whole = false;
                    ADD_FAILURE_AT(__FILE__, __LINE__) << "cut: row " << row << " \"" << cell << "\"";
                }
            }
        }
        EXPECT_TRUE(whole || total >= list->GetClientSize().x - margins);
        drawCompareAndClick(shown, "ZelkConfigApp-server-properties", IDOK); // its only button
        drawn = true;
    });
    ASSERT_NO_FATAL_FAILURE(chooseFromMenuBar(ID_SERVER_PROPERTIES));
    ASSERT_TRUE(pumpUntil([&] { return drawn && !platform::ui::currentModal(GetCurrentThreadId()); }));
}

TEST_F(ConfigAppMain, StopZelkServerFromTheNativeMenuStopsTheServer)
{
    auto* frame = dynamic_cast<wxFrame*>(desktop->nativeOf(window));
    ASSERT_NE(frame, nullptr);
    const int stop = desktop->menuItemOfCommand(window, ID_STOP_SERVER);
    ASSERT_GT(stop, 0);
    EXPECT_EQ(frame->GetMenuBar()->FindItem(stop)->GetItemLabelText(), "Stop ZELK Server");
    const auto servers = Com::Rpc::RunFolder::entriesOf(Com::Rpc::RunFolder::path(), CLSID_TovikServer);
    ASSERT_EQ(servers.size(), 1u);
    ASSERT_NO_FATAL_FAILURE(chooseFromMenuBar(ID_STOP_SERVER));
    ASSERT_TRUE(pumpUntil([&] { return !dialog->IsConnected(); }));
    EXPECT_TRUE(ServerTest::waitForProcessEnd(servers.front().process));
    EXPECT_EQ(frame->GetTitle(), "No ZELK Server Connected");
    const int start = desktop->menuItemOfCommand(window, ID_START_SERVER);
    ASSERT_GT(start, 0);
    EXPECT_EQ(frame->GetMenuBar()->FindItem(start)->GetItemLabelText(), "Start ZELK Server");
    EXPECT_EQ(desktop->menuItemOfCommand(window, ID_STOP_SERVER), -1);
    EXPECT_EQ(part(3), u"Server Halted");
    drawAndCompare(window, "ZelkConfigApp-main-no-server");
}

// With a simulated phone on a configured port, which the server opens at its start: the Active
// Phones page shows the phone's row and the Ports page its port's row, natively as the model
// holds them, each pictured.
class ConfigAppMainWithAPhone : public ConfigAppMain {
protected:
    void SetUp() override
    {
        Zelk::Settings::Server::setAutoPortAdd(false);
        Zelk::Settings::Server::addToPortNames("COM7");
        com7.emplace("COM7", Zelk::Outside::SimulatedPhone::Identity{0x12345678, 4242, modeDiagnostic});
        ConfigAppMain::SetUp();
    }
    void TearDown() override
    {
        ConfigAppMain::TearDown();
        com7.reset();
    }

    std::optional<Zelk::Outside::SimulatedComPort> com7;
};

TEST_F(ConfigAppMainWithAPhone, ThePhoneAndItsPortAreRowsOfTheirPages)
{
    const struct {
        int page;
        int list;
        const char* name;
        std::vector<std::string> cells; // the row's texts that tell it, in their columns
    } pages[] = {
        {0, IDC_PHONE_LIST, "ZelkConfigApp-main-active-phones-a-phone", {"Ready", "Diagnostic", "4242"}},
        {1, IDC_PORT_CONFIG, "ZelkConfigApp-main-ports-a-port", {"COM7"}},
    };
    for (const auto& p : pages) {
        SCOPED_TRACE(p.name);
        ASSERT_NO_FATAL_FAILURE(showPage(p.page));
        HWND control = GetDlgItem(dialog->Sheet().GetPage(p.page)->GetSafeHwnd(), p.list);
        auto* list = dynamic_cast<wxListCtrl*>(desktop->nativeOf(GetDlgItem(control, ListControls::innerControlId)));
        ASSERT_NE(list, nullptr);
        const auto rowShown = [&] {
            if (list->GetItemCount() != 1) {
                return false;
            }
            std::vector<std::string> row;
            for (int column = 0; column < list->GetColumnCount(); ++column) {
                row.push_back(list->GetItemText(0, column).utf8_string());
            }
            return std::all_of(p.cells.begin(), p.cells.end(), [&](const std::string& cell) {
                return std::find(row.begin(), row.end(), cell) != row.end();
            });
        };
        ASSERT_TRUE(pumpUntil(rowShown)) << list->GetItemCount() << " rows";
        ASSERT_TRUE(waitUntilDrawn(desktop->nativeOf(window)));
        drawAndCompare(window, p.name);
        expectNothingClipped(window);
    }
    EXPECT_EQ(part(0), u"1 Phones");
}

// The client-tool menu's owner-drawn items are native items with the names their owner draws,
// in their order, each with a bitmap: Ostrel's icon, a blank one for a tool without an icon;
// opened natively, it is pictured. Choosing Ostrel natively starts it in its own folder.
TEST_F(ConfigAppMainWithTools, TheClientToolMenuShowsEachToolsNameAndIconAndStartsTheChosenTool)
{
    ASSERT_NO_FATAL_FAILURE(pictureClientToolMenu("ZelkConfigApp-client-tool-menu"));
    auto* frame = dynamic_cast<wxFrame*>(desktop->nativeOf(window));
    ASSERT_NE(frame, nullptr);
    const int clients = frame->GetMenuBar()->FindMenu("Start Clients");
    ASSERT_NE(clients, wxNOT_FOUND);
    const wxMenuItemList& items = frame->GetMenuBar()->GetMenu(static_cast<size_t>(clients))->GetMenuItems();
    const std::vector<std::string> names{"Ostrel", "Tamsel", "Almire", "Kessory", "Yorrit"};
    ASSERT_EQ(items.size(), names.size());
    size_t position = 0;
    for (const wxMenuItem* item : items) {
        SCOPED_TRACE(names[position]);
        EXPECT_EQ(item->GetItemLabelText().utf8_string(), names[position]);
        EXPECT_EQ(desktop->commandOfMenuItem(window, item->GetId()), ID_CLIENT_FIRST + position);
        const wxBitmap bitmap = item->GetBitmap();
        ASSERT_TRUE(bitmap.IsOk());
        const wxImage picture = bitmap.ConvertToImage();
        ASSERT_EQ(picture.GetSize(), wxSize(16, 16));
        ASSERT_TRUE(picture.HasAlpha());
        if (position == 0) {
            const unsigned char* rgba = ConfigAppTest::ostrelIconRgba;
            EXPECT_EQ((std::vector<int>{picture.GetRed(8, 8), picture.GetGreen(8, 8), picture.GetBlue(8, 8),
                                        picture.GetAlpha(8, 8)}),
                      (std::vector<int>{rgba[0], rgba[1], rgba[2], rgba[3]}));
        } else {
            EXPECT_EQ(picture.GetAlpha(8, 8), 0) << "a tool without an icon shows none";
        }
        ++position;
    }
    const std::vector<platform::ui::DrawOp> drawn = platform::ui::displayList(window);
    EXPECT_TRUE(std::none_of(drawn.begin(), drawn.end(), [](const platform::ui::DrawOp& op) {
        return op.text == u"Tamsel";
    })) << "the native items were drawn on the window's own display list";

    // Ostrel's answer is a file it writes: a change of its folder (the toolkit hears it while
    // the thread waits) wakes the wait with a message.
    GFile* out = g_file_new_for_path(tools.native("out").c_str());
    GFileMonitor* watch = g_file_monitor_directory(out, G_FILE_MONITOR_NONE, nullptr, nullptr);
    ASSERT_NE(watch, nullptr);
    g_signal_connect(watch, "changed",
                     G_CALLBACK(+[](GFileMonitor*, GFile*, GFile*, GFileMonitorEvent, gpointer thread) {
                         PostThreadMessageW(static_cast<DWORD>(reinterpret_cast<uintptr_t>(thread)), WM_NULL, 0, 0);
                     }),
                     reinterpret_cast<gpointer>(static_cast<uintptr_t>(GetCurrentThreadId())));
    wxCommandEvent choice(wxEVT_MENU, items.front()->GetId());
    choice.SetEventObject(frame);
    frame->ProcessWindowEvent(choice);
    EXPECT_TRUE(pumpUntil([&] { return std::filesystem::exists(tools.native("out/cwd")); })) << "Ostrel did not run";
    g_object_unref(watch);
    g_object_unref(out);
    EXPECT_EQ(tools.read("out/cwd"), std::filesystem::canonical(tools.native("Ostrel Tools")).string() + "\n");
}

// The natives of the dialog after the model's layout ran at `size`: every shown control inside
// its native parent's client area, no two shown controls of one parent overlapping, the status
// bar along the whole bottom and the sheet from the top down to the status bar.
void expectLaidOut(HWND dialog, HWND sheet, HWND statusBar, const wxSize& size)
{
    std::map<wxWindow*, std::vector<wxWindow*>> byParent;
    for (HWND child : descendants(dialog)) {
        wxWindow* native = desktop->nativeOf(child);
        if (!native || !native->IsShownOnScreen()) { // a hidden window's children are hidden with it
            continue;
        }
        SCOPED_TRACE("control " + std::to_string(GetDlgCtrlID(child)));
        const wxRect area(wxPoint(0, 0), native->GetParent()->GetClientSize());
        EXPECT_TRUE(area.Contains(native->GetRect()))
            << "at " << native->GetRect().x << "," << native->GetRect().y << " size " << native->GetRect().width << "x"
            << native->GetRect().height << " in " << area.width << "x" << area.height;
        for (wxWindow* sibling : byParent[native->GetParent()]) {
            EXPECT_FALSE(sibling->GetRect().Intersects(native->GetRect())) << "overlaps a sibling";
        }
        byParent[native->GetParent()].push_back(native);
    }
    const wxRect bar = desktop->nativeOf(statusBar)->GetRect();
    EXPECT_EQ(bar.x, 0);
    EXPECT_EQ(bar.width, size.x);
    EXPECT_EQ(bar.GetBottom() + 1, size.y);
    const wxRect sheetRect = desktop->nativeOf(sheet)->GetRect();
    EXPECT_EQ(sheetRect.x, 0);
    EXPECT_LE(sheetRect.y, 40); // below the top's own margin only
    EXPECT_EQ(sheetRect.GetBottom() + 1, bar.y);
    EXPECT_GE(sheetRect.width, size.x - 8);
}

// A saved "WindowPos" smaller than the window may be (as a run without a desktop saves it) opens
// at a size model and native agree on: the status bar along the whole bottom, the sheet above.
TEST_F(ConfigAppMain, ASavedPlacementTooSmallOpensLaidOutOnTheSizeShown)
{
    const int32_t small[4] = {40, 30, 240, 130};
    ASSERT_NO_FATAL_FAILURE(reopenWithSavedPlacement(small));
    wxWindow* frame = desktop->nativeOf(window);
    ASSERT_NE(frame, nullptr);
    RECT model{};
    ASSERT_TRUE(pumpUntil([&] {
        GetClientRect(window, &model);
        return frame->GetClientSize() == frame->FromDIP(wxSize(model.right, model.bottom));
    })) << frame->GetClientSize().x
        << "x" << frame->GetClientSize().y << " shown, " << model.right << "x" << model.bottom << " in the model";
    ASSERT_NO_FATAL_FAILURE(showPage(dialog->Sheet().GetActiveIndex()));
    ASSERT_TRUE(waitUntilDrawn(frame));
    expectLaidOut(window, dialog->Sheet().GetSafeHwnd(), dialog->StatusBar().GetSafeHwnd(),
                  wxSize(model.right, model.bottom));
    drawAndCompare(window, "ZelkConfigApp-main-saved-small");
}

// A "WindowPos" saved on a larger screen, or beyond this one, opens inside the work area in
// the model as natively: the program lays its pages out on the size shown, and File -> Exit saves
// that placement. (Run on every screen smaller than 1920x1080 points: 1280x1024, 800x600, and
// 1920x1080 at scale 2.)
TEST_F(ConfigAppMain, FitsTheWorkAreaFromAPlacementSavedOnALargerScreen)
{
    struct Case {
        const char* name;
        int32_t saved[4];
    } cases[] = {
        {"larger", {0, 0, 1920, 1080}},
        {"larger-beyond", {2000, 1500, 3920, 2580}},
        {"beyond", {3000, 2000, 3500, 2400}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(reopenWithSavedPlacement(c.saved));
        wxWindow* frame = desktop->nativeOf(window);
        ASSERT_NE(frame, nullptr);
        ASSERT_TRUE(waitUntilDrawn(frame));
        auto* gtkTop = static_cast<GtkWidget*>(frame->GetHandle());
        const wxRect nativeArea = workAreaOf(gtkTop);
        const wxRect area(frame->ToDIP(nativeArea.GetPosition()), frame->ToDIP(nativeArea.GetSize()));
        // The window manager frames it and the renderer fits it again: waited for.
        RECT model{};
        const auto fitted = [&] {
            GetWindowRect(window, &model);
            const wxRect modelRect(model.left, model.top, model.right - model.left, model.bottom - model.top);
            return area.Contains(modelRect) && nativeArea.Contains(framedRectOf(gtkTop)) &&
                   frame->GetClientSize() == frame->FromDIP(modelRect.GetSize());
        };
        EXPECT_TRUE(pumpUntil(fitted)) << "the model at " << model.left << "," << model.top << " "
                                       << model.right - model.left << "x" << model.bottom - model.top << ", natively "
                                       << frame->GetClientSize().x << "x" << frame->GetClientSize().y
                                       << " in a work area of " << area.width << "x" << area.height;
        ASSERT_NO_FATAL_FAILURE(showPage(1));
        ASSERT_TRUE(waitUntilDrawn(frame));
        expectLaidOut(window, dialog->Sheet().GetSafeHwnd(), dialog->StatusBar().GetSafeHwnd(),
                      wxSize(model.right - model.left, model.bottom - model.top));
        captureTopLevel(frame, std::string("ZelkConfigApp-main-saved-") + c.name + screenSuffix());

        // File -> Exit saves the placement shown.
        WINDOWPLACEMENT placement{};
        ASSERT_TRUE(GetWindowPlacement(window, &placement));
        ASSERT_NO_FATAL_FAILURE(chooseFromMenuBar(ID_FILE_EXIT));
        ASSERT_TRUE(pumpUntil([&] { return dialog->IsClosing(); }));
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\BREVANTA\\ZELK Configuration", 0, KEY_READ, &key),
                  ERROR_SUCCESS);
        int32_t saved[4] = {};
        DWORD size = sizeof saved;
        EXPECT_EQ(RegQueryValueExW(key, u"WindowPos", nullptr, nullptr, reinterpret_cast<BYTE*>(saved), &size),
                  ERROR_SUCCESS);
        RegCloseKey(key);
        const RECT& shown = placement.rcNormalPosition;
        EXPECT_EQ(std::vector<int32_t>(saved, saved + 4),
                  (std::vector<int32_t>{shown.left, shown.top, shown.right, shown.bottom}));
        EXPECT_TRUE(area.Contains(wxRect(saved[0], saved[1], saved[2] - saved[0], saved[3] - saved[1])))
            << "saved " << saved[0] << "," << saved[1] << " " << saved[2] - saved[0] << "x" << saved[3] - saved[1];
    }
}

TEST_F(ConfigAppMain, ResizedItsLayoutStaysInsideWithTheSheetFillingAboveTheStatusBar)
{
    ASSERT_NO_FATAL_FAILURE(showPage(0));
    auto* frame = dynamic_cast<wxFrame*>(desktop->nativeOf(window));
    ASSERT_NE(frame, nullptr);
    RECT initial{};
    GetClientRect(window, &initial);
    const wxSize made(initial.right, initial.bottom); // its template's size, which is its minimum
    int screenWidth = 0;
    int screenHeight = 0;
    wxDisplaySize(&screenWidth, &screenHeight);
    const wxSize decoration = frame->GetSize() - frame->GetClientSize();
    struct Case {
        const char* name;
        UINT type;
        wxSize size;
    } cases[] = {
        {"its template's size", SIZE_RESTORED, made},
        {"one and a half times that, within the screen", SIZE_RESTORED,
         wxSize(std::min(made.x * 3 / 2, screenWidth - decoration.x),
                std::min(made.y * 3 / 2, screenHeight - decoration.y))},
        {"the whole screen", SIZE_RESTORED, wxSize(screenWidth, screenHeight) - decoration},
        {"maximised", SIZE_MAXIMIZED, wxSize(screenWidth, screenHeight) - decoration},
    };
    HWND sheet = dialog->Sheet().GetSafeHwnd();
    HWND bar = dialog->StatusBar().GetSafeHwnd();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.type == SIZE_RESTORED) {
            frame->SetClientSize(c.size); // as the user's resize: the native first
        } else {
            // No window manager maximises under Xvfb: its WM_SIZE is given as the renderer gives
            // a native maximise, with the screen's corner where a window manager puts it.
            ASSERT_TRUE(platform::resizeByUser(window, c.type, c.size.x, c.size.y, POINT{0, 0}));
        }
        HWND page = dialog->Sheet().GetActivePage()->GetSafeHwnd();
        ASSERT_TRUE(pumpUntil([&] {
            RECT model{};
            RECT modelPage{};
            GetClientRect(window, &model);
            GetClientRect(page, &modelPage);
            wxWindow* nativePage = desktop->nativeOf(page);
            return model.right == c.size.x && model.bottom == c.size.y && frame->GetClientSize() == c.size &&
                   nativePage->GetSize() == wxSize(modelPage.right, modelPage.bottom) &&
                   nativePage->GetSize() == nativePage->GetParent()->GetClientSize();
        })) << frame->GetClientSize().x
            << "x" << frame->GetClientSize().y;
        EXPECT_EQ((GetWindowLongW(window, GWL_STYLE) & WS_MAXIMIZE) != 0, c.type == SIZE_MAXIMIZED);
        if (c.type == SIZE_MAXIMIZED) {
            // All of it on the screen, the status bar too: the native follows the model there.
            RECT placed{};
            GetWindowRect(window, &placed);
            EXPECT_EQ(placed.left, 0);
            EXPECT_EQ(placed.top, 0);
            EXPECT_TRUE(pumpUntil([&] { return frame->GetPosition() == wxPoint(0, 0); }));
        }
        ASSERT_TRUE(waitUntilDrawn(frame));
        expectLaidOut(window, sheet, bar, c.size);
    }
    drawAndCompare(window, "ZelkConfigApp-main-maximised");
}

using namespace DesktopTest;

// On any screen (run on 800x600 and on 1920x1080 at scale 2 as well, CMakeLists.txt) the main
// window and Server Properties lie inside the work area, and every control of each page can be
// reached, scrolled into view where the window is smaller than its content.
TEST_F(ConfigAppMain, FitsTheWorkAreaOnEveryPageAndServerPropertiesToo)
{
    static const char* const names[] = {"active-phones", "ports", "active-clients", "ip-server"};
    for (int page = 0; page < 4; ++page) {
        ASSERT_NO_FATAL_FAILURE(showPage(page));
        expectFitsTheWorkArea(window, std::string("ZelkConfigApp-main-") + names[page]);
    }
    bool drawn = false;
    duringModal([&drawn](HWND shown) {
        expectFitsTheWorkArea(shown, "ZelkConfigApp-server-properties");
        clickNatively(GetDlgItem(shown, IDOK));
        drawn = true;
    });
    ASSERT_NO_FATAL_FAILURE(chooseFromMenuBar(ID_SERVER_PROPERTIES));
    ASSERT_TRUE(pumpUntil([&] { return drawn && !platform::ui::currentModal(GetCurrentThreadId()); }));
}

} // namespace ConfigAppMainWindowTest_test
