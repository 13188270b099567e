// A top-level native resized, minimised or maximised by its user (the window manager) comes
// back as the model's WM_SIZE with its type and client size, and its position (win32/WindowHooks'
// resizeByUser),
// so the program's own layout runs on the native's size. The natives' sizes the renderer asks
// for itself (the model's) come back as size events too, later with GTK: a size event for the
// model's size, or for a size the renderer asked and the model has left since, is no user's.
#include "Renderer.h"

#include "ui/Input.h"

#include "win32/Message.h"
#include "win32/WindowHooks.h"

#include <wx/toplevel.h>

#include <algorithm>

namespace platform::ui::wx {

void Renderer::askSize(HWND window, wxWindow* top, wxSize client)
{
    if (top->GetClientSize() == client) {
        return;
    }
    auto& asked = askedSizes[window];
    asked.push_back(client);
    if (asked.size() > 64) {
        asked.erase(asked.begin()); // one so old has come or never will
    }
    top->SetClientSize(client);
    // A size the desktop does not allow (below the window's least) is the window's size: the
    // model takes the size it got, so that its layout runs on what is shown.
    const wxSize got = top->GetClientSize();
    if (got != client) {
        const wxSize modelSize = top->ToDIP(got);
        later([window, modelSize] {
            RECT model{};
            if (!IsWindow(window) || IsIconic(window) || !GetClientRect(window, &model) ||
                (model.right == modelSize.x && model.bottom == modelSize.y)) {
                return;
            }
            const UINT type = (GetWindowLongW(window, GWL_STYLE) & WS_MAXIMIZE) ? SIZE_MAXIMIZED : SIZE_RESTORED;
            resizeByUser(window, type, modelSize.x, modelSize.y);
        });
    }
}

void Renderer::bindResize(HWND window, wxWindow* top)
{
    auto resized = [this, window, top](wxEvent& event) {
        event.Skip();
        if (syncing) {
            return;
        }
        auto* frame = static_cast<wxTopLevelWindow*>(top);
        const UINT type = frame->IsIconized() ? SIZE_MINIMIZED : frame->IsMaximized() ? SIZE_MAXIMIZED : SIZE_RESTORED;
        const wxSize size = top->GetClientSize();
        const wxSize modelSize = top->ToDIP(size); // the model's pixels are device-independent
        RECT model{};
        GetClientRect(window, &model);
        const bool modelType = type == SIZE_MINIMIZED ? IsIconic(window)
                             : type == SIZE_MAXIMIZED ? (GetWindowLongW(window, GWL_STYLE) & WS_MAXIMIZE) != 0
                                                      : !IsIconic(window) && !(GetWindowLongW(window, GWL_STYLE) & WS_MAXIMIZE);
        auto& asked = askedSizes[window];
        if (modelType && (type == SIZE_MINIMIZED || (model.right == modelSize.x && model.bottom == modelSize.y))) {
            asked.clear(); // the native has caught up with the model
            return;
        }
        if (type == SIZE_RESTORED && std::find(asked.begin(), asked.end(), size) != asked.end()) {
            return; // the renderer's own, overtaken by the model since
        }
        // Where the window manager put it (a maximised window at the screen's corner) is the
        // model's too, or the model's next move would put the native back.
        const wxPoint at = top->ToDIP(top->GetPosition());
        later([window, type, modelSize, at] {
            if (IsWindow(window)) {
                resizeByUser(window, type, modelSize.x, modelSize.y, POINT{at.x, at.y});
            }
        });
    };
    top->Bind(wxEVT_SIZE, resized);
    top->Bind(wxEVT_ICONIZE, resized);
    top->Bind(wxEVT_MAXIMIZE, resized);
}

} // namespace platform::ui::wx
