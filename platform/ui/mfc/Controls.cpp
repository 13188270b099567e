/*
 * Carries out the control calls that need a converted string or a filled structure. Text going in
 * is widened to UTF-16 and sent with a wide message; text coming out is read into a UTF-16 buffer,
 * cut to its length and converted to the build's form. The buffers and structures are locals,
 * which is enough because SendMessage returns only after the control has handled the message.
 */
#include "ui/mfc/Controls.h"

namespace {

// Null is sent as empty text, so no control sees a null string pointer from these calls.
std::u16string wide(LPCTSTR text)
{
    return afx::toWide(text ? std::basic_string_view<TCHAR>(text) : std::basic_string_view<TCHAR>());
}

} // namespace

LONG CTabCtrl::InsertItem(int item, LPCTSTR text)
{
    std::u16string shown = wide(text);
    // The structure wants a writable pointer, hence data() rather than c_str(). The mask limits
    // the item to its text, with no image or data.
    TCITEMW entry{.mask = TCIF_TEXT, .pszText = shown.data()};
    return static_cast<LONG>(SendMessage(TCM_INSERTITEMW, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&entry)));
}

BOOL CStatusBarCtrl::SetText(LPCTSTR text, int part, int type)
{
    std::u16string shown = wide(text);
    // The part index sits in the low byte and the drawing type above it: part 2 with SBT_NOBORDERS
    // (0x100) is sent as 0x102.
    return static_cast<BOOL>(
        SendMessage(SB_SETTEXTW, static_cast<WPARAM>(part | type), reinterpret_cast<LPARAM>(shown.c_str())));
}

CString CStatusBarCtrl::GetText(int part, int* type) const
{
    LRESULT info = SendMessage(SB_GETTEXTLENGTHW, static_cast<WPARAM>(part));
    // The low word of the answer is the length without terminator and the high word the drawing
    // type; the extra unit leaves room for the terminator that SB_GETTEXTW writes.
    std::u16string text(LOWORD(static_cast<uintptr_t>(info)) + 1u, u'\0');
    SendMessage(SB_GETTEXTW, static_cast<WPARAM>(part), reinterpret_cast<LPARAM>(text.data()));
    text.resize(LOWORD(static_cast<uintptr_t>(info)));
    if (type) {
        *type = HIWORD(static_cast<uintptr_t>(info));
    }
    return CString(afx::fromWide(text));
}

int CComboBox::AddString(LPCTSTR text)
{
    std::u16string shown = wide(text);
    return static_cast<int>(::SendMessageW(m_hWnd, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(shown.c_str())));
}

int CComboBox::InsertString(int index, LPCTSTR text)
{
    std::u16string shown = wide(text);
    return static_cast<int>(
        ::SendMessageW(m_hWnd, CB_INSERTSTRING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(shown.c_str())));
}

void CComboBox::GetLBText(int index, CString& text) const
{
    LRESULT length = SendMessage(CB_GETLBTEXTLEN, static_cast<WPARAM>(index));
    // An index outside the list gives CB_ERR (-1), which must be caught before it is used as a
    // size.
    if (length == CB_ERR) {
        text.Empty();
        return;
    }
    std::u16string entry(static_cast<size_t>(length) + 1, u'\0');
    SendMessage(CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(entry.data()));
    entry.resize(static_cast<size_t>(length));
    text = CString(afx::fromWide(entry));
}

int CComboBox::FindStringExact(int startAfter, LPCTSTR text) const
{
    std::u16string wanted = wide(text);
    // The search starts after startAfter and wraps round to the top; -1 searches from the first
    // entry. CB_ERR means no match.
    return static_cast<int>(::SendMessageW(m_hWnd, CB_FINDSTRINGEXACT, static_cast<WPARAM>(startAfter),
                                           reinterpret_cast<LPARAM>(wanted.c_str())));
}

POINT CRichEditCtrl::GetCharPos(LONG index) const
{
    POINTL at{};
    // The rich edit takes the point to fill in wParam and the character index in lParam, unlike
    // the plain edit control, which returns the point packed in its result.
    SendMessage(EM_POSFROMCHAR, reinterpret_cast<WPARAM>(&at), index);
    return POINT{at.x, at.y};
}

void CRichEditCtrl::ReplaceSel(LPCTSTR text, BOOL canUndo)
{
    std::u16string shown = wide(text);
    ::SendMessageW(m_hWnd, EM_REPLACESEL, static_cast<WPARAM>(canUndo), reinterpret_cast<LPARAM>(shown.c_str()));
}

void CRichEditCtrl::SetSel(LONG start, LONG end)
{
    // The end is exclusive; 0 and -1 select the whole text.
    CHARRANGE range{start, end};
    SendMessage(EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
}

void CRichEditCtrl::GetSel(LONG& start, LONG& end) const
{
    CHARRANGE range{};
    SendMessage(EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&range));
    start = range.cpMin;
    end = range.cpMax;
}

int CListCtrl::InsertColumn(int column, LPCTSTR heading, int format, int width, int subItem)
{
    std::u16string shown = wide(heading);
    LVCOLUMNW entry{};
    // A negative width or subItem, the default for both, leaves its flag out, so the control
    // ignores the -1 stored in cx or iSubItem below.
    entry.mask = LVCF_TEXT | LVCF_FMT | (width >= 0 ? LVCF_WIDTH : 0) | (subItem >= 0 ? LVCF_SUBITEM : 0);
    entry.fmt = format;
    entry.cx = width;
    entry.pszText = shown.data();
    entry.iSubItem = subItem;
    return static_cast<int>(
        ::SendMessageW(m_hWnd, LVM_INSERTCOLUMNW, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&entry)));
}

int CListCtrl::InsertItem(int item, LPCTSTR text)
{
    std::u16string shown = wide(text);
    LVITEMW entry{};
    entry.mask = LVIF_TEXT;
    entry.iItem = item;
    entry.pszText = shown.data();
    // The position travels in iItem, not in wParam. A sorted list may place the item elsewhere, so
    // use the returned index for later calls.
    return static_cast<int>(::SendMessageW(m_hWnd, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&entry)));
}

BOOL CListCtrl::SetItemText(int item, int subItem, LPCTSTR text)
{
    std::u16string shown = wide(text);
    LVITEMW entry{};
    // This message takes the row from wParam and only the column and text from the structure, so
    // neither iItem nor mask is set.
    entry.iSubItem = subItem;
    entry.pszText = shown.data();
    return static_cast<BOOL>(
        ::SendMessageW(m_hWnd, LVM_SETITEMTEXTW, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&entry)));
}

CString CListCtrl::GetItemText(int item, int subItem) const
{
    // Asked again with a larger buffer while the text fills it (an owner-data cell, at most
    // 259 characters, is asked once).
    for (size_t size = 1024;; size *= 2) {
        std::u16string text(size, u'\0');
        LVITEMW entry{};
        entry.iSubItem = subItem;
        entry.pszText = text.data();
        entry.cchTextMax = static_cast<int>(size);
        LRESULT length =
            ::SendMessageW(m_hWnd, LVM_GETITEMTEXTW, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&entry));
        // A length of 1023 in a 1024-unit buffer may be a cut text, so it is asked again with
        // 2048; 1022 is accepted. At 0x100000 units the loop stops and returns what it has, cut or
        // not.
        if (length + 1 < static_cast<LRESULT>(size) || size >= 0x100000) {
            text.resize(static_cast<size_t>(length));
            return CString(afx::fromWide(text));
        }
    }
}

BOOL CListCtrl::SetItemData(int item, DWORD_PTR data)
{
    LVITEMW entry{};
    // Only the data is marked as valid, so the item's text and state stay as they are.
    entry.mask = LVIF_PARAM;
    entry.iItem = item;
    entry.lParam = static_cast<LPARAM>(data);
    return static_cast<BOOL>(::SendMessageW(m_hWnd, LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&entry)));
}

DWORD_PTR CListCtrl::GetItemData(int item) const
{
    // Zeroed first, so an item that cannot be read answers 0, the same as one whose data is 0.
    LVITEMW entry{};
    entry.mask = LVIF_PARAM;
    entry.iItem = item;
    ::SendMessageW(m_hWnd, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&entry));
    return static_cast<DWORD_PTR>(entry.lParam);
}

BOOL CListCtrl::SetItemState(int item, UINT state, UINT mask)
{
    LVITEMW entry{};
    entry.state = state;
    // Only the bits in mask change. Item -1 addresses every item: state 0 with mask LVIS_SELECTED
    // clears the whole selection.
    entry.stateMask = mask;
    return static_cast<BOOL>(
        ::SendMessageW(m_hWnd, LVM_SETITEMSTATE, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&entry)));
}
