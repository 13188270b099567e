// The renderer on a real X server: the server's stop dialogs and a dialog of every control kind
// with a menu, drawn natively, captured and compared with the model, and driven through XTest.
#include "ConnectedClients.h"
#include "DesktopHelpers.h"

#include "ServerResources.h"
#include "ShutdownDialog.h"

#include "ui/wx/Text.h"

#include "ui/Controls.h"
#include "ui/Dialog.h"
#include "ui/Menu.h"
#include "ui/MessageBox.h"
#include "ui/Resources.h"
#include "win32/process/Thread.h"
#include "win32/windows/Message.h"

#include <wx/checkbox.h>
#include <wx/frame.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>
#include <wx/uiaction.h>

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace DesktopTest_test {

using namespace DesktopTest;

TEST_F(Desktops, ServerShutdownListIsDrawnAsTheModelHoldsItAndItsButtonEndsIt)
{
    // What a stop request shows while two clients besides the configuration program are connected.
    const ShutdownClients clients = connectedClients();
    const std::string text = connectedClientsText(clients);
    CShutdownDialog dialog(text.c_str(), &clients);
    duringModal([](HWND shown) {
        EXPECT_EQ(modelText(GetDlgItem(shown, IDC_SHUTDOWN_TEXT)),
                  u"There are currently 2 active clients connected to this ZELK Server. Please close all ZELK client "
                  u"applications before shutting down the server.");
        HWND list = GetDlgItem(shown, IDC_CLIENT_LIST);
        ASSERT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 2);
        EXPECT_EQ(platform::ui::listCell(list, 0, 0), u"ZelkEmmcFlash");
        EXPECT_EQ(platform::ui::listCell(list, 1, 0), u"Ostrel");
        drawCompareAndClick(shown, "ZelkServer-stop-204", IDOK);
    });
    EXPECT_EQ(dialog.DoModal(nullptr), IDOK); // the Cancel button's BN_CLICKED reached the model
}

// What the screen shows of a native: the first and last columns with text (pixels darker than
// mid-grey) inside its frame, and whether its edge is drawn unlike the parent's background
// beside it (a frame).
struct Shown {
    int firstInk = -1;
    int lastInk = -1;
    int width = 0;
    bool framed = false;
};

Shown shownOf(wxWindow* native)
{
    Shown shown;
    const wxRect rect = native->GetScreenRect();
    const int margin = native->FromDIP(3);
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), rect.x - margin, rect.y,
                                                 rect.width + 2 * margin, rect.height);
    if (!shot) {
        ADD_FAILURE() << "no picture of the screen";
        return shown;
    }
    const int channels = gdk_pixbuf_get_n_channels(shot);
    const auto pixel = [&](int x, int y) {
        const guchar* at = gdk_pixbuf_get_pixels(shot) + y * gdk_pixbuf_get_rowstride(shot) + x * channels;
        return (uint32_t(at[0]) << 16) | (uint32_t(at[1]) << 8) | at[2];
    };
    shown.width = rect.width;
    const int inset = native->FromDIP(2);
    for (int y = inset; y < rect.height - inset; ++y) {
        for (int x = inset; x < rect.width - inset; ++x) {
            const uint32_t rgb = pixel(x + margin, y);
            if (((rgb >> 16) & 0xFF) < 128 && ((rgb >> 8) & 0xFF) < 128 && (rgb & 0xFF) < 128) {
                shown.firstInk = shown.firstInk < 0 ? x : std::min(shown.firstInk, x);
                shown.lastInk = std::max(shown.lastInk, x);
            }
        }
    }
    const int middle = rect.height / 2;
    const int right = margin + rect.width - 1;
    shown.framed = pixel(margin, middle) != pixel(0, middle) && pixel(right, middle) != pixel(right + margin, middle);
    g_object_unref(shot);
    return shown;
}

TEST_F(Desktops, ServerForcedShutdownConfirmationIsDrawnAndItsCheckBoxFollowsTheModel)
{
    declareServerResources();
    ForceShutdownConfirmDlg dialog(
        platform::resources::moduleOf(reinterpret_cast<const void*>(&declareServerResources)));
    duringModal([](HWND shown) {
        HWND dontAsk = GetDlgItem(shown, IDC_DONT_ASK_AGAIN);
        ASSERT_NE(dontAsk, nullptr);
        // The model's state reaches the native box.
        SendMessageW(dontAsk, BM_SETCHECK, BST_CHECKED, 0);
        auto* box = dynamic_cast<wxCheckBox*>(desktop->nativeOf(dontAsk));
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->GetValue());
        // The question (SS_CENTER | SS_SUNKEN) is centred in a frame of its own.
        wxWindow* question = desktop->nativeOf(GetDlgItem(shown, IDC_SHUTDOWN_TEXT));
        ASSERT_NE(question, nullptr);
        ASSERT_TRUE(waitUntilDrawn(desktop->nativeOf(shown)));
        const Shown text = shownOf(question);
        ASSERT_GE(text.firstInk, 0) << "no text drawn";
        EXPECT_LE(std::abs(text.firstInk - (text.width - 1 - text.lastInk)), question->FromDIP(4))
            << "the text spans columns " << text.firstInk << " to " << text.lastInk << " of " << text.width;
        EXPECT_TRUE(text.framed) << "no frame drawn";
        drawCompareAndClick(shown, "ZelkServer-stop-214", IDOK);
    });
    EXPECT_EQ(dialog.DoModal(nullptr), IDOK);
}

// A dialog of every control kind drawn so far, with a menu bar whose command ids are above what
// wx takes as its own.
constexpr UINT everyControlDialog = 9801;
constexpr UINT everyControlMenu = 9802;
constexpr UINT startCommand = 32773;
constexpr UINT exitCommand = 57667;
constexpr int portEdit = 1001;
constexpr int acceptBox = 1002;
constexpr int firstRadio = 1003;
constexpr int secondRadio = 1004;
constexpr int disabledButton = 1006;

std::vector<std::pair<WORD, WORD>> commands; // (id, code) of the WM_COMMANDs the dialog got

INT_PTR everyControlProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    if (message != WM_COMMAND) {
        return message == WM_INITDIALOG;
    }
    commands.emplace_back(LOWORD(wParam), HIWORD(wParam));
    if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL || LOWORD(wParam) == exitCommand) {
        EndDialog(dialog, LOWORD(wParam));
    }
    return TRUE;
}

bool gotCommand(WORD id, WORD code)
{
    return std::find(commands.begin(), commands.end(), std::pair{id, code}) != commands.end();
}

TEST_F(Desktops, EveryControlKindMirrorsTheModelAndItsInputComesBackAsTheModelsMessages)
{
    using platform::ui::DialogItem;
    const HINSTANCE module = platform::resources::moduleOf(reinterpret_cast<const void*>(&everyControlProcedure));
    const platform::ui::MenuResource menu(
        module, everyControlMenu,
        {{0, u"&Server", 0, {{startCommand, u"&Start ZELK Server"}, {0, u"", MF_SEPARATOR}, {exitCommand, u"E&xit"}}}});
    const platform::ui::DialogResource resource(
        module, everyControlDialog,
        {.caption = u"Every control \u00E9 &#x263A;",
         .style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
         .cx = 220,
         .cy = 120,
         .items = {DialogItem{.id = portEdit,
                              .className = u"Edit",
                              .text = u"80",
                              .style = WS_TABSTOP | WS_BORDER,
                              .x = 10,
                              .y = 10,
                              .cx = 60,
                              .cy = 14},
                   DialogItem{.id = acceptBox,
                              .className = u"Button",
                              .text = u"&Accept client connections",
                              .style = BS_AUTOCHECKBOX | WS_TABSTOP,
                              .x = 10,
                              .y = 30,
                              .cx = 110,
                              .cy = 12},
                   DialogItem{.id = firstRadio,
                              .className = u"Button",
                              .text = u"&One",
                              .style = BS_AUTORADIOBUTTON | WS_GROUP,
                              .x = 10,
                              .y = 46,
                              .cx = 50,
                              .cy = 12},
                   DialogItem{.id = secondRadio,
                              .className = u"Button",
                              .text = u"&Two",
                              .style = BS_AUTORADIOBUTTON,
                              .x = 10,
                              .y = 60,
                              .cx = 50,
                              .cy = 12},
                   DialogItem{.id = 1005,
                              .className = u"Button",
                              .text = u"Group",
                              .style = BS_GROUPBOX,
                              .x = 130,
                              .y = 6,
                              .cx = 80,
                              .cy = 70},
                   DialogItem{.className = u"Static", .text = u"Port && name:", .x = 138, .y = 22, .cx = 66, .cy = 10},
                   DialogItem{.id = disabledButton,
                              .className = u"Button",
                              .text = u"Disabled",
                              .style = WS_DISABLED,
                              .x = 138,
                              .y = 40,
                              .cx = 60,
                              .cy = 16},
                   DialogItem{.id = IDOK,
                              .className = u"Button",
                              .text = u"OK",
                              .style = BS_DEFPUSHBUTTON | WS_TABSTOP,
                              .x = 100,
                              .y = 96,
                              .cx = 50,
                              .cy = 16},
                   DialogItem{.id = IDCANCEL,
                              .className = u"Button",
                              .text = u"Cancel",
                              .style = WS_TABSTOP,
                              .x = 160,
                              .y = 96,
                              .cx = 50,
                              .cy = 16}},
         .menu = everyControlMenu});
    commands.clear();
    duringModal([](HWND shown) {
        SendMessageW(GetDlgItem(shown, firstRadio), BM_SETCHECK, BST_CHECKED, 0);
        drawAndCompare(shown, "ui-every-control");
        auto* frame = dynamic_cast<wxFrame*>(desktop->nativeOf(shown));
        ASSERT_NE(frame, nullptr) << "a dialog with a menu is a frame";
        EXPECT_EQ(frame->GetTitle(), wxString::FromUTF8("Every control \u00E9 \u263A"));

        // The menu bar: the model's items under native ids of their own, below 0x7FFF.
        ASSERT_NE(frame->GetMenuBar(), nullptr);
        EXPECT_EQ(frame->GetMenuBar()->GetMenuLabel(0), "&Server");
        const int start = desktop->menuItemOfCommand(shown, startCommand);
        ASSERT_GT(start, 0);
        EXPECT_LT(start, 0x7FFF);
        EXPECT_EQ(desktop->commandOfMenuItem(shown, start), startCommand);
        EXPECT_EQ(frame->GetMenuBar()->FindItem(start)->GetItemLabel(), "&Start ZELK Server");

        // A native menu choice is the model's WM_COMMAND with the model's id.
        wxCommandEvent choice(wxEVT_MENU, start);
        choice.SetEventObject(frame);
        frame->ProcessWindowEvent(choice);
        EXPECT_TRUE(pumpUntil([] { return gotCommand(static_cast<WORD>(startCommand), 0); }));

        // A click on the check box checks the model's box, and the parent hears of it.
        HWND accept = GetDlgItem(shown, acceptBox);
        clickNatively(accept);
        EXPECT_TRUE(pumpUntil([&] { return SendMessageW(accept, BM_GETCHECK, 0, 0) == BST_CHECKED; }));
        EXPECT_TRUE(gotCommand(acceptBox, BN_CLICKED));
        EXPECT_TRUE(dynamic_cast<wxCheckBox*>(desktop->nativeOf(accept))->GetValue());

        // The second radio button of the group takes the check from the first, in both.
        clickNatively(GetDlgItem(shown, secondRadio));
        EXPECT_TRUE(
            pumpUntil([&] { return SendMessageW(GetDlgItem(shown, secondRadio), BM_GETCHECK, 0, 0) == BST_CHECKED; }));
        EXPECT_EQ(SendMessageW(GetDlgItem(shown, firstRadio), BM_GETCHECK, 0, 0), BST_UNCHECKED);
        EXPECT_FALSE(dynamic_cast<wxRadioButton*>(desktop->nativeOf(GetDlgItem(shown, firstRadio)))->GetValue());

        // Typing in the edit (the pointer in it, as without a window manager the keys go where
        // it is) gives the model the text and the parent EN_CHANGE.
        HWND port = GetDlgItem(shown, portEdit);
        auto* edit = dynamic_cast<wxTextCtrl*>(desktop->nativeOf(port));
        ASSERT_NE(edit, nullptr);
        wxUIActionSimulator simulator;
        ASSERT_TRUE(movePointerTo(edit->GetScreenRect().GetPosition() + edit->GetSize() / 2));
        edit->SetFocus();
        edit->SetInsertionPointEnd();
        commands.clear();
        ASSERT_TRUE(simulator.Text("81"));
        EXPECT_TRUE(pumpUntil([&] { return modelText(port) == u"8081"; })) << platform::ui::wx::toUtf8(modelText(port));
        EXPECT_TRUE(gotCommand(portEdit, EN_CHANGE));

        // The model's changes reach the natives.
        EnableWindow(GetDlgItem(shown, disabledButton), TRUE);
        EXPECT_TRUE(desktop->nativeOf(GetDlgItem(shown, disabledButton))->IsEnabled());
        SetWindowTextW(port, u"21");
        EXPECT_EQ(edit->GetValue(), "21");
        ShowWindow(accept, SW_HIDE);
        EXPECT_FALSE(desktop->nativeOf(accept)->IsShown());

        // The close box is the model's WM_CLOSE: the dialog ends with IDCANCEL.
        frame->Close();
    });
    EXPECT_EQ(DialogBoxParamW(module, MAKEINTRESOURCEW(everyControlDialog), nullptr, everyControlProcedure, 0),
              IDCANCEL);
    EXPECT_TRUE(gotCommand(IDCANCEL, 0) || gotCommand(IDCANCEL, BN_CLICKED));
}

// A message box is the toolkit's own message dialog with its caption, text and the buttons of
// its type. The model's queue goes on while it is open (a task posted meanwhile runs), and a
// native button gives the model its answer.
TEST_F(Desktops, MessageBoxIsNativeKeepsTheQueueGoingAndItsButtonAnswersIt)
{
    const DWORD thread = GetCurrentThreadId();
    bool handledWhileOpen = false;
    duringModal([&](HWND) {
        // Posted from the model's loop, so it runs once the native box's own loop runs.
        platform::postTask(thread, [&] {
            GtkWidget* box = drawnMessageDialog();
            ASSERT_NE(box, nullptr) << "no message box was drawn";
            EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(box)), "Server Properties");
            captureGtkWindow(box, "ui-message-box");

            bool handled = false;
            platform::postTask(thread, [&handled] { handled = true; });
            const guint timer = g_timeout_add(
                20000, +[](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr);
            const auto start = std::chrono::steady_clock::now();
            while (!handled && std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
                g_main_context_iteration(nullptr, TRUE); // the toolkit's loop alone, as the box's is
            }
            g_source_remove(timer);
            handledWhileOpen = handled && shownMessageDialog() == box;

            GtkWidget* no = gtk_dialog_get_widget_for_response(GTK_DIALOG(box), GTK_RESPONSE_NO);
            ASSERT_NE(no, nullptr);
            clickGtkWidget(no);
        });
    });
    EXPECT_EQ(MessageBoxW(nullptr, u"Restart the server now?", u"Server Properties", MB_YESNO | MB_ICONQUESTION), IDNO);
    EXPECT_TRUE(handledWhileOpen) << "a task posted while the native box was open was not handled";
    EXPECT_EQ(shownMessageDialog(), nullptr);
}

// A box the model ends itself (a quit comes while it is open) takes its native box with it.
TEST_F(Desktops, NativeMessageBoxGoesWhenTheModelEndsItsBox)
{
    const DWORD thread = GetCurrentThreadId();
    duringModal([&](HWND) {
        platform::postTask(thread, [] {
            ASSERT_TRUE(pumpUntil([] { return shownMessageDialog() != nullptr; }));
            PostQuitMessage(3);
        });
    });
    EXPECT_EQ(MessageBoxW(nullptr, u"Stop now?", u"Quit test", MB_OKCANCEL), IDCANCEL);
    EXPECT_EQ(shownMessageDialog(), nullptr);
    MSG quit{};
    EXPECT_TRUE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)); // left for the loop outside
    EXPECT_EQ(quit.wParam, 3u);
}

TEST_F(Desktops, AttachedAgainAfterItsEndStillDrawsAListsHeader)
{
    // A program (or this test program, between its suites) may end its desktop and attach one
    // again: the toolkit started first goes on, and draws a report list's header as before.
    desktop.reset();
    std::string why;
    desktop = platform::ui::wx::Desktop::start(why, "ZelkDesktopTest");
    ASSERT_TRUE(desktop) << why;
    auto* frame = new wxFrame(nullptr, wxID_ANY, "Attached again", wxDefaultPosition, wxSize(320, 200));
    auto* list = new wxListCtrl(frame, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLC_REPORT);
    list->InsertColumn(0, "Port");
    list->InsertColumn(1, "State");
    list->InsertItem(0, "USB 1-2");
    frame->Show();
    EXPECT_TRUE(waitUntilDrawn(frame));
    captureTopLevel(frame, "ui-attached-again");
    frame->Destroy();
}

} // namespace DesktopTest_test
