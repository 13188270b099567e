#include "Desktop.h"

#include "Geometry.h"
#include "Keys.h"
#include "NativeDialogs.h"
#include "Renderer.h"

#include "ui/DisplayHooks.h"

#include "win32/process/Thread.h"
#include "win32/windows/WindowHooks.h"

#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/window.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace platform::ui::wx {
namespace {

// The application object wx wants before it starts; it runs no main loop of its own.
class DesktopApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

DWORD uiThread = 0; // the thread that attached the desktop
// The thread that started the toolkit. wx starts once per process and is never cleaned up
// before its end: its GTK renderer keeps the generic renderer that wx's cleanup deletes, so a
// toolkit started again after a cleanup draws a list's header through freed memory. A desktop
// attached again (on the same thread) uses the toolkit started first.
DWORD toolkitThread = 0;
thread_local bool dispatching = false; // toolkit events are being dispatched on this thread

// The poll of every wait of the UI thread: the wait's descriptors (its wake descriptor and any
// of its own) and the toolkit's (GLib's default main context: the display connection, GTK's
// timers) in one poll, after which the toolkit's ready sources are dispatched. Answers for the
// wait's descriptors only.
int pollWithToolkit(pollfd* descriptors, nfds_t count, int timeoutMilliseconds)
{
    GMainContext* context = g_main_context_default();
    if (GetCurrentThreadId() != uiThread || dispatching || !g_main_context_acquire(context)) {
        return ::poll(descriptors, count, timeoutMilliseconds);
    }
    dispatching = true;
    if (timeoutMilliseconds != 0 && wxTheApp) {
        wxTheApp->ProcessIdle(); // pending events and deletions, as wx's own loop does when idle
    }
    gint priority = 0;
    g_main_context_prepare(context, &priority);
    std::vector<GPollFD> toolkit(8);
    gint toolkitTimeout = -1;
    gint toolkitCount;
    while ((toolkitCount = g_main_context_query(context, priority, &toolkitTimeout, toolkit.data(),
                                                static_cast<gint>(toolkit.size()))) >
           static_cast<gint>(toolkit.size())) {
        toolkit.resize(static_cast<size_t>(toolkitCount));
    }
    toolkit.resize(static_cast<size_t>(toolkitCount));

    std::vector<pollfd> all(descriptors, descriptors + count);
    for (const GPollFD& source : toolkit) {
        all.push_back(pollfd{source.fd, static_cast<short>(source.events), 0});
    }
    int timeout = timeoutMilliseconds;
    if (toolkitTimeout >= 0 && (timeout < 0 || toolkitTimeout < timeout)) {
        timeout = toolkitTimeout;
    }
    const int ready = ::poll(all.data(), all.size(), timeout);
    const int pollError = errno;
    int ours = 0;
    for (nfds_t i = 0; i < count; ++i) {
        descriptors[i].revents = ready > 0 ? all[i].revents : 0;
        ours += descriptors[i].revents != 0;
    }
    for (size_t i = 0; i < toolkit.size(); ++i) {
        toolkit[i].revents = ready > 0 ? static_cast<gushort>(all[count + i].revents) : 0;
    }
    if (g_main_context_check(context, priority, toolkit.data(), toolkitCount)) {
        g_main_context_dispatch(context);
    }
    g_main_context_release(context);
    dispatching = false;
    if (ready < 0) {
        errno = pollError;
        return ready;
    }
    return ours;
}

} // namespace

bool insideModelWait()
{
    return dispatching;
}

std::unique_ptr<Desktop> Desktop::start(std::string& why, const std::string& program)
{
    if (uiThread != 0) {
        why = "the desktop is attached already";
        return nullptr;
    }
    if (toolkitThread == 0) {
        wxApp::SetInstance(new DesktopApp);
        // The program's name is its windows' class (WM_CLASS: instance and class alike), which a
        // desktop matches with the program's .desktop entry (StartupWMClass): each program is an
        // application of its own in a dock or switcher.
        wxTheApp->SetAppName(wxString::FromUTF8(program));
        wxTheApp->SetClassName(wxString::FromUTF8(program));
        g_set_prgname(program.c_str());
        gdk_set_program_class(program.c_str());
        std::string name = program;
        char* argv[] = {name.data(), nullptr};
        int argc = 1;
        // The toolkit's own complaint (a display that refuses the connection) is told by the
        // caller in one line of its own.
        const bool logging = wxLog::EnableLogging(false);
        const bool started = wxEntryStart(argc, argv);
        wxLog::EnableLogging(logging);
        if (!started) {
            why = "the toolkit did not start: the display cannot be opened";
            return nullptr;
        }
        if (!wxTheApp->CallOnInit()) {
            wxEntryCleanup();
            why = "wxWidgets did not start";
            return nullptr;
        }
        toolkitThread = GetCurrentThreadId();
    } else if (toolkitThread != GetCurrentThreadId()) {
        why = "the toolkit was started by another thread";
        return nullptr;
    }
    std::unique_ptr<Desktop> desktop(new Desktop);
    desktop->renderer = std::make_unique<Renderer>(GetCurrentThreadId());
    if (!setRenderer(desktop->renderer.get())) {
        desktop->renderer.reset();
        why = "a scripted user drives the windows";
        return nullptr;
    }
    uiThread = GetCurrentThreadId();
    applyDisplayGeometry(uiThread);
    // A control's wanted size is its native's best size (a button's for its label and frame).
    setControlMeasure([renderer = desktop->renderer.get()](HWND control) -> SIZE {
        wxWindow* native = GetCurrentThreadId() == uiThread ? renderer->nativeOf(control) : nullptr;
        if (!native) {
            return SIZE{0, 0};
        }
        native->InvalidateBestSize();
        const wxSize best = native->ToDIP(native->GetBestSize());
        return SIZE{best.x, best.y};
    });
    attachKeyboard();
    attachQueueSource();
    setPollHook(pollWithToolkit);
    desktop->renderer->adoptExisting();
    return desktop;
}

Desktop::~Desktop()
{
    setPollHook(nullptr);
    detachQueueSource();
    detachKeyboard();
    setControlMeasure(nullptr);
    forgetDisplayGeometry();
    setRenderer(nullptr);
    renderer.reset();
    // The natives the renderer destroyed are deleted now, and their windows leave the screen;
    // the toolkit itself stays started for the process (see toolkitThread).
    if (wxTheApp) {
        wxTheApp->ProcessIdle();
    }
    for (int i = 0; i < 1000 && g_main_context_pending(nullptr); ++i) {
        g_main_context_iteration(nullptr, FALSE);
    }
    uiThread = 0;
}

wxWindow* Desktop::nativeOf(HWND window) const
{
    return renderer->nativeOf(window);
}

HWND Desktop::modelOf(const wxWindow* native) const
{
    return renderer->modelOf(native);
}

UINT Desktop::commandOfMenuItem(HWND window, int nativeId) const
{
    return renderer->commandOfMenuItem(window, nativeId);
}

int Desktop::menuItemOfCommand(HWND window, UINT command) const
{
    return renderer->menuItemOfCommand(window, command);
}

std::unique_ptr<Desktop> attachDesktop(const char* program)
{
    const char* headless = std::getenv("ZELK_HEADLESS");
    if (headless && *headless) {
        return nullptr;
    }
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (!(x11 && *x11) && !(wayland && *wayland)) {
        return nullptr;
    }
    std::string why;
    std::unique_ptr<Desktop> desktop = Desktop::start(why, program);
    if (!desktop) {
        std::fprintf(stderr, "%s: no desktop (%s); running without windows\n", program, why.c_str());
    }
    return desktop;
}

} // namespace platform::ui::wx
