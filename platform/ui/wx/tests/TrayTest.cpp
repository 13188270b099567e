// The tray. On a desktop without a notification area (a virtual X server): the icons stay in
// the model, which answers as before, and the process says so once on standard error. With one
// (the tests' own, NotificationArea.h): each icon docks there, its tip is the model's, the
// desktop's clicks on it are the model's tray actions, and ZelkServer's icon opens its menu.
#include "DesktopHelpers.h"
#include "NotificationArea.h"

#include "TaskWindow.h"

#include "testing/TempFolder.h"

#include "ui/Dialog.h"
#include "ui/Tray.h"
#include "ui/User.h"

#include "win32/process/Thread.h"
#include "win32/windows/Message.h"

#include <wx/taskbar.h>
#include <wx/uiaction.h>
#include <wx/window.h>

#include <gtest/gtest.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>

#include <algorithm>
#include <string>
#include <vector>

namespace TrayTest_test {

using namespace DesktopTest;

constexpr char noTrayLine[] = "no notification area";

size_t linesSaying(const std::string& output, const std::string& what)
{
    size_t count = 0;
    for (size_t at = output.find(what); at != std::string::npos; at = output.find(what, at + 1)) {
        ++count;
    }
    return count;
}

NOTIFYICONDATAW iconRecord(HWND window, UINT id, const char16_t* tip)
{
    NOTIFYICONDATAW record{};
    record.cbSize = sizeof record;
    record.hWnd = window;
    record.uID = id;
    record.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    record.uCallbackMessage = WM_USER + 7;
    record.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
    std::char_traits<char16_t>::copy(record.szTip, tip, std::char_traits<char16_t>::length(tip) + 1);
    return record;
}

TEST_F(Desktops, WithoutATrayTheIconsStayInTheModelAndTheProcessSaysSoOnce)
{
    if (wxTaskBarIcon::IsAvailable()) {
        GTEST_SKIP() << "this desktop has a notification area";
    }
    const platform::ui::DialogTemplate hidden{.style = WS_POPUP};
    HWND window = CreateDialogIndirectParamW(nullptr, &hidden, nullptr, nullptr, 0);
    ASSERT_NE(window, nullptr);
    const bool toldBefore = platform::ui::wx::trayAbsenceTold(); // by an earlier test's server
    // Each round adds, changes and removes icons; only the first icon of the process says it.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        testing::internal::CaptureStderr();
        NOTIFYICONDATAW first = iconRecord(window, 1, u"ZELK Server");
        NOTIFYICONDATAW second = iconRecord(window, 2, u"Second");
        EXPECT_TRUE(Shell_NotifyIconW(NIM_ADD, &first));
        EXPECT_TRUE(Shell_NotifyIconW(NIM_ADD, &second));
        std::char_traits<char16_t>::copy(first.szTip, u"0 Phones", 9);
        first.uFlags = NIF_TIP;
        EXPECT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &first));
        const auto icons = platform::ui::trayIcons();
        ASSERT_EQ(icons.size(), 2u);
        EXPECT_EQ(icons.front().tip, u"0 Phones");
        // The model still takes the user's action on the icon.
        EXPECT_EQ(platform::ui::trayAction(window, 1, WM_RBUTTONUP), "");
        MSG posted{};
        EXPECT_TRUE(PeekMessageW(&posted, window, WM_USER + 7, WM_USER + 7, PM_REMOVE));
        EXPECT_EQ(posted.lParam, static_cast<LPARAM>(WM_RBUTTONUP));
        EXPECT_TRUE(Shell_NotifyIconW(NIM_DELETE, &first));
        EXPECT_TRUE(Shell_NotifyIconW(NIM_DELETE, &second));
        EXPECT_TRUE(platform::ui::trayIcons().empty());
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(linesSaying(said, noTrayLine), round == 0 && !toldBefore ? 1u : 0u) << said;
        EXPECT_TRUE(platform::ui::wx::trayAbsenceTold());
    }
    DestroyWindow(window);
}

// The tests' own notification area, running for the suite's tests; each change in it wakes
// the UI thread's waits.
class WithANotificationArea : public Desktops {
protected:
    void SetUp() override
    {
        Desktops::SetUp();
        std::string why;
        const DWORD thread = GetCurrentThreadId();
        ASSERT_TRUE(area.start([thread] { platform::postTask(thread, [] {}); }, why)) << why;
        ASSERT_TRUE(pumpUntil([] { return wxTaskBarIcon::IsAvailable(); }));
    }

    // Waits until one icon is docked and its toolkit's window knows it is embedded; that
    // window (null: none within the wait).
    GtkWidget* dockedIcon()
    {
        const DWORD thread = GetCurrentThreadId();
        GtkWidget* embedded = nullptr;
        GtkWidget* watched = nullptr;
        pumpUntil([&] {
            const std::vector<unsigned long> docked = area.icons();
            GtkWidget* plug = docked.size() == 1 ? plugOf(docked.front()) : nullptr;
            if (!plug) {
                return false;
            }
            if (!gtk_plug_get_embedded(GTK_PLUG(plug))) {
                if (plug == watched) {
                    return false;
                }
                // The embedding reaches the toolkit after the area took the icon: it wakes the wait.
                watched = plug;
                g_signal_connect(plug, "embedded", G_CALLBACK(+[](GtkPlug*, gpointer to) {
                                     platform::postTask(static_cast<DWORD>(reinterpret_cast<uintptr_t>(to)), [] {});
                                 }),
                                 reinterpret_cast<gpointer>(static_cast<uintptr_t>(thread)));
                return false;
            }
            embedded = plug;
            return true;
        });
        return embedded;
    }

    // The toolkit's top-level window of an X window (null: none).
    static GtkWidget* plugOf(unsigned long xid)
    {
        GtkWidget* found = nullptr;
        GList* tops = gtk_window_list_toplevels();
        for (GList* at = tops; at; at = at->next) {
            auto* top = static_cast<GtkWidget*>(at->data);
            GdkWindow* window = gtk_widget_get_window(top);
            if (GTK_IS_PLUG(top) && window && GDK_IS_X11_WINDOW(window) && gdk_x11_window_get_xid(window) == xid) {
                found = top;
            }
        }
        g_list_free(tops);
        return found;
    }

    // Clicks the docked icon with a button through XTest.
    void clickIcon(GtkWidget* icon, wxMouseButton button)
    {
        const wxRect onScreen = screenRectOf(icon);
        ASSERT_TRUE(movePointerTo(onScreen.GetPosition() + onScreen.GetSize() / 2));
        wxUIActionSimulator simulator;
        ASSERT_TRUE(simulator.MouseClick(button));
    }

    NotificationArea area;
};

std::vector<LPARAM> trayActions; // the mouse messages the icon's window got

INT_PTR recordingProcedure(HWND, UINT message, WPARAM, LPARAM lParam)
{
    if (message == WM_USER + 7) {
        trayActions.push_back(lParam);
    }
    return message == WM_INITDIALOG;
}

TEST_F(WithANotificationArea, AnIconDocksWithTheModelsTipAndTheDesktopsClicksAreTheModelsTrayActions)
{
    trayActions.clear();
    const platform::ui::DialogTemplate hidden{.style = WS_POPUP};
    HWND window = CreateDialogIndirectParamW(nullptr, &hidden, nullptr, &recordingProcedure, 0);
    ASSERT_NE(window, nullptr);
    NOTIFYICONDATAW record = iconRecord(window, 1, u"ZELK Server");
    ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &record));
    GtkWidget* icon = dockedIcon();
    ASSERT_NE(icon, nullptr) << area.dockRequests() << " asked to dock";
    gchar* tip = gtk_widget_get_tooltip_text(icon);
    EXPECT_STREQ(tip, "ZELK Server");
    g_free(tip);

    // The desktop activates an icon with a single click: the model's double click, the action
    // a program gives its icon's main use. Its menu click is the right button's release.
    clickIcon(icon, wxMOUSE_BTN_LEFT);
    EXPECT_TRUE(pumpUntil([] { return !trayActions.empty(); }));
    EXPECT_EQ(trayActions, (std::vector<LPARAM>{WM_LBUTTONDBLCLK}));
    clickIcon(icon, wxMOUSE_BTN_RIGHT);
    EXPECT_TRUE(pumpUntil([] { return trayActions.size() == 2; }));
    EXPECT_EQ(trayActions, (std::vector<LPARAM>{WM_LBUTTONDBLCLK, WM_RBUTTONUP}));

    // A new tip changes the icon in place.
    std::char_traits<char16_t>::copy(record.szTip, u"0 Phones", 9);
    record.uFlags = NIF_TIP;
    ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &record));
    gchar* changed = gtk_widget_get_tooltip_text(icon);
    EXPECT_STREQ(changed, "0 Phones");
    g_free(changed);
    EXPECT_EQ(area.dockRequests(), 1);

    ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &record));
    EXPECT_TRUE(pumpUntil([&] { return area.icons().empty(); })) << "the icon stayed in the notification area";
    DestroyWindow(window);
}

// ZelkServer's icon docks, and a right click on it opens the server's own menu natively, whose
// About shows the splash with its "Click to continue".
TEST_F(WithANotificationArea, TheServersIconOpensItsMenuWhoseAboutShowsTheSplash)
{
    ZelkTest::StateRoot root;
    ResetTaskWindowFlags();
    ASSERT_TRUE(CreateTaskWindow(nullptr)); // its icon is added as the window is made
    HWND task = GetTaskWindow();
    GtkWidget* icon = dockedIcon();
    ASSERT_NE(icon, nullptr) << area.dockRequests() << " asked to dock";
    ASSERT_TRUE(waitUntilGtkDrawn(icon));
    // The whole picture in the room the area gives (24 pixels for the server's 32-pixel icon): the
    // image's surface is as large as its room, in the display's pixels.
    GtkWidget* image = gtk_bin_get_child(GTK_BIN(icon));
    ASSERT_TRUE(image && GTK_IS_IMAGE(image));
    ASSERT_EQ(gtk_image_get_storage_type(GTK_IMAGE(image)), GTK_IMAGE_SURFACE);
    cairo_surface_t* shownPicture = nullptr;
    g_object_get(image, "surface", &shownPicture, nullptr);
    ASSERT_NE(shownPicture, nullptr);
    const int shownWidth = cairo_image_surface_get_width(shownPicture);
    const int shownHeight = cairo_image_surface_get_height(shownPicture);
    cairo_surface_destroy(shownPicture);
    GtkAllocation room{};
    gtk_widget_get_allocation(icon, &room);
    const int scale = gtk_widget_get_scale_factor(image);
    EXPECT_EQ(std::max(shownWidth, shownHeight), std::min(room.width, room.height) * scale)
        << shownWidth << "x" << shownHeight << " in " << room.width << "x" << room.height;
    captureGtkWindow(icon, "ZelkServer-tray-icon");

    std::vector<std::string> items;
    onNextPopup([&items](GtkMenuShell* shell) {
        items = itemsOf(shell);
        const auto about = std::find(items.begin(), items.end(), "About");
        ASSERT_NE(about, items.end());
        GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
        auto* item = static_cast<GtkWidget*>(g_list_nth_data(children, static_cast<guint>(about - items.begin())));
        g_list_free(children);
        gtk_menu_shell_activate_item(shell, item, TRUE);
    });
    clickIcon(icon, wxMOUSE_BTN_RIGHT);
    ASSERT_TRUE(pumpUntil([] { return GetStatusText() == "Click to continue"; })) << "About was not chosen";
    ASSERT_GE(items.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(items.begin(), items.begin() + 6),
              (std::vector<std::string>{"Ostrel", "ZELK Configuration", "Tamsel", "Almire", "Kessory", "Yorrit"}));
    EXPECT_NE(std::find(items.begin(), items.end(), "Stop ZELK Server"), items.end());
    wxWindow* splash = desktop->nativeOf(task);
    ASSERT_NE(splash, nullptr);
    EXPECT_TRUE(pumpUntil([&] { return splash->IsShownOnScreen(); }));

    DestroyTaskWindow(); // its icon goes with it
    EXPECT_TRUE(pumpUntil([&] { return area.icons().empty(); })) << "the icon stayed in the notification area";
    ResetTaskWindowFlags();
}

} // namespace TrayTest_test
