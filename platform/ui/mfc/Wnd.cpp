/*
 * Ties window handles to C++ objects and carries messages between them. A bound window runs
 * AfxWndProc, which looks its object up in a process-wide map and tries the message map, with the
 * window's former procedure as the default. SubclassWindow makes that binding for created windows,
 * dialog controls and dialogs alike, and WM_NCDESTROY undoes it. A dialog's object reaches
 * AfxDlgProc through a per-thread pointer set just before the window is made. The later part moves
 * values between controls and members: UpdateData runs DoDataExchange, and a failed check throws
 * back to UpdateData, which restores the members.
 */
#include "ui/mfc/Wnd.h"

#include "ui/mfc/App.h"

#include "ui/ControlHost.h"

#include "win32/modules/Resources.h"
#include "win32/sync/Lock.h"
#include "win32/text/SystemText.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>

namespace {

// Held only for a single look-up or change of the map, with no window call made under it. It does
// not protect the objects whose pointers are handed out.
platform::Lock mapLock{"the windows' mapLock"};
std::map<HWND, CWnd*>& permanent() ZELK_REQUIRES(mapLock)
{
    static std::map<HWND, CWnd*> map;
    return map;
}

// Temporary objects of this thread for windows no object is bound to.
thread_local std::map<HWND, std::unique_ptr<CWnd>> temporaries;

// The message being handled on this thread, for Default.
struct Current {
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};
// A stack, because a handler may send further messages on the same thread; Default has to see the
// innermost one.
thread_local std::vector<Current> handling;

// The dialog whose window is being made on this thread. It is needed because messages reach the
// dialog procedure before WM_INITDIALOG brings the lParam.
thread_local CDialog* creating = nullptr;
HINSTANCE resourceModule = nullptr;

void bindWindow(HWND window, CWnd* object)
{
    platform::LockGuard guard(mapLock);
    permanent()[window] = object;
}

void unbindWindow(HWND window)
{
    platform::LockGuard guard(mapLock);
    permanent().erase(window);
}

std::u16string wide(LPCTSTR text)
{
    // Null text is treated as empty, so callers may pass it on unchecked.
    return afx::toWide(text ? std::basic_string_view<TCHAR>(text) : std::basic_string_view<TCHAR>());
}

std::u16string textOf(HWND window)
{
    // The extra place is for the terminator. The announced length may exceed the real one, so the
    // count that GetWindowTextW returns decides the final size; 0 gives an empty string.
    std::u16string text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, u'\0');
    int length = GetWindowTextW(window, text.data(), static_cast<int>(text.size()));
    text.resize(static_cast<size_t>(length > 0 ? length : 0));
    return text;
}

} // namespace

HINSTANCE AfxGetResourceHandle()
{
    return resourceModule;
}

void AfxSetResourceHandle(HINSTANCE module)
{
    resourceModule = module;
}

int AfxMessageBox(LPCTSTR text, UINT type, UINT)
{
    std::u16string shown = wide(text);
    return MessageBoxW(GetActiveWindow(), shown.c_str(), nullptr, type);
}

int AfxMessageBox(UINT textId, UINT type, UINT helpId)
{
    CString text;
    text.LoadString(textId);
    return AfxMessageBox(text, type, helpId);
}

// ---- CWnd ----

IMPLEMENT_DYNAMIC(CWnd, CCmdTarget)

BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
ON_WM_MEASUREITEM()
ON_WM_DRAWITEM()
END_MESSAGE_MAP()

CWnd::~CWnd()
{
    // A temporary object has m_hWnd set but is not in the map, so it leaves the window's procedure
    // alone. The window itself is not destroyed here.
    if (m_hWnd && bound()) {
        UnsubclassWindow();
    }
}

CWnd* CWnd::FromHandlePermanent(HWND window)
{
    platform::LockGuard guard(mapLock);
    auto it = permanent().find(window);
    return it == permanent().end() ? nullptr : it->second;
}

CWnd* CWnd::FromHandle(HWND window)
{
    if (!window) {
        return nullptr;
    }
    if (CWnd* object = FromHandlePermanent(window)) {
        return object;
    }
    // The temporary belongs to this thread's map and dies when the map is cleared, the window is
    // subclassed or the window is destroyed, so callers must not keep the pointer.
    auto& slot = temporaries[window];
    if (!slot) {
        slot = std::make_unique<CWnd>();
        slot->m_hWnd = window;
    }
    return slot.get();
}

void CWnd::DeleteTempMap()
{
    for (auto& [window, object] : temporaries) {
        // With no handle the destructor has nothing to undo, and the window lives on untouched.
        object->m_hWnd = nullptr;
    }
    temporaries.clear();
}

bool CWnd::bound() const
{
    return m_hWnd && FromHandlePermanent(m_hWnd) == this;
}

BOOL CWnd::Attach(HWND window)
{
    // Keeps the binding one to one: an object has at most one window, and a window at most one
    // bound object.
    if (!window || m_hWnd || FromHandlePermanent(window)) {
        return FALSE;
    }
    m_hWnd = window;
    bindWindow(window, this);
    return TRUE;
}

// Removes only the binding. The window procedure stays in place, and AfxWndProc then passes the
// window's messages to the default procedure; UnsubclassWindow also restores the former procedure.
HWND CWnd::Detach()
{
    HWND window = std::exchange(m_hWnd, nullptr);
    if (window) {
        unbindWindow(window);
    }
    return window;
}

BOOL CWnd::SubclassWindow(HWND window)
{
    if (!Attach(window)) {
        return FALSE;
    }
    // Attach has to come first, so that the first message arriving at AfxWndProc finds its object.
    // The former procedure is kept for the messages this object does not handle.
    m_pfnSuper = reinterpret_cast<WNDPROC>(
        afx::setWindowLongPtr(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CWnd::AfxWndProc)));
    // A pointer that FromHandle gave out for this window earlier is no longer valid after this.
    temporaries.erase(window);
    return TRUE;
}

BOOL CWnd::Create(LPCTSTR className, LPCTSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id,
                  CCreateContext*)
{
    // The rectangle's edges become a size: 10, 20, 110, 70 gives 100 x 50 at 10, 20. A child's id
    // travels in the menu parameter, as Win32 expects, and other windows get no menu.
    return CreateEx(0, className, windowName, style, rect.left, rect.top, rect.right - rect.left,
                    rect.bottom - rect.top, parent ? parent->m_hWnd : nullptr,
                    reinterpret_cast<HMENU>(static_cast<uintptr_t>((style & WS_CHILD) ? id : 0)));
}

BOOL CWnd::CreateEx(DWORD exStyle, LPCTSTR className, LPCTSTR windowName, DWORD style, int x, int y, int width,
                    int height, HWND parent, HMENU menu, LPVOID param)
{
    static constexpr char16_t plainClass[] = u"AfxWnd";
    if (m_hWnd) {
        return FALSE;
    }
    InitCommonControls(); // the window model and its control classes
    std::u16string classText = className ? wide(className) : std::u16string(plainClass);
    if (!className) {
        // The plain class takes the build's form, so that its windows' handlers get the
        // build's texts.
        WNDCLASSEXW existing{};
        // The class is registered at the first use only. The type of c depends on the build, so
        // each branch sets the name and the shared lines below fill in the rest.
        if (!GetClassInfoExW(nullptr, plainClass, &existing)) {
#if ZELK_WIDE_STRING
            WNDCLASSEXW c{};
            c.lpszClassName = plainClass;
#else
            WNDCLASSEXA c{};
            afx::TString narrowName = afx::fromWide(plainClass);
            c.lpszClassName = narrowName.c_str();
#endif
            c.cbSize = sizeof c;
            c.style = CS_DBLCLKS;
            c.lpfnWndProc = afx::defWindowProc;
            afx::registerClassEx(&c);
        }
    }
    std::u16string title = wide(windowName);
    HWND window = CreateWindowExW(exStyle, classText.c_str(), title.c_str(), style, x, y, width, height, parent, menu,
                                  AfxGetResourceHandle(), param);
    if (!window) {
        return FALSE;
    }
    // The object is bound only after the window has been made, so messages sent during creation,
    // WM_CREATE among them, go to the class's own procedure and not to this object.
    if (!SubclassWindow(window)) {
        ::DestroyWindow(window);
        return FALSE;
    }
    return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent)
{
    HWND control = ::GetDlgItem(parent->m_hWnd, static_cast<int>(id));
    return control && SubclassWindow(control);
}

HWND CWnd::UnsubclassWindow()
{
    // The procedure is put back while m_hWnd is still set, since Detach clears it. An object that
    // was only attached has no former procedure to restore.
    if (m_pfnSuper) {
        afx::setWindowLongPtr(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(std::exchange(m_pfnSuper, nullptr)));
    }
    return Detach();
}

BOOL CWnd::DestroyWindow()
{
    return m_hWnd && ::DestroyWindow(m_hWnd);
}

LRESULT CWnd::Default()
{
    if (handling.empty()) {
        return 0;
    }
    // Copied, because the default handling may bring nested messages that grow the vector and move
    // its elements.
    Current now = handling.back();
    return DefWindowProc(now.message, now.wParam, now.lParam);
}

void CWnd::SetWindowText(LPCTSTR text)
{
    std::u16string shown = wide(text);
    SetWindowTextW(m_hWnd, shown.c_str());
}

int CWnd::GetWindowText(LPTSTR text, int size) const
{
    if (!text || size <= 0) {
        return 0;
    }
    afx::TString value = afx::fromWide(textOf(m_hWnd));
    // The size includes the terminator: a buffer of 5 receives "Wind" from "Window", and the
    // result is 4.
    size_t count = std::min(value.size(), static_cast<size_t>(size - 1));
    std::copy_n(value.data(), count, text);
    text[count] = 0;
    return static_cast<int>(count);
}

void CWnd::GetWindowText(CString& text) const
{
    text = CString(afx::fromWide(textOf(m_hWnd)));
}

int CWnd::GetWindowTextLength() const
{
    // Counted after conversion, because the build's text may need a different number of characters
    // than the UTF-16 text.
    return static_cast<int>(afx::fromWide(textOf(m_hWnd)).size());
}

void CWnd::SetDlgItemText(int id, LPCTSTR text)
{
    std::u16string shown = wide(text);
    SetDlgItemTextW(m_hWnd, id, shown.c_str());
}

int CWnd::GetDlgItemText(int id, CString& text) const
{
    text = CString(afx::fromWide(textOf(::GetDlgItem(m_hWnd, id))));
    return text.GetLength();
}

int CWnd::MessageBox(LPCTSTR text, LPCTSTR caption, UINT type)
{
    std::u16string shownText = wide(text);
    std::u16string shownCaption = wide(caption);
    // A null caption stays null so that MessageBoxW uses its default title; an empty string would
    // show a blank one.
    return MessageBoxW(m_hWnd, shownText.c_str(), caption ? shownCaption.c_str() : nullptr, type);
}

namespace {

// The attached CMenu of the popup (at any depth below the menu) that holds the item itself.
CMenu* popupHolding(HMENU menu, UINT id)
{
    int count = ::GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i) {
        if (HMENU sub = ::GetSubMenu(menu, i)) {
            if (CMenu* found = popupHolding(sub, id)) {
                return found;
            }
        } else if (::GetMenuItemID(menu, i) == id) {
            // Null when this popup has no attached CMenu; the callers above then go on with the
            // menu's later popups.
            return CMenu::FromHandlePermanent(menu);
        }
    }
    return nullptr;
}

} // namespace

void CWnd::OnMeasureItem(int, LPMEASUREITEMSTRUCT item)
{
    if (item && item->CtlType == ODT_MENU) {
        // The measuring request names the item by id but not its menu, so the menu bar is searched
        // first and then the system menu.
        for (HMENU menu : {::GetMenu(m_hWnd), ::GetSystemMenu(m_hWnd, FALSE)}) {
            if (CMenu* holder = menu ? popupHolding(menu, item->itemID) : nullptr) {
                holder->MeasureItem(item);
                return;
            }
        }
    }
    Default();
}

void CWnd::OnDrawItem(int, LPDRAWITEMSTRUCT item)
{
    if (item && item->CtlType == ODT_MENU) {
        // For a menu item hwndItem carries the menu's handle, so drawing needs no search.
        if (CMenu* menu = CMenu::FromHandlePermanent(reinterpret_cast<HMENU>(item->hwndItem))) {
            menu->DrawItem(item);
            return;
        }
    }
    Default();
}

namespace {

thread_local int waitCount = 0;
thread_local HCURSOR beforeWait = nullptr;

HCURSOR waitCursor()
{
    return LoadCursorW(nullptr, IDC_WAIT);
}

} // namespace

void CWnd::BeginWaitCursor()
{
    HCURSOR previous = SetCursor(waitCursor());
    // Only the outermost call saves the cursor. Two nested calls raise the count to 2, and the
    // saved cursor returns when the second EndWaitCursor brings it to 0.
    if (waitCount++ == 0) {
        beforeWait = previous;
    }
}

void CWnd::EndWaitCursor()
{
    // A surplus call finds the count at 0 and changes nothing.
    if (waitCount > 0 && --waitCount == 0) {
        SetCursor(beforeWait);
    }
}

void CWnd::RestoreWaitCursor()
{
    // Sets the wait cursor again after something else has changed it, without touching the count.
    if (waitCount > 0) {
        SetCursor(waitCursor());
    }
}

BOOL CWnd::UpdateData(BOOL saveAndValidate)
{
    CDataExchange exchange(this, saveAndValidate);
    try {
        DoDataExchange(&exchange);
    } catch (CUserException* failure) {
        // Values stored before the failing check are put back, so a refused save does not leave
        // the members half updated. Only CUserException is caught here; other exceptions pass on
        // to the caller.
        failure->Delete();
        exchange.restore();
        return FALSE;
    }
    return TRUE;
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // A subclassed window's default is its former procedure, which gives a control its normal
    // behaviour.
    if (m_pfnSuper) {
        return afx::callWindowProc(m_pfnSuper, m_hWnd, message, wParam, lParam);
    }
    return afx::defWindowProc(m_hWnd, message, wParam, lParam);
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    if (!OnWndMsg(message, wParam, lParam, &result)) {
        result = DefWindowProc(message, wParam, lParam);
    }
    return result;
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    if (message == WM_COMMAND) {
        if (OnCommand(wParam, lParam)) {
            *result = 0;
            return TRUE;
        }
        return FALSE;
    }
    if (message == WM_NOTIFY) {
        // A local answer leaves the caller's result untouched when nobody handles the
        // notification.
        LRESULT answer = 0;
        if (OnNotify(wParam, lParam, &answer)) {
            *result = answer;
            return TRUE;
        }
        return FALSE;
    }
    if (message == platform::ui::controlEventMessage && lParam) {
        auto* event = reinterpret_cast<platform::ui::ControlEvent*>(lParam);
        *result = OnEvent(static_cast<UINT>(event->id), event->dispid, event->params);
        return TRUE;
    }
    const AFX_MSGMAP_ENTRY* entry = findEntry(message, 0, 0);
    return entry && entry->pfn(this, message, wParam, lParam, result);
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM lParam)
{
    // An accelerator's command (code 1, no control) is a command like a menu's.
    const UINT code = lParam == 0 && HIWORD(wParam) == 1 ? CN_COMMAND : HIWORD(wParam);
    // For a control the high word of wParam is its notification code, and the map is searched by
    // id and code together.
    return OnCmdMsg(WM_COMMAND, LOWORD(wParam), code, wParam, lParam, nullptr);
}

BOOL CWnd::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    auto* header = reinterpret_cast<NMHDR*>(lParam);
    if (!header) {
        return FALSE;
    }
    return OnCmdMsg(WM_NOTIFY, static_cast<UINT>(header->idFrom), header->code, wParam, lParam, result);
}

LRESULT CWnd::AfxWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    CWnd* self = FromHandlePermanent(window);
    if (!self) {
        return afx::defWindowProc(window, message, wParam, lParam);
    }
    handling.push_back({window, message, wParam, lParam});
    LRESULT result = 0;
    // A CException ends here, after its report to the user, and does not unwind through the
    // system's window code; the message then answers 0.
    try {
        result = self->WindowProc(message, wParam, lParam);
    } catch (CException* failure) {
        failure->ReportError(MB_ICONEXCLAMATION);
        failure->Delete();
        result = 0;
    }
    handling.pop_back();
    // This is the window's last message. The procedure is restored and the object unbound before
    // PostNcDestroy, because an override may delete the object; self must not be used after that
    // call.
    if (message == WM_NCDESTROY) {
        WNDPROC previous = std::exchange(self->m_pfnSuper, nullptr);
        if (previous) {
            afx::setWindowLongPtr(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
        }
        self->Detach();
        temporaries.erase(window);
        CWinThread* thread = AfxGetThread();
        // Losing the main window ends the thread's message loop.
        if (thread && thread->m_pMainWnd == self) {
            thread->m_pMainWnd = nullptr;
            PostQuitMessage(0);
        }
        self->PostNcDestroy();
    }
    return result;
}

// ---- CDialog ----

IMPLEMENT_DYNAMIC(CDialog, CWnd)

BEGIN_MESSAGE_MAP(CDialog, CWnd)
ON_COMMAND(IDOK, onOkCommand)
ON_COMMAND(IDCANCEL, onCancelCommand)
END_MESSAGE_MAP()

INT_PTR CDialog::DoModal()
{
    HWND owner = m_pParentWnd ? m_pParentWnd->m_hWnd : GetActiveWindow();
    creating = this;
    platform::ui::hostControlsInNextDialog();
    HWND window = nullptr;
#if ZELK_WIDE_STRING
    LPCWSTR name = MAKEINTRESOURCE(m_nIDHelp);
#else
    LPCSTR name = MAKEINTRESOURCE(m_nIDHelp);
#endif
    INT_PTR result = platform::ui::dialogBoxKeepingWindow(AfxGetResourceHandle(), name, owner, &CDialog::AfxDlgProc,
                                                          reinterpret_cast<LPARAM>(this), &window);
    // Usually AfxDlgProc has already taken the pointer. If the dialog could not be made, clearing
    // it keeps this thread's next dialog from being bound to this object.
    creating = nullptr;
    // The window is still there after the modal loop and is destroyed here, through the object
    // while it is bound and otherwise by its handle.
    if (window && m_hWnd == window) {
        DestroyWindow();
    } else if (window) {
        ::DestroyWindow(window);
    }
    return result;
}

BOOL CDialog::Create(UINT templateId, CWnd* parent)
{
    // DoModal and the property sheet look the template up by this same field.
    m_nIDHelp = templateId;
    m_pParentWnd = parent;
    creating = this;
    platform::ui::hostControlsInNextDialog();
    HWND window =
        afx::createDialogParam(AfxGetResourceHandle(), MAKEINTRESOURCE(templateId), parent ? parent->m_hWnd : nullptr,
                               &CDialog::AfxDlgProc, reinterpret_cast<LPARAM>(this));
    creating = nullptr;
    return window != nullptr;
}

BOOL CDialog::CreateIndirect(const DLGTEMPLATE* dialog, CWnd* parent)
{
    m_pParentWnd = parent;
    creating = this;
    platform::ui::hostControlsInNextDialog();
    HWND window = afx::createDialogIndirectParam(AfxGetResourceHandle(), dialog, parent ? parent->m_hWnd : nullptr,
                                                 &CDialog::AfxDlgProc, reinterpret_cast<LPARAM>(this));
    creating = nullptr;
    return window != nullptr;
}

namespace {

// Centres a top-level window on its owner, or on the screen without one, keeping it on the screen.
void centreOnOwner(HWND window)
{
    RECT rect{};
    ::GetWindowRect(window, &rect);
    const LONG width = rect.right - rect.left;
    const LONG height = rect.bottom - rect.top;
    const LONG screenWidth = GetSystemMetrics(SM_CXSCREEN);
    const LONG screenHeight = GetSystemMetrics(SM_CYSCREEN);
    RECT around{0, 0, screenWidth, screenHeight};
    // A hidden owner does not count, and the window is then centred on the screen.
    if (HWND owner = ::GetParent(window); owner && ::IsWindowVisible(owner)) {
        ::GetWindowRect(owner, &around);
    }
    // With an owner from 100 to 500 and a width of 200, left is 100 + (400 - 200) / 2 = 200.
    LONG left = around.left + (around.right - around.left - width) / 2;
    LONG top = around.top + (around.bottom - around.top - height) / 2;
    // The max comes last, so a window larger than the screen still shows its top left corner.
    left = std::max<LONG>(std::min<LONG>(left, screenWidth - width), 0);
    top = std::max<LONG>(std::min<LONG>(top, screenHeight - height), 0);
    ::SetWindowPos(window, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

} // namespace

INT_PTR CDialog::AfxDlgProc(HWND window, UINT message, WPARAM, LPARAM)
{
    // The dialog binds itself at its first message; later ones reach its map through the
    // window procedure first, and come here only as the default.
    CWnd* self = FromHandlePermanent(window);
    // The pointer is cleared as it is taken, so one object is bound to one window only.
    if (!self && creating) {
        self = std::exchange(creating, nullptr);
        self->SubclassWindow(window);
    }
    if (message != WM_INITDIALOG || !self) {
        return FALSE;
    }
    handling.push_back({window, message, 0, 0});
    RECT before{};
    ::GetWindowRect(window, &before);
    INT_PTR result = FALSE;
    try {
        result = static_cast<CDialog*>(self)->OnInitDialog();
    } catch (CException* failure) {
        failure->ReportError(MB_ICONEXCLAMATION);
        failure->Delete();
    }
    handling.pop_back();
    // As the framework does: a top-level dialog that neither moved nor showed itself during its
    // initialisation is centred on its owner (on the screen without one).
    RECT after{};
    // OnInitDialog may have destroyed the window, so that is checked first. Child dialogs, such as
    // property pages, are left where their parent puts them.
    if (::IsWindow(window) && ::GetWindowRect(window, &after) && !::IsWindowVisible(window) &&
        !(::GetWindowLongW(window, GWL_STYLE) & WS_CHILD) && std::memcmp(&before, &after, sizeof before) == 0) {
        centreOnOwner(window);
    }
    return result;
}

BOOL CDialog::OnInitDialog()
{
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK()
{
    // When the exchange fails the dialog stays open for the user to correct the entry.
    if (UpdateData(TRUE)) {
        EndDialog(IDOK);
    }
}

void CDialog::OnCancel()
{
    EndDialog(IDCANCEL);
}

// ---- Data exchange ----

HWND CDataExchange::PrepareCtrl(int id)
{
    HWND control = ::GetDlgItem(m_pDlgWnd->m_hWnd, id);
    // Fail and DDV_MaxChars find their control through this id, so a DDV call has to follow
    // directly after the DDX call for its control.
    m_idLastControl = id;
    m_bEditLastControl = FALSE;
    return control;
}

HWND CDataExchange::PrepareEditCtrl(int id)
{
    HWND control = PrepareCtrl(id);
    // Set after PrepareCtrl, which clears the flag.
    m_bEditLastControl = TRUE;
    return control;
}

void CDataExchange::Fail()
{
    // Focus goes to the last prepared control, and an edit has its whole text selected for
    // retyping. The throw at the end leaves DoDataExchange at once, so later fields are not
    // processed.
    HWND control = ::GetDlgItem(m_pDlgWnd->m_hWnd, m_idLastControl);
    if (control) {
        ::SetFocus(control);
        if (m_bEditLastControl) {
            ::SendMessageW(control, EM_SETSEL, 0, -1);
        }
    }
    AfxThrowUserException();
}

void CDataExchange::restore()
{
    // Undone from last to first, so a member stored twice gets its oldest value back: 5 changed to
    // 7 and then 9 returns through 7 to 5.
    for (auto it = undo.rbegin(); it != undo.rend(); ++it) {
        (*it)();
    }
    undo.clear();
}

void DDX_Control(CDataExchange* dx, int id, CWnd& control)
{
    // The exchange runs many times, but the control is bound only while the member has no window.
    if (!control.m_hWnd) {
        control.SubclassWindow(dx->PrepareCtrl(id));
    }
}

void DDX_Text(CDataExchange* dx, int id, CString& value)
{
    HWND control = dx->PrepareEditCtrl(id);
    if (dx->m_bSaveAndValidate) {
        // The old value has to be recorded before it is overwritten, or a later failed check could
        // not bring it back.
        dx->remember(value);
        value = CString(afx::fromWide(textOf(control)));
    } else {
        std::u16string shown = afx::toWide(value.str());
        SetWindowTextW(control, shown.c_str());
    }
}

namespace {

// Reads a whole number from an edit: fails (with a message) for anything else.
template<class T>
T readNumber(CDataExchange* dx, HWND control, bool isSigned)
{
    std::string text = platform::toAnsi(textOf(control));
    size_t first = text.find_first_not_of(" \t");
    size_t last = text.find_last_not_of(" \t");
    std::string digits = first == std::string::npos ? "" : text.substr(first, last - first + 1);
    bool negative = !digits.empty() && digits[0] == '-';
    std::string body = negative || (!digits.empty() && digits[0] == '+') ? digits.substr(1) : digits;
    // At most 10 digits keep std::stoll well within 64 bits; the range test below does the rest.
    // Leading zeros count as digits, and a minus sign makes an unsigned entry invalid, even "-0".
    bool valid = !body.empty() && body.size() <= 10 && body.find_first_not_of("0123456789") == std::string::npos &&
                 (isSigned || !negative);
    // " -42 " is trimmed to "-42", the body is "42" and the number -42.
    int64_t number = valid ? std::stoll(body) * (negative ? -1 : 1) : 0;
    int64_t low = isSigned ? INT32_MIN : 0;
    int64_t high = isSigned ? INT32_MAX : UINT32_MAX;
    // Both ends are allowed: 4294967295 passes as unsigned and 4294967296 fails, while signed
    // numbers end at 2147483647.
    if (!valid || number < low || number > high) {
        AfxMessageBox(isSigned ? _T("Please enter a whole number.") : _T("Please enter a positive whole number."),
                      MB_ICONEXCLAMATION);
        dx->Fail();
    }
    return static_cast<T>(number);
}

template<class T>
void exchangeNumber(CDataExchange* dx, int id, T& value, bool isSigned)
{
    HWND control = dx->PrepareEditCtrl(id);
    if (dx->m_bSaveAndValidate) {
        // Read into a local first, since bad text throws and must leave the member as it was.
        T read = readNumber<T>(dx, control, isSigned);
        dx->remember(value);
        value = read;
    } else {
        std::u16string shown = platform::fromAnsi(isSigned ? std::to_string(static_cast<int>(value))
                                                           : std::to_string(static_cast<UINT>(value)));
        SetWindowTextW(control, shown.c_str());
    }
}

[[noreturn]] void failRange(CDataExchange* dx, const std::string& low, const std::string& high)
{
    std::string text = "Please enter a number from " + low + " to " + high + ".";
    CString shown(afx::fromWide(platform::fromAnsi(text)));
    AfxMessageBox(shown, MB_ICONEXCLAMATION);
    dx->Fail();
}

} // namespace

void DDX_Text(CDataExchange* dx, int id, int& value)
{
    exchangeNumber(dx, id, value, true);
}

void DDX_Text(CDataExchange* dx, int id, UINT& value)
{
    exchangeNumber(dx, id, value, false);
}

void DDX_Check(CDataExchange* dx, int id, int& value)
{
    HWND control = dx->PrepareCtrl(id);
    if (dx->m_bSaveAndValidate) {
        dx->remember(value);
        // The value is the button's check state: 0 unchecked, 1 checked, 2 indeterminate for a
        // three-state box.
        value = static_cast<int>(::SendMessageW(control, BM_GETCHECK, 0, 0));
    } else {
        ::SendMessageW(control, BM_SETCHECK, static_cast<WPARAM>(value), 0);
    }
}

void DDX_Radio(CDataExchange* dx, int id, int& value)
{
    HWND control = dx->PrepareCtrl(id);
    if (dx->m_bSaveAndValidate) {
        dx->remember(value);
        // Stays -1 when no button of the group is checked. In the other direction a value of -1
        // matches no index and unchecks them all.
        value = -1;
    }
    int index = 0;
    for (HWND button = control; button; button = GetWindow(button, GW_HWNDNEXT)) {
        DWORD style = static_cast<DWORD>(GetWindowLongW(button, GWL_STYLE));
        // The group runs from the given control to the next sibling with WS_GROUP. The first
        // control is exempt because it normally carries that style itself.
        if (button != control && (style & WS_GROUP)) {
            break;
        }
        DWORD type = style & BS_TYPEMASK;
        // Other controls in the group are passed over without counting: radio, label, radio gives
        // the indices 0 and 1.
        if (type != BS_RADIOBUTTON && type != BS_AUTORADIOBUTTON) {
            continue;
        }
        if (dx->m_bSaveAndValidate) {
            if (::SendMessageW(button, BM_GETCHECK, 0, 0) == BST_CHECKED) {
                value = index;
            }
        } else {
            ::SendMessageW(button, BM_SETCHECK, index == value ? BST_CHECKED : BST_UNCHECKED, 0);
        }
        ++index;
    }
}

void DDV_MinMaxUInt(CDataExchange* dx, UINT value, UINT minimum, UINT maximum)
{
    // Both limits are allowed values, and nothing is checked while the dialog is being filled.
    if (dx->m_bSaveAndValidate && (value < minimum || value > maximum)) {
        failRange(dx, std::to_string(minimum), std::to_string(maximum));
    }
}

void DDV_MinMaxInt(CDataExchange* dx, int value, int minimum, int maximum)
{
    if (dx->m_bSaveAndValidate && (value < minimum || value > maximum)) {
        failRange(dx, std::to_string(minimum), std::to_string(maximum));
    }
}

void DDV_MaxChars(CDataExchange* dx, const CString& value, int count)
{
    // While filling, the edit is told to limit what the user can type. The length is still checked
    // on saving, because text set by the program is not held to that limit.
    if (!dx->m_bSaveAndValidate) {
        ::SendMessageW(::GetDlgItem(dx->m_pDlgWnd->m_hWnd, dx->m_idLastControl), EM_LIMITTEXT,
                       static_cast<WPARAM>(count), 0);
        return;
    }
    if (value.GetLength() > count) {
        std::string text = "Please enter no more than " + std::to_string(count) + " characters.";
        CString shown(afx::fromWide(platform::fromAnsi(text)));
        AfxMessageBox(shown, MB_ICONEXCLAMATION);
        dx->Fail();
    }
}
