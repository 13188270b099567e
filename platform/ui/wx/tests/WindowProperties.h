// What a top-level native tells the desktop about itself, read back from the X server over a
// connection of the test's own: its class (WM_CLASS) and its icons (_NET_WM_ICON).
#pragma once

#include <cstddef>
#include <string>

class wxWindow;

namespace DesktopTest {

struct WindowIdentity {
    std::string instance;     // WM_CLASS's first string
    std::string className;    // WM_CLASS's second string
    size_t iconValues = 0;    // the 32-bit values of _NET_WM_ICON (0: none)
    size_t largestIconSide = 0; // the widest icon in _NET_WM_ICON, in pixels
};

// The identity of a mapped top-level native; empty when it has no X window.
WindowIdentity identityOf(wxWindow* top);

} // namespace DesktopTest
