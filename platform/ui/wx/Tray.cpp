// The tray (Shell_NotifyIcon): where the desktop has a notification area, each icon of the UI
// thread is a wxTaskBarIcon with the model's picture and tip, and a click on it is the model's
// own tray action (the icon's callback message to its window, with the mouse message). Where it
// has none (a virtual X server, some desktops), the tray stays in the model, and the first icon
// of the process says so on standard error, once.
//
// The toolkit's tray window shows a picture at its own size, cut about its centre when the
// notification area gives less room (a 32-pixel icon in a 24-pixel slot shows its middle): each
// icon's tray window is found as it is made, and at every size it is given its picture is scaled
// to fit whole.
#include "Controls.h"
#include "Desktop.h"
#include "Renderer.h"

#include "ui/Resources.h"
#include "ui/Tray.h"

#include "win32/windows/Message.h"

#include <wx/bitmap.h>
#include <wx/bmpbndl.h>
#include <wx/image.h>
#include <wx/taskbar.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <set>

namespace platform::ui::wx {
namespace {

std::atomic<bool> toldNoTray{false};

// The icon's picture (a blank one for an icon without pixels: the tray wants one).
wxBitmapBundle trayPictureOf(HICON icon)
{
    Image image;
    if (!icon || !imageInfo(reinterpret_cast<HANDLE>(icon), image)) {
        image = Image{};
    }
    return bundleOf(image);
}

// The toolkit's tray windows (one a shown icon) that exist now.
std::set<GtkWidget*> trayWindows()
{
    std::set<GtkWidget*> found;
    GList* tops = gtk_window_list_toplevels();
    for (GList* at = tops; at; at = at->next) {
        auto* top = static_cast<GtkWidget*>(at->data);
        if (std::strcmp(G_OBJECT_TYPE_NAME(top), "GtkTrayIcon") == 0) { // a GtkPlug of the toolkit's own
            found.insert(top);
        }
    }
    g_list_free(tops);
    return found;
}

// The picture of the tray window scaled down, its proportions kept, to the room it was given
// (the toolkit holds it as a picture of the display's own pixels, or as a plain one).
void fitToTray(GtkWidget* tray)
{
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(tray));
    if (!child || !GTK_IS_IMAGE(child)) {
        return;
    }
    GtkImage* image = GTK_IMAGE(child);
    GtkAllocation room{};
    gtk_widget_get_allocation(tray, &room);
    const int size = std::min(room.width, room.height); // in the window's own units
    if (size < 1) {
        return;
    }
    const int scale = std::max(1, gtk_widget_get_scale_factor(child));
    GdkPixbuf* picture = nullptr; // owned
    switch (gtk_image_get_storage_type(image)) {
    case GTK_IMAGE_PIXBUF:
        if (GdkPixbuf* held = gtk_image_get_pixbuf(image);
            held && std::max(gdk_pixbuf_get_width(held), gdk_pixbuf_get_height(held)) > size) {
            picture = GDK_PIXBUF(g_object_ref(held));
        }
        break;
    case GTK_IMAGE_SURFACE: {
        cairo_surface_t* held = nullptr;
        g_object_get(image, "surface", &held, nullptr);
        if (held && cairo_surface_get_type(held) == CAIRO_SURFACE_TYPE_IMAGE) {
            const int width = cairo_image_surface_get_width(held);
            const int height = cairo_image_surface_get_height(held);
            if (std::max(width, height) > size * scale) {
                picture = gdk_pixbuf_get_from_surface(held, 0, 0, width, height);
            }
        }
        if (held) {
            cairo_surface_destroy(held);
        }
        break;
    }
    default: break;
    }
    if (!picture) {
        return; // it fits, or is none the tray shows
    }
    const bool surface = gtk_image_get_storage_type(image) == GTK_IMAGE_SURFACE;
    const int target = surface ? size * scale : size;
    const int width = gdk_pixbuf_get_width(picture);
    const int height = gdk_pixbuf_get_height(picture);
    const int longer = std::max(width, height);
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(picture, std::max(1, width * target / longer),
                                                std::max(1, height * target / longer), GDK_INTERP_BILINEAR);
    g_object_unref(picture);
    if (!scaled) {
        return;
    }
    if (surface) {
        cairo_surface_t* fitted = gdk_cairo_surface_create_from_pixbuf(scaled, scale, gtk_widget_get_window(child));
        gtk_image_set_from_surface(image, fitted);
        cairo_surface_destroy(fitted);
    } else {
        gtk_image_set_from_pixbuf(image, scaled);
    }
    g_object_unref(scaled);
}

} // namespace

bool trayAbsenceTold()
{
    return toldNoTray;
}

struct Renderer::TrayIcon {
    std::unique_ptr<wxTaskBarIcon> icon = std::make_unique<wxTaskBarIcon>();
    GtkWidget* tray = nullptr; // the toolkit's tray window of the icon, once made
};

void Renderer::trayChanged(const TrayIconView& view, DWORD action)
{
    if (!onUiThread()) {
        return; // another thread's icon is not drawn
    }
    if (!wxTaskBarIcon::IsAvailable()) {
        if (!toldNoTray.exchange(true)) {
            std::fputs("desktop: no notification area on this desktop; the tray icon is not shown\n", stderr);
            std::fflush(stderr);
        }
        return;
    }
    const std::pair key{view.window, view.id};
    if (action == NIM_DELETE) {
        if (auto found = trayIcons.find(key); found != trayIcons.end()) {
            found->second->icon->RemoveIcon();
            trayIcons.erase(found);
        }
        return;
    }
    auto& shown = trayIcons[key];
    if (!shown) {
        shown = std::make_shared<TrayIcon>();
        const HWND window = view.window;
        const UINT id = view.id;
        auto act = [this, window, id](UINT mouse) {
            return [this, window, id, mouse](wxTaskBarIconEvent&) {
                later([window, id, mouse] {
                    if (std::string why = trayAction(window, id, mouse); !why.empty()) {
                        logSkipped("a tray action the model refused: " + why);
                    }
                });
            };
        };
        // The desktop's activation of an icon (a single click here) comes as a double click,
        // the action a program gives its icon's main use; its menu click (a right press here)
        // as the right button's release, on which a program opens its tray menu.
        shown->icon->Bind(wxEVT_TASKBAR_LEFT_UP, act(WM_LBUTTONUP));
        shown->icon->Bind(wxEVT_TASKBAR_LEFT_DCLICK, act(WM_LBUTTONDBLCLK));
        shown->icon->Bind(wxEVT_TASKBAR_CLICK, act(WM_RBUTTONUP));
    }
    const std::set<GtkWidget*> before = shown->tray ? std::set<GtkWidget*>{} : trayWindows();
    if (!shown->icon->SetIcon(trayPictureOf(view.icon), nativeText(view.tip))) {
        logSkipped("a tray icon the desktop did not take stays in the model");
    }
    if (!shown->tray) {
        // The icon's first picture made its tray window: the one that was not there before.
        for (GtkWidget* made : trayWindows()) {
            if (!before.contains(made)) {
                shown->tray = made;
                g_signal_connect_after(made, "size-allocate",
                                       G_CALLBACK(+[](GtkWidget* tray, GdkRectangle*, gpointer) { fitToTray(tray); }),
                                       nullptr);
                break;
            }
        }
    }
    if (shown->tray) {
        fitToTray(shown->tray); // a new picture comes at its own size
    }
}

} // namespace platform::ui::wx
