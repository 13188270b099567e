// The keyboard between the natives and the model: the modifiers' state, the keys that the model
// decides (F1, Enter, Escape, the function keys of its accelerator table), Ctrl+PgDn/PgUp for
// the pages of a tab control, and the focus, which the model follows so that a key reaches the
// control it was typed in.
#include "Keys.h"

#include "Renderer.h"

#include "ui/DisplayHooks.h"
#include "ui/Input.h"
#include "ui/Model.h"

#include "win32/process/DebugOutput.h"
#include "win32/process/Thread.h"
#include "win32/windows/Message.h"

#include <wx/accel.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/notebook.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <gtk/gtk.h>

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace platform::ui::wx {
namespace {

DWORD keyboardThread = 0; // the UI thread, which alone asks the display
// The modifiers as the UI thread last read them from the display (bit 0 Shift, 1 Ctrl, 2 Alt),
// for the other threads.
std::atomic<unsigned> lastModifiers{0};

unsigned modifierBit(int key)
{
    switch (key) {
    case VK_SHIFT:
    case VK_LSHIFT:
    case VK_RSHIFT: return 1;
    case VK_CONTROL:
    case VK_LCONTROL:
    case VK_RCONTROL: return 2;
    case VK_MENU: return 4;
    default: return 0;
    }
}

bool heldOnKeyboard(int key)
{
    const unsigned bit = modifierBit(key);
    if (!bit) {
        return false;
    }
    if (GetCurrentThreadId() == keyboardThread) {
        // The display's own state (the pointer's modifier mask), whatever window has the keys.
        const unsigned now = (wxGetKeyState(WXK_SHIFT) ? 1u : 0u) | (wxGetKeyState(WXK_CONTROL) ? 2u : 0u) |
                             (wxGetKeyState(WXK_ALT) ? 4u : 0u);
        lastModifiers = now;
        return now & bit;
    }
    return lastModifiers & bit;
}

// Whether a label of the frame's menu bar binds the key ("\tF5"): the toolkit then gives it
// to the menu, and the model's accelerator table must not get it as well.
bool boundByMenuBar(const wxWindow* top, int keyCode, int modifiers)
{
    const auto* frame = dynamic_cast<const wxFrame*>(top);
    const wxMenuBar* bar = frame ? frame->GetMenuBar() : nullptr;
    if (!bar) {
        return false;
    }
    std::vector<const wxMenu*> menus;
    for (size_t i = 0; i < bar->GetMenuCount(); ++i) {
        menus.push_back(bar->GetMenu(i));
    }
    for (size_t m = 0; m < menus.size(); ++m) {
        for (const wxMenuItem* item : menus[m]->GetMenuItems()) {
            if (item->IsSubMenu()) {
                menus.push_back(item->GetSubMenu());
                continue;
            }
            std::unique_ptr<wxAcceleratorEntry> accel(item->GetAccel());
            if (accel && accel->GetKeyCode() == keyCode && accel->GetFlags() == modifiers) {
                return true;
            }
        }
    }
    return false;
}

// Whether a menu of the toolkit is open (a menu bar's menu, a popup): it holds the grab. A key
// then is the menu's. A menu opened by a click has no item selected, and GTK gives a key it
// gets then to the menu bar it came from (Escape there cancels the menu), where wx makes a char
// hook of it for the window: taken as the window's, Escape would close the window under the
// menu rather than the menu.
bool menuOpen()
{
    GtkWidget* grab = gtk_grab_get_current();
    GtkWidget* grabTop = grab ? gtk_widget_get_toplevel(grab) : nullptr;
    return GTK_IS_MENU(grab) || (GTK_IS_BIN(grabTop) && GTK_IS_MENU(gtk_bin_get_child(GTK_BIN(grabTop))));
}

bool multiLineEdit(const wxWindow* window)
{
    const auto* edit = dynamic_cast<const wxTextCtrl*>(window);
    return edit && edit->IsMultiLine();
}

} // namespace

// The modifiers of a key press are the model's key state until its messages are handled, as the
// key state of a message's time is: the model's messages of the press come later than the
// press itself. They are held whatever the display says now, since the display may let go of
// them while the messages are handled (Ctrl+F1 typed and released at once).
std::vector<int> Renderer::holdModifiers(int modifiers)
{
    std::vector<int> held;
    const std::pair<int, int> keys[] = {{wxMOD_SHIFT, VK_SHIFT}, {wxMOD_CONTROL, VK_CONTROL}, {wxMOD_ALT, VK_MENU}};
    for (const auto& [flag, key] : keys) {
        if (modifiers & flag) {
            holdKey(key, true);
            held.push_back(key);
        }
    }
    return held;
}

void Renderer::releaseModifiersLater(const std::vector<int>& held)
{
    if (held.empty()) {
        return;
    }
    // Posted after the key's messages and run in its turn among them, so it runs once they are
    // handled, even when the UI thread waits for a call meanwhile (that wait runs plain tasks
    // ahead of the messages queued before them).
    postTaskInOrder(uiThread, [held] {
        for (int key : held) {
            holdKey(key, false);
        }
    });
}

void attachKeyboard()
{
    keyboardThread = GetCurrentThreadId();
    setKeyboard(heldOnKeyboard);
}

void detachKeyboard()
{
    setKeyboard(nullptr);
    keyboardThread = 0;
    lastModifiers = 0;
}

void Renderer::keyPressed(HWND top, wxKeyEvent& event)
{
    if (menuOpen()) {
        event.Skip(); // the menu's, as the toolkit handles it, never the window's below it
        return;
    }
    wxWindow* focused = wxWindow::FindFocus();
    HWND target = nullptr;
    for (wxWindow* at = focused; at && !target; at = at->IsTopLevel() ? nullptr : at->GetParent()) {
        target = modelOf(at); // a native's inner widget takes its control's part
    }
    if (!target || (target != top && !IsChild(top, target))) {
        target = top;
    }
    const int code = event.GetKeyCode();
    const int modifiers = event.GetModifiers();
    if ((code == WXK_PAGEDOWN || code == WXK_PAGEUP) && modifiers == wxMOD_CONTROL) {
        // Ctrl+PgDn/PgUp turn the pages of the tab control the focus is in, from any control of
        // its pages (the toolkit's list would take the keys for scrolling), as a tab change.
        for (wxWindow* at = focused; at && !at->IsTopLevel(); at = at->GetParent()) {
            if (auto* book = dynamic_cast<wxNotebook*>(at); book && book->GetPageCount() > 1) {
                book->AdvanceSelection(code == WXK_PAGEDOWN);
                return;
            }
        }
    }
    UINT key = 0;
    if (code == WXK_F1) {
        // wxGTK makes no help event: F1 is the model's, which sends WM_HELP from the focused
        // control (the program looks at Ctrl and Shift itself).
        std::weak_ptr<bool> live = alive;
        postTask(uiThread, [this, live, target, modifiers] {
            if (auto still = live.lock(); still && *still && IsWindow(target)) {
                const std::vector<int> held = holdModifiers(modifiers);
                if (std::string why = pressHelpKey(target); !why.empty()) {
                    OutputDebugStringA(("desktop renderer: a key the model refused: " + why + "\n").c_str());
                }
                releaseModifiersLater(held);
            }
        });
        return;
    }
    if (code == WXK_ESCAPE && modifiers == wxMOD_NONE) {
        key = VK_ESCAPE; // the dialog's rules: IDCANCEL
    } else if ((code == WXK_RETURN || code == WXK_NUMPAD_ENTER) && modifiers == wxMOD_NONE && !multiLineEdit(focused)) {
        key = VK_RETURN; // the dialog's rules: the default push button
    } else if (code >= WXK_F2 && code <= WXK_F12 && !boundByMenuBar(nativeOf(top), code, modifiers)) {
        key = VK_F1 + static_cast<UINT>(code - WXK_F1); // for the program's accelerator table
    }
    if (!key) {
        event.Skip(); // the toolkit's own: Tab, the arrows, mnemonics, typing, menu keys
        return;
    }
    std::weak_ptr<bool> live = alive;
    postTask(uiThread, [this, live, top, target, key, modifiers] {
        if (auto still = live.lock(); !still || !*still || !IsWindow(top)) {
            return;
        }
        if (IsWindow(target) && GetFocus() != target) {
            SetFocus(target);
        }
        const std::vector<int> held = holdModifiers(modifiers);
        if (std::string why = pressKey(top, key); !why.empty()) {
            OutputDebugStringA(("desktop renderer: a key the model refused: " + why + "\n").c_str());
        }
        releaseModifiersLater(held);
    });
}

void Renderer::focusGained(HWND window)
{
    if (syncing) {
        return;
    }
    // The model's focus follows the native's (Tab, a click), from the model's own loop.
    std::weak_ptr<bool> live = alive;
    postTask(uiThread, [live, window] {
        if (auto still = live.lock(); still && *still && IsWindow(window) && GetFocus() != window &&
                                      IsWindowEnabled(window) && IsWindowVisible(window)) {
            SetFocus(window);
        }
    });
}

} // namespace platform::ui::wx
