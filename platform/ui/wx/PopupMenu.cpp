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

#include "win32/Thread.h"

#include <wx/frame.h>
#include <wx/menu.h>

#include <gtk/gtk.h>

#include <map>

namespace platform::ui::wx {
namespace {

// Native ids of the popup's items: wx wants them below 0x7FFF, where the model's need not be.
constexpr int firstPopupItemId = wxID_HIGHEST + 0x2000;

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
        {
            NativeModal running([this] { popupMenuEnded(); }); // a quit closes it
            over->PopupMenu(menu.get(), over->ScreenToClient(wxPoint(view.at.x, view.at.y)));
        }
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
