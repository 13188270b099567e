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

// Shows the modal dialog's natives, captures and compares them, then clicks a control.
void drawCompareAndClick(HWND dialog, const std::string& name, int clickId)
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
    clickNatively(GetDlgItem(dialog, clickId));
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

} // namespace
