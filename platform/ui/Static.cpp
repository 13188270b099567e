// "Static": texts, icons and frames.
#include "ui/ControlKit.h"
#include "win32/sync/Lock.h"

namespace platform::ui {
namespace {

struct StaticState {
    // One slot serves both message pairs: an image set with STM_SETICON is also what STM_GETIMAGE
    // answers.
    HANDLE image = nullptr;
    HFONT font = nullptr; // null: the system font
};

WindowData<StaticState>& statics()
{
    // Never deleted, so it stays valid while static objects are destroyed at exit.
    static auto* data = new WindowData<StaticState>;
    return *data;
}

// The exchange happens under the lock, but the renderer is told after it is released, since
// renderer calls come outside the model's locks. The previous image goes back to the caller and is
// not destroyed here.
LRESULT swapImage(HWND window, HANDLE image)
{
    auto state = statics().make(window);
    HANDLE previous;
    {
        platform::LockGuard guard(uiLock());
        previous = std::exchange(state->image, image);
    }
    notify([&](Renderer& r) { r.controlChanged(window); });
    return reinterpret_cast<LRESULT>(previous);
}

HANDLE imageOf(HWND window)
{
    auto state = statics().make(window);
    platform::LockGuard guard(uiLock());
    return state->image;
}

} // namespace

LRESULT staticProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case STM_SETICON: return swapImage(window, reinterpret_cast<HANDLE>(wParam));
    case STM_GETICON: return reinterpret_cast<LRESULT>(imageOf(window));
    case STM_SETIMAGE: return swapImage(window, reinterpret_cast<HANDLE>(lParam));
    case STM_GETIMAGE: return reinterpret_cast<LRESULT>(imageOf(window));
    case WM_SETFONT: {
        auto state = statics().make(window);
        {
            platform::LockGuard guard(uiLock());
            state->font = reinterpret_cast<HFONT>(wParam);
        }
        // The low word of lParam is the redraw flag; without it the font is stored and the
        // renderer is not told.
        if (LOWORD(lParam)) {
            notify([&](Renderer& r) { r.controlChanged(window); });
        }
        return 0;
    }
    case WM_GETFONT: {
        auto state = statics().make(window);
        platform::LockGuard guard(uiLock());
        return reinterpret_cast<LRESULT>(state->font);
    }
    case WM_LBUTTONUP:
        if (styleOf(window) & SS_NOTIFY) {
            notifyParent(window, STN_CLICKED);
        }
        return 0;
    case WM_GETDLGCODE: return DLGC_STATIC;
    // Drops the window's state, then leaves the switch so that DefWindowProcW still gets the
    // message.
    case WM_NCDESTROY: statics().erase(window); break;
    default: break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace platform::ui
