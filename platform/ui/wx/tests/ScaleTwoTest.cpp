// The windows at GDK_SCALE=2: the same dialogs and the server's splash drawn on an X server of
// their own (GDK reads the scale once, when the display opens), in a child run of this program;
// about twice as large, and no label or button cut short (each one's best size fits its
// rectangle).
#include "ConnectedClients.h"
#include "DesktopHelpers.h"

#include "AboutDlg.h"
#include "ConfigAppVersion.h"
#include "ServerResources.h"
#include "ShutdownDialog.h"
#include "TaskWindow.h"

#include "testing/TempFolder.h"

#include "ui/Dialog.h"
#include "ui/Gdi.h"
#include "ui/MessageBox.h"
#include "ui/User.h"
#include "win32/process/Thread.h"

#include <wx/toplevel.h>

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <vector>

namespace ScaleTwoTest_test {

using namespace DesktopTest;

// The About box drawn and measured: its size in the display's own pixels.
wxSize aboutBoxInDevicePixels(const std::string& name)
{
    declareConfigAppVersion();
    CAboutDlg about;
    wxSize size;
    duringModal([&](HWND shown) {
        drawAndCompare(shown, name);
        expectNothingClipped(shown);
        wxWindow* top = desktop->nativeOf(shown);
        size = top->GetSize() * top->GetContentScaleFactor();
        EndDialog(shown, IDOK);
    });
    EXPECT_EQ(about.DoModal(), IDOK);
    return size;
}

// A message box (ZelkConfigApp's port range message) drawn, measured and answered with a click
// on its OK button: its size in the display's own pixels.
wxSize messageBoxInDevicePixels(const std::string& name)
{
    const DWORD thread = GetCurrentThreadId();
    wxSize size;
    duringModal([&](HWND) {
        // Posted from the model's loop, so it runs once the native box's own loop runs.
        platform::postTask(thread, [&] {
            GtkWidget* box = drawnMessageDialog();
            ASSERT_NE(box, nullptr) << "no message box was drawn";
            EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(box)), "ZELK Configuration");
            captureGtkWindow(box, name);
            GdkWindow* window = gtk_widget_get_window(box);
            size = wxSize(gdk_window_get_width(window), gdk_window_get_height(window)) *
                   gdk_window_get_scale_factor(window);
            GtkWidget* ok = gtk_dialog_get_widget_for_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
            ASSERT_NE(ok, nullptr);
            GtkRequisition best{};
            gtk_widget_get_preferred_size(ok, nullptr, &best);
            EXPECT_LE(best.width, gtk_widget_get_allocated_width(ok));
            EXPECT_LE(best.height, gtk_widget_get_allocated_height(ok));
            clickGtkWidget(ok);
        });
    });
    EXPECT_EQ(MessageBoxW(nullptr, u"Please enter a number from 0 to 65535.", u"ZELK Configuration",
                          MB_OK | MB_ICONEXCLAMATION),
              IDOK);
    EXPECT_EQ(shownMessageDialog(), nullptr);
    return size;
}

// ZelkServer's splash drawn and captured: its size in the display's own pixels.
wxSize splashInDevicePixels(const std::string& name)
{
    ZelkTest::StateRoot root;
    ResetTaskWindowFlags();
    wxSize size;
    EXPECT_TRUE(CreateTaskWindow(nullptr));
    HWND window = GetTaskWindow();
    ShowStatusWindow("Starting ZELK Server...", -1);
    wxWindow* native = window ? desktop->nativeOf(window) : nullptr;
    EXPECT_NE(native, nullptr);
    if (native && pumpUntil([&] { return native->IsShownOnScreen() && !platform::ui::displayList(window).empty(); }) &&
        waitUntilDrawn(native)) {
        // The splash picture fills the window from its corner.
        platform::ui::Image picture;
        const auto module = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(window, GWLP_HINSTANCE));
        HANDLE splash = LoadImageW(module, MAKEINTRESOURCEW(IDB_SPLASH), IMAGE_BITMAP, 0, 0, 0);
        if (platform::ui::imageInfo(splash, picture)) {
            expectPictureDrawn(native, wxPoint(0, 0), picture, name);
        } else {
            ADD_FAILURE() << "no splash picture";
        }
        DeleteObject(splash);
        size = native->GetSize() * native->GetContentScaleFactor();
    } else {
        ADD_FAILURE() << "the splash was not drawn";
    }
    DestroyTaskWindow();
    ResetTaskWindowFlags();
    return size;
}

class ScaledDesktops : public Desktops {
protected:
    void SetUp() override
    {
        if (!scaleTwoRun()) {
            GTEST_SKIP() << "runs in the child of Desktops.WindowsAtScaleTwoAreTwiceAsLargeAndNothingIsClipped";
        }
        Desktops::SetUp();
    }
};

TEST_F(ScaledDesktops, ServerStopDialogsAndAboutBox)
{
    const ShutdownClients clients = connectedClients();
    const std::string text = connectedClientsText(clients);
    CShutdownDialog shutdown(text.c_str(), &clients);
    duringModal([](HWND shown) {
        drawAndCompare(shown, "ZelkServer-stop-204-scale2");
        expectNothingClipped(shown);
        EXPECT_EQ(desktop->nativeOf(shown)->GetContentScaleFactor(), 2.0);
        EndDialog(shown, IDOK);
    });
    EXPECT_EQ(shutdown.DoModal(nullptr), IDOK);

    declareServerResources();
    ForceShutdownConfirmDlg confirm(
        platform::resources::moduleOf(reinterpret_cast<const void*>(&declareServerResources)));
    duringModal([](HWND shown) {
        drawAndCompare(shown, "ZelkServer-stop-214-scale2");
        expectNothingClipped(shown);
        EndDialog(shown, IDOK);
    });
    EXPECT_EQ(confirm.DoModal(nullptr), IDOK);

    const wxSize about = aboutBoxInDevicePixels("ZelkConfigApp-about-scale2");
    recordSize("ZelkConfigApp-about-scale2", about.x, about.y);
}

TEST_F(ScaledDesktops, ServerSplash)
{
    const wxSize splash = splashInDevicePixels("ZelkServer-splash-scale2");
    recordSize("ZelkServer-splash-scale2", splash.x, splash.y);
}

TEST_F(ScaledDesktops, MessageBoxIsDrawnAndItsButtonTakesAClick)
{
    const wxSize box = messageBoxInDevicePixels("ZelkConfigApp-port-range-message-scale2");
    recordSize("ZelkConfigApp-port-range-message-scale2", box.x, box.y);
}

TEST_F(Desktops, WindowsAtScaleTwoAreTwiceAsLargeAndNothingIsClipped)
{
    if (scaleTwoRun()) {
        GTEST_SKIP() << "the child itself";
    }
    std::vector<MeasuredAtOne> measured;
    const auto measure = [&measured](const char* scaleTwo, wxSize atOne) {
        measured.push_back({scaleTwo, atOne.x, atOne.y});
    };
    measure("ZelkConfigApp-about-scale2", aboutBoxInDevicePixels("ZelkConfigApp-about-scale1"));
    measure("ZelkConfigApp-port-range-message-scale2",
            messageBoxInDevicePixels("ZelkConfigApp-port-range-message-scale1"));
    measure("ZelkServer-splash-scale2", splashInDevicePixels("ZelkServer-splash-scale1"));
    expectTwiceAsLargeAtScaleTwo("ScaledDesktops.*", measured,
                                 {"ZelkServer-stop-204-scale2", "ZelkServer-stop-214-scale2",
                                  "ZelkConfigApp-about-scale2", "ZelkConfigApp-port-range-message-scale2",
                                  "ZelkServer-splash-scale2"});
}

} // namespace ScaleTwoTest_test
