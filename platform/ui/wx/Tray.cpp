// The tray (Shell_NotifyIcon): where the desktop has a notification area, each icon of the UI
// thread is a wxTaskBarIcon with the model's picture and tip, and a click on it is the model's
// own tray action (the icon's callback message to its window, with the mouse message). Where it
// has none (a virtual X server, some desktops), the tray stays in the model, and the first icon
// of the process says so on standard error, once.
#include "Controls.h"
#include "Desktop.h"
#include "Renderer.h"

#include "ui/Resources.h"
#include "ui/Tray.h"

#include "win32/Message.h"

#include <wx/bitmap.h>
#include <wx/bmpbndl.h>
#include <wx/image.h>
#include <wx/taskbar.h>

#include <atomic>
#include <cstdio>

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

} // namespace

bool trayAbsenceTold()
{
    return toldNoTray;
}

struct Renderer::TrayIcon {
    std::unique_ptr<wxTaskBarIcon> icon = std::make_unique<wxTaskBarIcon>();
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
    if (!shown->icon->SetIcon(trayPictureOf(view.icon), nativeText(view.tip))) {
        logSkipped("a tray icon the desktop did not take stays in the model");
    }
}

} // namespace platform::ui::wx
