// The input path shared by the scripted user and a renderer (ui/User.h).
#include "ui/User.h"

#include "ui/Controls.h"
#include "ui/Input.h"
#include "ui/Model.h"

#include "win32/process/Thread.h"

namespace platform::ui {
namespace {

// Mouse input at a point of the window's client area; the cursor moves there.
void mouse(HWND window, POINT at, std::initializer_list<std::pair<UINT, WPARAM>> messages)
{
    // The conversion works on a copy, because SetCursorPos wants screen coordinates while the
    // messages below carry client ones.
    POINT screen = at;
    ClientToScreen(window, &screen);
    SetCursorPos(screen.x, screen.y);
    // Going through WORD keeps the low 16 bits, so a negative coordinate keeps its sign for a
    // receiver that reads it as a signed short.
    LPARAM where = MAKELPARAM(static_cast<WORD>(at.x), static_cast<WORD>(at.y));
    for (auto [message, keys] : messages) {
        // Posting only queues the input. The caller gets control back before the window reacts,
        // and the messages are handled in the order of the list.
        PostMessageW(window, message, keys, where);
    }
}

// A client rectangle starts at 0,0, so half of right and bottom is its middle: a client area of
// 101 by 21 gives 50,10.
POINT centre(HWND window)
{
    RECT r{};
    GetClientRect(window, &r);
    return POINT{r.right / 2, r.bottom / 2};
}

} // namespace

// Like the other operations here, returns an empty string once the input is queued, or else the
// reason why nothing was posted.
std::string click(HWND window)
{
    if (std::string why = whyNotActionable(window); !why.empty()) {
        return why;
    }
    mouse(window, centre(window), {{WM_LBUTTONDOWN, MK_LBUTTON}, {WM_LBUTTONUP, 0}});
    return {};
}

std::string doubleClick(HWND window)
{
    if (std::string why = whyNotActionable(window); !why.empty()) {
        return why;
    }
    // The second press is WM_LBUTTONDBLCLK in place of another WM_LBUTTONDOWN, the sequence
    // Windows gives a class with CS_DBLCLKS. As it is posted ready-made, the double-click time
    // plays no part.
    mouse(window, centre(window),
          {{WM_LBUTTONDOWN, MK_LBUTTON}, {WM_LBUTTONUP, 0}, {WM_LBUTTONDBLCLK, MK_LBUTTON}, {WM_LBUTTONUP, 0}});
    return {};
}

std::string rightClick(HWND window)
{
    if (std::string why = whyNotActionable(window); !why.empty()) {
        return why;
    }
    mouse(window, centre(window), {{WM_RBUTTONDOWN, MK_RBUTTON}, {WM_RBUTTONUP, 0}});
    return {};
}

namespace {

// Mouse input on the row of a list view (report view), at its first column.
std::string onListItem(HWND list, int item, std::initializer_list<std::pair<UINT, WPARAM>> messages)
{
    if (std::string why = whyNotActionable(list); !why.empty()) {
        return why;
    }
    // LVM_ numbers lie in the range each window class defines for itself, so the class is checked
    // before one is sent.
    if (!isClass(list, WC_LISTVIEWW)) {
        return "the window is no list view";
    }
    int count = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    if (item < 0 || item >= count) {
        return "the list has no item " + std::to_string(item) + " (it has " + std::to_string(count) + ")";
    }
    // Aims at the middle of the row, counted down from the header. With a header of 20 and rows of
    // 16, item 2 would be hit at 20 + 32 + 8 = 60.
    mouse(list, POINT{4, listHeaderHeight + item * listRowHeight + listRowHeight / 2}, messages);
    return {};
}

} // namespace

std::string clickListItem(HWND list, int item)
{
    return onListItem(list, item, {{WM_LBUTTONDOWN, MK_LBUTTON}, {WM_LBUTTONUP, 0}});
}

std::string doubleClickListItem(HWND list, int item)
{
    return onListItem(
        list, item,
        {{WM_LBUTTONDOWN, MK_LBUTTON}, {WM_LBUTTONUP, 0}, {WM_LBUTTONDBLCLK, MK_LBUTTON}, {WM_LBUTTONUP, 0}});
}

std::string chooseComboItem(HWND combo, int item)
{
    if (std::string why = whyNotActionable(combo); !why.empty()) {
        return why;
    }
    if (!isClass(combo, WC_COMBOBOXW)) {
        return "the window is no combo box";
    }
    int count = static_cast<int>(SendMessageW(combo, CB_GETCOUNT, 0, 0));
    if (item < 0 || item >= count) {
        return "the combo box has no item " + std::to_string(item) + " (it has " + std::to_string(count) + ")";
    }
    RECT rect{};
    GetClientRect(combo, &rect);
    // Two clicks in a fixed order: the first on the box itself, the second below its client area,
    // where the rows of the list are counted from the bottom edge. With a box 20 high and rows of
    // 16, item 1 is at 20 + 16 + 8 = 44. Both go to the combo box's own handle.
    mouse(combo, centre(combo), {{WM_LBUTTONDOWN, MK_LBUTTON}, {WM_LBUTTONUP, 0}});
    mouse(combo, POINT{4, rect.bottom + item * comboRowHeight + comboRowHeight / 2},
          {{WM_LBUTTONDOWN, MK_LBUTTON}, {WM_LBUTTONUP, 0}});
    return {};
}

std::string clickTab(HWND tab, int item)
{
    if (std::string why = whyNotActionable(tab); !why.empty()) {
        return why;
    }
    if (!isClass(tab, WC_TABCONTROLW)) {
        return "the window is no tab control";
    }
    RECT rect{};
    // This doubles as the range check, since the message answers FALSE for an index without a tab.
    // A negative item turns into a huge WPARAM.
    if (!SendMessageW(tab, TCM_GETITEMRECT, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&rect))) {
        return "the tab control has no tab " + std::to_string(item);
    }
    mouse(tab, POINT{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2},
          {{WM_LBUTTONDOWN, MK_LBUTTON}, {WM_LBUTTONUP, 0}});
    return {};
}

// A null window means whichever window of the calling thread has the focus; that path never
// clicks.
std::string typeText(HWND window, std::u16string_view text)
{
    HWND target = window;
    if (window) {
        if (std::string why = whyNotActionable(window); !why.empty()) {
            return why;
        }
        // The click comes first in the queue, so it is handled before the characters. A window
        // that already has the focus gets none, as a click could move its caret or selection.
        if (focusOfThread(GetWindowThreadProcessId(window, nullptr)) != window) {
            mouse(window, centre(window), {{WM_LBUTTONDOWN, MK_LBUTTON}, {WM_LBUTTONUP, 0}});
        }
    } else {
        target = focusOfThread(GetCurrentThreadId());
        if (!target) {
            return "no window has the focus";
        }
        if (std::string why = whyNotActionable(target); !why.empty()) {
            return why;
        }
    }
    // One WM_CHAR for each UTF-16 unit, with a repeat count of 1; a character outside the basic
    // plane arrives as two messages.
    for (char16_t c : text) {
        PostMessageW(target, WM_CHAR, c, 1);
    }
    return {};
}

std::string pressKey(HWND window, UINT key)
{
    if (!IsWindow(window)) {
        return "the window does not exist";
    }
    HWND target = focusOfThread(GetWindowThreadProcessId(window, nullptr));
    // The key follows the focus when that is on the window, inside it, or inside the same
    // top-level window: a key aimed at a button goes to the edit field beside it if that has the
    // focus. In other cases the window itself gets it.
    if (!target || (target != window && !IsChild(window, target) && !IsChild(rootOf(window), target))) {
        target = window;
    }
    // The check is on the window that will receive the key, which may differ from the one passed
    // in.
    if (std::string why = whyNotActionable(target); !why.empty()) {
        return why;
    }
    PostMessageW(target, WM_KEYDOWN, key, 1);
    // In a WM_KEYUP the two top bits say that the key was down and is now released; the low part
    // is the repeat count.
    PostMessageW(target, WM_KEYUP, key, static_cast<LPARAM>(0xC0000001));
    return {};
}

std::string pressHelpKey(HWND window)
{
    if (std::string why = whyNotActionable(window); !why.empty()) {
        return why;
    }
    // The focus must move first, because pressKey sends the key to the focused window of the same
    // top-level window.
    SetFocus(window);
    return pressKey(window, VK_F1);
}

std::string closeBox(HWND window)
{
    if (std::string why = whyNotActionable(window); !why.empty()) {
        return why;
    }
    if (GetWindowLongW(window, GWL_STYLE) & WS_CHILD) {
        return "a child window has no close box";
    }
    // Default handling turns SC_CLOSE into WM_CLOSE, so the window can still decline to close.
    PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    return {};
}

std::string chooseMenuItem(UINT id)
{
    std::shared_ptr<Modal> menu = pendingModal(ModalKind::menu);
    if (!menu) {
        return "no popup menu is shown";
    }
    // An id of 0 skips the lookup and ends the menu without a command.
    if (id != 0 && !menuHasCommand(menu->menu, id)) {
        return "the popup menu has no enabled item " + std::to_string(id);
    }
    finishModal(menu, id);
    return {};
}

std::string answerMessageBox(int answer)
{
    std::shared_ptr<Modal> box = pendingModal(ModalKind::messageBox);
    if (!box) {
        return "no message box is shown";
    }
    // Only an answer that one of the box's buttons gives may end it.
    if (std::find(box->buttons.begin(), box->buttons.end(), answer) == box->buttons.end()) {
        return describeModal(box->info()) + " has no button for the answer " + std::to_string(answer);
    }
    finishModal(box, answer);
    return {};
}

std::string trayAction(HWND window, UINT id, UINT mouseMessage)
{
    UINT callback = 0;
    // Two failures are told apart: false means no such icon, while true with callback still 0
    // means an icon that reports to nobody.
    if (!trayCallback(window, id, callback)) {
        return "there is no tray icon " + std::to_string(id);
    }
    if (!callback) {
        return "the tray icon " + std::to_string(id) + " has no callback message";
    }
    // The classic tray callback layout: the icon's id in wParam, the mouse message in lParam.
    PostMessageW(window, callback, id, static_cast<LPARAM>(mouseMessage));
    return {};
}

} // namespace platform::ui
