// The points where the window model of platform/ui attaches to the windows and queues of
// this layer: a hook for a thread that goes idle, one for the poll of every wait, one for what
// happens to windows, and the text form of a window's procedure.
#pragma once

#include "win32/windows/Window.h"

#include <memory>
#include <optional>
#include <poll.h>
#include <vector>

namespace platform {

// Called on a thread that is about to wait for its message queue with nothing left to do
// (GetMessage, WaitMessage, MsgWaitForMultipleObjects; not a wait that also waits for the event
// of a background file request, which ends by itself). It answers true when it did
// something, such as posting input; the caller then looks at its queue again. Not called
// again while it runs on that thread.
using IdleHook = bool (*)();
void setIdleHook(IdleHook hook);
// Runs the hook on the calling thread; false when there is none or it did nothing.
bool runIdleHook();

// Takes the place of poll(2) in every wait of this layer (waitForObjects, and so GetMessage,
// MsgWaitForMultipleObjects, SendMessage's and outgoing calls' waits): a renderer of a real
// desktop dispatches its toolkit's events there while its thread waits. The hook answers as
// poll does for the descriptors it is given (0 when only the toolkit's were ready: the wait
// then looks at its objects again and polls anew). Null: poll(2) itself.
using PollHook = int (*)(pollfd* descriptors, nfds_t count, int timeoutMilliseconds);
void setPollHook(PollHook hook);
int pollForWait(pollfd* descriptors, nfds_t count, int timeoutMilliseconds);

// The calling thread's queue as a loop other than this layer's waits sees it (a toolkit's own
// modal loop, run while the thread is in none of its waits): a descriptor that becomes readable
// when a message is posted or sent to the thread, and the time until its next timer is due.
class QueueWatch {
public:
    QueueWatch();
    ~QueueWatch();
    QueueWatch(const QueueWatch&) = delete;
    QueueWatch& operator=(const QueueWatch&) = delete;
    int descriptor() const; // -1: none could be made
    void drain() const;
    // Whether a message is posted or sent to the thread (or it is told to quit).
    bool pending() const;
    // Milliseconds until the thread's first timer is due (0: one is due), -1 without timers.
    int millisecondsToNextTimer() const;

private:
    struct Watch;
    std::unique_ptr<Watch> watch;
};

enum class WindowEvent {
    created, // after WM_CREATE, before the window is first shown
    shown,
    hidden,
    moved,    // moved or sized
    retitled, // its text changed
    enabled,
    disabled,
    iconChanged, // its big or small icon (WM_SETICON)
    destroyed,   // after WM_NCDESTROY
};
using WindowEventHook = void (*)(HWND window, WindowEvent event);
void setWindowEventHook(WindowEventHook hook);
void windowEvent(HWND window, WindowEvent event);

// Makes the window's procedure take narrow (false) or UTF-16 (true) texts and records, as
// SetWindowLongPtrA/W of a new procedure would.
void setWindowWide(HWND window, bool wide);
// Whether the window's procedure takes UTF-16 texts.
bool isWindowWide(HWND window);

// Messages whose lParam is an input text, as WM_SETTEXT's (EM_REPLACESEL): a window gets the
// text in its own form whatever the sender's form.
void registerTextInputMessage(UINT message);
bool isTextInputMessage(UINT message);

// A top-level window resized, minimised or maximised by its user (a desktop's window manager):
// WM_SIZE with the type (SIZE_RESTORED, SIZE_MINIMIZED, SIZE_MAXIMIZED) and the client size,
// the WS_MINIMIZE and WS_MAXIMIZE styles following the type; a minimised window keeps its
// rectangle. `at` is where the window manager put it (a maximised window goes to the screen's
// corner, a resize by the left or top edge moves it): the window moves there too (WM_MOVE).
// FALSE for another type or no window.
BOOL resizeByUser(HWND window, UINT type, int width, int height, std::optional<POINT> at = std::nullopt);

// The child windows (WS_CHILD) of a window in the order of their creation; for null, the
// top-level windows of this process in that order.
std::vector<HWND> windowChildren(HWND parent);

} // namespace platform
