// CWnd over a window of the model, CDialog, and data exchange between a dialog's controls and
// its variables.
//
// A CWnd is bound to its window by subclassing: its window procedure (the message map, then the
// window's previous procedure) replaces the window's own, and the binding ends at WM_NCDESTROY.
// The objects hold the window handle and nothing else of the window: every state is the
// model's. An exception of the framework's family that leaves a handler is reported in a
// message box with its text; the message counts as handled.
//
// Data exchange runs in the order DoDataExchange is written. When a check fails, a message box
// names the limits, the focus goes to the control last exchanged, and UpdateData answers FALSE
// with every variable as it was before the call.
#pragma once

#include "ui/mfc/Afx.h"
#include "ui/mfc/Disp.h"
#include "ui/mfc/Menu.h"

#include "ui/Controls.h"
#include "ui/Input.h"
#include "ui/Shell.h"

#include <functional>
#include <vector>

class CDataExchange;
class CFile;
struct CCreateContext;

namespace afx {
// The window calls in the build's form. The narrow build makes and binds its windows through
// the A calls, so their procedures get narrow texts and records (LVN_GETDISPINFOA, ...); the
// wide build through the W calls.
#if ZELK_WIDE_STRING
#define ZELK_AFX_FORM(name) name##W
#else
#define ZELK_AFX_FORM(name) name##A
#endif
inline constexpr auto& setWindowLongPtr = ::ZELK_AFX_FORM(SetWindowLongPtr);
inline constexpr auto& callWindowProc = ::ZELK_AFX_FORM(CallWindowProc);
inline constexpr auto& defWindowProc = ::ZELK_AFX_FORM(DefWindowProc);
inline constexpr auto& sendMessage = ::ZELK_AFX_FORM(SendMessage);
inline constexpr auto& postMessage = ::ZELK_AFX_FORM(PostMessage);
inline constexpr auto& getMessage = ::ZELK_AFX_FORM(GetMessage);
inline constexpr auto& peekMessage = ::ZELK_AFX_FORM(PeekMessage);
inline constexpr auto& dispatchMessage = ::ZELK_AFX_FORM(DispatchMessage);
inline constexpr auto& isDialogMessage = ::ZELK_AFX_FORM(IsDialogMessage);
inline constexpr auto& dialogBoxParam = ::ZELK_AFX_FORM(DialogBoxParam);
inline constexpr auto& dialogBoxIndirectParam = ::ZELK_AFX_FORM(DialogBoxIndirectParam);
inline constexpr auto& createDialogParam = ::ZELK_AFX_FORM(CreateDialogParam);
inline constexpr auto& createDialogIndirectParam = ::ZELK_AFX_FORM(CreateDialogIndirectParam);
inline constexpr auto& registerClassEx = ::ZELK_AFX_FORM(RegisterClassEx);
#undef ZELK_AFX_FORM
} // namespace afx

// The module whose resources (templates, strings) the framework finds; null: the program's.
HINSTANCE AfxGetResourceHandle();
void AfxSetResourceHandle(HINSTANCE module);

// A message box owned by the active window, with the program's name as its caption.
int AfxMessageBox(LPCTSTR text, UINT type = MB_OK, UINT helpId = 0);
int AfxMessageBox(UINT textId, UINT type = MB_OK, UINT helpId = UINT(-1));

class CWnd : public CCmdTarget {
    DECLARE_DYNAMIC(CWnd)
    DECLARE_MESSAGE_MAP()
public:
    HWND m_hWnd = nullptr;

    CWnd() = default;
    ~CWnd() override;
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    operator HWND() const { return m_hWnd; }
    HWND GetSafeHwnd() const { return m_hWnd; }

    // The object bound to a window (null when none).
    static CWnd* FromHandlePermanent(HWND window);
    // The bound object, or a temporary one of this thread that lives until the thread's next
    // idle time (CWinThread::OnIdle) or the window's end.
    static CWnd* FromHandle(HWND window);
    static void DeleteTempMap();

    BOOL Attach(HWND window);
    HWND Detach();
    // Makes a window of the class (null: the framework's own plain class "AfxWnd") and binds
    // this object to it; a child takes the id. The messages of the window's creation go to
    // its class's procedure, the later ones through this object's map. FALSE when this object
    // already has a window or the window cannot be made.
    virtual BOOL Create(LPCTSTR className, LPCTSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id,
                        CCreateContext* context = nullptr);
    // The same with an extended style, a position and size (CW_USEDEFAULT as the window model
    // takes it), the parent (the owner of a top-level window) and a menu, or a child's id in
    // its place.
    virtual BOOL CreateEx(DWORD exStyle, LPCTSTR className, LPCTSTR windowName, DWORD style, int x, int y, int width,
                          int height, HWND parent, HMENU menu, LPVOID param = nullptr);
    // Binds this object to an existing window (a control of a dialog, mostly).
    BOOL SubclassWindow(HWND window);
    BOOL SubclassDlgItem(UINT id, CWnd* parent);
    HWND UnsubclassWindow();
    // Destroys the window; a modal CDialog ends through it too.
    virtual BOOL DestroyWindow();

    // Messages.
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const
    {
        return afx::sendMessage(m_hWnd, message, wParam, lParam);
    }
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const
    {
        return afx::postMessage(m_hWnd, message, wParam, lParam);
    }
    // Calls the default procedure with the message being handled.
    LRESULT Default();

    // Text and state.
    void SetWindowText(LPCTSTR text);
    int GetWindowText(LPTSTR text, int size) const;
    void GetWindowText(CString& text) const;
    int GetWindowTextLength() const;
    BOOL EnableWindow(BOOL enable = TRUE) { return ::EnableWindow(m_hWnd, enable); }
    BOOL IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
    BOOL ShowWindow(int command) { return ::ShowWindow(m_hWnd, command); }
    BOOL IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
    CWnd* SetFocus() { return FromHandle(::SetFocus(m_hWnd)); }
    static CWnd* GetFocus() { return FromHandle(::GetFocus()); }
    CWnd* GetParent() const { return FromHandle(::GetParent(m_hWnd)); }
    DWORD GetStyle() const { return static_cast<DWORD>(::GetWindowLongW(m_hWnd, GWL_STYLE)); }
    int GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }

    // Children.
    CWnd* GetDlgItem(int id) const { return FromHandle(::GetDlgItem(m_hWnd, id)); }
    void SetDlgItemText(int id, LPCTSTR text);
    int GetDlgItemText(int id, CString& text) const;
    void SetDlgItemInt(int id, UINT value, BOOL isSigned = TRUE) { ::SetDlgItemInt(m_hWnd, id, value, isSigned); }
    UINT GetDlgItemInt(int id, BOOL* translated = nullptr, BOOL isSigned = TRUE) const
    {
        return ::GetDlgItemInt(m_hWnd, id, translated, isSigned);
    }
    void CheckDlgButton(int id, UINT check) { ::CheckDlgButton(m_hWnd, id, check); }
    UINT IsDlgButtonChecked(int id) const { return ::IsDlgButtonChecked(m_hWnd, id); }
    void CheckRadioButton(int first, int last, int check) { ::CheckRadioButton(m_hWnd, first, last, check); }

    // Placement and timers.
    void GetClientRect(LPRECT rect) const { ::GetClientRect(m_hWnd, rect); }
    void GetWindowRect(LPRECT rect) const { ::GetWindowRect(m_hWnd, rect); }
    void MoveWindow(int x, int y, int width, int height, BOOL repaint = TRUE)
    {
        ::MoveWindow(m_hWnd, x, y, width, height, repaint);
    }
    BOOL SetWindowPos(const CWnd* after, int x, int y, int width, int height, UINT flags)
    {
        return ::SetWindowPos(m_hWnd, after ? after->m_hWnd : nullptr, x, y, width, height, flags);
    }
    UINT_PTR SetTimer(UINT_PTR id, UINT milliseconds, TIMERPROC procedure = nullptr)
    {
        return ::SetTimer(m_hWnd, id, milliseconds, procedure);
    }
    BOOL KillTimer(UINT_PTR id) { return ::KillTimer(m_hWnd, id); }
    int MessageBox(LPCTSTR text, LPCTSTR caption = nullptr, UINT type = MB_OK);

    // Menus: the bar, and the system menu (revert: back to the standard one, null answered).
    CMenu* GetMenu() const { return CMenu::FromHandle(::GetMenu(m_hWnd)); }
    BOOL SetMenu(CMenu* menu) { return ::SetMenu(m_hWnd, menu ? menu->m_hMenu : nullptr); }
    void DrawMenuBar() { ::DrawMenuBar(m_hWnd); }
    CMenu* GetSystemMenu(BOOL revert) const { return CMenu::FromHandle(::GetSystemMenu(m_hWnd, revert)); }

    // Files dropped on the window are taken while accepted.
    void DragAcceptFiles(BOOL accept = TRUE) { ::DragAcceptFiles(m_hWnd, accept); }
    // The wait cursor of the thread, counted: the first Begin shows it, the last End puts the
    // cursor before it back; Restore shows it again after something else changed the cursor.
    static void BeginWaitCursor();
    static void EndWaitCursor();
    static void RestoreWaitCursor();
    // Hosted outside controls (ui/ControlHost.h). CreateControl makes the control of the class
    // (by class id or ProgID) as the parent's child with that id and binds this object to the
    // control's window; FALSE when it cannot be made. Controls here keep no persistence file
    // or storage (a given one fails the creation) and need no licence key.
    BOOL CreateControl(REFCLSID clsid, LPCTSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id,
                       CFile* persist = nullptr, BOOL storage = FALSE, BSTR licenseKey = nullptr);
    BOOL CreateControl(LPCTSTR progId, LPCTSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id,
                       CFile* persist = nullptr, BOOL storage = FALSE, BSTR licenseKey = nullptr);
    // The control hosted in this window (no reference added), or null.
    IUnknown* GetControlUnknown();
    // Calls the hosted control by dispatch id: flags DISPATCH_METHOD, DISPATCH_PROPERTYGET or
    // DISPATCH_PROPERTYPUT; resultType VT_EMPTY (none), VT_I2 (SHORT*), VT_I4 (LONG*), VT_BOOL
    // (BOOL*), VT_ERROR (SCODE*), VT_BSTR (CString*), VT_UNKNOWN (IUnknown**), VT_DISPATCH
    // (IDispatch**) or VT_VARIANT (VARIANT*); the arguments follow paramInfo's codes (Disp.h).
    // A failed call throws COleDispatchException with the failure's HRESULT and text.
    void InvokeHelper(DISPID id, WORD flags, VARTYPE resultType, void* result, const BYTE* paramInfo, ...);

    // Data exchange: FALSE when a check failed (the variables then are unchanged).
    BOOL UpdateData(BOOL saveAndValidate = TRUE);

    // The window procedure: the message map, then the default.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    virtual BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result);
    virtual void DoDataExchange(CDataExchange*) {}
    // After the window's last message.
    virtual void PostNcDestroy() {}
    // A message of the thread's loop before it is dispatched: TRUE when this window took it.
    virtual BOOL PreTranslateMessage(MSG*) { return FALSE; }

    // The handlers of the ON_WM_* entries: the default procedure.
    void OnTimer(UINT_PTR) { Default(); }
    void OnClose() { Default(); }
    void OnDestroy() { Default(); }
    void OnPaint() { Default(); }
    void OnSize(UINT, int, int) { Default(); }
    void OnGetMinMaxInfo(MINMAXINFO*) { Default(); }
    void OnSysCommand(UINT, LPARAM) { Default(); }
    // An owner-drawn menu item goes to the attached CMenu of the popup that holds it.
    void OnMeasureItem(int controlId, LPMEASUREITEMSTRUCT item);
    void OnDrawItem(int controlId, LPDRAWITEMSTRUCT item);
    BOOL OnDeviceChange(UINT, DWORD_PTR) { return static_cast<BOOL>(Default()); }
    void OnDropFiles(HDROP) { Default(); }
    HCURSOR OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(Default()); }
    // WM_HELP (F1): by default it passes on to the parent.
    BOOL OnHelpInfo(HELPINFO*) { return static_cast<BOOL>(Default()); }

    // The procedure of bound windows.
    static LRESULT AfxWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

protected:
    // Looks the message up in the map: answers whether it was handled.
    virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
    // Whether this object is bound (permanent) to its window.
    bool bound() const;

    WNDPROC m_pfnSuper = nullptr; // the window's procedure before the binding
};

// Shows the wait cursor while it lives.
class CWaitCursor {
public:
    CWaitCursor() { CWnd::BeginWaitCursor(); }
    ~CWaitCursor() { CWnd::EndWaitCursor(); }
    CWaitCursor(const CWaitCursor&) = delete;
    CWaitCursor& operator=(const CWaitCursor&) = delete;
    void Restore() { CWnd::RestoreWaitCursor(); }
};

class CDialog : public CWnd {
    DECLARE_DYNAMIC(CDialog)
    DECLARE_MESSAGE_MAP()
public:
    CDialog() = default;
    explicit CDialog(UINT templateId, CWnd* parent = nullptr) : m_nIDHelp(templateId), m_pParentWnd(parent) {}

    // Modal: EndDialog's code, or -1 when the dialog cannot be made. After the modal loop the
    // window ends through DestroyWindow, while its controls are still there.
    virtual INT_PTR DoModal();
    // Modeless.
    BOOL Create(UINT templateId, CWnd* parent = nullptr);
    using CWnd::Create;
    void EndDialog(int result) { ::EndDialog(m_hWnd, result); }

    // Calls UpdateData(FALSE); TRUE gives the focus to the first control.
    virtual BOOL OnInitDialog();
    // OK: UpdateData(TRUE), and the dialog ends with IDOK when it succeeds.
    virtual void OnOK();
    virtual void OnCancel();
    // A modeless dialog's keys (Enter, Escape, Tab) of the application's loop.
    BOOL PreTranslateMessage(MSG* message) override { return afx::isDialogMessage(m_hWnd, message); }

    UINT m_nIDHelp = 0;

protected:
    // Modeless, from a template in memory (the caller's, alive during the call).
    BOOL CreateIndirect(const DLGTEMPLATE* dialog, CWnd* parent);
    void onOkCommand() { OnOK(); }
    void onCancelCommand() { OnCancel(); }
    CWnd* m_pParentWnd = nullptr;

private:
    static INT_PTR AfxDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
};

// One exchange between a window's controls and its variables.
class CDataExchange {
public:
    CDataExchange(CWnd* dialog, BOOL saveAndValidate) : m_pDlgWnd(dialog), m_bSaveAndValidate(saveAndValidate) {}

    // The control being exchanged: it becomes the one a failure gives the focus to.
    HWND PrepareCtrl(int id);
    HWND PrepareEditCtrl(int id);
    // Gives the focus to the last control (selecting an edit's text) and throws CUserException.
    [[noreturn]] void Fail();

    // Records how to put a variable back when the exchange fails.
    template<class T>
    void remember(T& variable)
    {
        undo.push_back([&variable, old = variable] { variable = old; });
    }
    void restore();

    CWnd* m_pDlgWnd;
    BOOL m_bSaveAndValidate;
    BOOL m_bEditLastControl = FALSE;
    int m_idLastControl = 0;

private:
    std::vector<std::function<void()>> undo;
};

void DDX_Control(CDataExchange* dx, int id, CWnd& control);
void DDX_Text(CDataExchange* dx, int id, CString& value);
void DDX_Text(CDataExchange* dx, int id, int& value);
void DDX_Text(CDataExchange* dx, int id, UINT& value);
void DDX_Check(CDataExchange* dx, int id, int& value);
// The radio group that starts at the control (WS_GROUP) and runs to the next group: the
// index of the checked button, -1 for none.
void DDX_Radio(CDataExchange* dx, int id, int& value);
void DDV_MinMaxUInt(CDataExchange* dx, UINT value, UINT minimum, UINT maximum);
void DDV_MinMaxInt(CDataExchange* dx, int value, int minimum, int maximum);
// Saving: a longer text fails; loading: limits the edit to that many characters.
void DDV_MaxChars(CDataExchange* dx, const CString& value, int count);
