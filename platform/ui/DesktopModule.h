// The desktop renderer (ui/wx) as a module the programs load at run time: "ZelkDesktop.so" in
// the program's own folder. Only the module needs the window toolkit's libraries, so a program
// starts, serves and answers --help on a machine without them, and loads the module only when
// there is a display to draw on. The module takes the window model from the program that loads
// it (the program exports its symbols), so a process has one model.
#pragma once

#include <memory>
#include <string>

namespace platform::ui {

// The module's file name, and the two functions it exports as plain C names.
constexpr char desktopModuleName[] = "ZelkDesktop.so";
// void* zelkDesktopAttach(const char* program): the renderer's attachDesktop (ui/wx/Desktop.h):
// the toolkit started and the renderer installed, or null (the toolkit did not start: said on
// standard error in one line).
constexpr char desktopAttachName[] = "zelkDesktopAttach";
// void zelkDesktopDetach(void* desktop): the end of what zelkDesktopAttach gave.
constexpr char desktopDetachName[] = "zelkDesktopDetach";

// A desktop attached through the module; its end detaches it. The module stays loaded until the
// process ends, as the toolkit stays started (ui/wx/README.md).
class LoadedDesktop {
public:
    using Detach = void (*)(void*);
    LoadedDesktop(void* desktop, Detach detach) : m_desktop(desktop), m_detach(detach) {}
    ~LoadedDesktop() { m_detach(m_desktop); }
    LoadedDesktop(const LoadedDesktop&) = delete;
    LoadedDesktop& operator=(const LoadedDesktop&) = delete;

private:
    void* m_desktop;
    Detach m_detach;
};

// The module's path: desktopModuleName in the folder of the running program (empty when that
// folder cannot be found: no module is looked for elsewhere).
std::string desktopModulePath();

// What a program does at start-up: with a display ($DISPLAY or $WAYLAND_DISPLAY) and without
// ZELK_HEADLESS, loads the module and attaches the desktop, naming the windows after `program`;
// otherwise null, the program running headless. A module that cannot be loaded (it, or a library
// it needs, is missing or broken) leaves the program headless with one line on standard error
// that says so, as a toolkit that does not start does.
std::unique_ptr<LoadedDesktop> loadDesktop(const char* program);

} // namespace platform::ui
