// Message queues: one per thread, made when the thread first uses one (a message call or a
// window). Posting is thread-safe and wakes the thread wherever it waits for its queue
// (GetMessage, MsgWaitForMultipleObjects, a SendMessage to another thread).
//
// A queue gives, in this order: messages sent from other threads (handled inside the call
// that looks at the queue, never returned), posted messages in the order of posting (so every
// sender's messages arrive in its order), WM_QUIT after PostQuitMessage once nothing is posted,
// WM_PAINT for an invalid visible window, WM_TIMER of a due timer.
//
// MsgWaitForMultipleObjects ends for input when the queue holds something of the wake mask
// (not only input that arrived since the last look), so a loop that waits and then empties the
// queue never misses a message.
#pragma once

#include "win32/sync/Handle.h"
#include "win32/windows/Window.h"

#include <functional>
#include <span>

struct pollfd;

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};
using LPMSG = MSG*;
using PMSG = MSG*;

using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_MOVE = 0x0003;
constexpr UINT WM_SIZE = 0x0005;
// WM_SIZE's wParam: how the window was sized.
constexpr UINT SIZE_RESTORED = 0;
constexpr UINT SIZE_MINIMIZED = 1;
constexpr UINT SIZE_MAXIMIZED = 2;
constexpr UINT WM_ACTIVATE = 0x0006;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_ENABLE = 0x000A;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_GETTEXT = 0x000D;
constexpr UINT WM_GETTEXTLENGTH = 0x000E;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_ICONERASEBKGND = 0x0027;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_ACTIVATEAPP = 0x001C;
constexpr UINT WM_SETCURSOR = 0x0020;
// The least and most sizes of a window: lParam is a MINMAXINFO (win32/windows/Window.h) to fill in.
constexpr UINT WM_GETMINMAXINFO = 0x0024;
constexpr UINT WM_WINDOWPOSCHANGING = 0x0046;
constexpr UINT WM_WINDOWPOSCHANGED = 0x0047;
constexpr UINT WM_NOTIFY = 0x004E;
constexpr UINT WM_HELP = 0x0053;
constexpr UINT WM_GETICON = 0x007F;
constexpr UINT WM_SETICON = 0x0080;
constexpr UINT WM_NCCREATE = 0x0081;
constexpr UINT WM_NCDESTROY = 0x0082;
constexpr UINT WM_NCLBUTTONDOWN = 0x00A1;
constexpr UINT WM_NCLBUTTONUP = 0x00A2;
constexpr UINT WM_NCLBUTTONDBLCLK = 0x00A3;
constexpr UINT WM_NCRBUTTONDOWN = 0x00A4;
constexpr UINT WM_NCRBUTTONUP = 0x00A5;
constexpr UINT WM_NCRBUTTONDBLCLK = 0x00A6;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
constexpr UINT WM_DEVICECHANGE = 0x0219;
constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_APP = 0x8000;

constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;
constexpr UINT PM_NOYIELD = 0x0002;

constexpr DWORD QS_KEY = 0x0001;
constexpr DWORD QS_MOUSEMOVE = 0x0002;
constexpr DWORD QS_MOUSEBUTTON = 0x0004;
constexpr DWORD QS_POSTMESSAGE = 0x0008;
constexpr DWORD QS_TIMER = 0x0010;
constexpr DWORD QS_PAINT = 0x0020;
constexpr DWORD QS_SENDMESSAGE = 0x0040;
constexpr DWORD QS_HOTKEY = 0x0080;
constexpr DWORD QS_ALLPOSTMESSAGE = 0x0100;
constexpr DWORD QS_RAWINPUT = 0x0400;
constexpr DWORD QS_MOUSE = QS_MOUSEMOVE | QS_MOUSEBUTTON;
constexpr DWORD QS_INPUT = QS_MOUSE | QS_KEY | QS_RAWINPUT;
constexpr DWORD QS_ALLEVENTS = QS_INPUT | QS_POSTMESSAGE | QS_TIMER | QS_PAINT | QS_HOTKEY;
constexpr DWORD QS_ALLINPUT = QS_ALLEVENTS | QS_SENDMESSAGE;

constexpr DWORD MWMO_WAITALL = 0x0001;
constexpr DWORD MWMO_ALERTABLE = 0x0002;
constexpr DWORD MWMO_INPUTAVAILABLE = 0x0004;

constexpr UINT USER_TIMER_MINIMUM = 0x0000000A;
constexpr UINT USER_TIMER_MAXIMUM = 0x7FFFFFFF;

// Posts to the queue of the window's thread (a null window: to the calling thread, as a
// thread message). FALSE with ERROR_INVALID_WINDOW_HANDLE for a window that is gone, and for a
// window of another process ERROR_NOT_SUPPORTED.
BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// FALSE with ERROR_INVALID_THREAD_ID when the thread has no queue (it has not used one yet, or
// it ended).
BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);

// Calls the window procedure: directly on the window's thread, else through the owner's queue,
// waiting for the answer while handling what is sent to the calling thread meanwhile. 0 when
// the window is gone or its thread ends first.
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// TRUE while the calling thread handles a message sent from another thread.
BOOL InSendMessage();

// Waits for a message of the filter (window: null any, (HWND)-1 thread messages only; range
// min..max, 0..0 all). 0 for WM_QUIT, -1 for a window that is not valid or a null message.
BOOL GetMessageA(LPMSG message, HWND window, UINT filterMin, UINT filterMax);
BOOL GetMessageW(LPMSG message, HWND window, UINT filterMin, UINT filterMax);
BOOL PeekMessageA(LPMSG message, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags);
BOOL PeekMessageW(LPMSG message, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags);
// There is no keyboard: nothing to translate (FALSE).
BOOL TranslateMessage(const MSG* message);
// Calls the window procedure of the message's window on this thread (a WM_TIMER with a timer
// procedure calls that procedure). Answers the procedure's result.
LRESULT DispatchMessageA(const MSG* message);
LRESULT DispatchMessageW(const MSG* message);
// Waits until the queue holds a message.
BOOL WaitMessage();

// Waits for the handles and the queue: WAIT_OBJECT_0 + count when the queue holds input of
// the wake mask; otherwise as WaitForMultipleObjects (count may be 0).
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds, DWORD wakeMask);
DWORD MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD milliseconds, DWORD wakeMask, DWORD flags);

// Window timers: WM_TIMER to the window (or, without a window, to the thread, with a new id),
// every interval milliseconds (at least USER_TIMER_MINIMUM). Setting an existing id again
// restarts it. A WM_TIMER is made when the queue is looked at, never queued twice.
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT milliseconds, TIMERPROC procedure);
BOOL KillTimer(HWND window, UINT_PTR id);

namespace platform {

// The cursor's screen position, which every queued message carries in pt (taken when it is
// posted, or when the queue makes it). The window model moves it; neither call takes a lock, so
// a message may be posted whatever lock its poster holds.
POINT cursorPosition() noexcept;
void setCursorPosition(POINT point) noexcept;

// Runs a task on the thread of the queue when that thread dispatches its messages (the thread
// of a single-threaded client takes incoming calls this way while it waits for messages).
// FALSE when the thread has no queue. A task not run by the time its queue ends is dropped.
bool postTask(DWORD threadId, std::function<void()> task);
// The same, but run only in its turn among the thread's posted messages: a wait that runs tasks
// alone (the wait for a call to another process) leaves it queued behind what was posted before.
bool postTaskInOrder(DWORD threadId, std::function<void()> task);

// Makes the calling thread's queue now rather than at its first use, so that what is posted to
// the thread before it first looks at its queue is kept.
void makeThreadQueue();

// For a thread that waits for something of its own (the reply of a call to another process)
// while it takes the tasks posted to it: waits up to `milliseconds` until one of `descriptors`
// is ready (its revents filled in), a task is posted or a message is sent to the thread from
// another, then runs those sent messages and tasks (other messages stay queued for the thread's
// own loop). Answers WAIT_OBJECT_0 after running them, WAIT_OBJECT_0 + 1 + i for descriptor i,
// or WAIT_TIMEOUT.
DWORD waitRunningTasks(std::span<pollfd> descriptors, DWORD milliseconds);

} // namespace platform
