// The desktop renderer's entry points as the module "ZelkDesktop.so" exports them
// (ui/DesktopModule.h): plain C names that a program finds with dlsym.
#include "ui/wx/Desktop.h"

extern "C" {

__attribute__((visibility("default"))) void* zelkDesktopAttach(const char* program)
{
    return platform::ui::wx::attachDesktop(program).release();
}

__attribute__((visibility("default"))) void zelkDesktopDetach(void* desktop)
{
    delete static_cast<platform::ui::wx::Desktop*>(desktop);
}

} // extern "C"
