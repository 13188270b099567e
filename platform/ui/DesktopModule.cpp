#include "ui/DesktopModule.h"

#include "win32/modules/Resources.h"
#include "win32/process/DebugOutput.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace platform::ui {
namespace {

bool isSet(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value;
}

void sayHeadless(const char* program, const std::string& why)
{
    std::fprintf(stderr, "%s: no desktop (%s); running without windows\n", program, why.c_str());
}

} // namespace

std::string desktopModulePath()
{
    const std::string program = resources::modulePath(nullptr);
    const size_t separator = program.rfind('/');
    return separator == std::string::npos ? std::string() : program.substr(0, separator) + "/" + desktopModuleName;
}

std::unique_ptr<LoadedDesktop> loadDesktop(const char* program)
{
    if (isSet("ZELK_HEADLESS") || (!isSet("DISPLAY") && !isSet("WAYLAND_DISPLAY"))) {
        return nullptr;
    }
    const std::string path = desktopModulePath();
    if (path.empty()) {
        sayHeadless(program, "the program's own folder, which holds the window module, cannot be found");
        return nullptr;
    }
    // Bound at once: a symbol missing from the program is a failed load here, never a call that
    // ends the process later. Never unloaded: the toolkit stays started until the process ends.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        // The loader's text names the file it missed; it begins with the module's own path when
        // that is the file.
        const char* error = ::dlerror();
        std::string why = error ? error : "unknown failure";
        if (why.starts_with(path + ": ")) {
            why.erase(0, path.size() + 2);
        }
        sayHeadless(program, "the window module " + path + " cannot be loaded: " + why +
                                 "; the README names the packages that windows need");
        return nullptr;
    }
    using Attach = void* (*)(const char*);
    const auto attach = reinterpret_cast<Attach>(::dlsym(module, desktopAttachName));
    const auto detach = reinterpret_cast<LoadedDesktop::Detach>(::dlsym(module, desktopDetachName));
    if (!attach || !detach) {
        sayHeadless(program, "the window module " + path + " is not this suite's");
        return nullptr;
    }
    void* desktop = attach(program);
    if (!desktop) {
        return nullptr; // the module said why
    }
    traceStep("the desktop is attached (" + path + ")");
    return std::make_unique<LoadedDesktop>(desktop, detach);
}

} // namespace platform::ui
