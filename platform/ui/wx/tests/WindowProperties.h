// What a top-level native tells the desktop about itself, read back from the X server over a
// connection of the test's own: its class (WM_CLASS) and its icons (_NET_WM_ICON).
#pragma once

#include "win32/windows/Window.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class wxWindow;

namespace DesktopTest {

struct WindowIdentity {
    std::string instance;              // WM_CLASS's first string
    std::string className;             // WM_CLASS's second string
    size_t iconValues = 0;             // the 32-bit values of _NET_WM_ICON (0: none)
    size_t largestIconSide = 0;        // the widest icon in _NET_WM_ICON, in pixels
    std::vector<uint32_t> largestIcon; // its pixels (0xAARRGGBB), row by row
};

// The identity of a mapped top-level native; empty when it has no X window.
WindowIdentity identityOf(wxWindow* top);

// A top-level native's X window (0: none yet).
uint32_t xWindowOf(wxWindow* top);
// What the window manager and the toolkit say of a top-level X window: the window it is
// transient for (WM_TRANSIENT_FOR, 0: none), its state atoms' names (_NET_WM_STATE) and its
// icons (_NET_WM_ICON's values).
struct WindowManagerView {
    uint32_t transientFor = 0;
    std::vector<std::string> states;
    std::vector<uint32_t> icons;
    bool hasState(const std::string& name) const;
};
WindowManagerView windowManagerViewOf(uint32_t window);
// The window manager's client windows from the bottom to the top (_NET_CLIENT_LIST_STACKING),
// and the active one (_NET_ACTIVE_WINDOW).
std::vector<uint32_t> stackingOrder();
uint32_t activeWindow();
// Waits (at most the seconds) until the root window's property changes and `done` holds, looking
// at `done` first and after each change of a root window property; the window manager changes
// them as it acts.
bool rootPropertyUntil(const std::function<bool()>& done, int seconds = 20);

// The program's icon (the window's WM_SETICON) is the native's icon on the desktop, at its size
// and, as its largest, drawn at twice its size for a display at scale 2 (not its pixels doubled).
void expectProgramIconOnTheDesktop(HWND window, wxWindow* top);

} // namespace DesktopTest
