// The window model drawn on a real desktop: wxWidgets 3.2 over GTK 3, built only when the build
// has the toolkit (ZELK_GUI). A program attaches it at start-up; the model stays the only truth
// and the native widgets mirror it, their input coming back through the model's input path.
//
// Only the thread that attaches touches the toolkit; it must be the program's UI thread, and it
// dispatches the toolkit's events in every wait (win32/windows/WindowHooks' poll hook). Windows of other
// threads are not drawn.
#pragma once

#include "win32/windows/Window.h"

#include <memory>
#include <string>
#include <vector>

class wxWindow;

namespace platform::ui::wx {

class Renderer;

// The toolkit started for this process, with the renderer installed as the model's user. Its
// end destroys the native windows and detaches the renderer; the toolkit stays started until
// the process ends, for a desktop attached again on the same thread.
class Desktop {
public:
    ~Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    // The native window that mirrors a model window (null: none).
    wxWindow* nativeOf(HWND window) const;
    // The model window a native window mirrors (null: none).
    HWND modelOf(const wxWindow* native) const;
    // The model's command id of a native menu item id of a top-level window (0: none).
    UINT commandOfMenuItem(HWND window, int nativeId) const;
    // The native menu item id of a model command of a top-level window (-1: none).
    int menuItemOfCommand(HWND window, UINT command) const;

    // Starts the toolkit and attaches the renderer. Null with `why` filled in when the display
    // cannot be opened or the toolkit does not start. `program` names the process's windows to
    // the desktop (their WM_CLASS), from the toolkit's first start on.
    static std::unique_ptr<Desktop> start(std::string& why, const std::string& program);

private:
    Desktop() = default;
    std::unique_ptr<Renderer> renderer;
};

// What a program does at start-up: attaches the desktop when a display is there ($DISPLAY or
// $WAYLAND_DISPLAY) and ZELK_HEADLESS is not set; else null, the program staying headless. A
// toolkit that fails to start leaves it headless too, with one line on standard error. The
// program's name is its windows' class on the desktop.
std::unique_ptr<Desktop> attachDesktop(const char* program);

// Whether this process has said on standard error that the desktop has no notification area
// (once, at its first tray icon; the tray then stays in the model).
bool trayAbsenceTold();

} // namespace platform::ui::wx
