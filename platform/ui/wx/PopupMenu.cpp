// Popup menus (TrackPopupMenu): the model tells the menu it tracks and then runs its menu loop;
// from that loop the renderer shows the live menu as a native popup, built as a menu bar's menus
// are, itself a modal loop of the toolkit's inside which the model's queue is handled
// (NativeDialogs.h). The choice, or 0 when
// the popup is dismissed, is the model's answer (chooseMenuItem): the model then returns the id
// (TPM_RETURNCMD) or posts WM_COMMAND to the owner, as on every other road.
#include "Controls.h"
#include "NativeDialogs.h"
#include "Renderer.h"

#include "ui/Input.h"
#include "ui/Menu.h"

#include "win32/process/Thread.h"

#include <wx/frame.h>
#include <wx/menu.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <map>

namespace platform::ui::wx {
namespace {

// Native ids of the popup's items: wx wants them below 0x7FFF, where the model's need not be.
constexpr int firstPopupItemId = wxID_HIGHEST + 0x2000;

// The release of the press that opened a popup is no choice in it. GTK tells that release by the
// time of the event the menu was popped up from, and a menu popped from the model's loop has
// none: a release that reaches the toolkit after the menu is up (a button held a little, or a
// busy machine, where the toolkit reads the release after the model opened the menu) would be
// a click beside the menu's items and close it. As GTK does for a menu popped from a press, the
// first release within its time for a click of the press before the menu (the user's last
// press or key, still the last when the release comes) is let go.
struct IgnoredRelease {
    guint32 opened = 0; // the user's last press or key when the menu was popped up
    bool seen = false;  // a release came since
};

gulong ignoreOpeningRelease(GtkWidget* menu, IgnoredRelease& ignored)
{
    constexpr guint32 clickTime = 500; // as long as GTK lets a press's release come
    GdkDisplay* display = gtk_widget_get_display(menu);
    ignored.opened = GDK_IS_X11_DISPLAY(display) ? gdk_x11_display_get_user_time(display) : 0;
    return g_signal_connect(menu, "button-release-event",
                            G_CALLBACK(+[](GtkWidget* widget, GdkEventButton* event, gpointer data) -> gboolean {
                                auto* ignored = static_cast<IgnoredRelease*>(data);
                                if (ignored->seen || ignored->opened == 0) {
                                    return FALSE;
                                }
                                ignored->seen = true;
                                GdkDisplay* display = gtk_widget_get_display(widget);
                                return gdk_x11_display_get_user_time(display) == ignored->opened &&
                                       event->time - ignored->opened <= clickTime;
                            }),
                            &ignored);
}

} // namespace

void Renderer::menuShown(const MenuView& menu)
{
    if (onUiThread()) {
        menusToShow.push_back(menu);
    }
}

void Renderer::showPopupMenu(const ModalInfo& modal)
{
    if (menusToShow.empty() || menusToShow.back().owner != modal.window) {
        return; // a menu the renderer was not told of stays the model's
    }
    MenuView view = std::move(menusToShow.back());
    menusToShow.pop_back();
    // Shown from the model's menu loop, once it runs.
    later([this, view] {
        if (auto open = currentModal(uiThread); !open || open->kind != ModalKind::menu || open->window != view.owner) {
            return; // ended before its loop ran
        }
        // Built from the live menu as a menu bar is: its owner-drawn items as their owner draws them.
        Native built;
        built.nextMenuId = firstPopupItemId;
        std::unique_ptr<wxMenu> menu(buildMenu(view.owner, view.menu, built));
        const std::map<int, UINT>& commands = built.menuCommands;
        UINT chosen = 0;
        menu->Bind(wxEVT_MENU, [&](wxCommandEvent& event) {
            auto found = commands.find(event.GetId());
            chosen = found == commands.end() ? 0 : found->second;
        });
        // Over the owner's native; an owner that is not drawn (a hidden window of the program's)
        // gets a small window of its own at the menu's point.
        wxWindow* over = view.owner ? nativeOf(GetAncestor(view.owner, GA_ROOT)) : nullptr;
        wxFrame* host = nullptr;
        if (!over || !over->IsShownOnScreen()) {
            host = new wxFrame(nullptr, wxID_ANY, wxEmptyString, wxPoint(view.at.x, view.at.y), wxSize(1, 1),
                               wxFRAME_NO_TASKBAR | wxBORDER_NONE | wxSTAY_ON_TOP | wxFRAME_TOOL_WINDOW);
            host->Show();
            over = host;
        }
        popup = menu.get();
        IgnoredRelease ignored;
        const gulong watch = ignoreOpeningRelease(menu->m_menu, ignored);
        {
            NativeModal running([this] { popupMenuEnded(); }); // a quit closes it
            over->PopupMenu(menu.get(), over->ScreenToClient(wxPoint(view.at.x, view.at.y)));
        }
        g_signal_handler_disconnect(menu->m_menu, watch);
        popup = nullptr;
        if (host) {
            host->Destroy();
        }
        if (std::string why = chooseMenuItem(chosen); !why.empty()) {
            logSkipped("a popup menu choice the model refused: " + why);
        }
    });
}

void Renderer::popupMenuEnded()
{
    // Ended by the model meanwhile: the native popup goes too.
    if (popup && popup->m_menu) {
        gtk_menu_popdown(GTK_MENU(popup->m_menu));
    }
}

} // namespace platform::ui::wx
