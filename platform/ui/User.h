// The user of the window model, of three kinds behind one input path: none (a program without
// a display), a script (tests, ui/ScriptedUser.h) and a renderer (a real desktop).
//
// Input is what a person's would be: a click is mouse input posted to the control at its
// centre, typing is WM_CHAR to the focused control, Enter and Escape are key presses that the
// dialog's IsDialogMessage turns into commands, and the close box is WM_SYSCOMMAND SC_CLOSE.
// A disabled or hidden window, or one behind a modal of its thread, cannot be acted on: the
// entry points then do nothing and answer why.
//
// Without a user a modal ends at once with its default answer and a line on the debugger
// output gives its kind and texts: a message box answers its default button, a dialog gets
// its default push button's command (IDCANCEL without one) and is ended with that code when
// its handler leaves it open, a popup menu answers 0. With a renderer installed, modals wait
// for its input.
#pragma once

#include "ui/Gdi.h"

#include <optional>
#include <string>
#include <vector>

namespace platform::ui {

enum class ModalKind { dialog, messageBox, menu };

// A modal loop as a user meets it.
struct ModalInfo {
    ModalKind kind;
    HWND window;            // the dialog; the owner of a message box or menu
    std::u16string caption; // the dialog's or message box's caption
    std::u16string text;    // the message box's text
};

struct MessageBoxRecord {
    HWND owner;
    std::u16string text;
    std::u16string caption;
    UINT type;
    int answer;
};

// A menu as shown: items with their states (MF_CHECKED, MF_GRAYED, MF_DISABLED, MF_SEPARATOR,
// MF_POPUP) and sub-menus.
struct MenuItemView {
    UINT id = 0;
    std::u16string text;
    UINT state = 0;
    std::vector<MenuItemView> items;
    bool operator==(const MenuItemView&) const = default;
};

struct MenuView {
    HWND owner = nullptr;
    POINT at{};
    UINT flags = 0;
    std::vector<MenuItemView> items;
    UINT chosen = 0;      // 0: dismissed
    HMENU menu = nullptr; // the menu tracked: alive while its loop runs
};

struct TrayIconView {
    HWND window;
    UINT id;
    UINT callbackMessage;
    HICON icon;
    std::u16string tip;
};

// What a renderer is told. Every call comes on the thread where it happened, outside the
// model's locks.
class Renderer {
public:
    virtual ~Renderer() = default;
    virtual void windowCreated(HWND) {}
    virtual void windowShown(HWND) {}
    virtual void windowHidden(HWND) {}
    virtual void windowMoved(HWND) {}
    virtual void windowRetitled(HWND) {}
    virtual void windowEnabled(HWND, bool) {}
    virtual void windowDestroyed(HWND) {}
    virtual void controlChanged(HWND) {} // a control's state or contents (check, items, icon), a window's icons
    virtual void menuShown(const MenuView&) {}
    virtual void messageBoxShown(const MessageBoxRecord&) {}
    virtual void trayChanged(const TrayIconView&, DWORD /*action: NIM_ADD, NIM_MODIFY, NIM_DELETE*/) {}
    virtual void painted(HWND) {}
    virtual void cursorChanged(HCURSOR /*the thread's new cursor (SetCursor)*/) {}
    virtual void modalBegan(const ModalInfo&) {}
    virtual void modalEnded(const ModalInfo&, INT_PTR /*result*/) {}
};

// Installs the renderer as the process's user (null: none). Answers false when a scripted
// user is installed.
bool setRenderer(Renderer* renderer);
// Whether someone answers the modals: a renderer or a scripted user.
bool userPresent();

// The input path. Each answers an empty text when the input was given, else why not.
std::string click(HWND window);
std::string doubleClick(HWND window);
std::string rightClick(HWND window);
// The row of a list view (report view) clicked at its first column.
std::string clickListItem(HWND list, int item);
// The row of a list view double-clicked (the list's NM_DBLCLK activates it).
std::string doubleClickListItem(HWND list, int item);
// A combo box's drop-down list opened with a click, and its item clicked.
std::string chooseComboItem(HWND combo, int item);
// The tab of a tab control clicked.
std::string clickTab(HWND tab, int item);
// The text as WM_CHAR to the focused control of the window's thread, after a click on the
// window when it is given and not focused.
std::string typeText(HWND window, std::u16string_view text);
// A key pressed and released at the focused window of the window's thread (VK_RETURN,
// VK_ESCAPE, VK_TAB).
std::string pressKey(HWND window, UINT key);
// Focuses the window and presses F1 there.
std::string pressHelpKey(HWND window);
// The close box of a top-level window.
std::string closeBox(HWND window);
// The choice in the popup menu being tracked (0: dismiss it).
std::string chooseMenuItem(UINT id);
// A command chosen in the window's menu bar, or in its system menu (ui/Menu.h).
std::string chooseMenuBarItem(HWND window, UINT id);
std::string chooseSystemMenuItem(HWND window, UINT id);
// The answer of the message box being shown (IDOK, IDYES, ...; it must be one of its buttons).
std::string answerMessageBox(int answer);
// A mouse action (WM_LBUTTONDBLCLK, WM_RBUTTONUP, ...) on the tray icon.
std::string trayAction(HWND window, UINT id, UINT mouseMessage);
// Keys held (GetAsyncKeyState, GetKeyState).
void holdKey(int key, bool down);

// What the model shows.
std::vector<MessageBoxRecord> messageBoxLog(); // the last 1000
std::vector<MenuView> menusShown();            // the last 1000
std::vector<TrayIconView> trayIcons();
std::optional<ModalInfo> currentModal(DWORD threadId);
void clearLogs();

} // namespace platform::ui
