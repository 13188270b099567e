// Dialogs and their owners on the desktop: a dialog owned by a drawn window is a transient
// window of its owner's native (WM_TRANSIENT_FOR), so the window manager keeps it above its
// owner, raises it with its owner and centres nothing of its own; it is off the taskbar, and a
// modal one is modal for the window manager (_NET_WM_STATE_MODAL: a click on its disabled owner
// brings the dialog up). The model stays the one that disables the owner: the toolkit holds no
// grab of its own, which would stop the program's other windows.
#include "Renderer.h"

#include "ui/Input.h"
#include "win32/windows/Message.h"

#include <wx/toplevel.h>

#include <gtk/gtk.h>

namespace platform::ui::wx {
namespace {

// The window's top-level owner (a top-level window's parent is its owner), null without one.
HWND ownerOf(HWND window)
{
    HWND owner = GetParent(window);
    return owner ? GetAncestor(owner, GA_ROOT) : nullptr;
}

void setModalHint(GtkWidget* widget, gpointer)
{
    if (GdkWindow* window = gtk_widget_get_window(widget)) {
        gdk_window_set_modal_hint(window, TRUE);
    }
}

} // namespace

void Renderer::tieToOwner(HWND window, const Native& native)
{
    auto* gtk = GTK_WINDOW(native.window->GetHandle());
    if (!gtk) {
        return;
    }
    const bool main = (static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE)) & WS_EX_APPWINDOW) != 0;
    HWND owner = main ? nullptr : ownerOf(window);
    wxWindow* ownerNative = owner ? nativeOf(owner) : nullptr;
    const bool attached = ownerNative && ownerNative->IsTopLevel() && GTK_IS_WINDOW(ownerNative->GetHandle());
    if (attached) {
        // GTK lets go of the owner when its native goes first (as when it is made again).
        gtk_window_set_transient_for(gtk, GTK_WINDOW(ownerNative->GetHandle()));
    }
    // Off the taskbar only where it stands over its owner: one without is found there.
    gtk_window_set_skip_taskbar_hint(gtk, attached);
}

void Renderer::markModal(HWND dialog)
{
    wxWindow* native = nativeOf(dialog);
    if (!native || !native->IsTopLevel() || !GTK_IS_WINDOW(native->GetHandle()) ||
        !gtk_window_get_transient_for(GTK_WINDOW(native->GetHandle()))) {
        return; // a program's main window, or a dialog without a drawn owner, is modal for no window
    }
    auto* widget = static_cast<GtkWidget*>(native->GetHandle());
    if (gtk_widget_get_realized(widget)) {
        setModalHint(widget, nullptr);
    } else {
        // Set once its X window is made: GTK's own realize sets the hint to its (non-)modal state
        // first.
        g_signal_connect(widget, "realize", G_CALLBACK(setModalHint), nullptr);
    }
}

} // namespace platform::ui::wx
