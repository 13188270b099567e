/*
 * Gives a thread a message queue at its first use, and posts, sends, waits and dispatches through
 * it. Posted messages enter the owner's queue under waitLock and are picked out by take. A message
 * sent across threads is run by the receiver in handleSentMessages, which then sets the event its
 * sender waits for. A wait stores its filter in the queue, where ready and deadline read it, and
 * puts the former one back afterwards, so waits can nest. Tasks travel as thread messages that own
 * a heap closure.
 */
#include "win32/windows/MessageQueue.h"

#include "win32/LastError.h"
#include "win32/Unique.h"
#include "win32/process/Thread.h"
#include "win32/sync/Event.h"
#include "win32/sync/Lock.h"
#include "win32/sync/TimerClock.h"
#include "win32/windows/WindowHooks.h"

#include <algorithm>
#include <atomic>
#include <map>

namespace platform {
namespace {

// The thread messages that carry a task of postTask and of postTaskInOrder (lParam: the heap
// closure). A wait that runs only tasks takes the first kind alone.
constexpr UINT taskMessage = 0xBFFF;
constexpr UINT orderedTaskMessage = 0xBFFE;
// Tells a task from a program's own thread message of the same number, whose lParam must not be
// called or deleted as a closure.
const WPARAM taskMarker = 0x5A454C4B;

bool carriesTask(const MSG& message)
{
    return message.hwnd == nullptr && (message.message == taskMessage || message.message == orderedTaskMessage) &&
           message.wParam == taskMarker;
}

// Guards only the table of queues; their contents are under waitLock. It is released before
// waitLock is taken.
platform::Lock queuesLock{"queuesLock (Message.cpp)"};

// The cursor as one word (x in the low half), so that it is read and set without a lock.
// It starts at the centre of the screen.
std::atomic<uint64_t> cursorWord{uint64_t(uint32_t(960)) | (uint64_t(uint32_t(540)) << 32)};
// The table is never destroyed, so a thread that ends during static destruction can still remove
// its queue.
std::map<DWORD, Ref<MessageQueue>>& queues()
{
    static auto* table = new std::map<DWORD, Ref<MessageQueue>>;
    return *table;
}

// For a task that will not be dispatched; the lParam of other messages is left alone.
void deleteTask(const MSG& message)
{
    if (carriesTask(message)) {
        delete reinterpret_cast<std::function<void()>*>(message.lParam);
    }
}

// Ends the queue with its thread.
void endQueue(const Ref<MessageQueue>& queue)
{
    {
        // Out of the table first, so that no new poster finds the queue. One that already holds a
        // reference is turned away by alive.
        platform::LockGuard guard(queuesLock);
        queues().erase(queue->threadId);
    }
    dropThreadWindows(*queue);
    std::deque<std::shared_ptr<SentMessage>> unanswered;
    std::deque<MSG> dropped;
    {
        // Clearing alive and emptying the lists under one lock leaves no gap: post and sendMessage
        // test alive under the same lock before they add anything.
        LockGuard guard(waitLock());
        queue->alive = false;
        unanswered.swap(queue->sent);
        dropped.swap(queue->posted);
        queue->timers.clear();
    }
    // Wakes the senders still blocked in sendMessage, whose wait has no timeout.
    for (auto& sent : unanswered) {
        sent->done->set();
    }
    // Done outside the lock, since deleting a closure runs the destructors of whatever it
    // captured.
    for (const MSG& message : dropped) {
        deleteTask(message);
    }
}

// Ties the queue to its thread: as a thread_local, it is destroyed when the thread ends. It stays
// null in a thread that never used a queue.
struct QueueHolder {
    Ref<MessageQueue> queue;
    ~QueueHolder()
    {
        if (queue) {
            endQueue(queue);
        }
    }
};

thread_local QueueHolder threadQueue;
// A count and not a flag: a procedure that handles a sent message may send one itself and handle
// another while it waits, going 1, 2, 1.
thread_local int handlingSent = 0;

// Both ends are included; only 0..0 stands for every message, so 0..5 is an ordinary range.
bool rangeHas(const MessageFilter& filter, UINT message)
{
    return (filter.min == 0 && filter.max == 0) || (message >= filter.min && message <= filter.max);
}

bool windowPasses(HWND window, const MessageFilter& filter)
{
    if (filter.window == reinterpret_cast<HWND>(-1)) {
        return window == nullptr;
    }
    return filter.window == nullptr || filter.window == window;
}

// One look at the queue (sent messages already handled).
bool take(MessageQueue& queue, MSG& out, const MessageFilter& filter, bool remove) ZELK_REQUIRES(waitLock())
{
    waitLock().assertHeld();
    auto& posted = queue.posted;
    // The first match from the front, so messages that pass the filter keep their posting order
    // while the others stay in place.
    auto it =
        std::find_if(posted.begin(), posted.end(), [&](const MSG& m) { return MessageQueue::matches(m, filter); });
    if (it != posted.end()) {
        out = *it;
        if (remove) {
            posted.erase(it);
        }
        return true;
    }
    // A flag and not a queue entry, so a look without removal reports it again. The filter's
    // window is not consulted: a caller that asks for one window still gets WM_QUIT.
    if (queue.quit && rangeHas(filter, WM_QUIT)) {
        out = queuedMessage(nullptr, WM_QUIT, static_cast<WPARAM>(queue.quitCode), 0);
        if (remove) {
            queue.quit = false;
        }
        return true;
    }
    // While such a window stays invalid this returns before the timers, so a filter that admits
    // both gets no WM_TIMER until it is validated.
    if (rangeHas(filter, WM_PAINT)) {
        for (Window* window : queue.windows) {
            if (window->invalid && window->visible && windowPasses(window, filter)) {
                out = queuedMessage(window, WM_PAINT, 0, 0);
                return true; // stays until the window is validated
            }
        }
    }
    if (rangeHas(filter, WM_TIMER)) {
        auto now = timerNow();
        QueueTimer* due = nullptr;
        for (auto& timer : queue.timers) {
            // The timer longest overdue wins; on a tie, the one earlier in the list.
            if (timer.due <= now && windowPasses(timer.window, filter) && (!due || timer.due < due->due)) {
                due = &timer;
            }
        }
        if (due) {
            out = queuedMessage(due->window, WM_TIMER, due->id, reinterpret_cast<LPARAM>(due->procedure));
            if (remove) {
                // Counted from now, not from the missed time, so a late look gives one message and
                // no burst: with interval 10, due at 100 and seen at 135, the next is due at 145.
                due->due = now + due->interval;
            }
            return true;
        }
    }
    return false;
}

// Waits until the calling thread's queue is ready for the filter.
void waitForQueue(MessageQueue& queue, const MessageFilter& filter)
{
    MessageFilter previous;
    {
        LockGuard guard(waitLock());
        previous = queue.filter;
        queue.filter = filter;
    }
    waitForObjects({}, false, INFINITE, {}, &queue);
    LockGuard guard(waitLock());
    // An outer wait may be suspended below this one, such as a sendMessage whose thread is
    // handling a sent message, and it still needs its own filter.
    queue.filter = previous;
}

// Both GetMessage forms. -1 for a bad filter window.
BOOL getMessage(LPMSG message, HWND window, UINT min, UINT max)
{
    if (!message) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    if (window && window != reinterpret_cast<HWND>(-1) && !liveWindow(window)) {
        return -1;
    }
    Ref<MessageQueue> queue = currentQueue();
    MessageFilter filter{window, min, max, QS_ALLINPUT};
    for (;;) {
        // Called without waitLock, because it runs window procedures, which may post, send or wait
        // themselves.
        handleSentMessages(*queue);
        {
            LockGuard guard(waitLock());
            if (take(*queue, *message, filter, true)) {
                // Goes by the message number, so a WM_QUIT posted like any other message also
                // gives FALSE.
                return message->message == WM_QUIT ? FALSE : TRUE;
            }
        }
        // Reached only when nothing passes the filter. While the hook answers true, the queue is
        // looked at again instead of waiting.
        if (runIdleHook()) {
            continue;
        }
        waitForQueue(*queue, filter);
    }
}

// Never waits and never runs the idle hook, but handles sent messages even when it then answers
// FALSE. Unlike getMessage it answers TRUE for WM_QUIT, so the caller must check the message
// itself.
BOOL peekMessage(LPMSG message, HWND window, UINT min, UINT max, UINT flags)
{
    if (!message) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (window && window != reinterpret_cast<HWND>(-1) && !liveWindow(window)) {
        return FALSE;
    }
    Ref<MessageQueue> queue = currentQueue();
    handleSentMessages(*queue);
    LockGuard guard(waitLock());
    return take(*queue, *message, MessageFilter{window, min, max, QS_ALLINPUT}, (flags & PM_REMOVE) != 0);
}

BOOL postToWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (window == nullptr) {
        // Makes the queue if the thread has none yet, so this form does not fail for lack of one.
        Ref<MessageQueue> queue = currentQueue();
        LockGuard guard(waitLock());
        return queue->post(queuedMessage(nullptr, message, wParam, lParam));
    }
    std::shared_ptr<Window> target = liveWindow(window);
    if (!target) {
        return FALSE;
    }
    if (target->remote) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    LockGuard guard(waitLock());
    // Tested again under the lock: the window may have gone since the lookup, and the shared
    // pointer keeps only the object, not the window, alive.
    if (!target->alive || !target->queue->post(queuedMessage(window, message, wParam, lParam))) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return TRUE;
}

BOOL postToThread(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam)
{
    Ref<MessageQueue> queue = queueOfThread(threadId);
    LockGuard guard(waitLock());
    // The queue may have ended between the lookup and the lock; post then refuses, with the same
    // error as for no queue.
    if (!queue || !queue->post(queuedMessage(nullptr, message, wParam, lParam))) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    return TRUE;
}

LRESULT dispatch(const MSG* message, bool wide)
{
    if (!message) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (message->hwnd == nullptr) {
        if (carriesTask(*message) && message->lParam) {
            // Takes over the closure before the call, so it is freed even if the task throws. A
            // task message can therefore be dispatched only once.
            std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(message->lParam));
            (*task)();
        } else if (message->message == WM_TIMER && message->lParam) {
            reinterpret_cast<TIMERPROC>(message->lParam)(nullptr, WM_TIMER, message->wParam, messageTime());
        }
        return 0;
    }
    // The window may have been destroyed after its message was taken; the message is then dropped
    // with 0.
    std::shared_ptr<Window> window = liveWindow(message->hwnd);
    if (!window) {
        return 0;
    }
    if (message->message == WM_TIMER && message->lParam) {
        reinterpret_cast<TIMERPROC>(message->lParam)(message->hwnd, WM_TIMER, message->wParam, messageTime());
        return 0;
    }
    // sendMessage calls the procedure directly when the window belongs to this thread.
    return sendMessage(message->hwnd, message->message, message->wParam, message->lParam, wide);
}

DWORD msgWait(DWORD count, const HANDLE* handles, bool waitAll, DWORD milliseconds, DWORD mask)
{
    if (count > MAXIMUM_WAIT_OBJECTS || (count > 0 && !handles)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    Ref<MessageQueue> queue = currentQueue();
    MessageFilter previous;
    {
        LockGuard guard(waitLock());
        previous = queue->filter;
        // No window and the range 0..0, so the mask alone decides what ends the wait.
        queue->filter = MessageFilter{nullptr, 0, 0, mask};
    }
    std::span<const HANDLE> objects(handles, count);
    // A first look that does not block. With milliseconds 0 its result is final and the idle hook
    // is not run.
    DWORD result = waitForObjects(objects, waitAll, 0, {}, queue.get());
    if (result == WAIT_TIMEOUT && milliseconds != 0) {
        // Nothing to do at once: the thread is idle before it waits, unless it waits for a
        // file request of its own, which ends by itself.
        const bool awaitingFile = std::any_of(objects.begin(), objects.end(), [](HANDLE handle) {
            const auto* event = dynamic_cast<const EventObject*>(objectOf(handle).get());
            return event && event->fileRequests.load() > 0;
        });
        // A request that ended between the first look and the count has set its event before
        // it left the count: a second look sees it, and a thread about to take its result is
        // not idle.
        if (!awaitingFile) {
            result = waitForObjects(objects, waitAll, 0, {}, queue.get());
            if (result == WAIT_TIMEOUT) {
                runIdleHook();
            }
        }
        // The real wait, with the full timeout whatever time the hook took.
        if (result == WAIT_TIMEOUT) {
            result = waitForObjects(objects, waitAll, milliseconds, {}, queue.get());
        }
    }
    LockGuard guard(waitLock());
    queue->filter = previous;
    return result;
}

} // namespace

// Shared by take and ready, so that a wait and the look after it judge a posted message alike.
bool MessageQueue::matches(const MSG& message, const MessageFilter& filter)
{
    return windowPasses(message.hwnd, filter) && rangeHas(filter, message.message);
}

bool MessageQueue::post(const MSG& message)
{
    waitLock().assertHeld();
    // The caller keeps what lParam owns when this is false; postTaskAs deletes its closure then.
    if (!alive) {
        return false;
    }
    posted.push_back(message);
    wakeWaiters();
    return true;
}

// The counterpart of take that changes nothing: the same kinds of message, but each also needs its
// bit in the filter's mask. Their conditions must stay in step, or a wait could end for something
// take does not give. Needs waitLock.
bool MessageQueue::ready() const
{
    // Sent messages ignore the filter's window and range, as handleSentMessages does.
    if ((filter.mask & QS_SENDMESSAGE) && !sent.empty()) {
        return true;
    }
    // Kinds of input are not told apart: with QS_KEY alone, any posted message that passes the
    // filter ends the wait.
    if (filter.mask & (QS_POSTMESSAGE | QS_ALLPOSTMESSAGE | QS_INPUT | QS_HOTKEY)) {
        const MessageFilter wanted = filter; // a copy: the lambda is analysed apart from the held lock
        if (std::any_of(posted.begin(), posted.end(), [&](const MSG& m) { return matches(m, wanted); })) {
            return true;
        }
        if (quit && rangeHas(filter, WM_QUIT)) {
            return true;
        }
    }
    if ((filter.mask & QS_PAINT) && rangeHas(filter, WM_PAINT)) {
        for (Window* window : windows) {
            if (window->invalid && window->visible && windowPasses(window, filter)) {
                return true;
            }
        }
    }
    if ((filter.mask & QS_TIMER) && rangeHas(filter, WM_TIMER)) {
        auto now = timerNow();
        for (const auto& timer : timers) {
            if (timer.due <= now && windowPasses(timer.window, filter)) {
                return true;
            }
        }
    }
    return false;
}

// The earliest time at which ready can turn true with nobody posting or sending, through a timer
// the filter admits. It may already be past; no value means that no timer will end the wait.
std::optional<Clock::time_point> MessageQueue::deadline() const
{
    std::optional<Clock::time_point> first;
    if ((filter.mask & QS_TIMER) && rangeHas(filter, WM_TIMER)) {
        for (const auto& timer : timers) {
            if (windowPasses(timer.window, filter) && (!first || timer.due < *first)) {
                first = timer.due;
            }
        }
    }
    return first;
}

Ref<MessageQueue> currentQueue()
{
    if (!threadQueue.queue) {
        auto queue = make<MessageQueue>(GetCurrentThreadId());
        {
            platform::LockGuard guard(queuesLock);
            // From here on other threads can find the queue; until then a post to this thread
            // fails.
            queues()[queue->threadId] = queue;
        }
        threadQueue.queue = queue;
    }
    return threadQueue.queue;
}

// Null for a thread without a queue. The reference keeps the object usable after the table lock is
// released, even if the thread ends.
Ref<MessageQueue> queueOfThread(DWORD threadId)
{
    platform::LockGuard guard(queuesLock);
    auto it = queues().find(threadId);
    return it == queues().end() ? nullptr : it->second;
}

MSG queuedMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return MSG{window, message, wParam, lParam, messageTime(), cursorPosition()};
}

DWORD messageTime()
{
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
    // Cut to 32 bits, so it wraps about every 49.7 days; compare two times by their unsigned
    // difference.
    return static_cast<DWORD>(ms);
}

POINT cursorPosition() noexcept
{
    // One load gives both halves, so x and y always belong to the same position. Relaxed order is
    // enough, as no other data depends on the word.
    uint64_t word = cursorWord.load(std::memory_order_relaxed);
    return POINT{static_cast<LONG>(static_cast<uint32_t>(word)), static_cast<LONG>(static_cast<uint32_t>(word >> 32))};
}

void setCursorPosition(POINT point) noexcept
{
    // The casts to uint32_t keep a negative x out of the upper half: -1 becomes 0xFFFFFFFF and
    // leaves y as it is.
    cursorWord.store(uint64_t(static_cast<uint32_t>(point.x)) | (uint64_t(static_cast<uint32_t>(point.y)) << 32),
                     std::memory_order_relaxed);
}

// Takes one message at a time and holds the lock only to remove it and to store its result. The
// loop also picks up what arrives while a procedure runs.
void handleSentMessages(MessageQueue& queue)
{
    for (;;) {
        std::shared_ptr<SentMessage> sent;
        {
            LockGuard guard(waitLock());
            if (queue.sent.empty()) {
                return;
            }
            sent = queue.sent.front();
            queue.sent.pop_front();
        }
        LRESULT result = 0;
        // A window that is gone gives 0, but the event below is still set, or the sender would
        // wait for ever.
        if (std::shared_ptr<Window> window = liveWindow(sent->window)) {
            ++handlingSent;
            result = callWindow(window, sent->message, sent->wParam, sent->lParam, sent->wide);
            --handlingSent;
        }
        {
            LockGuard guard(waitLock());
            // Stored before the event is set, so that the sender finds the result when it wakes.
            sent->result = result;
        }
        sent->done->set();
    }
}

LRESULT sendMessage(HWND handle, UINT message, WPARAM wParam, LPARAM lParam, bool wide)
{
    std::shared_ptr<Window> window = liveWindow(handle);
    if (!window) {
        return 0;
    }
    if (window->remote) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return 0;
    }
    // A direct call passes by the queue, so it overtakes messages already posted to the window.
    if (window->threadId == GetCurrentThreadId()) {
        return callWindow(window, message, wParam, lParam, wide);
    }
    // Shared between the sender and the receiving thread, so it lasts until both have let go of
    // it.
    auto sent = std::make_shared<SentMessage>(SentMessage{handle, message, wParam, lParam, wide});
    {
        // Testing alive and adding the message under one lock means that endQueue either finds the
        // message and wakes this thread, or has already made the send give up here.
        LockGuard guard(waitLock());
        if (!window->queue->alive) {
            return 0;
        }
        window->queue->sent.push_back(sent);
        window->queue->wake();
    }
    // Wait for the answer, handling what other threads send to this one meanwhile.
    Ref<MessageQueue> queue = currentQueue();
    const UniqueHandle done(newHandle(sent->done));
    const HANDLE doneHandle = done.get();
    MessageFilter previous;
    {
        LockGuard guard(waitLock());
        previous = queue->filter;
        // Only sent messages interrupt the wait. Without them, two threads sending to each other
        // would block for good; posted messages stay for the thread's own loop.
        queue->filter = MessageFilter{nullptr, 0, 0, QS_SENDMESSAGE};
    }
    // With one handle, WAIT_OBJECT_0 is the answer and WAIT_OBJECT_0 + 1 is the queue, after which
    // the wait resumes.
    while (waitForObjects({&doneHandle, 1}, false, INFINITE, {}, queue.get()) == WAIT_OBJECT_0 + 1) {
        handleSentMessages(*queue);
    }
    LockGuard guard(waitLock());
    queue->filter = previous;
    return sent->result;
}

namespace {

bool postTaskAs(DWORD threadId, UINT message, std::function<void()> task)
{
    // Once posted, the closure belongs to the message and is freed by dispatch or by endQueue; if
    // the post fails it is freed here.
    auto* closure = new std::function<void()>(std::move(task));
    Ref<MessageQueue> queue = queueOfThread(threadId);
    LockGuard guard(waitLock());
    if (!queue || !queue->post(queuedMessage(nullptr, message, taskMarker, reinterpret_cast<LPARAM>(closure)))) {
        delete closure;
        return false;
    }
    return true;
}

} // namespace

bool postTask(DWORD threadId, std::function<void()> task)
{
    return postTaskAs(threadId, taskMessage, std::move(task));
}

bool postTaskInOrder(DWORD threadId, std::function<void()> task)
{
    return postTaskAs(threadId, orderedTaskMessage, std::move(task));
}

void makeThreadQueue()
{
    currentQueue();
}

DWORD waitRunningTasks(std::span<pollfd> descriptors, DWORD milliseconds)
{
    Ref<MessageQueue> queue = currentQueue();
    // Takes thread messages of this one number. With WM_USER, an ordered task and a task queued,
    // only the last runs, and the other two keep their places.
    const MessageFilter tasks{reinterpret_cast<HWND>(-1), taskMessage, taskMessage, QS_POSTMESSAGE | QS_SENDMESSAGE};
    MessageFilter previous;
    {
        platform::LockGuard guard(waitLock());
        previous = queue->filter;
        queue->filter = tasks;
    }
    const DWORD result = waitForObjects({}, false, milliseconds, descriptors, queue.get());
    {
        // Put back before any task runs, since a task may wait with a filter of its own.
        platform::LockGuard guard(waitLock());
        queue->filter = previous;
    }
    // With no handles the queue has index 0; a ready descriptor or a timeout returns without
    // running anything.
    if (result != WAIT_OBJECT_0) {
        return result;
    }
    handleSentMessages(*queue);
    // The lock is dropped for each task and the queue searched afresh, since a task may post or
    // take messages itself.
    for (;;) {
        MSG task;
        {
            platform::LockGuard guard(waitLock());
            if (!take(*queue, task, tasks, true)) {
                break;
            }
        }
        dispatch(&task, true); // a task may wait in here again, for a call of its own
    }
    return WAIT_OBJECT_0;
}

} // namespace platform

// The A and W forms do the same: a queued message does not record which one posted it, and the
// dispatching call chooses narrow or wide.
BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return platform::postToWindow(window, message, wParam, lParam);
}

BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return platform::postToWindow(window, message, wParam, lParam);
}

BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam)
{
    return platform::postToThread(threadId, message, wParam, lParam);
}

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam)
{
    return platform::postToThread(threadId, message, wParam, lParam);
}

void PostQuitMessage(int exitCode)
{
    auto queue = platform::currentQueue();
    platform::LockGuard guard(platform::waitLock());
    // A second call before the message is taken only replaces the exit code.
    queue->quit = true;
    queue->quitCode = exitCode;
}

LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The narrow or wide choice goes with the message to the window procedure, also across
    // threads.
    return platform::sendMessage(window, message, wParam, lParam, false);
}

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return platform::sendMessage(window, message, wParam, lParam, true);
}

BOOL InSendMessage()
{
    // Only handleSentMessages raises the count, so a send within one thread does not show here.
    return platform::handlingSent > 0;
}

BOOL GetMessageA(LPMSG message, HWND window, UINT filterMin, UINT filterMax)
{
    return platform::getMessage(message, window, filterMin, filterMax);
}

BOOL GetMessageW(LPMSG message, HWND window, UINT filterMin, UINT filterMax)
{
    return platform::getMessage(message, window, filterMin, filterMax);
}

BOOL PeekMessageA(LPMSG message, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags)
{
    return platform::peekMessage(message, window, filterMin, filterMax, removeFlags);
}

BOOL PeekMessageW(LPMSG message, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags)
{
    return platform::peekMessage(message, window, filterMin, filterMax, removeFlags);
}

BOOL TranslateMessage(const MSG*)
{
    return FALSE;
}

LRESULT DispatchMessageA(const MSG* message)
{
    return platform::dispatch(message, false);
}

LRESULT DispatchMessageW(const MSG* message)
{
    return platform::dispatch(message, true);
}

BOOL WaitMessage()
{
    auto queue = platform::currentQueue();
    platform::handleSentMessages(*queue);
    bool ready;
    {
        platform::LockGuard guard(platform::waitLock());
        ready = queue->ready();
    }
    // TRUE does not promise a message: when the hook answers true this returns without waiting,
    // and the caller must look at the queue.
    if (!ready && platform::runIdleHook()) {
        return TRUE;
    }
    platform::waitForQueue(*queue, platform::MessageFilter{});
    return TRUE;
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds, DWORD wakeMask)
{
    return platform::msgWait(count, handles, waitAll != FALSE, milliseconds, wakeMask);
}

// Here waitAll comes from a flag bit. MWMO_INPUTAVAILABLE needs no handling, since ready goes by
// what the queue holds, not by what is new.
DWORD MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD milliseconds, DWORD wakeMask, DWORD flags)
{
    return platform::msgWait(count, handles, (flags & MWMO_WAITALL) != 0, milliseconds, wakeMask);
}
