/*
 * Answers input, focus, metric and window-geometry calls from one shared InputState, which is read
 * and written under uiLock. Key state comes from holdKey and, if one is set, a renderer's keyboard
 * function; GetAsyncKeyState combines both. Focus and activation are kept per thread: the setters
 * store the new window first, then release the lock and send the messages to the old and new
 * windows. The remaining calls walk the window tree through windowChildren, GetParent and
 * GetWindowRect, taking a child's rectangle as relative to its parent and a top-level one as
 * relative to the screen.
 */
#include "ui/Input.h"

#include "ui/Dialog.h"
#include "ui/DisplayHooks.h"

#include "ui/Model.h"
#include "ui/User.h"

#include "win32/LastError.h"
#include "win32/process/Thread.h"
#include "win32/sync/Lock.h"
#include "win32/windows/Message.h"

#include <array>
#include <functional>

namespace platform::ui {
namespace {

struct InputState {
    std::array<bool, 256> held{};
    // Set when a key goes from up to down and cleared when GetAsyncKeyState reports it, so a press
    // and release between two polls still shows.
    std::array<bool, 256> pressedSinceAsked{};
    std::map<DWORD, HWND> focus;       // by thread
    std::map<DWORD, HWND> active;      // by thread
    // Replaced as a whole by setScreenMetrics, but looked up index by index: one that is absent
    // here falls back to the fixed table.
    std::map<int, int> metrics;        // a renderer's own; empty: the fixed table
    std::function<bool(int)> keyboard; // a renderer's: whether a key is held on the real keyboard
};

// Created on first use and not destroyed, so it stays valid for code that runs during static
// destruction. The reference may be used only while uiLock is held.
InputState& input() ZELK_REQUIRES(uiLock())
{
    static auto* instance = new InputState;
    return *instance;
}

// Constant after its first construction, so unlike InputState it needs no lock. An index that is
// absent reads as 0 through GetSystemMetrics.
const std::map<int, int>& fixedMetrics()
{
    static const std::map<int, int> table{
        {SM_CXSCREEN, 1920},
        {SM_CYSCREEN, 1080},
        {SM_CXVSCROLL, 17},
        {SM_CYHSCROLL, 17},
        {SM_CYCAPTION, 23},
        {SM_CXBORDER, 1},
        {SM_CYBORDER, 1},
        {SM_CXDLGFRAME, 3},
        {SM_CYDLGFRAME, 3},
        {SM_CXICON, 32},
        {SM_CYICON, 32},
        {SM_CXCURSOR, 32},
        {SM_CYCURSOR, 32},
        {SM_CYMENU, 20},
        {SM_CXFULLSCREEN, 1920},
        {SM_CYFULLSCREEN, 1017},
        {SM_CYVSCROLL, 17},
        {SM_CXHSCROLL, 17},
        {SM_CXMIN, 136},
        {SM_CYMIN, 39},
        {SM_CXSIZE, 36},
        {SM_CYSIZE, 22},
        {SM_CXFRAME, 4},
        {SM_CYFRAME, 4},
        {SM_CXDOUBLECLK, 4},
        {SM_CYDOUBLECLK, 4},
        {SM_CXEDGE, 2},
        {SM_CYEDGE, 2},
        {SM_CXSMICON, 16},
        {SM_CYSMICON, 16},
        {SM_CXMENUCHECK, 15},
        {SM_CYMENUCHECK, 15},
        {SM_CXVIRTUALSCREEN, 1920},
        {SM_CYVIRTUALSCREEN, 1080},
        {SM_CMONITORS, 1},
    };
    return table;
}

// The colours of the classic scheme (COLORREF, red in the low byte).
constexpr std::array<DWORD, 31> sysColors{
    0xC8C8C8, 0x000000, 0xD1B499, 0xDBCDBF, 0xF0F0F0, 0xFFFFFF, 0x646464, 0x000000, 0x000000, 0x000000, 0xB4B4B4,
    0xFCF7F4, 0xABABAB, 0xFF9933, 0xFFFFFF, 0xF0F0F0, 0xA0A0A0, 0x6D6D6D, 0x000000, 0x000000, 0xFFFFFF, 0x696969,
    0xE3E3E3, 0x000000, 0xE1FFFF, 0x000000, 0xCC6600, 0xEAD1B9, 0xF2E4D7, 0xFF9933, 0xF0F0F0,
};

// Takes the lock itself and hands back the handle, so that callers can send messages afterwards
// without holding it. A thread with no entry and one whose focus was set to null both give null.
HWND threadFocus(DWORD thread)
{
    platform::LockGuard guard(uiLock());
    auto it = input().focus.find(thread);
    return it == input().focus.end() ? nullptr : it->second;
}

// Walks depth first, each child before its own descendants. One FALSE from the procedure travels
// up through the recursion and ends the whole walk.
BOOL enumChildren(HWND parent, WNDENUMPROC procedure, LPARAM param)
{
    for (HWND child : windowChildren(parent)) {
        if (!procedure(child, param) || !enumChildren(child, procedure, param)) {
            return FALSE;
        }
    }
    return TRUE;
}

// The deepest visible child of a window at a point in its client coordinates.
HWND deepestAt(HWND window, POINT point)
{
    std::vector<HWND> children = windowChildren(window);
    // Walked from the back: where siblings overlap, the later one in the list takes the point.
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        RECT r{};
        GetWindowRect(*it, &r);
        // Left and top belong to the window, right and bottom do not, so adjoining windows never
        // both claim a point. A hidden child is passed over with its whole subtree.
        if (IsWindowVisible(*it) && point.x >= r.left && point.x < r.right && point.y >= r.top && point.y < r.bottom) {
            // The point moves into the child's coordinates before descending: (50,40) over a child
            // at left 30, top 30 becomes (20,10).
            return deepestAt(*it, POINT{point.x - r.left, point.y - r.top});
        }
    }
    return window;
}

} // namespace

HWND focusOfThread(DWORD thread)
{
    return threadFocus(thread);
}

// Drops the window from the focus and active tables of all threads without sending a message. A
// later GetFocus or GetActiveWindow on those threads gives null until a new window is set.
void forgetFocus(HWND window)
{
    platform::LockGuard guard(uiLock());
    for (auto* table : {&input().focus, &input().active}) {
        std::erase_if(*table, [&](const auto& entry) { return entry.second == window; });
    }
}

void holdKey(int key, bool down)
{
    platform::LockGuard guard(uiLock());
    auto k = static_cast<size_t>(key & 0xFF);
    // Only a change from up to down counts as a press; repeated downs of a held key leave the mark
    // as it is. The old held value must therefore be tested before it is overwritten below.
    if (down && !input().held[k]) {
        input().pressedSinceAsked[k] = true;
    }
    input().held[k] = down;
}

// The function is called from GetAsyncKeyState on the asking thread, with no lock taken there. An
// empty function leaves holdKey as the only source.
void setKeyboard(std::function<bool(int key)> held)
{
    platform::LockGuard guard(uiLock());
    input().keyboard = std::move(held);
}

void setScreenMetrics(const std::map<int, int>& metrics)
{
    platform::LockGuard guard(uiLock());
    input().metrics = metrics;
}

} // namespace platform::ui

SHORT GetAsyncKeyState(int key)
{
    using namespace platform::ui;
    std::function<bool(int)> keyboard;
    {
        // Copied under the lock, so the call below stays valid even if setKeyboard replaces the
        // function meanwhile.
        platform::LockGuard guard(uiLock());
        keyboard = input().keyboard;
    }
    // Asked outside the lock: the renderer's answer may look at its toolkit's state.
    const bool onKeyboard = keyboard && keyboard(key);
    platform::LockGuard guard(uiLock());
    auto k = static_cast<size_t>(key & 0xFF);
    auto& state = input();
    bool held = state.held[k] || onKeyboard;
    // The general Shift and Control codes also count as held when holdKey holds just the left or
    // right key.
    if (key == VK_SHIFT) {
        held = held || state.held[VK_LSHIFT] || state.held[VK_RSHIFT];
    } else if (key == VK_CONTROL) {
        held = held || state.held[VK_LCONTROL] || state.held[VK_RCONTROL];
    }
    // Reading clears the mark. After holdKey(65, true) and holdKey(65, false), the first call for
    // 65 gives 1 and the next gives 0.
    bool pressed = std::exchange(state.pressedSinceAsked[k], false);
    return static_cast<SHORT>((held ? 0x8000 : 0) | (pressed ? 1 : 0));
}

SHORT GetKeyState(int key)
{
    // Keeps just the held bit, so the result is negative (-32768) for a held key and 0 otherwise.
    return static_cast<SHORT>(GetAsyncKeyState(key) & static_cast<SHORT>(0x8000));
}

int GetSystemMetrics(int index)
{
    using namespace platform::ui;
    platform::LockGuard guard(uiLock());
    const auto& own = input().metrics;
    // Tests for presence, not for a nonzero value, so a renderer can set a metric to 0.
    if (auto it = own.find(index); it != own.end()) {
        return it->second;
    }
    const auto& fixed = fixedMetrics();
    auto it = fixed.find(index);
    return it == fixed.end() ? 0 : it->second;
}

BOOL SetWindowPlacement(HWND handle, const WINDOWPLACEMENT* placement)
{
    if (!placement || placement->length != sizeof(WINDOWPLACEMENT)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const RECT& normal = placement->rcNormalPosition;
    // The normal rectangle is applied first, whatever showCmd says, and a failure here ends the
    // call before the window is shown or hidden. A rectangle of 100,50 to 500,350 asks for 400 by
    // 300 at (100,50).
    if (!platform::resizeByUser(handle, SIZE_RESTORED, normal.right - normal.left, normal.bottom - normal.top,
                                POINT{normal.left, normal.top})) {
        return FALSE;
    }
    switch (placement->showCmd) {
    case SW_SHOWMAXIMIZED: {
        // The whole screen, from its corner.
        platform::resizeByUser(handle, SIZE_MAXIMIZED, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN),
                               POINT{0, 0});
        break;
    }
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE: platform::resizeByUser(handle, SIZE_MINIMIZED, 0, 0); break;
    default: break;
    }
    // Maximizing or minimizing has been done above, so only hidden or shown is left to decide.
    ShowWindow(handle, placement->showCmd == SW_HIDE ? SW_HIDE : SW_SHOW);
    return TRUE;
}

DWORD GetSysColor(int index)
{
    using namespace platform::ui;
    // The sign is tested before the cast, since a negative index would turn into a huge size_t.
    // Out of range gives 0, which is also the value of black.
    return index >= 0 && static_cast<size_t>(index) < sysColors.size() ? sysColors[static_cast<size_t>(index)] : 0;
}

// A thread can focus only its own windows; null takes the focus away. A null result means either
// failure, with the last error set, or that nothing had the focus before.
HWND SetFocus(HWND window)
{
    using namespace platform::ui;
    ensureModel();
    DWORD thread = GetCurrentThreadId();
    if (window && (!IsWindow(window) || GetWindowThreadProcessId(window, nullptr) != thread)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    HWND previous = threadFocus(thread);
    // Setting the same focus again sends no messages.
    if (previous == window) {
        return previous;
    }
    {
        // Stored before the messages go out, so a handler that calls GetFocus already sees the new
        // window. The lock ends with this block because window procedures may call back into these
        // functions.
        platform::LockGuard guard(uiLock());
        input().focus[thread] = window;
    }
    if (previous && IsWindow(previous)) {
        SendMessageW(previous, WM_KILLFOCUS, reinterpret_cast<WPARAM>(window), 0);
    }
    if (window) {
        SendMessageW(window, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0);
    }
    return previous;
}

HWND GetFocus()
{
    using namespace platform::ui;
    return threadFocus(GetCurrentThreadId());
}

HWND SetActiveWindow(HWND window)
{
    using namespace platform::ui;
    DWORD thread = GetCurrentThreadId();
    if (window && (!IsWindow(window) || GetWindowThreadProcessId(window, nullptr) != thread)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // Activation belongs to the root window: given a child, its root is stored and gets the
    // message.
    window = window ? rootOf(window) : nullptr;
    HWND previous;
    {
        platform::LockGuard guard(uiLock());
        HWND& slot = input().active[thread];
        // A thread's first call creates an empty slot here, so previous is then null.
        previous = std::exchange(slot, window);
    }
    if (previous != window) {
        if (previous && IsWindow(previous)) {
            SendMessageW(previous, WM_ACTIVATE, 0 /* WA_INACTIVE */, reinterpret_cast<LPARAM>(window));
        }
        if (window) {
            SendMessageW(window, WM_ACTIVATE, 1 /* WA_ACTIVE */, reinterpret_cast<LPARAM>(previous));
        }
    }
    return previous;
}

HWND GetActiveWindow()
{
    using namespace platform::ui;
    platform::LockGuard guard(uiLock());
    auto it = input().active.find(GetCurrentThreadId());
    return it == input().active.end() ? nullptr : it->second;
}

HWND GetWindow(HWND window, UINT command)
{
    if (!IsWindow(window)) {
        return nullptr;
    }
    // GetParent gives the parent of a child window but the owner of a top-level one; this flag
    // tells which meaning applies below.
    bool child = (GetWindowLongW(window, GWL_STYLE) & WS_CHILD) != 0;
    switch (command) {
    case GW_CHILD: {
        std::vector<HWND> children = windowChildren(window);
        return children.empty() ? nullptr : children.front();
    }
    case GW_OWNER: return child ? nullptr : GetParent(window);
    case GW_HWNDFIRST:
    case GW_HWNDLAST:
    case GW_HWNDNEXT:
    case GW_HWNDPREV: {
        // The siblings of a top-level window are the other top-level windows, listed under null.
        std::vector<HWND> siblings = windowChildren(child ? GetParent(window) : nullptr);
        auto it = std::find(siblings.begin(), siblings.end(), window);
        if (command == GW_HWNDFIRST) {
            return siblings.empty() ? nullptr : siblings.front();
        }
        if (command == GW_HWNDLAST) {
            return siblings.empty() ? nullptr : siblings.back();
        }
        if (it == siblings.end()) {
            return nullptr;
        }
        if (command == GW_HWNDNEXT) {
            return it + 1 == siblings.end() ? nullptr : *(it + 1);
        }
        return it == siblings.begin() ? nullptr : *(it - 1);
    }
    default: SetLastError(ERROR_INVALID_PARAMETER); return nullptr;
    }
}

HWND GetAncestor(HWND window, UINT flags)
{
    using namespace platform::ui;
    if (!IsWindow(window)) {
        return nullptr;
    }
    switch (flags) {
    case GA_PARENT: return (GetWindowLongW(window, GWL_STYLE) & WS_CHILD) ? GetParent(window) : nullptr;
    case GA_ROOT: return rootOf(window);
    case GA_ROOTOWNER: {
        HWND root = rootOf(window);
        // Climbs from each root to its owner and on to that owner's root, until a root has no
        // owner. For a dialog owned by a main window, the answer is the main window.
        while (HWND owner = GetParent(root)) {
            root = rootOf(owner);
        }
        return root;
    }
    default: return nullptr;
    }
}

BOOL IsChild(HWND parent, HWND window)
{
    // The climb ends at the first window without WS_CHILD, so an owner does not count as a parent.
    // Indirect descendants count; a window is not its own child.
    for (HWND w = window; w && (GetWindowLongW(w, GWL_STYLE) & WS_CHILD); w = GetParent(w)) {
        if (GetParent(w) == parent) {
            return TRUE;
        }
    }
    return FALSE;
}

BOOL EnumChildWindows(HWND parent, WNDENUMPROC procedure, LPARAM param)
{
    using namespace platform::ui;
    if (!procedure || (parent && !IsWindow(parent))) {
        return FALSE;
    }
    // The walk's result is dropped: a procedure that stops early still yields TRUE, and FALSE
    // means a bad argument.
    enumChildren(parent, procedure, param);
    return TRUE;
}

HWND WindowFromPoint(POINT point)
{
    using namespace platform;
    using namespace platform::ui;
    std::vector<HWND> tops = windowChildren(nullptr);
    for (auto it = tops.rbegin(); it != tops.rend(); ++it) {
        RECT r{};
        GetWindowRect(*it, &r);
        if (IsWindowVisible(*it) && point.x >= r.left && point.x < r.right && point.y >= r.top && point.y < r.bottom) {
            // The top-level rectangle is in screen coordinates; subtracting its corner gives the
            // client coordinates that deepestAt expects.
            return deepestAt(*it, POINT{point.x - r.left, point.y - r.top});
        }
    }
    return nullptr;
}

// Looks at direct children only and, unlike WindowFromPoint, includes hidden ones. A point outside
// the client area gives null; one inside that meets no child gives the parent itself.
HWND ChildWindowFromPoint(HWND parent, POINT point)
{
    RECT client{};
    if (!GetClientRect(parent, &client) || point.x < 0 || point.y < 0 || point.x >= client.right ||
        point.y >= client.bottom) {
        return nullptr;
    }
    std::vector<HWND> children = windowChildren(parent);
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        RECT r{};
        GetWindowRect(*it, &r);
        if (point.x >= r.left && point.x < r.right && point.y >= r.top && point.y < r.bottom) {
            return *it;
        }
    }
    return parent;
}

BOOL ClientToScreen(HWND window, LPPOINT point)
{
    if (!point || !IsWindow(window)) {
        return FALSE;
    }
    // Adds each window's offset up to and including the first one without WS_CHILD; an owner's
    // position must not be added. For a child at (10,20) in a window at (100,50), the point (5,5)
    // becomes (115,75).
    for (HWND w = window; w; w = (GetWindowLongW(w, GWL_STYLE) & WS_CHILD) ? GetParent(w) : nullptr) {
        RECT r{};
        GetWindowRect(w, &r);
        point->x += r.left;
        point->y += r.top;
    }
    return TRUE;
}

BOOL ScreenToClient(HWND window, LPPOINT point)
{
    // Converting the client origin gives the window's total offset, which is then subtracted: with
    // an origin of (110,70), the screen point (115,75) becomes (5,5).
    POINT origin{0, 0};
    if (!point || !ClientToScreen(window, &origin)) {
        return FALSE;
    }
    point->x -= origin.x;
    point->y -= origin.y;
    return TRUE;
}

int MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count)
{
    // A null window stands for the screen, whose origin stays at (0,0).
    POINT a{0, 0};
    POINT b{0, 0};
    if (from) {
        ClientToScreen(from, &a);
    }
    if (to) {
        ClientToScreen(to, &b);
    }
    LONG dx = a.x - b.x;
    LONG dy = a.y - b.y;
    for (UINT i = 0; points && i < count; ++i) {
        points[i].x += dx;
        points[i].y += dy;
    }
    // The shift is packed with x in the low word and y in the high word, each cut to 16 bits. From
    // origin (110,70) to (100,50) it is 10 and 20, giving 1310730. Null points skip the loop but
    // still get this answer.
    return MAKELONG(static_cast<WORD>(dx), static_cast<WORD>(dy));
}

BOOL GetCursorPos(LPPOINT point)
{
    if (!point) {
        return FALSE;
    }
    *point = platform::cursorPosition();
    return TRUE;
}

BOOL SetCursorPos(int x, int y)
{
    platform::setCursorPosition(POINT{x, y});
    return TRUE;
}
