// Inside the window layer: window classes, window objects and the per-thread message queue.
// Used by Message.cpp, Window.cpp, WindowMarker.cpp, WindowHooks.cpp and Timer.cpp only.
//
// Locks: windowLock() guards the window table, the class table and the fields of windows;
// waitLock() guards every queue and the paint state of windows. windowLock() may be held
// while waitLock() is taken, never the other way round. No lock is held while a window or
// timer procedure runs.
#pragma once

#include "win32/Unique.h"
#include "win32/windows/Message.h"

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

using Clock = std::chrono::steady_clock;

struct WindowClass {
    std::u16string name;
    ATOM atom = 0;
    UINT style = 0;
    WNDPROC procedure = nullptr;
    int classExtra = 0;
    int windowExtra = 0;
    HINSTANCE instance = nullptr;
    HICON icon = nullptr;
    HICON smallIcon = nullptr;
    HCURSOR cursor = nullptr;
    HBRUSH background = nullptr;
    std::u16string menuName;
    bool wide = true;
    int windows = 0; // windows of the class that exist
};

class MessageQueue;

// The presence of a top-level window for other processes (WindowMarker.cpp).
class WindowMarker {
public:
    // Null when the marker cannot be written (the window then is found in this process only).
    static std::unique_ptr<WindowMarker> create(const std::u16string& className, const std::u16string& title);
    ~WindowMarker();
    void update(const std::u16string& className, const std::u16string& title);

private:
    WindowMarker() = default;
    UniqueFd fd; // locked for the window's life
    std::string path;
};

// The lock of the window table, the class table and the fields of windows; it is never taken
// while waitLock() is held.
Lock& windowLock();

class Window {
public:
    // Set at creation.
    std::shared_ptr<WindowClass> windowClass; // null for a window of another process
    DWORD threadId = 0;
    DWORD processId = 0;
    Ref<MessageQueue> queue; // the owner thread's queue; null for a window of another process
    bool remote = false;
    bool topLevel = false;
    uint64_t serial = 0;            // the order of creation
    std::string markerPath;         // a window of another process: its marker
    std::u16string remoteClassName; // a window of another process: its class
    bool wide = true;               // its procedure takes UTF-16 texts (from its class)

    std::u16string title ZELK_GUARDED_BY(windowLock());
    DWORD style ZELK_GUARDED_BY(windowLock()) = 0;
    DWORD exStyle ZELK_GUARDED_BY(windowLock()) = 0;
    HWND parent ZELK_GUARDED_BY(windowLock()) = nullptr; // the parent of a child, the owner of a popup
    LONG_PTR id ZELK_GUARDED_BY(windowLock()) = 0;
    HINSTANCE instance ZELK_GUARDED_BY(windowLock()) = nullptr;
    RECT rect ZELK_GUARDED_BY(windowLock()){};
    // Where a minimised or maximised window goes when it is restored: its rectangle before.
    std::optional<RECT> normalRect ZELK_GUARDED_BY(windowLock());
    WNDPROC procedure ZELK_GUARDED_BY(windowLock()) = nullptr;
    LONG_PTR userData ZELK_GUARDED_BY(windowLock()) = 0;
    std::vector<uint8_t> extra ZELK_GUARDED_BY(windowLock());
    bool destroying ZELK_GUARDED_BY(windowLock()) = false;
    std::unique_ptr<WindowMarker> marker ZELK_GUARDED_BY(windowLock());
    HICON smallIcon ZELK_GUARDED_BY(windowLock()) = nullptr; // WM_SETICON
    HICON bigIcon ZELK_GUARDED_BY(windowLock()) = nullptr;
    // SetProp: by the name's key (win32/text/NameCase), an atom's as "#<number>".
    std::map<std::u16string, HANDLE> properties ZELK_GUARDED_BY(windowLock());

    bool alive ZELK_GUARDED_BY(waitLock()) = true;
    bool visible ZELK_GUARDED_BY(waitLock()) = false;
    bool invalid ZELK_GUARDED_BY(waitLock()) = false;
};

// The live windows of this process whose parent is parent (null: the top-level windows), in the
// order of their creation.
std::vector<HWND> childrenOf(HWND parent) ZELK_REQUIRES(windowLock());

// Class names and titles compare without regard to case.

// The window of a handle, alive (a window of another process: its marker still held); else
// null with ERROR_INVALID_WINDOW_HANDLE.
std::shared_ptr<Window> liveWindow(HWND window);

// Windows of another process (WindowMarker.cpp): the first marker of a live process other than
// this one whose class and title match (null: any); its window object is made once per marker.
std::shared_ptr<Window> findRemoteWindow(const std::u16string* className, const std::u16string* title);
bool remoteWindowAlive(const Window& window);

struct SentMessage {
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    bool wide;
    LRESULT result ZELK_GUARDED_BY(waitLock()) = 0;
    Ref<Signal> done = make<Signal>(); // set when handled or dropped
};

struct QueueTimer {
    HWND window;
    UINT_PTR id;
    std::chrono::milliseconds interval;
    TIMERPROC procedure;
    Clock::time_point due;
};

// What a thread's GetMessage waits for; the queue answers ready() by it.
struct MessageFilter {
    HWND window = nullptr;
    UINT min = 0;
    UINT max = 0;
    DWORD mask = QS_ALLINPUT;
};

class MessageQueue final : public Waitable {
public:
    explicit MessageQueue(DWORD threadId) : threadId(threadId) {}

    const DWORD threadId;

    bool alive ZELK_GUARDED_BY(waitLock()) = true;
    std::deque<MSG> posted ZELK_GUARDED_BY(waitLock());
    std::deque<std::shared_ptr<SentMessage>> sent ZELK_GUARDED_BY(waitLock());
    bool quit ZELK_GUARDED_BY(waitLock()) = false;
    int quitCode ZELK_GUARDED_BY(waitLock()) = 0;
    std::vector<QueueTimer> timers ZELK_GUARDED_BY(waitLock());
    std::vector<Window*> windows ZELK_GUARDED_BY(waitLock()); // the live windows of the thread
    MessageFilter filter ZELK_GUARDED_BY(waitLock());
    UINT_PTR nextThreadTimer ZELK_GUARDED_BY(waitLock()) = 1;

    bool ready() const override ZELK_REQUIRES(waitLock());
    std::optional<Clock::time_point> deadline() const override ZELK_REQUIRES(waitLock());

    // Whether a message passes a filter.
    static bool matches(const MSG& message, const MessageFilter& filter);
    // Posts a message and wakes the thread. False when the queue has ended.
    bool post(const MSG& message) ZELK_REQUIRES(waitLock());
    // Makes the waiting thread look at the queue again.
    void wake() ZELK_REQUIRES(waitLock()) { wakeWaiters(); }
};

// The calling thread's queue, made on first use.
Ref<MessageQueue> currentQueue();
// The queue of a thread, if it has one.
Ref<MessageQueue> queueOfThread(DWORD threadId);

// Calls the window procedure on this thread, converting the text messages when the caller's
// text form (wide) differs from the window's.
LRESULT callWindow(const std::shared_ptr<Window>& window, UINT message, WPARAM wParam, LPARAM lParam, bool wide);
// SendMessage, either form.
LRESULT sendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, bool wide);
// Handles the messages sent to the calling thread's queue.
void handleSentMessages(MessageQueue& queue);
// When a thread ends: its windows go (without calls to their procedures).
void dropThreadWindows(MessageQueue& queue);
// The tick count that messages carry.
DWORD messageTime();
// A message as the queue gives it: with the tick count and the cursor position of now (when
// it is posted, or made at retrieval).
MSG queuedMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

} // namespace platform
