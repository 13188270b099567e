#include "ui/mfc/Controls.h"


namespace {

std::u16string wide(LPCTSTR text)
{
    return afx::toWide(text ? std::basic_string_view<TCHAR>(text) : std::basic_string_view<TCHAR>());
}

} // namespace

LONG CTabCtrl::InsertItem(int item, LPCTSTR text)
{
    std::u16string shown = wide(text);
    TCITEMW entry{.mask = TCIF_TEXT, .pszText = shown.data()};
    return static_cast<LONG>(SendMessage(TCM_INSERTITEMW, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&entry)));
}

BOOL CStatusBarCtrl::SetText(LPCTSTR text, int part, int type)
{
    std::u16string shown = wide(text);
    return static_cast<BOOL>(SendMessage(SB_SETTEXTW, static_cast<WPARAM>(part | type), reinterpret_cast<LPARAM>(shown.c_str())));
}

CString CStatusBarCtrl::GetText(int part, int* type) const
{
    LRESULT info = SendMessage(SB_GETTEXTLENGTHW, static_cast<WPARAM>(part));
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
    return static_cast<int>(::SendMessageW(m_hWnd, CB_FINDSTRINGEXACT, static_cast<WPARAM>(startAfter),
                                           reinterpret_cast<LPARAM>(wanted.c_str())));
}
