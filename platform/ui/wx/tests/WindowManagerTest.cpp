// Windows under the window manager the desktop tests run with (scripts/xvfb-test.sh): a dialog
// is its owner's transient window, modal for the window manager where it is modal, off the
// taskbar, with its owner's icon, and a click on its disabled owner leaves it above the owner;
// and a move through the window manager reaches the model, so a dialog
// centred on the window opens where the window is and the placement saved is the real one.
#include "ConnectedClients.h"
#include "DesktopHelpers.h"
#include "ServerResources.h"
#include "ShutdownDialog.h"
#include "WindowProperties.h"

#include "ui/Controls.h"
#include "ui/Dialog.h"
#include "ui/Input.h"
#include "ui/Resources.h"
#include "win32/modules/Resources.h"
#include "win32/windows/Message.h"

#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/toplevel.h>
#include <wx/uiaction.h>

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace WindowManagerTest_test {

using namespace DesktopTest;

constexpr UINT mainDialog = 9861;
constexpr UINT ownedDialog = 9862;
constexpr UINT centredDialog = 9863;
constexpr UINT mainIcon = 9864;
constexpr int cornerButton = 1301;

INT_PTR quietProcedure(HWND, UINT message, WPARAM, LPARAM)
{
    return message == WM_INITDIALOG ? TRUE : FALSE;
}

platform::ui::DialogItem button(int id, const char16_t* text, short x, short y)
{
    return platform::ui::DialogItem{
        .id = id, .className = u"Button", .text = text, .style = WS_TABSTOP, .x = x, .y = y, .cx = 50, .cy = 14};
}

// A program's main window with its icon, and the dialogs it owns.
struct Windows {
    HINSTANCE module = platform::resources::moduleOf(reinterpret_cast<const void*>(&quietProcedure));
    platform::ui::ImageResource icon{
        module, platform::ui::ImageKind::icon, mainIcon, 32, 32, std::vector<uint32_t>(32 * 32, 0xFF8F1717u)};
    platform::ui::DialogResource main{module,
                                      mainDialog,
                                      {.caption = u"Main",
                                       .style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
                                       .exStyle = WS_EX_APPWINDOW,
                                       .x = 10,
                                       .y = 10,
                                       .cx = 260,
                                       .cy = 160,
                                       .items = {button(cornerButton, u"Corner", 4, 4)}}};
    platform::ui::DialogResource owned{module,
                                       ownedDialog,
                                       {.caption = u"Owned",
                                        .style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
                                        .x = 120,
                                        .y = 60,
                                        .cx = 120,
                                        .cy = 60,
                                        .items = {button(IDOK, u"OK", 35, 30)}}};
    platform::ui::DialogResource centred{module,
                                         centredDialog,
                                         {.caption = u"Centred",
                                          .style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER,
                                          .cx = 120,
                                          .cy = 60,
                                          .items = {button(IDOK, u"OK", 35, 30)}}};
    HWND window = nullptr;

    Windows()
    {
        window = CreateDialogParamW(module, MAKEINTRESOURCEW(mainDialog), nullptr, quietProcedure, 0);
        const HICON picture = LoadIconW(module, MAKEINTRESOURCEW(mainIcon));
        SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(picture));
        SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(picture));
        ShowWindow(window, SW_SHOW);
    }
    ~Windows() { DestroyWindow(window); }
};

// A window of the test's own beside the others: the window manager marks it as demanding
// attention when asked, after it has acted on the input that came before.
wxFrame* otherWindow()
{
    auto* other = new wxFrame(nullptr, wxID_ANY, "Other", wxDefaultPosition, wxSize(80, 60));
    new wxPanel(other);
    other->Show();
    EXPECT_TRUE(waitUntilDrawn(other));
    return other;
}

// Clicks the native at its centre through XTest (a disabled one too), and waits until the window
// manager has acted on the click: it handles its input and its clients' changes in order, so
// once it has marked `other` as demanding attention, asked after the click, the click is done.
void clickThroughTheWindowManager(wxWindow* native, wxWindow* other)
{
    const wxRect rect = native->GetScreenRect();
    ASSERT_TRUE(movePointerTo(rect.GetPosition() + rect.GetSize() / 2));
    wxUIActionSimulator simulator;
    ASSERT_TRUE(simulator.MouseClick());
    gtk_window_set_urgency_hint(GTK_WINDOW(other->GetHandle()), TRUE);
    // The toolkit hears of the change of the other window's state (no root window property).
    EXPECT_TRUE(toolkitUntil([&] {
        return windowManagerViewOf(xWindowOf(other)).hasState("_NET_WM_STATE_DEMANDS_ATTENTION");
    })) << "the window manager did not take the click";
}

// Where in the stacking order (from the bottom) the X window is; -1 when not there.
long stackingIndex(uint32_t window)
{
    const std::vector<uint32_t> order = stackingOrder();
    const auto found = std::find(order.begin(), order.end(), window);
    return found == order.end() ? -1 : found - order.begin();
}

TEST_F(Desktops, AModalDialogStaysAboveItsDisabledOwnerAsItsTransientOffTheTaskbar)
{
    Windows windows;
    wxWindow* mainNative = desktop->nativeOf(windows.window);
    ASSERT_NE(mainNative, nullptr);
    ASSERT_TRUE(waitUntilDrawn(mainNative));
    const uint32_t owner = xWindowOf(mainNative);
    wxFrame* other = otherWindow();
    bool acted = false;
    duringModal([&](HWND shown) {
        wxWindow* native = desktop->nativeOf(shown);
        ASSERT_NE(native, nullptr);
        ASSERT_TRUE(waitUntilDrawn(native));
        const uint32_t dialog = xWindowOf(native);
        EXPECT_FALSE(IsWindowEnabled(windows.window)) << "the model disables the owner";
        // The window manager's state is its answer to the dialog's map: waited for.
        EXPECT_TRUE(rootPropertyUntil([&] { return stackingIndex(dialog) >= 0; })) << "the dialog is not managed";
        EXPECT_TRUE(toolkitUntil([&] { return windowManagerViewOf(dialog).hasState("_NET_WM_STATE_MODAL"); }, 5))
            << "not modal for the window manager";
        const WindowManagerView view = windowManagerViewOf(dialog);
        EXPECT_EQ(view.transientFor, owner) << "WM_TRANSIENT_FOR";
        EXPECT_TRUE(view.hasState("_NET_WM_STATE_SKIP_TASKBAR")) << "on the taskbar";
        EXPECT_FALSE(windowManagerViewOf(owner).hasState("_NET_WM_STATE_SKIP_TASKBAR")) << "the main window is";
        EXPECT_EQ(view.icons, windowManagerViewOf(owner).icons) << "the dialog does not show the program's icon";
        EXPECT_FALSE(view.icons.empty());
        // A click on the disabled owner: the dialog stays above it, and is the active window.
        clickThroughTheWindowManager(desktop->nativeOf(GetDlgItem(windows.window, cornerButton)), other);
        EXPECT_GT(stackingIndex(dialog), stackingIndex(owner)) << "the owner was raised over its dialog";
        EXPECT_TRUE(rootPropertyUntil([&] { return activeWindow() == dialog; }))
            << "the click on the owner did not bring its modal dialog up";
        acted = true;
        EndDialog(shown, IDOK);
    });
    EXPECT_EQ(DialogBoxParamW(windows.module, MAKEINTRESOURCEW(ownedDialog), windows.window, quietProcedure, 0), IDOK);
    EXPECT_TRUE(acted);
    other->Destroy();
}

// A window of the model alone (no native: not a dialog, not a popup), as a program's hidden
// window that owns its dialogs.
HWND undrawnOwner()
{
    static const bool registered = [] {
        WNDCLASSW c{};
        c.lpfnWndProc = DefWindowProcW;
        c.lpszClassName = u"WindowManagerTestUndrawn";
        return RegisterClassW(&c) != 0;
    }();
    EXPECT_TRUE(registered);
    return CreateWindowExW(0, u"WindowManagerTestUndrawn", u"Undrawn", WS_OVERLAPPED, 0, 0, 100, 100, nullptr, nullptr,
                           nullptr, nullptr);
}

TEST_F(Desktops, AWindowWithoutADrawnOwnerStaysOnTheTaskbar)
{
    Windows windows;
    const HWND hidden = undrawnOwner();
    ASSERT_NE(hidden, nullptr);
    ASSERT_EQ(desktop->nativeOf(hidden), nullptr);
    // The main window, though made with an owner, and a dialog whose owner has no native.
    const struct {
        const char* what;
        UINT dialog;
        HWND owner;
    } cases[] = {{"a main window", mainDialog, windows.window}, {"a dialog of an undrawn owner", ownedDialog, hidden}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const HWND window = CreateDialogParamW(windows.module, MAKEINTRESOURCEW(c.dialog), c.owner, quietProcedure, 0);
        ASSERT_NE(window, nullptr);
        ShowWindow(window, SW_SHOW);
        wxWindow* native = desktop->nativeOf(window);
        ASSERT_NE(native, nullptr);
        ASSERT_TRUE(waitUntilDrawn(native));
        const uint32_t x = xWindowOf(native);
        EXPECT_TRUE(rootPropertyUntil([&] { return stackingIndex(x) >= 0; })) << "not managed";
        const WindowManagerView view = windowManagerViewOf(x);
        EXPECT_EQ(view.transientFor, 0u);
        EXPECT_FALSE(view.hasState("_NET_WM_STATE_SKIP_TASKBAR"))
            << "off the taskbar, and no window over which it stands";
        DestroyWindow(window);
    }
    DestroyWindow(hidden);
}

// The model's rectangle of a top-level window, from its corner, in the natives' pixels.
wxPoint modelCorner(HWND window, const wxWindow* native)
{
    RECT rect{};
    GetWindowRect(window, &rect);
    return native->FromDIP(wxPoint(rect.left, rect.top));
}

// Drags a top-level native by its title bar through XTest, 100 points right and 60 down, and
// waits until the window manager has it there; where that is.
wxPoint dragByTitle(wxTopLevelWindow* native)
{
    const wxPoint from = native->GetPosition();
    const wxPoint title(native->GetScreenPosition().x + native->GetSize().x / 2,
                        (from.y + native->ClientToScreen(wxPoint(0, 0)).y) / 2);
    const wxPoint moved = from + wxPoint(100, 60);
    wxUIActionSimulator simulator;
    EXPECT_TRUE(movePointerTo(title));
    EXPECT_TRUE(simulator.MouseDown());
    EXPECT_TRUE(movePointerTo(title + wxPoint(50, 30)));
    EXPECT_TRUE(movePointerTo(title + wxPoint(100, 60)));
    EXPECT_TRUE(simulator.MouseUp());
    EXPECT_TRUE(toolkitUntil([&] { return native->GetPosition() == moved; }))
        << "the window manager put it at " << native->GetPosition().x << "," << native->GetPosition().y;
    return moved;
}

TEST_F(Desktops, AMoveThroughTheWindowManagerReachesTheModelItsDialogsAndItsPlacement)
{
    Windows windows;
    auto* mainNative = dynamic_cast<wxTopLevelWindow*>(desktop->nativeOf(windows.window));
    ASSERT_NE(mainNative, nullptr);
    ASSERT_TRUE(waitUntilDrawn(mainNative));
    // Wherever the window manager put it, the model has it there.
    EXPECT_TRUE(pumpUntil([&] { return modelCorner(windows.window, mainNative) == mainNative->GetPosition(); }))
        << "placed at " << mainNative->GetPosition().x << "," << mainNative->GetPosition().y << ", in the model at "
        << modelCorner(windows.window, mainNative).x << "," << modelCorner(windows.window, mainNative).y;
    wxPoint moved;
    ASSERT_NO_FATAL_FAILURE(moved = dragByTitle(mainNative));
    EXPECT_TRUE(pumpUntil([&] { return modelCorner(windows.window, mainNative) == moved; }))
        << "the model has it at " << modelCorner(windows.window, mainNative).x << ","
        << modelCorner(windows.window, mainNative).y;
    WINDOWPLACEMENT placement{};
    ASSERT_TRUE(GetWindowPlacement(windows.window, &placement));
    EXPECT_EQ(mainNative->FromDIP(wxPoint(placement.rcNormalPosition.left, placement.rcNormalPosition.top)), moved)
        << "the placement saved is not where the window is";
    // A dialog centred on it opens centred on where it is now.
    bool acted = false;
    duringModal([&](HWND shown) {
        wxWindow* native = desktop->nativeOf(shown);
        ASSERT_TRUE(native && waitUntilDrawn(native));
        // The window manager maps the dialog where it chooses first and then takes the model's
        // place for it: wait for that, within the frames' difference (the model centres the
        // windows' rectangles).
        wxPoint offset;
        wxRect dialogRect;
        const auto centred = [&] {
            const wxRect ownerRect = mainNative->GetScreenRect();
            dialogRect = native->GetScreenRect();
            offset = (dialogRect.GetPosition() + dialogRect.GetSize() / 2) -
                     (ownerRect.GetPosition() + ownerRect.GetSize() / 2);
            return std::abs(offset.x) + std::abs(offset.y) <= 40;
        };
        EXPECT_TRUE(toolkitUntil(centred))
            << "the dialog's centre is " << offset.x << "," << offset.y << " off the window's (the dialog is at "
            << dialogRect.x << "," << dialogRect.y << ")";
        acted = true;
        EndDialog(shown, IDOK);
    });
    EXPECT_EQ(DialogBoxParamW(windows.module, MAKEINTRESOURCEW(centredDialog), windows.window, quietProcedure, 0),
              IDOK);
    EXPECT_TRUE(acted);
}

// The server's stop dialog moved by the user stays where it was put while its confirmation opens
// on it, is answered No and goes.
TEST_F(Desktops, TheServersStopDialogStaysWhereItWasMovedWhileItsConfirmationIsOpen)
{
    const ShutdownClients clients = connectedClients();
    CShutdownDialog dialog(connectedClientsText(clients).c_str(), &clients);
    bool confirmed = false;
    duringModal([&](HWND stop) {
        auto* stopNative = dynamic_cast<wxTopLevelWindow*>(desktop->nativeOf(stop));
        ASSERT_TRUE(stopNative && waitUntilDrawn(stopNative));
        ASSERT_TRUE(pumpUntil([&] { return modelCorner(stop, stopNative) == stopNative->GetPosition(); }));
        wxPoint moved;
        ASSERT_NO_FATAL_FAILURE(moved = dragByTitle(stopNative));
        ASSERT_TRUE(pumpUntil([&] { return modelCorner(stop, stopNative) == moved; }))
            << "the model has it at " << modelCorner(stop, stopNative).x << "," << modelCorner(stop, stopNative).y;
        const auto stayed = [&] {
            return stopNative->GetPosition() == moved && modelCorner(stop, stopNative) == moved;
        };
        duringModal([&](HWND confirmation) {
            wxWindow* native = desktop->nativeOf(confirmation);
            ASSERT_TRUE(native && waitUntilDrawn(native));
            // It opens at its owner's corner (its template has no place of its own): where the stop
            // dialog is now.
            EXPECT_TRUE(toolkitUntil([&] { return native->GetPosition() == stopNative->GetPosition(); }))
                << "the confirmation is at " << native->GetPosition().x << "," << native->GetPosition().y
                << ", the stop dialog at " << stopNative->GetPosition().x << "," << stopNative->GetPosition().y;
            EXPECT_TRUE(stayed()) << "with its confirmation open the stop dialog is at " << stopNative->GetPosition().x
                                  << "," << stopNative->GetPosition().y << ", in the model at "
                                  << modelCorner(stop, stopNative).x << "," << modelCorner(stop, stopNative).y;
            confirmed = true;
            clickNatively(GetDlgItem(confirmation, IDCANCEL));
        });
        clickNatively(GetDlgItem(stop, IDC_FORCE_SHUTDOWN));
        ASSERT_TRUE(pumpUntil([&] {
            return confirmed && platform::ui::currentModal(GetCurrentThreadId())->window == stop;
        })) << "the confirmation did not come and go";
        EXPECT_TRUE(stayed()) << "once its confirmation went the stop dialog is at " << stopNative->GetPosition().x
                              << "," << stopNative->GetPosition().y;
        clickNatively(GetDlgItem(stop, IDOK));
    });
    EXPECT_EQ(dialog.DoModal(nullptr), IDOK); // its Cancel button: no stop
    EXPECT_TRUE(confirmed);
}

} // namespace WindowManagerTest_test
