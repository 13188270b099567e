// The ATL window classes over the window model: CWindow (a window handle with its calls),
// CWindowImpl (a window of a class of its own whose messages go through a message map),
// CDialogImpl and CAxDialogImpl (dialogs from a template, modal or modeless, whose dialog
// procedure is the message map). CAxDialogImpl also hosts the outside controls its template
// names (ui/ControlHost.h); GetDlgControl reaches one of them.
//
// A message map answers whether it handled a message; a handler may clear bHandled to pass it
// on. What the map leaves unhandled goes to the default procedure (DefWindowProc for a window,
// the default dialog procedure for a dialog).
//
//     class CShutdownDialog : public ATL::CAxDialogImpl<CShutdownDialog> {
//     public:
//         enum { IDD = 204 };
//         BEGIN_MSG_MAP(CShutdownDialog)
//             MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
//             COMMAND_ID_HANDLER(IDCANCEL, OnCancel)
//         END_MSG_MAP()
//         ...
//     };
#pragma once

#include "ui/ControlHost.h"
#include "ui/Controls.h"
#include "ui/Input.h"
#include "ui/MessageBox.h"

#include "com/HResult.h"
#include "win32/modules/Resources.h"

namespace platform::ui {
// Sets up the window model before an ATL window is made.
void ensureModelForAtl();
} // namespace platform::ui

namespace ATL {

namespace detail {

// The object behind a window of these classes, bound when its first message arrives.
void bind(HWND window, void* object);
// Runs at WM_NCDESTROY. Windows reuses handle values, so a stale entry could hand a new window to
// an old object.
void unbind(HWND window);
// Null when the window has no object yet or no longer has one.
void* boundTo(HWND window);
// The object being created on this thread (set just before its window is made).
void setCreating(void* object);
// Empties the slot as it reads it, so one object is bound to at most one window per creation.
void* takeCreating();
// The module whose resources a class finds: the one holding its code.
HINSTANCE moduleOfCode(const void* address);
// Registers a window class of CWindowImpl once per name.
bool registerImplClass(LPCWSTR name, WNDPROC procedure, DWORD style, HBRUSH background);

} // namespace detail

// A plain handle with no ownership: copies refer to the same window, and the end of the object
// leaves the window alive. The calls pass the handle straight to the Win32 function of the same
// name, where the leading :: is needed to get past the member that hides it.
class CWindow {
public:
    HWND m_hWnd = nullptr;

    // Not explicit, so an HWND can be passed where a CWindow is expected; the conversion below
    // works the other way.
    CWindow(HWND window = nullptr) : m_hWnd(window) {}
    CWindow& operator=(HWND window)
    {
        m_hWnd = window;
        return *this;
    }
    operator HWND() const { return m_hWnd; }

    // Replaces the handle without destroying the window it named before.
    void Attach(HWND window) { m_hWnd = window; }
    // Hands the handle back and leaves this object null; the window lives on.
    HWND Detach() { return std::exchange(m_hWnd, nullptr); }

    BOOL IsWindow() const { return ::IsWindow(m_hWnd); }
    BOOL DestroyWindow()
    {
        // For the window classes below, WM_NCDESTROY arrives inside this call and has already
        // cleared m_hWnd. For a plain CWindow the line after it does that, and on failure the
        // handle is kept.
        BOOL done = ::DestroyWindow(m_hWnd);
        if (done) {
            m_hWnd = nullptr;
        }
        return done;
    }
    BOOL ShowWindow(int command) { return ::ShowWindow(m_hWnd, command); }
    BOOL IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
    BOOL EnableWindow(BOOL enable = TRUE) { return ::EnableWindow(m_hWnd, enable); }
    BOOL IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
    HWND SetFocus() { return ::SetFocus(m_hWnd); }
    HWND GetParent() const { return ::GetParent(m_hWnd); }
    DWORD GetStyle() const { return static_cast<DWORD>(::GetWindowLongW(m_hWnd, GWL_STYLE)); }
    DWORD GetExStyle() const { return static_cast<DWORD>(::GetWindowLongW(m_hWnd, GWL_EXSTYLE)); }

    // The text calls come in pairs, and the type of the pointer picks the ANSI or the wide
    // function.
    BOOL SetWindowText(LPCSTR text) { return ::SetWindowTextA(m_hWnd, text); }
    BOOL SetWindowText(LPCWSTR text) { return ::SetWindowTextW(m_hWnd, text); }
    // The size counts characters including the terminating null, so text that is too long is cut
    // to size - 1.
    int GetWindowText(LPSTR text, int size) const { return ::GetWindowTextA(m_hWnd, text, size); }
    int GetWindowText(LPWSTR text, int size) const { return ::GetWindowTextW(m_hWnd, text, size); }
    int GetWindowTextLength() const { return ::GetWindowTextLengthW(m_hWnd); }

    HWND GetDlgItem(int id) const { return ::GetDlgItem(m_hWnd, id); }
    BOOL SetDlgItemText(int id, LPCSTR text) { return ::SetDlgItemTextA(m_hWnd, id, text); }
    BOOL SetDlgItemText(int id, LPCWSTR text) { return ::SetDlgItemTextW(m_hWnd, id, text); }
    UINT GetDlgItemText(int id, LPSTR text, int size) const { return ::GetDlgItemTextA(m_hWnd, id, text, size); }
    UINT GetDlgItemText(int id, LPWSTR text, int size) const { return ::GetDlgItemTextW(m_hWnd, id, text, size); }
    // A return of 0 can be a real zero or a failure; pass translated to tell them apart. With
    // isSigned TRUE, a negative number comes back in the UINT and has to be cast to int.
    UINT GetDlgItemInt(int id, BOOL* translated = nullptr, BOOL isSigned = TRUE) const
    {
        return ::GetDlgItemInt(m_hWnd, id, translated, isSigned);
    }
    BOOL SetDlgItemInt(int id, UINT value, BOOL isSigned = TRUE)
    {
        return ::SetDlgItemInt(m_hWnd, id, value, isSigned);
    }
    BOOL CheckDlgButton(int id, UINT check) { return ::CheckDlgButton(m_hWnd, id, check); }
    UINT IsDlgButtonChecked(int id) const { return ::IsDlgButtonChecked(m_hWnd, id); }
    // Checks one button and clears the others whose ids lie from first to last, so a group needs
    // consecutive ids.
    BOOL CheckRadioButton(int first, int last, int check) { return ::CheckRadioButton(m_hWnd, first, last, check); }
    // The outside control hosted as the child of that id, asked for iid.
    HRESULT GetDlgControl(int id, REFIID iid, void** object) const
    {
        // The child is looked up anew on each call; an id without a child passes a null window on
        // to controlOf.
        return platform::ui::controlOf(::GetDlgItem(m_hWnd, id), iid, object);
    }
    LRESULT SendDlgItemMessage(int id, UINT message, WPARAM wParam = 0, LPARAM lParam = 0)
    {
        return ::SendDlgItemMessageW(m_hWnd, id, message, wParam, lParam);
    }

    // Returns after the window has handled the message, with its result, unlike PostMessage, which
    // only queues it and reports whether that worked.
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0)
    {
        return ::SendMessageW(m_hWnd, message, wParam, lParam);
    }
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0)
    {
        return ::PostMessageW(m_hWnd, message, wParam, lParam);
    }

    BOOL GetClientRect(LPRECT rect) const { return ::GetClientRect(m_hWnd, rect); }
    BOOL GetWindowRect(LPRECT rect) const { return ::GetWindowRect(m_hWnd, rect); }
    BOOL MoveWindow(int x, int y, int width, int height, BOOL repaint = TRUE)
    {
        return ::MoveWindow(m_hWnd, x, y, width, height, repaint);
    }
    BOOL SetWindowPos(HWND after, int x, int y, int width, int height, UINT flags)
    {
        return ::SetWindowPos(m_hWnd, after, x, y, width, height, flags);
    }
    // Centres the window over another (null: its parent or owner, else the screen).
    BOOL CenterWindow(HWND over = nullptr);
    BOOL InvalidateRect(const RECT* rect, BOOL erase = TRUE) { return ::InvalidateRect(m_hWnd, rect, erase); }
    BOOL UpdateWindow() { return ::UpdateWindow(m_hWnd); }
    // Returns the icon set before for that size, or null. WM_SETICON does not take ownership, so
    // the caller must keep the new icon alive while the window uses it.
    HICON SetIcon(HICON icon, BOOL bigIcon = TRUE)
    {
        return reinterpret_cast<HICON>(
            SendMessage(WM_SETICON, bigIcon ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon)));
    }
    HICON GetIcon(BOOL bigIcon = TRUE) const
    {
        return reinterpret_cast<HICON>(::SendMessageW(m_hWnd, WM_GETICON, bigIcon ? ICON_BIG : ICON_SMALL, 0));
    }
    // Without a procedure the ticks arrive as WM_TIMER with the id in wParam, so a message map can
    // handle them. Setting an id again on the same window replaces that timer.
    UINT_PTR SetTimer(UINT_PTR id, UINT milliseconds, TIMERPROC procedure = nullptr)
    {
        return ::SetTimer(m_hWnd, id, milliseconds, procedure);
    }
    BOOL KillTimer(UINT_PTR id) { return ::KillTimer(m_hWnd, id); }
    int MessageBox(LPCSTR text, LPCSTR caption = nullptr, UINT type = MB_OK)
    {
        return ::MessageBoxA(m_hWnd, text, caption, type);
    }
    int MessageBox(LPCWSTR text, LPCWSTR caption = nullptr, UINT type = MB_OK)
    {
        return ::MessageBoxW(m_hWnd, text, caption, type);
    }
};

// The window procedures' common part: the message map, then the hook after the last message.
template<class TBase = CWindow>
class CWindowImplRoot : public TBase {
public:
    // BEGIN_MSG_MAP overrides this. The return value says whether the message was handled, and
    // result counts only when it was.
    virtual BOOL ProcessWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                                      DWORD mapId = 0) = 0;
    // Declared after the message map, which fixes its place in the order of virtual operations
    // that the dialog classes keep.
    virtual ~CWindowImplRoot() = default;
};

// A window of its own class (DECLARE_WND_CLASS names it) whose messages go through the map.
template<class T, class TBase = CWindow>
class CWindowImpl : public CWindowImplRoot<TBase> {
public:
    // Create registers StartWindowProc directly and does not ask this function, so an override
    // leaves the procedure of a new window as it is.
    virtual WNDPROC GetWindowProc() { return WindowProc; }
    // Called after the object has been unbound and its handle cleared, hence the window as a
    // parameter. It is the last use of the object, so an override may delete it.
    virtual void OnFinalMessage(HWND) {}

    // The object must outlive the window, because the table keeps a bare pointer to it. Null is
    // returned when the window cannot be made.
    HWND Create(HWND parent, const RECT& rect, LPCWSTR title = nullptr, DWORD style = 0, DWORD exStyle = 0, UINT id = 0,
                LPVOID param = nullptr)
    {
        platform::ui::ensureModelForAtl();
        // The class procedure is StartWindowProc, so that the very first message can bind the
        // object. Later calls find the name registered and change nothing.
        detail::registerImplClass(T::GetWndClassName(), StartWindowProc, CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS, nullptr);
        // Cast to T* before it becomes void*, because the procedures cast it back to T*; with
        // several base classes the address of a base can differ from that of T.
        detail::setCreating(static_cast<T*>(this));
        // The rectangle gives edges, while CreateWindowExW wants a size: left 10 and right 110
        // make a width of 100. For a child window the menu argument carries its id.
        HWND window =
            ::CreateWindowExW(exStyle, T::GetWndClassName(), title, style, rect.left, rect.top, rect.right - rect.left,
                              rect.bottom - rect.top, parent, reinterpret_cast<HMENU>(static_cast<uintptr_t>(id)),
                              detail::moduleOfCode(reinterpret_cast<const void*>(&WindowProc)), param);
        // Normally the first message has emptied the slot already. If creation failed before any
        // message came, the leftover pointer would otherwise be bound to the next window made on
        // this thread.
        detail::takeCreating();
        return window;
    }

    // For handlers that want the default handling in the middle of their own work; it hides the
    // global function, which takes the window as well.
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
    {
        return ::DefWindowProcW(this->m_hWnd, message, wParam, lParam);
    }

    // Remains the class procedure for the whole life of the window. It binds on the first message
    // and from then on only passes through to WindowProc.
    static LRESULT StartWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (!detail::boundTo(window)) {
            // Taken before the message is handled, so a window made by a handler during this one's
            // creation does not find this object in the slot.
            void* creating = detail::takeCreating();
            // A window of this class made without Create has no object waiting and gets default
            // handling only.
            if (!creating) {
                return ::DefWindowProcW(window, message, wParam, lParam);
            }
            auto* self = static_cast<T*>(creating);
            // The handle is set before the map runs, so handlers of the earliest messages can
            // already use the object's window calls, although Create has not returned yet.
            self->m_hWnd = window;
            detail::bind(window, self);
        }
        return WindowProc(window, message, wParam, lParam);
    }

    static LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        auto* self = static_cast<T*>(detail::boundTo(window));
        // Covers messages that arrive after WM_NCDESTROY has removed the binding.
        if (!self) {
            return ::DefWindowProcW(window, message, wParam, lParam);
        }
        LRESULT result = 0;
        BOOL handled = self->ProcessWindowMessage(window, message, wParam, lParam, result, 0);
        // The default result replaces whatever a handler left in result before it cleared
        // bHandled.
        if (!handled) {
            result = ::DefWindowProcW(window, message, wParam, lParam);
        }
        // WM_NCDESTROY is the last message a window gets. The map and the default procedure see it
        // first, then the binding goes, and the hook comes last. Nothing may touch self after the
        // hook, as it may have deleted the object; the returned result is a local.
        if (message == WM_NCDESTROY) {
            detail::unbind(window);
            self->m_hWnd = nullptr;
            self->OnFinalMessage(window);
        }
        return result;
    }
};

// What the dialog classes share; the virtual operations come in this order: message
// processing, destructor, dialog procedure, final-message hook.
template<class TBase = CWindow>
class CDialogImplBaseT : public CWindowImplRoot<TBase> {
public:
    // Declared before OnFinalMessage to keep the order named above; a new virtual function put
    // between them would shift the later ones.
    virtual DLGPROC GetDialogProc() = 0;
    virtual void OnFinalMessage(HWND) {}

    // Ends a dialog started by DoModal, which then returns this result. A modeless dialog is
    // closed with DestroyWindow.
    BOOL EndDialog(int result) { return ::EndDialog(this->m_hWnd, result); }
};

// The common body of both dialog kinds. T is the final class, which supplies IDD and the message
// map, and hostsControls decides at compile time whether the steps for outside controls exist at
// all.
template<class T, class TBase, bool hostsControls>
class DialogOf : public CDialogImplBaseT<TBase> {
public:
    // Both creation calls name StartDialogProc themselves, so this only reports the procedure.
    DLGPROC GetDialogProc() override { return StartDialogProc; }

    // Modal, owned by the parent's top-level window (by default the active window of the
    // thread): the code EndDialog gave, or -1 when the dialog cannot be made.
    INT_PTR DoModal(HWND parent = ::GetActiveWindow(), LPARAM initParam = 0)
    {
        platform::ui::ensureModelForAtl();
        detail::setCreating(static_cast<T*>(this));
        if constexpr (hostsControls) {
            // Applies to the next dialog made, so it has to come directly before the creation
            // call.
            platform::ui::hostControlsInNextDialog();
        }
        // Does not return until the dialog has ended, so the object can be a local of the caller.
        // IDD is looked up in the module that holds this class's code.
        INT_PTR result = ::DialogBoxParamW(module(), MAKEINTRESOURCE(T::IDD), parent, StartDialogProc, initParam);
        // Matters when the dialog could not be made: the object must not stay behind for the next
        // window on this thread.
        detail::takeCreating();
        return result;
    }

    // Modeless.
    HWND Create(HWND parent, LPARAM initParam = 0)
    {
        platform::ui::ensureModelForAtl();
        detail::setCreating(static_cast<T*>(this));
        if constexpr (hostsControls) {
            platform::ui::hostControlsInNextDialog();
        }
        HWND window = ::CreateDialogParamW(module(), MAKEINTRESOURCE(T::IDD), parent, StartDialogProc, initParam);
        detail::takeCreating();
        return window;
    }

    // Binds the object on the first message that finds one waiting, then runs the map on every
    // message, that first one included. Its return value follows the dialog procedure convention:
    // FALSE asks the dialog manager for its default handling.
    static INT_PTR StartDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        auto* self = static_cast<T*>(detail::boundTo(window));
        if (!self) {
            self = static_cast<T*>(detail::takeCreating());
            if (!self) {
                // No object is bound or waiting, so the message is left to the default handling.
                return FALSE;
            }
            self->m_hWnd = window;
            detail::bind(window, self);
            // Runs once, before the map sees its first message. Being if constexpr, it does not
            // require a CreateActiveXControls of dialogs that host nothing.
            if constexpr (hostsControls) {
                self->CreateActiveXControls(T::IDD);
            }
        }
        LRESULT result = 0;
        BOOL handled = self->ProcessWindowMessage(window, message, wParam, lParam, result, 0);
        // The map has seen the message by now. Its answer is dropped, since the object may be gone
        // after the hook and default handling is still wanted.
        if (message == WM_NCDESTROY) {
            detail::unbind(window);
            self->m_hWnd = nullptr;
            self->OnFinalMessage(window);
            return FALSE;
        }
        if (!handled) {
            return FALSE;
        }
        // For a few messages the dialog manager takes the return value itself as the answer, such
        // as the brush for WM_CTLCOLORDLG. For the others TRUE only means handled, and the result
        // travels in DWLP_MSGRESULT.
        if (platform::ui::answersDirectly(message)) {
            return static_cast<INT_PTR>(result);
        }
        ::SetWindowLongPtrW(window, DWLP_MSGRESULT, result);
        return TRUE;
    }

private:
    // Uses the address of this class's own procedure, so a dialog in a DLL finds its template in
    // that DLL and not in the program.
    static HINSTANCE module() { return detail::moduleOfCode(reinterpret_cast<const void*>(&StartDialogProc)); }
};

// Passes false for hostsControls, so a template that names outside controls needs CAxDialogImpl.
template<class T, class TBase = CWindow>
class CDialogImpl : public DialogOf<T, TBase, false> {};

// A dialog that hosts the outside controls of its template: the dialog manager makes them in
// their slots before WM_INITDIALOG. CreateActiveXControls, called when the dialog is bound to
// its object, is left as a hook with nothing to do.
template<class T, class TBase = CWindow>
class CAxDialogImpl : public DialogOf<T, TBase, true> {
public:
    // StartDialogProc calls this through T and ignores the result, so a failure returned by an
    // override does not stop the dialog.
    virtual HRESULT CreateActiveXControls(UINT /*resourceId*/) { return S_OK; }
};

} // namespace ATL

// Create calls the function twice, to register the class and to make the window, so name must give
// the same text both times.
#define DECLARE_WND_CLASS(name)                                                                                        \
    static LPCWSTR GetWndClassName()                                                                                   \
    {                                                                                                                  \
        return name;                                                                                                   \
    }

// Opens a function and an if block that END_MSG_MAP closes; the entries between them are plain
// statements using the parameter names given here. The casts to void keep a map that leaves some
// of them unused free of warnings. It also leaves the class in its public section.
#define BEGIN_MSG_MAP(theClass)                                                                                        \
public:                                                                                                                \
    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,                    \
                              DWORD dwMsgMapID = 0) override                                                           \
    {                                                                                                                  \
        BOOL bHandled = TRUE;                                                                                          \
        (void)hWnd;                                                                                                    \
        (void)uMsg;                                                                                                    \
        (void)wParam;                                                                                                  \
        (void)lParam;                                                                                                  \
        (void)lResult;                                                                                                 \
        (void)bHandled;                                                                                                \
        if (dwMsgMapID == 0) {
// Entries are tried from top to bottom, and the first that keeps bHandled TRUE ends the search.
// bHandled is set again for each entry, so one handler's refusal does not carry over to the next.
// A refused message can still match a later entry.
#define MESSAGE_HANDLER(msg, func)                                                                                     \
    if (uMsg == (msg)) {                                                                                               \
        bHandled = TRUE;                                                                                               \
        lResult = func(uMsg, wParam, lParam, bHandled);                                                                \
        if (bHandled)                                                                                                  \
            return TRUE;                                                                                               \
    }

// WM_COMMAND packs the id in the low word of wParam and the notification code in the high word:
// 0x000103E9 is id 1001 with code 1. The handler receives the code first, then the id, then the
// control's window, which is null for a menu.
#define COMMAND_HANDLER(id, code, func)                                                                                \
    if (uMsg == WM_COMMAND && LOWORD(wParam) == (id) && HIWORD(wParam) == (code)) {                                    \
        bHandled = TRUE;                                                                                               \
        lResult = func(HIWORD(wParam), LOWORD(wParam), reinterpret_cast<HWND>(lParam), bHandled);                      \
        if (bHandled)                                                                                                  \
            return TRUE;                                                                                               \
    }

// Matches whatever the code is, so a COMMAND_HANDLER for the same id has to stand above it to be
// reached first.
#define COMMAND_ID_HANDLER(id, func)                                                                                   \
    if (uMsg == WM_COMMAND && LOWORD(wParam) == (id)) {                                                                \
        bHandled = TRUE;                                                                                               \
        lResult = func(HIWORD(wParam), LOWORD(wParam), reinterpret_cast<HWND>(lParam), bHandled);                      \
        if (bHandled)                                                                                                  \
            return TRUE;                                                                                               \
    }

// Both the sender's id and the code come from the NMHDR that lParam points to. Common control
// codes count down from zero, so the cast to UINT makes both sides agree: NM_CLICK, -2, compares
// as 0xFFFFFFFE.
#define NOTIFY_HANDLER(id, cd, func)                                                                                   \
    if (uMsg == WM_NOTIFY && reinterpret_cast<LPNMHDR>(lParam)->idFrom == static_cast<UINT_PTR>(id) &&                 \
        reinterpret_cast<LPNMHDR>(lParam)->code == static_cast<UINT>(cd)) {                                            \
        bHandled = TRUE;                                                                                               \
        lResult = func(static_cast<int>(wParam), reinterpret_cast<LPNMHDR>(lParam), bHandled);                         \
        if (bHandled)                                                                                                  \
            return TRUE;                                                                                               \
    }

// Reached when no entry matched or each match cleared bHandled; FALSE then sends the message to
// the default handling.
#define END_MSG_MAP()                                                                                                  \
    }                                                                                                                  \
    return FALSE;                                                                                                      \
    }
