/*
 * Keeps the process's table of window classes and windows and implements the class, window, text,
 * placement and paint-state calls on top of it. A handle is the address of a Window object, and
 * the calls turn it into a shared reference through liveWindow(), which looks it up before
 * anything is read from it. State is changed under the locks, then messages and window events go
 * out after the locks are released, because a procedure may call straight back into this code.
 * Creation and destruction follow a fixed message order, and forget() is the one step that takes a
 * local window out of the shared tables.
 */
#include "win32/windows/MessageQueue.h"

#include "win32/LastError.h"
#include "win32/process/Thread.h"
#include "win32/text/NameCase.h"
#include "win32/text/SystemText.h"
#include "win32/text/TextForms.h"
#include "win32/windows/WindowHooks.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <unistd.h>

namespace platform {
namespace {

// Allocated on first use and not freed, so the lock can still be taken while static objects are
// being destroyed at exit.
Lock& theWindowLock()
{
    static auto* lock = new Lock("windowLock()", &waitLock());
    return *lock;
}

// The state shared by all threads of the process. The windows map owns a reference to each window,
// local ones and those of other processes alike, and is ordered by address, so code that needs
// creation order must sort by serial.
struct Tables {
    std::map<const Window*, std::shared_ptr<Window>> windows;
    std::vector<std::shared_ptr<WindowClass>> classes;
    // Each registered class takes the next number: the first gets 0xC000, the second 0xC001. These
    // lie below 0x10000, so isAtom() recognises them when they are passed in place of a name.
    ATOM nextAtom = 0xC000;
    // A bare handle that keeps nothing alive; forget() clears it when its window goes.
    HWND foreground = nullptr;
    uint64_t nextSerial = 1;
};

// Every use of the tables is under windowLock().
Tables& tables() ZELK_REQUIRES(windowLock())
{
    // Checked at run time as well, since a reference to the tables is only of use while the caller
    // keeps holding the lock.
    windowLock().assertHeld();
    static auto* instance = new Tables;
    return *instance;
}

// A name argument below 0x10000 is a number, not a pointer: 0xC001 cast to a pointer is an atom.
// Null also answers true, which the registration functions use to refuse a null name together with
// atoms.
bool isAtom(const void* name)
{
    return reinterpret_cast<uintptr_t>(name) < 0x10000;
}

// A class name argument of either form; an atom keeps its number.
struct ClassName {
    // Selects which of the other two fields counts: number when true, text when false.
    bool atom = false;
    ATOM number = 0;
    std::u16string text;
};

// Null would come out as atom 0, so callers test for null first.
ClassName classNameOf(LPCSTR name)
{
    if (isAtom(name)) {
        return {true, static_cast<ATOM>(reinterpret_cast<uintptr_t>(name)), {}};
    }
    return {false, 0, fromAnsi(name)};
}

// The UTF-16 form needs no conversion; the text is copied, so the result does not depend on the
// caller's buffer.
ClassName classNameOf(LPCWSTR name)
{
    if (isAtom(name)) {
        return {true, static_cast<ATOM>(reinterpret_cast<uintptr_t>(name)), {}};
    }
    return {false, 0, name};
}

// Atoms are compared by number and names by sameName(), in order of registration. Null means no
// such class, and setting the error is left to the caller, as the right code differs between them.
std::shared_ptr<WindowClass> findClass(const ClassName& name) ZELK_REQUIRES(windowLock())
{
    for (auto& c : tables().classes) {
        if (name.atom ? c->atom == name.number : sameName(c->name, name.text)) {
            return c;
        }
    }
    return nullptr;
}

// Common end of the four registration functions. Answers the new atom, or 0 with the last error
// set for an empty name, a missing procedure, negative extra sizes or a name already in use.
ATOM registerClass(WindowClass c)
{
    if (c.name.empty() || !c.procedure || c.classExtra < 0 || c.windowExtra < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The search and the insertion share one hold of the lock; otherwise two threads could both
    // find the name free and register it twice.
    LockGuard guard(windowLock());
    if (findClass(ClassName{false, 0, c.name})) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    c.atom = tables().nextAtom++;
    tables().classes.push_back(std::make_shared<WindowClass>(std::move(c)));
    // Read back from the stored class, because c has been moved from.
    return tables().classes.back()->atom;
}

BOOL unregisterClass(const ClassName& name)
{
    LockGuard guard(windowLock());
    auto c = findClass(name);
    if (!c) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    // Existing windows block the removal. createWindow() raises the count under the same lock hold
    // as its class lookup, so no window can slip in between this test and the erase.
    if (c->windows > 0) {
        SetLastError(ERROR_CLASS_HAS_WINDOWS);
        return FALSE;
    }
    std::erase(tables().classes, c);
    return TRUE;
}

// Sets or clears the window's need for painting. The owner thread is woken only when a visible
// window becomes invalid; a hidden one keeps the mark without a wake, and setVisible() wakes the
// thread when it is shown.
void setInvalid(Window& window, bool invalid)
{
    LockGuard guard(waitLock());
    window.invalid = invalid;
    if (invalid && window.visible && window.queue) {
        window.queue->wake();
    }
}

// Marks the window shown or hidden; answers whether it was visible.
bool setVisible(Window& window, bool visible) ZELK_REQUIRES(windowLock())
{
    windowLock().assertHeld();
    // Taken from the style before it changes, since both the result and the repaint below depend
    // on the old state.
    bool was = (window.style & WS_VISIBLE) != 0;
    window.style = visible ? (window.style | WS_VISIBLE) : (window.style & ~WS_VISIBLE);
    LockGuard guard(waitLock());
    // A copy of the WS_VISIBLE bit kept under waitLock(), so the paint state can be read with that
    // lock alone. The two must change together, which is why style changes that touch visibility
    // come through here.
    window.visible = visible;
    // Only the change from hidden to shown asks for painting; showing a visible window again
    // leaves its paint state alone. The queue is used unchecked, so the window must belong to this
    // process.
    if (visible && !was) {
        window.invalid = true;
        window.queue->wake();
    }
    return was;
}

// The window's title changed: its marker follows.
void titleChanged(Window& window) ZELK_REQUIRES(windowLock())
{
    windowLock().assertHeld();
    // Child windows, message-only windows and windows still being created have no marker, and then
    // there is nothing to update.
    if (window.marker) {
        window.marker->update(window.windowClass->name, window.title);
    }
}

// Removes a destroyed window from every table. The object stays while calls hold it.
void forget(const std::shared_ptr<Window>& window)
{
    // Declared outside the block so that the marker is destroyed after both locks are released,
    // not while they are held.
    std::unique_ptr<WindowMarker> marker;
    {
        LockGuard guard(windowLock());
        marker = std::move(window->marker);
        // The class count falls only if the entry was really in the table, so a second call for
        // the same window cannot lower it twice.
        if (tables().windows.erase(window.get())) {
            --window->windowClass->windows;
        }
        if (tables().foreground == window.get()) {
            tables().foreground = nullptr;
        }
        // Windows that still name this one as parent or owner, such as those of other threads
        // which destroy() leaves alone, must not keep a handle to an object that may soon be
        // freed.
        for (auto& [key, other] : tables().windows) {
            if (other->parent == window.get()) {
                other->parent = nullptr;
            }
        }
        // Taken inside windowLock(), the permitted order. The queue holds plain pointers to its
        // windows, so the entry and the window's timers have to go before the last reference does.
        LockGuard waitGuard(waitLock());
        window->alive = false;
        auto& list = window->queue->windows;
        std::erase(list, window.get());
        std::erase_if(window->queue->timers, [&](const QueueTimer& t) { return t.window == window.get(); });
    }
}

// Full destruction on the owner thread: hide, WM_DESTROY, the windows below it, WM_NCDESTROY,
// removal from the tables, then the event. The window is still in the table during both messages,
// so its procedure can use the handle. The caller's reference must not be the table's own, because
// forget() erases that one.
void destroy(const std::shared_ptr<Window>& window)
{
    {
        LockGuard guard(windowLock());
        // Ends the recursion when a procedure calls DestroyWindow again on a window already going,
        // and skips a child that another child's procedure has destroyed meanwhile.
        if (window->destroying) {
            return;
        }
        window->destroying = true;
        setVisible(*window, false);
    }
    callWindow(window, WM_DESTROY, 0, 0, window->wide);
    // Gathered after WM_DESTROY, so windows which that call created or removed are accounted for.
    // References are copied out because destroying a child erases from the map and runs
    // procedures, neither of which may happen inside this loop.
    std::vector<std::shared_ptr<Window>> children;
    {
        LockGuard guard(windowLock());
        for (auto& [key, other] : tables().windows) {
            // The parent field also holds a popup's owner, so owned popups are destroyed here
            // along with real children. Only windows of the same thread qualify.
            if (other->parent == window.get() && other->threadId == window->threadId) {
                children.push_back(other);
            }
        }
    }
    for (auto& child : children) {
        destroy(child);
    }
    callWindow(window, WM_NCDESTROY, 0, 0, window->wide);
    forget(window);
    windowEvent(window.get(), WindowEvent::destroyed);
}

// Shared body of CreateWindowExA and CreateWindowExW; Char gives the form of the two text
// arguments. The window enters the table first, then receives WM_NCCREATE, WM_CREATE, WM_SIZE and
// WM_MOVE, and is shown last. The procedure may refuse or destroy the window on the way, and null
// is returned then.
template<class Char>
HWND createWindow(DWORD exStyle, const Char* className, const Char* windowName, DWORD style, int x, int y, int width,
                  int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param)
{
    if (!className) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // HWND_MESSAGE is a marker value and not a window, so it is replaced before the liveness test
    // below would reject it. What remains of it is that the window does not count as top-level.
    const bool messageOnly = parent == HWND_MESSAGE;
    if (messageOnly) {
        parent = nullptr;
    }
    // liveWindow() has already set the last error here.
    if (parent && !liveWindow(parent)) {
        return nullptr;
    }
    if ((style & WS_CHILD) && !parent) {
        SetLastError(ERROR_TLW_WITH_WSCHILD);
        return nullptr;
    }
    // The creating thread becomes the owner: its queue carries the window's messages, and
    // DestroyWindow later accepts only this thread.
    Ref<MessageQueue> queue = currentQueue();
    auto window = std::make_shared<Window>();
    {
        // The class lookup, the count and the table entry belong to one hold of the lock, so the
        // class cannot be unregistered while the window is half made.
        LockGuard guard(windowLock());
        auto c = findClass(classNameOf(className));
        if (!c) {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        window->windowClass = c;
        window->threadId = queue->threadId;
        window->processId = static_cast<DWORD>(::getpid());
        window->queue = queue;
        window->topLevel = !(style & WS_CHILD) && !messageOnly;
        window->serial = tables().nextSerial++;
        // Starts hidden whatever the caller asked for. ShowWindow at the end then sees a real
        // change and sends WM_SHOWWINDOW; with the bit already set it would do nothing.
        window->style = style & ~WS_VISIBLE;
        window->exStyle = exStyle;
        window->parent = parent;
        // The menu argument doubles as the control id of a child window, so both are kept in this
        // one field.
        window->id = reinterpret_cast<LONG_PTR>(menu);
        window->instance = instance;
        // A default x discards y as well, and a default width discards height. For example x =
        // CW_USEDEFAULT with y = 50 places the window at 0, 0.
        if (x == CW_USEDEFAULT) {
            x = y = 0;
        }
        if (width == CW_USEDEFAULT) {
            width = height = 0;
        }
        window->rect = RECT{x, y, x + width, y + height};
        // Copied from the class, so replacing the procedure through GWLP_WNDPROC affects this
        // window alone.
        window->procedure = c->procedure;
        window->wide = c->wide;
        window->extra.assign(static_cast<size_t>(c->windowExtra), 0);
        ++c->windows;
        // Must come before the first message, because the procedure already passes this handle to
        // calls that look it up, DefWindowProc among them.
        tables().windows[window.get()] = window;
        LockGuard waitGuard(waitLock());
        queue->windows.push_back(window.get());
    }
    HWND handle = window.get();

    // The creation messages carry the texts in the window's form.
    std::u16string title = textOf(windowName);
    std::u16string classText = window->windowClass->name;
    // The structures below hold bare pointers into these strings, so both forms stay as locals
    // until the creation messages have returned.
    std::string narrowTitle = toAnsi(title);
    std::string narrowClass = toAnsi(classText);
    CREATESTRUCTW wideCreate{
        param,         instance,          menu,   parent, height, width, y, x, static_cast<LONG>(style),
        title.c_str(), classText.c_str(), exStyle};
    CREATESTRUCTA narrowCreate{param,
                               instance,
                               menu,
                               parent,
                               height,
                               width,
                               y,
                               x,
                               static_cast<LONG>(style),
                               narrowTitle.c_str(),
                               narrowClass.c_str(),
                               exStyle};
    // Chosen by the form of the window's class, not by Char: a window of an ANSI class created
    // through CreateWindowExW gets the narrow structure. callWindow() converts texts only and
    // would not translate this structure.
    LPARAM create = window->wide ? reinterpret_cast<LPARAM>(&wideCreate) : reinterpret_cast<LPARAM>(&narrowCreate);

    // Zero from WM_NCCREATE refuses the window. It then gets WM_NCDESTROY but no WM_DESTROY, and
    // no event, since none announced it.
    if (!callWindow(window, WM_NCCREATE, 0, create, window->wide)) {
        {
            LockGuard guard(windowLock());
            // Set by hand, as destroy() is not used on this path; it makes a DestroyWindow call
            // from within WM_NCDESTROY return without doing anything.
            window->destroying = true;
        }
        callWindow(window, WM_NCDESTROY, 0, 0, window->wide);
        forget(window);
        return nullptr;
    }
    // By this point a refusal takes the full route through destroy(), which returns at once if the
    // procedure has already destroyed the window itself.
    if (callWindow(window, WM_CREATE, 0, create, window->wide) == -1) {
        destroy(window);
        return nullptr;
    }
    if (!liveWindow(handle)) {
        return nullptr; // destroyed during its creation
    }
    {
        LockGuard guard(windowLock());
        if (window->topLevel) {
            // Other processes can find the window only from here on, once its procedure has
            // accepted it. The title is read from the window, since handling of the creation
            // messages decides what was stored.
            window->marker = WindowMarker::create(window->windowClass->name, window->title);
        }
    }
    // Width goes in the low 16 bits and height in the high 16: 640 by 480 gives 0x01E00280.
    // WM_MOVE packs x and y the same way, where -5 becomes 0xFFFB.
    callWindow(window, WM_SIZE, 0, static_cast<LPARAM>((width & 0xFFFF) | ((height & 0xFFFF) << 16)), window->wide);
    callWindow(window, WM_MOVE, 0, static_cast<LPARAM>((x & 0xFFFF) | ((y & 0xFFFF) << 16)), window->wide);
    windowEvent(handle, WindowEvent::created);
    if (style & WS_VISIBLE) {
        ShowWindow(handle, SW_SHOW);
    }
    return handle;
}

// The F1 key's virtual-key code.
constexpr WPARAM keyF1 = 0x70;

// Shared body of the two DefWindowProc functions. Char tells how texts behind lParam are read or
// written and is passed on with the messages sent from here. Dead windows, windows of other
// processes and unlisted messages answer 0.
template<class Char>
LRESULT defaultProcedure(HWND handle, UINT message, WPARAM wParam, LPARAM lParam)
{
    std::shared_ptr<Window> window = liveWindow(handle);
    if (!window || window->remote) {
        return 0;
    }
    switch (message) {
    // The title given at creation is stored here and nowhere else, so a procedure that does not
    // pass WM_NCCREATE on leaves its window untitled. The TRUE result matters too, as
    // createWindow() abandons the window on 0.
    case WM_NCCREATE: {
        const Char* name = nullptr;
        if constexpr (std::is_same_v<Char, char>) {
            name = reinterpret_cast<const CREATESTRUCTA*>(lParam)->lpszName;
        } else {
            name = reinterpret_cast<const CREATESTRUCTW*>(lParam)->lpszName;
        }
        LockGuard guard(windowLock());
        window->title = textOf(name);
        return TRUE;
    }
    case WM_SETTEXT: {
        {
            LockGuard guard(windowLock());
            window->title = textOf(reinterpret_cast<const Char*>(lParam));
            titleChanged(*window);
        }
        // Sent after the lock is released, like the other window events.
        windowEvent(handle, WindowEvent::retitled);
        return TRUE;
    }
    case WM_GETTEXT: {
        LockGuard guard(windowLock());
        return copyText(window->title, reinterpret_cast<Char*>(lParam), static_cast<int>(wParam));
    }
    case WM_GETTEXTLENGTH: {
        LockGuard guard(windowLock());
        return static_cast<LRESULT>(window->title.size());
    }
    case WM_KEYDOWN:
        // F1 becomes a WM_HELP message to the same window, so the window's own procedure sees it
        // before the default handling does.
        if (wParam == keyF1) {
            HELPINFO help{sizeof(HELPINFO), HELPINFO_WINDOW, 0, reinterpret_cast<HANDLE>(handle), 0, {}};
            {
                LockGuard guard(windowLock());
                // Only a child's id field is a control id; for other windows it holds the menu
                // handle, so 0 is reported.
                help.iCtrlId = (window->style & WS_CHILD) ? static_cast<int>(window->id) : 0;
                help.dwContextId = 0;
            }
            sendMessage(handle, WM_HELP, 0, reinterpret_cast<LPARAM>(&help), std::is_same_v<Char, char16_t>);
        }
        return 0;
    // Passes the request from a child to its parent. With default handling at each level it climbs
    // until a procedure answers or a window that is not a child ends it with 0.
    case WM_HELP: {
        HWND parent = nullptr;
        {
            LockGuard guard(windowLock());
            if (window->style & WS_CHILD) {
                parent = window->parent;
            }
        }
        // The parent was copied out under the lock, because sending runs another procedure and
        // must happen without it.
        return parent ? sendMessage(parent, WM_HELP, wParam, lParam, std::is_same_v<Char, char16_t>) : 0;
    }
    // Clearing the mark is what ends the request for painting; left set, UpdateWindow would send
    // WM_PAINT again on its next call.
    case WM_PAINT: setInvalid(*window, false); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_CLOSE: DestroyWindow(handle); return 0;
    case WM_SYSCOMMAND:
        // The low four bits of a system command are for internal use and have to be masked off:
        // 0xF063 is still SC_CLOSE, 0xF060. Closing goes through WM_CLOSE, so the procedure can
        // decline it.
        if ((wParam & 0xFFF0) == SC_CLOSE) {
            sendMessage(handle, WM_CLOSE, 0, 0, std::is_same_v<Char, char16_t>);
        }
        return 0;
    case WM_SETICON: {
        HICON previous;
        {
            LockGuard guard(windowLock());
            // Any value other than ICON_BIG selects the small icon. The old handle is returned to
            // the sender and is not released here.
            HICON& slot = wParam == ICON_BIG ? window->bigIcon : window->smallIcon;
            previous = std::exchange(slot, reinterpret_cast<HICON>(lParam));
        }
        windowEvent(handle, WindowEvent::iconChanged);
        return reinterpret_cast<LRESULT>(previous);
    }
    case WM_GETICON: {
        LockGuard guard(windowLock());
        return reinterpret_cast<LRESULT>(wParam == ICON_BIG ? window->bigIcon : window->smallIcon);
    }
    default: return 0;
    }
}

// Searches this process first and the markers of other processes after that. A null class or title
// matches anything. With several local matches the one lowest in memory wins, not the oldest.
template<class Char>
HWND findWindow(const Char* className, const Char* windowName)
{
    std::optional<ClassName> wantedClass;
    if (className) {
        wantedClass = classNameOf(className);
    }
    std::optional<std::u16string> wantedTitle;
    if (windowName) {
        wantedTitle = textOf(windowName);
    }
    {
        LockGuard guard(windowLock());
        for (auto& [key, window] : tables().windows) {
            // The remote test has to stand first: a window of another process has no windowClass,
            // which the class comparison dereferences. Such windows are looked up afresh through
            // their markers below.
            if (!window->remote && window->topLevel && !window->destroying &&
                (!wantedClass || (wantedClass->atom ? window->windowClass->atom == wantedClass->number
                                                    : sameName(window->windowClass->name, wantedClass->text))) &&
                (!wantedTitle || sameName(window->title, *wantedTitle))) {
                return window.get();
            }
        }
    }
    if (wantedClass && wantedClass->atom) {
        return nullptr; // atoms are this process's own
    }
    std::shared_ptr<Window> remote =
        findRemoteWindow(wantedClass ? &wantedClass->text : nullptr, wantedTitle ? &*wantedTitle : nullptr);
    if (!remote) {
        // Finding nothing is not a failure, so an older error code is cleared to keep it from
        // being taken for one.
        SetLastError(ERROR_SUCCESS);
        return nullptr;
    }
    LockGuard guard(windowLock());
    // Entering the object in the table is what makes its handle acceptable to liveWindow(). If the
    // same object was found before, emplace keeps the existing entry and the handle stays the
    // same.
    auto [it, added] = tables().windows.emplace(remote.get(), remote);
    return it->second.get();
}

// Window data of Get/SetWindowLong. Answers the old value.
LONG_PTR windowData(HWND handle, int index, std::optional<LONG_PTR> value, size_t width)
{
    // Serves both reading and writing: without a value the field is only read. The width matters
    // for the window's extra bytes alone, where it is the number of bytes to access.
    std::shared_ptr<Window> window = liveWindow(handle);
    if (!window) {
        return 0;
    }
    LockGuard guard(windowLock());
    if (window->remote) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    // An old value of 0 looks the same as a failure, so the last error is cleared for the caller
    // to tell them apart.
    SetLastError(ERROR_SUCCESS);
    // Handles the integer fields; the value is cut to the field's own type when stored. The
    // procedure and instance fields are pointers and need a different cast, hence their separate
    // cases.
    auto swap = [&](auto& field) {
        LONG_PTR old = static_cast<LONG_PTR>(field);
        if (value) {
            field = static_cast<std::remove_reference_t<decltype(field)>>(*value);
        }
        return old;
    };
    switch (index) {
    case GWLP_WNDPROC: {
        LONG_PTR old = reinterpret_cast<LONG_PTR>(window->procedure);
        if (value) {
            window->procedure = reinterpret_cast<WNDPROC>(*value);
        }
        return old;
    }
    case GWLP_HINSTANCE: {
        LONG_PTR old = reinterpret_cast<LONG_PTR>(window->instance);
        if (value) {
            window->instance = reinterpret_cast<HINSTANCE>(*value);
        }
        return old;
    }
    case GWLP_HWNDPARENT: return reinterpret_cast<LONG_PTR>(window->parent);
    case GWLP_ID: return swap(window->id);
    case GWLP_USERDATA: return swap(window->userData);
    case GWL_EXSTYLE: return swap(window->exStyle);
    case GWL_STYLE: {
        // The cast through LONG extends the sign, so a style with the top bit set, such as
        // 0x80000000, comes back negative.
        LONG_PTR old = static_cast<LONG_PTR>(static_cast<LONG>(window->style));
        if (value) {
            DWORD style = static_cast<DWORD>(*value);
            // Has to run before the style is overwritten, because it compares the old WS_VISIBLE
            // bit with the new one to decide on repainting. After the assignment it would see no
            // change.
            setVisible(*window, (style & WS_VISIBLE) != 0);
            window->style = style;
        }
        return old;
    }
    default: break;
    }
    // The whole access must fit. With 8 extra bytes, index 4 and width 4 end at 8 and pass, while
    // width 8 would end at 12 and fails. Negative indexes not listed above are refused first,
    // before the cast could turn them into huge numbers.
    if (index < 0 || static_cast<size_t>(index) + width > window->extra.size()) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    uint8_t* at = window->extra.data() + index;
    LONG_PTR old = 0;
    // Four-byte access leaves the neighbouring bytes alone. Copying with memcpy allows any byte
    // offset, aligned or not, and the old value is widened with its sign.
    if (width == sizeof(LONG)) {
        LONG v;
        std::memcpy(&v, at, sizeof v);
        old = v;
        if (value) {
            v = static_cast<LONG>(*value);
            std::memcpy(at, &v, sizeof v);
        }
    } else {
        std::memcpy(&old, at, sizeof old);
        if (value) {
            std::memcpy(at, &*value, sizeof(LONG_PTR));
        }
    }
    return old;
}

// Moves and sizes the window. A user's resize, minimise or maximise gives `userSize`, the type
// (SIZE_RESTORED, SIZE_MINIMIZED, SIZE_MAXIMIZED): the WS_MINIMIZE and WS_MAXIMIZE styles follow
// it, and WM_SIZE carries it, sent even when the size stays.
BOOL place(HWND handle, std::optional<POINT> position, std::optional<SIZE> size,
           std::optional<UINT> userSize = std::nullopt)
{
    std::shared_ptr<Window> window = liveWindow(handle);
    if (!window || window->remote) {
        return FALSE;
    }
    bool moved = false;
    // A user's change counts as a resize from the start, which is why WM_SIZE goes out even when
    // the numbers turn out equal.
    bool sized = userSize.has_value();
    const WPARAM sizeType = userSize.value_or(SIZE_RESTORED);
    RECT now;
    {
        LockGuard guard(windowLock());
        if (userSize) {
            // Read before the styles are replaced, and the rectangle is saved before it changes
            // below. Only leaving the normal state saves it: going from normal to minimised stores
            // the rectangle, going on to maximised keeps that same one, and restoring drops it.
            const bool wasNormal = !(window->style & (WS_MINIMIZE | WS_MAXIMIZE));
            if (sizeType == SIZE_RESTORED) {
                window->normalRect.reset();
            } else if (wasNormal) {
                window->normalRect = window->rect;
            }
            window->style &= ~(WS_MINIMIZE | WS_MAXIMIZE);
            window->style |= sizeType == SIZE_MINIMIZED ? WS_MINIMIZE : sizeType == SIZE_MAXIMIZED ? WS_MAXIMIZE : 0;
        }
        RECT& r = window->rect;
        // Moving keeps the size: {10, 10, 110, 60} moved to 20, 30 becomes {20, 30, 120, 80}. An
        // unchanged position does not count as a move and sends nothing.
        if (position && (position->x != r.left || position->y != r.top)) {
            LONG w = r.right - r.left;
            LONG h = r.bottom - r.top;
            r = RECT{position->x, position->y, position->x + w, position->y + h};
            moved = true;
        }
        // The top left corner stays fixed, including one that was set just above.
        if (size && (size->cx != r.right - r.left || size->cy != r.bottom - r.top)) {
            r.right = r.left + size->cx;
            r.bottom = r.top + size->cy;
            sized = true;
        }
        // A copy for the messages, which are sent without the lock and may themselves lead to
        // another move.
        now = r;
    }
    if (sized) {
        sendMessage(handle, WM_SIZE, sizeType,
                    static_cast<LPARAM>(((now.right - now.left) & 0xFFFF) | (((now.bottom - now.top) & 0xFFFF) << 16)),
                    window->wide);
    }
    if (moved) {
        sendMessage(handle, WM_MOVE, 0, static_cast<LPARAM>((now.left & 0xFFFF) | ((now.top & 0xFFFF) << 16)),
                    window->wide);
    }
    // One event covers a move, a resize or both together, after the procedure has handled the
    // messages.
    if (moved || sized) {
        windowEvent(handle, WindowEvent::moved);
    }
    return TRUE;
}

} // namespace

Lock& windowLock()
{
    return theWindowLock();
}

// Skips windows of other processes and those being destroyed.
std::vector<HWND> childrenOf(HWND parent)
{
    windowLock().assertHeld();
    std::vector<Window*> found;
    for (auto& [key, window] : tables().windows) {
        if (window->remote || window->destroying) {
            continue;
        }
        // The WS_CHILD test leaves out owned popups, whose parent field names their owner. For a
        // null parent the topLevel flag is used, because message-only windows have no parent
        // either but do not belong in the list.
        if (parent ? (window->parent == parent && (window->style & WS_CHILD)) : window->topLevel) {
            found.push_back(window.get());
        }
    }
    // The map runs in address order, so the promised creation order has to be restored by serial.
    std::sort(found.begin(), found.end(), [](const Window* a, const Window* b) { return a->serial < b->serial; });
    return {found.begin(), found.end()};
}

// The way from a handle to an object for nearly all calls here. The handle is only compared with
// table keys, so a stale one is not dereferenced. The reference returned keeps the object in
// memory even if the window is destroyed meanwhile, so the caller may hold a window that is no
// longer live.
std::shared_ptr<Window> liveWindow(HWND handle)
{
    std::shared_ptr<Window> window;
    {
        LockGuard guard(windowLock());
        auto it = handle ? tables().windows.find(handle) : tables().windows.end();
        if (it != tables().windows.end()) {
            window = it->second;
        }
    }
    // Runs between two holds of the lock, so other threads are not blocked while the marker is
    // examined. A remote window whose marker is gone leaves the table, and its handle is invalid
    // from then on.
    if (window && window->remote && !remoteWindowAlive(*window)) {
        LockGuard guard(windowLock());
        tables().windows.erase(window.get());
        window.reset();
    }
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    }
    return window;
}

// Calls the procedure directly on the current thread, with no queue in between. The procedure and
// its text form are copied under the lock and the call is made without it, so the procedure is
// free to create, change or destroy windows.
LRESULT callWindow(const std::shared_ptr<Window>& window, UINT message, WPARAM wParam, LPARAM lParam, bool wide)
{
    WNDPROC procedure;
    bool windowWide;
    {
        LockGuard guard(windowLock());
        procedure = window->procedure;
        windowWide = window->wide;
    }
    if (!procedure) {
        return 0;
    }
    HWND handle = window.get();
    if (wide == windowWide) {
        return procedure(handle, message, wParam, lParam);
    }
    // The text messages in the form of the window.
    switch (isTextInputMessage(message) ? WM_SETTEXT : message) {
    // Other messages that pass a text in are handled the same way but keep their own number. The
    // converted string lives only until the procedure returns, so a procedure that wants the text
    // must copy it.
    case WM_SETTEXT: {
        if (!lParam) {
            break;
        }
        if (windowWide) {
            std::u16string text = fromAnsi(reinterpret_cast<const char*>(lParam));
            return procedure(handle, message, wParam, reinterpret_cast<LPARAM>(text.c_str()));
        }
        std::string text = toAnsi(reinterpret_cast<const char16_t*>(lParam));
        return procedure(handle, message, wParam, reinterpret_cast<LPARAM>(text.c_str()));
    }
    // The procedure fills a buffer of its own form, which is then converted into the caller's.
    // With size 10 and the title "Hello", a buffer of ten zeros receives five letters, is cut to
    // length 5 at the first zero and copied out. The result comes from copyText(), because the
    // procedure's own count refers to the other form.
    case WM_GETTEXT: {
        int size = static_cast<int>(wParam);
        if (!lParam || size <= 0) {
            break;
        }
        if (windowWide) {
            std::u16string buffer(static_cast<size_t>(size), u'\0');
            procedure(handle, message, wParam, reinterpret_cast<LPARAM>(buffer.data()));
            buffer.resize(std::char_traits<char16_t>::length(buffer.c_str()));
            return copyText(buffer, reinterpret_cast<char*>(lParam), size);
        }
        std::string buffer(static_cast<size_t>(size), '\0');
        procedure(handle, message, wParam, reinterpret_cast<LPARAM>(buffer.data()));
        buffer.resize(std::strlen(buffer.c_str()));
        return copyText(fromAnsi(buffer), reinterpret_cast<char16_t*>(lParam), size);
    }
    default: break;
    }
    return procedure(handle, message, wParam, lParam);
}

void dropThreadWindows(MessageQueue& queue)
{
    // Gathered first, since forget() takes the lock itself and erases from the map being walked.
    // The copied references keep each window valid up to its event.
    std::vector<std::shared_ptr<Window>> owned;
    {
        LockGuard guard(windowLock());
        for (auto& [key, window] : tables().windows) {
            if (!window->remote && window->queue.get() == &queue) {
                owned.push_back(window);
            }
        }
    }
    for (auto& window : owned) {
        forget(window);
        windowEvent(window.get(), WindowEvent::destroyed);
    }
}

} // namespace platform

// The procedure of a class registered here receives ANSI texts, as the false near the end sets
// wide. Values are given in the order of WindowClass's fields, so a change there must be followed
// in all four registration functions. The 0 after the name is a placeholder that registerClass()
// replaces with the atom.
ATOM RegisterClassA(const WNDCLASSA* c)
{
    using namespace platform;
    // Covers a null class name as well, since isAtom() answers true for it.
    if (!c || isAtom(c->lpszClassName)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return registerClass(WindowClass{fromAnsi(c->lpszClassName), 0, c->style, c->lpfnWndProc, c->cbClsExtra,
                                     c->cbWndExtra, c->hInstance, c->hIcon, nullptr, c->hCursor, c->hbrBackground,
                                     isAtom(c->lpszMenuName) ? std::u16string() : textOf(c->lpszMenuName), false, 0});
}

// Like the ANSI form, but sets wide, so the class's procedure receives UTF-16 texts. This older
// structure has no small icon, which is left null.
ATOM RegisterClassW(const WNDCLASSW* c)
{
    using namespace platform;
    if (!c || isAtom(c->lpszClassName)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return registerClass(WindowClass{c->lpszClassName, 0, c->style, c->lpfnWndProc, c->cbClsExtra, c->cbWndExtra,
                                     c->hInstance, c->hIcon, nullptr, c->hCursor, c->hbrBackground,
                                     isAtom(c->lpszMenuName) ? std::u16string() : textOf(c->lpszMenuName), true, 0});
}

ATOM RegisterClassExA(const WNDCLASSEXA* c)
{
    using namespace platform;
    // The size must match exactly and is tested before the rest of the structure is used. A menu
    // given by number is accepted, but only a menu name is stored.
    if (!c || c->cbSize != sizeof(WNDCLASSEXA) || isAtom(c->lpszClassName)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return registerClass(WindowClass{fromAnsi(c->lpszClassName), 0, c->style, c->lpfnWndProc, c->cbClsExtra,
                                     c->cbWndExtra, c->hInstance, c->hIcon, c->hIconSm, c->hCursor, c->hbrBackground,
                                     isAtom(c->lpszMenuName) ? std::u16string() : textOf(c->lpszMenuName), false, 0});
}

ATOM RegisterClassExW(const WNDCLASSEXW* c)
{
    using namespace platform;
    if (!c || c->cbSize != sizeof(WNDCLASSEXW) || isAtom(c->lpszClassName)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return registerClass(WindowClass{c->lpszClassName, 0, c->style, c->lpfnWndProc, c->cbClsExtra, c->cbWndExtra,
                                     c->hInstance, c->hIcon, c->hIconSm, c->hCursor, c->hbrBackground,
                                     isAtom(c->lpszMenuName) ? std::u16string() : textOf(c->lpszMenuName), true, 0});
}

// The instance plays no part: class names are unique within the whole process, whichever module
// registered them.
BOOL UnregisterClassA(LPCSTR className, HINSTANCE)
{
    using namespace platform;
    return className ? unregisterClass(classNameOf(className)) : FALSE;
}

BOOL UnregisterClassW(LPCWSTR className, HINSTANCE)
{
    using namespace platform;
    return className ? unregisterClass(classNameOf(className)) : FALSE;
}

// The class is found by name or atom, again without regard to the instance. The output is written
// only on success.
BOOL GetClassInfoExW(HINSTANCE, LPCWSTR className, WNDCLASSEXW* out)
{
    using namespace platform;
    if (!className || !out) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    LockGuard guard(windowLock());
    auto c = findClass(classNameOf(className));
    if (!c) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    // The name pointer stays valid while the class is registered.
    *out = WNDCLASSEXW{sizeof(WNDCLASSEXW), c->style,    c->procedure,    c->classExtra,
                       c->windowExtra,      c->instance, c->icon,         c->cursor,
                       c->background,       nullptr,     c->name.c_str(), c->smallIcon};
    return TRUE;
}

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param)
{
    using namespace platform;
    return createWindow(exStyle, className, windowName, style, x, y, width, height, parent, menu, instance, param);
}

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param)
{
    using namespace platform;
    return createWindow(exStyle, className, windowName, style, x, y, width, height, parent, menu, instance, param);
}

BOOL DestroyWindow(HWND handle)
{
    using namespace platform;
    std::shared_ptr<Window> window = liveWindow(handle);
    if (!window) {
        return FALSE;
    }
    // Destroying runs the window's procedure on the current thread, so only the thread that owns
    // the window may ask for it.
    if (window->remote || window->threadId != GetCurrentThreadId()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    destroy(window);
    return TRUE;
}

// A handle that is not live also sets the last error, as a side effect of the lookup.
BOOL IsWindow(HWND handle)
{
    return liveWindow(handle) != nullptr;
}

// The form of the texts follows from which of the two functions is called, not from the window, so
// a procedure should call the one that matches its class.
LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    using namespace platform;
    return defaultProcedure<char>(window, message, wParam, lParam);
}

LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    using namespace platform;
    return defaultProcedure<char16_t>(window, message, wParam, lParam);
}

// Calls the procedure as it stands: texts are not converted, so the caller must pass the form this
// procedure expects.
LRESULT CallWindowProcA(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return procedure ? procedure(window, message, wParam, lParam) : 0;
}

LRESULT CallWindowProcW(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return procedure ? procedure(window, message, wParam, lParam) : 0;
}

HWND FindWindowA(LPCSTR className, LPCSTR windowName)
{
    using namespace platform;
    return findWindow(className, windowName);
}

HWND FindWindowW(LPCWSTR className, LPCWSTR windowName)
{
    using namespace platform;
    return findWindow(className, windowName);
}

// Reads the stored title directly and sends no WM_GETTEXT. The procedure therefore does not run,
// and titles of other processes' windows can be read too.
int GetWindowTextA(HWND handle, LPSTR text, int size)
{
    using namespace platform;
    std::shared_ptr<Window> window = liveWindow(handle);
    if (!window) {
        return copyText(std::u16string(), text, size);
    }
    LockGuard guard(windowLock());
    return copyText(window->title, text, size);
}

int GetWindowTextW(HWND handle, LPWSTR text, int size)
{
    using namespace platform;
    std::shared_ptr<Window> window = liveWindow(handle);
    if (!window) {
        return copyText(std::u16string(), text, size);
    }
    LockGuard guard(windowLock());
    return copyText(window->title, text, size);
}

int GetWindowTextLengthA(HWND handle)
{
    using namespace platform;
    std::shared_ptr<Window> window = liveWindow(handle);
    if (!window) {
        return 0;
    }
    LockGuard guard(windowLock());
    // Counted after conversion, because the ANSI text may need a different number of bytes than
    // the title has UTF-16 units.
    return static_cast<int>(toAnsi(window->title).size());
}

int GetWindowTextLengthW(HWND handle)
{
    using namespace platform;
    std::shared_ptr<Window> window = liveWindow(handle);
    if (!window) {
        return 0;
    }
    LockGuard guard(windowLock());
    return static_cast<int>(window->title.size());
}

// Goes through WM_SETTEXT, so the procedure can change or refuse the text, and its answer decides
// the result. A null text is sent as an empty one.
BOOL SetWindowTextA(HWND window, LPCSTR text)
{
    if (!liveWindow(window)) {
        return FALSE;
    }
    return sendMessage(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : ""), false) ? TRUE : FALSE;
}

BOOL SetWindowTextW(HWND window, LPCWSTR text)
{
    if (!liveWindow(window)) {
        return FALSE;
    }
    return sendMessage(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : u""), true) ? TRUE : FALSE;
}

int GetClassNameA(HWND handle, LPSTR name, int size)
{
    using namespace platform;
    std::shared_ptr<Window> window = liveWindow(handle);
    if (!window) {
        return 0;
    }
    LockGuard guard(windowLock());
    // A window of another process has no class object here and carries its class name itself.
    return copyText(window->remote ? window->remoteClassName : window->windowClass->name, name, size);
}

int GetClassNameW(HWND handle, LPWSTR name, int size)
{
    using namespace platform;
    std::shared_ptr<Window> window = liveWindow(handle);
    if (!window) {
        return 0;
    }
    LockGuard guard(windowLock());
    return copyText(window->remote ? window->remoteClassName : window->windowClass->name, name, size);
}

DWORD GetWindowThreadProcessId(HWND handle, LPDWORD processId)
{
    using namespace platform;
    std::shared_ptr<Window> window = liveWindow(handle);
    if (!window) {
        return 0;
    }
    // The process id is optional. Both ids are set when the window is made and stay as they are,
    // so no lock is needed.
    if (processId) {
        *processId = window->processId;
    }
    return window->threadId;
}

HWND GetParent(HWND handle)
{
    using namespace platform;
    std::shared_ptr<Window> window = liveWindow(handle);
    if (!window) {
        return nullptr;
    }
    LockGuard guard(windowLock());
    // The owner, for a popup. Null can also mean a live window that has neither parent nor owner.
    return window->parent;
}

// Answers whether the window was visible before, not whether the call worked. Each command other
// than SW_HIDE simply shows the window.
BOOL ShowWindow(HWND handle, int command)
{
    using namespace platform;
    std::shared_ptr<Window> window = liveWindow(handle);
    if (!window || window->remote) {
        return FALSE;
    }
    bool show = command != SW_HIDE;
    bool was;
    {
        LockGuard guard(windowLock());
        was = setVisible(*window, show);
    }
    // WM_SHOWWINDOW and the event mark a real change only, so repeated calls are silent.
    if (was != show) {
        sendMessage(handle, WM_SHOWWINDOW, show ? TRUE : FALSE, 0, window->wide);
        windowEvent(handle, show ? WindowEvent::shown : WindowEvent::hidden);
    }
    return was ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND handle)
{
    using namespace platform;
    std::shared_ptr<Window> window = liveWindow(handle);
    if (!window || window->remote) {
        return FALSE;
    }
    LockGuard guard(windowLock());
    // Looks at the window's own style bit; a visible child of a hidden parent still answers TRUE.
    return (window->style & WS_VISIBLE) ? TRUE : FALSE;
}

BOOL IsIconic(HWND handle)
{
    using namespace platform;
    std::shared_ptr<Window> window = liveWindow(handle);
    if (!window || window->remote) {
        return FALSE;
    }
    LockGuard guard(windowLock());
    return (window->style & WS_MINIMIZE) ? TRUE : FALSE;
}

BOOL EnableWindow(HWND handle, BOOL enable)
{
    using namespace platform;
    std::shared_ptr<Window> window = liveWindow(handle);
    if (!window || window->remote) {
        return FALSE;
    }
    bool wasDisabled;
    {
        LockGuard guard(windowLock());
        wasDisabled = (window->style & WS_DISABLED) != 0;
        window->style = enable ? (window->style & ~WS_DISABLED) : (window->style | WS_DISABLED);
    }
    // Equal values mean a change: a disabled window being enabled gives true and true, an enabled
    // one being disabled gives false and false. In the other two cases the state stays and nothing
    // is sent.
    if (wasDisabled == (enable != FALSE)) {
        sendMessage(handle, WM_ENABLE, enable ? TRUE : FALSE, 0, window->wide);
        windowEvent(handle, enable ? WindowEvent::enabled : WindowEvent::disabled);
    }
    return wasDisabled ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND handle)
{
    using namespace platform;
    std::shared_ptr<Window> window = liveWindow(handle);
    if (!window || window->remote) {
        return FALSE;
    }
    LockGuard guard(windowLock());
    return (window->style & WS_DISABLED) ? FALSE : TRUE;
}

BOOL SetWindowPos(HWND handle, HWND insertAfter, int x, int y, int width, int height, UINT flags)
{
    using namespace platform;
    std::shared_ptr<Window> window = liveWindow(handle);
    if (!window || window->remote) {
        return FALSE;
    }
    // Of the stacking order only the topmost style is kept; other values of insertAfter have no
    // effect.
    if (!(flags & SWP_NOZORDER)) {
        LockGuard guard(windowLock());
        if (insertAfter == HWND_TOPMOST) {
            window->exStyle |= WS_EX_TOPMOST;
        } else if (insertAfter == HWND_NOTOPMOST) {
            window->exStyle &= ~WS_EX_TOPMOST;
        }
    }
    // An empty value tells place() to leave that part alone, which is how SWP_NOMOVE and
    // SWP_NOSIZE work.
    std::optional<POINT> position;
    std::optional<SIZE> size;
    if (!(flags & SWP_NOMOVE)) {
        position = POINT{x, y};
    }
    if (!(flags & SWP_NOSIZE)) {
        size = SIZE{width, height};
    }
    place(handle, position, size);
    // Follows the move, so the window appears in its new place. If both flags are given, showing
    // wins.
    if (flags & SWP_SHOWWINDOW) {
        ShowWindow(handle, SW_SHOWNA);
    } else if (flags & SWP_HIDEWINDOW) {
        ShowWindow(handle, SW_HIDE);
    }
    return TRUE;
}

BOOL platform::resizeByUser(HWND handle, UINT type, int width, int height, std::optional<POINT> at)
{
    if (type != SIZE_RESTORED && type != SIZE_MINIMIZED && type != SIZE_MAXIMIZED) {
        return FALSE;
    }
    if (type == SIZE_MINIMIZED) {
        return place(handle, std::nullopt, std::nullopt, type); // a minimised window keeps its rectangle
    }
    // Negative sizes are raised to 0, so the rectangle cannot turn inside out: a width of -3 is
    // stored as 0.
    return place(handle, at, SIZE{std::max(width, 0), std::max(height, 0)}, type);
}

BOOL MoveWindow(HWND handle, int x, int y, int width, int height, BOOL repaint)
{
    using namespace platform;
    // Fails for a dead window or one of another process; an unchanged rectangle still succeeds and
    // sends no messages.
    if (!place(handle, POINT{x, y}, SIZE{width, height})) {
        return FALSE;
    }
    if (repaint) {
        InvalidateRect(handle, nullptr, TRUE);
    }
    return TRUE;
}

BOOL GetWindowPlacement(HWND handle, WINDOWPLACEMENT* placement)
{
    using namespace platform;
    std::shared_ptr<Window> window = liveWindow(handle);
    if (!window || window->remote || !placement) {
        return FALSE;
    }
    LockGuard guard(windowLock());
    placement->length = sizeof(WINDOWPLACEMENT);
    placement->flags = 0;
    const bool minimised = (window->style & WS_MINIMIZE) != 0;
    const bool maximised = (window->style & WS_MAXIMIZE) != 0;
    // Minimised is tested first and so wins if a window was created with both styles.
    placement->showCmd = minimised ? SW_SHOWMINIMIZED : maximised ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL;
    placement->ptMinPosition = POINT{-1, -1};
    placement->ptMaxPosition = POINT{-1, -1};
    // While minimised or maximised, this is the rectangle saved by place(). If none was saved, for
    // instance when the window was created in that state, the current one is given.
    placement->rcNormalPosition = (minimised || maximised) && window->normalRect ? *window->normalRect : window->rect;
    return TRUE;
}

BOOL GetWindowRect(HWND handle, LPRECT rect)
{
    using namespace platform;
    std::shared_ptr<Window> window = liveWindow(handle);
    if (!window || window->remote || !rect) {
        return FALSE;
    }
    LockGuard guard(windowLock());
    *rect = window->rect;
    return TRUE;
}

BOOL GetClientRect(HWND handle, LPRECT rect)
{
    using namespace platform;
    std::shared_ptr<Window> window = liveWindow(handle);
    if (!window || window->remote || !rect) {
        return FALSE;
    }
    LockGuard guard(windowLock());
    *rect = RECT{0, 0, window->rect.right - window->rect.left, window->rect.bottom - window->rect.top};
    return TRUE;
}

BOOL SetForegroundWindow(HWND handle)
{
    using namespace platform;
    std::shared_ptr<Window> window = liveWindow(handle);
    if (!window || window->remote) {
        return FALSE;
    }
    LockGuard guard(windowLock());
    // Only recorded for GetForegroundWindow; no activation message is sent.
    tables().foreground = handle;
    return TRUE;
}

HWND GetForegroundWindow()
{
    using namespace platform;
    LockGuard guard(windowLock());
    return tables().foreground;
}

// Reads four extra bytes, or cuts a wider field such as a pointer down to LONG.
LONG GetWindowLongA(HWND window, int index)
{
    using namespace platform;
    return static_cast<LONG>(windowData(window, index, std::nullopt, sizeof(LONG)));
}

LONG GetWindowLongW(HWND window, int index)
{
    using namespace platform;
    return static_cast<LONG>(windowData(window, index, std::nullopt, sizeof(LONG)));
}

LONG SetWindowLongA(HWND window, int index, LONG value)
{
    using namespace platform;
    return static_cast<LONG>(windowData(window, index, value, sizeof(LONG)));
}

LONG SetWindowLongW(HWND window, int index, LONG value)
{
    using namespace platform;
    return static_cast<LONG>(windowData(window, index, value, sizeof(LONG)));
}

LONG_PTR GetWindowLongPtrA(HWND window, int index)
{
    using namespace platform;
    return windowData(window, index, std::nullopt, sizeof(LONG_PTR));
}

LONG_PTR GetWindowLongPtrW(HWND window, int index)
{
    using namespace platform;
    return windowData(window, index, std::nullopt, sizeof(LONG_PTR));
}

// The pointer-sized variant, needed for values such as procedures and pointers that do not fit in
// a LONG.
LONG_PTR SetWindowLongPtrA(HWND window, int index, LONG_PTR value)
{
    using namespace platform;
    return windowData(window, index, value, sizeof(LONG_PTR));
}

LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value)
{
    using namespace platform;
    return windowData(window, index, value, sizeof(LONG_PTR));
}

// The rectangle is ignored, and the window as a whole is marked for painting.
BOOL InvalidateRect(HWND handle, const RECT*, BOOL)
{
    using namespace platform;
    std::shared_ptr<Window> window = liveWindow(handle);
    if (!window || window->remote) {
        return FALSE;
    }
    setInvalid(*window, true);
    return TRUE;
}

// As with InvalidateRect, a partial rectangle is not tracked, so this cancels all painting that is
// due.
BOOL ValidateRect(HWND handle, const RECT*)
{
    using namespace platform;
    std::shared_ptr<Window> window = liveWindow(handle);
    if (!window || window->remote) {
        return FALSE;
    }
    setInvalid(*window, false);
    return TRUE;
}

BOOL UpdateWindow(HWND handle)
{
    using namespace platform;
    std::shared_ptr<Window> window = liveWindow(handle);
    if (!window || window->remote) {
        return FALSE;
    }
    bool paint;
    {
        LockGuard guard(waitLock());
        // Both fields are guarded by waitLock(), and the answer is copied out so that the message
        // is sent without it.
        paint = window->invalid && window->visible;
    }
    if (paint) {
        // Sent straight to the procedure instead of waiting for the message loop. The mark is not
        // cleared here; that is up to the procedure, through ValidateRect or the default handling.
        sendMessage(handle, WM_PAINT, 0, 0, window->wide);
    }
    return TRUE;
}
