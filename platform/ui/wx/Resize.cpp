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

#include <wx/display.h>
#include <wx/panel.h>
#include <wx/toplevel.h>

#include <algorithm>

namespace platform::ui::wx {
namespace {

// The work area of the display that holds the point (else the window's, else the first).
wxRect workAreaAt(const wxWindow* top, wxPoint at)
{
    int index = wxDisplay::GetFromPoint(at);
    if (index == wxNOT_FOUND) {
        index = wxDisplay::GetFromWindow(top);
    }
    return wxDisplay(index == wxNOT_FOUND ? 0u : static_cast<unsigned>(index)).GetClientArea();
}

wxSize atLeast(wxSize size, wxSize least)
{
    return wxSize(std::max(size.x, least.x), std::max(size.y, least.y));
}

} // namespace

void Renderer::layOutViewport(const Native& native)
{
    if (native.viewport) {
        native.viewport->SetSize(native.window->GetClientSize());
    }
}

void Renderer::fitTopLevel(HWND window, const Native& native, wxPoint at, wxSize client)
{
    wxWindow* top = native.window;
    if (native.viewport) {
        native.client->SetSize(client);
        native.viewport->SetVirtualSize(client);
    }
    const wxRect area = workAreaAt(top, at);
    const wxSize frame = top->GetSize() - top->GetClientSize();
    const wxSize most(std::max(area.width - frame.x, 1), std::max(area.height - frame.y, 1));
    const wxSize fit(std::min(client.x, most.x), std::min(client.y, most.y));
    if (auto least = minimumSizes.find(window); least != minimumSizes.end()) {
        top->SetMinClientSize(wxSize(std::min(least->second.x, most.x), std::min(least->second.y, most.y)));
    }
    // Wholly inside the work area, where the model's place would put it out of reach.
    at.x = std::clamp(at.x, area.x, std::max(area.x, area.GetRight() + 1 - fit.x - frame.x));
    at.y = std::clamp(at.y, area.y, std::max(area.y, area.GetBottom() + 1 - fit.y - frame.y));
    top->SetPosition(at);
    askSize(window, top, fit);
    layOutViewport(native);
}

// The least client size the model keeps for the window, in its pixels: what a resizable one was
// first shown at, else (not resizable, or not shown yet) its size now. The native may be
// smaller, where the work area is: it scrolls.
static wxSize leastModelSize(HWND window, const wxWindow* top, const std::map<HWND, wxSize>& minimumSizes)
{
    if (auto least = minimumSizes.find(window); least != minimumSizes.end()) {
        return top->ToDIP(least->second);
    }
    RECT model{};
    return GetClientRect(window, &model) ? wxSize(model.right, model.bottom) : wxSize(0, 0);
}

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
        const wxSize modelSize = atLeast(top->ToDIP(got), leastModelSize(window, top, minimumSizes));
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
        if (auto native = natives.find(window); native != natives.end()) {
            layOutViewport(native->second);
        }
        if (syncing) {
            return;
        }
        auto* frame = static_cast<wxTopLevelWindow*>(top);
        const UINT type = frame->IsIconized() ? SIZE_MINIMIZED : frame->IsMaximized() ? SIZE_MAXIMIZED : SIZE_RESTORED;
        const wxSize size = top->GetClientSize();
        // The model's pixels are device-independent; a native smaller than the model's least
        // scrolls over it.
        const wxSize modelSize = atLeast(top->ToDIP(size), leastModelSize(window, top, minimumSizes));
        RECT model{};
        GetClientRect(window, &model);
        const bool modelType = type == SIZE_MINIMIZED ? IsIconic(window)
                               : type == SIZE_MAXIMIZED
                                   ? (GetWindowLongW(window, GWL_STYLE) & WS_MAXIMIZE) != 0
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
