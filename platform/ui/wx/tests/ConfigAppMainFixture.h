// ZelkConfigApp's main dialog against a real server program, shown by the renderer: what the
// tests of ConfigAppMain share. They run in a test process of their own (CMakeLists.txt).
#pragma once

#include "DesktopHelpers.h"

#include "ClientTools.h"
#include "Resource.h"
#include "ServerProcess.h"
#include "ServerSettings.h"
#include "TovikConfigAppDlg.h"

#include "listcontrols/ListControls.h"
#include "testing/ScopedEnv.h"
#include "testing/TempFolder.h"

#include "ui/wx/Text.h"

#include "com/Apartment.h"
#include "com/rpc/RunFolder.h"
#include "ui/Controls.h"
#include "ui/MessageBox.h"
#include "ui/mfc/Sheet.h"
#include "win32/registry/Registry.h"
#include "win32/windows/WindowHooks.h"

#include <wx/display.h>
#include <wx/event.h>
#include <wx/listctrl.h>
#include <wx/notebook.h>
#include <wx/window.h>

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace DesktopTest {

// The main dialog counting the Refresh commands that reach it.
class RecordingConfigAppDlg : public CTovikConfigAppDlg {
    DECLARE_MESSAGE_MAP()
public:
    int refreshes = 0;
    int cancels = 0; // IDCANCEL reached the dialog (Escape, among others)

protected:
    void OnCancel() override
    {
        ++cancels;
        CTovikConfigAppDlg::OnCancel();
    }
    void countRefresh()
    {
        ++refreshes;
        OnRefresh();
    }
};

class ConfigAppMain : public Desktops {
protected:
    void SetUp() override
    {
        Desktops::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        // The server this test starts stays headless, as every program the tests start.
        ::setenv("ZELK_HEADLESS", "1", 1);
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        ASSERT_NO_FATAL_FAILURE(ConfigAppTest::registerServerAndComponents(root));
        ASSERT_TRUE(controls.registered());
        platform::ui::clearLogs();
        dialog = std::make_unique<RecordingConfigAppDlg>();
        ASSERT_TRUE(dialog->Create(IDD_TOVIKCONFIGAPP_DIALOG));
        ASSERT_TRUE(pumpUntil([&] { return part(2) == u"1 Clients"; })) << platform::ui::wx::toUtf8(part(2));
        window = dialog->GetSafeHwnd();
        ShowWindow(window, SW_SHOW);
    }
    void TearDown() override
    {
        endDialogAndServers();
        CoUninitialize();
    }

    // Destroys the dialog and ends every server this test started.
    void endDialogAndServers()
    {
        if (dialog && dialog->GetSafeHwnd()) {
            dialog->DestroyWindow();
        }
        dialog.reset();
        for (const auto& entry : Com::Rpc::RunFolder::entriesOf(Com::Rpc::RunFolder::path(), CLSID_TovikServer)) {
            ::kill(entry.process, SIGTERM);
            if (!ServerTest::waitForProcessEnd(entry.process)) {
                ADD_FAILURE() << "a server did not end at SIGTERM";
                ::kill(entry.process, SIGKILL);
            }
        }
    }

    // Opens the main dialog again with "WindowPos" saved as the edges (left, top, right, bottom).
    void reopenWithSavedPlacement(const int32_t (&edges)[4])
    {
        if (dialog && dialog->GetSafeHwnd()) {
            dialog->DestroyWindow();
        }
        dialog.reset();
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\BREVANTA\\ZELK Configuration", 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(key, u"WindowPos", 0, REG_BINARY, reinterpret_cast<const BYTE*>(edges), sizeof edges),
                  ERROR_SUCCESS);
        RegCloseKey(key);
        dialog = std::make_unique<RecordingConfigAppDlg>();
        ASSERT_TRUE(dialog->Create(IDD_TOVIKCONFIGAPP_DIALOG));
        window = dialog->GetSafeHwnd();
        ShowWindow(window, SW_SHOW);
    }

    // Chooses the command from the native menu bar, as a click on its item does; the choice
    // reaches the model from its own loop.
    void chooseFromMenuBar(UINT command)
    {
        wxWindow* frame = desktop->nativeOf(window);
        ASSERT_NE(frame, nullptr);
        const int item = desktop->menuItemOfCommand(window, command);
        ASSERT_GT(item, 0) << "no native item for command " << command;
        wxCommandEvent choice(wxEVT_MENU, item);
        choice.SetEventObject(frame);
        frame->ProcessWindowEvent(choice);
    }

    std::u16string part(int index)
    {
        char16_t text[256] = {};
        SendMessageW(dialog->StatusBar().GetSafeHwnd(), SB_GETTEXTW, static_cast<WPARAM>(index),
                     reinterpret_cast<LPARAM>(text));
        return text;
    }
    HWND pageItem(int id) { return GetDlgItem(dialog->Sheet().m_ipServer.GetSafeHwnd(), id); }
    wxNotebook* notebook()
    {
        HWND tab = reinterpret_cast<HWND>(dialog->Sheet().SendMessage(PSM_GETTABCONTROL));
        return dynamic_cast<wxNotebook*>(desktop->nativeOf(tab));
    }
    // Shows the sheet's page and waits until the notebook shows it, laid out on its real size.
    void showPage(int index)
    {
        ASSERT_TRUE(dialog->Sheet().SetActivePage(index));
        ASSERT_NE(notebook(), nullptr);
        HWND page = dialog->Sheet().GetActivePage()->GetSafeHwnd();
        ASSERT_TRUE(pumpUntil([&] {
            wxWindow* native = desktop->nativeOf(page);
            RECT model{};
            GetClientRect(page, &model);
            return notebook()->GetSelection() == index && native && native->IsShownOnScreen() &&
                   native->GetSize() == wxSize(model.right, model.bottom);
        })) << "page "
            << index;
    }

    // Maximises the main window as the renderer gives a native maximise (no window manager
    // maximises under Xvfb: the screen's corner and the screen's size less the frame), and waits
    // until the shown page has its native's size.
    void maximise()
    {
        wxWindow* top = desktop->nativeOf(window);
        ASSERT_NE(top, nullptr);
        const wxSize screen = top->ToDIP(wxGetClientDisplayRect().GetSize());
        const wxSize size = screen - top->ToDIP(top->GetSize() - top->GetClientSize());
        ASSERT_TRUE(platform::resizeByUser(window, SIZE_MAXIMIZED, size.x, size.y, POINT{0, 0}));
        HWND page = dialog->Sheet().GetActivePage()->GetSafeHwnd();
        ASSERT_TRUE(pumpUntil([&] {
            RECT model{};
            GetClientRect(page, &model);
            wxWindow* native = desktop->nativeOf(page);
            return top->ToDIP(top->GetClientSize()) == size && native &&
                   native->GetSize() == native->FromDIP(wxSize(model.right, model.bottom)) &&
                   native->GetSize() == native->GetParent()->GetClientSize();
        }));
    }

    // The shown page's list, natively, holds a row for each of what the program counts (its
    // status bar: phones, ports, clients), and the Active Clients list this program's own row.
    void expectListRowsAsTheProgramCounts(int page)
    {
        static const int lists[] = {IDC_PHONE_LIST, IDC_PORT_CONFIG, IDC_CLIENT_LIST};
        if (page < 0 || page > 2) {
            return;
        }
        HWND control = GetDlgItem(dialog->Sheet().GetPage(page)->GetSafeHwnd(), lists[page]);
        auto* list = dynamic_cast<wxListCtrl*>(desktop->nativeOf(GetDlgItem(control, ListControls::innerControlId)));
        ASSERT_NE(list, nullptr) << "page " << page << " shows no native list";
        const std::string counted = platform::ui::wx::toUtf8(part(page));
        EXPECT_EQ(std::to_string(list->GetItemCount()), counted.substr(0, counted.find(' '))) << counted;
        if (page == 2) {
            bool self = false;
            for (long row = 0; row < list->GetItemCount(); ++row) {
                for (int column = 0; column < list->GetColumnCount(); ++column) {
                    self = self || list->GetItemText(row, column) == "ZELK Configuration";
                }
            }
            EXPECT_TRUE(self) << "the program's own registration is not among the rows";
        }
    }

    // Every page of the sheet shown in turn, pictured as ZelkConfigApp-main-<page><suffix>, and
    // checked: nothing past an edge or cut, each list as long as the program counts.
    void checkEveryPage(const std::string& suffix)
    {
        static const char* const names[] = {"active-phones", "ports", "active-clients", "ip-server"};
        SCOPED_TRACE("pages" + suffix);
        ASSERT_EQ(dialog->Sheet().GetPageCount(), 4);
        for (int page = 0; page < 4; ++page) {
            SCOPED_TRACE(names[page]);
            ASSERT_NO_FATAL_FAILURE(showPage(page));
            drawAndCompare(window, std::string("ZelkConfigApp-main-") + names[page] + suffix);
            expectNothingClipped(window);
            expectListRowsAsTheProgramCounts(page);
        }
    }

    // The first widget under `from` (itself among them), internal children included, that
    // `wanted` takes.
    template<typename Wanted>
    static GtkWidget* findGtk(GtkWidget* from, Wanted wanted)
    {
        std::vector<GtkWidget*> pending{from};
        for (size_t i = 0; i < pending.size(); ++i) {
            if (wanted(pending[i])) {
                return pending[i];
            }
            if (GTK_IS_CONTAINER(pending[i])) {
                gtk_container_forall(
                    GTK_CONTAINER(pending[i]),
                    +[](GtkWidget* child, gpointer into) {
                        static_cast<std::vector<GtkWidget*>*>(into)->push_back(child);
                    },
                    &pending);
            }
        }
        return nullptr;
    }

    ZelkTest::StateRoot root;
    ListControls::ClassRegistration controls;
    std::unique_ptr<RecordingConfigAppDlg> dialog;
    HWND window = nullptr;
};

// The main dialog with three of the five client tools configured (ClientTools.h); no icon
// theme serves.
class ConfigAppMainWithTools : public ConfigAppMain {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ConfigAppTest::writeClientTools(tools));
        ConfigAppMain::SetUp();
    }

    // Opens the menu bar's "Start Clients" popup with a native click and pictures it as <name>:
    // the five tools, nothing clipped, Ostrel's icon on the screen; then closes it.
    void pictureClientToolMenu(const std::string& name)
    {
        wxWindow* frame = desktop->nativeOf(window);
        ASSERT_NE(frame, nullptr);
        ASSERT_TRUE(waitUntilDrawn(frame));
        GtkWidget* bar = findGtk(static_cast<GtkWidget*>(frame->GetHandle()),
                                 [](GtkWidget* widget) { return GTK_IS_MENU_BAR(widget); });
        ASSERT_NE(bar, nullptr) << "no native menu bar";
        GtkWidget* clients = findGtk(bar, [](GtkWidget* widget) {
            if (!GTK_IS_MENU_ITEM(widget)) {
                return false;
            }
            std::string label = gtk_menu_item_get_label(GTK_MENU_ITEM(widget));
            std::erase(label, '_');
            return label == "Start Clients";
        });
        ASSERT_NE(clients, nullptr) << "no Start Clients on the menu bar";
        clickGtkWidget(clients);
        GtkMenuShell* popup = nullptr;
        ASSERT_TRUE(toolkitUntil([&] { return (popup = shownPopup()) != nullptr; })) << "the popup did not open";
        GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(popup));
        EXPECT_TRUE(waitUntilGtkDrawn(top));
        EXPECT_EQ(itemsOf(popup), (std::vector<std::string>{"Ostrel", "Tamsel", "Almire", "Kessory", "Yorrit"}));
        captureGtkWindow(top, name);
        expectGtkNothingClipped(top);
        const unsigned char* rgba = ConfigAppTest::ostrelIconRgba;
        EXPECT_TRUE(showsColour(top, (uint32_t(rgba[0]) << 16) | (uint32_t(rgba[1]) << 8) | rgba[2]))
            << "Ostrel's icon is not drawn";
        gtk_menu_shell_deactivate(GTK_MENU_SHELL(bar));
        EXPECT_TRUE(toolkitUntil([] { return shownPopup() == nullptr; })) << "the popup stayed open";
    }

    ZelkTest::TempFolder tools;
    ZelkTest::ScopedEnv dataHome{"XDG_DATA_HOME", tools.native("share")};
    ZelkTest::ScopedEnv dataDirs{"XDG_DATA_DIRS", tools.native("share")};
};

} // namespace DesktopTest
