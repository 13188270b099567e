// A top-level native resized, minimised or maximised by its user (the window manager) comes
// back as the model's WM_SIZE with its type and client size, and its position (win32/windows/WindowHooks'
// resizeByUser),
// so the program's own layout runs on the native's size. The natives' sizes the renderer asks
// for itself (the model's) come back as size events too, later with GTK: a size event for the
// model's size, or for a size the renderer asked and the model has left since, is no user's.
#include "Renderer.h"

#include "Geometry.h"

#include "ui/Input.h"

#include "win32/windows/Message.h"
#include "win32/windows/WindowHooks.h"

#include <wx/display.h>
#include <wx/panel.h>
#include <wx/toplevel.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <optional>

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

// The window manager's frame as wx counts it in a top-level native's size (0 until wx has heard
// of it).
struct DecorationOf : wxTopLevelWindow {
    static wxSize of(const wxTopLevelWindow& top)
    {
        const auto& decoration = top.*(&DecorationOf::m_decorSize);
        return wxSize(decoration.left + decoration.right, decoration.top + decoration.bottom);
    }
};

// What a top-level native takes around its client area: its menu bar, and the window manager's
// frame as it is once the window is framed (before, as it was around the windows framed
// earlier).
wxSize frameAround(const wxWindow* top)
{
    const auto* window = static_cast<const wxTopLevelWindow*>(top);
    const wxSize counted = DecorationOf::of(*window);
    const wxSize framed = windowManagerFrame(static_cast<GtkWidget*>(top->GetHandle()));
    const wxSize inner = top->GetSize() - top->GetClientSize() - counted;
    return wxSize(std::max(inner.x, 0) + std::max(counted.x, framed.x),
                  std::max(inner.y, 0) + std::max(counted.y, framed.y));
}

// The model's window moves to where its native is (not while minimised or maximised: its
// normal place stays), and takes the client size given, where it still has the size it was
// fitted from.
struct Resizing {
    wxSize from;
    wxSize to;
};
void moveModelWindow(HWND window, wxPoint at, std::optional<Resizing> resizing = std::nullopt)
{
    RECT now{};
    if (!IsWindow(window) || IsIconic(window) || (GetWindowLongW(window, GWL_STYLE) & WS_MAXIMIZE) ||
        !GetWindowRect(window, &now)) {
        return;
    }
    UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
    if (now.left == at.x && now.top == at.y) {
        flags |= SWP_NOMOVE;
    }
    if (!resizing || wxSize(now.right - now.left, now.bottom - now.top) != resizing->from) {
        resizing.reset();
        flags |= SWP_NOSIZE;
    }
    if ((flags & (SWP_NOMOVE | SWP_NOSIZE)) != (SWP_NOMOVE | SWP_NOSIZE)) {
        const wxSize size = resizing ? resizing->to : wxSize(0, 0);
        SetWindowPos(window, nullptr, at.x, at.y, size.x, size.y, flags);
    }
}

template<class T>
void remember(std::vector<T>& asked, const T& value)
{
    asked.push_back(value);
    if (asked.size() > 64) {
        asked.erase(asked.begin()); // one so old has come or never will
    }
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
    const wxSize frame = frameAround(top);
    if (auto fitted = natives.find(window); fitted != natives.end()) {
        fitted->second.fittedFrame = frame;
    }
    const wxSize most(std::max(area.width - frame.x, 1), std::max(area.height - frame.y, 1));
    if (auto fitted = natives.find(window); fitted != natives.end()) {
        fitted->second.mostClient = most;
    }
    // At least a pixel each way: the toolkit has no window of no size (a program's hidden
    // helper window is made with none).
    const wxSize fit(std::clamp(client.x, 1, most.x), std::clamp(client.y, 1, most.y));
    const std::optional<wxSize> least = leastClientSize(window);
    if (least) {
        top->SetMinClientSize(wxSize(std::min(least->x, most.x), std::min(least->y, most.y)));
    }
    // Wholly inside the work area, where the model's place would put it out of reach (a
    // placement saved on another screen): the model's window goes there too.
    const wxPoint asked = at;
    at.x = std::clamp(at.x, area.x, std::max(area.x, area.GetRight() + 1 - fit.x - frame.x));
    at.y = std::clamp(at.y, area.y, std::max(area.y, area.GetBottom() + 1 - fit.y - frame.y));
    // A resizable window larger than the work area holds (a placement saved on a larger screen,
    // a program that grew to the screen's size without its frame) takes the size shown in the
    // model too, as a user's resize would give it: its program lays out on what is seen and
    // saves that.
    const DWORD style = GetWindowLongW(window, GWL_STYLE);
    std::optional<Resizing> resizing;
    if ((style & WS_THICKFRAME) && !(style & (WS_MINIMIZE | WS_MAXIMIZE)) && least) {
        const wxSize shown(client.x > most.x ? std::max(most.x, least->x) : client.x,
                           client.y > most.y ? std::max(most.y, least->y) : client.y);
        if (shown != client) {
            resizing = Resizing{top->ToDIP(client), top->ToDIP(shown)};
        }
    }
    if ((at != asked || resizing) && (top->IsShown() || (style & WS_VISIBLE))) {
        const wxPoint dip = top->ToDIP(at);
        later([window, dip, resizing] { moveModelWindow(window, dip, resizing); });
    }
    if (followed.first == window && followed.second == at) {
        // The model follows the native, which is there already (as the display server has it,
        // wherever the toolkit's last event put it): asking for it again could overtake a
        // request of the window manager's that is on its way.
    } else {
        if (top->GetPosition() != at) {
            remember(askedPositions[window], at);
        }
        top->SetPosition(at);
    }
    askSize(window, top, fit);
    layOutViewport(native);
}

std::optional<wxSize> Renderer::leastClientSize(HWND window) const
{
    const auto first = minimumSizes.find(window);
    if (first == minimumSizes.end()) {
        return std::nullopt;
    }
    const auto native = natives.find(window);
    const wxSize most = native != natives.end() ? native->second.mostClient : wxSize(0, 0);
    if (most.x <= 0 || most.y <= 0) {
        return first->second;
    }
    const auto made = madeSizes.find(window);
    const wxSize floor = made != madeSizes.end() ? made->second : first->second;
    return wxSize(std::min(first->second.x, std::max(floor.x, most.x)),
                  std::min(first->second.y, std::max(floor.y, most.y)));
}

// The least client size the model keeps for the window, in its pixels: a resizable one's least,
// else (not resizable, or not shown yet) its size now. The native may be smaller, where the work
// area is: it scrolls.
wxSize Renderer::modelSizeFor(HWND window, const wxWindow* top, wxSize nativeClient) const
{
    wxSize least(0, 0);
    RECT model{};
    if (const std::optional<wxSize> kept = leastClientSize(window)) {
        least = top->ToDIP(*kept);
    } else if (GetClientRect(window, &model)) {
        least = wxSize(model.right, model.bottom);
    }
    return atLeast(top->ToDIP(nativeClient), least);
}

void Renderer::askSize(HWND window, wxWindow* top, wxSize client)
{
    if (top->GetClientSize() == client) {
        return;
    }
    remember(askedSizes[window], client);
    top->SetClientSize(client);
    // A size the desktop does not allow (below the window's least) is the window's size: the
    // model takes the size it got, so that its layout runs on what is shown.
    const wxSize got = top->GetClientSize();
    if (got != client) {
        const wxSize modelSize = modelSizeFor(window, top, got);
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
        refitOnNewFrame(window);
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
        const wxSize modelSize = modelSizeFor(window, top, size);
        RECT model{};
        GetClientRect(window, &model);
        const bool modelType = type == SIZE_MINIMIZED ? IsIconic(window)
                               : type == SIZE_MAXIMIZED
                                   ? (GetWindowLongW(window, GWL_STYLE) & WS_MAXIMIZE) != 0
                                   : !IsIconic(window) && !(GetWindowLongW(window, GWL_STYLE) & WS_MAXIMIZE);
        auto& asked = askedSizes[window];
        if (modelType && (type == SIZE_MINIMIZED || (model.right == modelSize.x && model.bottom == modelSize.y))) {
            // The native has caught up with the model. A window manager may still tell of this
            // size after the renderer's next request (its answer to a move): it is kept as the
            // renderer's own.
            asked.assign(1, size);
            return;
        }
        if (type == SIZE_RESTORED && std::find(asked.begin(), asked.end(), size) != asked.end()) {
            return; // the renderer's own, overtaken by the model since
        }
        // Where the window manager put it (a maximised window at the screen's corner) is the
        // model's too, or the model's next move would put the native back: where the display
        // server has the frame, since the event's place may be a passing one (see bindMove).
        const wxPoint native = frameCorner(static_cast<GtkWidget*>(top->GetHandle()), top->GetPosition());
        later([this, window, type, modelSize, native, at = top->ToDIP(native)] {
            if (IsWindow(window)) {
                followed = {window, native};
                resizeByUser(window, type, modelSize.x, modelSize.y, POINT{at.x, at.y});
                followed = {};
            }
        });
    };
    top->Bind(wxEVT_SIZE, resized);
    top->Bind(wxEVT_ICONIZE, resized);
    top->Bind(wxEVT_MAXIMIZE, resized);
    bindMove(window, top);
}

void Renderer::refitOnNewFrame(HWND window)
{
    auto native = natives.find(window);
    if (native == natives.end() || !native->second.window->IsTopLevel() || !native->second.viewport ||
        frameAround(native->second.window) == native->second.fittedFrame) {
        return;
    }
    later([this, window] {
        auto again = natives.find(window);
        if (again == natives.end() || !IsWindow(window) || IsIconic(window) ||
            (GetWindowLongW(window, GWL_STYLE) & WS_MAXIMIZE) ||
            frameAround(again->second.window) == again->second.fittedFrame) {
            return;
        }
        syncing = true;
        syncRect(window, again->second);
        syncing = false;
    });
}

void Renderer::followNativeMove(HWND window)
{
    auto native = natives.find(window);
    if (native == natives.end() || !IsWindow(window)) {
        return;
    }
    auto* top = static_cast<wxTopLevelWindow*>(native->second.window);
    if (!top->IsShown() || top->IsIconized() || top->IsMaximized()) {
        return;
    }
    const wxPoint at = frameCorner(static_cast<GtkWidget*>(top->GetHandle()), top->GetPosition());
    RECT model{};
    GetWindowRect(window, &model);
    auto& asked = askedPositions[window];
    if (at == top->FromDIP(wxPoint(model.left, model.top))) {
        asked.assign(1, at); // the native has caught up with the model (see the size's)
        return;
    }
    if (std::find(asked.begin(), asked.end(), at) != asked.end()) {
        return; // the renderer's own, overtaken by the model since
    }
    // Moved by its user (or placed by the window manager): the model's window is where the
    // native is, so a dialog centred on it and a placement saved from it are the real ones.
    // What the renderer asked before is moot: the window manager may still honour such a
    // request, and then the model follows the native there too.
    asked.clear();
    followed = {window, at};
    moveModelWindow(window, top->ToDIP(at));
    followed = {};
}

void Renderer::bindMove(HWND window, wxWindow* top)
{
    top->Bind(wxEVT_MOVE, [this, window](wxMoveEvent& event) {
        event.Skip();
        refitOnNewFrame(window);
        // An event may tell of a passing place: a window manager taking a window on can frame
        // it at the screen's corner before it honours the place the program asked for. So the
        // move is judged on the next turn of the loop, from where the display server has the
        // frame then; the last event's judgement sees where it stays.
        if (!syncing && movesToJudge.insert(window).second) {
            later([this, window] {
                movesToJudge.erase(window);
                followNativeMove(window);
            });
        }
    });
    // The window manager's frame becomes known once it frames the window (_NET_FRAME_EXTENTS):
    // the native is fitted again with it.
    onFrameNotice(static_cast<GtkWidget*>(top->GetHandle()), whileAlive([this, window] { refitOnNewFrame(window); }));
}

} // namespace platform::ui::wx
