#include "ui/mfc/Controls.h"

LONG CTabCtrl::InsertItem(int item, LPCTSTR text)
{
    std::u16string wide = afx::toWide(text ? std::basic_string_view<TCHAR>(text) : std::basic_string_view<TCHAR>());
    TCITEMW entry{.mask = TCIF_TEXT, .pszText = wide.data()};
    return static_cast<LONG>(SendMessage(TCM_INSERTITEMW, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&entry)));
}
