/*
 * Registers the control window classes with their procedures and carries the controls'
 * notifications to their parents. Both forms of notifyParent send synchronously, so a control goes
 * on only after its parent has handled the message. The two InitCommonControls calls just make
 * sure the model exists.
 */
#include "ui/ControlKit.h"

namespace platform::ui {

void registerControlClasses()
{
    struct Kind {
        const char16_t* name;
        WNDPROC procedure;
    };
    for (const Kind& kind : {Kind{WC_BUTTONW, buttonProcedure}, Kind{WC_STATICW, staticProcedure},
                             Kind{WC_EDITW, editProcedure}, Kind{RICHEDIT_CLASSW, richEditProcedure},
                             Kind{WC_LISTVIEWW, listViewProcedure}, Kind{WC_TABCONTROLW, tabProcedure},
                             Kind{STATUSCLASSNAMEW, statusBarProcedure}, Kind{PROGRESS_CLASSW, progressProcedure},
                             Kind{WC_IPADDRESSW, ipAddressProcedure}, Kind{WC_COMBOBOXW, comboProcedure}}) {
        WNDCLASSEXW c{};
        c.cbSize = sizeof c;
        // CS_DBLCLKS lets these windows receive double-click messages; without it a second click
        // arrives as another plain button-down.
        c.style = CS_DBLCLKS | CS_GLOBALCLASS;
        c.lpfnWndProc = kind.procedure;
        c.lpszClassName = kind.name;
        RegisterClassExW(&c);
    }
    for (UINT message :
         {EM_REPLACESEL, CB_ADDSTRING, CB_INSERTSTRING, CB_FINDSTRING, CB_SELECTSTRING, CB_FINDSTRINGEXACT}) {
        registerTextInputMessage(message);
    }
}

void notifyParent(HWND control, WORD code)
{
    HWND parent = GetParent(control);
    if (parent) {
        // The id fills the low word and the code the high one: id 5 with EN_CHANGE (0x0300) gives
        // 0x03000005.
        SendMessageW(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(control)), code),
                     reinterpret_cast<LPARAM>(control));
    }
}

LRESULT notifyParent(HWND control, NMHDR& header, UINT code)
{
    // The header must be the record's first member, as the parent casts lParam back to the whole
    // record.
    header.hwndFrom = control;
    header.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(control));
    header.code = code;
    HWND parent = GetParent(control);
    return parent ? SendMessageW(parent, WM_NOTIFY, header.idFrom, reinterpret_cast<LPARAM>(&header)) : 0;
}

} // namespace platform::ui

void InitCommonControls()
{
    platform::ui::ensureModel();
}

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init)
{
    // Only the size is checked; dwICC is not read, so the same set-up runs whichever classes are
    // asked for.
    if (!init || init->dwSize != sizeof(INITCOMMONCONTROLSEX)) {
        return FALSE;
    }
    platform::ui::ensureModel();
    return TRUE;
}
