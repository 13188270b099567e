/*
 * Builds dialogs from templates, runs them modeless or modal, and supplies the keyboard handling
 * and item helpers that go with them. Creation converts dialog units to pixels, makes a hidden
 * window, attaches a DialogState to it, makes the controls and then sends WM_INITDIALOG. From then
 * on a message goes to the dialog procedure first and to the default handling if that declines it.
 * A modal run links the state to a Modal record, where EndDialog leaves the result before it wakes
 * the thread of the loop. Base units and measuring functions sit in one process-wide record
 * guarded by uiLock(), and the measures are called with that lock released.
 */
#include "ui/Dialog.h"
#include "ui/DisplayHooks.h"

#include "ui/ControlHost.h"
#include "ui/ControlKit.h"
#include "ui/Controls.h"
#include "ui/Input.h"
#include "ui/Menu.h"
#include "ui/MessageBox.h"
#include "ui/Model.h"

#include "win32/LastError.h"
#include "win32/process/Thread.h"
#include "win32/sync/Lock.h"
#include "win32/text/SystemText.h"

#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>
#include <string_view>

namespace platform::ui {
namespace {

// The class name Windows gives its own dialogs, so a search by class name finds these too.
constexpr auto dialogClass = u"#32770";
// The base units of the fixed dialog font; a renderer gives the units of its own font.
constexpr int fixedBaseUnitX = 6;
constexpr int fixedBaseUnitY = 13;

// Declared ahead because toPixels needs it before its definition.
int mulDiv(int a, int b, int c);

struct DialogGeometry {
    int baseUnitX = fixedBaseUnitX;
    int baseUnitY = fixedBaseUnitY;
    // While this is empty, measuredText gives nothing and a label without a size keeps its zero
    // size.
    std::function<SIZE(std::u16string_view)> textSize;
    std::function<SIZE(HWND)> controlSize;
};

// The reference is good only while the caller holds uiLock(), so callers copy what they need out
// of it.
DialogGeometry& geometry() ZELK_REQUIRES(uiLock())
{
    // Made once and never freed, so a thread still running at process exit does not meet a
    // destroyed record.
    static auto* instance = new DialogGeometry;
    return *instance;
}

// Reads both units under one lock, so a change of font cannot give the x of one and the y of
// another.
std::pair<int, int> baseUnits()
{
    platform::LockGuard guard(uiLock());
    return {geometry().baseUnitX, geometry().baseUnitY};
}

// Dialog units to pixels in place.
RECT toPixels(const RECT& units)
{
    const auto [x, y] = baseUnits();
    // With the fixed units 6 and 13, x 50 gives 50 * 6 / 4 = 75 and y 14 gives 14 * 13 / 8 =
    // 22.75, so 23. Each edge is rounded by itself: left 1 and right 2 become 2 and 3, a width of
    // 1, though one unit alone would round to 2.
    return RECT{mulDiv(units.left, x, 4), mulDiv(units.top, y, 8), mulDiv(units.right, x, 4),
                mulDiv(units.bottom, y, 8)};
}

// What a dialog window carries beyond an ordinary one. Lookups hand it out as a shared_ptr, so a
// caller's copy outlives the window's own entry.
struct DialogState {
    DLGPROC procedure = nullptr;
    bool wide = true;
    // Zero means that the dialog has no default button.
    UINT defaultId = 0;
    // Set by the first EndDialog and never cleared. With the result beside it, an end that comes
    // before the modal record is attached is not lost.
    bool ended = false;
    INT_PTR result = 0;
    // Weak because the modal run owns the record; it stays empty for a modeless dialog.
    std::weak_ptr<Modal> modal;
};

// The states by window. createDialog adds an entry and WM_NCDESTROY removes it; having one is what
// makes a window a dialog to isDialog and EndDialog.
WindowData<DialogState>& dialogs()
{
    static auto* data = new WindowData<DialogState>;
    return *data;
}

// Rounds a * b / c to the nearest integer, halves away from zero.
int mulDiv(int a, int b, int c)
{
    // The product is taken in 64 bits, since two large ints would overflow before the division.
    int64_t product = int64_t(a) * b;
    int64_t half = c / 2;
    // Division truncates toward zero, so half is added with the sign of the product: -3 * 6 / 4 is
    // (-18 - 2) / 4 = -5. The divisor must be positive.
    return static_cast<int>(product >= 0 ? (product + half) / c : (product - half) / c);
}

// The button type is a number in the low style bits, not a set of flags, so it is compared whole
// after masking.
UINT buttonType(HWND window)
{
    return static_cast<UINT>(GetWindowLongW(window, GWL_STYLE)) & BS_TYPEMASK;
}

// The class is tested as well, because the same low style bits mean other things to other control
// classes.
bool isPushButton(HWND window)
{
    UINT type = buttonType(window);
    return isClass(window, WC_BUTTONW) && (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON);
}

// A program's main window made from a dialog template (WS_EX_APPWINDOW): a top-level window of
// the desktop, which a stray key must never end. Its close box, its menu and its buttons close it;
// Escape, and Enter typed anywhere but on a focused button, never press its OK or Cancel.
bool isApplicationWindow(HWND dialog)
{
    return (static_cast<DWORD>(GetWindowLongW(dialog, GWL_EXSTYLE)) & WS_EX_APPWINDOW) != 0;
}

// The handling of whatever the dialog procedure left, reached from dialogWindow and from
// DefDlgProcA and DefDlgProcW. The wide flag picks the A or W default window procedure.
LRESULT defaultDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam, bool wide)
{
    switch (message) {
    case WM_CLOSE:
        // Closing destroys nothing here: it becomes a Cancel command, and the dialog procedure
        // decides whether to end. Without a Cancel button the command still goes, with a null
        // control.
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
        return 0;
    case DM_GETDEFID: {
        UINT id = defaultButtonId(dialog);
        // DC_HASDEFID in the high word tells a real id from no default at all; isDialogMessage
        // tests it before using the low word.
        return id ? MAKELONG(static_cast<WORD>(id), DC_HASDEFID) : 0;
    }
    case DM_SETDEFID: {
        // Read before the new id is stored, since the old button has to lose its default look.
        UINT previous = defaultButtonId(dialog);
        if (auto state = dialogs().find(dialog)) {
            // The lock ends with this block, so no button's window procedure runs under it in the
            // loop below.
            platform::LockGuard guard(uiLock());
            state->defaultId = static_cast<UINT>(wParam);
        }
        // The push buttons show which one is the default.
        for (UINT id : {previous, static_cast<UINT>(wParam)}) {
            HWND button = id ? GetDlgItem(dialog, static_cast<int>(id)) : nullptr;
            // Other buttons are left alone, as BM_SETSTYLE would turn a check box into a push
            // button.
            if (button && isPushButton(button)) {
                // The comparison is with the new id, so if the default has not changed both passes
                // give the button the default look.
                SendMessageW(button, BM_SETSTYLE, id == wParam ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
            }
        }
        return TRUE;
    }
    case WM_NCDESTROY: {
        LRESULT result =
            wide ? DefWindowProcW(dialog, message, wParam, lParam) : DefWindowProcA(dialog, message, wParam, lParam);
        // Dropped only after the default procedure has run, as this is the last message of the
        // window.
        dialogs().erase(dialog);
        return result;
    }
    default:
        return wide ? DefWindowProcW(dialog, message, wParam, lParam) : DefWindowProcA(dialog, message, wParam, lParam);
    }
}

// The window procedure of every dialog: its dialog procedure first, then the default.
LRESULT dialogWindow(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Holding the pointer keeps the state alive even if the dialog procedure destroys the dialog
    // during this call.
    std::shared_ptr<DialogState> state = dialogs().find(dialog);
    // There is no state yet for the messages sent inside CreateWindowExW, such as WM_NCCREATE and
    // WM_CREATE, so these go to the default and not to the dialog procedure.
    bool wide = state ? state->wide : true;
    if (state && state->procedure) {
        INT_PTR handled = state->procedure(dialog, message, wParam, lParam);
        // The default must run here whatever the procedure answered, because it is what removes
        // the state.
        if (message == WM_NCDESTROY) {
            return defaultDialog(dialog, message, wParam, lParam, wide);
        }
        if (handled) {
            // A nonzero return normally means only "handled", with the real answer stored in
            // DWLP_MSGRESULT. For the messages of answersDirectly the return is itself the answer.
            return answersDirectly(message) ? handled : GetWindowLongPtrW(dialog, DWLP_MSGRESULT);
        }
    }
    return defaultDialog(dialog, message, wParam, lParam, wide);
}

// Templates are found by number only. A string name fails, and so does null, which would otherwise
// pass as the number 0.
template<class Char>
std::optional<UINT> templateNumber(const Char* name)
{
    if (!name || !IS_INTRESOURCE(name)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return std::nullopt;
    }
    return static_cast<UINT>(reinterpret_cast<uintptr_t>(name));
}

// A null return comes with the last error set, so createDialog can return on it without setting
// one.
template<class Char>
const DialogTemplate* templateOf(HINSTANCE module, const Char* name)
{
    std::optional<UINT> id = templateNumber(name);
    if (!id) {
        return nullptr;
    }
    const DialogTemplate* dialog = findDialog(module, *id);
    if (!dialog) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    }
    return dialog;
}

// The first child, in the order of windowChildren, that the Tab key could reach: a visible,
// enabled tab stop.
HWND firstTabStop(HWND dialog)
{
    for (HWND child : windowChildren(dialog)) {
        LONG style = GetWindowLongW(child, GWL_STYLE);
        if ((style & WS_TABSTOP) && (style & WS_VISIBLE) && !(style & WS_DISABLED)) {
            return child;
        }
    }
    return nullptr;
}

// The common path of the modeless and modal calls. It returns null if the window or one of its
// controls cannot be made, or if the dialog is destroyed during WM_INITDIALOG.
HWND createDialog(HINSTANCE instance, const DialogTemplate* dialog, HWND parent, DLGPROC procedure, LPARAM param,
                  bool wide)
{
    // Asked before the checks that can return early, so a call that makes no dialog takes the
    // request too.
    bool hostsControls = takeControlHostRequest();
    if (!dialog) {
        return nullptr;
    }
    if (parent && !IsWindow(parent)) {
        return nullptr;
    }
    ensureModel();
    RECT frame{dialog->x, dialog->y, dialog->x + dialog->cx, dialog->y + dialog->cy};
    frame = toPixels(frame);
    // A child dialog skips all this: its template position is already relative to its parent.
    if (!(dialog->style & WS_CHILD)) {
        // A top-level dialog's template position is from its owner's client area (from the
        // screen's corner with DS_ABSALIGN or without an owner); DS_CENTER centres it on its
        // owner, or on the screen without one.
        const LONG width = frame.right - frame.left;
        const LONG height = frame.bottom - frame.top;
        RECT owner{};
        const bool owned = parent && GetWindowRect(rootOf(parent), &owner);
        // DS_CENTERMOUSE centres in the same way; the pointer's position plays no part.
        if (dialog->style & (DS_CENTER | DS_CENTERMOUSE)) {
            if (!owned) {
                owner = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
            }
            // An owner from 100 to 500 and a width of 200 give 100 + (400 - 200) / 2 = 200. A
            // dialog wider than its owner sticks out evenly: a width of 500 gives 50.
            frame.left = owner.left + (owner.right - owner.left - width) / 2;
            frame.top = owner.top + (owner.bottom - owner.top - height) / 2;
        } else if (owned && !(dialog->style & DS_ABSALIGN)) {
            frame.left += owner.left;
            frame.top += owner.top;
        }
        // The far edges are rebuilt from the saved size, because only left and top were moved.
        frame.right = frame.left + width;
        frame.bottom = frame.top + height;
    }
    // WS_VISIBLE is held back so that the dialog appears only once its controls exist and
    // WM_INITDIALOG has set them up.
    HWND window = CreateWindowExW(dialog->exStyle, dialogClass, dialog->caption.c_str(), dialog->style & ~WS_VISIBLE,
                                  frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top, parent,
                                  nullptr, instance, nullptr);
    if (!window) {
        return nullptr;
    }
    // Both forms are created through the W call, so an A dialog is marked as such afterwards.
    if (!wide) {
        setWindowWide(window, false);
    }
    // A child window has no menu: Windows keeps its control id in that place.
    if (dialog->menu && !(dialog->style & WS_CHILD)) {
        SetMenu(window, LoadMenuW(instance, MAKEINTRESOURCE(dialog->menu)));
    }
    std::shared_ptr<DialogState> state = dialogs().make(window);
    {
        platform::LockGuard guard(uiLock());
        // From here the dialog procedure gets the window's messages. Some may come while the
        // controls are made, and so before WM_INITDIALOG.
        state->procedure = procedure;
        state->wide = wide;
    }
    for (const DialogItem& item : dialog->items) {
        // WS_POPUP and WS_CHILD exclude each other, so the first is removed before the second is
        // added.
        DWORD style = (item.style & ~WS_POPUP) | WS_CHILD | (item.hidden ? 0 : WS_VISIBLE);
        RECT r = toPixels(RECT{item.x, item.y, item.x + item.cx, item.y + item.cy});
        if ((item.cx == 0 || item.cy == 0) && item.className == WC_STATICW && !item.text.empty()) {
            // A label without a size takes its text's, as drawn.
            if (std::optional<SIZE> size = measuredText(item.text); size && size->cx > 0 && size->cy > 0) {
                // Only the missing dimension is filled in; one that the template gives is kept.
                r.right = item.cx == 0 ? r.left + size->cx : r.right;
                r.bottom = item.cy == 0 ? r.top + size->cy : r.bottom;
            }
        }
        HWND control = nullptr;
        CLSID outside{};
        // An outside control is tried only if hosting was requested for this dialog; otherwise its
        // class name goes to CreateWindowExW like any other.
        if (hostsControls && outsideControlClass(item.className, &outside)) {
            HRESULT hr = createControl(outside, window, item.id, style, r, item.creationData.data(),
                                       item.creationData.size(), &control);
            if (FAILED(hr)) {
                // The failure path below reads the last error, so the HRESULT is put there to
                // reach the caller.
                SetLastError(static_cast<DWORD>(hr));
            }
        } else {
            // For a child window the menu argument carries the control id. The creation data goes
            // in the last argument, or null if the item has none.
            control = CreateWindowExW(
                item.exStyle, item.className.c_str(), item.text.c_str(), style, r.left, r.top, r.right - r.left,
                r.bottom - r.top, window, reinterpret_cast<HMENU>(static_cast<intptr_t>(item.id)), instance,
                item.creationData.empty() ? nullptr : const_cast<BYTE*>(item.creationData.data()));
        }
        if (!control) {
            // Saved first because DestroyWindow may change it. Destroying the dialog also takes
            // the controls made so far and, through WM_NCDESTROY, the state.
            DWORD error = GetLastError();
            DestroyWindow(window);
            SetLastError(error);
            return nullptr;
        }
        // An icon label names its picture by resource number, so the icon is loaded and handed
        // over after the control exists.
        if (item.textId && isClass(control, WC_STATICW) && (style & SS_TYPEMASK) == SS_ICON) {
            SendMessageW(control, STM_SETICON,
                         reinterpret_cast<WPARAM>(LoadIconW(instance, MAKEINTRESOURCE(item.textId))), 0);
        }
        if (isClass(control, WC_BUTTONW) && (style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) {
            platform::LockGuard guard(uiLock());
            // The first default push button in the template wins; later ones do not replace it.
            if (!state->defaultId) {
                state->defaultId = static_cast<UINT>(item.id);
            }
        }
    }
    // Chosen before WM_INITDIALOG because the dialog procedure receives it in wParam.
    HWND first = firstTabStop(window);
    LRESULT focus = wide ? SendMessageW(window, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param)
                         : SendMessageA(window, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param);
    // The dialog procedure may have destroyed the window while handling WM_INITDIALOG.
    if (!IsWindow(window)) {
        return nullptr;
    }
    // Zero from WM_INITDIALOG means that the procedure has set the focus itself, so it is left
    // where it is.
    if (focus && first) {
        SetFocus(first);
        if (isClass(first, WC_EDITW)) {
            // Selects the whole text, so that typing replaces it.
            SendMessageW(first, EM_SETSEL, 0, -1);
        }
    }
    if (dialog->style & WS_VISIBLE) {
        ShowWindow(window, SW_SHOW);
    }
    return window;
}

// The modal run of DialogBox up to the dialog's end, leaving its window to the caller (null
// when the dialog could not be made: the answer is then -1).
INT_PTR runDialog(HINSTANCE instance, const DialogTemplate* dialog, HWND parent, DLGPROC procedure, LPARAM param,
                  bool wide, HWND& window)
{
    // The owner is the top-level window above the parent. Passing a child control therefore
    // disables its whole window, not just the control.
    HWND owner = parent ? rootOf(parent) : nullptr;
    window = createDialog(instance, dialog, owner, procedure, param, wide);
    if (!window) {
        return -1;
    }
    auto modal = std::make_shared<Modal>();
    modal->kind = ModalKind::dialog;
    modal->thread = GetCurrentThreadId();
    modal->window = window;
    modal->caption = windowText(window);
    // WM_INITDIALOG has already run by now. If it called EndDialog, this marks the record done
    // before the loop starts.
    setDialogModal(window, modal);
    // Remembered so that an owner which was already disabled, say by an outer modal dialog, is not
    // enabled at the end.
    bool disabledOwner = owner && IsWindowEnabled(owner);
    if (disabledOwner) {
        EnableWindow(owner, FALSE);
    }
    // A modal dialog is shown even if its template lacks WS_VISIBLE, since its owner no longer
    // takes input.
    ShowWindow(window, SW_SHOW);
    HWND previousActive = SetActiveWindow(window);
    pushModal(modal);
    runModalLoop(modal);
    popModal(modal);
    // The owner is enabled before activation moves back, because a disabled window is no fit
    // target for it. Either window may have gone during the loop, hence the tests.
    if (disabledOwner && IsWindow(owner)) {
        EnableWindow(owner, TRUE);
    }
    if (previousActive && IsWindow(previousActive)) {
        SetActiveWindow(previousActive);
    }
    INT_PTR result;
    {
        platform::LockGuard guard(uiLock());
        // A loop that stopped without EndDialog counts as cancelled.
        result = modal->done ? modal->result : IDCANCEL;
    }
    return result;
}

INT_PTR dialogBox(HINSTANCE instance, const DialogTemplate* dialog, HWND parent, DLGPROC procedure, LPARAM param,
                  bool wide)
{
    HWND window = nullptr;
    INT_PTR result = runDialog(instance, dialog, parent, procedure, param, wide, window);
    // The dialog procedure may already have destroyed the window during the run.
    if (window && IsWindow(window)) {
        DestroyWindow(window);
    }
    return result;
}

// The buffer's character type selects the A or W message. A missing control leaves an empty
// string, so the caller never reads an unset buffer of nonzero size.
template<class Char>
UINT itemText(HWND dialog, int id, Char* text, int size)
{
    HWND control = GetDlgItem(dialog, id);
    if (!control) {
        if (text && size > 0) {
            text[0] = 0;
        }
        return 0;
    }
    auto send = std::is_same_v<Char, char> ? SendMessageA : SendMessageW;
    return static_cast<UINT>(send(control, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(text)));
}

// TRUE means that the message is fully dealt with, dispatching included, so the caller's loop must
// not dispatch it again. FALSE means that it belongs to another window.
BOOL isDialogMessage(HWND dialog, LPMSG message, bool wide)
{
    if (!message || !IsWindow(dialog) || (message->hwnd != dialog && !IsChild(dialog, message->hwnd))) {
        return FALSE;
    }
    if (message->message == WM_KEYDOWN || message->message == WM_KEYUP) {
        HWND focus = GetFocus();
        bool keyUp = message->message == WM_KEYUP;
        switch (message->wParam) {
        case VK_RETURN: {
            if (focus && isClass(focus, WC_EDITW) &&
                (GetWindowLongW(focus, GWL_STYLE) & (ES_MULTILINE | ES_WANTRETURN)) == (ES_MULTILINE | ES_WANTRETURN)) {
                break; // the edit takes the line break
            }
            // The command went out on the key press; the release is swallowed so that it is not
            // sent twice.
            if (keyUp) {
                return TRUE;
            }
            // The id is that of the focused push button, else the dialog's default button, else
            // IDOK.
            int id = IDOK;
            const bool onButton = focus && IsChild(dialog, focus) && isPushButton(focus);
            if (onButton) {
                id = GetDlgCtrlID(focus);
            } else if (LRESULT def = SendMessageW(dialog, DM_GETDEFID, 0, 0);
                       HIWORD(static_cast<uintptr_t>(def)) == DC_HASDEFID) {
                id = LOWORD(static_cast<uintptr_t>(def));
            }
            if (!onButton && (id == IDOK || id == IDCANCEL) && isApplicationWindow(dialog)) {
                return TRUE; // Enter in an edit or a list never ends a main window
            }
            HWND button = GetDlgItem(dialog, id);
            // A disabled button refuses the key with a beep. If no control has this id, the
            // command is still sent, with a null control.
            if (button && !IsWindowEnabled(button)) {
                MessageBeep(0);
                return TRUE;
            }
            SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED),
                         reinterpret_cast<LPARAM>(button));
            return TRUE;
        }
        case VK_ESCAPE: {
            if (keyUp || isApplicationWindow(dialog)) {
                return TRUE;
            }
            HWND button = GetDlgItem(dialog, IDCANCEL);
            if (button && !IsWindowEnabled(button)) {
                MessageBeep(0);
                return TRUE;
            }
            // Goes to the dialog even if it has no Cancel button, just as WM_CLOSE does.
            SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(button));
            return TRUE;
        }
        case VK_TAB: {
            if (!keyUp) {
                bool back = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
                if (HWND next = GetNextDlgTabItem(dialog, focus, back ? TRUE : FALSE)) {
                    SetFocus(next);
                }
            }
            // Both the press and the release stop here untranslated, so the focused control gets
            // no tab character.
            return TRUE;
        }
        default: break;
        }
    }
    // Everything not taken above is delivered here, including Enter for a multi-line edit that
    // wants it.
    TranslateMessage(message);
    if (wide) {
        DispatchMessageW(message);
    } else {
        DispatchMessageA(message);
    }
    return TRUE;
}

} // namespace

void setDialogBaseUnits(int x, int y)
{
    platform::LockGuard guard(uiLock());
    // One bad value resets both units, so they always belong to the same font: 8 and 0 give the
    // fixed 6 and 13.
    const bool fixed = x <= 0 || y <= 0;
    geometry().baseUnitX = fixed ? fixedBaseUnitX : x;
    geometry().baseUnitY = fixed ? fixedBaseUnitY : y;
}

// An empty function takes the measure away again, and measuredText then gives nothing.
void setTextMeasure(std::function<SIZE(std::u16string_view)> measure)
{
    platform::LockGuard guard(uiLock());
    geometry().textSize = std::move(measure);
}

void setControlMeasure(std::function<SIZE(HWND)> measure)
{
    platform::LockGuard guard(uiLock());
    geometry().controlSize = std::move(measure);
}

std::optional<SIZE> measuredText(std::u16string_view text)
{
    std::function<SIZE(std::u16string_view)> measure;
    {
        platform::LockGuard guard(uiLock());
        // A copy is called instead of the stored function, so the measure runs without the lock
        // and may be replaced meanwhile.
        measure = geometry().textSize;
    }
    if (!measure) {
        return std::nullopt;
    }
    const SIZE size = measure(text);
    // One positive dimension is enough here, whereas measuredControl asks for both.
    return size.cx > 0 || size.cy > 0 ? std::optional<SIZE>(size) : std::nullopt;
}

std::optional<SIZE> measuredControl(HWND control)
{
    std::function<SIZE(HWND)> measure;
    {
        platform::LockGuard guard(uiLock());
        measure = geometry().controlSize;
    }
    if (!measure) {
        return std::nullopt;
    }
    const SIZE size = measure(control);
    return size.cx > 0 && size.cy > 0 ? std::optional<SIZE>(size) : std::nullopt;
}

// The messages whose answer is the dialog procedure's own return value, such as a brush for
// WM_CTLCOLORSTATIC, and not the one stored in DWLP_MSGRESULT.
bool answersDirectly(UINT message)
{
    switch (message) {
    case WM_INITDIALOG:
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
    case WM_COMPAREITEM:
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
    case WM_QUERYDRAGICON: return true;
    default: return false;
    }
}

void registerDialogClass()
{
    WNDCLASSEXW c{};
    c.cbSize = sizeof c;
    c.style = CS_DBLCLKS | CS_SAVEBITS;
    c.lpfnWndProc = dialogWindow;
    // The extra bytes hold the dialog's own slots, among them DWLP_MSGRESULT, which dialogWindow
    // reads.
    c.cbWndExtra = DLGWINDOWEXTRA;
    c.lpszClassName = dialogClass;
    RegisterClassExW(&c);
}

bool isDialog(HWND window)
{
    return dialogs().find(window) != nullptr;
}

// Gives 0 both for a dialog without a default button and for a window that is no dialog.
UINT defaultButtonId(HWND dialog)
{
    std::shared_ptr<DialogState> state = dialogs().find(dialog);
    platform::LockGuard guard(uiLock());
    return state ? state->defaultId : 0;
}

void setDialogModal(HWND dialog, const std::shared_ptr<Modal>& modal)
{
    std::shared_ptr<DialogState> state = dialogs().find(dialog);
    if (!state) {
        return;
    }
    platform::LockGuard guard(uiLock());
    // The link and the test of ended share one lock with EndDialog. An end therefore either finds
    // the record linked or is picked up here; it cannot fall between the two.
    state->modal = modal;
    if (state->ended) { // EndDialog inside WM_INITDIALOG
        modal->done = true;
        modal->result = state->result;
    }
}

} // namespace platform::ui

HWND CreateDialogParamA(HINSTANCE module, LPCSTR name, HWND parent, DLGPROC procedure, LPARAM param)
{
    using namespace platform::ui;
    return createDialog(module, templateOf(module, name), parent, procedure, param, false);
}

HWND CreateDialogParamW(HINSTANCE module, LPCWSTR name, HWND parent, DLGPROC procedure, LPARAM param)
{
    using namespace platform::ui;
    return createDialog(module, templateOf(module, name), parent, procedure, param, true);
}

HWND CreateDialogIndirectParamA(HINSTANCE module, LPCDLGTEMPLATEA dialog, HWND parent, DLGPROC procedure, LPARAM param)
{
    using namespace platform::ui;
    // Only the error is set here; createDialog itself returns null for a null template.
    if (!dialog) {
        SetLastError(ERROR_INVALID_PARAMETER);
    }
    return createDialog(module, dialog, parent, procedure, param, false);
}

HWND CreateDialogIndirectParamW(HINSTANCE module, LPCDLGTEMPLATEW dialog, HWND parent, DLGPROC procedure, LPARAM param)
{
    using namespace platform::ui;
    if (!dialog) {
        SetLastError(ERROR_INVALID_PARAMETER);
    }
    return createDialog(module, dialog, parent, procedure, param, true);
}

INT_PTR DialogBoxParamA(HINSTANCE module, LPCSTR name, HWND parent, DLGPROC procedure, LPARAM param)
{
    using namespace platform::ui;
    return dialogBox(module, templateOf(module, name), parent, procedure, param, false);
}

INT_PTR DialogBoxParamW(HINSTANCE module, LPCWSTR name, HWND parent, DLGPROC procedure, LPARAM param)
{
    using namespace platform::ui;
    return dialogBox(module, templateOf(module, name), parent, procedure, param, true);
}

namespace platform::ui {

// Runs the dialog modally like DialogBoxParamA but does not destroy it: the window passed back is
// the caller's to destroy. It is null if the dialog was not made or is already gone.
INT_PTR dialogBoxKeepingWindow(HINSTANCE module, LPCSTR name, HWND parent, DLGPROC procedure, LPARAM param,
                               HWND* window)
{
    HWND made = nullptr;
    INT_PTR result = runDialog(module, templateOf(module, name), parent, procedure, param, false, made);
    *window = made && IsWindow(made) ? made : nullptr;
    return result;
}

INT_PTR dialogBoxKeepingWindow(HINSTANCE module, LPCWSTR name, HWND parent, DLGPROC procedure, LPARAM param,
                               HWND* window)
{
    HWND made = nullptr;
    INT_PTR result = runDialog(module, templateOf(module, name), parent, procedure, param, true, made);
    *window = made && IsWindow(made) ? made : nullptr;
    return result;
}

} // namespace platform::ui

INT_PTR DialogBoxIndirectParamA(HINSTANCE module, LPCDLGTEMPLATEA dialog, HWND parent, DLGPROC procedure, LPARAM param)
{
    using namespace platform::ui;
    // The null template goes on to runDialog, which answers -1.
    if (!dialog) {
        SetLastError(ERROR_INVALID_PARAMETER);
    }
    return dialogBox(module, dialog, parent, procedure, param, false);
}

INT_PTR DialogBoxIndirectParamW(HINSTANCE module, LPCDLGTEMPLATEW dialog, HWND parent, DLGPROC procedure, LPARAM param)
{
    using namespace platform::ui;
    if (!dialog) {
        SetLastError(ERROR_INVALID_PARAMETER);
    }
    return dialogBox(module, dialog, parent, procedure, param, true);
}

// Records the result and leaves the window standing; for a modal dialog, dialogBox destroys it
// after the loop. On a modeless dialog this only marks the state.
BOOL EndDialog(HWND dialog, INT_PTR result)
{
    using namespace platform::ui;
    std::shared_ptr<DialogState> state = dialogs().find(dialog);
    if (!state) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    std::shared_ptr<Modal> modal;
    {
        platform::LockGuard guard(uiLock());
        if (state->ended) {
            return TRUE; // the first end stands
        }
        state->ended = true;
        state->result = result;
        // Null for a modeless dialog and also during WM_INITDIALOG, when setDialogModal passes the
        // end on later.
        modal = state->modal.lock();
        if (modal) {
            modal->done = true;
            modal->result = result;
        }
    }
    if (modal) {
        // The loop may be waiting for a message, and on another thread than the caller's, so an
        // empty message is posted to its thread once the lock is released.
        PostThreadMessageW(modal->thread, WM_NULL, 0, 0); // the modal loop looks again
    }
    return TRUE;
}

LRESULT DefDlgProcA(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    using namespace platform::ui;
    return defaultDialog(dialog, message, wParam, lParam, false);
}

LRESULT DefDlgProcW(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    using namespace platform::ui;
    return defaultDialog(dialog, message, wParam, lParam, true);
}

BOOL IsDialogMessageA(HWND dialog, LPMSG message)
{
    using namespace platform::ui;
    return isDialogMessage(dialog, message, false);
}

BOOL IsDialogMessageW(HWND dialog, LPMSG message)
{
    using namespace platform::ui;
    return isDialogMessage(dialog, message, true);
}

HWND GetDlgItem(HWND dialog, int id)
{
    if (!IsWindow(dialog)) {
        return nullptr;
    }
    // If several children share an id, the first one in child order is returned.
    for (HWND child : windowChildren(dialog)) {
        if (GetDlgCtrlID(child) == id) {
            return child;
        }
    }
    SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
    return nullptr;
}

int GetDlgCtrlID(HWND control)
{
    return static_cast<int>(GetWindowLongPtrW(control, GWLP_ID));
}

UINT GetDlgItemTextA(HWND dialog, int id, LPSTR text, int size)
{
    using namespace platform::ui;
    return itemText(dialog, id, text, size);
}

UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR text, int size)
{
    using namespace platform::ui;
    return itemText(dialog, id, text, size);
}

BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text)
{
    HWND control = GetDlgItem(dialog, id);
    return control ? SetWindowTextA(control, text) : FALSE;
}

BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text)
{
    HWND control = GetDlgItem(dialog, id);
    return control ? SetWindowTextW(control, text) : FALSE;
}

// A return of 0 can be a real value or a failure; only the translated flag tells them apart.
UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned)
{
    using namespace platform::ui;
    if (translated) {
        *translated = FALSE;
    }
    HWND control = GetDlgItem(dialog, id);
    if (!control) {
        return 0;
    }
    std::u16string text = windowText(control);
    size_t i = 0;
    auto blank = [&](size_t at) { return at < text.size() && (text[at] == u' ' || text[at] == u'\t'); };
    while (blank(i)) {
        ++i;
    }
    bool negative = false;
    // Without isSigned a sign is not skipped, so "-5" and "+5" both fail below for want of digits.
    if (isSigned && i < text.size() && (text[i] == u'-' || text[i] == u'+')) {
        negative = text[i] == u'-';
        ++i;
    }
    size_t digitsFrom = i;
    uint64_t value = 0;
    while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') {
        value = value * 10 + static_cast<uint64_t>(text[i] - u'0');
        // Tested after each digit, so value stays far below the 64-bit limit however long the text
        // is.
        if (value > 0xFFFFFFFFull) {
            return 0;
        }
        ++i;
    }
    while (blank(i)) {
        ++i;
    }
    // Fails for text without digits, such as "-", and for anything left over, as in "12a".
    if (i == digitsFrom || i != text.size()) {
        return 0;
    }
    if (isSigned) {
        // The negative side reaches one further: "-2147483648" is accepted and "2147483648" is
        // not.
        uint64_t limit = negative ? 0x80000000ull : 0x7FFFFFFFull;
        if (value > limit) {
            return 0;
        }
    }
    if (translated) {
        *translated = TRUE;
    }
    // A negative number comes back as its 32-bit pattern: "-5" gives 0xFFFFFFFB.
    return negative ? static_cast<UINT>(-static_cast<int64_t>(value)) : static_cast<UINT>(value);
}

BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned)
{
    // The same bits read two ways: 0xFFFFFFFF becomes "-1" if signed and "4294967295" if not.
    std::string text = isSigned ? std::to_string(static_cast<int32_t>(value)) : std::to_string(value);
    return SetDlgItemTextA(dialog, id, text.c_str());
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check)
{
    HWND button = GetDlgItem(dialog, id);
    if (!button) {
        return FALSE;
    }
    SendMessageW(button, BM_SETCHECK, check, 0);
    return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id)
{
    HWND button = GetDlgItem(dialog, id);
    // A missing button reads as 0, the same as BST_UNCHECKED.
    return button ? static_cast<UINT>(SendMessageW(button, BM_GETCHECK, 0, 0)) : 0;
}

BOOL CheckRadioButton(HWND dialog, int first, int last, int check)
{
    if (!IsWindow(dialog)) {
        return FALSE;
    }
    // With 10 to 12 and check 11, button 11 is set and 10 and 12 are cleared. Ids without a
    // control are skipped, and a check outside the range clears them all.
    for (int id = first; id <= last; ++id) {
        if (HWND button = GetDlgItem(dialog, id)) {
            SendMessageW(button, BM_SETCHECK, id == check ? BST_CHECKED : BST_UNCHECKED, 0);
        }
    }
    return TRUE;
}

LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam)
{
    HWND control = GetDlgItem(dialog, id);
    // The 0 for a missing control looks the same as a control's own answer of 0.
    return control ? SendMessageA(control, message, wParam, lParam) : 0;
}

LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam)
{
    HWND control = GetDlgItem(dialog, id);
    return control ? SendMessageW(control, message, wParam, lParam) : 0;
}

// Converts in place. The base units are shared by all dialogs, so the handle is only tested for
// being a window.
BOOL MapDialogRect(HWND dialog, LPRECT rect)
{
    using namespace platform::ui;
    if (!rect || !IsWindow(dialog)) {
        return FALSE;
    }
    *rect = toPixels(*rect);
    return TRUE;
}

LONG GetDialogBaseUnits()
{
    using namespace platform::ui;
    const auto [x, y] = baseUnits();
    return MAKELONG(x, y);
}

HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous)
{
    std::vector<HWND> stops;
    for (HWND child : windowChildren(dialog)) {
        LONG style = GetWindowLongW(child, GWL_STYLE);
        if ((style & WS_TABSTOP) && (style & WS_VISIBLE) && !(style & WS_DISABLED)) {
            stops.push_back(child);
        }
    }
    if (stops.empty()) {
        return nullptr;
    }
    auto it = std::find(stops.begin(), stops.end(), control);
    // Without a focus, or with it on something that is no tab stop, the walk enters at the first
    // stop, or at the last one when going back.
    if (it == stops.end()) {
        return previous ? stops.back() : stops.front();
    }
    size_t at = static_cast<size_t>(it - stops.begin());
    // Wraps round at both ends. The size is added before subtracting because the index is
    // unsigned: with three stops, back from 0 is (0 + 3 - 1) % 3 = 2.
    return previous ? stops[(at + stops.size() - 1) % stops.size()] : stops[(at + 1) % stops.size()];
}

// Moves within the control's group and wraps at its ends. Unlike the Tab walk, it does not skip
// hidden or disabled children.
HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous)
{
    std::vector<HWND> children = windowChildren(dialog);
    auto it = std::find(children.begin(), children.end(), control);
    if (it == children.end()) {
        return nullptr;
    }
    // The group: from the last WS_GROUP at or before the control to the next WS_GROUP.
    auto first = it;
    while (first != children.begin() && !(GetWindowLongW(*first, GWL_STYLE) & WS_GROUP)) {
        --first;
    }
    // The search starts after the control, so its own WS_GROUP does not end the group. If A and C
    // of the children A, B, C carry the style, the group of B is A and B, and the next after B is
    // A.
    auto last = it + 1;
    while (last != children.end() && !(GetWindowLongW(*last, GWL_STYLE) & WS_GROUP)) {
        ++last;
    }
    std::vector<HWND> group(first, last);
    size_t at = static_cast<size_t>(it - first);
    return previous ? group[(at + group.size() - 1) % group.size()] : group[(at + 1) % group.size()];
}
