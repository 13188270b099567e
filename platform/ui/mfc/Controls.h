// The control classes: a CWnd bound to a control (DDX_Control, SubclassDlgItem) with the
// control's messages as calls.
#pragma once

#include "ui/mfc/Wnd.h"

// The list view's cell request in the build's form.
#if ZELK_WIDE_STRING
constexpr UINT LVN_GETDISPINFO = LVN_GETDISPINFOW;
using NMLVDISPINFO = NMLVDISPINFOW;
#else
// The code and the structure must be of the same form, as the structure decides whether a handler
// fills pszText with char or UTF-16 text.
constexpr UINT LVN_GETDISPINFO = LVN_GETDISPINFOA;
using NMLVDISPINFO = NMLVDISPINFOA;
#endif

// Rich Edit 2.0 is part of the window model: always there.
inline BOOL AfxInitRichEdit2()
{
    // Nothing is loaded here, so the call can be made at any point and any number of times.
    return TRUE;
}

class CButton : public CWnd {
public:
    // BST_UNCHECKED (0), BST_CHECKED (1) or, for a three-state button, BST_INDETERMINATE (2).
    int GetCheck() const { return static_cast<int>(SendMessage(BM_GETCHECK)); }
    // Setting the state this way sends the parent no BN_CLICKED, so dependent controls must be
    // updated by the caller.
    void SetCheck(int check) { SendMessage(BM_SETCHECK, static_cast<WPARAM>(check)); }
};

class CStatic : public CWnd {
public:
    HICON SetIcon(HICON icon)
    {
        // Answers the icon shown before, or null. The control does not destroy it, so its owner
        // still has to.
        return reinterpret_cast<HICON>(SendMessage(STM_SETICON, reinterpret_cast<WPARAM>(icon)));
    }
    HICON GetIcon() const { return reinterpret_cast<HICON>(SendMessage(STM_GETICON)); }
};

class CEdit : public CWnd {
public:
    // Limits what the user can type or paste, not text set by the program; text already longer is
    // not cut.
    void SetLimitText(UINT count) { SendMessage(EM_LIMITTEXT, count); }
    // 0 and -1 select all the text; a start of -1 removes the selection.
    void SetSel(int start, int end) { SendMessage(EM_SETSEL, static_cast<WPARAM>(start), end); }
    void SetReadOnly(BOOL readOnly = TRUE) { SendMessage(EM_SETREADONLY, static_cast<WPARAM>(readOnly)); }
};

// The rich edit of Rich Edit 2.0 ("RichEdit20W").
class CRichEditCtrl : public CWnd {
public:
    // An empty control still has one line, so the answer is at least 1.
    int GetLineCount() const { return static_cast<int>(SendMessage(EM_GETLINECOUNT)); }
    int GetFirstVisibleLine() const { return static_cast<int>(SendMessage(EM_GETFIRSTVISIBLELINE)); }
    // The index of the line's first character; -1 for the caret's line; -1 beyond the last.
    int LineIndex(int line = -1) const
    {
        // The cast widens -1 to all ones, which the message reads as the caret's line.
        return static_cast<int>(SendMessage(EM_LINEINDEX, static_cast<WPARAM>(line)));
    }
    int LineFromChar(int index) const
    {
        // Index -1 asks for the line holding the caret, or the start of the selection if there is
        // one.
        return static_cast<int>(SendMessage(EM_LINEFROMCHAR, static_cast<WPARAM>(index)));
    }
    int LineLength(int index = -1) const
    {
        return static_cast<int>(SendMessage(EM_LINELENGTH, static_cast<WPARAM>(index)));
    }
    BOOL LineScroll(int lines, int chars = 0)
    {
        // The message wants the horizontal amount in wParam and the vertical in lParam, the
        // reverse of this call's order. Positive lines scroll towards the end, negative ones back.
        return static_cast<BOOL>(SendMessage(EM_LINESCROLL, static_cast<WPARAM>(chars), lines));
    }
    // Gives the formatting rectangle in client coordinates, which may be smaller than the client
    // area.
    void GetRect(LPRECT rect) const { SendMessage(EM_GETRECT, 0, reinterpret_cast<LPARAM>(rect)); }
    // The point is in client coordinates, so text scrolled out above the window has a negative y.
    POINT GetCharPos(LONG index) const;
    // With no selection the text goes in at the caret. With canUndo left FALSE the user cannot
    // undo the replacement.
    void ReplaceSel(LPCTSTR text, BOOL canUndo = FALSE);
    // Limit 0 does not lift the limit but sets the control's default of 64K characters.
    void LimitText(LONG limit = 0) { SendMessage(EM_EXLIMITTEXT, 0, limit); }
    LONG GetLimitText() const { return static_cast<LONG>(SendMessage(EM_GETLIMITTEXT)); }
    void SetSel(LONG start, LONG end);
    void GetSel(LONG& start, LONG& end) const;
    BOOL SetReadOnly(BOOL readOnly = TRUE)
    {
        return static_cast<BOOL>(SendMessage(EM_SETREADONLY, static_cast<WPARAM>(readOnly)));
    }
    BOOL SetTargetDevice(HDC device, LONG lineWidth)
    {
        // With a null device, line width 0 wraps the text to the window and 1 turns wrapping off.
        return static_cast<BOOL>(SendMessage(EM_SETTARGETDEVICE, reinterpret_cast<WPARAM>(device), lineWidth));
    }
    // Counts UTF-16 units, whatever the build's own text form.
    LONG GetTextLength() const { return static_cast<LONG>(::GetWindowTextLengthW(m_hWnd)); }
};

// The list view in report view; the texts are the build's form.
class CListCtrl : public CWnd {
public:
    int GetItemCount() const { return static_cast<int>(SendMessage(LVM_GETITEMCOUNT)); }
    // An owner-data list's item count.
    BOOL SetItemCountEx(int count, DWORD flags = 0)
    {
        // With flags 0 an owner-data list repaints all its items. LVSICF_NOINVALIDATEALL and
        // LVSICF_NOSCROLL keep the unaffected ones and the scroll position.
        return static_cast<BOOL>(SendMessage(LVM_SETITEMCOUNT, static_cast<WPARAM>(count), static_cast<LPARAM>(flags)));
    }
    void SetItemCount(int count) { SetItemCountEx(count); }
    BOOL RedrawItems(int first, int last)
    {
        // Both ends are included. The items are only marked for repainting and are drawn with the
        // next WM_PAINT.
        return static_cast<BOOL>(SendMessage(LVM_REDRAWITEMS, static_cast<WPARAM>(first), static_cast<LPARAM>(last)));
    }
    DWORD GetExtendedStyle() const { return static_cast<DWORD>(SendMessage(LVM_GETEXTENDEDLISTVIEWSTYLE)); }
    DWORD SetExtendedStyle(DWORD style)
    {
        // The zero in wParam is the mask, and zero means every style is replaced. To add one,
        // combine it with GetExtendedStyle() first. The previous styles are returned.
        return static_cast<DWORD>(SendMessage(LVM_SETEXTENDEDLISTVIEWSTYLE, 0, static_cast<LPARAM>(style)));
    }
    int InsertColumn(int column, LPCTSTR heading, int format = LVCFMT_LEFT, int width = -1, int subItem = -1);
    BOOL DeleteColumn(int column)
    {
        return static_cast<BOOL>(SendMessage(LVM_DELETECOLUMN, static_cast<WPARAM>(column)));
    }
    int GetColumnWidth(int column) const
    {
        return static_cast<int>(SendMessage(LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(column)));
    }
    BOOL SetColumnWidth(int column, int width)
    {
        // LVSCW_AUTOSIZE (-1) and LVSCW_AUTOSIZE_USEHEADER (-2) pass through as widths and fit the
        // column to its content.
        return static_cast<BOOL>(SendMessage(LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(column), width));
    }
    int InsertItem(int item, LPCTSTR text);
    BOOL SetItemText(int item, int subItem, LPCTSTR text);
    CString GetItemText(int item, int subItem) const;
    BOOL SetItemData(int item, DWORD_PTR data);
    DWORD_PTR GetItemData(int item) const;
    BOOL SetItemState(int item, UINT state, UINT mask);
    UINT GetItemState(int item, UINT mask) const
    {
        // Bits outside mask come back as 0, so a missing bit says nothing unless it was asked for.
        return static_cast<UINT>(SendMessage(LVM_GETITEMSTATE, static_cast<WPARAM>(item), static_cast<LPARAM>(mask)));
    }
    int GetNextItem(int item, int flags) const
    {
        // The search begins after item, so start with -1 and feed each answer back in; -1 then
        // marks the end. With LVNI_SELECTED this walks the selection.
        return static_cast<int>(SendMessage(LVM_GETNEXTITEM, static_cast<WPARAM>(item), flags));
    }
    UINT GetSelectedCount() const { return static_cast<UINT>(SendMessage(LVM_GETSELECTEDCOUNT)); }
    int GetSelectionMark() const { return static_cast<int>(SendMessage(LVM_GETSELECTIONMARK)); }
    // Moves only the anchor for range selection and leaves the selected items alone; returns the
    // previous mark.
    int SetSelectionMark(int item) { return static_cast<int>(SendMessage(LVM_SETSELECTIONMARK, 0, item)); }
    // Later items move up by one index, so delete several from the highest index down.
    BOOL DeleteItem(int item) { return static_cast<BOOL>(SendMessage(LVM_DELETEITEM, static_cast<WPARAM>(item))); }
    BOOL DeleteAllItems() { return static_cast<BOOL>(SendMessage(LVM_DELETEALLITEMS)); }
};

class CTabCtrl : public CWnd {
public:
    int GetItemCount() const { return static_cast<int>(SendMessage(TCM_GETITEMCOUNT)); }
    int GetCurSel() const { return static_cast<int>(SendMessage(TCM_GETCURSEL)); }
    // Returns the previously selected tab, or -1. No TCN_SELCHANGE is sent, so the caller must
    // switch the page itself.
    int SetCurSel(int item) { return static_cast<int>(SendMessage(TCM_SETCURSEL, static_cast<WPARAM>(item))); }
    int GetRowCount() const { return static_cast<int>(SendMessage(TCM_GETROWCOUNT)); }
    BOOL GetItemRect(int item, LPRECT rect) const
    {
        return static_cast<BOOL>(
            SendMessage(TCM_GETITEMRECT, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(rect)));
    }
    void AdjustRect(BOOL larger, LPRECT rect)
    {
        // TRUE turns a wanted display area into the window rectangle that holds it; FALSE turns
        // the window rectangle into the display area below the tabs. The result replaces rect.
        SendMessage(TCM_ADJUSTRECT, static_cast<WPARAM>(larger), reinterpret_cast<LPARAM>(rect));
    }
    LONG InsertItem(int item, LPCTSTR text);
    BOOL DeleteItem(int item) { return static_cast<BOOL>(SendMessage(TCM_DELETEITEM, static_cast<WPARAM>(item))); }
};

class CStatusBarCtrl : public CWnd {
public:
    BOOL SetParts(int count, const int* rights)
    {
        // Each entry is a part's right edge in client coordinates, not its width, and -1 reaches
        // to the window's edge: {100, 200, -1} makes two parts of 100 and one for the rest.
        return static_cast<BOOL>(
            SendMessage(SB_SETPARTS, static_cast<WPARAM>(count), reinterpret_cast<LPARAM>(rights)));
    }
    BOOL SetText(LPCTSTR text, int part, int type);
    CString GetText(int part, int* type = nullptr) const;
};

class CProgressCtrl : public CWnd {
public:
    void SetRange(short low, short high)
    {
        // Both ends share lParam as 16-bit words, low end in the low word: 0 to 100 is sent as
        // 0x00640000. Ranges beyond 16 bits need SetRange32.
        SendMessage(PBM_SETRANGE, 0, MAKELPARAM(static_cast<WORD>(low), static_cast<WORD>(high)));
    }
    void SetRange32(int low, int high) { SendMessage(PBM_SETRANGE32, static_cast<WPARAM>(low), high); }
    // Returns the position before the change, as do OffsetPos and StepIt.
    int SetPos(int position) { return static_cast<int>(SendMessage(PBM_SETPOS, static_cast<WPARAM>(position))); }
    int GetPos() const { return static_cast<int>(SendMessage(PBM_GETPOS)); }
    int OffsetPos(int delta) { return static_cast<int>(SendMessage(PBM_DELTAPOS, static_cast<WPARAM>(delta))); }
    int SetStep(int step) { return static_cast<int>(SendMessage(PBM_SETSTEP, static_cast<WPARAM>(step))); }
    // Advances by the amount last given to SetStep, 10 if none was, and starts over from the low
    // end after passing the high one.
    int StepIt() { return static_cast<int>(SendMessage(PBM_STEPIT)); }
};

class CIPAddressCtrl : public CWnd {
public:
    void SetAddress(DWORD address) { SendMessage(IPM_SETADDRESS, 0, static_cast<LPARAM>(address)); }
    // The first byte becomes the highest: 1, 2, 3, 4 give 0x01020304. This is a plain number, not
    // network byte order.
    void SetAddress(BYTE b1, BYTE b2, BYTE b3, BYTE b4) { SetAddress(MAKEIPADDRESS(b1, b2, b3, b4)); }
    // The fields filled in.
    int GetAddress(DWORD& address) const
    {
        // A blank field counts as 0 in address, so only a result of 4 means the whole address was
        // entered.
        return static_cast<int>(SendMessage(IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&address)));
    }
    BOOL IsBlank() const { return static_cast<BOOL>(SendMessage(IPM_ISBLANK)); }
    void ClearAddress() { SendMessage(IPM_CLEARADDRESS); }
};

class CComboBox : public CWnd {
public:
    int AddString(LPCTSTR text);
    int InsertString(int index, LPCTSTR text);
    // Returns the number of entries left, or CB_ERR; the entries after index move up by one.
    int DeleteString(UINT index) { return static_cast<int>(SendMessage(CB_DELETESTRING, index)); }
    void ResetContent() { SendMessage(CB_RESETCONTENT); }
    int GetCount() const { return static_cast<int>(SendMessage(CB_GETCOUNT)); }
    int GetCurSel() const { return static_cast<int>(SendMessage(CB_GETCURSEL)); }
    // Index -1 clears the selection and answers CB_ERR even though it worked. No CBN_SELCHANGE is
    // sent to the parent.
    int SetCurSel(int index) { return static_cast<int>(SendMessage(CB_SETCURSEL, static_cast<WPARAM>(index))); }
    void GetLBText(int index, CString& text) const;
    DWORD_PTR GetItemData(int index) const
    {
        // A bad index gives CB_ERR, which arrives here as all ones and looks the same as stored
        // data of -1.
        return static_cast<DWORD_PTR>(SendMessage(CB_GETITEMDATA, static_cast<WPARAM>(index)));
    }
    int SetItemData(int index, DWORD_PTR data)
    {
        return static_cast<int>(SendMessage(CB_SETITEMDATA, static_cast<WPARAM>(index), static_cast<LPARAM>(data)));
    }
    int FindStringExact(int startAfter, LPCTSTR text) const;
};
