/*
 * Keeps the process-wide hooks that other code installs, and answers questions about the calling
 * thread's queue and about windows. Each hook sits in an atomic that its caller loads once, so the
 * pointer tested is the pointer called even when another thread replaces it meanwhile. Queue state
 * is read under waitLock, window state under windowLock, and the list of text messages under its
 * own lock.
 */
#include "win32/windows/WindowHooks.h"

#include "win32/sync/Lock.h"
#include "win32/sync/ObjectWatch.h"
#include "win32/sync/TimerClock.h"
#include "win32/windows/MessageQueue.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>

namespace platform {
namespace {

std::atomic<IdleHook> idleHook{nullptr};
platform::Lock textMessagesLock{"textMessagesLock (WindowHooks.cpp)"};
std::vector<UINT> textMessages; // under textMessagesLock
std::atomic<WindowEventHook> eventHook{nullptr};
std::atomic<PollHook> pollHook{nullptr};
// Per thread, so a hook that itself comes to wait gets false from runIdleHook instead of
// recursing, while other threads can still run theirs.
thread_local bool inIdleHook = false;

} // namespace

void setIdleHook(IdleHook hook)
{
    idleHook.store(hook);
}

bool runIdleHook()
{
    IdleHook hook = idleHook.load();
    if (!hook || inIdleHook) {
        return false;
    }
    inIdleHook = true;
    bool acted = hook();
    inIdleHook = false;
    return acted;
}

void setPollHook(PollHook hook)
{
    pollHook.store(hook);
}

int pollForWait(pollfd* descriptors, nfds_t count, int timeoutMilliseconds)
{
    PollHook hook = pollHook.load();
    return hook ? hook(descriptors, count, timeoutMilliseconds) : ::poll(descriptors, count, timeoutMilliseconds);
}

// The queue is that of the thread constructing the watch, whichever thread asks later. The order
// of the members matters: changes is initialised from queue, and is destroyed before it.
struct QueueWatch::Watch {
    Ref<MessageQueue> queue = currentQueue();
    ObjectWatch changes{queue};
};

QueueWatch::QueueWatch() : watch(std::make_unique<Watch>()) {}

QueueWatch::~QueueWatch() = default;

int QueueWatch::descriptor() const
{
    return watch->changes.descriptor();
}

void QueueWatch::drain() const
{
    watch->changes.drain();
}

bool QueueWatch::pending() const
{
    LockGuard guard(waitLock());
    const MessageQueue& queue = *watch->queue;
    return !queue.posted.empty() || !queue.sent.empty() || queue.quit;
}

int QueueWatch::millisecondsToNextTimer() const
{
    std::optional<TimerClock::time_point> first;
    {
        LockGuard guard(waitLock());
        for (const QueueTimer& timer : watch->queue->timers) {
            if (!first || timer.due < *first) {
                first = timer.due;
            }
        }
    }
    if (!first) {
        return -1;
    }
    // Rounded up, so that 0.4 ms left gives 1 and a loop does not wake early and spin on 0. A
    // timer overdue by 5 ms gives -5, clamped to 0, which keeps -1 for "no timers".
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*first - timerNow()).count();
    return static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
}

void setWindowEventHook(WindowEventHook hook)
{
    eventHook.store(hook);
}

void windowEvent(HWND window, WindowEvent event)
{
    if (WindowEventHook hook = eventHook.load()) {
        hook(window, event);
    }
}

void setWindowWide(HWND handle, bool wide)
{
    if (std::shared_ptr<Window> window = liveWindow(handle)) {
        LockGuard guard(windowLock());
        window->wide = wide;
    }
}

bool isWindowWide(HWND handle)
{
    std::shared_ptr<Window> window = liveWindow(handle);
    if (!window) {
        // A handle without a live window counts as wide.
        return true;
    }
    LockGuard guard(windowLock());
    return window->wide;
}

void registerTextInputMessage(UINT message)
{
    platform::LockGuard guard(textMessagesLock);
    if (std::find(textMessages.begin(), textMessages.end(), message) == textMessages.end()) {
        textMessages.push_back(message);
    }
}

bool isTextInputMessage(UINT message)
{
    platform::LockGuard guard(textMessagesLock);
    return std::find(textMessages.begin(), textMessages.end(), message) != textMessages.end();
}

std::vector<HWND> windowChildren(HWND parent)
{
    // The result is a snapshot: windows can come and go once the lock is released.
    LockGuard guard(windowLock());
    return childrenOf(parent);
}

} // namespace platform
