// The renderer on a real X server (the test command runs this program alone under xvfb-run):
// the server's stop dialogs and a dialog of every control kind with a menu, drawn natively.
// Each window is captured from the X server once the toolkit has painted it, saved under
// build/test-artifacts/ui/, and its native controls are compared with the model's; clicks go
// through XTest (wxUIActionSimulator) and come back as the model's commands.
#include "ServerResources.h"
#include "ShutdownDialog.h"

#include "ui/wx/Desktop.h"
#include "ui/wx/Text.h"

#include "ui/Controls.h"
#include "ui/Dialog.h"
#include "ui/Menu.h"
#include "ui/Resources.h"
#include "win32/Message.h"
#include "win32/Thread.h"
#include "win32/WindowHooks.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>
#include <wx/uiaction.h>

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using platform::ui::wx::Desktop;

std::unique_ptr<Desktop> desktop;

std::u16string modelText(HWND window)
{
    std::u16string text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, u'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

wxString asNative(std::u16string_view text)
{
    return wxString::FromUTF8(platform::ui::wx::toUtf8(text));
}

// Lets the toolkit run until its window has been painted (the frame clock's after-paint), and
// then until nothing is pending. False when that took more than 20 s.
bool waitUntilDrawn(wxWindow* top)
{
    GtkWidget* widget = static_cast<GtkWidget*>(top->GetHandle());
    GdkWindow* window = gtk_widget_get_window(widget);
    if (!window) {
        return false;
    }
    bool painted = false;
    bool late = false;
    auto setFlag = +[](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
    };
    GdkFrameClock* clock = gdk_window_get_frame_clock(window);
    const gulong handler = g_signal_connect_swapped(clock, "after-paint", G_CALLBACK(setFlag), &painted);
    const guint timer = g_timeout_add(20000, setFlag, &late);
    gtk_widget_queue_draw(widget);
    while (!painted && !late) {
        g_main_context_iteration(nullptr, TRUE);
    }
    while (!late && g_main_context_pending(nullptr)) {
        g_main_context_iteration(nullptr, FALSE);
    }
    g_signal_handler_disconnect(clock, handler);
    if (!late) {
        g_source_remove(timer);
    }
    return painted && !late;
}

// The window's picture as the X server holds it (a GDK pixbuf of the root window, cropped to
// the window), saved as build/test-artifacts/ui/<name>.png.
struct Capture {
    GdkPixbuf* pixbuf = nullptr;
    wxPoint origin; // of the picture on the screen
    ~Capture()
    {
        if (pixbuf) {
            g_object_unref(pixbuf);
        }
    }
    uint32_t pixel(int x, int y) const
    {
        const guchar* row = gdk_pixbuf_get_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf);
        const guchar* at = row + x * gdk_pixbuf_get_n_channels(pixbuf);
        return (uint32_t(at[0]) << 16) | (uint32_t(at[1]) << 8) | at[2];
    }
    // Whether the screen rectangle holds more than one colour.
    bool variedWithin(const wxRect& onScreen) const
    {
        const wxRect picture(origin, wxSize(gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf)));
        const wxRect area = onScreen.Intersect(picture);
        if (area.IsEmpty()) {
            return false;
        }
        const uint32_t first = pixel(area.x - origin.x, area.y - origin.y);
        for (int y = area.y; y < area.GetBottom(); ++y) {
            for (int x = area.x; x < area.GetRight(); ++x) {
                if (pixel(x - origin.x, y - origin.y) != first) {
                    return true;
                }
            }
        }
        return false;
    }
};

void capture(wxWindow* top, const std::string& name, Capture& shot)
{
    GdkWindow* window = gtk_widget_get_window(static_cast<GtkWidget*>(top->GetHandle()));
    ASSERT_NE(window, nullptr);
    int x = 0;
    int y = 0;
    gdk_window_get_origin(window, &x, &y);
    shot.origin = wxPoint(x, y);
    shot.pixbuf = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, gdk_window_get_width(window),
                                             gdk_window_get_height(window));
    ASSERT_NE(shot.pixbuf, nullptr) << name;
    const std::filesystem::path folder = std::filesystem::path(ZELK_BINARY_DIR) / "test-artifacts" / "ui";
    std::filesystem::create_directories(folder);
    GError* error = nullptr;
    const std::string path = (folder / (name + ".png")).string();
    EXPECT_TRUE(gdk_pixbuf_save(shot.pixbuf, path.c_str(), "png", &error, nullptr)) << (error ? error->message : path);
    if (error) {
        g_error_free(error);
    }
}

// Every native control equals its model window: text, enabled, visible and checked; and a
// visible control with a text shows something other than its background. Answers how many
// controls were compared.
int compareWithModel(HWND dialog, const Capture& shot)
{
    int compared = 0;
    for (HWND child : platform::windowChildren(dialog)) {
        wxWindow* native = desktop->nativeOf(child);
        if (!native) {
            continue;
        }
        ++compared;
        const DWORD style = static_cast<DWORD>(GetWindowLongW(child, GWL_STYLE));
        const std::u16string text = modelText(child);
        SCOPED_TRACE("control " + std::to_string(GetDlgCtrlID(child)));
        if (auto* edit = dynamic_cast<wxTextCtrl*>(native)) {
            EXPECT_EQ(edit->GetValue(), asNative(text));
        } else {
            EXPECT_EQ(native->GetLabel(), asNative(text));
        }
        EXPECT_EQ(native->IsEnabled(), (style & WS_DISABLED) == 0);
        EXPECT_EQ(native->IsShown(), (style & WS_VISIBLE) != 0);
        const bool checked = SendMessageW(child, BM_GETCHECK, 0, 0) == BST_CHECKED;
        if (auto* check = dynamic_cast<wxCheckBox*>(native)) {
            EXPECT_EQ(check->GetValue(), checked);
        } else if (auto* radio = dynamic_cast<wxRadioButton*>(native)) {
            EXPECT_EQ(radio->GetValue(), checked);
        }
        if (native->IsShown() && !text.empty()) {
            EXPECT_TRUE(shot.variedWithin(native->GetScreenRect())) << "nothing drawn in its rectangle";
        }
    }
    return compared;
}

// Runs `act` on this thread inside the next modal loop (the dialog's), with the dialog; a
// dialog still open after 30 s is ended with -7, so nothing waits for ever.
void duringModal(std::function<void(HWND)> act)
{
    const DWORD thread = GetCurrentThreadId();
    platform::makeThreadQueue(); // a task posted to a thread without a queue is lost
    platform::postTask(thread, [thread, act] {
        std::optional<platform::ui::ModalInfo> modal = platform::ui::currentModal(thread);
        ASSERT_TRUE(modal.has_value());
        act(modal->window);
    });
    SetTimer(nullptr, 0, 30000, [](HWND, UINT, UINT_PTR id, DWORD) {
        KillTimer(nullptr, id);
        if (auto modal = platform::ui::currentModal(GetCurrentThreadId())) {
            ADD_FAILURE() << "the dialog was still open after 30 s";
            EndDialog(modal->window, -7);
        }
    });
}

// Clicks the native of a model control through XTest.
void clickNatively(HWND control)
{
    wxWindow* native = desktop->nativeOf(control);
    ASSERT_NE(native, nullptr);
    wxUIActionSimulator simulator;
    ASSERT_TRUE(simulator.MouseMove(native->GetScreenRect().GetPosition() + native->GetSize() / 2));
    // A GTK button takes a click once the pointer is in it (it shows as hovered).
    GtkWidget* widget = static_cast<GtkWidget*>(native->GetHandle());
    bool late = false;
    const guint timer = g_timeout_add(
        10000,
        +[](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &late);
    while (!late && !(gtk_widget_get_state_flags(widget) & GTK_STATE_FLAG_PRELIGHT)) {
        g_main_context_iteration(nullptr, TRUE);
    }
    ASSERT_FALSE(late) << "the pointer did not reach the control";
    g_source_remove(timer);
    ASSERT_TRUE(simulator.MouseClick());
}

// Waits until the dialog's native is drawn, captures it as <name>.png and compares its
// controls with the model's.
void drawAndCompare(HWND dialog, const std::string& name)
{
    wxWindow* top = desktop->nativeOf(dialog);
    ASSERT_NE(top, nullptr);
    ASSERT_TRUE(waitUntilDrawn(top)) << name << " was not drawn";
    Capture shot;
    capture(top, name, shot);
    ASSERT_NE(shot.pixbuf, nullptr);
    const wxRect whole(shot.origin, wxSize(gdk_pixbuf_get_width(shot.pixbuf), gdk_pixbuf_get_height(shot.pixbuf)));
    EXPECT_TRUE(shot.variedWithin(whole)) << name << " is one colour";
    EXPECT_GT(compareWithModel(dialog, shot), 0);
}

void drawCompareAndClick(HWND dialog, const std::string& name, int clickId)
{
    drawAndCompare(dialog, name);
    clickNatively(GetDlgItem(dialog, clickId));
}

// Runs the thread's messages, and so the toolkit's events, until `done` holds (false after 20 s).
bool pumpUntil(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left.count()), QS_ALLINPUT);
        MSG message{};
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageW(&message);
        }
    }
    return true;
}

// The toolkit starts once for the program, at the first test; a toolkit that cannot start
// fails every test.
class Desktops : public ::testing::Test {
protected:
    static void TearDownTestSuite() { desktop.reset(); }
    void SetUp() override
    {
        static std::string why;
        if (!desktop && why.empty()) {
            ::unsetenv("ZELK_HEADLESS"); // the harness's, for programs that must not show windows
            desktop = Desktop::start(why);
        }
        ASSERT_TRUE(desktop) << why;
    }
};

TEST_F(Desktops, ServerShutdownListIsDrawnAsTheModelHoldsItAndItsButtonEndsIt)
{
    ShutdownClients clients;
    CShutdownDialog dialog("Clients are connected.", &clients);
    duringModal([](HWND shown) {
        EXPECT_EQ(modelText(GetDlgItem(shown, IDC_SHUTDOWN_TEXT)), u"Clients are connected.");
        drawCompareAndClick(shown, "ZelkServer-stop-204", IDOK);
    });
    EXPECT_EQ(dialog.DoModal(nullptr), IDOK); // the Cancel button's BN_CLICKED reached the model
}

TEST_F(Desktops, ServerForcedShutdownConfirmationIsDrawnAndItsCheckBoxFollowsTheModel)
{
    declareServerResources();
    ForceShutdownConfirmDlg dialog(platform::resources::moduleOf(reinterpret_cast<const void*>(&declareServerResources)));
    duringModal([](HWND shown) {
        HWND dontAsk = GetDlgItem(shown, IDC_DONT_ASK_AGAIN);
        ASSERT_NE(dontAsk, nullptr);
        // The model's state reaches the native box.
        SendMessageW(dontAsk, BM_SETCHECK, BST_CHECKED, 0);
        auto* box = dynamic_cast<wxCheckBox*>(desktop->nativeOf(dontAsk));
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->GetValue());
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
        module, everyControlMenu, {{0, u"&Server", 0, {{startCommand, u"&Start ZELK Server"}, {0, u"", MF_SEPARATOR}, {exitCommand, u"E&xit"}}}});
    const platform::ui::DialogResource resource(
        module, everyControlDialog,
        {.caption = u"Every control \u00E9 &#x263A;",
         .style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
         .cx = 220,
         .cy = 120,
         .items = {DialogItem{.id = portEdit, .className = u"Edit", .text = u"80", .style = WS_TABSTOP | WS_BORDER, .x = 10, .y = 10, .cx = 60, .cy = 14},
                   DialogItem{.id = acceptBox, .className = u"Button", .text = u"&Accept client connections", .style = BS_AUTOCHECKBOX | WS_TABSTOP, .x = 10, .y = 30, .cx = 110, .cy = 12},
                   DialogItem{.id = firstRadio, .className = u"Button", .text = u"&One", .style = BS_AUTORADIOBUTTON | WS_GROUP, .x = 10, .y = 46, .cx = 50, .cy = 12},
                   DialogItem{.id = secondRadio, .className = u"Button", .text = u"&Two", .style = BS_AUTORADIOBUTTON, .x = 10, .y = 60, .cx = 50, .cy = 12},
                   DialogItem{.id = 1005, .className = u"Button", .text = u"Group", .style = BS_GROUPBOX, .x = 130, .y = 6, .cx = 80, .cy = 70},
                   DialogItem{.className = u"Static", .text = u"Port && name:", .x = 138, .y = 22, .cx = 66, .cy = 10},
                   DialogItem{.id = disabledButton, .className = u"Button", .text = u"Disabled", .style = WS_DISABLED, .x = 138, .y = 40, .cx = 60, .cy = 16},
                   DialogItem{.id = IDOK, .className = u"Button", .text = u"OK", .style = BS_DEFPUSHBUTTON | WS_TABSTOP, .x = 100, .y = 96, .cx = 50, .cy = 16},
                   DialogItem{.id = IDCANCEL, .className = u"Button", .text = u"Cancel", .style = WS_TABSTOP, .x = 160, .y = 96, .cx = 50, .cy = 16}},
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
        EXPECT_TRUE(pumpUntil([&] { return SendMessageW(GetDlgItem(shown, secondRadio), BM_GETCHECK, 0, 0) == BST_CHECKED; }));
        EXPECT_EQ(SendMessageW(GetDlgItem(shown, firstRadio), BM_GETCHECK, 0, 0), BST_UNCHECKED);
        EXPECT_FALSE(dynamic_cast<wxRadioButton*>(desktop->nativeOf(GetDlgItem(shown, firstRadio)))->GetValue());

        // Typing in the edit (the pointer in it, as without a window manager the keys go where
        // it is) gives the model the text and the parent EN_CHANGE.
        HWND port = GetDlgItem(shown, portEdit);
        auto* edit = dynamic_cast<wxTextCtrl*>(desktop->nativeOf(port));
        ASSERT_NE(edit, nullptr);
        wxUIActionSimulator simulator;
        simulator.MouseMove(edit->GetScreenRect().GetPosition() + edit->GetSize() / 2);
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

} // namespace
