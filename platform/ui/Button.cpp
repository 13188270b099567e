// "Button": push buttons, check boxes, radio buttons and group boxes.
#include "ui/ControlKit.h"

#include "ui/Input.h"
#include "win32/sync/Lock.h"

#include <algorithm>
#include <string>

namespace platform::ui {
namespace {

// One record per button window, held in the table below. Fields are read and written under uiLock,
// and the lock is let go before anything is sent to the parent or the renderer.
struct ButtonState {
    UINT check = BST_UNCHECKED;
    bool pushed = false;
    HANDLE image = nullptr;
};

WindowData<ButtonState>& buttons()
{
    // Allocated once and not deleted, so no destructor takes the table away at exit while windows
    // may still be closing.
    static auto* data = new WindowData<ButtonState>;
    return *data;
}

UINT typeOf(HWND window)
{
    // The button types are numbers within BS_TYPEMASK, not separate flags, so callers compare the
    // result for equality.
    return styleOf(window) & BS_TYPEMASK;
}

bool isRadio(UINT type)
{
    return type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
}

void setCheck(HWND window, UINT check)
{
    // The old and new values are compared and stored under one lock. The renderer is told after
    // the guard ends, and setting the value already held tells it nothing.
    auto state = buttons().make(window);
    bool changed;
    {
        platform::LockGuard guard(uiLock());
        changed = state->check != check;
        state->check = check;
    }
    if (changed) {
        notify([&](Renderer& r) { r.controlChanged(window); });
    }
}

// The other radio buttons of the button's group: from the last WS_GROUP at or before it up to
// the next WS_GROUP.
std::vector<HWND> groupOf(HWND button)
{
    // The range found includes the button itself. With siblings A (WS_GROUP), B, C, D (WS_GROUP)
    // and button C, first walks back to A and last stops at D, giving A, B, C.
    std::vector<HWND> siblings = windowChildren(GetParent(button));
    auto it = std::find(siblings.begin(), siblings.end(), button);
    if (it == siblings.end()) {
        return {};
    }
    auto first = it;
    while (first != siblings.begin() && !(styleOf(*first) & WS_GROUP)) {
        --first;
    }
    // The search starts behind the button, so a WS_GROUP on the button itself opens its group and
    // does not end it.
    auto last = it + 1;
    while (last != siblings.end() && !(styleOf(*last) & WS_GROUP)) {
        ++last;
    }
    return {first, last};
}

// What the button needs for its text and frame: the renderer's measure when it draws the button,
// else the text's measure (or the dialog font's units) with a frame around it.
SIZE idealSize(HWND window)
{
    if (std::optional<SIZE> drawn = measuredControl(window)) {
        return *drawn;
    }
    // The extra character is room for the terminator GetWindowTextW writes. Its answer leaves the
    // terminator out, so the resize cuts the text to its real length.
    std::u16string text(static_cast<size_t>(std::max(GetWindowTextLengthW(window), 0)) + 1, u'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    std::erase(text, u'&');
    const LONG units = GetDialogBaseUnits();
    // The estimate used when no measured text is available: one base unit of width per character.
    // "&Apply" counts as 5 characters, since the ampersand is dropped first.
    SIZE extent{static_cast<LONG>(text.size()) * LOWORD(static_cast<uintptr_t>(units)),
                HIWORD(static_cast<uintptr_t>(units))};
    if (std::optional<SIZE> measured = measuredText(text)) {
        extent = *measured;
    }
    // A push button's frame and margins, as the dialog font's 14 units high button leaves them.
    const int across = 2 * GetSystemMetrics(SM_CXEDGE) + 12;
    // With an edge of 2 pixels the frame adds 2 * 2 + 12 = 16 across and 2 * 2 + 8 = 12 down.
    const int down = 2 * GetSystemMetrics(SM_CYEDGE) + 8;
    return SIZE{extent.cx + across, extent.cy + down};
}

// Changes the check mark as the button's type asks, then sends BN_CLICKED. The order matters: a
// parent that asks BM_GETCHECK while handling the notification reads the new state.
void clicked(HWND window)
{
    UINT type = typeOf(window);
    auto state = buttons().make(window);
    UINT check;
    {
        platform::LockGuard guard(uiLock());
        // Copied out because setCheck takes uiLock itself.
        check = state->check;
    }
    switch (type) {
    // An indeterminate box becomes checked here, as anything but BST_CHECKED does.
    case BS_AUTOCHECKBOX: setCheck(window, check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED); break;
    // Steps unchecked 0, checked 1, indeterminate 2, and back to 0.
    case BS_AUTO3STATE: setCheck(window, (check + 1) % 3); break;
    case BS_AUTORADIOBUTTON:
        for (HWND other : groupOf(window)) {
            // A group may hold other controls and other button types, which keep their state. Both
            // radio types are cleared, though a click on a plain BS_RADIOBUTTON changes no mark
            // and leaves that to the parent.
            if (other != window && isClass(other, WC_BUTTONW) && isRadio(typeOf(other))) {
                setCheck(other, BST_UNCHECKED);
            }
        }
        setCheck(window, BST_CHECKED);
        break;
    case BS_GROUPBOX: return;
    default: break;
    }
    notifyParent(window, BN_CLICKED);
}

} // namespace

LRESULT buttonProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        if (typeOf(window) == BS_GROUPBOX) {
            return 0;
        }
        // Called before the lock is taken, because a change of focus sends messages to other
        // windows.
        SetFocus(window);
        {
            auto state = buttons().make(window);
            platform::LockGuard guard(uiLock());
            state->pushed = true;
        }
        return 0;
    case WM_LBUTTONUP:
    case WM_KEYUP: {
        // Another key's release leaves a press by the space bar pending.
        if (message == WM_KEYUP && wParam != static_cast<WPARAM>(VK_SPACE)) {
            return 0;
        }
        auto state = buttons().make(window);
        bool wasPushed;
        {
            platform::LockGuard guard(uiLock());
            // Takes the press and clears it in one step, so one press gives at most one click, and
            // a release whose press went to another window gives none.
            wasPushed = std::exchange(state->pushed, false);
        }
        if (wasPushed) {
            clicked(window);
        }
        return 0;
    }
    case WM_KEYDOWN:
        if (wParam == static_cast<WPARAM>(VK_SPACE)) {
            // The guard ends with this block, before DefWindowProcW runs.
            auto state = buttons().make(window);
            platform::LockGuard guard(uiLock());
            state->pushed = true;
        }
        return DefWindowProcW(window, message, wParam, lParam); // F1: help
    case BM_CLICK:
        // Clicks without passing through the pushed state. A disabled button ignores the message.
        if (IsWindowEnabled(window)) {
            clicked(window);
        }
        return 0;
    case BM_GETCHECK: {
        auto state = buttons().make(window);
        platform::LockGuard guard(uiLock());
        return state->check;
    }
    case BM_SETCHECK: {
        UINT type = typeOf(window);
        // These types have no check mark, so their stored state stays as it is.
        if (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON || type == BS_GROUPBOX) {
            return 0;
        }
        setCheck(window, static_cast<UINT>(wParam) & (BST_CHECKED | BST_INDETERMINATE));
        return 0;
    }
    case BM_GETSTATE: {
        auto state = buttons().make(window);
        platform::LockGuard guard(uiLock());
        // BST_PUSHED is a bit apart from the check values, so both fit in one answer.
        return state->check | (state->pushed ? BST_PUSHED : 0);
    }
    case BM_SETSTATE: {
        auto state = buttons().make(window);
        platform::LockGuard guard(uiLock());
        state->pushed = wParam != 0;
        return 0;
    }
    case BM_SETSTYLE:
        // Replaces the low word, which holds the button styles, and keeps the WS_ styles in the
        // high word.
        SetWindowLongW(window, GWL_STYLE, static_cast<LONG>((styleOf(window) & ~0xFFFFu) | (wParam & 0xFFFF)));
        notify([&](Renderer& r) { r.controlChanged(window); });
        return 0;
    case BM_SETIMAGE: {
        auto state = buttons().make(window);
        platform::LockGuard guard(uiLock());
        // Answers the handle held before. The button deletes neither the old nor the new image, so
        // both stay the caller's to free.
        return reinterpret_cast<LRESULT>(std::exchange(state->image, reinterpret_cast<HANDLE>(lParam)));
    }
    case BM_GETIMAGE: {
        auto state = buttons().make(window);
        platform::LockGuard guard(uiLock());
        return reinterpret_cast<LRESULT>(state->image);
    }
    case BCM_GETIDEALSIZE: {
        auto* size = reinterpret_cast<SIZE*>(lParam);
        if (!size) {
            return FALSE;
        }
        *size = idealSize(window);
        return TRUE;
    }
    case WM_GETDLGCODE: {
        UINT type = typeOf(window);
        // The dialog's keyboard handling reads these codes to find the default button and to move
        // among radio buttons.
        if (type == BS_DEFPUSHBUTTON) {
            return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
        }
        if (type == BS_PUSHBUTTON) {
            return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
        }
        if (isRadio(type)) {
            return DLGC_BUTTON | DLGC_RADIOBUTTON;
        }
        return type == BS_GROUPBOX ? DLGC_STATIC : DLGC_BUTTON;
    }
    // The last message a window gets, so its record is dropped here.
    case WM_NCDESTROY: buttons().erase(window); break;
    default: break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace platform::ui
