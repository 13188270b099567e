// What a top-level native tells the desktop about itself, read back from the X server over a
// connection of the test's own: its class (WM_CLASS) and its icons (_NET_WM_ICON).
#pragma once

#include "win32/Window.h"

#include <cstddef>
#include <cstdint>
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

// The program's icon (the window's WM_SETICON) is the native's icon on the desktop, at its size
// and, as its largest, drawn at twice its size for a display at scale 2 (not its pixels doubled).
void expectProgramIconOnTheDesktop(HWND window, wxWindow* top);

} // namespace DesktopTest
